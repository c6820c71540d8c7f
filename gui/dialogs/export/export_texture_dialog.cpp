/*
 * Lets the user choose the frames whose texture is exported. Showing the dialog resets the shared
 * frames group, accept turns its state into a set of indices, and exec wraps both for the active
 * chunk and puts the set in the caller's map.
 */
#include "gui/dialogs/export/export_texture_dialog.h"

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/dialogs/export/model_export_parts.h"
#include "gui/dialogs/processing_dialog_parts.h"

namespace {

constexpr char kExportTextureContext[] = "ExportTextureDialog";

}  // namespace

ExportTextureDialog::ExportTextureDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      groupFrames(new ExportFramesGroup(kExportTextureContext, this)) {
    setObjectName(QString::fromLatin1(kExportTextureContext));
    setWindowTitle(QCoreApplication::translate(kExportTextureContext, "Export Texture"));
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportTextureDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(groupFrames);
    layout->addStretch(1);
    layout->addWidget(buttons);
    // toggled fires when the button is checked and when it is unchecked, so this one connection
    // covers both directions.
    connect(groupFrames->radioFrameRange, &QRadioButton::toggled, this, &ExportTextureDialog::updateControls);
    resize(352, 154);
}

ExportTextureDialog::~ExportTextureDialog() = default;

void ExportTextureDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (chunk)
        groupFrames->reset(*chunk);
    // Comes after reset, which may hide the group and so change the size needed.
    processing_dialogs::resizeToContents(this);
    groupFrames->radioFrameAll->setChecked(true);
    updateControls();
}

void ExportTextureDialog::updateControls() {
    groupFrames->updateControls();
}

// An empty or unreadable range still closes the dialog with OK; frames is then empty.
void ExportTextureDialog::accept() {
    frames.clear();
    if (chunk)
        frames = groupFrames->selection(*chunk);
    QDialog::accept();
}

namespace export_texture_dialog {

// False without an active chunk or on Cancel, with values untouched. The local shared pointer
// keeps the borrowed chunk alive while the dialog runs.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    if (!chunk)
        return false;
    ExportTextureDialog dialog(parent);
    dialog.chunk = chunk.get();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values.insert(QStringLiteral("frames"), processing_dialogs::frameList(dialog.frames));
    return true;
}

}  // namespace export_texture_dialog
