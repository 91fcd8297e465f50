#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kvClipPipeline.h"
#include "kvClipSession.h"
#include "kvFakeHost.h"
#include "kvFeatureTrack.h"
#include "kvFunctor.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPixelFunctor.h"
#include "kvTestClips.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageRenderedClip.h"
#include "kvVantageSequenceClip.h"
#include "kvVantageSolveSupport.h"
#include "kvVantageTestSupport.h"

using Halden::auto_ref;
using Halden::Vantage::VantageEffect;
using VantageTest::RenderedFrames;
namespace ClipRender = Halden::ClipRender;
namespace MultiView = Halden::MultiView;
namespace Wrapper = Halden::Wrapper;

namespace {

// The shot size of the end-to-end goal for short clips.
const RenderedFrames& freeClip() {
    static const RenderedFrames clip(
        VantageTest::clipSettings(ClipRender::CameraPath::eFree, 480, 270, 30));
    return clip;
}
const RenderedFrames& rotatingClip() {
    static const RenderedFrames clip(
        VantageTest::clipSettings(ClipRender::CameraPath::eRotating, 480, 270, 30));
    return clip;
}

// The effect on a parameter-storage host, every tracking and solve
// parameter at its default, the clip's frames as the analysis range.
struct ClipRig {
    // source, when given, makes the source clip in place of the frames in
    // memory (before the effect meets the host).
    explicit ClipRig(const RenderedFrames& clip,
                     std::function<Halden::Test::FakeClip*(Halden::Test::FakeHost&)> source = {})
        : made(Halden::Vantage::createVantageEffectFactory()->createEffect(
              Halden::Test::aeHostDescription(), Wrapper::eContextMultiInput)),
          effect(dynamic_cast<VantageEffect*>(made.get())) {
        host.description = Halden::Test::aeHostDescription();
        VantageTest::setTrackingDefaults(host);
        host.ints["focalLengthType"] = 4;
        host.ints["cameraMotion"] = 1;
        host.ints["lensDistortionType"] = 0;
        host.ints["accuracyType"] = 0;
        host.doubles["keyframeSeparation"] = 0.3;
        host.doubles["filmBackSizeX"] = 36.0;
        host.doubles["filmBackSizeY"] = 24.0;
        host.doubles["knownFocalLength"] = clip.renderer.settings().focalMm;
        host.layerRangeCode = 2;
        host.layerFirst = 0.0;
        host.layerLast = double(clip.count() - 1);
        host.currentFrame = 0.0;
        Halden::Test::FakeClip* made =
            source ? source(host) : new VantageTest::RenderedSource(clip);
        made->pixelFormat = Wrapper::makePixelFormat(Wrapper::eComponentRGBA, 16);
        host.clips["source"].reset(made);
        effect->setHost(&host);
    }
    ~ClipRig() { effect->setHost(nullptr); }

    MultiView::Scene& scene() { return effect->dataStore().scene; }
    // Solve Camera as the button runs it; the one message it shows.
    std::string solve() {
        host.messages.clear();
        effect->notifyParam("solveCamera", 0);
        return host.messages.size() == 1 ? host.messages[0].text : std::string();
    }

