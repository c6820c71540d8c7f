// The record of an outside calibration (PhotoModeler, Australis, 3DM CalibCam or CalCam
// parameters) that the convert command turns into the program's own calibration, and the import
// of each format's file into it. The fields are named after the settings keys under which the
// convert dialog keeps them ("convert/flength", ...).
//
// The conversion samples the outside model on a 100 x 100 grid (the camera layer's samplers; the
// CalCam grid stops one step short of the far edges, the others reach them) and fits the frame
// model to the samples with the camera layer's fit. The result, one record of focal length 0
// with the standard errors, replaces the document's report; the photo groups stay.
//
// Threads: execute runs on the user-interface thread, run (samplers and fit) on the Scene's worker
// while that thread waits in Scene::run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "camera/calibration_fit.h"
#include "foundation/progress.h"
#include "lens/lens_document.h"

class QWidget;

namespace lens {

class Scene;

class CmdConvert {
public:
    enum Format : int32_t { PhotoModeler = 0, Australis = 1, CalibCam = 2, CalCam = 3 };

    int32_t calib_type = PhotoModeler;
    int32_t width = 0;  // pixels
    int32_t height = 0;
    double pixel_width = 0.0;  // Australis, 3DM CalibCam
    double pixel_height = 0.0;
    double sensor_width = 0.0;  // PhotoModeler, CalCam
    double sensor_height = 0.0;
    double cx = 0.0;  // in the source format's convention
    double cy = 0.0;
    double flength = 0.0;  // in the source format's unit
    double affinity = 0.0;
    double scaling = 0.001;  // CalCam
    double skew = 0.0;
    double k1 = 0.0, k2 = 0.0, k3 = 0.0, k4 = 0.0;
    double p1 = 0.0, p2 = 0.0;

    // Camera rays (Z = 1) and the pixels the source model gives them; filled by run.
    std::vector<PointMatch> matches;
    // The result of fitCalibration; null before.
    CalibrationReportPtr report;

    // `parent` is the dialog's and warnings' parent (the main window).
    CmdConvert(Scene& scene, QWidget* parent);

    // The dialog over the record (it keeps what it shows in the settings), the run on the Scene's
    // worker and the report into the document. False, silently, while a command runs or when the
    // dialog is rejected; "Can't convert calibration" and the refusal when the record has no image
    // size or focal length (the samplers would divide by zero); "Can't calibrate photos" when the run fails.
    // In every false case the document stays as it was. What the run throws passes on.
    bool execute();
    // The record's sampler, then fitCalibration. False for an unknown format and for a record
    // that is not convertible. The progress callback is not used.
    bool run(ProgressCallback* progress);
    // A size of at least one pixel each way and a finite non-zero focal length.
    bool convertible() const;
    // Why the record is not convertible, as the warning's second line ("The calibration has no
    // image size." or "... no focal length."); empty when it is.
    const char* refusal() const;

    // Each appends the 10 000 matches of its format's model built from the record; always true.
    bool samplePhotoModeler();
    bool sampleAustralis();
    bool sampleCalibCam();
    bool sampleCalCam();

    // Fits the frame model (fx, fy, cx, cy, skew, k1..k4, p1, p2) of the record's size to the
    // matches, prints "Calibration initialized, mean error = <rms> pix, max error = <max> pix",
    // and makes the report one record: the size, focal length 0, layer 0, the calibration and the
    // standard error of each parameter (square roots of the diagonal of (J^T J)^+ at the
    // solution, unscaled). False, printing nothing and keeping the report, with fewer than four
    // matches or non-finite ones; false, keeping the report, when the fit fails.
    bool fitCalibration();

    // Each reads a file of its format (UTF-8 path) and, when it is read, overwrites the image size,
    // the format's parameters (k4 zeroed by the formats without it) and calib_type. False, leaving
    // the record unchanged, when the file cannot be opened or the format's reader refuses it.
    bool importPhotoModeler(const std::string& path);
    bool importAustralis(const std::string& path);
    bool importCalibCam(const std::string& path);
    bool importCalCam(const std::string& path);

private:
    Scene& scene_;
    QWidget* parent_;
};

}  // namespace lens
