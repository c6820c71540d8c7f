// The export of station panoramas: a live preview of one station, blended on a thread of its own
// from thumbnails, the orientation turned in steps of 90 degrees, the groups to export, the file
// names and the frames.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>

#include <QDialog>
#include <QImage>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QVariantMap>

class Chunk;
class FramesGroup;
class Frame;
class ProgressCallback;
class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;
class Workspace;

// Blends small previews on request; a newer request cancels the one being blended.
class ExportPanoramaThread : public QThread {
    Q_OBJECT
public:
    using Orientation = std::array<double, 9>;  // row by row
    // One preview of the group in the frame; the progress throws aborted when cancelled.
    using Renderer = std::function<QImage(const std::shared_ptr<Frame>&, std::int32_t groupKey,
                                          const Orientation&, ProgressCallback*)>;
    static constexpr int kPreviewWidth = 384;
    static constexpr int kPreviewHeight = 192;

    explicit ExportPanoramaThread(Renderer renderer, QObject* parent = nullptr);

    // The station's cameras that are enabled and aligned, blended from thumbnails in RGB; an empty
    // image when there is nothing to blend.
    static QImage renderPreview(const std::shared_ptr<Frame>& frame, std::int32_t groupKey,
                                const Orientation& orientation, ProgressCallback* progress);

    // GUI thread: replaces any waiting request and cancels the preview being blended.
    void requestPreview(const std::shared_ptr<Frame>& frame, std::int32_t groupKey,
                        const Orientation& orientation);
    // Ends run at its next turn; a preview being blended is finished first.
    void stop() { stop_ = true; }

Q_SIGNALS:
    void previewReady(const QImage& image);

protected:
    void run() override;

private:
    Renderer renderer_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> cancel_{false};
    QMutex lock_;
    bool pending_ = false;
    std::weak_ptr<Frame> frame_;
    std::int32_t groupKey_ = 0;
    Orientation orientation_{};
};

class ExportPanoramaDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 410;
    static constexpr int kHeight = 428;
    using Orientation = ExportPanoramaThread::Orientation;
    static constexpr Orientation kIdentity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

    explicit ExportPanoramaDialog(QWidget* parent = nullptr, ExportPanoramaThread::Renderer renderer =
                                                                 ExportPanoramaThread::renderPreview);
    // Waits for the preview thread, and for a preview being blended.
    ~ExportPanoramaDialog() override;

    // Set before exec: the chunk, the task's station groups (empty: every station of the chunk),
    // its orientation (turned by the buttons) and the file-name template.
    std::shared_ptr<Chunk> chunk;
    std::set<std::int32_t> groupKeys;
    Orientation orientation = kIdentity;
    QString fileTemplate;
    // Written by accept: 0 selected groups, 1 active chunk, 2 entire workspace; the frames chosen.
    int target = 0;
    std::set<std::uint64_t> frames;

    QComboBox* comboGroup;
    QComboBox* comboTarget;
    QLineEdit* editTemplate;
    QLabel* labelPreview;
    FramesGroup* groupFrames;
    QToolButton* buttonUp;
    QToolButton* buttonDown;
    QToolButton* buttonLeft;
    QToolButton* buttonRight;
    QToolButton* buttonRotateLeft;
    QToolButton* buttonRotateRight;

    // The orientation times a turn of 90 degrees about axis 0 (X), 1 (Y) or 2 (Z); sign +1 or -1.
    static Orientation turned(const Orientation& m, int axis, int sign);

    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

protected Q_SLOTS:
    void updateControls();
    void updatePreview();
    void previewReady(const QImage& image);
    void onButtonUp();
    void onButtonDown();
    void onButtonLeft();
    void onButtonRight();
    void onButtonRotateLeft();
    void onButtonRotateRight();

private:
    void turn(int axis, int sign);

    ExportPanoramaThread* thread_;
};

namespace export_panorama_dialog {

// The user-interface seam's "ExportPanoramaDialog" call on the workspace's active chunk: in
// "groups" (keys), "rotation" (nine numbers), "template"; out "scope", "template", "rotation",
// "frames". False when the user cancelled.
bool exec(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace export_panorama_dialog
