// The 3D view against a CPU reference that projects the grid, the points and
// the gizmo through the same RenderCamera matrices the view hands to OpenGL.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kvCamera.h"
#include "kvFakeHost.h"
#include "kvFeature.h"
#include "kvFeatureMarker.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvVantageDescription.h"
#include "kvVantageEffect.h"
#include "kvVantageSceneFixture.h"
#include "kvVantageWidget.h"
#include "kvWrapperEffectInfo.h"

using Halden::auto_ref;
using Halden::Test::FakeHost;
using Halden::Vantage::VantageEffect;
namespace MultiView = Halden::MultiView;
namespace Wrapper = Halden::Wrapper;

namespace {

// The effect, recording the sizes the point cloud is asked for.
class RecordingEffect : public VantageEffect {
public:
    explicit RecordingEffect(std::int32_t context) : VantageEffect(context) {}
    bool getPointCloud(std::vector<Halden::Vantage::PointCloudRecord>& out, int pointSize,
                       bool keyframePointsOnly, float width, float height) override {
        asked.push_back(GmVec2(width, height));
        return VantageEffect::getPointCloud(out, pointSize, keyframePointsOnly, width, height);
    }
    std::vector<GmVec2> asked;
};

struct Instance {
    explicit Instance(FakeHost& host)
        : made(auto_ref<Wrapper::EffectFactory>(new Wrapper::EffectFactoryTemplate<RecordingEffect>(
                                                    Halden::Vantage::factoryDescriptionText()))
                   ->createEffect(Halden::Test::aeHostDescription(), Wrapper::eContextMultiInput)),
          effect(dynamic_cast<RecordingEffect*>(made.get())) {
        effect->setHost(&host);
        testing::internal::CaptureStderr();
        effect->dataStore();
        testing::internal::GetCapturedStderr();
    }
    ~Instance() { effect->setHost(nullptr); }
    MultiView::Scene& scene() { return effect->dataStore().scene; }
    auto_ref<Wrapper::EffectI> made;
    RecordingEffect* effect;
};

// The active camera looks down at the ground plane from ten units away,
// tilted by 30 degrees; its matrix carries the host's scale of half the
// full-resolution height.
void compose(FakeHost& host, int width, int height, float scale = 1.0f) {
    host.description = Halden::Test::aeHostDescription();
    host.strings["serialData"] = "0";
    host.strings["serialDataVersion"] = "0";
    host.setOutputSize(width, height);
    host.setInputSize(float(width), float(height));
    host.renderScale = GmVec2(scale, scale);
    Halden::Test::FakeAESpecific& ae = host.useAESpecific();
    Halden::Test::FakeAESpecific::Layer& layer = ae.addLayer("Camera", "Camera");
    const float a = 30.0f * 3.14159265f / 180.0f;
    const float k = float(height) / scale / 2.0f, c = std::cos(a) * k, s = std::sin(a) * k;
    layer.matrix = GmMatrix44(k, 0, 0, 0, 0, c, s, 0, 0, -s, c, 0, 0, 0, -10 * k, 1);
    layer.hasCamera3D = true;
    layer.camera3D.width = float(width);
    layer.camera3D.height = float(height);
    layer.camera3D.fieldOfView = 0.8f;
    layer.camera3D.farClip = 1.0e6f;
    ae.activeCamera = "Camera";
}

// The camera the view builds, asked of the host the same way.
Halden::RenderCamera viewCamera(FakeHost& host) {
    std::string name;
    Halden::Camera3D camera;
    host.getAESpecific()->getLayerTransform(name, camera, 0.0);
    return Halden::RenderCamera(camera);
}

struct V4 {
    double x, y, z, w;
};
V4 apply(const GmMatrix44& m, const V4& v) {
    const double in[4] = {v.x, v.y, v.z, v.w};
    double out[4];
    for (int r = 0; r < 4; ++r) {
        out[r] = 0.0;
        for (int c = 0; c < 4; ++c) out[r] += double(m.e[4 * c + r]) * in[c];
    }
    return {out[0], out[1], out[2], out[3]};
}

// World to clip space as OpenGL does it here: modelview V, projection P
// followed by the flip of y.
V4 toClip(const GmMatrix44& V, const GmMatrix44& P, const V4& X) {
    V4 eye = apply(V, X);
    eye.y = -eye.y;
    return apply(P, eye);
}

struct Window {
    double x, y;
};
Window toWindow(const V4& c, double w, double h) {
    return {(c.x / c.w + 1.0) * 0.5 * w, (c.y / c.w + 1.0) * 0.5 * h};
}

// Per pixel: the distance to the nearest projected grid line and how many
// lines pass within 6 pixels.
struct LineMap {
    LineMap(int width, int height)
        : width(width),
          height(height),
          distance(std::size_t(width) * height, 1e9f),
          count(std::size_t(width) * height, 0),
          inner(std::size_t(width) * height, false) {}

