// The Image and Calibration script types against OpenCV doing the same work on the same
// 24-megapixel photo-sized buffer: resize by area, undistortion (map and remap, with the map built
// in every iteration as undistort builds its mapping), channel conversion to intensity, and
// projection of points (one script call per point against projectPoints on a batch). Each script
// side is one call into the method from C on operands made before the timing; resize and
// conversion run on one thread on both sides (the script types' run on the calling thread),
// undistortion on the same OpenMP thread count as OpenCV's pool. CoordinateSystem.project and
// unproject, one call per point, against pyproj transforming the same 10^5 points as arrays in the
// same interpreter (geocentric WGS 84 to and from UTM zone 41N).
#include "scripting/python_api.h"

#include <benchmark/benchmark.h>
#include <omp.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "scripting/py_interpreter.h"
#include "scripting/py_ref.h"

namespace {

// The set-up script in globals() repeats these sizes as W and H, so the two must change together:
// photo() sizes its matrix from here and fills it with the script image's bytes.
constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
// Must not exceed the length of the script's "points", "geocentric" and "projected" lists, because
// the loops read them with PyList_GET_ITEM, which checks no bounds.
constexpr int kPoints = 100000;
// Focal length and distortion repeat the values the script gives "calib". Unless they match, the
// two sides project and undistort with different cameras and their times no longer compare.
constexpr double kFocal = 5000.0;
constexpr double kK1 = -0.08, kK2 = 0.02, kP1 = 3e-4, kP2 = -2e-4, kK3 = 0.001;

// The set-up runs once, on the first lookup through name(). Benchmarks therefore look up their
// operands before the timing loop; a first lookup inside it would count the whole set-up as work.
// The interpreter is static as well, so it outlives the lambda and the objects in the returned
// dictionary stay valid.
PyObject* globals() {
    static PyObject* dict = [] {
        static PyInterpreter host;
        host.setProgramName("/nonexistent/lumak");
        host.initialize();
        PyObject* names = PyModule_GetDict(PyImport_AddModule("__main__"));
        // The seeded generator gives the same points in each run. Their depth lies between 1 and
        // 3, so Calibration.project never meets a point at or behind the camera, for which it
        // returns None. The closing assert compares pyproj's result with the script type's and
        // stops the program when they differ by 0.001 or more in a coordinate.
        PyRef done(PyRun_String(
            "import os, random, Lumakorde\n"
            "W, H = 6000, 4000\n"
            "rgb = Lumakorde.Image.fromstring(os.urandom(W * H * 3), W, H, 'RGB')\n"
            "calib = Lumakorde.Calibration()\n"
            "calib.width, calib.height = W, H\n"
            "calib.fx = calib.fy = 5000.0\n"
            "calib.cx, calib.cy = W / 2, H / 2\n"
            "calib.k1, calib.k2, calib.p1, calib.p2, calib.k3 = -0.08, 0.02, 3e-4, -2e-4, 0.001\n"
            "rng = random.Random(1)\n"
            "points = [Lumakorde.Vector((rng.uniform(-0.5, 0.5), rng.uniform(-0.4, 0.4), rng.uniform(1, "
            "3)))\n"
            "          for _ in range(100000)]\n"
            "half = (W // 2, H // 2)\n"
            "import sys\n"
            "sys.path.append('/usr/lib/python3/dist-packages')\n"
            "import numpy, pyproj\n"
            "wgs84 = Lumakorde.CoordinateSystem('EPSG::4326')\n"
            "utm = Lumakorde.CoordinateSystem('EPSG::32641')\n"
            "geocentric = [wgs84.unproject(Lumakorde.Vector((rng.uniform(60, 64), rng.uniform(40, 50),\n"
            "                                               rng.uniform(-50, 500)))) for _ in "
            "range(100000)]\n"
            "projected = [utm.project(p) for p in geocentric]\n"
            "gx, gy, gz = (numpy.array([p[k] for p in geocentric]) for k in range(3))\n"
            "px, py, pz = (numpy.array([p[k] for p in projected]) for k in range(3))\n"
            "forward = pyproj.Transformer.from_crs('EPSG:4978', 'EPSG:32641', always_xy=True)\n"
            "inverse = pyproj.Transformer.from_crs('EPSG:32641', 'EPSG:4978', always_xy=True)\n"
            "forward_call = lambda: forward.transform(gx, gy, gz)\n"
            "inverse_call = lambda: inverse.transform(px, py, pz)\n"
            "# Both sides do the same conversion.\n"
            "fx, fy, fz = forward_call()\n"
            "assert max(abs(fx - px).max(), abs(fy - py).max(), abs(fz - pz).max()) < 1e-3\n",
            Py_file_input, names, names));
        if (!done) {
            PyErr_Print();
            std::abort();
        }
        return names;
    }();
    return dict;
}

// Returns a borrowed reference, kept alive by the dictionary of __main__, so callers must not
// release it. A missing key gives null without a Python error.
PyObject* name(const char* key) {
    return PyDict_GetItemString(globals(), key);
}

// Takes over the caller's reference and drops it, so freeing the result is part of the timed work.
// None counts as a failure too: a method that declined its input would otherwise be timed as if it
// had done the work.
void check(PyObject* result) {
    if (!result || result == Py_None) {
        PyErr_Print();
        std::abort();
    }
    Py_DECREF(result);
}

// The script image's samples as an OpenCV matrix of its own (copied once, before any timing).
const cv::Mat& photo() {
    static cv::Mat mat = [] {
        // A newly created matrix has no gaps between rows, so a single copy of 6000 * 4000 * 3 =
        // 72,000,000 bytes fills it. The channels stay in the script's RGB order, not OpenCV's
        // customary BGR.
        cv::Mat m(kHeight, kWidth, CV_8UC3);
        PyRef bytes(PyObject_CallMethod(name("rgb"), "tostring", nullptr));
        std::memcpy(m.data, PyBytes_AS_STRING(bytes.get()),
                    static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.get())));
        return m;
    }();
    return mat;
}

