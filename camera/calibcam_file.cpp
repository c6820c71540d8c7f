/*
 * Implements the CalibCam camera model, its fit to a Calibration and back, and its text form.
 * Projection and derivatives both build on terms(), which keeps them consistent: it works in the
 * length unit of C and the pixel size, and the callers divide by the pixel size to get pixels.
 * CalibCamModel presents the camera to the shared fitting templates as a flat parameter array. The
 * way back samples the model on a grid of rays and fits a Calibration to those matches.
 */
#include "camera/calibcam_file.h"

#include <algorithm>
#include <map>

#include "foundation/number_format.h"

namespace {

// Ideal image point of a camera-frame point and its distortion, with the
// partial derivatives of the distortion in the ideal point.
struct CalibCamTerms {
    double w, x, y, r2, d;
    double dx, dy;
    double dxX, dxY, dyX, dyY;
};

// Z = 0 sets w to 0, so the ideal point and its distortion vanish and the point lands on the
// principal point instead of dividing by zero. y is negated because it grows upwards while the
// camera's Y grows with the pixel row. d is K1 r^2 + K2 r^4 + K3 r^6 + K4 r^8 in nested form, and
// B1 and B2 enter dx only.
CalibCamTerms terms(const CalibCamCamera& c, const vector3d& p) {
    CalibCamTerms t;
    t.w = p.z == 0.0 ? 0.0 : 1.0 / p.z;
    t.x = c.C * p.x * t.w;
    t.y = -c.C * p.y * t.w;
    const double x = t.x, y = t.y;
    const double r2 = x * x + y * y;
    t.r2 = r2;
    t.d = r2 * (c.K1 + r2 * (c.K2 + r2 * (c.K3 + r2 * c.K4)));
    t.dx = x * t.d + c.P1 * (r2 + 2.0 * x * x) + 2.0 * c.P2 * x * y + c.B1 * x + c.B2 * y;
    t.dy = y * t.d + c.P2 * (r2 + 2.0 * y * y) + 2.0 * c.P1 * x * y;
    // d(d)/d(r^2).
    const double dd = c.K1 + r2 * (2.0 * c.K2 + r2 * (3.0 * c.K3 + r2 * 4.0 * c.K4));
    t.dxX = t.d + 2.0 * x * x * dd + 6.0 * c.P1 * x + 2.0 * c.P2 * y + c.B1;
    t.dxY = 2.0 * x * y * dd + 2.0 * c.P1 * y + 2.0 * c.P2 * x + c.B2;
    t.dyX = 2.0 * x * y * dd + 2.0 * c.P2 * x + 2.0 * c.P1 * y;
    t.dyY = t.d + 2.0 * y * y * dd + 6.0 * c.P2 * y + 2.0 * c.P1 * x;
    return t;
}

struct CalibCamModel {
    using Camera = CalibCamCamera;
    static constexpr int kCount = CalibCamJacobian::kParameterColumns;

    // This order is shared by set and by the Jacobian's parameter columns; changing one alone
    // would pair a derivative with the wrong parameter.
    static void get(const Camera& c, double* p) {
        const double values[kCount] = {c.C, c.XP, c.YP, c.K1, c.K2, c.K3, c.K4, c.P1, c.P2, c.B1, c.B2};
        std::copy(values, values + kCount, p);
    }
    static void set(const double* p, Camera& c) {
        c.C = p[0];
        c.XP = p[1];
        c.YP = p[2];
        c.K1 = p[3];
        c.K2 = p[4];
        c.K3 = p[5];
        c.K4 = p[6];
        c.P1 = p[7];
        c.P2 = p[8];
        c.B1 = p[9];
        c.B2 = p[10];
    }
    static ImagePoint residual(const Camera& c, const PointMatch& m) {
        return c.residual(vector3d(m.X, m.Y, m.Z), ImagePoint(m.u, m.v));
    }
    // Only the parameter columns are copied; the points of the matches stay fixed, so the X, Y and
    // Z columns are not needed.
    static void jacobian(const Camera& c, const PointMatch& m, double* du, double* dv) {
        const CalibCamJacobian J = c.projectJacobian(vector3d(m.X, m.Y, m.Z));
        for (int k = 0; k < kCount; ++k) {
            du[k] = J.du(k);
            dv[k] = J.dv(k);
        }
    }
    // The residual is in pixels already.
    static double toPixels(const Camera&) { return 1.0; }
};

// Label, the value in 21 characters, the standard error.
void writeRow(std::ostream& out, const char* label, double value, const char* spec, const char* error) {
    out << label << formatDouble(value, spec) << error << "\r\n";
}

}  // namespace

