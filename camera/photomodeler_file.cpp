/*
 * Maps pixels to corrected image points in millimetres, fits that model to matches, and writes and
 * reads it as ini text. The residual, the ray of a pixel and the derivatives all start from one
 * evaluation of the distortion polynomial, so a change to the polynomial has to be carried into
 * its derivatives too. An adapter type hands the camera to the generic fitting and conversion
 * templates as a flat parameter array. Going back to a Calibration needs no inverse of the
 * polynomial: a grid of pixels is turned into rays and a Calibration is fitted to those. The
 * reader gathers the terms as text first and replaces the caller's camera only after all of them
 * have parsed.
 */
#include "camera/photomodeler_file.h"

#include <algorithm>
#include <map>
#include <string>

#include "foundation/number_format.h"

namespace {

// Measured image point of a pixel and its corrected form, with the partial
// derivatives of the corrected point in the measured one.
struct PhotoModelerTerms {
    double x, y, r2;
    double xBar, yBar;
    double xBarX, xBarY, yBarX, yBarY;
};

// Scales the pixel to millimetres on the format, moves the origin to the principal point, then
// applies the distortion. With Fw = 6.02, width = 4000 and Xp = 3.0125, u = 2000 gives 3.01 -
// 3.0125 = -0.0025 mm. Width and height are divisors and must not be zero.
PhotoModelerTerms terms(const PhotoModelerCamera& c, const ImagePoint& pixel) {
    PhotoModelerTerms t;
    t.x = c.Fw * pixel.u / static_cast<double>(c.width) - c.Xp;
    t.y = c.Fh * pixel.v / static_cast<double>(c.height) - c.Yp;
    const double x = t.x, y = t.y;
    const double r2 = x * x + y * y;
    t.r2 = r2;
    const double radial = 1.0 + c.K1 * r2 + c.K2 * r2 * r2 + c.K3 * r2 * r2 * r2;
    t.xBar = x * radial + c.P1 * (r2 + 2.0 * x * x) + 2.0 * c.P2 * x * y;
    t.yBar = y * radial + c.P2 * (r2 + 2.0 * y * y) + 2.0 * c.P1 * x * y;
    // Derivative of the radial factor in r2, not in r; the factors 2x and 2y in the lines below
    // come from the chain rule.
    const double dRadial = c.K1 + 2.0 * c.K2 * r2 + 3.0 * c.K3 * r2 * r2;
    t.xBarX = radial + 2.0 * x * x * dRadial + 6.0 * c.P1 * x + 2.0 * c.P2 * y;
    // The two mixed derivatives are equal, so a change to one formula has to show up in the other.
    t.xBarY = 2.0 * x * y * dRadial + 2.0 * c.P1 * y + 2.0 * c.P2 * x;
    t.yBarX = 2.0 * x * y * dRadial + 2.0 * c.P2 * x + 2.0 * c.P1 * y;
    t.yBarY = radial + 2.0 * y * y * dRadial + 6.0 * c.P2 * y + 2.0 * c.P1 * x;
    return t;
}

// Adapter through which the fitting templates see the camera. The order in get, in set and in the
// Column enum of the Jacobian must agree, or the optimiser would pair a derivative with the wrong
// parameter. Fh is left out of all three and so stays fixed during a fit.
struct PhotoModelerModel {
    using Camera = PhotoModelerCamera;
    static constexpr int kCount = PhotoModelerJacobian::kParameterColumns;

    static void get(const Camera& c, double* p) {
        const double values[kCount] = {c.F, c.Xp, c.Yp, c.Fw, c.K1, c.K2, c.K3, c.P1, c.P2};
        std::copy(values, values + kCount, p);
    }
    static void set(const double* p, Camera& c) {
        c.F = p[0];
        c.Xp = p[1];
        c.Yp = p[2];
        c.Fw = p[3];
        c.K1 = p[4];
        c.K2 = p[5];
        c.K3 = p[6];
        c.P1 = p[7];
        c.P2 = p[8];
    }
    static ImagePoint residual(const Camera& c, const PointMatch& m) {
        return c.residual(vector3d(m.X, m.Y, m.Z), ImagePoint(m.u, m.v));
    }
    static void jacobian(const Camera& c, const PointMatch& m, double* du, double* dv) {
        const PhotoModelerJacobian J = c.residualJacobian(vector3d(m.X, m.Y, m.Z), ImagePoint(m.u, m.v));
        for (int k = 0; k < kCount; ++k) {
            du[k] = J.du(k);
            dv[k] = J.dv(k);
        }
    }
    // The residual is in millimetres: the mean pixels per millimetre.
    static double toPixels(const Camera& c) {
        // For 4000 x 3000 pixels on 6.02 x 4.51 mm this is the mean of about 665.2 and 664.5, or
        // 664.8 pixels per mm.
        return (static_cast<double>(c.height) / c.Fh + static_cast<double>(c.width) / c.Fw) / 2.0;
    }
};

// Key padded to nine characters, "= ", the value, " ;".
void writeKey(std::ostream& out, const char* paddedKey, const std::string& value) {
    out << paddedKey << "= " << value << " ;\r\n";
}

// Whether a word after a key's value is a number ("5", a word turned into a digit) or the
// exponent of one ("e-007"): the value was cut in two, and either part could be the value.
bool continuesANumber(const std::string& word) {
    double number = 0.0;
    // In "-2.5 e-007" the second word is no number by itself, but with a 1 put in front it reads
    // as 1e-007 and so gives the cut away. A lone "e" does not count as an exponent.
    return parseTerm(word, number) ||
           (word.size() > 1 && (word[0] == 'e' || word[0] == 'E') && parseTerm("1" + word, number));
}

}  // namespace

