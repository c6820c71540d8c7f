/*
 * Lets the user choose how a model is written in one mesh format and hands the choices back in a
 * borrowed task or a value map. The constructor builds and wires the controls; showing the dialog
 * fills them from the task and offers only what the format's writer reports. Later toggles go
 * through updateControls, which works out the enabled states afresh. accept copies the controls
 * into the task and the chosen frames into the dialog, and exec wraps this for callers that hold a
 * QVariantMap. The task, the chunk and the texture and colour flags must be set before the dialog
 * is shown, because showEvent reads them.
 */
#include "gui/dialogs/export/export_model_dialog.h"

#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/products/mesh_writer.h"
#include "document/workspace.h"
#include "exports/export_tasks.h"
#include "formats/format_factories.h"
#include "gui/dialogs/coordinate_system_combo.h"
#include "gui/dialogs/processing_dialog_parts.h"

using namespace model_export_parts;

namespace {

constexpr char kExportModelContext[] = "ExportModelDialog";

// The class declares no Q_OBJECT, so its tr() would look texts up under QDialog's context. Naming
// the context here keeps them under this dialog's own.
QString exportModelText(const char* source) {
    return QCoreApplication::translate(kExportModelContext, source);
}

// U3D, PDF and KMZ embed JPEG and PNG pages only.
bool embedsPagesOnly(int format) {
    return format == 6 || format == 7 || format == 10;
}

// KMZ is placed on the globe and PDF keeps its own frame: neither takes a system or a shift.
bool modelTakesCoordinates(int format) {
    // Not the same set as above: U3D (6) embeds its pages yet still takes a system and a shift.
    return format != 10 && format != 7;
}

}  // namespace

namespace export_model_dialog {

// The codes are the ones given to the writer factory. 11 has no case and yields an empty name, as
// does the 0 that showEvent uses when no task is set.
QString formatName(int format) {
    switch (format) {
        case 1:
            return QStringLiteral("Wavefront OBJ");
        case 2:
            return QStringLiteral("3DS");
        case 3:
            return QStringLiteral("VRML");
        case 4:
            return QStringLiteral("PLY");
        case 5:
            return QStringLiteral("Collada");
        case 6:
            return QStringLiteral("U3D");
        case 7:
            return QStringLiteral("PDF");
        case 8:
            return QStringLiteral("DXF Polyline");
        case 9:
            return QStringLiteral("FBX");
        case 10:
            return QStringLiteral("Google Earth KMZ");
        case 12:
            return QStringLiteral("STL");
        case 13:
            return QStringLiteral("DXF 3DFace");
        default:
            return QString();
    }
}

}  // namespace export_model_dialog

