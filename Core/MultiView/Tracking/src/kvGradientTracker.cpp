#include "kvGradientTracker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <list>
#include <memory>
#include <unordered_set>

#include "kvBlockRun.h"
#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvGmBox.h"
#include "kvMultiViewCamera.h"
#include "kvPatchTracker.h"
#include "kvStepJudgement.h"

namespace Halden {
namespace MultiView {

namespace {

const char* const kSource = "Core/MultiView/src/kvGradientTracker";

// Pixels of pyramid level 0 per window pixel: the render scale the pyramid
// was built at; 0 without a pyramid.
float pyramidScale(const Camera& camera) {
    if (camera.imagePyramid.count < 1 || !camera.imagePyramid.pixels) return 0.0f;
    const double w = double(camera.window.x1) - double(camera.window.x0) + 1.0;
    return float(double(camera.imagePyramid.width()) / w);
}

bool usableScale(float s) {
    return s > 0.0f && std::isfinite(s);
}

bool hasPyramids(const Camera& camera) {
    return usableScale(pyramidScale(camera)) && camera.gradientPyramid.count >= 1;
}

void requirePyramids(const Camera& camera, const char* which) {
    if (!hasPyramids(camera))
        throw Exceptions::BadValue("unknown()", kSource, __LINE__, which, "has no image pyramid");
}

// Half the side of a track's window on a level w pixels wide, to the outer
// edge of its outermost samples.
float windowHalfWidth(int w, int32_t patchRadius) {
    return float(GradientTracker::windowRadius(w, patchRadius)) + 0.5f;
}

// The least change of scale per step the reference is read scaled for:
// below it the window's edge moves by less than 0.03 pixel, and the
// translation-only reference is kept.
const double kScaleThreshold = 0.003;
// How many times the spread of the local changes of scale over the picture
// the whole picture's change must be for the reference to be read scaled.
const double kUniform = 8.0;
// The width of the neighbourhood a candidate's change of scale is fitted
// over: the standard deviation of its weights, in widths of the window.
const double kNear = 0.15;

// Frames whose brightness differs by less than this share are tracked as
// they are: a camera's own motion changes a frame's mean too (by up to
// 0.35 % a frame on the rendered clips, 1.5 % on a pan across large bright
// and dark areas), a flicker or a change of exposure by more.
const double kExposureDeadBand = 0.02;
// A larger change is no exposure a window's texture still shows alike (a
// flash, a cut to black): the frames are tracked as they are.
const double kLargestExposure = 4.0;
// The level whose mean stands for the frame's: a few thousand texels.
const int kMeanWidth = 160;

// The mean of the camera's picture on its first pyramid level at most
// kMeanWidth wide (the coarsest when none is); NaN without a pyramid or a
// finite texel.
double pictureMean(const Camera& camera) {
    const KvMipTex<PixelSingleF>& pyramid = camera.imagePyramid;
    if (pyramid.count < 1 || !pyramid.pixels) return std::nan("");
    int L = 0;
    while (L + 1 < pyramid.count && pyramid.level(L).width() > kMeanWidth) ++L;
    KvTexture<float, float> level;
    Halden::Tracker::makeFloatView(pyramid.level(L), level);
    double sum = 0.0;
    long count = 0;
    for (int y = 0; y < level.height(); ++y) {
        const float* row = level.row(y);
        for (int x = 0; x < level.width(); ++x) {
            const float v = row[x];
            if (!std::isfinite(v)) continue;
            sum += double(v);
            ++count;
        }
    }
    return count > 0 ? sum / double(count) : std::nan("");
}

// How much brighter current's picture is than previous's, when the change
// is one to follow (see kExposureDeadBand); else 1.
float exposureChange(const Camera& previous, const Camera& current) {
    const double from = pictureMean(previous), to = pictureMean(current);
    if (!(from > 0.0) || !(to > 0.0)) return 1.0f;
    const double gain = to / from;
    if (!(std::fabs(gain - 1.0) > kExposureDeadBand)) return 1.0f;
    if (!(gain < kLargestExposure && gain > 1.0 / kLargestExposure)) return 1.0f;
    return float(gain);
}

// A blurred frame (a bump of the camera, a slip of focus) misfits the seeds'
// windows as a cut does, but keeps the picture: on a level an eighth as wide
// the two frames still correlate closely, where across a cut they do not.
// Rendered 480x270 frames, that level's correlation: 0.92 to 0.97 from frame
// to frame, blurred by a Gaussian of up to 6 pixels or a box of 15; 0.16 or
// less at cuts to other scenes or to the same one far along its path.
const double kSamePicture = 0.5;
const int kCoarseLevel = 3;

// The correlation of two frames' pictures on the coarse level; not a number
// when either is flat (a frame lost to black) or they differ in size.
double coarseCorrelation(const Camera& a, const Camera& b) {
    const int count = std::min(a.imagePyramid.count, b.imagePyramid.count);
    if (count < 1 || !a.imagePyramid.pixels || !b.imagePyramid.pixels) return std::nan("");
    const int L = std::min(kCoarseLevel, count - 1);
    const KvTexture<PixelSingleF>& u = a.imagePyramid.level(L);
    const KvTexture<PixelSingleF>& v = b.imagePyramid.level(L);
    if (u.width() != v.width() || u.height() != v.height()) return std::nan("");
    const int w = u.width(), h = u.height();
    double su = 0.0, sv = 0.0, suu = 0.0, svv = 0.0, suv = 0.0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const double p = double(u.texel(x, y).value()), q = double(v.texel(x, y).value());
            su += p;
            sv += q;
            suu += p * p;
            svv += q * q;
            suv += p * q;
        }
    const double n = double(w) * double(h);
    const double cuu = suu - su * su / n, cvv = svv - sv * sv / n, cuv = suv - su * sv / n;
    return cuu > 0.0 && cvv > 0.0 ? cuv / std::sqrt(cuu * cvv) : std::nan("");
}

// Out of a blurred run, the alignment starts from blurred windows and the
// seeds misfit again: a step into a frame with this much more fine detail
// than the blurred one is judged as any other. Rendered frames, sharp over
// blurred: 9.5 for a Gaussian of 2 pixels, 2.2 for a box of 9; 1 from one
// frame to the next.
const double kSharperBy = 1.5;
// A run starts on a frame with less than this share of the previous one's
// fine detail: 0.10 blurred by a Gaussian of 2 pixels, 0.45 by a box of 9.
const double kSuddenBlur = 0.5;
// A frame with this share of the sharp frame's fine detail ends the run too
// (a focus that comes back slowly), and so does the run's length: a bump
// blurs a few frames, a slow loss of focus many, whose tracks are judged.
const double kRecovered = 0.5;
const int kLongestBlur = 12;

// The mean squared difference of neighbouring texels on the finest level:
// how much fine detail a frame holds.
double fineDetail(const Camera& camera) {
    if (camera.imagePyramid.count < 1 || !camera.imagePyramid.pixels) return 0.0;
    const KvTexture<PixelSingleF>& t = camera.imagePyramid.level(0);
    const int w = t.width(), h = t.height();
    double sum = 0.0;
    int64_t n = 0;
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            const double v = double(t.texel(x, y).value());
            const double dx = double(t.texel(x + 1, y).value()) - v;
            const double dy = double(t.texel(x, y + 1).value()) - v;
            sum += dx * dx + dy * dy;
            ++n;
        }
    return n > 0 ? sum / double(n) : 0.0;
}

// The coarsest level a track is aligned on is at least this many of its
// windows wide.
const int kLevelWindows = 2;
// Candidates per block of the walk that finds which tracks reach the
// camera tracked into.
const std::size_t kReachedBlock = 32;

// v limited to the level's pixel range [first, last].
float clampTo(float v, int first, int last) {
    if (float(first) > v) return float(first);
    return std::min(float(last), v);
}

// A hint to load the cache line at a. An asm statement, not the builtin:
// the compiler treats a function that only prefetches as free of effects
// and drops its calls.
inline void prefetch(const char* a) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    asm volatile("prefetcht0 %0" : : "m"(*a));
#else
    (void)a;
#endif
}

