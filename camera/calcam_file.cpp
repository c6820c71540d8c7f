/*
 * Converts a Calibration to and from a CalCamCamera, and moves that camera through a text form of
 * one keyword per line. Projection, residual and Jacobian all start from the offsets built by
 * terms(), so the fit sees values and derivatives of one model. Towards CalCam, samples of the
 * calibration become matches, fitCalCam adjusts the camera to them, and the result counts only if
 * its errors are finite. The other way, a grid of rays is projected and the fit left to
 * calibrationFromMatches. The reader assigns the caller's camera only after the terms have parsed.
 */
#include "camera/calcam_file.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>

#include "camera/calibration_convert.h"
#include "foundation/number_format.h"

namespace {

// Offsets and their scaled forms for one point, the model's steps 1 to 3.
struct CalCamTerms {
    // w is the inverse depth, g and e are offsets in pixels, h and l the same times S, m their
    // squared radius and o the radial factor. For F = 1000, S = 0.001 and the point (1, 2, 4): w =
    // 0.25, g = 250, e = 500, h = 0.25, l = 0.5, m = 0.3125.
    double w, g, e, h, l, m, o;
};

CalCamTerms terms(const CalCamCamera& c, const vector3d& p) {
    CalCamTerms t;
    // Zero depth makes all offsets 0, so such a point lands on (XP, YP) instead of at infinity.
    t.w = p.z == 0.0 ? 0.0 : 1.0 / p.z;
    t.g = c.F * p.x * t.w;
    t.e = c.F * p.y * t.w;
    t.h = c.S * t.g;
    t.l = c.S * t.e;
    t.m = t.h * t.h + t.l * t.l;
    t.o = c.K1 * t.m + c.K2 * t.m * t.m + c.K3 * t.m * t.m * t.m;
    return t;
}

constexpr int kFreeParameters = CalCamJacobian::kParameterColumns;

// The order must match fromParameters and the column numbers of CalCamJacobian, because
// fitJacobian copies column k to slot k. S is left out: a change of S can be absorbed by the K, P
// and B coefficients, so fitting it as well would leave the solution undetermined.
void toParameters(const CalCamCamera& c, double* p) {
    p[0] = c.F;
    p[1] = c.XP;
    p[2] = c.YP;
    p[3] = c.B1;
    p[4] = c.B2;
    p[5] = c.K1;
    p[6] = c.K2;
    p[7] = c.K3;
    p[8] = c.P1;
    p[9] = c.P2;
}

// Sets the fitted fields only; S and the image and sensor sizes stay as they are, which is why the
// callbacks start from a copy of fit.camera.
void fromParameters(const double* p, CalCamCamera& c) {
    c.F = p[0];
    c.XP = p[1];
    c.YP = p[2];
    c.B1 = p[3];
    c.B2 = p[4];
    c.K1 = p[5];
    c.K2 = p[6];
    c.K3 = p[7];
    c.P1 = p[8];
    c.P2 = p[9];
}

// The cast is unchecked, so userData must be the CalCamFit that fitCalCam hands over.
const CalCamFit& fitOf(const LmProblem* problem) {
    return *static_cast<const CalCamFit*>(problem->userData);
}

int fitResiduals(const LmProblem* problem, const double* parameters, double* out) {
    const CalCamFit& fit = fitOf(problem);
    CalCamCamera trial = fit.camera;
    fromParameters(parameters, trial);
    for (std::size_t i = 0; i < fit.matches.size(); ++i) {
        const PointMatch& m = fit.matches[i];
        const ImagePoint r = trial.residual(vector3d(m.X, m.Y, m.Z), ImagePoint(m.u, m.v));
        // Match i fills entries 2i and 2i + 1, the same rows that fitJacobian uses.
        out[2 * i] = r.u;
        out[2 * i + 1] = r.v;
    }
    return 0;
}

int fitJacobian(const LmProblem* problem, const double* parameters, double* out) {
    const CalCamFit& fit = fitOf(problem);
    CalCamCamera trial = fit.camera;
    fromParameters(parameters, trial);
    for (std::size_t i = 0; i < fit.matches.size(); ++i) {
        const PointMatch& m = fit.matches[i];
        const CalCamJacobian J = trial.projectJacobian(vector3d(m.X, m.Y, m.Z));
        // Rows are stored one after another, u before v: with ten parameters, match 3 has its u
        // row at 60 and its v row at 70.
        double* du = out + (2 * i) * kFreeParameters;
        double* dv = du + kFreeParameters;
        for (int k = 0; k < kFreeParameters; ++k) {
            du[k] = J.du(k);
            dv[k] = J.dv(k);
        }
    }
    return 0;
}

// Keyword padded to 18 characters, then the value in 30 characters with 25
// decimals.
void writeParameter(std::ostream& out, const char* paddedKeyword, double value) {
    // A value of 1000 fills the 30 characters exactly and larger ones run over; the blank that
    // ends the padded keyword still keeps the two tokens apart for readCalCam.
    out << paddedKeyword << formatDouble(value, "%30.25f") << "\r\n";
}

void writeSensor(std::ostream& out, const char* paddedKeyword, std::uint64_t pixels, double millimetres) {
    out << paddedKeyword << alignRight(std::to_string(pixels), 20) << ' '
        << formatDouble(millimetres, "%9.4f") << "\r\n";
}

}  // namespace

