/*
 * Renders synthetic clips whose cameras are known, feeds them to the tracking effect through a
 * fake host, and checks the tracks, saved data, messages and solves against the truth and the
 * host's log. Frames holds the pictures, RenderedClip serves them as the source clip, and Rig ties
 * clip, host and effect together. Tests then enter at three depths: the whole trackFeatures call,
 * the loop through runLoop, or single steps such as startTracking, setUpKeyFrame and trackFrame,
 * which must come in that order.
 */
#include <gtest/gtest.h>

#include <vnl/algo/vnl_svd.h>
#include <vnl/vnl_det.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kvClipRenderer.h"
#include "kvException.h"
#include "kvExceptionStack.h"
#include "kvFakeHost.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvGradientTracker.h"
#include "kvKLTFeatureDetector.h"
#include "kvLog.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageTestSupport.h"

using Halden::auto_ref;
using Halden::PixelARGB16;
using Halden::PixelARGB8;
using Halden::PixelARGBF;
using Halden::Test::FakeClip;
using Halden::Test::FakeHost;
using Halden::Vantage::VantageDataStore;
using Halden::Vantage::VantageEffect;
namespace ClipRender = Halden::ClipRender;
namespace Exceptions = Halden::Exceptions;
namespace MultiView = Halden::MultiView;
namespace Wrapper = Halden::Wrapper;

namespace {

// A rendered clip held as 16-bit RGB, delivered in the texture type asked
// for (ARGB 8-bit, 16-bit or float) at the host's render scale (every n-th
// pixel), so the three host types see the same picture up to quantisation.
struct Frames {
    // The renderer is set up by a lambda in the initialiser list, since it has to exist before the
    // body can draw with it. The body then renders each frame once, and the tests read the stored
    // copies.
    Frames(int width, int height, int count, ClipRender::CameraPath path)
        : renderer([&] {
              ClipRender::ClipSettings s;
              s.width = width;
              s.height = height;
              s.frames = count;
              s.path = path;
              s.samples = 1;
              return s;
          }()),
          width(width),
          height(height) {
        std::vector<float> rgb;
        for (int f = 0; f < count; ++f) {
            renderer.renderFrame(f, rgb);
            std::vector<std::uint16_t> q(rgb.size());
            // Values are clamped before scaling, so a colour above 1 becomes 65535 instead of
            // wrapping round; 0.5 is stored as 32768.
            for (std::size_t i = 0; i < rgb.size(); ++i)
                q[i] =
                    std::uint16_t(std::lround(std::min(1.0f, std::max(0.0f, rgb[i])) * 65535.0f));
            frames.push_back(std::move(q));
        }
    }
    ClipRender::ClipRenderer renderer;
    int width, height;
    // One entry per frame, counted from 0 whatever frame number the clip starts at, with rows of
    // interleaved R, G, B and no padding.
    std::vector<std::vector<std::uint16_t>> frames;
};

// Fewer frames than a shot: enough for drift to show, fast enough for the suite.
constexpr int kBigFrames = 16;

// Rendered on the first call and shared by later ones, since drawing is costly and the frames are
// const.
const Frames& bigClip() {
    static const Frames frames(960, 540, kBigFrames, ClipRender::CameraPath::eFree);
    return frames;
}
// Eight frames, so a rig that starts at 10 covers frames 10 to 17.
const Frames& smallClip() {
    static const Frames frames(320, 180, 8, ClipRender::CameraPath::eFree);
    return frames;
}

// Answers the effect's fetches from Frames, converting on the way. It can also upset a run on
// purpose, by changing the host's scale at a chosen fetch or by withholding a frame. It keeps
// references to the frames and the host, so both must outlive it.
class RenderedClip : public FakeClip {
public:
    RenderedClip(const Frames& frames, double firstFrame, FakeHost& host)
        : FakeClip("source"), frames(frames), firstFrame(firstFrame), host(host) {}

    bool fetchImage(KvTexIndexer& texture, std::int32_t planes, std::int32_t, const KvRectI*,
                    double frame) override {
        // Recorded before any check, so refused fetches also appear in the list and in fetchCount.
        fetches.push_back(Fetch{frame, planes});
        // The count is raised before the comparison, so the default of 0 never matches. A change
        // takes effect on this very fetch, because the step is worked out further down.
        if (++fetchCount == scaleChangeAtFetch) host.renderScale = GmVec2(0.5f, 0.5f);
        // Host frame 12 of a clip starting at 10 is index 2. A fractional frame, one outside the
        // clip or the withheld one is refused, as a host would refuse a frame without a source.
        const double index = frame - firstFrame;
        if (index < 0.0 || index >= double(frames.frames.size()) || index != std::floor(index) ||
            frame == missingFrame)
            return false;
        const std::vector<std::uint16_t>& q = frames.frames[std::size_t(index)];
        // A scale of 0.5 gives a step of 2, so the 320 x 180 clip arrives as 160 x 90. The
        // horizontal scale alone decides the step.
        const int step = host.renderScale.x < 1.0f ? int(std::lround(1.0 / host.renderScale.x)) : 1;
        // The texture's dynamic type tells which depth the effect is asking for; a type other than
        // these three is refused.
        if (auto* t8 = dynamic_cast<KvTextureARGB8*>(&texture))
            return fill(*t8, q, step, [](std::uint16_t v) {
                return std::uint8_t(std::lround(double(v) * 255.0 / 65535.0));
            });
        if (auto* t16 = dynamic_cast<KvTextureARGB16*>(&texture))
            return fill(*t16, q, step, [](std::uint16_t v) {
                // White is 32768 in the 16-bit pixels, not 65535, so the stored mid value 32768
                // becomes 16384.
                return std::uint16_t(std::lround(double(v) * 32768.0 / 65535.0));
            });
        if (auto* tf = dynamic_cast<KvTextureARGBF*>(&texture))
            return fill(*tf, q, step, [](std::uint16_t v) { return float(v) / 65535.0f; });
        return false;
    }

    const Frames& frames;
    double firstFrame;
    FakeHost& host;
    // Runs on over the clip's whole life, across several tracking runs; a test that aims at a
    // later run has to add to the current count.
    int fetchCount = 0;
    int scaleChangeAtFetch = 0;
    // The default lies far outside the clips used here, so no frame is withheld unless a test asks
    // for it.
    double missingFrame = -1e9;

private:
    template <class T, class C>
    bool fill(T& t, const std::vector<std::uint16_t>& q, int step, C convert) {
        // Integer division drops a partial last row or column, which keeps y * step and x * step
        // inside the stored picture.
        const int w = frames.width / step, h = frames.height / step;
        t.resize(w, h);
        t.allocate();
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // For step 2 and width 320, texel (3, 1) reads pixel (6, 2), at (640 + 6) * 3 =
                // 1938.
                const std::size_t i = (std::size_t(y * step) * frames.width + x * step) * 3;
                auto& p = t.texel(x, y);
                // The stored pictures have no alpha, so full scale goes through the same
                // conversion and comes out opaque in each depth.
                p.a() = convert(65535);
                p.r() = convert(q[i]);
                p.g() = convert(q[i + 1]);
                p.b() = convert(q[i + 2]);
            }
        return true;
    }
};