    Halden::Test::FakeHost host;
    auto_ref<Wrapper::EffectI> made;
    VantageEffect* effect;
};

// The cameras, tracks and points of one scene moved into another.
void moveScene(MultiView::Scene& into, MultiView::Scene& from) {
    std::swap(into.cameras, from.cameras);
    std::swap(into.tracks, from.tracks);
    std::swap(into.points, from.points);
    std::swap(into.nextTrackId, from.nextTrackId);
}

// The library's clip loop over the same frames.
void trackWithLibrary(const RenderedFrames& clip, bool rotating, MultiView::Scene& scene) {
    MultiView::TrackingOptions options;
    if (rotating) options.validation = MultiView::TrackValidation::eRotatingCamera;
    MultiView::ClipTracker tracker(scene, options);
    for (int f = 0; f < clip.count(); ++f) {
        KvTexture<Halden::PixelSingleF> grey;
        clip.luma(f, grey);
        tracker.addFrame(grey, double(f));
    }
    MultiView::ClipSummary summary;
    tracker.finish(summary);
}

// A folder of its own under the system's temporary folder, removed with
// everything in it at the end of the scope.
class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& name)
        : path(std::filesystem::temp_directory_path() /
               (name + "-" + std::to_string(long(::getpid())))) {
        std::filesystem::remove_all(path);
        std::filesystem::create_directories(path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
    const std::filesystem::path path;
};

std::vector<double> featurePositions(const MultiView::Scene& scene) {
    std::vector<double> out;
    for (const MultiView::FeatureTrack* t : scene.tracks)
        for (const MultiView::Feature* f : t->features) {
            out.push_back(f->camera->frame);
            out.push_back(f->position.x);
            out.push_back(f->position.y);
        }
    return out;
}

// The source clip as the effect fetches it, made grey as the effect makes it
// (the mean of R, G and B over white), for a clip session run outside the
// effect.
class EffectFrames final : public MultiView::FrameSource {
public:
    explicit EffectFrames(VantageEffect& effect) : effect_(effect) {}
    KvRectI window() const override {
        KvTexture<Halden::PixelARGB16> image;
        EXPECT_TRUE(effect_.fetchImage("source", image, Wrapper::ePlaneMain, -1, nullptr, 0.0));
        return KvRectI(image.x.origin, image.y.origin, image.x.origin + image.width() - 1,
                       image.y.origin + image.height() - 1);
    }
    KvTexture<Halden::PixelSingleF>& luma(int, double frame,
                                          KvTexture<Halden::PixelSingleF>& grey) override {
        KvTexture<Halden::PixelARGB16> image;
        EXPECT_TRUE(effect_.fetchImage("source", image, Wrapper::ePlaneMain, -1, nullptr, frame));
        grey.clear();
        grey.x = image.x;
        grey.y = image.y;
        grey.allocate();
        Halden::PixelFunctor::SensibleCopy op;
        op(image.fillValue, grey.fillValue);
        Halden::Processor::Functor2<Halden::PixelARGB16, Halden::PixelSingleF,
                                    Halden::PixelFunctor::SensibleCopy>
            copy(op);
        copy.process(&image, &grey);
        return grey;
    }

private:
    VantageEffect& effect_;
};

std::vector<bool> trackValidity(const MultiView::Scene& scene) {
    std::vector<bool> out;
    for (const MultiView::FeatureTrack* t : scene.tracks) out.push_back(t->valid);
    return out;
}

}  // namespace

// Track Features is a clip session and nothing besides: a session run
// outside the effect, on the same frames with the records the effect's
// controls give, makes the same tracks bit for bit, as track_solve's does
// with its own records.
TEST(ClipTruth, TrackFeaturesIsTheLibrarySessionOnTheHostFrames) {
    for (const int validation : {2, 0}) {
        SCOPED_TRACE(validation);
        ClipRig byButton(freeClip()), bySession(freeClip());
        byButton.host.ints["trackValidation"] = validation;
        bySession.host.ints["trackValidation"] = validation;
        byButton.host.doubles["consistencyThreshold"] = 0.2;
        bySession.host.doubles["consistencyThreshold"] = 0.2;
        ASSERT_TRUE(byButton.effect->trackFeatures());

        EffectFrames frames(*bySession.effect);
        MultiView::ClipSession session(bySession.scene(), frames,
                                       bySession.effect->trackingOptions());
        session.begin(0.0, double(freeClip().count() - 1));
        MultiView::ClipSummary summary;
        session.track(summary);
        ASSERT_FALSE(byButton.scene().tracks.empty());
        EXPECT_EQ(featurePositions(byButton.scene()), featurePositions(bySession.scene()));
        EXPECT_EQ(trackValidity(byButton.scene()), trackValidity(bySession.scene()));
    }
}

