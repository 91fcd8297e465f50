/*
 * Stands in for a parameter host in tests, with no interpolation or evaluation over time. Each
 * override first appends its log entry, then works on public maps keyed by parameter name, which a
 * test can fill beforehand and inspect afterwards. Most typed reads and all typed writes go
 * through the private read and write helpers, so log format, missing names and pending keys are
 * handled in one place. Values and key lists are stored apart: a key records that a write happened
 * at a frame, but never changes what a read returns.
 */
#pragma once

// A recording host for parameter tests: it keeps typed values per name,
// keyframe lists, undo groups, labels and enabled flags, and logs every call
// as "operation name [arguments]" in call order.
//
// Reads of a name that holds no value answer the type's zero value. A typed
// write made after setNextKeyTime(name, frame) adds a keyframe at that frame
// (once) besides storing the value. The integral and derivative answers are
// whatever the test put in integrals, integrals2D, derivatives and
// derivatives2D.
//
// The by-name operations are a template over the interface they implement,
// so that a fuller host (the effect framework's) reuses them.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kvParamSet.h"

namespace Halden {
namespace Test {

// Base has to declare a virtual function with a matching signature for each override below. A
// change to the interface therefore stops the build here instead of silently leaving a fake
// operation that is never called.
template <class Base>
class FakeParamHostT : public Base {
public:
    FakeParamHostT() = default;
    ~FakeParamHostT() = default;

    // ---- Inspection --------------------------------------------------------

    std::vector<std::string> log;

    // Number of logged calls of an operation (any name).
    int count(const std::string& op) const {
        // The space after the operation keeps longer names out: "deleteKey" counts "deleteKey gain
        // 0" but not "deleteKeyAtTime gain 10". The equality test catches entries logged without a
        // name, such as "endUndoGroup".
        int n = 0;
        for (const std::string& entry : log)
            if (entry.compare(0, op.size() + 1, op + " ") == 0 || entry == op) ++n;
        return n;
    }
    std::string last() const { return log.empty() ? std::string() : log.back(); }
    // Empties the log only. Values, keys, pending keys, undoGroups and openUndoGroups stay as they
    // are, so a test can set up state, clear the log and then check just the calls that follow.
    void clearLog() { log.clear(); }

    // Shared by the double, scale and angle operations, so one name holds one number whichever of
    // the three wrote it. The number is stored as given, with no unit conversion.
    std::map<std::string, double> doubles;
    std::map<std::string, std::int32_t> ints;
    std::map<std::string, std::string> strings;
    std::map<std::string, std::string> customs;
    std::map<std::string, bool> bools;
    std::map<std::string, PixelRGBF> rgbs;
    std::map<std::string, PixelRGBAF> rgbas;
    std::map<std::string, GmVec2> vec2s;
    std::map<std::string, GmVec3> vec3s;
    std::map<std::string, GmBox2> rectds;
    std::map<std::string, KvRectI> rectis;
    std::map<std::string, KvColGradDescription> grads;
    std::map<std::string, LightValue> lights;
    std::map<std::string, CameraValue> cameras;

    // Read by both integrateDoubleParam and integrateScaleParam. There is one answer per name,
    // whatever interval is asked for.
    std::map<std::string, double> integrals;
    std::map<std::string, double> derivatives;
    std::map<std::string, GmVec2> integrals2D;
    std::map<std::string, GmVec2> derivatives2D;

    // Keyframe frames per name, ascending and unique.
    std::map<std::string, std::vector<double>> keys;
    // Frames set by setNextKeyTime and not yet used by a write.
    std::map<std::string, double> pendingKeys;

    std::map<std::string, bool> enabled;
    std::map<std::string, std::string> labels;
    // Names hasParam answers true for.
    std::set<std::string> declared;

    // Undo groups in the order they were opened, and how many are open.
    std::vector<std::string> undoGroups;
    // Falls by one for each endUndoGroup, so it is zero when begins and ends balance and negative
    // after more ends than begins. undoGroups is never popped and keeps the full history.
    int openUndoGroups = 0;

    void addKey(const std::string& name, double frame) {
        std::vector<double>& k = keys[name];
        // Frames are compared exactly. Adding 20, 10 and 20 again leaves {10, 20}. The ascending
        // order matters beyond display: key indices refer to it and findKeyTime depends on it, so
        // a test that fills keys directly must keep it too.
        if (std::find(k.begin(), k.end(), frame) == k.end()) {
            k.push_back(frame);
            std::sort(k.begin(), k.end());
        }
    }

    // ---- State and keyframes ----------------------------------------------

