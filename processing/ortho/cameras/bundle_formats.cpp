/*
 * Writes a chunk's cameras and tie points as text in two formats, Bundler and boujou. Both
 * exporters walk the frame's cameras, get poses from exportPose, and move point positions to world
 * coordinates when a WorldTransform is given. The Bundler writer needs a point cloud with points
 * and tracks, since it lists which cameras saw each point; the boujou writer needs at least one
 * aligned camera with a sensor and treats the cloud as optional. Number formatting is state kept
 * on the caller's stream, so it is set again wherever the notation changes and stays changed on
 * return.
 */
#include "processing/ortho/cameras/bundle_formats.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/world_transform.h"
#include "processing/ortho/cameras/camera_pose.h"

namespace {

// Marks a projection that belongs to no track. It has to be filtered out before the track number
// is used as an index, or the list of views would be grown to about four billion entries.
constexpr uint32_t kNoTrack = 0xFFFFFFFFu;

// One sighting of a track: camera is the position in the frame's camera list, keypoint the
// position in that camera's projection list, and x, y are pixels from the image centre with y
// pointing up.
struct Observation {
    int32_t camera;
    int32_t keypoint;
    float x, y;
};

// Both settings persist on the stream until changed; digits counts the places after the decimal
// point.
void setScientific(std::ostream& out, int digits) {
    out.setf(std::ios::scientific, std::ios::floatfield);
    out.precision(digits);
}

void setFixed(std::ostream& out, int digits) {
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(digits);
}

}  // namespace

bool writeCamerasBundler(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world,
                         std::ostream& out) {
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    if (!frame)
        return false;
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    if (!cloud)
        return false;
    const std::shared_ptr<PointCloud::Points> points = cloud->points();
    const std::shared_ptr<PointCloud::Tracks> tracks = cloud->tracks();
    if (!points || !tracks)
        return false;
    const std::vector<PointCloudPoint>& records = points->records();
    const std::vector<PointCloudTrack>& colours = tracks->records();
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();

    // The point count goes out before the points, so validCount has to agree with the flag test in
    // the point loop below.
    out << "# Bundle file v0.3\n" << cameras.size() << ' ' << points->validCount() << '\n';
    setScientific(out, 10);
    for (const std::shared_ptr<Camera>& camera : cameras) {
        const CameraBase& base = *camera->base();
        // A skipped camera still gets five lines, as many as a written one (one of intrinsics,
        // three of rotation, one of translation). This keeps the file's camera order equal to the
        // indices stored in the observations.
        if (!base.aligned() || !base.hasSensor()) {
            for (int k = 0; k < 5; ++k)
                out << "0 0 0\n";
            continue;
        }
        const ExportPose pose = exportPose(base, world, true);
        const matrix3d M = photogrammetricRotation(pose.rotation);
        // Bundler maps a point X to R·X + T, and the camera centre must land on zero. So t is the
        // centre carried through M, and it is written negated.
        vector3d t;
        transformVector3(M, pose.center, false, t);
        const Calibration cal = base.calibration();
        // The format has a single focal length, so fx and fy are averaged: 1000 and 1010 give
        // 1005.
        out << (cal.fx + cal.fy) / 2 << ' ' << cal.k1 << ' ' << cal.k2 << '\n';
        for (int r = 0; r < 3; ++r)
            out << M(r, 0) << ' ' << M(r, 1) << ' ' << M(r, 2) << '\n';
        out << -t.x << ' ' << -t.y << ' ' << -t.z << '\n';
    }

    // One list per track; projections may name tracks past the colour table, so the lists grow to
    // the largest index seen rather than trusting the table's size.
    std::vector<std::vector<Observation>> views(colours.size());
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (!cloud->hasProjections(cameras[i]))
            continue;
        const std::shared_ptr<PointCloud::Projections> projections = cloud->projections(cameras[i]);
        if (!projections)
            continue;
        const double w = static_cast<double>(cameras[i]->base()->width());
        const double h = static_cast<double>(cameras[i]->base()->height());
        const std::vector<PointCloudProjection>& list = projections->records();
        for (std::size_t j = 0; j < list.size(); ++j) {
            const uint32_t track = list[j].track;
            if (track == kNoTrack)
                continue;
            if (track >= views.size())
                views.resize(static_cast<std::size_t>(track) + 1);
            // Moves the origin from the top left corner to the image centre and flips y. In a 4000
            // x 3000 image, a projection at (2100, 1000) becomes (100, 500).
            views[track].push_back({static_cast<int32_t>(i), static_cast<int32_t>(j),
                                    static_cast<float>(list[j].x - w / 2),
                                    static_cast<float>(h / 2 - list[j].y)});
        }
    }

    // A named empty list lets the conditional below bind to a reference either way, without
    // copying a track's observations.
    static const std::vector<Observation> kNone;
    for (const PointCloudPoint& p : records) {
        if (!(p.flags & 1))
            continue;
        vector3d position(p.x, p.y, p.z);
        if (world)
            position = world->toWorld(position);
        // Needed on every pass, because the previous point's observations left the stream in fixed
        // notation with 4 digits.
        setScientific(out, 10);
        out << position.x << ' ' << position.y << ' ' << position.z << '\n';
        // A track past the colour table has no colour and no observations of its own.
        const bool known = p.track < colours.size();
        const PointCloudTrack colour = known ? colours[p.track] : PointCloudTrack();
        // The casts make the channels print as numbers; a char-sized value would come out as a
        // character.
        out << int(colour.red) << ' ' << int(colour.green) << ' ' << int(colour.blue) << '\n';
        const std::vector<Observation>& list = known && p.track < views.size() ? views[p.track] : kNone;
        setFixed(out, 4);
        out << list.size();
        for (const Observation& o : list)
            out << ' ' << o.camera << ' ' << o.keypoint << ' ' << o.x << ' ' << o.y;
        out << '\n';
    }
    // Write errors stick to the stream, so one test at the end covers every line above.
    return !out.fail();
}

