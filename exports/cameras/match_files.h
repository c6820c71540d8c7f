// Image measurements of one frame, tie points and markers on every camera, as the fixed-width
// image-coordinate files of outside aerial-triangulation programs: BINGO, ORIMA and PATB.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

class Frame;
class ProgressCallback;

namespace camera_exchange {

enum MatchFormat : int { MatchBingo = 0, MatchOrima = 1, MatchPatb = 2 };

// The file line end of every fixed-width file: the outside programs read CR LF.
constexpr const char* kLineEnd = "\r\n";

// The identifier an item is written under: the prefix ('S' sensor, 'C' camera, 'M' marker) and
// the key as an unsigned decimal padded with zeros to six digits (key 12 gives C000012); with
// useLabels the label with every space turned into an underscore.
std::string itemIdentifier(char prefix, int32_t key, const std::string& label, bool useLabels);

struct MatchFileSettings {
    int format = MatchBingo;
    int precision = 3;  // digits after the decimal point of every coordinate
    bool exportPoints = true;
    bool exportMarkers = false;
    bool useLabels = false;
};

// Writes the frame's tie-point projections (exportPoints) and marker projections
// (exportMarkers), camera by camera in the frame's order, converted from pixels (pixel (0, 0)'s
// centre at the image corner, y down) to millimetres on the image plane: x = (u - W/2)·pw to the
// right, y = (H/2 - v)·ph upwards. Fields are right-aligned in 15 characters; BINGO and PATB
// open each camera with a header and close it with "        -99"; tie points are numbered by
// track index (plus 10 in BINGO); a projection whose track has no valid point is skipped (all
// are written when the cloud has no points or tracks). A camera without a sensor is skipped,
// printing "camera without sensor skipped: " and its label. Progress gets i·100/n before camera
// i. False without a point cloud (nothing written) or when the stream has failed by the end.
bool writeMatchFile(const Frame& frame, std::ostream& out, const MatchFileSettings& settings,
                    ProgressCallback* progress);

}  // namespace camera_exchange
