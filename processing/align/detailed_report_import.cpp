/*
 * Reads camera poses and lens parameters from a tab-separated report and puts them on the cameras
 * of the chunk's current frame. Each report line becomes a record, found again by the camera label
 * without its extension. The record's affine camera matrix is split into an upper triangular K,
 * which goes into the calibration, and a rotation R, which goes into the pose; the two must come
 * from the same split, or image and pose no longer agree. Cameras with equal calibrations share a
 * sensor, and sensors left without a camera are removed at the end.
 */
#include "processing/align/detailed_report_import.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iostream>
#include <set>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/reference/reference_text.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "foundation/number_format.h"
#include "foundation/text_lines.h"
#include "numerics/rotation.h"

namespace {

constexpr std::size_t kSkippedLines = 5;
// The highest column read is 32, so a line with this many fields can be indexed without further
// checks.
constexpr std::size_t kFieldCount = 34;

// Tab-separated fields without trailing spaces; a tab ending the line adds no field.
std::vector<std::string> splitFields(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    while (true) {
        const std::size_t tab = line.find('\t', start);
        std::string field = line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        // For a field that is empty or all spaces the search gives npos, and npos + 1 wraps to 0,
        // so the whole field is erased.
        field.erase(field.find_last_not_of(' ') + 1);
        fields.push_back(std::move(field));
        if (tab == std::string::npos || tab + 1 == line.size())
            break;
        // Two tabs in a row give an empty field, which keeps the later columns at their numbers.
        start = tab + 1;
    }
    return fields;
}

// The caller must have checked the field count, since columns are indexed directly. Image height
// stands before width in the report.
DetailedReportRecord recordFromFields(const std::vector<std::string>& fields) {
    auto number = [&fields](std::size_t column) { return parseCDouble(fields[column].c_str()); };
    DetailedReportRecord record;
    record.name = fields[0];
    record.latitude = number(8);
    record.longitude = number(9);
    record.height = number(10);
    record.omega = number(14);
    record.phi = number(15);
    record.kappa = number(16);
    record.imageHeight = parseCInt(fields[22].c_str());
    record.imageWidth = parseCInt(fields[23].c_str());
    record.f = number(24);
    record.ox = number(25);
    record.oy = number(26);
    record.k1 = number(27);
    record.k2 = number(28);
    record.t1 = number(29);
    record.t2 = number(30);
    record.m = number(31);
    record.a = number(32);
    return record;
}

// The affinity terms u = m cos 2a and v = m sin 2a.
void affinity(const DetailedReportRecord& r, double& u, double& v) {
    // The double-angle identities need only one sine and one cosine; the angle is in radians. With
    // a = 0 the result is u = m, v = 0.
    const double c = std::cos(r.a), s = std::sin(r.a);
    u = r.m * (c * c - s * s);
    v = 2.0 * r.m * s * c;
}

bool isFinite(const Calibration& c) {
    return std::isfinite(c.fx) && std::isfinite(c.fy) && std::isfinite(c.cx) && std::isfinite(c.cy) &&
           std::isfinite(c.skew);
}

// The label up to its last '.'; a label without one stays whole.
std::string reportName(const std::string& label) {
    // Only the last extension goes: "a.b.jpg" becomes "a.b".
    const std::size_t dot = label.find_last_of('.');
    return dot == std::string::npos ? label : label.substr(0, dot);
}

// A sensor made earlier in this import with the calibration, or a new one that logs its
// conversion error.
std::shared_ptr<Sensor> sensorFor(Chunk& chunk, const DetailedReportRecord& record,
                                  const Calibration& calibration,
                                  std::vector<std::shared_ptr<Sensor>>& created) {
    // Only sensors from this import are candidates, so one that the chunk had before is neither
    // reused nor altered.
    for (const auto& sensor : created)
        if (sensor->userCalibration == calibration)
            return sensor;
    const std::shared_ptr<Sensor> sensor = chunk.addSensor();
    if (!sensor)
        return nullptr;
    sensor->setType(Calibration::Frame);
    sensor->setResolution(record.imageWidth, record.imageHeight);
    sensor->setUserCalibration(calibration);
    sensor->setCalibration(calibration);
    sensor->setLabel("Sensor " + std::to_string(created.size() + 1));
    created.push_back(sensor);
    // The error is logged once per new sensor, not for each camera that shares it.
    const ConversionError error = conversionError(record, calibration);
    std::cout << "Calibration converted, mean error = " << formatGeneral(error.mean)
              << " pix, max error = " << formatGeneral(error.max) << " pix" << std::endl;
    return sensor;
}

// Geocentric transform and reference angles of the camera from the record.
void placeCamera(CameraBase& camera, const DetailedReportRecord& record, const matrix3d& R,
                 const CoordinateSystem& crs) {
    // Longitude comes first here, although the report and the record list latitude first.
    const vector3d P = crs.unproject({record.longitude, record.latitude, record.height});
    const matrix3d L = rotationWithoutScale(crs.localFrame(P));
    const matrix3d O = matrixFromOmegaPhiKappa(record.omega, record.phi, record.kappa);
    // Read from the right: the transpose of R undoes the turn split off from the camera matrix, O
    // takes the direction into the local frame at P, and the transpose of L takes it on into
    // geocentric axes.
    const matrix3d Q = multiplyMatrix3x3(multiplyMatrix3x3(transposeMatrix3x3(L), O), transposeMatrix3x3(R));
    matrix4d T;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            T(r, c) = Q(r, c);
        T(r, 3) = P[r];
    }
    T(3, 3) = 1.0;
    camera.setTransform(T);
    camera.reference.location = {record.longitude, record.latitude, record.height};
    camera.reference.locationSet = true;
    // L * V cancels the geocentric part and leaves O times the transpose of R. The reference
    // angles thus describe the turned camera that was stored, with a half turn taken off, and are
    // not the report's omega, phi and kappa.
    const matrix3d V = rotationWithoutScale(camera.transform());
    const matrix3d D = matrixFromYawPitchRoll(0.0, 180.0, 0.0);
    camera.reference.rotation =
        yawPitchRollFromMatrix(multiplyMatrix3x3(multiplyMatrix3x3(L, V), transposeMatrix3x3(D)));
    camera.reference.rotationSet = true;
}

