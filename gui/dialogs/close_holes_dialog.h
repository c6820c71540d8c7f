// The close holes dialog: a level slider over the preview of the closing in the model.
#pragma once

#include <QDialog>

class CloseHolesPreview;
class QSlider;

// The slider starts at the preview's level; each change previews the new level, acceptance
// accepts the preview at the slider's level and rejection (Cancel, Escape, closing the window)
// rejects it.
class CloseHolesDialog : public QDialog {
public:
    // The preview outlives the dialog.
    CloseHolesDialog(CloseHolesPreview& preview, QWidget* parent);

    void accept() override;
    void reject() override;

    QSlider* slider() const { return slider_; }

private:
    void onLevelChanged(int level);

    CloseHolesPreview& preview_;
    QSlider* slider_ = nullptr;
};
