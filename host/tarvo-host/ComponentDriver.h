// The component's property and method operations as tarvo-host makes them, each one traced.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "CallByName.h"
#include "ComponentBase.h"
#include "Console.h"
#include "HostRecords.h"
#include "Variants.h"

namespace tarvohost {

// The value of a Python expression by the component's own PythonEvaluate, untraced: the tool's
// own questions and set-up, not the script's; nullopt when the call did not answer.
std::optional<HostValue> EvaluateUntraced(IComponentBase& component, IMemoryManager& alloc, const std::string& expr);

// Owns no component. Every record handed to the component is built here with buffers from
// the allocator and freed after the call; every record the component fills is copied and
// its buffers freed, as a host owns them. Values are put into words only when tracing.
// A ConnectMainModule that answers 1 is followed by a warning with the log records the call
// wrote: the host's script only sees the 1, and goes on. Methods are called by name through
// CallMethodByName, which makes the method requests below.
class ComponentDriver : public MethodRequests {
public:
    ComponentDriver(IComponentBase& component, IMemoryManager& alloc, Console& console, bool trace);

    // Records of values as the host sends them (ToRecord), for a call.
    HostRecords Records(const std::vector<HostValue>& values);

    long FindMethod(std::string_view name) override;
    long GetNParams(long method) override;
    // The default comes back into `value` as the host sends any value.
    bool GetParamDefValue(long method, long param, tVariant& value) override;
    bool HasRetVal(long method) override;
    bool CallAsProc(long method, HostRecords& params) override;
    bool CallAsFunc(long method, HostRecords& params, HostValue& result) override;

    long FindProp(const std::string& name);
    bool IsPropReadable(long prop);
    bool IsPropWritable(long prop);
    bool GetPropVal(long prop, HostValue& value);
    bool SetPropVal(long prop, const HostValue& value);

    // Notes how long the component's log is before a statement's calls (the component is asked
    // once where its log is). failureDetail: the records the log gained since, each line indented
    // by two blanks (at most 64 KB), and where the log is; empty when the component cannot tell.
    void noteLogPosition();
    std::string failureDetail() const;

private:
    void trace(const std::string& call, const std::string& answer);
    static std::string list(const HostRecords& params);
    void warnConnectionFailed(const std::string& module, const std::string& log, long long logSize);

    Console& console_;
    bool trace_;
    // The number FindMethod gave for a name of ConnectMainModule, and that name.
    long connectMethod_ = -1;
    std::string connectName_;
    bool logAsked_ = false;
    std::optional<std::string> logPath_;  // empty: standard error; nullopt: unknown
    long long logMark_ = -1;
};

}  // namespace tarvohost
