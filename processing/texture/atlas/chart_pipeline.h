#pragma once

// The driver of one texture atlas: charts are flattened whole when their topology allows, checked
// and sized, and otherwise cut along a shape-proxy partition and tried again piece by piece; the
// accepted charts are then packed onto texture pages. The charts are worked on by all threads, with
// the same result at any thread count.

#include <cstdint>
#include <deque>
#include <memory>

#include "processing/dense/progress_logger.h"
#include "processing/texture/atlas/chart.h"

namespace geom {

class ChartPipeline {
public:
    double maxOverlap = 0.005;  // limits of the chart check
    double maxScaling = 20.0;
    double minFillRatio = 0.25;
    // 0 none (every chart is cut as far as it goes and accepted with zero texture coordinates),
    // 1 least-squares conformal, 2 ABF++, 3 linear ABF.
    std::uint32_t flattening = 1;
    std::uint32_t checkCharts = 1;             // check, size and bound every flattened chart
    std::int32_t splitAnnuli = 1;              // an annulus or open tube is cut rather than flattened
    unsigned char verbose = 1;                 // print the packing line
    std::uint64_t totalFaces = 0;              // triangles of every chart added
    std::uint64_t doneFaces = 0;               // triangles of every chart accepted
    std::uint64_t maxChartFaces = 100000;      // larger charts are cut before any flattening
    std::int64_t pageCount = 1;                // at least 1
    double fixedScale = 0.0;                   // page widths per model unit; 0 or less: automatic
    std::int32_t resolution = 1024;            // page resolution in texels, above 0
    ProgressLogger* progress = nullptr;        // not owned
    ChartList charts;                          // accepted charts, in acceptance order
    std::deque<std::shared_ptr<Chart>> queue;  // charts waiting, first in first out

    // Queues a chart. One marked parameterized is accepted as it is (its texture coordinates kept
    // until packing). Any other is linked (rebuildAdjacency) and split into connected parts; faces
    // with a repeated corner or a corner outside the vertex array are dropped first, with one
    // "warning: " line, and do not count. A stop asked while it links and splits leaves the chart
    // out (its links possibly rebuilt in part) and makes run() return false at once.
    void addChart(const std::shared_ptr<Chart>& chart);

    // Processes the queue and packs the accepted charts. True when every chart was placed: each
    // then has page coordinates and a page index below the page count. False for a page count
    // below 1 or a resolution of 0 or less (with an "error: " line, before anything is done), on a
    // stop request (nothing packed; the charts accepted so far stay in `charts`), without any
    // chart, or when the packer fails. Progress goes from 0 to 100 in whole percent of the
    // triangles accepted; an `aborted` thrown by the sink passes through.
    bool run();

    // Whether the chart may be flattened as it is: up to 3 triangles always; above maxChartFaces
    // never; a disc with a border of more than three edges yes; a closed chart, or one whose
    // borders all have three edges or fewer, no; an annulus (two borders, Euler characteristic 0)
    // not when splitAnnuli is set; anything else yes.
    bool isChartReady(const Chart& chart) const;

    // Pins the chart (border pins, else projection pins) and flattens it with the chosen method.
    bool flattenChart(Chart& chart);

    // Cuts the chart along its shape-proxy partition and queues the pieces; false when it does not
    // come apart into two non-empty pieces.
    bool splitChart(Chart& chart);

    // The shape-proxy partition with straightened borders, split by label into `pieces`; true when
    // more than one piece has a triangle.
    bool partitionChart(Chart& chart, ChartList& pieces);

private:
    struct QueuedChart;
    bool stopped_ = false;  // a stop was asked while a chart was added
    void accept(const std::shared_ptr<Chart>& chart);
    // Flattens, checks and sizes the chart, else cuts it into its pieces.
    void processChart(QueuedChart& item, double scale);
    // Works through the queue on all threads; false on a stop request.
    bool processQueue(double scale);
};

}  // namespace geom
