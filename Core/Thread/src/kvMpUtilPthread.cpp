#include "kvMpUtilPthread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "kvException.h"
#include "kvJobScope.h"
#include "kvString.h"
#include "kvThreadInternal.h"

namespace Halden {
namespace Thread {

namespace {

const char* const kSourceFile = "Core/Thread/src/kvMpUtilPthread";

pthread_mutex_t gRunMutex = PTHREAD_MUTEX_INITIALIZER;

// Change at most once from their load value (apart from the setters, which
// nothing in the system calls), so racing first uses store the same value.
std::atomic<int> gProcessorCount{-1};
std::atomic<int> gMultiprocessing{1};
std::atomic<int> gMultiprocessingAllowed{-1};

// True from the start of a parallel run until its join.
std::atomic<bool> gRunActive{false};
// The calling thread's index in the run under way; -1 on a thread that is
// not taking part in one.
thread_local int tRunIndex = -1;
// True on a side task's thread.
thread_local bool tSideThread = false;

int systemProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        int count = CPU_COUNT(&set);
        if (count > 0) return count;
    }
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<int>(online) : 1;
}

// Holds gRunMutex for the whole run, also when the run ends by an exception.
class RunLock {
public:
    RunLock() { pthread_mutex_lock(&gRunMutex); }
    ~RunLock() { pthread_mutex_unlock(&gRunMutex); }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
};

// The workers of parallel runs, started on first need and kept until the
// process ends (or unloads the library), so that a pass costs a wake-up
// rather than a thread start per processor. Worker k (from 1) takes share k
// of every run with more than k threads; the caller is always share 0.
// While a side task runs, the last worker sits runs out so that the side
// thread has a processor of its own: its share goes to the first thread of
// the run that is free for it (a claimed run's shares go to any thread
// anyway). Which thread computes a share changes no result.
// Only the holder of the run lock starts runs or workers.
class Pool {
public:
    // Makes sure workers 1 .. n - 1 exist; returns 0, or the index of the
    // worker that could not be started and the error in failure.
    int grow(int n, int& failure);
    // Runs entry on workers 1 .. n - 1 (which must exist) and returns; the
    // caller then takes its own share and calls join. A claimed run hands
    // shares 1 .. n - 1 to whichever thread asks first (claim).
    // The workers take the caller's floating-point mode for the run.
    void start(const WordVector* run, int n, bool claimed);
    // Runs unclaimed shares of the current claimed run on the calling thread
    // until none is left.
    void claim(const WordVector& run, std::uint64_t generation, int n);
    // Runs the share of the worker that sits the current unclaimed run out
    // (absent, 0 for none), unless another thread of the run has taken it;
    // with run null, counts it done unrun.
    void takeAbsentShare(const WordVector* run, std::uint64_t generation, int absent);
    int absent() const { return m_absent.load(std::memory_order_relaxed); }
    // Takes the unclaimed shares of the current claimed run away unrun.
    void abandon(std::uint64_t generation, int n);
    std::uint64_t generation() const { return m_generation.load(); }
    void join();
    // Ends and joins every worker; the pool can grow again afterwards.
    void stop();
    // In a child of fork: the workers were not copied.
    void forget();

private:
    struct Worker {
        Pool* pool;
        int index;
        std::uint64_t seen;  // the last generation this worker looked at
        pthread_t thread;
    };
    // The fields of one run, read together.
    struct RunFields {
        std::uint64_t generation;
        const WordVector* run;
        int threads;
        int absent;  // the worker that sits the run out, or 0
        bool claimed;
        unsigned mode;
        const JobContext* job;  // the caller's, which its shares run under
    };
    static void* main(void* worker);
    void serve(Worker& worker);
    // Returns once a run after the worker's last one has started, or the
    // pool stops: polls for a while, then sleeps.
    void await(const Worker& worker);
    RunFields fields() const;

public:
    void finishShare();

private:
    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_wake = PTHREAD_COND_INITIALIZER;
    pthread_cond_t m_done = PTHREAD_COND_INITIALIZER;
    std::vector<std::unique_ptr<Worker>> m_workers;  // worker k at k - 1
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<int> m_pending{0};
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_sleepers{0};  // workers waiting on m_wake
    // The current run's fields. A worker not taking part in a run may still
    // be reading them when the next one starts, so they are written between
    // two steps of m_version (odd while they change) and read as a whole.
    std::atomic<std::uint64_t> m_version{0};
    std::atomic<const WordVector*> m_run{nullptr};  // words, then the entry
    std::atomic<int> m_threads{0};                  // threads of the current run
    std::atomic<int> m_absent{0};                   // the worker sitting it out
    std::atomic<bool> m_claimed{false};             // its shares are claimed
    std::atomic<unsigned> m_mode{0};                // the caller's floating-point mode
    std::atomic<const JobContext*> m_job{nullptr};  // the caller's job
    // Of a claimed run: the low 32 bits of its generation, then the next
    // share to hand out. A claim succeeds only for the run it was read for,
    // so a late worker never touches a later run's shares or a finished run.
    std::atomic<std::uint64_t> m_claim{0};
    // Of an unclaimed run with an absent worker: its generation's low 32 bits,
    // then 1 once a thread has taken the absent share.
    std::atomic<std::uint64_t> m_absentClaim{0};
};

inline std::uint64_t claimWord(std::uint64_t generation, std::uint64_t share) {
    return (generation << 32) | share;
}

// Runs share index of a run's entry on the calling thread.
void runShare(const WordVector& run, int index) {
    WordVector words(run.begin(), run.end() - 1);
    ThreadEntry entry = reinterpret_cast<ThreadEntry>(static_cast<std::uintptr_t>(run.back()));
    tRunIndex = index;
    entry(&words);
}

using detail::relax;

int Pool::grow(int n, int& failure) {
    failure = 0;
    while (int(m_workers.size()) < n - 1) {
        std::unique_ptr<Worker> w(
            new Worker{this, int(m_workers.size()) + 1, m_generation.load(), pthread_t()});
        failure = pthread_create(&w->thread, nullptr, &Pool::main, w.get());
        if (failure != 0) return w->index;
        m_workers.push_back(std::move(w));
    }
    return 0;
}

void Pool::start(const WordVector* run, int n, bool claimed) {
    m_pending.store(n - 1);
    const std::uint64_t g = m_generation.load() + 1;
    m_claim.store(claimWord(g, 1));
    m_absentClaim.store(claimWord(g, 0));
    m_version.fetch_add(1);
    m_run.store(run, std::memory_order_relaxed);
    m_threads.store(n, std::memory_order_relaxed);
    m_absent.store(detail::sideTaskRunning() ? n - 1 : 0, std::memory_order_relaxed);
    m_claimed.store(claimed, std::memory_order_relaxed);
    m_mode.store(detail::floatMode(), std::memory_order_relaxed);
    m_job.store(JobScope::current(), std::memory_order_relaxed);
    m_generation.store(g);
    m_version.fetch_add(1);
    // A worker counts itself a sleeper before it looks at the generation a
    // last time, so one that missed this run is counted here.
    if (m_sleepers.load() != 0) {
        pthread_mutex_lock(&m_mutex);
        pthread_cond_broadcast(&m_wake);
        pthread_mutex_unlock(&m_mutex);
    }
}

Pool::RunFields Pool::fields() const {
    for (;;) {
        const std::uint64_t version = m_version.load(std::memory_order_acquire);
        if (version & 1) {
            relax();
            continue;
        }
        RunFields f;
        f.generation = m_generation.load(std::memory_order_relaxed);
        f.run = m_run.load(std::memory_order_relaxed);
        f.threads = m_threads.load(std::memory_order_relaxed);
        f.absent = m_absent.load(std::memory_order_relaxed);
        f.claimed = m_claimed.load(std::memory_order_relaxed);
        f.mode = m_mode.load(std::memory_order_relaxed);
        f.job = m_job.load(std::memory_order_relaxed);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (m_version.load(std::memory_order_relaxed) == version) return f;
    }
}

// Counts a share done, also when it fails.
class ShareDone {
public:
    explicit ShareDone(Pool& pool) : m_pool(pool) {}
    ~ShareDone() { m_pool.finishShare(); }
    ShareDone(const ShareDone&) = delete;
    ShareDone& operator=(const ShareDone&) = delete;

private:
    Pool& m_pool;
};

void Pool::finishShare() {
    if (m_pending.fetch_sub(1) == 1) {
        pthread_mutex_lock(&m_mutex);
        pthread_cond_signal(&m_done);
        pthread_mutex_unlock(&m_mutex);
    }
}

void Pool::takeAbsentShare(const WordVector* run, std::uint64_t generation, int absent) {
    if (absent == 0) return;
    std::uint64_t open = claimWord(generation, 0);
    if (!m_absentClaim.compare_exchange_strong(open, claimWord(generation, 1))) return;
    ShareDone done(*this);
    if (run) {
        const int own = tRunIndex;
        runShare(*run, absent);
        tRunIndex = own;
    }
}

void Pool::claim(const WordVector& run, std::uint64_t generation, int n) {
    const std::uint64_t tag = generation & 0xffffffffull;
    std::uint64_t v = m_claim.load();
    for (;;) {
        if ((v >> 32) != tag) return;
        const std::uint64_t share = v & 0xffffffffull;
        if (share >= std::uint64_t(n)) return;
        if (!m_claim.compare_exchange_weak(v, v + 1)) continue;
        {
            ShareDone done(*this);
            const int own = tRunIndex;
            runShare(run, int(share));
            tRunIndex = own;
        }
        v = m_claim.load();
    }
}

void Pool::abandon(std::uint64_t generation, int n) {
    const std::uint64_t tag = generation & 0xffffffffull;
    std::uint64_t v = m_claim.load();
    while ((v >> 32) == tag && (v & 0xffffffffull) < std::uint64_t(n)) {
        const std::uint64_t left = std::uint64_t(n) - (v & 0xffffffffull);
        if (m_claim.compare_exchange_weak(v, claimWord(generation, std::uint64_t(n)))) {
            m_pending.fetch_sub(int(left));
            return;
        }
    }
}

void Pool::join() {
    if (detail::pollUntil([this] { return m_pending.load() == 0; })) return;
    pthread_mutex_lock(&m_mutex);
    while (m_pending.load() != 0) pthread_cond_wait(&m_done, &m_mutex);
    pthread_mutex_unlock(&m_mutex);
}

void Pool::stop() {
    pthread_mutex_lock(&m_mutex);
    m_stopping.store(true);
    pthread_cond_broadcast(&m_wake);
    pthread_mutex_unlock(&m_mutex);
    for (std::unique_ptr<Worker>& w : m_workers) pthread_join(w->thread, nullptr);
    m_workers.clear();
    m_stopping.store(false);
}

void Pool::forget() {
    for (std::unique_ptr<Worker>& w : m_workers) w.release();  // their threads are gone
    m_workers.clear();
    pthread_mutex_init(&m_mutex, nullptr);
    pthread_cond_init(&m_wake, nullptr);
    pthread_cond_init(&m_done, nullptr);
    m_pending.store(0);
    m_sleepers.store(0);
}

void* Pool::main(void* worker) {
    Worker& w = *static_cast<Worker*>(worker);
    w.pool->serve(w);
    return nullptr;
}

void Pool::await(const Worker& w) {
    const auto waiting = [&] { return m_generation.load() == w.seen && !m_stopping.load(); };
    // The last worker stops polling while a side task runs: the side thread
    // needs its processor.
    const auto sitsOut = [&] {
        return detail::sideTaskRunning() && w.index == m_threads.load() - 1;
    };
    if (detail::pollUntil([&] { return !waiting() || sitsOut(); }) && !waiting()) return;
    pthread_mutex_lock(&m_mutex);
    m_sleepers.fetch_add(1);
    while (waiting()) pthread_cond_wait(&m_wake, &m_mutex);
    m_sleepers.fetch_sub(1);
    pthread_mutex_unlock(&m_mutex);
}

void Pool::serve(Worker& w) {
    for (;;) {
        await(w);
        if (m_stopping.load()) return;
        const RunFields run = fields();
        w.seen = run.generation;
        if (w.index >= run.threads || w.index == run.absent) continue;
        detail::setFloatMode(run.mode);
        // The caller's worker count and log sink, for what the shares ask
        // and print; the caller's scope outlasts the run.
        const JobScope::Adopt job(run.job);
        if (run.claimed) {
            // The run may be over already; claim reads its words only after
            // a successful claim, which keeps the run from ending.
            claim(*run.run, run.generation, run.threads);
            continue;
        }
        {
            WordVector words(run.run->begin(), run.run->end() - 1);
            ThreadEntry entry =
                reinterpret_cast<ThreadEntry>(static_cast<std::uintptr_t>(run.run->back()));
            tRunIndex = w.index;
            entry(&words);
            tRunIndex = -1;
        }
        // The run cannot end before this share is counted, so its words are
        // still there for the absent share.
        takeAbsentShare(run.run, run.generation, run.absent);
        finishShare();
    }
}

// Never destroyed: a run started from another static object's destructor
// still finds it.
Pool& pool() {
    static Pool* const instance = [] {
        Pool* p = new Pool;
        pthread_atfork(nullptr, nullptr, [] { pool().forget(); });
        return p;
    }();
    return *instance;
}

// Joins the workers when the process ends or the library is unloaded, unless
// a run is still under way (a worker that ends the process): its threads end
// with the process.
struct PoolReaper {
    ~PoolReaper() {
        if (pthread_mutex_trylock(&gRunMutex) != 0) return;
        pool().stop();
        pthread_mutex_unlock(&gRunMutex);
    }
} gReaper;

}  // namespace

