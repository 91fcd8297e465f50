// The matte end to end: vantage-run with the built Vantage.so on a rendered
// free clip with a moving box, its matte as a second layer, each matte
// component; the tracks held against the renderer's matte frame by frame and
// the solved camera against the same clip rendered without the box.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "kvClipRenderer.h"
#include "kvHostJson.h"
#include "kvMatteTracks.h"
#include "kvPathCompare.h"
#include "kvSpawn.h"

namespace Halden::StandIn::Testing {
namespace {

namespace fs = std::filesystem;

// Every image of a folder remade into another folder as 8-bit PNG: the
// function gets the source's channels per pixel and fills the new ones.
typedef std::function<void(const float* in, int inChannels, float* out)> PixelMap;

void remake(const fs::path& from, const fs::path& to, int channels, const PixelMap& map,
            std::size_t count = 0) {
    fs::create_directories(to);
    std::size_t made = 0;
    for (const std::string& file : MatteTracks::matteFiles(from.string())) {
        if (fs::path(file).extension() != ".png") continue;
        if (count && made == count) break;
        auto in = OIIO::ImageInput::open(file);
        ASSERT_TRUE(in) << file;
        const OIIO::ImageSpec header = in->spec();
        std::vector<float> src(std::size_t(header.width) * header.height * header.nchannels);
        ASSERT_TRUE(in->read_image(0, 0, 0, header.nchannels, OIIO::TypeDesc::FLOAT, src.data()));
        std::vector<float> dst(std::size_t(header.width) * header.height * channels);
        for (std::size_t i = 0; i < std::size_t(header.width) * header.height; ++i)
            map(&src[i * header.nchannels], header.nchannels, &dst[i * channels]);
        OIIO::ImageSpec layout(header.width, header.height, channels, OIIO::TypeDesc::UINT8);
        if (channels == 4) layout.alpha_channel = 3;
        auto out = OIIO::ImageOutput::create("png");
        const std::string name = (to / fs::path(file).filename()).string();
        ASSERT_TRUE(out && out->open(name, layout));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, dst.data()));
        out->close();
        ++made;
    }
}

// The clip's frames with an alpha channel made from the matte (or its
// inverse), the colour kept as it is under every alpha: what "Src Alpha"
// reads.
void withAlpha(const fs::path& clip, const fs::path& matte, const fs::path& to, bool inverted) {
    fs::create_directories(to);
    std::vector<std::string> frames, mattes = MatteTracks::matteFiles(matte.string());
    for (const std::string& file : MatteTracks::matteFiles(clip.string()))
        if (fs::path(file).extension() == ".png") frames.push_back(file);
    ASSERT_EQ(frames.size(), mattes.size());
    for (std::size_t f = 0; f < frames.size(); ++f) {
        auto colour = OIIO::ImageInput::open(frames[f]);
        auto alpha = OIIO::ImageInput::open(mattes[f]);
        ASSERT_TRUE(colour && alpha) << frames[f];
        const OIIO::ImageSpec header = colour->spec();
        const std::size_t n = std::size_t(header.width) * header.height;
        std::vector<float> rgb(n * 3), a(n);
        ASSERT_TRUE(colour->read_image(0, 0, 0, 3, OIIO::TypeDesc::FLOAT, rgb.data()));
        ASSERT_TRUE(alpha->read_image(0, 0, 0, 1, OIIO::TypeDesc::FLOAT, a.data()));
        std::vector<float> rgba(n * 4);
        for (std::size_t i = 0; i < n; ++i) {
            for (int c = 0; c < 3; ++c) rgba[i * 4 + c] = rgb[i * 3 + c];
            rgba[i * 4 + 3] = inverted ? 1.0f - a[i] : a[i];
        }
        OIIO::ImageSpec layout(header.width, header.height, 4, OIIO::TypeDesc::UINT8);
        layout.alpha_channel = 3;
        // Written as given: not divided by the alpha first.
        layout.attribute("oiio:UnassociatedAlpha", 1);
        auto out = OIIO::ImageOutput::create("png");
        ASSERT_TRUE(out && out->open((to / fs::path(frames[f]).filename()).string(), layout));
        ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, rgba.data()));
        out->close();
    }
}

