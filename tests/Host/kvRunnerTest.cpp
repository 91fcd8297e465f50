/*
 * Runs vantage-run command lines through runVantage inside the test process and checks the exit
 * status, the text on the two streams and the files left on disk. The fixture gives each test its
 * own folder with six plate frames, and its run() names the plug-in and clears the streams, so
 * later checks see that run alone. Several tests chain runs through saved JSON: one run saves a
 * composition, the test compares, edits or cuts it, and another run loads the result. Status 0
 * stands for a finished or deliberately cancelled job, 1 for one that failed under way, 2 for a
 * refused command line or input.
 */
#include <gtest/gtest.h>
#include <algorithm>

#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "kvHostTestFixture.h"
#include "kvRunner.h"

namespace Halden::StandIn::Testing {

namespace fs = std::filesystem;

// GoogleTest builds a new Runner for each test, so the streams start empty; only the folder on
// disk could outlive a test, and SetUp and TearDown both clear it.
class Runner : public ::testing::Test {
protected:
    // The folder is named after the running test, so tests of this fixture do not share files. It
    // is removed before use as well as after, because a run that was killed skips TearDown, and an
    // old out folder would upset the checks that count files or expect none.
    void SetUp() override {
        dir = fs::path(::testing::TempDir()) /
              ("vantage-runner-" +
               std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir);
        // Has to come before the note below: an ofstream does not create folders, so without
        // frames in place the note would silently not be written.
        writePlate(dir / "frames", 6);
        // Not an image: skipped when the sequence is listed.
        std::ofstream(dir / "frames" / "notes.txt") << "not a frame";
    }
    void TearDown() override { fs::remove_all(dir); }

    // The plug-in goes in front, so the caller's arguments keep their order, which matters for
    // repeated --set, --press and --answer. Clearing the streams first means that text found in
    // out or err comes from this run and not from an earlier one in the same test.
    int run(std::vector<std::string> args) {
        args.insert(args.begin(), {"--plugin", KV_TEST_PLUGIN});
        out.str("");
        err.str("");
        return runVantage(args, out, err);
    }
    // A parse error is recorded with EXPECT, not ASSERT, since a function that returns a value
    // cannot use ASSERT. The test is marked as failed but goes on with whatever doc holds.
    Json load(const fs::path& p) {
        std::ifstream in(p);
        std::stringstream text;
        text << in.rdbuf();
        Json doc;
        std::string error;
        EXPECT_TRUE(Json::parse(text.str(), doc, &error)) << error;
        return doc;
    }
    // Only builds a path; the file need not exist. The same call therefore names inputs, outputs
    // and files that a test expects to be absent.
    std::string file(const char* name) { return (dir / name).string(); }

