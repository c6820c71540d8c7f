// Scalebar: one scale bar of a chunk in one frame, owned by its objects; ScalebarReference: its
// measured distance. Scale bars compare by the per-frame scale bar and have no hash. Reference
// writes mark the chunk modified, since an unpacked save writes modified chunks only.
#pragma once

#include <memory>
#include <vector>

#include "scripting/python_api.h"

class Scalebar;

namespace scripting {

PyTypeObject* scalebarType();
PyTypeObject* scalebarReferenceType();

// The scale bar of a Scalebar object (or subclass), else null; never raises.
std::shared_ptr<Scalebar> asScalebar(PyObject* object);

// New objects (new references; null with the interpreter's error).
PyObject* newScalebarObject(const std::shared_ptr<Scalebar>& scalebar);
PyObject* newScalebarObjects(const std::vector<std::shared_ptr<Scalebar>>& scalebars);
PyObject* newScalebarReferenceObject(const std::shared_ptr<Scalebar>& scalebar);

}  // namespace scripting
