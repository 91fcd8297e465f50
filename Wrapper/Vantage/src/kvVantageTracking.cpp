// Track Features: the host's clips as the clip session's frames, the run's
// set-up, the in-call loop and the render-driven step. The tracking itself is
// the session's; every per-pixel operation here is one template over the
// host pixel type.

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <type_traits>

#include "kvBlockRun.h"
#include "kvClipSession.h"
#include "kvException.h"
#include "kvExceptionStack.h"
#include "kvFeature.h"
#include "kvFeatureTrack.h"
#include "kvFrameSource.h"
#include "kvFunctor.h"
#include "kvLog.h"
#include "kvMultiViewCamera.h"
#include "kvMultiViewScene.h"
#include "kvPixelFunctor.h"
#include "kvVantageEffect.h"
#include "kvVantageMatteRuns.h"
#include "kvVantageUtilities.h"
#include "kvWrapperClip.h"
#include "kvWrapperHost.h"

namespace Halden {
namespace Vantage {

namespace {

// Error reports name the effect's source, wherever the handler lives.
const char* const kFile = "Wrapper/Vantage/src/kvVantageEffect";
const char* const kSource = "Wrapper/Vantage/src/kvVantageTracking";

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

// The mattes a job keeps: a box's matte takes a few kilobytes a frame as
// runs, so a clip of thousands of frames fits; a matte of noise does not,
// and its frames past the budget are fetched each time they are read.
constexpr std::size_t kMatteBudget = std::size_t(256) << 20;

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
    // Row bands that never wait for one another: on a loaded machine a
    // worker not yet scheduled holds the frame up only if it took a band.
    if constexpr (std::is_same_v<In, PixelARGB8>) {
        static const PixelFunctor::SensibleGreyOfBytes bytes;
        Processor::Functor2<In, PixelSingleF, const PixelFunctor::SensibleGreyOfBytes> copy(bytes);
        copy.claimShares = true;
        copy.process(const_cast<KvTexture<In>*>(&in), &grey);
    } else {
        Processor::Functor2<In, PixelSingleF, PixelFunctor::SensibleCopy> copy(op);
        copy.claimShares = true;
        copy.process(const_cast<KvTexture<In>*>(&in), &grey);
    }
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
    std::ostringstream text;
    text << kFile << ":" << line << " caught exception ";
    Exceptions::ExceptionStack::formatEntry(text, e.record());
    Log::notice("%s\n", text.str().c_str());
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

// A tag per pixel type: what the effect checks before it takes its frames
// as those of the type it runs over.
template <class P>
const void* pixelTag() {
    static const char tag = 0;
    return &tag;
}

}  // namespace

// The host's clips as the session's frames, its run control and the
// receiver of its events, whatever their pixel type.
class HostClipFrames : public MultiView::FrameSource,
                       public MultiView::RunControl,
                       public MultiView::TrackingEvents {
public:
    explicit HostClipFrames(const void* pixel) : pixel_(pixel) {}
    const void* pixel() const { return pixel_; }
    // The in-call loop may read the matte ahead of the session, up to the
    // run's last frame: the host then reads the matte's frames one after
    // another rather than between the source's.
    virtual void readMatteAhead(double last) = 0;

    KvProgressI* progress_ = nullptr;
    bool moveHost_ = false;

private:
    const void* pixel_;
};

namespace {

// The host's clips as the session's frames: the source clip's pixels of
// type P (the mean of R, G and B over white), its matte and the host's
// interruption, progress and current frame.
template <class P>
class HostFrames final : public HostClipFrames {
public:
    HostFrames(VantageEffect& effect, const KvRectI& window, const GmVec2& scale)
        : HostClipFrames(pixelTag<P>()), effect_(effect), window_(window), startScale_(scale) {}

