// The in-process stand-in host: loads an effect plug-in (a shared library
// exporting "main"), builds the records of every call from the application
// model, offers the callback suites through a basic suite, and checks each call:
// checkouts balance, suites are released, no memory handle leaks.
//
// Calls run one at a time. The C callbacks the plug-in calls find their host
// through a thread-local stack of call frames (nested calls push another frame).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "kvHandleHeap.h"
#include "kvHostModel.h"
#include "kvSdk.h"

namespace Halden::StandIn {

// ---- the loaded plug-in ----

class Plugin {
public:
    // Null with the reason in error when the library or its entry is missing.
    static std::unique_ptr<Plugin> load(const std::string& path, std::string* error);
    ~Plugin();
    PF_EntryFunc entry() const { return entry_; }
    const std::string& path() const { return path_; }

private:
    Plugin() = default;
    void* library_ = nullptr;
    PF_EntryFunc entry_ = nullptr;
    std::string path_;
};

// ---- the parameter table built at PARAMS_SETUP ----

struct ParamEntry {
    int index = 0;
    PF_ParamDef def{};  // as added; namesptr points into popupNames
    std::string popupNames;
    int32_t diskId = 0;
};

// Interface state of one control, as the plug-in last set it.
struct ControlState {
    int32_t uiFlags = 0;
    int32_t flags = 0;
    std::string name;
    bool hidden = false;
};

class EffectInstance {
public:
    Layer* layer = nullptr;
    PF_Handle sequenceData = nullptr;
    std::vector<Stream> streams;                      // one per host parameter index
    std::vector<ControlState> controls;               // one per host parameter index
    std::vector<uint8_t> flatSequence;                // bytes of the last flattened block
    std::vector<std::vector<uint8_t>> flatArbitrary;  // per index, last save
    bool removed = false;
};

// ---- instrumentation ----

struct CallEntry {
    int depth = 0;  // 0 = outside any call
    std::string function;
    std::string args;
    int32_t result = 0;
};

struct CallRecord {
    PF_Cmd cmd = -1;
    int32_t eventType = PF_Event_NONE;
    int depth = 1;
    PF_Err result = 0;
    int32_t outFlags = 0, outFlags2 = 0;
    std::string message;                                    // return_msg when shown
    std::vector<std::string> findings;                      // check failures at the end of the call
    std::vector<std::pair<std::string, int32_t>> acquired;  // (name, version) in order
    std::vector<std::pair<std::string, int32_t>> released;
    std::string sequenceTransition;
};

struct FaultRule {
    std::string function;  // a callback or suite function name
    int nth = 1;           // 1-based count of calls from when the rule was added
    int32_t error = KV_A_Err_GENERIC;
    int seen = 0;
    bool fired = false;
};

class FaultPlan {
public:
    // The function's n-th call (from now) fails with the error.
    void failNth(const std::string& function, int nth, int32_t error = KV_A_Err_GENERIC);
    // The n-th checkout_param from now is refused with the error.
    void refuseCheckout(int nth, PF_Err error = PF_Interrupt_CANCEL) {
        failNth("checkout_param", nth, error);
    }
    // abort answers cancel from its n-th poll on (0: never).
    int abortAfterPolls = 0;
    // progress answers non-zero from its n-th call on (0: never).
    int refuseProgressAfter = 0;
    // host_new_handle returns null on its n-th call from now.
    void nullNewHandle(int nth) { failNth("host_new_handle", nth, 1); }
    // Passes FLATTEN a buffer this many bytes shorter than FLAT_SIZE answered.
    uint32_t shortFlattenBuffer = 0;

