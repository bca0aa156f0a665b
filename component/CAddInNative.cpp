// CAddInNative: each host request goes to the bridge function of the same name.
#include "component/CAddInNative.h"

#include "bridge/intermedTarvoNative.h"
#include "conversion/NameCopy.h"

#include <string>

namespace {
const WCHAR_T kExtensionName[] = u"TarvoNative";
const WCHAR_T kErrorSource[] = u"TarvoNative";
constexpr unsigned short kExceptionMessageCode = 1006;
}  // namespace

CAddInNative::CAddInNative() = default;

CAddInNative::~CAddInNative() {
    if (connector_) {
        // Detaches this component's services object before the reference goes.
        ImRelease(connector_, errorBuffer_);
        connector_ = nullptr;
    }
}

void CAddInNative::SetConnector(PyObject* connector) { connector_ = connector; }

template <typename R, typename Call>
R CAddInNative::Forward(R notReady, Call call) {
    if (!Ready()) return notReady;
    R result = notReady;
    try {
        result = call();
    } catch (...) {
        // Nothing may unwind into the host.
    }
    RelayError();
    return result;
}

void CAddInNative::HandOver() {
    if (handedOver_) return;
    if (!allocator_ || !connection_ || !connector_) return;
    ImSetInteractor(connector_, connection_, allocator_, errorBuffer_);
    handedOver_ = true;
}

void CAddInNative::RelayError() {
    if (!connection_ || errorBuffer_[0] == 0) return;
    WCHAR_T text[kErrorBufferUnits];
    {
        // A Python thread may be writing the buffer; copy and clear it under the lock.
        GilGuard gil;
        for (std::size_t i = 0; i < kErrorBufferUnits; ++i) text[i] = errorBuffer_[i];
        errorBuffer_[0] = 0;
    }
    text[kErrorBufferUnits - 1] = 0;
    connection_->AddError(kExceptionMessageCode, kErrorSource, text, 0);
}

bool CAddInNative::Init(void* disp) {
    connection_ = static_cast<IAddInDefBase*>(disp);
    HandOver();
    RelayError();
    return connection_ != nullptr;
}

bool CAddInNative::setMemManager(void* mem) {
    allocator_ = static_cast<IMemoryManager*>(mem);
    HandOver();
    return allocator_ != nullptr;
}

long CAddInNative::GetInfo() { return 2000; }

void CAddInNative::Done() {}

bool CAddInNative::RegisterExtensionAs(WCHAR_T** wsExtensionName) {
    if (!allocator_) return false;
    HandOver();
    constexpr std::size_t units = sizeof(kExtensionName) / sizeof(WCHAR_T);  // 11 and the terminator
    void* block = nullptr;
    if (wsExtensionName && allocator_->AllocMemory(&block, units * sizeof(WCHAR_T)) && block) {
        *wsExtensionName = static_cast<WCHAR_T*>(block);
        CopyName(units, wsExtensionName, kExtensionName);
    }
    return true;
}

long CAddInNative::GetNProps() {
    return Forward(0L, [&] { return ImGetNProps(connector_); });
}

long CAddInNative::FindProp(const WCHAR_T* wsPropName) {
    return Forward(-1L, [&] { return ImFindProp(connector_, wsPropName, allocator_); });
}

const WCHAR_T* CAddInNative::GetPropName(long lPropNum, long lPropAlias) {
    return Forward(static_cast<const WCHAR_T*>(nullptr),
                   [&]() -> const WCHAR_T* { return ImGetPropName(connector_, lPropNum, lPropAlias, allocator_); });
}

bool CAddInNative::GetPropVal(const long lPropNum, tVariant* pvarPropVal) {
    return Forward(false, [&] { return ImGetPropVal(connector_, lPropNum, pvarPropVal, allocator_); });
}

bool CAddInNative::SetPropVal(const long lPropNum, tVariant* varPropVal) {
    return Forward(false, [&] { return ImSetPropVal(connector_, lPropNum, varPropVal, allocator_); });
}

bool CAddInNative::IsPropReadable(const long lPropNum) {
    return Forward(false, [&] { return ImIsPropReadable(connector_, lPropNum); });
}

bool CAddInNative::IsPropWritable(const long lPropNum) {
    return Forward(false, [&] { return ImIsPropWritable(connector_, lPropNum); });
}

long CAddInNative::GetNMethods() {
    return Forward(0L, [&] { return ImGetNMethods(connector_); });
}

long CAddInNative::FindMethod(const WCHAR_T* wsMethodName) {
    return Forward(-1L, [&] { return ImFindMethod(connector_, wsMethodName, allocator_); });
}

const WCHAR_T* CAddInNative::GetMethodName(const long lMethodNum, const long lMethodAlias) {
    return Forward(static_cast<const WCHAR_T*>(nullptr), [&]() -> const WCHAR_T* {
        return ImGetMethodName(connector_, lMethodNum, lMethodAlias, allocator_);
    });
}

long CAddInNative::GetNParams(const long lMethodNum) {
    return Forward(0L, [&] { return ImGetNParams(connector_, lMethodNum); });
}

bool CAddInNative::GetParamDefValue(const long lMethodNum, const long lParamNum, tVariant* pvarParamDefValue) {
    return Forward(false, [&] {
        return ImGetParamDefValue(connector_, lMethodNum, lParamNum, pvarParamDefValue, allocator_);
    });
}

bool CAddInNative::HasRetVal(const long lMethodNum) {
    return Forward(false, [&] { return ImHasRetVal(connector_, lMethodNum); });
}

bool CAddInNative::CallAsProc(const long lMethodNum, tVariant* paParams, const long lSizeArray) {
    return Forward(false, [&] { return ImCallAsProc(connector_, lMethodNum, paParams, lSizeArray, allocator_); });
}

bool CAddInNative::CallAsFunc(const long lMethodNum, tVariant* pvarRetValue, tVariant* paParams,
                              const long lSizeArray) {
    return Forward(false, [&] {
        return ImCallAsFunc(connector_, lMethodNum, pvarRetValue, paParams, lSizeArray, allocator_);
    });
}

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
