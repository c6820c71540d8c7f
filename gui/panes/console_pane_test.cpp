#include "gui/panes/console_pane.h"
#include "foundation/startup/test_paths.h"

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QImage>
#include <QSettings>
#include <QTextBlock>
#include <QTextCursor>
#include <QToolBar>

#include "document/temp_folder_test_util.h"
#include "foundation/project_lock_test_util.h"
#include "foundation/written_names.h"
#include "gui/panes/qconsole.h"
#include "gui/shell/actions.h"
#include "gui/shell/crash_report.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"
#include "gui/shell/shell_translator_test_util.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {

QByteArray fileBytes(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lines of one stream, tagged "<tag> <thread> <line>", checked whole and in per-thread order.
void expectThreadLines(const QStringList& lines, const QString& tag, int threadCount, int lineCount) {
    std::map<int, int> next;
    int seen = 0;
    for (const QString& line : lines) {
        const QStringList words = line.split(' ');
        if (words.value(0) != tag)
            continue;
        ++seen;
        ASSERT_EQ(words.size(), 4) << line.toStdString();
        const int t = words[1].toInt();
        EXPECT_EQ(words[2].toInt(), next[t]) << line.toStdString();
        EXPECT_EQ(words[3], "payload-" + words[1]) << line.toStdString();
        next[t] = words[2].toInt() + 1;
    }
    EXPECT_EQ(seen, threadCount * lineCount) << tag.toStdString();
}

// The main action set as the main window sets it up, once for the process (its actions are
// global and must outlive every pane).
void setUpMainActions() {
    static QObject* parent = [] {
        auto* made = new QObject();
        Actions::instance().setupActions(made);
        Actions::instance().retranslateActions();
        return made;
    }();
    (void)parent;
}

class ConsolePaneTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        shell_test::application();
        setUpMainActions();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir_.string()));
        QSettings().clear();
        initCrashState();
    }
    void TearDown() override {
        pane.reset();
        QSettings().clear();
        initCrashState();
        TempFolderTest::TearDown();
    }
    void setLogging(int enable, const QString& logPath) {
        QSettings settings;
        settings.setValue("main/log_enable", enable);
        settings.setValue("main/log_path", logPath);
    }
    void build() { pane = std::make_unique<ConsolePane>(); }

    std::unique_ptr<ConsolePane> pane;
};

TEST_F(ConsolePaneTest, OutputOfManyThreadsReachesConsoleAndLogWholeAndInOrder) {
    const QString log = QString::fromStdString(path("console.log"));
    setLogging(1, log);
    build();
    EXPECT_EQ(ConsolePane::instance(), pane.get());
    EXPECT_EQ(pane->logPath(), log);

    constexpr int kThreads = 4;
    constexpr int kLines = 1000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                std::cout << "out " << t << " " << i << " payload-" << t << std::endl;
                std::cerr << "err " << t << " " << i << " payload-" << t << std::endl;
            }
        });
    for (auto& thread : threads)
        thread.join();

    const QByteArray shown = pane->text();
    const QStringList lines = QString::fromUtf8(shown).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2 * kThreads * kLines);
    expectThreadLines(lines, "out", kThreads, kLines);
    expectThreadLines(lines, "err", kThreads, kLines);
    // The log holds the same batches in the same order as the console.
    EXPECT_EQ(fileBytes(log), shown);
    // The crash log got the most recent output too.
    EXPECT_EQ(crash_report::logText().size(), 16384u);

    // Output blue, errors red.
    const QTextDocument* document = pane->console()->document();
    std::set<QRgb> outColours, errColours;
    for (QTextBlock block = document->begin(); block.isValid(); block = block.next()) {
        if (block.text().isEmpty())
            continue;
        QTextCursor cursor(block);
        cursor.movePosition(QTextCursor::NextCharacter);
        const QRgb colour = cursor.charFormat().foreground().color().rgb();
        (block.text().startsWith("out") ? outColours : errColours).insert(colour);
    }
    EXPECT_EQ(outColours, std::set<QRgb>({QConsole::outputColor().rgb()}));
    EXPECT_EQ(errColours, std::set<QRgb>({QConsole::errorColor().rgb()}));
}

