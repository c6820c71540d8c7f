/*
 * Traces outlines along image edges: the photo is reduced to a strength and a direction code per
 * pixel, and a Dijkstra search over that map finds the cheapest pixel paths from a seed. setImage
 * has to come first and discards the last search; computePaths then fills a predecessor grid for
 * one window, which tracePath and pathPoints follow back to the seed. snapToEdge needs only the
 * cost map. The direction cost table is shared by all instances and filled when a Scissors is
 * constructed, so linkCost relies on one having been built.
 */
#include "numerics/kernels/scissors.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>

#include "numerics/kernels/gradients.h"

namespace scissors {

namespace {

int32_t gDirectionCosts[256][4];

// Doubling the angle makes the cost repeat every half turn, so a direction and its opposite cost
// the same. Code 127 is pi / 2: against column 1 the cosine is 1 and the cost 0, against column 0
// it is -1 and the cost 254.
void writeDirectionCosts() {
    const double pi = 3.14159265358979323846;
    const double phi[4] = {0.0, pi / 2, -pi / 4, pi / 4};
    for (int c = 0; c < 255; ++c) {
        const double a = c * pi / 254.0;
        for (int k = 0; k < 4; ++k)
            gDirectionCosts[c][k] = static_cast<int32_t>((1.0 - std::cos(2.0 * (a - phi[k]))) * 127.0);
    }
    for (int k = 0; k < 4; ++k)
        gDirectionCosts[255][k] = 255;
}

// Strength and direction of a derivative pair (i = gy / 8, j = gx / 8), both in -128..127.
struct EdgeLookup {
    // Indexed [gy / 8 + 128][gx / 8 + 128], so derivatives must lie within -1031..1023 for both
    // indices to fit.
    unsigned char entries[256][256][2];
    EdgeLookup() {
        const float pi = 3.14159265358979323846f;
        for (int i = -128; i < 128; ++i)
            for (int j = -128; j < 128; ++j) {
                const float c = std::sqrt(static_cast<float>(i * i + j * j));
                unsigned char* e = entries[i + 128][j + 128];
                // At i = j = -128 the length of about 181.02 scales to 257; the cap keeps it from
                // wrapping in a byte.
                e[0] = static_cast<unsigned char>(std::min(255, static_cast<int>(c * 255.0f / 179.606f)));
                // Short derivatives get no direction but keep their strength: length 15 still
                // stores 21.
                if (c <= 15.0f) {
                    e[1] = 255;
                    continue;
                }
                float theta;
                if (j == 0)
                    theta = i <= 0 ? -pi / 2 : pi / 2;
                else
                    theta = static_cast<float>(std::atan(static_cast<double>(i) / j));
                // atan gives the gradient's angle; adding pi / 2 turns it into the edge's
                // direction, across the gradient, and moves the range to 0..pi. With i = 0 the
                // code is 127, a vertical edge.
                e[1] = static_cast<unsigned char>(
                    std::min(254, static_cast<int>((theta + pi / 2) * 254.0f / pi)));
            }
    }
};

}  // namespace

const int32_t (&directionCosts())[256][4] {
    return gDirectionCosts;
}

int32_t linkCost(const unsigned char* from, const unsigned char* to, int direction) {
    // Directions d and d + 4 are opposites, so the low two bits select one column for both. Only
    // the strength of the pixel stepped onto counts, so a link and its reverse may differ in cost.
    const int k = direction & 3;
    const int d = k >= 2 ? 100 : 141;
    return 80 * (255 - to[0]) / d + (gDirectionCosts[from[1]][k] + gDirectionCosts[to[1]][k]) / 10;
}

}  // namespace scissors

PixelHeap::PixelHeap() : entries_(512) {}

void PixelHeap::push(int32_t pixel, int32_t cost) {
    // The vector's size is the room, count_ the entries in use; pops lower only count_.
    if (count_ == entries_.size()) {
        try {
            entries_.resize(entries_.size() * 2);
        } catch (const std::bad_alloc&) {
            return;
        }
    }
    size_t i = count_++;
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (!(cost < entries_[parent].cost))
            break;
        entries_[i] = entries_[parent];
        i = parent;
    }
    entries_[i] = Entry{pixel, cost};
}

int32_t PixelHeap::pop() {
    if (count_ == 0)
        return -1;
    const int32_t top = entries_[0].pixel;
    // With count_ already lowered, the child tests below cannot pick this entry, which is looking
    // for a new place.
    const Entry last = entries_[--count_];
    size_t i = 0;
    for (;;) {
        const size_t left = 2 * i + 1, right = 2 * i + 2;
        // Staying at count_ means the removed last entry itself fits the hole. The strict
        // comparisons fix the tie order: 1, 2, 3, 4 pushed at equal cost pop as 1, 4, 3, 2.
        size_t chosen = count_;  // the last entry
        int32_t best = last.cost;
        if (left < count_ && entries_[left].cost < best) {
            chosen = left;
            best = entries_[left].cost;
        }
        if (right < count_ && entries_[right].cost < best)
            chosen = right;
        if (chosen == count_)
            break;
        entries_[i] = entries_[chosen];
        i = chosen;
    }
    if (count_ > 0)
        entries_[i] = last;
    return top;
}

