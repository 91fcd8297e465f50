#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include "kvClipRenderer.h"
#include "kvClipWriter.h"
#include "kvFeature.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvProjectionMatrix.h"
#include "kvTestClips.h"

using namespace Halden::ClipRender;
namespace fs = std::filesystem;

namespace {

// A scratch folder of the running test, removed with the object. ctest runs
// tests in processes of their own and in parallel: the name holds both.
class ScratchFolder {
public:
    ScratchFolder() {
        const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = "clip-renderer-" + std::to_string(::getpid());
        if (t) name += std::string("-") + t->test_suite_name() + "-" + t->name();
        for (char& c : name)
            if (c == '/') c = '_';
        path = (fs::path(::testing::TempDir()) / name).string();
        fs::remove_all(path);
    }
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string sub(const std::string& name) const { return (fs::path(path) / name).string(); }
    std::string path;
};

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ClipSettings small(CameraPath path, int32_t frames) {
    ClipSettings s;
    s.width = 480;
    s.height = 270;
    s.frames = frames;
    s.path = path;
    return s;
}

// The mean of the three channels of a rendered frame.
struct Grey {
    int w = 0, h = 0;
    std::vector<float> v;
    Grey(const std::vector<float>& rgb, int width, int height) : w(width), h(height) {
        v.resize(size_t(w) * size_t(h));
        for (size_t i = 0; i < v.size(); ++i)
            v[i] = (rgb[3 * i] + rgb[3 * i + 1] + rgb[3 * i + 2]) / 3.0f;
    }
    double at(int x, int y) const { return double(v[size_t(y) * size_t(w) + size_t(x)]); }
};

// The X-junction near (x, y), found as the point that every gradient of the
// window is perpendicular to (sum g g^T (q - p) = 0), iterated with the
// window following the estimate. False when it does not settle.
bool measureCorner(const Grey& g, int r, double& x, double& y) {
    const double x0 = x, y0 = y;
    for (int iteration = 0; iteration < 20; ++iteration) {
        const int cx = int(std::floor(x)), cy = int(std::floor(y));
        if (cx - r < 1 || cy - r < 1 || cx + r >= g.w - 1 || cy + r >= g.h - 1) return false;
        double a = 0.0, b = 0.0, c = 0.0, bx = 0.0, by = 0.0;
        for (int j = -r; j <= r; ++j)
            for (int i = -r; i <= r; ++i) {
                const int px = cx + i, py = cy + j;
                // Sobel: its gradient direction is closer to the true one
                // than a central difference across a sharp edge.
                const double gx =
                    (g.at(px + 1, py - 1) + 2.0 * g.at(px + 1, py) + g.at(px + 1, py + 1)) -
                    (g.at(px - 1, py - 1) + 2.0 * g.at(px - 1, py) + g.at(px - 1, py + 1));
                const double gy =
                    (g.at(px - 1, py + 1) + 2.0 * g.at(px, py + 1) + g.at(px + 1, py + 1)) -
                    (g.at(px - 1, py - 1) + 2.0 * g.at(px, py - 1) + g.at(px + 1, py - 1));
                const double qx = px + 0.5, qy = py + 0.5;
                const double d2 = (qx - x) * (qx - x) + (qy - y) * (qy - y);
                const double w = std::exp(-d2 / (2.0 * 0.36 * r * r));
                a += w * gx * gx;
                b += w * gx * gy;
                c += w * gy * gy;
                bx += w * (gx * gx * qx + gx * gy * qy);
                by += w * (gx * gy * qx + gy * gy * qy);
            }
        const double det = a * c - b * b;
        if (!(det > 1e-12)) return false;
        const double nx = (c * bx - b * by) / det, ny = (a * by - b * bx) / det;
        const double moved = std::hypot(nx - x, ny - y);
        x = nx;
        y = ny;
        if (std::hypot(x - x0, y - y0) > r) return false;
        if (moved < 1e-5) return true;
    }
    return true;
}

// Whether the corner is seen cleanly at p: the ray through p meets it, the
// window around p shows one face only and the checker's cells are large
// enough there that no other lattice line crosses the window.
bool cleanCorner(const ClipRenderer& renderer, int32_t frame, const Vector3& corner,
                 const GmVec2& p, int r) {
    const int R = r + 2;
    const ClipSettings& s = renderer.settings();
    if (p.x < R + 3 || p.y < R + 3 || p.x > s.width - R - 3 || p.y > s.height - R - 3) return false;
    SceneHit centre;
    if (!renderer.worldPoint(frame, p, centre) || centre.moving) return false;
    const double dx = centre.point[0] - corner[0], dy = centre.point[1] - corner[1],
                 dz = centre.point[2] - corner[2];
    if (std::sqrt(dx * dx + dy * dy + dz * dz) > 1e-3) return false;
    double largest = 0.0;  // metres per pixel, the most stretched way
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) {
            if (!i && !j) continue;
            SceneHit probe;
            const GmVec2 q(p.x + float(i * R), p.y + float(j * R));
            if (!renderer.worldPoint(frame, q, probe) || probe.surface != centre.surface)
                return false;
            const double ex = probe.point[0] - corner[0], ey = probe.point[1] - corner[1],
                         ez = probe.point[2] - corner[2];
            largest = std::max(largest, std::sqrt(ex * ex + ey * ey + ez * ez) /
                                            (R * std::hypot(double(i), double(j))));
        }
    return renderer.cellSize() / largest >= 3.0 * R;
}

