#!/bin/sh
# Runs each case of the Poisson surface benchmark in a process of its own, so that each reports
# its own peak memory, with OpenMP threads sleeping while they wait; prints the load average
# before and after. Usage: run_poisson_surface_bench.sh <bench_poisson_surface> [filter regex]
set -e
bench=${1:?usage: $0 <bench_poisson_surface binary> [filter]}
filter=${2:-.}
export OMP_WAIT_POLICY=passive
echo "load before: $(cat /proc/loadavg)"
"$bench" --benchmark_list_tests | grep -E "$filter" | while read -r case; do
  "$bench" --benchmark_filter="^${case}\$" --benchmark_counters_tabular=true 2>/dev/null | grep -E "^(BM_|Benchmark)" || true
done
echo "load after: $(cat /proc/loadavg)"
