#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>

#include "kvColGradDescription.h"
#include "kvException.h"
#include "kvGmBox.h"
#include "kvGmVec.h"
#include "kvHostedObject.h"
#include "kvParam.h"
#include "kvParamCamera.h"
#include "kvParamTypes.h"
#include "kvPixel.h"
#include "kvRect.h"

namespace Halden {
namespace Param {

class Roto;

// Reading, writing, keyframing and relabelling a parameter by its name. The
// parameter set implements it by finding the parameter and letting it
// answer; a host implements it (through HostI) and keeps the animated
// values. Names match exactly, with case; frames are frame numbers; angles
// cross in radians. Not a deletion interface: no virtual destructor.
class NamedParamSetI {
public:
    // State and keyframes.
    virtual void setEnabled(const std::string& name, bool enabled) = 0;
    virtual bool hasParam(const std::string& name) = 0;
    virtual bool isAnimated(const std::string& name) = 0;
    virtual std::int64_t getNumKeys(const std::string& name) = 0;
    virtual void deleteKey(const std::string& name, std::int32_t keyIndex) = 0;
    virtual void deleteKeyAtTime(const std::string& name, double frame) = 0;
    virtual bool hasKeyAt(const std::string& name, double frame) = 0;
    virtual void deleteAllKeys(const std::string& name) = 0;
    virtual double getKeyTime(const std::string& name, std::int32_t keyIndex) = 0;
    // direction 0: the last key strictly before frame; 2: the first strictly
    // after; otherwise the nearer of the keys at-or-after and at-or-before,
    // the earlier on a tie. True with the key's frame in keyFrame when found.
    virtual bool findKeyTime(const std::string& name, double frame, std::int32_t direction,
                             double& keyFrame) = 0;
    // The next typed write of name becomes a keyframe at frame.
    virtual void setNextKeyTime(const std::string& name, double frame) = 0;

    // Typed reads at a frame.
    virtual double getDoubleParam(const std::string& name, double frame) = 0;
    virtual Halden::Scale getScaleParam(const std::string& name, double frame) = 0;
    virtual Halden::Angle getAngleParam(const std::string& name, double frame) = 0;
    virtual std::int32_t getIntParam(const std::string& name, double frame) = 0;
    virtual void getStringParam(const std::string& name, std::string& value, double frame) = 0;
    virtual void getCustomParam(const std::string& name, std::string& value, double frame) = 0;
    virtual bool getBoolParam(const std::string& name, double frame) = 0;
    virtual PixelRGBF getRGBParam(const std::string& name, double frame) = 0;
    virtual PixelRGBAF getRGBAParam(const std::string& name, double frame) = 0;
    virtual GmVec2 get2DDoubleParam(const std::string& name, double frame) = 0;
    virtual GmVec3 get3DDoubleParam(const std::string& name, double frame) = 0;
    virtual GmBox2 getRectDParam(const std::string& name, double frame) = 0;
    virtual KvRectI getRectIParam(const std::string& name, double frame) = 0;
    // The parameter object itself; the set keeps its ownership.
    virtual Roto* getRotoParam(const std::string& name) = 0;
    virtual KvColGradDescription getGradParam(const std::string& name, double frame) = 0;
    virtual Halden::LightValue getLightParam(const std::string& name, double frame) = 0;
    virtual Halden::CameraValue getCameraParam(const std::string& name, double frame) = 0;

    // Integrals over frames and derivatives at a frame.
    virtual double integrateDoubleParam(const std::string& name, double frame0, double frame1) = 0;
    virtual Halden::Scale integrateScaleParam(const std::string& name, double frame0,
                                              double frame1) = 0;
    virtual double differentiateDoubleParam(const std::string& name, double frame) = 0;
    virtual GmVec2 integrate2DDoubleParam(const std::string& name, double frame0,
                                          double frame1) = 0;
    virtual GmVec2 differentiate2DDoubleParam(const std::string& name, double frame) = 0;

