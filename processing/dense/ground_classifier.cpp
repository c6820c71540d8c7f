#include "processing/dense/ground_classifier.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <functional>
#include <iostream>
#include <limits>
#include <mutex>
#include <utility>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/products/dense_cloud.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "numerics/matrix.h"

namespace {

// The rotation that turns the cloud's own coordinates into a frame with z up, and the metres per
// unit of the cloud.
void upFrame(const DenseCloud& cloud, const Chunk& chunk, matrix3d& R, double& scale) {
    R = rotationWithoutScale(cloud.transform());
    const ChunkTransform& t = chunk.frameBase()->transform();
    if (chunk.hasFullReference()) {
        const CoordinateSystem crs = chunk.crs();
        if (crs.isLocal()) {
            R = multiplyMatrix3x3(t.rotation(), R);
        } else {
            const matrix4d M = t.matrix();
            const vector3d origin(M(0, 3) / M(3, 3), M(1, 3) / M(3, 3), M(2, 3) / M(3, 3));
            R = multiplyMatrix3x3(rotationWithoutScale(multiplyMatrix4x4(crs.localFrame(origin), M)), R);
        }
    }
    scale = t.scale() * matrixScale(cloud.transform());
}

// Every point record, rotated into the up frame, at its own index; the live points of leaves
// are the candidates. Reports 0 every itemsPerReport * kSortedPerItem points: the table of millions
// of points takes a good part of a second.
void fillPointTable(GroundClassifier& g, const DenseCloud& cloud, const matrix3d& R,
                    ProgressCallback* progress) {
    const std::size_t n = cloud.points().size();
    g.points.assign(3 * n, 0.0f);
    g.state.assign(n, kGroundNotCandidate);
    const std::uint64_t perReport =
        std::max<std::uint64_t>(g.itemsPerReport, 1) * GroundClassifier::kSortedPerItem;
    std::uint64_t filled = 0;
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        filled += it.pointCount();
        if (progress && filled >= perReport) {
            filled = 0;
            progress->progress(0);
        }
        const DenseNode& node = cloud.nodes()[std::size_t(it.node())];
        const bool leaf = node.isLeaf();
        const DensePoint* records = it.points();
        for (std::uint64_t j = 0; j < it.pointCount(); ++j) {
            vector3d p;
            transformVector3(R, it.point(j), false, p);
            const std::size_t index = std::size_t(node.first + j);
            g.points[3 * index] = float(p.x);
            g.points[3 * index + 1] = float(p.y);
            g.points[3 * index + 2] = float(p.z);
            if (leaf && !records[j].removed())
                g.state[index] = kGroundCandidate;
        }
    }
}

void buildHorizontalIndex(GroundClassifier& g, ProgressCallback* progress) {
    const auto start = std::chrono::steady_clock::now();
    std::cout << "initializing... " << std::flush;
    const std::size_t n = g.state.size();
    g.xy.resize(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        g.xy[2 * i] = g.points[3 * i];
        g.xy[2 * i + 1] = g.points[3 * i + 1];
    }
    const auto heard = [progress] { progress->progress(GroundClassifier::kCoveredShare); };
    g.xyTree.build(g.xy.data(), n, 16, 64, progress ? heard : std::function<void()>(),
                   std::max<std::uint64_t>(g.itemsPerReport, 1) * GroundClassifier::kSortedPerItem);
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
}

inline std::uint8_t withClass(std::uint8_t classByte, std::int32_t code) {
    return std::uint8_t((classByte & (kDenseRemovedBit | kDenseKeptBit)) | std::uint8_t(code));
}

