// Host services for scripts: each message is shown as it arrives, as the host's message window does.
#include "ScriptServices.h"

#include "HostText.h"
#include "SettingsFile.h"
#include "TraceText.h"

namespace tarvohost {

namespace {

constexpr unsigned short kOrdinaryMessage = 1001;
constexpr unsigned short kWarning = 1002;  // a Python warning: shown, the call goes on
constexpr unsigned short kFailure = 1006;

// These functions are called by the component: no exception of ours may reach it. What fails
// in here (memory for a trace line) is dropped; the answer is the failure value.
template <typename F>
void Guarded(F&& f) noexcept {
    try {
        f();
    } catch (...) {
    }
}

}  // namespace

ScriptServices::ScriptServices(Console& console, bool trace, IMemoryManager* alloc)
    : RecordingAddInDefBase(alloc), console_(console), trace_(trace) {}

bool ScriptServices::useStoreFile(const std::string& path, std::string& why) {
    if (!LoadSettings(path, *this, why)) return false;
    // Kept only after a successful load, so a file that could not be read is not overwritten by a
    // later Write on account of this call.
    storePath_ = path;
    return true;
}

void ScriptServices::trace(const std::string& text) {
    if (trace_) console_.line("[trace]   <- " + text);
}

bool ScriptServices::AddError(unsigned short wcode, const WCHAR_T* source, const WCHAR_T* descr, long scode) {
    bool r = false;
    Guarded([&] {
        r = RecordingAddInDefBase::AddError(wcode, source, descr, scode);
        const std::string src = FromHostText(source), text = FromHostText(descr);
        // Noted before anything is shown, so the script stops even if showing fails.
        if (wcode == kFailure) {
            std::lock_guard<std::mutex> lock(errorsMutex_);
            errors_.push_back(HostMessage{wcode, src, text, scode});
        }
        trace("AddError(" + std::to_string(wcode) + ", " + Quoted(src) + ", " + Quoted(text) + ", " +
              std::to_string(scode) + ") -> " + TraceAnswer(r));
        // print() sends its line end as a message of its own; an empty message shows nothing.
        if (!text.empty()) {
            if (wcode == kOrdinaryMessage)
                console_.line(text);
            else if (wcode == kFailure)
                console_.line("error (" + src + "): " + text);
            else if (wcode == kWarning)
                console_.line("warning (" + src + "): " + text);
            else
                console_.line("message " + std::to_string(wcode) + " (" + src + "): " + text);
        }
    });
    return r;
}

bool ScriptServices::Read(WCHAR_T* wszPropName, tVariant* pVal, long* pErrCode, WCHAR_T** errDescriptor) {
    bool r = false;
    Guarded([&] {
        r = RecordingAddInDefBase::Read(wszPropName, pVal, pErrCode, errDescriptor);
        // Checked here as well as in trace(), which saves building the text when tracing is off.
        // The value is described only on success and the error code only on failure, each only if
        // its pointer is given.
        if (trace_) {
            std::string answer = TraceAnswer(r);
            if (r && pVal)
                answer += ", " + TraceValue(*pVal);
            else if (!r && pErrCode)
                answer += ", code " + std::to_string(*pErrCode);
            trace("Read(" + Quoted(FromHostText(wszPropName)) + ") -> " + answer);
        }
    });
    return r;
}

bool ScriptServices::Write(WCHAR_T* wszPropName, tVariant* pVar) {
    bool r = false;
    Guarded([&] {
        r = RecordingAddInDefBase::Write(wszPropName, pVar);
        trace("Write(" + Quoted(FromHostText(wszPropName)) + ", " + (pVar ? TraceValue(*pVar) : "null") + ") -> " +
              TraceAnswer(r));
        // Saved only when the base accepted the value. A failed save is reported on the console
        // but doesn't change the answer, so the component still sees the Write succeed.
        if (r && storePath_) {
            std::string why;
            if (!SaveSettings(*storePath_, *this, why)) console_.error("tarvo-host: " + why);
        }
    });
    return r;
}

bool ScriptServices::RegisterProfileAs(WCHAR_T* wszProfileName) {
    bool r = false;
    Guarded([&] {
        r = RecordingAddInDefBase::RegisterProfileAs(wszProfileName);
        trace("RegisterProfileAs(" + Quoted(FromHostText(wszProfileName)) + ") -> " + TraceAnswer(r));
    });
    return r;
}

bool ScriptServices::ExternalEvent(WCHAR_T* wszSource, WCHAR_T* wszMessage, WCHAR_T* wszData) {
    bool r = false;
    Guarded([&] {
        r = RecordingAddInDefBase::ExternalEvent(wszSource, wszMessage, wszData);
        const std::string src = FromHostText(wszSource), msg = FromHostText(wszMessage), data = FromHostText(wszData);
        trace("ExternalEvent(" + Quoted(src) + ", " + Quoted(msg) + ", " + Quoted(data) + ") -> " + TraceAnswer(r));
        // The second colon appears only when there is data: "event (src): msg" or "event (src):
        // msg: data".
        console_.line("event (" + src + "): " + msg + (data.empty() ? "" : ": " + data));
    });
    return r;
}

bool ScriptServices::SetStatusLine(WCHAR_T* wszStatusLine) {
    bool r = false;
    Guarded([&] {
        r = RecordingAddInDefBase::SetStatusLine(wszStatusLine);
        const std::string text = FromHostText(wszStatusLine);
        trace("SetStatusLine(" + Quoted(text) + ") -> " + TraceAnswer(r));
        // Shown whatever the base answered; the answer itself appears only in the trace.
        console_.line("status line: " + text);
    });
    return r;
}

void ScriptServices::ResetStatusLine() {
    Guarded([&] {
        RecordingAddInDefBase::ResetStatusLine();
        trace("ResetStatusLine()");
        console_.line("status line cleared");
    });
}

std::vector<HostMessage> ScriptServices::takeErrors() {
    std::lock_guard<std::mutex> lock(errorsMutex_);
    std::vector<HostMessage> out;
    // The swap empties the queue under the lock, so each message is handed out once, in order of
    // arrival.
    out.swap(errors_);
    return out;
}

}  // namespace tarvohost
