/*
 * Makes a chunk's camera usable from scripts: its attributes, loading an image, projecting a
 * point, comparing and hashing. Getters and setters reach the shared camera through cameraOf;
 * photo, mask and thumbnail are set on the camera itself, the other values on its base. A setter
 * first checks the value's type, for a sensor or group also that it belongs to the camera's chunk
 * and is still there, and changes the camera last, so a refused value changes nothing. Missing
 * parts read as None.
 */
#include "scripting/document/camera_type.h"

#include <cmath>
#include <functional>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/file_utils.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "scripting/converters.h"
#include "scripting/document/camera_group_type.h"
#include "scripting/document/chunk_products.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_owner.h"
#include "scripting/document/photo_type.h"
#include "scripting/document/sensor_type.h"
#include "scripting/image_type.h"
#include "scripting/mask_type.h"
#include "scripting/matrix_type.h"
#include "scripting/metadata_type.h"
#include "scripting/module_types.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"
#include "scripting/thumbnail_type.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace camera_impl {

// The bound camera; the binding is never empty once the object is made.
std::shared_ptr<Camera> cameraOf(PyObject* self) {
    // Returned by value, so the caller holds its own share of the camera while it works.
    return recordOf<CameraBinding>(self)->camera;
}

// The length is passed on, so a text with a zero byte inside is kept whole. Bytes that are not
// valid UTF-8 give null with a UnicodeDecodeError.
PyObject* text(const std::string& value) {
    return PyUnicode_FromStringAndSize(value.data(), static_cast<Py_ssize_t>(value.size()));
}