// Asks the cache for the texels of [x0, x1] x [y0, y1] (sampling
// coordinates, clipped to the texture) ahead of their use. Only a hint: it
// changes no value.
template <class S, class W>
void prefetchBox(const KvTexture<S, W>& t, float x0, float x1, float y0, float y1) {
    if (!t.pixels || t.width() < 1 || t.height() < 1) return;
    if (!(x0 <= x1) || !(y0 <= y1)) return;  // also NaN
    const float w = float(t.width() - 1), h = float(t.height() - 1);
    const int i0 = int(std::min(std::max(x0 - float(t.x.origin), 0.0f), w));
    const int i1 = int(std::min(std::max(x1 - float(t.x.origin), 0.0f), w));
    const int j0 = int(std::min(std::max(y0 - float(t.y.origin), 0.0f), h));
    const int j1 = int(std::min(std::max(y1 - float(t.y.origin), 0.0f), h));
    constexpr std::ptrdiff_t kLine = 64;
    for (int j = j0; j <= j1; ++j) {
        const char* first = reinterpret_cast<const char*>(t.row(j) + i0);
        const char* last = reinterpret_cast<const char*>(t.row(j) + i1);
        for (const char* a = first; a < last; a += kLine) prefetch(a);
        prefetch(last);
    }
}

// A similarity's scale fitted to pairs of positions, each with a weight;
// false when the weights or the spread are too small for a fit.
struct SimilarityFit {
    double scale = 1.0, c = 1.0, s = 0.0, ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0;
};

bool fitSimilarity(const std::vector<GmVec2>& from, const std::vector<GmVec2>& to,
                   const std::vector<double>& weight, double least, SimilarityFit& fit) {
    double total = 0.0, ax = 0.0, ay = 0.0, bx = 0.0, by = 0.0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const double w = weight[i];
        if (w == 0.0) continue;
        total += w;
        ax += w * double(from[i].x);
        ay += w * double(from[i].y);
        bx += w * double(to[i].x);
        by += w * double(to[i].y);
    }
    if (!(total >= least)) return false;
    ax /= total;
    ay /= total;
    bx /= total;
    by /= total;
    double dot = 0.0, cross = 0.0, norm = 0.0;
    for (std::size_t i = 0; i < from.size(); ++i) {
        const double w = weight[i];
        if (w == 0.0) continue;
        const double px = double(from[i].x) - ax, py = double(from[i].y) - ay;
        const double qx = double(to[i].x) - bx, qy = double(to[i].y) - by;
        dot += w * (px * qx + py * qy);
        cross += w * (px * qy - py * qx);
        norm += w * (px * px + py * py);
    }
    if (!(norm > 0.0)) return false;
    const double scale = std::hypot(dot, cross) / norm;
    if (!std::isfinite(scale) || !(scale > 0.0)) return false;
    fit.scale = scale;
    fit.c = dot / norm;
    fit.s = cross / norm;
    fit.ax = ax;
    fit.ay = ay;
    fit.bx = bx;
    fit.by = by;
    return true;
}

