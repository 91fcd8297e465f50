#pragma once

#include <cmath>
#include <string>

#include "kvException.h"
#include "kvMpUtilPthread.h"

namespace MatchingTest {

// Error templates are registered once per process, as global set-up does.
inline void registerTemplatesOnce() {
    static const bool done = [] {
        Halden::Exceptions::registerErrorTemplates();
        return true;
    }();
    (void)done;
}

inline std::string messageOf(Halden::Exceptions::ExceptionI& e) {
    return Halden::Exceptions::messageText(e.record());
}

// A smooth, non-periodic pattern with detail at several scales.
inline float pattern(double x, double y) {
    double v = 0.5;
    v += 0.14 * std::sin(0.31 * x + 0.17 * y);
    v += 0.11 * std::sin(-0.23 * x + 0.29 * y + 1.0);
    v += 0.09 * std::sin(0.071 * x - 0.053 * y + 2.0);
    v += 0.07 * std::sin(0.47 * x - 0.41 * y + 0.3);
    return float(v);
}

// Pins the worker count of the process for one scope.
class Workers {
public:
    explicit Workers(int n) : previous(Halden::Thread::processorCount()) {
        Halden::Thread::setProcessorCount(n);
    }
    ~Workers() { Halden::Thread::setProcessorCount(previous); }

private:
    int previous;
};

}  // namespace MatchingTest