// The effect on a fake host with the tracking parameters at their defaults.
struct Rig {
    // Creates the effect through its factory, then fills the host with parameters and clips before
    // handing it over at the end. The clip starts at frame first. Tests that read serialData back
    // set paramStorage, which raises the reported interface version to 13.9; whiteMatte adds a
    // mask that covers the whole picture.
    explicit Rig(const Frames& frames, double first = 0.0, bool paramStorage = false,
                 bool whiteMatte = false)
        : made(Halden::Vantage::createVantageEffectFactory()->createEffect(
              Halden::Test::aeHostDescription(), Wrapper::eContextMultiInput)),
          effect(dynamic_cast<VantageEffect*>(made.get())) {
        host.description = Halden::Test::aeHostDescription();
        if (paramStorage) {
            host.interfaceMajor = 13;
            host.interfaceMinor = 9;
        }
        host.strings["serialData"] = "0";
        host.strings["serialDataVersion"] = "0";
        host.ints["numberFeatures"] = 150;
        host.doubles["featureThreshold"] = 0.1;
        host.ints["featureSeparation"] = 12;
        host.doubles["matchThreshold"] = 0.7;
        host.doubles["smoothnessThreshold"] = 0.1;
        host.doubles["consistencyThreshold"] = 0.0;
        host.ints["trackValidation"] = 2;
        host.bools["renderAnalysis"] = false;
        host.ints["analysisRange"] = 0;
        host.layerRangeCode = 2;
        host.currentFrame = first;
        // The host's map owns the clip, while the plain pointer stays behind so that tests can
        // reach the members FakeClip lacks.
        std::unique_ptr<FakeClip>& slot = host.clips["source"];
        clip = new RenderedClip(frames, first, host);
        slot.reset(clip);
        // The last frame is inclusive: eight frames from 10 end at 17.
        setRange(first, first + double(frames.frames.size()) - 1.0);
        if (whiteMatte) {
            FakeClip& mask = host.addClip("mask");
            mask.supportedPlanes = Wrapper::ePlaneMask;
            // The image is filled in place through the returned reference, at the clip's full
            // size.
            auto& white = mask.setDefaultImage<KvTextureSingle8>(frames.width, frames.height);
            for (int y = 0; y < frames.height; ++y)
                for (int x = 0; x < frames.width; ++x) white.texel(x, y).value() = 255;
        }
        effect->setHost(&host);
    }
    // Detaches the effect while the host is still alive. The members then go in reverse order, so
    // made is released before host, which is why host is declared first.
    ~Rig() { effect->setHost(nullptr); }

    void setRange(double start, double stop) {
        host.layerFirst = start;
        host.layerLast = stop;
    }
    MultiView::Scene& scene() { return effect->dataStore().scene; }
    int count(const std::string& prefix) const {
        int n = 0;
        // An entry counts when it begins with the prefix; rfind from position 0 cannot match
        // further in. The trailing space in "serialData " keeps serialDataVersion out of the
        // count.
        for (const std::string& entry : host.log)
            if (entry.rfind(prefix, 0) == 0) ++n;
        return n;
    }
    std::vector<std::string> moves() const {
        std::vector<std::string> out;
        // The call's name has 15 characters and a space follows, so dropping 16 leaves the
        // argument: "setCurrentFrame 10" gives "10".
        for (const std::string& entry : host.log)
            if (entry.rfind("setCurrentFrame", 0) == 0) out.push_back(entry.substr(16));
        return out;
    }

    FakeHost host;
    auto_ref<Wrapper::EffectI> made;
    // Borrowed from made, which owns the object, and null if the factory returned another type.
    VantageEffect* effect;
    RenderedClip* clip;
};

// Used after a run has ended, been cancelled or failed: cameras stay in the scene, but their
// pictures must have been released.
bool holdsImages(const MultiView::Camera* c) {
    return c->image.pixels || c->gradientImage.pixels;
}

// Each feature against the truth: the world point its reference feature
// sees, projected into the feature's frame.
std::vector<double> errorsAgainstTruth(const MultiView::Scene& scene, const Frames& frames,
                                       double first) {
    std::vector<double> errors;
    for (const MultiView::FeatureTrack* track : scene.tracks) {
        const MultiView::Feature* ref = track->referenceFeature;
        if (!ref) continue;
        ClipRender::SceneHit hit;
        // A track is skipped if its reference feature sees no surface, or sees a moving one, whose
        // world point would not hold in other frames. The renderer counts frames from 0, so first
        // is taken off.
        if (!frames.renderer.worldPoint(int(ref->camera->frame - first), ref->position, hit) ||
            hit.moving)
            continue;
        for (const MultiView::Feature* f : track->features) {
            // The truth is derived from the reference feature itself, so its error is zero by
            // construction and would pull the median down.
            if (f == ref) continue;
            GmVec2 truth;
            // A point that does not project into this frame has no true position to compare with.
            if (!frames.renderer.camera(int(f->camera->frame - first)).project(hit.point, truth))
                continue;
            errors.push_back(
                std::hypot(double(f->position.x) - truth.x, double(f->position.y) - truth.y));
        }
    }
    // Sorted because the caller reads the median and the 95 % value by index.
    std::sort(errors.begin(), errors.end());
    return errors;
}

template <class P>
void runLoop(Rig& rig) {
    // The loop is entered directly, without trackFeatures and its questions, so the range is
    // copied from the host here.
    rig.effect->rangeStart = rig.host.layerFirst;
    rig.effect->rangeStop = rig.host.layerLast;
    rig.effect->trackFeaturesLoop<P>();
}

struct RunSummary {
    // In the order of the scene's cameras, so entry i of two runs belongs to the same frame.
    std::vector<std::size_t> featuresPerFrame;
    double median = 0.0, p95 = 0.0;
};

// Runs the whole trackFeatures call on the big clip in one pixel type and checks what must hold in
// every depth. The figures are returned so the caller can compare depths with each other.
template <class P>
RunSummary trackBigClip() {
    Rig rig(bigClip(), 0.0, true);
    // With four components per pixel, bits per component are sizeof(P) * 8 / 4: 4 bytes give 8
    // bits and 8 bytes give 16. The float type is passed as 32.
    rig.clip->pixelFormat =
        Wrapper::makePixelFormat(Wrapper::eComponentRGBA, P::kIsInteger ? int(sizeof(P) * 2) : 32);
    EXPECT_TRUE(rig.effect->trackFeatures());
    RunSummary out;
    const MultiView::Scene& scene = rig.scene();
    EXPECT_EQ(scene.cameras.size(), std::size_t(kBigFrames));
    for (const MultiView::Camera* c : scene.cameras) {
        out.featuresPerFrame.push_back(c->features.size());
        // The rig asks for 150 features, so a frame may fall short by a fifth at the most.
        EXPECT_GE(c->features.size(), 120u) << "frame " << c->frame;
        EXPECT_FALSE(holdsImages(c)) << "frame " << c->frame;
        // A feature that outlived its track would stay in the camera with a null track.
        for (const MultiView::Feature* f : c->features) EXPECT_TRUE(f->track);
    }
    const std::vector<double> e = errorsAgainstTruth(scene, bigClip(), 0.0);
    // Guards the two percentiles: taken from a handful of features they would say little.
    EXPECT_GT(e.size(), 1000u);
    if (!e.empty()) {
        out.median = e[e.size() / 2];
        // The index stays below the size: 1001 errors give entry 950 here and entry 500 for the
        // median.
        out.p95 = e[e.size() * 95 / 100];
    }
    // What the gradient tracker holds today on this clip (median about 0.08
    // px, 95 % about 2.7 px over 16 frames); the tail is tracks on
    // silhouettes and occlusions that validation lets through.
    EXPECT_LT(out.median, 0.12);
    EXPECT_LT(out.p95, 4.0);
    EXPECT_EQ(rig.count("setStringParam serialData "), 1);
    // A run inside one call moves the host's time once, back to the first frame, and not once per
    // tracked frame.
    EXPECT_EQ(rig.moves(), std::vector<std::string>{"0"});
    EXPECT_EQ(rig.effect->getAnalysisState(), 0);
    return out;
}

}  // namespace

