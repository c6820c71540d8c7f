#pragma once

// The partitioned mesh an orthomosaic is rendered from: a binary tree over a UV mesh whose leaves
// hold at most a given number of faces, each node with the oriented box of its vertices and the
// rectangle of their planar coordinates, so that the faces under an output tile, and the parts of
// the surface a camera can see, are found without visiting every face.
//
// Use: fill a fresh root with setModel (which also tessellates), write the planar coordinates
// (mapped x, y, z) of every vertex, then build once. From then on the tree is only read, and
// leaves, selectMesh and mergeLeafMeshes may run on several threads at once.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "numerics/matrix.h"
#include "processing/ortho/mosaic/uv_mesh.h"

class MeshModel;

class MeshPartition {
public:
    // Minimum x, minimum y, maximum x, maximum y of the planar coordinates; empty (min > max)
    // until computed.
    using Bounds = std::array<float, 4>;

    // The faces of this node: set on a leaf, null on an inner node once it has been split.
    std::shared_ptr<UVMesh> mesh;
    // None, or two after a split: the lower half along the split axis first.
    std::vector<std::shared_ptr<MeshPartition>> children;
    // Box of the node's vertices: the rotation's columns are the box axes in model coordinates,
    // the centre is in model coordinates and the sizes are full side lengths. A node without
    // vertices gets the empty box (emptyBox).
    Region box;
    Bounds bounds;

    // No mesh, no children, identity box of zero size, empty bounds.
    MeshPartition();
    // Releases the children (without recursion, so deep trees are safe), then the mesh.
    ~MeshPartition();
    MeshPartition(const MeshPartition&) = delete;
    MeshPartition& operator=(const MeshPartition&) = delete;

    // Replaces the mesh by a new one made of the model's positions and faces (the model's face
    // indices lie within its vertices, as the document keeps them), drops the vertices no face
    // uses and tessellates. Without a model the node gets a new empty mesh and nothing is printed.
    // Children, box and bounds are not touched.
    void setModel(const MeshModel* model);

    // Splits every face whose longest edge reaches 5 % of the mean side of the mesh's box
    // (UVMesh::splitLongEdges), printing "tessellating mesh... done (F0 -> F faces)".
    void tessellate();

    // Builds the tree below this node (a root that holds a mesh and has no children), depth first
    // with an explicit stack. R takes model coordinates into the output frame (a rotation);
    // leaves keep at most maxFaces faces unless their faces cannot be separated.
    void build(const matrix3d& R, uint64_t maxFaces);

    // One step of build on this node: its box and bounds, then, when it has more than maxFaces
    // faces, the split at the middle of its longest axis in the frame of R (ties go to the earlier
    // axis). A face goes to the second child when its centroid lies strictly beyond the middle.
    // The node stays a leaf when that axis has no extent or when either side would be empty.
    // Children get their faces in the node's order, and only the vertices those faces use,
    // renumbered in the node's order; the node then releases its mesh.
    void split(const matrix3d& R, uint64_t maxFaces);

    // The nodes that hold a mesh, in pre-order (first child's subtree before the second's).
    std::vector<const MeshPartition*> leaves() const;

    // The merged mesh of the leaves whose bounds meet the rectangle (x0, y0, x1, y1) in planar
    // coordinates; touching counts. Never null: an empty mesh when nothing meets it.
    std::shared_ptr<UVMesh> selectMesh(float x0, float y0, float x1, float y1) const;

    // The box of a node without vertices: contains no point, and its corners are not numbers, so
    // the view-volume test of every frame or fisheye camera fails on it. Identity rotation, zero
    // centre, sizes of minus infinity.
    static Region emptyBox();
};

// A new mesh of the leaves whose flag is non-zero (flags: one byte per leaf; a missing flag counts
// as zero), in leaf order: each leaf's faces with the vertex count so far added to their indices,
// then its vertices unchanged.
std::shared_ptr<UVMesh> mergeLeafMeshes(const std::vector<const MeshPartition*>& leaves,
                                        const std::vector<uint8_t>& flags);
