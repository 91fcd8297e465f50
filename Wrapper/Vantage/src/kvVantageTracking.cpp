// Track Features: the run's set-up and key frame, seeding, the forward and
// backward frame steps, validation, the in-call loop and the render-driven
// step. Every per-pixel operation is one template over the host pixel type.

#include <algorithm>
#include <functional>
#include <iostream>
#include <sstream>

#include "kvException.h"
#include "kvExceptionStack.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvFunctor.h"
#include "kvGradientTracker.h"
#include "kvKLTFeatureDetector.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPixelFunctor.h"
#include "kvVantageEffect.h"
#include "kvVantageUtilities.h"
#include "kvWrapperClip.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Vantage {

namespace {

// Error reports name the effect's source, wherever the handler lives.
const char* const kFile = "Wrapper/Vantage/src/kvVantageEffect";
const char* const kSource = "Wrapper/Vantage/src/kvVantageTracking";

constexpr float kRefillRatio = 0.95f;
constexpr int kPatchRadius = 5;

// The one-channel matte of a host pixel type's channel depth.
template <class P>
struct MatteOf;
template <>
struct MatteOf<PixelARGB8> {
    typedef PixelSingle8 type;
};
template <>
struct MatteOf<PixelARGB16> {
    typedef PixelSingle16 type;
};
template <>
struct MatteOf<PixelARGBF> {
    typedef PixelSingleF type;
};

// An empty texture with another texture's size, origin, start and edge modes.
template <class Out, class In>
void allocateLike(KvTexture<Out>& out, const KvTexture<In>& in) {
    out.clear();
    out.x = in.x;
    out.y = in.y;
    out.allocate();
}

// Grey (or another one-channel float) image by SensibleCopy: colour to the
// mean of R, G and B over white; the fill value follows the same rule.
template <class In>
void sensibleGrey(const KvTexture<In>& in, KvTexture<PixelSingleF>& grey) {
    allocateLike(grey, in);
    PixelFunctor::SensibleCopy op;
    op(in.fillValue, grey.fillValue);
    Processor::Functor2<In, PixelSingleF, PixelFunctor::SensibleCopy> copy(op);
    copy.process(const_cast<KvTexture<In>*>(&in), &grey);
}

bool isValidation(std::int32_t v) {
    return v == 1 || v == 2;
}

// A comparison with a NaN counts as a change.
bool renderScaleChanged(const GmVec2& now, const GmVec2& atStart) {
    return !(now.x == atStart.x) || !(now.y == atStart.y);
}

// The latched flag, or the callback's answer, which is then latched.
bool isInterrupted(Wrapper::HostI* host) {
    if (!host) return false;
    KvInterruptor* interruptor = host->getInterruptor();
    if (!interruptor) return false;
    if (interruptor->state != 0) return true;
    if (interruptor->check && interruptor->check(interruptor->context, &interruptor->argument)) {
        interruptor->state = 1;
        return true;
    }
    return false;
}

double clampFrame(double f, double start, double stop) {
    if (start > f) return start;
    return std::min(stop, f);
}

std::string frameText(double f) {
    std::ostringstream os;
    os << f;
    return os.str();
}

// 0 .. span x a / b with both differences first narrowed to float.
float fraction(double offset, double span, double a, double b) {
    const float fa = float(a);
    const float fb = float(b);
    return float(offset + span * double(fa) / double(fb));
}

void reportCaught(Exceptions::ExceptionI& e, int line) {
    std::cout << kFile << ":" << line << " caught exception ";
    Exceptions::ExceptionStack::formatEntry(std::cout, e.record());
    std::cout << std::endl;
    Exceptions::ExceptionStack::push(e, 0, "unknown()", kFile, line + 1);
}

// Empties every group entry naming a track the scene no longer holds. Runs
// right after each bulk deletion, before any new track can take a freed
// address.
void forgetDeletedTracks(VantageDataStore& data) {
    // Most runs have no groups: the scene's tracks are not even looked at.
    bool named = false;
    for (const std::vector<MultiView::FeatureTrack*>& group : data.trackGroups)
        for (const MultiView::FeatureTrack* entry : group) named = named || entry;
    if (!named) return;
    std::vector<const MultiView::FeatureTrack*> live(data.scene.tracks.begin(),
                                                     data.scene.tracks.end());
    const std::less<const MultiView::FeatureTrack*> before;
    std::sort(live.begin(), live.end(), before);
    for (std::vector<MultiView::FeatureTrack*>& group : data.trackGroups)
        for (MultiView::FeatureTrack*& entry : group)
            if (entry && !std::binary_search(live.begin(), live.end(), entry, before))
                entry = nullptr;
}

void removeRejected(VantageDataStore& data, MultiView::FeatureTracker* tracker, bool all) {
    if (!tracker) return;
    tracker->removeRejectedTracks(all);
    forgetDeletedTracks(data);
}

// The end of a run: rejected (or, without validation, untracked) data
// goes, and no camera keeps its images.
void cleanUpRun(VantageDataStore& data, MultiView::FeatureTracker* tracker, bool validation) {
    if (validation)
        removeRejected(data, tracker, true);
    else
        for (MultiView::Camera* camera : data.scene.cameras) camera->deleteUntrackedFeatures();
    data.scene.releaseImages();
}

// The store as it was before a run, put back when the run is declined or
// fails, so that a press that tracks nothing loses nothing.
class StoreSnapshot {
public:
    explicit StoreSnapshot(VantageDataStore& data) : data_(data), taken_(data.save(text_)) {}
    void restore() {
        if (!taken_) return;
        text_.clear();
        text_.seekg(0);
        data_.load(text_);
        data_.scene.releaseImages();
    }

private:
    VantageDataStore& data_;
    std::stringstream text_;
    bool taken_;
};

GmVec2 renderScaleOf(Wrapper::HostI* host) {
    return host ? host->getRenderScale() : GmVec2(1.0f, 1.0f);
}

float meanScale(const GmVec2& s) {
    return (s.x + s.y) * 0.5f;
}

// A secondary view's grey image. It is made as the principal view's is
// (the mean of R, G and B over white): the views are tracked into each other
// and checked against templates taken on the principal view, so a luma image
// on the storage scale would put features of the same picture elsewhere.
template <class P>
void prepareCameraImage(MultiView::Camera* camera, const KvTexture<P>& image, bool, int level,
                        float s) {
    KvTexture<PixelSingleF> grey;
    sensibleGrey(image, grey);
    camera->prepareImages(grey, level != 0, s);
}

[[noreturn]] void throwNull(int line, const char* what) {
    throw Exceptions::NullPointer("unknown()", kSource, line, what);
}

}  // namespace

