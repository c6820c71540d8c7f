/*
 * Turns one triangle mesh into a tree of smaller ones and reassembles chosen pieces. setModel
 * copies positions and indices, and tessellate refines them before the caller writes the planar
 * coordinates. build then runs split on one node after another; split measures the node, sorts its
 * faces into two sides and has makeChild copy each side out. A node's mesh pointer carries the
 * state that readers rely on: leaves collects the nodes that still have one, and selectMesh passes
 * those, with flags, to mergeLeafMeshes.
 */
#include "processing/ortho/mosaic/mesh_partition.h"

#include <cstddef>
#include <iostream>
#include <limits>

#include "document/products/mesh_model.h"

namespace {

constexpr float kFloatMax = std::numeric_limits<float>::max();
// Marks a parent vertex that no face of the current side uses. New numbers count up from zero, so
// they stay clear of it below 2^32 - 1 vertices.
constexpr uint32_t kUnused = std::numeric_limits<uint32_t>::max();

// The child of one side: that side's faces in order, and the vertices they use, renumbered in
// the parent's order. number is scratch of one entry per parent vertex.
std::shared_ptr<MeshPartition> makeChild(const UVMesh& parent, const std::vector<uint8_t>& side,
                                         uint8_t which, std::vector<uint32_t>& number) {
    // Both children share this scratch, so marks left by the first call would bring its vertices
    // into the second child.
    std::fill(number.begin(), number.end(), kUnused);
    size_t faceCount = 0;
    for (size_t f = 0; f < parent.faces.size(); ++f)
        if (side[f] == which) {
            ++faceCount;
            // Zero is only a mark here. The numbers are given in a later pass over the vertices,
            // which keeps their order independent of the face order.
            for (const uint32_t v : parent.faces[f].vertices)
                number[v] = 0;
        }
    auto mesh = std::make_shared<UVMesh>();
    uint32_t next = 0;
    for (size_t v = 0; v < number.size(); ++v)
        if (number[v] != kUnused) {
            // If vertices 1, 3, 5 and 6 are used, they become 0, 1, 2 and 3, and a face (5, 6, 3)
            // becomes (2, 3, 1).
            number[v] = next++;
            mesh->vertices.push_back(parent.vertices[v]);
        }
    mesh->faces.reserve(faceCount);
    for (size_t f = 0; f < parent.faces.size(); ++f)
        if (side[f] == which) {
            MeshRenderer::UVMeshFace face;
            for (int k = 0; k < 3; ++k)
                face.vertices[k] = number[parent.faces[f].vertices[k]];
            mesh->faces.push_back(face);
        }
    auto child = std::make_shared<MeshPartition>();
    child->mesh = std::move(mesh);
    return child;
}

}  // namespace

MeshPartition::MeshPartition() : bounds{kFloatMax, kFloatMax, -kFloatMax, -kFloatMax} {
    setIdentityTransform(box);
}

MeshPartition::~MeshPartition() {
    // Grandchildren are taken over before a child dies, so no destructor below recurses.
    std::vector<std::shared_ptr<MeshPartition>> pending = std::move(children);
    children.clear();
    while (!pending.empty()) {
        std::shared_ptr<MeshPartition> node = std::move(pending.back());
        pending.pop_back();
        // A count of one means this handle is the last owner, so the node dies at the end of the
        // pass, by then without children. A node held elsewhere keeps its subtree.
        if (node.use_count() == 1) {
            for (auto& child : node->children)
                pending.push_back(std::move(child));
            node->children.clear();
        }
    }
    mesh.reset();
}

Region MeshPartition::emptyBox() {
    Region region;
    identityMatrix3x3(region.rotation);
    const double inf = std::numeric_limits<double>::infinity();
    region.size = {-inf, -inf, -inf};
    return region;
}

