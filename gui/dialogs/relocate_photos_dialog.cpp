/*
 * Asks which cameras and frames a relocation applies to and hands the answer back in a value map.
 * The exec function at the end finds the chunk, passes it to the dialog with the selection flag,
 * and copies the result out after OK. The dialog prepares its choices when it is shown, not when
 * it is constructed, so both inputs must be set in between. Its accept collects the choices into
 * public members, which exec reads before the dialog goes out of scope.
 */
#include "gui/dialogs/relocate_photos_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/dialogs/camera_scope_dialog_parts.h"
#include "gui/dialogs/processing_dialog_parts.h"

namespace {

// Serves as translation context, as the dialog's object name and as the context of the frame
// group, so changing it also detaches existing translations.
constexpr char kRelocateContext[] = "RelocatePhotosDialog";

QRadioButton* relocateRadio(const char* name, const char* source, QWidget* parent) {
    auto* button = new QRadioButton(QCoreApplication::translate(kRelocateContext, source), parent);
    button->setObjectName(QString::fromLatin1(name));
    return button;
}

}  // namespace

RelocatePhotosDialog::RelocatePhotosDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setObjectName(QString::fromLatin1(kRelocateContext));
    setWindowTitle(QCoreApplication::translate(kRelocateContext, "Relocate Photos"));
    auto* scope = new QGroupBox(QCoreApplication::translate(kRelocateContext, "Apply to"), this);
    scope->setObjectName(QStringLiteral("groupBox"));
    radioCamerasAll = relocateRadio("radioCamerasAll", "All cameras", scope);
    radioCamerasSelection = relocateRadio("radioCamerasSelection", "Selected cameras", scope);
    radioCamerasWorkspace = relocateRadio("radioCamerasWorkspace", "Entire workspace", scope);
    auto* grid = new QGridLayout(scope);
    grid->setObjectName(QStringLiteral("gridLayout"));
    grid->addWidget(radioCamerasAll, 0, 0);
    grid->addWidget(radioCamerasSelection, 1, 0);
    grid->addWidget(radioCamerasWorkspace, 0, 1);
    groupFrames = new FrameScopeGroup(kRelocateContext, "gridLayout_2", this);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &RelocatePhotosDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->setObjectName(QStringLiteral("verticalLayout"));
    layout->addWidget(scope);
    layout->addWidget(groupFrames);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);
    // Provisional: showEvent chooses again once hasSelection is known.
    radioCamerasSelection->setChecked(true);
    resize(352, 233);
}

RelocatePhotosDialog::~RelocatePhotosDialog() = default;

void RelocatePhotosDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Preparing the dialog again then would throw away what the user had already chosen.
    if (event->spontaneous())
        return;
    // Without selected cameras the option is disabled and the check moves to all cameras, so the
    // dialog never opens with a disabled option chosen.
    radioCamerasSelection->setEnabled(hasSelection);
    (hasSelection ? radioCamerasSelection : radioCamerasAll)->setChecked(true);
    if (chunk)
        groupFrames->reset(*chunk);
    processing_dialogs::resizeToContents(this);
    updateControls();
}

void RelocatePhotosDialog::updateControls() {
    groupFrames->updateControls();
}

void RelocatePhotosDialog::accept() {
    // Selected cameras is the fallback when neither of the other two buttons is checked.
    applyTo = radioCamerasAll->isChecked()         ? camera_scope_dialogs::RelocateAll
              : radioCamerasWorkspace->isChecked() ? camera_scope_dialogs::RelocateWorkspace
                                                   : camera_scope_dialogs::RelocateSelected;
    // Cleared first, so no frames from an earlier accept remain when there is no chunk to ask.
    frames.clear();
    if (chunk)
        frames = groupFrames->selection(*chunk);
    QDialog::accept();
}

namespace relocate_photos_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    if (!workspace)
        return false;
    std::shared_ptr<Chunk> chunk;
    if (values.contains(QStringLiteral("chunk")))
        chunk = workspace->chunkByKey(values.value(QStringLiteral("chunk")).toInt());
    // Also reached when a key was given but no chunk was found for it, so an outdated key falls
    // back to the active chunk.
    if (!chunk)
        chunk = workspace->activeChunk();
    if (!chunk)
        return false;
    RelocatePhotosDialog dialog(parent);
    // The dialog gets a plain pointer; the shared pointer held in this function keeps the chunk
    // alive until the dialog is gone.
    dialog.chunk = chunk.get();
    dialog.hasSelection = values.value(QStringLiteral("has_selection")).toBool();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Both keys are written only after OK, so a cancelled dialog leaves the caller's map as it
    // was.
    values.insert(QStringLiteral("scope"), dialog.applyTo);
    QVariantList frames;
    for (const std::int64_t frame : dialog.frames)
        frames << qulonglong(frame);
    values.insert(QStringLiteral("frames"), frames);
    return true;
}

}  // namespace relocate_photos_dialog
