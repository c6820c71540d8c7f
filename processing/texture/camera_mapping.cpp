/*
 * Gives a mesh texture coordinates taken from a single camera, so that its photo, scaled on to one
 * page, serves as the texture. mapFromCamera builds a projection matrix, has computeFaceVisibility
 * mark the faces whose centroid the camera sees, and then projects the vertices of those faces
 * through the full calibration. The visibility test sorts centroids into a grid of image cells, so
 * that each face is tried as an occluder only against centroids near it in the image. The model's
 * texture mesh is replaced in the last step, so a refused call leaves it as it was.
 */
#include "processing/texture/camera_mapping.h"

#include <algorithm>
#include <array>

#include "document/records/camera.h"
#include "numerics/geometry/projection.h"
#include "processing/texture/atlas_builder.h"

namespace {

// Cell side in pixels. The + 7 in computeFaceVisibility is this value less one and has to change
// with it.
constexpr int kCell = 8;

// Keeps the later casts within the range of int. NaN fails the comparison and becomes the lower
// bound, which yields a negative cell outside the grid.
double clampToInt(double value) {
    return std::min(2147483647.0, std::max(-2147483648.0, value));
}

// Must hold before corner is called, which indexes the vertices unchecked.
bool faceInRange(const Mesh& mesh, const MeshFace& f) {
    for (std::int32_t v : f.vertices) {
        if (v < 0 || static_cast<std::size_t>(v) >= mesh.vertices.size()) {
            return false;
        }
    }
    return true;
}

vector3f corner(const Mesh& mesh, const MeshFace& f, int k) {
    const MeshVertex& v = mesh.vertices[static_cast<std::size_t>(f.vertices[k])];
    return vector3f(v.x, v.y, v.z);
}

}  // namespace

// Returns false and leaves cx and cy alone for a point on or behind the camera plane. Otherwise
// fractions are cut off twice: with cells of 8, x = 25.9 becomes pixel 25 and cell 3.
bool projectToCell(const vector3f& point, const double P[3][4], int cell, int& cx, int& cy) {
    const double X[4] = {point.x, point.y, point.z, 1.0};
    double r[3];
    for (int i = 0; i < 3; ++i) {
        r[i] = P[i][0] * X[0] + P[i][1] * X[1] + P[i][2] * X[2] + P[i][3] * X[3];
    }
    if (r[2] <= 0.0) {
        return false;
    }
    const double x = clampToInt(r[0] / r[2]);
    const double y = clampToInt(r[1] / r[2]);
    cx = static_cast<int>(static_cast<std::int64_t>(x) / cell);
    cy = static_cast<int>(static_cast<std::int64_t>(y) / cell);
    return true;
}

