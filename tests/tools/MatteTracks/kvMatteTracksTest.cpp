#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "kvClipRenderer.h"
#include "kvClipWriter.h"
#include "kvMatteTracks.h"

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
    cases[2].path = ClipRender::CameraPath::eZoom;
    cases[2].zoomStartMm = 30;
    cases[2].zoomEndMm = 60;
    cases[2].filmBackMm = 24;
    cases[3].path = ClipRender::CameraPath::eDolly;
    cases[3].frames = 12;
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
        // The same cameras, which the focal lengths and the path decide.
        const ClipRender::ClipRenderer again(back);
        for (int f : {0, s.frames - 1}) {
            EXPECT_NEAR(again.camera(f).focal, clip.camera(f).focal, 1e-9 * clip.camera(f).focal);
            for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(again.camera(f).centre[i], clip.camera(f).centre[i], 1e-9);
        }
        fs::remove(file);
    }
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

}  // namespace
}  // namespace Halden::MatteTracks
