#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvGradientTracker.h"
#include "kvMultiViewCamera.h"
#include "kvPatchTracker.h"
#include "kvTrackingTestSupport.h"

using Halden::PixelSingleF;
using Halden::MultiView::Camera;
using Halden::MultiView::Feature;
using Halden::MultiView::FeatureTrack;
using Halden::MultiView::GradientTracker;

namespace {

const double kShiftX = 7.3, kShiftY = -4.6;

// Two 1920 x 1080 frames, the second showing the first moved by the shift,
// prepared as the tracker effect prepares them, with tracks seeded on a grid
// in the first.
struct Pair {
    std::vector<std::unique_ptr<FeatureTrack>> tracks;
    Camera first{0, KvRectI(0, 0, 1919, 1079), 0.0, 1.0f};
    Camera second{0, KvRectI(0, 0, 1919, 1079), 1.0, 1.0f};

    Pair(const KvTexture<PixelSingleF>& a, const KvTexture<PixelSingleF>& b, int radius = 5) {
        KvTexture<PixelSingleF> greyA, greyB;
        greyA.build(a);
        greyB.build(b);
        first.prepareImages(greyA, false, 1.0f);
        second.prepareImages(greyB, false, 1.0f);
        for (float y = 40.0f; y < 1060.0f; y += 73.0f)
            for (float x = 35.0f; x < 1900.0f; x += 91.0f) seed(x, y, radius);
    }

    FeatureTrack* seed(float x, float y, int radius) {
        Feature* f = new Feature(&first, 0.0f);
        f->setPosition(GmVec2(x, y));
        first.features.push_back(f);
        tracks.emplace_back(new FeatureTrack);
        FeatureTrack* t = tracks.back().get();
        t->addFeature(f, 1.0f);
        if (radius > 0) {
            EXPECT_TRUE(t->startFromSeed(f, radius));
        }
        return t;
    }
};

class GradientTrackerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        frameA = new KvTexture<PixelSingleF>;
        frameB = new KvTexture<PixelSingleF>;
        TrackingTest::fillShifted(*frameA, 1920, 1080, 0.0, 0.0);
        TrackingTest::fillShifted(*frameB, 1920, 1080, kShiftX, kShiftY);
        for (KvTexture<PixelSingleF>* f : {frameA, frameB})
            f->setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
    }
    static void TearDownTestSuite() {
        delete frameA;
        delete frameB;
    }
    void SetUp() override { Halden::Thread::setProcessorCount(4); }

    static KvTexture<PixelSingleF>* frameA;
    static KvTexture<PixelSingleF>* frameB;
};

KvTexture<PixelSingleF>* GradientTrackerTest::frameA = nullptr;
KvTexture<PixelSingleF>* GradientTrackerTest::frameB = nullptr;

TEST_F(GradientTrackerTest, RecoversAKnownShiftOnce) {
    Pair pair(*frameA, *frameB);
    GradientTracker tracker(nullptr, nullptr);
    tracker.track(&pair.first, &pair.second);

    const std::size_t seeded = pair.tracks.size();
    std::size_t interior = 0, accurate = 0;
    std::vector<const FeatureTrack*> order;
    for (Feature* f : pair.second.features) {
        ASSERT_NE(f->track, nullptr);
        ASSERT_EQ(f->camera, &pair.second);
        const Feature* from = f->track->getFeature(&pair.first);
        ASSERT_NE(from, nullptr);
        order.push_back(f->track);
        const GmVec2 p = from->position;
        if (p.x < 60.0f || p.y < 60.0f || p.x > 1860.0f || p.y > 1020.0f) continue;
        ++interior;
        const double ex = std::fabs(f->position.x - (p.x + kShiftX));
        const double ey = std::fabs(f->position.y - (p.y + kShiftY));
        if (ex <= 0.05 && ey <= 0.05) ++accurate;
        EXPECT_LE(ex, 0.05) << p.x << "," << p.y;
        EXPECT_LE(ey, 0.05) << p.x << "," << p.y;
    }
    EXPECT_GT(interior, seeded / 2);
    EXPECT_EQ(accurate, interior);
    // The new features stand in the order of their candidates.
    std::vector<const FeatureTrack*> expected;
    for (Feature* f : pair.first.features)
        if (f->track && std::find(order.begin(), order.end(), f->track) != order.end())
            expected.push_back(f->track);
    EXPECT_EQ(order, expected);
    EXPECT_TRUE(pair.first.isNeighbour(&pair.second));
    EXPECT_TRUE(pair.second.isNeighbour(&pair.first));

    const std::size_t tracked = pair.second.features.size();
    tracker.track(&pair.first, &pair.second);
    EXPECT_EQ(pair.second.features.size(), tracked);
    EXPECT_EQ(pair.first.neighbours.size(), 1u);
}

