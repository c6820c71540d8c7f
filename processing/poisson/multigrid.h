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

// The number of slice matrices kept; slice s lives in entry s mod this.
inline int sliceRingSize(int slices, int sweeps) {
    const int window = sliceWindow(slices, sweeps);
    return window > 1 ? window : 1;
}

// Runs the schedule over slices slices: for step = 1 .. slices + 2 sweeps - 2, with the front
// moving from the top slice down one slice a step, build(front) when the front lies inside
// [0, slices), then relax(s) for s = front, front + 2, ... up to the back (2 (sweeps - 1) slices
// behind the front) where s lies inside, then stepDone(step, total steps).
void runSlicePipeline(int slices, int sweeps, const std::function<void(int)>& build,
                      const std::function<void(int)>& relax, const std::function<void(int, int)>& stepDone);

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
