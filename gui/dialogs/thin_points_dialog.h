// The tie point limit per photo with which the sparse point cloud is thinned.
#pragma once

#include <cstdint>
#include <memory>

#include <QDialog>
#include <QVariantMap>

class QLineEdit;
class QShowEvent;
class Workspace;

class ThinPointsDialog : public QDialog {
public:
    explicit ThinPointsDialog(QWidget* parent = nullptr);

    // Shown on opening; on OK the typed number, 0 for text that is no number (the command
    // refuses limits below 1).
    std::int32_t limit = 1000;

    void accept() override;
    void resizeToContents();

    QLineEdit* editTiepointLimit;

protected:
    void showEvent(QShowEvent* event) override;
};

namespace thin_points_dialog {

// The seam's "ThinPointsDialog": "tiepoint_limit" as text, in and out.
bool exec(QWidget* parent, QVariantMap& values);

}  // namespace thin_points_dialog
