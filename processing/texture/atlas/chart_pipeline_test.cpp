#include "processing/texture/atlas/chart_pipeline.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "processing/texture/atlas/abf_flattening.h"
#include "processing/texture/atlas/chart_work_point.h"
#include "processing/texture/atlas/shape_proxies.h"
#include "processing/texture/atlas/synthetic_charts.h"

namespace geom {
namespace {

const double kPi = 3.141592653589793;

// Records every percentage; asks to stop from the given question on (counted from 1; 0 never).
class RecordingProgress : public ProgressLogger {
public:
    explicit RecordingProgress(int stopAt = 0) : stopAt_(stopAt) {}
    void progress(int percent) override { reports.push_back(percent); }
    bool cancelled() override { return stopAt_ > 0 && ++questions_ >= stopAt_; }

    std::vector<int> reports;

private:
    int stopAt_;
    int questions_ = 0;
};

// How often each source face occurs over all charts.
std::vector<int> faceCounts(const ChartList& charts, std::size_t faces) {
    std::vector<int> count(faces, 0);
    for (const auto& chart : charts) {
        for (const ChartTriangle& t : chart->triangles) {
            EXPECT_TRUE(t.sourceFace >= 0 && static_cast<std::size_t>(t.sourceFace) < faces) << t.sourceFace;
            if (t.sourceFace >= 0 && static_cast<std::size_t>(t.sourceFace) < faces) {
                ++count[t.sourceFace];
            }
        }
    }
    return count;
}

void expectPacked(const ChartPipeline& pipeline, std::size_t faces, const std::string& what) {
    EXPECT_EQ(faceCounts(pipeline.charts, faces), std::vector<int>(faces, 1)) << what << ": every face once";
    for (const auto& chart : pipeline.charts) {
        EXPECT_TRUE(chart->pageIndex >= 0 && chart->pageIndex < pipeline.pageCount) << what;
        for (const ChartVertex& v : chart->vertices) {
            ASSERT_TRUE(v.u >= 0.0f && v.u <= 1.0f && v.v >= 0.0f && v.v <= 1.0f)
                << what << ": " << v.u << ", " << v.v;
        }
    }
}

std::string runCapturingOutput(ChartPipeline& pipeline, bool& result) {
    testing::internal::CaptureStdout();
    result = pipeline.run();
    return testing::internal::GetCapturedStdout();
}

TEST(ChartPipelineTest, ClosedOpenAndLargeMeshesEndPackedWithEveryFaceOnce) {
    const struct {
        const char* what;
        std::function<std::shared_ptr<Chart>()> mesh;
        std::int64_t pages;
        std::uint64_t maxChartFaces;
    } cases[] = {
        {"icosphere", [] { return synthetic::icosphere(2); }, 1, 100000},
        {"cube", [] { return synthetic::cube(3); }, 2, 100000},
        {"open cylinder", [] { return synthetic::cylinder(16, 4, 2 * kPi, 2.0, true); }, 1, 100000},
        {"above maxChartFaces", [] { return synthetic::bumpPatch(10, 8, 1.0); }, 1, 40},
    };
    for (const auto& c : cases) {
        ChartPipeline pipeline;
        pipeline.pageCount = c.pages;
        pipeline.maxChartFaces = c.maxChartFaces;
        pipeline.resolution = 256;
        RecordingProgress progress;
        pipeline.progress = &progress;
        std::shared_ptr<Chart> mesh = c.mesh();
        const std::size_t faces = mesh->triangles.size();
        pipeline.addChart(mesh);
        bool packed = false;
        const std::string output = runCapturingOutput(pipeline, packed);
        ASSERT_TRUE(packed) << c.what;
        EXPECT_EQ(output, "Packing " + std::to_string(pipeline.charts.size()) + " charts...\n");
        EXPECT_GT(pipeline.charts.size(), 1u) << c.what << " must be cut";
        expectPacked(pipeline, faces, c.what);
        for (const auto& chart : pipeline.charts) {
            EXPECT_LE(chart->triangles.size(), c.maxChartFaces) << c.what;
        }
        EXPECT_EQ(pipeline.totalFaces, faces);
        EXPECT_EQ(pipeline.doneFaces, faces);

        // 0 first, then one report per chart taken from the queue, never falling, ending at 100.
        ASSERT_GE(progress.reports.size(), 3u) << c.what;
        EXPECT_EQ(progress.reports.front(), 0);
        EXPECT_EQ(progress.reports.back(), 100);
        EXPECT_EQ(progress.reports[1], 0) << c.what << ": the first chart is cut, which accepts nothing";
        for (std::size_t i = 1; i < progress.reports.size(); ++i) {
            EXPECT_GE(progress.reports[i], progress.reports[i - 1]) << c.what;
        }
        EXPECT_TRUE(pipeline.queue.empty());
    }
}

// An open tube is cut before it is flattened only when splitAnnuli is set; without the check a
// flattened tube is accepted whole.
TEST(ChartPipelineTest, SplitAnnuliDecidesWhetherATubeIsCutFirst) {
    for (int split : {0, 1}) {
        ChartPipeline pipeline;
        pipeline.splitAnnuli = split;
        pipeline.checkCharts = 0;
        pipeline.verbose = 0;
        pipeline.resolution = 256;
        std::shared_ptr<Chart> tube = synthetic::cylinder(16, 4, 2 * kPi, 2.0, true);
        pipeline.addChart(tube);
        ASSERT_EQ(pipeline.queue.size(), 1u);
        EXPECT_EQ(pipeline.isChartReady(*pipeline.queue.front()), split == 0);
        ASSERT_TRUE(pipeline.run());
        expectPacked(pipeline, 128, split ? "split" : "whole");
        if (split) {
            EXPECT_GT(pipeline.charts.size(), 1u);
        } else {
            EXPECT_EQ(pipeline.charts.size(), 1u);
        }
    }
}

TEST(ChartPipelineTest, ReadinessByTopologyAndSize) {
    ChartPipeline pipeline;
    const auto linked = [](std::shared_ptr<Chart> chart) {
        EXPECT_TRUE(chart->rebuildAdjacency());
        return chart;
    };
    EXPECT_TRUE(pipeline.isChartReady(*linked(synthetic::planarGrid(4, 4, 0.0, 1)))) << "disc";
    EXPECT_FALSE(pipeline.isChartReady(*linked(synthetic::icosphere(1)))) << "closed";
    EXPECT_TRUE(pipeline.isChartReady(*linked(synthetic::makeChart(
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}}))))
        << "three triangles are always ready";
    // A closed tetrahedron: four faces and no border.
    EXPECT_FALSE(pipeline.isChartReady(*linked(synthetic::makeChart(
        {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}, {{0, 2, 1}, {0, 1, 3}, {1, 2, 3}, {0, 3, 2}}))));
    pipeline.maxChartFaces = 31;
    EXPECT_FALSE(pipeline.isChartReady(*linked(synthetic::planarGrid(4, 4, 0.0, 1)))) << "32 faces";
    pipeline.maxChartFaces = 32;
    EXPECT_TRUE(pipeline.isChartReady(*linked(synthetic::planarGrid(4, 4, 0.0, 1))));
}

