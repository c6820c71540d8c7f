#!/usr/bin/env bash
# COLMAP's sparse road for bench_tasks_whole_road: feature_extractor, exhaustive_matcher and mapper
# at their defaults on the first N photos of a folder in name order, in a temporary folder, on the
# CPU (no GPU on the benchmark machine), one camera for all photos as the match task groups them by
# their Exif. Each runs with the given thread count on the processors the caller was given (run
# it under taskset: COLMAP sizes some pools by the machine's cores), with OpenMP threads waiting
# passively as ours do. Prints one line a step, "<step> <wall s> <processor s>", then
# "registered <images>". Exits 77 when colmap is not installed.
#
# PHOTO_PATTERN names the photos (*.JPG); CAMERA_MODEL and CAMERA_PARAMS, when set, give the one
# camera's model and starting parameters (--ImageReader.camera_model, --ImageReader.camera_params);
# FIXED_CAMERA=1 keeps them as given (the mapper refines neither focal length nor distortion).
#
# usage: colmap_sparse_road.sh <photo folder> [photos (0 = all)] [threads (usable processors)]
set -euo pipefail

photos=${1:?usage: colmap_sparse_road.sh <photo folder> [photos] [threads]}
count=${2:-0}
threads=${3:-$(nproc)}
command -v colmap >/dev/null || { echo "colmap not found: run scripts/install-deps.sh --bench" >&2; exit 77; }
[ -d "$photos" ] || { echo "no photos in $photos" >&2; exit 1; }

export QT_QPA_PLATFORM=offscreen OMP_WAIT_POLICY=passive
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
find "$photos" -maxdepth 1 -type f -name "${PHOTO_PATTERN:-*.JPG}" -printf '%f\n' | sort >"$work/all.txt"
if [ "$count" -gt 0 ]; then head -n "$count" "$work/all.txt" >"$work/list.txt"; else cp "$work/all.txt" "$work/list.txt"; fi

# Wall and processor seconds (user + system of the step's process) of one step.
TIMEFORMAT='%R %U %S'
step() {
  local name=$1 times
  shift
  times=$({ time "$@" >"$work/$name.log" 2>&1; } 2>&1) || { cat "$work/$name.log" >&2; exit 1; }
  echo "$times" | awk -v name="$name" '{printf "%s %.3f %.3f\n", name, $1, $2 + $3}'
}

camera=()
if [ -n "${CAMERA_MODEL:-}" ]; then camera+=(--ImageReader.camera_model "$CAMERA_MODEL"); fi
if [ -n "${CAMERA_PARAMS:-}" ]; then camera+=(--ImageReader.camera_params "$CAMERA_PARAMS"); fi

mapper=()
if [ "${FIXED_CAMERA:-0}" = 1 ]; then
  mapper+=(--Mapper.ba_refine_focal_length 0 --Mapper.ba_refine_principal_point 0 --Mapper.ba_refine_extra_params 0)
fi

database="$work/database.db"
mkdir -p "$work/sparse"
step extract colmap feature_extractor --database_path "$database" --image_path "$photos" \
  --image_list_path "$work/list.txt" --ImageReader.single_camera 1 "${camera[@]}" \
  --SiftExtraction.use_gpu 0 --SiftExtraction.num_threads "$threads"
step match colmap exhaustive_matcher --database_path "$database" \
  --SiftMatching.use_gpu 0 --SiftMatching.num_threads "$threads"
step map colmap mapper --database_path "$database" --image_path "$photos" --output_path "$work/sparse" \
  --Mapper.num_threads "$threads" "${mapper[@]}"
registered=0
if [ -d "$work/sparse/0" ]; then
  registered=$(colmap model_analyzer --path "$work/sparse/0" 2>&1 | awk '/Registered images/ {print $NF}')
fi
echo "registered ${registered:-0}"
# The matched and verified pairs and the model's points, on standard error for the log.
if command -v sqlite3 >/dev/null; then
  points=0
  if [ -d "$work/sparse/0" ]; then
    points=$(colmap model_analyzer --path "$work/sparse/0" 2>&1 | awk '/Points:/ {print $NF}')
  fi
  echo "colmap pairs $(sqlite3 "$database" 'select count(*) from matches where rows > 0')" \
    "verified $(sqlite3 "$database" 'select count(*) from two_view_geometries where rows > 0')" \
    "points ${points:-0}" >&2
fi
