#include "kvClipPipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvClipSession.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvGradientTracker.h"
#include "kvHostMemory.h"
#include "kvKLTFeatureDetector.h"
#include "kvLog.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvStructureAndMotion.h"

using namespace Halden::MultiView;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_TEST_ASAN 1
#endif
#endif
#ifndef KV_TEST_ASAN
#define KV_TEST_ASAN 0
#endif

namespace {

constexpr int kWidth = 160, kHeight = 120;
constexpr double kFocal = 150.0;  // pixels

float hashNoise(int x, int y) {
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return float(h & 0xffffff) / 16777216.0f;
}

// Smooth value noise over the plane, a few octaves.
float texture(double u, double v) {
    float sum = 0.0f, weight = 0.5f;
    for (int octave = 0; octave < 3; ++octave, u *= 2.3, v *= 2.3, weight *= 0.5f) {
        const int x = int(std::floor(u)), y = int(std::floor(v));
        float fx = float(u - x), fy = float(v - y);
        fx = fx * fx * (3 - 2 * fx);
        fy = fy * fy * (3 - 2 * fy);
        const float a = hashNoise(x, y), b = hashNoise(x + 1, y);
        const float c = hashNoise(x, y + 1), d = hashNoise(x + 1, y + 1);
        sum += weight * ((a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy);
    }
    return sum;
}

// A camera panning about its centre over a textured wall at distance 1:
// every frame is a homography of the first, the rotating solver's case.
void renderPan(KvTexture<Halden::PixelSingleF>& frame, double yaw, bool flat) {
    for (int j = 0; j < kHeight; ++j)
        for (int i = 0; i < kWidth; ++i) {
            const double x = (i - kWidth / 2 + 0.5) / kFocal, y = (j - kHeight / 2 + 0.5) / kFocal;
            const double dx = std::cos(yaw) * x + std::sin(yaw),
                         dz = -std::sin(yaw) * x + std::cos(yaw);
            frame.texel(i, j).value() = flat ? 0.5f : texture(6.0 * dx / dz, 6.0 * y / dz);
        }
    frame.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
}

ClipSummary runPan(Scene& scene, int frames, const SolveOptions& solve, bool flat = false) {
    TrackingOptions tracking;
    tracking.validation = TrackValidation::eRotatingCamera;
    tracking.seeding.features = 80;
    tracking.workers = 4;
    ClipSummary summary;
    ClipTracker tracker(scene, tracking);
    for (int k = 0; k < frames; ++k) {
        KvTexture<Halden::PixelSingleF> frame(kWidth, kHeight);
        renderPan(frame, 0.01 * k, flat);
        tracker.addFrame(frame, double(k));
    }
    tracker.finish(summary);
    solveClip(scene, solve, 0, frames - 1, summary);
    return summary;
}

SolveOptions nodal(FocalLengthType focal, double pixels = -1.0) {
    SolveOptions o;
    o.motion = CameraMotion::eRotationOnly;
    o.focal = focal;
    o.focalLengthPixels = pixels;
    return o;
}

}  // namespace

// The pan tracks and solves; the estimated focal length is near the true one,
// and a known one is held exactly on every camera.
TEST(ClipPipeline, PanSolvesWithUnknownAndKnownFocal) {
    Scene scene;
    const ClipSummary unknown = runPan(scene, 6, nodal(FocalLengthType::eUnknownConstant));
    ASSERT_TRUE(unknown.solved) << unknown.failure;
    ASSERT_EQ(unknown.tracksPerFrame.size(), 6u);
    for (int n : unknown.tracksPerFrame) EXPECT_GT(n, 10);
    ASSERT_FALSE(unknown.keyframes.empty());
    EXPECT_EQ(unknown.keyframes.front(), 0);
    EXPECT_EQ(unknown.keyframes.back(), 5);
    EXPECT_NEAR(unknown.focalLengthPixels, kFocal, 0.1 * kFocal);
    EXPECT_LT(unknown.rmsReprojectionError, 0.5);
    EXPECT_GT(unknown.seconds.track, 0.0);

    Scene known;
    const ClipSummary fixed = runPan(known, 6, nodal(FocalLengthType::eKnown, 140.0));
    ASSERT_TRUE(fixed.solved) << fixed.failure;
    // Held up to the rounding of the pixel-to-normalised conversion.
    EXPECT_NEAR(fixed.focalLengthPixels, 140.0, 1e-9);
    for (const Camera* c : known.cameras) {
        if (!c->projection.valid) continue;
        EXPECT_NEAR(c->projection.intrinsics(0, 0), 140.0, 1e-9);
    }
}

// A clip without texture has no tracks; the solve reports why and does not
// claim success.
TEST(ClipPipeline, FlatClipFailsWithTheSolversReason) {
    Scene scene;
    const ClipSummary summary = runPan(scene, 3, nodal(FocalLengthType::eUnknownConstant), true);
    EXPECT_EQ(summary.tracksPerFrame, std::vector<int>(3, 0));
    EXPECT_FALSE(summary.solved);
    EXPECT_EQ(summary.failure.text, SolverText::insufficientCameras);
    EXPECT_TRUE(summary.keyframes.empty());
}

// Each record checks itself: the defaults pass, and every value out of its
// range or choices is named.
TEST(ClipOptions, CheckNamesTheFirstFault) {
    std::string why;
    EXPECT_TRUE(TrackingOptions().check(&why)) << why;
    EXPECT_TRUE(SolveOptions().check(&why)) << why;
    EXPECT_TRUE(SolveOptions().check(nullptr));

    const struct {
        std::function<void(TrackingOptions&)> change;
        const char* names;
    } tracking[] = {
        {[](TrackingOptions& o) { o.seeding.features = -1; }, "number of features"},
        {[](TrackingOptions& o) { o.seeding.detectionThreshold = 1.5f; }, "detection threshold"},
        {[](TrackingOptions& o) { o.stepping.matchThreshold = NAN; }, "track threshold"},
        {[](TrackingOptions& o) { o.stepping.smoothness = -0.1f; }, "smoothness"},
        {[](TrackingOptions& o) { o.validation = TrackValidation(3); }, "track validation"},
        {[](TrackingOptions& o) { o.refillRatio = 0.0f; }, "refill ratio"},
        {[](TrackingOptions& o) { o.workers = -2; }, "worker count"},
    };
    for (const auto& row : tracking) {
        TrackingOptions o;
        row.change(o);
        why.clear();
        EXPECT_FALSE(o.check(&why)) << row.names;
        EXPECT_NE(why.find(row.names), std::string::npos) << why;
    }

    const struct {
        std::function<void(SolveOptions&)> change;
        const char* names;
    } solve[] = {
        {[](SolveOptions& o) { o.focal = FocalLengthType(5); }, "focal length type"},
        {[](SolveOptions& o) { o.motion = CameraMotion(-1); }, "camera motion"},
        {[](SolveOptions& o) { o.accuracy = Accuracy(3); }, "keyframe accuracy"},
        {[](SolveOptions& o) { o.lens = LensType(4); }, "lens distortion"},
        {[](SolveOptions& o) {
             o.firstFrame = 5;
             o.lastFrame = 2;
         },
         "last frame"},
        {[](SolveOptions& o) { o.keyframeSeparation = 1.2; }, "keyframe separation"},
        {[](SolveOptions& o) { o.focal = FocalLengthType::eKnown; }, "given focal length"},
        {[](SolveOptions& o) {
             o.focal = FocalLengthType::eApproximateConstant;
             o.focalAt[3.0] = -1.0;
         },
         "given focal length"},
        {[](SolveOptions& o) { o.views = 0; }, "no view"},
    };
    for (const auto& row : solve) {
        SolveOptions o;
        row.change(o);
        why.clear();
        EXPECT_FALSE(o.check(&why)) << row.names;
        EXPECT_NE(why.find(row.names), std::string::npos) << why;
    }

    // The focal length type decides what the solver is told.
    const struct {
        FocalLengthType type;
        bool keyed, constant, given;
    } focal[] = {
        {FocalLengthType::eKnown, false, true, true},
        {FocalLengthType::eKnown, true, false, true},
        {FocalLengthType::eApproximateVarying, false, false, true},
        {FocalLengthType::eApproximateConstant, false, true, true},
        {FocalLengthType::eUnknownVarying, false, false, false},
        {FocalLengthType::eUnknownConstant, false, true, false},
    };
    for (const auto& row : focal) {
        SolveOptions o;
        o.focal = row.type;
        o.focalKeyed = row.keyed;
        EXPECT_EQ(o.constantFocal(), row.constant) << int(row.type);
        EXPECT_EQ(o.focalGiven(), row.given) << int(row.type);
    }
}

// The worker count of a job holds for its own calls only, and its lines go
// to its own sink: silent by default, even with the process verbose.
TEST(ClipSession, WorkersAndDiagnosticsBelongToTheJob) {
    class CountingFrames final : public FrameSource {
    public:
        KvRectI window() const override { return KvRectI(0, 0, kWidth - 1, kHeight - 1); }
        KvTexture<Halden::PixelSingleF>& luma(int, double frame,
                                              KvTexture<Halden::PixelSingleF>& grey) override {
            workers = Halden::Thread::processorCount();
            grey.resize(kWidth, kHeight);
            grey.allocate();
            renderPan(grey, 0.01 * frame, false);
            return grey;
        }
        int workers = 0;
    };
    const int before = Halden::Thread::processorCount();
    CountingFrames frames;
    TrackingOptions tracking;
    tracking.validation = TrackValidation::eRotatingCamera;
    tracking.seeding.features = 80;
    tracking.backwardPass = false;
    tracking.workers = before == 3 ? 2 : 3;
    Scene scene;
    ClipSession session(scene, frames, tracking);
    session.begin(0.0, 5.0);
    ClipSummary summary;
    session.track(summary);
    EXPECT_EQ(frames.workers, tracking.workers);
    EXPECT_EQ(Halden::Thread::processorCount(), before);

    const bool verbose = Halden::Log::verbose();
    Halden::Log::setVerbose(true);
    for (const bool listening : {false, true}) {
        Scene solved;
        std::string heard;
        SolveOptions o = nodal(FocalLengthType::eUnknownConstant);
        if (listening)
            o.log = Halden::Log::Sink([&heard](const std::string& text) { heard += text; });
        testing::internal::CaptureStderr();
        const ClipSummary result = runPan(solved, 6, o);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_TRUE(result.solved) << result.failure;
        EXPECT_EQ(heard.empty(), !listening) << heard;
    }
    Halden::Log::setVerbose(verbose);
}

namespace {

// The pan's frames for a free-camera job, each read recorded; the read
// numbered failAt (from 0) raises.
class RecordedFrames final : public FrameSource {
public:
    KvRectI window() const override { return KvRectI(0, 0, kWidth - 1, kHeight - 1); }
    KvTexture<Halden::PixelSingleF>& luma(int, double frame,
                                          KvTexture<Halden::PixelSingleF>& grey) override {
        const int n = int(reads.size());
        reads.push_back(frame);
        if (n == failAt) throw std::runtime_error("unreadable frame");
        grey.resize(kWidth, kHeight);
        grey.allocate();
        renderPan(grey, 0.012 * frame, false);
        return grey;
    }
    std::vector<double> reads;
    int failAt = -1;
};

TrackingOptions freeTracking() {
    TrackingOptions tracking;
    tracking.validation = TrackValidation::eFreeCamera;
    tracking.seeding.features = 60;
    tracking.workers = 4;
    return tracking;
}

// Every track's validity and features, exactly.
std::vector<double> trackRecord(const Scene& scene) {
    std::vector<double> out;
    for (const FeatureTrack* t : scene.tracks) {
        out.push_back(t->valid ? -1.0 : -2.0);
        for (const Feature* f : t->features) {
            out.push_back(f->camera ? f->camera->frame : -3.0);
            out.push_back(double(f->position.x));
            out.push_back(double(f->position.y));
        }
    }
    return out;
}

}  // namespace

// The whole run reads each frame ahead of its step, beside the motion model's
// refinement: the same reads in the same order, and the same tracks bit for
// bit, as the steps driven one by one.
TEST(ClipSession, TheWholeRunTracksAsTheStepsOneByOne) {
    constexpr int kFrames = 8;
    RecordedFrames stepped;
    Scene one;
    {
        ClipSession session(one, stepped, freeTracking());
        session.begin(0.0, kFrames - 1.0);
        session.keyFrame();
        for (int f = 1; f < kFrames; ++f) session.forward(f);
        session.betweenPasses();
        for (int f = kFrames - 2; f >= 0; --f) session.backward(f);
        session.end();
    }
    RecordedFrames whole;
    Scene all;
    ClipSession session(all, whole, freeTracking());
    session.begin(0.0, kFrames - 1.0);
    ClipSummary summary;
    session.track(summary);

    EXPECT_FALSE(one.tracks.empty());
    EXPECT_EQ(whole.reads, stepped.reads);
    EXPECT_EQ(trackRecord(all), trackRecord(one));
    for (const Camera* c : all.cameras) EXPECT_FALSE(c->image.pixels) << c->frame;
}

// A run's frames take the image memory the frames before them gave back,
// and none of it is kept once the run ends, is left unfinished or is run
// whole.
TEST(ClipSession, NoImageMemoryIsKeptBeyondTheRun) {
    ASSERT_EQ(Halden::Memory::heapBlocksKept(), 0u);
    RecordedFrames frames;
    for (const bool ended : {true, false}) {
        SCOPED_TRACE(ended ? "ended" : "left unfinished");
        Scene scene;
        {
            ClipSession session(scene, frames, freeTracking());
            session.begin(0.0, 5.0);
            session.keyFrame();
            for (int f = 1; f <= 3; ++f) session.forward(f);
#if !defined(__SANITIZE_ADDRESS__) && !KV_TEST_ASAN
            // Frame 2's images went back, kept for frame 4's.
            EXPECT_GT(Halden::Memory::heapBlocksKept(), 0u);
#endif
            if (ended) {
                session.end();
                EXPECT_EQ(Halden::Memory::heapBlocksKept(), 0u);
            }
        }
        EXPECT_EQ(Halden::Memory::heapBlocksKept(), 0u);
    }
    Scene scene;
    ClipSession session(scene, frames, freeTracking());
    session.begin(0.0, 5.0);
    ClipSummary summary;
    session.track(summary);
    EXPECT_FALSE(scene.tracks.empty());
    EXPECT_EQ(Halden::Memory::heapBlocksKept(), 0u);
}

namespace {

// Blocks of random grey sliding right a pixel a frame: corners everywhere,
// many more seeds at the key frame than one thread samples alone.
class BlockFrames final : public FrameSource {
public:
    static constexpr int kSize = 320;
    KvRectI window() const override { return KvRectI(0, 0, kSize - 1, kSize - 1); }
    KvTexture<Halden::PixelSingleF>& luma(int, double frame,
                                          KvTexture<Halden::PixelSingleF>& grey) override {
        grey.resize(kSize, kSize);
        grey.allocate();
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
                grey.texel(x, y).value() = hashNoise((x - int(frame)) / 6, y / 6);
        grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        return grey;
    }
};

// At every seeding, the new tracks against the definition: one per seed,
// in the order of the seeds in the frame's feature list, numbered on from
// the scene's last, each with the template a track alone samples at its
// seed, bit for bit.
struct SeedCheck : TrackingEvents {
    const Scene* scene = nullptr;
    int32_t radius = 0;
    int count = 0, wrong = 0;
    bool numbered = false;
    uint32_t lastId = 0;
    void seeded(double, const std::vector<FeatureTrack*>& tracks) override {
        const Camera* camera = nullptr;
        std::size_t place = 0;
        for (const FeatureTrack* t : tracks) {
            ++count;
            Feature* seed = t->referenceFeature;
            if (numbered && t->id != lastId + 1) ++wrong;
            numbered = true;
            lastId = t->id;
            if (!seed || t->features.size() != 1 || t->features.front() != seed) {
                ++wrong;
                continue;
            }
            if (!camera) camera = seed->camera;
            const auto at = std::find(camera->features.begin() + std::ptrdiff_t(place),
                                      camera->features.end(), seed);
            if (at == camera->features.end()) ++wrong;
            place = std::size_t(at - camera->features.begin());
            FeatureTrack alone;
            const bool started = alone.startFromSeed(seed, radius);
            if (!started || alone.patchRadius != t->patchRadius ||
                alone.patch.size() != t->patch.size() ||
                std::memcmp(alone.patch.data(), t->patch.data(),
                            alone.patch.size() * sizeof(float)) != 0)
                ++wrong;
        }
        if (!tracks.empty() && scene && scene->tracks.back() != tracks.back()) ++wrong;
    }
};

}  // namespace

// Seeding starts its tracks in seed order, each with its own template, on
// one worker as on several.
TEST(ClipSession, SeedingStartsEveryTrackFromItsOwnSeed) {
    for (int workers : {1, 3, 8}) {
        BlockFrames frames;
        RunControl control;
        SeedCheck check;
        Scene scene;
        TrackingOptions tracking = freeTracking();
        tracking.workers = workers;
        tracking.seeding.features = 200;
        check.scene = &scene;
        check.radius = tracking.patchRadius;
        ClipSession session(scene, frames, control, check, tracking);
        session.begin(0.0, 4.0);
        ClipSummary summary;
        session.track(summary);
        EXPECT_GT(check.count, 150) << workers << " workers";
        EXPECT_EQ(check.wrong, 0) << workers << " workers";
    }
}

// The session hands the tracking options to the tracker's and the
// detector's settings as given, the validation as the motion model: the
// defaults, and a set unlike them in every field.
TEST(ClipSession, TheTrackerAndDetectorTakeTheOptionsAsGiven) {
    TrackingOptions given;
    given.patchRadius = 3;
    given.stepping.matchThreshold = 0.55f;
    given.validation = TrackValidation::eRotatingCamera;
    given.refineAgainstSeeds = false;
    given.lens.setCoefficient(0, -0.12f);
    given.estimateLens = true;
    given.seeding.separation = 7;
    given.seeding.detectionThreshold = 0.4f;
    for (const TrackingOptions& o : {TrackingOptions(), given}) {
        Scene scene;
        RecordedFrames frames;
        ClipSession session(scene, frames, o);
        const FeatureTracker::Settings& t = session.tracker().settings();
        EXPECT_EQ(t.patchRadius, o.patchRadius);
        EXPECT_EQ(t.matchThreshold, o.stepping.matchThreshold);
        EXPECT_EQ(t.rotatingCamera, o.validation == TrackValidation::eRotatingCamera);
        EXPECT_EQ(t.refineAgainstSeeds, o.refineAgainstSeeds);
        EXPECT_EQ(t.lens.coefficient(0), o.lens.coefficient(0));
        EXPECT_EQ(t.estimateLens, o.estimateLens);
        const KLTParameters& d = session.detector().parameters();
        EXPECT_EQ(d.separation, o.seeding.separation);
        EXPECT_EQ(d.threshold, o.seeding.detectionThreshold);
        EXPECT_EQ(d.maskedWindow, -1);  // no matte before a frame is seen
        EXPECT_EQ(d.matteTaken, nullptr);
    }
}

// A frame that cannot be read fails the run at its own step, read once,
// whether the read was made ahead of the step or not.
TEST(ClipSession, AnUnreadableFrameFailsItsOwnStep) {
    constexpr int kFrames = 8;
    const struct {
        int failAt;  // the read that fails
        double frame;
    } rows[] = {
        {1, 1.0},            // the forward pass's first step reads its own frame
        {4, 4.0},            // read ahead, beside frame 3's refinement
        {kFrames + 1, 5.0},  // read ahead in the backward pass
        {kFrames, 6.0},      // the backward pass's first step
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.failAt);
        RecordedFrames frames;
        frames.failAt = row.failAt;
        Scene scene;
        ClipSession session(scene, frames, freeTracking());
        session.begin(0.0, kFrames - 1.0);
        ClipSummary summary;
        EXPECT_THROW(session.track(summary), std::runtime_error);
        EXPECT_EQ(session.frameReached(), row.frame);
        ASSERT_EQ(int(frames.reads.size()), row.failAt + 1);
        EXPECT_EQ(frames.reads.back(), row.frame);
    }
}

