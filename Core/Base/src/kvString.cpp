/*
 * Small text helpers plus thin wrappers for the environment, error texts, sleeping and the process
 * id. Most return a new string and leave their input alone; appendJsonString adds to its target
 * instead, and JsonWriter relies on it for keys and strings.
 */
#include "kvString.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace Halden {

namespace {
const char* const kTrimSet = " \t\f\v\n\r";

bool isSpace(char c) {
    // isspace is undefined for negative values, which a plain char can hold for bytes from 0x80
    // up.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
}  // namespace

void formatString(char* buffer, std::size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatStringV(buffer, size, format, args);
    va_end(args);
}

// Returns the length the full text needs, so a result of size or more means it was cut.
// formatString drops this value.
int formatStringV(char* buffer, std::size_t size, const char* format, va_list args) {
    return std::vsnprintf(buffer, size, format, args);
}

// Runs of delimiters count as one, and those at the ends are ignored, so no token is empty:
// ",a,,b" split on "," gives "a" and "b".
std::vector<std::string> tokenize(const std::string& delimiters, const std::string& text) {
    std::vector<std::string> tokens;
    std::string::size_type begin = text.find_first_not_of(delimiters);
    while (begin != std::string::npos) {
        std::string::size_type end = text.find_first_of(delimiters, begin);
        if (end == std::string::npos) {
            tokens.push_back(text.substr(begin));
            break;
        }
        tokens.push_back(text.substr(begin, end - begin));
        begin = text.find_first_not_of(delimiters, end);
    }
    return tokens;
}

// Converts byte by byte by the C locale, so the length does not change.
std::string toLowerCase(const std::string& text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return result;
}

std::string toUpperCase(const std::string& text) {
    std::string result(text);
    for (char& c : result) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return result;
}

bool getEnv(const std::string& name, std::string& value) {
    const char* found = std::getenv(name.c_str());
    // An unset variable leaves value as it was; one set to an empty string returns true.
    if (!found) return false;
    value = found;
    return true;
}

void appendJsonString(std::string& out, const std::string& s) {
    out += '"';
    // Unsigned, so UTF-8 bytes from 0x80 up do not compare below 0x20 and are copied unchanged.
    for (unsigned char c : s) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

std::string errorText(int errorNumber) {
    // strerror_r (GNU form) gives the same text as strerror without sharing
    // its static buffer between threads.
    char buffer[256];
    // The GNU form may return a fixed string and leave buffer unused, so the returned pointer is
    // what counts.
    return strerror_r(errorNumber, buffer, sizeof buffer);
}

// Call it right after the failure, before another call can change errno.
std::string lastErrorText() {
    return errorText(errno);
}

std::string trimLeft(const std::string& text) {
    std::string::size_type first = text.find_first_not_of(kTrimSet);
    // Text made only of white space has no first character to keep and gives an empty string.
    return first == std::string::npos ? std::string() : text.substr(first);
}

std::string trimRight(const std::string& text) {
    std::string::size_type last = text.find_last_not_of(kTrimSet);
    return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string trim(const std::string& text) {
    return trimLeft(trimRight(text));
}

std::string removeWhitespace(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text)
        if (!isSpace(c)) result += c;
    return result;
}

// Returns a string of one character, or an empty one if there is only white space.
std::string firstNonSpace(const std::string& text) {
    for (char c : text)
        if (!isSpace(c)) return std::string(1, c);
    return std::string();
}

std::string lastNonSpace(const std::string& text) {
    for (auto it = text.rbegin(); it != text.rend(); ++it)
        if (!isSpace(*it)) return std::string(1, *it);
    return std::string();
}

std::string formatFloat(int width, float value) {
    std::ostringstream out;
    out.fill('0');
    // The width is a minimum, padded with zeros on the left: 1.5 at width 6 gives "0001.5", and
    // longer numbers are not cut.
    out.width(width);
    out << value;
    return out.str();
}

void sleepMilliseconds(int milliseconds) {
    // Zero and negative times return at once; a negative one would become huge in the unsigned
    // cast.
    if (milliseconds > 0) usleep(static_cast<useconds_t>(milliseconds) * 1000u);
}

int processId() {
    return static_cast<int>(getpid());
}

}  // namespace Halden
