/*
 * Lets the user edit the settings of a point export task and carries them between a map of values
 * and the task. exec fills a task from the map, showEvent loads it into the controls within what
 * the format's writer and the chunk support, accept writes the controls back, and exec returns
 * them in the map. The dialog only borrows task and chunk through plain pointers, which must be
 * set before it is shown and outlive it. updateControls derives the dependent states from the
 * other controls and runs after every change that affects them.
 */
#include "gui/dialogs/export/export_points_dialog.h"

#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/products/points_files.h"
#include "document/workspace.h"
#include "exports/export_tasks.h"
#include "formats/format_factories.h"
#include "gui/dialogs/coordinate_system_combo.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/dialogs/select_classes_dialog.h"
#include "gui/widgets/elided_label.h"

using namespace model_export_parts;

namespace {

// Serves as translation context, object name and context for the shared dialog parts, so changing
// it detaches the existing translations.
constexpr char kExportPointsContext[] = "ExportPointsDialog";
// The same number as case 10 in formatName; the two have to agree.
constexpr int kOc3 = 10;

QString exportPointsText(const char* source) {
    return QCoreApplication::translate(kExportPointsContext, source);
}

// PDF keeps its own frame and Potree its own octree: neither takes a system or a shift.
bool pointsTakesCoordinates(int format) {
    return format != 8 && format != 11;
}

}  // namespace

namespace export_points_dialog {

// The names go into the window title untranslated. A number without a case, such as 0 for a
// missing task, gives an empty string, and the title then ends after the dash.
QString formatName(int format) {
    switch (format) {
        case 1:
            return QStringLiteral("Wavefront OBJ");
        case 2:
            return QStringLiteral("Stanford PLY");
        case 4:
            return QStringLiteral("XYZ");
        case 5:
            return QStringLiteral("ASPRS LAS");
        case 6:
            return QStringLiteral("PTS");
        case 7:
            return QStringLiteral("U3D");
        case 8:
            return QStringLiteral("PDF");
        case 9:
            return QStringLiteral("ASTM E57");
        case 10:
            return QStringLiteral("OC3");
        case 11:
            return QStringLiteral("potree");
        default:
            return QString();
    }
}

}  // namespace export_points_dialog

// Builds the controls and connections only. Task, chunk and perhaps another writer factory are
// assigned after construction, so everything that depends on them waits for showEvent.
ExportPointsDialog::ExportPointsDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      writerFactory(createPointsWriter),
      crs(CoordinateSystem::fromEpsg(0)),
      datum(crs.datum()) {
    setObjectName(QString::fromLatin1(kExportPointsContext));
    setWindowTitle(exportPointsText("Export Points"));
    coordinates_ = addCoordinateGroup(this, kExportPointsContext);
    // These are second names for widgets held in coordinates_, not further controls.
    comboCoordinates = coordinates_.combo;
    editShiftX = coordinates_.shiftX;
    editShiftY = coordinates_.shiftY;
    editShiftZ = coordinates_.shiftZ;

    auto* parameters = new QGroupBox(exportPointsText("Export Parameters"), this);
    parameters->setObjectName(QStringLiteral("groupBox"));
    comboSourceData = new QComboBox(parameters);
    // The item data is the value of the task's dense_points; showEvent searches for it and accept
    // reads it back, so the order of the items is free apart from index 0, the fallback.
    comboSourceData->addItem(exportPointsText("Sparse cloud"), false);
    comboSourceData->addItem(exportPointsText("Dense cloud"), true);
    widgetClasses = new QWidget(parameters);
    labelClasses = new ElidedLabel(exportPointsText("All"), widgetClasses);
    buttonSelectClasses = new QPushButton(exportPointsText("Select..."), widgetClasses);
    checkExportColors = new QCheckBox(exportPointsText("Point colors"), parameters);
    checkExportNormals = new QCheckBox(exportPointsText("Point normals"), parameters);
    checkComment = new QCheckBox(exportPointsText("Include comment"), parameters);
    editComment = new QLineEdit(parameters);
    checkBinary = new QCheckBox(exportPointsText("Binary encoding"), parameters);
    editPrecision = new QLineEdit(parameters);
    checkWriteTiles = new QCheckBox(exportPointsText("Split in blocks (m):"), parameters);
    editTileWidth = new QLineEdit(parameters);
    editTileHeight = new QLineEdit(parameters);

    auto* classesRow = new QHBoxLayout(widgetClasses);
    classesRow->setContentsMargins(0, 0, 0, 0);
    classesRow->addWidget(new QLabel(exportPointsText("Point classes:"), widgetClasses));
    classesRow->addWidget(labelClasses, 1);
    classesRow->addWidget(buttonSelectClasses);

    auto* parametersLayout = new QVBoxLayout(parameters);
    auto* first = new QGridLayout;
    first->setColumnStretch(0, 1);
    first->setColumnStretch(1, 1);
    first->addWidget(new QLabel(exportPointsText("Source data:"), parameters), 0, 0);
    first->addWidget(comboSourceData, 0, 1);
    first->addWidget(widgetClasses, 1, 0, 1, 2);
    first->addWidget(checkExportColors, 2, 0);
    first->addWidget(checkExportNormals, 2, 1);
    parametersLayout->addLayout(first);
    auto* second = new QGridLayout;
    second->addWidget(checkComment, 0, 0);
    second->addWidget(editComment, 0, 1, 1, 2);
    second->addWidget(checkBinary, 1, 0);
    second->addWidget(new QLabel(exportPointsText("Precision:"), parameters), 1, 1);
    second->addWidget(editPrecision, 1, 2);
    parametersLayout->addLayout(second);
    auto* third = new QGridLayout;
    third->setColumnStretch(0, 1);
    third->setColumnStretch(1, 1);
    third->addWidget(checkWriteTiles, 0, 0);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(editTileWidth);
    sizeRow->addWidget(new QLabel(QStringLiteral("x"), parameters));
    sizeRow->addWidget(editTileHeight);
    third->addLayout(sizeRow, 0, 1);
    parametersLayout->addLayout(third);

    groupFrames = new ExportFramesGroup(kExportPointsContext, this);

    layOutExportDialog(this, coordinates_, parameters, groupFrames);

    connect(buttonSelectClasses, &QPushButton::clicked, this, &ExportPointsDialog::onSelectClasses);
    // activated is emitted only when the user picks an entry, so filling the combo box from code
    // does not run the slot. currentIndexChanged below reacts to both.
    connect(comboCoordinates, &QComboBox::activated, this, &ExportPointsDialog::onCoordinatesChanged);
    connect(comboSourceData, &QComboBox::currentIndexChanged, this, &ExportPointsDialog::updateControls);
    for (QCheckBox* check : {checkComment, checkBinary, checkWriteTiles})
        connect(check, &QCheckBox::toggled, this, &ExportPointsDialog::updateControls);
    connect(groupFrames->radioFrameRange, &QRadioButton::toggled, this, &ExportPointsDialog::updateControls);
    resize(400, 438);
    // Kept without the format, so that a second show does not append a second format name.
    baseTitle_ = windowTitle();
}

