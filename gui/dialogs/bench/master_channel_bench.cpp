// The master channel dialog's header-only channel scan of 1,000 generated 640 x 480 JPEG
// photos, against libvips 8.14's vipsheader printing the band count of the same files (one
// process for all of them, one thread; libvips-tools, benchmark only). Both read headers only,
// from files the first run has brought into the page cache.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QByteArray>
#include <QImage>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "gui/dialogs/master_channel_dialog.h"

namespace master_channel_bench {

// Both benchmarks work on one Photos set, made on first use: generated JPEG files in a temporary
// folder and a chunk whose cameras point to them. One repeats countChannels on a single dialog,
// the other runs a shell command over all the paths. Each does an untimed run first, which checks
// that the work succeeds and warms the page cache.
constexpr int kFiles = 1000;
constexpr int kWidth = 640;
constexpr int kHeight = 480;

// QApplication keeps references to argc and argv, so both are static. The platform variable must
// be set before the constructor, which picks the platform plugin; a value already in the
// environment wins.
QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_gui_dialogs_master_channel";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", QByteArray("offscreen"));
        return new QApplication(argc, argv);
    }();
    return *app;
}

// The files and a chunk whose one frame has a camera per file.
struct Photos {
    std::filesystem::path folder;
    std::vector<std::string> files;
    std::shared_ptr<Chunk> chunk;

    Photos() {
        application();
        folder = std::filesystem::temp_directory_path() /
                 ("lumak_master_channel_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        QImage image(kWidth, kHeight, QImage::Format_RGB888);
        chunk = Chunk::create();
        const std::shared_ptr<FrameBase> base = chunk->frameBase();
        const std::shared_ptr<Sensor> sensor = base->addSensorWithKey(0);
        sensor->setResolution(kWidth, kHeight);
        for (int i = 0; i < kFiles; ++i) {
            // The pattern shifts with i and wraps at 256: x = 100, y = 10, i = 5 gives 735 & 255 =
            // 223.
            for (int y = 0; y < kHeight; ++y)
                for (int x = 0; x < kWidth; ++x)
                    image.scanLine(y)[x * 3] = static_cast<uchar>((x * 7 + y * 3 + i) & 255);
            const std::string file = (folder / ("photo_" + std::to_string(i) + ".jpg")).string();
            image.save(QString::fromStdString(file), "JPEG", 85);
            files.push_back(file);
            base->addCameraWithKey(i)->setSensor(sensor);
        }
        // The frame is added once the base has its cameras; the photos are then set on the frame's
        // own cameras.
        const std::shared_ptr<Frame> frame = chunk->addFrame();
        for (int i = 0; i < kFiles; ++i) {
            auto photo = std::make_shared<Photo>();
            photo->setPath(files[static_cast<std::size_t>(i)]);
            frame->camera(i)->setPhoto(photo);
        }
    }
    ~Photos() {
        // The error_code overload reports a failed removal without throwing, which in a destructor
        // would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

Photos& photos() {
    static Photos set;
    return set;
}

void BM_Ours_ChannelScan(benchmark::State& state) {
    Photos& set = photos();
    // A widget needs the QApplication, which photos() has already created. The dialog gets a raw
    // pointer to the chunk, which the static set keeps alive.
    MasterChannelDialog dialog;
    dialog.chunk = set.chunk.get();
    if (!dialog.countChannels(nullptr) || dialog.channelCount != 3) {
        state.SkipWithError("the scan did not find the three channels");
        return;
    }
    for (auto _ : state) {
        dialog.countChannels(nullptr);
        benchmark::DoNotOptimize(dialog.channelCount);
    }
    state.SetItemsProcessed(state.iterations() * kFiles);
}
BENCHMARK(BM_Ours_ChannelScan)->Unit(benchmark::kMillisecond)->UseRealTime();

// The band count of every file, one line each, to a file.
void BM_Vipsheader(benchmark::State& state) {
    Photos& set = photos();
    std::string paths;
    for (const std::string& file : set.files)
        paths += " '" + file + "'";
    const std::string output = (set.folder / "bands.txt").string();
    // The shell gets this whole line as one argument, which Linux limits to 128 KiB, so kFiles
    // can't grow freely. The output lands in the set's folder and goes with it.
    const std::string command =
        "VIPS_CONCURRENCY=1 vipsheader -f bands" + paths + " > " + output + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        state.SkipWithError("vipsheader is not installed (libvips-tools)");
        return;
    }
    for (auto _ : state)
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("vipsheader failed");
    state.SetItemsProcessed(state.iterations() * kFiles);
}
// The work happens in a child process, which this process's CPU time leaves out, so wall time is
// what counts.
BENCHMARK(BM_Vipsheader)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace master_channel_bench
