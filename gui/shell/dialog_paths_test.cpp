#include "gui/shell/dialog_paths.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QStringList>
#include <QTemporaryDir>

#include "foundation/project_lock_test_util.h"

namespace dialog_paths_test {

// The save filters of the four programs' dialogs, by the shapes they come in.
TEST(DialogPaths, ABareNameTakesTheChosenFiltersExtension) {
    const QString lens = QStringLiteral("Lens Project Files (*.lnz)");
    const QString calibration = QStringLiteral("Lumakorde Calibration (*.xml);;All Files (*)");
    const QString tiles = QStringLiteral("Lumakorde Tiled Model (*.tls);;PhotoMesh Layer (*.zip)");
    const QString playlist = QStringLiteral("Playlist (*.3dv)");
    const QString text = QStringLiteral("Text Files (*.txt);;All Files (*.*)");
    const QString models = QStringLiteral("Wavefront OBJ (*.obj);;Stanford PLY (*.ply *.PLY)");
    const struct {
        QString path, filters, selected, expected;
    } cases[] = {
        {"/w/proj", lens, "", "/w/proj.lnz"},
        {"/w/proj", lens, lens, "/w/proj.lnz"},
        {"/w/calib", calibration, "", "/w/calib.xml"},
        {"/w/calib", calibration, "All Files (*)", "/w/calib"},
        {"/w/monstree", tiles, "Lumakorde Tiled Model (*.tls)", "/w/monstree.tls"},
        {"/w/monstree", tiles, "PhotoMesh Layer (*.zip)", "/w/monstree.zip"},
        {"/w/tour", playlist, "", "/w/tour.3dv"},
        {"/w/log", text, "All Files (*.*)", "/w/log"},
        {"/w/mesh", models, "Stanford PLY (*.ply *.PLY)", "/w/mesh.ply"},
        // A filter the list does not hold counts as none: the first entry is taken.
        {"/w/mesh", models, "Unknown (*.abc)", "/w/mesh.obj"},
        // A name with an extension of its own keeps it, even one the filter does not name.
        {"/w/proj.lnz", lens, "", "/w/proj.lnz"},
        {"/w/tour.txt", playlist, "", "/w/tour.txt"},
        // The dot of a folder is no extension of the name.
        {"/w/v1.2/proj", lens, "", "/w/v1.2/proj.lnz"},
        {"/w/calib.", calibration, "", "/w/calib.xml"},
        {"/w/.hidden", lens, "", "/w/.hidden.lnz"},
        // No filters (a script's chooser) and a cancelled dialog change nothing.
        {"/w/out", "", "", "/w/out"},
        {"", lens, "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog_paths::withFilterExtension(c.path, c.filters, c.selected), c.expected)
            << c.path.toStdString() << " / " << c.selected.toStdString();
}

// Files of one kind (projects, calibrations) never take the name of another kind: a name whose
// extension is none of the filters' gets the chosen filter's; exports keep any extension typed.
TEST(DialogPaths, AKindsNameGetsItsExtensionUnlessItHasOneOfTheFilters) {
    using dialog_paths::SaveNaming;
    const QString calibration = QStringLiteral("Lumakorde Calibration (*.xml);;All Files (*)");
    const QString projects = QStringLiteral(
        "Lumakorde Project Files (*.lkz);;Lumakorde 0.9.0 Project (*.lkz);;Lumakorde Unpacked Project "
        "(*.lkx)");
    const struct {
        QString path, filters, selected;
        SaveNaming naming;
        QString expected;
    } cases[] = {
        {"/w/frame04.jpg", calibration, "", SaveNaming::KindExtension, "/w/frame04.jpg.xml"},
        {"/w/frame04.jpg", calibration, "", SaveNaming::ExtensionWhenBare, "/w/frame04.jpg"},
        {"/w/frame04.jpg", calibration, "All Files (*)", SaveNaming::KindExtension, "/w/frame04.jpg"},
        {"/w/cam.XML", calibration, "", SaveNaming::KindExtension, "/w/cam.XML"},
        {"/w/cam", calibration, "", SaveNaming::KindExtension, "/w/cam.xml"},
        {"/w/IMG_1025.JPG", projects, "", SaveNaming::KindExtension, "/w/IMG_1025.JPG.lkz"},
        {"/w/site.v2", projects, "Lumakorde Unpacked Project (*.lkx)", SaveNaming::KindExtension,
         "/w/site.v2.lkx"},
        // Another of the filters' kinds is kept: it chooses the format.
        {"/w/p.lkx", projects, "Lumakorde Project Files (*.lkz)", SaveNaming::KindExtension, "/w/p.lkx"},
        {"", projects, "", SaveNaming::KindExtension, ""},
        // Trailing spaces and dots are no part of a typed name.
        {"/w/e.obj.", "Models (*.obj)", "", SaveNaming::ExtensionWhenBare, "/w/e.obj"},
        {"/w/e.obj  ", "Models (*.obj)", "", SaveNaming::KindExtension, "/w/e.obj"},
        {"/w/e. ", "Models (*.obj)", "", SaveNaming::ExtensionWhenBare, "/w/e.obj"},
        {"/w/cam.xml.", calibration, "", SaveNaming::KindExtension, "/w/cam.xml"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog_paths::savedPath(c.path, c.filters, c.selected, c.naming), c.expected)
            << c.path.toStdString() << " / " << c.selected.toStdString();
}

// The question is asked about the file written, and only when it exists; a No writes nothing.
TEST(DialogPaths, TheReplacementIsAskedAboutUnderTheNameWritten) {
    QTemporaryDir folder;
    const QString filters = QStringLiteral("Lumakorde Project Files (*.lkz)");
    QFile existing(folder.filePath("p.lkz"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // A link that points nowhere is a file the save would replace.
    ASSERT_TRUE(QFile::link(folder.filePath("gone"), folder.filePath("dangling.lkz")));
    const struct {
        QString typed;
        bool replace;
        QString asked, result;
    } cases[] = {
        {"p", false, "p.lkz", ""}, {"p", true, "p.lkz", "p.lkz"},
        {"q", false, "", "q.lkz"}, {"dangling", false, "dangling.lkz", ""},
        {"", true, "", ""},
    };
    for (const auto& c : cases) {
        QStringList asked;
        const QString typed = c.typed.isEmpty() ? QString() : folder.filePath(c.typed);
        const QString path = dialog_paths::chooseSavePath(
            [&] {
                return dialog_paths::SaveAnswer{typed, filters};
            },
            filters, dialog_paths::SaveNaming::KindExtension,
            [&](const QString& question) {
                asked << dialog_paths::replaceQuestion(question);
                return c.replace;
            });
        EXPECT_EQ(path, c.result.isEmpty() ? QString() : folder.filePath(c.result)) << c.typed.toStdString();
        EXPECT_EQ(asked, c.asked.isEmpty()
                             ? QStringList()
                             : QStringList{c.asked + " already exists.\nDo you want to replace it?"})
            << c.typed.toStdString();
    }
}

// A hard link of a file another process holds: refused as that file, beside its lock or in another
// folder; a log is not appended to a file of several names, nor to a project's document; another
// file of one name is appended to.
TEST(DialogPaths, AHardLinkOfAHeldFileIsNotWrittenInPlace) {
    QTemporaryDir folder;
    namespace fs = std::filesystem;
    const fs::path root = folder.path().toStdString();
    std::ofstream(root / "tour.3dv") << "playlist";
    std::ofstream(root / "single.txt") << "log";
    fs::create_directories(root / "away");
    fs::create_hard_link(root / "tour.3dv", root / "hard.3dv");
    fs::create_hard_link(root / "tour.3dv", root / "away" / "hard.txt");
    const OtherProcessHolding other((root / "tour.3dv").string());
    ASSERT_TRUE(other.held());
    const QString beside = QString::fromStdString((root / "hard.3dv").string());
    EXPECT_TRUE(dialog_paths::heldFileRefusal(beside).startsWith("hard.3dv is open in another window ("))
        << dialog_paths::heldFileRefusal(beside).toStdString();
    // In another folder too, where no lock lies beside it.
    const QString away = QString::fromStdString((root / "away" / "hard.txt").string());
    EXPECT_TRUE(dialog_paths::heldFileRefusal(away).startsWith("hard.txt is open in another window ("))
        << dialog_paths::heldFileRefusal(away).toStdString();
    EXPECT_EQ(dialog_paths::linkedAppendRefusal(away),
              "hard.txt has other names (hard links), and one of them may be a file open elsewhere: the log "
              "is not appended to it. Choose another name.");
    // A symbolic link to such a file is named with the file it leads to.
    fs::create_symlink(root / "away" / "hard.txt", root / "sym.txt");
    EXPECT_EQ(
        dialog_paths::linkedAppendRefusal(QString::fromStdString((root / "sym.txt").string())),
        "sym.txt (a link to " + QString::fromStdString(fs::canonical(away.toStdString()).string()) +
            ") has other names (hard links), and one of them may be a file open elsewhere: the log is not "
            "appended to it. Choose another name.");
    for (const char* name : {"single.txt", "new.txt"})
        EXPECT_EQ(dialog_paths::linkedAppendRefusal(QString::fromStdString((root / name).string())),
                  QString())
            << name;
    // A project's own file of one name, which no one holds, is refused by what it reads as.
    std::ofstream(root / "closed.lkx") << "<?xml version=\"1.0\"?>\n<document version=\"1.1.0\"/>\n";
    EXPECT_EQ(dialog_paths::linkedAppendRefusal(QString::fromStdString((root / "closed.lkx").string())),
              "closed.lkx is a project document, which each line would corrupt: the log is not appended to "
              "it. Choose another name.");
}

TEST(DialogPaths, FilterExtensionIsTheFirstPlainPattern) {
    EXPECT_EQ(dialog_paths::filterExtension("Lens Project Files (*.lnz)"), "lnz");
    EXPECT_EQ(dialog_paths::filterExtension("Camera (*.xml *.txt)"), "xml");
    EXPECT_EQ(dialog_paths::filterExtension("*.csv"), "csv");
    EXPECT_EQ(dialog_paths::filterExtension("All Files (*)"), "");
    EXPECT_EQ(dialog_paths::filterExtension("All Files (*.*)"), "");
    EXPECT_EQ(dialog_paths::filterExtension("Images (img_*.png)"), "");
    EXPECT_EQ(dialog_paths::filterExtension(""), "");
}

// A folder that does not exist would be offered as a file name: the dialog opens in the nearest
// folder that does, with the default name only when one is given.
TEST(DialogPaths, StartLocationIsAnExistingFolder) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkpath("kept"));
    EXPECT_EQ(dialog_paths::startLocation(root + "/kept"), root + "/kept");
    EXPECT_EQ(dialog_paths::startLocation(root + "/kept/"), root + "/kept");
    EXPECT_EQ(dialog_paths::startLocation(root + "/kept", "scan.lkz"), root + "/kept/scan.lkz");
    EXPECT_EQ(dialog_paths::startLocation(root + "/Documents"), root);
    EXPECT_EQ(dialog_paths::startLocation(root + "/gone/Documents", "proj.lnz"), root + "/proj.lnz");
    EXPECT_EQ(dialog_paths::startLocation("/no-such-folder-here"), "/");
    EXPECT_EQ(dialog_paths::startLocation(QString()), QDir::homePath());
}

// A listener where an X server of the number would take connections: the abstract local socket
// and the loopback TCP port; the first number from 7300 where both are free, and those of the next
// number too, which it holds without listening, so that nothing answers there while it lives (a
// number merely found free could be taken by another program's server, or another test's
// stand-in, before it is probed). It takes each
// connection set-up as a server does, takes it only with its cookie, refuses it as a server that
// wants authorisation does, closes the connection, or holds it without a word (a stale forwarded
// display).
struct XServerStandIn {
    enum Reply { Answers, WantsCookie, Refuses, Closes, Silent };
    static constexpr char kCookie[] = "0123456789abcdef";
    static constexpr char kRefusal[] = "Authorization required, but no authorization protocol specified\n";
    explicit XServerStandIn(Reply reply = Answers) : reply(reply) {
        for (number = 7300; number < 7400; ++number) {
            if (!fileSocketFree(number) || !fileSocketFree(number + 1))
                continue;
            if (bindNumber(number, local, tcp, true) && listen(local, 4) == 0 && listen(tcp, 4) == 0 &&
                bindNumber(number + 1, heldLocal, heldTcp, false)) {
                server = std::thread([this] { serve(); });
                return;
            }
            for (int* end : {&local, &tcp, &heldLocal, &heldTcp}) {
                if (*end >= 0)
                    close(*end);
                *end = -1;
            }
        }
        ADD_FAILURE() << "no free display number";
    }
    // No server's socket file for display n (one listening there alone is not seen by a bind).
    static bool fileSocketFree(int n) {
        struct stat info {};
        return ::stat(("/tmp/.X11-unix/X" + std::to_string(n)).c_str(), &info) != 0;
    }
    // Binds the abstract local socket and the loopback port of display n; false if either is
    // taken (the sockets are left open for the caller to close). The port of a listener is taken
    // again while connections it closed wait out their time: each run closes its connections
    // first, and runs side by side would use every number up within a minute.
    static bool bindNumber(int n, int& localEnd, int& tcpEnd, bool listener) {
        localEnd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        std::memcpy(address.sun_path + 1, path.data(), path.size());
        const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + path.size());
        tcpEnd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_port = htons(std::uint16_t(6000 + n));
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const int reuse = 1;
        if (listener)
            setsockopt(tcpEnd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        return bind(localEnd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
               bind(tcpEnd, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
    }
    ~XServerStandIn() {
        stop = true;
        if (server.joinable())
            server.join();
        for (const int held : kept)
            close(held);
        for (const int end : {local, tcp, heldLocal, heldTcp})
            if (end >= 0)
                close(end);
    }
    void serve() {
        while (!stop) {
            pollfd waiting[2] = {{local, POLLIN, 0}, {tcp, POLLIN, 0}};
            if (poll(waiting, 2, 20) <= 0)
                continue;
            for (const pollfd& listener : waiting) {
                if (!(listener.revents & POLLIN))
                    continue;
                const int connection = accept(listener.fd, nullptr, nullptr);
                if (connection < 0)
                    continue;
                if (reply == Silent) {
                    kept.push_back(connection);
                    continue;
                }
                if (reply != Closes) {
                    unsigned char head[12] = {};
                    recv(connection, head, sizeof head, MSG_WAITALL);
                    const std::size_t name = head[6] | head[7] << 8, data = head[8] | head[9] << 8;
                    std::string rest((name + 3) / 4 * 4 + (data + 3) / 4 * 4, '\0');
                    if (!rest.empty())
                        recv(connection, rest.data(), rest.size(), MSG_WAITALL);
                    const std::string cookie = rest.substr((name + 3) / 4 * 4, data);
                    const bool taken = reply == Answers || (reply == WantsCookie && cookie == kCookie);
                    // "Success" (status 1) or "Failed" (status 0) with its reason, protocol 11.0.
                    std::string answer = {
                        char(taken ? 1 : 0), char(taken ? 0 : sizeof kRefusal - 1), 11, 0, 0, 0, 0, 0};
                    if (!taken)
                        answer += kRefusal;
                    send(connection, answer.data(), answer.size(), MSG_NOSIGNAL);
                }
                close(connection);
            }
        }
    }
    Reply reply;
    int number = 0;
    int local = -1;
    int tcp = -1;
    // The next number's, bound and not listening.
    int heldLocal = -1;
    int heldTcp = -1;
    std::atomic<bool> stop{false};
    std::thread server;
    std::vector<int> kept;
};

// Two stand-ins at once (two test programs run side by side): the number after the first's is no
// display while it lives, so the second takes another.
TEST(DialogPaths, TheNumberAfterAStandInsStaysDeadBesideAnother) {
    XServerStandIn first;
    XServerStandIn second;
    EXPECT_FALSE(dialog_paths::xServerAnswers(":" + std::to_string(first.number + 1)));
    EXPECT_TRUE(dialog_paths::xServerAnswers(":" + std::to_string(second.number)));
    EXPECT_FALSE(dialog_paths::xServerAnswers(":" + std::to_string(second.number + 1)));
}

// X display names: only one with a server behind it counts.
TEST(DialogPaths, AnXDisplayCountsWithAServerBehindIt) {
    XServerStandIn server;
    const std::string alive = std::to_string(server.number);
    // The number after the stand-in's, which it holds without listening.
    const std::string dead = std::to_string(server.number + 1);
    const struct {
        std::string display;
        bool answers;
    } cases[] = {
        {":" + alive, true},
        {":" + alive + ".0", true},
        {"unix:" + alive, true},
        {"127.0.0.1:" + alive, true},
        {":" + dead, false},
        {"127.0.0.1:" + dead, false},
        {"", false},
        {":", false},
        {alive, false},
        {":x", false},
        {":-1", false},
        {":" + alive + "x", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog_paths::xServerAnswers(c.display), c.answers) << c.display;
    // A listener that closes at once, or says nothing (given up on after two seconds), is none.
    for (const XServerStandIn::Reply reply : {XServerStandIn::Closes, XServerStandIn::Silent}) {
        XServerStandIn listener(reply);
        for (const std::string& host : {std::string(), std::string("127.0.0.1")})
            EXPECT_FALSE(dialog_paths::xServerAnswers(host + ":" + std::to_string(listener.number)))
                << host << " " << (reply == XServerStandIn::Closes ? "closes" : "silent");
    }
}

// A server that refuses the client is no display for Qt either: its reason is kept for the one
// line. One that wants a cookie takes the one the X library would send from XAUTHORITY, for this
// host or a wildcard, of the display's number.
TEST(DialogPaths, AnXServerThatRefusesTheClientIsNamedWithItsReason) {
    const char* saved = std::getenv("XAUTHORITY");
    const std::string kept = saved ? saved : "";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string authority = folder.filePath("auth").toStdString();
    ASSERT_EQ(setenv("XAUTHORITY", authority.c_str(), 1), 0);
    XServerStandIn refusing(XServerStandIn::Refuses);
    XServerStandIn wanting(XServerStandIn::WantsCookie);
    const std::string refused = ":" + std::to_string(refusing.number);
    const std::string guarded = ":" + std::to_string(wanting.number);
    EXPECT_FALSE(dialog_paths::xServerAnswers(refused));
    EXPECT_EQ(dialog_paths::xServerRefusal(refused),
              "Authorization required, but no authorization protocol specified");
    EXPECT_EQ(dialog_paths::xServerRefusal("127.0.0.1" + refused),
              "Authorization required, but no authorization protocol specified");

    // An authority entry: family, address, display number, name, data; each with its length.
    char host[256] = {};
    gethostname(host, sizeof host - 1);
    const auto entry = [](int family, const std::string& address, const std::string& number,
                          const std::string& cookie) {
        std::string bytes = {char(family >> 8), char(family & 0xff)};
        for (const std::string& part : {address, number, std::string("MIT-MAGIC-COOKIE-1"), cookie})
            bytes += std::string{char(part.size() >> 8), char(part.size() & 0xff)} + part;
        return bytes;
    };
    const std::string number = std::to_string(wanting.number);
    const struct {
        std::string file;
        bool taken;
    } cases[] = {
        {"", false},
        {entry(256, host, number, XServerStandIn::kCookie), true},
        {entry(65535, "", number, XServerStandIn::kCookie), true},
        // Another host's or another display's cookie is not sent.
        {entry(256, "elsewhere", number, XServerStandIn::kCookie), false},
        {entry(256, host, number + "1", XServerStandIn::kCookie), false},
        {entry(256, host, number, "wrong key here!!"), false},
        // The first entry that matches is the one sent; one cut short ends the reading.
        {entry(256, "elsewhere", number, "x") + entry(256, host, number, XServerStandIn::kCookie), true},
        {entry(256, host, number, XServerStandIn::kCookie).substr(0, 20), false},
    };
    for (const auto& c : cases) {
        std::ofstream(authority, std::ios::binary | std::ios::trunc) << c.file;
        EXPECT_EQ(dialog_paths::xServerAnswers(guarded), c.taken) << c.file.size();
        EXPECT_EQ(dialog_paths::xServerRefusal(guarded).empty(), c.taken) << c.file.size();
    }
    if (saved)
        setenv("XAUTHORITY", kept.c_str(), 1);
    else
        unsetenv("XAUTHORITY");
}

TEST(DialogPaths, ADisplayIsAnXOrWaylandOneOrAPlatformWithoutOne) {
    XServerStandIn server;
    const std::string alive = ":" + std::to_string(server.number);
    const std::string dead = ":" + std::to_string(server.number + 1);
    const char* names[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_RUNTIME_DIR"};
    std::string saved[4];
    bool had[4];
    for (int i = 0; i < 4; ++i) {
        const char* value = std::getenv(names[i]);
        had[i] = value != nullptr;
        saved[i] = value ? value : "";
    }
    // A runtime folder with a compositor's socket in it; Qt reaches it only with its Wayland
    // platform installed.
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const std::string folder = runtime.path().toStdString();
    ASSERT_TRUE(QFile(runtime.filePath("wayland-1")).open(QIODevice::WriteOnly));
    const bool wayland = !QDir(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms")
                              .entryList({"*wayland*"}, QDir::Files)
                              .isEmpty();
    const std::string socket = folder + "/wayland-1";
    const struct {
        const char *display, *wayland, *platform, *runtime;
        bool available;
    } cases[] = {
        {nullptr, nullptr, nullptr, nullptr, false},
        {"", "", "", "", false},
        {alive.c_str(), nullptr, nullptr, nullptr, true},
        // A name without a server or a socket behind it is no display: Qt would abort.
        {dead.c_str(), nullptr, nullptr, nullptr, false},
        {nullptr, "wayland-0", nullptr, nullptr, false},
        {nullptr, "wayland-0", nullptr, folder.c_str(), false},
        {nullptr, "/nowhere/wayland-0", nullptr, nullptr, false},
        {nullptr, "wayland-1", nullptr, nullptr, false},
        {nullptr, "wayland-1", nullptr, folder.c_str(), wayland},
        {nullptr, socket.c_str(), nullptr, nullptr, wayland},
        {alive.c_str(), "wayland-0", nullptr, nullptr, true},
        {dead.c_str(), "wayland-1", nullptr, folder.c_str(), wayland},
        {nullptr, nullptr, "xcb", nullptr, false},
        {nullptr, nullptr, "offscreen", nullptr, true},
        {alive.c_str(), nullptr, "xcb", nullptr, true},
        {dead.c_str(), nullptr, "xcb", nullptr, false},
        {dead.c_str(), nullptr, "offscreen", nullptr, true},
    };
    for (const auto& c : cases) {
        const char* values[] = {c.display, c.wayland, c.platform, c.runtime};
        for (int i = 0; i < 4; ++i)
            values[i] ? setenv(names[i], values[i], 1) : unsetenv(names[i]);
        EXPECT_EQ(dialog_paths::displayAvailable(), c.available)
            << (c.display ? c.display : "-") << " " << (c.wayland ? c.wayland : "-") << " "
            << (c.platform ? c.platform : "-") << " " << (c.runtime ? c.runtime : "-");
    }
    unsetenv("DISPLAY");
    EXPECT_EQ(dialog_paths::missingDisplayLine("lens"),
              "lens: the window needs an X display (DISPLAY is not set)");
    setenv("DISPLAY", dead.c_str(), 1);
    EXPECT_EQ(dialog_paths::missingDisplayLine("lens"),
              QString::fromStdString("lens: the window needs an X display (can't connect to DISPLAY " + dead +
                                     ")"));
    for (int i = 0; i < 4; ++i)
        had[i] ? setenv(names[i], saved[i].c_str(), 1) : unsetenv(names[i]);
}

// Qt's own options, whole and exact, with the values they take; anything else is no Qt option.
TEST(DialogPaths, QtsOwnOptionsAndTheValuesTheyTake) {
    const struct {
        const char* argument;
        int values;
    } cases[] = {
        {"-platform", 1},
        {"-geometry", 1},
        {"-style", 1},
        {"-stylesheet", 1},
        {"-display", 1},
        {"-reverse", 0},
        {"-widgetcount", 0},
        {"-style=fusion", 0},
        {"-qmljsdebugger=port:1", 0},
        {"--platform", -1},
        {"-platforms", -1},
        {"platform", -1},
        {"-", -1},
        {"", -1},
        {"--help", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(dialog_paths::qtOptionValueCount(c.argument), c.values) << c.argument;
}

}  // namespace dialog_paths_test
