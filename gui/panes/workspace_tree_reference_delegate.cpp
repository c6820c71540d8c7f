#include "gui/panes/workspace_tree_reference_delegate.h"

#include <QItemEditorFactory>
#include <QMetaType>
#include <QVariant>

TreeReferenceDelegate::TreeReferenceDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QWidget* TreeReferenceDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                             const QModelIndex& index) const {
    if (!index.isValid())
        return nullptr;
    return QItemEditorFactory::defaultFactory()->createEditor(QMetaType::QString, parent);
}

void TreeReferenceDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // Every view-item option of this Qt carries the text and alignment fields (its version
    // numbering starts again at 1), so no version test is needed.
    if (index.column() == 0)
        return;
    const QVariant value = index.data(Qt::DisplayRole);
    if (!value.isValid() || value.isNull())
        return;
    if (value.typeId() == QMetaType::Double) {
        option->features |= QStyleOptionViewItem::HasDisplay;
        option->text = option->locale.toString(value.toDouble(), 'f', index.column() < 5 ? 6 : 3);
    }
    option->displayAlignment = Qt::AlignRight;
}
