/*
 * Shows the scene's photos as a tree with a preview below it and writes the tree's selection back
 * to the photos. A document signal reaches PaneWorkspace::refresh, which rebuilds the tree; the
 * tree then emits signal_open_thumb, and the preview loads that photo's thumbnail and repaints.
 * Tree items hold plain pointers to photos the document's groups own, so a rebuild has to follow a
 * change of the photo list before an item is used again. The preview instead copies what it needs
 * and keeps no pointer.
 */
#include "lens/gui/pane_workspace.h"

#include <algorithm>

#include <QAction>
#include <QContextMenuEvent>
#include <QEvent>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMenu>
#include <QPainter>
#include <QSplitter>
#include <QToolBar>
#include <QVBoxLayout>

#include "document/image_operations/image_resampling.h"
#include "foundation/image_properties.h"
#include "lens/lens_document.h"
#include "lens/scene.h"

namespace lens {

namespace {
// Stored in column 0 as void*, and photoOf has to read it back as exactly that type.
constexpr int kPhotoRole = Qt::UserRole;
constexpr int kMargin = 5;
}  // namespace

CPaneWrapper::CPaneWrapper(QWidget* parent) : QWidget(parent) {
    layout_ = new QVBoxLayout(this);
    layout_->setSpacing(0);
    layout_->setContentsMargins(0, 0, 0, 0);
}

void CPaneWrapper::addWidget(QWidget* widget) {
    layout_->addWidget(widget, 0);
}

TreeWorkspace::TreeWorkspace(Scene& scene, QAction* addPhotos, QAction* removePhotos, QWidget* parent)
    : QTreeWidget(parent), scene_(scene), addPhotos_(addPhotos), removePhotos_(removePhotos) {
    setRootIsDecorated(true);
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Plain);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setColumnCount(3);
    setColumnWidth(0, 80);
    setColumnWidth(1, 80);
    setTextElideMode(Qt::ElideMiddle);
    retranslate();
    connect(this, &QTreeWidget::itemActivated, this, &TreeWorkspace::onItemActivated);
    connect(this, &QTreeWidget::currentItemChanged, this, &TreeWorkspace::onCurrentItemChanged);
    connect(this, &QTreeWidget::itemSelectionChanged, this, &TreeWorkspace::onSelectionChanged);
}

void TreeWorkspace::retranslate() {
    setHeaderLabels({tr("File"), tr("Size"), tr("Points")});
}

void TreeWorkspace::changeEvent(QEvent* event) {
    // Sets the header texts anew in the new language; the event still goes on to the base class.
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QTreeWidget::changeEvent(event);
}

// The null stored on group items makes them look like no item at all, so callers need just one
// check.
LensPhoto* TreeWorkspace::photoOf(const QTreeWidgetItem* item) {
    return item ? static_cast<LensPhoto*>(item->data(0, kPhotoRole).value<void*>()) : nullptr;
}

void TreeWorkspace::refresh() {
    // The rebuild loses the current item without a signal: the photo that was current is made
    // current again if it stayed, and the preview told either way, or it would keep showing a
    // photo that was removed. The old pointer is only compared, never followed.
    const LensPhoto* wasCurrent = photoOf(currentItem());
    QTreeWidgetItem* current = nullptr;
    // Keeps clear() and setSelected() from emitting itemSelectionChanged. Otherwise
    // onSelectionChanged would run on a half-built tree and overwrite the flags that the loop
    // below is still reading.
    const bool blocked = blockSignals(true);
    clear();
    for (const LensGroupPtr& group : scene_.document().groups) {
        auto* groupItem = new QTreeWidgetItem(this);
        groupItem->setText(0, QString::fromStdString(group->label()));
        QFont bold = groupItem->font(0);
        bold.setWeight(QFont::Bold);
        groupItem->setFont(0, bold);
        groupItem->setData(0, kPhotoRole, QVariant::fromValue<void*>(nullptr));
        groupItem->setExpanded(true);
        for (const LensPhotoPtr& photo : group->photos) {
            auto* item = new QTreeWidgetItem(groupItem);
            item->setText(0, QString::fromStdString(photo->fileName()));
            item->setData(0, kPhotoRole, QVariant::fromValue<void*>(photo.get()));
            item->setSelected(photo->selected != 0);
            if (wasCurrent && photo.get() == wasCurrent)
                current = item;
        }
    }
    // NoUpdate moves the current item without touching the selection just restored from the flags.
    if (current)
        setCurrentItem(current, 0, QItemSelectionModel::NoUpdate);
    // Puts back the earlier state rather than plain false, so a caller that had blocked the
    // signals keeps them blocked.
    blockSignals(blocked);
    for (int g = 0; g < topLevelItemCount(); ++g) {
        QTreeWidgetItem* groupItem = topLevelItem(g);
        for (int p = 0; p < groupItem->childCount(); ++p) {
            QTreeWidgetItem* item = groupItem->child(p);
            const LensPhoto* photo = photoOf(item);
            item->setText(0, QString::fromStdString(photo->fileName()));
            item->setText(1, QStringLiteral("%1x%2").arg(photo->width()).arg(photo->height()));
            item->setText(2, QString::number(photo->corners.size()));
            // The whole path, as refusals name it, wherever the name is elided.
            for (int column = 0; column < 3; ++column)
                item->setToolTip(column, QString::fromStdString(photo->path));
        }
    }
    // Sizes the columns by content first, because fitColumns takes the width of the size column as
    // it finds it.
    if (topLevelItemCount() > 0)
        for (int column = 0; column < 3; ++column)
            resizeColumnToContents(column);
    fitColumns();
    // Null when the photo is gone or a group was current, which empties the preview.
    Q_EMIT signal_open_thumb(photoOf(current));
}

