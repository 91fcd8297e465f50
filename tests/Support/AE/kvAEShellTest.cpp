// The shell's pieces in-process: call records and suites, arbitrary data,
// command names, the naming tables.

#include <gtest/gtest.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "kvAEArbitraryData.h"
#include "kvAEEntry.h"
#include "kvAEHaldenFunctions.h"
#include "kvAEParamDescriptions.h"
#include "kvAEParamDiskIds.h"
#include "kvAESuite.h"
#include "kvException.h"
#include "kvHandleHeap.h"
#include "kvHostMemory.h"

namespace Halden {
namespace AfterEffects {
// No effect in this binary: every name gets disk identifier 0.
std::vector<auto_ref<Wrapper::EffectFactory>> pluginEffectFactories(
    const Wrapper::HostDescription&) {
    return {};
}
}  // namespace AfterEffects
}  // namespace Halden

namespace {

using namespace Halden::AfterEffects;

// A basic suite that counts, per (name, version), what it hands out.
struct CountingSuites {
    // Returns a reference, so the fixture can point it at its own object and later clear it.
    static CountingSuites*& self() {
        static CountingSuites* s = nullptr;
        return s;
    }
    std::vector<std::pair<std::string, int32_t>> acquired, released;
    // The four pairs of pointer and return code: Normal gives a pointer and 0, Absent null and 1,
    // NullWithSuccess null and 0, PointerWithError a pointer and 1.
    enum Mode { Normal, Absent, NullWithSuccess, PointerWithError } mode = Normal;
    // Its address serves as every suite; the tests only ask whether they got a pointer.
    int table = 0;
    static int32_t acquire(const char* name, int32_t version, const void** suite) {
        CountingSuites& s = *self();
        // Recorded before the mode is looked at, so refused requests are counted as well.
        s.acquired.push_back({name, version});
        if (s.mode == Absent || s.mode == NullWithSuccess) {
            *suite = nullptr;
            return s.mode == Absent ? 1 : 0;
        }
        *suite = &s.table;
        return s.mode == PointerWithError ? 1 : 0;
    }
    static int32_t release(const char* name, int32_t version) {
        self()->released.push_back({name, version});
        return 0;
    }
};

class ShellCall : public ::testing::Test {
protected:
    void SetUp() override {
        CountingSuites::self() = &suites;
        basic.AcquireSuite = &CountingSuites::acquire;
        basic.ReleaseSuite = &CountingSuites::release;
        in.pica_basicP = &basic;
        utils.ansi.sprintf = &std::sprintf;
        in.utils = &utils;
    }
    // The object is a member of the fixture and goes with it, so the static pointer must not
    // outlive the test.
    void TearDown() override { CountingSuites::self() = nullptr; }
    // Opens a call record as if a render were under way. Each push needs its own popZeitgeist,
    // which is also what releases the suites.
    void push() { pushZeitgeist(&in, &out, nullptr, nullptr, nullptr, PF_Cmd_RENDER); }