TEST(VantageTracking, RenderedClipInEachPixelTypeFollowsTheTruth) {
    const RunSummary r8 = trackBigClip<PixelARGB8>();
    const RunSummary r16 = trackBigClip<PixelARGB16>();
    const RunSummary rf = trackBigClip<PixelARGBF>();
    // The same picture in three depths: the same tracking up to quantisation.
    ASSERT_EQ(r8.featuresPerFrame.size(), rf.featuresPerFrame.size());
    // The allowance of 15 features is a tenth of the 150 asked for: rounding can tip single
    // features over a threshold, so the counts need not be equal.
    for (std::size_t i = 0; i < rf.featuresPerFrame.size(); ++i) {
        EXPECT_NEAR(double(r8.featuresPerFrame[i]), double(rf.featuresPerFrame[i]), 15.0) << i;
        EXPECT_NEAR(double(r16.featuresPerFrame[i]), double(rf.featuresPerFrame[i]), 15.0) << i;
    }
    EXPECT_NEAR(r8.median, rf.median, 0.05);
    EXPECT_NEAR(r16.median, rf.median, 0.05);
}

// Frames 10 to 13 need three steps forwards and three backwards. Each of the six adds 0.15, which
// reaches 0.90, and the closing work reports 0.95 and 1.0. A single frame has no steps, so only
// the last two values remain.
TEST(VantageTracking, LoopProgressOverARangeAndOverOneFrame) {
    Rig rig(smallClip(), 10.0);
    rig.setRange(10.0, 13.0);
    runLoop<PixelARGB8>(rig);
    ASSERT_EQ(rig.host.progresses.size(), 1u);
    EXPECT_EQ(rig.host.progresses[0]->title, "Tracking Features");
    const std::vector<float> expected = {0.15f, 0.30f, 0.45f, 0.60f, 0.75f, 0.90f, 0.95f, 1.0f};
    ASSERT_EQ(rig.host.progresses[0]->values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_NEAR(rig.host.progresses[0]->values[i], expected[i], 1e-6f) << i;
    EXPECT_EQ(rig.moves(), std::vector<std::string>{"10"});

    Rig one(smallClip(), 10.0);
    one.setRange(10.0, 10.0);
    runLoop<PixelARGBF>(one);
    EXPECT_EQ(one.host.progresses[0]->values, (std::vector<float>{0.95f, 1.0f}));
    // The key frame's seeds were never judged by a later frame: the strict
    // end-of-run removal takes them all.
    ASSERT_EQ(one.scene().cameras.size(), 1u);
    EXPECT_TRUE(one.scene().tracks.empty());
    EXPECT_FALSE(holdsImages(one.scene().cameras[0]));
}

// The loop reads a frame ahead of its step: each track still takes its
// colour from its seed's own frame, and each frame is fetched once
// in each pass (the last frame's images serve both).
TEST(VantageTracking, SeedsTakeTheColourOfTheirOwnFrame) {
    const Frames& frames = smallClip();
    Rig rig(frames, 10.0);
    runLoop<PixelARGB8>(rig);
    // Repeats the clip's 8-bit rounding before dividing, so the colours can be compared for exact
    // equality.
    const auto byte = [](std::uint16_t v) {
        return float(std::uint8_t(std::lround(double(v) * 255.0 / 65535.0))) / 255.0f;
    };
    int later = 0;
    for (const MultiView::FeatureTrack* t : rig.scene().tracks) {
        const MultiView::Feature* seed = t->referenceFeature;
        if (!seed || !seed->camera) continue;
        const int k = int(seed->camera->frame - 10.0);
        // Counts the tracks seeded after the first frame. Without any, the test would not show
        // that the frame read ahead is kept apart from the current one.
        later += k > 0;
        // Truncation picks the pixel that contains the seed.
        const int x = int(seed->position.x), y = int(seed->position.y);
        const std::vector<std::uint16_t>& q = frames.frames.at(std::size_t(k));
        const std::size_t i = (std::size_t(y) * std::size_t(frames.width) + std::size_t(x)) * 3;
        EXPECT_EQ(t->colour.r(), byte(q[i])) << k << " " << x << "," << y;
        EXPECT_EQ(t->colour.g(), byte(q[i + 1])) << k << " " << x << "," << y;
        EXPECT_EQ(t->colour.b(), byte(q[i + 2])) << k << " " << x << "," << y;
    }
    EXPECT_GT(later, 0);

    std::map<double, int> fetched;
    // Fetches for other planes are left out, so only reads of the picture are counted.
    for (const auto& f : rig.clip->fetches)
        if (f.planes == Wrapper::ePlaneMain) ++fetched[f.frame];
    // A middle frame is read once forwards and once backwards, 2 in all. Frame 17 is read once for
    // both passes, and frame 10 has the set-up's read on top of its two, which makes 3.
    const double last = 10.0 + double(frames.frames.size()) - 1.0;
    // The first frame is also fetched by the set-up, for the clip's window.
    for (double f = 10.0; f <= last; f += 1.0)
        EXPECT_EQ(fetched[f], f == 10.0 ? 3 : f == last ? 1 : 2) << f;
}

TEST(VantageTracking, CancelKeepsTheCleanedPartialResultAndSavesIt) {
    struct Case {
        // Counted from 1. Poll 1 strikes before frame 11 is tracked; poll 6 is the backward pass
        // reaching frame 11, after frame 12 was done.
        int poll;
        // The frame the host is left on is the last one completed: 10 in the first case, 12 in the
        // second.
        double frameAfter;
        bool backwardsTracked;
    };
    // Polls: one per forward frame (11, 12, 13), one after the pass, then
    // one per backward frame (12, 11, 10).
    for (const Case c : {Case{1, 10.0, false}, Case{6, 12.0, true}}) {
        Rig rig(smallClip(), 10.0, true);
        rig.setRange(10.0, 13.0);
        rig.host.interruptor.fireAtPoll(c.poll);
        rig.effect->trackFeatures();
        EXPECT_EQ(rig.effect->getAnalysisState(), 0);
        EXPECT_EQ(rig.moves(), std::vector<std::string>{std::to_string(int(c.frameAfter))})
            << c.poll;
        EXPECT_EQ(rig.count("setStringParam serialData "), 1);
        const MultiView::Scene& scene = rig.scene();
        // The frames the forward pass never reached were not analysed: they
        // keep no camera.
        ASSERT_EQ(scene.cameras.size(), c.backwardsTracked ? 4u : 1u);
        // The seeds on frame 10 were not confirmed by a second frame, so cleaning up removes them
        // and leaves one empty camera.
        if (!c.backwardsTracked) {
            for (const MultiView::Camera* cam : scene.cameras) EXPECT_TRUE(cam->features.empty());
        } else {
            EXPECT_FALSE(scene.tracks.empty());
        }
        // The saved text is read into a fresh store and compared with the live scene, which shows
        // that the data was saved after the clean-up and not before it.
        VantageDataStore reloaded;
        std::stringstream text(rig.host.strings["serialData"]);
        ASSERT_TRUE(reloaded.load(text));
        // Must stop the test on a mismatch, because the loop below indexes both lists with the
        // same i.
        ASSERT_EQ(reloaded.scene.cameras.size(), scene.cameras.size());
        EXPECT_EQ(reloaded.scene.tracks.size(), scene.tracks.size());
        for (std::size_t i = 0; i < scene.cameras.size(); ++i) {
            EXPECT_EQ(reloaded.scene.cameras[i]->features.size(),
                      scene.cameras[i]->features.size());
            for (const MultiView::Feature* f : reloaded.scene.cameras[i]->features)
                EXPECT_TRUE(f->track);
        }
    }
}

// Each block uses a fresh rig, since the questions asked depend on whether cameras already exist
// and on the host's scale.
TEST(VantageTracking, QuestionsAndTheZoomMessage) {
    const std::string overwrite =
        "Warning!\nThis will overwrite your current track data.\nProceed?";
    const std::string fullRes =
        "Warning!\n To obtain the best results, it is recommended you track at full "
        "resolution.\nProceed?";
    {
        Rig rig(smallClip(), 10.0);
        rig.setRange(10.0, 11.0);
        EXPECT_TRUE(rig.effect->trackFeatures());
        EXPECT_TRUE(rig.host.messages.empty());  // no cameras yet: no question
        const std::size_t tracks = rig.scene().tracks.size();
        // Answer 2 is No. The old tracks must survive it, and the count of progress displays stays
        // at the one from the first run.
        rig.host.answers.push_back(2);
        EXPECT_FALSE(rig.effect->trackFeatures());
        ASSERT_EQ(rig.host.messages.size(), 1u);
        EXPECT_EQ(rig.host.messages[0].text, overwrite);
        EXPECT_EQ(rig.host.messages[0].type, 4);
        EXPECT_EQ(rig.scene().tracks.size(), tracks);
        EXPECT_EQ(rig.host.progresses.size(), 1u);
    }
    // The second scale is reduced vertically only, which shows that either axis is enough to raise
    // the question.
    for (const GmVec2 scale : {GmVec2(0.5f, 0.5f), GmVec2(1.0f, 0.5f)}) {
        Rig rig(smallClip(), 10.0);
        rig.setRange(10.0, 11.0);
        rig.host.renderScale = scale;
        rig.host.answers.push_back(2);
        // Declining this question still returns true, unlike declining the overwrite question;
        // that nothing ran shows in the empty camera and progress lists.
        EXPECT_TRUE(rig.effect->trackFeatures());
        ASSERT_EQ(rig.host.messages.size(), 1u);
        EXPECT_EQ(rig.host.messages[0].text, fullRes);
        EXPECT_EQ(rig.host.messages[0].type, 4);
        EXPECT_TRUE(rig.scene().cameras.empty());
        EXPECT_TRUE(rig.host.progresses.empty());
    }
    {
        Rig rig(smallClip(), 10.0);
        rig.setRange(10.0, 11.0);
        // No answer is queued, so the fake host's own reply lets the run go ahead.
        rig.host.renderScale = GmVec2(0.5f, 0.5f);
        EXPECT_TRUE(rig.effect->trackFeatures());
        ASSERT_EQ(rig.scene().cameras.size(), 2u);
        const MultiView::Camera* c = rig.scene().cameras[0];
        // Fetched at half scale the picture is 160 x 90, but the camera's window is kept in
        // full-size pixels.
        EXPECT_FLOAT_EQ(float(c->windowWidth()), 320.0f);
        EXPECT_FLOAT_EQ(float(c->windowHeight()), 180.0f);
        EXPECT_EQ(rig.effect->trackingRenderScale.x, 0.5f);
    }
    {
        Rig rig(smallClip(), 10.0, true);
        rig.setRange(10.0, 13.0);
        rig.clip->scaleChangeAtFetch = 6;  // during the forward pass
        // The zoom change is reported as a message and not passed on as an exception. The result
        // is not saved, but the cameras' images are released all the same.
        EXPECT_NO_THROW(rig.effect->trackFeatures());
        ASSERT_EQ(rig.host.messages.size(), 1u);
        EXPECT_EQ(rig.host.messages[0].text,
                  "Error!\n Don't modify the zoom level while tracking when the Resolution/Down "
                  "sampling popup is set to Auto");
        EXPECT_EQ(rig.host.messages[0].type, 2);
        EXPECT_EQ(rig.effect->getAnalysisState(), 0);
        EXPECT_EQ(rig.count("setStringParam serialData "), 0);
        for (const MultiView::Camera* c : rig.scene().cameras) EXPECT_FALSE(holdsImages(c));
    }
}

// Calls seedFeatures directly on one prepared camera, so the number of features already tracked
// can be set by hand. startTracking has to come first, because it makes the camera and the session
// the seeding uses.
TEST(VantageTracking, SeedingAsksForWhatTheCameraLacks) {
    Rig rig(smallClip(), 10.0);
    rig.effect->rangeStart = rig.effect->rangeStop = 10.0;
    ASSERT_TRUE(rig.effect->startTracking<PixelARGB8>());
    MultiView::Scene& scene = rig.scene();
    MultiView::Camera* camera = scene.cameras.at(0);
    KvTextureARGB8 image;
    ASSERT_TRUE(rig.effect->fetchImage("source", image, 1, -1, nullptr, 10.0));
    // The green channel alone serves as the grey picture, scaled to 0..1; it gives the camera real
    // image detail to seed on.
    KvTexture<Halden::PixelSingleF> grey(image.width(), image.height());
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x)
            grey.texel(x, y).value() = float(image.texel(x, y).g()) / 255.0f;
    camera->prepareImages(grey, false, 1.0f);

    struct Row {
        int tracked;
        bool verified;
        std::size_t after;
    };
    // With 150 asked for, 143 tracked features are close enough and none is added, while 142 are
    // topped up to 150. Verified tracks do not count towards the number, so 150 of them still get
    // 150 new ones, 300 in all.
    for (const Row row : {Row{143, false, 143}, Row{142, false, 150}, Row{150, true, 300}}) {
        while (!scene.tracks.empty()) scene.deleteTrack(scene.tracks.back());
        while (!camera->features.empty()) camera->deleteFeature(camera->features.back());
        for (int i = 0; i < row.tracked; ++i) {
            MultiView::Feature* f = new MultiView::Feature(camera, 1.0f);
            // Places the features on a grid of 20 per row, 14 pixels apart: number 149 lands at
            // (286, 118), well inside the 320 x 180 picture.
            f->setPosition(GmVec2(20.0f + float(i % 20) * 14.0f, 20.0f + float(i / 20) * 14.0f));
            camera->features.push_back(f);
            MultiView::FeatureTrack* t = new MultiView::FeatureTrack();
            t->addFeature(f, 1.0f);
            t->verified = row.verified;
            scene.addTrack(t);
        }
        // A small separation leaves room for new seeds between the grid's features, so the count
        // is not limited by spacing.
        rig.host.ints["featureSeparation"] = 1;
        rig.effect->seedFeatures<PixelARGB8>(10.0, camera, image);
        EXPECT_EQ(camera->features.size(), row.after) << row.tracked;
    }

    ASSERT_TRUE(rig.effect->trackingSession);
    // The detector is looked at through this pointer after each call, so the session must stay the
    // same one throughout the loop.
    const MultiView::KLTFeatureDetector* klt = &rig.effect->trackingSession->detector();
    for (const double th : {0.1, 0.0, 1.0}) {
        rig.host.doubles["featureThreshold"] = th;
        rig.effect->seedFeatures<PixelARGB8>(10.0, camera, image);
        // The detector's threshold runs the other way from the parameter: 0.1 becomes 0.9, 0
        // becomes 1 and 1 becomes 0.
        EXPECT_FLOAT_EQ(klt->parameters().threshold, float(1.0 - th));
    }

    // Colour from the source pixel under the seed; new tracks start invalid
    // with validation on; no seed within the patch radius of an edge.
    while (!scene.tracks.empty()) scene.deleteTrack(scene.tracks.back());
    while (!camera->features.empty()) camera->deleteFeature(camera->features.back());
    // Both features are handed over unattached. The one at x = 2 is too near the left edge to
    // become a track, so one track remains, the one at x = 100.
    for (const GmVec2 at : {GmVec2(100.0f, 60.0f), GmVec2(2.0f, 60.0f)}) {
        MultiView::Feature* f = new MultiView::Feature(camera, 1.0f);
        f->setPosition(at);
        camera->features.push_back(f);
    }
    // Each channel has its own value, so a swapped channel would show in the track's colour.
    KvTextureARGB8 flat(image.width(), image.height());
    for (int y = 0; y < flat.height(); ++y)
        for (int x = 0; x < flat.width(); ++x) {
            auto& p = flat.texel(x, y);
            p.a() = 255;
            p.r() = 255;
            p.g() = 128;
            p.b() = 0;
        }
    // With no features asked for, nothing is detected and only the two placed by hand are
    // considered.
    rig.host.ints["numberFeatures"] = 0;
    const std::vector<MultiView::FeatureTrack*> none;
    rig.effect->seedFeatures<PixelARGB8>(10.0, camera, flat);
    ASSERT_EQ(scene.tracks.size(), 1u);
    const MultiView::FeatureTrack* t = scene.tracks[0];
    EXPECT_FALSE(t->valid);
    EXPECT_FLOAT_EQ(t->colour.r(), 1.0f);
    EXPECT_FLOAT_EQ(t->colour.g(), 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(t->colour.b(), 0.0f);
    EXPECT_EQ(t->referenceFeature->position.x, 100.0f);
}

TEST(VantageTracking, SetUpFailuresValidationAndMatte) {
    {
        Rig rig(smallClip(), 10.0);
        // The start lies after the stop, so the range is empty. startTracking accepts that and
        // makes no cameras; the key frame step then fails by naming the camera it did not find.
        rig.effect->rangeStart = 12.0;
        rig.effect->rangeStop = 11.0;
        ASSERT_TRUE(rig.effect->startTracking<PixelARGB8>());
        EXPECT_TRUE(rig.scene().cameras.empty());
        try {
            rig.effect->setUpKeyFrame();
            ADD_FAILURE() << "no NullPointer";
        } catch (Exceptions::NullPointer& e) {
            EXPECT_NE(e.record().values.at(0).text().find("camera"), std::string::npos);
        }
    }
    {
        // A white matte leaves no gradient to seed on.
        Rig rig(smallClip(), 10.0, false, true);
        rig.effect->rangeStart = rig.effect->rangeStop = 10.0;
        ASSERT_TRUE(rig.effect->startTracking<PixelARGB8>());
        rig.effect->setUpKeyFrame();
        EXPECT_TRUE(rig.scene().tracks.empty());
    }
    // Validation: None deletes one-frame tracks; Free keeps an invalid
    // track that reaches the stop frame and drops one that ended earlier.
    for (const int validation : {0, 2}) {
        // Runs the steps of the loop by hand up to the point before validation, so that chosen
        // tracks can be marked invalid first.
        Rig rig(smallClip(), 10.0);
        rig.host.ints["trackValidation"] = validation;
        rig.setRange(10.0, 12.0);
        rig.effect->rangeStart = 10.0;
        rig.effect->rangeStop = 12.0;
        ASSERT_TRUE(rig.effect->startTracking<PixelARGBF>());
        rig.effect->setUpKeyFrame();
        rig.effect->trackFrame(11.0);
        rig.effect->trackFrame(12.0);
        MultiView::Scene& scene = rig.scene();
        MultiView::Camera* last = scene.findCamera(0, 12.0);
        MultiView::FeatureTrack* endsEarly = nullptr;
        MultiView::FeatureTrack* reachesStop = nullptr;
        std::size_t oneFrame = 0;
        for (MultiView::FeatureTrack* t : scene.tracks) {
            if (t->features.size() == 1) ++oneFrame;
            // Picks one track that stopped before frame 12 and one that reaches it, each with more
            // than one feature, so neither falls under the rule for one-frame tracks.
            if (t->features.size() > 1 && t->features.back()->camera != last && !endsEarly)
                endsEarly = t;
            if (t->features.size() > 1 && t->features.back()->camera == last && !reachesStop)
                reachesStop = t;
        }
        // The test needs a track that reaches the stop frame, but can do without one that ends
        // early, since the clip may not yield one.
        ASSERT_TRUE(reachesStop);
        // Validity is forced, so the outcome depends on the validation rule and not on how well
        // the tracker did.
        reachesStop->valid = false;
        if (endsEarly) endsEarly->valid = false;
        // The ids are noted beforehand because validateTracks may delete the tracks, after which
        // their pointers must not be followed.
        const std::uint32_t keptId = reachesStop->id;
        const std::uint32_t droppedId = endsEarly ? endsEarly->id : 0xffffffffu;
        rig.effect->validateTracks();
        if (validation == 0) {
            // Shows that there were one-frame tracks to delete; otherwise the check below could
            // pass without the rule having acted.
            EXPECT_GT(oneFrame, 0u);
            for (const MultiView::FeatureTrack* t : scene.tracks)
                EXPECT_GE(t->countFlaggedCameraFeatures(), 2);
        } else {
            EXPECT_TRUE(scene.findTrack(keptId));
            if (endsEarly) {
                EXPECT_FALSE(scene.findTrack(droppedId));
            }
            for (const MultiView::Camera* c : scene.cameras)
                for (const MultiView::Feature* f : c->features) EXPECT_TRUE(f->track);
        }
    }
    {
        // No source at a frame: the clip and the frame are named.
        Rig rig(smallClip(), 10.0);
        rig.effect->rangeStart = 10.0;
        rig.effect->rangeStop = 11.0;
        ASSERT_TRUE(rig.effect->startTracking<PixelARGB8>());
        rig.effect->setUpKeyFrame();
        rig.clip->missingFrame = 11.0;
        EXPECT_THROW(rig.effect->trackFrame(11.0),
                     Exceptions::Wrapper::FetchNonOptionalImageFailed);
        // Frame 14 is outside the range and has no camera. A backward step to 11, the stop frame,
        // would have to come from frame 12, which has none either.
        EXPECT_THROW(rig.effect->trackFrame(14.0), Exceptions::NullPointer);
        EXPECT_THROW(rig.effect->trackFrameBackwards(11.0), Exceptions::NullPointer);
    }
}

// Frame 12 cannot be fetched, so the run breaks in its second forward step. The error has to be
// written to standard error, the state and images cleaned up, and the same exception handed to the
// caller.
TEST(VantageTracking, AFailingStepIsReportedRecordedAndPassedOn) {
    Rig rig(smallClip(), 10.0);
    rig.setRange(10.0, 13.0);
    rig.clip->missingFrame = 12.0;
    // The stack is static and may still hold entries from an earlier test.
    Exceptions::ExceptionStack::clear();
    // The standard error stream's one forwarding buffer; no job swaps it.
    Halden::Log::forwardStandardError();
    // Kept for the comparison after the run: the effect must leave the stream's buffer as it found
    // it.
    std::streambuf* err = std::cerr.rdbuf();
    testing::internal::CaptureStderr();
    bool thrown = false;
    // Caught here and noted in a flag, so the captured text is collected before any assertion is
    // made.
    try {
        rig.effect->trackFeatures();
    } catch (Exceptions::Wrapper::FetchNonOptionalImageFailed&) {
        thrown = true;
    }
    const std::string line = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(thrown);
    EXPECT_EQ(std::cerr.rdbuf(), err);
    EXPECT_EQ(rig.effect->getAnalysisState(), 0);
    EXPECT_EQ(line.rfind("Wrapper/Vantage/src/kvVantageEffect:", 0), 0u) << line;
    EXPECT_NE(line.find(" caught exception "), std::string::npos) << line;
    EXPECT_EQ(line.back(), '\n');
    // Images must be released on the failure path as well, although the step that failed did not
    // finish.
    for (const MultiView::Camera* c : rig.scene().cameras) EXPECT_FALSE(holdsImages(c));
}

TEST(VantageTracking, RenderDrivenRunStepsOneFramePerRender) {
    Rig rig(smallClip(), 10.0);
    rig.setRange(10.0, 13.0);
    rig.host.bools["renderAnalysis"] = true;
    // Each render draws its output before the step.
    rig.host.setOutputSize(16, 9);
    // With render analysis on, the call only arms the run: the state becomes 1 and the host is
    // sent to the first frame, but no camera is made until a render arrives.
    EXPECT_TRUE(rig.effect->trackFeatures());
    EXPECT_EQ(rig.effect->getAnalysisState(), 1);
    EXPECT_EQ(rig.moves(), std::vector<std::string>{"10"});
    EXPECT_TRUE(rig.scene().cameras.empty());

    std::vector<std::string> requested;
    // The render at 10 sets up the key frame and asks for 11; the next ones ask for 12 and 13,
    // then 12, 11 and 10 on the way back. The seventh finishes the run and asks for nothing, so
    // seven renders make six moves.
    for (int i = 0; i < 7; ++i) {
        // Cleared before each render, so moves() returns only what that render asked for.
        rig.host.log.clear();
        rig.effect->renderFrame(Wrapper::makePixelFormat(Wrapper::eComponentRGBA, 8));
        const std::vector<std::string> m = rig.moves();
        requested.insert(requested.end(), m.begin(), m.end());
    }
    EXPECT_EQ(requested, (std::vector<std::string>{"11", "12", "13", "12", "11", "10"}));
    EXPECT_EQ(rig.effect->getAnalysisState(), 0);
    std::vector<float> values;
    for (const auto& p : rig.host.progresses) values.push_back(p->values.at(0));
    // Each step opens a progress display of its own with one value. The forward pass fills the
    // first half in steps of 1/6; the backward pass fills the second, 0.5 + 0.5 * k / 3 for k = 1
    // to 3.
    const std::vector<float> expected = {1.0f / 6.0f,        2.0f / 6.0f,        3.0f / 6.0f,
                                         0.5f + 0.5f / 3.0f, 0.5f + 1.0f / 3.0f, 1.0f};
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], expected[i], 1e-6f);
    EXPECT_EQ(rig.host.progresses[0]->title, "Tracking forwards: frame=11");
    EXPECT_EQ(rig.host.progresses[3]->title, "Tracking backwards: frame=12");
    for (const MultiView::Camera* c : rig.scene().cameras) EXPECT_FALSE(holdsImages(c));
    for (const MultiView::FeatureTrack* t : rig.scene().tracks) EXPECT_TRUE(t->valid);

    // A render of another frame ends a run where it stands, cleaned up.
    EXPECT_TRUE(rig.effect->trackFeatures());
    rig.effect->renderFrame(Wrapper::makePixelFormat(Wrapper::eComponentRGBA, 8));  // 10
    rig.effect->renderFrame(Wrapper::makePixelFormat(Wrapper::eComponentRGBA, 8));  // 11
    EXPECT_EQ(rig.host.currentFrame, 12.0);
    // The clip has no frame 40 to draw: the step that render would take.
    rig.host.currentFrame = 40.0;
    // Called directly, because a real render would first try to draw frame 40.
    rig.effect->trackFrameStep<PixelARGB8>();
    EXPECT_EQ(rig.effect->getAnalysisState(), 0);
    // The run ends without moving the host, so the user stays on the frame they went to.
    EXPECT_EQ(rig.host.currentFrame, 40.0);
    for (const MultiView::Camera* c : rig.scene().cameras) EXPECT_FALSE(holdsImages(c));
    for (const MultiView::FeatureTrack* t : rig.scene().tracks) EXPECT_TRUE(t->valid);
    rig.host.currentFrame = 12.0;
    // Going back to the frame the run was waiting for does not take it up again.
    rig.effect->trackFrameStep<PixelARGB8>();
    EXPECT_EQ(rig.effect->getAnalysisState(), 0);
}

