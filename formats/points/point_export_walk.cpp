/*
 * Exports dense clouds and tie point clouds through a Hooks object that supplies the format's
 * bytes. A walk checks its cloud, sets the hooks' limits, makes a counting pass if the hooks ask
 * for one, and then calls writeHeader, writePoint for the points and close. Points are encoded in
 * parallel into one buffer per leaf or block, and the calling thread writes the buffers in index
 * order, so thread timing does not change the order of the output. Counting runs the same walks
 * with hooks that produce no bytes. The remaining functions choose number formats and precision
 * from the box and the point spacing.
 */
#include "formats/points/point_export_walk.h"

#include <omp.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/products/dense_cloud.h"
#include "document/products/points_files.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/world_transform.h"
#include "formats/points/point_export_parallel.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "processing/mesh/poisson_point_stream.h"
#include "processing/mesh/region_overlap.h"

namespace point_export {

// Leaves minimum and maximum untouched, though merge combines them: hooks that need those two have
// to fill them in their own writePoint.
void Tally::add(const vector3d& world) {
    ++count;
    box.min = {std::min(box.min.x, world.x), std::min(box.min.y, world.y), std::min(box.min.z, world.z)};
    box.max = {std::max(box.max.x, world.x), std::max(box.max.y, world.y), std::max(box.max.z, world.z)};
}

// Sums and extremes do not depend on order, so tallies filled by different threads can be joined
// once the parallel loop has ended.
void Tally::merge(const Tally& other) {
    count += other.count;
    for (int i = 0; i < 3; ++i) {
        box.min[i] = std::min(box.min[i], other.box.min[i]);
        box.max[i] = std::max(box.max[i], other.box.max[i]);
        minimum[i] = std::min(minimum[i], other.minimum[i]);
        maximum[i] = std::max(maximum[i], other.maximum[i]);
    }
}

Hooks::~Hooks() = default;

// The region is tested in internal coordinates, before the costlier transform. When it rejects the
// point, world is left unset, so callers may use world after a true result only.
bool Hooks::passes(const ExportedPoint& point, vector3d& world) const {
    if (regionActive && !writer.region.contains(point.position))
        return false;
    world = writer.worldTransform.toWorld(point.position);
    if (clipActive) {
        const box3d& clip = writer.clipBox;
        // Both faces belong to the box. The negated comparison also rejects a NaN coordinate,
        // which would slip through a test for being outside.
        for (int i = 0; i < 3; ++i)
            if (!(world[i] >= clip.min[i] && world[i] <= clip.max[i]))
                return false;
    }
    return true;
}

void Hooks::writeHeader(const Tally&, std::ostream&) {}

// The walk returns what close returns, so a format with nothing to finish reports success here.
bool Hooks::close(const Tally&, std::ostream&) {
    return true;
}

namespace {

vector3d rotated(const matrix3d& R, const vector3d& v) {
    vector3d out;
    transformVector3(R, v, false, out);
    return out;
}

}  // namespace

// The frame is taken at the point itself because the output axes can turn from place to place. A
// normal too short to have a direction comes back as zero instead of being divided by almost
// nothing.
vector3d outputNormal(const WorldTransform& transform, const vector3d& position, const vector3d& normal) {
    const vector3d m = rotated(transform.localFrame(position), normal);
    const double length = std::sqrt(dot(m, m));
    if (length < 1e-20)
        return {0, 0, 0};
    return (1.0 / length) * m;
}

// Rotates in double but rounds to float before taking the length, so the last bits can differ from
// outputNormal narrowed afterwards. Swapping the two can change the bytes of a file.
vector3f outputNormalSingle(const WorldTransform& transform, const vector3d& position,
                            const vector3d& normal) {
    const vector3d m = rotated(transform.localFrame(position), normal);
    const vector3f f{static_cast<float>(m.x), static_cast<float>(m.y), static_cast<float>(m.z)};
    const float length = std::sqrt(f.x * f.x + f.y * f.y + f.z * f.z);
    if (length < 1e-20f)
        return {0, 0, 0};
    return {f.x / length, f.y / length, f.z / length};
}

void appendFixed(std::string& out, double value, int precision) {
    if (precision < 0)
        precision = 6;
    // Keeps the text within the buffer: the largest double has 309 digits before the point, so
    // with a sign, the point and 300 decimals it takes 611 of the 700 characters.
    precision = std::min(precision, 300);
    char text[700];
    const std::to_chars_result r =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, precision);
    out.append(text, r.ptr);
}

