// A host with one composition, a footage layer and the test plug-in loaded and
// set up. Every call's checks must pass unless a test expects otherwise.
#pragma once

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "kvHost.h"

namespace Halden::StandIn::Testing {

// Parameter indices of the test plug-in.
enum Param {
    kInput = 0,
    kAction,
    kAmount,
    kCount,
    kAngle,
    kEnabled,
    kTint,
    kCentre,
    kNotes,
    kMatte,
    kFrame,
    kNumParams
};
enum Action { kNone = 1, kKeyframes, kLayers, kCheckout, kFail, kTimeProbe, kSuites, kText };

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
