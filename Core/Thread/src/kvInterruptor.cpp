#include "kvInterruptor.h"

bool KvInterruptible::isInterrupted() const {
    if (!interruptor) return false;
    if (interruptor->state.load() != 0) return true;
    if (!interruptor->check) return false;
    const int answer = interruptor->check(interruptor->context, &interruptor->argument);
    if (answer == 0) return false;
    // Only a non-zero answer is stored: a thread whose check answered 0 just
    // before another thread's answered non-zero must not clear the latch.
    std::int32_t expected = 0;
    interruptor->state.compare_exchange_strong(expected, answer);
    return true;
}
