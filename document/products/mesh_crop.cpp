// Cutting a mesh model by planes and regions, and models made of parts of another.
#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

#include "document/photos/metadata.h"
#include "document/products/mesh_model.h"

namespace {

// Calls heard, when set, at every stride-th item of a pass.
struct Beat {
    // Held by reference, so the function given to beat() has to outlive the Beat and the pass that
    // uses it.
    const std::function<void()>& heard;
    size_t stride;
    void operator()(size_t item) const {
        // Item 0 is a multiple of any stride, so beating(0) reports whenever a function is set;
        // the span loops use it that way.
        if (heard && item % stride == 0)
            heard();
    }
};

Beat beat(const std::function<void()>& heard, size_t itemsPerReport) {
    // A stride of 0 becomes 1: it divides in the modulo above, and a span loop stepping by 0 would
    // not end.
    return {heard, std::max<size_t>(itemsPerReport, 1)};
}

// Grows the room of items to wanted, copying a span at a time with a beat between: a reallocation
// of a mesh of millions copies a hundred MB.
template <class T>
void reserveInSpans(std::vector<T>& items, size_t wanted, const Beat& beating) {
    if (items.capacity() >= wanted)
        return;
    std::vector<T> grown;
    // The full room is taken at once, so the inserts below do not reallocate. With 10 items and a
    // stride of 4 the spans are 0-4, 4-8 and 8-10.
    grown.reserve(wanted);
    for (size_t from = 0; from < items.size(); from += beating.stride) {
        beating(0);
        grown.insert(
            grown.end(), items.begin() + static_cast<std::ptrdiff_t>(from),
            items.begin() + static_cast<std::ptrdiff_t>(std::min(items.size(), from + beating.stride)));
    }
    items.swap(grown);
}

}  // namespace

// Packs the faces whose mask state equals keepSet to the front in their old order, then cuts off
// the rest. A face past the end of the mask counts as unset: with mask {1, 0} and three faces,
// keepSet false keeps faces 1 and 2, keepSet true keeps face 0. Vertices are left alone.
void Mesh::filterFaces(const std::vector<uint8_t>& mask, bool keepSet, const std::function<void()>& heard,
                       size_t itemsPerReport) {
    if (faces.empty())
        return;
    const Beat beating = beat(heard, itemsPerReport);
    size_t to = 0;
    for (size_t i = 0; i < faces.size(); ++i) {
        beating(i);
        const bool set = i < mask.size() && mask[i] != 0;
        if (set == keepSet)
            faces[to++] = faces[i];
    }
    faces.resize(to);
}

// Takes in vertices that no face uses. With no vertices the box stays inverted, its min above its
// max.
box3f meshBoundingBox(const std::vector<MeshVertex>& vertices) {
    box3f box = box3f::empty();
    for (const MeshVertex& v : vertices)
        extendBox(box, vector3f{v.x, v.y, v.z});
    return box;
}

// Corner indices must lie within vertices, as they index renumber unchecked. The survivors keep
// their order: with 4 vertices and one face (1, 3, 2), renumber becomes {-1, 0, 1, 2} and the face
// (0, 2, 1).
void Mesh::removeUnusedVertices(const std::function<void()>& heard, size_t itemsPerReport) {
    const Beat beating = beat(heard, itemsPerReport);
    std::vector<int32_t> renumber(vertices.size(), -1);
    for (size_t f = 0; f < faces.size(); ++f) {
        beating(f);
        for (int32_t v : faces[f].vertices)
            renumber[static_cast<size_t>(v)] = 0;
    }
    int32_t next = 0;
    for (size_t i = 0; i < vertices.size(); ++i) {
        beating(i);
        if (renumber[i] < 0)
            continue;
        renumber[i] = next;
        // next never exceeds i, so this overwrites a vertex that has already been moved or
        // dropped, or the vertex itself.
        vertices[static_cast<size_t>(next++)] = vertices[i];
    }
    vertices.resize(static_cast<size_t>(next));
    // Renumbered in spans with a report between, each span across the threads.
    const int64_t count = static_cast<int64_t>(faces.size());
    // Without a listener the whole list is one span, so the parallel loop is not split.
    const int64_t span = heard ? static_cast<int64_t>(beating.stride) : std::max<int64_t>(count, 1);
    for (int64_t from = 0; from < count; from += span) {
        if (from > 0)
            beating(0);
        const int64_t to = std::min(count, from + span);
#pragma omp parallel for schedule(static) if (to - from >= 65536)
        // Threads write separate faces and only read renumber, so no locking is needed.
        for (int64_t f = from; f < to; ++f)
            for (int32_t& v : faces[static_cast<size_t>(f)].vertices)
                v = renumber[static_cast<size_t>(v)];
    }
}

