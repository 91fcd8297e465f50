/*
 * Checks how a record becomes a message and how a single value is written. Records are put
 * together by hand from errorTemplatesFor and a list of values, so the number of values and their
 * keys can be chosen freely without throwing. The number of values selects the template, each
 * placeholder is replaced by the printed form of its value, and a default text in double quotes
 * stands in when nothing fits. The tests of ExceptionValue alone need no registry and so use no
 * fixture.
 */
#include <gtest/gtest.h>

#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include "kvException.h"

using namespace Halden::Exceptions;
namespace Type = Halden::Type;

namespace {

// Stores the values at the keys 0, 1, 2 and so on, where @1 reads key 0. For an unregistered code
// the set is empty but still holds the code, which the fallback message prints.
ExceptionRecord makeRecord(int code, const std::vector<ExceptionValue>& values) {
    ExceptionRecord record;
    record.templateSet = errorTemplatesFor(code);
    for (std::size_t i = 0; i < values.size(); ++i) {
        record.values.emplace(static_cast<int>(i), values[i]);
    }
    return record;
}

std::string printed(const ExceptionValue& value) {
    std::ostringstream out;
    ExceptionValue::print(out, value);
    return out.str();
}

class MessageText : public ::testing::Test {
protected:
    void SetUp() override { registerErrorTemplates(); }
};

// With code 5 and two values the template is "@2 failed to allocate @1 bytes". The double 1.5e6 is
// @1 and prints as 1.5e+06, and the text is @2 and comes first, in quotes.
TEST_F(MessageText, FromTemplatesAndFallbacks) {
    const struct {
        int code;
        std::vector<ExceptionValue> values;
        const char* message;
    } cases[] = {
        {4, {}, "Failed"},
        {4, {"track"}, "'track' failed"},
        {4, {"open", "file", "busy"}, "Failed to 'open' 'file' - 'busy'"},
        {5, {1.5e6, "Image allocation"}, "'Image allocation' failed to allocate 1.5e+06 bytes"},
        {5, {std::int32_t(1024)}, "Failed to allocate 1024 bytes"},
        {2,
         {"x", std::int32_t(5), std::int32_t(0), std::int32_t(3)},
         "'x' == 5 not in range 0 to 3"},
        {10, {std::int32_t(7)}, "7 exceeds maximum allowable 'items'"},
        {23, {std::int32_t(2), "No such file or directory"}, "[2] ''No such file or directory''"},
        {22, {"false"}, "Assertion failed: 'false'"},
        // No template for the number of values: the default between quotes.
        {9, {"a", "b"}, "\"Null pointer\""},
        {24, {"x"}, "\"Interrupted.\""},
        {0, {std::int32_t(1)}, "\"OK\""},
        // No templates at all.
        {25, {}, "\"Unregistered Error (25)\""},
        {25, {"a", "b", "c"}, "\"Unregistered Error (25)\""},
        {-1, {std::int32_t(1)}, "\"Unregistered Error (-1)\""},
        // A value's text is never scanned for placeholders.
        {4, {"@1 and @2"}, "'@1 and @2' failed"},
        {4, {std::string("std text")}, "'std text' failed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(messageText(makeRecord(c.code, c.values)), c.message) << "code " << c.code;
    }
}

TEST_F(MessageText, PlaceholderWithoutValueRaisesAssertionFailed) {
    ExceptionRecord record = makeRecord(4, {});
    // The size of the map is 1, so "@1 failed" is chosen, but @1 looks for key 0 and the value
    // sits at key 1.
    record.values.emplace(1, ExceptionValue("only @2"));  // one value, but not at key 0
    try {
        messageText(record);
        FAIL() << "no failure for a missing value";
    } catch (AssertionFailed& e) {
        EXPECT_EQ(e.errorCode(), 22);
        EXPECT_STREQ(e.record().function, "unknown()");
        // The raised exception has a value of its own at key 0, so asking for its message does not
        // fail in turn.
        EXPECT_EQ(messageText(e.record()), "Assertion failed: 'false'");
    }
}

// The '@' before the blank vanishes and the blanks on both sides stay, which leaves two between
// "mail" and "home". It does not count as a placeholder, so the template is stored for count 1 and
// fits the single value.
TEST_F(MessageText, AtWithoutDigitIsDropped) {
    TemplateSet set(40);
    set.addTemplate("mail @ home @1");
    ExceptionRecord record;
    record.templateSet = set;
    record.values.emplace(0, ExceptionValue(std::int32_t(3)));
    EXPECT_EQ(fillTemplate(record), "mail  home 3");
}

// A numpunct that would show in every number written through the locale.
struct CommaNumbers : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // One character of value three, not the digit '3': digits are grouped in threes, so 1234567
    // would show as 1.234.567.
    std::string do_grouping() const override { return "\3"; }
};

TEST_F(MessageText, NumbersUseTheClassicLocale) {
    // std::locale::global returns the locale it replaces. The new locale owns the facet and
    // deletes it. A stream built from here on takes this locale unless it is given another.
    const std::locale previous =
        std::locale::global(std::locale(std::locale::classic(), new CommaNumbers));
    const std::string bytes = messageText(makeRecord(5, {1.5e6, "Image allocation"}));
    const std::string count = messageText(makeRecord(4, {std::int32_t(1234567)}));
    const std::string vector = messageText(makeRecord(4, {ExceptionValue(0.5, 2.25)}));
    // Put back before the checks, so that later tests and any failure output are not written with
    // these separators.
    std::locale::global(previous);
    EXPECT_EQ(bytes, "'Image allocation' failed to allocate 1.5e+06 bytes");
    EXPECT_EQ(count, "1234567 failed");
    EXPECT_EQ(vector, "[0.5 2.25] failed");
}

// Floating values have six significant digits, as streams write them by default: 123456 fits,
// 1234567 becomes 1.23457e+06. The number of arguments selects the 2D, 3D or 4D type. The cast of
// nullptr selects the C string form, where null prints as an empty text.
TEST(ExceptionValue, TextForms) {
    const struct {
        ExceptionValue value;
        Type::Code type;
        const char* text;
    } cases[] = {
        {true, Type::eBool, "1"},
        {false, Type::eBool, "0"},
        {0.5, Type::eDouble, "0.5"},
        {100.0, Type::eDouble, "100"},
        {1e6, Type::eDouble, "1e+06"},
        {123456.0, Type::eDouble, "123456"},
        {1234567.0, Type::eDouble, "1.23457e+06"},
        {0.0001, Type::eDouble, "0.0001"},
        {0.00001, Type::eDouble, "1e-05"},
        {0.1f, Type::eFloat, "0.1"},
        {std::int32_t(-42), Type::eInteger, "-42"},
        {'x', Type::eChar, "x"},
        {"abc", Type::eString, "'abc'"},
        {static_cast<const char*>(nullptr), Type::eString, "''"},
        {std::string("a b"), Type::eStdString, "'a b'"},
        {ExceptionValue(1, 2), Type::eDouble2D, "[1 2]"},
        {ExceptionValue(1.5, -2, 3), Type::eDouble3D, "[1.5 -2 3]"},
        {ExceptionValue(0.5, 0, 0, 1), Type::eDouble4D, "[0.5 0 0 1]"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.value.type(), c.type) << c.text;
        EXPECT_EQ(printed(c.value), c.text);
    }
}

TEST(ExceptionValue, OwnsItsText) {
    std::string buffer = "original";
    ExceptionValue fromC(buffer.c_str());
    ExceptionValue fromStd(buffer);
    buffer.assign(100, 'z');  // reallocates and overwrites the old text
    buffer.clear();
    buffer.shrink_to_fit();
    EXPECT_EQ(printed(fromC), "'original'");
    EXPECT_EQ(printed(fromStd), "'original'");

    ExceptionValue copy = fromC;
    // Changes the type as well as the content. The copy made before must keep its own text.
    fromC = ExceptionValue(std::int32_t(1));
    EXPECT_EQ(copy.text(), "original");
    EXPECT_EQ(printed(fromC), "1");
}

}  // namespace
