// The fifteen host requests: one table of what each passes, what its connector method gets, how
// the answer reaches the host and what it answers on failure; the Im functions are made from it.
#pragma once

#include "IMemoryManager.h"
#include "support/PyRef.h"
#include "tVariant.h"

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

enum class BridgeCall {
    GetNProps,
    FindProp,
    GetPropName,
    GetPropVal,
    SetPropVal,
    IsPropReadable,
    IsPropWritable,
    GetNMethods,
    FindMethod,
    GetMethodName,
    GetNParams,
    GetParamDefValue,
    HasRetVal,
    CallAsProc,
    CallAsFunc,
};
constexpr int kBridgeCallCount = 15;

// What the host passed, as far as a request uses it, and where a text result goes.
struct HostRequest {
    long member = 0;                // property or method number
    long alias = 0;                 // alias number of a name
    long param = 0;                 // parameter number
    const WCHAR_T* name = nullptr;  // FindProp, FindMethod
    tVariant* value = nullptr;      // the record read as an argument
    tVariant* out = nullptr;        // the record a result is written into
    tVariant* params = nullptr;     // parameter array
    long count = 0;                 // its size
    IMemoryManager* alloc = nullptr;
    WCHAR_T* text = nullptr;  // a text result, owned by the host once returned
};

// Where each parameter the host passes goes in the request, in the host's order.
enum class HostParam : unsigned char { Member, Alias, Param, Name, Value, Out, ValueAndOut, Params, Count };

// What the connector method gets after the connector, in order.
enum class PyArg : unsigned char {
    Member,        // the member number as it came: every number reaches Python
    MemberRecord,  // the member number, which selects a record: a negative one reaches no member
    Alias,         // the alias number
    ParamRecord,   // the parameter number, which selects a parameter: a negative one reaches none
    Name,          // the name as str
    Value,         // the value record as an object
    ParamList,     // the parameter array as a list
    NoOut,         // None in the place of the host's out-parameter
};

// How the connector's answer reaches the host.
enum class Use : unsigned char {
    Number,   // an int that fits 32 bits, as the host's long
    Text,     // host text in a block from the allocator, or null
    Truth,    // Python truth
    IntoOut,  // written into the host's out record; then true
    Success,  // ignored; true
};

template <typename Kind, std::size_t Capacity>
struct KindList {
    Kind at[Capacity] = {};
    std::size_t size = 0;
};

constexpr std::size_t kMaxHostParams = 4;
constexpr std::size_t kMaxConnectorArgs = 3;

template <typename... Kinds>
constexpr KindList<HostParam, kMaxHostParams> Host(Kinds... kinds) {
    return {{kinds...}, sizeof...(kinds)};
}

template <typename... Kinds>
constexpr KindList<PyArg, kMaxConnectorArgs> Args(Kinds... kinds) {
    return {{kinds...}, sizeof...(kinds)};
}

struct Outcome {
    BridgeCall call;
    const char* method;  // the connector method; the bridge function is "Im" + method
    KindList<HostParam, kMaxHostParams> host;
    KindList<PyArg, kMaxConnectorArgs> args;
    Use use;
    std::optional<long> onIndexError;  // none: ObjectIndexError is handled like any other Exception
    long onException;                  // after HandleException
    long onBaseException;              // after an unraisable report; also when nothing can be called
};

