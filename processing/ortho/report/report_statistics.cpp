// Survey statistics, residual grids and the camera and marker error records of the report.
#include <algorithm>
#include <cmath>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "processing/ortho/report/processing_report.h"

namespace {

using Points = std::vector<PointCloud::Point>;

// The first index at or after i whose point has a track number not below track. Projections and
// points are both sorted by track, so a caller walking a camera's projections only moves forward.
// Every look-ahead is bounded by the end of the list.
std::size_t seekTrack(const Points& points, std::size_t i, uint32_t track) {
    // The strides rely on the sort order: if points[i + 100] is still below track, so are all the
    // entries before it, and 101 of them can be skipped at once. With track numbers equal to the
    // indices and 1000 points, a search for track 250 from 0 jumps to 101 and 202, then by elevens
    // to 246, then steps singly to 250.
    const std::size_t n = points.size();
    while (i + 100 < n && points[i + 100].track < track)
        i += 101;
    while (i + 10 < n && points[i + 10].track < track)
        i += 11;
    while (i < n && points[i].track < track)
        ++i;
    return i;
}

// Calls f(point, projection) for every projection whose tie point exists and is valid.
template <class F>
void forEachObservedPoint(const Points& points, const std::vector<PointCloud::Projection>& projections,
                          F&& f) {
    // The position is kept from one projection to the next, which makes the walk a single merge of
    // two sorted lists. A projection whose track is lower than its predecessor's could miss its
    // point, since the search never goes back.
    std::size_t i = 0;
    for (const PointCloud::Projection& p : projections) {
        if (p.track == PointCloud::NoTrack)
            break;  // entries without a track come last
        // Reaching the end means that every point's track is below this projection's. Later
        // projections have tracks at least as high, so the walk can stop.
        i = seekTrack(points, i, p.track);
        if (i == points.size())
            break;
        // The search stops at the first track that is not below the wanted one, which may be a
        // higher one when the tie point is gone, so equality has to be tested. The index stays on
        // the point, and a repeated track would match it again.
        if (points[i].track == p.track && (points[i].flags & PointCloud::Valid))
            f(points[i], p);
    }
}

// A missing part reads as an empty list. The static vector outlives the call; otherwise the
// reference belongs to the part, so the caller has to keep the part alive while using it, as
// computeStatistics does with pointsPart.
const Points& recordsOf(const std::shared_ptr<PointCloud::Points>& part) {
    static const Points empty;
    return part ? part->records() : empty;
}

// Decides whether the record collectors convert through the coordinate system and a local frame,
// or keep the axes of the transformed chunk as they are.
bool georeferenced(const CoordinateSystem& crs) {
    return crs.isValid() && !crs.isLocal();
}

vector3d rotate(const matrix3d& R, const vector3d& v) {
    vector3d out;
    transformVector3(R, v, false, out);
    return out;
}

}  // namespace