    fs::path dir;
    std::ostringstream out, err;
};

// The option list is kept by hand: a new option is not checked against the help text until its
// name is added here.
TEST_F(Runner, HelpDocumentsEveryOptionAndBadLinesFail) {
    EXPECT_EQ(runVantage({"--help"}, out, err), 0);
    for (const char* option :
         {"--plugin", "--frames", "--fps", "--par", "--depth", "--cache-mb", "--downsample",
          "--version", "--set", "--press", "--answer", "--cancel-after", "--cancel-panel-after",
          "--render", "--overlay-png", "--save-json", "--load-json", "--print-camera", "--help"})
        EXPECT_NE(out.str().find(option), std::string::npos) << option;
    // Each row pairs arguments with a piece of the message they must cause. The pieces are short
    // where the wording may vary and hold the value where it must be echoed, as in "--fps 0.001
    // cannot be used". The row without arguments still gets --plugin from run(), so it tests
    // missing footage and not a missing plug-in.
    struct Bad {
        std::vector<std::string> args;
        const char* says;
    } bad[] = {{{"--frames"}, "needs a value"},
               {{"--bogus"}, "unknown option"},
               {{"--depth", "12"}, "--depth"},
               {{"--cache-mb", "-1"}, "--cache-mb must be"},
               {{"--cache-mb", "0.5"}, "--cache-mb must be"},
               {{"--downsample", "0"}, "--downsample must be"},
               {{"--downsample", "1.5"}, "--downsample must be"},
               {{"--downsample", "9"}, "--downsample must be"},
               {{"--answer", "maybe"}, "--answer"},
               {{"--cancel-panel-after", "-1"}, "--cancel-panel-after"},
               {{"--fps", "0.001"}, "--fps 0.001 cannot be used"},
               {{"--fps", "1e9"}, "cannot be used"},
               {{"--par", "1e-9"}, "--par 1e-9 cannot be used"},
               {{"--set", "Amount"}, "NAME=VALUE"},
               {{}, "--frames and --load-json"},
               {{"--frames", "missing-folder"}, "no folder missing-folder"},
               {{"--load-json", "missing.json"}, "cannot load"}};
    for (const auto& b : bad) {
        EXPECT_EQ(run(b.args), 2) << b.says;
        EXPECT_NE(err.str().find(b.says), std::string::npos) << err.str();
        // The error stays in sight: a pointer to --help, not the usage.
        EXPECT_EQ(err.str().find("Exit status:"), std::string::npos) << err.str();
    }
    // Calls runVantage directly, because run() would add the very option whose absence is tested.
    EXPECT_EQ(runVantage({"--frames", "x"}, out, err), 2);  // no plug-in
}

// Saves a composition after edits, dialogs and a press, checks the saved record piece by piece,
// then loads and saves it again and compares the two files. The piecewise checks are needed
// because a value lost on the first save would be missing from both files and still compare equal.
TEST_F(Runner, SavedCompositionLoadsBackEqual) {
    std::string frames = (dir / "frames").string();
    // Answers are used up in the order the questions come, not by their place beside an option.
    // Setting Action to Dialogs asks the first question and takes "no", though --answer stands
    // after it; pressing Run asks the second and takes "yes".
    ASSERT_EQ(run({"--frames",    frames,
                   "--fps",       "24",
                   "--set",       "Amount=20@3",
                   "--set",       "Notes=solve me",
                   "--set",       "Tint=0,0.5,1",
                   "--set",       "Action=Layers",
                   "--set",       "Action=Keyframes",
                   "--set",       "Action=Dialogs",
                   "--answer",    "no",
                   "--press",     "Run",
                   "--answer",    "yes",
                   "--save-json", file("a.json")}),
              0)
        << err.str();
    Json a = load(file("a.json"));
    const Json& layers = a["composition"]["layers"];
    // ASSERT, because the lines below index up to 3. By those indices the null at 0 hangs from the
    // footage at 3, and the layer at 1 hangs from the one at 2. Parents are saved as layer ids, so
    // they are compared with the id of the other layer and not with its position.
    ASSERT_EQ(layers.items().size(), 4u);  // camera, solid, null, footage
    EXPECT_EQ(layers.items()[3]["kind"].asString(), "footage");
    EXPECT_EQ(layers.items()[3]["footage"]["frames"].items().size(), 6u);
    EXPECT_TRUE(layers.items()[3]["effect"].asBool());
    EXPECT_EQ(layers.items()[0]["kind"].asString(), "null");
    EXPECT_EQ(layers.items()[0]["parent"].asNumber(), layers.items()[3]["id"].asNumber());
    EXPECT_EQ(layers.items()[1]["parent"].asNumber(), layers.items()[2]["id"].asNumber());
    // Parameters are saved in index order, so the plug-in's own constants, such as kNotes and
    // kAmount, address them directly.
    const Json& notes = a["effect"]["params"].items()[kNotes];
    EXPECT_EQ(notes["text"].asString(), "solve me");
    EXPECT_EQ(a["effect"]["params"].items()[kAmount]["keys"].items().size(), 4u);
    const Json& alerts = a["run"]["alerts"];
    ASSERT_EQ(alerts.items().size(), 2u);
    // The record holds the number of the button chosen: 2 for "no" and 1 for "yes", in the order
    // the questions were asked.
    EXPECT_EQ(alerts.items()[0]["answer"].asNumber(), 2);
    EXPECT_EQ(alerts.items()[1]["answer"].asNumber(), 1);
    EXPECT_EQ(a["run"]["progress"].items().size(), 2u);
    // The keyframes' undo step with the keys it added and the values it set.
    const Json& undo = a["run"]["undoGroups"];
    ASSERT_EQ(undo.items().size(), 1u);
    EXPECT_EQ(undo.items()[0]["name"].asString(), "Key Amount");
    const Json& added = undo.items()[0]["keysAdded"];
    const Json& set = undo.items()[0]["valuesSet"];
    ASSERT_EQ(added.items().size(), 5u);
    // The batch's repeated last time is one key whose value is set twice.
    ASSERT_EQ(set.items().size(), 6u);
    // Walks the six value settings and finds the key each belongs to. Settings 0 to 3 use keys 0
    // to 3 with the values 10, 20, 30 and 40. Setting 4 repeats the last time, so f - 1 leads back
    // to key 3, and min(4, 3) + 1 gives 40 again. Setting 5 is the one for kAngle: key 4, value
    // 45.
    for (std::size_t f = 0; f < 6; ++f) {
        const std::size_t key = f < 4 ? f : f - 1;
        const int param = f < 5 ? kAmount : kAngle;
        const double value = f < 5 ? 10.0 * double(std::min<std::size_t>(f, 3) + 1) : 45.0;
        EXPECT_EQ(added.items()[key]["param"].asNumber(), param) << f;
        EXPECT_EQ(set.items()[f]["param"].asNumber(), param) << f;
        EXPECT_EQ(set.items()[f]["time"], added.items()[key]["time"]) << f;
        ASSERT_EQ(set.items()[f]["value"].items().size(), 1u);
        EXPECT_EQ(set.items()[f]["value"].items()[0].asNumber(), value) << f;
    }

    ASSERT_EQ(run({"--load-json", file("a.json"), "--save-json", file("b.json")}), 0) << err.str();
    Json b = load(file("b.json"));
    // Only composition and effect are compared. The run section records what happened during one
    // job, and the second job has no dialogs or edits of its own.
    EXPECT_EQ(a["composition"], b["composition"]);
    EXPECT_EQ(a["effect"], b["effect"]);
    // The restored instance kept its history and goes on from it.
    EXPECT_EQ(a["effect"]["sequence"], b["effect"]["sequence"]);
}

// Checks both kinds of image output from one run at 16 bits: the number of rendered files, and the
// size and one pixel of the overlay.
TEST_F(Runner, RendersFramesAndTheOverlay) {
    // The "@2" is split off the path by the runner: the file that is opened below has the plain
    // name.
    ASSERT_EQ(run({"--frames", (dir / "frames").string(), "--depth", "16", "--render", file("out"),
                   "--overlay-png", file("overlay.png") + "@2"}),
              0)
        << err.str();
    int count = 0;
    // Counts whatever lies in the folder, so a stray extra file fails the test just as a missing
    // frame does.
    for (const auto& entry : fs::directory_iterator(dir / "out")) {
        (void)entry;
        ++count;
    }
    EXPECT_EQ(count, 6);
    auto in = OIIO::ImageInput::open(file("overlay.png"));
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().width, 64);
    std::vector<uint8_t> px(64 * 32 * 4);
    // The arguments are subimage 0, mip level 0 and channels 0 up to but not including 4. The
    // pixels are converted to 8 bits on reading, so the buffer of 64 * 32 * 4 = 8192 bytes fits
    // whatever depth the file has.
    ASSERT_TRUE(in->read_image(0, 0, 0, 4, OIIO::TypeDesc::UINT8, px.data()));
    // The pixel at column 3, row 3: (3 * 64 + 3) * 4 = 780 is the offset of its first byte.
    const uint8_t* red = &px[(3 * 64 + 3) * 4];
    EXPECT_EQ((std::vector<int>{red[0], red[1], red[2], red[3]}),
              (std::vector<int>{255, 0, 0, 255}));
}

