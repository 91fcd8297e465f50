/*
 * Tests how CommandLine turns arguments into handler calls, and how its number parsers accept or
 * refuse text. A Tool registers handlers that append to a log; after read() a test compares the
 * result, the error text and the log, which shows what ran and in which order. A handler returns
 * an empty string to accept and a message to refuse, and that message becomes the error. The
 * static parsers are tested without a Tool, on targets whose start values reveal whether a refused
 * text changed them.
 */
#include "kvCommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Halden;

namespace {

// A tool with a flag, an ending flag, a valued option that refuses "bad" and
// operands; every handler call is logged in order.
struct Tool {
    std::vector<std::string> log;
    CommandLine line;

    // The handlers capture this, so a Tool has to stay where it was built: those of a copy would
    // still write to the log of the first one.
    Tool(CommandLine::MissingValue missing, CommandLine::Operands operands) : line(missing) {
        // push_back returns nothing, so the comma expression logs the call and then yields the
        // empty string that means accepted.
        line.flag({"--quiet", "-q"}, [this] { return log.push_back("quiet"), std::string(); });
        // The final true makes this an ending flag: reading stops with success after its handler
        // has run.
        line.flag(
            {"--help"}, [this] { return log.push_back("help"), std::string(); }, true);
        line.option("--size", [this](const std::string& v) {
            // Refuses before logging, so a refused value leaves no trace in the log.
            if (v == "bad") return std::string("--size refuses ") + v;
            log.push_back("size=" + v);
            return std::string();
        });
        line.operands(operands, [this](const std::string& v) {
            log.push_back("operand=" + v);
            return std::string();
        });
    }
};

}  // namespace

TEST(CommandLine, ReadsArgumentsByTheToolsRules) {
    using M = CommandLine::MissingValue;
    using O = CommandLine::Operands;
    // One reading and its outcome. The log is compared for failed readings too, as handlers that
    // ran before the fault keep their effect.
    struct Case {
        M missing;
        O operands;
        std::vector<std::string> args;
        bool read;
        std::string error;
        std::vector<std::string> log;
    };
    // Registered names come before the operand rule: under eAll, -q still runs its flag while the
    // unknown -x becomes an operand. Under eUnknown, an option without its value counts as not
    // recognised, so eAll then accepts --size itself as an operand.
    const Case cases[] = {
        // Handlers run in the order of the arguments; a value may look like an option.
        {M::eNeedsValue,
         O::eNoDash,
         {"a", "-q", "--size", "--quiet", "b"},
         true,
         "",
         {"operand=a", "quiet", "size=--quiet", "operand=b"}},
        {M::eNeedsValue, O::eNoDash, {}, true, "", {}},
        // The first refusal ends the reading: nothing after it runs.
        {M::eNeedsValue, O::eNoDash, {"--size", "bad", "-q"}, false, "--size refuses bad", {}},
        {M::eNeedsValue,
         O::eNoDash,
         {"-q", "--bogus", "-q"},
         false,
         "unknown option --bogus",
         {"quiet"}},
        // An option given last without its value, both ways of refusing it.
        {M::eNeedsValue, O::eNoDash, {"--size"}, false, "--size needs a value", {}},
        {M::eUnknown, O::eNoDash, {"--size"}, false, "unknown option --size", {}},
        {M::eUnknown, O::eAll, {"--size"}, true, "", {"operand=--size"}},
        // Which arguments are operands.
        {M::eNeedsValue, O::eNone, {"a"}, false, "unknown option a", {}},
        {M::eNeedsValue, O::eNoDash, {"-"}, false, "unknown option -", {}},
        {M::eNeedsValue, O::eNoDashOrStdin, {"-", ""}, true, "", {"operand=-", "operand="}},
        {M::eNeedsValue, O::eNoDashOrStdin, {"-x"}, false, "unknown option -x", {}},
        {M::eNeedsValue, O::eAll, {"-x", "-q"}, true, "", {"operand=-x", "quiet"}},
        // An ending flag stops the reading before a later fault, not after an earlier one.
        {M::eNeedsValue, O::eNone, {"-q", "--help", "--bogus"}, true, "", {"quiet", "help"}},
        {M::eNeedsValue, O::eNone, {"--bogus", "--help"}, false, "unknown option --bogus", {}},
    };
    for (const Case& c : cases) {
        // A new Tool for each case, so that no log entry or error carries over.
        Tool tool(c.missing, c.operands);
        std::string args;
        for (const std::string& a : c.args) args += " '" + a + "'";
        EXPECT_EQ(tool.line.read(c.args), c.read) << args;
        EXPECT_EQ(tool.line.error(), c.error) << args;
        EXPECT_EQ(tool.log, c.log) << args;
    }
}

