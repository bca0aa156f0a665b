// A host services object that records every call and keeps a settings store in memory.
#include "RecordingAddInDefBase.h"

#include <cstring>

#include "HostText.h"

namespace {

// A record rebuilt from a host-side copy, its text or bytes in a block from the allocator.
// False when a block was needed and refused.
bool FillFromCopy(IMemoryManager& alloc, const HostValue& h, tVariant* out) {
    // Text or bytes whose pointer was null skip both allocating branches and are rebuilt from the
    // scalar part, so a null pointer is not mistaken for a refused block.
    if (h.vt == VTYPE_PWSTR && !h.nullPointer) {
        *out = MakeString16(alloc, h.text);
        return out->pwstrVal != nullptr;
    }
    if ((h.vt == VTYPE_PSTR || h.vt == VTYPE_BLOB) && !h.nullPointer) {
        *out = h.vt == VTYPE_PSTR ? MakePstr(alloc, h.bytes) : MakeBlob(alloc, h.bytes);
        return out->pstrVal != nullptr;
    }
    *out = h.scalar;
    out->vt = h.vt;
    return true;
}

}  // namespace

RecordingAddInDefBase::RecordingAddInDefBase(IMemoryManager* alloc) : alloc_(alloc) {}

RecordingAddInDefBase::~RecordingAddInDefBase() = default;

// The allocator is borrowed, not owned. While it is null, Read answers false for stored settings
// and gives no description with a refusal.
void RecordingAddInDefBase::setAllocator(IMemoryManager* alloc) {
    std::lock_guard<std::mutex> lock(mutex_);
    alloc_ = alloc;
}

// The caller must already hold mutex_, which is not recursive; the same goes for resultLocked.
void RecordingAddInDefBase::countLocked(HostOp op) { ++calls_[op]; }

// The hook is copied under the lock and run after it is released. It can therefore call this
// object's other methods without deadlock, and replacing itself through setHook does not destroy
// the function being run.
void RecordingAddInDefBase::runHook(HostOp op) {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = hooks_.find(op);
        if (it != hooks_.end()) hook = it->second;
    }
    if (hook) hook();
}

// An empty function removes the hook for that operation.
void RecordingAddInDefBase::setHook(HostOp op, std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (hook)
        hooks_[op] = std::move(hook);
    else
        hooks_.erase(op);
}

// An operation without a set result succeeds.
bool RecordingAddInDefBase::resultLocked(HostOp op) const {
    auto it = results_.find(op);
    return it == results_.end() ? true : it->second;
}

// The hook runs before the call is counted and recorded, so it sees the state from before this
// call; the other host operations keep the same order. The message is stored even when the set
// answer is false.
bool RecordingAddInDefBase::AddError(unsigned short wcode, const WCHAR_T* source, const WCHAR_T* descr, long scode) {
    runHook(HostOp::AddError);
    std::lock_guard<std::mutex> lock(mutex_);
    countLocked(HostOp::AddError);
    messages_.push_back(HostMessage{wcode, FromHostText(source), FromHostText(descr), scode});
    return resultLocked(HostOp::AddError);
}

bool RecordingAddInDefBase::Read(WCHAR_T* wszPropName, tVariant* pVal, long* pErrCode, WCHAR_T** errDescriptor) {
    runHook(HostOp::Read);
    std::lock_guard<std::mutex> lock(mutex_);
    countLocked(HostOp::Read);
    const std::string name = FromHostText(wszPropName);
    // Refusals are looked up first, so a refused name fails with its own code even if a setting of
    // that name exists or the set result is true.
    auto refused = refusals_.find(name);
    if (refused != refusals_.end()) {
        if (pErrCode) *pErrCode = refused->second.code;
        if (errDescriptor && refused->second.description && alloc_) {
            // The description goes to the caller in a block from the allocator. If that block is
            // refused, *errDescriptor keeps its old value and the code alone tells of the refusal.
            if (WCHAR_T* d = NewHostText(*alloc_, std::string_view(*refused->second.description))) *errDescriptor = d;
        }
        return false;
    }
    auto found = settings_.find(name);
    // Failures other than a listed refusal report code 0, which lets the caller tell a missing
    // setting from a refused one. A null name reads as "" in the lookup, so it is tested here
    // separately.
    if (!wszPropName || !pVal || found == settings_.end() || !alloc_ || !resultLocked(HostOp::Read)) {
        if (pErrCode) *pErrCode = 0;
        return false;
    }
    // The record is built in a local, so *pVal is left as it was when the allocator refuses the
    // block.
    tVariant v = MakeEmpty();
    if (!FillFromCopy(*alloc_, found->second, &v)) {
        if (pErrCode) *pErrCode = 0;
        return false;
    }
    *pVal = v;
    return true;
}

bool RecordingAddInDefBase::Write(WCHAR_T* wszPropName, tVariant* pVar) {
    runHook(HostOp::Write);
    std::lock_guard<std::mutex> lock(mutex_);
    countLocked(HostOp::Write);
    // The call has been counted by now, so callCount includes writes that fail. A false result
    // leaves the stored value unchanged.
    if (!wszPropName || !pVar || !resultLocked(HostOp::Write)) return false;
    settings_[FromHostText(wszPropName)] = CopyVariant(*pVar);
    return true;
}

