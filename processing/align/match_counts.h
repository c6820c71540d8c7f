#pragma once

// The number of tie-point tracks two cameras share, keyed by the pair of camera keys (smaller key
// first). A pair without a common track has no entry.

#include <cstdint>
#include <map>
#include <utility>

using MatchCounts = std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t>;
