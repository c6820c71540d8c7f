#include "processing/align/bundle_import.h"

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "camera/calibration.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "numerics/matrix.h"

namespace {

// Whitespace-separated tokens of one line of the stream at a time, each parsed whole in the
// classic notation whatever the locale; any failure (end of the line, trailing characters, out of
// range, a real that is not finite) reads as false. Each item's values take lines of their own,
// so a value left out is found on its own line, not as the next item's first value.
class TokenReader {
public:
    explicit TokenReader(std::istream& in, uint64_t linesBefore = 0) : in_(in), lineNumber_(linesBefore) {}

    // The next line that holds anything; false at the end of the stream.
    bool beginLine() {
        token_.clear();
        ended_ = false;
        std::string text;
        while (std::getline(in_, text)) {
            ++lineNumber_;
            if (text.find_first_not_of(" \t\r\f\v") != std::string::npos) {
                line_.clear();
                line_.str(text);
                return true;
            }
        }
        ended_ = true;
        line_.clear();
        line_.str(std::string());
        return false;
    }
    // Whether the line holds nothing after the values read from it; the extra value is kept for
    // whyNot.
    bool endLine() {
        token_.clear();
        extra_ = static_cast<bool>(line_ >> token_);
        return !extra_;
    }

    bool next() {
        token_.clear();
        extra_ = false;
        return static_cast<bool>(line_ >> token_);
    }
    // Why the last value did not read: the stream ended, the line ended or held more, or the
    // token is no number; with the line.
    std::string whyNot() const {
        if (ended_)
            return "the file ends";
        const std::string line = "line " + std::to_string(lineNumber_) + ": ";
        if (extra_)
            return line + "\"" + token_.substr(0, 64) + "\" is past the values of the line";
        return line + (token_.empty() ? std::string("the line ends before its values")
                                      : "\"" + token_.substr(0, 64) + "\" is not a number");
    }

    // The line the reader stands on.
    uint64_t lineNumber() const { return lineNumber_; }

    bool readInt(int64_t& value) { return readNumber(value); }
    bool readDouble(double& value) { return readNumber(value); }

    bool readDoubles(double* values, int count) {
        for (int i = 0; i < count; ++i)
            if (!readDouble(values[i]))
                return false;
        return true;
    }

private:
    template <class T>
    bool readNumber(T& value) {
        if (!next())
            return false;
        const char* first = token_.data();
        const char* last = first + token_.size();
        if (first != last && *first == '+')
            ++first;
        const auto result = std::from_chars(first, last, value);
        // Out of range ("1e999") and values that are no finite number ("nan", "inf") read as none.
        if constexpr (std::is_floating_point_v<T>)
            return result.ec == std::errc() && result.ptr == last && std::isfinite(value);
        else
            return result.ec == std::errc() && result.ptr == last;
    }