namespace {

// A still textured wall seen by a camera that does not move, and a matte
// that masks three upright bands of it on every frame: whatever ends a
// track there is the matte.
class BandedFrames final : public FrameSource, public TrackingEvents {
public:
    static constexpr int kW = 720, kH = 400;
    static constexpr int kBands[3][2] = {{100, 140}, {300, 340}, {500, 540}};
    KvRectI window() const override { return KvRectI(0, 0, kW - 1, kH - 1); }
    KvTexture<Halden::PixelSingleF>& luma(int, double,
                                          KvTexture<Halden::PixelSingleF>& grey) override {
        grey.resize(kW, kH);
        grey.allocate();
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) grey.texel(i, j).value() = texture(i / 9.0, j / 9.0);
        grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        return grey;
    }
    bool matte(double, KvTexture<Halden::PixelSingleF>& mask) override {
        mask.resize(kW, kH);
        mask.allocate();
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i) mask.texel(i, j).value() = masked(i) ? 0.0f : 1.0f;
        return true;
    }
    void seeded(double frame, const std::vector<FeatureTrack*>& tracks) override {
        seeds.push_back({frame, tracks.size()});
    }
    // Per seeding: its frame and how many tracks it started.
    std::vector<std::pair<double, std::size_t>> seeds;
    static bool masked(int i) {
        for (const auto& b : kBands)
            if (i >= b[0] && i < b[1]) return true;
        return false;
    }
    // How far a position lies from the nearest masked pixel's centre, across.
    static double fromMatte(double x) {
        double d = 1e9;
        for (const auto& b : kBands) {
            if (x >= b[0] && x <= b[1]) return 0.0;
            d = std::min({d, std::fabs(x - (b[0] + 0.5)), std::fabs(x - (b[1] - 0.5))});
        }
        return d;
    }
};

}  // namespace

