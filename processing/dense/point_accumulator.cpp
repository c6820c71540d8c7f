/*
 * Turns depth maps into one fused point per occupied grid cell, in three stages that share a
 * PointAccumulator. After reset has fixed the region, the cell size and the levels,
 * accumulateDepthPoints reads those three without locking and sorts one camera's samples into 64
 * lists owned by the caller. mergeDepthSamples then moves the lists into the 64 shared buckets,
 * each guarded by its own lock. fuseDepthPoints empties the buckets into a cloud; it takes no
 * locks, so it must run after the last merge has returned. The optional heard callback runs
 * between pieces of work and stops a stage by throwing.
 */
#include "processing/dense/point_accumulator.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "document/image_operations/depth_image.h"
#include "document/products/dense_cloud.h"
#include "foundation/elapsed.h"
#include "numerics/geometry/mesh_geometry.h"

namespace {

// Rows of a pass between two reports: about 2^18 samples, a few milliseconds on one loaded thread.
uint64_t rowsPerPiece(uint64_t width) {
    // A width of 700 gives 262144 / 700 = 374 rows. The inner max avoids a division by zero, and
    // the outer one keeps the result at 1 or more for rows wider than 2^18, because hearAtRow uses
    // it as a divisor.
    return std::max<uint64_t>(1, (uint64_t(1) << 18) / std::max<uint64_t>(width, 1));
}

// heard before row i when a piece of rows ends there.
void hearAtRow(const std::function<void()>& heard, uint64_t i, uint64_t rows) {
    if (heard && i > 0 && i % rows == 0)
        heard();
}

}  // namespace