// Separates three outcomes: a failing effect ends with 1, the same action stopped by
// --cancel-after ends with 0, and a --set or --press that does not fit the parameters ends with 2.
TEST_F(Runner, ExitStatusReportsFailuresButNotARequestedCancel) {
    std::string frames = (dir / "frames").string();
    // Count is set before Action because setting Action already makes the effect act, and it must
    // find the count in place by then.
    EXPECT_EQ(run({"--frames", frames, "--set", "Count=1", "--set", "Action=Fail"}), 1);
    EXPECT_NE(err.str().find("failed with 4"), std::string::npos) << err.str();
    EXPECT_EQ(run({"--frames", frames, "--set", "Count=4", "--set", "Action=Fail"}), 1);
    EXPECT_NE(err.str().find("leaked"), std::string::npos) << err.str();
    EXPECT_EQ(run({"--frames", frames, "--cancel-after", "2", "--set", "Count=6", "--set",
                   "Action=Fail"}),
              0)
        << err.str();
    // Three ways to misname things: a parameter that does not exist, text where a number is
    // needed, and a press on a parameter that is not a button.
    EXPECT_EQ(run({"--frames", frames, "--set", "Nothing=1"}), 2);
    EXPECT_EQ(run({"--frames", frames, "--set", "Amount=lots"}), 2);
    EXPECT_EQ(run({"--frames", frames, "--press", "Amount"}), 2);
}