ExportPointsDialog::~ExportPointsDialog() = default;

void ExportPointsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    const int format = task ? task->format : 0;
    setWindowTitle(baseTitle_ + QStringLiteral(" - ") + export_points_dialog::formatName(format));

    // A writer that cannot be made offers nothing.
    int bits = 0;
    // The writer is made only to be asked for its capabilities and is destroyed right away.
    // Without one, bits stays 0 and each option below counts as unsupported.
    if (writerFactory)
        if (const std::unique_ptr<PointsWriter> writer = writerFactory(format))
            bits = writer->capabilities();
    const bool referenced = chunk && chunk->hasFullReference();
    if (task) {
        loadEncoding(checkBinary, editPrecision, bits & PointsWriter::Text, bits & PointsWriter::Binary,
                     task->binary, task->precision);
        loadOption(checkExportColors, bits & PointsWriter::Colors, task->export_colors);
        loadOption(checkExportNormals, bits & PointsWriter::Normals, task->export_normals);
        loadOption(checkComment, bits & PointsWriter::Comment, task->export_comment);
        if (bits & PointsWriter::Comment)
            editComment->setText(QString::fromStdString(task->comment));
        checkWriteTiles->setChecked(task->write_tiles);
        // Six significant digits: 50 shows as 50 and 1234.5678 as 1234.57. accept reads the text
        // back, so the task receives the value as shown.
        editTileWidth->setText(QString::number(task->tile_width, 'g', 6));
        editTileHeight->setText(QString::number(task->tile_height, 'g', 6));
    }
    // Blocks are laid out in metres on the ground: a referenced chunk only, and never for the
    // octree format.
    const bool blocks = format != kOc3 && referenced;
    // Has to follow the loading of write_tiles above, which may have ticked the box: a disabled
    // but ticked box would still be stored by accept.
    if (!blocks)
        checkWriteTiles->setChecked(false);
    checkWriteTiles->setEnabled(blocks);

    showCoordinates(coordinates_, chunk, pointsTakesCoordinates(format), crs, datum);

    if (chunk)
        groupFrames->reset(*chunk);
    processing_dialogs::resizeToContents(this);
    // Each show starts with all frames, whatever was chosen before.
    groupFrames->radioFrameAll->setChecked(true);

    if (chunk && chunk->hasDenseCloud()) {
        // findData gives -1 for a value that is not listed, and a missing task is treated alike;
        // both fall back to index 0, the sparse cloud.
        const int index = task ? comboSourceData->findData(task->dense_points) : -1;
        comboSourceData->setCurrentIndex(index < 0 ? 0 : index);
        comboSourceData->setEnabled(true);
    } else {
        // Without a dense cloud the choice is forced to sparse, so accept stores dense_points as
        // false even if the task came with true.
        comboSourceData->setCurrentIndex(0);
        comboSourceData->setEnabled(false);
    }
    // Called explicitly because setting a control to the value it already has emits no signal, and
    // the dependent states would then remain as they were.
    updateControls();
}

