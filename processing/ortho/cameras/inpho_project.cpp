/*
 * Writes the project text in one forward pass over the stream, after collecting everything the
 * blocks refer to. The frame-type sensors used by enabled, aligned cameras are gathered first and
 * each gets a unique identifier and a converted calibration. Photo blocks name their camera block
 * by that identifier, so this table, keyed by sensor key, has to be complete before the first
 * photo is written. The conditions for refusing the export are tested ahead of the first output;
 * from then on only the state of the stream decides the result.
 */
#include "processing/ortho/cameras/inpho_project.h"

#include <cstdio>
#include <map>
#include <vector>

#include "camera/inpho_camera.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/world_transform.h"
#include "processing/ortho/cameras/camera_pose.h"

namespace {

// Kept per sensor because both block kinds need it: the photos use the identifier, focal length
// and pixel scale, the camera block the whole calibration.
struct CameraEntry {
    std::string identifier;
    InphoCamera calibration;
};

// The unfitted model the conversion starts from, kept when the fit fails.
InphoCamera startingModel(const Calibration& cal, double focal) {
    // Shear and distortion terms are not assigned and keep the defaults of InphoCamera.
    InphoCamera c;
    c.width = cal.width;
    c.height = cal.height;
    c.focalLength = focal;
    // Scale in pixels per millimetre: fx = 3000 pixels at 50 mm gives 60. focal must not be zero.
    c.sx = cal.fx / focal;
    c.sy = cal.fy / focal;
    c.x0 = cal.cx;
    c.y0 = cal.cy;
    return c;
}

// Negated for a y axis pointing up; a zero stays unsigned in the file.
double negated(double v) {
    // Negating 0.0 gives -0.0, which would be printed with a minus sign; adding +0.0 turns it into
    // +0.0 and changes no other value.
    return -v + 0.0;
}

std::string timeStamp(const std::tm& t) {
    char text[64];
    // std::tm counts months from 0 and years from 1900, so tm_mon 11 and tm_year 126 print as
    // 12/2026.
    std::snprintf(text, sizeof text, "%02d:%02d:%02d %02d/%02d/%d", t.tm_hour, t.tm_min, t.tm_sec, t.tm_mday,
                  t.tm_mon + 1, t.tm_year + 1900);
    return text;
}

// Mean internal position of the valid tie points the camera observes, found by one forward pass
// over the points (both lists are sorted by track as unsigned numbers); false when none.
bool meanObservedPoint(const PointCloud& cloud, const Camera& camera, vector3d& mean) {
    const std::shared_ptr<PointCloud::Points> points = cloud.points();
    if (!points || !cloud.hasProjections(camera.base()->key()))
        return false;
    const std::shared_ptr<PointCloud::Projections> projections = cloud.projections(camera.base()->key());
    if (!projections)
        return false;
    const std::vector<PointCloudPoint>& p = points->records();
    const std::size_t n = p.size();
    // The cursor is never reset between projections, which is what makes one pass enough and why
    // both lists must be sorted.
    std::size_t cursor = 0;
    vector3d sum;
    std::size_t count = 0;
    for (const PointCloudProjection& projection : projections->records()) {
        const uint32_t t = projection.track;
        // If the entry 100 ahead is still below t, so is everything up to it, and the cursor may
        // land just behind it. With tracks equal to indices, going from 4 to track 150 takes one
        // jump to 105, four jumps of 11 to 149 and a single step.
        while (cursor + 100 < n && p[cursor + 100].track < t)
            cursor += 101;
        while (cursor + 10 < n && p[cursor + 10].track < t)
            cursor += 11;
        while (cursor < n && p[cursor].track < t)
            ++cursor;
        // A track without a point leaves the cursor on the next larger one and adds nothing. The
        // cursor also stays on a match, so a track listed twice is counted twice.
        if (cursor < n && p[cursor].track == t && (p[cursor].flags & 1)) {
            sum = sum + vector3d(p[cursor].x, p[cursor].y, p[cursor].z);
            ++count;
        }
    }
    if (count == 0)
        return false;
    mean = (1.0 / static_cast<double>(count)) * sum;
    return true;
}

}  // namespace