// A flicker or a change of exposure between the frames: the second frame
// also brighter or darker as a whole. Compared at its own brightness, every
// window still finds the shift; compared as they were, the difference of
// brightness steered the alignment off, and the check against the seed
// judged its window before the fit had followed the brightness and ended
// the track.
TEST_F(GradientTrackerTest, FollowsTheShiftThroughAChangeOfBrightness) {
    for (const double gain : {0.75, 0.9, 1.12, 1.3}) {
        SCOPED_TRACE(gain);
        KvTexture<PixelSingleF> brighter;
        TrackingTest::fill(brighter, 1920, 1080, [&](int i, int j) {
            return gain * double(frameB->texel(i, j).value());
        });
        brighter.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
        Pair pair(*frameA, brighter);
        GradientTracker tracker(nullptr, nullptr);
        tracker.track(&pair.first, &pair.second);

        std::size_t interior = 0, accurate = 0;
        for (const std::unique_ptr<FeatureTrack>& t : pair.tracks) {
            const GmVec2 p = t->features.front()->position;
            if (p.x < 60.0f || p.y < 60.0f || p.x > 1860.0f || p.y > 1020.0f) continue;
            ++interior;
            const Feature* f = t->getFeature(&pair.second);
            if (!f) continue;
            const double ex = std::fabs(f->position.x - (p.x + kShiftX));
            const double ey = std::fabs(f->position.y - (p.y + kShiftY));
            if (ex <= 0.05 && ey <= 0.05) ++accurate;
        }
        EXPECT_GT(interior, pair.tracks.size() / 2);
        EXPECT_EQ(accurate, interior);
    }
}

TEST_F(GradientTrackerTest, OneWorkerAndManyGiveTheSameTracks) {
    auto run = [&](int workers) {
        TrackingTest::Workers pin(workers);
        Pair pair(*frameA, *frameB);
        GradientTracker tracker(nullptr, nullptr);
        tracker.track(&pair.first, &pair.second);
        std::vector<std::pair<std::size_t, GmVec2>> result;
        for (Feature* f : pair.second.features) {
            std::size_t k = 0;
            while (pair.tracks[k].get() != f->track) ++k;
            result.emplace_back(k, f->position);
        }
        return result;
    };
    const auto one = run(1);
    const auto many = run(4);
    ASSERT_FALSE(one.empty());
    ASSERT_EQ(one.size(), many.size());
    for (std::size_t i = 0; i < one.size(); ++i) {
        EXPECT_EQ(one[i].first, many[i].first);
        EXPECT_EQ(one[i].second.x, many[i].second.x);
        EXPECT_EQ(one[i].second.y, many[i].second.y);
    }
}