    // Counts a call; the error to inject, or 0.
    int32_t check(const std::string& function);
    void clear() { rules_.clear(); }
    std::vector<std::string> fired;

private:
    std::vector<FaultRule> rules_;
};

struct SuiteKey {
    std::string name;
    int32_t version;
    bool operator<(const SuiteKey& o) const {
        return name != o.name ? name < o.name : version < o.version;
    }
};

enum class SuiteMode { Normal, Absent, NullWithSuccess, PointerWithError };

struct SuiteCounts {
    int acquired = 0;
    int released = 0;
};

// ---- configuration ----

struct HostConfig {
    PF_SpecVersion version{13, 10};
    PF_FourCC applId = PF_APPL_ID_HOST;
    // 0: the composition's frame duration.
    int32_t timeStep = 0;
    int32_t localTimeStep = 0;
    PF_RationalScale downsampleX{1, 1}, downsampleY{1, 1};
    PF_RationalScale pixelAspect{1, 1};
    int32_t field = PF_Field_FRAME;
    int depth = 8;  // 8, 16 or 32 bits per channel for every world of a call
    // Leave the handle callbacks null so that the plug-in uses the Carbon calls.
    bool nullHandleCallbacks = false;
    // Values written into checked-out definitions take effect at checkin.
    bool applyValuesOnCheckin = false;
    // Fail a call's checks when a handle made during it outlives it unadopted.
    bool checkHandlesPerCall = true;
    std::string resourcePath;  // answer of get_platform_data; default the plug-in's path
    // The drawing supplier prefers ARGB images (BGRA by default).
    bool supplierPrefersArgb = false;
    // PF_AppGetBgColor's answer and result.
    PF_App_Color backgroundColour{0x3333, 0x3333, 0x3333};
    PF_Err backgroundColourError = 0;
    // What the helper suite leaves in the plug-in's routing value: 1 lets pen
    // events of the composition and layer windows reach the overlay.
    int32_t overlayRouting = 1;
    // Bytes of footage frames kept decoded in world form, as a host's RAM
    // cache: about 120 frames of 1920 x 1080 at 8 bits. An evicted frame is
    // read again; the frame asked for and the one before it always stay.
    std::size_t footageCacheBytes = std::size_t(1024) << 20;
    // Every callback is kept in log(), a few hundred per frame of a job;
    // without it the log stays empty (the fault plan's counts still hold).
    bool keepCallLog = true;
};

class Host;

// One change made inside an undo group: a key added, or a value set on a key
// or on the static value of a stream.
struct UndoChange {
    int layerId = 0;   // the layer's id for a layer stream, 0 for an effect stream
    int index = 0;     // the effect parameter index or the layer stream
    bool key = true;   // false: the stream's static value
    int32_t time = 0;  // layer time of the key
    ValueKind kind = ValueKind::None;
    Value value;  // for values set
};

// An undo group as the plug-in opened it (depth 0 outermost), with the keys
// added and the values set while it was the innermost open one.
struct UndoGroup {
    std::string name;
    int depth = 0;
    std::vector<UndoChange> keysAdded;
    std::vector<UndoChange> valuesSet;
};

// One call in progress.
struct CallFrame {
    Host* host = nullptr;
    EffectInstance* instance = nullptr;
    CallRecord* record = nullptr;
    PF_InData* inData = nullptr;
    uint64_t handleMark = 0;
    std::map<SuiteKey, int> suiteBalance;
    std::vector<PF_ParamDef*> checkouts;  // open checkouts (caller-owned definitions)
    std::vector<int> checkoutIndices;     // their parameter indices
    std::vector<void*> checkoutLayers;    // a layer's pixels as handed out, else null
    int checkoutCount = 0, checkinCount = 0;
    int abortPolls = 0;
    bool cancelled = false;
};

// A layer or output world handed to the plug-in, with its format.
struct World {
    PF_LayerDef def{};
    PF_PixelFormat format = PF_PixelFormat_ARGB32;
    std::vector<uint8_t> pixels;
};

// A window's picture: 8-bit RGBA, rows top-down. The plug-in paints into it
// through the drawing suites with straight (un-premultiplied) alpha.
struct Canvas {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;

