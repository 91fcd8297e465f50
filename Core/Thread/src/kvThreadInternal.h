#pragma once

// What the thread layer's files share with each other and with nobody else.
namespace Halden {
namespace Thread {
namespace detail {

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

}  // namespace detail
}  // namespace Thread
}  // namespace Halden