// A number of the JSON document. Read as text and converted here: the
// translator's own numeric path trips GCC's uninitialised-value analysis
// under the sanitizers.
double jsonNumber(const boost::property_tree::ptree& node, const std::string& key = "") {
    return std::stod(key.empty() ? node.get_value<std::string>() : node.get<std::string>(key));
}

struct CornerCase {
    const char* name;
    CameraPath path;
    float k1;
    double shakeDegrees, shakeCm;
};

}  // namespace

// The solver decomposes the true projection back into the documented
// rotation, centre and focal length, in its own sign conventions.
TEST(ClipRenderer, TrueCamerasFollowTheSolversConvention) {
    for (CameraPath path : {CameraPath::eFree, CameraPath::eRotating, CameraPath::eZoom}) {
        SCOPED_TRACE(cameraPathName(path));
        const ClipRenderer renderer(small(path, 5));
        for (const TrueCamera& c : renderer.cameras()) {
            Halden::MultiView::ProjectionMatrix pm;
            pm.set(c.projection());
            EXPECT_TRUE(pm.hasPositiveDeterminant());
            for (unsigned r = 0; r < 3; ++r)
                for (unsigned k = 0; k < 3; ++k)
                    EXPECT_NEAR(pm.rotation(r, k), c.rotation(r, k), 1e-9);
            EXPECT_NEAR(pm.centre[0], c.centre[0], 1e-9);
            EXPECT_NEAR(pm.centre[1], c.centre[1], 1e-9);
            EXPECT_NEAR(pm.centre[2], c.centre[2], 1e-9);
            EXPECT_NEAR(pm.intrinsics(0, 0), c.focal, 1e-6);
            EXPECT_NEAR(pm.intrinsics(1, 1), c.focal, 1e-6);
            EXPECT_NEAR(pm.intrinsics(0, 2), -240.0, 1e-6);
            EXPECT_NEAR(pm.intrinsics(1, 2), -135.0, 1e-6);
            EXPECT_DOUBLE_EQ(pm.intrinsics(2, 2), -1.0);

            // The image centre sees the scene in front, with a positive w.
            SceneHit hit;
            ASSERT_TRUE(renderer.worldPoint(c.frame, GmVec2(240.0f, 135.0f), hit));
            const Halden::MultiView::Matrix34 P = c.projection();
            double x[3];
            for (unsigned r = 0; r < 3; ++r)
                x[r] = P(r, 0) * hit.point[0] + P(r, 1) * hit.point[1] + P(r, 2) * hit.point[2] +
                       P(r, 3);
            EXPECT_GT(x[2], 0.0);
            EXPECT_NEAR(x[0] / x[2], 240.0, 1e-6);
            EXPECT_NEAR(x[1] / x[2], 135.0, 1e-6);
        }
    }
    const ClipRenderer zoom(small(CameraPath::eZoom, 7));
    EXPECT_DOUBLE_EQ(zoom.cameras().front().focal, 24.0 / 36.0 * 480.0);
    EXPECT_DOUBLE_EQ(zoom.cameras().back().focal, 48.0 / 36.0 * 480.0);
}

// A clip at speed 3 is every third frame of a clip at 1 three times as long
// less two, both centred on the same pose: the path's time is exactly the
// same there. Speed 1 keeps the clip of a renderer without one.
TEST(ClipRenderer, SpeedTakesEveryNthCameraOfTheSlowPath) {
    for (CameraPath path : {CameraPath::eFree, CameraPath::eRotating, CameraPath::eDolly}) {
        SCOPED_TRACE(cameraPathName(path));
        ClipSettings fast = small(path, 40);
        fast.speed = 3.0;
        const ClipRenderer quick(fast), slow(small(path, 3 * 40 - 2));
        for (int32_t k = 0; k < 40; ++k) {
            const TrueCamera &a = quick.camera(k), &b = slow.camera(3 * k);
            for (unsigned r = 0; r < 3; ++r) {
                EXPECT_EQ(a.centre[r], b.centre[r]) << k;
                for (unsigned c = 0; c < 3; ++c) EXPECT_EQ(a.rotation(r, c), b.rotation(r, c)) << k;
            }
            EXPECT_EQ(a.focal, b.focal);
        }
        // A step of the fast clip is about three of the slow one's.
        const ClipRenderer pace1(small(path, 40));
        auto step = [](const ClipRenderer& r) {
            const TrueCamera &a = r.camera(19), &b = r.camera(20);
            return (a.centre - b.centre).squared_magnitude() +
                   (a.rotation.get_row(2) - b.rotation.get_row(2)).squared_magnitude();
        };
        EXPECT_GT(step(quick), 4.0 * step(pace1));
    }
    // The room's length of path: 480 frames at 1, 160 at 3, and no further.
    EXPECT_TRUE(pathFitsTheRoom(1.0, 480));
    EXPECT_TRUE(pathFitsTheRoom(3.0, 160));
    EXPECT_FALSE(pathFitsTheRoom(3.0, 161));
    EXPECT_TRUE(pathFitsTheRoom(16.0, 30));
    EXPECT_FALSE(pathFitsTheRoom(16.0, 31));
}

