// The tools and the bench programs that measure against a rendered clip's
// truth, driven through their command lines: a line they cannot read is
// refused, with the reason and status 2, before any work is done; the
// documented options are all still read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvSpawn.h"

namespace fs = std::filesystem;
using Halden::StandIn::Testing::spawn;
using Halden::StandIn::Testing::SpawnResult;

namespace {

// Runs each program as a child process through spawn and judges it by its exit status, its
// standard output and its error text. The fixture gives every test an empty scratch folder, and
// at() names paths in it without creating them. Both tests walk a table of command lines, turn the
// program's name into a path with program(), and pass over a row when that path is empty. The
// first table expects status 2 and a usage text; the second expects status 1 from a missing image,
// which shows that the options before it were accepted.
class ToolCommandLines : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time out of each other's
        // folder. Tests within one process share the name, so each must start by clearing it.
        root = fs::path(::testing::TempDir()) / ("vantage-tool-lines-" + std::to_string(getpid()));
        // An interrupted run whose process id comes round again may have left files here, and a
        // leftover "out" would fail the first test. Removing a folder that does not exist is no
        // error.
        fs::remove_all(root);
        fs::create_directories(root);
    }
    void TearDown() override { fs::remove_all(root); }

    // The program's path, empty when it is not built (the bench programs
    // are built with Google Benchmark only).
    static std::string program(const char* name) {
        // The copy makes the comparisons below compare characters; == on two const char* would
        // compare addresses.
        const std::string n = name;
        if (n == "render_clip") return KV_RENDER_CLIP;
        if (n == "matte_tracks") return KV_MATTE_TRACKS;
        if (n == "lens_truth") return KV_LENS_TRUTH;
        if (n == "track_truth") return KV_TRACK_TRUTH;
        if (n == "track_drift") return KV_TRACK_DRIFT;
        // A name without a line above also ends here, so a program added to a table needs its line
        // too, or its rows are skipped.
        return "";
    }

    std::string at(const char* name) const { return (root / name).string(); }

    fs::path root;
};

// A plain, case-sensitive substring search, so an expected text may leave out what surrounds it,
// as the first matte_tracks row does with the program's name.
bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

}  // namespace

TEST_F(ToolCommandLines, AnUnknownOptionOrAMalformedNumberIsRefused) {
    // Only the render_clip rows and the two PIXELS:FILE rows name this path; for the others the
    // last check of the loop holds by itself.
    const std::string out = at("out");
    // Several bad values begin like good ones: "12x" would pass as 12, within 1 to 480, if reading
    // stopped at the first character that is no digit. These rows require the whole value to be a
    // number.
    const struct {
        const char* program;
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {"render_clip", {"--no-such-option", out}, "render_clip: unknown option --no-such-option"},
        {"render_clip", {"--frames", "12x", out}, "render_clip: --frames takes 1 to 480"},
        {"render_clip", {"--k1", "0.1.2", out}, "render_clip: --k1 takes a number"},
        {"render_clip", {"--size", "640x", out}, "render_clip: --size: 16 to 16384"},
        {"matte_tracks",
         {"--no-such-option", "a.json", "matte"},
         "unknown option --no-such-option"},
        {"matte_tracks",
         {"--cut-by-matte", "1x:" + out, "a.json", "matte"},
         "matte_tracks: --cut-by-matte takes PIXELS:FILE"},
        {"matte_tracks",
         {"--without-strays", "far:" + out, "a.json", "matte"},
         "matte_tracks: --without-strays takes PIXELS:FILE"},
        // An unknown option used to be taken for an image.
        {"lens_truth", {"--no-such-option", "a.png", "b.png"}, "lens_truth: unknown option"},
        {"lens_truth", {"--frames", "4O", "a.png", "b.png"}, "lens_truth: --frames takes 1 to 480"},
        {"lens_truth",
         {"--seed", "-3", "a.png", "b.png"},
         "lens_truth: --seed takes 0 to 2^32 - 1"},
        {"lens_truth", {"--truth", "0,5", "a.png", "b.png"}, "lens_truth: --truth takes a number"},
        {"lens_truth", {"--given", "0.1", "a.png", "b.png"}, "lens_truth: --given takes K1,K2"},
        {"lens_truth",
         {"--lens", "wide", "a.png", "b.png"},
         "lens_truth: --lens is none|known|refine|unknown"},
        {"lens_truth", {"a.png", "--frames"}, "lens_truth: --frames needs a value"},
        {"lens_truth", {"a.png"}, "lens_truth: at least two images are needed"},
        {"track_truth", {"--no-such-option", "a.png", "b.png"}, "track_truth: unknown option"},
        {"track_truth",
         {"--worst", "3x", "a.png", "b.png"},
         "track_truth: --worst is a positive number of tracks"},
        {"track_truth",
         {"--speed", "fast", "a.png", "b.png"},
         "track_truth: --speed takes a number"},
        {"track_drift", {"--no-such-option", "a.png", "b.png"}, "track_drift: unknown option"},
        {"track_drift",
         {"--features", "many", "a.png", "b.png"},
         "track_drift: --features takes a count"},
    };
    for (const auto& c : cases) {
        const std::string p = program(c.program);
        if (p.empty()) continue;
        std::string line = c.program;
        for (const std::string& a : c.args) line += " " + a;
        SCOPED_TRACE(line);
        const SpawnResult r = spawn(p, c.args, root / "err.txt");
        // EXPECT rather than ASSERT, so one failing row does not keep the later ones from running.
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_TRUE(has(r.err, c.says)) << r.err;
        EXPECT_TRUE(has(r.err, "usage")) << r.err;
        EXPECT_EQ(r.out, "");
        // Refused before anything was made.
        EXPECT_FALSE(fs::exists(out));
    }
}