// Decides whole faces by their centroid: a face is visible if its centroid falls in the image and
// no other face crosses the line from the camera to it. P must map mesh coordinates to pixels.
bool computeFaceVisibility(const Mesh& mesh, const double P[3][4], std::int64_t width, std::int64_t height,
                           std::vector<std::uint8_t>& visible) {
    double K[9], R[9], C[3];
    decomposeProjectionMatrix(&P[0][0], K, R, C);
    const vector3f centre(static_cast<float>(C[0]), static_cast<float>(C[1]), static_cast<float>(C[2]));
    // Rounded up so that a partial cell at the edge counts: 4001 pixels give 501 cells.
    const std::int64_t across = std::max<std::int64_t>(0, (width + 7) / kCell);
    const std::int64_t down = std::max<std::int64_t>(0, (height + 7) / kCell);
    const std::size_t faceCount = mesh.faces.size();

    std::vector<vector3f> centroid(faceCount);
    for (std::size_t f = 0; f < faceCount; ++f) {
        const MeshFace& face = mesh.faces[f];
        if (faceInRange(mesh, face)) {
            const vector3f a = corner(mesh, face, 0), b = corner(mesh, face, 1), c = corner(mesh, face, 2);
            centroid[f] =
                vector3f((a.x + b.x + c.x) / 3.0f, (a.y + b.y + c.y) / 3.0f, (a.z + b.z + c.z) / 3.0f);
        }
    }
    // Per cell a list of the faces whose centroid falls in it (heads and next links, -1 ends).
    std::vector<std::int64_t> head(static_cast<std::size_t>(across * down), -1);
    // Faces 2 and 5 in one cell give head = 5, next[5] = 2 and next[2] = -1, which needs no
    // allocation per cell.
    std::vector<std::int64_t> next(faceCount, -1);
    visible.assign(faceCount, 0);
    for (std::size_t f = 0; f < faceCount; ++f) {
        int cx = 0, cy = 0;
        if (!faceInRange(mesh, mesh.faces[f]) || !projectToCell(centroid[f], P, kCell, cx, cy)) {
            continue;
        }
        if (cx < 0 || cy < 0 || cx >= across || cy >= down) {
            continue;
        }
        // Visible until an occluder is found. Faces with bad indices, or with a centroid behind
        // the camera or off the image, keep 0.
        visible[f] = 1;
        const std::size_t cellIndex = static_cast<std::size_t>(cy * across + cx);
        next[f] = head[cellIndex];
        head[cellIndex] = static_cast<std::int64_t>(f);
    }
    for (std::size_t i = 0; i < faceCount; ++i) {
        const MeshFace& face = mesh.faces[i];
        if (!faceInRange(mesh, face)) {
            continue;
        }
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        bool projected = true;
        for (int k = 0; k < 3 && projected; ++k) {
            int cx = 0, cy = 0;
            projected = projectToCell(corner(mesh, face, k), P, kCell, cx, cy);
            x0 = k == 0 ? cx : std::min(x0, cx), x1 = k == 0 ? cx : std::max(x1, cx);
            y0 = k == 0 ? cy : std::min(y0, cy), y1 = k == 0 ? cy : std::max(y1, cy);
        }
        // With a corner behind the camera the box in the image is undefined, so such a face hides
        // nothing.
        if (!projected) {
            continue;
        }
        // A box wholly off the image ends with its first cell beyond its last, and the loops do
        // not run.
        const std::int64_t left = std::max<std::int64_t>(x0, 0),
                           right = std::min<std::int64_t>(x1, across - 1);
        const std::int64_t top = std::max<std::int64_t>(y0, 0), bottom = std::min<std::int64_t>(y1, down - 1);
        const vector3f a = corner(mesh, face, 0), b = corner(mesh, face, 1), c = corner(mesh, face, 2);
        for (std::int64_t cy = top; cy <= bottom; ++cy) {
            for (std::int64_t cx = left; cx <= right; ++cx) {
                for (std::int64_t j = head[static_cast<std::size_t>(cy * across + cx)]; j >= 0;
                     j = next[static_cast<std::size_t>(j)]) {
                    // A face always meets the ray to its own centroid and would hide itself.
                    if (static_cast<std::size_t>(j) == i) {
                        continue;
                    }
                    float t = 0, u = 0, v = 0;
                    // Left unnormalised so that t = 1 is the centroid itself: a hit at t = 0.5
                    // lies halfway and hides face j, one at t = 1.5 lies behind it.
                    const vector3f direction = centroid[static_cast<std::size_t>(j)] - centre;
                    if (intersectRayTriangle(centre, direction, a, b, c, t, u, v) && t >= 0.0f && t <= 1.0f) {
                        visible[static_cast<std::size_t>(j)] = 0;
                    }
                }
            }
        }
    }
    return true;
}