// At the provisional scale all charts cover half a page: a square chart then spans 0.71 of the
// page and stays whole, a strip of the same area four times longer than wide would span 1.41 and
// is cut.
TEST(ChartPipelineTest, ChartsLongerThanMostOfAPageAreCut) {
    for (int length : {4, 8}) {
        const int width = 16 / length;
        ChartPipeline pipeline;
        pipeline.verbose = 0;
        pipeline.resolution = 256;
        pipeline.addChart(synthetic::planarGrid(length, width, 0.0, 1));
        ASSERT_TRUE(pipeline.run());
        expectPacked(pipeline, 2 * length * width, "strip");
        if (length == 4) {
            EXPECT_EQ(pipeline.charts.size(), 1u);
        } else {
            EXPECT_GT(pipeline.charts.size(), 1u);
        }
    }
}

TEST(ChartPipelineTest, WithoutFlatteningChartsAreCutAsFarAsTheyGoAndCollapsed) {
    ChartPipeline pipeline;
    pipeline.flattening = 0;
    pipeline.verbose = 0;
    pipeline.resolution = 256;
    std::shared_ptr<Chart> mesh = synthetic::bumpPatch(6, 6, 1.0);
    pipeline.addChart(mesh);
    ASSERT_TRUE(pipeline.run());
    expectPacked(pipeline, 72, "flattening 0");
    for (const auto& chart : pipeline.charts) {
        for (const ChartVertex& v : chart->vertices) {
            EXPECT_EQ(v.u, chart->vertices[0].u);
            EXPECT_EQ(v.v, chart->vertices[0].v);
        }
    }
}

