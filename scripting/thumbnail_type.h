// The scripting module's camera thumbnail: shares the program's thumbnail record (encoded bytes), so a
// thumbnail handed out by a camera changes that camera's thumbnail; loads from files, sets from and reads
// back as an 8-bit Image, and copies.
#pragma once

#include <memory>

#include "scripting/python_api.h"

class Thumbnail;

namespace scripting {

// The Thumbnail type (borrowed; null when it cannot be built).
PyTypeObject* thumbnailType();
// A new Thumbnail object sharing the thumbnail, None for none (null with the interpreter's error).
PyObject* newThumbnailObject(const std::shared_ptr<Thumbnail>& thumbnail);
// The thumbnail of a Thumbnail (or subclass) object, else null; never raises.
std::shared_ptr<Thumbnail> asThumbnail(PyObject* object);

}  // namespace scripting
