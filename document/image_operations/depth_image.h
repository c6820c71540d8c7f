// The depth map of one camera: its samples with the camera model and pose of their grid, so that
// every consumer can turn a sample into a point without the document.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "camera/corrected_calibration.h"
#include "foundation/image.h"
#include "numerics/matrix.h"

// A point on a depth image's surface and the unit normal there (zero when none can be formed).
struct SurfaceSample {
    vector3d point;
    vector3d normal;
};

// width x height float samples, row by row with no padding. A sample of exactly 0 means no depth;
// every other value, NaN included, is a depth. The sample in column j, row i stands for the image
// point (j + 0.5, i + 0.5); its point in camera coordinates is the value times the ray
// unprojectRectified(camera, that point) (z = 1 for the frame and fisheye types 0 to 3, so there the
// value is the depth along the optical axis; a unit ray for the panoramic types, so there it is the
// distance from the centre), and transform maps that point into chunk coordinates with a division
// by the homogeneous coordinate.
//
// The samples are owned (buffer) or borrowed from an array that outlives the image; data points to
// them either way. Held by shared pointer and never copied.
class DepthImage {
public:
    uint64_t width = 0;
    uint64_t height = 0;
    // The model of the image grid; its own width and height are those of the grid it describes.
    // Starts as a frame calibration with every number 0 but the distortion limit 1e9.
    CorrectedCalibration camera;
    // Camera to chunk coordinates; starts all zero (not the identity): producers set it.
    matrix4d transform;
    std::unique_ptr<float[]> buffer;  // the samples when owned
    float* data = nullptr;            // the samples, owned or borrowed

    // With a borrowed array, data points to it and nothing is allocated. Without one, an owned
    // array of width x height samples (contents undefined), or no array and data null when either
    // size is 0. Throws std::bad_alloc when the byte count overflows or cannot be allocated.
    explicit DepthImage(uint64_t width = 0, uint64_t height = 0, float* borrowed = nullptr);
    DepthImage(const DepthImage&) = delete;
    DepthImage& operator=(const DepthImage&) = delete;

    // Takes the new size and a fresh owned array (contents undefined; none for a zero size), also
    // when the image borrowed its samples, which are left untouched. Throws as the constructor.
    void resize(uint64_t width, uint64_t height);

    // The number of samples that are not 0 (NaN counts).
    uint64_t validCount() const;

    // Fills weights (width x height floats, the samples' layout) with how far each sample lies
    // from the nearest empty one: sqrt(squared distance in samples) x 50 / width, kept within
    // [1e-6, 1]. Empty samples weigh 1e-6, samples width / 50 or more from every empty one (or in
    // an image without one) weigh 1. parallel chooses the OpenMP distance transform, else its
    // single-threaded twin; both give the same weights. Nothing for an empty image or null
    // pointers; std::bad_alloc when the transform's scratch memory cannot be allocated. heard,
    // with parallel, runs on the calling thread between the passes and between pieces of the
    // transform's, and what it throws is raised here.
    void borderWeights(float* weights, bool parallel, const std::function<void()>& heard = nullptr) const;

    // The 3 x 4 chunk-to-camera matrix [R^T | -R^T t / w] (row-major), R the 3 x 3 part of
    // transform with each column scaled to unit length, t its last column and w its bottom-right
    // element: rigid even when transform scales.
    std::array<double, 12> worldToCamera() const;

    // Sets every sample of a region of fewer than minimumSize samples to invalid. Regions join
    // neighbouring depths d1, d2 when |d1 - d2| <= t |d1 + d2|, t = step * 0.5 / ((fx + fy) / 2) of
    // camera (t = 0 for step 0 joins all neighbouring depths); samples equal to invalid form regions
    // of their own. Always true.
    // heard, when given, runs on the calling thread between pieces of the labelling and between
    // the passes; what it throws is raised here, before any sample changed.
    bool filterComponents(int64_t minimumSize, float step, float invalid,
                          const std::function<void()>& heard = nullptr);

    // ---- Points and normals (through the camera matrix of the frame types) ----

    // False outside the grid or on an empty sample. Else point = transform applied to value *
    // inverseCameraMatrix * (column + 0.5, row + 0.5, 1), and normal = the unit cross product of
    // (P(column + 1) - P(column - 1)) and (P(row - 1) - P(row + 1)) of the four neighbours in camera
    // space, times the 3 x 3 part of transform; the normal is zero (still true) when a neighbour is
    // outside the grid or not above 0, or when the cross product is shorter than 1e-20.
    bool pixelPoint(int64_t column, int64_t row, vector3d& point, vector3d& normal) const;

    // The surface at (x, y) in sample units (sample (c, r) at (c, r)): false unless
    // 0 <= x < width - 1 and 0 <= y < height - 1. Of the 2 x 2 samples at (floor x, floor y), all
    // four non-zero split along the diagonal TR-BL when |TL - BR| > |TR - BL|, else along TL-BR;
    // exactly three form their triangle; fewer form none. False when (x, y) falls in no triangle.
    // Else the corners' chunk points (back-projected through inverseCameraMatrix, rotated by the
    // column-normalised 3 x 3 of transform, plus its translation divided by w) interpolated
    // linearly at (x, y), and the triangle's unit normal (facing the camera; zero when degenerate).
    bool surfacePoint(double x, double y, vector3d& point, vector3d& normal) const;

    // surfacePoint at pixels of another camera that shares this camera's centre: each pixel,
    // undistorted with calibration, is mapped by the rotation-only homography K R^T R' K'^-1 (K, R
    // of this image, K', R' of the other camera, rotations column-normalised) and sampled there
    // (the pixel point (u, v) is sample position (u - 0.5, v - 0.5)). out gets one record per pixel;
    // a pixel without a triangle leaves its record zero.
    void samplePixels(const std::vector<ImagePoint>& pixels, std::vector<SurfaceSample>& out,
                      const matrix4d& otherTransform, const Calibration& calibration) const;

    // Camera point = (3 x 3 part of transform)^T (point - last column); depth = its z; when z > 0
    // x and y are divided by z; then x = fx x + skew y + cx, y = fy y + cy (no distortion).
    void project(const vector3d& point, double& x, double& y, double& depth) const;

    // The last column of transform divided by its bottom-right element.
    vector3d cameraCenter() const;

    // transform := M transform.
    void premultiply(const matrix4d& M);

    // depthMapToImage of the samples: an 8-bit picture of inverse depth over the samples other than
    // invalid, grey for one channel, the rainbow ramp for three; null for other channel counts.
    std::unique_ptr<image<unsigned char>> toImage(int channels, float invalid) const;
};

// origin + depth * M (x, y, 1).
vector3d backProject(double x, double y, double depth, const matrix3d& M, const vector3d& origin);