// ---- The command and the render-facing overrides -----------------------------------

void VantageEffect::trackFeaturesPressed() {
    setEnabled("lineSelectable", true);
    if (trackFeatures()) trackStatsPending = true;
}

bool VantageEffect::trackFeatures() {
    attachDataStoreDelegate();
    if (needsLoad) loadDataStore();
    if (!store.scene.cameras.empty()) {
        if (sendMessage("Warning!\nThis will overwrite your current track data.\nProceed?", 4) == 2)
            return false;
    }
    double start = 0.0, stop = 0.0;
    if (!getAnalysisRange(start, stop)) {
        start = getCurrentFrame();
        stop = start + 1.0;
    }
    const bool renderDriven =
        !usesParamStorage() && getBoolParam("renderAnalysis", getCurrentFrame());
    keyFrameReady = false;
    setBoolParam("keyframePointsOnly", false);
    setEnabled("keyframePointsOnly", false);
    if (renderDriven) {
        const std::int32_t mode = getHostDescription().analysisMode;
        if (mode == 2) {
            rangeStart = start;
            rangeStop = stop;
            setAnalysisState(1);
            nextAnalysisFrame = start;
            if (getHost()) getHost()->setCurrentFrame(start);
            return true;
        }
        if (mode != 1) return true;
    }
    rangeStart = start;
    rangeStop = stop;
    auto_ref<Wrapper::Clip> source = getClip("source", false);
    const Wrapper::PixelFormat format =
        source ? source->getPixelFormat() : Wrapper::makePixelFormat(Wrapper::eComponentRGBA, 8);
    if (Wrapper::pixelFormatComponents(format) != 2) return true;
    switch (Wrapper::pixelFormatBits(format)) {
        case 8:
            trackFeaturesLoop<PixelARGB8>();
            break;
        case 16:
            trackFeaturesLoop<PixelARGB16>();
            break;
        case 32:
            trackFeaturesLoop<PixelARGBF>();
            break;
        default:
            break;
    }
    return true;
}

