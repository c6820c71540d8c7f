/*
 * Collects the settings for building a mesh and writes them into a task lent by the caller, along
 * with the chosen frames. showEvent computes face count presets for both data sources and loads
 * the controls. From then on updateControls derives everything that depends on the source: the
 * interpolation choices, the point class row and the counts shown beside the face count levels.
 * Most settings reach the task only in accept, but the point classes are written as soon as their
 * own dialog is confirmed. The exec function at the end offers the same dialog to callers that
 * pass a map of named values.
 */
#include "gui/dialogs/build_model_dialog.h"

#include <vector>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/workspace.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/dialogs/select_classes_dialog.h"
#include "gui/widgets/elided_label.h"
#include "tasks/task_build_model.h"

using namespace processing_dialogs;

namespace {

constexpr char kModelContext[] = "BuildModelDialog";

QString modelText(const char* source) {
    return QCoreApplication::translate(kModelContext, source);
}

// Copies the task's counts into the dialog's own type, field by field in the order low, medium,
// high.
BuildModelDialog::Presets presetsOf(const TaskBuildModel::FaceCountPresets& counts) {
    return {counts.low, counts.medium, counts.high};
}

}  // namespace

BuildModelDialog::BuildModelDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      generalGroup(new CollapsibleGroupBox(this)),
      advancedGroup(new CollapsibleGroupBox(this)),
      framesGroup(new FramesGroup(kModelContext, this)),
      surfaceTypeCombo(new QComboBox(generalGroup)),
      sourceDataCombo(new QComboBox(generalGroup)),
      faceCountCombo(new QComboBox(generalGroup)),
      interpolationCombo(new QComboBox(advancedGroup)),
      classesLabel(new ElidedLabel(modelText("All"), advancedGroup)),
      selectClassesButton(new QPushButton(modelText("Select..."), advancedGroup)) {
    setObjectName(QString::fromLatin1(kModelContext));
    setWindowTitle(modelText("Build Mesh"));
    generalGroup->setTitle(modelText("General"));
    advancedGroup->setTitle(modelText("Advanced"));
    QGridLayout* general = twoColumnGrid(generalGroup);
    general->addWidget(new QLabel(modelText("Surface type:"), generalGroup), 0, 0);
    general->addWidget(surfaceTypeCombo, 0, 1);
    general->addWidget(new QLabel(modelText("Source data:"), generalGroup), 1, 0);
    general->addWidget(sourceDataCombo, 1, 1);
    general->addWidget(new QLabel(modelText("Face count:"), generalGroup), 2, 0);
    general->addWidget(faceCountCombo, 2, 1);
    QGridLayout* advanced = twoColumnGrid(advancedGroup);
    advanced->addWidget(new QLabel(modelText("Interpolation:"), advancedGroup), 0, 0);
    advanced->addWidget(interpolationCombo, 0, 1);
    auto* classesRow = new QHBoxLayout;
    classesRow->addWidget(new QLabel(modelText("Point classes:"), advancedGroup));
    classesLabel->setWordWrap(false);
    classesLabel->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    classesRow->addWidget(classesLabel, 1);
    classesRow->addWidget(selectClassesButton);
    advanced->addLayout(classesRow, 1, 0, 1, 2);

    addItems(surfaceTypeCombo, kModelContext, {{"Arbitrary", 0}, {"Height field", 1}});
    addItems(sourceDataCombo, kModelContext, {{"Sparse cloud", 0}, {"Dense cloud", 1}});
    // Custom is 0, the value that makes accept read a typed number. The texts of the other three
    // are rewritten with their counts by updateControls, so code must identify items by value and
    // not by text.
    addItems(faceCountCombo, kModelContext, {{"High", 3}, {"Medium", 2}, {"Low", 1}, {"Custom", 0}});
    faceCountCombo->setEditable(false);
    faceCountCombo->setInsertPolicy(QComboBox::NoInsert);
    // All three choices are present at first so that showEvent can select whatever the task holds;
    // updateControls then narrows the list to suit the source.
    addItems(interpolationCombo, kModelContext,
             {{"Disabled", 0}, {"Enabled (default)", 1}, {"Extrapolated", 2}});

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &BuildModelDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(generalGroup);
    layout->addWidget(advancedGroup);
    layout->addWidget(framesGroup);
    layout->addStretch(1);
    layout->addWidget(buttons);

    // Collapsed before the toggled signals are connected, so no resize runs while the dialog is
    // being built.
    advancedGroup->setChecked(false);
    for (CollapsibleGroupBox* group :
         {generalGroup, advancedGroup, static_cast<CollapsibleGroupBox*>(framesGroup)})
        connect(group, &QGroupBox::toggled, this, &BuildModelDialog::resizeToContents);
    connect(selectClassesButton, &QPushButton::clicked, this, &BuildModelDialog::onSelectClasses);
    // The interpolation box is left out because no other control depends on it.
    for (QComboBox* combo : {surfaceTypeCombo, sourceDataCombo})
        connect(combo, &QComboBox::currentIndexChanged, this, &BuildModelDialog::updateControls);
    connect(framesGroup->customRange, &QRadioButton::toggled, this, &BuildModelDialog::updateControls);
    connect(faceCountCombo, &QComboBox::currentIndexChanged, this, &BuildModelDialog::onFaceCountChanged);
    resize(352, 353);
}

