// Opening the processing dialogs whose show does real work, beside a peer doing that work alone.
//
// Build Mesh: the face-count presets count the dense points that are not removed and lie inside
// the chunk's region. 10^7 random points in a 100 x 100 x 10 m block, the region the middle
// 80 x 80 x 8 m (about half the points inside); the dialog is made, shown (presets, items,
// layout) and closed. PCL 1.13's CropBox over a PointXYZ copy of the same points with the
// region as its box gives the indices inside, which are counted. Counter: cloud points per
// second; both sides single-threaded, inputs built before timing.
//
// Align Photos: the show asks every camera of every frame for its mask, which reads the mask file
// into memory. 500 cameras, each with its own 1000 x 750 8-bit PNG mask; before each timed
// opening the masks are dropped from memory again. The peer decodes the same 500 files with
// QImage, the least a check that looked at the pixels would do. Counter: masks per second.
#include <benchmark/benchmark.h>

#include <pcl/filters/crop_box.h>
#include <pcl/point_cloud.h>
#include <pcl/point_types.h>

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QString>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/products/dense_cloud.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "gui/dialogs/align_photos_dialog.h"
#include "gui/dialogs/build_model_dialog.h"
#include "tasks/task_build_model.h"
#include "tasks/task_match_photos.h"

namespace processing_dialogs_bench {

namespace fs = std::filesystem;

constexpr std::size_t kDensePoints = 10000000;
constexpr int kMaskedCameras = 500;

QApplication& application() {
    static int argc = 1;
    static char name[] = "bench_gui_dialogs_processing";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
            qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QApplication(argc, argv);
    }();
    return *app;
}

Region middleRegion() {
    Region region;
    for (int k = 0; k < 3; ++k)
        region.rotation(k, k) = 1;
    region.center = vector3d(50, 50, 5);
    region.size = vector3d(80, 80, 8);
    return region;
}

struct DenseScene {
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk = workspace->createChunk();
    pcl::PointCloud<pcl::PointXYZ>::Ptr pclCloud{new pcl::PointCloud<pcl::PointXYZ>};
    std::uint64_t inside = 0;

    static DenseScene& get() {
        static DenseScene scene;
        return scene;
    }

    DenseScene() {
        if (chunk->frameCount() == 0)
            chunk->addFrame();
        std::mt19937 random(20261229);
        std::uniform_real_distribution<float> xy(0.f, 100.f), z(0.f, 10.f);
        std::vector<DenseInputPoint> input(kDensePoints);
        for (DenseInputPoint& p : input) {
            p.x = xy(random);
            p.y = xy(random);
            p.z = z(random);
            p.nz = 1;
            p.classByte = 1;
        }
        const std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
        box3d bounds = box3d::empty();
        extendBox(bounds, vector3d(0, 0, 0));
        extendBox(bounds, vector3d(100, 100, 10));
        cloud->reset(bounds, 0.05);
        cloud->buildFrom(input, false);
        input = {};
        chunk->frameAt(0)->setDenseCloud(cloud);
        const Region region = middleRegion();
        chunk->setRegion(region);
        // PCL gets the points as the cloud holds them, so both sides count the same positions.
        pclCloud->reserve(kDensePoints);
        for (DenseCloudIterator it(*cloud); it.valid(); it.next())
            for (std::uint64_t i = 0; i < it.pointCount(); ++i) {
                const vector3d p = it.point(i);
                pclCloud->push_back(pcl::PointXYZ(float(p.x), float(p.y), float(p.z)));
                inside += region.contains(p) ? 1 : 0;
            }
        workspace->setActiveChunk(chunk);
    }
};

void BM_OpenBuildMesh(benchmark::State& state) {
    application();
    DenseScene& scene = DenseScene::get();
    std::uint64_t high = 0;
    for (auto _ : state) {
        TaskBuildModel task;
        BuildModelDialog dialog;
        dialog.task = &task;
        dialog.chunk = scene.chunk.get();
        dialog.show();
        high = dialog.densePresets.high;
        dialog.close();
    }
    if (high != std::max<std::uint64_t>(scene.inside, 900000) / 5)
        state.SkipWithError("the presets do not follow the points inside the region");
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(scene.pclCloud->size()));
}