bool VantageEffect::requestFrames(const std::string& clip) {
    const double t = getCurrentFrame();
    requestFrameRange(clip, t, t);
    const std::int32_t state = getAnalysisState();
    if (state == 1 || state == 2) requestFrameRange(clip, t + 1.0, t + 1.0);
    return true;
}

std::string& VantageEffect::getUserMessage() {
    userMessage.clear();
    const std::int32_t state = getAnalysisState();
    if (state == 1) userMessage = "Tracking Forwards Frame : " + frameText(getCurrentFrame());
    if (state == 2) userMessage = "Tracking Backwards Frame : " + frameText(getCurrentFrame());
    return userMessage;
}

bool VantageEffect::fetchInvertedMask(KvTexture<PixelSingleF>& texture, int frame) {
    if (!fetchImage("mask", texture, Wrapper::ePlaneMask, -1, nullptr, frame)) return false;
    PixelFunctor::Invert op;
    Processor::Functor1<PixelSingleF, PixelFunctor::Invert> invert(op);
    invert.process(&texture);
    texture.fillValue.value() = 1.0f;
    texture.setEdgeModes(0, 0);
    return true;
}

// ---- Set-up -------------------------------------------------------------------------

template <class P>
bool VantageEffect::startTracking() {
    const double t = getCurrentFrame();
    const std::int32_t v = getIntParam("trackValidation", t);
    VantageDataStore& data = dataStore();

    featureTracker.reset();
    featureDetector.reset(new MultiView::KLTFeatureDetector());
    MultiView::GradientTracker* tracker =
        new MultiView::GradientTracker(&data.scene, featureDetector.get());
    tracker->patchRadius = kPatchRadius;
    tracker->matchThreshold = 0.7f;
    tracker->rotatingCamera = false;
    tracker->useKnownCameras = false;
    featureTracker.reset(tracker);
    tracker->rotatingCamera = v == 1;

    data.scene.deleteTracksForRetracking();
    forgetDeletedTracks(data);
    for (MultiView::Camera* camera : data.scene.cameras) camera->deleteUntrackedFeatures();

    Wrapper::HostI* host = getHost();
    const double aspect = host ? host->getPixelAspectRatio() : 1.0;
    const GmVec2 scale = renderScaleOf(host);

    KvTexture<P> image;
    if (!fetchImage("source", image, Wrapper::ePlaneMain, -1, nullptr, t))
        throwFetchNonOptionalImageFailed("source", t);
    const KvRectI window{image.x.origin, image.y.origin, image.x.origin + image.width() - 1,
                         image.y.origin + image.height() - 1};

    trackingRenderScale = renderScaleOf(host);
    if (trackingRenderScale.x != 1.0f || trackingRenderScale.y != 1.0f ||
        !(trackingRenderScale.x == trackingRenderScale.x) ||
        !(trackingRenderScale.y == trackingRenderScale.y)) {
        if (sendMessage("Warning!\n To obtain the best results, it is recommended you track at "
                        "full resolution.\nProceed?",
                        4) == 2)
            return false;
    }

    for (double f = rangeStart; f <= rangeStop; f += 1.0) {
        for (std::int32_t i = 0; i < getNumberOfViews(); ++i) {
            MultiView::Camera* camera = data.scene.findCamera(i, f);
            if (!camera)
                camera =
                    data.scene.addCamera(i, window, f, (scale.x + scale.y) / 2.0f, float(aspect));
            camera->primaryView = i == 0;
        }
    }
    return true;
}

