/*
 * Marks the page texels that faces cover in UV space, then colours the marked ones whose alpha is
 * still 0. faceFootprints rasterises each face of the page into a byte mask, and fillFootprints
 * takes such a mask of the same size. The fill spreads colours breadth first from the covered
 * texels through the mask, then gives the mean colour to whatever the walk missed. Both count
 * their work through Reports, whose callback may throw to stop them.
 */
#include "processing/texture/footprint_fill.h"

#include <algorithm>
#include <cmath>

#include "document/products/mesh_model.h"

namespace footprint_fill {

namespace {

// Calls heard once about every `per` units of work added.
class Reports {
public:
    // A `per` of 0 becomes 1, so every add of nonzero work reports.
    Reports(std::uint64_t per, const std::function<void()>& heard)
        : per_(std::max<std::uint64_t>(per, 1)), heard_(heard) {}
    void add(std::uint64_t work) {
        if (!heard_)
            return;
        // The count restarts at 0 and drops any excess: with per_ = 16, one add(40) makes one
        // call, not two.
        done_ += work;
        if (done_ >= per_) {
            done_ = 0;
            heard_();
        }
    }

private:
    std::uint64_t per_;
    // Held by reference, so the function must outlive this object.
    const std::function<void()>& heard_;
    std::uint64_t done_ = 0;
};

}  // namespace

std::vector<std::uint8_t> faceFootprints(const MeshModel& mesh, int page, std::uint64_t width,
                                         std::uint64_t height, const std::array<float, 4>& uvBox,
                                         double margin, std::uint64_t texelsPerReport,
                                         const std::function<void()>& heard) {
    Reports reports(texelsPerReport, heard);
    std::vector<std::uint8_t> inside(width * height, 0);
    const TexMesh& uv = mesh.texMesh();
    const double W = static_cast<double>(width), H = static_cast<double>(height);
    const double du = static_cast<double>(uvBox[2]) - uvBox[0], dv = static_cast<double>(uvBox[3]) - uvBox[1];
    // Written as a negation so that NaN bounds also end here, with an empty mask.
    if (!(du > 0) || !(dv > 0))
        return inside;
    for (const MeshTexFace& face : uv.texFaces) {
        reports.add(1);
        if (face.page != page)
            continue;
        double tu[3], tv[3];
        bool valid = true;
        for (int k = 0; k < 3; ++k) {
            const auto index = static_cast<std::size_t>(face.texVertices[k]);
            if (face.texVertices[k] < 0 || index >= uv.texVertices.size()) {
                valid = false;
                break;
            }
            tu[k] = (uv.texVertices[index].u - uvBox[0]) / du * W;
            tv[k] = (uvBox[3] - uv.texVertices[index].v) / dv * H;
        }
        // Twice the signed area in texels. The sign is kept, so b1 and b2 below come out right for
        // either winding. Bad indices give 0 and are skipped with degenerate faces.
        const double det =
            valid ? (tu[1] - tu[0]) * (tv[2] - tv[0]) - (tu[2] - tu[0]) * (tv[1] - tv[0]) : 0.0;
        if (!(std::fabs(det) > 0) || !std::isfinite(det))
            continue;
        // Barycentric coordinate k of a point `margin` texels outside the edge opposite corner k.
        double slack[3];
        for (int k = 0; k < 3; ++k) {
            const int a = (k + 1) % 3, b = (k + 2) % 3;
            // Coordinate k falls from 1 to 0 over the triangle's height, |det| / edge length, so
            // `margin` texels equal margin * length / |det|. For corners (0, 0), (8, 0), (0, 8)
            // and margin 1, det is 64 and slack[0] about -0.177: centre (4.5, 4.5) has b0 = -0.125
            // and is in, (4.5, 5.5) has -0.25 and is out.
            slack[k] = -margin * std::hypot(tu[b] - tu[a], tv[b] - tv[a]) / std::fabs(det);
        }
        // The box also cuts off sharp corners, where the widened edges would meet much farther out
        // than the margin.
        const double lo[2] = {std::min({tu[0], tu[1], tu[2]}) - margin,
                              std::min({tv[0], tv[1], tv[2]}) - margin};
        const double hi[2] = {std::max({tu[0], tu[1], tu[2]}) + margin,
                              std::max({tv[0], tv[1], tv[2]}) + margin};
        const auto x0 = static_cast<std::int64_t>(std::max(0.0, std::floor(lo[0])));
        const auto y0 = static_cast<std::int64_t>(std::max(0.0, std::floor(lo[1])));
        // Clamped to the page, so the indexing below stays in range. A face wholly beside the page
        // leaves x1 < x0 or y1 < y0, and no texel is tested.
        const auto x1 = static_cast<std::int64_t>(std::min(W - 1, std::ceil(hi[0])));
        const auto y1 = static_cast<std::int64_t>(std::min(H - 1, std::ceil(hi[1])));
        for (std::int64_t y = y0; y <= y1; ++y) {
            // The width may be negative here and would turn into a huge unsigned number without
            // the max.
            reports.add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, x1 - x0 + 1)));
            for (std::int64_t x = x0; x <= x1; ++x) {
                const double px = static_cast<double>(x) + 0.5, py = static_cast<double>(y) + 0.5;
                // Cramer's rule for p - c0 = b1 * (c1 - c0) + b2 * (c2 - c0), with c0 to c2 the
                // face's corners.
                const double b1 = ((px - tu[0]) * (tv[2] - tv[0]) - (tu[2] - tu[0]) * (py - tv[0])) / det;
                const double b2 = ((tu[1] - tu[0]) * (py - tv[0]) - (px - tu[0]) * (tv[1] - tv[0])) / det;
                const double b0 = 1.0 - b1 - b2;
                if (b0 >= slack[0] && b1 >= slack[1] && b2 >= slack[2])
                    inside[static_cast<std::uint64_t>(y) * width + static_cast<std::uint64_t>(x)] = 1;
            }
        }
    }
    return inside;
}

