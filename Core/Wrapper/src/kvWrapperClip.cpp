#include "kvWrapperClip.h"

#include <cmath>
#include <limits>
#include <vector>

#include "kvException.h"
#include "kvString.h"
#include "kvWrapperClipSet.h"
#include "kvWrapperEffect.h"

namespace Halden {
namespace Wrapper {

namespace {

const char* const kFile = "Core/Wrapper/src/kvWrapperClip";
const char* const kBlanks = " \t\r\n\f\v";

const char* boolText(bool value) {
    return value ? "true" : "false";
}

std::int32_t edgeFromWord(const std::string& word) {
    if (word == "repeat") return Clip::eEdgeRepeat;
    if (word == "reflect") return Clip::eEdgeReflect;
    if (word == "wrap") return Clip::eEdgeWrap;
    return Clip::eEdgeColour;
}

const char* edgeWord(std::int32_t mode) {
    switch (mode) {
        case Clip::eEdgeRepeat:
            return "repeat";
        case Clip::eEdgeReflect:
            return "reflect";
        case Clip::eEdgeWrap:
            return "wrap";
        default:
            return "colour";
    }
}

const char* fieldsWord(std::int32_t fields) {
    switch (fields) {
        case eClipFieldExtractBoth:
            return "both";
        case eClipFieldExtractSingle:
            return "single";
        default:
            return "double";
    }
}

const char* croppingWord(std::int32_t cropping) {
    switch (cropping) {
        case Clip::eCroppingMethods:
            return "methods";
        case Clip::eCroppingCrops:
            return "crops";
        default:
            return "none";
    }
}

// floor as a 32-bit integer; false for a value no int holds (a host that
// wrote NaN or infinity into its range).
bool floorToInt32(double value, std::int32_t& out) {
    if (!std::isfinite(value)) return false;
    double f = std::floor(value);
    if (f < double(std::numeric_limits<std::int32_t>::min()) ||
        f > double(std::numeric_limits<std::int32_t>::max()))
        return false;
    out = std::int32_t(f);
    return true;
}

}  // namespace

Clip::Clip(ClipSet* owner, const std::string& name)
    : HostedObject(name),
      owner(owner),
      planes(ePlaneMain),
      optional(false),
      isSourceClip(false),
      tiles(true),
      cropping(eCroppingNone),
      xEdge(eEdgeColour),
      yEdge(eEdgeColour),
      fields(eClipFieldExtractDouble),
      host(nullptr),
      hostClip(nullptr),
      temporalAccess(eTemporalNone),
      temporalWindowMin(0),
      temporalWindowMax(0),
      maskComponentChoiceHasNone(true),
      maskComponentChoiceHasFallbackLuminance(false),
      fixedResolution(false),
      rangeAction(eRangeNone) {}

Clip::~Clip() {}

// ---- Queries -----------------------------------------------------------------

bool Clip::fetchImage(KvTexIndexer& texture, std::int32_t requested, std::int32_t view,
                      const KvRectI* region, double frame) {
    const PlaneMask wanted = PlaneMask(std::int64_t(requested));
    if ((planes & wanted) != wanted) return false;
    if (!hostClip) return false;
    if (rangeAction == eRangeNone)
        return hostClip->fetchImage(texture, requested, view, region, frame);
    if (!hostClip->isConnected()) return false;

    double first = frame;
    double last = frame;
    hostClip->getFrameRange(first, last);
    std::int32_t low = 0;
    // A range no frame can be compared with fetches nothing.
    if (!floorToInt32(first, low) || std::isnan(last)) return false;
    const double high = last + 0.5;
    if (!(double(low) <= frame && frame <= high)) {
        if (rangeAction == eRangeFail) return false;
        frame = frame < double(low) ? double(low) : high;
    }
    return hostClip->fetchImage(texture, requested, view, region, frame);
}

bool Clip::isConnected() const {
    if (!valid || !hostClip) return false;
    return hostClip->isConnected();
}

GmBox2 Clip::getRegionOfDefinition(std::int32_t view, double frame) const {
    if (!hostClip) return GmBox2();
    return hostClip->getRegionOfDefinition(view, frame);
}

std::int32_t Clip::getFrameRange(double& first, double& last) const {
    if (!hostClip) return 0;
    return hostClip->getFrameRange(first, last);
}

PixelFormat Clip::getPixelFormat() const {
    if (!hostClip) return makePixelFormat(eComponentRGBA, 8);
    return hostClip->getPixelFormat();
}

std::int32_t Clip::getComponents() const {
    return hostClip ? hostClip->getComponents() : 0;
}

std::int32_t Clip::getBitDepth() const {
    return hostClip ? hostClip->getBitDepth() : 0;
}

std::uint64_t Clip::getReserved() const {
    return hostClip ? hostClip->getReserved() : 0;
}

void Clip::requestFrameRange(double first, double last) {
    if (hostClip) hostClip->requestFrameRange(first, last);
}

double Clip::clampTime(double frame) const {
    if (!hostClip) return frame;
    double first = frame;
    double last = frame;
    if (hostClip->getFrameRange(first, last) != 2) return frame;
    if (first > frame) return first;
    return last < frame ? last : frame;
}

bool Clip::usesFallback(std::int32_t context) const {
    return (planes & ePlaneMask) != 0 && !fallback.empty() &&
           (context == eContextFilter || context == eContextRetimer);
}

std::int32_t Clip::getMaskComponent() const {
    EffectI* effect = owner ? owner->getClipOwner() : nullptr;
    if (!effect)
        throw Exceptions::NullPointer("unknown()", kFile, __LINE__, "effect of clip " + name);
    const std::string param =
        maskComponentChoiceParam.empty() ? name + "Component" : maskComponentChoiceParam;
    return effect->getIntParam(param, effect->getCurrentFrame());
}

// ---- XML ---------------------------------------------------------------------

void Clip::readXMLAttributes(AttributeSet& attributes) {
    HostedObject::readXMLAttributes(attributes);

    std::string text;
    bool flag = false;
    if (attributes.getString("clipplanes", text)) {
        planes = 0;
        for (const std::string& word : tokenize(kBlanks, text)) {
            PlaneMask bits = 0;
            if (!planeBitsOfWord(word, bits))
                throw std::string("unknown value '" + word + "'  in 'clipplanes' attribute");
            planes |= bits;
        }
    }
    if (attributes.getBool("ismask", flag) && flag) planes = ePlaneMask;
    attributes.getString("maskComponentChoiceParam", maskComponentChoiceParam);
    attributes.getBool("maskComponentChoiceHasFallbackLuminance",
                       maskComponentChoiceHasFallbackLuminance);
    attributes.getBool("optional", optional);
    attributes.getBool("isSourceClip", isSourceClip);
    attributes.getBool("tiles", tiles);
    attributes.getBool("supportstiles", tiles);
    attributes.getString("fallback", fallback);
    attributes.getBool("fixedresolution", fixedResolution);
    attributes.getBool("maskComponentChoiceHasNone", maskComponentChoiceHasNone);
    if (attributes.getString("clipRangeAction", text)) {
        if (text == "fail") {
            rangeAction = eRangeFail;
        } else if (text == "clamp") {
            rangeAction = eRangeClamp;
        } else if (text != "none") {
            throw std::string("unknown clip range action '" + text +
                              "'  in 'clipRangeAction' attribute. Options are none/fail/clamp");
        }
    }
    if (attributes.getString("temporalAccess", text)) {
        // Words outside the list leave the access as it was.
        if (text == "none" || text == "no" || text == "false")
            temporalAccess = eTemporalNone;
        else if (text == "random" || text == "yes" || text == "true")
            temporalAccess = eTemporalRandom;
        else if (text == "window")
            temporalAccess = eTemporalWindow;
        else if (text == "slidingwindow")
            temporalAccess = eTemporalSlidingWindow;
        else if (text == "centralwindow")
            temporalAccess = eTemporalCentralWindow;
    }
    attributes.getInt("temporalWindowMin", temporalWindowMin);
    attributes.getInt("temporalWindowMax", temporalWindowMax);
    if (attributes.getString("cropping", text)) {
        if (text == "methods")
            cropping = eCroppingMethods;
        else if (text == "crops")
            cropping = eCroppingCrops;
        else
            cropping = eCroppingNone;
    }
    if (attributes.getString("fields", text)) {
        if (text == "both")
            fields = eClipFieldExtractBoth;
        else if (text == "single")
            fields = eClipFieldExtractSingle;
        else
            fields = eClipFieldExtractDouble;
    }
    if (attributes.getString("edges", text)) xEdge = yEdge = edgeFromWord(text);
    if (attributes.getString("xedges", text)) xEdge = edgeFromWord(text);
    if (attributes.getString("yedges", text)) yEdge = edgeFromWord(text);
}

void Clip::writeXMLAttributes(std::ostream& os, bool full) const {
    HostedObject::writeXMLAttributes(os, full);
    os << std::endl;
    os << "    optional='" << boolText(optional) << "'" << std::endl;
    os << "    isSourceClip='" << boolText(isSourceClip) << "'" << std::endl;
    os << "    clipplanes='";
    if (planes & ePlaneMain) os << "chromatic ";
    if (planes & ePlaneMask) os << "mask ";
    if (planes & ePlaneMotionVectors) os << "motionvector ";
    if (planes & ePlaneDisparity) os << "disparity ";
    os << "'" << std::endl;
    os << "    tiles='" << boolText(tiles) << "'" << std::endl;
    switch (temporalAccess) {
        case eTemporalNone:
            os << "    temporalAccess='false'" << std::endl;
            break;
        case eTemporalRandom:
            os << "    temporalAccess='true'" << std::endl;
            break;
        default: {
            const char* mode = temporalAccess == eTemporalWindow          ? "window"
                               : temporalAccess == eTemporalSlidingWindow ? "slidingwindow"
                                                                          : "centralwindow";
            os << "    temporalAccess='" << mode << "'" << std::endl;
            os << "    temporalWindowMin='" << temporalWindowMin << "'" << std::endl;
            os << "    temporalWindowMax='" << temporalWindowMax << "'" << std::endl;
        }
    }
    os << "    fields='" << fieldsWord(fields) << "'" << std::endl;
    os << "    cropping='" << croppingWord(cropping) << "'" << std::endl;
    os << "    xedges='" << edgeWord(xEdge) << "'" << std::endl;
    os << "    yedges='" << edgeWord(yEdge) << "'" << std::endl;
}

}  // namespace Wrapper
}  // namespace Halden
