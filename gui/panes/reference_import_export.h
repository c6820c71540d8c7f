// What the reference pane's import and export share: the file filters by which the format is
// chosen, and the option dialogs run through the user-interface services. The dialogs are plain
// stand-ins holding their record: they keep the "csv/" settings as the full dialogs will (read
// when built, written when accepted) and refuse an import whose columns collide.
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "crs/coordinate_system.h"

struct ReferenceFormat;
struct ReferenceExportOptions;
class QSettings;

namespace reference_files {

inline constexpr char kCsvFilter[] = "Character-separated values (*.txt)";
inline constexpr char kXmlFilter[] = "Keypoint locations (*.xml)";
inline constexpr char kMavinciFilter[] = "MAVinci CSV (*.csv)";
inline constexpr char kTelFilter[] = "TopoAxis telemetry (*.tel)";
inline constexpr char kBramorFilter[] = "C-Astral Bramor Log (*.log)";

// The five import filters and the three export filters joined by ";;", in this order.
QString importFilters();
QString exportFilters();

}  // namespace reference_files

// The options of a character-separated import over the caller's record, with the preview lines
// and the coordinate system the file is read in.
class ImportCSVDialog : public QDialog {
    Q_OBJECT

public:
    // Replaces the record's fields by the remembered settings.
    ImportCSVDialog(ReferenceFormat& format, QSettings& settings, QWidget* parent);

    void setPreview(const std::vector<std::string>& lines) { preview_ = lines; }
    const std::vector<std::string>& preview() const { return preview_; }
    void setCrs(const CoordinateSystem& crs) { crs_ = crs; }
    const CoordinateSystem& crs() const { return crs_; }
    ReferenceFormat& format() { return format_; }

public Q_SLOTS:
    // Closes only when no two columns collide, storing the settings.
    void accept() override;

private:
    ReferenceFormat& format_;
    QSettings& settings_;
    std::vector<std::string> preview_;
    CoordinateSystem crs_;
};

// The options of a character-separated export over the caller's record.
class ExportCSVDialog : public QDialog {
    Q_OBJECT

public:
    // Replaces the record's remembered fields by the settings; the precision stays the caller's.
    ExportCSVDialog(ReferenceExportOptions& options, QSettings& settings, QWidget* parent);

    ReferenceExportOptions& options() { return options_; }

public Q_SLOTS:
    void accept() override;

private:
    ReferenceExportOptions& options_;
    QSettings& settings_;
};

// The choice of a target coordinate system ("Select Projection").
class ProjectionDialog : public QDialog {
    Q_OBJECT

public:
    explicit ProjectionDialog(QWidget* parent);

    // Runs the dialog over parent through the user-interface services, titled title when that is
    // not empty, with current preselected: the chosen system, or an empty one when cancelled.
    static CoordinateSystem selectCoordinateSystem(QWidget* parent, const QString& title,
                                                   const CoordinateSystem& current);

    void setCrs(const CoordinateSystem& crs) { crs_ = crs; }
    const CoordinateSystem& crs() const { return crs_; }

private:
    CoordinateSystem crs_;
};
