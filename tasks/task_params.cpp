/*
 * Moves task fields to and from parameter records and decides which values a field may take, all
 * driven by rows that hold a getter, a setter and limits. Encoding reads a field through its
 * getter and writes it only when needed; decoding turns the stored value into the kind's own form
 * before the setter sees it. The free functions at the end look rows up by name and combine check,
 * set and decode, returning an empty string for success and a message for a refusal. Rows hold no
 * task state, so one set of rows serves every task object of its class.
 */
#include "tasks/task_params.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <sstream>
#include <utility>

namespace {

bool differs(double a, double b) {
    return a != b || std::isnan(a) || std::isnan(b);
}

// The kinds that check() compares as a double against range, choices and sign.
bool isNumeric(ParamKind kind) {
    return kind == ParamKind::Int || kind == ParamKind::Bool || kind == ParamKind::Count ||
           kind == ParamKind::UInt || kind == ParamKind::Float || kind == ParamKind::Double;
}

// Ten digits keep a refused number recognisable: 1000001 prints in full, where the stream's usual
// six digits would give 1e+06.
std::string numberText(double value) {
    std::ostringstream text;
    text.precision(10);
    text << value;
    return text.str();
}

}  // namespace

// NaN marks a bound as open, so a row declared without range() has no limits.
TaskParamRow::TaskParamRow(const char* name, ParamKind kind, Getter get, Setter set, TypedValue defaultValue)
    : name(name),
      kind(kind),
      defaultValue(std::move(defaultValue)),
      minimum(std::numeric_limits<double>::quiet_NaN()),
      maximum(std::numeric_limits<double>::quiet_NaN()),
      get_(std::move(get)),
      set_(std::move(set)) {}

// Like the other declaration steps, it returns the row it was called on. On a temporary from
// param() the reference lasts only to the end of the full expression, so the chain's result has to
// be copied into a container there.
TaskParamRow& TaskParamRow::stored(const char* key, unsigned use) {
    settingsKey = key;
    settings = use;
    return *this;
}

TaskParamRow& TaskParamRow::labelled(const char* labelContext, const char* text) {
    context = labelContext;
    label = text;
    return *this;
}

// An open list is only an offer to editors; check() refuses a value outside the list only when it
// is closed.
TaskParamRow& TaskParamRow::choices(std::vector<ParamChoice> list, bool closed) {
    choiceList = std::move(list);
    closedChoices = closed;
    return *this;
}

TaskParamRow& TaskParamRow::range(double least, double greatest) {
    minimum = least;
    maximum = greatest;
    return *this;
}

TaskParamRow& TaskParamRow::positive() {
    positiveOnly = true;
    return *this;
}

TaskParamRow& TaskParamRow::elements(std::vector<std::int32_t> allowed) {
    allowedElements = std::move(allowed);
    return *this;
}

TaskParamRow& TaskParamRow::fileNames() {
    fileNameList = true;
    return *this;
}

std::vector<std::string> fileNamesOf(const std::string& text) {
    std::vector<std::string> names;
    // Without this, empty text would yield one empty name, which check() refuses; this way an
    // empty field passes as no files.
    if (text.empty())
        return names;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(kFileNamesSeparator[0], start);
        // Empty pieces are kept for check() to refuse: "a||b" gives "a", "" and "b", and "a|"
        // gives "a" and "".
        names.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos)
            return names;
        start = end + 1;
    }
}

const std::vector<std::int32_t>& knownPointClasses() {
    static const std::vector<std::int32_t> codes = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12};
    return codes;
}

// A value that needs no writing does not erase an entry already under the name, so params should
// start empty if it is to describe this task alone.
void TaskParamRow::encode(const AbstractTask& task, TaskParams& params) const {
    const TypedValue v = get_(task);
    switch (kind) {
        case ParamKind::Int:
        case ParamKind::Bool:
            if (v.toInt() != defaultValue.toInt())
                params[name] = TypedValue::fromInt(v.toInt());
            break;
        case ParamKind::Count:
            // Compared in 64 bits before narrowing, so a count beyond int32 still shows as
            // different from its default. 3000000000 then travels as 2147483647, and that is what
            // the receiver gets.
            if (v.toInt64() != defaultValue.toInt64())
                params[name] = TypedValue::fromInt(countToInt32(v.toInt64()));
            break;
        case ParamKind::UInt:
            if (v.toUInt() != defaultValue.toUInt())
                params[name] = TypedValue::fromUInt(v.toUInt());
            break;
        case ParamKind::Float:
            if (differs(v.toFloat(), defaultValue.toFloat()))
                params[name] = TypedValue::fromFloat(v.toFloat());
            break;
        case ParamKind::Double:
            if (differs(v.toDouble(), defaultValue.toDouble()))
                params[name] = TypedValue::fromDouble(v.toDouble());
            break;
        case ParamKind::Text:
            if (v.toString() != defaultValue.toString())
                params[name] = TypedValue::fromString(v.toString());
            break;
        case ParamKind::KeySet: {
            // Keys travel as uint32, in the ascending order of the set.
            std::vector<std::uint32_t> keys;
            for (const std::int32_t key : v.toIntVector())
                keys.push_back(static_cast<std::uint32_t>(key));
            // Lists are tested for emptiness, not against the default, because decode() empties a
            // list whose key is missing. A non-empty default left out here would be lost on the
            // way.
            if (!keys.empty())
                params[name] = TypedValue::fromUInt32Array(keys);
            break;
        }
        case ParamKind::ClassSet:
            if (!v.toIntVector().empty())
                params[name] = TypedValue::fromInt32Array(v.toIntVector());
            break;
        case ParamKind::Doubles:
            if (!v.toDoubleVector().empty())
                params[name] = TypedValue::fromDoubleArray(v.toDoubleVector());
            break;
    }
}

