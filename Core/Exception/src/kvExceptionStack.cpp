/*
 * Keeps a process-wide history of exceptions, grouped by an integer key, and turns it into text
 * reports and log files. A push stores a record of the call site and, for a key's first exception,
 * a clone; reports print the records newest first, while containsMatching tests the clones. Both
 * live in one shared state object behind a read-write lock. writeErrorLog makes the folders, opens
 * the file and appends a full report. Its own failures are pushed onto the same stack under key 0,
 * so they can appear in a later report but not in the one being written.
 */
#include "kvExceptionStack.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale>
#include <map>
#include <memory>
#include <sstream>

#include "kvFileSystem.h"
#include "kvRWMutex.h"
#include "kvString.h"

#ifndef HALDEN_SUPPORT_ADDRESS
// A build may define its own default; at run time a non-empty environment variable of the same
// name wins over it, see supportAddress.
#define HALDEN_SUPPORT_ADDRESS "support@halden.invalid"
#endif

namespace Halden {
namespace Exceptions {

namespace {

const char* const kFile = "Core/Exception/src/kvExceptionStack";

using ReadLocker = ::Halden::Thread::KvRWMutexReadLocker;
using WriteLocker = ::Halden::Thread::KvRWMutexWriteLocker;

// The outer key is the one given to push, the inner key the entry's number, counted up from 0
// without gaps. The lock guards both maps, which are filled and cleared together.
struct StackState {
    std::map<int, std::map<int, ExceptionRecord>> entries;
    std::map<int, std::unique_ptr<ExceptionI>> firstExceptions;
    ::Halden::Thread::KvRWMutex lock;
};

// Built on first use, so a push from another static initialiser finds it ready; the language makes
// that first construction thread-safe.
StackState& state() {
    static StackState theStack;
    return theStack;
}

// The local time as asctime writes it, without its shared buffer and
// independent of the locale.
std::string asctimeNow() {
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char buffer[64];
    // The day takes three columns, so day 5 prints as two spaces and a 5. The double modulo on the
    // name indexes keeps them inside the arrays even for a negative field: -1 % 7 is -1, plus 7 is
    // 6.
    std::snprintf(buffer, sizeof buffer, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n",
                  kDays[(local.tm_wday % 7 + 7) % 7], kMonths[(local.tm_mon % 12 + 12) % 12],
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, 1900 + local.tm_year);
    return buffer;
}

// At least four digits: 7 gives 0007, 12345 stays as it is. The longest 32-bit value, sign
// included, takes 11 characters and fits the buffer.
std::string zeroPadded(std::int32_t number) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%04d", static_cast<int>(number));
    return buffer;
}

// text, or "..." and its last keep characters when longer than limit.
std::string cutFront(const char* text, std::size_t limit, std::size_t keep) {
    const std::size_t length = std::strlen(text);
    if (length <= limit) return text;
    return "..." + std::string(text + length - keep);
}

std::string errnoText(int errorNumber) {
    const std::string text = ::Halden::errorText(errorNumber);
    return text.empty() ? "No errno" : text;
}

bool writeAll(int fd, const std::string& data) {
    const char* p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped; a call
        // interrupted by a signal before writing anything is repeated.
        const ssize_t written = ::write(fd, p, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

// With onlyKey null, every key is reported; otherwise just that one. A key without entries still
// gives the header and the address line, with nothing between them.
void writeReport(std::ostream& os, const int* onlyKey, const std::string& context) {
    os << "----------------------------\n";
    os << "HALDEN INTERNAL ERROR REPORT \n";
    if (!context.empty()) os << context << '\n';
    os << asctimeNow() << '\n';

    StackState& stack = state();
    ReadLocker locker(stack.lock);
    std::size_t keys = stack.entries.size();
    // Headings appear only when several keys are printed, so a report for one key never has one.
    if (onlyKey) keys = 1;
    for (const auto& key : stack.entries) {
        if (onlyKey && key.first != *onlyKey) continue;
        if (keys > 1) {
            os << "Thread " << std::to_string(key.first) << '\n';
            os << "----------------------------------------\n";
        }
        // Numbers run downwards with the entries: three stored entries, 0 to 2, print as 3, 2, 1.
        // The oldest is therefore always number 1.
        std::size_t number = key.second.size();
        for (auto entry = key.second.rbegin(); entry != key.second.rend(); ++entry, --number) {
            os << std::to_string(number) << ". ";
            ExceptionStack::formatEntry(os, entry->second);
        }
        os << '\n';
    }
    os << '\n' << "Email to " << supportAddress() << '\n';
}

}  // namespace

void ExceptionStack::push(ExceptionI& e, int key, const char* function, const char* file,
                          int line) {
    StackState& stack = state();
    WriteLocker locker(stack.lock);
    ExceptionRecord copy = e.record();
    auto& entries = stack.entries[key];
    // The first push for a key adds two entries: number 0 is the record as the exception carries
    // it, number 1 the same record with this call's function, file and line. This must come before
    // the copy is changed below.
    if (entries.empty()) entries.emplace(0, copy);
    copy.function = function;
    copy.file = cutAtLastBackslash(file);
    copy.line = line;
    // The size serves as the next free number because entries are never removed singly, only all
    // at once by clear.
    const int number = static_cast<int>(entries.size());
    entries.emplace(number, std::move(copy));
    auto& first = stack.firstExceptions[key];
    // Later pushes under the key leave this clone alone until clear, so containsMatching sees the
    // exception that began the key's history, not those that followed.
    if (!first) first.reset(e.clone());
}

void ExceptionStack::clear() {
    StackState& stack = state();
    WriteLocker locker(stack.lock);
    stack.entries.clear();
    stack.firstExceptions.clear();
}

const ExceptionRecord& ExceptionStack::top() {
    static const ExceptionRecord kEmpty;
    StackState& stack = state();
    ReadLocker locker(stack.lock);
    // Keys are searched in ascending order, so this is the newest entry of the lowest key, which
    // need not be the latest push overall.
    for (const auto& key : stack.entries) {
        if (!key.second.empty()) return key.second.rbegin()->second;
    }
    return kEmpty;
}

// The test runs while the read lock is held, so it must not push to or clear the stack.
bool ExceptionStack::containsMatching(bool (*test)(const ExceptionI&)) {
    StackState& stack = state();
    ReadLocker locker(stack.lock);
    for (const auto& first : stack.firstExceptions) {
        if (first.second && test(*first.second)) return true;
    }
    return false;
}

void ExceptionStack::report(std::ostream& os, const std::string& context) {
    writeReport(os, nullptr, context);
}

void ExceptionStack::report(std::ostream& os, bool /*colourMarks*/, const std::string& context) {
    writeReport(os, nullptr, context);
}

void ExceptionStack::report(std::ostream& os, int key, const std::string& context) {
    writeReport(os, &key, context);
}

std::ostream& ExceptionStack::formatEntry(std::ostream& os, const ExceptionRecord& record) {
    os << " [ Err " << zeroPadded(record.code()) << "]\n   ";
    if (record.function && std::strcmp(record.function, "unknown()") != 0) {
        // The cut keeps the end of the text, and 77 characters plus the three dots make exactly
        // the limit of 80; the file name below works the same way with 71 and 74.
        os << cutFront(record.function, 80, 77) << "() ";
    }
    if (record.file) {
        os << cutFront(record.file, 74, 71);
        if (record.line != 0) os << '(' << zeroPadded(record.line) << ")\n   ";
    }
    os << messageText(record);
    os << " (" << (record.className ? record.className : "") << ")\n";
    return os;
}

std::string defaultErrorLogFolder() {
#ifdef __APPLE__
    return "/Library/Application Support/Halden/log/";
#else
    // Linux has no /Library, and a folder at the root is one an ordinary user
    // cannot make: the logs go with the user's own state, as XDG places it.
    std::string folder;
    // A relative path is passed over, since it would make the log folder depend on the current
    // directory.
    if (::Halden::getEnv("XDG_STATE_HOME", folder) && !folder.empty() && folder[0] == '/')
        return folder + "/Halden/log/";
    if (::Halden::getEnv("HOME", folder) && !folder.empty() && folder[0] == '/')
        return folder + "/.local/state/Halden/log/";
    return "/var/log/Halden/";
#endif
}

std::string supportAddress() {
    std::string address;
    if (::Halden::getEnv("HALDEN_SUPPORT_ADDRESS", address) && !address.empty()) return address;
    return HALDEN_SUPPORT_ADDRESS;
}

std::string errorLogPath(const std::string& part1, const std::string& part2) {
    std::string folder;
    // The variable replaces the whole default folder: with /tmp/logs and the parts app and run,
    // the result is /tmp/logs/app/run.log.
    if (!::Halden::getEnv("HALDEN_ERROR_DIR", folder)) folder = defaultErrorLogFolder();
    return folder + "/" + part1 + "/" + part2 + ".log";
}

// Returns 0 once the report is written and the file closed, 4 on any failure handled here. Null
// parts count as empty text.
int writeErrorLog(const char* part1, const char* part2, const std::string& context) {
    const std::string path = errorLogPath(part1 ? part1 : "", part2 ? part2 : "");

    // Makes each missing parent in turn: for /a/b/c.log it checks /a, then /a/b. Starting at 1
    // skips the root's own slash, and the file name is left out because no slash follows it.
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        const std::string folder = path.substr(0, i);
        if (::Halden::isDirectory(folder)) continue;
        if (!::Halden::makeDir(folder, 0770)) {
            File::DirectoryMake failure("unknown()", kFile, __LINE__, "open", path,
                                        errnoText(errno));
            ExceptionStack::push(failure, 0, "unknown()", kFile, __LINE__);
            return 4;
        }
    }

    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0) {
        File::FileOpen failure("unknown()", kFile, __LINE__, "open", path, errnoText(errno));
        ExceptionStack::push(failure, 0, "unknown()", kFile, __LINE__);
        return 4;
    }

    std::ostringstream buffer;
    buffer.imbue(std::locale::classic());
    ExceptionStack::report(buffer, context);
    buffer << '\n';
    const bool written = writeAll(fd, buffer.str());
    // Saved at once because close may overwrite errno. If the write succeeded and close failed,
    // the current errno is used instead.
    const int writeError = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        // A log that could not be written is not reported as written.
        File::FileOpen failure("unknown()", kFile, __LINE__, "write", path,
                               errnoText(written ? errno : writeError));
        ExceptionStack::push(failure, 0, "unknown()", kFile, __LINE__);
        return 4;
    }
    return 0;
}

}  // namespace Exceptions
}  // namespace Halden
