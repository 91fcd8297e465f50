#pragma once

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <utility>

#include "kvAttributeSet.h"
#include "kvHostedObject.h"
#include "kvParamTypes.h"
#include "kvRollingHash.h"

namespace Halden {
namespace Param {

class ParamSet;
class NamedParamSetI;

// The base of every parameter type: behaviour flags for the host, layout
// hints, a script default and a plain (non-owning) link to the owning set,
// through which it reaches the set's host under its own name.
class Param : public HostedObject {
public:
    explicit Param(const std::string& name);
    ~Param() override;

    // The hosted object's attributes, then (full only) secret when set,
    // enabled, significant, animatable, persistant, undoable,
    // pluginKeyFrameable and a non-empty scriptdefault. readonly and the
    // layout hints are never written.
    void writeXMLAttributes(std::ostream& os, bool full) const override;
    // The hosted object's attributes always; the flags and the script default
    // only when the parameter is not in a fixed set.
    void readXMLAttributes(AttributeSet& attributes) override;

    virtual void setParamSet(ParamSet* set);
    virtual void setToDefault() {}
    virtual void setValueFromString(const std::string& text) = 0;
    virtual void writeXML(std::ostream& os, bool full) const = 0;
    virtual const std::string& typeName() const = 0;
    virtual void reset() = 0;

    // "  <" and the type name, then the attributes.
    void writeXMLHead(std::ostream& os, bool full) const;

    // Stores the flag and, when hosted, tells the host.
    void setEnabled(bool enabled);
    // Stores the flag only: the host's own setEnabled uses it, so that the
    // two never call each other.
    void setEnabledFlag(bool flag) { enabled = flag; }

    ParamSet* getParamSet() const { return paramSet; }
    bool isSetFixed() const;
    NamedParamSetI* getHost() const;
    // Valid, in a set, and that set has a host: the gate of every forwarding.
    bool isHosted() const;

    // Keyframe forwarders: the host's operation under this parameter's own
    // name while hosted; otherwise the neutral answer and no effect.
    bool isAnimated() const;
    std::int64_t getNumKeys() const;
    void deleteKey(std::int32_t keyIndex);
    void deleteKeyAtTime(double frame);
    bool hasKeyAt(double frame) const;
    void deleteAllKeys();
    double getKeyTime(std::int32_t keyIndex) const;
    bool findKeyTime(double frame, std::int32_t direction, double& keyFrame) const;
    void setNextKeyTime(double frame);

    // The owning set's current time; 0.0 without a set.
    double getCurrentTime() const;

