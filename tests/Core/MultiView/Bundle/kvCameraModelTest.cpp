/*
 * Pins down how a camera's projection matrix is packed into a parameter vector and back, for kinds
 * numbered 0 to 7. Two helpers supply a model and a matching parameter vector for a given kind,
 * and the tests feed these through parameter counting, rotation conversion, projection building
 * and recovery, and the focal and skew penalty. The last test instead builds a scene with a
 * reference camera and checks which kind and focal the solver's flags lead to. The tests share no
 * mutable state, so their order does not matter.
 */
#include "kvCameraModel.h"

#include <cmath>

#include <gtest/gtest.h>

#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvStructureAndMotionState.h"

using namespace Halden::MultiView;

namespace {

// The kind is stored unchecked, so out-of-range values such as -1 and 8 can be built too. The
// focal of 1.3 differs on purpose from the focals in parametersOfKind, so a mix-up between model
// and parameters shows.
CameraModel modelOfKind(int32_t kind) {
    CameraModel m;
    m.kind = kind;
    m.aspect = 16.0 / 9.0;
    m.pixelAspect = 1.0;
    m.focal = 1.3;
    return m;
}

// Blocks are packed in a fixed order: intrinsics or a single focal, then the rotation vector, then
// the centre. Kind 2 takes 5 + 3 + 3 = 11 values, kind 5 takes 1 + 3 = 4, and kind 7 only the 3
// rotation values.
vnl_vector<double> parametersOfKind(int32_t kind) {
    const double K[5] = {1.2, 0.01, 0.02, 2.1, -0.03};
    const double w[3] = {0.3, -0.2, 0.5};
    const double c[3] = {1.0, -2.0, 0.5};
    // The size comes from parameterCount but the writes below follow the block layout, so the two
    // must agree: a smaller count would let p[i++] run past the end.
    vnl_vector<double> p(unsigned(CameraModel::parameterCount(modelOfKind(kind))));
    unsigned i = 0;
    if (kind == 0 || kind == 1) {
        // Gives 0.1, -0.2, 0.3, -0.4 and so on, distinct values that expose swapped entries.
        for (unsigned k = 0; k < p.size(); ++k) p[k] = 0.1 * (k + 1) * (k % 2 ? -1.0 : 1.0);
        return p;
    }
    if (kind == 2 || kind == 3)
        for (double v : K) p[i++] = v;
    if (kind == 4 || kind == 5) p[i++] = 1.4;
    for (double v : w) p[i++] = v;
    if (kind == 2 || kind == 4 || kind == 6)
        for (double v : c) p[i++] = v;
    return p;
}

}  // namespace

TEST(CameraModel, ParameterCountPerKind) {
    const int32_t expected[] = {0, 12, 9, 11, 8, 7, 4, 6, 3, 0};
    // Starts at -1 and ends at 8 to cover both sides of the valid range, hence the kind + 1 index;
    // both ends expect 0.
    for (int32_t kind = -1; kind <= 8; ++kind)
        EXPECT_EQ(CameraModel::parameterCount(modelOfKind(kind)), expected[kind + 1]) << kind;
}

TEST(CameraModel, SmallRotationUsesTheSeries) {
    const double zero[3] = {0.0, 0.0, 0.0};
    const Matrix33 I = CameraModel::rotationFromVector(zero);
    for (unsigned r = 0; r < 3; ++r)
        for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(I(r, c), r == c ? 1.0 : 0.0);

    const double w[3] = {6e-14, -8e-14, 0.0};  // |w| = 1e-13
    const Matrix33 R = CameraModel::rotationFromVector(w);
    EXPECT_FALSE(std::isnan(R(0, 0)));
    // First order in w: R = I + [w]x, the cross-product terms of w itself.
    EXPECT_DOUBLE_EQ(R(2, 1), w[0] + w[1] * w[2] * 0.5);
    EXPECT_DOUBLE_EQ(R(0, 2), w[1] + w[0] * w[2] * 0.5);
    EXPECT_DOUBLE_EQ(R(1, 2), -w[0] + w[1] * w[2] * 0.5);
    EXPECT_EQ(R(0, 0), 1.0);
}

TEST(CameraModel, RotationVectorRoundTrip) {
    // The angles stay below pi (2.5 is the largest), where a rotation has a single shortest vector
    // to recover.
    for (const double* w : {(const double[3]){0.3, -0.2, 0.5}, (const double[3]){0.0, 2.5, 0.0},
                            (const double[3]){1e-7, 0.0, -2e-7}}) {
        const Matrix33 R = CameraModel::rotationFromVector(w);
        double back[3];
        CameraModel::vectorFromRotation(back, R);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(back[i], w[i], 1e-9);
    }
}

TEST(CameraModel, ParametersRoundTripForEveryKind) {
    for (int32_t kind = 0; kind <= 7; ++kind) {
        const CameraModel model = modelOfKind(kind);
        const vnl_vector<double> params = parametersOfKind(kind);
        Matrix34 P;
        CameraModel::projectionFromParameters(P, model, params);
        vnl_vector<double> back;
        CameraModel::parametersFromProjection(back, model, P);
        // Stops here on a size mismatch, since the loop below indexes back by the length of
        // params.
        ASSERT_EQ(back.size(), params.size()) << kind;
        for (unsigned i = 0; i < params.size(); ++i)
            EXPECT_NEAR(back[i], params[i], 1e-9) << "kind " << kind << " parameter " << i;
    }
}

