// What a clip session answers when it cannot do its work: refused options
// through the summary (or failure() between steps), and every solver failure
// as one record, without an exception out of the session.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kvClipPipeline.h"
#include "kvClipSession.h"
#include "kvException.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvSolverRun.h"
#include "kvStructureAndMotionState.h"

using namespace Halden::MultiView;
namespace Exceptions = Halden::Exceptions;

namespace {

constexpr int kWidth = 96, kHeight = 64;
const char* const kTestFile = "tests/Core/MultiView/Pipeline/kvClipSessionFailureTest";

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// A lens whose x and y denominators reach 0 within the frame.
Halden::LensDistortion::LensModel vanishingLens() {
    Halden::LensDistortion::LensModel lens;
    lens.setCoefficient(0, -1.5f);
    return lens;
}

// Frames of a bright dotted pattern that moves one pixel a frame; each read
// recorded.
class DottedFrames final : public FrameSource {
public:
    KvRectI window() const override { return KvRectI(0, 0, kWidth - 1, kHeight - 1); }
    KvTexture<Halden::PixelSingleF>& luma(int, double frame,
                                          KvTexture<Halden::PixelSingleF>& grey) override {
        reads.push_back(frame);
        grey.resize(kWidth, kHeight);
        grey.allocate();
        for (int j = 0; j < kHeight; ++j)
            for (int i = 0; i < kWidth; ++i) {
                const int x = i + int(frame);
                grey.texel(i, j).value() = ((x / 7 + j / 5) % 3 == 0) ? 0.9f : 0.1f;
            }
        grey.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        return grey;
    }
    std::vector<double> reads;
};

TrackingOptions tracking() {
    TrackingOptions o;
    o.validation = TrackValidation::eNone;
    o.seeding.features = 20;
    o.workers = 2;
    return o;
}

// A solver whose named stage throws or answers false; counts what it made.
struct Script {
    std::string at;               // the stage that fails
    std::function<void()> raise;  // throws at it; null: it answers false
    int made = 0;
};

class ScriptedSolver final : public SolverRun {
public:
    explicit ScriptedSolver(Script& s) : script(s) {}
    void configure(const StructureAndMotionSettings& s) override { state.settings = s; }
    const StructureAndMotionOutcome& outcome() const override { return state.outcome; }
    bool selectKeyframes(float) override { return stage("selectKeyframes"); }
    bool initialiseLensDistortion(Halden::LensDistortion::LensModel&, KvProgressI*) override {
        return stage("initialiseLensDistortion");
    }
    bool initialise(bool) override { return stage("initialise"); }
    bool solve(bool, KvProgressI*, double, double) override { return stage("solve"); }
    void normaliseCoordinateFrame() override { stage("normaliseCoordinateFrame"); }

private:
    bool stage(const std::string& name) {
        if (name != script.at) return true;
        if (script.raise) script.raise();
        return false;
    }
    Script& script;
    StructureAndMotionState state;
};

template <class E>
std::function<void()> raising(E e) {
    return [e] { throw e; };
}

ClipSummary solveWith(Script& script, const SolveOptions& o) {
    Scene scene;
    ClipSession session(scene);
    session.solverFactory = [&script](Scene*, bool) {
        ++script.made;
        return std::unique_ptr<SolverRun>(new ScriptedSolver(script));
    };
    ClipSummary summary;
    summary.failure = ClipFailure{ClipFailure::eOther, 1.0, "an earlier job's"};
    session.solve(o, nullptr, summary);
    return summary;
}

}  // namespace