// The panel is cancelled while it is working, so the question that would follow it is not asked.
// The second run, without the cancel, shows that the flag in the record comes from the option and
// is not set for every panel.
TEST_F(Runner, CancelInThePanelIsARequestedCancelAndTheRecordHoldsThePanel) {
    std::string frames = (dir / "frames").string();
    ASSERT_EQ(run({"--frames", frames, "--set", "Action=Dialogs", "--cancel-panel-after", "2",
                   "--save-json", file("c.json")}),
              0)
        << err.str();
    Json c = load(file("c.json"));
    const Json& progress = c["run"]["progress"];
    ASSERT_EQ(progress.items().size(), 1u);
    EXPECT_EQ(progress.items()[0]["title"].asString(), "VTest");
    EXPECT_EQ(progress.items()[0]["text"].asString(), "Working");
    EXPECT_TRUE(progress.items()[0]["cancelled"].asBool());
    // Two polls went on, the third was the cancel: three bar values.
    EXPECT_EQ(progress.items()[0]["bar"].items().size(), 3u);
    EXPECT_TRUE(c["run"]["alerts"].items().empty());  // the question never came
    // Without it the panel runs to its end.
    EXPECT_EQ(run({"--frames", frames, "--set", "Action=Dialogs", "--answer", "yes", "--save-json",
                   file("d.json")}),
              0);
    EXPECT_FALSE(load(file("d.json"))["run"]["progress"].items()[0]["cancelled"].asBool());
}

