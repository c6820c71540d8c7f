/*
 * Takes mesh faces into one camera's space, rejects those outside its view, and cuts the rest to a
 * slightly wider pyramid before projecting them to pixels. The constructor derives the
 * world-to-camera transform and two sets of planes from the image border: a tight set for the
 * yes-or-no test and a widened one for clipping. clipFace pushes a face through the clipping
 * planes one after another, swapping two scratch polygons, then fans, projects and subdivides what
 * is left. visibleFaces builds its own projector and applies just the tight test.
 */
#include "processing/texture/view_projector.h"

#include <algorithm>
#include <cmath>

#include "numerics/geometry/mesh_geometry.h"

namespace {

// A distance from a unit-normal plane, in camera-space units. Corners closer than this count as on
// the plane, which avoids slivers and keeps the divisor in the clipping step at 2e-5 or more.
constexpr double kPlaneTolerance = 0.00001;
// Bounds the triangles of one face when the projection blows up near the camera centre.
constexpr std::size_t kMaxTrianglesPerFace = 4096;

// Unit length makes dot(normal, point) a true distance, which kPlaneTolerance depends on.
vector3d unitOrZero(const vector3d& v) {
    const double length = std::sqrt(dot(v, v));
    if (length < 1e-20)
        return {0.0, 0.0, 0.0};
    return (1.0 / length) * v;
}

// Side planes y >= M z, x <= N z, y <= O z, x >= L z through the centre.
std::array<vector3d, 4> sidePlanes(double L, double M, double N, double O) {
    // The normals point into the view, and no offset is needed because the planes pass through the
    // camera centre. For N = 0.6 the second normal is (-1, 0, 0.6) scaled to unit length: (3, 0,
    // 5) gives 0 and (6, 0, 5) a negative value, so it is outside.
    return {unitOrZero({0.0, 1.0, -M}), unitOrZero({-1.0, 0.0, N}), unitOrZero({0.0, -1.0, O}),
            unitOrZero({1.0, 0.0, -L})};
}

enum Side { Outside = -1, OnPlane = 0, Inside = 1 };

// f = 0 gives a and f = 1 gives b. px and py stay 0, because pixel positions do not vary linearly
// along the edge; project fills them in later.
ClippedVertex lerp(const ClippedVertex& a, const ClippedVertex& b, double f) {
    auto mix = [f](float p, float q) { return static_cast<float>(p + f * (q - p)); };
    ClippedVertex v;
    v.x = mix(a.x, b.x);
    v.y = mix(a.y, b.y);
    v.z = mix(a.z, b.z);
    v.s = mix(a.s, b.s);
    v.t = mix(a.t, b.t);
    return v;
}

}  // namespace

ViewProjector::ViewProjector(const MeshModel& mesh, const matrix4d& transform, const Calibration& calibration)
    : mesh_(mesh.mesh()), uv_(mesh.texMesh()), calibration_(calibration) {
    // The inverse of a rotation is its transpose, so swapping the indices turns camera-to-world
    // into world-to-camera.
    const matrix3d R = rotationWithoutScale(transform);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            rotation_(r, c) = R(c, r);
    const double w = transform(3, 3);
    centre_ = {transform(0, 3) / w, transform(1, 3) / w, transform(2, 3) / w};

    const double W = static_cast<double>(calibration.width), H = static_cast<double>(calibration.height);
    // Corners and edge midpoints of the image. With lens distortion the border is curved in
    // normalised coordinates, so an extreme can lie at the middle of an edge.
    const double points[8][2] = {{0, 0},     {0, H},     {W, 0},     {W, H},
                                 {0, H / 2}, {W, H / 2}, {W / 2, 0}, {W / 2, H}};
    double L = 0, N = 0, M = 0, O = 0;
    for (int i = 0; i < 8; ++i) {
        const vector3d d = calibration.unproject(points[i][0], points[i][1]);
        // The first point seeds all four extremes; otherwise the initial 0 would survive when the
        // whole view lies to one side of the axis.
        if (i == 0 || d.x < L)
            L = d.x;
        if (i == 0 || d.x > N)
            N = d.x;
        if (i == 0 || d.y < M)
            M = d.y;
        if (i == 0 || d.y > O)
            O = d.y;
    }
    const auto sides = sidePlanes(L, M, N, O);
    for (int i = 0; i < 4; ++i)
        culling_[i] = sides[i];
    // The clipping set needs no such plane: x >= L z and x <= N z with L < N already imply z >= 0.
    // The culling test needs it for wide faces behind the camera whose corners are not all beyond
    // one side.
    culling_[4] = {0.0, 0.0, 1.0};
    // The margin is a slope, so it grows with depth: a half-width of 0.5 z becomes 0.6 z, which at
    // z = 5 is 3 instead of 2.5.
    clipping_ = sidePlanes(L - 0.1, M - 0.1, N + 0.1, O + 0.1);
}

