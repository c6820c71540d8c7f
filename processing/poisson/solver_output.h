#pragma once

#include <cstdint>

// The mesh the Poisson solver hands back to mesh building.

// A vertex of the extracted surface with the value stored there (the sampling depth, which
// trimming reads).
struct SolverVertex {
    float x = 0;
    float y = 0;
    float z = 0;
    float value = 0;
};

// Three indices into the vertex list.
struct SolverTriangle {
    std::int32_t indices[3] = {0, 0, 0};
};
