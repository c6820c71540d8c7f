/*
 * Writes dense clouds and tie points as PLY, binary or ascii. PlyHooks connects the writer to the
 * shared export walk: a first pass supplies the box and count of the passing points, the header is
 * written once from them, and the records follow. The box also decides between float and double
 * binary positions. That choice is kept in the writer, where header and records both read it, so
 * it must not change during a write.
 */
#include "formats/points/ply_point_writer.h"

#include <algorithm>
#include <cstring>

#include "document/products/dense_cloud.h"

namespace ply_point_export {

using point_export::Tally;

class PlyHooks : public point_export::Hooks {
public:
    PlyHooks(PointsWriterPLY& ply, double spacing) : Hooks(ply), ply(ply), spacing(spacing) {}
    bool usesNormals() const override { return true; }
    bool countsPoints() const override { return true; }
    void writeHeader(const Tally& prePass, std::ostream& out) override {
        // The box of the points that pass decides the coordinate type before any record.
        ply.doublePositions =
            ply.binary && !point_export::singlePrecisionHolds(prePass.box, spacing, ply.worldTransform);
        // The count is final, as the header is not rewritten: the first pass must accept exactly
        // the points that writePoint accepts. doublePositions has to be set by now because the
        // header names the coordinate type.
        ply.writeHeader(prePass.count, out);
    }
    bool writePoint(const ExportedPoint& point, std::string& bytes, Tally& tally) const override {
        vector3d world;
        if (!passes(point, world))
            return false;
        ply.writePoint(point, world, bytes);
        ++tally.count;
        return true;
    }

    PointsWriterPLY& ply;
    // Point distance against which float rounding is judged. Near 5123456 a float step is 0.5, so
    // half a step is 0.25 and floats hold only from a spacing of 2.5.
    const double spacing;
};

}  // namespace ply_point_export

PointsWriterPLY::PointsWriterPLY() {
    exportNormals = true;
    exportColors = true;
    binary = true;
    precision = 6;
}

void PointsWriterPLY::writeHeader(uint64_t count, std::ostream& out) const {
    const char* real = binary ? "float" : "double";
    const char* position = binary && !doublePositions ? "float" : "double";
    std::string header = "ply\n";
    header += binary ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n";
    header += "element vertex " + std::to_string(count) + "\n";
    // The properties must be declared in the order writePoint emits them: position, normal,
    // colour.
    for (const char* axis : {"x", "y", "z"})
        header += std::string("property ") + position + " " + axis + "\n";
    if (exportNormals)
        for (const char* axis : {"nx", "ny", "nz"})
            header += std::string("property ") + real + " " + axis + "\n";
    if (exportColors)
        header += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    header += "end_header\n";
    out << header;
}

void PointsWriterPLY::writePoint(const ExportedPoint& point, const vector3d& world,
                                 std::string& bytes) const {
    using point_export::appendFixed;
    const vector3f normal =
        exportNormals ? point_export::outputNormalSingle(worldTransform, point.position, point.normal)
                      : vector3f{0, 0, 0};
    if (binary) {
        // Room for the largest record: 24 bytes of double position, 12 of normal and 3 of colour.
        // With float positions it is 27.
        char record[39];
        size_t size = 0;
        if (doublePositions) {
            const double xyz[3] = {world.x, world.y, world.z};
            std::memcpy(record, xyz, 24);
            size = 24;
        } else {
            const float xyz[3] = {static_cast<float>(world.x), static_cast<float>(world.y),
                                  static_cast<float>(world.z)};
            std::memcpy(record, xyz, 12);
            size = 12;
        }
        if (exportNormals) {
            const float n[3] = {normal.x, normal.y, normal.z};
            std::memcpy(record + size, n, 12);
            size += 12;
        }
        // appendColorBytes also moves `size` on by the three bytes it adds, so the append below
        // includes them.
        if (exportColors)
            point_export::appendColorBytes(point, record, size);
        bytes.append(record, size);
        return;
    }
    // Positions can get more decimals than `precision`, which applies directly to the normals:
    // with precision 1 and no output system, positions still have four.
    const int decimals = outputPositionDecimals(precision, &worldTransform);
    appendFixed(bytes, world.x, decimals);
    bytes += ' ';
    appendFixed(bytes, world.y, decimals);
    bytes += ' ';
    appendFixed(bytes, world.z, decimals);
    if (exportNormals) {
        // The separator goes before each value, so a line without normals and colours ends without
        // a trailing space.
        for (float n : {normal.x, normal.y, normal.z}) {
            bytes += ' ';
            appendFixed(bytes, n, precision);
        }
    }
    if (exportColors)
        point_export::appendColorDecimals(point, bytes);
    bytes += '\n';
}

bool PointsWriterPLY::writeFile(const DenseCloud& cloud, const std::string& path,
                                ProgressCallback* progress) {
    const vector3d cell = cloud.cellSize();
    // Cell sizes are in the cloud's own units; the scale of its matrix makes them comparable with
    // the transformed positions. The smallest side is the strictest measure.
    ply_point_export::PlyHooks hooks(*this,
                                     matrixScale(cloud.transform()) * std::min({cell.x, cell.y, cell.z}));
    return point_export::writeDenseFile(cloud, hooks, path, progress);
}

bool PointsWriterPLY::writePointCloud(const PointCloud& cloud, const std::string& path,
                                      ProgressCallback* progress) {
    ply_point_export::PlyHooks hooks(*this, estimateSparseSpacing(cloud));
    return point_export::writeSparseFile(cloud, hooks, path, progress);
}
