// The feature tracks that the effect keeps in a composition saved by
// vantage-run, held against the matte that render_clip drew for the moving
// box: which tracks were seeded, and which positions were tracked, on the box.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace Halden::ClipRender {
class ClipRenderer;
struct ClipSettings;
}  // namespace Halden::ClipRender

namespace Halden::MatteTracks {

struct TrackPosition {
    int32_t frame = 0;
    // Window pixels of the full-resolution frame, as the effect keeps them:
    // x from the left edge, y up from the bottom edge.
    double x = 0, y = 0;
};

// One track's positions in frame order; the first is where it was seeded.
typedef std::vector<TrackPosition> Track;

// The tracks of the effect's analysis in a saved composition. False, with
// the cause, for a file that is no such composition or whose analysis data
// cannot be read.
// storeIndex, when given, gets each track's place among the analysis's
// tracks (tracks without a measured position are left out).
bool readTracks(const std::string& compJson, std::vector<Track>& tracks, std::string* error,
                std::vector<std::size_t>* storeIndex = nullptr);

struct MatteCount {
    int tracks = 0;     // tracks read
    int positions = 0;  // their positions, over all frames
    // Inside: the matte covers (by at least one half) every pixel within
    // kEdgeBand pixels of the position. On the edge: it covers the pixel
    // under the position, but not all of that band: the matte's own
    // antialiased edge, where a corner of the background meets the object.
    int seededInside = 0;     // tracks whose first position lies inside
    int tracksInside = 0;     // tracks with any position inside
    int positionsInside = 0;  // positions inside, over all frames
    int framesInside = 0;     // frames with at least one such position
    int seededOnEdge = 0;
    int positionsOnEdge = 0;
    int width = 0, height = 0;
};

constexpr int kEdgeBand = 2;

// Counts the positions against the matte. mattes holds one image per frame
// (frame 0 first), rows from the top; the first channel is the coverage.
// False, with the cause, for a matte that cannot be read, mattes of
// different sizes, or a track position on a frame without a matte.
bool countOnMatte(const std::vector<Track>& tracks, const std::vector<std::string>& mattes,
                  MatteCount& count, std::string* error);

// The image files of a folder in name order.
std::vector<std::string> matteFiles(const std::string& folder);

void printMatteCount(const MatteCount& count, std::ostream& out);

// The settings a rendered clip's cameras.json records, so that the clip's
// truth can be rendered again. False, with the cause, for a file that is no
// such record or for a clip through a distorting lens (not compared).
bool readClipSettings(const std::string& camerasJson, ClipRender::ClipSettings& settings,
                      std::string* error);

// Tracked positions against the renderer's truth: where the frame shows the
// static point that the track's first position sees. Only tracks whose first
// position sees one face all around (no silhouette, not the box) count.
struct TruthBand {
    int positions = 0;
    double median = 0, p95 = 0, largest = 0;  // pixels
};
struct TruthErrors {
    // Beside: within kBesideBand pixels of a pixel the frame's matte covers;
    // a track slipping along the moving box's edge shows here.
    TruthBand beside, elsewhere;
    int tracks = 0;  // tracks compared
};

constexpr int kBesideBand = 24;

// False, with the cause, for a matte that cannot be read or a position on a
// frame the renderer or the mattes do not have.
bool compareWithTruth(const std::vector<Track>& tracks, const ClipRender::ClipRenderer& clip,
                      const std::vector<std::string>& mattes, TruthErrors& errors,
                      std::string* error);

void printTruthErrors(const TruthErrors& errors, std::ostream& out);

// Where the tracks end against the matte: each end of a track inside the
// clip (its last frame before the clip's last, its first after frame 0)
// measured by how far its position lies from the nearest pixel the matte
// covers on the frame it did not reach (the largest of the two axes'
// distances, in pixels). A track the matte ends while its point is still
// clear by more than the tracker's window lost frames the window never
// needed to lose.
struct Endings {
    int ends = 0;  // ends inside the clip
    // The ends by distance: within kEndBands[0], up to each next band,
    // beyond the last.
    int byDistance[4] = {};
    int longTracks = 0;  // tracks spanning kLongTrack frames or more
    int laterSeeds = 0;  // tracks first seen after frame 0
    // Of those, the ones seeded on a pixel the matte covered within
    // kUncoveredFrames before, and their mean frames since it was covered.
    int seedsUncovered = 0;
    double uncoveredDelay = 0;
    // The largest one-frame step of any track (a track the box drags jumps),
    // the frame it steps into and how far it then lies from the matte.
    double largestStep = 0;
    int largestStepFrame = -1, largestStepDistance = -1;
};

constexpr int kEndBands[3] = {8, 12, 16};
constexpr int kLongTrack = 90;
constexpr int kUncoveredFrames = 40;

bool countEndings(const std::vector<Track>& tracks, const std::vector<std::string>& mattes,
                  Endings& endings, std::string* error);

void printEndings(const Endings& endings, std::ostream& out);

// Every tracked position as a line "track frame x y error", rows from the
// top, the error against the clip's truth in pixels (nan where the track is
// not compared or the point is hidden): the figures above, to be looked into.
void writePositions(const std::vector<Track>& tracks, const ClipRender::ClipRenderer& clip,
                    std::ostream& out);

// The tracks' structure against the clip's truth: how long they are, and
// which of them follow one static scene point (the seed of one, carried by
// the truth to the other's first frame, lands within kSamePointPixels of the
// other's seed). A point followed by two or more tracks that share no frame
// was split: cut by something passing in front, then seeded again.
struct Fragments {
    int tracks = 0;        // tracks compared (their seed sees one face all around)
    int observations = 0;  // their positions
    double meanSpan = 0;   // frames from the first to the last, on average
    // Tracks by span: under kSpanBands[0] frames, up to each next band, beyond.
    int bySpan[5] = {};
    int points = 0;       // scene points the compared tracks follow
    int splitPoints = 0;  // points followed by two or more tracks sharing no frame
    int splitTracks = 0;  // the tracks of those points
    int duplicates = 0;   // tracks sharing a frame with another track of their point
};

constexpr double kSamePointPixels = 1.5;
constexpr int kSpanBands[4] = {10, 30, 60, 90};

// group gets, per track, the index of the first track of its scene point
// (itself when none before follows it), or -1 for a track not compared.
bool findFragments(const std::vector<Track>& tracks, const ClipRender::ClipRenderer& clip,
                   std::vector<int>& group, Fragments& fragments, std::string* error);

void printFragments(const Fragments& fragments, std::ostream& out);

// How long the points of the tracks the matte ended stay hidden: for each
// compared track whose end inside the clip lies within kEndBands[2] pixels
// of the matte on the frame it did not reach, the frames from its last one
// until the truth shows its point in view and clear of the matte by more
// than that again. Tracking can pick a point up again only that late,
// however it looks for it.
struct Hidden {
    int ended = 0;  // tracks the matte ended
    // Seen clear again within kHiddenBands[0] frames, up to each next band,
    // later; and not again before the clip ends.
    int byFrames[4] = {};
    int notAgain = 0;
};

constexpr int kHiddenBands[3] = {10, 30, 60};

bool countHidden(const std::vector<Track>& tracks, const ClipRender::ClipRenderer& clip,
                 const std::vector<std::string>& mattes, Hidden& hidden, std::string* error);

void printHidden(const Hidden& hidden, std::ostream& out);

// Writes the composition again with the fragments of each split point (by
// group, as findFragments gives it) joined into one track: the tracks of a
// point in order of their first frame, each joined to the first chain it
// shares no frame with. What a solve gains from whole tracks, known from
// the truth. Returns the number of tracks joined into another.
int writeJoinedComposition(const std::string& compJson, const std::vector<Track>& tracks,
                           const std::vector<std::size_t>& storeIndex,
                           const std::vector<int>& group, const std::string& out,
                           std::string* error);

// Writes the composition again without the compared tracks that stray from
// the truth by more than `pixels` on any frame: what the solve would give
// were such tracks caught. Returns the number of tracks left out.
int writeCompositionWithoutStrays(const std::string& compJson, const std::vector<Track>& tracks,
                                  const std::vector<std::size_t>& storeIndex,
                                  const ClipRender::ClipRenderer& clip, double pixels,
                                  bool uncompared, const std::string& out, std::string* error);

// Writes the composition again without every tracked position within `band`
// pixels of what the frame's matte covers, each track kept whole around the
// gap: the tracks a matte would leave were every point picked up again, as
// the same track, once the matte has passed. Returns the positions removed.
int writeCompositionCutByMatte(const std::string& compJson, const std::vector<std::string>& mattes,
                               int band, bool split, const std::string& out, std::string* error);

}  // namespace Halden::MatteTracks
