// The walk over the dense cloud and the tie points that the exchange-format point writers share:
// which points leave the project (region, clip box, classes), where they land (the writer's
// WorldTransform), the record each writer encodes and the two numeric helpers of the integer
// formats.
//
// Both walks are parallel: leaves of the dense octree (blocks of tie points) are encoded on the
// OpenMP team, each into bytes of its own, and the bytes are written in leaf order on the
// calling thread, so a file is the same byte for byte at any thread count. Progress and the
// writer's header and closing step run on the calling thread; a cancel raised by the progress
// callback leaves the file as far as it was written.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "numerics/matrix.h"

class DenseCloud;
class PointCloud;
class PointsWriter;
class ProgressCallback;
class WorldTransform;

// One point handed to a writer: position in internal coordinates, normal along internal axes
// (unit or zero from the dense cloud; the unnormalised sum of unit vectors towards the observing
// aligned cameras for a tie point, zero when none or when normals are off), colour and class
// (0-63 from the dense cloud, 0 for tie points).
struct ExportedPoint {
    vector3d position;
    vector3d normal;
    uint8_t red = 0, green = 0, blue = 0;
    int32_t classCode = 0;
};

namespace point_export {

// What a pre-pass or the points of one leaf leave beside their bytes, merged in leaf order: the
// number of points that pass, the box of their output positions and the integer extent the LAS
// writer keeps.
struct Tally {
    uint64_t count = 0;
    box3d box = box3d::empty();
    int32_t minimum[3] = {2147483647, 2147483647, 2147483647};
    int32_t maximum[3] = {-2147483647, -2147483647, -2147483647};

    void add(const vector3d& world);
    void merge(const Tally& other);
};

// The hooks of one writer. The const members run on worker threads at once; the others on the
// calling thread.
class Hooks {
public:
    explicit Hooks(const PointsWriter& writer) : writer(writer) {}
    virtual ~Hooks();

    // Whether the walk computes normals (the writer writes them); otherwise they are zero.
    virtual bool usesNormals() const = 0;
    // Whether the sparse walk needs the tracks (every writer but OBJ) and the owner frame.
    virtual bool usesTracks() const { return true; }
    virtual bool needsFrame() const { return true; }
    // Whether the pre-pass tests every point (count and box) or only counts the leaves.
    virtual bool countsPoints() const { return false; }

    // The point tests: region on the internal position, toWorld, clip box on the output
    // position (its faces included). On success world holds the output position.
    virtual bool passes(const ExportedPoint& point, vector3d& world) const;
    // Appends the point's record when it passes and adds it to tally; returns whether it wrote.
    virtual bool writePoint(const ExportedPoint& point, std::string& bytes, Tally& tally) const = 0;
    // After the pre-pass (its tally: the passing points when countsPoints, else nothing).
    virtual void writeHeader(const Tally& prePass, std::ostream& out);
    // After the last point, with the tally of the points written; false fails the walk.
    virtual bool close(const Tally& written, std::ostream& out);

