// The blending modes that texture blending and the orthomosaic share: one definition, so that a
// program linking both sees the same type.
#pragma once

#include <cstdint>

// Codes shared with the task parameter "blending_mode" and the orthophoto export.
enum BlendingMode : std::int32_t {
    AverageBlending = 0,   // weighted mean of all cameras
    MinBlending = 1,       // colour with the smallest channel sum
    MaxBlending = 2,       // colour with the largest channel sum
    MosaicBlending = 3,    // weighted mean of low frequencies plus the detail of the best camera
    DisabledBlending = 4,  // colour of the best camera
};
