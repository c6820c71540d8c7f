/*
 * Exposes a depth map to Python scripts as an object holding a shared pointer to it. Scripts read
 * and replace the calibration, decode the stored depth into an Image object, or store a new
 * floating point image in the map. The type is described by describeMap and handed out by
 * depthMapType, while asDepthMap and newDepthMapObject convert between Python objects and maps.
 */
#include <memory>
#include <string>

#include "document/images/stored_images.h"
#include "scripting/calibration_type.h"
#include "scripting/document/depth_maps_type.h"
#include "scripting/document/item_guard.h"
#include "scripting/image_type.h"
#include "scripting/script_object.h"

namespace scripting {
namespace depth_map_impl {

// Ownership is shared: objects bound to the same map see each other's changes.
struct MapBinding {
    std::shared_ptr<DepthMap> map;
};

// Expects self to be a DepthMap object already; asDepthMap does the checking for other objects.
std::shared_ptr<DepthMap> mapOf(PyObject* self) {
    return recordOf<MapBinding>(self)->map;
}

// A script's depth map: no image, the calibration of a frame camera of zero size.
PyObject* newMap(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* object = allocateWithRecord<MapBinding>(type);
    if (object)
        recordOf<MapBinding>(object)->map = std::make_shared<DepthMap>();
    return object;
}

PyObject* getCalibration(PyObject* self, void*) {
    return newCalibrationObject(mapOf(self)->calibration);
}

int setCalibration(PyObject* self, PyObject* value, void*) {
    // Python calls a setter with a null value for "del map.calibration", so null is tested before
    // the conversion and ends in the same TypeError as a wrong type.
    const Calibration* calibration = value ? asCalibration(value) : nullptr;
    if (!calibration) {
        PyErr_SetString(PyExc_TypeError, "expected Calibration object");
        return -1;
    }
    // Assigns into the map's own calibration, so the pointer into the script's object is not kept
    // after the call.
    mapOf(self)->calibration = *calibration;
    return 0;
}

PyObject* copy(PyObject* self, PyObject*) {
    return newDepthMapObject(mapOf(self)->clone());
}

PyObject* image(PyObject* self, PyObject*) {
    const std::shared_ptr<DepthMap> map = mapOf(self);
    // A map with no stored data answers None; RuntimeError is kept for data that is present but
    // can't be decoded.
    if (map->data.empty())
        Py_RETURN_NONE;
    // The leading :: is needed because the function named image hides the global template. The
    // shared pointer takes over the decoded image.
    std::shared_ptr<::image<float>> depth(map->decodeImage());
    if (!depth) {
        const std::string fault = map->decodeFault();
        // A fault text "x" gives "can't decode depth map: x"; with an empty one the colon is left
        // out too. The temporary string lives until the call ends, and Python copies the text.
        PyErr_SetString(PyExc_RuntimeError,
                        ("can't decode depth map" + (fault.empty() ? std::string() : ": " + fault)).c_str());
        return nullptr;
    }
    return newImageObject(depth);
}

// The map is marked modified: a save writes only modified maps and would keep the old image.
PyObject* setImage(PyObject* self, PyObject* argument) {
    const ImageRecord* record = asImage(argument);
    if (!record) {
        PyErr_SetString(PyExc_TypeError, "setDepth(): expected argument of class Image");
        return nullptr;
    }
    // Accepts a record only if floats is its sole buffer of the three: one with bytes or words is
    // refused even when floats is set as well.
    if (record->bytes || record->words || !record->floats) {
        PyErr_SetString(PyExc_TypeError, "setDepth(): 32 floating point image required");
        return nullptr;
    }
    const std::shared_ptr<DepthMap> map = mapOf(self);
    // The map gets a plain pointer, and the record keeps its ownership of the pixels.
    map->setImage(record->floats.get());
    map->modified = true;
    Py_RETURN_TRUE;
}

PyMethodDef methods[] = {
    {"copy", itemMethod<&copy>(), METH_NOARGS,
     "copy()\n\nReturns a copy of the depth map.\n\n:return: Copy of the depth map.\n:rtype: "
     ":class:`DepthMap`"},
    {"image", itemMethod<&image>(), METH_NOARGS,
     "image()\n\nReturns image data.\n\n:return: Image object.\n:rtype: :class:`Image`"},
    {"setImage", itemMethod<&setImage>(), METH_O,
     "setImage(image)\n\nSets image data.\n\n:arg image: Image object with depth map data.\n"
     ":type image: :class:`Image`\n:return: Success of operation.\n:rtype: bool"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef attributes[] = {
    {"calibration", itemGetter<&getCalibration>(), itemSetter<&setCalibration>(),
     "Depth map calibration.\n\n:type: :class:`Calibration`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No slots are listed, so Python's default comparison by object applies: two objects bound to one
// map are not equal, unlike DenseCloud objects bound to one cloud.
ScriptTypeSpec describeMap() {
    return {"Lumakorde.DepthMap",      "Depth map data.", true,      &deallocWithRecord<MapBinding>,
            &ItemGuard<&newMap>::call, methods,           attributes};
}

TypeCache mapCache(&describeMap);

}  // namespace depth_map_impl

PyTypeObject* depthMapType() {
    return depth_map_impl::mapCache.get();
}

// Checks the type before reading the record, and gives null for an object of another type.
std::shared_ptr<DepthMap> asDepthMap(PyObject* object) {
    if (!isOfType(object, depthMapType()))
        return nullptr;
    return recordOf<depth_map_impl::MapBinding>(object)->map;
}

// Binds the given map itself, not a copy; the copy method passes a clone for that reason. The map
// must not be null, since the methods use it untested.
PyObject* newDepthMapObject(const std::shared_ptr<DepthMap>& map) {
    using depth_map_impl::MapBinding;
    PyTypeObject* type = depthMapType();
    PyObject* object = type ? allocateWithRecord<MapBinding>(type) : nullptr;
    if (object)
        recordOf<MapBinding>(object)->map = map;
    return object;
}

}  // namespace scripting
