// Document: a script's handle on a whole workspace, owned by its objects: its chunks and the
// active chunk, path and metadata, project files, and the operations over several chunks. A
// script's own Document() has a new, empty workspace the window does not show; app.document is
// bound to the window's.
#pragma once

#include <memory>

#include "scripting/python_api.h"

class Workspace;

namespace scripting {

PyTypeObject* documentType();
// The workspace of a Document (or subclass) object, else null; never raises.
std::shared_ptr<Workspace> asDocument(PyObject* object);
// A Document object bound to workspace (new reference; null with the interpreter's error).
PyObject* newDocumentObject(const std::shared_ptr<Workspace>& workspace);

}  // namespace scripting
