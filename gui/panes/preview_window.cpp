/*
 * Shows a thumbnail and a short caption for one camera, with the decoding done on a separate
 * thread. openThumb fills a list with one entry per frame and starts the loader, which takes
 * unloaded entries one at a time, decodes them and stores them back; paintEvent then draws the
 * entry of the active frame. The list, the current camera and the running flag are guarded by
 * lock_. The lock is not held while an image is decoded or drawn, so the window can repaint or
 * switch cameras during a slow load.
 */
#include "gui/panes/preview_window.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <iostream>

#include <QMutexLocker>
#include <QPainter>
#include <QString>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/image_operations/image_resampling.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "gui/shell/scene.h"

namespace preview_window_detail {

// The per-frame camera of base in the chunk's frame at index (loaded), or null.
std::shared_ptr<Camera> cameraInFrame(const std::shared_ptr<Chunk>& chunk, std::size_t index,
                                      const std::shared_ptr<CameraBase>& base) {
    const std::shared_ptr<Frame> listed = chunk->frameAt(index);
    const std::shared_ptr<Frame> frame = listed ? chunk->frameByKey(listed->key()) : nullptr;
    return frame ? frame->camera(base->key()) : nullptr;
}

// The title (bold) and the two body lines of a photo, measured in or drawn into area. Returns the
// measured rectangle at the origin; nothing is drawn or measured without photo metadata.
QRect textBlock(QPainter& painter, const QRect& area, const Photo* photo, bool draw) {
    if (!photo)
        return QRect();
    const std::shared_ptr<MetaData> meta = photo->meta();
    if (!meta)
        return QRect();
    const QString title = QString::fromStdString(photo->displayName());
    // An original date that is present but empty is shown as empty; the fallback applies just when
    // the key is absent.
    const std::string date = meta->contains("Exif/DateTimeOriginal")
                                 ? meta->value("Exif/DateTimeOriginal", "")
                                 : meta->value("Exif/DateTime", "");
    const QString body = PreviewWindow::tr("Dimensions: ") + QString::number(meta->imageWidth()) + " x " +
                         QString::number(meta->imageHeight()) + "\n" + PreviewWindow::tr("Date/Time: ") +
                         QString::fromStdString(date);
    const QFont original = painter.font();
    QFont bold = original;
    bold.setWeight(QFont::Bold);
    QFont normal = original;
    normal.setWeight(QFont::Normal);

    painter.setFont(bold);
    QRect titleRect = painter.boundingRect(area, Qt::AlignLeft, title);
    painter.setFont(normal);
    QRect bodyRect = painter.boundingRect(area, Qt::AlignLeft, body);
    const QRect measured(0, 0, std::max(titleRect.width(), bodyRect.width()) - 1,
                         titleRect.height() + bodyRect.height());
    if (draw) {
        titleRect.setRight(area.right());
        bodyRect.setRight(area.right());
        // bottomLeft is the title's last pixel row, so the body overlaps it by one: a title 16
        // high and a body 32 high fill 47 rows, not the 48 in measured.
        bodyRect.moveTopLeft(titleRect.bottomLeft());
        painter.setFont(bold);
        painter.drawText(titleRect, Qt::AlignLeft, title);
        painter.setFont(normal);
        painter.drawText(bodyRect, Qt::AlignLeft, body);
    }
    painter.setFont(original);
    return measured;
}

}  // namespace preview_window_detail

using preview_window_detail::cameraInFrame;

// ---- PreviewLoader ----

void PreviewLoader::run() {
    PreviewEntry entry;
    while (window_.takeUnloaded(entry)) {
        try {
            // The entry holds the camera weakly. If it or its chunk is gone, the image stays null
            // and the entry still counts as loaded.
            const std::shared_ptr<CameraBase> base = entry.camera.lock();
            const std::shared_ptr<Chunk> chunk = base ? base->chunk() : nullptr;
            const std::shared_ptr<Camera> camera =
                chunk ? cameraInFrame(chunk, static_cast<std::size_t>(entry.frameIndex), base) : nullptr;
            if (camera && camera->thumbnail()) {
                const std::unique_ptr<image<unsigned char>> decoded(
                    camera->thumbnailImage(ChannelLayout::fromPreset(ChannelLayout::RGB)));
                entry.image = PreviewWindow::prepareImage(decoded.get(), entry.orientation);
            }
        } catch (const std::exception& e) {
            // An exception leaving run() would end the program, so a failed decode becomes an
            // entry without an image.
            entry.image = QImage();
            std::cout << e.what() << std::endl;
        }
        // Set on failure as well; otherwise takeUnloaded would hand out the same entry again and
        // the loop would not end.
        entry.loaded = true;
        window_.storeLoaded(entry);
    }
    if (window_.loaderEnding)
        window_.loaderEnding();
}

// ---- PreviewWindow ----

