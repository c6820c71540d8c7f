// A task's parameters declared once, as rows: the name the batch and network records use, the
// field, its kind, the per-user settings key, the label and choices an editor shows, the range the
// task accepts and the default. The record encoding and decoding, the settings load and save, the
// batch editor's entries, the values a dialog edits and the check of a value all come from the rows.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "foundation/typed_value.h"
#include "tasks/task.h"

// How a field travels. Int and Bool go as int32 (a bool as 0 or 1), Count (a 64-bit count) as an
// int32 clamped to its range, UInt as uint32, Float and Double in their own kinds, Text as text;
// these are written when they differ from the default task's value (Float and Double also when
// either is NaN). KeySet goes as an ascending uint32 array, ClassSet as an ascending int32 array
// and Doubles as a double array, each written when not empty and emptied when missing on decode.
enum class ParamKind { Int, Bool, Count, UInt, Float, Double, Text, KeySet, ClassSet, Doubles };

// What the per-user settings do with a row's key.
enum ParamSettings : unsigned {
    SettingsLoad = 1,          // read with the task's current value as the default
    SettingsSave = 2,          // written back when the command's parameters are accepted
    SettingsFlag = 4,          // an Int key another command keeps as a flag ("true" reads as 1)
    SettingsFixedDefault = 8,  // read with the default task's value, not the current one, as the default
    SettingsBoolText = 16,     // a Bool written as "true"/"false" rather than 1/0
    SettingsSingle = 32,       // a Double read at float precision, as the key was always read
};

// One labelled choice of an editor: the untranslated text (in the row's context) and the value.
struct ParamChoice {
    const char* text;
    std::int32_t value;
};

class TaskParamRow {
public:
    // The field's value and its setter, on a task of the row's class; the value has the kind's
    // own form (Int and Bool as int32, Count as int64, sets as int32 arrays).
    using Getter = std::function<TypedValue(const AbstractTask&)>;
    using Setter = std::function<void(AbstractTask&, const TypedValue&)>;

    TaskParamRow(const char* name, ParamKind kind, Getter get, Setter set, TypedValue defaultValue);

    // Declaration steps, chained on the row being declared.
    TaskParamRow& stored(const char* key, unsigned use = SettingsLoad | SettingsSave);
    TaskParamRow& labelled(const char* context, const char* text);
    // Labelled choices an editor offers; closed: the task accepts no other value.
    TaskParamRow& choices(std::vector<ParamChoice> list, bool closed = false);
    // The least and greatest value the task accepts (either bound may be left open with NaN).
    TaskParamRow& range(double minimum, double maximum);
    // A size: finite and above zero.
    TaskParamRow& positive();
    // For a set: the values its elements may take (a class set's known classes).
    TaskParamRow& elements(std::vector<std::int32_t> allowed);
    // For a text: names of files in one folder joined by kFileNamesSeparator (fileNamesOf), each
    // a bare name of its own: not empty, ".", "..", a path with a folder or a root, nor holding a
    // NUL byte.
    TaskParamRow& fileNames();

    TypedValue value(const AbstractTask& task) const { return get_(task); }
    void setValue(AbstractTask& task, const TypedValue& value) const { set_(task, value); }

    // The field into the record, by the rules of its kind; other entries are left as they are.
    void encode(const AbstractTask& task, TaskParams& params) const;
    // The field from the record: a missing key leaves a scalar as it is and empties a set or list.
    void decode(AbstractTask& task, const TaskParams& params) const;
    // Empty when the value is within the range and, for closed choices, one of them; otherwise a
    // message naming the parameter and the values it takes.
    std::string check(const TypedValue& value) const;

    std::string name;
    ParamKind kind;
    TypedValue defaultValue;
    std::string settingsKey;  // empty: not in the settings
    unsigned settings = 0;
    const char* context = "";  // translation context of the label and the choices
    const char* label = "";    // untranslated; empty: no editor shows the row
    std::vector<ParamChoice> choiceList;
    bool closedChoices = false;
    double minimum;
    double maximum;
    bool positiveOnly = false;
    std::vector<std::int32_t> allowedElements;  // empty: any element
    bool fileNameList = false;

private:
    Getter get_;
    Setter set_;
};

using TaskParamRows = std::vector<TaskParamRow>;

// The point class codes a dense cloud's classes take (0 created, 1 unclassified, 2 ground, 3 to 5
// vegetation, 6 building, 7 low point, 8 model key-point, 9 water, 12 overlap).
const std::vector<std::int32_t>& knownPointClasses();

