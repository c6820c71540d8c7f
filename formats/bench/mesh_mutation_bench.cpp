// The long run of the model-format mutation check: every byte and token of our writers' PLY,
// STL and OBJ files mutated (thousands of mutants per format, where the test runs every 11th).
// Each row reads all mutants of one format once per iteration and reports how many were tried,
// refused, read the same, read with one item the mutant holds changed, and read wrongly; a
// wrong read fails the row with the first mutant's index and why.
#include <benchmark/benchmark.h>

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

}  // namespace