PreviewWindow::PreviewWindow(Scene& scene, QWidget* parent) : QFrame(parent), loader_(*this) {
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Plain);
    // The loader thread emits updatedThumb, so this automatic connection queues update() to the
    // widget's own thread, where painting belongs.
    connect(this, &PreviewWindow::updatedThumb, this, qOverload<>(&PreviewWindow::update));
    connect(&scene, &Scene::chunkModified, this, &PreviewWindow::onChunkModified);
}

PreviewWindow::~PreviewWindow() {
    {
        // Emptying the list makes the next takeUnloaded return false, so at most the decode in
        // progress is waited for. The lock has to be released before the wait, because the loader
        // needs it to finish.
        QMutexLocker locker(&lock_);
        entries_.clear();
        camera_.reset();
    }
    // The loader finds nothing more to load and ends; it must not outlive the members it uses.
    loader_.wait();
}

QImage PreviewWindow::prepareImage(const image<unsigned char>* picture, int orientation) {
    if (!picture || picture->width == 0 || picture->height == 0 || picture->channels < 1)
        return QImage();
    const std::uint64_t side = std::max(picture->width, picture->height);
    std::unique_ptr<image<unsigned char>> reduced;
    if (side > 2048) {
        // The factor is rounded up: a side of 2049 gives 2, and 5000 gives 7047 / 2048 = 3,
        // bringing it to about 1667.
        reduced = downsampleImage(picture, static_cast<int>((side + 2047) / 2048));
        if (!reduced)
            return QImage();
        picture = reduced.get();
    }
    // Only the values 3, 6 and 8 turn the picture; any other leaves it as stored.
    const int angle = orientation == 3 ? 180 : orientation == 6 ? 90 : orientation == 8 ? 270 : 0;
    std::unique_ptr<image<unsigned char>> turned;
    if (angle != 0) {
        turned = rotateImage(picture, angle);
        if (!turned)
            return QImage();
        picture = turned.get();
    }
    QImage out(static_cast<int>(picture->width), static_cast<int>(picture->height), QImage::Format_RGB888);
    const std::uint64_t channels = picture->channels;
    for (std::uint64_t y = 0; y < picture->height; ++y) {
        const unsigned char* in = picture->row(y);
        // QImage pads rows to four bytes, so the output address is taken per row: 5 pixels use 15
        // bytes of a 16-byte row.
        unsigned char* line = out.scanLine(static_cast<int>(y));
        // Stepping by channels skips samples beyond the third. With one or two channels the first
        // is repeated three times, giving grey.
        for (std::uint64_t x = 0; x < picture->width; ++x, in += channels)
            for (int c = 0; c < 3; ++c)
                line[3 * x + static_cast<std::uint64_t>(c)] = in[channels >= 3 ? c : 0];
    }
    return out;
}

// Centres source in area with its proportions kept, shrinking but not enlarging it. For an area of
// 200 x 100 and a source of 400 x 300, 40000 < 60000 makes height the limit: dw = 133 and dh = 99.
// The 64-bit type keeps these products from overflowing.
QRect PreviewWindow::fitRect(const QRect& area, const QSize& source) {
    const std::int64_t a = area.width(), b = area.height();
    const std::int64_t w = source.width(), h = source.height();
    if (w <= 0 || h <= 0)
        return area;
    std::int64_t dw = 0, dh = 0;
    if (b * w < a * h) {
        dw = std::min(w, b * w / h);
        dh = h * dw / w;
    } else {
        dh = std::min(h, a * h / w);
        dw = w * dh / h;
    }
    const std::int64_t x = (static_cast<std::int64_t>(area.left()) + area.right()) / 2 - dw / 2;
    const std::int64_t y = (static_cast<std::int64_t>(area.top()) + area.bottom()) / 2 - dh / 2;
    return QRect(static_cast<int>(x), static_cast<int>(y), static_cast<int>(dw), static_cast<int>(dh));
}

std::vector<PreviewEntry> PreviewWindow::entries() const {
    QMutexLocker locker(&lock_);
    return entries_;
}

std::shared_ptr<CameraBase> PreviewWindow::camera() const {
    QMutexLocker locker(&lock_);
    return camera_.lock();
}

bool PreviewWindow::waitForLoader(unsigned long ms) {
    return loader_.wait(QDeadlineTimer(static_cast<qint64>(ms)));
}

