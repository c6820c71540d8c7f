// A script run by the embedded interpreter edits a project built from shared photos through the
// Mask, MetaData and CoordinateSystem types; an unpacked save and a reopen must keep every change.
#include "scripting/python_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/images/stored_images.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_test_util.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "foundation/image.h"
#include "foundation/progress.h"
#include "foundation/startup/test_paths.h"
#include "foundation/threads.h"
#include "processing/dense/ocl_engine/ocl_test_support.h"
#include "project/archive_store.h"
#include "project/unpacked_project.h"
#include "scripting/coordinate_system_type.h"
#include "scripting/document/camera_group_type.h"
#include "scripting/document/task_road.h"
#include "scripting/mask_type.h"
#include "scripting/metadata_type.h"
#include "scripting/module_types.h"
#include "scripting/py_ref.h"
#include "scripting/script_test_interpreter.h"
#include "tasks/opencl_devices.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/real_photo_chain_test_util.h"
#include "tasks/task.h"
#include "tasks/task_add_photos.h"
#include "tasks/task_build_dense_cloud.h"

#ifndef LUMAK_SHARED_DATA
// Used when the build defines no folder; being relative, it is resolved against the directory the
// test is started in.
#define LUMAK_SHARED_DATA "../shared/data"
#endif

namespace {

// The order counts: cameras are added in this order, and the tests below match camera i with photo
// i.
const char* const kPhotos[] = {"IMG_1025.JPG", "IMG_1027.JPG", "IMG_1028.JPG"};

// Runs code in the main module with the given objects as globals; the error text, empty on
// success.
std::string runWith(const std::string& code, const std::vector<std::pair<const char*, PyObject*>>& names) {
    // Called for its effect: the interpreter has to be up before the first C API call below.
    scripting_testing::testInterpreter();
    // Both calls return borrowed references. The dictionary outlives this call, so a test can read
    // a script's variables afterwards, and whatever a script leaves bound there stays alive until
    // it is rebound or deleted.
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    for (const auto& [name, object] : names) {
        if (!object || PyDict_SetItemString(globals, name, object) < 0)
            return std::string("cannot bind ") + name;
        // The dictionary has taken its own reference, so the caller's is dropped here: callers
        // pass new references and must not use them afterwards.
        Py_DECREF(object);
    }
    PyRef result(PyRun_String(code.c_str(), Py_file_input, globals, globals));
    if (result)
        return std::string();
    PyObject *type, *value, *traceback;
    // Clears the pending error and hands over three references, each of which may be null; the
    // holders below drop them.
    PyErr_Fetch(&type, &value, &traceback);
    PyRef typeRef(type), valueRef(value), tracebackRef(traceback);
    PyRef text(value ? PyObject_Str(value) : nullptr);
    return text ? PyUnicode_AsUTF8(text.get()) : "failed";
}

// Takes over one reference per item: PyList_Append adds the list's own and the passed one is
// dropped. The list comes back as a new reference, which is what runWith expects.
PyObject* listOf(std::vector<PyObject*> items) {
    PyObject* list = PyList_New(0);
    for (PyObject* item : items) {
        PyList_Append(list, item);
        Py_XDECREF(item);
    }
    return list;
}

// Shared ground for the tests: a temporary folder, the unpacked project store registered for the
// length of one test, and a helper that reads a saved project back. A test sets path_ before it
// calls reopened.
class RealPhotoScriptDocuments : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        // Done before the skip below, because TearDown also runs after a skipped SetUp and by then
        // needs the store to put back.
        previous_ = registerUnpackedProjectStore();
        if (!std::filesystem::is_directory(std::string(LUMAK_SHARED_DATA) + "/monstree"))
            GTEST_SKIP() << "no monstree photos in " << LUMAK_SHARED_DATA;
    }
    void TearDown() override {
        // The registered store is global state; putting the earlier one back keeps the tests that
        // follow independent of this one.
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }
    // Opens the project at path_ in a fresh workspace, so that what the test then reads comes from
    // the files and not from the objects that were saved. A failed open is recorded as a failure,
    // yet the workspace is still returned.
    std::shared_ptr<Workspace> reopened() {
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        // Keeps what open prints out of the test log. googletest allows one stdout capture at a
        // time, so a caller must have ended its own before it calls this.
        testing::internal::CaptureStdout();
        const bool ok = workspace->open(path_);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok);
        return workspace;
    }
    // The store that was registered before the test, held for TearDown.
    std::shared_ptr<DocumentStore> previous_;
    std::string path_;
};

