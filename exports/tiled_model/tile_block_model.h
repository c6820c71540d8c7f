// The surface of one block of tiles: a trimmed Poisson surface of the dense cloud inside the
// slightly enlarged block, cropped to the chunk's region and decimated to the face budget of the
// level's texture resolution, then cut into the block's tiles.
#pragma once

#include <cstdint>
#include <vector>

#include "exports/tiled_model/tile_grid.h"

class Frame;
class MeshModel;
class ProgressCallback;
class WorldTransform;

// Sum of the faces' areas (per face in single precision, summed in double), in the mesh's units.
double meshArea(const MeshModel& mesh);

// trunc(area · (chunkScale / pixelSize)^2 / faceSize): faces of about faceSize square texture
// pixels at the pixel size. 0 for a non-positive pixel or face size.
uint64_t tileFaceBudget(double area, double chunkScale, double pixelSize, double faceSize);

// Builds the block's surface and fills blockTiles ((x1-x0)·(y1-y0)·(z1-z0) records, block order
// x fastest). True, records untouched, for a block outside the chunk's region, and with empty
// records when the cropped surface has no face; false when the surface builder fails or tile
// cutting does. The block mesh carries "model/resolution" = the level's sampling distance.
bool buildTileBlockModel(const TiledModelExporter& exporter, const TileLevel& level, Frame& frame,
                         const vector3d& origin, const WorldTransform& worldTransform,
                         std::vector<TileMesh>& blockTiles, const TileBlock& block,
                         ProgressCallback* progress);
