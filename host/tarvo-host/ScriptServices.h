// The host services tarvo-host gives the component: messages printed as they arrive, the
// status line and events shown, the settings store optionally kept in a file.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Console.h"
#include "RecordingAddInDefBase.h"

namespace tarvohost {

class ScriptServices : public RecordingAddInDefBase {
public:
    ScriptServices(Console& console, bool trace, IMemoryManager* alloc);

    // Keep the settings store in this file: loaded now, saved after every Write. False with
    // a reason when the file exists but cannot be read.
    bool useStoreFile(const std::string& path, std::string& why);

    bool AddError(unsigned short wcode, const WCHAR_T* source, const WCHAR_T* descr, long scode) override;
    bool Read(WCHAR_T* wszPropName, tVariant* pVal, long* pErrCode, WCHAR_T** errDescriptor) override;
    bool Write(WCHAR_T* wszPropName, tVariant* pVar) override;
    bool RegisterProfileAs(WCHAR_T* wszProfileName) override;
    bool ExternalEvent(WCHAR_T* wszSource, WCHAR_T* wszMessage, WCHAR_T* wszData) override;
    bool SetStatusLine(WCHAR_T* wszStatusLine) override;
    void ResetStatusLine() override;

    // The error messages (code 1006) that arrived since the last call; the interpreter turns
    // them into a script error after each call of the component.
    std::vector<HostMessage> takeErrors();

private:
    void trace(const std::string& text);

    Console& console_;
    bool trace_;
    std::optional<std::string> storePath_;
    std::mutex errorsMutex_;
    std::vector<HostMessage> errors_;
};

}  // namespace tarvohost
