/*
 * Works out the names that file dialogs open at and save to, the questions and refusals about
 * those names, and whether a window can be shown at all. A save runs through chooseSavePath, which
 * turns the chooser's answer into the final name before anything is asked about it. The display
 * check parses DISPLAY, reads the X authority file and performs the opening exchange of the X
 * protocol on a socket of its own, because Qt's X platform aborts where this code can report a
 * reason. Results are not cached, so each answer describes the file system or server at the moment
 * of the call.
 */
#include "gui/shell/dialog_paths.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QRegularExpression>
#include <QStringList>

#include "foundation/utf8.h"
#include "foundation/written_names.h"

namespace dialog_paths {

QString startLocation(const QString& folder, const QString& name) {
    // cleanPath drops a trailing slash, so that path() below really climbs: the path() of "/a/b/"
    // would be "/a/b" again.
    QString existing = folder.isEmpty() ? QDir::homePath() : QDir::cleanPath(folder);
    // Up to the first folder that exists; the root always does.
    while (!QFileInfo(existing).isDir()) {
        const QString parent = QFileInfo(existing).path();
        // A path that is its own parent, such as "/" or ".", would keep the loop running for ever.
        if (parent == existing || parent.isEmpty()) {
            existing = QDir::rootPath();
            break;
        }
        existing = parent;
    }
    if (name.isEmpty())
        return existing;
    // The root already ends in a slash; joining it with another would give "//name".
    return existing.endsWith(QLatin1Char('/')) ? existing + name : existing + QLatin1Char('/') + name;
}

QString filterExtension(const QString& filter) {
    // The patterns are inside the last parentheses; a filter without them is a pattern list.
    const int open = filter.lastIndexOf(QLatin1Char('('));
    // The last pair is taken, so "Scans (raw) (*.obj *.ply)" yields "*.obj *.ply" and not "raw".
    const int close = filter.lastIndexOf(QLatin1Char(')'));
    const QString patterns = open >= 0 && close > open ? filter.mid(open + 1, close - open - 1) : filter;
    const QStringList list = patterns.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    if (list.isEmpty())
        return QString();
    // One extension of letters, digits and underscores: "*.*" and "*.tar.gz" do not match. Only
    // the first pattern of the list is tried, so "* *.obj" gives no extension either.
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
    // In "proj.lnz" the dot at 4 lies inside the name, so the path is kept. ".proj" (dot at 0) and
    // "proj." (dot at the end) both go on to get an extension.
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file, not an extension.
    if (dot > 0 && dot < name.size() - 1)
        return path;
    const QStringList entries = filters.split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    // A selected filter that is not among the entries gives way to the first one; with no entries
    // at all it is used as it stands.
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
    // Unlike filterExtension this gathers the patterns of all entries, not just the first of one.
    // Repeats are kept, as the list is only searched.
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

QString savedPath(const QString& typed, const QString& filters, const QString& selectedFilter,
                  SaveNaming naming) {
    // Spaces and dots at the end of a typed name are no part of it: "e.obj." names "e.obj".
    const QString path = QString::fromUtf8(utf8::cleanedFileName(typed.toUtf8().toStdString()).c_str());
    const QString bare = withFilterExtension(path, filters, selectedFilter);
    // A difference means that the filter's extension has just been added, so there is no foreign
    // extension left to judge.
    if (naming == SaveNaming::ExtensionWhenBare || bare != path)
        return bare;
    // The name has an extension of its own: kept when it is one of the filters' kinds.
    const QString suffix = QFileInfo(path).suffix().toLower();
    // The suffix is what follows the last dot, lower-cased to match the list: "E.OBJ" passes for
    // "*.obj". A bare name also gets here when its filter allows any name; it has no suffix, and
    // the empty extension below returns it unchanged.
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

QString appendQuestion(const QString& path) {
    return QCoreApplication::translate("WriteGate",
                                       "%1 already exists.\nDo you want to append the log to it?")
        .arg(QFileInfo(path).fileName());
}

QString fileAmong(const QString& path, const QStringList& files) {
    const QFileInfo target(path);
    const QString absolute = QDir::cleanPath(target.absoluteFilePath());
    // Empty when the file does not exist. Two missing files would then compare equal, hence the
    // check for empty below; they can still match by their cleaned absolute paths, as "a/../b.obj"
    // matches "b.obj". For an existing file the canonical path sees through symbolic links.
    const QString canonical = target.canonicalFilePath();
    for (const QString& file : files) {
        const QFileInfo kept(file);
        if (QDir::cleanPath(kept.absoluteFilePath()) == absolute ||
            (!canonical.isEmpty() && kept.canonicalFilePath() == canonical))
            return file;
    }
    return QString();
}

namespace {

// The shared refusals' texts, translated as the write gate's.
std::string writeGateText(const char* format) {
    return QCoreApplication::translate("WriteGate", format).toUtf8().toStdString();
}

}  // namespace

QString shownName(const QString& path) {
    return QString::fromUtf8(written_names::shownName(path.toUtf8().toStdString(), writeGateText).c_str());
}

QString heldFileRefusal(const QString& path, const void* self) {
    const written_names::HeldName held = written_names::heldNameAmong({path.toUtf8().toStdString()}, self);
    return held.name.empty() ? QString()
                             : QString::fromUtf8(written_names::heldRefusal(held, writeGateText).c_str());
}

QString writeRefusal(const QString& path, const void* self) {
    return QString::fromUtf8(
        written_names::refusalOf(path.toUtf8().toStdString(), self, writeGateText).c_str());
}

QString linkedAppendRefusal(const QString& path) {
    // A project's own file, open or not: each appended line would corrupt it.
    if (const std::string kind = written_names::projectFileKind(QFile::encodeName(path).toStdString());
        !kind.empty())
        return QCoreApplication::translate("WriteGate",
                                           "%1 is %2, which each line would corrupt: the log is not appended "
                                           "to it. Choose another name.")
            .arg(shownName(path), QCoreApplication::translate("WriteGate", kind.c_str()));
    // stat follows symbolic links, so a link is judged by the file it leads to. A missing file, a
    // device or a pipe gives no refusal, nor does a regular file with the usual link count of 1; a
    // second hard link makes it 2.
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode) ||
        status.st_nlink < 2)
        return QString();
    return QCoreApplication::translate("WriteGate",
                                       "%1 has other names (hard links), and one of them may be a file open "
                                       "elsewhere: the log is not appended to it. Choose another name.")
        .arg(shownName(path));
}

QString chooseSavePath(const std::function<SaveAnswer()>& choose, const QString& filters, SaveNaming naming,
                       const std::function<bool(const QString& path)>& confirmReplace,
                       const std::function<bool(const QString& path)>& refused) {
    const SaveAnswer answer = choose();
    if (answer.path.isEmpty())
        return QString();
    // From here on only the final name counts: "proj" typed with a "*.lnz" filter is checked and
    // asked about as "proj.lnz".
    const QString path = savedPath(answer.path, filters, answer.selectedFilter, naming);
    // Asked before the replace question, so that the user does not agree to replace a file that is
    // then refused. An empty function skips this step; confirmReplace has no such check and must
    // be set.
    if (refused && refused(path))
        return QString();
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
    // An absolute name stands by itself; "wayland-0" with the runtime folder "/run/user/1000"
    // becomes "/run/user/1000/wayland-0".
    if (!socket.startsWith(QLatin1Char('/'))) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !*runtime)
            return false;
        socket = QString::fromLocal8Bit(runtime) + QLatin1Char('/') + socket;
    }
    // Only the existence of the path is tested; no connection is made to the compositor.
    if (!QFileInfo(socket).exists())
        return false;
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("*wayland*")}, QDir::Files).isEmpty();
}

