// The built-in module settingsTarvoNative, made from the settings the start chose.
#include "component/SettingsModule.h"

#include "support/Platform.h"

#include <new>

namespace settings {

namespace {

// Kept for the life of the process, as the interpreter it describes.
Active* active = nullptr;

PyRef Text(const std::string& s) {
    return PyRef::steal(PyUnicode_DecodeFSDefaultAndSize(s.data(), static_cast<Py_ssize_t>(s.size())));
}

// None for an empty text.
PyRef TextOrNone(const std::string& s) { return s.empty() ? PyRef::borrow(Py_None) : Text(s); }

PyRef Flag(bool b) { return PyRef::borrow(b ? Py_True : Py_False); }

// An empty vector gives an empty list, not None. On failure the result is null with the error set,
// which SetAll takes as its cue to stop.
PyRef TextList(const std::vector<std::string>& items) {
    PyRef list = PyRef::steal(PyList_New(0));
    for (const std::string& item : items) {
        PyRef text = Text(item);
        // PyList_Append takes its own reference, so `text` still releases the one it holds.
        if (!list || !text || PyList_Append(list.get(), text.get()) < 0) return PyRef();
    }
    return list;
}

// There is no default case, so a compiler can warn when an enumerator is added; the return after
// the switch serves Unknown and values outside the enumeration.
const char* KindName(Interpreter::Kind kind) {
    switch (kind) {
    case Interpreter::Kind::Installation: return "installation";
    case Interpreter::Kind::VirtualEnvironment: return "virtual environment";
    case Interpreter::Kind::Unknown: break;
    }
    return "unknown";
}

// Sets every (name, value) pair on `target` (a module or a dict); false with an error set.
bool SetAll(PyObject* target, std::initializer_list<std::pair<const char*, PyRef>> items) {
    for (const auto& [name, value] : items) {
        // A null value means that its maker failed and left the error set. Pairs set before it
        // stay on `target`, so callers drop the whole target on false.
        if (!value) return false;
        // Both calls add a reference of their own and leave the pair's alone, unlike
        // PyModule_AddObject, which steals it on success.
        const int done = PyModule_Check(target) ? PyModule_AddObjectRef(target, name, value.get())
                                                : PyDict_SetItemString(target, name, value.get());
        if (done < 0) return false;
    }
    return true;
}

PyRef InterpreterDict(const Interpreter& it) {
    PyRef dict = PyRef::steal(PyDict_New());
    // The values are built only once the dict exists, as || stops at a null one.
    if (!dict || !SetAll(dict.get(), {{"kind", PyRef::steal(PyUnicode_FromString(KindName(it.kind)))},
                                      {"executable", TextOrNone(it.executable)},
                                      {"prefix", TextOrNone(it.prefix)},
                                      {"home", TextOrNone(it.home)},
                                      {"version_from", TextOrNone(it.versionFrom)},
                                      {"note", TextOrNone(it.note)}}))
        return PyRef();
    return dict;
}

PyRef Origins(const Settings& s) {
    PyRef dict = PyRef::steal(PyDict_New());
    if (!dict) return PyRef();
    for (Key key : kKeys) {
        PyRef origin = Text(s[key].origin.Text());
        if (!origin || PyDict_SetItemString(dict.get(), KeyName(key), origin.get()) < 0) return PyRef();
    }
    return dict;
}

// Must outlive the module, which points to it. The size of -1 says that the module keeps its state
// in globals, here `active`, and so does not support sub-interpreters.
PyModuleDef moduleDef = {PyModuleDef_HEAD_INIT,
                         "settingsTarvoNative",
                         "The settings the library started its interpreter with (TarvoNative.cfg beside the "
                         "library, and the TARVO_* variables).",
                         -1,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr,
                         nullptr};

PyObject* MakeModule() {
    if (!active) {
        PyErr_SetString(PyExc_ImportError, "settingsTarvoNative: the interpreter was not started by the library");
        return nullptr;
    }
    const Settings& s = active->settings;
    PyRef module = PyRef::steal(PyModule_Create(&moduleDef));
    if (!module) return nullptr;
    const bool done = SetAll(module.get(), {{"file", TextOrNone(s.file)},
                                            {"file_read", Flag(s.fileRead)},
                                            {"python", TextOrNone(s.python)},
                                            {"path", TextList(s.path)},
                                            {"safe_path", Flag(s.safePath)},
                                            // The log in use: the setting's file, or for the default the home folder's;
                                            // None when the records go to standard error.
                                            {"log", TextOrNone(active->logPath)},
                                            {"log_max_bytes", PyRef::steal(PyLong_FromLongLong(s.logMaxBytes))},
                                            {"debug_port", s.debugPort ? PyRef::steal(PyLong_FromLong(s.debugPort))
                                                                       : PyRef::borrow(Py_None)},
                                            {"debug_wait", Flag(s.debugWait)},
                                            {"reload", Flag(s.reload)},
                                            {"call_timeout", PyRef::steal(PyFloat_FromDouble(s.callTimeout))},
                                            {"origins", Origins(s)},
                                            {"describe", Text(s.Describe())},
                                            {"interpreter", InterpreterDict(active->interpreter)},
                                            {"library", TextOrNone(active->library)},
                                            {"python_library", TextOrNone(active->pythonLibrary)}});
    return done ? module.release() : nullptr;
}

}  // namespace

double CallTimeout() noexcept { return active ? active->settings.callTimeout : 0; }

bool SetActive(const Active& chosen) noexcept {
    try {
        // The copy is complete before the old one is deleted: if it throws, the former settings
        // stay in force, and `chosen` may even refer to them.
        auto* copy = new Active(chosen);
        delete active;
        active = copy;
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace settings

// The import system expects the name PyInit_ plus the module's name, unmangled, hence the C
// linkage outside the namespace.
extern "C" TARVO_EXPORT PyObject* PyInit_settingsTarvoNative(void) { return settings::MakeModule(); }