void TaskParamRow::decode(AbstractTask& task, const TaskParams& params) const {
    const auto it = params.find(name);
    const bool listKind =
        kind == ParamKind::KeySet || kind == ParamKind::ClassSet || kind == ParamKind::Doubles;
    // encode() leaves out scalars at their default, so a missing key restores the right value only
    // on a freshly built task; a reused one keeps what it held.
    if (it == params.end()) {
        if (listKind)
            set_(task, kind == ParamKind::Doubles ? TypedValue::fromDoubleArray({})
                                                  : TypedValue::fromInt32Array({}));
        return;
    }
    const TypedValue& stored = it->second;
    switch (kind) {
        case ParamKind::Int:
            set_(task, TypedValue::fromInt(stored.toInt()));
            break;
        case ParamKind::Bool:
            set_(task, TypedValue::fromInt(stored.toBool() ? 1 : 0));
            break;
        case ParamKind::Count:
            set_(task, TypedValue::fromInt64(stored.toInt64()));
            break;
        case ParamKind::UInt:
            set_(task, TypedValue::fromUInt(stored.toUInt()));
            break;
        case ParamKind::Float:
            set_(task, TypedValue::fromFloat(stored.toFloat()));
            break;
        case ParamKind::Double:
            set_(task, TypedValue::fromDouble(stored.toDouble()));
            break;
        case ParamKind::Text:
            set_(task, TypedValue::fromString(stored.toString()));
            break;
        case ParamKind::KeySet: {
            std::vector<std::int32_t> keys;
            // Undoes the cast in encode(): key -1 travels as 4294967295 and comes back as -1.
            for (const std::uint32_t key : stored.toUIntVector())
                keys.push_back(static_cast<std::int32_t>(key));
            set_(task, TypedValue::fromInt32Array(keys));
            break;
        }
        case ParamKind::ClassSet:
            set_(task, TypedValue::fromInt32Array(stored.toIntVector()));
            break;
        case ParamKind::Doubles:
            set_(task, TypedValue::fromDoubleArray(stored.toDoubleVector()));
            break;
    }
}

