// The host requests of a component that has deadlines: each one answers at once while the
// component is busy, runs on the host thread when it has no deadline, and otherwise on the host
// thread's worker, returning by its deadline.
#pragma once

#include "bridge/BridgeCalls.h"
#include "bridge/ComponentDeadlines.h"
#include "services/ErrorTexts.h"

#include <memory>
#include <string>

// What a request needs of its component besides the request.
struct DeadlineTarget {
    PyObject* connector;  // borrowed from the component
    ErrorBuffer* errorBuffer;
    std::shared_ptr<ComponentDeadlines> deadlines;
};

// How a watched request went, for the component to tell the host.
struct WatchedAnswer {
    std::u16string message;    // for the host as message 1006: the call's own text; empty: none
    std::u16string left;       // what Python code left outside calls meanwhile, relayed after it
    bool relayBuffer = false;  // it ran on the host thread: its text and the buffer are relayed as usual
};

// The request with the plan's deadline (seconds > 0): runs on copies of the host's records on the
// worker and answers as GuardedCall does, or the request's failure with the deadline's message.
long GuardedCallByDeadline(BridgeCall call, const DeadlineTarget& target, HostRequest& request,
                           const ComponentDeadlines::Plan& plan, WatchedAnswer* said);

// Im<request> for a component whose requests are watched.
template <BridgeCall call, typename... HostArgs>
AnswerOf<call> ImWatched(const DeadlineTarget& target, IMemoryManager* alloc, WatchedAnswer* said, HostArgs... args) {
    HostRequest r;
    r.alloc = alloc;
    request_fill::Fill<call>(r, std::index_sequence_for<HostArgs...>{}, args...);
    const ComponentDeadlines::Plan plan = target.deadlines->PlanFor(call, r.member);
    long answer = 0;
    if (!plan.busy.empty()) {
        said->message = plan.busy;
        return Unanswered<call>();
    }
    if (plan.seconds > 0) {
        answer = GuardedCallByDeadline(call, target, r, plan, said);
    } else {
        said->relayBuffer = true;
        answer = GuardedCall(call, target.connector, r);
    }
    return AnswerFrom<call>(answer, r);
}