    void resize(int w, int h, const uint8_t background[4]);
    void paintRect(const DRAWBOT_ColorRGBA& c, const DRAWBOT_RectF32& r);
    // Straight-alpha pixels of the given layout composited at (x, y).
    void drawImage(const uint8_t* pixels, int w, int h, int rowBytes, DRAWBOT_PixelLayout layout,
                   float x, float y, float opacity);
    const uint8_t* pixel(int x, int y) const { return &rgba[(std::size_t(y) * width + x) * 4]; }
    bool writePng(const std::string& path) const;
};

// An image made by NewImageFromBuffer: a copy of the plug-in's pixels.
struct DrawImage {
    int width = 0, height = 0, rowBytes = 0;
    DRAWBOT_PixelLayout layout = 0;
    std::vector<uint8_t> pixels;
};

// An open window: a context of the given type with its canvas and viewer
// transform (window = composition (or layer) pixel x zoom + pan).
struct Window {
    int32_t type = PF_Window_COMP;
    EffectInstance* effect = nullptr;
    PF_Context context{};
    PF_Context* contextPtr = nullptr;  // contextH points here
    double zoom = 1, panX = 0, panY = 0;
    Canvas canvas;
    // What a viewer shows under the overlay (RGBA, the canvas's size); each
    // draw starts from it, or from the viewer's grey without one.
    std::vector<uint8_t> frame;
    std::vector<PF_Rect> invalidated;
    PF_ContextH handle() { return &contextPtr; }
};

// False for a PNG file cut short (its last bytes are not the IEND chunk),
// checked before decoding: the decoder's own report of a short file is not
// reliable. Files of other formats pass; their readers decide.
bool imageFileWhole(const std::string& path);

// The load check of a frame: false, with why, for a damaged file. A PNG
// file's chunks are checked against their CRCs and for an end, without
// decoding the image; a file of another format is decoded whole.
bool imageFileSound(const std::string& path, std::string& why);

// The layer checkouts of one smart render.
struct LayerRequest {
    int32_t index = 0, id = 0;
    int32_t time = 0, timeStep = 0;
    uint32_t timeScale = 0;
    PF_LRect rect{};
    bool fetched = false;
};

class Host {
public:
    Host();
    ~Host();
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    Project& project() { return project_; }
    HostConfig& config() { return config_; }
    FaultPlan& faults() { return faults_; }

    // ---- plug-in life ----
    bool load(const std::string& path, std::string* error = nullptr);
    PF_Err globalSetup();
    PF_Err paramsSetup();
    PF_Err globalSetdown();
    // Global set-down when not done, then closes the library; the handles still
    // live that were made since load are reported in leaks().
    void unload();
    PF_Err about();

    // ---- instances ----
    // SEQUENCE_SETUP on a new instance on the layer, then the default values.
    EffectInstance* apply(Layer& layer, PF_Err* result = nullptr);
    // A saved instance: RESETUP from its flat block instead of SEQUENCE_SETUP.
    EffectInstance* applySaved(Layer& layer, const std::vector<uint8_t>& flatSequence,
                               PF_Err* result = nullptr);
    PF_Err flatten(EffectInstance& e);  // FLATTEN: keeps the flat bytes, adopts the flat block
    PF_Err resetup(EffectInstance& e);  // RESETUP from the current (flat or live) block
    PF_Err save(EffectInstance& e);     // FLATTEN, arbitrary FLATTEN, RESETUP
    PF_Err remove(EffectInstance& e);   // SETDOWN, then DISPOSE of every value handle
    PF_Err userChangedParam(EffectInstance& e, int index);
    PF_Err updateParamsUi(EffectInstance& e);
    PF_Err queryDynamicFlags(EffectInstance& e);
    // Writes a value into the model (at a layer frame when frame >= 0).
    void setParamValue(EffectInstance& e, int index, const Value& v, double frame = -1);
    // Any command with the instance's records; params built when asked for.
    PF_Err send(EffectInstance* e, PF_Cmd cmd, void* extra, bool withParams,
                PF_LayerDef* output = nullptr);

    // ---- arbitrary data (host side of PF_Cmd_ARBITRARY_CALLBACK) ----
    PF_Err arbCall(EffectInstance* e, PF_ArbParamsExtra& extra);
    PF_ArbitraryH arbCopy(EffectInstance* e, PF_ArbitraryH src);
    // A value from its flat bytes (UNFLATTEN), owned by the host; null on failure.
    PF_ArbitraryH arbUnflatten(EffectInstance* e, const std::vector<uint8_t>& flat);
    // The flat bytes of a value (FLAT_SIZE, FLATTEN).
    std::vector<uint8_t> arbFlatten(EffectInstance* e, PF_ArbitraryH h);
    void arbDispose(EffectInstance* e, PF_ArbitraryH h);
    // The value's string, decoded from its flat form.
    std::string arbString(EffectInstance* e, PF_ArbitraryH h);

