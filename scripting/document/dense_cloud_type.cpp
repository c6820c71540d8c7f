/*
 * Exposes a dense cloud to Python scripts. A Python object carries a record with a shared pointer
 * to one cloud: newCloud binds a fresh cloud, newDenseCloudObject an existing one, and the methods
 * get back to it through cloudOf. The point edits parse their arguments and call the cloud
 * directly, while ground classification and mask selection fill a task and send it through
 * runOnFrame, which first checks the cloud's frame. The tables and describeCloud tie the functions
 * to the type that denseCloudType hands out.
 */
#include "scripting/document/dense_cloud_type.h"

#include <cmath>

#include <locale>
#include <sstream>

#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/records/camera.h"
#include "scripting/converters.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_owner.h"
#include "scripting/document/item_values.h"
#include "scripting/document/task_road.h"
#include "scripting/metadata_type.h"
#include "scripting/script_object.h"
#include "tasks/task_classify_ground_points.h"
#include "tasks/task_select_masked_points.h"

namespace scripting {
namespace dense_cloud_impl {

using item_values::compareAddresses;
using item_values::text;

// The record stored in the Python object. It shares ownership, so a cloud still held by a script
// stays alive after its other owners let go.
struct CloudBinding {
    std::shared_ptr<DenseCloud> cloud;
};

// Does no type check, so self must already be a DenseCloud object; asDenseCloud is the way in for
// arbitrary objects. The returned pointer is an owner of its own and keeps the cloud alive while
// the caller works on it.
std::shared_ptr<DenseCloud> cloudOf(PyObject* self) {
    return recordOf<CloudBinding>(self)->cloud;
}

// A script's cloud: new, empty and of no frame.
PyObject* newCloud(PyTypeObject* type, PyObject*, PyObject*) {
    PyObject* object = allocateWithRecord<CloudBinding>(type);
    if (object)
        recordOf<CloudBinding>(object)->cloud = DenseCloud::create();
    return object;
}

// The cloud's points as the Workspace pane counts them: those of the leaves that are not removed.
// The packed array holds the inner levels' points and the removed ones too, so its length is no
// count of the cloud's points. Without digit grouping.
PyObject* cloudRepr(PyObject* self) {
    std::ostringstream out;
    // A stream starts with the global C++ locale, which may group digits and print 1234567 as
    // 1,234,567.
    out.imbue(std::locale::classic());
    out << "<DenseCloud '" << cloudOf(self)->pointCount() << " points'>";
    return text(out.str());
}

PyObject* getPointCount(PyObject* self, void*) {
    return PyLong_FromUnsignedLongLong(cloudOf(self)->pointCount());
}

PyObject* cloudCompare(PyObject* a, PyObject* b, int op) {
    const std::shared_ptr<DenseCloud> left = asDenseCloud(a);
    const std::shared_ptr<DenseCloud> right = asDenseCloud(b);
    // NotImplemented lets Python try the other operand and then its defaults, so cloud == 5 gives
    // False instead of an error.
    if (!left || !right)
        Py_RETURN_NOTIMPLEMENTED;
    return compareAddresses(left.get(), right.get(), op);
}

// The metadata goes out together with its owner, the cloud and the cloud's chunk, all read through
// one pointer so that they belong together.
PyObject* getMeta(PyObject* self, void*) {
    const std::shared_ptr<DenseCloud> cloud = cloudOf(self);
    MetaDataOwner owner;
    owner.item = cloud;
    owner.chunk = cloud->chunk();
    return newMetaDataObject(cloud->meta(), owner);
}

PyObject* copy(PyObject* self, PyObject*) {
    return newDenseCloudObject(cloudOf(self)->copy());
}

// A class filter: a class of the cloud's class byte, or -1 for any class.
IntArg classArg(const char* name, int value) {
    return IntArg{name, value, -1, 255, "any class"};
}

// The edits' own results (nothing changed) are not the script's concern.
PyObject* removePoints(PyObject* self, PyObject* args) {
    IntArg pointClass = classArg("point_class", -1);
    // There is no "|" in the format, so point_class is required and the -1 above is just a
    // starting value: a bare removePoints() raises TypeError, and removing every class takes an
    // explicit -1.
    if (!PyArg_ParseTuple(args, "O&:removePoints", &takeInt, &pointClass))
        return nullptr;
    cloudOf(self)->removePoints(pointClass.value);
    Py_RETURN_NONE;
}

PyObject* removeSelectedPoints(PyObject* self, PyObject* args) {
    IntArg pointClass = classArg("point_class", -1);
    // Here the class is optional. When it is left out the converter does not run, pointClass keeps
    // -1, and the edit covers any class.
    if (!PyArg_ParseTuple(args, "|O&:removeSelectedPoints", &takeInt, &pointClass))
        return nullptr;
    cloudOf(self)->removeSelectedPoints(pointClass.value);
    Py_RETURN_NONE;
}

PyObject* cropSelectedPoints(PyObject* self, PyObject* args) {
    IntArg pointClass = classArg("point_class", -1);
    if (!PyArg_ParseTuple(args, "|O&:cropSelectedPoints", &takeInt, &pointClass))
        return nullptr;
    cloudOf(self)->cropSelectedPoints(pointClass.value);
    Py_RETURN_NONE;
}

PyObject* assignClass(PyObject* self, PyObject* args, PyObject* kwargs) {
    // The word from is reserved in Python, so a script gives it by position, as in assignClass(2,
    // 7) for class 7 to class 2, or through a dictionary, as in **{"from": 7}.
    static const char* keywords[] = {"to", "from", nullptr};
    // The target has to be a real class, so its range starts at 0 and -1 is refused; -1 has a
    // meaning only for the source filter.
    IntArg to{"to", 0, 0, 255};
    IntArg from = classArg("from", -1);
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&O&:assignClass", const_cast<char**>(keywords),
                                     &takeInt, &to, &takeInt, &from))
        return nullptr;
    cloudOf(self)->assignClass(to.value, from.value);
    // True says that the arguments were accepted and the edit was called; it is also the answer
    // when no point changed its class.
    Py_RETURN_TRUE;
}

