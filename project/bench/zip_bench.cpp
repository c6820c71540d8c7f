// Writing and reading a 200 MiB archive of mixed members (stored image-like
// data and deflated text at the project level 6), side by side with libzip.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "project/zip_archive.h"
#include "project/zip_reader.h"
#include "project/zip_stream.h"

namespace {

constexpr int kLevel = 6;

struct Member {
    std::string name;
    int method;
    std::string data;
};

// 20 stored members of 5 MiB incompressible bytes (masks, thumbnails, depth
// maps) and 20 deflated members of 5 MiB number text (document, point data).
const std::vector<Member>& members() {
    static const std::vector<Member> list = [] {
        std::vector<Member> out;
        std::mt19937_64 random(42);
        const size_t size = size_t(5) << 20;
        for (int i = 0; i < 20; ++i) {
            std::string bytes(size, '\0');
            for (size_t k = 0; k < size; k += 8) {
                const uint64_t v = random();
                std::memcpy(&bytes[k], &v, 8);
            }
            out.push_back({"thumb" + std::to_string(i) + ".jpg", 0, std::move(bytes)});
        }
        std::uniform_real_distribution<double> coordinate(-100.0, 100.0);
        for (int i = 0; i < 20; ++i) {
            std::string text;
            text.reserve(size + 128);
            char line[128];
            while (text.size() < size) {
                const int n = std::snprintf(line, sizeof line, "%.6f %.6f %.6f %d\n", coordinate(random),
                                            coordinate(random), coordinate(random), int(random() % 256));
                text.append(line, size_t(n));
            }
            text.resize(size);
            out.push_back({"points" + std::to_string(i) + ".txt", 8, std::move(text)});
        }
        return out;
    }();
    return list;
}

int64_t totalBytes() {
    int64_t total = 0;
    for (const Member& m : members())
        total += int64_t(m.data.size());
    return total;
}

std::string archivePath(const char* tag) {
    return (std::filesystem::temp_directory_path() /
            ("lumak_zip_bench_" + std::to_string(getpid()) + "_" + tag + ".zip"))
        .string();
}

bool writeLumak(const std::string& path) {
    auto stream = newZipStreamWin32(path.c_str(), 1);
    ZipArchive archive;
    archive.openForWrite(stream.get());
    for (const Member& m : members()) {
        if (!archive.beginEntry(m.name.c_str(), m.method, kLevel) ||
            archive.writeData(m.data.data(), m.data.size()) != m.data.size())
            return false;
    }
    return archive.finish();
}

bool writeLibzip(const std::string& path) {
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive)
        return false;
    for (const Member& m : members()) {
        zip_source_t* source = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
        const zip_int64_t index = zip_file_add(archive, m.name.c_str(), source, ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            zip_discard(archive);
            return false;
        }
        zip_set_file_compression(archive, zip_uint64_t(index), m.method == 0 ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                 kLevel);
    }
    return zip_close(archive) == 0;
}

void BM_WriteLumak(benchmark::State& state) {
    const std::string path = archivePath("write_lumak");
    members();
    for (auto _ : state) {
        if (!writeLumak(path))
            state.SkipWithError("write failed");
    }
    state.counters["archive_MiB"] = double(std::filesystem::file_size(path)) / (1 << 20);
    state.SetBytesProcessed(state.iterations() * totalBytes());
    std::remove(path.c_str());
}

void BM_WriteLibzip(benchmark::State& state) {
    const std::string path = archivePath("write_libzip");
    members();
    for (auto _ : state) {
        if (!writeLibzip(path))
            state.SkipWithError("write failed");
    }
    state.counters["archive_MiB"] = double(std::filesystem::file_size(path)) / (1 << 20);
    state.SetBytesProcessed(state.iterations() * totalBytes());
    std::remove(path.c_str());
}

// Both readers read the same archive, written once by libzip on first use
// and removed at exit, member by member through a 1 MiB buffer.
std::string sharedArchivePath;

const std::string& sharedArchive() {
    static const bool written = [] {
        const std::string path = archivePath("read");
        if (!writeLibzip(path))
            return false;
        sharedArchivePath = path;
        std::atexit([] { std::remove(sharedArchivePath.c_str()); });
        return true;
    }();
    (void)written;
    return sharedArchivePath;
}

void BM_ReadLumak(benchmark::State& state) {
    const std::string& path = sharedArchive();
    if (path.empty()) {
        state.SkipWithError("setup failed");
        return;
    }
    std::string buffer(1 << 20, '\0');
    for (auto _ : state) {
        ZipReader reader;
        if (!reader.openArchive(path)) {
            state.SkipWithError("open failed");
            break;
        }
        for (const Member& m : members()) {
            reader.open(m.name);
            uint64_t got = 0;
            while (reader.read(&buffer[0], std::streamsize(buffer.size())) || reader.gcount() > 0)
                got += uint64_t(reader.gcount());
            if (got != m.data.size())
                state.SkipWithError("short member");
        }
    }
    state.SetBytesProcessed(state.iterations() * totalBytes());
}

void BM_ReadLibzip(benchmark::State& state) {
    const std::string& path = sharedArchive();
    if (path.empty()) {
        state.SkipWithError("setup failed");
        return;
    }
    std::string buffer(1 << 20, '\0');
    for (auto _ : state) {
        int error = 0;
        zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY, &error);
        if (!archive) {
            state.SkipWithError("open failed");
            break;
        }
        for (const Member& m : members()) {
            zip_file_t* file = zip_fopen(archive, m.name.c_str(), 0);
            uint64_t got = 0;
            zip_int64_t n;
            while (file && (n = zip_fread(file, &buffer[0], buffer.size())) > 0)
                got += uint64_t(n);
            if (file)
                zip_fclose(file);
            if (got != m.data.size())
                state.SkipWithError("short member");
        }
        zip_close(archive);
    }
    state.SetBytesProcessed(state.iterations() * totalBytes());
}

BENCHMARK(BM_WriteLumak)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_WriteLibzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadLumak)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ReadLibzip)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
