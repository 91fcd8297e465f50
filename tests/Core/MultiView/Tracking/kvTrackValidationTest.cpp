#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "kvDetectionTestSupport.h"
#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvFeatureTracker.h"
#include "kvKLTFeatureDetector.h"
#include "kvMpUtilPthread.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"

using namespace DetectionTest;
using Halden::LensDistortion::DistortionModel;
using Halden::LensDistortion::ImageGeometry;
using Halden::LensDistortion::InverseDistortionModel;
using Halden::LensDistortion::LensModel;
using Halden::MultiView::FeatureDetector;
using Halden::MultiView::FeatureTrack;
using Halden::MultiView::FeatureTracker;
using Halden::MultiView::FundamentalMatrixMotionModel;
using Halden::MultiView::HomographyMotionModel;
using Halden::MultiView::Matrix33;
using Halden::MultiView::Scene;

namespace {

const KvRectI kFrame(0, 0, 719, 575);

// The tracker base with its validations; tracking itself is not used here.
class Validator : public FeatureTracker {
public:
    using FeatureTracker::FeatureTracker;
    void track(Camera*, Camera*) override {}
    void setRotating(bool on) {
        Settings s = settings();
        s.rotatingCamera = on;
        setSettings(s);
    }
};

// Tracker settings that judge through a given lens.
FeatureTracker::Settings throughLens(const LensModel& lens) {
    FeatureTracker::Settings s;
    s.lens = lens;
    return s;
}

// Answers every request with one feature and records the counts asked for.
class RecordingDetector : public FeatureDetector {
public:
    std::vector<Feature*> detect(Camera* camera, int32_t count, bool flag) override {
        asked.push_back(count);
        EXPECT_FALSE(flag);
        return {addFeature(camera, 10.0f, 10.0f)};
    }
    std::vector<int32_t> asked;
};

Camera* addCamera(Scene& scene, double frame) {
    Camera* c = scene.addCamera(0, kFrame, frame, 1.0f, 1.0f);
    c->primaryView = true;
    return c;
}

// A track with one feature per given camera at the given positions.
FeatureTrack* addTrack(Scene& scene, const std::vector<Camera*>& cameras,
                       const std::vector<GmVec2>& positions) {
    FeatureTrack* t = new FeatureTrack();
    for (std::size_t i = 0; i < cameras.size(); ++i)
        t->addFeature(addFeature(cameras[i], positions[i].x, positions[i].y), 1.0f);
    scene.addTrack(t);
    return t;
}

// A camera translating along x past a static cloud, and a patch of points
// that moves on its own (downwards) while the camera moves; seen through
// lens when one is given.
struct Sequence {
    Sequence(int frames, int staticCount, int movingCount, double noisePixels,
             const LensModel* lens = nullptr) {
        std::mt19937 random(3);
        std::uniform_real_distribution<double> ux(-1.5, 2.5), uy(-1.8, 1.8), uz(4.5, 10.0);
        std::uniform_real_distribution<double> patch(-0.3, 0.3);
        std::normal_distribution<double> unitNoise(0.0, 1.0);
        const auto noise = [&](std::mt19937& r) {
            return noisePixels > 0.0 ? noisePixels * unitNoise(r) : 0.0;
        };
        for (int t = 0; t < frames; ++t) cameras.push_back(addCamera(scene, double(t)));
        // The lens's frame as the cameras give it: the centre, half the
        // longer side.
        const ImageGeometry geometry{0.0f, 720.0f, 0.0f, 576.0f, 360.0f, 360.0f, 360.0f, 288.0f};
        const LensModel through = lens ? *lens : LensModel();
        const DistortionModel model = DistortionModel::setup(through, geometry);
        const InverseDistortionModel distortion(through, geometry, 50);
        const auto project = [&](double X, double Y, double Z, int t) {
            const double cx = 0.03 * t;
            double x = 360.0 + 600.0 * (X - cx) / Z, y = 288.0 + 600.0 * Y / Z;
            if (lens) {
                const GmVec2 p =
                    model.normalisedToPixel(distortion.distortPoint(GmVec2(float(x), float(y))));
                x = double(p.x);
                y = double(p.y);
            }
            return GmVec2(float(x + noise(random)), float(y + noise(random)));
        };
        for (int i = 0; i < staticCount + movingCount; ++i) {
            const bool moving = i >= staticCount;
            const double X = moving ? 0.5 + patch(random) : ux(random);
            const double Y = moving ? patch(random) : uy(random);
            const double Z = moving ? 6.0 + patch(random) : uz(random);
            std::vector<GmVec2> positions;
            for (int t = 0; t < frames; ++t)
                positions.push_back(project(X, moving ? Y + 0.02 * t : Y, Z, t));
            FeatureTrack* track = addTrack(scene, cameras, positions);
            (moving ? movingTracks : staticTracks).push_back(track);
        }
    }
    Scene scene;
    std::vector<Camera*> cameras;
    std::vector<FeatureTrack*> staticTracks, movingTracks;
};

}  // namespace