    bool secret;
    bool enabled;
    bool significant;
    bool animatable;
    bool persistant;
    bool readonly;
    bool undoable;
    bool pluginKeyFrameable;
    std::string layoutHint;
    std::int32_t layoutSpace;

protected:
    ParamSet* paramSet;

public:
    StringList scriptdefault;
};

namespace Detail {

// Reads one T by stream extraction; out is left unchanged unless the whole
// read succeeds, so an unreadable text keeps the previous value.
template <class T>
bool parseText(const std::string& text, T& out) {
    std::istringstream is(text);
    T parsed = out;
    if (!(is >> parsed)) return false;
    out = parsed;
    return true;
}

// The first white-space-separated word; empty for an empty or blank text.
inline bool parseText(const std::string& text, std::string& out) {
    std::istringstream is(text);
    std::string word;
    is >> word;
    out = word;
    return true;
}

// One component: the lower bound is tested first, so crossed bounds give
// min below min and max otherwise; NaN compares false and passes.
template <class C>
C clampComponent(C c, bool hasLow, C low, bool hasHigh, C high) {
    if (hasLow && c < low) return low;
    if (hasHigh && c > high) return high;
    return c;
}

inline int clampValue(int v, bool hl, int lo, bool hh, int hi) {
    return clampComponent(v, hl, lo, hh, hi);
}
inline double clampValue(double v, bool hl, double lo, bool hh, double hi) {
    return clampComponent(v, hl, lo, hh, hi);
}
inline GmVec2 clampValue(const GmVec2& v, bool hl, const GmVec2& lo, bool hh, const GmVec2& hi) {
    return GmVec2(clampComponent(v.x, hl, lo.x, hh, hi.x), clampComponent(v.y, hl, lo.y, hh, hi.y));
}
inline GmVec3 clampValue(const GmVec3& v, bool hl, const GmVec3& lo, bool hh, const GmVec3& hi) {
    return GmVec3(clampComponent(v.x, hl, lo.x, hh, hi.x), clampComponent(v.y, hl, lo.y, hh, hi.y),
                  clampComponent(v.z, hl, lo.z, hh, hi.z));
}
// x0 and x1 with the x bounds, y0 and y1 with the y bounds.
inline GmBox2 clampValue(const GmBox2& v, bool hl, const GmVec2& lo, bool hh, const GmVec2& hi) {
    return GmBox2(
        clampComponent(v.x0, hl, lo.x, hh, hi.x), clampComponent(v.x1, hl, lo.x, hh, hi.x),
        clampComponent(v.y0, hl, lo.y, hh, hi.y), clampComponent(v.y1, hl, lo.y, hh, hi.y));
}
inline KvRectI clampValue(const KvRectI& v, bool hl, const KvPointI& lo, bool hh,
                          const KvPointI& hi) {
    return KvRectI(
        clampComponent(v.x0, hl, lo.x, hh, hi.x), clampComponent(v.y0, hl, lo.y, hh, hi.y),
        clampComponent(v.x1, hl, lo.x, hh, hi.x), clampComponent(v.y1, hl, lo.y, hh, hi.y));
}

// Swaps, component by component, where low is above high.
template <class C>
void orderComponents(C& low, C& high) {
    if (low > high) std::swap(low, high);
}
inline void orderBounds(int& lo, int& hi) {
    orderComponents(lo, hi);
}
inline void orderBounds(double& lo, double& hi) {
    orderComponents(lo, hi);
}
inline void orderBounds(GmVec2& lo, GmVec2& hi) {
    orderComponents(lo.x, hi.x);
    orderComponents(lo.y, hi.y);
}
inline void orderBounds(GmVec3& lo, GmVec3& hi) {
    orderComponents(lo.x, hi.x);
    orderComponents(lo.y, hi.y);
    orderComponents(lo.z, hi.z);
}
inline void orderBounds(KvPointI& lo, KvPointI& hi) {
    orderComponents(lo.x, hi.x);
    orderComponents(lo.y, hi.y);
}

}  // namespace Detail

// A value and a default of type T, written through to the host when set.
template <class T>
class ValueParamTemplate : public Param {
public:
    ValueParamTemplate(const std::string& name, const T& initial)
        : Param(name), value(initial), defaultValue(initial), hosted(true) {}

    // The parameter's attributes, "default" (kept as it is in a fixed set),
    // then "value", else the default; read-only parameters take it too.
    void readXMLAttributes(AttributeSet& attributes) override {
        Param::readXMLAttributes(attributes);
        bool hadDefault = readDefaultAttribute(attributes);
        readValueAttribute(attributes, hadDefault);
    }
    void setToDefault() override { setValue(defaultValue); }
    void reset() override { setValue(defaultValue); }
    // Local only: neither clamped nor sent to the host.
    void setValueFromString(const std::string& text) override {
        if (readonly) return;
        value = parseValue(text);
    }

    // T read from the text; the current value when the text does not parse.
    T parseValue(const std::string& text) const {
        T parsed = value;
        parseInto(text, parsed);
        return parsed;
    }

    virtual void writeToHost(const T& v) = 0;
    // Ignored while read-only; stores v as given and sends it when hosted.
    virtual void setValue(const T& v) {
        if (readonly) return;
        value = v;
        if (hosted && isHosted()) writeToHost(v);
    }

    const T& getDefaultValue() const { return defaultValue; }

    T value;
    T defaultValue;
    bool hosted;

protected:
    // The type's text reader; leaves out unchanged when the text does not parse.
    virtual bool parseInto(const std::string& text, T& out) const {
        return Detail::parseText(text, out);
    }

