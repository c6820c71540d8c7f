#pragma once

// The generated strip that the alignment driver benchmark aligns and that write_colmap_import
// writes for COLMAP's mappers: one definition, so that both sides solve the same scene.

#include "processing/sfm/ring_test_scene.h"

// 300 cameras 0.5 apart along a wall of 2,400 points (each point seen by about 21 cameras, 50,318
// observations), with the ring's noise and wrong observations.
inline RingOptions stripOptions() {
    RingOptions options;
    options.cameras = 300;
    options.points = 2400;
    options.stripSpacing = 0.5;
    return options;
}
