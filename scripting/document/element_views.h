// What the element views of the sparse cloud and the model share: a sequence view hands out a new
// element object for each index it is asked for, and the element reads and writes its record in
// place, checking its index against the array's current length on every access, so an element of
// an array that has shrunk raises IndexError instead of touching memory.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "scripting/converters.h"
#include "scripting/script_object.h"

namespace scripting {
namespace element_views {

// A new object of the view-only type with its record moved in; null with the interpreter's error.
template <class Record>
PyObject* newBoundObject(PyTypeObject* type, Record&& record) {
    PyObject* object = type ? allocateWithRecord<Record>(type) : nullptr;
    if (object)
        *recordOf<Record>(object) = std::forward<Record>(record);
    return object;
}

// True when index lies inside an array of count records; IndexError with text otherwise.
inline bool inRange(uint64_t index, uint64_t count, const char* text) {
    if (index < count)
        return true;
    PyErr_SetString(PyExc_IndexError, text);
    return false;
}

// The item index a sequence slot receives (the interpreter has added the length to a negative
// one): false with IndexError "index out of range" outside 0 <= i < count.
inline bool itemInRange(Py_ssize_t index, uint64_t count) {
    return inRange(index < 0 ? count : static_cast<uint64_t>(index), count, "index out of range");
}

// A flag from anything the interpreter turns into an integer; TypeError with text otherwise.
inline bool toFlag(PyObject* value, const char* text, bool& out) {
    const long flag = value ? PyLong_AsLong(value) : -1;
    if (!value || (flag == -1 && PyErr_Occurred())) {
        replaceRefusal(PyExc_TypeError, text);
        return false;
    }
    out = flag != 0;
    return true;
}

// An integer of any size the interpreter converts; TypeError with text otherwise.
inline bool toInteger(PyObject* value, const char* text, long long& out) {
    out = value ? PyLong_AsLongLong(value) : -1;
    if (!value || (out == -1 && PyErr_Occurred())) {
        replaceRefusal(PyExc_TypeError, text);
        return false;
    }
    return true;
}

// Exactly three 32-bit integers; TypeError "invalid value type" for anything else.
inline bool toIntTriple(PyObject* value, int32_t out[3]) {
    std::vector<int32_t> list;
    if (!value || toIntList(value, list) != 3) {
        replaceRefusal(PyExc_TypeError, "invalid value type");
        return false;
    }
    for (int k = 0; k < 3; ++k)
        out[k] = list[static_cast<std::size_t>(k)];
    return true;
}

inline PyObject* intTriple(long a, long b, long c) {
    return Py_BuildValue("(lll)", a, b, c);
}

// A flags word with one bit set or cleared.
template <class Word>
Word withBit(Word flags, Word bit, bool set) {
    return set ? (flags | bit) : (flags & ~bit);
}

}  // namespace element_views
}  // namespace scripting