    bool readDefaultAttribute(AttributeSet& attributes) {
        std::string text;
        if (!attributes.getString("default", text)) return false;
        if (!isSetFixed()) parseInto(text, defaultValue);
        return true;
    }

    void readValueAttribute(AttributeSet& attributes, bool hadDefault) {
        bool wasReadonly = readonly;
        readonly = false;
        std::string text;
        if (attributes.getString("value", text))
            setValue(parseValue(text));
        else if (hadDefault)
            setValue(defaultValue);
        readonly = wasReadonly;
    }
};

// Adds reading the value back from the host at a frame.
template <class T>
class ValueReturningParamTemplate : public ValueParamTemplate<T> {
public:
    ValueReturningParamTemplate(const std::string& name, const T& initial)
        : ValueParamTemplate<T>(name, initial) {}

    virtual T readFromHost(double frame) = 0;
    // Refreshes the local value from the host while hosted.
    virtual T getValue(double frame) {
        if (this->hosted && this->isHosted()) this->value = readFromHost(frame);
        return this->value;
    }
};

// A record handed to the host whole (light, camera, gradient): a default and
// a current value, without the read-only test and the hosted switch of the
// value types.
template <class T>
class RecordParamTemplate : public Param {
public:
    explicit RecordParamTemplate(const std::string& name) : Param(name) {}

    // Hosted: the host receives the default first; then the value becomes it.
    void setToDefault() override {
        if (isHosted()) writeToHost(defaultValue);
        value = defaultValue;
    }
    void setValueFromString(const std::string&) override {}
    void reset() override { setToDefault(); }

    // Hosted: the host's record at that time, not stored; else the value.
    T getValue(double time) const { return isHosted() ? readFromHost(time) : value; }
    // Hosted: the host first (a failure there keeps the old value); then stored.
    void setValue(const T& v) {
        if (isHosted()) writeToHost(v);
        value = v;
    }
    // Local only.
    void setDefault(const T& v) { defaultValue = v; }
    const T& getDefault() const { return defaultValue; }

    T defaultValue;
    T value;

protected:
    // The host's operations for the type, under the parameter's name.
    virtual T readFromHost(double time) const = 0;
    virtual void writeToHost(const T& v) = 0;
};

// Adds hard bounds that clamp reads and host writes, and visual bounds that
// are only carried.
template <class T, class B>
class BoundParamTemplate : public ValueReturningParamTemplate<T> {
public:
    BoundParamTemplate(const std::string& name, const T& initial, const B& lo, const B& hi,
                       const B& visualLo, const B& visualHi)
        : ValueReturningParamTemplate<T>(name, initial),
          hasMin(false),
          min(lo),
          hasMax(false),
          max(hi),
          hasVisualMin(false),
          visualMin(visualLo),
          hasVisualMax(false),
          visualMax(visualHi) {}

    // The value (refreshed from the host while hosted), clamped; the stored
    // value keeps what the host gave.
    T getValue(double frame) override {
        return clamp(ValueReturningParamTemplate<T>::getValue(frame));
    }

    void readXMLAttributes(AttributeSet& attributes) override {
        Param::readXMLAttributes(attributes);
        bool hadDefault = this->readDefaultAttribute(attributes);
        readBoundAttributes(attributes);
        this->readValueAttribute(attributes, hadDefault);
    }

    B parseBound(const std::string& text, const B& previous) const {
        B parsed = previous;
        Detail::parseText(text, parsed);
        return parsed;
    }

    virtual T clamp(const T& v) const { return Detail::clampValue(v, hasMin, min, hasMax, max); }

    // The has-flag does not change; crossed hard bounds are swapped.
    void setMin(const B& v) {
        min = v;
        if (hasMin && hasMax) Detail::orderBounds(min, max);
    }
    void setMax(const B& v) {
        max = v;
        if (hasMin && hasMax) Detail::orderBounds(min, max);
    }
    // The visual bound applies from now on; crossed visual bounds are swapped.
    void setVisualMin(const B& v) {
        visualMin = v;
        hasVisualMin = true;
        if (hasVisualMax) Detail::orderBounds(visualMin, visualMax);
    }
    void setVisualMax(const B& v) {
        visualMax = v;
        hasVisualMax = true;
        if (hasVisualMin) Detail::orderBounds(visualMin, visualMax);
    }

