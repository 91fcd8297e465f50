#include "kvMpUtilPthread.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>

#include "kvException.h"
#include "kvString.h"

namespace Halden {
namespace Thread {

namespace {

const char* const kSourceFile = "Core/Thread/src/kvMpUtilPthread";

pthread_mutex_t gRunMutex = PTHREAD_MUTEX_INITIALIZER;
pthread_mutex_t gThreadsMutex = PTHREAD_MUTEX_INITIALIZER;
// Guarded by gThreadsMutex. Null outside a run; element 0 is the caller.
pthread_t* gThreads = nullptr;
// How many elements of gThreads hold a thread of the run (guarded likewise).
// Kept apart from gProcessorCount so that neither setProcessorCount during a
// run nor a thread that could not be created makes the search read past the
// identifiers that were stored.
int gThreadsFilled = 0;

// Change at most once from their load value (apart from the setters, which
// nothing in the system calls), so racing first uses store the same value.
std::atomic<int> gProcessorCount{-1};
std::atomic<int> gMultiprocessing{1};
std::atomic<int> gMultiprocessingAllowed{-1};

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

void* threadStart(void* runWords) {
    const WordVector& run = *static_cast<const WordVector*>(runWords);
    WordVector words(run.begin(), run.end() - 1);
    ThreadEntry entry = reinterpret_cast<ThreadEntry>(static_cast<std::uintptr_t>(run.back()));
    return reinterpret_cast<void*>(static_cast<std::uintptr_t>(entry(&words)));
}

// Holds gRunMutex for the whole run, also when the run ends by an exception.
class RunLock {
public:
    RunLock() { pthread_mutex_lock(&gRunMutex); }
    ~RunLock() { pthread_mutex_unlock(&gRunMutex); }
    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;
};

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
    // pthread_mutex_trylock on a held default mutex fails also for its owner,
    // which is what makes a nested run on the run's own thread visible.
    if (pthread_mutex_trylock(&gRunMutex) == 0) {
        pthread_mutex_unlock(&gRunMutex);
        return false;
    }
    return true;
}

void forkJoin(ThreadEntry entry, const WordVector& words) {
    RunLock runLock;
    const int n = processorCount();

    WordVector run(words);
    run.push_back(static_cast<Word>(reinterpret_cast<std::uintptr_t>(entry)));
    std::unique_ptr<pthread_t[]> threads(new pthread_t[n]);

    int created = 0;
    int failure = 0;
    pthread_mutex_lock(&gThreadsMutex);
    gThreads = threads.get();
    gThreads[0] = pthread_self();
    gThreadsFilled = 1;
    for (int i = 1; i < n; ++i) {
        failure = pthread_create(&gThreads[i], nullptr, threadStart, &run);
        if (failure != 0) break;
        created = i;
        gThreadsFilled = i + 1;
    }
    // Only now can the created threads learn their indices.
    pthread_mutex_unlock(&gThreadsMutex);

    // The run is lost when a thread is missing; the caller's share would only
    // be wasted work.
    if (failure == 0) {
        WordVector own(words);
        entry(&own);
    }
    for (int i = 1; i <= created; ++i) pthread_join(threads[i], nullptr);

    pthread_mutex_lock(&gThreadsMutex);
    gThreads = nullptr;
    gThreadsFilled = 0;
    pthread_mutex_unlock(&gThreadsMutex);

    if (failure != 0) {
        Exceptions::Thread::ThreadFailed cause("unknown()", kSourceFile, __LINE__, "create",
                                               "thread " + std::to_string(created + 1),
                                               errorText(failure));
        Exceptions::ExceptionStack::push(cause, 0, "unknown()", kSourceFile, __LINE__);
        throw Exceptions::Thread::ThreadFailed("unknown()", kSourceFile, __LINE__, "thread failed");
    }
}

int currentThreadIndex() {
    if (gMultiprocessing.load() == 0) return 0;
    pthread_mutex_lock(&gThreadsMutex);
    if (!gThreads) {
        pthread_mutex_unlock(&gThreadsMutex);
        return 0;
    }
    const pthread_t self = pthread_self();
    for (int i = 0; i < gThreadsFilled; ++i) {
        if (pthread_equal(gThreads[i], self)) {
            pthread_mutex_unlock(&gThreadsMutex);
            return i;
        }
    }
    pthread_mutex_unlock(&gThreadsMutex);
    throw Exceptions::AssertionFailed("unknown()", kSourceFile, __LINE__,
                                      "Current thread is not in gThreads[]");
}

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