std::string makeUniqueName(const std::string& name, std::set<std::string>& used) {
    std::string base = name;
    // Spaces are replaced before the lookup, so "Main camera" and "Main_camera" count as the same
    // name.
    for (char& ch : base)
        if (ch == ' ')
            ch = '_';
    std::string candidate = base;
    // Numbering starts at 1 on each call and passes over numbers taken by literal names: with
    // IMG_1 and IMG in used, another IMG becomes IMG_2.
    for (int k = 1; used.count(candidate); ++k)
        candidate = base + "_" + std::to_string(k);
    used.insert(candidate);
    return candidate;
}

bool writeCamerasInpho(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world, std::ostream& out,
                       const std::tm& date) {
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    if (!frame)
        return false;
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(frame->enabledCameraKeys());
    std::set<int32_t> sensorKeys;
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const std::shared_ptr<Sensor> sensor = camera->sensor();
        // The photo is not tested here, so a sensor whose only camera has no photo still gets its
        // camera block.
        if (camera->base()->aligned() && sensor && sensor->type() == Calibration::Frame)
            sensorKeys.insert(sensor->key());
    }
    const std::vector<std::shared_ptr<Sensor>> sensors = chunk->sensorsByKeys(sensorKeys);
    if (sensors.empty())
        return false;

    // Separate sets, so a photo and a camera block may bear the same name without either getting a
    // suffix.
    std::set<std::string> cameraNames, photoNames;
    std::map<int32_t, CameraEntry> entries;
    for (const std::shared_ptr<Sensor>& sensor : sensors) {
        const Calibration cal = sensor->calibration();
        double focal = sensor->focalLength;
        // With a known pixel size the focal length is the mean of both axes in millimetres: 0.01
        // mm and fx = fy = 3000 pixels give 30. This takes precedence over the sensor's own
        // focalLength.
        if (sensor->pixelWidth != 0 && sensor->pixelHeight != 0)
            focal = (sensor->pixelWidth * cal.fx + sensor->pixelHeight * cal.fy) / 2;
        // Needed even when the fit succeeds: the argument of value_or is evaluated in either case,
        // and startingModel divides by focal.
        if (focal == 0)
            focal = 50;
        CameraEntry entry;
        entry.identifier = makeUniqueName(sensor->label(), cameraNames);
        entry.calibration = calibrationToInpho(cal, focal).value_or(startingModel(cal, focal));
        entries[sensor->key()] = entry;
    }

    // Both settings remain on the caller's stream after the return.
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(16);
    // Formed once, so that the header and all blocks carry the same time.
    const std::string longDate = asctimeText(date), stamp = timeStamp(date);
    out << "$PROJECT 5.0.0\n";
    out << "  $STARTING_DATE : " << longDate << '\n';
    out << "  $LAST_CHANGE : " << longDate << '\n';
    if (world && world->isProjected() && (world->crs().isGeographic() || world->crs().isProjected()))
        out << "  $COORDINATE_SYSTEM :\n     " << world->crs().toWkt() << '\n';
    out << "  $LINEAR_UNITS_OF_OBJECT : m\n";
    out << "  $LINEAR_UNITS_OF_IMAGE : mm\n";
    out << "  $ANGULAR_UNITS : deg\n";
    out << "$END\n$AAT\n$END\n";

    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const CameraBase& base = *camera->base();
        const std::shared_ptr<Sensor> sensor = camera->sensor();
        const std::shared_ptr<Photo> photo = camera->photo();
        if (!base.aligned() || !sensor || !photo)
            continue;
        // Sensors of other types were not collected, so their cameras find no entry and are passed
        // over.
        const auto found = entries.find(sensor->key());
        if (found == entries.end())
            continue;
        const CameraEntry& entry = found->second;
        const ExportPose pose = exportPose(base, world);
        const matrix3d M = photogrammetricRotation(pose.rotation);
        // The name is claimed only after the checks above, so a skipped camera uses up no suffix.
        const std::string identifier = makeUniqueName(camera->label(), photoNames);
        // The reciprocal of the mean scale, in millimetres per pixel: 2 / (60 + 60) = 0.01667.
        const double pixelSize = 2 / (entry.calibration.sx + entry.calibration.sy);
        // Stays 0 when the photo observes no valid tie point. Otherwise the mean is formed in
        // internal coordinates and transformed once, rather than averaging transformed heights.
        double terrain = 0;
        vector3d mean;
        if (cloud && meanObservedPoint(*cloud, *camera, mean))
            terrain = world ? world->toWorld(mean).z : mean.z;
        out << "$PHOTO\n";
        out << "  $PHOTO_NUM : " << identifier << '\n';
        out << "  $PHOTO_FILE : " << photo->path() << '\n';
        out << "  $CAMERA_ID : " << entry.identifier << '\n';
        out << "  $TERRAIN_HEIGHT : " << terrain << '\n';
        out << "  $PIXEL_SIZE : " << pixelSize << '\n';
        out << "  $SCAN_POS : 0\n";
        out << "  $IO_PARS : 2 2\n";
        out << "  $IO_STAT : manual\n";
        out << "  $EXT_ORI : " << stamp << '\n';
        out << "        " << entry.calibration.focalLength << "    " << pose.center.x << "   "
            << pose.center.y << "       " << pose.center.z << '\n';
        for (int r = 0; r < 3; ++r)
            out << "      " << M(r, 0) << "      " << M(r, 1) << "      " << M(r, 2) << '\n';
        out << "$END\n";
    }

    const std::string gap22(22, ' '), gap13(13, ' '), gap18(18, ' ');
    for (const std::shared_ptr<Sensor>& sensor : sensors) {
        // The lookup inserts nothing, as the loop over the same sensors has filled every key.
        const CameraEntry& entry = entries[sensor->key()];
        const InphoCamera& c = entry.calibration;
        out << "$CAMERA\n";
        out << "  $TYPE : " << entry.identifier << '\n';
        out << "  $DATE : " << stamp << '\n';
        out << "  $BRAND : Custom\n";
        out << "  $KIND : CCDFrame\n";
        out << "  $CCD_INTERIOR_ORIENTATION :\n";
        // The two rows map millimetres, y up, to pixels, rows down, hence the negated second
        // column. With 60, 0, 2000 and 0, -60, 1500 a point 1 mm right and 1 mm up falls on column
        // 2060, row 1440.
        out << "     " << c.sx << "       " << negated(c.shear) << "    " << c.x0 << '\n';
        out << "       0.0000000000    " << negated(c.sy) << "    " << c.y0 << '\n';
        out << "  $CCD_COLUMNS : " << c.width << '\n';
        out << "  $CCD_ROWS : " << c.height << '\n';
        out << "  $PIXEL_REFERENCE : TopLeftTopLeft\n";
        out << "  $FOCAL_LENGTH :    " << c.focalLength << '\n';
        out << "  $PRINCIPAL_POINT_PPA :     0.000000     0.000000\n";
        out << "  $DISTORTION_TYPE :  Polynomial\n";
        out << "  $RADIAL_COEFFS :\n";
        out << gap22 << c.A0 << gap13 << c.A1 << gap18 << c.A2 << gap18 << c.A3 << '\n';
        out << gap22 << c.A4 << gap13 << c.A5 << gap18 << c.A6 << gap18 << c.A7 << '\n';
        out << "  $DECENTRE_COEFFS :\n";
        // P2 is the only one of these four written with its sign changed.
        out << gap22 << c.P1 << gap13 << negated(c.P2) << gap18 << c.Q1 << gap18 << c.Q2 << '\n';
        out << "  $GPS_ANTENNA_OFFSET :     0.000000     0.000000     0.000000\n";
        out << "  $CAMERA_MOUNT_ROTATION :     0.000000\n";
        out << "$END\n";
    }
    out << "$ADJUSTED_POINTS\n$END_POINTS\n";
    // The stream is not flushed, so an error that shows only when buffered text reaches the disk
    // is left for the caller to detect.
    return !out.fail();
}
