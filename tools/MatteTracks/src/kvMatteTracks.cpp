/*
 * Measures the feature tracks of a saved composition against a rendered clip's mattes and true
 * geometry, and writes altered copies of the composition. loadAnalysis parses the file and loads
 * the scene archive inside it; readTracks reduces that to plain position lists, which the
 * measuring functions take together with matte files or a ClipRenderer. Comparisons with the truth
 * first ask comparable for a usable seed and then carry it to other frames with transfer. The
 * writing functions load the composition afresh, edit its store and save it through writeAnalysis.
 * Track positions count y up from the bottom edge while mattes and renderer count rows from the
 * top, so y is flipped with the image height before the two meet.
 */
#include "kvMatteTracks.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "kvClipRenderer.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvHostJson.h"
#include "kvMultiViewCamera.h"
#include "kvSceneArchive.h"

namespace Halden::MatteTracks {

namespace fs = std::filesystem;

namespace {

// The effect keeps its analysis as text in the arbitrary-data control of
// this disk identifier.
constexpr double kAnalysisDataDiskId = 77;

// A matte image's first channel, rows from the top. The first image read
// sets width and height (when 0); a later one of another size is refused.
bool readCoverage(const std::string& file, int& width, int& height, std::vector<float>& cover,
                  std::string* error) {
    auto in = OIIO::ImageInput::open(file);
    // The comma operator stores the message and then returns false. This form is used throughout,
    // and it writes through error without a test, so callers must pass a real string.
    if (!in) return *error = "cannot read " + file, false;
    const OIIO::ImageSpec& header = in->spec();
    // A width of 0 means that no matte has been read yet. The caller keeps width and height from
    // call to call, which is what holds all mattes to one size.
    if (width == 0) {
        width = header.width;
        height = header.height;
    } else if (header.width != width || header.height != height) {
        return *error = file + " is not the size of the other mattes", false;
    }
    std::vector<float> pixels(std::size_t(header.width) * header.height * header.nchannels);
    // Reading as FLOAT scales integer pixels to the range 0 to 1, so the threshold of 0.5 used on
    // the coverage lies between the 8-bit values 127 and 128.
    if (!in->read_image(0, 0, 0, header.nchannels, OIIO::TypeDesc::FLOAT, pixels.data()))
        return *error = "cannot read " + file + " whole", false;
    cover.resize(std::size_t(header.width) * header.height);
    // The channels are interleaved, so the first channel of pixel i sits at i times the channel
    // count.
    for (std::size_t i = 0; i < cover.size(); ++i)
        cover[i] = pixels[i * std::size_t(header.nchannels)];
    return true;
}

// Whether a pixel a matte of w x h covers lies within band pixels, across
// and down, of the pixel (col, row), rows from the top.
bool coveredWithin(const std::vector<float>& cover, int w, int h, int64_t col, int64_t row,
                   int band) {
    // The window is cut to the image. With w = 480 and a band of 16, column 485 still looks at
    // columns 469 to 479, while column 500 would start at 484, past the last column, so the loop
    // is empty and the answer is false. A band of 0 asks about the pixel alone.
    for (int64_t r = std::max<int64_t>(0, row - band); r <= std::min<int64_t>(h - 1, row + band);
         ++r)
        for (int64_t c = std::max<int64_t>(0, col - band);
             c <= std::min<int64_t>(w - 1, col + band); ++c)
            if (cover[std::size_t(r) * std::size_t(w) + std::size_t(c)] >= 0.5f) return true;
    return false;
}

}  // namespace

namespace {

// The composition and the analysis it keeps; data gets the analysis's
// control (null when the composition has analysed nothing yet).
bool loadAnalysis(const std::string& compJson, StandIn::Json& doc, StandIn::Json*& data,
                  MultiView::SceneDataStore& store, std::string* error) {
    // On success data points into doc, so doc has to outlive it; writeAnalysis changes the
    // composition through that pointer.
    std::ifstream in(compJson, std::ios::binary);
    if (!in) return *error = "cannot open " + compJson, false;
    std::stringstream text;
    text << in.rdbuf();
    std::string why;
    if (!StandIn::Json::parse(text.str(), doc, &why))
        return *error = compJson + " is no saved composition: " + why, false;
    data = nullptr;
    // The search does not stop at a match, so if several controls carry the identifier the last
    // one is used.
    for (StandIn::Json& p : doc.member("effect").member("params").items())
        if (p["diskId"].type() == StandIn::Json::Type::Number &&
            p["diskId"].asNumber() == kAnalysisDataDiskId)
            data = &p;
    if (!data || (*data)["text"].type() != StandIn::Json::Type::String)
        return *error = compJson + " holds no analysis data of the effect", false;
    const std::string& archive = (*data)["text"].asString();
    // Counts as success with an empty store, so readTracks then gives no tracks rather than an
    // error.
    if (archive.empty()) return true;  // nothing analysed yet
    // Whatever the archive loader throws is turned into a message here, so callers have only the
    // return value to check.
    try {
        std::istringstream is(archive);
        MultiView::loadSceneArchive(is, store);
    } catch (const std::exception& e) {
        return *error = "the analysis data in " + compJson + " cannot be read: " + e.what(), false;
    } catch (...) {
        return *error = "the analysis data in " + compJson + " cannot be read", false;
    }
    return true;
}

}  // namespace

bool readTracks(const std::string& compJson, std::vector<Track>& tracks, std::string* error,
                std::vector<std::size_t>* storeIndex) {
    tracks.clear();
    if (storeIndex) storeIndex->clear();
    StandIn::Json doc;
    StandIn::Json* data = nullptr;
    MultiView::SceneDataStore store;
    if (!loadAnalysis(compJson, doc, data, store, error)) return false;
    // Tracks without a usable position are dropped, so places in tracks and in the store can
    // differ. If the middle one of three has none, tracks holds two entries and storeIndex is {0,
    // 2}.
    for (std::size_t i = 0; i < store.scene.tracks.size(); ++i) {
        const MultiView::FeatureTrack* t = store.scene.tracks[i];
        Track track;
        for (const MultiView::Feature* f : t->features) {
            if (!f->camera || !f->isMeasured()) continue;
            TrackPosition p;
            // The camera's frame is rounded to the nearest whole number, as positions are matched
            // to mattes by integer frame.
            p.frame = int32_t(std::lround(f->camera->frame));
            p.x = f->position.x;
            p.y = f->position.y;
            track.push_back(p);
        }
        // The rest of the code takes front() as the seed and back() as the end of the track, which
        // holds only after this sort. Being stable, it keeps the store's order for positions on
        // the same frame.
        std::stable_sort(
            track.begin(), track.end(),
            [](const TrackPosition& a, const TrackPosition& b) { return a.frame < b.frame; });
        if (track.empty()) continue;
        tracks.push_back(std::move(track));
        if (storeIndex) storeIndex->push_back(i);
    }
    return true;
}

std::vector<std::string> matteFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path().string());
    // Callers use the place in this list as the frame number, so name order has to be frame order;
    // zero-padded numbers give that. Every regular file is listed, so another file in the folder
    // would shift the frames after it. A folder that cannot be read gives an empty list.
    std::sort(files.begin(), files.end());
    return files;
}