// A track's window reads no masked pixel, and a track whose window the
// matte never reaches is not ended by it: at this size the finest window
// reads up to 7 pixels from the feature, and points 12 pixels or less from
// a band are tracked through the clip, not ended as if the window reached
// twice as far (13 pixels and more).
TEST(ClipSession, TheMatteEndsOnlyTracksItsWindowReaches) {
    constexpr int kFrames = 5;
    BandedFrames frames;
    Scene scene;
    TrackingOptions tracking;
    tracking.validation = TrackValidation::eNone;
    tracking.seeding.features = 500;
    tracking.workers = 4;
    RunControl control;
    ClipSession session(scene, frames, control, frames, tracking);
    session.begin(0.0, kFrames - 1.0);
    ClipSummary summary;
    session.track(summary);

    int near = 0;
    for (const FeatureTrack* t : scene.tracks) {
        ASSERT_FALSE(t->features.empty());
        for (const Feature* f : t->features)
            EXPECT_GT(BandedFrames::fromMatte(f->position.x), 6.0)
                << f->position.x << " on frame " << f->camera->frame;
        const double d = BandedFrames::fromMatte(t->features.front()->position.x);
        if (d <= 12.0 && t->features.size() == std::size_t(kFrames)) ++near;
    }
    EXPECT_GE(near, 3);
}

