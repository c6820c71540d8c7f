/*
 * Converts camera parameters of another program into a frame calibration by sampling the foreign
 * model and refitting to the samples. An import fills the record's fields from a file; execute
 * lets the dialog work on them, checks them and has the Scene's worker call run. There calib_type
 * picks a sampler, which rebuilds the format's camera and appends to matches, and fitCalibration
 * turns those into report. The document changes last, after run has succeeded. Reasons for failure
 * travel as printed lines that an OutputTap collects, so the tap must exist before the run starts.
 */
#include "lens/gui/commands/cmd_convert.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include <QDialog>

#include "camera/australis_file.h"
#include "camera/calcam_file.h"
#include "camera/calibcam_file.h"
#include "camera/calibration_convert.h"
#include "camera/photomodeler_file.h"
#include "foundation/output_tap.h"
#include "foundation/utf8.h"
#include "lens/gui/dialogs/convert_dialog.h"
#include "lens/gui/lens_ui.h"
#include "lens/scene.h"
#include "numerics/svd.h"

namespace lens {

namespace {

// The format's reader over the file; false when it cannot be opened or is refused.
// Prints why a file gives no camera: the import's box shows it.
template <class Camera>
bool readFile(const std::string& path, bool (*reader)(std::istream&, Camera&), Camera& camera,
              const char* format) {
    // Camera is deduced from both the reader and the target, so a reader paired with another
    // format's camera does not compile.
    utf8::ifstream stream(path.c_str());
    if (!stream.good()) {
        std::cout << "can't open " << path << std::endl;
        return false;
    }
    if (!reader(stream, camera)) {
        std::cout << "can't read " << path << " as " << format << " camera parameters" << std::endl;
        return false;
    }
    return true;
}

constexpr int kParameterCount = CalibrationJacobian::kParameterColumns;

// Square roots of the diagonal of the pseudo-inverse of J^T J, J the frame model's derivatives in
// the eleven parameters at the matches; the order of the calibration's parameters.
Calibration standardErrors(const Calibration& calibration, const std::vector<PointMatch>& matches) {
    const int n = kParameterCount;
    std::vector<double> normal(std::size_t(n) * n, 0.0);
    for (const PointMatch& m : matches) {
        CalibrationJacobian J;
        calibration.projectWithJacobian(vector3d(m.X, m.Y, m.Z), J);
        // Each match adds its u and v rows directly to the 11 x 11 sum, so 10 000 matches need no
        // 20 000-row Jacobian in memory.
        for (int r = 0; r < n; ++r)
            for (int c = 0; c < n; ++c)
                normal[std::size_t(r) * n + c] += J.du(r) * J.du(c) + J.dv(r) * J.dv(c);
    }
    std::vector<double> w(n), U(std::size_t(n) * n), V(std::size_t(n) * n), work(2 * std::size_t(n));
    computeSvd(normal.data(), n, n, n, w.data(), U.data(), n, V.data(), n, work.data());
    std::vector<double> inverse(std::size_t(n) * n, 0.0), back(n);
    // No right-hand side is passed, and the solution left in inverse is the pseudo-inverse itself.
    // A parameter combination the matches do not determine therefore does not require a plain
    // inverse to exist.
    solveSvd(n, n, w.data(), U.data(), n, V.data(), n, nullptr, n, n, inverse.data(), n, back.data());
    double e[kParameterCount];
    for (int i = 0; i < n; ++i)
        e[i] = std::sqrt(inverse[std::size_t(i) * n + i]);
    Calibration errors;
    errors.type = Calibration::Frame;
    errors.width = calibration.width;
    errors.height = calibration.height;
    // The indices follow the Jacobian's column order: fx, fy, cx, cy, skew, k1 to k4, p1, p2. A
    // change to that order has to be made here too, or errors end up under the wrong names.
    errors.fx = e[0];
    errors.fy = e[1];
    errors.cx = e[2];
    errors.cy = e[3];
    errors.skew = e[4];
    errors.k1 = e[5];
    errors.k2 = e[6];
    errors.k3 = e[7];
    errors.k4 = e[8];
    errors.p1 = e[9];
    errors.p2 = e[10];
    errors.distortionLimit = 1e9;
    return errors;
}

void append(std::vector<PointMatch>& to, const std::vector<PointMatch>& from) {
    to.insert(to.end(), from.begin(), from.end());
}

// The four formats' cameras name the image size and the Brown terms alike; each pair of helpers
// below moves one set of like-named fields between the record and a camera, in both directions.
template <class Camera>
Camera outsideCamera(const CmdConvert& r) {
    // Fields not set here or by the calling sampler keep the defaults of the camera type.
    Camera c;
    // The record's sizes are signed. Without the clamp, -1 would become 18446744073709551615 in
    // the unsigned field instead of 0.
    c.width = uint64_t(std::max(r.width, 0));
    c.height = uint64_t(std::max(r.height, 0));
    c.K1 = r.k1;
    c.K2 = r.k2;
    c.K3 = r.k3;
    c.P1 = r.p1;
    c.P2 = r.p2;
    return c;
}

template <class Camera>
void takeOutsideCamera(CmdConvert& r, const Camera& c) {
    r.width = int32_t(c.width);
    r.height = int32_t(c.height);
    r.k1 = c.K1;
    r.k2 = c.K2;
    r.k3 = c.K3;
    r.p1 = c.P1;
    r.p2 = c.P2;
}

// Australis and 3DM CalibCam: the pixel size and the principal distance.
template <class Camera>
void setPixelCamera(Camera& c, const CmdConvert& r) {
    c.pixelWidth = r.pixel_width;
    c.pixelHeight = r.pixel_height;
    c.C = r.flength;
}

template <class Camera>
void takePixelCamera(CmdConvert& r, const Camera& c) {
    r.pixel_width = c.pixelWidth;
    r.pixel_height = c.pixelHeight;
    r.flength = c.C;
}

// Australis, 3DM CalibCam and CalCam: the principal point offset and the affinity (B1) and
// non-orthogonality (B2) terms.
template <class Camera>
void setOffsetAndAffinity(Camera& c, const CmdConvert& r) {
    // The record's skew carries B2 here, in the source format's terms; it is not the skew of the
    // fitted frame calibration.
    c.XP = r.cx;
    c.YP = r.cy;
    c.B1 = r.affinity;
    c.B2 = r.skew;
}

template <class Camera>
void takeOffsetAndAffinity(CmdConvert& r, const Camera& c) {
    r.cx = c.XP;
    r.cy = c.YP;
    r.affinity = c.B1;
    r.skew = c.B2;
}

}  // namespace

// The scene is held by reference and must outlive the command.
CmdConvert::CmdConvert(Scene& scene, QWidget* parent) : scene_(scene), parent_(parent) {}

bool CmdConvert::execute() {
    if (!scene_.isIdle())
        return false;
    ConvertDialog dialog(*this, parent_);
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Checked after the dialog, because the values accepted there are the ones that will be
    // sampled.
    if (!convertible()) {
        showWarning(parent_, QStringLiteral("Can't convert calibration\n") + QString::fromUtf8(refusal()),
                    QMessageBox::Ok);
        return false;
    }
    const OutputTap tap;
    // Scene::run returns after the worker is done, so report can be read here without a lock.
    if (scene_.run([this](ProgressCallback* progress) { return run(progress); })) {
        scene_.document().setReport(report);
        return true;
    }
    const std::string reason = OutputTap::reason(tap.lines());
    showRefusal(parent_, QStringLiteral("Can't calibrate photos"),
                reason.empty() ? std::vector<std::string>() : std::vector<std::string>{reason});
    return false;
}

// Derived from refusal, so the answer and the text shown to the user cannot disagree.
bool CmdConvert::convertible() const {
    return refusal()[0] == '\0';
}

// The size is tested first, so a record lacking both size and focal length is refused for its
// size. The returned strings are literals; the caller frees nothing.
const char* CmdConvert::refusal() const {
    if (width <= 0 || height <= 0)
        return "The calibration has no image size.";
    // NaN and infinity both compare unequal to 0, hence the separate finiteness test. A negative
    // focal length passes.
    if (!std::isfinite(flength) || flength == 0.0)
        return "The calibration has no focal length.";
    return "";
}

bool CmdConvert::run(ProgressCallback*) {
    // Repeated here for callers that reach run without execute; this path prints nothing.
    if (!convertible())
        return false;
    bool sampled = false;
    switch (calib_type) {
        case PhotoModeler:
            sampled = samplePhotoModeler();
            break;
        case Australis:
            sampled = sampleAustralis();
            break;
        case CalibCam:
            sampled = sampleCalibCam();
            break;
        case CalCam:
            sampled = sampleCalCam();
            break;
        // calib_type is a plain integer, so it can hold a value outside Format, such as 4.
        default:
            std::cout << "can't convert calibrations of type " << calib_type << std::endl;
            return false;
    }
    return sampled && fitCalibration();
}

// Affinity, skew, scaling, pixel size and k4 are not read for this format, so leftovers from
// another import have no effect.
bool CmdConvert::samplePhotoModeler() {
    auto c = outsideCamera<PhotoModelerCamera>(*this);
    c.F = flength;
    c.Xp = cx;
    c.Yp = cy;
    c.Fw = sensor_width;
    c.Fh = sensor_height;
    append(matches, photoModelerMatches(c));
    return true;
}

bool CmdConvert::sampleAustralis() {
    auto c = outsideCamera<AustralisCamera>(*this);
    setPixelCamera(c, *this);
    setOffsetAndAffinity(c, *this);
    append(matches, australisMatches(c));
    return true;
}

bool CmdConvert::sampleCalibCam() {
    auto c = outsideCamera<CalibCamCamera>(*this);
    setPixelCamera(c, *this);
    setOffsetAndAffinity(c, *this);
    c.K4 = k4;
    append(matches, calibCamMatches(c));
    return true;
}

bool CmdConvert::sampleCalCam() {
    // The sensor size takes no part in the model.
    auto c = outsideCamera<CalCamCamera>(*this);
    c.S = scaling;
    c.F = flength;
    setOffsetAndAffinity(c, *this);
    append(matches, calCamMatches(c));
    return true;
}

// The report is assigned as the last step, so each early return keeps the previous one.
bool CmdConvert::fitCalibration() {
    // Non-finite samples (a pixel or sensor size of 0) would reach the fit as NaN.
    if (matches.size() < 4) {
        std::cout << "can't fit the frame model: fewer than 4 samples" << std::endl;
        return false;
    }
    if (!matchesFinite(matches)) {
        std::cout << "can't fit the frame model: the samples are not finite (is a pixel or sensor size 0?)"
                  << std::endl;
        return false;
    }
    // Type, size and distortion limit are set before the fit, which receives this object and
    // completes it with the fitted parameters.
    Calibration calibration;
    calibration.type = Calibration::Frame;
    calibration.width = uint64_t(std::max(width, 0));
    calibration.height = uint64_t(std::max(height, 0));
    calibration.distortionLimit = 1e9;
    if (!Calibration::fromPointMatches(calibration, matches)) {
        std::cout << "can't fit the frame model to the samples" << std::endl;
        return false;
    }
    CalibrationRecord record;
    record.width = width;
    record.height = height;
    record.focalLength = 0.0;
    record.layer = 0;
    record.value = calibration;
    // The derivatives are taken at the fitted solution, so this has to follow the fit.
    record.error = standardErrors(calibration, matches);
    // A new report replaces the pointer instead of editing the old object, so other holders of the
    // earlier report see no change.
    auto result = std::make_shared<CalibrationReport>();
    result->records.push_back(record);
    report = result;
    return true;
}

bool CmdConvert::importPhotoModeler(const std::string& path) {
    // The file is read into a local camera and copied to the record only on success, which keeps a
    // refused file from leaving a half-filled record.
    PhotoModelerCamera c;
    if (!readFile(path, &readPhotoModeler, c, "PhotoModeler"))
        return false;
    takeOutsideCamera(*this, c);
    flength = c.F;
    cx = c.Xp;
    cy = c.Yp;
    sensor_width = c.Fw;
    sensor_height = c.Fh;
    // Clears a fourth radial term that an earlier import of another format may have left.
    k4 = 0.0;
    calib_type = PhotoModeler;
    return true;
}

bool CmdConvert::importAustralis(const std::string& path) {
    AustralisCamera c;
    if (!readFile(path, &readAustralis, c, "Australis"))
        return false;
    takeOutsideCamera(*this, c);
    takePixelCamera(*this, c);
    takeOffsetAndAffinity(*this, c);
    k4 = 0.0;
    calib_type = Australis;
    return true;
}

bool CmdConvert::importCalibCam(const std::string& path) {
    CalibCamCamera c;
    if (!readFile(path, &readCalibCam, c, "3DM CalibCam"))
        return false;
    takeOutsideCamera(*this, c);
    takePixelCamera(*this, c);
    takeOffsetAndAffinity(*this, c);
    // This format has a fourth radial term of its own, so it is taken over instead of zeroed.
    k4 = c.K4;
    calib_type = CalibCam;
    return true;
}

bool CmdConvert::importCalCam(const std::string& path) {
    CalCamCamera c;
    if (!readFile(path, &readCalCam, c, "CalCam"))
        return false;
    takeOutsideCamera(*this, c);
    takeOffsetAndAffinity(*this, c);
    // Kept in the record although sampleCalCam does not use the sensor size.
    sensor_width = c.sensorWidth;
    sensor_height = c.sensorHeight;
    scaling = c.S;
    flength = c.F;
    k4 = 0.0;
    calib_type = CalCam;
    return true;
}

}  // namespace lens