    bool hasMin;
    B min;
    bool hasMax;
    B max;
    bool hasVisualMin;
    B visualMin;
    bool hasVisualMax;
    B visualMax;

protected:
    // "min", "max", "visualmin", "visualmax", fixed set or not.
    void readBoundAttributes(AttributeSet& attributes) {
        readBound(attributes, "min", hasMin, min);
        readBound(attributes, "max", hasMax, max);
        readBound(attributes, "visualmin", hasVisualMin, visualMin);
        readBound(attributes, "visualmax", hasVisualMax, visualMax);
    }
    static void readBound(AttributeSet& attributes, const char* name, bool& has, B& bound) {
        std::string text;
        // An unreadable bound is ignored: it neither moves nor starts to apply.
        if (attributes.getString(name, text) && Detail::parseText(text, bound)) has = true;
    }
    // The full-form default and set bounds, then the value.
    void writeValueAttributes(std::ostream& os, bool full) const {
        if (full) {
            os << " default='" << this->defaultValue << "' ";
            if (hasMin) os << " min='" << min << "' ";
            if (hasMax) os << " max='" << max << "' ";
            if (hasVisualMin) os << " visualmin='" << visualMin << "' ";
            if (hasVisualMax) os << " visualmax='" << visualMax << "' ";
        }
        os << " value='" << this->value << "' ";
    }
    // The whole element, for the types with no attributes of their own.
    void writeValueXML(std::ostream& os, bool full) const {
        this->writeXMLHead(os, full);
        writeValueAttributes(os, full);
        os << "/>\n";
    }
};

// ---- Numeric types -------------------------------------------------------

class Int : public BoundParamTemplate<int, int> {
public:
    explicit Int(const std::string& name);
    int readFromHost(double frame) override;
    void writeToHost(const int& v) override;
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;
};

enum DoubleKind : std::int32_t {
    eDouble = 0,
    eXSize = 1,
    eYSize = 2,
    eXPos = 3,
    eYPos = 4,
    eScale = 5,
    eAngle = 6,
    eTimePos = 7,
    eTimeSize = 8,
};

enum Double2Kind : std::int32_t {
    eDouble2 = 0,
    eSize2D = 1,
    ePos2D = 2,
    eScale2D = 3,
    eAngle2D = 4,
    eRadius2D = 5,
};

class Double : public BoundParamTemplate<double, double> {
public:
    explicit Double(const std::string& name, DoubleKind kind = eDouble);
    double readFromHost(double frame) override;
    void writeToHost(const double& v) override;
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;
    // Hosted: the host's integral; otherwise (frame1 - frame0) x the stored value.
    virtual double integrate(double frame0, double frame1);
    // Hosted: the host's derivative; otherwise 0.
    virtual double differentiate(double frame);

    DoubleKind getKind() const { return kind; }

protected:
    DoubleKind kind;
};

class Scale : public Double {
public:
    explicit Scale(const std::string& name) : Double(name, eScale) {}
    const std::string& typeName() const override;
};

// Held in degrees; the set converts to and from radians by name.
class Angle : public Double {
public:
    explicit Angle(const std::string& name) : Double(name, eAngle) {}
    const std::string& typeName() const override;
};

class TimePos : public Double {
public:
    explicit TimePos(const std::string& name) : Double(name, eTimePos) {}
    const std::string& typeName() const override;
};

class TimeSize : public Double {
public:
    explicit TimeSize(const std::string& name) : Double(name, eTimeSize) {}
    const std::string& typeName() const override;
};

// Positions and sizes in the image, also given and bounded in units
// normalised to the owning set's format range (0 at the low edge, 1 at the
// high edge). Normalised bounds replace the pixel bounds of their side.
template <class V, class B>
class SpatialParam {
public:
    SpatialParam(const V& zero, const B& zeroBound, const B& oneBound)
        : normalisedDefault(zero),
          useNormalisedDefault(false),
          defaultIsInPixels(false),
          hasNormalisedMin(false),
          normalisedMin(zeroBound),
          hasNormalisedMax(false),
          normalisedMax(oneBound),
          hasNormalisedVisualMin(false),
          normalisedVisualMin(zeroBound),
          hasNormalisedVisualMax(false),
          normalisedVisualMax(oneBound) {}
    virtual ~SpatialParam() {}

