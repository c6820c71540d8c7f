// One editable parameter of a batch job as the batch editor shows it: a label, a value, optional
// choices and path-editing hints, and child parameters. Commands own their records and hand out
// pointers to them; an invalid value marks a group.
#pragma once

#include <deque>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>
#include <QVariantMap>

#include "crs/coordinate_system.h"
#include "foundation/typed_value.h"

Q_DECLARE_METATYPE(CoordinateSystem)

class AbstractTask;
class TaskParamRow;

class BatchParameter {
public:
    BatchParameter(const QString& text = QString(), const QVariant& value = QVariant());

    // Each setter replaces only its own fields, so they may come in any order: a path setter
    // keeps the value, setValue keeps the path fields. An entry once made a path stays one.
    void setOpenFilePath(const QString& caption, const QString& filter);
    void setSaveFilePath(const QString& caption, const QString& filter);
    void setFolderPath(const QString& caption);
    const QString& setText(const QString& text);
    // Stored as given: no conversion, no check against the choices. An invalid value makes the
    // entry a group heading over its children.
    const QVariant& setValue(const QVariant& value);
    void addChoice(const QString& choiceText, const QVariant& choiceValue);
    void clearChoices();

    // The text the editor shows: the text of the matching choice (empty when none matches), a
    // boolean's choices included; without choices "Yes"/"No" for a boolean, a coordinate
    // system's name, a list as point class names, otherwise the value's own text.
    QString valueText() const;

    QStringList choiceTexts;
    QList<QVariant> choiceValues;
    bool isPath = false;
    int pathMode = 0;       // 0 file to open, 1 file to save, 2 folder; read only while isPath is set
    QString dialogCaption;  // of the path chooser; empty leaves it its own title
    QString fileFilter;     // "Description (*.ext);;..." of a file chooser; empty for a folder
    QString displayText;
    QVariant currentValue;
    QList<BatchParameter*> children;
};

// The translated names (context "PointClasses") of the classes 0 to 9 and 12 in the set, in
// class order, joined by ", "; "All" for an empty set.
QString pointClassesText(const std::set<int>& classes);

// The classes 0 to 9 and 12 in class order with their untranslated names (context
// "PointClasses").
const std::vector<std::pair<int, const char*>>& pointClassNames();

// A task parameter's value as the editors hold it: Int as int, Bool as bool, Count and UInt as
// the int of their 32 bits, Float as float, Double as double, Text as text, sets as lists of ints.
QVariant paramVariant(const TaskParamRow& row, const TypedValue& value);
TypedValue paramFromVariant(const TaskParamRow& row, const QVariant& value);

// The batch editor's entries of a command, made from its tasks' parameter rows: each entry gets
// the row's label and choices, translated in the row's context, and the task's value; groups
// take the children named. The records live as long as this object and keep their addresses.
class BatchEntries {
public:
    // An entry shows its row's label unless it names its own, in its group's context (where one
    // editor names a shared parameter in its own words).
    struct Entry {
        AbstractTask* task;
        const char* row;
        const char* label = nullptr;
    };
    // A group of entries under a labelled record; with a null label the entries stand at the top.
    // With a row given, the group's record is that row's entry (a switch over its children).
    struct Group {
        const char* context;
        const char* label;
        std::vector<Entry> entries;
        Entry row{nullptr, nullptr};
    };

    // Nothing built yet.
    bool empty() const { return records_.empty(); }

    // The rows of task the groups edit, by name.
    static std::set<std::string> editedRows(const std::vector<Group>& groups, const AbstractTask* task);

    // The records again from the tasks as they stand; the groups' records, in order.
    QList<BatchParameter*> build(const std::vector<Group>& groups);
    // The record of an entry by its row name (the first of that name), or null.
    BatchParameter* find(const char* row);
    // Each entry's record by its position among all entries of the last build (groups in order).
    BatchParameter& entry(std::size_t index) { return *bound_.at(index).first; }
    // The edited values back into the tasks, each checked against its row first: a refused value
    // leaves the task's value, and its message (naming the parameter) is returned and printed.
    std::vector<std::string> apply();

private:
    BatchParameter& record(std::size_t index, const QString& text, const QVariant& value);

    std::deque<BatchParameter> records_;
    std::vector<std::pair<BatchParameter*, Entry>> bound_;
};

// The values a parameter dialog edits, by row name: as paramVariant, except that Count and UInt
// rows come as qlonglong. Names without a row are left out.
QVariantMap dialogValues(const AbstractTask& task, const std::vector<const char*>& names);
// The named values back into the task through its rows; a name missing from values leaves the
// field as it is.
void applyDialogValues(AbstractTask& task, const QVariantMap& values, const std::vector<const char*>& names);
// applyDialogValues with each value checked against its row first: a refused value leaves the
// field as it is; the refusals' messages, in order.
std::vector<std::string> applyCheckedDialogValues(AbstractTask& task, const QVariantMap& values,
                                                  const std::vector<const char*>& names);

// The batch editor's record of an output file (or, with pathMode 0, a file to open): "Path"
// with its file filter.
void setPathRecord(BatchParameter& record, const std::string& path, const QString& filter, int pathMode = 1);
