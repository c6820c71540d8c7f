#pragma once

// Packing of the charts of one texture atlas onto square pages. Each page keeps a skyline, the
// filled height of each of its columns (as many as the page resolution); a chart, rasterised into
// a bottom and a top envelope per column and dilated by a margin, drops onto the skyline at the
// offset and in the rotation (16 steps of 22.5°, or none for charts that keep their orientation)
// that add the least area under it. With a fixed scale pages have side 1 and up to 255 are used;
// with automatic scale the page count is given and the smallest page side at which every chart
// fits is searched, the charts keeping their true relative sizes.

#include <cstdint>
#include <vector>

#include "numerics/matrix.h"
#include "processing/texture/atlas/chart.h"

namespace geom {

// One chart in the packer's list.
struct PackedChart {
    Chart* chart = nullptr;  // not owned
    // Texture box after orientation and the fixed-scale shrink.
    double minU = 0.0, minV = 0.0, maxU = 0.0, maxV = 0.0;
    // From the chart's texture coordinates to page coordinates in packing units: rotation, then
    // translation; the third row is 0, 0, 1.
    matrix3d transform;
    std::uint64_t page = 0;

    double height() const { return maxV - minV; }
};

// One page of an attempt, in packing units.
class PackingPage {
public:
    double width = 0.0, height = 0.0;
    double gutter = 0.0;  // the largest margin a chart gets on each side
    std::int32_t columns = 0;
    double columnWidth = 0.0;
    std::vector<double> skyline;  // filled height per column

    // An empty page of `resolution` columns. The gutter is (width + height) / 2 / resolution,
    // doubled above 256 columns and quadrupled above 512.
    void init(double width, double height, std::int32_t resolution);

    // Puts the chart where it adds the least area under the skyline over `rotations` equal turns
    // (the first rotation and the leftmost offset win ties), writes the record's transform and
    // raises the skyline. False, with page and record unchanged, when it fits nowhere or rotations
    // is below 1.
    bool place(PackedChart& record, std::int32_t rotations);
};

struct SmallChartSheet;

class ChartPacker {
public:
    std::int32_t rotationCount = 16;
    // Charts whose box is narrower and lower than this fraction of the page side the charts' total
    // box area asks for (of the page with a fixed scale) are small: each attempt first packs them
    // onto square sheets of the page's columns and gutter, which are then placed unturned like
    // charts, so they end up side by side. 0 packs every chart on its own.
    double smallChartFraction = 1.0 / 64;
    std::vector<PackedChart> records;  // tallest first once pack has sorted them
    std::vector<PackingPage> pages;    // the pages the last attempt used

    // Orients and sizes every chart (Chart::orientAndScale with `scale`, or 1 for automatic
    // scale; with a fixed scale a chart larger than 0.9 page widths is shrunk to 0.9), then packs
    // them, tallest first, page by page first-fit. True when every chart was placed: then each
    // chart's u, v run from 0 to 1 across its page and pageIndex names it. False, with the charts
    // oriented and sized but not placed, when a chart fits no page, the page count is 0 or the
    // resolution is 0 or less, or the automatic search finds no side within its growth steps.
    bool pack(const ChartList& charts, std::uint64_t pageCount, double scale, std::int32_t resolution);

    // One complete attempt at the given page side; true when every record found a page (also with
    // no records). A side that is not a positive number fails at once. Pages are opened as charts
    // need them; a chart that fits no page in use and not an empty one ends the attempt.
    bool tryPack(double side, std::uint64_t pageCount, std::int32_t resolution);

private:
    // The small records onto sheets laid out like pages of `empty`; false when one fits no sheet.
    bool packSmallCharts(const PackingPage& empty, std::vector<SmallChartSheet>& sheets);
    bool isSmall(const PackedChart& record) const;

    double smallExtent = 0.0;       // in packing units, set by pack
    std::uint64_t placements_ = 0;  // placements tried, which pass a work point every so many
};

}  // namespace geom
