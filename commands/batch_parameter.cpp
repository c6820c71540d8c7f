#include "commands/batch_parameter.h"

#include <QCoreApplication>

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

BatchParameter::BatchParameter(const QString& text, const QVariant& value) : text(text), value(value) {}

void BatchParameter::addChoice(const QString& choiceText, const QVariant& choiceValue) {
    choiceTexts << choiceText;
    choiceValues << choiceValue;
}

void BatchParameter::clearChoices() {
    choiceTexts.clear();
    choiceValues.clear();
}

QString BatchParameter::valueText() const {
    if (value.metaType() == QMetaType::fromType<bool>())
        return QCoreApplication::translate("BatchJobDialog", value.toBool() ? "Yes" : "No");
    if (choiceTexts.isEmpty()) {
        if (value.metaType() == QMetaType::fromType<CoordinateSystem>())
            return QString::fromUtf8(value.value<CoordinateSystem>().name().c_str());
        if (value.metaType() == QMetaType::fromType<QVariantList>()) {
            std::set<int> classes;
            for (const QVariant& element : value.toList())
                classes.insert(element.toInt());
            return pointClassesText(classes);
        }
        return value.toString();
    }
    for (int i = 0; i < choiceTexts.size() && i < choiceValues.size(); ++i)
        if (choiceValues[i] == value)
            return choiceTexts[i];
    return QString();
}