TEST(ChartPipelineTest, NoChartsStopsAndRefusedSettingsFail) {
    ChartPipeline empty;
    bool result = true;
    EXPECT_EQ(runCapturingOutput(empty, result), "Packing 0 charts...\n");
    EXPECT_FALSE(result);

    const struct {
        std::int64_t pages;
        std::int32_t resolution;
    } refused[] = {{0, 1024}, {-1, 1024}, {1, 0}, {1, -3}};
    for (const auto& r : refused) {
        ChartPipeline pipeline;
        pipeline.pageCount = r.pages;
        pipeline.resolution = r.resolution;
        RecordingProgress progress;
        pipeline.progress = &progress;
        pipeline.addChart(synthetic::planarGrid(3, 3, 0.0, 1));
        const std::string output = runCapturingOutput(pipeline, result);
        EXPECT_FALSE(result) << r.pages << " pages at " << r.resolution;
        EXPECT_EQ(output.rfind("error: ", 0), 0u) << output;
        EXPECT_TRUE(progress.reports.empty()) << "refused before any work";
    }
}

// A stop request ends the run before packing; a parameterized chart is then still as it came.
TEST(ChartPipelineTest, StopRequestLeavesParameterizedChartsUntouched) {
    std::shared_ptr<Chart> ready = synthetic::planarGrid(3, 2, 0.1, 4);
    ready->parameterized = true;
    for (ChartVertex& v : ready->vertices) {
        v.u = 0.3f * v.x + 0.1f;
        v.v = 0.2f * v.y - 0.4f;
    }
    const std::vector<ChartVertex> original = ready->vertices;

    ChartPipeline stopped;
    RecordingProgress stop(1);
    stopped.progress = &stop;
    stopped.addChart(ready);
    stopped.addChart(synthetic::icosphere(1));
    EXPECT_EQ(stopped.totalFaces, 12u + 80u);
    EXPECT_EQ(stopped.doneFaces, 12u);
    EXPECT_FALSE(stopped.run());
    EXPECT_EQ(stop.reports, std::vector<int>{0});
    ASSERT_FALSE(stopped.charts.empty());
    EXPECT_EQ(stopped.charts.front(), ready);
    for (std::size_t i = 0; i < original.size(); ++i) {
        EXPECT_EQ(ready->vertices[i].u, original[i].u);
        EXPECT_EQ(ready->vertices[i].v, original[i].v);
    }

    // Run to the end, the chart is only turned, scaled and moved: distances keep their ratios.
    ChartPipeline full;
    full.verbose = 0;
    full.resolution = 256;
    full.addChart(ready);
    full.addChart(synthetic::icosphere(1));
    ASSERT_TRUE(full.run());
    const auto distance = [](const ChartVertex& a, const ChartVertex& b) {
        return std::hypot(double(a.u) - b.u, double(a.v) - b.v);
    };
    const double scale =
        distance(ready->vertices[0], ready->vertices[5]) / distance(original[0], original[5]);
    for (std::size_t i = 1; i < original.size(); ++i) {
        EXPECT_NEAR(distance(ready->vertices[0], ready->vertices[i]),
                    scale * distance(original[0], original[i]), 1e-4);
    }
}

// Reports every percentage and throws at the given report (counted from 1; 0 never), as a
// ProgressCallback's cancel does.
class ThrowingProgress : public ProgressLogger {
public:
    explicit ThrowingProgress(std::size_t throwAt = 0) : throwAt_(throwAt) {}
    void progress(int percent) override {
        reports.push_back(percent);
        if (reports.size() == throwAt_) {
            throw std::runtime_error("cancelled");
        }
    }
    std::vector<int> reports;

private:
    std::size_t throwAt_;
};

