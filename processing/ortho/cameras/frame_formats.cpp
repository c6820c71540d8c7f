/*
 * Writes the aligned cameras of a chunk as text in five layouts. Each writer refuses a missing
 * chunk before touching the stream, gets each pose from exportPose, turns it into angles or matrix
 * elements, and reports the stream state at the end. Four of them walk the active frame in chunk
 * index order, while writeCamerasBingo goes by the chunk's aligned keys and needs no frame. Number
 * formatting set on the stream is not restored, so it stays in force for the caller.
 */
#include "processing/ortho/cameras/frame_formats.h"

#include <iomanip>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/world_transform.h"
#include "numerics/rotation.h"
#include "processing/ortho/cameras/camera_pose.h"

namespace {

// Degrees per radian, for the Euler angles of writeCamerasChan; the omega, phi, kappa helpers are
// used without it.
constexpr double kDegrees = 57.29577951308232;
// 400 gon make a full circle, so 90 degrees become 100 gon.
constexpr double kGonPerDegree = 1.1111111111111112;

// Angles of a zero sine come out of atan2 as -0 for some signs; files get a plain 0.
vector3d plainZeros(const vector3d& v) {
    // Adding +0.0 turns -0.0 into +0.0 and leaves other values as they are.
    return {v.x + 0.0, v.y + 0.0, v.z + 0.0};
}

// Output to a failed stream is dropped and the error state stays set, so one check after the last
// write is enough.
bool finished(const std::ostream& out) {
    return !out.fail();
}

// The aligned per-frame cameras in chunk index order, with their records.
template <class Visit>
void forEachAlignedCamera(const Chunk& chunk, const Frame& frame, Visit visit) {
    const std::size_t count = chunk.cameraCount();
    for (std::size_t i = 0; i < count; ++i) {
        const std::shared_ptr<Camera> camera = frame.cameraAt(i);
        if (!camera || !camera->base()->aligned())
            continue;
        visit(*camera);
    }
}

void setFixed16(std::ostream& out) {
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(16);
}

void writeRow(std::ostream& out, const matrix3d& M, int row, bool tabBefore) {
    for (int c = 0; c < 3; ++c) {
        if (tabBefore || c > 0)
            out << '\t';
        out << M(row, c);
    }
}

// Spaces to underscores; over 16 characters, the prefix and the key in at least six digits.
std::string bingoIdentifier(std::string label, char prefix, int32_t key) {
    for (char& ch : label)
        if (ch == ' ')
            ch = '_';
    // Sixteen characters is the column width in writeCamerasBingo, so a label of exactly 16 is
    // kept and one of 17 is replaced.
    if (label.size() <= 16)
        return label;
    // Key 2 with prefix C gives C000002. The width is a minimum, so a key of seven digits is
    // written in full.
    std::ostringstream id;
    id << prefix << std::setw(6) << std::setfill('0') << key;
    return id.str();
}

}  // namespace

bool writeCamerasChan(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world, std::ostream& out,
                      int rotationOrder) {
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    if (!frame)
        return false;
    // Stays null for an order outside 0 to 5. That is refused only when the first aligned camera
    // with a sensor comes up, before any line is written.
    vector3d (*decompose)(const matrix3d&) = nullptr;
    switch (rotationOrder) {
        case 0:
            decompose = eulerXYZFromMatrix;
            break;
        case 1:
            decompose = eulerXZYFromMatrix;
            break;
        case 2:
            decompose = eulerYXZFromMatrix;
            break;
        case 3:
            decompose = eulerYZXFromMatrix;
            break;
        case 4:
            decompose = eulerZXYFromMatrix;
            break;
        case 5:
            decompose = eulerZYXFromMatrix;
            break;
        default:
            break;
    }
    int32_t counter = 0;
    bool badOrder = false;
    forEachAlignedCamera(*chunk, *frame, [&](const Camera& camera) {
        const CameraBase& base = *camera.base();
        // The walk cannot be stopped early, so after a bad order the remaining cameras are passed
        // over here.
        if (badOrder || !base.hasSensor())
            return;
        if (!decompose) {
            badOrder = true;
            return;
        }
        const ExportPose pose = exportPose(base, world, true);
        matrix3d N = pose.rotation;
        // Flips the camera's y and z columns to y up and z back from the view. A nadir north-up
        // camera becomes the identity and gets three zero angles.
        for (int r = 0; r < 3; ++r)
            N(r, 1) = -N(r, 1), N(r, 2) = -N(r, 2);
        const vector3d angles = plainZeros(decompose(N));
        const Calibration cal = base.calibration();
        // Vertical field of view from the mean focal length: 3000 rows at f = 3000 px give 2 *
        // atan(0.5), about 53.13 degrees.
        const double fov = 2 * std::atan2(base.height() / 2.0, (cal.fx + cal.fy) / 2) * kDegrees;
        // Counts written lines and not chunk indices, so skipped cameras leave no gaps.
        ++counter;
        out << counter << '\t' << pose.center.x << '\t' << pose.center.y << '\t' << pose.center.z << '\t'
            << angles.x * kDegrees << '\t' << angles.y * kDegrees << '\t' << angles.z * kDegrees << '\t'
            << fov << '\n';
    });
    return !badOrder && finished(out);
}

