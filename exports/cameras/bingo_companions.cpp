/*
 * Writes the two files that go with an image-coordinate file: a parameter file with cameras, GPS
 * settings and control points, and a list of camera positions with optional angles.
 * writeBingoCompanions derives one reference frame from the chunk and hands it to both writers, so
 * control points and camera positions are given in the same local axes and both files agree on
 * whether angles are present. The two stream writers can also be called on their own, but must
 * then be given the same reference and settings to match. Failures are returned as false, and the
 * first one ends the export.
 */
#include "exports/cameras/bingo_companions.h"

#include <functional>
#include <iomanip>
#include <locale>
#include <set>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "exports/cameras/camera_exchange_matrices.h"
#include "exports/cameras/match_files.h"
#include "foundation/utf8.h"

namespace camera_exchange {

namespace {

constexpr const char* kSeparator =
    "*--------*---------*---------*---------*---------*---------*---------*---------*";

// The classic locale guarantees a decimal point and no digit grouping whatever the global locale
// is. These settings stay on the stream, so one call ahead of the first number covers the sections
// that follow.
void setFixed(std::ostream& out, int precision) {
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(precision);
}

void writeLines(std::ostream& out, std::initializer_list<const char*> lines) {
    for (const char* line : lines)
        out << line << kLineEnd;
}

void writeCameraSection(std::ostream& out, const std::vector<std::shared_ptr<Sensor>>& sensors,
                        bool useLabels) {
    writeLines(out, {"", "*              !!!  Do not use the tabulator for data files  !!!", "", kSeparator,
                     "*", "*   Camera parameters:", "*   ------------------", "*",
                     "C   Camera constant and principal point",
                     "C   <K><__Camera_Name_><___C'___><___XH'__><___YH'__><__S_C'_><_S_XH'_><_S_YH'_>"});
    // Field widths follow the column ruler written just above. setw holds for the next item alone,
    // which is why it is repeated, and it pads without cutting, so an overlong label shifts the
    // rest of the line.
    for (const std::shared_ptr<Sensor>& sensor : sensors)
        out << "CAPA   " << std::setw(16) << itemIdentifier('S', sensor->key(), sensor->label(), useLabels)
            << std::setw(10) << sensor->focalLength << kLineEnd;
    writeLines(out, {"C", kSeparator});
}

void writeGpsSection(std::ostream& out, const std::vector<std::shared_ptr<Sensor>>& sensors, double accuracy,
                     const BingoReferenceFrame& reference, const BingoCompanionSettings& settings) {
    writeLines(out, {"*", "*   GPS and IMU data:", "*   -----------------", "*",
                     "C   INS data file with projection center coordinates and orientation angles",
                     "C    (Key) (_File_name_) [+e] [+9] [+o] [-t] [S_X/Y S_Z S_phi/omega S_kappa]"});
    // The IMU or GPS keyword rests on the same flag that decides whether the position file has
    // angle columns; the two must not diverge. The path is written as it stands in the settings,
    // not in the resolved form used to create the file. The one accuracy serves for both X/Y and
    // Z.
    out << "FILE " << (reference.hasRotations ? "IMU " : "GPS ") << settings.gpsPath << " +9 -t " << accuracy
        << ' ' << accuracy << " 2.0 2.0" << kLineEnd;
    writeLines(out, {"", "C   Emp. standard dev. for vector e' and/or IMU calibration angles",
                     "C                   <__s_ex__><__s_ey__><__s_ez__><_S_d_phi><_S_d_ome><_S_d_kap>",
                     "ECES                                                     0.1       0.1       0.1", "",
                     "C   Ecc. vector e' (from projection centre to antenna) / IMU calibration angles",
                     "C   <__Camera_Name_><___ex___><___ey___><___ez___><__d_phi_><_d_omega><_d_kappa>"});
    // Eccentricity and calibration angles are written as zeros for every sensor.
    for (const std::shared_ptr<Sensor>& sensor : sensors)
        out << "ECCA " << std::setw(15)
            << itemIdentifier('S', sensor->key(), sensor->label(), settings.useLabels)
            << "       0.0       0.0       0.0" << kLineEnd;
    writeLines(out, {"*", kSeparator});
}

void writeControlSection(std::ostream& out, const Frame& frame, const FrameBase& base, double accuracy,
                         const BingoReferenceFrame& reference, bool useLabels) {
    writeLines(out, {"*", "*   Point coordinates:", "*   ------------------", "*",
                     "C   Emp. standard deviations for control points  (default values)",
                     "C                   <_____S_X____><_____S_Y____><____S_Z__>"});
    // A single marker accuracy fills all three columns as the default; the control points below
    // are written without deviations of their own.
    out << "COES                " << std::setw(14) << accuracy << std::setw(14) << accuracy << std::setw(11)
        << accuracy << kLineEnd;
    writeLines(out, {"C", "C   Control points (with standard deviations)",
                     "C   <___Point_Name_><______X_____><______Y_____><_____Z___><_S_X_><_S_Y_><_S_Z_>"});
    for (const std::shared_ptr<Marker>& marker : frame.markers()) {
        // A marker without a reference location has no coordinates to offer as control.
        if (!marker->base()->reference.locationSet)
            continue;
        // Goes through the same local matrix as the camera positions, which keeps control and
        // cameras in one system.
        const vector3d p =
            transformPointProjective(reference.local, base.markerReferencePosition(marker->base()));
        out << "CONT" << std::setw(16) << itemIdentifier('M', marker->key(), marker->label(), useLabels)
            << std::setw(14) << p.x << std::setw(14) << p.y << std::setw(11) << p.z << kLineEnd;
    }
    writeLines(out, {"", kSeparator});
}

bool writeFile(const std::string& path, const std::function<bool(std::ostream&)>& write) {
    // Binary mode keeps the line ends exactly as written on every platform.
    utf8::ofstream out(path.c_str(), std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out.is_open())
        return false;
    if (!write(out))
        return false;
    // Buffered output may reach the disk only now, so the state is checked after closing; a full
    // disk could otherwise pass as success.
    out.close();
    return !out.fail();
}

}  // namespace

// Centres the export on the mean reference location of the chunk's cameras, taking those that have
// one. Heights of 100 and 200 average to 150, and a camera without a location doesn't pull the
// mean. A single camera with a reference rotation, located or not, turns on angles for the whole
// export.
BingoReferenceFrame bingoReferenceFrame(const Chunk& chunk) {
    BingoReferenceFrame reference;
    std::size_t located = 0;
    for (const std::shared_ptr<CameraBase>& camera : chunk.cameras()) {
        reference.hasRotations = reference.hasRotations || camera->reference.rotationSet;
        if (camera->reference.locationSet) {
            reference.mean = reference.mean + camera->reference.location;
            ++located;
        }
    }
    // With no located camera the sum is left as it is, which avoids a division by zero.
    if (located > 0)
        reference.mean = (1.0 / double(located)) * reference.mean;
    const CoordinateSystem crs = chunk.crs();
    // A local system is already Cartesian and needs no change of axes. Otherwise the frame is set
    // up at the mean, which has to be unprojected first because localFrame doesn't take
    // coordinates of the system itself.
    reference.local = crs.isLocal() ? identity4() : crs.localFrame(crs.unproject(reference.mean));
    return reference;
}

bool writeBingoCameraFile(const Frame& frame, std::ostream& out, const BingoReferenceFrame& reference,
                          const BingoCompanionSettings& settings) {
    const std::shared_ptr<Chunk> chunk = frame.chunk();
    if (!chunk)
        return false;
    // Many cameras may share a sensor; the set lists it once. A camera without a sensor fails the
    // call here, before anything has been written.
    std::set<int32_t> sensorKeys;
    for (const std::shared_ptr<Camera>& camera : frame.cameras()) {
        const std::shared_ptr<Sensor> sensor = camera->sensor();
        if (!sensor)
            return false;
        sensorKeys.insert(sensor->key());
    }
    const std::vector<std::shared_ptr<Sensor>> sensors = chunk->sensorsByKeys(sensorKeys);
    const std::shared_ptr<FrameBase> base = chunk->frameBase();
    setFixed(out, settings.precision);
    writeCameraSection(out, sensors, settings.useLabels);
    if (settings.exportGps)
        writeGpsSection(out, sensors, base->accuracyCameras, reference, settings);
    if (settings.exportMarkers)
        writeControlSection(out, frame, *base, base->accuracyMarkers, reference, settings.useLabels);
    out << kLineEnd;
    // Stream errors persist, so one check at the end covers all the writes before it.
    return !out.fail();
}

bool writeBingoGpsFile(const Frame& frame, std::ostream& out, const BingoReferenceFrame& reference,
                       const BingoCompanionSettings& settings) {
    const std::shared_ptr<Chunk> chunk = frame.chunk();
    if (!chunk)
        return false;
    const std::shared_ptr<FrameBase> base = chunk->frameBase();
    setFixed(out, settings.precision);
    out << (reference.hasRotations
                ? "#         Photo      Easting     Northing       Height       phi     omega     kappa"
                : "#         Photo      Easting     Northing       Height")
        << kLineEnd << kLineEnd;
    for (const std::shared_ptr<Camera>& camera : frame.cameras()) {
        const std::shared_ptr<CameraBase>& record = camera->base();
        if (!record->reference.locationSet)
            continue;
        // The right-hand matrix applies first: camera to reference coordinates, then into the
        // local frame. Positions are divided by w below because the product is homogeneous.
        const matrix4d P = multiplyMatrix4x4(reference.local, base->cameraReferenceTransform(record));
        const double w = P(3, 3);
        const matrix3d R = rotationWithoutScale(P);
        // Builds D * R^T with D = diag(1, -1, -1): R(c, r) transposes, and the sign flips the
        // second and third rows. A camera looking straight down with R = diag(1, -1, -1) gives the
        // identity, hence three zero angles.
        matrix3d DRt;
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                DRt(r, c) = (r == 0 ? 1.0 : -1.0) * R(c, r);
        // A zero angle may come out as -0, which the file would show as "-0.0000".
        const vector3d angles = phiOmegaKappaFromMatrix(DRt) + vector3d{0.0, 0.0, 0.0};
        // Precision is fixed at 3 here whatever the settings say, and must be set again for each
        // camera because the angles below leave it at 4. Widths 15, 12 and 9 with one space
        // between line up with the header.
        out << std::setprecision(3) << std::setw(15)
            << itemIdentifier('C', record->key(), record->label(), settings.useLabels) << ' ' << std::setw(12)
            << P(0, 3) / w << ' ' << std::setw(12) << P(1, 3) / w << ' ' << std::setw(12) << P(2, 3) / w;
        // The flag belongs to the file, not to this camera: one without a rotation of its own
        // still gets three angles, so that all rows have the same columns.
        if (reference.hasRotations)
            out << std::setprecision(4) << ' ' << std::setw(9) << angles.x << ' ' << std::setw(9) << angles.y
                << ' ' << std::setw(9) << angles.z;
        out << kLineEnd;
    }
    return !out.fail();
}

bool writeBingoCompanions(const Frame& frame, const std::string& matchPath,
                          const BingoCompanionSettings& settings) {
    const std::shared_ptr<Chunk> chunk = frame.chunk();
    if (!chunk)
        return false;
    const BingoReferenceFrame reference = bingoReferenceFrame(*chunk);
    // Paths are resolved against the match file. exportGps controls both the GPS section inside
    // this parameter file and the separate position file, so a reference to that file appears just
    // when its export is requested.
    if (settings.exportGeoin &&
        !writeFile(utf8::absolutePath(settings.geoinPath, matchPath, 0),
                   [&](std::ostream& out) { return writeBingoCameraFile(frame, out, reference, settings); }))
        return false;
    if (settings.exportGps &&
        !writeFile(utf8::absolutePath(settings.gpsPath, matchPath, 0),
                   [&](std::ostream& out) { return writeBingoGpsFile(frame, out, reference, settings); }))
        return false;
    return true;
}

}  // namespace camera_exchange
