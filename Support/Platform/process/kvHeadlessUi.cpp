/*
 * Answers the plug-in's panel, alert and display calls from one process-wide state: a script
 * supplies the answers, and record lists keep what was asked. A progress panel is opened, then fed
 * bar values and polled by its id until the work ends or a poll answers stopped, then closed; its
 * record stays in the list until reset. A cancel from Ctrl-C or requestCancel only sets a flag,
 * which the next poll turns into a stop. The functions that change the records hold one recursive
 * mutex.
 */
#include "kvHeadlessUi.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>

namespace Halden::Platform {

struct HeadlessUi::State {
    // Recursive because runAlertPanel holds it while askLine calls clearProgressLine, which locks
    // it again on the same thread; a plain mutex would deadlock there.
    std::recursive_mutex mutex;
    UiScript script;
    std::vector<PanelRecord> panels;
    std::vector<AlertRecord> alerts;
    std::vector<std::string> log;
    // captureDisplay hands out a bare pointer to this object, so that pointer ends with the
    // matching release, the next successful capture or a reset.
    std::unique_ptr<DisplayCapture> capture;
    std::function<void(MouseUp)> tap;
    // This flag, not the stored callback, decides whether a tap exists: removeClickTap clears the
    // flag and leaves the callback in place.
    bool tapInstalled = false;
};

namespace {

// Allocated at first use and never deleted, so a call made during static teardown still finds it.
HeadlessUi::State& state() {
    static HeadlessUi::State* s = new HeadlessUi::State;
    return *s;
}

// Has the type a signal handler may portably write. It stays set after a cancel until the next
// panel opens.
volatile sig_atomic_t interrupted = 0;

// A bar drawn with a carriage return and no line end is on the terminal line.
bool barOnLine = false;

// Sets the flag and nothing more, since locking, allocating or printing is not allowed in a signal
// handler; runModalSession does the rest.
void onInterrupt(int) {
    interrupted = 1;
}

// The bar goes to a terminal only: logs and pipes stay free of it.
bool showBar() {
    return state().script.terminalProgress && isatty(STDERR_FILENO);
}

void drawBar(const PanelRecord& p, double value) {
    const int width = 30;
    double v = value < 0 ? 0 : value > 1 ? 1 : value;
    // Rounds to the nearest cell: 0.25 gives 7.5 + 0.5 = 8 cells of '#' and 22 of '.', shown as
    // 25%.
    int filled = static_cast<int>(v * width + 0.5);
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '.');
    // The panel's text says what runs ("Processing : Tracking Features").
    const std::string& label = p.spec.text.empty() ? p.spec.title : p.spec.text;
    std::fprintf(stderr, "\r%s [%s] %3d%%", label.c_str(), bar.c_str(),
                 static_cast<int>(v * 100 + 0.5));
    std::fflush(stderr);
    barOnLine = true;
}

// The pointer leads into the panels vector, so adding a panel or a reset invalidates it; callers
// hold the mutex while they use it.
PanelRecord* findPanel(int id) {
    for (auto& p : state().panels)
        if (p.id == id) return &p;
    return nullptr;
}

bool canAsk() {
    return state().script.interactive && isatty(STDIN_FILENO);
}

// Reads one line from the terminal; empty on end of input.
std::string askLine(const std::string& prompt) {
    HeadlessUi::instance().clearProgressLine();
    std::cerr << prompt << std::flush;
    std::string line;
    if (!std::getline(std::cin, line)) return {};
    return line;
}

}  // namespace

HeadlessUi& HeadlessUi::instance() {
    static HeadlessUi* ui = new HeadlessUi;
    return *ui;
}

UiScript& HeadlessUi::script() {
    return state().script;
}

// Panel ids start again at 1 after this, because they come from the length of the list. A pending
// cancel is left as it is; opening a panel drops it.
void HeadlessUi::reset() {
    HeadlessUi::State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.script = UiScript{};
    s.panels.clear();
    s.alerts.clear();
    s.log.clear();
    s.capture.reset();
    s.tap = nullptr;
    s.tapInstalled = false;
}

const std::vector<PanelRecord>& HeadlessUi::panels() const {
    return state().panels;
}
const std::vector<AlertRecord>& HeadlessUi::alerts() const {
    return state().alerts;
}
const std::vector<std::string>& HeadlessUi::log() const {
    return state().log;
}
const DisplayCapture* HeadlessUi::capture() const {
    return state().capture.get();
}
bool HeadlessUi::displayCaptured() const {
    return state().capture != nullptr;
}
bool HeadlessUi::tapInstalled() const {
    return state().tapInstalled;
}

// Replaces the process's SIGINT action without saving the old one: from then on Ctrl-C no longer
// ends the program by itself.
void HeadlessUi::cancelOnInterrupt() {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = onInterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
}

void HeadlessUi::requestCancel() {
    interrupted = 1;
}

void HeadlessUi::clearProgressLine() {
    std::lock_guard<std::recursive_mutex> lock(state().mutex);
    if (!barOnLine) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    barOnLine = false;
}

bool HeadlessUi::injectMouseUp(MouseUp which) {
    // Works on a copy, so the running callback stays alive even if it calls reset or
    // createClickTap, which overwrite the stored one.
    std::function<void(MouseUp)> tap;
    {
        std::lock_guard<std::recursive_mutex> lock(state().mutex);
        if (!state().tapInstalled) return false;
        tap = state().tap;
    }
    // The callback may remove the tap: run it without the lock.
    tap(which);
    return true;
}