vector3d ViewProjector::toCamera(const MeshVertex& v) const {
    // Subtracting the centre in double before rotating keeps precision when world coordinates are
    // large.
    const vector3d d{v.x - centre_.x, v.y - centre_.y, v.z - centre_.z};
    return {rotation_(0, 0) * d.x + rotation_(0, 1) * d.y + rotation_(0, 2) * d.z,
            rotation_(1, 0) * d.x + rotation_(1, 1) * d.y + rotation_(1, 2) * d.z,
            rotation_(2, 0) * d.x + rotation_(2, 1) * d.y + rotation_(2, 2) * d.z};
}

// Errs towards true: a face whose corners are outside different planes is kept even if it misses
// the view. A corner exactly on a plane does not count as outside.
bool ViewProjector::faceInFrustum(std::int32_t face) const {
    const MeshFace& f = mesh_.faces[face];
    vector3d p[3];
    for (int k = 0; k < 3; ++k)
        p[k] = toCamera(mesh_.vertices[f.vertices[k]]);
    for (const vector3d& n : culling_)
        if (dot(n, p[0]) < 0 && dot(n, p[1]) < 0 && dot(n, p[2]) < 0)
            return false;
    return true;
}

void ViewProjector::project(ClippedVertex& v) const {
    const ImagePoint q = calibration_.project(vector3d(v.x, v.y, v.z));
    v.px = static_cast<float>(q.u);
    v.py = static_cast<float>(q.v);
}

