/*
 * Compares the tie-point tracks of a reference camera with those of the other cameras and draws
 * the shared ones as lines between two photos. A change of reference runs updateReference, which
 * refills the photo list and ends in updateMatches; a change of the selected row runs
 * updateMatches alone. That hands both cameras to MatchesWnd::setMatches, which stores images,
 * point pairs and validity for paintEvent to draw later. Items and rows carry camera keys, not
 * pointers, so each update looks its cameras up again in the active frame. List and view count
 * validity separately and must follow the same rule: a valid main point, or a valid group point
 * when both cameras share the group.
 */
#include "gui/dialogs/matches_dialog.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <iostream>

#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPainter>
#include <QPalette>
#include <QPen>
#include <QShowEvent>
#include <QSplitter>
#include <QTreeWidget>
#include <QTreeWidgetItem>
#include <QVBoxLayout>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/image.h"

namespace {

// Uses the class name as context, the same one tr() uses inside MatchesDialog, so both find the
// same translations.
QString trMatches(const char* text) {
    return QCoreApplication::translate("MatchesDialog", text);
}

// Null when any link is absent: workspace, active chunk or frame.
std::shared_ptr<Frame> activeFrameOf(const std::shared_ptr<Workspace>& workspace) {
    const std::shared_ptr<Chunk> chunk = workspace ? workspace->activeChunk() : nullptr;
    return chunk ? chunk->frame() : nullptr;
}

// Same group object, or both in none.
bool sameGroup(const Camera& a, const Camera& b) {
    return a.group() == b.group();
}

// Sets flag `bit` of every track that has a valid point in the list and whose flag is non-zero.
void markValidTracks(const PointCloud::Points* points, std::vector<std::uint8_t>& flags, std::uint8_t bit) {
    if (!points)
        return;
    // A non-zero flag means the reference sees the track, so the caller must set that bit before
    // calling this. Points of other tracks, or with a track index past the end, are ignored.
    for (const PointCloud::Point& p : points->records())
        if ((p.flags & PointCloud::Valid) && p.track < flags.size() && flags[p.track])
            flags[p.track] |= bit;
}

// Sets matchValid[i] for every remembered track (ascending) that has a valid point in the list.
void joinValid(const PointCloud::Points* points, const std::vector<std::uint32_t>& tracks,
               std::vector<std::uint8_t>& matchValid) {
    if (!points)
        return;
    const std::vector<PointCloud::Point>& records = points->records();
    // One pass over both lists, which works only if the records ascend by track as well; a record
    // out of order could be passed over. For tracks 3, 5, 9 and records 3, 4, 9 the cursor matches
    // 3, skips 4 while looking for 5, stops at 9 and matches it. Entries are only ever set to 1,
    // so a second call with another list adds to the first.
    std::size_t cursor = 0;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        while (cursor < records.size() && records[cursor].track < tracks[i])
            ++cursor;
        if (cursor == records.size())
            break;
        if (records[cursor].track == tracks[i] && (records[cursor].flags & PointCloud::Valid))
            matchValid[i] = 1;
    }
}

void drawImageOrFrame(QPainter& painter, const QRect& rect, const QImage& image) {
    if (rect.isEmpty())
        return;
    if (!image.isNull()) {
        painter.drawImage(rect, image);
        return;
    }
    // Without an image a white box with a black outline marks its place. QRect's right and bottom
    // are inclusive, so the four lines stay inside the rectangle.
    painter.fillRect(rect, Qt::white);
    painter.setPen(QPen(Qt::black, 0));
    painter.drawLine(rect.topLeft(), rect.topRight());
    painter.drawLine(rect.topRight(), rect.bottomRight());
    painter.drawLine(rect.bottomRight(), rect.bottomLeft());
    painter.drawLine(rect.bottomLeft(), rect.topLeft());
}

}  // namespace

