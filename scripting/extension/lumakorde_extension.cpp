// The module Lumakorde as an extension for a plain python3.11, with host callbacks that stand in
// for the application: the module's behaviour can be tested without Qt's event loop or a window.
// Importing it also registers the module "lumak_testing", whose functions reach what scripts
// cannot: the shared converters, console and output objects bound to recorders, document items,
// and a native failure raised by the next host callback.
#include "scripting/python_api.h"

#include <csignal>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/records/sigslot.h"
#include "document/workspace.h"
#include "foundation/progress.h"
#include "gui/shell/py_handler.h"
#include "gui/shell/script_host.h"
#include "project/archive_store.h"
#include "project/unpacked_project.h"
#include "scripting/console_types.h"
#include "scripting/converters.h"
#include "scripting/coordinate_system_type.h"
#include "scripting/document/camera_group_type.h"
#include "scripting/document/camera_type.h"
#include "scripting/document/dense_cloud_type.h"
#include "scripting/document/depth_maps_type.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/sensor_type.h"
#include "scripting/document/task_road.h"
#include "scripting/enum_type.h"
#include "scripting/extension/fake_py_handler.h"
#include "scripting/extension/interrupt_progress.h"
#include "scripting/extension/product_fixtures.h"
#include "scripting/extension/project_fixtures.h"
#include "scripting/mask_type.h"
#include "scripting/metadata_type.h"
#include "scripting/module.h"
#include "scripting/module_types.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"
#include "scripting/thumbnail_type.h"
#include "scripting/vector_type.h"
#include "tasks/task.h"

namespace {

using scripting::Guard;
using scripting::guardedMethod;

// The stand-in host, whose steps run on the script's thread: Ctrl+C cancels them as the window's
// Cancel does.
class TerminalPyHandler : public scripting_testing::FakePyHandler {
public:
    // Where the next step raises SIGINT on its own thread, at the moments a Ctrl+C from outside
    // only lands by chance: before the step hears it (the interpreter's handler notes it), once the
    // step's work has returned, or once what the call does after the work (finish) is done too.
    enum class Signal { None, BeforeStep, AfterWork, AfterFinish };
    Signal signalNext = Signal::None;

