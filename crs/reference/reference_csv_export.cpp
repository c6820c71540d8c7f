/*
 * Writes a chunk's reference table as separated text, one row per marker and then per camera, each
 * with its reference values and, on request, the errors and the estimates. saveReferenceCsv checks
 * its input and drives a ReferenceTableWriter, which computes an Estimate per item from the chunk
 * transform and prints it in the row. The errors of enabled items are gathered in two Totals while
 * the rows go out, so the totals line has to come after the last row. The header and the rows
 * build their columns separately from the same options and must stay in step.
 */
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

#include "crs/coordinate_system.h"
#include "crs/reference/reference_csv.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "foundation/number_format.h"

namespace {

// What the alignment says about one item, in the chunk's coordinate system.
struct Estimate {
    // The vectors below it mean something only when this flag is set; otherwise the row gets empty
    // fields.
    bool hasPosition = false;
    vector3d world;       // p: world (geocentric unless local) coordinates
    vector3d written;     // p in the chunk's coordinate system
    matrix3d localFrame;  // rows: east, north, up at p (the chunk axes for a local system)
    bool hasOrientation = false;
    vector3d orientation;  // yaw, pitch, roll
};

// Root mean squares of error components over the items that count.
struct Totals {
    vector3d sumOfSquares;
    std::size_t count = 0;

