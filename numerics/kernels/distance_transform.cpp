#include "numerics/kernels/distance_transform.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <limits>

#include "numerics/kernels/scratch_buffer.h"

namespace {

// Columns a thread transforms together: copied side by side into contiguous
// lines, transformed, and written back, so that each cache line of the image
// is read once per block rather than once per column. The lines go through
// the same one-line transform, so the bits are those of one column at a time.
constexpr std::int64_t kColumnBlock = 16;

void transformColumns(float* image, std::ptrdiff_t stride, std::int64_t x0, std::int64_t x1,
                      std::size_t height, float* lines, void* scratch) {
    const auto h = static_cast<std::ptrdiff_t>(height);
    const std::int64_t count = x1 - x0;
    for (std::ptrdiff_t y = 0; y < h; ++y) {
        const float* row = image + y * stride + x0;
        for (std::int64_t j = 0; j < count; ++j)
            lines[j * h + y] = row[j];
    }
    for (std::int64_t j = 0; j < count; ++j)
        distanceTransform1D(lines + j * h, 1, height, scratch);
    for (std::ptrdiff_t y = 0; y < h; ++y) {
        float* row = image + y * stride + x0;
        for (std::int64_t j = 0; j < count; ++j)
            row[j] = lines[j * h + y];
    }
}

// The calling thread's working memory: the one-line scratch, then a block of
// column lines (16-byte aligned). Null when it cannot be had.
struct Workspace {
    void* line;
    float* columns;
};

Workspace workspace(std::size_t lineBytes, std::size_t height) {
    thread_local ScratchBuffer scratch;
    const std::size_t offset = (lineBytes + 15) & ~static_cast<std::size_t>(15);
    auto* base = static_cast<unsigned char*>(scratch.get(offset + kColumnBlock * height * sizeof(float)));
    if (!base)
        return {nullptr, nullptr};
    return {base, reinterpret_cast<float*>(base + offset)};
}

bool transformImage(float* image, std::ptrdiff_t rowStep, std::uint64_t width, std::uint64_t height,
                    bool parallel, const std::function<void()>& heard) {
    if (image == nullptr)
        return false;
    if (width == 0 || height == 0)
        return true;
    // Positions are kept as 32-bit ints, which also bounds the sizes below.
    const std::uint64_t longest = std::max(width, height);
    if (longest > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
        return false;
    const std::size_t lineBytes = distanceTransformScratchBytes(static_cast<std::size_t>(longest));
    const std::ptrdiff_t stride = rowStep / static_cast<std::ptrdiff_t>(sizeof(float));
    const auto w = static_cast<std::int64_t>(width), h = static_cast<std::int64_t>(height);
    const std::int64_t blocks = (w + kColumnBlock - 1) / kColumnBlock;

    // Columns first, then rows; each column and row is transformed whole by one thread.
    auto columns = [&](const Workspace& ws, std::int64_t b) {
        transformColumns(image, stride, b * kColumnBlock, std::min(w, (b + 1) * kColumnBlock), height,
                         ws.columns, ws.line);
    };
    if (!parallel) {
        const Workspace ws = workspace(lineBytes, height);
        if (!ws.line)
            return false;
        for (std::int64_t b = 0; b < blocks; ++b)
            columns(ws, b);
        for (std::int64_t y = 0; y < h; ++y)
            distanceTransform1D(image + y * stride, 1, width, ws.line);
        return true;
    }
    if (heard) {
        // Pieces of each pass over the threads, one after the other, with a
        // report between them; the lines are those of the whole passes. A
        // piece gives every thread its share of samples, so that the team
        // stays as busy as in one pass.
        constexpr std::int64_t kPieceSamples = std::int64_t(1) << 18;
        // Inside another parallel region (a camera of the dense cloud's accumulation), the
        // calling thread does each piece alone, whether nested teams are allowed or not: a team
        // per camera would put threads times threads on the processors.
        const std::int64_t team = omp_in_parallel() ? 1 : std::max(1, omp_get_max_threads());
        const int teamThreads = static_cast<int>(team);
        const std::int64_t blocksPerPiece =
            team * std::max<std::int64_t>(1, kPieceSamples / (kColumnBlock * h));
        const std::int64_t rowsPerPiece = team * std::max<std::int64_t>(1, kPieceSamples / w);
        bool first = true;
        const auto each = [&](std::int64_t count, std::int64_t perPiece, auto&& line) {
            for (std::int64_t p0 = 0; p0 < count; p0 += perPiece) {
                if (!first)
                    heard();
                first = false;
                const std::int64_t p1 = std::min(count, p0 + perPiece);
                std::atomic<bool> failed{false};
#pragma omp parallel num_threads(teamThreads)
                {
                    const Workspace ws = workspace(lineBytes, height);
                    if (!ws.line)
                        failed = true;
#pragma omp barrier
                    if (!failed) {
#pragma omp for schedule(dynamic, 1)
                        for (std::int64_t i = p0; i < p1; ++i)
                            line(ws, i);
                    }
                }
                if (failed)
                    return false;
            }
            return true;
        };
        return each(blocks, blocksPerPiece, columns) &&
               each(h, rowsPerPiece, [&](const Workspace& ws, std::int64_t y) {
                   distanceTransform1D(image + y * stride, 1, width, ws.line);
               });
    }
    // Every thread gets its memory before any line changes, so a failure
    // leaves the image as it was.
    std::atomic<bool> failed{false};
#pragma omp parallel
    {
        const Workspace ws = workspace(lineBytes, height);
        if (!ws.line)
            failed = true;
#pragma omp barrier
        if (!failed) {
#pragma omp for schedule(dynamic, 4)
            for (std::int64_t b = 0; b < blocks; ++b)
                columns(ws, b);
#pragma omp for schedule(dynamic, 16)
            for (std::int64_t y = 0; y < h; ++y)
                distanceTransform1D(image + y * stride, 1, width, ws.line);
        }
    }
    return !failed;
}

}  // namespace

std::size_t distanceTransformScratchBytes(std::size_t n) {
    return 12 * n + 4;
}

void distanceTransform1D(float* line, std::ptrdiff_t stride, std::size_t n, void* scratch) {
    if (n == 0)
        return;
    // The copied line, the n + 1 parabola boundaries, the n parabola positions.
    float* f = static_cast<float*>(scratch);
    float* z = f + n;
    std::int32_t* v = reinterpret_cast<std::int32_t*>(z + n + 1);
    const auto count = static_cast<std::int32_t>(n);
    for (std::int32_t q = 0; q < count; ++q)
        f[q] = line[q * stride];

    // Where the parabola rooted at q crosses the one rooted at p < q.
    auto crossing = [f](std::int32_t q, std::int32_t p) {
        return ((f[q] - f[p]) / static_cast<float>(q - p) + static_cast<float>(q + p)) * 0.5f;
    };
    const float end = static_cast<float>(count + 1);
    std::int32_t k = 0;
    for (std::int32_t q = 0; q < count; ++q) {
        float s = k == 0 ? -1.0f : crossing(q, v[k - 1]);
        while (k > 0 && s <= z[k - 1]) {
            --k;
            if (k > 0)
                s = crossing(q, v[k - 1]);
        }
        v[k] = q;
        z[k] = s;
        z[k + 1] = end;
        ++k;
    }

    std::int32_t l = 0;
    for (std::int32_t q = 0; q < count; ++q) {
        while (l + 1 < k && z[l + 1] < static_cast<float>(q))
            ++l;
        const float d = static_cast<float>(q - v[l]);
        line[q * stride] = d * d + f[v[l]];
    }
}

bool distanceTransform(float* image, std::ptrdiff_t rowStep, std::uint64_t width, std::uint64_t height) {
    return transformImage(image, rowStep, width, height, true, nullptr);
}

bool distanceTransform(float* image, std::ptrdiff_t rowStep, std::uint64_t width, std::uint64_t height,
                       const std::function<void()>& heard) {
    return transformImage(image, rowStep, width, height, true, heard);
}

bool distanceTransformSerial(float* image, std::ptrdiff_t rowStep, std::uint64_t width,
                             std::uint64_t height) {
    return transformImage(image, rowStep, width, height, false, nullptr);
}