bool mapFromCamera(const AtlasBuilder& builder, MeshModel& model, const matrix4d& transform,
                   const Calibration& calibration, std::int64_t width, std::int64_t height) {
    if (builder.pageWidth <= 0 || builder.pageHeight <= 0) {
        return false;
    }
    // Panoramic models have no projection matrix: their visibility would mean nothing.
    if (calibration.type < Calibration::Pinhole || calibration.type > Calibration::EquisolidFisheye) {
        return false;
    }
    const matrix3d R = rotationWithoutScale(transform);
    // Divided by the last element in case the matrix carries a homogeneous scale.
    const vector3d c(transform(0, 3) / transform(3, 3), transform(1, 3) / transform(3, 3),
                     transform(2, 3) / transform(3, 3));
    double inverse[12];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The transform leads from the camera to the mesh's coordinates. Its rotation is
            // inverted by transposing, and the last column becomes -R^T c.
            inverse[4 * i + j] = R(j, i);
        }
        inverse[4 * i + 3] = -(R(0, i) * c.x + R(1, i) * c.y + R(2, i) * c.z);
    }
    const matrix3d K = calibration.cameraMatrix();
    double P[3][4];
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            // This matrix is linear and serves only the visibility test; the final coordinates
            // come from calibration.project.
            P[i][j] = K(i, 0) * inverse[j] + K(i, 1) * inverse[4 + j] + K(i, 2) * inverse[8 + j];
        }
    }
    const Mesh& mesh = model.mesh();
    std::vector<std::uint8_t> visible;
    computeFaceVisibility(mesh, P, width, height, visible);

    const std::size_t vertexCount = mesh.vertices.size();
    std::vector<std::uint8_t> mask(vertexCount, 0);  // bit 0 used by a hidden face, bit 1 by a visible one
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        if (!faceInRange(mesh, mesh.faces[f])) {
            continue;
        }
        for (std::int32_t v : mesh.faces[f].vertices) {
            // visible is 0 or 1, so the shift sets bit 0 or bit 1, and a vertex shared by both
            // kinds of face ends with 3.
            mask[static_cast<std::size_t>(v)] |= static_cast<std::uint8_t>(1u << visible[f]);
        }
    }
    const float pageW = static_cast<float>(builder.pageWidth), pageH = static_cast<float>(builder.pageHeight);
    // Only vertices of visible faces use s, and a photo of zero size has none.
    const float s = width > 0 && height > 0 ? std::min((pageW - 20.0f) / static_cast<float>(width),
                                                       (pageH - 20.0f) / static_cast<float>(height))
                                            : 0.0f;

    TexMesh uv;
    // The first vertexCount texture vertices match the mesh vertices index for index; duplicates
    // are appended behind them.
    uv.texVertices.resize(vertexCount);
    std::vector<std::int64_t> extra(vertexCount, -1);
    for (std::size_t i = 0; i < vertexCount; ++i) {
        if (mask[i] & 2) {
            const MeshVertex& p = mesh.vertices[i];
            const vector3d d(p.x - c.x, p.y - c.y, p.z - c.z);
            const vector3d X(R(0, 0) * d.x + R(1, 0) * d.y + R(2, 0) * d.z,
                             R(0, 1) * d.x + R(1, 1) * d.y + R(2, 1) * d.z,
                             R(0, 2) * d.x + R(1, 2) * d.y + R(2, 2) * d.z);
            const ImagePoint pixel = calibration.project(X);
            // The page keeps a margin of 10 pixels: a 4000 x 3000 photo on a 4096 x 4096 page gets
            // s = 4076 / 4000 = 1.019, and u = 0.5, the centre of the first column, lands at page
            // position 10. The v coordinate is flipped because it runs upwards.
            uv.texVertices[i].u = (s * static_cast<float>(pixel.u - 0.5) + 10.0f) / pageW;
            uv.texVertices[i].v = 1.0f - (s * static_cast<float>(pixel.v - 0.5) + 10.0f) / pageH;
        }
        // A vertex on the edge between visible and hidden faces needs a second texture vertex, or
        // the hidden faces would pick up part of the photo.
        if (mask[i] == 3) {
            extra[i] = static_cast<std::int64_t>(uv.texVertices.size());
            uv.texVertices.push_back(MeshTexVertex{0.0f, 0.0f});
        }
    }
    uv.texFaces.resize(mesh.faces.size());
    for (std::size_t f = 0; f < mesh.faces.size(); ++f) {
        MeshTexFace& face = uv.texFaces[f];
        face.page = 0;
        for (int k = 0; k < 3; ++k) {
            const std::int32_t v = mesh.faces[f].vertices[k];
            face.texVertices[k] = v;
            // Only hidden faces switch to the duplicate. The range test comes before extra[v]
            // because faces with bad indices are kept here with their indices unchanged.
            if (!visible[f] && v >= 0 && static_cast<std::size_t>(v) < vertexCount && extra[v] >= 0) {
                face.texVertices[k] = static_cast<std::int32_t>(extra[v]);
            }
        }
    }
    model.texMesh() = std::move(uv);
    return true;
}

bool AtlasBuilder::parameterizeFromCamera(MeshModel& model, const CameraBase& camera) const {
    return mapFromCamera(*this, model, camera.transform(), camera.calibration(), camera.width(),
                         camera.height());
}
