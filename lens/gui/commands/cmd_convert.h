// The record of an outside calibration (PhotoModeler, Australis, 3DM CalibCam or CalCam
// parameters) that the convert command turns into the program's own calibration, and the import
// of each format's file into it. The fields are named after the settings keys under which the
// convert dialog keeps them ("convert/flength", ...).
#pragma once

#include <cstdint>
#include <string>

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

    // `parent` is the dialog's parent (the main window).
    CmdConvert(Scene& scene, QWidget* parent);

    // The dialog over the record, which keeps what it shows in the settings. The conversion
    // itself (the sampled fit that becomes the report) is not part of the program yet: the
    // document stays as it is. False while a command runs and when the dialog is rejected.
    bool execute();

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
