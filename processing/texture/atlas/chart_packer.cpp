#include "processing/texture/atlas/chart_packer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>

#include "processing/texture/atlas/chart_work_point.h"

namespace geom {

namespace {

const double kTwoPi = 6.283185307179586;

// The automatic search multiplies the side by 1.4 at most this often (a factor of about 2e9)
// before it gives up; charts that fit at no such side have coordinates that are not finite.
const int kMaxGrowthSteps = 64;

// A chart in one rotation on pages of one geometry: its widened box and its column envelopes.
struct Footprint {
    bool fits = false;  // no wider than the page
    double c = 1.0, s = 0.0;
    double minX = 0.0, minY = 0.0, height = 0.0;
    std::vector<double> bottom, top;
};

// The chart turned by rotation j of n, dilated by its margin and rasterised into the columns of
// pages like `page`.
void computeFootprint(const Chart& chart, const PackingPage& page, std::int32_t j, std::int32_t n,
                      std::vector<double>& x, std::vector<double>& y, Footprint& f) {
    const double t = kTwoPi * j / n;
    f.c = std::cos(t);
    f.s = std::sin(t);
    const std::size_t count = chart.vertices.size();
    x.resize(count);
    y.resize(count);
    double minX = std::numeric_limits<double>::infinity(), minY = minX;
    double maxX = -minX, maxY = -minX;
    for (std::size_t i = 0; i < count; ++i) {
        const double u = chart.vertices[i].u, v = chart.vertices[i].v;
        x[i] = u * f.c + v * f.s;
        y[i] = -u * f.s + v * f.c;
        minX = std::min(minX, x[i]);
        minY = std::min(minY, y[i]);
        maxX = std::max(maxX, x[i]);
        maxY = std::max(maxY, y[i]);
    }
    const double margin = std::min(0.2 * std::max(maxX - minX, maxY - minY), page.gutter);
    f.minX = minX - margin;
    f.minY = minY - margin;
    const double width = maxX - minX + 2.0 * margin;
    f.height = maxY - minY + 2.0 * margin;
    const double columns = width / page.columnWidth + 1.0;
    f.fits = columns <= page.columns;  // NaN does not fit
    if (!f.fits) {
        return;
    }
    const std::int64_t n64 = static_cast<std::int64_t>(columns);
    f.bottom.assign(static_cast<std::size_t>(n64), f.height);
    f.top.assign(static_cast<std::size_t>(n64), 0.0);
    const double spread = margin / page.columnWidth;
    for (const ChartTriangle& tri : chart.triangles) {
        double tx0 = std::numeric_limits<double>::infinity(), ty0 = tx0, tx1 = -tx0, ty1 = -tx0;
        for (std::uint32_t v : tri.vertex) {
            const double lx = x[v] - f.minX, ly = y[v] - f.minY;
            tx0 = std::min(tx0, lx);
            ty0 = std::min(ty0, ly);
            tx1 = std::max(tx1, lx);
            ty1 = std::max(ty1, ly);
        }
        const std::int64_t first =
            std::max<std::int64_t>(0, static_cast<std::int64_t>(tx0 / page.columnWidth - spread));
        const std::int64_t end =
            std::min<std::int64_t>(n64, static_cast<std::int64_t>(tx1 / page.columnWidth + spread));
        for (std::int64_t l = first; l < end; ++l) {
            f.bottom[l] = std::min(f.bottom[l], ty0 - margin);
            f.top[l] = std::max(f.top[l], ty1 + margin);
        }
    }
}

struct Placement {
    bool found = false;
    double cost = std::numeric_limits<double>::infinity();
    std::int32_t rotation = 0;
    std::int64_t offset = 0;
    double lift = 0.0;
};

// The cheapest offset of one footprint on the page; found stays false when none is possible.
Placement bestOffset(const PackingPage& page, const Footprint& f) {
    Placement best;
    const std::int64_t n = static_cast<std::int64_t>(f.bottom.size());
    const double limit = page.columns * page.columnWidth - f.height;
    for (std::int64_t k = 0; k + n <= page.columns; ++k) {
        double lift = 0.0;
        bool possible = lift <= limit;
        for (std::int64_t l = 0; l < n && possible; ++l) {
            lift = std::max(lift, page.skyline[k + l] - f.bottom[l]);
            possible = lift <= limit;
        }
        if (!possible) {
            continue;
        }
        double cost = 0.0;
        for (std::int64_t l = 0; l < n; ++l) {
            cost += lift + f.top[l] - page.skyline[k + l];
        }
        if (cost < best.cost) {
            best.found = true;
            best.cost = cost;
            best.offset = k;
            best.lift = lift;
        }
    }
    return best;
}

// Places the chart in the cheapest of its footprints (the earlier rotation on equal cost).
bool placeFootprints(PackingPage& page, PackedChart& record, const std::vector<Footprint>& footprints) {
    Placement best;
    for (std::size_t j = 0; j < footprints.size(); ++j) {
        if (!footprints[j].fits) {
            continue;
        }
        Placement p = bestOffset(page, footprints[j]);
        if (p.found && p.cost < best.cost) {
            p.rotation = static_cast<std::int32_t>(j);
            best = p;
        }
    }
    if (!best.found) {
        return false;
    }
    const Footprint& f = footprints[best.rotation];
    for (std::size_t l = 0; l < f.top.size(); ++l) {
        page.skyline[best.offset + l] = best.lift + f.top[l];
    }
    matrix3d rotation;
    rotation(0, 0) = f.c;
    rotation(0, 1) = f.s;
    rotation(0, 2) = -f.minX;
    rotation(1, 0) = -f.s;
    rotation(1, 1) = f.c;
    rotation(1, 2) = -f.minY;
    rotation(2, 2) = 1.0;
    matrix3d translation;
    translation(0, 0) = translation(1, 1) = translation(2, 2) = 1.0;
    translation(0, 2) = static_cast<double>(best.offset) * page.columnWidth;
    translation(1, 2) = best.lift;
    record.transform = multiplyMatrix3x3(translation, rotation);
    return true;
}

void footprintsOf(const PackedChart& record, const PackingPage& page, std::int32_t rotations,
                  std::vector<Footprint>& footprints) {
    std::vector<double> x, y;
    footprints.resize(static_cast<std::size_t>(std::max(rotations, 0)));
    for (std::int32_t j = 0; j < rotations; ++j) {
        computeFootprint(*record.chart, page, j, rotations, x, y, footprints[j]);
    }
}

// The footprints of records [first, end) on pages like `page`, one list per record, on all threads:
// each depends on its record and the page geometry alone.
void footprintsOfRange(PackedChart* const* records, std::size_t first, std::size_t end,
                       const PackingPage& page, std::int32_t rotationCount,
                       std::vector<std::vector<Footprint>>& footprints) {
    footprints.resize(end - first);
    const std::int64_t count = static_cast<std::int64_t>(end - first);
    // Small charts have footprints of a few columns: only a long list is worth the threads.
#pragma omp parallel for schedule(dynamic, 4) if (count > 32)
    for (std::int64_t i = 0; i < count; ++i) {
        const PackedChart& record = *records[first + static_cast<std::size_t>(i)];
        const std::int32_t rotations = record.chart->keepOrientation ? 1 : rotationCount;
        footprintsOf(record, page, rotations, footprints[static_cast<std::size_t>(i)]);
    }
}

// Records whose footprints are worked out together before they are placed one by one: a failed
// attempt stops at its record, so it computes at most one block too many.
const std::size_t kFootprintBlock = 256;

// Placements between two work points: a placement scans the page's columns in every rotation, so
// a few of them take milliseconds, and an attempt makes one per chart.
const std::uint64_t kPlacementsPerWorkPoint = 8;

}  // namespace

void PackingPage::init(double w, double h, std::int32_t resolution) {
    width = w;
    height = h;
    columns = resolution;
    columnWidth = w / resolution;
    gutter = (w + h) / 2.0 / resolution;
    if (resolution > 512) {
        gutter *= 4.0;
    } else if (resolution > 256) {
        gutter *= 2.0;
    }
    skyline.assign(static_cast<std::size_t>(std::max(resolution, 0)), 0.0);
}

bool PackingPage::place(PackedChart& record, std::int32_t rotations) {
    if (rotations < 1 || columns < 1) {
        return false;
    }
    std::vector<Footprint> footprints;
    footprintsOf(record, *this, rotations, footprints);
    return placeFootprints(*this, record, footprints);
}

// One record per sheet of small charts packed together in an attempt: the sheet's chart is the
// rectangle the members fill, placed without turning.
struct SmallChartSheet {
    Chart rectangle;
    PackedChart record;
    std::vector<std::size_t> members;  // positions in the packer's records
    PackingPage page;
};

namespace {

// Makes the sheet's rectangle from the members' raised skyline: up to its last raised column, as
// high as its highest.
void closeSheet(SmallChartSheet& sheet) {
    const std::vector<double>& skyline = sheet.page.skyline;
    const double height = *std::max_element(skyline.begin(), skyline.end());
    std::size_t used = skyline.size();
    while (used > 1 && skyline[used - 1] == 0.0)
        --used;
    const double width = static_cast<double>(used) * sheet.page.columnWidth;
    sheet.rectangle.vertices = {{0, 0, 0, 0.0f, 0.0f},
                                {0, 0, 0, static_cast<float>(width), 0.0f},
                                {0, 0, 0, static_cast<float>(width), static_cast<float>(height)},
                                {0, 0, 0, 0.0f, static_cast<float>(height)}};
    sheet.rectangle.triangles = {{-1, {0, 1, 2}, {-1, -1, -1}, {0, 0, 0}},
                                 {-1, {0, 2, 3}, {-1, -1, -1}, {0, 0, 0}}};
    sheet.rectangle.keepOrientation = true;
    sheet.record.chart = &sheet.rectangle;
    sheet.record.minU = sheet.record.minV = 0.0;
    sheet.record.maxU = width;
    sheet.record.maxV = height;
}

}  // namespace

bool ChartPacker::packSmallCharts(const PackingPage& empty, std::vector<SmallChartSheet>& sheets) {
    sheets.clear();
    std::vector<std::size_t> small;
    double area = 0.0, widest = 0.0;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (isSmall(records[i])) {
            small.push_back(i);
            const double w = records[i].maxU - records[i].minU + 2.0 * empty.gutter;
            const double h = records[i].height() + 2.0 * empty.gutter;
            area += w * h;
            widest = std::max({widest, w, h});
        }
    if (small.size() < 2)
        return true;
    // A square sheet on the page's own columns and gutter, about a third larger than the members'
    // widened boxes together, so that the skyline leaves them room.
    const double side = std::max(std::sqrt(1.35 * area), widest + 2.0 * empty.columnWidth);
    const auto columns = static_cast<std::int32_t>(std::ceil(side / empty.columnWidth));
    if (columns > empty.columns)
        return true;  // as large as the page: the members go on their own
    std::vector<Footprint> footprints;
    for (const std::size_t i : small) {
        PackedChart& member = records[i];
        const std::int32_t rotations = member.chart->keepOrientation ? 1 : rotationCount;
        bool placed = false;
        for (std::size_t attempt = 0; attempt < 2 && !placed; ++attempt) {
            if (sheets.empty() || attempt == 1) {
                if (attempt == 1 && sheets.back().members.empty())
                    return false;  // fits no empty sheet
                sheets.emplace_back();
                SmallChartSheet& sheet = sheets.back();
                sheet.page.init(columns * empty.columnWidth, columns * empty.columnWidth, columns);
                sheet.page.gutter = empty.gutter;
            }
            SmallChartSheet& sheet = sheets.back();
            if (++placements_ % kPlacementsPerWorkPoint == 0) {
                chartWorkPoint();
            }
            footprintsOf(member, sheet.page, rotations, footprints);
            placed = placeFootprints(sheet.page, member, footprints);
            if (placed)
                sheet.members.push_back(i);
        }
        if (!placed)
            return false;
    }
    for (SmallChartSheet& sheet : sheets)
        closeSheet(sheet);
    return true;
}

bool ChartPacker::isSmall(const PackedChart& record) const {
    return smallExtent > 0.0 && !record.chart->vertices.empty() &&
           std::max(record.maxU - record.minU, record.height()) < smallExtent;
}

bool ChartPacker::tryPack(double side, std::uint64_t pageCount, std::int32_t resolution) {
    if (!(side > 0.0) || !std::isfinite(side) || resolution < 1) {
        return false;
    }
    pages.clear();
    PackingPage empty;
    empty.init(side, side, resolution);
    // Small charts go onto sheets of their own first, and each sheet is placed as one chart: they
    // stay together instead of filling every crevice of the skyline with crumbs.
    std::vector<SmallChartSheet> sheets;
    if (!packSmallCharts(empty, sheets))
        return false;
    std::vector<bool> onSheet(records.size(), false);
    for (const SmallChartSheet& sheet : sheets)
        for (const std::size_t i : sheet.members)
            onSheet[i] = true;
    // The records to place, tallest first: the charts on no sheet, then the sheets merged in.
    std::vector<PackedChart*> order;
    for (std::size_t i = 0; i < records.size(); ++i)
        if (!onSheet[i])
            order.push_back(&records[i]);
    for (SmallChartSheet& sheet : sheets)
        order.push_back(&sheet.record);
    std::stable_sort(order.begin(), order.end(),
                     [](const PackedChart* a, const PackedChart* b) { return a->height() > b->height(); });

    // Footprints depend on the page geometry alone, so one set serves every page of the attempt.
    // All pages not yet opened are empty and alike: a chart that an empty page refuses fits none.
    std::vector<std::vector<Footprint>> block;
    for (std::size_t r = 0; r < order.size(); ++r) {
        PackedChart* record = order[r];
        const std::int32_t rotations = record->chart->keepOrientation ? 1 : rotationCount;
        if (rotations < 1) {
            return false;
        }
        if (r % kFootprintBlock == 0) {
            footprintsOfRange(order.data(), r, std::min(order.size(), r + kFootprintBlock), empty,
                              rotationCount, block);
        }
        const std::vector<Footprint>& footprints = block[r % kFootprintBlock];
        if (++placements_ % kPlacementsPerWorkPoint == 0) {
            chartWorkPoint();
        }
        bool placed = false;
        for (std::size_t p = 0; p < pages.size() && !placed; ++p) {
            if (placeFootprints(pages[p], *record, footprints)) {
                record->page = p;
                placed = true;
            }
        }
        if (placed) {
            continue;
        }
        if (pages.size() >= pageCount) {
            return false;
        }
        pages.push_back(empty);
        if (!placeFootprints(pages.back(), *record, footprints)) {
            return false;
        }
        record->page = pages.size() - 1;
    }
    // A member's placement on its sheet, then the sheet's on its page.
    for (const SmallChartSheet& sheet : sheets)
        for (const std::size_t i : sheet.members) {
            records[i].transform = multiplyMatrix3x3(sheet.record.transform, records[i].transform);
            records[i].page = sheet.record.page;
        }
    return true;
}

bool ChartPacker::pack(const ChartList& charts, std::uint64_t pageCount, double scale,
                       std::int32_t resolution) {
    if (pageCount == 0 || resolution < 1) {
        return false;
    }
    const bool fixed = scale > 0.0;
    records.clear();
    double total = 0.0;
    for (const std::shared_ptr<Chart>& chart : charts) {
        if (!chart || chart->vertices.empty()) {
            continue;
        }
        chart->orientAndScale(fixed ? scale : 1.0);
        UvBounds b = chart->uvBounds();
        if (fixed) {
            const float w = b.maxU - b.minU, h = b.maxV - b.minV;
            if (double(w) > 0.9 || double(h) > 0.9) {
                const float shrink = 0.9f / std::max(w, h);
                for (ChartVertex& v : chart->vertices) {
                    v.u *= shrink;
                    v.v *= shrink;
                }
                b = chart->uvBounds();
            }
        }
        PackedChart record;
        record.chart = chart.get();
        record.minU = b.minU;
        record.minV = b.minV;
        record.maxU = b.maxU;
        record.maxV = b.maxV;
        records.push_back(record);
        total += (record.maxU - record.minU) * (record.maxV - record.minV);
    }
    std::stable_sort(records.begin(), records.end(),
                     [](const PackedChart& a, const PackedChart& b) { return a.height() > b.height(); });
    smallExtent = smallChartFraction * std::sqrt(total / static_cast<double>(fixed ? 1 : pageCount));
    if (fixed)
        smallExtent = smallChartFraction;

    double side = 1.0;
    if (fixed) {
        if (!tryPack(side, 255, resolution)) {
            return false;
        }
    } else {
        side = 1.1 * std::sqrt(total / static_cast<double>(pageCount));
        for (const PackedChart& r : records) {
            side = std::max(side, 1.1 * (r.maxU - r.minU));
        }
        if (!records.empty()) {
            side = std::max(side, 1.1 * records.front().height());
        }
        if (!std::isfinite(side)) {
            return false;
        }
        // Charts without texture extent fit at any side; the growth below needs a positive start.
        if (side <= 0.0) {
            side = 1.0;
        }
        int growth = 0;
        while (!tryPack(side, pageCount, resolution)) {
            if (++growth > kMaxGrowthSteps) {
                return false;
            }
            side *= 1.4;
        }
        double step = side / 2.0;
        for (int i = 0; i < 10; ++i) {
            if (tryPack(side - step, pageCount, resolution)) {
                side -= step;
            }
            step /= 2.0;
        }
        if (!tryPack(side, pageCount, resolution)) {
            return false;
        }
    }

    for (const PackedChart& r : records) {
        r.chart->pageIndex = static_cast<std::int32_t>(r.page);
        const matrix3d& m = r.transform;
        for (ChartVertex& v : r.chart->vertices) {
            const double u = v.u, w = v.v;
            v.u = static_cast<float>((m(0, 0) * u + m(0, 1) * w + m(0, 2)) / side);
            v.v = static_cast<float>((m(1, 0) * u + m(1, 1) * w + m(1, 2)) / side);
        }
    }
    return true;
}

}  // namespace geom
