// CAddInNative: each host request goes to the bridge function of the same name, Im<request>.
#include "component/CAddInNative.h"

#include "bridge/DeadlineCalls.h"
#include "bridge/DeadlineWorker.h"
#include "bridge/intermedTarvoNative.h"
#include "component/SettingsModule.h"
#include "conversion/NameCopy.h"

#include <string>

namespace {
const WCHAR_T kExtensionName[] = u"TarvoNative";
const WCHAR_T kErrorSource[] = u"TarvoNative";
constexpr unsigned short kExceptionMessageCode = 1006;
}  // namespace

CAddInNative::CAddInNative() : deadlines_(std::make_shared<ComponentDeadlines>(settings::CallTimeout())) {}

CAddInNative::~CAddInNative() {
    if (!connector_) return;
    ForgetDeadlines(connector_.get());
    // Detaches this component's services object before the reference goes.
    ImRelease(std::move(connector_), &errorBuffer_);
}

void CAddInNative::SetConnector(LockingRef connector) {
    connector_ = std::move(connector);
    if (connector_) RegisterDeadlines(connector_.get(), deadlines_);
}

namespace {
struct DestroyJob final : DeadlineJob {
    CAddInNative* component;
    std::function<void()> after;
    void Work() override {
        delete component;
        after();
    }
};
}  // namespace

bool CAddInNative::DestroyLater(std::function<void()> after) {
    std::shared_ptr<DeadlineWorker> worker = deadlines_->BusyWorker();
    if (!worker) return false;
    // The host may free its objects once this returns: they are out of Python's reach first.
    RefuseHostCalls(&errorBuffer_);
    auto job = std::make_shared<DestroyJob>();
    job->component = this;
    job->after = std::move(after);
    return PostAfter(worker, std::move(job));
}

template <BridgeCall call, typename... HostArgs>
AnswerOf<call> CAddInNative::Forward(HostArgs... args) {
    AnswerOf<call> result = Unanswered<call>();
    if (!Ready()) return result;
    if (deadlines_->Watched()) return ForwardWatched<call>(args...);
    CallErrorText own(&errorBuffer_);
    try {
        result = Im<call>(connector_.get(), allocator_, args...);
    } catch (...) {
        // Nothing may unwind into the host.
    }
    RelayErrors(own);
    return result;
}

template <BridgeCall call, typename... HostArgs>
AnswerOf<call> CAddInNative::ForwardWatched(HostArgs... args) {
    AnswerOf<call> result = Unanswered<call>();
    CallErrorText own(&errorBuffer_);  // for a request that runs on this thread
    WatchedAnswer said;
    try {
        result = ImWatched<call>(DeadlineTarget{connector_.get(), &errorBuffer_, deadlines_}, allocator_, &said,
                                 args...);
    } catch (...) {
        // Nothing may unwind into the host.
    }
    if (said.relayBuffer) {
        RelayErrors(own);
        return result;
    }
    // Taken on the worker, which held the interpreter lock: this thread never waits for it here.
    Relay(said.message.c_str());
    Relay(said.left.c_str());
    return result;
}

void CAddInNative::HandOver() {
    if (handedOver_) return;
    if (!allocator_ || !connection_ || !connector_) return;
    ImSetInteractor(connector_.get(), connection_, allocator_, &errorBuffer_);
    handedOver_ = true;
}

void CAddInNative::Relay(const WCHAR_T* text) {
    if (connection_ && text[0] != 0) connection_->AddError(kExceptionMessageCode, kErrorSource, text, 0);
}

void CAddInNative::RelayErrors(const CallErrorText& call) {
    // The call's own text was written on this thread, during the call: no other call can reach it.
    Relay(call.text());
    if (!connection_) return;
    WCHAR_T text[kErrorBufferUnits];
    if (TakeWaitingText(&errorBuffer_, text)) Relay(text);
}

bool CAddInNative::Init(void* disp) {
    connection_ = static_cast<IAddInDefBase*>(disp);
    CallErrorText own(&errorBuffer_);
    HandOver();
    RelayErrors(own);
    return connection_ != nullptr;
}

