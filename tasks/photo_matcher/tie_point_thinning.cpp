// Thinning of the tie points to about a given number of tracks per photo, spread over the image.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <queue>
#include <utility>
#include <vector>

#include "document/frame.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/elapsed.h"
#include "numerics/random.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace {

constexpr int kGridSide = 16;
constexpr int kCells = kGridSide * kGridSide;

// A track that may be chosen for a cell, and its score: the number of photos that see it plus a
// random fraction below 1 that orders tracks seen equally often.
struct Candidate {
    std::uint32_t track;
    float score;
    bool operator<(const Candidate& other) const { return score < other.score; }
};

struct Cell {
    std::priority_queue<Candidate> candidates;
    std::int64_t selected = 0;  // tracks of the cell chosen for this or an earlier photo
    bool saturated = false;
};

// The per-cell quota: the largest q for which the sum over the unsaturated cells of
// min(demand, q) stays within the limit, after taking the selected tracks of saturated cells from
// it. Cells that already hold more than q chosen tracks become saturated and the quota is found
// again. Starts from (and may stay at) start.
std::int64_t cellQuota(std::vector<Cell>& cells, std::int64_t limit, std::int64_t start) {
    std::int64_t q = start;
    std::vector<std::int64_t> demands;
    for (;;) {
        std::int64_t budget = limit;
        demands.clear();
        for (const Cell& cell : cells) {
            if (cell.saturated)
                budget -= cell.selected;
            else
                demands.push_back(static_cast<std::int64_t>(cell.candidates.size()) + cell.selected);
        }
        if (budget < 0)
            break;
        std::sort(demands.begin(), demands.end());
        const std::int64_t m = static_cast<std::int64_t>(demands.size());
        std::int64_t passed = 0;
        for (std::int64_t l = 0; l < m; ++l) {
            const std::int64_t demand = demands[static_cast<std::size_t>(l)];
            if (budget < passed + demand * (m - l)) {
                q = (budget - passed) / (m - l);
                break;
            }
            passed += demand;
        }
        bool marked = false;
        for (Cell& cell : cells) {
            if (!cell.saturated && cell.selected > q) {
                cell.saturated = true;
                marked = true;
            }
        }
        if (!marked)
            break;
    }
    return q;
}

// Chooses the tracks of one photo: its projections sorted into the grid, then each cell's best
// candidates up to the quota.
void thinCamera(const PointCloud::Projections& projections, std::int64_t width, std::int64_t height,
                const std::vector<std::uint32_t>& seen, std::int64_t limit, std::vector<char>& selected) {
    const std::size_t T = seen.size();
    std::vector<Cell> cells(kCells);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    for (const PointCloud::Projection& p : projections.records()) {
        if (p.track >= T)
            continue;
        const float column = p.x * kGridSide / w;
        const float row = p.y * kGridSide / h;
        // Truncation toward zero keeps (-1, 16) in 0..15; NaN and everything else is outside.
        if (!(column > -1.0f && column < kGridSide && row > -1.0f && row < kGridSide))
            continue;
        Cell& cell =
            cells[static_cast<std::size_t>(static_cast<int>(column) + kGridSide * static_cast<int>(row))];
        if (selected[p.track]) {
            ++cell.selected;
        } else {
            const float fraction = static_cast<float>(random15()) / 32768.0f;
            cell.candidates.push({p.track, static_cast<float>(seen[p.track]) + fraction});
        }
    }
    const std::int64_t q = cellQuota(cells, limit, static_cast<std::int64_t>(projections.records().size()));
    for (Cell& cell : cells) {
        for (std::int64_t n = cell.selected; !cell.candidates.empty() && n < q; ++n) {
            selected[cell.candidates.top().track] = 1;
            cell.candidates.pop();
        }
    }
    if (q > 0)
        return;
    // A budget below the number of cells with candidates (a small limit, or little of it left by
    // the tracks earlier photos chose here) gives the quota 0, which alone adds nothing. The budget
    // left (the limit less the tracks already chosen in this photo, all in saturated cells) goes
    // one track a cell to the unsaturated cells whose best candidate ranks highest, ties to the
    // lower cell index; there are always more such cells than budget.
    std::int64_t budget = limit;
    std::vector<std::size_t> open;
    for (std::size_t c = 0; c < cells.size(); ++c) {
        budget -= cells[c].selected;
        if (!cells[c].saturated && !cells[c].candidates.empty())
            open.push_back(c);
    }
    if (budget <= 0)
        return;
    std::sort(open.begin(), open.end(), [&cells](std::size_t a, std::size_t b) {
        const float sa = cells[a].candidates.top().score, sb = cells[b].candidates.top().score;
        return sa != sb ? sa > sb : a < b;
    });
    const std::size_t n = std::min(open.size(), static_cast<std::size_t>(budget));
    for (std::size_t k = 0; k < n; ++k)
        selected[cells[open[k]].candidates.top().track] = 1;
}

// The seed of one camera's tie breaks: the same for a camera on every run and thread.
std::uint32_t cameraSeed(std::int32_t key) {
    std::uint32_t x = static_cast<std::uint32_t>(key) * 0x9E3779B1u + 0x7F4A7C15u;
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    return x;
}

}  // namespace

std::shared_ptr<PointCloud> PhotoMatcher::thinTracks(const std::shared_ptr<Frame>& frame,
                                                     const std::shared_ptr<PointCloud>& cloud, int limit) {
    if (!cloud)
        return nullptr;
    const std::shared_ptr<PointCloud::Tracks> tracks = cloud->tracks();
    if (!tracks)
        return nullptr;
    const std::size_t T = tracks->records().size();

    // The photos with projections, fewest projections first, ties by camera key.
    struct View {
        std::shared_ptr<Camera> camera;
        std::shared_ptr<PointCloud::Projections> projections;
    };
    std::vector<View> views;
    if (frame)
        for (const auto& camera : frame->camerasByKeys(cloud->cameraKeys()))
            if (const auto part = cloud->projections(camera))
                views.push_back({camera, part});
    std::stable_sort(views.begin(), views.end(), [](const View& a, const View& b) {
        return a.projections->records().size() < b.projections->records().size();
    });

    std::vector<std::uint32_t> seen(T, 0);
    for (const View& view : views)
        for (const PointCloud::Projection& p : view.projections->records())
            if (p.track < T)
                ++seen[p.track];

    const auto start = std::chrono::steady_clock::now();
    std::vector<char> selected(T, 0);
    for (const View& view : views) {
        const std::int64_t width = view.camera->base()->width();
        const std::int64_t height = view.camera->base()->height();
        // Without an image size there is no grid to spread the tracks over.
        if (view.projections->records().empty() || width <= 0 || height <= 0)
            continue;
        seedRandom15(cameraSeed(view.camera->key()));
        thinCamera(*view.projections, width, height, seen, limit, selected);
    }

    std::vector<std::uint32_t> kept;
    for (std::size_t t = 0; t < T; ++t)
        if (selected[t])
            kept.push_back(static_cast<std::uint32_t>(t));
    std::cout << "selected " << kept.size() << " tracks out of " << T << " in " << secondsSince(start)
              << " sec" << std::endl;
    return cloud->extractTracks(kept);
}
