// The shell with a small framework effect, through the stand-in host.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kvHandleHeap.h"
#include "kvHost.h"

namespace {

using namespace Halden::StandIn;

std::vector<uint8_t> blockBytes(PF_Handle h) {
    auto& heap = Halden::Platform::HandleHeap::instance();
    const int64_t n = heap.size(h);
    // A negative size gives an empty vector. The expected blocks all have bytes, so a bad handle
    // shows up as a failed comparison and not as a bad read.
    if (n < 0) return {};
    const uint8_t* p = static_cast<const uint8_t*>(heap.lock(h));
    // The bytes are copied while the handle is locked, so the result stays valid after the unlock
    // and after the host replaces the handle.
    std::vector<uint8_t> bytes(p, p + n);
    heap.unlock(h);
    return bytes;
}

// Layout: the state in bytes 0 to 3, the text length in bytes 4 to 11, the text from byte 12, then
// zeros up to size. The length is passed apart from the text so that a block can lie about it:
// block(-1, 9, "abc", 16) claims nine bytes where only four follow the header.
std::vector<uint8_t> block(int32_t state, uint64_t length, const std::string& text,
                           std::size_t size) {
    std::vector<uint8_t> b(size, 0);
    std::memcpy(b.data(), &state, 4);
    // A block under 12 bytes has no room for the whole length, and copying it would write past the
    // vector.
    if (size >= 12) std::memcpy(b.data() + 4, &length, 8);
    for (std::size_t i = 0; i < text.size() && 12 + i < size; ++i) b[12 + i] = uint8_t(text[i]);
    return b;
}

// Gives each test a loaded plug-in with both set-up calls done and one plate layer to apply the
// effect to. A fatal failure in SetUp skips the test body, while TearDown still runs.
class ShellPlugin : public ::testing::Test {
protected:
    void SetUp() override {
        // The plug-in shares this process's environment, so a fault left by an earlier test would
        // strike during this set-up.
        unsetenv("KV_SHELL_TEST_FAULT");
        std::string error;
        ASSERT_TRUE(host.load(KV_SHELL_TEST_PLUGIN, &error)) << error;
        footage = &host.project().addFootage("plate", 64, 32, 10, 24);
        Item& c = host.project().addComp("Comp", 64, 32, 24, 10, 2400);
        layer = &host.project().addLayer(*c.comp, footage, "plate");
        ASSERT_EQ(host.globalSetup(), 0);
        ASSERT_EQ(host.paramsSetup(), 0) << host.lastCall().message;
    }
    void TearDown() override {
        // An ASSERT leaves a test body early and can skip the body's own unsetenv, so the variable
        // is cleared here too.
        unsetenv("KV_SHELL_TEST_FAULT");
        // Leaks are read after the unload, so that what is released while unloading does not count
        // as leaked.
        host.unload();
        EXPECT_TRUE(host.leaks().empty());
    }
    int index(const char* displayName) {
        int i = host.paramIndex(displayName);
        // Fatal assertions only work in functions returning void, so a missing name is recorded
        // here and the test goes on.
        EXPECT_GE(i, 0) << displayName;
        return i;
    }

