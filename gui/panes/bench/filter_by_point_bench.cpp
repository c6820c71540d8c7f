// The photos pane's filter by a picked point: 500 aligned cameras around a bumpy 10^6-face
// surface, each casting one ray from its centre towards the point, against Embree 3 deciding the
// same occlusions on the same mesh (benchmark-only dependency). One thread each.
// - CamerasSeeingPoint: photos_pane::camerasSeeingPoint, the whole filter: the image test per
//   camera, then the nearest face along the ray, through runs of faces whose boxes are built
//   anew on every call (the mesh may have changed between picks).
// - EmbreeBuildAndCast: what a pick costs Embree on a mesh it has not seen: the BVH built (low
//   quality, its fastest build) over the mesh's own buffers, then the same image test and one
//   rtcOccluded1 per camera up to 0.99 of the distance.
// - EmbreeCastOnly: the casts alone against a BVH built once before timing (medium quality, the
//   default), the case of a mesh kept between picks.
// Before timing each side's set of cameras is checked against ours; "differ" counts the cameras
// the two sides decide differently. Compare pinned and interleaved:
//   taskset -c 3 bench_gui_panes_filter_by_point --benchmark_enable_random_interleaving=true
//     --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <embree3/rtcore.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <set>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "gui/panes/photos_pane.h"

namespace filter_by_point_bench {

constexpr int kCameras = 500;
constexpr int kSide = 708;  // 2 * 707^2 = 999,698 faces

double height(double x, double y) {
    return 0.08 * std::sin(9 * x) * std::cos(7 * y) + 0.03 * std::sin(23 * x + 5 * y);
}

vector3d normalised(const vector3d& v) {
    return (1.0 / std::sqrt(dot(v, v))) * v;
}

struct Scene {
    Scene() {
        chunk = Chunk::create();
        frame = chunk->addFrame();
        const std::shared_ptr<Sensor> sensor = chunk->addSensor();
        sensor->setResolution(4000, 3000);
        Calibration c = initCalibration(Calibration::Frame, 4000, 3000);
        c.fx = c.fy = 3000;
        c.cx = 2000;
        c.cy = 1500;
        sensor->setUserCalibration(c);

        const auto model = MeshModel::create();
        Mesh& mesh = model->mesh();
        mesh.vertices.reserve(std::size_t(kSide) * kSide);
        for (int j = 0; j < kSide; ++j)
            for (int i = 0; i < kSide; ++i) {
                const double x = -1 + 2.0 * i / (kSide - 1), y = -1 + 2.0 * j / (kSide - 1);
                MeshVertex v;
                v.x = float(x);
                v.y = float(y);
                v.z = float(height(x, y));
                mesh.vertices.push_back(v);
            }
        for (int j = 0; j + 1 < kSide; ++j)
            for (int i = 0; i + 1 < kSide; ++i) {
                const int a = j * kSide + i;
                MeshFace f, g;
                f.vertices[0] = a;
                f.vertices[1] = a + 1;
                f.vertices[2] = a + kSide;
                g.vertices[0] = a + 1;
                g.vertices[1] = a + kSide + 1;
                g.vertices[2] = a + kSide;
                mesh.faces.push_back(f);
                mesh.faces.push_back(g);
            }
        frame->setModel(model);

        point = vector3d(0.013, -0.021, height(0.013, -0.021));
        // A spiral over the hemisphere, low cameras included so that the bumps hide the point
        // from some of them.
        for (int k = 0; k < kCameras; ++k) {
            const double elevation = 0.05 + 1.35 * (k + 0.5) / kCameras;
            const double azimuth = 2.399963 * k;
            const vector3d centre(3 * std::cos(elevation) * std::cos(azimuth),
                                  3 * std::cos(elevation) * std::sin(azimuth), 3 * std::sin(elevation));
            const vector3d z = normalised(point - centre);
            const vector3d x = normalised(cross(vector3d(0, 0, 1), z));
            const vector3d y = cross(z, x);
            matrix4d T;
            for (int r = 0; r < 3; ++r) {
                T(r, 0) = x[r];
                T(r, 1) = y[r];
                T(r, 2) = z[r];
                T(r, 3) = centre[r];
            }
            T(3, 3) = 1;
            const std::shared_ptr<CameraBase> camera = chunk->addCamera();
            camera->setSensor(sensor);
            camera->setTransform(T);
        }
    }
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    vector3d point;
};

Scene& scene() {
    static Scene instance;
    return instance;
}

struct Embree {
    explicit Embree(RTCBuildQuality quality) {
        device = rtcNewDevice("threads=1");
        handle = rtcNewScene(device);
        rtcSetSceneBuildQuality(handle, quality);
        const Mesh& mesh = scene().frame->model()->mesh();
        RTCGeometry geometry = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        rtcSetGeometryBuildQuality(geometry, quality);
        // The document's own arrays: 16-byte vertices (position, colour) and faces (corners, flags).
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3,
                                   mesh.vertices.data(), 0, sizeof(MeshVertex), mesh.vertices.size());
        rtcSetSharedGeometryBuffer(geometry, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, mesh.faces.data(), 0,
                                   sizeof(MeshFace), mesh.faces.size());
        rtcCommitGeometry(geometry);
        rtcAttachGeometry(handle, geometry);
        rtcReleaseGeometry(geometry);
        rtcCommitScene(handle);
    }
    ~Embree() {
        rtcReleaseScene(handle);
        rtcReleaseDevice(device);
    }
    std::set<std::int32_t> camerasSeeingPoint() const {
        const vector3d& point = scene().point;
        std::set<std::int32_t> keys;
        RTCIntersectContext context;
        rtcInitIntersectContext(&context);
        for (const std::shared_ptr<Camera>& camera : scene().frame->cameras()) {
            const CameraBase& base = *camera->base();
            if (!base.aligned() || !base.isPointVisible(point))
                continue;
            const vector3d centre = base.center();
            const vector3d towards = point - centre;
            const double distance = std::sqrt(dot(towards, towards));
            const vector3d unit = (1.0 / distance) * towards;
            RTCRay ray;
            ray.org_x = float(centre.x);
            ray.org_y = float(centre.y);
            ray.org_z = float(centre.z);
            ray.dir_x = float(unit.x);
            ray.dir_y = float(unit.y);
            ray.dir_z = float(unit.z);
            ray.tnear = 0;
            ray.tfar = float(0.99 * distance);
            ray.mask = 0xFFFFFFFFu;
            ray.time = 0;
            ray.id = 0;
            ray.flags = 0;
            rtcOccluded1(handle, &context, &ray);
            // A hit sets tfar to minus infinity.
            if (ray.tfar >= 0)
                keys.insert(camera->key());
        }
        return keys;
    }
    RTCDevice device;
    RTCScene handle;
};

