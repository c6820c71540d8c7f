#pragma once

// Height-field meshes: one height per cell of a regular grid laid over the first two axes of
// the chunk's region, triangulated by greedy insertion and mapped into chunk coordinates. The
// filtered builder rasterises the dense cloud and only cleans the grid (median pass, small-hole
// filler); the grid builder fills the whole grid by interpolation from the sparse or the dense
// cloud and, with minCameras >= 1, masks the cells too few cameras see.
//
// Grid: columns x rows floats, row-major, columns along the region's local x; cell width
// s.x / columns, depth s.y / rows; kNoHeight marks a cell without height. Mesh vertices sit at
// cell centres. Both builders leave vertex colours at zero and replace the model's vertices and
// faces only on success; progress may be null and a cancel raises aborted before the model
// changes.

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "numerics/matrix.h"

class Chunk;
class DenseCloud;
class Frame;
class MeshModel;
class PointCloud;
class ProgressCallback;

struct HeightFieldFilteredBuilder {
    std::uint64_t largestHole = 100;  // cells; 0 skips the small-hole filler
    std::uint64_t faceCount = 0;      // target; 0 or 1: none
    Region region{};
    std::set<int> classes;  // empty: every class
    std::uint64_t columns = 0, rows = 0;
    double resolution = 0.0;

    HeightFieldFilteredBuilder();
};

struct HeightFieldGridBuilder {
    std::uint64_t faceCount = 0;
    std::int32_t minCameras = 0;  // cameras needed to keep a cell; 0 skips the border filter
    Region region{};
    std::set<int> classes;
    std::uint64_t columns = 0, rows = 0;
    double resolution = 0.0;

    HeightFieldGridBuilder();
};

// Resolution from the cloud's "dense_cloud/resolution", else the larger region side / 4096.
// False for an all-zero region and, after printing "Grid size overflow", for a resolution that
// is not positive or a grid too large: a side beyond the int32 range of the triangulation or a
// cell count whose float grid cannot be addressed.
bool computeGridSize(HeightFieldFilteredBuilder& builder, const DenseCloud& cloud);

bool buildHeightFieldFiltered(HeightFieldFilteredBuilder& builder, const Frame& frame, MeshModel& model,
                              ProgressCallback* progress);
// Sparse source: the frame's tie points; dense source: its dense cloud (with the builder's
// classes). False when that cloud is missing, the region is all zero, the source has no usable
// resolution or the grid is too large, or the interpolation or border filter fails.
bool buildHeightFieldGrid(HeightFieldGridBuilder& builder, const Frame& frame, MeshModel& model,
                          ProgressCallback* progress, bool denseSource);

// Triangulates the grid by greedy insertion to faceCount / 2 points (faceCount < 2: until the
// largest error is below half a mean cell) and writes the mesh in grid units (cell centres,
// heights as stored) into the model. Cells without height, and with a mask cells whose byte is
// 0, get no vertex, and faces touching them are dropped; masked cells with a height are first
// lowered by 10 x resolution so that the border is inserted early. The grid is consumed. True.
bool meshFromHeightGrid(MeshModel& model, float* heights, std::uint64_t columns, std::uint64_t rows,
                        const std::uint8_t* mask, double cellSize, double resolution, std::uint64_t faceCount,
                        ProgressCallback* progress);
// Maps grid-unit vertices into chunk coordinates: x and y scaled by the cell size, heights
// measured from the region's bottom face (fromBottom) or its centre plane. False for an
// all-zero region.
bool gridToChunkCoordinates(MeshModel& model, const Region& region, std::uint64_t columns, std::uint64_t rows,
                            bool fromBottom);
