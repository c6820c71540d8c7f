// The record of an outside calibration, edited before the convert command turns it into the
// program's own: the format, the image size and a table of the format's parameters (only the
// value column is editable), filled from the settings or from a file of the format. Every shown
// value goes through six significant digits, so the record holds what the table shows.
#pragma once

#include <QDialog>
#include <QItemDelegate>

class QComboBox;
class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace lens {

class CmdConvert;

// Editors for the value column alone.
class ConvertTreeDelegate : public QItemDelegate {
    Q_OBJECT
public:
    using QItemDelegate::QItemDelegate;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
};

class ConvertDialog : public QDialog {
    Q_OBJECT
public:
    // Loads every field of the record from its "convert/..." setting (the record's value as the
    // default) and shows it.
    ConvertDialog(CmdConvert& command, QWidget* parent);

    // Format and size from the form into the record, then every field into the settings.
    void accept() override;

    // The combo on the record's format, the size edits, the format's rows and their values.
    void refresh();
    // The format's rows, values empty; a format outside 0 to 3 gives none.
    void buildRows(int type);
    void showValues();

public Q_SLOTS:
    void onTypeChanged();
    void onItemChanged(QTreeWidgetItem* item, int column);
    void onImport();

private:
    CmdConvert& command_;
    QComboBox* comboType_;
    QLineEdit* editImageWidth_;
    QLineEdit* editImageHeight_;
    QTreeWidget* treeParameters_;
};

}  // namespace lens
