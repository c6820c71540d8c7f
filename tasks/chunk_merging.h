// Joining the dense clouds and the meshes of one frame index of several chunks into the frame of
// that index of a merged chunk, each carried into the merged chunk's coordinates through the
// chunk transforms.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

#include "numerics/matrix.h"

class Chunk;
class ProgressCallback;

// The merged chunk's inverse transform times the source's: source chunk coordinates into the
// merged chunk's. Unset parts of either transform count as neutral.
matrix4d mergeMatrix(const Chunk& merged, const Chunk& source);

// Points go to the octree builder in batches of at most this many records.
constexpr std::size_t kDenseMergeBatch = 1000000;

// Joins the dense clouds of frame `frame` of the sources whose transform is complete into a new
// cloud of frame `frame` of merged (which must have that frame). A source cloud counts only when
// its "dense_cloud/resolution" is a finite positive number: any other value would size the
// octree to nothing. The merged resolution is the point-weighted mean of the sources' (scaled by
// their transforms), the cell size a quarter of it; depth downscale and filter mode are kept
// when all sources agree. Removed points are dropped and class bits 6 and 7 cleared. No cloud is
// set when no source counts or no point remains. onBatch, when given, sees each batch size
// before it is built. progress is not used.
void mergeDenseClouds(const std::shared_ptr<Chunk>& merged, ProgressCallback* progress,
                      const std::vector<std::shared_ptr<Chunk>>& sources, std::size_t frame,
                      std::size_t batchSize = kDenseMergeBatch,
                      const std::function<void(std::size_t)>& onBatch = nullptr);

// Joins the meshes of frame `frame` of the sources whose transform is complete into a new mesh
// of that frame of merged: vertices mapped, faces re-indexed, and the UV mesh with the texture
// pages (renumbered after the earlier sources' pages) only when every source has one UV face per
// face. The resolution is the vertex-weighted mean; the int processing facts are kept when all
// sources agree. No mesh is set without vertices. progress is not used.
void mergeModels(const std::shared_ptr<Chunk>& merged, ProgressCallback* progress,
                 const std::vector<std::shared_ptr<Chunk>>& sources, std::size_t frame);