namespace DepthMesher {

// Looks at each 2 x 2 quad once, with its top-left sample at (i, j). A quad with four valid
// corners is split in two, one with three gives a single triangle, and fewer give none.
void quadTriangles(const image<float>& depth, std::vector<uint8_t>& flags,
                   const std::function<void()>& heard) {
    const uint64_t w = depth.width, h = depth.height;
    // Sized before the early return, so callers can index w * h flags even when the map is too
    // thin for a quad. The loops below stop one short, which leaves the last row and column at
    // this 0.
    flags.assign(static_cast<size_t>(w * h), 0);
    if (w < 2 || h < 2)
        return;
    const uint64_t rows = rowsPerPiece(w);
    for (uint64_t i = 0; i + 1 < h; ++i) {
        hearAtRow(heard, i, rows);
        const float* top = depth.row(i);
        const float* bottom = depth.row(i + 1);
        for (uint64_t j = 0; j + 1 < w; ++j) {
            const float tl = top[j], tr = top[j + 1], bl = bottom[j], br = bottom[j + 1];
            const bool vTl = tl != 0.0f, vTr = tr != 0.0f, vBl = bl != 0.0f, vBr = br != 0.0f;
            uint8_t f = 0;
            if (vTl && vTr && vBl && vBr)
                f = std::fabs(tl - br) > std::fabs(tr - bl) ? (TriangleTlBlTr | TriangleTrBlBr)
                                                            : (TriangleTlBrTr | TriangleTlBlBr);
            else if (vTl + vTr + vBl + vBr == 3)
                f = !vBr ? TriangleTlBlTr : !vBl ? TriangleTlBrTr : !vTr ? TriangleTlBlBr : TriangleTrBlBr;
            // With depths TL 1, TR 2, BL 3, BR 1 the differences are |1 - 1| = 0 and |2 - 3| = 1,
            // so the quad is split along TL-BR and f = 2 | 4 = 6. A tie takes the same branch,
            // since the comparison is strict.
            flags[i * w + j] = f;
        }
    }
}

// Works in four passes: positions, triangle flags, unit triangle normals summed into their
// corners, and normalisation. The normals are taken from the positions already rounded to float,
// so the position pass must be complete before the third pass starts.
void pointsAndNormals(const image<float>& depth, const matrix4d& transform, const Calibration& calibration,
                      std::vector<PointAndNormal>& records, const std::function<void()>& heard) {
    const uint64_t w = depth.width, h = depth.height;
    const uint64_t rows = rowsPerPiece(w);
    // Cleared row by row as the pass comes to it: the records of a large map are half a gigabyte.
    records.clear();
    // With the capacity set here, the resize at each row does not reallocate or move earlier
    // records. The rows it adds start with zero position and zero normal, which the summing below
    // relies on.
    records.reserve(static_cast<size_t>(w * h));
    const matrix3d Kinv = calibration.inverseCameraMatrix();
    const matrix3d R = rotationWithoutScale(transform);
    // The translation is divided by the homogeneous scale once, here, because the pinhole branch
    // applies R and t itself and bypasses transformPointProjective.
    const double tw = transform(3, 3);
    const vector3d t{transform(0, 3) / tw, transform(1, 3) / tw, transform(2, 3) / tw};
    for (uint64_t i = 0; i < h; ++i) {
        hearAtRow(heard, i, rows);
        records.resize(static_cast<size_t>((i + 1) * w));
        const float* row = depth.row(i);
        for (uint64_t j = 0; j < w; ++j) {
            const double z = row[j];
            // The same zero test as in quadTriangles, so a record skipped here, still at the
            // origin, is not a corner of any triangle.
            if (z == 0.0)
                continue;
            vector3d p;
            // The half added to j and i aims at the pixel centre. With unit focal length,
            // principal point 0 and an identity transform, sample (0, 0) at depth 2 lands at (1,
            // 1, 2).
            if (calibration.type == Calibration::Pinhole) {
                vector3d q;
                transformVector3(Kinv, vector3d{z * (j + 0.5), z * (i + 0.5), z}, false, q);
                vector3d r;
                transformVector3(R, q, false, r);
                p = r + t;
            } else {
                p = transformPointProjective(transform, z * calibration.unproject(j + 0.5, i + 0.5));
            }
            PointAndNormal& rec = records[i * w + j];
            rec.x = static_cast<float>(p.x), rec.y = static_cast<float>(p.y), rec.z = static_cast<float>(p.z);
        }
    }
    if (heard)
        heard();
    std::vector<uint8_t> flags;
    quadTriangles(depth, flags, heard);
    if (heard)
        heard();
    // Corner offsets (column, row) of TL, TR, BL, BR, and each triangle's corners in table order.
    static const int dc[4] = {0, 1, 0, 1}, dr[4] = {0, 0, 1, 1};
    enum { TL, TR, BL, BR };
    // The corner order fixes the side the normal points to. With x right, y down and z forward,
    // all four orders give a cross product with negative z on a flat map, towards the camera.
    // Reversing one of them would make neighbouring triangles cancel in the sums below.
    static const struct {
        uint8_t bit;
        int corners[3];
    } triangles[4] = {{TriangleTlBlTr, {TL, BL, TR}},
                      {TriangleTlBrTr, {TL, BR, TR}},
                      {TriangleTlBlBr, {TL, BL, BR}},
                      {TriangleTrBlBr, {TR, BL, BR}}};
    for (uint64_t i = 0; i + 1 < h; ++i) {
        hearAtRow(heard, i, rows);
        for (uint64_t j = 0; j + 1 < w; ++j) {
            const uint8_t f = flags[i * w + j];
            if (!f)
                continue;
            for (const auto& tri : triangles) {
                if (!(f & tri.bit))
                    continue;
                // Pointers into records hold here because the vector no longer grows. A sample can
                // belong to four quads with up to two triangles in each, so its normal collects up
                // to eight terms.
                PointAndNormal* c[3];
                vector3f p[3];
                for (int v = 0; v < 3; ++v) {
                    c[v] = &records[(i + dr[tri.corners[v]]) * w + j + dc[tri.corners[v]]];
                    p[v] = {c[v]->x, c[v]->y, c[v]->z};
                }
                const vector3f n = triangleNormal(p[0], p[1], p[2]);
                for (auto* rec : c)
                    rec->nx += n.x, rec->ny += n.y, rec->nz += n.z;
            }
        }
    }
    // Steps through records linearly but reports at the same piece size as the row loops. For a
    // zero width, records is empty and the modulo by rows * w is not reached.
    for (size_t k = 0; k < records.size(); ++k) {
        if (heard && k > 0 && k % (rows * w) == 0)
            heard();
        PointAndNormal& rec = records[k];
        const float len = std::sqrt(rec.nx * rec.nx + rec.ny * rec.ny + rec.nz * rec.nz);
        // A zero sum stays exactly zero instead of becoming NaN through 0 / 0.
        // accumulateDepthPoints reads a zero normal as "no surface here".
        if (len > 0.0f)
            rec.nx /= len, rec.ny /= len, rec.nz /= len;
    }
}

}  // namespace DepthMesher

