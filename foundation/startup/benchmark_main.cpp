// The main of every benchmark program: the process-wide OpenMP waiting default first, so that the
// figures are those of the programs, then Google Benchmark.
#include <benchmark/benchmark.h>

#include "foundation/openmp_waiting.h"
#include "foundation/output_tap.h"

int main(int argc, char** argv) {
    startup::restartWithOpenMpWaitingDefault(argv);
    installLineOutput();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