int processorCount() {
    if (gMultiprocessing.load() == 0) {
        gProcessorCount.store(1);
        return 1;
    }
    if (const JobContext* job = JobScope::current())
        if (job->workers > 0) return job->workers;
    int count = gProcessorCount.load();
    if (count != -1) return count;
    count = systemProcessorCount();
    gProcessorCount.store(count);
    return count;
}

bool setProcessorCount(int n) {
    gProcessorCount.store(n < 1 ? 1 : n);
    return true;
}

void setMultiprocessing(bool on) {
    gMultiprocessing.store(on ? 1 : 0);
}

bool runInProgress() {
    if (tSideThread) return true;
    // pthread_mutex_trylock on a held default mutex fails also for its owner,
    // which is what makes a nested run on the run's own thread visible.
    if (pthread_mutex_trylock(&gRunMutex) == 0) {
        pthread_mutex_unlock(&gRunMutex);
        return false;
    }
    return true;
}

namespace {

void forkJoinRun(ThreadEntry entry, const WordVector& words, bool claimed) {
    RunLock runLock;
    const int n = processorCount();
    Pool& workers = pool();

    WordVector run(words);
    run.push_back(static_cast<Word>(reinterpret_cast<std::uintptr_t>(entry)));

    int failure = 0;
    const int missing = workers.grow(n, failure);
    // When a worker is missing the run is lost: the workers that exist still
    // take their shares, the caller's would only be wasted work.
    const int threads = missing ? missing : n;

    gRunActive.store(true);
    tRunIndex = 0;
    if (threads > 1) workers.start(&run, threads, claimed);
    const std::uint64_t generation = workers.generation();
    try {
        if (failure == 0) {
            WordVector own(words);
            entry(&own);
        }
        if (claimed && threads > 1) workers.claim(run, generation, threads);
        // A lost run leaves the absent share unrun, as the caller's.
        if (!claimed && threads > 1)
            workers.takeAbsentShare(failure == 0 ? &run : nullptr, generation, workers.absent());
    } catch (...) {
        // The workers still read the run's words.
        if (claimed && threads > 1) workers.abandon(generation, threads);
        if (!claimed && threads > 1) workers.takeAbsentShare(nullptr, generation, workers.absent());
        if (threads > 1) workers.join();
        tRunIndex = -1;
        gRunActive.store(false);
        throw;
    }
    if (threads > 1) workers.join();
    tRunIndex = -1;
    gRunActive.store(false);

    if (failure != 0) {
        Exceptions::Thread::ThreadFailed cause("unknown()", kSourceFile, __LINE__, "create",
                                               "thread " + std::to_string(missing),
                                               errorText(failure));
        Exceptions::ExceptionStack::push(cause, 0, "unknown()", kSourceFile, __LINE__);
        throw Exceptions::Thread::ThreadFailed("unknown()", kSourceFile, __LINE__, "thread failed");
    }
}

}  // namespace