// The two residuals: squared transfer distance and one-sided epipolar
// distance, in normalised units.
TEST(MotionModel, Residuals) {
    Camera camera(0, KvRectI(0, 0, 1, 1), 0.0, 1.0f);  // normalised = position - 1
    Feature a(&camera), b(&camera);
    a.setPosition(GmVec2(1.2f, 0.9f));  // (0.2, -0.1)
    vnl_matrix<double> H(3, 3);
    H.set_identity();
    H(0, 2) = 0.1;                        // a moves to (0.3, -0.1)
    b.setPosition(GmVec2(1.35f, 0.95f));  // (0.35, -0.05)
    EXPECT_NEAR(HomographyMotionModel(H, 0.0).residual(&a, &b), 0.05 * 0.05 * 2, 1e-7);

    // Translation along x: epipolar lines are rows.
    Matrix33 F(0.0);
    F(1, 2) = -1.0;
    F(2, 1) = 1.0;
    EXPECT_NEAR(FundamentalMatrixMotionModel(F, 0.0).residual(&a, &b), 0.05 * 0.05, 1e-7);
}

// Seeding asks for the missing number when fewer than numberFeatures x
// refillRatio (rounded) features are on unverified tracks.
TEST(FeatureSeeding, AsksForTheMissingFeatures) {
    struct Case {
        int live;
        int verified;
        int untracked;
        int numberFeatures;
        int asked;  // -1: no detection
    };
    const Case cases[] = {
        {142, 0, 0, 150, 8},  {143, 0, 0, 150, -1}, {0, 20, 0, 150, 150},
        {3, 0, 40, 150, 147}, {0, 0, 0, 0, -1},     {10, 5, 0, 10, -1},
    };
    for (const Case& c : cases) {
        Scene scene;
        Camera* camera = addCamera(scene, 0.0);
        for (int i = 0; i < c.live + c.verified; ++i) {
            FeatureTrack* t = addTrack(scene, {camera}, {GmVec2(float(i % 700), float(i / 700))});
            t->verified = i >= c.live;
        }
        for (int i = 0; i < c.untracked; ++i) addFeature(camera, 5.0f, 5.0f);
        RecordingDetector detector;
        Validator tracker(&scene, &detector);
        const bool seeded = tracker.seedFeatures(camera, c.numberFeatures, 0.95f);
        EXPECT_EQ(seeded, c.asked >= 0) << c.live;
        EXPECT_EQ(detector.asked,
                  c.asked >= 0 ? std::vector<int32_t>{c.asked} : std::vector<int32_t>{})
            << c.live;
    }

    Scene scene;
    Camera* camera = addCamera(scene, 0.0);
    Validator withoutDetector(&scene, nullptr);
    EXPECT_FALSE(withoutDetector.seedFeatures(camera, 150, 0.95f));
    bool thrown = false;
    try {
        withoutDetector.seedFeatures(nullptr, 150, 0.95f);
    } catch (Halden::Exceptions::NullPointer& e) {
        thrown = true;
        ASSERT_FALSE(e.record().values.empty());
        EXPECT_EQ(e.record().values.begin()->second.text(), "camera1 is NULL");
    }
    EXPECT_TRUE(thrown);
}