ImagePoint CalCamCamera::project(const vector3d& point) const {
    const CalCamTerms t = terms(*this, point);
    // The corrections are added in pixels. Continuing the point (1, 2, 4) with XP = 960, K1 = 100
    // and the other coefficients 0: o = 31.25 and u = 960 + 250 + 31.25 * 0.25 = 1217.8125. B1 and
    // B2 act on v alone.
    const double u = XP + t.g + t.o * t.h + P2 * (2.0 * t.h * t.h + t.m) + 2.0 * P1 * t.h * t.l;
    const double v =
        YP + t.e + t.o * t.l + P1 * (2.0 * t.l * t.l + t.m) + 2.0 * P2 * t.h * t.l + B1 * t.l + B2 * t.h;
    return {u, v};
}

ImagePoint CalCamCamera::residual(const vector3d& point, const ImagePoint& pixel) const {
    const ImagePoint p = project(point);
    // Projected minus observed, so the derivatives of the projection serve as those of the
    // residual without a change of sign.
    return {p.u - pixel.u, p.v - pixel.v};
}

CalCamJacobian CalCamCamera::projectJacobian(const vector3d& point) const {
    using C = CalCamJacobian;
    const CalCamTerms t = terms(*this, point);
    const double h = t.h, l = t.l, m = t.m;
    // Entries that are zero by the model, such as du for YP, B1 and B2, are not assigned below, so
    // J has to start out zeroed.
    CalCamJacobian J;

    J.du(C::XP) = 1.0;
    J.dv(C::YP) = 1.0;
    J.dv(C::B1) = l;
    J.dv(C::B2) = h;
    J.du(C::K1) = m * h;
    J.dv(C::K1) = m * l;
    J.du(C::K2) = m * m * h;
    J.dv(C::K2) = m * m * l;
    J.du(C::K3) = m * m * m * h;
    J.dv(C::K3) = m * m * m * l;
    J.du(C::P1) = 2.0 * h * l;
    J.dv(C::P1) = 2.0 * l * l + m;
    J.du(C::P2) = 2.0 * h * h + m;
    J.dv(C::P2) = 2.0 * h * l;

    // Partial derivatives of u and v in h and l (g and e held), with
    // do/dm = K1 + 2 K2 m + 3 K3 m^2.
    const double dodm = K1 + 2.0 * K2 * m + 3.0 * K3 * m * m;
    // The factor 6 arises because m also contains h squared: P2 * (2 h^2 + m) gives 4h + 2h.
    const double uh = t.o + 2.0 * h * h * dodm + 6.0 * P2 * h + 2.0 * P1 * l;
    const double ul = 2.0 * h * l * dodm + 2.0 * P2 * l + 2.0 * P1 * h;
    const double vh = 2.0 * h * l * dodm + 2.0 * P1 * h + 2.0 * P2 * l + B2;
    const double vl = t.o + 2.0 * l * l * dodm + 6.0 * P1 * l + 2.0 * P2 * h + B1;
    // Totals in the unscaled offsets g and e, since h = S g and l = S e.
    const double ug = 1.0 + S * uh, ue = S * ul;
    // The 1 is the offset's own direct term: e enters v directly but reaches u only through l.
    const double vg = S * vh, ve = 1.0 + S * vl;

    // g = F X w and e = F Y w.
    const double dgdF = point.x * t.w, dedF = point.y * t.w;
    J.du(C::F) = ug * dgdF + ue * dedF;
    J.dv(C::F) = vg * dgdF + ve * dedF;

    // At zero depth w is 0, so the columns for F, X, Y and Z all vanish, in line with the fixed
    // projection there.
    const double fw = F * t.w;
    J.du(C::X) = ug * fw;
    J.dv(C::X) = vg * fw;
    J.du(C::Y) = ue * fw;
    J.dv(C::Y) = ve * fw;
    // dg/dZ = -g w, de/dZ = -e w.
    J.du(C::Z) = -(ug * t.g + ue * t.e) * t.w;
    J.dv(C::Z) = -(vg * t.g + ve * t.e) * t.w;
    return J;
}

