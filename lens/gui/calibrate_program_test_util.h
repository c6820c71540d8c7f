// The calibration through the program's window, in a child process: photos added, the calibrate
// dialog answered, the calibration saved as XML, a screenshot of the window taken.
#pragma once

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QStringList>
#include <QTimer>

#include "camera/calibration.h"
#include "lens/gui/actions.h"
#include "lens/gui/lens_program_test_util.h"
#include "lens/gui/lens_ui.h"
#include "lens/scene.h"

namespace lens {

// Photos from the choosers' lists; every box answered Ok.
struct ChoosingUi : LensUi {
    QStringList photos;
    QString saveAs;
    QStringList shown;
    QMessageBox::StandardButton warning(QWidget*, const QString&, const QString& text,
                                        QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        shown << text;
        return QMessageBox::Ok;
    }
    QMessageBox::StandardButton question(QWidget*, const QString&, const QString& text,
                                         QMessageBox::StandardButtons, QMessageBox::StandardButton) override {
        shown << text;
        return QMessageBox::Ok;
    }
    QString openFileName(QWidget*, const QString&, const QString&, const QString&) override { return {}; }
    QStringList openFileNames(QWidget*, const QString&, const QString&, const QString&) override {
        return photos;
    }
    QString saveFileName(QWidget*, const QString&, const QString&, const QString&) override { return saveAs; }
    bool focalLength(QWidget*, double, double&) override { return false; }
};

// Adds the photos, calibrates with the dialog's defaults (the aspect box as `fitAspect`, the camera
// model as `cameraType`) and saves the calibration at `xml`; 0 when every step went through
// without a message, else the step.
inline int calibrateThroughWindow(const std::string& configFolder, const QStringList& photos,
                                  const std::string& xml, bool fitAspect, const QString& screenshot,
                                  int cameraType = Calibration::Frame) {
    return runLensInChild(configFolder, [&](MainWindow& window) {
        ChoosingUi ui;
        ui.photos = photos;
        ui.saveAs = QString::fromStdString(xml);
        setLensUi(&ui);
        Actions& actions = *Actions::instance();
        actions.addPhotos->trigger();
        if (Scene::instance()->document().groups.size() != 1 || !actions.calibrate->isEnabled())
            return 1;
        QTimer::singleShot(0, [fitAspect, cameraType] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            if (auto* aspect = dialog->findChild<QCheckBox*>(QStringLiteral("checkFitAspect")))
                aspect->setChecked(fitAspect);
            if (auto* model = dialog->findChild<QComboBox*>(QStringLiteral("comboCameraModel")))
                model->setCurrentIndex(model->findData(cameraType));
            dialog->accept();
        });
        actions.calibrate->trigger();
        const CalibrationReportPtr report = Scene::instance()->document().report;
        if (!ui.shown.isEmpty() || !report || report->calibratedCount() != 1)
            return 2;
        actions.saveCalibration->trigger();
        window.resize(900, 600);
        window.grab().save(screenshot);
        setLensUi(nullptr);
        return ui.shown.isEmpty() ? 0 : 3;
    });
}

}  // namespace lens
