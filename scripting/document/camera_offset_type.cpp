/*
 * Exposes a chunk's camera offset to scripts as an object with two vector attributes, location and
 * rotation. The object holds the chunk and looks the offset up at each access, so it keeps no copy
 * of its own. One getter and one setter serve both attributes, and the closure in the attribute
 * table tells them which part is meant. The setter changes a copy, stores it once the value is
 * accepted, and then marks the chunk modified.
 */
#include "document/chunk.h"
#include "document/records/frame_base.h"
#include "scripting/document/camera_type.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/location_fields.h"
#include "scripting/script_object.h"

namespace scripting {
namespace camera_offset_impl {

using namespace location_fields;

struct OffsetBinding {
    std::shared_ptr<Chunk> chunk;
};

// Needs a bound chunk, which newCameraOffsetObject sets right after allocation.
CameraOffset& offsetOf(PyObject* self) {
    return recordOf<OffsetBinding>(self)->chunk->frameBase()->cameraOffset();
}

PyObject* getOffsetVector(PyObject* self, void* closure) {
    const CameraOffset& offset = offsetOf(self);
    return isRotation(closure) ? readVector(offset.rotation, offset.rotationSet)
                               : readVector(offset.location, offset.locationSet);
}

// The project files keep the offset as one record with both parts: a part set while the other is
// unset makes that one zeros, and a part set to None becomes zeros while the other holds more than
// zeros, else the offset goes, as a reopened project reads them.
int setOffsetVector(PyObject* self, PyObject* value, void* closure) {
    CameraOffset& offset = offsetOf(self);
    // Working on a copy means that a refused value leaves the chunk's offset as it was.
    CameraOffset changed = offset;
    const int result = isRotation(closure)
                           ? writeVector(value, "rotation", changed.rotation, changed.rotationSet)
                           : writeVector(value, "location", changed.location, changed.locationSet);
    if (result != 0)
        return result;
    // This tests the flags from before the write: location = (0, 0, 0.1) on an unset offset also
    // gives rotation (0, 0, 0), with both flags set.
    if (value != Py_None && !offset.locationSet && !offset.rotationSet) {
        (isRotation(closure) ? changed.location : changed.rotation) = vector3d();
        changed.locationSet = changed.rotationSet = true;
    } else if (value == Py_None) {
        const bool otherSet = isRotation(closure) ? changed.locationSet : changed.rotationSet;
        const vector3d& other = isRotation(closure) ? changed.location : changed.rotation;
        // With location (0, 0, 0.1), rotation = None leaves a zero rotation and both flags set;
        // with location (0, 0, 0) it clears both flags.
        const bool kept = otherSet && (other.x != 0 || other.y != 0 || other.z != 0);
        (isRotation(closure) ? changed.rotation : changed.location) = vector3d();
        changed.locationSet = changed.rotationSet = kept;
    }
    offset = changed;
    markModified(recordOf<OffsetBinding>(self)->chunk);
    return 0;
}

PyGetSetDef offsetAttributes[] = {
    {"location", itemGetter<&getOffsetVector>(), itemSetter<&setOffsetVector>(),
     "Camera coordinates. Setting it where no rotation is set sets the rotation to zeros; None makes it "
     "zeros while the rotation is not zeros, else removes the offset.\n\n"
     ":type: :class:`Vector`",
     field(0)},
    {"rotation", itemGetter<&getOffsetVector>(), itemSetter<&setOffsetVector>(),
     "Camera rotation angles. Setting it where no location is set sets the location to zeros; None makes "
     "it zeros while the location is not zeros, else removes the offset.\n\n"
     ":type: :class:`Vector`",
     field(1)},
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

TypeCache offsetCache(&describeOffset);

}  // namespace camera_offset_impl

PyTypeObject* cameraOffsetType() {
    return camera_offset_impl::offsetCache.get();
}

PyObject* newCameraOffsetObject(const std::shared_ptr<Chunk>& chunk) {
    using camera_offset_impl::OffsetBinding;
    PyTypeObject* type = cameraOffsetType();
    PyObject* object = type ? allocateWithRecord<OffsetBinding>(type) : nullptr;
    // The chunk is stored only in an object that was really made; a null goes back to the caller
    // with its Python error.
    if (object)
        recordOf<OffsetBinding>(object)->chunk = chunk;
    return object;
}

}  // namespace scripting