// The pairs of a step that a weighting may count (those of nonzero weight in
// the whole picture's fit), as doubles, in their order.
struct PackedStep {
    std::vector<double> fx, fy, tx, ty;
    std::size_t size() const { return fx.size(); }
};

void packStep(const std::vector<GmVec2>& from, const std::vector<GmVec2>& to,
              const std::vector<double>& weight, PackedStep& out) {
    out.fx.clear();
    out.fy.clear();
    out.tx.clear();
    out.ty.clear();
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (weight[i] == 0.0) continue;
        out.fx.push_back(double(from[i].x));
        out.fy.push_back(double(from[i].y));
        out.tx.push_back(double(to[i].x));
        out.ty.push_back(double(to[i].y));
    }
}

// fitSimilarity's scale for kScaleLanes weightings of the packed pairs side
// by side, none of whose weights is zero: the pairs fitSimilarity would skip
// are those the packing left out, and each lane's sums run in its order.
constexpr int kScaleLanes = 4;

void fitScales(const PackedStep& p, const double* const (&weights)[kScaleLanes], double least,
               bool (&fitted)[kScaleLanes], double (&scale)[kScaleLanes]) {
    const std::size_t n = p.size();
    const double* __restrict fx = p.fx.data();
    const double* __restrict fy = p.fy.data();
    const double* __restrict tx = p.tx.data();
    const double* __restrict ty = p.ty.data();
    double total[kScaleLanes], ax[kScaleLanes], ay[kScaleLanes], bx[kScaleLanes], by[kScaleLanes];
    for (int q = 0; q < kScaleLanes; ++q) total[q] = ax[q] = ay[q] = bx[q] = by[q] = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (int q = 0; q < kScaleLanes; ++q) {
            const double w = weights[q][i];
            total[q] += w;
            ax[q] += w * fx[i];
            ay[q] += w * fy[i];
            bx[q] += w * tx[i];
            by[q] += w * ty[i];
        }
    for (int q = 0; q < kScaleLanes; ++q) {
        fitted[q] = total[q] >= least;
        ax[q] /= total[q];
        ay[q] /= total[q];
        bx[q] /= total[q];
        by[q] /= total[q];
    }
    double dot[kScaleLanes], cross[kScaleLanes], norm[kScaleLanes];
    for (int q = 0; q < kScaleLanes; ++q) dot[q] = cross[q] = norm[q] = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        for (int q = 0; q < kScaleLanes; ++q) {
            const double w = weights[q][i];
            const double px = fx[i] - ax[q], py = fy[i] - ay[q];
            const double qx = tx[i] - bx[q], qy = ty[i] - by[q];
            dot[q] += w * (px * qx + py * qy);
            cross[q] += w * (px * qy - py * qx);
            norm[q] += w * (px * px + py * py);
        }
    for (int q = 0; q < kScaleLanes; ++q) {
        if (!fitted[q]) continue;
        fitted[q] = false;
        if (!(norm[q] > 0.0)) continue;
        scale[q] = std::hypot(dot[q], cross[q]) / norm[q];
        fitted[q] = std::isfinite(scale[q]) && scale[q] > 0.0;
    }
}

// The tracks' positions one step before previous (from) and in previous
// (to), a step as long as the one into current, and the weight of each in
// a fit to the whole picture: 0 for those a first fit to all of them fits
// worst (moving objects, bad tracks). False when too few tracks give a
// fit, or the whole picture's change of scale is too small to matter.
bool previousStep(const std::vector<Feature*>& candidates, const Camera& previous,
                  const Camera& current, std::vector<GmVec2>& from, std::vector<GmVec2>& to,
                  std::vector<double>& weight, double& global) {
    const bool forward = current.frame > previous.frame;
    const double before = previous.frame - (current.frame - previous.frame);
    from.clear();
    to.clear();
    for (const Feature* f : candidates) {
        const std::list<Feature*>& list = f->track->features;
        // A feature tracked into previous ends its track's list on the
        // side it was tracked towards.
        if (list.size() < 2 || (forward ? list.back() : list.front()) != f) continue;
        const Feature* g = forward ? *std::next(list.rbegin()) : *std::next(list.begin());
        if (!g->camera || g->camera->frame != before || g->camera->view != previous.view) continue;
        if (!f->isMeasured() || !g->isMeasured()) continue;
        from.push_back(g->position);
        to.push_back(f->position);
    }
    weight.assign(from.size(), 1.0);
    SimilarityFit all;
    if (!fitSimilarity(from, to, weight, 8.0, all)) return false;
    std::vector<double> residual(from.size());
    for (std::size_t i = 0; i < from.size(); ++i) {
        const double px = double(from[i].x) - all.ax, py = double(from[i].y) - all.ay;
        const double qx = double(to[i].x) - all.bx, qy = double(to[i].y) - all.by;
        residual[i] = std::hypot(qx - (all.c * px - all.s * py), qy - (all.s * px + all.c * py));
    }
    std::vector<double> sorted(residual);
    std::nth_element(sorted.begin(), sorted.begin() + std::ptrdiff_t(sorted.size() / 2),
                     sorted.end());
    const double limit = 3.0 * sorted[sorted.size() / 2];
    for (std::size_t i = 0; i < from.size(); ++i) weight[i] = residual[i] <= limit ? 1.0 : 0.0;
    if (!fitSimilarity(from, to, weight, 8.0, all)) return false;
    global = std::log(all.scale);
    return std::fabs(global) > kScaleThreshold;
}

