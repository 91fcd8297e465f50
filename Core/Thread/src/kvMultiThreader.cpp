/*
 * Runs an adapter once on each thread of a fork-join run, or once on the caller when parallel runs
 * are off or one is already under way. runVector packs the adapter and the object behind the
 * caller's words, and workerEntry unpacks them on each thread. A worker's exception is recorded on
 * the exception stack and noted in status, which runVector turns into a single exception after the
 * join.
 */
#include "kvMultiThreader.h"

#include <new>
#include <string>

#include "kvException.h"
#include "kvString.h"

namespace Halden {
namespace Thread {

namespace {

const char* const kSourceFile = "Core/Thread/src/kvMultiThreader";

void checkDisableSwitch() {
    // The first object built settles the switch for the process; noteMultiprocessingAllowed keeps
    // the first answer if threads race here. The text in value is not looked at.
    if (multiprocessingAllowed() != -1) return;
    std::string value;
    noteMultiprocessingAllowed(!getEnv("HALDEN_DISABLE_MP", value));
}

// Recording must not let anything out of a worker either: an allocation
// failure inside push would otherwise end the process.
void record(Exceptions::ExceptionI& e, int line) {
    try {
        Exceptions::ExceptionStack::push(e, 0, "unknown()", kSourceFile, line);
    } catch (...) {
    }
}

}  // namespace

MultiThreader::MultiThreader()
    : serial(false), status(eKvErrorNone), enabled(true), running(false) {
    checkDisableSwitch();
}

// serial, status and running describe a run under way, so a copy starts idle and takes only the
// settings.
MultiThreader::MultiThreader(const MultiThreader& other)
    : serial(false),
      status(eKvErrorNone),
      enabled(other.enabled),
      claimShares(other.claimShares),
      running(false) {
    checkDisableSwitch();
}

MultiThreader& MultiThreader::operator=(const MultiThreader& other) {
    enabled = other.enabled;
    claimShares = other.claimShares;
    return *this;
}

int MultiThreader::threadCount() const {
    if (serial || !enabled || multiprocessingAllowed() == 0) return 1;
    return processorCount();
}

int MultiThreader::threadIndex() const {
    // Tested before asking for the index: in a nested run currentThreadIndex would give the outer
    // run's index, say 2, while threadCount says 1.
    if (serial || !enabled || multiprocessingAllowed() == 0) return 0;
    return currentThreadIndex();
}

void MultiThreader::runVector(Adapter adapter, const WordVector& words) {
    status.store(eKvErrorNone);
    // Also true when another thread holds the run lock. Forking from inside a run would block on
    // the lock its own run holds.
    serial = runInProgress();

    WordVector runWords(words);
    // Two words in give four here: the adapter at index 2 and this at 3, where workerEntry looks
    // for them from the back.
    runWords.push_back(static_cast<Word>(reinterpret_cast<std::uintptr_t>(adapter)));
    runWords.push_back(static_cast<Word>(reinterpret_cast<std::uintptr_t>(this)));

    if (!serial && enabled && multiprocessingAllowed() != 0) {
        running.store(true);
        try {
            if (claimShares)
                forkJoinClaimed(&MultiThreader::workerEntry, runWords);
            else
                forkJoin(&MultiThreader::workerEntry, runWords);
        } catch (...) {
            // A thread could not be made: the run's own failure is the one
            // the caller gets; what the workers recorded stays on the stack.
            running.store(false);
            status.store(eKvErrorNone);
            throw;
        }
        running.store(false);
    } else {
        // With serial set, an exception leaves here unchanged; when parallel runs are merely off,
        // it is recorded and raised below as in a parallel run.
        workerEntry(&runWords);
    }

    // If several workers failed in different ways, the last one to store its status decides which
    // exception is thrown.
    const std::int32_t outcome = status.load();
    if (outcome == eKvErrorException) {
        status.store(eKvErrorNone);
        throw Exceptions::Thread::ThreadFailed("unknown()", kSourceFile, __LINE__, "thread failed");
    }
    if (outcome == eKvErrorMemAlloc) {
        status.store(eKvErrorNone);
        throw Exceptions::OutOfMemory("unknown()", kSourceFile, __LINE__);
    }
}

Word MultiThreader::workerEntry(WordVector* runWords) {
    MultiThreader* self =
        reinterpret_cast<MultiThreader*>(static_cast<std::uintptr_t>(runWords->back()));
    try {
        const Adapter adapter = reinterpret_cast<Adapter>(
            static_cast<std::uintptr_t>((*runWords)[runWords->size() - 2]));
        WordVector words(runWords->begin(), runWords->end() - 2);
        adapter(&words);
    } catch (const Exceptions::OutOfMemory& caught) {
        if (self->serial) throw;
        self->status.store(eKvErrorMemAlloc);
        // push is given a non-const exception, hence the copy.
        Exceptions::OutOfMemory copy(caught);
        record(copy, __LINE__);
    } catch (Exceptions::ExceptionI& e) {
        if (self->serial) throw;
        self->status.store(eKvErrorException);
        record(e, __LINE__);
    } catch (const std::bad_alloc&) {
        if (self->serial) throw;
        // Stored before the recording, which may itself run out of memory, so the failure still
        // reaches runVector.
        self->status.store(eKvErrorMemAlloc);
        try {
            Exceptions::OutOfMemory e("unknown()", kSourceFile, __LINE__, "caught std::bad_alloc");
            record(e, __LINE__);
        } catch (...) {
        }
    } catch (...) {
        if (self->serial) throw;
        self->status.store(eKvErrorException);
        try {
            Exceptions::Thread::ThreadFailed e("unknown()", kSourceFile, __LINE__, "unknown");
            record(e, __LINE__);
        } catch (...) {
        }
    }
    return 0;
}

}  // namespace Thread
}  // namespace Halden
