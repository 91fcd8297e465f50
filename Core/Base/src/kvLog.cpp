#include "kvLog.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>

#include "kvJobScope.h"

namespace Halden {

namespace {

// The calling thread's job, and the diagnostic line begun under it and not
// ended yet (owned by the scope that installed the job).
thread_local const JobContext* tJob = nullptr;
thread_local std::string* tLine = nullptr;

// The text before a line's end goes to the job's sink when its line ends, or
// when its scope ends.
void endLine(const JobContext* job, std::string& line) {
    if (line.empty()) return;
    const std::string text = std::move(line);
    line.clear();
    if (job) job->log.write(Log::Level::eVerbose, text);
}

}  // namespace

JobScope::JobScope(int workers, const Log::Sink& log) : saved_(tJob), savedLine_(tLine) {
    Log::forwardStandardError();
    context_.workers = workers > 0 ? workers : (saved_ ? saved_->workers : 0);
    context_.log = log;
    tJob = &context_;
    tLine = &line_;
}

JobScope::~JobScope() {
    endLine(&context_, line_);
    tJob = saved_;
    tLine = savedLine_;
}

const JobContext* JobScope::current() {
    return tJob;
}

JobScope::Adopt::Adopt(const JobContext* job) : saved_(tJob), savedLine_(tLine) {
    tJob = job;
    tLine = &line_;
}

JobScope::Adopt::~Adopt() {
    endLine(tJob, line_);
    tJob = saved_;
    tLine = savedLine_;
}

namespace Log {

namespace {

std::atomic<int>& state() {
    // -1: not yet read from the environment.
    static std::atomic<int> s{-1};
    return s;
}

std::mutex& lock() {
    static std::mutex* m = new std::mutex;
    return *m;
}

// Standard error with every line started on a cleared terminal line, so that
// a progress bar drawn with a carriage return does not run into it.
class LineBuf : public std::streambuf {
public:
    void write(const char* s, std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) put(s[i]);
        std::fflush(stderr);
    }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        std::lock_guard<std::mutex> guard(lock());
        put(char(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::mutex> guard(lock());
        write(s, std::size_t(n));
        return n;
    }
    int sync() override {
        std::fflush(stderr);
        return 0;
    }

private:
    void put(char c) {
        if (lineStart_ && terminal()) std::fputs("\r\033[K", stderr);
        std::fputc(c, stderr);
        lineStart_ = c == '\n';
    }
    static bool terminal() {
        static const bool tty = isatty(STDERR_FILENO);
        return tty;
    }
    bool lineStart_ = true;
};

LineBuf& lineBuf() {
    static LineBuf* b = new LineBuf;
    return *b;
}

void toStandardError(const std::string& text) {
    std::lock_guard<std::mutex> guard(lock());
    lineBuf().write(text.data(), text.size());
}

class NullBuf : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// Whole lines of a job's thread into its job's sink as diagnostics; a thread
// outside every job writes to `outside` (nowhere when null).
class JobLineBuf : public std::streambuf {
public:
    explicit JobLineBuf(std::streambuf* outside) : outside_(outside) {}

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char ch = char(c);
        xsputn(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        const JobContext* job = tJob;
        if (!job || !tLine) return outside_ ? outside_->sputn(s, n) : n;
        std::string& line = *tLine;
        line.append(s, std::size_t(n));
        const std::size_t end = line.rfind('\n');
        if (end == std::string::npos) return n;
        const std::string done = line.substr(0, end + 1);
        line.erase(0, end + 1);
        job->log.write(Level::eVerbose, done);
        return n;
    }
    int sync() override {
        if (!tJob && outside_) return outside_->pubsync();
        return 0;
    }

private:
    std::streambuf* const outside_;
};

std::string format(const char* text, va_list args) {
    char small[512];
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, text, args);
    std::string out;
    if (n >= 0 && std::size_t(n) < sizeof small) {
        out.assign(small, std::size_t(n));
    } else if (n >= 0) {
        out.assign(std::size_t(n) + 1, '\0');
        std::vsnprintf(&out[0], out.size(), text, again);
        out.resize(std::size_t(n));
    }
    va_end(again);
    return out;
}

}  // namespace

Sink::Sink(Writer writer)
    : writer_(std::make_shared<const LevelWriter>(
          [w = std::move(writer)](Level, const std::string& text) { w(text); })) {}

Sink Sink::standardError() {
    return Sink([](const std::string& text) { toStandardError(text); });
}

void Sink::write(Level level, const std::string& text) const {
    if (writer_)
        (*writer_)(level, text);
    else if (level == Level::eNotice)
        toStandardError(text);
}

// The numeric libraries write their warnings straight to std::cerr, from
// whichever thread computes; no job may point the stream elsewhere for the
// whole process while it runs, since another job, or the host, writes there
// too. One buffer in its place sorts each thread's text instead.
void forwardStandardError() {
    static const bool done = [] {
        std::cerr.rdbuf(new JobLineBuf(std::cerr.rdbuf()));
        return true;
    }();
    (void)done;
}

bool verbose() {
    int s = state().load(std::memory_order_relaxed);
    if (s < 0) {
        s = std::getenv("HALDEN_VERBOSE") ? 1 : 0;
        int expected = -1;
        if (!state().compare_exchange_strong(expected, s)) s = expected;
    }
    return s == 1;
}

void setVerbose(bool on) {
    state().store(on ? 1 : 0);
}

bool listening() {
    return tJob ? tJob->log.enabled() : verbose();
}

void print(const char* text, ...) {
    if (!listening()) return;
    va_list args;
    va_start(args, text);
    const std::string line = format(text, args);
    va_end(args);
    if (tJob)
        tJob->log.write(Level::eVerbose, line);
    else
        toStandardError(line);
}

void print(const Sink& sink, const char* text, ...) {
    if (!sink.enabled()) return;
    va_list args;
    va_start(args, text);
    const std::string line = format(text, args);
    va_end(args);
    sink.write(line);
}

void notice(const char* text, ...) {
    va_list args;
    va_start(args, text);
    const std::string line = format(text, args);
    va_end(args);
    if (tJob)
        tJob->log.write(Level::eNotice, line);
    else
        toStandardError(line);
}

std::ostream& err() {
    static std::ostream* loud = new std::ostream(&lineBuf());
    static NullBuf* nothing = new NullBuf;
    static std::ostream* quiet = new std::ostream(nothing);
    static std::ostream* scoped = new std::ostream(new JobLineBuf(nullptr));
    if (tJob) return tJob->log.enabled() ? *scoped : *quiet;
    return verbose() ? *loud : *quiet;
}

}  // namespace Log
}  // namespace Halden