// ---- Buckets ----

int32_t AccumulatorBucket::findOrInsert(uint64_t key, int32_t newIndex) {
    // Walks the trie from the key's highest bit down, adding missing nodes; created records
    // whether any node on the path was new, which means the cell is new too. With 6 key bits, key
    // 5 makes a root and six nodes below it, and key 4 then adds just one more, as the two differ
    // in the last bit.
    bool created = false;
    // With keyBits of 0 or less the loop below does not run and the root itself is the cell. That
    // is why making the root must also set created.
    if (nodes.empty()) {
        nodes.push_back(Node());
        created = true;
    }
    int32_t node = 0;
    for (int32_t bit = keyBits - 1; bit >= 0; --bit) {
        const int b = static_cast<int>((key >> bit) & 1u);
        int32_t next = nodes[node].child[b];
        if (next < 0) {
            // The child index is taken before push_back and stored through nodes[node] after it. A
            // reference to the parent held across the push_back could dangle when the vector
            // grows.
            next = static_cast<int32_t>(nodes.size());
            nodes.push_back(Node());
            nodes[node].child[b] = next;
            created = true;
        }
        node = next;
    }
    if (created) {
        nodes[node].value = newIndex;
        return newIndex;
    }
    return nodes[node].value;
}

// The caller must hold the bucket's lock, as nothing is locked here. The value stored at a trie
// leaf is an index into points, so points may only grow at the end while the trie is in use.
void AccumulatorBucket::merge(const std::vector<DepthSample>& samples) {
    for (const DepthSample& s : samples) {
        // The index a new point would get. Existing cells return something smaller, so equality
        // below means that findOrInsert has just created the cell and the point must be appended.
        const int32_t n = static_cast<int32_t>(points.size());
        const int32_t index = findOrInsert(s.key, n);
        if (index == n) {
            FusedPoint p;
            p.x = s.x, p.y = s.y, p.z = s.z;
            p.nx = s.nx, p.ny = s.ny, p.nz = s.nz;
            p.red = s.red, p.green = s.green, p.blue = s.blue;
            p.colourWeight = s.colourWeight;
            p.weightSum = s.weight;
            p.bestWeight = s.weight;
            points.push_back(p);
            continue;
        }
        FusedPoint& p = points[static_cast<size_t>(index)];
        // Strictly greater: of equal weights the first arrival keeps the geometry.
        if (s.weight > p.bestWeight) {
            p.x = s.x, p.y = s.y, p.z = s.z;
            p.nx = s.nx, p.ny = s.ny, p.nz = s.nz;
            p.bestWeight = s.weight;
        }
        // Every later sample adds to the sums, whether or not it took over the geometry. Greys 100
        // and 200 at weight 0.5 plus an uncoloured sample of weight 0.25 give red 150,
        // colourWeight 1 and weightSum 1.25, hence a final grey of 150.
        p.red += s.red, p.green += s.green, p.blue += s.blue;
        p.colourWeight += s.colourWeight;
        p.weightSum += s.weight;
    }
}

// Swapping with empty vectors gives the memory back, which clear would not. Nodes and points go
// together because the trie holds indices into points. keyBits and turn stay as they are, so a new
// run numbered from 0 needs a reset first.
void AccumulatorBucket::release() {
    std::vector<Node>().swap(nodes);
    std::vector<FusedPoint>().swap(points);
}

// ---- Accumulator ----

PointAccumulator::PointAccumulator() {
    region.rotation(0, 0) = region.rotation(1, 1) = region.rotation(2, 2) = 1.0;
}