    bool runWithProgress(const std::function<bool(ProgressCallback*)>& work) override {
        return runWithProgressThen(work, {});
    }
    bool runWithProgressThen(const std::function<bool(ProgressCallback*)>& work,
                             const std::function<void(bool)>& finish) override {
        const Signal at = std::exchange(signalNext, Signal::None);
        if (at == Signal::BeforeStep)
            std::raise(SIGINT);
        const auto signalled = [&work, at](ProgressCallback* progress) {
            const bool done = work(progress);
            if (at == Signal::AfterWork)
                std::raise(SIGINT);
            return done;
        };
        return runHearingInterrupt(signalled, [&finish, at](bool done) {
            if (finish)
                finish(done);
            if (at == Signal::AfterFinish)
                std::raise(SIGINT);
        });
    }
};

const std::shared_ptr<TerminalPyHandler>& terminalHandler() {
    static const std::shared_ptr<TerminalPyHandler> handler = std::make_shared<TerminalPyHandler>();
    return handler;
}

std::shared_ptr<scripting_testing::FakePyHandler> fakeHandler() {
    return terminalHandler();
}

// A stream buffer that keeps the text and counts the flushes.
class CountingBuffer : public std::stringbuf {
public:
    int flushes = 0;

protected:
    int sync() override {
        ++flushes;
        return 0;
    }
};

struct Recorders {
    CountingBuffer buffer;
    std::ostream stream{&buffer};
    scripting_testing::RecordingConsoleHandler console;
    std::shared_ptr<Workspace> workspace;
};

Recorders& recorders() {
    static Recorders* instance = new Recorders;  // lives as long as the objects bound to it
    return *instance;
}

PyObject* listOfDoubles(const std::vector<double>& values) {
    PyRef list(PyList_New(0));
    for (double value : values) {
        PyRef item(PyFloat_FromDouble(value));
        if (!item || PyList_Append(list.get(), item.get()) < 0)
            return nullptr;
    }
    return list.release();
}

// ---- the converters, each returning what it produced ----

PyObject* toDoubleListHook(PyObject*, PyObject* argument) {
    std::vector<double> out;
    if (scripting::toDoubleList(argument, out) < 0)
        return nullptr;
    return listOfDoubles(out);
}

PyObject* toIntListHook(PyObject*, PyObject* argument) {
    std::vector<int32_t> out;
    if (scripting::toIntList(argument, out) < 0)
        return nullptr;
    PyRef list(PyList_New(0));
    for (int32_t value : out) {
        PyRef item(PyLong_FromLong(value));
        PyList_Append(list.get(), item.get());
    }
    return list.release();
}

PyObject* toDoubleListListHook(PyObject*, PyObject* argument) {
    std::vector<std::vector<double>> out;
    if (scripting::toDoubleListList(argument, out) < 0)
        return nullptr;
    PyRef list(PyList_New(0));
    for (const std::vector<double>& inner : out) {
        PyRef item(listOfDoubles(inner));
        PyList_Append(list.get(), item.get());
    }
    return list.release();
}

PyObject* toVector3Hook(PyObject*, PyObject* argument) {
    double out[3];
    if (scripting::toVector3(argument, out) < 0)
        return nullptr;
    return listOfDoubles({out[0], out[1], out[2]});
}

PyObject* toVector2Hook(PyObject*, PyObject* argument) {
    double out[2];
    if (scripting::toVector2(argument, out) < 0)
        return nullptr;
    return listOfDoubles({out[0], out[1]});
}

PyObject* toStringListHook(PyObject*, PyObject* argument) {
    std::vector<std::string> out;
    if (scripting::toStringList(argument, out) < 0)
        return nullptr;
    PyRef list(PyList_New(0));
    for (const std::string& text : out) {
        PyRef item(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
        PyList_Append(list.get(), item.get());
    }
    return list.release();
}

PyObject* toCameraListHook(PyObject*, PyObject* argument) {
    std::vector<Camera*> out;
    if (scripting::toCameraList(argument, out) < 0)
        return nullptr;
    return PyLong_FromSize_t(out.size());
}

PyObject* toChunkListHook(PyObject*, PyObject* argument) {
    std::vector<std::shared_ptr<Chunk>> out;
    if (scripting::toChunkList(argument, out) < 0)
        return nullptr;
    return PyLong_FromSize_t(out.size());
}

PyObject* toFrameListHook(PyObject*, PyObject* argument) {
    std::vector<std::shared_ptr<Frame>> out;
    if (scripting::toFrameList(argument, out) < 0)
        return nullptr;
    return PyLong_FromSize_t(out.size());
}

// The integer of an enumeration value as the enumeration (default: the value's own type) reads it.
PyObject* enumNumber(PyObject*, PyObject* args) {
    PyObject* value = nullptr;
    PyObject* type = nullptr;
    if (!PyArg_ParseTuple(args, "O|O!:enum_number", &value, &PyType_Type, &type))
        return nullptr;
    scripting::EnumType* enumeration = scripting::enumerationOf(
        reinterpret_cast<PyTypeObject*>(type ? type : reinterpret_cast<PyObject*>(Py_TYPE(value))));
    if (!enumeration) {
        PyErr_SetString(PyExc_LookupError, "not an enumeration");
        return nullptr;
    }
    const int number = enumeration->toValue(value);
    if (number == -1 && PyErr_Occurred())
        return nullptr;
    return PyLong_FromLong(number);
}

// ---- chunks of a document ----

std::shared_ptr<Chunk> chunkArgument(PyObject* argument) {
    scripting::ChunkBinding* binding = scripting::asChunk(argument);
    if (!binding || !binding->chunk) {
        PyErr_SetString(PyExc_TypeError, "expected a Chunk object");
        return nullptr;
    }
    return binding->chunk;
}

// A Chunk object for the one chunk of a new document.
PyObject* documentChunk(PyObject*, PyObject*) {
    Recorders& state = recorders();
    state.workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = state.workspace->createChunk();
    return scripting::newChunkObject(chunk, chunk->frame());
}

// Removes every chunk from the last new document and lets the document go.
PyObject* dropDocument(PyObject*, PyObject*) {
    Recorders& state = recorders();
    if (state.workspace) {
        std::set<int32_t> keys;
        for (std::size_t i = 0; i < state.workspace->chunkCount(); ++i)
            keys.insert(state.workspace->chunk(i)->key());
        state.workspace->removeChunks(keys);
        state.workspace.reset();
    }
    Py_RETURN_NONE;
}

// Adds count frames to the chunk of a Chunk object.
PyObject* addFrames(PyObject*, PyObject* args) {
    PyObject* object = nullptr;
    int count = 0;
    if (!PyArg_ParseTuple(args, "Oi", &object, &count))
        return nullptr;
    const std::shared_ptr<Chunk> chunk = chunkArgument(object);
    if (!chunk)
        return nullptr;
    for (int i = 0; i < count; ++i)
        chunk->addFrame();
    Py_RETURN_NONE;
}

// A Camera object for a camera added to the bound frame's chunk and removed again.
PyObject* removedCamera(PyObject*, PyObject* argument) {
    scripting::ChunkBinding* binding = scripting::asChunk(argument);
    if (!binding || !binding->frame) {
        PyErr_SetString(PyExc_TypeError, "expected a Chunk object");
        return nullptr;
    }
    const std::shared_ptr<Camera> camera = binding->frame->addCamera();
    PyRef object(scripting::newCameraObject(camera));
    binding->chunk->removeCamera(camera->key());
    return object.release();
}

// ---- dense clouds and depth maps ----

// A chunk of a new document, referenced in metric units (so ground classification applies), whose
// frame holds a dense cloud: a 12 x 12 grid of points at z = -1 (class 1, every third one class 3)
// and four points 5 m above it (class 1), in a 16 m cube from z = -8. The octants of the lower
// half (z < 0), which hold the grid, are selected.
PyObject* denseChunk(PyObject*, PyObject* args) {
    // With levels the octree is deep enough for its inner nodes to carry points of their own.
    int levels = 0;
    if (!PyArg_ParseTuple(args, "|p:dense_chunk", &levels))
        return nullptr;
    Recorders& state = recorders();
    state.workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = state.workspace->createChunk();
    ChunkTransform transform;
    transform.translationSet = transform.rotationSet = transform.scaleSet = true;
    chunk->frameBase()->setTransform(transform);
    std::vector<DenseInputPoint> input;
    for (int i = 0; i < 144; ++i) {
        DenseInputPoint p;
        p.x = static_cast<float>(1 + i % 12);
        p.y = static_cast<float>(1 + i / 12);
        p.z = -1.0f;
        p.nz = 1.0f;
        p.classByte = i % 3 == 0 ? 3 : 1;
        input.push_back(p);
    }
    for (int i = 0; i < 4; ++i) {
        DenseInputPoint p;
        p.x = static_cast<float>(3 + 2 * i);
        p.y = 6.0f;
        p.z = 4.0f;
        p.nz = 1.0f;
        p.classByte = 1;
        input.push_back(p);
    }
    const std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
    box3d box;
    box.min = vector3d(0, 0, -8);
    box.max = vector3d(16, 16, 8);
    cloud->reset(box, levels ? 16.0 / 1024.0 : 16.0 / 256.0);
    cloud->buildFrom(input, levels != 0);
    cloud->updatePointCount();
    auto selection = std::make_shared<DenseCloudSelection>();
    selection->assign(*cloud);
    selection->tree = {0x0f, 0, 0, 0, 0};
    cloud->setSelection(selection);
    chunk->frame()->setDenseCloud(cloud);
    return scripting::newChunkObject(chunk, chunk->frame());
}

std::shared_ptr<DenseCloud> cloudArgument(PyObject* argument) {
    const std::shared_ptr<DenseCloud> cloud = scripting::asDenseCloud(argument);
    if (!cloud)
        PyErr_SetString(PyExc_TypeError, "expected a DenseCloud object");
    return cloud;
}

// The class of every packed point in stored order, None for a removed one.
PyObject* denseClasses(PyObject*, PyObject* argument) {
    const std::shared_ptr<DenseCloud> cloud = cloudArgument(argument);
    if (!cloud)
        return nullptr;
    PyRef list(PyList_New(0));
    for (const DensePoint& p : cloud->points()) {
        PyRef item(p.removed() ? Py_NewRef(Py_None) : PyLong_FromLong(p.classByte & kDenseClassMask));
        if (!list || !item || PyList_Append(list.get(), item.get()) < 0)
            return nullptr;
    }
    return list.release();
}

// Undoes the cloud's newest edit, as the user interface does; its result.
PyObject* denseUndo(PyObject*, PyObject* argument) {
    const std::shared_ptr<DenseCloud> cloud = cloudArgument(argument);
    if (!cloud)
        return nullptr;
    return PyBool_FromLong(cloud->undo());
}

// The classes a copy of the cloud gets from the landed edit on the same selection.
PyObject* landedClassAssignment(PyObject*, PyObject* args) {
    PyObject* object = nullptr;
    int to = 0, from = -1;
    if (!PyArg_ParseTuple(args, "Oii", &object, &to, &from))
        return nullptr;
    const std::shared_ptr<DenseCloud> cloud = cloudArgument(object);
    if (!cloud)
        return nullptr;
    const std::shared_ptr<DenseCloud> copy = cloud->copy();
    copy->setSelection(cloud->selection() ? cloud->selection()->clone() : nullptr);
    copy->assignClassToSelection(to, from);
    PyRef copyObject(scripting::newDenseCloudObject(copy));
    return copyObject ? denseClasses(nullptr, copyObject.get()) : nullptr;
}

// Stores map as the depth map of camera in the set.
PyObject* putDepthMap(PyObject*, PyObject* args) {
    PyObject *maps = nullptr, *camera = nullptr, *map = nullptr;
    if (!PyArg_ParseTuple(args, "OOO", &maps, &camera, &map))
        return nullptr;
    const std::shared_ptr<DepthMaps> set = scripting::asDepthMaps(maps);
    const scripting::CameraBinding* binding = scripting::asCamera(camera);
    const std::shared_ptr<DepthMap> stored = scripting::asDepthMap(map);
    if (!set || !binding || !stored) {
        PyErr_SetString(PyExc_TypeError, "expected DepthMaps, Camera and DepthMap objects");
        return nullptr;
    }
    set->setCameraDepthMap(binding->camera, stored);
    Py_RETURN_NONE;
}

// ---- document items ----

// (camera that exists, camera removed from its chunk, chunk object).
PyObject* documentItems(PyObject*, PyObject*) {
    Recorders& state = recorders();
    state.workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = state.workspace->createChunk();
    const std::shared_ptr<Frame> frame = chunk->frame();
    const int32_t kept = chunk->addCamera()->key();
    const int32_t removed = chunk->addCamera()->key();
    PyRef keptObject(scripting::newCameraObject(frame->camera(kept)));
    PyRef removedObject(scripting::newCameraObject(frame->camera(removed)));
    chunk->removeCamera(removed);
    PyRef chunkObject(scripting::newChunkObject(chunk, frame));
    if (!keptObject || !removedObject || !chunkObject)
        return nullptr;
    return PyTuple_Pack(3, keptObject.get(), removedObject.get(), chunkObject.get());
}

// (key, frame count, camera count) of a Chunk object's chunk.
PyObject* chunkState(PyObject*, PyObject* argument) {
    scripting::ChunkBinding* binding = scripting::asChunk(argument);
    if (!binding || !binding->chunk) {
        PyErr_SetString(PyExc_TypeError, "expected a Chunk object");
        return nullptr;
    }
    const Chunk& chunk = *binding->chunk;
    return Py_BuildValue("(inn)", static_cast<int>(chunk.key()), static_cast<Py_ssize_t>(chunk.frameCount()),
                         static_cast<Py_ssize_t>(chunk.cameras().size()));
}

// New Camera objects for the cameras of a Chunk object's frame, as the chunk will list them.
PyObject* chunkCameras(PyObject*, PyObject* argument) {
    scripting::ChunkBinding* binding = scripting::asChunk(argument);
    if (!binding || !binding->frame) {
        PyErr_SetString(PyExc_TypeError, "expected a Chunk object");
        return nullptr;
    }
    PyRef list(PyList_New(0));
    for (const std::shared_ptr<Camera>& camera : binding->frame->cameras()) {
        PyRef object(scripting::newCameraObject(camera));
        if (!list || !object || PyList_Append(list.get(), object.get()) < 0)
            return nullptr;
    }
    return list.release();
}

// The camera offset of a Chunk object's chunk, as the chunk will hand it out.
PyObject* cameraOffset(PyObject*, PyObject* argument) {
    scripting::ChunkBinding* binding = scripting::asChunk(argument);
    if (!binding || !binding->chunk) {
        PyErr_SetString(PyExc_TypeError, "expected a Chunk object");
        return nullptr;
    }
    return scripting::newCameraOffsetObject(binding->chunk);
}

// The chunk of the optional Chunk object argument, or else a new chunk of a new document; null
// with TypeError for any other argument.
std::shared_ptr<Chunk> givenOrNewChunk(PyObject* args, const char* format) {
    PyObject* given = nullptr;
    if (!PyArg_ParseTuple(args, format, &given))
        return nullptr;
    if (!given) {
        Recorders& state = recorders();
        state.workspace = Workspace::create();
        return state.workspace->createChunk();
    }
    const scripting::ChunkBinding* binding = scripting::asChunk(given);
    if (!binding || !binding->chunk) {
        PyErr_SetString(PyExc_TypeError, "expected a Chunk object");
        return nullptr;
    }
    return binding->chunk;
}

// Two objects for one new group (labelled "Group 1"), and one for another group, of the given
// chunk or of a new one.
PyObject* cameraGroups(PyObject*, PyObject* args) {
    const std::shared_ptr<Chunk> chunk = givenOrNewChunk(args, "|O:camera_groups");
    if (!chunk)
        return nullptr;
    const std::shared_ptr<CameraGroup> group = chunk->addCameraGroup();
    group->setLabel("Group 1");
    const std::shared_ptr<CameraGroup> other = chunk->addCameraGroup();
    other->setLabel("Group 2");
    PyRef first(scripting::newCameraGroupObject(group));
    PyRef again(scripting::newCameraGroupObject(group));
    PyRef second(scripting::newCameraGroupObject(other));
    if (!first || !again || !second)
        return nullptr;
    return PyTuple_Pack(3, first.get(), again.get(), second.get());
}

// A new frame sensor of 6000 x 4000 pixels labelled "Unknown" in the given chunk or in a new one,
// as (sensor object, another object for it, chunk object).
PyObject* newSensor(PyObject*, PyObject* args) {
    const std::shared_ptr<Chunk> chunk = givenOrNewChunk(args, "|O:new_sensor");
    if (!chunk)
        return nullptr;
    const std::shared_ptr<Sensor> sensor = chunk->addSensor();
    sensor->setLabel("Unknown");
    sensor->setResolution(6000, 4000);
    sensor->setType(1);
    chunk->setModified(false);
    PyRef first(scripting::newSensorObject(sensor));
    PyRef again(scripting::newSensorObject(sensor));
    PyRef chunkObject(scripting::newChunkObject(chunk, chunk->frame()));
    if (!first || !again || !chunkObject)
        return nullptr;
    return PyTuple_Pack(3, first.get(), again.get(), chunkObject.get());
}

// Stores an adjusted calibration in the object's sensor, as alignment would: the sensor's
// initial one with the focal length f.
PyObject* adjustSensor(PyObject*, PyObject* args) {
    PyObject* object = nullptr;
    double f = 0.0;
    if (!PyArg_ParseTuple(args, "Od:adjust_sensor", &object, &f))
        return nullptr;
    const std::shared_ptr<Sensor> sensor = scripting::asSensor(object);
    if (!sensor) {
        PyErr_SetString(PyExc_TypeError, "expected a Sensor object");
        return nullptr;
    }
    sensor->adjustedCalibration = sensor->initialCalibration();
    sensor->adjustedCalibration.fx = f;
    sensor->calibrationSet = true;
    Py_RETURN_NONE;
}

// A document task that ends as told: "true", "false", "abort" (the user cancels), "bad_alloc"
// (memory runs out), "error" (a processing error); it records that it ran on the document.
class RecordingTask : public AbstractTask {
public:
    explicit RecordingTask(std::string outcome) : outcome_(std::move(outcome)) {}
    bool applyToDocument(const std::shared_ptr<Workspace>& workspace, ProgressCallback*) override {
        ranOn = workspace.get();
        if (outcome_ == "abort")
            throw aborted();
        if (outcome_ == "bad_alloc")
            throw std::bad_alloc();
        if (outcome_ == "error")
            throw std::runtime_error("stage failed");
        return outcome_ == "true";
    }
    const Workspace* ranOn = nullptr;

private:
    std::string outcome_;
};

// Runs a RecordingTask on a new document through the road; the road's result, with whether the
// task ran on that document, as (result, ran).
PyObject* runRecordingTask(PyObject*, PyObject* args) {
    const char* outcome = nullptr;
    if (!PyArg_ParseTuple(args, "s:run_recording_task", &outcome))
        return nullptr;
    const std::shared_ptr<Workspace> document = Workspace::create();
    const auto task = std::make_shared<RecordingTask>(outcome);
    PyRef result(scripting::runTask(task, [document](AbstractTask& t, ProgressCallback* progress) {
        return t.applyToDocument(document, progress);
    }));
    if (!result)
        return nullptr;
    return Py_BuildValue("(Oi)", result.get(), task->ranOn == document.get() ? 1 : 0);
}

// An item entry whose operation throws the named native exception; its setter form (value
// given) returns the setter's result.
PyObject* throwInItem(PyObject*, PyObject* argument) {
    std::string kind;
    if (scripting::toStdString(argument, kind) < 0)
        return nullptr;
    if (kind == "bad_alloc")
        throw std::bad_alloc();
    if (kind == "invalid_argument")
        throw std::invalid_argument("value out of range");
    if (kind == "runtime_error")
        throw std::runtime_error("stage failed");
    throw 5;
}

int throwingSetter(PyObject*, PyObject*, void*) {
    throw std::runtime_error("setter failed");
}

PyObject* setterResult(PyObject*, PyObject*) {
    const int result = scripting::ItemGuard<&throwingSetter>::call(nullptr, nullptr, nullptr);
    PyObject* type = nullptr;
    PyObject* value = nullptr;
    PyObject* traceback = nullptr;
    PyErr_Fetch(&type, &value, &traceback);
    PyRef typeRef(type), valueRef(value), tracebackRef(traceback);
    PyRef text(value ? PyObject_Str(value) : nullptr);
    return Py_BuildValue("(isO)", result, type ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "",
                         text ? text.get() : Py_None);
}

// Removes the object's group from its chunk and drops the document: the object alone holds it.
PyObject* removeCameraGroup(PyObject*, PyObject* argument) {
    const std::shared_ptr<CameraGroup> group = scripting::asCameraGroup(argument);
    if (!group) {
        PyErr_SetString(PyExc_TypeError, "expected a CameraGroup object");
        return nullptr;
    }
    if (const std::shared_ptr<Chunk> chunk = group->chunk())
        chunk->removeCameraGroup(group->key());
    recorders().workspace.reset();
    Py_RETURN_NONE;
}

// The mask and thumbnail a camera hands out (an empty one set first when it has none), as
// scripts will get them from the camera.
template <class Stored, class Get, class Set, class Make>
PyObject* cameraImageHook(PyObject* argument, Get get, Set set, Make make) {
    scripting::CameraBinding* binding = scripting::asCamera(argument);
    const std::shared_ptr<Camera> camera = binding ? binding->camera : nullptr;
    if (!camera) {
        PyErr_SetString(PyExc_TypeError, "expected a live Camera object");
        return nullptr;
    }
    if (!((*camera).*get)(nullptr))
        ((*camera).*set)(std::make_shared<Stored>());
    return make(((*camera).*get)(nullptr));
}

PyObject* cameraMask(PyObject*, PyObject* argument) {
    return cameraImageHook<Mask>(
        argument, &Camera::mask, &Camera::setMask,
        [](const std::shared_ptr<Mask>& mask) { return scripting::newMaskObject(mask); });
}

PyObject* cameraThumbnail(PyObject*, PyObject* argument) {
    return cameraImageHook<Thumbnail>(
        argument, &Camera::thumbnail, &Camera::setThumbnail,
        [](const std::shared_ptr<Thumbnail>& thumbnail) { return scripting::newThumbnailObject(thumbnail); });
}

// The metadata maps scripts will get from the document, a chunk and a camera, and the document
// signals and saving flags they leave.
struct SignalLog : sigslot::has_slots {
    SignalLog() {
        Chunk::modified.connect(this, &SignalLog::onChunk);
        Workspace::modified.connect(this, &SignalLog::onDocument);
    }
    void onChunk(Chunk*, int flags) { entries.push_back({"chunk", flags}); }
    void onDocument(Workspace*, int mask) { entries.push_back({"document", mask}); }
    std::vector<std::pair<std::string, int>> entries;
};

SignalLog& signalLog() {
    static SignalLog* log = new SignalLog;
    return *log;
}

PyObject* itemMeta(PyObject*, PyObject* argument) {
    signalLog();
    if (scripting::ChunkBinding* binding = scripting::asChunk(argument)) {
        const std::shared_ptr<Chunk> chunk = binding->chunk;
        if (chunk)
            return scripting::newChunkMetaDataObject(chunk);
    }
    if (scripting::CameraBinding* binding = scripting::asCamera(argument)) {
        const std::shared_ptr<Camera> camera = binding->camera;
        if (camera)
            return scripting::newItemMetaDataObject(camera->base()->meta(), scripting::MetaDataOwner::Camera,
                                                    camera, camera->chunk());
    }
    if (argument == Py_None) {
        // The document of the last document_items() call, which the caller may then drop.
        std::shared_ptr<Workspace> document = std::move(recorders().workspace);
        return scripting::newDocumentMetaDataObject(document);
    }
    PyErr_SetString(PyExc_TypeError, "expected a live Camera or Chunk object, or None for the document");
    return nullptr;
}

// The signals since the last call, and whether the chunk of the given object is marked modified
// (its flag then cleared).
PyObject* takeSignals(PyObject*, PyObject* argument) {
    PyRef list(PyList_New(0));
    for (const auto& [source, flags] : signalLog().entries) {
        PyRef item(Py_BuildValue("(si)", source.c_str(), flags));
        if (!item || PyList_Append(list.get(), item.get()) < 0)
            return nullptr;
    }
    signalLog().entries.clear();
    bool modified = false;
    if (scripting::ChunkBinding* binding = scripting::asChunk(argument)) {
        if (const std::shared_ptr<Chunk> chunk = binding->chunk) {
            modified = chunk->isModified();
            chunk->setModified(false);
        }
    }
    return Py_BuildValue("(Oi)", list.get(), modified ? 1 : 0);
}

// The chunk's coordinate system as scripts get it (a copy), after setting it from the text when
// one is given.
PyObject* chunkCrs(PyObject*, PyObject* args) {
    PyObject* chunkObject = nullptr;
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "O|s", &chunkObject, &text))
        return nullptr;
    scripting::ChunkBinding* binding = scripting::asChunk(chunkObject);
    const std::shared_ptr<Chunk> chunk = binding ? binding->chunk : nullptr;
    if (!chunk) {
        PyErr_SetString(PyExc_TypeError, "expected a live Chunk object");
        return nullptr;
    }
    if (text)
        chunk->setCrs(CoordinateSystem::fromString(text));
    return scripting::newCoordinateSystemObject(chunk->crs());
}

