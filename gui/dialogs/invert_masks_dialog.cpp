/*
 * Lets the user choose which cameras and frames have their masks inverted, and hands the choice
 * back without touching a mask itself. The caller sets the inputs before showing; the show event
 * loads them into the controls, and accept reads the controls back into the public fields.
 */
#include "gui/dialogs/invert_masks_dialog.h"

#include <QCoreApplication>
#include <QGroupBox>
#include <QShowEvent>

#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/dialogs/camera_scope_dialog_parts.h"
#include "gui/dialogs/processing_dialog_parts.h"

namespace {

// Serves as object name and as translation context, so changing it also detaches the existing
// translations.
constexpr char kInvertMasksContext[] = "InvertMasksDialog";

}  // namespace

InvertMasksDialog::InvertMasksDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QString::fromLatin1(kInvertMasksContext));
    setWindowTitle(QCoreApplication::translate(kInvertMasksContext, "Invert Masks"));
    auto* scope = new QGroupBox(this);
    applyButtons = std::make_unique<camera_scope_dialogs::MaskScopeButtons>(kInvertMasksContext, scope);
    groupFrames = new FrameScopeGroup(kInvertMasksContext, "gridLayout", this);
    camera_scope_dialogs::layOutScopeColumn(this, nullptr, scope, groupFrames);
    resize(352, 233);
}

InvertMasksDialog::~InvertMasksDialog() = default;

void InvertMasksDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous events come from the window system, for example on restoring a minimised window.
    // Resetting then would throw away the user's choices.
    if (event->spontaneous())
        return;
    applyButtons->reset(hasCurrentPhoto, hasSelection);
    if (chunk)
        groupFrames->reset(*chunk);
    // Comes after the resets, so that the size fits the controls as they are now filled.
    processing_dialogs::resizeToContents(this);
    updateControls();
}

void InvertMasksDialog::updateControls() {
    groupFrames->updateControls();
}

void InvertMasksDialog::accept() {
    applyTo = applyButtons->checkedScope();
    // Without a chunk the set stays empty and holds nothing from an earlier accept.
    frames.clear();
    if (chunk)
        frames = groupFrames->selection(*chunk);
    QDialog::accept();
}

namespace invert_masks_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    // The shared helper takes two hooks for extra dialog fields; this dialog has none.
    const auto nothing = [](InvertMasksDialog&) {};
    return camera_scope_dialogs::execMaskScopeDialog<InvertMasksDialog>(parent, workspace, values, nothing,
                                                                        nothing);
}

}  // namespace invert_masks_dialog
