#pragma once

// The distortion grid file: a table of sensor points, each with the position
// where the camera images it and the position where an ideal camera would, and
// its conversions to and from a Frame calibration.

#include <array>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

#include "camera/calibration.h"

// Millimetres from the image centre, y upwards.
struct GridPoint {
    double x1 = 0.0, y1 = 0.0;  // where the camera images the point
    double x2 = 0.0, y2 = 0.0;  // its ideal position
};

// The reader fills cameraName and points; the caller sets the rest from the
// sensor (all zero in a new record).
struct DistortionGrid {
    std::uint64_t width = 0;       // pixels
    std::uint64_t height = 0;      // pixels
    double pixelWidth = 0.0;       // mm
    double pixelHeight = 0.0;      // mm
    double focalLength = 0.0;      // mm
    double principalPointX = 0.0;  // mm right of the image centre
    double principalPointY = 0.0;  // mm above the image centre
    std::string cameraName;
    std::vector<GridPoint> points;
};

// Reads a grid file: "camera_name:" and one token names the camera; the point
// lines of exactly four space-separated numbers (x1 y1 x2 y2) between the
// "begin gridpoints" and "end gridpoints" lines are the grid. True when at
// least one point was read; the points then replace grid's, and the name loses
// its double quotes. Without points grid keeps its points and any name read.
bool readDistortionGrid(std::istream& stream, DistortionGrid& grid);

// The Frame calibration of grid: the pinhole of its focal length and principal
// point without points, else one fitted to the points (printing the lines of
// fromPointMatches). Nothing, printing nothing, when a pixel size or the focal
// length is not a positive finite number: they are divisors.
std::optional<Calibration> calibrationFromDistortionGrid(const DistortionGrid& grid);

// Fills grid from calibration, pixelSize (width, height) and focalLength in mm:
// nodes on the sensor at a 1-2-5 step near a fiftieth of its width plus height,
// each with its imaged position first and its ideal position second, so that
// calibrationFromDistortionGrid gives the calibration back. False, leaving
// grid unchanged, when the pixel sizes are not positive finite numbers or the
// image is empty.
bool calibrationToDistortionGrid(DistortionGrid& grid, const Calibration& calibration,
                                 const std::array<double, 2>& pixelSize, double focalLength);
