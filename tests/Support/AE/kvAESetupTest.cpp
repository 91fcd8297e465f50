// Effect creation with the standard parameters, the factory rule and the
// three one-suite host operations, in a binary whose factory list a test
// sets (the factory is kept once per process, so its cases run in order).

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kvAEEntry.h"
#include "kvAEHaldenFunctions.h"
#include "kvAESuite.h"
#include "kvException.h"
#include "kvParamChoice.h"
#include "kvVantageFactory.h"
#include "kvWrapperEffect.h"

namespace {
int factoryCount = 1;
int factoryLists = 0;
}  // namespace

namespace Halden {
namespace AfterEffects {
std::vector<auto_ref<Wrapper::EffectFactory>> pluginEffectFactories(
    const Wrapper::HostDescription&) {
    ++factoryLists;
    std::vector<auto_ref<Wrapper::EffectFactory>> all;
    for (int i = 0; i < factoryCount; ++i) all.push_back(Vantage::createVantageEffectFactory());
    return all;
}
}  // namespace AfterEffects
}  // namespace Halden

namespace {

using namespace Halden;
using namespace Halden::AfterEffects;

// The suites this host gives, and what their calls saw.
struct FakeHost {
    static FakeHost*& self() {
        static FakeHost* s = nullptr;
        return s;
    }
    bool hasParamUtils = true, hasApp = true;
    PF_Boolean engine = 0;
    PF_Err updateAnswer = 0, checkinAnswer = 0;
    std::vector<std::int32_t> updates;  // parameter indices pushed
    std::vector<std::int32_t> changeFlags;
    std::vector<std::int32_t> checkouts;  // indices, then the times
    int engineQueries = 0, checkins = 0;
    PF_ParamUtilsSuite2 utils{};
    PF_AppSuite6 app{};

    static int32_t acquire(const char* name, int32_t, const void** suite) {
        FakeHost& h = *self();
        const std::string n(name);
        *suite = nullptr;
        if (n == "PF Param Utils Suite" && h.hasParamUtils) *suite = &h.utils;
        if (n == "PF AE App Suite" && h.hasApp) *suite = &h.app;
        return 0;
    }
    static int32_t release(const char*, int32_t) { return 0; }
    static PF_Err update(PF_ProgPtr, int32_t index, const PF_ParamDef* def) {
        self()->updates.push_back(index);
        self()->changeFlags.push_back(def ? def->uu.change_flags : -1);
        return self()->updateAnswer;
    }
    static PF_Err isEngine(PF_Boolean* answer) {
        ++self()->engineQueries;
        *answer = self()->engine;
        return 0;
    }
    static PF_Err checkout(PF_ProgPtr, int32_t index, int32_t time, int32_t, uint32_t,
                           PF_ParamDef* def) {
        self()->checkouts.push_back(index);
        self()->checkouts.push_back(time);
        std::memset(def, 0, sizeof *def);
        return 0;
    }
    static PF_Err checkin(PF_ProgPtr, PF_ParamDef*) {
        ++self()->checkins;
        return self()->checkinAnswer;
    }
    static int copy(char* to, const char* from) {
        std::strcpy(to, from);
        return 0;
    }
};

class HostCall : public ::testing::Test {
protected:
    void SetUp() override {
        FakeHost::self() = &fake;
        fake.utils.PF_UpdateParamUI = &FakeHost::update;
        fake.app.PF_IsRenderEngine = &FakeHost::isEngine;
        basic.AcquireSuite = &FakeHost::acquire;
        basic.ReleaseSuite = &FakeHost::release;
        callbacks.ansi.strcpy = &FakeHost::copy;
        in.pica_basicP = &basic;
        in.utils = &callbacks;
        in.inter.checkout_param = &FakeHost::checkout;
        in.inter.checkin_param = &FakeHost::checkin;
        in.current_time = 300;
        in.time_step = 100;
        in.time_scale = 2500;
        in.appl_id = PF_APPL_ID_HOST;
        forgetRenderEngineAnswer();
        pushZeitgeist(&in, &out, nullptr, nullptr, nullptr, PF_Cmd_USER_CHANGED_PARAM);
    }
    void TearDown() override {
        popZeitgeist();
        forgetRenderEngineAnswer();
        FakeHost::self() = nullptr;
    }