TEST_F(ConsolePaneTest, LoggingFollowsTheSettings) {
    const QString log = QString::fromStdString(path("off.log"));
    // Switched off: no file, even with a path set.
    setLogging(0, log);
    build();
    std::cout << "not logged" << std::endl;
    EXPECT_EQ(pane->text(), "not logged\n");
    EXPECT_FALSE(QFile::exists(log));

    // Switched on: taking effect with the next output.
    setLogging(1, log);
    pane->loadSettings();
    std::cout << "logged" << std::endl;
    EXPECT_EQ(pane->text(), "not logged\nlogged\n");
    EXPECT_EQ(fileBytes(log), "logged\n");

    // An unwritable path: the console still shows the output and nothing is reported.
    setLogging(1, QString::fromStdString(path("missing/folder/x.log")));
    pane->loadSettings();
    std::cerr << "still shown" << std::endl;
    EXPECT_EQ(pane->text(), "not logged\nlogged\nstill shown\n");
}

TEST_F(ConsolePaneTest, ClearLeavesTheLogAndSaveWritesUtf8) {
    const QString log = QString::fromStdString(path("kept.log"));
    setLogging(1, log);
    build();
    std::cout << "Gr\xc3\xbc\xc3\x9f"
                 "e \xe2\x9c\x93"
              << std::endl;
    EXPECT_EQ(pane->text(),
              "Gr\xc3\xbc\xc3\x9f"
              "e \xe2\x9c\x93\n");

    const QString saved = QString::fromStdString(path("saved.txt"));
    {
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({saved});
        pane->saveLogAction()->trigger();
        ASSERT_EQ(dialogs.fileRequests.size(), 1u);
        EXPECT_EQ(dialogs.fileRequests[0].kind, FileDialogRequest::SaveFile);
        EXPECT_EQ(dialogs.fileRequests[0].filter, "Text Files (*.txt);;All Files (*.*)");
        EXPECT_EQ(dialogs.fileRequests[0].parent, pane.get());
    }
    EXPECT_EQ(fileBytes(saved),
              "Gr\xc3\xbc\xc3\x9f"
              "e \xe2\x9c\x93\n");
    {
        // A cancelled dialog writes nothing.
        ScriptedDialogs dialogs;
        QFile::remove(saved);
        pane->saveLogAction()->trigger();
        EXPECT_FALSE(QFile::exists(saved));
    }

    pane->clearLogAction()->trigger();
    EXPECT_EQ(pane->text(), "");
    EXPECT_EQ(fileBytes(log),
              "Gr\xc3\xbc\xc3\x9f"
              "e \xe2\x9c\x93\n");
    // Output after clearing shows alone.
    std::cerr << "next" << std::endl;
    EXPECT_EQ(pane->text(), "next\n");
}

