#include "commands/batch_parameter.h"

#include <iostream>
#include <limits>

#include <QCoreApplication>

#include "tasks/task.h"
#include "tasks/task_params.h"

namespace batch_parameter {

struct PointClassName {
    int code;
    const char* name;
};

const PointClassName kPointClassNames[] = {
    {0, QT_TRANSLATE_NOOP("PointClasses", "Created (never classified)")},
    {1, QT_TRANSLATE_NOOP("PointClasses", "Unclassified")},
    {2, QT_TRANSLATE_NOOP("PointClasses", "Ground")},
    {3, QT_TRANSLATE_NOOP("PointClasses", "Low Vegetation")},
    {4, QT_TRANSLATE_NOOP("PointClasses", "Medium Vegetation")},
    {5, QT_TRANSLATE_NOOP("PointClasses", "High Vegetation")},
    {6, QT_TRANSLATE_NOOP("PointClasses", "Building")},
    {7, QT_TRANSLATE_NOOP("PointClasses", "Low Point (noise)")},
    {8, QT_TRANSLATE_NOOP("PointClasses", "Model Key-point (mass point)")},
    {9, QT_TRANSLATE_NOOP("PointClasses", "Water")},
    {12, QT_TRANSLATE_NOOP("PointClasses", "Overlap Points")},
};

}  // namespace batch_parameter

const std::vector<std::pair<int, const char*>>& pointClassNames() {
    static const std::vector<std::pair<int, const char*>> names = [] {
        std::vector<std::pair<int, const char*>> all;
        for (const batch_parameter::PointClassName& entry : batch_parameter::kPointClassNames)
            all.emplace_back(entry.code, entry.name);
        return all;
    }();
    return names;
}

QString pointClassesText(const std::set<int>& classes) {
    if (classes.empty())
        return QCoreApplication::translate("PointClasses", "All");
    QStringList names;
    for (const batch_parameter::PointClassName& entry : batch_parameter::kPointClassNames)
        if (classes.count(entry.code))
            names << QCoreApplication::translate("PointClasses", entry.name);
    return names.join(", ");
}

BatchParameter::BatchParameter(const QString& text, const QVariant& value)
    : displayText(text), currentValue(value) {}

void BatchParameter::addChoice(const QString& choiceText, const QVariant& choiceValue) {
    choiceTexts << choiceText;
    choiceValues << choiceValue;
}

void BatchParameter::setOpenFilePath(const QString& caption, const QString& filter) {
    isPath = true;
    pathMode = 0;
    dialogCaption = caption;
    fileFilter = filter;
}

void BatchParameter::setSaveFilePath(const QString& caption, const QString& filter) {
    isPath = true;
    pathMode = 1;
    dialogCaption = caption;
    fileFilter = filter;
}

void BatchParameter::setFolderPath(const QString& caption) {
    isPath = true;
    pathMode = 2;
    dialogCaption = caption;
    fileFilter.clear();
}

const QString& BatchParameter::setText(const QString& text) {
    displayText = text;
    return displayText;
}

const QVariant& BatchParameter::setValue(const QVariant& value) {
    currentValue = value;
    return currentValue;
}

void BatchParameter::clearChoices() {
    choiceTexts.clear();
    choiceValues.clear();
}

QString BatchParameter::valueText() const {
    if (choiceTexts.isEmpty()) {
        if (currentValue.metaType() == QMetaType::fromType<bool>())
            return QCoreApplication::translate("BatchJobDialog", currentValue.toBool() ? "Yes" : "No");
        if (currentValue.metaType() == QMetaType::fromType<CoordinateSystem>())
            return QString::fromUtf8(currentValue.value<CoordinateSystem>().name().c_str());
        if (currentValue.metaType() == QMetaType::fromType<QVariantList>()) {
            std::set<int> classes;
            for (const QVariant& element : currentValue.toList())
                classes.insert(element.toInt());
            return pointClassesText(classes);
        }
        return currentValue.toString();
    }
    for (int i = 0; i < choiceTexts.size() && i < choiceValues.size(); ++i)
        if (choiceValues[i] == currentValue)
            return choiceTexts[i];
    return QString();
}

QVariant paramVariant(const TaskParamRow& row, const TypedValue& value) {
    switch (row.kind) {
        case ParamKind::Int:
            return int(value.toInt());
        case ParamKind::Bool:
            return value.toBool();
        case ParamKind::Count:
            return int(countToInt32(value.toInt64()));
        case ParamKind::UInt:
            return int(std::int32_t(value.toUInt()));
        case ParamKind::Float:
            return value.toFloat();
        case ParamKind::Double:
            return value.toDouble();
        case ParamKind::Text:
            return QString::fromStdString(value.toString());
        case ParamKind::KeySet:
        case ParamKind::ClassSet: {
            QVariantList list;
            for (const std::int32_t element : value.toIntVector())
                list.append(int(element));
            return list;
        }
        case ParamKind::Doubles: {
            QVariantList list;
            for (const double element : value.toDoubleVector())
                list.append(element);
            return list;
        }
    }
    return QVariant();
}

