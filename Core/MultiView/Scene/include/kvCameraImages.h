#ifndef KV_CAMERA_IMAGES_H
#define KV_CAMERA_IMAGES_H

#include <vector>

#include "kvGmVec.h"
#include "kvImgProc.h"
#include "kvPixel.h"
#include "kvTexture.h"

// The processors behind a camera's analysis images (Camera::prepareImages):
// a separable Gaussian blur, a Sobel gradient and a cross-shaped erosion of
// a float mask. Each runs its rows on all processors; the two-pass ones
// finish the first pass on every worker before the second starts.

namespace Halden {
namespace MultiView {

typedef KvTexture<PixelSingleF> CameraImage;
typedef KvTexture<GmVec2, GmVec2> CameraGradient;

// Separable Gaussian blur in place. Taps falling outside the processing
// window are dropped and the rest renormalised, so a constant image stays
// constant up to the border. sigma <= 0 leaves the image unchanged.
class CameraGaussianBlur : public KvImgProc1<CameraImage> {
public:
    CameraGaussianBlur();
    ~CameraGaussianBlur() override;

    void setupImage() override;
    void processRows() override;
    void finishImage() override;

    // Normalised taps for sigma: 2 * trunc(ceil(2 sigma)) + 1 of them.
    void buildKernel();
    // The two passes over the whole processing window, outside a run.
    void blurHorizontal(const CameraImage& source, CameraImage& destination);
    void blurVertical(const CameraImage& source, CameraImage& destination);

    float sigma;
    std::vector<float> kernel;
    CameraImage intermediate;

private:
    void horizontalRows(const CameraImage& source, CameraImage& destination, int y0, int y1);
    void verticalRows(const CameraImage& source, CameraImage& destination, int y0, int y1);
};

// Erosion of a float mask in place: a pixel stays 1 only when the mask is
// positive along its whole (window-clipped) row and column segments of arm
// length r = trunc(radius + 0.5); everything else becomes 0. radius <= 0
// leaves the mask unchanged.
class CameraErodeProc : public KvImgProc1<CameraImage> {
public:
    CameraErodeProc();
    ~CameraErodeProc() override;

    void setupImage() override;
    void processRows() override;
    void finishImage() override;

    void erodeHorizontal(const CameraImage& source, CameraImage& destination);
    void erodeVertical(const CameraImage& source, CameraImage& destination);

    float radius;
    CameraImage intermediate;

private:
    int armLength() const;
    void horizontalRows(const CameraImage& source, CameraImage& destination, int y0, int y1);
    void verticalRows(const CameraImage& source, CameraImage& destination, int y0, int y1);
};

// Unnormalised 3x3 Sobel response of the source; (0, 0) on the outer ring of
// the window, which keeps every read of the source inside it.
class CameraGradImageProc : public KvImgProc2<CameraImage, CameraGradient> {
public:
    CameraGradImageProc();
    ~CameraGradImageProc() override;

    void processRows() override;
};

// The texels both mattes keep: 0 where either is not positive (NaN
// included), elsewhere the lesser value. b must have a's size; out gets a's
// axes and fill value.
void intersectMattes(const CameraImage& a, const CameraImage& b, CameraImage& out);

}  // namespace MultiView
}  // namespace Halden

#endif