// Works in two rounds on one project. The first changes a single metadata key, saves and reopens;
// the second changes masks, chunk and camera metadata and the coordinate system together, saves
// and compares everything with a second reopened copy.
TEST_F(RealPhotoScriptDocuments, MasksMetadataAndSystemSurviveAnUnpackedSave) {
    ASSERT_TRUE(scripting_testing::testInterpreter().running());
    path_ = (dir_ / "project.lkx").string();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    std::vector<std::string> photos;
    for (const char* name : kPhotos) {
        photos.push_back(std::string(LUMAK_SHARED_DATA) + "/monstree/" + name);
        ASSERT_TRUE(std::filesystem::is_regular_file(photos.back())) << photos.back();
        const std::shared_ptr<CameraBase> base = chunk->addCamera();
        // The script writes through this metadata object, so each camera needs one before it is
        // wrapped.
        if (!base->meta())
            base->setMeta(std::make_shared<MetaData>());
        auto photo = std::make_shared<Photo>();
        photo->setPath(photos.back());
        // The photo belongs to the frame's camera, which is found by the key it shares with the
        // chunk's camera record.
        chunk->frame()->camera(base->key())->setPhoto(photo);
    }
    workspace->setPath(path_);
    ASSERT_TRUE(workspace->save(nullptr));
    // The starting point for the next step: with the chunk unmodified after this save, only the
    // script's change can mark it again.
    ASSERT_FALSE(chunk->isModified());

    // A camera's key alone: nothing but the key changes, so the save keeps it only if the change
    // marked its chunk.
    const std::shared_ptr<Camera> first = chunk->frame()->cameraAt(0);
    ASSERT_EQ(
        runWith("first_meta['script/checked'] = 'yes'\n",
                {{"first_meta", scripting::newItemMetaDataObject(
                                    first->base()->meta(), scripting::MetaDataOwner::Camera, first, chunk)}}),
        "");
    ASSERT_TRUE(workspace->save(nullptr));
    {
        // The inner scope ends this workspace before the project at the same path is written
        // again.
        const std::shared_ptr<Workspace> back = reopened();
        ASSERT_EQ(back->chunkCount(), 1u);
        // The chunk and then its frame are loaded explicitly before their contents are read.
        ASSERT_TRUE(back->chunk(0)->load());
        const std::shared_ptr<Frame> frame = back->chunk(0)->frames().at(0);
        ASSERT_TRUE(frame->load());
        EXPECT_EQ(frame->cameraAt(0)->base()->meta()->value("script/checked", ""), "yes");
    }

    std::vector<PyObject*> masks;
    std::vector<PyObject*> paths;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        const std::shared_ptr<Camera> camera = chunk->frame()->cameraAt(i);
        // An empty mask goes onto the camera first and is then wrapped, so that the script's
        // setImage fills the mask the camera already holds.
        camera->setMask(std::make_shared<Mask>());
        masks.push_back(scripting::newMaskObject(camera->mask()));
        paths.push_back(PyUnicode_FromString(photos[i].c_str()));
    }
    // The 256-byte table turns each gray value into black or white: 128 becomes 0 and 129 becomes
    // 255. The check after the reopen computes the same threshold in C++. The crs variable is left
    // in the main module for the test to fetch.
    const std::string script =
        "import Lumakorde\n"
        "for path, mask in zip(paths, masks):\n"
        "    gray = Lumakorde.Image.open(path, channels='I')\n"
        "    threshold = bytes(255 if v > 128 else 0 for v in range(256))\n"
        "    data = gray.tostring().translate(threshold)\n"
        "    assert mask.setImage(Lumakorde.Image.fromstring(data, gray.width, gray.height, 'I'))\n"
        "chunk_meta['script/chunk'] = 'chunk value'\n"
        "camera_meta['script/camera'] = 'camera value'\n"
        "crs = Lumakorde.CoordinateSystem('EPSG::32632')\n";
    PyObject* crsHolder = nullptr;
    ASSERT_EQ(runWith(script, {{"paths", listOf(paths)},
                               {"masks", listOf(masks)},
                               {"chunk_meta", scripting::newChunkMetaDataObject(chunk)},
                               {"camera_meta",
                                scripting::newItemMetaDataObject(
                                    first->base()->meta(), scripting::MetaDataOwner::Camera, first, chunk)}}),
              "");
    // A borrowed reference, good for as long as "crs" stays bound in the main module; it is used
    // at once and never released here.
    crsHolder = PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), "crs");
    ASSERT_TRUE(scripting::asCoordinateSystem(crsHolder));
    // What a chunk's crs assignment does with the script's system.
    chunk->setCrs(*scripting::asCoordinateSystem(crsHolder));
    // The second save goes to the project already written, so it has to take in the changes made
    // since the first two.
    ASSERT_TRUE(workspace->save(nullptr));

    const std::shared_ptr<Workspace> opened = reopened();
    ASSERT_EQ(opened->chunkCount(), 1u);
    const std::shared_ptr<Chunk> loaded = opened->chunk(0);
    ASSERT_TRUE(loaded->load());
    const std::shared_ptr<Frame> frame = loaded->frames().at(0);
    ASSERT_TRUE(frame->load());
    EXPECT_EQ(loaded->meta()->value("script/chunk", ""), "chunk value");
    EXPECT_EQ(frame->cameraAt(0)->base()->meta()->value("script/camera", ""), "camera value");
    EXPECT_EQ(loaded->crs().authority(), "EPSG::32632");
    // The expected mask is worked out anew from the photo file, loaded here as intensity, and not
    // taken from anything the script made.
    for (std::size_t i = 0; i < photos.size(); ++i) {
        SCOPED_TRACE(photos[i]);
        std::unique_ptr<image<unsigned char>> gray(
            loadImage(photos[i], ChannelLayout::fromPreset(ChannelLayout::Intensity), 0));
        const std::shared_ptr<Mask> mask = frame->cameraAt(i)->mask();
        ASSERT_TRUE(gray && mask);
        std::unique_ptr<image<unsigned char>> decoded(mask->decodeImage());
        ASSERT_TRUE(decoded);
        // The sizes are compared first because the loops below index both images with one pair of
        // bounds.
        ASSERT_EQ(decoded->width, gray->width);
        ASSERT_EQ(decoded->height, gray->height);
        // Counts differing pixels, so that a damaged mask gives one failure with a number instead
        // of one failure per pixel. A gray value of 128 expects 0, and 129 expects 255.
        std::size_t wrong = 0;
        for (uint64_t y = 0; y < gray->height; ++y)
            for (uint64_t x = 0; x < gray->width; ++x)
                wrong += decoded->row(y)[x] != (gray->row(y)[x] > 128 ? 255 : 0);
        EXPECT_EQ(wrong, 0u);
    }
}