bool writeExportFile(const std::string& path, const std::function<bool(std::ostream&)>& write) {
    return writeFileReplacing(path, [&](std::ostream& out) {
        if (!write(out))
            return false;
        // Buffered bytes may fail to reach the file only at this point, so the stream's state is
        // read after the flush.
        out.flush();
        return out.good();
    });
}

// Twelve characters are enough for a 32-bit value, whose longest form, 4294967295, has ten digits.
void appendDecimal(std::string& out, unsigned value) {
    char text[12];
    const std::to_chars_result r = std::to_chars(text, text + sizeof text, value);
    out.append(text, r.ptr);
}

// Tells whether rounding the coordinates to float moves them by at most a tenth of the spacing on
// all three axes. An empty or non-finite box, or an unusable spacing, gives no ground for doubles
// and returns true.
bool singlePrecisionHolds(const box3d& box, double spacing, const WorldTransform& transform) {
    if (box.isEmpty() || !(spacing > 0) || !std::isfinite(spacing))
        return true;
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(box.min[i]) || !std::isfinite(box.max[i]))
            return true;
    const vector3d centre = 0.5 * (box.min + box.max);
    // The inverse of the local matrix leads from output to internal units. It is taken at the
    // centre and stands for the whole box.
    const matrix4d J = invertMatrix4x4(transform.localMatrix(transform.toInternal(centre)));
    for (int i = 0; i < 3; ++i) {
        // Internal length of one output unit along axis i, so spacing / n is the output spacing.
        const double n = std::sqrt(J(0, i) * J(0, i) + J(1, i) * J(1, i) + J(2, i) * J(2, i));
        const double magnitude = std::max(std::fabs(box.min[i]), std::fabs(box.max[i]));
        // Near the largest float, about 3.4028e38, a narrowed value could become infinite. NaN
        // fails this test too.
        if (!(magnitude < 3.4e38))
            return false;
        int exponent = 0;
        // A magnitude of 5000000 lies between 2^22 and 2^23, so exponent is 23 and halfStep is
        // 2^-2 = 0.25. With n = 1 the spacing must then be at least 2.5 for floats to do.
        std::frexp(magnitude, &exponent);
        // Floats in [2^(e-1), 2^e) are 2^(e-24) apart: rounding moves a value by half that.
        const double halfStep = std::ldexp(1.0, exponent - 25);
        // halfStep is in output units and spacing in internal ones; n brings them together.
        if (!(halfStep * n <= spacing / 10))
            return false;
    }
    return true;
}

}  // namespace point_export