bool CAddInNative::setMemManager(void* mem) {
    allocator_ = static_cast<IMemoryManager*>(mem);
    HandOver();
    return allocator_ != nullptr;
}

long CAddInNative::GetInfo() { return 2000; }

// Nothing is released here; the connector lives until the destructor.
void CAddInNative::Done() {}

bool CAddInNative::RegisterExtensionAs(WCHAR_T** wsExtensionName) {
    if (!allocator_) return false;
    HandOver();
    // Counted in units, while AllocMemory takes bytes: 12 units of 2 bytes ask for 24.
    constexpr std::size_t units = sizeof(kExtensionName) / sizeof(WCHAR_T);  // 11 and the terminator
    void* block = nullptr;
    if (wsExtensionName && allocator_->AllocMemory(&block, units * sizeof(WCHAR_T)) && block) {
        *wsExtensionName = static_cast<WCHAR_T*>(block);
        CopyName(units, wsExtensionName, kExtensionName);
    }
    return true;
}

long CAddInNative::GetNProps() { return Forward<BridgeCall::GetNProps>(); }

long CAddInNative::FindProp(const WCHAR_T* wsPropName) { return Forward<BridgeCall::FindProp>(wsPropName); }

const WCHAR_T* CAddInNative::GetPropName(long lPropNum, long lPropAlias) {
    return Forward<BridgeCall::GetPropName>(lPropNum, lPropAlias);
}

bool CAddInNative::GetPropVal(const long lPropNum, tVariant* pvarPropVal) {
    return Forward<BridgeCall::GetPropVal>(lPropNum, pvarPropVal);
}

bool CAddInNative::SetPropVal(const long lPropNum, tVariant* varPropVal) {
    return Forward<BridgeCall::SetPropVal>(lPropNum, varPropVal);
}

bool CAddInNative::IsPropReadable(const long lPropNum) { return Forward<BridgeCall::IsPropReadable>(lPropNum); }

bool CAddInNative::IsPropWritable(const long lPropNum) { return Forward<BridgeCall::IsPropWritable>(lPropNum); }

long CAddInNative::GetNMethods() { return Forward<BridgeCall::GetNMethods>(); }

long CAddInNative::FindMethod(const WCHAR_T* wsMethodName) { return Forward<BridgeCall::FindMethod>(wsMethodName); }

const WCHAR_T* CAddInNative::GetMethodName(const long lMethodNum, const long lMethodAlias) {
    return Forward<BridgeCall::GetMethodName>(lMethodNum, lMethodAlias);
}

long CAddInNative::GetNParams(const long lMethodNum) { return Forward<BridgeCall::GetNParams>(lMethodNum); }

bool CAddInNative::GetParamDefValue(const long lMethodNum, const long lParamNum, tVariant* pvarParamDefValue) {
    return Forward<BridgeCall::GetParamDefValue>(lMethodNum, lParamNum, pvarParamDefValue);
}

bool CAddInNative::HasRetVal(const long lMethodNum) { return Forward<BridgeCall::HasRetVal>(lMethodNum); }

bool CAddInNative::CallAsProc(const long lMethodNum, tVariant* paParams, const long lSizeArray) {
    return Forward<BridgeCall::CallAsProc>(lMethodNum, paParams, lSizeArray);
}

// Becomes Im<CallAsFunc>(connector, allocator, lMethodNum, pvarRetValue, paParams, lSizeArray);
// the pointers pass unchanged, so the bridge works on the host's own variants.
bool CAddInNative::CallAsFunc(const long lMethodNum, tVariant* pvarRetValue, tVariant* paParams,
                              const long lSizeArray) {
    return Forward<BridgeCall::CallAsFunc>(lMethodNum, pvarRetValue, paParams, lSizeArray);
}

// Needs neither connector nor interpreter lock; a null name leaves the previous one in place.
void CAddInNative::SetLocale(const WCHAR_T* loc) {
    // Only kept: the process locale is the host's own (its printf and strtod follow it), and the
    // library's text conversions do not depend on it.
    if (!loc) return;
    try {
        localeName_ = loc;
    } catch (...) {
        // no memory for the name: the one kept before stays
    }
}
