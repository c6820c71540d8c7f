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
    const int result = isRotation(closure)
                           ? writeVector(value, "rotation", offset.rotation, offset.rotationSet)
                           : writeVector(value, "location", offset.location, offset.locationSet);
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

TypeCache offsetCache(&describeOffset);

}  // namespace camera_offset_impl

PyTypeObject* cameraOffsetType() {
    return camera_offset_impl::offsetCache.get();
}

PyObject* newCameraOffsetObject(const std::shared_ptr<Chunk>& chunk) {
    using camera_offset_impl::OffsetBinding;
    PyTypeObject* type = cameraOffsetType();
    PyObject* object = type ? allocateWithRecord<OffsetBinding>(type) : nullptr;
    if (object)
        recordOf<OffsetBinding>(object)->chunk = chunk;
    return object;
}

}  // namespace scripting
