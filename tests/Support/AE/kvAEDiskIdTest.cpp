// The product's disk identifiers, in a binary whose one factory is named as
// the product's effect (the identifier map is built once per process).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvAEEntry.h"
#include "kvAEParamDiskIds.h"
#include "kvException.h"
#include "kvTestEffect.h"

namespace Halden {
namespace AfterEffects {
std::vector<auto_ref<Wrapper::EffectFactory>> pluginEffectFactories(
    const Wrapper::HostDescription&) {
    return {auto_ref<Wrapper::EffectFactory>(new Test::TestEffectFactory(Test::kTestFactoryText))};
}
}  // namespace AfterEffects
}  // namespace Halden

namespace {

using namespace Halden::AfterEffects;

TEST(ProductDiskIds, TableAndLookups) {
    Halden::Exceptions::registerErrorTemplates();
    getEffectFactory(nullptr, nullptr);
    ASSERT_EQ(getEffectName(), "Vantage");
    EXPECT_EQ(lookupDiskId("About"), 105);
    EXPECT_EQ(lookupDiskId("mask"), 106);
    EXPECT_EQ(lookupDiskId("myCamTransX"), 63);
    EXPECT_EQ(lookupDiskId("myCamUnits"), 76);
    EXPECT_EQ(lookupDiskId("trackingGroupEND"), 18);
    EXPECT_EQ(lookupDiskId("statsEND"), 113);
    for (const char* missing : {"about", "foo"}) {
        try {
            lookupDiskId(missing);
            ADD_FAILURE() << missing;
        } catch (Halden::Exceptions::AfterEffects::InvalidParamDiskId& e) {
            EXPECT_EQ(
                Halden::Exceptions::messageText(e.record()),
                std::string("'There is no AE disk ID for parameter ") + missing + ".' failed");
        }
    }
    // A refused name is never handed to the host.
    PF_InData in{};
    PF_ParamDef def{};
    EXPECT_THROW(addParamWithDiskId("foo", &in, -1, &def),
                 Halden::Exceptions::AfterEffects::InvalidParamDiskId);
}

}  // namespace