    // The part of the segment in front of the near plane, projected.
    void add(const Halden::RenderCamera& view, const V4& a, const V4& b) {
        V4 ca = toClip(view.matrix, view.projection, a),
           cb = toClip(view.matrix, view.projection, b);
        const double da = ca.z + ca.w, db = cb.z + cb.w;
        if (da < 0.0 && db < 0.0) return;
        auto lerp = [](const V4& p, const V4& q, double t) {
            return V4{p.x + (q.x - p.x) * t, p.y + (q.y - p.y) * t, p.z + (q.z - p.z) * t,
                      p.w + (q.w - p.w) * t};
        };
        if (da < 0.0) ca = lerp(ca, cb, da / (da - db));
        if (db < 0.0) cb = lerp(ca, cb, da / (da - db));
        const Window p = toWindow(ca, width - 1, height - 1),
                     q = toWindow(cb, width - 1, height - 1);
        const bool alongX = std::fabs(q.x - p.x) >= std::fabs(q.y - p.y);
        const double lo =
            std::max(0.0, std::floor((alongX ? std::min(p.x, q.x) : std::min(p.y, q.y)) - 8));
        const double hi =
            std::min(double(alongX ? width : height) - 1.0,
                     std::ceil((alongX ? std::max(p.x, q.x) : std::max(p.y, q.y)) + 8));
        const double dx = q.x - p.x, dy = q.y - p.y, len2 = dx * dx + dy * dy;
        for (int i = int(lo); i <= int(hi); ++i) {
            // The line's crossing of this column (row), clamped to the segment.
            double t = alongX ? (dx != 0.0 ? (i + 0.5 - p.x) / dx : 0.0)
                              : (dy != 0.0 ? (i + 0.5 - p.y) / dy : 0.0);
            t = std::min(1.0, std::max(0.0, t));
            const double across = alongX ? p.y + dy * t : p.x + dx * t;
            for (int j = int(std::floor(across)) - 8; j <= int(std::floor(across)) + 8; ++j) {
                const int x = alongX ? i : j, y = alongX ? j : i;
                if (x < 0 || y < 0 || x >= width || y >= height) continue;
                const double px = x + 0.5 - p.x, py = y + 0.5 - p.y;
                double s = len2 > 0.0 ? (px * dx + py * dy) / len2 : 0.0;
                const double ends = std::min(s, 1.0 - s) * std::sqrt(len2);
                s = std::min(1.0, std::max(0.0, s));
                const double d = std::hypot(px - s * dx, py - s * dy);
                const std::size_t k = std::size_t(y) * width + x;
                if (d < 6.0) ++count[k];
                if (d < distance[k]) {
                    distance[k] = float(d);
                    inner[k] = ends > 4.0;
                }
            }
        }
    }