// The true cameras put the scene's checker corners where the frames show
// them, on every path and through a distorting lens.
TEST(ClipRenderer, CornersReprojectWhereTheyAreRendered) {
    const CornerCase cases[] = {{"free", CameraPath::eFree, 0.0f, 0.0, 0.0},
                                {"rotating", CameraPath::eRotating, 0.0f, 0.0, 0.0},
                                {"zoom through a barrel lens", CameraPath::eZoom, -0.06f, 0.0, 0.0},
                                {"hand-held free", CameraPath::eFree, 0.0f, 0.5, 4.0}};
    const int r = 3;
    for (const CornerCase& cc : cases) {
        SCOPED_TRACE(cc.name);
        ClipSettings s = small(cc.path, 9);
        s.texture = Texture::eChecker;
        s.samples = 4;
        if (cc.k1 != 0.0f) s.lens.setCoefficient(0, cc.k1);
        s.shakeDegrees = cc.shakeDegrees;
        s.shakeCm = cc.shakeCm;
        const ClipRenderer renderer(s);
        const std::vector<Vector3> corners = renderer.corners();
        for (int32_t frame : {0, 8}) {
            std::vector<float> rgb;
            renderer.renderFrame(frame, rgb);
            const Grey grey(rgb, s.width, s.height);
            const TrueCamera& camera = renderer.camera(frame);
            int measured = 0;
            double worst = 0.0;
            for (const Vector3& corner : corners) {
                GmVec2 p;
                if (!camera.project(corner, p) || !cleanCorner(renderer, frame, corner, p, r))
                    continue;
                // Start from the nearest pixel centre, not from the answer.
                double x = std::floor(p.x) + 0.5, y = std::floor(p.y) + 0.5;
                ASSERT_TRUE(measureCorner(grey, r, x, y)) << corner[0] << " " << corner[1];
                worst = std::max(worst, std::hypot(x - p.x, y - p.y));
                ++measured;
            }
            EXPECT_GE(measured, 20) << "frame " << frame;
            EXPECT_LT(worst, 0.1) << "frame " << frame << ", " << measured << " corners";
        }
    }
}

// The renderer's lens record means what the solver's lens model means: a
// point where a frame shows it, corrected as the scene corrects a tracked
// feature, lands on its pinhole projection, for barrel, pincushion and
// anamorphic lenses alike.
TEST(ClipRenderer, CapturedPositionsCorrectToTheProjection) {
    struct Lens {
        const char* name;
        float k1, k2, squeeze;
    } lenses[] = {{"barrel", -0.15f, -0.015f, 1.0f},
                  {"moderate barrel", -0.08f, 0.01f, 1.0f},
                  {"pincushion", 0.05f, 0.005f, 1.0f},
                  {"anamorphic", -0.08f, -0.008f, 0.8f}};
    for (const Lens& l : lenses) {
        SCOPED_TRACE(l.name);
        ClipSettings s = small(CameraPath::eFree, 2);
        s.width = 320;
        s.height = 180;
        s.lens.setCoefficient(0, l.k1);
        s.lens.setCoefficient(1, l.k2);
        s.lens.anamorphic = l.squeeze != 1.0f;
        s.lens.squeeze = l.squeeze;
        const ClipRenderer renderer(s);
        const TrueCamera& camera = renderer.camera(1);

        Halden::MultiView::Scene scene;
        Halden::MultiView::Camera* c =
            scene.addCamera(0, KvRectI(0, 0, s.width - 1, s.height - 1), 1.0, 1.0f, 1.0f);
        Halden::MultiView::Feature* f = new Halden::MultiView::Feature(c);
        c->features.push_back(f);
        int checked = 0;
        double worst = 0.0, moved = 0.0;
        for (const Vector3& corner : renderer.corners()) {
            double u, v;
            GmVec2 captured;
            if (!camera.projectUndistorted(corner, u, v) || !camera.project(corner, captured))
                continue;
            if (captured.x < 0.0f || captured.y < 0.0f || captured.x > float(s.width) ||
                captured.y > float(s.height))
                continue;
            f->setPosition(captured);
            const GmVec2 q = c->correctedFeaturePosition(f, s.lens);
            worst = std::max(worst, std::hypot(double(q.x) - u, double(q.y) - v));
            moved = std::max(moved, std::hypot(double(captured.x) - u, double(captured.y) - v));
            ++checked;
        }
        EXPECT_GT(checked, 20);
        EXPECT_GT(moved, 2.0);  // the lens matters here
        EXPECT_LT(worst, 0.01);
    }
}

