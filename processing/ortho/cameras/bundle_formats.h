// Camera exports that carry the tie points with the cameras: the bundle file ("# Bundle file
// v0.3") and the tracker text export.
#pragma once

#include <ctime>
#include <memory>
#include <ostream>

#include "camera/calibration_convert.h"

class Chunk;
class WorldTransform;

// The frame's camera list (unaligned and sensor-less cameras as five "0 0 0" lines), the valid
// tie points with their track colours and observations relative to the image centre, y up.
// False, with nothing written, without a chunk, an active frame, a point cloud, or its point or
// track data; false also when the stream has failed by the end. A point whose track lies past
// the colour table is written black without observations.
bool writeCamerasBundler(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world, std::ostream& out);

// One line per aligned camera with a sensor (rotation transposed, position, focal length in
// millimetres when the film back is known for the whole sequence, else in pixels) and the valid
// tie points with the given digits after the point. False, with nothing written, without a
// chunk, an active frame or an exportable camera; false also when the stream has failed.
bool writeCamerasBoujou(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world, std::ostream& out,
                        int pointPrecision, const std::tm& date = localTimeNow());
