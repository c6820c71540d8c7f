/*
 * Evaluates a camera model in millimetres with its derivatives, fits it to matches, and writes and
 * reads its parameter text. Residual, Jacobian and unprojection all start from terms(), which
 * corrects the measured pixel. AustralisModel adapts the camera to the shared fitting templates,
 * so its parameter order has to agree with the Jacobian's columns. Conversion into the format fits
 * from a start camera; conversion back samples rays over a pixel grid and fits those. Reading
 * fills a local camera and hands it over only after the sizes and terms have parsed.
 */
#include "camera/australis_file.h"

#include <algorithm>
#include <map>

#include "foundation/number_format.h"

namespace {

// Measured image point of a pixel and its corrected form, with the partial
// derivatives of the corrected point in the measured one.
struct AustralisTerms {
    double x, y, r2;
    double xBar, yBar;
    double xBarX, xBarY, yBarX, yBarY;
};

// The corrections are polynomials of the measured point itself, so the corrected point comes
// straight from the pixel with no iteration. The four slopes belong to the xBar and yBar formulas
// and must change with them, since the fit takes its Jacobian from here.
AustralisTerms terms(const AustralisCamera& c, const ImagePoint& pixel) {
    AustralisTerms t;
    const double w = static_cast<double>(c.width), h = static_cast<double>(c.height);
    t.x = (pixel.u - w / 2.0) * c.pixelWidth - c.XP;
    // v counts downwards and y upwards, hence the minus. With height 4000, pixelHeight 0.0041 and
    // YP -0.03, the row v = 0 gives 2000 * 0.0041 + 0.03 = 8.23 mm.
    t.y = -(pixel.v - h / 2.0) * c.pixelHeight - c.YP;
    const double x = t.x, y = t.y;
    const double r2 = x * x + y * y;
    t.r2 = r2;
    const double radial = 1.0 + c.K1 * r2 + c.K2 * r2 * r2 + c.K3 * r2 * r2 * r2;
    t.xBar = x * radial + c.P1 * (r2 + 2.0 * x * x) + 2.0 * c.P2 * x * y + c.B1 * x + c.B2 * y;
    // B1 and B2 act on x alone, so they show up in xBarX and xBarY and in neither slope of yBar.
    t.yBar = y * radial + c.P2 * (r2 + 2.0 * y * y) + 2.0 * c.P1 * x * y;
    // d(radial)/d(r^2).
    const double dRadial = c.K1 + 2.0 * c.K2 * r2 + 3.0 * c.K3 * r2 * r2;
    // d(r2)/dx is 2x, hence 2x * x * dRadial. P1 * (r2 + 2x^2) is P1 * (3x^2 + y^2), whose slope
    // in x is 6 * P1 * x.
    t.xBarX = radial + 2.0 * x * x * dRadial + 6.0 * c.P1 * x + 2.0 * c.P2 * y + c.B1;
    t.xBarY = 2.0 * x * y * dRadial + 2.0 * c.P1 * y + 2.0 * c.P2 * x + c.B2;
    t.yBarX = 2.0 * x * y * dRadial + 2.0 * c.P2 * x + 2.0 * c.P1 * y;
    t.yBarY = radial + 2.0 * y * y * dRadial + 6.0 * c.P2 * y + 2.0 * c.P1 * x;
    return t;
}

struct AustralisModel {
    using Camera = AustralisCamera;
    static constexpr int kCount = AustralisJacobian::kParameterColumns;

    // Same order as set and as the columns of AustralisJacobian: p[k] belongs to column k, so a
    // swap in one place alone would move the wrong parameter.
    static void get(const Camera& c, double* p) {
        const double values[kCount] = {c.C, c.XP, c.YP, c.K1, c.K2, c.K3, c.P1, c.P2, c.B1, c.B2};
        std::copy(values, values + kCount, p);
    }
    static void set(const double* p, Camera& c) {
        c.C = p[0];
        c.XP = p[1];
        c.YP = p[2];
        c.K1 = p[3];
        c.K2 = p[4];
        c.K3 = p[5];
        c.P1 = p[6];
        c.P2 = p[7];
        c.B1 = p[8];
        c.B2 = p[9];
    }
    static ImagePoint residual(const Camera& c, const PointMatch& m) {
        return c.residual(vector3d(m.X, m.Y, m.Z), ImagePoint(m.u, m.v));
    }
    static void jacobian(const Camera& c, const PointMatch& m, double* du, double* dv) {
        const AustralisJacobian J = c.residualJacobian(vector3d(m.X, m.Y, m.Z), ImagePoint(m.u, m.v));
        for (int k = 0; k < kCount; ++k) {
            du[k] = J.du(k);
            dv[k] = J.dv(k);
        }
    }
    // The residual is in millimetres.
    static double toPixels(const Camera& c) { return 2.0 / (c.pixelWidth + c.pixelHeight); }
};

// Label, value in 13 characters, adjustment text, the value again, standard
// errors: one row of the parameter table.
void writeRow(std::ostream& out, const char* label, double value, const char* spec, const char* adjustment,
              const char* errors) {
    // The text serves as both initial and final value, which agrees with the zero adjustment
    // written between them.
    const std::string text = formatDouble(value, spec);
    out << label << text << adjustment << text << errors << "\r\n";
}

}  // namespace