// The features of previous to carry into current, one per track: two
// workers must never extend one track.
std::vector<Feature*> stepCandidates(const Camera& previous, const Camera& current) {
    // A track that already reaches the current camera is skipped in
    // trackCandidates, whose walks of the tracks' features run on all
    // threads: here they would be the longest serial part of the step.
    std::vector<Feature*> candidates;
    std::unordered_set<const FeatureTrack*> taken;
    for (Feature* f : previous.features) {
        if (!f->track) continue;
        if (!taken.insert(f->track).second) continue;
        candidates.push_back(f);
    }
    if (!candidates.empty() && !(hasPyramids(previous) && hasPyramids(current))) {
        // Only a camera that has something to track needs its pyramids.
        candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                        [&current](const Feature* f) {
                                            return f->track->getFeature(&current) != nullptr;
                                        }),
                         candidates.end());
        if (!candidates.empty()) {
            requirePyramids(previous, "camera1");
            requirePyramids(current, "camera2");
        }
    }
    return candidates;
}

// The window of picture's level L around p (the feature at that level):
// its samples lie at p + (i, j) for |i|, |j| up to the radius, so that the
// reference is read at the feature's own position. iterations gets the
// alignment's limit on the level.
GmBox2 levelWindow(const Camera& picture, int L, const GmVec2& p, int32_t patchRadius,
                   int& iterations) {
    const KvTexture<PixelSingleF>& level = picture.imagePyramid.level(L);
    const int firstX = level.x.origin, lastX = level.x.origin + level.width() - 1;
    const int firstY = level.y.origin, lastY = level.y.origin + level.height() - 1;
    const int w = lastX - firstX + 1;
    iterations = w < 720 ? 25 : 10;
    const float h = windowHalfWidth(w, patchRadius);
    return GmBox2(clampTo(p.x - h, firstX, lastX), clampTo(p.x + h, firstX, lastX),
                  clampTo(p.y - h, firstY, lastY), clampTo(p.y + h, firstY, lastY));
}

// The texels of level L - 1 load while level L is aligned: the reference
// window there (unless withReference is false), and the current window where
// the translation so far (d, in level L's pixels) puts it, with room for
// this level's step.
void prefetchNextLevel(const Camera& P, const Camera& C, int L, const GmVec2& base, const GmVec2& d,
                       int32_t patchRadius, bool withReference = true) {
    const float s1 = float(1 << (L - 1));
    const GmVec2 p1(base.x / s1, base.y / s1);
    int unused;
    const GmBox2 next = levelWindow(P, L - 1, p1, patchRadius, unused);
    if (withReference)
        prefetchBox(P.imagePyramid.level(L - 1), next.x0, next.x1 + 1.0f, next.y0, next.y1 + 1.0f);
    const float m = 4.0f;
    const float nx = 2.0f * d.x, ny = 2.0f * d.y;
    const float x0 = next.x0 + nx - m, x1 = next.x1 + nx + m;
    const float y0 = next.y0 + ny - m, y1 = next.y1 + ny + m;
    prefetchBox(C.imagePyramid.level(L - 1), x0, x1, y0, y1);
    prefetchBox(C.gradientPyramid.level(L - 1), x0, x1, y0, y1);
}

}  // namespace

GradientTracker::GradientTracker(Scene* s, FeatureDetector* d, const Settings& settings)
    : FeatureTracker(s, d, settings), Halden::Thread::Forker<GradientTracker>(this) {
    claimShares = true;  // candidates claimed one run at a time
}

GradientTracker::~GradientTracker() {}

void GradientTracker::track(Camera* previous, Camera* current) {
    if (!previous) throw Exceptions::NullPointer("unknown()", kSource, 11, "camera1");
    if (!current) throw Exceptions::NullPointer("unknown()", kSource, 12, "camera2");

    const std::vector<Feature*> candidates = stepCandidates(*previous, *current);
    expectStepScales(previous, current, candidates);

    exposure_ = candidates.empty() ? 1.0f : exposureChange(*previous, *current);

    if (settings().refineAgainstSeeds && hasPyramids(*previous) && hasPyramids(*current))
        anchors.prepare(candidates, *previous, *current, settings().patchRadius);

    // A blurred run goes on until a frame is much sharper than the one
    // before it, or has most of the sharp frame's detail back, or the run
    // has lasted as long as a bump's blur does.
    // Only a step along one view's frames is judged so: a step into another
    // view of the frame leaves the run as it is.
    const bool alongView = previous->view == current->view && previous->frame != current->frame;
    const bool inRun = alongView && previous == blurredInto_ && sharpPicture_;
    if (inRun) {
        const double detail = fineDetail(*current);
        leavingBlur_ = detail > kSharperBy * fineDetail(*previous) ||
                       detail >= kRecovered * sharpDetail_ || blurredRun_ >= kLongestBlur;
    } else {
        leavingBlur_ = false;
    }
    trackedFeatures.assign(candidates.size(), nullptr);
    outcomes_.assign(candidates.size(), Outcome());
    // Where each track was one step before: a cut makes nearly every track
    // jump off the way it came.
    for (std::size_t c = 0; c < candidates.size(); ++c)
        outcomes_[c].before = alongView && positionBefore(*candidates[c], *previous, *current,
                                                          outcomes_[c].positionBefore);
    trackCandidates(previous, current, candidates);

    const StepEvidence evidence = weighStep(*current, candidates);
    if (alongView) judgeStep(previous, current, candidates, inRun, evidence);

    for (Feature*& f : trackedFeatures) {
        if (f) current->features.push_back(f);
        f = nullptr;
    }
    previous->deleteUntrackedFeatures();
    previous->linkNeighbour(current);
    current->linkNeighbour(previous);
}