    // The pixel range that normalised 0 and 1 map to, from the owning set's
    // format range, asked for on every call.
    virtual void getSpatialRange(B& low, B& high) const = 0;

    bool getUseNormalisedDefault() const { return useNormalisedDefault; }

    V normalisedDefault;
    bool useNormalisedDefault;
    bool defaultIsInPixels;  // carried only
    bool hasNormalisedMin;
    B normalisedMin;
    bool hasNormalisedMax;
    B normalisedMax;
    bool hasNormalisedVisualMin;  // visual bounds are carried only
    B normalisedVisualMin;
    bool hasNormalisedVisualMax;
    B normalisedVisualMax;

protected:
    // The "normalisedValue" attribute into out, when present and readable.
    static bool readNormalisedValue(AttributeSet& attributes, V& out) {
        std::string text;
        return attributes.getString("normalisedValue", text) && Detail::parseText(text, out);
    }
    // Reads step 3 and 4 of the spatial attributes, fixed set or not.
    void readNormalisedAttributes(AttributeSet& attributes) {
        std::string text;
        if (attributes.getString("normalisedDefault", text) &&
            Detail::parseText(text, normalisedDefault))
            useNormalisedDefault = true;
        readNormalisedBound(attributes, "normalisedMin", hasNormalisedMin, normalisedMin);
        readNormalisedBound(attributes, "normalisedMax", hasNormalisedMax, normalisedMax);
        readNormalisedBound(attributes, "normalisedVisualMin", hasNormalisedVisualMin,
                            normalisedVisualMin);
        readNormalisedBound(attributes, "normalisedVisualMax", hasNormalisedVisualMax,
                            normalisedVisualMax);
        attributes.getBool("defaultIsInPixels", defaultIsInPixels);
    }
    static void readNormalisedBound(AttributeSet& attributes, const char* name, bool& has,
                                    B& bound) {
        std::string text;
        // An unreadable bound is ignored: it neither moves nor starts to apply.
        if (attributes.getString(name, text) && Detail::parseText(text, bound)) has = true;
    }
    void writeNormalisedAttributes(std::ostream& os, bool full) const {
        if (useNormalisedDefault) os << "normalisedDefault='" << normalisedDefault << "' ";
        if (defaultIsInPixels || full)
            os << "defaultIsInPixels='" << (defaultIsInPixels ? "true" : "false") << "' ";
        if (hasNormalisedMin) os << "normalisedMin='" << normalisedMin << "' ";
        if (hasNormalisedMax) os << "normalisedMax='" << normalisedMax << "' ";
        if (hasNormalisedVisualMin) os << "normalisedVisualMin='" << normalisedVisualMin << "' ";
        if (hasNormalisedVisualMax) os << "normalisedVisualMax='" << normalisedVisualMax << "' ";
    }
};

class DoubleSpatialParam : public Double, public SpatialParam<double, double> {
public:
    DoubleSpatialParam(const std::string& name, DoubleKind kind);

