#include "processing/texture/atlas/chart_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <vector>

#include "processing/texture/atlas/border_straightening.h"
#include "processing/texture/atlas/chart_check.h"
#include "processing/texture/atlas/chart_packer.h"
#include "processing/texture/atlas/chart_topology.h"
#include "processing/texture/atlas/shape_proxies.h"

namespace geom {

namespace {

// Removes the faces that no chart operation can use: a corner outside the vertex array or a
// corner repeated. Returns how many went.
std::size_t dropInvalidFaces(Chart& chart) {
    const std::size_t vertexCount = chart.vertices.size();
    const auto invalid = [vertexCount](const ChartTriangle& t) {
        const std::uint32_t* v = t.vertex;
        return v[0] >= vertexCount || v[1] >= vertexCount || v[2] >= vertexCount || v[0] == v[1] ||
               v[1] == v[2] || v[0] == v[2];
    };
    const auto end = std::remove_if(chart.triangles.begin(), chart.triangles.end(), invalid);
    const std::size_t dropped = static_cast<std::size_t>(chart.triangles.end() - end);
    chart.triangles.erase(end, chart.triangles.end());
    return dropped;
}

}  // namespace

void ChartPipeline::addChart(const std::shared_ptr<Chart>& chart) {
    if (!chart) {
        return;
    }
    const std::size_t dropped = dropInvalidFaces(*chart);
    if (dropped > 0) {
        std::cout << "warning: dropped " << dropped << " faces with a repeated corner or a corner outside "
                  << "the vertex array" << std::endl;
    }
    const std::uint64_t faces = chart->triangles.size();
    if (chart->parameterized) {
        charts.push_back(chart);
        totalFaces += faces;
        doneFaces += faces;
        return;
    }
    if (!chart->rebuildAdjacency()) {
        std::cout << "error: chart adjacency could not be rebuilt" << std::endl;
        return;
    }
    for (const std::shared_ptr<Chart>& part : chart->splitConnected()) {
        if (!part->triangles.empty()) {
            queue.push_back(part);
        }
    }
    totalFaces += faces;
}

bool ChartPipeline::isChartReady(const Chart& chart) const {
    const std::uint64_t faces = chart.triangles.size();
    if (faces < 4) {
        return true;
    }
    if (faces > maxChartFaces) {
        return false;
    }
    const ChartTopology topology(chart);
    const std::int64_t euler = topology.eulerCharacteristic();
    const bool nearlyClosed = topology.isNearlyClosed(3);
    if (topology.boundaryLoops == 1 && euler == 1 && !nearlyClosed) {
        return true;
    }
    if (nearlyClosed) {
        return false;
    }
    return !(splitAnnuli && topology.boundaryLoops == 2 && euler == 0);
}

bool ChartPipeline::flattenChart(Chart& chart) {
    std::int32_t pinA = -1, pinB = -1;
    chart.findBoundaryPins(pinA, pinB);
    if (pinA == -1 || pinB == -1) {
        chart.findProjectionPins(pinA, pinB);
    }
    switch (flattening) {
        case 1:
            return chart.flattenLscm(pinA, pinB);
        case 2:
            return chart.flattenAbf(pinA, pinB);
        case 3:
            return chart.flattenLinearAbf(pinA, pinB);
        default:
            return false;
    }
}

bool ChartPipeline::partitionChart(Chart& chart, ChartList& pieces) {
    pieces.clear();
    ShapeProxies partition(chart);
    const double initial = partition.initialPartition();
    partition.refine(10, 6, 0.75 * initial, 2);
    if (partition.proxies.size() <= 1) {
        return false;
    }
    std::vector<std::int32_t> labels = partition.labels;
    straightenChartBorders(chart, labels, 100);
    pieces = chart.splitByLabels(labels);
    const auto nonEmpty = std::count_if(
        pieces.begin(), pieces.end(), [](const std::shared_ptr<Chart>& p) { return !p->triangles.empty(); });
    return nonEmpty > 1;
}

bool ChartPipeline::splitChart(Chart& chart) {
    ChartList pieces;
    if (!partitionChart(chart, pieces)) {
        return false;
    }
    for (const std::shared_ptr<Chart>& piece : pieces) {
        if (!piece->triangles.empty()) {
            queue.push_back(piece);
        }
    }
    return true;
}

void ChartPipeline::accept(const std::shared_ptr<Chart>& chart) {
    doneFaces += chart->triangles.size();
    charts.push_back(chart);
}

bool ChartPipeline::run() {
    if (pageCount < 1) {
        std::cout << "error: the atlas needs at least one page, not " << pageCount << std::endl;
        return false;
    }
    if (resolution < 1) {
        std::cout << "error: page resolution " << resolution << " is not positive" << std::endl;
        return false;
    }
    if (progress) {
        progress->progress(0);
    }
    double area = 0.0;
    for (const std::shared_ptr<Chart>& c : charts) {
        area += c->surfaceArea();
    }
    for (const std::shared_ptr<Chart>& c : queue) {
        area += c->surfaceArea();
    }

    while (!queue.empty()) {
        const std::shared_ptr<Chart> chart = queue.front();
        queue.pop_front();
        bool accepted = isChartReady(*chart) && flattenChart(*chart);
        if (accepted && checkCharts) {
            ChartCheck check;
            check.maxOverlap = maxOverlap;
            check.maxScaling = maxScaling;
            check.minFillRatio = minFillRatio;
            accepted = check.check(*chart, static_cast<std::uint64_t>(resolution));
            if (accepted) {
                // At this scale all charts together cover half of the pages' area.
                const double scale = fixedScale > 0.0
                                         ? fixedScale
                                         : 1.0 / std::sqrt(2.0 * area / static_cast<double>(pageCount));
                chart->orientAndScale(scale);
                const UvBounds b = chart->uvBounds();
                const float extent = std::max(b.maxU - b.minU, b.maxV - b.minV);
                accepted = !(extent > 0.8f && chart->triangles.size() > 1);
            }
        }
        if (accepted) {
            accept(chart);
        } else if (!splitChart(*chart)) {
            for (ChartVertex& v : chart->vertices) {
                v.u = 0.0f;
                v.v = 0.0f;
            }
            accept(chart);
        }
        if (progress) {
            if (progress->cancelled()) {
                return false;
            }
            if (totalFaces > 0) {
                progress->progress(static_cast<int>(doneFaces * 100 / totalFaces));
            }
        }
    }

    if (verbose) {
        std::cout << "Packing " << charts.size() << " charts..." << std::endl;
    }
    if (charts.empty()) {
        return false;
    }
    ChartPacker packer;
    return packer.pack(charts, static_cast<std::uint64_t>(pageCount), fixedScale, resolution);
}

}  // namespace geom
