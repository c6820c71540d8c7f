/*
 * Exposes a frame's depth maps to scripts as a Python mapping from Camera objects to DepthMap
 * objects. Each Python object holds a shared pointer to a DepthMaps set, and the slot functions
 * turn the key into a camera, check it against the set's frame, then look up, read or remove the
 * map. The listing methods and the repr go through one function, list(), which walks the frame's
 * cameras. Maps are read when asked for, so a lookup or a listing of values can fail on a file
 * that was refused.
 */
#include "scripting/document/depth_maps_type.h"

#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "scripting/document/chunk_products.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_owner.h"
#include "scripting/document/item_values.h"
#include "scripting/module_types.h"
#include "scripting/script_object.h"

namespace scripting {
namespace depth_maps_impl {

// The record stored inside the Python object. It shares ownership, so the set lives at least as
// long as a script keeps the object.
struct MapsBinding {
    std::shared_ptr<DepthMaps> maps;
};

// Returns a copy of the pointer, which keeps the set alive for the whole call that uses it.
std::shared_ptr<DepthMaps> mapsOf(PyObject* self) {
    return recordOf<MapsBinding>(self)->maps;
}

// A script's set: new, empty and of no frame.
PyObject* newMaps(PyTypeObject* type, PyObject*, PyObject*) {
    // On a failed allocation the null goes back to the interpreter with no record touched.
    PyObject* object = allocateWithRecord<MapsBinding>(type);
    if (object)
        recordOf<MapsBinding>(object)->maps = DepthMaps::create();
    return object;
}

// The camera of a Camera key; null (no error set) for any other key.
std::shared_ptr<Camera> cameraKey(PyObject* key) {
    const CameraBinding* binding = asCamera(key);
    return binding ? binding->camera : nullptr;
}

// A key of another type, or a camera that does not fit the set's frame, answers 0 rather than
// raising. The order of the tests matters: camera must be known non-null before chunk() and key()
// are called on it.
int contains(PyObject* self, PyObject* key) {
    const std::shared_ptr<Camera> camera = cameraKey(key);
    const std::shared_ptr<DepthMaps> maps = mapsOf(self);
    return camera && keyFitsProduct(camera->chunk(), maps->frame()) && maps->find(camera->key()) ? 1 : 0;
}

PyObject* getItem(PyObject* self, PyObject* key) {
    const std::shared_ptr<Camera> camera = cameraKey(key);
    if (!camera) {
        PyErr_SetString(PyExc_TypeError, "invalid item type");
        return nullptr;
    }
    const std::shared_ptr<DepthMaps> maps = mapsOf(self);
    // The bare return relies on cameraKeyOfProduct having set the error for a camera of the wrong
    // chunk or frame.
    if (!cameraKeyOfProduct(*camera, maps->frame()))
        return nullptr;
    std::string refusal;
    const std::shared_ptr<DepthMap> map = maps->depthMapOf(camera, &refusal);
    // The camera fits the set but has no map in it, so this is a missing key and not a read
    // failure.
    if (!map) {
        PyErr_SetObject(PyExc_KeyError, key);
        return nullptr;
    }
    // A map whose file was refused raises that refusal, as chunk.model does.
    if (!map->loaded.load(std::memory_order_acquire))
        return raiseReadRefusal(readRefusal(refusal, "depth map", map->path));
    return newDepthMapObject(map);
}

// Deletion only; the frame is marked for saving, or an unpacked save would keep the map.
int setItem(PyObject* self, PyObject* key, PyObject* value) {
    // The key is looked up before value is considered: assigning to a camera that has no map
    // raises KeyError, and assigning to one that has a map raises TypeError. A key that is no
    // Camera also ends as KeyError.
    const std::shared_ptr<Camera> camera = cameraKey(key);
    const std::shared_ptr<DepthMaps> maps = mapsOf(self);
    if (camera && !cameraKeyOfProduct(*camera, maps->frame()))
        return -1;
    const bool present = camera && maps->find(camera->key());
    if (present && value) {
        PyErr_SetString(PyExc_TypeError, "item assignment is not supported");
        return -1;
    }
    if (!present) {
        PyErr_SetObject(PyExc_KeyError, key);
        return -1;
    }
    maps->removeCamera(camera);
    // A set of no frame has nothing to mark; with a frame, its chunk is marked too, if it still
    // has one.
    if (const std::shared_ptr<Frame> frame = maps->frame()) {
        frame->setModified(true, 0);
        if (const std::shared_ptr<Chunk> chunk = frame->chunk())
            chunk->setModified(true);
    }
    return 0;
}

enum class Listing { Keys, Values, Items, Dictionary };

// The frame's cameras that have depth maps, in ascending key order, as the listing asks. A set of
// no frame lists nothing.
PyObject* list(PyObject* self, Listing listing) {
    const std::shared_ptr<DepthMaps> maps = mapsOf(self);
    PyRef result(listing == Listing::Dictionary ? PyDict_New() : PyList_New(0));
    if (!result)
        return nullptr;
    const std::shared_ptr<Frame> frame = maps->frame();
    if (!frame)
        return result.release();
    for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(maps->cameraKeys())) {
        // An entry may hold no map; it is not one the set has. The keys need no map read.
        std::string refusal;
        // Both calls give null for an entry without a map, but only depthMapOf fills refusal,
        // which the check below uses.
        const std::shared_ptr<DepthMap> map =
            listing == Listing::Keys ? maps->findOf(camera) : maps->depthMapOf(camera, &refusal);
        if (!map)
            continue;
        // One refused map fails the whole listing; result and the entries gathered so far are
        // released on return.
        if (listing != Listing::Keys && !map->loaded.load(std::memory_order_acquire))
            return raiseReadRefusal(readRefusal(refusal, "depth map", map->path));
        PyRef key(newCameraObject(camera));
        PyRef value(listing == Listing::Keys ? nullptr : newDepthMapObject(map));
        if (!key || (listing != Listing::Keys && !value))
            return nullptr;
        if (listing == Listing::Dictionary) {
            if (PyDict_SetItem(result.get(), key.get(), value.get()) < 0)
                return nullptr;
            continue;
        }
        // For Keys and Values the reference moves into entry. PyTuple_Pack takes references of its
        // own, so for Items key and value still release theirs.
        PyRef entry(listing == Listing::Keys     ? key.release()
                    : listing == Listing::Values ? value.release()
                                                 : PyTuple_Pack(2, key.get(), value.get()));
        if (!entry || PyList_Append(result.get(), entry.get()) < 0)
            return nullptr;
    }
    return result.release();
}

PyObject* keys(PyObject* self, PyObject*) {
    return list(self, Listing::Keys);
}
PyObject* values(PyObject* self, PyObject*) {
    return list(self, Listing::Values);
}
PyObject* items(PyObject* self, PyObject*) {
    return list(self, Listing::Items);
}

PyObject* mapsRepr(PyObject* self) {
    // Printed as a dict would be, so the repr reads the maps as well and raises if one of them is
    // refused.
    PyRef dictionary(list(self, Listing::Dictionary));
    return dictionary ? PyObject_Repr(dictionary.get()) : nullptr;
}

PyMethodDef methods[] = {
    {"items", itemMethod<&items>(), METH_NOARGS, "items()\n\nList of items.\n\n:rtype: list"},
    {"keys", itemMethod<&keys>(), METH_NOARGS, "keys()\n\nList of item keys.\n\n:rtype: list"},
    {"values", itemMethod<&values>(), METH_NOARGS, "values()\n\nList of item values.\n\n:rtype: list"},
    {nullptr, nullptr, 0, nullptr},
};

ScriptTypeSpec describeMaps() {
    return {"Lumakorde.DepthMaps",
            "A set of depth maps generated for a chunk frame.",
            true,
            &deallocWithRecord<MapsBinding>,
            &ItemGuard<&newMaps>::call,
            methods,
            nullptr,
            {{Py_tp_repr, itemGuarded<&mapsRepr>()},
             {Py_sq_contains, itemGuarded<&contains>()},
             {Py_mp_subscript, itemGuarded<&getItem>()},
             {Py_mp_ass_subscript, itemGuarded<&setItem>()}}};
}

TypeCache mapsCache(&describeMaps);

}  // namespace depth_maps_impl

PyTypeObject* depthMapsType() {
    return depth_maps_impl::mapsCache.get();
}

std::shared_ptr<DepthMaps> asDepthMaps(PyObject* object) {
    // Subclass objects carry the same record, which is why recordOf may be used once isOfType has
    // passed.
    if (!isOfType(object, depthMapsType()))
        return nullptr;
    return recordOf<depth_maps_impl::MapsBinding>(object)->maps;
}

PyObject* newDepthMapsObject(const std::shared_ptr<DepthMaps>& maps) {
    using depth_maps_impl::MapsBinding;
    PyTypeObject* type = depthMapsType();
    // The new object shares the given set instead of copying it, so a deletion through one object
    // shows in others on the same set.
    PyObject* object = type ? allocateWithRecord<MapsBinding>(type) : nullptr;
    if (object)
        recordOf<MapsBinding>(object)->maps = maps;
    return object;
}

}  // namespace scripting