    // low + n x (high - low), through setValue.
    virtual void setNormalisedValue(double normalised);
    void readXMLAttributes(AttributeSet& attributes) override;
    // The normalised default when one was given; otherwise nothing.
    void setToDefault() override;
    double clamp(const double& v) const override;
    void writeXML(std::ostream& os, bool full) const override;
};

class XSize : public DoubleSpatialParam {
public:
    explicit XSize(const std::string& name) : DoubleSpatialParam(name, eXSize) {}
    const std::string& typeName() const override;
    void getSpatialRange(double& low, double& high) const override;
};

class YSize : public DoubleSpatialParam {
public:
    explicit YSize(const std::string& name) : DoubleSpatialParam(name, eYSize) {}
    const std::string& typeName() const override;
    void getSpatialRange(double& low, double& high) const override;
};

class XPos : public DoubleSpatialParam {
public:
    explicit XPos(const std::string& name) : DoubleSpatialParam(name, eXPos) {}
    const std::string& typeName() const override;
    void getSpatialRange(double& low, double& high) const override;
};

class YPos : public DoubleSpatialParam {
public:
    explicit YPos(const std::string& name) : DoubleSpatialParam(name, eYPos) {}
    const std::string& typeName() const override;
    void getSpatialRange(double& low, double& high) const override;
};

class Double2 : public BoundParamTemplate<GmVec2, GmVec2> {
public:
    explicit Double2(const std::string& name, Double2Kind kind = eDouble2);
    GmVec2 readFromHost(double frame) override;
    void writeToHost(const GmVec2& v) override;
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;
    // Unhosted: each component times float(frame1 - frame0).
    virtual GmVec2 integrate(double frame0, double frame1);
    virtual GmVec2 differentiate(double frame);

    Double2Kind getKind() const { return kind; }

protected:
    Double2Kind kind;
};

class Scale2D : public Double2 {
public:
    explicit Scale2D(const std::string& name) : Double2(name, eScale2D) {}
    const std::string& typeName() const override;
};

class Angle2D : public Double2 {
public:
    explicit Angle2D(const std::string& name) : Double2(name, eAngle2D) {}
    const std::string& typeName() const override;
};

class Double2SpatialParam : public Double2, public SpatialParam<GmVec2, GmVec2> {
public:
    Double2SpatialParam(const std::string& name, Double2Kind kind);

    virtual void setNormalisedValue(GmVec2 normalised);
    void readXMLAttributes(AttributeSet& attributes) override;
    void setToDefault() override;
    GmVec2 clamp(const GmVec2& v) const override;
    void writeXML(std::ostream& os, bool full) const override;
};

class Size2D : public Double2SpatialParam {
public:
    explicit Size2D(const std::string& name) : Double2SpatialParam(name, eSize2D) {}
    const std::string& typeName() const override;
    void getSpatialRange(GmVec2& low, GmVec2& high) const override;
};

class Radius2D : public Double2SpatialParam {
public:
    explicit Radius2D(const std::string& name) : Double2SpatialParam(name, eRadius2D) {}
    const std::string& typeName() const override;
    void getSpatialRange(GmVec2& low, GmVec2& high) const override;
};

class Pos2D : public Double2SpatialParam {
public:
    explicit Pos2D(const std::string& name) : Double2SpatialParam(name, ePos2D) {}
    const std::string& typeName() const override;
    void getSpatialRange(GmVec2& low, GmVec2& high) const override;
};

class Double3 : public BoundParamTemplate<GmVec3, GmVec3> {
public:
    explicit Double3(const std::string& name);
    GmVec3 readFromHost(double frame) override;
    void writeToHost(const GmVec3& v) override;
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;
    // Both raise FunctionUnimplemented: no host integrates 3D values.
    virtual GmVec3 integrate(double frame0, double frame1);
    virtual GmVec3 differentiate(double frame);
};

// A floating-point box, held as x0, x1, y0, y1; read from the host in order.
class RectD : public BoundParamTemplate<GmBox2, GmVec2>, public SpatialParam<GmBox2, GmVec2> {
public:
    explicit RectD(const std::string& name);
    GmBox2 readFromHost(double frame) override;
    void writeToHost(const GmBox2& v) override;
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;
    void readXMLAttributes(AttributeSet& attributes) override;
    void setToDefault() override;
    GmBox2 clamp(const GmBox2& v) const override;
    // (0, 0) to the format's width and height.
    void getSpatialRange(GmVec2& low, GmVec2& high) const override;
    // Maps from the format range itself: x0 + n.x0 x width and so on.
    void setNormalisedValue(const GmBox2& normalised);

private:
    GmBox2 fromNormalised(const GmBox2& normalised) const;
};

class RectI : public BoundParamTemplate<KvRectI, KvPointI> {
public:
    explicit RectI(const std::string& name);
    KvRectI readFromHost(double frame) override;
    void writeToHost(const KvRectI& v) override;
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;
};

// ---- Button, boolean, text, colour and view types ------------------------

// A push button: no value; presses arrive as value-changed callbacks.
class PushButton : public Param {
public:
    explicit PushButton(const std::string& name);
    void setValueFromString(const std::string&) override {}
    void reset() override {}
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;
};

class Bool : public ValueReturningParamTemplate<bool> {
public:
    explicit Bool(const std::string& name);
    bool readFromHost(double frame) override;
    void writeToHost(const bool& v) override;
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;

protected:
    // parseBool: "true", "yes" and the other known words, or a number.
    bool parseInto(const std::string& text, bool& out) const override;
};

class String : public ValueParamTemplate<std::string> {
public:
    explicit String(const std::string& name);
    void writeToHost(const std::string& v) override;
    // The host's text into into; the caller checks that the parameter is hosted.
    virtual void readFromHost(std::string& into, double frame);
    // Only the hosted object's attributes, "type", "secret" and "default"
    // (whole text, fixed set or not); "value" is not read.
    void readXMLAttributes(AttributeSet& attributes) override;
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;

