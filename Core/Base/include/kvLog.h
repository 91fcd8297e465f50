#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

// The one way the libraries write to standard output or error. Two levels:
// notices, what a user acts on (the analysis data was not read), are shown
// by default; diagnostics (solver stages, frame lists, reader warnings) are
// silent unless verbose, so that a user's standard error carries only what
// they act on. Verbose comes from setVerbose or, for a library loaded into
// another program (the plug-in), from HALDEN_VERBOSE being set when the
// sink is first used. Inside a job (kvJobScope.h) both levels go to the
// job's sink instead.
namespace Halden::Log {

enum class Level {
    eNotice,   // shown unless a sink takes it
    eVerbose,  // dropped unless verbose or a sink takes it
};

bool verbose();
void setVerbose(bool on);

// True when the calling thread's diagnostics go somewhere: to its job's
// sink when it has one, else to standard error when verbose. For work done
// only to be printed.
bool listening();

// printf-style diagnostics; nothing is formatted while silent.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// printf-style notices: the job's sink, else standard error.
void notice(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A stream for `<<` diagnostics: what print writes to, else discarded.
std::ostream& err();

// Where one job's lines go: a value that lives in the job's options. The
// default sink drops diagnostics and shows notices on standard error;
// standardError() shows both; a writer takes both.
class Sink {
public:
    typedef std::function<void(const std::string&)> Writer;
    typedef std::function<void(Level, const std::string&)> LevelWriter;

    Sink() = default;
    explicit Sink(Writer writer);
    explicit Sink(LevelWriter writer)
        : writer_(std::make_shared<const LevelWriter>(std::move(writer))) {}
    static Sink standardError();

    // Whether diagnostics reach anything.
    bool enabled() const { return bool(writer_); }
    void write(Level level, const std::string& text) const;
    void write(const std::string& text) const { write(Level::eVerbose, text); }

private:
    std::shared_ptr<const LevelWriter> writer_;
};

// printf-style diagnostics to one sink; nothing is formatted while it is
// silent.
void print(const Sink& sink, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Points the standard error stream, once for the process and for good, at a
// buffer that sends a job thread's lines to its job's sink as diagnostics
// and passes every other thread's on to the buffer it had. Called by the
// first job scope; idempotent.
void forwardStandardError();

}  // namespace Halden::Log