    void setEnabled(const std::string& name, bool flag) override {
        // Passed as words because a bool put through text() would be logged as 1 or 0.
        record("setEnabled", name, flag ? "true" : "false");
        enabled[name] = flag;
    }
    bool hasParam(const std::string& name) override {
        record("hasParam", name);
        // Depends on declared alone. Writing a value or adding a key does not declare the name.
        return declared.count(name) != 0;
    }
    bool isAnimated(const std::string& name) override {
        record("isAnimated", name);
        // Tests the size rather than the presence of an entry, since the delete operations can
        // leave an empty list behind. A single key is enough to count as animated.
        return keyList(name).size() != 0;
    }
    std::int64_t getNumKeys(const std::string& name) override {
        record("getNumKeys", name);
        return static_cast<std::int64_t>(keyList(name).size());
    }
    void deleteKey(const std::string& name, std::int32_t keyIndex) override {
        record("deleteKey", name, keyIndex);
        // Indexing creates an empty list for an unknown name, which still reads as not animated.
        // The index is zero-based in frame order, and one out of range is logged but otherwise
        // ignored. Later keys move down after an erase: with {10, 20, 30}, deleting index 0 makes
        // 20 the new index 0, so a caller removing several keys by index should go from the
        // highest down.
        std::vector<double>& k = keys[name];
        if (keyIndex >= 0 && keyIndex < static_cast<std::int32_t>(k.size()))
            k.erase(k.begin() + keyIndex);
    }
    void deleteKeyAtTime(const std::string& name, double frame) override {
        record("deleteKeyAtTime", name, frame);
        std::vector<double>& k = keys[name];
        k.erase(std::remove(k.begin(), k.end(), frame), k.end());
    }
    bool hasKeyAt(const std::string& name, double frame) override {
        record("hasKeyAt", name, frame);
        const std::vector<double>& k = keyList(name);
        return std::find(k.begin(), k.end(), frame) != k.end();
    }
    void deleteAllKeys(const std::string& name) override {
        record("deleteAllKeys", name);
        keys[name].clear();
    }
    double getKeyTime(const std::string& name, std::int32_t keyIndex) override {
        record("getKeyTime", name, keyIndex);
        const std::vector<double>& k = keyList(name);
        // The 0.0 for an index out of range looks the same as a key at frame 0. Only getNumKeys
        // tells the two apart.
        if (keyIndex < 0 || keyIndex >= static_cast<std::int32_t>(k.size())) return 0.0;
        return k[static_cast<std::size_t>(keyIndex)];
    }
    // Direction 0 looks strictly before the frame, 2 strictly after, and any other value takes the
    // nearest key, one on the frame included. When nothing qualifies it returns false and leaves
    // keyFrame untouched.
    bool findKeyTime(const std::string& name, double frame, std::int32_t direction,
                     double& keyFrame) override {
        std::ostringstream args;
        args << frame << ' ' << direction;
        record("findKeyTime", name, args.str());
        const std::vector<double>& k = keyList(name);
        bool haveBefore = false, haveAfter = false;
        double before = 0.0, after = 0.0;
        // One pass over the ascending list finds both neighbours: before is overwritten until the
        // last key that qualifies, while after keeps the first. In an unsorted list neither would
        // be sure to be the closest.
        for (double t : k) {
            bool qualifiesBefore = direction == 0 ? t < frame : t <= frame;
            bool qualifiesAfter = direction == 2 ? t > frame : t >= frame;
            if (qualifiesBefore) {
                before = t;
                haveBefore = true;
            }
            if (qualifiesAfter && !haveAfter) {
                after = t;
                haveAfter = true;
            }
        }
        if (direction == 0) {
            if (haveBefore) keyFrame = before;
            return haveBefore;
        }
        if (direction == 2) {
            if (haveAfter) keyFrame = after;
            return haveAfter;
        }
        if (!haveBefore && !haveAfter) return false;
        // A tie goes to the earlier key. With keys 10 and 20, frame 15 gives 5 <= 5 and picks 10,
        // while frame 16 gives 6 <= 4, which fails, and picks 20.
        if (haveBefore && (!haveAfter || frame - before <= after - frame))
            keyFrame = before;
        else
            keyFrame = after;
        return true;
    }
    void setNextKeyTime(const std::string& name, double frame) override {
        record("setNextKeyTime", name, frame);
        // A second call before the write replaces the frame, so only the last one becomes a key.
        pendingKeys[name] = frame;
    }

    // ---- Typed reads ------------------------------------------------------

