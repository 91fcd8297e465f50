/*
 * Checks how Choices turns stored integers into enum values, with one table of controls shared by
 * two of the tests. One runs the offered values through a described set attached to a host, the
 * other feeds values outside the range to a bare set and expects the fallback. The last test
 * compares the host's log to see at which time a value is read.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kvParamChoice.h"
#include "kvParamSet.h"
#include "kvVantageChoices.h"
#include "kvVantageTestSupport.h"

using Halden::Vantage::Choices;

namespace {

// Every choice control with the number of options it offers, its default
// and its reader.
const struct Control {
    const char* name;
    int offered;
    // Serves twice: as the default the description must declare and as the answer to a value
    // outside the options.
    int fallback;
    // Each reader casts to int so that different enum types fit one signature.
    std::function<int(const Choices&)> read;
} kControls[] = {
    {"analysisRange", 2, 0, [](const Choices& c) { return int(c.analysisRange()); }},
    {"displayType", 3, 0, [](const Choices& c) { return int(c.display()); }},
    {"toggle2D3DSelect", 2, 0, [](const Choices& c) { return int(c.view()); }},
    {"filmBackUnits", 2, 0, [](const Choices& c) { return int(c.filmBackUnits()); }},
    {"lensType", 2, 0, [](const Choices& c) { return int(c.lensShape()); }},
    {"trackValidation", 3, 2, [](const Choices& c) { return int(c.trackValidation()); }},
    {"focalLengthType", 5, 4, [](const Choices& c) { return int(c.focalLength()); }},
    {"cameraMotion", 2, 1, [](const Choices& c) { return int(c.cameraMotion()); }},
    {"accuracyType", 3, 0, [](const Choices& c) { return int(c.accuracy()); }},
    {"lensDistortionType", 4, 0, [](const Choices& c) { return int(c.lens()); }},
};

class VantageChoices : public ::testing::Test {
protected:
    void SetUp() override { set->setHost(&host); }
    // The host is declared after the set and so is destroyed first; detaching here keeps the set
    // from pointing at it.
    void TearDown() override { set->setHost(nullptr); }

    Halden::auto_ref<Halden::Param::ParamSet> set = VantageTest::describedParamSet();
    VantageTest::KeyedParamHost host;
};

TEST_F(VantageChoices, EachOfferedValueReadsAsItsEnumWithTheDescriptionsOptions) {
    for (const Control& row : kControls) {
        SCOPED_TRACE(row.name);
        const auto control = set->getParams().findAs<Halden::Param::Choice>(row.name, true);
        EXPECT_EQ(control->getNumOptions(), row.offered);
        EXPECT_EQ(control->getDefaultValue(), row.fallback);
        for (int value = 0; value < row.offered; ++value) {
            host.ints[row.name] = value;
            EXPECT_EQ(row.read(Choices(*set)), value);
        }
    }
}

// A set without descriptions answers whatever integer it holds.
class RawInts : public Halden::Param::ParamSet {
public:
    std::map<std::string, std::int32_t> ints;
    // The time is ignored, and a name not stored yet reads as 0, since the map inserts it.
    std::int32_t getIntParam(const std::string& name, double) override { return ints[name]; }
};

TEST(VantageChoicesGuard, AValueNoOptionHasReadsAsTheControlsDefault) {
    Halden::auto_ref<RawInts> raw(new RawInts);
    for (const Control& row : kControls) {
        SCOPED_TRACE(row.name);
        // The number of options is itself the first value past the end: with two options, 0 and 1
        // are valid and 2 is not.
        for (int value : {-1, row.offered, 1000}) {
            raw->ints[row.name] = value;
            EXPECT_EQ(row.read(Choices(*raw, 0.0)), row.fallback) << value;
        }
    }
}

TEST_F(VantageChoices, ReadAtTheFrameGivenOrAtTheSetsCurrentTime) {
    host.ints["lensDistortionType"] = 2;
    // Drops whatever was logged earlier, so the comparison sees just the two reads below.
    host.log.clear();
    // The results are discarded; what counts is the time each read passes to the host.
    Choices(*set, 12.0).lens();
    Choices(*set).lens();
    const std::vector<std::string> expected = {"getIntParam lensDistortionType 12",
                                               "getIntParam lensDistortionType 0"};
    EXPECT_EQ(host.log, expected);
}

}  // namespace
