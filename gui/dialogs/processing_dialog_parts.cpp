/*
 * Fills and reads the widgets that the processing dialogs have in common. Combo box items carry an
 * integer as user data, so selecting and reading go by value and not by row or translated text.
 * The radio buttons of FramesGroup decide which frame positions selection() returns, and
 * frameList() turns such a set into variants for the dialog's values.
 */
#include "gui/dialogs/processing_dialog_parts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QGridLayout>
#include <QLayout>
#include <QLineEdit>
#include <QRadioButton>

#include "document/chunk.h"
#include "gui/shell/frame_ranges.h"

namespace processing_dialogs {

void addItems(QComboBox* combo, const char* context,
              std::initializer_list<std::pair<const char*, int>> items) {
    for (const auto& [text, value] : items)
        combo->addItem(QCoreApplication::translate(context, text), value);
}

void selectValue(QComboBox* combo, int value) {
    // findData() gives -1 for a value no item has, and setting index -1 clears the choice;
    // currentValue() then answers with its fallback.
    combo->setCurrentIndex(combo->findData(value));
}

int currentValue(const QComboBox* combo, int fallback) {
    return combo->currentIndex() < 0 ? fallback : combo->currentData().toInt();
}

void resizeToContents(QDialog* dialog) {
    if (QLayout* layout = dialog->layout()) {
        // The layout has to be recomputed first, or minimumSize() could still be the one from
        // before a group was folded or unfolded.
        layout->activate();
        dialog->resize(dialog->width(), layout->minimumSize().height());
    }
}

QGridLayout* twoColumnGrid(QWidget* group) {
    auto* grid = new QGridLayout(group);
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    return grid;
}

double readDouble(const QString& text) {
    return text.toDouble();  // 0 when it is no number
}

int readInt(const QString& text) {
    return text.toInt();
}

QVariantList frameList(const std::set<std::uint64_t>& frames) {
    QVariantList list;
    // The set yields ascending positions without duplicates, and the list keeps that order. The
    // cast names a type QVariant has a constructor for, which std::uint64_t is not on platforms
    // where it is unsigned long.
    for (const std::uint64_t frame : frames)
        list << qulonglong(frame);
    return list;
}

}  // namespace processing_dialogs

FramesGroup::FramesGroup(const char* context, QWidget* parent)
    : CollapsibleGroupBox(parent),
      allFrames(new QRadioButton(QCoreApplication::translate(context, "All frames"), this)),
      currentFrame(new QRadioButton(QCoreApplication::translate(context, "Current frame"), this)),
      customRange(new QRadioButton(QCoreApplication::translate(context, "Custom range:"), this)),
      rangeEdit(new QLineEdit(QStringLiteral("1"), this)) {
    setObjectName(QStringLiteral("groupFrames"));
    setTitle(QCoreApplication::translate(context, "Frames"));
    QGridLayout* grid = processing_dialogs::twoColumnGrid(this);
    grid->addWidget(allFrames, 0, 0, 1, 2);
    grid->addWidget(currentFrame, 1, 0, 1, 2);
    grid->addWidget(customRange, 2, 0);
    grid->addWidget(rangeEdit, 2, 1);
    allFrames->setChecked(true);
    updateControls();
}

// The range text is left as it was, so a range typed earlier is still there when "Custom range:"
// is checked again.
void FramesGroup::reset(const Chunk& chunk) {
    allFrames->setChecked(true);
    setVisible(chunk.frameCount() != 1);
    updateControls();
}

// The constructor connects no signal to this, so the owning dialog has to call it when the checked
// button changes.
void FramesGroup::updateControls() {
    rangeEdit->setEnabled(customRange->isChecked());
}

std::set<std::uint64_t> FramesGroup::selection(const Chunk& chunk) const {
    const std::size_t count = chunk.frameCount();
    std::set<std::uint64_t> frames;
    if (currentFrame->isChecked()) {
        frames.insert(chunk.activeFrame());
    } else if (customRange->isChecked()) {
        for (const std::int32_t index : parseIndexRanges(rangeEdit->text(), std::uint32_t(count)))
            frames.insert(std::uint64_t(index));
    } else {
        // Also taken when no button is checked. A chunk without frames gives an empty set.
        for (std::size_t i = 0; i < count; ++i)
            frames.insert(i);
    }
    return frames;
}