// A first run supplies the data; three further runs are then declined, upset by a zoom change, and
// broken by a frame that cannot be fetched. After each one the earlier tracks and cameras must
// still be there.
TEST(VantageTracking, NothingLostWhenARunIsDeclinedOrFails) {
    Rig rig(smallClip(), 10.0);
    rig.setRange(10.0, 12.0);
    ASSERT_TRUE(rig.effect->trackFeatures());
    const std::size_t tracks = rig.scene().tracks.size();
    const std::size_t cameras = rig.scene().cameras.size();
    ASSERT_GT(tracks, 0u);
    // Compares the counts taken after the first run, and checks that no camera was left holding
    // pictures.
    auto unchanged = [&](const char* what) {
        EXPECT_EQ(rig.scene().tracks.size(), tracks) << what;
        EXPECT_EQ(rig.scene().cameras.size(), cameras) << what;
        for (const MultiView::Camera* c : rig.scene().cameras) EXPECT_FALSE(holdsImages(c)) << what;
    };

    rig.host.renderScale = GmVec2(0.5f, 0.5f);
    rig.host.answers = {1, 2};  // overwrite: Yes; reduced resolution: No
    EXPECT_TRUE(rig.effect->trackFeatures());
    unchanged("declined");

    rig.host.renderScale = GmVec2(1.0f, 1.0f);
    rig.host.answers = {1};
    // Counted from the fetches made so far, so the change falls on the fourth fetch of the coming
    // run.
    rig.clip->scaleChangeAtFetch = rig.clip->fetchCount + 4;
    EXPECT_NO_THROW(rig.effect->trackFeatures());
    unchanged("zoom");

    // The clip lowered the scale during the last run. Left at 0.5 it would bring up the resolution
    // question as well, for which no answer is queued.
    rig.host.renderScale = GmVec2(1.0f, 1.0f);
    rig.host.answers = {1};
    rig.clip->missingFrame = 12.0;
    // Captured to keep the expected error text out of the test's own output.
    testing::internal::CaptureStderr();
    EXPECT_THROW(rig.effect->trackFeatures(), Exceptions::Wrapper::FetchNonOptionalImageFailed);
    testing::internal::GetCapturedStderr();
    unchanged("failed");
}

