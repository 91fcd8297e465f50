#include "kvClipSession.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <memory>
#include <sstream>
#include <utility>

#include "kvBlockRun.h"
#include "kvCameraImages.h"
#include "kvException.h"
#include "kvFeature.h"
#include "kvFeatureDetector.h"
#include "kvFeatureTrack.h"
#include "kvFeatureTracker.h"
#include "kvGradientTracker.h"
#include "kvHostMemory.h"
#include "kvJobScope.h"
#include "kvKLTFeatureDetector.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvProgress.h"
#include "kvSolverRun.h"
#include "kvStructureAndMotionState.h"

namespace Halden {
namespace MultiView {

// The job's records spell the detector's and the tracker's defaults.
static_assert(ClipDefaults::kSeparation == KLTParameters::kDefaultSeparation, "separation");
static_assert(ClipDefaults::kDetectionThreshold == KLTParameters::kDefaultThreshold, "threshold");
static_assert(ClipDefaults::kMatchThreshold == FeatureTracker::kDefaultMatchThreshold, "match");
static_assert(ClipDefaults::kPatchRadius == FeatureTracker::kDefaultPatchRadius, "patch radius");

struct ClipSession::Found {
    std::unique_ptr<FeatureDetector::Found> corners;
};

namespace {

// Whether the texel under a window position, at the analysis scale, is one
// the matte took; off the texture nothing is.
bool onTaken(const KvTexture<unsigned char, unsigned char>& taken, const GmVec2& position,
             double scale) {
    const double x = std::floor(double(position.x) * scale) - double(taken.x.origin);
    const double y = std::floor(double(position.y) * scale) - double(taken.y.origin);
    if (!(x >= 0.0 && y >= 0.0 && x < double(taken.width()) && y < double(taken.height())))
        return false;
    return taken.texel(int(x), int(y)) != 0;
}

// Error reports name the session's source.
const char* const kSource = "Core/MultiView/Pipeline/src/kvClipSession";

typedef std::chrono::steady_clock Clock;

// The least erosion of the analysis gradient around a matte, in its texels:
// a checked sample interpolates texels up to one away, and their gradients
// read one texel further.
constexpr float kLeastErosion = 2.0f;

// New tracks whose templates one thread samples: a refill's few cost less
// than waking the others (a template is a few microseconds).
constexpr std::size_t kSeedBlock = 32;

// How many frames after the matte left a texel it still counts as vacated.
// What it took is moved along with the scene by one step per frame, which
// parallax and rotation make less true the longer it is carried; but most
// points a moving object hides are clear of it again only 31 to 60 frames
// after their track ended, so a shorter memory forgets them first.
constexpr double kVacatedFrames = 60.0;
// The area the matte left is seeded up to this many times its area's share
// of the frame's features: the tracks the matte cut cannot be joined to the
// new ones, so the points there are seen on shorter tracks than elsewhere.
constexpr double kVacatedShare = 2.0;

double seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

int trackedFeatures(const Camera* camera) {
    int n = 0;
    for (const Feature* f : camera->features)
        if (f->track) ++n;
    return n;
}

[[noreturn]] void throwNull(int line, const char* what) {
    throw Exceptions::NullPointer("unknown()", kSource, line, what);
}

// 0 .. span x a / b with both differences first narrowed to float.
float fraction(double offset, double span, double a, double b) {
    const float fa = float(a);
    const float fb = float(b);
    return float(offset + span * double(fa) / double(fb));
}

}  // namespace

namespace {

// The frames of a session that only solves.
class NoFrames final : public FrameSource {
public:
    KvRectI window() const override { return KvRectI(0, 0, -1, -1); }
    KvTexture<PixelSingleF>& luma(int, double, KvTexture<PixelSingleF>&) override {
        throw Exceptions::Unknown("unknown()", kSource, __LINE__, "frames");
    }
};

}  // namespace

ClipSession::ClipSession(Scene& s) : ClipSession(s, *new NoFrames, TrackingOptions()) {
    noFrames.reset(&source);
}

ClipSession::ClipSession(Scene& s, FrameSource& frames, const TrackingOptions& o)
    : scene(s),
      source(frames),
      settings(o),
      detector_(new KLTFeatureDetector()),
      tracker_(new GradientTracker(&s, detector_.get())) {
    GradientTracker::Settings t;
    t.patchRadius = settings.patchRadius;
    t.matchThreshold = settings.stepping.matchThreshold;
    t.rotatingCamera = settings.validation == TrackValidation::eRotatingCamera;
    t.refineAgainstSeeds = settings.refineAgainstSeeds;
    t.lens = settings.lens;
    t.estimateLens = settings.estimateLens;
    tracker_->setSettings(t);
    configure(settings.seeding, nullptr);
}

ClipSession::ClipSession(Scene& s, FrameSource& frames, RunControl& run, TrackingEvents& told,
                         const TrackingOptions& o)
    : ClipSession(s, frames, o) {
    control = &run;
    events = &told;
}

ClipSession::~ClipSession() = default;

RunControl& ClipSession::noControl() {
    static RunControl none;
    return none;
}

TrackingEvents& ClipSession::noEvents() {
    static TrackingEvents none;
    return none;
}

// ---- The options' check -------------------------------------------------------------

bool ClipSession::accepted() {
    if (refusal) return false;
    if (checked) return true;
    std::string why;
    if (!settings.check(&why)) {
        refusal = ClipFailure{ClipFailure::eRefused, 0.0, why};
        return false;
    }
    checked = true;
    return true;
}

namespace {

// A keyed value refused at its frame: the reason names the frame.
ClipFailure refusedAt(const std::string& why, double frame) {
    std::ostringstream os;
    os << why << " at frame " << frame;
    return ClipFailure{ClipFailure::eRefused, frame, os.str()};
}

}  // namespace

bool ClipSession::seedingAt(double frame, SeedSettings& at) {
    at = settings.seedingOf(frame);
    std::string why;
    if (!settings.seedingAt || at.check(&why)) return true;
    refusal = refusedAt(why, frame);
    return false;
}

bool ClipSession::steppingAt(double frame, StepSettings& at) {
    at = settings.steppingOf(frame);
    std::string why;
    if (!settings.steppingAt || at.check(&why)) return true;
    refusal = refusedAt(why, frame);
    return false;
}

void ClipSession::configure(const SeedSettings& at, const Camera* camera) {
    KLTParameters p;
    p.separation = at.separation;
    p.threshold = at.detectionThreshold;
    // A seed's track checks its template, and the bilinear neighbours of
    // its samples, against the gradient the matte leaves.
    const bool masked = camera && camera == mattedCamera;
    p.maskedWindow = masked ? std::max(0, tracker_->settings().patchRadius) + 1 : -1;
    p.matteTaken = masked ? &matteTaken : nullptr;
    detector_->setParameters(p);
}

void ClipSession::removeRejected(bool all) {
    tracker_->removeRejectedTracks(all);
    events->tracksDeleted();
}

// ---- Set-up -------------------------------------------------------------------------

void ClipSession::begin(double from, double to) {
    if (!accepted()) return;
    JobScope job(settings.workers, settings.log);
    if (!reuse) reuse.reset(new Memory::HeapReuseScope);
    first = reached = from;
    last = to;
    forwardReached = from - 1.0;
    scene.deleteTracksForRetracking();
    events->tracksDeleted();
    for (Camera* camera : scene.cameras) camera->deleteUntrackedFeatures();
    addCameras(first, last);
}

void ClipSession::addCameras(double from, double to) {
    if (!accepted()) return;
    const KvRectI window = source.window();
    const float scale = source.renderScale();
    const float aspect = source.pixelAspect();
    for (double f = from; f <= to; f += 1.0) {
        for (int i = 0; i < source.views(); ++i) {
            Camera* camera = scene.findCamera(i, f);
            if (!camera) camera = scene.addCamera(i, window, f, scale, aspect);
            camera->primaryView = i == 0;
        }
    }
}

// The matte of a frame, when there is one, takes the masked pixels out of
// the camera's analysis gradient, which detection and the tracks' check of
// a tracked window read.
void ClipSession::applyMatte(Camera* camera, double frame) {
    mattedCamera = nullptr;
    matteTaken.clear();
    KvTexture<PixelSingleF> mask;
    if (!source.matte(frame, mask)) {
        lastMatte.clear();
        return;
    }
    // A track into this frame aligns a window of the frame it comes from,
    // the one before (or, going backwards, after) this one: where that
    // frame's matte masks, its window sees the masked object, which moves
    // on its own, so no gradient there may steer the alignment either.
    const bool adjacent = lastMatte.pixels && std::abs(lastMatteFrame - frame) == 1.0 &&
                          lastMatte.width() == mask.width() && lastMatte.height() == mask.height();
    // Every accepted window of a track lies off the masked pixels, not only
    // the template the check reads. The check refuses a zero gradient under
    // any sample of the template, so the erosion need only cover how much
    // farther than the template the tracker's window reaches, and the
    // interpolation of the samples' texels and of their gradients: eroded
    // by the whole reach, a track ended with its window twice as far from
    // the matte as the window reads.
    const float window = tracker_->windowReach(*camera);
    const float beyond = window - float(tracker_->settings().patchRadius) + 1.0f;
    const float reach =
        tracker_->settings().patchRadius > 0 ? std::max(kLeastErosion, beyond) : window;
    if (adjacent) {
        KvTexture<PixelSingleF> both;
        intersectMattes(mask, lastMatte, both);
        camera->resizeImage(both, reach, &matteTaken);
    } else {
        camera->resizeImage(mask, reach, &matteTaken);
    }
    lastMatte.build(mask);
    lastMatteFrame = frame;
    mattedCamera = camera;
}

void ClipSession::keyFrame() {
    if (!accepted()) return;
    JobScope job(settings.workers, settings.log);
    Clock::time_point t0 = Clock::now();
    const float s = source.renderScale();
    Camera* keyCamera = nullptr;
    lastMatte.clear();
    takenOn.clear();
    for (int i = 0; i < source.views(); ++i) {
        Camera* camera = scene.findCamera(i, first);
        if (!camera) throwNull(__LINE__, "camera");
        KvTexture<PixelSingleF> scratch;
        camera->prepareImages(source.luma(i, first, scratch), false, s);
        if (i != 0) continue;
        keyCamera = camera;
        applyMatte(camera, first);
    }
    time.prepare += seconds(t0);
    forwardReached = first;
    // Without a view there is no key camera; seeding reports it.
    SeedSettings seeding;
    if (!seedingAt(first, seeding)) return;
    t0 = Clock::now();
    seed(first, seeding, keyCamera, nullptr);
    time.seed += seconds(t0);
}

// ---- Seeding ------------------------------------------------------------------------

void ClipSession::seed(double frame, Camera* camera) {
    if (!accepted()) return;
    JobScope job(settings.workers, settings.log);
    SeedSettings seeding;
    if (seedingAt(frame, seeding)) seed(frame, seeding, camera, nullptr);
}

void ClipSession::seed(double frame, const SeedSettings& at, Camera* camera, Found* found) {
    configure(at, camera);
    // Seeding refills the frame's count of tracks wherever the detector
    // finds the best corners, so the points the matte cut would stay
    // untracked once it passed: the area it left is filled on its own, up
    // to its share (kVacatedShare).
    const bool masked = camera && camera == mattedCamera && matteTaken.pixels;
    if (masked) followScene(frame, camera);
    const double share = masked ? findVacated(frame, at.features) : 0.0;
    Found own;
    if (share >= 1.0 && !(found && found->corners)) {
        own.corners = detector_->findInImages(camera);
        found = &own;
    }
    const std::size_t before = camera ? camera->features.size() : 0;
    tracker_->seedFeatures(camera, at.features, settings.refillRatio,
                           found ? found->corners.get() : nullptr);
    if (share >= 1.0) fillVacated(camera, share, before, found);
    const std::vector<FeatureTrack*> tracks = startNewTracks(camera, !settings.validating());
    events->seeded(frame, tracks);
}

void ClipSession::followScene(double frame, const Camera* camera) {
    const int w = matteTaken.width(), h = matteTaken.height();
    const std::size_t n = std::size_t(w) * std::size_t(h);
    if (takenOn.size() != n || std::fabs(frame - takenFrame) != 1.0) {
        takenOn.assign(n, -HUGE_VAL);
        driftX = driftY = 0.0;
        return;
    }
    // The scene's motion beside the matte, from the tracks that reach this
    // frame from the one before: the median step of those near the texels
    // taken there (of all, when too few are near), in texels.
    const double scale = camera->imageScale;
    const int margin = std::max(takenBox[2] - takenBox[0], takenBox[3] - takenBox[1]) / 2;
    std::vector<double> dx, dy, allX, allY;
    for (const Feature* f : camera->features) {
        if (!f->track) continue;
        const Feature* before = nullptr;
        for (const Feature* g : f->track->features)
            if (g->camera && g->camera->view == camera->view && g->camera->frame == takenFrame)
                before = g;
        if (!before) continue;
        const double px = double(before->position.x) * scale,
                     py = double(before->position.y) * scale;
        const double sx = double(f->position.x) * scale - px,
                     sy = double(f->position.y) * scale - py;
        if (!std::isfinite(sx) || !std::isfinite(sy)) continue;
        allX.push_back(sx);
        allY.push_back(sy);
        if (px >= takenBox[0] - margin && px <= takenBox[2] + margin &&
            py >= takenBox[1] - margin && py <= takenBox[3] + margin) {
            dx.push_back(sx);
            dy.push_back(sy);
        }
    }
    if (dx.size() < 3) {
        dx.swap(allX);
        dy.swap(allY);
    }
    const auto median = [](std::vector<double>& v) {
        if (v.empty()) return 0.0;
        std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    driftX += median(dx);
    driftY += median(dy);
    const double ix = std::round(driftX), iy = std::round(driftY);
    driftX -= ix;
    driftY -= iy;
    if (ix == 0.0 && iy == 0.0) return;
    if (!(std::fabs(ix) < w && std::fabs(iy) < h)) {
        std::fill(takenOn.begin(), takenOn.end(), -HUGE_VAL);
        return;
    }
    const int mx = int(ix), my = int(iy);
    movedOn.resize(n);
    const int x0 = std::max(0, mx), x1 = std::min(w, w + mx);
    Thread::forEachBlock(std::size_t(h), 32, [&](std::size_t r0, std::size_t r1) {
        for (int y = int(r0); y < int(r1); ++y) {
            double* to = movedOn.data() + std::size_t(y) * std::size_t(w);
            std::fill(to, to + w, -HUGE_VAL);
            if (y < my || y >= h + my) continue;
            const double* from = takenOn.data() + std::size_t(y - my) * std::size_t(w);
            std::copy(from + (x0 - mx), from + (x1 - mx), to + x0);
        }
    });
    takenOn.swap(movedOn);
}

double ClipSession::findVacated(double frame, int32_t features) {
    const int w = matteTaken.width(), h = matteTaken.height();
    const std::size_t n = std::size_t(w) * std::size_t(h);
    if (vacated.width() != w || vacated.height() != h || !vacated.pixels) {
        vacated.resize(w, h);
        vacated.allocate();
    }
    vacated.x.origin = vacated.x.start = matteTaken.x.origin;
    vacated.y.origin = vacated.y.start = matteTaken.y.origin;
    // The texels taken now are noted for the frames after in the same pass.
    // Per row: the vacated texels, and the first and last taken column.
    std::vector<std::size_t> counts(std::size_t(h), 0);
    std::vector<int> firstTaken(std::size_t(h), w), lastTaken(std::size_t(h), -1);
    Thread::forEachBlock(std::size_t(h), 16, [&](std::size_t r0, std::size_t r1) {
        for (std::size_t y = r0; y < r1; ++y) {
            const unsigned char* t = matteTaken.row(int(y));
            unsigned char* v = vacated.row(int(y));
            double* on = takenOn.data() + y * std::size_t(w);
            std::size_t c = 0;
            for (int x = 0; x < w; ++x) {
                v[x] = !t[x] && std::fabs(frame - on[x]) <= kVacatedFrames;
                c += v[x];
                if (!t[x]) continue;
                on[x] = frame;
                firstTaken[y] = std::min(firstTaken[y], x);
                lastTaken[y] = x;
            }
            counts[y] = c;
        }
    });
    std::size_t count = 0;
    int box[4] = {w, h, -1, -1};
    for (int y = 0; y < h; ++y) {
        count += counts[std::size_t(y)];
        if (lastTaken[std::size_t(y)] < 0) continue;
        box[0] = std::min(box[0], firstTaken[std::size_t(y)]);
        box[1] = std::min(box[1], y);
        box[2] = std::max(box[2], lastTaken[std::size_t(y)]);
        box[3] = y;
    }
    std::copy(box, box + 4, takenBox);
    takenFrame = frame;
    return n ? kVacatedShare * double(features) * double(count) / double(n) : 0.0;
}

void ClipSession::fillVacated(Camera* camera, double share, std::size_t before, Found* found) {
    int64_t on = 0;
    for (std::size_t i = 0; i < camera->features.size(); ++i) {
        const Feature* f = camera->features[i];
        if (!onTaken(vacated, f->position, camera->imageScale)) continue;
        if (i >= before || (f->track && !f->track->verified)) ++on;
    }
    const int64_t wanted = int64_t(share + 0.5) - on;
    if (wanted <= 0) return;
    struct Region {
        KLTFeatureDetector& d;
        Region(KLTFeatureDetector& detector, const KvTexture<unsigned char, unsigned char>& r)
            : d(detector) {
            d.setRegion(&r);
        }
        ~Region() { d.setRegion(nullptr); }
    } region(*detector_, vacated);
    detector_->detectFound(camera, int32_t(wanted), false, found ? found->corners.get() : nullptr);
}

std::vector<FeatureTrack*> ClipSession::startNewTracks(Camera* camera, bool startValid) {
    std::vector<FeatureTrack*> made;
    if (!camera) return made;
    const bool masked = camera == mattedCamera && matteTaken.pixels;
    std::vector<FeatureTrack*> started;
    for (Feature* feature : camera->features) {
        if (feature->track) continue;
        // Detection scores a corner over a neighbourhood, so a seed can lie
        // where the matte took the gradient away; its window would read the
        // masked pixels its tracked positions are kept off.
        if (masked && onTaken(matteTaken, feature->position, camera->imageScale)) continue;
        FeatureTrack* track = new FeatureTrack();
        track->addFeature(feature, 1.0f);
        started.push_back(track);
    }
    // The templates sampled on every thread: each reads the frame's image
    // and writes its own track; the tracks join the scene in feature order.
    const int32_t radius = tracker_->settings().patchRadius;
    const auto sample = [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            FeatureTrack* track = started[i];
            if (!track->startFromSeed(track->referenceFeature, radius)) track->valid = false;
        }
    };
    try {
        if (radius > 0) Thread::forEachBlock(started.size(), kSeedBlock, sample);
    } catch (...) {
        // The seeds stay untracked, as before the call.
        for (FeatureTrack* track : started) delete track;
        throw;
    }
    for (FeatureTrack* track : started) {
        if (!track->valid) {
            delete track;
            continue;
        }
        scene.addTrack(track);
        track->valid = startValid;
        made.push_back(track);
    }
    return made;
}

// ---- Frame steps --------------------------------------------------------------------

void ClipSession::trackSecondaryViews(Camera* camera, double f, bool backwards) {
    const float s = source.renderScale();
    for (int v = 1; v < source.views(); ++v) {
        Camera* other = scene.findCamera(v, f);
        if (!other) throwNull(__LINE__, "secondaryCamera2");
        // A secondary view's grey image is made as the principal view's is:
        // the views are tracked into each other and checked against
        // templates taken on the principal view.
        KvTexture<PixelSingleF> scratch;
        other->prepareImages(source.luma(v, f, scratch), false, s);
        tracker_->track(camera, other);
        if (settings.validating()) tracker_->validateMotionModel(other, backwards);
        // The forward pass keeps them until the frame's validation.
        if (backwards) other->releaseImages();
    }
}

std::function<void()> ClipSession::besideRefinement(Camera* camera, double next,
                                                    const SeedSettings* seeding, Found& found) {
    // Beside work only pays where it overlaps the refinement; done after the
    // fit, it would be done ahead of need only.
    if (!tracker_->refinesBeside()) return {};
    const bool ahead = readAhead && source.views() == 1 && next >= first && next <= last;
    if (!seeding && !ahead) return {};
    return [this, camera, next, seeding, ahead, &found] {
        // Charged to the stages whose work it is: the validation's figure is
        // the time the frame waited for the fit beyond it.
        const Clock::time_point t0 = Clock::now();
        if (seeding) {
            configure(*seeding, camera);
            found.corners = detector_->findInImages(camera);
            time.seed += seconds(t0);
        }
        if (ahead) prepareAhead(next);
        time.validate -= seconds(t0);
    };
}

// The refinement reads the features of the frame and of one it is fitted to,
// never the next frame's camera, whose images alone are made here.
void ClipSession::prepareAhead(double frame) {
    Camera* camera = scene.findCamera(0, frame);
    if (!camera) return;
    aheadCamera = camera;
    aheadFailure = nullptr;
    try {
        KvTexture<PixelSingleF> scratch;
        KvTexture<PixelSingleF>& grey = source.luma(0, frame, scratch);
        const Clock::time_point t0 = Clock::now();
        camera->prepareImages(grey, false, source.renderScale());
        time.prepare += seconds(t0);
    } catch (...) {
        // The frame's own step reports it, where a read made then would.
        aheadFailure = std::current_exception();
    }
}

bool ClipSession::madeAhead(const Camera* camera) {
    const bool made = camera && camera == aheadCamera;
    aheadCamera = nullptr;
    if (made && aheadFailure) std::rethrow_exception(std::exchange(aheadFailure, nullptr));
    return made;
}

void ClipSession::forward(double f) {
    if (!accepted()) return;
    JobScope job(settings.workers, settings.log);
    events->beginFrame(f);
    const double p = f - 1.0;
    const bool validation = settings.validating();
    const float s = source.renderScale();

    Camera* camera = scene.findCamera(0, f);
    KvTexture<PixelSingleF> scratch;
    KvTexture<PixelSingleF>* grey = madeAhead(camera) ? nullptr : &source.luma(0, f, scratch);
    // The source's reading of the frame is its own figure, not the prepare's.
    Clock::time_point t0 = Clock::now();
    StepSettings from;
    if (!steppingAt(p, from)) return;
    tracker_->setMatchThreshold(from.matchThreshold);

    Camera* previous = scene.findCamera(0, p);
    if (!previous) throwNull(__LINE__, "principalCamera1");
    const bool multiView = source.views() > 1;
    if (multiView) {
        for (int v = 1; v < source.views(); ++v) {
            Camera* other = scene.findCamera(v, p);
            if (!other) throwNull(__LINE__, "secondaryCamera1");
            tracker_->track(previous, other);
            if (validation) tracker_->validateMotionModel(other, false);
            other->releaseImages();
        }
        // Tracks started on p that no secondary view confirmed end here.
        std::vector<FeatureTrack*> kept;
        for (FeatureTrack* track : scene.tracks) {
            bool drop = track->referenceFeature && track->referenceFeature->camera == previous;
            if (drop)
                for (const Feature* feature : track->features)
                    if (feature->camera && feature->camera->view != 0) drop = false;
            if (drop)
                delete track;
            else
                kept.push_back(track);
        }
        scene.tracks.swap(kept);
        events->tracksDeleted();
    }

    if (!camera) throwNull(__LINE__, "principalCamera2");
    if (grey) camera->prepareImages(*grey, false, s);
    scratch.clear();
    applyMatte(camera, f);
    time.prepare += seconds(t0);
    t0 = Clock::now();
    tracker_->track(previous, camera);
    time.track += seconds(t0);
    t0 = Clock::now();
    if (from.smoothness > 0.0f) tracker_->validateSmoothness(previous, camera, from.smoothness);
    if (from.consistency > 0.0f) tracker_->validateConsistency(previous, camera, from.consistency);
    previous->releaseImages();
    // The detection's image part runs on the other threads while the motion
    // model is refined on the side thread; it is wasted when the frame keeps
    // enough tracks, so it is not done ahead where nothing overlaps it.
    SeedSettings seeding;
    if (!seedingAt(f, seeding)) return;
    Found found;
    if (validation)
        tracker_->validateMotionModel(camera, false,
                                      besideRefinement(camera, f + 1.0, &seeding, found));

    if (multiView) {
        trackSecondaryViews(camera, f, false);
        // A feature of f stays on its track only when a secondary view of f
        // confirmed it.
        for (Feature* feature : camera->features) {
            FeatureTrack* track = feature->track;
            if (!track || track->features.empty()) continue;
            if (track->features.back()->camera->frame != f) continue;
            bool confirmed = false;
            for (auto it = track->features.rbegin(); it != track->features.rend(); ++it) {
                if ((*it)->camera->frame != f) break;
                if ((*it)->camera->view != 0) {
                    confirmed = true;
                    break;
                }
            }
            if (!confirmed) track->removeFeature(feature);
        }
    }
    time.validate += seconds(t0);
    t0 = Clock::now();
    seed(f, seeding, camera, &found);
    time.seed += seconds(t0);
    forwardReached = f;
}

void ClipSession::backward(double f) {
    if (!accepted()) return;
    JobScope job(settings.workers, settings.log);
    events->beginFrame(f);
    Camera* next = scene.findCamera(0, f + 1.0);
    Camera* camera = scene.findCamera(0, f);
    if (!next) throwNull(__LINE__, "principalCameraPreviousFrame");
    if (!camera) throwNull(__LINE__, "principalCameraCurrentFrame");
    Clock::time_point t0 = Clock::now();
    if (!madeAhead(camera)) {
        KvTexture<PixelSingleF> scratch;
        KvTexture<PixelSingleF>& grey = source.luma(0, f, scratch);
        t0 = Clock::now();
        camera->prepareImages(grey, false, source.renderScale());
    }
    // The images were prepared again, so the matte is applied again: the
    // backward pass extends tracks as far from the masked pixels as the
    // forward pass keeps them.
    applyMatte(camera, f);
    time.prepare += seconds(t0);
    t0 = Clock::now();
    tracker_->track(next, camera);
    next->releaseImages();
    time.track += seconds(t0);
    t0 = Clock::now();
    const bool validation = settings.validating();
    Found unused;
    if (validation)
        tracker_->validateMotionModel(camera, true,
                                      besideRefinement(camera, f - 1.0, nullptr, unused));

    if (source.views() > 1) {
        trackSecondaryViews(camera, f, true);
        for (Feature* feature : camera->features) {
            FeatureTrack* track = feature->track;
            if (!track || track->features.empty()) continue;
            if (track->features.front()->camera->frame != f) continue;
            if (track->referenceFeature == feature) continue;
            bool confirmed = false;
            for (const Feature* member : track->features) {
                if (member->camera->frame != f) break;
                if (member->camera->view != 0) {
                    confirmed = true;
                    break;
                }
            }
            if (!confirmed) track->removeFeature(feature);
        }
    }
    if (f == first) camera->releaseImages();
    time.validate += seconds(t0);
}

// ---- Validation ---------------------------------------------------------------------

void ClipSession::betweenPasses() {
    if (!accepted()) return;
    JobScope job(settings.workers, settings.log);
    for (int i = 1; i < source.views(); ++i) {
        Camera* camera = scene.findCamera(i, last);
        if (!camera) throwNull(__LINE__, "secondaryCamera");
        camera->releaseImages();
    }
    if (settings.validating()) {
        removeRejected(false);
        return;
    }
    std::vector<FeatureTrack*> kept;
    kept.reserve(scene.tracks.size());
    for (FeatureTrack* track : scene.tracks) {
        if (track->countFlaggedCameraFeatures() < 2)
            delete track;
        else
            kept.push_back(track);
    }
    scene.tracks.swap(kept);
    events->tracksDeleted();
}

void ClipSession::end() {
    // Refused before it began, the run touched nothing.
    if (refusal && !checked) return;
    JobScope job(settings.workers, settings.log);
    const Clock::time_point t0 = Clock::now();
    // Without validation too: a track the tracker rejected whole (its window
    // stopped matching its seed's) would otherwise stay, and the solve, which
    // starts every track valid again, would take it back.
    removeRejected(true);
    const std::vector<Camera*> cameras(scene.cameras);
    for (Camera* camera : cameras)
        if (camera->frame > forwardReached && camera->frame <= last && camera->features.empty()) {
            if (camera == aheadCamera) aheadCamera = nullptr;
            scene.deleteCamera(camera);
        }
    // The pass is over: its images go back to the heap, none kept.
    reuse.reset();
    scene.releaseImages();
    time.validate += seconds(t0);
}

// ---- The whole run ------------------------------------------------------------------

void ClipSession::track(ClipSummary& summary) {
    const double start = first;
    const double stop = last;
    double& f = reached;
    summary.interrupted = false;
    summary.failure = ClipFailure();
    if (!accepted()) {
        summary.failure = refusal;
        return;
    }
    f = start;
    events->showing(f);
    keyFrame();
    // Off again however the run ends.
    struct ReadAhead {
        ClipSession& s;
        explicit ReadAhead(ClipSession& session) : s(session) { s.readAhead = true; }
        ~ReadAhead() {
            s.readAhead = false;
            s.aheadCamera = nullptr;
            s.aheadFailure = nullptr;
        }
    } readingAhead(*this);
    for (f = start + 1.0; f <= stop; f += 1.0) {
        // A key frame refused at its seeding steps no further.
        if (refusal) {
            f -= 1.0;
            break;
        }
        control->progress(
            fraction(0.0, settings.backwardPass ? 0.45 : 0.9, f - start, stop - start));
        if (control->interrupted()) {
            f -= 1.0;
            events->stopped();
            summary.interrupted = true;
            break;
        }
        events->showing(f - 1.0);
        forward(f);
        if (refusal) break;
    }
    if (settings.backwardPass && !refusal && !control->interrupted()) {
        betweenPasses();
        for (f = stop - 1.0; f >= start; f -= 1.0) {
            control->progress(fraction(0.45, 0.45, stop - f, stop - start));
            if (control->interrupted()) {
                f += 1.0;
                events->stopped();
                summary.interrupted = true;
                break;
            }
            events->showing(f + 1.0);
            backward(f);
            if (refusal) break;
        }
    }
    control->progress(0.95f);
    end();
    if (control->interrupted() && settings.validating()) {
        removeRejected(true);
        events->stopped();
        summary.interrupted = true;
    }
    scene.releaseImages();
    control->interrupted();

    summary.tracksPerFrame.clear();
    for (const Camera* c : scene.cameras) summary.tracksPerFrame.push_back(trackedFeatures(c));
    const double read = summary.seconds.read;
    summary.seconds = time;
    summary.seconds.read = read;
    summary.failure = refusal;
}

// ---- The solve ----------------------------------------------------------------------

namespace {

// A stage that answers false fails with the solver's own reason.
void requireStage(bool answer, const SolverRun& solver, int line) {
    if (answer) return;
    throw Exceptions::User::UnknownSolveError("unknown()", kSource, line, solver.outcome().message);
}

// The solver's failure being handled, as the summary tells it: the one
// place a failure's class is decoded.
ClipFailure currentFailure() {
    using namespace Exceptions::User;
    const auto frameOf = [](const UserException& e) {
        return e.userValues().empty() ? 0.0 : e.userValues()[0].doubleValue();
    };
    try {
        throw;
    } catch (const TripletInitFailed& e) {
        return ClipFailure{ClipFailure::eTripletInit, 0.0, e.userMessage()};
    } catch (const SolveFailed& e) {
        return ClipFailure{ClipFailure::eSolve, 0.0, e.userMessage()};
    } catch (const CalculateCameraFailed& e) {
        return ClipFailure{ClipFailure::eCalculateCamera, frameOf(e), e.userMessage()};
    } catch (const OptimiseCameraFailed& e) {
        return ClipFailure{ClipFailure::eOptimiseCamera, frameOf(e), e.userMessage()};
    } catch (const LensModelFailed& e) {
        return ClipFailure{ClipFailure::eLensModel, 0.0, e.userMessage()};
    } catch (const UnknownSolveError& e) {
        return ClipFailure{ClipFailure::eUnknown, 0.0, e.userMessage()};
    } catch (const UserException& e) {
        return ClipFailure{ClipFailure::eOther, 0.0, e.userMessage()};
    }
}

}  // namespace

void ClipSession::solve(const SolveOptions& o, KvProgressI* progress, ClipSummary& summary) {
    summary.solved = false;
    summary.failure = ClipFailure();
    std::string why;
    if (!o.check(&why)) {
        summary.failure = ClipFailure{ClipFailure::eRefused, 0.0, why};
        return;
    }
    try {
        runSolve(o, progress, summary);
    } catch (const Exceptions::User::UserException&) {
        summary.solved = false;
        summary.failure = currentFailure();
    }
}

void ClipSession::runSolve(const SolveOptions& o, KvProgressI* progress, ClipSummary& summary) {
    JobScope job(o.workers, o.log);
    auto report = [progress](float value) {
        if (progress) progress->setProgress(value);
    };
    report(0.0f);
    const bool nodal = o.rotationOnly();
    std::unique_ptr<SolverRun> solver =
        solverFactory ? solverFactory(&scene, nodal) : makeSequentialSolver(&scene, nodal);
    StructureAndMotionSettings settings;
    settings.nodal = nodal;
    settings.constantFocal = o.constantFocal();
    settings.focalGiven = o.focalGiven();
    settings.focalKnown = o.focalKnown();
    settings.setRootframe = o.setReferenceFrame;
    settings.rootKeyframe = float(o.referenceFrame);
    settings.numberOfViews = o.views;
    typedef StructureAndMotionSettings::Accuracy SolveAccuracy;
    settings.accuracy = o.accuracy == Accuracy::eHigh     ? SolveAccuracy::eHigh
                        : o.accuracy == Accuracy::eMedium ? SolveAccuracy::eMedium
                                                          : SolveAccuracy::eLow;
    settings.refineLens = o.lensRefined();
    if (o.views > 1) {
        if (o.constantInterAxialDistance)
            settings.constraints.insert(StructureAndMotionSettings::eConstantInterAxialDistance);
        if (o.constantInterAxialConvergence)
            settings.constraints.insert(StructureAndMotionSettings::eConstantInterAxialConvergence);
    }
    settings.firstFrame = o.firstFrame;
    settings.lastFrame = o.lastFrame;
    settings.log = o.log;
    solver->configure(settings);
    if (settings.focalGiven)
        for (Camera* camera : scene.cameras) {
            const auto given = o.focalAt.find(camera->frame);
            if (given != o.focalAt.end())
                camera->focal = given->second;
            else if (o.focalAt.empty())
                camera->focal = o.focalLengthPixels;
        }

    ClipTimings& spent = summary.seconds;
    summary.keyframes.clear();
    report(0.1f);
    Clock::time_point t0 = Clock::now();
    requireStage(solver->selectKeyframes(1.0f - float(o.keyframeSeparation)), *solver, __LINE__);
    spent.selectKeyframes = seconds(t0);

    LensDistortion::LensModel lens;
    lens.centreX = lens.centreY = 0.0f;
    lens.squeeze = 1.0f;
    lens.anamorphic = false;
    if (o.lens != LensType::eNone) lens = o.lensModel;
    if (o.lens == LensType::eUnknown) {
        report(0.15f);
        requireStage(solver->initialiseLensDistortion(lens, progress), *solver, __LINE__);
    }
    scene.lensModel = lens;

    report(0.0f);
    t0 = Clock::now();
    requireStage(solver->initialise(o.tripletInitialisation), *solver, __LINE__);
    spent.initialise = seconds(t0);
    report(0.1f);
    t0 = Clock::now();
    requireStage(solver->solve(false, progress, 0.1, 1.0), *solver, __LINE__);
    spent.solve = seconds(t0);
    t0 = Clock::now();
    solver->normaliseCoordinateFrame();
    spent.normalise = seconds(t0);
    summary.focalDeviation = solver->outcome().focalDeviation;
    summary.metric = solver->outcome().metric;
    // A solve whose numbers ran away is no solve, whatever the stages said.
    const float rms = float(scene.rmsReprojectionError(scene.points));
    if (!std::isfinite(rms))
        throw Exceptions::User::UnknownSolveError("unknown()", kSource, __LINE__);

    summary.solved = true;
    for (const Camera* c : scene.cameras)
        if (c->keyframe) summary.keyframes.push_back(int(c->frame));
    summary.rmsReprojectionError = scene.rmsReprojectionError(scene.points);
    const Camera* reference = scene.referenceCamera;
    summary.referenceFrame = reference ? int(reference->frame) : -1;
    summary.focalLengthPixels = reference ? reference->projection.intrinsics(0, 0) : NAN;
}

void solveClip(Scene& scene, const SolveOptions& options, ClipSummary& summary) {
    ClipSession session(scene);
    try {
        session.solve(options, nullptr, summary);
    } catch (const std::exception& e) {
        summary.solved = false;
        summary.failure = ClipFailure{ClipFailure::eOther, 0.0, e.what()};
    }
}

// ---- Options ------------------------------------------------------------------------

namespace {

bool fail(std::string* why, const char* text) {
    if (why) *why = text;
    return false;
}

}  // namespace

bool SeedSettings::check(std::string* why) const {
    if (features < 0) return fail(why, "the number of features is negative");
    if (separation < 0) return fail(why, "the feature separation is negative");
    if (!(detectionThreshold >= 0.0f && detectionThreshold <= 1.0f))
        return fail(why, "the detection threshold is not within 0 to 1");
    return true;
}

bool StepSettings::check(std::string* why) const {
    if (!(matchThreshold >= 0.0f && matchThreshold <= 1.0f))
        return fail(why, "the track threshold is not within 0 to 1");
    if (!(smoothness >= 0.0f && smoothness <= 1.0f))
        return fail(why, "the track smoothness is not within 0 to 1");
    if (!(consistency >= 0.0f && consistency <= 1.0f))
        return fail(why, "the track consistency is not within 0 to 1");
    return true;
}

bool TrackingOptions::check(std::string* why) const {
    if (!seedingAt && !seeding.check(why)) return false;
    if (!steppingAt && !stepping.check(why)) return false;
    const int v = int(validation);
    if (v < 0 || v > 2) return fail(why, "the track validation is not one of its choices");
    if (!(refillRatio > 0.0f && refillRatio <= 1.0f))
        return fail(why, "the refill ratio is not within 0 to 1");
    if (patchRadius < 0) return fail(why, "the patch radius is negative");
    if (!checkLens(lens, why)) return false;
    if (workers < 0) return fail(why, "the worker count is negative");
    return true;
}

namespace {

// Whether 1 + b r2 + c r2^2 stays above 0 for r2 in 0..1.
bool positiveOnUnitDisc(double b, double c) {
    if (!(1.0 + b + c > 0.0)) return false;
    if (c <= 0.0) return true;
    const double at = -b / (2.0 * c);
    return !(at > 0.0 && at < 1.0) || 1.0 + b * at + c * at * at > 0.0;
}

}  // namespace

bool checkLens(const LensDistortion::LensModel& lens, std::string* why) {
    if (lens.anamorphic && !(lens.squeeze > 0.0f && std::isfinite(lens.squeeze)))
        return fail(why, "the lens squeeze is not above 0");
    const LensDistortion::DistortionCoefficients k =
        LensDistortion::DistortionCoefficients::fromLens(lens);
    const double terms[] = {k.k1x,   k.k1y,   k.k2x,        k.k2y,
                            k.asymX, k.asymY, lens.centreX, lens.centreY};
    for (double t : terms)
        if (!std::isfinite(t)) return fail(why, "a lens distortion term is not a number");
    // A y^2 term adds at most its negative part times r^2 to x's denominator
    // (y^2 <= r^2), and the other way round.
    if (!positiveOnUnitDisc(double(k.k1x) + std::min(0.0, k.asymX), double(k.k2x)) ||
        !positiveOnUnitDisc(double(k.k1y) + std::min(0.0, k.asymY), double(k.k2y)))
        return fail(why,
                    "the lens distortion's denominator reaches 0 within half the frame's width of "
                    "its centre");
    return true;
}

bool SolveOptions::constantFocal() const {
    switch (focal) {
        case FocalLengthType::eApproximateConstant:
        case FocalLengthType::eUnknownConstant:
            return true;
        case FocalLengthType::eKnown:
            return !focalKeyed;
        default:
            return false;
    }
}

bool SolveOptions::focalGiven() const {
    return focal == FocalLengthType::eKnown || focal == FocalLengthType::eApproximateVarying ||
           focal == FocalLengthType::eApproximateConstant;
}

bool SolveOptions::givenFocalsArePositive() const {
    if (!focalGiven()) return true;
    const auto positive = [](double f) { return f > 0.0 && std::isfinite(f); };
    if (focalAt.empty()) return positive(focalLengthPixels);
    for (const auto& entry : focalAt)
        if (!positive(entry.second)) return false;
    return true;
}

bool SolveOptions::check(std::string* why) const {
    const int f = int(focal), m = int(motion), a = int(accuracy), l = int(lens);
    if (f < 0 || f > 4) return fail(why, "the focal length type is not one of its choices");
    if (m < 0 || m > 1) return fail(why, "the camera motion is not one of its choices");
    if (a < 0 || a > 2) return fail(why, "the keyframe accuracy is not one of its choices");
    if (l < 0 || l > 3) return fail(why, "the lens distortion is not one of its choices");
    if (lastFrame >= 0 && lastFrame < firstFrame)
        return fail(why, "the last frame comes before the first");
    if (!(keyframeSeparation >= 0.0 && keyframeSeparation <= 1.0))
        return fail(why, "the keyframe separation is not within 0 to 1");
    if (!std::isfinite(referenceFrame)) return fail(why, "the reference frame is not a number");
    if (!givenFocalsArePositive())
        return fail(why, "a given focal length is not a positive number of pixels");
    if (lens != LensType::eNone && !checkLens(lensModel, why)) return false;
    if (views < 1) return fail(why, "there is no view");
    if (workers < 0) return fail(why, "the worker count is negative");
    return true;
}

}  // namespace MultiView
}  // namespace Halden