namespace {

// Separate bits, so that the sides of several corners can be joined with |: Inside | Outside (3)
// is a crossing, Inside | OnPlane (5) is not.
enum Side : uint8_t { Inside = 1, Outside = 2, OnPlane = 4 };

// The clipping state of one cut: per-vertex distances and sides, and the vertex made on each
// crossing edge, shared by the two faces of the edge.
struct PlaneCut {
    Mesh& mesh;
    // distance and side run parallel to mesh.vertices; a vertex added during the cut needs an
    // entry in both.
    std::vector<float> distance;
    std::vector<uint8_t> side;
    std::map<std::pair<int32_t, int32_t>, int32_t> edgeVertices;

    // Called for an edge with one end Inside and the other Outside. r is the share of the way from
    // p to q where the distance reaches 0: distances 1 and -3 give r = 1 / 4, so the point is a
    // quarter of q and three quarters of p.
    int32_t edgeVertex(int32_t p, int32_t q) {
        // The smaller index goes first, so two faces that walk the edge in opposite directions
        // find the same vertex and no crack opens between them.
        const std::pair<int32_t, int32_t> key(std::min(p, q), std::max(p, q));
        const auto found = edgeVertices.find(key);
        if (found != edgeVertices.end())
            return found->second;
        const float r = distance[static_cast<size_t>(p)] /
                        (distance[static_cast<size_t>(p)] - distance[static_cast<size_t>(q)]);
        // Copies, not references: the push_back below may move the vertex array.
        const MeshVertex a = mesh.vertices[static_cast<size_t>(p)];
        const MeshVertex b = mesh.vertices[static_cast<size_t>(q)];
        MeshVertex v;
        v.x = r * b.x + (1 - r) * a.x;
        v.y = r * b.y + (1 - r) * a.y;
        v.z = r * b.z + (1 - r) * a.z;
        v.red = static_cast<uint8_t>(r * b.red + (1 - r) * a.red);
        v.green = static_cast<uint8_t>(r * b.green + (1 - r) * a.green);
        v.blue = static_cast<uint8_t>(r * b.blue + (1 - r) * a.blue);
        const int32_t index = static_cast<int32_t>(mesh.vertices.size());
        mesh.vertices.push_back(v);
        distance.push_back(0);
        side.push_back(OnPlane);
        edgeVertices[key] = index;
        return index;
    }

    // Face f crosses the plane: its corners along its edges, 3 or 4 of them.
    void clip(size_t f) {
        const MeshFace face = mesh.faces[f];
        int32_t corners[4];
        int n = 0;
        // Each edge p-q adds its crossing point, if it has one, and then q if q is kept. Corners
        // Inside, Outside, Outside give the point on 0-1, the point on 2-0 and corner 0. Inside,
        // Inside, Outside give corner 1, the points on 1-2 and 2-0, and corner 0.
        for (int k = 0; k < 3; ++k) {
            const int32_t p = face.vertices[k], q = face.vertices[(k + 1) % 3];
            const uint8_t e = side[static_cast<size_t>(p)] | side[static_cast<size_t>(q)];
            // Neither end is inside: the edge adds nothing but an end on the plane, which closes a
            // face with corners Inside, Outside, OnPlane.
            if (!(e & Inside)) {
                if (side[static_cast<size_t>(q)] == OnPlane)
                    corners[n++] = q;
            } else if (e & Outside) {
                corners[n++] = edgeVertex(p, q);
                if (side[static_cast<size_t>(p)] == Outside)
                    corners[n++] = q;
            } else {
                corners[n++] = q;
            }
        }
        // Only the corners are replaced, so the face keeps its flags.
        std::copy(corners, corners + 3, mesh.faces[f].vertices);
        // Four corners are split from corner 0 into 0-1-2 and 0-2-3, which keeps the winding. The
        // new face goes to the end, past the faces the caller is walking.
        if (n == 4) {
            MeshFace extra;
            extra.vertices[0] = corners[0];
            extra.vertices[1] = corners[2];
            extra.vertices[2] = corners[3];
            mesh.faces.push_back(extra);
        }
    }
};

}  // namespace