namespace {

// What the connection set-up at an address found: no X server, a server that took the client,
// or one that refused it (with the reason it gave).
struct XProbe {
    enum Outcome { None, Accepted, Refused } outcome = None;
    std::string reason;
};

// The authorisation the X library would send: the first MIT-MAGIC-COOKIE-1 entry of XAUTHORITY
// (else ~/.Xauthority) for the display number whose address matches (this host's name for a
// local connection, the peer's address for a remote one) or is a wildcard. Empty when none.
struct XCookie {
    std::string name, data;
};
// The file is a run of entries, each a two-byte family followed by four counted fields: address,
// display number, method name and data. Numbers in it are stored high byte first. The first entry
// that fits wins, as the order in the file decides between several.
XCookie xCookie(const std::string& number, bool local, const std::string& peer) {
    const char* file = std::getenv("XAUTHORITY");
    std::string path = file && *file ? file : std::string();
    if (path.empty()) {
        const char* home = std::getenv("HOME");
        if (!home || !*home)
            return {};
        path = std::string(home) + "/.Xauthority";
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    // Authority files are small; a larger one is read no further than its first 64 KiB.
    std::string bytes(65536, '\0');
    std::size_t size = 0;
    // read may deliver less than asked, so it is repeated until the buffer is full. An error ends
    // the loop as the end of the file does, and what was read so far is parsed.
    for (ssize_t n; size < bytes.size() && (n = read(fd, &bytes[size], bytes.size() - size)) > 0;)
        size += std::size_t(n);
    close(fd);
    bytes.resize(size);
    char host[256] = {};
    // The last byte is withheld from gethostname and stays zero, so a truncated name is still
    // terminated.
    gethostname(host, sizeof host - 1);
    std::size_t at = 0;
    // Reads one counted field and moves past it: the bytes 0, 2, '1', '0' give "10" and advance by
    // four. False when the length or the content would run past the end of what was read.
    const auto field = [&](std::string& out) {
        if (at + 2 > bytes.size())
            return false;
        const std::size_t length = std::size_t(static_cast<unsigned char>(bytes[at])) << 8 |
                                   static_cast<unsigned char>(bytes[at + 1]);
        at += 2;
        if (at + length > bytes.size())
            return false;
        out = bytes.substr(at, length);
        at += length;
        return true;
    };
    while (at + 2 <= bytes.size()) {
        const int family =
            static_cast<unsigned char>(bytes[at]) << 8 | static_cast<unsigned char>(bytes[at + 1]);
        at += 2;
        // The && chain reads the fields in file order. If one is cut short, the start of the next
        // entry is unknown, so the search ends without a cookie.
        std::string address, display, name, data;
        if (!field(address) || !field(display) || !field(name) || !field(data))
            return {};
        const bool wild = family == 65535;
        const bool matches = wild || (local ? family == 256 && address == host
                                            : (family == 0 || family == 6) && address == peer);
        // An empty display number stands for any display only in a wildcard entry. An entry for
        // another method is passed over, so a later one can still match.
        if (matches && (display == number || (wild && display.empty())) && name == "MIT-MAGIC-COOKIE-1")
            return {name, data};
    }
    return {};
}

// The connection set-up at the address within two seconds: the socket connects, takes the
// set-up with the cookie the X library would send, and a set-up reply comes back (status 0
// "Failed", 1 "Success" or 2 "Authenticate"; a failure or success names protocol 11). A listener
// that closes the connection or says nothing is no X server: Qt's X platform would abort or wait
// for it forever. A refusal keeps the server's reason, since Qt would abort on it too. Closes the
// socket either way.
XProbe xProbe(int socket, const sockaddr* address, socklen_t length, const std::string& number) {
    XProbe probe;
    if (socket < 0)
        return probe;
    // Non-blocking, so that the connect and the reads can be bounded by poll.
    fcntl(socket, F_SETFL, fcntl(socket, F_GETFL) | O_NONBLOCK);
    // One deadline covers both the connect and the reply: a connect that takes 1.5 seconds leaves
    // half a second for the answer.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // The time left is worked out anew in each round, so signals that interrupt poll do not
    // lengthen the wait.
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
        // Writable only means that the connect has ended; SO_ERROR tells whether it succeeded, and
        // a refused port shows up here.
        connected =
            waitFor(POLLOUT) && getsockopt(socket, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
    }
    // A loopback connection authorises as a local one, as the X library does.
    bool local = address->sa_family == AF_UNIX;
    std::string peer;
    // The peer is kept as raw address bytes in network order, the form the authority file's
    // entries are compared in. For IPv4 the whole range 127.x.x.x counts as loopback.
    if (address->sa_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
        peer.assign(reinterpret_cast<const char*>(&v4->sin_addr), 4);
        local = (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    } else if (address->sa_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(address);
        peer.assign(reinterpret_cast<const char*>(&v6->sin6_addr), 16);
        local = IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr);
    }
    // Without a matching entry both parts are empty and the request carries two zero lengths; the
    // server then decides without a cookie.
    const XCookie cookie = xCookie(number, local, peer);
    // The set-up request in little-endian order: protocol 11.0, the cookie's name and data, each
    // padded to four bytes.
    std::string request = {'l', 0, 11, 0, 0, 0};
    // Both lengths come before either content, low byte first: the 18 characters of
    // MIT-MAGIC-COOKIE-1 give the bytes 18 and 0.
    for (const std::string* part : {&cookie.name, &cookie.data}) {
        request += char(part->size() & 0xff);
        request += char(part->size() >> 8);
    }
    // Two unused bytes bring the head to 12. An 18-byte name is then padded by 2, while 16 bytes
    // of data get nothing, since the outer % 4 turns a padding of 4 into 0: 12 + 20 + 16 = 48
    // bytes.
    request += std::string(2, '\0');
    for (const std::string* part : {&cookie.name, &cookie.data})
        request += *part + std::string((4 - part->size() % 4) % 4, '\0');
    // A listener that has already closed would raise SIGPIPE and end the program without
    // MSG_NOSIGNAL. A request sent only in part counts as unanswered.
    bool answered =
        connected && send(socket, request.data(), request.size(), MSG_NOSIGNAL) == ssize_t(request.size());
    // The eight bytes of the reply's head, then a refusal's reason (its length in byte 1).
    unsigned char reply[8 + 255];
    // At most 8 + 255 bytes are ever wanted, since the reason's length is a single byte, so the
    // reply cannot overrun its buffer.
    std::size_t wanted = 8;
    std::size_t got = 0;
    while (answered && got < wanted) {
        if (!waitFor(POLLIN)) {
            answered = false;
            break;
        }
        // Data may come in pieces. Zero bytes mean that the peer closed; an interruption or an
        // empty queue goes back to waitFor, which still holds to the deadline.
        const ssize_t n = recv(socket, reply + got, wanted - got, 0);
        if (n > 0)
            got += std::size_t(n);
        else if (n == 0 || (errno != EINTR && errno != EAGAIN))
            answered = false;
        // Only a refusal extends the read: a reason of 20 bytes raises the goal from 8 to 28.
        // After a success the rest of the server's reply is left unread.
        if (got >= 8 && reply[0] == 0)
            wanted = 8 + reply[1];
    }
    close(socket);
    if (!answered)
        return probe;
    // Low byte first, because the request announced that order. Byte 0 is the status, and a reply
    // that fits none of the cases below leaves the outcome at None.
    const int major = reply[2] | reply[3] << 8;
    if (reply[0] == 1 && major == 11) {
        probe.outcome = XProbe::Accepted;
    } else if (reply[0] == 0 && major == 11) {
        probe.outcome = XProbe::Refused;
        probe.reason.assign(reinterpret_cast<const char*>(reply + 8), reply[1]);
        // Trailing line ends and zero bytes are dropped because the reason is placed inside a
        // one-line message.
        while (!probe.reason.empty() && (probe.reason.back() == '\n' || probe.reason.back() == '\0'))
            probe.reason.pop_back();
    } else if (reply[0] == 2) {
        // Qt's X platform does not take part in further authentication.
        probe.outcome = XProbe::Refused;
        probe.reason = "the server asks for further authentication";
    }
    return probe;
}

XProbe localSocketProbe(const std::string& path, bool abstract, const std::string& number) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // An abstract socket name starts with a zero byte in sun_path, which memcpy must leave in
    // place.
    const std::size_t offset = abstract ? 1 : 0;
    // Keeps one byte free after the path, which the zeroed address turns into the terminator of a
    // file name.
    if (path.size() + offset >= sizeof address.sun_path)
        return {};
    std::memcpy(address.sun_path + offset, path.data(), path.size());
    // An abstract name is exactly as long as stated, so a counted terminator would make it a
    // different name; a file path does count its terminator. For "/tmp/.X11-unix/X0", 17
    // characters, both forms come to 18 bytes after the family.
    const socklen_t length =
        socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size() + (abstract ? 0 : 1));
    // xProbe takes over the socket and closes it, and also handles the -1 of a failed socket().
    return xProbe(socket(AF_UNIX, SOCK_STREAM, 0), reinterpret_cast<const sockaddr*>(&address), length,
                  number);
}

