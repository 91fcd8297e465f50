#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>
#include <vector>

// Text and process helpers of the base library. None of them raises.
namespace Halden {

// printf-style formatting into the caller's buffer: at most size - 1
// characters and always a terminating zero byte (when size is not 0).
void formatString(char* buffer, std::size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same with a va_list; answers vsnprintf's result, the length the whole
// text would have had.
int formatStringV(char* buffer, std::size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

// The maximal runs of characters of text that contain none of the delimiter
// characters, in order; never an empty token.
std::vector<std::string> tokenize(const std::string& delimiters, const std::string& text);

std::string toLowerCase(const std::string& text);
std::string toUpperCase(const std::string& text);

// True when the variable exists, also when its value is empty; value is left
// unchanged otherwise.
bool getEnv(const std::string& name, std::string& value);

// Appends text as a JSON string: quoted, with quotes, backslashes and
// control characters escaped; other bytes (UTF-8) pass unchanged.
void appendJsonString(std::string& out, const std::string& text);

// The C library's text for an error number, and for the current errno.
std::string errorText(int errorNumber);
std::string lastErrorText();

// Without leading / trailing / both of " \t\f\v\n\r".
std::string trimLeft(const std::string& text);
std::string trimRight(const std::string& text);
std::string trim(const std::string& text);
// Without any isspace character.
std::string removeWhitespace(const std::string& text);
// The first / last character that is not white space, as a one-character
// text; empty when there is none.
std::string firstNonSpace(const std::string& text);
std::string lastNonSpace(const std::string& text);
// The value as a standard stream writes it, zero-filled to the field width.
std::string formatFloat(int width, float value);

void sleepMilliseconds(int milliseconds);
int processId();

}  // namespace Halden
