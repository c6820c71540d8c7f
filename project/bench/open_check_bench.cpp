// Opening a project whose members must decode, beside reading every member with the zip readers
// alone: the open checks each depth map's and page's header (pixels are decoded where they are
// first used), and should cost at most 2.5 times reading the members. Two projects: 12 depth maps
// of 800 x 600 and a model with eight 4096 x 4096 pages (argument 0), and 4 depth maps of 200 x 150
// and one 2048 x 2048 page (1). Peak memory is the process's, so run one benchmark per process
// (--benchmark_filter) to compare it.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zip.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "foundation/image.h"
#include "foundation/imageio/image_format.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"
#include "project/zip_reader.h"

namespace {

struct Kind {
    int depthMaps;
    uint64_t depthWidth, depthHeight;
    int pages;
    uint64_t pageSide;
};
constexpr Kind kKinds[] = {{12, 800, 600, 8, 4096}, {4, 200, 150, 1, 2048}};

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// Smooth depths with noise, and pages of gradients with grain, so that they compress as real
// ones do (the pages as JPEG, the depths as the writer's OpenEXR).
std::shared_ptr<DepthMap> depthMap(std::mt19937& random, const Kind& kind) {
    image<float> depths(kind.depthWidth, kind.depthHeight, 1);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (uint64_t y = 0; y < kind.depthHeight; ++y)
        for (uint64_t x = 0; x < kind.depthWidth; ++x)
            depths.row(y)[x] = 10.0f + 0.002f * float(x) + 0.001f * float(y) + noise(random);
    const auto map = std::make_shared<DepthMap>();
    map->setImage(&depths);
    return map;
}

std::shared_ptr<Texture> page(std::mt19937& random, uint64_t side) {
    image<unsigned char> pixels(side, side, 3);
    pixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    std::uniform_int_distribution<int> grain(0, 31);
    for (uint64_t y = 0; y < side; ++y) {
        unsigned char* row = pixels.row(y);
        for (uint64_t x = 0; x < side; ++x) {
            row[3 * x] = static_cast<unsigned char>((x >> 4) + grain(random));
            row[3 * x + 1] = static_cast<unsigned char>((y >> 4) + grain(random));
            row[3 * x + 2] = static_cast<unsigned char>(((x + y) >> 5) + grain(random));
        }
    }
    const auto texture = std::make_shared<Texture>();
    texture->setImage(&pixels, ImageFormat::JPEG);
    return texture;
}

std::string makeProject(const Kind& kind, const std::string& name) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("lumak_open_check_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / name).string();
    std::mt19937 random(11);
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    const auto sensor = chunk->addSensor();
    sensor->setResolution(int64_t(kind.depthWidth), int64_t(kind.depthHeight));
    const std::shared_ptr<Frame> frame = chunk->frameAt(0);
    const auto maps = DepthMaps::create();
    for (int i = 0; i < kind.depthMaps; ++i) {
        const auto camera = chunk->addCamera();
        camera->setLabel("IMG_" + std::to_string(i));
        camera->setSensor(sensor);
        maps->setDepthMap(camera->key(), depthMap(random, kind));
    }
    frame->setDepthMaps(maps);
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    MeshVertex a{}, b{}, c{};
    b.x = 1;
    c.y = 1;
    model->mesh().vertices = {a, b, c};
    MeshFace face{};
    face.vertices[0] = 0;
    face.vertices[1] = 1;
    face.vertices[2] = 2;
    model->mesh().faces = {face};
    for (int i = 0; i < kind.pages; ++i)
        model->setTexture(uint64_t(i), page(random, kind.pageSide));
    frame->setModel(model);
    if (!ProjectArchiveWriter().save(workspace, file, nullptr))
        return std::string();
    return file;
}

// The project of kind k, made at its first use.
const std::string& projectPath(int64_t k) {
    static std::string paths[2];
    if (paths[k].empty())
        paths[k] = makeProject(kKinds[k], "project" + std::to_string(k) + ".lkz");
    return paths[k];
}

// The members of the archive and their sizes, listed once.
struct Listing {
    std::vector<std::string> names;
    uint64_t bytes = 0;
};

Listing list(const std::string& path) {
    Listing out;
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
    if (!archive)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t stat;
        if (zip_stat_index(archive, zip_uint64_t(i), 0, &stat) == 0) {
            out.names.push_back(stat.name);
            out.bytes += stat.size;
        }
    }
    zip_close(archive);
    return out;
}