bool countOnMatte(const std::vector<Track>& tracks, const std::vector<std::string>& mattes,
                  MatteCount& count, std::string* error) {
    count = MatteCount();
    count.tracks = int(tracks.size());
    // Coverage per frame, rows from the top, read when a position first needs it.
    std::vector<std::vector<float>> cover(mattes.size());
    std::vector<int> inside(mattes.size(), 0);
    // Each matte is read at most once. The first read also sets the width and height in count, so
    // this has to run before covered or the flip of y uses them.
    auto load = [&](std::size_t frame) {
        if (!cover[frame].empty()) return true;
        return readCoverage(mattes[frame], count.width, count.height, cover[frame], error);
    };
    auto covered = [&](const std::vector<float>& c, int64_t col, int64_t row) {
        // Outside the frame nothing is covered.
        return col >= 0 && row >= 0 && col < count.width && row < count.height &&
               c[std::size_t(row) * std::size_t(count.width) + std::size_t(col)] >= 0.5f;
    };
    for (const Track& track : tracks) {
        bool any = false;
        for (std::size_t k = 0; k < track.size(); ++k) {
            const TrackPosition& p = track[k];
            if (p.frame < 0 || std::size_t(p.frame) >= mattes.size())
                return *error = "a track position on frame " + std::to_string(p.frame) +
                                ", which has no matte",
                       false;
            if (!load(std::size_t(p.frame))) return false;
            ++count.positions;
            const std::vector<float>& c = cover[std::size_t(p.frame)];
            // A position that is not finite still counts towards the total but is neither inside
            // nor on the edge.
            if (!(std::isfinite(p.x) && std::isfinite(p.y))) continue;
            const int64_t col = int64_t(std::floor(p.x));
            // With a height of 270, y = 269.5 gives floor(0.5) = 0, the top row.
            const int64_t row = int64_t(std::floor(double(count.height) - p.y));
            if (!covered(c, col, row)) continue;
            // All 5 x 5 pixels around the position must be covered. Pixels outside the frame count
            // as uncovered, so a covered position within two pixels of the frame's border is on
            // the edge, not inside.
            bool whole = true;
            for (int64_t dy = -kEdgeBand; dy <= kEdgeBand && whole; ++dy)
                for (int64_t dx = -kEdgeBand; dx <= kEdgeBand && whole; ++dx)
                    whole = covered(c, col + dx, row + dy);
            if (!whole) {
                ++count.positionsOnEdge;
                if (k == 0) ++count.seededOnEdge;
                continue;
            }
            any = true;
            ++count.positionsInside;
            ++inside[std::size_t(p.frame)];
            if (k == 0) ++count.seededInside;
        }
        if (any) ++count.tracksInside;
    }
    // Counts the frames whose tally is not zero, however many positions each one has.
    count.framesInside = int(std::count_if(inside.begin(), inside.end(), [](int n) { return n; }));
    return true;
}

void printMatteCount(const MatteCount& c, std::ostream& out) {
    out << "tracks: " << c.tracks << " with " << c.positions << " positions\n"
        << "seeded inside the matte: " << c.seededInside << "\n"
        << "tracks inside the matte on some frame: " << c.tracksInside << "\n"
        << "positions inside the matte: " << c.positionsInside << " on " << c.framesInside
        << " frames\n"
        << "on the matte's edge (within " << kEdgeBand << " pixels): " << c.seededOnEdge
        << " seeded, " << c.positionsOnEdge << " positions\n";
}