// With the KLT detector, seeding tops the live tracks up to numberFeatures
// with new, untracked corners away from the tracked ones.
TEST(FeatureSeeding, TopsLiveTracksUpWithDetectedCorners) {
    KvTexture<Halden::PixelSingleF> source;
    renderCheckerboard(source, 1440, 1152, 96, 49);
    Scene scene;
    Camera* camera = scene.addCamera(0, KvRectI(0, 0, 1439, 1151), 0.0, 1.0f, 1.0f);
    camera->prepareImages(source, false, 1.0f);
    for (int i = 0; i < 20; ++i)
        addTrack(scene, {camera},
                 {GmVec2(96.0f * float(i % 15) + 49.0f, 96.0f * float(i / 15) + 49.0f)});
    Halden::MultiView::KLTFeatureDetector detector;
    Validator tracker(&scene, &detector);
    EXPECT_TRUE(tracker.seedFeatures(camera, 50, 0.95f));
    ASSERT_EQ(camera->features.size(), 50u);
    for (std::size_t i = 20; i < 50; ++i) {
        const Feature* f = camera->features[i];
        EXPECT_EQ(f->track, nullptr);
        for (std::size_t j = 0; j < 20; ++j) {
            const GmVec2& old = camera->features[j]->position;
            EXPECT_FALSE(f->position.x == old.x && f->position.y == old.y);
        }
    }
    // A refill ratio of 0 never detects.
    EXPECT_FALSE(tracker.seedFeatures(camera, 50, 0.0f));
}

// Over 30 frames of a camera moving past a static scene, the tracks of a
// patch that moves on its own are rejected and every static track kept,
// also with work beside the model's refinement, which runs once per frame.
TEST(TrackValidation, MotionModelRejectsAnIndependentlyMovingPatch) {
    {
        Sequence s(30, 120, 25, 0.1);
        Validator tracker(&s.scene, nullptr);
        int besideRuns = 0;
        for (std::size_t t = 1; t < s.cameras.size(); ++t)
            tracker.validateMotionModel(s.cameras[t], false, [&] { ++besideRuns; });
        EXPECT_EQ(besideRuns, 29);
        for (const FeatureTrack* t : s.staticTracks) EXPECT_TRUE(t->valid);
        for (const FeatureTrack* t : s.movingTracks) EXPECT_FALSE(t->valid);
    }
    Sequence s(30, 120, 25, 0.1);
    Validator tracker(&s.scene, nullptr);
    for (std::size_t t = 1; t < s.cameras.size(); ++t)
        tracker.validateMotionModel(s.cameras[t], false);
    for (const FeatureTrack* t : s.staticTracks) EXPECT_TRUE(t->valid);
    for (const FeatureTrack* t : s.movingTracks) EXPECT_FALSE(t->valid);
    // The scratch counters hold the shared tracks of the last frame judged.
    EXPECT_EQ(s.cameras[0]->sharedTrackCount, double(120 + 25));

    tracker.removeRejectedTracks(true);
    EXPECT_EQ(s.scene.tracks, s.staticTracks);
    for (const Camera* c : s.cameras) EXPECT_EQ(c->features.size(), 120u);
}

