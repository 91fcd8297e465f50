#ifndef KV_PATCH_TRACKER_H
#define KV_PATCH_TRACKER_H

#include "kvGmBox.h"
#include "kvGmVec.h"
#include "kvInterruptor.h"
#include "kvPixel.h"
#include "kvTexture.h"

class KvMatrixArb;

namespace Halden {
namespace Geometry {
class Quadrilateral;
}

namespace Tracker {

// Aligns a window of a reference image with the current image by a pure
// translation at one pyramid level (forward-additive Lucas-Kanade on the
// intensity difference). A badly conditioned normal matrix restricts the
// step to the dominant gradient direction; a well conditioned one is damped
// by the mean squared difference times the condition ratio. The best
// translation over the iterations is kept.
//
// Built on a worker's stack for each call; holds nothing between calls.
// One translation step of the patch tracker from its normal equations
// A u = b: along the dominant eigenvector when badly conditioned (eigenvalue
// ratio above 10), else the solve damped by meanSq * 0.1 * ratio. False when
// the larger eigenvalue magnitude is not positive (no gradient). verbose
// prints the ratio and the damped update on the standard error stream.
bool translationStep(const double A[2][2], const double b[2], float meanSq, float& ux, float& uy,
                     bool verbose = false);

// A linear map of the reference's sample grid about a centre (pixels of
// the level): the reference is read at centre + m (sample - centre), m
// row-major, so that the window compares the same picture on both sides
// when the neighbourhood has grown or shrunk between the images (a zoom).
struct ReferenceWarp {
    GmVec2 centre;
    float m[4];
};

class GradientTracker : public KvInterruptible {
public:
    GradientTracker();
    virtual ~GradientTracker();

    // translation: read as the start and overwritten with the best one on a
    // normal end; window (x0, x1, y0, y1) in pixels of the level, sampled at
    // (x0 + c + 0.5, y0 + r + 0.5) below (x1, y1): the reference's texels
    // when the start is on whole pixels, else the reference interpolated
    // there as the current image is at the shifted samples. Returns
    // the mean absolute difference of the best iteration, or the largest
    // float when no iteration gave a usable result (a flat patch leaves the
    // translation as passed; an empty window or a limit below 1 sets it to
    // (0, 0)). verbose != 0 traces the iterations on the standard error.
    // warp, when given, moves the reference's samples as it says (always
    // interpolated then). gain scales the reference's samples: a current
    // image that much brighter (a flicker, a change of exposure) is compared
    // at its own brightness, and the difference shows the motion alone.
    double trackPatchTranslation(GmVec2& translation, const GmBox2& window,
                                 const KvTexture<float, float>& reference,
                                 const KvTexture<float, float>& current,
                                 const KvTexture<sGmVec2, sGmVec2>& gradient, int iterations,
                                 int verbose, const ReferenceWarp* warp = nullptr,
                                 float gain = 1.0f) const;

    // The window tracker: follows a quadrilateral from the reference image
    // into the second image, either by an affine warp about the window
    // centre (affine != 0; it always traces to the standard error) or by a
    // translation refined from scale 32 down to 1. It resamples the images
    // for each scale itself and recomputes the warped gradient in every one
    // of its 20 iterations.
    void trackQuadrilateral(const Geometry::Quadrilateral& input, Geometry::Quadrilateral& output,
                            const KvTexture<float, float>& reference,
                            const KvTexture<float, float>& second, const GmVec2& prediction,
                            int affine, int verbose);
    // One scale 2^scale: transform (2 x 1 translation or 6 x 1 affine
    // parameters) refined in place; window becomes the scaled window.
    void trackAtScale(KvMatrixArb& transform, GmBox2& window,
                      const KvTexture<float, float>& reference,
                      const KvTexture<float, float>& second, int weighted, int affine, int scale,
                      int verbose);
    // Gauss-Newton on the six affine parameters (x -> c + M (x - c) + t).
    void trackPatchAffine(KvMatrixArb& transform, const GmBox2& window,
                          const KvTexture<float, float>& reference,
                          const KvTexture<float, float>& second, int weighted);
    // The translation with the smallest mean absolute difference over 20
    // iterations; a window without gradient leaves the transform as it is.
    void trackPatchShift(KvMatrixArb& transform, const GmBox2& window,
                         const KvTexture<float, float>& reference,
                         const KvTexture<float, float>& second, int weighted);
};

// A float texture showing the pixels of a one-channel float image (no copy,
// no reference to the buffer's owner: the image must outlive the view).
void makeFloatView(const KvTexture<PixelSingleF>& image, KvTexture<float, float>& view);

namespace detail {
// The forms of trackPatchTranslation's window sums, narrowest first: all
// give the same bits. The widest one the processor runs is taken unless a
// narrower one is forced (for tests that compare every form).
enum class SumsForm { scalar, sse2, avx2 };
SumsForm widestSumsForm();
SumsForm sumsForm();
// Forces form (the widest available if it is wider); returns the one before.
SumsForm setSumsForm(SumsForm form);
// The taps of the count grid positions (float(first + k) + 0.5f) + shift
// at once, when every one is KvTexture::tap()'s common case (the same for
// every texel type) and they lie on consecutive texels: true with i0 the
// first one's i0 and fractions[k] the f of position k, the bits tap()
// gives. False (i0 and fractions undefined) when any tap takes another
// form; tap() then gives them one by one.
bool consecutiveTaps(const KvTexAxis& axis, int first, float shift, int count, int& i0,
                     float* fractions);
}  // namespace detail

}  // namespace Tracker
}  // namespace Halden

#endif
