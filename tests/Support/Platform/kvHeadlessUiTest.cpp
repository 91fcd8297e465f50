#include <gtest/gtest.h>

#include "kvHeadlessUi.h"

using namespace Halden::Platform;

class HeadlessUiTest : public ::testing::Test {
protected:
    void SetUp() override { HeadlessUi::instance().reset(); }
    HeadlessUi& ui = HeadlessUi::instance();
};

TEST_F(HeadlessUiTest, AlertAnswersFollowTheButtonRule) {
    struct Case {
        int type;
        int scripted;  // 0: none
        int expected;
    } cases[] = {{kAlertYesNo, 0, 1}, {kAlertYesNo, 1, 1}, {kAlertYesNo, 2, 2},
                 {kAlertPlain, 0, 0}, {kAlertPlain, 2, 2}, {3, 0, 0}};
    for (const auto& c : cases) {
        if (c.scripted) ui.script().alertAnswers.push_back(c.scripted);
        EXPECT_EQ(runAlertPanel("T", "%s text", c.type), c.expected) << c.type << "/" << c.scripted;
    }
    ASSERT_EQ(ui.alerts().size(), 6u);
    EXPECT_EQ(ui.alerts()[0].buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(ui.alerts()[3].buttons, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(ui.alerts()[0].text, "%s text");  // literal, never a format
}

TEST_F(HeadlessUiTest, ProgressPanelRecordsAndCancelsAfterScriptedPolls) {
    ui.script().cancelAfterPolls = 2;
    PanelSpec spec;
    spec.title = "Tracking";
    int id = openProgressPanel(spec);
    setProgressBar(id, 0.25);
    EXPECT_EQ(runModalSession(id), kModalSessionContinue);
    setProgressBar(id, 0.5);
    EXPECT_EQ(runModalSession(id), kModalSessionContinue);
    EXPECT_NE(runModalSession(id), kModalSessionContinue);
    EXPECT_NE(runModalSession(id), kModalSessionContinue);  // stays cancelled
    closeProgressPanel(id);
    ASSERT_EQ(ui.panels().size(), 1u);
    EXPECT_EQ(ui.panels()[0].barHistory, (std::vector<double>{0.25, 0.5}));
    EXPECT_TRUE(ui.panels()[0].cancelled);
    EXPECT_FALSE(ui.panels()[0].open);
    EXPECT_NE(runModalSession(id), kModalSessionContinue);  // closed panel
}

TEST_F(HeadlessUiTest, AboutDisplayCaptureAndClickTap) {
    DisplayCapture* c = captureDisplay(mainDisplayId());
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->width, 1920);
    EXPECT_EQ(c->rgba.size(), 1920u * 1080u * 4u);
    int clicks = 0;
    ASSERT_TRUE(createClickTap([&](MouseUp) {
        ++clicks;
        releaseDisplay(mainDisplayId());
        removeClickTap();
    }));
    EXPECT_TRUE(ui.injectMouseUp(MouseUp::Right));
    EXPECT_FALSE(ui.injectMouseUp(MouseUp::Left));
    EXPECT_EQ(clicks, 1);
    EXPECT_FALSE(ui.displayCaptured());

    ui.script().captureFails = true;
    ui.script().tapFails = true;
    EXPECT_EQ(captureDisplay(mainDisplayId()), nullptr);
    EXPECT_FALSE(createClickTap([](MouseUp) {}));
    EXPECT_EQ(captureDisplay(99), nullptr);
}