void ExportPointsDialog::updateControls() {
    const bool dense = comboSourceData->currentData().toBool();
    // The classes apply to the dense cloud only. For the sparse one the label says "All", but the
    // task keeps its set, which reappears when the source is switched back.
    labelClasses->setText(dense && task ? pointClassesText(task->classes) : exportPointsText("All"));
    buttonSelectClasses->setEnabled(dense);
    const bool tiles = checkWriteTiles->isChecked();
    editTileWidth->setEnabled(tiles);
    editTileHeight->setEnabled(tiles);
    // Precision is the number of digits in text output, so binary encoding locks it.
    editPrecision->setEnabled(!checkBinary->isChecked());
    editComment->setEnabled(checkComment->isChecked());
    groupFrames->updateControls();
}

void ExportPointsDialog::onSelectClasses() {
    if (!task)
        return;
    SelectClassesDialog dialog(this);
    dialog.chunk = chunk;
    // The inner dialog works on a copy, so cancelling it leaves the task's classes alone.
    dialog.classes = std::set<int>(task->classes.begin(), task->classes.end());
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Unlike the other settings, this one enters the task at once and not in accept. Cancelling
    // the outer dialog still loses it for the caller, because exec then returns without copying
    // the task into values.
    task->classes = std::set<std::int32_t>(dialog.classes.begin(), dialog.classes.end());
    updateControls();
}

void ExportPointsDialog::onCoordinatesChanged() {
    // Changes only the dialog's own system; the task receives it in accept.
    crs = selectedCoordinateSystem(comboCoordinates, crs, datum, true);
}

void ExportPointsDialog::accept() {
    if (!task || !chunk) {
        // With nothing to write to, the dialog closes as rejected, so a caller does not take the
        // result for a valid choice.
        QDialog::reject();
        return;
    }
    // Returning without QDialog::accept keeps the dialog open for another choice. The check stands
    // before the first assignment, so a refusal leaves the task's settings unchanged.
    if (refuseUnsupportedDatum(this, *chunk, crs, kExportPointsContext))
        return;
    task->coordinates = crs;
    task->shift = taskShift(coordinates_);
    task->precision = processing_dialogs::readInt(editPrecision->text());
    task->binary = checkBinary->isChecked();
    task->export_colors = checkExportColors->isChecked();
    task->export_normals = checkExportNormals->isChecked();
    task->export_comment = checkComment->isChecked();
    task->dense_points = comboSourceData->currentData().toBool();
    task->write_tiles = checkWriteTiles->isChecked();
    task->tile_width = processing_dialogs::readDouble(editTileWidth->text());
    task->tile_height = processing_dialogs::readDouble(editTileHeight->text());
    task->comment = editComment->text().toStdString();
    frames = groupFrames->selection(*chunk);
    // Closes the dialog last, when task and frames are complete, since exec reads both as soon as
    // it returns.
    QDialog::accept();
}

namespace export_points_dialog {

// Returns false without a workspace or an active chunk, and when the user cancels; values is
// untouched in each case.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values,
          const ExportPointsDialog::WriterFactory& writers) {
    // The same list drives reading and writing back, so an option left out of it is neither taken
    // from values nor returned. The classes are a list and are converted separately.
    static const std::vector<const char*> edited{
        "format",  "binary",       "precision",   "export_normals", "export_colors", "export_comment",
        "comment", "dense_points", "write_tiles", "tile_width",     "tile_height"};
    // This shared pointer keeps the chunk alive while the dialog uses the plain one.
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    if (!chunk)
        return false;
    TaskExportPoints task;
    applyDialogValues(task, values, edited);
    // A missing key yields an empty list and adds nothing.
    for (const QVariant& code : values.value(QStringLiteral("classes")).toList())
        task.classes.insert(code.toInt());
    ExportPointsDialog dialog(parent);
    // The task is declared before the dialog and so outlives it.
    dialog.task = &task;
    dialog.chunk = chunk.get();
    // Must be in place before dialog.exec(), because showEvent asks the factory for a writer. An
    // empty function keeps the default from the constructor.
    if (writers)
        dialog.writerFactory = writers;
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values.insert(dialogValues(task, edited));
    // The set returns the codes in ascending order and without duplicates: 6, 2, 2 on the way in
    // comes out as 2, 6.
    QVariantList classes;
    for (const std::int32_t code : task.classes)
        classes << code;
    values.insert(QStringLiteral("classes"), classes);
    // System, shift and frames are not in the edited list, so they are added here; the frames come
    // from the dialog, as the task does not hold them.
    insertPlacement(values, task.coordinates, task.shift, dialog.frames);
    return true;
}

}  // namespace export_points_dialog
