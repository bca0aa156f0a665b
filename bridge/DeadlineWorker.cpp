// The workers of calls with a deadline, the host thread's wait, and the canceller.
#include "bridge/DeadlineWorker.h"

#include "bridge/BridgeState.h"
#include "bridge/DeadlineStack.h"
#include "support/Platform.h"
#include "support/PyRef.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// How long each side spins before it sleeps: a call handed over while the other side still spins
// costs no wake-up of a sleeping thread, which is most of the price of a call with a deadline.
constexpr auto kSpin = std::chrono::microseconds(50);

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Spins until done() or kSpin has passed, reading the clock only now and then.
template <typename Done>
void Spin(Done done) {
    const auto until = Clock::now() + kSpin;
    for (unsigned i = 1; !done(); ++i) {
        Relax();
        if (i % 64 == 0 && Clock::now() >= until) return;
    }
}

}  // namespace

struct DeadlineWorker {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<DeadlineJob>> jobs;
    std::atomic<int> queued{0};
    bool retired = false;                // ends once its queue is empty
    std::atomic<bool> exited{false};     // it has ended: nothing posted would run (set under mutex)
    std::atomic<bool> abandoned{false};  // it runs a job its host thread stopped waiting for
    pthread_t thread{};
    unsigned long ident = 0;

    bool Post(std::shared_ptr<DeadlineJob> job) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (exited) return false;
            jobs.push_back(std::move(job));
            queued.fetch_add(1, std::memory_order_release);
        }
        wake.notify_one();
        return true;
    }

    // The next job, or null once retired with nothing left.
    std::shared_ptr<DeadlineJob> Next() {
        Spin([&] { return queued.load(std::memory_order_acquire) != 0; });
        std::unique_lock<std::mutex> lock(mutex);
        wake.wait(lock, [&] { return !jobs.empty() || retired; });
        if (jobs.empty()) {
            exited.store(true);
            return nullptr;
        }
        std::shared_ptr<DeadlineJob> job = std::move(jobs.front());
        jobs.pop_front();
        queued.fetch_sub(1, std::memory_order_relaxed);
        return job;
    }

    void Retire() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            retired = true;
        }
        wake.notify_one();
    }
};

namespace {

// --- the canceller ------------------------------------------------------------------------

struct Canceller {
    std::mutex mutex;  // never held while waiting for the interpreter lock
    std::condition_variable wake;
    std::vector<std::shared_ptr<DeadlineJob>> jobs;
    bool started = false;
};
// Made at its first use and kept: its thread never ends (a forked child gets one of its own).
// Nothing is made while the library is only loaded, which a host may undo.
Canceller* cancellerState = nullptr;
std::once_flag cancellerMade;
Canceller& TheCanceller() {
    std::call_once(cancellerMade, [] {
        if (!cancellerState) cancellerState = new Canceller;
    });
    return *cancellerState;
}

PyRef CallTimeoutClass() {
    PyRef interfacing = PyRef::steal(PyImport_ImportModule("interfacing"));
    PyRef cls = interfacing ? PyRef::steal(PyObject_GetAttrString(interfacing.get(), "CallTimeout")) : PyRef();
    if (!cls) PyErr_Clear();
    return cls;
}

// Every 100 ms while abandoned jobs run: CallTimeout is raised in each again (a member that
// catches it and goes on meets it again), and a new one's warning goes to the log.
void CancellerMain() {
    Canceller& c = TheCanceller();
    PyGILState_STATE outer = PyGILState_Ensure();
    PyThreadState* state = PyEval_SaveThread();
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(c.mutex);
            c.wake.wait(lock, [&] { return !c.jobs.empty(); });
        }
        PyEval_RestoreThread(state);
        {
            PyRef cls = CallTimeoutClass();
            std::vector<std::string> warnings;
            {
                std::lock_guard<std::mutex> lock(c.mutex);
                for (const std::shared_ptr<DeadlineJob>& job : c.jobs) {
                    if (!job->warned) {
                        job->warned = true;
                        warnings.push_back(job->warning);
                    }
                    // A job its worker has not begun is skipped by it; there is nothing to stop.
                    if (cls && job->ident.load()) PyThreadState_SetAsyncExc(job->ident.load(), cls.get());
                }
            }
            for (const std::string& w : warnings) LogRecord("warning", w);
        }
        state = PyEval_SaveThread();
        std::unique_lock<std::mutex> lock(c.mutex);
        c.wake.wait_for(lock, std::chrono::milliseconds(100));
    }
    (void)outer;
}

// The job has ended, with the lock held: it leaves the canceller, and a CallTimeout still pending
// for its thread is withdrawn, so that it never fires in a later call. Whether its warning was
// still to be logged.
bool EndAbandoned(const std::shared_ptr<DeadlineJob>& job) {
    Canceller& c = TheCanceller();
    bool warn = false;
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        job->ended = true;
        warn = !job->warned;
        job->warned = true;
        for (auto it = c.jobs.begin(); it != c.jobs.end();) it = *it == job ? c.jobs.erase(it) : it + 1;
    }
    PyThreadState_SetAsyncExc(job->ident.load(), nullptr);
    return warn;
}

// --- the workers --------------------------------------------------------------------------