    double getDoubleParam(const std::string& name, double frame) override {
        return read("getDoubleParam", name, frame, doubles);
    }
    Halden::Scale getScaleParam(const std::string& name, double frame) override {
        return Halden::Scale(read("getScaleParam", name, frame, doubles));
    }
    Halden::Angle getAngleParam(const std::string& name, double frame) override {
        return Halden::Angle(read("getAngleParam", name, frame, doubles));
    }
    std::int32_t getIntParam(const std::string& name, double frame) override {
        return read("getIntParam", name, frame, ints);
    }
    void getStringParam(const std::string& name, std::string& value, double frame) override {
        // The output is always overwritten; a name without a value yields an empty string.
        value = read("getStringParam", name, frame, strings);
    }
    void getCustomParam(const std::string& name, std::string& value, double frame) override {
        value = read("getCustomParam", name, frame, customs);
    }
    bool getBoolParam(const std::string& name, double frame) override {
        return read("getBoolParam", name, frame, bools);
    }
    PixelRGBF getRGBParam(const std::string& name, double frame) override {
        return read("getRGBParam", name, frame, rgbs);
    }
    PixelRGBAF getRGBAParam(const std::string& name, double frame) override {
        return read("getRGBAParam", name, frame, rgbas);
    }
    GmVec2 get2DDoubleParam(const std::string& name, double frame) override {
        return read("get2DDoubleParam", name, frame, vec2s);
    }
    GmVec3 get3DDoubleParam(const std::string& name, double frame) override {
        return read("get3DDoubleParam", name, frame, vec3s);
    }
    GmBox2 getRectDParam(const std::string& name, double frame) override {
        return read("getRectDParam", name, frame, rectds);
    }
    KvRectI getRectIParam(const std::string& name, double frame) override {
        return read("getRectIParam", name, frame, rectis);
    }
    Param::Roto* getRotoParam(const std::string& name) override {
        record("getRotoParam", name);
        // There is no store for this type, so the answer is null for every name.
        return nullptr;
    }
    KvColGradDescription getGradParam(const std::string& name, double frame) override {
        return read("getGradParam", name, frame, grads);
    }
    LightValue getLightParam(const std::string& name, double frame) override {
        return read("getLightParam", name, frame, lights);
    }
    CameraValue getCameraParam(const std::string& name, double frame) override {
        return read("getCameraParam", name, frame, cameras);
    }

    // ---- Integrals and derivatives -----------------------------------------

    double integrateDoubleParam(const std::string& name, double frame0, double frame1) override {
        // The interval shows up only in the log, as in "integrateDoubleParam gain 0 10". It takes
        // no part in choosing the answer.
        record("integrateDoubleParam", name, span(frame0, frame1));
        return lookup(integrals, name);
    }
    Halden::Scale integrateScaleParam(const std::string& name, double frame0,
                                      double frame1) override {
        record("integrateScaleParam", name, span(frame0, frame1));
        return Halden::Scale(lookup(integrals, name));
    }
    double differentiateDoubleParam(const std::string& name, double frame) override {
        record("differentiateDoubleParam", name, frame);
        return lookup(derivatives, name);
    }
    GmVec2 integrate2DDoubleParam(const std::string& name, double frame0, double frame1) override {
        record("integrate2DDoubleParam", name, span(frame0, frame1));
        return lookup(integrals2D, name);
    }
    GmVec2 differentiate2DDoubleParam(const std::string& name, double frame) override {
        record("differentiate2DDoubleParam", name, frame);
        return lookup(derivatives2D, name);
    }

    // ---- Typed writes -------------------------------------------------------

