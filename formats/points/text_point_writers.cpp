/*
 * Turns exported points into text lines or packed records and hands them to the shared export
 * walk. A writer's writeFile or writePointCloud builds a hooks object on the stack and passes it
 * to writeDenseFile or writeSparseFile; the hooks test a point, compute its output position and
 * call back the writer's own writePoint, which appends to a byte string. The hooks refer to the
 * writer rather than copy it, so its options must not change during a walk. The point-set header
 * states the number of points, so its hooks also ask for a count before the first record.
 */
#include "formats/points/text_point_writers.h"

#include <cstring>

namespace text_point_export {

using point_export::appendFixed;
using point_export::Tally;

// Puts one space between the values and none at either end; callers add their own separator or
// line break.
void appendTriple(std::string& bytes, const vector3d& v, int precision) {
    appendFixed(bytes, v.x, precision);
    bytes += ' ';
    appendFixed(bytes, v.y, precision);
    bytes += ' ';
    appendFixed(bytes, v.z, precision);
}

// XYZ and OBJ: the standard point tests, then the writer's line.
template <class Writer>
class LineHooks : public point_export::Hooks {
public:
    // XYZ passes true for tracks and OBJ false, which is how OBJ can export tie points that have
    // no tracks.
    LineHooks(const Writer& lines, bool tracks) : Hooks(lines), lines(lines), tracks(tracks) {}
    bool usesNormals() const override { return true; }
    bool usesTracks() const override { return tracks; }
    // A rejected point leaves bytes and tally untouched, so the tally counts exactly the lines
    // appended.
    bool writePoint(const ExportedPoint& point, std::string& bytes, Tally& tally) const override {
        vector3d world;
        if (!passes(point, world))
            return false;
        lines.writePoint(point, world, bytes);
        ++tally.count;
        return true;
    }

    // The writer under its concrete type, since the call to writePoint depends on the format; it
    // must outlive the hooks.
    const Writer& lines;
    const bool tracks;
};

// The point-set format tests and writes single-precision positions.
class PtsHooks : public point_export::Hooks {
public:
    explicit PtsHooks(const PointsWriterPTS& pts) : Hooks(pts), pts(pts) {}
    bool usesNormals() const override { return true; }
    bool countsPoints() const override { return true; }
    // The tests on the single-precision position; world is the output position rounded again.
    bool passes(const ExportedPoint& point, vector3d& world) const override {
        // The region test sees the value that single precision can hold, not the stored double.
        const vector3d position = rounded(point).position;
        if (regionActive && !writer.region.contains(position))
            return false;
        // Rounded again because toWorld works in double. With an identity transform x = 0.1
        // becomes about 0.1000000015, so a clip box with max.x = 0.1 drops the point although the
        // double would pass.
        world = roundedWorld(writer.worldTransform.toWorld(position));
        return insideClip(world);
    }
    // The number goes out ahead of the records, so the point tests must decide alike when counting
    // and when writing.
    void writeHeader(const Tally& prePass, std::ostream& out) override {
        pts.writeHeader(prePass.count, out);
    }
    bool writePoint(const ExportedPoint& point, std::string& bytes, Tally& tally) const override {
        vector3d world;
        if (!passes(point, world))
            return false;
        // passes hands back only the output position, so the point is rounded once more here.
        // world already holds single-precision values and the float casts lose nothing.
        pts.writePoint(rounded(point), vector3f{float(world.x), float(world.y), float(world.z)}, bytes);
        ++tally.count;
        return true;
    }

private:
    // Narrows position and normal on a copy; the remaining fields, colour among them, go through
    // unchanged.
    static ExportedPoint rounded(const ExportedPoint& point) {
        ExportedPoint r = point;
        for (int i = 0; i < 3; ++i) {
            r.position[i] = static_cast<float>(point.position[i]);
            r.normal[i] = static_cast<float>(point.normal[i]);
        }
        return r;
    }
    static vector3d roundedWorld(const vector3d& world) {
        return {static_cast<float>(world.x), static_cast<float>(world.y), static_cast<float>(world.z)};
    }
    // Both bounds are inclusive. The negated comparison also rejects a NaN coordinate while
    // clipping is active, since every comparison with NaN is false.
    bool insideClip(const vector3d& w) const {
        if (!clipActive)
            return true;
        for (int i = 0; i < 3; ++i)
            if (!(w[i] >= writer.clipBox.min[i] && w[i] <= writer.clipBox.max[i]))
                return false;
        return true;
    }

    const PointsWriterPTS& pts;
};

}  // namespace text_point_export

PointsWriterXYZ::PointsWriterXYZ() {
    exportNormals = false;
    exportColors = true;
    precision = 6;
}

void PointsWriterXYZ::writePoint(const ExportedPoint& point, const vector3d& world,
                                 std::string& bytes) const {
    // The position's digit count also depends on the transform, whereas normals take precision as
    // it stands.
    text_point_export::appendTriple(bytes, world, outputPositionDecimals(precision, &worldTransform));
    // appendColorDecimals writes its own leading space, so no separator is added here as it is for
    // the normal.
    if (exportColors)
        point_export::appendColorDecimals(point, bytes);
    if (exportNormals) {
        bytes += ' ';
        // The normal is converted at the point's internal position, not at world.
        text_point_export::appendTriple(
            bytes, point_export::outputNormal(worldTransform, point.position, point.normal), precision);
    }
    bytes += '\n';
}

