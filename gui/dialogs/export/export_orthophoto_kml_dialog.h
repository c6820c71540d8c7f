// The parameters of the KMZ tile-pyramid exports of orthophotos and DEMs: pixel size in degrees of
// WGS 84 (or through metres), the tile size, the region (typed or estimated) and the export's own
// options. The caller fills the public values before exec and reads them after acceptance.
#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>

#include <QDialog>
#include <QVariantMap>

#include "numerics/matrix.h"

class Chunk;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QShowEvent;
class QStackedWidget;
class Workspace;

class ExportOrthophotoKmlDialog : public QDialog {
public:
    explicit ExportOrthophotoKmlDialog(QWidget* parent = nullptr);
    ~ExportOrthophotoKmlDialog() override;

    int32_t exportKind = 0;  // 0 orthophoto, 1 DEM
    int32_t blendingMode = 3;
    bool colorCorrection = false;
    double nodataValue = 0;
    bool cropInvalidDem = false;
    double pixelSizeX = 0;  // degrees of longitude
    double pixelSizeY = 0;  // degrees of latitude
    int32_t tileWidth = 0;  // pixels
    int32_t tileHeight = 0;
    double region[4] = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};  // longitude, latitude
    double defaultPixelSize = 0;                                // metres
    vector3d referencePoint;
    Chunk* chunk = nullptr;  // borrowed

    // Collects the values and closes; nothing is refused. A tile size combo without a current
    // item keeps the tile size the caller gave.
    void accept() override;

    void updateControls();
    void onRegionEstimate();
    // The pixel sizes from the default pixel size at the reference point.
    void onResolutionEstimate();
    void onResolutionMetres();

    QStackedWidget* parameterPages;
    QComboBox* blendingCombo;
    QCheckBox* colorCorrectionCheck;
    QCheckBox* cropInvalidCheck;
    QLineEdit* nodataEdit;
    QLineEdit* pixelXEdit;
    QLineEdit* pixelYEdit;
    QPushButton* metresButton;
    QComboBox* tileSizeCombo;
    QCheckBox* boundariesCheck;
    QLineEdit* minXEdit;
    QLineEdit* maxXEdit;
    QLineEdit* minYEdit;
    QLineEdit* maxYEdit;
    QPushButton* estimateButton;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // Metres per degree of WGS 84 at the reference point; (1, 1) where it has none.
    void unitScale(double& sx, double& sy) const;
};

namespace export_orthophoto_kml_dialog {

// The seam's "ExportOrthophotoKmlDialog" over the active chunk. In: "mode", "reference_resolution",
// "center" (3 doubles) and the task rows it edits; out on OK the rows and "region".
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace export_orthophoto_kml_dialog