PyObject* emptyCrs(PyObject*, PyObject*) {
    return scripting::newCoordinateSystemObject(CoordinateSystem());
}

// ---- recorders ----

PyObject* newRecordingConsole(PyObject*, PyObject*) {
    recorders().console.log.clear();
    return scripting::newConsoleObject(&recorders().console);
}

PyObject* consoleLog(PyObject*, PyObject*) {
    PyRef list(PyList_New(0));
    for (const auto& [text, kind] : recorders().console.log) {
        PyRef item(Py_BuildValue("(s#i)", text.data(), static_cast<Py_ssize_t>(text.size()), kind));
        PyList_Append(list.get(), item.get());
    }
    return list.release();
}

PyObject* newRecordingStdout(PyObject*, PyObject*) {
    recorders().buffer.str(std::string());
    recorders().buffer.flushes = 0;
    return scripting::newStdoutObject(&recorders().stream);
}

PyObject* stdoutLog(PyObject*, PyObject*) {
    const std::string text = recorders().buffer.str();
    return Py_BuildValue("(s#i)", text.data(), static_cast<Py_ssize_t>(text.size()),
                         recorders().buffer.flushes);
}

PyObject* detachConsole(PyObject*, PyObject* console) {
    scripting::detachConsoleObject(console);
    Py_RETURN_NONE;
}