ImagePoint CalibCamCamera::project(const vector3d& point) const {
    const CalibCamTerms t = terms(*this, point);
    const double w = static_cast<double>(width), h = static_cast<double>(height);
    // The distortion is subtracted from the ideal point. The row runs against y, hence the minus
    // sign in v. With XP = YP = 0, the axis of a 100 x 80 image falls on (50.5, 39.5).
    return {(t.x + XP - t.dx) / pixelWidth + (w + 1.0) / 2.0,
            (h - 1.0) / 2.0 - (t.y + YP - t.dy) / pixelHeight};
}

ImagePoint CalibCamCamera::residual(const vector3d& point, const ImagePoint& pixel) const {
    const ImagePoint p = project(point);
    return {p.u - pixel.u, p.v - pixel.v};
}

CalibCamJacobian CalibCamCamera::projectJacobian(const vector3d& point) const {
    using J = CalibCamJacobian;
    const CalibCamTerms t = terms(*this, point);
    const double x = t.x, y = t.y, r2 = t.r2;
    const double px = pixelWidth, py = pixelHeight;
    J jac;
    // u and v in the ideal point (x, y).
    const double ux = (1.0 - t.dxX) / px, uy = -t.dxY / px;
    const double vx = t.dyX / py, vy = -(1.0 - t.dyY) / py;
    // x = C X w, y = -C Y w.
    const double xC = point.x * t.w, yC = -point.y * t.w;
    jac.du(J::C) = ux * xC + uy * yC;
    jac.dv(J::C) = vx * xC + vy * yC;
    // XP, B1 and B2 move only u, and YP moves only v. Their other entries are not assigned and
    // count on a new Jacobian being zero.
    jac.du(J::XP) = 1.0 / px;
    jac.dv(J::YP) = -1.0 / py;
    // Holds r^2 for K1, r^4 for K2 and so on; the loop needs K1 to K4 to be consecutive columns.
    double power = r2;
    for (int k = J::K1; k <= J::K4; ++k) {
        jac.du(k) = -x * power / px;
        jac.dv(k) = y * power / py;
        power *= r2;
    }
    jac.du(J::P1) = -(r2 + 2.0 * x * x) / px;
    jac.dv(J::P1) = 2.0 * x * y / py;
    jac.du(J::P2) = -2.0 * x * y / px;
    jac.dv(J::P2) = (r2 + 2.0 * y * y) / py;
    jac.du(J::B1) = -x / px;
    jac.du(J::B2) = -y / px;
    const double cw = C * t.w;
    jac.du(J::X) = ux * cw;
    jac.dv(J::X) = vx * cw;
    jac.du(J::Y) = -uy * cw;
    jac.dv(J::Y) = -vy * cw;
    // dx/dZ = -x w, dy/dZ = -y w.
    jac.du(J::Z) = -(ux * x + uy * y) * t.w;
    jac.dv(J::Z) = -(vx * x + vy * y) * t.w;
    return jac;
}

bool fitCalibCam(CalibCamFit& fit) {
    return fitFormat<CalibCamModel>(fit);
}

std::optional<CalibCamCamera> calibrationToCalibCam(const Calibration& calibration,
                                                    const std::array<double, 2>& pixelSize) {
    CalibCamCamera start;
    start.width = calibration.width;
    start.height = calibration.height;
    start.pixelWidth = pixelSize[0];
    start.pixelHeight = pixelSize[1];
    // Mean pixel size times mean focal length: 0.006 mm pixels with fx = 4000 and fy = 4100 give
    // 0.012 * 8100 / 4 = 24.3. The pixel size is not a fitted parameter, so unequal focal lengths
    // go into B1, which scales x alone: here C = 24.6 and B1 = 1 - 24 / 24.6, about 0.024, would
    // match both.
    start.C = (pixelSize[0] + pixelSize[1]) * (calibration.fx + calibration.fy) / 4.0;
    return convertToFormat<CalibCamModel, CalibCamFit>(calibration, start);
}

std::vector<PointMatch> calibCamMatches(const CalibCamCamera& camera) {
    const int n = kConversionGridSize;
    const double w = static_cast<double>(camera.width), h = static_cast<double>(camera.height);
    std::vector<PointMatch> matches;
    matches.reserve(static_cast<std::size_t>(n) * n);
    // Directions spanning the sensor edge to edge.
    for (int j = 0; j < n; ++j) {
        // Dividing by n - 1.0 keeps the fraction real and makes it run from -0.5 to 0.5 with both
        // ends included. With w = 6000, 0.006 mm pixels and C = 24, d.x runs from -0.75 to 0.75.
        // XP, YP and the distortion play no part in the ray, so the projected pixels need not end
        // exactly at the image borders. C must not be 0.
        for (int i = 0; i < n; ++i) {
            const vector3d d((i / (n - 1.0) - 0.5) * w * camera.pixelWidth / camera.C,
                             (j / (n - 1.0) - 0.5) * h * camera.pixelHeight / camera.C, 1.0);
            const ImagePoint p = camera.project(d);
            matches.push_back({d.x, d.y, d.z, p.u, p.v});
        }
    }
    return matches;
}

