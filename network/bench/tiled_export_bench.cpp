// The distributed tiled export's two data paths against their peers.
//
// Camera pyramids: one 24-MPix RGB photo (6000 x 4000, a smooth pattern with noise) turned into a
// 6-level pyramid, each level the previous one halved, every level JPEG-encoded at quality 90:
//   - Ours: halveImage five times and writeMultiPictureFile into memory (one MPF file);
//   - libjpeg-turbo: the same halvings, each level through the library's compressor at quality 90
//     with the fast integer DCT (cjpeg's fastest documented setting, "-dct fast"), into memory;
//   - cjpeg: the same halvings, each level encoded by the cjpeg program (-quality 90 -dct fast)
//     from a PPM in /dev/shm (written before timing) to /dev/null, when libjpeg-turbo-progs is
//     installed;
//   - OpenCV: cv::pyrDown five times and cv::imencode(".jpg", quality 90) of every level, when
//     OpenCV is found.
// Block model files: 4096 tiles of 200 faces each in block files in /dev/shm, written and read
// whole by the cache operations against fwrite / fread of exactly those bytes.

#include <benchmark/benchmark.h>
#include <jpeglib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "document/images/image_resize.h"
#include "document/products/mesh_model.h"
#include "exports/multi_picture_file.h"
#include "foundation/image.h"
#include "network/jobs/tiled_export_cache.h"

#ifdef LUMAK_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

extern char** environ;

namespace tiled_export_bench {

namespace fs = std::filesystem;

constexpr std::uint64_t kWidth = 6000, kHeight = 4000;
constexpr int kLevels = 6;

const image<unsigned char>& photo() {
    static const std::unique_ptr<image<unsigned char>> img = [] {
        auto p = std::make_unique<image<unsigned char>>(kWidth, kHeight, 3);
        std::mt19937 random(7);
        for (std::uint64_t y = 0; y < kHeight; ++y)
            for (std::uint64_t x = 0; x < kWidth; ++x)
                for (std::uint64_t c = 0; c < 3; ++c)
                    p->data[(y * kWidth + x) * 3 + c] =
                        static_cast<unsigned char>((x / 7 + y / 5 + c * 40) % 200 + random() % 40);
        return p;
    }();
    return *img;
}

std::vector<std::unique_ptr<image<unsigned char>>> halvings(const image<unsigned char>& full) {
    std::vector<std::unique_ptr<image<unsigned char>>> levels;
    const image<unsigned char>* last = &full;
    for (int k = 1; k < kLevels; ++k) {
        levels.emplace_back(halveImage(last));
        last = levels.back().get();
    }
    return levels;
}

void BM_PyramidOurs(benchmark::State& state) {
    const image<unsigned char>& full = photo();
    for (auto _ : state) {
        const auto levels = halvings(full);
        std::vector<const image<unsigned char>*> images{&full};
        for (const auto& l : levels)
            images.push_back(l.get());
        std::ostringstream out(std::ios::binary);
        if (!writeMultiPictureFile(out, images))
            state.SkipWithError("writeMultiPictureFile failed");
        benchmark::DoNotOptimize(out.tellp());
    }
    state.SetItemsProcessed(state.iterations());
}

std::size_t encodeTurbo(const image<unsigned char>& img) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(img.width);
    cinfo.image_height = static_cast<JDIMENSION>(img.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 90, TRUE);
    cinfo.dct_method = JDCT_IFAST;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = img.data + static_cast<std::size_t>(cinfo.next_scanline) * img.width * 3;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::free(buffer);
    return size;
}

