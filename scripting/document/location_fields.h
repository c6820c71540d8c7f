// What CameraReference and CameraOffset share: a location and a rotation, each with a present
// flag, written directly into the record. Nothing announces such a write, so the owning chunk is
// marked modified here: an unpacked save writes modified chunks only and would lose the edit.
#pragma once

#include <cstdint>
#include <memory>

#include "document/chunk.h"
#include "numerics/matrix.h"
#include "scripting/converters.h"
#include "scripting/python_api.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace location_fields {

inline void markModified(const std::shared_ptr<Chunk>& chunk) {
    if (chunk)
        chunk->setModified(true);
}

// closure: 0 location, 1 rotation.
inline bool isRotation(void* closure) {
    return reinterpret_cast<std::intptr_t>(closure) != 0;
}

inline PyObject* readVector(const vector3d& value, bool present) {
    if (!present)
        Py_RETURN_NONE;
    return newVector3(value.x, value.y, value.z);
}

// None clears the value; a 3-component vector of finite numbers is stored and marked present. -1
// with the converter's TypeError, or ValueError "<name> must be a finite number" (the project's
// reader refuses any other), the value untouched.
inline int writeVector(PyObject* value, const char* name, vector3d& field, bool& present) {
    if (value == Py_None) {
        present = false;
        return 0;
    }
    double v[3];
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "expected 3 component vector");
        return -1;
    }
    if (toFiniteVector3(value, v, name) < 0)
        return -1;
    field = vector3d(v[0], v[1], v[2]);
    present = true;
    return 0;
}

inline void* field(std::intptr_t which) {
    return reinterpret_cast<void*>(which);
}

}  // namespace location_fields
}  // namespace scripting
