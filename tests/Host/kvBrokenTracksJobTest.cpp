// Clips whose tracks do not run end to end, and a solve of part of a clip,
// as a user meets them: rendered by render_clip, tracked and solved through
// vantage-run with the built Vantage.so, the keyed camera held against the
// true cameras of the frames that were solved.
#include <gtest/gtest.h>
#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "kvMatteTracks.h"
#include "kvPathCompare.h"
#include "kvSpawn.h"

namespace Halden::StandIn::Testing {
namespace {

namespace fs = std::filesystem;

const int kSide = 60;   // frames of each rendered clip
const int kStrip = 60;  // pixels on the left an occluder leaves uncovered

// A sequence of the first clip's first `side` frames, `gap` black frames
// and the second clip's first `side` frames.
struct Sequence {
    const char* name;
    int side, gap;
};
const Sequence kSequences[] = {
    {"joined", kSide, 1}, {"short", kSide / 2, 1}, {"cut", kSide / 2, 0}};

const Sequence& sequenceNamed(const std::string& name) {
    for (const Sequence& q : kSequences)
        if (name == q.name) return q;
    ADD_FAILURE() << "no sequence " << name;
    return kSequences[0];
}

std::string frameName(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "frame.%04d.png", i);
    return name;
}

// A Gaussian blur of standard deviation sigma pixels, rows then columns,
// the border clamped.
void gaussianBlur(std::vector<unsigned char>& p, int w, int h, int channels, double sigma) {
    const int r = int(std::ceil(3.0 * sigma));
    std::vector<double> k(std::size_t(2 * r + 1));
    double sum = 0.0;
    for (int d = -r; d <= r; ++d)
        sum += k[std::size_t(d + r)] = std::exp(-0.5 * d * d / (sigma * sigma));
    for (double& v : k) v /= sum;
    std::vector<double> a(p.begin(), p.end()), b(a.size());
    auto at = [&](int x, int y, int c) { return std::size_t((y * w + x) * channels + c); };
    for (int pass = 0; pass < 2; ++pass) {
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < channels; ++c) {
                    double v = 0.0;
                    for (int d = -r; d <= r; ++d) {
                        const int xx = pass == 0 ? std::clamp(x + d, 0, w - 1) : x;
                        const int yy = pass == 1 ? std::clamp(y + d, 0, h - 1) : y;
                        v += k[std::size_t(d + r)] * a[at(xx, yy, c)];
                    }
                    b[at(x, y, c)] = v;
                }
        a.swap(b);
    }
    for (std::size_t i = 0; i < p.size(); ++i)
        p[i] = (unsigned char)std::clamp(std::lround(a[i]), 0L, 255L);
}

// A 480x270 RGB frame read and written as 8-bit PNG.
std::vector<unsigned char> readFrame(const fs::path& file) {
    std::vector<unsigned char> pixels(480 * 270 * 3);
    auto in = OIIO::ImageInput::open(file.string());
    EXPECT_TRUE(in) << file;
    if (!in) return pixels;
    EXPECT_EQ(in->spec().nchannels, 3);
    EXPECT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT8, pixels.data()));
    in->close();
    return pixels;
}

void writeFrame(const fs::path& file, const std::vector<unsigned char>& pixels) {
    auto out = OIIO::ImageOutput::create("png");
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(file.string(), OIIO::ImageSpec(480, 270, 3, OIIO::TypeDesc::UINT8)));
    ASSERT_TRUE(out->write_image(OIIO::TypeDesc::UINT8, pixels.data()));
    out->close();
}

// A horizontal box blur of width pixels (odd), as a fast pan smears a
// frame, the border clamped.
void horizontalBoxBlur(std::vector<unsigned char>& p, int w, int h, int channels, int width) {
    const int r = width / 2;
    std::vector<unsigned char> b(p.size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < channels; ++c) {
                int sum = 0;
                for (int d = -r; d <= r; ++d)
                    sum += p[std::size_t((y * w + std::clamp(x + d, 0, w - 1)) * channels + c)];
                b[std::size_t((y * w + x) * channels + c)] =
                    (unsigned char)((sum + width / 2) / width);
            }
    p.swap(b);
}

// The blurred clips: the first clip with `frames` frames from its middle on
// blurred by a Gaussian of sigma pixels, or by a horizontal box.
struct Blur {
    const char* name;
    int frames;
    double sigma;
    int box;
};
const Blur kBlurs[] = {{"gaussian-2", 1, 2.0, 0},
                       {"gaussian-4", 1, 4.0, 0},
                       {"box-15", 1, 0.0, 15},
                       {"gaussian-2-three", 3, 2.0, 0},
                       {"gaussian-4-eight", 8, 4.0, 0}};

