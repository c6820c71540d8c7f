#!/usr/bin/env bash
# MeshLab's filters on the benchmark meshes, through meshlabserver (MeshLab 2020.09; its GLEW start
# needs a display, so it runs under xvfb-run). meshlabserver prints no timings of its own: each
# filter's time is the best of three runs that load the mesh and apply the filter, less the best of
# three that only load it. Nothing is saved.
#
#   meshlab_filters.sh <mesh_bench_write_meshes> <work folder>
set -euo pipefail

writer=$1
work=$2
mkdir -p "$work"
"$writer" "$work" > /dev/null

script() {  # one filter (or none) as a MeshLab filter script
  echo '<!DOCTYPE FilterScript>'
  echo '<FilterScript>'
  [ -n "$1" ] && echo "$1"
  echo '</FilterScript>'
}

best_seconds() {  # mesh, script file: the best wall time of three meshlabserver runs
  local best=""
  for _ in 1 2 3; do
    local start end
    start=$(date +%s.%N)
    xvfb-run -a meshlabserver -i "$1" -s "$2" > /dev/null 2>&1
    end=$(date +%s.%N)
    best=$(echo "$start $end ${best:-1e9}" | awk '{t = $2 - $1; print (t < $3 ? t : $3)}')
  done
  echo "$best"
}

declare -A filters=(
  [duplicate_faces]='<filter name="Remove Duplicate Faces"/>'
  [zero_area_faces]='<filter name="Remove Zero Area Faces"/>'
  [topological_measures]='<filter name="Compute Topological Measures"/>'
  [area_volume]='<filter name="Compute Geometric Measures"/>'
  [close_holes]='<filter name="Close Holes"><Param type="RichInt" value="100" name="MaxHoleSize"/><Param type="RichBool" value="false" name="Selected"/><Param type="RichBool" value="false" name="NewFaceSelected"/><Param type="RichBool" value="false" name="SelfIntersection"/></filter>'
)
declare -A meshes=(
  [duplicate_faces]=defective [zero_area_faces]=torus [topological_measures]=defective
  [area_volume]=torus [close_holes]=holed
)

script "" > "$work/load.mlx"
for millions in 1 10; do
  declare -A load=()
  for kind in torus defective holed; do
    load[$kind]=$(best_seconds "$work/${kind}_${millions}M.ply" "$work/load.mlx")
  done
  for name in duplicate_faces zero_area_faces topological_measures area_volume close_holes; do
    script "${filters[$name]}" > "$work/$name.mlx"
    kind=${meshes[$name]}
    total=$(best_seconds "$work/${kind}_${millions}M.ply" "$work/$name.mlx")
    echo "$name ${millions}M faces ($kind): $(echo "$total ${load[$kind]}" | awk '{printf "%.0f ms (load %.0f ms)", 1000 * ($1 - $2), 1000 * $2}')"
  done
done