// Every point inside a surface triangle is measured against the triangle's plane, whatever its
// state; a point on an edge shared by two triangles is measured by both. The lines count the
// cloud's points (leaf records, each once, by the class it ends with), not the measurements.
void relabelPoints(const GroundClassifier& g, const GroundTin& surface, const DenseCloud& cloud,
                   std::vector<std::uint8_t>& classes, ProgressCallback* progress) {
    const float D = float(g.maxDistance / g.scale);
    enum : std::uint8_t { Untouched, Ground, Low };
    std::vector<std::uint8_t> outcome(classes.size(), Untouched);
    const auto& vertices = surface.vertices();
    const std::uint64_t perReport = std::max<std::uint64_t>(g.itemsPerReport, 1);
    std::uint64_t done = 0;
    for (const GroundTin::Face& face : surface.faces()) {
        if (progress && ++done % perReport == 0)
            progress->progress(100);
        float v[3][3];
        for (int k = 0; k < 3; ++k) {
            const GroundTin::Vertex& vertex = vertices[face.v[k]];
            v[k][0] = vertex.x;
            v[k][1] = vertex.y;
            v[k][2] = vertex.payload;
        }
        const float ux = v[1][0] - v[0][0], uy = v[1][1] - v[0][1], uz = v[1][2] - v[0][2];
        const float wx = v[2][0] - v[0][0], wy = v[2][1] - v[0][1], wz = v[2][2] - v[0][2];
        const float nx = uy * wz - uz * wy, ny = uz * wx - ux * wz, nz = ux * wy - uy * wx;
        const float a = -nx / nz, b = -ny / nz, c = v[0][2] - a * v[0][0] - b * v[0][1];
        // A face flat in plan has no height function; its points belong to its neighbours.
        if (!std::isfinite(a) || !std::isfinite(b) || !std::isfinite(c))
            continue;
        const float lo[2] = {std::min({v[0][0], v[1][0], v[2][0]}), std::min({v[0][1], v[1][1], v[2][1]})};
        const float hi[2] = {std::max({v[0][0], v[1][0], v[2][0]}), std::max({v[0][1], v[1][1], v[2][1]})};
        forEachPointInBox(g.xyTree, g.xy.data(), lo, hi, [&](std::uint32_t i) {
            const float px = g.xy[2 * std::size_t(i)], py = g.xy[2 * std::size_t(i) + 1];
            for (int k = 0; k < 3; ++k) {
                const float* s = v[k];
                const float* e = v[(k + 1) % 3];
                if ((e[0] - s[0]) * (py - s[1]) - (e[1] - s[1]) * (px - s[0]) < -1e-6f)
                    return;
            }
            std::uint8_t& classByte = classes[i];
            if ((classByte & kDenseRemovedBit) ||
                (g.clsFrom >= 0 && (classByte & kDenseClassMask) != g.clsFrom))
                return;
            const float dz = g.points[3 * std::size_t(i) + 2] - (a * px + b * py + c);
            if (dz >= D)
                return;
            if (dz >= -D) {
                if (g.clsToGround >= 0) {
                    classByte = withClass(classByte, g.clsToGround);
                    outcome[i] = Ground;
                }
            } else if (g.clsToLow >= 0) {
                classByte = withClass(classByte, g.clsToLow);
                outcome[i] = Low;
            }
        });
    }
    // Inner records are copies for coarser views; leaves are the points a count names.
    std::uint64_t lowCount = 0, groundCount = 0;
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        const DenseNode& node = cloud.nodes()[std::size_t(it.node())];
        if (!node.isLeaf())
            continue;
        for (std::uint64_t j = 0; j < it.pointCount(); ++j) {
            const std::uint8_t result = outcome[std::size_t(node.first + j)];
            groundCount += result == Ground;
            lowCount += result == Low;
        }
    }
    if (lowCount != 0)
        std::cout << "classified " << lowCount << " low points" << std::endl;
    if (groundCount != 0)
        std::cout << "classified " << groundCount << " ground points" << std::endl;
}