TEST(VantageTracking, RequestedFramesMessagesAndTheButton) {
    Rig rig(smallClip(), 10.0);
    rig.host.currentFrame = 10.0;
    rig.clip->requestedRanges.clear();
    EXPECT_TRUE(rig.effect->requestFrames("source"));
    // While idle, a request covers one range. In the forward state a second is added for the next
    // frame, 11 to 11, since a step from 10 tracks into it.
    EXPECT_EQ(rig.clip->requestedRanges.size(), 1u);
    EXPECT_EQ(rig.effect->getUserMessage(), "");
    rig.effect->setAnalysisState(1);
    rig.clip->requestedRanges.clear();
    EXPECT_TRUE(rig.effect->requestFrames("source"));
    ASSERT_EQ(rig.clip->requestedRanges.size(), 2u);
    EXPECT_EQ(rig.clip->requestedRanges[1], std::make_pair(11.0, 11.0));
    rig.host.currentFrame = 12.5;
    // The frame is printed without padding zeros: 12.5 stays 12.5 and 10 has no decimal point.
    EXPECT_EQ(rig.effect->getUserMessage(), "Tracking Forwards Frame : 12.5");
    rig.effect->setAnalysisState(2);
    rig.host.currentFrame = 10.0;
    EXPECT_EQ(rig.effect->getUserMessage(), "Tracking Backwards Frame : 10");
    rig.effect->setAnalysisState(0);

    // Mode 3: armed for nothing.
    rig.host.bools["renderAnalysis"] = true;
    rig.host.description.analysisMode = 3;
    rig.setRange(10.0, 11.0);
    rig.effect->notifyParam("trackFeatures", 0);
    EXPECT_TRUE(rig.scene().cameras.empty());
    EXPECT_TRUE(rig.effect->trackStatsPending);
    EXPECT_TRUE(rig.host.enabled["lineSelectable"]);

    // The button enables line selection even when the user says No; the
    // pending flag only follows a true answer.
    rig.host.description.analysisMode = 1;
    rig.host.bools["renderAnalysis"] = false;
    // Makes track data, so that pressing the button below brings up the overwrite question.
    rig.effect->trackFeatures();
    ASSERT_FALSE(rig.scene().cameras.empty());
    // Both flags are cleared first, so whatever they read after the button was pressed comes from
    // that press.
    rig.effect->trackStatsPending = false;
    rig.host.enabled["lineSelectable"] = false;
    rig.host.answers.push_back(2);
    rig.effect->notifyParam("trackFeatures", 0);
    EXPECT_TRUE(rig.host.enabled["lineSelectable"]);
    EXPECT_FALSE(rig.effect->trackStatsPending);
}