// Anything the interpreter turns into an integer; false with TypeError otherwise.
bool toFlag(PyObject* value, bool& out) {
    // A result of -1 may be the number itself or a failure, so the error indicator is asked: -1
    // becomes true, while a string, or an integer too large for a C long, is refused. A null
    // value, from deleting the attribute, is refused as well.
    const long flag = value ? PyLong_AsLong(value) : -1;
    if (!value || (flag == -1 && PyErr_Occurred())) {
        replaceRefusal(PyExc_TypeError, "boolean value expected");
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
    // The text is converted in full before the camera is touched, so a refused value leaves the
    // old label.
    if (toStoredText(value, label, "label", "expected string value") < 0)
        return -1;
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
    // None has no branch of its own here, unlike in setGroup: it goes through the type check as
    // any other object does.
    const std::shared_ptr<Sensor> sensor = value ? asSensor(value) : nullptr;
    if (!sensor) {
        PyErr_SetString(PyExc_TypeError, "expected Sensor object");
        return -1;
    }
    const std::shared_ptr<Camera> camera = cameraOf(self);
    const std::shared_ptr<Chunk> chunk = camera->chunk();
    // The chunk's sensor under this key is compared by pointer. A removed sensor still has its
    // key, but the chunk then finds nothing, or another sensor, under it, and the assignment is
    // refused.
    if (!itemOfChunk("sensor", sensor->label(), sensor->chunk(), chunk) ||
        !itemNotRemoved("sensor", sensor->label(), chunk->sensor(sensor->key()) == sensor))
        return -1;
    camera->base()->setSensor(sensor);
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
    // None leaves group null, which skips the chunk checks below and takes the camera out of its
    // group. A null value, from deleting the attribute, is not None and ends in the TypeError.
    if (value != Py_None) {
        group = value ? asCameraGroup(value) : nullptr;
        if (!group) {
            PyErr_SetString(PyExc_TypeError, "expected CameraGroup object");
            return -1;
        }
    }
    const std::shared_ptr<Camera> camera = cameraOf(self);
    const std::shared_ptr<Chunk> chunk = camera->chunk();
    if (group && (!itemOfChunk("camera group", group->label(), group->chunk(), chunk) ||
                  !itemNotRemoved("camera group", group->label(), chunk->cameraGroup(group->key()) == group)))
        return -1;
    camera->base()->setGroup(group);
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

// As chunk.model: a mask or thumbnail whose file was refused raises that refusal at every read.
PyObject* getMask(PyObject* self, void*) {
    std::string refusal;
    const std::shared_ptr<Mask> mask = cameraOf(self)->mask(&refusal);
    if (!mask)
        Py_RETURN_NONE;
    // A mask can exist without being loaded; then the reason collected in refusal is raised
    // instead of handing out an object with no pixels. The acquire load keeps later reads of the
    // mask's data from moving ahead of the flag.
    if (!mask->loaded.load(std::memory_order_acquire))
        return raiseReadRefusal(readRefusal(refusal, "mask", mask->path));
    return newMaskObject(mask);
}

int setMask(PyObject* self, PyObject* value, void*) {
    // None removes it, as the window's Remove does.
    if (value == Py_None) {
        cameraOf(self)->clearMask();
        return 0;
    }
    // Deleting the attribute passes a null value, which is refused here; only an explicit None
    // removes the mask.
    const std::shared_ptr<Mask> mask = value ? asMask(value) : nullptr;
    if (!mask) {
        PyErr_SetString(PyExc_TypeError, "expected Mask object");
        return -1;
    }
    cameraOf(self)->setMask(mask);
    return 0;
}

PyObject* getThumbnail(PyObject* self, void*) {
    std::string refusal;
    const std::shared_ptr<Thumbnail> thumbnail = cameraOf(self)->thumbnail(&refusal);
    if (!thumbnail)
        Py_RETURN_NONE;
    // The null test has to come first, since both the flag and the path in the error text are read
    // from the thumbnail.
    if (!thumbnail->loaded.load(std::memory_order_acquire))
        return raiseReadRefusal(readRefusal(refusal, "thumbnail", thumbnail->path));
    return newThumbnailObject(thumbnail);
}

int setThumbnail(PyObject* self, PyObject* value, void*) {
    // None removes it, as the window's Remove does.
    if (value == Py_None) {
        cameraOf(self)->clearThumbnail();
        return 0;
    }
    const std::shared_ptr<Thumbnail> thumbnail = value ? asThumbnail(value) : nullptr;
    if (!thumbnail) {
        PyErr_SetString(PyExc_TypeError, "expected Thumbnail object");
        return -1;
    }
    cameraOf(self)->setThumbnail(thumbnail);
    return 0;
}

PyObject* getTransform(PyObject* self, void*) {
    // The shared pointer from cameraOf is a temporary, but the binding of self holds the camera
    // too, so base can be kept as a reference for the rest of the call.
    const std::shared_ptr<CameraBase>& base = cameraOf(self)->base();
    if (!base->aligned())
        Py_RETURN_NONE;
    return newMatrix4Object(base->transform().m);
}

int setTransform(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<CameraBase>& base = cameraOf(self)->base();
    if (value == Py_None) {
        base->resetTransform();
        return 0;
    }
    const MatrixRecord* matrix = value ? asMatrix(value) : nullptr;
    // The shape is checked, not just the number of elements: a 2x8 matrix also has 16 values but
    // is refused. The copy below relies on there being 16.
    if (!matrix || matrix->rows != 4 || matrix->columns != 4) {
        PyErr_SetString(PyExc_TypeError, "expected 4x4 Matrix object");
        return -1;
    }
    matrix4d M;
    for (int i = 0; i < 16; ++i)
        M.m[i] = matrix->values[static_cast<std::size_t>(i)];
    // The project's reader refuses a transform that is not finite, so none is stored: neither a
    // matrix with such an element nor one that overflows once normalised (divided by a tiny bottom
    // element).
    const matrix4d stored = normalizeCameraTransform(M);
    // Both matrices need the test: with a bottom element of 1e-300, a finite translation of 1e10
    // becomes 1e310 when divided, which a double can only hold as infinity.
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(M.m[i]) || !std::isfinite(stored.m[i])) {
            PyErr_SetString(PyExc_ValueError, "transform must be a matrix of finite numbers");
            return -1;
        }
    // The matrix goes in as the script gave it; the normalised copy serves the check alone.
    base->setTransform(M);
    return 0;
}

PyObject* getCenter(PyObject* self, void*) {
    const std::shared_ptr<CameraBase>& base = cameraOf(self)->base();
    // A camera that is not aligned has no position to report, so it reads as None and not as a
    // point at the origin.
    if (!base->aligned())
        Py_RETURN_NONE;
    const vector3d center = base->center();
    return newVector3(center.x, center.y, center.z);
}

PyObject* getMeta(PyObject* self, void*) {
    const std::shared_ptr<Camera> camera = cameraOf(self);
    return newItemMetaDataObject(camera->base()->meta(), MetaDataOwner::Camera, camera, camera->chunk());
}

// The same camera in every frame of its chunk that holds it, in the chunk's frame order.
PyObject* getFrames(PyObject* self, void*) {
    const std::shared_ptr<Camera> camera = cameraOf(self);
    PyRef list(PyList_New(0));
    if (!list)
        return nullptr;
    const std::shared_ptr<Chunk> chunk = camera->chunk();
    // A camera that no longer has a chunk gives an empty list, not None or an error.
    if (!chunk)
        return list.release();
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        // The lookup goes by the camera's base, not by the per-frame camera bound to self. Frames
        // without a match are skipped, so the list can be shorter than the chunk's list of frames
        // and its positions need not be frame numbers.
        const std::shared_ptr<Camera> match = frame->matchingCamera(camera->base());
        if (!match)
            continue;
        PyRef object(newCameraObject(match));
        // PyList_Append takes a reference of its own, so the one held by object is dropped at the
        // end of each round. On failure the list built so far is released with its PyRef.
        if (!object || PyList_Append(list.get(), object.get()) < 0)
            return nullptr;
    }
    return list.release();
}