    int views() const override { return effect_.getNumberOfViews(); }
    KvRectI window() const override { return window_; }
    float renderScale() const override { return meanScale(renderScaleOf(effect_.getHost())); }
    float pixelAspect() const override {
        Wrapper::HostI* host = effect_.getHost();
        return float(host ? host->getPixelAspectRatio() : 1.0);
    }
    void beginFrame(double) override {
        if (renderScaleChanged(renderScaleOf(effect_.getHost()), startScale_))
            throw Exceptions::User::ZoomUnsupported("unknown()", kSource, __LINE__);
    }
    KvTexture<PixelSingleF>& luma(int view, double frame,
                                  KvTexture<PixelSingleF>& scratch) override {
        if (view == 0 && keyPending_) {
            // The key frame's seeds take their colours from the frame the
            // run was started at, which is fetched first.
            keyPending_ = false;
            const double t = effect_.getCurrentFrame();
            Colours& key = freshColours(t);
            if (t == frame) {
                sensibleGrey(key.image, scratch);
                return scratch;
            }
        } else if (view == 0) {
            // One fetch of the frame serves its grey image and its seeds'
            // colours.
            sensibleGrey(freshColours(frame).image, scratch);
            return scratch;
        }
        KvTexture<P> image;
        fetch(image, frame);
        sensibleGrey(image, scratch);
        return scratch;
    }
    bool matte(double frame, KvTexture<PixelSingleF>& mask) override {
        auto held = mattes_.find(frame);
        if (held != mattes_.end()) {
            held->second.restore(mask, invertedCopy, PixelFunctor::SensibleCopy());
            return true;
        }
        KvTexture<M> matte;
        if (!effect_.fetchImage("mask", matte, Wrapper::ePlaneMask, -1, nullptr, frame))
            return false;
        keepMatte(frame, matte);
        if (readAhead_) readAhead(frame);
        // The host's matte is 1 where it masks, the session's 0: inverted and
        // made float in one pass; the fill value is carried over as it is.
        allocateLike(mask, matte);
        PixelFunctor::SensibleCopy copy;
        copy(matte.fillValue, mask.fillValue);
        if (!mask.pixels || !matte.pixels) return true;
        const int w = matte.width();
        const std::size_t rows = std::size_t(std::max(1, 8192 / std::max(1, w)));
        Thread::forEachBlock(std::size_t(matte.height()), rows,
                             [&](std::size_t y0, std::size_t y1) {
                                 for (int y = int(y0); y < int(y1); ++y) {
                                     const M* in = matte.row(y);
                                     PixelSingleF* out = mask.row(y);
                                     for (int x = 0; x < w; ++x) invertedCopy(in[x], out[x]);
                                 }
                             });
        return true;
    }
    void readMatteAhead(double last) override {
        readAhead_ = true;
        lastFrame_ = last;
    }
    void seeded(double frame, const std::vector<MultiView::FeatureTrack*>& tracks) override {
        colour(tracks, colourImage ? *colourImage : coloursFor(frame));
    }
    void tracksDeleted() override { forgetDeletedTracks(effect_.dataStore()); }
    void progress(float value) override {
        if (progress_) progress_->setProgress(value);
    }
    bool interrupted() override { return isInterrupted(effect_.getHost()); }
    void showing(double frame) override {
        Wrapper::HostI* host = effect_.getHost();
        if (moveHost_ && host) host->setCurrentFrame(frame);
    }
    void stopped() override { effect_.setAnalysisState(0); }

