// Traced calls of the component's fifteen operations that scripts use.
#include "ComponentDriver.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>

#include "HostText.h"
#include "ScriptValues.h"
#include "TraceText.h"

namespace tarvohost {

namespace {

// The most of a failed connection's records that is shown; the rest stays in the log.
constexpr long long kMaxShownLogBytes = 64 * 1024;

// Compares whole names byte for byte, so only these two spellings set off the log watching in
// FindMethod and CallAsFunc; the second one matches as UTF-8 text.
bool IsConnectName(std::string_view name) { return name == "ConnectMainModule" || name == "ПодключитьОсновнойМодуль"; }

// Where the connector writes its records: the log the library's settings chose, as the library
// tells it; from a library that cannot, tarvonative.log in the home folder, the folder found as
// Python's os.path.expanduser("~") finds it (HOME, else the password database).
std::string ConnectorLogPath(IComponentBase& component, IMemoryManager& alloc) {
    // sys.modules.get looks the settings module up without importing it, so asking has no side
    // effect on the component's Python. An absent module and an unset log both come back as '',
    // which sends the search on to the home folder.
    const std::optional<HostValue> log = EvaluateUntraced(
        component, alloc, "getattr(__import__('sys').modules.get('settingsTarvoNative'), 'log', None) or ''");
    if (log && log->vt == VTYPE_PWSTR && !log->utf8().empty()) return log->utf8();
    std::string home;
    if (const char* env = std::getenv("HOME")) {
        home = env;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    while (!home.empty() && home.back() == '/') home.pop_back();
    // With trailing slashes gone, "/home/u/" gives "/home/u/tarvonative.log". A home of "/" or an
    // empty HOME gives "/tarvonative.log".
    return home + "/tarvonative.log";
}

// The file the connector's log handler writes, as the component's Python has it now; empty when
// the records go to standard error; nullopt when the component cannot tell.
std::optional<std::string> ActiveLogFile(IComponentBase& component, IMemoryManager& alloc) {
    // Takes the first root handler marked tarvonative_log. A marked handler without a baseFilename
    // gives '' and no marked handler gives None; an EMPTY record is then read as the empty string
    // too. Any other type counts as no answer.
    const std::optional<HostValue> log = EvaluateUntraced(component, alloc,
                                                          "next((getattr(h, 'baseFilename', '') for h in "
                                                          "__import__('logging').getLogger().handlers "
                                                          "if getattr(h, 'tarvonative_log', False)), None)");
    if (!log || (log->vt != VTYPE_PWSTR && log->vt != VTYPE_EMPTY)) return std::nullopt;
    return log->vt == VTYPE_PWSTR ? log->utf8() : std::string();
}

// Each line of `text` indented by two blanks, after a line end.
std::string Indented(const std::string& text) {
    std::string shown;
    std::size_t start = 0;
    // "a\nb" becomes "\n  a\n  b". At the last line find gives npos, min cuts it to the size, and
    // start becomes size + 1, which ends the loop. The <= lets an empty text still give one blank
    // indented line.
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        shown += "\n  " + text.substr(start, end - start);
        start = end + 1;
    }
    return shown;
}

// -1 when there is no such file.
long long FileSize(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

}  // namespace

// Calls the component directly instead of through the driver's requests, so the driver's own
// questions about the log never show up in the trace. nullopt means that PythonEvaluate was not
// found or answered false.
std::optional<HostValue> EvaluateUntraced(IComponentBase& component, IMemoryManager& alloc, const std::string& expr) {
    const std::u16string evaluate = ToHostText("PythonEvaluate");
    const long method = component.FindMethod(evaluate.c_str());
    tVariant question = MakeString(alloc, expr);
    tVariant out = MakeEmpty();
    const bool answered = method >= 0 && component.CallAsFunc(method, &out, &question, 1);
    // Taken before `answered` is looked at, so a block left in `out` by a failed call goes back to
    // the allocator as well.
    HostValue value = TakeVariant(alloc, out);
    FreeVariant(alloc, question);
    if (!answered) return std::nullopt;
    return value;
}

// `alloc` has to be the allocator the component takes its blocks from, because results and
// defaults are freed through it.
ComponentDriver::ComponentDriver(IComponentBase& component, IMemoryManager& alloc, Console& console, bool trace)
    : MethodRequests(component, alloc), console_(console), trace_(trace) {}

void ComponentDriver::trace(const std::string& call, const std::string& answer) {
    if (trace_) console_.line("[trace] " + call + " -> " + answer);
}

std::string ComponentDriver::list(const HostRecords& params) {
    std::string out = "[";
    for (std::size_t i = 0; i < params.size(); ++i) out += (i ? ", " : "") + TraceValue(params[i]);
    return out + "]";
}

// Each value gets a fresh record with its buffer from alloc_. The returned HostRecords owns those
// buffers, and `values` stays untouched.
HostRecords ComponentDriver::Records(const std::vector<HostValue>& values) {
    HostRecords out(alloc_);
    for (const HostValue& v : values) out.push_back(ToRecord(alloc_, v));
    return out;
}

long ComponentDriver::FindMethod(std::string_view name) {
    const long r = MethodRequests::FindMethod(name);
    trace("FindMethod(" + Quoted(std::string(name)) + ")", std::to_string(r));
    // The number is kept so that CallAsFunc, which sees only numbers, can recognise a connection;
    // the name as the script wrote it is kept for the warning.
    if (r >= 0 && IsConnectName(name)) {
        connectMethod_ = r;
        connectName_ = std::string(name);
    }
    return r;
}

long ComponentDriver::GetNParams(long method) {
    const long r = component_.GetNParams(method);
    trace("GetNParams(" + std::to_string(method) + ")", std::to_string(r));
    return r;
}

// The component fills a local record, which is copied and freed whatever the answer. `value`
// changes only on true: its old buffer is freed first, then it receives a new record built from
// the copy, which the caller owns.
bool ComponentDriver::GetParamDefValue(long method, long param, tVariant& value) {
    tVariant record = MakeEmpty();
    const bool r = component_.GetParamDefValue(method, param, &record);
    const HostValue def = TakeVariant(alloc_, record);
    if (trace_)
        trace("GetParamDefValue(" + std::to_string(method) + ", " + std::to_string(param) + ")",
              std::string(TraceAnswer(r)) + (r ? ", " + TraceValue(def) : ""));
    if (r) {
        FreeVariant(alloc_, value);
        value = ToRecord(alloc_, def);
    }
    return r;
}

bool ComponentDriver::HasRetVal(long method) {
    const bool r = component_.HasRetVal(method);
    trace("HasRetVal(" + std::to_string(method) + ")", TraceAnswer(r));
    return r;
}

bool ComponentDriver::CallAsProc(long method, HostRecords& params) {
    // Listed before the call, since the component may change the records during it and the trace
    // must show what was sent.
    const std::string sent = trace_ ? list(params) : std::string();
    const bool r = MethodRequests::CallAsProc(method, params);
    trace("CallAsProc(" + std::to_string(method) + ", " + sent + ")", TraceAnswer(r));
    return r;
}

bool ComponentDriver::CallAsFunc(long method, HostRecords& params, HostValue& result) {
    // For a connection, the log's path and size and the module argument are all taken before the
    // call. Measured afterwards, the size would already include the records that explain the
    // failure.
    const bool connecting = method >= 0 && method == connectMethod_;
    std::optional<std::string> active = connecting ? ActiveLogFile(component_, alloc_) : std::nullopt;
    // An active answer of "" is kept, as it means standard error; only nullopt falls back to
    // ConnectorLogPath.
    const std::string log = !connecting ? std::string() : active ? *active : ConnectorLogPath(component_, alloc_);
    const long long logSize = connecting ? FileSize(log) : -1;
    const std::string module = connecting && params.size() > 0 && params[0].vt == VTYPE_PWSTR
                                   ? Quoted(CopyVariant(params[0]).utf8())
                                   : "";
    const std::string sent = trace_ ? list(params) : std::string();
    const bool r = MethodRequests::CallAsFunc(method, params, result);
    if (trace_)
        trace("CallAsFunc(" + std::to_string(method) + ", " + sent + ")",
              std::string(TraceAnswer(r)) + ", " + TraceValue(result));
    // A failed connection is recognised by a true answer carrying the I4 value 1; a false answer
    // gives no warning here.
    if (connecting && r && result.vt == VTYPE_I4 && result.i4() == 1) warnConnectionFailed(module, log, logSize);
    return r;
}

namespace {

// What `log` gained since it was `logSize` bytes long, indented; empty when nothing.
std::string Gained(const std::string& log, long long logSize) {
    // A file that rotated meanwhile starts again at 0.
    const long long size = FileSize(log);
    // With a mark of 500 and a size of 800, the 300 bytes from 500 on are read. With a size of
    // 200, or a mark of -1 because there was no file, reading starts at 0.
    const long long from = logSize >= 0 && logSize <= size ? logSize : 0;
    std::string text;
    if (size > from) {
        std::ifstream in(log, std::ios::binary);
        in.seekg(from);
        // Keeps the oldest part of the gain: of 70000 new bytes the first 65536 are shown and 4464
        // are reported as left in the log.
        text.resize(static_cast<std::size_t>(std::min(size - from, kMaxShownLogBytes)));
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        // Cut to what was really read, which is nothing if the file could not be opened.
        text.resize(static_cast<std::size_t>(in.gcount()));
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return {};
    std::string shown = Indented(text);
    if (size - from > kMaxShownLogBytes)
        shown += "\n  ... (" + std::to_string(size - from - kMaxShownLogBytes) + " more bytes in the log)";
    return shown;
}

}  // namespace

void ComponentDriver::warnConnectionFailed(const std::string& module, const std::string& log, long long logSize) {
    const std::string head = "tarvo-host: warning: " + connectName_ + "(" + module +
                             ") answered 1, the connection failed";
    // An empty path stands for standard error, which cannot be read back, so the message only
    // points to it.
    if (log.empty()) {
        console_.error(head + "; the log is standard error, where its records are above");
        return;
    }
    const std::string shown = Gained(log, logSize);
    if (shown.empty()) {
        console_.error(head + "; " + log + " gained no record");
        return;
    }
    console_.error(head + "; " + log + " says:" + shown);
}

// Call it before the step whose failure failureDetail() may have to explain. The component is
// asked for the path once and even a nullopt answer is kept, while the mark moves to the current
// end of the log on every call.
void ComponentDriver::noteLogPosition() {
    if (!logAsked_) {
        logAsked_ = true;
        logPath_ = ActiveLogFile(component_, alloc_);
    }
    logMark_ = logPath_ && !logPath_->empty() ? FileSize(*logPath_) : -1;
}

// Works from the stored path and mark without calling the component. An unknown path gives "", so
// the text can be appended to a message as it is.
std::string ComponentDriver::failureDetail() const {
    if (!logPath_) return {};
    if (logPath_->empty()) return "\n  (the log: standard error)";
    return Gained(*logPath_, logMark_) + "\n  (the log: " + *logPath_ + ")";
}

long ComponentDriver::FindProp(const std::string& name) {
    const std::u16string text = ToHostText(name);
    const long r = component_.FindProp(text.c_str());
    trace("FindProp(" + Quoted(name) + ")", std::to_string(r));
    return r;
}

bool ComponentDriver::IsPropReadable(long prop) {
    const bool r = component_.IsPropReadable(prop);
    trace("IsPropReadable(" + std::to_string(prop) + ")", TraceAnswer(r));
    return r;
}

bool ComponentDriver::IsPropWritable(long prop) {
    const bool r = component_.IsPropWritable(prop);
    trace("IsPropWritable(" + std::to_string(prop) + ")", TraceAnswer(r));
    return r;
}

// `value` is replaced even when the answer is false, unlike in GetParamDefValue.
bool ComponentDriver::GetPropVal(long prop, HostValue& value) {
    tVariant record = MakeEmpty();
    const bool r = component_.GetPropVal(prop, &record);
    value = TakeVariant(alloc_, record);
    if (trace_)
        trace("GetPropVal(" + std::to_string(prop) + ")", std::string(TraceAnswer(r)) + ", " + TraceValue(value));
    return r;
}

bool ComponentDriver::SetPropVal(long prop, const HostValue& value) {
    tVariant record = ToRecord(alloc_, value);
    const std::string sent = trace_ ? TraceValue(record) : std::string();
    const bool r = component_.SetPropVal(prop, &record);
    // Frees whatever buffer the record holds after the call, on either answer; the caller's
    // `value` was only copied from.
    FreeVariant(alloc_, record);
    trace("SetPropVal(" + std::to_string(prop) + ", " + sent + ")", TraceAnswer(r));
    return r;
}

}  // namespace tarvohost