// A log set to a file of a project is appended to only until that project is opened, in this
// process or another, under any name of the file: then the log stops, says so once in the console
// naming both files, and the project keeps its bytes.
TEST_F(ConsolePaneTest, TheLogStopsAtAFileOfAProjectOpenedAfterItWasSet) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::canonical(dir_);
    const std::string packed = (dir / "p.lkz").string();
    std::ofstream(packed) << "PK packed project";
    fs::create_directories(dir / "away");
    fs::create_hard_link(packed, dir / "away" / "hard.log");
    fs::create_symlink(packed, dir / "link.log");
    const std::string unpacked = (dir / "u.lkx").string();
    std::ofstream(unpacked) << "<document/>";
    fs::create_directories(dir / "chunk0");
    std::ofstream(dir / "chunk0" / "doc.xml") << "<chunk/>";
    struct Case {
        const char* what;
        std::string log;
        std::string project;
        std::string file;  // the project's file the log names
        bool otherProcess;
    };
    const Case cases[] = {
        {"the project's own file", packed, packed, packed, false},
        {"a link to it", (dir / "link.log").string(), packed, packed, false},
        {"a hard link in another folder", (dir / "away" / "hard.log").string(), packed, packed, true},
        {"a file in its chunk folder", (dir / "chunk0" / "doc.xml").string(), unpacked,
         (dir / "chunk0" / "doc.xml").string(), true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        setLogging(1, QString::fromStdString(row.log));
        build();
        const QByteArray kept = fileBytes(QString::fromStdString(row.file));
        int owner = 0;
        std::unique_ptr<OtherProcessHolding> other;
        if (row.otherProcess) {
            other = std::make_unique<OtherProcessHolding>(row.project);
            ASSERT_TRUE(other->held());
        } else {
            holdProjectFile(&owner, row.project);
        }
        std::cout << "first" << std::endl;
        std::cerr << "second" << std::endl;
        const QString shown = QString::fromUtf8(pane->text());
        std::cout << "third" << std::endl;
        const QString all = QString::fromUtf8(pane->text());
        releaseProjectFile(&owner);
        other.reset();

        EXPECT_EQ(fileBytes(QString::fromStdString(row.file)), kept);
        const QString opening = QString::fromStdString(
            "The log file " + row.log + " is a file of the project " + row.project + ", which is open in ");
        const QString where = row.otherProcess ? "another window (" : "this program: ";
        EXPECT_TRUE(shown.startsWith(opening + where)) << shown.toStdString();
        EXPECT_TRUE(
            shown.endsWith(": the log is no longer appended to it, so that the project stays "
                           "whole.\nfirst\nsecond\n"))
            << shown.toStdString();
        EXPECT_EQ(all, shown + "third\n");
        EXPECT_TRUE(pane->logPath().isEmpty());
        EXPECT_FALSE(written_names::isLogFile(row.log)) << "no longer held as the log";
        if (&row == &cases[2]) {
            pane->resize(720, 200);
            pane->show();
            QApplication::processEvents();
            EXPECT_TRUE(
                pane->grab().toImage().save(QString(LUMAK_SCREENSHOT_DIR) + "/console_pane_log_stopped.png"));
        }
        pane.reset();
    }
}

// A log set to a project's own file, which no one holds, appends nothing to it at any launch: each
// says so once naming the file and keeps the setting, so that the user sees why there is no log;
// a project saved at the log's name by another program after the log began stops it the same.
TEST_F(ConsolePaneTest, TheLogNeverAppendsToAProjectsOwnFile) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::canonical(dir_);
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    fs::create_directories(dir / "chunk0" / "frame0");
    std::ofstream(dir / "un.lkx") << declaration << "<document version=\"1.1.0\">\n</document>\n";
    std::ofstream(dir / "chunk0" / "chunk.xml") << declaration << "<chunk label=\"c1\">\n</chunk>\n";
    std::ofstream(dir / "chunk0" / "frame0" / "frame.xml") << declaration << "<frame>\n</frame>\n";
    std::ofstream(dir / "packed.lkz", std::ios::binary)
        << std::string("PK\x03\x04", 4) << std::string(22, '\0') << char(7) << std::string(3, '\0')
        << "doc.xml";
    std::ofstream(dir / ".un.lkx.lock") << "lumak 1 host\n";
    std::ofstream(dir / "saved.xml") << declaration << "<document version=\"1.1.0\">\n</document>\n";
    struct Case {
        std::string log;
        const char* kind;
        bool savedLater;  // a plain log the project is saved over after its first line
    };
    const Case cases[] = {
        {(dir / "un.lkx").string(), "a project document", false},
        {(dir / "chunk0" / "chunk.xml").string(), "a chunk document", false},
        {(dir / "chunk0" / "frame0" / "frame.xml").string(), "a frame document", false},
        {(dir / "packed.lkz").string(), "a project archive", false},
        {(dir / ".un.lkx.lock").string(), "a project's lock file", false},
        {(dir / "later.log").string(), "a project document", true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.log);
        const QString log = QString::fromStdString(row.log);
        setLogging(1, log);
        if (row.savedLater) {
            build();
            std::cout << "before" << std::endl;
            EXPECT_EQ(QString::fromUtf8(pane->text()), "before\n");
            EXPECT_EQ(fileBytes(log), "before\n");
            pane->clear();
            fs::rename(dir / "saved.xml", row.log);
        }
        const QByteArray kept = fileBytes(log);
        const QString notice =
            QString::fromStdString("The log file " + row.log + " is " + row.kind +
                                   ", which each line would corrupt: the log is not "
                                   "appended to it. Choose another log file in Preferences.\n");
        for (const char* launch : {"first", "next"}) {
            SCOPED_TRACE(launch);
            if (!pane)
                build();
            std::cout << "start-up line" << std::endl;
            EXPECT_EQ(QString::fromUtf8(pane->text()), notice + "start-up line\n");
            std::cerr << "later line" << std::endl;
            EXPECT_EQ(QString::fromUtf8(pane->text()), notice + "start-up line\nlater line\n");
            EXPECT_EQ(fileBytes(log), kept);
            EXPECT_FALSE(written_names::isLogFile(row.log));
            EXPECT_EQ(QSettings().value("main/log_path").toString(), log) << "the setting stays";
            if (&row == &cases[1]) {
                pane->resize(900, 160);
                pane->show();
                QApplication::processEvents();
                EXPECT_TRUE(pane->grab().toImage().save(QString(LUMAK_SCREENSHOT_DIR) +
                                                        "/console_pane_log_refused_project_file.png"));
            }
            pane.reset();
        }
    }
}

