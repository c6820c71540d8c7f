#pragma once

// What the bundle adjustment of a camera block adjusts and measures: the working records of
// sensors, stations, cameras and markers, how each changes under an increment of its parameter
// block, the parameterisations of tie points, lines and markers, the constraint records, and
// the evaluation of every residual term with its Jacobian and robust loss.
//
// Every term has r = weight·(predicted − measured) with m rows. An evaluation writes whichever
// of its three outputs is not null: the error 0.5·|r|² (0.5·ρ(|r|²) under a robust loss), the
// negated residual −r, and the m x n Jacobian of r column by column (m doubles per column).
// The columns follow the term's free blocks in the order given at each evaluation, each block's
// columns in the order of its parameters; a record that is fixed (a sensor without flags) has
// no block and no columns. Evaluations only read their inputs and allocate nothing, so several
// threads may evaluate different terms at once.
//
// Pixels are those of Calibration::error, the projected minus the observed position, with the
// centre of the top-left pixel at (0.5, 0.5).

#include <cstdint>
#include <vector>

#include "camera/calibration.h"
#include "processing/sfm/camera_block.h"

namespace SFM {

// The calibration parameters a sensor frees; its block holds them in this order, 0x1 and 0x2
// together giving three parameters (f, then fx and fy).
enum FitFlags : std::int32_t {
    kFitF = 0x1,     // fx += d, fy += d·fy/fx (the aspect is kept)
    kFitFxFy = 0x2,  // fx, fy apart
    kFitCxCy = 0x4,
    kFitSkew = 0x8,
    kFitK1 = 0x10,
    kFitK2 = 0x20,
    kFitK3 = 0x40,
    kFitK4 = 0x80,
    kFitP1 = 0x100,
    kFitP2 = 0x200,
    kFitAll = 0x3FF,
};

// Parameters freed by flags (bits past 0x200 count nothing).
int fitParameterCount(std::int32_t flags);

// The settings every term evaluation reads.
struct BlockTermSettings {
    std::int32_t lossKind = 0;  // robust loss of tie points and lines: 0 none, 1 Cauchy, 2 Huber, 3 trivial
    double lossScale = 1.0;     // the scale a of the loss
    double observationWeight = 1.0;
};

struct OptSensor {
    Calibration calibration;
    std::int32_t flags = 0;  // FitFlags; 0 for a fixed sensor
};

// flags = requested (bits past 0x200 dropped), but 0 when the sensor is fixed or its calibration
// is not one of the frame and fisheye types 0 to 3, whose parameters alone have derivatives.
OptSensor makeOptSensor(const BlockSensor& sensor, std::int32_t requested);
void applySensorIncrement(OptSensor& sensor, const double* d);

struct OptStation {
    std::uint8_t fixed = 0;
    // On a sphere the station moves in its tangent plane only and keeps its distance to the
    // centre: it holds the scale of a block without references.
    std::uint8_t onSphere = 0;
    double centre[3] = {0, 0, 0};
    double radius = 0.0;
    double tangent1[3] = {0, 0, 0};
    double tangent2[3] = {0, 0, 0};
    double position[3] = {0, 0, 0};
};

int stationParameterCount(const OptStation& station);  // 0 fixed, 2 on the sphere, else 3
// onSphere = 1 with the given centre, the radius from it to the position, and the tangents.
void setUpSphere(OptStation& station, const double* centre);
// Free: position += d. On the sphere: a step in the tangent plane, put back on the sphere,
// then new tangents.
void applyStationIncrement(OptStation& station, const double* d);

struct OptCamera {
    std::int32_t sensor = 0;    // working index
    std::int32_t station = -1;  // working index
    std::uint8_t fixed = 0;
    // Dk = R·[ek]×, the derivative of R·Rx(d1)·Ry(d2)·Rz(d3) by dk at 0; nine doubles row by row.
    double derivatives[3][9] = {};
    double rotation[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};  // world to camera, row-major
};

void updateCameraDerivatives(OptCamera& camera);
// R = R·Rx(d1)·Ry(d2)·Rz(d3), then new derivatives: a product of rotations stays orthonormal.
void applyCameraIncrement(OptCamera& camera, const double* d);

struct OptMarker {
    double position[3] = {0, 0, 0};  // a unit direction from the station when singleStation
    double projectionWeight = 0.0;
    std::uint8_t fixed = 0;
    std::uint8_t singleStation = 0;
};

int markerParameterCount(const OptMarker& marker);  // 0 fixed, 2 single-station, else 3

// The two tangents of v: n = v normalised; the axis e is y when |n.x| > |n.y|, else x, and z
// instead when |n.z| is below the chosen one's component; second = (e × n) normalised, first =
// n × second. A vector shorter than 1e-20 normalises to zero.
void computeTangents(const double* v, double* first, double* second);

// Compressed coordinates of tie points and markers: u = X·atan(|X|/1000)/(|X|/1000) maps space
// into the ball of radius 1000·π/2, so that points nearly at infinity keep bounded parameters;
// X = u·tan(|u|/1000)/(|u|/1000) maps back. Both are the identity at 0.
constexpr double kCompressionRadius = 1000.0;
void compressPoint(const double* X, double* u);
void expandPoint(const double* u, double* X);
// dX/du at the point X, 3x3 row by row.
void compressedPointJacobian(const double* X, double* dXdu);
// u += d, with |u| held below 1000·π/2: past it the point would come back from infinity on the
// far side.
void applyPointIncrement(double* X, const double* d);
// Whether applyPointIncrement(X, d) would hold u at that bound, taking less than the increment.
bool pointIncrementHitsBound(const double* X, const double* d);
// n = the direction normalised; direction = n + d1·first + d2·second tangent of n, normalised.
void applyDirectionIncrement(double* direction, const double* d);

// Constraint records of the adjustment, in the order their lists are kept.
struct CameraReferenceTerm {
    std::int32_t station = 0;         // working index
    double reference[3] = {0, 0, 0};  // block coordinates
    double weight = 0.0;
};

struct MarkerReferenceTerm {
    std::int32_t marker = 0;  // working index
    double reference[3] = {0, 0, 0};
    double weight = 0.0;
};

struct MarkerProjectionTerm {
    std::uint32_t camera = 0;  // CameraBlock index
    std::uint32_t marker = 0;  // working index
    float x = 0.0f;
    float y = 0.0f;
};

struct ScalebarTerm {
    std::int32_t end0 = 0;  // working index of a marker, or of a station for a camera end
    std::int32_t end1 = 0;
    std::int32_t end0IsCamera = 0;
    std::int32_t end1IsCamera = 0;
    double distance = 0.0;  // block units
    double weight = 0.0;
};

// Hands out a term without robust loss from its residual r = weight·(predicted − measured) of
// rows doubles: the error 0.5·|r|² and the negated residual, each when not null.
void finishTerm(const double* r, int rows, double* error, double* residual);

// Both block optimisers number their constraints across four lists in this order: camera
// references (3 rows), marker references (3), marker projections (2), scale bars (1). The rows
// of constraint id given the four list lengths, 0 past the end.
std::uint64_t constraintRows(std::uint64_t id, const std::uint64_t (&counts)[4]);
// ids = 0 .. count − 1.
void listConstraintIds(std::uint64_t count, std::vector<std::uint64_t>& ids);

// Bar ends closer than this have no direction to differentiate along.
constexpr double kCoincidentBarEnds = 2.220446049250313e-16;  // 2⁻⁵²

// Under a robust loss (tie points and lines) the handed-out residual and Jacobian are scaled so
// that their Gauss-Newton gradient is ρ′ times the plain one (the correction of Triggs et al.,
// "Bundle Adjustment — A Modern Synthesis", 2000); an exact fit (|r| = 0) is handed out plain.
// lossKind values other than 0 to 3 apply no loss.

// Tie-point observation of X from a camera: 2 rows; blocks sensor, station, camera, point
// (3 compressed parameters, always free); observationWeight and the robust loss.
void evaluateTiePointObservation(const OptSensor& sensor, const OptStation& station, const OptCamera& camera,
                                 const double* X, float x, float y, const BlockTermSettings& settings,
                                 double* error, double* residual, double* jacobian);
// Line observation: the projection of R·direction, 2 rows; blocks sensor, camera, line (2
// direction parameters, always free); observationWeight and the robust loss.
void evaluateLineObservation(const OptSensor& sensor, const OptCamera& camera, const double* direction,
                             float x, float y, const BlockTermSettings& settings, double* error,
                             double* residual, double* jacobian);
// Station position − reference: 3 rows; block the station.
void evaluateCameraReference(const CameraReferenceTerm& term, const OptStation& station, double* error,
                             double* residual, double* jacobian);
// Marker position − reference: 3 rows; block the marker (compressed; a marker with a reference
// is never single-station).
void evaluateMarkerReference(const MarkerReferenceTerm& term, const OptMarker& marker, double* error,
                             double* residual, double* jacobian);
// A tie-point observation of the marker with its projection weight and no loss; a
// single-station marker is projected at R·position and has no station block.
void evaluateMarkerProjection(const MarkerProjectionTerm& term, const OptSensor& sensor,
                              const OptStation& station, const OptCamera& camera, const OptMarker& marker,
                              double* error, double* residual, double* jacobian);
// |P0 − P1| − distance: 1 row; blocks the free ends, end0 first. Ends of different kinds, or
// closer than kCoincidentBarEnds, give a zero residual and Jacobian and error 0. The ends are
// never single-station markers (their positions are directions).
void evaluateScalebar(const ScalebarTerm& term, const OptStation* stations, const OptMarker* markers,
                      double* error, double* residual, double* jacobian);

}  // namespace SFM