// Saved files are outside input: every corruption gets a clear error, no crash.
TEST_F(Runner, CorruptSavedFilesAreRefused) {
    // Action=Layers gives the saved file a null, a solid, a camera and footage, which the edits
    // below need.
    ASSERT_EQ(run({"--frames", (dir / "frames").string(), "--set", "Action=Layers", "--save-json",
                   file("good.json")}),
              0)
        << err.str();
    // The raw text is kept beside the parsed document: cutting needs the exact bytes of the file,
    // editing needs the tree.
    std::ifstream in(file("good.json"));
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string good = buffer.str();
    Json doc = load(file("good.json"));

    // Works on a copy of doc, so an edit in one case does not carry over into the next, and
    // returns text because some cases are not JSON at all.
    auto edited = [&](const std::function<void(Json&)>& edit) {
        Json d = doc;
        edit(d);
        return d.dump();
    };
    // The return type is spelt out because a lambda with a deduced type would return a copy, and
    // the edits would be lost. member() is used for the same reason: it reaches into d itself.
    auto layersOf = [](Json& d) -> std::vector<Json>& {
        return d.member("composition").member("layers").items();
    };
    // The texts are made while the table is built, before the first case runs. Most faults are
    // found while reading the file and give 2. The short sequence block is well-formed base64, so
    // reading succeeds; the effect then refuses it, which counts as a failed job and gives 1.
    struct Case {
        const char* name;
        std::string text;
        int status;
        const char* says;
    } cases[] = {
        {"not JSON", "this is not json", 2, "cannot load"},
        {"no composition", "{}", 2, "no composition"},
        {"unknown kind", edited([&](Json& d) { layersOf(d)[0].set("kind", "blob"); }), 2,
         "unknown layer kind"},
        {"parent cycle", edited([&](Json& d) {
             auto& layers = layersOf(d);
             // The camera's parent becomes the solid, whose parent is the camera.
             for (auto& l : layers)
                 if (l["kind"].asString() == "camera") l.set("parent", layers[1]["id"]);
         }),
         2, "cycle"},
        {"bad base64", edited([&](Json& d) { d.member("effect").set("sequence", "***"); }), 2,
         "not base64"},
        {"short sequence block",
         edited([&](Json& d) { d.member("effect").set("sequence", "AAAA"); }), 1,
         "restoring the effect failed"},
        {"keys out of order", edited([&](Json& d) {
             // The same key goes in twice, so the times are 100 and 100. Equal times are refused
             // as out of order: key times must strictly rise.
             Json key = Json::object();
             key.set("time", 100);
             Json value = Json::array();
             for (int k = 0; k < 3; ++k) value.push(0);
             key.set("value", value);
             Json keys = Json::array();
             keys.push(key);
             keys.push(key);
             layersOf(d)[0].member("streams").items()[0].set("keys", keys);
         }),
         2, "keys out of order"},
        // Flags edited against the kind: saved back, the null would become
        // footage without frames and the footage a null without them.
        {"a null's flag cleared", edited([&](Json& d) {
             for (auto& l : layersOf(d))
                 if (l["kind"].asString() == "null") l.set("flags", 0);
         }),
         2, "the layer \"VTest-NullObject(1)\" is saved as a null but lacks a null's flag"},
        {"footage with a null's flag", edited([&](Json& d) {
             for (auto& l : layersOf(d))
                 if (l["kind"].asString() == "footage") l.set("flags", AEGP_LayerFlag_NULL_LAYER);
         }),
         2, "the layer \"frames\" is saved as footage but has a null's flag"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The stream is a temporary, destroyed at the end of this statement, so the text is
        // flushed and the file closed before the runner opens it.
        std::ofstream(file("bad.json"), std::ios::binary) << c.text;
        EXPECT_EQ(run({"--load-json", file("bad.json")}), c.status);
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    }
    // Cut anywhere, the file is refused.
    for (std::size_t n = 0; n + 2 < good.size(); n += good.size() / 40 + 1) {
        // The first cut, at 0, gives an empty file. The step is size / 40 + 1, which makes at most
        // 40 cuts and cannot be zero; for 8000 bytes it is 201 and the last cut is at 7839. The
        // loop's n + 2 bound drops at least three bytes, so a cut takes more than a final newline.
        std::ofstream(file("cut.json"), std::ios::binary) << good.substr(0, n);
        EXPECT_EQ(run({"--load-json", file("cut.json")}), 2) << n;
    }
}

// Damaged footage folders: a truncated frame or one of another size is an
// error that names the file, and nothing is rendered.
TEST_F(Runner, DamagedFramesAreRefusedByName) {
    const fs::path frames = dir / "frames";
    // Saved while the frames are still intact, because --frames refuses the folder once one is
    // damaged. The saved file is the way to reach the damage later, while frames are being read.
    ASSERT_EQ(run({"--frames", frames.string(), "--save-json", file("saved.json")}), 0)
        << err.str();
    const std::string third = (frames / "plate.0002.png").string();
    const auto bytes = fs::file_size(third);
    // Half the file keeps the PNG's beginning but loses its end, so looking at the header alone
    // would not reveal the damage.
    fs::resize_file(third, bytes / 2);
    EXPECT_EQ(run({"--frames", frames.string(), "--render", file("out")}), 2);
    EXPECT_NE(err.str().find("cannot read " + third + " whole"), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(dir / "out"));
    // A saved composition over the same footage renders up to that frame.
    EXPECT_EQ(run({"--load-json", file("saved.json"), "--render", file("out")}), 1);
    EXPECT_NE(err.str().find("cannot read footage frame " + third), std::string::npos) << err.str();
    EXPECT_TRUE(fs::exists(dir / "out" / "frame.0001.png"));
    EXPECT_FALSE(fs::exists(dir / "out" / "frame.0002.png"));
    // Cleared so that the checks further down, which expect no out folder, are not misled by the
    // two frames just rendered.
    fs::remove_all(dir / "out");
    // A command that reads the frame fails by its name, not on a black frame.
    EXPECT_EQ(run({"--load-json", file("saved.json"), "--set", "Frame=1", "--set",
                   "Action=Checkout", "--press", "Run"}),
              1);
    EXPECT_NE(err.str().find("pressing Run: cannot read footage frame " + third), std::string::npos)
        << err.str();

    // A byte changed inside the image data, the file's length and ending
    // intact, is found at load too, without decoding the frames.
    fs::remove_all(frames);
    writePlate(frames, 3);
    const std::string second = (frames / "plate.0001.png").string();
    {
        // Opening for both reading and writing keeps the contents; writing alone would empty the
        // file.
        std::fstream f(second, std::ios::in | std::ios::out | std::ios::binary);
        f.seekg(std::streamoff(fs::file_size(second) / 2));
        // The XOR with a value other than zero changes the byte whatever it was. Reading moves the
        // position on by one, so the seek that follows returns to the same byte; a file stream
        // also needs a seek between reading and writing.
        const char c = char(f.get() ^ 0x5a);
        f.seekp(std::streamoff(fs::file_size(second) / 2));
        f.put(c);
    }
    EXPECT_EQ(run({"--frames", frames.string(), "--render", file("out")}), 2);
    // PNG stores a CRC with each chunk, so one changed byte shows up without unpacking the pixels.
    // The expected text includes "the CRC of a" to make sure that this check, and not a later one,
    // found it.
    EXPECT_NE(err.str().find("cannot read " + second + " whole: the CRC of a"), std::string::npos)
        << err.str();
    EXPECT_FALSE(fs::exists(dir / "out"));

    // A frame of another format is decoded whole at load: a damaged one is
    // refused there too.
    fs::remove_all(frames);
    fs::create_directories(frames);
    for (int n = 0; n < 3; ++n) {
        const std::string exr = (frames / ("plate." + std::to_string(n) + ".exr")).string();
        // The file holds half floats while px holds floats; write_image converts between them. The
        // changing pattern, such as 3/97 at i = 100, gives the image data that is not flat.
        OIIO::ImageSpec spec(64, 32, 4, OIIO::TypeDesc::HALF);
        std::vector<float> px(64 * 32 * 4);
        for (std::size_t i = 0; i < px.size(); ++i) px[i] = float(i % 97) / 97.0f;
        // This local out hides the fixture's stream of the same name inside the loop; run() still
        // writes to the fixture's.
        auto out = OIIO::ImageOutput::create(exr);
        ASSERT_TRUE(out && out->open(exr, spec) &&
                    out->write_image(OIIO::TypeDesc::FLOAT, px.data()));
        // The file must be complete on disk before its bytes are changed below.
        out->close();
    }
    const std::string exr = (frames / "plate.1.exr").string();
    {
        std::fstream f(exr, std::ios::in | std::ios::out | std::ios::binary);
        const auto size = std::streamoff(fs::file_size(exr));
        // Changes up to 200 bytes from the middle on, stopping at the end of a shorter file. Both
        // seeks are repeated for every byte, since the loop switches between reading and writing
        // each time.
        for (std::streamoff at = size / 2; at < size / 2 + 200 && at < size; ++at) {
            f.seekg(at);
            const char c = char(f.get() ^ 0x5a);
            f.seekp(at);
            f.put(c);
        }
    }
    EXPECT_EQ(run({"--frames", frames.string(), "--render", file("out")}), 2);
    EXPECT_NE(err.str().find("cannot read " + exr + " whole"), std::string::npos) << err.str();
    EXPECT_FALSE(fs::exists(dir / "out"));

    fs::remove_all(frames);
    writePlate(frames, 3);
    // The number 0009 sorts after 0000 to 0002, so the 64 x 32 plate stays the first frame, the
    // one the others are measured against, and this file is the one named in the message.
    const std::string big = (frames / "plate.0009.png").string();
    OIIO::ImageSpec spec(96, 40, 4, OIIO::TypeDesc::UINT8);
    std::vector<uint8_t> px(96 * 40 * 4, 200);
    auto out = OIIO::ImageOutput::create(big);
    ASSERT_TRUE(out && out->open(big, spec) && out->write_image(OIIO::TypeDesc::UINT8, px.data()));
    out->close();
    EXPECT_EQ(run({"--frames", frames.string(), "--render", file("out")}), 2);
    EXPECT_NE(err.str().find(big + " is 96 x 40, not 64 x 32 as the first frame"),
              std::string::npos)
        << err.str();
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// Saved compositions with sizes and times no host can hold are refused with
// the same message as any other corruption; a short fuzz run over mutated
// sizes, times, parents and streams ends with exit 0 or 2 and a message,
// never with a signal (the sanitizer build runs it as well).
// The pixel aspect travels with the composition; --par on the load holds
// over it, and a file saved before it was kept loads with square pixels.
TEST_F(Runner, SavedCompositionKeepsItsPixelAspect) {
    const std::string frames = (dir / "frames").string();
    ASSERT_EQ(run({"--frames", frames, "--par", "2", "--save-json", file("a.json")}), 0)
        << err.str();
    EXPECT_EQ(load(file("a.json"))["composition"]["pixelAspect"].asNumber(), 2);
    // The first case keeps the saved 2, the second shows that --par wins over the file, and the
    // third has no saved value and falls back to 1. The table holds only paths, so old.json may be
    // written after it, but it must exist before the loop runs.
    const struct {
        std::vector<std::string> args;
        double saved;
    } cases[] = {
        {{"--load-json", file("a.json")}, 2},
        {{"--load-json", file("a.json"), "--par", "1.5"}, 1.5},
        {{"--load-json", file("old.json")}, 1},
    };
    // The composition is rebuilt member by member, leaving out pixelAspect, to get a file that
    // lacks the member altogether and not one that holds a zero or null.
    Json old = load(file("a.json")), comp = Json::object();
    for (const auto& m : old["composition"].members())
        if (m.first != "pixelAspect") comp.set(m.first, m.second);
    old.set("composition", comp);
    std::ofstream(file("old.json"), std::ios::binary) << old.dump();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.back());
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--save-json", file("b.json")});
        ASSERT_EQ(run(args), 0) << err.str();
        EXPECT_EQ(load(file("b.json"))["composition"]["pixelAspect"].asNumber(), c.saved);
    }
}

