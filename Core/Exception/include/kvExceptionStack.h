#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "kvException.h"

namespace Halden {
namespace Exceptions {

// The process-wide record of caught exceptions. Per key (every caller passes
// 0) it keeps the throw site's record followed by one entry per recording
// catch site, and a clone of the first exception recorded since the last
// clear(). All operations are thread-safe; messages are built only when a
// report or an entry is written.
class ExceptionStack {
public:
    // Records e as caught at function/file/line under key and writes the
    // class and parent names into e's record. function and file must be
    // literals: entries keep the pointers.
    static void push(ExceptionI& e, int key, const char* function, const char* file, int line);

    // Empties the entries and releases every kept first exception.
    static void clear();

    // The newest entry of the lowest key; a static default record (code 1,
    // nothing else set) when the stack is empty.
    static const ExceptionRecord& top();

    // Whether the kept first exception of any key is a T or derived from T.
    // Only the argument's type matters.
    template <class T>
    static bool contains(const T& /*prototype*/) {
        return containsMatching(
            [](const ExceptionI& e) { return dynamic_cast<const T*>(&e) != nullptr; });
    }

    // The internal error report of every key.
    static void report(std::ostream& os, const std::string& context);
    // Colour marks are not used: the same report.
    static void report(std::ostream& os, bool colourMarks, const std::string& context);
    // The report of one key only (no thread header).
    static void report(std::ostream& os, int key, const std::string& context);

    // One entry: code line, function and file line, message and class name.
    static std::ostream& formatEntry(std::ostream& os, const ExceptionRecord& record);

private:
    static bool containsMatching(bool (*test)(const ExceptionI&));
};

// "/Library/Application Support/Halden/log/" on macOS; elsewhere
// "$XDG_STATE_HOME/Halden/log/", else "$HOME/.local/state/Halden/log/"
// (each only when the variable holds an absolute path), else
// "/var/log/Halden/".
std::string defaultErrorLogFolder();

// The contact address at the end of every report: a build setting
// (HALDEN_SUPPORT_ADDRESS), overridden by the environment variable of the
// same name when present and not empty.
std::string supportAddress();

// folder + "/" + part1 + "/" + part2 + ".log", the folder being
// HALDEN_ERROR_DIR when present (also when empty), else the default.
std::string errorLogPath(const std::string& part1, const std::string& part2);

// Appends the report and an empty line to the log, making missing folders
// with mode 0770. Returns 0, or 4 after recording DirectoryMake or FileOpen.
int writeErrorLog(const char* part1, const char* part2, const std::string& context);

}  // namespace Exceptions
}  // namespace Halden