std::uint64_t fillFootprints(image<float>& page, const std::vector<std::uint8_t>& footprint,
                             std::uint64_t texelsPerReport, const std::function<void()>& heard) {
    const std::uint64_t W = page.width, H = page.height;
    if (page.channels != 4 || footprint.size() != W * H)
        return 0;
    auto texel = [&](std::uint64_t i) { return page.row(i / W) + 4 * (i % W); };
    Reports reports(texelsPerReport, heard);
    // Set for texels that have a colour, whether covered from the start or filled by the walk.
    std::vector<std::uint8_t> done(W * H, 0);
    double sum[3] = {0, 0, 0};
    std::uint64_t covered = 0;
    for (std::uint64_t i = 0; i < W * H; ++i) {
        if (i % W == 0)
            reports.add(W);
        const float* t = texel(i);
        // Any alpha other than 0 counts as covered, inside the footprint or not. Such texels feed
        // the mean and are never rewritten.
        if (t[3] == 0)
            continue;
        done[i] = 1;
        ++covered;
        for (int k = 0; k < 3; ++k)
            sum[k] += t[k];
    }
    // Also keeps the mean below from dividing by zero.
    if (covered == 0)
        return 0;
    // Breadth first from every covered texel, in row order: each footprint texel is reached from
    // one of its nearest covered texels and takes that colour.
    auto neighbours = [&](std::uint64_t i, std::uint64_t next[4]) {
        const std::uint64_t x = i % W, y = i / W;
        // At the page's border a missing neighbour is given as i itself, which both users skip
        // because i is already done.
        next[0] = x > 0 ? i - 1 : i;
        next[1] = x + 1 < W ? i + 1 : i;
        next[2] = y > 0 ? i - W : i;
        next[3] = y + 1 < H ? i + W : i;
    };
    // Only covered texels beside a footprint texel to fill start the walk.
    std::vector<std::uint64_t> queue;
    for (std::uint64_t i = 0; i < W * H; ++i) {
        if (i % W == 0)
            reports.add(W);
        if (!done[i])
            continue;
        std::uint64_t next[4];
        neighbours(i, next);
        for (const std::uint64_t n : next)
            if (!done[n] && footprint[n]) {
                queue.push_back(i);
                break;
            }
    }
    std::uint64_t filled = 0;
    // First in, first out: texels one step from a covered one are all handled before those two
    // steps away. The queue grows during the loop, hence the index.
    for (std::size_t head = 0; head < queue.size(); ++head) {
        reports.add(1);
        const std::uint64_t i = queue[head];
        std::uint64_t next[4];
        neighbours(i, next);
        for (const std::uint64_t n : next) {
            if (n == i || done[n] || !footprint[n])
                continue;
            // Marked at once, so the first texel to reach n decides its colour and n is queued
            // only once.
            done[n] = 1;
            const float* from = texel(i);
            float* to = texel(n);
            to[0] = from[0], to[1] = from[1], to[2] = from[2], to[3] = 1.0f;
            queue.push_back(n);
            ++filled;
        }
    }
    for (std::uint64_t i = 0; i < W * H; ++i) {
        if (i % W == 0)
            reports.add(W);
        // What remains has no path of footprint texels to a covered one, such as a face lying
        // apart from all coloured ones.
        if (done[i] || !footprint[i])
            continue;
        float* to = texel(i);
        for (int k = 0; k < 3; ++k)
            to[k] = static_cast<float>(sum[k] / static_cast<double>(covered));
        to[3] = 1.0f;
        ++filled;
    }
    return filled;
}

}  // namespace footprint_fill
