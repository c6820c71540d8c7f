/*
 * Decides whether a flattened chart can be used, running the cheap tests before the costly raster.
 * check looks at the coordinates, lets small charts through, compares the triangles' area ratios,
 * and last has measureCoverage draw the chart into an 8-bit count image. The rasteriser calls
 * countCoverage for the pixels it fills, and the counts are reduced to the two ratios stored in
 * the object, which check then reads back.
 */
#include "processing/texture/atlas/chart_check.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "foundation/image.h"
#include "processing/texture/atlas/chart_measures.h"

namespace geom {

namespace {

float textureArea(const ChartVertex& a, const ChartVertex& b, const ChartVertex& c) {
    return std::abs((b.u - a.u) * (c.v - a.v) - (c.u - a.u) * (b.v - a.v)) / 2.0f;
}

}  // namespace

void countCoverage(const RasterVertex& /*vertex*/, RasterContext* /*context*/, RasterTarget* pixel) {
    unsigned char& count = *pixel->auxByte;
    // Without this limit the 256th layer would wrap the count to 0 and the pixel would look
    // uncovered.
    if (count < 255) {
        ++count;
    }
}

double stretchRatio(const Chart& chart) {
    std::vector<float> area(chart.triangles.size());
    float largest = 0.0f;
    for (std::size_t t = 0; t < area.size(); ++t) {
        const std::uint32_t* c = chart.triangles[t].vertex;
        area[t] = chartTriangleArea(chart.vertices[c[0]], chart.vertices[c[1]], chart.vertices[c[2]]);
        largest = std::max(largest, area[t]);
    }
    std::vector<double> factors;
    factors.reserve(area.size());
    for (std::size_t t = 0; t < area.size(); ++t) {
        // The strict comparison also drops every triangle when all areas are 0, so the division
        // below never has a zero divisor.
        if (area[t] > 0.001f * largest) {
            const std::uint32_t* c = chart.triangles[t].vertex;
            const float texture =
                textureArea(chart.vertices[c[0]], chart.vertices[c[1]], chart.vertices[c[2]]);
            factors.push_back(static_cast<double>(texture) / area[t]);
        }
    }
    if (factors.empty()) {
        return 0.0;
    }
    std::sort(factors.begin(), factors.end());
    const std::size_t n = factors.size();
    // Truncation gives k = 0 below 100 factors, so 12 factors compare largest with smallest; 1000
    // give k = 10 and compare factors[989] with factors[10].
    const std::size_t k = static_cast<std::size_t>(static_cast<double>(n) * 0.01);
    return factors[n - 1 - k] / factors[k];
}

void ChartCheck::measureCoverage(const Chart& chart, std::uint64_t resolution) {
    const UvBounds box = chart.uvBounds();
    const float du = box.maxU - box.minU, dv = box.maxV - box.minV;
    // Must precede the size computation and the scales sx and sy, which divide by du and dv.
    if (du == 0.0f || dv == 0.0f) {
        fillRatio = 1.0;
        overlapRatio = 0.0;
        return;
    }
    const float r = static_cast<float>(resolution);
    std::uint64_t width = resolution, height = resolution;
    // The longer side keeps the full resolution: a 2 x 1 box at 1024 gives 1024 x 512 pixels.
    if (du > dv) {
        height = static_cast<std::uint64_t>(r * dv / du);
    } else {
        width = static_cast<std::uint64_t>(r * du / dv);
    }
    if (width == 0 || height == 0) {
        // NaN makes check reject the chart through its isfinite test.
        fillRatio = overlapRatio = std::nan("");
        return;
    }

    image<unsigned char> raster(width, height, 1);
    for (std::uint64_t y = 0; y < height; ++y) {
        std::memset(raster.row(y), 0, width);
    }
    RasterTarget target;
    target.auxByte = raster.data;
    target.width = width;
    target.height = height;
    const double sx = static_cast<double>(width) / du, sy = static_cast<double>(height) / dv;
    for (const ChartTriangle& t : chart.triangles) {
        RasterVertex corner[3];
        for (int k = 0; k < 3; ++k) {
            const ChartVertex& v = chart.vertices[t.vertex[k]];
            // The shift by 0.5 puts pixel centres on whole numbers: the centre of pixel 0, half a
            // pixel into the box, maps to 0.
            corner[k][0] = static_cast<float>((double(v.u) - box.minU) * sx - 0.5);
            corner[k][1] = static_cast<float>((double(v.v) - box.minV) * sy - 0.5);
        }
        rasterizeTriangle(corner[0], corner[1], corner[2], nullptr, target, countCoverage);
    }

    std::uint64_t covered = 0, overlapped = 0;
    for (std::uint64_t y = 0; y < height; ++y) {
        const unsigned char* row = raster.row(y);
        for (std::uint64_t x = 0; x < width; ++x) {
            covered += row[x] >= 1 ? 1 : 0;
            overlapped += row[x] >= 2 ? 1 : 0;
        }
    }
    const double pixels = static_cast<double>(width) * static_cast<double>(height);
    fillRatio = static_cast<double>(covered) / pixels;
    overlapRatio = static_cast<double>(overlapped) / pixels;
}

bool ChartCheck::check(const Chart& chart, std::uint64_t resolution) {
    for (const ChartVertex& v : chart.vertices) {
        if (!std::isfinite(static_cast<double>(v.u)) || !std::isfinite(static_cast<double>(v.v))) {
            return false;
        }
    }
    if (chart.triangles.size() <= 10) {
        return true;
    }
    const double stretch = stretchRatio(chart);
    // A ratio of 0, from a chart without qualifying triangles, is finite and passes any
    // non-negative limit.
    if (!std::isfinite(stretch) || stretch > maxScaling) {
        return false;
    }
    measureCoverage(chart, resolution);
    if (!std::isfinite(fillRatio) || minFillRatio > fillRatio) {
        return false;
    }
    return std::isfinite(overlapRatio) && overlapRatio <= maxOverlap;
}

}  // namespace geom
