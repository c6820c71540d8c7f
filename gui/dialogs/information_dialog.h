// A read-only two-column tree of facts about one document item: a chunk's summary with the
// processing parameters read back from its products' metadata, a camera's photo facts per frame,
// or a marker's reprojection error per camera. One filler is called once, before the dialog runs.
#pragma once

#include <memory>

#include <QDialog>
#include <QString>
#include <QTreeWidgetItem>

class CameraBase;
class Chunk;
class MarkerBase;
class QDialogButtonBox;
class QTreeWidget;
class QVBoxLayout;

class InformationDialog : public QDialog {
    Q_OBJECT

public:
    // Every item of the tree. Sorting compares the user-role data of the sort column; items
    // without such data, or with data of different types, compare as neither before nor after.
    class TreeItem : public QTreeWidgetItem {
    public:
        TreeItem() : QTreeWidgetItem(0) {}
        ~TreeItem() override;
        bool operator<(const QTreeWidgetItem& other) const override;
    };

    explicit InformationDialog(QWidget* parent = nullptr);

    // The chunk's counts and the active frame's products with their processing parameters.
    void chunkInfo(const std::shared_ptr<Chunk>& chunk);
    // One section per frame in which the camera has a photo: path, resolution and Exif facts.
    void photoInfo(const std::shared_ptr<CameraBase>& camera);
    // The marker's error on each camera it is placed on in the active frame, and their RMS.
    void markerInfo(const std::shared_ptr<MarkerBase>& marker);

    // The two largest non-zero units of the duration, smaller units truncated.
    static QString formatDuration(double seconds);

    // A bold, expanded section under parent, or at the top level without one.
    TreeItem* addSection(QTreeWidgetItem* parent, const QString& title);
    TreeItem* addRow(QTreeWidgetItem* parent, const QString& label, const QString& value);

    QVBoxLayout* verticalLayout = nullptr;
    QTreeWidget* treeInfo = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};
