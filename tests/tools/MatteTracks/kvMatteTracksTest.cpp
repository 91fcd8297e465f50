#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <OpenImageIO/imageio.h>

#include "kvClipRenderer.h"
#include "kvClipWriter.h"
#include "kvHostJson.h"
#include "kvMatteTracks.h"
#include "kvMultiViewScene.h"
#include "kvSceneArchive.h"

namespace Halden::MatteTracks {
namespace {

namespace fs = std::filesystem;

std::string written(const std::string& name, const std::string& text) {
    const fs::path file =
        fs::path(::testing::TempDir()) / (name + "-" + std::to_string(getpid()) + ".json");
    std::ofstream(file, std::ios::binary) << text;
    return file.string();
}

// The truth is rendered again from the record: every setting that changes
// what the frames show must come back as it was rendered.
TEST(MatteTracksSettings, TheClipRecordGivesBackTheRenderedSettings) {
    ClipRender::ClipSettings cases[4];
    cases[0].width = 480;
    cases[0].height = 270;
    cases[0].frames = 30;
    cases[0].matte = true;
    cases[1].seed = 7;
    cases[1].path = ClipRender::CameraPath::eRotating;
    cases[1].focalMm = 28;
    cases[1].samples = 3;
    cases[1].texture = ClipRender::Texture::eChecker;
    cases[1].speed = 2.5;
    cases[2].path = ClipRender::CameraPath::eZoom;
    cases[2].zoomStartMm = 30;
    cases[2].zoomEndMm = 60;
    cases[2].filmBackMm = 24;
    cases[3].path = ClipRender::CameraPath::eDolly;
    cases[3].frames = 12;
    cases[3].speed = 4;
    for (const ClipRender::ClipSettings& s : cases) {
        SCOPED_TRACE(ClipRender::cameraPathName(s.path));
        const ClipRender::ClipRenderer clip(s);
        const std::string file =
            written("record", ClipRender::camerasJson(clip, ClipRender::ImageFormat::ePng8));
        ClipRender::ClipSettings back;
        std::string error;
        ASSERT_TRUE(readClipSettings(file, back, &error)) << error;
        EXPECT_EQ(back.width, s.width);
        EXPECT_EQ(back.height, s.height);
        EXPECT_EQ(back.frames, s.frames);
        EXPECT_EQ(back.seed, s.seed);
        EXPECT_EQ(back.path, s.path);
        EXPECT_EQ(back.samples, s.samples);
        EXPECT_EQ(back.texture, s.texture);
        EXPECT_EQ(back.matte, s.matte);
        EXPECT_DOUBLE_EQ(back.filmBackMm, s.filmBackMm);
        EXPECT_EQ(back.speed, s.speed);
        // The same cameras, which the focal lengths and the path decide.
        const ClipRender::ClipRenderer again(back);
        for (int f : {0, s.frames - 1}) {
            EXPECT_NEAR(again.camera(f).focal, clip.camera(f).focal, 1e-9 * clip.camera(f).focal);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(again.camera(f).centre[i], clip.camera(f).centre[i], 1e-9);
        }
        fs::remove(file);
    }
    // A record written before clips had a speed is a clip at 1.
    std::string old =
        ClipRender::camerasJson(ClipRender::ClipRenderer(cases[3]), ClipRender::ImageFormat::ePng8);
    const size_t at = old.find("\"speed\": 4,");
    ASSERT_NE(at, std::string::npos);
    old.erase(at, old.find('\n', at) + 1 - at);
    const std::string file = written("old-record", old);
    ClipRender::ClipSettings back;
    std::string error;
    ASSERT_TRUE(readClipSettings(file, back, &error)) << error;
    EXPECT_EQ(back.speed, 1.0);
    fs::remove(file);
}

TEST(MatteTracksSettings, WhatIsNoUsableRecordIsRefusedWithItsCause) {
    ClipRender::ClipSettings lensed;
    lensed.frames = 4;
    lensed.lens.setCoefficient(0, -0.1f);
    const std::string distorted =
        ClipRender::camerasJson(ClipRender::ClipRenderer(lensed), ClipRender::ImageFormat::ePng8);
    const struct {
        const char* name;
        std::string text;
        const char* says;
    } cases[] = {
        {"not-json", "{ cameras", "is no clip record"},
        {"other-format", "{\"format\": \"something else\"}", "is no clip record of render_clip"},
        {"no-cameras", "{\"format\": \"vantage clip cameras\", \"width\": 480}",
         "lacks the clip's settings"},
        {"distorted", distorted, "distorting lens"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = written(c.name, c.text);
        ClipRender::ClipSettings s;
        std::string error;
        EXPECT_FALSE(readClipSettings(file, s, &error));
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        fs::remove(file);
    }
    std::string error;
    ClipRender::ClipSettings s;
    EXPECT_FALSE(readClipSettings("no-such-record.json", s, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
}

// Each position's error is its distance from where the clip shows the seed's
// point on that frame: a track that follows the truth reads 0, a position
// put off it reads how far, and a track seeded on the moving box is not
// compared.
TEST(MatteTracksPositions, EachPositionIsHeldAgainstTheTruthOfItsFrame) {
    ClipRender::ClipSettings s;
    s.width = 480;
    s.height = 270;
    s.frames = 6;
    s.matte = true;
    const ClipRender::ClipRenderer clip(s);
    // A seed on the background, rows from the top; the box sits low in the
    // middle of the frame.
    const GmVec2 seed(60.0f, 60.0f);
    Track onTruth;
    for (int f = 0; f < s.frames; ++f) {
        GmVec2 at;
        ASSERT_TRUE(clip.transfer(0, seed, f, at));
        TrackPosition p;
        p.frame = f;
        p.x = at.x;
        p.y = double(s.height) - at.y;  // the effect's rows count up
        onTruth.push_back(p);
    }
    Track off = onTruth;
    off[3].x += 2.0;
    // The middle of the box's coverage on the first frame.
    std::vector<float> rgb, matte;
    clip.renderFrame(0, rgb, &matte);
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (matte[std::size_t(y) * std::size_t(s.width) + std::size_t(x)] >= 1.0f) {
                sx += x + 0.5;
                sy += y + 0.5;
                ++n;
            }
    ASSERT_GT(n, 0);
    const GmVec2 onBox(float(sx / n), float(sy / n));
    ClipRender::SceneHit hit;
    ASSERT_TRUE(clip.worldPoint(0, onBox, hit));
    ASSERT_TRUE(hit.moving);
    Track boxed(1);
    boxed[0].x = onBox.x;
    boxed[0].y = double(s.height) - onBox.y;

    std::ostringstream out;
    writePositions({onTruth, off, boxed}, clip, out);
    std::istringstream in(out.str());
    int lines = 0;
    for (std::string line; std::getline(in, line); ++lines) {
        SCOPED_TRACE(line);
        std::istringstream fields(line);
        int track = -1, frame = -1;
        double x = 0, y = 0;
        std::string error;
        ASSERT_TRUE(fields >> track >> frame >> x >> y >> error);
        if (track == 2) {
            EXPECT_EQ(error, "nan");
            continue;
        }
        const Track& t = track == 0 ? onTruth : off;
        ASSERT_LT(std::size_t(frame), t.size());
        EXPECT_NEAR(x, t[std::size_t(frame)].x, 1e-3);
        EXPECT_NEAR(y, double(s.height) - t[std::size_t(frame)].y, 1e-3);
        EXPECT_NEAR(std::stod(error), track == 1 && frame == 3 ? 2.0 : 0.0, 1e-3);
    }
    EXPECT_EQ(lines, 2 * s.frames + 1);
}

// ---- The tracks' structure and the compositions rewritten from it ----------------

// A small clip whose truth the tracks below follow.
ClipRender::ClipSettings smallClip() {
    ClipRender::ClipSettings s;
    s.width = 480;
    s.height = 270;
    s.frames = 8;
    s.matte = true;
    return s;
}

// The track of the point a seed (rows from the top) sees on `seedFrame`,
// over frames from .. to, as the effect keeps positions (rows up).
Track truthTrack(const ClipRender::ClipRenderer& clip, int seedFrame, GmVec2 seed, int from,
                 int to) {
    Track t;
    for (int f = from; f <= to; ++f) {
        GmVec2 at;
        EXPECT_TRUE(clip.transfer(seedFrame, seed, f, at)) << "frame " << f;
        TrackPosition p;
        p.frame = f;
        p.x = at.x;
        p.y = double(clip.settings().height) - at.y;
        t.push_back(p);
    }
    return t;
}

// A composition as vantage-run saves one, holding the tracks as its
// analysis: the archive as text and flattened (its length, then the text).
std::string composition(const std::string& name, const std::vector<Track>& tracks) {
    MultiView::SceneDataStore store;
    const KvRectI rect(0, 0, 480, 270);
    for (const Track& t : tracks) {
        std::vector<std::pair<double, GmVec2>> samples;
        for (const TrackPosition& p : t)
            samples.emplace_back(double(p.frame), GmVec2(float(p.x), float(p.y)));
        store.scene.addTrackFromPositions(0, samples, rect, 1.0f, 1.0f);
    }
    std::ostringstream archive;
    MultiView::saveSceneArchive(archive, store);
    const std::string text = archive.str();
    std::vector<uint8_t> flat(8 + text.size());
    for (int b = 0; b < 8; ++b) flat[std::size_t(b)] = uint8_t(uint64_t(text.size()) >> (8 * b));
    std::copy(text.begin(), text.end(), flat.begin() + 8);
    StandIn::Json data = StandIn::Json::object();
    data.set("diskId", 77);
    data.set("text", text);
    data.set("flat", StandIn::base64Encode(flat));
    StandIn::Json doc = StandIn::Json::object();
    StandIn::Json params = StandIn::Json::array();
    params.push(std::move(data));
    doc.set("effect", StandIn::Json::object()).set("params", std::move(params));
    return written(name, doc.dump());
}

// The flattened analysis of a composition decodes to its text: the host
// restores the flattened one.
void expectFlatMatchesText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    StandIn::Json doc;
    std::string why;
    ASSERT_TRUE(StandIn::Json::parse(text.str(), doc, &why)) << why;
    const StandIn::Json& data = doc["effect"]["params"].items().front();
    std::vector<uint8_t> flat;
    ASSERT_TRUE(StandIn::base64Decode(data["flat"].asString(), flat));
    const std::string& archive = data["text"].asString();
    ASSERT_EQ(flat.size(), archive.size() + 8);
    uint64_t length = 0;
    for (int b = 0; b < 8; ++b) length |= uint64_t(flat[std::size_t(b)]) << (8 * b);
    EXPECT_EQ(length, archive.size());
    EXPECT_EQ(std::string(flat.begin() + 8, flat.end()), archive);
}

struct Fixture {
    ClipRender::ClipRenderer clip{smallClip()};
    // Two background points, rows from the top, and one 3 pixels beside the
    // first: near on screen, another point all the same.
    GmVec2 p{60.0f, 60.0f}, q{400.0f, 50.0f}, beside{63.0f, 60.0f};
};

// One point tracked twice with a gap between (cut, then seeded again) is
// one split point, a track sharing frames with another of its point a
// duplicate, and a point a few pixels away is a point of its own.
TEST(MatteTracksFragments, TracksOfOneScenePointAreFoundByTheTruth) {
    Fixture x;
    const std::vector<Track> tracks = {
        truthTrack(x.clip, 0, x.p, 0, 2),       // 0: p, before the cut
        truthTrack(x.clip, 0, x.q, 0, 7),       // 1: q, whole
        truthTrack(x.clip, 0, x.p, 5, 7),       // 2: p again, after it
        truthTrack(x.clip, 0, x.beside, 0, 7),  // 3: beside p
        truthTrack(x.clip, 0, x.q, 3, 4),       // 4: q, on frames 1 has too
    };
    std::vector<int> group;
    Fragments f;
    std::string error;
    ASSERT_TRUE(findFragments(tracks, x.clip, group, f, &error)) << error;
    EXPECT_EQ(f.tracks, 5);
    EXPECT_EQ(group, (std::vector<int>{0, 1, 0, 3, 1}));
    EXPECT_EQ(f.points, 3);
    EXPECT_EQ(f.splitPoints, 1);
    EXPECT_EQ(f.splitTracks, 2);
    EXPECT_EQ(f.duplicates, 2);
    EXPECT_EQ(f.observations, 3 + 8 + 3 + 8 + 2);
    EXPECT_EQ(f.bySpan[0], 5);  // all under ten frames
}

TEST(MatteTracksFragments, JoiningMakesOneTrackOfEachSplitPointAndKeepsItsPositions) {
    Fixture x;
    const std::vector<Track> tracks = {
        truthTrack(x.clip, 0, x.p, 0, 2), truthTrack(x.clip, 0, x.q, 0, 7),
        truthTrack(x.clip, 0, x.p, 5, 7), truthTrack(x.clip, 0, x.q, 3, 4)};
    const std::string comp = composition("split", tracks);
    std::vector<Track> read;
    std::vector<std::size_t> index;
    std::string error;
    ASSERT_TRUE(readTracks(comp, read, &error, &index)) << error;
    ASSERT_EQ(read.size(), tracks.size());
    std::vector<int> group;
    Fragments f;
    ASSERT_TRUE(findFragments(read, x.clip, group, f, &error)) << error;

    const std::string out = written("joined", "");
    EXPECT_EQ(writeJoinedComposition(comp, read, index, group, out, &error), 1) << error;
    expectFlatMatchesText(out);
    std::vector<Track> joined;
    ASSERT_TRUE(readTracks(out, joined, &error)) << error;
    // p's two pieces are one track; q's duplicate shares frames and stays.
    ASSERT_EQ(joined.size(), 3u);
    Track whole = tracks[0];
    whole.insert(whole.end(), tracks[2].begin(), tracks[2].end());
    ASSERT_EQ(joined[0].size(), whole.size());
    for (std::size_t k = 0; k < whole.size(); ++k) {
        EXPECT_EQ(joined[0][k].frame, whole[k].frame);
        EXPECT_NEAR(joined[0][k].x, whole[k].x, 1e-3);
        EXPECT_NEAR(joined[0][k].y, whole[k].y, 1e-3);
    }
    EXPECT_EQ(joined[1].size(), tracks[1].size());
    EXPECT_EQ(joined[2].size(), tracks[3].size());
    fs::remove(comp);
    fs::remove(out);
}

TEST(MatteTracksFragments, StraysAreLeftOutByHowFarTheyLeaveTheTruth) {
    Fixture x;
    std::vector<Track> tracks = {truthTrack(x.clip, 0, x.p, 0, 7),
                                 truthTrack(x.clip, 0, x.q, 0, 7)};
    tracks[1][4].x += 3.0;
    const std::string comp = composition("strays", tracks);
    std::vector<Track> read;
    std::vector<std::size_t> index;
    std::string error;
    ASSERT_TRUE(readTracks(comp, read, &error, &index)) << error;
    const struct {
        double pixels;
        int left;
    } cases[] = {{1.0, 1}, {2.9, 1}, {3.1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pixels);
        const std::string out = written("without-strays", "");
        EXPECT_EQ(
            writeCompositionWithoutStrays(comp, read, index, x.clip, c.pixels, false, out, &error),
            c.left)
            << error;
        std::vector<Track> kept;
        ASSERT_TRUE(readTracks(out, kept, &error)) << error;
        EXPECT_EQ(kept.size(), tracks.size() - std::size_t(c.left));
        fs::remove(out);
    }
    fs::remove(comp);
}

// One grey matte frame, a byte per pixel, rows top-down.
bool writeMatte(const std::string& file, int w, int h, const std::vector<unsigned char>& m) {
    auto out = OIIO::ImageOutput::create(file);
    return out && out->open(file, OIIO::ImageSpec(w, h, 1, OIIO::TypeDesc::UINT8)) &&
           out->write_image(OIIO::TypeDesc::UINT8, m.data()) && out->close();
}

// A matte that covers a block of the frame on the middle frames: the
// positions within the band of it go, the track either kept whole around
// the gap or split there.
TEST(MatteTracksFragments, CuttingByTheMatteLeavesAGapOrTwoTracks) {
    const int w = 64, h = 48, frames = 6;
    const fs::path folder =
        fs::path(::testing::TempDir()) / ("cut-mattes-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::vector<std::string> mattes;
    for (int f = 0; f < frames; ++f) {
        std::vector<unsigned char> m(std::size_t(w) * h, 0);
        if (f == 2 || f == 3)
            for (int y = 10; y < 20; ++y)
                for (int x = 20; x < 30; ++x) m[std::size_t(y) * w + x] = 255;
        const std::string file = (folder / ("matte." + std::to_string(f) + ".png")).string();
        ASSERT_TRUE(writeMatte(file, w, h, m));
        mattes.push_back(file);
    }
    // Rows up: y = h - row. One track through the block, one clear of it.
    Track through, clear;
    for (int f = 0; f < frames; ++f) {
        through.push_back({f, 25.0, double(h) - 15.0});
        clear.push_back({f, 50.0, double(h) - 40.0});
    }
    const std::string comp = composition("cut", {through, clear});
    for (bool split : {false, true}) {
        SCOPED_TRACE(split ? "split" : "kept whole");
        const std::string out = written("cut-out", "");
        std::string error;
        EXPECT_EQ(writeCompositionCutByMatte(comp, mattes, 3, split, out, &error), 2) << error;
        expectFlatMatchesText(out);
        std::vector<Track> cut;
        ASSERT_TRUE(readTracks(out, cut, &error)) << error;
        std::vector<std::vector<int>> frameLists;
        for (const Track& t : cut) {
            frameLists.emplace_back();
            for (const TrackPosition& p : t) frameLists.back().push_back(p.frame);
        }
        if (split)
            EXPECT_EQ(frameLists,
                      (std::vector<std::vector<int>>{{0, 1}, {0, 1, 2, 3, 4, 5}, {4, 5}}));
        else
            EXPECT_EQ(frameLists,
                      (std::vector<std::vector<int>>{{0, 1, 4, 5}, {0, 1, 2, 3, 4, 5}}));
        fs::remove(out);
    }
    fs::remove(comp);
    fs::remove_all(folder);
}

// Only a track the matte ended counts, and only from the frame it ended:
// p's track ends under a block that covers p on frames 2 to 4 and clears it
// on frame 5 (hidden for 4 frames), q's first track ends where nothing
// covers it, and its second under a block that stays on q to the clip's
// end. A block beside a point by more than the band still leaves it clear.
TEST(MatteTracksFragments, APointTheMatteHidIsTimedUntilItIsClearAgain) {
    Fixture x;
    const int frames = x.clip.settings().frames, w = x.clip.settings().width,
              h = x.clip.settings().height;
    const fs::path folder =
        fs::path(::testing::TempDir()) / ("hidden-mattes-" + std::to_string(getpid()));
    fs::create_directories(folder);
    std::vector<std::string> mattes;
    for (int f = 0; f < frames; ++f) {
        std::vector<unsigned char> m(std::size_t(w) * h, 0);
        // A block of half-side `half` whose centre is dx pixels right of
        // where the frame shows the point.
        auto block = [&](GmVec2 point, float dx, int half) {
            GmVec2 at;
            ASSERT_TRUE(x.clip.transfer(0, point, f, at));
            for (int y = int(at.y) - half; y <= int(at.y) + half; ++y)
                for (int i = int(at.x + dx) - half; i <= int(at.x + dx) + half; ++i)
                    if (y >= 0 && i >= 0 && y < h && i < w) m[std::size_t(y) * w + i] = 255;
        };
        if (f >= 2 && f <= 4) block(x.p, 0.0f, 20);
        if (f >= 3) block(x.q, 0.0f, 20);
        if (f >= 5) block(x.p, 20.0f + float(kEndBands[2]) + 2.0f, 19);
        const std::string file = (folder / ("matte." + std::to_string(f) + ".png")).string();
        ASSERT_TRUE(writeMatte(file, w, h, m));
        mattes.push_back(file);
    }
    const std::vector<Track> tracks = {
        truthTrack(x.clip, 0, x.p, 0, 1),  // ended by the block over p
        truthTrack(x.clip, 0, x.q, 0, 0),  // ended where nothing covers q
        truthTrack(x.clip, 0, x.q, 1, 2),  // ended by the block that stays
        truthTrack(x.clip, 0, x.p, 5, 7),  // p again, to the clip's end
    };
    Hidden hidden;
    std::string error;
    ASSERT_TRUE(countHidden(tracks, x.clip, mattes, hidden, &error)) << error;
    EXPECT_EQ(hidden.ended, 2);
    EXPECT_EQ(hidden.byFrames[0], 1);
    EXPECT_EQ(hidden.byFrames[1] + hidden.byFrames[2] + hidden.byFrames[3], 0);
    EXPECT_EQ(hidden.notAgain, 1);
    fs::remove_all(folder);
}

}  // namespace
}  // namespace Halden::MatteTracks
