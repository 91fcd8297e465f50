// A host with one composition, a footage layer and the test plug-in loaded and
// set up. Every call's checks must pass unless a test expects otherwise.
#pragma once

#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <filesystem>

#include <set>
#include <string>

#include "kvHost.h"
#include "plugin/kvTestPluginParams.h"

namespace Halden::StandIn::Testing {

using namespace Halden::StandIn::TestPlugin;

// A name for the running test's scratch folder. ctest runs every test in a
// process of its own and several at once, so the name holds the test's own
// name (parameters included) and the process id.
inline std::string uniqueName(const std::string& prefix) {
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = prefix + std::to_string(::getpid());
    if (test) name += std::string("-") + test->test_suite_name() + "-" + test->name();
    for (char& c : name)
        if (c == '/') c = '_';
    return name;
}

// An 8-bit image of channels per pixel, rows top-down. asGiven: the colour
// is stored as it is, not taken as multiplied by its alpha.
inline bool writeBytes(const std::string& path, int width, int height, int channels,
                       const std::vector<uint8_t>& px, bool asGiven) {
    OIIO::ImageSpec layout(width, height, channels, OIIO::TypeDesc::UINT8);
    if (asGiven) layout.attribute("oiio:UnassociatedAlpha", 1);
    auto out = OIIO::ImageOutput::create(path);
    return out && out->open(path, layout) && out->write_image(OIIO::TypeDesc::UINT8, px.data()) &&
           out->close();
}

// Frame n of a 64 x 32 plate has red = n / 8, green 0, blue 1, alpha 1.

inline std::vector<std::string> writePlate(const std::filesystem::path& dir, int frames) {
    std::filesystem::create_directories(dir);
    std::vector<std::string> files;
    for (int n = 0; n < frames; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "plate.%04d.png", n);
        std::string path = (dir / name).string();
        std::vector<uint8_t> px(64 * 32 * 4);
        for (std::size_t i = 0; i < px.size(); i += 4) {
            px[i] = static_cast<uint8_t>(std::lround(n / 8.0 * 255));
            px[i + 1] = 0;
            px[i + 2] = 255;
            px[i + 3] = 255;
        }
        EXPECT_TRUE(writeBytes(path, 64, 32, 4, px, false));
        files.push_back(path);
    }
    return files;
}

inline Value num(double v) {
    Value out;
    out.v[0] = v;
    return out;
}

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        makeModel();
        std::string error;
        ASSERT_TRUE(host.load(KV_TEST_PLUGIN, &error)) << error;
        ASSERT_EQ(host.globalSetup(), 0);
        ASSERT_EQ(host.paramsSetup(), 0);
    }

    virtual void makeModel() {
        footage = &host.project().addFootage("plate", 64, 32, 10, 24);
        Item& c = host.project().addComp("Comp", 64, 32, 24, 10, 2400);
        comp = c.comp.get();
        layer = &host.project().addLayer(*comp, footage, "plate");
    }

    void TearDown() override {
        host.unload();
        if (!checkAtEnd) return;
        for (std::size_t i = 0; i < host.calls().size(); ++i) {
            if (allowedFindings.count(i)) continue;
            for (const auto& f : host.calls()[i].findings)
                ADD_FAILURE() << "call " << i << ": " << f;
        }
        for (const auto& l : host.leaks())
            ADD_FAILURE() << "leaked handle of " << l.size << " bytes (" << l.origin << ")";
    }

    EffectInstance& applied() {
        PF_Err r = 0;
        EffectInstance* e = host.apply(*layer, &r);
        EXPECT_EQ(r, 0);
        return *e;
    }

    // Chooses an action (with its Count and Frame arguments) as the user would.
    PF_Err run(EffectInstance& e, int action, int count = 1, double frame = 0) {
        host.setParamValue(e, kCount, num(count));
        host.setParamValue(e, kFrame, num(frame));
        host.setParamValue(e, kAction, num(action));
        return host.userChangedParam(e, kAction);
    }

    // The last call's findings are expected by the test.
    void expectFindingsInLastCall() { allowedFindings.insert(host.calls().size() - 1); }

    Host host;
    Item* footage = nullptr;
    Comp* comp = nullptr;
    Layer* layer = nullptr;
    std::set<std::size_t> allowedFindings;
    bool checkAtEnd = true;
};

}  // namespace Halden::StandIn::Testing
