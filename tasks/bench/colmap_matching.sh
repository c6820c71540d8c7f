#!/usr/bin/env bash
# COLMAP's side of BM_MatchPhotosTask (bench_tasks): feature_extractor and exhaustive_matcher on
# the twelve monstree photos, in a temporary database, at one thread and at the given count.
# Same work as the task's defaults: full resolution (first octave 0, no upsampling), at most
# 40,000 features per photo, every pair matched and geometrically verified; CPU only (no GPU on
# the benchmark machine). Both run under taskset on as many cores as threads are asked for, since
# their thread pools size themselves by the machine's cores. Prints wall times.
#
# usage: colmap_matching.sh [threads for the second run (all cores)] [photo folder]
set -euo pipefail

threads=${1:-$(nproc)}
# The shared photos beside the repository, or beside the folder of its worktrees.
root=$(cd "$(dirname "$0")/../.." && pwd)
photos=${2:-$root/../shared/data/monstree}
[ -d "$photos" ] || [ -n "${2:-}" ] || photos=$root/../../shared/data/monstree
command -v colmap >/dev/null || { echo "colmap not found: run scripts/install-deps.sh --bench" >&2; exit 1; }
[ -d "$photos" ] || { echo "no photos in $photos" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
now() { date +%s.%N; }

run() {
  local n=$1 database="$work/database_$1.db" t0 t1 t2
  t0=$(now)
  taskset -c "0-$((n - 1))" colmap feature_extractor --database_path "$database" --image_path "$photos" \
    --ImageReader.single_camera 1 --SiftExtraction.use_gpu 0 --SiftExtraction.num_threads "$n" \
    --SiftExtraction.first_octave 0 --SiftExtraction.max_num_features 40000 >"$work/extract_$n.log" 2>&1
  t1=$(now)
  taskset -c "0-$((n - 1))" colmap exhaustive_matcher --database_path "$database" --SiftMatching.use_gpu 0 \
    --SiftMatching.num_threads "$n" >"$work/match_$n.log" 2>&1
  t2=$(now)
  echo "COLMAP, $n threads: extraction $(echo "$t1 - $t0" | bc) s, matching $(echo "$t2 - $t1" | bc) s," \
    "total $(echo "$t2 - $t0" | bc) s"
}

echo "COLMAP $(colmap help 2>&1 | awk '/COLMAP/ {print $2; exit}'), photos in $photos"
run 1
[ "$threads" -eq 1 ] || run "$threads"
