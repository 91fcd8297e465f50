// A clip seen through a distorting lens, as a user meets it: rendered by
// render_clip, tracked and solved through vantage-run with the built
// Vantage.so, and undistorted by the effect's render.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kvHostJson.h"
#include "kvPathCompare.h"
#include "kvSpawn.h"

namespace Halden::StandIn::Testing {
namespace {

namespace fs = std::filesystem;

// The renderer's lens: a barrel lens, the r^4 term a tenth of the r^2 one.
const char* const kK1 = "-0.08";
const char* const kK2 = "-0.008";

class LensJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = fs::path(::testing::TempDir()) / ("vantage-lens-job-" + std::to_string(getpid()));
        fs::remove_all(root);
        struct Clip {
            const char* name;
            std::vector<std::string> args;
        } clips[] = {
            {"distorted", {"--frames", "40", "--k1", kK1, "--k2", kK2}},
            {"clean", {"--frames", "40"}},
            // One frame of the coarse checker: its exact edges make a pixel
            // comparison of two renders meaningful.
            {"checker-distorted",
             {"--frames", "1", "--texture", "checker", "--k1", kK1, "--k2", kK2}},
            {"checker-clean", {"--frames", "1", "--texture", "checker"}},
            // A turning camera behind a strong barrel lens.
            {"turning-barrel",
             {"--path", "rotating", "--frames", "40", "--k1", "-0.15", "--k2", "-0.015"}},
            // A camera that travels without turning, its lens a pinhole.
            {"dolly", {"--path", "dolly", "--frames", "40", "--seed", "3"}},
        };
        for (Clip& c : clips) {
            std::vector<std::string> args{"--path", "free", "--size", "480x270"};
            args.insert(args.end(), c.args.begin(), c.args.end());
            args.push_back((root / c.name).string());
            const SpawnResult r = spawn(KV_RENDER_CLIP, args, root.string() + "-render.txt");
            ASSERT_EQ(r.status, 0) << r.err;
        }
    }
    static void TearDownTestSuite() {
        fs::remove_all(root);
        // The renderer's log sits beside the clips' folder.
        removeSpawnLogs(root.string() + "-render.txt");
    }

    // vantage-run with the renderer's focal length known: forty frames of a
    // dolly fix an unknown one too loosely for the path to be compared.
    int run(std::vector<std::string> args, std::string& err) {
        std::vector<std::string> all{"--set", "focalLengthType=Known", "--set",
                                     "knownFocalLength=35"};
        all.insert(all.end(), args.begin(), args.end());
        const SpawnResult r = spawn(KV_VANTAGE_RUN, all, root / "stderr.txt");
        err = r.err;
        return r.status;
    }
    static std::string path(const char* name) { return (root / name).string(); }

    static fs::path root;
};

fs::path LensJob::root;

struct Solve {
    PathCompare::PathErrors path;
    double rms = 0.0;
    double k1 = 0.0, k2 = 0.0;
};

// The solve's message, the radial terms its controls hold and the keyed
// camera against the clip's true one.
Solve readSolve(const std::string& comp, const std::string& clipDir, const std::string& err) {
    Solve s;
    const std::string tag = "Total RMS reprojection error = ";
    const size_t at = err.find(tag);
    EXPECT_NE(at, std::string::npos) << err;
    if (at != std::string::npos) s.rms = std::atof(err.c_str() + at + tag.size());

    Json doc;
    std::string error;
    EXPECT_TRUE(Json::parse(readText(comp), doc, &error)) << error;
    for (const auto& p : doc["effect"]["params"].items()) {
        if (p["name"].asString() == "Radial Distortion 1") s.k1 = p["value"].items()[0].asNumber();
        if (p["name"].asString() == "Radial Distortion 2") s.k2 = p["value"].items()[0].asNumber();
    }

    StandIn::CameraPath solved;
    PathCompare::TruePath truth;
    EXPECT_TRUE(PathCompare::readSolvedPath(comp, solved, &error)) << error;
    EXPECT_TRUE(PathCompare::readTruePath(clipDir + "/cameras.json", truth, &error)) << error;
    EXPECT_TRUE(PathCompare::comparePaths(solved, truth, s.path, &error)) << error;
    std::printf("%s: rms %.3f px, centre %.4f %%, rotation %.4f deg, lens %.5f %.5f\n",
                fs::path(comp).stem().c_str(), s.rms, s.path.centreRms, s.path.rotationRms, s.k1,
                s.k2);
    return s;
}

