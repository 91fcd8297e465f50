// The host object's keyframe queries and deletions and its interface state,
// run by the test plug-in inside calls of the stand-in host.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "kvHost.h"

namespace {

using namespace Halden::StandIn;

class PluginHost : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id in the name keeps test processes running at the same time from
        // overwriting each other's answers.
        out = ::testing::TempDir() + "host_keys_answers-" + std::to_string(::getpid()) + ".txt";
        std::remove(out.c_str());
        setenv("KV_SHELL_TEST_OUT", out.c_str(), 1);
        std::string error;
        ASSERT_TRUE(host.load(KV_SHELL_TEST_PLUGIN, &error)) << error;
        Item* footage = &host.project().addFootage("plate", 64, 32, 10, 24);
        // At 24 frames per second and 2400 time units per second, one frame is 100 units: frame
        // 2.5 is host time 250.
        Item& c = host.project().addComp("Comp", 64, 32, 24, 10, 2400);
        Layer* layer = &host.project().addLayer(*c.comp, footage, "plate");
        ASSERT_EQ(host.globalSetup(), 0);
        ASSERT_EQ(host.paramsSetup(), 0) << host.lastCall().message;
        instance = host.apply(*layer);
        ASSERT_NE(instance, nullptr);
        count = host.paramIndex("Count");
        // Zero is rejected as well, since `run` reports a change of this very parameter and needs
        // a real index.
        ASSERT_GT(count, 0);
    }
    void TearDown() override {
        unsetenv("KV_SHELL_TEST_KEYS");
        unsetenv("KV_SHELL_TEST_OUT");
        // Unloading comes before the leak check, so whatever the plug-in releases on its way out
        // is not counted as leaked.
        host.unload();
        EXPECT_TRUE(host.leaks().empty());
        std::remove(out.c_str());
    }
    void key(int index, double frame, double value) {
        Value v;
        v.v[0] = value;
        host.setParamValue(*instance, index, v, frame);
    }
    // Runs the operations inside one parameter change; their answers.
    std::vector<std::string> run(const std::string& script) {
        // Without this, a script that writes nothing would return the previous run's answers.
        std::remove(out.c_str());
        setenv("KV_SHELL_TEST_KEYS", script.c_str(), 1);
        EXPECT_EQ(host.userChangedParam(*instance, count), 0) << host.lastCall().message;
        // Cleared at once, so that later host calls in the same test do not run the script again.
        unsetenv("KV_SHELL_TEST_KEYS");
        std::vector<std::string> lines;
        std::ifstream in(out);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    }
    // The camera's fourteen host parameters, from its first to "Units".
    std::vector<int> cameraIndices() {
        std::vector<int> indices;
        // The upper bound is inclusive. If the first name is not found and its index is not
        // positive, the list stays empty.
        for (int i = host.paramIndex("Translation X"); i > 0 && i <= host.paramIndex("Units"); ++i)
            indices.push_back(i);
        return indices;
    }
    // A reference into the live instance, not a copy: it shows the keys as the last call left
    // them. The index is not checked.
    std::vector<Keyframe>& keys(int index) { return instance->streams[std::size_t(index)].keys; }

    Host host;
    EffectInstance* instance = nullptr;
    int count = 0;
    std::string out;
};

TEST_F(PluginHost, CountsTimesAndDeletionsAtTheLayerStep) {
    EXPECT_EQ(run("count count;animated count;time nothing 0"),
              (std::vector<std::string>{"0", "0", "0"}));
    // The keys are set out of time order, so index 1 answering 2.5 shows that indices follow time
    // (249, 250, 251); in order of setting it would be 2.49.
    key(count, 2.5, 7);
    key(count, 2.49, 8);
    key(count, 2.51, 9);
    const std::vector<std::string> before = run("count count;time count 1;animated count");
    ASSERT_EQ(before.size(), 3u);
    EXPECT_EQ(before[0], "3");
    EXPECT_EQ(before[1], "2.5");
    EXPECT_EQ(before[2], "1");
    // Only the key at host time 250 goes; 249 and 251 stay.
    run("deleteAt count 2.5");
    ASSERT_EQ(keys(count).size(), 2u);
    EXPECT_EQ(keys(count)[0].time, 249);
    EXPECT_EQ(keys(count)[1].time, 251);
    EXPECT_EQ(run("deleteAt count nan")[0], "throws BadValue");
    EXPECT_EQ(run("count unknownName")[0], "throws ParamUndefined");
}

TEST_F(PluginHost, NextKeyTimesLastOnlyForTheirCall) {
    // Two requests are pending while their call lasts; the next call starts again from 0.
    EXPECT_EQ(run("nextKey amount 3;nextKey camTransX 2;pending x"),
              (std::vector<std::string>{"", "", "2"}));
    EXPECT_EQ(run("pending x"), (std::vector<std::string>{"0"}));
}

