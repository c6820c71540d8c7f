#pragma once

// The transform of a camera block from its reference data: camera reference
// locations, marker references and scale-bar lengths. The block's cameras,
// stations and tie points stay as they are; markers get positions.

#include "processing/sfm/camera_block.h"

// For every marker, from its projections on valid (aligned) cameras: with
// fewer than two, valid is cleared; when all come from one station, a unit
// direction (the normalised mean of the world-space rays) with singleStation
// set; otherwise the point triangulated from all rays (numerics
// triangulatePoint), singleStation clear. Rays meeting only at infinity leave
// the marker invalid. Projections naming no camera of the block are ignored.
void triangulateMarkers(CameraBlock& block);

// The members CameraBlock::fitTransform, estimateReferenceTransform and optimizeTransform
// (declared in camera_block.h) live in reference_transform.cpp.