// Mean absolute difference of the colour channels of two frames of one
// size, 0 to 255, leaving out a border of `margin` pixels.
double meanDifference(const std::string& a, const std::string& b, int margin) {
    std::vector<unsigned char> pixels[2];
    int w = 0, h = 0;
    const std::string files[2] = {a, b};
    for (int i = 0; i < 2; ++i) {
        auto in = OIIO::ImageInput::open(files[i]);
        if (!in) {
            ADD_FAILURE() << "cannot read " << files[i];
            return 1e9;
        }
        w = in->spec().width;
        h = in->spec().height;
        pixels[i].resize(std::size_t(w) * std::size_t(h) * 3);
        in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, pixels[i].data());
    }
    double sum = 0.0;
    long n = 0;
    for (int y = margin; y < h - margin; ++y)
        for (int x = margin; x < w - margin; ++x)
            for (int k = 0; k < 3; ++k) {
                const std::size_t i = (std::size_t(y) * std::size_t(w) + std::size_t(x)) * 3 + k;
                sum += std::fabs(double(pixels[0][i]) - double(pixels[1][i]));
                ++n;
            }
    return n ? sum / double(n) : 1e9;
}

// The renderer's lens given as "Known Lens" solves the distorted clip as
// well as the same clip rendered without it; "Unknown Lens", and "Refine
// Known Lens" from terms 30 % off, find the first term within 5 % and turn
// the camera within 1.5 times as far as the known lens.
TEST_F(LensJob, DistortedClipSolvesAsTheCleanOne) {
    std::string err;
    ASSERT_EQ(run({"--frames", path("clean"), "--press", "Track Features", "--press",
                   "Solve Camera", "--press", "Create Scene", "--save-json", path("clean.json")},
                  err),
              0)
        << err;
    const Solve clean = readSolve(path("clean.json"), path("clean"), err);

    ASSERT_EQ(run({"--frames", path("distorted"), "--press", "Track Features", "--save-json",
                   path("tracked.json")},
                  err),
              0)
        << err;
    auto solve = [&](const char* name, std::vector<std::string> lens) {
        std::vector<std::string> args{"--load-json", path("tracked.json")};
        args.insert(args.end(), lens.begin(), lens.end());
        const std::string comp = path(name);
        for (const char* a : {"--press", "Solve Camera", "--press", "Create Scene", "--save-json"})
            args.push_back(a);
        args.push_back(comp);
        std::string text;
        EXPECT_EQ(run(args, text), 0) << text;
        return readSolve(comp, path("distorted"), text);
    };
    const Solve none = solve("none.json", {"--set", "Lens Distortion=No Lens Distortion"});
    const Solve known = solve("known.json", {"--set", "Lens Distortion=Known Lens", "--set",
                                             std::string("Radial Distortion 1=") + kK1, "--set",
                                             std::string("Radial Distortion 2=") + kK2});
    const Solve unknown = solve("unknown.json", {"--set", "Lens Distortion=Unknown Lens"});
    // Started 30 % short of the renderer's terms.
    const Solve refine = solve(
        "refine.json", {"--set", "Lens Distortion=Refine Known Lens", "--set",
                        "Radial Distortion 1=-0.056", "--set", "Radial Distortion 2=-0.0056"});

    EXPECT_LT(known.rms, clean.rms + 0.1);
    EXPECT_LT(known.path.centreRms, 1.2 * clean.path.centreRms + 0.02);
    EXPECT_LT(known.path.rotationRms, 1.2 * clean.path.rotationRms + 0.02);
    EXPECT_DOUBLE_EQ(known.k1, std::atof(kK1));

    // Found or refined, the lens is the renderer's and the camera all but
    // the one the known lens gives, turned within half as far again (the
    // lens held at the keyframes' estimate turned it twice as far);
    // ignoring the lens turns it ten times as far.
    for (const Solve* found : {&unknown, &refine}) {
        EXPECT_NEAR(found->k1, std::atof(kK1), 0.05 * std::fabs(std::atof(kK1)));
        EXPECT_LT(found->rms, known.rms + 0.02);
        EXPECT_LT(found->path.centreRms, 1.5 * known.path.centreRms + 0.01);
        EXPECT_LT(found->path.rotationRms, 1.5 * known.path.rotationRms + 0.002);
        EXPECT_LT(found->path.rotationRms, 0.1 * none.path.rotationRms);
    }
}