// Runs in two parts: a table of single edits, each with its expected message, then random edits
// for which only the exit status and the presence of a message are checked.
TEST_F(Runner, SavedCompositionsBeyondTheHostsLimitsAreRefused) {
    ASSERT_EQ(run({"--frames", (dir / "frames").string(), "--set", "Action=Layers", "--save-json",
                   file("good.json")}),
              0)
        << err.str();
    const Json doc = load(file("good.json"));
    // Copies the document, edits the copy, writes it and loads it. Since doc stays unchanged,
    // neither the table nor the fuzz rounds build on earlier edits.
    auto loadEdited = [&](const std::function<void(Json&)>& edit) {
        Json d = doc;
        edit(d);
        std::ofstream(file("bad.json"), std::ios::binary) << d.dump();
        return run({"--load-json", file("bad.json")});
    };
    auto comp = [](Json& d) -> Json& { return d.member("composition"); };
    struct Case {
        const char* name;
        std::function<void(Json&)> edit;
        const char* says;
    } cases[] = {
        {"wide", [&](Json& d) { comp(d).set("width", 1000000000); }, "larger than the host's"},
        {"tall", [&](Json& d) { comp(d).set("height", 30001); }, "larger than the host's"},
        {"huge", [&](Json& d) { comp(d).set("width", 1e300); }, "larger than the host's"},
        {"solid",
         [&](Json& d) {
             for (auto& l : comp(d).member("layers").items())
                 if (l["kind"].asString() == "solid") l.member("solid").set("width", 2e9);
         },
         "a solid of"},
        {"time", [&](Json& d) { comp(d).set("currentTime", 4e9); }, "currentTime is out of range"},
        {"rate", [&](Json& d) { comp(d).set("frameRate", 1e-300); }, "frame rate does not fit"},
        {"aspect", [&](Json& d) { comp(d).set("pixelAspect", 0); }, "pixel aspect is out of range"},
        {"aspect text", [&](Json& d) { comp(d).set("pixelAspect", "wide"); },
         "pixel aspect is out of range"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadEdited(c.edit), 2);
        EXPECT_NE(err.str().find("cannot load"), std::string::npos) << err.str();
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    }

    // Fixed seed: one to three numbers of the composition (sizes, times,
    // ids and parents, stream values and keys) replaced by hostile values.
    std::mt19937 random(26);
    // No value that a host would accept and then spend gigabytes on.
    const double hostile[] = {
        0, -1, 1, 30001, 1e9, -1e9, 2147483647, -2147483648.0, 4294967296.0, 1e300, -1e300, 0.5, 7};
    // Gathers pointers to every number below j, however deep. It is a std::function and not auto
    // because the lambda calls itself by name.
    std::function<void(Json&, std::vector<Json*>&)> numbers = [&](Json& j,
                                                                  std::vector<Json*>& out) {
        if (j.type() == Json::Type::Number) {
            out.push_back(&j);
        } else if (j.type() == Json::Type::Array) {
            for (auto& item : j.items()) numbers(item, out);
        } else if (j.type() == Json::Type::Object) {
            // The names are collected first, and member() then gives an editable reference to each
            // value once the walk over members() is finished.
            std::vector<std::string> keys;
            for (const auto& member : j.members()) keys.push_back(member.first);
            for (const auto& key : keys) numbers(j.member(key), out);
        }
    };
    auto mutate = [&](Json& d) {
        // The pointers lead into d and stay valid while numbers are replaced by numbers, because
        // no array or object is resized.
        std::vector<Json*> all;
        numbers(comp(d), all);
        // Makes one to three replacements; two may fall on the same number. The 13 is the length
        // of hostile and must follow it when a value is added or removed.
        for (int k = 0, n = 1 + int(random() % 3); k < n; ++k)
            *all[random() % all.size()] = Json(hostile[random() % 13]);
    };
    int loaded = 0;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE(round);
        const int status = loadEdited(mutate);
        // Any other status fails the round. Status 1 is allowed because a mutated file may load
        // and then fail in the effect or the job.
        EXPECT_TRUE(status == 0 || status == 1 || status == 2) << status;
        if (status == 2) {
            EXPECT_NE(err.str().find("vantage-run: "), std::string::npos);
        } else {
            // Statuses 0 and 1 both count as loaded. The total is only printed, so that a reader
            // can see whether the mutations still get past loading; no check depends on it.
            ++loaded;
        }
    }
    std::printf("fuzz: %d of 120 mutated compositions loaded\n", loaded);
}