// Integer arithmetic in 64 bits, so the products of large sizes do not overflow. A very thin image
// can round to a zero extent, which makes the result empty, and paintEvent then draws no lines.
QRect fitImageRect(const QRect& area, std::int64_t W, std::int64_t H, int alignment) {
    const std::int64_t w = area.width(), h = area.height();
    if (w <= 0 || h <= 0)
        return area;
    if (W <= 0 || H <= 0)
        return {};
    std::int64_t fw = 0, fh = 0;
    // Compares the proportions without dividing: true when the area is relatively wider than the
    // image, so height is the limit. A 1000 x 800 image in 200 x 100 has 160000 > 100000, giving
    // fw = min(1000, 100 * 1000 / 800) = 125 and fh = 125 * 800 / 1000 = 100. The min with the
    // image's own size is what prevents enlarging.
    if (w * H > h * W) {
        fw = std::min(W, h * W / H);
        fh = fw * H / W;
    } else {
        fh = std::min(H, w * H / W);
        fw = fh * W / H;
    }
    const int left = area.center().x() - int(fw / 2);
    int top = 0;
    if (alignment == 0)
        top = area.bottom() - int(fh);
    else if (alignment == 1)
        top = area.top();
    else
        top = (area.top() + area.bottom()) / 2 - int(fh / 2);
    return {left, top, int(fw), int(fh)};
}

QImage loadCameraImage(const std::shared_ptr<Camera>& camera) {
    if (!camera)
        return {};
    const std::shared_ptr<Chunk> chunk = camera->chunk();
    if (!chunk || !chunk->frame() || !camera->photo())
        return {};
    try {
        const ChannelLayout rgb = ChannelLayout::fromPreset(ChannelLayout::RGB);
        // The returned raw pointer is owned here and freed on every path out. If this call throws,
        // the thumbnail is not tried; only a null or empty result leads to it.
        std::unique_ptr<::image<unsigned char>> pixels(camera->image(rgb));
        if (!pixels || pixels->width == 0 || pixels->height == 0)
            pixels.reset(camera->thumbnailImage(rgb));
        // The copy below takes three bytes per pixel, so any other channel count is refused.
        if (!pixels || pixels->width == 0 || pixels->height == 0 || pixels->channels != 3)
            return {};
        QImage result(int(pixels->width), int(pixels->height), QImage::Format_RGB888);
        // Copied row by row because QImage pads its scan lines to a multiple of 4 bytes: 5 pixels
        // take 15 bytes but the line has 16.
        for (std::uint64_t y = 0; y < pixels->height; ++y)
            std::memcpy(result.scanLine(int(y)), pixels->row(y), std::size_t(pixels->width) * 3);
        return result;
    } catch (const std::exception& e) {
        std::cout << e.what() << std::endl;
        return {};
    }
}

// ---- The view ----

MatchesWnd::MatchesWnd(QWidget* parent) : QWidget(parent) {}

void MatchesWnd::setMatches(const std::shared_ptr<Camera>& c1, const std::shared_ptr<Camera>& c2) {
    // Only schedules a repaint, so paintEvent runs after this method has finished and sees the
    // complete new state, whichever return is taken.
    update();
    if (!c1 || !c2)
        return;
    // Must run before camera1 and camera2 are overwritten below, since the comparison with the old
    // camera decides whether a photo is loaded again.
    if (c1 != camera1)
        image1 = loadCameraImage(c1);
    if (c2 != camera2)
        image2 = loadCameraImage(c2);
    // Cleared before the tie points are checked, so a pair without projections shows its photos
    // with no lines left from the previous pair.
    points1.clear();
    points2.clear();
    matchValid.clear();
    camera1 = c1;
    camera2 = c2;
    const std::shared_ptr<Chunk> chunk = c1->chunk();
    const std::shared_ptr<Frame> frame = chunk ? chunk->frame() : nullptr;
    const std::shared_ptr<PointCloud> cloud = frame ? frame->pointCloud() : nullptr;
    if (!cloud || !cloud->hasProjections(c1->key()) || !cloud->hasProjections(c2->key()))
        return;
    const std::shared_ptr<PointCloud::Projections> p1 = cloud->projections(c1->key());
    const std::shared_ptr<PointCloud::Projections> p2 = cloud->projections(c2->key());
    if (!p1 || !p2)
        return;
    std::vector<std::uint32_t> tracks;
    const std::vector<PointCloud::Projection>& second = p2->records();
    // Joins the two projection lists in one pass, relying on both ascending by track. The two
    // point vectors and tracks grow together, so index i means the same match in all of them.
    std::size_t cursor = 0;
    for (const PointCloud::Projection& a : p1->records()) {
        while (cursor < second.size() && second[cursor].track < a.track)
            ++cursor;
        if (cursor == second.size())
            break;
        if (second[cursor].track == a.track) {
            points1.push_back({a.x, a.y});
            points2.push_back({second[cursor].x, second[cursor].y});
            tracks.push_back(a.track);
        }
    }
    // Every match starts invalid; a valid point in the main list or in the shared group's list is
    // enough to turn it valid.
    matchValid.assign(tracks.size(), 0);
    joinValid(cloud->points().get(), tracks, matchValid);
    const std::shared_ptr<CameraGroup> group = c1->group();
    if (group && group == c2->group())
        joinValid(cloud->groupPoints(group->key()).get(), tracks, matchValid);
}