// As a user works: the lens set before tracking, and the clip tracked and
// solved with it. Unknown, the lens the solve estimates lies at the edge of
// the first span of candidates the estimate searches (a search that went
// back and forth between two spans for ever); every setting finds the lens
// and turns the camera within 1.5 times as far as the lens known.
TEST_F(LensJob, TrackedAndSolvedWithTheLensSet) {
    auto trackAndSolve = [&](const char* name, std::vector<std::string> lens) {
        std::vector<std::string> args{"--frames", path("distorted")};
        args.insert(args.end(), lens.begin(), lens.end());
        for (const char* a : {"--press", "Track Features", "--press", "Solve Camera", "--press",
                              "Create Scene", "--save-json"})
            args.push_back(a);
        args.push_back(path(name));
        std::string text;
        EXPECT_EQ(run(args, text), 0) << text;
        return readSolve(path(name), path("distorted"), text);
    };
    const Solve known =
        trackAndSolve("set-known.json", {"--set", "Lens Distortion=Known Lens", "--set",
                                         std::string("Radial Distortion 1=") + kK1, "--set",
                                         std::string("Radial Distortion 2=") + kK2});
    const Solve unknown =
        trackAndSolve("set-unknown.json", {"--set", "Lens Distortion=Unknown Lens"});
    const Solve refine = trackAndSolve(
        "set-refine.json", {"--set", "Lens Distortion=Refine Known Lens", "--set",
                            "Radial Distortion 1=-0.056", "--set", "Radial Distortion 2=-0.0056"});
    for (const Solve* found : {&unknown, &refine}) {
        EXPECT_NEAR(found->k1, std::atof(kK1), 0.05 * std::fabs(std::atof(kK1)));
        EXPECT_LT(found->path.centreRms, 1.5 * known.path.centreRms + 0.01);
        EXPECT_LT(found->path.rotationRms, 1.5 * known.path.rotationRms + 0.002);
    }
}