bool readClipSettings(const std::string& camerasJson, ClipRender::ClipSettings& settings,
                      std::string* error) {
    std::ifstream in(camerasJson, std::ios::binary);
    if (!in) return *error = "cannot open " + camerasJson, false;
    std::stringstream text;
    text << in.rdbuf();
    StandIn::Json doc;
    std::string why;
    if (!StandIn::Json::parse(text.str(), doc, &why))
        return *error = camerasJson + " is no clip record: " + why, false;
    if (doc["format"].type() != StandIn::Json::Type::String ||
        doc["format"].asString() != "vantage clip cameras")
        return *error = camerasJson + " is no clip record of render_clip", false;
    const StandIn::Json& cameras = doc["cameras"];
    auto number = [&](const StandIn::Json& v) { return v.type() == StandIn::Json::Type::Number; };
    // All these types are checked before a value is used. The list of cameras must not be empty,
    // because its first and last entries are read here and again below.
    if (!number(doc["width"]) || !number(doc["height"]) || !number(doc["frames"]) ||
        !number(doc["seed"]) || !number(doc["samples"]) || !number(doc["filmBackMm"]) ||
        doc["path"].type() != StandIn::Json::Type::String || cameras.items().empty() ||
        !number(cameras.items().front()["focalLengthMm"]) ||
        !number(cameras.items().back()["focalLengthMm"]) ||
        doc["lens"]["identity"].type() != StandIn::Json::Type::Bool)
        return *error = camerasJson + " lacks the clip's settings", false;
    if (!doc["lens"]["identity"].asBool())
        return *error = camerasJson + " is a clip through a distorting lens, not compared", false;
    ClipRender::ClipSettings s;
    s.width = int32_t(doc["width"].asNumber());
    s.height = int32_t(doc["height"].asNumber());
    s.frames = int32_t(doc["frames"].asNumber());
    // A double holds every 32-bit integer exactly, so the seed comes back unchanged.
    s.seed = uint32_t(doc["seed"].asNumber());
    s.samples = int32_t(doc["samples"].asNumber());
    s.filmBackMm = doc["filmBackMm"].asNumber();
    // Records from before the speed was recorded are clips at 1.
    if (doc["speed"].type() != StandIn::Json::Type::Null) {
        if (!number(doc["speed"]))
            return *error = camerasJson + " records a speed that is no number", false;
        s.speed = doc["speed"].asNumber();
    }
    s.matte = doc["matte"].asBool();
    // Only "checker" selects the checker; a missing or different name gives the multiscale
    // texture.
    s.texture = doc["texture"].type() == StandIn::Json::Type::String &&
                        doc["texture"].asString() == "checker"
                    ? ClipRender::Texture::eChecker
                    : ClipRender::Texture::eMultiScale;
    if (!ClipRender::cameraPathFromName(doc["path"].asString(), s.path))
        return *error = camerasJson + " names no camera path render_clip knows", false;
    // The zoom's ends are not recorded as such, so they are taken from the first and last cameras.
    // A clip of constant focal length gets the same value for both.
    s.focalMm = s.zoomStartMm = cameras.items().front()["focalLengthMm"].asNumber();
    s.zoomEndMm = cameras.items().back()["focalLengthMm"].asNumber();
    // Assigned only once everything has been read, so a failure leaves the caller's settings as
    // they were.
    settings = s;
    return true;
}

namespace {

// How far a seed's surroundings are checked to show the seed's own face.
constexpr float kFaceReach = 6.0f;

// Sorts the caller's vector in place and reads the quantiles from it. An empty vector gives zeros
// throughout.
TruthBand band(std::vector<double>& e) {
    TruthBand b;
    b.positions = int(e.size());
    if (e.empty()) return b;
    std::sort(e.begin(), e.end());
    // Takes the element at floor(n * f), with no interpolation: for 10 errors the median is
    // element 5 and the 95 % value element 9, counted from 0. The min keeps the index inside the
    // vector.
    auto q = [&](double f) { return e[std::min(e.size() - 1, std::size_t(double(e.size()) * f))]; };
    b.median = q(0.5);
    b.p95 = q(0.95);
    b.largest = e.back();
    return b;
}

// Whether the track's first position sees one static face all around, as
// the truth comparison asks, with the point it sees.
bool comparable(const ClipRender::ClipRenderer& clip, const TrackPosition& first, int height,
                GmVec2& seed) {
    // Flipped to rows from the top: y = 200 in a frame 270 high becomes 70. The seed is set even
    // when the answer is false, so callers must go by the return value.
    seed = GmVec2(float(first.x), float(double(height) - first.y));
    ClipRender::SceneHit hit;
    if (!clip.worldPoint(first.frame, seed, hit) || hit.moving) return false;
    // The corners of a square reaching kFaceReach pixels each way stand for the surroundings. Each
    // must hit the same surface as the seed, so a seed close to the outline of its face is turned
    // down.
    for (float dy : {-kFaceReach, kFaceReach})
        for (float dx : {-kFaceReach, kFaceReach}) {
            ClipRender::SceneHit around;
            if (!clip.worldPoint(first.frame, GmVec2(seed.x + dx, seed.y + dy), around) ||
                around.surface != hit.surface || around.moving)
                return false;
        }
    return true;
}

}  // namespace

