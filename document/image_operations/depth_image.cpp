/*
 * Turns the depth samples of one camera into points, normals, masks and weights. Samples are read
 * through data, whether buffer owns them or not, and a value of 0 is treated as a hole. The way
 * out to the chunk runs from a sample through the inverse camera matrix to a ray, is scaled by
 * depth, then goes through transform; project and worldToCamera run the other way. Camera and
 * transform must be set before any of these geometric calls, since they start as zeros.
 * samplePixels builds on surfacePoint, which builds on the barycentric test.
 */
#include "document/image_operations/depth_image.h"

#include <cmath>
#include <cstddef>
#include <new>

#include "document/images/stored_images.h"
#include "numerics/geometry/mesh_geometry.h"
#include "numerics/kernels/component_labelling.h"
#include "numerics/kernels/distance_transform.h"

namespace {

vector3d apply(const matrix3d& M, const vector3d& v) {
    vector3d r;
    transformVector3(M, v, false, r);
    return r;
}

// Barycentric weights of (x, y) in the 2D triangle p[0..2]; false when it lies outside.
bool barycentric(const double (*p)[2], double x, double y, double* w) {
    // Twice the signed area of the triangle. For the corners (0,0), (0,1), (1,1) it is -1, and the
    // point (0.25, 0.75) gets the weights 0.25, 0.5, 0.25.
    const double det = (p[1][1] - p[2][1]) * (p[0][0] - p[2][0]) + (p[2][0] - p[1][0]) * (p[0][1] - p[2][1]);
    w[0] = ((p[1][1] - p[2][1]) * (x - p[2][0]) + (p[2][0] - p[1][0]) * (y - p[2][1])) / det;
    w[1] = ((p[2][1] - p[0][1]) * (x - p[2][0]) + (p[0][0] - p[2][0]) * (y - p[2][1])) / det;
    w[2] = 1.0 - w[0] - w[1];
    // Edges count as inside, so a point on the diagonal shared by two triangles is not lost
    // between them.
    return w[0] >= 0.0 && w[1] >= 0.0 && w[2] >= 0.0;
}

}  // namespace

DepthImage::DepthImage(uint64_t w, uint64_t h, float* borrowed) : width(w), height(h) {
    // With a borrowed array buffer stays null, so the destructor frees nothing.
    if (borrowed)
        data = borrowed;
    else if (w != 0 && h != 0)
        resize(w, h);
}

void DepthImage::resize(uint64_t w, uint64_t h) {
    // The new array is allocated before any member changes, so a throw leaves the old samples and
    // size in place.
    std::unique_ptr<float[]> fresh;
    if (w != 0 && h != 0)
        fresh.reset(new float[checkedSampleCount(w, h, 1, sizeof(float))]);
    // This frees a previously owned array, so pointers taken from data earlier are no longer
    // valid.
    buffer = std::move(fresh);
    data = buffer.get();
    width = w;
    height = h;
}

uint64_t DepthImage::validCount() const {
    if (!data)
        return 0;
    uint64_t count = 0;
    const uint64_t n = width * height;
    for (uint64_t i = 0; i < n; ++i)
        count += data[i] != 0.0f;
    return count;
}