    void add(const vector3d& e) {
        sumOfSquares = sumOfSquares + vector3d(e.x * e.x, e.y * e.y, e.z * e.z);
        ++count;
    }
    vector3d rms() const {
        // Needs a count above zero, or the division gives NaN; writeTotals checks this before
        // calling. Errors (0, 0, 0) and (1, -1, 1) give sqrt(1/2) = 0.707107 for each component.
        const double n = static_cast<double>(count);
        return {std::sqrt(sumOfSquares.x / n), std::sqrt(sumOfSquares.y / n), std::sqrt(sumOfSquares.z / n)};
    }
};

double length(const vector3d& v) {
    return std::sqrt(dot(v, v));
}

matrix4d translation(const vector3d& t) {
    matrix4d T;
    T(0, 0) = T(1, 1) = T(2, 2) = T(3, 3) = 1.0;
    T(0, 3) = t.x;
    T(1, 3) = t.y;
    T(2, 3) = t.z;
    return T;
}

vector3d translationColumn(const matrix4d& M) {
    // Divides by the last element so that a matrix with a homogeneous scale still yields the true
    // point.
    return {M(0, 3) / M(3, 3), M(1, 3) / M(3, 3), M(2, 3) / M(3, 3)};
}

// The file name of the photo path; empty without a photo.
std::string photoFileName(const std::shared_ptr<Photo>& photo) {
    if (!photo)
        return std::string();
    std::string path = photo->path();
    // Paths may carry Windows separators whatever the platform, so "C:\data\img\IMG_2.JPG" also
    // gives "IMG_2.JPG".
    std::replace(path.begin(), path.end(), '\\', '/');
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An angle difference brought once into [-180, 180].
double wrapDegrees(double angle) {
    // One turn is enough for differences within 540 degrees either way: 350 becomes -10 and -190
    // becomes 170.
    if (angle > 180.0)
        return angle - 360.0;
    if (angle < -180.0)
        return angle + 360.0;
    return angle;
}

class ReferenceTableWriter {
public:
    // Keeps references to the options and the stream, so both must outlive the writer.
    ReferenceTableWriter(const ReferenceExportOptions& options, std::ostream& stream, const Chunk& chunk)
        : options_(options),
          stream_(stream),
          precision_(std::clamp(options.precision, 0, 17)),
          frameBase_(chunk.frameBase()),
          crs_(chunk.crs()),
          complete_(chunk.hasFullReference()),
          chunkMatrix_(frameBase_->transform().matrix()) {
        identityMatrix3x3(identity_);
    }

    // The column order here is the one writeRow and writeErrors follow; a column added or moved in
    // one place must change in the others too.
    void writeHeader() {
        if (!crs_.isLocal()) {
            const std::string wkt = crs_.toWkt();
            if (!wkt.empty())
                stream_ << "# CoordinateSystem: " << wkt << "\n";
        }
        stream_ << "# Label";
        texts({"X/East", "Y/North", "Z/Altitude"});
        if (options_.rotation)
            texts({"Yaw", "Pitch", "Roll"});
        if (options_.errors) {
            texts({"Error (m)", "X error", "Y error", "Z error"});
            if (options_.rotation)
                texts({"Error (deg)", "Yaw error", "Pitch error", "Roll error"});
        }
        if (options_.estimated) {
            texts({"X est", "Y est", "Z est"});
            if (options_.rotation)
                texts({"Yaw est", "Pitch est", "Roll est"});
        }
        stream_ << "\n";
    }

    void writeMarker(const Marker& marker) {
        const MarkerReference& reference = marker.base()->reference;
        // A marker has no rotation, so the null pointer leaves its angle and angle error fields
        // empty while the row keeps its full width.
        writeRow(marker.base()->label(), reference.location, reference.locationSet, nullptr,
                 reference.enabled, markerEstimate(marker));
    }

    void writeCamera(const Camera& camera) {
        const CameraReference& reference = camera.base()->reference;
        writeRow(photoFileName(camera.photo()), reference.location, reference.locationSet,
                 reference.rotationSet ? &reference.rotation : nullptr, reference.enabled,
                 cameraEstimate(camera));
    }

    // The last line, without a line end.
    void writeTotals() {
        stream_ << "# Total error";
        // Skips the location columns, and the rotation columns when present, so that the totals
        // land under the error columns.
        empties(options_.rotation ? 6 : 3);
        if (positionTotals_.count > 0)
            errorFields(positionTotals_.rms());
        else
            empties(4);
        if (options_.rotation && angleTotals_.count > 0)
            errorFields(angleTotals_.rms());
    }

private:
    void texts(std::initializer_list<const char*> names) {
        for (const char* name : names)
            stream_ << options_.separator << name;
    }
    void empties(int count) {
        // Each field is preceded by its separator, so a separator with nothing after it is one
        // empty field.
        for (int i = 0; i < count; ++i)
            stream_ << options_.separator;
    }
    void numbers(const vector3d& v) {
        for (int i = 0; i < 3; ++i)
            stream_ << options_.separator << formatFixed(v[i], precision_);
    }
    void numbersOrEmpty(const vector3d* v) {
        if (v)
            numbers(*v);
        else
            empties(3);
    }
    // The length, then the three components.
    void errorFields(const vector3d& e) {
        // For the totals this is the length of the per-component root mean squares, which equals
        // the root mean square of the error lengths.
        stream_ << options_.separator << formatFixed(length(e), precision_);
        numbers(e);
    }

    void writeRow(const std::string& label, const vector3d& location, bool locationSet,
                  const vector3d* rotation, bool enabled, const Estimate& estimate) {
        stream_ << label;
        numbersOrEmpty(locationSet ? &location : nullptr);
        if (options_.rotation)
            numbersOrEmpty(rotation);
        if (options_.errors)
            writeErrors(location, locationSet, rotation, enabled, estimate);
        if (options_.estimated) {
            numbersOrEmpty(estimate.hasPosition ? &estimate.written : nullptr);
            if (options_.rotation)
                numbersOrEmpty(estimate.hasOrientation ? &estimate.orientation : nullptr);
        }
        stream_ << "\n";
    }

    void writeErrors(const vector3d& location, bool locationSet, const vector3d* rotation, bool enabled,
                     const Estimate& estimate) {
        if (estimate.hasPosition && locationSet) {
            // The difference is taken in world coordinates, where both points share one unit, and
            // not in projected values, which may be degrees beside metres.
            const vector3d reference = crs_.isLocal() ? location : crs_.unproject(location);
            vector3d e;
            // Estimate minus reference, turned into the local axes: (102, 200, 300) against (101,
            // 201, 299) in a local system gives (1, -1, 1), length 1.732051.
            transformVector3(estimate.localFrame, estimate.world - reference, false, e);
            errorFields(e);
            // A disabled item still shows its error in its row but does not count in the totals.
            if (enabled)
                positionTotals_.add(e);
        } else {
            empties(4);
        }
        if (!options_.rotation)
            return;
        if (estimate.hasOrientation && rotation) {
            const vector3d a(wrapDegrees(estimate.orientation.x - rotation->x),
                             wrapDegrees(estimate.orientation.y - rotation->y),
                             wrapDegrees(estimate.orientation.z - rotation->z));
            errorFields(a);
            if (enabled)
                angleTotals_.add(a);
        } else {
            empties(4);
        }
    }

    // Fills the position fields of an estimate at world point p.
    void place(Estimate& estimate, const vector3d& p) const {
        estimate.hasPosition = true;
        estimate.world = p;
        if (crs_.isLocal()) {
            estimate.written = p;
            estimate.localFrame = identity_;
        } else {
            estimate.written = crs_.project(p);
            // Dropping the scale keeps the error components in metres when the frame is applied to
            // a difference.
            estimate.localFrame = rotationWithoutScale(crs_.localFrame(p));
        }
    }

    Estimate markerEstimate(const Marker& marker) const {
        Estimate estimate;
        // Without a complete chunk transform there are no world coordinates, so the estimate stays
        // empty and so do its fields.
        if (!complete_ || !marker.isLocatable())
            return estimate;
        const vector4d h = marker.estimatedPosition();
        // The estimate is homogeneous and is divided by its fourth component; a zero there is
        // replaced by 1 to avoid dividing by zero.
        const double w = h[3] != 0.0 ? h[3] : 1.0;
        place(estimate, transformPointProjective(chunkMatrix_, vector3d(h[0] / w, h[1] / w, h[2] / w)));
        return estimate;
    }

    // The antenna's estimated position and the camera's estimated angles.
    Estimate cameraEstimate(const Camera& camera) const {
        Estimate estimate;
        const CameraBase& base = *camera.base();
        if (!complete_ || !base.aligned())
            return estimate;
        const matrix4d W = multiplyMatrix4x4(chunkMatrix_, base.transform());
        // Rebuilds the camera pose in world axes without the chunk's scale, because the offset
        // applied next is in world units. With a chunk scale of 2 left in, an offset of 0.5 would
        // move the antenna by 1.
        const matrix4d pose = multiplyMatrix4x4(translation(translationColumn(W)),
                                                matrix3x3ToMatrix4x4(rotationWithoutScale(W)));
        const matrix4d A = multiplyMatrix4x4(pose, invertMatrix4x4(frameBase_->cameraOffsetTransform()));
        // Must run before the angles are computed, since it fills the localFrame they are measured
        // in, taken at the antenna and not at the camera centre.
        place(estimate, translationColumn(A));
        // The position is given for an aligned camera even without a photo; the angles are not.
        if (camera.photo()) {
            estimate.hasOrientation = true;
            estimate.orientation =
                yawPitchRollFromMatrix(multiplyMatrix3x3(estimate.localFrame, rotationWithoutScale(A)));
        }
        return estimate;
    }

    const ReferenceExportOptions& options_;
    std::ostream& stream_;
    const int precision_;
    const std::shared_ptr<FrameBase> frameBase_;
    const CoordinateSystem crs_;
    const bool complete_;
    // Initialized from frameBase_, so it has to stay declared after it.
    const matrix4d chunkMatrix_;
    matrix3d identity_;
    Totals positionTotals_;
    Totals angleTotals_;
};

}  // namespace

bool saveReferenceCsv(const ReferenceExportOptions& options, std::ostream& stream,
                      const std::shared_ptr<Chunk>& chunk) {
    if (!stream.good() || !chunk)
        return false;
    const std::shared_ptr<Frame> frame = chunk->frame();
    if (!frame)
        return false;
    ReferenceTableWriter writer(options, stream, *chunk);
    writer.writeHeader();
    for (const auto& marker : frame->markers())
        writer.writeMarker(*marker);
    for (const auto& camera : frame->cameras())
        writer.writeCamera(*camera);
    if (options.errors)
        writer.writeTotals();
    // Buffered output may fail only when it is flushed, so the stream state is read afterwards to
    // report such a failure.
    stream.flush();
    return !stream.fail();
}