// Groups hold plain pointers to tracks, and a new run deletes most of what they point to. One
// member is marked keep and the other is not, so both outcomes meet in one group.
TEST(VantageTracking, DeletedTracksLeaveTheGroups) {
    Rig rig(smallClip(), 10.0, true);
    rig.setRange(10.0, 11.0);
    rig.effect->trackFeatures();
    VantageDataStore& data = rig.effect->dataStore();
    ASSERT_GE(data.scene.tracks.size(), 2u);
    data.trackGroups.push_back({data.scene.tracks[0], data.scene.tracks[1]});
    data.scene.tracks[1]->keep = true;  // kept for retracking
    rig.host.log.clear();
    rig.effect->trackFeatures();
    // An entry may be null after the run, but one that is not null must point to a track still in
    // the scene. Saving afterwards walks the groups, so a stale pointer would also show there.
    for (const auto& group : data.trackGroups)
        for (const MultiView::FeatureTrack* t : group)
            if (t) {
                EXPECT_NE(std::find(data.scene.tracks.begin(), data.scene.tracks.end(), t),
                          data.scene.tracks.end());
            }
    std::stringstream s;
    EXPECT_TRUE(data.save(s));
}

TEST(VantageTracking, InvertedMaskReadsAsOneOutside) {
    Rig rig(smallClip(), 10.0, false, true);
    auto& matte = rig.host.clip("mask")->setDefaultImage<KvTextureSingleF>(4, 2);
    // The columns hold 0, 0.25, 0.5 and 0.75, so their inverses run from 1 down to 0.25.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) matte.texel(x, y).value() = 0.25f * float(x);
    KvTexture<Halden::PixelSingleF> inverted;
    ASSERT_TRUE(rig.effect->fetchInvertedMask(inverted, 10));
    EXPECT_FLOAT_EQ(inverted.texel(0, 0).value(), 1.0f);
    EXPECT_FLOAT_EQ(inverted.texel(3, 1).value(), 0.25f);
    // After inversion 1 means not masked, so reads beyond the matte's edge leave a feature there
    // unmasked.
    EXPECT_EQ(inverted.fillValue.value(), 1.0f);
    EXPECT_EQ(inverted.x.edgeMode, 0);
    EXPECT_EQ(inverted.y.edgeMode, 0);

    // With the fetch refused there is no matte, which is reported as false and not as an
    // exception.
    rig.host.clip("mask")->refuseFetches = true;
    EXPECT_FALSE(rig.effect->fetchInvertedMask(inverted, 10));
}