// Folders that hold no usable sequence: a clear message naming the file,
// exit 2, and no output at all (an earlier saved file stays as it was).
TEST_F(Runner, UnusableFramesFoldersWriteNothing) {
    fs::create_directories(dir / "empty");
    std::ofstream(dir / "empty" / "readme.txt") << "no frames here";
    fs::create_directories(dir / "garbled");
    writePlate(dir / "garbled", 2);
    // Opening the stream empties the valid second frame, which is then replaced by text: the name
    // still looks like an image, the contents do not.
    std::ofstream(dir / "garbled" / "plate.0001.png", std::ios::binary) << "not a png at all";
    // Serves two purposes: it is the save target that must keep its text, and in the second case
    // it is a path that exists but is not a folder.
    std::ofstream(file("previous.json")) << "earlier";
    struct Case {
        std::string frames;
        std::string says;
    } cases[] = {
        {file("missing"), "no folder " + file("missing")},
        {file("previous.json"), file("previous.json") + " is not a folder"},
        {file("empty"), "no images in " + file("empty")},
        {file("garbled"), "cannot read " + (dir / "garbled" / "plate.0001.png").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        EXPECT_EQ(
            run({"--frames", c.frames, "--press", "Run", "--render", file("out"), "--overlay-png",
                 file("o.png") + "@0", "--save-json", file("previous.json"), "--print-camera"}),
            2);
        EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
        EXPECT_FALSE(fs::exists(dir / "out"));
        EXPECT_FALSE(fs::exists(dir / "o.png"));
        std::ifstream previous(file("previous.json"));
        std::string text;
        std::getline(previous, text);
        EXPECT_EQ(text, "earlier");
        EXPECT_TRUE(out.str().empty());
    }
    // No partial files are left beside a target.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().string().find(".partial"), std::string::npos) << entry.path();
}

// Every button name is checked before the first press: a misspelt last one
// costs nothing, and nothing is saved.
TEST_F(Runner, AnUnknownButtonStopsTheJobBeforeItStarts) {
    EXPECT_EQ(run({"--frames", (dir / "frames").string(), "--set", "Action=Dialogs", "--press",
                   "Run", "--press", "Slove Camera", "--save-json", file("job.json")}),
              2);
    EXPECT_NE(err.str().find("no button \"Slove Camera\""), std::string::npos) << err.str();
    // Neither a saved file nor a summary may appear; the summary follows presses, so its absence
    // shows that the job did not get that far.
    EXPECT_FALSE(fs::exists(dir / "job.json"));
    EXPECT_EQ(err.str().find("summary"), std::string::npos) << err.str();
}

// After presses, standard error ends with what the job did; the messages the
// effect showed are listed, a repeat counted once.
TEST_F(Runner, PressesEndWithASummary) {
    ASSERT_EQ(run({"--frames", (dir / "frames").string(), "--set", "Action=Dialogs", "--answer",
                   "yes", "--press", "Run", "--answer", "no", "--press", "Run"}),
              0)
        << err.str();
    const std::string text = err.str();
    // The position is checked before substr uses it, since substr throws when given npos.
    // Searching only from the heading on keeps messages printed during the job from satisfying the
    // checks.
    const auto at = text.find("vantage-run: summary\n");
    ASSERT_NE(at, std::string::npos) << text;
    const std::string summary = text.substr(at);
    EXPECT_NE(summary.find("  frames: 6\n"), std::string::npos) << summary;
    // Asked when set and at each press; answered yes, no, then the default.
    EXPECT_NE(summary.find("  message: Keep the result? (3 times)\n"), std::string::npos)
        << summary;
    // Written as one string so that the order is checked too. The effect reports the button
    // number, 1 for yes and 2 for no; the third question finds no answer left and gets the
    // default, 1.
    EXPECT_NE(summary.find("  message: answer=1\n  message: answer=2\n  message: answer=1\n"),
              std::string::npos)
        << summary;
    // No statistics without the product's controls.
    EXPECT_EQ(summary.find("solved cameras"), std::string::npos) << summary;
    // Without presses there is nothing to sum up.
    ASSERT_EQ(run({"--frames", (dir / "frames").string()}), 0);
    EXPECT_EQ(err.str().find("summary"), std::string::npos) << err.str();
}

// Uses the camera the plug-in makes itself, saved by one run and listed by another, and checks
// only the start of the table and its column heading, not the numbers.
TEST_F(Runner, PrintCameraListsTheSavedCamera) {
    ASSERT_EQ(run({"--frames", (dir / "frames").string(), "--set", "Action=Layers", "--save-json",
                   file("layers.json")}),
              0)
        << err.str();
    ASSERT_EQ(run({"--load-json", file("layers.json"), "--print-camera"}), 0) << err.str();
    const std::string table = out.str();
    // Searching backwards from position 0 can match only at the very start, so this tests that the
    // table begins with the text.
    EXPECT_EQ(table.rfind("camera \"", 0), 0u) << table;
    EXPECT_NE(table.find("# frame  position"), std::string::npos) << table;
    // A composition without a camera: said so, exit 2.
    ASSERT_EQ(run({"--frames", (dir / "frames").string(), "--print-camera"}), 2);
    EXPECT_NE(err.str().find("no camera layer"), std::string::npos) << err.str();
}

}  // namespace Halden::StandIn::Testing