namespace point_export_walk {

using point_export::Hooks;
using point_export::parallelItems;
using point_export::parallelItemsHeard;
using point_export::Tally;

constexpr float kNormalUnit = 0.007874016f;  // 1/127 in single precision

// A leaf that passed the node tests: its points and the geometry that places them.
struct Leaf {
    // Index into the cloud's whole point array, not into the node table.
    uint64_t first = 0;
    uint64_t count = 0;
    // Lower corner of the leaf and size of a cell, both in the cloud's grid before its transform
    // is applied.
    vector3d minimum;
    vector3d spacing;
};

// The walk's view of the cloud and the options.
struct DenseContext {
    // Held by reference, as are the hooks, so a context must not outlive the walk that builds it.
    const DenseCloud& cloud;
    const Hooks& hooks;
    bool normals = false;
    // False when the writer lists no classes, which means that all of them are exported; the table
    // below is then not read.
    bool filtered = false;
    std::array<bool, 256> classes{};
};

// The point j of the leaf as handed to a writer; false when removed or of a class not exported.
bool decodePoint(const DenseContext& context, const Leaf& leaf, uint64_t j, ExportedPoint& point) {
    const DensePoint& packed = context.cloud.points()[leaf.first + j];
    // Removed points stay in the array and in the node's count, so a leaf may yield fewer points
    // than leaf.count.
    if (packed.classByte & kDenseRemovedBit)
        return false;
    const int32_t classCode = packed.classByte & kDenseClassMask;
    if (context.filtered && !context.classes[static_cast<size_t>(classCode)])
        return false;
    const matrix4d& M = context.cloud.transform();
    // Coordinates are stored as cell numbers within the leaf. With cells of 1/64, the bytes (64,
    // 128, 192) give (1, 2, 3) in a leaf starting at 0 and (5, 6, 7) in one starting at 4.
    const vector3d p{leaf.minimum.x + packed.x * leaf.spacing.x, leaf.minimum.y + packed.y * leaf.spacing.y,
                     leaf.minimum.z + packed.z * leaf.spacing.z};
    // Dividing by w also covers a transform that keeps its scale in the last element instead of in
    // the upper rows.
    const double w = M(3, 0) * p.x + M(3, 1) * p.y + M(3, 2) * p.z + M(3, 3);
    for (int i = 0; i < 3; ++i)
        point.position[i] = (M(i, 0) * p.x + M(i, 1) * p.y + M(i, 2) * p.z + M(i, 3)) / w;
    point.normal = {0, 0, 0};
    if (context.normals) {
        // A direction takes the upper 3 x 3 part without the translation. The scale this brings in
        // is removed by the normalisation below, and a zero normal stays zero.
        const vector3d n{packed.nx * kNormalUnit, packed.ny * kNormalUnit, packed.nz * kNormalUnit};
        vector3d m;
        for (int i = 0; i < 3; ++i)
            m[i] = M(i, 0) * n.x + M(i, 1) * n.y + M(i, 2) * n.z;
        const double length = std::sqrt(dot(m, m));
        if (length >= 1e-20)
            point.normal = (1.0 / length) * m;
    }
    point.red = packed.red;
    point.green = packed.green;
    point.blue = packed.blue;
    point.classCode = classCode;
    return true;
}

// Every child index inside the node table and every node's points inside the point array: the
// cursor and the decoder follow them without further checks.
bool nodeTableConsistent(const DenseCloud& cloud) {
    const uint64_t nodeCount = cloud.nodes().size();
    const uint64_t pointCount = cloud.points().size();
    for (const DenseNode& node : cloud.nodes()) {
        // A negative index marks an absent child and is accepted.
        for (int32_t child : node.children)
            if (child >= 0 && static_cast<uint64_t>(child) >= nodeCount)
                return false;
        // Written as a subtraction because first + count could wrap around. With 10 points, first
        // 8 and count 3, the node is refused since 3 exceeds the 2 that remain.
        if (node.first > pointCount || node.count > pointCount - node.first)
            return false;
    }
    return true;
}

// The leaves that pass the node tests, in depth-first order.
std::vector<Leaf> passingLeaves(const DenseCloud& cloud, const Hooks& hooks, const Region& clipRegion) {
    std::vector<Leaf> leaves;
    // Nodes above this level can hold points of their own, which are not exported; the loop steps
    // through these nodes to reach the leaves.
    const int32_t deepest = cloud.depth() - 1;
    for (DenseCloudIterator it = cloud.beginNodes(-1); it.valid(); it.nextAtLevel(-1)) {
        if (it.level() != deepest)
            continue;
        // The writer's region is in internal coordinates, so the node's grid box goes through the
        // cloud's transform before the two are compared.
        const Region nodeRegion = boxToRegion(it.box(), cloud.transform());
        if (hooks.regionActive && !regionsOverlap(hooks.writer.region, nodeRegion))
            continue;
        if (hooks.clipActive && !regionsOverlap(clipRegion, nodeRegion))
            continue;
        const DenseNode& node = cloud.nodes()[static_cast<size_t>(it.node())];
        leaves.push_back({node.first, node.count, it.box().min, it.cellSize()});
    }
    return leaves;
}

// Has to run before passes, nodeClipRegion and passingLeaves, which read these flags. A null
// region or an empty clip box means no limit.
void setActive(Hooks& hooks) {
    hooks.regionActive = !hooks.writer.region.isNull();
    hooks.clipActive = !hooks.writer.clipBox.isEmpty();
}

// The clip box in internal coordinates is linearised at its centre: through a projection its
// faces bend away from the flat ones by up to a few per cent of its size over large boxes, and a
// point on a face (the tiles' outer points) may sit on its node's face too, where rounding decides
// the overlap. Nodes are rejected against a box grown past both, so a node holding a point inside
// the clip box is always visited; the points themselves are tested exactly.
Region nodeClipRegion(const Hooks& hooks) {
    // This placeholder is not tested against: passingLeaves looks at clipActive first.
    if (!hooks.clipActive)
        return Region();
    Region region = hooks.writer.clipRegion();
    const double largest =
        std::max({std::fabs(region.size.x), std::fabs(region.size.y), std::fabs(region.size.z)});
    // The margin comes from the largest side, so thin boxes grow on their short axes as well:
    // sizes of 100, 50 and 10 become 110, 60 and 20.
    for (int i = 0; i < 3; ++i)
        region.size[i] = std::fabs(region.size[i]) + 0.1 * largest;
    return region;
}

// Counts without bytes for countExportedPoints.
class CountHooks : public Hooks {
public:
    // Keeps references to bin and counters, which have to live as long as the hooks; countWith
    // holds both for the whole walk.
    CountHooks(const PointsWriter& writer, const point_export::BinOfPosition& bin,
               std::vector<std::atomic<uint64_t>>& counters)
        : Hooks(writer), bin(bin), counters(counters) {}
    // Spares the dense walk the normal transform and the sparse walk its pass over the cameras.
    bool usesNormals() const override { return false; }
    bool usesTracks() const override { return false; }
    bool needsFrame() const override { return false; }
    // Runs on several threads at once. The tally belongs to one leaf or block, while the counters
    // are shared and therefore atomic.
    bool writePoint(const ExportedPoint& point, std::string&, Tally& tally) const override {
        vector3d world;
        if (!passes(point, world))
            return false;
        tally.add(world);
        if (bin && !counters.empty()) {
            const uint64_t b = bin(world);
            // A bin number past the end still counts in the total but in no bin. Relaxed order is
            // enough, because the counters are read after the parallel loops have joined.
            if (b < counters.size())
                counters[b].fetch_add(1, std::memory_order_relaxed);
        }
        return true;
    }
    // The merged tally reaches the hooks here, so it is kept for countWith to read.
    bool close(const Tally& written, std::ostream&) override {
        result = written;
        return true;
    }