// Fills the survey totals in one pass over the cameras and then the raster and model figures.
// Without a chunk or a point cloud it returns false before any field is written.
bool ProcessingReport::computeStatistics(ProgressCallback* progress) {
    const std::shared_ptr<Chunk> c = chunk();
    const std::shared_ptr<PointCloud> cloud = c ? frame->pointCloud() : nullptr;
    if (!cloud)
        return false;
    // Distances and resolutions below are measured in the chunk's internal units; multiplying by
    // this scale brings them to the units of the transformed chunk.
    const double s = c->frameBase()->transform().scale();

    uint64_t count = 0;
    double rms = 0, max = 0;
    cloud->reprojectionError(count, rms, max);
    reprojectionError = rms;

    const auto pointsPart = cloud->points();
    const Points& points = recordsOf(pointsPart);
    double distanceSum = 0, resolutionSum = 0;
    std::size_t counted = 0;
    // These fields are counted up in place, so they start from zero to keep a second call from
    // adding to the first.
    stationCount = 0;
    projectionCount = 0;
    for (const auto& camera : frame->cameras()) {
        const std::shared_ptr<CameraBase>& base = camera->base();
        // A camera that is not aligned or has no sensor still adds its projections to
        // projectionCount, but it is left out of stationCount and of both averages.
        const bool used = base->aligned() && base->hasSensor();
        if (used)
            ++stationCount;
        if (!cloud->hasProjections(camera->key()))
            continue;
        const auto projections = cloud->projections(camera->key());
        if (!projections)
            continue;
        const vector3d centre = base->center();
        std::vector<double> distances;
        forEachObservedPoint(
            points, projections->records(), [&](const PointCloud::Point& p, const PointCloud::Projection&) {
                ++projectionCount;
                if (used) {
                    const double dx = p.x - centre.x, dy = p.y - centre.y, dz = p.z - centre.z;
                    // Squared distances are enough here: the square root keeps the order, so the
                    // median element is the same and only one root is taken per camera.
                    distances.push_back(dx * dx + dy * dy + dz * dz);
                }
            });
        if (!used || distances.empty())
            continue;
        // For an even number of distances this is the upper of the two middle ones: with 4 values
        // it is index 2, the third smallest. The median keeps a few far-off tie points from
        // shifting the camera's distance. The list must not be empty, because the element is
        // dereferenced.
        const auto median = distances.begin() + static_cast<std::ptrdiff_t>(distances.size() / 2);
        std::nth_element(distances.begin(), median, distances.end());
        const double D = std::sqrt(*median) * s;
        const Calibration cal = base->calibration();
        distanceSum += D;
        // Distance over the mean focal length in pixels is the ground size of one pixel: 100 units
        // at a focal length of 2000 give 0.05.
        resolutionSum += D / ((cal.fx + cal.fy) / 2.0);
        ++counted;
    }
    // Divided by the cameras that saw at least one valid point, which can be fewer than
    // stationCount. With none, both averages are 0.
    flyingAltitude = counted ? distanceSum / static_cast<double>(counted) : 0.0;
    const double meanResolution = counted ? resolutionSum / static_cast<double>(counted) : 0.0;

    tiePointCount = 0;
    for (const PointCloud::Point& p : points)
        if (p.flags & PointCloud::Valid)
            ++tiePointCount;

    coverageArea = 0;
    // Each comparison adds 1 for a cell that holds data, and the count is multiplied by the area
    // of one cell. A window of 100 by 50 units over 200 by 100 cells gives 0.25 per cell, so 1000
    // filled cells cover 250. The absolute value makes the result independent of the window's axis
    // direction.
    if (elevation && rasterWidth && rasterHeight) {
        uint64_t cells = 0;
        for (uint64_t r = 0; r < elevation->height; ++r)
            for (uint64_t col = 0; col < elevation->width; ++col)
                cells += elevation->row(r)[col] != kNoData;
        coverageArea = static_cast<double>(cells) *
                       std::fabs((window[3] - window[1]) / static_cast<double>(rasterHeight) *
                                 ((window[2] - window[0]) / static_cast<double>(rasterWidth)));
    }

    groundResolution = s * frame->mosaicResolution(progress);
    // When the mosaic yields no resolution, the cameras' average pixel size stands in. It already
    // contains the scale and must not be multiplied by it again.
    if (groundResolution == 0.0)
        groundResolution = meanResolution;
    elevationResolution = frame->model() ? s * frame->modelResolution(progress) : 0.0;
    // One point per elevation cell: a resolution of 0.5 gives 4 points per square unit. Zero
    // stands for no model or no resolution and avoids the division.
    pointDensity = elevationResolution != 0.0 ? 1.0 / (elevationResolution * elevationResolution) : 0.0;
    imageCount = c->cameraCount();
    return true;
}

