// Boards found and corner errors of the lens's detection beside OpenCV 4.6's two detectors
// (findChessboardCorners with cornerSubPix 11 x 11, 30 iterations or 0.1 px; and
// findChessboardCornersSB) on altered copies of the shared fisheye photos and on rendered boards
// of a known camera (`make bench` runs it; no timing). The sets:
// - the shared photos as they are;
// - a white disc of radius 5 px over one inner corner (a glare spot), and over each in turn;
// - reduced to 0.6, alone and pasted into 4000 x 3000 and 6000 x 4000 grey canvases;
// - enlarged x2, x3 and x4 and written as colour PNG, read as the lens program reads a photo;
// - 3 x 3 black and white codes drawn into every white square between four corners;
// and the same alterations of twelve rendered 1224 x 1024 boards.
// The truth: for the rendered boards the rendering's corners, for the shared photos the lens's
// corners of the photos as they are (the real-photo tests hold them within their limits), mapped
// as the copy was made. Per set: photos, boards each finds (all corners of the board), corners off
// the truth by more than 1 px (scaled with the copy), and the RMS of the corner errors over the
// boards all three find.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "document/image_operations/image_loading.h"
#include "lens/calibration/chessboard_corners.h"
#include "lens/calibration/rendered_board_test_util.h"
#include "lens/lens_document.h"