// Each inner node's point takes the smallest class of its child's points in the same 1/32 cell
// of the child's cube. Deeper nodes go first, so classes climb level by level.
void carryClassesUp(const DenseCloud& cloud, std::vector<std::uint8_t>& classes, std::uint64_t perReport,
                    ProgressCallback* progress) {
    const std::vector<DenseNode>& nodes = cloud.nodes();
    const std::vector<DensePoint>& records = cloud.points();
    std::uint64_t done = 0;
    std::vector<std::int32_t> inner;
    for (DenseCloudIterator it(cloud); it.valid(); it.next())
        if (!nodes[std::size_t(it.node())].isLeaf())
            inner.push_back(it.node());
    std::vector<std::int32_t> cells(32 * 32 * 32);
    auto cellIndex = [](int x, int y, int z) { return std::size_t((z * 32 + y) * 32 + x); };
    for (auto n = inner.rbegin(); n != inner.rend(); ++n) {
        if (progress && ++done % std::max<std::uint64_t>(perReport, 1) == 0)
            progress->progress(100);
        const DenseNode& node = nodes[std::size_t(*n)];
        for (int s = 0; s < 8; ++s) {
            if (node.children[s] < 0)
                continue;
            const DenseNode& child = nodes[std::size_t(node.children[s])];
            std::fill(cells.begin(), cells.end(), -1);
            for (std::uint64_t i = child.first; i < child.first + child.count; ++i) {
                const DensePoint& p = records[std::size_t(i)];
                const std::uint8_t classByte = classes[std::size_t(i)];
                if (classByte & kDenseRemovedBit)
                    continue;
                std::int32_t& cell = cells[cellIndex(p.x / 8, p.y / 8, p.z / 8)];
                const std::int32_t code = classByte & kDenseClassMask;
                if (cell < 0 || code < cell)
                    cell = code;
            }
            const int x0 = s & 1 ? 128 : 0, y0 = s & 2 ? 128 : 0, z0 = s & 4 ? 128 : 0;
            for (std::uint64_t i = node.first; i < node.first + node.count; ++i) {
                const DensePoint& p = records[std::size_t(i)];
                std::uint8_t& classByte = classes[std::size_t(i)];
                if ((classByte & kDenseRemovedBit) || p.x < x0 || p.x >= x0 + 128 || p.y < y0 ||
                    p.y >= y0 + 128 || p.z < z0 || p.z >= z0 + 128)
                    continue;
                const std::int32_t cell = cells[cellIndex((p.x - x0) / 4, (p.y - y0) / 4, (p.z - z0) / 4)];
                if (cell >= 0)
                    classByte = withClass(classByte, cell);
            }
        }
    }
}

// Squared distance in (x, y) from p to a node's box, 0 above or below it.
float horizontalBoxDistance(const BoxKdTree3::Node& node, const float* p) {
    float sum = 0.0f;
    for (int a = 0; a < 2; ++a) {
        const float d = p[a] < node.boxMin[a]   ? node.boxMin[a] - p[a]
                        : p[a] > node.boxMax[a] ? p[a] - node.boxMax[a]
                                                : 0.0f;
        sum += d * d;
    }
    return sum;
}

// The covered point search's pieces and their reports. The search goes in pieces of consecutive
// points taken one at a time by whichever thread comes free, and counts steps: a piece finished,
// and every itemsPerReport tree nodes a piece's searches visit. The calling thread reports once for
// every step of any thread, between its own nodes and pieces and, once no piece is left, while it
// waits for the others': a thread the machine has descheduled holds the loop by one piece, and it
// is heard all the while. The count of reports thus depends on the work alone, not on the threads,
// and so do the values a late calling thread reports in a row: each finished piece is reported
// with the candidates of the pieces finished up to it. Once a report throws, the others leave at
// their next step or piece.
class CoveredSearchTeam {
public:
    static constexpr std::int64_t kPointsPerPiece = 64;

    // heard(searched) reports searched candidates.
    CoveredSearchTeam(std::int64_t points, std::function<void(std::int64_t)> heard)
        : pieces_((points + kPointsPerPiece - 1) / kPointsPerPiece), heard_(std::move(heard)) {
        if (heard_)
            searchedAt_.resize(std::size_t(pieces_));
    }