void BM_PclCropBoxCount(benchmark::State& state) {
    DenseScene& scene = DenseScene::get();
    const Region region = middleRegion();
    pcl::CropBox<pcl::PointXYZ> crop;
    crop.setInputCloud(scene.pclCloud);
    const vector3d low = region.center - 0.5 * region.size, high = region.center + 0.5 * region.size;
    crop.setMin(Eigen::Vector4f(float(low.x), float(low.y), float(low.z), 1.f));
    crop.setMax(Eigen::Vector4f(float(high.x), float(high.y), float(high.z), 1.f));
    std::size_t count = 0;
    for (auto _ : state) {
        pcl::Indices indices;
        crop.filter(indices);
        count = indices.size();
        benchmark::DoNotOptimize(count);
    }
    state.counters["inside"] = double(count);
    state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(scene.pclCloud->size()));
}

struct MaskScene {
    fs::path folder = fs::temp_directory_path() / ("lumak_mask_bench_" + std::to_string(::getpid()));
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk = workspace->createChunk();
    std::vector<std::shared_ptr<Mask>> masks;
    std::vector<QString> files;

    static MaskScene& get() {
        static MaskScene scene;
        return scene;
    }

    MaskScene() {
        fs::create_directories(folder);
        if (chunk->frameCount() == 0)
            chunk->addFrame();
        for (int i = 0; i < kMaskedCameras; ++i)
            chunk->addCamera();
        const std::shared_ptr<Frame> frame = chunk->frameAt(0);
        for (int i = 0; i < kMaskedCameras; ++i) {
            // A sky cut off above a wavy horizon, different for every photo.
            QImage picture(1000, 750, QImage::Format_Grayscale8);
            picture.fill(255);
            QPainter painter(&picture);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Qt::black);
            painter.drawEllipse(QPoint(100 + i % 800, 0), 300, 200 + i % 150);
            painter.end();
            const QString file =
                QString::fromStdString((folder / ("mask" + std::to_string(i) + ".png")).string());
            picture.save(file);
            files.push_back(file);
            auto mask = std::make_shared<Mask>();
            mask->path = file.toStdString();
            mask->loaded = false;
            frame->cameraAt(std::size_t(i))->setMask(mask);
            masks.push_back(mask);
        }
    }
    ~MaskScene() { fs::remove_all(folder); }

    // As after a project was opened: the masks known by their files only.
    void dropMasks() {
        for (const std::shared_ptr<Mask>& mask : masks) {
            mask->data.clear();
            mask->loaded = false;
        }
    }
};

void BM_OpenAlignPhotos(benchmark::State& state) {
    application();
    MaskScene& scene = MaskScene::get();
    // One untimed opening brings the files into the page cache, as for the peer.
    {
        TaskMatchPhotos task;
        AlignPhotosDialog dialog;
        dialog.task = &task;
        dialog.chunk = scene.chunk.get();
        dialog.show();
        dialog.close();
    }
    bool masked = false;
    for (auto _ : state) {
        state.PauseTiming();
        scene.dropMasks();
        state.ResumeTiming();
        TaskMatchPhotos task;
        AlignPhotosDialog dialog;
        dialog.task = &task;
        dialog.chunk = scene.chunk.get();
        dialog.show();
        masked = dialog.masksAvailable;
        dialog.close();
    }
    if (!masked || scene.masks.back()->data.empty())
        state.SkipWithError("the masks were not read");
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kMaskedCameras);
}

void BM_QImageDecodeMasks(benchmark::State& state) {
    application();
    MaskScene& scene = MaskScene::get();
    for (const QString& file : scene.files)
        benchmark::DoNotOptimize(QImage(file).width());
    for (auto _ : state)
        for (const QString& file : scene.files) {
            const QImage picture(file);
            benchmark::DoNotOptimize(picture.constBits());
        }
    state.SetItemsProcessed(std::int64_t(state.iterations()) * kMaskedCameras);
}

BENCHMARK(BM_OpenBuildMesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PclCropBoxCount)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAlignPhotos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QImageDecodeMasks)->Unit(benchmark::kMillisecond);

}  // namespace processing_dialogs_bench
