// interfacing, connectorTarvoNative and jsonTarvoNative: built-in modules whose code is compiled at build time.
#include "python/EmbeddedModules.h"
#include "support/Platform.h"

#include <marshal.h>

extern const EmbeddedModule kEmbedded_interfacing;
extern const EmbeddedModule kEmbedded_connectorTarvoNative;
extern const EmbeddedModule kEmbedded_jsonTarvoNative;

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

// The interpreter's optimisation level (sys.flags.optimize); -1 when it cannot be read.
long OptimizeLevel() {
    PyObject* flags = PySys_GetObject("flags");  // borrowed
    PyRef level = flags ? PyRef::steal(PyObject_GetAttrString(flags, "optimize")) : PyRef();
    const long value = level && PyLong_Check(level.get()) ? PyLong_AsLong(level.get()) : -1;
    PyErr_Clear();
    return value;
}

// The code of the module: the one compiled at build time, unless this interpreter would
// compile the source differently (another bytecode version, or told to optimise); then the
// source is compiled here, as it would be for any other module.
PyRef CodeOf(const EmbeddedModule& embedded) {
    if (embedded.magic != PyImport_GetMagicNumber() || embedded.optimize != OptimizeLevel()) {
        PyErr_Clear();
        return PyRef::steal(Py_CompileString(embedded.source, embedded.filename, Py_file_input));
    }
    PyRef code = PyRef::steal(
        PyMarshal_ReadObjectFromString(embedded.code, static_cast<Py_ssize_t>(embedded.codeSize)));
    if (code && !PyCode_Check(code.get())) {
        PyErr_Format(PyExc_ImportError, "the embedded code of %s is not a code object", embedded.filename);
        return PyRef();
    }
    return code;
}

PyObject* ExecEmbedded(PyModuleDef* def, const EmbeddedModule& embedded) {
    PyRef module = PyRef::steal(PyModule_Create(def));
    if (!module) return nullptr;
    PyObject* dict = PyModule_GetDict(module.get());  // borrowed
    PyRef file = PyRef::steal(PyUnicode_FromString(embedded.filename));
    PyRef source = PyRef::steal(
        PyUnicode_DecodeUTF8(embedded.source, static_cast<Py_ssize_t>(embedded.sourceSize), "strict"));
    if (!file || !source || PyDict_SetItemString(dict, "__file__", file.get()) < 0 ||
        PyDict_SetItemString(dict, "__builtins__", PyEval_GetBuiltins()) < 0 ||
        !RegisterSourceLines(embedded.filename, source.get()))
        return nullptr;
    PyRef code = CodeOf(embedded);
    if (!code) return nullptr;
    PyRef result = PyRef::steal(PyEval_EvalCode(code.get(), dict, dict));
    if (!result) return nullptr;
    return module.release();
}

PyModuleDef interfacingModule = {
    PyModuleDef_HEAD_INIT, "interfacing", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};
PyModuleDef connectorModule = {
    PyModuleDef_HEAD_INIT, "connectorTarvoNative", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};
PyModuleDef jsonModule = {
    PyModuleDef_HEAD_INIT, "jsonTarvoNative", nullptr, -1, nullptr, nullptr, nullptr, nullptr, nullptr};

}  // namespace

extern "C" TARVO_EXPORT PyObject* PyInit_interfacing(void) {
    return ExecEmbedded(&interfacingModule, kEmbedded_interfacing);
}

extern "C" TARVO_EXPORT PyObject* PyInit_connectorTarvoNative(void) {
    return ExecEmbedded(&connectorModule, kEmbedded_connectorTarvoNative);
}

extern "C" TARVO_EXPORT PyObject* PyInit_jsonTarvoNative(void) {
    return ExecEmbedded(&jsonModule, kEmbedded_jsonTarvoNative);
}
