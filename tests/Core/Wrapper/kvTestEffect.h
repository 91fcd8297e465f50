#pragma once

// A concrete effect for framework tests: every hook records its call, and
// the factory is made from the tracker effect's factory description.

#include <cstdint>
#include <string>
#include <vector>

#include "kvHostedObject.h"
#include "kvWrapperEffect.h"
#include "kvWrapperEffectInfo.h"

namespace Halden {
namespace Test {

// The factory description the product's effect is announced with.
inline const char* const kTestFactoryText =
    "<factory fieldRenderTwiceAlways='true' group='Vantage' name='Vantage' contexts='filter'"
    " components='colour' label='Vantage' hasOverlay='true' versionMinor='0'"
    " sequentialRender='true' supportsTiles='false' versionMajor='1' bitdepths='8 16 float '"
    " temporalAccess='true'/>";

class TestEffect : public Wrapper::EffectI {
public:
    explicit TestEffect(std::int32_t context = Wrapper::eContextMultiInput) : EffectI(context) {
        ++liveCount();
    }
    ~TestEffect() override { --liveCount(); }

    void hostChanged() override { calls.push_back("hostChanged"); }
    void paramChanged() override { calls.push_back("paramChanged"); }
    void hostDetached() override { calls.push_back("hostDetached"); }
    void createOverlay(Widget::Manager* manager) override {
        calls.push_back("createOverlay");
        overlays.push_back(manager);
    }
    void renderFrame(Wrapper::PixelFormat format) override {
        calls.push_back("renderFrame");
        renders.push_back(format);
    }

    // Instances alive in the process, for leak checks.
    static int& liveCount() {
        static int count = 0;
        return count;
    }

    std::vector<std::string> calls;
    std::vector<Widget::Manager*> overlays;
    std::vector<Wrapper::PixelFormat> renders;
};

typedef Wrapper::EffectFactoryTemplate<TestEffect> TestEffectFactory;

// A callback that appends its reasons to a shared log, with a tag.
class RecordingCallback : public ValueChangedCBI {
public:
    RecordingCallback(std::vector<std::string>* log, const std::string& tag) : log(log), tag(tag) {}
    void valueChanged(std::int32_t reason) override {
        log->push_back(tag + " " + std::to_string(reason));
    }

    std::vector<std::string>* log;
    std::string tag;
};

}  // namespace Test
}  // namespace Halden