    Host host;
    Item* footage = nullptr;
    Layer* layer = nullptr;
};

TEST_F(ShellPlugin, DescribesEveryTypeInLayoutThenSetOrder) {
    struct Row {
        const char* name;
        int32_t type;
    };
    // "Aspect" comes three times and each group name twice, once to open and once to close, so the
    // rows are compared by position and not looked up by name. "Inner" closes before "Looks", as
    // it was opened inside it.
    const Row rows[] = {{"About", PF_Param_NO_DATA},
                        {"Matte Component", PF_Param_POPUP},
                        {"Matte Layer", PF_Param_LAYER},
                        {"Count", PF_Param_SLIDER},
                        {"Looks", PF_Param_GROUP_START},
                        {"Tint", PF_Param_COLOR},
                        {"Wash", PF_Param_COLOR},
                        {"Inner", PF_Param_GROUP_START},
                        {"Zoom %", PF_Param_FLOAT_SLIDER},
                        {"Inner", PF_Param_GROUP_END},
                        {"Looks", PF_Param_GROUP_END},
                        {"Amount", PF_Param_FLOAT_SLIDER},
                        {"Wide", PF_Param_FLOAT_SLIDER},
                        {"Spin", PF_Param_ANGLE},
                        {"Offset", PF_Param_FLOAT_SLIDER},
                        {"Start", PF_Param_FLOAT_SLIDER},
                        {"Flag", PF_Param_CHECKBOX},
                        {"Display", PF_Param_POPUP},
                        {"Filter", PF_Param_POPUP},
                        {"Note", PF_Param_ARBITRARY_DATA},
                        {"Blob", PF_Param_ARBITRARY_DATA},
                        {"Go", PF_Param_NO_DATA},
                        {"Point", PF_Param_POINT},
                        {"Centre", PF_Param_POINT},
                        {"Extent", PF_Param_FLOAT_SLIDER},
                        {"Aspect", PF_Param_FLOAT_SLIDER},
                        {"Reach", PF_Param_FLOAT_SLIDER},
                        {"Aspect", PF_Param_FLOAT_SLIDER},
                        {"Stretch", PF_Param_FLOAT_SLIDER},
                        {"Aspect", PF_Param_FLOAT_SLIDER},
                        {"Box BL", PF_Param_POINT},
                        {"Box TR", PF_Param_POINT},
                        {"A label far longer than thirty-", PF_Param_CHECKBOX}};
    const auto& p = host.params();
    const std::size_t rowCount = sizeof(rows) / sizeof(rows[0]);
    // With 33 rows this is 1 + 33 + 14 = 48 parameters. It has to be fatal, because the loops
    // below index p by these counts.
    ASSERT_EQ(p.size(), 1 + rowCount + 14);  // input layer, rows, camera components
    for (std::size_t i = 0; i < rowCount; ++i) {
        EXPECT_STREQ(p[i + 1].def.name, rows[i].name) << i + 1;
        EXPECT_EQ(p[i + 1].def.param_type, rows[i].type) << rows[i].name;
        EXPECT_EQ(p[i + 1].def.uu.id, 0) << "an effect other than the product's";
    }
    // The fourteen components start at index 34, and the last of them (k = 13, index 47) is the
    // only popup.
    for (std::size_t k = 0; k < 14; ++k)
        EXPECT_EQ(p[1 + rowCount + k].def.param_type,
                  k == 13 ? PF_Param_POPUP : PF_Param_FLOAT_SLIDER);

    // Returns a copy of the definition, found by display name, so it suits only names that occur
    // once.
    auto def = [&](const char* n) { return p[index(n)].def; };
    EXPECT_EQ(def("Matte Layer").flags, PF_ParamFlag_SUPERVISE);
    const PF_SliderDef count = def("Count").u.sd;
    EXPECT_EQ(count.dephault, 7);
    EXPECT_EQ(count.valid_min, 5);
    EXPECT_EQ(count.valid_max, INT32_MAX);
    EXPECT_EQ(count.slider_min, 5);
    EXPECT_EQ(count.slider_max, 1);
    const PF_FloatSliderDef zoom = def("Zoom %").u.fs_d;
    EXPECT_EQ(zoom.dephault, 100.0f);
    EXPECT_EQ(zoom.slider_max, 400.0f);
    const PF_FloatSliderDef amount = def("Amount").u.fs_d;
    // The range of accepted values and the travel of the slider are separate: here nothing bounds
    // the value from below, yet the slider runs from 0 to 1.
    EXPECT_TRUE(std::isinf(amount.valid_min) && amount.valid_min < 0);
    EXPECT_EQ(amount.slider_min, 0.0f);
    EXPECT_EQ(amount.slider_max, 1.0f);
    EXPECT_EQ(amount.precision, 2);
    EXPECT_EQ(def("Wide").u.fs_d.precision, 1);
    // Angles are 16.16 fixed point, so 90 degrees is stored as 5898240.
    EXPECT_EQ(def("Spin").u.ad.dephault, 90 * 65536);
    const PF_ParamDef start = def("Start");
    EXPECT_EQ(start.ui_flags, PF_PUI_DISABLED);
    // Compared whole and not by mask, so an extra flag fails as surely as a missing one.
    EXPECT_EQ(start.flags, PF_ParamFlag_CANNOT_TIME_VARY | PF_ParamFlag_SUPERVISE);
    const PF_Pixel tint = def("Tint").u.cd.dephault;
    EXPECT_EQ(tint.alpha, 255);
    EXPECT_EQ(tint.red, 255);
    EXPECT_EQ(tint.green, 127);
    EXPECT_EQ(tint.blue, 0);
    EXPECT_EQ(def("Wash").u.cd.dephault.alpha, 127);
    const PF_PopupDef display = def("Display").u.pd;
    EXPECT_EQ(display.num_choices, 3);
    // Popup choices count from 1, so this default is the first name, "Tracks". The names travel as
    // one string with a bar between them.
    EXPECT_EQ(display.dephault, 1);
    EXPECT_EQ(p[index("Display")].popupNames, "Tracks|Track Quality|Point Quality");
    EXPECT_EQ(def("Note").ui_flags, PF_PUI_NO_ECW_UI | PF_PUI_INVISIBLE | PF_PUI_CONTROL);
    const PF_ParamDef go = def("Go");
    EXPECT_EQ(go.ui_flags, PF_PUI_CONTROL);
    EXPECT_EQ(go.ui_width, 100);
    EXPECT_EQ(go.ui_height, 18);
    EXPECT_EQ(def("Centre").u.td.x_dephault, 50 * 65536);
    EXPECT_EQ(def("Centre").u.td.y_dephault, 75 * 65536);
    // The name is cut to 31 characters, which with the terminating zero take 32 bytes.
    EXPECT_EQ(std::strlen(def("A label far longer than thirty-").name), 31u);
}

// Parameters the host cannot take end parameter set-up.
struct Refusal {
    const char* extra;
    PF_Err result;
    // Only the beginning of the host's message is compared with this.
    std::string message;
};

// Has no set-up of its own, since the other fixture demands that parameter set-up succeeds and
// here it has to fail.
class ShellRefusals : public ::testing::TestWithParam<Refusal> {};

TEST_P(ShellRefusals, EndParameterSetUp) {
    const Refusal& r = GetParam();
    Host host;
    std::string error;
    ASSERT_TRUE(host.load(KV_SHELL_TEST_PLUGIN, &error)) << error;
    ASSERT_EQ(host.globalSetup(), 0);
    // Set after global set-up, so that the fault meets nothing but the description of the
    // parameters.
    setenv("KV_SHELL_TEST_FAULT", r.extra, 1);
    EXPECT_EQ(host.paramsSetup(), r.result);
    unsetenv("KV_SHELL_TEST_FAULT");
    // On a message shorter than the prefix, substr returns what there is, and the comparison fails
    // without throwing.
    EXPECT_EQ(host.lastCall().message.substr(0, r.message.size()), r.message);
    host.unload();
}

INSTANTIATE_TEST_SUITE_P(
    Describe, ShellRefusals,
    ::testing::Values(Refusal{"unknown@describe", 512, "Unknown param type!!! viewchooser"},
                      Refusal{"light@describe", 515, "In plug-in ShellTest"},
                      Refusal{"twice@describe", 515, "In plug-in ShellTest"},
                      Refusal{"sources@describe", 515, "In plug-in ShellTest"}));

TEST_F(ShellPlugin, SequenceDataFlattensAndRestoresTheState) {
    // Starts at a value that is not success, so an apply that leaves it unwritten fails the check
    // below.
    PF_Err err = -1;
    EffectInstance* e = host.apply(*layer, &err);
    ASSERT_EQ(err, 0) << host.lastCall().message;
    // State 1 marks a live block and -1 a flat one. A new instance has no text yet.
    EXPECT_EQ(blockBytes(e->sequenceData), block(1, 0, "", 16));

    // The first change runs paramChanged ("P") before the callback ("abcd").
    ASSERT_EQ(host.userChangedParam(*e, index("Count")), 0) << host.lastCall().message;
    ASSERT_EQ(host.flatten(*e), 0);
    // The header and five characters make 17 bytes, which the block rounds up to 24.
    const std::vector<uint8_t> flat = block(-1, 5, "Pabcd", 24);
    EXPECT_EQ(blockBytes(e->sequenceData), flat);
    // A flat block is handed back as it is.
    PF_Handle flatHandle = e->sequenceData;
    ASSERT_EQ(host.flatten(*e), 0);
    // The same handle, not just equal bytes: no second block was made.
    EXPECT_EQ(e->sequenceData, flatHandle);

    ASSERT_EQ(host.resetup(*e), 0);
    EXPECT_EQ(blockBytes(e->sequenceData), block(1, 5, "Pabcd", 24));
    // After the restore the next change again counts as the first and adds "Pabcd", while the one
    // after it adds only "abcd". With the five characters restored that makes 5 + 5 + 4 = 14, and
    // 12 + 14 = 26 rounds up to 32.
    ASSERT_EQ(host.userChangedParam(*e, index("Count")), 0);
    ASSERT_EQ(host.userChangedParam(*e, index("Count")), 0);
    ASSERT_EQ(host.flatten(*e), 0);
    EXPECT_EQ(blockBytes(e->sequenceData), block(-1, 14, "PabcdPabcdabcd", 32));
    EXPECT_TRUE(host.allChecksPassed());
}

TEST_F(ShellPlugin, DamagedSavedDataStartsAfresh) {
    // The last length is the hard one: 12 + (2^64-1) wraps round to 11, which a bound check made
    // by adding would accept for a 16-byte block.
    const std::vector<std::vector<uint8_t>> damaged = {
        block(-1, 0, "", 8),                // under 12 bytes
        block(-1, 9, "abc", 16),            // length past the handle
        block(-1, UINT64_MAX, "abcd", 16),  // length 2^64-1
    };
    for (const auto& bytes : damaged) {
        PF_Err err = 0;
        // The host gets an error and still an instance, so the user keeps a working effect without
        // the saved state.
        EffectInstance* e = host.applySaved(*layer, bytes, &err);
        EXPECT_EQ(err, PF_Err_INTERNAL_STRUCT_DAMAGED);
        EXPECT_EQ(host.lastCall().message,
                  "The saved data of effect ShellTest is damaged and was not restored.");
        // A fresh, usable instance.
        EXPECT_EQ(blockBytes(e->sequenceData), block(1, 0, "", 16));
        ASSERT_EQ(host.userChangedParam(*e, index("Count")), 0);
        ASSERT_EQ(host.flatten(*e), 0);
        // Only what the new instance wrote is stored; nothing of the damaged text comes back.
        EXPECT_EQ(blockBytes(e->sequenceData), block(-1, 5, "Pabcd", 24));
    }
}

TEST_F(ShellPlugin, ParameterChangesNeedSequenceData) {
    EffectInstance* e = host.apply(*layer);
    PF_Handle saved = e->sequenceData;
    // Without the handle an interface update passes quietly, whereas a parameter change is refused
    // with a message naming the command.
    e->sequenceData = nullptr;
    EXPECT_EQ(host.updateParamsUi(*e), 0);
    EXPECT_EQ(host.lastCall().message, "");
    EXPECT_EQ(host.userChangedParam(*e, index("Count")), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(host.lastCall().message,
              "No valid sequence data found during event : PF_Cmd_USER_CHANGED_PARAM");
    EXPECT_TRUE(host.lastCall().outFlags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    // The handle goes back so that it can be released on unload; otherwise the leak check in
    // TearDown would find it.
    e->sequenceData = saved;
}

// Failures thrown by the effect (the test plug-in clears its exception stack
// before each, since a kept out-of-memory or cancel failure outlives a call).
struct Failure {
    const char* fault;
    PF_Err result;
    // A prefix of the expected message; empty means that no message at all may appear.
    std::string message;
};

class ShellFailures : public ::testing::TestWithParam<Failure> {};

// The test plug-in loaded, set up and applied to a small plate; null after a
// failure, which it records.
EffectInstance* applyToPlate(Host& host) {
    std::string error;
    if (!host.load(KV_SHELL_TEST_PLUGIN, &error)) {
        ADD_FAILURE() << error;
        return nullptr;
    }
    Item* footage = &host.project().addFootage("plate", 64, 32, 10, 24);
    Item& c = host.project().addComp("Comp", 64, 32, 24, 10, 2400);
    Layer* layer = &host.project().addLayer(*c.comp, footage, "plate");
    if (host.globalSetup() != 0 || host.paramsSetup() != 0) {
        ADD_FAILURE() << "the set-up failed";
        return nullptr;
    }
    return host.apply(*layer);
}

TEST_P(ShellFailures, BecomeHostResults) {
    const Failure& f = GetParam();
    Host host;
    EffectInstance* e = applyToPlate(host);
    ASSERT_NE(e, nullptr);
    const std::string fault = f.fault;
    setenv("KV_SHELL_TEST_FAULT", f.fault, 1);
    PF_Err r;
    if (fault.find("@construct") != std::string::npos) {
        // A flat block has no instance: the render makes one.
        unsetenv("KV_SHELL_TEST_FAULT");
        // Flattened with the fault switched off, so that the fault first strikes in the render,
        // where the instance is constructed.
        ASSERT_EQ(host.flatten(*e), 0);
        setenv("KV_SHELL_TEST_FAULT", f.fault, 1);
        r = host.renderLegacy(*e);
    } else {
        r = host.userChangedParam(*e, host.paramIndex("Count"));
    }
    unsetenv("KV_SHELL_TEST_FAULT");
    EXPECT_EQ(r, f.result);
    EXPECT_EQ(host.lastCall().message.substr(0, f.message.size()), f.message);
    // Any message begins with an empty prefix, so the check above proves nothing in this case and
    // the whole message is compared.
    if (f.message.empty()) {
        EXPECT_EQ(host.lastCall().message, "");
    }
    host.unload();
    EXPECT_TRUE(host.leaks().empty());
}

// The message sends the user to the error log only when the report is in it.
TEST(ShellErrorLog, IsNamedOnlyWhenWritten) {
    const char* kept = std::getenv("HALDEN_ERROR_DIR");
    const std::string folder = kept ? kept : "error-logs";
    const std::string notAFolder = folder + "-file";
    // An ordinary file stands where a parent folder is needed, so "error-logs-file/logs" cannot be
    // created, whatever rights the user running the test has.
    std::ofstream(notAFolder) << "x";
    for (const bool writable : {true, false}) {
        const std::string dir = writable ? folder : notAFolder + "/logs";
        setenv("HALDEN_ERROR_DIR", dir.c_str(), 1);
        const std::string log = dir + "/AfterEffects/ShellTest.log";
        // Removes a log from an earlier run, so that finding one below proves that this failure
        // wrote it.
        std::remove(log.c_str());
        Host host;
        EffectInstance* e = applyToPlate(host);
        ASSERT_NE(e, nullptr);
        setenv("KV_SHELL_TEST_FAULT", "other@paramChanged", 1);
        EXPECT_EQ(host.userChangedParam(*e, host.paramIndex("Count")), 515);
        unsetenv("KV_SHELL_TEST_FAULT");
        const std::string message = host.lastCall().message;
        // Each comparison with writable checks both ways: the path is named when the log was
        // written and left out when it was not, and the next line demands the opposite of the
        // apology.
        EXPECT_EQ(message.find("See " + log) != std::string::npos, writable) << message;
        EXPECT_EQ(message.find("could not be written") != std::string::npos, !writable) << message;
        EXPECT_EQ(std::ifstream(log).good(), writable);
        host.unload();
    }
    if (kept)
        setenv("HALDEN_ERROR_DIR", kept, 1);
    else
        unsetenv("HALDEN_ERROR_DIR");
    std::remove(notAFolder.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Entry, ShellFailures,
    ::testing::Values(
        Failure{"other@paramChanged", 515,
                "In plug-in ShellTest from Vantage 1.0v10 on host application After Effects."},
        // Code 14 like an unsupported call, but reported as every other
        // framework exception is.
        Failure{"inadequate@paramChanged", 515,
                "In plug-in ShellTest from Vantage 1.0v10 on host application After Effects."},
        Failure{"bad_alloc@construct", 512,
                "An unknown critical error occurred during PF_Cmd_RENDER"},
        Failure{"bad_alloc@paramChanged", 512,
                "An unknown critical error occurred during PF_Cmd_USER_CHANGED_PARAM"},
        Failure{"interrupt@paramChanged", 517, ""},
        Failure{"oom@paramChanged", 4,
                "Effect ShellTest ran out of memory during PF_Cmd_USER_CHANGED_PARAM"},
        Failure{"oom_worker@paramChanged", 4,
                "Effect ShellTest ran out of memory during PF_Cmd_USER_CHANGED_PARAM"}));

}  // namespace