// The profile name is recorded whatever the answer, as with AddError and ExternalEvent; a null
// name is stored as "".
bool RecordingAddInDefBase::RegisterProfileAs(WCHAR_T* wszProfileName) {
    runHook(HostOp::RegisterProfileAs);
    std::lock_guard<std::mutex> lock(mutex_);
    countLocked(HostOp::RegisterProfileAs);
    profiles_.push_back(FromHostText(wszProfileName));
    return resultLocked(HostOp::RegisterProfileAs);
}

bool RecordingAddInDefBase::SetEventBufferDepth(long lDepth) {
    runHook(HostOp::SetEventBufferDepth);
    std::lock_guard<std::mutex> lock(mutex_);
    countLocked(HostOp::SetEventBufferDepth);
    // Here a false result also blocks the change, and the old depth stays.
    if (!resultLocked(HostOp::SetEventBufferDepth)) return false;
    depth_ = lDepth;
    return true;
}

// This is the component's request, so it runs the hook and is counted; eventBufferDepth() reads
// the same value without either.
long RecordingAddInDefBase::GetEventBufferDepth() {
    runHook(HostOp::GetEventBufferDepth);
    std::lock_guard<std::mutex> lock(mutex_);
    countLocked(HostOp::GetEventBufferDepth);
    return depth_;
}

bool RecordingAddInDefBase::ExternalEvent(WCHAR_T* wszSource, WCHAR_T* wszMessage, WCHAR_T* wszData) {
    runHook(HostOp::ExternalEvent);
    std::lock_guard<std::mutex> lock(mutex_);
    countLocked(HostOp::ExternalEvent);
    events_.push_back(ExternalEventRecord{FromHostText(wszSource), FromHostText(wszMessage), FromHostText(wszData)});
    return resultLocked(HostOp::ExternalEvent);
}

void RecordingAddInDefBase::CleanEventBuffer() {
    runHook(HostOp::CleanEventBuffer);
    std::lock_guard<std::mutex> lock(mutex_);
    countLocked(HostOp::CleanEventBuffer);
    // Recorded events are kept: externalEvents() still returns those sent before the clean.
    ++cleans_;
}

bool RecordingAddInDefBase::SetStatusLine(WCHAR_T* wszStatusLine) {
    runHook(HostOp::SetStatusLine);
    std::lock_guard<std::mutex> lock(mutex_);
    countLocked(HostOp::SetStatusLine);
    if (!resultLocked(HostOp::SetStatusLine)) return false;
    // Null text is stored as "", which differs from the empty optional that ResetStatusLine
    // leaves.
    status_ = FromHostText(wszStatusLine);
    return true;
}

void RecordingAddInDefBase::ResetStatusLine() {
    runHook(HostOp::ResetStatusLine);
    std::lock_guard<std::mutex> lock(mutex_);
    countLocked(HostOp::ResetStatusLine);
    status_.reset();
    ++resets_;
}

// A copy is returned, as from the other accessors, so a test can go through it while another
// thread adds messages.
std::vector<HostMessage> RecordingAddInDefBase::messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

// Only the stored messages go; callCount for AddError is unchanged.
void RecordingAddInDefBase::clearMessages() {
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.clear();
}

std::vector<std::string> RecordingAddInDefBase::profiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return profiles_;
}

long RecordingAddInDefBase::eventBufferDepth() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return depth_;
}

std::vector<ExternalEventRecord> RecordingAddInDefBase::externalEvents() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
}

std::optional<std::string> RecordingAddInDefBase::statusLine() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return status_;
}

int RecordingAddInDefBase::resetStatusCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return resets_;
}

int RecordingAddInDefBase::cleanEventBufferCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return cleans_;
}

std::size_t RecordingAddInDefBase::callCount(HostOp op) const {
    std::lock_guard<std::mutex> lock(mutex_);
    // The lookup uses find because operator[] would insert an entry and cannot be used in a const
    // method.
    auto it = calls_.find(op);
    return it == calls_.end() ? 0 : it->second;
}

// This fills the same store as Write but runs no hook, counts no call and ignores set results, so
// a test can prepare settings unnoticed.
void RecordingAddInDefBase::putSetting(const std::string& name, const tVariant& value) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_[name] = CopyVariant(value);
}

std::optional<HostValue> RecordingAddInDefBase::setting(const std::string& name) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = settings_.find(name);
    if (it == settings_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> RecordingAddInDefBase::settingNames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> names;
    for (const auto& entry : settings_) names.push_back(entry.first);
    return names;
}

// Read refusals are held separately and outlast this; clearReadRefusals drops them.
void RecordingAddInDefBase::clearSettings() {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_.clear();
}

// A second refusal for a name replaces the first. With no description Read leaves *errDescriptor
// alone, while "" gives the caller a block holding just the terminator.
void RecordingAddInDefBase::refuseRead(std::string name, long code, std::optional<std::string> description) {
    std::lock_guard<std::mutex> lock(mutex_);
    refusals_[std::move(name)] = Refusal{code, std::move(description)};
}

