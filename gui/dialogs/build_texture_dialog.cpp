/*
 * Lets the user set up texture building by editing two borrowed tasks, one for the UV mapping and
 * one for the texture itself. The exec function fills both from the map, hands them to the dialog
 * and merges them back on OK. The constructor only lays out the controls; showEvent fills them
 * from the tasks, updateControls adapts them to the mapping mode, and accept checks the input and
 * writes it back. The pointers therefore have to be set after construction but before the dialog
 * is shown.
 */
#include "gui/dialogs/build_texture_dialog.h"

#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/shell/message_boxes.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"

using namespace processing_dialogs;

namespace {

// Serves as translation context for the texts and, in the constructor, as the object name.
constexpr char kTextureContext[] = "BuildTextureDialog";
// These two are mapping mode values as stored in the task and in the item data, not positions in
// the list: "Single camera" is the fifth item but has value 4.
constexpr int kSingleCamera = 4;
constexpr int kGeneric = 1;

// A text without a translation comes back unchanged.
QString textureText(const char* source) {
    return QCoreApplication::translate(kTextureContext, source);
}

}  // namespace

// The groups are created first because the controls take them as parents. The combo boxes stay
// empty here, since the tasks and keepUvAvailable are not known yet.
BuildTextureDialog::BuildTextureDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      generalGroup(new CollapsibleGroupBox(this)),
      advancedGroup(new CollapsibleGroupBox(this)),
      framesGroup(new FramesGroup(kTextureContext, this)),
      mappingCombo(new QComboBox(generalGroup)),
      cameraLabel(new QLabel(textureText("Texture from:"), generalGroup)),
      cameraCombo(new QComboBox(generalGroup)),
      blendingLabel(new QLabel(textureText("Blending mode:"), generalGroup)),
      blendingCombo(new QComboBox(generalGroup)),
      textureSizeEdit(new QLineEdit(generalGroup)),
      textureCountSpin(new QSpinBox(generalGroup)),
      colorCorrectionCheck(new QCheckBox(textureText("Enable color correction"), advancedGroup)) {
    setObjectName(QString::fromLatin1(kTextureContext));
    setWindowTitle(textureText("Build Texture"));
    generalGroup->setTitle(textureText("General"));
    advancedGroup->setTitle(textureText("Advanced"));
    QGridLayout* general = twoColumnGrid(generalGroup);
    general->addWidget(new QLabel(textureText("Mapping mode:"), generalGroup), 0, 0);
    general->addWidget(mappingCombo, 0, 1);
    general->addWidget(cameraLabel, 1, 0);
    general->addWidget(cameraCombo, 1, 1);
    general->addWidget(blendingLabel, 2, 0);
    general->addWidget(blendingCombo, 2, 1);
    general->addWidget(new QLabel(textureText("Texture size/count:"), generalGroup), 3, 0);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->setSpacing(6);
    sizeRow->addWidget(textureSizeEdit);
    sizeRow->addWidget(new QLabel(QStringLiteral("x"), generalGroup));
    sizeRow->addWidget(textureCountSpin);
    general->addLayout(sizeRow, 3, 1);
    // The upper limit stays at the spin box default of 99.
    textureCountSpin->setMinimum(1);
    auto* advanced = new QGridLayout(advancedGroup);
    advanced->addWidget(colorCorrectionCheck, 0, 0);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &BuildTextureDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(generalGroup);
    layout->addWidget(advancedGroup);
    layout->addWidget(framesGroup);
    layout->addStretch(1);
    layout->addWidget(buttons);

    // Collapsed before the toggled signals are connected, so this does not set off a resize.
    advancedGroup->setChecked(false);
    for (CollapsibleGroupBox* group :
         {generalGroup, advancedGroup, static_cast<CollapsibleGroupBox*>(framesGroup)})
        connect(group, &QGroupBox::toggled, this, &BuildTextureDialog::resizeToContents);
    // A change of mapping mode and a switch to or from the custom frame range lead to the same
    // update, which also passes on to the frames group.
    connect(mappingCombo, &QComboBox::currentIndexChanged, this, &BuildTextureDialog::updateControls);
    connect(framesGroup->customRange, &QRadioButton::toggled, this, &BuildTextureDialog::updateControls);
    // Only a starting size; showEvent fits the window to its contents.
    resize(352, 349);
}

BuildTextureDialog::~BuildTextureDialog() = default;

// The inner layout is activated first so that rows just shown or hidden count in the size the
// window is then fitted to.
void BuildTextureDialog::resizeToContents() {
    if (QLayout* layout = generalGroup->layout())
        layout->activate();
    processing_dialogs::resizeToContents(this);
}

// Refills the lists from the tasks on every show event, so entries not yet accepted are replaced
// by the tasks' values.
void BuildTextureDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    {
        // Clearing and filling the list changes its current item, which would run updateControls
        // on a half-filled dialog. It is called once below instead. The blending list is connected
        // to nothing and needs no blocker.
        const QSignalBlocker quiet(mappingCombo);
        mappingCombo->clear();
        blendingCombo->clear();
        // The numbers are the task's values and the order is the one displayed, so items are
        // selected and read by value, not by position.
        addItems(mappingCombo, kTextureContext,
                 {{"Generic", 1},
                  {"Orthophoto", 3},
                  {"Adaptive orthophoto", 2},
                  {"Spherical", 5},
                  {"Single camera", 4}});
        if (keepUvAvailable)
            addItems(mappingCombo, kTextureContext, {{"Keep uv", 0}});
        addItems(blendingCombo, kTextureContext,
                 {{"Mosaic (default)", 3},
                  {"Average", 0},
                  {"Max intensity", 2},
                  {"Min intensity", 1},
                  {"Disabled", 4}});
        // A value without an item leaves the list with no current item. Mode 0 does so when "Keep
        // uv" is not offered, and accept then keeps the task's mode.
        if (uvTask) {
            textureCountSpin->setValue(uvTask->texture_count);
            selectValue(mappingCombo, uvTask->mapping_mode);
        }
        if (textureTask) {
            textureSizeEdit->setText(QString::number(textureTask->texture_size));
            selectValue(blendingCombo, textureTask->blending_mode);
            colorCorrectionCheck->setChecked(textureTask->color_correction);
        }
    }
    // The frames group is set up for the chunk before updateControls, which updates that group as
    // well.
    if (chunk)
        framesGroup->reset(*chunk);
    updateControls();
    resizeToContents();
}

