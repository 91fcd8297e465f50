/*
 * Holds one typed value of an exception message and builds the message text from a record's values
 * and templates. Each constructor tags the value with its type, and print uses that tag to choose
 * the member to read. messageText is the way in: it lets fillTemplate replace the placeholders
 * when a template fits the number of values, and otherwise falls back to plainer text.
 */
#include "kvExceptionValue.h"

#include <locale>
#include <sstream>

#include "kvException.h"

namespace Halden {
namespace Exceptions {

namespace {
const char* const kFile = "Core/Exception/src/kvExceptionValue";

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
}  // namespace

ExceptionValue::ExceptionValue(Type::Code type) : m_type(type) {}

ExceptionValue::ExceptionValue(bool datum) : ExceptionValue(Type::eBool) {
    m_bool = datum;
}
ExceptionValue::ExceptionValue(double datum) : ExceptionValue(Type::eDouble) {
    m_double = datum;
}
ExceptionValue::ExceptionValue(float datum) : ExceptionValue(Type::eFloat) {
    m_float = datum;
}
ExceptionValue::ExceptionValue(std::int32_t datum) : ExceptionValue(Type::eInteger) {
    m_int = datum;
}
ExceptionValue::ExceptionValue(char datum) : ExceptionValue(Type::eChar) {
    m_char = datum;
}
// Without this overload a string literal would turn into a bool, as that built-in conversion is
// preferred to making a std::string. Null is kept as empty text and prints as two quotes.
ExceptionValue::ExceptionValue(const char* datum) : ExceptionValue(Type::eString) {
    if (datum) m_text = datum;
}
ExceptionValue::ExceptionValue(const std::string& datum) : ExceptionValue(Type::eStdString) {
    m_text = datum;
}
ExceptionValue::ExceptionValue(double x, double y) : ExceptionValue(Type::eDouble2D) {
    m_vector[0] = x;
    m_vector[1] = y;
}
ExceptionValue::ExceptionValue(double x, double y, double z) : ExceptionValue(Type::eDouble3D) {
    m_vector[0] = x;
    m_vector[1] = y;
    m_vector[2] = z;
}
ExceptionValue::ExceptionValue(double x, double y, double z, double w)
    : ExceptionValue(Type::eDouble4D) {
    m_vector[0] = x;
    m_vector[1] = y;
    m_vector[2] = z;
    m_vector[3] = w;
}

// Text is quoted, and vectors print as components in brackets, so (1, 2.5) gives [1 2.5]. Number
// formatting follows the stream's locale.
std::ostream& ExceptionValue::print(std::ostream& os, const ExceptionValue& value) {
    int components = 0;
    switch (value.m_type) {
        case Type::eBool:
            return os << (value.m_bool ? '1' : '0');
        case Type::eDouble:
            return os << value.m_double;
        case Type::eFloat:
            return os << value.m_float;
        case Type::eInteger:
            return os << value.m_int;
        case Type::eChar:
            return os << value.m_char;
        case Type::eString:
        case Type::eStdString:
            return os << '\'' << value.m_text << '\'';
        case Type::eDouble2D:
            components = 2;
            break;
        case Type::eDouble3D:
            components = 3;
            break;
        case Type::eDouble4D:
            components = 4;
            break;
        default:
            return os << "unknown";
    }
    os << '[';
    for (int i = 0; i < components; ++i) {
        if (i > 0) os << ' ';
        os << value.m_vector[i];
    }
    return os << ']';
}

std::string fillTemplate(const ExceptionRecord& record) {
    const auto count = static_cast<std::int32_t>(record.values.size());
    const char* text = record.templateSet.templateFor(count);
    std::ostringstream out;
    out.imbue(std::locale::classic());
    for (const char* p = text ? text : ""; *p; ++p) {
        if (*p != '@') {
            out << *p;
            continue;
        }
        // An @ without a digit is dropped and the next character is handled normally. At the end
        // of the text p[1] is the terminator, so the look-ahead stays in bounds.
        if (!isDigit(p[1])) continue;
        // Placeholders count from 1, values from 0, and one digit is read: "@12" is the first
        // value followed by a literal 2.
        const int index = p[1] - '1';
        auto value = record.values.find(index);
        // Reached when the numbers have a gap: "@1 and @3" is filed under two values, but with
        // values 0 and 1 index 2 is missing.
        if (value == record.values.end()) {
            throw AssertionFailed("unknown()", kFile, __LINE__, "false");
        }
        ExceptionValue::print(out, value->second);
        ++p;
    }
    return out.str();
}

std::string messageText(const ExceptionRecord& record) {
    const auto count = static_cast<std::int32_t>(record.values.size());
    if (record.templateSet.templateFor(count)) return fillTemplate(record);
    // Used when there are values but no template for their number. The text has no placeholders,
    // so it is quoted as it stands and the values are left out.
    if (const char* fallback = record.templateSet.templateFor(0)) {
        return std::string("\"") + fallback + "\"";
    }
    return "\"Unregistered Error (" + std::to_string(record.code()) + ")\"";
}

}  // namespace Exceptions
}  // namespace Halden