// A script groups the cameras the add photos task made from shared photos, reads each photo's
// size and focal length and sets a sensor's pixel size; the document model sees every change.
TEST_F(RealPhotoScriptDocuments, ScriptReadsAndGroupsAddedPhotos) {
    ASSERT_TRUE(scripting_testing::testInterpreter().running());
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    auto task = std::make_shared<TaskAddPhotos>();
    for (const char* name : kPhotos) {
        // Only the names are handed to the task; the existence check on the next line makes absent
        // data fail here and not inside the task.
        task->filenames.push_back(std::string(LUMAK_SHARED_DATA) + "/monstree/" + name);
        ASSERT_TRUE(std::filesystem::is_regular_file(task->filenames.back())) << task->filenames.back();
    }
    // The road a script's add photos call takes.
    const std::shared_ptr<Frame> target = chunk->frame();
    // The lambda holds its own shared pointer to the frame, so the frame lives for as long as the
    // task's work needs it.
    PyRef added(scripting::runTask(task, [target](AbstractTask& run, ProgressCallback* progress) {
        return run.applyToFrame(target, progress);
    }));
    // True is a single object in Python, so comparing pointers is enough.
    ASSERT_EQ(added.get(), Py_True);
    const std::vector<std::shared_ptr<Camera>> cameras = chunk->frame()->cameras();
    // The script and the loop below pair cameras by index, which only makes sense when each photo
    // gave one camera.
    ASSERT_EQ(cameras.size(), std::size(kPhotos));
    // Cameras go to the two groups in turn: 0 and 2 to the first, 1 to the second. The image sizes
    // are metadata strings, turned into integers here because the tuples are unpacked as integers
    // later.
    const std::string script =
        "read = []\n"
        "groups = [chunk.addCameraGroup(), chunk.addCameraGroup()]\n"
        "for i, camera in enumerate(chunk.cameras):\n"
        "    meta = camera.photo.meta\n"
        "    read.append((camera.label, int(meta['File/ImageWidth']), int(meta['File/ImageHeight']),\n"
        "                 meta['Exif/FocalLength']))\n"
        "    camera.group = groups[i % 2]\n"
        "chunk.cameras[0].sensor.pixel_size = (0.0043, 0.0044)\n"
        "assert chunk.camera_groups == groups and chunk.cameras[0].sensor in chunk.sensors\n";
    ASSERT_EQ(runWith(script, {{"chunk", scripting::newChunkObject(chunk, chunk->frame())}}), "");
    const std::vector<std::shared_ptr<CameraGroup>> groups = chunk->cameraGroups();
    ASSERT_EQ(groups.size(), 2u);
    const std::shared_ptr<CameraGroup>& first = groups[0];
    const std::shared_ptr<CameraGroup>& second = groups[1];
    // Borrowed from the main module, like the items taken from it below, so nothing here is
    // released.
    PyObject* read = PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), "read");
    ASSERT_TRUE(read && PyList_Check(read));
    ASSERT_EQ(static_cast<std::size_t>(PyList_Size(read)), cameras.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        const std::shared_ptr<Camera>& camera = cameras[i];
        SCOPED_TRACE(camera->label());
        const char* label = nullptr;
        long long width = 0, height = 0;
        const char* focal = nullptr;
        // The format follows the order in which the script built each tuple: label, width, height,
        // focal length. The two strings point into the tuple's own objects and stay good while
        // "read" is bound.
        ASSERT_TRUE(PyArg_ParseTuple(PyList_GetItem(read, static_cast<Py_ssize_t>(i)), "sLLs", &label, &width,
                                     &height, &focal));
        const std::shared_ptr<Photo> photo = camera->photo();
        ASSERT_TRUE(photo);
        // The camera's label is a std::string, so this compares text and not pointers.
        EXPECT_EQ(label, camera->label());
        EXPECT_GT(width, 0);
        EXPECT_EQ(static_cast<uint64_t>(width), photo->imageWidth());
        EXPECT_EQ(static_cast<uint64_t>(height), photo->imageHeight());
        EXPECT_EQ(focal, photo->meta()->value("Exif/FocalLength", ""));
        // The same i % 2 rule as in the script; comparing shared pointers asks for the very same
        // group object, not for an equal one.
        EXPECT_EQ(camera->group(), i % 2 ? second : first);
    }
    const std::shared_ptr<Sensor> sensor = cameras[0]->sensor();
    ASSERT_TRUE(sensor);
    // Exact comparison holds because script and test write the same decimal literals, and both
    // become the same double.
    EXPECT_EQ(sensor->pixelWidth, 0.0043);
    EXPECT_EQ(sensor->pixelHeight, 0.0044);
    EXPECT_TRUE(chunk->isModified());
}