    void setDoubleParam(const std::string& name, double value) override {
        write("setDoubleParam", name, value, doubles, text(value));
    }
    void setScaleParam(const std::string& name, Halden::Scale value) override {
        write("setScaleParam", name, value.value, doubles, text(value.value));
    }
    void setAngleParam(const std::string& name, Halden::Angle value) override {
        write("setAngleParam", name, value.value, doubles, text(value.value));
    }
    void setLightParam(const std::string& name, const LightValue& value) override {
        // The empty text makes write log just the operation and the name. To check the value
        // itself, a test looks in the map; cameras and gradients work the same way.
        write("setLightParam", name, value, lights, std::string());
    }
    void setCameraParam(const std::string& name, const CameraValue& value) override {
        write("setCameraParam", name, value, cameras, std::string());
    }
    void setIntParam(const std::string& name, std::int32_t value) override {
        write("setIntParam", name, value, ints, text(value));
    }
    void setStringParam(const std::string& name, const std::string& value) override {
        write("setStringParam", name, value, strings, value);
    }
    void setCustomParam(const std::string& name, const std::string& value) override {
        write("setCustomParam", name, value, customs, value);
    }
    void setBoolParam(const std::string& name, bool value) override {
        write("setBoolParam", name, value, bools, value ? "true" : "false");
    }
    void setRGBParam(const std::string& name, const PixelRGBF& value) override {
        write("setRGBParam", name, value, rgbs, channels(value));
    }
    void setRGBAParam(const std::string& name, const PixelRGBAF& value) override {
        write("setRGBAParam", name, value, rgbas, channels(value));
    }
    void set2DDoubleParam(const std::string& name, const GmVec2& value) override {
        write("set2DDoubleParam", name, value, vec2s, text(value.x) + " " + text(value.y));
    }
    void set3DDoubleParam(const std::string& name, const GmVec3& value) override {
        write("set3DDoubleParam", name, value, vec3s,
              text(value.x) + " " + text(value.y) + " " + text(value.z));
    }
    void setRectDParam(const std::string& name, const GmBox2& value) override {
        // Logged as x0 x1 y0 y1, whereas setRectIParam logs x0 y0 x1 y1. Expected log strings have
        // to follow the order of each.
        write("setRectDParam", name, value, rectds,
              text(value.x0) + " " + text(value.x1) + " " + text(value.y0) + " " + text(value.y1));
    }
    void setRectIParam(const std::string& name, const KvRectI& value) override {
        write("setRectIParam", name, value, rectis,
              text(value.x0) + " " + text(value.y0) + " " + text(value.x1) + " " + text(value.y1));
    }
    void setGradParam(const std::string& name, const KvColGradDescription& value) override {
        write("setGradParam", name, value, grads, std::string());
    }

    // ---- Undo and labels ----------------------------------------------------

    void beginUndoGroup(const std::string& undoName) override {
        log.push_back("beginUndoGroup " + undoName);
        undoGroups.push_back(undoName);
        ++openUndoGroups;
    }
    void endUndoGroup() override {
        log.push_back("endUndoGroup");
        --openUndoGroups;
    }
    void setParamLabel(const std::string& name, const std::string& label) override {
        record("setParamLabel", name, label);
        labels[name] = label;
    }

private:
    template <class V>
    static std::string text(const V& v) {
        // Default stream formatting keeps six significant digits: 12.0 is logged as "12" and
        // 1234567.0 as "1.23457e+06". Exact comparisons belong on the stored values, not on the
        // log.
        std::ostringstream os;
        os << v;
        return os.str();
    }
    template <class P>
    static std::string channels(const P& p) {
        std::ostringstream os;
        for (int i = 0; i < P::kChannels; ++i) os << (i ? " " : "") << p.v[i];
        return os.str();
    }
    static std::string span(double frame0, double frame1) {
        return text(frame0) + " " + text(frame1);
    }

    void record(const std::string& op, const std::string& name) { log.push_back(op + " " + name); }
    template <class A>
    void record(const std::string& op, const std::string& name, const A& args) {
        // The separator is added even when the argument is empty, so setParamLabel with an empty
        // label leaves a trailing space in its entry. write drops the space in that case.
        log.push_back(op + " " + name + " " + text(args));
    }

    const std::vector<double>& keyList(const std::string& name) {
        // Static so that the returned reference outlives the call. Looking up with find instead of
        // indexing means that asking about a name does not create an entry for it.
        static const std::vector<double> none;
        std::map<std::string, std::vector<double>>::const_iterator it = keys.find(name);
        return it == keys.end() ? none : it->second;
    }

    template <class T>
    static T lookup(const std::map<std::string, T>& values, const std::string& name) {
        typename std::map<std::string, T>::const_iterator it = values.find(name);
        // T() value-initialises, giving 0.0, 0, false or an empty string for the built-in and
        // string maps.
        return it == values.end() ? T() : it->second;
    }

    template <class T>
    T read(const char* op, const std::string& name, double frame,
           const std::map<std::string, T>& values) {
        record(op, name, frame);
        // The frame is logged but not used to choose the value. After writing 1 with a key at 10
        // and 2 with a key at 20, a read at frame 10 returns 2.
        return lookup(values, name);
    }

    // T is deduced from both the value and the map, so the two types must match exactly or the
    // call does not compile.
    template <class T>
    void write(const char* op, const std::string& name, const T& value,
               std::map<std::string, T>& values, const std::string& shown) {
        log.push_back(std::string(op) + " " + name + (shown.empty() ? "" : " " + shown));
        values[name] = value;
        std::map<std::string, double>::iterator pending = pendingKeys.find(name);
        if (pending != pendingKeys.end()) {
            // The frame is used before the erase because erasing invalidates the iterator. Erasing
            // makes the request good for one write: the next write to the same name stores its
            // value without adding a key.
            addKey(name, pending->second);
            pendingKeys.erase(pending);
        }
    }
};

using FakeParamHost = FakeParamHostT<Param::HostI>;

}  // namespace Test
}  // namespace Halden