TEST(CommandLine, ArgvReadingSkipsTheProgramNameAndToleratesNone) {
    Tool tool(CommandLine::MissingValue::eNeedsValue, CommandLine::Operands::eNoDash);
    // Writable arrays, because argv holds pointers to non-const char and string literals don't
    // convert to that.
    char program[] = "tool", size[] = "--size", value[] = "3";
    char* argv[] = {program, size, value, nullptr};
    EXPECT_TRUE(tool.line.read(3, argv));
    // With a count of 0 there isn't even a program name to skip. Nothing may be read although argv
    // has entries, so the log still holds the single size=3.
    EXPECT_TRUE(tool.line.read(0, argv));
    EXPECT_EQ(tool.log, std::vector<std::string>{"size=3"});
    // A second reading starts without the first one's fault.
    EXPECT_FALSE(tool.line.read({"--bogus"}));
    EXPECT_TRUE(tool.line.read({"x"}));
    EXPECT_EQ(tool.line.error(), "");
}

TEST(CommandLine, NumbersAreReadWholeOrRefused) {
    // The whole text must be a number. So "12abc" and "1 2" fail both ways, "3." is a real but no
    // integer, and 101 and -1 fail as integers by range alone. Infinity, NaN and 1e999, which
    // overflows a double, are refused as reals.
    const struct {
        const char* text;
        bool integer;  // read as an integer of 0 to 100
        bool real;
    } cases[] = {
        {"42", true, true},
        {"0", true, true},
        {"100", true, true},
        {"-0.5", false, true},
        {"1e-3", false, true},
        {"+7", true, true},
        {"101", false, true},
        {"-1", false, true},
        {"", false, false},
        {"12abc", false, false},
        {"abc", false, false},
        {"3.", false, true},
        {"1 2", false, false},
        {"inf", false, false},
        {"nan", false, false},
        {"1e999", false, false},
        {"99999999999999999999", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // -5 lies outside 0 to 100 and no row spells it, so finding it afterwards proves that
        // nothing was stored.
        int i = -5;
        double d = -5.0;
        EXPECT_EQ(CommandLine::integer(c.text, 0, 100, i), c.integer);
        EXPECT_EQ(CommandLine::real(c.text, d), c.real);
        // A refused value leaves the target as it was.
        if (!c.integer) {
            EXPECT_EQ(i, -5);
        }
        if (!c.real) {
            EXPECT_EQ(d, -5.0);
        }
    }
    int i = 0;
    double d = 0;
    // The table only checks what is accepted; these calls check that the value stored is the right
    // one.
    EXPECT_TRUE(CommandLine::integer("42", 0, 100, i));
    EXPECT_EQ(i, 42);
    EXPECT_TRUE(CommandLine::real("-0.25", d));
    EXPECT_EQ(d, -0.25);
}

TEST(CommandLine, PairsNeedBothNumbersAndTheirSeparator) {
    const struct {
        const char* text;
        char separator;
        bool read;
        int a, b;
    } cases[] = {
        {"960x540", 'x', true, 960, 540}, {"960x", 'x', false, 1, 1},
        {"x540", 'x', false, 1, 1},       {"960", 'x', false, 1, 1},
        {"960,540", 'x', false, 1, 1},    {"960x540x2", 'x', false, 1, 1},
        {"8x540", 'x', false, 1, 1},  // 8 is under 16
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // 1 is below the minimum of 16, so no accepted pair could produce it. For "960x" both
        // targets must still be 1: the first number may not be stored before the second is known
        // to be good.
        int a = 1, b = 1;
        EXPECT_EQ(CommandLine::integers(c.text, c.separator, 16, 16384, a, b), c.read);
        EXPECT_EQ(a, c.a);
        EXPECT_EQ(b, c.b);
    }
    double x = 9, y = 9;
    EXPECT_TRUE(CommandLine::reals("-0.1,0.02", ',', x, y));
    // Exact comparison works here, as the text and the literal round to the same double.
    EXPECT_EQ(x, -0.1);
    EXPECT_EQ(y, 0.02);
    EXPECT_FALSE(CommandLine::reals("0.1;0.2", ',', x, y));
    EXPECT_FALSE(CommandLine::reals("0.1,", ',', x, y));
    // Still the value from the first call: the 0.1 read from each refused text was not stored.
    EXPECT_EQ(x, -0.1);
}
