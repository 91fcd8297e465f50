/*
 * Checks the cached 3D view features as archives: a single record, a whole container, and the
 * effect's own load of a container with its stamp from the host's strings. Input that cannot be
 * read must leave the target and the held stamp as they were, and the failure shows on stderr. The
 * search by id is checked on a container whose ids rise.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "kvFakeHost.h"
#include "kvVantageEffect.h"
#include "kvVantageFactory.h"
#include "kvVantageRenderFeatures.h"
#include "kvVantageTestSupport.h"

using Halden::Vantage::Render3DFeatureContainer;
using Halden::Vantage::Render3DFeatureData;
namespace Vantage = Halden::Vantage;

namespace {

// The ids leave a gap between 3 and 8, which the search needs for an id that lies between two
// records.
Render3DFeatureContainer twoRecords() {
    Render3DFeatureContainer c;
    c.frame = 12.0;
    c.features = {Render3DFeatureData(3, GmVec2(1.5f, 2.5f), false, true),
                  Render3DFeatureData(8, GmVec2(4.0f, 5.0f), true, false)};
    return c;
}

std::string text(const Render3DFeatureContainer& c) {
    std::ostringstream os;
    Vantage::saveRenderFeatureArchive(os, c);
    return os.str();
}

}  // namespace

TEST(VantageRenderFeatures, SingleRecordsRoundTripAndRefuseDamage) {
    // The two flags differ, so a load that swapped spareFlag and selected would be noticed.
    const Render3DFeatureData record(7, GmVec2(0.25f, -3.0f), true, false);
    std::stringstream s;
    ASSERT_TRUE(Vantage::saveRenderFeatureRecord(s, record));
    Render3DFeatureData back;
    std::stringstream in(s.str());
    ASSERT_TRUE(Vantage::loadRenderFeatureRecord(in, back));
    EXPECT_EQ(back.id, 7);
    EXPECT_EQ(back.position.y, -3.0f);
    EXPECT_TRUE(back.spareFlag);
    EXPECT_FALSE(back.selected);

    std::stringstream damaged(s.str().substr(0, s.str().size() / 2));
    testing::internal::CaptureStderr();
    // back still holds record 7 from the load above, which makes a partly applied load visible.
    EXPECT_FALSE(Vantage::loadRenderFeatureRecord(damaged, back));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.rfind("Exception thrown when loading\n", 0), 0u);
    EXPECT_EQ(back.id, 7);

    std::stringstream broken;
    broken.setstate(std::ios::badbit);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(Vantage::saveRenderFeatureRecord(broken, record));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Exception thrown when saving\n", 0),
              0u);
}

TEST(VantageRenderFeatures, FirstRecordNotBelowAnId) {
    const Render3DFeatureContainer c = twoRecords();
    // 77 marks an index that was not written. Id 4 passes over record 3 and finds record 8 at
    // index 1; for id 9 no record is left, so the answer is false and index stays 77.
    const struct {
        int id;
        bool found;
        std::size_t index;
    } rows[] = {{-5, true, 0}, {3, true, 0}, {4, true, 1}, {8, true, 1}, {9, false, 77}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        std::size_t index = 77;
        EXPECT_EQ(Vantage::findFirstFeatureNotBelow(c, row.id, index), row.found);
        EXPECT_EQ(index, row.index);
    }
}

TEST(VantageRenderFeatures, ContainerLoadsWithItsStampOrNotAtAll) {
    Halden::Test::FakeHost host;
    host.description = Halden::Test::aeHostDescription();
    // 13.9 is the lowest "ae" version used here with parameter storage; the same call at 13.8
    // answers false further down.
    host.interfaceMajor = 13;
    host.interfaceMinor = 9;
    Halden::auto_ref<Halden::Wrapper::EffectI> made =
        Vantage::createVantageEffectFactory()->createEffect(Halden::Test::aeHostDescription(), 4);
    Vantage::VantageEffect& e = dynamic_cast<Vantage::VantageEffect&>(*made);
    e.setHost(&host);

    host.strings["renderFeatures"] = text(twoRecords());
    host.strings["renderFeaturesVersion"] = "41";
    EXPECT_TRUE(e.loadRenderFeatures());
    ASSERT_EQ(e.renderFeatures.features.size(), 2u);
    EXPECT_EQ(e.renderFeatures.frame, 12.0);
    EXPECT_EQ(e.renderFeaturesStamp, "41");

    // Damaged or empty: cache and stamp stay, and the call still answers true.
    for (const std::string& bad : {std::string(), text(twoRecords()).substr(0, 30)}) {
        host.strings["renderFeatures"] = bad;
        host.strings["renderFeaturesVersion"] = "42";
        testing::internal::CaptureStderr();
        // True does not tell whether the cache was replaced. The held stamp stays 41, the one that
        // belongs to the records still in the cache.
        EXPECT_TRUE(e.loadRenderFeatures());
        EXPECT_EQ(
            testing::internal::GetCapturedStderr().rfind("Exception thrown when loading\n", 0), 0u);
        EXPECT_EQ(e.renderFeatures.features.size(), 2u);
        EXPECT_EQ(e.renderFeaturesStamp, "41");
    }

    // Without an effect the stamp is not read.
    std::stringstream in(text(Render3DFeatureContainer()));
    std::string stamp = "kept";
    Render3DFeatureContainer c = twoRecords();
    EXPECT_TRUE(Vantage::loadRenderFeatureContainer(in, c, stamp, nullptr));
    // A container without records is a valid archive and does replace the two records.
    EXPECT_TRUE(c.features.empty());
    EXPECT_EQ(stamp, "kept");

    host.interfaceMinor = 8;
    EXPECT_FALSE(e.loadRenderFeatures());
    // Sets up the last check, and also leaves the effect without a pointer to the host when both
    // are destroyed.
    e.setHost(nullptr);
    EXPECT_THROW(e.loadRenderFeatures(), Halden::Exceptions::Wrapper::HostNotAttached);
}
