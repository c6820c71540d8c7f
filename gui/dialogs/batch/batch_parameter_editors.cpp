/*
 * Gives a batch parameter an editor fitted to its value and carries that value both ways. The
 * delegate asks parameterOf_ for the parameter behind a cell; createEditor picks a widget by the
 * value's type, the choices and the path flag, setEditorData loads it from the parameter, and
 * setModelData stores the result and rewrites the cell. The parameter holds the real value, the
 * cell just a text for it. What a widget's button or list changes stays in the widget until
 * setModelData runs.
 */
#include "gui/dialogs/batch/batch_parameter_editors.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QToolButton>

#include "commands/batch_parameter.h"
#include "gui/dialogs/coordinate_system_combo.h"
#include "gui/dialogs/select_classes_dialog.h"
#include "gui/shell/file_dialogs.h"

QVariant coordinateSystemToVariant(const CoordinateSystem& system) {
    return QVariant::fromValue(system);
}

CoordinateSystem coordinateSystemFromVariant(const QVariant& value) {
    // Tests for exactly this type instead of asking for a conversion, so the int 5 or an invalid
    // variant gives a default CoordinateSystem.
    if (value.metaType() == QMetaType::fromType<CoordinateSystem>())
        return value.value<CoordinateSystem>();
    return CoordinateSystem();
}

namespace batch_parameter_editors {

// The "..." button beside an editor's line edit: 20 pixels wide, as tall as the row.
QToolButton* dotsButton(QWidget* parent, QHBoxLayout* layout, QLineEdit* edit) {
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* button = new QToolButton(parent);
    button->setText(QStringLiteral("..."));
    button->setFixedWidth(20);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    layout->addWidget(edit);
    layout->addWidget(button);
    // The view gives focus to the outer widget, which has nothing to type into; the proxy passes
    // it on to the line edit.
    parent->setFocusProxy(edit);
    parent->setFocusPolicy(edit->focusPolicy());
    return button;
}

// The set sorts the codes and drops duplicates: 6, 2, 6 becomes 2, 6.
std::set<int> classesOf(const QVariant& value) {
    std::set<int> classes;
    for (const QVariant& element : value.toList())
        classes.insert(element.toInt());
    return classes;
}

// An empty set still gives a variant of list type, which createEditor needs to pick the class
// selector the next time.
QVariant classesVariant(const std::set<int>& classes) {
    QVariantList list;
    for (const int code : classes)
        list << code;
    return list;
}

}  // namespace batch_parameter_editors

// ---- BatchProcessPathEditor

BatchProcessPathEditor::BatchProcessPathEditor(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    edit_ = new QLineEdit(this);
    button_ = batch_parameter_editors::dotsButton(this, layout, edit_);
    connect(button_, &QToolButton::clicked, this, &BatchProcessPathEditor::buttonClicked);
}

QString BatchProcessPathEditor::text() const {
    return edit_->text();
}

void BatchProcessPathEditor::setText(const QString& text) {
    edit_->setText(text);
}

// mode, caption and filter have to be set before a click; createEditor does so right after making
// the editor. A mode other than 0, 1 or 2 opens nothing, and chosen stays empty, which keeps the
// path as a cancelled dialog does.
void BatchProcessPathEditor::buttonClicked() {
    QString chosen;
    if (mode == 0)
        chosen = chooseOpenFile(this, caption, QString(), filter);
    else if (mode == 1)
        // The batch asks about every job's files when it starts.
        chosen = chooseSaveFile(this, caption, QString(), filter, nullptr, {},
                                dialog_paths::SaveNaming::ExtensionWhenBare, false);
    else if (mode == 2)
        chosen = chooseDirectory(this, caption, QString(), QFileDialog::ShowDirsOnly);
    if (!chosen.isEmpty())
        edit_->setText(chosen);
}

// ---- BatchProcessPointClassesSelector

BatchProcessPointClassesSelector::BatchProcessPointClassesSelector(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    edit_ = new QLineEdit(this);
    // The text is made from classes_ and is not parsed back, so typing is blocked and the dialog
    // is the way to change the set.
    edit_->setReadOnly(true);
    button_ = batch_parameter_editors::dotsButton(this, layout, edit_);
    connect(button_, &QToolButton::clicked, this, &BatchProcessPointClassesSelector::buttonClicked);
    setClasses({});
}

void BatchProcessPointClassesSelector::setClasses(const std::set<int>& classes) {
    classes_ = classes;
    edit_->setText(pointClassesText(classes_));
}

void BatchProcessPointClassesSelector::buttonClicked() {
    SelectClassesDialog dialog(this);
    dialog.classes = classes_;
    if (dialog.exec() == QDialog::Accepted)
        setClasses(dialog.classes);
}

// ---- BatchProcessCoordinateSystemSelector

BatchProcessCoordinateSystemSelector::BatchProcessCoordinateSystemSelector(QWidget* parent)
    : QComboBox(parent) {
    // activated is sent for a choice by the user and not for changes made in code, so filling the
    // list in setCoordinateSystem() does not call the slot.
    connect(this, qOverload<int>(&QComboBox::activated), this,
            &BatchProcessCoordinateSystemSelector::onCoordinatesChanged);
}

void BatchProcessCoordinateSystemSelector::setCoordinateSystem(const CoordinateSystem& system) {
    system_ = system;
    fillCoordinateSystemCombo(this, system_, Datum(), false);
}

