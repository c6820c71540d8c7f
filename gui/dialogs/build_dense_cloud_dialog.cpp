/*
 * Lets the user pick quality, depth filtering, reuse of depth maps and frames for a dense cloud
 * build, and writes the choice into a task lent by the caller. The caller sets task and chunk
 * before showing the dialog. showEvent then loads the controls from the chunk's depth maps or the
 * task, updateControls keeps the reuse box consistent with the two combo boxes, and accept copies
 * everything back. The exec function at the end wraps this for callers that only hold a map of
 * named values.
 */
#include "gui/dialogs/build_dense_cloud_dialog.h"

#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QRadioButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/depth_maps.h"
#include "document/workspace.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "tasks/task_build_dense_cloud.h"

using namespace processing_dialogs;

namespace {

constexpr char kDenseContext[] = "BuildDenseCloudDialog";
// These keys have to match the ones stored in the depth maps' metadata; with another spelling
// neither the start values nor the reuse check would find anything.
constexpr char kDownscaleKey[] = "depth/depth_downscale";
constexpr char kFilterKey[] = "depth/depth_filter_mode";

QString denseText(const char* source) {
    return QCoreApplication::translate(kDenseContext, source);
}

}  // namespace

// Members are initialised in the order the header declares them, and the combo boxes take the
// groups as parents, so the groups must stay declared first. The parents delete all these widgets.
BuildDenseCloudDialog::BuildDenseCloudDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      generalGroup(new CollapsibleGroupBox(this)),
      advancedGroup(new CollapsibleGroupBox(this)),
      framesGroup(new FramesGroup(kDenseContext, this)),
      qualityCombo(new QComboBox(generalGroup)),
      filteringCombo(new QComboBox(advancedGroup)),
      reuseDepthCheck(new QCheckBox(denseText("Reuse depth maps"), advancedGroup)) {
    setObjectName(QString::fromLatin1(kDenseContext));
    setWindowTitle(denseText("Build Dense Cloud"));
    generalGroup->setTitle(denseText("General"));
    advancedGroup->setTitle(denseText("Advanced"));
    QGridLayout* general = twoColumnGrid(generalGroup);
    general->addWidget(new QLabel(denseText("Quality:"), generalGroup), 0, 0);
    general->addWidget(qualityCombo, 0, 1);
    QGridLayout* advanced = twoColumnGrid(advancedGroup);
    advanced->addWidget(new QLabel(denseText("Depth filtering:"), advancedGroup), 0, 0);
    advanced->addWidget(filteringCombo, 0, 1);
    advanced->addWidget(reuseDepthCheck, 1, 0, 1, 2);
    addItems(qualityCombo, kDenseContext,
             {{"Lowest", 16}, {"Low", 8}, {"Medium", 4}, {"High", 2}, {"Ultra high", 1}});
    // The values are not in list order: Disabled is 3 and Mild is 0.
    addItems(filteringCombo, kDenseContext,
             {{"Disabled", 3}, {"Mild", 0}, {"Moderate", 1}, {"Aggressive", 2}});

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &BuildDenseCloudDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(generalGroup);
    layout->addWidget(advancedGroup);
    layout->addWidget(framesGroup);
    layout->addStretch(1);
    layout->addWidget(buttons);

    // Collapsed before the toggled signals are connected, so this does not trigger a resize during
    // construction.
    advancedGroup->setChecked(false);
    for (CollapsibleGroupBox* group :
         {generalGroup, advancedGroup, static_cast<CollapsibleGroupBox*>(framesGroup)})
        connect(group, &QGroupBox::toggled, this, &BuildDenseCloudDialog::resizeToContents);
    // Connected after the items are added, so filling the boxes does not run updateControls.
    for (QComboBox* combo : {qualityCombo, filteringCombo})
        connect(combo, &QComboBox::currentIndexChanged, this, &BuildDenseCloudDialog::updateControls);
    connect(framesGroup->customRange, &QRadioButton::toggled, this, &BuildDenseCloudDialog::updateControls);
    resize(352, 295);
}

BuildDenseCloudDialog::~BuildDenseCloudDialog() = default;

