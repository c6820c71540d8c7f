#pragma once

#include <cfloat>

// The value of a pixel without a result in disparity and cost maps: the largest finite float.
constexpr float INVALID_DISPARITY = FLT_MAX;