// A zoom changes the picture's scale smoothly: the next step is expected
// to scale it as the last one did. The scale around every candidate is
// fitted on all processors, each value on its own.
void GradientTracker::expectStepScales(Camera* previous, Camera* current,
                                       const std::vector<Feature*>& candidates) {
    stepScales_.assign(candidates.size(), 1.0f);
    double global = 0.0;
    if (previousStep(candidates, *previous, *current, stepFrom_, stepTo_, stepWeight_, global)) {
        logScales_.assign(candidates.size(), global);
        nextCandidate.store(0);
        Forker<GradientTracker>::run(&GradientTracker::scaleWorker, previous, current, candidates);
        // Only a change of scale the whole picture shares (a zoom, or a
        // dolly towards a flat scene) is followed: where depth makes the
        // change differ across the picture, the tracks of a moving camera
        // gave a less accurate solve when read scaled.
        double sum = 0.0, sumSq = 0.0;
        for (double l : logScales_) {
            sum += l;
            sumSq += l * l;
        }
        const double n = double(logScales_.size());
        const double mean = sum / n;
        const double spread = std::sqrt(std::max(0.0, sumSq / n - mean * mean));
        if (std::fabs(global) > kUniform * spread)
            for (std::size_t c = 0; c < candidates.size(); ++c)
                if (std::fabs(logScales_[c]) < 0.2) stepScales_[c] = float(std::exp(logScales_[c]));
    }
}

// The tracking of every candidate on all processors, the accepted features
// in trackedFeatures.
void GradientTracker::trackCandidates(Camera* previous, Camera* current,
                                      const std::vector<Feature*>& candidates) {
    // A track that already reaches current (the backward pass meets the
    // forward pass's features) is not tracked again. Each candidate has a
    // track of its own, which only its own step extends: whether it reaches
    // current is found for all before the steps, with the tracks' lists
    // walked a few side by side. One walk after the other waited on every
    // node in turn.
    std::vector<const FeatureTrack*> tracks(candidates.size());
    for (std::size_t c = 0; c < candidates.size(); ++c) tracks[c] = candidates[c]->track;
    reached_.assign(candidates.size(), nullptr);
    places_.resize(candidates.size());
    Thread::forEachBlock(candidates.size(), kReachedBlock, [&](std::size_t begin, std::size_t end) {
        firstFeaturesOf(tracks.data() + begin, end - begin, current, reached_.data() + begin,
                        places_.data() + begin);
    });
    nextCandidate.store(0);
    try {
        Forker<GradientTracker>::run(&GradientTracker::trackWorker, previous, current, candidates);
    } catch (...) {
        // The accepted features are on their tracks but in no camera list:
        // delete them so that nothing dangles.
        for (Feature*& f : trackedFeatures) {
            delete f;
            f = nullptr;
        }
        throw;
    }
}

// What the step's tracks show together: how many followed the step before
// and jumped off it, how many their anchors judged and found misfit.
StepEvidence GradientTracker::weighStep(const Camera& current,
                                        const std::vector<Feature*>& candidates) {
    StepEvidence evidence;
    const double limit = jumpLimit(current);
    std::vector<GmVec2> stepsBefore;
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        Outcome& o = outcomes_[c];
        if (o.step.aligned && o.before) {
            ++evidence.followed;
            o.jumped = jumped(o.positionBefore, candidates[c]->position, o.step.position, limit);
            if (o.jumped) ++evidence.jumps;
            stepsBefore.push_back(candidates[c]->position - o.positionBefore);
        }
        if (o.step.judgement == TrackAnchors::Judgement::None) continue;
        ++evidence.judged;
        if (o.step.judgement != TrackAnchors::Judgement::Fit) ++evidence.misfits;
    }
    // A track seeded on previous has no step of its own before: it is taken
    // to have come the way most did, to tell whether it jumped at a cut.
    GmVec2 common;
    if (medianStep(stepsBefore, common))
        for (std::size_t c = 0; c < candidates.size(); ++c) {
            Outcome& o = outcomes_[c];
            if (o.step.aligned && !o.before)
                o.jumped = jumped(candidates[c]->position - common, candidates[c]->position,
                                  o.step.position, limit);
        }
    return evidence;
}

