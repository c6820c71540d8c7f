// The photo check over 2,000 generated 640 x 480 JPEG files: every file changed (the headers read
// in parallel, the metadata brought up to date), every file unchanged (one attribute query each),
// and the header reading of the same files by ImageMagick's identify -ping, at the same thread
// count. Pin the run to the cores it names:
//   taskset -c 0-3 bench_gui_shell_images_check --benchmark_repetitions=5
#include <benchmark/benchmark.h>

#include <omp.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QImage>
#include <QSettings>

#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "foundation/quiet_stdout.h"
#include "gui/shell/images_check.h"

namespace images_check_bench {

constexpr int kFiles = 2000;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_gui_shell_images_check";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The files, the chunk over them with recorded facts, and the services the check runs through.
struct Photos {
    std::filesystem::path folder;
    std::vector<std::string> files;
    std::shared_ptr<Chunk> chunk;
    std::vector<std::shared_ptr<Camera>> cameras;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;

    Photos() {
        application();
        folder = std::filesystem::temp_directory_path() /
                 ("lumak_images_check_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        QImage image(kWidth, kHeight, QImage::Format_RGB888);
        chunk = Chunk::create();
        const std::shared_ptr<FrameBase> base = chunk->frameBase();
        const std::shared_ptr<Sensor> sensor = base->addSensorWithKey(0);
        sensor->setResolution(kWidth, kHeight);
        for (int i = 0; i < kFiles; ++i) {
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    image.scanLine(y)[x * 3] = static_cast<uchar>((x * 7 + y * 3 + i) & 255);
            const std::string file = (folder / ("photo_" + std::to_string(i) + ".jpg")).string();
            image.save(QString::fromStdString(file), "JPEG", 85);
            files.push_back(file);
            base->addCameraWithKey(i)->setSensor(sensor);
        }
        // The frame's cameras are made for the chunk's cameras there are when it is added.
        const std::shared_ptr<Frame> frame = chunk->addFrame();
        for (int i = 0; i < kFiles; ++i) {
            auto photo = std::make_shared<Photo>();
            photo->setPath(files[static_cast<std::size_t>(i)]);
            frame->camera(i)->setPhoto(photo);
            cameras.push_back(frame->camera(i));
        }
        record();
        settings = std::make_unique<QSettings>(QString::fromStdString((folder / "settings.ini").string()),
                                               QSettings::IniFormat);
        ui = std::make_unique<HeadlessUiServices>(*settings);
    }
    ~Photos() {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    void record() {
        for (const auto& camera : cameras) {
            FileInfo info;
            getFileInfo(camera->photo()->path(), info);
            camera->photo()->loadFileInfoMeta(info);
        }
    }
    void forget() {
        for (const auto& camera : cameras)
            camera->photo()->meta()->remove("System/FileSize");
    }
};

Photos& photos() {
    static Photos set;
    return set;
}

void BM_CheckChanged(benchmark::State& state) {
    Photos& set = photos();
    omp_set_num_threads(static_cast<int>(state.range(0)));
    QuietStdout quiet;
    for (auto _ : state) {
        state.PauseTiming();
        set.forget();
        state.ResumeTiming();
        if (!gui::checkImages(*set.ui, set.cameras))
            state.SkipWithError("the check did not pass");
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_CheckChanged)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CheckUnchanged(benchmark::State& state) {
    Photos& set = photos();
    set.record();
    QuietStdout quiet;
    for (auto _ : state)
        if (!gui::checkImages(*set.ui, set.cameras))
            state.SkipWithError("the check did not pass");
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_CheckUnchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same headers read by identify -ping (width and height of each), limited to the same threads;
// one process for all files, its output to a file.
void BM_IdentifyPing(benchmark::State& state) {
    Photos& set = photos();
    // The paths as arguments: the packaged security policy refuses "@" list files.
    std::string paths;
    for (const std::string& file : set.files)
        paths += " '" + file + "'";
    const std::string output = (set.folder / "identify.txt").string();
    const std::string command = "MAGICK_THREAD_LIMIT=" + std::to_string(state.range(0)) +
                                " identify -ping -format '%w %h\\n'" + paths + " > " + output +
                                " 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("identify is not installed (imagemagick)");
        return;
    }
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("identify failed");
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_IdentifyPing)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace images_check_bench
