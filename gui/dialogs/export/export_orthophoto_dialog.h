// The parameters of the orthophoto and DEM exports: projection into a coordinate system or onto a
// plane (a view, fixed axes or three markers), pixel size or maximum dimension, blocks, region
// (typed or estimated on a worker thread) and side files. The caller fills the public values
// before exec and reads them back after an accepted exec. GUI thread only.
#pragma once

#include <cfloat>
#include <cstdint>
#include <memory>

#include <QDialog>
#include <QVariantMap>

#include "crs/coordinate_system.h"
#include "numerics/matrix.h"

class Chunk;
class QButtonGroup;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QShowEvent;
class QStackedWidget;
class Workspace;

class ExportOrthophotoDialog : public QDialog {
public:
    explicit ExportOrthophotoDialog(QWidget* parent = nullptr);
    ~ExportOrthophotoDialog() override;

    // The values block. Every member starts value-initialised, so that a caller who misses one
    // reads a defined value back.
    int32_t exportKind = 0;      // 0 orthophoto, 1 DEM
    int32_t projectionType = 0;  // 0 into crs ("Geographic"), 1 onto the plane of projectionMatrix
    int32_t sizeType = 0;        // 0 pixel size given, 1 maximum dimension given
    double nodataValue = 0;
    double pixelSizeX = 0;  // output units
    double pixelSizeY = 0;
    int32_t maxDimension = 0;
    int32_t blendingMode = 0;
    bool northUp = false;
    bool colorCorrection = false;
    bool cropInvalidDem = false;
    int32_t blockWidth = 0;
    int32_t blockHeight = 0;
    int32_t splitInBlocks = 0;
    int32_t writeKml = 0;
    int32_t writeWorld = 0;
    CoordinateSystem crs;
    double projectionMatrix[16] = {};  // row-major, world to output
    double region[4] = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    double defaultPixelSize = 0;  // metres; 0 none
    vector3d referencePoint;      // world point where metres and output units are converted
    double estimatedRegion[4] = {DBL_MAX, DBL_MAX, -DBL_MAX, -DBL_MAX};
    Chunk* chunk = nullptr;  // borrowed
    // The x and y axes of the model view for the "Current View" plane (identity without a view).
    vector3d viewAxisX{1, 0, 0};
    vector3d viewAxisY{0, 1, 0};

    // Enables "Geographic" with "Metres...", and "Pixel size:".
    void setGeographicEnabled(bool enabled);
    void setPixelSizeEnabled(bool enabled);

    // Collects the values; stays open when the marker plane cannot be made.
    void accept() override;
    // The controls' values into the block; false when the planar matrix cannot be computed (the
    // values collected before stay).
    bool collectValues();

    void updatePixelSize();
    void updateResolution();
    void updateControls();
    void updateControlsAndResolution();
    void onRegionEstimate();
    void onResolutionMetres();
    void onCoordinatesChanged();

    QRadioButton* planarRadio;
    QRadioButton* geographicRadio;
    QStackedWidget* projectionPages;
    QComboBox* planeCombo;
    QComboBox* rotationCombo;
    QRadioButton* horizontalAxisRadio;
    QRadioButton* verticalAxisRadio;
    QComboBox* horizontalFirstCombo;
    QComboBox* horizontalSecondCombo;
    QComboBox* verticalFirstCombo;
    QComboBox* verticalSecondCombo;
    QComboBox* crsCombo;
    QCheckBox* northUpCheck;
    QStackedWidget* parameterPages;
    QComboBox* blendingCombo;
    QCheckBox* colorCorrectionCheck;
    QCheckBox* cropInvalidCheck;
    QLineEdit* nodataEdit;
    QRadioButton* pixelSizeRadio;
    QLineEdit* pixelXEdit;
    QLineEdit* pixelYEdit;
    QPushButton* metresButton;
    QRadioButton* maxDimensionRadio;
    QLineEdit* maxDimensionEdit;
    QCheckBox* splitCheck;
    QLineEdit* blockWidthEdit;
    QLineEdit* blockHeightEdit;
    QCheckBox* boundariesCheck;
    QLineEdit* minXEdit;
    QLineEdit* maxXEdit;
    QLineEdit* minYEdit;
    QLineEdit* maxYEdit;
    QPushButton* estimateButton;
    QLineEdit* totalWidthEdit;
    QLineEdit* totalHeightEdit;
    QCheckBox* writeKmlCheck;
    QCheckBox* writeWorldCheck;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool computePlanarMatrix();
    bool markerPosition(int32_t key, vector3d& position);
    // (sx, sy): metres per output unit at the reference point; (1, 1) when the system has none.
    void unitScale(double& sx, double& sy) const;
    QButtonGroup* projectionGroup_;
};

namespace export_orthophoto_dialog {

// The seam's "ExportOrthophotoDialog" over the active chunk. In: "mode", "crs", "projection_type",
// "size_type", "geographic_enabled", "pixel_size_enabled", "reference_resolution", "center" (3
// doubles), "view_axes" (6 doubles, optional), the task rows it edits; out on OK the same rows,
// "crs", "projection_planar" (16 doubles) and "region" (4 doubles, or none for empty).
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace export_orthophoto_dialog
