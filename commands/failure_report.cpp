/*
 * Turns what a failed step printed into one warning box. runShowingFailure() taps the output while
 * the step runs and, on failure, passes the tap to show(), which lets box() build the text and
 * then picks the plain or the detailed warning. The tap has to exist before the step starts,
 * because the reason and the details come from its lines alone.
 */
#include "commands/failure_report.h"

#include <vector>

#include <QString>
#include <QStringList>

#include "commands/ui_services.h"
#include "foundation/output_tap.h"

namespace failure_report {

std::string firstLine(const std::string& path, const std::string& reason) {
    if (path.empty())
        return reason;
    if (reason.empty())
        return path;
    // A reason that names the path already is not prefixed with it again.
    if (reason.find(path) != std::string::npos)
        return reason;
    return path + ": " + reason;
}

Box box(const QString& failure, const std::string& path, const OutputTap& tap) {
    const std::vector<std::string> lines = tap.lines();
    const std::string first = firstLine(path, OutputTap::reason(lines));
    if (first.empty())
        return {failure, QString(), false};
    QStringList details;
    for (const std::string& line : lines)
        if (!line.empty())
            details << QString::fromStdString(line);
    // Path "a.ply" with reason "bad header" gives "a.ply: bad header", a line break, then the
    // failure text.
    return {QString::fromStdString(first) + QLatin1Char('\n') + failure, details.join(QLatin1Char('\n')),
            true};
}

void show(UiServices& ui, const char* failureText, const std::string& path, const OutputTap& tap) {
    const Box shown = box(ui_services::errorsText(failureText), path, tap);
    if (shown.withDetails)
        ui.showWarningDetails(shown.text, shown.details);
    else
        ui.showWarning(shown.text);
}

bool runShowingFailure(UiServices& ui, const char* failureText, const std::string& path,
                       const std::function<bool()>& step) {
    const OutputTap tap;
    if (step())
        return true;
    show(ui, failureText, path, tap);
    return false;
}

}  // namespace failure_report
