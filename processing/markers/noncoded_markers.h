// Joining non-coded target detections (crosses and circles, which carry no number) across the
// aligned photos of a frame into markers, through the cameras' poses and calibrations.
#pragma once

#include <memory>
#include <vector>

#include "processing/markers/target_detection.h"

class Camera;
class Frame;

// One detection and the per-frame camera whose photo holds it.
struct CameraDetection {
    std::shared_ptr<Camera> camera;
    TargetDetection detection;
};

// What a run of createNonCodedMarkers did: markers made, detections that became their
// projections, and the others.
struct NonCodedMarkerCounts {
    int markers = 0;
    int used = 0;
    int discarded = 0;
};

// Adds a marker "point N" to the frame for every group of detections, in at least two photos,
// that agree on one target, each detection pinned as the marker's projection on its camera.
//
// Every pair of detections on two different aligned cameras (not of one station group) that
// triangulates to a point reprojecting within c = tolerance 8 / 100 + 1 pixels on both proposes a
// target of physical radius (the mean of the detections' angular radii times their distances);
// on station cameras each detection also proposes its viewing direction, for the other cameras of
// its group. A proposal is supported by every detection that reprojects within 2c and whose size
// is within 10 % of the proposal's. Greedily, the proposal with the most supporting detections
// (at most one per camera; then the smaller sum of squared errors, then the earlier one) becomes
// a marker and takes its detections, until no proposal keeps two. Detections on unaligned
// cameras, and those within 5 pixels of a projection the frame's markers already have on that
// camera, are discarded. Detections are in camera order, then detection order; positions in the
// convention in which pixel i covers [i, i + 1). The cost grows with the cube of their number.
//
// Prints "created M markers (U projections used, D projections discarded)" on standard output.
NonCodedMarkerCounts createNonCodedMarkers(Frame& frame, const std::vector<CameraDetection>& detections,
                                           int tolerance);