// A step along one view's frames: within a run of blurred frames the tracks
// are carried, and the run goes on or ends; any other step may be a cut or
// start a run (see classifyStep and the settings' refineAgainstSeeds).
void GradientTracker::judgeStep(Camera* previous, Camera* current,
                                const std::vector<Feature*>& candidates, bool inRun,
                                const StepEvidence& evidence) {
    if (inRun && !leavingBlur_) {
        // Within a run the tracks from before it are carried, however many
        // misfit: those seeded on its blurred frames match their seeds and
        // would hide the misfits.
        carryThroughBlur(current, candidates);
        blurredInto_ = current;
        ++blurredRun_;
        return;
    }
    // The step out of a run aligned from the sharp frame before it, and a
    // cut right after the run is told against that picture. Not a number (a
    // frame lost to black) is no same picture.
    const Camera& before = inRun ? *sharpPicture_ : *previous;
    double sharpDetail = -1.0;
    auto samePicture = [&] { return coarseCorrelation(before, *current) >= kSamePicture; };
    auto suddenBlur = [&] {
        sharpDetail = fineDetail(*previous);
        return fineDetail(*current) < kSuddenBlur * sharpDetail;
    };
    switch (classifyStep(evidence, samePicture, suddenBlur, !inRun)) {
        case StepKind::Cut:
            endAtCut(candidates);
            endBlurredRun();
            break;
        case StepKind::SuddenBlur:
            startBlurredRun(*previous, sharpDetail);
            carryThroughBlur(current, candidates);
            blurredInto_ = current;
            break;
        case StepKind::Plain:
            // Out of a blurred run the tracks are judged as on any other step.
            endBlurredRun();
            break;
    }
}

// The sharp frame before a run is kept for the step out of it: its picture
// stays while the frame's own images are released.
void GradientTracker::startBlurredRun(const Camera& sharp, double detail) {
    sharpSource_ = &sharp;
    sharpDetail_ = detail;
    sharpPicture_.reset(new Camera);
    sharpPicture_->view = sharp.view;
    sharpPicture_->frame = sharp.frame;
    sharpPicture_->window = sharp.window;
    sharpPicture_->imageScale = sharp.imageScale;
    sharpPicture_->imagePyramid.build(sharp.imagePyramid);
    blurredRun_ = 1;
}

void GradientTracker::endBlurredRun() {
    blurredInto_ = sharpSource_ = nullptr;
    blurredRun_ = 0;
    sharpDetail_ = 0.0;
    sharpPicture_.reset();
    leavingBlur_ = false;
}

// The tracks end at previous: what they saw there is sound, what they were
// carried onto here is not. The features they were given go, and so does
// what the step changed about the tracks; detection seeds new tracks on
// current as after any loss. A window that still matches its seed's sees
// what the seed did: where something close passes over nearly the whole
// picture, those few tracks carry the clip across it. One that jumped there
// found a look-alike of its seed's texture elsewhere in the other shot.
void GradientTracker::endAtCut(const std::vector<Feature*>& candidates) {
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const Outcome& o = outcomes_[c];
        FeatureTrack* track = candidates[c]->track;
        if (o.step.judgement == TrackAnchors::Judgement::Fit && !o.jumped) continue;
        if (o.step.judgement == TrackAnchors::Judgement::None && !trackedFeatures[c]) continue;
        delete trackedFeatures[c];  // leaves its track
        trackedFeatures[c] = nullptr;
        track->valid = o.valid;
        track->meanScore = o.meanScore;
    }
}

// Neither the seeds' windows nor the templates tell a sound position in a
// blurred frame: the alignment's is kept for every track from the sharp
// frame before the run that the checks refused, and the next sharp frame
// judges the track again. The window still lies inside the picture and off
// any matte.
void GradientTracker::carryThroughBlur(Camera* current, const std::vector<Feature*>& candidates) {
    for (std::size_t c = 0; c < candidates.size(); ++c) {
        const Outcome& o = outcomes_[c];
        FeatureTrack* track = candidates[c]->track;
        if (trackedFeatures[c] || !o.step.aligned || track->patchRadius <= 0) continue;
        // A track seeded within the run is seeded blurred, and its checks
        // hold there.
        if (!track->getFeature(sharpSource_)) continue;
        const bool valid = track->valid;
        const float meanScore = track->meanScore;
        track->valid = o.valid;
        track->meanScore = o.meanScore;
        std::unique_ptr<Feature> carried(new Feature(current, 0.0f));
        carried->setPosition(o.step.position);
        if (track->appendUnverifiedFeature(carried.get())) {
            trackedFeatures[c] = carried.release();
        } else {
            track->valid = valid;
            track->meanScore = meanScore;
        }
    }
}

