#include "processing/texture/atlas/chart_pipeline.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <iostream>
#include <mutex>
#include <vector>

#include "processing/texture/atlas/border_straightening.h"
#include "processing/texture/atlas/chart_check.h"
#include "processing/texture/atlas/chart_packer.h"
#include "processing/texture/atlas/chart_topology.h"
#include "processing/texture/atlas/chart_work_point.h"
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

// Thrown by a work point once the run is to stop: the chart it was in is left unfinished.
struct Stopped {};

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
    // Linking and splitting a mesh of a million faces takes more than a second: they pass work
    // points that report and leave once a stop is asked, and the run that follows then stops.
    if (stopped_) {
        return;
    }
    const std::function<void()> point = [this]() {
        if (!progress) {
            return;
        }
        if (progress->cancelled()) {
            throw Stopped();
        }
        progress->progress(0);
    };
    const ChartWorkScope scope(point);
    try {
        if (!chart->rebuildAdjacency()) {
            std::cout << "error: chart adjacency could not be rebuilt" << std::endl;
            return;
        }
        for (const std::shared_ptr<Chart>& part : chart->splitConnected()) {
            if (!part->triangles.empty()) {
                queue.push_back(part);
            }
        }
    } catch (const Stopped&) {
        stopped_ = true;
        return;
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

// One chart taken from the queue: accepted as it is, or cut into the pieces that go back into it.
struct ChartPipeline::QueuedChart {
    std::shared_ptr<Chart> chart;
    bool done = false;
    bool accepted = false;
    std::vector<std::unique_ptr<QueuedChart>> pieces;
};

void ChartPipeline::processChart(QueuedChart& item, double scale) {
    Chart& chart = *item.chart;
    bool accepted = isChartReady(chart) && flattenChart(chart);
    if (accepted && checkCharts) {
        ChartCheck check;
        check.maxOverlap = maxOverlap;
        check.maxScaling = maxScaling;
        check.minFillRatio = minFillRatio;
        accepted = check.check(chart, static_cast<std::uint64_t>(resolution));
        if (accepted) {
            chart.orientAndScale(scale);
            const UvBounds b = chart.uvBounds();
            const float extent = std::max(b.maxU - b.minU, b.maxV - b.minV);
            accepted = !(extent > 0.8f && chart.triangles.size() > 1);
        }
    }
    ChartList pieces;
    if (!accepted && partitionChart(chart, pieces)) {
        for (const std::shared_ptr<Chart>& piece : pieces) {
            if (!piece->triangles.empty()) {
                item.pieces.push_back(std::make_unique<QueuedChart>());
                item.pieces.back()->chart = piece;
            }
        }
    } else {
        if (!accepted) {
            for (ChartVertex& v : chart.vertices) {
                v.u = 0.0f;
                v.v = 0.0f;
            }
        }
        item.accepted = true;
    }
    item.done = true;
}

// Every chart's outcome depends on that chart alone, so the charts are worked on in any order, on
// any number of threads. The queue's first-in-first-out order visits the tree of cuts level by
// level, so reading the finished tree breadth first accepts the charts in the order a single thread
// working through the queue would, and the packing sees the same list.
//
// The threads share one list of charts to do rather than the runtime's tasks: the calling thread,
// the only one that reports, keeps reporting while it waits for the others' charts, and every
// thread's long chart work passes work points that report on the calling thread and leave the
// chart once a stop is asked.
bool ChartPipeline::processQueue(double scale) {
    std::vector<std::unique_ptr<QueuedChart>> roots;
    std::uint64_t queuedFaces = 0;
    for (const std::shared_ptr<Chart>& chart : queue) {
        roots.push_back(std::make_unique<QueuedChart>());
        roots.back()->chart = chart;
        queuedFaces += chart->triangles.size();
    }
    queue.clear();

    std::atomic<std::uint64_t> done{doneFaces};
    std::atomic<bool> stop{false};
    // The first exception of any thread, raised again once the threads are done: none may leave
    // the parallel region.
    std::mutex failureMutex;
    std::exception_ptr failure;
    const auto fail = [&](std::exception_ptr error) {
        const std::lock_guard<std::mutex> lock(failureMutex);
        if (!failure) {
            failure = error;
        }
        stop = true;
    };
    // Reports and stop requests go through the calling thread alone: the sink need not be safe
    // for other threads.
    const auto report = [&]() {
        if (!progress || omp_get_thread_num() != 0 || stop.load()) {
            return;
        }
        try {
            if (progress->cancelled()) {
                stop = true;
            } else if (totalFaces > 0) {
                progress->progress(static_cast<int>(done.load() * 100 / totalFaces));
            }
        } catch (...) {
            fail(std::current_exception());
        }
    };
    const std::function<void()> point = [&]() {
        report();
        if (stop.load()) {
            throw Stopped();
        }
    };

    std::mutex listMutex;
    std::condition_variable listChanged;
    std::deque<QueuedChart*> ready;
    for (const std::unique_ptr<QueuedChart>& root : roots) {
        ready.push_back(root.get());
    }
    std::size_t outstanding = ready.size();  // charts queued or being worked on
    const auto take = [&]() -> QueuedChart* {
        std::unique_lock<std::mutex> lock(listMutex);
        while (ready.empty() && outstanding > 0) {
            if (omp_get_thread_num() != 0) {
                listChanged.wait(lock);
                continue;
            }
            lock.unlock();
            report();
            lock.lock();
            if (ready.empty() && outstanding > 0) {
                listChanged.wait_for(lock, std::chrono::milliseconds(50));
            }
        }
        if (ready.empty()) {
            return nullptr;
        }
        QueuedChart* item = ready.front();
        ready.pop_front();
        return item;
    };
    const auto finish = [&](QueuedChart& item) {
        {
            const std::lock_guard<std::mutex> lock(listMutex);
            if (!stop.load()) {
                for (const std::unique_ptr<QueuedChart>& piece : item.pieces) {
                    ready.push_back(piece.get());
                    ++outstanding;
                }
            }
            --outstanding;
        }
        listChanged.notify_all();
    };
    // A few thousand faces are done before the threads would have started.
#pragma omp parallel if (queuedFaces > 4096)
    {
        const ChartWorkScope scope(point);
        while (QueuedChart* item = take()) {
            if (!stop.load()) {
                try {
                    processChart(*item, scale);
                    if (item->accepted) {
                        done += item->chart->triangles.size();
                    }
                } catch (const Stopped&) {
                    item->done = false;
                    item->pieces.clear();
                } catch (...) {
                    item->done = false;
                    item->pieces.clear();
                    fail(std::current_exception());
                }
                report();
            }
            finish(*item);
        }
    }

    // Breadth first over what was done; on a stop the charts accepted so far are kept.
    std::deque<QueuedChart*> order;
    for (const std::unique_ptr<QueuedChart>& root : roots) {
        order.push_back(root.get());
    }
    while (!order.empty()) {
        QueuedChart* item = order.front();
        order.pop_front();
        if (!item->done) {
            continue;
        }
        if (item->accepted) {
            accept(item->chart);
        }
        for (const std::unique_ptr<QueuedChart>& piece : item->pieces) {
            order.push_back(piece.get());
        }
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (stop) {
        return false;
    }
    // The last report may have fallen to another thread.
    if (progress && totalFaces > 0) {
        if (progress->cancelled()) {
            return false;
        }
        progress->progress(static_cast<int>(doneFaces * 100 / totalFaces));
    }
    return true;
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
    if (stopped_) {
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

    const double scale =
        fixedScale > 0.0 ? fixedScale : 1.0 / std::sqrt(2.0 * area / static_cast<double>(pageCount));
    if (!processQueue(scale)) {
        return false;
    }

    if (verbose) {
        std::cout << "Packing " << charts.size() << " charts..." << std::endl;
    }
    if (charts.empty()) {
        return false;
    }
    // The packing tries every chart at every page side it searches: on thousands of charts that
    // takes seconds, so its placements pass work points too.
    const std::function<void()> point = [this]() {
        if (!progress) {
            return;
        }
        if (progress->cancelled()) {
            throw Stopped();
        }
        progress->progress(totalFaces > 0 ? static_cast<int>(doneFaces * 100 / totalFaces) : 100);
    };
    const ChartWorkScope scope(point);
    ChartPacker packer;
    try {
        return packer.pack(charts, static_cast<std::uint64_t>(pageCount), fixedScale, resolution);
    } catch (const Stopped&) {
        return false;
    }
}

}  // namespace geom
