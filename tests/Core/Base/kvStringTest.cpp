/*
 * Checks the string helpers group by group: splitting, environment lookup, bounded formatting,
 * letter case, trimming, zero fill and system error text. Tables pair an input with its expected
 * results, and format buffers are filled with x beforehand where a missing terminator has to show.
 * The tests that read the environment or errno set it themselves first.
 */
#include "kvString.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

using namespace Halden;

TEST(Tokenize, SplitsAtRunsOfDelimitersWithoutEmptyTokens) {
    struct Case {
        const char* delimiters;
        const char* text;
        std::vector<std::string> expected;
    };
    // An empty delimiter set splits nowhere, so "a b" stays one token; a text of delimiters alone
    // gives no token.
    const Case cases[] = {
        {"\n", "a\n\nb\n", {"a", "b"}},         {" ", "", {}},         {" ", "   ", {}},
        {", ", ",a, b,,  c,", {"a", "b", "c"}}, {" ", "one", {"one"}}, {"", "a b", {"a b"}},
        {" ", "\tx y\t", {"\tx", "y\t"}},  // only the given characters delimit
    };
    for (const Case& c : cases)
        EXPECT_EQ(tokenize(c.delimiters, c.text), c.expected) << "text '" << c.text << "'";
}

TEST(GetEnv, EmptyValueCountsAsPresentAndMissingLeavesValue) {
    setenv("HALDEN_TEST_EMPTY", "", 1);
    setenv("HALDEN_TEST_SET", "x y", 1);
    unsetenv("HALDEN_TEST_MISSING");

    std::string value = "untouched";
    EXPECT_TRUE(getEnv("HALDEN_TEST_EMPTY", value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(getEnv("HALDEN_TEST_SET", value));
    EXPECT_EQ(value, "x y");
    value = "untouched";
    EXPECT_FALSE(getEnv("HALDEN_TEST_MISSING", value));
    EXPECT_EQ(value, "untouched");
}

TEST(FormatString, CutsToBufferAndAlwaysTerminates) {
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    formatString(buffer, sizeof buffer, "%d", 123456789);
    EXPECT_STREQ(buffer, "123456789");

    std::memset(buffer, 'x', sizeof buffer);
    // Fifteen characters and the zero fill the sixteen bytes, so the p, the dash and 42 are
    // dropped.
    formatString(buffer, sizeof buffer, "%s-%d", "abcdefghijklmnop", 42);
    EXPECT_EQ(std::strlen(buffer), 15u);
    EXPECT_STREQ(buffer, "abcdefghijklmno");

    // A one-byte buffer holds only the terminating zero.
    char tiny[1] = {'x'};
    formatString(tiny, sizeof tiny, "%d", 7);
    EXPECT_EQ(tiny[0], '\0');
}

namespace {
// Turns variable arguments into the va_list that formatStringV takes. The length is kept in n
// because va_end must run before the return.
int formatV(char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = formatStringV(buffer, size, format, args);
    va_end(args);
    return n;
}
}  // namespace

TEST(FormatString, VaListFormAnswersTheUncutLength) {
    char buffer[4];
    // An answer of 6 against a size of 4 tells the caller that the text was cut.
    EXPECT_EQ(formatV(buffer, sizeof buffer, "%s", "abcdef"), 6);
    EXPECT_STREQ(buffer, "abc");
}

TEST(CaseConversion, ChangesOnlyAsciiLettersAndKeepsHighBytes) {
    EXPECT_EQ(toLowerCase("AbC-Z9\xC9"), "abc-z9\xC9");
    EXPECT_EQ(toUpperCase("AbC-z9\xE9"), "ABC-Z9\xE9");
}

TEST(Trim, RemovesOnlyTheTrimSetAtTheChosenEnds) {
    struct Case {
        std::string text, left, right, both;
    };
    const Case cases[] = {
        {" \t\f\v\n\rab c\r\n ", "ab c\r\n ", " \t\f\v\n\rab c", "ab c"},
        {"plain", "plain", "plain", "plain"},
        {" \n\t ", "", "", ""},
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trimLeft(c.text), c.left);
        EXPECT_EQ(trimRight(c.text), c.right);
        EXPECT_EQ(trim(c.text), c.both);
    }
    EXPECT_EQ(removeWhitespace(" a\tb\nc d "), "abcd");
}

TEST(NonSpace, FindsFirstAndLastNonWhiteCharacter) {
    EXPECT_EQ(firstNonSpace("  \tab c "), "a");
    EXPECT_EQ(lastNonSpace("  ab c\n "), "c");
    EXPECT_EQ(firstNonSpace(" \n "), "");
    EXPECT_EQ(lastNonSpace(""), "");
}

TEST(FormatFloat, ZeroFillsToTheFieldWidth) {
    // 1.5 takes three places, so three zeros fill the six. 12.25 is longer than its width of 1 and
    // stays whole.
    EXPECT_EQ(formatFloat(6, 1.5f), "0001.5");
    EXPECT_EQ(formatFloat(1, 12.25f), "12.25");
}

TEST(ErrorText, IsTheSystemMessageForTheNumber) {
    EXPECT_EQ(errorText(ENOENT), std::string(std::strerror(ENOENT)));
    // lastErrorText reads errno, so no call that could change it may come in between.
    errno = EACCES;
    EXPECT_EQ(lastErrorText(), std::string(std::strerror(EACCES)));
}