ImagePoint AustralisCamera::residual(const vector3d& point, const ImagePoint& pixel) const {
    const AustralisTerms t = terms(*this, pixel);
    const double w = point.z == 0.0 ? 0.0 : 1.0 / point.z;
    // The point's y axis runs against the image's upward y, so the second component takes a minus;
    // unproject undoes it with the same sign.
    return {C * point.x * w - t.xBar, -C * point.y * w - t.yBar};
}

vector3d AustralisCamera::unproject(const ImagePoint& pixel) const {
    const AustralisTerms t = terms(*this, pixel);
    return vector3d(t.xBar / C, -t.yBar / C, 1.0);
}

AustralisJacobian AustralisCamera::residualJacobian(const vector3d& point, const ImagePoint& pixel) const {
    using J = AustralisJacobian;
    const AustralisTerms t = terms(*this, pixel);
    const double x = t.x, y = t.y, r2 = t.r2;
    const double w = point.z == 0.0 ? 0.0 : 1.0 / point.z;
    // du of Y and dv of X, B1 and B2 are zero in this model and get no assignment below, so the
    // record has to start zeroed.
    J jac;
    jac.du(J::C) = point.x * w;
    jac.dv(J::C) = -point.y * w;
    // x and y fall by one with XP and YP: the residual rises by the corrected
    // point's slope.
    jac.du(J::XP) = t.xBarX;
    jac.dv(J::XP) = t.yBarX;
    jac.du(J::YP) = t.xBarY;
    jac.dv(J::YP) = t.yBarY;
    // power runs through r2, r2^2 and r2^3 for K1, K2 and K3, which relies on their columns being
    // consecutive.
    double power = r2;
    for (int k = J::K1; k <= J::K3; ++k) {
        jac.du(k) = -x * power;
        jac.dv(k) = -y * power;
        power *= r2;
    }
    jac.du(J::P1) = -(r2 + 2.0 * x * x);
    jac.dv(J::P1) = -2.0 * x * y;
    jac.du(J::P2) = -2.0 * x * y;
    jac.dv(J::P2) = -(r2 + 2.0 * y * y);
    jac.du(J::B1) = -x;
    jac.du(J::B2) = -y;
    jac.du(J::X) = C * w;
    jac.dv(J::Y) = -C * w;
    jac.du(J::Z) = -C * point.x * w * w;
    jac.dv(J::Z) = C * point.y * w * w;
    return jac;
}

bool fitAustralis(AustralisFit& fit) {
    return fitFormat<AustralisModel>(fit);
}

std::optional<AustralisCamera> calibrationToAustralis(const Calibration& calibration,
                                                      const std::array<double, 2>& pixelSize) {
    // Only the sizes and C get a start value; the principal point and the corrections start at
    // zero. Pixels of 0.004 mm with fx 4100 and fy 4112 give C = 0.008 * 8212 / 4 = 16.424 mm.
    AustralisCamera start;
    start.width = calibration.width;
    start.height = calibration.height;
    start.pixelWidth = pixelSize[0];
    start.pixelHeight = pixelSize[1];
    // Mean pixel size times mean focal length in pixels.
    start.C = (pixelSize[0] + pixelSize[1]) * (calibration.fx + calibration.fy) / 4.0;
    return convertToFormat<AustralisModel, AustralisFit>(calibration, start);
}

