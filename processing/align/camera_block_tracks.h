#pragma once

// Moving tie-point tracks between the frames' sparse point clouds and a camera
// block, and the triangulated points back.
//
// Global track ids: each frame's cloud numbers its tracks from 0; the block
// numbers them across frames, a frame's track t getting the id offset + t,
// where offset is the sum of the track counts of the earlier frames that have
// a point cloud (frames without one add nothing and take no part).

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "processing/sfm/camera_block.h"

class Chunk;
class PointCloud;

// Replaces observations with the projections of one camera of the cloud:
// camera = cameraKey, track = the projection's track index in the cloud, x and
// y in pixels as stored. Empty when the cloud holds no projections for the key
// or they cannot be loaded (they are loaded on demand).
void readCameraProjections(const PointCloud& pointCloud, std::int32_t cameraKey,
                           std::vector<BlockObservation>& observations);

// Replaces the block's tracks and observations (tracks, ofs, obs, fre) with
// those of the block's cameras in every frame's point cloud, by global track
// id, and empties its points and lines. Tracks seen once go to fre. The
// projections of each frame are read in parallel over the cameras; an error in
// a worker stops the remaining ones and is raised again, as itself, on the
// calling thread. loadCameras must have filled the cameras.
void loadTracks(CameraBlock& block, const std::shared_ptr<Chunk>& chunk);

// loadTracks, then rebuildPoints, then the stored coordinates: a block point
// (line) whose track has a valid point in its frame's cloud (in the group
// points of its station's group key) takes that point's coordinates and the
// valid flag; the others stay at zero, not valid, for triangulation. Stored
// points must be in ascending track order, as a clean cloud holds them; those
// that are not, or whose track index lies past the cloud's track count, find no
// block point.
void loadPoints(CameraBlock& block, const std::shared_ptr<Chunk>& chunk);

// Rebuilds the block's track table with the projections of the block cameras whose keys are in
// cameraKeys added to what it holds (cameras appended by appendCameras, say): frame by frame,
// the existing observations of the frame's global ids and those cameras' projections, read in
// parallel, go through addObservations, so a track seen once before may now be tracked. Points
// and lines are left for rebuildPoints. Observations whose global id belongs to no frame are
// dropped. Prints "projections loaded in <seconds> sec" and "tracks initialized in <seconds>
// sec" per frame. An error in a worker is raised again on the calling thread, the block left
// partly rebuilt. Nothing happens without a chunk.
void extendTracks(CameraBlock& block, const std::shared_ptr<Chunk>& chunk,
                  const std::set<std::int32_t>& cameraKeys);

// Writes the block's valid points back: every frame's cloud loses all its
// group point lists and gets as points exactly the valid block points of its
// tracks (flags 1, so any selection is cleared; possibly none), and as group
// points of each station's group key the valid lines of that station, when
// there are any. Recounts the valid points, signals each cloud modified and
// prints "coordinates applied in <seconds> sec". The block is not changed.
void applyPoints(const CameraBlock& block, const std::shared_ptr<Chunk>& chunk);