void MeshPartition::setModel(const MeshModel* model) {
    // Done before the null check, so that a missing model still replaces the old mesh.
    makeUVMesh(mesh);
    if (!model)
        return;
    const Mesh& source = model->mesh();
    mesh->faces.resize(source.faces.size());
    for (size_t f = 0; f < source.faces.size(); ++f)
        for (int k = 0; k < 3; ++k)
            mesh->faces[f].vertices[k] = static_cast<uint32_t>(source.faces[f].vertices[k]);
    mesh->vertices.resize(source.vertices.size());
    for (size_t v = 0; v < source.vertices.size(); ++v)
        mesh->vertices[v].position = {source.vertices[v].x, source.vertices[v].y, source.vertices[v].z};
    // Has to precede tessellate: stray vertices would widen the box that sets the edge threshold.
    mesh->compact();
    tessellate();
}

void MeshPartition::tessellate() {
    if (!mesh)
        makeUVMesh(mesh);
    // This local hides the member box, which is left for split to fill.
    const box3f box = mesh->bounds();
    std::cout << "tessellating mesh... " << std::flush;
    const size_t before = mesh->faces.size();
    // Sides of 10, 8.66 and 0 give 18.66 / 3 * 0.05 = 0.311; a flat axis still counts in the mean.
    const float t = ((box.max.x + box.max.y + box.max.z) - box.min.x - box.min.y - box.min.z) / 3.f * 0.05f;
    mesh->splitLongEdges(t);
    std::cout << "done (" << before << " -> " << mesh->faces.size() << " faces)" << std::endl;
}

void MeshPartition::build(const matrix3d& R, uint64_t maxFaces) {
    std::vector<MeshPartition*> stack{this};
    while (!stack.empty()) {
        MeshPartition* node = stack.back();
        stack.pop_back();
        node->split(R, maxFaces);
        // The second child is taken off the stack first. The order does not affect the tree, since
        // split works on its own node alone.
        for (const auto& child : node->children)
            stack.push_back(child.get());
    }
}

void MeshPartition::split(const matrix3d& R, uint64_t maxFaces) {
    static const UVMesh none;
    // A null mesh is handled as an empty one, so splitting an inner node again would reset its box
    // and bounds.
    const UVMesh& m = mesh ? *mesh : none;

    // Box in the frame of R and the planar rectangle.
    const double big = std::numeric_limits<double>::max();
    vector3d lo(big, big, big), hi(-big, -big, -big);
    Bounds b{kFloatMax, kFloatMax, -kFloatMax, -kFloatMax};
    for (const MeshRenderer::UVMeshVertex& v : m.vertices) {
        const double x = v.position.x, y = v.position.y, z = v.position.z;
        for (int a = 0; a < 3; ++a) {
            const double p = R(a, 0) * x + R(a, 1) * y + R(a, 2) * z;
            if (p < lo[a])
                lo[a] = p;
            // Not an else of the test above, because the first vertex has to set both ends.
            if (p > hi[a])
                hi[a] = p;
        }
        if (v.mapped.x < b[0])
            b[0] = v.mapped.x;
        if (v.mapped.y < b[1])
            b[1] = v.mapped.y;
        if (v.mapped.x > b[2])
            b[2] = v.mapped.x;
        if (v.mapped.y > b[3])
            b[3] = v.mapped.y;
    }
    // Stored before the early return, so a node without vertices gets reversed limits, which
    // selectMesh rejects for ordinary rectangles.
    bounds = b;
    if (m.vertices.empty()) {
        box = emptyBox();
        return;
    }
    vector3d mid, size;
    for (int a = 0; a < 3; ++a) {
        mid[a] = (lo[a] + hi[a]) * 0.5;
        size[a] = hi[a] - lo[a];
    }
    box.rotation = invertMatrix3x3(R);
    // The middle was found in the frame of R and is turned back into model coordinates. With a
    // quarter turn (x' = y, y' = -x), a middle of (2.5, -3.5, 4) becomes the centre (3.5, 2.5, 4).
    transformVector3(box.rotation, mid, false, box.center);
    box.size = size;

    const size_t faceCount = m.faces.size();
    if (faceCount <= maxFaces)
        return;
    int axis = 0;
    if (size[1] > size[axis])
        axis = 1;
    if (size[2] > size[axis])
        axis = 2;
    // The largest size being zero means that all vertices coincide.
    if (size[axis] == 0)
        return;

    std::vector<uint8_t> side(faceCount);
    size_t upper = 0;
    for (size_t f = 0; f < faceCount; ++f) {
        const uint32_t* c = m.faces[f].vertices;
        const vector3f& p0 = m.vertices[c[0]].position;
        const vector3f& p1 = m.vertices[c[1]].position;
        const vector3f& p2 = m.vertices[c[2]].position;
        const float sx = p0.x + p1.x + p2.x, sy = p0.y + p1.y + p2.y, sz = p0.z + p1.z + p2.z;
        const double cx = sx / 3.0, cy = sy / 3.0, cz = sz / 3.0;
        const double along = R(axis, 0) * cx + R(axis, 1) * cy + R(axis, 2) * cz;
        // Centroid and middle are compared in the same frame, that of R.
        side[f] = along > mid[axis] ? 1 : 0;
        upper += side[f];
    }
    // With x from 0 to 3 the middle is 1.5; two faces that both have their centroid at x = 1 land
    // in the lower side, so upper is 0. Requiring both sides to be filled gives each child fewer
    // faces than its parent, which is what ends build.
    if (upper == 0 || upper == faceCount)
        return;

    std::vector<uint32_t> number(m.vertices.size());
    children.push_back(makeChild(m, side, 0, number));
    children.push_back(makeChild(m, side, 1, number));
    // Must come last, because m refers to this mesh. The null pointer then marks the node as an
    // inner one for leaves.
    mesh.reset();
}