void BuildDenseCloudDialog::resizeToContents() {
    // The qualification is needed: the member of the same name hides the free function, and an
    // unqualified call would look only at the member.
    processing_dialogs::resizeToContents(this);
}

// Loads the controls each time the dialog is shown. Without a task or chunk it only adjusts the
// size, and accept will then reject.
void BuildDenseCloudDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (!task || !chunk) {
        resizeToContents();
        return;
    }
    // The task's values stand in for whatever the metadata lacks: maps with downscale 4 and no
    // filter key give Medium, with the filtering taken from the task.
    int quality = task->downscale;
    int filtering = task->filter_mode;
    // The first frame with depth maps tells what they were built with.
    for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
        const std::shared_ptr<DepthMaps> maps = frame ? frame->depthMaps() : nullptr;
        if (!maps)
            continue;
        const MetaData& meta = *maps->meta();
        if (meta.contains(kDownscaleKey))
            quality = parseInt(meta.value(kDownscaleKey, std::string()));
        if (meta.contains(kFilterKey))
            filtering = parseInt(meta.value(kFilterKey, std::string()));
        // Stops at the first frame that has depth maps, even if its metadata lacks one of the
        // keys.
        break;
    }
    {
        // Otherwise the first selection would run updateControls with the new quality and the old
        // filtering.
        const QSignalBlocker quietQuality(qualityCombo);
        const QSignalBlocker quietFiltering(filteringCombo);
        selectValue(qualityCombo, quality);
        selectValue(filteringCombo, filtering);
    }
    // Comes before updateControls, which unchecks the box again if no frame's depth maps match the
    // selected values.
    reuseDepthCheck->setChecked(task->reuse_depth);
    framesGroup->reset(*chunk);
    updateControls();
    resizeToContents();
}

// Both values must match within one frame. With frames built at 2/0 and 8/2, the choice 8/0
// matches neither and reuse is not offered.
void BuildDenseCloudDialog::updateControls() {
    framesGroup->updateControls();
    if (!chunk)
        return;
    const int quality = currentValue(qualityCombo, 0);
    const int filtering = currentValue(filteringCombo, 0);
    bool matching = false;
    for (std::size_t i = 0; i < chunk->frameCount() && !matching; ++i) {
        const std::shared_ptr<Frame> frame = chunk->frameAt(i);
        const std::shared_ptr<DepthMaps> maps = frame ? frame->depthMaps() : nullptr;
        if (!maps)
            continue;
        const MetaData& meta = *maps->meta();
        matching = parseInt(meta.value(kDownscaleKey, std::string())) == quality &&
                   parseInt(meta.value(kFilterKey, std::string())) == filtering;
    }
    reuseDepthCheck->setEnabled(matching);
    // The earlier tick is not remembered: going back to a matching quality enables the box but
    // leaves it unchecked.
    if (!matching)
        reuseDepthCheck->setChecked(false);
}

// Without a task or chunk there is nothing to write to, so the dialog closes as rejected and
// frames stays as it was.
void BuildDenseCloudDialog::accept() {
    if (!task || !chunk) {
        QDialog::reject();
        return;
    }
    // A downscale the combo box does not offer stays: 0 would be no quality at all.
    task->downscale = currentValue(qualityCombo, task->downscale);
    task->filter_mode = currentValue(filteringCombo, 0);
    task->reuse_depth = reuseDepthCheck->isChecked();
    // Read before QDialog::accept ends the dialog, so the caller finds the frames filled in when
    // exec returns.
    frames = framesGroup->selection(*chunk);
    QDialog::accept();
}

namespace build_dense_cloud_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    // These names are the keys under which the task's settings travel in values, so a setting
    // added to accept needs its name here too. The frames are not listed because they come from
    // the dialog and not from the task.
    static const std::vector<const char*> edited{"downscale", "filter_mode", "reuse_depth"};
    return processing_dialogs::execFramesTaskDialog<TaskBuildDenseCloud, BuildDenseCloudDialog>(
        parent, workspace, values, edited);
}

}  // namespace build_dense_cloud_dialog
