/*
 * Evaluates the lens model in both directions. DistortionModel goes from captured to undistorted
 * positions in closed form: pixels are normalised, centred, divided by the per-axis denominators
 * and scaled back. InverseDistortionModel has no closed form to use, so solve runs Newton steps on
 * the same denominators, starting from approximateDistort and correcting with inverseStepMatrix.
 * Both take their terms from DistortionCoefficients::fromLens, which is where the squeeze enters.
 * The terms are copies made at construction, so a later change to a LensModel requires building
 * the models again.
 */
#include "kvLensModel.h"

#include <algorithm>
#include <cmath>

namespace Halden {
namespace LensDistortion {

// A new record is the identity lens however many coefficients it is given, since they all start at
// 0.
LensModel::LensModel(uint32_t coefficientCount)
    : centreX(0.0f),
      centreY(0.0f),
      asymmetricX(0.0f),
      asymmetricY(0.0f),
      squeeze(1.0f),
      coefficients(coefficientCount, 0.0f),
      anamorphic(false) {}

LensModel::LensModel(const LensModel& other)
    : centreX(other.centreX),
      centreY(other.centreY),
      asymmetricX(other.asymmetricX),
      asymmetricY(other.asymmetricY),
      squeeze(other.anamorphic ? other.squeeze : 1.0f),
      coefficients(other.coefficients),
      anamorphic(other.anamorphic) {}

LensModel& LensModel::operator=(const LensModel& other) {
    // Self-assignment is skipped entirely, so a squeeze set directly on a spherical record is not
    // reset to 1 by it.
    if (this != &other) {
        centreX = other.centreX;
        centreY = other.centreY;
        asymmetricX = other.asymmetricX;
        asymmetricY = other.asymmetricY;
        squeeze = other.anamorphic ? other.squeeze : 1.0f;
        coefficients = other.coefficients;
        anamorphic = other.anamorphic;
    }
    return *this;
}

LensModel::~LensModel() {}

// A negative index is ignored. Index 2 on an empty record gives {0, 0, value}, so lower terms that
// were never set stay neutral.
void LensModel::setCoefficient(int index, float value) {
    if (index < 0) return;
    if (coefficients.size() < size_t(index) + 1) coefficients.resize(size_t(index) + 1, 0.0f);
    coefficients[size_t(index)] = value;
}

bool LensModel::isIdentity() const {
    for (float c : coefficients)
        if (c != 0.0f) return false;
    return centreX == 0.0f && centreY == 0.0f && asymmetricX == 0.0f && asymmetricY == 0.0f;
}

DistortionCoefficients DistortionCoefficients::fromLens(const LensModel& lens) {
    // The flag is tested again because squeeze is a public field and may hold another value on a
    // spherical lens. With squeeze 2 and a first coefficient of -0.1, k1x is -0.05 and k1y stays
    // -0.1.
    const float s = lens.anamorphic ? lens.squeeze : 1.0f;
    const float c0 = lens.coefficient(0);
    const float c1 = lens.coefficient(1);
    DistortionCoefficients k;
    k.k1x = c0 / s;
    k.k1y = c0;
    k.k2x = c1 / s;
    k.k2y = c1;
    k.asymX = double(lens.asymmetricX) / double(s);
    k.asymY = double(lens.asymmetricY);
    return k;
}

double DistortionCoefficients::denominatorX(float x2, float y2) const {
    // The squares are widened before they are added, so the sum is not rounded to float. With x2 =
    // y2 = 0.25, k1x = -0.1, k2x = 0.02 and no asymmetric term, r2 is 0.5 and the result is (0.01
    // - 0.1) * 0.5 + 1 = 0.955.
    const double r2 = double(x2) + double(y2);
    return (double(k2x) * r2 + double(k1x)) * r2 + (asymX * double(y2) + 1.0);
}

double DistortionCoefficients::denominatorY(float x2, float y2) const {
    const double r2 = double(x2) + double(y2);
    return (double(k2y) * r2 + double(k1y)) * r2 + (asymY * double(x2) + 1.0);
}

// Multiplies by the denominators taken at the undistorted position, where the exact answer would
// need them at the captured one. The result is therefore only close, but with all terms zero it is
// exact and solve stops at its first step.
GmVec2 DistortionCoefficients::approximateDistort(float x, float y) const {
    const float x2 = x * x;
    const float y2 = y * y;
    return GmVec2(float(double(x) * denominatorX(x2, y2)), float(double(y) * denominatorY(x2, y2)));
}

// Differentiates x / dx and y / dy by the quotient rule. a and b are the x result's derivatives by
// x and y, c and d those of the y result. The denominators are written out again here, so a new
// model term must be added both here and in denominatorX and denominatorY.
GmMatrix22& DistortionCoefficients::inverseStepMatrix(float x, float y, GmMatrix22& m) const {
    const float x2f = x * x;
    const float y2f = y * y;
    const double X = x, Y = y;
    const double x2 = x2f, y2 = y2f;
    const double r2 = x2 + y2;
    const double r4 = r2 * r2;
    const double K1x = k1x, K2x = k2x, K1y = k1y, K2y = k2y;

    const double dx = K2x * r4 + 1.0 + K1x * r2 + asymX * y2;
    const double dy = K2y * r4 + 1.0 + asymY * x2 + K1y * r2;
    const double dx2 = dx * dx;
    const double dy2 = dy * dy;

    const double a =
        1.0 / dx - X * (2.0 * K1x * X + 4.0 * K2x * X * X * X + 4.0 * K2x * X * y2) / dx2;
    const double b =
        -X * (2.0 * asymX * Y + 2.0 * K1x * Y + 4.0 * K2x * x2 * Y + 4.0 * K2x * Y * Y * Y) / dx2;
    const double c =
        -Y * (2.0 * asymY * X + 2.0 * K1y * X + 4.0 * K2y * X * X * X + 4.0 * K2y * X * y2) / dy2;
    const double d = 1.0 / dy - Y * (2.0 * K1y * Y + 4.0 * K2y * r2 * Y) / dy2;

    // Column order: row 0 column 0, row 1 column 0, row 0 column 1, row 1 column 1.
    m = GmMatrix22(float(a), float(c), float(b), float(d));
    m.inverse();
    return m;
}

DistortionModel::DistortionModel()
    : lens(0),
      coefficients(DistortionCoefficients::fromLens(lens)),
      x0(0.0f),
      x1(0.0f),
      y0(0.0f),
      y1(0.0f),
      scaleX(1.0f),
      scaleY(1.0f),
      offsetX(0.0f),
      offsetY(0.0f),
      outputScaleX(1.0f),
      outputScaleY(1.0f) {}

DistortionModel DistortionModel::setup(const LensModel& lens, const ImageGeometry& geometry) {
    DistortionModel m;
    // The copy applies the squeeze rule: 1.0 unless anamorphic.
    m.lens = lens;
    // Taken from the copy, so the terms and the stored lens agree on the squeeze.
    m.coefficients = DistortionCoefficients::fromLens(m.lens);
    m.x0 = geometry.x0;
    m.x1 = geometry.x1;
    m.y0 = geometry.y0;
    m.y1 = geometry.y1;
    m.scaleX = geometry.scaleX;
    m.scaleY = geometry.scaleY;
    m.offsetX = geometry.offsetX;
    m.offsetY = geometry.offsetY;
    // Output scales equal the input scales, so undistorted positions are in the same pixel frame
    // as captured ones. capturedOffset still keeps the two sides apart.
    m.outputScaleX = geometry.scaleX;
    m.outputScaleY = geometry.scaleY;
    return m;
}

GmVec2 DistortionModel::pixelToNormalised(const GmVec2& p) const {
    return GmVec2((p.x - offsetX) / scaleX, (p.y - offsetY) / scaleY);
}

GmVec2 DistortionModel::normalisedToPixel(const GmVec2& n) const {
    return GmVec2(n.x * outputScaleX + offsetX, n.y * outputScaleY + offsetY);
}

void DistortionModel::undistortCentred(float& x, float& y) const {
    const float x2 = x * x;
    const float y2 = y * y;
    // Both denominators are computed before x or y is overwritten, since each depends on both
    // coordinates. A zero denominator is not trapped: the quotient becomes infinite or NaN and
    // passes to the caller.
    const double dx = coefficients.denominatorX(x2, y2);
    const double dy = coefficients.denominatorY(x2, y2);
    x = float(double(x) / dx);
    y = float(double(y) / dy);
}

// With scale and offset 960, centre 0 and k1x = -0.1, a point level with the centre at x = 1920
// normalises to 1, is divided by 0.9 to give 1.111, and lands at about 2026.7.
void DistortionModel::undistort(GmVec2& p) const {
    float x = (p.x - offsetX) / scaleX - lens.centreX;
    float y = (p.y - offsetY) / scaleY - lens.centreY;
    undistortCentred(x, y);
    p.x = (x + lens.centreX) * outputScaleX + offsetX;
    p.y = (y + lens.centreY) * outputScaleY + offsetY;
}

GmVec2 DistortionModel::undistortNormalised(const GmVec2& n) const {
    float x = n.x - lens.centreX;
    float y = n.y - lens.centreY;
    undistortCentred(x, y);
    return GmVec2(x + lens.centreX, y + lens.centreY);
}

void DistortionModel::undistortPoints(std::vector<GmVec2>& points) const {
    for (GmVec2& p : points) undistort(p);
}

GmVec2 DistortionModel::centreInPixels() const {
    return GmVec2(lens.centreX * outputScaleX + offsetX, lens.centreY * outputScaleY + offsetY);
}

// Multiplies the offset by the inverse Jacobian taken at p. For k1x = -0.1 at normalised (1, 0),
// Dx is 0.9 and a is 1.111 + 0.247 = 1.358, so an undistorted offset of 1.358 pixels in x becomes
// about 1 captured pixel.
void DistortionModel::capturedOffset(const GmVec2& p, double& dx, double& dy) const {
    const double x = double((p.x - offsetX) / scaleX - lens.centreX);
    const double y = double((p.y - offsetY) / scaleY - lens.centreY);
    const DistortionCoefficients& k = coefficients;
    const double x2 = x * x, y2 = y * y, r2 = x2 + y2;
    const double Dx = 1.0 + (double(k.k1x) + double(k.k2x) * r2) * r2 + k.asymX * y2;
    const double Dy = 1.0 + (double(k.k1y) + double(k.k2y) * r2) * r2 + k.asymY * x2;
    // d(r^2 terms)/dx and /dy of each denominator, over 2x and 2y.
    const double radialX = double(k.k1x) + 2.0 * double(k.k2x) * r2;
    const double radialY = double(k.k1y) + 2.0 * double(k.k2y) * r2;
    // The undistortion's Jacobian in normalised units, (a b; c d).
    const double a = 1.0 / Dx - x * (2.0 * x * radialX) / (Dx * Dx);
    const double b = -x * (2.0 * y * radialX + 2.0 * k.asymX * y) / (Dx * Dx);
    const double c = -y * (2.0 * x * radialY + 2.0 * k.asymY * x) / (Dy * Dy);
    const double d = 1.0 / Dy - y * (2.0 * y * radialY) / (Dy * Dy);
    const double det = a * d - b * c;
    // Written as a negated comparison so that a NaN determinant also returns here, leaving dx and
    // dy as they came in.
    if (!(std::fabs(det) > 1e-12) || !std::isfinite(det)) return;
    // Pixels to normalised on the undistorted side, back through the
    // inverse, normalised to pixels on the captured side.
    const double u = dx / double(outputScaleX), v = dy / double(outputScaleY);
    // Both results are formed before dx and dy are assigned, using the 2x2 inverse (d -b; -c a) /
    // det.
    const double ix = (d * u - b * v) / det, iy = (a * v - c * u) / det;
    dx = ix * double(scaleX);
    dy = iy * double(scaleY);
}

namespace {

// Halves go up, negative values included (-2.5 -> -2).
float roundHalfUp(float v) {
    const float f = std::floor(v);
    return (v - f >= 0.5f) ? f + 1.0f : f;
}

}  // namespace

// Corners alone are not enough. With both first coefficients 0.1 and centre 0, the corner (1, 1)
// maps to 0.833 in x, but the edge point (1, 0) reaches 0.909, so the edge points set the box.
GmBox2 DistortionModel::undistortedBounds() const {
    const GmVec2 c = centreInPixels();
    GmVec2 outline[8] = {GmVec2(x0, y0),  GmVec2(x0, y1),  GmVec2(x1, y1),  GmVec2(x1, y0),
                         GmVec2(x0, c.y), GmVec2(c.x, y1), GmVec2(x1, c.y), GmVec2(c.x, y0)};
    GmBox2 box = GmBox2::emptyBox();
    for (GmVec2& p : outline) {
        undistort(p);
        box.extend(GmVec2(roundHalfUp(p.x), roundHalfUp(p.y)));
    }
    return box;
}

InverseDistortionModel::InverseDistortionModel(const LensModel& lens, const ImageGeometry& geometry,
                                               int32_t iterations)
    : model(DistortionModel::setup(lens, geometry)),
      coefficients(DistortionCoefficients::fromLens(lens)),
      centre(lens.centreX, lens.centreY),
      squeeze(lens.anamorphic ? double(lens.squeeze) : 1.0),
      maxIterations(iterations) {}

GmVec2 InverseDistortionModel::solve(float u, float v, bool guarded) const {
    GmVec2 start = coefficients.approximateDistort(u, v);
    float x = start.x;
    float y = start.y;
    // With no iterations allowed, the first-order estimate is the answer.
    if (maxIterations <= 0) return GmVec2(x + centre.x, y + centre.y);

    // The first guarded step is compared with the start's distance from the centre, so a step
    // longer than that is refused at once.
    float last = std::sqrt(x * x + y * y);
    int count = 0;
    GmMatrix22 m;
    for (;;) {
        const float x2 = x * x;
        const float y2 = y * y;
        // The residual: how far the undistortion of the current estimate misses the target. For u
        // = 1.1111, v = 0 and k1x = -0.1, the start 0.9739 undistorts to 1.0760, a miss of
        // -0.0351, and the step moves x to about 1.0002; the exact answer is 1.
        const GmVec2 f(float(double(x) / coefficients.denominatorX(x2, y2)) - u,
                       float(double(y) / coefficients.denominatorY(x2, y2)) - v);
        coefficients.inverseStepMatrix(x, y, m);
        const GmVec2 step = GmMatrix22::transformPoint(m, f);
        const float nx = x - step.x;
        const float ny = y - step.y;
        // Exact float equality means the step no longer changes either coordinate. NaN never
        // compares equal, so such a run goes on until the iteration limit.
        if (nx == x && ny == y) return GmVec2(nx + centre.x, ny + centre.y);
        if (guarded) {
            const float dx = nx - x;
            const float dy = ny - y;
            const float len = std::sqrt(dx * dx + dy * dy);
            // Returns the position before the growing step, which is discarded.
            if (len > last) return GmVec2(x + centre.x, y + centre.y);
            last = len;
        }
        ++count;
        x = nx;
        y = ny;
        if (count >= maxIterations) break;
    }
    return GmVec2(x + centre.x, y + centre.y);
}

// Target pixels are normalised and centred here because solve works on centred values; it adds the
// centre back itself, so the result is normalised, not in pixels.
GmVec2 InverseDistortionModel::distortPoint(const GmVec2& p) const {
    return solve((p.x - model.offsetX) / model.scaleX - centre.x,
                 (p.y - model.offsetY) / model.scaleY - centre.y, false);
}

GmVec2 InverseDistortionModel::distortNormalised(const GmVec2& n) const {
    return solve(n.x - centre.x, n.y - centre.y, false);
}

GmVec2 InverseDistortionModel::distortPointGuarded(const GmVec2& p) const {
    return solve((p.x - model.offsetX) / model.scaleX - centre.x,
                 (p.y - model.offsetY) / model.scaleY - centre.y, true);
}

GmVec2 InverseDistortionModel::distortNormalisedGuarded(const GmVec2& n) const {
    return solve(n.x - centre.x, n.y - centre.y, true);
}

}  // namespace LensDistortion
}  // namespace Halden
