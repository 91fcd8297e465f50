// The scene writer: the composition's cameras, solids and null objects found,
// created, named, parented, written, keyed and read back through the AEGP
// suites. Layers are found afresh by name on every call. Host failures go to
// the recorded error (first error wins); only misuse and missing required
// suites throw.

#include "kvAEWrapperHostSpecific.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "kvAESuite.h"
#include "kvAEWrapperHost.h"
#include "kvEulerAngles.h"

namespace Halden {
namespace AfterEffects {

namespace {

// Handed to each exception thrown by badValue and byMatrix as the place it came from.
const char* const kSource = "Support/AE/src/kvAEWrapperHostSpecific";
constexpr double kPi = 3.141592653589793;
// The limit counts bytes. makeUniqueLayerName builds names within it and findLayerByName cuts to
// it, so a name returned by a create call finds the same layer again.
constexpr std::size_t kNameLimit = 30;
// 72 points to the inch over 25.4 mm. A film width of 36 mm is written as about 102.05 points, and
// getHostCamera divides by the same factor to come back to 36.
constexpr double kPointsPerMm = 2.834645669291339;

// ---- input checks -----------------------------------------------------------------------

[[noreturn]] void badValue(const char* what) {
    // The line recorded is the one in this helper, so the text in what is the part that tells one
    // refused value from another.
    throw Exceptions::BadValue("unknown()", kSource, __LINE__, std::string(what));
}

// NaN and both infinities are refused. Zero and negative numbers pass, so a caller that needs a
// positive value has to test for it separately.
void checkFinite(double v, const char* what) {
    if (!std::isfinite(v)) badValue(what);
}

// The array must hold at least n floats. The first value that is not finite throws, and the values
// after it are not looked at.
void checkFinite(const float* v, int n, const char* what) {
    for (int i = 0; i < n; ++i) checkFinite(v[i], what);
}

// Tests for finite numbers and nothing more: a focal length or film back of zero gets through here
// and is refused later by checkedZoom, where the two are combined.
void checkCamera(const CameraValue& c) {
    checkFinite(c.translation, 3, "camera translation");
    checkFinite(c.rotation, 3, "camera rotation");
    checkFinite(c.focalLength, "camera focal length");
    checkFinite(c.filmBack, 2, "camera film back");
}

void checkTransform(const float* position, const float* rotation, const float* scale) {
    checkFinite(position, 3, "position");
    checkFinite(rotation, 3, "rotation");
    checkFinite(scale, 3, "scale");
}

// Being noreturn, it lets the overloads that return a string end on this call without a return
// statement of their own.
[[noreturn]] void byMatrix(const char* operation) {
    throw Exceptions::FunctionUnimplemented(
        "unknown()", kSource, __LINE__,
        std::string("Halden::AfterEffects::Host::") + operation + "() by Matrix, not implemented.");
}

// ---- suites and small records ----------------------------------------------------------

using PFI = AEGP_PFInterfaceSuite1;
using Layer11 = AEGP_LayerSuite11;
using Layer12 = AEGP_LayerSuite12Table;

// The result can be null and has to be tested before use. Code that cannot go on without the suite
// calls required instead, which asks for the same suite with the flag set to true.
template <class S>
S* optional() {
    return Suite<S>::acquire(false);
}
template <class S>
S* required() {
    return Suite<S>::acquire(true);
}

// The whole record is cleared, so a caller that fills just one_d or three_d hands the host no
// stray bytes in the rest. Left as it is, the value also serves as a plain zero, which
// createHostCamera uses to switch depth of field off.
AEGP_StreamValue2 zeroValue() {
    AEGP_StreamValue2 v;
    std::memset(&v, 0, sizeof v);
    return v;
}

// A name of 34 bytes keeps its first 30; one of 30 or fewer comes back unchanged.
std::string cut(const std::string& name) {
    return name.size() > kNameLimit ? name.substr(0, kNameLimit) : name;
}

// One UTF-16 code unit per byte, taken as Latin-1, NUL-terminated.
std::vector<A_UTF16Char> utf16(const std::string& name) {
    std::vector<A_UTF16Char> out;
    out.reserve(name.size() + 1);
    // The loop variable is unsigned so that bytes from 0x80 up are not sign-extended: 0xE9 becomes
    // 0x00E9, where a signed char would give 0xFFE9.
    for (unsigned char c : name) out.push_back(c);
    // The terminator also makes data() point at a valid empty string when the name is empty.
    out.push_back(0);
    return out;
}

// ---- time -------------------------------------------------------------------------------

// The effect time of a write: the call's own time at the current frame, else
// trunc(frame x time_step).
A_long effectTime(Host& host, double frame) {
    PF_InData* in = host.inData();
    // The comparison is exact on purpose: the setters without a key pass getCurrentFrame() itself,
    // and so get the host's own current_time back with no multiplication or truncation. Other
    // frames are computed: frame 2.5 with a time step of 1001 is 2502.5 and becomes 2502.
    if (frame == host.getCurrentFrame()) return in->current_time;
    return Host::saturatedHostTime(frame * double(in->time_step));
}

// The composition time of a read: always trunc(frame x time_step).
bool frameToCompTime(Host& host, double frame, A_Time& comp) {
    PF_InData* in = host.inData();
    PFI* pfi = optional<PFI>();
    // On this return comp keeps what the caller put there. The callers start it at {0, 1}, so one
    // that ignores the answer goes on to read at composition time zero.
    if (!in || !pfi) return false;
    const A_long t = Host::saturatedHostTime(frame * double(in->time_step));
    const A_Err err = pfi->AEGP_ConvertEffectToCompTime(in->effect_ref, t, in->time_scale, &comp);
    Suite<PFI>::release(false);
    return err == 0;
}

// ---- the effect's layer and composition --------------------------------------------------

AEGP_LayerH effectLayer(Host& host, bool record) {
    // With record false the lookup leaves the recorded error alone, which suits walks that run as
    // part of a query. With record true the host's status is kept even when it is success. A
    // missing interface suite gives null and records nothing.
    AEGP_LayerH layer = nullptr;
    PFI* pfi = optional<PFI>();
    if (!pfi) return nullptr;
    const A_Err err = pfi->AEGP_GetEffectLayer(host.inData()->effect_ref, &layer);
    if (record) host.setError(err);
    return layer;
}

// The flag is passed on, so with record true two results reach the recorded error in turn: that of
// the effect's layer first, then that of its composition.
AEGP_CompH effectComp(Host& host, bool record) {
    AEGP_LayerH layer = effectLayer(host, record);
    AEGP_CompH comp = nullptr;
    Layer11* ls = optional<Layer11>();
    if (!ls) return nullptr;
    const A_Err err = ls->AEGP_GetLayerParentComp(layer, &comp);
    if (record) host.setError(err);
    return comp;
}

// ---- layer walks ------------------------------------------------------------------------

template <class Test>
void forEachLayer(Host& host, Test&& test) {
    // Layers are visited in index order from 0 until the test returns false. A missing composition
    // suite means that the test is not called at all.
    AEGP_CompSuite15* cs = optional<AEGP_CompSuite15>();
    if (!cs) return;
    AEGP_CompH comp = effectComp(host, false);
    int32_t count = 0;
    // A count that cannot be read is taken as an empty composition, so the walk ends quietly.
    if (cs->AEGP_GetCompNumLayers(comp, &count) != 0) count = 0;
    for (int32_t i = 0; i < count; ++i) {
        AEGP_LayerH layer = nullptr;
        const A_Err err = cs->AEGP_GetCompLayerByIndex(comp, i, &layer);
        // A layer that cannot be fetched is passed on as null instead of being skipped, because
        // layerNames bases its answer on it. Each test therefore has to check for null before
        // using the layer.
        if (!test(err == 0 ? layer : nullptr)) return;
    }
}

// A null layer, a missing suite and a failed query all answer false, so the caller cannot tell
// them from a layer of another type.
bool isCameraLayer(AEGP_LayerH layer) {
    Layer11* ls = optional<Layer11>();
    AEGP_ObjectType type = 0;
    return ls && layer && ls->AEGP_GetLayerObjectType(layer, &type) == 0 &&
           type == AEGP_ObjectType_CAMERA;
}

// Works down from the layer to its source item, from there to the main footage and then to the
// footage signature. Each step needs the handle from the one before, so the first that fails
// answers false.
bool isSolidLayer(AEGP_LayerH layer) {
    Layer11* ls = optional<Layer11>();
    AEGP_ItemSuite13* is = optional<AEGP_ItemSuite13>();
    AEGP_FootageSuite11* fs = optional<AEGP_FootageSuite11>();
    if (!ls || !is || !fs || !layer) return false;
    AEGP_ItemH item = nullptr;
    if (ls->AEGP_GetLayerSourceItem(layer, &item) != 0 || !item) return false;
    AEGP_ItemType type = 0;
    // A layer whose source is, for instance, another composition stops here, before the footage
    // suite is asked about an item that is not footage.
    if (is->AEGP_GetItemType(item, &type) != 0 || type != AEGP_ItemType_FOOTAGE) return false;
    AEGP_FootageH footage = nullptr;
    if (fs->AEGP_GetMainFootageFromItem(item, &footage) != 0 || !footage) return false;
    AEGP_FootageSignature sig = 0;
    return fs->AEGP_GetFootageSignature(footage, &sig) == 0 && sig == AEGP_FootageSignature_SOLID;
}

// The decision rests on the layer's own null flag. The item and footage suites are demanded but
// not called, and a source item must exist as well.
bool isNullLayer(AEGP_LayerH layer) {
    Layer11* ls = optional<Layer11>();
    if (!ls || !optional<AEGP_ItemSuite13>() || !optional<AEGP_FootageSuite11>() || !layer)
        return false;
    AEGP_ItemH item = nullptr;
    if (ls->AEGP_GetLayerSourceItem(layer, &item) != 0 || !item) return false;
    AEGP_LayerFlags flags = 0;
    return ls->AEGP_GetLayerFlags(layer, &flags) == 0 && (flags & AEGP_LayerFlag_NULL_LAYER);
}

// The common gate for lookups by name and for the counters. The composition suite is not part of
// it, because forEachLayer tests for that one itself.
bool lookupSuites() {
    return optional<PFI>() && optional<Layer11>() && optional<AEGP_ItemSuite13>();
}

// The test returns true for every layer so that the walk reaches the end. Zero stands both for no
// such layer and for missing suites.
int countLayers(Host& host, bool (*kind)(AEGP_LayerH)) {
    if (!lookupSuites()) return 0;
    int n = 0;
    forEachLayer(host, [&](AEGP_LayerH l) {
        if (l && kind(l)) ++n;
        return true;
    });
    return n;
}

bool layerNames(Host& host, bool (*kind)(AEGP_LayerH), std::vector<std::string>& names) {
    if (!lookupSuites()) return false;
    // The starting value decides the answer for a composition without layers: true when the
    // composition suite is there, false when it is not.
    bool last = optional<AEGP_CompSuite15>() != nullptr;
    forEachLayer(host, [&](AEGP_LayerH l) {
        // Each layer overwrites the answer, so what is returned tells whether the last layer
        // visited could be fetched. It does not tell whether any name was found.
        last = l != nullptr;
        if (l && kind(l)) {
            const std::string name = getLayerDisplayName(l);
            // Names are appended to what the vector already holds. Layers without a readable name
            // are left out and repeated names are kept.
            if (!name.empty()) names.push_back(name);
        }
        return true;
    });
    return last;
}

// ---- parent test ------------------------------------------------------------------------

// Answers from its own query, so that an unrelated error recorded earlier does
// not make a parented layer look unparented; the query's result is recorded.
bool layerHasParent(Host& host, AEGP_LayerH layer) {
    // Without this suite the layer counts as unparented, and the position code then applies the
    // offset to the layer's centre.
    Layer12* ls = optional<Layer12>();
    if (!ls) return false;
    AEGP_LayerH parent = nullptr;
    const A_Err err = ls->AEGP_GetLayerParent(layer, &parent);
    host.setError(err);
    return err == 0 && parent != nullptr;
}

// ---- selection --------------------------------------------------------------------------

// Saves the composition's selection and puts it back on every way out.
class SelectionGuard {
public:
    // Each early return leaves saved null, and that alone tells the destructor that there is
    // nothing to put back or dispose of.
    explicit SelectionGuard(Host& host) : host(host) {
        AEGP_CompSuite15* cs = optional<AEGP_CompSuite15>();
        if (!cs) return;
        comp = effectComp(host, true);
        if (!comp) return;
        if (cs->AEGP_GetNewCollectionFromCompSelection(aegpPluginId(host), comp, &saved) != 0)
            saved = nullptr;
    }
    ~SelectionGuard() {
        if (!saved) return;
        AEGP_CompSuite15* cs = optional<AEGP_CompSuite15>();
        AEGP_CollectionSuite2* coll = optional<AEGP_CollectionSuite2>();
        if (!comp) comp = effectComp(host, true);
        // The selection has to be set before the collection is disposed of, since the host reads
        // it from that collection.
        if (comp && cs) cs->AEGP_SetSelection(comp, saved);
        if (coll) coll->AEGP_DisposeCollection(saved);
    }
    // A copy would set the selection twice and dispose of the same collection twice.
    SelectionGuard(const SelectionGuard&) = delete;
    SelectionGuard& operator=(const SelectionGuard&) = delete;

private:
    Host& host;
    AEGP_CompH comp = nullptr;
    AEGP_Collection2H saved = nullptr;
};

// ---- targets ----------------------------------------------------------------------------

// The named layer, or the active camera for an empty name, with the
// composition time of the frame by the current-frame rule.
AEGP_LayerH findCameraLayer(Host& host, const std::string& name, double frame, A_Time& comp) {
    // Despite the name, a layer found by name is not tested for being a camera. The position and
    // rotation functions depend on this to reach solids and nulls through the same path.
    PFI* pfi = optional<PFI>();
    if (!pfi) return nullptr;
    PF_InData* in = host.inData();
    const bool converted = pfi->AEGP_ConvertEffectToCompTime(
                               in->effect_ref, effectTime(host, frame), in->time_scale, &comp) == 0;
    // A named layer is returned even when the time could not be converted; comp is then whatever
    // the failed call left in the caller's variable.
    if (!name.empty()) return findLayerByName(host, name);
    // Which camera is active depends on the composition time, so without a converted time the
    // question cannot be put to the host.
    if (!converted) return nullptr;
    AEGP_LayerH camera = nullptr;
    pfi->AEGP_GetEffectCamera(in->effect_ref, &comp, &camera);
    return camera;
}

// The layer time of a comp time on the target: its value is the key time.
A_long keyTimeOf(Host& host, AEGP_LayerH target, const A_Time& comp, bool record) {
    // Keys are placed in the layer's own time. For an unstretched layer that starts 2 seconds into
    // the composition, composition time 5 seconds is layer time 3 seconds. The preset {0, 1} is
    // there for a conversion that fails without writing a result.
    A_Time layerTime = {0, 1};
    const A_Err err = required<Layer11>()->AEGP_ConvertCompToLayerTime(target, &comp, &layerTime);
    if (record) host.setError(err);
    return layerTime.value;
}

// ---- stream writes ----------------------------------------------------------------------

// Disposes a layer stream on every way out; the disposal's result is kept.
class StreamRef {
public:
    StreamRef(Host& host, AEGP_LayerH layer, AEGP_LayerStream which, bool recordNew)
        : suite(required<AEGP_StreamSuite9>()) {
        const A_Err err = suite->AEGP_GetNewLayerStream(aegpPluginId(host), layer, which, &ref);
        if (recordNew) host.setError(err);
        // The handle is forced to null after a failure, so users need to test ref and nothing
        // else, and the destructor does not dispose of a handle that was not handed out.
        if (err != 0) ref = nullptr;
    }
    ~StreamRef() { dispose(); }
    // Clearing ref makes a second call harmless: the destructor that runs after an explicit
    // dispose finds null and does nothing. With no stream held the answer is 0, the same as
    // success.
    A_Err dispose() {
        if (!ref) return 0;
        const A_Err err = suite->AEGP_DisposeStream(ref);
        ref = nullptr;
        return err;
    }
    // Two copies would each dispose of the same stream handle.
    StreamRef(const StreamRef&) = delete;
    StreamRef& operator=(const StreamRef&) = delete;
    AEGP_StreamSuite9* suite;
    AEGP_StreamRefH ref = nullptr;
};

// A key inserted at once in layer time at {key time, time_scale}: an empty
// name keeps it out of any open keyframe block.
void insertKeyNow(Host& host, AEGP_StreamRefH stream, A_long keyTime,
                  const AEGP_StreamValue2& value) {
    host.addKeyframe(stream, keyTime, value, std::string());
}

// Sets or keys one stream; the value's own result is recorded when asked.
// Answers the disposal's result.
A_Err putStream(Host& host, AEGP_LayerH layer, AEGP_LayerStream which,
                const AEGP_StreamValue2& value, A_long keyTime, bool asKey, bool recordNew,
                bool recordSet = true) {
    StreamRef s(host, layer, which, recordNew);
    // A stream that could not be opened comes back as a generic error, which callers that record
    // the result keep even when recordNew was false.
    if (!s.ref) return KV_A_Err_GENERIC;
    if (asKey) {
        insertKeyNow(host, s.ref, keyTime, value);
    } else {
        const A_Err err = s.suite->AEGP_SetStreamValue(aegpPluginId(host), s.ref, &value);
        if (recordSet) host.setError(err);
    }
    // Disposed of by hand here because the destructor would drop the status. On the other ways out
    // the destructor still does the work.
    return s.dispose();
}

// Half the layer's height is one unit, y points up and z towards the viewer, while the host counts
// pixels with y down and z away. On an unparented 1920 by 1080 layer (1, 0.5, -2) becomes x = 540
// + 960 = 1500, y = -270 + 540 = 270, z = 1080.
void writeLayerPosition(Host& host, AEGP_LayerH layer, const float p[3], A_long keyTime,
                        bool asKey) {
    PF_InData* in = host.inData();
    const float s = float(in->height) * 0.5f;
    float x = p[0] * s;
    // Subtracting from zero instead of negating keeps a zero coordinate at plain 0, where a minus
    // sign would produce -0.
    float y = 0.0f - p[1] * s;
    const float z = 0.0f - s * p[2];
    // The position of a parented layer is relative to its parent, so the move from the layer's
    // centre to the host's top-left origin applies to unparented layers alone. readLayerPosition
    // makes the same distinction.
    if (!layerHasParent(host, layer)) {
        x += float(in->width) * 0.5f;
        y += s;
    }
    AEGP_StreamValue2 v = zeroValue();
    v.val.three_d = {double(x), double(y), double(z)};
    host.setError(putStream(host, layer, AEGP_LayerStream_POSITION, v, keyTime, asKey, false));
}

// Effect angles (radians, Y then X then Z about rotating axes) as After
// Effects' X, Y and Z Rotation in degrees.
void writeLayerRotation(Host& host, AEGP_LayerH layer, const float r[3], A_long keyTime,
                        bool asKey) {
    // The constructor takes the Y angle first, hence r[1] before r[0]. The rotation goes through a
    // matrix because the two conventions turn about the axes in a different sequence, so with more
    // than one angle set the numbers cannot be copied across one by one.
    const EulerAngles effect(r[1], r[0], r[2], 17);
    EulerAngles ae;
    ae.setOrder(21);
    ae.fromMatrix(effect.toMatrix44());
    const float angles[3] = {ae.angles[0], 0.0f - ae.angles[1], 0.0f - ae.angles[2]};
    // The host has no separate name for the Z angle: its plain ROTATION stream holds it. The order
    // here must match that of angles.
    const AEGP_LayerStream streams[3] = {AEGP_LayerStream_ROTATE_X, AEGP_LayerStream_ROTATE_Y,
                                         AEGP_LayerStream_ROTATION};
    for (int i = 0; i < 3; ++i) {
        AEGP_StreamValue2 v = zeroValue();
        // Radians to degrees: half of pi is first 0.5 and then 90.
        v.val.one_d = double(angles[i]) / kPi * 180.0;
        host.setError(putStream(host, layer, streams[i], v, keyTime, asKey, true));
    }
}

float degreesToRadians(float degrees) {
    // 90 degrees is 0.5 after the division and about 1.5708 at the end.
    return float(double(degrees / 180.0f) * kPi);
}

// ---- stream reads -----------------------------------------------------------------------

bool readStream(AEGP_LayerH layer, AEGP_LayerStream which, const A_Time& t, AEGP_StreamVal2& v) {
    // The record is cleared before the call, so a failed read does not leave values from an
    // earlier one behind.
    std::memset(&v, 0, sizeof v);
    // The time is given in composition time, so no conversion to layer time is needed as it is for
    // keys. The false asks for the value after expressions, and the final null says that the
    // stream type is not wanted.
    return required<AEGP_StreamSuite9>()->AEGP_GetLayerStreamValue(
               layer, which, AEGP_LTimeMode_CompTime, &t, false, &v, nullptr) == 0;
}

// The inverse of writeLayerPosition. On an unparented 1920 by 1080 layer (1500, 270, 1080) loses
// the centre, giving (540, -270, 1080), and after the sign changes and the division by 540 it is
// (1, 0.5, -2). A position that cannot be read comes back as the origin.
void readLayerPosition(Host& host, AEGP_LayerH layer, const A_Time& t, float out[3]) {
    AEGP_StreamVal2 v;
    if (!readStream(layer, AEGP_LayerStream_POSITION, t, v)) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    float x = float(v.three_d.x), y = float(v.three_d.y), z = float(v.three_d.z);
    const float w = float(host.inData()->width), h = float(host.inData()->height);
    if (!layerHasParent(host, layer)) {
        x = float(x - double(w) / 2);
        y = float(y - double(h) / 2);
    }
    // A height of zero would make this a division by zero, so pixels are then passed through as
    // units.
    const float s = h > 0 ? h / 2 : 1.0f;
    out[0] = x / s;
    out[1] = (0.0f - y) / s;
    out[2] = (0.0f - z) / s;
}

// After Effects' X, Y, Z angles (radians) back into the effect's convention.
void toEffectAngles(const float xyz[3], float out[3]) {
    // The input is in radians. The matrix is built in the host's order and taken apart in the
    // effect's, and the first two angles are swapped back because the effect's order holds Y
    // first.
    const EulerAngles ae(xyz[0], xyz[1], xyz[2], 21);
    EulerAngles effect;
    effect.setOrder(17);
    effect.fromMatrix(ae.toMatrix44());
    out[0] = effect.angles[1];
    out[1] = 0.0f - effect.angles[0];
    out[2] = 0.0f - effect.angles[2];
}

float radians(double degrees) {
    return float(degrees * kPi / 180.0);
}

void readLayerRotation(AEGP_LayerH layer, const A_Time& t, float out[3]) {
    const AEGP_LayerStream streams[3] = {AEGP_LayerStream_ROTATE_X, AEGP_LayerStream_ROTATE_Y,
                                         AEGP_LayerStream_ROTATION};
    float xyz[3];
    for (int i = 0; i < 3; ++i) {
        AEGP_StreamVal2 v;
        // Each angle stands alone: one that cannot be read counts as zero and the other two are
        // still used.
        xyz[i] = readStream(layer, streams[i], t, v) ? radians(v.one_d) : 0.0f;
    }
    toEffectAngles(xyz, out);
}

void readLayerOrientation(AEGP_LayerH layer, const A_Time& t, float out[3]) {
    AEGP_StreamVal v;
    std::memset(&v, 0, sizeof v);
    // Orientation is a single stream with three angles in degrees, unlike the rotations, which are
    // three streams. It is read through an older stream suite with its own value type, so
    // readStream cannot serve here.
    const bool ok = required<AEGP_StreamSuite7>()->AEGP_GetLayerStreamValue(
                        layer, AEGP_LayerStream_ORIENTATION, AEGP_LTimeMode_CompTime, &t, false, &v,
                        nullptr) == 0;
    // Released before the result is looked at, so that both ways out have given the suite back.
    Suite<AEGP_StreamSuite7>::release(false);
    if (!ok) {
        out[0] = out[1] = out[2] = 0.0f;
        return;
    }
    const float xyz[3] = {radians(v.three_d.x), radians(v.three_d.y), radians(v.three_d.z)};
    toEffectAngles(xyz, out);
}

void readLayerScale(AEGP_LayerH layer, const A_Time& t, float out[3]) {
    AEGP_StreamVal2 v;
    if (!readStream(layer, AEGP_LayerStream_SCALE, t, v)) {
        // An unreadable scale counts as 1, the value that leaves a layer unchanged; zero would
        // collapse it.
        out[0] = out[1] = out[2] = 1.0f;
        return;
    }
    // Percent to factor, so 150 becomes 1.5. The constant is a float widened to double, slightly
    // under 0.01, yet 100 still rounds to exactly 1 when the product is stored as a float.
    const double k = 0.01f;
    out[0] = float(v.three_d.x * k);
    out[1] = float(v.three_d.y * k);
    out[2] = float(v.three_d.z * k);
}

// Converts in place, for the public rotation readers that answer in degrees. getLayerMatrix and
// getHostNullObject use the radians from readLayerRotation directly.
void toDegrees(float r[3]) {
    for (int i = 0; i < 3; ++i) r[i] = r[i] / 3.1415927f * 180.0f;
}

// The elements are copied row by row in the host's own terms, without the half-height scaling and
// sign changes of readLayerPosition. When the host fails, out is left as the caller set it.
void worldMatrix(AEGP_LayerH layer, const A_Time& t, GmMatrix44& out) {
    A_Matrix4 m;
    if (required<Layer11>()->AEGP_GetLayerToWorldXform(layer, &t, &m) != 0) return;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) out.e[4 * r + c] = float(m.mat[r][c]);
}

// ---- key deletion -----------------------------------------------------------------------

A_Err deleteStreamKeys(Host& host, AEGP_LayerH layer, AEGP_LayerStream which, const double* frame) {
    // With a null frame every key goes; otherwise at most one does, the first whose layer time
    // matches.
    AEGP_KeyframeSuite4* ks = required<AEGP_KeyframeSuite4>();
    StreamRef s(host, layer, which, false);
    int32_t count = 0;
    // A stream that could not be opened is treated as one without keys. Nothing is deleted, and
    // dispose then answers 0.
    if (!s.ref || ks->AEGP_GetStreamNumKFs(s.ref, &count) != 0) count = 0;
    if (frame && count > 0) {
        // The frame is turned into ticks with the local time step, because the keys are read in
        // layer time. At a step of 1001, frame 10 looks for a key at 10010.
        const A_long wanted =
            Host::saturatedHostTime(*frame * double(float(host.inData()->local_time_step)));
        for (int32_t k = 0; k < count; ++k) {
            A_Time t = {0, 1};
            if (ks->AEGP_GetKeyframeTime(s.ref, k, AEGP_LTimeMode_LayerTime, &t) != 0) continue;
            if (t.value == wanted) {
                ks->AEGP_DeleteKeyframe(s.ref, k);
                // Deleting a key renumbers those after it, so the index and the count no longer
                // hold once one is gone.
                break;
            }
        }
    } else if (!frame) {
        // Runs from the last key to the first so that the remaining indices stay valid. Going
        // upwards over three keys, deleting key 0 would turn key 1 into key 0, and the loop would
        // step past it.
        for (int32_t k = count - 1; k >= 0; --k) ks->AEGP_DeleteKeyframe(s.ref, k);
    }
    return s.dispose();
}

// The position, rotation and zoom streams are those that setHostCameraStreams can key. The focus
// distance is cleared along with them.
const AEGP_LayerStream kCameraStreams[] = {
    AEGP_LayerStream_POSITION, AEGP_LayerStream_ROTATE_X, AEGP_LayerStream_ROTATE_Y,
    AEGP_LayerStream_ROTATION, AEGP_LayerStream_ZOOM,     AEGP_LayerStream_FOCUS_DISTANCE};
const AEGP_LayerStream kPositionStreams[] = {AEGP_LayerStream_POSITION};
const AEGP_LayerStream kRotationStreams[] = {AEGP_LayerStream_ROTATE_X, AEGP_LayerStream_ROTATE_Y,
                                             AEGP_LayerStream_ROTATION};
const AEGP_LayerStream kZoomStreams[] = {AEGP_LayerStream_ZOOM};

// The stream count comes from the array type, so the argument has to be one of the arrays above
// and not a pointer. A null frame means every key.
template <std::size_t N>
void deleteKeys(Host& host, const std::string& name, const double* frame,
                const AEGP_LayerStream (&streams)[N]) {
    if (frame) checkFinite(*frame, "frame");
    if (!optional<PFI>()) return;
    A_Time comp = {0, 1};
    // The time matters here just for picking the active camera when the name is empty. Clearing
    // all keys has no frame of its own, so the current one is used.
    AEGP_LayerH target = findCameraLayer(host, name, frame ? *frame : host.getCurrentFrame(), comp);
    if (!target) return;
    SelectionGuard selection(host);
    // Each stream is handled whatever happened to the one before; as the first error wins, a later
    // failure does not replace an earlier one.
    for (AEGP_LayerStream s : streams) host.setError(deleteStreamKeys(host, target, s, frame));
}

// ---- timing of created layers -----------------------------------------------------------

void copyEffectTiming(Host& host, AEGP_LayerH effect, AEGP_LayerH created) {
    // In point and duration are read and set in layer time, so they can be copied as they stand;
    // the offset then places the new layer at the same point of the composition as the effect's
    // layer.
    Layer11* ls = required<Layer11>();
    A_Time offset = {0, 1}, duration = {0, 1}, inPoint = {0, 1};
    host.setError(ls->AEGP_GetLayerOffset(effect, &offset));
    host.setError(ls->AEGP_GetLayerDuration(effect, AEGP_LTimeMode_LayerTime, &duration));
    host.setError(ls->AEGP_GetLayerInPoint(effect, AEGP_LTimeMode_LayerTime, &inPoint));
    host.setError(ls->AEGP_SetLayerInPointAndDuration(created, AEGP_LTimeMode_LayerTime, &inPoint,
                                                      &duration));
    host.setError(ls->AEGP_SetLayerOffset(created, &offset));
}

// Zoom is the distance in pixels at which the film width covers the layer width. For a layer 1920
// wide with square pixels, a focal length of 50 and a film width of 36, it is 1920 x 50 / 36,
// about 2666.67.
double zoomOf(Host& host, const CameraValue& camera) {
    const float widthAspect = float(host.inData()->width) * float(host.getPixelAspectRatio());
    return double(widthAspect) * camera.focalLength / double(camera.filmBack[0]);
}

// The zoom a camera is given, refused before anything is written when it is
// no finite positive number of pixels (a focal length of 0, a film back of
// 0, or a focal length too long to hold): the host would keep it, and the
// camera could not be looked through.
double checkedZoom(Host& host, const CameraValue& camera) {
    const double zoom = zoomOf(host, camera);
    // Written as a negated test so that NaN is refused too: with focal length and film width both
    // 0 the division gives NaN, and every ordering comparison with NaN is false.
    if (!(zoom > 0.0 && std::isfinite(zoom))) badValue("camera zoom");
    return zoom;
}

}  // namespace

// ---- identity, lookup and names ---------------------------------------------------------

AEGP_PluginID aegpPluginId(Host& host) {
    // An effect object is not required; without one the identity is asked for under an empty name.
    return Host::aegpPluginId(host.effect ? host.effect->name : std::string());
}

std::string getLayerDisplayName(AEGP_LayerH layer) {
    Layer11* ls = optional<Layer11>();
    char name[AEGP_MAX_LAYER_NAME_SIZE + 1] = {};
    char source[AEGP_MAX_LAYER_NAME_SIZE + 1] = {};
    if (!ls || ls->AEGP_GetLayerName(layer, name, source) != 0) return std::string();
    // A name given to the layer itself wins, and the source's name stands in when there is none.
    // Failure gives an empty string, so the result alone does not tell an unnamed layer from an
    // unreadable one.
    return name[0] != '\0' ? std::string(name) : std::string(source);
}

AEGP_LayerH findLayerByName(Host& host, const std::string& name) {
    if (!lookupSuites()) return nullptr;
    // Cut to the same length that makeUniqueLayerName keeps to, so a longer name passed in still
    // matches the shortened one.
    const std::string wanted = cut(name);
    AEGP_LayerH found = nullptr;
    forEachLayer(host, [&](AEGP_LayerH l) {
        if (l && getLayerDisplayName(l) == wanted) found = l;
        // The walk stops at the first match, so of several layers with the same name the one with
        // the lowest index is found.
        return found == nullptr;
    });
    return found;
}

std::string makeUniqueLayerName(Host& host, int n, const std::string& kind,
                                const std::vector<std::string>& existing) {
    // The layer itself is not used; the call is made for its status, which goes to the recorded
    // error.
    effectLayer(host, true);
    const std::string prefix = (host.effect ? host.effect->name : std::string()) + "-" + kind;
    // The prefix gives way so that the number always fits and tells names apart.
    auto build = [&](int c) {
        const std::string number = "(" + std::to_string(c) + ")";
        // The number is kept whole and the prefix shortened: a prefix of 40 bytes with "(12)"
        // keeps 26 of them, 30 in all. The inner min stops the unsigned subtraction from wrapping
        // round.
        return prefix.substr(0, kNameLimit - std::min(kNameLimit, number.size())) + number;
    };
    std::string candidate = build(n);
    if (existing.empty()) return candidate;
    // Counting restarts from the number of known names. Suppose A(1) and A(3) exist and n is 3:
    // A(3) clashes, the count goes from 2 to 3 and yields A(3) again, that clashes once more, and
    // A(4) is returned.
    int c = static_cast<int>(existing.size());
    // A new candidate may equal a name already passed in the list, so the whole list is gone
    // through again until one pass finds no clash.
    for (bool clash = true; clash;) {
        clash = false;
        for (const std::string& e : existing)
            if (e == candidate) {
                clash = true;
                candidate = build(++c);
            }
    }
    return candidate;
}

// ---- counters ---------------------------------------------------------------------------

int Host::countCameraLayers() {
    return countLayers(*this, isCameraLayer);
}
bool Host::cameraLayerNames(std::vector<std::string>& names) {
    return layerNames(*this, isCameraLayer, names);
}
// The footage suite is tested first because the solid test cannot succeed without it; the answer
// is then zero without walking the layers.
int Host::countSolidLayers() {
    return optional<AEGP_FootageSuite11>() ? countLayers(*this, isSolidLayer) : 0;
}
bool Host::solidLayerNames(std::vector<std::string>& names) {
    return layerNames(*this, isSolidLayer, names);
}
int Host::countNullLayers() {
    return optional<AEGP_FootageSuite11>() ? countLayers(*this, isNullLayer) : 0;
}
bool Host::nullLayerNames(std::vector<std::string>& names) {
    return layerNames(*this, isNullLayer, names);
}

// ---- camera and layer readers -----------------------------------------------------------

bool Host::getLayerPosition(const std::string& name, float position[3], double frame) {
    // The frame is checked before any host call. An empty name reads the active camera, because
    // the layer comes from findCameraLayer.
    checkFinite(frame, "frame");
    A_Time t = {0, 1};
    AEGP_LayerH layer = findCameraLayer(*this, name, frame, t);
    if (!layer || !optional<AEGP_StreamSuite9>()) return false;
    readLayerPosition(*this, layer, t, position);
    // True means that the layer was found. A position stream that could not be read still answers
    // true, with the origin as the result.
    return true;
}

bool Host::getLayerRotation(const std::string& name, float rotation[3], double frame) {
    checkFinite(frame, "frame");
    A_Time t = {0, 1};
    AEGP_LayerH layer = findCameraLayer(*this, name, frame, t);
    if (!layer) return false;
    // The stream suite is not tested beforehand, so a missing one throws from within the read,
    // where getLayerPosition would answer false.
    readLayerRotation(layer, t, rotation);
    toDegrees(rotation);
    return true;
}

bool Host::getCameraZoom(const std::string& name, double& zoom, double frame) {
    checkFinite(frame, "frame");
    A_Time t = {0, 1};
    AEGP_LayerH layer = findCameraLayer(*this, name, frame, t);
    if (!layer || !optional<AEGP_StreamSuite9>()) return false;
    AEGP_StreamVal2 v;
    // A zoom that cannot be read is reported as 0 with a true answer, so callers that divide by it
    // have to test it first.
    zoom = readStream(layer, AEGP_LayerStream_ZOOM, t, v) ? v.one_d : 0.0;
    return true;
}

bool Host::getHostCamera(const std::string& name, CameraValue& camera, double frame) {
    checkFinite(frame, "frame");
    PF_InData* in = inData();
    const GmVec2 scale = getRenderScale();
    const double par = getPixelAspectRatio();
    // The image size follows the render scale and is truncated: a width of 1920 at a scale of 0.5
    // gives 960.
    const int w = static_cast<int>(float(in->width) * scale.x);
    const int h = static_cast<int>(float(in->height) * scale.y);
    A_Time t = {0, 1};
    AEGP_LayerH layer = findCameraLayer(*this, name, frame, t);
    if (!layer) return false;
    // The flags themselves are not used; what counts is whether the layer answers. Without the
    // layer suite the query is skipped and the reads below go ahead.
    bool flagsRead = true;
    if (Layer11* ls = optional<Layer11>()) {
        AEGP_LayerFlags flags = 0;
        flagsRead = ls->AEGP_GetLayerFlags(layer, &flags) == 0;
    }
    if (!optional<AEGP_StreamSuite9>()) return false;
    readLayerPosition(*this, layer, t, camera.translation);
    readLayerRotation(layer, t, camera.rotation);
    toDegrees(camera.rotation);
    camera.flag = 1;
    AEGP_StreamVal2 v;
    if (flagsRead && readStream(layer, AEGP_LayerStream_FOCUS_DISTANCE, t, v)) {
        camera.focalLength = v.one_d;
        AEGP_CameraSuite2* cs = optional<AEGP_CameraSuite2>();
        AEGP_FilmSizeUnits units = AEGP_FilmSizeUnits_NONE;
        double size = 0;
        // The aperture has to be readable though its value is not used, and w and h must be
        // positive because the cases below divide by them. If any test fails, filmBack and units
        // keep the caller's values.
        if (cs && cs->AEGP_GetCameraFilmSize(layer, &units, &size) == 0 &&
            readStream(layer, AEGP_LayerStream_APERTURE, t, v) && w > 0 && h > 0) {
            const double mm = size / kPointsPerMm;
            double fx = mm, fy = mm;
            // The host gives one film size and tells which side it measures; the other follows
            // from the image shape. At 1920 by 1080, 36 mm across gives 36 x 1080 / 1920 = 20.25
            // mm down. At 400 by 300 the diagonal is 500, so 10 mm along it gives 8 by 6. With no
            // unit named, both sides get the size itself.
            if (units == AEGP_FilmSizeUnits_HORIZONTAL) {
                fy = mm * h / w;
            } else if (units == AEGP_FilmSizeUnits_VERTICAL) {
                fx = mm * w / h;
            } else if (units == AEGP_FilmSizeUnits_DIAGONAL) {
                const double d = std::sqrt(double(w) * w + double(h) * h);
                fx = mm * w / d;
                fy = mm * h / d;
            }
            camera.filmBack[0] = float(fx);
            camera.filmBack[1] = float(fy);
            // Zero marks the film back as millimetres, which is how setHostCameraStreams reads the
            // field.
            camera.units = 0;
        }
    }
    camera.imageSize[0] = float(w);
    camera.imageSize[1] = float(h);
    camera.pixelAspect = double(float(par));
    return true;
}

bool Host::getLayerMatrix(const std::string& name, GmMatrix44& matrix, double frame) {
    checkFinite(frame, "frame");
    // Found strictly by name: an empty name does not stand for the active camera as it does in the
    // readers above.
    AEGP_LayerH layer = findLayerByName(*this, name);
    if (!layer) return false;
    A_Time t = {0, 1};
    if (!frameToCompTime(*this, frame, t)) return false;
    float p[3], r[3], o[3], s[3];
    readLayerPosition(*this, layer, t, p);
    readLayerRotation(layer, t, r);
    readLayerOrientation(layer, t, o);
    readLayerScale(layer, t, s);
    GmMatrix44 m;
    // Angles are in radians here. Matrix products do not commute, so the sequence of the steps is
    // part of the result: rotation, orientation, scale and then position, with Z, X, Y inside each
    // group of angles.
    m.rotateZ(r[2]).rotateX(r[0]).rotateY(r[1]);
    m.rotateZ(o[2]).rotateX(o[0]).rotateY(o[1]);
    m.scale(s[0], s[1], s[2]).translate(p[0], p[1], p[2]);
    // Built in a local and assigned last, so a false answer leaves the caller's matrix untouched.
    matrix = m;
    return true;
}

// ---- host camera view -------------------------------------------------------------------

namespace {

// Where the camera aims: straight ahead along z, at its own position one frame later, or at its
// point of interest.
enum class Orient { kOff, kPath, kPoi };

// What the view is built from: the camera layer's position, the point it
// looks at, its rotations and orientation in radians, and its zoom.
struct CameraStreams {
    GmVec3 eye, target;
    float rot[3] = {0, 0, 0}, ori[3] = {0, 0, 0}, zoom = 0;
};

// Uses the local time step, where frameToCompTime uses time_step. The flag is overwritten by each
// call, so an earlier failure has to be kept in another variable.
A_Time compTimeOf(PFI& pfi, const PF_InData* in, double frame, bool& failed) {
    A_Time t = {0, 1};
    failed = pfi.AEGP_ConvertEffectToCompTime(
                 in->effect_ref, Host::saturatedHostTime(frame * double(in->local_time_step)),
                 in->time_scale, &t) != 0;
    return t;
}

// The layer looked through: the named one, else the effect's camera at the
// frame, whose name then fills `name`. False when there is none.
bool findViewLayer(Host& host, PFI& pfi, std::string& name, double frame, A_Time& t,
                   AEGP_LayerH& layer, bool& error) {
    t = compTimeOf(pfi, host.inData(), frame, error);
    // A named layer is looked up even when the time conversion failed; error then makes
    // readCameraStreams fall back to the default camera. Without a name a failed conversion leaves
    // no layer, and the answer is false.
    if (!name.empty()) {
        layer = findLayerByName(host, name);
    } else if (!error) {
        error = pfi.AEGP_GetEffectCamera(host.inData()->effect_ref, &t, &layer) != 0;
    }
    if (!layer) return false;
    if (name.empty()) name = getLayerDisplayName(layer);
    return true;
}

Orient orientationOf(AEGP_LayerH layer, bool& error) {
    Orient orient = Orient::kOff;
    AEGP_LayerSuite5* l5 = optional<AEGP_LayerSuite5>();
    // An earlier error skips the query, and a missing suite means no automatic orientation. When
    // both flags are set, the orientation along the path is taken.
    if (layer && !error && l5) {
        AEGP_LayerFlags flags = 0;
        if (l5->AEGP_GetLayerFlags(layer, &flags) != 0)
            error = true;
        else if (flags & AEGP_LayerFlag_AUTO_ORIENT_ROTATION)
            orient = Orient::kPath;
        else if (flags & AEGP_LayerFlag_LOOK_AT_POI)
            orient = Orient::kPoi;
    }
    return orient;
}

// The streams at comp time t, reads stopping at the first failure; false,
// and the host's default camera over a W by H layer, without them. A camera
// oriented along its path looks at its position one frame on.
bool readCameraStreams(PFI* pfi, const PF_InData* in, AEGP_LayerH layer, const A_Time& t,
                       double frame, Orient orient, bool& error, float W, float H,
                       CameraStreams& c) {
    AEGP_StreamSuite7* ss = optional<AEGP_StreamSuite7>();
    auto read = [&](AEGP_LayerStream which, const A_Time& at, AEGP_StreamVal& v) {
        std::memset(&v, 0, sizeof v);
        return ss->AEGP_GetLayerStreamValue(layer, which, AEGP_LTimeMode_CompTime, &at, false, &v,
                                            nullptr) == 0;
    };
    // Once a read has failed this makes no further host call and keeps answering false, so the
    // reads below can follow one another without an error test between them.
    auto step = [&](AEGP_LayerStream which, AEGP_StreamVal& v) {
        if (!error && !read(which, t, v)) error = true;
        return !error;
    };
    if (ss && layer) {
        AEGP_StreamVal v;
        if (step(AEGP_LayerStream_POSITION, v)) {
            c.eye = GmVec3(float(v.three_d.x), float(v.three_d.y), float(v.three_d.z));
            // One unit further along z, so a camera without automatic orientation has a direction
            // straight ahead. The two cases below may replace it.
            c.target = GmVec3(c.eye.x, c.eye.y, c.eye.z + 1);
        }
        if (!error && orient == Orient::kPath) {
            bool failed = false;
            const A_Time next = compTimeOf(*pfi, in, frame + 1, failed);
            AEGP_StreamVal nv;
            // Read directly and not through step: at the end of the usable time a missing next
            // position is no error, and the camera goes on looking straight ahead.
            if (!failed && read(AEGP_LayerStream_POSITION, next, nv))
                c.target = GmVec3(float(nv.three_d.x), float(nv.three_d.y), float(nv.three_d.z));
        } else if (orient == Orient::kPoi && step(AEGP_LayerStream_ANCHORPOINT, v)) {
            // For a camera the host keeps the point of interest in the anchor point stream.
            c.target = GmVec3(float(v.three_d.x), float(v.three_d.y), float(v.three_d.z));
        }
        const AEGP_LayerStream rs3[3] = {AEGP_LayerStream_ROTATE_X, AEGP_LayerStream_ROTATE_Y,
                                         AEGP_LayerStream_ROTATION};
        for (int i = 0; i < 3; ++i)
            if (step(rs3[i], v)) c.rot[i] = radians(v.one_d);
        if (step(AEGP_LayerStream_ORIENTATION, v)) {
            c.ori[0] = radians(v.three_d.x);
            c.ori[1] = radians(v.three_d.y);
            c.ori[2] = radians(v.three_d.z);
        }
        if (step(AEGP_LayerStream_ZOOM, v)) c.zoom = float(v.one_d);
    }
    const bool ok = ss && layer && !error;
    if (!ok) {
        // The camera stands over the layer's centre at a distance equal to its zoom, so the plane
        // at z = 0 appears at its own size. Rotation and orientation are reset as well, because
        // some may have been read before the failure.
        const float kDefaultZoom = 1066.6666f;
        c.eye = GmVec3(W / 2, H / 2, -kDefaultZoom);
        c.target = GmVec3(W / 2, H / 2, 0);
        c.zoom = kDefaultZoom;
        for (int i = 0; i < 3; ++i) c.rot[i] = c.ori[i] = 0;
    }
    return ok;
}

// The view from the streams in the framework's frame: half the layer's
// height is one unit, y up, z toward the viewer; an unparented camera's x
// is in square pixels about the layer's centre.
void buildCamera(Host& host, AEGP_LayerH layer, CameraStreams c, float W, float H, float par,
                 Camera3D& camera) {
    // Half the vertical angle: a height of 1080 with a zoom of 540 gives 45 degrees, so 90 in all.
    // With atan2 a zoom of 0 gives a right angle and no division by zero.
    const double halfFov = std::atan2(double(H * 0.5f), double(c.zoom));
    const bool parented = layer && layerHasParent(host, layer);
    if (!parented) {
        c.eye.x *= par;
        c.target.x *= par;
    }
    // Eye and target change sign together; turning just one would change the viewing direction.
    // The streams were passed by value, so the caller's copy is not altered.
    c.eye.z = -c.eye.z;
    c.target.z = -c.target.z;
    GmMatrix44 m;
    const float s = H * 0.5f;
    m.scale(s, s, s).scale(1, -1, 1);
    // The width carries the pixel aspect because eye and target x were multiplied by it above. A
    // parented camera gets neither step, as its position is relative to the parent.
    if (!(layer && layerHasParent(host, layer))) m.translate(W * 0.5f * par, 0.5f * H, 0);
    m.postMultiply(GmMatrix44::lookAt(c.eye, c.target, 0));
    // Orientation goes in before rotation and each group runs X, Y, Z, with Z negated. The order
    // must stay as it is, since rotations about different axes do not commute.
    m.rotateX(c.ori[0]).rotateY(c.ori[1]).rotateZ(0 - c.ori[2]);
    m.rotateX(c.rot[0]).rotateY(c.rot[1]).rotateZ(0 - c.rot[2]);
    camera.matrix = m;
    camera.fieldOfView = float(2 * halfFov);
}

}  // namespace

bool Host::getLayerTransform(std::string& name, Camera3D& camera, double frame) {
    checkFinite(frame, "frame");
    PF_InData* in = inData();
    const GmVec2 rs = getRenderScale();
    const float par = float(getPixelAspectRatio());
    const float W = float(in->width), H = float(in->height);
    const int imageW = static_cast<int>(W * rs.x), imageH = static_cast<int>(H * rs.y);
    PFI* pfi = optional<PFI>();
    bool error = false;
    A_Time t = {0, 1};
    AEGP_LayerH layer = nullptr;
    // A missing layer returns at once with the camera untouched. A missing interface suite goes on
    // instead and fills in the default camera.
    if (pfi && !findViewLayer(*this, *pfi, name, frame, t, layer, error)) return false;
    const Orient orient = orientationOf(layer, error);
    CameraStreams streams;
    const bool ok = readCameraStreams(pfi, in, layer, t, frame, orient, error, W, H, streams);
    buildCamera(*this, layer, streams, W, H, par, camera);
    camera.nearClip = 0.0001f;
    camera.farClip = 10000.0f;
    camera.width = float(imageW);
    camera.height = float(imageH);
    camera.pixelAspect = par;
    for (int i = 0; i < 5; ++i) camera.reserved[i] = 0;
    camera.reserved[5] = -1500.0f;
    // False can thus come with a complete default camera, when the layer was there but its streams
    // could not be read.
    return ok;
}

// ---- camera writers ---------------------------------------------------------------------

namespace {

// The common write steps around one writer's stream work: identity, layer
// suite, selection, frame to layer time, target. The work runs only when a
// target was found; the selection is put back on every way out.
template <class Work>
void writeTarget(Host& host, const std::string& name, double frame, Work&& work) {
    aegpPluginId(host);
    required<Layer11>();
    SelectionGuard selection(host);
    if (!optional<PFI>()) return;
    A_Time comp = {0, 1};
    AEGP_LayerH target = findCameraLayer(host, name, frame, comp);
    if (!target) return;
    // Keys live in layer time, so the composition time is converted on the very layer that is
    // about to be written.
    work(target, keyTimeOf(host, target, comp, true));
}

void writeZoom(Host& host, AEGP_LayerH target, double zoom, A_long keyTime, bool asKey) {
    AEGP_StreamValue2 v = zeroValue();
    v.val.one_d = zoom;
    host.setError(putStream(host, target, AEGP_LayerStream_ZOOM, v, keyTime, asKey, true));
}

void setHostCameraStreams(Host& host, const std::string& name, const CameraValue& camera,
                          double frame, bool asKey) {
    // Both checks come before the layer lookup, so a value that is not finite throws before the
    // composition is touched.
    checkCamera(camera);
    checkFinite(frame, "frame");
    writeTarget(host, name, frame, [&](AEGP_LayerH target, A_long keyTime) {
        if (!optional<AEGP_StreamSuite9>()) return;
        // Computed ahead of the first write: a camera with an unusable zoom throws while the
        // layer's flag and streams are still as they were.
        const double zoom = checkedZoom(host, camera);
        // With a point of interest the camera turns itself towards it, and the rotation written
        // below would come on top of that.
        host.setError(
            required<Layer11>()->AEGP_SetLayerFlag(target, AEGP_LayerFlag_LOOK_AT_POI, 0));
        writeZoom(host, target, zoom, keyTime, asKey);
        AEGP_CameraSuite2* cs = optional<AEGP_CameraSuite2>();
        // The zoom has been written by this point. Without the camera suite the film size,
        // position and rotation are left as they are.
        if (!cs) return;
        // The host wants points. A width of 36 in millimetres becomes about 102.05; any other unit
        // counts 72 points each, the measure of an inch.
        double film = double(camera.filmBack[0]) * (camera.units != 0 ? 72.0 : kPointsPerMm);
        // The call takes no time, so the film size applies to the whole layer even when the other
        // values are keyed.
        cs->AEGP_SetCameraFilmSize(target, AEGP_FilmSizeUnits_HORIZONTAL, &film);
        writeLayerPosition(host, target, camera.translation, keyTime, asKey);
        float r[3];
        // Callers of the camera and layer setters give degrees, while writeLayerRotation expects
        // radians.
        for (int i = 0; i < 3; ++i) r[i] = degreesToRadians(camera.rotation[i]);
        writeLayerRotation(host, target, r, keyTime, asKey);
    });
}

void setCameraZoomAt(Host& host, const std::string& name, const CameraValue& camera, double frame,
                     bool asKey) {
    checkCamera(camera);
    checkFinite(frame, "frame");
    // Changes the zoom stream alone; the film size and the point-of-interest flag stay as they
    // are, although focal length and film back both go into the number.
    writeTarget(host, name, frame, [&](AEGP_LayerH target, A_long keyTime) {
        if (optional<AEGP_StreamSuite9>())
            writeZoom(host, target, checkedZoom(host, camera), keyTime, asKey);
    });
}

void setLayerPositionAt(Host& host, const std::string& name, const float p[3], double frame,
                        bool asKey) {
    checkFinite(p, 3, "position");
    checkFinite(frame, "frame");
    writeTarget(host, name, frame, [&](AEGP_LayerH target, A_long keyTime) {
        writeLayerPosition(host, target, p, keyTime, asKey);
    });
}

void setLayerRotationAt(Host& host, const std::string& name, const float degrees[3], double frame,
                        bool asKey) {
    checkFinite(degrees, 3, "rotation");
    checkFinite(frame, "frame");
    writeTarget(host, name, frame, [&](AEGP_LayerH target, A_long keyTime) {
        float r[3];
        for (int i = 0; i < 3; ++i) r[i] = degreesToRadians(degrees[i]);
        writeLayerRotation(host, target, r, keyTime, asKey);
    });
}

}  // namespace

// Each setter here has a twin ending in Key. The plain one sets the stream's value and uses the
// current frame for finding the target; the twin inserts a key at the frame it is given.
void Host::setHostCamera(const std::string& name, const CameraValue& camera) {
    setHostCameraStreams(*this, name, camera, getCurrentFrame(), false);
}
void Host::setHostCameraKey(const std::string& name, const CameraValue& camera, double frame) {
    setHostCameraStreams(*this, name, camera, frame, true);
}
void Host::setCameraZoom(const std::string& name, const CameraValue& camera) {
    setCameraZoomAt(*this, name, camera, getCurrentFrame(), false);
}
void Host::setCameraZoomKey(const std::string& name, const CameraValue& camera, double frame) {
    setCameraZoomAt(*this, name, camera, frame, true);
}
void Host::setLayerPosition(const std::string& name, const float position[3]) {
    setLayerPositionAt(*this, name, position, getCurrentFrame(), false);
}
void Host::setLayerPositionKey(const std::string& name, const float position[3], double frame) {
    setLayerPositionAt(*this, name, position, frame, true);
}
void Host::setLayerRotation(const std::string& name, const float rotation[3]) {
    setLayerRotationAt(*this, name, rotation, getCurrentFrame(), false);
}
void Host::setLayerRotationKey(const std::string& name, const float rotation[3], double frame) {
    setLayerRotationAt(*this, name, rotation, frame, true);
}

// The address of the frame selects a single key; the clear functions further on pass null to the
// same helper to remove them all.
void Host::deleteHostCameraKey(const std::string& name, double frame) {
    deleteKeys(*this, name, &frame, kCameraStreams);
}
void Host::deleteLayerPositionKey(const std::string& name, double frame) {
    deleteKeys(*this, name, &frame, kPositionStreams);
}
void Host::deleteLayerRotationKey(const std::string& name, double frame) {
    deleteKeys(*this, name, &frame, kRotationStreams);
}
void Host::deleteCameraZoomKey(const std::string& name, double frame) {
    deleteKeys(*this, name, &frame, kZoomStreams);
}
void Host::clearHostCameraKeys(const std::string& name) {
    deleteKeys(*this, name, nullptr, kCameraStreams);
}
void Host::clearLayerPositionKeys(const std::string& name) {
    deleteKeys(*this, name, nullptr, kPositionStreams);
}
void Host::clearLayerRotationKeys(const std::string& name) {
    deleteKeys(*this, name, nullptr, kRotationStreams);
}
void Host::clearCameraZoomKeys(const std::string& name) {
    deleteKeys(*this, name, nullptr, kZoomStreams);
}

std::string Host::createHostCamera(const CameraValue& camera, const std::string& kind) {
    checkCamera(camera);
    checkedZoom(*this, camera);  // no layer is made for a camera that cannot be keyed
    AEGP_CompSuite15* cs = required<AEGP_CompSuite15>();
    required<PFI>();
    Layer11* ls = required<Layer11>();
    AEGP_LayerH effect = effectLayer(*this, true);
    const int n = countCameraLayers();
    std::vector<std::string> names;
    cameraLayerNames(names);
    // Numbering starts one above the cameras present. The name has to be unique, because the
    // values are written by looking the layer up again by name.
    const std::string name =
        makeUniqueLayerName(*this, n + 1, kind.empty() ? "Camera" : kind, names);
    AEGP_CompH comp = nullptr;
    setError(ls->AEGP_GetLayerParentComp(effect, &comp));
    // The camera starts at the middle of the effect's layer; the position is then replaced by the
    // one in the camera value.
    const A_FloatPoint centre = {inData()->width * 0.5, inData()->height * 0.5};
    AEGP_LayerH created = nullptr;
    const A_Err err = cs->AEGP_CreateCameraInComp(utf16(name).data(), centre, comp, &created);
    setError(err);
    // The name is the new layer's whenever the host made it, whatever failed before.
    if (err != 0 || !created) return std::string();
    copyEffectTiming(*this, effect, created);
    // Finds the new layer by its name and not through the handle, so the name must already be in
    // place and fit the length limit.
    setHostCameraStreams(*this, name, camera, getCurrentFrame(), false);
    AEGP_StreamSuite9* ss = required<AEGP_StreamSuite9>();
    AEGP_StreamRefH dof = nullptr;
    // The qualifier is needed: inside a member function the plain name would find the static
    // member of Host, which takes a string and not a host.
    if (ss->AEGP_GetNewLayerStream(AfterEffects::aegpPluginId(*this), created,
                                   AEGP_LayerStream_DEPTH_OF_FIELD, &dof) == 0) {
        const AEGP_StreamValue2 off = zeroValue();
        setError(ss->AEGP_SetStreamValue(AfterEffects::aegpPluginId(*this), dof, &off));
        ss->AEGP_DisposeStream(dof);
    }
    return name;
}

// ---- solids and null objects ------------------------------------------------------------

namespace {

// What one write of a solid or a null puts into its layer.
struct LayerValues {
    // The pointers are borrowed from the caller's arrays and are used just for the length of the
    // write.
    const float* position;
    // Radians, unlike setLayerRotation, which takes degrees: the values go to writeLayerRotation
    // unconverted, and getHostNullObject returns radians to match.
    const float* rotation;
    const float* scale;
    const float* colour;  // null for a null object: opacity 100, no footage colour
};

void writeLayerValues(Host& host, const std::string& name, const LayerValues& values, bool keyed,
                      double frame) {
    // Everything is checked before the layer is looked up, so a refused value leaves no
    // half-written layer.
    checkTransform(values.position, values.rotation, values.scale);
    if (values.colour) checkFinite(values.colour, 4, "colour");
    checkFinite(frame, "frame");
    PFI* pfi = optional<PFI>();
    if (!pfi) return;
    PF_InData* in = host.inData();
    A_Time comp = {0, 1};
    pfi->AEGP_ConvertEffectToCompTime(in->effect_ref, effectTime(host, frame), in->time_scale,
                                      &comp);
    AEGP_LayerH layer = findLayerByName(host, name);
    if (!layer) return;
    Layer11* ls = optional<Layer11>();
    if (!ls || !optional<AEGP_StreamSuite9>()) return;
    const A_long keyTime = keyTimeOf(host, layer, comp, false);
    // The layer is made three-dimensional before the values go in, because depth, X and Y rotation
    // have an effect on 3D layers alone. One that is 3D already is left alone.
    A_Boolean is3d = 0;
    if (ls->AEGP_IsLayer3D(layer, &is3d) == 0 && !is3d)
        ls->AEGP_SetLayerFlag(layer, AEGP_LayerFlag_LAYER_IS_3D, 1);
    aegpPluginId(host);
    AEGP_StreamValue2 opacity = zeroValue();
    // The fourth colour value is the opacity: 0.5 becomes 50 percent.
    opacity.val.one_d = values.colour ? double(values.colour[3] * 100.0f) : 100.0;
    // The status is held back and not recorded at once, so that errors from the position and
    // rotation writes come before it.
    A_Err pending =
        putStream(host, layer, AEGP_LayerStream_OPACITY, opacity, keyTime, keyed, false, false);
    AEGP_ItemH item = nullptr;
    host.setError(ls->AEGP_GetLayerSourceItem(layer, &item));
    if (values.colour) {
        AEGP_FootageSuite11* fs = optional<AEGP_FootageSuite11>();
        if (fs && item) {
            // The host's colour record has alpha first, while the arrays here have it last.
            const AEGP_ColorVal c = {values.colour[3], values.colour[0], values.colour[1],
                                     values.colour[2]};
            // The colour belongs to the footage and not to the layer. It takes no time, so it is
            // not keyed, and other layers made from the same solid change with it.
            pending = fs->AEGP_SetSolidFootageColor(item, 0, &c);
        }
    }
    writeLayerPosition(host, layer, values.position, keyTime, keyed);
    writeLayerRotation(host, layer, values.rotation, keyTime, keyed);
    AEGP_StreamValue2 scale = zeroValue();
    // The host scales in percent: 1.5 is written as 150, which readLayerScale turns back into 1.5.
    scale.val.three_d = {double(values.scale[0] * 100.0f), double(values.scale[1] * 100.0f),
                         double(values.scale[2] * 100.0f)};
    const A_Err disposed =
        putStream(host, layer, AEGP_LayerStream_SCALE, scale, keyTime, keyed, false);
    // One status closes the write: the disposal of the scale stream if that failed, otherwise the
    // one held back from above.
    host.setError(disposed != 0 ? disposed : pending);
}

// A new solid (with a colour and a size) or null layer named after its kind,
// timed as the effect's layer; empty when the host could not make it.
// The largest key time, in ticks, that Create Scene and the statistics key.
const double kLargestKeyTime = 1073741824.0;

// The host's largest solid, in pixels on either side.
const double kLargestSolidSide = 30000.0;

std::string createLayer(Host& host, const float* size, const float* colour,
                        const std::string& baseName) {
    // The suites needed for creating are demanded first, so a missing one throws before a layer
    // exists.
    AEGP_CompSuite15* cs = required<AEGP_CompSuite15>();
    required<PFI>();
    Layer11* ls = required<Layer11>();
    // A null size asks for a null object, in which case colour is neither checked nor read.
    const bool solid = size != nullptr;
    if (solid) {
        checkFinite(size, 2, "size");
        checkFinite(colour, 4, "colour");
        if (!(size[0] > 0 && size[1] > 0)) badValue("solid size");
    }
    AEGP_LayerH effect = effectLayer(host, true);
    const int n = solid ? host.countSolidLayers() : host.countNullLayers();
    std::vector<std::string> names;
    if (solid)
        host.solidLayerNames(names);
    else
        host.nullLayerNames(names);
    const std::string kind = !baseName.empty() ? baseName : solid ? "Solid" : "NullObject";
    const std::string name = makeUniqueLayerName(host, n + 1, kind, names);
    AEGP_CompH comp = nullptr;
    host.setError(ls->AEGP_GetLayerParentComp(effect, &comp));
    AEGP_LayerH created = nullptr;
    A_Err err;
    if (solid) {
        const double h = host.inData()->height;
        // A small plane on a low layer truncates to no pixel at all; a
        // solid is at least one pixel and at most the host's largest side.
        const auto pixels = [h](float s) {
            // A size of 2 is the full height, so on a 1080 layer it gives 1080 pixels. 0.001 gives
            // 0.54, truncates to 0 and is raised to 1; 100 gives 54000 and is held at 30000. The
            // limits are applied while the number is still a double, so the cast cannot overflow.
            const double p = std::trunc(double(float(double(s) * 0.5 * h)));
            return static_cast<int32_t>(std::min(std::max(p, 1.0), double(kLargestSolidSide)));
        };
        const int32_t w = pixels(size[0]);
        const int32_t hh = pixels(size[1]);
        const AEGP_ColorVal c = {colour[3], colour[0], colour[1], colour[2]};
        // The null stands for the duration and leaves it to the host for the moment;
        // copyEffectTiming sets it once the layer exists.
        err = cs->AEGP_CreateSolidInComp(utf16(name).data(), w, hh, &c, comp, nullptr, &created);
    } else {
        err = cs->AEGP_CreateNullInComp(utf16(name).data(), comp, nullptr, &created);
    }
    host.setError(err);
    // An empty name tells the caller that there is no layer, and the values are then not written.
    if (err != 0 || !created) return std::string();
    copyEffectTiming(host, effect, created);
    return name;
}

// The solid colour and size; a layer that is no solid leaves both as they were.
void readSolidLook(Host& host, AEGP_LayerH layer, float size[2], float colour[4]) {
    Layer11* ls = optional<Layer11>();
    AEGP_ItemH item = nullptr;
    if (!ls || ls->AEGP_GetLayerSourceItem(layer, &item) != 0) return;
    AEGP_FootageSuite11* fs = optional<AEGP_FootageSuite11>();
    if (fs) {
        AEGP_ColorVal c = {0, 0, 0, 0};
        // A source that is no solid fails here, before either output is written. If just the
        // dimensions fail further on, the colour has been filled in and the size has not.
        if (fs->AEGP_GetSolidFootageColor(item, 0, &c) != 0) return;
        colour[0] = float(c.red);
        colour[1] = float(c.green);
        colour[2] = float(c.blue);
        colour[3] = float(c.alpha);
    }
    AEGP_ItemSuite13* is = optional<AEGP_ItemSuite13>();
    int32_t w = 0, h = 0;
    if (!is || is->AEGP_GetItemDimensions(item, &w, &h) != 0) return;
    const double H = host.inData()->height;
    // The inverse of the pixel count in createLayer: 1920 by 1080 on a 1080 layer reads as about
    // 3.556 by 2. A layer height of zero gives the pixels themselves.
    size[0] = float(H > 0 ? 2.0 * w / H : w);
    size[1] = float(H > 0 ? 2.0 * h / H : h);
}

}  // namespace

bool Host::getHostSolid(const std::string& name, float size[2], GmMatrix44& transform,
                        float colour[4], double frame) {
    // Reset before anything can fail, so a false answer does not leave an old transform in place.
    transform = GmMatrix44();
    checkFinite(frame, "frame");
    if (!optional<PFI>() || !optional<Layer11>()) return false;
    A_Time t = {0, 1};
    frameToCompTime(*this, frame, t);
    AEGP_LayerH layer = findLayerByName(*this, name);
    if (!layer) return false;
    // The world matrix includes any parents and is in the host's pixels, while the overload with
    // separate values reads the layer's own streams in half-height units.
    worldMatrix(layer, t, transform);
    readSolidLook(*this, layer, size, colour);
    return true;
}

bool Host::getHostSolid(const std::string& name, float size[2], float position[3],
                        float rotation[3], float scale[3], float colour[4], double frame) {
    // The null object reader accepts a layer of any kind, so it serves for the transform values
    // here; what is special to a solid is read after it.
    if (!getHostNullObject(name, position, rotation, scale, frame)) return false;
    readSolidLook(*this, findLayerByName(*this, name), size, colour);
    return true;
}

// Here and in the other matrix overloads the arguments are left unnamed where they are not read,
// as the call ends in an exception.
void Host::setHostSolid(const std::string&, const GmMatrix44&, const float[4]) {
    byMatrix("setHostSolid");
}
void Host::setHostSolid(const std::string& name, const float position[3], const float rotation[3],
                        const float scale[3], const float colour[4]) {
    writeLayerValues(*this, name, {position, rotation, scale, colour}, false, getCurrentFrame());
}
void Host::setHostSolid(const std::string&, const GmMatrix44&, const float[4], double) {
    byMatrix("setHostSolid");
}
void Host::setHostSolid(const std::string& name, const float position[3], const float rotation[3],
                        const float scale[3], const float colour[4], double frame) {
    writeLayerValues(*this, name, {position, rotation, scale, colour}, true, frame);
}
std::string Host::setHostSolid(const float size[2], const GmMatrix44&, const float colour[4],
                               const std::string& baseName) {
    createLayer(*this, size, colour, baseName);
    byMatrix("setHostSolid");
}
std::string Host::setHostSolid(const float size[2], const float position[3],
                               const float rotation[3], const float scale[3], const float colour[4],
                               const std::string& baseName) {
    // Checked before the layer is created, so a bad transform does not leave an empty solid in the
    // composition. Size and colour are checked by createLayer.
    checkTransform(position, rotation, scale);
    const std::string name = createLayer(*this, size, colour, baseName);
    if (!name.empty())
        writeLayerValues(*this, name, {position, rotation, scale, colour}, false,
                         getCurrentFrame());
    return name;
}

bool Host::getHostNullObject(const std::string& name, GmMatrix44& transform, double frame) {
    transform = GmMatrix44();
    checkFinite(frame, "frame");
    if (!optional<PFI>() || !optional<Layer11>()) return false;
    A_Time t = {0, 1};
    frameToCompTime(*this, frame, t);
    AEGP_LayerH layer = findLayerByName(*this, name);
    if (!layer) return false;
    worldMatrix(layer, t, transform);
    return true;
}

bool Host::getHostNullObject(const std::string& name, float position[3], float rotation[3],
                             float scale[3], double frame) {
    checkFinite(frame, "frame");
    if (!optional<PFI>() || !optional<Layer11>()) return false;
    A_Time t = {0, 1};
    frameToCompTime(*this, frame, t);
    AEGP_LayerH layer = findLayerByName(*this, name);
    // All three outputs stay untouched on a false answer. Once the layer is found, a stream that
    // cannot be read yields its neutral value: 0 for position and rotation, 1 for scale.
    if (!layer || !optional<AEGP_StreamSuite9>()) return false;
    readLayerPosition(*this, layer, t, position);
    readLayerRotation(layer, t, rotation);
    readLayerScale(layer, t, scale);
    return true;
}

void Host::setHostNullObject(const std::string&, const GmMatrix44&) {
    byMatrix("setHostNullObject");
}
void Host::setHostNullObject(const std::string& name, const float position[3],
                             const float rotation[3], const float scale[3]) {
    // The null colour is what marks a null object: opacity is written as 100 and the footage is
    // left alone.
    writeLayerValues(*this, name, {position, rotation, scale, nullptr}, false, getCurrentFrame());
}
void Host::setHostNullObject(const std::string&, const GmMatrix44&, double) {
    byMatrix("setHostNullObject");
}
void Host::setHostNullObject(const std::string& name, const float position[3],
                             const float rotation[3], const float scale[3], double frame) {
    writeLayerValues(*this, name, {position, rotation, scale, nullptr}, true, frame);
}
std::string Host::setHostNullObject(const GmMatrix44&, const std::string& baseName) {
    createLayer(*this, nullptr, nullptr, baseName);
    byMatrix("setHostNullObject");
}
std::string Host::setHostNullObject(const float position[3], const float rotation[3],
                                    const float scale[3], const std::string& baseName) {
    checkTransform(position, rotation, scale);
    const std::string name = createLayer(*this, nullptr, nullptr, baseName);
    if (!name.empty())
        writeLayerValues(*this, name, {position, rotation, scale, nullptr}, false,
                         getCurrentFrame());
    return name;
}

// ---- parenting --------------------------------------------------------------------------

bool Host::setLayerParent(const std::string& parent, const std::string& child) {
    // Both layers must exist before the host is asked. Once parented, the child's position is read
    // and written without the centre offset, so the same numbers mean a place relative to the
    // parent.
    AEGP_LayerH p = findLayerByName(*this, parent);
    AEGP_LayerH c = findLayerByName(*this, child);
    if (!p || !c) return false;
    // The child goes first and its new parent second, the reverse of this function's own
    // arguments.
    setError(required<Layer11>()->AEGP_SetLayerParent(c, p));
    return getError() == 0;
}

std::string Host::getLayerParent(const std::string& name) {
    AEGP_LayerH layer = findLayerByName(*this, name);
    if (!layer) return std::string();
    Layer12* ls = optional<Layer12>();
    if (!ls) return std::string();
    AEGP_LayerH parent = nullptr;
    const A_Err err = ls->AEGP_GetLayerParent(layer, &parent);
    setError(err);
    // An empty string covers a missing parent and a failed query alike; the recorded error tells
    // them apart.
    if (err != 0 || !parent) return std::string();
    return getLayerDisplayName(parent);
}

// In both time bases a key write converts through, within half the 32-bit
// range: the host adds layer offsets and in points to a key's time, which
// must not take it past the end.
bool Host::isKeyableFrame(double frame) {
    // Refused first, because a NaN or infinite frame has no time to compare.
    if (!std::isfinite(frame)) return false;
    const PF_InData* in = inData();
    if (!in) return false;
    // Writes go through time_step and key deletion through local_time_step, so the larger of the
    // two decides. At a step of 1001, frame 1072669 gives 1073741669 and passes, while 1072670
    // gives 1073742670 and does not. Negative frames are held to the same distance from zero.
    const double step =
        std::max(std::fabs(double(in->time_step)), std::fabs(double(in->local_time_step)));
    return std::fabs(std::trunc(frame * step)) <= kLargestKeyTime;
}

}  // namespace AfterEffects
}  // namespace Halden