TEST_F(PluginHost, FindKeyTimeDirections) {
    key(count, 4, 1);
    key(count, 6, 2);
    struct Case {
        double frame;
        int direction;
        // Found flag, then the key's frame.
        const char* answer;
    } cases[] = {{5, 1, "1 4"}, {5.5, 1, "1 6"}, {4, 1, "1 4"}, {5, -1, "1 4"}, {4, 0, "0 0"},
                 {6, 0, "1 4"}, {4, 2, "1 6"},   {6, 2, "0 0"}, {3, 3, "1 4"}};
    std::string script;
    for (const Case& c : cases)
        script += "find count " + std::to_string(c.frame) + " " + std::to_string(c.direction) + ";";
    script += "find nothing 5 1";
    const std::vector<std::string> answers = run(script);
    // Stops here on a short answer list, which the loop below would read past.
    ASSERT_EQ(answers.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(answers[i], cases[i].answer) << cases[i].frame << " " << cases[i].direction;
    EXPECT_EQ(answers.back(), "0 -99");  // the key frame is left untouched
}

TEST_F(PluginHost, DeleteAllEmptiesEveryCameraStreamAndDisposesEachHandle) {
    const std::vector<int> camera = cameraIndices();
    ASSERT_EQ(camera.size(), 14u);
    for (int i : camera) {
        // Two keys per stream, because deleting the first moves the second down to index 0; a
        // deletion that stepped its index upwards would leave one behind.
        key(i, 1, 1);
        key(i, 3, 2);
    }
    run("deleteAll cam");
    for (int i : camera) EXPECT_TRUE(keys(i).empty()) << i;
    EXPECT_TRUE(host.allChecksPassed());
    EXPECT_TRUE(host.anomalies().empty());
}

TEST_F(PluginHost, InterfaceStateAtEachUpdate) {
    ASSERT_EQ(host.updateParamsUi(*instance), 0) << host.lastCall().message;
    const std::vector<int> camera = cameraIndices();
    // Secret parameters are hidden, each host sub-parameter of the camera too.
    for (int i : camera) EXPECT_TRUE(instance->controls[std::size_t(i)].hidden) << i;
    EXPECT_TRUE(instance->controls[std::size_t(host.paramIndex("Note"))].hidden);
    EXPECT_FALSE(instance->controls[std::size_t(count)].hidden);
    // A parameter described disabled is disabled; groups are left alone.
    const int start = host.paramIndex("Start");
    EXPECT_TRUE(instance->controls[std::size_t(start)].uiFlags & PF_PUI_DISABLED);
    EXPECT_FALSE(instance->controls[std::size_t(count)].uiFlags & PF_PUI_DISABLED);
    // "None" reads no mask clip, so its input is off.
    const int matte = host.paramIndex("Matte Layer");
    EXPECT_TRUE(instance->controls[std::size_t(matte)].uiFlags & PF_PUI_DISABLED);
    EXPECT_TRUE(host.anomalies().empty());

    // Disabling the camera changes each of its fourteen definitions once;
    // a second request changes nothing.
    const std::size_t before = host.logOf("PF_UpdateParamUI").size();
    run("enable cam 0");
    EXPECT_EQ(host.logOf("PF_UpdateParamUI").size(), before + 14);
    for (int i : camera) {
        EXPECT_TRUE(instance->controls[std::size_t(i)].uiFlags & PF_PUI_DISABLED) << i;
        EXPECT_TRUE(instance->controls[std::size_t(i)].flags & PF_ParamFlag_COLLAPSE_TWIRLY) << i;
    }
    run("enable cam 0");
    EXPECT_EQ(host.logOf("PF_UpdateParamUI").size(), before + 14);
}

TEST_F(PluginHost, MaskComponentSwitchesTheMatteInput) {
    const int choice = host.paramIndex("Matte Component");
    const int matte = host.paramIndex("Matte Layer");
    struct Case {
        // Counted from 1: None, then the framework's options: Source Alpha,
        // Source Inverted Alpha, Matte Luminance, Matte Inverted Luminance,
        // Matte Alpha, Matte Inverted Alpha.
        double popup;
        bool enabled;
    } cases[] = {{6, true}, {1, false}, {4, true}, {2, false}, {7, true}, {3, false}};
    for (const Case& c : cases) {
        Value v;
        v.v[0] = c.popup;
        host.setParamValue(*instance, choice, v);
        ASSERT_EQ(host.userChangedParam(*instance, choice), 0) << host.lastCall().message;
        EXPECT_EQ((instance->controls[std::size_t(matte)].uiFlags & PF_PUI_DISABLED) == 0,
                  c.enabled)
            << c.popup;
    }
}

// Choosing another matte layer asks the clip again whether its matte is used,
// with the component chosen now.
TEST_F(PluginHost, ALayerChangeReappliesTheMaskComponent) {
    const int choice = host.paramIndex("Matte Component");
    const int matte = host.paramIndex("Matte Layer");
    Value none;
    none.v[0] = 1;
    host.setParamValue(*instance, choice, none);
    ASSERT_EQ(host.userChangedParam(*instance, choice), 0) << host.lastCall().message;
    ASSERT_NE(instance->controls[std::size_t(matte)].uiFlags & PF_PUI_DISABLED, 0);
    Value alpha;
    alpha.v[0] = 6;  // Matte Alpha
    // The new component is stored but its change is not reported; only the layer's is. The input
    // can therefore come on only if the layer change reads the component again.
    host.setParamValue(*instance, choice, alpha);
    ASSERT_EQ(host.userChangedParam(*instance, matte), 0) << host.lastCall().message;
    EXPECT_EQ(instance->controls[std::size_t(matte)].uiFlags & PF_PUI_DISABLED, 0);
}

}  // namespace