// A candidate carried through the pyramids by the per-sample definition of
// the translation, level by level as the tracker does it: windows of the
// template radius (wider on levels of 720 pixels and more, fewer
// iterations there) limited to the level, the translation doubled on the
// way down; the result rounded as features store it. For cameras whose
// pyramid is at the window's scale.
GmVec2 plainTrack(const Camera& P, const Camera& C, const GmVec2& position, int radius) {
    const GmVec2 base = position;
    GmVec2 d(position.x - position.x, position.y - position.y);
    int top = std::min(
        std::min({P.imagePyramid.count, C.imagePyramid.count, C.gradientPyramid.count}) - 2, 8);
    // The coarsest level is at least two windows wide.
    while (top > 0) {
        const int w =
            std::min(P.imagePyramid.level(top).width(), C.imagePyramid.level(top).width());
        if (w >= 2 * (2 * GradientTracker::windowRadius(w, radius) + 1)) break;
        --top;
    }
    auto limit = [](float v, int first, int last) {
        return float(first) > v ? float(first) : std::min(float(last), v);
    };
    KvTexture<float, float> reference, image;
    for (int L = top; L >= 0; --L) {
        const float s = float(1 << L);
        d = GmVec2(d.x / s, d.y / s);
        const GmVec2 p(base.x / s, base.y / s);
        const KvTexture<PixelSingleF>& level = P.imagePyramid.level(L);
        const int firstX = level.x.origin, lastX = firstX + level.width() - 1;
        const int firstY = level.y.origin, lastY = firstY + level.height() - 1;
        const int w = lastX - firstX + 1;
        float r = float(radius);
        if (w >= 720) r = r * std::min(float(w) / 720.0f, 2.0f);
        const float h = std::floor(r + 0.5f) + 0.5f;
        const GmBox2 window(limit(p.x - h, firstX, lastX), limit(p.x + h, firstX, lastX),
                            limit(p.y - h, firstY, lastY), limit(p.y + h, firstY, lastY));
        Halden::Tracker::makeFloatView(level, reference);
        Halden::Tracker::makeFloatView(C.imagePyramid.level(L), image);
        TrackingTest::referenceTranslation(d, window, reference, image, C.gradientPyramid.level(L),
                                           w < 720 ? 25 : 10);
        d = GmVec2(d.x * s, d.y * s);
    }
    return Halden::MultiView::roundedPosition(GmVec2(base.x + d.x, base.y + d.y));
}

// Every tracked position is the definition's, bit for bit, on any number of
// workers: candidates inside, along the edges and on the corners (the
// coarse levels' windows all reach an edge), without a template so that
// none is dropped.
TEST_F(GradientTrackerTest, TrackedPositionsAreThePerSampleDefinitionsOnAnyWorkers) {
    TrackingTest::forEachSumsForm([&](Halden::Tracker::detail::SumsForm form) {
        SCOPED_TRACE(TrackingTest::formName(form));
        for (int workers : {1, 3}) {
            SCOPED_TRACE(workers);
            TrackingTest::Workers pin(workers);
            Pair pair(*frameA, *frameB, 0);
            ASSERT_EQ(pair.first.imagePyramid.width(), 1920);
            for (const GmVec2 p :
                 {GmVec2(0.0f, 0.0f), GmVec2(1919.75f, 1079.75f), GmVec2(0.5f, 1079.0f),
                  GmVec2(1919.0f, 3.25f), GmVec2(960.3f, 0.0f), GmVec2(2.0f, 540.6f)})
                pair.seed(p.x, p.y, 0);
            GradientTracker tracker(nullptr, nullptr);
            tracker.track(&pair.first, &pair.second);
            ASSERT_EQ(pair.second.features.size(), pair.tracks.size());
            for (const Feature* f : pair.second.features) {
                const GmVec2 from = f->track->getFeature(&pair.first)->position;
                const GmVec2 expected =
                    plainTrack(pair.first, pair.second, from, int(tracker.settings().patchRadius));
                EXPECT_EQ(f->position.x, expected.x) << from.x << "," << from.y;
                EXPECT_EQ(f->position.y, expected.y) << from.x << "," << from.y;
            }
        }
    });
}

TEST_F(GradientTrackerTest, MissingCamerasAndPyramidsAreRefused) {
    Pair pair(*frameA, *frameB);
    GradientTracker tracker(nullptr, nullptr);
    struct Case {
        Camera* previous;
        Camera* current;
        const char* text;
    };
    for (const Case& c :
         {Case{nullptr, &pair.second, "camera1"}, Case{&pair.first, nullptr, "camera2"}}) {
        try {
            tracker.track(c.previous, c.current);
            ADD_FAILURE() << "no exception";
        } catch (Halden::Exceptions::NullPointer& e) {
            const Halden::Exceptions::ExceptionRecord& r = e.record();
            ASSERT_EQ(r.values.size(), 1u);
            EXPECT_EQ(r.values.begin()->second.text(), c.text);
        }
    }

    // A camera without pyramids has no scale: an error, never a position
    // divided by zero.
    Camera bare(0, KvRectI(0, 0, 1919, 1079), 2.0, 1.0f);
    const std::size_t before = pair.first.features.size();
    EXPECT_THROW(tracker.track(&pair.first, &bare), Halden::Exceptions::BadValue);
    EXPECT_TRUE(bare.features.empty());
    EXPECT_EQ(pair.first.features.size(), before);
}

