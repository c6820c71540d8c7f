/*
 * Turns a caught native exception into the pending interpreter error, testing specific classes
 * before falling back to RuntimeError.
 */
#include "scripting/document/item_guard.h"

#include <new>
#include <stdexcept>

namespace scripting {

void setItemFailure(const std::exception* error) {
    if (PyErr_Occurred())
        return;
    if (!error) {
        PyErr_SetString(PyExc_RuntimeError, "unknown native failure");
        return;
    }
    if (dynamic_cast<const std::bad_alloc*>(error)) {
        PyErr_NoMemory();
        return;
    }
    PyObject* kind = PyExc_RuntimeError;
    // These three are siblings under std::logic_error, so each is tested; a std::length_error, for
    // example, stays RuntimeError.
    if (dynamic_cast<const std::invalid_argument*>(error) || dynamic_cast<const std::out_of_range*>(error) ||
        dynamic_cast<const std::domain_error*>(error))
        kind = PyExc_ValueError;
    PyErr_SetString(kind, error->what());
}

}  // namespace scripting