void RecordingAddInDefBase::clearReadRefusals() {
    std::lock_guard<std::mutex> lock(mutex_);
    refusals_.clear();
}

void RecordingAddInDefBase::setAddErrorResult(bool r) { setResult(HostOp::AddError, r); }

// What false does depends on the operation: Read, Write, SetEventBufferDepth and SetStatusLine
// then do nothing beyond the hook and count, while AddError, RegisterProfileAs and ExternalEvent
// still record. CleanEventBuffer, ResetStatusLine and GetEventBufferDepth do not consult it.
void RecordingAddInDefBase::setResult(HostOp op, bool r) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_[op] = r;
}

// --- ForwardingAddInDefBase -------------------------------------------------------------------

ForwardingAddInDefBase::ForwardingAddInDefBase(IAddInDefBase& target)
    : target_(target), owner_(std::this_thread::get_id()) {}

ForwardingAddInDefBase::~ForwardingAddInDefBase() = default;

// On the thread that constructed the object the call runs directly, since queuing it there would
// wait for a serve() that same thread could not reach. Any other thread queues a pointer to a task
// on its own stack and blocks until serve() marks it done, which keeps the task, the answer and
// the captured arguments alive meanwhile.
template <typename R>
R ForwardingAddInDefBase::forward(const std::function<R()>& call) {
    if (std::this_thread::get_id() == owner_) return call();
    R answer{};
    Task task;
    task.run = [&] { answer = call(); };
    std::unique_lock<std::mutex> lock(mutex_);
    waiting_.push_back(&task);
    ++forwarded_;
    // Callers awaiting answers and waitForCall share one condition variable, so all are woken; a
    // single notification could reach a thread whose condition is still false.
    changed_.notify_all();
    changed_.wait(lock, [&] { return task.done; });
    return answer;
}

// Returns at once if a call is already queued. It takes nothing from the queue, so serve() must
// follow to run the call.
void ForwardingAddInDefBase::waitForCall() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return !waiting_.empty(); });
}

// Call this on the owner's thread, because the tasks run wherever it is called. It does not wait:
// with nothing queued it returns 0.
std::size_t ForwardingAddInDefBase::serve() {
    std::deque<Task*> tasks;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taking the whole queue lets the tasks run without the lock. A call queued meanwhile
        // waits for the next serve().
        tasks.swap(waiting_);
    }
    for (Task* t : tasks) t->run();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting done under the lock makes each answer visible to its waiting caller. Once the
        // lock is released a caller may return and destroy its task, so the pointers must not be
        // followed after this block.
        for (Task* t : tasks) t->done = true;
    }
    changed_.notify_all();
    return tasks.size();
}

// Calls made directly on the owner's thread are not included.
std::size_t ForwardingAddInDefBase::forwardedCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return forwarded_;
}

bool ForwardingAddInDefBase::AddError(unsigned short wcode, const WCHAR_T* source, const WCHAR_T* descr, long scode) {
    return forward<bool>([&] { return target_.AddError(wcode, source, descr, scode); });
}

// The target writes through pVal, pErrCode and errDescriptor on the serving thread, before the
// blocked caller resumes and reads them.
bool ForwardingAddInDefBase::Read(WCHAR_T* wszPropName, tVariant* pVal, long* pErrCode, WCHAR_T** errDescriptor) {
    return forward<bool>([&] { return target_.Read(wszPropName, pVal, pErrCode, errDescriptor); });
}

bool ForwardingAddInDefBase::Write(WCHAR_T* wszPropName, tVariant* pVar) {
    return forward<bool>([&] { return target_.Write(wszPropName, pVar); });
}

bool ForwardingAddInDefBase::RegisterProfileAs(WCHAR_T* wszProfileName) {
    return forward<bool>([&] { return target_.RegisterProfileAs(wszProfileName); });
}

bool ForwardingAddInDefBase::SetEventBufferDepth(long lDepth) {
    return forward<bool>([&] { return target_.SetEventBufferDepth(lDepth); });
}

long ForwardingAddInDefBase::GetEventBufferDepth() {
    return forward<long>([&] { return target_.GetEventBufferDepth(); });
}

bool ForwardingAddInDefBase::ExternalEvent(WCHAR_T* wszSource, WCHAR_T* wszMessage, WCHAR_T* wszData) {
    return forward<bool>([&] { return target_.ExternalEvent(wszSource, wszMessage, wszData); });
}

void ForwardingAddInDefBase::CleanEventBuffer() {
    // forward() stores an answer of type R, which cannot be void, so a dummy true is returned and
    // dropped.
    forward<bool>([&] {
        target_.CleanEventBuffer();
        return true;
    });
}

bool ForwardingAddInDefBase::SetStatusLine(WCHAR_T* wszStatusLine) {
    return forward<bool>([&] { return target_.SetStatusLine(wszStatusLine); });
}

void ForwardingAddInDefBase::ResetStatusLine() {
    forward<bool>([&] {
        target_.ResetStatusLine();
        return true;
    });
}
