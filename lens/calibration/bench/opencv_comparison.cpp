// The lens calibration beside OpenCV 4.6, value by value, on two chessboard sets anyone can
// repeat (`make bench` runs it; no timing):
// - twelve 640 x 480 photos of a 9 x 6 board rendered through a known camera with radial and
//   tangential distortion, tilted up to 40 degrees (lens/calibration/rendered_board_test_util.h,
//   the renderer of the corner tests);
// - the test project of Tools > Test project (five 4365 x 2908 photos of an endless board, f 1000,
//   k1 -0.1), where OpenCV's finder has no board outline and fits the lens's corners;
// - OpenCV's example photos left01.jpg to left14.jpg (13 of them; package opencv-doc).
// For each set: the corners of both (detectChessboardCorners; findChessboardCorners with its
// default flags and cornerSubPix, 11 x 11, 30 iterations or 0.1 px) and their distances, then
// three fits with the calibrate command's options (fx, fy, cx, cy, k1 to k3; once more with p1
// and p2): the lens solver on its own corners, the lens solver on OpenCV's corners and
// calibrateCameraExtended on OpenCV's corners, each with its values, RMS reprojection error and
// standard errors. The lens solver's standard errors are those of the pseudo-inverse of JᵀJ,
// unscaled; the row "x sigma" scales them by the residual's standard deviation per coordinate,
// sigma² = (sum of squared residuals) / (2 n - parameters), as OpenCV's are.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "lens/calibration/calibration_solver.h"
#include "lens/calibration/chessboard_corners.h"
#include "lens/calibration/rendered_board_test_util.h"
#include "lens/calibration/synthetic_chessboard.h"
#include "numerics/random.h"
#include "numerics/rotation.h"

