/*
 * Sends edit commands as text through the event manager and checks what they leave in the scene,
 * the selection and the logs of the fake host. A test notes the log length n before a command, so
 * that stringWrites(n) and logged(..., n) see only later entries. Where saved data matters, the
 * store is loaded again from its text and tracks are looked up by id, not by a pointer taken
 * before the load. Other tests expect an exception and then check what had already changed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "kvException.h"
#include "kvVantageInteractionSupport.h"

using namespace OverlayTest;

namespace {

using Indices = std::vector<std::int32_t>;
using Strings = std::vector<std::string>;

class EditsTest : public InteractionFixture {
public:
    // The command through the event manager, its console output dropped.
    bool run(const std::string& command) {
        // gtest allows one stderr capture at a time, so the capture has to end on both ways out;
        // left open after a throw, the next CaptureStderr would abort the test program. The
        // rethrow lets the calling test see the exception.
        testing::internal::CaptureStderr();
        try {
            const bool r = manager->eventManager.handleCommand(command);
            testing::internal::GetCapturedStderr();
            return r;
        } catch (...) {
            testing::internal::GetCapturedStderr();
            throw;
        }
    }
    MultiView::FeatureTrack* trackWithId(std::uint32_t id) {
        for (MultiView::FeatureTrack* t : scene().tracks)
            if (t->id == id) return t;
        return nullptr;
    }
    // The store as a reload from its saved text sees it.
    void reload() {
        testing::internal::CaptureStderr();
        ASSERT_TRUE(effect->loadDataStore());
        testing::internal::GetCapturedStderr();
    }
};

}  // namespace

TEST_F(EditsTest, DeleteWithNothingSelectedOnlyRefreshes) {
    select({});
    const std::size_t n = host.log.size();
    EXPECT_TRUE(run("Execute delete"));
    EXPECT_EQ(scene().tracks.size(), 6u);
    EXPECT_TRUE(stringWrites(n).empty());
    EXPECT_EQ(widget->lastRefreshTime, 0.0);

    // With a selection the render features are collected before anything is saved.
    select({4});
    // A value that no frame here has: the 0.25 expected below can then only come from the delete
    // collecting the features again. The frame kept there is the untruncated one.
    effect->renderFeatures.frame = -7.0;
    host.currentFrame = 0.25;  // the actions work on the frame truncated
    ASSERT_TRUE(run("Execute delete"));
    EXPECT_EQ(scene().tracks.size(), 5u);
    EXPECT_EQ(std::count(scene().tracks.begin(), scene().tracks.end(), tracks[4]), 0);
    EXPECT_EQ(effect->renderFeatures.frame, 0.25);
    // n dates from before the empty delete, which wrote nothing, so this is the full list for one
    // delete: data, its version, then the render features and theirs.
    EXPECT_EQ(stringWrites(n), (Strings{"serialData", "serialDataVersion", "renderFeatures",
                                        "renderFeaturesVersion"}));
    EXPECT_EQ(selection(), Indices{}) << "the refresh reset the selection";
}

TEST_F(EditsTest, ADeletedGroupedTrackIsGoneFromItsGroupAfterSaveAndReload) {
    const std::uint32_t kept = tracks[1]->id;
    effect->dataStore().trackGroups.push_back({tracks[0], tracks[1]});
    select({0});
    ASSERT_TRUE(run("Execute delete"));
    reload();
    const auto& groups = effect->dataStore().trackGroups;
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(std::count(groups[0].begin(), groups[0].end(), trackWithId(kept)), 1);
    // An empty slot may stay where the deleted track was; a non-null pointer to anything but the
    // kept track fails.
    for (MultiView::FeatureTrack* t : groups[0])
        EXPECT_TRUE(t == nullptr || t == trackWithId(kept)) << "a deleted track in a group";
    EXPECT_EQ(scene().tracks.size(), 5u);
}

TEST_F(EditsTest, AVerifiedFlagSurvivesSaveAndReload) {
    const std::uint32_t id = tracks[2]->id;
    select({2});
    ASSERT_TRUE(run("Execute Toggle Good Track"));
    reload();
    ASSERT_NE(trackWithId(id), nullptr);
    EXPECT_TRUE(trackWithId(id)->verified);

    // Twice leaves it as it was, and saves again.
    widget->refresh(false, false);
    // The refresh comes between reload and select so that the markers match the newly loaded
    // tracks.
    select({2});
    ASSERT_TRUE(run("Execute Toggle Good Track"));
    reload();
    EXPECT_FALSE(trackWithId(id)->verified);
}

TEST_F(EditsTest, AGroundPlaneCommitUpdatesTheHostCameraWhenItExists) {
    // The control's default: a fake control reads 0, "Known", with no focal
    // length given, which Create Scene cannot key as a zoom.
    host.ints["focalLengthType"] = 4;
    // Create Scene names a host camera; from then on edits rewrite it.
    ASSERT_TRUE(run("Execute Create Scene"));
    const std::string camera = host.strings["hostCameraName"];
    ASSERT_FALSE(camera.empty());
    // Both lengths are taken after Create Scene, whose own log entries could otherwise satisfy the
    // checks below.
    const std::size_t n = host.log.size(), aeBefore = ae->log.size();
    ASSERT_TRUE(run("Execute Reset Ground Plane"));
    const Strings w = stringWrites(n);
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w[0], "serialData");
    EXPECT_TRUE(logged("createProgress Calculating Camera Parameters", n)) << "Create Scene ran";
    EXPECT_NE(std::find(ae->log.begin() + std::ptrdiff_t(aeBefore), ae->log.end(),
                        "setHostCamera " + camera),
              ae->log.end());
}

TEST_F(EditsTest, SetOriginWithoutSelectionDoesNothing) {
    select({});
    const std::size_t n = host.log.size();
    EXPECT_TRUE(run("Execute Set Origin"));
    EXPECT_TRUE(effect->dataStore().sceneTransform.is_identity());
    EXPECT_TRUE(stringWrites(n).empty());
    EXPECT_FALSE(logged("createProgress Setting Camera Data", n));
}

TEST_F(EditsTest, UpdateStatsThreeTimesRunsOnePass) {
    auto passes = [this] {
        return std::count(host.log.begin(), host.log.end(), "createProgress Setting Solve Results");
    };
    // The three commands only raise the request; the first update() runs the pass and clears the
    // flag, and the second finds nothing to do.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(run("Execute Update Stats"));
    EXPECT_EQ(passes(), 0) << "deferred to the update after a draw";
    widget->update();
    widget->update();
    EXPECT_EQ(passes(), 1);
    EXPECT_FALSE(widget->statsUpdateRequested);
}

TEST_F(EditsTest, AxisAndPlaneEditsWithoutACameraThrowAndSaveNothing) {
    select({0, 1, 2});
    host.currentFrame = 9.0;  // no camera there
    const std::size_t n = host.log.size();
    for (const char* command :
         {"Execute Set X", "Execute Set Y", "Execute Set Z", "Execute Set On Ground Plane",
          "Execute create solid", "Execute null object", "Execute multiple null objects"}) {
        SCOPED_TRACE(command);
        // EXPECT_THROW would check the type alone, while here the record must also name the null
        // pointer, "camera". ADD_FAILURE is not fatal, so the remaining commands still run after a
        // miss.
        try {
            run(command);
            ADD_FAILURE() << "no exception";
        } catch (Halden::Exceptions::NullPointer& e) {
            EXPECT_EQ(e.record().values.at(0).text(), "camera");
        }
    }
    EXPECT_TRUE(stringWrites(n).empty());
    EXPECT_EQ(ae->count("Solid") + ae->count("NullObject"), 0);
    EXPECT_TRUE(effect->dataStore().sceneTransform.is_identity());
}

TEST_F(EditsTest, WhatAnActionChangedBeforeAThrowStays) {
    // The host refuses the 3D view's cache, the last write of a delete.
    select({0, 1});
    host.refusedWrites.insert("renderFeatures");
    const std::size_t n = host.log.size();
    EXPECT_THROW(run("Execute delete"), Halden::Exceptions::AfterEffects::ParamCheckoutFailed);
    // Nothing is rolled back: 6 - 2 = 4 tracks remain, and the two data writes made before the
    // refusal stand.
    EXPECT_EQ(scene().tracks.size(), 4u);
    EXPECT_EQ(stringWrites(n), (Strings{"serialData", "serialDataVersion"}));
}
