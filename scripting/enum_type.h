// The enumerations of the scripting module: one script type per enumeration whose values are
// objects with a name, a qualified name ("Lumakorde.Accuracy.HighAccuracy") and an integer. The
// values are attributes of the type and entries of its dictionary attribute "values" (name to
// value), and can be copied one level up (exportValues) so that scripts reach them from the
// module or the owning type.
#pragma once

#include <string>

#include "scripting/python_api.h"

namespace scripting {

class EnumType {
public:
    // name as "Lumakorde.Sensor.Type"; both texts must outlive the enumeration (literals).
    // constexpr: the module's enumerations are constant-initialised, so tables built before main
    // may refer to them.
    constexpr EnumType(const char* name, const char* doc) : name_(name), doc_(doc) {}
    EnumType(const EnumType&) = delete;
    EnumType& operator=(const EnumType&) = delete;

    // The enumeration's type, built on the first call (borrowed; null when it cannot be built).
    PyTypeObject* type();
    // Adds the value object name = value as attribute of the type and to its "values"; false
    // when the interpreter refused.
    bool addValue(const char* name, int value);
    // Copies every value onto target (a module or any object with attributes); false at the
    // first failure.
    bool exportValues(PyObject* target);
    // The value object with this integer (new reference), or null without an exception.
    PyObject* fromValue(int value);
    // The integer of a value object of this enumeration; -1 with TypeError "value must be
    // Lumakorde.X, not None" (nothing after "not " for objects other than None) for anything else.
    int toValue(PyObject* object);

    const char* name() const { return name_; }
    const char* doc() const { return doc_; }

private:
    const char* name_;
    const char* doc_;
    PyTypeObject* type_ = nullptr;
};

}  // namespace scripting
