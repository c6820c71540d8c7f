/*
 * Parses the text of a distortion grid and converts between its point table and a Frame
 * calibration. Reading fills just the name and the points, so pixel size and focal length must be
 * set before calibrationFromDistortionGrid, which refuses them at zero. The conversion to a grid
 * samples the calibration at evenly spaced nodes, and the one from a grid turns each node into a
 * match of ray and pixel for a fit. Both flip y, which points up in the grid and down in pixels.
 */
#include "camera/distortion_grid.h"

#include <algorithm>
#include <cmath>
#include <streambuf>

#include "camera/calibration_convert.h"
#include "foundation/number_format.h"
#include "foundation/text_lines.h"

namespace {

// False for NaN and infinity as well as for zero and negative values.
bool positiveFinite(double value) {
    return std::isfinite(value) && value > 0.0;
}

}  // namespace

bool readDistortionGrid(std::istream& in, DistortionGrid& grid) {
    if (in.fail()) {
        return false;
    }
    std::vector<GridPoint> points;
    bool open = false;
    std::string line;
    while (readTextLine(in, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        // Spaces only: a tab is part of a token.
        const std::vector<std::string> t = splitTokens(line, " ");
        if (t.size() < 2) {
            continue;
        }
        if (t[0] == "camera_name:") {
            // Stored at once, so the name survives, quotes included, when the read later fails for
            // want of points.
            grid.cameraName = t[1];
        } else if (t[0] == "begin" && t[1] == "gridpoints") {
            open = true;
        } else if (t[0] == "end" && t[1] == "gridpoints") {
            // The first end line stops the read, even if no list was opened before it.
            break;
        } else if (t.size() == 4 && open) {
            points.push_back({parseCDouble(t[0].c_str()), parseCDouble(t[1].c_str()),
                              parseCDouble(t[2].c_str()), parseCDouble(t[3].c_str())});
        }
    }
    if (points.empty()) {
        return false;
    }
    grid.points = std::move(points);
    grid.cameraName.erase(std::remove(grid.cameraName.begin(), grid.cameraName.end(), '"'),
                          grid.cameraName.end());
    return true;
}

std::optional<Calibration> calibrationFromDistortionGrid(const DistortionGrid& grid) {
    const double px = grid.pixelWidth, py = grid.pixelHeight, f = grid.focalLength;
    if (!positiveFinite(px) || !positiveFinite(py) || !positiveFinite(f)) {
        return std::nullopt;
    }
    const double w = static_cast<double>(grid.width), h = static_cast<double>(grid.height);
    if (grid.points.empty()) {
        Calibration c;
        c.type = Calibration::Frame;
        c.width = grid.width;
        c.height = grid.height;
        // A focal length of 24 mm over pixels of 0.004 mm gives 6000 pixels.
        c.fx = f / px;
        c.fy = f / py;
        c.cx = grid.principalPointX / px + w / 2.0;
        c.cy = h / 2.0 - grid.principalPointY / py;
        c.distortionLimit = 1e9;
        return c;
    }
    std::vector<PointMatch> matches;
    matches.reserve(grid.points.size());
    // The ideal position gives the ray at z = 1, and the imaged position gives the pixel it lands
    // on.
    for (const GridPoint& p : grid.points) {
        // y turns downwards on the way to pixels and rays.
        matches.push_back({(p.x2 - grid.principalPointX) / f, -(p.y2 - grid.principalPointY) / f, 1.0,
                           p.x1 / px + w / 2.0, h / 2.0 - p.y1 / py});
    }
    return calibrationFromMatches(grid.width, grid.height, matches);
}

bool calibrationToDistortionGrid(DistortionGrid& grid, const Calibration& calibration,
                                 const std::array<double, 2>& pixelSize, double focalLength) {
    const double px = pixelSize[0], py = pixelSize[1];
    const double w = static_cast<double>(calibration.width), h = static_cast<double>(calibration.height);
    // The spacing is a fiftieth of the sensor's width plus height rounded down
    // in the 1-2-5 series; it must be positive for the node counts to be.
    const double g = (px * w + py * h) / 50.0;
    if (!positiveFinite(px) || !positiveFinite(py) || !positiveFinite(g)) {
        return false;
    }
    // For g = 0.8 the candidates are 0.1, 0.2 and 0.5, and the largest is the step.
    const double s = std::max({std::pow(10.0, std::floor(std::log10(g))),
                               2.0 * std::pow(10.0, std::floor(std::log10(g / 2.0))),
                               5.0 * std::pow(10.0, std::floor(std::log10(g / 5.0)))});
    // At most 25 g / s, about 62 nodes either side.
    const int nx = static_cast<int>(px * w / 2.0 / s);
    // The cast truncates, so the outermost nodes stay on the sensor: a half height of 8 mm at a
    // step of 0.5 gives 16 nodes each side.
    const int ny = static_cast<int>(py * h / 2.0 / s);

    // grid is first written here, after the checks, so a refusal cannot leave it half filled.
    grid.width = calibration.width;
    grid.height = calibration.height;
    grid.pixelWidth = px;
    grid.pixelHeight = py;
    grid.focalLength = focalLength;
    grid.principalPointX = (calibration.cx - w / 2.0) * px;
    grid.principalPointY = -(calibration.cy - h / 2.0) * py;
    grid.points.clear();
    grid.points.reserve(static_cast<std::size_t>(2 * nx + 1) * static_cast<std::size_t>(2 * ny + 1));
    for (int i = -ny; i <= ny; ++i) {
        for (int j = -nx; j <= nx; ++j) {
            const double x = j * s, y = i * s;
            const vector3d ray = calibration.unproject(x / px + w / 2.0, h / 2.0 - y / py);
            // Scaling the ray to the focal length and adding the principal point reverses the ray
            // built in calibrationFromDistortionGrid.
            const double idealX = focalLength * ray.x / ray.z + grid.principalPointX;
            const double idealY = grid.principalPointY - focalLength * ray.y / ray.z;
            grid.points.push_back({x, y, idealX, idealY});
        }
    }
    return true;
}
