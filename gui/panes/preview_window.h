// The preview under the workspace tree: the thumbnail of the camera the tree points at, for the
// chunk's active frame, scaled to fit (never enlarged) above the photo's file name, dimensions
// and capture date. One image is prepared per frame of the camera's chunk on a loader thread of
// the window's own, so stepping the timeline switches the picture without reloading; until an
// image is ready the window shows "Loading preview...". A result for an entry that a later
// openThumb replaced is dropped (entries are matched by identity, not position), so quickly
// switching cameras shows only the last one. GUI thread only, apart from the loader.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <QFrame>
#include <QImage>
#include <QMutex>
#include <QRect>
#include <QSize>
#include <QThread>

#include "foundation/image.h"

class CameraBase;
class Chunk;
class PreviewWindow;
class QPainter;
class Scene;

// The image of one frame of the shown camera.
struct PreviewEntry {
    std::weak_ptr<CameraBase> camera;
    int frameIndex = 0;
    int orientation = 1;
    QImage image;  // null until loaded, and null when there is nothing to show
    bool loaded = false;
    int id = 0;
};

class PreviewLoader : public QThread {
public:
    explicit PreviewLoader(PreviewWindow& window) : window_(window) {}

protected:
    // Loads the unloaded entries in list order; ends when it finds none.
    void run() override;

private:
    PreviewWindow& window_;
};

class PreviewWindow : public QFrame {
    Q_OBJECT

public:
    explicit PreviewWindow(Scene& scene, QWidget* parent = nullptr);
    // Empties the entries and waits for the loader, which then ends.
    ~PreviewWindow() override;

    QSize sizeHint() const override { return QSize(200, 100); }

    // A decoded 8-bit thumbnail made ready for display: reduced by the whole factor
    // ceil(larger side / 2048) when that side exceeds 2048, turned by the Exif orientation (3 half
    // a turn, 6 a quarter clockwise, 8 a quarter counter-clockwise), as 24-bit RGB. Grey images
    // are spread to the three channels. Null for a null or empty image.
    static QImage prepareImage(const image<unsigned char>* picture, int orientation);
    // The rectangle a source of size source takes in area: its aspect ratio kept, never larger
    // than the source, centred; the whole area for a source without width or height.
    static QRect fitRect(const QRect& area, const QSize& source);

    // A copy of the entries, under the lock.
    std::vector<PreviewEntry> entries() const;
    std::shared_ptr<CameraBase> camera() const;
    // Waits for the loader to end (at most ms milliseconds); true when it is not running.
    bool waitForLoader(unsigned long ms);

    // Tests only: run on the loader thread once it has decided to end, before it ends.
    std::function<void()> loaderEnding;

Q_SIGNALS:
    void updatedThumb();

public Q_SLOTS:
    // Shows camera (may be null) for every frame of its chunk; nothing for the camera already
    // shown. Without a photo in the active frame the window ends up empty.
    void openThumb(CameraBase* camera);
    void resetThumb();

private Q_SLOTS:
    void onChunkModified(Chunk* chunk, int flags);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    friend class PreviewLoader;
    // The first unloaded entry; none: the loader is marked ended (under the same lock).
    bool takeUnloaded(PreviewEntry& entry);
    // Stores a loaded entry over the one of the same id, if it is still there.
    void storeLoaded(const PreviewEntry& entry);
    void paintImageArea(QPainter& painter, const QRect& area, const QSize& fallback, int frameIndex);

    std::weak_ptr<CameraBase> camera_;
    std::vector<PreviewEntry> entries_;
    mutable QMutex lock_;
    int nextEntryId_ = 0;
    // Set by openThumb when it starts the loader, cleared by the loader when it decides to end;
    // both under the lock, so entries added while it ends are never left unloaded.
    bool loaderRunning_ = false;
    PreviewLoader loader_;
};
