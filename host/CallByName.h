// A call of a component's method by name, as a host makes it; the test host and tarvo-host
// both call through it.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "ComponentBase.h"
#include "HostRecords.h"
#include "Variants.h"

// The requests of a call by name, made on the component. A host that traces them or checks
// for messages after each overrides them.
class MethodRequests {
public:
    MethodRequests(IComponentBase& component, IMemoryManager& alloc) : component_(component), alloc_(alloc) {}
    virtual ~MethodRequests() = default;
    MethodRequests(const MethodRequests&) = delete;
    MethodRequests& operator=(const MethodRequests&) = delete;

    virtual long FindMethod(std::string_view name);
    virtual long GetNParams(long method);
    // Into a record the caller owns, answer true or false.
    virtual bool GetParamDefValue(long method, long param, tVariant& value);
    virtual bool HasRetVal(long method);
    virtual bool CallAsProc(long method, HostRecords& params);
    // The result is copied and its buffer handed back to the allocator.
    virtual bool CallAsFunc(long method, HostRecords& params, HostValue& result);

protected:
    IComponentBase& component_;
    IMemoryManager& alloc_;
};

// What a call by name came to.
struct MethodCall {
    enum class Stop {
        None,              // the call was made
        NotFound,          // FindMethod gave a number below 0
        TooManyArguments,  // more arguments than GetNParams gave parameters
        NoDefault,         // a parameter left out has no default: `param`
        NoValue,           // a value was wanted and HasRetVal answered false
    };
    Stop stop = Stop::None;
    long method = -1;               // FindMethod's answer
    long paramCount = 0;            // GetNParams's answer
    long param = -1;                // the parameter without a default
    bool function = false;          // HasRetVal's answer: CallAsFunc was chosen
    bool ok = false;                // what the call answered
    HostValue value;                // CallAsFunc's result
    std::vector<HostValue> params;  // the parameter records after the call

    bool called() const { return stop == Stop::None; }
};

struct CallOptions {
    // Arguments the caller left out (within those given): their parameters' defaults are asked
    // for, as for the parameters after the last argument.
    std::vector<bool> leftOut;
    bool valueWanted = false;  // a procedure is not called (Stop::NoValue)
    // Run after each request; it may throw, and no block is left behind.
    std::function<void()> afterEachRequest;
};

// FindMethod; GetNParams (more arguments than parameters: not called); GetParamDefValue for
// each parameter left out, in order (no default: not called); HasRetVal choosing CallAsFunc
// or CallAsProc. `args` are the records given, their buffers from the requests' allocator:
// they, the defaults and the result all go back to it.
MethodCall CallMethodByName(MethodRequests& requests, std::string_view name, HostRecords args,
                            const CallOptions& options = {});
