// Photo: one image file of a camera (path, layer, metadata), shared with the document; scripts
// may also make their own, free of any camera, and read its image, alpha channel or a thumbnail.
// Objects keep identity comparison and hash.
#pragma once

#include <memory>

#include "scripting/python_api.h"

class Photo;

namespace scripting {

PyTypeObject* photoType();
// The photo of a Photo (or subclass) object, else null; never raises.
std::shared_ptr<Photo> asPhoto(PyObject* object);
// A Photo object bound to photo (new reference; null with the error).
PyObject* newPhotoObject(const std::shared_ptr<Photo>& photo);

}  // namespace scripting