// A new photo from the file; the camera's photo changes only when it could be read.
PyObject* open(PyObject* self, PyObject* args) {
    const char* path = nullptr;
    IntArg layer{"layer", 0};
    if (!PyArg_ParseTuple(args, "s|O&:open", &path, &takeInt, &layer))
        return nullptr;
    const std::shared_ptr<Photo> photo = std::make_shared<Photo>();
    // A file that cannot be read is not a Python error: the reason is printed to the script's
    // standard output and the call returns False. Only wrong arguments raise.
    if (!photo->loadMeta(path, layer.value, ImageInfo(), FileInfo())) {
        PySys_FormatStdout("can't open photo: %s (%.1000s)\n", imageFileProblem(path, layer.value).c_str(),
                           path);
        Py_RETURN_FALSE;
    }
    cameraOf(self)->setPhoto(photo);
    Py_RETURN_TRUE;
}

// The pixel of a point in chunk coordinates; None where the camera model cannot project it
// (behind a frame or fisheye camera, or at its centre).
PyObject* project(PyObject* self, PyObject* point) {
    double p[3];
    if (toVector3(point, p) < 0)
        return nullptr;
    ImagePoint pixel;
    // The fourth coordinate of 1 makes this a position, so the camera's translation counts; with 0
    // it would be a direction.
    if (!cameraOf(self)->base()->project(vector4d{p[0], p[1], p[2], 1.0}, pixel))
        Py_RETURN_NONE;
    return newVector2(pixel.u, pixel.v);
}