bool fitCalCam(CalCamFit& fit) {
    double parameters[kFreeParameters];
    toParameters(fit.camera, parameters);
    // The solver works on the local array, so a failed fit leaves fit.camera at its start values.
    if (!fitFormatParameters(parameters, kFreeParameters, fit.matches.size(), fitResiduals, fitJacobian,
                             &fit)) {
        return false;
    }
    fromParameters(parameters, fit.camera);
    return true;
}

std::optional<CalCamCamera> calibrationToCalCam(const Calibration& calibration,
                                                const std::array<double, 2>& sensorSize) {
    CalCamFit fit;
    fit.camera.width = calibration.width;
    fit.camera.height = calibration.height;
    fit.camera.sensorWidth = sensorSize[0];
    fit.camera.sensorHeight = sensorSize[1];
    // Stays fixed through the fit. It turns an offset of 1000 pixels into 1, which keeps the
    // powers of m moderate; unscaled, m^3 would reach 1e18.
    fit.camera.S = 0.001;
    // One focal length has to stand for two; B1 can take up the difference. Without distortion, fx
    // = 1000 and fy = 1010 are met by F = 1000 and B1 = 10, as 1000 * (1 + 0.001 * 10) = 1010.
    fit.camera.F = (calibration.fx + calibration.fy) / 2.0;
    fit.camera.XP = calibration.cx;
    fit.camera.YP = calibration.cy;
    fit.matches = sampleCalibration(calibration);
    if (matchesFinite(fit.matches) && fitCalCam(fit)) {
        ConversionError error;
        for (const PointMatch& m : fit.matches) {
            const ImagePoint r = fit.camera.residual(vector3d(m.X, m.Y, m.Z), ImagePoint(m.u, m.v));
            error.add(r.u, r.v);
        }
        // A fit that reports success can still give errors that are not finite, and is then
        // treated as failed.
        if (std::isfinite(error.mean()) && std::isfinite(error.max())) {
            printConversionResult(error);
            return fit.camera;
        }
    }
    // An unfitted start record is no conversion.
    printConversionFailed();
    return std::nullopt;
}

std::vector<PointMatch> calCamMatches(const CalCamCamera& camera) {
    const int n = kConversionGridSize;
    const double w = static_cast<double>(camera.width), h = static_cast<double>(camera.height);
    std::vector<PointMatch> matches;
    matches.reserve(static_cast<std::size_t>(n) * n);
    // Rays on Z = 1 spanning half the image either side of the axis, one step short.
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            PointMatch m;
            // F must not be zero. For a width of 1920 and F = 1000, X runs from -0.96 at i = 0 to
            // 0.9408 at i = 99. The 100 is written out here, so the span depends on its agreeing
            // with kConversionGridSize.
            m.X = (i / 100.0 - 0.5) * w / camera.F;
            m.Y = (j / 100.0 - 0.5) * h / camera.F;
            m.Z = 1.0;
            // The rays are centred on the axis, not the image, so an off-centre principal point or
            // distortion can put pixels outside the image; they are kept.
            const ImagePoint p = camera.project(vector3d(m.X, m.Y, m.Z));
            m.u = p.u;
            m.v = p.v;
            matches.push_back(m);
        }
    }
    return matches;
}

Calibration calibrationFromCalCam(const CalCamCamera& camera) {
    return calibrationFromMatches(camera.width, camera.height, calCamMatches(camera));
}

