// The lens program's document: calibration photos in groups of one focal length and layer, each
// photo with its image properties, chessboard corners, pose and calibration, and the report of
// the last calibration or conversion, one record per group.
//
// The document has no locks: the user-interface thread changes it, and a command on the Scene's
// worker reads it only while that thread waits for the command. Changes are announced through two
// program-wide parameterless signals whose slots run on the emitting thread.
//
// Pixel convention: image positions are pixels with x the column and y the row; chessboard
// object points have z = 0 and lattice coordinates where neighbouring corners differ by 1.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "document/records/sigslot.h"
#include "foundation/file_stamp.h"
#include "foundation/image.h"

namespace lens {

struct Vec2 {
    double x = 0.0;
    double y = 0.0;

    Vec2 operator-(const Vec2& other) const { return {x - other.x, y - other.y}; }
    Vec2 operator*(double factor) const { return {x * factor, y * factor}; }
};

struct Vec3 {
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    Vec3 operator-(const Vec3& other) const { return {x - other.x, y - other.y, z - other.z}; }
    Vec3 operator*(double factor) const { return {x * factor, y * factor, z * factor}; }
};

// One detected chessboard corner of a photo.
struct LensCorner {
    Vec3 obj;           // position on the pattern, in pattern units (z 0)
    Vec2 img;           // position in the photo, in pixels
    bool valid = true;  // kept by the calibration (not rejected as an outlier)
};

// The image size: properties of the program's own, set by whoever reads the photo.
constexpr int32_t kWidthKey = 0;
constexpr int32_t kHeightKey = 1;

// 16 numbers row by row, translation in the last column.
using Transform4 = std::array<double, 16>;

// One calibration photo; held through shared pointers, so that code handed a plain pointer (a
// tree item's data) can take a weak one.
class LensPhoto : public std::enable_shared_from_this<LensPhoto> {
public:
    int selected = 0;
    std::vector<LensCorner> corners;
    // Pixels held in memory: only the synthetic photos have them.
    std::shared_ptr<::image<unsigned char>> memoryImage;
    // Absolute, '/' separators.
    std::string path;
    // Frame within a multi-frame file.
    int32_t layer = 0;
    ImageProperties meta;
    // All zero until a calibration has found the pose.
    Transform4 transform{};
    Calibration calibration;

    // Properties 0 and 1 as int; 0 when absent.
    int width() const;
    int height() const;
    // The part after the last '/' or '\' (the whole path without one).
    std::string fileName() const;

    // Fills the photo from frame `layer` of a file: path ('\' made '/') and layer always, then the
    // frame's properties with its size as properties 0 and 1. False, without properties, when the
    // frame's information cannot be read. Reads no pixels.
    bool load(const std::string& photoPath, int frameLayer);
    // Replaces the properties; a focal-plane resolution stated per inch or per centimetre is
    // turned into pixels per millimetre (unit property then 1).
    void setMeta(const ImageProperties& properties);
    // The pixels in the layout: from memoryImage when set, else read from the file; null when
    // they cannot be had. The caller owns the image.
    std::unique_ptr<::image<unsigned char>> image(const ChannelLayout& layout) const;
    // The grey pixels the corners are found in, made the same way whatever the file type, as
    // photo tools make a grey copy: a colour frame's luma 0.299 R + 0.587 G + 0.114 B, rounded,
    // which a JPEG file stores (and is read as stored); image(Intensity) weighs the channels by
    // their luminance in linear light instead. A grey frame and memoryImage as image(Intensity).
    // Null as image.
    std::unique_ptr<::image<unsigned char>> grey() const;
    // A reduced image of the file for previews, its larger side at most 2048 pixels (JPEG frames
    // decoded at one eighth); null when the file cannot be read. memoryImage is not used.
    std::unique_ptr<::image<unsigned char>> thumbnail(const ChannelLayout& layout) const;
};

using LensPhotoPtr = std::shared_ptr<LensPhoto>;

// Distances in pixels between the valid corners' image points and their object points seen
// through a pose (camera to board, as LensPhoto::transform) and a calibration, summed over photos.
class ReprojectionErrors {
public:
    void add(const Transform4& pose, const Calibration& calibration, const std::vector<LensCorner>& corners);
    // Each photo with its own transform and calibration.
    void add(const LensPhoto& photo) { add(photo.transform, photo.calibration, photo.corners); }

