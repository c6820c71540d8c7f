// The cost of the product views and of rendering from a script.
//
// BM_ViewPoints / BM_ViewVertices: a script loop reading the coordinates of 10^6 tie points (or
// mesh vertices) through the views, one element object per record; BM_NumpyRows: the same loop
// over the same coordinates copied into an n x 3 NumPy array (one row object per record);
// BM_NumpySum: NumPy's own vectorised sum over that array, the peer at its fastest. Time per
// element is the iteration time over 10^6.
//
// BM_ScriptRenderDepth: Model.renderDepth called from a script, 4000 x 3000 pixels of a bumped
// grid of about 10^6 triangles seen whole, at 1, 2 and 8 threads; BM_Open3dDepth: Open3D 0.16
// RaycastingScene::CastRays on the same mesh, pose and pixel centres with the same thread count,
// rays made before timing in blocks of 500 rows, t_hit turned into depth inside the timing.
#include "scripting/python_api.h"

#include <benchmark/benchmark.h>
#include <omp.h>
#include <open3d/core/Tensor.h>
#include <open3d/t/geometry/RaycastingScene.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "camera/calibration.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/point_cloud.h"
#include "scripting/calibration_type.h"
#include "scripting/document/model_type.h"
#include "scripting/document/point_cloud_type.h"
#include "scripting/matrix_type.h"
#include "scripting/py_interpreter.h"
#include "scripting/py_ref.h"

namespace product_views_bench {

constexpr int kRecords = 1000000;
constexpr uint64_t kW = 4000, kH = 3000;

PyObject* run(PyObject* names, const char* code) {
    PyObject* result = PyRun_String(code, Py_file_input, names, names);
    if (!result) {
        PyErr_Print();
        std::abort();
    }
    return result;
}

// A grid of n x n quads over x in [-3.6, 3.6], y in [-2.4, 2.4] with a small bump, seen from 5
// units away by a pinhole camera looking down -z: about 3900 x 2600 pixels of surface.
struct RenderScene {
    std::shared_ptr<MeshModel> model = MeshModel::create();
    matrix4d pose;
    Calibration K = initCalibration(Calibration::Pinhole, kW, kH);

    RenderScene() {
        const int n = static_cast<int>(std::sqrt(kRecords / 2.0));
        auto& mesh = model->mesh();
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i) {
                ::MeshVertex v;
                v.x = -3.6f + 7.2f * i / n;
                v.y = -2.4f + 4.8f * j / n;
                v.z = 0.1f * std::sin(v.x * 3) * std::cos(v.y * 2);
                mesh.vertices.push_back(v);
            }
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
                ::MeshFace f;
                f.vertices[0] = a, f.vertices[1] = b, f.vertices[2] = d;
                mesh.faces.push_back(f);
                f.vertices[0] = a, f.vertices[1] = d, f.vertices[2] = c;
                mesh.faces.push_back(f);
            }
        // Camera axes x = (1, 0, 0), y = (0, -1, 0), z = (0, 0, -1) in its columns; centre last.
        const double rows[16] = {1, 0, 0, 0.05, 0, -1, 0, 0.03, 0, 0, -1, 5.0, 0, 0, 0, 1};
        for (int i = 0; i < 16; ++i)
            pose[i] = rows[i];
        K.fx = K.fy = 2700;
        K.cx = kW / 2.0;
        K.cy = kH / 2.0;
    }
};

// The interpreter with NumPy importable, the cloud ("cloud"), the model ("model", the render
// scene's grid), a model of 10^6 vertices ("vertex_model"), NumPy copies of their coordinates and the loops,
// each run once before timing.
struct Scene {
    PyInterpreter host;
    RenderScene render;
    std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
    std::shared_ptr<MeshModel> vertexModel = MeshModel::create();
    PyObject* names = nullptr;
};

Scene& scene() {
    static Scene* made = [] {
        auto* s = new Scene;
        s->host.setProgramName("/nonexistent/lumak");
        s->host.initialize();
        auto tracks = std::make_shared<PointCloud::Tracks>();
        auto points = std::make_shared<PointCloud::Points>();
        for (int i = 0; i < kRecords; ++i) {
            tracks->records().push_back({1, 2, 3});
            const float x = static_cast<float>(i) * 1e-3f;
            points->records().push_back({x, x + 1, x + 2, PointCloud::Valid, static_cast<uint32_t>(i)});
        }
        for (int i = 0; i < kRecords; ++i) {
            ::MeshVertex v;
            v.x = static_cast<float>(i) * 1e-3f;
            v.y = v.x + 1;
            v.z = v.x + 2;
            s->vertexModel->mesh().vertices.push_back(v);
        }
        s->cloud->setTracks(tracks);
        s->cloud->setPoints(points);
        s->names = PyModule_GetDict(PyImport_AddModule("__main__"));
        PyRef cloud(scripting::newPointCloudObject(s->cloud));
        PyRef model(scripting::newModelObject(s->render.model));
        PyRef vertexModel(scripting::newModelObject(s->vertexModel));
        PyRef pose(scripting::newMatrix4Object(s->render.pose.m));
        PyRef calibration(scripting::newCalibrationObject(s->render.K));
        if (!cloud || !model || !vertexModel || !pose || !calibration)
            std::abort();
        PyDict_SetItemString(s->names, "cloud", cloud.get());
        PyDict_SetItemString(s->names, "model", model.get());
        PyDict_SetItemString(s->names, "vertex_model", vertexModel.get());
        PyDict_SetItemString(s->names, "pose", pose.get());
        PyDict_SetItemString(s->names, "calibration", calibration.get());
        PyRef done(run(s->names,
                       "import sys\n"
                       "sys.path.append('/usr/lib/python3/dist-packages')\n"
                       "import numpy\n"
                       "def coords(items):\n"
                       "    s = 0.0\n"
                       "    for item in items:\n"
                       "        c = item.coord\n"
                       "        s += c[0] + c[1] + c[2]\n"
                       "    return s\n"
                       "def rows(array):\n"
                       "    s = 0.0\n"
                       "    for c in array:\n"
                       "        s += c[0] + c[1] + c[2]\n"
                       "    return s\n"
                       "points = cloud.points\n"
                       "vertices = vertex_model.vertices\n"
                       "point_array = numpy.array([list(p.coord) for p in points], dtype=numpy.float64)\n"
                       "vertex_array = numpy.array([list(v.coord) for v in vertices], dtype=numpy.float64)\n"
                       "coords(points), coords(vertices), rows(point_array), point_array.sum()\n"));
        return s;
    }();
    return *made;
}