TypedValue paramFromVariant(const TaskParamRow& row, const QVariant& value) {
    switch (row.kind) {
        case ParamKind::Int:
            return TypedValue::fromInt(value.toInt());
        case ParamKind::Bool:
            return TypedValue::fromInt(value.toBool() ? 1 : 0);
        case ParamKind::Count:
            return TypedValue::fromInt64(value.toLongLong());
        case ParamKind::UInt:
            return TypedValue::fromUInt(std::uint32_t(value.toLongLong()));
        case ParamKind::Float:
            return TypedValue::fromFloat(value.toFloat());
        case ParamKind::Double:
            return TypedValue::fromDouble(value.toDouble());
        case ParamKind::Text:
            return TypedValue::fromString(value.toString().toStdString());
        case ParamKind::KeySet:
        case ParamKind::ClassSet: {
            std::vector<std::int32_t> list;
            for (const QVariant& element : value.toList())
                list.push_back(element.toInt());
            return TypedValue::fromInt32Array(list);
        }
        case ParamKind::Doubles: {
            std::vector<double> list;
            for (const QVariant& element : value.toList())
                list.push_back(element.toDouble());
            return TypedValue::fromDoubleArray(list);
        }
    }
    return TypedValue();
}

BatchParameter& BatchEntries::record(std::size_t index, const QString& text, const QVariant& value) {
    // Records are refilled in place, so that an editor holding them from an earlier build still
    // holds this command's records.
    if (index < records_.size())
        records_[index] = BatchParameter(text, value);
    else
        records_.emplace_back(text, value);
    return records_[index];
}

std::set<std::string> BatchEntries::editedRows(const std::vector<Group>& groups, const AbstractTask* task) {
    std::set<std::string> names;
    for (const Group& group : groups) {
        if (group.row.task == task && group.row.row)
            names.insert(group.row.row);
        for (const Entry& entry : group.entries)
            if (entry.task == task)
                names.insert(entry.row);
    }
    return names;
}

QList<BatchParameter*> BatchEntries::build(const std::vector<Group>& groups) {
    bound_.clear();
    std::size_t used = 0;
    QList<BatchParameter*> top;
    // The record of an entry, bound to it; null for a name without a row.
    const auto entryRecord = [this, &used](const Entry& entry, const char* groupContext) -> BatchParameter* {
        const TaskParamRow* row = findParamRow(entry.task->paramRows(), entry.row);
        if (!row)
            return nullptr;
        const char* context = entry.label ? groupContext : row->context;
        BatchParameter& made =
            record(used++, QCoreApplication::translate(context, entry.label ? entry.label : row->label),
                   paramVariant(*row, row->value(*entry.task)));
        // Choice values in the form of the entry's value, so that a flag's choices match it.
        for (const ParamChoice& choice : row->choiceList)
            made.addChoice(QCoreApplication::translate(context, choice.text),
                           paramVariant(*row, TypedValue::fromInt(choice.value)));
        bound_.emplace_back(&made, entry);
        return &made;
    };
    for (const Group& group : groups) {
        BatchParameter* parent = nullptr;
        if (group.row.task) {
            parent = entryRecord(group.row, group.context);
        } else if (group.label) {
            parent = &record(used++, QCoreApplication::translate(group.context, group.label), QVariant());
        }
        if (parent)
            top.append(parent);
        for (const Entry& entry : group.entries) {
            BatchParameter* child = entryRecord(entry, group.context);
            if (child && parent)
                parent->children.append(child);
            else if (child)
                top.append(child);
        }
    }
    records_.resize(used);
    return top;
}

BatchParameter* BatchEntries::find(const char* row) {
    for (const auto& [record, entry] : bound_)
        if (std::string(entry.row) == row)
            return record;
    return nullptr;
}

std::vector<std::string> BatchEntries::apply() {
    std::vector<std::string> refused;
    for (const auto& [record, entry] : bound_) {
        const TaskParamRow* row = findParamRow(entry.task->paramRows(), entry.row);
        const std::string message =
            setCheckedParam(*entry.task, entry.row, paramFromVariant(*row, record->currentValue));
        if (!message.empty()) {
            std::cout << message << std::endl;
            refused.push_back(message);
        }
    }
    return refused;
}

QVariantMap dialogValues(const AbstractTask& task, const std::vector<const char*>& names) {
    QVariantMap values;
    for (const char* name : names) {
        const TaskParamRow* row = findParamRow(task.paramRows(), name);
        if (!row)
            continue;
        const TypedValue value = row->value(task);
        // Counts and unsigned keys keep their whole range in the dialog.
        if (row->kind == ParamKind::Count)
            values.insert(name, qlonglong(value.toInt64()));
        else if (row->kind == ParamKind::UInt)
            values.insert(name, qlonglong(value.toUInt()));
        else
            values.insert(name, paramVariant(*row, value));
    }
    return values;
}

void applyDialogValues(AbstractTask& task, const QVariantMap& values, const std::vector<const char*>& names) {
    for (const char* name : names) {
        const TaskParamRow* row = findParamRow(task.paramRows(), name);
        if (row && values.contains(name))
            row->setValue(task, paramFromVariant(*row, values.value(name)));
    }
}

std::vector<std::string> applyCheckedDialogValues(AbstractTask& task, const QVariantMap& values,
                                                  const std::vector<const char*>& names) {
    std::vector<std::string> refused;
    for (const char* name : names) {
        const TaskParamRow* row = findParamRow(task.paramRows(), name);
        if (!row || !values.contains(name))
            continue;
        const std::string message = setCheckedParam(task, name, paramFromVariant(*row, values.value(name)));
        if (!message.empty())
            refused.push_back(message);
    }
    return refused;
}

void setPathRecord(BatchParameter& record, const std::string& path, const QString& filter, int pathMode) {
    record =
        BatchParameter(QCoreApplication::translate("BatchJobDialog", "Path"), QString::fromStdString(path));
    switch (pathMode) {
        case 0:
            record.setOpenFilePath(QString(), filter);
            break;
        case 1:
            record.setSaveFilePath(QString(), filter);
            break;
        default:
            record.setFolderPath(QString());
            break;
    }
}
