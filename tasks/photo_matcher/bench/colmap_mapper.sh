#!/usr/bin/env bash
# COLMAP's side of the structure-from-motion comparison (bench_structure_from_motion is ours), in a
# temporary folder:
#   ring, monstree:  our keypoints and verified tracks (written by write_colmap_import) imported
#                    with feature_importer and matches_importer (--match_type inliers), then the
#                    mapper, timed alone;
#   monstree whole:  feature_extractor, exhaustive_matcher and mapper on the photos, timed each.
# Every case starts from the block's calibration (RADIAL, one camera for all images). Prints wall
# times, and per model the registered images and mean reprojection error of model_analyzer.
#
# usage: colmap_mapper.sh [build folder (build/bench)] [threads (4)] [folder written by write_colmap_import]
# Without the last argument the files are written afresh (the monstree photos are matched again).
set -euo pipefail

build=${1:-build/bench}
threads=${2:-4}
writer="$build/tasks/photo_matcher/write_colmap_import"
command -v colmap >/dev/null || { echo "colmap not found: run scripts/install-deps.sh --bench" >&2; exit 1; }
[ -x "$writer" ] || { echo "$writer not found: run make bench" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${3:-}" ]; then
  cp -r "$3/ring" "$3/monstree" "$work/"
else
  "$writer" "$work" >"$work/writer.log"
fi

now() { date +%s.%N; }
seconds() { echo "$1 $2" | awk '{printf "%.2f", $2 - $1}'; }

# Registered images and mean reprojection error of every model the mapper wrote.
analyze() {
  local models=$1 found=0
  for model in "$models"/*/; do
    [ -f "$model/images.bin" ] || continue
    found=1
    colmap model_analyzer --path "$model" 2>&1 |
      awk -v m="$(basename "$model")" '
        /Registered images:/ {r = $NF}
        /Mean reprojection error:/ {e = $(NF)}
        END {sub(/px/, "", e); printf "  model %s: registered images %s, mean reprojection error %s px\n", m, r, e}'
  done
  [ $found -eq 1 ] || echo "  no model"
}

mapper() {
  local database=$1 images=$2 output=$3
  mkdir -p "$output"
  colmap mapper --database_path "$database" --image_path "$images" --output_path "$output" \
    --Mapper.num_threads "$threads" >"$output.log" 2>&1
}

# The importers, then the mapper alone timed.
imported_case() {
  local name=$1 images=$2 list=$3 folder="$work/$1"
  local database="$folder/database.db"
  local list_option=()
  [ -n "$list" ] && list_option=(--image_list_path "$list")
  colmap feature_importer --database_path "$database" --image_path "$images" "${list_option[@]}" \
    --import_path "$folder/features" --ImageReader.camera_model RADIAL \
    --ImageReader.camera_params "$(cat "$folder/camera_params.txt")" --ImageReader.single_camera 1 \
    >"$folder/import.log" 2>&1
  colmap matches_importer --database_path "$database" --match_list_path "$folder/matches.txt" \
    --match_type inliers --SiftMatching.use_gpu 0 --SiftMatching.num_threads "$threads" \
    >>"$folder/import.log" 2>&1
  local start end
  start=$(now)
  mapper "$database" "$images" "$folder/sparse"
  end=$(now)
  echo "$name (same matches): mapper $(seconds "$start" "$end") s"
  analyze "$folder/sparse"
}

whole_case() {
  local images=$1 list=$2 folder="$work/whole"
  local database="$folder/database.db"
  mkdir -p "$folder"
  local t0 t1 t2 t3
  t0=$(now)
  colmap feature_extractor --database_path "$database" --image_path "$images" --image_list_path "$list" \
    --ImageReader.camera_model RADIAL --ImageReader.camera_params "$(cat "$work/monstree/camera_params.txt")" \
    --ImageReader.single_camera 1 --SiftExtraction.use_gpu 0 --SiftExtraction.num_threads "$threads" \
    >"$folder/extract.log" 2>&1
  t1=$(now)
  colmap exhaustive_matcher --database_path "$database" --SiftMatching.use_gpu 0 \
    --SiftMatching.num_threads "$threads" >"$folder/match.log" 2>&1
  t2=$(now)
  mapper "$database" "$images" "$folder/sparse"
  t3=$(now)
  echo "monstree whole path: extraction $(seconds "$t0" "$t1") s, matching $(seconds "$t1" "$t2") s," \
    "mapper $(seconds "$t2" "$t3") s, total $(seconds "$t0" "$t3") s"
  analyze "$folder/sparse"
}

echo "COLMAP $(colmap help 2>&1 | awk '/COLMAP/ {print $2; exit}'), $threads threads"
imported_case ring "$work/ring/images" ""
monstree_images=$(cat "$work/monstree/image_path.txt")
imported_case monstree "$monstree_images" "$work/monstree/image_list.txt"
whole_case "$monstree_images" "$work/monstree/image_list.txt"