// Takes the same arguments, defaults and ranges as assignClass, but hands them to the edit that is
// limited to the selected points.
PyObject* assignClassToSelection(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"to", "from", nullptr};
    IntArg to{"to", 0, 0, 255};
    IntArg from = classArg("from", -1);
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&O&:assignClassToSelection",
                                     const_cast<char**>(keywords), &takeInt, &to, &takeInt, &from))
        return nullptr;
    cloudOf(self)->assignClassToSelection(to.value, from.value);
    Py_RETURN_TRUE;
}

// A cloud of a chunk removed from its document runs nothing.
PyObject* runOnFrame(const std::shared_ptr<AbstractTask>& task, const std::shared_ptr<Frame>& frame) {
    // The null return counts on frameInDocument having set a Python error; null with no error set
    // would surface as a SystemError.
    if (!frameInDocument(frame))
        return nullptr;
    // The lambda captures the frame by value, so it holds a share of the frame for as long as the
    // task may call it.
    return runTask(task, [frame](AbstractTask& run, ProgressCallback* progress) {
        return run.applyToFrame(frame, progress);
    });
}

// Arguments are checked before the frame is looked up, so a bad value raises ValueError even on a
// cloud that has no frame. The limits of max_angle are inclusive: 0 and 90 both pass.
PyObject* classifyGroundPoints(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"max_angle", "max_distance", "cell_size", nullptr};
    double maxAngle = 15.0, maxDistance = 1.0, cellSize = 50.0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|ddd:classifyGroundPoints", const_cast<char**>(keywords),
                                     &maxAngle, &maxDistance, &cellSize))
        return nullptr;
    // NaN fails every comparison, so it is refused with the rest.
    if (!(maxAngle >= 0.0 && maxAngle <= 90.0)) {
        PyErr_SetString(PyExc_ValueError, "max_angle must be between 0 and 90 degrees");
        return nullptr;
    }
    // Infinity passes the >= test, so it needs the separate isfinite check. Zero is accepted here.
    if (!(maxDistance >= 0.0) || !std::isfinite(maxDistance)) {
        PyErr_SetString(PyExc_ValueError, "max_distance must be a finite number not below 0");
        return nullptr;
    }
    // Unlike max_distance, a cell size of 0 is refused: the comparison is strict.
    if (!(cellSize > 0.0) || !std::isfinite(cellSize)) {
        PyErr_SetString(PyExc_ValueError, "cell_size must be a finite number above 0");
        return nullptr;
    }
    const std::shared_ptr<Frame> frame = cloudOf(self)->frame();
    if (!frame)
        return refuseRun("dense cloud is not in a chunk");
    auto task = std::make_shared<TaskClassifyGroundPoints>();
    task->max_angle = maxAngle;
    task->max_distance = maxDistance;
    task->cell_size = cellSize;
    return runOnFrame(task, frame);
}