// Runs in three passes: choose the cameras, derive film back and focal lengths from the photo
// metadata, then write. The header names the focal unit, so the second pass must finish before any
// text goes out.
bool writeCamerasBoujou(const std::shared_ptr<Chunk>& chunk, const WorldTransform* world, std::ostream& out,
                        int pointPrecision, const std::tm& date) {
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    if (!frame)
        return false;
    const std::size_t count = chunk->cameraCount();
    // Indexed like the chunk's cameras, with null for those left out, so that focalMm can share
    // the index j.
    std::vector<std::shared_ptr<Camera>> exported(count);
    std::size_t exportable = 0;
    for (std::size_t j = 0; j < count; ++j) {
        std::shared_ptr<Camera> camera = frame->cameraAt(j);
        if (camera && camera->base()->aligned() && camera->base()->hasSensor()) {
            exported[j] = camera;
            ++exportable;
        }
    }
    setScientific(out, 16);
    if (exportable == 0)
        return false;

    // Film back and image size shared by the whole sequence, each 0 once a camera differs.
    int64_t refWidth = 0, refHeight = 0;
    double refBackWidth = 0, refBackHeight = 0;
    std::vector<double> focalMm(count, 0.0);
    for (std::size_t j = 0; j < count; ++j) {
        if (!exported[j])
            continue;
        const std::shared_ptr<Photo> photo = exported[j]->photo();
        if (!photo)
            continue;
        const CameraBase& base = *exported[j]->base();
        const Calibration cal = base.calibration();
        const int64_t width = base.width(), height = base.height();
        // These stay 0 when the metadata yields no film back. Such a photo clears the shared film
        // back, and the whole file then gives focal lengths in pixels.
        float backWidth = 0, backHeight = 0;
        double focal = 0;
        if (const std::shared_ptr<MetaData> meta = photo->meta()) {
            const float exifFocal = parseFloat(meta->value("Exif/FocalLength", "0"));
            const float focal35 = parseFloat(meta->value("Exif/FocalLengthIn35mmFilm", "0"));
            float xres = parseFloat(meta->value("Exif/FocalPlaneXResolution", "0"));
            float yres = parseFloat(meta->value("Exif/FocalPlaneYResolution", "0"));
            const int32_t unit = parseInt(meta->value("Exif/FocalPlaneResolutionUnit", "0"));
            // Exif unit 2 is the inch and 3 the centimetre; both become pixels per millimetre. For
            // example, 5080 per inch is 200 per mm, so 4000 pixels span 20 mm and an fx of 7000 is
            // 35 mm.
            if (unit == 2)
                xres /= 25.4f, yres /= 25.4f;
            else if (unit == 3)
                xres /= 10.0f, yres /= 10.0f;
            if (xres != 0 && yres != 0) {
                backWidth = static_cast<float>(width) / xres;
                backHeight = static_cast<float>(height) / yres;
                focal = (cal.fx / xres + cal.fy / yres) / 2;
            } else if (exifFocal != 0 && focal35 != 0) {
                // The diagonal of a 36 x 24 mm frame is sqrt(1872) mm; scaling it by real over
                // equivalent focal length gives the sensor diagonal d, and d / n is the pixel
                // size. With focal lengths 50 and 75 and a 6000 x 4000 image, a pixel is 0.004 mm
                // and the film back 24 x 16 mm.
                const double d = std::sqrt(1872.0) * exifFocal / focal35;
                const double n = std::sqrt(double(width) * width + double(height) * height);
                backWidth = static_cast<float>(width * d / n);
                backHeight = static_cast<float>(height * d / n);
                focal = (cal.fx + cal.fy) / 2 * d / n;
            }
        }
        if (j == 0) {
            refWidth = width, refHeight = height;
            refBackWidth = backWidth, refBackHeight = backHeight;
        } else {
            if (backWidth != refBackWidth || backHeight != refBackHeight)
                refBackWidth = refBackHeight = 0;
            if (width != refWidth || height != refHeight)
                refWidth = refHeight = 0;
        }
        focalMm[j] = focal;
    }
    // One unit holds for all camera lines, so millimetres require both a common image size and a
    // common film back.
    const bool millimetres = refWidth != 0 && refHeight != 0 && refBackWidth != 0 && refBackHeight != 0;

    const long last = static_cast<long>(exportable) - 1;
    out << "# boujou export: text\n";
    out << "# Creation date : " << asctimeText(date) << "\n\n";
    out << "# The image sequence file name was \n";
    out << "# boujou frame 0 is image sequence file 1\n";
    out << "# boujou frame " << last << " is image sequence file " << exportable << '\n';
    out << "# One boujou frame for every image sequence frame\n";
    out << "# Exporting camera data for boujou frames 0 to " << last << '\n';
    out << "# First boujou frame indexed to animation frame 1\n";
    out << "#The Camera (One line per time frame)\n";
    if (refWidth != 0 && refHeight != 0)
        out << "#Image Size " << refWidth << ' ' << refHeight << '\n';
    if (millimetres)
        out << "#Filmback Size " << refBackWidth << ' ' << refBackHeight << '\n';
    out << "#Line Format: Camera Rotation Matrix (9 numbers - 1st row, 2nd row, 3rd row) Camera Translation "
           "(3 "
           "numbers) Focal Length (mm)\n";
    out << "#rotation applied before translation\n";
    out << "#R(0,0)\tR(0,1)\tR(0,2)\tR(1,0)\tR(1,1)\tR(1,2)\tR(2,0)\tR(2,1)\tR(2,2)\tTx\tTy\tTz\t"
        << (millimetres ? "F(mm)" : "F(pix)") << '\n';

    for (std::size_t j = 0; j < count; ++j) {
        if (!exported[j])
            continue;
        const CameraBase& base = *exported[j]->base();
        const ExportPose pose = exportPose(base, world);
        // The outer loop runs over columns, so the file receives the transpose: its R(0,1) is
        // rotation(1, 0).
        for (int k = 0; k < 3; ++k)
            for (int r = 0; r < 3; ++r)
                out << pose.rotation(r, k) << '\t';
        const Calibration cal = base.calibration();
        // The translation columns hold the camera centre itself, unlike the rotated and negated
        // centre of the Bundler file.
        out << pose.center.x << '\t' << pose.center.y << '\t' << pose.center.z << '\t'
            << (millimetres ? focalMm[j] : (cal.fx + cal.fy) / 2) << '\n';
    }

    out << "\n#3D Scene Points\n#x\ty\tz\n";
    // pointPrecision affects only the points; the camera lines above keep 16 digits in scientific
    // notation.
    setFixed(out, pointPrecision);
    // Without a cloud or points the section keeps its headings but has no rows, and the export can
    // still succeed.
    if (const std::shared_ptr<PointCloud> cloud = frame->pointCloud()) {
        if (const std::shared_ptr<PointCloud::Points> points = cloud->points()) {
            for (const PointCloudPoint& p : points->records()) {
                if (!(p.flags & 1))
                    continue;
                vector3d position(p.x, p.y, p.z);
                if (world)
                    position = world->toWorld(position);
                out << position.x << '\t' << position.y << '\t' << position.z << '\n';
            }
        }
    }
    out << "\n#End of boujou export file\n";
    return !out.fail();
}
