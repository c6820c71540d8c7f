// The marker projections a marker step is about to change, kept so that a step cancelled partway
// puts them back and leaves the frames as it found them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "document/records/marker.h"

class MarkerProjectionBackup {
public:
    // Copies every projection of each marker (its whole map, absent ones absent).
    explicit MarkerProjectionBackup(const std::vector<std::shared_ptr<Marker>>& markers);
    // Gives each marker back exactly the projections it had: those added since are removed.
    void restore() const;

private:
    std::vector<std::pair<std::shared_ptr<Marker>, std::map<std::int32_t, MarkerProjection>>> kept_;
};