void PreviewWindow::openThumb(CameraBase* camera) {
    const std::shared_ptr<CameraBase> base = camera ? camera->weak_from_this().lock() : nullptr;
    const std::shared_ptr<Chunk> chunk = base ? base->chunk() : nullptr;
    const std::shared_ptr<Frame> active = chunk ? chunk->frame() : nullptr;
    const std::shared_ptr<Camera> shown = active ? active->camera(base->key()) : nullptr;
    const bool hasPhoto = shown && shown->photo();
    // Reopening the shown camera keeps its loaded images. camera() takes lock_ itself, so this
    // test has to stay outside the locked block below.
    if (this->camera().get() == camera)
        return;

    bool start = false;
    {
        QMutexLocker locker(&lock_);
        camera_.reset();
        entries_.clear();
        if (hasPhoto) {
            camera_ = base;
            const std::size_t count = chunk->frameCount();
            // Every frame gets an entry, even without a photo, because paintImageArea uses the
            // frame index as the position in the list.
            for (std::size_t i = 0; i < count; ++i) {
                const std::shared_ptr<Frame> frame = chunk->frameAt(i);
                const std::shared_ptr<Camera> inFrame = frame ? frame->camera(base->key()) : nullptr;
                PreviewEntry entry;
                entry.id = nextEntryId_++;
                if (inFrame && inFrame->photo()) {
                    entry.camera = base;
                    entry.frameIndex = static_cast<int>(i);
                    entry.orientation = base->orientation();
                } else {
                    entry.loaded = true;
                }
                entries_.push_back(std::move(entry));
            }
            // takeUnloaded clears the flag under the same lock when it finds no work. So either
            // the running loader still sees the new entries, or a start is requested here.
            start = !loaderRunning_;
            loaderRunning_ = true;
        }
    }
    if (start) {
        // A loader that has decided to end may still be on its way out.
        loader_.wait();
        loader_.start(QThread::InheritPriority);
    }
    update();
}

// A loader that is still decoding is not stopped; its result is dropped by storeLoaded and it ends
// at the empty list.
void PreviewWindow::resetThumb() {
    {
        QMutexLocker locker(&lock_);
        camera_.reset();
        entries_.clear();
    }
    update();
}

void PreviewWindow::onChunkModified(Chunk*, int flags) {
    if (flags & Chunk::ActiveFrameChanged)
        update();
}

bool PreviewWindow::takeUnloaded(PreviewEntry& entry) {
    QMutexLocker locker(&lock_);
    const auto found =
        std::find_if(entries_.begin(), entries_.end(), [](const PreviewEntry& e) { return !e.loaded; });
    if (found == entries_.end()) {
        loaderRunning_ = false;
        return false;
    }
    entry = *found;
    return true;
}

void PreviewWindow::storeLoaded(const PreviewEntry& entry) {
    QMutexLocker locker(&lock_);
    // Looked up by id, not position, since the list may have been replaced during the decode. Ids
    // keep counting across cameras, so a late result matches no newer entry.
    const auto found = std::find_if(entries_.begin(), entries_.end(),
                                    [&entry](const PreviewEntry& e) { return e.id == entry.id; });
    if (found == entries_.end())
        return;
    *found = entry;
    Q_EMIT updatedThumb();
}

void PreviewWindow::paintImageArea(QPainter& painter, const QRect& area, const QSize& fallback,
                                   int frameIndex) {
    if (area.width() < 0 || area.height() < 0)
        return;
    QImage picture;
    bool loaded = true;
    bool hasEntry = false;
    {
        QMutexLocker locker(&lock_);
        if (frameIndex >= 0 && static_cast<std::size_t>(frameIndex) < entries_.size()) {
            picture = entries_[static_cast<std::size_t>(frameIndex)].image;
            loaded = entries_[static_cast<std::size_t>(frameIndex)].loaded;
            hasEntry = true;
        }
    }
    const QRect rect = fitRect(area, picture.isNull() ? fallback : picture.size());
    if (!picture.isNull()) {
        painter.drawImage(rect, picture);
        return;
    }
    painter.drawRect(rect);
    // A loaded entry with a null image, such as after a missing photo or a failed decode, reads
    // the same as an index outside the list.
    const QString text = hasEntry && !loaded ? tr("Loading preview...") : tr("Preview\nnot available");
    painter.drawText(rect.adjusted(1, 1, -1, -1), Qt::AlignCenter, text);
}

void PreviewWindow::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    const std::shared_ptr<CameraBase> base = camera();
    const std::shared_ptr<Chunk> chunk = base ? base->chunk() : nullptr;
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    const std::shared_ptr<Camera> shown = frame ? frame->camera(base->key()) : nullptr;
    if (!shown)
        return;
    const std::shared_ptr<Photo> photo = shown->photo();

    QPainter painter(this);
    const QRect inner = contentsRect();
    const int left = inner.left(), top = inner.top(), right = inner.right(), bottom = inner.bottom();
    // The caption is measured first in an ample dummy area, because its height decides how much
    // room the image gets.
    const QRect measured =
        preview_window_detail::textBlock(painter, QRect(0, 0, 1000, 1000), photo.get(), false);
    // With text heights of 16 and 32, m is 47; a bottom of 299 then ends the image area at 299 -
    // 47 - 10 = 242.
    const int m = measured.isNull() ? 0 : measured.height() - 1;
    const QRect imageArea(QPoint(left + 5, top + 5), QPoint(right - 5, bottom - m - 10));
    const QRect textArea(QPoint(left + 5, bottom - top - m - 4), QPoint(right - 5, bottom - 5));
    const QSize fallback(static_cast<int>(base->width()), static_cast<int>(base->height()));
    paintImageArea(painter, imageArea, fallback, static_cast<int>(chunk->activeFrame()));
    preview_window_detail::textBlock(painter, textArea, photo.get(), true);
}
