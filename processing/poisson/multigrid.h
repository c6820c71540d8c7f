#pragma once

#include <functional>
#include <vector>

// The schedule of the slice-pipelined Gauss-Seidel relaxation of one depth (Octree::relaxDepth in
// octree.h). The sweep runs from the top z slice down; a slice's matrix is built when the front
// reaches it, and every step relaxes the slices front, front + 2, ... up to the back of a window
// of 2 x sweeps - 1 slices, so each slice gets exactly `sweeps` sweeps while only the window's
// matrices exist at once.

namespace poisson6 {

// The number of slices whose colour classes are kept: min(2 x sweeps - 1, slices).
inline int sliceWindow(int slices, int sweeps) {
    return 2 * sweeps - 1 < slices ? 2 * sweeps - 1 : slices;
}

// The number of slice matrices kept; slice s lives in entry s mod this. On a team of more than
// one thread the ring holds team more (at most one per slice), so that the builds and sweeps
// can drift apart instead of moving in lock-step.
inline int sliceRingSize(int slices, int sweeps, int team = 1) {
    const int window = sliceWindow(slices, sweeps);
    const int ring = window + (team > 1 && sweeps > 0 ? team : 0);
    const int kept = ring < slices ? ring : slices;
    return kept > 1 ? kept : 1;
}

// Runs the schedule over slices slices: for step = 1 .. slices + 2 sweeps - 2, with the front
// moving from the top slice down one slice a step, build(front) when the front lies inside
// [0, slices), then relax(s) for s = front, front + 2, ... up to the back (2 (sweeps - 1) slices
// behind the front) where s lies inside, then stepDone(step, total steps).
void runSlicePipeline(int slices, int sweeps, const std::function<void(int)>& build,
                      const std::function<void(int)>& relax, const std::function<void(int, int)>& stepDone);

// The same builds and relaxations as runSlicePipeline, on a team of team threads that take them as
// they become ready, with ringSize matrices (at least sliceWindow): build(slice, thread) once its
// ring entry's last slice has had all its sweeps; a slice's k-th relax(slice, thread) after its
// build, after slice + 1's k-th and slice - 2's (k - 1)-th (or slice 0's when slice < 2). A
// relaxation thus reads every coupled slice (up to two slices away) in the state the serial
// schedule gives it, so the results are the same bits at any team size; threads meet only at one
// lock per task, never at a barrier. stepDone(step, total steps) runs on the calling thread for
// every step of the serial schedule, in order, once all its work is done. When a callback throws,
// the threads stop taking tasks and the first exception is raised again on the calling thread.
// heard (may be empty) runs on the calling thread after each slicePipelineHeardMs it waited for
// the others' work, where a cancel may be thrown like stepDone's: one slow slice holds up every
// step for a second or more. A team of one (or no sweeps) runs runSlicePipeline.
void runSlicePipelineParallel(int slices, int sweeps, int ringSize, int team,
                              const std::function<void(int, int)>& build,
                              const std::function<void(int, int)>& relax,
                              const std::function<void(int, int)>& stepDone,
                              const std::function<void()>& heard = {});
constexpr int slicePipelineHeardMs = 50;

// What one relaxation did, per slice of the depth (for tests and diagnostics).
struct SliceRelaxationTrace {
    int steps = 0;
    int ringSize = 0;
    // Per slice: matrix builds, sweeps, rows built and rows relaxed (over all sweeps).
    std::vector<int> builds;
    std::vector<int> sweeps;
    std::vector<int> rowsBuilt;
    std::vector<int> rowsRelaxed;
    // Sweeps that found another slice's matrix in their ring entry (always 0).
    int staleMatrices = 0;
};

}  // namespace poisson6