// Each pixel's world point projects back onto the pixel, through the lens
// too, and the matte covers exactly the pixels that see the moving box.
TEST(ClipRenderer, WorldPointsAndMatteAgreeWithTheCameras) {
    ClipSettings s = small(CameraPath::eFree, 3);
    s.width = 160;
    s.height = 90;
    s.matte = true;
    s.lens.setCoefficient(0, 0.05f);
    const ClipRenderer renderer(s);
    std::vector<float> rgb, matte;
    renderer.renderFrame(1, rgb, &matte);
    ASSERT_EQ(matte.size(), size_t(160 * 90));
    int covered = 0;
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x) {
            const GmVec2 p(float(x) + 0.5f, float(y) + 0.5f);
            SceneHit hit;
            ASSERT_TRUE(renderer.worldPoint(1, p, hit));
            GmVec2 q;
            ASSERT_TRUE(renderer.camera(1).project(hit.point, q));
            EXPECT_NEAR(q.x, p.x, 2e-3);
            EXPECT_NEAR(q.y, p.y, 2e-3);
            const float m = matte[size_t(y) * 160 + size_t(x)];
            if (m == 1.0f) {
                EXPECT_TRUE(hit.moving);
                ++covered;
            } else if (m == 0.0f) {
                EXPECT_FALSE(hit.moving);
            }
        }
    EXPECT_GT(covered, 50);

    // The true track of a pixel: there and back again lands on the pixel; the
    // moving box and the sky have none.
    int transferred = 0, refused = 0;
    for (int y = 5; y < 90; y += 10)
        for (int x = 5; x < 160; x += 10) {
            const GmVec2 p(float(x) + 0.5f, float(y) + 0.5f);
            GmVec2 q, back;
            SceneHit hit;
            renderer.worldPoint(0, p, hit);
            if (!renderer.transfer(0, p, 2, q)) {
                ++refused;
                continue;
            }
            EXPECT_FALSE(hit.moving);
            ASSERT_TRUE(renderer.transfer(2, q, 0, back));
            EXPECT_NEAR(back.x, p.x, 2e-3);
            EXPECT_NEAR(back.y, p.y, 2e-3);
            ++transferred;
        }
    EXPECT_GT(transferred, 100);
    EXPECT_GT(refused, 0);

    // Without a matte in the settings the buffer is cleared.
    const ClipRenderer plain(small(CameraPath::eFree, 2));
    plain.renderFrame(0, rgb, &matte);
    EXPECT_TRUE(matte.empty());
}

// A clip depends on its settings only: the same seed gives the same bytes on
// one processor and on all of them; another seed gives other frames.
TEST(ClipRenderer, SameSeedGivesTheSameBytes) {
    const ScratchFolder scratch;
    for (ImageFormat format : {ImageFormat::ePng8, ImageFormat::ePng16, ImageFormat::eExrFloat}) {
        SCOPED_TRACE(imageFormatName(format));
        ClipSettings s = small(CameraPath::eZoom, 3);
        s.width = 96;
        s.height = 54;
        s.matte = true;
        s.lens.setCoefficient(0, -0.04f);
        // Each frame the mean of several renders, shaken and noisy.
        s.speed = 8.0;
        s.motionBlur = 0.5;
        s.noise = 2.0;
        s.shakeDegrees = 0.3;
        s.shakeCm = 2.0;
        const std::string name = imageFormatName(format);
        Halden::Thread::setProcessorCount(1);
        const ClipFiles one = writeClip(ClipRenderer(s), scratch.sub(name + "-one"), format);
        // A second later: a time stamp in a file would show.
        std::this_thread::sleep_for(std::chrono::milliseconds(1100));
        Halden::Thread::setProcessorCount(4);
        const ClipFiles all = writeClip(ClipRenderer(s), scratch.sub(name + "-all"), format);
        s.seed = 2;
        const ClipFiles other = writeClip(ClipRenderer(s), scratch.sub(name + "-other"), format);
        ASSERT_EQ(one.frames.size(), 3u);
        ASSERT_EQ(one.mattes.size(), 3u);
        for (size_t i = 0; i < 3; ++i) {
            const std::string bytes = fileBytes(one.frames[i]);
            EXPECT_FALSE(bytes.empty());
            EXPECT_EQ(bytes, fileBytes(all.frames[i]));
            EXPECT_NE(bytes, fileBytes(other.frames[i]));
            EXPECT_EQ(fileBytes(one.mattes[i]), fileBytes(all.mattes[i]));
        }
        EXPECT_EQ(fileBytes(one.cameras), fileBytes(all.cameras));
    }
}

namespace {

// The 8-bit frames of a written clip, the colour channels.
std::vector<std::vector<uint8_t>> readFrames(const ClipFiles& files) {
    std::vector<std::vector<uint8_t>> frames;
    for (const std::string& f : files.frames) {
        auto in = OIIO::ImageInput::open(f);
        if (!in) {
            ADD_FAILURE() << "cannot read " << f;
            return frames;
        }
        const OIIO::ImageSpec& header = in->spec();
        frames.emplace_back(size_t(header.width) * size_t(header.height) * 3);
        EXPECT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, frames.back().data()));
    }
    return frames;
}

}  // namespace