void GradientTracker::trackWorker(Camera*, Camera* current,
                                  const std::vector<Feature*>& candidates) {
    // One candidate per claim: a candidate costs some tens of microseconds,
    // a claim far less, and with a few candidates per worker a longer run
    // would leave the others waiting for its last ones.
    constexpr int kRun = 1;
    const int N = int(candidates.size());
    for (;;) {
        const int begin = nextCandidate.fetch_add(kRun);
        if (begin >= N) break;
        const int end = std::min(N, begin + kRun);
        for (int i = begin; i < end; ++i) {
            Feature* f = candidates[std::size_t(i)];
            // The next candidate's template, which its check reads last and
            // nothing reads in between, loads while this one is tracked.
            if (i + 1 < N) {
                const std::vector<float>& patch = candidates[std::size_t(i) + 1]->track->patch;
                const char* first = reinterpret_cast<const char*>(patch.data());
                const std::size_t bytes = patch.size() * sizeof(float);
                for (std::size_t b = 0; b < bytes; b += 64) prefetch(first + b);
            }
            if (reached_[std::size_t(i)]) continue;  // slot stays null
            Outcome& o = outcomes_[std::size_t(i)];
            o.valid = f->track->valid;
            o.meanScore = f->track->meanScore;
            // Out of a blurred run, a track with a position on the sharp
            // frame before it is aligned from there, starting where the run
            // carried it.
            Feature* from = f;
            const Camera* reference = nullptr;
            const GmVec2* startAt = nullptr;
            if (leavingBlur_)
                if (Feature* sharp = f->track->getFeature(sharpSource_)) {
                    from = sharp;
                    reference = sharpPicture_.get();
                    startAt = &f->position;
                }
            trackedFeatures[std::size_t(i)] =
                trackFeature(f->track, from, current, stepScales_[std::size_t(i)], &o.step,
                             reference, startAt, &places_[std::size_t(i)]);
        }
    }
}

void GradientTracker::scaleWorker(Camera* previous, Camera*,
                                  const std::vector<Feature*>& candidates) {
    // The neighbourhood's weights fall off with the distance from the
    // candidate: a Gaussian a fixed share of the window's width wide.
    const double sigma = kNear * (double(previous->window.x1) - double(previous->window.x0) + 1.0);
    const double k = -0.5 / (sigma * sigma);
    const int N = int(candidates.size());
    PackedStep packed;
    packStep(stepFrom_, stepTo_, stepWeight_, packed);
    const std::size_t n = packed.size();
    std::vector<double> weights(kScaleLanes * n), near;
    // Candidates a few at a time, their fits side by side. A weight that
    // underflows to zero would be skipped: such a candidate is fitted alone,
    // over all pairs.
    for (;;) {
        const int first = nextCandidate.fetch_add(kScaleLanes);
        if (first >= N) break;
        const int last = std::min(N, first + kScaleLanes);
        int lane[kScaleLanes];
        int lanes = 0;
        for (int c = first; c < last; ++c) {
            const GmVec2 p = candidates[std::size_t(c)]->position;
            if (!isFinite(p)) continue;  // the whole picture's scale stays
            double* w = &weights[std::size_t(lanes) * n];
            bool zero = false;
            for (std::size_t i = 0; i < n; ++i) {
                const double dx = packed.tx[i] - double(p.x);
                const double dy = packed.ty[i] - double(p.y);
                w[i] = std::exp(k * (dx * dx + dy * dy));
                zero = zero || w[i] == 0.0;
            }
            if (!zero) {
                lane[lanes++] = c;
                continue;
            }
            near.resize(stepFrom_.size());
            for (std::size_t i = 0; i < stepFrom_.size(); ++i) {
                const double dx = double(stepTo_[i].x) - double(p.x);
                const double dy = double(stepTo_[i].y) - double(p.y);
                near[i] = stepWeight_[i] == 0.0 ? 0.0 : std::exp(k * (dx * dx + dy * dy));
            }
            SimilarityFit local;
            if (fitSimilarity(stepFrom_, stepTo_, near, 4.0, local))
                logScales_[std::size_t(c)] = std::log(local.scale);
        }
        if (lanes == 0) continue;
        // Unused lanes repeat the first; their results are dropped.
        const double* rows[kScaleLanes];
        for (int q = 0; q < kScaleLanes; ++q)
            rows[q] = &weights[std::size_t(q < lanes ? q : 0) * n];
        bool fitted[kScaleLanes];
        double scale[kScaleLanes];
        fitScales(packed, rows, 4.0, fitted, scale);
        for (int q = 0; q < lanes; ++q)
            if (fitted[q]) logScales_[std::size_t(lane[q])] = std::log(scale[q]);
    }
}

int GradientTracker::windowRadius(int w, int32_t patchRadius) {
    float r = float(patchRadius);
    if (w >= 720) r = r * std::min(float(w) / 720.0f, 2.0f);
    return int(std::floor(r + 0.5f));
}

float GradientTracker::windowReach(const Camera& camera) const {
    const float s = pyramidScale(camera);
    if (!usableScale(s) || !(camera.imageScale > 0.0)) return 0.0f;
    // The samples' interpolation reads half a pixel beyond the window on
    // the finest level; the check at the feature interpolates one texel of
    // the analysis image further.
    const float h =
        windowHalfWidth(camera.imagePyramid.level(0).width(), settings().patchRadius) + 0.5f;
    return h * float(camera.imageScale) / s + 1.0f;
}