Calibration calibrationFromCalibCam(const CalibCamCamera& camera) {
    // Only the image size and the sampled matches are passed on, none of the camera's own
    // parameters.
    return calibrationFromMatches(camera.width, camera.height, calibCamMatches(camera));
}

bool writeCalibCam(const CalibCamCamera& camera, std::ostream& out, const std::string& label,
                   const std::tm& date) {
    out << std::string(23, ' ') << "3DM CalibCam Bundle Adjustment Results: Camera Parameters\r\n";
    out << "\r\n";
    out << std::string(40, ' ') << longDateText(date) << "\r\n";
    out << "\r\n";
    out << "\r\n";
    out << "Results for Camera 1    " << underscoredLabel(label) << "      Lens \r\n";
    out << "\r\n";
    out << "Image Size         Pixel Size (mm)\r\n";
    out << "  H    " << camera.width << std::string(11, ' ') << formatGeneral(camera.pixelWidth) << "\r\n";
    out << "  V    " << camera.height << std::string(11, ' ') << formatGeneral(camera.pixelHeight) << "\r\n";
    out << "\r\n";
    out << "  Camera        Final             Final\r\n";
    out << " Parameter      Value           Std. Error\r\n";
    const char* const mmError = "     1.000e-003 (mm)";
    writeRow(out, "    C ", camera.C, "%21.8f", mmError);
    writeRow(out, "   XP ", camera.XP, "%21.8f", mmError);
    writeRow(out, "   YP ", camera.YP, "%21.8f", mmError);
    // The standard errors are fixed text, not results of a fit. The coefficients use exponent form
    // because they can be tiny: 2e-9 with eight decimals would print as zero.
    const char* const error = "     1.000e-003";
    writeRow(out, "   K1 ", camera.K1, "%21.9e", error);
    writeRow(out, "   K2 ", camera.K2, "%21.9e", error);
    writeRow(out, "   K3 ", camera.K3, "%21.9e", error);
    writeRow(out, "   K4 ", camera.K4, "%21.9e", error);
    writeRow(out, "   P1 ", camera.P1, "%21.9e", error);
    writeRow(out, "   P2 ", camera.P2, "%21.9e", error);
    writeRow(out, "   B1 ", camera.B1, "%21.9e", error);
    writeRow(out, "   B2 ", camera.B2, "%21.9e", error);
    // Flushing first lets a write error that is still hidden in the buffer show up in the result.
    out.flush();
    return !out.fail();
}

bool readCalibCam(std::istream& in, CalibCamCamera& camera) {
    std::optional<std::map<std::string, std::string>> table =
        // A row holds the value, and may go on with its standard error: every row of a file
        // alike, or a row whose value was lost would give its error as the value.
        readKeywordTable(in, {"C", "XP", "YP", "K1", "K2", "K3", "K4", "P1", "P2", "B1", "B2"},
                         {1, {1, 2}, true});
    if (!table) {
        return false;
    }
    std::map<std::string, std::string>& values = *table;
    CalibCamCamera c;
    // H, V, PH and PV are not among the keywords passed above, so these lookups depend on
    // readKeywordTable adding them to the table.
    if (!parseImageSizeTerm(values, "H", c.width) || !parseImageSizeTerm(values, "V", c.height)) {
        return false;
    }
    // Every term must read: one that does not would give a camera the file does not hold.
    if (!parseTerms(values,
                    {{"PH", &c.pixelWidth},
                     {"PV", &c.pixelHeight},
                     {"C", &c.C},
                     {"XP", &c.XP},
                     {"YP", &c.YP},
                     {"K1", &c.K1},
                     {"K2", &c.K2},
                     {"K3", &c.K3},
                     {"K4", &c.K4},
                     {"P1", &c.P1},
                     {"P2", &c.P2},
                     {"B1", &c.B1},
                     {"B2", &c.B2}},
                    {"C"})) {
        return false;
    }
    // Assigned only after every check has passed, so a failed read leaves the caller's camera as
    // it was.
    camera = c;
    return true;
}