    int width, height;
    std::vector<float> distance;
    std::vector<std::uint8_t> count;
    std::vector<bool> inner;  // the nearest line's ends are more than 4 pixels away
};

// The grid of the view: four nested grids, the lines as the view's loop makes them.
void addGrid(LineMap& map, const Halden::RenderCamera& view) {
    const float grids[4][2] = {{100.0f, 10.0f}, {10.0f, 1.0f}, {1.0f, 0.1f}, {0.1f, 0.01f}};
    for (const auto& grid : grids) {
        const float e = grid[0], d = grid[1];
        for (float v = -e; v < e; v += d) {
            map.add(view, {v, 0, -e, 1}, {v, 0, e, 1});
            map.add(view, {-e, 0, v, 1}, {e, 0, v, 1});
        }
    }
}

struct Dot {
    int x, y;
    float r, g, b;
};

}  // namespace

TEST(SceneViewProjection, GridPointsAndGizmoWhereTheCameraPutsThem) {
    const int W = 1920, H = 1080;
    FakeHost host;
    compose(host, W, H);
    Instance instance(host);
    const Halden::RenderCamera view = viewCamera(host);

    // Solved points over the ground, each on a track of the current frame's
    // camera in its own colour; one of them on the ground plane.
    MultiView::Scene& scene = instance.scene();
    MultiView::Camera* cam = VantageTest::addKnownCamera(scene, 0);
    std::vector<Dot> dots;
    int n = 0;
    for (int i = -4; i <= 4; ++i)
        for (int j = -3; j <= 3; ++j) {
            const V4 X{0.9 * i, 0.3 + 0.1 * (j + 3), 0.9 * j, 1.0};
            const V4 c = toClip(view.matrix, view.projection, X);
            if (c.w <= 0.0) continue;
            const Window p = toWindow(c, W - 1, H - 1);
            if (p.x < 40 || p.y < 200 || p.x > W - 40 || p.y > H - 40) continue;
            MultiView::FeatureTrack* t =
                VantageTest::addKnownTrack(scene, std::vector<MultiView::Camera*>{cam},
                                           GmVec4(float(X.x), float(X.y), float(X.z), 1.0f));
            t->colour.r() = float((n * 37) % 200 + 55) / 255.0f;
            t->colour.g() = float((n * 91) % 200 + 55) / 255.0f;
            t->colour.b() = float((n * 53) % 200 + 55) / 255.0f;
            Dot dot{int(std::floor(p.x)), int(std::floor(p.y)), t->colour.r(), t->colour.g(),
                    t->colour.b()};
            if (n == 5) {
                t->point->groundPlane = true;
                dot.r = dot.b = 1.0f;
                dot.g = 0.0f;
            }
            dots.push_back(dot);
            ++n;
        }
    ASSERT_GT(dots.size(), 20u);

    instance.effect->renderSceneView(Halden::PixelARGBF());
    const KvTextureARGBF& out = host.outputF;

    // Points: the centre pixel in the track's colour, opaque.
    for (const Dot& d : dots) {
        const Halden::PixelARGBF& p = out.texel(d.x, d.y);
        EXPECT_NEAR(p.r(), d.r, 2.0f / 255.0f) << d.x << "," << d.y;
        EXPECT_NEAR(p.g(), d.g, 2.0f / 255.0f) << d.x << "," << d.y;
        EXPECT_NEAR(p.b(), d.b, 2.0f / 255.0f) << d.x << "," << d.y;
        EXPECT_EQ(p.a(), 1.0f) << d.x << "," << d.y;
    }

    // Grid: on a lone line's centre (within 0.1 pixel, where the smoothing
    // leaves the full coverage) the blend of alpha 0.25 over opaque
    // black; far from every line, point and the gizmo, opaque black.
    LineMap lines(W, H);
    addGrid(lines, view);
    const int gizmoW = W / 6, gizmoH = H / 6;
    int onLine = 0, black = 0;
    for (int y = 0; y < H - 1; ++y)
        for (int x = 0; x < W - 1; ++x) {
            if (x < gizmoW + 4 && y < gizmoH + 4) continue;
            bool nearDot = false;
            for (const Dot& d : dots) nearDot |= std::abs(d.x - x) <= 8 && std::abs(d.y - y) <= 8;
            if (nearDot) continue;
            const std::size_t k = std::size_t(y) * W + x;
            const Halden::PixelARGBF& p = out.texel(x, y);
            if (lines.distance[k] > 4.5f) {
                ASSERT_EQ(p.a(), 1.0f) << x << "," << y;
                ASSERT_EQ(p.r() + p.g() + p.b(), 0.0f) << x << "," << y;
                ++black;
            } else if (lines.count[k] == 1 && lines.distance[k] < 0.1f && lines.inner[k] && x > 4 &&
                       y > 4 && x < W - 6 && y < H - 6) {
                ASSERT_NEAR(p.r(), 64.0f / 255.0f, 1.01f / 255.0f) << x << "," << y;
                ASSERT_EQ(p.r(), p.g());
                ASSERT_EQ(p.g(), p.b());
                ++onLine;
            }
        }
    EXPECT_GT(onLine, 2000);
    EXPECT_GT(black, W * H / 4);

    // Gizmo: V without translation scaled by k = 2 ry / height, P flattened
    // to its aspect, in the top-left sixth. Along each axis that shows long
    // enough, the pixel 60 % of the way out is the axis's colour.
    GmMatrix44 R = view.matrix;
    R[12] = R[13] = R[14] = 0.0f;
    R[15] = 1.0f;
    const float k = 2.0f / float(H);
    for (int i = 0; i < 12; ++i)
        if (i % 4 != 3) R[i] *= k;
    GmMatrix44 flat = view.projection;
    flat[0] = flat[0] / flat[5];
    flat[5] = 1.0f;
    flat[10] = flat[11] = 0.0f;
    flat[12] = flat[13] = flat[14] = 0.0f;
    flat[15] = 1.0f;
    const Window origin = toWindow(toClip(R, flat, {0, 0, 0, 1}), gizmoW, gizmoH);
    int axesSeen = 0;
    for (int axis = 0; axis < 3; ++axis) {
        V4 tip{0, 0, 0, 1};
        (axis == 0 ? tip.x : axis == 1 ? tip.y : tip.z) = 0.66;
        const Window end = toWindow(toClip(R, flat, tip), gizmoW, gizmoH);
        ASSERT_LT(std::max(end.x, origin.x), gizmoW);
        ASSERT_LT(std::max(end.y, origin.y), gizmoH);
        if (std::hypot(end.x - origin.x, end.y - origin.y) < 20.0) continue;
        const int x = int(std::floor(origin.x + 0.6 * (end.x - origin.x)));
        const int y = int(std::floor(origin.y + 0.6 * (end.y - origin.y)));
        const Halden::PixelARGBF& p = out.texel(x, y);
        const float c[3] = {p.r(), p.g(), p.b()};
        EXPECT_EQ(p.a(), 1.0f) << axis;
        for (int ch = 0; ch < 3; ++ch) {
            if (ch == axis)
                EXPECT_GT(c[ch], 0.9f) << axis;
            else
                EXPECT_LT(c[ch], 0.1f) << axis;
        }
        ++axesSeen;
    }
    EXPECT_GE(axesSeen, 2);
    ASSERT_EQ(instance.effect->asked.size(), 1u);
    EXPECT_EQ(instance.effect->asked[0], GmVec2(float(W), float(H)));
}

