/*
 * Runs the scene-creation and clean-up commands of an effect against a fake host and a fake
 * composition. A test first fills the data store with cameras and tracks and sets parameter values
 * on the host, then calls the command. It then judges the outcome by what the command left behind:
 * layers, keys, stored names, messages and the host's log. Messages and keys pile up over
 * successive calls, so a test that checks an exact count clears them first or counts the earlier
 * ones too. The second fixture builds tracks by hand, to place them just inside or just outside
 * the rejection limits.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPoint3D.h"
#include "kvVantageSceneFixture.h"
#include "kvVantageSolveSupport.h"

namespace MultiView = Halden::MultiView;
using Halden::Test::FakeAESpecific;
using VantageTest::addKnownCamera;
using VantageTest::addKnownTrack;

namespace {

// GoogleTest builds a new fixture object for each test, so layers, keys, messages and stored names
// never carry over from one test to the next. Within one test they do persist, which the reuse
// tests depend on.
class CreateSceneTest : public ::testing::Test, public VantageTest::EffectOnHost {
protected:
    void solvedScene() { VantageTest::buildSolvedScene(effect->dataStore(), 4, 6); }
    // Counts log entries that start with the prefix: rfind with position 0 can match only at the
    // very start. A name given in full still acts as a prefix, so "setHostCamera A" would also
    // count an entry for "setHostCamera AB".
    int count(const std::string& prefix) const {
        return int(std::count_if(ae.log.begin(), ae.log.end(),
                                 [&](const std::string& e) { return e.rfind(prefix, 0) == 0; }));
    }
    // Bound after the EffectOnHost base is built, as host must exist by then. Every test of this
    // fixture therefore has a composition; a test that needs a host without one has to make its
    // own EffectOnHost.
    FakeAESpecific& ae = host.useAESpecific();
};

TEST_F(CreateSceneTest, UnsolvedWarnsAndCreatesNothing) {
    addKnownCamera(scene(), 0, false);
    EXPECT_FALSE(effect->createScene());
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text,
              "Warning!\nSolve the camera position before creating a scene.");
    EXPECT_EQ(host.messages[0].type, 2);
    EXPECT_TRUE(ae.layers.empty());
    // The refused command left no scene to hang a layer under, so a layer name and an empty name
    // must both give false.
    EXPECT_FALSE(effect->parentLayerToScene("Solid"));
    EXPECT_FALSE(effect->parentLayerToScene(""));
}

// A known focal length the camera's zoom cannot hold (0, or too long to be
// a number of pixels), at the current frame or at any of its keys, is told
// before any layer is made or key set.
TEST_F(CreateSceneTest, AKnownFocalLengthWithoutAZoomMakesNothing) {
    solvedScene();
    // Type 0 is "Known" in the parameter's option list, the mode in which the zoom comes from
    // knownFocalLength.
    host.ints["focalLengthType"] = 0;
    // NaN marks "no key" because 0 and huge values are themselves under test. 1e308 is still a
    // finite double, so a check for finite input alone would let it through. The third case has a
    // good current value of 50 and a bad key, which proves that the keys are looked at as well.
    const struct Case {
        double focal, keyed;  // the value, and a key's (NaN: no key)
        const char* message;
    } cases[] = {
        {0.0, std::nan(""), "Warning!\nSet a Focal Length above 0 to key the camera's zoom."},
        {1e308, std::nan(""),
         "Warning!\nThe Focal Length is too long to key as the camera's zoom: set the focal "
         "length of the lens, in the units of the film back."},
        {50.0, 1e308,
         "Warning!\nThe Focal Length is too long to key as the camera's zoom: set the focal "
         "length of the lens, in the units of the film back."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.focal);
        // The same effect and host serve all the cases, so messages and keys of the case before
        // must go, or the count of one message and the "no key" cases would be wrong.
        host.messages.clear();
        host.doubles["knownFocalLength"] = c.focal;
        host.keys["knownFocalLength"].clear();
        host.doubleKeys["knownFocalLength"].clear();
        if (!std::isnan(c.keyed)) {
            // The fake host holds key times and key values apart, so both are filled. The key at
            // 1.0 is good and only the one at 2.0 is bad: stopping after the first key would miss
            // it.
            host.keys["knownFocalLength"] = {1.0, 2.0};
            host.doubleKeys["knownFocalLength"][1.0] = 50.0;
            host.doubleKeys["knownFocalLength"][2.0] = c.keyed;
        }
        EXPECT_FALSE(effect->createScene());
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0].text, c.message);
        // The layers are not cleared between cases, so a layer made by any case would also fail
        // the ones after it.
        EXPECT_TRUE(ae.layers.empty());
        EXPECT_TRUE(host.strings["hostCameraName"].empty());
    }
    // With the keys gone and a length of 35 the same effect succeeds, so a refusal leaves nothing
    // behind that blocks a later run.
    host.keys["knownFocalLength"].clear();
    host.doubleKeys["knownFocalLength"].clear();
    host.doubles["knownFocalLength"] = 35.0;
    EXPECT_TRUE(effect->createScene());
    EXPECT_EQ(ae.count("Camera"), 1);
}

TEST_F(CreateSceneTest, FirstRunThenReuseRenameAndReparent) {
    solvedScene();
    ASSERT_TRUE(effect->createScene());
    ASSERT_EQ(ae.count("Camera"), 1);
    ASSERT_EQ(ae.count("NullObject"), 1);
    const std::string camera = host.strings["hostCameraName"];
    const std::string parent = host.strings["hostCameraParentName"];
    EXPECT_EQ(ae.find(camera)->parent, parent);
    // Goes by the stored camera name, which is why renaming the layer below makes it false.
    EXPECT_TRUE(effect->hostCameraExists());
    // Position and rotation at every analysed frame; type 4: no zoom key,
    // the zoom set once.
    EXPECT_EQ(ae.find(camera)->positionKeys.size(), 4u);
    EXPECT_EQ(ae.find(camera)->rotationKeys.size(), 4u);
    EXPECT_TRUE(ae.find(camera)->zoomKeys.empty());
    // One setHostCamera entry for the whole run, although four frames were keyed.
    EXPECT_EQ(count("setHostCamera " + camera), 1);
    EXPECT_TRUE(host.allGroupsClosed());

    // A renamed camera is replaced, the null reused.
    ae.find(camera)->name = "Renamed";
    EXPECT_FALSE(effect->hostCameraExists());
    ASSERT_TRUE(effect->createScene());
    // Two cameras, because the renamed layer is left in the composition and a new one is added
    // beside it.
    EXPECT_EQ(ae.count("Camera"), 2);
    EXPECT_EQ(ae.count("NullObject"), 1);
    const std::string second = host.strings["hostCameraName"];
    EXPECT_NE(second, camera);
    EXPECT_EQ(ae.find(second)->parent, parent);

    // Hung under another layer by hand: that layer becomes the scene's parent.
    ae.addLayer("Rig", "NullObject");
    // Only the layer is changed here, not the stored parent name. The next run must read the
    // parent from the live camera layer and write it back, or "Solid 1" would end up under the old
    // null.
    ae.find(second)->parent = "Rig";
    ASSERT_TRUE(effect->createScene());
    EXPECT_EQ(host.strings["hostCameraParentName"], "Rig");
    ae.addLayer("Solid 1", "Solid");
    EXPECT_TRUE(effect->parentLayerToScene("Solid 1"));
    EXPECT_EQ(ae.find("Solid 1")->parent, "Rig");
}

TEST_F(CreateSceneTest, ZoomKeysByFocalLengthType) {
    solvedScene();
    // Type 3: one zoom key per analysed frame; old zoom keys cleared first.
    host.ints["focalLengthType"] = 3;
    ASSERT_TRUE(effect->createScene());
    // This pointer is read again after the second run. That works because the camera is found by
    // its stored name and reused; a replacement layer would leave these keys untouched.
    FakeAESpecific::Layer* camera = ae.find(host.strings["hostCameraName"]);
    EXPECT_EQ(camera->zoomKeys.size(), 4u);
    // A stray key at a time neither run writes. It would survive if the second run only overwrote
    // keys instead of clearing them.
    camera->zoomKeys[99.0] = 1.0;
    // Type 0 with an animated focal length of 3 keys: exactly those 3.
    host.ints["focalLengthType"] = 0;
    // The solved frames are 0 to 3, so the keys at 5 and 7 show that the zoom follows the
    // parameter's own key times here, not the analysed frames.
    host.keys["knownFocalLength"] = {1.0, 5.0, 7.0};
    ASSERT_TRUE(effect->createScene());
    std::vector<double> frames;
    for (const auto& k : camera->zoomKeys) frames.push_back(k.first);
    EXPECT_EQ(frames, (std::vector<double>{1.0, 5.0, 7.0}));
}

// A solve whose cameras cannot all be shown (damaged data) would key the
// camera layer to zeros and drop the solved-camera keys: it changes nothing.
TEST_F(CreateSceneTest, ADamagedSolveIsRefusedAndChangesNothing) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Each damage function writes one NaN and leaves projection.valid alone, so the refusal has to
    // come from the numbers and not from the flag. The first spoils a single camera of four, the
    // second the transform shared by the whole scene.
    const struct {
        const char* what;
        void (*damage)(Halden::Vantage::VantageDataStore&, double);
    } cases[] = {
        {"projection", [](Halden::Vantage::VantageDataStore& s,
                          double v) { s.scene.cameras[2]->projection.matrix(0, 3) = v; }},
        {"scene transform",
         [](Halden::Vantage::VantageDataStore& s, double v) { s.sceneTransform(1, 1) = v; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The damage stays in the data store, so each case needs its own effect and host.
        VantageTest::EffectOnHost fresh;
        FakeAESpecific& composition = fresh.host.useAESpecific();
        VantageTest::buildSolvedScene(fresh.effect->dataStore(), 4, 6);
        ASSERT_TRUE(fresh.effect->createScene());
        const std::string camera = fresh.host.strings["hostCameraName"];
        // These are copies taken before the damage. NaN is unequal to itself, so a position key
        // rewritten with it would fail the comparison below.
        const auto positions = composition.find(camera)->positionKeys;
        const auto solvedKeys = fresh.host.cameraKeys["myCam"];
        ASSERT_EQ(positions.size(), 4u);
        fresh.host.messages.clear();

        c.damage(fresh.effect->dataStore(), nan);
        EXPECT_FALSE(fresh.effect->createScene());
        ASSERT_EQ(fresh.host.messages.size(), 1u);
        EXPECT_EQ(fresh.host.messages[0].text,
                  "Warning!\nThe solve is damaged; solve the camera again.");
        EXPECT_EQ(composition.count("Camera"), 1);
        EXPECT_EQ(composition.find(camera)->positionKeys, positions);
        EXPECT_EQ(fresh.host.cameraKeys["myCam"].size(), solvedKeys.size());
        // The solved-camera write alone refuses as well.
        EXPECT_FALSE(fresh.effect->setCameraData());
        EXPECT_EQ(fresh.host.cameraKeys["myCam"].size(), solvedKeys.size());
    }
}

// Only solved frames are keyed: an unsolved frame holds no camera of another
// frame, loses the key an earlier scene left there, and the user is told.
TEST_F(CreateSceneTest, OnlySolvedFramesAreKeyed) {
    VantageTest::buildSolvedScene(effect->dataStore(), 6, 6);
    ASSERT_TRUE(effect->createScene());
    const std::string camera = host.strings["hostCameraName"];
    ASSERT_EQ(ae.find(camera)->positionKeys.size(), 6u);
    host.messages.clear();

    // Clearing the flag on two of six cameras makes a partial solve. That still counts as success,
    // unlike a damaged one: the result is true and the message carries no "Warning!".
    scene().cameras[4]->projection.valid = false;
    scene().cameras[5]->projection.valid = false;
    ASSERT_TRUE(effect->createScene());
    std::vector<double> keyed;
    for (const auto& k : ae.find(camera)->positionKeys) keyed.push_back(k.first);
    EXPECT_EQ(keyed, (std::vector<double>{0, 1, 2, 3}));
    EXPECT_EQ(ae.find(camera)->rotationKeys.size(), 4u);
    EXPECT_EQ(host.cameraKeys["myCam"].count(4.0), 0u);
    EXPECT_EQ(host.cameraKeys["myCam"].count(5.0), 0u);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text,
              "2 of the 6 analysed frames are not solved and have no camera key.");
}

// A camera at a frame past the host's time range (damaged or hand-made data)
// is not keyed anywhere, and the user is told.
TEST_F(CreateSceneTest, ACameraOutsideTheHostsRangeIsNotKeyed) {
    VantageTest::buildSolvedScene(effect->dataStore(), 4, 6);
    // Ten times the limit of 1e8 set on the next line, while frames 0 to 2 stay within it.
    scene().cameras[3]->frame = 1e9;
    ae.keyableLimit = 1e8;
    ASSERT_TRUE(effect->createScene());
    const std::string camera = host.strings["hostCameraName"];
    std::vector<double> keyed;
    for (const auto& k : ae.find(camera)->positionKeys) keyed.push_back(k.first);
    EXPECT_EQ(keyed, (std::vector<double>{0, 1, 2}));
    EXPECT_EQ(host.cameraKeys["myCam"].count(1e9), 0u);
    // Nor do the statistics key it.
    effect->updateTrackStats(false);
    effect->setSolveResults(false);
    for (const char* name : {"numTracks", "keyframe", "rmsErrorPerFrame"}) {
        SCOPED_TRACE(name);
        // Without this check a statistic that wrote no keys at all would pass the next line.
        EXPECT_FALSE(host.doubleKeys[name].empty());
        EXPECT_EQ(host.doubleKeys[name].count(1e9), 0u);
    }
    // Messages were not cleared after createScene, so a single one also means that the two
    // statistics calls did not repeat the warning.
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text,
              "Warning!\n1 solved cameras lie outside the host's time range and were not "
              "keyed.");
}

TEST_F(CreateSceneTest, WithoutTheCompositionNothingIsWritten) {
    // This host never had useAESpecific called, so the effect finds no composition. The fixture's
    // own host has one and cannot be used.
    VantageTest::EffectOnHost other;
    VantageTest::buildSolvedScene(other.effect->dataStore(), 3, 4);
    // Drops what building the scene may have logged, so that the loop below sees only entries from
    // the failed command.
    other.host.log.clear();
    EXPECT_THROW(other.effect->createScene(), Halden::Exceptions::Wrapper::HostInadequate);
    for (const std::string& e : other.host.log)
        EXPECT_EQ(e.rfind("set", 0), std::string::npos) << e;
}

// The four buttons run their commands.
TEST_F(CreateSceneTest, ButtonsRunTheirCommands) {
    effect->notifyParam("solveCamera", 0);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].text,
              "Warning!\nTrack some features before solving the camera position.");
    addKnownCamera(scene(), 0, false);
    effect->notifyParam("createScene", 0);
    // The message of the first button is still in the list, hence two, with the new one at index
    // 1.
    ASSERT_EQ(host.messages.size(), 2u);
    EXPECT_EQ(host.messages[1].text,
              "Warning!\nSolve the camera position before creating a scene.");
    auto* t = addKnownTrack(scene(), std::vector<MultiView::Camera*>{scene().cameras[0]},
                            GmVec4(0.0f, 0.0f, 0.0f, 1.0f), false);
    // The track has one feature, on one camera, so its lifetime of 1 is below the limit of 2 and
    // the second button removes it.
    host.doubles["minTrackLifetimeTh"] = 2.0;
    effect->notifyParam("deleteUnsolved", 0);  // unsolved: nothing
    EXPECT_EQ(scene().tracks.size(), 1u);
    effect->notifyParam("deleteRejected", 0);
    EXPECT_TRUE(scene().tracks.empty()) << t;
}

// ---- Clean-up ----------------------------------------------------------------------------

class CleanupTest : public ::testing::Test, public VantageTest::EffectOnHost {
protected:
    // A track of n features on consecutive frames from first, moving by step
    // pixels per frame along x.
    MultiView::FeatureTrack* line(int first, int n, float step) {
        auto* t = new MultiView::FeatureTrack();
        scene().addTrack(t);
        for (int i = 0; i < n; ++i) {
            MultiView::Camera* c = scene().findCamera(0, first + i);
            // Lines that overlap in time share one camera per frame. Cameras made here are
            // unsolved, so no solve error can play a part in the tests built on them.
            if (!c) c = addKnownCamera(scene(), first + i, false);
            auto* f = new MultiView::Feature(c, 0.5f);
            f->setPosition(GmVec2(100.0f + step * float(i), 50.0f));
            // A feature is listed both by its camera and by its track; the two lists must be kept
            // in step.
            c->features.push_back(f);
            t->addFeature(f, 0.5f);
        }
        return t;
    }
    Halden::Vantage::VantageDataStore& store() { return effect->dataStore(); }
    bool alive(const MultiView::FeatureTrack* t) {
        // Compares addresses and never follows the pointer, so it can be asked about a track the
        // command has removed.
        return std::find(scene().tracks.begin(), scene().tracks.end(), t) != scene().tracks.end();
    }
};

TEST_F(CleanupTest, LifetimeDistanceVerifiedAndGaps) {
    // These lengths straddle the lifetime limit of 10: nine features are too few, exactly ten are
    // enough.
    auto* nine = line(0, 9, 1.0f);
    auto* ten = line(0, 10, 1.0f);
    // Steps of 2.0005 and 2.002 against a limit of 2.0: the first is kept and the second rejected,
    // so the comparison allows a small tolerance that lies between 0.0005 and 0.002.
    auto* close = line(0, 12, 2.0005f);
    auto* far = line(0, 12, 2.002f);
    // One feature is far below the lifetime limit, so only the verified flag can keep this track.
    auto* verified = line(0, 1, 0.0f);
    verified->verified = true;
    // A gap of two frames with a long jump is no step.
    auto* gap = line(0, 12, 1.0f);
    MultiView::Feature* last = gap->features.back();
    // The camera's entry is taken out before the delete, or its list would hold a dangling
    // pointer.
    last->camera->features.erase(
        std::find(last->camera->features.begin(), last->camera->features.end(), last));
    delete last;
    auto* jumped = new MultiView::Feature(addKnownCamera(scene(), 30, false), 0.5f);
    // From (110, 50) on frame 10 to (600, 500) on frame 30 is about 665 pixels, which would break
    // the limit of 2 if it counted as one step.
    jumped->setPosition(GmVec2(600.0f, 500.0f));
    jumped->camera->features.push_back(jumped);
    gap->addFeature(jumped, 0.5f);
    store().trackGroups.push_back({nine, ten});

    host.doubles["minTrackLifetimeTh"] = 10.0;
    host.doubles["maxTrackDistanceTh"] = 2.0;
    host.doubles["maxSolvePerTrackErrorTh"] = 0.0;  // unsolved: never looked at
    host.doubles["maxSolvePerFrameErrorTh"] = 0.0;
    const std::string before = host.strings["serialData"];
    effect->deleteRejectedTracks();

    EXPECT_FALSE(alive(nine));
    EXPECT_TRUE(alive(ten));
    EXPECT_TRUE(alive(close));
    EXPECT_FALSE(alive(far));
    EXPECT_TRUE(alive(verified));
    EXPECT_TRUE(alive(gap));
    // The slot of a removed track becomes null instead of being erased, so the group keeps its
    // size and "ten" its index.
    EXPECT_EQ(store().trackGroups[0], (std::vector<MultiView::FeatureTrack*>{nullptr, ten}));
    EXPECT_NE(host.strings["serialData"], before) << "the edit was not saved";

    // Unsolved: Delete Unsolved does nothing at all.
    host.log.clear();
    const std::size_t tracks = scene().tracks.size();
    effect->deleteUnsolvedTracks();
    EXPECT_EQ(scene().tracks.size(), tracks);
    for (const std::string& e : host.log) EXPECT_EQ(e.rfind("set", 0), std::string::npos) << e;
}

TEST_F(CleanupTest, SolvedErrorsAndPointlessTracks) {
    std::vector<MultiView::Camera*> cams;
    for (int f = 0; f < 12; ++f) cams.push_back(addKnownCamera(scene(), f));
    auto* good = addKnownTrack(scene(), cams, GmVec4(0.1f, 0.2f, 0.0f, 1.0f));
    auto* bad = addKnownTrack(scene(), cams, GmVec4(-0.3f, 0.1f, 0.2f, 1.0f));
    MultiView::Feature* f = bad->features.front();
    // Moves one feature 5 pixels along x, against error limits of 1. The good track is left as
    // built and must survive the same pass.
    f->setPosition(GmVec2(f->position.x + 5.0f, f->position.y));
    auto* pointless = addKnownTrack(scene(), cams, GmVec4(0.5f, 0.5f, 0.5f, 1.0f), false);
    // The third track is left out: it has no solved point, so there is no solve error to reject it
    // by, and only deleteUnsolvedTracks removes it.
    for (auto* t : {good, bad}) t->point->solved = true;
    // Frames the solve left out, and a track seen on them only.
    std::vector<MultiView::Camera*> later;
    for (int f = 12; f < 16; ++f) later.push_back(addKnownCamera(scene(), f, false));
    auto* unjudged = addKnownTrack(scene(), later, GmVec4(0.5f, 0.5f, 0.5f, 1.0f), false);
    // Lifetime and distance limits are loose enough to reject nothing here, which leaves the solve
    // errors to decide.
    host.doubles["minTrackLifetimeTh"] = 1.0;
    host.doubles["maxTrackDistanceTh"] = 1000.0;
    host.doubles["maxSolvePerTrackErrorTh"] = 1.0;
    host.doubles["maxSolvePerFrameErrorTh"] = 1.0;

    effect->deleteRejectedTracks();
    EXPECT_TRUE(alive(good));
    EXPECT_FALSE(alive(bad));
    EXPECT_TRUE(alive(pointless));
    EXPECT_TRUE(alive(unjudged));
    effect->deleteUnsolvedTracks();
    EXPECT_FALSE(alive(pointless));
    EXPECT_TRUE(alive(good));
    // Seen only on frames 12 to 15, which have no solved camera, so its missing point is no proof
    // that the solve failed on it.
    EXPECT_TRUE(alive(unjudged));
}

TEST_F(CleanupTest, PendingStatisticsAreBroughtUpToDateFirst) {
    // Thresholds at their defaults of 0 would keep nothing that moves.
    auto* moving = line(0, 10, 3.0f);
    // With the flag set, the command must refresh the statistics, and with them the thresholds,
    // before it judges any track. In the other order the steps of 3 pixels would be measured
    // against a limit of 0 and the track would be lost.
    effect->trackStatsPending = true;
    effect->deleteRejectedTracks();
    EXPECT_TRUE(alive(moving));
    EXPECT_FALSE(effect->trackStatsPending);
}

}  // namespace
