/*
 * Attaches a helper to a tree view that widens one column when the model's contents change. Model
 * signals call schedule, which queues a single check on the event loop however many changes
 * arrive, and widen then measures the contents and sets the width.
 */
#include "gui/panes/label_column.h"

#include <QAbstractItemModel>
#include <QPointer>
#include <QTimer>
#include <QTreeView>

namespace {

// Coalesces a burst of model changes into one width check.
class ColumnWidener : public QObject {
public:
    ColumnWidener(QTreeView* view, int column) : QObject(view), view_(view), column_(column) {}

    void schedule() {
        if (pending_)
            return;
        pending_ = true;
        QTimer::singleShot(0, this, [this] {
            // Cleared first, so that a change arriving during the check can queue another one.
            pending_ = false;
            widen();
        });
    }

    void widen() {
        if (!view_ || !view_->model() || column_ >= view_->model()->columnCount())
            return;
        const int before = view_->columnWidth(column_);
        // The contents' width: the widest label among the rows the header measures, or the title.
        view_->resizeColumnToContents(column_);
        // Fitting to contents may also narrow: a column of 120 with contents of 90 is put back to
        // 120.
        if (view_->columnWidth(column_) < before)
            view_->setColumnWidth(column_, before);
    }

private:
    QPointer<QTreeView> view_;
    int column_;
    bool pending_ = false;
};

}  // namespace

void keepColumnWideEnough(QTreeView* view, int column) {
    QAbstractItemModel* model = view ? view->model() : nullptr;
    if (!model)
        return;
    // The view owns the helper as its child, so the connections below end with the view.
    auto* widener = new ColumnWidener(view, column);
    const auto schedule = [widener] { widener->schedule(); };
    QObject::connect(model, &QAbstractItemModel::modelReset, widener, schedule);
    QObject::connect(model, &QAbstractItemModel::rowsInserted, widener, schedule);
    QObject::connect(model, &QAbstractItemModel::layoutChanged, widener, schedule);
    QObject::connect(model, &QAbstractItemModel::headerDataChanged, widener, schedule);
    QObject::connect(model, &QAbstractItemModel::dataChanged, widener,
                     [widener, column](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                         if (topLeft.column() <= column && column <= bottomRight.column())
                             widener->schedule();
                     });
    widener->schedule();
}
