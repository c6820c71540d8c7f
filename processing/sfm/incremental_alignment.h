#pragma once

// The pieces of the incremental reconstruction (CameraBlock::align, incremental_alignment.cpp)
// that callers and tests see apart from the block's members.

#include <cstdint>
#include <string>

#include "processing/sfm/camera_resection.h"

namespace SFM {

// The least resection inlier count a camera needs to be added in a pass whose best camera has
// best inliers: three quarters of best below 100, half of it from 100 on (integer division),
// and never below 2.
std::uint64_t acceptanceThreshold(std::uint64_t best);

// How often CameraBlock::addPhotos orients one camera at most over a whole alignment.
constexpr std::int32_t kMaxOrientationAttempts = 3;

// Why a camera stays unaligned after the passes, from its last resection (exhausted: it has been
// oriented kMaxOrientationAttempts times), for the line "photo K not aligned: <reason>".
std::string leftOutReason(const ResectionCheck& check, bool exhausted);

}  // namespace SFM