// The ground classes of a cloud's live points in stored order.
std::vector<int> groundFlags(const DenseCloud& cloud) {
    // One entry per point that is not removed: 1 when the class bits equal 2, otherwise 0. The
    // mask leaves the other bits of classByte out of the comparison. As removed points are
    // skipped, an index here is not an index into the cloud.
    std::vector<int> flags;
    for (const DensePoint& p : cloud.points())
        if (!p.removed())
            flags.push_back((p.classByte & kDenseClassMask) == 2);
    return flags;
}

// A script classifies the ground of the aligned monstree chunk's dense cloud, reads a depth map
// against its camera, removes another camera's depth map and pins a marker in two photos; an
// unpacked save written before the script and again after it reopens with every change.
TEST_F(RealPhotoScriptDocuments, GroundDepthMapsAndMarkerSurviveAnUnpackedSave) {
    ASSERT_TRUE(scripting_testing::testInterpreter().running());
    const std::vector<std::string> files = monstreePhotoPaths();
    ASSERT_EQ(files.size(), kMonstreePhotoCount);
    // Filled in by the helper below; still null if that helper gives up.
    std::shared_ptr<Chunk> chunk;
    // A fatal assertion inside a helper returns from the helper only. The wrapper stops this test
    // too, which would otherwise go on with a null chunk.
    ASSERT_NO_FATAL_FAILURE(
        real_photo_chain::buildMonstreeChunk(files, real_photo_chain::MonstreeStage::Aligned, chunk));
    TaskBuildDenseCloud dense;
    // The later check that a depth image is an eighth of the sensor's size rests on this value.
    dense.downscale = 8;
    // Keeps the depth maps with the frame; the script has nothing to read or replace without them.
    dense.store_depth = true;
    ASSERT_NO_FATAL_FAILURE(real_photo_chain::runQuietly(dense, chunk, "build dense cloud"));
    if (!chunk->hasFullReference()) {
        // Ground classification needs metric units; the chunk's own frame is taken as metres.
        ChunkTransform metric;
        // Sets just the three flags and leaves the other values at their defaults.
        metric.translationSet = metric.rotationSet = metric.scaleSet = true;
        chunk->setTransform(metric);
    }
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    path_ = (dir_ / "monstree.lkx").string();
    workspace->setPath(path_);
    testing::internal::CaptureStdout();
    // Saving before the script runs means that the second save deals with a project already on
    // disk, where changes have to be noticed to be written.
    ASSERT_TRUE(workspace->save(nullptr));
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(chunk->frame()->depthMaps());
    // Taken before the script deletes a map, so that the expected keys can be worked out from it
    // after the reopen.
    const std::set<int32_t> depthKeys = chunk->frame()->depthMaps()->cameraKeys();
    // The script needs three different cameras: one map to read, one to delete and one to replace.
    ASSERT_GE(depthKeys.size(), 3u);

    // After the second map is deleted, keys()[1] is the former third: from a, b, c the script
    // reads a, deletes b and replaces c. The replacement is packed as little-endian 32-bit floats
    // of 2.5, a value a float holds exactly, so it can be compared without a tolerance later.
    const std::string script =
        "import struct\n"
        "import Lumakorde\n"
        "cloud = chunk.dense_cloud\n"
        "classified = cloud.classifyGroundPoints()\n"
        "depth = chunk.depth_maps\n"
        "first, second = depth.keys()[:2]\n"
        "image = depth[first].image()\n"
        "calibration = depth[first].calibration\n"
        "sizes = (image.width, image.height, calibration.width, calibration.height,\n"
        "         first.sensor.width, first.sensor.height)\n"
        "removed = second.key\n"
        "del depth[second]\n"
        "third = depth.keys()[1]\n"
        "flat = Lumakorde.Image.fromstring(struct.pack('<f', 2.5) * (image.width * image.height),\n"
        "                                  image.width, image.height, 'Z', 'F32')\n"
        "assert depth[third].setImage(flat)\n"
        "replaced = third.key\n"
        "marker = chunk.addMarker()\n"
        "marker.label = 'trunk'\n"
        "pinned = chunk.cameras[:2]\n"
        "for camera, point in zip(pinned, [(800.5, 600.25), (790, 610)]):\n"
        "    marker.projections[camera] = point\n"
        "    marker.projections[camera].pinned = True\n"
        "pinned = [camera.key for camera in pinned]\n";
    // The output is kept and shown with a failure, as it tells how far the script came.
    testing::internal::CaptureStdout();
    const std::string error = runWith(script, {{"chunk", scripting::newChunkObject(chunk, chunk->frame())}});
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_EQ(error, "") << log;
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    ASSERT_EQ(PyDict_GetItemString(globals, "classified"), Py_True) << log;
    long long imageWidth = 0, imageHeight = 0, calibrationWidth = 0, calibrationHeight = 0, sensorWidth = 0,
              sensorHeight = 0;
    // Parsed in the order of the script's tuple: image, calibration, sensor, each width before
    // height. "L" fills a long long, hence the types above.
    ASSERT_TRUE(PyArg_ParseTuple(PyDict_GetItemString(globals, "sizes"), "LLLLLL", &imageWidth, &imageHeight,
                                 &calibrationWidth, &calibrationHeight, &sensorWidth, &sensorHeight));
    // The depth image is the camera's photo at the reconstruction's downscale, as its calibration says.
    EXPECT_EQ(imageWidth, calibrationWidth);
    EXPECT_EQ(imageHeight, calibrationHeight);
    // Integer division: a sensor 4001 pixels wide would call for an image of 500.
    EXPECT_EQ(imageWidth, sensorWidth / 8);
    EXPECT_EQ(imageHeight, sensorHeight / 8);
    const long removed = PyLong_AsLong(PyDict_GetItemString(globals, "removed"));
    // The cloud in memory as the script left it, kept for comparison with the one read back from
    // the project.
    const std::shared_ptr<DenseCloud> classifiedCloud = chunk->frame()->denseCloud();
    const std::vector<int> ground = groundFlags(*classifiedCloud);
    // With no ground point at all, a lost classification would go unnoticed in the comparison
    // below.
    ASSERT_GT(std::count(ground.begin(), ground.end(), 1), 0);
    const int32_t markerKey = chunk->frame()->markerAt(0)->key();
    // Works out the keys of the first two cameras again from the document, matching the script's
    // chunk.cameras[:2], and does not rely on the script's own list.
    std::vector<int32_t> pinned;
    for (const std::shared_ptr<Camera>& camera : chunk->frame()->cameras())
        if (pinned.size() < 2)
            pinned.push_back(camera->key());

    testing::internal::CaptureStdout();
    ASSERT_TRUE(workspace->save(nullptr));
    testing::internal::GetCapturedStdout();
    const std::shared_ptr<Workspace> opened = reopened();
    ASSERT_EQ(opened->chunkCount(), 1u);
    const std::shared_ptr<Chunk> loaded = opened->chunk(0);
    ASSERT_TRUE(loaded->load());
    const std::shared_ptr<Frame> frame = loaded->frames().at(0);
    ASSERT_TRUE(frame->load());
    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    ASSERT_TRUE(cloud);
    // Files keep the leaves' points, not their order in memory: compared leaf by leaf.
    EXPECT_EQ(dense_cloud_testing::firstDifference(*classifiedCloud, *cloud), "");
    ASSERT_TRUE(frame->depthMaps());
    // What must be left is the set from before the script without the deleted key: the replaced
    // map keeps its camera, so its key stays.
    std::set<int32_t> expectedKeys = depthKeys;
    expectedKeys.erase(static_cast<int32_t>(removed));
    EXPECT_EQ(frame->depthMaps()->cameraKeys(), expectedKeys);
    // A replaced depth image is written again although the set was read from the project.
    const long replaced = PyLong_AsLong(PyDict_GetItemString(globals, "replaced"));
    const std::shared_ptr<DepthMap> flat = frame->depthMaps()->depthMap(static_cast<int32_t>(replaced));
    ASSERT_TRUE(flat);
    std::unique_ptr<image<float>> flatImage(flat->decodeImage());
    ASSERT_TRUE(flatImage);
    EXPECT_EQ(flatImage->width, static_cast<uint64_t>(imageWidth));
    EXPECT_EQ(flatImage->height, static_cast<uint64_t>(imageHeight));
    // Every pixel is checked, as a map left from the reconstruction would have the same size and
    // differ only in its values.
    std::size_t notFlat = 0;
    for (uint64_t y = 0; y < flatImage->height; ++y)
        for (uint64_t x = 0; x < flatImage->width; ++x)
            notFlat += flatImage->row(y)[x] != 2.5f;
    EXPECT_EQ(notFlat, 0u);
    const std::shared_ptr<Marker> marker = frame->marker(markerKey);
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->label(), "trunk");
    // Compares the whole set, so a projection too many fails as well as one that is lost.
    ASSERT_EQ(marker->cameraKeys(), std::set<int32_t>(pinned.begin(), pinned.end()));
    const MarkerProjection projection = marker->projectionByKey(pinned[0]);
    // 800.5 and 600.25 are binary fractions that a float holds exactly, so no tolerance is needed.
    EXPECT_EQ(projection.x, 800.5f);
    EXPECT_EQ(projection.y, 600.25f);
    EXPECT_TRUE(projection.pinned && marker->projectionByKey(pinned[1]).pinned);
}

