#ifndef KV_PATCH_PROCESSORS_H
#define KV_PATCH_PROCESSORS_H

#include "kvGmBox.h"
#include "kvGmVec.h"
#include "kvImgProc.h"
#include "kvMatrixArb.h"
#include "kvTexture.h"

// Image operations of the patch trackers: a float image warped by a
// translation or by an affine map about a window centre, compared with a
// reference image or differentiated through the warp, and a sine taper.
// Sources are sampled bilinearly at pixel centres under their edge modes
// (the fill value outside); the textures are borrowed for one run.

namespace Halden {
namespace Processor {
namespace Tracker {

typedef KvTexture<float, float> FloatTexture;
typedef KvTexture<sGmVec2, sGmVec2> GradientTexture;

// difference(x, y) = reference(x, y) - source(X + shift), X the pixel centre.
// process(reference, source, difference).
class TextureShiftAndSubtract : public KvImgProc3<FloatTexture, FloatTexture, FloatTexture> {
public:
    TextureShiftAndSubtract();
    ~TextureShiftAndSubtract() override;
    void processRows() override;

    float shift[2];
};

// Central differences (step one pixel) of the shifted source.
// process(source, gradient).
class TextureShiftAndGrad : public KvImgProc2<FloatTexture, GradientTexture> {
public:
    TextureShiftAndGrad();
    ~TextureShiftAndGrad() override;
    void processRows() override;

    float shift[2];
};

// The affine warp W(X) = c + M (X - c) + t about the window centre c, with
// M = [[p0, p2], [p1, p3]] and t = (p4, p5); (1, 0, 0, 1, 0, 0) is the
// identity.
class AffineWarp {
public:
    AffineWarp();
    virtual ~AffineWarp();
    GmVec2 warp(float px, float py) const;
    GmVec2 centre() const;

    KvMatrixArb parameters;  // 6 x 1
    GmBox2 window;
};

// difference(x, y) = reference(x, y) - source(W(X)).
// process(reference, source, difference).
class TextureAffineAndSubtract : public KvImgProc3<FloatTexture, FloatTexture, FloatTexture>,
                                 public AffineWarp {
public:
    TextureAffineAndSubtract();
    ~TextureAffineAndSubtract() override;
    void processRows() override;

    // The warp's window, not the processing window.
    using AffineWarp::window;
};

// Derivative of the warped source with respect to the reference
// coordinates, central differences through the warp. process(source,
// gradient).
class TextureAffineAndGrad : public KvImgProc2<FloatTexture, GradientTexture>, public AffineWarp {
public:
    TextureAffineAndGrad();
    ~TextureAffineAndGrad() override;
    void processRows() override;

    // The warp's window, not the processing window.
    using AffineWarp::window;
};

}  // namespace Tracker
}  // namespace Processor
}  // namespace Halden

// windowed(x, y) = window(x - wx0, y - wy0) * source(x, y), with window(i, j)
// = sin(pi i / w) sin(pi j / h) over the w x h processing window (zero on its
// first row and column). The window is kept between runs of one size.
// process(source, windowed).
template <class P, class Q, int N>
class KvSineWindower;

template <>
class KvSineWindower<float, float, 1>
    : public KvImgProc2<KvTexture<float, float>, KvTexture<float, float>> {
public:
    KvSineWindower();
    ~KvSineWindower() override;
    void setupImage() override;
    void processRows() override;

    KvTexture<float, float> sineWindow;
};

namespace Halden {
namespace Geometry {

class Shape {
public:
    virtual ~Shape();
    virtual GmBox2 boundingBox() const = 0;
};

// A tracked window given by its four corners.
class Quadrilateral : public Shape {
public:
    Quadrilateral();
    Quadrilateral(const GmVec2& a, const GmVec2& b, const GmVec2& c, const GmVec2& d);
    ~Quadrilateral() override;
    // (min x, max x, min y, max y) over the corners.
    GmBox2 boundingBox() const override;

    GmVec2 p0, p1, p2, p3;
};

}  // namespace Geometry
}  // namespace Halden

#endif
