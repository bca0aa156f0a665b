// Creating and destroying the component the way the host does, with every step traced.
#include "HostSession.h"

#include "ComponentDriver.h"
#include "HostText.h"
#include "ScriptValues.h"
#include "TraceText.h"
#include "Variants.h"

namespace tarvohost {

namespace {

// Appends `folder` to sys.path with the component's own PythonEvaluate, untraced: it is the
// tool's set-up, not the script's. The folder travels as its bytes, whatever it holds.
bool AppendToModulePath(IComponentBase& component, IMemoryManager& alloc, const std::string& folder) {
    return EvaluateUntraced(
               component, alloc,
               "__import__('sys').path.append(__import__('os').fsdecode(bytes.fromhex('" + Hex(folder) + "')))")
        .has_value();
}

}  // namespace

HostSession::HostSession(Console& console, SessionOptions options)
    : console_(console), options_(std::move(options)), services_(console, options_.trace, &memory_) {}

HostSession::~HostSession() { stop(); }

void HostSession::trace(const std::string& call, const std::string& answer) {
    if (options_.trace) console_.line("[trace] " + call + " -> " + answer);
}

bool HostSession::start() {
    if (!options_.storeFile.empty()) {
        std::string why;
        if (!services_.useStoreFile(options_.storeFile, why)) {
            console_.error("tarvo-host: " + why);
            return false;
        }
    }
    library_ = std::make_unique<AddInLibrary>(options_.libraryPath);
    if (!library_->loaded()) {
        console_.error("tarvo-host: cannot load " + options_.libraryPath + ": " + library_->error());
        return false;
    }
    // Python keeps pointers into the library; a host leaves it loaded too.
    library_->keepLoaded();
    trace("dlopen(" + Quoted(options_.libraryPath) + ")", "loaded");

    const std::string names = FromHostText(library_->GetClassNames());
    trace("GetClassNames()", Quoted(names));
    // Class names are separated by '|'; the first one is the component.
    const std::string className = names.substr(0, names.find('|'));
    if (className.empty()) {
        console_.error("tarvo-host: " + options_.libraryPath + " names no component class");
        return false;
    }
    const std::u16string wideName = ToHostText(className);
    const long created = library_->GetClassObject(wideName.c_str(), &component_);
    // The answer is the component's address: shown as such, so traces compare between runs.
    trace("GetClassObject(" + Quoted(className) + ")", created != 0 ? "non-zero" : "0");
    if (created == 0 || component_ == nullptr) {
        component_ = nullptr;
        console_.error("tarvo-host: GetClassObject gave no component " + className +
                       ": the library's line above says why (it is in the library's log too), and "
                       "tarvo-host --doctor shows what to fix");
        return false;
    }
    trace("setMemManager()", TraceAnswer(component_->setMemManager(&memory_)));
    trace("Init()", TraceAnswer(component_->Init(static_cast<IAddInDefBase*>(&services_))));
    trace("GetInfo()", std::to_string(component_->GetInfo()));
    WCHAR_T* extension = nullptr;
    const bool registered = component_->RegisterExtensionAs(&extension);
    const std::string extensionName = FromHostText(extension);
    if (extension) {
        void* block = extension;
        memory_.FreeMemory(&block);
    }
    trace("RegisterExtensionAs()", std::string(TraceAnswer(registered)) + ", " + Quoted(extensionName));
    const std::u16string locale = ToHostText(options_.locale);
    component_->SetLocale(locale.c_str());
    trace("SetLocale(" + Quoted(options_.locale) + ")", "done");
    for (const std::string& folder : options_.modulePathAfter) {
        if (!AppendToModulePath(*component_, memory_, folder))
            console_.error("tarvo-host: warning: " + folder + " could not be put on Python's module path");
    }
    driver_ = std::make_unique<ComponentDriver>(*component_, memory_, console_, options_.trace);
    // Errors of the start were shown as they came; they belong to no statement of the script.
    services_.takeErrors();
    return true;
}

void HostSession::stop() {
    if (!component_) return;
    driver_.reset();
    component_->Done();
    trace("Done()", "done");
    const long destroyed = library_->DestroyObject(&component_);
    trace("DestroyObject()", std::to_string(destroyed));
    component_ = nullptr;
    if (memory_.liveBlocks() != 0)
        console_.error("tarvo-host: warning: " + std::to_string(memory_.liveBlocks()) +
                       " blocks of host memory were not given back");
    if (memory_.unknownFrees() != 0)
        console_.error("tarvo-host: warning: " + std::to_string(memory_.unknownFrees()) +
                       " frees of memory the host did not hand out");
}

}  // namespace tarvohost
