// The component's property and method operations as tarvo-host makes them, each one traced.
#pragma once

#include <string>
#include <vector>

#include "ComponentBase.h"
#include "Console.h"
#include "Variants.h"

namespace tarvohost {

// Owns no component. Every record handed to the component is built here with buffers from
// the allocator and freed after the call; every record the component fills is copied and
// its buffers freed, as a host owns them. Values are put into words only when tracing.
// A ConnectMainModule that answers 1 is followed by a warning with the log records the call
// wrote: the host's script only sees the 1, and goes on.
class ComponentDriver {
public:
    ComponentDriver(IComponentBase& component, IMemoryManager& alloc, Console& console, bool trace);

    long FindMethod(const std::string& name);
    long GetNParams(long method);
    // The default, when the component answers true.
    bool GetParamDefValue(long method, long param, HostValue& value);
    bool HasRetVal(long method);
    bool CallAsProc(long method, const std::vector<HostValue>& params);
    bool CallAsFunc(long method, const std::vector<HostValue>& params, HostValue& result);

    long FindProp(const std::string& name);
    bool IsPropReadable(long prop);
    bool IsPropWritable(long prop);
    bool GetPropVal(long prop, HostValue& value);
    bool SetPropVal(long prop, const HostValue& value);

private:
    void trace(const std::string& call, const std::string& answer);
    std::vector<tVariant> records(const std::vector<HostValue>& params);
    void release(std::vector<tVariant>& records);
    static std::string list(const std::vector<tVariant>& params);
    void warnConnectionFailed(const std::vector<HostValue>& params, const std::string& log, long long logSize);

    IComponentBase& component_;
    IMemoryManager& alloc_;
    Console& console_;
    bool trace_;
    // The number FindMethod gave for a name of ConnectMainModule, and that name.
    long connectMethod_ = -1;
    std::string connectName_;
};

}  // namespace tarvohost