void DepthImage::borderWeights(float* weights, bool parallel, const std::function<void()>& heard) const {
    if (!weights || !data || width == 0 || height == 0)
        return;
    const std::size_t n = static_cast<std::size_t>(width * height);
    // 1e6 stands for a sample far from every empty one.
    for (std::size_t i = 0; i < n; ++i)
        weights[i] = data[i] != 0.0f ? 1e6f : 0.0f;
    const std::ptrdiff_t rowStep = static_cast<std::ptrdiff_t>(width * sizeof(float));
    // The start and end passes are a fifth of a second each on one loaded thread at the largest
    // sizes: reports around the transform too.
    if (parallel && heard)
        heard();
    const bool done = parallel ? distanceTransform(weights, rowStep, width, height, heard)
                               : distanceTransformSerial(weights, rowStep, width, height);
    // Weights left as start values would all read 1 or 1e-6.
    if (!done)
        throw std::bad_alloc();
    if (parallel && heard)
        heard();
    // The transform leaves squared distances, hence the root below. At width 1000 the scale is
    // 0.05: a squared distance of 25 gives 5 x 0.05 = 0.25, and 20 samples or more reach the cap
    // of 1.
    const float scale = 50.0f / static_cast<float>(width);
    for (std::size_t i = 0; i < n; ++i) {
        float w = std::sqrt(weights[i]) * scale;
        if (w < 1e-6f)
            w = 1e-6f;
        if (w > 1.0f)
            w = 1.0f;
        weights[i] = w;
    }
}

std::array<double, 12> DepthImage::worldToCamera() const {
    const matrix3d R = rotationWithoutScale(transform);
    const double w = transform(3, 3);
    const vector3d t{transform(0, 3) / w, transform(1, 3) / w, transform(2, 3) / w};
    std::array<double, 12> M{};
    for (int r = 0; r < 3; ++r) {
        // R(c, r) reads the transpose, which inverts a rotation; the last column then moves the
        // camera centre to the origin.
        for (int c = 0; c < 3; ++c)
            M[4 * r + c] = R(c, r);
        M[4 * r + 3] = -(R(0, r) * t.x + R(1, r) * t.y + R(2, r) * t.z);
    }
    return M;
}

bool DepthImage::filterComponents(int64_t minimumSize, float step, float invalid,
                                  const std::function<void()>& heard) {
    if (!data || width == 0 || height == 0)
        return true;
    const double meanFocal = (camera.fx + camera.fy) / 2.0;
    // Neighbours near depth d join when they differ by up to about step x d / focal. With step 3
    // and focal 1000, t is 0.0015: depths 10 and 10.02 join (0.02 against 0.030), 10 and 10.04 do
    // not. The test for step 0 also avoids 0 / 0 when the focal lengths are 0.
    const float t = step == 0.0f ? 0.0f : static_cast<float>(step * 0.5 / meanFocal);
    const std::size_t n = static_cast<std::size_t>(width * height);
    const std::unique_ptr<int32_t[]> labels(new int32_t[n]);  // written by the labelling
    const int32_t count =
        heard ? labelComponentsRelative(data, nullptr, labels.get(), width, height, t, invalid, heard)
              : labelComponentsRelative(data, nullptr, labels.get(), width, height, t, invalid);
    if (heard)
        heard();
    const std::vector<int64_t> sizes = componentSizes(labels.get(), n, count);
    if (heard)
        heard();
    // A region of exactly minimumSize samples stays.
    for (std::size_t i = 0; i < n; ++i)
        if (sizes[static_cast<std::size_t>(labels[i])] < minimumSize)
            data[i] = invalid;
    return true;
}

bool DepthImage::pixelPoint(int64_t column, int64_t row, vector3d& point, vector3d& normal) const {
    const int64_t w = static_cast<int64_t>(width), h = static_cast<int64_t>(height);
    if (!data || column < 0 || row < 0 || column >= w || row >= h)
        return false;
    const float value = data[row * w + column];
    if (value == 0.0f)
        return false;
    const matrix3d Kinv = camera.inverseCameraMatrix();
    const auto cameraPoint = [&](int64_t c, int64_t r) {
        const double v = data[r * w + c];
        return v * apply(Kinv, {c + 0.5, r + 0.5, 1.0});
    };
    point = transformPointProjective(transform, cameraPoint(column, row));
    // Cleared first, so that each early return below reports a point without a normal.
    normal = vector3d();
    if (column < 1 || row < 1 || column + 1 >= w || row + 1 >= h)
        return true;
    for (const int64_t i :
         {row * w + column - 1, row * w + column + 1, (row - 1) * w + column, (row + 1) * w + column})
        if (!(data[i] > 0.0f))
            return true;
    // Right minus left crossed with upper minus lower points back at the camera: on a flat depth,
    // (1,0,0) x (0,-1,0) = (0,0,-1).
    const vector3d n = cross(cameraPoint(column + 1, row) - cameraPoint(column - 1, row),
                             cameraPoint(column, row - 1) - cameraPoint(column, row + 1));
    const double length = std::sqrt(dot(n, n));
    if (length < 1e-20)
        return true;
    matrix3d R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R(r, c) = transform(r, c);
    // The columns are not normalised here, so a transform that scales by 2 yields a normal of
    // length 2.
    normal = apply(R, (1.0 / length) * n);
    return true;
}