// Seen through a wide barrel lens, the static cloud's tracks bend away from any
// fundamental matrix towards the frame's border, and judged as tracked a
// share of them is rejected with the moving patch. With the lens given
// they are judged corrected, and with it unknown through the first radial
// term fitted to the frames judged so far: every static track stays, the
// patch is still rejected, and the features keep the positions they were
// tracked at.
TEST(TrackValidation, MotionModelJudgesTheTracksThroughTheLens) {
    LensModel lens;
    lens.setCoefficient(0, -0.25f);
    lens.setCoefficient(1, -0.025f);
    enum class Lens { eNone, eGiven, eEstimated };
    for (Lens mode : {Lens::eNone, Lens::eGiven, Lens::eEstimated}) {
        SCOPED_TRACE(mode == Lens::eNone    ? "no lens"
                     : mode == Lens::eGiven ? "given"
                                            : "estimated");
        Sequence s(30, 120, 25, 0.1, &lens);
        std::vector<GmVec2> tracked;
        for (const Camera* c : s.cameras)
            for (const Feature* f : c->features) tracked.push_back(f->position);
        FeatureTracker::Settings settings = throughLens(mode == Lens::eGiven ? lens : LensModel());
        settings.estimateLens = mode == Lens::eEstimated;
        Validator tracker(&s.scene, nullptr, settings);
        for (std::size_t t = 1; t < s.cameras.size(); ++t)
            tracker.validateMotionModel(s.cameras[t], false);
        int rejected = 0;
        for (const FeatureTrack* t : s.staticTracks) rejected += t->valid ? 0 : 1;
        for (const FeatureTrack* t : s.movingTracks) EXPECT_FALSE(t->valid);
        if (mode == Lens::eNone) {
            EXPECT_GE(rejected, 5);
            EXPECT_EQ(tracker.judgedLens().coefficient(0), 0.0f);
            continue;
        }
        EXPECT_EQ(rejected, 0);
        // Estimated, the one term takes the second's share towards the border.
        EXPECT_NEAR(tracker.judgedLens().coefficient(0), mode == Lens::eGiven ? -0.25f : -0.27f,
                    0.02f);
        std::size_t k = 0;
        for (const Camera* c : s.cameras) {
            EXPECT_TRUE(c->savedPositions.empty());
            for (const Feature* f : c->features) {
                ASSERT_LT(k, tracked.size());
                EXPECT_EQ(f->position.x, tracked[k].x);
                EXPECT_EQ(f->position.y, tracked[k].y);
                ++k;
            }
        }
    }
}

// Through a barrel lens an error towards the frame's corner is larger on the
// corrected positions than where it was tracked. A track whose last step
// slipped by the same fraction of a pixel is judged alike in the middle and
// towards the corner: kept below the outlier rule's floor of about 0.8 px,
// and losing the step well past it.
TEST(TrackValidation, MotionModelJudgesASlipInTheTrackedPixels) {
    LensModel lens;
    lens.setCoefficient(0, -0.25f);
    lens.setCoefficient(1, -0.025f);
    const ImageGeometry geometry{0.0f, 720.0f, 0.0f, 576.0f, 360.0f, 360.0f, 360.0f, 288.0f};
    const DistortionModel model = DistortionModel::setup(lens, geometry);
    const InverseDistortionModel distortion(lens, geometry, 50);
    struct Case {
        bool corner;  // towards the lower right corner, else in the middle
        double slip;  // pixels across the track's motion, on the last frame
        bool rejected;
    };
    const Case cases[] = {
        {false, 0.7, false}, {true, 0.7, false}, {false, 1.3, true}, {true, 1.3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.corner ? "corner " : "middle ") << c.slip);
        // A dense cloud: a sparse one bends its fit towards the slipped track.
        Sequence s(30, 600, 0, 0.05, &lens);
        // A static point at depth 5, seen as the cloud is seen.
        const double X = c.corner ? 2.4 : 0.2, Y = c.corner ? 1.7 : 0.0;
        std::vector<GmVec2> positions;
        for (int t = 0; t < 30; ++t) {
            const double x = 360.0 + 120.0 * (X - 0.03 * t), y = 288.0 + 120.0 * Y;
            GmVec2 p = model.normalisedToPixel(distortion.distortPoint(GmVec2(float(x), float(y))));
            if (t == 29) p.y += float(c.slip);
            positions.push_back(p);
        }
        FeatureTrack* slipped = addTrack(s.scene, s.cameras, positions);
        if (c.corner) {
            ASSERT_GT(slipped->features.back()->position.x, 0.7f * 720.0f);
            ASSERT_GT(slipped->features.back()->position.y, 0.8f * 576.0f);
        }
        Validator tracker(&s.scene, nullptr, throughLens(lens));
        for (std::size_t t = 1; t < s.cameras.size(); ++t)
            tracker.validateMotionModel(s.cameras[t], false);
        EXPECT_EQ(slipped->features.size(), c.rejected ? 29u : 30u);
        EXPECT_TRUE(slipped->valid);
    }
}