    // ---- results ----
    const std::vector<ParamEntry>& params() const { return params_; }
    int paramIndex(const std::string& name) const;  // -1 when unknown
    const std::vector<std::unique_ptr<EffectInstance>>& instances() const { return instances_; }
    const std::deque<CallRecord>& calls() const { return calls_; }
    const CallRecord& lastCall() const { return calls_.back(); }
    const std::deque<CallEntry>& log() const { return log_; }
    // Entries of the log for one function.
    std::vector<CallEntry> logOf(const std::string& function) const;
    // Progress callbacks so far, kept or not in the log.
    std::size_t progressCalls() const { return progressCalls_; }
    const std::vector<std::string>& anomalies() const { return anomalies_; }
    std::vector<Halden::Platform::HandleInfo> leaks() const { return leaks_; }
    bool allChecksPassed() const;
    uint32_t myVersion() const { return myVersion_; }
    int32_t globalOutFlags() const { return outFlags_; }
    int32_t globalOutFlags2() const { return outFlags2_; }
    const PF_CustomUIInfo* registeredUi() const { return haveUi_ ? &ui_ : nullptr; }
    SPBasicSuite* basicSuite() { return &basic_; }

    // ---- windows and events ----
    // Opens a window of the type over the instance (NEW_CONTEXT is sent).
    Window& openWindow(EffectInstance& e, int32_t type, int width, int height);
    void closeWindow(Window& w);  // CLOSE_CONTEXT
    const std::vector<std::unique_ptr<Window>>& windows() const { return windows_; }
    Window* windowFor(PF_ContextH h) const;
    // Pointer events at window pixel (x, y). A click that asks for drags is
    // followed by the caller's drag() calls; sendDrag tells whether it asked.
    PF_Err click(Window& w, int x, int y, PF_Modifiers mods = 0, bool* sendDrag = nullptr,
                 int32_t paramIndex = 0, PF_Rect frame = {});
    PF_Err drag(Window& w, int x, int y, bool last, bool* sendDrag = nullptr,
                int32_t paramIndex = 0, PF_Rect frame = {});
    PF_Err key(Window& w, int32_t keyCode, PF_Modifiers mods = 0);
    PF_Err adjustCursor(Window& w, int x, int y);
    PF_Err idle(Window& w);
    // Composition and layer windows: the whole viewer; effect controls: one
    // control's area with its parameter index.
    // Shows an output world in a viewer, under the overlay of its next draws.
    void showFrame(Window& w, const World& picture);
    PF_Err draw(Window& w, int32_t paramIndex = 0, PF_Rect frame = {}, int32_t inFlags = 0);
    // The record of the last event sent, as the plug-in left it.
    PF_EventExtra lastEvent{};
    // Host key codes: letters as code | 0x80000000, special keys as their number.
    static int32_t letterKey(char upper) { return int32_t(uint32_t(uint8_t(upper)) | 0x80000000u); }
    // Presses a push button in the effect-controls window (click, then a last drag).
    PF_Err pressButton(EffectInstance& e, int index, int width = 200, int height = 18);
    // Follows REFRESH_UI and FORCE_RERENDER (and an idle event per viewer once
    // quiet) until no call asks for more; the number of rounds followed. A run
    // that renders frame by frame is followed to its end: without a bound it
    // stops only after as many rounds as eight per composition frame (forwards
    // and back, each frame rendered and refreshed), and 16 more.
    int pump(EffectInstance& e, int maxRounds = -1);
    std::vector<std::unique_ptr<DrawImage>> images;

    // ---- rendering ----
    // The frame at the composition's current time; the output is kept.
    PF_Err renderSmart(EffectInstance& e);
    PF_Err renderLegacy(EffectInstance& e);
    const World* lastOutput() const { return lastOutput_.get(); }
    const std::vector<LayerRequest>& lastRequests() const { return requests_; }
    World* outputWorld() { return output_.get(); }
    std::vector<LayerRequest> requests_;

    // ---- suites ----
    void setSuiteMode(const std::string& name, int32_t version, SuiteMode mode);
    SuiteCounts suiteCounts(const std::string& name, int32_t version) const;
    static const std::vector<SuiteKey>& offeredSuites();
    std::vector<std::string> undoGroups() const { return undoGroups_; }
    int openUndoDepth() const { return undoDepth_; }
    const std::vector<UndoGroup>& undoRecords() const { return undoRecords_; }