bool DepthImage::surfacePoint(double x, double y, vector3d& point, vector3d& normal) const {
    // The negated form also rejects NaN. Converting width to double before subtracting keeps a
    // width of 0 from wrapping around, and the strict bound keeps column c0 + 1 inside the grid.
    if (!data || !(x >= 0.0 && y >= 0.0 && x < static_cast<double>(width) - 1.0 &&
                   y < static_cast<double>(height) - 1.0))
        return false;
    const int64_t w = static_cast<int64_t>(width);
    const int64_t c0 = static_cast<int64_t>(std::floor(x)), r0 = static_cast<int64_t>(std::floor(y));
    const double fx = x - static_cast<double>(c0), fy = y - static_cast<double>(r0);
    // Corners in the order TL, BL, BR, TR: any three of them in this cyclic order face the camera.
    const int64_t dc[4] = {0, 0, 1, 1}, dr[4] = {0, 1, 1, 0};
    float s[4];
    int valid = 0;
    for (int k = 0; k < 4; ++k) {
        s[k] = data[(r0 + dr[k]) * w + c0 + dc[k]];
        valid += s[k] != 0.0f;
    }
    // The names index dc, dr and s, so their order must match those arrays.
    enum { TL, BL, BR, TR };
    int triangles[2][3];
    int count = 0;
    if (valid == 4) {
        // The split follows the diagonal whose ends are closer in depth. With TL, BL, TR at 1 and
        // BR at 5, 4 > 0 picks TR-BL, and the odd corner affects one triangle only.
        if (std::fabs(s[TL] - s[BR]) > std::fabs(s[TR] - s[BL])) {
            triangles[0][0] = TL, triangles[0][1] = BL, triangles[0][2] = TR;
            triangles[1][0] = TR, triangles[1][1] = BL, triangles[1][2] = BR;
        } else {
            triangles[0][0] = TL, triangles[0][1] = BL, triangles[0][2] = BR;
            triangles[1][0] = TL, triangles[1][1] = BR, triangles[1][2] = TR;
        }
        count = 2;
    } else if (valid == 3) {
        // Taking the corners in ascending order keeps the cyclic order, and with it the side the
        // normal faces.
        int n = 0;
        for (int k = 0; k < 4; ++k)
            if (s[k] != 0.0f)
                triangles[0][n++] = k;
        count = 1;
    }
    const matrix3d Kinv = camera.inverseCameraMatrix();
    const matrix3d R = rotationWithoutScale(transform);
    const double tw = transform(3, 3);
    const vector3d t{transform(0, 3) / tw, transform(1, 3) / tw, transform(2, 3) / tw};
    for (int k = 0; k < count; ++k) {
        double corners[3][2], weights[3];
        for (int v = 0; v < 3; ++v) {
            corners[v][0] = static_cast<double>(dc[triangles[k][v]]);
            corners[v][1] = static_cast<double>(dr[triangles[k][v]]);
        }
        // With three valid corners, a position in the empty half of the cell ends here and the
        // method returns false, leaving point and normal untouched.
        if (!barycentric(corners, fx, fy, weights))
            continue;
        vector3d P[3];
        point = vector3d();
        for (int v = 0; v < 3; ++v) {
            const int corner = triangles[k][v];
            const vector3d ray = apply(Kinv, {c0 + dc[corner] + 0.5, r0 + dr[corner] + 0.5, 1.0});
            // This rotation has unit columns, so depths keep their length, whereas pixelPoint
            // applies the whole transform, scale included.
            P[v] = apply(R, static_cast<double>(s[corner]) * ray) + t;
            point = point + weights[v] * P[v];
        }
        // Relative to the first corner, so single precision keeps the triangle's shape.
        const vector3d e1 = P[1] - P[0], e2 = P[2] - P[0];
        const vector3f n = triangleNormal({0.0f, 0.0f, 0.0f}, {float(e1.x), float(e1.y), float(e1.z)},
                                          {float(e2.x), float(e2.y), float(e2.z)});
        normal = {n.x, n.y, n.z};
        return true;
    }
    return false;
}