// At height 432 (s = 3) the ground-plane and selected markers are 4 x 4
// squares over their points' 3 x 3 ones. This host keeps no data in
// parameters: the selection is the overlay widget's.
TEST(SceneViewProjection, MarkersAreHalfAsLargeAgainAtSizeThree) {
    const int W = 768, H = 432;
    FakeHost host;
    compose(host, W, H);
    host.bools["previewFeatures"] = true;
    Instance instance(host);
    const Halden::RenderCamera view = viewCamera(host);
    MultiView::Scene& scene = instance.scene();
    MultiView::Camera* cam = VantageTest::addKnownCamera(scene, 0);
    const std::vector<MultiView::Camera*> one{cam};
    VantageTest::addKnownTrack(scene, one, GmVec4(0.0f, 1.0f, 0.0f, 1.0f))->point->groundPlane =
        true;
    VantageTest::addKnownTrack(scene, one, GmVec4(0.8f, 1.0f, 0.0f, 1.0f));
    instance.effect->createOverlayManager(0);
    auto* widget = dynamic_cast<Halden::VantageWidget*>(instance.effect->overlayWidget.get());
    ASSERT_NE(widget, nullptr);
    widget->refresh(false, false);
    widget->marker(1)->selected = true;

    instance.effect->renderSceneView(Halden::PixelARGB8());
    const struct {
        std::uint8_t r, g, b;
        V4 X;
    } markers[] = {{255, 0, 255, {0.0, 1.0, 0.0, 1.0}}, {255, 255, 0, {0.8, 1.0, 0.0, 1.0}}};
    for (const auto& m : markers) {
        SCOPED_TRACE(int(m.g));
        const Window p = toWindow(toClip(view.matrix, view.projection, m.X), W - 1, H - 1);
        int count = 0, x0 = W, y0 = H, x1 = -1, y1 = -1;
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const Halden::PixelARGB8& q = host.output8.texel(x, y);
                if (q.r() != m.r || q.g() != m.g || q.b() != m.b || q.a() != 255) continue;
                ++count;
                x0 = std::min(x0, x), x1 = std::max(x1, x);
                y0 = std::min(y0, y), y1 = std::max(y1, y);
            }
        EXPECT_EQ(count, 16);
        EXPECT_EQ(x1 - x0, 3);
        EXPECT_EQ(y1 - y0, 3);
        EXPECT_LE(std::fabs((x0 + x1 + 1) * 0.5 - p.x), 1.0);
        EXPECT_LE(std::fabs((y0 + y1 + 1) * 0.5 - p.y), 1.0);
    }
}

