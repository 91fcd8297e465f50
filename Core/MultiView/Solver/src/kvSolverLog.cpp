/*
 * Formats printf-style text for a sink, on the stack when it fits and in a string of the measured
 * size otherwise.
 */
#include "kvSolverLog.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace Halden {
namespace MultiView {

void print(const Log::Sink& sink, const char* format, ...) {
    if (!sink.enabled()) return;
    char small[512];
    va_list args;
    va_start(args, format);
    // The first vsnprintf uses up args, so a second pass needs this copy.
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    std::string text;
    if (std::size_t(n) < sizeof small) {
        text.assign(small, std::size_t(n));
    } else {
        text.assign(std::size_t(n) + 1, '\0');
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(std::size_t(n));
    }
    va_end(again);
    sink.write(text);
}

}  // namespace MultiView
}  // namespace Halden
