// What a match export writes (tie points, control points, labels, precision) and, for BINGO, the
// camera and GPS/IMU companion files named relative to the output file.
#pragma once

#include <QDialog>
#include <QVariantMap>

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QShowEvent;
class QToolButton;
class TaskExportMatches;

class ExportMatchesDialog : public QDialog {
public:
    explicit ExportMatchesDialog(QWidget* parent = nullptr);
    ~ExportMatchesDialog() override;

    // Borrowed; set before exec. Its format names the title and shows the BINGO group; its path
    // is the base of the companion files. The edited fields are replaced on OK.
    TaskExportMatches* task = nullptr;

    // Writes every field, the BINGO ones also while hidden; a precision that is no integer gives 0.
    void accept() override;
    void updateControls();
    // Keeps the width and takes the height the visible groups need.
    void resizeToContents();

    QGroupBox* groupGeneral;
    QGroupBox* groupBingo;
    QCheckBox* checkExportPoints;
    QCheckBox* checkExportMarkers;
    QCheckBox* checkUseLabels;
    QLineEdit* editPrecision;
    QCheckBox* checkExportCameras;
    QCheckBox* checkExportGps;
    QLineEdit* editPathCameras;
    QLineEdit* editPathGps;
    QToolButton* buttonBrowseCameras;
    QToolButton* buttonBrowseGps;

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The chosen file relative to the output file's folder replaces the edit's text.
    void browseInto(QLineEdit* edit, const QString& filter);
};

namespace export_matches_dialog {

// The path of chosen relative to the folder of the file base ("name" beside it, "sub/name" below
// it, "../name" above it); chosen itself when base names no folder or no relative path exists.
QString relativeToFileFolder(const QString& chosen, const QString& base);

// The seam's "ExportMatchesDialog": format and path in; precision, export_points, export_markers,
// use_labels, bingo_export_geoin, bingo_path_geoin, bingo_export_gps and bingo_path_gps in and, on
// OK, out (precision as an integer).
bool exec(QWidget* parent, QVariantMap& values);

}  // namespace export_matches_dialog