// The matte of a frame, when there is one, takes the masked pixels out of
// the camera's analysis gradient, which detection and the tracks' check of
// a tracked window read.
template <class P>
void VantageEffect::applyMatte(MultiView::Camera* camera, double frame) {
    typedef typename MatteOf<P>::type M;
    mattedCamera = nullptr;
    KvTexture<M> matte;
    if (!fetchImage("mask", matte, Wrapper::ePlaneMask, -1, nullptr, frame)) return;
    PixelFunctor::Invert invert;
    Processor::Functor1<M, PixelFunctor::Invert> inverter(invert);
    inverter.process(&matte);
    KvTexture<PixelSingleF> mask;
    sensibleGrey(matte, mask);
    // Every accepted window of a track lies off the masked pixels, not only
    // the template the check reads.
    const auto* tracker = dynamic_cast<const MultiView::GradientTracker*>(featureTracker.get());
    camera->resizeImage(mask, tracker ? tracker->windowReach(*camera) : 0.0f);
    mattedCamera = camera;
}

template <class P>
void VantageEffect::setUpKeyFrame() {
    const double t = getCurrentFrame();
    KvTexture<P> keyImage;
    if (!fetchImage("source", keyImage, Wrapper::ePlaneMain, -1, nullptr, t))
        throwFetchNonOptionalImageFailed("source", t);
    VantageDataStore& data = dataStore();
    const std::int32_t v = getIntParam("trackValidation", t);
    const GmVec2 scale = renderScaleOf(getHost());

    MultiView::Camera* keyCamera = nullptr;
    for (std::int32_t i = 0; i < getNumberOfViews(); ++i) {
        MultiView::Camera* camera = data.scene.findCamera(i, rangeStart);
        if (!camera) throwNull(__LINE__, "camera");
        // The principal view of the key frame is the image already fetched.
        KvTexture<P> fetched;
        const bool again = i != 0 || t != rangeStart;
        if (again && !fetchImage("source", fetched, Wrapper::ePlaneMain, -1, nullptr, rangeStart))
            throwFetchNonOptionalImageFailed("source", rangeStart);
        KvTexture<PixelSingleF> grey;
        sensibleGrey(again ? fetched : keyImage, grey);
        camera->prepareImages(grey, false, meanScale(renderScaleOf(getHost())));
        if (i != 0) continue;
        keyCamera = camera;
        applyMatte<P>(camera, rangeStart);
    }
    // Without a view there is no key camera; seeding reports it.
    seedFeatures<P>(rangeStart, meanScale(scale), keyCamera, isValidation(v), keyImage);
}

// ---- Seeding ------------------------------------------------------------------------

template <class P>
void VantageEffect::seedFeatures(double time, float scale, MultiView::Camera* camera,
                                 bool validation, const KvTexture<P>& image,
                                 MultiView::FeatureDetector::Found* found) {
    const std::int32_t n = getIntParam("numberFeatures", time);
    configureDetector(time);
    featureTracker->seedFeatures(camera, n, kRefillRatio, found);
    const std::vector<MultiView::FeatureTrack*> tracks =
        startNewTracks(*featureTracker, camera, !validation);
    const float white = float(P::kWhite);
    for (MultiView::FeatureTrack* track : tracks) {
        const GmVec2 at = track->referenceFeature->position;
        const int px = int(at.x * scale);
        const int py = int(at.y * scale);
        int step, run;
        const int col = image.x.index(px, &step, &run);
        const int row = image.y.index(py, &step, &run);
        const P& pixel =
            (col < 0 || row < 0 || !image.pixels) ? image.fillValue : image.row(row)[col];
        track->colour.r() = float(pixel.r()) / white;
        track->colour.g() = float(pixel.g()) / white;
        track->colour.b() = float(pixel.b()) / white;
    }
}

void VantageEffect::configureDetector(double time) {
    const double threshold = getDoubleParam("featureThreshold", time);
    const std::int32_t separation = getIntParam("featureSeparation", time);
    if (auto* klt = dynamic_cast<MultiView::KLTFeatureDetector*>(featureDetector.get())) {
        klt->separation = separation;
        klt->threshold = float(1.0 - threshold);
    }
}