TEST_F(ConsolePaneTest, ToolbarTextsAndStreamsGivenBack) {
    build();
    QStringList entries;
    for (QAction* action : pane->toolBar()->actions())
        entries << (action->isSeparator() ? QString("-") : action->text());
    EXPECT_EQ(entries, QStringList({"Save Log", "Clear Log", "-", Actions::instance().actRunScript->text()}));
    EXPECT_EQ(pane->saveLogAction()->statusTip(), "Save log as a text file");
    EXPECT_EQ(pane->clearLogAction()->statusTip(), "Clear log contents");
    EXPECT_FALSE(pane->saveLogAction()->icon().isNull());
    EXPECT_FALSE(pane->clearLogAction()->icon().isNull());

    // A language change translates the texts again, in the pane's context.
    {
        shell_test::ContextMarkingTranslator translator;
        QCoreApplication::installTranslator(&translator);
        QCoreApplication::sendPostedEvents(pane.get(), QEvent::LanguageChange);
        EXPECT_EQ(pane->saveLogAction()->text(), "ConsolePane:Save Log");
        EXPECT_EQ(pane->clearLogAction()->statusTip(), "ConsolePane:Clear log contents");
        QCoreApplication::removeTranslator(&translator);
        QCoreApplication::sendPostedEvents(pane.get(), QEvent::LanguageChange);
        EXPECT_EQ(pane->saveLogAction()->text(), "Save Log");
    }

    std::streambuf* caught = std::cout.rdbuf();
    pane.reset();
    EXPECT_NE(std::cout.rdbuf(), caught);
    EXPECT_EQ(ConsolePane::instance(), nullptr);
}

TEST_F(ConsolePaneTest, ScreenshotShowsToolbarAndColouredText) {
    build();
    pane->resize(520, 260);
    pane->show();
    std::cout << "Aligning photos..." << std::endl;
    std::cerr << "Warning: 2 cameras not aligned" << std::endl;
    pane->text();
    QApplication::processEvents();
    const QImage shot = pane->grab().toImage();
    ASSERT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/console_pane.png"));
    EXPECT_EQ(shot.size(), QSize(520, 260) * shot.devicePixelRatio());
    std::set<QRgb> colours;
    bool blue = false, red = false;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c(shot.pixel(x, y));
            colours.insert(c.rgb());
            blue = blue || (c.blue() > 150 && c.red() < 100 && c.green() < 100);
            red = red || (c.red() > 120 && c.green() < 80 && c.blue() < 80);
        }
    EXPECT_GT(colours.size(), 10u);
    EXPECT_TRUE(blue);
    EXPECT_TRUE(red);
}

}  // namespace
