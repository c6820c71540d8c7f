#!/usr/bin/env bash
# COLMAP's side of bench_dense_cloud's BM_FusionWhole: the benchmark writes its eight analytic
# depth maps (with normals from neighbouring depths, grey photos and the cameras) in COLMAP's
# workspace layout, then stereo_fusion fuses them, timed alone, at the given thread count. The
# workspace is written while fusionInput() prepares the depth maps, before any timing. COLMAP's
# time is the whole process, so it includes reading the maps and photos back from the (temporary)
# workspace, which ours holds in memory.
#
# usage: colmap_fusion.sh [build folder (build/bench)] [threads (1)]
set -euo pipefail

build=${1:-build/bench}
threads=${2:-1}
bench="$build/processing/dense/bench_dense_cloud"
command -v colmap >/dev/null || { echo "colmap not found: run scripts/install-deps.sh --bench" >&2; exit 1; }
[ -x "$bench" ] || { echo "$bench not found: run make bench" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
LUMAK_COLMAP_WORKSPACE="$work" OMP_WAIT_POLICY=passive "$bench" --benchmark_filter="BM_FusionWhole/$threads/" \
  --benchmark_min_time=0.5

now() { date +%s.%N; }
start=$(now)
colmap stereo_fusion --workspace_path "$work" --workspace_format COLMAP --input_type geometric \
  --output_path "$work/fused.ply" --StereoFusion.num_threads "$threads" >"$work/fusion.log" 2>&1
end=$(now)
points=$(grep -a -m1 '^element vertex' "$work/fused.ply" | awk '{print $3}')
echo "COLMAP $(colmap help 2>&1 | awk '/COLMAP/ {print $2; exit}') stereo_fusion, $threads threads:" \
  "$(echo "$start $end" | awk '{printf "%.0f", ($2 - $1) * 1000}') ms, $points points"