const Listing& listing(int64_t k) {
    static Listing listings[2];
    static bool listed[2] = {false, false};
    if (!listed[k]) {
        listings[k] = list(projectPath(k));
        listed[k] = true;
    }
    return listings[k];
}

void report(benchmark::State& state, int64_t k) {
    state.SetBytesProcessed(int64_t(state.iterations() * listing(k).bytes));
    state.counters["members_MB"] = double(listing(k).bytes) / 1e6;
    state.counters["archive_MB"] = double(std::filesystem::file_size(projectPath(k))) / 1e6;
    state.counters["peak_rss_MB"] = peakMegabytes();
}

// The open, every depth map and page checked; the arguments are the project and the number of
// threads the checks run on (0: one per core; the programs use 1, the reading thread).
void BM_OpenChecked(benchmark::State& state) {
    const int64_t k = state.range(0);
    if (projectPath(k).empty() || listing(k).names.empty()) {
        state.SkipWithError("the project could not be made");
        return;
    }
    for (auto _ : state) {
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        ProjectArchiveReader reader(workspace);
        reader.setCheckThreads(int(state.range(1)));
        if (!reader.load(projectPath(k), nullptr) || !reader.leftOut().empty())
            state.SkipWithError("the open failed");
        benchmark::DoNotOptimize(workspace.get());
    }
    report(state, k);
}

// Every member read into memory by the archive's own zip reader, names known. Each member's bytes
// are kept until all are read, as the open keeps them: a reader that reused one buffer would be
// spared the memory the open must take.
void BM_ReadMembersZipReader(benchmark::State& state) {
    const int64_t k = state.range(0);
    const Listing& members = listing(k);
    for (auto _ : state) {
        std::vector<std::string> kept(members.names.size());
        ZipReader zip;
        if (!zip.openArchive(projectPath(k))) {
            state.SkipWithError("open failed");
            break;
        }
        for (size_t i = 0; i < members.names.size(); ++i) {
            const std::string& name = members.names[i];
            if (!zip.open(name) || !zip.readString(kept[i], zip.entrySize(name)) || !zip.finishEntry())
                state.SkipWithError("read failed");
            benchmark::DoNotOptimize(kept[i].data());
        }
    }
    report(state, k);
}

// The same with libzip, a plain zip reader of its own.
void BM_ReadMembersLibzip(benchmark::State& state) {
    const int64_t k = state.range(0);
    const Listing& members = listing(k);
    for (auto _ : state) {
        std::vector<std::string> kept(members.names.size());
        int error = 0;
        zip_t* archive = zip_open(projectPath(k).c_str(), ZIP_RDONLY, &error);
        if (!archive) {
            state.SkipWithError("open failed");
            break;
        }
        for (zip_int64_t i = 0; i < zip_int64_t(members.names.size()); ++i) {
            zip_stat_t stat;
            zip_file_t* file = zip_stat_index(archive, zip_uint64_t(i), 0, &stat) == 0
                                   ? zip_fopen_index(archive, zip_uint64_t(i), 0)
                                   : nullptr;
            if (!file) {
                state.SkipWithError("read failed");
                continue;
            }
            std::string& bytes = kept[size_t(i)];
            bytes.resize(stat.size);
            if (zip_fread(file, bytes.data(), stat.size) != zip_int64_t(stat.size))
                state.SkipWithError("read failed");
            zip_fclose(file);
            benchmark::DoNotOptimize(bytes.data());
        }
        zip_close(archive);
    }
    report(state, k);
}

}  // namespace

BENCHMARK(BM_OpenChecked)
    ->ArgsProduct({{0, 1}, {0, 1, 4}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ReadMembersZipReader)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);
BENCHMARK(BM_ReadMembersLibzip)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