    // The next piece to search; -1 once none is left or the loop has stopped.
    std::int64_t take() {
        if (stopped_.load(std::memory_order_relaxed))
            return -1;
        const std::int64_t k = next_.fetch_add(1, std::memory_order_relaxed);
        return k < pieces_ ? k : -1;
    }
    // Whether steps are counted (someone listens).
    bool heard() const { return bool(heard_); }
    // A step within a piece; false once the loop has stopped.
    bool step(bool caller) { return count(caller, -1); }
    // A piece of candidates candidates finished; false once the loop has stopped.
    bool finish(bool caller, std::int64_t candidates) { return count(caller, candidates); }
    // Stops the loop with error, the first kept.
    void fail(std::exception_ptr error) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!error_)
                error_ = error;
            stopped_.store(true, std::memory_order_relaxed);
        }
        wake_.notify_all();
    }
    // On the calling thread once it has no piece left: reports the others' steps as they come,
    // until every piece has finished and been reported, or the loop has stopped.
    void hearTheRest() {
        if (!heard_)
            return;
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stopped_.load(std::memory_order_relaxed)) {
            wake_.wait(lock, [&] {
                return stopped_.load(std::memory_order_relaxed) || steps_ > reported_ || finished_ == pieces_;
            });
            if (stopped_.load(std::memory_order_relaxed) || steps_ == reported_)
                break;
            lock.unlock();
            const bool going = hearPending();
            lock.lock();
            if (!going)
                break;
        }
    }
    // After the loop: raises the first error kept.
    void rethrow() const {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    bool count(bool caller, std::int64_t pieceCandidates) {
        if (!heard_)
            return !stopped_.load(std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++steps_;
            if (pieceCandidates >= 0) {
                searched_ += pieceCandidates;
                searchedAt_[std::size_t(finished_++)] = searched_;
            }
        }
        if (caller)
            return hearPending();
        wake_.notify_one();  // only the calling thread waits
        return !stopped_.load(std::memory_order_relaxed);
    }
    // On the calling thread: one report for every step counted so far and not yet reported, the
    // steps within pieces first, at the candidates last reported.
    bool hearPending() {
        std::int64_t steps, finished;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            steps = steps_;
            finished = finished_;
        }
        try {
            for (; reported_ - reportedPieces_ < steps - finished; ++reported_)
                heard_(reportedSearched_);
            for (; reportedPieces_ < finished; ++reported_, ++reportedPieces_) {
                reportedSearched_ = searchedAt_[std::size_t(reportedPieces_)];
                heard_(reportedSearched_);
            }
        } catch (...) {
            fail(std::current_exception());
            return false;
        }
        return !stopped_.load(std::memory_order_relaxed);
    }

    const std::int64_t pieces_;
    const std::function<void(std::int64_t)> heard_;
    std::atomic<std::int64_t> next_{0};
    std::atomic<bool> stopped_{false};
    std::mutex mutex_;  // guards the counts below up to error_, and searchedAt_'s growing part
    std::condition_variable wake_;
    std::int64_t steps_ = 0;
    std::int64_t finished_ = 0;
    std::int64_t searched_ = 0;
    std::exception_ptr error_;
    // Candidates searched once the first k + 1 pieces to finish had, at k.
    std::vector<std::int64_t> searchedAt_;
    // Of the calling thread: steps and finished pieces reported, and the candidates last reported.
    std::int64_t reported_ = 0;
    std::int64_t reportedPieces_ = 0;
    std::int64_t reportedSearched_ = 0;
};

bool validClass(std::int32_t code) {
    return code <= std::int32_t(kDenseClassMask);
}

}  // namespace