void RunJob(DeadlineWorker& w, const std::shared_ptr<DeadlineJob>& job) {
    job->ident.store(w.ident);
    // Its host thread may abandon it meanwhile, under the job's mutex: then it is not begun.
    int queued = HandedCall::kQueued;
    if (job->call.state.compare_exchange_strong(queued, HandedCall::kRunning)) {
        handed_call::SetCurrent(&job->call);
        job->Work();
        handed_call::SetCurrent(nullptr);
    }
    bool abandoned = false;
    {
        std::lock_guard<std::mutex> lock(job->call.mutex);
        abandoned = job->call.state.load() == HandedCall::kAbandoned;
        if (!abandoned) job->call.state.store(HandedCall::kFinished);
    }
    job->call.changed.notify_all();
    if (!abandoned) return;
    if (EndAbandoned(job)) LogRecord("warning", job->warning);
    job->Late();
    w.abandoned.store(false);
}

void WorkerMain(std::shared_ptr<DeadlineWorker> w) {
    // The worker's Python thread state, kept for its life: threading.get_ident() and
    // threading.local stay the same for every call of its host thread.
    PyGILState_STATE outer = PyGILState_Ensure();
    w->ident = PyThread_get_thread_ident();
    PrepareStackDumps();
    PyThreadState* state = PyEval_SaveThread();
    while (std::shared_ptr<DeadlineJob> job = w->Next()) {
        PyEval_RestoreThread(state);
        RunJob(*w, job);
        job.reset();
        state = PyEval_SaveThread();
    }
    PyEval_RestoreThread(state);
    PyGILState_Release(outer);
}

std::shared_ptr<DeadlineWorker> StartWorker() {
    auto w = std::make_shared<DeadlineWorker>();
    std::thread t(WorkerMain, w);
    w->thread = t.native_handle();
    t.detach();
    return w;
}

// This host thread's worker; retired when the thread ends.
#if defined(__GNUC__)
__attribute__((tls_model("initial-exec")))
#endif
thread_local std::shared_ptr<DeadlineWorker>* myWorker = nullptr;

// In the child of a fork only the forking thread is left: its worker and the canceller are gone,
// and their mutexes may have been held. It starts afresh, leaking what the threads owned; a
// component that was busy there stays so, as its member will never end.
void AfterForkInChild() {
    myWorker = nullptr;
    cancellerState = new Canceller;
    ForgetStackDumpWaits();
}

void RetireMine(void*) {
    if (!myWorker) return;
    (*myWorker)->Retire();
    delete myWorker;
    myWorker = nullptr;
}

std::shared_ptr<DeadlineWorker> ThisThreadsWorker() {
    if (!myWorker) {
        static const bool forkHandled = platform::AtFork(nullptr, nullptr, AfterForkInChild);
        (void)forkHandled;
        myWorker = new std::shared_ptr<DeadlineWorker>(StartWorker());
        // Without the thread's exit hook the worker stays for the process; nothing else changes.
        (void)platform::AtThreadExit(RetireMine, nullptr);
        return *myWorker;
    }
    DeadlineWorker& w = **myWorker;
    if (w.abandoned.load() || w.exited.load()) {
        // Still running a job that passed its deadline: it ends once that job has.
        w.Retire();
        *myWorker = StartWorker();
    }
    return *myWorker;
}

}  // namespace

Waited RunByDeadline(const std::shared_ptr<DeadlineJob>& job, Clock::time_point deadline) {
    std::shared_ptr<DeadlineWorker> worker = ThisThreadsWorker();
    if (!worker->Post(job)) return Waited::Abandoned;  // not reached: a worker taken here has not ended
    HandedCall& c = job->call;
    Spin([&] { return c.state.load(std::memory_order_acquire) == HandedCall::kFinished; });
    if (c.state.load(std::memory_order_acquire) == HandedCall::kFinished) return Waited::Finished;
    std::unique_lock<std::mutex> lock(c.mutex);
    for (;;) {
        if (c.state.load() == HandedCall::kFinished) return Waited::Finished;
        if (Clock::now() >= deadline) break;
        if (c.service && !c.served) {
            const std::function<void()>* service = c.service;
            lock.unlock();
            (*service)();
            lock.lock();
            c.served = true;
            c.changed.notify_all();
            continue;
        }
        c.changed.wait_until(lock, deadline);
    }
    // Where the member is, read while it still runs there; a call that ends meanwhile has its answer.
    std::string stack;
    if (c.state.load() == HandedCall::kRunning) {
        lock.unlock();
        stack = DumpStack(worker->thread);
        lock.lock();
        if (c.state.load() == HandedCall::kFinished) return Waited::Finished;
    }
    worker->abandoned.store(true);
    job->Abandon(worker, stack);
    c.state.store(HandedCall::kAbandoned);
    lock.unlock();
    c.changed.notify_all();  // a services call waiting for this thread is refused
    return Waited::Abandoned;
}

void CancelAbandoned(const std::shared_ptr<DeadlineJob>& job) {
    Canceller& c = TheCanceller();
    {
        std::lock_guard<std::mutex> lock(c.mutex);
        if (job->ended) return;  // its worker has logged the warning
        c.jobs.push_back(job);
        if (!c.started) {
            c.started = true;
            std::thread(CancellerMain).detach();
        }
    }
    c.wake.notify_all();
}

bool PostAfter(const std::shared_ptr<DeadlineWorker>& worker, std::shared_ptr<DeadlineJob> job) {
    return worker && worker->Post(std::move(job));
}

void LogRecord(const char* level, const std::string& text) {
    BridgeState* bridge = Bridge();
    if (!bridge || text.empty()) return;
    PendingError keep;
    PyRef message = PyRef::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
    PyRef done = message ? PyRef::steal(PyObject_CallMethod(bridge->logging.get(), level, "O", message.get()))
                         : PyRef();
    if (!done) PyErr_Clear();
}
