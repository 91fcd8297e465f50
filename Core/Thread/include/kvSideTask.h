#pragma once

#include <exception>
#include <functional>

namespace Halden {
namespace Thread {

// A serial task run on a second thread while the caller goes on with work
// of its own, parallel runs included: for a step on the critical path that
// cannot be divided, beside work that does not depend on it. The task and
// the caller's work must not touch the same data, but for what the task
// only reads.
//
// The task runs in the caller's floating-point mode and under the caller's
// job (kvJobScope.h): the task must end before the job's scope. Runs it starts are
// serial, so it never waits for the caller's runs. The worker count stays
// as it is (a count that changed while another thread's run is under way
// would split that run's work inconsistently), so the side thread shares
// the processors with the caller's runs. There is one side thread
// in the process, kept from task to task: when it is busy, when parallel
// runs are off or there is one processor, or when it cannot be started,
// the task runs on the caller at once instead, which changes no result.
class SideTask {
public:
    explicit SideTask(std::function<void()> task);
    // Waits for the task; a failure that join did not report is dropped.
    ~SideTask();
    SideTask(const SideTask&) = delete;
    SideTask& operator=(const SideTask&) = delete;

    // Waits for the task and raises what it raised.
    void join();
    // True when the task runs on the side thread rather than ran on the
    // caller.
    bool beside() const { return m_beside; }

private:
    void wait();

    bool m_beside = false;
    bool m_joined = false;
    std::exception_ptr m_failure;
};

// True when a side task started now on the calling thread could run beside
// it (parallel runs allowed, more than one processor, not on the side thread
// itself); the side thread may still turn out busy. For callers whose beside
// work only pays off when it overlaps the task.
bool sideTaskPossible();

// Ends and joins the side thread (after the task under way, if any); the
// next task starts it again.
void stopSideThread();

}  // namespace Thread
}  // namespace Halden
