// The camera calibration window: the calibration groups of the active chunk on the left and, for
// the group current there, its camera type, pixel size, focal length, initial and adjusted
// calibrations and cameras. Every edit goes into the group list's copy; only OK writes the
// groups into the chunk.
#pragma once

#include <memory>
#include <set>

#include <QDialog>
#include <QIcon>

#include "camera/calibration.h"
#include "gui/dialogs/calibration/list_sensors.h"

class Chunk;
class QAction;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QTabWidget;
class QToolButton;
class QTreeWidget;

class CalibrationDialog : public QDialog {
    Q_OBJECT

public:
    // The eleven parameter edits of one tab, in the order fx, fy, cx, cy, skew, k1..k4, p1, p2.
    struct CalibrationEdits {
        QLineEdit* edits[11] = {};
        QToolButton* load = nullptr;
        QToolButton* save = nullptr;
    };

    CalibrationDialog(const std::shared_ptr<Chunk>& chunk, QWidget* parent = nullptr);
    ~CalibrationDialog() override;

    void accept() override;

    // The initial calibration of a group: its user calibration when present and of its type,
    // else the automatic one from the type, size, focal length and pixel size.
    static Calibration initialCalibrationOf(const SensorRecord& record);

    // The parts, for tests.
    ListSensors* listSensors() const { return list_; }
    QComboBox* cameraTypeCombo() const { return cameraType_; }
    QComboBox* initialTypeCombo() const { return initialType_; }
    QCheckBox* fixCheck() const { return fix_; }
    QLineEdit* focalLengthEdit() const { return focalLength_; }
    QLineEdit* pixelWidthEdit() const { return pixelWidth_; }
    QLineEdit* pixelHeightEdit() const { return pixelHeight_; }
    QTabWidget* tabs() const { return tabs_; }
    const CalibrationEdits& initialEdits() const { return initial_; }
    const CalibrationEdits& adjustedEdits() const { return adjusted_; }
    QTreeWidget* cameraTree() const { return cameras_; }
    QAction* createGroupAction() const { return actionCreateGroup_; }

protected Q_SLOTS:
    void onInitialImport();
    void onInitialExport();
    void onRefinedImport();
    void onRefinedExport();
    void onCameraModelChanged();
    void onInitialTypeChanged();
    void onFixCalibrationChanged();
    void onInitialEdited();
    void onRefinedEdited();
    void onFocalLengthEdited();
    void onPixelSizeEdited();
    void onRecordChanged();
    void onContextMenu(const QPoint& position);

private Q_SLOTS:
    void onContextPhotoCreateGroup();

private:
    void buildForm();
    void updateControls();
    void fillCameraTree(const SensorRecord& record);
    std::set<int32_t> selectedCameraKeys() const;
    void showCalibration(const CalibrationEdits& edits, const Calibration* calibration, bool editable);
    Calibration readEdits(const CalibrationEdits& edits, const SensorRecord& record) const;

    std::shared_ptr<Chunk> chunk_;
    QIcon photoEnabled_, photoDisabled_;
    ListSensors* list_ = nullptr;
    QComboBox* cameraType_ = nullptr;
    QLineEdit* pixelWidth_ = nullptr;
    QLineEdit* pixelHeight_ = nullptr;
    QLineEdit* focalLength_ = nullptr;
    QTabWidget* tabs_ = nullptr;
    QComboBox* initialType_ = nullptr;
    QCheckBox* fix_ = nullptr;
    CalibrationEdits initial_;
    CalibrationEdits adjusted_;
    QTreeWidget* cameras_ = nullptr;
    QAction* actionCreateGroup_ = nullptr;
};