    const point_export::BinOfPosition& bin;
    std::vector<std::atomic<uint64_t>>& counters;
    Tally result;
};

template <class Walk>
bool countWith(const PointsWriter& writer, const point_export::BinOfPosition& bin, uint64_t bins,
               point_export::ExportedCounts& counts, const Walk& walk) {
    // Sized once at construction, since atomics cannot be moved by a later resize.
    std::vector<std::atomic<uint64_t>> counters(bins);
    for (std::atomic<uint64_t>& c : counters)
        c.store(0);
    CountHooks hooks(writer, bin, counters);
    // Without a buffer the stream is in a failed state from the start; CountHooks::close does not
    // ask for its state.
    std::ostream nowhere(nullptr);
    if (!walk(hooks, nowhere))
        return false;
    // Reached after a successful walk only, so on failure the caller's counts stay as they were.
    counts.count = hooks.result.count;
    counts.box = hooks.result.box;
    counts.bins.resize(bins);
    for (uint64_t i = 0; i < bins; ++i)
        counts.bins[i] = counters[i].load();
    return true;
}

}  // namespace point_export_walk

// Returns false before writing anything if the cloud is null or its node table is inconsistent.
// After that the result is that of close.
bool DensePointWalk(const DenseCloud* cloud, point_export::Hooks& hooks, std::ostream& out,
                    ProgressCallback* progress) {
    using namespace point_export_walk;
    if (!cloud || !nodeTableConsistent(*cloud))
        return false;
    setActive(hooks);
    const Region clipRegion = nodeClipRegion(hooks);
    DenseContext context{*cloud, hooks};
    context.normals = hooks.usesNormals() && hooks.writer.exportNormals;
    context.filtered = !hooks.writer.classes.empty();
    // Codes outside the table are passed over but still leave the filter on, so a list with
    // nothing else lets no point through.
    for (int32_t c : hooks.writer.classes)
        if (c >= 0 && c < 256)
            context.classes[static_cast<size_t>(c)] = true;

    const std::vector<Leaf> leaves = passingLeaves(*cloud, hooks, clipRegion);
    const int64_t leafCount = static_cast<int64_t>(leaves.size());

    // The header's count decodes every point before any is written: reported at the start.
    const auto atStart = [progress] {
        // Repeating 0 between batches gives the callback its chance to cancel by throwing on the
        // calling thread, before any header is written.
        if (progress)
            progress->progress(0);
    };
    Tally prePass;
    if (hooks.countsPoints()) {
        // One tally per leaf, so threads need no lock.
        std::vector<Tally> tallies(leaves.size());
        parallelItemsHeard(0, leafCount, point_export::kLeavesPerBatch, atStart, [&](int64_t i) {
            const Leaf& leaf = leaves[static_cast<size_t>(i)];
            // Applies the tests that precede writing. The header's count matches the body as long
            // as the hooks' writePoint turns points away by passes alone.
            ExportedPoint point;
            vector3d world;
            for (uint64_t j = 0; j < leaf.count; ++j)
                if (decodePoint(context, leaf, j, point) && hooks.passes(point, world))
                    tallies[static_cast<size_t>(i)].add(world);
        });
        for (const Tally& tally : tallies)
            prePass.merge(tally);
    }
    // Without a counting pass the hooks receive an untouched Tally and must not take its zero
    // count for the real one.
    hooks.writeHeader(prePass, out);

    Tally written;
    // One slot per leaf of a batch, reused by the next batch: memory is bounded by the encoded
    // size of a batch, not of the cloud.
    std::vector<std::string> bytes(point_export::kLeavesPerBatch);
    std::vector<Tally> tallies(point_export::kLeavesPerBatch);
    int64_t done = 0;
    for (int64_t batch = 0; batch < leafCount; batch += point_export::kLeavesPerBatch) {
        const int64_t end = std::min<int64_t>(leafCount, batch + point_export::kLeavesPerBatch);
        parallelItems(batch, end, [&](int64_t i) {
            const size_t slot = static_cast<size_t>(i - batch);
            const Leaf& leaf = leaves[static_cast<size_t>(i)];
            bytes[slot].clear();
            // The slot still holds the previous batch's tally, which would otherwise be merged a
            // second time.
            tallies[slot] = Tally();
            ExportedPoint point;
            // The result of writePoint is not needed, since the hooks add to the tally what they
            // write.
            for (uint64_t j = 0; j < leaf.count; ++j)
                if (decodePoint(context, leaf, j, point))
                    hooks.writePoint(point, bytes[slot], tallies[slot]);
        });
        // Runs after the whole batch has been encoded, on the calling thread, as the stream and
        // the progress callback are not shared between threads.
        for (int64_t i = batch; i < end; ++i) {
            const size_t slot = static_cast<size_t>(i - batch);
            out.write(bytes[slot].data(), static_cast<std::streamsize>(bytes[slot].size()));
            written.merge(tallies[slot]);
            ++done;
            // After 3 of 4 leaves this reports 75. With no leaves the loop is not entered, so
            // there is no division by zero.
            if (progress)
                progress->progress(static_cast<double>(done) * 100.0 / static_cast<double>(leafCount));
        }
    }
    return hooks.close(written, out);
}

