// A script run by the embedded interpreter on the model and sparse cloud that the processing chain
// builds from the shared monstree photos reads them through the views, measures the model,
// renders the depth seen by a camera and exports the tie points; every answer is checked against
// the document and the landed measures, the depth against the camera's own depth map.
#include "scripting/python_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_ply.h"
#include "foundation/image.h"
#include "processing/mesh/mesh_metrics.h"
#include "scripting/calibration_type.h"
#include "scripting/image_type.h"
#include "scripting/matrix_type.h"
#include "scripting/module_types.h"
#include "scripting/py_ref.h"
#include "scripting/script_test_interpreter.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/real_photo_chain_test_util.h"
#include "tasks/task_build_dense_cloud.h"

namespace {

// The value of a global of the main module (borrowed; null when absent).
PyObject* global(const char* name) {
    return PyDict_GetItemString(PyModule_GetDict(PyImport_AddModule("__main__")), name);
}

double number(const char* name) {
    PyObject* value = global(name);
    return value ? PyFloat_AsDouble(value) : NAN;
}

class RealPhotoScriptProducts : public TempFolderTest {};

TEST_F(RealPhotoScriptProducts, MonstreeModelAndCloudThroughTheViews) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the monstree photos were not found";
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        real_photo_chain::buildMonstreeChunk(files, real_photo_chain::MonstreeStage::Model, chunk));
    const std::shared_ptr<Frame> frame = chunk->frame();
    const std::shared_ptr<MeshModel> model = frame->model();
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    ASSERT_TRUE(model && cloud);
    // The chain keeps no depth maps: the dense step again at the chain's downscale, keeping them
    // (it replaces the dense cloud only).
    TaskBuildDenseCloud dense;
    dense.downscale = 8;
    dense.store_depth = true;
    ASSERT_NO_FATAL_FAILURE(real_photo_chain::runQuietly(dense, chunk, "build depth maps"));
    const std::shared_ptr<DepthMaps> depthMaps = frame->depthMaps();
    ASSERT_NE(depthMaps, nullptr);
    ASSERT_EQ(frame->model(), model);
    // The measures need a complete chunk transform; a scale of 2 shows they are in chunk units.
    ChunkTransform transform;
    transform.rotationSet = transform.translationSet = transform.scaleSet = true;
    transform.storedScale = 2.0;
    chunk->setTransform(transform);
    // The first aligned camera with a depth map.
    std::shared_ptr<Camera> camera;
    std::shared_ptr<DepthMap> depthMap;
    for (const std::shared_ptr<Camera>& candidate : frame->cameras()) {
        if (candidate->base()->aligned() && depthMaps->contains(candidate)) {
            camera = candidate;
            depthMap = depthMaps->depthMapOf(candidate);
            break;
        }
    }
    ASSERT_TRUE(camera && depthMap);
    const std::unique_ptr<image<float>> stored(depthMap->decodeImage());
    ASSERT_NE(stored, nullptr);
    ASSERT_EQ(stored->width, depthMap->calibration.width);

    ASSERT_TRUE(scripting_testing::testInterpreter().running());
    PyObject* globals = PyModule_GetDict(PyImport_AddModule("__main__"));
    const std::string ply = (dir_ / "tie_points.ply").string();
    PyRef chunkObject(scripting::newChunkObject(chunk, frame));
    PyRef pose(scripting::newMatrix4Object(camera->base()->transform().m));
    PyRef calibration(scripting::newCalibrationObject(depthMap->calibration));
    PyRef path(PyUnicode_FromString(ply.c_str()));
    ASSERT_TRUE(chunkObject && pose && calibration && path);
    ASSERT_EQ(PyDict_SetItemString(globals, "chunk", chunkObject.get()), 0);
    ASSERT_EQ(PyDict_SetItemString(globals, "pose", pose.get()), 0);
    ASSERT_EQ(PyDict_SetItemString(globals, "calibration", calibration.get()), 0);
    ASSERT_EQ(PyDict_SetItemString(globals, "ply_path", path.get()), 0);
    const char* script =
        "model = chunk.model\n"
        "faces = sum(1 for face in model.faces)\n"
        "vertices = len(model.vertices)\n"
        "last_vertex = list(model.vertices[-1].coord)\n"
        "area, volume = model.area(), model.volume()\n"
        "depth = model.renderDepth(pose, calibration)\n"
        "cloud = chunk.point_cloud\n"
        "valid_points = sum(1 for point in cloud.points if point.valid)\n"
        "tracks = len(cloud.tracks)\n"
        "exported = cloud.export(ply_path, 'ply')\n";
    testing::internal::CaptureStdout();
    PyRef result(PyRun_String(script, Py_file_input, globals, globals));
    const std::string log = testing::internal::GetCapturedStdout();
    if (!result)
        PyErr_Print();
    ASSERT_TRUE(result) << log;

    EXPECT_EQ(number("faces"), static_cast<double>(model->mesh().faces.size()));
    EXPECT_EQ(number("vertices"), static_cast<double>(model->mesh().vertices.size()));
    CmdMeshMetrics metrics;
    metrics.setMesh(model.get());
    ASSERT_TRUE(metrics.run(nullptr));
    EXPECT_GT(metrics.area, 0);
    EXPECT_EQ(number("area"), metrics.area);
    EXPECT_EQ(number("volume"), metrics.volume);

    // The rendered depth against the depth map where both see the surface: the model was meshed
    // from the fused depth maps, so they agree closely except along occluding edges.
    const scripting::ImageRecord* rendered = scripting::asImage(global("depth"));
    ASSERT_TRUE(rendered && rendered->floats);
    ASSERT_EQ(rendered->floats->width, stored->width);
    ASSERT_EQ(rendered->floats->height, stored->height);
    std::vector<double> errors;
    for (uint64_t y = 0; y < stored->height; ++y)
        for (uint64_t x = 0; x < stored->width; ++x) {
            const float r = rendered->floats->row(y)[x], d = stored->row(y)[x];
            if (r > 0 && d > 0)
                errors.push_back(std::fabs(r - d) / d);
        }
    ASSERT_GT(errors.size(), stored->width * stored->height / 10);
    std::sort(errors.begin(), errors.end());
    const double median = errors[errors.size() / 2];
    const double within =
        static_cast<double>(std::lower_bound(errors.begin(), errors.end(), 0.02) - errors.begin()) /
        static_cast<double>(errors.size());
    EXPECT_LT(median, 0.02) << "within 2 %: " << within;
    EXPECT_GT(within, 0.9) << "median " << median;

    // The exported file holds the valid tie points inside the chunk's region, at most one a track.
    ASSERT_EQ(global("exported"), Py_True) << log;
    const Region& region = chunk->frameBase()->region();
    uint64_t inRegion = 0;
    for (const PointCloud::Point& point : cloud->points()->records())
        if ((point.flags & PointCloud::Valid) &&
            (region.isNull() || region.contains(vector3d(point.x, point.y, point.z))))
            ++inRegion;
    EXPECT_GT(inRegion, 0u);
    EXPECT_LE(static_cast<double>(inRegion), number("valid_points"));
    std::ifstream in(ply, std::ios::binary);
    PlyVertexLayout layout;
    ASSERT_TRUE(readPlyVertexLayout(in, layout));
    EXPECT_EQ(layout.count, inRegion);
    EXPECT_EQ(number("tracks"), static_cast<double>(cloud->trackCount()));
    EXPECT_LE(static_cast<double>(layout.count), number("tracks"));
}

}  // namespace