// Given the same tracks, the Solve Camera button and the library's clip
// solve (the loop track_solve runs) make the same cameras: the effect adds
// nothing to and loses nothing of the solver's accuracy.
TEST(ClipTruth, ButtonSolveOfTrackedClipIsTheLibrarySolve) {
    ClipRig byButton(freeClip()), byLibrary(freeClip());
    ASSERT_TRUE(byButton.effect->trackFeatures());
    ASSERT_TRUE(byLibrary.effect->trackFeatures());
    ASSERT_EQ(featurePositions(byButton.scene()), featurePositions(byLibrary.scene()))
        << "tracking is not repeatable";

    VantageTest::SolvedMessage solved;
    const std::string text = byButton.solve();
    ASSERT_TRUE(VantageTest::parseSolvedMessage(text, solved)) << text;

    MultiView::Scene scene;
    moveScene(scene, byLibrary.scene());
    MultiView::ClipSummary summary;
    MultiView::solveClip(scene, MultiView::SolveOptions(), 0, freeClip().count() - 1, summary);
    ASSERT_TRUE(summary.solved) << summary.failure;
    EXPECT_EQ(solved.referenceFrame, summary.referenceFrame);
    EXPECT_EQ(std::size_t(solved.keyframes), summary.keyframes.size());

    const MultiView::Scene& mine = byButton.scene();
    ASSERT_EQ(mine.cameras.size(), scene.cameras.size());
    for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
        const MultiView::Camera* a = mine.cameras[i];
        const MultiView::Camera* b = scene.cameras[i];
        ASSERT_EQ(a->projection.valid, b->projection.valid) << "frame " << b->frame;
        EXPECT_EQ(a->keyframe, b->keyframe) << "frame " << b->frame;
        for (unsigned r = 0; r < 3; ++r)
            for (unsigned c = 0; c < 4; ++c)
                EXPECT_DOUBLE_EQ(a->projection.matrix(r, c), b->projection.matrix(r, c))
                    << "frame " << b->frame << " P(" << r << ", " << c << ")";
    }
    EXPECT_DOUBLE_EQ(mine.rmsReprojectionError(mine.points),
                     scene.rmsReprojectionError(scene.points));
}

// Track Features follows the rendered truth at least as well as the
// library's clip loop on the same frames, a free and a rotating camera.
// Each step reads the previous frame at the feature's own position, so the
// steps carry no bias from the motion's fraction and do not add up to a
// drift: one frame on and across the whole clip the median error stays
// within a few tenths of what a single step leaves (a bias of 0.02 pixel a
// step put tracks as old as the clip 0.6 pixel off).
TEST(ClipTruth, TracksFollowTheTruthAsTheLibraryLoopDoes) {
    for (bool rotating : {false, true}) {
        SCOPED_TRACE(rotating ? "rotating" : "free");
        const RenderedFrames& clip = rotating ? rotatingClip() : freeClip();
        ClipRig rig(clip);
        rig.host.ints["trackValidation"] = rotating ? 1 : 2;
        ASSERT_TRUE(rig.effect->trackFeatures());
        MultiView::Scene library;
        trackWithLibrary(clip, rotating, library);

        // Tracks seeded beside a depth edge follow either surface, and
        // which one is chance: they hold an eighth of the positions but
        // most of the tail, and the two loops seed different ones.
        const std::vector<double> mine = VantageTest::trackErrors(rig.scene(), clip, 0, true);
        const std::vector<double> theirs = VantageTest::trackErrors(library, clip, 0, true);
        ASSERT_GT(mine.size(), 2000u);
        ASSERT_GT(theirs.size(), 2000u);
        const double median = VantageTest::quantile(mine, 0.5);
        const double p95 = VantageTest::quantile(mine, 0.95);
        std::printf("%s: effect median %.3f p95 %.3f, library median %.3f p95 %.3f px\n",
                    rotating ? "rotating" : "free", median, p95, VantageTest::quantile(theirs, 0.5),
                    VantageTest::quantile(theirs, 0.95));
        EXPECT_LE(median, VantageTest::quantile(theirs, 0.5) + 0.03);
        EXPECT_LE(p95, VantageTest::quantile(theirs, 0.95) + 0.1);
        // Each new position is also fitted to the seed's own window, so the
        // error does not grow with the track's age.
        EXPECT_LT(median, 0.08);
        EXPECT_LT(p95, 0.7);
        EXPECT_LT(VantageTest::quantile(VantageTest::trackErrors(rig.scene(), clip, 1), 0.5), 0.07);
        // The oldest tracks, seeded on the first frame and followed to the
        // last (or the other way).
        const int oldest = clip.count() - 1;
        for (const MultiView::Scene* scene : {&rig.scene(), &library}) {
            const std::vector<double> old = VantageTest::trackErrors(*scene, clip, oldest);
            ASSERT_GT(old.size(), 50u);
            EXPECT_LT(VantageTest::quantile(old, 0.5), 0.2);
        }

        // Every frame keeps most of the features asked for, each on a track.
        for (const MultiView::Camera* c : rig.scene().cameras) {
            EXPECT_GE(c->features.size(), 120u) << "frame " << c->frame;
            for (const MultiView::Feature* f : c->features) EXPECT_TRUE(f->track);
        }
    }
}