// All checks come before the first assignment, so a throw leaves the accumulator as it was. No
// merge may be running meanwhile, because region, cellSize and levels are written without a lock.
void PointAccumulator::reset(const Region& r, double cell) {
    // Written as a negated comparison so that NaN, which fails every ordering test, is rejected as
    // well.
    if (!(cell > 0.0) || !std::isfinite(cell))
        throw std::invalid_argument("point fusion: the cell size must be a positive number");
    int32_t L = 0;
    double largest = 0;
    for (int a = 0; a < 3; ++a) {
        const double s = r.size[a];
        if (!(s >= 0.0) || !std::isfinite(s))
            throw std::invalid_argument("point fusion: the region size must be finite and not negative");
        // Both faces of the region count as inside, so an axis needs floor(s / cell) + 1 cells,
        // and one more is kept spare. Size 7 with cell 1 gives 9, hence 4 levels; size 0 gives 2,
        // so there is at least 1 level.
        largest = std::max(largest, std::floor(s / cell) + 2.0);
    }
    while (L <= kMaxLevels && std::ldexp(1.0, L) < largest)
        ++L;
    if (L > kMaxLevels) {
        std::ostringstream text;
        text << "point fusion: the region holds too many cells per axis (" << largest - 2.0 << "); at most 2^"
             << kMaxLevels << " - 2 fit the cell codes";
        throw std::invalid_argument(text.str());
    }
    region = r;
    cellSize = cell;
    levels = L;
    for (auto& bucket : buckets) {
        std::lock_guard<std::mutex> guard(bucket.lock);
        bucket.release();
        // A code has 3 bits per level, and its lowest six have already chosen the bucket. Four
        // levels leave 6 key bits; a single level gives -3, where findOrInsert stops at the root.
        bucket.keyBits = 3 * L - 6;
        bucket.turn = 0;
    }
    std::lock_guard<std::mutex> guard(stateLock_);
    abandoned_ = false;
    lockWaits_ = 0;
}

// The state lock is released before any bucket lock is taken. A waiting merge takes them the other
// way round, bucket first and then state, so holding both here could deadlock.
void PointAccumulator::abandon() {
    {
        std::lock_guard<std::mutex> guard(stateLock_);
        abandoned_ = true;
    }
    for (auto& bucket : buckets) {
        // Taking the bucket's lock before notifying means that a waiter has either not yet tested
        // abandoned_ or is already asleep. Without it the wake-up could fall between the test and
        // the sleep and be lost.
        std::lock_guard<std::mutex> guard(bucket.lock);
        bucket.turnChanged.notify_all();
    }
}