// The frame is looked up before the cameras are read: a cloud of no frame answers False at once.
PyObject* selectMaskedPoints(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"cameras", "softness", nullptr};
    PyObject* cameras = nullptr;
    float softness = 4.0f;
    // The "f" code writes through a float pointer, so softness must stay a float; the "d" codes of
    // classifyGroundPoints need doubles in the same way.
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|f:selectMaskedPoints", const_cast<char**>(keywords),
                                     &cameras, &softness))
        return nullptr;
    const std::shared_ptr<Frame> frame = cloudOf(self)->frame();
    if (!frame)
        return refuseRun("dense cloud is not in a chunk");
    auto task = std::make_shared<TaskSelectMaskedPoints>();
    task->softness = softness;
    // Fills the task's camera list from the script's argument. On failure the task is dropped
    // before anything has run.
    if (!chunkCameraKeys(cameras, frame->chunk(), task->cameras))
        return nullptr;
    return runOnFrame(task, frame);
}

// The flags must match the C signatures: functions taking kwargs need METH_KEYWORDS, and their
// three-parameter form is why the guarded ones are cast to PyCFunction. Python keeps pointers into
// this table, so it must outlive the type, and the null entry ends it. Defaults quoted in the help
// texts are written by hand and have to follow the initial values in the functions, such as 15.0,
// 1.0 and 50.0 for classifyGroundPoints.
PyMethodDef methods[] = {
    {"copy", itemMethod<&copy>(), METH_NOARGS,
     "copy()\n\nReturns a copy of the dense cloud.\n\n:return: Copy of the dense cloud.\n"
     ":rtype: :class:`DenseCloud`"},
    {"removePoints", itemMethod<&removePoints>(), METH_VARARGS,
     "removePoints(point_class)\n\nRemove points from dense cloud.\n\n"
     ":arg point_class: Class of points to be removed (-1 for any class).\n:type point_class: int"},
    {"removeSelectedPoints", itemMethod<&removeSelectedPoints>(), METH_VARARGS,
     "removeSelectedPoints([point_class])\n\nRemove selected points from dense cloud.\n\n"
     ":arg point_class: Class of points to be removed (-1 for any class).\n:type point_class: int"},
    {"cropSelectedPoints", itemMethod<&cropSelectedPoints>(), METH_VARARGS,
     "cropSelectedPoints([point_class])\n\nCrop selected points.\n\n"
     ":arg point_class: Class of points to be kept outside the selection (-1 for any class).\n"
     ":type point_class: int"},
    {"assignClass", reinterpret_cast<PyCFunction>(itemGuarded<&assignClass>()), METH_VARARGS | METH_KEYWORDS,
     "assignClass(to=0, from=-1)\n\nAssign class to points.\n\n:arg to: Target class.\n:type to: int\n"
     ":arg from: Source class (-1 for any class).\n:type from: int\n:return: Success of operation.\n"
     ":rtype: bool"},
    {"assignClassToSelection", reinterpret_cast<PyCFunction>(itemGuarded<&assignClassToSelection>()),
     METH_VARARGS | METH_KEYWORDS,
     "assignClassToSelection(to=0, from=-1)\n\nAssign class to selected points.\n\n:arg to: Target class.\n"
     ":type to: int\n:arg from: Source class (-1 for any class).\n:type from: int\n"
     ":return: Success of operation.\n:rtype: bool"},
    {"classifyGroundPoints", taskMethod<&classifyGroundPoints>(), METH_VARARGS | METH_KEYWORDS,
     "classifyGroundPoints(max_angle=15.0, max_distance=1.0, cell_size=50.0)\n\nClassify dense cloud points "
     "into ground and non ground classes.\n\n:arg max_angle: Maximum angle (degrees).\n:type max_angle: "
     "float\n"
     ":arg max_distance: Maximum distance (meters).\n:type max_distance: float\n"
     ":arg cell_size: Cell size (meters).\n:type cell_size: float\n:return: Success of operation.\n"
     ":rtype: bool"},
    {"selectMaskedPoints", taskMethod<&selectMaskedPoints>(), METH_VARARGS | METH_KEYWORDS,
     "selectMaskedPoints(cameras, softness=4)\n\nSelect dense points based on image masks.\n\n"
     ":arg cameras: A list of cameras to use for selection.\n:type cameras: list of :class:`Camera`\n"
     ":arg softness: Mask edge softness.\n:type softness: float\n:return: Success of operation.\n"
     ":rtype: bool"},
    {nullptr, nullptr, 0, nullptr},
};

