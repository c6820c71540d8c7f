/*
 * Snapshots the camera projections of the given markers on construction and writes them back on
 * restore(), which leaves the copy intact and can therefore run again.
 */
#include "tasks/marker_projection_backup.h"

#include <set>

MarkerProjectionBackup::MarkerProjectionBackup(const std::vector<std::shared_ptr<Marker>>& markers) {
    kept_.reserve(markers.size());
    for (const std::shared_ptr<Marker>& marker : markers) {
        if (!marker)
            continue;
        std::map<std::int32_t, MarkerProjection> projections;
        for (const std::int32_t key : marker->cameraKeys())
            projections.emplace(key, marker->projectionByKey(key));
        kept_.emplace_back(marker, std::move(projections));
    }
}

void MarkerProjectionBackup::restore() const {
    for (const auto& [marker, projections] : kept_) {
        std::set<std::int32_t> added;
        for (const std::int32_t key : marker->cameraKeys())
            if (projections.find(key) == projections.end())
                added.insert(key);
        // With {1, 2} copied and {2, 3} now on the marker, key 3 is removed and both 1 and 2 are
        // written back.
        marker->removeProjections(added);
        for (const auto& [key, projection] : projections)
            marker->setProjectionByKey(key, projection);
    }
}