TEST_F(GradientTrackerTest, TracksWithoutTemplateAlwaysExtendAndUntrackedFeaturesGo) {
    Pair pair(*frameA, *frameB, 0);
    Feature* loose = new Feature(&pair.first, 0.0f);
    loose->setPosition(GmVec2(500.0f, 500.0f));
    pair.first.features.push_back(loose);
    // A second feature of one track in the same camera: the track is still
    // extended once (its first feature is the candidate).
    Feature* twin = new Feature(&pair.first, 0.0f);
    twin->setPosition(GmVec2(900.0f, 600.0f));
    pair.first.features.push_back(twin);
    pair.tracks.front()->addFeature(twin, 1.0f);

    GradientTracker tracker(nullptr, nullptr);
    tracker.track(&pair.first, &pair.second);
    EXPECT_EQ(pair.second.features.size(), pair.tracks.size());
    for (const auto& t : pair.tracks) {
        EXPECT_EQ(t->features.size(), t.get() == pair.tracks.front().get() ? 3u : 2u);
        EXPECT_NE(t->getFeature(&pair.second), nullptr);
        EXPECT_EQ(t->meanScore, 1.0f);
    }
    // The feature without a track was deleted from the first camera.
    EXPECT_EQ(pair.first.features.size(), pair.tracks.size() + 1);
}

// A track that already reaches the current camera is not extended again,
// and cameras with nothing left to track need no pyramids.
TEST_F(GradientTrackerTest, TracksReachingTheCurrentCameraAreLeftAlone) {
    Camera a(0, KvRectI(0, 0, 99, 99), 0.0, 1.0f), b(0, KvRectI(0, 0, 99, 99), 1.0, 1.0f);
    FeatureTrack track;
    Feature* fa = new Feature(&a, 0.0f);
    Feature* fb = new Feature(&b, 0.0f);
    a.features.push_back(fa);
    b.features.push_back(fb);
    track.addFeature(fa, 1.0f);
    track.addFeature(fb, 1.0f);
    GradientTracker tracker(nullptr, nullptr);
    EXPECT_NO_THROW(tracker.track(&a, &b));
    EXPECT_EQ(track.features.size(), 2u);
    EXPECT_EQ(b.features.size(), 1u);

    // One more track that does need the pyramids: refused as before.
    FeatureTrack pending;
    Feature* fc = new Feature(&a, 0.0f);
    a.features.push_back(fc);
    pending.addFeature(fc, 1.0f);
    EXPECT_THROW(tracker.track(&a, &b), Halden::Exceptions::BadValue);
    EXPECT_EQ(b.features.size(), 1u);

    // With pyramids, a mix: only the open tracks gain a feature.
    Pair pair(*frameA, *frameB, 0);
    const std::size_t open = pair.tracks.size() / 2;
    for (std::size_t k = open; k < pair.tracks.size(); ++k) {
        Feature* f = new Feature(&pair.second, 0.0f);
        f->setPosition(GmVec2(1.0f, 1.0f));
        pair.second.features.push_back(f);
        pair.tracks[k]->addFeature(f, 1.0f);
    }
    const std::size_t before = pair.second.features.size();
    tracker.track(&pair.first, &pair.second);
    EXPECT_EQ(pair.second.features.size(), before + open);
    for (std::size_t k = 0; k < pair.tracks.size(); ++k) {
        EXPECT_EQ(pair.tracks[k]->features.size(), 2u) << k;
        if (k >= open) {
            EXPECT_EQ(pair.tracks[k]->getFeature(&pair.second)->position.x, 1.0f);
        }
    }
}

