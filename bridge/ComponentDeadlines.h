// What a component's calls with a deadline need to know without the interpreter lock: the
// component's own deadline, each member's (the connector publishes them for the current scope),
// and whether a call of it passed its deadline and still runs.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/BridgeCalls.h"

struct DeadlineWorker;

class ComponentDeadlines {
public:
    // `seconds`: the component's deadline to begin with (the call_timeout setting); 0: none.
    explicit ComponentDeadlines(double seconds);

    // What a request of the host will run with: its deadline in seconds (0: none), or the busy
    // answer. Without the lock.
    struct Plan {
        double seconds = 0;
        std::u16string busy;  // not empty: the component is busy, and this is what the host is told
    };
    Plan PlanFor(BridgeCall call, long member);
    // The name of the member a request calls, for messages: UTF-8 for the log, and host text.
    struct Name {
        std::string text;
        std::u16string text16;
    };
    Name NameOf(BridgeCall call, long member);
    // Whether anything can give a request a deadline or a busy answer: the one test that calls
    // without a deadline pay.
    bool Watched() const { return watched_.load(std::memory_order_relaxed); }

    void SetComponentDeadline(double seconds);
    double ComponentDeadline();
    struct Member {
        std::string name;
        std::u16string name16;
        double seconds;  // below 0: the component's deadline; 0: none
    };
    void Publish(std::vector<Member> methods, std::vector<Member> properties);

    // A call of `member` passed its deadline of `seconds` and runs on `worker` until it ends.
    void MarkBusy(const std::u16string& member, double seconds, std::shared_ptr<DeadlineWorker> worker);
    void ClearBusy();
    // The worker that runs the abandoned call, or null when the component is not busy.
    std::shared_ptr<DeadlineWorker> BusyWorker();

private:
    void Rewatch();  // under mutex_
    // The member table a request's number counts in: methods, properties, or none.
    const std::vector<Member>* TableFor(BridgeCall call) const;

    std::mutex mutex_;
    std::atomic<bool> watched_{false};
    double component_ = 0;
    std::vector<Member> methods_, properties_;
    std::u16string busy_;
    std::shared_ptr<DeadlineWorker> busyWorker_;
};

// "30 s", "0.5 s": a deadline as messages show it.
std::string DeadlineText(double seconds);
// ASCII text as host text.
std::u16string Ascii16(const std::string& text);

// The components by connector, for the functions that Python code calls (the connector's
// publication, interfacing.set_call_timeout). Needs nothing but its own mutex.
void RegisterDeadlines(PyObject* connector, std::shared_ptr<ComponentDeadlines> deadlines);
void ForgetDeadlines(PyObject* connector);
std::shared_ptr<ComponentDeadlines> DeadlinesOf(PyObject* connector);

// intermedTarvoNative._publish_deadlines(connector, methods, properties), each a sequence of
// (name, seconds) in table order; and _set_call_timeout(seconds) for the called component.
PyObject* PublishDeadlinesPy(PyObject* module, PyObject* args);
PyObject* SetCallTimeoutPy(PyObject* module, PyObject* arg);
PyObject* CallTimeoutPy(PyObject* module, PyObject* noargs);
