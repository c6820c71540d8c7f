#pragma once

// Cameras, calibrations and geographic references from a tab-separated aerial survey report
// ("VisionMap Detailed Report (*.txt)"): one line per image with its position, its omega, phi,
// kappa angles and its own calibration in the report's camera model.

#include <istream>
#include <map>
#include <memory>
#include <string>

#include "camera/calibration.h"
#include "numerics/matrix.h"

class Chunk;

// The used columns of one report line (0-based column numbers in brackets); the other columns
// are not kept.
struct DetailedReportRecord {
    std::string name;           // [0] image name
    double latitude = 0.0;      // [8] degrees
    double longitude = 0.0;     // [9] degrees
    double height = 0.0;        // [10] ellipsoidal metres
    double omega = 0.0;         // [14] degrees
    double phi = 0.0;           // [15] degrees
    double kappa = 0.0;         // [16] degrees
    int32_t imageHeight = 0;    // [22] pixels
    int32_t imageWidth = 0;     // [23] pixels
    double f = 0.0;             // [24] focal length, pixels
    double ox = 0.0, oy = 0.0;  // [25], [26] principal point offset from the image centre, pixels
    double k1 = 0.0, k2 = 0.0;  // [27], [28] radial
    double t1 = 0.0, t2 = 0.0;  // [29], [30] tangential
    double m = 0.0;             // [31] affinity magnitude
    double a = 0.0;             // [32] affinity angle, radians

    // The report model's linear part A = [[f(1 + u), f v, W/2 + ox], [f v, f(1 - u), H/2 + oy],
    // [0, 0, 1]] (u = m cos 2a, v = m sin 2a) split as A = K·R: K upper triangular with a
    // positive diagonal (K(2,2) = 1), R a proper rotation about the optical axis. A record whose
    // second row of A is zero gives non-finite values.
    void cameraMatrices(matrix3d& K, matrix3d& R) const;

    // Pixel of the camera-frame point under the report's model: radial k1, k2 and tangential t1,
    // t2 distortion of (X/Z, Y/Z) (0, 0 at Z = 0), then A; pixel edges at 0, W and H.
    ImagePoint project(const vector3d& point) const;
};

// Records keyed by image name; a later line of the same name replaces the earlier one.
//
// The first five lines are skipped whatever they hold, then empty lines and lines starting
// with '#'. Lines end at LF, CR, CR LF or LF CR. Fields are split at tabs (an empty field
// between two tabs counts, a tab ending the line adds none) and lose their trailing spaces; lines
// with fewer than 34 fields are skipped. Numbers are read in the classic notation; a field that
// does not start with a number reads as 0.
std::map<std::string, DetailedReportRecord> readDetailedReport(std::istream& in);

// The frame calibration of a record: W x H, fx = K(0,0), fy = K(1,1), cx = K(0,2), cy = K(1,2),
// skew = K(0,1) of cameraMatrices, k1 and k2, p1 = t1, p2 = t2, distortion limit 1e9. The
// distortion keeps the report's axes while K is turned by R, so the conversion is exact only
// without distortion (see conversionError).
Calibration convertImportedCalibration(const DetailedReportRecord& record);

// Root mean square and largest distance, in pixels, between the report model and the converted
// calibration over a 100 x 100 grid of pixels spanning the image, edges included.
struct ConversionError {
    double mean = 0.0;
    double max = 0.0;
};
ConversionError conversionError(const DetailedReportRecord& record, const Calibration& converted);

// Imports the report into the chunk's active frame. Each camera whose label without its last
// extension names a record and whose image size (from its sensor, 0 x 0 without one) equals the
// record's gets a frame sensor with the converted calibration as user and adjusted calibration
// (shared by cameras whose converted calibrations are equal; labelled "Sensor 1", "Sensor 2", ...;
// each new one logs "Calibration converted, mean error = <m> pix, max error = <x> pix"), the
// geocentric transform of the record's position and angles, and the reference location
// (longitude, latitude, height) and yaw, pitch, roll, marked set. A record whose calibration does
// not convert to finite values leaves its camera alone. The chunk's coordinate system becomes
// "EPSG::4326", the camera offset's location and rotation flags are cleared and sensors that no
// camera of the frame uses are removed.
//
// False only for a null chunk or one without an active frame; true also when nothing matched.
bool importDetailedReport(const std::shared_ptr<Chunk>& chunk, std::istream& in);