// Both settings are process-wide and stay in force after a benchmark ends, so one that depends on
// the thread count sets it before its loop.
void setThreads(int threads) {
    omp_set_num_threads(threads);
    cv::setNumThreads(threads);
}

void BM_ScriptImageResize(benchmark::State& state) {
    setThreads(1);
    PyObject* image = name("rgb");
    // The method name and the arguments are built once here, which leaves the loop with the call
    // and the release of its result.
    PyRef method(PyUnicode_FromString("resize"));
    PyRef width(PyLong_FromLong(kWidth / 2));
    PyRef height(PyLong_FromLong(kHeight / 2));
    for (auto _ : state)
        check(PyObject_CallMethodObjArgs(image, method.get(), width.get(), height.get(), nullptr));
}

void BM_OpenCvResizeArea(benchmark::State& state) {
    setThreads(1);
    const cv::Mat& source = photo();
    for (auto _ : state) {
        // Declared inside the loop so that each iteration allocates and frees its result, as the
        // script call does with its new image.
        cv::Mat target;
        // The two zeros let OpenCV derive the scale from the target size: 6000 x 4000 to 3000 x
        // 2000 halves each side, so an output pixel averages a 2 x 2 block.
        cv::resize(source, target, cv::Size(kWidth / 2, kHeight / 2), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(target.data);
    }
}

void BM_ScriptImageUndistort(benchmark::State& state) {
    // The argument is the thread count given by Arg at the registration, 1 or 2.
    setThreads(static_cast<int>(state.range(0)));
    PyObject* image = name("rgb");
    PyObject* calib = name("calib");
    PyRef method(PyUnicode_FromString("undistort"));
    for (auto _ : state)
        check(PyObject_CallMethodObjArgs(image, method.get(), calib, nullptr));
}

void BM_OpenCvUndistortMapRemap(benchmark::State& state) {
    setThreads(static_cast<int>(state.range(0)));
    const cv::Mat& source = photo();
    // The principal point is the image centre, (3000, 2000), as the script sets cx and cy.
    const cv::Matx33d K(kFocal, 0, kWidth / 2.0, 0, kFocal, kHeight / 2.0, 0, 0, 1);
    // OpenCV expects the order k1, k2, p1, p2, k3, with the tangential terms before the third
    // radial one.
    const cv::Vec<double, 5> distortion(kK1, kK2, kP1, kP2, kK3);
    for (auto _ : state) {
        cv::Mat map1, map2, target;
        // An empty rectification means no rotation, and passing K again as the new camera matrix
        // keeps focal length and centre. CV_16SC2 asks for the fixed-point form: whole pixel
        // positions in map1 and interpolation table indices in map2.
        cv::initUndistortRectifyMap(K, distortion, cv::noArray(), K, source.size(), CV_16SC2, map1, map2);
        cv::remap(source, target, map1, map2, cv::INTER_LINEAR, cv::BORDER_CONSTANT);
        benchmark::DoNotOptimize(target.data);
    }
}

void BM_ScriptImageConvertToIntensity(benchmark::State& state) {
    setThreads(1);
    PyObject* image = name("rgb");
    PyRef method(PyUnicode_FromString("convert"));
    PyRef channels(PyUnicode_FromString("I"));
    for (auto _ : state)
        check(PyObject_CallMethodObjArgs(image, method.get(), channels.get(), nullptr));
}

void BM_OpenCvCvtColorToGray(benchmark::State& state) {
    setThreads(1);
    const cv::Mat& source = photo();
    for (auto _ : state) {
        cv::Mat target;
        // RGB2GRAY rather than BGR2GRAY, because photo() keeps the script's channel order; the
        // other code would swap the red and blue weights.
        cv::cvtColor(source, target, cv::COLOR_RGB2GRAY);
        benchmark::DoNotOptimize(target.data);
    }
}

void BM_ScriptCalibrationProject(benchmark::State& state) {
    PyObject* calib = name("calib");
    PyObject* points = name("points");
    PyRef method(PyUnicode_FromString("project"));
    for (auto _ : state) {
        for (Py_ssize_t i = 0; i < kPoints; ++i)
            check(PyObject_CallMethodOneArg(calib, method.get(), PyList_GET_ITEM(points, i)));
    }
    // One iteration handles 100,000 points, so the items rate is in points per second and can be
    // read against the batch versions.
    state.SetItemsProcessed(state.iterations() * kPoints);
}

void BM_OpenCvProjectPoints(benchmark::State& state) {
    setThreads(1);
    std::vector<cv::Point3d> points;
    PyObject* list = name("points");
    for (Py_ssize_t i = 0; i < kPoints; ++i) {
        PyObject* point = PyList_GET_ITEM(list, i);
        double xyz[3];
        for (int k = 0; k < 3; ++k) {
            // PySequence_GetItem returns a new reference, which PyRef releases, unlike the
            // borrowed list item above.
            PyRef component(PySequence_GetItem(point, k));
            xyz[k] = PyFloat_AsDouble(component.get());
        }
        points.emplace_back(xyz[0], xyz[1], xyz[2]);
    }
    const cv::Matx33d K(kFocal, 0, kWidth / 2.0, 0, kFocal, kHeight / 2.0, 0, 0, 1);
    const cv::Vec<double, 5> distortion(kK1, kK2, kP1, kP2, kK3);
    // Zero rotation and translation leave the points in the camera's own frame, where
    // Calibration.project takes them.
    const cv::Vec3d zero(0, 0, 0);
    // Sized before the loop, so the output storage can be reused and its allocation stays out of
    // the timing.
    std::vector<cv::Point2d> pixels(points.size());
    for (auto _ : state) {
        cv::projectPoints(points, zero, zero, K, distortion, pixels);
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

// Forward projects the geocentric points to UTM; otherwise the projected points, which the set-up
// made from those same geocentric ones, are taken back.
template <bool Forward>
void BM_ScriptCoordinateSystem(benchmark::State& state) {
    PyObject* crs = name("utm");
    PyObject* points = name(Forward ? "geocentric" : "projected");
    PyRef method(PyUnicode_FromString(Forward ? "project" : "unproject"));
    for (auto _ : state) {
        for (Py_ssize_t i = 0; i < kPoints; ++i)
            check(PyObject_CallMethodOneArg(crs, method.get(), PyList_GET_ITEM(points, i)));
    }
    state.SetItemsProcessed(state.iterations() * kPoints);
}

template <bool Forward>
void BM_PyprojTransformer(benchmark::State& state) {
    // The lambdas hold the transformer and the coordinate arrays, so the timed call adds one
    // Python function call to the transform of the whole batch.
    PyObject* call = name(Forward ? "forward_call" : "inverse_call");
    for (auto _ : state)
        check(PyObject_CallNoArgs(call));
    state.SetItemsProcessed(state.iterations() * kPoints);
}

BENCHMARK(BM_ScriptImageResize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvResizeArea)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptImageUndistort)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvUndistortMapRemap)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptImageConvertToIntensity)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvCvtColorToGray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCalibrationProject)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCvProjectPoints)->Unit(benchmark::kMillisecond);
// The explicit names replace the template spelling, so the report tells the two directions apart
// in words.
BENCHMARK(BM_ScriptCoordinateSystem<true>)
    ->Name("BM_ScriptCoordinateSystemProject")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PyprojTransformer<true>)->Name("BM_PyprojTransformerForward")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScriptCoordinateSystem<false>)
    ->Name("BM_ScriptCoordinateSystemUnproject")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PyprojTransformer<false>)->Name("BM_PyprojTransformerInverse")->Unit(benchmark::kMillisecond);

}  // namespace
