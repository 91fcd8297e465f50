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

    Tool(CommandLine::MissingValue missing, CommandLine::Operands operands) : line(missing) {
        line.flag({"--quiet", "-q"}, [this] { return log.push_back("quiet"), std::string(); });
        line.flag(
            {"--help"}, [this] { return log.push_back("help"), std::string(); }, true);
        line.option("--size", [this](const std::string& v) {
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
    struct Case {
        M missing;
        O operands;
        std::vector<std::string> args;
        bool read;
        std::string error;
        std::vector<std::string> log;
    };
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
    char program[] = "tool", size[] = "--size", value[] = "3";
    char* argv[] = {program, size, value, nullptr};
    EXPECT_TRUE(tool.line.read(3, argv));
    EXPECT_TRUE(tool.line.read(0, argv));
    EXPECT_EQ(tool.log, std::vector<std::string>{"size=3"});
    // A second reading starts without the first one's fault.
    EXPECT_FALSE(tool.line.read({"--bogus"}));
    EXPECT_TRUE(tool.line.read({"x"}));
    EXPECT_EQ(tool.line.error(), "");
}
