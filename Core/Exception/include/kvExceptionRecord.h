#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "kvExceptionTemplate.h"
#include "kvExceptionValue.h"

namespace Halden {
namespace Exceptions {

// The data every exception carries; the exception stack keeps copies of it.
// The text fields point at literals (function, source file, class names) and
// are never freed; values and templates are copied in depth.
struct ExceptionRecord {
    TemplateSet templateSet;                        // code and its templates
    std::map<std::int32_t, ExceptionValue> values;  // key 0 fills @1, ...
    const char* function = nullptr;
    const char* file = nullptr;
    std::int32_t line = 0;
    const char* className = nullptr;  // set by ExceptionI::record() and the stack
    const char* parentName = nullptr;

    std::int32_t code() const { return templateSet.code; }
};

// The template whose placeholder count equals the number of values, with the
// values put in. Raises AssertionFailed when a placeholder names a missing
// value; callers check first that the template exists.
std::string fillTemplate(const ExceptionRecord& record);

// The message: fillTemplate when a template matches the number of values,
// else the default text in double quotes, else "Unregistered Error (code)"
// in double quotes. Numbers are written in the classic locale.
std::string messageText(const ExceptionRecord& record);

}  // namespace Exceptions
}  // namespace Halden