// ---- the host callbacks ----

PyObject* setConsoleText(PyObject*, PyObject* args) {
    const char* text = nullptr;
    if (!PyArg_ParseTuple(args, "s:set_console_text", &text))
        return nullptr;
    fakeHandler()->console = text;
    Py_RETURN_NONE;
}

PyObject* failNextCall(PyObject*, PyObject*) {
    fakeHandler()->failNext = true;
    Py_RETURN_NONE;
}

// "before", "after" or "end": where the next step raises SIGINT (TerminalPyHandler::Signal).
PyObject* interruptNextStep(PyObject*, PyObject* argument) {
    const char* where = PyUnicode_Check(argument) ? PyUnicode_AsUTF8(argument) : nullptr;
    const std::string at = where ? where : "";
    using Signal = TerminalPyHandler::Signal;
    const Signal signal = at == "before"  ? Signal::BeforeStep
                          : at == "after" ? Signal::AfterWork
                          : at == "end"   ? Signal::AfterFinish
                                          : Signal::None;
    if (signal == Signal::None) {
        PyErr_SetString(PyExc_ValueError, "interrupt_next_step() takes \"before\", \"after\" or \"end\"");
        return nullptr;
    }
    terminalHandler()->signalNext = signal;
    Py_RETURN_NONE;
}