// A flickering clip on disk is the steady clip with each frame's values
// times the exposure its record holds, rounded and clipped to the format as
// the rest are; the matte and the cameras are untouched. The factors are
// spread over the amount asked for and drawn from the seed; without a
// flicker every exposure is 1.
TEST(ClipRenderer, FlickerScalesEachFrameByItsRecordedExposure) {
    const ScratchFolder scratch;
    ClipSettings s = small(CameraPath::eFree, 6);
    s.width = 96;
    s.height = 54;
    s.matte = true;
    const ClipRenderer steadyClip(s);
    const ClipFiles steady = writeClip(steadyClip, scratch.sub("steady"), ImageFormat::ePng8);
    s.flicker = 0.2;
    const ClipRenderer flickerClip(s);
    const ClipFiles flicker = writeClip(flickerClip, scratch.sub("flicker"), ImageFormat::ePng8);
    s.seed = 2;
    const ClipRenderer otherSeed(s);

    auto exposures = [](const ClipFiles& files) {
        boost::property_tree::ptree doc;
        boost::property_tree::read_json(files.cameras, doc);
        std::vector<double> e;
        for (const auto& c : doc.get_child("cameras"))
            e.push_back(jsonNumber(c.second, "exposure"));
        return e;
    };
    const std::vector<double> gains = exposures(flicker);
    EXPECT_EQ(exposures(steady), std::vector<double>(6, 1.0));
    ASSERT_EQ(gains.size(), 6u);
    const auto [least, most] = std::minmax_element(gains.begin(), gains.end());
    EXPECT_GE(*least, 0.8);
    EXPECT_LE(*most, 1.2);
    EXPECT_GT(*most - *least, 0.05);

    const std::vector<std::vector<uint8_t>> clean = readFrames(steady);
    const std::vector<std::vector<uint8_t>> lit = readFrames(flicker);
    ASSERT_EQ(clean.size(), 6u);
    ASSERT_EQ(lit.size(), 6u);
    for (size_t f = 0; f < 6; ++f) {
        SCOPED_TRACE(f);
        const double gain = gains[f];
        EXPECT_NEAR(gain, flickerClip.camera(int32_t(f)).exposure, 1e-12);
        EXPECT_NE(gain, otherSeed.camera(int32_t(f)).exposure);
        EXPECT_EQ(flickerClip.camera(int32_t(f)).centre[0],
                  steadyClip.camera(int32_t(f)).centre[0]);
        // Both rounded to a level: within half a level each, scaled; white
        // where the product passes 1.
        size_t off = 0;
        for (size_t i = 0; i < clean[f].size(); ++i) {
            const double expected = std::min(255.0, gain * double(clean[f][i]));
            if (std::fabs(double(lit[f][i]) - expected) > 0.5 + 0.5 * gain + 1e-6) ++off;
        }
        EXPECT_EQ(off, 0u);
        EXPECT_EQ(fileBytes(flicker.mattes[f]), fileBytes(steady.mattes[f]));
    }
}

namespace {

// The turn (radians, about the camera's right, down and back axes) and the
// shift (metres along them) that take camera a's pose to camera b's.
void poseDifference(const TrueCamera& a, const TrueCamera& b, double turn[3], double shift[3]) {
    const Halden::MultiView::Matrix33 d = b.rotation * a.rotation.transpose();
    const double c = std::min(1.0, std::max(-1.0, 0.5 * (d(0, 0) + d(1, 1) + d(2, 2) - 1.0)));
    const double angle = std::acos(c);
    const double k = angle > 1e-12 ? angle / (2.0 * std::sin(angle)) : 0.5;
    turn[0] = k * (d(2, 1) - d(1, 2));
    turn[1] = k * (d(0, 2) - d(2, 0));
    turn[2] = k * (d(1, 0) - d(0, 1));
    const Vector3 move = b.centre - a.centre;
    for (unsigned r = 0; r < 3; ++r)
        shift[r] =
            a.rotation(r, 0) * move[0] + a.rotation(r, 1) * move[1] + a.rotation(r, 2) * move[2];
}

}  // namespace

