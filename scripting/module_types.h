// The types of the module in the order it adds them, and the records of the types that other
// script types and the converters already rely on. Types whose members come with their own work
// are built here with the common pattern alone (record, constructor or refusal, subclassing), so
// that the module holds every type from the start; each gains its members where it is written.
#pragma once

#include <memory>
#include <vector>

#include "scripting/matrix_type.h"
#include "scripting/python_api.h"

class Camera;
class Chunk;
class Frame;

namespace scripting {

// A Camera object owns its camera: one removed from its chunk stays usable through the object.
struct CameraBinding {
    std::shared_ptr<Camera> camera;
};

// A Chunk object owns a chunk and one of its frames, so a chunk taken out of its document (or
// made by a script) lives on with the object.
struct ChunkBinding {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
};

// Type creators (borrowed; null when the type cannot be built, tried again on the next call).
PyTypeObject* cameraType();
PyTypeObject* chunkType();

// Unwrappers: the record of an object of the type or a subtype, else null; never raise.
CameraBinding* asCamera(PyObject* object);
ChunkBinding* asChunk(PyObject* object);

// Script objects for document items (new references; null with the interpreter's error).
PyObject* newCameraObject(const std::shared_ptr<Camera>& camera);
PyObject* newChunkObject(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<Frame>& frame);

// One entry of the module: the attribute name and the type's creator.
struct ModuleType {
    const char* name;
    PyTypeObject* (*create)();
};
// All 47 types in the module's order.
const std::vector<ModuleType>& moduleTypes();

}  // namespace scripting
