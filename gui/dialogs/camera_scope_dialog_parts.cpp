/*
 * Builds the button groups with which a dialog asks which cameras and which frames a job covers,
 * and turns the user's choice into a scope code and a set of 0-based frame indices. Both groups
 * make their buttons through one helper, so that tests can find them by object name. reset sets
 * the starting choice for what the caller can offer, while checkedScope and selection read the
 * widgets at the moment of the call. layOutScopeColumn stacks the finished groups in a dialog
 * above its OK and Cancel.
 */
#include "gui/dialogs/camera_scope_dialog_parts.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "gui/shell/frame_ranges.h"

namespace camera_scope_dialogs {

namespace {

// The text is looked up under the caller's translation context, while the object name stays
// untranslated, so a lookup by name works in any language. The parent owns the button.
QRadioButton* scopeRadio(const char* context, const char* name, const char* text, QWidget* parent) {
    auto* button = new QRadioButton(QCoreApplication::translate(context, text), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

// The buttons are children of the group, which deletes them: the pointers here must not be used
// after the group is gone. Sharing that parent also makes them exclusive, as Qt does for sibling
// radio buttons.
MaskScopeButtons::MaskScopeButtons(const char* context, QGroupBox* group)
    : all(scopeRadio(context, "radioCamerasAll", "All cameras", group)),
      selection(scopeRadio(context, "radioCamerasSelection", "Selected cameras", group)),
      workspace(scopeRadio(context, "radioCamerasWorkspace", "Entire workspace", group)),
      current(scopeRadio(context, "radioCamerasCurrent", "Current photo", group)) {
    group->setObjectName(QStringLiteral("groupBox_2"));
    group->setTitle(QCoreApplication::translate(context, "Apply to"));
    auto* grid = new QGridLayout(group);
    grid->setObjectName(QStringLiteral("gridLayout_3"));
    grid->addWidget(all, 0, 0);
    grid->addWidget(selection, 1, 0);
    grid->addWidget(workspace, 0, 1);
    grid->addWidget(current, 1, 1);
}

void MaskScopeButtons::reset(bool hasCurrentPhoto, bool hasSelection) {
    current->setEnabled(hasCurrentPhoto);
    selection->setEnabled(hasSelection);
    // With no current photo but a selection, for example, this checks "Selected cameras". The
    // checked button is one left enabled above, and checking it clears an earlier choice.
    QRadioButton* checked = hasCurrentPhoto ? current : hasSelection ? selection : all;
    checked->setChecked(true);
}

int MaskScopeButtons::checkedScope() const {
    if (selection->isChecked())
        return SelectedCameras;
    if (workspace->isChecked())
        return EntireWorkspace;
    if (current->isChecked())
        return CurrentPhoto;
    return AllCameras;
}

}  // namespace camera_scope_dialogs

FrameScopeGroup::FrameScopeGroup(const char* context, const char* gridName, QWidget* parent)
    : QGroupBox(QCoreApplication::translate(context, "Frames"), parent),
      allFrames(camera_scope_dialogs::scopeRadio(context, "radioFrameAll", "All frames", this)),
      currentFrame(camera_scope_dialogs::scopeRadio(context, "radioFrameCurrent", "Current frame", this)),
      customRange(camera_scope_dialogs::scopeRadio(context, "radioFrameRange", "Custom range:", this)),
      rangeEdit(new QLineEdit(QStringLiteral("1"), this)) {
    setObjectName(QStringLiteral("groupFrames"));
    rangeEdit->setObjectName(QStringLiteral("editFrameRange"));
    auto* grid = new QGridLayout(this);
    grid->setObjectName(QString::fromLatin1(gridName));
    grid->addWidget(allFrames, 0, 0);
    grid->addWidget(currentFrame, 1, 0);
    grid->addWidget(customRange, 2, 0);
    grid->addWidget(rangeEdit, 2, 1);
    allFrames->setChecked(true);
    connect(customRange, &QRadioButton::toggled, this, &FrameScopeGroup::updateControls);
    // "Custom range:" starts unchecked, so no toggled signal has come yet; without this call the
    // range text would start out editable.
    updateControls();
}

void FrameScopeGroup::reset(const Chunk& chunk) {
    allFrames->setChecked(true);
    // A chunk without frames still shows the group. When it is hidden, "All frames" stays checked
    // and yields index 0.
    setVisible(chunk.frameCount() != 1);
    updateControls();
}

void FrameScopeGroup::updateControls() {
    rangeEdit->setEnabled(customRange->isChecked());
}

// The set sorts and merges what the user named: "5,1" over five frames gives 0 and 4. An empty
// result is possible, so callers must cope with it.
std::set<std::int64_t> FrameScopeGroup::selection(const Chunk& chunk) const {
    const std::size_t count = chunk.frameCount();
    std::set<std::int64_t> frames;
    if (currentFrame->isChecked()) {
        frames.insert(std::int64_t(chunk.activeFrame()));
    } else if (customRange->isChecked()) {
        for (const std::int32_t index : parseIndexRanges(rangeEdit->text(), std::uint32_t(count)))
            frames.insert(index);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            frames.insert(std::int64_t(i));
    }
    return frames;
}

namespace camera_scope_dialogs {

QDialogButtonBox* layOutScopeColumn(QDialog* dialog, QWidget* parameters, QGroupBox* scope,
                                    FrameScopeGroup* frames) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    // accept is virtual, so a dialog's override runs here and can read its fields before closing.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    auto* layout = new QVBoxLayout(dialog);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    if (parameters)
        layout->addWidget(parameters);
    layout->addWidget(scope);
    layout->addWidget(frames);
    // The expanding spacer takes the spare height, keeping the groups at the top and the buttons
    // at the bottom.
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);
    return buttons;
}

}  // namespace camera_scope_dialogs