// A script makes a document of two chunks of six monstree photos each, saves it unpacked, reopens
// it, merges the chunks and saves the merged document as an archive and unpacked; every project
// reopens with its cameras and their photo paths.
TEST_F(RealPhotoScriptDocuments, ScriptedProjectsRoundTripThroughMergeInBothFormats) {
    const std::vector<std::string> files = monstreePhotoPaths();
    // The script cuts the list at six and later expects six cameras in each chunk, so any other
    // count would make its checks meaningless.
    ASSERT_EQ(files.size(), 12u) << "the monstree photos are missing";
    ASSERT_TRUE(scripting_testing::testInterpreter().running());
    // Registered after the fixture's unpacked store, because this test writes both formats. The
    // call returns a store, which must not be null; TearDown puts back the one from before the
    // fixture's registration.
    const std::shared_ptr<DocumentStore> unpacked = registerProjectArchiveStore();
    ASSERT_NE(unpacked, nullptr);
    PyRef list(PyList_New(0));
    for (const std::string& file : files) {
        // PyList_Append adds its own reference, so item may drop its own at the end of each round.
        PyRef item(PyUnicode_FromString(file.c_str()));
        PyList_Append(list.get(), item.get());
    }
    const std::string folder = dir_.string();
    testing::internal::CaptureStdout();
    // mergeChunks leaves the merged chunk behind the two it was made from, so removing the first
    // two keeps the merged one alone. The closing del is needed because the main module outlives
    // the script and would go on holding the documents. list.release() passes the list's reference
    // to runWith, which drops it.
    const std::string error = runWith(
        "import os, Lumakorde\n"
        "doc = Lumakorde.Document()\n"
        "for part in (files[:6], files[6:]):\n"
        "    chunk = doc.addChunk()\n"
        "    sensor = chunk.addSensor()\n"
        "    for path in part:\n"
        "        camera = chunk.addCamera()\n"
        "        camera.label = path.rsplit('/', 1)[-1]\n"
        "        camera.sensor = sensor\n"
        "        photo = Lumakorde.Photo()\n"
        "        photo.path = path\n"
        "        camera.photo = photo\n"
        "assert doc.save(folder + '/two.lkx')\n"
        "doc = Lumakorde.Document()\n"
        "assert doc.open(folder + '/two.lkx')\n"
        "assert [len(c.cameras) for c in doc.chunks] == [6, 6]\n"
        "assert doc.mergeChunks(doc.chunks)\n"
        "doc.remove(doc.chunks[:2])\n"
        "assert doc.save(folder + '/merged.lkz')\n"
        "os.mkdir(folder + '/merged')  # an unpacked project's chunk folders sit beside its file\n"
        "assert doc.save(folder + '/merged/merged.lkx')\n"
        "back = Lumakorde.Document()\n"
        "assert back.open(folder + '/merged.lkz')\n"
        "assert [c.photo.path for c in back.chunk.cameras] == files, [c.photo.path for c in "
        "back.chunk.cameras]\n"
        "del doc, back, chunk, sensor, camera, photo\n",
        {{"files", list.release()}, {"folder", PyUnicode_FromString(folder.c_str())}});
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(error, "") << printed;
    // The three projects are read back from C++, independently of the script's own reopening of
    // the archive.
    for (const char* name : {"two.lkx", "merged.lkz", "merged/merged.lkx"}) {
        SCOPED_TRACE(name);
        path_ = (dir_ / name).string();
        const std::shared_ptr<Workspace> workspace = reopened();
        // Gathers the paths over all chunks in order: for two.lkx six from each chunk, for the
        // merged projects twelve from one. Either way the result must equal the original list,
        // order included. A camera without a photo adds an empty string, which shows up as a
        // difference.
        std::vector<std::string> paths;
        for (const std::shared_ptr<Chunk>& chunk : workspace->chunks())
            for (const std::shared_ptr<Camera>& camera : chunk->frame()->cameras())
                paths.push_back(camera->photo() ? camera->photo()->path() : std::string());
        EXPECT_EQ(paths, files);
        // Only the first project still has its two chunks; the others were saved after the merge
        // and the removal.
        EXPECT_EQ(workspace->chunkCount(), std::string(name) == "two.lkx" ? 2u : 1u);
    }
}