namespace lens {
namespace {

struct Photo {
    cv::Mat grey;                     // as the detectors see it
    std::vector<CornerPoint2> truth;  // the board's inner corners
    double within = 1.0;              // a corner farther than this from every true one is off
    int columns = 0;                  // true corners a row
    cv::Mat colour;                   // the photo in colour (BGR), where it has colour
};

struct Set {
    std::string name;
    std::vector<Photo> photos;
    cv::Size pattern;  // inner corners, for OpenCV
};

struct Found {
    std::vector<CornerPoint2> corners;
    std::string why;
    int columns = 0;
};

Found lensCorners(const cv::Mat& grey) {
    Found f;
    std::vector<CornerPoint3> grid;
    detectChessboardCorners(grey.data, std::ptrdiff_t(grey.step), grey.cols, grey.rows, 10, f.corners, grid,
                            nullptr, &f.why);
    return f;
}

Found classicCorners(const cv::Mat& grey, cv::Size pattern) {
    Found f;
    std::vector<cv::Point2f> found;
    for (const cv::Size size : {pattern, cv::Size(pattern.height, pattern.width)})
        if (cv::findChessboardCorners(grey, size, found,
                                      cv::CALIB_CB_ADAPTIVE_THRESH | cv::CALIB_CB_NORMALIZE_IMAGE)) {
            cv::cornerSubPix(grey, found, cv::Size(11, 11), cv::Size(-1, -1),
                             cv::TermCriteria(cv::TermCriteria::EPS + cv::TermCriteria::COUNT, 30, 0.1));
            for (const cv::Point2f& p : found)
                f.corners.push_back({p.x, p.y});
            f.columns = size.width;
            break;
        }
    return f;
}

Found sectorCorners(const cv::Mat& grey, cv::Size pattern) {
    Found f;
    std::vector<cv::Point2f> found;
    for (const cv::Size size : {pattern, cv::Size(pattern.height, pattern.width)})
        if (cv::findChessboardCornersSB(grey, size, found, cv::CALIB_CB_EXHAUSTIVE | cv::CALIB_CB_ACCURACY)) {
            for (const cv::Point2f& p : found)
                f.corners.push_back({p.x, p.y});
            break;
        }
    return f;
}

struct Tally {
    int boards = 0, off = 0;
    std::size_t corners = 0;                  // true corners found once
    double farthest = 0.0;                    // of the corners off
    std::vector<std::vector<double>> errors;  // per photo, empty where no board
};

// A whole board: every true corner once, within the photo's bound; the errors of those found.
void score(const Photo& photo, const Found& found, Tally& tally) {
    std::vector<double> errors;
    std::vector<int> hits(photo.truth.size(), 0);
    int off = 0;
    for (const CornerPoint2& p : found.corners) {
        std::size_t best = 0;
        double nearest = 1e300;
        for (std::size_t t = 0; t < photo.truth.size(); ++t) {
            const double d = std::hypot(photo.truth[t].x - p.x, photo.truth[t].y - p.y);
            if (d < nearest)
                nearest = d, best = t;
        }
        if (nearest > photo.within) {
            ++off;
            tally.farthest = std::max(tally.farthest, nearest);
            continue;
        }
        ++hits[best];
        errors.push_back(nearest);
    }
    tally.off += off;
    // A board with a spoiled corner set aside counts: every corner found true and distinct, at most
    // one true corner in kCornersPerHole missing.
    const std::size_t once = std::size_t(std::count(hits.begin(), hits.end(), 1));
    const bool whole = off == 0 && std::none_of(hits.begin(), hits.end(), [](int h) { return h > 1; }) &&
                       once > 0 && once + photo.truth.size() / kCornersPerHole >= photo.truth.size();
    tally.boards += whole;
    tally.corners += once;
    tally.errors.push_back(whole ? errors : std::vector<double>());
}

double rms(const std::vector<std::vector<double>>& errors, const std::vector<char>& use) {
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = 0; i < errors.size(); ++i)
        if (use[i])
            for (const double e : errors[i])
                sum += e * e, ++n;
    return n ? std::sqrt(sum / double(n)) : 0.0;
}

// The sets whose name holds this text (the second argument), or all.
std::string only;

void run(const Set& set) {
    if (set.name.find(only) == std::string::npos)
        return;
    Tally lens, classic, sector;
    std::map<std::string, int> reasons;
    for (const Photo& photo : set.photos) {
        const Found mine = lensCorners(photo.grey);
        score(photo, mine, lens);
        if (mine.corners.empty())
            ++reasons[mine.why];
        score(photo, classicCorners(photo.grey, set.pattern), classic);
        score(photo, sectorCorners(photo.grey, set.pattern), sector);
    }
    // The RMS of the lens's corner errors and of each OpenCV detector's on the boards both find.
    auto both = [&](const Tally& other) {
        std::vector<char> use(set.photos.size());
        for (std::size_t i = 0; i < use.size(); ++i)
            use[i] = !lens.errors[i].empty() && !other.errors[i].empty();
        return use;
    };
    const std::vector<char> withClassic = both(classic), withSector = both(sector);
    std::printf(
        "%-48s %3zu photos | boards: lens %3d, classic %3d, SB %3d | corners off: lens %3d, classic %3d, "
        "SB %3d | true corners: lens %4zu, classic %4zu, SB %4zu | RMS on %2d boards both find: lens "
        "%.3f, classic %.3f | on %2d: lens %.3f, SB %.3f px\n",
        set.name.c_str(), set.photos.size(), lens.boards, classic.boards, sector.boards, lens.off,
        classic.off, sector.off, lens.corners, classic.corners, sector.corners,
        int(std::count(withClassic.begin(), withClassic.end(), 1)), rms(lens.errors, withClassic),
        rms(classic.errors, withClassic), int(std::count(withSector.begin(), withSector.end(), 1)),
        rms(lens.errors, withSector), rms(sector.errors, withSector));
    if (lens.off > 0)
        std::printf("    lens's corners off lie up to %.2f px from the truth\n", lens.farthest);
    for (const auto& [why, count] : reasons)
        std::printf("    lens refused %d: %s\n", count, why.empty() ? "(no reason given)" : why.c_str());
    std::fflush(stdout);
}

// The glare disc over each inner corner in turn: a copy per corner of every photo.
Set glareOnEachCorner(const std::string& name, const Set& from) {
    Set set{name, {}, from.pattern};
    for (const Photo& p : from.photos)
        for (const CornerPoint2& corner : p.truth) {
            Photo out = p;
            out.grey = p.grey.clone();
            cv::circle(out.grey, cv::Point(int(std::lround(corner.x)), int(std::lround(corner.y))), 5,
                       cv::Scalar(255), cv::FILLED, cv::LINE_AA);
            set.photos.push_back(out);
        }
    return set;
}

// Copies of the photos, each made by `alter` from the photo and its truth.
using Alteration = std::function<Photo(const Photo&)>;

Set altered(const std::string& name, const Set& from, const Alteration& alter) {
    Set set{name, {}, from.pattern};
    for (const Photo& p : from.photos)
        set.photos.push_back(alter(p));
    return set;
}

CornerPoint2 scaled(const CornerPoint2& p, double s) {
    return {s * (p.x + 0.5) - 0.5, s * (p.y + 0.5) - 0.5};
}

// A white disc of radius 5 px over the inner corner nearest the board's middle.
Photo glare(const Photo& in) {
    Photo out = in;
    out.grey = in.grey.clone();
    CornerPoint2 mean{0, 0};
    for (const CornerPoint2& p : in.truth)
        mean.x += p.x / double(in.truth.size()), mean.y += p.y / double(in.truth.size());
    const CornerPoint2* best = &in.truth[0];
    for (const CornerPoint2& p : in.truth)
        if (std::hypot(p.x - mean.x, p.y - mean.y) < std::hypot(best->x - mean.x, best->y - mean.y))
            best = &p;
    cv::circle(out.grey, cv::Point(int(std::lround(best->x)), int(std::lround(best->y))), 5, cv::Scalar(255),
               cv::FILLED, cv::LINE_AA);
    return out;
}

// Reduced by `s` (area-averaged) and pasted at a third of a grey canvas's width and height, or
// alone where the canvas has no size.
Alteration pasted(double s, int width, int height) {
    return [=](const Photo& in) {
        Photo out;
        cv::Mat small;
        cv::resize(in.grey, small, cv::Size(), s, s, cv::INTER_AREA);
        out.grey = cv::Mat(std::max(height, small.rows), std::max(width, small.cols), CV_8U, cv::Scalar(128));
        const int x0 = width / 3, y0 = height / 3;
        small.copyTo(out.grey(cv::Rect(x0, y0, small.cols, small.rows)));
        for (const CornerPoint2& p : in.truth) {
            const CornerPoint2 q = scaled(p, s);
            out.truth.push_back({q.x + x0, q.y + y0});
        }
        out.columns = in.columns;
        return out;
    };
}

// Enlarged (Catmull-Rom cubic) in colour, written as a colour PNG and read back as the lens program
// reads photos (a grey photo in colour is its three channels' copy).
Alteration colourPng(double s, const std::string& folder) {
    return [=](const Photo& in) {
        Photo out;
        cv::Mat colour = in.colour, big;
        if (colour.empty())
            cv::cvtColor(in.grey, colour, cv::COLOR_GRAY2BGR);
        cv::resize(colour, big, cv::Size(), s, s, cv::INTER_CUBIC);
        const std::string path = folder + "/colour.png";
        cv::imwrite(path, big);
        LensPhoto photo;
        photo.load(path, 0);
        const std::unique_ptr<image<unsigned char>> grey = photo.grey();
        out.grey = cv::Mat(int(grey->height), int(grey->width), CV_8U);
        for (int y = 0; y < out.grey.rows; ++y)
            std::copy(grey->data + std::size_t(y) * grey->stride,
                      grey->data + std::size_t(y) * grey->stride + out.grey.cols, out.grey.ptr(y));
        for (const CornerPoint2& p : in.truth)
            out.truth.push_back(scaled(p, s));
        out.within = std::max(1.0, 0.6 * s);
        out.columns = in.columns;
        return out;
    };
}

// 3 x 3 cells, black or white by a fixed sequence, over the middle 60 % of every white square
// between four true corners (the truth is row by row).
Photo codes(const Photo& in) {
    const int columns = in.columns;
    Photo out = in;
    out.grey = in.grey.clone();
    const int rows = int(in.truth.size()) / columns;
    unsigned bits = 0x9e3779b9u;
    for (int r = 0; r + 1 < rows; ++r)
        for (int c = 0; c + 1 < columns; ++c) {
            const CornerPoint2 &p00 = in.truth[std::size_t(r * columns + c)],
                               &p10 = in.truth[std::size_t(r * columns + c + 1)],
                               &p01 = in.truth[std::size_t((r + 1) * columns + c)],
                               &p11 = in.truth[std::size_t((r + 1) * columns + c + 1)];
            auto map = [&](double a, double b) {
                return cv::Point2f(float((1 - a) * (1 - b) * p00.x + a * (1 - b) * p10.x +
                                         (1 - a) * b * p01.x + a * b * p11.x),
                                   float((1 - a) * (1 - b) * p00.y + a * (1 - b) * p10.y +
                                         (1 - a) * b * p01.y + a * b * p11.y));
            };
            const cv::Point2f centre = map(0.5, 0.5);
            if (in.grey.at<unsigned char>(int(centre.y), int(centre.x)) < 128)
                continue;
            for (int k = 0; k < 9; ++k) {
                bits = bits * 1664525u + 1013904223u;
                if ((bits >> 16) % 2 == 0 && k != 4)
                    continue;
                const double a0 = 0.2 + 0.2 * (k % 3), b0 = 0.2 + 0.2 * (k / 3);
                const cv::Point cell[4] = {map(a0, b0) * 1.0f, map(a0 + 0.2, b0) * 1.0f,
                                           map(a0 + 0.2, b0 + 0.2) * 1.0f, map(a0, b0 + 0.2) * 1.0f};
                cv::fillConvexPoly(out.grey, cell, 4, cv::Scalar(20), cv::LINE_AA);
            }
        }
    return out;
}

Set sharedPhotos(const std::string& folder) {
    Set set{"shared fisheye photos", {}, cv::Size(4, 6)};
    std::vector<std::string> paths;
    for (int i = 1; i <= 25; i += 2) {
        char name[32];
        std::snprintf(name, sizeof name, "/fisheye%02d.jpg", i);
        paths.push_back(folder + "/fisheye-chessboard" + name);
    }
    paths.push_back(folder + "/fisheye-chessboard-edge/fisheye26.jpg");
    for (const std::string& path : paths) {
        const std::unique_ptr<image<unsigned char>> grey =
            loadImageFromPath(path, ChannelLayout::fromPreset(ChannelLayout::Intensity), 0);
        if (!grey)
            continue;
        Photo p;
        p.grey = cv::Mat(int(grey->height), int(grey->width), CV_8U);
        for (int y = 0; y < p.grey.rows; ++y)
            std::copy(grey->data + std::size_t(y) * grey->stride,
                      grey->data + std::size_t(y) * grey->stride + p.grey.cols, p.grey.ptr(y));
        // The truth: the lens's own corners, row by row of the board's places.
        std::vector<CornerPoint3> grid;
        std::vector<CornerPoint2> corners;
        detectChessboardCorners(p.grey.data, std::ptrdiff_t(p.grey.step), p.grey.cols, p.grey.rows, 10,
                                corners, grid);
        if (corners.size() != 24)
            continue;
        std::map<std::pair<int, int>, CornerPoint2> places;
        std::set<int> us;
        for (std::size_t i = 0; i < grid.size(); ++i) {
            const int gx = int(std::lround(grid[i].x)), gy = int(std::lround(grid[i].y));
            places[{(gx - gy) / 2, (gx + gy) / 2}] = corners[i];
            us.insert((gx + gy) / 2);
        }
        for (const auto& [place, corner] : places)
            p.truth.push_back(corner);
        p.columns = int(us.size());
        p.colour = cv::imread(path, cv::IMREAD_COLOR);
        set.photos.push_back(p);
    }
    return set;
}

// Twelve 1224 x 1024 boards of a frame camera, tilted up to 40 degrees.
Set renderedPhotos() {
    Calibration camera;
    camera.width = 1224;
    camera.height = 1024;
    camera.fx = camera.fy = 1100;
    camera.cx = 610;
    camera.cy = 515;
    camera.k1 = -0.1;
    Set set{"rendered 1224 x 1024 boards", {}, cv::Size(9, 6)};
    for (int i = 0; i < 12; ++i) {
        const double deg = M_PI / 180.0;
        const double tilt = 40 * deg * std::abs(std::sin(0.8 * i + 0.4)), axis = 1.1 * i;
        const RenderedBoard r = renderBoards(
            camera,
            {boardPoseAt(camera, 612 + 90 * std::sin(1.7 * i), 512 + 70 * std::cos(2.3 * i), 16.0 + i % 3,
                         tilt * std::cos(axis), tilt * std::sin(axis), 0.3 * std::sin(2.1 * i))});
        Photo p;
        p.grey = cv::Mat(r.height, r.width, CV_8U);
        std::copy(r.pixels.begin(), r.pixels.end(), p.grey.data);
        p.truth = r.corners;
        p.columns = 9;
        set.photos.push_back(p);
    }
    return set;
}

}  // namespace
}  // namespace lens

