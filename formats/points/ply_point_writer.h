// ".ply" point export: one "vertex" element, binary little-endian (float normals; float
// positions, or double ones where float steps would pass a tenth of the point spacing: see
// singlePrecisionHolds) or ascii (double positions with outputPositionDecimals of the writer's
// precision), normals and colours optional.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "document/products/points_files.h"
#include "formats/points/point_export_walk.h"

// Capabilities 15 (text, binary, colours, normals); defaults normals, colours and binary on,
// precision 6. The header counts exactly the points written. The file replaces `path` only once
// complete: false, leaving `path` as it was, without a cloud (tie points: without frame, points or
// tracks) or when the file cannot be written.
class PointsWriterPLY : public PointsWriter {
public:
    PointsWriterPLY();
    int capabilities() const override { return 15; }
    bool writeFile(const DenseCloud& cloud, const std::string& path, ProgressCallback* progress) override;
    bool writePointCloud(const PointCloud& cloud, const std::string& path,
                         ProgressCallback* progress) override;

    // The header for `count` vertices.
    void writeHeader(uint64_t count, std::ostream& out) const;
    // Appends the vertex of a point that passed the point tests, at output position world.
    void writePoint(const ExportedPoint& point, const vector3d& world, std::string& bytes) const;

    // Binary positions as doubles; a write sets it from the points it is about to write.
    bool doublePositions = false;
};
