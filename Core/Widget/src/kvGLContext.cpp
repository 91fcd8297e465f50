/*
 * Holds the process-wide GL context provider as an atomic, unowned pointer; release and acquire
 * publish its earlier setup across threads.
 */
#include "kvGLContext.h"

#include <atomic>

namespace Halden::Widget {

namespace {

std::atomic<GLContextProvider*> installed{nullptr};

}  // namespace

void setGLContextProvider(GLContextProvider* provider) {
    installed.store(provider, std::memory_order_release);
}

GLContextProvider* glContextProvider() {
    return installed.load(std::memory_order_acquire);
}

}  // namespace Halden::Widget