namespace {

// Largest angle (degrees) between the solved and the true rotations once the
// best common rotation is taken out.
double largestTurnError(const std::vector<MultiView::Matrix33>& solved,
                        const std::vector<MultiView::Matrix33>& truth) {
    // A solve fixes the world's orientation only up to one common rotation. M sums solved^T *
    // truth over the frames, and U * V^T from its decomposition is the orthogonal matrix that fits
    // them all best.
    vnl_matrix<double> M(3, 3, 0.0);
    for (std::size_t i = 0; i < solved.size(); ++i)
        M += (solved[i].transpose() * truth[i]).as_matrix();
    vnl_svd<double> svd(M);
    const vnl_matrix<double> G = svd.U() * svd.V().transpose();
    double worst = 0.0;
    for (std::size_t i = 0; i < solved.size(); ++i) {
        // D is the rotation left between the two once G is applied; it is the identity for a
        // perfect solve.
        const vnl_matrix<double> D = (solved[i].as_matrix() * G).transpose() * truth[i].as_matrix();
        // The trace of a rotation is 1 + 2 cos(angle), so a trace of 3 gives a cosine of 1 and no
        // turn. Rounding can push the value just past 1, where acos would return NaN, hence the
        // clamp.
        const double c = std::max(-1.0, std::min(1.0, (D(0, 0) + D(1, 1) + D(2, 2) - 1.0) / 2.0));
        worst = std::max(worst, std::acos(c));
    }
    return worst * 180.0 / M_PI;
}

}  // namespace