std::vector<const MeshPartition*> MeshPartition::leaves() const {
    std::vector<const MeshPartition*> out;
    std::vector<const MeshPartition*> stack{this};
    while (!stack.empty()) {
        const MeshPartition* node = stack.back();
        stack.pop_back();
        if (node->mesh)
            out.push_back(node);
        // Pushed in reverse so that the first child comes off the stack first.
        for (auto child = node->children.rbegin(); child != node->children.rend(); ++child)
            stack.push_back(child->get());
    }
    return out;
}

std::shared_ptr<UVMesh> MeshPartition::selectMesh(float x0, float y0, float x1, float y1) const {
    const std::vector<const MeshPartition*> cells = leaves();
    std::vector<uint8_t> flags(cells.size());
    for (size_t i = 0; i < cells.size(); ++i) {
        const Bounds& b = cells[i]->bounds;
        // Whole leaves are chosen, not single faces: a leaf spanning x 10 to 11 is taken entirely
        // for a rectangle starting at 10.5, so the result may reach outside it.
        flags[i] = (x0 > b[2] || b[0] > x1 || y0 > b[3] || b[1] > y1) ? 0 : 1;
    }
    return mergeLeafMeshes(cells, flags);
}

std::shared_ptr<UVMesh> mergeLeafMeshes(const std::vector<const MeshPartition*>& leaves,
                                        const std::vector<uint8_t>& flags) {
    auto merged = std::make_shared<UVMesh>();
    // Used by both passes, so the reserved sizes match what is appended. Each test guards the next
    // one.
    auto chosen = [&](size_t i) { return i < flags.size() && flags[i] != 0 && leaves[i] && leaves[i]->mesh; };
    size_t vertexCount = 0, faceCount = 0;
    for (size_t i = 0; i < leaves.size(); ++i)
        if (chosen(i)) {
            vertexCount += leaves[i]->mesh->vertices.size();
            faceCount += leaves[i]->mesh->faces.size();
        }
    merged->vertices.reserve(vertexCount);
    merged->faces.reserve(faceCount);
    for (size_t i = 0; i < leaves.size(); ++i) {
        if (!chosen(i))
            continue;
        const UVMesh& leaf = *leaves[i]->mesh;
        // Read before this leaf's vertices are appended. After a first leaf of 3 vertices, a face
        // (4, 3, 0) becomes (7, 6, 3).
        const uint32_t offset = static_cast<uint32_t>(merged->vertices.size());
        // The face is taken by value, so raising its indices leaves the tree's own mesh unchanged.
        for (MeshRenderer::UVMeshFace face : leaf.faces) {
            for (uint32_t& v : face.vertices)
                v += offset;
            merged->faces.push_back(face);
        }
        merged->vertices.insert(merged->vertices.end(), leaf.vertices.begin(), leaf.vertices.end());
    }
    return merged;
}