    std::istream& in_;
    std::istringstream line_;
    std::string token_;
    uint64_t lineNumber_;
    bool ended_ = false;
    bool extra_ = false;
};

struct BundleHeader {
    int64_t cameras = 0;
    int64_t points = 0;
};

// Skips empty and '#' lines; the first other line must start with two non-negative integers.
// lines: the lines read, the counts' line included.
bool readHeader(std::istream& in, BundleHeader& header, std::string& why, uint64_t& lines) {
    std::string line;
    for (uint64_t number = 1; std::getline(in, line); ++number) {
        lines = number;
        // A byte-order mark is no part of the first line.
        if (number == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0)
            line.erase(0, 3);
        const std::size_t first = line.find_first_not_of(" \t\r\f\v");
        if (first == std::string::npos || line[0] == '#')
            continue;
        std::istringstream fields(line);
        TokenReader reader(fields);
        if (reader.beginLine() && reader.readInt(header.cameras) && reader.readInt(header.points) &&
            header.cameras >= 0 && header.points >= 0)
            return true;
        why = "line " + std::to_string(number) + " holds no camera and point counts of 0 or more";
        return false;
    }
    why = "the file holds no line of camera and point counts";
    return false;
}

struct BundleCamera {
    double f = 0, k1 = 0, k2 = 0;
    matrix3d R;
    vector3d t;
};

// Five lines of three values: f k1 k2, the rows of R, t.
bool readCamera(TokenReader& reader, BundleCamera& camera) {
    double values[15];
    for (int line = 0; line < 5; ++line)
        if (!reader.beginLine() || !reader.readDoubles(values + 3 * line, 3) || !reader.endLine())
            return false;
    camera.f = values[0];
    camera.k1 = values[1];
    camera.k2 = values[2];
    for (int i = 0; i < 9; ++i)
        camera.R[i] = values[3 + i];
    camera.t = {values[12], values[13], values[14]};
    return true;
}

// The parsed points: one track and one point per file point, and per camera its projections.
struct BundleCloud {
    std::vector<PointCloud::Track> tracks;
    std::vector<PointCloud::Point> points;
    std::vector<std::vector<PointCloud::Projection>> projections;
};

// Image size of each camera in single precision, for the shift of image coordinates.
struct ImageSize {
    float width = 0, height = 0;
};

bool readPoint(TokenReader& reader, const std::vector<ImageSize>& sizes, BundleCloud& cloud,
               std::string& why) {
    // Three lines: the position, the colour, the view count and its views.
    double position[3];
    int64_t colour[3], views = 0;
    if (!reader.beginLine() || !reader.readDoubles(position, 3) || !reader.endLine() || !reader.beginLine() ||
        !reader.readInt(colour[0]) || !reader.readInt(colour[1]) || !reader.readInt(colour[2]) ||
        !reader.endLine() || !reader.beginLine() || !reader.readInt(views)) {
        why = reader.whyNot();
        return false;
    }
    if (views < 0) {
        why = "a view count of " + std::to_string(views);
        return false;
    }
    const auto track = static_cast<uint32_t>(cloud.points.size());
    cloud.tracks.push_back({static_cast<uint8_t>(colour[0] & 0xFF), static_cast<uint8_t>(colour[1] & 0xFF),
                            static_cast<uint8_t>(colour[2] & 0xFF)});
    cloud.points.push_back({static_cast<float>(position[0]), static_cast<float>(position[1]),
                            static_cast<float>(position[2]), PointCloud::Valid, track});
    // Views are read one by one, so a view count beyond the line only fails the read.
    for (int64_t v = 0; v < views; ++v) {
        int64_t camera = 0;
        double xy[2];
        if (!reader.readInt(camera) || !reader.next() || !reader.readDoubles(xy, 2)) {
            why = reader.whyNot();
            return false;
        }
        if (camera < 0 || camera >= static_cast<int64_t>(sizes.size()))
            continue;
        const ImageSize& size = sizes[static_cast<std::size_t>(camera)];
        cloud.projections[static_cast<std::size_t>(camera)].push_back(
            {static_cast<float>(xy[0]) + size.width / 2.0f, size.height / 2.0f - static_cast<float>(xy[1]),
             track});
    }
    if (!reader.endLine()) {
        why = reader.whyNot();
        return false;
    }
    return true;
}

// Whether R is a rotation as the file prints it (orthonormal rows, determinant 1, within the
// round-off of printed digits), or all zeros, a camera the file leaves unplaced. Rows swapped
// (a reflection) or scaled would give a pose the file does not hold.
bool isRotationOrNone(const matrix3d& R) {
    constexpr double kTolerance = 1e-4;
    bool zero = true;
    for (int i = 0; i < 9; ++i)
        zero = zero && R[i] == 0.0;
    if (zero)
        return true;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) {
            const double dot = R(a, 0) * R(b, 0) + R(a, 1) * R(b, 1) + R(a, 2) * R(b, 2);
            if (std::abs(dot - (a == b ? 1.0 : 0.0)) > kTolerance)
                return false;
        }
    const double det = R(0, 0) * (R(1, 1) * R(2, 2) - R(1, 2) * R(2, 1)) -
                       R(0, 1) * (R(1, 0) * R(2, 2) - R(1, 2) * R(2, 0)) +
                       R(0, 2) * (R(1, 0) * R(2, 1) - R(1, 1) * R(2, 0));
    return std::abs(det - 1.0) <= kTolerance;
}

// Camera transform: centre -Rᵀt, rotation (diag(1, -1, -1) R)ᵀ.
matrix4d cameraTransform(const BundleCamera& camera) {
    matrix3d flipped = camera.R;
    for (int c = 0; c < 3; ++c) {
        flipped(1, c) = -flipped(1, c);
        flipped(2, c) = -flipped(2, c);
    }
    vector3d centre;
    transformVector3(camera.R, camera.t, true, centre);
    matrix4d T;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c)
            T(r, c) = flipped(c, r);
        T(r, 3) = -centre[r];
    }
    T(3, 3) = 1.0;
    return T;
}