// A hand-held camera is the path's camera turned and moved by a smooth walk
// drawn from the seed: each of the six wanders about its mean over the clip
// and departs from it by the size asked for at its furthest frame, changes
// slowly from frame to frame, and another seed walks otherwise. The scene and
// the path under it stay as they were.
TEST(ClipRenderer, ShakeIsASmoothWalkOfTheSizeAsked) {
    ClipSettings s = small(CameraPath::eFree, 60);
    const ClipRenderer steady(s);
    s.shakeDegrees = 0.4;
    s.shakeCm = 3.0;
    const ClipRenderer shaken(s);
    s.seed = 2;
    const ClipRenderer otherSeed(s);
    s.seed = 1;
    s.shakeCm = 0.0;
    const ClipRenderer turnOnly(s);

    const double size[6] = {
        0.4 * M_PI / 180.0, 0.4 * M_PI / 180.0, 0.4 * M_PI / 180.0, 0.03, 0.03, 0.03};
    std::vector<std::array<double, 6>> walk(60), other(60), turns(60);
    for (int32_t f = 0; f < 60; ++f) {
        poseDifference(steady.camera(f), shaken.camera(f), &walk[size_t(f)][0],
                       &walk[size_t(f)][3]);
        poseDifference(steady.camera(f), otherSeed.camera(f), &other[size_t(f)][0],
                       &other[size_t(f)][3]);
        poseDifference(steady.camera(f), turnOnly.camera(f), &turns[size_t(f)][0],
                       &turns[size_t(f)][3]);
    }
    for (size_t a = 0; a < 6; ++a) {
        SCOPED_TRACE(a);
        double mean = 0.0;
        for (const auto& w : walk) mean += w[a] / 60.0;
        double furthest = 0.0, step = 0.0, bend = 0.0, apart = 0.0;
        for (size_t f = 0; f < 60; ++f) {
            furthest = std::max(furthest, std::fabs(walk[f][a] - mean));
            apart = std::max(apart, std::fabs(walk[f][a] - other[f][a]));
            if (f > 0) step += std::fabs(walk[f][a] - walk[f - 1][a]);
            if (f > 0 && f < 59)
                bend += std::fabs(walk[f + 1][a] - 2.0 * walk[f][a] + walk[f - 1][a]);
        }
        // The turn is composed with the path's, so its axis reads back
        // exactly; the shift is along the steady camera's axes.
        EXPECT_NEAR(mean, 0.0, 1e-9);
        EXPECT_NEAR(furthest, size[a], 1e-9 * size[a] + 1e-12);
        // Sways over several frames, not a jitter from frame to frame: a
        // jitter bends by about twice what it steps.
        EXPECT_LT(bend, 0.4 * step);
        EXPECT_GT(apart, 0.2 * size[a]);
        // The turns do not depend on the size of the shift.
        if (a < 3) {
            for (size_t f = 0; f < 60; ++f) EXPECT_NEAR(turns[f][a], walk[f][a], 1e-12);
        } else {
            for (size_t f = 0; f < 60; ++f) EXPECT_EQ(turns[f][a], 0.0);
        }
    }
    // Shaking moves the camera, not the room.
    SceneHit seen, shakenSeen;
    ASSERT_TRUE(steady.worldPoint(30, GmVec2(240.0f, 135.0f), seen));
    GmVec2 p;
    ASSERT_TRUE(shaken.camera(30).project(seen.point, p));
    ASSERT_TRUE(shaken.worldPoint(30, p, shakenSeen));
    EXPECT_LT((shakenSeen.point - seen.point).magnitude(), 1e-4);
}

// A blurred frame is the mean of the sharp frames at the middles of equal
// parts of the shutter, centred on the frame's time: here the sharp frames of
// a clip that runs the same path (and moving box) 4n times as slowly, whose
// frame 4n t shows the blurred clip's time t. Its true camera is the sharp
// one at the frame's time. The renders are as many as keep the scene's step
// within a pixel: more for a longer shutter or a faster camera, one for none.
TEST(ClipRenderer, MotionBlurAveragesTheShutter) {
    ClipSettings s = small(CameraPath::eFree, 3);
    s.width = 96;
    s.height = 54;
    s.speed = 8.0;
    s.matte = true;
    s.motionBlur = 0.5;
    const ClipRenderer blurred(s);
    const int32_t n = blurred.shutterSamples(1);
    ASSERT_GE(n, 2);
    ASSERT_LE(n, 20);

    ClipSettings slow = s;
    slow.motionBlur = 0.0;
    slow.speed = s.speed / double(4 * n);
    slow.frames = 4 * n * (s.frames - 1) + 1;
    const ClipRenderer sharp(slow);
    std::vector<float> rgb, matte, part, partMatte;
    blurred.renderFrame(1, rgb, &matte);
    std::vector<double> mean(rgb.size(), 0.0), meanMatte(matte.size(), 0.0);
    for (int32_t k = 0; k < n; ++k) {
        // Time 1 + (2k + 1 - n) / (4n) of the blurred clip.
        sharp.renderFrame(4 * n + 2 * k + 1 - n, part, &partMatte);
        for (size_t i = 0; i < part.size(); ++i) mean[i] += double(part[i]) / n;
        for (size_t i = 0; i < partMatte.size(); ++i) meanMatte[i] += double(partMatte[i]) / n;
    }
    // The two paths' times agree to rounding, which can move a pixel's face
    // at a silhouette and so its supersampling: a few values may differ.
    size_t off = 0;
    for (size_t i = 0; i < rgb.size(); ++i)
        if (std::fabs(double(rgb[i]) - mean[i]) > 1e-5) ++off;
    for (size_t i = 0; i < matte.size(); ++i)
        if (std::fabs(double(matte[i]) - meanMatte[i]) > 1e-5) ++off;
    EXPECT_LT(off, rgb.size() / 1000);
    // The blur is there to see: the sharp middle frame is not the mean.
    std::vector<float> middle;
    sharp.renderFrame(4 * n, middle);
    double change = 0.0;
    for (size_t i = 0; i < rgb.size(); ++i) change += std::fabs(double(rgb[i]) - middle[i]);
    EXPECT_GT(change / double(rgb.size()), 0.005);
    // The truth is the middle of the shutter.
    for (unsigned r = 0; r < 3; ++r)
        EXPECT_NEAR(blurred.camera(1).centre[r], sharp.camera(4 * n).centre[r], 1e-12);

    // Over a short clip the box crosses the room in a few frames, and most
    // of the steps are its own; the room's alone count without it.
    s.matte = false;
    const int32_t room = ClipRenderer(s).shutterSamples(1);
    EXPECT_LT(room, n);
    ClipSettings longer = s;
    longer.motionBlur = 1.0;
    EXPECT_GT(ClipRenderer(longer).shutterSamples(1), room);
    ClipSettings slower = s;
    slower.speed = 1.0;
    EXPECT_LT(ClipRenderer(slower).shutterSamples(1), room);
    s.motionBlur = 0.0;
    EXPECT_EQ(ClipRenderer(s).shutterSamples(1), 1);
    ClipSettings whip = small(CameraPath::eFree, 3);
    whip.width = 960;
    whip.height = 540;
    whip.speed = 16.0;
    whip.motionBlur = 1.0;
    EXPECT_EQ(ClipRenderer(whip).shutterSamples(1), kMaxShutterSamples);
}