std::vector<MultiView::FeatureTrack*> VantageEffect::startNewTracks(
    MultiView::FeatureTracker& tracker, MultiView::Camera* camera, bool startValid) {
    std::vector<MultiView::FeatureTrack*> made;
    if (!camera) return made;
    const KvTexture<GmVec2, GmVec2>& gradient = camera->gradientImage;
    const bool masked = camera == mattedCamera && gradient.pixels;
    for (MultiView::Feature* feature : camera->features) {
        if (feature->track) continue;
        // Detection scores a corner over a neighbourhood, so a seed can lie
        // where the matte took the gradient away; its window would read the
        // masked pixels its tracked positions are kept off.
        if (masked) {
            const float s = float(camera->imageScale);
            const GmVec2 g = gradient.sample(feature->position.x * s, feature->position.y * s);
            if (g.x == 0.0f && g.y == 0.0f) continue;
        }
        MultiView::FeatureTrack* track = new MultiView::FeatureTrack();
        track->addFeature(feature, 1.0f);
        if (tracker.patchRadius > 0 && !track->startFromSeed(feature, tracker.patchRadius))
            track->valid = false;
        if (!track->valid) {
            delete track;
            continue;
        }
        tracker.scene->addTrack(track);
        track->valid = startValid;
        made.push_back(track);
    }
    return made;
}

// ---- Frame steps --------------------------------------------------------------------

template <class P>
void VantageEffect::trackSecondaryViews(MultiView::Camera* camera, double f, float s,
                                        bool validation, bool backwards) {
    VantageDataStore& data = dataStore();
    for (std::int32_t v = 1; v < getHost()->getNumberOfViews(); ++v) {
        MultiView::Camera* other = data.scene.findCamera(v, f);
        if (!other) throwNull(__LINE__, "secondaryCamera2");
        KvTexture<P> image;
        if (!fetchImage("source", image, Wrapper::ePlaneMain, -1, nullptr, f))
            throwFetchNonOptionalImageFailed("source", f);
        prepareCameraImage<P>(other, image, false, 0, s);
        featureTracker->track(camera, other);
        if (validation) featureTracker->validateMotionModel(other, backwards);
        // The forward pass keeps them until the frame's validation.
        if (backwards) other->releaseImages();
    }
}

