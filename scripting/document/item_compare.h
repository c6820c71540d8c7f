// Comparison of script objects by the address of the document item they stand for: two objects
// for one item are equal, and the order is that of the item addresses.
#pragma once

#include <functional>

#include "scripting/python_api.h"

namespace scripting {

// NotImplemented when either item is null (an operand of another type), so that the interpreter
// falls back to its default.
template <class Item>
PyObject* compareItems(const Item* left, const Item* right, int op) {
    if (!left || !right)
        Py_RETURN_NOTIMPLEMENTED;
    const std::less<const Item*> less;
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

}  // namespace scripting
