#pragma once

#include <string>

#include "kvLog.h"

namespace Halden {

// What one job hands down to all the work it runs, on whichever thread: the
// thread count of its parallel runs and the sink of its lines. Two jobs on
// two threads each keep their own; nothing process-wide changes.
struct JobContext {
    int workers = 0;  // threads of its parallel runs; 0 for the process's count
    Log::Sink log;
};

// Installs a job's context on the calling thread while in scope and puts the
// one before back on leaving, also when an exception unwinds. The fork-join
// runner and the side task hand it on to the threads that run the job's
// shares. A nested scope with no worker count keeps the enclosing one's.
class JobScope {
public:
    JobScope(int workers, const Log::Sink& log);
    ~JobScope();
    JobScope(const JobScope&) = delete;
    JobScope& operator=(const JobScope&) = delete;

    // The calling thread's job; null outside every job.
    static const JobContext* current();

    // For a thread that runs work on a job's behalf: the job (or none) while
    // in scope. The context must outlive the scope.
    class Adopt {
    public:
        explicit Adopt(const JobContext* job);
        ~Adopt();
        Adopt(const Adopt&) = delete;
        Adopt& operator=(const Adopt&) = delete;

    private:
        const JobContext* saved_;
        std::string* savedLine_;
        std::string line_;
    };

private:
    JobContext context_;
    const JobContext* saved_;
    std::string* savedLine_;
    std::string line_;  // a diagnostic line begun on this thread, not ended yet
};

}  // namespace Halden