template <class P>
void VantageEffect::trackFrame(double f) {
    Wrapper::HostI* host = getHost();
    if (renderScaleChanged(renderScaleOf(host), trackingRenderScale))
        throw Exceptions::User::ZoomUnsupported("unknown()", kSource, __LINE__);
    const double p = f - 1.0;
    const bool validation = isValidation(getIntParam("trackValidation", f));
    VantageDataStore& data = dataStore();
    const float s = meanScale(renderScaleOf(host));

    // One fetch of f serves its grey image and its seeds' colours.
    KvTexture<P> image;
    if (!fetchImage("source", image, Wrapper::ePlaneMain, -1, nullptr, f))
        throwFetchNonOptionalImageFailed("source", f);
    const double matchThreshold = getDoubleParam("matchThreshold", p);
    const float smoothness = float(getDoubleParam("smoothnessThreshold", p));
    const float consistency = float(getDoubleParam("consistencyThreshold", p));
    featureTracker->matchThreshold = float(matchThreshold);

    MultiView::Camera* previous = data.scene.findCamera(0, p);
    if (!previous) throwNull(__LINE__, "principalCamera1");
    const bool multiView = host && host->getNumberOfViews() > 1;
    if (multiView) {
        for (std::int32_t v = 1; v < host->getNumberOfViews(); ++v) {
            MultiView::Camera* other = data.scene.findCamera(v, p);
            if (!other) throwNull(__LINE__, "secondaryCamera1");
            featureTracker->track(previous, other);
            if (validation) featureTracker->validateMotionModel(other, false);
            other->releaseImages();
        }
        // Tracks started on p that no secondary view confirmed end here.
        std::vector<MultiView::FeatureTrack*> kept;
        for (MultiView::FeatureTrack* track : data.scene.tracks) {
            bool drop = track->referenceFeature && track->referenceFeature->camera == previous;
            if (drop)
                for (const MultiView::Feature* feature : track->features)
                    if (feature->camera && feature->camera->view != 0) drop = false;
            if (drop)
                delete track;
            else
                kept.push_back(track);
        }
        data.scene.tracks.swap(kept);
        forgetDeletedTracks(data);
    }

    MultiView::Camera* camera = data.scene.findCamera(0, f);
    if (!camera) throwNull(__LINE__, "principalCamera2");
    {
        KvTexture<PixelSingleF> grey;
        sensibleGrey(image, grey);
        camera->prepareImages(grey, false, s);
    }
    applyMatte<P>(camera, f);
    featureTracker->track(previous, camera);
    if (smoothness > 0.0f) featureTracker->validateSmoothness(previous, camera, smoothness);
    if (consistency > 0.0f) featureTracker->validateConsistency(previous, camera, consistency);
    previous->releaseImages();
    // The detection's image part runs on the other threads while the motion
    // model is refined on the side thread; it is wasted when the frame keeps
    // enough tracks, so it is not done ahead where nothing overlaps it.
    std::unique_ptr<MultiView::FeatureDetector::Found> found;
    std::function<void()> findAhead;
    if (featureTracker->refinesBeside() && featureTracker->detector)
        findAhead = [&] {
            configureDetector(f);
            found = featureTracker->detector->findInImages(camera);
        };
    if (validation) featureTracker->validateMotionModel(camera, false, findAhead);

    if (multiView) {
        trackSecondaryViews<P>(camera, f, s, validation, false);
        // A feature of f stays on its track only when a secondary view of f
        // confirmed it.
        for (MultiView::Feature* feature : camera->features) {
            MultiView::FeatureTrack* track = feature->track;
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
    seedFeatures<P>(f, s, camera, validation, image, found.get());
}

template <class P>
void VantageEffect::trackFrameBackwards(double f) {
    Wrapper::HostI* host = getHost();
    if (renderScaleChanged(renderScaleOf(host), trackingRenderScale))
        throw Exceptions::User::ZoomUnsupported("unknown()", kSource, __LINE__);
    VantageDataStore& data = dataStore();
    MultiView::Camera* next = data.scene.findCamera(0, f + 1.0);
    MultiView::Camera* camera = data.scene.findCamera(0, f);
    if (!next) throwNull(__LINE__, "principalCameraPreviousFrame");
    if (!camera) throwNull(__LINE__, "principalCameraCurrentFrame");
    const float s = meanScale(renderScaleOf(host));
    {
        KvTexture<P> image;
        if (!fetchImage("source", image, Wrapper::ePlaneMain, -1, nullptr, f))
            throwFetchNonOptionalImageFailed("source", f);
        KvTexture<PixelSingleF> grey;
        sensibleGrey(image, grey);
        camera->prepareImages(grey, false, s);
    }
    // The images were prepared again, so the matte is applied again: the
    // backward pass extends tracks as far from the masked pixels as the
    // forward pass keeps them.
    applyMatte<P>(camera, f);
    featureTracker->track(next, camera);
    next->releaseImages();
    const bool validation = isValidation(getIntParam("trackValidation", f));
    if (validation) featureTracker->validateMotionModel(camera, true);

    if (host && host->getNumberOfViews() > 1) {
        trackSecondaryViews<P>(camera, f, s, validation, true);
        for (MultiView::Feature* feature : camera->features) {
            MultiView::FeatureTrack* track = feature->track;
            if (!track || track->features.empty()) continue;
            if (track->features.front()->camera->frame != f) continue;
            if (track->referenceFeature == feature) continue;
            bool confirmed = false;
            for (const MultiView::Feature* member : track->features) {
                if (member->camera->frame != f) break;
                if (member->camera->view != 0) {
                    confirmed = true;
                    break;
                }
            }
            if (!confirmed) track->removeFeature(feature);
        }
    }
    if (f == rangeStart) camera->releaseImages();
}

// ---- Validation ---------------------------------------------------------------------

template <class P>
void VantageEffect::validateTracks(double time) {
    VantageDataStore& data = dataStore();
    for (std::int32_t i = 1; i < getNumberOfViews(); ++i) {
        MultiView::Camera* camera = data.scene.findCamera(i, time);
        if (!camera) throwNull(__LINE__, "secondaryCamera");
        camera->releaseImages();
    }
    const std::int32_t v = getIntParam("trackValidation", time);
    if (isValidation(v)) {
        removeRejected(data, featureTracker.get(), false);
        return;
    }
    if (v != 0) return;
    std::vector<MultiView::FeatureTrack*> kept;
    kept.reserve(data.scene.tracks.size());
    for (MultiView::FeatureTrack* track : data.scene.tracks) {
        if (track->countFlaggedCameraFeatures() < 2)
            delete track;
        else
            kept.push_back(track);
    }
    data.scene.tracks.swap(kept);
    forgetDeletedTracks(data);
}

// ---- The in-call loop ---------------------------------------------------------------

template <class P>
void VantageEffect::trackFeaturesLoop() {
    StoreSnapshot before(dataStore());
    bool started = false;
    try {
        started = startTracking<P>();
    } catch (...) {
        before.restore();
        throw;
    }
    if (!started) {
        before.restore();
        return;
    }
    const bool r = !usesParamStorage() && getBoolParam("renderAnalysis", getCurrentFrame());
    Wrapper::HostI* host = getHost();
    auto_ref<KvProgressI> progress;
    if (host) progress = host->createProgress("Tracking Features");
    NullRedirector quiet(std::cerr);
    dataStore();
    const double start = rangeStart;
    const double stop = rangeStop;
    double f = start;
    auto report = [&](float value) {
        if (progress) progress->setProgress(value);
    };
    auto moveHost = [&](double frame) {
        if (r && host) host->setCurrentFrame(frame);
    };
    // Unless the host analyses in the call and renders were not asked for,
    // the host ends on the clamped last frame.
    auto finalFrame = [&]() {
        if (!r && getHostDescription().analysisMode == 1) return;
        if (host) host->setCurrentFrame(clampFrame(f, start, stop));
    };
    try {
        moveHost(f);
        setUpKeyFrame<P>();
        for (f = start + 1.0; f <= stop; f += 1.0) {
            report(fraction(0.0, 0.45, f - start, stop - start));
            if (isInterrupted(host)) {
                f -= 1.0;
                setAnalysisState(0);
                break;
            }
            moveHost(f - 1.0);
            trackFrame<P>(f);
        }
        if (!isInterrupted(host)) {
            validateTracks<P>(stop);
            for (f = stop - 1.0; f >= start; f -= 1.0) {
                report(fraction(0.45, 0.45, stop - f, stop - start));
                if (isInterrupted(host)) {
                    f += 1.0;
                    setAnalysisState(0);
                    break;
                }
                moveHost(f + 1.0);
                trackFrameBackwards<P>(f);
            }
        }
        report(0.95f);
        VantageDataStore& current = dataStore();
        const bool validation = isValidation(getIntParam("trackValidation", start));
        cleanUpRun(current, featureTracker.get(), validation);
        if (isInterrupted(host) && validation) {
            removeRejected(current, featureTracker.get(), true);
            setAnalysisState(0);
        }
        current.scene.releaseImages();
        isInterrupted(host);
        saveDataStore();
        report(1.0f);
    } catch (Exceptions::User::ZoomUnsupported&) {
        setAnalysisState(0);
        before.restore();
        sendMessage(
            "Error!\n Don't modify the zoom level while tracking when the "
            "Resolution/Down sampling popup is set to Auto",
            2);
    } catch (Exceptions::ExceptionI& e) {
        setAnalysisState(0);
        before.restore();
        reportCaught(e, __LINE__);
        finalFrame();
        throw;
    } catch (...) {
        setAnalysisState(0);
        before.restore();
        throw;
    }
    finalFrame();
}

// ---- The render-driven step ---------------------------------------------------------

template <class P>
bool VantageEffect::trackFrameStep() {
    Wrapper::HostI* host = getHost();
    const double t = getCurrentFrame();
    // A run that stops early after its set-up gets the end-of-run clean-up,
    // so that no unjudged track or held image stays behind.
    auto abandon = [&]() {
        const std::int32_t state = getAnalysisState();
        setAnalysisState(0);
        if ((state == 1 || state == 2) && keyFrameReady && featureTracker)
            cleanUpRun(dataStore(), featureTracker.get(),
                       isValidation(getIntParam("trackValidation", rangeStart)));
    };
    if (t != nextAnalysisFrame) {
        abandon();
        return !isInterrupted(host);
    }
    NullRedirector quiet(std::cerr);
    auto_ref<KvProgressI> progress;
    double next = t;
    bool move = false;
    try {
        const std::int32_t state = getAnalysisState();
        if (state == 1 && !keyFrameReady) {
            StoreSnapshot before(dataStore());
            if (!startTracking<P>()) {
                before.restore();
                setAnalysisState(0);
                return false;
            }
            setUpKeyFrame<P>();
            keyFrameReady = true;
            if (isInterrupted(host)) {
                abandon();
            } else if (rangeStop <= rangeStart) {
                // One frame: nothing to track either way; the run ends as
                // the in-call loop's does.
                validateTracks<P>(rangeStop);
                abandon();
            } else {
                next = t + 1.0;
                move = true;
            }
        } else if (state == 1) {
            if (host) progress = host->createProgress("Tracking forwards: frame=" + frameText(t));
            if (progress)
                progress->setProgress(fraction(0.0, 0.5, t - rangeStart, rangeStop - rangeStart));
            trackFrame<P>(t);
            if (isInterrupted(host)) {
                abandon();
            } else if (t == rangeStop) {
                validateTracks<P>(rangeStop);
                setAnalysisState(2);
                next = t - 1.0;
                move = true;
            } else {
                next = t + 1.0;
                move = true;
            }
        } else if (state == 2) {
            if (host) progress = host->createProgress("Tracking backwards: frame=" + frameText(t));
            if (progress)
                progress->setProgress(fraction(0.5, 0.5, rangeStop - t, rangeStop - rangeStart));
            trackFrameBackwards<P>(t);
            if (isInterrupted(host) || t == rangeStart)
                abandon();
            else {
                next = t - 1.0;
                move = true;
            }
        }
    } catch (Exceptions::ExceptionI& e) {
        setAnalysisState(0);
        reportCaught(e, __LINE__);
        throw;
    } catch (...) {
        setAnalysisState(0);
        throw;
    }
    if (move) {
        nextAnalysisFrame = next;
        if (host) host->setCurrentFrame(next);
    }
    progress.reset();
    return !isInterrupted(host);
}

#define VANTAGE_TRACKING_INSTANCES(P)                                                     \
    template bool VantageEffect::startTracking<P>();                                      \
    template void VantageEffect::applyMatte<P>(MultiView::Camera*, double);               \
    template void VantageEffect::setUpKeyFrame<P>();                                      \
    template void VantageEffect::seedFeatures<P>(double, float, MultiView::Camera*, bool, \
                                                 const KvTexture<P>&,                     \
                                                 MultiView::FeatureDetector::Found*);     \
    template void VantageEffect::trackFrame<P>(double);                                   \
    template void VantageEffect::trackFrameBackwards<P>(double);                          \
    template void VantageEffect::validateTracks<P>(double);                               \
    template void VantageEffect::trackFeaturesLoop<P>();                                  \
    template bool VantageEffect::trackFrameStep<P>();

VANTAGE_TRACKING_INSTANCES(PixelARGB8)
VANTAGE_TRACKING_INSTANCES(PixelARGB16)
VANTAGE_TRACKING_INSTANCES(PixelARGBF)

}  // namespace Vantage
}  // namespace Halden