std::vector<PointMatch> australisMatches(const AustralisCamera& camera) {
    std::vector<PointMatch> matches;
    for (const ImagePoint& p : conversionPixelGrid(camera.width, camera.height)) {
        const vector3d ray = camera.unproject(p);
        // The ray serves as a point at depth 1, which is enough because the residual depends on
        // x/z and y/z alone.
        matches.push_back({ray.x, ray.y, ray.z, p.u, p.v});
    }
    return matches;
}

Calibration calibrationFromAustralis(const AustralisCamera& camera) {
    return calibrationFromMatches(camera.width, camera.height, australisMatches(camera));
}

bool writeAustralis(const AustralisCamera& camera, std::ostream& out, const std::string& label,
                    const std::tm& date) {
    out << std::string(27, ' ') << "Australis Bundle Adjustment Results: Camera Parameters\r\n";
    out << "\r\n";
    out << std::string(40, ' ') << longDateText(date) << "\r\n";
    out << "\r\n";
    out << "Project:  C:\\Australis\\Project 1.aus\r\n";
    out << "\r\n";
    out << "Adjustment: Free-Network\r\n";
    out << "Number of Points: 1000\r\n";
    out << "Number of Images: 10\r\n";
    out << "RMS of Image coords:    1.00 (um)\r\n";
    out << "\r\n";
    out << "Results for Camera 1    " << underscoredLabel(label) << "      Lens \r\n";
    out << "\r\n";
    out << "Sensor Size        Pixel Size (mm)\r\n";
    out << "  H    " << camera.width << std::string(11, ' ') << formatGeneral(camera.pixelWidth) << "\r\n";
    out << "  V    " << camera.height << std::string(11, ' ') << formatGeneral(camera.pixelHeight) << "\r\n";
    out << "\r\n";
    out << "  Camera    Initial      Total          Final        Initial         Final\r\n";
    out << " Variable    Value     Adjustment       Value       Std. Error     Std. Error\r\n";
    const char* const mmAdjust = "      0.00000 ";
    const char* const mmErrors = "       1.0e+003     1.000e-003 (mm)";
    // The millimetre rows keep four decimals, so finer digits are lost in the file: an XP of
    // 0.01254 is written as 0.0125.
    writeRow(out, "    C ", camera.C, "%13.4f", mmAdjust, mmErrors);
    writeRow(out, "   XP ", camera.XP, "%13.4f", mmAdjust, mmErrors);
    writeRow(out, "   YP ", camera.YP, "%13.4f", mmAdjust, mmErrors);
    const char* const adjust = "   0.000e-000 ";
    const char* const errors = "       1.0e+003     1.000e-003";
    writeRow(out, "   K1 ", camera.K1, "%13.5e", adjust, errors);
    writeRow(out, "   K2 ", camera.K2, "%13.5e", adjust, errors);
    writeRow(out, "   K3 ", camera.K3, "%13.5e", adjust, errors);
    writeRow(out, "   P1 ", camera.P1, "%13.5e", adjust, errors);
    writeRow(out, "   P2 ", camera.P2, "%13.5e", adjust, errors);
    writeRow(out, "   B1 ", camera.B1, "%13.5e", adjust, errors);
    writeRow(out, "   B2 ", camera.B2, "%13.5e", adjust, errors);
    out << "\r\n";
    out << "Maximum Observational Radial Distance Encountered:      1.000 mm\r\n";
    // Flushing first lets an error that shows only when buffered text reaches its target count in
    // the result.
    out.flush();
    return !out.fail();
}

bool readAustralis(std::istream& in, AustralisCamera& camera) {
    std::optional<std::map<std::string, std::string>> table =
        // A row holds the initial value, the adjustment and the final value, and may go on with
        // the two standard errors: every row of a file alike, or a row cut inside its last
        // column would read the cut one.
        readKeywordTable(in, {"C", "XP", "YP", "K1", "K2", "K3", "P1", "P2", "B1", "B2"}, {3, {3, 5}, true});
    if (!table) {
        return false;
    }
    std::map<std::string, std::string>& values = *table;
    AustralisCamera c;
    // H and V, like PH and PV below, are not in the keyword list above; the table brings them from
    // the two size rows, pixel counts under H and V, pixel sizes under PH and PV.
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
                     {"P1", &c.P1},
                     {"P2", &c.P2},
                     {"B1", &c.B1},
                     {"B2", &c.B2}},
                    {"C"})) {
        // Also reached for a C of 0: the list after the terms names those that must be above zero.
        return false;
    }
    camera = c;
    return true;
}
