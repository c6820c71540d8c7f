// Saving and reopening a generated project archive of the size of a 200-camera project with 1 M tie
// points and a 10 M-point dense cloud, beside the zip and unzip programs on the same members (the
// container's own cost). The tie-point, projection and dense-cloud members hold bytes of the sizes
// their binary formats take (tracks 3 B, points 16 B, projections 12 B per record, dense points
// 10 B), generated here rather than by their format writers.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "document/workspace.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace {

constexpr int kCameras = 200;
constexpr size_t kTiePoints = 1000000;
constexpr size_t kProjectionsPerCamera = kTiePoints * 4 / kCameras;
constexpr size_t kDensePoints = 10000000;

struct Member {
    std::string name;
    ArchiveSection section;
    bool compress;
    std::string bytes;
};

// Records of quantised coordinates and small integers compress like real point files; thumbnails
// are incompressible like JPEG data.
std::string records(std::mt19937& random, size_t count, size_t recordSize, const std::string& header) {
    std::string bytes = header;
    bytes.resize(header.size() + count * recordSize);
    std::normal_distribution<float> coordinate(0.0f, 50.0f);
    for (size_t i = 0; i < count; ++i) {
        char* record = &bytes[header.size() + i * recordSize];
        for (size_t k = 0; k + 4 <= recordSize; k += 4) {
            const float value = std::round(coordinate(random) * 256.0f) / 256.0f;
            std::memcpy(record + k, &value, 4);
        }
        for (size_t k = recordSize & ~size_t(3); k < recordSize; ++k)
            record[k] = char(random() & 0x3F);
    }
    return bytes;
}

const std::vector<Member>& projectMembers() {
    static const std::vector<Member> members = [] {
        std::vector<Member> out;
        std::mt19937 random(7);
        const std::string ply = "ply\nformat binary_little_endian 1.0\nend_header\n";
        out.push_back(
            {"tracks0.ply", ArchiveSection::PointClouds, true, records(random, kTiePoints, 3, ply)});
        out.push_back(
            {"points0.ply", ArchiveSection::PointClouds, true, records(random, kTiePoints, 16, ply)});
        for (int c = 0; c < kCameras; ++c)
            out.push_back({"projections" + std::to_string(c) + ".ply", ArchiveSection::PointClouds, true,
                           records(random, kProjectionsPerCamera, 12, ply)});
        for (int c = 0; c < kCameras; ++c) {
            std::string jpeg(20000, '\0');
            for (char& b : jpeg)
                b = char(random());
            jpeg[0] = char(0xFF);
            jpeg[1] = char(0xD8);
            out.push_back({"thumb" + std::to_string(c) + ".jpg", ArchiveSection::Thumbnails, false, jpeg});
        }
        out.push_back({"dense_points0.oct", ArchiveSection::DenseClouds, true,
                       records(random, kDensePoints, 10, "OC3")});
        return out;
    }();
    return members;
}

uint64_t totalBytes() {
    uint64_t total = 0;
    for (const Member& m : projectMembers())
        total += m.bytes.size();
    return total;
}

std::string folder() {
    static const std::string dir = [] {
        const auto path =
            std::filesystem::temp_directory_path() / ("lumak_archive_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path / "members");
        return path.string();
    }();
    return dir;
}

double peakMegabytes(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

const std::string kDoc =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document version=\"1.1.0\">\n"
    "  <chunks next_id=\"1\" active_id=\"0\">\n    <chunk id=\"0\" label=\"Chunk 1\" "
    "enabled=\"true\"/>\n  </chunks>\n</document>\n";

bool saveProject(const std::string& path) {
    ProjectArchiveWriter writer;
    ArchiveMembers& members = writer.members();
    members.clear();
    for (const Member& m : projectMembers())
        members.addMember(m.section, m.name, m.compress, m.bytes.size(),
                          [&m](ZipWriter& zip, ProgressCallback*) { return zip.writeString(m.bytes); });
    return writer.writeArchive(kDoc, path, nullptr);
}

void BM_ArchiveSave(benchmark::State& state) {
    const std::string path = folder() + "/project.lkz";
    projectMembers();
    for (auto _ : state) {
        if (!saveProject(path))
            state.SkipWithError("save failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * totalBytes()));
    state.counters["MB"] = double(totalBytes()) / 1e6;
    state.counters["archive_MB"] = double(std::filesystem::file_size(path)) / 1e6;
    state.counters["peak_rss_MB"] = peakMegabytes(RUSAGE_SELF);
}

void BM_ArchiveLoad(benchmark::State& state) {
    const std::string path = folder() + "/project.lkz";
    if (!std::filesystem::exists(path))
        saveProject(path);
    std::vector<std::string> loaded(projectMembers().size());
    for (auto _ : state) {
        const auto workspace = Workspace::create();
        ProjectArchiveReader reader(workspace);
        for (size_t i = 0; i < projectMembers().size(); ++i) {
            const Member& m = projectMembers()[i];
            reader.noteMember(
                m.section, m.name,
                [&loaded, i](ZipReader& zip, const std::string& name, uint64_t size, ProgressCallback*) {
                    return zip.open(name) && zip.readString(loaded[i], size);
                });
        }
        if (!reader.load(path, nullptr))
            state.SkipWithError("load failed");
        benchmark::DoNotOptimize(loaded.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations() * totalBytes()));
    state.counters["peak_rss_MB"] = peakMegabytes(RUSAGE_SELF);
}

// The same members as files, zipped at level 6 with thumbnails stored, and unzipped. Unzipping
// streams every member to /dev/null (decompressed and checked, nothing written to disk), the same
// work as our load, which reads the members into memory.
void writeMemberFiles() {
    static bool written = false;
    if (written)
        return;
    for (const Member& m : projectMembers())
        std::ofstream(folder() + "/members/" + m.name, std::ios::binary) << m.bytes;
    written = true;
}

void BM_ZipProgram(benchmark::State& state) {
    writeMemberFiles();
    const std::string command =
        "cd " + folder() + "/members && rm -f ../cli.zip && zip -q -6 -n .jpg ../cli.zip * ";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("zip failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * totalBytes()));
    state.counters["archive_MB"] = double(std::filesystem::file_size(folder() + "/cli.zip")) / 1e6;
    state.counters["peak_rss_MB"] = peakMegabytes(RUSAGE_CHILDREN);
}

void BM_UnzipProgram(benchmark::State& state) {
    writeMemberFiles();
    if (!std::filesystem::exists(folder() + "/cli.zip"))
        std::system(("cd " + folder() + "/members && zip -q -6 -n .jpg ../cli.zip *").c_str());
    const std::string command = "cd " + folder() + " && unzip -p cli.zip > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0)
            state.SkipWithError("unzip failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations() * totalBytes()));
    state.counters["peak_rss_MB"] = peakMegabytes(RUSAGE_CHILDREN);
}

}  // namespace

BENCHMARK(BM_ArchiveSave)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ArchiveLoad)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_ZipProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_UnzipProgram)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