namespace point_export_walk {

// Per tie point the sum of unit vectors from the point towards each aligned camera observing it,
// in single precision as the cameras' centres are.
std::vector<vector3f> cameraDirections(const PointCloud& cloud, const std::vector<PointCloudPoint>& points) {
    // The sums are not normalised: two cameras in the same direction give a length of 2. A point
    // that no camera sees keeps a zero vector.
    std::vector<vector3f> normals(points.size(), vector3f{0, 0, 0});
    const std::shared_ptr<Chunk> chunk = cloud.chunk();
    if (!chunk)
        return normals;
    const uint64_t n = points.size();
    for (const std::shared_ptr<CameraBase>& camera : chunk->camerasByKeys(cloud.cameraKeys())) {
        if (!camera || !camera->aligned())
            continue;
        const std::shared_ptr<PointCloudProjections> projections = cloud.projections(camera->key());
        if (!projections)
            continue;
        const vector3d centre = camera->center();
        const vector3f c{static_cast<float>(centre.x), static_cast<float>(centre.y),
                         static_cast<float>(centre.z)};
        for (const PointCloudProjection& projection : projections->records()) {
            const uint64_t t = projection.track;
            // A projection names its point by index. Indices past the end are skipped, as are
            // points without the flag bit that SparsePointWalk also requires for export.
            if (t >= n || !(points[t].flags & 1))
                continue;
            const vector3f d{c.x - points[t].x, c.y - points[t].y, c.z - points[t].z};
            const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
            // A camera centre on the point itself gives no direction and would divide by zero.
            if (length < 1e-20f)
                continue;
            normals[t] = normals[t] + vector3f{d.x / length, d.y / length, d.z / length};
        }
    }
    return normals;
}

}  // namespace point_export_walk