void MatchesWnd::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), height()), QApplication::palette().color(QPalette::Window));
    if (!camera1 || !camera2)
        return;
    // Camera sizes, not image sizes: the points are in the camera's pixels, and the image shown
    // may be a smaller thumbnail stretched into the same rectangle.
    const std::int64_t W1 = camera1->base()->width(), H1 = camera1->base()->height();
    const std::int64_t W2 = camera2->base()->width(), H2 = camera2->base()->height();
    QRect area = rect();
    area.setLeft(area.left() + 6);
    const int mid = (area.top() + area.bottom()) / 2;
    // Keeps a gap between the photos. The upper one is fitted against its bottom and the lower one
    // against its top, so both sit next to the gap and the lines stay short.
    const QRect upper(QPoint(area.left(), area.top()), QPoint(area.right(), mid - 3));
    const QRect lower(QPoint(area.left(), mid + 3), QPoint(area.right(), area.bottom()));
    const QRect r1 = fitImageRect(upper, W1, H1, 0);
    const QRect r2 = fitImageRect(lower, W2, H2, 1);
    drawImageOrFrame(painter, r1, image1);
    drawImageOrFrame(painter, r2, image2);
    // A camera without image size has nowhere to map its points.
    if (W1 <= 0 || H1 <= 0 || W2 <= 0 || H2 <= 0 || r1.isEmpty() || r2.isEmpty())
        return;
    const QPen validPen(QColor(0, 0, 255), 0), invalidPen(QColor(255, 0, 0), 0);
    const std::size_t n = std::min({points1.size(), points2.size(), matchValid.size()});
    for (std::size_t i = 0; i < n; ++i) {
        // Scales from camera pixels to the fitted rectangle: x = 250 of 1000 in a rectangle 125
        // wide starting at 37 gives 31.25 + 37 = 68.25, drawn at 68.
        const int X1 = int(float(r1.width()) * points1[i][0] / float(W1) + float(r1.left()));
        const int Y1 = int(float(r1.height()) * points1[i][1] / float(H1) + float(r1.top()));
        const int X2 = int(float(r2.width()) * points2[i][0] / float(W2) + float(r2.left()));
        const int Y2 = int(float(r2.height()) * points2[i][1] / float(H2) + float(r2.top()));
        painter.setPen(matchValid[i] ? validPen : invalidPen);
        painter.drawLine(X1, Y1, X2, Y2);
    }
}

// ---- The dialog ----

MatchesDialog::MatchesDialog(const std::shared_ptr<Workspace>& workspace, QWidget* parent)
    : QDialog(parent), workspace_(workspace) {
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMaximizeButtonHint);
    resize(655, 458);
    setWindowTitle(trMatches("Matches"));

    referenceList = new QComboBox;
    photoList = new QTreeWidget;
    photoList->setRootIsDecorated(false);
    view = new MatchesWnd;
    auto* left = new QWidget;
    auto* leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->addWidget(referenceList);
    leftLayout->addWidget(photoList);
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->addWidget(left);
    splitter->addWidget(view);
    splitter->setStretchFactor(0, 0);
    splitter->setStretchFactor(1, 1);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(splitter);

    if (const std::shared_ptr<Chunk> chunk = workspace_ ? workspace_->activeChunk() : nullptr) {
        // Filled before any signal is connected: the first item added becomes current and would
        // otherwise start updateReference from the constructor.
        for (std::size_t i = 0; i < chunk->cameraCount(); ++i)
            if (const std::shared_ptr<CameraBase> camera = chunk->cameraAt(i))
                referenceList->addItem(QString::fromStdString(camera->label()), uint(camera->key()));
        photoList->setHeaderLabels(
            {trMatches("Photo"), trMatches("Total"), trMatches("Valid"), trMatches("Invalid")});
        photoList->setSortingEnabled(true);
        photoList->sortByColumn(1, Qt::DescendingOrder);
    }
}