// A lens set before tracking is the one the tracking's motion model judges
// the tracks through: given, or estimated from the tracks as they are judged
// when it is unknown. The distorted clip keeps the tracks the lens bends away
// from a pinhole camera's motion towards the frame's border, which tracked
// without a lens end there (6 % more tracks per frame on this clip).
TEST_F(LensJob, TrackingThroughTheLensKeepsTheTracksItBends) {
    auto tracksPerFrame = [&](std::vector<std::string> lens, const char* name) {
        std::vector<std::string> args{"--frames", path("distorted")};
        args.insert(args.end(), lens.begin(), lens.end());
        for (const char* a : {"--press", "Track Features", "--save-json"}) args.push_back(a);
        args.push_back(path(name));
        std::string err;
        EXPECT_EQ(run(args, err), 0) << err;
        const std::string tag = "tracks: ";
        const size_t at = err.find(tag);
        EXPECT_NE(at, std::string::npos) << err;
        return at == std::string::npos ? 0.0 : std::atof(err.c_str() + at + tag.size());
    };
    const double plain = tracksPerFrame({}, "tracked-plain.json");
    EXPECT_GT(plain, 100.0);
    const struct {
        const char* name;
        std::vector<std::string> lens;
    } cases[] = {
        {"tracked-known.json",
         {"--set", "Lens Distortion=Known Lens", "--set", std::string("Radial Distortion 1=") + kK1,
          "--set", std::string("Radial Distortion 2=") + kK2}},
        {"tracked-unknown.json", {"--set", "Lens Distortion=Unknown Lens"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_GT(tracksPerFrame(c.lens, c.name), 1.03 * plain);
    }
}

// Clips that do not determine a focal length per frame, solved for one: the
// focal lengths walked off for every adjustment's thousand iterations. A
// turning camera behind a strong barrel lens that is not given walked them
// out towards an orthographic view (to 75 m in a minute on these 40 frames);
// a camera that travels without turning, its lens solved for, walked them in
// towards a view of 180 degrees (to 0.6 mm in over a minute). The walks end
// past 200 half-widths of the frame (3.6 m on the 36 mm film back) and below
// a quarter of one (4.5 mm), and the solve says the focal length is poorly
// determined.
TEST_F(LensJob, AFocalLengthTheClipLeavesOpenStopsWalkingOff) {
    const struct {
        const char* clip;
        std::vector<std::string> settings;
        double least, most;  // mm
    } cases[] = {
        {"turning-barrel", {"--set", "Camera Motion=Rotation Only"}, 0.0, 4000.0},
        {"dolly", {"--set", "Lens Distortion=Unknown Lens"}, 4.0, 1e9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.clip);
        std::vector<std::string> args{"--frames", path(c.clip), "--set",
                                      "Focal Length Type=Unknown Varying"};
        args.insert(args.end(), c.settings.begin(), c.settings.end());
        args.insert(args.end(), {"--press", "Track Features", "--press", "Solve Camera"});
        const SpawnResult r = spawn(KV_VANTAGE_RUN, args, root / "stderr.txt");
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string tag = "focal length: ";
        const size_t at = r.err.find(tag);
        ASSERT_NE(at, std::string::npos) << r.err;
        const size_t to = r.err.find(" to ", at);
        ASSERT_NE(to, std::string::npos) << r.err;
        EXPECT_GT(std::atof(r.err.c_str() + at + tag.size()), c.least) << r.err;
        EXPECT_LT(std::atof(r.err.c_str() + to + 4), c.most) << r.err;
        EXPECT_NE(r.err.find("The focal length is poorly determined"), std::string::npos) << r.err;
    }
}

// Undistort on: the effect's render of a distorted frame is the frame the
// renderer draws without the lens, up to the resampling's blur on the
// checker's edges; ignoring the lens, or the opposite lens, is far off.
TEST_F(LensJob, UndistortedRenderMatchesTheCleanFrame) {
    const std::string clean = (root / "checker-clean" / "frame.0000.png").string();
    const std::string distorted = (root / "checker-distorted" / "frame.0000.png").string();
    auto undistort = [&](const char* folder, const std::string& k1, const std::string& k2) {
        std::string err;
        EXPECT_EQ(run({"--frames", path("checker-distorted"), "--set", "Lens Distortion=Known Lens",
                       "--set", "Radial Distortion 1=" + k1, "--set", "Radial Distortion 2=" + k2,
                       "--set", "Undistort=true", "--render", path(folder)},
                      err),
                  0)
            << err;
        return meanDifference((root / folder / "frame.0000.png").string(), clean, 20);
    };
    const double before = meanDifference(distorted, clean, 20);
    const double after = undistort("undistorted", kK1, kK2);
    const double opposite = undistort("opposite", "0.08", "0.008");
    std::printf(
        "mean difference from the clean frame: distorted %.2f, undistorted %.2f, "
        "opposite lens %.2f\n",
        before, after, opposite);
    EXPECT_LT(after, 6.0);
    EXPECT_GT(before, 4.0 * after);
    EXPECT_GT(opposite, 4.0 * after);
}

}  // namespace
}  // namespace Halden::StandIn::Testing
