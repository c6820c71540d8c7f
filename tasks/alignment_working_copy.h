// Steps that change a chunk's alignment or tie points work on a copy and hand their result over
// only when they succeed, so that a step that fails or is cancelled leaves the chunk as it was
// (its cameras, tie points, dense clouds and models still there).
#pragma once

#include <memory>

class Chunk;
class Frame;

// A free-standing copy of the chunk for such a step: the chunk-wide records (sensors, cameras,
// markers, scale bars, region, transform, coordinate system), the active frame index and every
// frame with its cameras' images, marker projections and (withTiePoints) a copy of its tie
// points, but without depth maps, dense clouds or models. It belongs to no workspace, so no view
// sees its changes. Costs one copy of the tie points and of the cameras' masks and thumbnails.
// withTiePoints, every part of the tie points is read first (tiePointsRead): null when one does
// not read, for the step to fail on, since a copy without it would align on what is left and
// write that back in its place.
std::shared_ptr<Chunk> alignmentWorkingCopy(const Chunk& chunk, bool withTiePoints = true);

// Reads every part of every frame's tie points (tracks, points, group points, each camera's
// projections): false at the first that does not read, which the read names on the console and
// notes as the file refusal of the thread (noteFileRefusal), for a job to name as its reason.
bool tiePointsRead(const Chunk& chunk);
// The same for one frame's tie points: for every step that reads them, which on a part left
// unread would build on the rest.
bool tiePointsRead(const Frame& frame);

// The result of the step on the working copy, into the chunk, through the setters that announce
// each change: every sensor's adjusted calibration, every camera's pose (aligned or not), the
// region, the chunk transform, every frame's tie points (the copy's clouds are moved over, a
// frame without one loses its own) and the chunk's metadata (the copy's map). Sensors and cameras
// whose values did not change are not touched. With dropDependent, the depth maps, dense clouds
// and models, which were made for the old poses, are cleared afterwards.
void adoptAlignment(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<Chunk>& working,
                    bool dropDependent);
