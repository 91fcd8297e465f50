/*
 * A read-write lock in which readers are counted and a writer keeps guard locked for its whole
 * turn. The counters change only under guard.
 */
#include "kvRWMutex.h"

namespace Halden {
namespace Thread {

KvRWMutex::KvRWMutex() : readers(0), writers(0) {
    pthread_cond_init(&readersGone, nullptr);
    pthread_cond_init(&writersGone, nullptr);
    pthread_mutex_init(&guard, nullptr);
}

KvRWMutex::~KvRWMutex() {
    pthread_mutex_destroy(&guard);
    pthread_cond_destroy(&writersGone);
    pthread_cond_destroy(&readersGone);
}

void KvRWMutex::readLock() {
    pthread_mutex_lock(&guard);
    while (writers != 0) pthread_cond_wait(&writersGone, &guard);
    ++readers;
    pthread_mutex_unlock(&guard);
}

// The last reader out wakes a waiting writer.
void KvRWMutex::readUnlock() {
    pthread_mutex_lock(&guard);
    --readers;
    if (writers == 0) pthread_cond_broadcast(&writersGone);
    if (readers == 0) pthread_cond_broadcast(&readersGone);
    pthread_mutex_unlock(&guard);
}

void KvRWMutex::writeLock() {
    pthread_mutex_lock(&guard);
    // Counted before waiting: the wait releases guard, and new readers that then get in must see a
    // writer and hold back.
    ++writers;
    while (readers != 0) pthread_cond_wait(&readersGone, &guard);
    // Returns with guard held: that is what excludes other writers.
}

// Guard is still held from writeLock, so the locking thread must make this call.
void KvRWMutex::writeUnlock() {
    --writers;
    if (writers == 0) pthread_cond_broadcast(&writersGone);
    if (readers == 0) pthread_cond_broadcast(&readersGone);
    pthread_mutex_unlock(&guard);
}

}  // namespace Thread
}  // namespace Halden
