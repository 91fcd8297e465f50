#ifndef KV_LENS_MODEL_H
#define KV_LENS_MODEL_H

#include <cstdint>
#include <vector>

#include "kvGmBox.h"
#include "kvGmMatrix.h"
#include "kvGmVec.h"

// The lens-distortion model: a division model with per-axis radial terms and
// two asymmetric terms, evaluated on positions relative to the distortion
// centre in normalised units (one unit is half the longer image side in
// square pixels, the origin the image centre). The record maps captured
// (distorted) positions to undistorted (pinhole) ones,
//
//   x_u = x / (1 + k1x r^2 + k2x r^4 + ax y^2),  y_u = y / (1 + k1y r^2 + k2y r^4 + ay x^2),
//
// on the centred captured position; a negative first coefficient is a barrel
// lens. Every user of a lens follows this (docs/lens.md).
//
// Positions and stored coefficients are single precision; denominators are
// formed in double from single-precision squares and every quotient is
// rounded back to float. The numbers depend on that order, so the
// expressions below are written out step by step.

namespace Halden {
namespace LensDistortion {

// The lens parameter record. Copying keeps the squeeze only for an
// anamorphic source: a spherical lens always carries squeeze 1.
class LensModel {
public:
    explicit LensModel(uint32_t coefficientCount = 0);
    LensModel(const LensModel& other);
    LensModel& operator=(const LensModel& other);
    ~LensModel();

    // Grows the coefficients with zeros up to index, then stores value there.
    void setCoefficient(int index, float value);
    // Coefficient i, or 0 when the record has fewer entries.
    float coefficient(size_t i) const { return i < coefficients.size() ? coefficients[i] : 0.0f; }
    // Every radial coefficient, the centre and the asymmetric terms are 0
    // (the squeeze and the anamorphic flag are not looked at).
    bool isIdentity() const;

    float centreX;
    float centreY;
    // Weight of y^2 in the x denominator, and of x^2 in the y denominator.
    float asymmetricX;
    float asymmetricY;
    float squeeze;
    // [0] weights r^2, [1] weights r^4; later entries are carried, never used.
    std::vector<float> coefficients;
    bool anamorphic;
};

// The pixel frame a model works in: the box, pixels per normalised unit and
// the pixel position of the normalised origin.
struct ImageGeometry {
    float x0, x1, y0, y1;
    float scaleX, scaleY;
    float offsetX, offsetY;
};

// The record's terms per axis. Only the x terms are divided by the squeeze;
// the squeeze never scales a coordinate.
struct DistortionCoefficients {
    float k1x, k1y, k2x, k2y;
    double asymX, asymY;

    static DistortionCoefficients fromLens(const LensModel& lens);

    // Denominators of the undistortion at a centred position; x2 and y2 are
    // the single-precision squares.
    double denominatorX(float x2, float y2) const;
    double denominatorY(float x2, float y2) const;
    // First-order forward distortion (x * Dx, y * Dy): the Newton start value.
    GmVec2 approximateDistort(float x, float y) const;
    // The Jacobian of the undistortion at (x, y), inverted in place; the
    // identity where the undistortion folds over (singular Jacobian).
    GmMatrix22& inverseStepMatrix(float x, float y, GmMatrix22& m) const;
};

// The evaluation form of a record for one image geometry: undistortion of
// captured-image positions. Built only by setup; it does not follow later
// changes of the record.
class DistortionModel {
public:
    static DistortionModel setup(const LensModel& lens, const ImageGeometry& geometry);

    GmVec2 pixelToNormalised(const GmVec2& p) const;
    GmVec2 normalisedToPixel(const GmVec2& n) const;
    // Captured pixel position -> undistorted pixel position, in place.
    void undistort(GmVec2& p) const;
    GmVec2 undistortPoint(const GmVec2& p) const {
        GmVec2 q = p;
        undistort(q);
        return q;
    }
    GmVec2 undistortNormalised(const GmVec2& n) const;
    void undistortPoints(std::vector<GmVec2>& points) const;
    GmVec2 centreInPixels() const;
    // An offset (dx, dy) of the undistorted position of captured pixel p,
    // turned in place into the offset of p itself that makes it (to first
    // order): an error measured against a corrected position, in the pixels
    // the tracker measured. Unchanged where the map has no inverse.
    void capturedOffset(const GmVec2& p, double& dx, double& dy) const;
    // The box around the undistorted outline (corners and the edge points
    // level with the centre), each coordinate rounded half up.
    GmBox2 undistortedBounds() const;

    LensModel lens;
    DistortionCoefficients coefficients;
    float x0, x1, y0, y1;
    float scaleX, scaleY;
    float offsetX, offsetY;
    float outputScaleX, outputScaleY;

    // A placeholder for members assigned from setup later: the identity lens
    // over a unit geometry.
    DistortionModel();

private:
    // Step B on a centred position, result centred.
    void undistortCentred(float& x, float& y) const;
};

// Undistorted -> captured positions by Newton iteration. The loop ends on an
// exact fixed point or after maxIterations steps; results are normalised
// positions of the captured image (normalisedToPixel makes pixels of them).
class InverseDistortionModel {
public:
    InverseDistortionModel(const LensModel& lens, const ImageGeometry& geometry,
                           int32_t maxIterations);

    GmVec2 distortPoint(const GmVec2& p) const;
    GmVec2 distortNormalised(const GmVec2& n) const;
    // As above, also stopping (on the previous iterate) when a step grows.
    GmVec2 distortPointGuarded(const GmVec2& p) const;
    GmVec2 distortNormalisedGuarded(const GmVec2& n) const;

    DistortionModel model;
    DistortionCoefficients coefficients;
    GmVec2 centre;
    double squeeze;
    int32_t maxIterations;

private:
    // u, v: the centred target.
    GmVec2 solve(float u, float v, bool guarded) const;
};

}  // namespace LensDistortion
}  // namespace Halden

#endif