// A folder holding one grey still.
void still(const fs::path& folder, int width, int height, float grey) {
    fs::create_directories(folder);
    std::vector<float> pixels(std::size_t(width) * height, grey);
    auto out = OIIO::ImageOutput::create("png");
    ASSERT_TRUE(out && out->open((folder / "still.png").string(),
                                 OIIO::ImageSpec(width, height, 1, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::FLOAT, pixels.data()));
    out->close();
}

class MatteJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = fs::path(::testing::TempDir()) / ("vantage-matte-job-" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const char* clip : {"box", "plain"}) {
            std::vector<std::string> args{"--path", "free", "--frames", "30", "--size", "480x270"};
            if (std::string(clip) == "box") args.push_back("--matte");
            args.push_back((root / clip).string());
            const SpawnResult r = spawn(KV_RENDER_CLIP, args, root.string() + "-render.txt");
            ASSERT_EQ(r.status, 0) << r.err;
        }
        const fs::path matte = root / "box" / "matte";
        // The matte in each of the four forms the matte components read.
        remake(matte, root / "inverted", 1,
               [](const float* in, int, float* out) { out[0] = 1.0f - in[0]; });
        remake(matte, root / "alpha", 4, [](const float* in, int, float* out) {
            // Black: its luminance would mask nothing.
            out[0] = out[1] = out[2] = 0.0f;
            out[3] = in[0];
        });
        remake(matte, root / "inverted-alpha", 4, [](const float* in, int, float* out) {
            out[0] = out[1] = out[2] = 1.0f;
            out[3] = 1.0f - in[0];
        });
        // The clip carrying the matte in its own alpha, for the source's
        // components: opaque inside the box, or transparent there.
        withAlpha(root / "box", matte, root / "src-alpha", false);
        withAlpha(root / "box", matte, root / "src-inverted-alpha", true);
        // Bad layers: another frame count, another size; and a still that
        // covers everything.
        remake(
            matte, root / "short", 1, [](const float* in, int, float* out) { out[0] = in[0]; }, 10);
        still(root / "other-size", 240, 135, 0.0f);
        still(root / "everything", 480, 270, 1.0f);
        still(root / "nothing", 480, 270, 0.0f);
        std::error_code ec;
        fs::create_directories(root / "broken", ec);
        fs::copy(matte, root / "broken", ec);
        fs::resize_file(root / "broken" / "matte.0012.png", 200, ec);
        ASSERT_FALSE(ec) << ec.message();
    }
    static void TearDownTestSuite() {
        fs::remove_all(root);
        // The renderer's log sits beside the clips' folder.
        removeSpawnLogs(root.string() + "-render.txt");
    }

    SpawnResult run(std::vector<std::string> args) {
        return spawn(KV_VANTAGE_RUN, args, root / "stderr.txt");
    }
    static std::string at(const char* name) { return (root / name).string(); }

    // The whole job on a clip, with the focal length known as the renderer's.
    SpawnResult job(const std::string& clip, std::vector<std::string> extra,
                    const std::string& save) {
        std::vector<std::string> args{
            "--frames", clip, "--set", "focalLengthType=Known", "--set", "knownFocalLength=35"};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const char* b : {"Track Features", "Solve Camera", "Create Scene"}) {
            args.push_back("--press");
            args.push_back(b);
        }
        args.push_back("--save-json");
        args.push_back(save);
        return run(args);
    }

    static PathCompare::PathErrors cameraErrors(const std::string& comp) {
        StandIn::CameraPath solved;
        PathCompare::TruePath truth;
        PathCompare::PathErrors e;
        std::string error;
        EXPECT_TRUE(PathCompare::readSolvedPath(comp, solved, &error)) << error;
        EXPECT_TRUE(PathCompare::readTruePath(at("box") + "/cameras.json", truth, &error)) << error;
        EXPECT_TRUE(PathCompare::comparePaths(solved, truth, e, &error)) << error;
        std::ostringstream text;
        PathCompare::printPathErrors(e, text);
        std::printf("%s: %s", comp.c_str(), text.str().c_str());
        return e;
    }

    static MatteTracks::MatteCount onMatte(const std::string& comp) {
        std::vector<MatteTracks::Track> tracks;
        MatteTracks::MatteCount count;
        std::string error;
        EXPECT_TRUE(MatteTracks::readTracks(comp, tracks, &error)) << error;
        EXPECT_TRUE(MatteTracks::countOnMatte(tracks, MatteTracks::matteFiles(at("box") + "/matte"),
                                              count, &error))
            << error;
        std::ostringstream text;
        MatteTracks::printMatteCount(count, text);
        std::printf("%s:\n%s", comp.c_str(), text.str().c_str());
        return count;
    }

    // The tracks against the clip's truth, beside the matte and elsewhere.
    static MatteTracks::TruthErrors againstTruth(const std::string& comp) {
        std::vector<MatteTracks::Track> tracks;
        ClipRender::ClipSettings settings;
        MatteTracks::TruthErrors errors;
        std::string error;
        EXPECT_TRUE(MatteTracks::readTracks(comp, tracks, &error)) << error;
        EXPECT_TRUE(MatteTracks::readClipSettings(at("box") + "/cameras.json", settings, &error))
            << error;
        const ClipRender::ClipRenderer clip(settings);
        EXPECT_TRUE(MatteTracks::compareWithTruth(
            tracks, clip, MatteTracks::matteFiles(at("box") + "/matte"), errors, &error))
            << error;
        std::ostringstream text;
        MatteTracks::printTruthErrors(errors, text);
        std::printf("%s: %s", comp.c_str(), text.str().c_str());
        return errors;
    }

    // The solve's RMS reprojection error as the run's summary gives it.
    static double averageError(const SpawnResult& r) {
        const std::string key = "average error: ";
        const std::size_t at = r.err.find(key);
        return at == std::string::npos ? -1.0 : std::atof(r.err.c_str() + at + key.size());
    }

    // The largest step of any track from one frame to the next: the camera
    // moves a few pixels a frame, a track dragged onto another corner far more.
    static double largestStep(const std::string& comp) {
        std::vector<MatteTracks::Track> tracks;
        std::string error;
        EXPECT_TRUE(MatteTracks::readTracks(comp, tracks, &error)) << error;
        double largest = 0.0;
        for (const MatteTracks::Track& t : tracks)
            for (std::size_t i = 1; i < t.size(); ++i)
                largest = std::max(largest, std::hypot(t[i].x - t[i - 1].x, t[i].y - t[i - 1].y));
        return largest;
    }

    static fs::path root;
};