void BatchProcessCoordinateSystemSelector::onCoordinatesChanged() {
    system_ = selectedCoordinateSystem(this, system_, Datum(), false);
}

// ---- BatchProcessDelegate

BatchProcessDelegate::BatchProcessDelegate(ParameterOf parameterOf, QObject* parent)
    : QItemDelegate(parent), parameterOf_(std::move(parameterOf)) {}

QSize BatchProcessDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QItemDelegate::sizeHint(option, index) + QSize(3, 4);
}

QWidget* BatchProcessDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                            const QModelIndex& index) const {
    // Calling an empty std::function throws, so it is tested first. Without a parameter the null
    // editor keeps the view from opening one on the cell.
    BatchParameter* parameter = parameterOf_ ? parameterOf_(index) : nullptr;
    if (!parameter)
        return nullptr;
    const QVariant& value = parameter->currentValue;
    // By the exact type: a QStringList value would convert to a list too.
    if (value.metaType() == QMetaType::fromType<CoordinateSystem>())
        return new BatchProcessCoordinateSystemSelector(parent);
    if (value.metaType() == QMetaType::fromType<QVariantList>())
        return new BatchProcessPointClassesSelector(parent);
    // Choices win over the path flag and the bool type: a bool parameter with its own choices
    // shows those and not Yes and No.
    if (parameter->choiceTexts.isEmpty()) {
        if (parameter->isPath) {
            auto* editor = new BatchProcessPathEditor(parent);
            editor->mode = parameter->pathMode;
            editor->caption = parameter->dialogCaption;
            editor->filter = parameter->fileFilter;
            return editor;
        }
        if (value.metaType() == QMetaType::fromType<bool>()) {
            auto* combo = new QComboBox(parent);
            combo->addItem(QCoreApplication::translate("BatchJobDialog", "Yes"), true);
            combo->addItem(QCoreApplication::translate("BatchJobDialog", "No"), false);
            return combo;
        }
        return QItemDelegate::createEditor(parent, option, index);
    }
    auto* combo = new QComboBox(parent);
    for (int i = 0; i < parameter->choiceTexts.size() && i < parameter->choiceValues.size(); ++i)
        combo->addItem(parameter->choiceTexts[i], parameter->choiceValues[i]);
    return combo;
}

void BatchProcessDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    BatchParameter* parameter = parameterOf_ ? parameterOf_(index) : nullptr;
    if (!parameter)
        return;
    const QVariant& value = parameter->currentValue;
    // The coordinate selector is itself a QComboBox, so it has to be tested before the plain
    // combo, here and in setModelData. In the other order the combo branch would take it and its
    // system would not be set.
    if (auto* selector = qobject_cast<BatchProcessCoordinateSystemSelector*>(editor)) {
        selector->setCoordinateSystem(coordinateSystemFromVariant(value));
    } else if (auto* classes = qobject_cast<BatchProcessPointClassesSelector*>(editor)) {
        classes->setClasses(batch_parameter_editors::classesOf(value));
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // A value without an entry gives -1, and the first entry is shown. A commit then stores
        // that entry's value: 7 with the choices 1 and 4 becomes 1.
        const int found = combo->findData(value);
        combo->setCurrentIndex(found >= 0 ? found : 0);
    } else if (auto* path = qobject_cast<BatchProcessPathEditor*>(editor)) {
        path->setText(value.toString());
    } else {
        QItemDelegate::setEditorData(editor, index);
    }
}

void BatchProcessDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                        const QModelIndex& index) const {
    BatchParameter* parameter = parameterOf_ ? parameterOf_(index) : nullptr;
    if (!parameter)
        return;
    QString text;
    if (auto* selector = qobject_cast<BatchProcessCoordinateSystemSelector*>(editor)) {
        parameter->setValue(coordinateSystemToVariant(selector->coordinateSystem()));
        text = QString::fromUtf8(selector->coordinateSystem().name().c_str());
    } else if (auto* classes = qobject_cast<BatchProcessPointClassesSelector*>(editor)) {
        parameter->setValue(batch_parameter_editors::classesVariant(classes->classes()));
        text = pointClassesText(classes->classes());
    } else if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        parameter->setValue(combo->currentData());
        text = parameter->valueText();
    } else if (auto* path = qobject_cast<BatchProcessPathEditor*>(editor)) {
        parameter->setValue(path->text());
        text = parameter->valueText();
    } else {
        // The base class writes the typed text to the cell, from where it is read back. A listener
        // to the model can thus hear of a change while the parameter still has its old value.
        QItemDelegate::setModelData(editor, model, index);
        // The parameter keeps its type: a typed text becomes the parameter's number.
        const QVariant edited = model->data(index, Qt::EditRole);
        // Text that is no number converts to 0, so abc typed for an int stores 0. A type without a
        // branch keeps its value.
        const QMetaType type = parameter->currentValue.metaType();
        if (type == QMetaType::fromType<int>())
            parameter->setValue(edited.toInt());
        else if (type == QMetaType::fromType<double>())
            parameter->setValue(edited.toDouble());
        else if (type == QMetaType::fromType<QString>())
            parameter->setValue(edited.toString());
        else if (type == QMetaType::fromType<float>())
            parameter->setValue(edited.toFloat());
        text = parameter->valueText();
    }
    // Comes after setValue, so a listener to this change finds the new value in the parameter. It
    // also replaces the raw typed text with the parameter's own form.
    model->setData(index, text, Qt::EditRole);
}