// One script with no window runs the monstree photos through the pipeline as the chain's tests do
// (matching at half size, a dense cloud at an eighth, the model, UV and a small texture), exports
// the model as OBJ and the report as PDF, and saves an unpacked project, which reopens with the
// textured model. The OBJ and the PDF are read back by outside tools.
TEST_F(RealPhotoScriptDocuments, ScriptedPipelineSavesATexturedModel) {
    // The photo count is checked before the long pipeline starts, and the reopened frame is later
    // held to the same number of cameras.
    const std::vector<std::string> files = monstreePhotoPaths();
    ASSERT_EQ(files.size(), 12u) << "the monstree photos are missing";
    ASSERT_TRUE(scripting_testing::testInterpreter().running());
    PyRef list(PyList_New(0));
    for (const std::string& file : files) {
        PyRef item(PyUnicode_FromString(file.c_str()));
        PyList_Append(list.get(), item.get());
    }
    path_ = (dir_ / "pipeline.lkx").string();
    // The paths of the two exports stay in C++ as well, since outside tools open the files after
    // the script has ended.
    const std::string obj = (dir_ / "model.obj").string();
    const std::string pdf = (dir_ / "report.pdf").string();
    testing::internal::CaptureStdout();
    // The dense cloud is counted twice: dense_count right after the build, to be compared with
    // what the build printed, and saved_dense_count after the save, to be compared with the
    // reopened project. Nothing here takes the two to be equal. The counts are plain numbers in
    // the main module, so they outlive the del of the document.
    const std::string error = runWith(
        "import Lumakorde as L\n"
        "doc = L.Document()\n"
        "chunk = doc.addChunk()\n"
        "assert chunk.addPhotos(files)\n"
        "assert chunk.matchPhotos(accuracy=L.MediumAccuracy, keypoint_limit=10000)\n"
        "assert chunk.alignCameras()\n"
        "assert chunk.buildDenseCloud(quality=L.LowQuality)\n"
        "dense_count = chunk.dense_cloud.point_count\n"
        "assert repr(chunk.dense_cloud) == \"<DenseCloud '%d points'>\" % dense_count, "
        "repr(chunk.dense_cloud)\n"
        "assert chunk.buildModel()\n"
        "assert chunk.buildUV()\n"
        "assert chunk.buildTexture(size=1024)\n"
        "assert chunk.exportModel(obj)\n"
        "assert chunk.exportReport(pdf)\n"
        "assert doc.save(path)\n"
        "uv_count = len(chunk.model.tex_vertices)\n"
        "saved_dense_count = chunk.dense_cloud.point_count\n"
        "del doc, chunk\n",
        {{"files", list.release()},
         {"path", PyUnicode_FromString(path_.c_str())},
         {"obj", PyUnicode_FromString(obj.c_str())},
         {"pdf", PyUnicode_FromString(pdf.c_str())}});
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(error, "") << printed;
    // The counts the script read: the dense cloud's as its build printed it, the texture
    // vertices' as the reopened project holds them.
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    const long denseCount = PyLong_AsLong(PyDict_GetItemString(globals, "dense_count"));
    const long savedDenseCount = PyLong_AsLong(PyDict_GetItemString(globals, "saved_dense_count"));
    const long uvCount = PyLong_AsLong(PyDict_GetItemString(globals, "uv_count"));
    // The newline in front ties the match to a line's start: with a count of 123, a printed "9123
    // points extracted" would not pass.
    EXPECT_NE(printed.find("\n" + std::to_string(denseCount) + " points extracted"), std::string::npos)
        << printed;
    const std::shared_ptr<Workspace> workspace = reopened();
    ASSERT_EQ(workspace->chunkCount(), 1u);
    ASSERT_TRUE(workspace->chunk(0)->load());
    const std::shared_ptr<Frame> frame = workspace->chunk(0)->frame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->cameras().size(), 12u);
    const std::shared_ptr<MeshModel> model = frame->model();
    ASSERT_NE(model, nullptr);
    EXPECT_GT(model->mesh().faces.size(), 1000u);
    EXPECT_FALSE(model->textures().empty());
    // Compares the texture vertices the script counted with those read from disk, so a model saved
    // without its full UV layout would fail.
    EXPECT_EQ(static_cast<long>(model->texMesh().texVertices.size()), uvCount);
    ASSERT_NE(frame->denseCloud(), nullptr);
    EXPECT_EQ(static_cast<long>(frame->denseCloud()->pointCount()), savedDenseCount);

    // assimp imports the OBJ with every face of the model.
    std::string summary;
    ASSERT_TRUE(scene_mesh_test::assimpImports(obj, &summary)) << summary;
    const std::size_t faces = summary.find("Faces:");
    ASSERT_NE(faces, std::string::npos) << summary;
    // The 6 is the length of "Faces:", and strtoul skips the blanks that follow: "Faces: 1200"
    // gives 1200. The OBJ was exported before the save, yet it must have as many faces as the
    // reopened model.
    EXPECT_EQ(std::strtoul(summary.c_str() + faces + 6, nullptr, 10), model->mesh().faces.size()) << summary;
    // The photos' GPS positions place the chunk, so the report has the title, the survey data, one
    // calibration page per sensor, the camera locations with their errors and the elevation model.
    ASSERT_TRUE(workspace->chunk(0)->hasFullReference());
    std::string pages;
    // The path is put in quotes because the command is a line of text. A result other than 0
    // fails, with the tool's output shown.
    ASSERT_EQ(scene_mesh_test::runTool("qpdf --show-npages '" + pdf + "'", &pages), 0) << pages;
    // stoi reads the leading number and ignores the line end after it. With one sensor the report
    // must have 4 + 1 = 5 pages.
    EXPECT_EQ(std::stoi(pages), 4 + static_cast<int>(workspace->chunk(0)->sensors().size())) << pages;
}

