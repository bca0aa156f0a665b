// The component object the host holds: hand-over, forwarding to the bridge, error relay.
#pragma once

#include "ComponentBase.h"
#include "IAddInDefBase.h"
#include "IMemoryManager.h"
#include "bridge/BridgeCalls.h"
#include "bridge/ComponentDeadlines.h"
#include "services/AddInDefBaseTarvoNative.h"
#include "support/PyRef.h"

#include <functional>
#include <memory>
#include <string>

class CAddInNative final : public IComponentBase {
public:
    CAddInNative();
    ~CAddInNative() override;
    CAddInNative(const CAddInNative&) = delete;
    CAddInNative& operator=(const CAddInNative&) = delete;

    // Takes over the connector made by the bridge (may be none).
    void SetConnector(LockingRef connector);
    // While a call that passed its deadline still runs, the component cannot be released now: its
    // destruction, then `after`, run on that call's worker once the call has ended. False when
    // no such call runs (the caller destroys it now).
    bool DestroyLater(std::function<void()> after);

    // IInitDoneBase
    bool Init(void* disp) override;
    bool setMemManager(void* mem) override;
    long GetInfo() override;
    void Done() override;

    // ILanguageExtenderBase
    bool RegisterExtensionAs(WCHAR_T** wsExtensionName) override;
    long GetNProps() override;
    long FindProp(const WCHAR_T* wsPropName) override;
    const WCHAR_T* GetPropName(long lPropNum, long lPropAlias) override;
    bool GetPropVal(const long lPropNum, tVariant* pvarPropVal) override;
    bool SetPropVal(const long lPropNum, tVariant* varPropVal) override;
    bool IsPropReadable(const long lPropNum) override;
    bool IsPropWritable(const long lPropNum) override;
    long GetNMethods() override;
    long FindMethod(const WCHAR_T* wsMethodName) override;
    const WCHAR_T* GetMethodName(const long lMethodNum, const long lMethodAlias) override;
    long GetNParams(const long lMethodNum) override;
    bool GetParamDefValue(const long lMethodNum, const long lParamNum, tVariant* pvarParamDefValue) override;
    bool HasRetVal(const long lMethodNum) override;
    bool CallAsProc(const long lMethodNum, tVariant* paParams, const long lSizeArray) override;
    bool CallAsFunc(const long lMethodNum, tVariant* pvarRetValue, tVariant* paParams, const long lSizeArray) override;

    // LocaleBase
    void SetLocale(const WCHAR_T* loc) override;
    // The name the host gave last; empty until it gives one.
    const std::u16string& LocaleName() const { return localeName_; }

private:
    bool Ready() const { return allocator_ != nullptr && connector_; }
    void HandOver();
    // After a call: its own error text, then what was left outside the component's calls.
    void RelayErrors(const CallErrorText& call);
    void Relay(const WCHAR_T* text);
    // One forwarded request: readiness test, the bridge function, the relay.
    template <BridgeCall call, typename... HostArgs>
    AnswerOf<call> Forward(HostArgs... args);
    // The same for a component with deadlines or busy: never waits for the interpreter lock then.
    template <BridgeCall call, typename... HostArgs>
    AnswerOf<call> ForwardWatched(HostArgs... args);

    IAddInDefBase* connection_ = nullptr;
    IMemoryManager* allocator_ = nullptr;
    LockingRef connector_;
    std::shared_ptr<ComponentDeadlines> deadlines_;
    ErrorBuffer errorBuffer_;
    bool handedOver_ = false;
    std::u16string localeName_;
};
