// The processing report side by side with its peers, at one thread and at all threads (argument
// 0 means all; OpenMP and OpenCV get the same count).
//
// - Image overlap: computeImageOverlap of a 2048² raster over a flat 1 km² model seen by 100 or
//   1000 nadir cameras against the same camera footprints (the image corners cast onto the
//   ground) drawn with cv::fillConvexPoly, summed into a count raster and coloured through a
//   lookup table. Ours projects every pixel through each camera's calibration and tests its
//   frustum per 100² tile; the peer fills exact quadrilaterals, which only matches for
//   distortion-free cameras over flat ground, as here. fillConvexPoly is single-threaded.
// - Whole report: writeProcessingReport of the same scene with 100 cameras, a tie-point grid and
//   the model, written to a file in /tmp.
// - PDF writing: three 2048² RGB rasters and a 100-row table through PdfReport against cairo
//   1.16's PDF surface drawing the same images and ruled table (Helvetica through cairo's toy
//   font API), both written to files in /tmp.

#include <benchmark/benchmark.h>
#include <cairo-pdf.h>
#include <cairo.h>
#include <omp.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "foundation/rainbow_color.h"
#include "processing/ortho/report/pdf_report.h"
#include "processing/ortho/report/processing_report.h"
#include "processing/ortho/report/report_test_scene.h"

