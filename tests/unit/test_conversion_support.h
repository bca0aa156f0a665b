// Fixture of the conversion tests: a tracking host allocator, captured unraisable reports, eval.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TrackingMemoryManager.h"
#include "support/PyRef.h"

// One report that PyErr_WriteUnraisable made: the exception's class name and text, and the
// report's object (the conversion that failed, e.g. "utilsTarvoNative.Object2Variant").
struct UnraisableReport {
    std::string type;
    std::string message;
    std::string context;
};

class ConversionTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PyGILState_Check());
        PyRef utils = PyRef::steal(PyImport_ImportModule("utilsTarvoNative"));
        ASSERT_TRUE(utils) << PythonError();
        globals_ = PyRef::steal(PyDict_New());
        PyDict_SetItemString(globals_.get(), "__builtins__", PyEval_GetBuiltins());
        Run("import sys, datetime, uuid, decimal\n"
            "from decimal import Decimal\n"
            "from uuid import UUID\n"
            "reports = []\n"
            "def _hook(args):\n"
            "    reports.append((args.exc_type.__name__, str(args.exc_value), str(args.object)))\n"
            "_previous_hook = sys.unraisablehook\n"
            "sys.unraisablehook = _hook\n"
            "def _tb_names(tb):\n"
            "    import traceback\n"
            "    return [f.name for f in traceback.extract_tb(tb)]\n");
    }

    void TearDown() override {
        EXPECT_FALSE(PyErr_Occurred()) << PythonError();
        Run("sys.unraisablehook = _previous_hook\n");
        globals_.reset();
        EXPECT_EQ(alloc.liveBlocks(), 0u) << "host blocks left live";
        EXPECT_EQ(alloc.unknownFrees(), 0u) << "frees of blocks the host never gave";
    }

    // Runs statements in the test's namespace.
    void Run(const char* code) {
        PyRef r = PyRef::steal(PyRun_String(code, Py_file_input, globals_.get(), globals_.get()));
        ASSERT_TRUE(r) << PythonError();
    }

    // Evaluates an expression in the test's namespace (datetime, uuid, decimal, Decimal, UUID).
    PyRef Eval(const std::string& expr) {
        PyRef r = PyRef::steal(PyRun_String(expr.c_str(), Py_eval_input, globals_.get(), globals_.get()));
        EXPECT_TRUE(r) << expr << ": " << PythonError();
        return r;
    }

    std::vector<UnraisableReport> TakeReports() {
        std::vector<UnraisableReport> out;
        PyObject* list = PyDict_GetItemString(globals_.get(), "reports");  // borrowed
        for (Py_ssize_t i = 0; list && i < PyList_GET_SIZE(list); ++i) {
            PyObject* t = PyList_GET_ITEM(list, i);
            out.push_back({PyUnicode_AsUTF8(PyTuple_GET_ITEM(t, 0)), PyUnicode_AsUTF8(PyTuple_GET_ITEM(t, 1)),
                           PyUnicode_AsUTF8(PyTuple_GET_ITEM(t, 2))});
        }
        if (list) PyList_SetSlice(list, 0, PY_SSIZE_T_MAX, nullptr);
        return out;
    }

    // repr() of an object for failure messages.
    static std::string Repr(PyObject* o) {
        if (!o) return "<null>";
        PyRef r = PyRef::steal(PyObject_Repr(o));
        const char* s = r ? PyUnicode_AsUTF8(r.get()) : nullptr;
        if (!s) {
            PyErr_Clear();
            return "<unprintable>";
        }
        return s;
    }

    // Whether a and b have the same type and compare equal.
    static bool SameValue(PyObject* a, PyObject* b) {
        if (!a || !b || Py_TYPE(a) != Py_TYPE(b)) return false;
        const int eq = PyObject_RichCompareBool(a, b, Py_EQ);
        if (eq < 0) PyErr_Clear();
        return eq == 1;
    }

    // Takes the raised error and says what it was ("" when none).
    static std::string PythonError() {
        if (!PyErr_Occurred()) return "";
        PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        PyRef t = PyRef::steal(type), v = PyRef::steal(value), b = PyRef::steal(tb);
        return Repr(v.get());
    }

    // The function names of the raised error's traceback, innermost last; the error is cleared.
    std::vector<std::string> TakeTracebackNames(std::string* typeName = nullptr) {
        std::vector<std::string> names;
        PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
        PyErr_Fetch(&type, &value, &tb);
        PyErr_NormalizeException(&type, &value, &tb);
        PyRef t = PyRef::steal(type), v = PyRef::steal(value), b = PyRef::steal(tb);
        if (typeName && t) *typeName = reinterpret_cast<PyTypeObject*>(t.get())->tp_name;
        PyObject* extract = PyDict_GetItemString(globals_.get(), "_tb_names");  // borrowed
        PyRef list = PyRef::steal(PyObject_CallOneArg(extract, b ? b.get() : Py_None));
        for (Py_ssize_t i = 0; list && i < PyList_GET_SIZE(list.get()); ++i)
            names.push_back(PyUnicode_AsUTF8(PyList_GET_ITEM(list.get(), i)));
        PyErr_Clear();
        return names;
    }

    TrackingMemoryManager alloc;

private:
    PyRef globals_;
};
