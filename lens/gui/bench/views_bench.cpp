// The photo view's paint of a 24 MP photo, which scales only the visible part, against scaling
// the whole photo to the zoom with QImage::scaled and drawing the visible part of that, into the
// same 1200 x 800 picture at the same zoom (nearest-neighbour both, one thread); and the Output
// pane taking 10^6 lines as the program writes them, with and without a limit on the blocks its
// view keeps, the two runs interleaved. Offscreen; run pinned to one core.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QPlainTextEdit>
#include <QWheelEvent>

#include "foundation/image_properties.h"
#include "lens/gui/pane_output.h"
#include "lens/gui/photo_view.h"
#include "lens/lens_document.h"
#include "lens/scene.h"

namespace {

constexpr int kPhotoWidth = 6000, kPhotoHeight = 4000;
constexpr int kViewWidth = 1200, kViewHeight = 800;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_lens_views";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

// A photo of a smooth colour ramp, held in memory.
std::shared_ptr<lens::LensPhoto> largePhoto() {
    auto photo = std::make_shared<lens::LensPhoto>();
    photo->path = "/photos/large.jpg";
    setImageProperty(photo->meta, lens::kWidthKey, kPhotoWidth);
    setImageProperty(photo->meta, lens::kHeightKey, kPhotoHeight);
    photo->memoryImage = std::make_shared<::image<unsigned char>>(kPhotoWidth, kPhotoHeight, 3);
    for (int y = 0; y < kPhotoHeight; ++y) {
        unsigned char* row = photo->memoryImage->row(uint64_t(y));
        for (int x = 0; x < kPhotoWidth; ++x) {
            row[3 * x] = static_cast<unsigned char>(x);
            row[3 * x + 1] = static_cast<unsigned char>(y);
            row[3 * x + 2] = static_cast<unsigned char>(x + y);
        }
    }
    photo->memoryImage->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    return photo;
}

struct PaintSetup {
    lens::Scene scene;
    std::shared_ptr<lens::LensPhoto> photo = largePhoto();
    lens::PhotoView view{scene};
    QImage target{kViewWidth, kViewHeight, QImage::Format_ARGB32_Premultiplied};

    PaintSetup() {
        view.resize(kViewWidth, kViewHeight);
        view.show();
        view.setPhoto(photo.get());
        target.fill(Qt::black);
    }
    // Zooms about the centre by wheel steps as close to the zoom as they come.
    void zoomTo(double zoom) {
        const int delta = int(std::lround(std::log(zoom / view.zoom()) / std::log(1.002)));
        const QPointF centre(kViewWidth / 2, kViewHeight / 2);
        QWheelEvent event(centre, centre, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(&view, &event);
    }
};

PaintSetup& paintSetup() {
    application();
    static PaintSetup* setup = new PaintSetup;
    return *setup;
}

const double kZooms[] = {0.05, 1.0, 20.0};

// The zoom the wheel steps reach, which both sides use.
double reachedZoom(int index) {
    PaintSetup& s = paintSetup();
    s.zoomTo(kZooms[index]);
    return s.view.zoom();
}

void BM_PhotoViewPaint(benchmark::State& state) {
    PaintSetup& s = paintSetup();
    reachedZoom(int(state.range(0)));
    s.view.render(&s.target);
    for (auto _ : state) {
        s.view.render(&s.target);
        benchmark::DoNotOptimize(s.target.constBits());
    }
    state.counters["zoom"] = s.view.zoom();
}
BENCHMARK(BM_PhotoViewPaint)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// The whole photo scaled to the zoom, then its part under the view drawn. At zoom 20 the scaled
// photo would hold 9.6 * 10^9 pixels: that case is not run.
void BM_WholePhotoScaled(benchmark::State& state) {
    PaintSetup& s = paintSetup();
    const double zoom = reachedZoom(int(state.range(0)));
    const ::image<unsigned char>& pixels = *s.photo->memoryImage;
    const QImage source(pixels.data, kPhotoWidth, kPhotoHeight, qsizetype(pixels.stride),
                        QImage::Format_RGB888);
    const QSize scaledSize(int(kPhotoWidth * zoom), int(kPhotoHeight * zoom));
    for (auto _ : state) {
        const QImage scaled = source.scaled(scaledSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        QPainter painter(&s.target);
        const QPoint offset((kViewWidth - scaledSize.width()) / 2, (kViewHeight - scaledSize.height()) / 2);
        painter.fillRect(s.target.rect(), Qt::gray);
        painter.drawImage(QRect(QPoint(0, 0), s.target.size()), scaled, QRect(-offset, s.target.size()));
        benchmark::DoNotOptimize(s.target.constBits());
    }
    state.counters["zoom"] = zoom;
}
BENCHMARK(BM_WholePhotoScaled)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);

// 10^6 lines of a calibration's length, flushed one by one, the view updated every 1000 lines as
// the event loop would; seconds of the run.
double appendLines(int blockLimit) {
    application();
    lens::PaneOutput pane;
    pane.textView()->setMaximumBlockCount(blockLimit);
    const auto start = std::chrono::steady_clock::now();
    for (int batch = 0; batch < 1000; ++batch) {
        for (int i = 0; i < 1000; ++i)
            std::cout << "photo " << batch << ": 54 corners, error " << 0.125 * i << " pix" << std::endl;
        QCoreApplication::processEvents();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_OutputPaneMillionLines(benchmark::State& state) {
    double unlimited = 0, limited = 0;
    for (auto _ : state) {
        unlimited += appendLines(0);
        limited += appendLines(10000);
    }
    state.counters["unlimited_s"] = unlimited / double(state.iterations());
    state.counters["limit_10000_s"] = limited / double(state.iterations());
}
BENCHMARK(BM_OutputPaneMillionLines)->Iterations(2)->Unit(benchmark::kSecond);

}  // namespace
