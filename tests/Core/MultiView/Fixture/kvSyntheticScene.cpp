/*
 * Builds a scene with known answers by working forwards: it poses the cameras, composes a
 * double-precision projection for each, and pushes random points through those projections to get
 * the feature positions a tracker would report. The constructor does all of this in one pass,
 * cameras first, because the point loop reads both the projections and the scene's camera list by
 * the same index. Every random choice comes from one seeded generator, so draws made for one point
 * shift the values of all later ones. The scene's cameras receive no projection until
 * applyTrueProjections copies the stored ones in.
 */
#include "kvSyntheticScene.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"

namespace Halden {
namespace MultiView {
namespace Testing {

namespace {

struct Vec3 {
    double x, y, z;
};

Vec3 cross(const Vec3& a, const Vec3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vec3 unit(const Vec3& a) {
    const double n = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return {a.x / n, a.y / n, a.z / n};
}

// World-to-camera rotation of a camera at c looking at the origin: the
// camera's third axis points away from the target.
Matrix33 lookAtOrigin(const Vec3& c) {
    // The centre must not be the origin or lie on the vertical axis: either gives a zero-length
    // vector here or in the next cross product, and unit would divide by zero.
    const Vec3 z = unit(c);
    const Vec3 x = unit(cross({0.0, 1.0, 0.0}, z));
    const Vec3 y = cross(z, x);
    Matrix33 R;
    R(0, 0) = x.x, R(0, 1) = x.y, R(0, 2) = x.z;
    R(1, 0) = y.x, R(1, 1) = y.y, R(1, 2) = y.z;
    R(2, 0) = z.x, R(2, 1) = z.y, R(2, 2) = z.z;
    return R;
}

// The view direction is the negated third row, (sin, 0, -cos), so a positive angle turns the
// camera towards +x.
Matrix33 yaw(double radians) {
    Matrix33 R;
    R.set_identity();
    R(0, 0) = std::cos(radians);
    R(0, 2) = std::sin(radians);
    R(2, 0) = -std::sin(radians);
    R(2, 2) = std::cos(radians);
    return R;
}

LensDistortion::ImageGeometry geometryFor(const Camera& camera) {
    const float W = float(camera.windowWidth()), H = float(camera.windowHeight());
    // Both axes are scaled by half the longer side: a 720 x 576 window with square pixels gives
    // 360 for each, with the centre at (360, 288).
    const float r = std::max(W, H) * 0.5f;
    LensDistortion::ImageGeometry g;
    g.x0 = 0.0f;
    g.x1 = W;
    g.y0 = 0.0f;
    g.y1 = H;
    g.scaleY = r;
    g.scaleX = (float(camera.pixelAspect) == 1.0f) ? r : float(double(r) / camera.pixelAspect);
    g.offsetX = W / 2.0f;
    g.offsetY = H / 2.0f;
    return g;
}

}  // namespace

GmVec2 projectNormalised(const Matrix34& P, const GmVec4& X, double* w) {
    const double Xd[4] = {double(X.x), double(X.y), double(X.z), double(X.w)};
    double r[3];
    for (unsigned i = 0; i < 3; ++i)
        r[i] = P(i, 0) * Xd[0] + P(i, 1) * Xd[1] + P(i, 2) * Xd[2] + P(i, 3) * Xd[3];
    // Stored before the division because a point behind the camera still yields plausible
    // coordinates; only the sign of w tells them apart.
    if (w) *w = r[2];
    return GmVec2(float(r[0] / r[2]), float(r[1] / r[2]));
}

SyntheticScene::SyntheticScene(const SyntheticSceneSetup& s) : setup(s), scene(new Scene()) {
    std::mt19937 random(setup.seed);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 1.0);
    scene->lensModel = setup.lens;

    const double W = double(setup.width), H = double(setup.height);
    // The window spans -1 to 1, hence the factor 2: 800 pixels over a width of 720 gives about
    // 2.22.
    const double fn = 2.0 * setup.focalPixels / W;
    Matrix33 K;
    K.fill(0.0);
    K(0, 0) = fn;
    K(1, 1) = fn * (W / H) * setup.pixelAspect;
    K(2, 2) = -1.0;

