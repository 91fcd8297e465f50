#pragma once

#include "kvInterruptor.h"
#include "kvMultiThreader.h"
#include "kvProgress.h"

// Base of every operation that runs pass by pass over all processors. A
// derived class supplies processThread, the work of one thread in one pass,
// and optionally the hooks around the run and each pass:
//
//     class Scale : public KvMultiProcessor {
//         void processThread() override {
//             int begin = 0, end = rows;
//             splitRange(*this, begin, end);   // this thread's rows
//             for (int y = begin; y < end; ++y) ...
//         }
//     };
//     Scale op;  op.run();   // setup, every pass on all processors, finish
//
// setup, finish, beginPass and endPass run on the calling thread, never at
// the same time as processThread. Between the steps of a pass the calling
// thread tests the interruptor; once it answers, the remaining passes are
// skipped quietly and finish still runs. A failure in processThread reaches
// the caller of run as Exceptions::Thread::ThreadFailed or
// Exceptions::OutOfMemory after the pass's threads have finished (unchanged
// when enabled is clear or the run is nested in another run).
class KvMultiProcessor : public KvInterruptible, public Halden::Thread::Forker<KvMultiProcessor> {
public:
    KvMultiProcessor();
    KvMultiProcessor(const KvMultiProcessor& other);
    KvMultiProcessor& operator=(const KvMultiProcessor& other);
    ~KvMultiProcessor() override;

    virtual void process();
    virtual void setup() {}
    virtual void processThread() {}
    virtual void finish() {}
    virtual void beginPass() {}
    virtual void endPass() {}
    // setup, process and finish; finish is skipped when process raises.
    virtual void run();
    virtual void setPasses(int count) { passes = count; }
    virtual int threadCount() const { return MultiThreader::threadCount(); }
    virtual int threadIndex() const { return MultiThreader::threadIndex(); }

    // What each thread of a pass enters.
    void callProcessThread() { processThread(); }

    int passes;       // passes of process; none when 0 or less
    int currentPass;  // 0-based, meaningful while process runs
};

// Replace [begin, end) by the calling thread's slice: contiguous chunks of
// ceil(len / count), the last thread running to the end. A serial run, or no
// run under way, keeps the whole range.
void splitRange(const KvMultiProcessor& processor, int& begin, int& end);
void splitRange(const KvMultiProcessor* processor, int& begin, int& end);
void splitRangeForProcessor(const KvMultiProcessor& processor, int& begin, int& end, int index,
                            int count);
