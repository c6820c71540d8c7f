// CameraReference and CameraOffset: both show a location and a rotation, each with a present
// flag, written directly into the record. Nothing announces such a write, so the owning chunk is
// marked modified here: an unpacked save writes modified chunks only and would lose the edit.
#include <cstdint>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "scripting/converters.h"
#include "scripting/document/camera_type.h"
#include "scripting/document/item_guard.h"
#include "scripting/script_object.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace camera_reference_impl {

struct ReferenceBinding {
    std::shared_ptr<Camera> camera;
};

struct OffsetBinding {
    std::shared_ptr<Chunk> chunk;
};

void markModified(const std::shared_ptr<Chunk>& chunk) {
    if (chunk)
        chunk->setModified(true);
}

// closure: 0 location, 1 rotation.
bool isRotation(void* closure) {
    return reinterpret_cast<std::intptr_t>(closure) != 0;
}

PyObject* readVector(const vector3d& value, bool present) {
    if (!present)
        Py_RETURN_NONE;
    return newVector3(value.x, value.y, value.z);
}

// None clears the value; a 3-component vector is stored and marked present. -1 with the
// converter's TypeError, the value untouched.
int writeVector(PyObject* value, vector3d& field, bool& present) {
    if (value == Py_None) {
        present = false;
        return 0;
    }
    double v[3];
    if (!value) {
        PyErr_SetString(PyExc_TypeError, "expected 3 component vector");
        return -1;
    }
    if (toVector3(value, v) < 0)
        return -1;
    field = vector3d(v[0], v[1], v[2]);
    present = true;
    return 0;
}

CameraReference& referenceOf(PyObject* self) {
    return recordOf<ReferenceBinding>(self)->camera->base()->reference;
}

PyObject* getReferenceVector(PyObject* self, void* closure) {
    const CameraReference& reference = referenceOf(self);
    return isRotation(closure) ? readVector(reference.rotation, reference.rotationSet)
                               : readVector(reference.location, reference.locationSet);
}

int setReferenceVector(PyObject* self, PyObject* value, void* closure) {
    CameraReference& reference = referenceOf(self);
    const int result = isRotation(closure) ? writeVector(value, reference.rotation, reference.rotationSet)
                                           : writeVector(value, reference.location, reference.locationSet);
    if (result == 0)
        markModified(recordOf<ReferenceBinding>(self)->camera->chunk());
    return result;
}

// A reference with nothing measured is never in use, whatever its flag says.
PyObject* getReferenceEnabled(PyObject* self, void*) {
    const CameraReference& reference = referenceOf(self);
    return PyBool_FromLong((reference.locationSet || reference.rotationSet) && reference.enabled);
}

int setReferenceEnabled(PyObject* self, PyObject* value, void*) {
    const long enabled = value ? PyLong_AsLong(value) : -1;
    if (!value || (enabled == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected boolean value");
        return -1;
    }
    referenceOf(self).enabled = enabled != 0;
    markModified(recordOf<ReferenceBinding>(self)->camera->chunk());
    return 0;
}

void* field(std::intptr_t which) {
    return reinterpret_cast<void*>(which);
}

PyGetSetDef referenceAttributes[] = {
    {"enabled", itemGetter<&getReferenceEnabled>(), itemSetter<&setReferenceEnabled>(),
     "Enabled flag.\n\n:type: bool", nullptr},
    {"location", itemGetter<&getReferenceVector>(), itemSetter<&setReferenceVector>(),
     "Camera coordinates.\n\n:type: :class:`Vector`", field(0)},
    {"rotation", itemGetter<&getReferenceVector>(), itemSetter<&setReferenceVector>(),
     "Camera rotation angles.\n\n:type: :class:`Vector`", field(1)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ScriptTypeSpec describeReference() {
    return {"Lumakorde.CameraReference",
            "CameraReference object contains measured camera location data.",
            false,
            &deallocWithRecord<ReferenceBinding>,
            nullptr,
            nullptr,
            referenceAttributes};
}

CameraOffset& offsetOf(PyObject* self) {
    return recordOf<OffsetBinding>(self)->chunk->frameBase()->cameraOffset();
}

PyObject* getOffsetVector(PyObject* self, void* closure) {
    const CameraOffset& offset = offsetOf(self);
    return isRotation(closure) ? readVector(offset.rotation, offset.rotationSet)
                               : readVector(offset.location, offset.locationSet);
}

int setOffsetVector(PyObject* self, PyObject* value, void* closure) {
    CameraOffset& offset = offsetOf(self);
    const int result = isRotation(closure) ? writeVector(value, offset.rotation, offset.rotationSet)
                                           : writeVector(value, offset.location, offset.locationSet);
    if (result == 0)
        markModified(recordOf<OffsetBinding>(self)->chunk);
    return result;
}

PyGetSetDef offsetAttributes[] = {
    {"location", itemGetter<&getOffsetVector>(), itemSetter<&setOffsetVector>(),
     "Camera coordinates.\n\n:type: :class:`Vector`", field(0)},
    {"rotation", itemGetter<&getOffsetVector>(), itemSetter<&setOffsetVector>(),
     "Camera rotation angles.\n\n:type: :class:`Vector`", field(1)},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ScriptTypeSpec describeOffset() {
    return {"Lumakorde.CameraOffset",
            "CameraShift contains camera position relative to GPS antenna.",
            false,
            &deallocWithRecord<OffsetBinding>,
            nullptr,
            nullptr,
            offsetAttributes};
}

TypeCache referenceCache(&describeReference);
TypeCache offsetCache(&describeOffset);

}  // namespace camera_reference_impl

PyTypeObject* cameraReferenceType() {
    return camera_reference_impl::referenceCache.get();
}

PyTypeObject* cameraOffsetType() {
    return camera_reference_impl::offsetCache.get();
}

PyObject* newCameraReferenceObject(const std::shared_ptr<Camera>& camera) {
    using camera_reference_impl::ReferenceBinding;
    PyTypeObject* type = cameraReferenceType();
    PyObject* object = type ? allocateWithRecord<ReferenceBinding>(type) : nullptr;
    if (object)
        recordOf<ReferenceBinding>(object)->camera = camera;
    return object;
}

PyObject* newCameraOffsetObject(const std::shared_ptr<Chunk>& chunk) {
    using camera_reference_impl::OffsetBinding;
    PyTypeObject* type = cameraOffsetType();
    PyObject* object = type ? allocateWithRecord<OffsetBinding>(type) : nullptr;
    if (object)
        recordOf<OffsetBinding>(object)->chunk = chunk;
    return object;
}

}  // namespace scripting