    const int32_t n = std::max(1, setup.cameraCount);
    for (int32_t i = 0; i < n; ++i) {
        // A lone camera takes the middle of the path, which also avoids 0 / 0.
        const double t = n > 1 ? double(i) / double(n - 1) : 0.5;
        Vec3 c;
        Matrix33 R;
        if (setup.motion == SyntheticSceneSetup::eFree) {
            // The sine term bends the path into a shallow arc, at most a tenth of the baseline
            // high.
            c = {setup.baseline * (t - 0.5), 0.1 * setup.baseline * std::sin(3.0 * t),
                 setup.distance};
            R = lookAtOrigin(c);
        } else {
            // The centre at the origin, as a rotation-only solve puts it.
            c = {0.0, 0.0, 0.0};
            R = yaw((t - 0.5) * setup.panDegrees * M_PI / 180.0);
        }
        Matrix34 Rt;
        for (unsigned r = 0; r < 3; ++r) {
            for (unsigned k = 0; k < 3; ++k) Rt(r, k) = R(r, k);
            // Translation is -R c, so the centre itself maps to zero.
            Rt(r, 3) = -(R(r, 0) * c.x + R(r, 1) * c.y + R(r, 2) * c.z);
        }
        Camera* camera =
            scene->addCamera(0, KvRectI(0, 0, setup.width - 1, setup.height - 1),
                             double(setup.firstFrame + i), 1.0f, float(setup.pixelAspect));
        camera->primaryView = true;
        trueProjections.push_back(K * Rt);
        trueCentres.push_back(GmVec3(float(c.x), float(c.y), float(c.z)));
    }

    const bool distorted = !setup.lens.isIdentity();
    for (int32_t p = 0; p < setup.pointCount; ++p) {
        const double cloudZ =
            setup.motion == SyntheticSceneSetup::eRotating ? -setup.distance : 0.0;
        const GmVec4 X(float(setup.cloudHalfSize * (2.0 * uniform(random) - 1.0)),
                       float(setup.cloudHalfSize * (2.0 * uniform(random) - 1.0)),
                       float(cloudZ + setup.cloudHalfSize * (2.0 * uniform(random) - 1.0)), 1.0f);
        // An outlier skips the second draw, so changing outlierFraction also changes the points
        // that follow.
        const bool isOutlier = uniform(random) < setup.outlierFraction;
        const bool isVerified = !isOutlier && uniform(random) < setup.verifiedFraction;

        std::vector<std::pair<Camera*, GmVec2>> seen;
        for (size_t i = 0; i < scene->cameras.size(); ++i) {
            double w;
            const GmVec2 xn = projectNormalised(trueProjections[i], X, &w);
            // Written as a negation so that a NaN w is rejected too. The test uses the ideal
            // position; distortion or noise may still move the feature outside the window.
            if (!(w > 0.0) || std::fabs(xn.x) >= 1.0f || std::fabs(xn.y) >= 1.0f) continue;
            Camera* camera = scene->cameras[i];
            GmVec2 px(float((double(xn.x) + 1.0) * W / 2.0), float((double(xn.y) + 1.0) * H / 2.0));
            if (distorted) {
                const LensDistortion::InverseDistortionModel inverse(setup.lens,
                                                                     geometryFor(*camera), 50);
                px = inverse.model.normalisedToPixel(inverse.distortPoint(px));
            }
            if (isOutlier) {
                px = GmVec2(float(uniform(random) * W), float(uniform(random) * H));
            } else if (setup.pixelNoise > 0.0) {
                px.x += float(setup.pixelNoise * noise(random));
                px.y += float(setup.pixelNoise * noise(random));
            }
            seen.emplace_back(camera, px);
        }
        // Skipping before anything is stored keeps truePoints and outlier parallel to the tracks,
        // so pointCount is only an upper limit.
        if (seen.size() < 2) continue;
        FeatureTrack* track = new FeatureTrack();
        for (const auto& view : seen) {
            Feature* f = new Feature(view.first);
            f->setPosition(view.second);
            view.first->features.push_back(f);
            track->addFeature(f, 1.0f);
        }
        track->verified = isVerified;
        scene->addTrack(track);
        truePoints.push_back(X);
        outlier.push_back(isOutlier);
    }
}

// Pairs by index, so cameras added to the scene after construction would read past the end of
// trueProjections.
void SyntheticScene::applyTrueProjections() {
    for (size_t i = 0; i < scene->cameras.size(); ++i)
        scene->cameras[i]->setNormalisedProjection(trueProjections[i]);
}

}  // namespace Testing
}  // namespace MultiView
}  // namespace Halden
