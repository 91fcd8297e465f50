#pragma once

#include <atomic>
#include <cstdint>

// The interruption record owned by whoever can be asked to stop (the host
// object embeds one). check answers non-zero when the user asked to stop and
// may write a code into argument (the host writes 10000); state latches the
// answer and stays non-zero until the owner clears it.
struct KvInterruptor {
    void* context = nullptr;
    int (*check)(void* context, std::int32_t* argument) = nullptr;
    std::atomic<std::int32_t> state{0};
    std::int32_t argument = 0;
};

// An operation that can be told to stop through an interruptor it does not
// own. Without an interruptor it is never interrupted.
class KvInterruptible {
public:
    KvInterruptible() : interruptor(nullptr) {}
    KvInterruptible(const KvInterruptible&) = default;
    KvInterruptible& operator=(const KvInterruptible&) = default;
    virtual ~KvInterruptible() = default;

    // Latched state, else the check's answer; usable on any thread.
    bool isInterrupted() const;

    KvInterruptor* interruptor;
};
