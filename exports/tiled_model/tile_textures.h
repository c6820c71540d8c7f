// Texture images of the tiles: per camera an image pyramid file written before the levels are
// built, and per block the blending of the cameras' pyramid layers onto the tiles' pages.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exports/tiled_model/tile_grid.h"

class Camera;
class Frame;
class MeshModel;
class ProgressCallback;

// cacheFolder + "/camera" + key + ".jpg".
std::string tileImagePath(const std::string& cacheFolder, int32_t key);

// For every camera of exporter.cameras with a readable photo, writes its pyramid file: the photo as
// 8-bit RGB, then levelCount - 1 successive halvings, as one multi-picture JPEG. Cameras without a
// photo or image get no file. False, after "can't save image: <path>", when a file cannot be
// written; an error of a worker (a cancel) is raised again after the loop. Any thread count gives
// the same files.
bool preprocessTileImages(const TiledModelExporter& exporter, const Frame& frame, int32_t levelCount,
                          const std::string& cacheFolder, ProgressCallback* progress);

// Appends the tile's vertices, faces, UV vertices and UV faces to combined, shifting its page
// numbers by pageBase; appends the tile's pages (1 + its largest page, 1 without UV faces) to
// pageList and advances pageBase by their count. Prints "nfaces: F ntexfaces: T" for a tile whose
// face and UV face counts differ.
void appendTileModel(const TiledModelExporter& exporter, MeshModel& combined, const MeshModel& tile,
                     std::vector<int32_t>& pageList, int32_t& pageBase);

// Blends the pages of the inside tiles (outside tiles only occlude and take no pages) from the
// cameras' pyramid layer log2(scale) and stores each page as a texture of its tile, under the
// tile's own page indices, in exporter.texture_format (BMP as PNG, see tileTextureFormat). Null tiles are
// skipped; so are cameras without a photo. False when the blender refuses the combined mesh. The format a
// tile page is stored in for a texture format code: a tile record has no tag for BMP, so BMP pages go as
// lossless PNG instead of losing their image.
int32_t tileTextureFormat(int32_t textureFormat);

bool blendTileTextures(const TiledModelExporter& exporter,
                       const std::vector<std::shared_ptr<MeshModel>>& insideTiles,
                       const std::vector<std::shared_ptr<MeshModel>>& outsideTiles,
                       const std::vector<std::shared_ptr<Camera>>& cameras,
                       const std::vector<std::string>& imagePaths, int32_t scale, ProgressCallback* progress);