// Averages the reprojection residuals of one sensor's aligned cameras over a grid of image cells,
// stored row by row. Invalid sizes or a missing cloud return false with the grid untouched; a cell
// without samples stays at (0, 0).
bool ProcessingReport::computeResidualGrid(const Sensor& sensor, int cols, int rows,
                                           ResidualGrid& grid) const {
    const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
    if (!cloud || cols <= 0 || rows <= 0 || sensor.width <= 0 || sensor.height <= 0)
        return false;
    const double W = static_cast<double>(sensor.width), H = static_cast<double>(sensor.height);
    const std::size_t cells = static_cast<std::size_t>(cols) * static_cast<std::size_t>(rows);
    grid.assign(cells, {0.0, 0.0});
    std::vector<uint64_t> samples(cells, 0);
    const auto mainPart = cloud->points();
    for (const auto& camera : frame->cameras()) {
        const std::shared_ptr<CameraBase>& base = camera->base();
        // The sensor is matched by address, so the caller must pass the document's own object and
        // not a copy.
        if (camera->sensor().get() != &sensor || !base->aligned())
            continue;
        const auto projections = cloud->projections(camera->key());
        if (!projections || projections->records().empty())
            continue;
        // The weight w completes the homogeneous point: 1 for a position in space, 0 for a
        // direction, on which the camera's position has no effect.
        auto accumulate = [&](const Points& points, double w) {
            forEachObservedPoint(
                points, projections->records(),
                [&](const PointCloud::Point& p, const PointCloud::Projection& o) {
                    const ImagePoint r =
                        base->reprojectionError(vector4d{p.x, p.y, p.z, w}, ImagePoint(o.x, o.y));
                    // With 10 columns over a width of 4000, x = 1250 falls at 3.125 and goes to
                    // column 3. A projection exactly on the right edge would give 10, and the
                    // clamp puts it into column 9.
                    const int64_t col =
                        std::clamp<int64_t>(static_cast<int64_t>(std::floor(cols * o.x / W)), 0, cols - 1);
                    const int64_t row =
                        std::clamp<int64_t>(static_cast<int64_t>(std::floor(rows * o.y / H)), 0, rows - 1);
                    const std::size_t cell = static_cast<std::size_t>(row * cols + col);
                    grid[cell][0] += r.u;
                    grid[cell][1] += r.v;
                    ++samples[cell];
                });
        };
        // Cameras in a station group have tie points of their own besides the main ones. Both sets
        // add to the same cells, and the group's points are taken as directions.
        accumulate(recordsOf(mainPart), 1.0);
        const std::shared_ptr<CameraGroup> group = camera->group();
        if (group && group->type() == CameraGroup::Station)
            accumulate(recordsOf(cloud->groupPoints(group->key())), 0.0);
    }
    for (std::size_t i = 0; i < cells; ++i)
        if (samples[i]) {
            grid[i][0] /= static_cast<double>(samples[i]);
            grid[i][1] /= static_cast<double>(samples[i]);
        }
    return true;
}

// Appends one record per locatable marker to markerRecords, without clearing what is already
// there.
bool ProcessingReport::collectMarkerRecords() {
    const std::shared_ptr<Chunk> c = chunk();
    if (!c)
        return false;
    const matrix4d M = c->frameBase()->transform().matrix();
    const CoordinateSystem crs = c->crs();
    const bool geo = georeferenced(crs);
    for (const auto& marker : frame->markers()) {
        if (!marker->isLocatable())
            continue;
        const vector4d e = marker->estimatedPosition();
        vector3d p(e[0], e[1], e[2]);
        // A weight of 0 has no finite position to divide out, so the first three components are
        // then kept as they are.
        if (e[3] != 0.0)
            p = (1.0 / e[3]) * p;
        const vector3d pw = transformPointProjective(M, p);
        matrix4d L;
        // An identity frame leaves the error along the chunk's own axes when there is no
        // georeferenced system.
        for (int i = 0; i < 4; ++i)
            L(i, i) = 1.0;
        vector3d estimate = pw;
        if (geo) {
            L = crs.localFrame(pw);
            estimate = crs.project(pw);
        }
        const MarkerReference reference = marker->base()->reference;
        ReportMarkerRecord record;
        record.label = marker->label();
        record.position = p;
        if (reference.locationSet) {
            // The difference is estimate minus reference. In a georeferenced system both sides are
            // unprojected first, since subtracting projected coordinates could mix angles with
            // heights; the rotation then turns the difference into the local axes at the marker.
            const vector3d d =
                geo ? crs.unproject(estimate) - crs.unproject(reference.location) : pw - reference.location;
            record.error = rotate(rotationWithoutScale(L), d);
            record.hasError = true;
        }
        // A marker with a reference location that is not enabled still gets an error, and
        // markerTotals counts it in the second group.
        record.isControl = reference.locationSet && reference.enabled;
        double sum = 0;
        for (const auto& camera : frame->camerasByKeys(marker->cameraKeys())) {
            const std::shared_ptr<CameraBase>& base = camera->base();
            if (!base->hasSensor() || !base->aligned())
                continue;
            const MarkerProjection projection = marker->projection(*camera);
            const ImagePoint r = base->reprojectionError(e, ImagePoint(projection.x, projection.y));
            sum += r.u * r.u + r.v * r.v;
            ++record.projectionCount;
        }
        // Root mean square of the residual lengths: residuals (3, 4) and (0, 5) sum to 50 over two
        // projections and give 5 pixels.
        record.pixelError = record.projectionCount ? std::sqrt(sum / record.projectionCount) : 0.0;
        markerRecords.push_back(record);
    }
    return true;
}

