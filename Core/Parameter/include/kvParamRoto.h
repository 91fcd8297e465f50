#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "kvException.h"
#include "kvGmVec.h"
#include "kvParam.h"

namespace Halden {
namespace Param {

// The shape object behind a roto parameter: an outline of vertices that may
// change over time. No part of the system provides one yet; the parameter
// only forwards to it.
class RotoShapeI {
public:
    virtual ~RotoShapeI() {}
    virtual std::int32_t getNumVertices(double frame) const = 0;
    virtual GmVec2 getVertex(std::int32_t index, double frame) const = 0;
    virtual bool isClosed(double frame) const = 0;
    // The whole outline at the frame.
    virtual std::vector<GmVec2> getOutline(double frame) const = 0;
};

// A shape parameter: no value of its own; forwards to its shape object.
class Roto : public Param {
public:
    explicit Roto(const std::string& name) : Param(name), shape(nullptr) {}

    void setValueFromString(const std::string&) override {}
    void setToDefault() override {}
    // A shape has no default to return to.
    void reset() override {
        throw Exceptions::Param::ParamUndefined("unknown()", "Core/Parameter/include/kvParamRoto",
                                                110,
                                                "Reset function not defined for Roto type param");
    }
    void writeXML(std::ostream& os, bool full) const override {
        writeXMLHead(os, full);
        os << "/>\n";
    }
    const std::string& typeName() const override {
        static const std::string name("roto");
        return name;
    }

    // The forwarders raise NullPointer while no shape is set.
    virtual std::int32_t getNumVertices(double frame) const {
        return requireShape().getNumVertices(frame);
    }
    virtual GmVec2 getVertex(std::int32_t index, double frame) const {
        return requireShape().getVertex(index, frame);
    }
    virtual bool isClosed(double frame) const { return requireShape().isClosed(frame); }
    virtual std::vector<GmVec2> getOutline(double frame) const {
        return requireShape().getOutline(frame);
    }

    RotoShapeI* getShape() const { return shape; }
    // The shape is not owned.
    void setShape(RotoShapeI* s) { shape = s; }

private:
    const RotoShapeI& requireShape() const {
        if (!shape)
            throw Exceptions::NullPointer("unknown()", "Core/Parameter/include/kvParamRoto",
                                          __LINE__, "Roto shape");
        return *shape;
    }

    RotoShapeI* shape;
};

}  // namespace Param
}  // namespace Halden