// The charts' outcome as bits: each chart's page, source faces and texture coordinates in order.
std::vector<std::uint32_t> atlasBits(const ChartList& charts) {
    std::vector<std::uint32_t> bits;
    for (const auto& chart : charts) {
        bits.push_back(static_cast<std::uint32_t>(chart->pageIndex));
        for (const ChartTriangle& t : chart->triangles) {
            bits.push_back(static_cast<std::uint32_t>(t.sourceFace));
        }
        for (const ChartVertex& v : chart->vertices) {
            std::uint32_t u, w;
            std::memcpy(&u, &v.u, 4);
            std::memcpy(&w, &v.v, 4);
            bits.push_back(u);
            bits.push_back(w);
        }
    }
    return bits;
}

// A large chart takes seconds to flatten (each ABF++ iteration factors a system of its size) and
// many charts seconds to pack: both report from within their work, so a cancel is heard inside a
// chart. The chart it falls in is left unfinished and accepted by nobody. Reports never change
// the atlas: the same bits with and without them, at one thread and at three.
TEST(ChartPipelineTest, ALongChartReportsFromWithinAndACancelThereAcceptsNothing) {
    const auto disc = [] {
        ChartPipeline pipeline;
        pipeline.verbose = 0;
        pipeline.resolution = 256;
        pipeline.flattening = 2;
        pipeline.addChart(synthetic::bumpPatch(24, 24, 3.0));
        return pipeline;
    };
    ThrowingProgress whole;
    ChartPipeline reported = disc();
    reported.progress = &whole;
    ASSERT_TRUE(reported.run());
    // The start, the chart's iterations, the chart's end and the last report: one that reported
    // between charts alone would give 3.
    ASSERT_GT(whole.reports.size(), 3u);

    // The second report is the first inside the chart's flattening.
    ThrowingProgress cancel(2);
    ChartPipeline cancelled = disc();
    cancelled.progress = &cancel;
    EXPECT_THROW(cancelled.run(), std::runtime_error);
    EXPECT_EQ(cancel.reports, (std::vector<int>{0, 0}));
    EXPECT_TRUE(cancelled.charts.empty()) << "the chart was left where the cancel fell";

    const auto cut = [] {
        ChartPipeline pipeline;
        pipeline.verbose = 0;
        pipeline.resolution = 256;
        pipeline.flattening = 2;
        pipeline.maxChartFaces = 600;
        pipeline.addChart(synthetic::cube(20));  // 4,800 faces: worked on by every thread
        return pipeline;
    };
    const int threads = omp_get_max_threads();
    std::vector<std::uint32_t> reference;
    for (const int count : {1, 3}) {
        for (const bool withProgress : {false, true}) {
            omp_set_num_threads(count);
            ThrowingProgress sink;
            ChartPipeline pipeline = cut();
            if (withProgress) {
                pipeline.progress = &sink;
            }
            ASSERT_TRUE(pipeline.run());
            if (reference.empty()) {
                reference = atlasBits(pipeline.charts);
                ASSERT_GT(pipeline.charts.size(), 8u);
            } else {
                EXPECT_EQ(atlasBits(pipeline.charts), reference)
                    << count << " threads, progress " << withProgress;
            }
        }
    }
    omp_set_num_threads(threads);
}

