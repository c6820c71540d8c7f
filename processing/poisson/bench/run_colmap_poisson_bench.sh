#!/bin/sh
# COLMAP 3.8's side of the Poisson surface benchmark: for each case of bench_poisson_surface (the
# same samples, written by its --write-samples mode), runs `colmap poisson_mesher` at the same
# depth with trimming off and colour splatting off (its fastest settings; ours neither trims nor
# colours), at 1 thread and at every processor the process may use (nproc, as the benchmark's own
# rows count them), one process per case. Prints per case the stage seconds that the mesher writes
# into its output's header (tree, constraints, solve, triangles, total), the wall
# seconds and the peak resident memory of the whole process (GNU time), and the faces and largest
# vertex distance from the analytic surface in finest cells (--measure-mesh).
# Usage: run_colmap_poisson_bench.sh <bench_poisson_surface binary> [filter regex on "shape/samples/depth/threads"]
set -e
bench=${1:?usage: $0 <bench_poisson_surface binary> [filter]}
filter=${2:-.}
command -v colmap >/dev/null || { echo "colmap is not installed (make bench installs it)"; exit 1; }
[ -x /usr/bin/time ] || { echo "GNU time (/usr/bin/time) is needed for the peak memory"; exit 1; }
# OpenMP threads sleep while they wait, as in our runner; a case still running after the limit (in
# seconds, default an hour) is reported as such.
export OMP_WAIT_POLICY=passive
limit=${COLMAP_CASE_SECONDS:-3600}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bench=$(realpath "$bench")
# The mesher leaves temporary files in the working folder.
cd "$work"
echo "load before: $(cat /proc/loadavg)"
printf '%-26s %8s %8s %8s %8s %8s %8s %9s %9s %9s\n' case tree_s constr_s solve_s tri_s total_s wall_s peak_MB faces max_dist
for shape in sphere torus; do
  for size in 100000:8 1000000:10; do
    samples=${size%:*}
    depth=${size#*:}
    for threads in $(printf "1\n%s\n" "$(nproc)" | uniq); do
      case="$shape/$samples/$depth/$threads"
      echo "$case" | grep -Eq "$filter" || continue
      "$bench" --write-samples "$shape" "$samples" "$work/samples.ply"
      /usr/bin/time -f '%e %M' -o "$work/time.txt" timeout "$limit" colmap poisson_mesher \
        --input_path "$work/samples.ply" --output_path "$work/mesh.ply" \
        --PoissonMeshing.depth "$depth" --PoissonMeshing.trim 0 --PoissonMeshing.color 0 \
        --PoissonMeshing.num_threads "$threads" >"$work/log.txt" 2>&1 || {
        echo "$case: colmap failed or ran past ${limit} s: $(head -1 "$work/time.txt")"; tail -3 "$work/log.txt"; continue; }
      # The header's comment lines: "#  Tree set in:  2.8 (s),  148.1 (MB)" and the like.
      stages=$(sed -n '/^end_header/q;p' "$work/mesh.ply" | awk -F'[:(]' '
        /Tree set in/ {t=$2} /Constraints set in/ {c=$2} /Linear system solved in/ {s=$2}
        /Got triangles in/ {g=$2} /Total Solve/ {a=$2}
        END {printf "%8.2f %8.2f %8.2f %8.2f %8.2f", t, c, s, g, a}')
      read -r wall peak <"$work/time.txt"
      measure=$("$bench" --measure-mesh "$shape" "$depth" "$work/mesh.ply")
      faces=$(echo "$measure" | awk '{print $2}')
      dist=$(echo "$measure" | awk '{print $4}')
      printf '%-26s %s %8.2f %9.1f %9s %9.3f\n' "$case" "$stages" "$wall" "$(echo "$peak" | awk '{print $1 / 1024}')" "$faces" "$dist"
      rm -f "$work/samples.ply" "$work/mesh.ply"
    done
  done
done
echo "load after: $(cat /proc/loadavg)"
