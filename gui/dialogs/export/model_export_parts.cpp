/*
 * Holds the building blocks of the export dialogs: widgets for the output system and its shift,
 * the rules that turn capability bits into control states, and the frames group. A dialog builds
 * the controls once, resets them with showCoordinates and ExportFramesGroup::reset on show, and on
 * OK checks the datum before it reads the shift and the frames. The shift changes sign twice on
 * its way, in taskShift and again in insertPlacement.
 */
#include "gui/dialogs/export/model_export_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "gui/dialogs/coordinate_system_combo.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/shell/frame_ranges.h"
#include "gui/shell/message_boxes.h"

namespace model_export_parts {

CoordinateControls addCoordinateGroup(QWidget* parent, const char* context) {
    CoordinateControls controls;
    controls.group = new QGroupBox(QCoreApplication::translate(context, "Coordinate System"), parent);
    controls.group->setObjectName(QStringLiteral("groupCoordinates"));
    controls.combo = new QComboBox(controls.group);
    controls.combo->setObjectName(QStringLiteral("comboCoordinates"));
    auto* layout = new QVBoxLayout(controls.group);
    layout->addWidget(controls.combo);
    auto* shiftRow = new QHBoxLayout;
    shiftRow->addWidget(new QLabel(QCoreApplication::translate(context, "Shift:"), controls.group));
    // Addresses of the struct's own pointers, so the loop fills shiftX, shiftY and shiftZ in step
    // with the object names.
    QLineEdit** boxes[] = {&controls.shiftX, &controls.shiftY, &controls.shiftZ};
    const char* names[] = {"editShiftX", "editShiftY", "editShiftZ"};
    for (int i = 0; i < 3; ++i) {
        *boxes[i] = new QLineEdit(controls.group);
        (*boxes[i])->setObjectName(QString::fromLatin1(names[i]));
        shiftRow->addWidget(*boxes[i]);
    }
    layout->addLayout(shiftRow);
    return controls;
}

void loadEncoding(QCheckBox* binaryCheck, QLineEdit* precisionEdit, bool textBit, bool binaryBit, bool binary,
                  int precision) {
    if (textBit)
        precisionEdit->setText(QString::number(precision));
    // With only one of the bits set, binaryBit itself is the answer and the caller's binary is
    // ignored: text only gives false, binary only gives true.
    binaryCheck->setChecked(textBit && binaryBit ? binary : binaryBit);
    binaryCheck->setEnabled(textBit && binaryBit);
}

void loadOption(QCheckBox* check, bool offered, bool value) {
    // An option that is not offered is also cleared, so reading the box back gives false whatever
    // value was passed in.
    check->setChecked(offered && value);
    check->setEnabled(offered);
}

// A null chunk is accepted and falls back to the starting system.
Datum restrictionOf(const Chunk* chunk, const CoordinateSystem& start) {
    if (chunk && chunk->hasFullReference())
        return chunk->crs().datum();
    return start.datum();
}

// A local output passes before either datum is looked at.
bool datumUnsupported(const Chunk& chunk, const CoordinateSystem& output) {
    return !output.isLocal() && !chunk.crs().datum().canTransformTo(output.datum());
}

std::array<double, 3> taskShift(const CoordinateControls& controls) {
    return {-processing_dialogs::readDouble(controls.shiftX->text()),
            -processing_dialogs::readDouble(controls.shiftY->text()),
            -processing_dialogs::readDouble(controls.shiftZ->text())};
}

void layOutExportDialog(QDialog* dialog, const CoordinateControls& coordinates, QWidget* parameters,
                        QWidget* frames) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->setCenterButtons(true);
    // accept is virtual, so a dialog that overrides it gets its own version called through this
    // connection.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(coordinates.group);
    layout->addWidget(parameters);
    layout->addWidget(frames);
    layout->addStretch(1);
    layout->addWidget(buttons);
}

