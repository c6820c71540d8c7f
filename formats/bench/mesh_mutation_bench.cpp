// The long run of the model-format mutation check: every byte and token of our writers' PLY,
// STL, OBJ, DXF, COLLADA and FBX files mutated (thousands of mutants per format, where the test runs every
// 11th). Each row reads all mutants of one format once per iteration and reports how many were tried,
// refused, read the same, read with one item the mutant holds changed, and read wrongly; a
// wrong read fails the row with the first mutant's index and why.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "formats/mesh/mesh_mutants.h"

namespace {

void BM_MeshMutants(benchmark::State& state) {
    const std::vector<mesh_mutants::Format> formats = mesh_mutants::formats();
    const mesh_mutants::Format& format = formats[size_t(state.range(0))];
    state.SetLabel(format.name);
    mesh_mutants::Tally tally;
    for (auto _ : state)
        tally = mesh_mutants::run(format, 1);
    state.counters["tried"] = double(tally.tried);
    state.counters["refused"] = double(tally.refused);
    state.counters["same"] = double(tally.same);
    state.counters["one_item"] = double(tally.oneItem);
    state.counters["wrong"] = double(tally.wrong.size());
    if (!tally.wrong.empty())
        state.SkipWithError(("read wrongly: " + tally.wrong.front()).c_str());
}
BENCHMARK(BM_MeshMutants)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Iterations(1);

// DXF (3D faces, polyface meshes), COLLADA and FBX through the scene library's child process,
// each mutant a file in a folder of the run's own.
void BM_SceneMeshMutants(benchmark::State& state) {
    const std::string base = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    std::string pattern = (base.empty() ? std::string("/tmp") : base) + "/lumak-mesh-mutants-XXXXXX";
    if (!::mkdtemp(&pattern[0])) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const std::vector<mesh_mutants::Format> formats = mesh_mutants::sceneFormats(pattern);
    const mesh_mutants::Format& format = formats[size_t(state.range(0))];
    state.SetLabel(format.name);
    mesh_mutants::Tally tally;
    for (auto _ : state)
        tally = mesh_mutants::run(format, 1);
    std::filesystem::remove_all(pattern);
    state.counters["tried"] = double(tally.tried);
    state.counters["refused"] = double(tally.refused);
    state.counters["same"] = double(tally.same);
    state.counters["one_item"] = double(tally.oneItem);
    state.counters["wrong"] = double(tally.wrong.size());
    if (!tally.wrong.empty())
        state.SkipWithError(("read wrongly: " + tally.wrong.front()).c_str());
}
BENCHMARK(BM_SceneMeshMutants)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