bool accumulateDepthPoints(const PointAccumulator& accumulator, const image<float>* depth,
                           const image<unsigned char>* colour, const matrix4d& transform,
                           const Calibration& calibration, DepthSampleLists& lists,
                           const std::function<void()>& heard) {
    if (!depth || !depth->data || depth->channels != 1 || depth->width == 0 || depth->height == 0)
        return false;
    const uint64_t w = depth->width, h = depth->height;
    if (colour && (colour->width != w || colour->height != h || colour->channels != 3 || !colour->data))
        return false;

    // The weights need the samples without row padding.
    std::vector<float> compact;
    const float* samples = depth->data;
    if (depth->stride != w) {
        compact.resize(static_cast<size_t>(w * h));
        for (uint64_t i = 0; i < h; ++i)
            std::copy(depth->row(i), depth->row(i) + w, compact.begin() + static_cast<std::ptrdiff_t>(i * w));
        samples = compact.data();
    }
    std::vector<float> weights(static_cast<size_t>(w * h));
    {
        // The piecewise transform hears a cancel; inside the cameras' parallel loop it runs on
        // the calling thread, and it gives the serial form's weights.
        DepthImage view(w, h, const_cast<float*>(samples));
        view.borderWeights(weights.data(), heard != nullptr, heard);
    }
    // From here on samples, weights and records share the index i * w + j, whatever the stride of
    // the input was.
    const image<float> compactView(w, h, 1, const_cast<float*>(samples), w);
    std::vector<DepthMesher::PointAndNormal> records;
    DepthMesher::pointsAndNormals(compactView, transform, calibration, records, heard);
    if (heard)
        heard();

    const Region& region = accumulator.region;
    const float inverseCell = static_cast<float>(1.0 / accumulator.cellSize);
    float axes[3][3], centre[3], size[3], half[3];
    // Row a of axes is column a of the region's rotation, so the dot product below projects an
    // offset from the centre onto region axis a.
    for (int a = 0; a < 3; ++a) {
        for (int k = 0; k < 3; ++k)
            axes[a][k] = static_cast<float>(region.rotation(k, a));
        centre[a] = static_cast<float>(region.center[a]);
        size[a] = static_cast<float>(region.size[a]);
        half[a] = size[a] * 0.5f;
    }
    const int32_t L = accumulator.levels;
    const uint64_t rows = rowsPerPiece(w);
    for (uint64_t i = 0; i < h; ++i) {
        hearAtRow(heard, i, rows);
        const unsigned char* colourRow = colour ? colour->row(i) : nullptr;
        for (uint64_t j = 0; j < w; ++j) {
            const size_t index = static_cast<size_t>(i * w + j);
            const auto& rec = records[index];
            // Drops samples without depth as well as those no triangle touched. The former still
            // have their position at the origin and would otherwise be fused as points there if
            // the region contains it.
            if (rec.nx == 0.0f && rec.ny == 0.0f && rec.nz == 0.0f)
                continue;
            if (!std::isfinite(rec.x) || !std::isfinite(rec.y) || !std::isfinite(rec.z))
                continue;
            const float d[3] = {rec.x - centre[0], rec.y - centre[1], rec.z - centre[2]};
            uint32_t cellIndex[3];
            bool inside = true;
            for (int a = 0; a < 3 && inside; ++a) {
                // Distance from the near face along axis a, between 0 and size inclusive. With
                // centre 4, size 6 and cell 1, x = 1 gives 0 and cell 0, while x = 7 gives 6 and
                // cell 6. The loop ends at the first axis that fails, so cellIndex is complete
                // only if inside is still true.
                const float local = axes[a][0] * d[0] + axes[a][1] * d[1] + axes[a][2] * d[2] + half[a];
                inside = local >= 0.0f && local <= size[a];
                if (inside)
                    cellIndex[a] = static_cast<uint32_t>(local * inverseCell);
            }
            if (!inside)
                continue;
            // Interleaves the cell indices, three bits per level with x lowest. Cell (5, 2, 1) at
            // 3 levels gives the digits 1, 2, 5 in base 8, so code = 64 + 16 + 5 = 85: list 85 &
            // 63 = 21 and key 85 >> 6 = 1. The low six bits are the two lowest bits of each axis,
            // so the 64 cells of a 4 x 4 x 4 block go to 64 different lists.
            uint64_t code = 0;
            for (int32_t bit = L - 1; bit >= 0; --bit)
                code = code * 8 + ((cellIndex[0] >> bit) & 1u) + 2 * ((cellIndex[1] >> bit) & 1u) +
                       4 * ((cellIndex[2] >> bit) & 1u);
            DepthSample s;
            s.key = code >> 6;
            s.x = rec.x, s.y = rec.y, s.z = rec.z;
            s.nx = rec.nx, s.ny = rec.ny, s.nz = rec.nz;
            const float weight = weights[index];
            if (colourRow) {
                const unsigned char* rgb = colourRow + 3 * j;
                s.red = rgb[0] * weight, s.green = rgb[1] * weight, s.blue = rgb[2] * weight;
                s.colourWeight = weight;
            }
            s.weight = weight;
            lists[code & 63].push_back(s);
        }
    }
    return true;
}