bool compareWithTruth(const std::vector<Track>& tracks, const ClipRender::ClipRenderer& clip,
                      const std::vector<std::string>& mattes, TruthErrors& errors,
                      std::string* error) {
    errors = TruthErrors();
    const int frames = clip.settings().frames;
    const int height = clip.settings().height;
    // Per frame, the covered pixels summed over the rectangle above and left
    // of each pixel: a square's count in four reads.
    std::vector<std::vector<int>> sums(mattes.size());
    int w = 0, h = 0;
    auto load = [&](std::size_t frame) {
        if (!sums[frame].empty()) return true;
        std::vector<float> cover;
        if (!readCoverage(mattes[frame], w, h, cover, error)) return false;
        std::vector<int>& S = sums[frame];
        // One row and one column more than the image, all zero, so that squares touching the top
        // or left border need no special case.
        S.assign(std::size_t(w + 1) * std::size_t(h + 1), 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                S[std::size_t(y + 1) * (w + 1) + x + 1] =
                    S[std::size_t(y) * (w + 1) + x + 1] + S[std::size_t(y + 1) * (w + 1) + x] -
                    S[std::size_t(y) * (w + 1) + x] + (cover[std::size_t(y) * w + x] >= 0.5f);
        return true;
    };
    // Needs the sums of this frame, so load must have succeeded for it first.
    auto beside = [&](std::size_t frame, double px, double py) {
        const std::vector<int>& S = sums[frame];
        // The rectangle is half open: with a band of 24, pixel 100 gives x0 = 76 and x1 = 125,
        // which is 49 columns. Clamping makes a square that lies wholly outside the frame empty,
        // and its count is then 0.
        const int x0 = std::clamp(int(std::floor(px)) - kBesideBand, 0, w);
        const int x1 = std::clamp(int(std::floor(px)) + kBesideBand + 1, 0, w);
        const int y0 = std::clamp(int(std::floor(py)) - kBesideBand, 0, h);
        const int y1 = std::clamp(int(std::floor(py)) + kBesideBand + 1, 0, h);
        const std::size_t W = std::size_t(w + 1);
        // The part above and left of the square is subtracted twice by the two strips, so it is
        // added back once.
        return S[y1 * W + x1] - S[y0 * W + x1] - S[y1 * W + x0] + S[y0 * W + x0] > 0;
    };
    std::vector<double> near, far;
    for (const Track& track : tracks) {
        if (track.empty()) continue;
        const TrackPosition& first = track.front();
        // The whole track is checked before any of it is measured, including tracks that
        // comparable would then leave out.
        for (const TrackPosition& p : track)
            if (p.frame < 0 || p.frame >= frames || std::size_t(p.frame) >= mattes.size())
                return *error = "a track position on frame " + std::to_string(p.frame) +
                                ", which the clip or its matte has not",
                       false;
        // Rows from the top, as the renderer counts them.
        GmVec2 seed;
        if (!comparable(clip, first, height, seed)) continue;
        ++errors.tracks;
        // Starts after the seed, because the seed defines the true point and its own error says
        // nothing.
        for (std::size_t k = 1; k < track.size(); ++k) {
            const TrackPosition& p = track[k];
            GmVec2 truth;
            // Hidden or out of view there: nothing to measure.
            if (!clip.transfer(first.frame, seed, p.frame, truth)) continue;
            // Read only once the truth is known to be visible, so mattes that no comparison needs
            // are not opened.
            if (!load(std::size_t(p.frame))) return false;
            const double x = p.x, y = double(height) - p.y;
            const double e = std::hypot(x - double(truth.x), y - double(truth.y));
            (beside(std::size_t(p.frame), x, y) ? near : far).push_back(e);
        }
    }
    // The two lists are pooled over all tracks, so a long track weighs more in the quantiles than
    // a short one.
    errors.beside = band(near);
    errors.elsewhere = band(far);
    return true;
}

void writePositions(const std::vector<Track>& tracks, const ClipRender::ClipRenderer& clip,
                    std::ostream& out) {
    const int frames = clip.settings().frames;
    const int height = clip.settings().height;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const Track& track = tracks[t];
        if (track.empty()) continue;
        GmVec2 seed;
        // The seed is tested once per track. Tracks that fail are still listed in full, with nan
        // as the error on each line.
        const bool compared = comparable(clip, track.front(), height, seed);
        for (std::size_t k = 0; k < track.size(); ++k) {
            const TrackPosition& p = track[k];
            const double x = p.x, y = double(height) - p.y;
            double e = std::nan("");
            GmVec2 truth;
            // The frame is checked before transfer is called. A frame outside the clip gives nan
            // here, where compareWithTruth would stop with an error.
            if (compared && p.frame >= 0 && p.frame < frames &&
                clip.transfer(track.front().frame, seed, p.frame, truth))
                e = std::hypot(x - double(truth.x), y - double(truth.y));
            // t is the track's place in the given list, so a line can be matched with the groups
            // from findFragments.
            out << t << ' ' << p.frame << ' ' << x << ' ' << y << ' ' << e << '\n';
        }
    }
}

void printTruthErrors(const TruthErrors& e, std::ostream& out) {
    auto line = [&](const std::string& what, const TruthBand& b) {
        out << what << ": " << b.positions << " positions, median " << b.median << " px, 95 % "
            << b.p95 << " px, largest " << b.largest << " px\n";
    };
    out << "against the truth (" << e.tracks << " tracks):\n";
    line("  beside the matte (within " + std::to_string(kBesideBand) + " px)", e.beside);
    line("  elsewhere", e.elsewhere);
}