BuildModelDialog::~BuildModelDialog() = default;

void BuildModelDialog::resizeToContents() {
    // Qualified because the member of the same name hides the free function.
    processing_dialogs::resizeToContents(this);
}

// The order matters here: presets and selections must be in place before updateControls, which
// reads both. Without a task or chunk only the size is adjusted.
void BuildModelDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!task || !chunk) {
        resizeToContents();
        return;
    }
    // Cleared first, so a chunk without a frame does not show counts left from an earlier showing.
    sparsePresets = densePresets = Presets();
    if (const std::shared_ptr<Frame> frame = chunk->frame()) {
        sparsePresets = presetsOf(TaskBuildModel::sparseFaceCountPresets(*frame));
        densePresets = presetsOf(TaskBuildModel::denseFaceCountPresets(*frame));
    }
    {
        // Changing either box would run updateControls, which rebuilds the interpolation list from
        // its current selection before the task's interpolation has been selected.
        const QSignalBlocker quietSurface(surfaceTypeCombo);
        const QSignalBlocker quietSource(sourceDataCombo);
        selectValue(surfaceTypeCombo, task->surface_type);
        selectValue(sourceDataCombo, task->source_data);
        selectValue(interpolationCombo, task->interpolation);
        // Overrides the task's own source. The box is locked on the sparse cloud, and accept will
        // write that source back.
        if (!chunk->hasDenseCloud()) {
            selectValue(sourceDataCombo, 0);
            sourceDataCombo->setEnabled(false);
        }
    }
    selectValue(faceCountCombo, task->face_count);
    // Called directly because selecting the item that is already current emits no signal, and the
    // editable state would then not be set.
    onFaceCountChanged();
    framesGroup->reset(*chunk);
    updateControls();
    resizeToContents();
}