// Arguments: the shared data folder, and text the names of the sets to run hold.
int main(int argc, char** argv) {
    const std::string data = argc > 1 && *argv[1] ? argv[1] : LUMAK_SHARED_DATA_FOLDER;
    const std::string folder = (std::filesystem::temp_directory_path() / "bench_lens_detector_sets").string();
    std::filesystem::create_directories(folder);
    using namespace lens;
    if (argc > 2)
        only = argv[2];
    for (const Set& base : {sharedPhotos(data), renderedPhotos()}) {
        if (base.photos.empty()) {
            std::printf("%s: none\n", base.name.c_str());
            continue;
        }
        run(base);
        run(altered(base.name + ", glare disc", base, glare));
        // A copy per corner: of the shared photos' 24 corners only (the rendered boards hold 117).
        if (base.photos.front().truth.size() <= 24)
            run(glareOnEachCorner(base.name + ", glare disc on each corner", base));
        run(altered(base.name + ", x0.6 alone", base, pasted(0.6, 0, 0)));
        run(altered(base.name + ", x0.6 in 4000 x 3000", base, pasted(0.6, 4000, 3000)));
        run(altered(base.name + ", x0.6 in 6000 x 4000", base, pasted(0.6, 6000, 4000)));
        for (const double s : {2.0, 3.0, 4.0})
            run(altered(base.name + ", colour PNG x" + std::to_string(int(s)), base, colourPng(s, folder)));
        run(altered(base.name + ", 3 x 3 codes", base, codes));
    }
    std::filesystem::remove_all(folder);
    return 0;
}