    // Typed writes.
    virtual void setDoubleParam(const std::string& name, double value) = 0;
    virtual void setScaleParam(const std::string& name, Halden::Scale value) = 0;
    virtual void setAngleParam(const std::string& name, Halden::Angle value) = 0;
    virtual void setLightParam(const std::string& name, const Halden::LightValue& value) = 0;
    virtual void setCameraParam(const std::string& name, const Halden::CameraValue& value) = 0;
    virtual void setIntParam(const std::string& name, std::int32_t value) = 0;
    virtual void setStringParam(const std::string& name, const std::string& value) = 0;
    virtual void setCustomParam(const std::string& name, const std::string& value) = 0;
    virtual void setBoolParam(const std::string& name, bool value) = 0;
    virtual void setRGBParam(const std::string& name, const PixelRGBF& value) = 0;
    virtual void setRGBAParam(const std::string& name, const PixelRGBAF& value) = 0;
    virtual void set2DDoubleParam(const std::string& name, const GmVec2& value) = 0;
    virtual void set3DDoubleParam(const std::string& name, const GmVec3& value) = 0;
    virtual void setRectDParam(const std::string& name, const GmBox2& value) = 0;
    virtual void setRectIParam(const std::string& name, const KvRectI& value) = 0;
    virtual void setGradParam(const std::string& name, const KvColGradDescription& value) = 0;

    // Undo grouping and relabelling; ignored unless overridden.
    virtual void beginUndoGroup(const std::string& /*undoName*/) {}
    virtual void endUndoGroup() {}
    virtual void setParamLabel(const std::string& /*name*/, const std::string& /*label*/) {}

protected:
    ~NamedParamSetI() {}
};

// The host's side of the by-name interface.
class HostI : public NamedParamSetI {
protected:
    ~HostI() {}
};

// The ordered, name-indexed parameters of one effect, the host their values
// live in, and a fixed flag that freezes the structure once the effect's
// description is complete.
class ParamSet : public NamedParamSetI, public virtual KvRefCounter {
public:
    ParamSet();
    // Clears the owning-set link of every parameter it held, so a parameter
    // that outlives the set never reaches it.
    ~ParamSet() override;

    ParamSet(const ParamSet&) = delete;
    ParamSet& operator=(const ParamSet&) = delete;

    // ---- NamedParamSetI: state and keyframes ----
    // An absent name does nothing.
    void setEnabled(const std::string& name, bool enabled) override;
    // A parameter's name or an alias.
    bool hasParam(const std::string& name) override;
    // The keyframe operations raise ObjectUndefined for an absent name, then
    // let the parameter forward (under its own name) or answer neutrally.
    bool isAnimated(const std::string& name) override;
    std::int64_t getNumKeys(const std::string& name) override;
    void deleteKey(const std::string& name, std::int32_t keyIndex) override;
    void deleteKeyAtTime(const std::string& name, double frame) override;
    bool hasKeyAt(const std::string& name, double frame) override;
    void deleteAllKeys(const std::string& name) override;
    double getKeyTime(const std::string& name, std::int32_t keyIndex) override;
    bool findKeyTime(const std::string& name, double frame, std::int32_t direction,
                     double& keyFrame) override;
    void setNextKeyTime(const std::string& name, double frame) override;