bool countEndings(const std::vector<Track>& tracks, const std::vector<std::string>& mattes,
                  Endings& endings, std::string* error) {
    endings = Endings();
    // The mattes set the length of the clip here; there is no renderer to ask.
    const int frames = int(mattes.size());
    std::vector<std::vector<float>> cover(mattes.size());
    int w = 0, h = 0;
    auto load = [&](int frame) {
        if (!cover[std::size_t(frame)].empty()) return true;
        return readCoverage(mattes[std::size_t(frame)], w, h, cover[std::size_t(frame)], error);
    };
    auto covered = [&](int frame, int64_t col, int64_t row) {
        return col >= 0 && row >= 0 && col < w && row < h &&
               cover[std::size_t(frame)][std::size_t(row) * std::size_t(w) + std::size_t(col)] >=
                   0.5f;
    };
    // The Chebyshev distance from a position to the nearest covered pixel,
    // up to one past the last band.
    const int far = kEndBands[2] + 1;
    // Searches square rings of growing size around the position's pixel, so the first covered
    // pixel found gives the smallest distance, and 0 means the position itself is covered. The
    // matte of the frame must be loaded already, since h is used for the flip.
    auto distance = [&](int frame, const TrackPosition& p) {
        const int64_t col = int64_t(std::floor(p.x));
        const int64_t row = int64_t(std::floor(double(h) - p.y));
        for (int d = 0; d < far; ++d)
            for (int64_t dy = -d; dy <= d; ++dy)
                for (int64_t dx = -d; dx <= d; ++dx)
                    if ((std::abs(dx) == d || std::abs(dy) == d) &&
                        covered(frame, col + dx, row + dy))
                        return d;
        // 17 with the present bands: it stands for any larger distance and falls beyond the last
        // band.
        return far;
    };
    // With the bands 8, 12 and 16, a distance of 8 goes to the first count, 9 to the second, 16 to
    // the third and 17 to the fourth.
    auto bin = [&](int d) {
        int b = 0;
        while (b < 3 && d > kEndBands[b]) ++b;
        ++endings.byDistance[b];
        ++endings.ends;
    };
    for (const Track& track : tracks) {
        if (track.empty()) continue;
        const TrackPosition& first = track.front();
        const TrackPosition& last = track.back();
        // Checking the two ends is enough, because the positions are in frame order.
        if (first.frame < 0 || last.frame >= frames)
            return *error = "a track position on a frame without a matte", false;
        // Both ends count, so frames 0 to 89 are a span of 90.
        if (last.frame - first.frame + 1 >= kLongTrack) ++endings.longTracks;
        for (std::size_t k = 1; k < track.size(); ++k) {
            const double step =
                std::hypot(track[k].x - track[k - 1].x, track[k].y - track[k - 1].y);
            // Negated so that a NaN step is passed over too. The matte is loaded only when a new
            // largest step is found.
            if (!(step > endings.largestStep)) continue;
            if (!load(track[k].frame)) return false;
            endings.largestStep = step;
            endings.largestStepFrame = track[k].frame;
            endings.largestStepDistance = distance(track[k].frame, track[k]);
        }
        // The last position is held against the matte of the next frame, the one the track failed
        // to reach. A track that runs to the clip's last frame has no end to count.
        if (last.frame + 1 < frames) {
            if (!load(last.frame + 1)) return false;
            bin(distance(last.frame + 1, last));
        }
        // The start is treated as an end backwards in time, against the frame before it, so one
        // track can add two ends.
        if (first.frame > 0) {
            if (!load(first.frame - 1)) return false;
            bin(distance(first.frame - 1, first));
            ++endings.laterSeeds;
            const int64_t col = int64_t(std::floor(first.x));
            const int64_t row = int64_t(std::floor(double(h) - first.y));
            // Goes back from the latest frame, so the first hit is the shortest time since the
            // pixel was covered. A seed on frame 50 looks at frames 49 down to 10. The pixel stays
            // fixed; the point is not followed as the camera moves.
            for (int f = first.frame - 1; f >= std::max(0, first.frame - kUncoveredFrames); --f) {
                if (!load(f)) return false;
                if (covered(f, col, row)) {
                    ++endings.seedsUncovered;
                    endings.uncoveredDelay += double(first.frame - f);
                    break;
                }
            }
        }
    }
    // Until here uncoveredDelay holds the sum of the delays. With no such seed it stays 0.
    if (endings.seedsUncovered > 0) endings.uncoveredDelay /= double(endings.seedsUncovered);
    return true;
}

void printEndings(const Endings& e, std::ostream& out) {
    out << "track ends inside the clip: " << e.ends << "; from the matte within " << kEndBands[0]
        << " px: " << e.byDistance[0] << ", " << kEndBands[0] + 1 << " to " << kEndBands[1]
        << " px: " << e.byDistance[1] << ", " << kEndBands[1] + 1 << " to " << kEndBands[2]
        << " px: " << e.byDistance[2] << ", farther: " << e.byDistance[3] << "\n"
        << "tracks spanning " << kLongTrack << " frames or more: " << e.longTracks << "\n"
        << "tracks seeded after the first frame: " << e.laterSeeds
        << ", on pixels the matte left within " << kUncoveredFrames
        << " frames: " << e.seedsUncovered << " (" << e.uncoveredDelay
        << " frames after on average)\n"
        << "largest step: " << e.largestStep << " px into frame " << e.largestStepFrame << ", "
        << e.largestStepDistance << " px from the matte there\n";
}

