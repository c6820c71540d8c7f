// The sensor of a camera that an imported file assigns to none, found or made from the camera's
// size, type and calibrations and from the metadata of its photo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "camera/calibration.h"

class CameraBase;
class Chunk;
class MetaData;

// The label of a sensor made from a photo's metadata: "<model> (<focal> mm)", "<focal> mm" without
// a model, "<model>" without a focal length, "unknown" without either. The model is
// "Exif/Model"; the two stereo models "FinePix REAL 3D W1" and "FinePix REAL 3D W3" get " L" for
// layer 0 and " R" for layer 1. The focal length is "Exif/FocalLength" read as a float, written in
// the shortest stream form (at most six significant digits); a zero one counts as missing. A null
// meta gives "unknown".
std::string sensorLabelFromMeta(const MetaData* meta, int32_t layer);

// Gives camera the first sensor of chunk whose type, size, label, focal length and pixel size
// (from the photo of the camera's object in the chunk's first frame) are equal and whose stored
// calibrations agree with the given ones (either side absent, or equal field by field), else a
// new sensor set up from them. The given calibrations are then set on it (user first, then
// adjusted). Without frames the label is empty and the physical values 0. Nothing happens when
// the camera has a sensor already.
void assignSensorFromMeta(Chunk& chunk, const std::shared_ptr<CameraBase>& camera, int64_t width,
                          int64_t height, int32_t type, bool hasUser, const Calibration& user,
                          bool hasAdjusted, const Calibration& adjusted);
