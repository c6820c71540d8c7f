// Boundaries of the areas of an 8-bit mask as polygons on the pixel corners, and filling of
// polygons back into a mask. Pixel (x, y) is the square from corner (x, y) to corner (x + 1, y + 1).
#pragma once

#include <cstddef>
#include <vector>

struct ContourPoint {
    int x = 0;
    int y = 0;
};

using Contour = std::vector<ContourPoint>;

// Rewrites the one-channel buffer to 1 where a sample differs from background and 0 elsewhere, then
// traces the pixel-edge boundary of every foreground area (8-connected) and of every hole in one,
// each exactly once, and appends it to contours as a closed list of corner points, one point per
// unit edge (so the count is the boundary's length in pixels; the first point is not repeated).
// Foreground samples keep the marks of their traced edges in bits 6 and 7 afterwards. Filling all
// the boundaries together with the even-odd rule gives back the foreground exactly. rowStride
// counts bytes. Always true.
bool traceContours(unsigned char* samples, std::ptrdiff_t rowStride, int width, int height,
                   std::vector<Contour>& contours, unsigned char background);

// Redraws every row of the one-channel buffer: fill where the row's centre line y + 0.5 lies inside
// the polygons by the even-odd rule, 0 elsewhere. An edge crossing the centre line toggles from
// the pixel at the crossing's x (rounded, at least 0); toggles at or past the width change nothing.
// Every polygon is closed from its last point back to its first. Rows are split over OpenMP
// threads. rowStride counts bytes. Always true.
bool fillPolygons(const std::vector<Contour>& polygons, unsigned char* samples, std::ptrdiff_t rowStride,
                  int width, int height, unsigned char fill);
