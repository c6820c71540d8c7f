// The pattern every script type follows: an object is the interpreter's header and one pointer to
// a native record that it owns; a type is described once by a table entry and built as a heap
// type on the first call of its creator; every entry point runs its operation behind one guard so
// that no native exception reaches the interpreter.
#pragma once

#include <atomic>
#include <exception>
#include <new>
#include <vector>

#include "scripting/python_api.h"

namespace scripting {

// Every script object: the header, then the record it owns (null only while it is being made).
struct ScriptObjectLayout {
    PyObject_HEAD void* record;
};

// Records alive now, over every script type: tests see that each object gave its record back.
std::atomic<long>& liveRecords();

// The record of an object whose type was checked by the caller.
template <class Record>
Record* recordOf(PyObject* object) {
    return static_cast<Record*>(reinterpret_cast<ScriptObjectLayout*>(object)->record);
}

// Allocates an object of type (or a subtype) with a default record; null with MemoryError when
// either allocation fails.
template <class Record>
PyObject* allocateWithRecord(PyTypeObject* type) {
    PyObject* object = type->tp_alloc(type, 0);
    if (!object)
        return nullptr;
    Record* record = new (std::nothrow) Record();
    if (!record) {
        Py_DECREF(object);
        return PyErr_NoMemory();
    }
    reinterpret_cast<ScriptObjectLayout*>(object)->record = record;
    ++liveRecords();
    return object;
}

// tp_dealloc of a record type: destroys the record, frees the object and drops the reference to
// its heap type that the allocation took.
template <class Record>
void deallocWithRecord(PyObject* object) {
    PyTypeObject* type = Py_TYPE(object);
    auto* layout = reinterpret_cast<ScriptObjectLayout*>(object);
    if (layout->record) {
        delete static_cast<Record*>(layout->record);
        layout->record = nullptr;
        --liveRecords();
    }
    type->tp_free(object);
    Py_DECREF(type);
}

// tp_new of a creatable type whose constructor takes no arguments (any are ignored).
template <class Record>
PyObject* newWithRecord(PyTypeObject* type, PyObject*, PyObject*) {
    return allocateWithRecord<Record>(type);
}

// The record of a type that only forwards to the host.
struct EmptyRecord {
    char placeholder = 0;
};

// One script type's description; `slots` holds the per-type slots (representation, number,
// sequence, mapping) and ends with no terminator: the builder adds the common ones.
struct ScriptTypeSpec {
    const char* name;  // "Lumakorde.Vector"; "Console" and "PyStdout" bare
    const char* doc;
    bool creatable;  // creatable types may also be subclassed; the others neither
    destructor dealloc;
    newfunc create;  // the constructor of a creatable type; ignored otherwise
    PyMethodDef* methods = nullptr;
    PyGetSetDef* getset = nullptr;
    std::vector<PyType_Slot> slots = {};
};

// Builds the heap type of spec: basic size header plus one pointer, the default flags and the
// base-type flag when creatable, the refusal as constructor when not. Null with the interpreter's
// error when it cannot be built.
PyTypeObject* buildType(const ScriptTypeSpec& spec);

// A type creator's cache: builds on the first call, and again after a failed build.
class TypeCache {
public:
    using Describe = ScriptTypeSpec (*)();
    explicit constexpr TypeCache(Describe describe) : describe_(describe) {}
    // Borrowed; null when the type cannot be built.
    PyTypeObject* get();

private:
    Describe describe_;
    PyTypeObject* type_ = nullptr;
};

// The constructor of types scripts may not create: TypeError "cannot create 'X' instances" with
// the type's short name; always null.
PyObject* refuseNew(PyTypeObject* type, PyObject* args, PyObject* kwargs);

// Adds object under name to target: to a module (which takes over one reference) or as an
// attribute (the caller keeps its reference). False when the interpreter refused.
bool addObject(PyObject* target, const char* name, PyObject* object);

// Whether object's type is type or a subtype of it (null object: false).
bool isOfType(PyObject* object, PyTypeObject* type);

// Sets SystemError for a native exception caught at the boundary (unless an error is already
// pending), so that the failing call never returns null without an exception.
void setNativeFailure(const std::exception* error);

template <class Result>
Result failedResult() {
    return static_cast<Result>(-1);
}
template <>
inline PyObject* failedResult<PyObject*>() {
    return nullptr;
}

// The boundary: Guard<&f>::call runs f and turns any native exception into SystemError with the
// failure result of f's type (null, or -1 for setters and sizes).
template <auto F>
struct Guard;
template <class Result, class... Args, Result (*F)(Args...)>
struct Guard<F> {
    static Result call(Args... args) noexcept {
        try {
            return F(args...);
        } catch (const std::exception& error) {
            setNativeFailure(&error);
        } catch (...) {
            setNativeFailure(nullptr);
        }
        return failedResult<Result>();
    }
};

// A guarded function as the untyped pointer the method and slot tables take.
template <auto F>
void* guarded() {
    return reinterpret_cast<void*>(&Guard<F>::call);
}
template <auto F>
PyCFunction guardedMethod() {
    return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&Guard<F>::call));
}
template <auto F>
getter guardedGetter() {
    return &Guard<F>::call;
}
template <auto F>
setter guardedSetter() {
    return &Guard<F>::call;
}

}  // namespace scripting