// The same for a turning camera, judged by a homography, whose floor is
// about 3.8 px: a slip towards the corner counts as much as the same slip
// in the middle.
TEST(TrackValidation, RotatingMotionJudgesASlipInTheTrackedPixels) {
    LensModel lens;
    lens.setCoefficient(0, -0.25f);
    lens.setCoefficient(1, -0.025f);
    const ImageGeometry geometry{0.0f, 720.0f, 0.0f, 576.0f, 360.0f, 360.0f, 360.0f, 288.0f};
    const DistortionModel model = DistortionModel::setup(lens, geometry);
    const InverseDistortionModel distortion(lens, geometry, 50);
    // Where the camera, panned by 0.004 radians a frame, sees the direction
    // (X, Y, 1), through the lens.
    const auto seen = [&](double X, double Y, int t) {
        const double a = 0.004 * t, z = X * std::sin(a) + std::cos(a);
        const double x = 360.0 + 600.0 * (X * std::cos(a) - std::sin(a)) / z;
        const double y = 288.0 + 600.0 * Y / z;
        return model.normalisedToPixel(distortion.distortPoint(GmVec2(float(x), float(y))));
    };
    struct Case {
        bool corner;  // towards the lower right corner, else in the middle
        double slip;  // pixels down, on the last frame
        bool rejected;
    };
    const Case cases[] = {
        {false, 3.0, false}, {true, 3.0, false}, {false, 5.0, true}, {true, 5.0, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.corner ? "corner " : "middle ") << c.slip);
        Scene scene;
        std::vector<Camera*> cameras;
        for (int t = 0; t < 30; ++t) cameras.push_back(addCamera(scene, double(t)));
        std::mt19937 random(5);
        std::uniform_real_distribution<double> ux(-0.45, 0.65), uy(-0.45, 0.45);
        std::normal_distribution<double> noise(0.0, 0.05);
        for (int i = 0; i < 400; ++i) {
            const double X = ux(random), Y = uy(random);
            std::vector<GmVec2> positions;
            for (int t = 0; t < 30; ++t) {
                GmVec2 p = seen(X, Y, t);
                p.x += float(noise(random));
                p.y += float(noise(random));
                positions.push_back(p);
            }
            addTrack(scene, cameras, positions);
        }
        const double X = c.corner ? 0.55 : 0.05, Y = c.corner ? 0.4 : 0.0;
        std::vector<GmVec2> positions;
        for (int t = 0; t < 30; ++t) {
            GmVec2 p = seen(X, Y, t);
            if (t == 29) p.y += float(c.slip);
            positions.push_back(p);
        }
        FeatureTrack* slipped = addTrack(scene, cameras, positions);
        if (c.corner) {
            ASSERT_GT(slipped->features.back()->position.x, 0.7f * 720.0f);
            ASSERT_GT(slipped->features.back()->position.y, 0.8f * 576.0f);
        }
        Validator tracker(&scene, nullptr, throughLens(lens));
        tracker.setRotating(true);
        for (std::size_t t = 1; t < cameras.size(); ++t)
            tracker.validateMotionModel(cameras[t], false);
        EXPECT_EQ(slipped->features.size(), c.rejected ? 29u : 30u);
        EXPECT_TRUE(slipped->valid);
    }
}

