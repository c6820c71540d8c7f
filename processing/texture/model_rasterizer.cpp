/*
 * Draws a model's triangles into images on the CPU as one camera sees them. Each renderer moves
 * the corners of a face into camera space, applies its own depth rule, projects them to pixel
 * coordinates whose integers are pixel centres, and hands the triangle to the scan converter,
 * which calls back for the covered pixels. Mask and normal maps share drawFaces, which works in
 * row bands; the colour image has a serial loop with its own depth buffer. Inputs are checked
 * before any target is cleared, so a false return leaves the targets as they were.
 */
#include "processing/texture/model_rasterizer.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "numerics/geometry/mesh_geometry.h"
#include "numerics/kernels/bilinear_sampler.h"
#include "processing/texture/scan_triangle.h"

namespace texture {
namespace model_raster {

// Rotation (scale removed from each column) and centre of a camera-to-chunk pose.
struct CameraFrame {
    // The columns are the camera axes in chunk coordinates, with unit length, so the transpose of
    // R undoes the rotation.
    double R[3][3];
    double C[3];

    explicit CameraFrame(const matrix4d& M) {
        for (int c = 0; c < 3; ++c) {
            // The length of a column is the scale of the pose. A column (0, 2, 0) becomes (0, 1,
            // 0); a zero column is kept as it is to avoid dividing by zero.
            const double len = std::sqrt(M(0, c) * M(0, c) + M(1, c) * M(1, c) + M(2, c) * M(2, c));
            for (int r = 0; r < 3; ++r)
                R[r][c] = len > 0 ? M(r, c) / len : M(r, c);
        }
        // The division takes out the homogeneous weight: a translation of 10 with M(3, 3) = 2 puts
        // the centre at 5.
        for (int r = 0; r < 3; ++r)
            C[r] = M(r, 3) / M(3, 3);
    }
    // R^T (X - C).
    vector3d toCamera(double x, double y, double z) const {
        // With the scale gone from R, camera-space depths come out in chunk units.
        const double d[3] = {x - C[0], y - C[1], z - C[2]};
        return vector3d(R[0][0] * d[0] + R[1][0] * d[1] + R[2][0] * d[2],
                        R[0][1] * d[0] + R[1][1] * d[1] + R[2][1] * d[2],
                        R[0][2] * d[0] + R[1][2] * d[1] + R[2][2] * d[2]);
    }
    // R^T n.
    vector3d rotateToCamera(const vector3f& n) const {
        // A normal is a direction, so the centre is not subtracted, and its length is kept.
        const double d[3] = {n.x, n.y, n.z};
        return vector3d(R[0][0] * d[0] + R[1][0] * d[1] + R[2][0] * d[2],
                        R[0][1] * d[0] + R[1][1] * d[1] + R[2][1] * d[2],
                        R[0][2] * d[0] + R[1][2] * d[1] + R[2][2] * d[2]);
    }
};

// The rules differ at z = 0 and for panoramic cameras, where a point behind the image plane still
// has a projection.
enum class DepthRule { RejectNegative, RejectNonPositive, RejectNonPositiveUnlessPanoramic };

bool rejects(DepthRule rule, double z, bool panoramic) {
    switch (rule) {
        case DepthRule::RejectNegative:
            return z < 0;
        case DepthRule::RejectNonPositive:
            return z <= 0;
        case DepthRule::RejectNonPositiveUnlessPanoramic:
            return !panoramic && z <= 0;
    }
    return true;
}

// The face's corners in camera coordinates and shifted pixel positions; false when the depth rule
// rejects the face or its box misses the image.
bool projectFace(const Mesh& mesh, std::size_t f, const CameraFrame& frame, const Calibration& K,
                 DepthRule rule, double width, double height, vector3d* p, double* x, double* y) {
    const bool panoramic = K.isPanoramic();
    const MeshFace& face = mesh.faces[f];
    for (int k = 0; k < 3; ++k) {
        const MeshVertex& v =
            mesh.vertices[static_cast<std::size_t>(static_cast<std::uint32_t>(face.vertices[k]))];
        p[k] = frame.toCamera(v.x, v.y, v.z);
        // Leaving here means x and y are not written and p may be half filled, so callers must not
        // use them after false.
        if (rejects(rule, p[k].z, panoramic))
            return false;
    }
    for (int k = 0; k < 3; ++k) {
        const ImagePoint q = K.project(p[k]);
        // The shift puts pixel centres on integers: the image position 20.5, the centre of column
        // 20, becomes 20.
        x[k] = q.u - 0.5;
        y[k] = q.v - 0.5;
    }
    const double x0 = std::min({x[0], x[1], x[2]}), x1 = std::max({x[0], x[1], x[2]});
    const double y0 = std::min({y[0], y[1], y[2]}), y1 = std::max({y[0], y[1], y[2]});
    // Written as a negation so that a NaN position, for which each comparison is false, does not
    // reject the face here; the scan converter has to cope with it.
    return !(x0 > width || y0 > height || x1 < 0 || y1 < 0);
}

// Draws the faces that pass the depth rule and the box test in parallel row bands; fill(face,
// frame, camera-space corners, triangle) sets the attributes.
template <int N, class Fill, class Rule>
void drawFaces(const MeshModel& model, const matrix4d& pose, const Calibration& K, DepthRule depthRule,
               long long width, long long height, Fill&& fill, Rule&& rule) {
    const Mesh& mesh = model.mesh();
    const CameraFrame frame(pose);
    const double w = static_cast<double>(width), h = static_cast<double>(height);
    // The first callback prepares a face and returns false to skip it; the second runs for covered
    // pixels. It may run on several threads, so it should write nothing but its own pixel (i, j).
    scanFacesInBands<N>(
        mesh.faces.size(), width, height,
        [&](std::size_t f, ScanTriangle<N>& t) {
            vector3d p[3];
            double x[3], y[3];
            if (!projectFace(mesh, f, frame, K, depthRule, w, h, p, x, y))
                return false;
            for (int k = 0; k < 3; ++k) {
                t[k].x = x[k];
                t[k].y = y[k];
            }
            // Positions are set before fill runs, so fill has only the attributes to supply.
            fill(f, frame, p, t);
            return true;
        },
        rule);
}

template <class T>
void clearImage(image<T>& img) {
    // Clearing goes row by row over the used samples, so that an image that is a view into a
    // larger buffer keeps what lies between its rows.
    const std::size_t samples = static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.channels);
    for (uint64_t j = 0; j < img.height; ++j)
        std::fill(img.row(j), img.row(j) + samples, T(0));
}

// This overload and the next let renderImage pick the output conversion from the sample type of
// the target.
void writePixel(image<unsigned char>& img, int x, int y, const float* values, int count) {
    writePixelByte(img, x, y, values, count);
}
void writePixel(image<float>& img, int x, int y, const float* values, int count) {
    writePixelFloat(img, x, y, values, count);
}

// Slightly above 1/255, so that bytes survive the round trip: 10 becomes about 0.0392157, and
// times 255, truncated, gives 10 again instead of 9.
constexpr float kColourFactor = 0.003921569f;
constexpr int kMaxTextureChannels = 32;

// Page 0 decoded as 8-bit RGBA when the texture path applies; null for vertex colours. damaged is
// set for a page whose bytes do not decode, which the vertex colours must not stand in for.
std::unique_ptr<image<unsigned char>> texturePage(const MeshModel& model, bool& damaged) {
    damaged = false;
    // UV faces are matched to faces by index, so unequal counts rule out the texture: two faces
    // with one UV face are drawn in vertex colours.
    if (model.textureCount() == 0 || model.texMesh().texFaces.size() != model.mesh().faces.size())
        return nullptr;
    const std::shared_ptr<Texture> page = model.texture(0);
    if (!page)
        return nullptr;
    std::unique_ptr<image<unsigned char>> decoded(
        page->decodeImageGamma(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
    // A page without any bytes is not damaged; it just falls back to the vertex colours.
    damaged = !decoded && !page->bytes.empty();
    if (!decoded || decoded->channels != 4)
        return nullptr;
    return decoded;
}

// Draws the faces one after another on the calling thread. The order matters, since of two faces
// at equal depth the first one drawn keeps the pixel.
template <class T>
bool renderImage(const MeshModel* model, image<T>* target, const matrix4d& pose, const Calibration& K) {
    if (!model || !target || model->mesh().faces.empty())
        return false;
    bool damaged = false;
    // The page is decoded before the target is cleared, because a damaged page must leave the old
    // image in place.
    const std::unique_ptr<image<unsigned char>> page = texturePage(*model, damaged);
    if (damaged)
        return false;
    clearImage(*target);
    const long long W = static_cast<long long>(target->width), H = static_cast<long long>(target->height);
    image<float> zbuffer(target->width, target->height, 1);
    // The buffer holds negated depths, so the lowest float stands for infinitely far and a first
    // hit beats it.
    for (uint64_t j = 0; j < zbuffer.height; ++j)
        std::fill(zbuffer.row(j), zbuffer.row(j) + zbuffer.width, -std::numeric_limits<float>::max());
    const Mesh& mesh = model->mesh();
    const TexMesh& uv = model->texMesh();
    const CameraFrame frame(pose);
    const double width = static_cast<double>(W), height = static_cast<double>(H);
    // One buffer serves all pixels, which works because this loop is not parallel.
    float samples[kMaxTextureChannels];
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        vector3d p[3];
        double x[3], y[3];
        if (!projectFace(mesh, f, frame, K, DepthRule::RejectNegative, width, height, p, x, y))
            continue;
        ScanVertex<4> v[3];
        for (int k = 0; k < 3; ++k) {
            v[k].x = x[k];
            v[k].y = y[k];
            // Negated, so that nearer means larger: a face at z = 4 gives -4 and wins over -6 from
            // one at z = 6.
            v[k].a[0] = -p[k].z;
            if (page) {
                const MeshTexVertex& t = uv.texVertices[static_cast<std::size_t>(
                    static_cast<std::uint32_t>(uv.texFaces[f].texVertices[k]))];
                v[k].a[1] = t.u;
                // Flips v for the sampler: a vertex with v = 0.25 is read at 0.75. In this branch
                // a[3] is neither set nor read.
                v[k].a[2] = 1.0f - t.v;
            } else {
                const MeshVertex& c = mesh.vertices[static_cast<std::size_t>(
                    static_cast<std::uint32_t>(mesh.faces[f].vertices[k]))];
                v[k].a[1] = static_cast<float>(c.red) * kColourFactor;
                v[k].a[2] = static_cast<float>(c.green) * kColourFactor;
                v[k].a[3] = static_cast<float>(c.blue) * kColourFactor;
            }
        }
        scanTriangle(v[0], v[1], v[2], W, 0, H, [&](long long i, long long j, const double* a) {
            float& stored = zbuffer.row(static_cast<uint64_t>(j))[i];
            const float depth = static_cast<float>(a[0]);
            // The strict comparison keeps the earlier face on a tie, and the negated form also
            // turns away a NaN depth.
            if (!(stored < depth))
                return;
            stored = depth;
            if (page) {
                if (page->channels > kMaxTextureChannels)
                    return;
                sampleBilinearByte(*page, a[1], a[2], samples, page->channels);
                writePixel(*target, static_cast<int>(i), static_cast<int>(j), samples, page->channels);
            } else {
                const float colour[3] = {static_cast<float>(a[1]), static_cast<float>(a[2]),
                                         static_cast<float>(a[3])};
                writePixel(*target, static_cast<int>(i), static_cast<int>(j), colour, 3);
            }
        });
    }
    return true;
}

}  // namespace model_raster

bool renderModelMask(const MeshModel* model, image<unsigned char>* mask, const matrix4d& pose,
                     const Calibration& calibration) {
    using namespace model_raster;
    if (!model || !mask || model->mesh().faces.empty())
        return false;
    for (uint64_t j = 0; j < mask->height; ++j)
        std::fill(mask->row(j), mask->row(j) + mask->width, static_cast<unsigned char>(0));
    const long long W = static_cast<long long>(mask->width), H = static_cast<long long>(mask->height);
    // Neither depth nor attributes matter here: whichever face covers a pixel writes the same 255,
    // so the drawing order cannot change the mask.
    drawFaces<1>(
        *model, pose, calibration, DepthRule::RejectNegative, W, H,
        [](std::size_t, const CameraFrame&, const vector3d*, ScanTriangle<1>&) {},
        [mask](long long i, long long j, const double*) { mask->row(static_cast<uint64_t>(j))[i] = 255; });
    return true;
}

bool renderModelNormals(const MeshModel* model, image<float>* depth, image<float>* normals,
                        const matrix4d& pose, const Calibration& calibration) {
    using namespace model_raster;
    if (!model || !depth || !normals || model->mesh().faces.empty())
        return false;
    // Both images are indexed with the same (i, j), so their sizes must agree. The check stands
    // before the clearing to leave mismatched targets alone.
    if (depth->channels != 1 || normals->channels != 3 || depth->width != normals->width ||
        depth->height != normals->height)
        return false;
    clearImage(*depth);
    clearImage(*normals);
    const long long W = static_cast<long long>(depth->width), H = static_cast<long long>(depth->height);
    const Mesh& mesh = model->mesh();
    drawFaces<4>(
        *model, pose, calibration, DepthRule::RejectNonPositiveUnlessPanoramic, W, H,
        [&mesh](std::size_t f, const CameraFrame& frame, const vector3d* p, ScanTriangle<4>& t) {
            vector3f corner[3];
            for (int k = 0; k < 3; ++k) {
                const MeshVertex& v = mesh.vertices[static_cast<std::size_t>(
                    static_cast<std::uint32_t>(mesh.faces[f].vertices[k]))];
                corner[k] = vector3f(v.x, v.y, v.z);
            }
            // The normal is computed in chunk coordinates and then rotated. All three corners get
            // the same one, so interpolation yields flat shading without a new normalisation.
            const vector3d n = frame.rotateToCamera(triangleNormal(corner[0], corner[1], corner[2]));
            for (int k = 0; k < 3; ++k) {
                t[k].a[0] = p[k].z;
                t[k].a[1] = n.x;
                t[k].a[2] = n.y;
                t[k].a[3] = n.z;
            }
        },
        [depth, normals](long long i, long long j, const double* a) {
            float& stored = depth->row(static_cast<uint64_t>(j))[i];
            const float z = static_cast<float>(a[0]);
            // A stored 0 means no face yet. Unlike in the colour image a tie goes to the later
            // face: with 4 stored, a new 4 replaces it and a 5 does not.
            if (!(stored == 0 || z <= stored))
                return;
            stored = z;
            float* n = normals->row(static_cast<uint64_t>(j)) + 3 * i;
            n[0] = static_cast<float>(a[1]);
            n[1] = static_cast<float>(a[2]);
            n[2] = static_cast<float>(a[3]);
        });
    return true;
}

bool renderModelImage(const MeshModel* model, image<unsigned char>* target, const matrix4d& pose,
                      const Calibration& calibration) {
    return model_raster::renderImage(model, target, pose, calibration);
}

bool renderModelImage(const MeshModel* model, image<float>* target, const matrix4d& pose,
                      const Calibration& calibration) {
    return model_raster::renderImage(model, target, pose, calibration);
}

}  // namespace texture