namespace {

int useThreads(const benchmark::State& state) {
    const int t = state.range(0) == 0 ? omp_get_num_procs() : static_cast<int>(state.range(0));
    omp_set_num_threads(t);
    cv::setNumThreads(t);
    return t;
}

// A flat 1 km square model at height 0 and n nadir cameras at 100 m on a square grid over it.
std::unique_ptr<report_test::Survey> makeSurvey(int cameras, bool withPoints) {
    auto s = std::make_unique<report_test::Survey>();
    auto sensor = s->addSensor(1000, 1000, 1000);
    const int side = static_cast<int>(std::ceil(std::sqrt(cameras)));
    for (int i = 0; i < cameras; ++i)
        s->addCamera(sensor, -450 + 900.0 * (i % side) / std::max(1, side - 1),
                     -450 + 900.0 * (i / side) / std::max(1, side - 1), 100);
    if (withPoints)
        s->addGrid(101, 500);
    s->commit();
    s->setFlatModel(500, 0);
    return s;
}

void BM_ImageOverlap(benchmark::State& state) {
    useThreads(state);
    auto s = makeSurvey(static_cast<int>(state.range(1)), false);
    ProcessingReport& report = s->report;
    if (!report.prepareWindow()) {
        state.SkipWithError("no window");
        return;
    }
    auto elevation = report.renderModelHeights(2048, 2048, report.window, ProcessingReport::kNoData);
    report.computeImageOverlap(2048, 2048, report.window, nullptr, elevation.get());  // touch
    for (auto _ : state) {
        auto overlap = report.computeImageOverlap(2048, 2048, report.window, nullptr, elevation.get());
        benchmark::DoNotOptimize(overlap->data);
    }
    state.SetItemsProcessed(state.iterations() * 2048 * 2048);
}
BENCHMARK(BM_ImageOverlap)
    ->Args({1, 100})
    ->Args({0, 100})
    ->Args({1, 1000})
    ->Args({0, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_OverlapFillConvexPoly(benchmark::State& state) {
    useThreads(state);
    auto s = makeSurvey(static_cast<int>(state.range(1)), false);
    ProcessingReport& report = s->report;
    if (!report.prepareWindow()) {
        state.SkipWithError("no window");
        return;
    }
    // Footprints: the image corners cast onto z = 0, in raster coordinates.
    const auto& w = report.window;
    std::vector<std::vector<cv::Point>> footprints;
    const int shift = 8;
    for (const auto& camera : s->chunk->cameras()) {
        std::vector<cv::Point> quad;
        const Calibration cal = camera->calibration();
        for (const auto& corner :
             {ImagePoint(0, 0), ImagePoint(1000, 0), ImagePoint(1000, 1000), ImagePoint(0, 1000)}) {
            const vector3d ray = cal.unproject(corner);
            const matrix4d& T = camera->transform();
            vector3d d(T(0, 0) * ray.x + T(0, 1) * ray.y + T(0, 2) * ray.z,
                       T(1, 0) * ray.x + T(1, 1) * ray.y + T(1, 2) * ray.z,
                       T(2, 0) * ray.x + T(2, 1) * ray.y + T(2, 2) * ray.z);
            const double t = -T(2, 3) / d.z;
            const double x = T(0, 3) + t * d.x, y = T(1, 3) + t * d.y;
            const double px = 2048 * (x - w[0]) / (w[2] - w[0]) - 0.5,
                         py = 2048 * (y - w[1]) / (w[3] - w[1]) - 0.5;
            quad.emplace_back(static_cast<int>(std::lround(px * (1 << shift))),
                              static_cast<int>(std::lround(py * (1 << shift))));
        }
        footprints.push_back(quad);
    }
    cv::Mat lut(1, 256, CV_8UC3);
    for (int n = 0; n < 256; ++n) {
        const auto rgb =
            n == 0 ? std::array<unsigned char, 3>{255, 255, 255} : rainbowColor((10.0f - n) / 9.0f);
        lut.at<cv::Vec3b>(0, n) = cv::Vec3b(rgb[0], rgb[1], rgb[2]);
    }
    cv::Mat count(2048, 2048, CV_16U), mask(2048, 2048, CV_8U), count8, count3, colours;
    count.setTo(0);
    mask.setTo(0);
    for (auto _ : state) {
        count.setTo(0);
        for (const auto& quad : footprints) {
            cv::Rect box = cv::boundingRect(quad);
            box = cv::Rect(box.x >> shift, box.y >> shift, (box.width >> shift) + 2,
                           (box.height >> shift) + 2) &
                  cv::Rect(0, 0, 2048, 2048);
            if (box.empty())
                continue;
            mask(box).setTo(0);
            cv::fillConvexPoly(mask, quad, cv::Scalar(1), cv::LINE_8, shift);
            cv::Mat roi = count(box);
            cv::add(roi, cv::Scalar(1), roi, mask(box));
        }
        count.convertTo(count8, CV_8U);
        cv::cvtColor(count8, count3, cv::COLOR_GRAY2BGR);
        cv::LUT(count3, lut, colours);
        benchmark::DoNotOptimize(colours.data);
    }
    state.SetItemsProcessed(state.iterations() * 2048 * 2048);
}
BENCHMARK(BM_OverlapFillConvexPoly)
    ->Args({1, 100})
    ->Args({0, 100})
    ->Args({1, 1000})
    ->Args({0, 1000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_WholeReport(benchmark::State& state) {
    useThreads(state);
    const std::string path = "/tmp/lumak_bench_report_" + std::to_string(getpid()) + ".pdf";
    for (auto _ : state) {
        state.PauseTiming();
        auto s = makeSurvey(100, true);
        s->report.outputPath = path;
        state.ResumeTiming();
        if (!writeProcessingReport(s->report, nullptr))
            state.SkipWithError("report failed");
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_WholeReport)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The three rasters and the table rows both PDF writers draw.
struct PdfContent {
    std::vector<image<unsigned char>> rasters;
    std::vector<std::vector<std::string>> rows;
    PdfContent() {
        for (int k = 0; k < 3; ++k) {
            image<unsigned char> img(2048, 2048, 3);
            for (uint64_t r = 0; r < 2048; ++r)
                for (uint64_t c = 0; c < 2048; ++c) {
                    const auto rgb = rainbowColor(static_cast<float>((r + c + 300 * k) % 2048) / 2048.0f);
                    std::copy(rgb.begin(), rgb.end(), img.row(r) + 3 * c);
                }
            rasters.push_back(img);
        }
        for (int i = 0; i < 100; ++i)
            rows.push_back({"point " + std::to_string(i), "0.012345", "-0.023456", "0.034567", "0.045678",
                            std::to_string(i % 17), "0.567890"});
    }
};

void BM_PdfWriteOurs(benchmark::State& state) {
    const PdfContent content;
    const std::string path = "/tmp/lumak_bench_pdf_ours_" + std::to_string(getpid()) + ".pdf";
    for (auto _ : state) {
        PdfReport pdf;
        pdf.setMargins(45, 45, 45, 45);
        pdf.setSecondaryFont(pdf.font("Helvetica"), 12);
        pdf.setTertiaryFont(pdf.font("Helvetica-Bold"), 12);
        for (const auto& raster : content.rasters) {
            pdf.pageBreak();
            pdf.drawImage(400, 400, pdf.loadImage(raster));
        }
        std::vector<PdfTableRow> rows;
        for (const auto& cells : content.rows)
            rows.push_back({cells, false});
        pdf.drawTable(rows);
        if (!pdf.save(path))
            state.SkipWithError("save failed");
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_PdfWriteOurs)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PdfWriteCairo(benchmark::State& state) {
    const PdfContent content;
    // cairo takes 32-bit pixels; the conversion is made once, outside the timing.
    std::vector<std::vector<uint32_t>> argb;
    for (const auto& raster : content.rasters) {
        std::vector<uint32_t> px(2048 * 2048);
        for (uint64_t i = 0; i < px.size(); ++i)
            px[i] = 0xff000000u | (uint32_t(raster.data[3 * i]) << 16) |
                    (uint32_t(raster.data[3 * i + 1]) << 8) | raster.data[3 * i + 2];
        argb.push_back(std::move(px));
    }
    const std::string path = "/tmp/lumak_bench_pdf_cairo_" + std::to_string(getpid()) + ".pdf";
    for (auto _ : state) {
        cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595.276, 841.89);
        cairo_t* cr = cairo_create(surface);
        for (auto& px : argb) {
            cairo_surface_t* img = cairo_image_surface_create_for_data(
                reinterpret_cast<unsigned char*>(px.data()), CAIRO_FORMAT_RGB24, 2048, 2048, 2048 * 4);
            cairo_save(cr);
            cairo_translate(cr, 97.6, 45);
            cairo_scale(cr, 400.0 / 2048, 400.0 / 2048);
            cairo_set_source_surface(cr, img, 0, 0);
            cairo_paint(cr);
            cairo_restore(cr);
            cairo_surface_destroy(img);
            cairo_show_page(cr);
        }
        cairo_select_font_face(cr, "Helvetica", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
        cairo_set_font_size(cr, 12);
        cairo_set_line_width(cr, 1);
        double y = 45;
        for (const auto& cells : content.rows) {
            if (y + 19.2 > 841.89 - 45) {
                cairo_show_page(cr);
                y = 45;
            }
            double x = 60;
            for (const auto& cell : cells) {
                cairo_rectangle(cr, x, y, 70, 19.2);
                cairo_stroke(cr);
                cairo_move_to(cr, x + 5, y + 14);
                cairo_show_text(cr, cell.c_str());
                x += 70;
            }
            y += 19.2;
        }
        cairo_destroy(cr);
        cairo_surface_finish(surface);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)
            state.SkipWithError("cairo failed");
        cairo_surface_destroy(surface);
    }
    std::remove(path.c_str());
}
BENCHMARK(BM_PdfWriteCairo)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
