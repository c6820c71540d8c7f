// Conversions the document items' attributes share: texts, flags and numbers with the refusal
// text of the attribute, lists of new objects for items, and comparison by the bound item's
// address. Header-only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scripting/converters.h"
#include "scripting/py_ref.h"
#include "scripting/python_api.h"

namespace scripting {
namespace item_values {

inline PyObject* text(const std::string& value) {
    return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
}

// Anything the interpreter turns into an integer, non-zero true; false with TypeError refusal.
inline bool toFlag(PyObject* value, bool& out, const char* refusal) {
    const long flag = value ? PyLong_AsLong(value) : -1;
    if (!value || (flag == -1 && PyErr_Occurred())) {
        replaceRefusal(PyExc_TypeError, refusal);
        return false;
    }
    out = flag != 0;
    return true;
}

// Anything the interpreter turns into a float; false with TypeError refusal.
inline bool toDouble(PyObject* value, double& out, const char* refusal) {
    out = value ? PyFloat_AsDouble(value) : -1.0;
    if (!value || (out == -1.0 && PyErr_Occurred())) {
        replaceRefusal(PyExc_TypeError, refusal);
        return false;
    }
    return true;
}

// A label: a str only, as UTF-8, that a project file keeps (toStoredText); false with TypeError
// "expected string value" or the ValueError of a character no file keeps.
inline bool toText(PyObject* value, std::string& out) {
    return toStoredText(value, out, "label", "expected string value") >= 0;
}

// A new list with one new object per item, in order; null with the interpreter's error.
template <class Item, class Make>
PyObject* listOf(const std::vector<std::shared_ptr<Item>>& items, Make make) {
    PyRef list(PyList_New(0));
    if (!list)
        return nullptr;
    for (const std::shared_ptr<Item>& item : items) {
        PyRef object(make(item));
        if (!object || PyList_Append(list.get(), object.get()) < 0)
            return nullptr;
    }
    return list.release();
}

// The six comparisons by address; NotImplemented for any other operator.
inline PyObject* compareAddresses(const void* left, const void* right, int op) {
    const std::less<const void*> less;
    switch (op) {
        case Py_EQ:
            return PyBool_FromLong(left == right);
        case Py_NE:
            return PyBool_FromLong(left != right);
        case Py_LT:
            return PyBool_FromLong(less(left, right));
        case Py_LE:
            return PyBool_FromLong(!less(right, left));
        case Py_GT:
            return PyBool_FromLong(less(right, left));
        case Py_GE:
            return PyBool_FromLong(!less(left, right));
        default:
            Py_RETURN_NOTIMPLEMENTED;
    }
}

}  // namespace item_values
}  // namespace scripting