// Sensor noise is Gaussian with the sigma asked for, in levels of 255, on
// each value on its own; the same for the same seed and frame, and drawn
// afresh for another frame or seed. Values near black are kept from going
// below it.
TEST(ClipRenderer, NoiseIsGaussianOfTheSigmaAsked) {
    ClipSettings s = small(CameraPath::eFree, 2);
    const ClipRenderer clean(s);
    s.noise = 2.5;
    const ClipRenderer noisy(s);
    s.seed = 2;
    const ClipRenderer otherSeed(s);
    std::vector<float> c0, c1, n0, n1, again, other;
    clean.renderFrame(0, c0);
    clean.renderFrame(1, c1);
    noisy.renderFrame(0, n0);
    noisy.renderFrame(1, n1);
    noisy.renderFrame(0, again);
    EXPECT_EQ(n0, again);

    const double sigma = 2.5 / 255.0;
    double sum = 0.0, squares = 0.0, within = 0.0, neighbours = 0.0, frames = 0.0;
    size_t count = 0;
    for (size_t i = 0; i + 3 < c0.size(); ++i) {
        EXPECT_GE(n0[i], 0.0f);
        // Away from black, where nothing is clipped.
        if (c0[i] < 0.05f || c1[i] < 0.05f || c0[i + 3] < 0.05f) continue;
        const double d = double(n0[i]) - c0[i];
        sum += d;
        squares += d * d;
        if (std::fabs(d) < sigma) within += 1.0;
        neighbours += d * (double(n0[i + 3]) - c0[i + 3]);
        frames += d * (double(n1[i]) - c1[i]);
        ++count;
    }
    ASSERT_GT(count, 100000u);
    const double variance = squares / double(count);
    EXPECT_NEAR(sum / double(count), 0.0, 0.01 * sigma);
    EXPECT_NEAR(std::sqrt(variance), sigma, 0.01 * sigma);
    EXPECT_NEAR(within / double(count), 0.6827, 0.005);
    EXPECT_NEAR(neighbours / double(count) / variance, 0.0, 0.02);
    EXPECT_NEAR(frames / double(count) / variance, 0.0, 0.02);

    otherSeed.renderFrame(0, other);
    double seeds = 0.0;
    const ClipRenderer otherClean([&] {
        ClipSettings t = s;
        t.noise = 0.0;
        return t;
    }());
    std::vector<float> otherC0;
    otherClean.renderFrame(0, otherC0);
    size_t both = 0;
    for (size_t i = 0; i < c0.size(); ++i) {
        if (c0[i] < 0.05f || otherC0[i] < 0.05f) continue;
        seeds += (double(n0[i]) - c0[i]) * (double(other[i]) - otherC0[i]);
        ++both;
    }
    ASSERT_GT(both, 100000u);
    EXPECT_NEAR(seeds / double(both) / variance, 0.0, 0.02);
}

// Rendering a shorter clip, or another format, over a folder leaves only the
// new clip's frames behind; other files stay.
TEST(ClipRenderer, RewritingAFolderLeavesNoStaleFrames) {
    const ScratchFolder scratch;
    ClipSettings s = small(CameraPath::eFree, 4);
    s.width = 32;
    s.height = 18;
    s.matte = true;
    const std::string folder = scratch.sub("clip");
    writeClip(ClipRenderer(s), folder, ImageFormat::ePng8);
    EXPECT_TRUE(fs::is_regular_file(scratch.sub("clip/matte/matte.0003.png")));
    std::ofstream(scratch.sub("clip/notes.txt")) << "kept";
    std::ofstream(scratch.sub("clip/frame.final.png")) << "kept";
    s.frames = 2;
    s.matte = false;
    const ClipFiles files = writeClip(ClipRenderer(s), folder, ImageFormat::eExrFloat);
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"cameras.json", "frame.0000.exr", "frame.0001.exr",
                                               "frame.final.png", "notes.txt"};
    EXPECT_EQ(names, expected);
    EXPECT_EQ(files.frames.size(), 2u);
}

