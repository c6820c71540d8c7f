// What the processing parameter dialogs share: combo items that carry their values, the height that
// follows the folded groups, and the "Frames" group that returns the chosen frames.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include <QDialog>
#include <QVariantList>
#include <QVariantMap>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/widgets/collapsible_group_box.h"

class Chunk;
class QComboBox;
class QDialog;
class QGridLayout;
class QLineEdit;
class QRadioButton;
class QWidget;

namespace processing_dialogs {

// Adds the items (source text translated in context, value as user data) at the end.
void addItems(QComboBox* combo, const char* context,
              std::initializer_list<std::pair<const char*, int>> items);
// Makes the item whose user data equals value current; none is current when no item has it.
void selectValue(QComboBox* combo, int value);
// The current item's value, or fallback when no item is current.
int currentValue(const QComboBox* combo, int fallback);
// Activates the dialog's layout and keeps the dialog's width with the height its layout needs.
void resizeToContents(QDialog* dialog);
// A grid of two equally stretching columns laid into the group.
QGridLayout* twoColumnGrid(QWidget* group);
// The text read as a decimal integer; 0 for text that is no number.
int readInt(const QString& text);
// A text read as a double; 0 when it is no number.
double readDouble(const QString& text);

// A frame selection as the seam carries it ("frames": positions) and back.
QVariantList frameList(const std::set<std::uint64_t>& frames);

// Runs Dialog over a Task on the active chunk: the seam's values of the edited keys go into the
// task, and on OK the task's values and the chosen "frames" come back. False without an active
// chunk or when the user cancelled (values untouched).
template <class Task, class Dialog>
bool execFramesTaskDialog(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values,
                          const std::vector<const char*>& edited) {
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    if (!chunk)
        return false;
    Task task;
    applyDialogValues(task, values, edited);
    Dialog dialog(parent);
    dialog.task = &task;
    dialog.chunk = chunk.get();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values.insert(dialogValues(task, edited));
    values.insert(QStringLiteral("frames"), frameList(dialog.frames));
    return true;
}

}  // namespace processing_dialogs

// "All frames", "Current frame" and "Custom range:" with its range text, expanded.
class FramesGroup : public CollapsibleGroupBox {
public:
    // Texts translated in context (the owning dialog's).
    FramesGroup(const char* context, QWidget* parent);

    // On show: "All frames" checked, hidden for a chunk of one frame.
    void reset(const Chunk& chunk);
    // The range text is editable only while "Custom range:" is checked.
    void updateControls();
    // All frame indices, the active one, or the range's indices inside 1 to the frame count
    // (possibly none).
    std::set<std::uint64_t> selection(const Chunk& chunk) const;

    QRadioButton* allFrames;
    QRadioButton* currentFrame;
    QRadioButton* customRange;
    QLineEdit* rangeEdit;
};