void forkJoin(ThreadEntry entry, const WordVector& words) {
    forkJoinRun(entry, words, false);
}

void forkJoinClaimed(ThreadEntry entry, const WordVector& words) {
    forkJoinRun(entry, words, true);
}

void stopWorkers() {
    RunLock runLock;
    pool().stop();
}

namespace {
std::atomic<bool> gSideTaskRunning{false};
}  // namespace

int currentThreadIndex() {
    if (gMultiprocessing.load() == 0 || tSideThread) return 0;
    if (tRunIndex >= 0) return tRunIndex;
    if (!gRunActive.load()) return 0;
    throw Exceptions::AssertionFailed("unknown()", kSourceFile, __LINE__,
                                      "Current thread is not in gThreads[]");
}

namespace detail {

unsigned floatMode() {
#if defined(__SSE__)
    return _mm_getcsr() & ~0x3fu;
#else
    return 0;
#endif
}

void setFloatMode(unsigned mode) {
#if defined(__SSE__)
    _mm_setcsr(mode & ~0x3fu);
#else
    (void)mode;
#endif
}

bool sideTaskRunning() {
    return gSideTaskRunning.load(std::memory_order_relaxed);
}

void setSideTaskRunning(bool running) {
    gSideTaskRunning.store(running);
}

void markSideThread() {
    tSideThread = true;
}

bool isSideThread() {
    return tSideThread;
}

}  // namespace detail

int multiprocessingAllowed() {
    return gMultiprocessingAllowed.load();
}

int noteMultiprocessingAllowed(bool allowed) {
    int expected = -1;
    gMultiprocessingAllowed.compare_exchange_strong(expected, allowed ? 1 : 0);
    return gMultiprocessingAllowed.load();
}

}  // namespace Thread
}  // namespace Halden
