// Member formats of older project archives: point sets (".pts"), projection index lists
// (".ids") and mask contours (".contour").
//
// ".pts": header lines of at most 99 characters, each ended by '\n'; "nofpoints <n>" gives the
// count (C atoi rules, a later line replaces it) and a line exactly "data" ends the header. Then
// n records of three little-endian floats x, y, z.
// ".ids": little-endian uint32 track indices, nothing else.
// ".contour": text in the classic locale: the number of contours, then per contour its point
// count and the points as "x y" lines (fixed notation, one decimal). Readers take whitespace-
// separated numbers, so line structure is not needed.
#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <vector>

#include "camera/calibration.h"

class CameraBase;
class Mask;
class PointCloud;

// What old records, depth maps and old point-cloud cameras start from before their calibration
// element is read: type frame, size 0, every value 0, distortion limit 1e9.
Calibration blankArchiveCalibration();

struct ContourVertex {
    float x = 0;
    float y = 0;
};
using ContourPolygon = std::vector<ContourVertex>;

// Reads a point set of `size` bytes (the member's length) into the cloud: point i valid at x, y,
// z with track i, every track white. False, setting nothing, for an unreadable or over-long
// header line, no count line (or a count of -1), or a count whose records do not fit the bytes
// after the header; the count is checked before anything is allocated.
bool readPointSetPts(PointCloud& cloud, std::istream& in, uint64_t size);

// Reads an index list of `size` bytes as the projections of the camera: each index below the
// cloud's point count becomes a projection of that point into the camera's image (taken as the
// projection gives it, also for a point behind the camera), in file order; larger indices are
// dropped. False when the cloud has no points or the stream ends early; a list of fewer than 4
// bytes sets nothing and is true.
bool readProjectionIds(PointCloud& cloud, const CameraBase& camera, std::istream& in, uint64_t size);

// The contours of a contour member; reading stops at the first number that cannot be read,
// keeping the contours completed before it. False, with none, for a stream already bad.
bool readContours(std::istream& in, std::vector<ContourPolygon>& contours);
// Writes the contours in the member form; nothing when the stream is already bad.
bool writeContours(const std::vector<ContourPolygon>& contours, std::ostream& out);

// The mask of a width x height image from contours: with masked set the contours enclose the
// masked (0) areas and the rest is 255; otherwise they enclose the kept (255) areas. Pixels are
// inside by the even-odd rule at their centres. Null for a size below 1.
std::shared_ptr<Mask> maskFromContours(const std::vector<ContourPolygon>& contours, int64_t width,
                                       int64_t height, bool masked);
// The outlines of the mask's regions of pixels other than 255 (corner coordinates, collinear
// points dropped, outlines of fewer than 3 points left out); none when the mask cannot be decoded.
std::vector<ContourPolygon> contoursFromMask(const Mask& mask);