bool SparsePointWalk(const PointCloud* cloud, point_export::Hooks& hooks, std::ostream& out,
                     ProgressCallback* progress) {
    using namespace point_export_walk;
    if (!cloud)
        return false;
    // The hooks decide whether a missing frame is an error, so counting works without one.
    if (hooks.needsFrame() && !cloud->frame())
        return false;
    const std::shared_ptr<PointCloudPoints> pointsPart = cloud->points();
    // Tracks are fetched on demand, and their absence fails the walk only for hooks that use them.
    const std::shared_ptr<PointCloudTracks> tracksPart = hooks.usesTracks() ? cloud->tracks() : nullptr;
    if (!pointsPart || (hooks.usesTracks() && !tracksPart))
        return false;
    const std::vector<PointCloudPoint>& points = pointsPart->records();
    // Gives the reference below an empty vector to bind to, so neither branch copies the records.
    static const std::vector<PointCloudTrack> kNoTracks;
    const std::vector<PointCloudTrack>& tracks = tracksPart ? tracksPart->records() : kNoTracks;
    setActive(hooks);
    const std::vector<vector3f> normals = hooks.usesNormals() && hooks.writer.exportNormals
                                              ? cameraDirections(*cloud, points)
                                              : std::vector<vector3f>();
    const uint64_t n = points.size();
    // Tie point positions are taken as they are, with no transform as in decodePoint. The lambda
    // reads shared data without changing it, so threads may call it together.
    auto exported = [&](uint64_t i) {
        ExportedPoint point;
        const PointCloudPoint& p = points[i];
        point.position = {p.x, p.y, p.z};
        if (!normals.empty())
            point.normal = {normals[i].x, normals[i].y, normals[i].z};
        // With no tracks loaded this is false, and the point keeps the colours ExportedPoint
        // starts with.
        if (p.track < tracks.size()) {
            point.red = tracks[p.track].red;
            point.green = tracks[p.track].green;
            point.blue = tracks[p.track].blue;
        }
        return point;
    };
    // Rounds up so that a partial block counts: with blocks of 1000, 2500 points make 3 blocks,
    // the last covering 2000 to 2500. No points make no blocks.
    const int64_t blocks =
        static_cast<int64_t>((n + point_export::kTiePointsPerBlock - 1) / point_export::kTiePointsPerBlock);
    auto blockRange = [&](int64_t b, uint64_t& begin, uint64_t& end) {
        begin = static_cast<uint64_t>(b) * point_export::kTiePointsPerBlock;
        end = std::min(n, begin + point_export::kTiePointsPerBlock);
    };

    const auto atStart = [progress] {
        if (progress)
            progress->progress(0);
    };
    Tally prePass;
    if (hooks.countsPoints()) {
        std::vector<Tally> tallies(static_cast<size_t>(blocks));
        // The batch constant counts blocks of tie points here, not leaves.
        parallelItemsHeard(0, blocks, point_export::kLeavesPerBatch, atStart, [&](int64_t b) {
            uint64_t begin, end;
            blockRange(b, begin, end);
            vector3d world;
            for (uint64_t i = begin; i < end; ++i)
                if ((points[i].flags & 1) && hooks.passes(exported(i), world))
                    tallies[static_cast<size_t>(b)].add(world);
        });
        for (const Tally& tally : tallies)
            prePass.merge(tally);
    }
    hooks.writeHeader(prePass, out);

    Tally written;
    const int64_t perBatch = point_export::kLeavesPerBatch;
    std::vector<std::string> bytes(static_cast<size_t>(perBatch));
    std::vector<Tally> tallies(static_cast<size_t>(perBatch));
    for (int64_t batch = 0; batch < blocks; batch += perBatch) {
        const int64_t end = std::min(blocks, batch + perBatch);
        parallelItems(batch, end, [&](int64_t b) {
            const size_t slot = static_cast<size_t>(b - batch);
            bytes[slot].clear();
            tallies[slot] = Tally();
            uint64_t first, last;
            blockRange(b, first, last);
            for (uint64_t i = first; i < last; ++i)
                if (points[i].flags & 1)
                    hooks.writePoint(exported(i), bytes[slot], tallies[slot]);
        });
        for (int64_t b = batch; b < end; ++b) {
            const size_t slot = static_cast<size_t>(b - batch);
            out.write(bytes[slot].data(), static_cast<std::streamsize>(bytes[slot].size()));
            written.merge(tallies[slot]);
            if (!progress)
                continue;
            // Progress follows the index of the exported points, once per point and after their
            // block has been written. With 200 points the last report is at most 99.5, not 100.
            uint64_t first, last;
            blockRange(b, first, last);
            for (uint64_t i = first; i < last; ++i)
                if (points[i].flags & 1)
                    progress->progress(static_cast<double>(i) * 100.0 / static_cast<double>(n));
        }
    }
    return hooks.close(written, out);
}