PyObject* installHandler(PyObject*, PyObject* args) {
    int installed = 0;
    if (!PyArg_ParseTuple(args, "p:install_handler", &installed))
        return nullptr;
    setPyHandler(installed ? std::shared_ptr<PyHandler>(fakeHandler()) : nullptr);
    Py_RETURN_NONE;
}

// The handler's recorded calls since the last read, as tuples of texts.
PyObject* handlerCalls(PyObject*, PyObject*) {
    PyRef list(PyList_New(0));
    for (const std::vector<std::string>& call : fakeHandler()->calls) {
        PyRef item(PyTuple_New(static_cast<Py_ssize_t>(call.size())));
        if (!item)
            return nullptr;
        for (std::size_t i = 0; i < call.size(); ++i) {
            PyObject* text =
                PyUnicode_FromStringAndSize(call[i].data(), static_cast<Py_ssize_t>(call[i].size()));
            if (!text)
                return nullptr;
            PyTuple_SET_ITEM(item.get(), static_cast<Py_ssize_t>(i), text);
        }
        if (PyList_Append(list.get(), item.get()) < 0)
            return nullptr;
    }
    fakeHandler()->calls.clear();
    return list.release();
}

// What the prompts answer from now on: a text (numbers and systems as texts), or None to cancel;
// and the files of the many-files chooser.
PyObject* setAnswer(PyObject*, PyObject* args) {
    PyObject* answer = nullptr;
    PyObject* files = nullptr;
    if (!PyArg_ParseTuple(args, "O|O:set_answer", &answer, &files))
        return nullptr;
    std::string text;
    if (answer != Py_None && scripting::toStdString(answer, text) < 0)
        return nullptr;
    std::vector<std::string> list;
    if (files && scripting::toStringList(files, list) < 0)
        return nullptr;
    fakeHandler()->answer = answer == Py_None ? std::nullopt : std::optional<std::string>(text);
    fakeHandler()->files = list;
    Py_RETURN_NONE;
}

