#pragma once

#include <cstdint>
#include <set>

#include "numerics/matrix.h"

class DenseCloud;
class Frame;
class MeshModel;
class ProgressCallback;
struct Mesh;
struct MeshFace;

// Builds an arbitrary-surface mesh from a dense cloud without bridging holes: the moving-least-
// squares surface of the points is sampled on a regular grid over the region, one block of about
// 256 nodes per axis at a time, and its zero level is extracted by block marching cubes. Nodes
// without support stay empty, so the mesh ends where the data ends. Vertex colours are the point
// colours averaged with the surface's weights. One builder serves one build; the sampling of each
// block runs on all OpenMP threads and gives the same mesh at any thread count.
class MlsMeshBuilder {
public:
    // Dense-cloud classes whose points are used; empty = every class.
    std::set<int> classes;
    Region region;
    // Grid cell size, and the support radius given to every point.
    double resolution = 0;
    // Nodes of the whole grid, and cells per block, per axis.
    int32_t gridSize[3] = {0, 0, 0};
    int32_t blockSize[3] = {0, 0, 0};

    MlsMeshBuilder();

    // Meshes the frame's dense cloud in the region of the frame's chunk into the model (whose
    // vertices and faces are replaced), in chunk coordinates. True when the mesh has a face.
    // False without touching the model when the frame has no cloud or the grid cannot be set up;
    // a cancel thrown by the callback passes through and leaves the model empty.
    bool buildModelMls(Frame& frame, MeshModel& model, ProgressCallback* progress);
    // The same over a given cloud in the builder's region.
    bool buildModelMlsCloud(const DenseCloud& cloud, MeshModel& model, ProgressCallback* progress);

    // Resolution ("dense_cloud/resolution" of the cloud, else the larger horizontal region side
    // / 4096), grid and block sizes, printed. False for a zero region or resolution; also, after
    // printing "Grid size overflow", for a resolution that is negative or not a number or a grid
    // beyond the int32 node counts or whose edges cannot all be told apart.
    bool setUpGrid(const DenseCloud& cloud);
    // Blocks along an axis, and the first node and node count of block k on it: neighbouring
    // blocks share one layer of nodes.
    int32_t blockCount(int axis) const;
    void blockNodes(int axis, int32_t k, int32_t& offset, int32_t& count) const;

    // Samples the surface of the cloud's live points of the wanted classes and extracts the mesh
    // into the model, in region coordinates (the region's centre at the origin, its axes along
    // x, y and z). Needs setUpGrid. False only for a zero region.
    bool generateSurface(const DenseCloud& cloud, MeshModel& model, ProgressCallback* progress);
    // Region coordinates to chunk coordinates; false, with nothing changed, for a zero region.
    bool toChunkCoordinates(MeshModel& model) const;
};

// First, second, then third vertex index, as unsigned numbers.
bool faceIndexLess(const MeshFace& a, const MeshFace& b);
// Keeps, in order, the faces with three different vertices.
void removeDegenerateFaces(Mesh& mesh);
// Sorts the faces and keeps the first of every run with equal indices, after rotating each face
// (winding kept) while its second index is below its first, at most twice: (7, 3, 5) becomes
// (3, 5, 7) and goes, but (5, 7, 3) is left as it is and stays. Flipped twins stay.
void removeDuplicateFaces(Mesh& mesh);
