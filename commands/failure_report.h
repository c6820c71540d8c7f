// The box of a step that failed: the path it worked on and the reason it printed first, the
// step's failure text after them, and every line it printed in the details, so that the user
// need not look for them in the console.
#pragma once

#include <functional>
#include <string>

#include <QString>

class OutputTap;
class UiServices;

namespace failure_report {

// The box's first line: "<path>: <reason>", either part alone when the other is empty, the
// reason alone when it names the path.
std::string firstLine(const std::string& path, const std::string& reason);

// The box's text and details: the first line, then the failure text (already translated); the
// tap's lines as details. Only the failure text, and no details, when neither path nor reason is
// known (withDetails false).
struct Box {
    QString text;
    QString details;
    bool withDetails = false;
};
Box box(const QString& failure, const std::string& path, const OutputTap& tap);

// Shows the warning through the services given: the first line, then failureText (translated, context
// "Errors"); the tap's lines as details. Only the failure text when neither path nor reason is known.
void show(UiServices& ui, const char* failureText, const std::string& path, const OutputTap& tap);

// Runs the step, recording what it prints; when it fails, show() with those lines. The step's result.
bool runShowingFailure(UiServices& ui, const char* failureText, const std::string& path,
                       const std::function<bool()>& step);

}  // namespace failure_report
