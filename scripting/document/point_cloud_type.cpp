/*
 * Builds the Python type PointCloud over a shared sparse cloud. The getters hand out views that
 * are given the cloud itself, while the methods copy it, add points to it or export it as a task
 * on its frame. A cloud made by a script has no frame, which the getters accept but the export
 * answers with False. describeCloud joins the tables to the type, and the functions at the end
 * convert between objects and clouds for other C++ code.
 */
#include "scripting/document/point_cloud_type.h"

#include <cstring>
#include <string>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/tie_points/point_cloud.h"
#include "exports/export_tasks.h"
#include "scripting/coordinate_system_type.h"
#include "scripting/document/item_compare.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_owner.h"
#include "scripting/document/point_cloud_views.h"
#include "scripting/document/task_road.h"
#include "scripting/metadata_type.h"
#include "scripting/script_object.h"

namespace scripting {
namespace point_cloud_impl {

// Record kept inside the Python object; its shared pointer keeps the cloud alive after a frame has
// dropped it.
struct CloudBinding {
    std::shared_ptr<PointCloud> cloud;
};

// The bound cloud; the binding is never empty once the object is made.
const std::shared_ptr<PointCloud>& cloudOf(PyObject* self) {
    // The reference points into the record of self, so it must not be kept beyond the life of that
    // object.
    return recordOf<CloudBinding>(self)->cloud;
}

// A script's own cloud: empty tracks, no points, no groups or projections, belonging to no frame.
PyObject* newDetachedCloud(PyTypeObject* type, PyObject*, PyObject*) {
    // The cloud exists before the Python object does, so an exception while making it leaves no
    // object with an empty binding.
    auto cloud = std::make_shared<PointCloud>();
    PyObject* object = allocateWithRecord<CloudBinding>(type);
    if (object)
        recordOf<CloudBinding>(object)->cloud = std::move(cloud);
    return object;
}

PyObject* getTracks(PyObject* self, void*) {
    const std::shared_ptr<PointCloud>& cloud = cloudOf(self);
    return newPointCloudTracksView(cloud, cloud->tracks());
}

PyObject* getPoints(PyObject* self, void*) {
    const std::shared_ptr<PointCloud>& cloud = cloudOf(self);
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    // A cloud may have no point set at all, as a newly made one does; the attribute is then None
    // and not an empty view.
    if (!points)
        Py_RETURN_NONE;
    return newPointCloudPointsView(cloud, points);
}

PyObject* getGroups(PyObject* self, void*) {
    return newPointCloudGroupsView(cloudOf(self));
}

PyObject* getProjections(PyObject* self, void*) {
    return newPointCloudCamerasView(cloudOf(self));
}

PyObject* getMeta(PyObject* self, void*) {
    const std::shared_ptr<PointCloud>& cloud = cloudOf(self);
    return newProductMetaDataObject(cloud->meta(), cloud, cloud->frame());
}

PyObject* copy(PyObject* self, PyObject*) {
    return newPointCloudObject(cloudOf(self)->copy());
}

PyObject* addPoints(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"max_error", nullptr};
    double maxError = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "d:addPoints", const_cast<char**>(keywords), &maxError))
        return nullptr;
    // The result is the number of points added, so 0 means that nothing was added and is not an
    // error.
    return PyLong_FromUnsignedLongLong(cloudOf(self)->addPoints(maxError));
}

// The point export of this cloud: its own frame's sparse points (not the chunk's dense clouds) in
// the given system, or in the chunk's local coordinates without one.
PyObject* exportPoints(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"path", "format", "projection", nullptr};
    const char* path = "";
    const char* format = "obj";
    PyObject* projection = nullptr;
    PyTypeObject* crsType = coordinateSystemType();
    // The type is fetched and tested first because the "O!" code needs a valid type pointer to
    // check against. That code takes two arguments, the type and then the address to fill. All
    // three parameters are optional, and an object of another type raises TypeError.
    if (!crsType || !PyArg_ParseTupleAndKeywords(args, kwargs, "|ssO!:export", const_cast<char**>(keywords),
                                                 &path, &format, crsType, &projection))
        return nullptr;
    auto task = std::make_shared<TaskExportPoints>();
    task->path = path;
    // The comparison is exact, so "OBJ" is refused like any unknown name. The format is settled
    // before the frame is looked at, so a wrong name raises even for a cloud without a frame.
    if (std::strcmp(format, "obj") == 0) {
        task->format = 1;
    } else if (std::strcmp(format, "ply") == 0) {
        task->format = 2;
    } else {
        PyErr_SetString(PyExc_TypeError, "format should be in ['obj', 'ply']");
        return nullptr;
    }
    task->dense_points = false;
    // projection is a borrowed reference and stays null when left out; the task then keeps its
    // default coordinates.
    if (projection)
        task->coordinates = *asCoordinateSystem(projection);
    const std::shared_ptr<PointCloud>& cloud = cloudOf(self);
    const std::shared_ptr<Frame> frame = cloud->frame();
    // The task is run on the frame, not on this object. A cloud that its frame no longer holds
    // would therefore export the frame's current points in place of its own, so it gets False, as
    // does a cloud without a frame or chunk.
    if (!frame || !frame->chunk() || frame->pointCloud() != cloud)
        Py_RETURN_FALSE;
    return runOnFrame(task, frame);
}