// Keeps the side where normal * v >= offset. The distances scale with the length of the normal, so
// tolerance is in model units for a unit normal. A mesh without faces returns at once and keeps
// its vertices.
bool MeshModel::cutByPlane(const vector3d& normal, double offset, double tolerance,
                           const std::function<void()>& heard, size_t itemsPerReport) {
    if (mesh_.faces.empty() || mesh_.vertices.empty())
        return true;
    const Beat beating = beat(heard, itemsPerReport);
    PlaneCut cut{mesh_, {}, {}, {}};
    cut.distance.reserve(mesh_.vertices.size());
    cut.side.reserve(mesh_.vertices.size());
    for (size_t i = 0; i < mesh_.vertices.size(); ++i) {
        beating(i);
        const MeshVertex& v = mesh_.vertices[i];
        const double d = normal.x * v.x + normal.y * v.y + normal.z * v.z - offset;
        cut.distance.push_back(static_cast<float>(d));
        // Inside is tested first, so with tolerance 0 a distance of 0 is Inside. With tolerance
        // 0.5, a distance of 0.5 is Inside, 0 is OnPlane and -0.5 is Outside.
        cut.side.push_back(d >= tolerance ? Inside : (d <= -tolerance ? Outside : OnPlane));
    }
    // Taken before the cut: faces that clip() appends are already on the kept side and are not
    // visited again.
    const size_t original = mesh_.faces.size();
    const auto sides = [&](const MeshFace& face) {
        return cut.side[static_cast<size_t>(face.vertices[0])] |
               cut.side[static_cast<size_t>(face.vertices[1])] |
               cut.side[static_cast<size_t>(face.vertices[2])];
    };
    if (heard) {
        // A crossing face adds at most one face and two vertices: room made here, where it reports.
        size_t crossing = 0;
        for (size_t f = 0; f < original; ++f) {
            beating(f);
            const int s = sides(mesh_.faces[f]);
            crossing += (s & Inside) && (s & Outside);
        }
        reserveInSpans(mesh_.faces, original + crossing, beating);
        reserveInSpans(mesh_.vertices, mesh_.vertices.size() + 2 * crossing, beating);
    }
    for (size_t f = 0; f < original; ++f) {
        beating(f);
        const int s = sides(mesh_.faces[f]);
        // A face with no Inside corner goes, even one lying wholly on the plane. It is marked with
        // -1 here and taken out below, so face numbers hold still during the loop.
        if (!(s & Inside))
            std::fill(mesh_.faces[f].vertices, mesh_.faces[f].vertices + 3, -1);
        else if (s & Outside)
            cut.clip(f);
    }
    std::vector<uint8_t> removed(mesh_.faces.size());
    for (size_t f = 0; f < removed.size(); ++f) {
        beating(f);
        removed[f] = mesh_.faces[f].vertices[0] < 0;
    }
    mesh_.filterFaces(removed, false, heard, itemsPerReport);
    // Has to follow filterFaces: a face still marked -1 would index outside renumber.
    mesh_.removeUnusedVertices(heard, itemsPerReport);
    return true;
}

// Cuts by the six sides of the region in turn, each on the result of the one before. The cuts drop
// and append faces without touching the texture faces, which pair with them by position, so the
// texture data goes first. The undo history goes even if nothing is cut off.
bool MeshModel::cropToRegion(const Region& region, double tolerance, const std::function<void()>& heard,
                             size_t itemsPerReport) {
    clearTexMesh();
    textures_.clear();
    clearHistory();
    bool result = true;
    for (double sign : {-1.0, 1.0}) {
        for (int k = 0; k < 3; ++k) {
            // Column k of the rotation is the region's axis k; the sign turns it inward for either
            // of the two opposite sides.
            const vector3d axis =
                sign * vector3d{region.rotation(0, k), region.rotation(1, k), region.rotation(2, k)};
            // With centre 0.5 and size 2 along x, sign -1 gives offset -0.5 - 1 = -1.5, keeping x
            // <= 1.5, and sign 1 gives 0.5 - 1 = -0.5, keeping x >= -0.5.
            result = cutByPlane(axis, dot(axis, region.center) - region.size[k] / 2, tolerance, heard,
                                itemsPerReport);
        }
    }
    return result;
}

