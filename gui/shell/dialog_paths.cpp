#include "gui/shell/dialog_paths.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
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

namespace {

// The extensions of every "*.ext" pattern of the filters, lower-cased.
QStringList filterExtensions(const QString& filters) {
    QStringList extensions;
    static const QRegularExpression plain(QStringLiteral("^\\*\\.([A-Za-z0-9_]+)$"));
    static const QRegularExpression space(QStringLiteral("\\s+"));
    for (const QString& entry : filters.split(QStringLiteral(";;"), Qt::SkipEmptyParts)) {
        const int open = entry.lastIndexOf(QLatin1Char('('));
        const int close = entry.lastIndexOf(QLatin1Char(')'));
        const QString patterns = open >= 0 && close > open ? entry.mid(open + 1, close - open - 1) : entry;
        for (const QString& one : patterns.split(space, Qt::SkipEmptyParts)) {
            const QRegularExpressionMatch match = plain.match(one);
            if (match.hasMatch())
                extensions << match.captured(1).toLower();
        }
    }
    return extensions;
}

}  // namespace

QString savedPath(const QString& path, const QString& filters, const QString& selectedFilter,
                  SaveNaming naming) {
    const QString bare = withFilterExtension(path, filters, selectedFilter);
    if (naming == SaveNaming::ExtensionWhenBare || bare != path)
        return bare;
    // The name has an extension of its own: kept when it is one of the filters' kinds.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (path.isEmpty() || filterExtensions(filters).contains(suffix))
        return path;
    const QStringList entries = filters.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    const QString chosen =
        entries.contains(selectedFilter) || entries.isEmpty() ? selectedFilter : entries.front();
    const QString extension = filterExtension(chosen);
    return extension.isEmpty() ? path : path + QLatin1Char('.') + extension;
}

QString replaceQuestion(const QString& path) {
    return QStringLiteral("%1 already exists.\nDo you want to replace it?").arg(QFileInfo(path).fileName());
}

QString chooseSavePath(const std::function<SaveAnswer()>& choose, const QString& filters, SaveNaming naming,
                       const std::function<bool(const QString& path)>& confirmReplace) {
    const SaveAnswer answer = choose();
    if (answer.path.isEmpty())
        return QString();
    const QString path = savedPath(answer.path, filters, answer.selectedFilter, naming);
    // A link that points nowhere is replaced as surely as a file.
    const QFileInfo target(path);
    if ((target.exists() || target.isSymLink()) && !confirmReplace(path))
        return QString();
    return path;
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

namespace {

// Whether an X server answers at the address within two seconds: the socket connects, takes the
// connection set-up (no authorisation, so a server that wants one answers "failed"), and the
// first eight bytes of a set-up reply come back (status 0, 1 or 2; a failure or success names
// protocol 11). A listener that closes the connection or says nothing is no X server: Qt's X
// platform would abort or wait for it forever. Closes the socket either way.
bool xAnswers(int socket, const sockaddr* address, socklen_t length) {
    if (socket < 0)
        return false;
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    const auto waitFor = [&](short events) {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd wait{socket, events, 0};
            const int ready = poll(&wait, 1, int(left.count()));
            if (ready > 0)
                return true;
            if (ready == 0 || errno != EINTR)
                return false;
        }
    };
    bool connected = connect(socket, address, length) == 0;
    if (!connected && errno == EINPROGRESS) {
        int error = 0;
        socklen_t size = sizeof error;
        connected =
            waitFor(POLLOUT) && getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    // The set-up request in little-endian order: protocol 11.0, no authorisation.
    const unsigned char request[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    bool answered =
        connected && send(socket, request, sizeof request, MSG_NOSIGNAL) == ssize_t(sizeof request);
    unsigned char reply[8];
    std::size_t got = 0;
    while (answered && got < sizeof reply) {
        if (!waitFor(POLLIN)) {
            answered = false;
            break;
        }
        const ssize_t n = recv(socket, reply + got, sizeof reply - got, 0);
        if (n > 0)
            got += std::size_t(n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            answered = false;
    }
    close(socket);
    if (!answered)
        return false;
    const int major = reply[2] | reply[3] << 8;
    return reply[0] == 2 || ((reply[0] == 0 || reply[0] == 1) && major == 11);
}

bool localSocketAnswers(const std::string& path, bool abstract) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::size_t offset = abstract ? 1 : 0;
    if (path.size() + offset >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    const socklen_t length =
        socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    return xAnswers(socket(AF_UNIX, SOCK_STREAM, 0), reinterpret_cast<const sockaddr*>(&address), length);
}

bool tcpPortAnswers(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return false;
    bool answered = false;
    for (const addrinfo* a = found; a && !answered; a = a->ai_next)
        answered = xAnswers(socket(a->ai_family, a->ai_socktype, a->ai_protocol), a->ai_addr, a->ai_addrlen);
    freeaddrinfo(found);
    return answered;
}

// DISPLAY when set and not empty, else empty.
std::string displayName() {
    const char* value = std::getenv("DISPLAY");
    return value ? value : "";
}

}  // namespace

bool xServerAnswers(const std::string& display) {
    if (!display.empty() && display.front() == '/')
        return localSocketAnswers(display.substr(0, display.rfind(':')), false);
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos || colon + 1 >= display.size())
        return false;
    const std::string host = display.substr(0, colon);
    char* end = nullptr;
    const long number = std::strtol(display.c_str() + colon + 1, &end, 10);
    if (end == display.c_str() + colon + 1 || (*end && *end != '.') || number < 0 || number > 59535)
        return false;
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        return localSocketAnswers(path, true) || localSocketAnswers(path, false);
    }
    return tcpPortAnswers(host, 6000 + int(number));
}

bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::string(platform).rfind("xcb", 0) != 0)
        return true;
    const std::string display = displayName();
    return (!display.empty() && xServerAnswers(display)) || waylandAvailable();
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
    const std::string display = displayName();
    if (display.empty())
        return program + QStringLiteral(": the window needs an X display (DISPLAY is not set)");
    return program + QStringLiteral(": the window needs an X display (can't connect to DISPLAY %1)")
                         .arg(QString::fromLocal8Bit(display.c_str()));
}

}  // namespace dialog_paths
