// U3D mesh export and import of 10^6 coloured faces on one thread. No U3D library is packaged,
// so the binary PLY writer and reader on the same model are the floor: the plainest binary mesh
// file through the same model arrays (U3D adds the vertex normals, the bit coder and the scene
// around the mesh). The 3D PDF export of the same model is timed alone: U3D plus one libharu
// page holding it. Files go to /dev/shm so that the disk does not set the figures.
//
// Run pinned, e.g. taskset -c 2 ./bench_u3d_mesh

#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>

#include "document/products/mesh_model.h"
#include "document/products/mesh_ply.h"
#include "formats/bench/mesh_bench_models.h"
#include "formats/bench/point_export_bench_runs.h"
#include "formats/pdf/pdf_u3d_writers.h"
#include "formats/u3d/u3d_mesh_reader.h"
#include "formats/u3d/u3d_writers.h"

namespace {

constexpr int kGrid = 708;  // 2 x 707 x 707 = 999698 faces

// A coloured height field.
std::shared_ptr<MeshModel> colouredGrid() {
    mesh_bench::WavyGrid grid;
    grid.columns = grid.rows = kGrid;
    grid.texture = false;
    grid.colours = mesh_bench::GridColours::columnRowSum;
    const auto model = mesh_bench::wavyGrid(grid);
    model->setHasColours(true);
    return model;
}

const MeshModel& grid() {
    static const std::shared_ptr<MeshModel> model = colouredGrid();
    return *model;
}

std::string outputPath(const char* name) {
    return point_export_bench::outputPath("lumak_u3d_bench_", name);
}

void facesPerSecond(benchmark::State& state) {
    state.counters["faces_per_second"] =
        benchmark::Counter(double(grid().mesh().faces.size()), benchmark::Counter::kIsIterationInvariantRate);
}

template <class Writer>
void timeWrite(benchmark::State& state, Writer& writer, const char* name) {
    const std::string path = outputPath(name);
    for (auto _ : state)
        if (!writer.writeFile(grid(), path, nullptr))
            state.SkipWithError("write failed");
    facesPerSecond(state);
    state.counters["file_bytes"] = double(std::filesystem::file_size(path));
    std::filesystem::remove(path);
}

// The file is written once before timing.
template <class Writer, class Reader>
void timeRead(benchmark::State& state, Writer& writer, Reader& reader, const char* name) {
    const std::string path = outputPath(name);
    if (!writer.writeFile(grid(), path, nullptr)) {
        state.SkipWithError("write failed");
        return;
    }
    for (auto _ : state) {
        const auto model = MeshModel::create();
        if (!reader.readFile(*model, path, nullptr) ||
            model->mesh().faces.size() != grid().mesh().faces.size())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(model->mesh().vertices.data());
    }
    facesPerSecond(state);
    std::filesystem::remove(path);
}

void BM_U3DMeshWrite(benchmark::State& state) {
    MeshWriterU3D writer;
    timeWrite(state, writer, "write.u3d");
}
BENCHMARK(BM_U3DMeshWrite)->Unit(benchmark::kMillisecond);

void BM_PlyMeshWriteBinary(benchmark::State& state) {
    MeshWriterPLY writer;
    writer.binary = true;
    writer.colors = true;
    timeWrite(state, writer, "write.ply");
}
BENCHMARK(BM_PlyMeshWriteBinary)->Unit(benchmark::kMillisecond);

void BM_U3DMeshRead(benchmark::State& state) {
    MeshWriterU3D writer;
    MeshReaderU3D reader;
    timeRead(state, writer, reader, "read.u3d");
}
BENCHMARK(BM_U3DMeshRead)->Unit(benchmark::kMillisecond);

void BM_PlyMeshReadBinary(benchmark::State& state) {
    MeshWriterPLY writer;
    writer.binary = true;
    writer.colors = true;
    MeshReaderPLY reader;
    timeRead(state, writer, reader, "read.ply");
}
BENCHMARK(BM_PlyMeshReadBinary)->Unit(benchmark::kMillisecond);

void BM_Pdf3dMeshWrite(benchmark::State& state) {
    MeshWriterPDF writer;
    writer.comment = "Velmoro Lumakorde";
    timeWrite(state, writer, "write.pdf");
}
BENCHMARK(BM_Pdf3dMeshWrite)->Unit(benchmark::kMillisecond);

}  // namespace