bool findFragments(const std::vector<Track>& tracks, const ClipRender::ClipRenderer& clip,
                   std::vector<int>& group, Fragments& f, std::string* error) {
    f = Fragments();
    // -1 marks a track that is not compared, and the steps below pass over it. A compared track
    // starts out as a group of its own.
    group.assign(tracks.size(), -1);
    const int frames = clip.settings().frames;
    const int height = clip.settings().height;
    std::vector<GmVec2> seeds(tracks.size());
    std::vector<MultiView::Vector3> points(tracks.size());
    // Candidates by their seed's world point, in cells of a tenth of the
    // checker: a point is confirmed in the image, where the tolerance means
    // something to a tracker.
    const double cell = 0.1 * clip.cellSize();
    std::map<std::array<int64_t, 3>, std::vector<int>> cells;
    auto key = [&](const MultiView::Vector3& X, int dx, int dy, int dz) {
        // Floor rather than a cast, so that coordinates just either side of zero fall into
        // different cells: -0.01 gives -1 and 0.01 gives 0.
        return std::array<int64_t, 3>{int64_t(std::floor(X[0] / cell)) + dx,
                                      int64_t(std::floor(X[1] / cell)) + dy,
                                      int64_t(std::floor(X[2] / cell)) + dz};
    };
    double spans = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const Track& t = tracks[i];
        if (t.empty()) continue;
        if (t.front().frame < 0 || t.back().frame >= frames)
            return *error = "a track position on a frame the clip has not", false;
        if (!comparable(clip, t.front(), height, seeds[i])) continue;
        ClipRender::SceneHit hit;
        // The result need not be tested: comparable has just found a hit at this seed on this
        // frame.
        clip.worldPoint(t.front().frame, seeds[i], hit);
        points[i] = hit.point;
        group[i] = int(i);
        ++f.tracks;
        f.observations += int(t.size());
        const int span = t.back().frame - t.front().frame + 1;
        spans += span;
        // A span of 9 frames goes to count 0, 10 to count 1 and 90 to count 4, beyond the last
        // band.
        int b = 0;
        while (b < 4 && span >= kSpanBands[b]) ++b;
        ++f.bySpan[b];
        cells[key(hit.point, 0, 0, 0)].push_back(int(i));
    }
    if (f.tracks) f.meanSpan = spans / f.tracks;
    // Union by the smaller index, so that a group is named by its first track.
    auto root = [&](int i) {
        while (group[std::size_t(i)] != i) i = group[std::size_t(i)];
        return i;
    };
    // Carries the seed of a to the first frame of b and compares there, in pixels. If the point
    // cannot be seen on that frame, the two are not matched, even if their world points agree.
    auto same = [&](std::size_t a, std::size_t b) {
        GmVec2 there;
        return clip.transfer(tracks[a].front().frame, seeds[a], tracks[b].front().frame, there) &&
               std::hypot(double(there.x - seeds[b].x), double(there.y - seeds[b].y)) <=
                   kSamePointPixels;
    };
    for (std::size_t a = 0; a < tracks.size(); ++a) {
        if (group[a] < 0) continue;
        // The neighbouring cells are searched as well, since two nearby points can lie either side
        // of a cell's border.
        for (int dz = -1; dz <= 1; ++dz)
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    auto it = cells.find(key(points[a], dx, dy, dz));
                    if (it == cells.end()) continue;
                    for (int b : it->second) {
                        // Takes each pair once, from its lower index, so the truth is carried from
                        // the earlier track in the list to the later one.
                        if (std::size_t(b) <= a || !same(a, std::size_t(b))) continue;
                        const int ra = root(int(a)), rb = root(b);
                        // Joining roots 2 and 5 sets group[5] = 2. Matches chain: if a matches b
                        // and b matches c, all three form one group even where a and c were not
                        // matched directly.
                        group[std::size_t(std::max(ra, rb))] = std::min(ra, rb);
                    }
                }
    }
    // Replaces each link by its root, so group then names the first track directly, and gathers
    // the tracks of each point in index order.
    std::map<int, std::vector<int>> members;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (group[i] >= 0) members[group[i] = root(int(i))].push_back(int(i));
    f.points = int(members.size());
    for (const auto& m : members) {
        if (m.second.size() < 2) continue;
        bool split = false;
        std::vector<bool> shares(m.second.size(), false);
        for (std::size_t i = 0; i < m.second.size(); ++i)
            for (std::size_t j = i + 1; j < m.second.size(); ++j) {
                const Track& a = tracks[std::size_t(m.second[i])];
                const Track& b = tracks[std::size_t(m.second[j])];
                // Compares the ranges from first to last frame, not single frames. Tracks on 0 to
                // 20 and 35 to 60 make the point split; 0 to 20 and 15 to 60 share frames and are
                // both marked. In a group of three or more, both can happen.
                if (a.back().frame < b.front().frame || b.back().frame < a.front().frame)
                    split = true;
                else
                    shares[i] = shares[j] = true;
            }
        f.duplicates += int(std::count(shares.begin(), shares.end(), true));
        if (split) {
            // All tracks of a split point are counted, including those that also share frames with
            // another.
            ++f.splitPoints;
            f.splitTracks += int(m.second.size());
        }
    }
    return true;
}

void printFragments(const Fragments& f, std::ostream& out) {
    out << "tracks against the truth: " << f.tracks << " with " << f.observations
        << " positions, spanning " << f.meanSpan << " frames on average\n"
        << "by span: under " << kSpanBands[0] << " frames: " << f.bySpan[0];
    for (int b = 0; b < 3; ++b)
        out << ", " << kSpanBands[b] << " to " << kSpanBands[b + 1] - 1 << ": " << f.bySpan[b + 1];
    out << ", " << kSpanBands[3] << " or more: " << f.bySpan[4] << "\n"
        << "scene points: " << f.points << "; split into tracks sharing no frame: " << f.splitPoints
        << " points, " << f.splitTracks << " tracks; tracks sharing a frame "
        << "with another of their point: " << f.duplicates << "\n";
}

bool countHidden(const std::vector<Track>& tracks, const ClipRender::ClipRenderer& clip,
                 const std::vector<std::string>& mattes, Hidden& hidden, std::string* error) {
    hidden = Hidden();
    // The shorter of the two, so that each frame looked at has both a matte and a camera.
    const int frames = std::min(clip.settings().frames, int(mattes.size()));
    const int height = clip.settings().height;
    std::vector<std::vector<float>> cover(mattes.size());
    int w = 0, h = 0;
    auto load = [&](int frame) {
        if (!cover[std::size_t(frame)].empty()) return true;
        return readCoverage(mattes[std::size_t(frame)], w, h, cover[std::size_t(frame)], error);
    };
    // Whether the matte covers a pixel within kEndBands[2] of (x, y), rows
    // from the top.
    auto nearMatte = [&](int frame, double x, double y) {
        return coveredWithin(cover[std::size_t(frame)], w, h, int64_t(std::floor(x)),
                             int64_t(std::floor(y)), kEndBands[2]);
    };
    for (const Track& track : tracks) {
        if (track.empty()) continue;
        const TrackPosition& last = track.back();
        // A track that reaches the last frame was not ended inside the clip. Frames out of range
        // are passed over here rather than reported.
        if (last.frame < 0 || last.frame + 1 >= frames) continue;
        GmVec2 seed;
        if (!comparable(clip, track.front(), height, seed)) continue;
        if (!load(last.frame + 1)) return false;
        // Uses the tracked position on the frame after it, as countEndings does. A track that ends
        // farther from the matte was lost for some other reason and is not counted.
        if (!nearMatte(last.frame + 1, last.x, double(height) - last.y)) continue;
        ++hidden.ended;
        int after = -1;
        // Stops at the first frame where the true point is in view and also clear of the matte. A
        // track last seen on frame 40 whose point is clear on 53 gets 13 and falls in the second
        // band, 11 to 30.
        for (int f = last.frame + 1; f < frames && after < 0; ++f) {
            GmVec2 truth;
            // The point is out of view or behind something on this frame, so the search goes on
            // without reading the matte.
            if (!clip.transfer(track.front().frame, seed, f, truth)) continue;
            if (!load(f)) return false;
            if (!nearMatte(f, truth.x, truth.y)) after = f - last.frame;
        }
        // Still -1 when no frame qualified, so the track is kept out of the bands.
        if (after < 0) {
            ++hidden.notAgain;
            continue;
        }
        int b = 0;
        while (b < 3 && after > kHiddenBands[b]) ++b;
        ++hidden.byFrames[b];
    }
    return true;
}

