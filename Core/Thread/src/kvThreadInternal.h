#pragma once

#include <chrono>

// What the thread layer's files share with each other and with nobody else.
namespace Halden {
namespace Thread {
namespace detail {

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// How long a thread waiting for a run or a task polls before it sleeps: most
// passes of a frame follow each other within a fraction of a millisecond, and
// a thread woken from sleep starts tens of microseconds late. Longer polls
// bought no wall time on a 1080p job, while the idle workers' polling was a
// quarter of its processor time and took processors from the frame decoding.
constexpr std::chrono::microseconds kPollTime(200);

// Polls until done() or until kPollTime has passed; returns done().
template <class Done>
bool pollUntil(Done&& done) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until = Clock::now() + kPollTime;
    for (unsigned i = 1; !done(); ++i) {
        relax();
        if (i % 64 == 0 && Clock::now() >= until) return done();
    }
    return true;
}

// The control bits of the SSE control register (flush-to-zero,
// denormals-are-zero, rounding, exception masks), without its status flags.
// The threads that compute shares of one caller's work take the caller's
// mode, so that a result does not depend on the thread that computed it.
unsigned floatMode();
void setFloatMode(unsigned mode);

// Marks the calling thread as a side task's thread: it takes part in no
// run, and every run it starts is serial.
void markSideThread();
bool isSideThread();

// True from the hand-over of a side task to its end: the parallel runs
// started meanwhile leave a processor to the side thread.
bool sideTaskRunning();
void setSideTaskRunning(bool running);

}  // namespace detail
}  // namespace Thread
}  // namespace Halden