Scissors::Scissors() {
    scissors::writeDirectionCosts();
}

bool Scissors::setImage(const unsigned char* data, std::ptrdiff_t rowStride, int32_t width, int32_t height,
                        int32_t channels) {
    // An empty predecessors_ marks that no search exists, so paths of the old photo cannot be
    // traced on the new one.
    costMap_.clear();
    costMap_.shrink_to_fit();
    predecessors_.clear();
    predecessors_.shrink_to_fit();
    width_ = width;
    height_ = height;
    if (width <= 0 || height <= 0 || channels <= 0)
        return true;
    // Built on the first call that gets here, then shared by every instance.
    static const scissors::EdgeLookup lookup;
    const size_t w = static_cast<size_t>(width), h = static_cast<size_t>(height);
    costMap_.assign(w * h * 2, 0);
    {
        const size_t rowSamples = w * static_cast<size_t>(channels);
        std::vector<short> gx(rowSamples * h), gy(rowSamples * h);
        sobelDx(data, rowStride, gx.data(), static_cast<std::ptrdiff_t>(rowSamples), width, height, channels);
        sobelDy(data, rowStride, gy.data(), static_cast<std::ptrdiff_t>(rowSamples), width, height, channels);
        for (size_t y = 0; y < h; ++y) {
            unsigned char* row = costMap_.data() + y * w * 2;
            const bool borderRow = y == 0 || y + 1 == h;
            for (size_t x = 0; x < w; ++x) {
                unsigned char* e = row + 2 * x;
                if (borderRow || x == 0 || x + 1 == w) {
                    e[0] = 0;
                    e[1] = 255;
                    continue;
                }
                const short* px = gx.data() + y * rowSamples + x * static_cast<size_t>(channels);
                const short* py = gy.data() + y * rowSamples + x * static_cast<size_t>(channels);
                // The largest magnitude is picked separately for x and y, so the pair may mix two
                // channels. The sign is kept, and the earlier channel wins a tie.
                int bx = px[0], by = py[0];
                for (int c = 1; c < channels; ++c) {
                    if (std::abs(px[c]) > std::abs(bx))
                        bx = px[c];
                    if (std::abs(py[c]) > std::abs(by))
                        by = py[c];
                }
                const unsigned char* l = lookup.entries[by / 8 + 128][bx / 8 + 128];
                e[0] = l[0];
                e[1] = l[1];
            }
        }
    }
    int m = 0;
    for (size_t y = 1; y + 1 < h; ++y)
        for (size_t x = 1; x + 1 < w; ++x)
            m = std::max<int>(m, costMap_[(y * w + x) * 2]);
    // A photo without edges would otherwise divide by zero below; its strengths stay 0.
    if (m == 0)
        m = 1;
    // Stretches strengths so that the strongest becomes 255: with m = 100, a strength of 40
    // becomes 102. Direction codes are left alone.
    for (size_t i = 0; i < w * h; ++i)
        costMap_[2 * i] = static_cast<unsigned char>(costMap_[2 * i] * 255 / m);
    return true;
}

