/*
 * Gives chunk objects their sparse cloud and model attributes, and words the refusal for project
 * items whose file could not be read. A getter goes from the Python object to its bound frame,
 * asks the frame for the product and wraps it; a setter unwraps the Python value and hands it to
 * that same frame. The model's getter and runOnModel both ask modelReadRefusal, so reading the
 * attribute and running a step on the model give one reason, the first as an exception and the
 * second through refuseRun.
 */
#include "scripting/document/chunk_products.h"

#include <memory>
#include <string>

#include "document/document_store.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/point_cloud.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/model_type.h"
#include "scripting/document/point_cloud_type.h"
#include "scripting/document/task_road.h"
#include "scripting/module_types.h"
#include "tasks/task_decimate_model.h"

namespace scripting {

std::string readRefusal(const std::string& kept, const char* what, const std::string& path,
                        const std::shared_ptr<Frame>& frame) {
    if (!kept.empty())
        return kept;
    // With kept empty, what "model", path "a.ply" and no frame, why stays empty and the result is
    // "can't load model: a.ply: the file cannot be read".
    const std::string why = frame ? lateReadFault(frame, path) : std::string();
    return std::string("can't load ") + what + ": " + path + ": " +
           (why.empty() ? "the file cannot be read" : why);
}

PyObject* raiseReadRefusal(const std::string& refusal) {
    PyErr_SetString(PyExc_RuntimeError, refusal.c_str());
    return nullptr;
}

std::string modelReadRefusal(const std::shared_ptr<Frame>& frame) {
    return frame ? modelRefusal(*frame) : std::string();
}

PyObject* runOnModel(const std::shared_ptr<AbstractTask>& task, const std::shared_ptr<Frame>& frame) {
    // Asked before the task starts, so a refused model never reaches the step. A null frame gives
    // an empty refusal as well and goes on to runOnFrame.
    const std::string refusal = modelReadRefusal(frame);
    if (!refusal.empty())
        return refuseRun(refusal.c_str());
    return runOnFrame(task, frame);
}

namespace chunk_products {

// The bound frame; null for a binding met empty, which then reads None and changes nothing.
std::shared_ptr<Frame> frameOf(PyObject* self) {
    const ChunkBinding* binding = asChunk(self);
    return binding ? binding->frame : nullptr;
}

PyObject* getPointCloud(PyObject* self, void*) {
    const std::shared_ptr<Frame> frame = frameOf(self);
    const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
    if (!cloud)
        Py_RETURN_NONE;
    return newPointCloudObject(cloud);
}

int setPointCloud(PyObject* self, PyObject* value, void*) {
    // None unwraps to no cloud but passes the type check below, so assigning None hands the frame
    // a null cloud.
    const std::shared_ptr<PointCloud> cloud = asPointCloud(value);
    if (value != Py_None && !cloud) {
        PyErr_SetString(PyExc_TypeError, "expected PointCloud object");
        return -1;
    }
    if (const std::shared_ptr<Frame> frame = frameOf(self))
        frame->setPointCloud(cloud);
    return 0;
}

// A model the frame holds but whose file was refused raises that refusal at every read: None
// would say the chunk has none, and one built in its place would stand for what the project holds.
PyObject* getModel(PyObject* self, void*) {
    const std::shared_ptr<Frame> frame = frameOf(self);
    const std::shared_ptr<MeshModel> model = frame ? frame->model() : nullptr;
    if (model)
        return newModelObject(model);
    // Reached only when the frame gave no model; the refusal is what tells a model that is held
    // but unreadable from one that is absent.
    const std::string refusal = modelReadRefusal(frame);
    if (refusal.empty())
        Py_RETURN_NONE;
    return raiseReadRefusal(refusal);
}

int setModel(PyObject* self, PyObject* value, void*) {
    const std::shared_ptr<MeshModel> model = asModel(value);
    if (value != Py_None && !model) {
        PyErr_SetString(PyExc_TypeError, "expected Model object");
        return -1;
    }
    if (const std::shared_ptr<Frame> frame = frameOf(self))
        frame->setModel(model);
    return 0;
}

PyGetSetDef attributes[] = {
    {"point_cloud", itemGetter<&getPointCloud>(), itemSetter<&setPointCloud>(),
     "Generated sparse point cloud.\n\n:type: :class:`PointCloud`", nullptr},
    {"model", itemGetter<&getModel>(), itemSetter<&setModel>(),
     "Generated model for the current frame.\n\n:type: :class:`Model`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

}  // namespace chunk_products

PyGetSetDef* chunkProductAttributes() {
    return chunk_products::attributes;
}

}  // namespace scripting