void printHidden(const Hidden& e, std::ostream& out) {
    out << "tracks the matte ended: " << e.ended << "; their point clear of it again within "
        << kHiddenBands[0] << " frames: " << e.byFrames[0];
    for (int b = 0; b < 2; ++b)
        out << ", " << kHiddenBands[b] + 1 << " to " << kHiddenBands[b + 1] << ": "
            << e.byFrames[b + 1];
    out << ", later: " << e.byFrames[3] << ", not in the clip: " << e.notAgain << "\n";
}

namespace {

// The tracks taken out of the store's groups, then out of its scene.
void deleteTracks(MultiView::SceneDataStore& store,
                  const std::vector<MultiView::FeatureTrack*>& tracks) {
    for (MultiView::FeatureTrack* t : tracks) {
        // The groups hold plain pointers, so a track must leave them before the scene drops it, or
        // they would go on naming it.
        for (auto& g : store.trackGroups) g.erase(std::remove(g.begin(), g.end(), t), g.end());
        store.scene.deleteTrack(t);
    }
}

// The composition written again with the store as its analysis.
bool writeAnalysis(const StandIn::Json& doc, StandIn::Json& data,
                   const MultiView::SceneDataStore& store, const std::string& out,
                   std::string* error) {
    std::ostringstream archive;
    MultiView::saveSceneArchive(archive, store);
    // The host restores the flattened form: the text's length (eight bytes,
    // least significant first), then the text.
    const std::string text = archive.str();
    std::vector<uint8_t> flat(8 + text.size());
    // A text of 300 bytes, 0x12C, begins with the bytes 0x2C, 0x01 and six zeros.
    for (int b = 0; b < 8; ++b) flat[std::size_t(b)] = uint8_t(uint64_t(text.size()) >> (8 * b));
    std::copy(text.begin(), text.end(), flat.begin() + 8);
    // The composition holds the archive in two forms, and both are set so that they agree. data
    // must be a node inside doc, as loadAnalysis gives it, or the dump below would not contain the
    // change.
    data.set("text", text);
    data.set("flat", StandIn::base64Encode(flat));
    std::ofstream file(out, std::ios::binary);
    // Flushed before the answer, so that a write that fails late is still reported.
    if (!(file << doc.dump()) || !file.flush()) return *error = "cannot write " + out, false;
    return true;
}

}  // namespace

int writeJoinedComposition(const std::string& compJson, const std::vector<Track>& tracks,
                           const std::vector<std::size_t>& storeIndex,
                           const std::vector<int>& group, const std::string& out,
                           std::string* error) {
    StandIn::Json doc;
    StandIn::Json* data = nullptr;
    MultiView::SceneDataStore store;
    // Failure is -1, because 0 is a proper result: nothing needed joining.
    if (!loadAnalysis(compJson, doc, data, store, error)) return -1;
    // Only the sizes can be checked. The tracks and their indices must come from readTracks on
    // this same composition, since storeIndex addresses the store loaded here.
    if (storeIndex.size() != tracks.size() || group.size() != tracks.size())
        return *error = "the tracks do not match the composition", -1;
    std::map<int, std::vector<int>> members;
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (group[i] >= 0) members[group[i]].push_back(int(i));
    std::vector<MultiView::FeatureTrack*> joined;
    for (auto& m : members) {
        std::vector<int>& list = m.second;
        // The chains below depend on this order. Stable, so tracks that start on the same frame
        // keep their order in the list.
        std::stable_sort(list.begin(), list.end(), [&](int a, int b) {
            return tracks[std::size_t(a)].front().frame < tracks[std::size_t(b)].front().frame;
        });
        // Chains of tracks sharing no frame: each keeps its first track and
        // its last frame.
        std::vector<std::pair<int, int>> chains;
        for (int t : list) {
            const Track& track = tracks[std::size_t(t)];
            // Tracks on frames 0 to 20, 10 to 30 and 25 to 50 show the rule: the second overlaps
            // the first and starts its own chain, and the third starts after 20 and joins the
            // first chain, which then ends at 50.
            auto chain = std::find_if(chains.begin(), chains.end(), [&](const auto& c) {
                return c.second < track.front().frame;
            });
            if (chain == chains.end()) {
                chains.emplace_back(t, track.back().frame);
                continue;
            }
            MultiView::FeatureTrack* into =
                store.scene.tracks[storeIndex[std::size_t(chain->first)]];
            MultiView::FeatureTrack* from = store.scene.tracks[storeIndex[std::size_t(t)]];
            // Copied first, so that the loop does not walk the track's own list while its features
            // are handed to another track.
            const std::vector<MultiView::Feature*> moved(from->features.begin(),
                                                         from->features.end());
            for (MultiView::Feature* feature : moved) into->addFeature(feature, from->meanScore);
            chain->second = track.back().frame;
            // Only noted here and deleted after the loop, because storeIndex counts places in the
            // scene's list and a deletion in between could shift them.
            joined.push_back(from);
        }
    }
    deleteTracks(store, joined);
    if (!writeAnalysis(doc, *data, store, out, error)) return -1;
    return int(joined.size());
}

