// Traced calls of the component's fifteen operations that scripts use.
#include "ComponentDriver.h"

#include "HostText.h"
#include "ScriptValues.h"
#include "TraceText.h"

namespace tarvohost {

ComponentDriver::ComponentDriver(IComponentBase& component, IMemoryManager& alloc, Console& console, bool trace)
    : component_(component), alloc_(alloc), console_(console), trace_(trace) {}

void ComponentDriver::trace(const std::string& call, const std::string& answer)
{
    if (trace_)
        console_.line("[trace] " + call + " -> " + answer);
}

std::string ComponentDriver::list(const std::vector<tVariant>& params)
{
    std::string out = "[";
    for (std::size_t i = 0; i < params.size(); ++i)
        out += (i ? ", " : "") + TraceValue(params[i]);
    return out + "]";
}

std::vector<tVariant> ComponentDriver::records(const std::vector<HostValue>& params)
{
    std::vector<tVariant> out;
    out.reserve(params.size());
    for (const HostValue& p : params)
        out.push_back(ToRecord(alloc_, p));
    return out;
}

void ComponentDriver::release(std::vector<tVariant>& records)
{
    // The component may have put its own buffers into the parameters: they are the host's now.
    for (tVariant& r : records)
        FreeVariant(alloc_, r);
}

long ComponentDriver::FindMethod(const std::string& name)
{
    const std::u16string text = ToHostText(name);
    const long r = component_.FindMethod(text.c_str());
    trace("FindMethod(" + Quoted(name) + ")", std::to_string(r));
    return r;
}

long ComponentDriver::GetNParams(long method)
{
    const long r = component_.GetNParams(method);
    trace("GetNParams(" + std::to_string(method) + ")", std::to_string(r));
    return r;
}

bool ComponentDriver::GetParamDefValue(long method, long param, HostValue& value)
{
    tVariant record = MakeEmpty();
    const bool r = component_.GetParamDefValue(method, param, &record);
    value = TakeVariant(alloc_, record);
    if (trace_)
        trace("GetParamDefValue(" + std::to_string(method) + ", " + std::to_string(param) + ")",
              std::string(TraceAnswer(r)) + (r ? ", " + TraceValue(value) : ""));
    return r;
}

bool ComponentDriver::HasRetVal(long method)
{
    const bool r = component_.HasRetVal(method);
    trace("HasRetVal(" + std::to_string(method) + ")", TraceAnswer(r));
    return r;
}

bool ComponentDriver::CallAsProc(long method, const std::vector<HostValue>& params)
{
    std::vector<tVariant> array = records(params);
    const std::string sent = trace_ ? list(array) : std::string();
    const bool r = component_.CallAsProc(method, array.empty() ? nullptr : array.data(), long(array.size()));
    release(array);
    trace("CallAsProc(" + std::to_string(method) + ", " + sent + ")", TraceAnswer(r));
    return r;
}

bool ComponentDriver::CallAsFunc(long method, const std::vector<HostValue>& params, HostValue& result)
{
    std::vector<tVariant> array = records(params);
    const std::string sent = trace_ ? list(array) : std::string();
    tVariant out = MakeEmpty();
    const bool r =
        component_.CallAsFunc(method, &out, array.empty() ? nullptr : array.data(), long(array.size()));
    result = TakeVariant(alloc_, out);
    release(array);
    if (trace_)
        trace("CallAsFunc(" + std::to_string(method) + ", " + sent + ")",
              std::string(TraceAnswer(r)) + ", " + TraceValue(result));
    return r;
}

long ComponentDriver::FindProp(const std::string& name)
{
    const std::u16string text = ToHostText(name);
    const long r = component_.FindProp(text.c_str());
    trace("FindProp(" + Quoted(name) + ")", std::to_string(r));
    return r;
}

bool ComponentDriver::IsPropReadable(long prop)
{
    const bool r = component_.IsPropReadable(prop);
    trace("IsPropReadable(" + std::to_string(prop) + ")", TraceAnswer(r));
    return r;
}

bool ComponentDriver::IsPropWritable(long prop)
{
    const bool r = component_.IsPropWritable(prop);
    trace("IsPropWritable(" + std::to_string(prop) + ")", TraceAnswer(r));
    return r;
}

bool ComponentDriver::GetPropVal(long prop, HostValue& value)
{
    tVariant record = MakeEmpty();
    const bool r = component_.GetPropVal(prop, &record);
    value = TakeVariant(alloc_, record);
    if (trace_)
        trace("GetPropVal(" + std::to_string(prop) + ")", std::string(TraceAnswer(r)) + ", " + TraceValue(value));
    return r;
}

bool ComponentDriver::SetPropVal(long prop, const HostValue& value)
{
    tVariant record = ToRecord(alloc_, value);
    const std::string sent = trace_ ? TraceValue(record) : std::string();
    const bool r = component_.SetPropVal(prop, &record);
    FreeVariant(alloc_, record);
    trace("SetPropVal(" + std::to_string(prop) + ", " + sent + ")", TraceAnswer(r));
    return r;
}

}  // namespace tarvohost