// In a still scene under a still matte nothing ends a track, so no seed
// may: a seed beside a band whose template reaches the masked gradient
// would end at its first step and leave its place to a seed on the next
// frame. Every track seeded on the first frame reaches the last, and
// nothing is seeded later. Only a seed whose template reads the gradient's
// edge row, which the Sobel leaves at zero, ends at once, as it does
// without a matte: the matte keeps seeds off what it masks, not off the
// image's edge.
TEST(ClipSession, NoSeedBesideTheMatteEndsAtItsFirstStep) {
    constexpr int kFrames = 4;
    BandedFrames frames;
    Scene scene;
    TrackingOptions tracking;
    tracking.validation = TrackValidation::eNone;
    tracking.backwardPass = false;
    tracking.seeding.features = 400;
    tracking.workers = 4;
    RunControl control;
    ClipSession session(scene, frames, control, frames, tracking);
    session.begin(0.0, kFrames - 1.0);
    ClipSummary summary;
    session.track(summary);

    ASSERT_FALSE(frames.seeds.empty());
    EXPECT_EQ(frames.seeds.front().first, 0.0);
    const std::size_t first = frames.seeds.front().second;
    EXPECT_GT(first, 100u);
    std::size_t later = 0;
    for (std::size_t i = 1; i < frames.seeds.size(); ++i) later += frames.seeds[i].second;
    EXPECT_EQ(later, 0u);
    std::size_t whole = 0, near = 0, edge = 0;
    for (const FeatureTrack* t : scene.tracks) {
        const GmVec2 p = t->features.front()->position;
        const double fromEdge = std::min({double(p.x), double(p.y), BandedFrames::kW - double(p.x),
                                          BandedFrames::kH - double(p.y)});
        if (t->features.size() == std::size_t(kFrames))
            ++whole;
        else if (fromEdge < 7.0)
            ++edge;
        if (BandedFrames::fromMatte(p.x) <= 16.0) ++near;
    }
    EXPECT_EQ(whole + edge, first);
    // Tracks do sit beside the bands, as close as their windows allow.
    EXPECT_GE(near, 10u);
}