// With processor devices admitted, as the OpenCL tests admit them, a script that chooses the PoCL
// CPU device and leaves every processor idle builds its dense cloud on that device alone.
TEST_F(RealPhotoScriptDocuments, ScriptedDenseCloudRunsOnTheChosenOpenCLDevice) {
    // Switched on before the devices are listed, so that a processor device can appear in the list
    // at all.
    admitCpuDevicesForTests(true);
    OpenCLDevices list;
    testing::internal::CaptureStdout();
    list.enumerate();
    testing::internal::GetCapturedStdout();
    // Position in the device list, with -1 for not found; the same number becomes the bit in the
    // device mask.
    int index = -1;
    // A device knows its platform only by handle, so the platform's name is looked up through it.
    // The test on index in the loop condition ends the search at the first device that matches.
    for (std::size_t i = 0; i < list.devices.size() && index < 0; ++i)
        for (const OpenCLPlatform& platform : list.platforms)
            if (platform.handle == list.devices[i].platform &&
                platform.name.find("Portable Computing Language") != std::string::npos)
                index = static_cast<int>(i);
    // The mask is built by shifting an unsigned 1, which has 32 bits here, so an index of 32 or
    // more has no bit to stand for it.
    if (index < 0 || index >= 32) {
        // The switch is global, so it is turned off again before the skip leaves the function.
        admitCpuDevicesForTests(false);
        GTEST_SKIP() << "no PoCL device (pocl-opencl-icd) among the OpenCL platforms";
    }
    const std::vector<std::string> files = monstreePhotoPaths();
    ASSERT_EQ(files.size(), 12u) << "the monstree photos are missing";
    ASSERT_TRUE(scripting_testing::testInterpreter().running());
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        real_photo_chain::buildMonstreeChunk(files, real_photo_chain::MonstreeStage::Aligned, chunk));
    // A copy of the global options, so that they can be written back whatever the script's build
    // does to them.
    const OpenCLOptions before = openclOptions();
    testing::internal::CaptureStdout();
    // The finally clause puts the application's two settings back even when the build raises,
    // since the application object is shared with other scripts. All the usable processors are
    // declared idle, which leaves the device chosen by the mask to do the work.
    const std::string error = runWith(
        "import Lumakorde as L\n"
        "saved = (L.app.gpu_mask, L.app.cpu_cores_inactive)\n"
        "L.app.gpu_mask, L.app.cpu_cores_inactive = mask, cores\n"
        "try:\n"
        "    assert chunk.buildDenseCloud(quality=L.LowestQuality)\n"
        "finally:\n"
        "    L.app.gpu_mask, L.app.cpu_cores_inactive = saved\n"
        "del chunk\n",
        {{"chunk", scripting::newChunkObject(chunk, chunk->frame())},
         {"mask", PyLong_FromUnsignedLong(1ul << index)},
         {"cores", PyLong_FromLong(usableProcessorCount())}});
    const std::string log = testing::internal::GetCapturedStdout();
    admitCpuDevicesForTests(false);
    // Copied before the next line writes the earlier options back. The script has already reset
    // gpu_mask by now, so the check on deviceMask below looks at what the build left in the global
    // options.
    const OpenCLOptions used = openclOptions();
    openclOptions() = before;
    ASSERT_EQ(error, "") << log;
    // Exactly one bit may be set: device 2 in the list, counted from 0, gives a mask of 4.
    EXPECT_EQ(used.deviceMask, 1u << index);
    const std::string device = list.devices[static_cast<std::size_t>(index)].name;
    // The log has to prove which device did the work: the GPU road was taken, a first device
    // reported its performance under the chosen name, and no second one did. The point count alone
    // would look much the same had the processors done it.
    EXPECT_NE(log.find("[GPU] estimating"), std::string::npos) << log;
    EXPECT_NE(log.find("Device 1 performance: "), std::string::npos) << log;
    EXPECT_NE(log.find(" (" + device + ")\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Device 2 performance: "), std::string::npos) << "the processors took part too\n"
                                                                     << log;
    ASSERT_NE(chunk->frame()->denseCloud(), nullptr);
    // A low bar on purpose in place of an exact count: it tells a real cloud from an empty or
    // failed one.
    EXPECT_GT(chunk->frame()->denseCloud()->pointCount(), 1000u);
}

}  // namespace
