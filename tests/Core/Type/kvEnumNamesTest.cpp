/*
 * Checks how enumValueByName turns text into an integer: a run of digits is read as a decimal
 * number, a registered name gives its value, and the refused texts raise BadValue. The fixture
 * registers the error templates once, before the first test of the suite. The failure test then
 * compares both the value stored in the exception's record and the finished message built from
 * that record.
 */
#include <gtest/gtest.h>

#include <string>

#include "kvException.h"
#include "kvTypes.h"

namespace {

using Halden::enumValueByName;

class EnumNames : public testing::Test {
protected:
    static void SetUpTestSuite() { Halden::Exceptions::registerErrorTemplates(); }
};

TEST_F(EnumNames, DigitsAreReadAsDecimalNumbers) {
    // The first lookup of the process: digits need no registry.
    EXPECT_EQ(enumValueByName("12"), 12);
    EXPECT_EQ(enumValueByName("0"), 0);
    EXPECT_EQ(enumValueByName("007"), 7);
    // This is the largest signed 32-bit value. One more, 2147483648, is among the refused texts
    // below.
    EXPECT_EQ(enumValueByName("2147483647"), 2147483647);
    // The limit applies to the number and not to the count of digits, so leading zeros do not make
    // it overflow.
    EXPECT_EQ(enumValueByName("00000000002147483647"), 2147483647);
}

TEST_F(EnumNames, RegisteredNamesGiveTheirValues) {
    struct Case {
        const char* name;
        std::int32_t value;
    };
    // Names are looked up with their scope: eOpaque exists under Component and under ProcessAlpha.
    // Two names may share a value, as API::kShake and API::eShake both give 3, and the last four
    // names have no scope at all.
    const Case cases[] = {
        {"Halden::MatteTypes::eNoMatte", 0},
        {"Halden::MatteTypes::eMatteInvertedAlpha", 8},
        {"Halden::Quality::eMedium", 3},  // registered after eHigh, valued out of order
        {"Halden::Component::ePreMultiplied", 0},
        {"Halden::Component::eOpaque", 2},
        {"Halden::ProcessAlpha::eOpaque", 2},
        {"Halden::Component::eBitDepthFloat", 32},
        {"Halden::Component::eVector2D", 6},
        {"Halden::API::kAfterEffects", 1},  // from the host-kind constant
        {"Halden::API::kShake", 3},
        {"Halden::API::eShake", 3},
        {"Halden::Errors::eErrno", 23},
        {"Halden::Type::eDouble4D", 18},
        {"Halden::Parameter::eLight", 16},
        {"Halden::Wrapper::eContextTransition", 5},
        {"Halden::Host::eModeRender", 2},
        {"Halden::ColourSpace::eOff", 23},
        {"Halden::Interpolation::eCubic", 2},
        {"eKvStatusHalted", 10000},
        {"eKvErrorException", 1002},
        {"eKvCompChroma", 14},
        {"kKvChromaMix", 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(enumValueByName(c.name), c.value) << c.name;
    }
}

TEST_F(EnumNames, UnknownTextsRaiseBadValueWithTheText) {
    // Signs and surrounding spaces make a number invalid. A name must match in case and carry its
    // whole scope, so a lower-case "halden" or a missing "Halden::" fails.
    const char* texts[] = {
        "-1",
        "+1",
        " 1",
        "1 ",
        "",
        "2147483648",  // beyond the 32-bit range
        "99999999999999999999999",
        "Halden::MatteTypes::eNomatte",
        "halden::MatteTypes::eNoMatte",
        "MatteTypes::eNoMatte",
        "Halden::API::kOfx",  // the host kinds 4 and 5 have no names
        "Halden::API::kFxPlug",
        "Halden::Errors::eInterrupted",  // code 24 has no name
        "\xd9\xa1",                      // a non-ASCII digit is no digit
    };
    // The copy into a std::string is what lets the expected message be joined with + below.
    for (const std::string text : texts) {
        SCOPED_TRACE(text);
        try {
            enumValueByName(text);
            ADD_FAILURE() << "no BadValue";
        } catch (Halden::Exceptions::BadValue& e) {
            const auto& record = e.record();
            // A fatal check, because at(0) below needs the one value to be there.
            ASSERT_EQ(record.values.size(), 1u);
            EXPECT_EQ(record.values.at(0).type(), Halden::Type::eStdString);
            EXPECT_EQ(record.values.at(0).text(), text);
            EXPECT_EQ(Halden::Exceptions::messageText(record), "'" + text + "' is a bad value.");
        }
    }
    // A failed lookup leaves the registry as it was.
    EXPECT_EQ(enumValueByName("Halden::MatteTypes::eSrcAlpha"), 3);
}

}  // namespace