// Runs a tracking call from inside another parallel run, where it executes
// serially.
struct Outer : Halden::Thread::Forker<Outer> {
    Outer() { target = this; }
    void step(GradientTracker* tracker, Camera* a, Camera* b) {
        if (threadIndex() == 0) tracker->track(a, b);
    }
};

TEST_F(GradientTrackerTest, AParallelCallAfterANestedOneHasAListPerWorker) {
    Pair nested(*frameA, *frameB), top(*frameA, *frameB);
    GradientTracker tracker(nullptr, nullptr);
    Outer outer;
    Camera* a = &nested.first;
    Camera* b = &nested.second;
    GradientTracker* t = &tracker;
    outer.run(&Outer::step, t, a, b);
    const std::size_t serialCount = nested.second.features.size();
    ASSERT_GT(serialCount, 0u);
    tracker.track(&top.first, &top.second);
    ASSERT_EQ(top.second.features.size(), serialCount);
    for (std::size_t i = 0; i < serialCount; ++i) {
        EXPECT_EQ(top.second.features[i]->position.x, nested.second.features[i]->position.x);
        EXPECT_EQ(top.second.features[i]->position.y, nested.second.features[i]->position.y);
    }
}

TEST_F(GradientTrackerTest, NoCandidatesStillLinksTheCameras) {
    Camera a(0, KvRectI(0, 0, 99, 99), 0.0, 1.0f), b(0, KvRectI(0, 0, 99, 99), 1.0, 1.0f);
    Feature* loose = new Feature(&a, 0.0f);
    a.features.push_back(loose);
    GradientTracker tracker(nullptr, nullptr);
    tracker.track(&a, &b);
    EXPECT_TRUE(a.features.empty());
    EXPECT_TRUE(a.isNeighbour(&b));
    EXPECT_TRUE(b.isNeighbour(&a));
}

}  // namespace

// Three 960 x 540 frames, frame n showing the texture at picture(n, x, y),
// with tracks seeded on a grid in the first camera of the order (the last
// frame's when backwards) and tracked one step after the other.
struct ThreeFrames {
    static const int w = 960, h = 540;
    Camera cameras[3] = {{0, KvRectI(0, 0, w - 1, h - 1), 0.0, 1.0f},
                         {0, KvRectI(0, 0, w - 1, h - 1), 1.0, 1.0f},
                         {0, KvRectI(0, 0, w - 1, h - 1), 2.0, 1.0f}};
    Camera* order[3] = {&cameras[0], &cameras[1], &cameras[2]};
    std::vector<std::unique_ptr<FeatureTrack>> tracks;

    template <class F>
    ThreeFrames(F picture, bool backwards, int radius) {
        for (int n = 0; n < 3; ++n) {
            KvTexture<PixelSingleF> frame, grey;
            TrackingTest::fill(frame, w, h,
                               [&](int i, int j) { return picture(n, i + 0.5, j + 0.5); });
            frame.setEdgeModes(KvTexAxis::eClamp, KvTexAxis::eClamp);
            grey.build(frame);
            cameras[n].prepareImages(grey, false, 1.0f);
        }
        if (backwards) std::swap(order[0], order[2]);
        for (float y = 60.0f; y < 480.0f; y += 37.0f)
            for (float x = 60.0f; x < 900.0f; x += 41.0f) {
                Feature* f = new Feature(order[0], 0.0f);
                f->setPosition(GmVec2(x, y));
                order[0]->features.push_back(f);
                tracks.emplace_back(new FeatureTrack);
                tracks.back()->addFeature(f, 1.0f);
                if (radius > 0) {
                    EXPECT_TRUE(tracks.back()->startFromSeed(f, radius));
                }
            }
        // The frame-to-frame step alone: the refinement against the seed's
        // window would hide how the step itself follows the picture.
        GradientTracker::Settings unrefined;
        unrefined.refineAgainstSeeds = false;
        GradientTracker tracker(nullptr, nullptr, unrefined);
        tracker.track(order[0], order[1]);
        tracker.track(order[1], order[2]);
    }
};

