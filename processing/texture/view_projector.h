// Faces of a UV-mapped mesh seen from one camera: the frustum test, clipping to the (slightly
// widened) field of view in camera space, and subdivision of long image-space edges so that lens
// distortion is followed when a face is scan-converted.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "camera/calibration.h"
#include "document/products/mesh_model.h"
#include "numerics/matrix.h"

// A corner of a clipped face: camera-space x, y, z; page coordinates s, t in [0, 1] (t = 0 is the
// page's first row); pixel position px, py (origin at the image's top-left corner).
struct ClippedVertex {
    float x = 0, y = 0, z = 0;
    float s = 0, t = 0;
    float px = 0, py = 0;
};

// A face cut to the view: its corners and triangles indexing them. Both are empty when nothing of
// the face is left.
struct ClippedFace {
    std::vector<ClippedVertex> vertices;
    std::vector<std::array<std::int32_t, 3>> triangles;
};

// One per pass and view; reads the mesh and UV mesh, which must outlive it. Not thread-safe (it
// keeps scratch lists between faces).
class ViewProjector {
public:
    // transform: the camera-to-world 4 x 4 (translation in the last column, divided by the
    // bottom-right element); calibration: the view's image size and lens.
    ViewProjector(const MeshModel& mesh, const matrix4d& transform, const Calibration& calibration);

    // Maps u in [umin, umax] to s in [0, 1] and v = vmax to t = 0.
    std::array<float, 4> uvBox{{0.0f, 0.0f, 1.0f, 1.0f}};
    // Longest image-space edge, in pixels, left by subdivision; 0 or less subdivides nothing.
    double subdivisionThreshold = 0.0;
    // Drop faces whose normal (in face order) points away from the camera.
    bool backFaceTest = false;

    // False when all three corners lie outside one of the five culling planes (the four sides of
    // the view and z = 0).
    bool faceInFrustum(std::int32_t face) const;
    // The face clipped by the four side planes widened by 0.1 in normalised coordinates (corners
    // within 1e-5 of a plane count as on it and add no intersection), fanned around its centroid
    // when more than three corners are left, projected and subdivided. The face index must be
    // valid; without a UV face s and t stay 0.
    void clipFace(std::int32_t face, ClippedFace& out);
    // Splits the longest edge of every triangle that touches the image while that edge is at least
    // threshold pixels long; the first half keeps the triangle's place, the second is appended.
    void subdivideEdges(ClippedFace& out, double threshold, const Calibration& calibration) const;
    // The midpoint of x, y, z, s, t, projected.
    ClippedVertex edgeMidpoint(const ClippedVertex& a, const ClippedVertex& b) const;

    // Camera-space position of a world point.
    vector3d toCamera(const MeshVertex& v) const;
    const matrix3d& rotation() const { return rotation_; }
    const vector3d& centre() const { return centre_; }
    const Calibration& calibration() const { return calibration_; }

private:
    void project(ClippedVertex& v) const;

    const Mesh& mesh_;
    const TexMesh& uv_;
    Calibration calibration_;
    matrix3d rotation_;  // world to camera
    vector3d centre_;
    std::array<vector3d, 5> culling_;
    std::array<vector3d, 4> clipping_;
    // Scratch lists reused between faces.
    std::vector<ClippedVertex> polygon_, clipped_;
    std::vector<double> distances_;
    std::vector<int> classes_;
};

// Face indices, in order, of the faces in the camera's frustum; emptied when none of them has a UV
// page p >= 0 with p < pagePresent.size() and pagePresent[p]. False (out untouched) when the face
// and UV-face counts differ.
bool visibleFaces(const MeshModel& mesh, const matrix4d& transform, const Calibration& calibration,
                  const std::vector<bool>& pagePresent, std::vector<std::int32_t>& out);