    FakeHost fake;
    SPBasicSuite basic{};
    PF_UtilCallbacks callbacks{};
    PF_InData in{};
    PF_OutData out{};
};

// The answer is remembered for the process once the host gave one; while it
// gives none, every call asks again.
TEST_F(HostCall, IsRenderEngineAsksOnceAndRemembers) {
    const struct {
        PF_FourCC appl;
        bool hasApp;
        PF_Boolean engine;
        int answer, queries;
    } cases[] = {
        {PF_APPL_ID_RENDER_ENGINE, true, 0, 1, 0}, {PF_APPL_ID_INTERACTIVE, true, 1, 0, 0},
        {PF_APPL_ID_HOST, true, 1, 1, 1},          {PF_APPL_ID_HOST, true, 0, 0, 1},
        {PF_APPL_ID_HOST, false, 1, -1, 0},
    };
    for (const auto& c : cases) {
        forgetRenderEngineAnswer();
        fake.engineQueries = 0;
        in.appl_id = c.appl;
        fake.hasApp = c.hasApp;
        fake.engine = c.engine;
        EXPECT_EQ(isRenderEngine(), c.answer) << std::hex << c.appl;
        EXPECT_EQ(fake.engineQueries, c.queries);
        // A second host answer would change nothing; no answer asks again.
        fake.hasApp = true;
        fake.engine = !c.engine;
        in.appl_id = PF_APPL_ID_HOST;
        popZeitgeist();  // a new call: its own suite cache
        pushZeitgeist(&in, &out, nullptr, nullptr, nullptr, PF_Cmd_USER_CHANGED_PARAM);
        EXPECT_EQ(isRenderEngine(), c.answer == -1 ? int(!c.engine) : c.answer);
    }
}

TEST_F(HostCall, UpdateParamUIAnswersWithTheSuitesCodeOr516) {
    PF_ParamDef def{};
    fake.updateAnswer = 7;
    EXPECT_EQ(updateParamUI(4, &def), 7);
    EXPECT_EQ(fake.updates, std::vector<std::int32_t>{4});
    popZeitgeist();
    fake.hasParamUtils = false;
    pushZeitgeist(&in, &out, nullptr, nullptr, nullptr, PF_Cmd_USER_CHANGED_PARAM);
    EXPECT_EQ(updateParamUI(4, &def), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(fake.updates.size(), 1u);
}

TEST_F(HostCall, RefreshParamUIWithAndWithoutTheCallsParameters) {
    // With the array: its entry is pushed as it is.
    PF_ParamDef entries[3] = {};
    entries[2].uu.change_flags = 0;
    PF_ParamDef* params[3] = {&entries[0], &entries[1], &entries[2]};
    fake.updateAnswer = 9;
    EXPECT_EQ(refreshParamUI(2, params), 9);
    EXPECT_TRUE(fake.checkouts.empty());
    EXPECT_EQ(out.out_flags & PF_OutFlag_REFRESH_UI, 0);
    // Without: checked out at the current time, marked changed, pushed, the
    // host asked to refresh, checked in; the check-in's answer is the result.
    fake.checkinAnswer = 5;
    EXPECT_EQ(refreshParamUI(6, nullptr), 5);
    EXPECT_EQ(fake.checkouts, (std::vector<std::int32_t>{6, 300}));
    EXPECT_EQ(fake.updates.back(), 6);
    EXPECT_EQ(fake.changeFlags.back(), PF_ChangeFlag_CHANGED_VALUE);
    EXPECT_NE(out.out_flags & PF_OutFlag_REFRESH_UI, 0);
    EXPECT_EQ(fake.checkins, 1);
}

// One test for the process-wide factory: a count other than one is told
// and refused without being kept, one is kept and not asked for again.
TEST_F(HostCall, OnlyOneFactoryIsServed) {
    Exceptions::registerErrorTemplates();
    for (int count : {0, 2}) {
        factoryCount = count;
        factoryLists = 0;
        out = PF_OutData{};
        try {
            getEffectFactory(&in, &out);
            ADD_FAILURE() << count;
        } catch (Exceptions::IncorrectUsage& e) {
            EXPECT_EQ(e.errorCode(), 4);
            EXPECT_NE(Exceptions::messageText(e.record())
                          .find("No more than one factory per effect is supported on After "
                                "Effects."),
                      std::string::npos);
        }
        EXPECT_EQ(std::string(out.return_msg),
                  "Factory count is " + std::to_string(count) +
                      ". No more than one factory per effect is supported on After Effects.");
        EXPECT_NE(out.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE, 0);
        EXPECT_THROW(getEffectFactory(&in, &out), Exceptions::IncorrectUsage);
        EXPECT_EQ(factoryLists, 2);
    }
    factoryCount = 1;
    factoryLists = 0;
    auto_ref<Wrapper::EffectFactory> f = getEffectFactory(&in, &out);
    EXPECT_EQ(getEffectFactory(&in, &out).get(), f.get());
    EXPECT_EQ(factoryLists, 1);
}

// The effect that parameter set-up describes and the Host runs: the full
// matte popup, the parameter set frozen again, the render mode set.
TEST_F(HostCall, CreateEffectAddsTheStandardParametersAndTheRenderMode) {
    factoryCount = 1;
    auto_ref<Wrapper::EffectFactory> f = getEffectFactory(&in, &out);
    for (PF_FourCC appl : {PF_APPL_ID_RENDER_ENGINE, PF_APPL_ID_INTERACTIVE}) {
        forgetRenderEngineAnswer();
        in.appl_id = appl;
        Wrapper::HostDescription host;
        host.hostName = "AfterEffects";
        host.settingB = 7;
        auto_ref<Wrapper::EffectI> effect = createEffect(host, 4, f.get());
        EXPECT_EQ(host.settingB, appl == PF_APPL_ID_RENDER_ENGINE ? 2 : 1);
        EXPECT_TRUE(effect->Param::ParamSet::isFixed());
        auto_ref<Param::Choice> choice =
            effect->getParams().findAs<Param::Choice>("maskComponent", true);
        std::vector<std::pair<std::string, int>> options;
        for (const auto& o : choice->getOptions()) options.emplace_back(o.label, o.value);
        const std::vector<std::pair<std::string, int>> expected = {{"None", 0},
                                                                   {"Src Alpha", 3},
                                                                   {"Src Inverted Alpha", 4},
                                                                   {"Matte Luminance", 5},
                                                                   {"Matte Inverted Luminance", 6},
                                                                   {"Matte Alpha", 7},
                                                                   {"Matte Inverted Alpha", 8}};
        EXPECT_EQ(options, expected);
        // Both clips declare no cropping: no clip parameters, no page.
        EXPECT_FALSE(effect->getParam("common", false));
        EXPECT_FALSE(effect->getParam("blendingGroup", false));
    }
}

}  // namespace
