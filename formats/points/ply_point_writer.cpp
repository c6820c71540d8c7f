#include "formats/points/ply_point_writer.h"

#include <cstring>

namespace ply_point_export {

using point_export::Tally;

class PlyHooks : public point_export::Hooks {
public:
    explicit PlyHooks(const PointsWriterPLY& ply) : Hooks(ply), ply(ply) {}
    bool usesNormals() const override { return true; }
    bool countsPoints() const override { return true; }
    void writeHeader(const Tally& prePass, std::ostream& out) override {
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

    const PointsWriterPLY& ply;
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
    std::string header = "ply\n";
    header += binary ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n";
    header += "element vertex " + std::to_string(count) + "\n";
    for (const char* axis : {"x", "y", "z"})
        header += std::string("property ") + real + " " + axis + "\n";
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
        char record[27];
        const float xyz[6] = {static_cast<float>(world.x),
                              static_cast<float>(world.y),
                              static_cast<float>(world.z),
                              normal.x,
                              normal.y,
                              normal.z};
        size_t size = exportNormals ? 24 : 12;
        std::memcpy(record, xyz, size);
        if (exportColors)
            point_export::appendColorBytes(point, record, size);
        bytes.append(record, size);
        return;
    }
    appendFixed(bytes, world.x, precision);
    bytes += ' ';
    appendFixed(bytes, world.y, precision);
    bytes += ' ';
    appendFixed(bytes, world.z, precision);
    if (exportNormals) {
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
    ply_point_export::PlyHooks hooks(*this);
    return point_export::writeDenseFile(cloud, hooks, path, progress);
}

bool PointsWriterPLY::writePointCloud(const PointCloud& cloud, const std::string& path,
                                      ProgressCallback* progress) {
    ply_point_export::PlyHooks hooks(*this);
    return point_export::writeSparseFile(cloud, hooks, path, progress);
}