// With the focal length known, the tracked free clip solves well within the
// shot goal (centres within 0.5 % of the path, rotations within 0.2
// degrees): about 0.031 % and 0.0056 degrees today. Tracks that follow
// another surface for a while, kept in the last adjustment, left it 0.087 %
// and 0.0095 degrees off.
TEST(ClipTruth, KnownFocalFreeClipSolvesWithinTheShotGoal) {
    ClipRig rig(freeClip());
    rig.host.ints["focalLengthType"] = 0;
    ASSERT_TRUE(rig.effect->trackFeatures());
    VantageTest::SolvedMessage solved;
    const std::string text = rig.solve();
    ASSERT_TRUE(VantageTest::parseSolvedMessage(text, solved)) << text;
    EXPECT_LT(solved.error, 0.3);
    const VantageTest::SolveErrors e = VantageTest::solveErrors(rig.scene(), freeClip());
    std::printf("known focal: rotation %.4f deg centres %.4f %%\n", e.rotation, 100.0 * e.centres);
    EXPECT_EQ(e.unsolved, 0);
    EXPECT_LT(e.focal, 1e-6);
    EXPECT_LT(e.rotation, 0.007);
    EXPECT_LT(e.centres, 0.0006);
}

// Translation alone does not fix a focal length: the message of a dolly's
// solve says so and asks for a known one; the free clip, which turns, solves
// without it, and so does the dolly with its focal length known.
TEST(ClipTruth, FocalLengthTheClipLeavesOpenIsSaidToBePoorlyDetermined) {
    static const RenderedFrames dolly(
        VantageTest::clipSettings(ClipRender::CameraPath::eDolly, 480, 270, 30));
    const std::string sentence =
        "The focal length is poorly determined by this clip; give a known focal length.";
    struct Case {
        const RenderedFrames& clip;
        int focalType;
        bool poor;
    } cases[] = {{dolly, 4, true}, {freeClip(), 4, false}, {dolly, 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(&c.clip == &dolly ? "dolly" : "free");
        ClipRig rig(c.clip);
        rig.host.ints["focalLengthType"] = c.focalType;
        ASSERT_TRUE(rig.effect->trackFeatures());
        std::string text = rig.solve();
        // The sentence is the message's last line, after the solve's figures.
        const std::size_t at = text.find("\n" + sentence);
        EXPECT_EQ(at != std::string::npos, c.poor) << text;
        if (at != std::string::npos) {
            EXPECT_EQ(at + 1 + sentence.size(), text.size()) << text;
            text.erase(at);
        }
        VantageTest::SolvedMessage solved;
        EXPECT_TRUE(VantageTest::parseSolvedMessage(text, solved)) << text;
    }
}

// The tracks of a run moved onto the truth solve, by the button with an
// unknown constant focal length, to the true cameras: whatever the solve
// of real tracks misses comes from the tracks, not from how the effect
// hands them to the solver.
TEST(ClipTruth, TrueTracksSolveToTheTrueCameras) {
    for (bool rotating : {false, true}) {
        SCOPED_TRACE(rotating ? "rotating" : "free");
        const RenderedFrames& clip = rotating ? rotatingClip() : freeClip();
        ClipRig rig(clip);
        rig.host.ints["trackValidation"] = rotating ? 1 : 2;
        rig.host.ints["cameraMotion"] = rotating ? 0 : 1;
        ASSERT_TRUE(rig.effect->trackFeatures());
        VantageTest::snapTracksToTruth(rig.scene(), clip);
        VantageTest::SolvedMessage solved;
        const std::string text = rig.solve();
        ASSERT_TRUE(VantageTest::parseSolvedMessage(text, solved)) << text;
        EXPECT_LT(solved.error, 0.01);
        const VantageTest::SolveErrors e = VantageTest::solveErrors(rig.scene(), clip);
        EXPECT_EQ(e.unsolved, 0);
        EXPECT_LT(e.focal, 5e-4);
        EXPECT_LT(e.rotation, 0.005);
        if (!rotating) {
            EXPECT_LT(e.centres, 5e-5);
        }
    }
}

// The free test clip written as a 16-bit PNG sequence and read back through
// the sequence clip: every depth gives the picture of the clip in memory up
// to one step of its own, each file is decoded once for all depths, a render
// scale of 0.5 gives every second pixel, and the clip tracked from disk and
// solved with its known focal length meets the shot goal.
TEST(ClipTruth, SequenceOnDiskTracksAndSolvesLikeTheClipInMemory) {
    ScratchFolder folder("vantage-sequence");
    const ClipRender::ClipFiles files = ClipRender::renderTestClip(
        folder.path.string(), ClipRender::TestClip::eFree, ClipRender::ImageFormat::ePng16);
    ASSERT_EQ(files.frames.size(), std::size_t(freeClip().count()));

    VantageTest::SequenceClip* sequence = nullptr;
    ClipRig rig(freeClip(), [&](Halden::Test::FakeHost& host) {
        return sequence = new VantageTest::SequenceClip(files.frames, 0.0, host);
    });
    ASSERT_EQ(sequence->width, 480);
    ASSERT_EQ(sequence->height, 270);

    VantageTest::RenderedSource memory(freeClip());
    for (double frame : {0.0, 17.0}) {
        KvTextureARGB8 a8, b8;
        KvTextureARGB16 a16, b16;
        KvTextureARGBF af, bf;
        ASSERT_TRUE(sequence->fetchImage(a8, 1, -1, nullptr, frame));
        ASSERT_TRUE(sequence->fetchImage(a16, 1, -1, nullptr, frame));
        ASSERT_TRUE(sequence->fetchImage(af, 1, -1, nullptr, frame));
        ASSERT_TRUE(memory.fetchImage(b8, 1, -1, nullptr, frame));
        ASSERT_TRUE(memory.fetchImage(b16, 1, -1, nullptr, frame));
        ASSERT_TRUE(memory.fetchImage(bf, 1, -1, nullptr, frame));
        int worst8 = 0, worst16 = 0;
        float worstF = 0.0f;
        for (int y = 0; y < 270; ++y)
            for (int x = 0; x < 480; ++x) {
                worst8 =
                    std::max(worst8, std::abs(int(a8.texel(x, y).g()) - int(b8.texel(x, y).g())));
                worst16 = std::max(worst16,
                                   std::abs(int(a16.texel(x, y).r()) - int(b16.texel(x, y).r())));
                worstF = std::max(worstF, std::fabs(af.texel(x, y).b() - bf.texel(x, y).b()));
            }
        EXPECT_LE(worst8, 1) << frame;
        EXPECT_LE(worst16, 1) << frame;
        EXPECT_LT(worstF, 1e-6f) << frame;
    }
    EXPECT_EQ(sequence->decodes, 2);  // the first frame, read for its size, and frame 17
    {
        // Outside the sequence there is no image.
        KvTextureARGB8 none;
        EXPECT_FALSE(sequence->fetchImage(none, 1, -1, nullptr, 30.0));
        EXPECT_FALSE(sequence->fetchImage(none, 1, -1, nullptr, 2.5));
    }

    {
        rig.host.renderScale = GmVec2(0.5f, 0.5f);
        KvTextureARGB16 half, full;
        ASSERT_TRUE(sequence->fetchImage(half, 1, -1, nullptr, 3.0));
        rig.host.renderScale = GmVec2(1.0f, 1.0f);
        ASSERT_TRUE(sequence->fetchImage(full, 1, -1, nullptr, 3.0));
        ASSERT_EQ(half.width(), 240);
        ASSERT_EQ(half.height(), 135);
        EXPECT_EQ(half.texel(100, 60).g(), full.texel(200, 120).g());
    }

    rig.host.ints["focalLengthType"] = 0;
    ASSERT_TRUE(rig.effect->trackFeatures());
    EXPECT_EQ(sequence->decodes, freeClip().count());
    VantageTest::SolvedMessage solved;
    const std::string text = rig.solve();
    ASSERT_TRUE(VantageTest::parseSolvedMessage(text, solved)) << text;
    EXPECT_LT(solved.error, 0.3);
    const VantageTest::SolveErrors e = VantageTest::solveErrors(rig.scene(), freeClip());
    EXPECT_EQ(e.unsolved, 0);
    EXPECT_LT(e.rotation, 0.2);
    EXPECT_LT(e.centres, 0.005);
}