XProbe tcpPortProbe(const std::string& host, int port, const std::string& number) {
    // The family stays unspecified, so a host may resolve to both IPv4 and IPv6 addresses.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return {};
    XProbe probe;
    // The first address with an X server behind it settles the result, even by refusing. Silent
    // ones are passed over, each with its own two seconds, so a host with several addresses can
    // take longer.
    for (const addrinfo* a = found; a && probe.outcome == XProbe::None; a = a->ai_next)
        probe =
            xProbe(socket(a->ai_family, a->ai_socktype, a->ai_protocol), a->ai_addr, a->ai_addrlen, number);
    freeaddrinfo(found);
    return probe;
}

// The probe of a display name, as xServerAnswers describes the addresses tried.
XProbe probeDisplay(const std::string& display) {
    if (!display.empty() && display.front() == '/') {
        const std::size_t colon = display.rfind(':');
        // "/run/x:0.1" gives the socket path "/run/x" and the number "0". Without a dot, find
        // returns npos and substr runs to the end; without a colon the whole name is the path and
        // the number stays empty.
        const std::string number = colon == std::string::npos
                                       ? std::string()
                                       : display.substr(colon + 1, display.find('.', colon) - colon - 1);
        return localSocketProbe(display.substr(0, colon), false, number);
    }
    // The last colon separates the number, so a host that contains colons itself stays whole:
    // "::1:0" is the host "::1" and display 0.
    const std::size_t colon = display.rfind(':');
    if (colon == std::string::npos || colon + 1 >= display.size())
        return {};
    const std::string host = display.substr(0, colon);
    char* end = nullptr;
    const long value = std::strtol(display.c_str() + colon + 1, &end, 10);
    // At least one digit is needed, followed by the end or by a dot and a screen, which is not
    // examined. The limit keeps the TCP port valid: 6000 + 59535 = 65535.
    if (end == display.c_str() + colon + 1 || (*end && *end != '.') || value < 0 || value > 59535)
        return {};
    // Written anew from the value, so ":00" looks for X0 and for the cookie of display "0".
    const std::string number = std::to_string(value);
    if (host.empty() || host == "unix") {
        const std::string path = "/tmp/.X11-unix/X" + number;
        XProbe probe = localSocketProbe(path, true, number);
        // A refusal at the abstract socket is already an answer; the socket file is tried only
        // when nothing there spoke X.
        return probe.outcome != XProbe::None ? probe : localSocketProbe(path, false, number);
    }
    return tcpPortProbe(host, 6000 + int(value), number);
}

