// The Photos pane: the document's groups and photos in a tree above a preview of the current
// photo. The pane changes the document only through the photos' `selected` flags, which follow
// the tree's selection. GUI thread only.
#pragma once

#include <string>

#include <QDockWidget>
#include <QFrame>
#include <QImage>
#include <QTreeWidget>
#include <QWidget>

#include "document/records/sigslot.h"
#include "foundation/image.h"

class QAction;
class QVBoxLayout;

namespace lens {

class LensPhoto;
class Scene;

// A plain container: its widgets stacked without spacing or margins.
class CPaneWrapper : public QWidget {
    Q_OBJECT
public:
    explicit CPaneWrapper(QWidget* parent = nullptr);
    void addWidget(QWidget* widget);
    QSize sizeHint() const override { return QSize(200, 200); }

private:
    QVBoxLayout* layout_ = nullptr;
};

// One top-level item per group (its label in bold) and a child per photo with its file name,
// size and corner count; each photo item carries the photo in its user-role data.
class TreeWorkspace : public QTreeWidget {
    Q_OBJECT
public:
    // The two actions are offered by the context menu.
    TreeWorkspace(Scene& scene, QAction* addPhotos, QAction* removePhotos, QWidget* parent = nullptr);

    // Rebuilds the tree from the document, items selected as their photos' flags say; the photo that
    // was current stays current when it is still there, and signal_open_thumb tells which (null
    // when none).
    void refresh();
    // The photo of an item; null for a group item or none.
    static LensPhoto* photoOf(const QTreeWidgetItem* item);
    QSize sizeHint() const override { return QSize(200, 200); }

Q_SIGNALS:
    void signal_open_thumb(LensPhoto* photo);
    void signal_open_photo(LensPhoto* photo);

public Q_SLOTS:
    void onItemActivated(QTreeWidgetItem* item, int column);
    void onCurrentItemChanged(QTreeWidgetItem* current, QTreeWidgetItem* previous);

protected:
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    static constexpr int kLeastFileColumn = 60;  // pixels
    // The file column gives way (its names elided in the middle) so that the size and point
    // columns stay in sight.
    void fitColumns();
    void retranslate();
    void onSelectionChanged();

    Scene& scene_;
    QAction* addPhotos_;
    QAction* removePhotos_;
};

// The current photo's thumbnail, turned upright by its Exif orientation, above its file name,
// size and date; "Preview\nnot available" in an outline of its proportions without one.
class PreviewWnd : public QFrame {
    Q_OBJECT
public:
    explicit PreviewWnd(QWidget* parent = nullptr);
    QSize sizeHint() const override { return QSize(200, 100); }
    // The thumbnail shown; null without a photo or one that could not be read.
    const QImage& thumbnail() const { return thumbnail_; }
    bool hasPhoto() const { return shown_; }
    // Where the picture is drawn in the current size (empty without a photo).
    QRect pictureRect() const;

public Q_SLOTS:
    // Shows the photo; the one already shown (same path and layer) is not read again. Null shows
    // nothing.
    void onOpenThumb(LensPhoto* photo);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRect textRect() const;
    QString details() const;

    bool shown_ = false;
    std::string path_;
    int layer_ = 0;
    QString fileName_;
    int width_ = 0;
    int height_ = 0;
    ImageProperties meta_;
    QImage thumbnail_;
};

class PaneWorkspace : public QDockWidget, public sigslot::has_slots {
    Q_OBJECT
public:
    // The toolbar offers the two actions; the tree refreshes on both document signals.
    PaneWorkspace(Scene& scene, QAction* addPhotos, QAction* removePhotos, QWidget* parent = nullptr);
    ~PaneWorkspace() override;

    TreeWorkspace* tree() const { return tree_; }
    PreviewWnd* preview() const { return preview_; }

private:
    void refresh();

    TreeWorkspace* tree_ = nullptr;
    PreviewWnd* preview_ = nullptr;
};

}  // namespace lens