    const PointsWriter& writer;
    // Set by the walk before the pre-pass.
    bool regionActive = false;
    bool clipActive = false;
};

// R·n normalised, R = localFrame at the internal position; zero when |R·n| < 1e-20.
vector3d outputNormal(const WorldTransform& transform, const vector3d& position, const vector3d& normal);
// The same with R·n rounded to single precision and normalised there (the binary formats).
vector3f outputNormalSingle(const WorldTransform& transform, const vector3d& position,
                            const vector3d& normal);

// Fixed notation with `precision` digits after the point, locale-free (as a classic-locale
// stream writes it); a negative precision writes 6 digits, more than 300 write 300.
void appendFixed(std::string& out, double value, int precision);
void appendDecimal(std::string& out, unsigned value);

// Whether float32 output positions keep the points apart: over the output box, half a float
// step of the largest magnitude on each axis is at most a tenth of the point spacing there
// (`spacing` in internal units, taken to output units at the box centre). True for an empty or
// non-finite box or a spacing that is not a positive number (nothing to measure against).
bool singlePrecisionHolds(const box3d& box, double spacing, const WorldTransform& transform);

// The point's colour as three bytes at record[size], size advanced past them.
inline void appendColorBytes(const ExportedPoint& point, char* record, size_t& size) {
    record[size++] = static_cast<char>(point.red);
    record[size++] = static_cast<char>(point.green);
    record[size++] = static_cast<char>(point.blue);
}
// The point's colour as three decimals, each after a space.
inline void appendColorDecimals(const ExportedPoint& point, std::string& bytes) {
    for (uint8_t c : {point.red, point.green, point.blue}) {
        bytes += ' ';
        appendDecimal(bytes, c);
    }
}

// Writes a file through write(stream), replacing `path` only once write returned true and every
// byte reached the file; false otherwise, with `path` as it was.
bool writeExportFile(const std::string& path, const std::function<bool(std::ostream&)>& write);

// The points a writer's walk passes (its region, classes and clip box) without writing them: the
// box of their output positions, their count and, with `bins` counters, their count per bin,
// bin(world) naming the counter of an output position (a value at or past `bins` counts in
// none). bin runs on worker threads at once. False without a cloud, as the walks are.
struct ExportedCounts {
    uint64_t count = 0;
    box3d box = box3d::empty();
    std::vector<uint64_t> bins;
};
using BinOfPosition = std::function<uint64_t(const vector3d&)>;
bool countExportedPoints(const DenseCloud& cloud, const PointsWriter& writer, const BinOfPosition& bin,
                         uint64_t bins, ExportedCounts& counts);
bool countExportedPoints(const PointCloud& cloud, const PointsWriter& writer, const BinOfPosition& bin,
                         uint64_t bins, ExportedCounts& counts);

// Leaves (tie points) per parallel batch: bounds the bytes held before they are written.
constexpr int kLeavesPerBatch = 64;
constexpr uint64_t kTiePointsPerBlock = 4096;

}  // namespace point_export

// The dense cloud's leaves in depth-first order, nodes rejected whole when their box misses the
// region or the clip box's region, points filtered by the removed bit and the class set
// (members outside 0..255 ignored), positions and normals through the cloud matrix. False,
// writing nothing, without a cloud or when its node table is inconsistent (a child index outside
// the table, or points outside the point array); otherwise the closing step's result. Progress
// hears nodesDone x 100 / nodesCounted after each leaf that passed.
bool DensePointWalk(const DenseCloud* cloud, point_export::Hooks& hooks, std::ostream& out,
                    ProgressCallback* progress);

// The valid tie points in order, with their track colours (black for a track index outside the
// tracks) and, when the hooks use normals and the writer exports them, the summed directions
// towards the aligned cameras observing them. False, writing nothing, without a cloud, without
// its points, without tracks where the writer uses them or without an owner frame where it needs
// one. Progress hears i x 100 / N after each valid point i.
bool SparsePointWalk(const PointCloud* cloud, point_export::Hooks& hooks, std::ostream& out,
                     ProgressCallback* progress);

namespace point_export {

// writeExportFile over DensePointWalk (SparsePointWalk) with the writer's hooks.
bool writeDenseFile(const DenseCloud& cloud, Hooks& hooks, const std::string& path,
                    ProgressCallback* progress);
bool writeSparseFile(const PointCloud& cloud, Hooks& hooks, const std::string& path,
                     ProgressCallback* progress);

}  // namespace point_export

// The median photo-pixel footprint at the tie points, in internal units: per valid point the mean
// over its observing aligned cameras with a sensor of depth / f (frame-type models; distance
// for the others), f = (fx + fy) / 2; the element at n/2 of the n means in ascending order (the
// upper middle one for even n). 1.0 without a frame, points or any observation.
double estimateSparseSpacing(const PointCloud& cloud);

// Integer grid of the LAS writer for the output box and a resolution r (internal units): per axis
// the power of ten at or below r / n (n the output length of one internal unit along that axis at
// the box centre), the offset a multiple of the power of ten at or above the extent, and when the
// box would not fit 2^31 steps the extent over 2^31 - 1 from the minimum. An empty or non-finite
// box gives offset 0 and the power of ten of r (0.001 when r is not a positive number); a flat
// axis takes its minimum as offset, so every scale is positive and finite.
struct ScaleAndOffset {
    vector3d scale;
    vector3d offset;
};
ScaleAndOffset chooseScaleAndOffset(const box3d& box, double r, const WorldTransform& transform);
