#include "kvRWMutex.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Halden::Thread::KvRWMutex;
using Halden::Thread::KvRWMutexReadLocker;
using Halden::Thread::KvRWMutexWriteLocker;

namespace {

// A thread that announces itself and then blocks inside a lock call is seen
// sleeping by the kernel: that is how the test knows it waits, without
// sleeping for a guessed time.
class Participant {
public:
    template <class F>
    explicit Participant(F body)
        : thread([this, body] {
              tid.store(static_cast<long>(syscall(SYS_gettid)));
              body(*this);
          }) {}
    ~Participant() {
        if (thread.joinable()) thread.join();
    }
    void join() { thread.join(); }

    // Called by the body right before the call that should block.
    void aboutToBlock() { entering.store(true); }
    std::atomic<bool> entering{false};

    // Waits until the thread has announced the call and sleeps in it.
    bool waitUntilBlocked() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (entering.load() && tid.load() != 0 && state() == 'S') return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

private:
    char state() const {
        std::ifstream stat("/proc/self/task/" + std::to_string(tid.load()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        std::string::size_type paren = text.rfind(')');
        return paren == std::string::npos || paren + 2 >= text.size() ? '?' : text[paren + 2];
    }

    std::atomic<long> tid{0};
    std::thread thread;
};

class Log {
public:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(event);
    }
    std::vector<std::string> get() {
        std::lock_guard<std::mutex> lock(mutex);
        return events;
    }

private:
    std::mutex mutex;
    std::vector<std::string> events;
};

}  // namespace

// A reader that arrives while writers wait for the readers to drain is held
// back until no writer waits or writes, including a writer that queued before
// it. A reader-preferring lock (the glibc default rwlock, std::shared_mutex)
// lets the late reader straight in beside the first one.
TEST(KvRWMutex, LateReaderWaitsForQueuedWriters) {
    KvRWMutex lock;
    Log log;

    lock.readLock();  // the first reader: holds the lock throughout
    log.add("r1");

    Participant writer1([&](Participant& self) {
        self.aboutToBlock();
        lock.writeLock();
        log.add("w1");
        lock.writeUnlock();
    });
    EXPECT_TRUE(writer1.waitUntilBlocked());

    Participant writer2([&](Participant& self) {
        self.aboutToBlock();
        lock.writeLock();
        log.add("w2");
        lock.writeUnlock();
    });
    EXPECT_TRUE(writer2.waitUntilBlocked());

    std::atomic<bool> lateReaderIn{false};
    Participant reader2([&](Participant& self) {
        self.aboutToBlock();
        KvRWMutexReadLocker locker(lock);
        lateReaderIn.store(true);
        log.add("r2");
    });
    EXPECT_TRUE(reader2.waitUntilBlocked());
    EXPECT_FALSE(lateReaderIn.load());

    // The first reader still holds its lock while the others queue.
    log.add("r1 done");
    lock.readUnlock();

    writer1.join();
    writer2.join();
    reader2.join();
    std::vector<std::string> events = log.get();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0], "r1");
    EXPECT_EQ(events[1], "r1 done");
    EXPECT_EQ(events[4], "r2");  // both writers first, in either order
}

TEST(KvRWMutex, ReadersShareAndWritersExclude) {
    KvRWMutex lock;

    // Two readers hold the lock at the same time.
    lock.readLock();
    std::atomic<bool> secondIn{false};
    std::thread second([&] {
        KvRWMutexReadLocker locker(lock);
        secondIn.store(true);
    });
    second.join();
    EXPECT_TRUE(secondIn.load());
    lock.readUnlock();

    // Writers exclude each other and readers: a reader never sees a
    // half-done update, and no increment is lost.
    long a = 0, b = 0;
    std::atomic<int> tornReads{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                KvRWMutexWriteLocker locker(lock);
                ++a;
                ++b;
            }
        });
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                KvRWMutexReadLocker locker(lock);
                if (a != b) tornReads.fetch_add(1);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(a, 60000);
    EXPECT_EQ(b, 60000);
    EXPECT_EQ(tornReads.load(), 0);
}