// Cuts within the first clip's room: its free camera's first kRoomCut frames
// of kRoomClip, then frames kRoomCut on of another path's kRoomClip, the
// last frame before the cut blurred by a Gaussian of blur pixels (0: sharp).
const int kRoomClip = 30, kRoomCut = 15;
struct RoomCut {
    const char* name;
    const char* second;  // the rendered clip after the cut
    double blur;
};
const RoomCut kRoomCuts[] = {{"cut-to-turning", "room-turning", 0.0},
                             {"cut-to-zoom", "room-zoom", 0.0},
                             {"blur-then-cut", "room-turning", 2.0}};

class BrokenTracksJob : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        root = fs::path(::testing::TempDir()) / ("vantage-broken-" + std::to_string(getpid()));
        fs::remove_all(root);
        for (const auto& [name, seed] : {std::pair{"first", "1"}, {"second", "2"}}) {
            const SpawnResult r = spawn(KV_RENDER_CLIP,
                                        {"--path", "free", "--frames", std::to_string(kSide),
                                         "--size", "480x270", "--seed", seed, path(name)},
                                        root.string() + "-render.txt");
            ASSERT_EQ(r.status, 0) << r.err;
        }
        // The room from half a metre aside, turning; and zooming from twice
        // the free camera's focal length to nearly three times it over its
        // second half.
        const std::pair<const char*, std::vector<std::string>> rooms[] = {
            {"room-free", {"--path", "free"}},
            {"room-turning", {"--path", "rotating"}},
            {"room-zoom", {"--path", "zoom", "--zoom", "48:96"}}};
        for (const auto& [name, args] : rooms) {
            std::vector<std::string> all = args;
            for (const std::string& a : {std::string("--frames"), std::to_string(kRoomClip),
                                         std::string("--size"), std::string("480x270"), path(name)})
                all.push_back(a);
            const SpawnResult r = spawn(KV_RENDER_CLIP, all, root.string() + "-render.txt");
            ASSERT_EQ(r.status, 0) << r.err;
        }
        for (const RoomCut& c : kRoomCuts) {
            const fs::path folder = root / c.name;
            fs::create_directories(folder);
            for (int i = 0; i < kRoomClip; ++i) {
                const fs::path from = root / (i < kRoomCut ? "room-free" : c.second) / frameName(i);
                if (i != kRoomCut - 1 || !(c.blur > 0.0)) {
                    fs::copy_file(from, folder / frameName(i));
                    continue;
                }
                std::vector<unsigned char> pixels = readFrame(from);
                gaussianBlur(pixels, 480, 270, 3, c.blur);
                writeFrame(folder / frameName(i), pixels);
            }
        }
        // Sequences of the first clip, one black frame and the second clip,
        // whole and their first 30 frames each, and the first 30 frames of
        // each cut straight together. Every track ends at the black frame or
        // the cut; new ones start after it.
        const std::vector<unsigned char> black(480 * 270 * 3, 0);
        for (const Sequence& q : kSequences) {
            const fs::path joined = root / q.name;
            fs::create_directories(joined);
            int n = 0;
            for (int i = 0; i < q.side; ++i)
                fs::copy_file(root / "first" / frameName(i), joined / frameName(n++));
            for (int i = 0; i < q.gap; ++i) writeFrame(joined / frameName(n++), black);
            for (int i = 0; i < q.side; ++i)
                fs::copy_file(root / "second" / frameName(i), joined / frameName(n++));
        }
        // The first clip with frames from its middle on blurred, as a bump
        // of the camera or a slip of focus blurs them.
        for (const Blur& blur : kBlurs)
            alterMiddle(blur.name, blur.frames, [&](std::vector<unsigned char>& pixels, int) {
                if (blur.sigma > 0.0)
                    gaussianBlur(pixels, 480, 270, 3, blur.sigma);
                else
                    horizontalBoxBlur(pixels, 480, 270, 3, blur.box);
            });
        // The first clip with something close passing over two of its frames,
        // all but a strip on the left: the second clip's picture there.
        alterMiddle("occluded", 2, [&](std::vector<unsigned char>& pixels, int i) {
            const std::vector<unsigned char> cover = readFrame(root / "second" / frameName(i));
            for (int y = 0; y < 270; ++y)
                for (int x = kStrip * 3; x < 480 * 3; ++x)
                    pixels[std::size_t(y * 480 * 3 + x)] = cover[std::size_t(y * 480 * 3 + x)];
        });
    }
    // The first clip as the sequence `name`, its `count` frames from the
    // middle on changed by alter (the frame's pixels, its number).
    template <class Alter>
    static void alterMiddle(const char* name, int count, Alter alter) {
        const fs::path folder = root / name;
        fs::create_directories(folder);
        for (int i = 0; i < kSide; ++i) {
            const fs::path from = root / "first" / frameName(i);
            if (i < kSide / 2 || i >= kSide / 2 + count) {
                fs::copy_file(from, folder / frameName(i));
                continue;
            }
            std::vector<unsigned char> pixels = readFrame(from);
            alter(pixels, i);
            writeFrame(folder / frameName(i), pixels);
        }
    }
    static void TearDownTestSuite() {
        fs::remove_all(root);
        // The renderer's log sits beside the clips' folder.
        removeSpawnLogs(root.string() + "-render.txt");
    }

    // vantage-run with the renderer's focal length known, so that the path
    // is compared and not the focal length sixty frames fix.
    SpawnResult run(std::vector<std::string> args) {
        std::vector<std::string> all{"--set", "focalLengthType=Known", "--set",
                                     "knownFocalLength=35"};
        all.insert(all.end(), args.begin(), args.end());
        return spawn(KV_VANTAGE_RUN, all, root / "stderr.txt");
    }
    static std::string path(const std::string& name) { return (root / name).string(); }
    // The whole job on a variant of the first clip: "Solved.", every frame
    // keyed, and the path within the job's bounds of the first clip's.
    void expectEveryFrameSolved(const std::string& clip);

    static fs::path root;
};