bool writeCamerasOpk(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world, std::ostream& out) {
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    if (!frame)
        return false;
    // Counted ahead of the walk because the number goes into the first header line. Cameras
    // without a sensor count too, as this layout needs no calibration.
    std::size_t aligned = 0;
    for (std::size_t i = 0; i < chunk->cameraCount(); ++i) {
        const std::shared_ptr<CameraBase> base = chunk->cameraAt(i);
        if (base && base->aligned())
            ++aligned;
    }
    uint64_t tiePoints = 0;
    if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud())
        if (const auto points = cloud->points())
            tiePoints = points->recordCount();
    // Tie points alone are enough for success, and the file then holds just the two header lines.
    if (aligned == 0 && tiePoints == 0)
        return false;
    setFixed16(out);
    out << "# Cameras (" << aligned << ")\n";
    out << "# PhotoID, X, Y, Z, Omega, Phi, Kappa, r11, r12, r13, r21, r22, r23, r31, r32, r33\n";
    forEachAlignedCamera(*chunk, *frame, [&](const Camera& camera) {
        const ExportPose pose = exportPose(*camera.base(), world);
        const matrix3d M = photogrammetricRotation(pose.rotation);
        const vector3d opk = plainZeros(omegaPhiKappaFromMatrix(M));
        out << camera.label() << '\t' << pose.center.x << '\t' << pose.center.y << '\t' << pose.center.z
            << '\t' << opk.x << '\t' << opk.y << '\t' << opk.z;
        for (int r = 0; r < 3; ++r)
            writeRow(out, M, r, true);
        out << '\n';
    });
    return finished(out);
}

bool writeCamerasPatb(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world, std::ostream& out) {
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    if (!frame || chunk->alignedCameraCount() == 0)
        return false;
    setFixed16(out);
    forEachAlignedCamera(*chunk, *frame, [&](const Camera& camera) {
        const ExportPose pose = exportPose(*camera.base(), world);
        const matrix3d M = photogrammetricRotation(pose.rotation);
        out << camera.label() << "\t1\t" << pose.center.x << '\t' << pose.center.y << '\t' << pose.center.z
            << '\n';
        // The nine elements run row by row, five on this line and four on the next, so the second
        // row is split after M(1, 1).
        out << M(0, 0) << '\t' << M(0, 1) << '\t' << M(0, 2) << '\t' << M(1, 0) << '\t' << M(1, 1) << '\n';
        out << M(1, 2) << '\t' << M(2, 0) << '\t' << M(2, 1) << '\t' << M(2, 2) << '\n';
    });
    return finished(out);
}

bool writeCamerasAeroSys(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world,
                         std::ostream& out) {
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    if (!frame || chunk->alignedCameraCount() == 0)
        return false;
    setFixed16(out);
    forEachAlignedCamera(*chunk, *frame, [&](const Camera& camera) {
        const ExportPose pose = exportPose(*camera.base(), world);
        const vector3d opk = plainZeros(omegaPhiKappaFromMatrix(photogrammetricRotation(pose.rotation)));
        out << camera.label() << '\t' << opk.x << '\t' << opk.y << '\t' << opk.z << '\t' << pose.center.x
            << '\t' << pose.center.y << '\t' << pose.center.z << '\n';
    });
    return finished(out);
}

bool writeCamerasBingo(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world, std::ostream& out) {
    if (!chunk)
        return false;
    const std::vector<std::shared_ptr<CameraBase>> cameras = chunk->camerasByKeys(chunk->alignedCameraKeys());
    if (cameras.empty())
        return false;
    out.setf(std::ios::fixed, std::ios::floatfield);
    out << "*   <____Photo_ID__><___Easting__><__Northing__><__Height_><___Phi__><__Omega_><__Kappa_><____"
           "Camera_ID_>\n";
    for (const std::shared_ptr<CameraBase>& base : cameras) {
        // The calibration is not used, but the last column names the sensor, so a camera without
        // one gets no row.
        const std::shared_ptr<Sensor> sensor = base->sensor();
        if (!sensor)
            continue;
        const ExportPose pose = exportPose(*base, world);
        // The components come as phi, omega, kappa, in the order of the heading, and are scaled
        // from degrees to gon.
        const vector3d pok =
            plainZeros(kGonPerDegree * phiOmegaKappaFromMatrix(photogrammetricRotation(pose.rotation)));
        // A width applies to the next item only and is repeated, while a precision persists and
        // must return to 3 for each row's coordinates after the angles' 4. Longer numbers are not
        // cut but push the later columns right.
        out << "ORIA" << std::setw(16) << bingoIdentifier(base->label(), 'C', base->key())
            << std::setprecision(3) << std::setw(14) << pose.center.x << std::setw(14) << pose.center.y
            << std::setw(11) << pose.center.z << std::setprecision(4) << std::setw(10) << pok.x
            << std::setw(10) << pok.y << std::setw(10) << pok.z << std::setw(16)
            << bingoIdentifier(sensor->label(), 'S', sensor->key()) << '\n';
    }
    return finished(out);
}