void DepthImage::samplePixels(const std::vector<ImagePoint>& pixels, std::vector<SurfaceSample>& out,
                              const matrix4d& otherTransform, const Calibration& calibration) const {
    const matrix3d R = rotationWithoutScale(transform), Ro = rotationWithoutScale(otherTransform);
    // Read from right to left: pixel of the other camera to ray, ray to chunk axes, to this
    // camera's axes, to this image. No translation enters, which is why both cameras must share a
    // centre.
    const matrix3d H = multiplyMatrix3x3(multiplyMatrix3x3(camera.cameraMatrix(), transposeMatrix3x3(R)),
                                         multiplyMatrix3x3(Ro, calibration.inverseCameraMatrix()));
    out.assign(pixels.size(), SurfaceSample());
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const ImagePoint q = calibration.undistortPoint(pixels[i]);
        const vector3d h = apply(H, {q.u, q.v, 1.0});
        vector3d point, normal;
        // Image point 10.5 is sample position 10, hence the half. An h.z of 0 gives infinity or
        // NaN, which surfacePoint turns down.
        if (surfacePoint(h.x / h.z - 0.5, h.y / h.z - 0.5, point, normal))
            out[i] = {point, normal};
    }
}

void DepthImage::project(const vector3d& point, double& x, double& y, double& depth) const {
    matrix3d R;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            R(r, c) = transform(r, c);
    vector3d p;
    // The flag true multiplies by the transpose, which equals the inverse when the 3 x 3 part is a
    // pure rotation.
    transformVector3(R, point - vector3d{transform(0, 3), transform(1, 3), transform(2, 3)}, true, p);
    depth = p.z;
    // At or behind the camera plane x and y stay undivided, so callers must check depth before
    // using them as an image position.
    if (p.z > 0.0) {
        p.x /= p.z;
        p.y /= p.z;
    }
    x = camera.fx * p.x + camera.skew * p.y + camera.cx;
    y = camera.fy * p.y + camera.cy;
}

vector3d DepthImage::cameraCenter() const {
    const double w = transform(3, 3);
    return {transform(0, 3) / w, transform(1, 3) / w, transform(2, 3) / w};
}

void DepthImage::premultiply(const matrix4d& M) {
    // M is applied after the existing pose, so it acts in chunk coordinates; samples and camera
    // stay as they are.
    transform = multiplyMatrix4x4(M, transform);
}

std::unique_ptr<image<unsigned char>> DepthImage::toImage(int channels, float invalid) const {
    if (!data || (channels != 1 && channels != 3))
        return nullptr;
    const image<float> view(width, height, 1, data, width);
    ChannelLayout layout;
    layout.count = channels;
    return std::unique_ptr<image<unsigned char>>(depthMapToImage(&view, layout, invalid));
}

vector3d backProject(double x, double y, double depth, const matrix3d& M, const vector3d& origin) {
    // No half sample is added here, so x and y must already be in the coordinates M expects.
    return origin + depth * apply(M, {x, y, 1.0});
}