// Each refused option: the summary says why, nothing is read or solved, and
// nothing is thrown.
TEST(ClipSessionRefusal, ARefusedOptionIsAnsweredInTheSummary) {
    const struct {
        const char* name;
        std::function<void(TrackingOptions&)> tracking;  // null: a solve
        std::function<void(SolveOptions&)> solve;
        const char* reason;
    } rows[] = {
        {"a negative feature count", [](TrackingOptions& o) { o.seeding.features = -1; }, nullptr,
         "the number of features is negative"},
        {"a tracking lens with a vanishing denominator",
         [](TrackingOptions& o) { o.lens = vanishingLens(); }, nullptr,
         "the lens distortion's denominator reaches 0"},
        {"a range that ends before it starts", nullptr,
         [](SolveOptions& o) {
             o.firstFrame = 6;
             o.lastFrame = 2;
         },
         "the last frame comes before the first"},
        {"a known focal length of 0", nullptr,
         [](SolveOptions& o) {
             o.focal = FocalLengthType::eKnown;
             o.focalLengthPixels = 0.0;
         },
         "a given focal length is not a positive number of pixels"},
        {"a solve lens with a vanishing denominator", nullptr,
         [](SolveOptions& o) {
             o.lens = LensType::eKnown;
             o.lensModel = vanishingLens();
         },
         "the lens distortion's denominator reaches 0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ClipSummary summary;
        if (row.tracking) {
            TrackingOptions o = tracking();
            row.tracking(o);
            DottedFrames frames;
            Scene scene;
            ClipSession session(scene, frames, o);
            session.begin(0.0, 4.0);
            EXPECT_NO_THROW(session.track(summary));
            EXPECT_TRUE(frames.reads.empty());
            EXPECT_TRUE(scene.cameras.empty());
            EXPECT_EQ(session.failure().kind, ClipFailure::eRefused);
        } else {
            SolveOptions o;
            row.solve(o);
            Script script;
            summary = solveWith(script, o);
            EXPECT_EQ(script.made, 0);
            EXPECT_FALSE(summary.solved);
        }
        EXPECT_EQ(summary.failure.kind, ClipFailure::eRefused);
        EXPECT_TRUE(has(summary.failure.text, row.reason)) << summary.failure;
    }
}

// A keyed value that goes bad at a frame is refused at that frame: the run
// stops there, names the frame, reads nothing further, and later steps do
// nothing; what it tracked before stays.
TEST(ClipSessionRefusal, AKeyedValueGoneBadIsRefusedAtItsFrame) {
    const struct {
        const char* name;
        std::function<void(TrackingOptions&)> key;
        double refusedAt, reached;
        const char* reason;
    } rows[] = {
        {"seeding",
         [](TrackingOptions& o) {
             o.seedingAt = [](double f) {
                 SeedSettings s;
                 s.features = f < 3.0 ? 20 : -1;
                 return s;
             };
         },
         3.0, 3.0, "the number of features is negative at frame 3"},
        // A step into a frame reads the stepping of the frame it tracks from.
        {"stepping",
         [](TrackingOptions& o) {
             o.steppingAt = [](double f) {
                 StepSettings s;
                 s.matchThreshold = f < 2.0 ? 0.7f : 2.0f;
                 return s;
             };
         },
         2.0, 3.0, "the track threshold is not within 0 to 1 at frame 2"},
        {"seeding at the key frame",
         [](TrackingOptions& o) {
             o.seedingAt = [](double) {
                 SeedSettings s;
                 s.detectionThreshold = NAN;
                 return s;
             };
         },
         0.0, 0.0, "the detection threshold is not within 0 to 1 at frame 0"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TrackingOptions o = tracking();
        row.key(o);
        DottedFrames frames;
        Scene scene;
        ClipSession session(scene, frames, o);
        session.begin(0.0, 6.0);
        ClipSummary summary;
        ASSERT_NO_THROW(session.track(summary));
        EXPECT_EQ(summary.failure.kind, ClipFailure::eRefused);
        EXPECT_EQ(summary.failure.frame, row.refusedAt);
        EXPECT_EQ(summary.failure.text, row.reason);
        EXPECT_EQ(session.frameReached(), row.reached);
        ASSERT_FALSE(frames.reads.empty());
        EXPECT_EQ(frames.reads.back(), row.reached);
        if (row.reached > 0.0) {
            EXPECT_FALSE(scene.tracks.empty());
        }

        const std::size_t reads = frames.reads.size();
        session.forward(row.reached + 1.0);
        session.backward(row.reached - 1.0);
        EXPECT_EQ(frames.reads.size(), reads);
        EXPECT_EQ(session.failure().text, row.reason);
    }
}

// Without the keys the same values are the fixed ones, checked on entry;
// with them the fixed ones are not what the run reads and are not checked.
TEST(ClipSessionRefusal, TheFixedSettingsAreCheckedOnlyWhenNotKeyed) {
    TrackingOptions o = tracking();
    o.seeding.features = -1;
    o.stepping.smoothness = 3.0f;
    std::string why;
    EXPECT_FALSE(o.check(&why));
    EXPECT_TRUE(has(why, "number of features")) << why;
    o.seedingAt = [](double) { return SeedSettings(); };
    EXPECT_FALSE(o.check(&why));
    EXPECT_TRUE(has(why, "smoothness")) << why;
    o.steppingAt = [](double) { return StepSettings(); };
    EXPECT_TRUE(o.check(&why)) << why;
}

// Every failure of the solver, thrown or answered, is one record in the
// summary: its kind, the frame where it has one, and its text; anything else
// passes through.
TEST(ClipSessionFailure, EachSolverFailureIsOneRecord) {
    using namespace Exceptions::User;
    const struct {
        const char* at;
        std::function<void()> raise;
        ClipFailure::Kind kind;
        double frame;
        const char* text;
    } rows[] = {
        {"initialise", raising(TripletInitFailed("unknown()", kTestFile, 1)),
         ClipFailure::eTripletInit, 0.0, ""},
        {"selectKeyframes", raising(SolveFailed("unknown()", kTestFile, 1, "too few")),
         ClipFailure::eSolve, 0.0, "too few"},
        {"solve",
         raising(CalculateCameraFailed("unknown()", kTestFile, 1, Exceptions::ExceptionValue(37.0),
                                       "no points")),
         ClipFailure::eCalculateCamera, 37.0, "no points"},
        {"solve",
         raising(
             OptimiseCameraFailed("unknown()", kTestFile, 1, Exceptions::ExceptionValue(12.5), "")),
         ClipFailure::eOptimiseCamera, 12.5, ""},
        {"initialiseLensDistortion", raising(LensModelFailed("unknown()", kTestFile, 1)),
         ClipFailure::eLensModel, 0.0, ""},
        {"normaliseCoordinateFrame",
         raising(GetCameraFailed("unknown()", kTestFile, 1, "Its own words.")), ClipFailure::eOther,
         0.0, "Its own words."},
        {"solve", nullptr, ClipFailure::eUnknown, 0.0, ""},
        {"initialise", nullptr, ClipFailure::eUnknown, 0.0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.at) + " " + std::to_string(int(row.kind)));
        Script script;
        script.at = row.at;
        script.raise = row.raise;
        SolveOptions o;
        o.lens = LensType::eUnknown;
        ClipSummary summary;
        ASSERT_NO_THROW(summary = solveWith(script, o));
        EXPECT_EQ(script.made, 1);
        EXPECT_FALSE(summary.solved);
        EXPECT_EQ(summary.failure.kind, row.kind);
        EXPECT_EQ(summary.failure.frame, row.frame);
        EXPECT_EQ(summary.failure.text, row.text);
    }

    Script broken;
    broken.at = "solve";
    broken.raise = [] { throw std::runtime_error("a fault of the program"); };
    EXPECT_THROW(solveWith(broken, SolveOptions()), std::runtime_error);
    Script undefined;
    undefined.at = "solve";
    undefined.raise = raising(Exceptions::ObjectUndefined("unknown()", kTestFile, 1));
    EXPECT_THROW(solveWith(undefined, SolveOptions()), Exceptions::ObjectUndefined);
}

// The lens check: lenses a clip is shot through pass, whatever their sign;
// one whose denominator reaches 0 within a normalised unit of its centre,
// through either radial term, an asymmetric one or the squeeze, does not.
TEST(ClipSessionRefusal, ALensIsRefusedWhereItsDenominatorVanishes) {
    using Halden::LensDistortion::LensModel;
    const struct {
        const char* name;
        float k1, k2, asymmetricX, asymmetricY, squeeze;
        bool anamorphic, accepted;
    } rows[] = {
        {"none", 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, false, true},
        {"barrel", -0.3f, 0.05f, 0.0f, 0.0f, 1.0f, false, true},
        {"pincushion", 0.5f, 0.2f, 0.0f, 0.0f, 1.0f, false, true},
        {"barrel to the edge", -0.99f, 0.0f, 0.0f, 0.0f, 1.0f, false, true},
        {"barrel past the edge", -1.0f, 0.0f, 0.0f, 0.0f, 1.0f, false, false},
        {"dips to 0 and back", -3.0f, 2.1f, 0.0f, 0.0f, 1.0f, false, false},
        {"a strong negative r^4 term", 0.0f, -1.2f, 0.0f, 0.0f, 1.0f, false, false},
        {"an asymmetric x term", -0.5f, 0.0f, -0.6f, 0.0f, 1.0f, false, false},
        {"an asymmetric y term", -0.5f, 0.0f, 0.0f, -0.6f, 1.0f, false, false},
        {"a positive asymmetric term", -0.5f, 0.0f, 3.0f, 0.0f, 1.0f, false, true},
        {"anamorphic", -0.2f, 0.0f, 0.0f, 0.0f, 2.0f, true, true},
        {"anamorphic, squeezed to 0", -0.2f, 0.0f, 0.0f, 0.0f, 0.0f, true, false},
        {"not a number", NAN, 0.0f, 0.0f, 0.0f, 1.0f, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        LensModel lens;
        lens.setCoefficient(0, row.k1);
        lens.setCoefficient(1, row.k2);
        lens.asymmetricX = row.asymmetricX;
        lens.asymmetricY = row.asymmetricY;
        lens.anamorphic = row.anamorphic;
        lens.squeeze = row.squeeze;
        std::string why;
        EXPECT_EQ(checkLens(lens, &why), row.accepted) << why;
        EXPECT_EQ(why.empty(), row.accepted) << why;
        // The lens is the solve's only when one is given.
        SolveOptions o;
        o.lensModel = lens;
        EXPECT_TRUE(o.check(nullptr));
        o.lens = LensType::eRefineKnown;
        EXPECT_EQ(o.check(nullptr), row.accepted);
    }
}