fs::path MatteJob::root;

// The reading of the tracks is what the other tests stand on: without the
// matte the box is tracked, and a matte inverted to cover everything but the
// box puts nearly every track on it.
TEST_F(MatteJob, WithoutTheMatteTheBoxIsTrackedAndTheTracksReadBackOnIt) {
    const SpawnResult bare = job(at("box"), {}, at("bare.json"));
    ASSERT_EQ(bare.status, 0) << bare.err;
    const MatteTracks::MatteCount without = onMatte(at("bare.json"));
    EXPECT_GT(without.positionsInside, 0);
    cameraErrors(at("bare.json"));
    // The comparison with the truth reads the room's tracks, and the passing
    // box carries none of them off: no window is aligned on a level so coarse
    // that the box fills it (one that was had a track dragged 184 pixels).
    const MatteTracks::TruthErrors dragged = againstTruth(at("bare.json"));
    EXPECT_GT(dragged.tracks, 100);
    EXPECT_LT(std::max(dragged.beside.largest, dragged.elsewhere.largest), 10.0);

    const SpawnResult only =
        run({"--frames", at("box"), "--layer", "matte=" + at("inverted"), "--set",
             "Matte Source=Matte Luminance", "--set", "Matte Layer=matte", "--press",
             "Track Features", "--save-json", at("only.json")});
    ASSERT_EQ(only.status, 0) << only.err;
    const MatteTracks::MatteCount box = onMatte(at("only.json"));
    ASSERT_GT(box.tracks, 20);
    EXPECT_GT(box.seededInside + box.seededOnEdge, box.tracks * 9 / 10);
}

