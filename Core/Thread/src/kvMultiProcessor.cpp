/*
 * Runs work in one or more passes, each spread over the threads of a parallel run or, with enabled
 * false, done on the caller. run leads through setup, process and finish; process puts beginPass
 * and endPass around the threaded part of a pass, on the calling thread, and turns a failure
 * status into an exception. Within a pass, splitRange cuts an index range into one slice per
 * thread.
 */
#include "kvMultiProcessor.h"

#include <cstdint>

#include "kvException.h"

namespace {
const char* const kSourceFile = "Core/Thread/src/kvMultiProcessor";
}

KvMultiProcessor::KvMultiProcessor() : passes(1), currentPass(0) {
    target = this;
}

KvMultiProcessor::KvMultiProcessor(const KvMultiProcessor& other)
    : KvInterruptible(other),
      Forker<KvMultiProcessor>(other),
      passes(other.passes),
      currentPass(0) {
    target = this;
}

KvMultiProcessor& KvMultiProcessor::operator=(const KvMultiProcessor& other) {
    KvInterruptible::operator=(other);
    Forker<KvMultiProcessor>::operator=(other);
    passes = other.passes;
    return *this;
}

KvMultiProcessor::~KvMultiProcessor() = default;

void KvMultiProcessor::run() {
    // An interruption still reaches finish, since process then returns normally; an exception from
    // setup or process skips it.
    setup();
    process();
    finish();
}

void KvMultiProcessor::process() {
    for (currentPass = 0; currentPass < passes; ++currentPass) {
        // Interruption ends the pass quietly; the latched state then ends
        // every later pass at its first test.
        if (isInterrupted()) continue;
        beginPass();
        if (isInterrupted()) continue;
        if (enabled)
            Forker<KvMultiProcessor>::run(&KvMultiProcessor::callProcessThread);
        else
            processThread();
        // An interrupted pass has had its beginPass but gets no endPass.
        if (isInterrupted()) continue;
        endPass();

        const std::int32_t outcome = status.load();
        if (outcome == Halden::Thread::eKvErrorException) {
            // Cleared before the throw: with enabled false no runVector call resets it, and a
            // later run would throw again for this failure.
            status.store(Halden::Thread::eKvErrorNone);
            throw Halden::Exceptions::Thread::ThreadFailed("unknown()", kSourceFile, __LINE__,
                                                           "thread failed");
        }
        if (outcome == Halden::Thread::eKvErrorMemAlloc) {
            status.store(Halden::Thread::eKvErrorNone);
            throw Halden::Exceptions::OutOfMemory("unknown()", kSourceFile, __LINE__);
        }
    }
}

void splitRangeForProcessor(const KvMultiProcessor& processor, int& begin, int& end, int index,
                            int count) {
    if (!processor.running.load() || index < 0 || count <= 0) return;
    if (end <= begin) {
        begin = end;  // every thread gets the empty slice at the old end
        return;
    }
    // 64-bit intermediates: index * chunk may pass INT_MAX for long ranges.
    const std::int64_t len = std::int64_t(end) - begin;
    // Rounded up so that count chunks cover the range: 10 items from 5 on 4 threads give chunk 3
    // and slices [5,8), [8,11), [11,14), [14,15). With 2 items on 4 threads the chunk is 1 and the
    // last two slices are empty.
    const std::int64_t chunk = (count + len - 1) / count;
    const std::int64_t first = index * chunk;
    const std::int64_t lo = first >= len ? len : first;
    const std::int64_t next = first + chunk;
    const std::int64_t hi = index == count - 1 ? len : (next >= len ? len : next);
    const int base = begin;
    begin = static_cast<int>(base + lo);
    end = static_cast<int>(base + hi);
}

void splitRange(const KvMultiProcessor& processor, int& begin, int& end) {
    const int index = processor.threadIndex();
    const int count = processor.threadCount();
    splitRangeForProcessor(processor, begin, end, index, count);
}

void splitRange(const KvMultiProcessor* processor, int& begin, int& end) {
    splitRange(*processor, begin, end);
}
