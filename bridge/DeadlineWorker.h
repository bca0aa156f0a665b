// Calls with a deadline: each host thread hands them to a worker thread of its own (the same one
// each time, so Python sees one thread per host thread) and waits without the interpreter lock,
// serving the services calls the worker relays, until the call ends or its deadline passes. A
// call that passes it is abandoned: its worker goes on running it, and CallTimeout is raised in
// it until it ends; the host thread takes a new worker for its next call.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "support/HandedCall.h"

struct DeadlineWorker;

// One piece of work for a worker.
struct DeadlineJob {
    virtual ~DeadlineJob() = default;
    // On the worker with the interpreter lock held, unless the job was abandoned before it began.
    virtual void Work() = 0;
    // On the worker with the lock held, after a job that was abandoned has ended (or was skipped).
    virtual void Late() {}
    // On the host thread as it abandons the job, under the job's mutex (the job cannot end
    // meanwhile), with the worker's stack: sets the warning, marks the component busy.
    virtual void Abandon(std::shared_ptr<DeadlineWorker> /*worker*/, const std::string& /*stack*/) {}

    HandedCall call;
    std::string warning;                  // the deadline's log record; set by the host thread when it abandons the job
    std::atomic<unsigned long> ident{0};  // the Python thread that runs it, once it runs
    // The canceller's part, under its mutex.
    bool ended = false;   // it has ended: no CallTimeout is raised for it any more
    bool warned = false;  // its warning is in the log
};

enum class Waited { Finished, Abandoned };

// Hands `job` to this host thread's worker and waits for it until `deadline`, making the services
// calls it relays. At the deadline the worker's Python stack is read; then, unless the job ended
// meanwhile, its Abandon runs and the job is abandoned.
Waited RunByDeadline(const std::shared_ptr<DeadlineJob>& job, std::chrono::steady_clock::time_point deadline);

// Raises CallTimeout in the abandoned job's thread now and again while it runs, and logs its
// warning (as a WARNING record) once.
void CancelAbandoned(const std::shared_ptr<DeadlineJob>& job);

// Runs `job` on `worker` after what it runs now (its Late included). False when the worker has
// ended: nothing of it is left running.
bool PostAfter(const std::shared_ptr<DeadlineWorker>& worker, std::shared_ptr<DeadlineJob> job);

// logging.<level>(text) ("info", "warning"), under the lock; a failing log is dropped.
void LogRecord(const char* level, const std::string& text);