// This has to run after the cameras have received their new sensors. Sensors of cameras that the
// report did not match are still in use and stay.
void removeUnusedSensors(Chunk& chunk, const Frame& frame) {
    std::set<int32_t> used;
    for (const auto& camera : frame.cameras())
        if (const auto sensor = camera->sensor())
            used.insert(sensor->key());
    std::set<int32_t> unused;
    for (const auto& sensor : chunk.sensors())
        if (!used.count(sensor->key()))
            unused.insert(sensor->key());
    if (!unused.empty())
        chunk.removeSensors(unused);
}

}  // namespace

// Splits the affine camera matrix A into K * R. The sign changes below each negate a column of K
// together with the same row of R, which leaves the product unchanged while making the diagonal of
// K positive. If v is 0, A is already upper triangular, so K equals A and R is the identity.
void DetailedReportRecord::cameraMatrices(matrix3d& K, matrix3d& R) const {
    double u = 0, v = 0;
    affinity(*this, u, v);
    matrix3d A;
    A(0, 0) = f * (1.0 + u);
    A(0, 1) = f * v;
    A(0, 2) = imageWidth / 2.0 + ox;
    A(1, 0) = f * v;
    A(1, 1) = f * (1.0 - u);
    A(1, 2) = imageHeight / 2.0 + oy;
    A(2, 2) = 1.0;
    rqDecompose3x3(A, K, R);
    // K is upper triangular, so its first column has one entry to negate, the second two and the
    // third three.
    if (K(0, 0) < 0) {
        K(0, 0) = -K(0, 0);
        for (int c = 0; c < 3; ++c)
            R(0, c) = -R(0, c);
    }
    if (K(1, 1) < 0) {
        K(0, 1) = -K(0, 1);
        K(1, 1) = -K(1, 1);
        for (int c = 0; c < 3; ++c)
            R(1, c) = -R(1, c);
    }
    if (K(2, 2) < 0) {
        for (int r = 0; r < 3; ++r)
            K(r, 2) = -K(r, 2);
        for (int c = 0; c < 3; ++c)
            R(2, c) = -R(2, c);
    }
    matrix3d adjugate;
    // A negative determinant means that R mirrors. Negating all nine entries of a 3x3 matrix flips
    // its determinant, and negating K as well keeps the product.
    if (adjugateMatrix3x3(R, adjugate) < 0) {
        for (double& e : R.m)
            e = -e;
        for (double& e : K.m)
            e = -e;
    }
}

// The report's own camera model: distortion first, then the affinity, the focal length and the
// shift from the image centre. A point with z = 0 has no image and is put at x = y = 0, which
// yields the principal point.
ImagePoint DetailedReportRecord::project(const vector3d& point) const {
    const double x = point.z == 0.0 ? 0.0 : point.x / point.z;
    const double y = point.z == 0.0 ? 0.0 : point.y / point.z;
    const double r2 = x * x + y * y;
    const double g = 1.0 + k1 * r2 + k2 * r2 * r2;
    const double xd = g * x + 2.0 * t1 * x * y + t2 * (r2 + 2.0 * x * x);
    const double yd = g * y + 2.0 * t2 * x * y + t1 * (r2 + 2.0 * y * y);
    double u = 0, v = 0;
    affinity(*this, u, v);
    return {f * ((1.0 + u) * xd + v * yd) + imageWidth / 2.0 + ox,
            f * (v * xd + (1.0 - u) * yd) + imageHeight / 2.0 + oy};
}