    // ---- used by the callbacks and suites ----
    static CallFrame* currentFrame();
    // The host of the current call, else the most recent one (logged as an anomaly).
    static Host* current(const char* function);
    void logCall(const std::string& function, const std::string& args, int32_t result);
    int32_t inject(const std::string& function) { return faults_.check(function); }
    EffectInstance* instanceFor(PF_ProgPtr effect_ref) const;
    // Worlds handed out in the current call; released when it ends. Null
    // when the world cannot be allocated (see makeWorld). Its pixels are
    // left as they are, for fillLayerWorld to write.
    World* newWorld(int width, int height);
    // Frees the world whose pixels are at data (a layer checked in).
    void releaseWorld(const void* data);
    PF_PixelFormat worldFormat(const PF_LayerDef* def) const;
    // Every pixel of w: the layer's frame, its solid's colour, or transparent
    // black for no source or an unreadable frame.
    void fillLayerWorld(World& w, Layer* layer, int32_t layerTime);
    void adopt(PF_Handle h) { hostOwned_.insert(h); }
    void disown(PF_Handle h) { hostOwned_.erase(h); }
    // Values of a parameter in the definition's union and back.
    // Layer parameters get the layer's pixels only when layerPixels is set.
    void valueToDef(EffectInstance& e, int index, int32_t time, PF_ParamDef& def,
                    bool layerPixels = true);
    // A world in the call's depth that outlives the call (outputs); null for
    // a size beyond the host's largest, a byte count that overflows or
    // memory that cannot be had. Cleared to transparent black unless clear is
    // false (then reused pixels keep what they held).
    std::unique_ptr<World> makeWorld(int width, int height, int depth,
                                     std::vector<uint8_t>* reuse = nullptr,
                                     bool clear = true) const;
    // The layer's size at the render scale: what its checkouts and the
    // output of a render measure.
    void renderScaledSize(const Layer& l, int& w, int& h) const;
    Value defToValue(const EffectInstance& e, int index, const PF_ParamDef& def) const;

    // Objects handed out through the suites, checked on the way back in.
    struct StreamRef {
        EffectInstance* effect = nullptr;  // effect stream, or
        Layer* layer = nullptr;            // layer stream
        int index = 0;                     // parameter index or layer stream
        Stream* stream() const;
    };
    struct EffectRef {
        EffectInstance* effect = nullptr;
    };
    struct KeyBatch {
        StreamRef* stream = nullptr;
        std::vector<int32_t> times;
        // The distinct times that are no key of the stream, sorted, as of
        // when it had keyCount keys.
        std::vector<int32_t> fresh;
        std::size_t keyCount = 0;
    };
    struct Collection {
        std::vector<Layer*> layers;
    };
    StreamRef* newStreamRef(const StreamRef& r);
    bool validStream(AEGP_StreamRefH h) const;
    // A stream handed out in the current calls and disposed of since.
    bool disposedStream(AEGP_StreamRefH h) const;
    EffectRef* newEffectRef(EffectInstance* e);
    bool validEffect(AEGP_EffectRefH h) const;
    std::set<void*> liveRefs;  // stream, effect, batch and collection objects
    std::vector<std::unique_ptr<KeyBatch>> batches;
    std::vector<std::unique_ptr<Collection>> collections;
    std::set<PF_ArbitraryH> streamValueCopies;  // handed out in stream values
    // The plug-in's own disposal of references it was given; stale use is an error.
    bool disposeRef(void* ref);

    // Called with every call whose message the plug-in asked to show.
    std::function<void(const CallRecord&)> onMessage;

