/*
 * Turns enumerator names and digit texts into integers, and type codes into display words. Names
 * go through one process-wide map, filled from two constant tables and the ids of the host-kind
 * constants, either on the first lookup or by an earlier explicit call. Lookups after that only
 * read the map, so the filling must not overlap a use from another thread. The code-to-word
 * functions are plain switches that never touch the map, and the two arithmetic helpers keep no
 * state.
 */
#include "kvTypes.h"

#include <limits>
#include <map>

#include "kvException.h"

namespace Halden {

namespace API {
// These objects hold strings and are built during static initialization. The registry copies their
// ids when it is filled, so the filling has to come after their construction.
const HostKind kNone(0, "none");
const HostKind kAfterEffects(1, "ae");
const HostKind kSparks(2, "sparks");
const HostKind kShake(3, "shake");
const HostKind kOfx(4, "ofx");
const HostKind kFxPlug(5, "fxPlug");
}  // namespace API

namespace {

const char* const kSource = "Core/Type/src/kvTypes";

// One row of the name tables. Rows hold only a literal's address and a number, so the tables are
// constant data that need no construction at start-up.
struct EnumName {
    const char* name;
    std::int32_t value;
};

// In registration order; the host-kind constants of Halden::API are added
// from their ids after the host-API enumeration.
const EnumName kPlainNames[] = {
    {"eKvErrorNone", 0},
    {"eKvErrorMemAlloc", 1000},
    {"eKvErrorMemPtr", 1001},
    {"eKvErrorException", 1002},
    {"eKvStatusHalted", 10000},
    {"eKvStatusFailed", 10001},
    {"kKvPunchNone", 0},
    {"kKvPunchFront", 2},
    {"kKvPunchBack", 4},
    {"kKvChromaMix", 8},
    {"eKvCompNone", 0},
    {"eKvCompBg", 4},
    {"eKvCompFg", 2},
    {"eKvCompMix", 6},
    {"eKvCompChroma", 14},
    {"eKvKeyRGB", 0},
    {"eKvKeyAlpha", 1},
    {"Halden::API::eNone", 0},
    {"Halden::API::eAfterEffects", 1},
    {"Halden::API::eSparks", 2},
    {"Halden::API::eShake", 3},
};

// Only the name has to be unique. Values repeat freely, as with ePixelRGB and eCompGreen, both 1,
// because nothing here looks up a name by its value.
const EnumName kQualifiedNames[] = {
    {"Halden::Host::eModeNone", 0},
    {"Halden::Host::eModeInteractive", 1},
    {"Halden::Host::eModeRender", 2},

    {"Halden::Errors::eOk", 0},
    {"Halden::Errors::eUnknown", 1},
    {"Halden::Errors::eOutOfRange", 2},
    {"Halden::Errors::eWrongType", 3},
    {"Halden::Errors::eFailed", 4},
    {"Halden::Errors::eOutOfMemory", 5},
    {"Halden::Errors::eOverFlow", 6},
    {"Halden::Errors::eUnderFlow", 7},
    {"Halden::Errors::eUndefined", 8},
    {"Halden::Errors::eNull", 9},
    {"Halden::Errors::eTooMany", 10},
    {"Halden::Errors::eDuplicate", 11},
    {"Halden::Errors::eUnregistered", 12},
    {"Halden::Errors::eNoDefault", 13},
    {"Halden::Errors::eUnsupported", 14},
    {"Halden::Errors::eMissing", 15},
    {"Halden::Errors::eUnknownThing", 16},
    {"Halden::Errors::eBadValue", 17},
    {"Halden::Errors::eGreaterThan", 18},
    {"Halden::Errors::eLessThan", 19},
    {"Halden::Errors::eBusy", 20},
    {"Halden::Errors::eLocked", 21},
    {"Halden::Errors::eAssertionFailed", 22},
    {"Halden::Errors::eErrno", 23},

    {"Halden::ColourSpace::eRGB", 0},
    {"Halden::ColourSpace::eHSV", 1},
    {"Halden::ColourSpace::eHLS", 2},
    {"Halden::ColourSpace::eYUV", 3},
    {"Halden::ColourSpace::eH", 4},
    {"Halden::ColourSpace::eS", 5},
    {"Halden::ColourSpace::eV", 6},
    {"Halden::ColourSpace::eL", 7},
    {"Halden::ColourSpace::eY", 8},
    {"Halden::ColourSpace::eU", 9},
    {"Halden::ColourSpace::eR", 10},
    {"Halden::ColourSpace::eG", 11},
    {"Halden::ColourSpace::eB", 12},
    {"Halden::ColourSpace::eRGBA", 13},
    {"Halden::ColourSpace::eGrey", 14},
    {"Halden::ColourSpace::eAlpha", 15},
    {"Halden::ColourSpace::eChroma", 16},
    {"Halden::ColourSpace::eInvertedAlpha", 17},
    {"Halden::ColourSpace::eFull", 18},
    {"Halden::ColourSpace::esRGB", 19},
    {"Halden::ColourSpace::eLinear", 20},
    {"Halden::ColourSpace::eLog", 21},
    {"Halden::ColourSpace::eNone", 22},
    {"Halden::ColourSpace::eOff", 23},

    {"Halden::Component::eBitDepthNone", 0},
    {"Halden::Component::eBitDepthUByte", 8},
    {"Halden::Component::eBitDepthUShort", 16},
    {"Halden::Component::eBitDepthFloat", 32},
    {"Halden::Component::eBitDepthEnumMax", 33},
    {"Halden::Component::ePixelNone", 0},
    {"Halden::Component::ePixelRGB", 1},
    {"Halden::Component::ePixelRGBA", 2},
    {"Halden::Component::ePixelAlpha", 3},
    {"Halden::Component::ePixelLuminance", 4},
    {"Halden::Component::ePixelSingle", 5},
    {"Halden::Component::eVector2D", 6},
    {"Halden::Component::ePixelEnumMax", 7},
    {"Halden::Component::eCompRed", 0},
    {"Halden::Component::eCompGreen", 1},
    {"Halden::Component::eCompBlue", 2},
    {"Halden::Component::eCompAlpha", 3},
    {"Halden::Component::eCompLuminance", 4},
    {"Halden::Component::eCompSingle", 5},
    {"Halden::Component::eCompNone", 6},
    {"Halden::Component::eCompEnumMax", 7},
    {"Halden::Component::ePreMultiplied", 0},
    {"Halden::Component::eUnPreMultiplied", 1},
    {"Halden::Component::eOpaque", 2},
    {"Halden::Component::eUnknownMultiplication", 3},

    {"Halden::Interpolation::eNearestNeighbour", 0},
    {"Halden::Interpolation::eLinear", 1},
    {"Halden::Interpolation::eCubic", 2},

    {"Halden::MatteTypes::eNoMatte", 0},
    {"Halden::MatteTypes::eSrcLuminance", 1},
    {"Halden::MatteTypes::eSrcInvertedLuminance", 2},
    {"Halden::MatteTypes::eSrcAlpha", 3},
    {"Halden::MatteTypes::eSrcInvertedAlpha", 4},
    {"Halden::MatteTypes::eMatteLuminance", 5},
    {"Halden::MatteTypes::eMatteInvertedLuminance", 6},
    {"Halden::MatteTypes::eMatteAlpha", 7},
    {"Halden::MatteTypes::eMatteInvertedAlpha", 8},

    {"Halden::Type::eUnknown", 0},
    {"Halden::Type::eBool", 1},
    {"Halden::Type::eDouble", 2},
    {"Halden::Type::eFloat", 3},
    {"Halden::Type::eInteger", 4},
    {"Halden::Type::eRGB", 5},
    {"Halden::Type::eRGBA", 6},
    {"Halden::Type::eChar", 7},
    {"Halden::Type::eString", 8},
    {"Halden::Type::eStdString", 9},
    {"Halden::Type::eScale", 10},
    {"Halden::Type::eAngle", 11},
    {"Halden::Type::eColourGradient", 12},
    {"Halden::Type::eFloat2D", 13},
    {"Halden::Type::eFloat3D", 14},
    {"Halden::Type::eFloat4D", 15},
    {"Halden::Type::eDouble2D", 16},
    {"Halden::Type::eDouble3D", 17},
    {"Halden::Type::eDouble4D", 18},

    {"Halden::Parameter::eUnknown", 0},
    {"Halden::Parameter::eBool", 1},
    {"Halden::Parameter::eDouble", 2},
    {"Halden::Parameter::eFloat", 3},
    {"Halden::Parameter::eInteger", 4},
    {"Halden::Parameter::eRGB", 5},
    {"Halden::Parameter::eRGBA", 6},
    {"Halden::Parameter::ePopup", 7},
    {"Halden::Parameter::ePushButton", 8},
    {"Halden::Parameter::eVector2D", 9},
    {"Halden::Parameter::eVector3D", 10},
    {"Halden::Parameter::ePosition2D", 11},
    {"Halden::Parameter::ePosition3D", 12},
    {"Halden::Parameter::eScale", 13},
    {"Halden::Parameter::eColourGradient", 14},
    {"Halden::Parameter::eAngle", 15},
    {"Halden::Parameter::eLight", 16},

    {"Halden::Wrapper::eClipFieldExtractBoth", 0},
    {"Halden::Wrapper::eClipFieldExtractSingle", 1},
    {"Halden::Wrapper::eClipFieldExtractDouble", 2},
    {"Halden::Wrapper::eContextNone", 0},
    {"Halden::Wrapper::eContextGenerator", 1},
    {"Halden::Wrapper::eContextFilter", 2},
    {"Halden::Wrapper::eContextRetimer", 3},
    {"Halden::Wrapper::eContextMultiInput", 4},
    {"Halden::Wrapper::eContextTransition", 5},

    {"Halden::Quality::eDefault", 0},
    {"Halden::Quality::eLow", 1},
    {"Halden::Quality::eHigh", 2},
    {"Halden::Quality::eMedium", 3},

    {"Halden::ProcessAlpha::eNo", 0},
    {"Halden::ProcessAlpha::eYes", 1},
    {"Halden::ProcessAlpha::eOpaque", 2},
    {"Halden::ProcessAlpha::eAlphaOnly", 3},
};

// The map is built on the first call, so it exists whenever another static initializer asks for
// it. Callers get the one shared map itself, and an empty map is the sign that it has not been
// filled.
std::map<std::string, std::int32_t>& registry() {
    static std::map<std::string, std::int32_t> names;
    return names;
}

bool allDecimalDigits(const std::string& text) {
    // Without this test an empty text would pass the loop and be read as the number 0; as it is,
    // it goes to the name lookup and raises BadValue there.
    if (text.empty()) return false;
    for (char c : text) {
        // Comparing with the characters themselves keeps the test independent of the locale and
        // well defined for negative char values.
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Both failure paths of enumValueByName end here, so the line number passed on is the same for
// both and the text tells them apart. The callers rely on this never returning: one would
// otherwise go on to read through the map's end iterator.
[[noreturn]] void throwBadValue(const std::string& text) {
    throw Exceptions::BadValue("unknown()", kSource, __LINE__, text);
}

}  // namespace

void registerEnumNames() {
    auto& names = registry();
    // Assignment through the index inserts or overwrites, so a second filling adds no duplicates,
    // and a name written twice keeps the later value.
    for (const EnumName& entry : kPlainNames) names[entry.name] = entry.value;
    // The host kinds as they are at the time of filling.
    names["Halden::API::kNone"] = API::kNone.id();
    names["Halden::API::kAfterEffects"] = API::kAfterEffects.id();
    names["Halden::API::kSparks"] = API::kSparks.id();
    names["Halden::API::kShake"] = API::kShake.id();
    for (const EnumName& entry : kQualifiedNames) names[entry.name] = entry.value;
}

std::int32_t enumValueByName(const std::string& text) {
    auto& names = registry();
    // This comes before the digit test, so even a first call with "7" fills the registry and
    // counts as a write to it.
    if (names.empty()) registerEnumNames();
    // A number is not checked against the registered values: "999" gives 999 although no
    // enumerator here has it.
    if (allDecimalDigits(text)) {
        // The wider type leaves room for one step past the limit: value is at most 2147483647
        // before a step, so the largest result, 21474836479, still fits.
        std::int64_t value = 0;
        for (char c : text) {
            value = value * 10 + (c - '0');
            // Testing after each digit keeps long texts from overflowing the accumulator.
            // "2147483648" reaches 214748364 after nine digits and raises on the tenth, while
            // leading zeros do no harm at any length.
            if (value > std::numeric_limits<std::int32_t>::max()) throwBadValue(text);
        }
        return static_cast<std::int32_t>(value);
    }
    auto it = names.find(text);
    if (it == names.end()) throwBadValue(text);
    return it->second;
}

// The words are string literals, so the caller may keep the pointer and must not free it.
const char* typeCodeName(std::int32_t code) {
    switch (code) {
        case Type::eUnknown:
            // Type::eUnknown reads "none"; the word "unknown" is for codes without a case, such as
            // eScale or the vector types.
            return "none";
        case Type::eBool:
            return "boolean";
        case Type::eDouble:
            return "double";
        case Type::eFloat:
            return "float";
        case Type::eInteger:
            return "integer";
        case Type::eRGB:
            return "RGB";
        case Type::eRGBA:
            return "RGBA";
        case Type::eChar:
            return "char";
        case Type::eString:
        case Type::eStdString:
            return "string";
        case Type::eAngle:
            return "angle";
        default:
            return "unknown";
    }
}

// The literal codes match the Halden::Parameter rows of the name table, for example 7 for ePopup
// and 14 for eColourGradient, so the two must change together. From 7 on they differ from the
// value-type codes, where 7 is eChar. Codes 0, 9 to 13 and 16 have names in the table but no word
// here.
const char* parameterTypeName(std::int32_t code) {
    switch (code) {
        case 1:
            return "boolean";
        case 2:
            return "double";
        case 3:
            return "float";
        case 4:
            return "integer";
        case 5:
            return "RGB";
        case 6:
            return "RGBA";
        case 7:
            return "popup";
        case 8:
            return "push button";
        case 14:
            return "colour gradient";
        case 15:
            return "angle";
        default:
            return "unknown";
    }
}

// The divisor is not tested: with IEEE doubles 1 / 0 gives infinity and 0 / 0 gives NaN, which the
// caller has to expect.
double divideDoubles(double a, double b) {
    return a / b;
}

// A product too large for a double, such as 1e200 times 1e200, becomes infinity under IEEE rules
// without raising an exception.
double multiplyDoubles(double a, double b) {
    return a * b;
}

}  // namespace Halden