void GroundClassifier::markCoveredPoints(ProgressCallback* progress) {
    const auto start = std::chrono::steady_clock::now();
    std::cout << "initializing... " << std::flush;
    BoxKdTree3 tree;
    const std::size_t n = state.size();
    const std::uint64_t perReport = std::max<std::uint64_t>(itemsPerReport, 1);
    const auto heard = [progress] { progress->progress(0); };
    tree.build(points.data(), n, 16, 64, progress ? heard : std::function<void()>(),
               perReport * kSortedPerItem);
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
    const float metre = float(1.0 / scale);
    const std::int64_t count = std::int64_t(n);
    // Candidates searched, for the progress reported; a point's search can take long on a large
    // cloud, so it counts every itemsPerReport tree nodes visited as a step of its own.
    std::int64_t candidates = 0;
    for (const std::uint8_t s : state)
        candidates += s == kGroundCandidate ? 1 : 0;
    const auto report = [&](std::int64_t searched) {
        progress->progress(kCoveredShare * double(searched) / double(std::max<std::int64_t>(candidates, 1)));
    };
    CoveredSearchTeam team(
        count, progress ? std::function<void(std::int64_t)>(report) : std::function<void(std::int64_t)>());
#pragma omp parallel
    {
        std::vector<const BoxKdTree3::Node*> stack;
        const bool caller = omp_get_thread_num() == 0;
        for (std::int64_t k; (k = team.take()) >= 0;) {
            // Counted from the piece's start, so that the steps a piece makes are the same
            // whichever thread searches it.
            std::uint64_t visited = 0;
            std::int64_t searched = 0;
            bool going = true;
            try {
                const std::int64_t to = std::min(count, (k + 1) * CoveredSearchTeam::kPointsPerPiece);
                for (std::int64_t i = k * CoveredSearchTeam::kPointsPerPiece; going && i < to; ++i) {
                    if (state[std::size_t(i)] != kGroundCandidate)
                        continue;
                    ++searched;
                    const float* P = &points[3 * std::size_t(i)];
                    // Quadrants by (dx > 0, dy > 0), (dx > 0, dy <= 0), (dx <= 0, dy > 0), the rest.
                    std::uint64_t quadrant[4] = {0, 0, 0, 0};
                    auto covered = [&] {
                        return std::min(std::min(quadrant[0], quadrant[1]),
                                        std::min(quadrant[2], quadrant[3])) > 10;
                    };
                    stack.assign(1, &tree.root);
                    while (!stack.empty() && !covered()) {
                        const BoxKdTree3::Node* node = stack.back();
                        stack.pop_back();
                        if (team.heard() && ++visited % perReport == 0 && !team.step(caller)) {
                            going = false;
                            break;
                        }
                        const float top = node->boxMax[2] - P[2];
                        if (node->count == 0 || !(top >= metre) ||
                            16.0f * horizontalBoxDistance(*node, P) > top * top)
                            continue;
                        if (!node->children.empty()) {
                            stack.push_back(&node->children[1]);
                            stack.push_back(&node->children[0]);
                            continue;
                        }
                        for (std::uint64_t j = node->first; j < node->first + node->count; ++j) {
                            const float* Q = &points[3 * std::size_t(tree.order[j])];
                            const float dz = Q[2] - P[2];
                            if (!(dz >= metre))
                                continue;
                            const float dx = Q[0] - P[0], dy = Q[1] - P[1];
                            const float h2 = dx * dx + dy * dy;
                            if (16.0f * h2 <= dz * dz && dz * dz <= 100.0f * h2)
                                ++quadrant[(dx > 0 ? 0 : 2) + (dy > 0 ? 0 : 1)];
                        }
                    }
                    if (going && covered())
                        state[std::size_t(i)] = kGroundNotCandidate;
                }
            } catch (...) {
                team.fail(std::current_exception());
                break;
            }
            if (!going || !team.finish(caller, searched))
                break;
        }
        if (caller)
            team.hearTheRest();
    }
    team.rethrow();
}

bool classifyGroundPoints(GroundClassifier& classifier, DenseCloud* cloud, ProgressCallback* progress) {
    if (!cloud)
        return false;
    const std::shared_ptr<Chunk> chunk = cloud->chunk();
    if (!chunk)
        return false;
    matrix3d R;
    upFrame(*cloud, *chunk, R, classifier.scale);
    // A zero cell size would make the seed grid infinite; a class past 63 would spill into the
    // kept and removed bits; point indices are 32-bit in the spatial trees.
    if (classifier.scale == 0.0 || !(classifier.cellSize > 0.0) || !std::isfinite(classifier.cellSize) ||
        !validClass(classifier.clsFrom) || !validClass(classifier.clsToLow) ||
        !validClass(classifier.clsToGround) ||
        cloud->points().size() > std::numeric_limits<std::uint32_t>::max())
        return false;

    fillPointTable(classifier, *cloud, R, progress);
    classifier.markCoveredPoints(progress);
    buildHorizontalIndex(classifier, progress);
    GroundTin surface;
    classifier.estimateSurface(*cloud, surface, progress);
    // The classes are worked out on a copy, reporting as they go, and written back in one pass, so
    // that a cancel there leaves the cloud as it was.
    std::vector<std::uint8_t> classes(cloud->points().size());
    for (std::size_t i = 0; i < classes.size(); ++i)
        classes[i] = cloud->points()[i].classByte;
    relabelPoints(classifier, surface, *cloud, classes, progress);
    carryClassesUp(*cloud, classes, classifier.itemsPerReport, progress);
    std::vector<DensePoint>& records = cloud->points();
    for (std::size_t i = 0; i < classes.size(); ++i)
        records[i].classByte = classes[i];
    // The classes live only in memory until the cloud is saved.
    cloud->setModified(true);
    cloud->emitModified();
    return true;
}
