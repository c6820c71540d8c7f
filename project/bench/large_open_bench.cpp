// Opening the archive of a finished survey's chunk (12 depth maps, a coloured 5.64 M-point dense
// cloud with normals, a model with eight 4096 x 4096 pages) as a script's open does, beside reading
// every member of the same archive whole (the container's own cost, the same bytes inflated and
// checked).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_octree_builder.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "foundation/image.h"
#include "foundation/imageio/image_format.h"
#include "project/archive_store.h"
#include "project/archive_writer.h"
#include "project/zip_reader.h"

namespace {

constexpr int kDepthMaps = 12;
constexpr size_t kDensePoints = 5640000;
constexpr int kPages = 8;
constexpr uint64_t kPageSide = 4096;
constexpr int kGrid = 1000;  // model vertices a side: about two million faces

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// A terrain height at (x, y), for the cloud, the model and the depths alike.
float height(float x, float y) {
    return 5.0f * std::sin(x * 0.07f) * std::cos(y * 0.05f) + 0.02f * x;
}

std::shared_ptr<Workspace> surveyWorkspace() {
    std::mt19937 random(7);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    const auto workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    const auto sensor = chunk->addSensor();
    sensor->setResolution(2000, 1500);
    std::vector<int32_t> cameras;
    for (int i = 0; i < kDepthMaps; ++i) {
        const auto camera = chunk->addCamera();
        camera->setSensor(sensor);
        cameras.push_back(camera->key());
    }
    const std::shared_ptr<Frame> frame = chunk->frameAt(0);

    const auto maps = DepthMaps::create();
    for (int i = 0; i < kDepthMaps; ++i) {
        image<float> depth(2016, 1512, 1);
        for (uint64_t y = 0; y < depth.height; ++y)
            for (uint64_t x = 0; x < depth.width; ++x)
                depth.row(y)[x] =
                    40.0f + height(float(x) * 0.1f + float(i), float(y) * 0.1f) + 0.2f * noise(random);
        const auto map = std::make_shared<DepthMap>();
        map->setImage(&depth);
        map->calibration = initCalibration(Calibration::Frame, depth.width, depth.height);
        maps->setDepthMap(cameras[size_t(i)], map);
    }
    frame->setDepthMaps(maps);

    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, -20}, {0.05, 0.05, 0.05}, 4);
    std::vector<DenseInputPoint> points(kDensePoints);
    std::uniform_real_distribution<float> across(0.0f, 100.0f);
    for (DenseInputPoint& p : points) {
        p.x = across(random);
        p.y = across(random);
        p.z = height(p.x, p.y) + 0.3f * noise(random);
        p.nx = 0.1f * noise(random);
        p.ny = 0.1f * noise(random);
        p.nz = 1.0f;
        p.red = uint8_t(random());
        p.green = uint8_t(random());
        p.blue = uint8_t(random());
    }
    buildDenseOctree(*cloud, points);
    cloud->setHasColors(true);
    frame->setDenseCloud(cloud);

    const std::shared_ptr<MeshModel> model = MeshModel::create();
    auto& vertices = model->mesh().vertices;
    for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x) {
            MeshVertex v;
            v.x = float(x) * 100.0f / kGrid;
            v.y = float(y) * 100.0f / kGrid;
            v.z = height(v.x, v.y) + 0.1f * noise(random);
            vertices.push_back(v);
        }
    for (int y = 0; y + 1 < kGrid; ++y)
        for (int x = 0; x + 1 < kGrid; ++x) {
            const int32_t a = y * kGrid + x;
            MeshFace f;
            f.vertices[0] = a, f.vertices[1] = a + 1, f.vertices[2] = a + kGrid;
            model->mesh().faces.push_back(f);
            f.vertices[0] = a + 1, f.vertices[1] = a + kGrid + 1, f.vertices[2] = a + kGrid;
            model->mesh().faces.push_back(f);
        }
    for (int page = 0; page < kPages; ++page) {
        image<unsigned char> pixels(kPageSide, kPageSide, 3);
        pixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
        for (uint64_t y = 0; y < kPageSide; ++y) {
            unsigned char* row = pixels.row(y);
            for (uint64_t x = 0; x < kPageSide; ++x) {
                // Photographed ground: shades over a pattern, with the grain of the photos.
                row[3 * x] = uint8_t((x / 16 + page * 30 + (random() & 0x7F)) & 0xFF);
                row[3 * x + 1] = uint8_t((y / 16 + (random() & 0x7F)) & 0xFF);
                row[3 * x + 2] = uint8_t(random());
            }
        }
        const auto texture = std::make_shared<Texture>();
        texture->setImage(&pixels, ImageFormat::JPEG);
        model->setTexture(uint64_t(page), texture);
    }
    frame->setModel(model);
    return workspace;
}

const std::string& surveyArchive() {
    static const std::string path = [] {
        const char* tmp = std::getenv("TMPDIR");
        const std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/lumak_large_open_bench";
        std::filesystem::create_directories(folder);
        const std::string file = folder + "/survey.lkz";
        if (!std::filesystem::exists(file) && !ProjectArchiveWriter().save(surveyWorkspace(), file, nullptr))
            return std::string();
        return file;
    }();
    return path;
}

// The open of File > Open and a script's Document.open: the document, its chunk and frame, and
// every product the archive holds.
void BM_SurveyOpen(benchmark::State& state) {
    registerProjectArchiveStore();
    const std::string& path = surveyArchive();
    if (path.empty()) {
        state.SkipWithError("the archive could not be written");
        return;
    }
    for (auto _ : state) {
        const auto workspace = Workspace::create();
        if (!workspace->open(path) || !workspace->chunk(0) || !workspace->chunk(0)->load() ||
            !workspace->chunk(0)->frameAt(0)->denseCloud() || !workspace->chunk(0)->frameAt(0)->model())
            state.SkipWithError("open failed");
    }
    state.counters["archive_MB"] = double(std::filesystem::file_size(path)) / 1e6;
    state.counters["peak_rss_MB"] = peakMegabytes();
}

// Every member read whole from the same archive.
void BM_SurveyMembersRead(benchmark::State& state) {
    const std::string& path = surveyArchive();
    for (auto _ : state) {
        ZipReader zip;
        if (!zip.openArchive(path)) {
            state.SkipWithError("the archive does not open");
            break;
        }
        uint64_t total = 0;
        for (const std::string& name : zip.memberNames()) {
            std::string bytes;
            if (!zip.open(name).readString(bytes, zip.entrySize(name)))
                state.SkipWithError("a member does not read");
            total += bytes.size();
        }
        benchmark::DoNotOptimize(total);
    }
}

}  // namespace

BENCHMARK(BM_SurveyOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SurveyMembersRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
