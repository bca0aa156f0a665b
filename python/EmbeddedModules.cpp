// interfacing and connectorTarvoNative: built-in modules whose Python source is embedded text.
#include "python/EmbeddedModules.h"
#include "support/Platform.h"

#include <cstddef>

extern const char kEmbedded_interfacing[];
extern const std::size_t kEmbedded_interfacing_size;
extern const char kEmbedded_connectorTarvoNative[];
extern const std::size_t kEmbedded_connectorTarvoNative_size;

namespace {

// Lets tracebacks through embedded code show its lines: linecache keeps entries whose
// modification time is None and never checks them against a file.
bool RegisterSourceLines(const char* filename, PyObject* source) {
    PyRef linecache = PyRef::steal(PyImport_ImportModule("linecache"));
    if (!linecache) return false;
    PyRef cache = PyRef::steal(PyObject_GetAttrString(linecache.get(), "cache"));
    PyRef lines = PyRef::steal(PyObject_CallMethod(source, "splitlines", "O", Py_True));
    if (!cache || !lines) return false;
    PyRef key = PyRef::steal(PyUnicode_FromString(filename));
    PyRef entry = PyRef::steal(Py_BuildValue("(nOOs)", PyUnicode_GetLength(source), Py_None, lines.get(), filename));
    return key && entry && PyObject_SetItem(cache.get(), key.get(), entry.get()) == 0;
}

PyObject* ExecEmbedded(PyModuleDef* def, const char* text, std::size_t size, const char* filename) {
    PyRef module = PyRef::steal(PyModule_Create(def));
    if (!module) return nullptr;
    PyObject* dict = PyModule_GetDict(module.get());  // borrowed
    PyRef file = PyRef::steal(PyUnicode_FromString(filename));
    PyRef source = PyRef::steal(PyUnicode_DecodeUTF8(text, static_cast<Py_ssize_t>(size), "strict"));
    if (!file || !source || PyDict_SetItemString(dict, "__file__", file.get()) < 0 ||
        PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins()) < 0 ||
        !RegisterSourceLines(filename, source.get()))
        return nullptr;
    PyRef code = PyRef::steal(Py_CompileString(text, filename, Py_file_input));
    if (!code) return nullptr;
    PyRef result = PyRef::steal(PyEval_EvalCode(code.get(), dict, dict));
    if (!result) return nullptr;
    return module.release();
}

PyModuleDef interfacingModule = {PyModuleDef_HEAD_INIT, "interfacing", nullptr, -1, nullptr,
                                 nullptr, nullptr, nullptr, nullptr};
PyModuleDef connectorModule = {PyModuleDef_HEAD_INIT, "connectorTarvoNative", nullptr, -1, nullptr,
                               nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" TARVO_EXPORT PyObject* PyInit_interfacing(void) {
    return ExecEmbedded(&interfacingModule, kEmbedded_interfacing, kEmbedded_interfacing_size,
                        "<TarvoNative>/interfacing.py");
}

extern "C" TARVO_EXPORT PyObject* PyInit_connectorTarvoNative(void) {
    return ExecEmbedded(&connectorModule, kEmbedded_connectorTarvoNative, kEmbedded_connectorTarvoNative_size,
                        "<TarvoNative>/connectorTarvoNative.py");
}
