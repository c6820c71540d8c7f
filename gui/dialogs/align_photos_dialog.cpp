#include "gui/dialogs/align_photos_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QVBoxLayout>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/shell/message_boxes.h"
#include "gui/widgets/collapsible_group_box.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_match_photos.h"

using namespace processing_dialogs;

MatchingParametersDialog::MatchingParametersDialog(QWidget* parent, const char* context, const char* title)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      generalGroup(new CollapsibleGroupBox(this)),
      advancedGroup(new CollapsibleGroupBox(this)),
      accuracyCombo(new QComboBox(generalGroup)),
      preselectionCombo(new QComboBox(generalGroup)),
      keypointLimitEdit(new QLineEdit(advancedGroup)),
      tiepointLimitEdit(new QLineEdit(advancedGroup)),
      filterMaskCheck(new QCheckBox(advancedGroup)),
      context_(context) {
    const auto text = [context](const char* source) { return QCoreApplication::translate(context, source); };
    setObjectName(QString::fromLatin1(context));
    setWindowTitle(text(title));
    generalGroup->setTitle(text("General"));
    advancedGroup->setTitle(text("Advanced"));
    filterMaskCheck->setText(text("Constrain features by mask"));

    QGridLayout* general = twoColumnGrid(generalGroup);
    general->addWidget(new QLabel(text("Accuracy:"), generalGroup), 0, 0);
    general->addWidget(accuracyCombo, 0, 1);
    general->addWidget(new QLabel(text("Pair preselection:"), generalGroup), 1, 0);
    general->addWidget(preselectionCombo, 1, 1);
    QGridLayout* advanced = twoColumnGrid(advancedGroup);
    advanced->addWidget(new QLabel(text("Key point limit:"), advancedGroup), 0, 0);
    advanced->addWidget(keypointLimitEdit, 0, 1);
    advanced->addWidget(new QLabel(text("Tie point limit:"), advancedGroup), 1, 0);
    advanced->addWidget(tiepointLimitEdit, 1, 1);
    advanced->addWidget(filterMaskCheck, 2, 0, 1, 2);

    addItems(accuracyCombo, context, {{"High", 1}, {"Medium", 2}, {"Low", 4}});
    addItems(preselectionCombo, context, {{"Disabled", 0}, {"Generic", 1}, {"Reference", 2}});

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setCenterButtons(true);
    connect(buttons, &QDialogButtonBox::accepted, this, &MatchingParametersDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(generalGroup);
    layout->addWidget(advancedGroup);
    layout->addStretch(1);
    layout->addWidget(buttons);

    generalGroup->setChecked(true);
    advancedGroup->setChecked(false);
    for (CollapsibleGroupBox* group : {generalGroup, advancedGroup})
        connect(group, &QGroupBox::toggled, this, &MatchingParametersDialog::resizeToContents);
    resize(352, 242);
}

void MatchingParametersDialog::resizeToContents() {
    processing_dialogs::resizeToContents(this);
}

void MatchingParametersDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    inspectChunk();
    if (task) {
        selectValue(accuracyCombo, task->downscale);
        selectValue(preselectionCombo, task->select_pairs);
        filterMaskCheck->setChecked(masksAvailable && task->filter_mask);
        keypointLimitEdit->setText(QString::number(task->keypoint_limit));
        tiepointLimitEdit->setText(QString::number(task->tiepoint_limit));
    }
    filterMaskCheck->setEnabled(masksAvailable);
    resizeToContents();
}

void MatchingParametersDialog::accept() {
    if (!task) {
        QDialog::reject();
        return;
    }
    task->filter_mask = filterMaskCheck->isChecked();
    task->keypoint_limit = readInt(keypointLimitEdit->text());
    task->tiepoint_limit = readInt(tiepointLimitEdit->text());
    // Values the combo boxes do not offer (a downscale of 8, preselection 3) stay as they were.
    task->downscale = currentValue(accuracyCombo, task->downscale);
    task->select_pairs = currentValue(preselectionCombo, task->select_pairs);
    if ((task->select_pairs == 2 || task->select_pairs == 3) && !referenceAvailable) {
        ::showInformation(parentWidget(),
                          QCoreApplication::translate(context_, "Camera coordinates are not available"));
        return;
    }
    QDialog::accept();
}

AlignPhotosDialog::AlignPhotosDialog(QWidget* parent)
    : MatchingParametersDialog(parent, "AlignPhotosDialog", "Align Photos") {}

AlignPhotosDialog::~AlignPhotosDialog() = default;

void AlignPhotosDialog::inspectChunk() {
    masksAvailable = chunk && align_photos_dialog::anyMask(*chunk);
    referenceAvailable = chunk && align_photos_dialog::anyReferenceLocation(*chunk);
}

namespace align_photos_dialog {

bool anyMask(const Chunk& chunk) {
    // Every camera is asked, so that the masks are in memory for the matching that follows.
    bool found = false;
    for (std::size_t f = 0; f < chunk.frameCount(); ++f) {
        const std::shared_ptr<Frame> frame = chunk.frameAt(f);
        if (!frame)
            continue;
        for (std::size_t c = 0; c < frame->cameraCount(); ++c) {
            const std::shared_ptr<Camera> camera = frame->cameraAt(c);
            if (camera && camera->mask())
                found = true;
        }
    }
    return found;
}

bool anyReferenceLocation(const Chunk& chunk) {
    for (std::size_t i = 0; i < chunk.cameraCount(); ++i) {
        const std::shared_ptr<CameraBase> camera = chunk.cameraAt(i);
        if (camera && camera->reference.locationSet)
            return true;
    }
    return false;
}

bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values) {
    static const std::vector<const char*> edited{"downscale", "keypoint_limit", "tiepoint_limit",
                                                 "select_pairs", "filter_mask"};
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    TaskMatchPhotos task;
    applyDialogValues(task, values, edited);
    AlignPhotosDialog dialog(parent);
    dialog.chunk = chunk.get();
    dialog.task = &task;
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values.insert(dialogValues(task, edited));
    return true;
}

}  // namespace align_photos_dialog