void timeScript(benchmark::State& state, const char* code) {
    PyObject* names = scene().names;
    for (auto _ : state) {
        PyRef result(run(names, code));
        benchmark::DoNotOptimize(result.get());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRecords);
}

void BM_ViewPoints(benchmark::State& state) {
    timeScript(state, "coords(points)\n");
}
void BM_ViewVertices(benchmark::State& state) {
    timeScript(state, "coords(vertices)\n");
}
void BM_NumpyRowsPoints(benchmark::State& state) {
    timeScript(state, "rows(point_array)\n");
}
void BM_NumpyRowsVertices(benchmark::State& state) {
    timeScript(state, "rows(vertex_array)\n");
}
void BM_NumpySumPoints(benchmark::State& state) {
    timeScript(state, "point_array.sum()\n");
}

void BM_ScriptRenderDepth(benchmark::State& state) {
    Scene& s = scene();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    PyRef warm(run(s.names, "depth = model.renderDepth(pose, calibration)\n"));
    for (auto _ : state) {
        PyRef result(run(s.names, "depth = model.renderDepth(pose, calibration)\n"));
        benchmark::DoNotOptimize(result.get());
    }
}

void BM_Open3dDepth(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    omp_set_num_threads(threads);
    const RenderScene& s = scene().render;
    namespace core = open3d::core;
    const auto& mesh = s.model->mesh();
    std::vector<float> vertices;
    vertices.reserve(3 * mesh.vertices.size());
    for (const ::MeshVertex& v : mesh.vertices)
        vertices.insert(vertices.end(), {v.x, v.y, v.z});
    std::vector<uint32_t> triangles;
    triangles.reserve(3 * mesh.faces.size());
    for (const ::MeshFace& f : mesh.faces)
        for (int k = 0; k < 3; ++k)
            triangles.push_back(static_cast<uint32_t>(f.vertices[k]));
    open3d::t::geometry::RaycastingScene raycasting;
    raycasting.AddTriangles(
        core::Tensor(vertices, {static_cast<int64_t>(mesh.vertices.size()), 3}, core::Float32),
        core::Tensor(triangles, {static_cast<int64_t>(mesh.faces.size()), 3}, core::UInt32));
    const matrix4d& T = s.pose;
    const Calibration& K = s.K;
    constexpr int64_t kBlock = 500;
    std::vector<core::Tensor> blocks;
    for (int64_t y0 = 0; y0 < static_cast<int64_t>(kH); y0 += kBlock) {
        const int64_t rows = std::min<int64_t>(kBlock, static_cast<int64_t>(kH) - y0);
        std::vector<float> rays(static_cast<std::size_t>(rows * static_cast<int64_t>(kW) * 6));
        for (int64_t y = 0; y < rows; ++y)
            for (int64_t x = 0; x < static_cast<int64_t>(kW); ++x) {
                const double cx = (static_cast<double>(x) + 0.5 - K.cx) / K.fx;
                const double cy = (static_cast<double>(y0 + y) + 0.5 - K.cy) / K.fy;
                float* r = &rays[static_cast<std::size_t>((y * static_cast<int64_t>(kW) + x) * 6)];
                for (int k = 0; k < 3; ++k) {
                    r[k] = static_cast<float>(T(k, 3));
                    r[3 + k] = static_cast<float>(T(k, 0) * cx + T(k, 1) * cy + T(k, 2));
                }
            }
        blocks.emplace_back(rays, core::SizeVector{rows, static_cast<int64_t>(kW), 6}, core::Float32);
    }
    std::vector<float> depth(kW * kH);
    auto cast = [&] {
        std::size_t at = 0;
        for (const core::Tensor& rays : blocks) {
            auto result = raycasting.CastRays(rays, threads);
            const core::Tensor& hit = result["t_hit"];
            const float* t = hit.GetDataPtr<float>();
            const std::size_t n = static_cast<std::size_t>(hit.NumElements());
            for (std::size_t i = 0; i < n; ++i)
                depth[at + i] = std::isfinite(t[i]) ? t[i] : 0.0f;
            at += n;
        }
    };
    cast();
    for (auto _ : state) {
        cast();
        benchmark::DoNotOptimize(depth.data());
    }
}

void renders(benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3)->Arg(1)->Arg(2)->Arg(8);
}

}  // namespace product_views_bench

using namespace product_views_bench;

BENCHMARK(BM_ViewPoints)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NumpyRowsPoints)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NumpySumPoints)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ViewVertices)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_NumpyRowsVertices)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ScriptRenderDepth)->Apply(renders);
BENCHMARK(BM_Open3dDepth)->Apply(renders);
