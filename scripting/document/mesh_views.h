// The model's mesh as views: MeshVertices, MeshFaces and MeshTexVertices over its vertex, face and
// UV vertex arrays, whose items are MeshVertex, MeshFace and MeshTexVertex element objects. Views
// and elements are bound to the model, not to its arrays, so they see the arrays as they are now,
// also after edits that rebuilt them. Element writes change the record in place (no undo record,
// no signal, no recount of the selection) and mark the model and its frame modified, so that a
// save keeps them; vertex indices written through them must name a vertex of the model.
#pragma once

#include <memory>

#include "scripting/python_api.h"

class MeshModel;

namespace scripting {

PyTypeObject* meshFacesType();
PyTypeObject* meshVerticesType();
PyTypeObject* meshTexVerticesType();
PyTypeObject* meshFaceType();
PyTypeObject* meshVertexType();
PyTypeObject* meshTexVertexType();

// New views over the model (new references; null with the interpreter's error).
PyObject* newMeshFacesView(const std::shared_ptr<MeshModel>& model);
PyObject* newMeshVerticesView(const std::shared_ptr<MeshModel>& model);
PyObject* newMeshTexVerticesView(const std::shared_ptr<MeshModel>& model);

}  // namespace scripting