void TreeWorkspace::fitColumns() {
    if (topLevelItemCount() == 0)
        return;
    // Long file names are elided rather than push the size and point count out of sight. The last
    // column stretches over what is left: the room counts its own need, not its stretched width.
    const int lastNeed = std::max(sizeHintForColumn(2), header()->sectionSizeHint(2));
    const int room = viewport()->width() - columnWidth(1) - lastNeed;
    // With a viewport of 200, a size column of 80 and a last need of 50, the room is 70: names
    // needing 150 get 70. At a viewport of 180 the room is 50 and the least width of 60 wins, so
    // the columns may then exceed the viewport.
    setColumnWidth(0, std::max(kLeastFileColumn, std::min(sizeHintForColumn(0), room)));
}

void TreeWorkspace::resizeEvent(QResizeEvent* event) {
    QTreeWidget::resizeEvent(event);
    fitColumns();
}

// Writes the flags of all photos in the tree, not just the changed ones. Selecting a group item
// leaves its photos' flags to their own items.
void TreeWorkspace::onSelectionChanged() {
    for (int g = 0; g < topLevelItemCount(); ++g) {
        QTreeWidgetItem* groupItem = topLevelItem(g);
        for (int p = 0; p < groupItem->childCount(); ++p)
            if (LensPhoto* photo = photoOf(groupItem->child(p)))
                photo->selected = groupItem->child(p)->isSelected() ? 1 : 0;
    }
}

// Activating a group item emits nothing.
void TreeWorkspace::onItemActivated(QTreeWidgetItem* item, int) {
    if (LensPhoto* photo = photoOf(item))
        Q_EMIT signal_open_photo(photo);
}

void TreeWorkspace::onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem*) {
    Q_EMIT signal_open_thumb(photoOf(current));
}

void TreeWorkspace::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    // A photo item offers removal; a group item or empty space offers adding, since photoOf gives
    // null for both.
    menu.addAction(photoOf(itemAt(viewport()->mapFrom(this, event->pos()))) ? removePhotos_ : addPhotos_);
    menu.exec(event->globalPos());
}

PreviewWnd::PreviewWnd(QWidget* parent) : QFrame(parent) {
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Plain);
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

// Every refresh of the tree ends up here, so the check for the same path and layer spares reading
// the thumbnail again at each document change. The old thumbnail is dropped before the new one is
// read, so a failed read leaves the outline and not the previous photo's picture.
void PreviewWnd::onOpenThumb(LensPhoto* photo) {
    if (!photo) {
        shown_ = false;
        path_.clear();
        thumbnail_ = QImage();
        update();
        return;
    }
    if (shown_ && photo->path == path_ && photo->layer == layer_)
        return;
    shown_ = true;
    path_ = photo->path;
    layer_ = photo->layer;
    fileName_ = QString::fromStdString(photo->fileName());
    meta_ = photo->meta;
    width_ = photo->width();
    height_ = photo->height();
    thumbnail_ = QImage();
    std::unique_ptr<::image<unsigned char>> picture =
        photo->thumbnail(ChannelLayout::fromPreset(ChannelLayout::RGB));
    // Format_RGB888 below takes three bytes per pixel, so a picture with another channel count
    // counts as not available.
    if (picture && picture->channels == 3) {
        const int orientation = imageProperty(meta_, ImageKey::Orientation, TypedValue()).toInt();
        // Orientations 3, 6 and 8 are the pure rotations; other values, the mirrored ones
        // included, leave the picture as stored.
        const int angle = orientation == 3 ? 180 : orientation == 6 ? 90 : orientation == 8 ? 270 : 0;
        if (angle != 0)
            if (std::unique_ptr<::image<unsigned char>> turned = rotateImage(picture.get(), angle))
                picture = std::move(turned);
        // This QImage constructor merely refers to the pixels, which are freed with `picture` at
        // the end of the block; copy() gives the thumbnail its own.
        thumbnail_ = QImage(picture->data, int(picture->width), int(picture->height),
                            qsizetype(picture->stride), QImage::Format_RGB888)
                         .copy();
    }
    update();
}

