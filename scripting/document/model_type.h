// Model: the triangle mesh of one frame, owned by its objects, so a model taken out of its frame
// (or made by a script) stays usable through them. Its vertices, faces and UV vertices are read
// and written through the views of mesh_views.h; its texture pages, selection edits, measures,
// topology repair, hole filling and renderings are methods. Objects compare by the model they
// stand for and have no hash.
#pragma once

#include <memory>

#include "scripting/python_api.h"

class MeshModel;

namespace scripting {

PyTypeObject* modelType();
// The model of a Model (or subclass) object, else null; never raises.
std::shared_ptr<MeshModel> asModel(PyObject* object);
// A Model object bound to model (new reference; null with the error).
PyObject* newModelObject(const std::shared_ptr<MeshModel>& model);

}  // namespace scripting