    // Each track's colour from the image's pixel under its seed.
    void colour(const std::vector<MultiView::FeatureTrack*>& tracks, const KvTexture<P>& image) {
        const float scale = renderScale();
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

    // When set, the image the seeds take their colours from.
    const KvTexture<P>* colourImage = nullptr;
    bool keyPending_ = true;

private:
    typedef typename MatteOf<P>::type M;
    struct Colours {
        double frame = 0.0;
        KvTexture<P> image;
    };

    static void invertedCopy(const M& in, PixelSingleF& out) {
        M v = in;
        PixelFunctor::Invert()(v);
        PixelFunctor::SensibleCopy()(v, out);
    }
    // Keeps the frame's matte while the mattes kept stay within the budget.
    void keepMatte(double frame, const KvTexture<M>& matte) {
        if (matteBytes_ >= kMatteBudget) return;
        MatteRuns<M> runs;
        if (!runs.keep(matte, kMatteBudget - matteBytes_)) return;
        matteBytes_ += runs.bytes();
        mattes_[frame] = std::move(runs);
    }
    // Fetches and keeps the mattes after the frame, once, until one cannot
    // be fetched or kept (the session's own request fetches it again).
    void readAhead(double frame) {
        readAhead_ = false;
        if (!mattes_.count(frame)) return;
        try {
            for (double f = frame + 1.0; f <= lastFrame_ && matteBytes_ < kMatteBudget; f += 1.0) {
                if (mattes_.count(f)) continue;
                KvTexture<M> next;
                if (!effect_.fetchImage("mask", next, Wrapper::ePlaneMask, -1, nullptr, f)) break;
                keepMatte(f, next);
                if (!mattes_.count(f)) break;
            }
        } catch (...) {
            // Whatever stopped a frame's read early stops it again when the
            // session asks for that frame.
        }
    }

    void fetch(KvTexture<P>& image, double frame) {
        if (!effect_.fetchImage("source", image, Wrapper::ePlaneMain, -1, nullptr, frame))
            effect_.throwFetchNonOptionalImageFailed("source", frame);
    }
    // The principal view's frame fetched into the older of the two held
    // images: the session may read the next frame before it seeds this one.
    Colours& freshColours(double frame) {
        newest_ = 1 - newest_;
        Colours& c = colours_[newest_];
        c.frame = frame;
        fetch(c.image, frame);
        return c;
    }
    // The frame's own pixels when held; else the last fetched (the key
    // frame's seeds take the colours of the frame the run started at).
    const KvTexture<P>& coloursFor(double frame) const {
        for (const Colours& c : colours_)
            if (c.frame == frame && c.image.pixels) return c.image;
        return colours_[newest_].image;
    }

    VantageEffect& effect_;
    KvRectI window_;
    GmVec2 startScale_;
    Colours colours_[2];
    int newest_ = 0;
    // The frames' mattes the job fetched, by frame, and the bytes they take.
    std::map<double, MatteRuns<M>> mattes_;
    std::size_t matteBytes_ = 0;
    bool readAhead_ = false;
    double lastFrame_ = 0.0;
};

// The run's frames as those of pixel type P; null when they are of another.
template <class P>
HostFrames<P>* framesOf(HostClipFrames* frames) {
    return frames && frames->pixel() == pixelTag<P>() ? static_cast<HostFrames<P>*>(frames)
                                                      : nullptr;
}

// A run whose settings the session refused says why.
std::string refusedText(const MultiView::ClipFailure& f) {
    return "Warning!\nTrack Features refused its settings: " + f.text + ".";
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
    trackingSession.reset();
    trackingHost = nullptr;
    trackingFrames.reset();

    KvTexture<P> image;
    if (!fetchImage("source", image, Wrapper::ePlaneMain, -1, nullptr, t))
        throwFetchNonOptionalImageFailed("source", t);
    const KvRectI window{image.x.origin, image.y.origin, image.x.origin + image.width() - 1,
                         image.y.origin + image.height() - 1};

    Wrapper::HostI* host = getHost();
    trackingRenderScale = renderScaleOf(host);
    if (trackingRenderScale.x != 1.0f || trackingRenderScale.y != 1.0f ||
        !(trackingRenderScale.x == trackingRenderScale.x) ||
        !(trackingRenderScale.y == trackingRenderScale.y)) {
        if (sendMessage("Warning!\n To obtain the best results, it is recommended you track at "
                        "full resolution.\nProceed?",
                        4) == 2)
            return false;
    }

    trackingHost = new HostFrames<P>(*this, window, trackingRenderScale);
    trackingFrames.reset(trackingHost);
    trackingSession.reset(new MultiView::ClipSession(
        dataStore().scene, *trackingHost, *trackingHost, *trackingHost, trackingOptions()));
    trackingSession->begin(rangeStart, rangeStop);
    if (trackingSession->failure()) {
        sendMessage(refusedText(trackingSession->failure()), 2);
        return false;
    }
    return true;
}

void VantageEffect::setUpKeyFrame() {
    trackingSession->keyFrame();
}

template <class P>
void VantageEffect::seedFeatures(double time, MultiView::Camera* camera,
                                 const KvTexture<P>& image) {
    HostFrames<P>* frames = framesOf<P>(trackingHost);
    if (frames) frames->colourImage = &image;
    try {
        trackingSession->seed(time, camera);
    } catch (...) {
        if (frames) frames->colourImage = nullptr;
        throw;
    }
    if (frames) frames->colourImage = nullptr;
}

void VantageEffect::trackFrame(double frame) {
    trackingSession->forward(frame);
}

void VantageEffect::trackFrameBackwards(double frame) {
    trackingSession->backward(frame);
}

void VantageEffect::validateTracks() {
    trackingSession->betweenPasses();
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
    HostClipFrames* frames = trackingHost;
    frames->progress_ = progress.get();
    frames->moveHost_ = r;
    frames->readMatteAhead(rangeStop);
    const double start = rangeStart;
    const double stop = rangeStop;
    // Unless the host analyses in the call and renders were not asked for,
    // the host ends on the clamped last frame.
    auto finalFrame = [&]() {
        if (!r && getHostDescription().analysisMode == 1) return;
        if (host) host->setCurrentFrame(clampFrame(trackingSession->frameReached(), start, stop));
    };
    try {
        MultiView::ClipSummary summary;
        trackingSession->track(summary);
        if (summary.failure) {
            setAnalysisState(0);
            before.restore();
            sendMessage(refusedText(summary.failure), 2);
        } else {
            saveDataStore();
            frames->progress(1.0f);
        }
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
    frames->progress_ = nullptr;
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
        if ((state == 1 || state == 2) && keyFrameReady && trackingSession) trackingSession->end();
    };
    // A step whose keyed settings the session refused ends the run, saying why.
    auto refused = [&]() {
        if (!trackingSession->failure()) return false;
        abandon();
        sendMessage(refusedText(trackingSession->failure()), 2);
        return true;
    };
    if (t != nextAnalysisFrame) {
        abandon();
        return !isInterrupted(host);
    }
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
            setUpKeyFrame();
            keyFrameReady = true;
            if (refused()) {
                // The run has ended and said why.
            } else if (isInterrupted(host)) {
                abandon();
            } else if (rangeStop <= rangeStart) {
                // One frame: nothing to track either way; the run ends as
                // the in-call loop's does.
                validateTracks();
                abandon();
            } else {
                next = t + 1.0;
                move = true;
            }
        } else if (state == 1) {
            if (host) progress = host->createProgress("Tracking forwards: frame=" + frameText(t));
            if (progress)
                progress->setProgress(fraction(0.0, 0.5, t - rangeStart, rangeStop - rangeStart));
            trackFrame(t);
            if (refused()) {
                // The run has ended and said why.
            } else if (isInterrupted(host)) {
                abandon();
            } else if (t == rangeStop) {
                validateTracks();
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
            trackFrameBackwards(t);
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

#define VANTAGE_TRACKING_INSTANCES(P)                                                              \
    template bool VantageEffect::startTracking<P>();                                               \
    template void VantageEffect::seedFeatures<P>(double, MultiView::Camera*, const KvTexture<P>&); \
    template void VantageEffect::trackFeaturesLoop<P>();                                           \
    template bool VantageEffect::trackFrameStep<P>();

VANTAGE_TRACKING_INSTANCES(PixelARGB8)
VANTAGE_TRACKING_INSTANCES(PixelARGB16)
VANTAGE_TRACKING_INSTANCES(PixelARGBF)

}  // namespace Vantage
}  // namespace Halden