// Work beside the validation overlaps the refinement only for general
// motion with a side thread; the rotating model is fitted before it runs.
TEST(TrackValidation, RefinesBesideOnlyForGeneralMotionOnSeveralProcessors) {
    Scene scene;
    Validator tracker(&scene, nullptr);
    Halden::Thread::setProcessorCount(4);
    EXPECT_TRUE(tracker.refinesBeside());
    tracker.setRotating(true);
    EXPECT_FALSE(tracker.refinesBeside());
    tracker.setRotating(false);
    Halden::Thread::setProcessorCount(1);
    EXPECT_FALSE(tracker.refinesBeside());
    Halden::Thread::setProcessorCount(4);
}

// Where the outlier sits decides what is lost: the end just tracked loses
// only its feature, an interior feature or the reference feature condemns
// the whole track. Fewer than 7 shared tracks judge nothing.
TEST(TrackValidation, MotionModelOutlierPlacement) {
    struct Case {
        const char* name;
        int frames;
        int judged;  // camera index validated
        bool backwards;
        int wrong;  // frame of the wrong position
        bool referenceLast;
        bool valid;
        int featuresLeft;
    };
    const Case cases[] = {
        {"end just tracked", 2, 1, false, 1, false, true, 1},
        {"inside the track", 3, 1, false, 1, false, false, 3},
        {"reference, backwards", 2, 0, true, 0, false, false, 2},
        {"end just tracked, backwards", 2, 0, true, 0, true, true, 1},
        {"inside, backwards", 3, 1, true, 1, false, false, 3},
    };
    for (const Case& c : cases) {
        Sequence s(c.frames, 60, 0, 0.0);
        FeatureTrack* bad = s.staticTracks[7];
        for (Feature* f : bad->features)
            if (f->camera->frame == double(c.wrong))
                f->setPosition(GmVec2(f->position.x, f->position.y + 25.0f));
        if (c.referenceLast) bad->referenceFeature = bad->features.back();
        Validator tracker(&s.scene, nullptr);
        tracker.validateMotionModel(s.cameras[std::size_t(c.judged)], c.backwards);
        EXPECT_EQ(bad->valid, c.valid) << c.name;
        EXPECT_EQ(int(bad->features.size()), c.featuresLeft) << c.name;
        for (const FeatureTrack* t : s.staticTracks)
            if (t != bad) {
                EXPECT_TRUE(t->valid && int(t->features.size()) == c.frames) << c.name;
            }
        EXPECT_EQ(s.cameras[std::size_t(c.judged)]->features.size(),
                  std::size_t(60 - (c.featuresLeft < c.frames ? 1 : 0)))
            << c.name;
    }
    {
        // Six shared tracks: no match list, nothing judged.
        Sequence s(2, 6, 0, 0.0);
        FeatureTrack* bad = s.staticTracks[0];
        bad->features.back()->setPosition(GmVec2(100.0f, 100.0f));
        bad->valid = false;
        Validator tracker(&s.scene, nullptr);
        // Work beside the refinement runs once whatever is judged.
        int besideRuns = 0;
        const auto beside = [&] { ++besideRuns; };
        tracker.validateMotionModel(s.cameras[1], false, beside);
        EXPECT_FALSE(bad->valid);
        EXPECT_EQ(bad->features.size(), 2u);
        // At the end of the walking direction, and for a camera not in the
        // scene, nothing changes either.
        tracker.validateMotionModel(s.cameras[0], false, beside);
        tracker.validateMotionModel(s.cameras[1], true, beside);
        Camera stranger(0, kFrame, 5.0, 1.0f);
        tracker.validateMotionModel(&stranger, false, beside);
        tracker.validateMotionModel(nullptr, false, beside);
        tracker.setRotating(true);
        tracker.validateMotionModel(s.cameras[1], false, beside);
        EXPECT_EQ(besideRuns, 6);
        EXPECT_EQ(bad->features.size(), 2u);
    }
}