// Opens the model view with a viewpoint of the given height and field of view (else closes it).
PyObject* openView(PyObject*, PyObject* args) {
    int open = 1;
    int height = 100;
    double fov = 30.0;
    if (!PyArg_ParseTuple(args, "p|id:open_view", &open, &height, &fov))
        return nullptr;
    fakeHandler()->view.reset();
    if (open) {
        Viewpoint viewpoint;
        viewpoint.height = height;
        viewpoint.fov = fov;
        fakeHandler()->view = viewpoint;
    }
    Py_RETURN_NONE;
}

// The magnification the open model view stores (the inverse of the script's mag).
PyObject* storedMag(PyObject*, PyObject*) {
    if (!fakeHandler()->view)
        Py_RETURN_NONE;
    return PyFloat_FromDouble(fakeHandler()->view->mag);
}

// (path, shortcut) of each menu item made so far.
PyObject* menuItems(PyObject*, PyObject*) {
    PyRef list(PyList_New(0));
    for (const auto& item : fakeHandler()->menuItems) {
        PyRef entry(Py_BuildValue("(s#s#)", item.path.data(), static_cast<Py_ssize_t>(item.path.size()),
                                  item.shortcut.data(), static_cast<Py_ssize_t>(item.shortcut.size())));
        if (!entry || PyList_Append(list.get(), entry.get()) < 0)
            return nullptr;
    }
    return list.release();
}