// Linking and splitting a mesh, a partition's pass and one assembly of a flattening each go over
// every face or row of a chart, most of a second each on a million faces: each passes a work point
// every kChartWorkSpan of them, and a stop there leaves the work. The patch has 20,000 faces and
// 9,801 interior vertices, so every row's work spans more than one kChartWorkSpan.
TEST(ChartPipelineTest, PassesOverALargeChartReportFromWithinAndStopThere) {
    const auto linked = [] {
        std::shared_ptr<Chart> chart = synthetic::bumpPatch(100, 100, 30.0);
        EXPECT_TRUE(chart->rebuildAdjacency());
        return chart;
    };
    const struct {
        const char* what;
        std::function<std::function<void()>()> prepare;  // returns the work, run inside the scope
    } rows[] = {
        {"linking and splitting",
         [] {
             std::shared_ptr<Chart> chart = synthetic::bumpPatch(100, 100, 30.0);
             return std::function<void()>([chart] {
                 chart->rebuildAdjacency();
                 chart->splitConnected();
             });
         }},
        {"a partition's pass",
         [&] {
             std::shared_ptr<Chart> chart = linked();
             auto partition = std::make_shared<ShapeProxies>(*chart);
             partition->initialPartition();
             return std::function<void()>([chart, partition] { partition->refine(1, 1, 0.0, 2); });
         }},
        {"a flattening's assembly",
         [&] {
             std::shared_ptr<Chart> chart = linked();
             auto solver = std::make_shared<AbfSolver>(*chart);
             return std::function<void()>([chart, solver] { solver->assemble(); });
         }},
    };
    for (const auto& row : rows) {
        std::size_t points = 0;
        const std::function<void()> count = [&points] { ++points; };
        const std::function<void()> work = row.prepare();
        {
            const ChartWorkScope scope(count);
            work();
        }
        // A pass that passed a point only before it (or none) gives at most 1.
        EXPECT_GE(points, 2u) << row.what;

        std::size_t heard = 0;
        const std::function<void()> stopAtSecond = [&heard] {
            if (++heard == 2) {
                throw std::runtime_error("stop");
            }
        };
        const std::function<void()> stopped = row.prepare();
        const ChartWorkScope scope(stopAtSecond);
        EXPECT_THROW(stopped(), std::runtime_error) << row.what;
    }

    // Through the pipeline: adding the mesh reports, and a cancel heard there leaves it out and
    // makes the run stop before any chart is worked on.
    ThrowingProgress adding;
    ChartPipeline reported;
    reported.verbose = 0;
    reported.progress = &adding;
    reported.addChart(synthetic::bumpPatch(100, 100, 30.0));
    EXPECT_GE(adding.reports.size(), 2u) << "adding the mesh reported nothing";
    EXPECT_EQ(reported.queue.size(), 1u);

    struct CancelAtFirst : ProgressLogger {
        std::size_t reports = 0, asked = 0;
        void progress(int) override { ++reports; }
        bool cancelled() override { return ++asked > 1; }
    } cancel;
    ChartPipeline cancelled;
    cancelled.verbose = 0;
    cancelled.progress = &cancel;
    cancelled.addChart(synthetic::bumpPatch(100, 100, 30.0));
    EXPECT_GE(cancel.asked, 2u) << "adding the mesh never asked whether to stop";
    EXPECT_TRUE(cancelled.queue.empty());
    EXPECT_EQ(cancelled.totalFaces, 0u);
    EXPECT_FALSE(cancelled.run());
    EXPECT_TRUE(cancelled.charts.empty());
}

// Faces that adjacency cannot link are dropped with one warning instead of breaking the chart apart
// or reading outside the vertices.
TEST(ChartPipelineTest, FacesWithRepeatedOrMissingCornersAreDropped) {
    const struct {
        const char* what;
        synthetic::Face bad;
    } cases[] = {{"repeated corner", {3, 3, 7}}, {"corner outside", {2, 9999, 5}}};
    for (const auto& c : cases) {
        std::shared_ptr<Chart> mesh = synthetic::bumpPatch(4, 4, 0.5);
        const std::size_t faces = mesh->triangles.size();
        mesh->triangles.insert(
            mesh->triangles.begin() + 5,
            ChartTriangle{
                static_cast<std::int32_t>(faces), {c.bad.a, c.bad.b, c.bad.c}, {-1, -1, -1}, {-1, -1, -1}});
        ChartPipeline pipeline;
        pipeline.resolution = 256;
        testing::internal::CaptureStdout();
        pipeline.addChart(mesh);
        const std::string warning = testing::internal::GetCapturedStdout();
        EXPECT_EQ(warning.rfind("warning: ", 0), 0u) << c.what << ": " << warning;
        EXPECT_EQ(std::count(warning.begin(), warning.end(), '\n'), 1) << c.what;
        EXPECT_EQ(pipeline.totalFaces, faces) << c.what;
        bool packed = false;
        runCapturingOutput(pipeline, packed);
        ASSERT_TRUE(packed) << c.what;
        EXPECT_EQ(pipeline.charts.size(), 1u) << c.what << ": the disc stays whole";
        expectPacked(pipeline, faces, c.what);
    }
}

}  // namespace
}  // namespace geom