// Estimates the spacing as the median, over the points, of the mean size of a pixel at the point.
// Returns 1.0 when the frame, points, chunk or usable observations are missing.
double estimateSparseSpacing(const PointCloud& cloud) {
    const std::shared_ptr<Frame> frame = cloud.frame();
    const std::shared_ptr<PointCloudPoints> pointsPart = frame ? cloud.points() : nullptr;
    const std::shared_ptr<Chunk> chunk = cloud.chunk();
    if (!pointsPart || pointsPart->records().empty() || !chunk)
        return 1.0;
    const std::vector<PointCloudPoint>& points = pointsPart->records();
    const uint64_t n = points.size();
    std::vector<double> acc(n, 0.0);
    std::vector<uint32_t> cnt(n, 0);
    for (const std::shared_ptr<CameraBase>& camera : chunk->camerasByKeys(cloud.cameraKeys())) {
        if (!camera || !camera->hasSensor() || !camera->aligned())
            continue;
        const std::shared_ptr<PointCloudProjections> projections = cloud.projections(camera->key());
        if (!projections)
            continue;
        const matrix4d& T = camera->transform();
        const matrix3d R = rotationWithoutScale(T);
        // The translation is divided by the last element, so a transform that carries a scale
        // there still gives the true centre.
        const vector3d centre = (1.0 / T(3, 3)) * vector3d{T(0, 3), T(1, 3), T(2, 3)};
        const Calibration calibration = camera->calibration();
        const double f = (calibration.fx + calibration.fy) / 2;
        // For types 0 to 3 the depth is measured along the third axis of the camera's rotation;
        // for other types it is the straight distance to the point.
        const bool depthAlongAxis = calibration.type >= 0 && calibration.type <= 3;
        for (const PointCloudProjection& projection : projections->records()) {
            const uint64_t t = projection.track;
            if (t >= n || !(points[t].flags & 1))
                continue;
            const vector3d d = vector3d{points[t].x, points[t].y, points[t].z} - centre;
            const double v =
                depthAlongAxis ? R(0, 2) * d.x + R(1, 2) * d.y + R(2, 2) * d.z : std::sqrt(dot(d, d));
            // A point at depth 50 seen with a focal length of 5000 pixels adds 0.01.
            acc[t] += v / f;
            ++cnt[t];
        }
    }
    std::vector<double> means;
    // Points without an observation are left out, as their zeros would pull the median down.
    for (uint64_t t = 0; t < n; ++t)
        if (cnt[t] > 0)
            means.push_back(acc[t] / cnt[t]);
    if (means.empty())
        return 1.0;
    // For an even number of values this is the upper of the two middle ones: of 4 it takes the
    // third smallest. nth_element finds it without a full sort.
    const auto middle = means.begin() + static_cast<std::ptrdiff_t>(means.size() / 2);
    std::nth_element(means.begin(), middle, means.end());
    return *middle;
}