void showCoordinates(const CoordinateControls& controls, const Chunk* chunk, bool formatTakesCoordinates,
                     CoordinateSystem& crs, Datum& datum) {
    const std::array<QLineEdit*, 3> shifts{controls.shiftX, controls.shiftY, controls.shiftZ};
    for (QLineEdit* shift : shifts)
        shift->setText(QString::number(0.0, 'g', 6));
    // The order matters: restrictionOf falls back to crs, and the combo box is filled from both.
    // Whatever the caller held in crs and datum is overwritten.
    crs = CoordinateSystem::fromEpsg(0);
    datum = restrictionOf(chunk, crs);
    fillCoordinateSystemCombo(controls.combo, crs, datum, true);
    controls.combo->setEnabled(formatTakesCoordinates && datum.kind == Datum::Geodetic);
    for (QLineEdit* shift : shifts)
        shift->setEnabled(formatTakesCoordinates);
}

// To be called before anything is written to the task; on true the caller must return and leave
// the dialog open.
bool refuseUnsupportedDatum(QDialog* dialog, const Chunk& chunk, const CoordinateSystem& output,
                            const char* context) {
    if (!datumUnsupported(chunk, output))
        return false;
    ::showWarning(dialog->parentWidget(),
                  QCoreApplication::translate(context, "Unsupported datum transformation"));
    return true;
}

void insertPlacement(QVariantMap& values, const CoordinateSystem& crs, const std::array<double, 3>& taskShift,
                     const std::set<std::uint64_t>& frames) {
    values.insert(QStringLiteral("coordinates"), QVariant::fromValue(crs));
    // Undoes taskShift: a typed 7 is held as -7 and stored here as 7.
    values.insert(QStringLiteral("shift"), QVariantList{-taskShift[0], -taskShift[1], -taskShift[2]});
    values.insert(QStringLiteral("frames"), processing_dialogs::frameList(frames));
}

}  // namespace model_export_parts

// Only sets the initial state. The owning dialog has to connect radioFrameRange to an update, or
// the range box would stay disabled.
ExportFramesGroup::ExportFramesGroup(const char* context, QWidget* parent)
    : QGroupBox(QCoreApplication::translate(context, "Frames"), parent),
      radioFrameAll(new QRadioButton(QCoreApplication::translate(context, "All frames"), this)),
      radioFrameCurrent(new QRadioButton(QCoreApplication::translate(context, "Current frame"), this)),
      radioFrameRange(new QRadioButton(QCoreApplication::translate(context, "Custom range:"), this)),
      editFrameRange(new QLineEdit(QStringLiteral("1"), this)) {
    setObjectName(QStringLiteral("groupFrames"));
    auto* grid = new QGridLayout(this);
    grid->addWidget(radioFrameAll, 0, 0);
    grid->addWidget(radioFrameCurrent, 1, 0);
    grid->addWidget(radioFrameRange, 2, 0);
    grid->addWidget(editFrameRange, 2, 1);
    radioFrameAll->setChecked(true);
    updateControls();
}

void ExportFramesGroup::reset(const Chunk& chunk) {
    // Tests for exactly one frame, so a chunk with none still shows the group.
    setVisible(chunk.frameCount() != 1);
    radioFrameAll->setChecked(true);
    updateControls();
}

void ExportFramesGroup::updateControls() {
    editFrameRange->setEnabled(radioFrameRange->isChecked());
}

// Works for a hidden group too: after reset "All frames" is checked, which for a single frame
// gives {0}.
std::set<std::uint64_t> ExportFramesGroup::selection(const Chunk& chunk) const {
    const std::size_t count = chunk.frameCount();
    std::set<std::uint64_t> frames;
    if (radioFrameCurrent->isChecked()) {
        frames.insert(chunk.activeFrame());
    } else if (radioFrameRange->isChecked()) {
        // The indices come back counted from 0 and limited to count, and the set sorts them and
        // merges duplicates.
        for (const std::int32_t index : parseIndexRanges(editFrameRange->text(), std::uint32_t(count)))
            frames.insert(std::uint64_t(index));
    } else {
        for (std::size_t i = 0; i < count; ++i)
            frames.insert(i);
    }
    return frames;
}