void BM_PyramidLibjpegTurbo(benchmark::State& state) {
    const image<unsigned char>& full = photo();
    for (auto _ : state) {
        const auto levels = halvings(full);
        std::size_t bytes = encodeTurbo(full);
        for (const auto& l : levels)
            bytes += encodeTurbo(*l);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_PyramidCjpeg(benchmark::State& state) {
    const char* program = "/usr/bin/cjpeg";
    if (::access(program, X_OK) != 0) {
        state.SkipWithError("cjpeg not installed (libjpeg-turbo-progs)");
        return;
    }
    const image<unsigned char>& full = photo();
    const fs::path folder = fs::path("/dev/shm") / ("lumak_tiles_bench_" + std::to_string(::getpid()));
    fs::create_directories(folder);
    std::vector<std::string> inputs;
    {
        const auto levels = halvings(full);
        std::vector<const image<unsigned char>*> images{&full};
        for (const auto& l : levels)
            images.push_back(l.get());
        for (std::size_t k = 0; k < images.size(); ++k) {
            inputs.push_back((folder / ("level" + std::to_string(k) + ".ppm")).string());
            std::ofstream out(inputs.back(), std::ios::binary);
            out << "P6\n" << images[k]->width << " " << images[k]->height << "\n255\n";
            out.write(reinterpret_cast<const char*>(images[k]->data),
                      static_cast<std::streamsize>(images[k]->width * images[k]->height * 3));
        }
    }
    for (auto _ : state) {
        const auto levels = halvings(full);
        benchmark::DoNotOptimize(levels.back()->data);
        for (const std::string& input : inputs) {
            std::vector<std::string> args{program, "-quality", "90",        "-dct",
                                          "fast",  "-outfile", "/dev/null", input};
            std::vector<char*> argv;
            for (auto& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            pid_t pid = -1;
            int status = 0;
            if (posix_spawn(&pid, program, nullptr, nullptr, argv.data(), environ) != 0 ||
                ::waitpid(pid, &status, 0) != pid || status != 0) {
                state.SkipWithError("cjpeg failed");
                break;
            }
        }
    }
    fs::remove_all(folder);
    state.SetItemsProcessed(state.iterations());
}

#ifdef LUMAK_HAVE_OPENCV
void BM_PyramidOpenCV(benchmark::State& state) {
    const image<unsigned char>& full = photo();
    const cv::Mat source(static_cast<int>(kHeight), static_cast<int>(kWidth), CV_8UC3, full.data);
    const std::vector<int> params{cv::IMWRITE_JPEG_QUALITY, 90};
    for (auto _ : state) {
        cv::Mat level = source;
        std::size_t bytes = 0;
        for (int k = 0; k < kLevels; ++k) {
            if (k > 0) {
                cv::Mat next;
                cv::pyrDown(level, next, cv::Size((level.cols + 1) / 2, (level.rows + 1) / 2));
                level = next;
            }
            std::vector<unsigned char> out;
            cv::imencode(".jpg", level, out, params);
            bytes += out.size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PyramidOpenCV)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

BENCHMARK(BM_PyramidOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PyramidLibjpegTurbo)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PyramidCjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- Block model files ----

constexpr int kTiles = 4096;
constexpr int kFaces = 200;

const std::vector<TileMesh>& blockEntries() {
    static const std::vector<TileMesh> entries = [] {
        std::vector<TileMesh> out(kTiles);
        std::mt19937 random(11);
        std::uniform_real_distribution<float> u(0, 1);
        for (int t = 0; t < kTiles; ++t) {
            auto mesh = MeshModel::create();
            for (int v = 0; v < kFaces + 2; ++v) {
                MeshVertex vertex;
                vertex.x = u(random);
                vertex.y = u(random);
                vertex.z = u(random);
                mesh->mesh().vertices.push_back(vertex);
            }
            for (int f = 0; f < kFaces; ++f) {
                MeshFace face;
                face.vertices[0] = f;
                face.vertices[1] = f + 1;
                face.vertices[2] = f + 2;
                mesh->mesh().faces.push_back(face);
            }
            out[static_cast<std::size_t>(t)].mesh = mesh;
            out[static_cast<std::size_t>(t)].box = {{0, 0, 0}, {1, 1, 1}};
        }
        return out;
    }();
    return entries;
}

std::string shmPath(const char* name) {
    return "/dev/shm/lumak_tiles_bench_" + std::to_string(::getpid()) + "_" + name;
}

void BM_BlockFileWriteOurs(benchmark::State& state) {
    const auto& entries = blockEntries();
    const std::string path = shmPath("ours.dat");
    for (auto _ : state)
        if (!network::jobs::tiles::saveBlockModel(entries, path))
            state.SkipWithError("saveBlockModel failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
    fs::remove(path);
}

void BM_BlockFileReadOurs(benchmark::State& state) {
    const std::string path = shmPath("ours_read.dat");
    network::jobs::tiles::saveBlockModel(blockEntries(), path);
    for (auto _ : state) {
        std::vector<TileMesh> read;
        if (!network::jobs::tiles::loadBlockModel(path, read, {}))
            state.SkipWithError("loadBlockModel failed");
        benchmark::DoNotOptimize(read.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(fs::file_size(path)));
    fs::remove(path);
}

std::string blockBytes() {
    const std::string path = shmPath("bytes.dat");
    network::jobs::tiles::saveBlockModel(blockEntries(), path);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    fs::remove(path);
    return bytes;
}

void BM_BlockFileWriteRaw(benchmark::State& state) {
    const std::string bytes = blockBytes();
    const std::string path = shmPath("raw.dat");
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    fs::remove(path);
}

void BM_BlockFileReadRaw(benchmark::State& state) {
    const std::string bytes = blockBytes();
    const std::string path = shmPath("raw_read.dat");
    {
        FILE* f = std::fopen(path.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    std::string buffer(bytes.size(), '\0');
    for (auto _ : state) {
        FILE* f = std::fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(std::fread(&buffer[0], 1, buffer.size(), f));
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    fs::remove(path);
}

BENCHMARK(BM_BlockFileWriteOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockFileWriteRaw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockFileReadOurs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BlockFileReadRaw)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace tiled_export_bench
