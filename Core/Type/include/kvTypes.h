#pragma once

#include <cstdint>
#include <string>

#include "kvTypeCodes.h"

namespace Halden {

// One kind of host application: a number and a short name compared exactly.
class HostKind {
public:
    HostKind(std::int32_t id, const std::string& name) : id_(id), name_(name) {}

    std::int32_t id() const { return id_; }
    std::string name() const { return name_; }

    bool operator==(const HostKind& other) const { return id_ == other.id_; }
    bool operator==(const std::string& name) const { return name == name_; }
    // Whether name is exactly kind's name ("ae", never "AE" or "ae ").
    static bool nameEquals(const std::string& name, const HostKind& kind) { return kind == name; }

private:
    std::int32_t id_;
    std::string name_;
};

namespace API {
extern const HostKind kNone;          // 0 "none"
extern const HostKind kAfterEffects;  // 1 "ae"
extern const HostKind kSparks;        // 2 "sparks"
extern const HostKind kShake;         // 3 "shake"
extern const HostKind kOfx;           // 4 "ofx"
extern const HostKind kFxPlug;        // 5 "fxPlug"
}  // namespace API

// The display word of a value-type code (Halden::Type::Code) and of a
// parameter-type code; "unknown" for any code without one. Never null.
const char* typeCodeName(std::int32_t code);
const char* parameterTypeName(std::int32_t code);

// The value of an enumerator given by its fully qualified name, for example
// "Halden::MatteTypes::eNoMatte", or of a text of decimal digits only ("007"
// gives 7). Names are case-sensitive; a sign or blank makes the text a name.
// Raises Halden::Exceptions::BadValue carrying the text for an unknown name
// and for digits beyond the 32-bit signed range.
std::int32_t enumValueByName(const std::string& text);

// Fills the enumeration-name registry; enumValueByName calls it on its first
// lookup. The registry takes no lock: it is filled by the XML readers during
// set-up and only read afterwards.
void registerEnumNames();

// a / b and a * b.
double divideDoubles(double a, double b);
double multiplyDoubles(double a, double b);

}  // namespace Halden