namespace lens {
namespace {

struct Photo {
    cv::Mat grey;
    std::vector<CornerPoint2> truth;  // the true inner corners, row by row; empty for real photos
};

// One photo's corners: image points with their object points.
struct Corners {
    std::vector<CornerPoint2> image;
    std::vector<CornerPoint3> object;
};

struct Fit {
    const char* name = "";
    bool done = false;
    double values[9] = {};  // fx fy cx cy k1 k2 k3 p1 p2
    double errors[9] = {};
    double scaled[9] = {};  // the lens solver's errors times sigma
    bool hasScaled = false;
    double rms = 0.0;
    std::size_t corners = 0;
};

// The detection's stage times are not wanted here.
struct Quiet {
    Quiet() : old(std::cout.rdbuf(nullptr)) {}
    ~Quiet() { std::cout.rdbuf(old); }
    std::streambuf* old;
};

Corners lensCorners(const cv::Mat& grey) {
    Corners c;
    Quiet quiet;
    detectChessboardCorners(grey.data, std::ptrdiff_t(grey.step), grey.cols, grey.rows, 10, c.image,
                            c.object);
    return c;
}

Corners openCvCorners(const cv::Mat& grey) {
    std::vector<cv::Point2f> found;
    Corners c;
    if (!cv::findChessboardCorners(grey, cv::Size(9, 6), found,
                                   cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE))
        return c;
    cv::cornerSubPix(grey, found, cv::Size(11, 11), cv::Size(-1, -1),
                     cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.1));
    for (std::size_t i = 0; i < found.size(); ++i) {
        c.image.push_back({found[i].x, found[i].y});
        c.object.push_back({double(i % 9), double(i / 9), 0.0});
    }
    return c;
}

double distance(const CornerPoint2& a, const CornerPoint2& b) {
    return std::hypot(a.x - b.x, a.y - b.y);
}

// Each point's distance to the nearest of the others.
std::vector<double> nearestDistances(const std::vector<CornerPoint2>& points,
                                     const std::vector<CornerPoint2>& to) {
    std::vector<double> out;
    for (const CornerPoint2& p : points) {
        double best = 1e300;
        for (const CornerPoint2& q : to)
            best = std::min(best, distance(p, q));
        out.push_back(best);
    }
    return out;
}

struct Spread {
    double median = 0.0, largest = 0.0;
    std::size_t count = 0;
};

Spread spread(std::vector<double> values) {
    Spread s;
    s.count = values.size();
    if (values.empty())
        return s;
    std::sort(values.begin(), values.end());
    s.median = values[values.size() / 2];
    s.largest = values.back();
    return s;
}

Fit lensFit(const char* name, const std::vector<Corners>& photos, int width, int height, bool tangential) {
    Fit fit;
    fit.name = name;
    CalibrationOptions options;
    options.width = width;
    options.height = height;
    options.fitP1P2 = tangential;
    options.verbose = 0;
    CalibrationSolver solver(int(photos.size()), options);
    for (std::size_t i = 0; i < photos.size(); ++i)
        solver.setPhoto(int(i), photos[i].image, photos[i].object);
    if (!solver.solve())
        return fit;
    fit.done = true;
    const Calibration c = solver.calibration(), v = solver.variances();
    const double values[9] = {c.fx, c.fy, c.cx, c.cy, c.k1, c.k2, c.k3, c.p1, c.p2};
    const double variances[9] = {v.fx, v.fy, v.cx, v.cy, v.k1, v.k2, v.k3, v.p1, v.p2};
    // Residuals of the corners the fit kept, as its covariance saw them.
    double squares = 0.0;
    for (std::size_t i = 0; i < photos.size(); ++i) {
        double w[3], t[3];
        std::vector<unsigned char> kept;
        solver.pose(int(i), w, t);
        solver.inliers(int(i), kept);
        matrix3<double> R;
        angleAxisToRotation(w, R, nullptr);
        for (std::size_t k = 0; k < kept.size(); ++k) {
            if (!kept[k])
                continue;
            const CornerPoint3& X = photos[i].object[k];
            vector3d camera;
            for (int r = 0; r < 3; ++r)
                camera[r] = R(r, 0) * X.x + R(r, 1) * X.y + R(r, 2) * X.z + t[r];
            const ImagePoint p = c.project(camera);
            squares += std::pow(p.u - photos[i].image[k].x, 2) + std::pow(p.v - photos[i].image[k].y, 2);
            ++fit.corners;
        }
    }
    const int intrinsics = 7 + (tangential ? 2 : 0);
    const double parameters = double(intrinsics + 6 * int(photos.size()));
    const double sigma = std::sqrt(squares / (2.0 * double(fit.corners) - parameters));
    fit.rms = std::sqrt(squares / double(fit.corners));
    for (int k = 0; k < 9; ++k) {
        fit.values[k] = values[k];
        fit.errors[k] = std::sqrt(variances[k]);
        fit.scaled[k] = fit.errors[k] * sigma;
    }
    fit.hasScaled = true;
    return fit;
}

Fit openCvFit(const char* name, const std::vector<Corners>& photos, int width, int height, bool tangential) {
    Fit fit;
    fit.name = name;
    std::vector<std::vector<cv::Point3f>> objects;
    std::vector<std::vector<cv::Point2f>> images;
    for (const Corners& p : photos) {
        objects.emplace_back();
        images.emplace_back();
        for (std::size_t k = 0; k < p.image.size(); ++k) {
            objects.back().emplace_back(float(p.object[k].x), float(p.object[k].y), 0.0f);
            images.back().emplace_back(float(p.image[k].x), float(p.image[k].y));
        }
        fit.corners += p.image.size();
    }
    cv::Mat K, distortion, deviations, extrinsicDeviations, perView;
    std::vector<cv::Mat> rotations, translations;
    fit.rms = cv::calibrateCamera(objects, images, cv::Size(width, height), K, distortion, rotations,
                                  translations, deviations, extrinsicDeviations, perView,
                                  tangential ? 0 : cv::CALIB_ZERO_TANGENT_DIST);
    fit.done = true;
    const double values[9] = {K.at<double>(0, 0),       K.at<double>(1, 1),       K.at<double>(0, 2),
                              K.at<double>(1, 2),       distortion.at<double>(0), distortion.at<double>(1),
                              distortion.at<double>(4), distortion.at<double>(2), distortion.at<double>(3)};
    // Its deviations are in the order fx fy cx cy k1 k2 p1 p2 k3.
    const int order[9] = {0, 1, 2, 3, 4, 5, 8, 6, 7};
    for (int k = 0; k < 9; ++k) {
        fit.values[k] = values[k];
        fit.errors[k] = deviations.at<double>(order[k]);
    }
    return fit;
}

void printFits(const std::vector<Fit>& fits) {
    const char* names[9] = {"fx", "fy", "cx", "cy", "k1", "k2", "k3", "p1", "p2"};
    std::printf("  %-10s", "");
    for (const Fit& f : fits)
        std::printf(" | %-30s", f.name);
    std::printf("\n");
    for (int k = 0; k < 9; ++k) {
        std::printf("  %-10s", names[k]);
        for (const Fit& f : fits)
            std::printf(" | %13.6g +- %-13.6g", f.values[k], f.errors[k]);
        std::printf("\n");
    }
    std::printf("  %-10s", "x sigma");
    for (const Fit& f : fits)
        std::printf(" | %-30s", f.hasScaled ? "(errors scaled below)" : "(errors above)");
    std::printf("\n");
    for (int k = 0; k < 9; ++k) {
        std::printf("  %-10s", names[k]);
        for (const Fit& f : fits)
            if (f.hasScaled)
                std::printf(" | %13s +- %-13.6g", "", f.scaled[k]);
            else
                std::printf(" | %13s    %-13s", "", "");
        std::printf("\n");
    }
    std::printf("  %-10s", "RMS px");
    for (const Fit& f : fits)
        std::printf(" | %13.6g (%zu corners)   ", f.rms, f.corners);
    std::printf("\n\n");
}

void compare(const char* title, const std::vector<Photo>& photos, int width, int height) {
    std::printf("== %s: %zu photos, %d x %d\n", title, photos.size(), width, height);
    std::vector<Corners> ours, theirs;
    std::vector<double> toTruthOurs, toTruthTheirs, between;
    std::size_t oursWhole = 0, theirsWhole = 0;
    for (const Photo& photo : photos) {
        const Corners a = lensCorners(photo.grey), b = openCvCorners(photo.grey);
        oursWhole += a.image.size() == 54;
        theirsWhole += b.image.size() == 54;
        if (a.image.size() >= 4)
            ours.push_back(a);
        if (b.image.size() == 54)
            theirs.push_back(b);
        std::printf("  photo %zu: lens %zu corners, OpenCV %zu\n", &photo - photos.data() + 1, a.image.size(),
                    b.image.size());
        if (!a.image.empty() && !b.image.empty()) {
            const std::vector<double> d = nearestDistances(a.image, b.image);
            between.insert(between.end(), d.begin(), d.end());
        }
        if (!photo.truth.empty()) {
            const std::vector<double> da = nearestDistances(a.image, photo.truth),
                                      db = nearestDistances(b.image, photo.truth);
            toTruthOurs.insert(toTruthOurs.end(), da.begin(), da.end());
            toTruthTheirs.insert(toTruthTheirs.end(), db.begin(), db.end());
        }
    }
    const Spread s = spread(between);
    std::printf(
        "  corners: lens finds the whole board in %zu photos, OpenCV in %zu; lens - OpenCV: median %.4f px, "
        "largest %.4f px over %zu corners\n",
        oursWhole, theirsWhole, s.median, s.largest, s.count);
    if (!toTruthOurs.empty()) {
        const Spread a = spread(toTruthOurs), b = spread(toTruthTheirs);
        std::printf(
            "  against the true corners: lens median %.4f, largest %.4f px; OpenCV median %.4f, largest %.4f "
            "px\n",
            a.median, a.largest, b.median, b.largest);
    }
    std::printf("\n");
    for (const bool tangential : {false, true}) {
        std::printf("  fit %s:\n",
                    tangential ? "with p1, p2" : "as the calibrate command's defaults (no p1, p2)");
        printFits({lensFit("lens, lens corners", ours, width, height, tangential),
                   lensFit("lens, OpenCV corners", theirs, width, height, tangential),
                   openCvFit("OpenCV, OpenCV corners", theirs, width, height, tangential)});
    }
}

Calibration renderedCamera() {
    Calibration c = vgaCamera();
    c.p1 = 1e-3;
    c.p2 = -5e-4;
    return c;
}

std::vector<Photo> renderedSet(const Calibration& camera) {
    std::vector<Photo> photos;
    for (int i = 0; i < 12; ++i) {
        const double u = 320 + 50 * std::sin(1.7 * i), v = 240 + 40 * std::cos(2.3 * i);
        const double tilt = 0.7 * std::sin(0.8 * i + 0.4);
        const RenderedBoard board =
            renderBoards(camera, {boardPoseAt(camera, u, v, 9.5 + i % 3, tilt, 0.56 * std::cos(1.1 * i),
                                              0.3 * std::sin(2.1 * i))});
        Photo p;
        p.grey = cv::Mat(board.height, board.width, CV_8UC1, const_cast<unsigned char*>(board.pixels.data()))
                     .clone();
        p.truth = board.corners;
        photos.push_back(p);
    }
    return photos;
}

// The test project of Tools > Test project (the synthesize command's five 4365 x 2908 photos of
// an endless board, its defaults but f = 1000 and k1 = -0.1), from a fixed seed.
std::vector<Photo> testProject(SynthesisParameters& parameters) {
    parameters.fx = parameters.fy = 1000.0;
    parameters.k1 = -0.1;
    seedRandom15(1);
    std::vector<Photo> photos;
    for (int i = 0; i < 5; ++i) {
        Photo p;
        p.grey = cv::Mat(2908, 4365, CV_8UC1);
        if (synthesizeChessboardImage(p.grey.data, std::ptrdiff_t(p.grey.step), p.grey.cols, p.grey.rows,
                                      parameters))
            photos.push_back(p);
    }
    return photos;
}

// An endless board has no outline for OpenCV's finder: both fits take the lens's corners.
void compareOnLensCorners(const char* title, const std::vector<Photo>& photos, int width, int height) {
    std::printf("== %s: %zu photos, %d x %d\n", title, photos.size(), width, height);
    std::vector<Corners> ours;
    for (const Photo& photo : photos) {
        const Corners a = lensCorners(photo.grey);
        std::printf("  photo %zu: lens %zu corners\n", &photo - photos.data() + 1, a.image.size());
        if (a.image.size() >= 4)
            ours.push_back(a);
    }
    std::printf("\n");
    for (const bool tangential : {false, true}) {
        std::printf("  fit %s:\n",
                    tangential ? "with p1, p2" : "as the calibrate command's defaults (no p1, p2)");
        printFits({lensFit("lens, lens corners", ours, width, height, tangential),
                   openCvFit("OpenCV, lens corners", ours, width, height, tangential)});
    }
}

std::vector<Photo> examplePhotos() {
    std::vector<Photo> photos;
    for (int i = 1; i <= 14; ++i) {
        char name[80];
        std::snprintf(name, sizeof name, "/usr/share/doc/opencv-doc/examples/data/left%02d.jpg", i);
        if (!std::filesystem::exists(name))
            continue;
        Photo p;
        p.grey = cv::imread(name, cv::IMREAD_GRAYSCALE);
        if (!p.grey.empty())
            photos.push_back(p);
    }
    return photos;
}

}  // namespace
}  // namespace lens

