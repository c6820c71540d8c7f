// ".las" point export: ASPRS LAS 1.2 with a 227-byte header, the georeference as GeoTIFF key
// records and point data format 2 (26 bytes, with colour) or 0 (20 bytes), integer coordinates on
// a grid of scale and offset chosen from the exported points.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "document/products/points_files.h"
#include "formats/points/point_export_walk.h"

// Capabilities 6 (binary, colours); colours on by default. The grid bounds exactly the points
// exported, so no point is moved onto the grid's edge. The header is written first with a point
// count of 0 and again over it once the points are written. Intensity follows the colour also
// without colours; the classification is the dense point's class, 0 for tie points. With a
// geographic or projected output system the key records come from its GeoTIFF keys, otherwise a
// fixed four-key directory. The file replaces `path` only once complete: false, leaving `path` as
// it was, without a cloud (tie points: without points or tracks) or on a write error.
class PointsWriterLAS : public PointsWriter {
public:
    PointsWriterLAS();
    int capabilities() const override { return 6; }
    bool writeFile(const DenseCloud& cloud, const std::string& path, ProgressCallback* progress) override;
    bool writePointCloud(const PointCloud& cloud, const std::string& path,
                         ProgressCallback* progress) override;

    // The header block and the key records from the fields below, for `count` points; the
    // extent fields are 0 while count is 0.
    void writeHeader(uint64_t count, std::ostream& out) const;
    // Appends the record of a point that passed the point tests, at output position world, and
    // widens tally's integer extent.
    void writePoint(const ExportedPoint& point, const vector3d& world, std::string& bytes,
                    point_export::Tally& tally) const;

    // The grid and the integer extent of the last write.
    vector3d scale{0.001, 0.001, 0.001};
    vector3d offset{0, 0, 0};
    int32_t minimum[3] = {2147483647, 2147483647, 2147483647};
    int32_t maximum[3] = {-2147483647, -2147483647, -2147483647};
};
