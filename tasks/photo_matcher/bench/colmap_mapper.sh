#!/usr/bin/env bash
# COLMAP's side of the structure-from-motion comparisons (bench_structure_from_motion and
# bench_align_driver are ours), in a temporary folder:
#   ring, monstree:  our keypoints and verified tracks (written by write_colmap_import) imported
#                    with feature_importer and matches_importer (--match_type inliers), then the
#                    mapper, timed alone;
#   monstree whole:  feature_extractor, exhaustive_matcher and mapper on the photos, timed each;
#   strip:           the strip of bench_align_driver imported the same way, then the mapper (one
#                    incremental model), the hierarchical_mapper, and bundle_adjuster on the
#                    hierarchical model, each timed alone.
# Every case starts from the block's calibration (RADIAL, one camera for all images). Prints wall
# times, and per model the registered images, model_analyzer's mean reprojection error, and the
# mean and RMS reprojection errors recomputed from the model.
#
# hierarchical_mapper cuts the scene into leaves of at most --leaf_max_num_images images (500 by
# default: the 300 strip images would make one leaf and no hierarchy), each widened by
# --image_overlap (50) images; --num_workers mappers reconstruct the leaves in parallel and the
# models are merged, without a final global adjustment. It is given one worker per thread and
# leaves of at most HIERARCHICAL_LEAF_IMAGES (100) images, which cut the strip into one leaf per
# worker at 4 threads; bundle_adjuster then adjusts the merged model. Both size their thread
# pools by the machine's cores whatever --Mapper.num_threads says, so both run under taskset on
# as many cores as threads are asked for.
#
# usage: colmap_mapper.sh [build folder (build/bench)] [threads (4)] [folder written by write_colmap_import]
#                         [cases ("ring monstree whole strip")]
# Without the third argument (or with "") the files are written afresh (the monstree photos are
# matched again).
#
# Environment of the whole case: WHOLE_MAX_FEATURES, the extractor's --SiftExtraction.max_num_features
# (8192, its default; 40000 is our match task's keypoint limit); WHOLE_MATCH_THREADS, the matcher's
# threads (the threads argument). The CPU matcher holds one features1 x features2 int distance
# matrix per thread (6.4 GB at 40,000 x 40,000), so fewer matching threads keep a 40,000-feature
# run within memory.
set -euo pipefail

build=${1:-build/bench}
threads=${2:-4}
cases=${4:-ring monstree whole strip}
leaf_images=${HIERARCHICAL_LEAF_IMAGES:-100}
whole_features=${WHOLE_MAX_FEATURES:-8192}
whole_match_threads=${WHOLE_MATCH_THREADS:-$threads}
writer="$build/tasks/photo_matcher/write_colmap_import"
command -v colmap >/dev/null || { echo "colmap not found: run scripts/install-deps.sh --bench" >&2; exit 1; }
[ -x "$writer" ] || { echo "$writer not found: run make bench" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ -n "${3:-}" ]; then
  cp -r "$3/ring" "$3/strip" "$3/monstree" "$work/"
else
  "$writer" "$work" >"$work/writer.log"
fi

now() { date +%s.%N; }
seconds() { echo "$1 $2" | awk '{printf "%.2f", $2 - $1}'; }
wanted() { [[ " $cases " == *" $1 "* ]]; }

# Mean and RMS reprojection error in pixels over the observations of a model written as text
# (RADIAL cameras), recomputed from its poses, points and calibration: model_analyzer averages
# over points the error stored with each point, which bundle_adjuster leaves as it was and the
# hierarchical merge carries over from the leaves.
reprojection() {
  python3 - "$1" <<'PYTHON'
import math, sys
folder = sys.argv[1]
def rows(name):
    return [l.split() for l in open(folder + "/" + name) if not l.startswith("#")]
cameras = {}
for f in rows("cameras.txt"):
    if f:
        if f[1] != "RADIAL":
            sys.exit("camera model " + f[1] + " is not RADIAL")
        cameras[int(f[0])] = [float(v) for v in f[4:9]]
points = {int(f[0]): [float(v) for v in f[1:4]] for f in rows("points3D.txt") if f}
images = rows("images.txt")
n, total, squares = 0, 0.0, 0.0
for k in range(0, len(images) - 1, 2):
    qw, qx, qy, qz, tx, ty, tz = map(float, images[k][1:8])
    f, cx, cy, k1, k2 = cameras[int(images[k][8])]
    R = [[1 - 2 * (qy * qy + qz * qz), 2 * (qx * qy - qw * qz), 2 * (qx * qz + qw * qy)],
         [2 * (qx * qy + qw * qz), 1 - 2 * (qx * qx + qz * qz), 2 * (qy * qz - qw * qx)],
         [2 * (qx * qz - qw * qy), 2 * (qy * qz + qw * qx), 1 - 2 * (qx * qx + qy * qy)]]
    o = images[k + 1]
    for j in range(0, len(o) - 2, 3):
        if int(o[j + 2]) < 0:
            continue
        X = points[int(o[j + 2])]
        Y = [sum(R[r][c] * X[c] for c in range(3)) + (tx, ty, tz)[r] for r in range(3)]
        x, y = Y[0] / Y[2], Y[1] / Y[2]
        r2 = x * x + y * y
        d = 1 + k1 * r2 + k2 * r2 * r2
        e2 = (f * x * d + cx - float(o[j])) ** 2 + (f * y * d + cy - float(o[j + 1])) ** 2
        total += math.sqrt(e2)
        squares += e2
        n += 1
if n:
    print("recomputed over %d observations: mean %.4f px, RMS %.4f px" % (n, total / n, math.sqrt(squares / n)))
PYTHON
}

