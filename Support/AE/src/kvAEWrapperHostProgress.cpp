/*
 * Reports how far a long operation has got and lets the user cancel it. A Progress made outside a
 * render command opens a small panel centred over the host's front window; during a render it uses
 * the host's progress callback alone. New fractions pass through report, which stores them in the
 * host object, tells the host, moves the panel's bar and polls the panel. A refusal is left in the
 * host's interruptor for the running work to find. The panel functions look up the platform's
 * panel by its window in one shared map, so a panel has to be open before its bar can move.
 */
#include <cmath>
#include <limits>
#include <map>
#include <vector>

#include "kvAEHaldenFunctions.h"
#include "kvAEProgress.h"
#include "kvAEWrapperHost.h"
#include "kvHeadlessUi.h"

namespace Halden {
namespace AfterEffects {

namespace UI = Halden::Platform;

namespace {

// Open panels by owner. Used only on the thread of the current host call.
std::map<const KvAEProgressWindow*, int>& progressPanels() {
    // The map is never deleted, so a window destroyed late in program exit still finds it alive.
    static auto* panels = new std::map<const KvAEProgressWindow*, int>;
    return *panels;
}

bool renderCommand() {
    const PF_Cmd cmd = currentZeitgeist()->cmd;
    return cmd == PF_Cmd_RENDER || cmd == PF_Cmd_SMART_RENDER;
}

// The host's progress callback; 0 (go on) when the host gives none.
PF_Err hostProgress(std::int32_t current) {
    PF_InData* in = currentZeitgeist()->in_data;
    if (!in || !in->inter.progress) return PF_Err_NONE;
    // The total is 1000, so current counts thousandths, as progressThousandths delivers them.
    return in->inter.progress(in->effect_ref, current, 1000);
}

// The rectangle to centre the panel on (bottom-left origin): the front window
// of the active application, else the main screen.
UI::UiRect referenceRect() {
    const UI::UiRect screen = UI::mainScreenFrame();
    const std::int64_t active = UI::activeApplicationPid();
    for (const UI::ScreenWindow& w : UI::onScreenWindows()) {
        if (w.ownerPid != active) continue;
        // A window of one by one pixel gives no useful place to centre on, so the search goes on
        // to the application's next one.
        if (w.bounds.width == 1 && w.bounds.height == 1) continue;
        // Window bounds count y down from the top of the screen, so y is flipped: on a screen 1000
        // high, a window at y 100 with height 300 gets its bottom edge at 600.
        return {w.bounds.x, screen.height - w.bounds.y - w.bounds.height, w.bounds.width,
                w.bounds.height};
    }
    return screen;
}

}  // namespace

const std::uint8_t* bannerImageData1() {
    // Built on the first call and kept for the life of the program, so the returned pointer stays
    // valid and callers must not free it.
    static const std::vector<std::uint8_t> banner = [] {
        // A dark band shading to the product's blue from left to right.
        std::vector<std::uint8_t> px(300 * 50 * 4);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 300; ++x) {
                std::uint8_t* p = &px[(std::size_t(y) * 300 + x) * 4];
                p[0] = 255;
                // The ranges keep the narrowing casts from wrapping: p[1] runs from 20 to 44, p[2]
                // from 30 to 89 and p[3] from 11 (x 0, y 49) to 239 (x 299, y 0).
                p[1] = std::uint8_t(20 + x / 12);
                p[2] = std::uint8_t(30 + x / 5);
                p[3] = std::uint8_t(60 + x * 3 / 5 - y);
            }
        return px;
    }();
    return banner.data();
}

KvAEProgressWindow::~KvAEProgressWindow() {
    // Keeps the map from holding the address of a dead window; it does nothing if the panel was
    // closed before.
    closeProgressPanel(this);
}

bool openProgressPanel(KvAEProgressWindow* window) {
    // A second open for the same window would overwrite the stored panel number and leave the
    // first panel with nobody to close it.
    closeProgressPanel(window);
    const std::int32_t W = window->width, H = window->height;
    const UI::UiRect r = referenceRect();
    const int x0 = int(r.x), y0 = int(r.y), x1 = int(r.x + r.width), y1 = int(r.y + r.height);
    // On a reference rectangle from 0 to 1920, a panel 350 wide starts at 0 + 960 - 175 = 785.
    const int left = int(float(x0) + 0.5f * float(x1 - x0) - 0.5f * float(W));
    const int bottom = int(float(y0) + 0.5f * float(y1 - y0) - 0.5f * float(H));

    UI::PanelSpec spec;
    spec.content = {double(left), double(bottom), double(W), double(H)};
    spec.title = window->title;
    spec.text = window->text;
    // The frames stack upward from the bottom edge. With H 150 the button takes 10 to 40, the text
    // 50 to 75 and the banner 80 to 140; an H of 125 or less leaves no height for the text.
    spec.bannerFrame = {10, double(H - 70), double(W - 20), 60};
    spec.textFrame = {10, 50, double(W - 20), double(H - 125)};
    spec.buttonFrame = {10, 10, 75, 30};
    spec.barFrame = {100, 15, double(W - 110), 20};
    spec.bannerWidth = 300;
    spec.bannerHeight = 50;
    spec.banner.assign(bannerImageData1(), bannerImageData1() + 300 * 50 * 4);
    progressPanels()[window] = UI::openProgressPanel(spec);
    return true;
}

void closeProgressPanel(KvAEProgressWindow* window) {
    auto it = progressPanels().find(window);
    if (it == progressPanels().end()) return;
    UI::closeProgressPanel(it->second);
    progressPanels().erase(it);
}

void setProgressPanelBar(KvAEProgressWindow* window, float fraction) {
    auto it = progressPanels().find(window);
    if (it != progressPanels().end()) UI::setProgressBar(it->second, double(fraction));
}

bool pollProgressPanel(KvAEProgressWindow* window) {
    auto it = progressPanels().find(window);
    // Runs the panel's modal session once, which is where a click is noticed. The cancelled flag
    // is set here and not cleared again, so later polls keep answering true.
    if (it != progressPanels().end() &&
        UI::runModalSession(it->second) != UI::kModalSessionContinue)
        window->cancelled = true;
    return window->cancelled;
}

// Converts a fraction to the host's scale, 0.5 becoming 500. Converting a float outside the
// integer's range is undefined in C++, so NaN gives 0 and values too large or too small stop at
// the limits.
std::int32_t progressThousandths(float fraction) {
    const float product = 1000.0f * fraction;
    if (std::isnan(product)) return 0;
    if (product >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
    if (product <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return std::int32_t(product);
}

Progress::Progress(Host* host, const std::string& name) : host(host) {
    const std::string text = "Processing : " + name;
    if (renderCommand()) {
        host->progressFraction = 0.0;
        hostProgress(0);
        // The window stays null on this path, and the destructor and report take that as the sign
        // that there is no panel.
        return;
    }
    window = auto_ref<KvAEProgressWindow>(new KvAEProgressWindow);
    window->width = 350;
    window->height = 150;
    const auto_ref<Wrapper::EffectI>& effect = host->effect;
    // The label is preferred and the name stands in when it is empty; without an effect the title
    // keeps its initial value.
    if (effect) window->title = effect->label.empty() ? effect->name : effect->label;
    window->text = text;
    openProgressPanel(window.get());
    host->progressFraction = 0.0;
    hostProgress(0);
    // Has to follow openProgressPanel, since a bar position for a window missing from the map is
    // ignored.
    setProgressPanelBar(window.get(), 0.0f);
}

Progress::~Progress() {
    if (window) closeProgressPanel(window.get());
}

void Progress::addProgress(float delta) {
    // The sum starts from the host's shared fraction and not from a count of this object's own, so
    // a value set through another Progress on the same host is carried on.
    report(float(host->progressFraction) + delta);
}

void Progress::setProgress(float fraction) {
    report(fraction);
}

float Progress::getProgress() {
    return float(host->progressFraction);
}

void Progress::report(float fraction) {
    // A fraction that is no number would stay in the shared value for good.
    if (std::isnan(fraction)) return;
    // Stored before the thread check, so steps made on worker threads still count in the value
    // that the next report from a host call starts from.
    host->progressFraction = fraction;
    // Worker threads of a parallel run have no call to report into.
    if (hasNoZeitgeist()) return;
    bool ok = hostProgress(progressThousandths(fraction)) == PF_Err_NONE;
    if (window) {
        setProgressPanelBar(window.get(), fraction);
        // With a panel open, its poll replaces the host callback's answer, so only the panel can
        // cancel here.
        ok = !pollProgressPanel(window.get());
    }
    if (!ok) {
        // Host::render clears both fields before the effect runs and turns an argument of 10000
        // into PF_Interrupt_CANCEL afterwards.
        KvInterruptor* interruptor = host->getInterruptor();
        interruptor->state = 1;
        interruptor->argument = 10000;
    }
}

auto_ref<KvProgressI> Host::createProgress(const std::string& title) {
    return auto_ref<KvProgressI>(new Progress(this, title));
}

}  // namespace AfterEffects
}  // namespace Halden
