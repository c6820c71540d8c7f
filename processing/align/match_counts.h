#pragma once

#include <cstdint>
#include <map>
#include <utility>

using MatchCounts = std::map<std::pair<std::int32_t, std::int32_t>, std::int32_t>;