// Brings the visible rows, the camera list and the page count in line with the mapping mode. With
// no current item the mode is -1, which counts as neither single camera nor generic.
void BuildTextureDialog::updateControls() {
    const int mode = currentValue(mappingCombo, -1);
    const bool single = mode == kSingleCamera;
    // The row that goes is hidden first, so that the window never grows by both rows.
    const QWidget* const cameraRow[] = {cameraLabel, cameraCombo};
    const auto inCameraRow = [&](const QWidget* widget) {
        return widget == cameraRow[0] || widget == cameraRow[1];
    };
    QWidget* const rows[] = {cameraLabel, cameraCombo, blendingLabel, blendingCombo};
    // Example: on a change to "Single camera" this loop hides the blending label and list, and the
    // next one shows the camera label and list.
    for (QWidget* widget : rows)
        if (inCameraRow(widget) != single)
            widget->setVisible(false);
    for (QWidget* widget : rows)
        if (inCameraRow(widget) == single)
            widget->setVisible(true);

    cameraCombo->clear();
    // Each entry carries the camera's key as data, which is what accept stores. If no camera is
    // aligned the list stays empty and has no current item.
    if (single) {
        if (chunk)
            for (const std::shared_ptr<CameraBase>& camera : chunk->camerasByKeys(chunk->alignedCameraKeys()))
                if (camera)
                    cameraCombo->addItem(QString::fromStdString(camera->label()), camera->key());
        cameraCombo->setCurrentIndex(cameraCombo->count() > 0 ? 0 : -1);
        cameraCombo->setEnabled(true);
    } else {
        // The -1 becomes 0xffffffff when accept converts it to the task's unsigned camera field.
        cameraCombo->addItem(textureText("All photos"), -1);
        cameraCombo->setCurrentIndex(0);
        cameraCombo->setEnabled(false);
    }
    // Only the generic mapping spreads the faces over several pages.
    if (mode != kGeneric)
        textureCountSpin->setValue(1);
    // Going back to "Generic" enables the field again but does not restore the earlier count: 7
    // pages become 1 under "Orthophoto" and stay 1.
    textureCountSpin->setEnabled(mode == kGeneric);
    // The blending list keeps its current item while disabled, so accept still writes it.
    blendingCombo->setEnabled(!single);
    framesGroup->updateControls();
}

void BuildTextureDialog::accept() {
    // Without both tasks and a chunk there is nothing to write to, so the dialog closes as if
    // cancelled.
    if (!uvTask || !textureTask || !chunk) {
        QDialog::reject();
        return;
    }
    // An empty or non-numeric size reads as 0, a page the texture task cannot make.
    const int size = readInt(textureSizeEdit->text());
    if (size < 1) {
        ::showWarning(parentWidget(), textureText("Texture size must be a positive number"));
        return;
    }
    // The writes start only after the last check has passed, so a refused size cannot leave one
    // task changed and the other not.
    uvTask->texture_count = textureCountSpin->value();
    // "Keep uv" (0) not offered, or another value no item has: the task's mode stays.
    uvTask->mapping_mode = currentValue(mappingCombo, uvTask->mapping_mode);
    // A single-camera mapping without aligned cameras has no entry: the task's camera stays.
    if (cameraCombo->currentIndex() >= 0)
        uvTask->camera = std::uint32_t(cameraCombo->currentData().toInt());
    textureTask->texture_size = size;
    textureTask->blending_mode = currentValue(blendingCombo, textureTask->blending_mode);
    textureTask->color_correction = colorCorrectionCheck->isChecked();
    // The frames are read before the dialog closes; exec takes them from this field afterwards.
    frames = framesGroup->selection(*chunk);
    QDialog::accept();
}

namespace build_texture_dialog {

// Returns false and leaves the map as it was when there is no active chunk or the user cancels.
// The key lists are separate because each task owns only its part of the shared map.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    static const std::vector<const char*> uvEdited{"mapping_mode", "texture_count", "camera"};
    static const std::vector<const char*> textureEdited{"blending_mode", "texture_size", "color_correction"};
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    if (!chunk)
        return false;
    // Both tasks are declared before the dialog, which only borrows them, and so outlive it. The
    // local chunk pointer likewise keeps the chunk alive while the dialog runs.
    TaskBuildUV uv;
    TaskBuildTexture texture;
    applyDialogValues(uv, values, uvEdited);
    applyDialogValues(texture, values, textureEdited);
    BuildTextureDialog dialog(parent);
    dialog.chunk = chunk.get();
    dialog.uvTask = &uv;
    dialog.textureTask = &texture;
    dialog.keepUvAvailable = values.value(QStringLiteral("keep_uv_available")).toBool();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    // Existing entries with these names are overwritten; other keys, such as the command's fact,
    // remain in the map.
    values.insert(dialogValues(uv, uvEdited));
    values.insert(dialogValues(texture, textureEdited));
    values.insert(QStringLiteral("frames"), frameList(dialog.frames));
    return true;
}

}  // namespace build_texture_dialog