// datum is read from crs, which works because the class declares crs first and members are
// initialised in declaration order.
ExportModelDialog::ExportModelDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      writerFactory(createMeshWriter),
      crs(CoordinateSystem::fromEpsg(0)),
      datum(crs.datum()) {
    setObjectName(QString::fromLatin1(kExportModelContext));
    setWindowTitle(exportModelText("Export Model"));
    coordinates_ = addCoordinateGroup(this, kExportModelContext);
    // The public pointers name the same widgets as coordinates_, which is kept whole for the
    // shared helpers that fill and read the group.
    comboCoordinates = coordinates_.combo;
    editShiftX = coordinates_.shiftX;
    editShiftY = coordinates_.shiftY;
    editShiftZ = coordinates_.shiftZ;

    auto* parameters = new QGroupBox(exportModelText("Export Parameters"), this);
    parameters->setObjectName(QStringLiteral("groupBox_2"));
    checkExportColors = new QCheckBox(exportModelText("Vertex colors"), parameters);
    checkExportCameras = new QCheckBox(exportModelText("Cameras"), parameters);
    checkExportNormals = new QCheckBox(exportModelText("Vertex normals"), parameters);
    checkExportTexture = new QCheckBox(exportModelText("Export texture"), parameters);
    // Format names: not translated.
    radioTextureJPEG = new QRadioButton(QStringLiteral("JPEG"), parameters);
    radioTexturePNG = new QRadioButton(QStringLiteral("PNG"), parameters);
    radioTextureTIFF = new QRadioButton(QStringLiteral("TIFF"), parameters);
    radioTextureEXR = new QRadioButton(QStringLiteral("EXR"), parameters);
    checkComment = new QCheckBox(exportModelText("Include comment"), parameters);
    editComment = new QLineEdit(parameters);
    checkBinary = new QCheckBox(exportModelText("Binary encoding"), parameters);
    editPrecision = new QLineEdit(parameters);

    auto* parametersLayout = new QVBoxLayout(parameters);
    auto* first = new QGridLayout;
    first->addWidget(checkExportColors, 0, 0);
    first->addWidget(checkExportCameras, 0, 1);
    first->addWidget(checkExportNormals, 1, 0);
    parametersLayout->addLayout(first);
    auto* second = new QGridLayout;
    second->addWidget(checkExportTexture, 0, 0);
    // Column 0 holds the texture check box, so the four radios take columns 1 to 4, the span the
    // comment edit covers in the row below.
    int column = 1;
    for (QRadioButton* radio : {radioTextureJPEG, radioTexturePNG, radioTextureTIFF, radioTextureEXR})
        second->addWidget(radio, 0, column++);
    second->addWidget(checkComment, 1, 0);
    second->addWidget(editComment, 1, 1, 1, 4);
    second->addWidget(checkBinary, 2, 0);
    second->addWidget(new QLabel(exportModelText("Precision:"), parameters), 2, 1);
    second->addWidget(editPrecision, 2, 2, 1, 3);
    parametersLayout->addLayout(second);

    groupFrames = new ExportFramesGroup(kExportModelContext, this);

    layOutExportDialog(this, coordinates_, parameters, groupFrames);

    // activated reports a user's choice and not a change made by code, so filling the combo in
    // showEvent does not run the slot.
    connect(comboCoordinates, &QComboBox::activated, this, &ExportModelDialog::onCoordinatesChanged);
    for (QCheckBox* check : {checkExportTexture, checkComment, checkBinary})
        connect(check, &QCheckBox::toggled, this, &ExportModelDialog::updateControls);
    // toggled fires when the range radio is switched on and when it is switched off, so one
    // connection covers both ways.
    connect(groupFrames->radioFrameRange, &QRadioButton::toggled, this, &ExportModelDialog::updateControls);
    resize(400, 400);
    // Kept without the format, so that each show appends one name to it instead of adding to the
    // previous title.
    baseTitle_ = windowTitle();
}

ExportModelDialog::~ExportModelDialog() = default;

void ExportModelDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const int format = task ? task->format : 0;
    setWindowTitle(baseTitle_ + QStringLiteral(" - ") + export_model_dialog::formatName(format));

    // A writer that cannot be made offers nothing.
    int bits = 0;
    // Without a factory or a writer the bits stay 0 and each option below is withheld. The writer
    // is only asked for its bits and is destroyed right after.
    if (writerFactory)
        if (const std::unique_ptr<MeshWriter> writer = writerFactory(format))
            bits = writer->capabilities();
    if (task) {
        loadEncoding(checkBinary, editPrecision, bits & MeshWriter::Text, bits & MeshWriter::Binary,
                     task->binary, task->precision);
        loadOption(checkExportTexture, bits & MeshWriter::TextureFiles, task->export_texture);
        loadOption(checkExportCameras, bits & MeshWriter::Cameras, task->export_cameras);
        loadOption(checkExportNormals, bits & MeshWriter::Normals, task->export_normals);
        loadOption(checkExportColors, bits & MeshWriter::Colors, task->export_colors);
        loadOption(checkComment, bits & MeshWriter::Comment, task->export_comment);
        if (bits & MeshWriter::Comment)
            editComment->setText(QString::fromStdString(task->comment));
    }
    // The radios share a parent and are therefore exclusive, so this clears the other three. The
    // task's texture_format is not read: each show starts at JPEG.
    radioTextureJPEG->setChecked(true);
    // Only the enabled state changes here and for the colours. accept reads the check mark, so an
    // option that is checked but disabled still reaches the task as on.
    if (!hasTexture)
        checkExportTexture->setEnabled(false);
    if (!hasVertexColors)
        checkExportColors->setEnabled(false);

    showCoordinates(coordinates_, chunk, modelTakesCoordinates(format), crs, datum);

    if (chunk)
        groupFrames->reset(*chunk);
    // Comes after the groups are filled: a chunk with a single frame has its frames group hidden,
    // which changes the height needed.
    processing_dialogs::resizeToContents(this);
    groupFrames->radioFrameAll->setChecked(true);
    // Needed even after the checks were set above, because toggled is not emitted when setChecked
    // leaves a state as it was.
    updateControls();
}

