// "Select Projection": the small modal chooser of one coordinate system in a single coordinate
// system combo box (see coordinate_system_combo.h), for the reference pane's conversion, the
// camera export and the scripts' request for a system.
#pragma once

#include <QDialog>
#include <QString>

#include "crs/coordinate_system.h"

class QComboBox;
class QShowEvent;
class UiServices;

class ProjectionDialog : public QDialog {
    Q_OBJECT

public:
    explicit ProjectionDialog(QWidget* parent, bool allowLocal = false);

    // Runs the dialog over parent through the services given, local systems not offered, titled
    // title when that is not empty, with current preselected: the chosen system, or the empty
    // system when cancelled.
    static CoordinateSystem selectCoordinateSystem(UiServices& ui, QWidget* parent, const QString& title,
                                                   const CoordinateSystem& current);

    // The choice; setting it refills the combo box as the show does.
    void setCrs(const CoordinateSystem& crs);
    const CoordinateSystem& crs() const { return crs_; }

protected:
    // Fixes the datum filter to the current choice's: the systems offered stay those the system
    // the dialog opened with can be carried to.
    void showEvent(QShowEvent* event) override;

protected Q_SLOTS:
    void onCoordinatesChanged();

private:
    bool allowLocal_;
    CoordinateSystem crs_;
    Datum filter_;
    QComboBox* comboCoordinates_;
};
