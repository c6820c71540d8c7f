/*
 * Builds a Python type for an enumeration on demand and keeps the value objects on that type, both
 * as attributes and in its "values" dictionary. addValue fills the two; exportValues and fromValue
 * walk the dictionary, so they see just what was added before. toValue goes the other way and
 * reads the integer from the object's native record.
 */
#include "scripting/enum_type.h"

#include "scripting/py_ref.h"
#include "scripting/script_object.h"

namespace scripting {
namespace {

// The qualified name is stored whole because the repr has only the object, not its EnumType.
struct EnumValue {
    std::string name;
    std::string qualifiedName;
    int value = 0;
};

EnumValue* valueOf(PyObject* object) {
    return recordOf<EnumValue>(object);
}

PyObject* enumRepr(PyObject* self) {
    return PyUnicode_FromString(valueOf(self)->qualifiedName.c_str());
}

}  // namespace

PyTypeObject* EnumType::type() {
    // Only a successful build is remembered; after a failed one the next call tries again.
    if (type_)
        return type_;
    ScriptTypeSpec spec{name_, doc_, true, &deallocWithRecord<EnumValue>, &refuseNew};
    // Each value exists once, so identity is its comparison and hash.
    spec.slots = {{Py_tp_repr, guarded<&enumRepr>()}};
    type_ = buildType(spec);
    return type_;
}

bool EnumType::addValue(const char* name, int value) {
    PyTypeObject* enumType = type();
    if (!enumType)
        return false;
    PyRef object(allocateWithRecord<EnumValue>(enumType));
    if (!object)
        return false;
    EnumValue* record = valueOf(object.get());
    record->name = name;
    // "Lumakorde.Sensor.Type" and "Frame" give "Lumakorde.Sensor.Type.Frame".
    record->qualifiedName = std::string(name_) + "." + name;
    record->value = value;
    auto* typeObject = reinterpret_cast<PyObject*>(enumType);
    if (PyObject_SetAttrString(typeObject, name, object.get()) < 0)
        return false;
    // The first value finds no dictionary: the lookup error is cleared and an empty one is
    // attached. Later values reuse it.
    PyRef values(PyObject_GetAttrString(typeObject, "values"));
    if (!values) {
        PyErr_Clear();
        values.reset(PyDict_New());
        if (!values || PyObject_SetAttrString(typeObject, "values", values.get()) < 0)
            return false;
    }
    return PyDict_Check(values.get()) && PyDict_SetItemString(values.get(), name, object.get()) == 0;
}

// With no value added yet there is no dictionary, and the result is false with no exception set.
// Values copied before a later failure stay on target.
bool EnumType::exportValues(PyObject* target) {
    PyTypeObject* enumType = type();
    if (!enumType)
        return false;
    PyRef values(PyObject_GetAttrString(reinterpret_cast<PyObject*>(enumType), "values"));
    if (!values || !PyDict_Check(values.get())) {
        PyErr_Clear();
        return false;
    }
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* object = nullptr;
    while (PyDict_Next(values.get(), &position, &key, &object)) {
        if (!addObject(target, valueOf(object)->name.c_str(), object))
            return false;
    }
    return true;
}

// Searches in the order of adding, so of two names with the same integer the first one added is
// returned.
PyObject* EnumType::fromValue(int value) {
    PyTypeObject* enumType = type();
    if (!enumType)
        return nullptr;
    PyRef values(PyObject_GetAttrString(reinterpret_cast<PyObject*>(enumType), "values"));
    if (!values || !PyDict_Check(values.get())) {
        PyErr_Clear();
        return nullptr;
    }
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* object = nullptr;
    while (PyDict_Next(values.get(), &position, &key, &object)) {
        if (isOfType(object, enumType) && valueOf(object)->value == value) {
            // The dictionary only lends its entries, so the caller's reference is taken here.
            Py_INCREF(object);
            return object;
        }
    }
    return nullptr;
}

// An enumeration may itself hold -1, so callers must check PyErr_Occurred to tell that value from
// a failure.
int EnumType::toValue(PyObject* object) {
    PyTypeObject* enumType = type();
    if (!enumType || !isOfType(object, enumType)) {
        // An error left by a failed type build is kept instead of being replaced by the TypeError.
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_TypeError, "value must be %.100s, not %s", name_,
                         object == Py_None ? "None" : "");
        return -1;
    }
    return valueOf(object)->value;
}

}  // namespace scripting