// Each component with the matte in the form it reads: nothing seeded or
// tracked inside the box on any frame, and a camera as good as on the clip
// rendered without the box under the same matte. That reference sees the
// same share of the room, so what it measures is the box's pixels leaking
// into the analysis. The room the box hides costs this 30-frame clip more:
// masked, with or without the box, it solves further off than the whole
// picture does.
TEST_F(MatteJob, EachMatteComponentKeepsTheTracksOffTheBox) {
    const SpawnResult reference =
        job(at("plain"),
            {"--layer", "matte=" + at("box") + "/matte", "--set", "Matte Source=Matte Luminance",
             "--set", "Matte Layer=matte"},
            at("masked.json"));
    ASSERT_EQ(reference.status, 0) << reference.err;
    const PathCompare::PathErrors masked = cameraErrors(at("masked.json"));

    const struct {
        const char* component;
        const char* layer;
        const char* source;  // the footage, when not the clip itself
    } cases[] = {
        {"Matte Luminance", "box/matte", nullptr},
        {"Matte Inverted Luminance", "inverted", nullptr},
        {"Matte Alpha", "alpha", nullptr},
        {"Matte Inverted Alpha", "inverted-alpha", nullptr},
        // The source's own alpha: everything but the box is transparent in
        // the first, so it is tracked only if its colour arrives as stored.
        {"Src Alpha", nullptr, "src-alpha"},
        {"Src Inverted Alpha", nullptr, "src-inverted-alpha"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.component);
        const std::string save = at("matte.json");
        std::vector<std::string> matte{"--set", std::string("Matte Source=") + c.component};
        if (c.layer) {
            for (const std::string& a :
                 {std::string("--layer"), std::string("matte=") + at(c.layer), std::string("--set"),
                  std::string("Matte Layer=matte")})
                matte.push_back(a);
        }
        const SpawnResult r = job(c.source ? at(c.source) : at("box"), matte, save);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Solved."), std::string::npos) << r.err;
        const MatteTracks::MatteCount count = onMatte(save);
        EXPECT_GT(count.tracks, 100);
        EXPECT_EQ(count.seededInside, 0);
        EXPECT_EQ(count.positionsInside, 0);
        const PathCompare::PathErrors e = cameraErrors(save);
        EXPECT_EQ(e.frames, 30);
        // No track is dragged along by the box: it is masked out of every
        // pyramid level the tracker aligns on, not only the finest.
        EXPECT_LT(largestStep(save), 20.0);
        // Nor does a track slip along the box's edge before it ends: beside
        // the matte every position follows the room as closely as elsewhere.
        const MatteTracks::TruthErrors truth = againstTruth(save);
        EXPECT_GT(truth.beside.positions, 50);
        EXPECT_LT(truth.beside.largest, 4.0);
        // Elsewhere the worst is a track by the frame's border on the clip's
        // last frames (4.02 pixels), as far as silhouettes and corners where
        // surfaces meet carry a track anywhere.
        EXPECT_LT(truth.elsewhere.largest, 5.0);
        EXPECT_LT(averageError(r), 1.5 * averageError(reference)) << r.err;
        // No window aligned into a frame sees the box of the frame it comes
        // from: the camera stays near the one solved without the box.
        EXPECT_LT(e.rotationRms, 1.5 * masked.rotationRms);
        EXPECT_LT(e.centreRms, 1.5 * masked.centreRms);
    }
}

// The saved composition keeps the matte layer and the settings; solving
// again after loading gives the same camera, and so does tracking again.
TEST_F(MatteJob, TheSavedCompositionReloadsWithItsMatte) {
    const std::string first = at("first.json");
    const SpawnResult r = job(at("box"),
                              {"--layer", "matte=" + at("box") + "/matte", "--set",
                               "Matte Source=Matte Luminance", "--set", "Matte Layer=matte"},
                              first);
    ASSERT_EQ(r.status, 0) << r.err;
    Json doc;
    std::string error;
    ASSERT_TRUE(Json::parse(readText(first), doc, &error)) << error;
    double matteId = 0;
    for (const auto& l : doc["composition"]["layers"].items())
        if (l["name"].asString() == "matte") {
            matteId = l["id"].asNumber();
            EXPECT_EQ(l["kind"].asString(), "footage");
            EXPECT_EQ(l["footage"]["frames"].items().size(), 30u);
        }
    ASSERT_NE(matteId, 0);

    const SpawnResult camera = run({"--load-json", first, "--print-camera"});
    ASSERT_EQ(camera.status, 0) << camera.err;
    const SpawnResult solved = run({"--load-json", first, "--press", "Solve Camera", "--save-json",
                                    at("again.json"), "--print-camera"});
    ASSERT_EQ(solved.status, 0) << solved.err;
    EXPECT_EQ(solved.out, camera.out);
    ASSERT_TRUE(Json::parse(readText(at("again.json")), doc, &error)) << error;
    bool source = false, layer = false;
    for (const auto& p : doc["effect"]["params"].items()) {
        if (p["name"].asString() == "Matte Source") {
            source = true;
            EXPECT_EQ(p["value"].items()[0].asNumber(), 4);  // popup: None, Src Alpha, ...
        }
        if (p["name"].asString() == "Matte Layer") {
            layer = true;
            EXPECT_EQ(p["layer"].asNumber(), matteId);
        }
    }
    EXPECT_TRUE(source && layer);

    // Tracking again from the loaded file reads the matte layer again.
    const SpawnResult retracked =
        run({"--load-json", first, "--press", "Track Features", "--press", "Solve Camera",
             "--print-camera", "--save-json", at("retracked.json")});
    ASSERT_EQ(retracked.status, 0) << retracked.err;
    EXPECT_EQ(retracked.out, camera.out);
    EXPECT_EQ(onMatte(at("retracked.json")).positionsInside, 0);
}