bool PointsWriterXYZ::writeFile(const DenseCloud& cloud, const std::string& path,
                                ProgressCallback* progress) {
    text_point_export::LineHooks<PointsWriterXYZ> hooks(*this, true);
    return point_export::writeDenseFile(cloud, hooks, path, progress);
}

bool PointsWriterXYZ::writePointCloud(const PointCloud& cloud, const std::string& path,
                                      ProgressCallback* progress) {
    text_point_export::LineHooks<PointsWriterXYZ> hooks(*this, true);
    return point_export::writeSparseFile(cloud, hooks, path, progress);
}

PointsWriterPTS::PointsWriterPTS() {
    exportNormals = true;
    exportColors = true;
    binary = true;
    precision = 6;
}

// The property lines must keep the order in which writePoint emits the values: position, normal,
// colour. The header is text even for binary records, which start right after the line break
// behind "data".
void PointsWriterPTS::writeHeader(uint64_t count, std::ostream& out) const {
    std::string header = binary ? "[Expe/PointSet/Binary/0.2]\n" : "[Expe/PointSet/Ascii/0.2]\n";
    header += "property position 3 r32\n";
    if (exportNormals)
        header += "property normal 3 r32\n";
    if (exportColors)
        header += "property color 3 ui8\n";
    header += "nofpoints " + std::to_string(count) + "\ndata\n";
    out << header;
}

void PointsWriterPTS::writePoint(const ExportedPoint& point, const vector3f& world,
                                 std::string& bytes) const {
    // The zero vector is a filler that is not written: with normals off the binary branch copies
    // 12 bytes and the text branch skips the normal.
    const vector3f normal =
        exportNormals ? point_export::outputNormalSingle(worldTransform, point.position, point.normal)
                      : vector3f{0, 0, 0};
    if (binary) {
        // Room for the largest record: six floats of 4 bytes and three colour bytes, 24 + 3 = 27.
        char record[27];
        const float values[6] = {world.x, world.y, world.z, normal.x, normal.y, normal.z};
        // The bytes filled so far, and the offset at which the colour goes; appendColorBytes moves
        // it on by three, from 12 to 15 or from 24 to 27.
        size_t size = exportNormals ? 24 : 12;
        std::memcpy(record, values, size);
        if (exportColors)
            point_export::appendColorBytes(point, record, size);
        // The explicit length matters because a record may contain zero bytes. Binary records have
        // no line break between them.
        bytes.append(record, size);
        return;
    }
    // The floats widen to double before printing, so 0.1 shows as 0.100000 with six decimals but
    // as 0.1000000015 with ten.
    text_point_export::appendTriple(bytes, {world.x, world.y, world.z},
                                    outputPositionDecimals(precision, &worldTransform));
    if (exportNormals) {
        // Normals come before colours here, the reverse of the XYZ line, to match the header's
        // property order.
        for (float n : {normal.x, normal.y, normal.z}) {
            bytes += ' ';
            point_export::appendFixed(bytes, n, precision);
        }
    }
    if (exportColors)
        point_export::appendColorDecimals(point, bytes);
    bytes += '\n';
}

bool PointsWriterPTS::writeFile(const DenseCloud& cloud, const std::string& path,
                                ProgressCallback* progress) {
    text_point_export::PtsHooks hooks(*this);
    return point_export::writeDenseFile(cloud, hooks, path, progress);
}

bool PointsWriterPTS::writePointCloud(const PointCloud& cloud, const std::string& path,
                                      ProgressCallback* progress) {
    text_point_export::PtsHooks hooks(*this);
    return point_export::writeSparseFile(cloud, hooks, path, progress);
}

// exportColors is not set, as writePoint has no colour output.
PointsWriterOBJ::PointsWriterOBJ() {
    exportNormals = true;
    precision = 6;
}

// The "vn" line directly follows its "v" line, so vertex and normal numbers stay equal throughout
// the file.
void PointsWriterOBJ::writePoint(const ExportedPoint& point, const vector3d& world,
                                 std::string& bytes) const {
    bytes += "v ";
    text_point_export::appendTriple(bytes, world, outputPositionDecimals(precision, &worldTransform));
    bytes += '\n';
    if (exportNormals) {
        bytes += "vn ";
        text_point_export::appendTriple(
            bytes, point_export::outputNormal(worldTransform, point.position, point.normal), precision);
        bytes += '\n';
    }
}

bool PointsWriterOBJ::writeFile(const DenseCloud& cloud, const std::string& path,
                                ProgressCallback* progress) {
    text_point_export::LineHooks<PointsWriterOBJ> hooks(*this, false);
    return point_export::writeDenseFile(cloud, hooks, path, progress);
}

bool PointsWriterOBJ::writePointCloud(const PointCloud& cloud, const std::string& path,
                                      ProgressCallback* progress) {
    text_point_export::LineHooks<PointsWriterOBJ> hooks(*this, false);
    return point_export::writeSparseFile(cloud, hooks, path, progress);
}