std::map<std::string, DetailedReportRecord> readDetailedReport(std::istream& in) {
    std::map<std::string, DetailedReportRecord> records;
    std::string line;
    // The index counts blank and comment lines too, so the skipped header is the first five lines
    // of the text as they stand.
    for (std::size_t index = 0; readTextLine(in, line); ++index) {
        if (index < kSkippedLines || line.empty() || line[0] == '#')
            continue;
        const std::vector<std::string> fields = splitFields(line);
        if (fields.size() < kFieldCount)
            continue;
        DetailedReportRecord record = recordFromFields(fields);
        // When a name occurs twice, the later line replaces the earlier one.
        records[record.name] = std::move(record);
    }
    return records;
}

Calibration convertImportedCalibration(const DetailedReportRecord& record) {
    Calibration c;
    c.type = Calibration::Frame;
    // A negative size is raised to 0 before the cast, because -1 would otherwise turn into a huge
    // unsigned number.
    c.width = static_cast<uint64_t>(std::max<int32_t>(record.imageWidth, 0));
    c.height = static_cast<uint64_t>(std::max<int32_t>(record.imageHeight, 0));
    c.distortionLimit = 1e9;
    c.k1 = record.k1;
    c.k2 = record.k2;
    c.p1 = record.t1;
    c.p2 = record.t2;
    matrix3d K, R;
    // R has no place in a calibration and is dropped here; importDetailedReport computes it again
    // for the pose.
    record.cameraMatrices(K, R);
    c.fx = K(0, 0);
    c.fy = K(1, 1);
    c.cx = K(0, 2);
    c.cy = K(1, 2);
    c.skew = K(0, 1);
    return c;
}

// Measures in pixels how far the converted calibration departs from the report's model. Both
// project the same directions, with R applied before the calibration because K alone is only part
// of the camera matrix.
ConversionError conversionError(const DetailedReportRecord& record, const Calibration& c) {
    constexpr int kSteps = 100;
    matrix3d K, R;
    record.cameraMatrices(K, R);
    double sum = 0.0, largest = 0.0;
    for (int i = 0; i < kSteps; ++i) {
        for (int j = 0; j < kSteps; ++j) {
            // Dividing by kSteps - 1 puts the outer samples on the image borders: j = 0 gives 0
            // and j = 99 gives the full width.
            const double x = j * static_cast<double>(c.width) / (kSteps - 1);
            const double y = i * static_cast<double>(c.height) / (kSteps - 1);
            // Skew and distortion are ignored here without harm to the comparison, since this only
            // picks a direction that both models then project.
            const vector3d s((x - c.cx) / c.fx, (y - c.cy) / c.fy, 1.0);
            const ImagePoint p = record.project(s);
            vector3d turned;
            transformVector3(R, s, false, turned);
            const ImagePoint q = c.project(turned);
            const double d2 = (p.u - q.u) * (p.u - q.u) + (p.v - q.v) * (p.v - q.v);
            sum += d2;
            largest = std::max(largest, d2);
        }
    }
    // Squared distances are collected and the roots taken last, so the mean is a root mean square.
    return {std::sqrt(sum / (kSteps * kSteps)), std::sqrt(largest)};
}

// False means only that there is no chunk or no current frame. A report that matches no camera
// still returns true and still changes the chunk's coordinate system and camera offset.
bool importDetailedReport(const std::shared_ptr<Chunk>& chunk, std::istream& in) {
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    if (!frame)
        return false;
    const std::map<std::string, DetailedReportRecord> records = readDetailedReport(in);
    const CoordinateSystem crs = CoordinateSystem::fromString("EPSG::4326");
    std::vector<std::shared_ptr<Sensor>> created;
    for (const auto& camera : frame->cameras()) {
        CameraBase& base = *camera->base();
        const auto found = records.find(reportName(base.label()));
        if (found == records.end())
            continue;
        const DetailedReportRecord& record = found->second;
        // The calibration is in pixels of the reported image size, so a camera of another size is
        // left as it was.
        if (base.width() != record.imageWidth || base.height() != record.imageHeight)
            continue;
        const Calibration calibration = convertImportedCalibration(record);
        // The test comes before sensorFor, so unusable numbers never create a sensor.
        if (!isFinite(calibration))
            continue;
        const std::shared_ptr<Sensor> sensor = sensorFor(*chunk, record, calibration, created);
        if (!sensor)
            continue;
        base.setSensor(sensor);
        matrix3d K, R;
        record.cameraMatrices(K, R);
        placeCamera(base, record, R, crs);
    }
    // The reference locations were written as longitude, latitude and height, so the chunk must
    // use the same system to read them.
    chunk->setCrs(crs);
    CameraOffset& offset = chunk->frameBase()->cameraOffset();
    offset.locationSet = false;
    offset.rotationSet = false;
    removeUnusedSensors(*chunk, *frame);
    return true;
}