UiRect mainScreenFrame() {
    return state().script.mainScreen;
}
int64_t activeApplicationPid() {
    return state().script.activePid;
}
std::vector<ScreenWindow> onScreenWindows() {
    return state().script.windows;
}

int openProgressPanel(const PanelSpec& spec) {
    HeadlessUi::State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    PanelRecord r;
    // Closed panels stay in the list, so length plus one is an unused id.
    r.id = static_cast<int>(s.panels.size()) + 1;
    r.spec = spec;
    r.open = true;
    s.panels.push_back(r);
    s.log.push_back("panel open: " + spec.title);
    // Drops a cancel left over from before this panel, which would otherwise stop it at its first
    // poll.
    interrupted = 0;
    if (showBar()) drawBar(s.panels.back(), 0);
    return r.id;
}

void setProgressBar(int panel, double value) {
    HeadlessUi::State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (PanelRecord* p = findPanel(panel)) {
        // Recorded as given, even outside 0 to 1 or after a cancel; only drawBar clamps.
        p->barHistory.push_back(value);
        // A cancelled command's closing report is no progress: the bar
        // stays where the cancel found it.
        if (showBar() && !p->cancelled) drawBar(*p, value);
    }
}

int runModalSession(int panel) {
    HeadlessUi::State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    PanelRecord* p = findPanel(panel);
    if (!p || !p->open) return kModalSessionStopped;
    if (p->cancelled) return kModalSessionStopped;
    // Polls count from 0: with cancelAfterPolls at 2, polls 0 and 1 continue and the third stops.
    // Once cancelled, the panel answers stopped without counting or logging again.
    int poll = p->polls++;
    if (interrupted || (s.script.cancelAfterPolls >= 0 && poll >= s.script.cancelAfterPolls)) {
        p->cancelled = true;
        s.log.push_back("panel cancel: " + p->spec.title);
        return kModalSessionStopped;
    }
    return kModalSessionContinue;
}

void closeProgressPanel(int panel) {
    HeadlessUi::State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (PanelRecord* p = findPanel(panel)) {
        // Ends the bar's line so that later output starts on a fresh one; the open check keeps a
        // second close from adding another line end.
        if (p->open && showBar()) {
            std::fputs("\n", stderr);
            barOnLine = false;
        }
        p->open = false;
        s.log.push_back("panel close: " + p->spec.title);
    }
}

int runAlertPanel(const std::string& title, const std::string& text, int type) {
    HeadlessUi::State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    AlertRecord r{title, text, {}, 0};
    bool yesNo = type == kAlertYesNo;
    r.buttons = yesNo ? std::vector<std::string>{"Yes", "No"} : std::vector<std::string>{"OK"};
    bool defaultButton = true;
    if (!s.script.alertAnswers.empty()) {
        // Any scripted value but 2 means the default button. A plain alert uses up an entry as
        // well.
        defaultButton = s.script.alertAnswers.front() != 2;
        s.script.alertAnswers.pop_front();
    } else if (yesNo && canAsk()) {
        std::string a = askLine(title + ": " + text + " [y/n] ");
        // An empty line or end of input counts as yes; otherwise the first character alone
        // decides, so a leading space means No.
        defaultButton = a.empty() || a[0] == 'y' || a[0] == 'Y';
    }
    r.answer = defaultButton ? (yesNo ? 1 : 0) : 2;
    s.alerts.push_back(r);
    s.log.push_back("alert: " + title);
    return r.answer;
}

uint32_t mainDisplayId() {
    const auto& d = state().script.displays;
    return d.empty() ? 0 : d.front().id;
}

std::vector<DisplayInfo> displays() {
    return state().script.displays;
}

void pointerLocation(double& x, double& y) {
    x = state().script.pointerX;
    y = state().script.pointerY;
}

DisplayCapture* captureDisplay(uint32_t display) {
    HeadlessUi::State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.script.captureFails) return nullptr;
    for (const auto& d : s.script.displays) {
        if (d.id != display) continue;
        auto c = std::make_unique<DisplayCapture>();
        c->display = display;
        c->width = static_cast<int>(d.bounds.width);
        c->height = static_cast<int>(d.bounds.height);
        // Four zero bytes per pixel, 8294400 for 1920 x 1080. The cast comes first so that the
        // product is not computed in int.
        c->rgba.assign(static_cast<std::size_t>(c->width) * c->height * 4, 0);
        s.capture = std::move(c);
        s.log.push_back("display capture");
        return s.capture.get();
    }
    return nullptr;
}

void releaseDisplay(uint32_t display) {
    HeadlessUi::State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    // A release for a display other than the captured one is ignored and not logged.
    if (s.capture && s.capture->display == display) {
        s.capture.reset();
        s.log.push_back("display release");
    }
}

int systemMinorVersion() {
    return state().script.systemMinor;
}

bool createClickTap(std::function<void(MouseUp)> callback) {
    HeadlessUi::State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    if (s.script.tapFails) return false;
    s.tap = std::move(callback);
    s.tapInstalled = true;
    return true;
}

void removeClickTap() {
    HeadlessUi::State& s = state();
    std::lock_guard<std::recursive_mutex> lock(s.mutex);
    s.tapInstalled = false;
}

}  // namespace Halden::Platform
