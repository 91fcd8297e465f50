#pragma once

#include <functional>
#include <memory>
#include <ostream>
#include <string>

// The one sink for the libraries' diagnostic lines (solver stages, frame
// lists, reader warnings). It is silent unless verbose: a user's standard
// error carries only what they act on. Verbose comes from setVerbose or, for
// a library loaded into another program (the plug-in), from HALDEN_VERBOSE
// being set when the sink is first used.
namespace Halden::Log {

bool verbose();
void setVerbose(bool on);

// printf-style; nothing is formatted while silent.
void print(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A stream for `<<` diagnostics: standard error when verbose, else discarded.
std::ostream& err();

// Where one job's diagnostic lines go: a value that lives in the job's
// options. The default sink is silent; standardError() is the verbose one.
class Sink {
public:
    typedef std::function<void(const std::string&)> Writer;

    Sink() = default;
    explicit Sink(Writer writer) : writer_(std::make_shared<Writer>(std::move(writer))) {}
    static Sink standardError();

    bool enabled() const { return bool(writer_); }
    void write(const std::string& text) const {
        if (writer_) (*writer_)(text);
    }

private:
    std::shared_ptr<const Writer> writer_;
};

// The buffer behind err(), whole lines to the sink in scope (or, outside
// every scope, to standard error when verbose): a job points the standard
// error stream at it while it runs, so that what third-party numeric code
// writes there is the job's diagnostics too.
std::streambuf& buffer();

// While in scope, print and err of every thread go to the sink (a silent
// one discards them, whatever verbose says); the sink before is put back on
// leaving, also when an exception unwinds. A job installs its options' sink
// around the library calls it makes.
class SinkScope {
public:
    explicit SinkScope(const Sink& sink);
    ~SinkScope();
    SinkScope(const SinkScope&) = delete;
    SinkScope& operator=(const SinkScope&) = delete;

private:
    std::shared_ptr<const Sink> saved_;
};

}  // namespace Halden::Log
