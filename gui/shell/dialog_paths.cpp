#include "gui/shell/dialog_paths.h"

#include <cstdlib>
#include <string>

#include <QDir>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QStringList>

namespace dialog_paths {

QString startLocation(const QString& folder, const QString& name) {
    QString existing = folder.isEmpty() ? QDir::homePath() : QDir::cleanPath(folder);
    // Up to the first folder that exists; the root always does.
    while (!QFileInfo(existing).isDir()) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing || parent.isEmpty()) {
            existing = QDir::rootPath();
            break;
        }
        existing = parent;
    }
    if (name.isEmpty())
        return existing;
    return existing.endsWith(QLatin1Char('/')) ? existing + name : existing + QLatin1Char('/') + name;
}

QString filterExtension(const QString& filter) {
    // The patterns are inside the last parentheses; a filter without them is a pattern list.
    const int open = filter.lastIndexOf(QLatin1Char('('));
    const int close = filter.lastIndexOf(QLatin1Char(')'));
    const QString patterns = open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : filter;
    const QStringList list = patterns.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (list.isEmpty())
        return QString();
    static const QRegularExpression plain(QStringLiteral("^\\*\\.([A-Za-z0-9_]+)$"));
    const QRegularExpressionMatch match = plain.match(list.front());
    return match.hasMatch() ? match.captured(1) : QString();
}

QString withFilterExtension(const QString& path, const QString& filters, const QString& selectedFilter) {
    if (path.isEmpty())
        return path;
    const QString name = QFileInfo(path).fileName();
    if (name.isEmpty())
        return path;
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file, not an extension.
    if (dot > 0 && dot < name.size() - 1)
        return path;
    const QStringList entries = filters.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    const QString chosen =
        entries.contains(selectedFilter) || entries.isEmpty() ? selectedFilter : entries.front();
    const QString extension = filterExtension(chosen);
    if (extension.isEmpty())
        return path;
    return path.endsWith(QLatin1Char('.')) && dot > 0 ? path + extension
                                                      : path + QLatin1Char('.') + extension;
}

bool waylandAvailable() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    if (!name || !*name)
        return false;
    // Qt falls back to X when it cannot reach the compositor, and aborts without an X display:
    // the variable counts only with a socket behind it and Qt's Wayland platform installed.
    QString socket = QString::fromLocal8Bit(name);
    if (!socket.startsWith(QLatin1Char('/'))) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime)
            return false;
        socket = QString::fromLocal8Bit(runtime) + QLatin1Char('/') + socket;
    }
    if (!QFileInfo(socket).exists())
        return false;
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("*wayland*")}, QDir::Files).isEmpty();
}

bool displayAvailable() {
    const auto set = [](const char* variable) {
        const char* value = std::getenv(variable);
        return value && *value;
    };
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::string(platform).rfind("xcb", 0) != 0)
        return true;
    return set("DISPLAY") || waylandAvailable();
}

int qtOptionValueCount(const std::string& argument) {
    static const char* const withValue[] = {"-platform",        "-platformpluginpath",
                                            "-platformtheme",   "-plugin",
                                            "-qwindowgeometry", "-geometry",
                                            "-qwindowtitle",    "-title",
                                            "-qwindowicon",     "-icon",
                                            "-display",         "-name",
                                            "-session",         "-style",
                                            "-stylesheet"};
    static const char* const alone[] = {"-reverse", "-widgetcount", "-testability",
                                        "-nograb",  "-dograb",      "-sync"};
    for (const char* option : withValue)
        if (argument == option)
            return 1;
    for (const char* option : alone)
        if (argument == option)
            return 0;
    for (const char* prefix : {"-style=", "-stylesheet=", "-qmljsdebugger="})
        if (argument.rfind(prefix, 0) == 0)
            return 0;
    return -1;
}

QString missingDisplayLine(const QString& program) {
    return program + QStringLiteral(": the window needs an X display (DISPLAY is not set)");
}

}  // namespace dialog_paths
