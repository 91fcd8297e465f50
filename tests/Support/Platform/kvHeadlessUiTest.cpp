/*
 * Tests the user interface that runs without a screen: alerts, progress panels, display capture,
 * mouse clicks and the progress bar on a terminal. A test scripts answers or failures in the
 * shared HeadlessUi object, calls the free functions that a program would call, then reads back
 * what the object recorded. Since that state is shared by the whole process, the fixture resets it
 * before each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>

#include "kvHeadlessUi.h"

using namespace Halden::Platform;

class HeadlessUiTest : public ::testing::Test {
protected:
    // Resetting before the test, not after it, also covers state left by a test that stopped early
    // at an ASSERT.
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
        // Queued just before its own alert, which uses it up: the plain alert after the scripted 2
        // gets its default 0, not the old answer.
        if (c.scripted) ui.script().alertAnswers.push_back(c.scripted);
        EXPECT_EQ(runAlertPanel("T", "%s text", c.type), c.expected) << c.type << "/" << c.scripted;
    }
    ASSERT_EQ(ui.alerts().size(), 6u);
    EXPECT_EQ(ui.alerts()[0].buttons, (std::vector<std::string>{"Yes", "No"}));
    EXPECT_EQ(ui.alerts()[3].buttons, (std::vector<std::string>{"OK"}));
    EXPECT_EQ(ui.alerts()[0].text, "%s text");  // literal, never a format
}

TEST_F(HeadlessUiTest, ProgressPanelRecordsAndCancelsAfterScriptedPolls) {
    // The first two polls continue and the third reports the cancel.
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
    // The callback removes its own tap while it is running, so the tap has to cope with going away
    // in mid-call. The first injected click finds the tap and returns true; the second finds none,
    // returns false and leaves clicks at 1.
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

namespace {

// Runs a progress panel with standard error sent to fd; what was written to it.
void runPanelWithStderr(int fd) {
    // Flushed before the switch so that earlier output still goes to the old destination, and
    // again before switching back so that the panel's text reaches fd.
    fflush(stderr);
    int saved = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    PanelSpec spec;
    spec.title = "Solving";
    int id = openProgressPanel(spec);
    setProgressBar(id, 0.5);
    closeProgressPanel(id);
    fflush(stderr);
    // Puts the real standard error back and drops this process's extra reference to fd from
    // descriptor 2, which the terminal test needs to see the end of the output.
    dup2(saved, STDERR_FILENO);
    close(saved);
}

}  // namespace

TEST_F(HeadlessUiTest, ProgressBarShowsOnATerminalOnly) {
    // Stays on for both halves of the test, so only the kind of descriptor behind standard error
    // decides whether a bar is drawn.
    ui.script().terminalProgress = true;
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    runPanelWithStderr(slave);
    // With the last descriptor of this side closed, a read from the master ends once the text is
    // drained; Linux reports that as an error, not as zero bytes, so the loop takes both as the
    // end.
    close(slave);
    // The terminal hands the text over in pieces on a busy machine: read
    // until the writer's side is closed and drained.
    std::string shown;
    for (;;) {
        pollfd ready{master, POLLIN, 0};
        // The five-second limit ends the loop if nothing more arrives, so a fault shows as a
        // failed check and not as a hang.
        if (poll(&ready, 1, 5000) <= 0) break;
        char buf[512];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;
        shown.append(buf, static_cast<std::size_t>(n));
    }
    close(master);
    ASSERT_FALSE(shown.empty());
    EXPECT_NE(shown.find("Solving [###############...............]  50%"), std::string::npos)
        << shown;

    // Into a file (a log), nothing is written.
    std::string name = ::testing::TempDir() + "vantage-ui-XXXXXX";
    // mkstemp overwrites the X characters in place, so it needs a writable, null-terminated
    // buffer.
    std::vector<char> path(name.begin(), name.end());
    path.push_back('\0');
    int file = mkstemp(path.data());
    ASSERT_GE(file, 0);
    runPanelWithStderr(file);
    // The offset of the end is the file's size: zero means that not one byte was written.
    EXPECT_EQ(lseek(file, 0, SEEK_END), 0);
    close(file);
    unlink(path.data());
}

TEST_F(HeadlessUiTest, InterruptCancelsTheOpenPanel) {
    PanelSpec spec;
    int id = openProgressPanel(spec);
    EXPECT_EQ(runModalSession(id), kModalSessionContinue);
    // Takes effect at the next poll of the panel open now, and must not carry over to one opened
    // later.
    ui.requestCancel();
    EXPECT_NE(runModalSession(id), kModalSessionContinue);
    closeProgressPanel(id);
    // A new panel starts uncancelled.
    int next = openProgressPanel(spec);
    EXPECT_EQ(runModalSession(next), kModalSessionContinue);
    closeProgressPanel(next);
}