PyObject* cloudRepr(PyObject* self) {
    // The point set is held in a local pointer while its records are counted; a cloud without one
    // prints as 0 points.
    const std::shared_ptr<PointCloud::Points> points = cloudOf(self)->points();
    const std::string text =
        "<PointCloud '" + std::to_string(points ? points->records().size() : 0) + " points'>";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Equality follows the cloud and not the Python object, so two wrappers of one cloud are equal.
// The temporary pointers last until compareItems has returned.
PyObject* cloudCompare(PyObject* a, PyObject* b, int op) {
    return compareItems(asPointCloud(a).get(), asPointCloud(b).get(), op);
}

// export goes through taskMethod, unlike the other rows, because it starts a task. Flags have to
// match the signatures, and the row of nulls must stay last.
PyMethodDef cloudMethods[] = {
    {"copy", itemMethod<&copy>(), METH_NOARGS,
     "copy()\n\nReturns a copy of the point cloud.\n\n:return: Copy of the point cloud.\n"
     ":rtype: :class:`PointCloud`"},
    {"__addPoints__", itemMethod<&addPoints>(), METH_VARARGS | METH_KEYWORDS,
     "addPoints(max_error)\n\nTriangulates the invalid points whose reprojection error stays within the "
     "limit.\n\n:arg max_error: Largest reprojection error in pixels.\n:type max_error: float\n"
     ":return: Number of points added.\n:rtype: int"},
    {"export", taskMethod<&exportPoints>(), METH_VARARGS | METH_KEYWORDS,
     "export(path, format='obj', [projection])\n\nExport point cloud.\n\n:arg path: Path to output file.\n"
     ":type path: string\n:arg format: Export format in ['obj', 'ply'].\n:type format: string\n"
     ":arg projection: Sets output projection.\n:type projection: :class:`CoordinateSystem`\n"
     ":return: Success of operation.\n:rtype: bool"},
    {nullptr, nullptr, 0, nullptr},
};

// All setters are null, so assigning to any of these attributes raises AttributeError.
PyGetSetDef cloudAttributes[] = {
    {"tracks", itemGetter<&getTracks>(), nullptr, "List of tracks.\n\n:type: :class:`PointCloudTracks`",
     nullptr},
    {"points", itemGetter<&getPoints>(), nullptr, "List of points.\n\n:type: :class:`PointCloudPoints`",
     nullptr},
    {"groups", itemGetter<&getGroups>(), nullptr,
     "Points for each camera group.\n\n:type: :class:`PointCloudGroups`", nullptr},
    {"projections", itemGetter<&getProjections>(), nullptr,
     "Point projections for each photo.\n\n:type: :class:`PointCloudCameras`", nullptr},
    {"meta", itemGetter<&getMeta>(), nullptr, "Point cloud meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Since equality is redefined, hashing is switched off explicitly: hash() raises TypeError and a
// cloud cannot be a dict key.
ScriptTypeSpec describeCloud() {
    return {"Lumakorde.PointCloud",
            "Sparse point cloud instance\n",
            true,
            &deallocWithRecord<CloudBinding>,
            &ItemGuard<&newDetachedCloud>::call,
            cloudMethods,
            cloudAttributes,
            {{Py_tp_repr, itemGuarded<&cloudRepr>()},
             {Py_tp_richcompare, itemGuarded<&cloudCompare>()},
             {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)}}};
}

TypeCache cloudCache(&describeCloud);

}  // namespace point_cloud_impl

PyTypeObject* pointCloudType() {
    return point_cloud_impl::cloudCache.get();
}

// The type is tested before cloudOf reads the record as a CloudBinding; any other object gives
// null.
std::shared_ptr<PointCloud> asPointCloud(PyObject* object) {
    return isOfType(object, pointCloudType()) ? point_cloud_impl::cloudOf(object) : nullptr;
}

// Shares ownership of cloud, which must not be null, since the getters and methods dereference it
// untested.
PyObject* newPointCloudObject(const std::shared_ptr<PointCloud>& cloud) {
    PyTypeObject* type = pointCloudType();
    PyObject* object = type ? allocateWithRecord<point_cloud_impl::CloudBinding>(type) : nullptr;
    if (object)
        recordOf<point_cloud_impl::CloudBinding>(object)->cloud = cloud;
    return object;
}

}  // namespace scripting
