// The matching parameters of rebuilding the sparse cloud; the command tells whether masks and
// camera reference locations exist.
#pragma once

#include <memory>

#include <QVariantMap>

#include "gui/dialogs/align_photos_dialog.h"

class BuildPointsDialog : public MatchingParametersDialog {
public:
    explicit BuildPointsDialog(QWidget* parent = nullptr);
    ~BuildPointsDialog() override;
};

namespace build_points_dialog {

// The seam's "BuildPointsDialog": the matching values as the align photos dialog takes them, and
// the command's facts "masks_present" and "references_present".
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace build_points_dialog