// Every documented option of the truth programs, with a value of each
// documented form, gets past the reading: the run ends at the images,
// which do not exist.
TEST_F(ToolCommandLines, TheDocumentedOptionsAreStillRead) {
    // Neither file is ever created, and the folder is fresh, so opening them has to fail.
    const std::string a = at("a.png"), b = at("b.png");
    // 4294967295 is 2^32 - 1, the largest seed the refusal text in the first test allows. "-0.05"
    // and "-0.04,0.001" check that a value with a leading minus is not taken for an option.
    const struct {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {"lens_truth",
         {"--frames",      "2",       "--size",       "64x48",  "--seed",  "4294967295",
          "--speed",       "0.5",     "--k1",         "-0.05",  "--k2",    "1e-3",
          "--squeeze",     "1.3",     "--lens",       "refine", "--start", "0.5",
          "--truth",       "0.25",    "--noise-seed", "3",      "--drop",  "2",
          "--drop-tracks", "1.5",     "--by",         "slow",   "--grey",  "luma",
          "--file-frames", "--given", "-0.04,0.001",  a,        b}},
        {"lens_truth",
         {"--frames", "2", "--size", "64x48", "--lens", "none", "--part", "fast", a, b}},
        {"track_truth",
         {"--frames",  "2",    "--size",     "64x48", "--seed",   "3",   "--speed", "1.5",
          "--path",    "zoom", "--mode",     "truth", "--noise",  "0.5", "--far",   "3",
          "--worst",   "4",    "--drop",     "1.5",   "--refine", "off", "--phase", "--backward",
          "--threads", "2",    "--features", "50",    "--focal",  "500", a,         b}},
        {"track_drift",
         {"--frames", "2", "--size", "64x48", "--seed", "3", "--speed", "1", "--features", "40",
          "--path", "rotating", a, b}},
    };
    for (const auto& c : cases) {
        const std::string p = program(c.program);
        if (p.empty()) continue;
        SCOPED_TRACE(c.program);
        const SpawnResult r = spawn(p, c.args, root / "err.txt");
        // Status 1 separates a failure at the images from a refused command line, which gives 2.
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, "cannot read " + a)) << r.err;
        EXPECT_FALSE(has(r.err, "usage")) << r.err;
    }
}
