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
    static void* main(void* worker);
    void serve(Worker& worker);

    pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t m_wake = PTHREAD_COND_INITIALIZER;
    pthread_cond_t m_done = PTHREAD_COND_INITIALIZER;
    std::vector<std::unique_ptr<Worker>> m_workers;  // worker k at k - 1
    std::atomic<std::uint64_t> m_generation{0};
    std::atomic<int> m_pending{0};
    std::atomic<bool> m_stopping{false};
    const WordVector* m_run = nullptr;  // words, then the entry
    int m_threads = 0;                  // threads of the current run
    bool m_claimed = false;             // the current run's shares are claimed
    unsigned m_mode = 0;                // the caller's floating-point mode
    // Of a claimed run: the low 32 bits of its generation, then the next
    // share to hand out. A claim succeeds only for the run it was read for,
    // so a late worker never touches a later run's shares or a finished run.
    std::atomic<std::uint64_t> m_claim{0};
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

// A few microseconds of polling before sleeping: passes follow each other
// closely, and a condition variable wake-up costs more than that.
constexpr int kSpins = 2000;

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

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
    pthread_mutex_lock(&m_mutex);
    m_run = run;
    m_threads = n;
    m_claimed = claimed;
    m_mode = detail::floatMode();
    m_pending.store(n - 1);
    const std::uint64_t g = m_generation.load() + 1;
    m_claim.store(claimWord(g, 1));
    m_generation.store(g);
    pthread_cond_broadcast(&m_wake);
    pthread_mutex_unlock(&m_mutex);
}

void Pool::claim(const WordVector& run, std::uint64_t generation, int n) {
    const std::uint64_t tag = generation & 0xffffffffull;
    std::uint64_t v = m_claim.load();
    for (;;) {
        if ((v >> 32) != tag) return;
        const std::uint64_t share = v & 0xffffffffull;
        if (share >= std::uint64_t(n)) return;
        if (!m_claim.compare_exchange_weak(v, v + 1)) continue;
        const int own = tRunIndex;
        runShare(run, int(share));
        tRunIndex = own;
        if (m_pending.fetch_sub(1) == 1) {
            pthread_mutex_lock(&m_mutex);
            pthread_cond_signal(&m_done);
            pthread_mutex_unlock(&m_mutex);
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
    for (int i = 0; i < kSpins && m_pending.load() != 0; ++i) relax();
    if (m_pending.load() == 0) return;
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
}

void* Pool::main(void* worker) {
    Worker& w = *static_cast<Worker*>(worker);
    w.pool->serve(w);
    return nullptr;
}

void Pool::serve(Worker& w) {
    for (;;) {
        for (int i = 0; i < kSpins && m_generation.load() == w.seen && !m_stopping.load(); ++i)
            relax();
        if (m_generation.load() == w.seen && !m_stopping.load()) {
            pthread_mutex_lock(&m_mutex);
            while (m_generation.load() == w.seen && !m_stopping.load())
                pthread_cond_wait(&m_wake, &m_mutex);
            pthread_mutex_unlock(&m_mutex);
        }
        // The run's fields change only with the generation, under the mutex.
        pthread_mutex_lock(&m_mutex);
        const bool stopping = m_stopping.load();
        w.seen = m_generation.load();
        const int threads = m_threads;
        const WordVector* const current = m_run;
        const bool claimed = m_claimed;
        const unsigned mode = m_mode;
        pthread_mutex_unlock(&m_mutex);
        if (stopping) return;
        if (w.index < threads) detail::setFloatMode(mode);
        if (claimed) {
            // The run may be over already; claim reads its words only after
            // a successful claim, which keeps the run from ending.
            if (w.index < threads) claim(*current, w.seen, threads);
            continue;
        }
        if (w.index >= threads) continue;

        const WordVector& run = *current;
        {
            WordVector words(run.begin(), run.end() - 1);
            ThreadEntry entry =
                reinterpret_cast<ThreadEntry>(static_cast<std::uintptr_t>(run.back()));
            tRunIndex = w.index;
            entry(&words);
            tRunIndex = -1;
        }
        if (m_pending.fetch_sub(1) == 1) {
            pthread_mutex_lock(&m_mutex);
            pthread_cond_signal(&m_done);
            pthread_mutex_unlock(&m_mutex);
        }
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
    } catch (...) {
        // The workers still read the run's words.
        if (claimed && threads > 1) workers.abandon(generation, threads);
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
