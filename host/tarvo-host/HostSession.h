// One component created as a host creates it, for the length of a script run.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ComponentDriver.h"
#include "Console.h"
#include "ScriptServices.h"
#include "TestHost.h"
#include "TrackingMemoryManager.h"

namespace tarvohost {

struct SessionOptions {
    std::string libraryPath;
    std::string locale;
    std::string storeFile;  // "" keeps the settings store in memory
    bool trace = false;
    // Folders appended to Python's module path once the component is made: after the standard
    // library, so a module there never takes the place of a standard one.
    std::vector<std::string> modulePathAfter;
};

class HostSession {
public:
    HostSession(Console& console, SessionOptions options);
    ~HostSession();  // stop() if still running
    HostSession(const HostSession&) = delete;
    HostSession& operator=(const HostSession&) = delete;

    // dlopen, GetClassNames, GetClassObject, setMemManager, Init, GetInfo,
    // RegisterExtensionAs, SetLocale. False with the reason reported when the library cannot
    // be loaded or gives no component.
    bool start();
    // Done and DestroyObject; warns of host blocks the library kept.
    void stop();

    ComponentDriver& driver() { return *driver_; }
    ScriptServices& services() { return services_; }

private:
    void trace(const std::string& call, const std::string& answer);

    Console& console_;
    SessionOptions options_;
    TrackingMemoryManager memory_;
    ScriptServices services_;
    std::unique_ptr<AddInLibrary> library_;
    IComponentBase* component_ = nullptr;
    std::unique_ptr<ComponentDriver> driver_;
};

}  // namespace tarvohost