// out is emptied first, so each early return means that nothing of the face is left.
void ViewProjector::clipFace(std::int32_t face, ClippedFace& out) {
    out.vertices.clear();
    out.triangles.clear();
    const MeshFace& f = mesh_.faces[face];
    // The depth pass of a model without UV mesh leaves s and t at 0.
    const bool textured = static_cast<std::size_t>(face) < uv_.texFaces.size();
    // uvBox must have a nonzero width and height, as both are divisors. Coordinates outside the
    // box are not clamped: with the box 0.5 to 1, u = 0 gives s = -1 and v = 0 gives t = 2.
    const float du = uvBox[2] - uvBox[0], dv = uvBox[3] - uvBox[1];
    polygon_.clear();
    for (int k = 0; k < 3; ++k) {
        const vector3d p = toCamera(mesh_.vertices[f.vertices[k]]);
        ClippedVertex v;
        v.x = static_cast<float>(p.x);
        v.y = static_cast<float>(p.y);
        v.z = static_cast<float>(p.z);
        if (textured) {
            const MeshTexVertex& t = uv_.texVertices[uv_.texFaces[face].texVertices[k]];
            v.s = (t.u - uvBox[0]) / du;
            v.t = (uvBox[3] - t.v) / dv;
        }
        polygon_.push_back(v);
    }
    // Uses the whole face, before clipping changes its corners. The camera is the origin, so
    // corner a is also the viewing direction to it; a positive product means the normal points
    // away, and an edge-on face with product 0 is kept.
    if (backFaceTest) {
        const vector3f a(polygon_[0].x, polygon_[0].y, polygon_[0].z);
        const vector3f n = triangleNormal(a, vector3f(polygon_[1].x, polygon_[1].y, polygon_[1].z),
                                          vector3f(polygon_[2].x, polygon_[2].y, polygon_[2].z));
        if (dot(n, a) > 0)
            return;
    }
    // Each plane cuts the polygon left by the one before. A convex polygon gains at most one
    // corner per cut, so a triangle ends with no more than seven.
    for (const vector3d& plane : clipping_) {
        const std::size_t n = polygon_.size();
        distances_.resize(n);
        classes_.resize(n);
        bool anyInside = false, anyOutside = false;
        for (std::size_t i = 0; i < n; ++i) {
            const ClippedVertex& v = polygon_[i];
            const double d = plane.x * v.x + plane.y * v.y + plane.z * v.z;
            distances_[i] = d;
            classes_[i] = d >= kPlaneTolerance ? Inside : (d <= -kPlaneTolerance ? Outside : OnPlane);
            anyInside |= classes_[i] == Inside;
            anyOutside |= classes_[i] == Outside;
        }
        // A face that merely touches the plane from outside, or lies in it, has no area within the
        // view.
        if (!anyInside)
            return;
        if (!anyOutside)
            continue;
        clipped_.clear();
        // Walks the edges i to j in order, so the winding survives. For corners (0, 0, 5), (6, 0,
        // 5), (0, 2, 5) and x <= 0.6 z, the distances are in the ratio 3, -3, 3. The result is
        // corner 0, the midpoints (3, 0, 5) and (3, 1, 5), then corner 2.
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t j = (i + 1) % n;
            if (classes_[i] != Outside)
                clipped_.push_back(polygon_[i]);
            // An edge with an end on the plane adds no point, because that corner is itself kept.
            // The two distances have opposite signs, so the fraction lies between 0 and 1.
            if ((classes_[i] == Inside && classes_[j] == Outside) ||
                (classes_[i] == Outside && classes_[j] == Inside))
                clipped_.push_back(
                    lerp(polygon_[i], polygon_[j], distances_[i] / (distances_[i] - distances_[j])));
        }
        polygon_.swap(clipped_);
    }
    const std::size_t n = polygon_.size();
    if (n < 3)
        return;
    out.vertices.assign(polygon_.begin(), polygon_.end());
    if (n == 3) {
        out.triangles.push_back({0, 1, 2});
    } else {
        // The polygon is convex, so the mean of its corners lies inside and each fan triangle
        // keeps the winding. s and t are affine over the flat face, so their means belong to that
        // same point.
        double sum[5] = {};
        for (const ClippedVertex& v : polygon_) {
            sum[0] += v.x, sum[1] += v.y, sum[2] += v.z, sum[3] += v.s, sum[4] += v.t;
        }
        ClippedVertex c;
        c.x = static_cast<float>(sum[0] / n);
        c.y = static_cast<float>(sum[1] / n);
        c.z = static_cast<float>(sum[2] / n);
        c.s = static_cast<float>(sum[3] / n);
        c.t = static_cast<float>(sum[4] / n);
        out.vertices.push_back(c);
        // The centroid has index n. Four corners give (0, 1, 4), (1, 2, 4), (2, 3, 4) and (3, 0,
        // 4).
        for (std::size_t k = 0; k < n; ++k)
            out.triangles.push_back({static_cast<std::int32_t>(k), static_cast<std::int32_t>((k + 1) % n),
                                     static_cast<std::int32_t>(n)});
    }
    // Projection waits until after clipping, so corners behind the camera are not projected.
    for (ClippedVertex& v : out.vertices)
        project(v);
    subdivideEdges(out, subdivisionThreshold, calibration_);
}

// Halves the edge in camera space and then projects, so under perspective or distortion the new
// pixel position is generally not midway between the old ones. This is how subdivision follows the
// curve.
ClippedVertex ViewProjector::edgeMidpoint(const ClippedVertex& a, const ClippedVertex& b) const {
    ClippedVertex m;
    m.x = (a.x + b.x) * 0.5f;
    m.y = (a.y + b.y) * 0.5f;
    m.z = (a.z + b.z) * 0.5f;
    m.s = (a.s + b.s) * 0.5f;
    m.t = (a.t + b.t) * 0.5f;
    project(m);
    return m;
}

