#include "scripting/document/camera_type.h"

#include <functional>
#include <string>

#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "scripting/converters.h"
#include "scripting/document/camera_group_type.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/photo_type.h"
#include "scripting/document/sensor_type.h"
#include "scripting/module_types.h"
#include "scripting/script_object.h"

namespace scripting {
namespace camera_impl {

// The bound camera; the binding is never empty once the object is made.
std::shared_ptr<Camera> cameraOf(PyObject* self) {
    return recordOf<CameraBinding>(self)->camera;
}

PyObject* text(const std::string& value) {
    return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
}

// Anything the interpreter turns into an integer; false with TypeError otherwise.
bool toFlag(PyObject* value, bool& out) {
    const long flag = value ? PyLong_AsLong(value) : -1;
    if (!value || (flag == -1 && PyErr_Occurred())) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "boolean value expected");
        return false;
    }
    out = flag != 0;
    return true;
}

PyObject* getKey(PyObject* self, void*) {
    return PyLong_FromLong(cameraOf(self)->key());
}

PyObject* getEnabled(PyObject* self, void*) {
    return PyBool_FromLong(cameraOf(self)->base()->enabled());
}

int setEnabled(PyObject* self, PyObject* value, void*) {
    bool enabled = false;
    if (!toFlag(value, enabled))
        return -1;
    cameraOf(self)->base()->setEnabled(enabled);
    return 0;
}

PyObject* getSelected(PyObject* self, void*) {
    return PyBool_FromLong(cameraOf(self)->base()->selected());
}

int setSelected(PyObject* self, PyObject* value, void*) {
    bool selected = false;
    if (!toFlag(value, selected))
        return -1;
    cameraOf(self)->base()->setSelected(selected);
    return 0;
}

PyObject* getLabel(PyObject* self, void*) {
    return text(cameraOf(self)->label());
}

int setLabel(PyObject* self, PyObject* value, void*) {
    std::string label;
    if (!value || !PyUnicode_Check(value) || toStdString(value, label) < 0) {
        PyErr_Clear();
        PyErr_SetString(PyExc_TypeError, "expected string value");
        return -1;
    }
    cameraOf(self)->base()->setLabel(label);
    return 0;
}

PyObject* getSensor(PyObject* self, void*) {
    const std::shared_ptr<Sensor> sensor = cameraOf(self)->sensor();
    if (!sensor)
        Py_RETURN_NONE;
    return newSensorObject(sensor);
}

int setSensor(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Sensor> sensor = value ? asSensor(value) : nullptr;
    if (!sensor) {
        PyErr_SetString(PyExc_TypeError, "expected Sensor object");
        return -1;
    }
    cameraOf(self)->base()->setSensor(sensor);
    return 0;
}

PyObject* getGroup(PyObject* self, void*) {
    const std::shared_ptr<CameraGroup> group = cameraOf(self)->group();
    if (!group)
        Py_RETURN_NONE;
    return newCameraGroupObject(group);
}

int setGroup(PyObject* self, PyObject* value, void*) {
    std::shared_ptr<CameraGroup> group;
    if (value != Py_None) {
        group = value ? asCameraGroup(value) : nullptr;
        if (!group) {
            PyErr_SetString(PyExc_TypeError, "expected CameraGroup object");
            return -1;
        }
    }
    cameraOf(self)->base()->setGroup(group);
    return 0;
}

PyObject* getPhoto(PyObject* self, void*) {
    const std::shared_ptr<Photo> photo = cameraOf(self)->photo();
    if (!photo)
        Py_RETURN_NONE;
    return newPhotoObject(photo);
}

int setPhoto(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<Photo> photo = value ? asPhoto(value) : nullptr;
    if (!photo) {
        PyErr_SetString(PyExc_TypeError, "expected Photo object");
        return -1;
    }
    cameraOf(self)->setPhoto(photo);
    return 0;
}

PyObject* getReference(PyObject* self, void*) {
    return newCameraReferenceObject(cameraOf(self));
}

PyObject* cameraRepr(PyObject* self) {
    return text("<Camera '" + cameraOf(self)->label() + "'>");
}