TEST(CameraModel, FixedFocalKindAtTheOrigin) {
    const CameraModel model = modelOfKind(7);
    vnl_vector<double> params;
    Matrix34 P0;
    CameraModel::projectionFromParameters(P0, model, parametersOfKind(7));
    CameraModel::parametersFromProjection(params, model, P0);
    EXPECT_EQ(params.size(), 3u);
    Matrix34 P;
    CameraModel::projectionFromParameters(P, model, params);
    ProjectionMatrix pm;
    pm.set(P);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(P(i, 3), 0.0);
        EXPECT_NEAR(pm.centre[i], 0.0, 1e-12);
    }
    EXPECT_NEAR(pm.intrinsics(0, 0), 1.3, 1e-12);
    EXPECT_NEAR(pm.intrinsics(1, 1), 1.3 * 16.0 / 9.0, 1e-12);
    // A projective kind ignores the centre: its fourth column is 0.
    Matrix34 Q;
    CameraModel::projectionFromParameters(Q, modelOfKind(1), parametersOfKind(1));
    for (unsigned i = 0; i < 3; ++i) EXPECT_EQ(Q(i, 3), 0.0);
}

TEST(CameraModel, PriorResidual) {
    Matrix33 K;
    K.fill(0.0);
    K(0, 0) = 1.3;
    K(1, 1) = 1.3 * 16.0 / 9.0;
    K(2, 2) = -1.0;
    for (int32_t kind : {0, 1, 4, 6})
        EXPECT_NEAR(CameraModel::priorResidual(modelOfKind(kind), K), 0.0f, 1e-12) << kind;
    // The squares add up to 0.01 + 0.04 + 0.09 = 0.14, which kind 0 is expected to ignore.
    K(0, 1) = 0.1;
    K(0, 2) = 0.2;
    K(1, 2) = -0.3;
    EXPECT_EQ(CameraModel::priorResidual(modelOfKind(0), K), 0.0f);
    EXPECT_FLOAT_EQ(CameraModel::priorResidual(modelOfKind(4), K), 0.01f + 0.04f + 0.09f);
    // Both diagonal terms double together, so their 16:9 ratio holds and only the focal itself
    // changes.
    K(0, 0) = 2.6;
    K(1, 1) = 2.6 * 16.0 / 9.0;
    // Only the fixed-focal kinds penalise the focal: (2.6 / 1.3 - 1)^2 = 1.
    EXPECT_FLOAT_EQ(CameraModel::priorResidual(modelOfKind(5), K), 0.14f);
    EXPECT_FLOAT_EQ(CameraModel::priorResidual(modelOfKind(7), K), 1.14f);
}

TEST(CameraModel, InitialiseChoosesTheKind) {
    Scene scene;
    // The rectangle's bounds are inclusive: 0 to 959 by 0 to 539 spans 960 by 540, the same ratio
    // as the 1920 / 1080 expected below.
    Camera* reference = scene.addCamera(0, KvRectI(0, 0, 959, 539), 0.0, 0.5f, 1.0f);
    Matrix34 Pn;
    Pn.fill(0.0);
    Pn(0, 0) = 1.5, Pn(1, 1) = 1.5 * 16.0 / 9.0, Pn(2, 2) = 1.0;
    reference->setNormalisedProjection(Pn);
    scene.referenceCamera = reference;
    Camera* camera = scene.addCamera(0, KvRectI(0, 0, 959, 539), 1.0, 0.5f, 1.2f);
    camera->focal = 960.0;

    // Without metric, constantFocal does not matter and nodal picks 0 or 1. With metric, either
    // constantFocal or focalKnown moves 4 and 5 up to 6 and 7, and nodal adds one.
    const struct {
        bool metric, nodal, constantFocal, focalKnown;
        int32_t kind;
    } cases[] = {
        {false, false, true, false, 0}, {false, true, true, true, 1},
        {true, false, false, false, 4}, {true, true, false, false, 5},
        {true, false, true, false, 6},  {true, true, false, true, 7},
    };
    for (const auto& c : cases) {
        StructureAndMotionState solver;
        solver.scene = &scene;
        solver.outcome.metric = c.metric;
        solver.settings.nodal = c.nodal;
        solver.settings.constantFocal = c.constantFocal;
        solver.settings.focalKnown = c.focalKnown;
        CameraModel model;
        CameraModel::initialise(model, *camera, solver);
        EXPECT_EQ(model.kind, c.kind);
        EXPECT_DOUBLE_EQ(model.aspect, 1920.0 / 1080.0);
        // Compared with the widened float, because 1.2f and the double 1.2 differ by more than
        // this check tolerates.
        EXPECT_DOUBLE_EQ(model.pixelAspect, double(1.2f));
        // A known focal in pixels in normalised units, else the reference's.
        EXPECT_NEAR(model.focal, c.focalKnown ? 1.0 : 1.5, 1e-12);
    }

    // Without a reference camera there is no focal to take: -1, not a crash.
    scene.referenceCamera = nullptr;
    StructureAndMotionState solver;
    solver.scene = &scene;
    CameraModel model;
    CameraModel::initialise(model, *camera, solver);
    EXPECT_EQ(model.focal, -1.0);
}