void ViewProjector::subdivideEdges(ClippedFace& out, double threshold, const Calibration& calibration) const {
    // Written as a negation so that a NaN threshold also returns here.
    if (!(threshold > 0.0))
        return;
    const double W = static_cast<double>(calibration.width), H = static_cast<double>(calibration.height);
    const double limit = threshold * threshold;
    // The size is read anew each time, so halves appended during the loop are examined too.
    for (std::size_t i = 0; i < out.triangles.size(); ++i) {
        for (;;) {
            // A copy, because the push_back below may reallocate the triangles. A, B and C refer
            // into out.vertices and must not be used once the midpoint has been appended.
            const auto tri = out.triangles[i];
            const ClippedVertex& A = out.vertices[tri[0]];
            const ClippedVertex& B = out.vertices[tri[1]];
            const ClippedVertex& C = out.vertices[tri[2]];
            const double minX = std::min({A.px, B.px, C.px}), maxX = std::max({A.px, B.px, C.px});
            const double minY = std::min({A.py, B.py, C.py}), maxY = std::max({A.py, B.py, C.py});
            if (minX > W || minY > H || maxX < 0 || maxY < 0)
                break;
            auto len2 = [](const ClippedVertex& p, const ClippedVertex& q) {
                const double dx = static_cast<double>(p.px) - q.px, dy = static_cast<double>(p.py) - q.py;
                return dx * dx + dy * dy;
            };
            const double ab = len2(A, B), bc = len2(B, C), ca = len2(C, A);
            // The triangle cap counts the whole face's list; once it is reached, remaining long
            // edges stay unsplit.
            const double longest = std::max({ab, bc, ca});
            // A non-finite length (a corner projected from the camera centre) cannot be split away.
            if (longest < limit || !std::isfinite(longest) || out.triangles.size() >= kMaxTrianglesPerFace)
                break;
            // Ties go to edge 0-1 first, then to edge 1-2.
            int e0, e1;  // the split edge's corners, in triangle order
            if (ca > ab && ca > bc)
                e0 = 2, e1 = 0;
            else if (bc > ab)
                e0 = 1, e1 = 2;
            else
                e0 = 0, e1 = 1;
            const ClippedVertex m = edgeMidpoint(out.vertices[tri[e0]], out.vertices[tri[e1]]);
            const std::int32_t mi = static_cast<std::int32_t>(out.vertices.size());
            out.vertices.push_back(m);
            // Both halves keep the triangle's winding: replace corner e1, then corner e0, by m.
            std::array<std::int32_t, 3> first = tri, second = tri;
            // Splitting edge 1-2 of (0, 1, 2) at new vertex 3 gives (0, 1, 3) and (0, 3, 2). The
            // first half returns to slot i and is measured again by the inner loop.
            first[e1] = mi;
            second[e0] = mi;
            out.triangles[i] = first;
            out.triangles.push_back(second);
        }
    }
}

// Visible here means within the frustum; occlusion and facing are not considered.
bool visibleFaces(const MeshModel& mesh, const matrix4d& transform, const Calibration& calibration,
                  const std::vector<bool>& pagePresent, std::vector<std::int32_t>& out) {
    const auto& faces = mesh.mesh().faces;
    const auto& uvFaces = mesh.texMesh().texFaces;
    // Checked before out is cleared, so a failed call keeps the caller's list. Equal counts also
    // make uvFaces[f] valid for each face index.
    if (faces.size() != uvFaces.size())
        return false;
    out.clear();
    const ViewProjector projector(mesh, transform, calibration);
    bool onPresentPage = false;
    for (std::size_t f = 0; f < faces.size(); ++f) {
        if (!projector.faceInFrustum(static_cast<std::int32_t>(f)))
            continue;
        out.push_back(static_cast<std::int32_t>(f));
        const std::int32_t page = uvFaces[f].page;
        // The page only decides whether the list is kept: faces on absent pages, or on page -1,
        // stay in it as long as one listed face has a present page.
        if (page >= 0 && static_cast<std::size_t>(page) < pagePresent.size() && pagePresent[page])
            onPresentPage = true;
    }
    if (!onPresentPage)
        out.clear();
    return true;
}