// The test clips of the later layers: every frame on disk and the cameras as
// JSON, readable by a JSON parser, in frame order with the zoom's focal range.
TEST(ClipRenderer, TestClipsWriteFramesAndCameras) {
    const ScratchFolder scratch;
    const ClipFiles files = renderTestClip(scratch.sub("zoom"), TestClip::eZoom);
    ASSERT_EQ(files.frames.size(), 30u);
    EXPECT_TRUE(files.mattes.empty());
    for (const std::string& f : files.frames) EXPECT_TRUE(fs::is_regular_file(f)) << f;
    EXPECT_FALSE(fs::exists(files.cameras + ".part"));

    boost::property_tree::ptree doc;
    boost::property_tree::read_json(files.cameras, doc);
    EXPECT_EQ(jsonNumber(doc, "width"), 480);
    EXPECT_EQ(jsonNumber(doc, "height"), 270);
    EXPECT_EQ(doc.get<std::string>("path"), "zoom");
    const ClipRenderer truth(testClipSettings(TestClip::eZoom));
    int i = 0;
    for (const auto& entry : doc.get_child("cameras")) {
        const boost::property_tree::ptree& c = entry.second;
        const TrueCamera& t = truth.camera(i);
        EXPECT_EQ(jsonNumber(c, "frame"), i);
        EXPECT_EQ(fs::path(files.frames[size_t(i)]).filename().string(),
                  c.get<std::string>("image"));
        EXPECT_DOUBLE_EQ(jsonNumber(c, "focalLengthPixels"), t.focal);
        std::vector<double> rotation, centre;
        for (const auto& v : c.get_child("rotation")) rotation.push_back(jsonNumber(v.second));
        for (const auto& v : c.get_child("centre")) centre.push_back(jsonNumber(v.second));
        ASSERT_EQ(rotation.size(), 9u);
        ASSERT_EQ(centre.size(), 3u);
        for (unsigned k = 0; k < 9; ++k) EXPECT_DOUBLE_EQ(rotation[k], t.rotation(k / 3, k % 3));
        EXPECT_DOUBLE_EQ(centre[0], t.centre[0]);
        EXPECT_DOUBLE_EQ(centre[2], t.centre[2]);
        ++i;
    }
    EXPECT_EQ(i, 30);
    EXPECT_DOUBLE_EQ(truth.cameras().front().focalMm, 24.0);
    EXPECT_DOUBLE_EQ(truth.cameras().back().focalMm, 48.0);

    // The tripod keeps its centre; the free camera moves.
    const ClipRenderer tripod(testClipSettings(TestClip::eTripod));
    EXPECT_DOUBLE_EQ(tripod.cameras().front().centre[0], tripod.cameras().back().centre[0]);
    const ClipRenderer free(testClipSettings(TestClip::eFree));
    EXPECT_GT(std::fabs(free.cameras().back().centre[0] - free.cameras().front().centre[0]), 1.0);
}

TEST(ClipRenderer, RefusesSettingsItCannotRender) {
    struct Bad {
        const char* name;
        void (*spoil)(ClipSettings&);
    };
    const Bad cases[] = {
        {"no width", [](ClipSettings& s) { s.width = 0; }},
        {"huge height", [](ClipSettings& s) { s.height = 100000; }},
        {"no frames", [](ClipSettings& s) { s.frames = 0; }},
        {"a path out of the room", [](ClipSettings& s) { s.frames = 481; }},
        {"no samples", [](ClipSettings& s) { s.samples = 0; }},
        {"zero focal", [](ClipSettings& s) { s.focalMm = 0.0; }},
        {"NaN zoom", [](ClipSettings& s) { s.zoomEndMm = std::nan(""); }},
        {"infinite lens", [](ClipSettings& s) { s.lens.setCoefficient(1, INFINITY); }},
        {"no speed", [](ClipSettings& s) { s.speed = 0.0; }},
        {"NaN speed", [](ClipSettings& s) { s.speed = std::nan(""); }},
        {"too fast", [](ClipSettings& s) { s.speed = 17.0; }},
        {"too fast for the room", [](ClipSettings& s) { s.frames = 161, s.speed = 3.0; }},
        {"a shutter over a frame", [](ClipSettings& s) { s.motionBlur = 1.5; }},
        {"a negative shutter", [](ClipSettings& s) { s.motionBlur = -0.1; }},
        {"NaN shutter", [](ClipSettings& s) { s.motionBlur = std::nan(""); }},
        {"negative noise", [](ClipSettings& s) { s.noise = -1.0; }},
        {"too much noise", [](ClipSettings& s) { s.noise = 65.0; }},
        {"NaN noise", [](ClipSettings& s) { s.noise = std::nan(""); }},
        {"a shake of 6 degrees", [](ClipSettings& s) { s.shakeDegrees = 6.0; }},
        {"a shake of 60 cm", [](ClipSettings& s) { s.shakeCm = 60.0; }},
        {"a negative shake", [](ClipSettings& s) { s.shakeCm = -1.0; }},
        {"NaN shake", [](ClipSettings& s) { s.shakeDegrees = std::nan(""); }},
    };
    for (const Bad& b : cases) {
        ClipSettings s = small(CameraPath::eFree, 2);
        b.spoil(s);
        EXPECT_THROW(ClipRenderer{s}, std::invalid_argument) << b.name;
    }
    const ClipRenderer renderer(small(CameraPath::eFree, 2));
    std::vector<float> rgb;
    EXPECT_THROW(renderer.renderFrame(2, rgb), std::out_of_range);
    EXPECT_THROW(renderer.renderFrame(-1, rgb), std::out_of_range);

    // A folder that cannot be made is reported, not half-written.
    const ScratchFolder scratch;
    fs::create_directories(scratch.path);
    std::ofstream(scratch.sub("file")) << "x";
    EXPECT_THROW(writeClip(renderer, scratch.sub("file/clip"), ImageFormat::ePng8),
                 std::runtime_error);
}
