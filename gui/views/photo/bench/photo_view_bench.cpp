// The photo view's two costs the user waits for, beside a peer doing the same work:
// - opening a 24 MP (6000 x 4000) photo (PhotoView::setCamera: full-resolution decode, size check)
//   against djpeg decoding the same JPEG to /dev/null (a process of its own, so its start-up is
//   included, about a millisecond) and OpenCV's imread of the same JPEG and TIFF;
// - one pan step at 1920 x 1080 (a mouse move: new offsets, the visible part resampled to widget
//   resolution, the pixmap painted) against cv::resize(INTER_NEAREST) of the same visible part to
//   the same size, and against our resampleNearest alone; at zoom 1 and at the fitted zoom.
// Every side runs on one thread (OpenCV set to 1 thread); the files are written and read once
// before timing. Compare interleaved and pinned:
//   taskset -c 0 bench_gui_views_photo --benchmark_enable_random_interleaving=true --benchmark_repetitions=5
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QMouseEvent>
#include <QWheelEvent>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/image_operations/image_resampling.h"
#include "document/images/image_files.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/scene.h"
#include "gui/shell/shell_test_application.h"
#include "gui/views/photo/photo_view.h"

extern char** environ;

namespace photo_view_bench {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;
constexpr int kViewWidth = 1920;
constexpr int kViewHeight = 1080;

// A photo with texture at every scale, so that the JPEG has realistic entropy.
std::unique_ptr<image<unsigned char>> texturedPhoto() {
    auto img = std::make_unique<image<unsigned char>>(kWidth, kHeight, 3);
    img->setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    uint32_t state = 12345;
    for (int y = 0; y < kHeight; ++y) {
        unsigned char* row = img->row(y);
        for (int x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            const int noise = static_cast<int>(state >> 27);
            row[3 * x] = static_cast<unsigned char>((x / 7 + y / 13) * 3 + noise);
            row[3 * x + 1] =
                static_cast<unsigned char>(128 + 100 * std::sin(x * 0.01) * std::cos(y * 0.013) + noise);
            row[3 * x + 2] = static_cast<unsigned char>((x ^ y) + noise);
        }
    }
    return img;
}

struct Files {
    std::filesystem::path folder;
    std::string jpeg, tiff;
    Files() {
        folder = std::filesystem::temp_directory_path() / ("photo_view_bench_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        jpeg = (folder / "photo.jpg").string();
        tiff = (folder / "photo.tif").string();
        const auto img = texturedPhoto();
        if (!saveImage(jpeg, *img) || !saveImage(tiff, *img))
            std::abort();
    }
    ~Files() {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    }
};

const Files& files() {
    static const Files made;
    return made;
}

// One chunk with one 6000 x 4000 camera whose photo is the file, and a view over it.
struct ViewOfPhoto {
    ScriptedDialogs dialogs;
    Scene scene;
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Camera> camera;
    std::unique_ptr<PhotoView> view;

