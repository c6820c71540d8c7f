// The built-in module Lumakorde: its 47 types, its thirteen enumerations and the objects `app`
// and `utils`, with no module-level functions. The interpreter host registers initModule under
// the name "Lumakorde" before the interpreter starts; the interpreter calls it on the first import.
#pragma once

#include <vector>

#include "scripting/python_api.h"

namespace scripting {

class EnumType;

// The new module, or null when the interpreter cannot create it. A type or value that cannot be
// added is missing from the module and the rest is still added.
PyObject* initModule();

// Whether the calling thread is the one that made the module: the program's own (GUI) thread,
// where the program carries out every call a script makes into it (processing, exports, prompts,
// the console, the model view). From any other thread such a call could only wait for that
// thread, which may itself be waiting for the caller, so it is refused at once instead: false
// with RuntimeError set. In a forked child the thread that forked is the one.
bool onProgramThread();
// Makes onProgramThread refuse every call in a child forked from this process: called by the
// program that embeds the interpreter, whose window and state a child must leave to the parent.
void refuseCallsInForkedChildren();

// The enumeration of sensor types (Frame 1, Fisheye 2, Spherical 4), for the types that turn
// its values into integers and back.
EnumType& sensorTypeEnum();
// The enumeration of camera group types (Folder 0, Station 1).
EnumType& cameraGroupTypeEnum();
// The enumeration whose type is type (of the thirteen), or null.
EnumType* enumerationOf(PyTypeObject* type);

// One value of an enumeration: its name and integer (the integers are part of the interface).
struct EnumValueSpec {
    const char* name;
    int value;
};
// One of the thirteen enumerations as the module adds it: the enumeration, its attribute name in
// the module (null for the two kept as attribute "Type" of Sensor and CameraGroup) and its values
// in the order added.
struct ModuleEnum {
    EnumType& type;
    const char* attribute;
    std::vector<EnumValueSpec> values;
};
// The thirteen in the order the module adds them, the two nested ones first; usable before main.
const std::vector<ModuleEnum>& moduleEnums();

// The module's enumeration under its attribute name (one of the eleven that the module holds).
EnumType& moduleEnum(const char* attribute);
// The enumeration's type for an "O!" argument; null with the interpreter's error.
PyTypeObject* enumType(const char* attribute);
// The number of a value parsed with "O!" (absent: def).
int enumValue(const char* attribute, PyObject* value, int def);

}  // namespace scripting