# Registered images and mean reprojection error (model_analyzer's, and recomputed with the RMS) of
# every model the mapper wrote.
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
    mkdir -p "$model/text"
    colmap model_converter --input_path "$model" --output_path "$model/text" --output_type TXT >/dev/null 2>&1
    echo "    $(reprojection "$model/text")"
  done
  [ $found -eq 1 ] || echo "  no model"
}

# Keypoints per image of a database: mean, smallest and largest.
features() {
  python3 - "$1" <<'PYTHON'
import sqlite3, sys
rows = [r[0] for r in sqlite3.connect(sys.argv[1]).execute("SELECT rows FROM keypoints")]
if rows:
    print("keypoints per image: mean %.0f, min %d, max %d" % (sum(rows) / len(rows), min(rows), max(rows)))
PYTHON
}

mapper() {
  local database=$1 images=$2 output=$3
  mkdir -p "$output"
  colmap mapper --database_path "$database" --image_path "$images" --output_path "$output" \
    --Mapper.num_threads "$threads" >"$output.log" 2>&1
}

# hierarchical_mapper and bundle_adjuster size their thread pools by the machine's cores, so they
# run on $threads cores only.
on_threads() { taskset -c "0-$((threads - 1))" "$@"; }

hierarchical_mapper() {
  local database=$1 images=$2 output=$3
  mkdir -p "$output"
  on_threads colmap hierarchical_mapper --database_path "$database" --image_path "$images" \
    --output_path "$output" --num_workers "$threads" --leaf_max_num_images "$leaf_images" \
    --Mapper.num_threads "$threads" >"$output.log" 2>&1
}

# The first model of a mapper's output adjusted as a whole (the hierarchical merge ends without a
# global adjustment), written to output/0.
bundle_adjuster() {
  local models=$1 output=$2
  mkdir -p "$output/0"
  on_threads colmap bundle_adjuster --input_path "$models/0" --output_path "$output/0" >"$output.log" 2>&1
}

# feature_importer and matches_importer (not timed) into folder/database.db.
import_case() {
  local folder=$1 images=$2 list=$3
  local list_option=()
  [ -n "$list" ] && list_option=(--image_list_path "$list")
  colmap feature_importer --database_path "$folder/database.db" --image_path "$images" "${list_option[@]}" \
    --import_path "$folder/features" --ImageReader.camera_model RADIAL \
    --ImageReader.camera_params "$(cat "$folder/camera_params.txt")" --ImageReader.single_camera 1 \
    >"$folder/import.log" 2>&1
  colmap matches_importer --database_path "$folder/database.db" --match_list_path "$folder/matches.txt" \
    --match_type inliers --SiftMatching.use_gpu 0 --SiftMatching.num_threads "$threads" \
    >>"$folder/import.log" 2>&1
}

# The imported case run by the given mapper (mapper or hierarchical_mapper) alone timed.
timed_mapper() {
  local name=$1 run=$2 images=$3 output=$4
  local start end
  start=$(now)
  "$run" "$work/$name/database.db" "$images" "$output"
  end=$(now)
  echo "$name (same matches): $run $(seconds "$start" "$end") s"
  analyze "$output"
}

imported_case() {
  local name=$1 images=$2 list=$3
  import_case "$work/$name" "$images" "$list"
  timed_mapper "$name" mapper "$images" "$work/$name/sparse"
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
    --SiftExtraction.max_num_features "$whole_features" >"$folder/extract.log" 2>&1
  t1=$(now)
  colmap exhaustive_matcher --database_path "$database" --SiftMatching.use_gpu 0 \
    --SiftMatching.num_threads "$whole_match_threads" >"$folder/match.log" 2>&1
  t2=$(now)
  mapper "$database" "$images" "$folder/sparse"
  t3=$(now)
  echo "monstree whole path ($whole_features features at most, $whole_match_threads matching threads):" \
    "$(features "$database")"
  echo "monstree whole path: extraction $(seconds "$t0" "$t1") s, matching $(seconds "$t1" "$t2") s," \
    "mapper $(seconds "$t2" "$t3") s, total $(seconds "$t0" "$t3") s"
  analyze "$folder/sparse"
}

echo "COLMAP $(colmap help 2>&1 | awk '/COLMAP/ {print $2; exit}'), $threads threads"
if wanted ring; then imported_case ring "$work/ring/images" ""; fi
monstree_images=$(cat "$work/monstree/image_path.txt")
if wanted monstree; then imported_case monstree "$monstree_images" "$work/monstree/image_list.txt"; fi
if wanted whole; then whole_case "$monstree_images" "$work/monstree/image_list.txt"; fi
if wanted strip; then
  import_case "$work/strip" "$work/strip/images" ""
  timed_mapper strip mapper "$work/strip/images" "$work/strip/sparse"
  timed_mapper strip hierarchical_mapper "$work/strip/images" "$work/strip/hierarchical"
  echo "  (leaves of at most $leaf_images images, $threads workers)"
  if [ -f "$work/strip/hierarchical/0/images.bin" ]; then
    start=$(now)
    bundle_adjuster "$work/strip/hierarchical" "$work/strip/adjusted"
    end=$(now)
    echo "strip (same matches): bundle_adjuster on the hierarchical model $(seconds "$start" "$end") s"
    analyze "$work/strip/adjusted"
  fi
fi
