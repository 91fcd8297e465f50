/*
 * Runs the runner inside the test process on a six-frame plate and checks how its click, drag and
 * key options become events for the test plug-in. Each run leaves its text in two string streams,
 * and the plug-in's messages are then picked out of the error stream, so they can be compared with
 * the expected order. Options that cannot be parsed must end the run with status 2 before any
 * event is delivered.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvHostTestFixture.h"
#include "kvRunner.h"

namespace Halden::StandIn::Testing {

namespace fs = std::filesystem;

// Pointer and key events of the runner, seen through the test plug-in's
// messages: it reports every click, drag and key of the composition window.
class RunnerEvents : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) / uniqueName("vantage-runner-events-");
        fs::remove_all(dir);
        writePlate(dir / "frames", 6);
    }
    void TearDown() override { fs::remove_all(dir); }

    int run(std::vector<std::string> args) {
        // Put in front, so a test's own options follow the plug-in and the footage.
        args.insert(args.begin(),
                    {"--plugin", KV_TEST_PLUGIN, "--frames", (dir / "frames").string()});
        // Emptied on each run: otherwise the messages of an earlier run in the same test would be
        // counted again.
        out.str("");
        err.str("");
        return runVantage(args, out, err);
    }
    // What the plug-in said, in order.
    std::vector<std::string> said() const {
        std::vector<std::string> lines;
        std::istringstream in(err.str());
        const std::string prefix = "vantage-run: the plug-in says: ";
        for (std::string line; std::getline(in, line);)
            if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
        return lines;
    }

    fs::path dir;
    std::ostringstream out, err;
};

TEST_F(RunnerEvents, ClicksDragsAndKeysReachTheCompositionWindowInOrder) {
    ASSERT_EQ(run({"--key", "d", "--click", "10,5,0x200", "--drag", "4,4:20,12", "--key", "2"}), 0)
        << err.str();
    // A click is followed by a closing drag at the same point. The drag from 4,4 to 20,12 covers
    // 16 by 8 in four equal steps of 4,2 after its click, and only the final one has last=1. The
    // modifiers 0x200 do not show in these messages.
    EXPECT_EQ(said(),
              (std::vector<std::string>{
                  "key=00000044",  // a letter: upper case with bit 31 set
                  "click layer=10,5 last=0", "drag layer=10,5 last=1", "click layer=4,4 last=0",
                  "drag layer=8,6 last=0", "drag layer=12,8 last=0", "drag layer=16,10 last=0",
                  "drag layer=20,12 last=1",
                  "key=80000002",  // a control key: its number
              }));
}

TEST_F(RunnerEvents, AFrameMovesTheTimeAndTheHelpListsTheOptions) {
    const std::string saved = (dir / "a.json").string();
    ASSERT_EQ(run({"--click", "1,1@3", "--save-json", saved}), 0) << err.str();
    std::ifstream in(saved);
    std::stringstream text;
    text << in.rdbuf();
    Json doc;
    std::string error;
    ASSERT_TRUE(Json::parse(text.str(), doc, &error)) << error;
    // Taken from the saved file, so the check holds at whatever frame rate the composition has:
    // frame 3 begins three durations in.
    const double duration = doc["composition"]["frameDuration"].asNumber();
    EXPECT_EQ(doc["composition"]["currentTime"].asNumber(), 3 * duration);

    // Called directly, as help must work with neither a plug-in nor footage given.
    EXPECT_EQ(runVantage({"--help"}, out, err), 0);
    for (const char* option :
         {"--click X,Y[,MODS][@FRAME]", "--drag X0,Y0:X1,Y1[,MODS][@FRAME]", "--key K[@FRAME]"})
        EXPECT_NE(out.str().find(option), std::string::npos) << option;
}

TEST_F(RunnerEvents, BadEventsAreRefused) {
    // Missing, surplus, fractional, non-numeric and negative parts, and keys that are empty or
    // longer than one character.
    const struct {
        const char* option;
        const char* value;
    } bad[] = {{"--click", "10"},      {"--click", "10,x"},
               {"--click", "1.5,2"},   {"--click", "1,2,shift"},
               {"--click", "1,2,-1"},  {"--click", "1,2@-1"},
               {"--click", "1,2,3,4"}, {"--click", "99999,1"},
               {"--drag", "1,2"},      {"--drag", "1,2,0x200:3,4"},
               {"--drag", "1,2:3"},    {"--key", ""},
               {"--key", "dd"},        {"--key", "-2"},
               {"--key", "%"}};
    for (const auto& b : bad) {
        SCOPED_TRACE(std::string(b.option) + " " + b.value);
        EXPECT_EQ(run({b.option, b.value}), 2);
        // The error has to name the option at fault.
        EXPECT_NE(err.str().find(b.option), std::string::npos) << err.str();
        EXPECT_TRUE(said().empty());
    }
}

}  // namespace Halden::StandIn::Testing
