#include "kvSideTask.h"

#include <pthread.h>

#include <atomic>
#include <string>
#include <utility>

#include "kvJobScope.h"
#include "kvMpUtilPthread.h"
#include "kvString.h"
#include "kvThreadInternal.h"

namespace Halden {
namespace Thread {

namespace {

// The side thread polls only briefly for its next task: while it polls it
// holds a processor the pool's runs could use.
constexpr int kSpins = 2000;

using detail::relax;

// The one side thread of the process, started on first need. One task at a
// time: a second task finds it busy and runs on its caller.
class SideThread {
public:
    // Hands the task over, starting the thread when needed; false, with the
    // task left to the caller, when the thread is busy or cannot start.
    bool start(std::function<void()>& task, unsigned mode);
    // Waits for the task handed over last and returns its failure, if any.
    std::exception_ptr wait();
    bool busy() const { return m_busy.load(); }
    void stop();
    // In a child of fork: the thread was not copied.
    void forget();

private:
    static void* main(void* self);
    void serve();

    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_wake = PTHREAD_COND_INITIALIZER;
    pthread_cond_t m_done = PTHREAD_COND_INITIALIZER;
    pthread_t m_thread = pthread_t();
    bool m_started = false;
    std::atomic<bool> m_stopping{false};
    // A task was handed over and its outcome not collected yet.
    std::atomic<bool> m_busy{false};
    // The task handed over has not ended yet.
    std::atomic<bool> m_running{false};
    std::atomic<std::uint64_t> m_generation{0};
    std::function<void()> m_task;
    unsigned m_mode = 0;
    const JobContext* m_job = nullptr;  // the caller's, which outlives the task
    std::exception_ptr m_failure;
};

bool SideThread::start(std::function<void()>& task, unsigned mode) {
    if (m_busy.exchange(true)) return false;
    pthread_mutex_lock(&m_mutex);
    if (!m_started) {
        if (pthread_create(&m_thread, nullptr, &SideThread::main, this) != 0) {
            pthread_mutex_unlock(&m_mutex);
            m_busy.store(false);
            return false;
        }
        m_started = true;
    }
    m_task = std::move(task);
    m_mode = mode;
    m_job = JobScope::current();
    m_failure = nullptr;
    m_running.store(true);
    detail::setSideTaskRunning(true);
    m_generation.fetch_add(1);
    pthread_cond_signal(&m_wake);
    pthread_mutex_unlock(&m_mutex);
    return true;
}

std::exception_ptr SideThread::wait() {
    detail::pollUntil([this] { return !m_running.load(); });
    pthread_mutex_lock(&m_mutex);
    while (m_running.load()) pthread_cond_wait(&m_done, &m_mutex);
    std::exception_ptr failure = std::move(m_failure);
    m_failure = nullptr;
    pthread_mutex_unlock(&m_mutex);
    m_busy.store(false);
    return failure;
}

void* SideThread::main(void* self) {
    detail::markSideThread();
    static_cast<SideThread*>(self)->serve();
    return nullptr;
}

void SideThread::serve() {
    std::uint64_t seen = 0;
    for (;;) {
        for (int i = 0; i < kSpins && m_generation.load() == seen && !m_stopping.load(); ++i)
            relax();
        pthread_mutex_lock(&m_mutex);
        while (m_generation.load() == seen && !m_stopping.load())
            pthread_cond_wait(&m_wake, &m_mutex);
        if (m_stopping.load()) {
            pthread_mutex_unlock(&m_mutex);
            return;
        }
        seen = m_generation.load();
        std::function<void()> task = std::move(m_task);
        m_task = nullptr;
        const unsigned mode = m_mode;
        const JobContext* const job = m_job;
        pthread_mutex_unlock(&m_mutex);

        detail::setFloatMode(mode);
        std::exception_ptr failure;
        {
            const JobScope::Adopt caller(job);
            try {
                task();
            } catch (...) {
                failure = std::current_exception();
            }
        }
        task = nullptr;  // what the task holds goes before the caller goes on

        detail::setSideTaskRunning(false);
        pthread_mutex_lock(&m_mutex);
        m_failure = std::move(failure);
        m_running.store(false);
        pthread_cond_signal(&m_done);
        pthread_mutex_unlock(&m_mutex);
    }
}

void SideThread::stop() {
    pthread_mutex_lock(&m_mutex);
    if (!m_started) {
        pthread_mutex_unlock(&m_mutex);
        return;
    }
    m_stopping.store(true);
    pthread_cond_signal(&m_wake);
    pthread_mutex_unlock(&m_mutex);
    pthread_join(m_thread, nullptr);
    pthread_mutex_lock(&m_mutex);
    m_started = false;
    m_stopping.store(false);
    pthread_mutex_unlock(&m_mutex);
}

void SideThread::forget() {
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_cond_init(&m_wake, nullptr);
    pthread_cond_init(&m_done, nullptr);
    m_started = false;
    m_stopping.store(false);
    m_busy.store(false);
    m_running.store(false);
    detail::setSideTaskRunning(false);
    m_task = nullptr;
    m_failure = nullptr;
}

// Never destroyed: a task started from another static object's destructor
// still finds it.
SideThread& side() {
    static SideThread* const instance = [] {
        SideThread* s = new SideThread;
        pthread_atfork(nullptr, nullptr, [] { side().forget(); });
        return s;
    }();
    return *instance;
}

// Joins the side thread when the process ends or the library is unloaded,
// unless a task is under way: its thread ends with the process.
struct SideReaper {
    ~SideReaper() {
        if (!side().busy()) side().stop();
    }
} gSideReaper;

bool parallelAllowed() {
    if (multiprocessingAllowed() == -1) {
        std::string value;
        noteMultiprocessingAllowed(!getEnv("HALDEN_DISABLE_MP", value));
    }
    return multiprocessingAllowed() == 1 && processorCount() > 1;
}

}  // namespace

SideTask::SideTask(std::function<void()> task) {
    if (!task) {
        m_joined = true;
        return;
    }
    if (parallelAllowed() && side().start(task, detail::floatMode())) {
        m_beside = true;
        return;
    }
    m_joined = true;
    try {
        task();
    } catch (...) {
        m_failure = std::current_exception();
    }
}

SideTask::~SideTask() {
    if (!m_joined) wait();
}

void SideTask::wait() {
    m_joined = true;
    if (m_beside) m_failure = side().wait();
}

void SideTask::join() {
    if (!m_joined) wait();
    if (m_failure) {
        std::exception_ptr failure = std::move(m_failure);
        m_failure = nullptr;
        std::rethrow_exception(failure);
    }
}

bool sideTaskPossible() {
    return parallelAllowed() && !detail::isSideThread();
}

void stopSideThread() {
    side().stop();
}

}  // namespace Thread
}  // namespace Halden