    CountingSuites suites;
    SPBasicSuite basic{};
    PF_UtilCallbacks utils{};
    PF_InData in{};
    PF_OutData out{};
};

TEST_F(ShellCall, SuitesAreAcquiredOnceAndReleasedInNameThenVersionOrder) {
    push();
    EXPECT_NE(Suite<AEGP_LayerSuite11>::acquire(false), nullptr);
    EXPECT_NE(Suite<AEGP_LayerSuite11>::acquire(false), nullptr);
    Suite<AEGP_LayerSuite12Table>::acquire(false);
    Suite<AEGP_LayerSuite5>::acquire(false);
    Suite<PF_HelperSuite2>::acquire(false);
    Suite<PF_WorldSuite2>::acquire(false);
    // Six requests reach the host as five, because version 11 of the layer suite was asked for
    // twice.
    EXPECT_EQ(suites.acquired.size(), 5u);
    popZeitgeist();
    // The order is not that of acquisition: the layer suites were taken as 11, 12, 5. Versions
    // sort as numbers, since as text "11" would come before "5", and "AE Plugin" precedes "AEGP"
    // because a space sorts before a letter.
    const std::vector<std::pair<std::string, int32_t>> order = {{"AE Plugin Helper Suite2", 2},
                                                                {"AEGP Layer Suite", 5},
                                                                {"AEGP Layer Suite", 11},
                                                                {"AEGP Layer Suite", 12},
                                                                {"PF World Suite", 2}};
    EXPECT_EQ(suites.released, order);
}

TEST_F(ShellCall, NestedCallsKeepTheOuterCache) {
    push();
    Suite<AEGP_UtilitySuite7>::acquire(false);
    push();
    Suite<AEGP_UtilitySuite7>::acquire(false);
    popZeitgeist();
    // The inner call does not see the outer cache and asks the host again, so each acquisition has
    // its own release.
    EXPECT_EQ(suites.acquired.size(), 2u);
    // Ending the inner call gives back only the inner acquisition.
    EXPECT_EQ(suites.released.size(), 1u);
    Suite<AEGP_UtilitySuite7>::acquire(false);
    EXPECT_EQ(suites.acquired.size(), 2u);  // still cached in the outer call
    popZeitgeist();
    EXPECT_EQ(suites.released.size(), 2u);
}

TEST_F(ShellCall, OnlyThePointerDecidesSuccess) {
    push();
    suites.mode = CountingSuites::NullWithSuccess;
    EXPECT_EQ(Suite<AEGP_ItemSuite13>::acquire(false), nullptr);
    // The same suite is asked for again and now obtained, so the earlier null was not cached. The
    // error code beside a valid pointer is ignored.
    suites.mode = CountingSuites::PointerWithError;
    EXPECT_NE(Suite<AEGP_ItemSuite13>::acquire(false), nullptr);
    suites.mode = CountingSuites::Absent;
    try {
        // Another suite than before, since the item suite is cached by now and would be answered
        // without asking the host. The argument true makes a missing suite an exception instead of
        // a null result.
        Suite<AEGP_KeyframeSuite4>::acquire(true);
        ADD_FAILURE() << "no failure raised";
    } catch (Halden::Exceptions::AssertionFailed&) {
    }
    // The message and the display flag are already in the out data when the exception arrives.
    EXPECT_STREQ(out.return_msg,
                 "Failed to acquire AEFX Suite.\nName : AEGP Keyframe Suite\nVersion : 4");
    EXPECT_TRUE(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
    popZeitgeist();
    // Only the one suite that came with a pointer is released; the two null answers leave nothing
    // to give back.
    EXPECT_EQ(suites.released.size(), 1u);
}

TEST_F(ShellCall, OutsideACallNothingIsAsked) {
    // Starts non-null, so the null found below proves that a refused request clears the caller's
    // pointer.
    void* p = &suites;
    EXPECT_EQ(acquireSuite("PF World Suite", 2, &p, false), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(suites.acquired.empty());
}

TEST_F(ShellCall, EntryLeavesFlushToZeroAndAnswersUnlistedSelectors) {
    const unsigned saved = _mm_getcsr();
    // 0x8000 is the flush-to-zero bit of the SSE control register and 0x0040 the
    // denormals-are-zero bit. Both are cleared first, so that finding them set afterwards shows
    // that the entry function did it.
    _mm_setcsr(saved & ~0x8040u);
    EXPECT_EQ(effectMain(PF_Cmd_FRAME_SETUP, &in, &out, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(_mm_getcsr() & 0x8040u, 0x8040u);
    // The register belongs to the thread, so without this the following tests would compute with
    // the changed mode.
    _mm_setcsr(saved);
    EXPECT_TRUE(hasNoZeitgeist());
}

TEST_F(ShellCall, FlattenHandsADamagedBlockBack) {
    // Two bytes cannot even hold the four-byte state. The very same handle comes back and no suite
    // is asked for, and the test still owns the handle and disposes of it.
    Handle h = NewHandle(2);
    in.sequence_data = h;
    EXPECT_EQ(effectMain(PF_Cmd_SEQUENCE_FLATTEN, &in, &out, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(out.sequence_data, h);
    EXPECT_TRUE(suites.acquired.empty());
    DisposeHandle(h);
}

// A global, because the callback is a plain function pointer and only a lambda without captures
// converts to one.
int gNewHandles = 0;

TEST_F(ShellCall, ImageMemoryComesFromTheCallsHandles) {
    gNewHandles = 0;
    utils.host_new_handle = [](int32_t n) {
        ++gNewHandles;
        return PF_Handle(NewHandle(n));
    };
    EXPECT_FALSE(Halden::Memory::insideHostCall());
    push();
    EXPECT_TRUE(Halden::Memory::insideHostCall());
    void* block = Halden::Memory::hostAllocate(100);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);  // on a cache line
    EXPECT_EQ(gNewHandles, 1);
    // A handle's size is an int32_t; a request of that type's largest value gets null and no
    // exception.
    EXPECT_EQ(Halden::Memory::hostAllocate(std::size_t(INT32_MAX)), nullptr);
    // The heap's last serial number is kept to show later that freeing the block made no new
    // handle.
    const uint64_t mark = Halden::Platform::HandleHeap::instance().lastSerial();
    popZeitgeist();
    EXPECT_FALSE(Halden::Memory::insideHostCall());
    // Freed outside any call: back through the Carbon calls.
    const std::size_t live = Halden::Platform::HandleHeap::instance().liveHandles().size();
    // The block outlives the call that allocated it, so it cannot rely on that call's callbacks
    // for its release. Exactly one live handle has to disappear.
    Halden::Memory::hostFree(block);
    EXPECT_EQ(Halden::Platform::HandleHeap::instance().liveHandles().size(), live - 1);
    EXPECT_EQ(Halden::Platform::HandleHeap::instance().lastSerial(), mark);
    // Outside a call the heap serves.
    void* heapBlock = Halden::Memory::hostAllocate(100);
    // The count is unchanged, so this block did not come from the host's handles. It is aligned to
    // 64 bytes all the same, and the same function frees it.
    EXPECT_EQ(gNewHandles, 1);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(heapBlock) % 64, 0u);
    Halden::Memory::hostFree(heapBlock);
}

TEST(CommandNames, Table) {
    PF_EventExtra key{};
    key.e_type = PF_Event_KEYDOWN;
    PF_EventExtra odd{};
    odd.e_type = 11;
    // Numbers without a name, like 3 and 16, give a fixed text. The extra data matters only for
    // the event command, so null will do for the others.
    EXPECT_EQ(commandName(3, nullptr), "UNKNOWN CMD!");
    EXPECT_EQ(commandName(16, nullptr), "UNKNOWN CMD!");
    EXPECT_EQ(commandName(PF_Cmd_RENDER, nullptr), "PF_Cmd_RENDER");
    EXPECT_EQ(commandName(PF_Cmd_EVENT, &key), "PF_Cmd_EVENT:PF_Event_KEYDOWN");
    EXPECT_EQ(commandName(PF_Cmd_EVENT, &odd), "PF_Cmd_EVENT:UNKNOWN Event CMD!");
}

// Arbitrary data through both handle paths: the host's callbacks (here the
// Carbon heap behind them) and the Carbon fallback.
class ArbitraryData : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // With false the zeroed table keeps its null callbacks, which is what leads to the
        // fallback.
        if (GetParam()) {
            utils.host_new_handle = [](int32_t n) { return PF_Handle(NewHandle(n)); };
            utils.host_lock_handle = [](PF_Handle h) -> void* {
                HLock(h);
                return *h;
            };
            utils.host_unlock_handle = [](PF_Handle h) { HUnlock(h); };
            utils.host_dispose_handle = [](PF_Handle h) { DisposeHandle(h); };
            utils.host_get_handle_size = [](PF_Handle h) { return GetHandleSize(h); };
        }
        in.utils = &utils;
    }
    // A copy of a null source is an empty value, which then receives the text. The caller owns the
    // handle and gives it to dispose.
    PF_ArbitraryH make(const std::string& text) {
        PF_ArbitraryH h = nullptr;
        EXPECT_EQ(arbNewCopy(&in, &h, nullptr), 0);
        arbSetString(&in, h, text);
        return h;
    }
    // The caller fills the union member that belongs to the selector; only the selector itself is
    // set here.
    PF_Err call(int which, PF_ArbParamsExtra& x) {
        x.which_function = which;
        return arbitraryCallback(&in, nullptr, &x);
    }
    // Goes through the plug-in's own callback, because the handle holds a pointer to a separate
    // text block and disposing of the handle alone would leave that block behind.
    void dispose(PF_ArbitraryH h) {
        PF_ArbParamsExtra x{};
        x.u.dispose_func_params.arbH = h;
        EXPECT_EQ(call(PF_Arbitrary_DISPOSE_FUNC, x), 0);
    }
    PF_UtilCallbacks utils{};
    PF_InData in{};
};

TEST_P(ArbitraryData, FlattenUnflattenInterpCompare) {
    PF_ArbitraryH abc = make("abc");
    PF_ArbParamsExtra x{};
    uint32_t size = 0;
    x.u.flat_size_func_params = {abc, &size};
    EXPECT_EQ(call(PF_Arbitrary_FLAT_SIZE_FUNC, x), 0);
    // An eight-byte length followed by the text without a terminator: 8 + 3 = 11.
    EXPECT_EQ(size, 11u);
    uint8_t flat[11] = {};
    x.u.flatten_func_params = {abc, 11, flat};
    EXPECT_EQ(call(PF_Arbitrary_FLATTEN_FUNC, x), 0);
    const uint8_t expected[11] = {3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
    EXPECT_EQ(std::memcmp(flat, expected, 11), 0);
    // A short buffer gets nothing.
    uint8_t shortBuffer[10] = {};
    x.u.flatten_func_params = {abc, 10, shortBuffer};
    EXPECT_EQ(call(PF_Arbitrary_FLATTEN_FUNC, x), PF_Err_INTERNAL_STRUCT_DAMAGED);
    // The first length byte would be 3 had anything been written before the size was checked.
    EXPECT_EQ(shortBuffer[0], 0);
    PF_ArbitraryH back = nullptr;
    x.u.unflatten_func_params = {11, flat, &back};
    EXPECT_EQ(call(PF_Arbitrary_UNFLATTEN_FUNC, x), 0);
    EXPECT_EQ(arbGetString(&in, back), "abc");
    // A stored length past the buffer makes nothing.
    PF_ArbitraryH none = nullptr;
    // The flat form claims three characters and so needs 11 bytes, but only 10 are offered. The
    // result handle stays null.
    x.u.unflatten_func_params = {10, flat, &none};
    EXPECT_EQ(call(PF_Arbitrary_UNFLATTEN_FUNC, x), PF_Err_INTERNAL_STRUCT_DAMAGED);
    EXPECT_EQ(none, nullptr);
    // Missing handle: size 8, eight zeros.
    x.u.flat_size_func_params = {nullptr, &size};
    EXPECT_EQ(call(PF_Arbitrary_FLAT_SIZE_FUNC, x), 0);
    EXPECT_EQ(size, 8u);

    PF_ArbitraryH left = make("left"), right = make("right");
    // The value switches and does not blend: up to and including 0.5 it is the left one, above
    // that the right one. Not-a-number also gives the right one, as it would fail a test for at
    // most 0.5.
    const std::vector<std::pair<double, std::string>> interp = {
        {0.5, "left"}, {0.51, "right"}, {std::numeric_limits<double>::quiet_NaN(), "right"}};
    for (const auto& c : interp) {
        PF_ArbitraryH r = nullptr;
        x.u.interp_func_params = {left, right, c.first, &r};
        EXPECT_EQ(call(PF_Arbitrary_INTERP_FUNC, x), 0);
        EXPECT_EQ(arbGetString(&in, r), c.second) << c.first;
        dispose(r);
    }
    int32_t cmp = -1;
    // Two different handles with the same text are equal, so the content decides and not the
    // handle.
    x.u.compare_func_params = {abc, back, &cmp};
    EXPECT_EQ(call(PF_Arbitrary_COMPARE_FUNC, x), 0);
    EXPECT_EQ(cmp, PF_ArbCompare_EQUAL);
    // A missing value equals nothing, not even another missing value.
    x.u.compare_func_params = {abc, nullptr, &cmp};
    call(PF_Arbitrary_COMPARE_FUNC, x);
    EXPECT_EQ(cmp, PF_ArbCompare_NOT_EQUAL);
    x.u.compare_func_params = {nullptr, nullptr, &cmp};
    call(PF_Arbitrary_COMPARE_FUNC, x);
    EXPECT_EQ(cmp, PF_ArbCompare_NOT_EQUAL);
    // Each interpolation result was disposed of on its own, and left and right are still there to
    // be released: the results are copies.
    for (PF_ArbitraryH h : {abc, back, left, right}) dispose(h);
}

TEST_P(ArbitraryData, ARefconRefusesEverySelector) {
    int refcon = 0;
    // The parameters are all zero, so selectors 0 to 10 must refuse before they touch any of them.
    // Number 11 is not refused and answers 0.
    for (int which = 0; which <= 11; ++which) {
        PF_ArbParamsExtra x{};
        x.refconPV = &refcon;
        EXPECT_EQ(call(which, x), which <= 10 ? PF_Err_INTERNAL_STRUCT_DAMAGED : 0) << which;
    }
}

// A block whose stored length was damaged is read no further than its own
// bytes, by every reader of the handle.
TEST_P(ArbitraryData, ADamagedLengthIsBoundByTheBlock) {
    PF_ArbitraryH abc = make("abc");
    // The handle's memory begins with a pointer to the text block, and the block begins with its
    // eight-byte length. Changing the length therefore takes two steps, both through memcpy.
    void* memory = lockHostHandle(&in, abc);
    ASSERT_TRUE(memory);
    char* block = nullptr;
    std::memcpy(&block, memory, sizeof(block));
    // 2^40 is about a million million bytes, so a reader that believed it would run far out of the
    // block.
    const std::uint64_t damaged = std::uint64_t(1) << 40;
    std::memcpy(block, &damaged, sizeof(damaged));
    unlockHostHandle(&in, abc);
    // The text is still found whole, bounded by the block's own bytes and not by the stored
    // length.
    EXPECT_EQ(arbGetString(&in, abc), "abc");
    PF_ArbitraryH copy = nullptr;
    ASSERT_EQ(arbNewCopy(&in, &copy, abc), 0);
    EXPECT_EQ(arbGetString(&in, copy), "abc");
    PF_ArbParamsExtra x{};
    uint32_t size = 0;
    x.u.flat_size_func_params = {abc, &size};
    EXPECT_EQ(call(PF_Arbitrary_FLAT_SIZE_FUNC, x), 0);
    EXPECT_EQ(size, 11u);
    uint8_t flat[16] = {};
    x.u.flatten_func_params = {abc, 16, flat};
    EXPECT_EQ(call(PF_Arbitrary_FLATTEN_FUNC, x), 0);
    // The flat form carries the true length 3, not the damaged one. The buffer has five bytes to
    // spare, which must still be zero.
    const uint8_t expected[16] = {3, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
    EXPECT_EQ(std::memcmp(flat, expected, 16), 0);
    dispose(copy);
    dispose(abc);
}

// Copies and comparisons read the blocks in place: a copy keeps its text
// when the source changes, and values compare by every byte.
TEST_P(ArbitraryData, CopiesAreOwnAndComparisonsReadEveryByte) {
    PF_ArbitraryH source = make("abc");
    PF_ArbitraryH copy = nullptr;
    ASSERT_EQ(arbNewCopy(&in, &copy, source), 0);
    // Changed after the copy was made: if the two shared a block, the copy would now read "xyz".
    arbSetString(&in, source, "xyz");
    EXPECT_EQ(arbGetString(&in, copy), "abc");
    EXPECT_EQ(arbGetString(&in, source), "xyz");

    // The last pair differs only behind a zero byte. The explicit length 3 matters, since a string
    // built from the bare literal would end at that zero and both would be "a".
    const struct {
        std::string a, b;
        int32_t answer;
    } cases[] = {{"abc", "abc", PF_ArbCompare_EQUAL},
                 {"abc", "abd", PF_ArbCompare_NOT_EQUAL},
                 {"abc", "ab", PF_ArbCompare_NOT_EQUAL},
                 {"", "", PF_ArbCompare_EQUAL},
                 {std::string("a\0b", 3), std::string("a\0c", 3), PF_ArbCompare_NOT_EQUAL}};
    PF_ArbParamsExtra x{};
    for (const auto& c : cases) {
        PF_ArbitraryH a = make(c.a), b = make(c.b);
        int32_t answer = -1;
        x.u.compare_func_params = {a, b, &answer};
        EXPECT_EQ(call(PF_Arbitrary_COMPARE_FUNC, x), 0);
        EXPECT_EQ(answer, c.answer) << c.a << " " << c.b;
        // Passing one handle as both sides must work too, even though it is then read twice in one
        // call.
        x.u.compare_func_params = {a, a, &answer};
        EXPECT_EQ(call(PF_Arbitrary_COMPARE_FUNC, x), 0);
        EXPECT_EQ(answer, PF_ArbCompare_EQUAL);
        dispose(a);
        dispose(b);
    }
    dispose(copy);
    dispose(source);
}

INSTANTIATE_TEST_SUITE_P(HandlePaths, ArbitraryData, ::testing::Values(true, false));

TEST(FlatStrings, SizesAndBounds) {
    EXPECT_EQ(roundUpTo8(16), 16u);
    EXPECT_EQ(roundUpTo8(17), 24u);
    EXPECT_EQ(roundUpTo8(0), 0u);
    EXPECT_EQ(flatStringSize(0), 8u);
    // The length reads as 2^64-1. Adding the eight header bytes wraps to 7, which would seem to
    // fit in 12, so the bound must not be tested by that sum.
    uint8_t huge[12] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 'a', 'b', 'c', 'd'};
    std::string out = "kept";
    EXPECT_FALSE(readFlatString(huge, sizeof huge, out));
    // Seven bytes cannot hold the length itself. On either failure the output string keeps its old
    // text.
    EXPECT_FALSE(readFlatString(huge, 7, out));
    EXPECT_EQ(out, "kept");
}

TEST(DiskIds, ValidationReportsDuplicatesAndNonPositive) {
    // An identifier is printed once for each repeat after the first, so three sevens give "7, 7,
    // ". The 1 occurs once and is not listed.
    const DiskIdEntry triple[] = {{"a", 7}, {"b", 7}, {"c", 7}, {"d", 1}};
    testing::internal::CaptureStdout();
    EXPECT_THROW(validateDiskIds(triple, 4), Halden::Exceptions::AfterEffects::InvalidParamDiskId);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("Duplicate AE disk IDs:\n7, 7, \n"), std::string::npos) << printed;
    // Zero is refused for not being positive, and although it occurs twice it is not printed as a
    // duplicate.
    const DiskIdEntry zero[] = {{"a", 0}, {"a", 0}};
    testing::internal::CaptureStdout();
    EXPECT_THROW(validateDiskIds(zero, 2), Halden::Exceptions::AfterEffects::InvalidParamDiskId);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    // Without the product's effect every name has identifier 0.
    EXPECT_EQ(lookupDiskId("anything"), 0);
}

TEST(SubParams, Table) {
    createSubParamTable();
    const SubParamTable* t = subParamTable();
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->find("camera"), nullptr);
    EXPECT_EQ(t->find("camera")->names.size(), 14u);
    EXPECT_STREQ(t->find("camera")->labels[13], "Units");
    EXPECT_EQ(t->find("double2")->names.size(), 1u);
    // Names are matched with their case.
    EXPECT_EQ(t->find("Camera"), nullptr);
    EXPECT_EQ(t->find("roto"), nullptr);
    createSubParamTable();
    // A second creation keeps the existing table, so pointers already taken from it stay valid
    // until it is destroyed.
    EXPECT_EQ(subParamTable(), t);
    destroySubParamTable();
    EXPECT_EQ(subParamTable(), nullptr);
}

TEST(NumberForms, Saturate) {
    // Converting a double outside the int32_t range, or not-a-number, directly is undefined in
    // C++, hence the fixed answers: 0 for not-a-number and the nearest limit for the rest.
    EXPECT_EQ(toFixed(std::nan("")), 0);
    EXPECT_EQ(toFixed(1e20), INT32_MAX);
    EXPECT_EQ(toFixed(-1e20), INT32_MIN);
    // The argument is already scaled by 65536; the function only brings it into the integer type.
    EXPECT_EQ(toFixed(90.0 * 65536.0), 90 * 65536);
    EXPECT_EQ(toFloat(1e300), std::numeric_limits<float>::infinity());
}

}  // namespace