PyMethodDef cameraMethods[] = {
    {"open", itemMethod<&open>(), METH_VARARGS,
     "open(path, [layer])\n\nLoads specified image file.\n\n:arg path: Path to the image file to be loaded.\n"
     ":type path: string\n:arg layer: Optional layer index in case of multipage files.\n:type layer: int\n"
     ":return: Success of operation.\n:rtype: bool"},
    {"project", itemMethod<&project>(), METH_O,
     "project(point)\n\nReturns coordinates of the point projection on the photo.\n\n"
     ":arg point: Coordinates of the point to be projected.\n:type point: :class:`Vector`\n"
     ":return: 2D point coordinates, or None when the point cannot be projected.\n:rtype: :class:`Vector`"},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* getReference(PyObject* self, void*) {
    // Every read makes a new object, so two reads of camera.reference are not equal to each other,
    // yet both edit the same record.
    return newCameraReferenceObject(cameraOf(self));
}

PyObject* cameraRepr(PyObject* self) {
    return text("<Camera '" + cameraOf(self)->label() + "'>");
}

Py_hash_t cameraHash(PyObject* self) {
    // The C API reserves -1 for a failed hash, so a key of -1 is hashed as -2. Equal objects share
    // one camera and so one key; different cameras may share a hash and still compare unequal.
    const Py_hash_t hash = cameraOf(self)->key();
    return hash == -1 ? -2 : hash;
}

// By the address of the bound per-frame camera; anything else is left to the interpreter.
PyObject* cameraCompare(PyObject* a, PyObject* b, int op) {
    const CameraBinding* leftBinding = asCamera(a);
    const CameraBinding* rightBinding = asCamera(b);
    // NotImplemented lets Python try the other operand and then its defaults: camera == 5 is
    // False, while camera < 5 raises TypeError.
    if (!leftBinding || !rightBinding)
        Py_RETURN_NOTIMPLEMENTED;
    const Camera* left = leftBinding->camera.get();
    const Camera* right = rightBinding->camera.get();
    // The built-in < promises no consistent order for pointers to unrelated objects, while
    // std::less does. The order is by address, so it can sort cameras within a run but says
    // nothing about their keys or labels and may differ in the next run.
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
            // Written as "right is not before left", so that the four order tests all rest on less
            // and agree with each other and with equality.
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

// A null setter makes an attribute read-only: key, frames, center, meta and reference. That bars
// replacing the reference object, not editing the data through it.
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
    {"frames", itemGetter<&getFrames>(), nullptr, "Camera frames.\n\n:type: list of :class:`Camera`",
     nullptr},
    {"mask", itemGetter<&getMask>(), itemSetter<&setMask>(),
     "Camera mask; None when it has none, and setting None removes it.\n\n:type: :class:`Mask`", nullptr},
    {"thumbnail", itemGetter<&getThumbnail>(), itemSetter<&setThumbnail>(),
     "Camera thumbnail; None when it has none, and setting None removes it.\n\n:type: :class:`Thumbnail`",
     nullptr},
    {"transform", itemGetter<&getTransform>(), itemSetter<&setTransform>(),
     "4x4 matrix describing photo location in the chunk coordinate system.\n\n:type: :class:`Matrix`",
     nullptr},
    {"center", itemGetter<&getCenter>(), nullptr,
     "Camera station coordinates for the photo in the chunk coordinate "
     "system.\n\n:type: :class:`Vector`",
     nullptr},
    {"meta", itemGetter<&getMeta>(), nullptr, "Camera meta data.\n\n:type: :class:`MetaData`", nullptr},
    {"reference", itemGetter<&getReference>(), nullptr,
     "Camera reference data.\n\n:type: :class:`CameraReference`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The comparison and hash slots belong together: Python makes a type that defines comparison
// without a hash unhashable, and cameras could then no longer be dictionary keys or set members.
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
            cameraMethods,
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

// The result points to the object's own record and is borrowed, so it must not be used after the
// object is gone. Other types give null without an error set here; callers choose what to raise.
CameraBinding* asCamera(PyObject* object) {
    return isOfType(object, cameraType()) ? recordOf<CameraBinding>(object) : nullptr;
}

PyObject* newCameraObject(const std::shared_ptr<Camera>& camera) {
    // Scripts cannot call the type, so the object is allocated directly.
    PyTypeObject* type = cameraType();
    PyObject* object = type ? allocateWithRecord<CameraBinding>(type) : nullptr;
    // The record is filled here and nowhere else in this code, which is what lets cameraOf skip a
    // null check.
    if (object)
        recordOf<CameraBinding>(object)->camera = camera;
    return object;
}

}  // namespace scripting