    const std::string& getType() const { return type; }

    std::string type;  // presentation hint
};

// Opaque text with a hash of the stored text, kept so that changes of long
// texts are noticed cheaply.
class Custom : public ValueParamTemplate<std::string> {
public:
    explicit Custom(const std::string& name);
    void writeToHost(const std::string& v) override;
    // Also rehashes the stored text.
    void setValue(const std::string& v) override;
    void setToDefault() override { setValue(defaultValue); }
    // Hosted: the host fills the stored text (the hash is not updated); then
    // into gets a copy.
    void getValue(std::string& into, double frame);
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;

    const RollingHash& getHash() const { return hash; }

private:
    RollingHash hash;
};

class RGBColour : public ValueReturningParamTemplate<PixelRGBF> {
public:
    explicit RGBColour(const std::string& name);
    PixelRGBF readFromHost(double frame) override;
    void writeToHost(const PixelRGBF& v) override;
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;
};

class RGBAColour : public ValueReturningParamTemplate<PixelRGBAF> {
public:
    explicit RGBAColour(const std::string& name);
    PixelRGBAF readFromHost(double frame) override;
    void writeToHost(const PixelRGBAF& v) override;
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;
};

class ViewChooserHostI {
public:
    virtual std::int32_t getView() = 0;
    virtual void setView(std::int32_t view) = 0;

protected:
    ~ViewChooserHostI() {}
};

class ViewPairHostI {
public:
    virtual void getViews(std::int32_t& first, std::int32_t& second) = 0;
    virtual void setViews(std::int32_t first, std::int32_t second) = 0;

protected:
    ~ViewPairHostI() {}
};

// Reads and writes through its view host, not the parameter host; hosted
// without a view host it reads 0.
class ViewChooser : public ValueReturningParamTemplate<int> {
public:
    explicit ViewChooser(const std::string& name);
    int readFromHost(double frame) override;
    void writeToHost(const int& v) override;
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;

    ViewChooserHostI* getViewHost() const { return viewHost; }
    void setViewHost(ViewChooserHostI* host) { viewHost = host; }

private:
    ViewChooserHostI* viewHost;
};

class ViewPair : public ValueReturningParamTemplate<Tuple2<int>> {
public:
    explicit ViewPair(const std::string& name);
    Tuple2<int> readFromHost(double frame) override;
    void writeToHost(const Tuple2<int>& v) override;
    void writeXML(std::ostream& os, bool full) const override;
    const std::string& typeName() const override;

    ViewPairHostI* getViewHost() const { return viewHost; }
    void setViewHost(ViewPairHostI* host) { viewHost = host; }

private:
    ViewPairHostI* viewHost;
};

}  // namespace Param
}  // namespace Halden