fs::path BrokenTracksJob::root;

// The keyed camera of the composition: every keyed frame in [first, last],
// `count` of them, and the path within the bounds (by default the main
// job's: centre RMS in % of the path, rotation RMS in degrees) of the clip's
// true one, whose frame 0 is `offset` in the solved sequence.
void expectKeyedPath(const std::string& comp, const std::string& clipDir, int offset, int first,
                     int last, int count, double centreBound = 0.5, double rotationBound = 0.2) {
    StandIn::CameraPath solved;
    PathCompare::TruePath truth;
    std::string error;
    ASSERT_TRUE(PathCompare::readSolvedPath(comp, solved, &error)) << error;
    ASSERT_TRUE(PathCompare::readTruePath(clipDir + "/cameras.json", truth, &error)) << error;
    EXPECT_EQ(int(solved.frames.size()), count);
    for (const auto& f : solved.frames) {
        EXPECT_GE(f.frame, first);
        EXPECT_LE(f.frame, last);
    }
    for (auto& c : truth.cameras) c.frame += offset;
    PathCompare::PathErrors e;
    ASSERT_TRUE(PathCompare::comparePaths(solved, truth, e, &error)) << error;
    EXPECT_EQ(e.frames, count);
    EXPECT_LT(e.centreRms, centreBound);
    EXPECT_LT(e.rotationRms, rotationBound);
    std::printf("%s: %d frames, centre %.4f %%, rotation %.4f deg\n", fs::path(comp).stem().c_str(),
                e.frames, e.centreRms, e.rotationRms);
}

void BrokenTracksJob::expectEveryFrameSolved(const std::string& clip) {
    const std::string comp = path(clip + "-solved.json");
    const SpawnResult r = run({"--frames", path(clip), "--press", "Track Features", "--press",
                               "Solve Camera", "--press", "Create Scene", "--save-json", comp});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("message: Solved."), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("not solved"), std::string::npos) << r.err;
    expectKeyedPath(comp, path("first"), 0, 0, kSide - 1, kSide);
}

// No track has positions on both sides of the break: the first side's
// frames [0, side), the second's from side + gap on.
void expectNoTrackAcross(const std::string& comp, const Sequence& q) {
    std::vector<MatteTracks::Track> tracks;
    std::string error;
    ASSERT_TRUE(MatteTracks::readTracks(comp, tracks, &error)) << error;
    int across = 0, first = 0, second = 0;
    for (const MatteTracks::Track& t : tracks) {
        if (t.empty()) continue;
        const bool before = t.front().frame < q.side, after = t.back().frame >= q.side + q.gap;
        across += before && after;
        first += before;
        second += after;
    }
    EXPECT_EQ(across, 0) << "of " << tracks.size() << " tracks";
    // Either side has tracks of its own to solve from.
    EXPECT_GT(first, 100);
    EXPECT_GT(second, 100);
}

