// What the reference import and export share: the file filters by which the format is
// chosen, the preview split of character-separated lines, the coordinate-system chooser row, and
// the option dialogs (import and export of character-separated text, the chunk's reference
// settings) run through the user-interface services.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/reference/reference_text.h"

class Chunk;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSettings;
class QSpinBox;
class QTreeWidget;
class UiServices;

namespace reference_files {

inline constexpr char kCsvFilter[] = "Character-separated values (*.txt)";
inline constexpr char kXmlFilter[] = "Keypoint locations (*.xml)";
inline constexpr char kMavinciFilter[] = "MAVinci CSV (*.csv)";
inline constexpr char kTelFilter[] = "TopoAxis telemetry (*.tel)";
inline constexpr char kBramorFilter[] = "C-Astral Bramor Log (*.log)";

// The five import filters and the three export filters joined by ";;", in this order.
QString importFilters();
QString exportFilters();

// A preview line cut into cells as the import would read it: at every occurrence of the
// delimiter's first byte, the text after the last one a cell only when not empty, an empty line
// no cells; with combine, empty cells dropped. An empty delimiter makes the whole line one cell.
// Cells are not trimmed and quotes mean nothing.
std::vector<std::string> previewCells(const std::string& line, const std::string& delimiter, bool combine);

// The axis names of a system ("Longitude", "Latitude", "Altitude"; "Westing", "Southing" for the
// south-orientated Transverse Mercator; "Easting", "Northing"; "X", "Y", "Z" for a local or no
// system), each followed by ":".
QStringList axisLabels(const CoordinateSystem& crs);

}  // namespace reference_files

// A coordinate system combo box (gui/dialogs/coordinate_system_combo.h) with the system chosen in
// it: "More..." opens the full chooser. The chosen system is current().
class CoordinateSystemChoice : public QObject {
    Q_OBJECT

public:
    CoordinateSystemChoice(QComboBox* combo, bool allowLocal);

    // Refills the combo with system current; filter is the system whose datum limits the offer
    // (none when it is not georeferenced).
    void fill(const CoordinateSystem& current, const CoordinateSystem& filter);
    const CoordinateSystem& current() const { return current_; }
    QComboBox* combo() const { return combo_; }

Q_SIGNALS:
    void changed();

private:
    void onActivated();

    QComboBox* combo_;
    bool allowLocal_;
    CoordinateSystem current_;
    Datum restriction_;
};

// "Import CSV": the options of a character-separated import over the caller's record, with the
// preview of the file's first lines and the coordinate system the file is read in.
class ImportCSVDialog : public QDialog {
    Q_OBJECT

public:
    // Replaces the record's fields by the remembered settings and shows them.
    ImportCSVDialog(ReferenceFormat& format, QSettings& settings, QWidget* parent);

    // The file's first lines; the preview follows them.
    void setPreview(const std::vector<std::string>& lines);
    const std::vector<std::string>& preview() const { return preview_; }
    void setCrs(const CoordinateSystem& crs);
    const CoordinateSystem& crs() const { return crs_; }
    ReferenceFormat& format() { return format_; }

    // The controls' options written into a record (the fields the dialog edits only).
    void readOptions(ReferenceFormat& format) const;

    QTreeWidget* previewTable() const { return treePreview_; }

public Q_SLOTS:
    // Closes only when no two columns collide, storing the settings.
    void accept() override;
    // Enables the dependent controls and rebuilds the preview.
    void updateControls();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showFormat();

    ReferenceFormat& format_;
    QSettings& settings_;
    std::vector<std::string> preview_;
    CoordinateSystem crs_;
    CoordinateSystemChoice* coordinates_;
    QRadioButton* radioTab_;
    QRadioButton* radioSemicolon_;
    QRadioButton* radioComma_;
    QRadioButton* radioSpace_;
    QRadioButton* radioOther_;
    QLineEdit* editDelimiter_;
    QCheckBox* checkGroup_;
    QCheckBox* checkRotation_;
    QSpinBox* spinLabel_;
    QSpinBox* spinX_;
    QSpinBox* spinY_;
    QSpinBox* spinZ_;
    QSpinBox* spinYaw_;
    QSpinBox* spinPitch_;
    QSpinBox* spinRoll_;
    QSpinBox* spinSkipRows_;
    QLabel* labelX_;
    QLabel* labelY_;
    QLabel* labelZ_;
    QTreeWidget* treePreview_;
};

// "Export CSV": the options of a character-separated export over the caller's record.
class ExportCSVDialog : public QDialog {
    Q_OBJECT

public:
    // Replaces the record's remembered fields by the settings; the precision stays the caller's.
    ExportCSVDialog(ReferenceExportOptions& options, QSettings& settings, QWidget* parent);

    ReferenceExportOptions& options() { return options_; }

public Q_SLOTS:
    // The controls into the record, the remembered fields into the settings; no validation.
    void accept() override;

private:
    ReferenceExportOptions& options_;
    QSettings& settings_;
    QRadioButton* radioTab_;
    QRadioButton* radioSemicolon_;
    QRadioButton* radioComma_;
    QRadioButton* radioSpace_;
    QRadioButton* radioOther_;
    QLineEdit* editSeparator_;
    QCheckBox* checkRotation_;
    QCheckBox* checkErrors_;
    QCheckBox* checkEstimated_;
    QLineEdit* editPrecision_;
};

// "Reference Settings" of a chunk: its coordinate system, the accuracies, the camera correction
// and the ground altitude. Without a chunk the boxes stay empty and OK changes nothing.
class ReferenceSettingsDialog : public QDialog {
    Q_OBJECT

public:
    ReferenceSettingsDialog(const std::shared_ptr<Chunk>& chunk, QWidget* parent);

    const CoordinateSystem& crs() const { return crs_; }

public Q_SLOTS:
    // Writes every value to the chunk and recomputes its transform.
    void accept() override;
    // The correction boxes are enabled with the correction; without it they read "0".
    void updateControls();

private:
    std::shared_ptr<Chunk> chunk_;
    CoordinateSystem crs_;
    CoordinateSystemChoice* coordinates_;
    QLineEdit* accuracyCameras_;
    QLineEdit* accuracyMarkers_;
    QLineEdit* accuracyScalebars_;
    QLineEdit* accuracyProjections_;
    QLineEdit* accuracyTiepoints_;
    QCheckBox* checkCorrection_;
    QLineEdit* correction_[6];  // x, y, z, yaw, pitch, roll
    QLineEdit* groundAltitude_;
};
