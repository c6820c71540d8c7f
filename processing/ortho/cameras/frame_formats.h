// Camera exports with one line (or a short group of lines) per camera: CHAN, Omega Phi Kappa
// text, PATB, BINGO and AeroSys exterior orientation.
#pragma once

#include <memory>
#include <ostream>

class Chunk;
class WorldTransform;

// Each writer takes the chunk, the output transform (null: internal coordinates) and an open
// text stream, sets the number format it needs, ends every line with "\n" and neither flushes
// nor closes the stream. False, with nothing written, when the chunk offers nothing to export;
// false also when the stream has failed by the end, so that a full disk is not taken for a
// written file.

// Frame counter, X, Y, Z, three Euler angles of R·diag(1, -1, -1) in the given order (0 xyz,
// 1 xzy, 2 yxz, 3 yzx, 4 zxy, 5 zyx) and the vertical field of view, all in degrees, with the
// stream's default format. An order outside 0..5 gives false once a camera is exportable.
bool writeCamerasChan(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world, std::ostream& out,
                      int rotationOrder);
bool writeCamerasOpk(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world, std::ostream& out);
bool writeCamerasPatb(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world, std::ostream& out);
bool writeCamerasBingo(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world, std::ostream& out);
bool writeCamerasAeroSys(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world, std::ostream& out);
