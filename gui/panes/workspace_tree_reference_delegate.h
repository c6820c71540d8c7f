// The item delegate of the reference tables: every editor is a one-line text field, and the cells
// after the first show doubles in fixed notation (6 decimals before column 5, 3 from it on) in
// the view's locale, right-aligned.
#pragma once

#include <QStyledItemDelegate>

class TreeReferenceDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit TreeReferenceDelegate(QObject* parent = nullptr);

    // The default factory's editor for text, whatever the value's type; none for an invalid index.
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};
