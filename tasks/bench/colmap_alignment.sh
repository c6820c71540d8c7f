#!/usr/bin/env bash
# COLMAP's side of bench_tasks' BM_AlignCamerasTask and BM_OptimizeCamerasTask: the monstree
# keypoints and verified tracks that write_colmap_import writes (the tracks both benchmarks start
# from) imported with feature_importer and matches_importer (--match_type inliers, not timed), the
# mapper timed alone, then bundle_adjuster on the mapper's first model timed alone. Every run starts
# from the block's calibration (RADIAL, one camera for all images). bundle_adjuster sizes its
# thread pool by the machine's cores, so it runs under taskset on as many cores as threads asked.
# Prints wall times, registered images and model_analyzer's mean reprojection error.
#
# usage: colmap_alignment.sh [build folder (build/bench)] [threads (1)]
set -euo pipefail

build=${1:-build/bench}
threads=${2:-1}
writer="$build/tasks/photo_matcher/write_colmap_import"
command -v colmap >/dev/null || { echo "colmap not found: run scripts/install-deps.sh --bench" >&2; exit 1; }
[ -x "$writer" ] || { echo "$writer not found: run make bench" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$writer" "$work" >"$work/writer.log"
folder="$work/monstree"
images=$(cat "$folder/image_path.txt")

now() { date +%s.%N; }
seconds() { echo "$1 $2" | awk '{printf "%.2f", $2 - $1}'; }
analyze() {
  colmap model_analyzer --path "$1" 2>&1 | grep -E "Registered images|Mean reprojection error" | sed 's/^.*\] /    /'
}

colmap feature_importer --database_path "$folder/database.db" --image_path "$images" \
  --image_list_path "$folder/image_list.txt" --import_path "$folder/features" \
  --ImageReader.camera_model RADIAL --ImageReader.camera_params "$(cat "$folder/camera_params.txt")" \
  --ImageReader.single_camera 1 >"$folder/import.log" 2>&1
colmap matches_importer --database_path "$folder/database.db" --match_list_path "$folder/matches.txt" \
  --match_type inliers --SiftMatching.use_gpu 0 --SiftMatching.num_threads "$threads" >>"$folder/import.log" 2>&1

echo "COLMAP $(colmap help 2>&1 | awk '/COLMAP/ {print $2; exit}'), $threads threads"
mkdir -p "$folder/sparse"
start=$(now)
colmap mapper --database_path "$folder/database.db" --image_path "$images" --output_path "$folder/sparse" \
  --Mapper.num_threads "$threads" >"$folder/mapper.log" 2>&1
end=$(now)
echo "monstree (same tracks): mapper $(seconds "$start" "$end") s"
analyze "$folder/sparse/0"

mkdir -p "$folder/adjusted"
start=$(now)
taskset -c "0-$((threads - 1))" colmap bundle_adjuster --input_path "$folder/sparse/0" \
  --output_path "$folder/adjusted" >"$folder/adjuster.log" 2>&1
end=$(now)
echo "monstree (same tracks): bundle_adjuster $(seconds "$start" "$end") s"
analyze "$folder/adjusted"
