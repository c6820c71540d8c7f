/*
 * Writes the image measurements of a frame's tie points and markers as fixed-width text in the
 * BINGO, ORIMA or PATB layout. The writer goes camera by camera: pixel positions are turned into
 * centred image coordinates through the camera's sensor, and a shared helper prints the lines. Tie
 * points pass a per-track table first, built once before the loop, which drops tracks without a
 * valid point. The caller owns the stream and must close it and check it again, since buffered
 * data may still fail to reach the disk.
 */
#include "exports/cameras/match_files.h"

#include <iomanip>
#include <iostream>
#include <locale>
#include <sstream>
#include <vector>

#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/progress.h"

namespace camera_exchange {

// With labels, only spaces are replaced, because they separate the fields: "DSC 01" becomes
// "DSC_01". Otherwise the key is padded to at least six digits, so 'C' and 7 give C000007. A
// negative key is printed as its unsigned value and is longer: -1 gives C4294967295. The classic
// locale keeps digit grouping out of the number.
std::string itemIdentifier(char prefix, int32_t key, const std::string& label, bool useLabels) {
    if (useLabels) {
        std::string text = label;
        for (char& ch : text)
            if (ch == ' ')
                ch = '_';
        return text;
    }
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << prefix << std::setfill('0') << std::setw(6) << static_cast<uint32_t>(key);
    return out.str();
}

namespace {

// One byte per track: 1 where a valid point stands on it. Empty when the cloud lacks points or
// tracks, which lets every projection through.
std::vector<unsigned char> validTracks(const PointCloud& cloud) {
    std::vector<unsigned char> table;
    const std::shared_ptr<PointCloud::Tracks> tracks = cloud.tracks();
    const std::shared_ptr<PointCloud::Points> points = cloud.points();
    if (!tracks || !points)
        return table;
    table.assign(tracks->records().size(), 0);
    // A point whose track index lies beyond the track records is ignored, which keeps the write
    // inside the table.
    for (const PointCloud::Point& point : points->records())
        if ((point.flags & PointCloud::Valid) && point.track < table.size())
            table[point.track] = 1;
    return table;
}

// Moves the origin from the top left corner to the image centre, turns y upwards and scales by the
// pixel size. With width 4000 and pixelWidth 0.005, u = 3000 gives x = 5; with height 3000 and the
// same pixel size, v = 1000 gives y = 2.5.
struct ImagePlane {
    double width, height, pixelWidth, pixelHeight;

    explicit ImagePlane(const Sensor& sensor)
        : width(double(sensor.width)),
          height(double(sensor.height)),
          pixelWidth(sensor.pixelWidth),
          pixelHeight(sensor.pixelHeight) {}
    double x(float u) const { return (double(u) - width / 2) * pixelWidth; }
    double y(float v) const { return (height / 2 - double(v)) * pixelHeight; }
};

// The measurement line of one tie point or marker: the format's fields, each right-aligned in 15.
template <class Name>
void writeMeasurement(std::ostream& out, int format, const std::string& cameraId, const Name& name, double x,
                      double y) {
    // The width set by setw holds for the next field only, so it is repeated. It is a minimum: a
    // longer identifier is printed whole and shifts the rest of the line.
    if (format == MatchOrima)
        out << std::setw(15) << cameraId << ' ';
    out << std::setw(15) << name << ' ' << std::setw(15) << x << ' ' << std::setw(15) << y;
    if (format == MatchOrima)
        out << "   0   M";
    else if (format == MatchPatb)
        out << "       0";
    out << kLineEnd;
}

}  // namespace

bool writeMatchFile(const Frame& frame, std::ostream& out, const MatchFileSettings& settings,
                    ProgressCallback* progress) {
    const std::shared_ptr<PointCloud> cloud = frame.pointCloud();
    if (!cloud)
        return false;
    // Fixes the decimal point and the number of decimals whatever the global locale is. These
    // settings stay on the caller's stream after the return.
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(settings.precision);
    const std::vector<unsigned char> valid = validTracks(*cloud);
    const std::vector<std::shared_ptr<Camera>> cameras = frame.cameras();
    const std::vector<std::shared_ptr<Marker>> markers = frame.markers();
    const int format = settings.format;
    std::shared_ptr<Sensor> lastSensor;

    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (progress)
            progress->progress(double(i) * 100.0 / double(cameras.size()));
        const Camera& camera = *cameras[i];
        const std::shared_ptr<Sensor> sensor = camera.sensor();
        // A camera without a sensor has no pixel size to convert with, so it is reported and left
        // out, and the export still succeeds.
        if (!sensor) {
            std::cout << "camera without sensor skipped: " << camera.label() << std::endl;
            continue;
        }
        const ImagePlane plane(*sensor);
        const std::string cameraId = itemIdentifier('C', camera.key(), camera.label(), settings.useLabels);
        if (format == MatchBingo) {
            out << "    " << std::setw(15) << cameraId;
            // The sensor is named only when it differs from that of the last camera written.
            // Cameras with sensors A, A, B, A name it on the first, third and fourth lines.
            if (sensor != lastSensor) {
                out << "    " << std::setw(15)
                    << itemIdentifier('S', sensor->key(), sensor->label(), settings.useLabels);
                lastSensor = sensor;
            }
            out << kLineEnd;
        } else if (format == MatchPatb) {
            out << "    " << std::setw(15) << cameraId << "    " << sensor->focalLength << "        0"
                << kLineEnd;
        }

        if (settings.exportPoints) {
            if (const std::shared_ptr<PointCloud::Projections> projections =
                    cloud->projections(camera.key())) {
                for (const PointCloud::Projection& p : projections->records()) {
                    // With the table {1, 0, 1}, track 1 is dropped, while track 5 lies beyond the
                    // table and is written.
                    if (p.track < valid.size() && !valid[p.track])
                        continue;
                    // BINGO numbers start at 10, so track 0 is written as 10. Widening to 64 bits
                    // before the addition keeps high track numbers from wrapping round.
                    const uint64_t number = uint64_t(p.track) + (format == MatchBingo ? 10 : 0);
                    writeMeasurement(out, format, cameraId, number, plane.x(p.x), plane.y(p.y));
                }
            }
        }
        if (settings.exportMarkers) {
            for (const std::shared_ptr<Marker>& marker : markers) {
                if (!marker->hasProjection(camera))
                    continue;
                const MarkerProjection p = marker->projection(camera);
                writeMeasurement(out, format, cameraId,
                                 itemIdentifier('M', marker->key(), marker->label(), settings.useLabels),
                                 plane.x(p.x), plane.y(p.y));
            }
        }
        // Closes the camera's block, even when it holds no measurements. ORIMA needs no such line
        // here because its measurement lines carry the camera identifier themselves.
        if (format == MatchBingo || format == MatchPatb)
            out << "        -99" << kLineEnd;
    }
    // The fail state persists once set, so this single test covers all the writes above.
    return !out.fail();
}

}  // namespace camera_exchange