// DISPLAY when set and not empty, else empty.
std::string displayName() {
    const char* value = std::getenv("DISPLAY");
    return value ? value : "";
}

}  // namespace

bool xServerAnswers(const std::string& display) {
    return probeDisplay(display).outcome == XProbe::Accepted;
}

std::string xServerRefusal(const std::string& display) {
    const XProbe probe = probeDisplay(display);
    if (probe.outcome != XProbe::Refused)
        return std::string();
    // An empty result means "not refused", so a refusal without a reason needs a text of its own.
    return probe.reason.empty() ? std::string("no reason given") : probe.reason;
}

bool displayAvailable() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // rfind from position 0 tests the beginning only, so "xcb" and "xcb:" with options go on to
    // the probe. Another platform name, such as "offscreen", is accepted without one.
    if (platform && *platform && std::string(platform).rfind("xcb", 0) != 0)
        return true;
    const std::string display = displayName();
    // Wayland is looked at only when X has not accepted, which may come after the probe's full
    // wait.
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
    // These take their value from the next argument, so a caller has to skip two: "-style"
    // followed by "fusion".
    for (const char* option : withValue)
        if (argument == option)
            return 1;
    for (const char* option : alone)
        if (argument == option)
            return 0;
    // Here the value is part of the argument itself, so "-style=fusion" gives 0 and nothing after
    // it is skipped.
    for (const char* prefix : {"-style=", "-stylesheet=", "-qmljsdebugger="})
        if (argument.rfind(prefix, 0) == 0)
            return 0;
    // Kept apart from 0, which means one of Qt's options without a value.
    return -1;
}