// Three frames of a steady zoom about the picture's centre, tracked one step
// after the other, in frame order or backwards from the last frame. The
// first step has no earlier one to learn the zoom from and slides as a
// translation between windows of one size does; the second reads its
// reference at the first step's scale and follows the picture, alike on
// any number of workers.
TEST(GradientTrackerZoomTest, TheSecondStepOfASteadyZoomFollowsThePicture) {
    const double cx = 480.0, cy = 270.0;
    struct Case {
        double scale;  // per frame
        bool backwards;
    };
    for (const Case k : {Case{1.02, false}, Case{1.02, true}, Case{1.0 / 1.02, false}}) {
        SCOPED_TRACE(k.scale);
        SCOPED_TRACE(k.backwards);
        auto picture = [&](int n, double x, double y) {
            const double s = std::pow(k.scale, n);
            return TrackingTest::texture(cx + (x - cx) / s, cy + (y - cy) / s);
        };
        // The scale from one camera of the order to the next.
        const double step = k.backwards ? 1.0 / k.scale : k.scale;
        std::vector<GmVec2> ends[2];
        for (int workers : {1, 3}) {
            TrackingTest::Workers pin(workers);
            ThreeFrames clip(picture, k.backwards, 5);
            std::vector<double> first, second;
            for (const std::unique_ptr<FeatureTrack>& t : clip.tracks) {
                const Feature* a = t->getFeature(clip.order[0]);
                const Feature* b = t->getFeature(clip.order[1]);
                const Feature* c = t->getFeature(clip.order[2]);
                if (!a || !b || !c) continue;
                // A step's error from where it started.
                auto error = [&](const Feature* from, const Feature* to) {
                    return std::hypot(to->position.x - (cx + step * (from->position.x - cx)),
                                      to->position.y - (cy + step * (from->position.y - cy)));
                };
                first.push_back(error(a, b));
                second.push_back(error(b, c));
                ends[workers == 1 ? 0 : 1].push_back(c->position);
            }
            ASSERT_GT(second.size(), clip.tracks.size() / 2);
            std::sort(first.begin(), first.end());
            std::sort(second.begin(), second.end());
            const double firstMedian = first[first.size() / 2];
            const double secondMedian = second[second.size() / 2];
            EXPECT_LT(secondMedian, 0.01);
            EXPECT_LT(second.back(), 0.05);
            EXPECT_LT(secondMedian * 3.0, firstMedian);
        }
        ASSERT_EQ(ends[0].size(), ends[1].size());
        for (std::size_t i = 0; i < ends[0].size(); ++i) {
            EXPECT_EQ(ends[0][i].x, ends[1][i].x);
            EXPECT_EQ(ends[0][i].y, ends[1][i].y);
        }
    }
}

// A change of scale that differs across the picture (as depth makes it
// for a moving camera) is not followed: the left half grows, the right
// half stays, and every step is the plain translation's, bit for bit.
TEST(GradientTrackerZoomTest, AChangeOfScaleThePictureDoesNotShareIsNotFollowed) {
    auto picture = [](int n, double x, double y) {
        if (x >= 480.0) return TrackingTest::texture(x, y);
        const double s = std::pow(1.03, n);
        return TrackingTest::texture(240.0 + (x - 240.0) / s, 270.0 + (y - 270.0) / s);
    };
    ThreeFrames clip(picture, false, 0);
    GradientTracker plain(nullptr, nullptr);
    std::size_t compared = 0;
    for (const std::unique_ptr<FeatureTrack>& t : clip.tracks) {
        const Feature* b = t->getFeature(clip.order[1]);
        const Feature* c = t->getFeature(clip.order[2]);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(c, nullptr);
        const GmVec2 expected = plainTrack(*clip.order[1], *clip.order[2], b->position,
                                           int(plain.settings().patchRadius));
        EXPECT_EQ(c->position.x, expected.x) << b->position.x << "," << b->position.y;
        EXPECT_EQ(c->position.y, expected.y) << b->position.x << "," << b->position.y;
        ++compared;
    }
    EXPECT_EQ(compared, clip.tracks.size());
}