Feature* GradientTracker::trackFeature(FeatureTrack* track, Feature* feature, Camera* current,
                                       float stepScale, StepResult* result, const Camera* picture,
                                       const GmVec2* startAt, const FeatureTrack::Place* place) {
    if (result) *result = StepResult();
    TrackAnchors::Judgement* judgement = result ? &result->judgement : nullptr;
    if (!track || !feature || !feature->camera || !current) return nullptr;
    const Camera& P = picture ? *picture : *feature->camera;
    const Camera& C = *current;
    const float sP = pyramidScale(P);
    const float sC = pyramidScale(C);
    if (!usableScale(sP) || !usableScale(sC))
        throw Exceptions::BadValue("unknown()", kSource, __LINE__, "camera has no image pyramid");

    const float x = feature->position.x, y = feature->position.y;
    const GmVec2 base(sP * x, sP * y);
    const GmVec2 from = startAt ? *startAt : feature->position;
    GmVec2 d(from.x * sC - x * sP, from.y * sC - y * sP);

    d = alignCoarseToFine(P, C, base, d, coarsestLevel(P, C), stepScale);
    // The position the alignment reached in current, told to the caller.
    auto reached = [&] {
        const GmVec2 p((sP * x + d.x) / sC, (sP * y + d.y) / sC);
        if (result) {
            result->aligned = true;
            result->position = p;
        }
        return p;
    };
    if (settings().refineAgainstSeeds) {
        // A window the seed's no longer matches under any warp sees what the
        // seed did not: most often a corner where two surfaces at different
        // depths meet, which slides as they part. Carried on frame to frame,
        // such a track stays a pixel or more off for the rest of its life,
        // close enough to a point off the surfaces that the solve keeps it;
        // cut short, its last frames are already off. Its seed was on no
        // point: the track is rejected as a whole.
        GmVec2 refined(base.x + d.x, base.y + d.y);
        bool mismatched = false;
        const bool moved = anchors.refine(track, C, refined, stepScale, &mismatched, judgement);
        if (moved) d = GmVec2(refined.x - base.x, refined.y - base.y);
        if (!moved && mismatched) {
            reached();
            track->valid = false;
            return nullptr;
        }
    }

    return extendTrack(track, current, reached(), place);
}

// The coarsest level of the two cameras' pyramids a step is aligned from.
int GradientTracker::coarsestLevel(const Camera& P, const Camera& C) const {
    int top = std::min({P.imagePyramid.count, C.imagePyramid.count, C.gradientPyramid.count}) - 2;
    top = std::min(top, 8);
    // A level narrower than a few windows is all edge: aligned there, a
    // window of a few texels runs off with the clamped border, and the finer
    // levels start where nothing looks alike (a pan of 15 pixels a frame
    // lost most tracks).
    while (top > 0) {
        const int w =
            std::min(P.imagePyramid.level(top).width(), C.imagePyramid.level(top).width());
        if (w >= kLevelWindows * (2 * windowRadius(w, settings().patchRadius) + 1)) break;
        --top;
    }
    return top;
}

// The translation d from base (picture P's level 0 pixels) into C, as it
// starts, aligned level by level from top down to level 0.
GmVec2 GradientTracker::alignCoarseToFine(const Camera& P, const Camera& C, const GmVec2& base,
                                          GmVec2 d, int top, float stepScale) const {
    Halden::Tracker::GradientTracker patchTracker;
    KvTexture<float, float> reference, image;
    for (int L = top; L >= 0; --L) {
        const float s = float(1 << L);
        d = GmVec2(d.x / s, d.y / s);
        const GmVec2 p(base.x / s, base.y / s);
        int iterations;
        const GmBox2 window = levelWindow(P, L, p, settings().patchRadius, iterations);
        if (L > 0) prefetchNextLevel(P, C, L, base, d, settings().patchRadius);
        Halden::Tracker::makeFloatView(P.imagePyramid.level(L), reference);
        Halden::Tracker::makeFloatView(C.imagePyramid.level(L), image);
        const float inverse = 1.0f / stepScale;
        const Halden::Tracker::ReferenceWarp warp = {p, {inverse, 0.0f, 0.0f, inverse}};
        const GmVec2 started = d;
        patchTracker.trackPatchTranslation(d, window, reference, image, C.gradientPyramid.level(L),
                                           iterations, 0, stepScale != 1.0f ? &warp : nullptr,
                                           exposure_);
        // The coarsest levels are a few texels across: their alignment can
        // run away, and the finer levels then start so far off that they
        // settle on whatever looks alike there. No motion moves a window
        // farther than the level's image is across: the next level starts
        // where this one did.
        const KvTexture<PixelSingleF>& into = C.imagePyramid.level(L);
        if (!(std::fabs(d.x - started.x) <= float(into.width()) &&
              std::fabs(d.y - started.y) <= float(into.height())))
            d = started;
        // The finest level's texels are the farthest in memory and the step
        // here moved its window: asked for again where it now lies.
        if (L == 1) prefetchNextLevel(P, C, L, base, d, settings().patchRadius, false);
        d = GmVec2(d.x * s, d.y * s);
    }
    return d;
}

// The new feature of track at position in current, appended when its
// template matches there (or the track has none); null otherwise.
Feature* GradientTracker::extendTrack(FeatureTrack* track, Camera* current, const GmVec2& position,
                                      const FeatureTrack::Place* place) const {
    // A feature just made: no track lists it, and the place found before the
    // step is still the one a walk would find, since only this step changes
    // the track's list.
    std::unique_ptr<Feature> tracked(new Feature(current, 0.0f));
    tracked->setPosition(position);
    if (track->patchRadius == 0) {
        track->addUnlistedFeature(tracked.get(), 1.0f, place);
        return tracked.release();
    }
    if (track->appendTrackedFeature(tracked.get(), settings().matchThreshold, place))
        return tracked.release();
    return nullptr;
}

}  // namespace MultiView
}  // namespace Halden