// At render scale 0.5 the point cloud is asked for the full-resolution
// frame, and the gizmo's k = 1 / height undoes the camera's full-resolution
// scale, so its axes stay as long as at full resolution in their sixth.
TEST(SceneViewProjection, RenderScaleHalf) {
    auto gizmoExtent = [](float scale, std::vector<GmVec2>& asked) {
        const int W = 480, H = 270;
        FakeHost host;
        compose(host, W, H, scale);
        Instance instance(host);
        MultiView::Camera* cam = VantageTest::addKnownCamera(instance.scene(), 0);
        VantageTest::addKnownTrack(instance.scene(), std::vector<MultiView::Camera*>{cam},
                                   GmVec4(0.0f, 1.0f, 0.0f, 1.0f));
        instance.effect->renderSceneView(Halden::PixelARGBF());
        asked = instance.effect->asked;
        int x1 = -1, y1 = -1;
        for (int y = 0; y < H / 6; ++y)
            for (int x = 0; x < W / 6; ++x) {
                const Halden::PixelARGBF& p = host.outputF.texel(x, y);
                const bool pure = (p.r() > 0.5f) + (p.g() > 0.5f) + (p.b() > 0.5f) == 1;
                if (pure && p.a() == 1.0f) x1 = std::max(x1, x), y1 = std::max(y1, y);
            }
        return GmVec2(float(x1), float(y1));
    };
    std::vector<GmVec2> full, half;
    const GmVec2 a = gizmoExtent(1.0f, full), b = gizmoExtent(0.5f, half);
    ASSERT_EQ(full.size(), 1u);
    ASSERT_EQ(half.size(), 1u);
    EXPECT_EQ(full[0], GmVec2(480.0f, 270.0f));
    EXPECT_EQ(half[0], GmVec2(960.0f, 540.0f));
    EXPECT_GT(a.x, 0.0f);
    EXPECT_NEAR(b.x, a.x, 1.0f);
    EXPECT_NEAR(b.y, a.y, 1.0f);
}
