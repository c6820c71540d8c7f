// The two files a BINGO adjustment reads beside its image coordinates: the camera file (camera
// constants, the GPS/IMU file reference, control points) and the GPS/IMU file (reference position
// and attitude of every photo), both in one local east-north-up frame at the cameras' mean
// reference position.
#pragma once

#include <ostream>
#include <string>

#include "numerics/matrix.h"

class Chunk;
class Frame;

namespace camera_exchange {

// What both files share, computed once per export from the chunk-wide cameras.
struct BingoReferenceFrame {
    // Some camera has its reference rotation set.
    bool hasRotations = false;
    // The mean reference location (chunk coordinate system) of the cameras that have one.
    vector3d mean;
    // World (geocentric) coordinates to local east, north, up at the mean; the identity for a
    // local coordinate system.
    matrix4d local;
};
BingoReferenceFrame bingoReferenceFrame(const Chunk& chunk);

struct BingoCompanionSettings {
    int precision = 3;
    bool useLabels = false;
    bool exportMarkers = false;
    bool exportGeoin = true;
    bool exportGps = false;
    std::string geoinPath = "geoin.dat";
    std::string gpsPath = "gps-imu.dat";
};

// The camera file: the CAPA line of every sensor of the frame's cameras, the GPS/IMU section
// (exportGps; its FILE line names gpsPath as given) and the control points (exportMarkers: the
// frame's markers with a reference location, in the local frame). Lines end with CR LF. False,
// writing nothing, without a chunk or when a frame camera has no sensor; false when the stream
// has failed by the end.
bool writeBingoCameraFile(const Frame& frame, std::ostream& out, const BingoReferenceFrame& reference,
                          const BingoCompanionSettings& settings);

// The GPS/IMU file: a header, an empty line, then one row per frame camera with a reference
// location: its reference pose in the local frame, position with 3 digits and, when the chunk
// has rotations, phi, omega, kappa in degrees with 4. False without a chunk or when the stream
// has failed by the end.
bool writeBingoGpsFile(const Frame& frame, std::ostream& out, const BingoReferenceFrame& reference,
                       const BingoCompanionSettings& settings);

// Writes the files the settings ask for, each path joined to the folder of matchPath when
// relative: the camera file first, and the GPS/IMU file only when that succeeded. False when a
// file cannot be opened or written, or without a chunk.
bool writeBingoCompanions(const Frame& frame, const std::string& matchPath,
                          const BingoCompanionSettings& settings);

}  // namespace camera_exchange
