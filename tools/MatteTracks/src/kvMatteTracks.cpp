#include "kvMatteTracks.h"

#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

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

}  // namespace

bool readTracks(const std::string& compJson, std::vector<Track>& tracks, std::string* error) {
    tracks.clear();
    std::ifstream in(compJson, std::ios::binary);
    if (!in) return *error = "cannot open " + compJson, false;
    std::stringstream text;
    text << in.rdbuf();
    StandIn::Json doc;
    std::string why;
    if (!StandIn::Json::parse(text.str(), doc, &why))
        return *error = compJson + " is no saved composition: " + why, false;
    const StandIn::Json* data = nullptr;
    for (const auto& p : doc["effect"]["params"].items())
        if (p["diskId"].type() == StandIn::Json::Type::Number &&
            p["diskId"].asNumber() == kAnalysisDataDiskId)
            data = &p;
    if (!data || (*data)["text"].type() != StandIn::Json::Type::String)
        return *error = compJson + " holds no analysis data of the effect", false;
    const std::string& archive = (*data)["text"].asString();
    if (archive.empty()) return true;  // nothing analysed yet
    MultiView::SceneDataStore store;
    try {
        std::istringstream is(archive);
        MultiView::loadSceneArchive(is, store);
    } catch (const std::exception& e) {
        return *error = "the analysis data in " + compJson + " cannot be read: " + e.what(), false;
    } catch (...) {
        return *error = "the analysis data in " + compJson + " cannot be read", false;
    }
    for (const MultiView::FeatureTrack* t : store.scene.tracks) {
        Track track;
        for (const MultiView::Feature* f : t->features) {
            if (!f->camera || !f->isMeasured()) continue;
            TrackPosition p;
            p.frame = int32_t(std::lround(f->camera->frame));
            p.x = f->position.x;
            p.y = f->position.y;
            track.push_back(p);
        }
        std::stable_sort(
            track.begin(), track.end(),
            [](const TrackPosition& a, const TrackPosition& b) { return a.frame < b.frame; });
        if (!track.empty()) tracks.push_back(std::move(track));
    }
    return true;
}

std::vector<std::string> matteFiles(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->is_regular_file(ec)) files.push_back(it->path().string());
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
    auto load = [&](std::size_t frame) {
        if (!cover[frame].empty()) return true;
        auto in = OIIO::ImageInput::open(mattes[frame]);
        if (!in) return *error = "cannot read " + mattes[frame], false;
        const OIIO::ImageSpec& spec = in->spec();
        if (count.width == 0) {
            count.width = spec.width;
            count.height = spec.height;
        } else if (spec.width != count.width || spec.height != count.height) {
            return *error = mattes[frame] + " is not the size of the other mattes", false;
        }
        std::vector<float> pixels(std::size_t(spec.width) * spec.height * spec.nchannels);
        if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::FLOAT, pixels.data()))
            return *error = "cannot read " + mattes[frame] + " whole", false;
        cover[frame].resize(std::size_t(spec.width) * spec.height);
        for (std::size_t i = 0; i < cover[frame].size(); ++i)
            cover[frame][i] = pixels[i * std::size_t(spec.nchannels)];
        return true;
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
            if (!(std::isfinite(p.x) && std::isfinite(p.y))) continue;
            const int64_t col = int64_t(std::floor(p.x));
            const int64_t row = int64_t(std::floor(double(count.height) - p.y));
            if (!covered(c, col, row)) continue;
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

}  // namespace Halden::MatteTracks