// The solve keeps to the side of the break its initialisation starts on
// (the reference frame, when set), solves it as that clip alone would, and
// Create Scene keys that side and names the frames left without a key: the
// other clip and the black frame. A short side, its tracks shared from end
// to end, is solved as well as a long one. A straight cut breaks the tracks
// as the black frame does.
TEST_F(BrokenTracksJob, ASequenceBrokenByABlackFrameOrACutSolvesOneSide) {
    for (const Sequence& q : kSequences) {
        const std::string tracked = path(std::string(q.name) + ".json");
        const SpawnResult r =
            run({"--frames", path(q.name), "--press", "Track Features", "--save-json", tracked});
        ASSERT_EQ(r.status, 0) << r.err;
        SCOPED_TRACE(q.name);
        expectNoTrackAcross(tracked, q);
    }
    const struct Case {
        const char* sequence;
        std::vector<std::string> args;
        const char* clip;  // the side solved
    } cases[] = {
        // The initialisation picks the second clip.
        {"joined", {}, "second"},
        {"joined", {"--set", "Set Reference Frame=true", "--set", "Reference Frame=10"}, "first"},
        {"short", {}, "second"},
        {"cut", {}, "second"},
    };
    for (const Case& c : cases) {
        const Sequence& q = sequenceNamed(c.sequence);
        const std::string name = std::string(c.sequence) + "-" + c.clip + "-solved.json";
        SCOPED_TRACE(name);
        std::vector<std::string> args{"--load-json", path(std::string(c.sequence) + ".json")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        for (const char* a : {"--press", "Solve Camera", "--press", "Create Scene", "--save-json"})
            args.push_back(a);
        args.push_back(path(name));
        const SpawnResult r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("message: Solved."), std::string::npos) << r.err;
        const std::string unsolved = std::to_string(q.side + q.gap) + " of the " +
                                     std::to_string(2 * q.side + q.gap) +
                                     " analysed frames are not solved and have no camera key.";
        EXPECT_NE(r.err.find(unsolved), std::string::npos) << r.err;
        const int offset = std::string(c.clip) == "first" ? 0 : q.side + q.gap;
        expectKeyedPath(path(name), path(c.clip), offset, offset, offset + q.side - 1, q.side);
    }
}

// A cut within the room, to a camera turning half a metre aside, to a zoom,
// or right after a blurred frame: the two frames may share no picture on a
// coarse level, or look alike there, and a few windows land on look-alikes
// that match their seeds'; but nearly every track jumps off the way it came
// while most windows misfit their seeds'. The cut is found, every track ends
// at it, and the free camera's side is solved as that clip alone would be
// (0.030 to 0.034 % of the path off, 0.0023 to 0.0029 degrees).
TEST_F(BrokenTracksJob, ACutWithinTheRoomEndsTheTracksAndOneSideIsSolved) {
    for (const RoomCut& c : kRoomCuts) {
        SCOPED_TRACE(c.name);
        const std::string comp = path(std::string(c.name) + "-solved.json");
        const SpawnResult r = run({"--frames", path(c.name), "--press", "Track Features", "--press",
                                   "Solve Camera", "--press", "Create Scene", "--save-json", comp});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("message: Solved."), std::string::npos) << r.err;
        const std::string unsolved = std::to_string(kRoomClip - kRoomCut) + " of the " +
                                     std::to_string(kRoomClip) +
                                     " analysed frames are not solved and have no camera key.";
        EXPECT_NE(r.err.find(unsolved), std::string::npos) << r.err;
        expectNoTrackAcross(comp, {c.name, kRoomCut, 0});
        expectKeyedPath(comp, path("room-free"), 0, 0, kRoomCut - 1, kRoomCut, 0.1, 0.01);
    }
}

// A clip tracked whole and solved over its second half only: the first
// frame is unsolved, and Create Scene keys the solved frames all the same.
TEST_F(BrokenTracksJob, ASolveOfTheLaterHalfOfATrackedClipMakesAScene) {
    SpawnResult r = run({"--frames", path("first"), "--press", "Track Features", "--save-json",
                         path("first-tracked.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    const int start = kSide / 2;
    r = run({"--load-json", path("first-tracked.json"), "--set", "Analysis Range=Specified Range",
             "--set", "Analysis Start=" + std::to_string(start), "--set",
             "Analysis Stop=" + std::to_string(kSide - 1), "--press", "Solve Camera", "--press",
             "Create Scene", "--save-json", path("later.json")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("message: Solved."), std::string::npos) << r.err;
    expectKeyedPath(path("later.json"), path("first"), 0, start, kSide - 1, kSide - start);
}

// Blurred frames are no break: their windows match their seeds' poorly or,
// blurred by a Gaussian of 4 pixels, not at all, as across a cut; but the
// picture is the one before them. The tracks are carried through them, and
// every frame is solved.
TEST_F(BrokenTracksJob, BlurredFramesAreTrackedThrough) {
    for (const Blur& blur : kBlurs) {
        SCOPED_TRACE(blur.name);
        expectEveryFrameSolved(blur.name);
    }
}

// Something close passing over all but a strip of two frames misfits nearly
// every track's seed there, as a cut does, and the picture is another: the
// tracks it covers end, those in the strip carry the clip across it, and
// every frame is solved.
TEST_F(BrokenTracksJob, AnOccluderLeavingAStripIsTrackedAcrossByTheStrip) {
    expectEveryFrameSolved("occluded");
}

}  // namespace
}  // namespace Halden::StandIn::Testing