    std::size_t count() const { return count_; }
    // All 0 without corners.
    double minimum() const;
    double maximum() const;
    double mean() const;  // the average distance
    double rms() const;   // the root of the average squared distance
private:
    std::size_t count_ = 0;
    double minimumSquare_ = 0.0, maximumSquare_ = 0.0, sum_ = 0.0, sumSquares_ = 0.0;
};

// Photos of one focal length and layer, in insertion order; every property is derived from them.
class LensGroup {
public:
    std::vector<LensPhotoPtr> photos;

    // The common value of all photos; 0 (layer -1) for an empty group or when any photo differs.
    int width() const;
    int height() const;
    // Property 58 compared exactly; absent reads as 0.
    double focalLength() const;
    int layer() const;
    // "f 18", "f 5.8" or "f unknown", then " [n]" when all photos share a layer n > 0.
    std::string label() const;
    // Removes the photos marked selected, keeping the order of the others; returns how many.
    int removeSelected();
};

using LensGroupPtr = std::shared_ptr<LensGroup>;

// One line of the report: the fit of one group.
struct CalibrationRecord {
    int32_t width = 0;  // 0 when the group's photos differ
    int32_t height = 0;
    double focalLength = 0.0;  // 0 when they differ or it is unknown
    int32_t layer = 0;         // -1 when they differ
    Calibration value;         // the fitted calibration
    Calibration error;         // standard error of each parameter, same layout (type 1)
    // False for a group the calibration skipped (too few photos, mixed sizes, a photo that would
    // not load): its zero values are no calibration to interpolate or export.
    bool calibrated = true;
    // The group's photos in which no chessboard was found or that could not be read, each
    // "<file>: <why>", for the Report; the project file keeps them with the record.
    std::vector<std::string> noBoard;
};

class CalibrationReport {
public:
    // Ascending focal length after sort().
    std::vector<CalibrationRecord> records;

    void sort();
    // The calibration at focal length x, from records sorted by focal length: the first record's
    // at or below the first focal length (and for a single record), the last one's at or above
    // the last; in between fx to k4, p1 and p2 interpolated linearly between the two bracketing
    // records, type, size and distortion limit taken from the nearer of them. False, out
    // untouched, without records. Only calibrated records take part.
    bool calibrationAt(double x, Calibration& out) const;
    // How many records are calibrated.
    int calibratedCount() const;
};

using CalibrationReportPtr = std::shared_ptr<CalibrationReport>;

// Emitted after the document was emptied or replaced, and after each change.
extern sigslot::signal<> documentReset;
extern sigslot::signal<> documentChanged;

class LensDocument {
public:
    std::vector<LensGroupPtr> groups;
    CalibrationReportPtr report;

    // No groups, no report, no file read; emits documentReset.
    void clear();
    // Appends an empty group; emits documentChanged.
    LensGroupPtr addGroup();
    // The first group whose focal length and layer equal the values exactly; null when none.
    LensGroupPtr findGroup(double focalLength, int layer) const;
    // Adds one photo per frame of each file, in order, to the group of its focal length and layer
    // (a new group when none matches), emitting documentChanged after each photo and at the end.
    // Returns how many files could be listed as images; a listed file whose frame cannot be read
    // counts but gives no photo (lens/photo_loading.cpp). Each file or frame that gives no photo
    // prints "can't load photo <file>: <reason>".
    int addPhotos(const std::vector<std::string>& paths);
    // Removes the selected photos and the groups left empty; emits documentChanged and returns
    // true when anything went.
    bool removeSelectedPhotos();
    // Removes the groups without photos; returns how many.
    int removeEmptyGroups();
    // Replaces the report (null allowed); emits documentChanged.
    void setReport(const CalibrationReportPtr& newReport);

    // The project file (lens/project_file.cpp). save writes a complete archive beside the path
    // and moves it into place, so a failed save leaves the old file as it was and prints "can't
    // save project <path>: <reason>". A save over the file this document last read or saved,
    // which has changed on disk since, is refused ("it was saved by someone else since this
    // document read it"): writing it whole would drop that other save. load reads the
    // whole file first and replaces the document only when it was read, then sorts the report
    // and emits documentReset; a file that cannot be read leaves the document, and its modified
    // mark, untouched and emits nothing.
    bool save(const std::string& path) const;
    bool load(const std::string& path);

private:
    // The file this document last read or saved, as it was then.
    mutable std::string seenPath_;
    mutable FileStamp seenStamp_;
};

}  // namespace lens