// Safe to repeat: the list and texts are rebuilt from the source, the presets and the task, not
// from what was displayed before.
void BuildModelDialog::updateControls() {
    const int source = currentValue(sourceDataCombo, 0);
    // Read before the list is cleared, since clearing loses the selection.
    int interpolation = currentValue(interpolationCombo, 0);
    {
        const QSignalBlocker quiet(interpolationCombo);
        interpolationCombo->clear();
        // Tie points are too sparse to mesh without interpolation.
        if (source == 1)
            addItems(interpolationCombo, kModelContext, {{"Disabled", 0}});
        else if (source == 0 && interpolation == 0)
            interpolation = 1;
        // Added for both sources, after Disabled if that is offered. A change from dense to sparse
        // turns Disabled (0) into Enabled (1), and changing back leaves it at 1; Extrapolated (2)
        // survives both ways.
        addItems(interpolationCombo, kModelContext, {{"Enabled (default)", 1}, {"Extrapolated", 2}});
        selectValue(interpolationCombo, interpolation);
    }

    const bool dense = source == 1;
    // Point classes apply to the dense cloud only. For the sparse cloud the label reads "All", yet
    // the task's classes are kept and reappear when the dense cloud is selected again.
    classesLabel->setText(dense && task
                              ? pointClassesText(std::set<int>(task->classes.begin(), task->classes.end()))
                              : modelText("All"));
    selectClassesButton->setEnabled(dense);

    const Presets& presets = dense ? densePresets : sparsePresets;
    for (int i = 0; i < faceCountCombo->count(); ++i) {
        const int level = faceCountCombo->itemData(i).toInt();
        // Custom has no name here and is skipped, so a number the user has typed is not
        // overwritten when the source changes.
        const char* name = level == 3 ? "High" : level == 2 ? "Medium" : level == 1 ? "Low" : nullptr;
        if (!name)
            continue;
        const std::uint64_t count = level == 3 ? presets.high : level == 2 ? presets.medium : presets.low;
        QString text = modelText(name);
        // A count of 0 means no preset is known and leaves the plain name. Otherwise the number is
        // grouped by locale: 90000 gives "High (90,000)" in English.
        if (count != 0)
            text += QStringLiteral(" (%L1)").arg(qulonglong(count));
        faceCountCombo->setItemText(i, text);
    }
    framesGroup->updateControls();
}

// Makes the box editable for Custom only, where its text is the face count itself. The fallback of
// -1 keeps a box without a current item from being taken for Custom, which is 0.
void BuildModelDialog::onFaceCountChanged() {
    if (currentValue(faceCountCombo, -1) != 0) {
        faceCountCombo->setEditable(false);
        return;
    }
    faceCountCombo->setEditable(true);
    // Keeps Enter from adding the typed number to the list as a new item.
    faceCountCombo->setInsertPolicy(QComboBox::NoInsert);
    // Starts from the task's number each time, so a number typed before switching to another level
    // and back is lost.
    faceCountCombo->setEditText(task ? QString::number(task->face_count_custom) : QString());
}

// Edits a copy of the classes, so cancelling the inner dialog leaves the task as it was.
void BuildModelDialog::onSelectClasses() {
    if (!task)
        return;
    SelectClassesDialog dialog(this);
    dialog.classes = std::set<int>(task->classes.begin(), task->classes.end());
    dialog.chunk = chunk;
    if (dialog.exec() != QDialog::Accepted)
        return;
    // Goes straight into the task, which is why accept does not write the classes. updateControls
    // then refreshes the label from them.
    task->classes = std::set<std::int32_t>(dialog.classes.begin(), dialog.classes.end());
    updateControls();
}

void BuildModelDialog::accept() {
    if (!task || !chunk) {
        QDialog::reject();
        return;
    }
    task->surface_type = currentValue(surfaceTypeCombo, 0);
    task->source_data = currentValue(sourceDataCombo, 0);
    // With the sparse cloud this is never Disabled, even if the task came in with 0, because
    // updateControls has already raised it to 1.
    task->interpolation = currentValue(interpolationCombo, 0);
    task->face_count = currentValue(faceCountCombo, 0);
    // With a preset level the text is a label such as "High (90,000)" and not an entry, so it is
    // read for Custom only and the task's earlier custom number is kept otherwise.
    if (task->face_count == 0)
        task->face_count_custom = std::int64_t(readInt(faceCountCombo->currentText()));
    // Filled before QDialog::accept ends the dialog, so the frames are ready when exec returns.
    frames = framesGroup->selection(*chunk);
    QDialog::accept();
}

namespace build_model_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    // The task settings exchanged with values, by name. classes belongs here although accept does
    // not touch it, because onSelectClasses changes it in the task.
    static const std::vector<const char*> edited{"surface_type", "source_data",       "interpolation",
                                                 "face_count",   "face_count_custom", "classes"};
    return processing_dialogs::execFramesTaskDialog<TaskBuildModel, BuildModelDialog>(parent, workspace,
                                                                                      values, edited);
}

}  // namespace build_model_dialog
