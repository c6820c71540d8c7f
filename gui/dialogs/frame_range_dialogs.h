// A start and an end frame of a chunk, shown 1-based and held 0-based: the split chunk dialog
// (its own range) and the track markers dialog (the task's range, edited in place).
#pragma once

#include <cstdint>
#include <memory>

#include <QDialog>
#include <QVariantMap>

class Chunk;
class QLineEdit;
class QShowEvent;
class Workspace;

class FrameRangeDialog : public QDialog {
public:
    // Borrowed; set before exec. Its frame count bounds the range.
    Chunk* chunk = nullptr;

    // Does nothing: the two fields are always editable.
    void updateControls() {}
    // Reads both numbers minus one; a start of -1 (no number), an end before the start or a
    // number past the last frame is refused with a warning, the dialog staying open and the
    // range unchanged.
    void accept() override;

    QLineEdit* editFrameStart;
    QLineEdit* editFrameEnd;

protected:
    FrameRangeDialog(const char* context, std::int64_t& start, std::int64_t& end, QWidget* parent);
    void showEvent(QShowEvent* event) override;

private:
    std::int64_t& start_;
    std::int64_t& end_;
};

class SplitChunkDialog : public FrameRangeDialog {
public:
    explicit SplitChunkDialog(QWidget* parent = nullptr);

    std::int64_t start = 0;
    std::int64_t end = 0;
};

class TrackMarkersDialog : public FrameRangeDialog {
public:
    // start and end: the task's frame fields, which must outlive the dialog.
    TrackMarkersDialog(std::int64_t& start, std::int64_t& end, QWidget* parent = nullptr);
};

namespace frame_range_dialogs {

// The seam's "SplitChunkDialog" over the active chunk: "first" and "last" 0-based, in and out.
bool execSplitChunk(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);
// The seam's "TrackMarkersDialog" over the active chunk: "starting_frame" and "ending_frame" as
// 1-based numbers in text, in and out.
bool execTrackMarkers(QWidget* parent, const std::shared_ptr<Workspace>& workspace, QVariantMap& values);

}  // namespace frame_range_dialogs
