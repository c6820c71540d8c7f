// The scripting module's photo mask: shares the program's mask record (encoded PNG bytes), so a
// mask handed out by a camera changes that camera's mask; loads from files, sets from and reads
// back as an 8-bit Image, and copies.
#pragma once

#include <memory>

#include "scripting/python_api.h"

class Mask;

namespace scripting {

// The Mask type (borrowed; null when it cannot be built).
PyTypeObject* maskType();
// A new Mask object sharing the mask, None for none (null with the interpreter's error).
PyObject* newMaskObject(const std::shared_ptr<Mask>& mask);
// The mask of a Mask (or subclass) object, else null; never raises.
std::shared_ptr<Mask> asMask(PyObject* object);

}  // namespace scripting