// Layers and mattes that cannot be used are refused with their reason
// before anything is analysed; a matte over everything is the effect's
// failed solve, never "Solved.".
// A matte keeps the analysis off what it masks and nowhere else: one that
// masks nothing tracks the clip bit for bit as no matte does. A flat stretch
// of the picture has no gradient either, but it is not the matte's, and the
// seeds beside it are not kept away.
TEST_F(MatteJob, AMatteThatMasksNothingTracksAsNoMatte) {
    const SpawnResult bare = job(at("plain"), {}, at("plain-bare.json"));
    ASSERT_EQ(bare.status, 0) << bare.err;
    const SpawnResult clear = job(at("plain"),
                                  {"--layer", "matte=" + at("nothing"), "--set",
                                   "Matte Source=Matte Luminance", "--set", "Matte Layer=matte"},
                                  at("plain-clear.json"));
    ASSERT_EQ(clear.status, 0) << clear.err;
    std::vector<MatteTracks::Track> without, with;
    std::string error;
    ASSERT_TRUE(MatteTracks::readTracks(at("plain-bare.json"), without, &error)) << error;
    ASSERT_TRUE(MatteTracks::readTracks(at("plain-clear.json"), with, &error)) << error;
    ASSERT_GT(without.size(), 50u);
    ASSERT_EQ(with.size(), without.size());
    std::size_t differ = 0;
    for (std::size_t t = 0; t < without.size(); ++t) {
        bool same = with[t].size() == without[t].size();
        for (std::size_t k = 0; same && k < without[t].size(); ++k)
            same = with[t][k].frame == without[t][k].frame && with[t][k].x == without[t][k].x &&
                   with[t][k].y == without[t][k].y;
        differ += !same;
    }
    EXPECT_EQ(differ, 0u);
    EXPECT_EQ(averageError(clear), averageError(bare));
}

TEST_F(MatteJob, BadMattesAreRefusedClearly) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"--layer", "matte=" + at("other-size")},
         "its frames are 240 x 135, the footage's 480 x 270"},
        {{"--layer", "matte=" + at("short")}, "10 frames for the footage's 30"},
        {{"--layer", "matte=" + at("missing")}, "no folder"},
        {{"--layer", "matte=" + at("broken")}, "matte.0012.png"},
        {{"--layer", "matte"}, "--layer needs NAME=DIR"},
        {{"--layer", "=" + at("inverted")}, "--layer needs NAME=DIR"},
        {{"--layer", "box=" + at("inverted")}, "already has a layer of that name"},
        {{"--layer", "matte=" + at("inverted"), "--set", "Matte Layer=mat"}, "no layer \"mat\""},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args{"--frames", at("box")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.push_back("--press");
        args.push_back("Track Features");
        const SpawnResult r = run(args);
        SCOPED_TRACE(c.says);
        EXPECT_EQ(r.status, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("vantage-run: summary"), std::string::npos) << r.err;
    }
    const SpawnResult loaded =
        run({"--load-json", at("any.json"), "--layer", "m=" + at("inverted")});
    EXPECT_EQ(loaded.status, 2);
    EXPECT_NE(loaded.err.find("a loaded one keeps its own"), std::string::npos) << loaded.err;

    const SpawnResult all =
        run({"--frames", at("box"), "--layer", "all=" + at("everything"), "--set",
             "Matte Source=Matte Luminance", "--set", "Matte Layer=all", "--press",
             "Track Features", "--press", "Solve Camera"});
    EXPECT_NE(all.err.find("tracks: none"), std::string::npos) << all.err;
    EXPECT_NE(all.err.find("No feature could be tracked"), std::string::npos) << all.err;
    EXPECT_EQ(all.err.find("Solved."), std::string::npos) << all.err;
}

}  // namespace
}  // namespace Halden::StandIn::Testing