ImagePoint PhotoModelerCamera::residual(const vector3d& point, const ImagePoint& pixel) const {
    const PhotoModelerTerms t = terms(*this, pixel);
    // A zero w replaces the division by zero, and the residual is then minus the corrected point.
    // Only an exact zero is caught; a tiny Z still gives a huge ideal point.
    const double w = point.z == 0.0 ? 0.0 : 1.0 / point.z;
    return {F * point.x * w - t.xBar, F * point.y * w - t.yBar};
}

// Closed form, since the model runs from pixel to ray. Feeding the result back into residual with
// the same pixel gives zero up to rounding. F must not be zero.
vector3d PhotoModelerCamera::unproject(const ImagePoint& pixel) const {
    const PhotoModelerTerms t = terms(*this, pixel);
    return vector3d(t.xBar / F, t.yBar / F, 1.0);
}

PhotoModelerJacobian PhotoModelerCamera::residualJacobian(const vector3d& point,
                                                          const ImagePoint& pixel) const {
    using J = PhotoModelerJacobian;
    const PhotoModelerTerms t = terms(*this, pixel);
    const double x = t.x, y = t.y, r2 = t.r2;
    const double w = point.z == 0.0 ? 0.0 : 1.0 / point.z;
    J jac;
    jac.du(J::F) = point.x * w;
    jac.dv(J::F) = point.y * w;
    // x falls by one with Xp, y with Yp; x grows by u/W with Fw.
    jac.du(J::Xp) = t.xBarX;
    jac.dv(J::Xp) = t.yBarX;
    jac.du(J::Yp) = t.xBarY;
    jac.dv(J::Yp) = t.yBarY;
    const double dxdFw = pixel.u / static_cast<double>(width);
    // Fw moves only the measured x, yet the v residual changes as well, through the mixed
    // derivative.
    jac.du(J::Fw) = -t.xBarX * dxdFw;
    jac.dv(J::Fw) = -t.yBarX * dxdFw;
    // Runs through r^2, r^4 and r^6 for K1, K2 and K3, which relies on these three being
    // consecutive in the Column enum.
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
    // The u residual does not depend on Y nor the v residual on X, so those two entries are not
    // assigned. At Z = 0 w is zero, and with it the derivatives in F and in the point.
    jac.du(J::X) = F * w;
    jac.dv(J::Y) = F * w;
    jac.du(J::Z) = -F * point.x * w * w;
    jac.dv(J::Z) = -F * point.y * w * w;
    return jac;
}

bool fitPhotoModeler(PhotoModelerFit& fit) {
    return fitFormat<PhotoModelerModel>(fit);
}

std::optional<PhotoModelerCamera> calibrationToPhotoModeler(const Calibration& calibration,
                                                            double focalLength) {
    PhotoModelerCamera start;
    start.width = calibration.width;
    start.height = calibration.height;
    start.F = focalLength;
    // Makes the pixel size equal to focal length over fx: 4000 pixels, 8 mm and fx = 3200 give Fw
    // = 10 mm, or 0.0025 mm per pixel. Fw is only a starting value, whereas Fh keeps what is set
    // here. fx and fy must not be zero.
    start.Fw = static_cast<double>(calibration.width) * focalLength / calibration.fx;
    start.Fh = static_cast<double>(calibration.height) * focalLength / calibration.fy;
    // Principal point at the format centre.
    start.Xp = start.Fw / 2.0;
    start.Yp = start.Fh / 2.0;
    return convertToFormat<PhotoModelerModel, PhotoModelerFit>(calibration, start);
}

