// The built-in module utilsTarvoNative: its start-up and the names it binds. Its conversion
// functions are those of StrConvertors.cpp (text) and VariantConversion.cpp (records).
#include "conversion/utilsTarvoNative.h"

#include "conversion/JsonFrameText.h"
#include "conversion/UtilsNamespace.h"
#include "support/LazyModuleAttribute.h"
#include "support/Platform.h"

namespace {

// locale: bound when first asked for; no conversion needs it (text is lossless without it).
PyObject* ModuleGetAttr(PyObject* module, PyObject* name) { return ImportOnFirstUse(module, name, {"locale"}); }

PyMethodDef utilsMethods[] = {
    {"__getattr__", ModuleGetAttr, METH_O, "__getattr__(name): the locale module, imported when first asked for."},
    {"json_frame_text", JsonFrameText, METH_VARARGS,
     "json_frame_text(keys, columns, rows, as_columns): a DataFrame's JSON text from its prepared columns."},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef utilsModule = {PyModuleDef_HEAD_INIT,
                           "utilsTarvoNative",
                           "Conversions between host values and Python objects (used by the other built-in modules).",
                           -1,
                           utilsMethods,
                           nullptr,
                           nullptr,
                           nullptr,
                           nullptr};

// Binds `as` to `module` itself, or to its attribute `member` when one is named.
bool BindImport(PyObject* target, const char* module, const char* member, const char* as) {
    PyRef imported = PyRef::steal(PyImport_ImportModule(module));
    if (!imported) return false;
    PyRef value = member ? PyRef::steal(PyObject_GetAttrString(imported.get(), member)) : imported;
    return value && PyModule_AddObjectRef(target, as, value.get()) == 0;
}

}  // namespace

namespace utils_ns {

// Caches the interned names but not the values, so a rebound attribute is seen at the next call.
// Callers must not release the result or keep it past code that may rebind the name.
PyObject* Lookup(Name name) {
    static PyObject* keys[3] = {};
    const int index = static_cast<int>(name);
    if (!keys[index]) {
        // The order must match enum Name, whose value is the index.
        static const char* const spelled[3] = {"datetime", "Decimal", "UUID"};
        keys[index] = PyUnicode_InternFromString(spelled[index]);
        if (!keys[index]) return nullptr;
    }
    // Null until an import has registered the module, hence the fallback below.
    PyObject* module = PyState_FindModule(&utilsModule);
    PyRef imported;
    if (!module) {
        imported = PyRef::steal(PyImport_ImportModule("utilsTarvoNative"));
        if (!imported) return nullptr;
        module = imported.get();  // sys.modules keeps it alive
    }
    PyObject* value = PyDict_GetItemWithError(PyModule_GetDict(module), keys[index]);
    // A missing key gives null without raising, but callers take null to mean that an error is
    // raised.
    if (!value && !PyErr_Occurred())
        PyErr_Format(PyExc_AttributeError, "module 'utilsTarvoNative' has no attribute '%U'", keys[index]);
    return value;
}

}  // namespace utils_ns

// A failed import drops the half-built module and leaves its error raised, so the module does not
// load with a name missing.
extern "C" TARVO_EXPORT PyObject* PyInit_utilsTarvoNative(void) {
    PyRef module = PyRef::steal(PyModule_Create(&utilsModule));
    if (!module) return nullptr;
    if (!BindImport(module.get(), "datetime", nullptr, "datetime") ||
        !BindImport(module.get(), "decimal", "Decimal", "Decimal") ||
        !BindImport(module.get(), "uuid", "UUID", "UUID") || !BindImport(module.get(), "logging", nullptr, "logging"))
        return nullptr;
    return module.release();
}
