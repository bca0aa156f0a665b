// A request run on the host thread's worker by its deadline, on copies of the host's records.
#include "bridge/DeadlineCalls.h"

#include "bridge/BridgeState.h"
#include "bridge/DeadlineWorker.h"
#include "conversion/RecordCopy.h"
#include "conversion/VariantConversion.h"
#include "services/AddInDefBaseTarvoNative.h"

#include <chrono>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The request as the worker sees it: every record and text a copy in the library's memory, so
// that nothing the host owns is touched once the host has stopped waiting.
struct CopiedRequest {
    HostRequest r;
    std::u16string name;
    tVariant value{};
    tVariant out{};
    std::vector<tVariant> params;

    CopiedRequest() = default;
    CopiedRequest(const CopiedRequest&) = delete;
    CopiedRequest& operator=(const CopiedRequest&) = delete;
    ~CopiedRequest() {
        IMemoryManager* own = LibraryMemory();
        for (tVariant& p : params) VariantFree(&p, own);
        VariantFree(&value, own);
        if (r.out == &out) VariantFree(&out, own);
        if (r.text) {
            void* block = r.text;
            own->FreeMemory(&block);
        }
    }

    // False when the library's memory ran out.
    bool CopyFrom(const HostRequest& host) {
        IMemoryManager* own = LibraryMemory();
        r = host;
        r.alloc = own;
        r.text = nullptr;
        if (host.name) {
            name = host.name;
            r.name = name.c_str();
        }
        if (host.value && !CopyRecord(*host.value, &value, own)) return false;
        if (host.value) r.value = &value;
        // GetParamDefValue reads its record and writes its answer into the same one.
        if (host.out) r.out = host.out == host.value ? &value : &out;
        if (host.params && host.count > 0) {
            params.assign(static_cast<std::size_t>(host.count), tVariant{});
            for (std::size_t i = 0; i < params.size(); ++i)
                if (!CopyRecord(host.params[i], &params[i], own)) return false;
            r.params = params.data();
        }
        return true;
    }
};

class RequestJob final : public DeadlineJob {
public:
    RequestJob(BridgeCall call, const DeadlineTarget& target, std::string member)
        : call_(call), target_(target), member_(std::move(member)) {}

    CopiedRequest request;
    long answer = 0;
    std::u16string errorText;  // what the call left in the component's error buffer

    void Work() override {
        // The worker's own reference: the connector outlives the component's if it is destroyed meanwhile.
        PyRef connector = PyRef::borrow(target_.connector);
        answer = GuardedCall(call_, connector.get(), request.r);
        TakeErrorText(&errorText);
    }

    void Late() override {
        // The component is destroyed after this (its destruction waits in this worker's queue).
        std::u16string dropped;  // an exception's text for the host, which has had its answer
        TakeErrorText(&dropped);
        LogLate();
        target_.deadlines->ClearBusy();
    }

private:
    void TakeErrorText(std::u16string* into) {
        WCHAR_T* buffer = target_.errorBuffer;
        if (!buffer || !buffer[0]) return;
        std::size_t n = 0;
        while (n + 1 < kErrorBufferUnits && buffer[n]) ++n;
        into->assign(buffer, n);
        buffer[0] = 0;
    }

    void LogLate() {
        BridgeState* bridge = Bridge();
        if (!bridge) return;
        PendingError keep;
        PyRef text = PyRef::steal(
            PyUnicode_FromFormat("%s ended after its deadline had passed; its result was dropped", member_.c_str()));
        PyRef done = text ? PyRef::steal(PyObject_CallMethod(bridge->logging.get(), "info", "O", text.get())) : PyRef();
        if (!done) PyErr_Clear();
    }

    BridgeCall call_;
    DeadlineTarget target_;
    std::string member_;
};

// The answer's records into the host's blocks; false when the host refused one.
bool Deliver(const CopiedRequest& copied, HostRequest& host) {
    if (host.out && copied.r.out) {
        if (!CopyRecord(*copied.r.out, host.out, host.alloc)) return false;
    }
    if (copied.r.text) {
        host.text = CopyText(copied.r.text, host.alloc);
        if (!host.text) return false;
    }
    return true;
}

}  // namespace

long GuardedCallByDeadline(BridgeCall call, const DeadlineTarget& target, HostRequest& request,
                           const ComponentDeadlines::Plan& plan, WatchedAnswer* said) {
    const Outcome& row = RowOf(call);
    const auto start = Clock::now();
    auto job = std::make_shared<RequestJob>(call, target, plan.member);
    if (!job->request.CopyFrom(request)) {
        said->message = u"MemoryError: no memory for a copy of the call's arguments";
        return row.onBaseException;
    }
    const auto deadline = start +
                          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(plan.seconds));
    std::string stack;
    const Waited waited = RunByDeadline(
        job, deadline,
        [&](std::shared_ptr<DeadlineWorker> worker) {
            const std::string where = !stack.empty() ? stack
                                      : job->call.state.load() == HandedCall::kQueued
                                          ? std::string("it had not begun: it waited for the interpreter lock\n")
                                          : std::string("its stack could not be read in time\n");
            const std::string tail = " passed its deadline of " + DeadlineText(plan.seconds) +
                                     "; the host's call returned, and CallTimeout is raised in it until it stops. "
                                     "Where it was:\n" +
                                     where;
            job->warning = "CallTimeout: " + plan.member + tail;
            said->message = u"CallTimeout: " + plan.member16 + Ascii16(tail);
            target.deadlines->MarkBusy(plan.member16, plan.seconds, std::move(worker));
        },
        &stack);
    if (waited == Waited::Abandoned) {
        CancelAbandoned(job);
        return row.onBaseException;
    }
    said->message = std::move(job->errorText);
    if (!Deliver(job->request, request)) {
        if (request.out) std::memset(request.out, 0, sizeof *request.out);
        said->message = u"MemoryError: the host allocator refused a block for the result";
        return row.onException;
    }
    return job->answer;
}