std::vector<PointMatch> photoModelerMatches(const PhotoModelerCamera& camera) {
    std::vector<PointMatch> matches;
    for (const ImagePoint& p : conversionPixelGrid(camera.width, camera.height)) {
        // The ray has Z = 1 and belongs to this camera without error, so whatever error a later
        // fit reports comes from the other model.
        const vector3d ray = camera.unproject(p);
        matches.push_back({ray.x, ray.y, ray.z, p.u, p.v});
    }
    return matches;
}

Calibration calibrationFromPhotoModeler(const PhotoModelerCamera& camera) {
    return calibrationFromMatches(camera.width, camera.height, photoModelerMatches(camera));
}

bool writePhotoModeler(const PhotoModelerCamera& camera, std::ostream& out) {
    out << "#\r\n";
    out << "# Ini file for Camera calibration\r\n";
    out << "# Follows Photomodeller definitions\r\n";
    out << "#\r\n";
    out << "\r\n";
    out << "[cal]\r\n";
    // Numbers are turned into strings before they reach the stream, so its precision and notation
    // have no effect on them.
    writeKey(out, "Ax       ", std::to_string(camera.width));
    writeKey(out, "Ay       ", std::to_string(camera.height));
    writeKey(out, "F        ", formatGeneral(camera.F));
    writeKey(out, "Xp       ", formatGeneral(camera.Xp));
    writeKey(out, "Yp       ", formatGeneral(camera.Yp));
    writeKey(out, "Fw       ", formatGeneral(camera.Fw));
    writeKey(out, "Fh       ", formatGeneral(camera.Fh));
    writeKey(out, "K1       ", formatGeneral(camera.K1));
    writeKey(out, "K2       ", formatGeneral(camera.K2));
    writeKey(out, "K3       ", formatGeneral(camera.K3));
    writeKey(out, "P1       ", formatGeneral(camera.P1));
    writeKey(out, "P2       ", formatGeneral(camera.P2));
    // Flushing first lets a write error that is still hidden in the buffer count in the result.
    out.flush();
    return !out.fail();
}

bool readPhotoModeler(std::istream& in, PhotoModelerCamera& camera) {
    static const char* const keys[] = {"Ax", "Ay", "F", "Xp", "Yp", "Fw", "Fh", "K1", "K2", "K3", "P1", "P2"};
    std::map<std::string, std::string> values;
    std::string line;
    std::string& fault = outsideFormatFault();
    // The fault text outlives the call, so a message from an earlier read must not remain.
    fault.clear();
    for (std::size_t number = 1; std::getline(in, line); ++number) {
        const std::vector<std::string> t = splitTokens(line, " \t\r\n=;");
        // Skips blank lines, the section heading and a key without a value; such a key is reported
        // as missing further down.
        if (t.size() < 2) {
            continue;
        }
        for (const char* key : keys) {
            if (t[0] == key) {
                const auto refuse = [&](const char* why) {
                    fault = "line " + std::to_string(number) + ": the term " + key + " " + why;
                    return false;
                };
                if (t.size() > 2 && continuesANumber(t[2])) {
                    return refuse("goes on with a number");
                }
                // The value ends at its " ;": a line without it was cut, perhaps inside the
                // value.
                const std::size_t value = line.find(t[1], line.find(t[0]) + t[0].size());
                if (line.find(';', value + t[1].size()) == std::string::npos) {
                    return refuse("is not closed by its semicolon");
                }
                // Two values of one term: either could be the calibration's.
                if (!values.emplace(key, t[1]).second) {
                    return refuse("is given a second time");
                }
            }
        }
    }
    for (const char* key : keys) {
        if (values.find(key) == values.end()) {
            fault = std::string("the term ") + key + " is missing";
            return false;
        }
    }
    // Parsing goes into a local camera, so a term that fails halfway cannot leave the caller with
    // a mixture of old and new values.
    PhotoModelerCamera c;
    if (!parseImageSizeTerm(values, "Ax", c.width) || !parseImageSizeTerm(values, "Ay", c.height)) {
        return false;
    }
    // Every term must read: one that does not would give a camera the file does not hold.
    if (!parseTerms(values,
                    {{"F", &c.F},
                     {"Xp", &c.Xp},
                     {"Yp", &c.Yp},
                     {"Fw", &c.Fw},
                     {"Fh", &c.Fh},
                     {"K1", &c.K1},
                     {"K2", &c.K2},
                     {"K3", &c.K3},
                     {"P1", &c.P1},
                     {"P2", &c.P2}},
                    {"F"})) {
        return false;
    }
    camera = c;
    return true;
}
