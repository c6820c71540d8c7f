// The calibration file: one camera calibration as an XML document of its own, root
// "calibration", as the calibration dialog, the scripts, the network jobs and the lens program
// read and write it. It shares the type names and number form of the project's "calibration"
// element but lays the values out as one child element each:
//
//   <calibration>
//     <projection>fisheye</projection>   (named types only: 1, 2, 4 to 7)
//     <width>..</width> <height>..</height>
//     <fx> <fy> <cx> <cy> <skew> <k1> <k2> <k3> <k4> <p1> <p2>   (every one, zeros too)
//     <date>2026-03-04T05:06:07Z</date>  (UTC time of writing)
//   </calibration>
//
// Pixel convention: that of Calibration (camera/calibration.h).
#pragma once

#include <ctime>
#include <istream>
#include <ostream>
#include <string>

#include "camera/calibration.h"
#include "project/xml_document.h"

// Writes the document (UTF-8, two-space indentation) to a stream the caller opened in binary
// mode, with the current UTC time as "date". False, writing nothing, when the stream is already
// bad; otherwise true once the bytes are handed to the stream: whether they reached the file
// shows in the stream's state, which the caller checks after closing it.
bool writeCalibrationXml(std::ostream& stream, const Calibration& calibration);

// Appends the children to an empty "calibration" root, "date" from utcTime (seconds since the
// epoch, written as UTC).
void writeCalibrationRoot(XMLDocument::Node& root, const Calibration& calibration, std::time_t utcTime);

// Reads the whole stream into calibration. False for a bad or empty stream, text that is not
// well-formed XML, a root that is not "calibration", or a value that does not read whole (see
// XMLDocument::ValueCheck: "abc", "", "1e999") or a coefficient that is not finite, error (when
// given) then saying which element and value: calibration is then untouched. Otherwise
// calibration is reset (type 1, everything 0) and filled from the children, and the result is
// true when fx and fy are both non-zero; on false it keeps what was read, so callers read into a
// fresh calibration and take it only on true. result, when given, says how the parse went, so
// that a caller can give the reason of a refused file.
bool readCalibrationXml(std::istream& stream, Calibration& calibration,
                        XMLDocument::ParseResult* result = nullptr, std::string* error = nullptr);

// The element work of readCalibrationXml on a parsed root: false, calibration untouched, when the
// root is not "calibration" or a value does not read. Children in document order, each by its
// exact name (a later one overrides an earlier one): "projection" (a known type name sets the
// type, other text is ignored), "width", "height" (integers; a negative one reads as 0), the
// coefficients by name, "A" (nine numbers, the camera matrix by rows: fx, skew, cx from the first
// row, fy, cy from the second) and "K" (k1, k2, p1, p2; k3 becomes 0, k4 stays). Numbers missing
// from a short "A" or "K" list read as 0. Other children, "date" among them, are skipped.
bool readCalibrationRoot(const XMLDocument::Node& root, Calibration& calibration,
                         std::string* error = nullptr);