    // ---- NamedParamSetI: typed reads, integrals and writes ----
    // Each finds the parameter through getTypedParam (ParamUndefined or
    // ParamWrongType with the name) and lets it answer; angles are turned
    // between the parameter's degrees and the interface's radians. No write
    // fires a value-changed callback. getIntParam and setIntParam take Int,
    // Choice (the option's value) and Bool; setIntParam lets an absent name's
    // ObjectUndefined through and refuses other classes with a value-less
    // ParamWrongType.
    double getDoubleParam(const std::string& name, double frame) override;
    Halden::Scale getScaleParam(const std::string& name, double frame) override;
    Halden::Angle getAngleParam(const std::string& name, double frame) override;
    std::int32_t getIntParam(const std::string& name, double frame) override;
    void getStringParam(const std::string& name, std::string& value, double frame) override;
    void getCustomParam(const std::string& name, std::string& value, double frame) override;
    bool getBoolParam(const std::string& name, double frame) override;
    PixelRGBF getRGBParam(const std::string& name, double frame) override;
    PixelRGBAF getRGBAParam(const std::string& name, double frame) override;
    GmVec2 get2DDoubleParam(const std::string& name, double frame) override;
    GmVec3 get3DDoubleParam(const std::string& name, double frame) override;
    GmBox2 getRectDParam(const std::string& name, double frame) override;
    KvRectI getRectIParam(const std::string& name, double frame) override;
    Roto* getRotoParam(const std::string& name) override;
    KvColGradDescription getGradParam(const std::string& name, double frame) override;
    Halden::LightValue getLightParam(const std::string& name, double frame) override;
    Halden::CameraValue getCameraParam(const std::string& name, double frame) override;
    double integrateDoubleParam(const std::string& name, double frame0, double frame1) override;
    Halden::Scale integrateScaleParam(const std::string& name, double frame0,
                                      double frame1) override;
    double differentiateDoubleParam(const std::string& name, double frame) override;
    GmVec2 integrate2DDoubleParam(const std::string& name, double frame0, double frame1) override;
    GmVec2 differentiate2DDoubleParam(const std::string& name, double frame) override;
    void setDoubleParam(const std::string& name, double value) override;
    void setScaleParam(const std::string& name, Halden::Scale value) override;
    void setAngleParam(const std::string& name, Halden::Angle value) override;
    void setLightParam(const std::string& name, const Halden::LightValue& value) override;
    void setCameraParam(const std::string& name, const Halden::CameraValue& value) override;
    void setIntParam(const std::string& name, std::int32_t value) override;
    void setStringParam(const std::string& name, const std::string& value) override;
    void setCustomParam(const std::string& name, const std::string& value) override;
    void setBoolParam(const std::string& name, bool value) override;
    void setRGBParam(const std::string& name, const PixelRGBF& value) override;
    void setRGBAParam(const std::string& name, const PixelRGBAF& value) override;
    void set2DDoubleParam(const std::string& name, const GmVec2& value) override;
    void set3DDoubleParam(const std::string& name, const GmVec3& value) override;
    void setRectDParam(const std::string& name, const GmBox2& value) override;
    void setRectIParam(const std::string& name, const KvRectI& value) override;
    void setGradParam(const std::string& name, const KvColGradDescription& value) override;

    // ---- NamedParamSetI: undo and labels ----
    // Passed on unchanged to the host when there is one; nothing is looked up.
    void beginUndoGroup(const std::string& undoName) override;
    void endUndoGroup() override;
    void setParamLabel(const std::string& name, const std::string& label) override;

    // ---- The set's own operations ----
    // An unchanged pointer does nothing; otherwise each listed parameter's
    // setHostAttached hook runs, in order, with whether a host is attached.
    virtual void setHost(NamedParamSetI* host);
    NamedParamSetI* getHost() const { return host; }
    virtual bool isFixed() const { return fixed; }
    virtual void setFixed(bool flag) { fixed = flag; }
    // Locked while fixed; DuplicateObject for a listed name (an alias of the
    // name is taken over); then the parameter's owning set becomes this set.
    virtual void addParam(const auto_ref<Param>& param);
    // DuplicateObject (with the target) when a listed parameter is named like
    // the alias; ObjectUndefined when the target is absent. Allowed in a fixed
    // set; an alias is neither listed nor counted.
    virtual void addAlias(const std::string& alias, const std::string& target);
    // Locked while fixed; a name that is absent or only an alias does nothing.
    // Aliases of the removed parameter still find it.
    virtual void removeParam(const std::string& name);
    // The range spatial parameters are normalised against, {x0, x1, y0, y1}.
    // The plain set has none and fails the assertion "false".
    virtual GmBox2 getFormatRange();
    // The frame that reads without a frame use; 0.0 here.
    virtual double currentTime() { return 0.0; }

    // ---- The set's own reads ----
    // A parameter of another class answers the default (view 0, the pair
    // (0, 1)); an absent name raises Param::ParamUndefined.
    virtual std::int32_t getViewChooserParam(const std::string& name, double frame);
    virtual Tuple2<int> getViewPairParam(const std::string& name, double frame);

