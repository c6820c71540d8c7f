#include "lens/gui/commands/cmd_convert.h"

#include <QDialog>

#include "camera/australis_file.h"
#include "camera/calcam_file.h"
#include "camera/calibcam_file.h"
#include "camera/photomodeler_file.h"
#include "foundation/utf8.h"
#include "lens/gui/dialogs/convert_dialog.h"
#include "lens/scene.h"

namespace lens {

namespace {

// The format's reader over the file; false when it cannot be opened or is refused.
template <class Camera>
bool readFile(const std::string& path, bool (*reader)(std::istream&, Camera&), Camera& camera) {
    utf8::ifstream stream(path.c_str());
    if (!stream.good())
        return false;
    return reader(stream, camera);
}

}  // namespace

CmdConvert::CmdConvert(Scene& scene, QWidget* parent) : scene_(scene), parent_(parent) {}

bool CmdConvert::execute() {
    if (!scene_.isIdle())
        return false;
    ConvertDialog dialog(*this, parent_);
    // Accepting stores the values; without the fit there is nothing to apply yet.
    dialog.exec();
    return false;
}

bool CmdConvert::importPhotoModeler(const std::string& path) {
    PhotoModelerCamera c;
    if (!readFile(path, &readPhotoModeler, c))
        return false;
    width = int32_t(c.width);
    height = int32_t(c.height);
    flength = c.F;
    cx = c.Xp;
    cy = c.Yp;
    sensor_width = c.Fw;
    sensor_height = c.Fh;
    k1 = c.K1;
    k2 = c.K2;
    k3 = c.K3;
    k4 = 0.0;
    p1 = c.P1;
    p2 = c.P2;
    calib_type = PhotoModeler;
    return true;
}

bool CmdConvert::importAustralis(const std::string& path) {
    AustralisCamera c;
    if (!readFile(path, &readAustralis, c))
        return false;
    width = int32_t(c.width);
    height = int32_t(c.height);
    pixel_width = c.pixelWidth;
    pixel_height = c.pixelHeight;
    flength = c.C;
    cx = c.XP;
    cy = c.YP;
    k1 = c.K1;
    k2 = c.K2;
    k3 = c.K3;
    k4 = 0.0;
    p1 = c.P1;
    p2 = c.P2;
    affinity = c.B1;
    skew = c.B2;
    calib_type = Australis;
    return true;
}

bool CmdConvert::importCalibCam(const std::string& path) {
    CalibCamCamera c;
    if (!readFile(path, &readCalibCam, c))
        return false;
    width = int32_t(c.width);
    height = int32_t(c.height);
    pixel_width = c.pixelWidth;
    pixel_height = c.pixelHeight;
    flength = c.C;
    cx = c.XP;
    cy = c.YP;
    k1 = c.K1;
    k2 = c.K2;
    k3 = c.K3;
    k4 = c.K4;
    p1 = c.P1;
    p2 = c.P2;
    affinity = c.B1;
    skew = c.B2;
    calib_type = CalibCam;
    return true;
}

bool CmdConvert::importCalCam(const std::string& path) {
    CalCamCamera c;
    if (!readFile(path, &readCalCam, c))
        return false;
    width = int32_t(c.width);
    height = int32_t(c.height);
    sensor_width = c.sensorWidth;
    sensor_height = c.sensorHeight;
    scaling = c.S;
    flength = c.F;
    cx = c.XP;
    cy = c.YP;
    affinity = c.B1;
    skew = c.B2;
    k1 = c.K1;
    k2 = c.K2;
    k3 = c.K3;
    k4 = 0.0;
    p1 = c.P1;
    p2 = c.P2;
    calib_type = CalCam;
    return true;
}

}  // namespace lens
