// One editable parameter of a batch job as the batch editor shows it: a label, a value, optional
// choices and path-editing hints, and child parameters. Commands own their records and hand out
// pointers to them; an invalid value marks a group.
#pragma once

#include <set>
#include <utility>
#include <vector>

#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariant>

#include "crs/coordinate_system.h"

Q_DECLARE_METATYPE(CoordinateSystem)

class BatchParameter {
public:
    BatchParameter(const QString& text = QString(), const QVariant& value = QVariant());

    void setText(const QString& text) { this->text = text; }
    void setValue(const QVariant& value) { this->value = value; }
    void addChoice(const QString& choiceText, const QVariant& choiceValue);
    void clearChoices();

    // The text the editor shows: "Yes"/"No" for a boolean; the text of the matching choice
    // (empty when none matches); a coordinate system's name; a list as point class names;
    // otherwise the value's own text.
    QString valueText() const;

    QStringList choiceTexts;
    QList<QVariant> choiceValues;
    bool path = false;
    int pathMode = 0;  // 0 file to open, 1 file to save, 2 folder
    QString caption;
    QString filter;
    QString text;
    QVariant value;
    QList<BatchParameter*> children;
};

// The translated names (context "PointClasses") of the classes 0 to 9 and 12 in the set, in
// class order, joined by ", "; "All" for an empty set.
QString pointClassesText(const std::set<int>& classes);

// The classes 0 to 9 and 12 in class order with their untranslated names (context
// "PointClasses").
const std::vector<std::pair<int, const char*>>& pointClassNames();
