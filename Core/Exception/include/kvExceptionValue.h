#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "kvTypeCodes.h"

namespace Halden {
namespace Exceptions {

// One typed placeholder value of an exception. Text values are owned copies,
// so an exception or a stack entry never points at a caller's buffer; a C
// text (eString) and a standard string (eStdString) print alike.
//
// Pass numbers of other integer types through an explicit cast: the
// constructors are exact on purpose.
class ExceptionValue {
public:
    ExceptionValue(bool datum);
    ExceptionValue(double datum);
    ExceptionValue(float datum);
    ExceptionValue(std::int32_t datum);
    ExceptionValue(char datum);
    ExceptionValue(const char* datum);         // eString; null is kept as an empty text
    ExceptionValue(const std::string& datum);  // eStdString
    ExceptionValue(double x, double y);
    ExceptionValue(double x, double y, double z);
    ExceptionValue(double x, double y, double z, double w);

    ExceptionValue(const ExceptionValue&) = default;
    ExceptionValue& operator=(const ExceptionValue&) = default;
    ~ExceptionValue() = default;

    Type::Code type() const { return m_type; }
    bool boolValue() const { return m_bool; }
    double doubleValue() const { return m_double; }
    float floatValue() const { return m_float; }
    std::int32_t intValue() const { return m_int; }
    char charValue() const { return m_char; }
    // The text of an eString or eStdString value; empty for other kinds.
    const std::string& text() const { return m_text; }
    // Component i (0 to 3) of an eDouble2D/3D/4D value.
    double component(int i) const { return m_vector[i]; }

    // Writes the value's text form and nothing else.
    static std::ostream& print(std::ostream& os, const ExceptionValue& value);

private:
    explicit ExceptionValue(Type::Code type);

    Type::Code m_type;
    float m_float = 0.0f;
    double m_double = 0.0;
    std::int32_t m_int = 0;
    bool m_bool = false;
    char m_char = '\0';
    double m_vector[4] = {0.0, 0.0, 0.0, 0.0};
    std::string m_text;
};

}  // namespace Exceptions
}  // namespace Halden