void MatchesDialog::setReferenceCamera(std::int32_t key) {
    // The key is searched as uint, the type it was stored with. Reading it back through toUInt and
    // a cast to int32 restores negative keys too: -1 is stored as 4294967295 and returns as -1.
    const int index = referenceList->findData(uint(key), Qt::UserRole, Qt::MatchExactly);
    if (index >= 0)
        referenceList->setCurrentIndex(index);
}

void MatchesDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // A dialog can be shown repeatedly, and connecting again would run each slot several times per
    // change. Connecting on the first show also lets setReferenceCamera be called beforehand
    // without filling the list twice.
    if (!connected_) {
        connected_ = true;
        connect(referenceList, qOverload<int>(&QComboBox::currentIndexChanged), this,
                &MatchesDialog::updateReference);
        connect(photoList, &QTreeWidget::itemSelectionChanged, this, &MatchesDialog::updateMatches);
        updateReference();
        for (int c = 0; c < 4; ++c)
            photoList->resizeColumnToContents(c);
    }
}

void MatchesDialog::updateReference() {
    // Comes before the checks, so each early return leaves an empty list rather than the rows of
    // the former reference.
    photoList->clear();
    const std::shared_ptr<Frame> frame = activeFrameOf(workspace_);
    if (!frame)
        return;
    const std::shared_ptr<Camera> ref = frame->camera(std::int32_t(referenceList->currentData().toUInt()));
    if (!ref)
        return;
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    if (!cloud || !cloud->hasProjections(ref->key()))
        return;
    const std::shared_ptr<PointCloud::Tracks> tracks = cloud->tracks();
    // One flag byte per track: 1 when the reference sees it, 2 when the main points hold a valid
    // point, 4 when the reference's group points do. Bit 1 has to be set first, as markValidTracks
    // touches only non-zero flags. Without a track list the vector is empty and no photo gets a
    // row.
    std::vector<std::uint8_t> flags(tracks ? tracks->records().size() : 0, 0);
    if (const std::shared_ptr<PointCloud::Projections> own = cloud->projections(ref->key()))
        for (const PointCloud::Projection& p : own->records())
            if (p.track < flags.size())
                flags[p.track] |= 1;
    markValidTracks(cloud->points().get(), flags, 2);
    if (const std::shared_ptr<CameraGroup> group = ref->group())
        markValidTracks(cloud->groupPoints(group->key()).get(), flags, 4);

    QList<QTreeWidgetItem*> rows;
    for (const std::shared_ptr<Camera>& other : frame->camerasByKeys(cloud->cameraKeys())) {
        if (!other || other == ref)
            continue;
        const std::shared_ptr<PointCloud::Projections> projections = cloud->projections(other->key());
        if (!projections)
            continue;
        // Group points count only for a camera of the same group. A track flagged 1 | 4 = 5 gives
        // 5 & 6 = 4, valid, inside the group, but 5 & 2 = 0, invalid, outside it. When neither
        // camera has a group, bit 4 was never set and the wider mask changes nothing.
        const std::uint8_t validBits = sameGroup(*other, *ref) ? 2 | 4 : 2;
        int total = 0, valid = 0;
        for (const PointCloud::Projection& p : projections->records()) {
            if (p.track >= flags.size() || !flags[p.track])
                continue;
            ++total;
            valid += (flags[p.track] & validBits) != 0;
        }
        if (total == 0)
            continue;
        auto* row = new QTreeWidgetItem;
        row->setText(0, QString::fromStdString(other->label()));
        row->setData(0, Qt::UserRole, uint(other->key()));
        // Stored as numbers, not text, so the columns sort by value: as text "20" would come after
        // "120".
        row->setData(1, Qt::DisplayRole, total);
        row->setData(2, Qt::DisplayRole, valid);
        row->setData(3, Qt::DisplayRole, total - valid);
        rows.push_back(row);
    }
    // The tree takes ownership of the rows here; the clear() at the next update deletes them.
    photoList->addTopLevelItems(rows);
    updateMatches();
}

void MatchesDialog::updateMatches() {
    const std::shared_ptr<Frame> frame = activeFrameOf(workspace_);
    if (!frame)
        return;
    const std::shared_ptr<Camera> c1 = frame->camera(std::int32_t(referenceList->currentData().toUInt()));
    // With no current row c2 is null, and setMatches then keeps the pair it already shows.
    const QTreeWidgetItem* row = photoList->currentItem();
    const std::shared_ptr<Camera> c2 =
        row ? frame->camera(std::int32_t(row->data(0, Qt::UserRole).toUInt())) : nullptr;
    view->setMatches(c1, c2);
}