// A track the tracker rejected whole (its window no longer matched its
// seed's) is gone once the run ends, with the tracks validated or not: left
// in the scene, it would be solved, since the solve makes every track valid
// again first.
TEST(ClipSession, ATrackRejectedWholeIsGoneAtTheEnd) {
    for (const TrackValidation validation :
         {TrackValidation::eNone, TrackValidation::eFreeCamera}) {
        RecordedFrames frames;
        TrackingOptions tracking = freeTracking();
        tracking.validation = validation;
        tracking.backwardPass = false;
        Scene scene;
        ClipSession session(scene, frames, tracking);
        session.begin(0.0, 3.0);
        session.keyFrame();
        for (double f = 1.0; f <= 3.0; f += 1.0) session.forward(f);
        FeatureTrack* rejected = nullptr;
        for (FeatureTrack* t : scene.tracks)
            if (t->valid && t->features.size() == 4) {
                rejected = t;
                break;
            }
        ASSERT_TRUE(rejected) << int(validation);
        // As the tracker marks a track whose window stopped matching.
        rejected->valid = false;
        const uint32_t id = rejected->id;
        session.end();
        EXPECT_FALSE(scene.findTrack(id)) << int(validation);
        ASSERT_FALSE(scene.tracks.empty());
        for (const FeatureTrack* t : scene.tracks) EXPECT_TRUE(t->valid) << int(validation);
        for (const Camera* c : scene.cameras)
            for (const Feature* f : c->features) EXPECT_TRUE(f->track) << int(validation);
    }
}