// Derives the enabled states from the current checks alone, so it can be called at any time and
// repeatedly.
void ExportModelDialog::updateControls() {
    editPrecision->setEnabled(!checkBinary->isChecked());
    editComment->setEnabled(checkComment->isChecked());
    const bool texture = checkExportTexture->isChecked();
    for (QRadioButton* radio : {radioTextureJPEG, radioTexturePNG, radioTextureTIFF, radioTextureEXR})
        radio->setEnabled(texture);
    groupFrames->updateControls();
    // Has to follow the loop, which treats the four radios alike. For PDF (7) with texture on, the
    // loop enables all four and this leaves JPEG and PNG.
    if (task && embedsPagesOnly(task->format)) {
        radioTextureTIFF->setEnabled(false);
        radioTextureEXR->setEnabled(false);
    }
}

// accept takes the system from crs and not from the combo, so a choice counts only once this has
// run.
void ExportModelDialog::onCoordinatesChanged() {
    crs = selectedCoordinateSystem(comboCoordinates, crs, datum, true);
    updateControls();
}

// The order matters: both early exits come before the first write, so the task is either filled
// completely or not touched.
void ExportModelDialog::accept() {
    // With nothing to write to, the dialog closes as cancelled, and a caller of exec does not take
    // the task for edited.
    if (!task || !chunk) {
        QDialog::reject();
        return;
    }
    if (refuseUnsupportedDatum(this, *chunk, crs, kExportModelContext))
        return;
    task->export_normals = checkExportNormals->isChecked();
    task->export_colors = checkExportColors->isChecked();
    task->export_texture = checkExportTexture->isChecked();
    task->export_cameras = checkExportCameras->isChecked();
    task->export_comment = checkComment->isChecked();
    task->binary = checkBinary->isChecked();
    // Texture coordinates have no control of their own and follow the texture option.
    task->export_uv = task->export_texture;
    task->precision = processing_dialogs::readInt(editPrecision->text());
    task->coordinates = crs;
    // The task holds the negated shift: 10, 20, 30 in the edits become -10, -20, -30.
    task->shift = taskShift(coordinates_);
    task->comment = editComment->text().toStdString();
    // JPEG is the remaining case, code 1. The radios count by their check mark, whether or not
    // they are enabled.
    if (radioTexturePNG->isChecked())
        task->texture_format = 3;
    else if (radioTextureTIFF->isChecked())
        task->texture_format = 2;
    else if (radioTextureEXR->isChecked())
        task->texture_format = 5;
    else
        task->texture_format = 1;
    // The user types 1-based numbers and the set is 0-based: "2-3" gives {1, 2}.
    frames = groupFrames->selection(*chunk);
    QDialog::accept();
}

namespace export_model_dialog {

// The task and the dialog live only for this call, and the local shared pointer keeps the chunk
// alive while the modal loop runs. Without a workspace or an active chunk it returns false with
// the values unchanged.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values,
          const ExportModelDialog::WriterFactory& writers) {
    // One list serves both for reading the values in and for writing them back, so a key added
    // here travels both ways.
    static const std::vector<const char*> edited{"format",         "binary",         "precision",
                                                 "export_normals", "export_colors",  "export_cameras",
                                                 "export_texture", "export_comment", "comment"};
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    if (!chunk)
        return false;
    TaskExportModel task;
    applyDialogValues(task, values, edited);
    ExportModelDialog dialog(parent);
    dialog.task = &task;
    dialog.chunk = chunk.get();
    // An absent key reads as false, which disables the option.
    dialog.hasTexture = values.value(QStringLiteral("has_texture")).toBool();
    dialog.hasVertexColors = values.value(QStringLiteral("has_colors")).toBool();
    if (writers)
        dialog.writerFactory = writers;
    // A cancel leaves before the first insert, so the caller's map stays as it was.
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Inserting a map replaces the keys it shares and keeps the others, such as "has_texture".
    values.insert(dialogValues(task, edited));
    // These two only go out: the texture format starts at JPEG on each show and export_uv is
    // derived in accept.
    values.insert(dialogValues(task, {"texture_format", "export_uv"}));
    // Takes the task's negated shift but stores it as typed: -2.5 in the edit is 2.5 in the task
    // and -2.5 in the map.
    insertPlacement(values, task.coordinates, task.shift, dialog.frames);
    return true;
}

}  // namespace export_model_dialog