    // Reads at currentTime(): each calls this class's read of the same name
    // with that frame, so only currentTime() is redirected by a derived set.
    virtual Halden::Scale getScaleParam(const std::string& name);
    virtual Halden::Angle getAngleParam(const std::string& name);
    virtual std::int32_t getIntParam(const std::string& name);
    virtual void getStringParam(const std::string& name, std::string& value);
    virtual bool getBoolParam(const std::string& name);
    virtual PixelRGBF getRGBParam(const std::string& name);
    virtual PixelRGBAF getRGBAParam(const std::string& name);
    virtual GmVec2 get2DDoubleParam(const std::string& name);
    virtual GmVec3 get3DDoubleParam(const std::string& name);
    virtual GmBox2 getRectDParam(const std::string& name);
    virtual KvRectI getRectIParam(const std::string& name);
    virtual KvColGradDescription getGradParam(const std::string& name);
    virtual Halden::LightValue getLightParam(const std::string& name);
    virtual Halden::CameraValue getCameraParam(const std::string& name);
    double getDoubleParam(const std::string& name);

    // Spatial values against getFormatRange() {x0, x1, y0, y1}: 0 at the low
    // edge, 1 at the high edge. The reads take XSize, XPos, YSize, YPos
    // (Size2D, Radius2D, Pos2D; RectD) and refuse other kinds with
    // Param::ParamWrongType; the writes go through setNormalisedValue.
    double getNormalisedDoubleParam(const std::string& name, double frame);
    void setNormalisedDoubleParam(const std::string& name, double normalised);
    GmVec2 getNormalised2DDoubleParam(const std::string& name, double frame);
    void setNormalised2DDoubleParam(const std::string& name, GmVec2 normalised);
    GmBox2 getNormalisedRectDParam(const std::string& name, double frame);
    void setNormalisedRectDParam(const std::string& name, const GmBox2& normalised);

    // By name or alias; absent: null, or ObjectUndefined when required.
    auto_ref<Param> getParam(const std::string& name, bool required) const;
    // By position; out of range: null, or ObjectUndefined with the index.
    auto_ref<Param> getParam(std::int32_t index, bool required) const;
    std::int32_t getNumParams() const { return params.size(); }
    // ObjectUndefined for an absent name.
    void notifyParam(const std::string& name, std::int32_t reason);
    // Appends callback to the callbacks of the parameter of name (or alias),
    // which keeps its own reference; ObjectUndefined for an absent name.
    static void addParamCallback(ParamSet& set, const std::string& name,
                                 const auto_ref<ValueChangedCBI>& callback);

    // The parameter of name viewed as T (T or a class derived from it). An
    // absent name raises Param::ParamUndefined whatever required says;
    // another class sets out to null and raises Param::ParamWrongType when
    // required, else answers false. Both carry the name.
    template <class T>
    bool getTypedParam(const std::string& name, T*& out, bool required) const {
        try {
            return params.template getTyped<T>(name, out, required);
        } catch (Exceptions::ObjectUndefined&) {
            // Fixed positions: error reports are matched on them.
            throw Exceptions::Param::ParamUndefined("unknown()",
                                                    "Core/Parameter/include/kvParamSet", 395, name);
        } catch (Exceptions::WrongType&) {
            throw Exceptions::Param::ParamWrongType("unknown()",
                                                    "Core/Parameter/include/kvParamSet", 398, name);
        }
    }

    const HostedSet<Param>& getParams() const { return params; }

    // ---- The parameter-set XML ----
    // Reads a "paramset" document into this set: an element naming a
    // parameter the set holds updates it, any other creates and adds one. A
    // fixed set only updates. XML::Parse on the first element error; the
    // parameters read before it stay. An empty text reads nothing.
    virtual void readXML(const std::string& text);
    // From the file's current position to its end; the caller closes it.
    virtual void readXML(std::FILE* file);
    // FileOpen when the path cannot be opened; the file is closed in any case.
    virtual void readXMLFile(const std::string& path);
    // One element per listed parameter, in order; aliases are not written.
    virtual void writeXML(std::ostream& os, bool full) const;
    // The short form.
    void writeXML(std::string& text) const;

protected:
    NamedParamSetI* host;
    HostedSet<Param> params;
    bool fixed;

private:
    // Quiet and required lookups.
    auto_ref<Param> lookup(const std::string& name) const { return params.find(name, false); }
    auto_ref<Param> require(const std::string& name) const { return params.find(name, true); }
};

}  // namespace Param
}  // namespace Halden