bool Scissors::computePaths(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t seedX, int32_t seedY) {
    if (width_ <= 0 || height_ <= 0)
        return false;
    x0 = std::clamp(x0, 0, width_ - 1);
    x1 = std::clamp(x1, 0, width_ - 1);
    y0 = std::clamp(y0, 0, height_ - 1);
    y1 = std::clamp(y1, 0, height_ - 1);
    seedX = std::clamp(seedX, 0, width_ - 1);
    seedY = std::clamp(seedY, 0, height_ - 1);
    // A window wholly off the photo collapses to a single row or column when clamped and is
    // refused here.
    if (x1 <= x0 || y1 <= y0 || seedX < x0 || seedX > x1 || seedY < y0 || seedY > y1)
        return false;
    const int32_t ww = x1 - x0 + 1, wh = y1 - y0 + 1;
    const size_t n = static_cast<size_t>(ww) * static_cast<size_t>(wh);
    // The search works on locals in window coordinates and is stored only at the end, so a refusal
    // or a failed allocation here leaves the previous search usable.
    std::vector<int32_t> predecessors(n, -1);
    std::vector<unsigned char> visited(n, 0);
    std::vector<int32_t> distances(n, INT_MAX);
    const int32_t seed = (seedX - x0) + (seedY - y0) * ww;
    distances[static_cast<size_t>(seed)] = 0;
    PixelHeap heap;
    heap.push(seed, 0);
    const size_t w = static_cast<size_t>(width_);
    while (!heap.empty()) {
        const int32_t p = heap.pop();
        // The heap cannot lower a cost in place, so a pixel is pushed again whenever a cheaper way
        // is found. Link costs are never negative, so its first pop is final and later ones are
        // stale.
        if (visited[static_cast<size_t>(p)])
            continue;
        visited[static_cast<size_t>(p)] = 1;
        const int32_t px = p % ww, py = p / ww;
        const unsigned char* from = costMap_.data() + ((static_cast<size_t>(py + y0)) * w + (px + x0)) * 2;
        for (int d = 0; d < 8; ++d) {
            const int32_t nx = px + kDx[d], ny = py + kDy[d];
            if (nx < 0 || ny < 0 || nx >= ww || ny >= wh)
                continue;
            const int32_t q = nx + ny * ww;
            if (visited[static_cast<size_t>(q)])
                continue;
            const unsigned char* to = costMap_.data() + ((static_cast<size_t>(ny + y0)) * w + (nx + x0)) * 2;
            const int32_t candidate = distances[static_cast<size_t>(p)] + scissors::linkCost(from, to, d);
            // Strict, so the first of equally cheap predecessors stays; the order of kDx and kDy
            // therefore affects which path is returned.
            if (candidate < distances[static_cast<size_t>(q)]) {
                distances[static_cast<size_t>(q)] = candidate;
                predecessors[static_cast<size_t>(q)] = p;
                heap.push(q, candidate);
            }
        }
    }
    predecessors_ = std::move(predecessors);
    windowX_ = x0;
    windowY_ = y0;
    windowWidth_ = ww;
    windowHeight_ = wh;
    return true;
}

void Scissors::snapToEdge(int32_t radius, int32_t x, int32_t y, int32_t& outX, int32_t& outY) const {
    const int32_t cx = std::clamp(x, 0, std::max(width_, 0));
    const int32_t cy = std::clamp(y, 0, std::max(height_, 0));
    outX = cx;
    outY = cy;
    if (radius <= 0 || costMap_.empty())
        return;
    // Strength is weighed by q / (q + distance squared), which is one half at radius / 2. For
    // radius 10, q is 25, and an edge of 255 five pixels away scores 127.5. For radius 1 the
    // integer division gives q = 0, so no score exceeds 0 and nothing snaps.
    const float q = static_cast<float>(radius * radius / 4);
    float best = 0.0f;
    // cx may equal width_ and cy height_, so these exclusive ends also keep the reads inside the
    // map.
    const int32_t vEnd = std::min(height_, cy + radius), uEnd = std::min(width_, cx + radius);
    for (int32_t v = std::max(0, cy - radius); v < vEnd; ++v)
        for (int32_t u = std::max(0, cx - radius); u < uEnd; ++u) {
            const float strength =
                costMap_[(static_cast<size_t>(v) * static_cast<size_t>(width_) + static_cast<size_t>(u)) * 2];
            const float du = static_cast<float>((u - cx) * (u - cx)),
                        dv = static_cast<float>((v - cy) * (v - cy));
            const float score = strength * q / (du + q + dv);
            if (score > best) {
                best = score;
                outX = u;
                outY = v;
            }
        }
}

bool Scissors::tracePath(int32_t x, int32_t y, std::vector<std::pair<int32_t, int32_t>>& out) const {
    if (predecessors_.empty() || x < windowX_ || y < windowY_ || x >= windowX_ + windowWidth_ ||
        y >= windowY_ + windowHeight_)
        return false;
    out.clear();
    // Walks from the target to the seed, whose predecessor stays -1 and ends the loop; the
    // reversal then puts the seed first.
    for (int32_t p = (x - windowX_) + (y - windowY_) * windowWidth_; p >= 0;
         p = predecessors_[static_cast<size_t>(p)])
        out.emplace_back(windowX_ + p % windowWidth_, windowY_ + p / windowWidth_);
    std::reverse(out.begin(), out.end());
    return true;
}

bool Scissors::pathPoints(int32_t x, int32_t y, std::vector<vector2<float>>& out) const {
    // Tracing into a local list leaves out untouched when there is no path.
    std::vector<std::pair<int32_t, int32_t>> pixels;
    if (!tracePath(x, y, pixels))
        return false;
    out.clear();
    out.reserve(pixels.size());
    for (const auto& [px, py] : pixels)
        out.emplace_back(static_cast<float>(px), static_cast<float>(py));
    return true;
}
