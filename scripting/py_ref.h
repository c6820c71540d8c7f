// An owned reference to an interpreter object: the reference is dropped when the holder goes.
// Moves hand the reference on; copies are refused so that every reference has one owner.
#pragma once

#include "scripting/python_api.h"

class PyRef {
public:
    PyRef() = default;
    // Takes over a new reference (null allowed).
    explicit PyRef(PyObject* object) : object_(object) {}
    // Takes a further reference to a borrowed one.
    static PyRef borrowed(PyObject* object) {
        Py_XINCREF(object);
        return PyRef(object);
    }
    ~PyRef() { Py_XDECREF(object_); }
    PyRef(PyRef&& other) noexcept : object_(other.release()) {}
    PyRef& operator=(PyRef&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }
    PyRef(const PyRef&) = delete;
    PyRef& operator=(const PyRef&) = delete;

    PyObject* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }
    // Hands the reference to the caller.
    PyObject* release() {
        PyObject* object = object_;
        object_ = nullptr;
        return object;
    }
    void reset(PyObject* object = nullptr) {
        PyObject* old = object_;
        object_ = object;
        Py_XDECREF(old);
    }

private:
    PyObject* object_ = nullptr;
};