namespace {

// The still wall of BandedFrames under one band that masks columns
// [200, 300) up to frame kLeft - 1 and is gone after: a passing object.
class PassingBandFrames final : public FrameSource {
public:
    static constexpr int kW = BandedFrames::kW, kH = BandedFrames::kH;
    static constexpr int kX0 = 200, kX1 = 300;
    static constexpr double kLeft = 3.0;
    KvRectI window() const override { return KvRectI(0, 0, kW - 1, kH - 1); }
    KvTexture<Halden::PixelSingleF>& luma(int view, double frame,
                                          KvTexture<Halden::PixelSingleF>& grey) override {
        return wall.luma(view, frame, grey);
    }
    bool matte(double frame, KvTexture<Halden::PixelSingleF>& mask) override {
        mask.resize(kW, kH);
        mask.allocate();
        for (int j = 0; j < kH; ++j)
            for (int i = 0; i < kW; ++i)
                mask.texel(i, j).value() = frame < kLeft && i >= kX0 && i < kX1 ? 0.0f : 1.0f;
        return true;
    }
    BandedFrames wall;
};

}  // namespace

// Once the band has passed, the wall it masked is tracked again: seeding
// keeps the frame's count of tracks, which nothing here ends, so only the
// part the matte left being filled on its own puts tracks there. It gets
// about twice its area's share of the frame's features, not the crowd the
// detector could place there, and no position of any track lies under the
// band while it masks.
TEST(ClipSession, ThePartTheMatteLeftIsTrackedAgain) {
    constexpr int kFrames = 8, kFeatures = 400;
    PassingBandFrames frames;
    Scene scene;
    TrackingOptions tracking;
    tracking.validation = TrackValidation::eNone;
    tracking.seeding.features = kFeatures;
    tracking.workers = 4;
    ClipSession session(scene, frames, tracking);
    session.begin(0.0, kFrames - 1.0);
    ClipSummary summary;
    session.track(summary);

    int behind = 0;
    for (const FeatureTrack* t : scene.tracks)
        for (const Feature* f : t->features) {
            const double x = f->position.x;
            const bool under = x > PassingBandFrames::kX0 - 6.0 && x < PassingBandFrames::kX1 + 6.0;
            if (f->camera->frame < PassingBandFrames::kLeft)
                EXPECT_FALSE(under) << x << " on frame " << f->camera->frame;
            else if (f->camera->frame == kFrames - 1.0 && x >= PassingBandFrames::kX0 &&
                     x < PassingBandFrames::kX1)
                ++behind;
        }
    const double share =
        2.0 * kFeatures * (PassingBandFrames::kX1 - PassingBandFrames::kX0) / PassingBandFrames::kW;
    EXPECT_GE(behind, int(0.6 * share));
    EXPECT_LE(behind, int(1.4 * share));
}
