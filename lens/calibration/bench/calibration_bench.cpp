// The lens calibration beside OpenCV 4.6 doing the same work:
// - corner detection on a rendered chessboard photo of 2 MP (1600 x 1200), 12 MP (4000 x 3000) and 24 MP
//   (6000 x 4000):
//   detectChessboardCorners (its four stage times as counters) against findChessboardCorners with
//   its default flags plus cornerSubPix (11 x 11 window, 30 iterations or 0.1 px), each with the
//   median error against the true corners;
// - the corner offsets between the two on OpenCV's own example photos left*.jpg (not timed);
// - the fit of 10, 50 and 200 photos (aspect tied, k1-k3, no tangential terms) against
//   calibrateCamera on the same corners, with the fitted values and the RMS error as counters.
// Both sides run on one thread (OpenMP and OpenCV set to 1); inputs are made before timing.
// Compare interleaved and pinned, with `uptime` noted:
//   taskset -c 0 bench_lens_calibration --benchmark_enable_random_interleaving=true --benchmark_repetitions=3
#include <benchmark/benchmark.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "lens/calibration/calibration_solver.h"
#include "lens/calibration/chessboard_corners.h"
#include "lens/calibration/rendered_board_test_util.h"
#include "numerics/rotation.h"

namespace lens {
namespace {

// The focal lengths and the centre scale with the size, so the photos of different sizes show much
// the same view. 1600 x 1200 gives fx 1400, fy 1404.2, cx 803.2 and cy 597.6.
Calibration cameraOfWidth(int width, int height) {
    Calibration c;
    c.width = width;
    c.height = height;
    c.fx = 0.875 * width;
    c.fy = c.fx * 1.003;
    c.cx = 0.502 * width;
    c.cy = 0.498 * height;
    c.k1 = -0.12;
    c.k2 = 0.03;
    return c;
}

// One rendered photo per size, made once.
const RenderedBoard& photoOf(int width) {
    // Both detectors ask for a photo by its width and so get the same pixels. Adding to a std::map
    // leaves its other entries in place, so references handed out earlier stay valid. The map has
    // no lock: call this from one thread.
    static std::map<int, RenderedBoard> photos;
    auto it = photos.find(width);
    if (it == photos.end()) {
        // Three quarters of the width gives 1200 and 3000 rows; 6000 would give 4500, and taking
        // off 500 makes it the 4000 of a 3:2 photo.
        const Calibration camera = cameraOfWidth(width, width * 3 / 4 - (width == 6000 ? 500 : 0));
        it = photos
                 .emplace(width, renderBoards(camera, {boardPoseAt(camera, 0.5 * width, 0.5 * camera.height,
                                                                   9.5, 0.35, -0.25, 0.2)}))
                 .first;
    }
    return it->second;
}

double medianError(const std::vector<CornerPoint2>& found, const std::vector<CornerPoint2>& truth) {
    const Match m = match(found, truth, truth.size());
    // -1 marks that nothing matched, which an error of 0 could not be told from, and it keeps the
    // median from being taken of an empty list.
    return m.errors.empty() ? -1.0 : median(m.errors);
}

void BM_DetectOurs(benchmark::State& state) {
    omp_set_num_threads(1);
    // Fetched before the loop, so the rendering on first use is not timed.
    const RenderedBoard& photo = photoOf(int(state.range(0)));
    std::vector<CornerPoint2> image;
    std::vector<CornerPoint3> grid;
    double stages[4] = {0, 0, 0, 0};
    int runs = 0;
    for (auto _ : state) {
        ChessboardStageTimes t;
        detectChessboardCorners(photo.pixels.data(), photo.width, photo.width, photo.height, 10, image, grid,
                                &t);
        // Summed over the iterations and divided by their count below, so the counters are means
        // per detection rather than the last run's times.
        stages[0] += t.response;
        stages[1] += t.maxima;
        stages[2] += t.lattice;
        stages[3] += t.refine;
        ++runs;
    }
    // The order must follow the sums above: hessian_s reports the response stage and nonmaxima_s
    // the maxima stage.
    const char* names[4] = {"hessian_s", "nonmaxima_s", "lattice_s", "refine_s"};
    for (int k = 0; k < 4; ++k)
        state.counters[names[k]] = runs ? stages[k] / runs : 0.0;
    state.counters["corners"] = double(image.size());
    state.counters["median_err_px"] = medianError(image, photo.corners);
    // Sets the thread count to the number of processors, not to whatever it was before this
    // benchmark.
    omp_set_num_threads(omp_get_num_procs());
}

std::vector<CornerPoint2> openCvCorners(const cv::Mat& grey, bool& found) {
    std::vector<cv::Point2f> corners;
    // The size counts inner corners, 9 x 6 = 54. The list is converted below whether or not the
    // board was found, so callers have to look at `found`.
    found = cv::findChessboardCorners(grey, cv::Size(9, 6), corners,
                                      cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE);
    // cornerSubPix takes half the side of its window, so 11 means 23 x 23 pixels are searched;
    // (-1, -1) asks for no dead zone in the middle. Each corner stops after 30 iterations or once
    // it moves less than 0.1 px.
    if (found)
        cv::cornerSubPix(grey, corners, cv::Size(11, 11), cv::Size(-1, -1),
                         cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.1));
    std::vector<CornerPoint2> out;
    for (const cv::Point2f& p : corners)
        out.push_back({p.x, p.y});
    return out;
}

void BM_DetectOpenCv(benchmark::State& state) {
    cv::setNumThreads(1);
    const RenderedBoard& photo = photoOf(int(state.range(0)));
    // The Mat wraps the photo's pixels without copying them, hence the const_cast. The pixels must
    // outlive it, which they do in photoOf's static map.
    const cv::Mat grey(photo.height, photo.width, CV_8UC1, const_cast<unsigned char*>(photo.pixels.data()));
    std::vector<CornerPoint2> corners;
    bool found = false;
    for (auto _ : state)
        corners = openCvCorners(grey, found);
    state.counters["corners"] = found ? double(corners.size()) : 0.0;
    state.counters["median_err_px"] = medianError(corners, photo.corners);
}

BENCHMARK(BM_DetectOurs)->Arg(1600)->Arg(4000)->Arg(6000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DetectOpenCv)->Arg(1600)->Arg(4000)->Arg(6000)->Unit(benchmark::kMillisecond)->UseRealTime();

// Not timed: the offsets between our corners and OpenCV's on its example photos, each of ours
// matched to the nearest of OpenCV's.
void BM_OffsetsOnOpenCvExamplePhotos(benchmark::State& state) {
    const std::string folder = "/usr/share/doc/opencv-doc/examples/data";
    std::vector<double> offsets;
    int photos = 0;
    for (auto _ : state) {
        // Cleared on each pass, so the counters describe one pass over the photos however many
        // iterations are run.
        offsets.clear();
        photos = 0;
        for (int i = 1; i <= 14; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/left%02d.jpg", i);
            const cv::Mat grey = cv::imread(folder + name, cv::IMREAD_GRAYSCALE);
            // imread returns an empty Mat for a file it cannot read, so gaps in the numbering and
            // an absent folder are passed over.
            if (grey.empty())
                continue;
            bool found = false;
            const std::vector<CornerPoint2> theirs = openCvCorners(grey, found);
            std::vector<CornerPoint2> ours;
            std::vector<CornerPoint3> grid;
            // The Mat's own step is passed as the row stride, since its rows need not be packed.
            detectChessboardCorners(grey.data, std::ptrdiff_t(grey.step), grey.cols, grey.rows, 10, ours,
                                    grid);
            // A photo counts when both detectors have found something; otherwise there is nothing
            // to compare.
            if (!found || ours.empty())
                continue;
            ++photos;
            const Match m = match(ours, theirs, theirs.size());
            // Offsets of all photos go into one list, so the median is over corners and a photo
            // with more matches weighs more.
            offsets.insert(offsets.end(), m.errors.begin(), m.errors.end());
        }
    }
    // Covers both absent photos and photos without a match, and keeps max_element below from being
    // dereferenced on an empty list.
    if (offsets.empty()) {
        state.SkipWithError("no example photos (opencv-doc)");
        return;
    }
    state.counters["photos"] = photos;
    state.counters["corners"] = double(offsets.size());
    state.counters["median_offset_px"] = median(offsets);
    state.counters["max_offset_px"] = *std::max_element(offsets.begin(), offsets.end());
}
BENCHMARK(BM_OffsetsOnOpenCvExamplePhotos)->Iterations(1)->Unit(benchmark::kMillisecond);

// Corners of a 9 x 6 board from `count` poses of the camera, with the detector's noise.
struct CornerSet {
    // image[i][k] is where object[i][k] was seen in photo i; the two lists must keep the same
    // order and length.
    Calibration camera;
    std::vector<std::vector<CornerPoint2>> image;
    std::vector<std::vector<CornerPoint3>> object;
};

const CornerSet& cornersOf(int count) {
    static std::map<int, CornerSet> sets;
    auto it = sets.find(count);
    if (it != sets.end())
        return it->second;
    CornerSet set;
    set.camera = cameraOfWidth(1600, 1200);
    // A fixed seed, started afresh for each set, gives both fits the same corners on every run.
    // The set of 10 photos is also the start of the sets of 50 and 200.
    std::mt19937 random(7);
    std::normal_distribution<double> noise(0.0, 0.05);
    for (int i = 0; i < count; ++i) {
        // An angle-axis vector in radians: its direction is the axis, its length the angle. Photo
        // 0 gets (0, 0.698, 0), a turn of 40 degrees about y. The varied tilts matter, as boards
        // all parallel to the image would not separate focal length from distance.
        const double w[3] = {40.0 * std::sin(0.9 * i) * M_PI / 180.0, 40.0 * std::cos(1.3 * i) * M_PI / 180.0,
                             0.2 * std::sin(2.1 * i)};
        matrix3<double> R;
        angleAxisToRotation(w, R, nullptr);
        // Aims the board at one of 4 x 3 places, from 15 to 85 percent of the photo each way,
        // repeating after 12 photos. Photo 5 has column 1 and row 1, so it aims at about (613,
        // 600). Corners far from the centre are what make the distortion terms measurable.
        const vector3d ray = set.camera.unproject(1600 * (0.15 + 0.7 * (i % 4) / 3.0),
                                                  1200 * (0.15 + 0.7 * ((i / 4) % 3) / 2.0));
        const double depth = 14.0 + i % 3;
        double t[3];
        // Solves R * (4, 2.5, 0) + t = depth * ray / ray.z for t, which puts the board's middle on
        // the ray. Dividing by ray.z makes depth the distance along the camera's z axis: 14, 15 or
        // 16 squares.
        for (int r = 0; r < 3; ++r)
            t[r] = depth * ray[r] / ray.z - (R(r, 0) * 4.0 + R(r, 1) * 2.5);
        std::vector<CornerPoint2> image;
        std::vector<CornerPoint3> object;
        for (int y = 0; y < 6; ++y)
            for (int x = 0; x < 9; ++x) {
                vector3d c;
                for (int r = 0; r < 3; ++r)
                    c[r] = R(r, 0) * x + R(r, 1) * y + t[r];
                const ImagePoint p = set.camera.project(c);
                // Braces evaluate from left to right, so u draws its noise before v and the
                // sequence is the same with any compiler.
                image.push_back({p.u + noise(random), p.v + noise(random)});
                object.push_back({double(x), double(y), 0.0});
            }
        set.image.push_back(image);
        set.object.push_back(object);
    }
    return sets.emplace(count, set).first->second;
}

void BM_FitOurs(benchmark::State& state) {
    omp_set_num_threads(1);
    const CornerSet& set = cornersOf(int(state.range(0)));
    CalibrationOptions options;
    options.width = 1600;
    options.height = 1200;
    // Matches CALIB_FIX_ASPECT_RATIO in the OpenCV fit. The camera behind the corners has fy =
    // 1.003 fx, so a fit with the two tied need not return its exact fx.
    options.fitAspect = false;
    Calibration fit;
    double rms = 0.0;
    for (auto _ : state) {
        // Built anew in each iteration so that no fit starts from the last one's result. Handing
        // over the corners is part of the time.
        CalibrationSolver solver(int(set.image.size()), options);
        for (std::size_t i = 0; i < set.image.size(); ++i)
            solver.setPhoto(int(i), set.image[i], set.object[i]);
        solver.solve();
        // Reading the poses and projecting the corners again only serves the counters, so it is
        // kept out of the time.
        state.PauseTiming();
        fit = solver.calibration();
        double squares = 0.0;
        std::size_t n = 0;
        for (std::size_t i = 0; i < set.image.size(); ++i) {
            double w[3], t[3];
            solver.pose(int(i), w, t);
            matrix3<double> R;
            angleAxisToRotation(w, R, nullptr);
            for (std::size_t k = 0; k < set.image[i].size(); ++k) {
                vector3d c;
                // Board points have z = 0, so the third column of R drops out.
                for (int r = 0; r < 3; ++r)
                    c[r] = R(r, 0) * set.object[i][k].x + R(r, 1) * set.object[i][k].y + t[r];
                const ImagePoint p = fit.project(c);
                squares += std::pow(p.u - set.image[i][k].x, 2) + std::pow(p.v - set.image[i][k].y, 2);
                ++n;
            }
        }
        // Divides by the number of corners, not of coordinates, as calibrateCamera does, so the
        // two RMS values compare directly. Noise of 0.05 px in u and in v alone comes to about
        // 0.07.
        rms = std::sqrt(squares / double(n));
        state.ResumeTiming();
    }
    state.counters["fx"] = fit.fx;
    state.counters["cx"] = fit.cx;
    state.counters["cy"] = fit.cy;
    state.counters["k1"] = fit.k1;
    state.counters["k2"] = fit.k2;
    state.counters["k3"] = fit.k3;
    state.counters["rms_px"] = rms;
    omp_set_num_threads(omp_get_num_procs());
}

void BM_FitOpenCv(benchmark::State& state) {
    cv::setNumThreads(1);
    const CornerSet& set = cornersOf(int(state.range(0)));
    std::vector<std::vector<cv::Point2f>> image;
    std::vector<std::vector<cv::Point3f>> object;
    // Converted to floats ahead of the loop, so the conversion is not timed. Near 1600 a float
    // resolves about 0.0001 px, far below the 0.05 px noise.
    for (std::size_t i = 0; i < set.image.size(); ++i) {
        image.emplace_back();
        object.emplace_back();
        for (std::size_t k = 0; k < set.image[i].size(); ++k) {
            image.back().emplace_back(float(set.image[i][k].x), float(set.image[i][k].y));
            object.back().emplace_back(float(set.object[i][k].x), float(set.object[i][k].y), 0.0f);
        }
    }
    cv::Mat K, dist;
    double rms = 0.0;
    for (auto _ : state) {
        // K is input as well as output: with the aspect fixed and no initial guess,
        // calibrateCamera takes the ratio fx / fy from it, here 1. Without the reset an iteration
        // would be handed the matrix that the one before had fitted.
        K = cv::Mat::eye(3, 3, CV_64F);
        dist = cv::Mat::zeros(5, 1, CV_64F);
        std::vector<cv::Mat> rvecs, tvecs;
        rms = cv::calibrateCamera(object, image, cv::Size(1600, 1200), K, dist, rvecs, tvecs,
                                  cv::CALIB_FIX_ASPECT_RATIO | cv::CALIB_ZERO_TANGENT_DIST);
    }
    state.counters["fx"] = K.at<double>(0, 0);
    state.counters["cx"] = K.at<double>(0, 2);
    state.counters["cy"] = K.at<double>(1, 2);
    state.counters["k1"] = dist.at<double>(0);
    state.counters["k2"] = dist.at<double>(1);
    // OpenCV orders the coefficients k1, k2, p1, p2, k3, so k3 is at index 4; p1 and p2 are held
    // at zero by CALIB_ZERO_TANGENT_DIST.
    state.counters["k3"] = dist.at<double>(4);
    state.counters["rms_px"] = rms;
}

// The argument is the number of photos, 54 corners each: 540, 2,700 and 10,800 corners. Keep both
// lists alike, or the two sides no longer pair up.
BENCHMARK(BM_FitOurs)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FitOpenCv)->Arg(10)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace lens