// Sets, file names and numbers are checked in separate branches, each stopping at the first fault
// found. A set without allowed elements, or a text that is not a file name list, reaches the
// isNumeric test and passes.
std::string TaskParamRow::check(const TypedValue& value) const {
    if ((kind == ParamKind::KeySet || kind == ParamKind::ClassSet) && !allowedElements.empty()) {
        for (const std::int32_t element : value.toIntVector())
            if (std::find(allowedElements.begin(), allowedElements.end(), element) == allowedElements.end()) {
                std::string message =
                    "Parameter \"" + name + "\" refused: " + std::to_string(element) + " is not one of";
                for (std::size_t i = 0; i < allowedElements.size(); ++i)
                    message += (i ? ", " : " ") + std::to_string(allowedElements[i]);
                return message;
            }
        return std::string();
    }
    if (kind == ParamKind::Text && fileNameList) {
        const auto refuse = [this](const std::string& why) {
            return "Parameter \"" + name + "\" refused: " + why +
                   "; give names of files beside the output, joined by '" + kFileNamesSeparator + "'";
        };
        // The text ends at its first NUL byte: one before the stored end is held inside a name.
        const std::string text = value.toString();
        // The stored count includes the closing NUL. "a", NUL, "b" counts 4 while the text read
        // back has size 1, and 4 is not 1 + 1, so it is refused.
        if (value.kind() == TypedValue::String && value.count() != text.size() + 1)
            return refuse("a name holds a NUL byte");
        // The order picks the message: "/a" is reported as absolute before the folder test could
        // claim it, and "a/" as naming a folder.
        for (const std::string& file : fileNamesOf(text)) {
            if (!file.empty() && file.front() == '/')
                return refuse("\"" + file + "\" is an absolute path");
            if (file.find('/') != std::string::npos)
                return refuse("\"" + file + "\" names a folder");
            if (file.empty() || file == "." || file == "..")
                return refuse("\"" + file + "\" is no file name");
        }
        return std::string();
    }
    if (!isNumeric(kind))
        return std::string();
    // A double holds counts exactly up to 2^53; larger ones may be rounded before the comparisons.
    const double number = kind == ParamKind::Count ? double(value.toInt64()) : value.toDouble();
    // Used only to choose the message: a number that is both out of range and too large for a
    // float falls through to the range message, which tells the caller more.
    const auto withinDomain = [this](double n) {
        return (std::isnan(minimum) || n >= minimum) && (std::isnan(maximum) || n <= maximum) &&
               (!positiveOnly || n > 0);
    };
    // A field takes no number it would not hold as given (1e308 as inf, 1e-320 as 0), and NaN or
    // an infinity only where its default is one: else the task would run on a value nobody set.
    if (kind == ParamKind::Float || kind == ParamKind::Double) {
        // Two NaNs need isnan since they never compare equal. Infinities compare with their sign,
        // so a default of +inf does not admit -inf.
        const double standard = defaultValue.toDouble();
        const bool asDefault =
            (std::isnan(number) && std::isnan(standard)) || (std::isinf(number) && number == standard);
        // min() is the smallest normal float, about 1.2e-38, so 1e-40 is refused although a float
        // could hold it with reduced precision. Zero is let through separately.
        const bool fits = kind == ParamKind::Double || std::isnan(number) ||
                          (std::fabs(number) <= std::numeric_limits<float>::max() &&
                           (number == 0 || std::fabs(number) >= std::numeric_limits<float>::min()));
        if (!asDefault && !std::isfinite(number))
            return "Parameter \"" + name + "\" refused: " + numberText(number) + " is not finite";
        if (!asDefault && !fits && withinDomain(number))
            return "Parameter \"" + name + "\" refused: " + numberText(number) + " does not fit a float";
    }
    // The negated comparisons make NaN fail any bound that is set; written as number < minimum, it
    // would slip past.
    const bool below = !std::isnan(minimum) && !(number >= minimum);
    const bool above = !std::isnan(maximum) && !(number <= maximum);
    // A flag takes 0 and 1 alone: the field would read any other number as on.
    static const std::vector<ParamChoice> flagValues = {{"Off", 0}, {"On", 1}};
    const std::vector<ParamChoice>& closedList = kind == ParamKind::Bool ? flagValues : choiceList;
    // Starts true where any number may stand, so the loop matters only for closed lists and flags.
    bool listed = !closedChoices && kind != ParamKind::Bool;
    for (const ParamChoice& choice : closedList)
        if (number == choice.value)
            listed = true;
    const bool size = !positiveOnly || (std::isfinite(number) && number > 0);
    if (!below && !above && listed && size)
        return std::string();
    std::string message = "Parameter \"" + name + "\" refused: " + numberText(number) + " is ";
    // A positive row reports its sign or infinity first, then the bounds, then the list: -3 on
    // such a row reads "not above 0" even if a minimum is set too.
    if (!size) {
        message += std::isfinite(number) ? "not above 0" : "not finite";
    } else if (below) {
        message += "below " + numberText(minimum);
    } else if (above) {
        message += "above " + numberText(maximum);
    } else {
        message += "not one of";
        for (std::size_t i = 0; i < closedList.size(); ++i)
            message += (i ? ", " : " ") + std::to_string(closedList[i].value);
    }
    return message;
}

// The pointer refers into rows and is valid only while that vector lives unchanged. With duplicate
// names the first row wins.
const TaskParamRow* findParamRow(const TaskParamRows& rows, const std::string& name) {
    for (const TaskParamRow& row : rows)
        if (row.name == name)
            return &row;
    return nullptr;
}

std::string checkTaskParams(const AbstractTask& task) {
    for (const TaskParamRow& row : task.paramRows()) {
        const std::string message = row.check(row.value(task));
        if (!message.empty())
            return message;
    }
    return std::string();
}

std::string setCheckedParam(AbstractTask& task, const std::string& name, const TypedValue& value) {
    const TaskParamRow* row = findParamRow(task.paramRows(), name);
    if (!row)
        return "Parameter \"" + name + "\" refused: " + task.name() + " has no such parameter";
    // The check sees the value as given, before the setter converts it to the field's type.
    std::string message = row->check(value);
    if (message.empty())
        row->setValue(task, value);
    return message;
}

std::string decodeCheckedParams(AbstractTask& task, const TaskParams& params) {
    // The values as sent: a field would hold some of them changed (a flag's 2 as on), and
    // the check of the decoded task would pass them.
    for (const auto& [name, value] : params) {
        // Names without a row are passed over here, not refused as in setCheckedParam(). Arrays
        // and texts wait for the check after decoding.
        const TaskParamRow* row = findParamRow(task.paramRows(), name);
        if (row && value.count() == 1 && value.kind() != TypedValue::String) {
            const std::string message = row->check(value);
            if (!message.empty())
                return message;
        }
    }
    // A refusal above leaves the task untouched, but one from the check after this line comes when
    // the fields already hold the new values.
    task.decodeParams(params);
    return checkTaskParams(task);
}

bool decodeParamsOrRefuse(AbstractTask& task, const TaskParams& params) {
    const std::string message = decodeCheckedParams(task, params);
    if (message.empty())
        return true;
    std::cout << task.name() << ": " << message << std::endl;
    return false;
}