Py_hash_t cameraHash(PyObject* self) {
    const Py_hash_t hash = cameraOf(self)->key();
    return hash == -1 ? -2 : hash;
}

// By the address of the bound per-frame camera; anything else is left to the interpreter.
PyObject* cameraCompare(PyObject* a, PyObject* b, int op) {
    const CameraBinding* leftBinding = asCamera(a);
    const CameraBinding* rightBinding = asCamera(b);
    if (!leftBinding || !rightBinding)
        Py_RETURN_NOTIMPLEMENTED;
    const Camera* left = leftBinding->camera.get();
    const Camera* right = rightBinding->camera.get();
    const std::less<const Camera*> less;
    bool result = false;
    switch (op) {
        case Py_EQ:
            result = left == right;
            break;
        case Py_NE:
            result = left != right;
            break;
        case Py_LT:
            result = less(left, right);
            break;
        case Py_LE:
            result = !less(right, left);
            break;
        case Py_GT:
            result = less(right, left);
            break;
        case Py_GE:
            result = !less(left, right);
            break;
        default:
            Py_RETURN_NOTIMPLEMENTED;
    }
    return PyBool_FromLong(result);
}

PyGetSetDef cameraAttributes[] = {
    {"key", itemGetter<&getKey>(), nullptr, "Camera identifier.\n\n:type: int", nullptr},
    {"enabled", itemGetter<&getEnabled>(), itemSetter<&setEnabled>(),
     "Enables/disables the photo.\n\n:type: bool", nullptr},
    {"selected", itemGetter<&getSelected>(), itemSetter<&setSelected>(),
     "Selects/deselects the photo.\n\n:type: bool", nullptr},
    {"label", itemGetter<&getLabel>(), itemSetter<&setLabel>(), "Camera label.\n\n:type: string", nullptr},
    {"sensor", itemGetter<&getSensor>(), itemSetter<&setSensor>(), "Camera sensor.\n\n:type: :class:`Sensor`",
     nullptr},
    {"group", itemGetter<&getGroup>(), itemSetter<&setGroup>(),
     "Camera group.\n\n:type: :class:`CameraGroup`", nullptr},
    {"photo", itemGetter<&getPhoto>(), itemSetter<&setPhoto>(), "Camera photo.\n\n:type: :class:`Photo`",
     nullptr},
    {"reference", itemGetter<&getReference>(), nullptr,
     "Camera reference data.\n\n:type: :class:`CameraReference`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

ScriptTypeSpec describeCamera() {
    return {"Lumakorde.Camera",
            "Camera instance\n\n"
            ">>> import Lumakorde\n"
            ">>> chunk = Lumakorde.app.document.addChunk()\n"
            ">>> chunk.addPhotos([\"IMG_0001.jpg\", \"IMG_0002.jpg\"])\n"
            ">>> camera = chunk.cameras[0]\n"
            ">>> camera.photo.meta[\"Exif/FocalLength\"]\n"
            "'18'\n",
            false,
            &deallocWithRecord<CameraBinding>,
            nullptr,
            nullptr,
            cameraAttributes,
            {{Py_tp_repr, itemGuarded<&cameraRepr>()},
             {Py_tp_richcompare, itemGuarded<&cameraCompare>()},
             {Py_tp_hash, itemGuarded<&cameraHash>()}}};
}

TypeCache cameraCache(&describeCamera);

}  // namespace camera_impl

PyTypeObject* cameraType() {
    return camera_impl::cameraCache.get();
}

CameraBinding* asCamera(PyObject* object) {
    return isOfType(object, cameraType()) ? recordOf<CameraBinding>(object) : nullptr;
}

PyObject* newCameraObject(const std::shared_ptr<Camera>& camera) {
    // Scripts cannot call the type, so the object is allocated directly.
    PyTypeObject* type = cameraType();
    PyObject* object = type ? allocateWithRecord<CameraBinding>(type) : nullptr;
    if (object)
        recordOf<CameraBinding>(object)->camera = camera;
    return object;
}

}  // namespace scripting
