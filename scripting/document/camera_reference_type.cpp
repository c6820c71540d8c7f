/*
 * Gives scripts the measured location and rotation of one camera, and the flag that puts them to
 * use. The object shares the camera, and each access goes through it to the stored record, so two
 * reference objects of one camera read and write the same data. Successful writes mark the
 * camera's chunk modified.
 */
#include <cstdint>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "scripting/converters.h"
#include "scripting/document/camera_type.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/location_fields.h"
#include "scripting/script_object.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace camera_reference_impl {

struct ReferenceBinding {
    std::shared_ptr<Camera> camera;
};

using namespace location_fields;

CameraReference& referenceOf(PyObject* self) {
    return recordOf<ReferenceBinding>(self)->camera->base()->reference;
}

PyObject* getReferenceVector(PyObject* self, void* closure) {
    const CameraReference& reference = referenceOf(self);
    return isRotation(closure) ? readVector(reference.rotation, reference.rotationSet)
                               : readVector(reference.location, reference.locationSet);
}

// Writes straight into the stored record. Location and rotation are independent here: setting or
// clearing one leaves the other's value and flag alone, unlike in the camera offset.
int setReferenceVector(PyObject* self, PyObject* value, void* closure) {
    CameraReference& reference = referenceOf(self);
    const int result = isRotation(closure)
                           ? writeVector(value, "rotation", reference.rotation, reference.rotationSet)
                           : writeVector(value, "location", reference.location, reference.locationSet);
    if (result == 0)
        markModified(recordOf<ReferenceBinding>(self)->camera->chunk());
    return result;
}

// A reference with nothing measured is never in use, whatever its flag says.
PyObject* getReferenceEnabled(PyObject* self, void*) {
    const CameraReference& reference = referenceOf(self);
    // The stored flag is kept apart from what is read: enabled = True on a camera with neither
    // part reads back False, and reads True as soon as a location is set.
    return PyBool_FromLong((reference.locationSet || reference.rotationSet) && reference.enabled);
}

int setReferenceEnabled(PyObject* self, PyObject* value, void*) {
    // The value is null when a script deletes the attribute. PyLong_AsLong returns -1 both for the
    // number -1 and on failure, so the error indicator decides: enabled = -1 stores true, while a
    // string is refused.
    const long enabled = value ? PyLong_AsLong(value) : -1;
    if (!value || (enabled == -1 && PyErr_Occurred())) {
        replaceRefusal(PyExc_TypeError, "expected boolean value");
        return -1;
    }
    referenceOf(self).enabled = enabled != 0;
    markModified(recordOf<ReferenceBinding>(self)->camera->chunk());
    return 0;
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

TypeCache referenceCache(&describeReference);

}  // namespace camera_reference_impl

PyTypeObject* cameraReferenceType() {
    return camera_reference_impl::referenceCache.get();
}

PyObject* newCameraReferenceObject(const std::shared_ptr<Camera>& camera) {
    using camera_reference_impl::ReferenceBinding;
    PyTypeObject* type = cameraReferenceType();
    PyObject* object = type ? allocateWithRecord<ReferenceBinding>(type) : nullptr;
    // The camera is shared, not copied, so the reference object keeps it alive even after every
    // Camera object for it is gone.
    if (object)
        recordOf<ReferenceBinding>(object)->camera = camera;
    return object;
}

}  // namespace scripting
