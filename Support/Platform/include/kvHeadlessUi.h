// Headless stand-ins for the desktop services the plug-in uses: the modal
// progress panel, alert panels and the About display. Every call is recorded;
// answers come from a script, or, when asked to and standard input is a
// terminal, from the user. One instance per process (shared by the plug-in and
// the host that loads it).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace Halden::Platform {

struct UiRect {
    double x = 0, y = 0, width = 0, height = 0;
};

// ---- progress panel ----

// Answer of a modal-session poll that means "keep going"; any other ends it.
constexpr int kModalSessionContinue = -1002;
constexpr int kModalSessionStopped = -1000;

struct ScreenWindow {
    int64_t ownerPid = 0;
    UiRect bounds;  // top-left origin
};

struct PanelSpec {
    UiRect content;  // bottom-left origin
    std::string title;
    std::string text;
    UiRect bannerFrame, textFrame, buttonFrame, barFrame;
    int bannerWidth = 0, bannerHeight = 0;
    std::vector<uint8_t> banner;  // ARGB rows
};

struct PanelRecord {
    int id = 0;
    PanelSpec spec;
    std::vector<double> barHistory;
    int polls = 0;
    bool cancelled = false;
    bool open = false;
};

UiRect mainScreenFrame();
int64_t activeApplicationPid();
std::vector<ScreenWindow> onScreenWindows();  // front to back

int openProgressPanel(const PanelSpec& spec);
void setProgressBar(int panel, double value);
// kModalSessionContinue until the script (or the user) cancels.
int runModalSession(int panel);
void closeProgressPanel(int panel);

// ---- alerts ----

enum AlertType { kAlertPlain = 0, kAlertYesNo = 4 };

struct AlertRecord {
    std::string title, text;
    std::vector<std::string> buttons;
    int answer = 0;  // what runAlertPanel returned
};

// 1 for the default button of a Yes/No alert, 0 for the default button
// otherwise, 2 for any other button. Never blocks unless interactive.
int runAlertPanel(const std::string& title, const std::string& text, int type);

// ---- About display ----

struct DisplayInfo {
    uint32_t id = 0;
    UiRect bounds;
};

struct DisplayCapture {
    uint32_t display = 0;
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;  // top-down rows
};

enum class MouseUp { Left, Right, Other };

uint32_t mainDisplayId();
std::vector<DisplayInfo> displays();
void pointerLocation(double& x, double& y);
// Null when capturing is scripted to fail.
DisplayCapture* captureDisplay(uint32_t display);
void releaseDisplay(uint32_t display);
int systemMinorVersion();
// The callback runs when a mouse-up is injected; false when tap creation is
// scripted to fail.
bool createClickTap(std::function<void(MouseUp)> callback);
void removeClickTap();

// ---- script and record ----

struct UiScript {
    UiRect mainScreen{0, 0, 1920, 1080};
    int64_t activePid = 1;
    std::vector<ScreenWindow> windows;
    std::deque<int> alertAnswers;  // 1 default, 2 alternate; empty: default
    int cancelAfterPolls = -1;     // -1: never; 0: at the first poll
    bool interactive = false;      // ask on a terminal when no answer is scripted
    // Shows progress panels as a bar on standard error when it is a terminal.
    bool terminalProgress = false;
    std::vector<DisplayInfo> displays{{1, {0, 0, 1920, 1080}}};
    double pointerX = 10, pointerY = 10;
    bool captureFails = false;
    bool tapFails = false;
    int systemMinor = 15;
};

class HeadlessUi {
public:
    static HeadlessUi& instance();
    UiScript& script();
    void reset();  // script back to defaults, records cleared

    const std::vector<PanelRecord>& panels() const;
    const std::vector<AlertRecord>& alerts() const;
    const std::vector<std::string>& log() const;
    const DisplayCapture* capture() const;  // last capture while held
    bool displayCaptured() const;
    bool tapInstalled() const;
    // Ctrl-C cancels the open progress panel (its next poll answers "stopped").
    void cancelOnInterrupt();
    // As if the user pressed Cancel (what Ctrl-C does).
    void requestCancel();
    // Clears the terminal line a progress bar is drawn on, so that a line
    // printed now does not run into it; the bar is drawn again at its next
    // update.
    void clearProgressLine();
    // Delivers a mouse-up to the installed tap; false when there is none.
    bool injectMouseUp(MouseUp which);

    struct State;

private:
    HeadlessUi() = default;
};

}  // namespace Halden::Platform