// Chooses values for coordinates stored as 32-bit integers, where a coordinate is integer * scale
// + offset. r is the spacing in internal units; the result is in output units for each axis.
ScaleAndOffset chooseScaleAndOffset(const box3d& box, double r, const WorldTransform& transform) {
    ScaleAndOffset result;
    const bool usable = !box.isEmpty() && std::isfinite(box.min.x) && std::isfinite(box.min.y) &&
                        std::isfinite(box.min.z) && std::isfinite(box.max.x) && std::isfinite(box.max.y) &&
                        std::isfinite(box.max.z);
    auto powerBelow = [](double value) {
        // A value of 0.035 gives 0.01. Zero, negative and infinite values end up as 0, NaN or
        // infinity here and are replaced by 0.001.
        const double p = std::pow(10.0, std::floor(std::log10(value)));
        return std::isfinite(p) && p > 0 ? p : 0.001;
    };
    // Without a box there is no place at which to take the local matrix, so r is used as if it
    // were in output units.
    if (!usable) {
        const double scale = r > 0 && std::isfinite(r) ? powerBelow(r) : 0.001;
        result.scale = {scale, scale, scale};
        result.offset = {0, 0, 0};
        return result;
    }
    const vector3d centre = 0.5 * (box.min + box.max);
    const matrix4d J = invertMatrix4x4(transform.localMatrix(transform.toInternal(centre)));
    for (int i = 0; i < 3; ++i) {
        const double n = std::sqrt(J(0, i) * J(0, i) + J(1, i) * J(1, i) + J(2, i) * J(2, i));
        // If one output unit is 111000 internal units long, r = 0.05 becomes about 4.5e-7 and the
        // scale 1e-7.
        result.scale[i] = powerBelow(r / n);
        const double extent = box.max[i] - box.min[i];
        if (extent > 0) {
            // Rounds the offset down to a multiple of the power of ten that covers the extent:
            // from 512345.6 to 512845.6 the step is 1000 and the offset 512000.
            const double step = std::pow(10.0, std::ceil(std::log10(extent)));
            result.offset[i] = std::floor(box.min[i] / step) * step;
        } else {
            result.offset[i] = box.min[i];  // flat: every point on the offset
        }
    }
    bool tooWide = false;
    // The offset lies at or below the minimum, so the upper end is what can exceed the integers. A
    // scale of 1e-7 reaches about 214.7 units above the offset.
    for (int i = 0; i < 3; ++i)
        tooWide = tooWide || box.max[i] > result.scale[i] * 2147483647.0 + result.offset[i];
    if (tooWide) {
        // One axis that is too wide changes all three, giving up round scales and offsets for ones
        // fitted to the box.
        for (int i = 0; i < 3; ++i) {
            result.offset[i] = box.min[i];
            // The factor is 1 / 2147483647, so the box's maximum falls on the largest 32-bit
            // integer.
            const double scale = (box.max[i] - box.min[i]) * 4.656612875245797e-10;
            // A flat axis keeps its scale: zero would put every coordinate at infinity.
            if (scale > 0)
                result.scale[i] = scale;
        }
    }
    return result;
}

namespace point_export {

// Applies the writer's region, clip box and classes as an export would, without progress reports.
// An empty bin function leaves the bins at zero.
bool countExportedPoints(const DenseCloud& cloud, const PointsWriter& writer, const BinOfPosition& bin,
                         uint64_t bins, ExportedCounts& counts) {
    return point_export_walk::countWith(writer, bin, bins, counts, [&](Hooks& hooks, std::ostream& out) {
        return DensePointWalk(&cloud, hooks, out, nullptr);
    });
}

// Tie points have no class here, so the writer's class list plays no part in this count.
bool countExportedPoints(const PointCloud& cloud, const PointsWriter& writer, const BinOfPosition& bin,
                         uint64_t bins, ExportedCounts& counts) {
    return point_export_walk::countWith(writer, bin, bins, counts, [&](Hooks& hooks, std::ostream& out) {
        return SparsePointWalk(&cloud, hooks, out, nullptr);
    });
}

// A false from the walk travels through writeExportFile as a failed write, so the caller has one
// result to check.
bool writeDenseFile(const DenseCloud& cloud, Hooks& hooks, const std::string& path,
                    ProgressCallback* progress) {
    return writeExportFile(path,
                           [&](std::ostream& out) { return DensePointWalk(&cloud, hooks, out, progress); });
}

bool writeSparseFile(const PointCloud& cloud, Hooks& hooks, const std::string& path,
                     ProgressCallback* progress) {
    return writeExportFile(path,
                           [&](std::ostream& out) { return SparsePointWalk(&cloud, hooks, out, progress); });
}

}  // namespace point_export
