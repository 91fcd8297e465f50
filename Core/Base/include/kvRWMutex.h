#pragma once

#include <pthread.h>

#include <cstdint>

namespace Halden {
namespace Thread {

// Reader/writer lock that prefers writers: `writers` counts waiting writers as
// well as the active one, so a reader arriving while a writer waits for the
// readers to drain is held back until no writer is left. Plain glibc rwlocks
// (and std::shared_mutex on top of them) prefer readers, which lets a steady
// stream of reports starve the exception stack's recordings.
//
// Not re-entrant: a reader must not call writeLock, a writer must not lock
// again. A writer holds `guard` for its whole write section.
class KvRWMutex {
public:
    KvRWMutex();
    ~KvRWMutex();
    KvRWMutex(const KvRWMutex&) = delete;
    KvRWMutex& operator=(const KvRWMutex&) = delete;

    void readLock();
    void readUnlock();
    void writeLock();
    void writeUnlock();

private:
    pthread_cond_t readersGone;  // writers wait here for the readers to drain
    pthread_cond_t writersGone;  // readers wait here while a writer waits or writes
    pthread_mutex_t guard;
    std::uint32_t readers;
    std::uint32_t writers;
};

class KvRWMutexReadLocker {
public:
    explicit KvRWMutexReadLocker(KvRWMutex& mutex) : lock(&mutex) { lock->readLock(); }
    virtual ~KvRWMutexReadLocker() { lock->readUnlock(); }
    KvRWMutexReadLocker(const KvRWMutexReadLocker&) = delete;
    KvRWMutexReadLocker& operator=(const KvRWMutexReadLocker&) = delete;

private:
    KvRWMutex* lock;
};

class KvRWMutexWriteLocker {
public:
    explicit KvRWMutexWriteLocker(KvRWMutex& mutex) : lock(&mutex) { lock->writeLock(); }
    virtual ~KvRWMutexWriteLocker() {
        if (lock) lock->writeUnlock();
    }
    KvRWMutexWriteLocker(const KvRWMutexWriteLocker&) = delete;
    KvRWMutexWriteLocker& operator=(const KvRWMutexWriteLocker&) = delete;

private:
    KvRWMutex* lock;
};

}  // namespace Thread
}  // namespace Halden
