#ifndef KV_MULTI_VIEW_CAMERA_H
#define KV_MULTI_VIEW_CAMERA_H

#include <cstdint>
#include <vector>

#include "kvGmVec.h"
#include "kvLensModel.h"
#include "kvMipTex.h"
#include "kvPixel.h"
#include "kvProjectionMatrix.h"
#include "kvRect.h"
#include "kvTexture.h"

namespace Halden {
namespace MultiView {

class Feature;

// One view of the clip at one frame: its features (owned), its analysis
// images and, once solved, its projection in window pixels and in
// normalised window coordinates. Feature positions and the pixel projection
// are in window pixels of the full-resolution frame; the images are at the
// analysis size, window pixels times imageScale.
//
// The destructor unlinks the camera from its neighbours and deletes its
// features, which take themselves off their tracks.
class Camera {
public:
    // For the archive's loader, which then reads the persisted fields.
    Camera();
    // A camera of a frame tracked at renderScale; rect is the source image's
    // pixel rectangle at render resolution.
    Camera(int32_t view, const KvRectI& rect, double frame, float renderScale);
    ~Camera();

    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    // Every feature: setPosition(position * factor), rounding again.
    void scaleFeaturePositions(float factor);
    // Destroys a listed feature and removes it from features.
    void deleteFeature(Feature* feature);
    void deleteUntrackedFeatures();

    void linkNeighbour(Camera* camera);
    void unlinkNeighbour(Camera* camera);
    bool isNeighbour(const Camera* camera) const;

    // Both projections are set together: projection = N * normalisedProjection
    // with N the window's normalisation.
    void setNormalisedProjection(const Matrix34& Pn);
    void setPixelProjection(const Matrix34& P);
    // The focal guess as a normalised intrinsic matrix (K[2][2] = -1).
    void intrinsicsGuess(Matrix33& K) const;
    bool isPointBehind(const GmVec4& X) const;
    bool hasMorePointsBehind() const;
    // The camera half of the projective orientation pass: a depth-first flood
    // over cameras and points that fixes each one's sign relative to the one
    // it was reached from.
    void orientPoints();

    // Lens-corrected positions. undistortFeatures saves every position and
    // replaces it by the corrected one; restoreFeaturePositions puts each
    // saved feature's own position back (false when features were added or
    // removed in between, after restoring those still present).
    GmVec2 correctedFeaturePosition(const Feature* feature,
                                    const LensDistortion::LensModel& lens) const;
    bool undistortFeatures(const LensDistortion::LensModel& lens);
    bool restoreFeaturePositions();
    // An error (dx, dy) measured against the corrected position of one of
    // this camera's features, turned in place into pixels of the frame the
    // feature was tracked in (to first order), corrected now or not.
    void trackedFrameError(const Feature* feature, const LensDistortion::LensModel& lens,
                           double& dx, double& dy) const;
    // Where one of this camera's features was tracked, corrected now or not.
    GmVec2 trackedPosition(const Feature* feature) const;
    // The lens's evaluation form in this camera's window pixels.
    LensDistortion::DistortionModel lensModelFor(const LensDistortion::LensModel& lens) const;

    // Builds the image and gradient pyramids over the grey frame (at render
    // scale s; level 0 shares its buffer), the analysis image fitting into
    // 720 x 576 (blurred on request) and its Sobel gradient, and sets
    // imageScale and window. Throws BadValue for an empty source or a scale
    // that is not positive.
    void prepareImages(KvTexture<PixelSingleF>& source, bool blur, float s);
    // Multiplies gradientImage by the mask resampled to its size; with a
    // reach (in gradientImage pixels), a texel with a masked texel (not
    // positive) within that square half-width gets no gradient either. Every
    // level of gradientPyramid is multiplied by the least mask value under
    // each of its texels and the texels beside them on the level (clamped to
    // 0 .. 1, NaN as 0), so that the tracker's alignment reads no masked
    // pixel on any level. With taken, that gets gradientImage's axes and
    // 1 on every texel whose gradient the mask (or its reach) took away, 0
    // elsewhere: a gradient of zero in a flat picture is not the matte's.
    void resizeImage(KvTexture<PixelSingleF>& mask, float reach = 0.0f,
                     KvTexture<unsigned char, unsigned char>* taken = nullptr);

    // Releases the pixel storage of the four images and the pyramid levels;
    // imageScale and window stay. The images are rebuilt for the next
    // tracking pass.
    void releaseImages();

    // Window width and height (inclusive corners).
    double windowWidth() const { return double(window.x1) - double(window.x0) + 1.0; }
    double windowHeight() const { return double(window.y1) - double(window.y0) + 1.0; }

    int32_t view;
    bool primaryView;
    double frame;
    KvTexture<PixelSingleF> image;             // grey image at the analysis size
    KvTexture<GmVec2, GmVec2> gradientImage;   // gradient of image, possibly masked
    KvMipTex<PixelSingleF> imagePyramid;       // over the grey image at render resolution
    KvMipTex<GmVec2, GmVec2> gradientPyramid;  // gradients of the pyramid levels
    double imageScale;                         // window pixels -> image pixels
    KvRectI window;                            // (0, 0, W - 1, H - 1)
    double pixelAspect;
    std::vector<Feature*> features;  // owning
    std::vector<Camera*> neighbours;
    ProjectionMatrix projection;            // window pixels
    ProjectionMatrix normalisedProjection;  // normalised window coordinates
    double focal;                           // pixels; -1: no guess
    bool oriented;
    bool keyframe;
    double sharedTrackCount;
    std::vector<GmVec2> savedPositions;  // tracked positions while corrected

private:
    // The features whose positions savedPositions holds, entry by entry; an
    // entry is cleared when its feature is deleted.
    std::vector<Feature*> savedFeatures;
};

}  // namespace MultiView
}  // namespace Halden

#endif