void applyCamera(const BundleCamera& parsed, const std::shared_ptr<Camera>& camera) {
    matrix3d adjugate;
    if (std::abs(adjugateMatrix3x3(parsed.R, adjugate)) < std::numeric_limits<double>::epsilon())
        return;
    const std::shared_ptr<CameraBase>& base = camera->base();
    base->setTransform(cameraTransform(parsed));
    const std::shared_ptr<Sensor> sensor = base->sensor();
    if (!sensor)
        return;
    Calibration calibration;
    calibration.type = Calibration::Frame;
    calibration.fx = calibration.fy = parsed.f;
    calibration.cx = static_cast<double>(base->width()) / 2.0;
    calibration.cy = static_cast<double>(base->height()) / 2.0;
    calibration.k1 = parsed.k1;
    calibration.k2 = parsed.k2;
    calibration.distortionLimit = 1e9;
    sensor->setCalibration(calibration);
}

std::shared_ptr<PointCloud> makeCloud(BundleCloud& parsed,
                                      const std::vector<std::shared_ptr<Camera>>& cameras) {
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    tracks->records() = std::move(parsed.tracks);
    auto points = std::make_shared<PointCloud::Points>();
    points->records() = std::move(parsed.points);
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    for (std::size_t i = 0; i < cameras.size(); ++i) {
        if (parsed.projections[i].empty())
            continue;
        auto part = std::make_shared<PointCloud::Projections>();
        part->records() = std::move(parsed.projections[i]);
        cloud->setProjections(cameras[i], part);
    }
    return cloud;
}

}  // namespace

bool importBundlerFile(const std::shared_ptr<Chunk>& chunk, std::istream& in, std::string* error) {
    std::string why;
    const auto refuse = [&](const std::string& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (!chunk)
        return refuse("no chunk");
    const std::shared_ptr<Frame> frame = chunk->frame();
    if (!frame)
        return refuse("the chunk has no active frame");
    BundleHeader header;
    uint64_t headerLines = 0;
    if (!readHeader(in, header, why, headerLines))
        return refuse(why);
    const std::vector<std::shared_ptr<Camera>> cameras = frame->cameras();
    if (header.cameras != static_cast<int64_t>(cameras.size()))
        return refuse("the file holds " + std::to_string(header.cameras) + " cameras, the frame " +
                      std::to_string(cameras.size()));

    TokenReader reader(in, headerLines);
    std::vector<BundleCamera> parsedCameras(cameras.size());
    for (std::size_t i = 0; i < parsedCameras.size(); ++i) {
        if (!readCamera(reader, parsedCameras[i]))
            return refuse("camera " + std::to_string(i + 1) + " of " + std::to_string(cameras.size()) + ": " +
                          reader.whyNot());
        if (!isRotationOrNone(parsedCameras[i].R))
            return refuse("camera " + std::to_string(i + 1) + " of " + std::to_string(cameras.size()) +
                          ": its rotation rows are not orthonormal with a determinant of 1");
    }
    std::vector<ImageSize> sizes;
    for (const auto& camera : cameras)
        sizes.push_back(
            {static_cast<float>(camera->base()->width()), static_cast<float>(camera->base()->height())});
    BundleCloud parsed;
    parsed.projections.resize(cameras.size());
    for (int64_t d = 0; d < header.points; ++d)
        if (!readPoint(reader, sizes, parsed, why))
            return refuse("point " + std::to_string(d + 1) + " of " + std::to_string(header.points) + ": " +
                          why);
    // The file ends with its counts' records: more is a count changed, and its records would go
    // unread.
    if (reader.beginLine())
        return refuse("line " + std::to_string(reader.lineNumber()) + ": the file goes on past its " +
                      std::to_string(header.cameras) + " cameras and " + std::to_string(header.points) +
                      " points");

    for (std::size_t i = 0; i < cameras.size(); ++i)
        applyCamera(parsedCameras[i], cameras[i]);
    const std::shared_ptr<PointCloud> cloud = makeCloud(parsed, cameras);
    // The frame's own before the consistency pass, which looks up the frame's cameras.
    frame->setPointCloud(cloud);
    cloud->cleanup();
    return true;
}