int writeCompositionWithoutStrays(const std::string& compJson, const std::vector<Track>& tracks,
                                  const std::vector<std::size_t>& storeIndex,
                                  const ClipRender::ClipRenderer& clip, double pixels,
                                  bool uncompared, const std::string& out, std::string* error) {
    StandIn::Json doc;
    StandIn::Json* data = nullptr;
    MultiView::SceneDataStore store;
    if (!loadAnalysis(compJson, doc, data, store, error)) return -1;
    if (storeIndex.size() != tracks.size())
        return *error = "the tracks do not match the composition", -1;
    const int frames = clip.settings().frames;
    const int height = clip.settings().height;
    std::vector<MultiView::FeatureTrack*> strays;
    for (std::size_t t = 0; t < tracks.size(); ++t) {
        const Track& track = tracks[t];
        GmVec2 seed;
        if (!comparable(clip, track.front(), height, seed)) {
            // A track that cannot be compared is neither right nor wrong by the truth; uncompared
            // decides whether it goes as well.
            if (uncompared) strays.push_back(store.scene.tracks[storeIndex[t]]);
            continue;
        }
        for (const TrackPosition& p : track) {
            GmVec2 truth;
            // Positions outside the clip, or whose true point is hidden, do not count against the
            // track.
            if (p.frame < 0 || p.frame >= frames ||
                !clip.transfer(track.front().frame, seed, p.frame, truth))
                continue;
            if (std::hypot(p.x - double(truth.x), double(height) - p.y - double(truth.y)) >
                pixels) {
                strays.push_back(store.scene.tracks[storeIndex[t]]);
                // One position too far off is enough. Leaving the loop also puts the track on the
                // list only once, so it is not deleted twice.
                break;
            }
        }
    }
    deleteTracks(store, strays);
    if (!writeAnalysis(doc, *data, store, out, error)) return -1;
    return int(strays.size());
}

int writeCompositionCutByMatte(const std::string& compJson, const std::vector<std::string>& mattes,
                               int band, bool split, const std::string& out, std::string* error) {
    StandIn::Json doc;
    StandIn::Json* data = nullptr;
    MultiView::SceneDataStore store;
    if (!loadAnalysis(compJson, doc, data, store, error)) return -1;
    std::vector<std::vector<float>> cover(mattes.size());
    int w = 0, h = 0;
    // Reads the coverage already loaded for the frame, and h from that first read, so it must come
    // after readCoverage in the loop below.
    auto near = [&](std::size_t frame, double x, double y) {
        return coveredWithin(cover[frame], w, h, int64_t(std::floor(x)),
                             int64_t(std::floor(double(h) - y)), band);
    };
    int removed = 0;
    std::vector<MultiView::FeatureTrack*> emptied;
    for (MultiView::FeatureTrack* t : store.scene.tracks) {
        // A copy, because deleting a feature changes the track's own list during the walk.
        const std::vector<MultiView::Feature*> features(t->features.begin(), t->features.end());
        for (MultiView::Feature* f : features) {
            if (!f->camera) continue;
            const long frame = std::lround(f->camera->frame);
            if (frame < 0 || std::size_t(frame) >= mattes.size())
                return *error = "a track position on a frame without a matte", -1;
            if (cover[std::size_t(frame)].empty() &&
                !readCoverage(mattes[std::size_t(frame)], w, h, cover[std::size_t(frame)], error))
                return -1;
            if (!near(std::size_t(frame), f->position.x, f->position.y)) continue;
            // Cleared before the feature is deleted, so that the track is not left pointing at it.
            // A replacement is chosen once all cuts of the track are done.
            if (t->referenceFeature == f) t->referenceFeature = nullptr;
            f->camera->deleteFeature(f);
            ++removed;
        }
        if (t->features.empty())
            emptied.push_back(t);
        else if (!t->referenceFeature)
            t->referenceFeature = t->features.front();
    }
    // Tracked positions follow each other frame by frame: a gap is the cut's.
    for (std::size_t i = 0; split && i < store.scene.tracks.size(); ++i) {
        MultiView::FeatureTrack* t = store.scene.tracks[i];
        std::vector<MultiView::Feature*> after;
        double last = 0;
        bool gap = false;
        for (MultiView::Feature* f : t->features) {
            if (!f->camera) continue;
            // A step of more than one frame is a gap, and from there on all features go to the
            // piece. This relies on the track's features being in frame order.
            if (!after.empty() || (f != t->features.front() && f->camera->frame > last + 1.0))
                gap = true;
            if (gap) after.push_back(f);
            last = f->camera->frame;
        }
        if (after.empty()) continue;
        auto* piece = new MultiView::FeatureTrack();
        // The features are moved only now, from the separate list, so the walk above was not
        // disturbed.
        for (MultiView::Feature* f : after) piece->addFeature(f, t->meanScore);
        piece->patch = t->patch;
        piece->patchRadius = t->patchRadius;
        piece->colour = t->colour;
        piece->valid = t->valid;
        // If the reference feature went to the piece, it now names another track, and this one
        // takes its first remaining feature instead.
        if (!t->referenceFeature || t->referenceFeature->track != t)
            t->referenceFeature = t->features.front();
        store.scene.addTrack(piece);
        // The piece joins each group its track is in, so that it is treated alike there.
        for (auto& g : store.trackGroups)
            if (std::find(g.begin(), g.end(), t) != g.end()) g.push_back(piece);
    }
    // Tracks that lost every position are dropped here. They do not add to the result, which
    // counts positions.
    deleteTracks(store, emptied);
    if (!writeAnalysis(doc, *data, store, out, error)) return -1;
    return removed;
}

}  // namespace Halden::MatteTracks