// What joins the names of a fileNames() text: a byte no name on Windows holds, and one that a
// name here hardly ever does ('/' would read a folder's name as one of the names).
inline constexpr char kFileNamesSeparator[] = "|";
// The names of a fileNames() text, in its order.
std::vector<std::string> fileNamesOf(const std::string& text);

// The row of name in rows, or null.
const TaskParamRow* findParamRow(const TaskParamRows& rows, const std::string& name);

// Every row of the task in turn, the first failing check's message; empty when all pass.
std::string checkTaskParams(const AbstractTask& task);
// The task's value of one row checked before it is set: the message when refused (the task keeps
// its value), empty when set. An unknown name is refused too.
std::string setCheckedParam(AbstractTask& task, const std::string& name, const TypedValue& value);
// decodeParams, then the check of every row: the message when a value is refused.
std::string decodeCheckedParams(AbstractTask& task, const TaskParams& params);
// decodeCheckedParams for a record from elsewhere (a node's job): false, with the line
// "<task name>: <message>" on the console, when a value is refused; the task must not run then.
bool decodeParamsOrRefuse(AbstractTask& task, const TaskParams& params);

namespace task_params_detail {

inline TypedValue typed(std::int32_t v) {
    return TypedValue::fromInt(v);
}
inline TypedValue typed(bool v) {
    return TypedValue::fromInt(v ? 1 : 0);
}
inline TypedValue typed(std::int64_t v) {
    return TypedValue::fromInt64(v);
}
inline TypedValue typed(std::uint32_t v) {
    return TypedValue::fromUInt(v);
}
inline TypedValue typed(float v) {
    return TypedValue::fromFloat(v);
}
inline TypedValue typed(double v) {
    return TypedValue::fromDouble(v);
}
inline TypedValue typed(const std::string& v) {
    return TypedValue::fromString(v);
}
inline TypedValue typed(const std::set<std::int32_t>& v) {
    return TypedValue::fromInt32Array(std::vector<std::int32_t>(v.begin(), v.end()));
}
inline TypedValue typed(const std::vector<double>& v) {
    return TypedValue::fromDoubleArray(v);
}

inline void untyped(const TypedValue& t, std::int32_t& v) {
    v = t.toInt();
}
inline void untyped(const TypedValue& t, bool& v) {
    v = t.toBool();
}
inline void untyped(const TypedValue& t, std::int64_t& v) {
    v = t.toInt64();
}
inline void untyped(const TypedValue& t, std::uint32_t& v) {
    v = t.toUInt();
}
inline void untyped(const TypedValue& t, float& v) {
    v = t.toFloat();
}
inline void untyped(const TypedValue& t, double& v) {
    v = t.toDouble();
}
inline void untyped(const TypedValue& t, std::string& v) {
    v = t.toString();
}
inline void untyped(const TypedValue& t, std::set<std::int32_t>& v) {
    const std::vector<std::int32_t> all = t.toIntVector();
    v = std::set<std::int32_t>(all.begin(), all.end());
}
inline void untyped(const TypedValue& t, std::vector<double>& v) {
    v = t.toDoubleVector();
}

inline ParamKind kindOf(std::int32_t*) {
    return ParamKind::Int;
}
inline ParamKind kindOf(bool*) {
    return ParamKind::Bool;
}
inline ParamKind kindOf(std::int64_t*) {
    return ParamKind::Count;
}
inline ParamKind kindOf(std::uint32_t*) {
    return ParamKind::UInt;
}
inline ParamKind kindOf(float*) {
    return ParamKind::Float;
}
inline ParamKind kindOf(double*) {
    return ParamKind::Double;
}
inline ParamKind kindOf(std::string*) {
    return ParamKind::Text;
}
inline ParamKind kindOf(std::set<std::int32_t>*) {
    return ParamKind::KeySet;
}
inline ParamKind kindOf(std::vector<double>*) {
    return ParamKind::Doubles;
}

}  // namespace task_params_detail

// The row of a field of Task, its kind from the field's type (a key set for std::set; declare a
// class set with the kind given), its default from a default Task.
template <class Task, class Field>
TaskParamRow param(const char* name, Field Task::*field) {
    using namespace task_params_detail;
    return TaskParamRow(
        name, kindOf(static_cast<Field*>(nullptr)),
        [field](const AbstractTask& task) { return typed(static_cast<const Task&>(task).*field); },
        [field](AbstractTask& task, const TypedValue& value) {
            untyped(value, static_cast<Task&>(task).*field);
        },
        typed(Task().*field));
}

template <class Task, class Field>
TaskParamRow param(const char* name, ParamKind kind, Field Task::*field) {
    TaskParamRow row = param(name, field);
    row.kind = kind;
    return row;
}
