#include "kvLog.h"

#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <streambuf>
#include <string>

namespace Halden::Log {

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

class NullBuf : public std::streambuf {
protected:
    int overflow(int c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

// The sink a SinkScope installed; null outside every scope. Read without the
// lock only through the flag, so that the common case costs one load.
std::atomic<bool> gScoped{false};
std::shared_ptr<const Sink>& scopedSink() {
    static std::shared_ptr<const Sink>* s = new std::shared_ptr<const Sink>;
    return *s;
}

std::shared_ptr<const Sink> currentSink() {
    if (!gScoped.load(std::memory_order_acquire)) return nullptr;
    std::lock_guard<std::mutex> guard(lock());
    return scopedSink();
}

// Whole lines into the installed sink; outside every scope to standard
// error when verbose, else nowhere.
class SinkBuf : public std::streambuf {
protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char ch = char(c);
        xsputn(&ch, 1);
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::string done;
        {
            std::lock_guard<std::mutex> guard(lock());
            pending_.append(s, std::size_t(n));
            const std::size_t end = pending_.rfind('\n');
            if (end == std::string::npos) return n;
            done = pending_.substr(0, end + 1);
            pending_.erase(0, end + 1);
        }
        if (std::shared_ptr<const Sink> sink = currentSink())
            sink->write(done);
        else if (verbose())
            Sink::standardError().write(done);
        return n;
    }

private:
    std::string pending_;
};

}  // namespace

std::streambuf& buffer() {
    static SinkBuf* b = new SinkBuf;
    return *b;
}

Sink Sink::standardError() {
    return Sink([](const std::string& text) {
        std::lock_guard<std::mutex> guard(lock());
        lineBuf().write(text.data(), text.size());
    });
}

SinkScope::SinkScope(const Sink& sink) {
    std::lock_guard<std::mutex> guard(lock());
    saved_ = scopedSink();
    scopedSink() = std::make_shared<const Sink>(sink);
    gScoped.store(true, std::memory_order_release);
}

SinkScope::~SinkScope() {
    std::lock_guard<std::mutex> guard(lock());
    scopedSink() = saved_;
    gScoped.store(bool(saved_), std::memory_order_release);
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

void print(const char* format, ...) {
    const std::shared_ptr<const Sink> sink = currentSink();
    if (sink ? !sink->enabled() : !verbose()) return;
    char small[512];
    va_list args;
    va_start(args, format);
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
    if (sink) {
        sink->write(text);
        return;
    }
    std::lock_guard<std::mutex> guard(lock());
    lineBuf().write(text.data(), text.size());
}

std::ostream& err() {
    static std::ostream* loud = new std::ostream(&lineBuf());
    static NullBuf* nothing = new NullBuf;
    static std::ostream* quiet = new std::ostream(nothing);
    static std::ostream* scoped = new std::ostream(&buffer());
    if (const std::shared_ptr<const Sink> sink = currentSink())
        return sink->enabled() ? *scoped : *quiet;
    return verbose() ? *loud : *quiet;
}

}  // namespace Halden::Log
