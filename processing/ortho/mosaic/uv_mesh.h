#pragma once

// The UV mesh: a triangle mesh whose vertices carry a 3D position and three mapped coordinates
// (for the orthomosaic: planar x, planar y and the height above the output plane, relative to the
// mosaic origin), and the planar renderer's settings record that holds one. The orthomosaic code
// creates UV meshes, fills them, compacts them and splits their long edges before partitioning
// them; the renderer draws them.

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "foundation/image.h"
#include "numerics/matrix.h"

namespace geom {

// A triangle mesh as its vertex list followed by its face list.
template <class Vertex, class Face>
class BaseTriMesh {
public:
    std::vector<Vertex> vertices;
    std::vector<Face> faces;
};

}  // namespace geom

class UVMesh;

// The planar renderer's settings and the mesh it draws. A new one has the default channel layout
// (count 0, every role -1) and no mesh.
struct MeshRenderer {
    // 24 bytes; new vertices (resizing the vertex list) are all zeros.
    struct UVMeshVertex {
        vector3f position;  // x, y, z
        vector3f mapped;    // planar x, planar y, height
    };
    // Three vertex indices in winding order.
    struct UVMeshFace {
        uint32_t vertices[3] = {0, 0, 0};
    };

    int32_t blendingMode = 0;
    int32_t fillHoles = 0;
    float emptyValue = 0;  // stored in height-map cells no face covers
    ChannelLayout channelLayout;
    std::shared_ptr<UVMesh> mesh;

    // The planar coverage of the mesh over a width x height grid spanning the rectangle from
    // minCorner to maxCorner of the mapped x, y: 255 where a face covers the cell centre
    // (minCorner + (i + 0.5, j + 0.5) / size x extent, under the texture scan rule), 0 elsewhere.
    // Faces whose normalised box misses the rectangle are skipped; the rest are drawn in parallel
    // row bands, each walking the faces in order, so the mask is the same at any thread count. The
    // mesh must be set and max must exceed min on both axes.
    std::unique_ptr<image<unsigned char>> renderMask(uint64_t width, uint64_t height,
                                                     const std::array<float, 2>& minCorner,
                                                     const std::array<float, 2>& maxCorner) const;
    // The largest mapped height of the faces over each cell's lower corner (minCorner + (i, j) /
    // size x extent, no half-cell shift), emptyValue where no face lies; on equal heights the
    // earlier face stays. Drawn in face order on the calling thread.
    std::unique_ptr<image<float>> renderHeight(uint64_t width, uint64_t height,
                                               const std::array<float, 2>& minCorner,
                                               const std::array<float, 2>& maxCorner) const;
    // The same with the rectangle as (min x, min y, max x, max y).
    std::unique_ptr<image<unsigned char>> renderMask(uint64_t width, uint64_t height,
                                                     const std::array<float, 4>& box) const {
        return renderMask(width, height, {box[0], box[1]}, {box[2], box[3]});
    }
    std::unique_ptr<image<float>> renderHeight(uint64_t width, uint64_t height,
                                               const std::array<float, 4>& box) const {
        return renderHeight(width, height, {box[0], box[1]}, {box[2], box[3]});
    }
};
static_assert(sizeof(MeshRenderer::UVMeshVertex) == 24, "UV mesh vertices are six floats");
static_assert(sizeof(MeshRenderer::UVMeshFace) == 12, "UV mesh faces are three 32-bit indices");

// Held by shared pointer (makeUVMesh). The operations below change the mesh in place and must not
// run while it is being read elsewhere. Face indices must lie within the vertex list.
class UVMesh : public geom::BaseTriMesh<MeshRenderer::UVMeshVertex, MeshRenderer::UVMeshFace> {
public:
    using UVMeshVertex = MeshRenderer::UVMeshVertex;
    using UVMeshFace = MeshRenderer::UVMeshFace;

    // Removes the vertices no face uses; the others keep their order (all six floats) and the
    // faces are renumbered. The renumbering runs in parallel over the faces, with the same result
    // at any thread count.
    void compact();

    // Axis-aligned box of the vertex positions; an empty mesh gives the inverted start box
    // (min +3.4028235e38, max -3.4028235e38 on every axis).
    box3f bounds() const;

    // Splits faces until no face has an edge whose squared length (single precision) reaches
    // threshold²: walks the faces in order, faces appended on the way included; a face's longest
    // edge k (the earliest among equal ones; edge k runs from corner k to corner k + 1) gets a new
    // vertex m at the mean of its two ends (all six floats), the face (s, t, o) keeps its slot as
    // (m, t, o) in corner order and (s, m, o) is appended, and the same face is examined again.
    // Split edges are not shared: a neighbour across such an edge gets a coincident vertex of its
    // own when it is split too. An edge whose midpoint coincides with one of its ends (a zero-length
    // edge, or one a single float step long) is never split, so the walk always ends. A threshold
    // that is not above 0 (or NaN) splits nothing.
    void splitLongEdges(float threshold);
};

// A new empty UV mesh.
void makeUVMesh(std::shared_ptr<UVMesh>& mesh);
