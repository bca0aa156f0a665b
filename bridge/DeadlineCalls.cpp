// A request run on the host thread's worker by its deadline, on copies of the host's records.
#include "bridge/DeadlineCalls.h"

#include "bridge/BridgeState.h"
#include "bridge/DeadlineWorker.h"
#include "conversion/RecordCopy.h"
#include "conversion/VariantConversion.h"
#include "services/ErrorTexts.h"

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
    tVariant few[4]{};  // the parameters of most calls, without an allocation
    std::vector<tVariant> many;

    tVariant* params_ = nullptr;

    CopiedRequest() = default;
    CopiedRequest(const CopiedRequest&) = delete;
    CopiedRequest& operator=(const CopiedRequest&) = delete;
    ~CopiedRequest() {
        IMemoryManager* own = LibraryMemory();
        for (long i = 0; params_ && i < r.count; ++i) VariantFree(&params_[i], own);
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
        // Every byte, for the test of whether the call wrote its answer.
        std::memset(&value, 0, sizeof value);
        std::memset(&out, 0, sizeof out);
        std::memset(few, 0, sizeof few);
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
            const std::size_t n = static_cast<std::size_t>(host.count);
            if (n > sizeof few / sizeof few[0]) many.assign(n, tVariant{});
            params_ = n > sizeof few / sizeof few[0] ? many.data() : few;
            r.params = params_;
            for (std::size_t i = 0; i < n; ++i)
                if (!CopyRecord(host.params[i], &params_[i], own)) {
                    r.count = static_cast<long>(i);  // the copies so far are freed
                    return false;
                }
        }
        return true;
    }
};

class RequestJob final : public DeadlineJob {
public:
    RequestJob(BridgeCall call, const DeadlineTarget& target) : call_(call), target_(target) {}

    CopiedRequest request;
    long answer = 0;
    std::u16string errorText;  // the call's own exception text
    std::u16string leftText;   // what was left in the component's buffer, outside its calls

    void Work() override {
        // The worker's own reference: the connector outlives the component's if it is destroyed meanwhile.
        PyRef connector = PyRef::borrow(target_.connector);
        {
            // The call's text is its own on the worker as on the host thread.
            CallErrorText own(target_.errorBuffer);
            answer = GuardedCall(call_, connector.get(), request.r);
            errorText = own.text();
        }
        TakeLeftText(&leftText);
    }

    // Set for the host thread's wait only.
    const ComponentDeadlines::Plan* plan = nullptr;
    WatchedAnswer* said = nullptr;

    void Abandon(std::shared_ptr<DeadlineWorker> worker, const std::string& stack) override {
        const std::string where = !stack.empty() ? stack
                                  : call.state.load() == HandedCall::kQueued
                                      ? std::string("it had not begun: it waited for the interpreter lock\n")
                                      : std::string("its stack could not be read in time\n");
        const std::string tail = " passed its deadline of " + DeadlineText(plan->seconds) +
                                 "; the host's call returned, and CallTimeout is raised in it until it stops. "
                                 "Where it was:\n" +
                                 where;
        const ComponentDeadlines::Name name = target_.deadlines->NameOf(call_, request.r.member);
        member_ = name.text;
        warning = "CallTimeout: " + name.text + tail;
        said->message = u"CallTimeout: " + name.text16 + Ascii16(tail);
        target_.deadlines->MarkBusy(name.text16, plan->seconds, std::move(worker));
    }

    void Late() override {
        // The component is destroyed after this (its destruction waits in this worker's queue).
        // The call's own text, if any, is dropped with it: the host has had its answer.
        LogLate();
        target_.deadlines->ClearBusy();
    }

private:
    void TakeLeftText(std::u16string* into) {
        WCHAR_T text[kErrorBufferUnits];
        if (TakeWaitingText(target_.errorBuffer, text)) into->assign(text);
    }

    void LogLate() { LogRecord("info", member_ + " ended after its deadline had passed; its result was dropped"); }

    BridgeCall call_;
    DeadlineTarget target_;
    std::string member_;  // set when it is abandoned
};

// The answer's records into the host's blocks; false when the host refused one.
bool Deliver(const CopiedRequest& copied, HostRequest& host) {
    // A record the call did not write stays as the host left it, as without a deadline.
    static const tVariant kUnwritten{};
    if (host.out && copied.r.out && std::memcmp(copied.r.out, &kUnwritten, sizeof kUnwritten) != 0) {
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
    auto job = std::make_shared<RequestJob>(call, target);
    if (!job->request.CopyFrom(request)) {
        said->message = u"MemoryError: no memory for a copy of the call's arguments";
        return row.onBaseException;
    }
    const auto deadline = start +
                          std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(plan.seconds));
    job->plan = &plan;
    job->said = said;
    const Waited waited = RunByDeadline(job, deadline);
    if (waited == Waited::Abandoned) {
        CancelAbandoned(job);
        return row.onBaseException;
    }
    said->message = std::move(job->errorText);
    said->left = std::move(job->leftText);
    if (!Deliver(job->request, request)) {
        if (request.out) std::memset(request.out, 0, sizeof *request.out);
        said->message = u"MemoryError: the host allocator refused a block for the result";
        return row.onException;
    }
    return job->answer;
}