namespace bridge_table {
using C = BridgeCall;
using H = HostParam;
using A = PyArg;

// FindProp and FindMethod answer -1 on every failure: 0 is a valid number, and the host would use
// property 0 or ConnectMainModule. A name asked for by an unknown number is a quiet null, like
// every other miss of a number. IsPropReadable is true for every number, so its number is no
// record to check.
inline constexpr Outcome kOutcomes[kBridgeCallCount] = {
    // request, connector method, host parameters,
    //     connector arguments, answer, on ObjectIndexError, on another Exception, on a BaseException
    {C::GetNProps, "GetNProps", Host(), Args(A::NoOut), Use::Number, std::nullopt, 0, 0},
    {C::FindProp, "FindProp", Host(H::Name), Args(A::Name, A::NoOut), Use::Number, -1, -1, -1},
    {C::GetPropName, "GetPropName", Host(H::Member, H::Alias), Args(A::MemberRecord, A::Alias, A::NoOut), Use::Text, 0,
     0, 0},
    {C::GetPropVal, "GetPropVal", Host(H::Member, H::Out), Args(A::MemberRecord, A::NoOut), Use::IntoOut, false, true,
     false},
    {C::SetPropVal, "SetPropVal", Host(H::Member, H::Value), Args(A::MemberRecord, A::Value), Use::Success, false, true,
     false},
    {C::IsPropReadable, "IsPropReadable", Host(H::Member), Args(A::Member, A::NoOut), Use::Truth, false, true, false},
    {C::IsPropWritable, "IsPropWritable", Host(H::Member), Args(A::MemberRecord, A::NoOut), Use::Truth, false, false,
     false},
    {C::GetNMethods, "GetNMethods", Host(), Args(A::NoOut), Use::Number, std::nullopt, 0, 0},
    {C::FindMethod, "FindMethod", Host(H::Name), Args(A::Name, A::NoOut), Use::Number, -1, -1, -1},
    {C::GetMethodName, "GetMethodName", Host(H::Member, H::Alias), Args(A::MemberRecord, A::Alias, A::NoOut), Use::Text,
     0, 0, 0},
    {C::GetNParams, "GetNParams", Host(H::Member), Args(A::MemberRecord, A::NoOut), Use::Number, 0, 0, 0},
    {C::GetParamDefValue, "GetParamDefValue", Host(H::Member, H::Param, H::ValueAndOut),
     Args(A::MemberRecord, A::ParamRecord, A::Value), Use::IntoOut, false, true, false},
    {C::HasRetVal, "HasRetVal", Host(H::Member), Args(A::MemberRecord, A::NoOut), Use::Truth, false, false, false},
    {C::CallAsProc, "CallAsProc", Host(H::Member, H::Params, H::Count), Args(A::MemberRecord, A::ParamList), Use::Truth,
     false, true, false},
    {C::CallAsFunc, "CallAsFunc", Host(H::Member, H::Out, H::Params, H::Count),
     Args(A::MemberRecord, A::NoOut, A::ParamList), Use::IntoOut, false, true, false},
};

// Rows in the order of BridgeCall; a number that selects a record has an answer for no record.
constexpr bool TableIsSound() {
    for (int i = 0; i < kBridgeCallCount; ++i) {
        const Outcome& row = kOutcomes[i];
        if (static_cast<int>(row.call) != i) return false;
        for (std::size_t a = 0; a < row.args.size; ++a)
            if ((row.args.at[a] == A::MemberRecord || row.args.at[a] == A::ParamRecord) && !row.onIndexError)
                return false;
    }
    return true;
}
static_assert(TableIsSound(), "the outcome table's rows must follow BridgeCall and answer for a missing record");
}  // namespace bridge_table

using bridge_table::kOutcomes;

constexpr const Outcome& RowOf(BridgeCall call) { return kOutcomes[static_cast<int>(call)]; }

// Takes the interpreter lock, calls the connector method of the request's name, and answers
// the value the outcome table gives for success, ObjectIndexError, another Exception (after
// HandleException) or a BaseException (after an unraisable report).
long GuardedCall(BridgeCall call, PyObject* connector, HostRequest& request);

// Logs the traceback of exc and leaves its text for the host through the connector's
// interactor; failures inside become an unraisable report. Needs the lock; exc is not raised.
void HandleException(PyObject* connector, PyObject* exc);

// The answer of a request in the host's type.
template <BridgeCall call>
using AnswerOf = std::conditional_t<RowOf(call).use == Use::Number, long,
                                    std::conditional_t<RowOf(call).use == Use::Text, WCHAR_T*, bool>>;

// What a request answers when nothing can be called: its BaseException outcome.
template <BridgeCall call>
AnswerOf<call> Unanswered() {
    if constexpr (RowOf(call).use == Use::Number)
        return RowOf(call).onBaseException;
    else if constexpr (RowOf(call).use == Use::Text)
        return nullptr;
    else
        return RowOf(call).onBaseException != 0;
}

namespace request_fill {
template <HostParam where, typename T>
void Put(HostRequest& r, T value) {
    if constexpr (where == HostParam::Member)
        r.member = value;
    else if constexpr (where == HostParam::Alias)
        r.alias = value;
    else if constexpr (where == HostParam::Param)
        r.param = value;
    else if constexpr (where == HostParam::Name)
        r.name = value;
    else if constexpr (where == HostParam::Value)
        r.value = value;
    else if constexpr (where == HostParam::Out)
        r.out = value;
    else if constexpr (where == HostParam::ValueAndOut)
        r.value = r.out = value;  // read, then overwritten
    else if constexpr (where == HostParam::Params)
        r.params = value;
    else
        r.count = value;
}

template <BridgeCall call, std::size_t... I, typename... HostArgs>
void Fill(HostRequest& r, std::index_sequence<I...>, HostArgs... args) {
    (Put<RowOf(call).host.at[I]>(r, args), ...);
}
}  // namespace request_fill

// The bridge function Im<request>: the host's parameters go where the request's row says, the
// guarded call runs, and the answer comes back in the host's type.
// The host's answer of a request from its guarded call's answer and record.
template <BridgeCall call>
AnswerOf<call> AnswerFrom(long answer, const HostRequest& r) {
    if constexpr (RowOf(call).use == Use::Number)
        return answer;
    else if constexpr (RowOf(call).use == Use::Text)
        return r.text;
    else
        return answer != 0;
}

template <BridgeCall call, typename... HostArgs>
AnswerOf<call> Im(PyObject* connector, IMemoryManager* alloc, HostArgs... args) {
    static_assert(sizeof...(HostArgs) == RowOf(call).host.size, "the host passes what the row names");
    HostRequest r;
    r.alloc = alloc;
    request_fill::Fill<call>(r, std::index_sequence_for<HostArgs...>{}, args...);
    return AnswerFrom<call>(GuardedCall(call, connector, r), r);
}
