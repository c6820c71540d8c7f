/*
 * Builds the transforms from a chunk's internal coordinates to those of its output files, and
 * moves task settings into and out of TaskParams. Both transform builders start from the chunk
 * matrix, ask datumConvertible before taking a datum transform, and fill a WorldTransform; in the
 * products the rightmost matrix acts on a point first. The decoders of the system, shift,
 * viewpoint and path leave their target as it is when the key is absent, so the receiving task's
 * values serve as defaults. A system that cannot be used does not fail while decoding:
 * decodeCoordinates hands its text back, and checkOutputSystem later turns that text into a
 * failure.
 */
#include "exports/tasks/task_coordinates.h"

#include <cmath>
#include <iostream>
#include <vector>

#include "crs/geoid.h"
#include "document/chunk.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "tasks/network_data_root.h"

namespace task_coordinates {

namespace {

// Only the diagonal is written, so this relies on a default matrix4d being all zeros.
matrix4d identity4() {
    matrix4d m;
    m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = 1;
    return m;
}

// Prints the reason itself, so callers just return false. It has to come before datumTransform,
// which is called without a further check.
bool datumConvertible(const Datum& from, const Datum& to) {
    if (from.canTransformTo(to))
        return true;
    std::cout << "Unsupported datum transformation" << std::endl;
    return false;
}

}  // namespace

// The last column is the translation for points written as columns (x, y, z, 1): a shift of {100,
// 0, 0} turns x = 5 into 105.
matrix4d shiftMatrix(const std::array<double, 3>& shift) {
    matrix4d s = identity4();
    for (int r = 0; r < 3; ++r)
        s(r, 3) = shift[r];
    return s;
}

matrix4d localFrameAtPoint(const CoordinateSystem& crs, const vector3d& point) {
    // The system's frame has its origin at the foot of the point on the ellipsoid; the exports
    // place their origin at the point itself, so only the rotation is kept.
    matrix4d m = crs.localFrame(point);
    // Setting the translation to −R·point sends the point to R·point − R·point = 0. With an
    // identity rotation and the point (3, 4, 5) the column becomes (−3, −4, −5). Only columns 0 to
    // 2 are read, so writing column 3 in place is harmless.
    for (int r = 0; r < 3; ++r)
        m(r, 3) = -(m(r, 0) * point.x + m(r, 1) * point.y + m(r, 2) * point.z);
    return m;
}

bool fileTransform(const Chunk& chunk, const CoordinateSystem& coordinates,
                   const std::array<double, 3>& shift, WorldTransform& transform) {
    const matrix4d F = chunk.frameBase()->transform().matrix();
    const matrix4d S = shiftMatrix(shift);
    const CoordinateSystem chunkCrs = chunk.crs();
    // Without a scale (or rotation, or translation) F leads nowhere on the globe: taking its
    // results for geocentric ones would write numbers that look like coordinates and are not.
    const bool unreachable = !coordinates.isLocal() && !chunk.hasFullReference();
    // This is a notice, not a failure: the function goes on with local coordinates and returns
    // true.
    if (unreachable)
        std::cout << "the chunk is not referenced: coordinates are in its local system, not in "
                  << coordinates.name() << std::endl;
    if (coordinates.isLocal() || unreachable) {
        // The east-north-up frame needs a point on the globe to stand on, so it is used only when
        // F leads there and the chunk's system is not itself local.
        if (chunk.hasFullReference() && !chunkCrs.isLocal()) {
            const vector3d origin = transformPointProjective(F, vector3d(0, 0, 0));
            const matrix4d L = localFrameAtPoint(chunkCrs, origin);
            // F acts first, then L, then S. The chunk origin goes to its geocentric point, from
            // there to zero, and ends at the shift: with {10, 0, 0} it lands at (10, 0, 0).
            transform.setMatrix(multiplyMatrix4x4(S, multiplyMatrix4x4(L, F)));
        } else {
            transform.setMatrix(multiplyMatrix4x4(S, F));
        }
        return true;
    }
    if (!datumConvertible(chunkCrs.datum(), coordinates.datum()))
        return false;
    const matrix4d D = datumTransform(chunkCrs.datum(), coordinates.datum());
    // S cannot be multiplied into the matrix, because the projection, which is not a matrix, lies
    // between D·F and the shift.
    transform.setProjected(multiplyMatrix4x4(D, F), coordinates, S);
    return true;
}

// Both outputs are written only after the last failure return, so on false the caller's transform
// and location are unchanged.
bool kmzTransform(const Chunk& chunk, WorldTransform& transform, GeoLocation& location) {
    // A placemark needs a place: local coordinates taken as geocentric would give a wrong one.
    if (!chunk.hasFullReference()) {
        std::cout << "can't place the model on the globe: the chunk is not referenced" << std::endl;
        return false;
    }
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    const CoordinateSystem chunkCrs = chunk.crs();
    if (!datumConvertible(chunkCrs.datum(), wgs84.datum()))
        return false;
    const matrix4d DF = multiplyMatrix4x4(datumTransform(chunkCrs.datum(), wgs84.datum()),
                                          chunk.frameBase()->transform().matrix());
    // The same DF gives the origin and the model's matrix, so the model's zero point and the
    // reported location are one place.
    const vector3d origin = transformPointProjective(DF, vector3d(0, 0, 0));
    transform.setMatrix(multiplyMatrix4x4(localFrameAtPoint(wgs84, origin), DF));
    // Longitude, latitude and ellipsoidal height of the origin in degrees and metres.
    const vector3d geodetic = wgs84.project(origin);
    // Brings the longitude into [-180, 180) with at most one turn: 190 becomes −170, 180 becomes
    // −180 and −190 becomes 170.
    double longitude = geodetic.x;
    if (longitude >= 180)
        longitude -= 360;
    else if (longitude < -180)
        longitude += 360;
    location.latitude = geodetic.y;
    location.longitude = longitude;
    // The model's origin is the chunk origin itself, so its altitude above the geoid is h − N.
    location.altitude = geodetic.z - egm96GeoidHeight(longitude, geodetic.y);
    return true;
}

void encodeCoordinates(TaskParams& params, const CoordinateSystem& coordinates) {
    if (coordinates.isValid())
        params["coordinates"] = TypedValue::fromString(coordinates.toWkt());
}

namespace {

// Used both when a system is decoded and when a task runs, so the two steps accept the same kinds.
bool usableOutputSystem(const CoordinateSystem& coordinates) {
    return coordinates.isLocal() || coordinates.isGeographic() || coordinates.isProjected();
}

}  // namespace

bool checkOutputSystem(const CoordinateSystem& coordinates, const std::string& refused) {
    // A refused text wins even over a usable system. decodeCoordinates keeps the previous system
    // after a refusal, and without this test the export would silently go out in that one.
    if (refused.empty() && usableOutputSystem(coordinates))
        return true;
    std::cout << "can't transform to " << (refused.empty() ? coordinates.name() : refused) << std::endl;
    return false;
}

void decodeCoordinates(const TaskParams& params, CoordinateSystem& coordinates, std::string& refused) {
    // Cleared before the key is looked up, so a refusal from an earlier record does not outlive
    // this call.
    refused.clear();
    const auto it = params.find("coordinates");
    if (it == params.end())
        return;
    // A text read in part leaves its fields behind, so it goes into a copy first.
    const std::string text = it->second.toString();
    CoordinateSystem read = coordinates;
    // An empty text is replaced by a phrase, because an empty refused means that nothing was
    // refused.
    if (read.init(text) && usableOutputSystem(read))
        coordinates = read;
    else
        refused = text.empty() ? std::string("an empty system") : text;
}

void encodeShift(TaskParams& params, const std::array<double, 3>& shift) {
    // A zero shift leaves no key, and decodeShift then keeps what it was given, so the receiver
    // must start from zero to end up with zero.
    if (shift[0] != 0 || shift[1] != 0 || shift[2] != 0)
        params["shift"] = TypedValue::fromDoubleArray({shift[0], shift[1], shift[2]});
}

void decodeShift(const TaskParams& params, std::array<double, 3>& shift) {
    const auto it = params.find("shift");
    if (it == params.end())
        return;
    const std::vector<double> values = it->second.toDoubleVector();
    if (values.size() == 3)
        shift = {values[0], values[1], values[2]};
}

void encodeViewpoint(TaskParams& params, const Viewpoint& viewpoint) {
    // The order is the stored form and must match decodeViewpoint: 0 mag, 1 fov, 2 to 4 coo, 5 to
    // 13 rot.
    std::vector<double> values = {viewpoint.mag, viewpoint.fov, viewpoint.coo.x, viewpoint.coo.y,
                                  viewpoint.coo.z};
    for (int i = 0; i < 9; ++i)
        values.push_back(viewpoint.rot[i]);
    params["viewpoint"] = TypedValue::fromDoubleArray(values);
}

void decodeViewpoint(const TaskParams& params, Viewpoint& viewpoint) {
    const auto it = params.find("viewpoint");
    if (it == params.end())
        return;
    const std::vector<double> values = it->second.toDoubleVector();
    // Checked before the first assignment, so a viewpoint is replaced whole or not at all.
    if (values.size() != 14)
        return;
    viewpoint.mag = values[0];
    viewpoint.fov = values[1];
    viewpoint.coo = vector3d(values[2], values[3], values[4]);
    for (int i = 0; i < 9; ++i)
        viewpoint.rot[i] = values[5 + i];
}

void encodePath(TaskParams& params, const std::string& path) {
    if (!path.empty())
        params["path"] = TypedValue::fromString(network_paths::encodeJobPath(path));
}

bool decodePath(const TaskParams& params, std::string& path) {
    const auto it = params.find("path");
    if (it == params.end())
        return true;
    return network_paths::decodeJobPath(it->second.toString(), path);
}

void encodeFormat(TaskParams& params, const char* key, std::int32_t format) {
    params[key] = TypedValue::fromInt(format);
}

void decodeUnnamedFormat(const TaskParams& params, const char* key, const std::string& path,
                         std::int32_t (*ofPath)(const std::string&), std::int32_t& format) {
    // Only the presence of the key is tested; its value is not read here, so a named format has to
    // be read by the caller. The path must be decoded beforehand, as it decides the format.
    if (params.count(key))
        return;
    if (const std::int32_t named = ofPath(path); named >= 0)
        format = named;
}

}  // namespace task_coordinates
