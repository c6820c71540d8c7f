/*
 * Asks for the coordinate system and shift of a mesh to import. Showing the dialog resets the
 * system and fills the combo according to the chunk, a pick in the combo updates the held system,
 * and accepting stores that system and the sign-reversed shift in the borrowed task. The exec
 * function wraps this for callers with a values map and turns the shift back to the sign that was
 * typed.
 */
#include "gui/dialogs/import_mesh_dialog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QSpacerItem>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "exports/export_tasks.h"
#include "gui/dialogs/coordinate_system_combo.h"
#include "gui/dialogs/processing_dialog_parts.h"

namespace {

constexpr char kImportMeshContext[] = "ImportMeshDialog";

QLineEdit* shiftEdit(const char* name, QWidget* parent) {
    auto* edit = new QLineEdit(QString::number(0.0, 'g', 6), parent);
    edit->setObjectName(QString::fromLatin1(name));
    return edit;
}

}  // namespace

ImportMeshDialog::ImportMeshDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      comboCoordinates(new QComboBox(this)),
      editShiftX(shiftEdit("editShiftX", this)),
      editShiftY(shiftEdit("editShiftY", this)),
      editShiftZ(shiftEdit("editShiftZ", this)) {
    setObjectName(QString::fromLatin1(kImportMeshContext));
    setWindowTitle(QCoreApplication::translate(kImportMeshContext, "Import Mesh"));
    comboCoordinates->setObjectName(QStringLiteral("comboCoordinates"));
    auto* group = new QGroupBox(QCoreApplication::translate(kImportMeshContext, "Coordinate System"), this);
    group->setObjectName(QStringLiteral("groupCoordinates"));
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->setObjectName(QStringLiteral("verticalLayout_2"));
    groupLayout->addWidget(comboCoordinates);
    auto* shiftRow = new QHBoxLayout;
    shiftRow->setObjectName(QStringLiteral("horizontalLayout_2"));
    auto* shiftLabel = new QLabel(QCoreApplication::translate(kImportMeshContext, "Shift:"), group);
    shiftLabel->setObjectName(QStringLiteral("label_3"));
    shiftRow->addWidget(shiftLabel);
    for (QLineEdit* edit : {editShiftX, editShiftY, editShiftZ})
        shiftRow->addWidget(edit);
    groupLayout->addLayout(shiftRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &ImportMeshDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // activated fires when the user picks an entry, not when code changes the index, so filling
    // the combo in showEvent does not run the handler.
    connect(comboCoordinates, &QComboBox::activated, this, &ImportMeshDialog::onCoordinatesChanged);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));
    layout->addWidget(buttons);
    resize(400, 138);
}

ImportMeshDialog::~ImportMeshDialog() = default;

void ImportMeshDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (event->spontaneous())
        return;
    // Each real show starts over from this system. Coordinates already in the task are not loaded,
    // and accept overwrites them.
    crs_ = CoordinateSystem::fromEpsg(0);
    // A fully referenced chunk supplies its own datum as the filter. Otherwise the filter is the
    // datum of the starting system, which is not geodetic, so the combo is disabled below.
    filter_ = chunk && chunk->hasFullReference() ? chunk->crs().datum() : crs_.datum();
    fillCoordinateSystemCombo(comboCoordinates, crs_, filter_, true);
    comboCoordinates->setEnabled(filter_.kind == Datum::Geodetic);
    processing_dialogs::resizeToContents(this);
}

void ImportMeshDialog::onCoordinatesChanged() {
    crs_ = selectedCoordinateSystem(comboCoordinates, crs_, filter_, true);
}

void ImportMeshDialog::accept() {
    if (task) {
        task->coordinates = crs_;
        const QLineEdit* edits[] = {editShiftX, editShiftY, editShiftZ};
        for (std::size_t i = 0; i < 3; ++i)
            task->shift[i] = -edits[i]->text().toDouble();
    }
    QDialog::accept();
}

namespace import_mesh_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    // The dialog gets a raw pointer, so this shared pointer keeps the chunk alive while the dialog
    // runs. Without a workspace the chunk is null and the combo stays disabled.
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    TaskImportModel task;
    ImportMeshDialog dialog(parent);
    dialog.task = &task;
    dialog.chunk = chunk.get();
    // Returning here leaves the values map untouched on Cancel.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values.insert(QStringLiteral("coordinates"), QVariant::fromValue(task.coordinates));
    // Undoes the negation made in accept: typed 100 is -100 in the task and 100 again in the map.
    values.insert(QStringLiteral("shift"), QVariantList{-task.shift[0], -task.shift[1], -task.shift[2]});
    return true;
}

}  // namespace import_mesh_dialog