// Triggers item number i as the menu would; the action runs as from the event loop.
PyObject* triggerMenuItem(PyObject*, PyObject* args) {
    int index = 0;
    if (!PyArg_ParseTuple(args, "i:trigger_menu_item", &index))
        return nullptr;
    auto& items = fakeHandler()->menuItems;
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) {
        PyErr_SetString(PyExc_IndexError, "no such menu item");
        return nullptr;
    }
    const std::shared_ptr<PyAction> action = items[static_cast<std::size_t>(index)].action;
    action->call();
    Py_RETURN_NONE;
}

// Drops every menu item, and with them the actions they alone still hold.
PyObject* clearMenuItems(PyObject*, PyObject*) {
    fakeHandler()->menuItems.clear();
    Py_RETURN_NONE;
}

PyObject* liveRecords(PyObject*, PyObject*) {
    return PyLong_FromLong(scripting::liveRecords().load());
}

// A guarded entry that throws, as a native failure deep inside an operation would.
PyObject* throwNative(PyObject*, PyObject*) {
    throw std::logic_error("test failure");
}

PyMethodDef testingFunctions[] = {
    {"to_double_list", guardedMethod<&toDoubleListHook>(), METH_O, nullptr},
    {"to_int_list", guardedMethod<&toIntListHook>(), METH_O, nullptr},
    {"to_double_list_list", guardedMethod<&toDoubleListListHook>(), METH_O, nullptr},
    {"to_vector3", guardedMethod<&toVector3Hook>(), METH_O, nullptr},
    {"to_vector2", guardedMethod<&toVector2Hook>(), METH_O, nullptr},
    {"to_string_list", guardedMethod<&toStringListHook>(), METH_O, nullptr},
    {"to_camera_list", guardedMethod<&toCameraListHook>(), METH_O, nullptr},
    {"to_chunk_list", guardedMethod<&toChunkListHook>(), METH_O, nullptr},
    {"to_frame_list", guardedMethod<&toFrameListHook>(), METH_O, nullptr},
    {"enum_number", guardedMethod<&enumNumber>(), METH_VARARGS, nullptr},
    {"document_items", guardedMethod<&documentItems>(), METH_NOARGS, nullptr},
    {"document_chunk", guardedMethod<&documentChunk>(), METH_NOARGS, nullptr},
    {"drop_document", guardedMethod<&dropDocument>(), METH_NOARGS, nullptr},
    {"add_frames", guardedMethod<&addFrames>(), METH_VARARGS, nullptr},
    {"removed_camera", guardedMethod<&removedCamera>(), METH_O, nullptr},
    {"dense_chunk", guardedMethod<&denseChunk>(), METH_VARARGS, nullptr},
    {"dense_classes", guardedMethod<&denseClasses>(), METH_O, nullptr},
    {"dense_undo", guardedMethod<&denseUndo>(), METH_O, nullptr},
    {"landed_class_assignment", guardedMethod<&landedClassAssignment>(), METH_VARARGS, nullptr},
    {"put_depth_map", guardedMethod<&putDepthMap>(), METH_VARARGS, nullptr},
    {"camera_groups", guardedMethod<&cameraGroups>(), METH_VARARGS, nullptr},
    {"chunk_state", guardedMethod<&chunkState>(), METH_O, nullptr},
    {"camera_offset", guardedMethod<&cameraOffset>(), METH_O, nullptr},
    {"chunk_cameras", guardedMethod<&chunkCameras>(), METH_O, nullptr},
    {"remove_camera_group", guardedMethod<&removeCameraGroup>(), METH_O, nullptr},
    {"new_sensor", guardedMethod<&newSensor>(), METH_VARARGS, nullptr},
    {"throw_in_item", scripting::itemMethod<&throwInItem>(), METH_O, nullptr},
    {"item_setter_result", guardedMethod<&setterResult>(), METH_NOARGS, nullptr},
    {"run_recording_task", guardedMethod<&runRecordingTask>(), METH_VARARGS, nullptr},
    {"adjust_sensor", guardedMethod<&adjustSensor>(), METH_VARARGS, nullptr},
    {"camera_mask", guardedMethod<&cameraMask>(), METH_O, nullptr},
    {"camera_thumbnail", guardedMethod<&cameraThumbnail>(), METH_O, nullptr},
    {"item_meta", guardedMethod<&itemMeta>(), METH_O, nullptr},
    {"take_signals", guardedMethod<&takeSignals>(), METH_O, nullptr},
    {"chunk_crs", guardedMethod<&chunkCrs>(), METH_VARARGS, nullptr},
    {"empty_crs", guardedMethod<&emptyCrs>(), METH_NOARGS, nullptr},
    {"recording_console", guardedMethod<&newRecordingConsole>(), METH_NOARGS, nullptr},
    {"console_log", guardedMethod<&consoleLog>(), METH_NOARGS, nullptr},
    {"detach_console", guardedMethod<&detachConsole>(), METH_O, nullptr},
    {"recording_stdout", guardedMethod<&newRecordingStdout>(), METH_NOARGS, nullptr},
    {"stdout_log", guardedMethod<&stdoutLog>(), METH_NOARGS, nullptr},
    {"set_console_text", guardedMethod<&setConsoleText>(), METH_VARARGS, nullptr},
    {"fail_next_call", guardedMethod<&failNextCall>(), METH_NOARGS, nullptr},
    {"interrupt_next_step", guardedMethod<&interruptNextStep>(), METH_O, nullptr},
    {"install_handler", guardedMethod<&installHandler>(), METH_VARARGS, nullptr},
    {"handler_calls", guardedMethod<&handlerCalls>(), METH_NOARGS, nullptr},
    {"set_answer", guardedMethod<&setAnswer>(), METH_VARARGS, nullptr},
    {"open_view", guardedMethod<&openView>(), METH_VARARGS, nullptr},
    {"stored_mag", guardedMethod<&storedMag>(), METH_NOARGS, nullptr},
    {"menu_items", guardedMethod<&menuItems>(), METH_NOARGS, nullptr},
    {"trigger_menu_item", guardedMethod<&triggerMenuItem>(), METH_VARARGS, nullptr},
    {"clear_menu_items", guardedMethod<&clearMenuItems>(), METH_NOARGS, nullptr},
    {"live_records", guardedMethod<&liveRecords>(), METH_NOARGS, nullptr},
    {"throw_native", guardedMethod<&throwNative>(), METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef testingModule = {
    PyModuleDef_HEAD_INIT, "lumak_testing", nullptr, -1, testingFunctions, nullptr, nullptr, nullptr, nullptr,
};

}  // namespace

PyMODINIT_FUNC PyInit_Lumakorde() {
    setPyHandler(fakeHandler());
    // Projects open and save as archives and as unpacked folders, as in the program.
    static const bool stores = [] {
        registerUnpackedProjectStore();
        registerProjectArchiveStore();
        return true;
    }();
    (void)stores;
    PyRef module(scripting::initModule());
    if (!module)
        return nullptr;
    PyRef testing(PyModule_Create(&testingModule));
    if (!testing || PyDict_SetItemString(PyImport_GetModuleDict(), "lumak_testing", testing.get()) < 0)
        return nullptr;
    if (!scripting_testing::registerProductFixtures() || !scripting_testing::registerProjectFixtures())
        return nullptr;
    return module.release();
}