// Tries the pending buckets without blocking and sleeps only when none can be taken. It holds one
// bucket lock at most, so a merge waiting for its turn does not keep others from theirs. If a
// sequence number is left out, the later ones wait until abandon is called.
void mergeDepthSamples(PointAccumulator& accumulator, DepthSampleLists& lists, int64_t sequence,
                       const std::function<void()>& heard) {
    const bool ordered = sequence >= 0;
    const uint64_t turn = static_cast<uint64_t>(sequence);
    // Ordered merges visit every bucket, empty lists included, to pass the turn on.
    std::vector<int> pending;
    for (int b = 0; b < 64; ++b)
        if (ordered || !lists[b].empty())
            pending.push_back(b);
    // Must be called with the bucket's lock held. It erases an entry of pending, so positions
    // found earlier are stale afterwards. All waiters are notified because they may wait for
    // different turns, and waking a single one could pick the wrong one.
    auto mergeHeld = [&](size_t position) {
        const int b = pending[position];
        AccumulatorBucket& bucket = accumulator.buckets[b];
        bucket.merge(lists[b]);
        lists[b].clear();
        if (ordered) {
            ++bucket.turn;
            bucket.turnChanged.notify_all();
        }
        pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(position));
    };
    while (!pending.empty()) {
        bool merged = false;
        for (size_t k = 0; k < pending.size(); ++k) {
            AccumulatorBucket& bucket = accumulator.buckets[pending[k]];
            // The lock lives for one pass of the loop body, so the break after a merge releases it
            // before heard runs. The turn is read only once the lock is owned.
            std::unique_lock<std::mutex> held(bucket.lock, std::try_to_lock);
            if (!held.owns_lock() || (ordered && bucket.turn != turn))
                continue;
            mergeHeld(k);
            merged = true;
            break;
        }
        if (merged) {
            // Nothing is reported after the last bucket, so an ordered merge of 64 buckets makes
            // 63 reports.
            if (heard && !pending.empty())
                heard();
            continue;
        }
        // Every remaining bucket is busy or not yet our turn: wait for the first one.
        {
            std::lock_guard<std::mutex> guard(accumulator.stateLock_);
            ++accumulator.lockWaits_;
        }
        AccumulatorBucket& bucket = accumulator.buckets[pending[0]];
        std::unique_lock<std::mutex> held(bucket.lock);
        if (ordered) {
            bucket.turnChanged.wait(held, [&] {
                // Taken while the bucket's lock is held. Code that holds stateLock_ must therefore
                // not go on to lock a bucket.
                std::lock_guard<std::mutex> guard(accumulator.stateLock_);
                return bucket.turn == turn || accumulator.abandoned_;
            });
            // Tests the turn and not the flag: a merge whose turn has come still completes this
            // bucket after abandon. When it throws, the lists not yet merged keep their samples.
            if (bucket.turn != turn)
                throw std::runtime_error("point fusion abandoned");
        }
        mergeHeld(0);
        // Unlocked by hand because held would otherwise last to the end of the loop body, and
        // heard would run with the bucket locked.
        held.unlock();
        if (heard && !pending.empty())
            heard();
    }
}

void fuseDepthPoints(PointAccumulator& accumulator, DenseCloud& cloud, const std::function<void()>& heard) {
    // Running totals of the bucket sizes: buckets of 2, 0 and 3 points start at 0, 2 and 2, with 5
    // as the next offset. Each thread thus writes its own range of out, and the order of the
    // points does not depend on the scheduling.
    std::array<size_t, 65> offsets{};
    for (int b = 0; b < 64; ++b)
        offsets[b + 1] = offsets[b] + accumulator.buckets[b].points.size();
    std::vector<DenseInputPoint> out(offsets[64]);
#pragma omp parallel for schedule(dynamic, 1)
    for (int b = 0; b < 64; ++b) {
        AccumulatorBucket& bucket = accumulator.buckets[b];
        DenseInputPoint* dst = out.data() + offsets[b];
        for (const FusedPoint& p : bucket.points) {
            dst->x = p.x, dst->y = p.y, dst->z = p.z;
            dst->nx = p.nx, dst->ny = p.ny, dst->nz = p.nz;
            float r = p.red, g = p.green, bl = p.blue;
            // Without coloured weight there is nothing to divide by, and the sums are used as they
            // stand.
            if (p.colourWeight != 0.0f)
                r /= p.colourWeight, g /= p.colourWeight, bl /= p.colourWeight;
            // Clamped before the cast, since converting a float outside the range of uint8_t is
            // undefined. The cast drops the fraction, so 149.9 becomes 149.
            dst->red = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, r)));
            dst->green = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, g)));
            dst->blue = static_cast<uint8_t>(std::min(255.0f, std::max(0.0f, bl)));
            ++dst;
        }
        // Released as soon as it is copied, so that not all buckets stay in memory beside the full
        // output.
        bucket.release();
    }
    std::cout << "building point cloud... " << std::flush;
    const auto start = std::chrono::steady_clock::now();
    // Called outside the parallel loop, where an exception can reach the caller. The buckets are
    // empty by now, so a throw from here on loses the points held in out.
    if (heard)
        heard();
    cloud.buildFrom(out, true, heard);
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
}