    AEGP_PluginID pluginId = 0;
    int nextPluginId = 1;
    std::vector<std::string> undoGroups_;
    int undoDepth_ = 0;
    std::vector<UndoGroup> undoRecords_;
    std::vector<std::size_t> openUndo_;  // indices into undoRecords_, innermost last
    // Notes the change in the innermost open undo group, if any.
    void recordUndo(const StreamRef& r, bool key, int32_t time, const Value* value);
    std::vector<Layer*> createdLayers;
    std::vector<std::string> anomalies_;
    // Footage frames in world form, newest first, within a memory budget:
    // an analysis checks the same frames out again and again.
    struct FilledFrame {
        std::string path;
        int width = 0, height = 0;
        PF_PixelFormat format = 0;
        std::vector<uint8_t> rows;  // width * bytes per pixel, rows top-down
        // RGB, 3 bytes a pixel, for an 8-bit file without alpha in an 8-bit
        // world: a quarter more frames in the budget, expanded when copied.
        bool packed = false;
    };
    std::vector<FilledFrame> filledFrames_;
    int lastFilledFrame_ = -1;
    // Rows of frames the budget dropped, taken again by the next frames
    // decoded: fresh ones would be zeroed and faulted in page by page.
    std::vector<std::vector<uint8_t>> spareRows_;
    // A frame to decode, with spare rows when there are any.
    FilledFrame frameToFill(const std::string& path, int width, int height, PF_PixelFormat format);
    // The newest frames in front, the oldest dropped beyond the budget (their
    // rows kept spare, a batch's worth); the two in front always stay.
    void keepWithin(std::vector<FilledFrame>& frames, int spares);
    // Frames decoded on a thread of their own ahead of the checkouts, joined
    // to the cache once done, so that reading overlaps the plug-in's work.
    struct Prefetch {
        std::vector<FilledFrame> frames;
        std::thread thread;
        std::atomic<bool> done{false};
        ~Prefetch() {
            if (thread.joinable()) thread.join();
        }
    };
    std::unique_ptr<Prefetch> prefetch_;
    // Joins a finished prefetch (or, with wait, a running one) to the cache.
    void joinPrefetch(bool wait);

private:
    friend struct HostAccess;
    friend struct SuiteAccess;
    friend struct RenderAccess;
    PF_Err call(EffectInstance* e, PF_Cmd cmd, PF_ParamDef** params, PF_LayerDef* output,
                void* extra, PF_OutData* outData = nullptr);
    void fillInData(EffectInstance* e, PF_InData& in);
    void endCall(CallFrame& frame, PF_OutData& out);
    void adoptSequence(EffectInstance& e, PF_OutData& out, PF_Cmd cmd);
    void setDefaults(EffectInstance& e);
    // A new instance, last on the layer, its streams at the defaults.
    EffectInstance* addInstance(Layer& layer);
    PF_Err checkedSequenceCall(EffectInstance& e, PF_Cmd cmd);

    Project project_;
    HostConfig config_;
    FaultPlan faults_;
    std::unique_ptr<Plugin> plugin_;
    std::vector<ParamEntry> params_;
    std::vector<std::unique_ptr<EffectInstance>> instances_;
    std::deque<CallRecord> calls_;
    // A deque: the log grows with the clip, and a vector's doubling would
    // hold up to twice its size, three times while it moves.
    std::deque<CallEntry> log_;
    std::size_t progressCalls_ = 0;
    std::vector<Halden::Platform::HandleInfo> leaks_;
    std::set<PF_Handle> hostOwned_;
    std::vector<std::unique_ptr<World>> worlds_;
    std::vector<uint8_t> spareWorld_;  // the pixels of the last world checked in
    std::vector<std::unique_ptr<Window>> windows_;
    std::unique_ptr<World> output_, lastOutput_;
    PF_Err event(Window& w, int32_t type, PF_EventExtra& x);
    void fillEvent(Window& w, int32_t type, PF_EventExtra& x);
    std::vector<std::unique_ptr<StreamRef>> streamRefs_;
    std::vector<std::unique_ptr<EffectRef>> effectRefs_;
    std::unordered_set<const void*> streamRefsMade_, effectRefsMade_;  // their addresses
    std::map<SuiteKey, SuiteMode> suiteModes_;
    std::map<SuiteKey, SuiteCounts> suiteCounts_;
    PF_UtilCallbacks utils_{};
    SPBasicSuite basic_{};
    uint64_t loadMark_ = 0;
    uint32_t myVersion_ = 0;
    int32_t outFlags_ = 0, outFlags2_ = 0;
    PF_CustomUIInfo ui_{};
    bool haveUi_ = false;
    bool globalUp_ = false;
    bool inParamsSetup_ = false;
};

}  // namespace Halden::StandIn