    explicit ViewOfPhoto(const std::string& path) {
        shell_test::application();
        static QObject* actionParent = [] {
            auto* parent = new QObject;
            Actions::instance().setupActions(parent);
            return parent;
        }();
        (void)actionParent;
        const auto frame = chunk->addFrame();
        const auto sensor = chunk->addSensor();
        sensor->setResolution(kWidth, kHeight);
        camera = frame->addCamera();
        camera->base()->setSensor(sensor);
        camera->base()->setOrientation(1);
        auto photo = std::make_shared<Photo>();
        photo->setPath(path);
        camera->setPhoto(photo);
        view = std::make_unique<PhotoView>(scene);
        view->setAttribute(Qt::WA_DeleteOnClose, false);
        view->resize(kViewWidth, kViewHeight);
        view->show();
        QApplication::processEvents();
    }
};

void setCamera(benchmark::State& state, const std::string& path) {
    ViewOfPhoto v(path);
    v.view->setCamera(v.camera->base());
    if (!v.view->photoImage())
        state.SkipWithError("the photo did not load");
    for (auto _ : state) {
        v.view->setCamera(v.camera->base());
        benchmark::DoNotOptimize(v.view->photoImage().get());
    }
}

void BM_SetCameraJpeg(benchmark::State& state) {
    setCamera(state, files().jpeg);
}
BENCHMARK(BM_SetCameraJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetCameraTiff(benchmark::State& state) {
    setCamera(state, files().tiff);
}
BENCHMARK(BM_SetCameraTiff)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DjpegToNull(benchmark::State& state) {
    const std::string path = files().jpeg;
    std::vector<std::string> words = {"djpeg", "-outfile", "/dev/null", path};
    std::vector<char*> argv;
    for (std::string& w : words)
        argv.push_back(w.data());
    argv.push_back(nullptr);
    const auto run = [&] {
        pid_t pid = 0;
        if (posix_spawnp(&pid, "djpeg", nullptr, nullptr, argv.data(), environ) != 0)
            return false;
        int status = 0;
        return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    };
    if (!run())
        state.SkipWithError("djpeg did not run (libjpeg-turbo-progs)");
    for (auto _ : state)
        run();
}
BENCHMARK(BM_DjpegToNull)->Unit(benchmark::kMillisecond)->UseRealTime();

void openCvRead(benchmark::State& state, const std::string& path) {
    cv::setNumThreads(1);
    if (cv::imread(path, cv::IMREAD_COLOR).cols != kWidth)
        state.SkipWithError("OpenCV did not read the photo");
    for (auto _ : state) {
        cv::Mat m = cv::imread(path, cv::IMREAD_COLOR);
        benchmark::DoNotOptimize(m.data);
    }
}

void BM_OpenCvReadJpeg(benchmark::State& state) {
    openCvRead(state, files().jpeg);
}
BENCHMARK(BM_OpenCvReadJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvReadTiff(benchmark::State& state) {
    openCvRead(state, files().tiff);
}
BENCHMARK(BM_OpenCvReadTiff)->Unit(benchmark::kMillisecond)->UseRealTime();

// The zoom of a pan benchmark: range(0) = 0 for the fitted photo, 1 for zoom 1.
float panZoom(int64_t arg) {
    return arg == 0 ? std::min(float(kViewWidth) / kWidth, float(kViewHeight) / kHeight) : 1.0f;
}

// The visible part and its target size as the view's rendering takes them at the zoom, centred.
struct VisiblePart {
    int x0, y0, sw, sh, tw, th;
    explicit VisiblePart(float z) {
        const int hw = kViewWidth / 2, hh = kViewHeight / 2;
        const float cx = kWidth * 0.5f, cy = kHeight * 0.5f;
        const auto clampTo = [](int64_t v, int64_t hi) {
            return static_cast<int>(std::min<int64_t>(std::max<int64_t>(v, 0), hi));
        };
        x0 = clampTo(-static_cast<int64_t>(std::trunc(hw / z - cx)) - 1, kWidth);
        y0 = clampTo(-static_cast<int64_t>(std::trunc(hh / z - cy)) - 1, kHeight);
        const int x1 = clampTo(static_cast<int64_t>(std::trunc(cx + hw / z)) + 1, kWidth);
        const int y1 = clampTo(static_cast<int64_t>(std::trunc(cy + hh / z)) + 1, kHeight);
        sw = x1 - x0;
        sh = y1 - y0;
        tw = static_cast<int>(std::trunc((x1 - cx) * z + hw + 0.5f)) -
             static_cast<int>(std::trunc((x0 - cx) * z + hw + 0.5f)) + 1;
        th = static_cast<int>(std::trunc((y1 - cy) * z + hh + 0.5f)) -
             static_cast<int>(std::trunc((y0 - cy) * z + hh + 0.5f)) + 1;
    }
};

void BM_PanStep(benchmark::State& state) {
    ViewOfPhoto v(files().tiff);
    v.view->setCamera(v.camera->base());
    // Zoom about the centre to the benchmark's zoom.
    const float target = panZoom(state.range(0));
    const int delta = static_cast<int>(std::lround(std::log(target / v.view->zoom()) / std::log(1.002)));
    const QPointF centre(kViewWidth / 2, kViewHeight / 2);
    QWheelEvent wheel(centre, centre, QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(v.view.get(), &wheel);
    QMouseEvent press(QEvent::MouseButtonPress, centre, centre, Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(v.view.get(), &press);
    int step = 0;
    for (auto _ : state) {
        // Back and forth by two pixels: the same amount of photo is visible every step.
        const QPointF at = centre + QPointF(step++ % 2 ? 2 : -2, 0);
        QMouseEvent move(QEvent::MouseMove, at, at, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(v.view.get(), &move);
        benchmark::DoNotOptimize(v.view->pixmap().cacheKey());
    }
    state.counters["zoom"] = v.view->zoom();
}
BENCHMARK(BM_PanStep)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The resampling of one pan step alone, ours and OpenCV's, from the same pixels to the same size.
void BM_ResampleNearestPart(benchmark::State& state) {
    static const auto img = texturedPhoto();
    const VisiblePart part(panZoom(state.range(0)));
    std::vector<unsigned char> out(static_cast<size_t>(part.tw) * part.th * 3);
    const unsigned char* origin = img->row(part.y0) + 3 * part.x0;
    for (auto _ : state) {
        resampleNearest(origin, static_cast<std::ptrdiff_t>(img->stride), part.sw, part.sh, out.data(),
                        part.tw * 3, part.tw, part.th, 3);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_ResampleNearestPart)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenCvResizeNearestPart(benchmark::State& state) {
    cv::setNumThreads(1);
    static const auto img = texturedPhoto();
    const VisiblePart part(panZoom(state.range(0)));
    const cv::Mat whole(kHeight, kWidth, CV_8UC3, img->data, img->stride);
    const cv::Mat roi = whole(cv::Rect(part.x0, part.y0, part.sw, part.sh));
    cv::Mat out(part.th, part.tw, CV_8UC3);
    for (auto _ : state) {
        cv::resize(roi, out, cv::Size(part.tw, part.th), 0, 0, cv::INTER_NEAREST);
        benchmark::DoNotOptimize(out.data);
    }
}
BENCHMARK(BM_OpenCvResizeNearestPart)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace photo_view_bench
