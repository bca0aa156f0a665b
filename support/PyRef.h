// One owning handle for Python references: every new reference goes straight into a PyRef.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <utility>

#include "support/HostThreads.h"  // GilGuard

class PyRef {
public:
    PyRef() = default;
    // Takes over a new reference (may be null).
    static PyRef steal(PyObject* o) { return PyRef(o); }
    // Adds a reference to a borrowed pointer.
    static PyRef borrow(PyObject* o) {
        Py_XINCREF(o);
        return PyRef(o);
    }
    PyRef(const PyRef& other) : obj_(other.obj_) { Py_XINCREF(obj_); }
    PyRef(PyRef&& other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    PyRef& operator=(PyRef other) noexcept {
        std::swap(obj_, other.obj_);
        return *this;
    }
    ~PyRef() { Py_XDECREF(obj_); }

    PyObject* get() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }
    // Hands the reference to the caller (for C API results that return a new reference).
    PyObject* release() { return std::exchange(obj_, nullptr); }
    void reset() { Py_CLEAR(obj_); }

private:
    explicit PyRef(PyObject* o) : obj_(o) {}
    PyObject* obj_ = nullptr;
};

// Keeps the currently raised exception aside and restores it on scope exit, so cleanup code
// that touches Python cannot clobber it.
class PendingError {
public:
    PendingError() { PyErr_Fetch(&type_, &value_, &tb_); }
    ~PendingError() { PyErr_Restore(type_, value_, tb_); }
    PendingError(const PendingError&) = delete;
    PendingError& operator=(const PendingError&) = delete;

private:
    PyObject* type_ = nullptr;
    PyObject* value_ = nullptr;
    PyObject* tb_ = nullptr;
};

// An owned reference kept by something that lives outside the interpreter lock (a component):
// it may be moved without the lock, and dropping it takes the lock itself.
class LockingRef {
public:
    LockingRef() = default;
    explicit LockingRef(PyRef ref) noexcept : ref_(std::move(ref)) {}
    LockingRef(LockingRef&& other) noexcept = default;
    LockingRef& operator=(LockingRef&& other) noexcept {
        reset();
        ref_ = std::move(other.ref_);  // the emptied reference left behind needs no lock
        return *this;
    }
    LockingRef(const LockingRef&) = delete;
    LockingRef& operator=(const LockingRef&) = delete;
    ~LockingRef() { reset(); }

    PyObject* get() const { return ref_.get(); }
    explicit operator bool() const { return static_cast<bool>(ref_); }
    void reset() {
        if (!ref_) return;
        GilGuard gil;
        ref_.reset();
    }

private:
    PyRef ref_;
};
