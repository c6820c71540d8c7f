/*
 * Builds the calibration options dialog in code and carries the choices between its widgets and a
 * CmdCalibrate. One table ties each check box to a bool of the command; the constructor reads the
 * bools through it and accept writes them back through it. The command is held by reference, so it
 * must outlive the dialog. Nothing is written to it before accept, so Cancel leaves it as it was.
 */
#include "lens/gui/dialogs/calibrate_dialog.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "camera/calibration.h"
#include "lens/gui/commands/cmd_calibrate.h"

namespace lens {

namespace {

// `field` is a pointer to member: it names one of the command's bools without naming a command,
// and is applied with `.*`. `name` becomes the widget's object name, by which the tests find the
// box.
struct FlagBox {
    bool CmdCalibrate::*field;
    const char* name;
    const char* label;
    int row;
    int column;
};

// The fit-f entry must stay first, since the constructor forces box 0 on. The length must match
// `checks_` and the two loops. The macro only marks a label for translation; tr looks it up when
// the box is built.
const FlagBox kBoxes[7] = {
    {&CmdCalibrate::fitF, "checkFitF", QT_TRANSLATE_NOOP("CalibrateDialog", "Fit f"), 0, 0},
    {&CmdCalibrate::fitCxCy, "checkFitCxCy", QT_TRANSLATE_NOOP("CalibrateDialog", "Fit cx, cy"), 1, 0},
    {&CmdCalibrate::fitK1K2K3, "checkFitK1K2K3", QT_TRANSLATE_NOOP("CalibrateDialog", "Fit k1, k2, k3"), 2,
     0},
    {&CmdCalibrate::fitAspect, "checkFitAspect", QT_TRANSLATE_NOOP("CalibrateDialog", "Fit aspect"), 0, 1},
    {&CmdCalibrate::fitSkew, "checkFitSkew", QT_TRANSLATE_NOOP("CalibrateDialog", "Fit skew"), 1, 1},
    {&CmdCalibrate::fitP1P2, "checkFitP1P2", QT_TRANSLATE_NOOP("CalibrateDialog", "Fit p1, p2"), 2, 1},
    {&CmdCalibrate::fitK4, "checkFitK4", QT_TRANSLATE_NOOP("CalibrateDialog", "Fit k4"), 3, 1},
};

}  // namespace

// Passing only the close-button hint leaves out the context help button.
CalibrateDialog::CalibrateDialog(CmdCalibrate& command, QWidget* parent)
    : QDialog(parent, Qt::WindowCloseButtonHint), command_(command) {
    setObjectName(QStringLiteral("CalibrateDialog"));
    setWindowTitle(tr("Calibration"));
    resize(280, 171);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));

    auto* modelGrid = new QGridLayout();
    modelGrid->setObjectName(QStringLiteral("gridLayout_2"));
    auto* modelLabel = new QLabel(tr("Camera type:"), this);
    modelLabel->setObjectName(QStringLiteral("label"));
    comboCameraModel_ = new QComboBox(this);
    comboCameraModel_->setObjectName(QStringLiteral("comboCameraModel"));
    modelGrid->addWidget(modelLabel, 0, 0);
    modelGrid->addWidget(comboCameraModel_, 0, 1);
    layout->addLayout(modelGrid);

    auto* flagGrid = new QGridLayout();
    flagGrid->setObjectName(QStringLiteral("gridLayout"));
    for (int i = 0; i < 7; ++i) {
        const FlagBox& box = kBoxes[i];
        checks_[i] = new QCheckBox(tr(box.label), this);
        checks_[i]->setObjectName(QString::fromUtf8(box.name));
        checks_[i]->setChecked(command.*box.field);
        flagGrid->addWidget(checks_[i], box.row, box.column);
    }
    layout->addLayout(flagGrid);
    // The focal length is always fitted.
    checks_[0]->setChecked(true);
    // A disabled box still reports its state, so accept stores fitF as true even when the command
    // came with false.
    checks_[0]->setEnabled(false);

    // The spacer takes up any extra height, which keeps the buttons at the bottom when the dialog
    // grows.
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    auto* buttonBox =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setCenterButtons(true);
    layout->addWidget(buttonBox);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &CalibrateDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &CalibrateDialog::reject);

    // Each item carries its model's number as data, so neither the order nor the translated text
    // matters to accept. A command type found in no item gives -1 from findData, which max turns
    // into 0, "Frame".
    comboCameraModel_->addItem(tr("Frame"), int(Calibration::Frame));
    comboCameraModel_->addItem(tr("Fisheye"), int(Calibration::Fisheye));
    // The command's model: the one chosen last time.
    comboCameraModel_->setCurrentIndex(std::max(0, comboCameraModel_->findData(int(command_.cameraType))));
}

// The command is filled in before the base class closes the dialog, so it is complete when the
// caller sees the accepted result.
void CalibrateDialog::accept() {
    for (int i = 0; i < 7; ++i)
        command_.*kBoxes[i].field = checks_[i]->isChecked();
    command_.cameraType = comboCameraModel_->currentData().toInt();
    QDialog::accept();
}

}  // namespace lens