int main() {
    omp_set_num_threads(1);
    cv::setNumThreads(1);
    const Calibration camera = lens::renderedCamera();
    std::printf("The rendering camera: fx %g fy %g cx %g cy %g k1 %g k2 %g k3 0 p1 %g p2 %g\n\n", camera.fx,
                camera.fy, camera.cx, camera.cy, camera.k1, camera.k2, camera.p1, camera.p2);
    lens::compare("Rendered boards", lens::renderedSet(camera), 640, 480);
    lens::SynthesisParameters parameters;
    const std::vector<lens::Photo> project = lens::testProject(parameters);
    std::printf(
        "The test project's camera: fx %g fy %g k1 %g k2 %g p1 %g p2 %g, principal point at the centre\n\n",
        parameters.fx, parameters.fy, parameters.k1, parameters.k2, parameters.p1, parameters.p2);
    lens::compareOnLensCorners("Test project", project, 4365, 2908);
    const std::vector<lens::Photo> examples = lens::examplePhotos();
    if (examples.empty())
        std::printf(
            "== OpenCV's example photos: none in /usr/share/doc/opencv-doc/examples/data (opencv-doc)\n");
    else
        lens::compare("OpenCV's example photos", examples, examples.front().grey.cols,
                      examples.front().grey.rows);
    return 0;
}