// Smoothness detaches a track's last feature where the track bends sharply;
// the reference feature and interior features stay; a factor that allows no
// rejection changes nothing.
TEST(TrackValidation, SmoothnessTrimsBentTrackEnds) {
    struct Case {
        const char* name;
        float factor;
        int tracks;
        bool referenceAtEnd;  // the bent track starts at the current camera
        bool continues;       // the bent track has a feature after current
        bool detached;
    };
    const Case cases[] = {
        {"bent end", 0.1f, 40, false, false, true},
        {"reference", 0.1f, 40, true, false, false},
        {"interior", 0.1f, 40, false, true, false},
        {"no rejection allowed", 0.1f, 9, false, false, false},
    };
    for (const Case& c : cases) {
        Scene scene;
        std::vector<Camera*> cams;
        for (int t = 0; t < 4; ++t) cams.push_back(addCamera(scene, double(t)));
        Camera* previous = cams[1];
        Camera* current = cams[2];
        previous->linkNeighbour(cams[0]);
        previous->linkNeighbour(current);
        std::vector<FeatureTrack*> tracks;
        for (int i = 0; i < c.tracks; ++i) {
            const float x = 40.0f + 15.0f * float(i % 8), y = 40.0f + 15.0f * float(i / 8);
            const float vx = 1.0f + 0.1f * float(i % 3), vy = -0.5f;
            std::vector<Camera*> on{cams[0], previous, current};
            std::vector<GmVec2> at{GmVec2(x, y), GmVec2(x + vx, y + vy),
                                   GmVec2(x + 2 * vx, y + 2 * vy)};
            if (i == 3) {
                at[2] = GmVec2(x + 2 * vx + 30.0f, y + 2 * vy);  // a sharp bend
                if (c.continues) {
                    on.push_back(cams[3]);
                    at.push_back(GmVec2(x + 3 * vx, y + 3 * vy));
                }
            }
            tracks.push_back(addTrack(scene, on, at));
        }
        FeatureTrack* bent = tracks[3];
        if (c.referenceAtEnd) bent->referenceFeature = bent->getFeature(current);
        const std::size_t before = bent->features.size();
        Validator tracker(&scene, nullptr);
        tracker.validateSmoothness(previous, current, c.factor);
        EXPECT_EQ(bent->features.size(), before - (c.detached ? 1 : 0)) << c.name;
        EXPECT_EQ(bent->getFeature(current) == nullptr, c.detached) << c.name;
        EXPECT_EQ(current->features.size(), std::size_t(c.tracks - (c.detached ? 1 : 0))) << c.name;
        for (const FeatureTrack* t : tracks) {
            EXPECT_TRUE(t->valid) << c.name;
            if (t != bent) {
                EXPECT_EQ(t->features.size(), 3u) << c.name;
            }
        }
    }
}

// Consistency detaches a feature that moves unlike its nearest neighbours;
// with one or two records every value is 0.
TEST(TrackValidation, ConsistencyTrimsFeaturesMovingAgainstTheirNeighbours) {
    struct Case {
        const char* name;
        int tracks;
        float factor;
        bool detached;
    };
    const Case cases[] = {
        // The cap of one rejection keeps the outlier's neighbours, whose
        // values it raises.
        {"grid of 36", 36, 0.03f, true},
        {"9 records, factor 0.1", 9, 0.1f, false},
        {"two records", 2, 1.0f, false},
    };
    for (const Case& c : cases) {
        Scene scene;
        Camera* previous = addCamera(scene, 0.0);
        Camera* current = addCamera(scene, 1.0);
        std::vector<FeatureTrack*> tracks;
        for (int i = 0; i < c.tracks; ++i) {
            const float x = 100.0f + 20.0f * float(i % 6), y = 100.0f + 20.0f * float(i / 6);
            const float dx = i == 1 ? 25.0f : 2.0f + 0.05f * float(i % 4);
            tracks.push_back(
                addTrack(scene, {previous, current}, {GmVec2(x, y), GmVec2(x + dx, y + 1.0f)}));
        }
        Validator tracker(&scene, nullptr);
        tracker.validateConsistency(previous, current, c.factor);
        EXPECT_EQ(tracks[1]->getFeature(current) == nullptr, c.detached) << c.name;
        EXPECT_EQ(current->features.size(), std::size_t(c.tracks - (c.detached ? 1 : 0))) << c.name;
        for (const FeatureTrack* t : tracks)
            if (t != tracks[1]) {
                EXPECT_EQ(t->features.size(), 2u) << c.name;
            }
    }
}