std::size_t differing(const std::set<std::int32_t>& a, const std::set<std::int32_t>& b) {
    std::size_t count = 0;
    for (const std::int32_t key : a)
        count += b.count(key) ? 0 : 1;
    for (const std::int32_t key : b)
        count += a.count(key) ? 0 : 1;
    return count;
}

const std::set<std::int32_t>& ours() {
    static const std::set<std::int32_t> keys = photos_pane::camerasSeeingPoint(*scene().frame, scene().point);
    return keys;
}

void CamerasSeeingPoint(benchmark::State& state) {
    const Scene& s = scene();
    std::size_t seen = 0;
    for (auto _ : state) {
        const std::set<std::int32_t> keys = photos_pane::camerasSeeingPoint(*s.frame, s.point);
        seen = keys.size();
        benchmark::DoNotOptimize(seen);
    }
    state.counters["seeing"] = double(seen);
    state.counters["cameras"] = kCameras;
}

void EmbreeBuildAndCast(benchmark::State& state) {
    const std::size_t differ = differing(Embree(RTC_BUILD_QUALITY_LOW).camerasSeeingPoint(), ours());
    std::size_t seen = 0;
    for (auto _ : state) {
        const Embree embree(RTC_BUILD_QUALITY_LOW);
        seen = embree.camerasSeeingPoint().size();
        benchmark::DoNotOptimize(seen);
    }
    state.counters["seeing"] = double(seen);
    state.counters["differ"] = double(differ);
}

void EmbreeCastOnly(benchmark::State& state) {
    const Embree embree(RTC_BUILD_QUALITY_MEDIUM);
    const std::size_t differ = differing(embree.camerasSeeingPoint(), ours());
    std::size_t seen = 0;
    for (auto _ : state) {
        seen = embree.camerasSeeingPoint().size();
        benchmark::DoNotOptimize(seen);
    }
    state.counters["seeing"] = double(seen);
    state.counters["differ"] = double(differ);
}

BENCHMARK(CamerasSeeingPoint)->Unit(benchmark::kMillisecond);
BENCHMARK(EmbreeBuildAndCast)->Unit(benchmark::kMillisecond);
BENCHMARK(EmbreeCastOnly)->Unit(benchmark::kMillisecond);

}  // namespace filter_by_point_bench
