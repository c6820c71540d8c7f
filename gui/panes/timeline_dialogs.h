// The timeline pane's choice of the frames of the chunk to remove. GUI thread only.
#pragma once

#include <memory>
#include <set>

#include <QDialog>

class Chunk;
class QDialogButtonBox;
class QLineEdit;
class QRadioButton;
class QShowEvent;

// "Remove Frames": the chunk's current frame or a typed list of 1-based frames and ranges
// ("2,4-6"). After OK frames() holds the chosen 0-based indices, all below the frame count.
class RemoveFramesDialog : public QDialog {
    Q_OBJECT

public:
    RemoveFramesDialog(std::shared_ptr<Chunk> chunk, QWidget* parent = nullptr);
    ~RemoveFramesDialog() override;

    const std::set<int>& frames() const { return frames_; }

    QRadioButton* radioFrameCurrent = nullptr;
    QRadioButton* radioFrameRange = nullptr;
    QLineEdit* editFrameRange = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public Q_SLOTS:
    // The range field is enabled exactly while "Custom range:" is chosen.
    void updateControls();
    void accept() override;

protected:
    // Every showing starts on the current frame.
    void showEvent(QShowEvent* event) override;

private:
    std::set<int> frames_;
    std::shared_ptr<Chunk> chunk_;
};