// The neighbour check of a full frame runs on every worker: the features it
// detaches are the same on one worker and on many, among them every feature
// that moves against the smooth field.
TEST(TrackValidation, ConsistencyDetachesTheSameFeaturesOnAnyWorkerCount) {
    const int saved = Halden::Thread::processorCount();
    std::vector<std::vector<int>> detached;
    for (const int workers : {1, 3, 8}) {
        Halden::Thread::setProcessorCount(workers);
        Scene scene;
        Camera* previous = addCamera(scene, 0.0);
        Camera* current = addCamera(scene, 1.0);
        std::mt19937 random(41);
        std::uniform_real_distribution<float> ux(5.0f, 700.0f), uy(5.0f, 560.0f),
            jitter(-0.2f, 0.2f);
        std::vector<FeatureTrack*> tracks;
        std::vector<bool> outlier;
        for (int i = 0; i < 400; ++i) {
            const float x = ux(random), y = uy(random);
            const bool odd = i % 23 == 5;
            const float dx = odd ? -9.0f : 2.0f + 0.01f * x + jitter(random);
            const float dy = odd ? 7.0f : 1.0f - 0.005f * y + jitter(random);
            tracks.push_back(
                addTrack(scene, {previous, current}, {GmVec2(x, y), GmVec2(x + dx, y + dy)}));
            outlier.push_back(odd);
        }
        Validator tracker(&scene, nullptr);
        tracker.validateConsistency(previous, current, 0.1f);
        std::vector<int> gone;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            const bool lost = !tracks[i]->getFeature(current);
            if (lost) gone.push_back(int(i));
            if (outlier[i]) {
                EXPECT_TRUE(lost) << "track " << i << " on " << workers << " workers";
            }
        }
        detached.push_back(gone);
    }
    Halden::Thread::setProcessorCount(saved);
    // The outliers raise their neighbours' values too; the cap bounds the
    // rejections.
    EXPECT_LE(detached[0].size(), 40u);
    EXPECT_EQ(detached[1], detached[0]);
    EXPECT_EQ(detached[2], detached[0]);
}

// Invalid tracks go; without all, those reaching the last frame stay.
TEST(TrackValidation, RemoveRejectedTracks) {
    for (bool all : {false, true}) {
        Scene scene;
        Camera* a = addCamera(scene, 0.0);
        Camera* b = addCamera(scene, 1.0);
        FeatureTrack* validShort = addTrack(scene, {a}, {GmVec2(1, 1)});
        FeatureTrack* invalidShort = addTrack(scene, {a}, {GmVec2(2, 2)});
        FeatureTrack* invalidToEnd = addTrack(scene, {a, b}, {GmVec2(3, 3), GmVec2(3, 4)});
        FeatureTrack* empty = new FeatureTrack();
        scene.addTrack(empty);
        invalidShort->valid = false;
        invalidToEnd->valid = false;
        empty->valid = false;
        Validator tracker(&scene, nullptr);
        tracker.removeRejectedTracks(all);
        const std::vector<FeatureTrack*> expected =
            all ? std::vector<FeatureTrack*>{validShort}
                : std::vector<FeatureTrack*>{validShort, invalidToEnd};
        EXPECT_EQ(scene.tracks, expected) << all;
        EXPECT_EQ(a->features.size(), all ? 1u : 2u);
        EXPECT_EQ(b->features.size(), all ? 0u : 1u);
    }
}