// Appends a record for each aligned camera with a sensor, read from the chunk and not from the
// frame. Cameras without a reference location are listed too, with hasError left unset.
bool ProcessingReport::collectCameraRecords() {
    const std::shared_ptr<Chunk> c = chunk();
    if (!c)
        return false;
    const matrix4d M = c->frameBase()->transform().matrix();
    const CoordinateSystem crs = c->crs();
    const bool geo = georeferenced(crs);
    for (const auto& camera : c->cameras()) {
        if (!camera->aligned() || !camera->hasSensor())
            continue;
        ReportCameraRecord record;
        record.label = camera->label();
        record.position = transformPointProjective(M, camera->center());
        if (camera->reference.locationSet) {
            matrix4d L;
            for (int i = 0; i < 4; ++i)
                L(i, i) = 1.0;
            if (geo)
                L = crs.localFrame(record.position);
            const vector3d reference = c->frameBase()->cameraReferencePosition(camera);
            // The reference is subtracted directly from the transformed centre, without the
            // unprojection used for markers, and only then turned into the local axes.
            record.error = rotate(rotationWithoutScale(L), record.position - reference);
            record.hasError = true;
        }
        record.enabled = record.hasError && camera->reference.enabled;
        cameraRecords.push_back(record);
    }
    return true;
}

// Appends two rows of totals, control markers first, even when a group is empty. Call it once
// after the markers are collected: the totals carry hasError themselves, so a second call would
// count them as markers.
void markerTotals(std::vector<ReportMarkerRecord>& records) {
    ReportMarkerRecord totals[2];
    int k[2] = {0, 0};
    double weighted[2] = {0, 0};
    for (const ReportMarkerRecord& r : records) {
        if (!r.hasError)
            continue;
        const int t = r.isControl ? 0 : 1;
        ++k[t];
        totals[t].error =
            totals[t].error + vector3d(r.error.x * r.error.x, r.error.y * r.error.y, r.error.z * r.error.z);
        totals[t].projectionCount += r.projectionCount;
        // Multiplying the squared error by its count restores the marker's sum of squares, so
        // markers weigh by their projections. An error of 1 over 3 projections and 3 over 1 give
        // sqrt(12 / 4), about 1.73, not the plain mean of 2.
        weighted[t] += r.pixelError * r.pixelError * r.projectionCount;
    }
    for (int t = 0; t < 2; ++t) {
        ReportMarkerRecord& total = totals[t];
        total.label = "Total";
        if (k[t])
            total.error = vector3d(std::sqrt(total.error.x / k[t]), std::sqrt(total.error.y / k[t]),
                                   std::sqrt(total.error.z / k[t]));
        total.pixelError = total.projectionCount ? std::sqrt(weighted[t] / total.projectionCount) : 0.0;
        total.hasError = k[t] > 0;
        total.isControl = t == 0;
        records.push_back(total);
    }
}

// Root mean square per axis over the cameras whose reference is enabled; with none, a default
// result is returned and the division by zero avoided.
CameraErrorAverage cameraErrorAverage(const std::vector<ReportCameraRecord>& records) {
    CameraErrorAverage a;
    int k = 0;
    for (const ReportCameraRecord& r : records)
        if (r.hasError && r.enabled) {
            a.x += r.error.x * r.error.x;
            a.y += r.error.y * r.error.y;
            a.z += r.error.z * r.error.z;
            ++k;
        }
    if (k == 0)
        return CameraErrorAverage();
    a.x = std::sqrt(a.x / k);
    a.y = std::sqrt(a.y / k);
    a.z = std::sqrt(a.z / k);
    // The axes are already root mean squares, so this equals the root mean square length of the
    // error vectors: 3, 4 and 12 give 13.
    a.total = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return a;
}