QString PreviewWnd::details() const {
    const std::string date = imageProperty(meta_, ImageKey::DateTime, TypedValue()).toString();
    return QStringLiteral("Dimensions: %1 x %2\nDate/Time: %3")
        .arg(width_)
        .arg(height_)
        .arg(QString::fromStdString(date));
}

// The text block at the bottom: the file name in bold over the two lines of details.
QRect PreviewWnd::textRect() const {
    const QRect area = contentsRect();
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    const QRect inner = area.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    const int height = QFontMetrics(bold).boundingRect(inner, Qt::AlignLeft, fileName_).height() +
                       QFontMetrics(font()).boundingRect(inner, Qt::AlignLeft, details()).height();
    // QRect::bottom() is the last row inside, hence the + 1: with an inner bottom of 94 and a
    // height of 45 the block starts at 50 and ends on row 94.
    return QRect(inner.left(), inner.bottom() + 1 - height, inner.width(), height);
}

QRect PreviewWnd::pictureRect() const {
    if (!shown_)
        return QRect();
    const QRect area = contentsRect();
    const QRect text = textRect();
    // Both corners belong to the rectangle, so the extra - 1 leaves ten free rows: with the text
    // at 50 the space ends at 39.
    const QRect space(QPoint(area.left() + kMargin, area.top() + kMargin),
                      QPoint(area.right() - kMargin, text.top() - 10 - 1));
    // Without a thumbnail the photo's own dimensions give the outline its proportions.
    const QSize own = thumbnail_.isNull() ? QSize(width_, height_) : thumbnail_.size();
    // A pane too small to leave room above the text gives an empty rectangle, and paintEvent then
    // draws the text alone.
    if (own.isEmpty() || space.isEmpty())
        return QRect();
    // Kept in proportion and never enlarged.
    const QSize fitted = own.width() <= space.width() && own.height() <= space.height()
                             ? own
                             : own.scaled(space.size(), Qt::KeepAspectRatio);
    // Centred in the space: 4000 x 3000 in a space of 190 x 100 becomes 133 x 100, set in by (190
    // - 133) / 2 = 28 pixels from the left.
    return QRect(space.left() + (space.width() - fitted.width()) / 2,
                 space.top() + (space.height() - fitted.height()) / 2, fitted.width(), fitted.height());
}

void PreviewWnd::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    QPainter painter(this);
    painter.fillRect(contentsRect(), Qt::white);
    if (!shown_)
        return;
    const QRect text = textRect();
    QFont bold = font();
    bold.setWeight(QFont::Bold);
    // Splits the block from textRect: the name takes this height and the details get the rest.
    const int boldHeight = QFontMetrics(bold).boundingRect(text, Qt::AlignLeft, fileName_).height();
    painter.setPen(Qt::black);
    painter.setFont(bold);
    painter.drawText(QRect(text.left(), text.top(), text.width(), boldHeight), Qt::AlignLeft, fileName_);
    painter.setFont(font());
    painter.drawText(QRect(text.left(), text.top() + boldHeight, text.width(), text.height() - boldHeight),
                     Qt::AlignLeft, details());
    const QRect picture = pictureRect();
    if (picture.isEmpty())
        return;
    if (!thumbnail_.isNull()) {
        painter.drawImage(picture, thumbnail_);
    } else {
        // drawRect's outline reaches one pixel beyond the given width and height, so both are
        // reduced to stay inside the picture's place.
        painter.drawRect(picture.adjusted(0, 0, -1, -1));
        painter.drawText(picture, Qt::AlignCenter, QStringLiteral("Preview\nnot available"));
    }
}

PaneWorkspace::PaneWorkspace(Scene& scene, QAction* addPhotos, QAction* removePhotos, QWidget* parent)
    : QDockWidget(parent) {
    auto* wrapper = new CPaneWrapper(this);
    auto* toolBar = new QToolBar(QStringLiteral("Actions"), wrapper);
    toolBar->setIconSize(QSize(16, 16));
    toolBar->addAction(addPhotos);
    toolBar->addAction(removePhotos);
    auto* splitter = new QSplitter(Qt::Vertical, wrapper);
    tree_ = new TreeWorkspace(scene, addPhotos, removePhotos, splitter);
    preview_ = new PreviewWnd(splitter);
    splitter->addWidget(tree_);
    splitter->addWidget(preview_);
    wrapper->addWidget(toolBar);
    wrapper->addWidget(splitter);
    setWidget(wrapper);
    documentReset.connect(this, &PaneWorkspace::refresh);
    documentChanged.connect(this, &PaneWorkspace::refresh);
    // Connected before the first refresh, so that the preview hears the signal this refresh emits.
    connect(tree_, &TreeWorkspace::signal_open_thumb, preview_, &PreviewWnd::onOpenThumb);
    refresh();
}

// Disconnects while the tree still exists, so that no document signal calls refresh during the
// teardown that follows.
PaneWorkspace::~PaneWorkspace() {
    documentReset.disconnect(this);
    documentChanged.disconnect(this);
}

void PaneWorkspace::refresh() {
    tree_->refresh();
}

}  // namespace lens
