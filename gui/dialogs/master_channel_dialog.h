// The chunk's master channel: a scan of the photos' headers counts the channels offered, then the
// dialog lists "Default" and one item per channel. Apply and OK set the channel at once; what was
// applied stays after Cancel.
#pragma once

#include <QDialog>

class Chunk;
class ProgressCallback;
class QComboBox;
class QDialogButtonBox;
class QHBoxLayout;
class QLabel;
class QShowEvent;
class QVBoxLayout;

class MasterChannelDialog : public QDialog {
    Q_OBJECT

public:
    // Headers claiming more channels than this are skipped like unreadable files.
    static constexpr int kMaxChannels = 64;

    explicit MasterChannelDialog(QWidget* parent = nullptr);

    // Runs countChannels on a progress worker under a modal progress dialog; its result, or its
    // failure (a cancel raises the cancel exception) passed on.
    bool scanChannels();
    // Reads every photo's image description (not its pixels) of every frame; a photo that cannot
    // be read, or whose description gives no size or a channel count out of range, is skipped.
    // False without a chunk. The progress, when given, restarts at 0 for each frame.
    bool countChannels(ProgressCallback* progress);

    void accept() override;

    Chunk* chunk = nullptr;
    int channelCount = 1;

    QVBoxLayout* verticalLayout = nullptr;
    QHBoxLayout* horizontalLayout = nullptr;
    QLabel* label = nullptr;
    QComboBox* comboMasterChannel = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

protected:
    void showEvent(QShowEvent* event) override;

protected Q_SLOTS:
    void apply();
};