// Both setters are null, which makes the attributes read-only: assigning to them raises
// AttributeError.
PyGetSetDef attributes[] = {
    {"meta", itemGetter<&getMeta>(), nullptr, "Dense cloud meta data.\n\n:type: :class:`MetaData`", nullptr},
    {"point_count", itemGetter<&getPointCount>(), nullptr,
     "Number of points, removed points not included.\n\n:type: int", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The deallocator must name the same record type that allocateWithRecord used, or the cloud's
// shared pointer would not be released properly. The hash slot makes hash(cloud) raise TypeError,
// so a cloud can't be a dictionary key or a set member.
ScriptTypeSpec describeCloud() {
    return {"Lumakorde.DenseCloud",
            "Dense point cloud data.",
            true,
            &deallocWithRecord<CloudBinding>,
            &ItemGuard<&newCloud>::call,
            methods,
            attributes,
            {{Py_tp_repr, itemGuarded<&cloudRepr>()},
             {Py_tp_richcompare, itemGuarded<&cloudCompare>()},
             {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)}}};
}

TypeCache cloudCache(&describeCloud);

}  // namespace dense_cloud_impl

PyTypeObject* denseCloudType() {
    return dense_cloud_impl::cloudCache.get();
}

// The type test has to come before recordOf, which would otherwise read a foreign object's memory
// as a CloudBinding.
std::shared_ptr<DenseCloud> asDenseCloud(PyObject* object) {
    if (!isOfType(object, denseCloudType()))
        return nullptr;
    return recordOf<dense_cloud_impl::CloudBinding>(object)->cloud;
}

// Makes a new Python object on every successful call, even for a cloud that is already bound. Two
// such objects differ under "is" but are equal under "==", which goes by the cloud. The cloud must
// not be null, because the methods use it without a test.
PyObject* newDenseCloudObject(const std::shared_ptr<DenseCloud>& cloud) {
    using dense_cloud_impl::CloudBinding;
    PyTypeObject* type = denseCloudType();
    // The type itself may be null; allocation is then skipped and null is returned.
    PyObject* object = type ? allocateWithRecord<CloudBinding>(type) : nullptr;
    if (object)
        recordOf<CloudBinding>(object)->cloud = cloud;
    return object;
}

}  // namespace scripting
