/*
 * Runs the matching parameters dialog on a temporary photo matching task: exec fills the task from
 * the map, lets the dialog edit it, and copies the values back only on OK.
 */
#include "gui/dialogs/build_points_dialog.h"

#include <vector>

#include "commands/batch_parameter.h"
#include "tasks/task_match_photos.h"

BuildPointsDialog::BuildPointsDialog(QWidget* parent)
    : MatchingParametersDialog(parent, "BuildPointsDialog", "Build Point Cloud") {}

BuildPointsDialog::~BuildPointsDialog() = default;

namespace build_points_dialog {

bool exec(QWidget* parent, const std::shared_ptr<Workspace>&, QVariantMap& values) {
    // The same list serves both directions, so a parameter missing here would neither reach the
    // dialog nor come back.
    static const std::vector<const char*> edited{"downscale", "keypoint_limit", "tiepoint_limit",
                                                 "select_pairs", "filter_mask"};
    TaskMatchPhotos task;
    applyDialogValues(task, values, edited);
    BuildPointsDialog dialog(parent);
    dialog.task = &task;
    // A missing fact reads as false.
    dialog.masksAvailable = values.value(QStringLiteral("masks_present")).toBool();
    dialog.referenceAvailable = values.value(QStringLiteral("references_present")).toBool();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    values.insert(dialogValues(task, edited));
    return true;
}

}  // namespace build_points_dialog
