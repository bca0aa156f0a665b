// A call of a component's method by name, as a host makes it.
#include "CallByName.h"

#include <string>

#include "HostText.h"

// The converted string stays in a local so that the zero-terminated pointer handed to the
// component is valid for the whole call.
long MethodRequests::FindMethod(std::string_view name) {
    const std::u16string text = ToHostText(name);
    return component_.FindMethod(text.c_str());
}

long MethodRequests::GetNParams(long method) { return component_.GetNParams(method); }

bool MethodRequests::GetParamDefValue(long method, long param, tVariant& value) {
    return component_.GetParamDefValue(method, param, &value);
}

bool MethodRequests::HasRetVal(long method) { return component_.HasRetVal(method); }

bool MethodRequests::CallAsProc(long method, HostRecords& params) {
    return component_.CallAsProc(method, params.data(), params.count());
}

bool MethodRequests::CallAsFunc(long method, HostRecords& params, HostValue& result) {
    // The result record starts empty and is taken whatever the component answered, so a buffer it
    // set before answering false goes back to the allocator too.
    tVariant out = MakeEmpty();
    const bool ok = component_.CallAsFunc(method, &out, params.data(), params.count());
    result = TakeVariant(alloc_, out);
    return ok;
}

MethodCall CallMethodByName(MethodRequests& requests, std::string_view name, HostRecords args,
                            const CallOptions& options) {
    const auto answered = [&] {
        if (options.afterEachRequest) options.afterEachRequest();
    };
    MethodCall call;
    call.method = requests.FindMethod(name);
    answered();
    if (call.method < 0) {
        call.stop = MethodCall::Stop::NotFound;
        return call;
    }
    call.paramCount = requests.GetNParams(call.method);
    answered();
    // This is checked before any default is asked for: three arguments to a two-parameter method
    // stop here.
    if (args.count() > call.paramCount) {
        call.stop = MethodCall::Stop::TooManyArguments;
        return call;
    }
    // Records are appended one at a time, so `at` never passes args.size(). With three parameters,
    // one argument and nothing left out, i = 0 is skipped, while i = 1 and i = 2 each append an
    // empty record for the component to fill with its default.
    for (long i = 0; i < call.paramCount; ++i) {
        const std::size_t at = static_cast<std::size_t>(i);
        const bool given = at < args.size() && !(at < options.leftOut.size() && options.leftOut[at]);
        if (given) continue;
        if (at == args.size()) args.push_back(MakeEmpty());
        const bool has = requests.GetParamDefValue(call.method, i, args[at]);
        answered();
        if (!has) {
            call.stop = MethodCall::Stop::NoDefault;
            call.param = i;
            return call;
        }
    }
    call.function = requests.HasRetVal(call.method);
    answered();
    // This comes before the call, so a procedure is not run for a value it cannot give.
    if (options.valueWanted && !call.function) {
        call.stop = MethodCall::Stop::NoValue;
        return call;
    }
    call.ok = call.function ? requests.CallAsFunc(call.method, args, call.value)
                            : requests.CallAsProc(call.method, args);
    // The records are copied out before the last hook runs, so their buffers are already handed
    // back if it throws.
    call.params = args.take();
    answered();
    return call;
}