// A rendered clip tracked by Track Features and solved by the Solve Camera
// button (unknown constant focal length) for a free and a rotating camera.
// Thirty frames of the free path determine the focal length only weakly
// (its true tracks with 0.05 px of noise have solved some tens of percent
// off at the noise's own reprojection error), so the free clip is held to
// 1 % here; with a known focal length it is in the clip truth tests. The
// effect's accuracy on long clips is measured on synthetic tracks in the
// solve accuracy test.
TEST(VantageTracking, TrackedClipsSolveByTheButton) {
    for (auto path : {ClipRender::CameraPath::eFree, ClipRender::CameraPath::eRotating}) {
        const bool free = path == ClipRender::CameraPath::eFree;
        SCOPED_TRACE(free ? "free" : "rotating");
        // Declared before the rig, whose clip keeps a reference to it.
        const Frames frames(960, 540, 30, path);
        Rig rig(frames, 0.0, true);
        rig.clip->region = GmBox2(0.0f, 960.0f, 0.0f, 540.0f);
        ASSERT_TRUE(rig.effect->trackFeatures());
        rig.host.ints["focalLengthType"] = 4;
        rig.host.ints["cameraMotion"] = free ? 1 : 0;
        rig.host.doubles["keyframeSeparation"] = 0.3;
        rig.host.doubles["filmBackSizeX"] = 36.0;
        rig.host.doubles["filmBackSizeY"] = 24.0;
        rig.effect->notifyParam("solveCamera", 0);

        ASSERT_EQ(rig.host.messages.size(), 1u);
        const std::string text = rig.host.messages[0].text;
        std::printf("%s: %s\n", free ? "free" : "rotating", text.c_str());
        const std::string tail = "Total RMS reprojection error = ";
        // The message must start with this text, which also rules out a failed solve before the
        // error figure is read from it.
        ASSERT_EQ(text.rfind("Solved.\nReference frame = ", 0), 0u) << text;
        ASSERT_NE(text.find(tail), std::string::npos) << text;
        // stod reads the number after the label and ignores whatever text follows it.
        EXPECT_LT(std::stod(text.substr(text.find(tail) + tail.size())), 0.5);

        std::vector<MultiView::Matrix33> solved, truth;
        double focalError = 0.0;
        for (const MultiView::Camera* c : rig.scene().cameras) {
            // Stops at the first unsolved camera, since the rotation and focal length read below
            // mean nothing without a valid projection.
            ASSERT_TRUE(c->projection.valid) << "frame " << c->frame;
            const ClipRender::TrueCamera& t = frames.renderer.camera(int(c->frame));
            // The error is relative to the true focal length, and the worst frame counts.
            focalError =
                std::max(focalError, std::fabs(c->projection.intrinsics(0, 0) - t.focal) / t.focal);
            MultiView::Matrix33 R = c->projection.rotation;
            // A projection is defined only up to a factor, so its rotation may come out with
            // determinant -1. Negating a 3 x 3 matrix flips that sign and gives a proper rotation.
            if (vnl_det(R) < 0.0) R *= -1.0;
            solved.push_back(R);
            // The true projection is split up by the same class as the solved one, so both
            // rotations follow the same conventions.
            MultiView::ProjectionMatrix p;
            p.set(t.projection());
            MultiView::Matrix33 T = p.rotation;
            if (vnl_det(T) < 0.0) T *= -1.0;
            truth.push_back(T);
        }
        // Each camera has one key on the host, which ties the solve to what was written out.
        EXPECT_EQ(rig.host.keys["myCam"].size(), rig.scene().cameras.size());
        const double turn = largestTurnError(solved, truth);
        std::printf("focal %.3f %% rotation %.3f deg\n", 100.0 * focalError, turn);
        // About 0.06 % and 0.009 degrees free, 0.01 % and 0.002 degrees
        // rotating, today.
        EXPECT_LT(focalError, free ? 0.01 : 0.002);
        EXPECT_LT(turn, free ? 0.05 : 0.01);
    }
}

// A job reads each frame's matte from the host once, whichever pass asks for
// it: the in-call loop reads them in a row from the key frame on, before the
// session steps through them; the render-driven steps as the forward pass
// reaches each frame, the backward pass from what was kept.
TEST(VantageTracking, EachFramesMatteIsFetchedOnce) {
    const Frames& frames = smallClip();
    // Replaces the rig's all-white matte by a box of 61 x 57 pixels, from (100, 40) to (160, 96).
    // The fetch list is cleared so that only the run's own reads are counted.
    auto maskedBox = [&](Rig& rig) {
        FakeClip& mask = *rig.host.clip("mask");
        auto& m = mask.setDefaultImage<KvTextureSingle8>(frames.width, frames.height);
        for (int y = 0; y < frames.height; ++y)
            for (int x = 0; x < frames.width; ++x)
                m.texel(x, y).value() = x >= 100 && x < 161 && y >= 40 && y < 97 ? 255 : 0;
        mask.fetches.clear();
    };
    // Returns the frames in the order they were read, so a repeated or misplaced fetch shows as
    // well as a missing one.
    auto fetched = [](Rig& rig) {
        std::vector<double> out;
        for (const auto& f : rig.host.clip("mask")->fetches) out.push_back(f.frame);
        return out;
    };
    {
        Rig rig(frames, 10.0, false, true);
        rig.setRange(10.0, 13.0);
        maskedBox(rig);
        runLoop<PixelARGB8>(rig);
        // Four frames, four reads in rising order, although both passes need the mattes.
        EXPECT_EQ(fetched(rig), (std::vector<double>{10.0, 11.0, 12.0, 13.0}));
        EXPECT_FALSE(rig.scene().tracks.empty());
        // No track was seeded on the box the matte masks.
        for (const MultiView::FeatureTrack* t : rig.scene().tracks) {
            const GmVec2 at = t->referenceFeature->position;
            EXPECT_FALSE(at.x >= 100.0f && at.x < 161.0f && at.y >= 40.0f && at.y < 97.0f)
                << at.x << " " << at.y;
        }
    }
    {
        Rig rig(frames, 10.0, false, true);
        rig.setRange(10.0, 13.0);
        rig.host.bools["renderAnalysis"] = true;
        rig.host.setOutputSize(16, 9);
        maskedBox(rig);
        EXPECT_TRUE(rig.effect->trackFeatures());
        // Seven renders complete the run over four frames: the key frame, three steps forwards and
        // three back.
        for (int i = 0; i < 7; ++i)
            rig.effect->renderFrame(Wrapper::makePixelFormat(Wrapper::eComponentRGBA, 8));
        EXPECT_EQ(rig.effect->getAnalysisState(), 0);
        EXPECT_EQ(fetched(rig), (std::vector<double>{10.0, 11.0, 12.0, 13.0}));
        EXPECT_FALSE(rig.scene().tracks.empty());
    }
}