QString logFileRefusal(const QString& log) {
    const auto tr = [](const char* text) { return QCoreApplication::translate("PreferencesDialog", text); };
    const QFileInfo file(log);
    const QString folder = QDir::toNativeSeparators(file.absolutePath());
    if (log.isEmpty())
        return tr("The log file needs a name");
    if (!file.absoluteDir().exists())
        return tr("%1: the folder %2 does not exist").arg(log, folder);
    // Tested before exists(), which is true for a folder as well.
    if (file.isDir())
        return tr("%1 is a folder, not a file").arg(log);
    // An existing file must itself be writable, whatever its folder allows; for a new one, below,
    // the folder's permission decides.
    if (file.exists())
        return file.isWritable() ? QString() : tr("%1 can't be written").arg(log);
    return QFileInfo(file.absolutePath()).isWritable()
               ? QString()
               : tr("%1: the folder %2 can't be written").arg(log, folder);
}

QString missingDisplayLine(const QString& program) {
    const std::string display = displayName();
    if (display.empty())
        return program + QStringLiteral(": the window needs an X display (DISPLAY is not set)");
    // This connects to the server once more, so the line may take the probe's waiting time again
    // before it is ready.
    const std::string refusal = xServerRefusal(display);
    // Both texts go into a single arg() call, which fills the places at once: a "%2" inside the
    // display name is not replaced by the reason.
    if (!refusal.empty())
        return program +
               QStringLiteral(
                   ": the window needs an X display (the X server at DISPLAY %1 refused the "
                   "connection: %2)")
                   .arg(QString::fromLocal8Bit(display.c_str()), QString::fromLocal8Bit(refusal.c_str()));
    return program + QStringLiteral(": the window needs an X display (can't connect to DISPLAY %1)")
                         .arg(QString::fromLocal8Bit(display.c_str()));
}

}  // namespace dialog_paths
