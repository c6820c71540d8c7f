// The editors of the batch job editor's "Value" column. BatchProcessDelegate picks one by the
// BatchParameter behind the cell: a coordinate system combo, a point class field, a path field with
// its file dialog, a Yes/No combo, a combo of the parameter's choices, or the standard editor of
// the value's type; it writes the edited value back into the parameter, keeping the value's type,
// and refreshes the cell's text.
#pragma once

#include <functional>
#include <set>

#include <QComboBox>
#include <QItemDelegate>
#include <QString>
#include <QVariant>
#include <QWidget>

#include "crs/coordinate_system.h"

class BatchParameter;
class QLineEdit;
class QToolButton;

// A QVariant of the user type "CoordinateSystem" holding a copy of system.
QVariant coordinateSystemToVariant(const CoordinateSystem& system);
// The system a variant of that type holds; the empty system for any other variant.
CoordinateSystem coordinateSystemFromVariant(const QVariant& value);

// A line edit and a "..." button that opens the file or folder dialog of the mode.
class BatchProcessPathEditor : public QWidget {
    Q_OBJECT
public:
    explicit BatchProcessPathEditor(QWidget* parent = nullptr);
    QString text() const;
    QLineEdit* lineEdit() const { return edit_; }

    int mode = 0;  // 0 open a file, 1 save a file, 2 choose a folder
    QString caption;
    QString filter;

public Q_SLOTS:
    void setText(const QString& text);

private Q_SLOTS:
    // A chosen path replaces the text; a cancelled dialog leaves it.
    void buttonClicked();

private:
    QLineEdit* edit_;
    QToolButton* button_;
};

// A read-only line edit with the class names and a "..." button that opens the class chooser.
class BatchProcessPointClassesSelector : public QWidget {
    Q_OBJECT
public:
    explicit BatchProcessPointClassesSelector(QWidget* parent = nullptr);
    // The set, shown as pointClassesText.
    void setClasses(const std::set<int>& classes);
    const std::set<int>& classes() const { return classes_; }
    QLineEdit* lineEdit() const { return edit_; }

private Q_SLOTS:
    void buttonClicked();

private:
    std::set<int> classes_;
    QLineEdit* edit_;
    QToolButton* button_;
};

// The coordinate system combo (without local systems) over its selected system.
class BatchProcessCoordinateSystemSelector : public QComboBox {
    Q_OBJECT
public:
    explicit BatchProcessCoordinateSystemSelector(QWidget* parent = nullptr);
    // Stores the system and refills the combo with it selected.
    void setCoordinateSystem(const CoordinateSystem& system);
    const CoordinateSystem& coordinateSystem() const { return system_; }

private Q_SLOTS:
    void onCoordinatesChanged();

private:
    CoordinateSystem system_;
};

class BatchProcessDelegate : public QItemDelegate {
    Q_OBJECT
public:
    // The parameter of a "Value" cell, or null (a "Property" cell, a group heading): the editor
    // keeps the parameters and tells the delegate which one a cell stands for.
    using ParameterOf = std::function<BatchParameter*(const QModelIndex& index)>;

    BatchProcessDelegate(ParameterOf parameterOf, QObject* parent = nullptr);

    // The base size plus 3 pixels in width and 4 in height, so that the editors fit the rows.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override;

private:
    ParameterOf parameterOf_;
};
