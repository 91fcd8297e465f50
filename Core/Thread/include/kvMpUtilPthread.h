#pragma once

#include <cstdint>
#include <vector>

// The thread layer under every parallel run: the process-wide run lock, the
// registry of the threads of the run under way, the processor count and the
// switches that turn parallel execution off. Work is never divided here: each
// thread asks currentThreadIndex for its share.
namespace Halden {
namespace Thread {

// Run arguments travel as 64-bit words (pointers and integers alike).
using Word = std::uint64_t;
using WordVector = std::vector<Word>;
// A thread entry takes the address of its private copy of the words.
using ThreadEntry = Word (*)(WordVector* words);

static_assert(sizeof(void*) <= sizeof(Word), "a pointer must fit into a run word");

// Threads of a parallel run: the calling thread's job's worker count when
// its job has one (kvJobScope.h), else the processors available to the
// process (sched_getaffinity, else the online count), asked once and cached;
// 1 while multiprocessing is switched off.
int processorCount();
// Overrides the system's answer for the rest of the process (at least 1).
bool setProcessorCount(int n);
void setMultiprocessing(bool on);

// True while any thread, the calling one included, holds the run lock, and
// always on a side task's thread (kvSideTask.h). Never blocks.
bool runInProgress();

// Runs entry on processorCount() threads, the calling thread as index 0, and
// returns when all have finished (while a side task runs, one worker sits
// out and another thread of the run computes its index). Every thread runs
// its share in the caller's floating-point mode (flush-to-zero,
// denormals-are-zero, rounding) and under the caller's job (kvJobScope.h),
// so that it counts the caller's threads and logs to the caller's sink. One
// run at a time in the process: a second caller waits for the run lock. The
// entry must not let an exception out.
// The other threads are workers kept from run to run and started when a run
// first needs them; when one cannot be started, the workers that exist take
// their shares and ThreadFailed is raised; the missing shares are never
// silently dropped. The workers are joined when the process ends or the
// library is unloaded.
void forkJoin(ThreadEntry entry, const WordVector& words);
// forkJoin for entries whose shares never wait for one another: every index
// still runs once, the caller's 0 first on the caller, but 1 .. n - 1 go to
// whichever thread asks first (a kept worker, or the caller once its own
// share is done), so a worker the system has not scheduled yet holds the
// run up only if it has taken a share.
void forkJoinClaimed(ThreadEntry entry, const WordVector& words);

// Ends and joins the kept workers (waiting for a run under way); the next
// run starts them again.
void stopWorkers();

// The calling thread's index in the run under way; 0 when no run is under
// way, multiprocessing is off or the thread is a side task's. Raises AssertionFailed for a thread
// that is not part of the run under way.
int currentThreadIndex();

// HALDEN_DISABLE_MP as read by the first MultiThreader: -1 not read yet,
// 0 parallel runs forbidden, 1 allowed.
int multiprocessingAllowed();
// Stores the answer unless one is stored already; returns the stored answer.
int noteMultiprocessingAllowed(bool allowed);

}  // namespace Thread
}  // namespace Halden
