#pragma once

// The bundle adjustment that the filtering loop and the block adjustment alternate with point
// filtering. The operations themselves are members of CameraBlock (camera_block.h).

#include "processing/sfm/block_optimizer.h"
#include "processing/sfm/camera_block.h"
#include "processing/sfm/progress.h"

namespace SFM {

// Verbosity 1, tolerance 1e-6, 20 iterations, no robust loss, f, cx, cy, k1, k2 and k3 free,
// observation weight 1.
BlockOptimizerOptions filteringAdjustmentOptions();

// One SFM::BlockOptimizer run on the block with filteringAdjustmentOptions, its progress mapped
// onto start..end of parent (which may be null). Returns the optimiser's result.
bool runFilteringAdjustment(CameraBlock& block, Progress* parent, double start, double end);

}  // namespace SFM