bool writeCalCam(const CalCamCamera& camera, std::ostream& out, const std::string& label,
                 const std::tm& date) {
    out << "% Calibration data generated on " << asctimeText(date) << "\r\n";
    out << "% Calculation: Velmoro Lumakorde\r\n";
    out << "%\r\n";
    out << "% Camera:      " << label << "\r\n";
    out << "% Lens:        unknown\r\n";
    out << "% Owner:       unknown\r\n";
    out << "%\r\n";
    out << "\r\n";
    out << "Number_of_cameras 1\r\n";
    out << "\r\n";
    // 9 + 38 + 1 characters end in column 48, like the parameter lines (18 + 30) and the sensor
    // lines (18 + 20 + 1 + 9).
    out << "Camera_id" << std::string(38, ' ') << "1\r\n";
    writeParameter(out, "Focal_length      ", camera.F);
    writeParameter(out, "Principal_point_x ", camera.XP);
    writeParameter(out, "Principal_point_y ", camera.YP);
    writeParameter(out, "General_scaling   ", camera.S);
    writeParameter(out, "Affinity          ", camera.B1);
    writeParameter(out, "Radial_k1         ", camera.K1);
    writeParameter(out, "Radial_k2         ", camera.K2);
    writeParameter(out, "Radial_k3         ", camera.K3);
    writeParameter(out, "Tangential_t1     ", camera.P1);
    writeParameter(out, "Tangential_t2     ", camera.P2);
    writeParameter(out, "Un-orthogonality  ", camera.B2);
    writeSensor(out, "Sensor_width      ", camera.width, camera.sensorWidth);
    writeSensor(out, "Sensor_height     ", camera.height, camera.sensorHeight);
    // Flushing first lets a write error still held back by the buffer show in the returned state.
    out.flush();
    return !out.fail();
}

bool readCalCam(std::istream& in, CalCamCamera& camera) {
    static const char* const parameterKeys[][2] = {
        {"Focal_length", "F"},    {"Principal_point_x", "XP"}, {"Principal_point_y", "YP"},
        {"General_scaling", "S"}, {"Affinity", "B1"},          {"Radial_k1", "K1"},
        {"Radial_k2", "K2"},      {"Radial_k3", "K3"},         {"Tangential_t1", "P1"},
        {"Tangential_t2", "P2"},  {"Un-orthogonality", "B2"},
    };
    std::map<std::string, std::string> values;
    std::string line;
    std::string& fault = outsideFormatFault();
    // The fault text outlives the call, so a reason left by an earlier read must go first.
    fault.clear();
    for (std::size_t lineNumber = 1; std::getline(in, line); ++lineNumber) {
        // Counting the carriage return as a separator removes what getline leaves of a CRLF line
        // end.
        const std::vector<std::string> tokens = splitTokens(line, " \t\r\n");
        if (tokens.size() < 2) {
            continue;
        }
        const auto refuse = [&](const char* why) {
            fault = "line " + std::to_string(lineNumber) + ": the term " + tokens[0] + " " + why;
            return false;
        };
        // A number after the values is a value cut in two, or a word turned into one: either
        // could be the value. Two values of one term: either could be the calibration's.
        double number = 0.0;
        for (const auto& key : parameterKeys) {
            if (tokens[0] == key[0]) {
                // Only a further number is refused; a trailing word that does not parse as one is
                // ignored.
                if (tokens.size() > 2 && parseTerm(tokens[2], number)) {
                    return refuse("goes on with a number");
                }
                // emplace keeps the first value and reports the clash, where operator[] would
                // silently overwrite it.
                if (!values.emplace(key[1], tokens[1]).second) {
                    return refuse("is given a second time");
                }
            }
        }
        // A sensor line needs both pixels and millimetres; a shorter one is passed over and its
        // term later reported missing.
        if (tokens.size() >= 3) {
            if ((tokens[0] == "Sensor_width" || tokens[0] == "Sensor_height") && tokens.size() > 3 &&
                parseTerm(tokens[3], number)) {
                return refuse("goes on with a number");
            }
            if ((tokens[0] == "Sensor_width" && values.count("W")) ||
                (tokens[0] == "Sensor_height" && values.count("H"))) {
                return refuse("is given a second time");
            }
            if (tokens[0] == "Sensor_width") {
                values["W"] = tokens[1];
                values["FW"] = tokens[2];
            } else if (tokens[0] == "Sensor_height") {
                values["H"] = tokens[1];
                values["FH"] = tokens[2];
            }
        }
    }
    // FW and FH need no entry, being stored together with W and H. The message names these short
    // keys, not the keywords of the text.
    for (const char* key : {"W", "H", "F", "S", "XP", "YP", "K1", "K2", "K3", "P1", "P2", "B1", "B2"}) {
        if (values.find(key) == values.end()) {
            fault = std::string("the term ") + key + " is missing";
            return false;
        }
    }
    CalCamCamera c;
    // Every term must read: one that does not would give a camera the file does not hold.
    if (!parseImageSizeTerm(values, "W", c.width) || !parseImageSizeTerm(values, "H", c.height) ||
        !parseTerms(values,
                    {{"FW", &c.sensorWidth},
                     {"FH", &c.sensorHeight},
                     {"S", &c.S},
                     {"F", &c.F},
                     {"XP", &c.XP},
                     {"YP", &c.YP},
                     {"B1", &c.B1},
                     {"B2", &c.B2},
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
