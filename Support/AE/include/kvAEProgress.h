#pragma once

// Progress of one long operation on After Effects: reports to the host's
// progress callback in thousandths and, outside renders, shows the modal
// progress panel whose Cancel interrupts the operation.

#include <cstdint>
#include <string>

#include "kvAutoRef.h"
#include "kvProgress.h"
#include "kvRefCounter.h"

namespace Halden {
namespace AfterEffects {

class Host;

// The owner of one progress panel; the panel itself lives in the window
// toolkit and is found through the owner.
class KvAEProgressWindow : public KvRefCounter {
public:
    KvAEProgressWindow() = default;
    ~KvAEProgressWindow() override;
    KvAEProgressWindow(const KvAEProgressWindow&) = delete;
    KvAEProgressWindow& operator=(const KvAEProgressWindow&) = delete;

    std::string title = "Halden";
    std::string text = "Analysing";
    std::int32_t width = 350;
    std::int32_t height = 50;
    bool cancelled = false;  // set once by a poll, never cleared
};

// The panel operations. An owner has at most one open panel; on an owner
// without one they do nothing (the poll answers the stored flag).
bool openProgressPanel(KvAEProgressWindow* window);
void closeProgressPanel(KvAEProgressWindow* window);
void setProgressPanelBar(KvAEProgressWindow* window, float fraction);
bool pollProgressPanel(KvAEProgressWindow* window);

// The built-in banner: 300 x 50 pixels, A, R, G, B, 1200 bytes per row.
const std::uint8_t* bannerImageData1();

class Progress : public KvProgressI {
public:
    Progress(Host* host, const std::string& name);
    ~Progress() override;
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    void addProgress(float delta) override;
    void setProgress(float fraction) override;
    float getProgress() override;

private:
    void report(float fraction);

    Host* host;  // not owned; outlives the progress object
    auto_ref<KvAEProgressWindow> window;
};

// 1000 x fraction in single precision, truncated toward zero and held to
// 32 bits.
std::int32_t progressThousandths(float fraction);

}  // namespace AfterEffects
}  // namespace Halden
