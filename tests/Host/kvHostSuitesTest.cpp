#include <algorithm>

#include "kvHostTestFixture.h"

namespace Halden::StandIn::Testing {

using Suites = HostFixture;

TEST_F(Suites, EverySuiteIsAcquirableOncePerCallAndReleasedInOrder) {
    EffectInstance& e = applied();
    ASSERT_EQ(run(e, kSuites), 0);
    const CallRecord& c = host.lastCall();
    EXPECT_EQ(c.message, "acquired=25 missing=");
    const auto& offered = Host::offeredSuites();
    ASSERT_EQ(offered.size(), 25u);
    // One acquisition per (name, version): the second use came from the cache.
    std::vector<std::pair<std::string, int32_t>> expected;
    for (const auto& k : offered) expected.push_back({k.name, k.version});
    auto acquired = c.acquired;
    std::sort(acquired.begin(), acquired.end());
    EXPECT_EQ(acquired, expected);
    // Released in ascending byte order of the names, versions ascending.
    EXPECT_EQ(c.released, expected);
    for (const auto& k : offered) {
        SuiteCounts n = host.suiteCounts(k.name, k.version);
        EXPECT_GE(n.acquired, 1) << k.name << " " << k.version;
        EXPECT_EQ(n.acquired, n.released) << k.name << " " << k.version;
    }
    EXPECT_TRUE(c.findings.empty());
}

TEST_F(Suites, AbsentSuitesAnswerAsThePluginExpects) {
    EffectInstance& e = applied();
    struct Case {
        SuiteMode mode;
        const char* missing;
    } cases[] = {{SuiteMode::Absent, "PF AE App Suite 6;"},
                 {SuiteMode::NullWithSuccess, "PF AE App Suite 6;"},
                 // A pointer with an error code counts as success.
                 {SuiteMode::PointerWithError, ""}};
    for (const auto& c : cases) {
        host.setSuiteMode("PF AE App Suite", 6, c.mode);
        ASSERT_EQ(run(e, kSuites), 0);  // tolerated where the plug-in allows absence
        EXPECT_EQ(host.lastCall().message, std::string("acquired=") + (c.missing[0] ? "24" : "25") +
                                               " missing=" + c.missing);
        EXPECT_TRUE(host.lastCall().findings.empty());
    }
    host.setSuiteMode("PF AE App Suite", 6, SuiteMode::Normal);

    // A suite the plug-in needs: the operation fails with the suite message.
    int keyframeSuites = host.suiteCounts("AEGP Keyframe Suite", 4).acquired;
    host.setSuiteMode("AEGP Keyframe Suite", 4, SuiteMode::Absent);
    EXPECT_EQ(run(e, kFail, 2), PF_Err_INVALID_CALLBACK);
    EXPECT_EQ(host.lastCall().message,
              "Failed to acquire AEFX Suite.\nName : AEGP Keyframe Suite\nVersion : 4");
    EXPECT_EQ(run(e, kKeyframes), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(host.openUndoDepth(), 0);
    for (const auto& k : Host::offeredSuites()) {
        SuiteCounts n = host.suiteCounts(k.name, k.version);
        EXPECT_EQ(n.acquired, n.released) << k.name;
    }
    EXPECT_EQ(host.suiteCounts("AEGP Keyframe Suite", 4).acquired, keyframeSuites);
}

TEST_F(Suites, UnknownSuitesAndAcquisitionsOutsideCallsAreAnswered) {
    applied();
    SPBasicSuite* basic = host.basicSuite();
    const void* table = reinterpret_cast<const void*>(&host);
    EXPECT_NE(basic->AcquireSuite("PF Fill Matte Suite", 2, &table), 0);
    EXPECT_EQ(table, nullptr);
    // A worker thread's acquisition uses the most recent call's host; it is
    // served, and logged as an anomaly.
    std::size_t before = host.anomalies().size();
    EXPECT_EQ(basic->AcquireSuite("AEGP Utility Suite", 7, &table), 0);
    EXPECT_NE(table, nullptr);
    EXPECT_GT(host.anomalies().size(), before);
    EXPECT_EQ(basic->ReleaseSuite("AEGP Utility Suite", 7), 0);
}

}  // namespace Halden::StandIn::Testing