namespace {

// A new model with the given vertices and faces and the colours of source.
std::shared_ptr<MeshModel> modelLike(const MeshModel& source, Mesh mesh) {
    std::shared_ptr<MeshModel> model = MeshModel::create();
    model->mesh() = std::move(mesh);
    model->setColour(source.colour());
    model->setHasColours(source.hasColours());
    return model;
}

}  // namespace

// Vertices are numbered by first use: listing face (1, 3, 2) makes it (0, 1, 2). A face listed
// twice is added twice on the same vertices. Textures are not taken along.
std::shared_ptr<MeshModel> MeshModel::extractFaces(const MeshModel& source,
                                                   const std::vector<int32_t>& faceIndices) {
    const Mesh& from = source.mesh();
    std::vector<int32_t> renumber(from.vertices.size(), -1);
    Mesh mesh;
    for (int32_t f : faceIndices) {
        // A negative index turns into a huge unsigned one, so it is skipped like one past the end.
        if (static_cast<uint32_t>(f) >= from.faces.size())
            continue;
        MeshFace face = from.faces[static_cast<size_t>(f)];
        for (int32_t& v : face.vertices) {
            int32_t& index = renumber[static_cast<size_t>(v)];
            if (index < 0) {
                index = static_cast<int32_t>(mesh.vertices.size());
                mesh.vertices.push_back(from.vertices[static_cast<size_t>(v)]);
            }
            v = index;
        }
        mesh.faces.push_back(face);
    }
    std::shared_ptr<MeshModel> model = modelLike(source, std::move(mesh));
    model->meta_ = source.meta_->clone();
    return model;
}

// Copies the faces whose extent overlaps the region on all three of its axes, then lets
// cropToRegion() cut them exactly. The first step spares copying the whole source, which stays
// unchanged.
std::shared_ptr<MeshModel> MeshModel::cropCopy(const MeshModel& source, const Region& region,
                                               double tolerance) {
    const Mesh& from = source.mesh();
    const auto local = [&](const MeshVertex& v, int k) {
        const vector3d d = vector3d{v.x, v.y, v.z} - region.center;
        return region.rotation(0, k) * d.x + region.rotation(1, k) * d.y + region.rotation(2, k) * d.z;
    };
    std::vector<uint8_t> keep(from.faces.size(), 0), used(from.vertices.size(), 0);
    for (size_t f = 0; f < from.faces.size(); ++f) {
        bool retained = true;
        for (int k = 0; k < 3 && retained; ++k) {
            double lo = HUGE_VAL, hi = -HUGE_VAL;
            for (int32_t v : from.faces[f].vertices) {
                const double c = local(from.vertices[static_cast<size_t>(v)], k);
                lo = std::min(lo, c);
                hi = std::max(hi, c);
            }
            // Extents that just touch the region are retained. With half size 1, a face spanning 0
            // to 2.5 from the centre stays, and one starting at 9.5 goes.
            retained = !(hi < -region.size[k] / 2 || lo > region.size[k] / 2);
        }
        keep[f] = retained;
        if (retained)
            for (int32_t v : from.faces[f].vertices)
                used[static_cast<size_t>(v)] = 1;
    }
    std::vector<int32_t> renumber(from.vertices.size(), -1);
    Mesh mesh;
    // Unlike in extractFaces, the vertices keep the order of the source.
    for (size_t v = 0; v < from.vertices.size(); ++v)
        if (used[v]) {
            renumber[v] = static_cast<int32_t>(mesh.vertices.size());
            mesh.vertices.push_back(from.vertices[v]);
        }
    for (size_t f = 0; f < from.faces.size(); ++f) {
        if (!keep[f])
            continue;
        MeshFace face = from.faces[f];
        for (int32_t& v : face.vertices)
            v = renumber[static_cast<size_t>(v)];
        mesh.faces.push_back(face);
    }
    std::shared_ptr<MeshModel> model = modelLike(source, std::move(mesh));
    model->meta_ = source.meta_->clone();
    model->cropToRegion(region, tolerance);
    return model;
}
