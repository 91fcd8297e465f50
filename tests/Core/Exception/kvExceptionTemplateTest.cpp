/*
 * Checks the registry that holds the message templates of each error code, one template per number
 * of placeholders. The fixture fills the registry before its tests, and the codes 0 to 24 are then
 * compared with an expected table. Other tests build a TemplateSet of their own and check that
 * addTemplate and registerTemplateSet throw on surplus or duplicate input and leave the earlier
 * state alone. The registry is shared by the whole process, so the tests rely on a repeated
 * registration changing nothing.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "kvException.h"

using namespace Halden::Exceptions;
namespace Errors = Halden::Errors;

namespace {

class TemplateRegistry : public ::testing::Test {
protected:
    // Runs before each test of the fixture, so from the second test on the registry is already
    // full and the call must leave it as it is.
    void SetUp() override {
        registerErrorTemplates();
        ExceptionStack::clear();
    }
};

// The key of byCount is the number of placeholders in the text, so the order in which kExpected
// lists the texts does not matter.
struct CodeTexts {
    int code;
    std::map<int, std::string> byCount;
};

// The whole registered table, keyed by placeholder count.
const std::vector<CodeTexts> kExpected = {
    {0, {{0, "OK"}}},
    {1, {{0, "Unknown error"}}},
    {2,
     {{4, "@1 == @2 not in range @3 to @4"},
      {3, "@1 not in range @2 to @3"},
      {2, "Range is @1 to @2"},
      {1, "@1 out of range"},
      {0, "Out of range"}}},
    {3,
     {{3, "@1 should be @2 or @3"},
      {2, "@1 should be @2"},
      {1, "@1 required"},
      {0, "Wrong type supplied/requested"}}},
    {4, {{3, "Failed to @1 @2 - @3"}, {2, "Failed to @1 @2"}, {1, "@1 failed"}, {0, "Failed"}}},
    {5,
     {{2, "@2 failed to allocate @1 bytes"},
      {1, "Failed to allocate @1 bytes"},
      {0, "Failed to allocate memory"}}},
    {6, {{2, "@1 overflowed with result @2."}, {1, "@1 overflowed."}, {0, "Arithmetic Overflow"}}},
    {7, {{1, "@1 arithmetic Underflow"}, {0, "Arithmetic Underflow"}}},
    {8, {{2, "@1 is undefined for @2"}, {1, "@1 is undefined"}, {0, "Item was Undefined"}}},
    {9, {{1, "@1 is null"}, {0, "Null pointer"}}},
    {10,
     {{2, "@1 exceeds maximum allowable '@2'"},
      {1, "@1 exceeds maximum allowable 'items'"},
      {0, "Too many items"}}},
    {11,
     {{2, "@1 is a duplicate @2 and is not allowed"},
      {1, "Duplicate @1 not allowed"},
      {0, "Duplicate not allowed"}}},
    {12, {{2, "@1 @2 is not registered"}, {1, "@1 is not registered"}, {0, "Not registered"}}},
    {13, {{1, "@1 requires a default."}, {0, "A default is needed."}}},
    {14, {{2, "@1 does/do not support @2"}, {1, "@1 are/is not supported"}, {0, "Not supported"}}},
    {15, {{2, "@1 is missing @2"}, {1, "@1 is missing."}, {0, "Missing item."}}},
    {16, {{2, "@1 is an unknown @2."}, {1, "@1 is an unknown."}, {0, "Missing item."}}},
    {17, {{2, "@1 has a bad value @2."}, {1, "@1 is a bad value."}, {0, "Bad value."}}},
    {18, {{2, "@1 is greater than @2."}, {1, "@1 is too big."}, {0, "Too big."}}},
    {19, {{2, "@1 is less than @2."}, {1, "@1 is too small."}, {0, "Too small."}}},
    {20,
     {{2, "@1 is busy doing @2."},
      {1, "@1 is busy doing something else."},
      {0, "Busy doing something else."}}},
    {21, {{2, "@1 is locked, cannot @2."}, {1, "@1 is locked."}, {0, "Locked object."}}},
    {22, {{1, "Assertion failed: @1"}, {0, "Assertion failed."}}},
    {23, {{2, "[@1] '@2'"}, {1, "Runtime error [@1]"}, {0, "Unspecified runtime error"}}},
    {24, {{0, "Interrupted."}}},
};

// Sizes are compared before texts, so a surplus template fails as surely as a missing one. Code 2,
// for example, must have exactly five entries, for the counts 0 to 4.
TEST_F(TemplateRegistry, EveryCodeHasExactlyItsTemplates) {
    ASSERT_EQ(kExpected.size(), 25u);
    for (const CodeTexts& expected : kExpected) {
        SCOPED_TRACE("code " + std::to_string(expected.code));
        ASSERT_TRUE(isErrorRegistered(expected.code));
        const TemplateSet set = errorTemplatesFor(expected.code);
        EXPECT_EQ(set.code, expected.code);
        ASSERT_EQ(set.templates.size(), expected.byCount.size());
        for (const auto& text : expected.byCount) {
            const char* found = set.templateFor(text.first);
            ASSERT_NE(found, nullptr) << "count " << text.first;
            EXPECT_STREQ(found, text.second.c_str());
        }
        // The text for count 0 is the one messageText falls back to when no template fits the
        // number of values, so a code without it would have no default.
        EXPECT_NE(set.templateFor(0), nullptr);
    }
    // Code 9 has texts for 0 and 1 placeholders. Count 3 gives null, not the nearest text.
    EXPECT_EQ(errorTemplatesFor(9).templateFor(3), nullptr);
    EXPECT_FALSE(isErrorRegistered(25));
    EXPECT_FALSE(isErrorRegistered(-1));
}

// The maps hold const char* values, so comparing them compares addresses. A second registration
// that stored equal texts at other addresses would fail here too.
TEST_F(TemplateRegistry, SecondRegistrationChangesNothing) {
    std::map<int, std::map<int, const char*>> before;
    for (int code = 0; code <= 24; ++code) before[code] = errorTemplatesFor(code).templates;
    registerErrorTemplates();
    for (int code = 0; code <= 24; ++code) {
        EXPECT_EQ(errorTemplatesFor(code).templates, before[code]) << "code " << code;
    }
    EXPECT_FALSE(isErrorRegistered(25));
}

// The empty set still carries the code that was asked for. messageText needs it to write
// "Unregistered Error (25)".
TEST_F(TemplateRegistry, UnregisteredCodesAnswerAnEmptySet) {
    for (int code : {25, -1, 1000}) {
        const TemplateSet set = errorTemplatesFor(code);
        EXPECT_EQ(set.code, code);
        EXPECT_TRUE(set.templates.empty());
    }
}

// Each '@' is judged by the one character after it: in "@12" the pair "@1" counts and "2" is plain
// text. Where char is signed, 0xb1 and 0xb2 are negative, and std::isdigit accepts such values
// only after a cast to unsigned char.
TEST(PlaceholderCount, CountsAtFollowedByADigit) {
    const struct {
        const char* text;
        int count;
    } cases[] = {
        {"", 0},
        {"no placeholder", 0},
        {"@1 and @1", 2},    // every occurrence counts
        {"@@1", 1},          // two '@' before one digit
        {"@12", 1},          // one digit only
        {"ends with @", 0},  // '@' at the end
        {"@a @ 1", 0},       // '@' before a letter or a blank
        {"@0", 1},           // any decimal digit
        {"@\xb1\xb2", 0},    // bytes with the high bit set are no digits
        {"@1@2@3@4@5@6", 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(placeholderCount(c.text), c.count) << c.text;
    }
}

// Six placeholders are the limit. The seventh raises code 10 with the count as its single value,
// so the template "@1 exceeds maximum allowable 'items'" is chosen and 7 takes the place of @1.
TEST_F(TemplateRegistry, AddTemplateRejectsTooManyPlaceholders) {
    TemplateSet set(40);
    set.addTemplate("@1@2@3@4@5@6");
    EXPECT_NE(set.templateFor(6), nullptr);
    try {
        set.addTemplate("@1@2@3@4@5@6@7");
        FAIL() << "seven placeholders accepted";
    } catch (ExException::TooManyTemplateVars& e) {
        ASSERT_EQ(e.record().values.size(), 1u);
        EXPECT_EQ(e.record().values.at(0).intValue(), 7);
        EXPECT_EQ(messageText(e.record()), "7 exceeds maximum allowable 'items'");
    }
    // The text with six placeholders is still the only entry: the check comes before anything is
    // stored.
    EXPECT_EQ(set.templates.size(), 1u);
}

TEST_F(TemplateRegistry, DuplicateCountKeepsTheFirstTemplate) {
    TemplateSet set(40);
    const char* first = "@1 first";
    set.addTemplate(first);
    try {
        set.addTemplate("@1 second");
        FAIL() << "duplicate count accepted";
    } catch (ExException::DuplicateTemplateFormat& e) {
        EXPECT_TRUE(e.record().values.empty());
        EXPECT_EQ(messageText(e.record()), "Duplicate not allowed");
    }
    // This compares addresses: the set keeps the pointer it was given and copies no characters. A
    // template must therefore outlive each set that holds it, as a string literal does.
    EXPECT_EQ(set.templateFor(1), first);
    EXPECT_EQ(set.templates.size(), 1u);
}

// The replacement has one text, for count 0, and the registered set has four. Checking both the
// text and the size shows that the sets were neither swapped nor merged.
TEST_F(TemplateRegistry, RegisteringACodeTwiceKeepsTheFirstSet) {
    TemplateSet replacement(Errors::eFailed);
    replacement.addTemplate("replaced");
    EXPECT_THROW(registerTemplateSet(replacement), ExException::DuplicateTemplate);
    EXPECT_STREQ(errorTemplatesFor(Errors::eFailed).templateFor(0), "Failed");
    EXPECT_EQ(errorTemplatesFor(Errors::eFailed).templates.size(), 4u);
}

TEST_F(TemplateRegistry, ACopyHasItsOwnMapAndSharesTheTexts) {
    TemplateSet copy = errorTemplatesFor(Errors::eFailed);
    // Equal addresses, not just equal texts: copying a set copies the map and its pointers.
    EXPECT_EQ(copy.templateFor(0), errorTemplatesFor(Errors::eFailed).templateFor(0));
    copy.templates.erase(0);
    EXPECT_STREQ(errorTemplatesFor(Errors::eFailed).templateFor(0), "Failed");
}

}  // namespace
