#pragma once

// Calibration of a two-lens stereo pair on a fixed rig: both cameras share a
// baseline along the x axis, the right camera is turned about y by the
// convergence angle b, and both are rolled about z by c with opposite signs.
// Focal lengths, principal points, the roll and a shared radial distortion are
// fitted to the pair's matches; the result is scaled by the recorded baseline.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "numerics/matrix.h"

class Camera;
class CameraBase;
class Chunk;
class MetaData;
class PointCloud;
class ProgressCallback;

// The rig parameters. Angles in radians; pixel values in pixels.
struct StereoRig {
    double a = 0;  // carried and printed, enters no projection
    double b = 0;  // convergence of the right camera about the y axis
    double c = 0;  // roll about the z axis, +c left, -c right
    double fLeft = 0, fRight = 0;
    double cxLeft = 0, cyLeft = 0;
    double cxRight = 0, cyRight = 0;
    double k1 = 0, k2 = 0;  // shared by both cameras
    int32_t optimiseA = 0, optimiseB = 0, optimiseC = 0;
    int32_t radialCount = 0;  // 0, 1 or 2: how many of k1, k2 are free
};

// Row-major rotations of the two cameras; each derivative output may be null
// (dLeftC: of the left rotation by c; dRightB, dRightC: of the right one).
void stereoRotations(const StereoRig& rig, double* left, double* right, double* dLeftC = nullptr,
                     double* dRightB = nullptr, double* dRightC = nullptr);

// Pixel of the homogeneous rig point X (x, y, z, w) in camera 0 (left, centre
// at the origin) or 1 (right, centre (1, 0, 0)), with the radial distortion.
// df and dcy are added to the left focal length and vertical principal point
// and subtracted from the right ones. False when the point lies in the
// camera's principal plane.
bool projectStereoPoint(const StereoRig& rig, int camera, const double* X, double df, double dcy,
                        double* pixel);

// The model the rig adjustment fits. Its shared parameters are, in this order, the angles a, b
// and c that the rig marks free, df, dcy, and the free radial terms (k1, then k2); their count is
// stereoRigParameterCount. The predictions of a point X are the left and right pixels (left u,
// left v, right u, right v; zeros for a camera whose principal plane holds X). The Jacobian holds,
// for each shared parameter and then each of X's four coordinates, the derivatives of the four
// predictions.
int stereoRigParameterCount(const StereoRig& rig);
void stereoRigPredictions(const StereoRig& rig, const double* shared, const double* X, double* pixels);
void stereoRigJacobian(const StereoRig& rig, const double* shared, const double* X, double* jacobian);

// Whether the first photo's Exif make marks a two-lens camera whose pairs take
// the rig model.
bool isStereoRigMake(const std::string& make);

// The alignment of a stereo chunk on the rig. Takes this path only when the
// chunk is a stereo chunk, exactly two cameras are selected and the first
// camera's photo has a two-lens make; reads the convergence angle (degrees)
// and baseline of the second photo's metadata, calibrates the pair with radial
// distortion on and applies the calibrations and transforms to the chunk.
// False, with the chunk unchanged, when the path does not apply or the pair
// cannot be calibrated.
bool alignStereoChunk(Chunk& chunk, std::vector<std::shared_ptr<CameraBase>> selected,
                      ProgressCallback* progress);

class StereoPairCalibrator;
// The rig inputs a photo's metadata records: the convergence angle from "MPF/ConvergenceAngle"
// (degrees, turned into radians; 0 when missing) and, when present, the baseline from
// "MPF/BaselineLength".
void readStereoRigMetadata(const MetaData& meta, StereoPairCalibrator& calibrator);

class StereoPairCalibrator {
public:
    StereoPairCalibrator() = default;

    // Calibrates the two cameras (left first) from the tracks they share in the
    // frame's point cloud. True when some point was reconstructed: the results
    // are then in the two maps and the cloud's points replaced. False with
    // nothing stored otherwise. progress is accepted and not used. A baseline
    // of 0 (no recorded length) is taken as 1 with a warning, so that the
    // result keeps a scale.
    bool calibrateStereoPairs(const std::vector<std::shared_ptr<Camera>>& cameras, PointCloud& pointCloud,
                              ProgressCallback* progress);

    // The matches of the two cameras: tracks present in both projection lists.
    bool loadStereoMatches(const std::vector<std::shared_ptr<Camera>>& cameras, const PointCloud& pointCloud);
    // The user calibration of the camera's sensor, the known-model calibration,
    // or the sensor's initial one; false without a sensor.
    static bool initialStereoCalibration(const Camera& camera, Calibration& calibration);

    // Steps 3 to 8 on the loaded matches: the rig set up from the two initial
    // calibrations, inliers selected, points triangulated and the rig adjusted
    // with the refinement passes. Returns the number of valid matches.
    uint64_t solveStereoRig(const Calibration& left, const Calibration& right, double leftHeight);

    // Fundamental-matrix inliers (seven-point RANSAC, then gold-standard
    // refinement on the inliers and reselection while the set changes, at most
    // 5 times). Fewer than 8 matches give none. Returns the inlier count.
    uint64_t selectStereoInliers(double threshold);
    void triangulateStereoPoints();
    // Sparse Levenberg-Marquardt over the free rig parameters and the valid points.
    bool adjustStereoRig();
    uint64_t addStereoPoints(double threshold);
    uint64_t removeFarMatches(double threshold);
    // Runs add/remove/adjust up to five times; returns how many rounds ran.
    int refinementPass();

    std::map<int32_t, matrix4d> cameraTransforms;
    std::map<int32_t, Calibration> sensorCalibrations;
    float baseline = 0;
    float convergenceAngle = 0;
    uint8_t radialCalibration = 0;
    std::vector<double> leftPixels;   // packed (x, y)
    std::vector<double> rightPixels;  // packed (x, y)
    std::vector<uint32_t> trackIds;
    uint64_t matchCount = 0;
    std::vector<double> points;  // packed (x, y, z, w)
    std::vector<uint8_t> valid;
    StereoRig rig;
    int refinementPasses = 0;  // refinement passes run by the last solve

private:
    void projectionMatrices(double* P, double* Q) const;
    void storeStereoCamera(const Camera& camera, const double* K, const double* R, const double* C);
};
