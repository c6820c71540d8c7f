#include "viewer/gui/console_pane.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <thread>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPlainTextEdit>
#include <QTest>

#include "foundation/project_lock_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/dialog_paths.h"
#include "viewer/gui/gui_test_support.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace {
QString contents(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString("<missing>");
}
}  // namespace

TEST(ViewerConsolePane, FlushedTextOfBothStreamsAndThreadsShows) {
    gui_test::application();
    gui_test::FakeUi ui;
    const QString log = ui.folder.filePath("viewer.log");
    ui.settings()->setValue("main/log_enable", 1);
    ui.settings()->setValue("main/log_path", log);
    viewer::ConsolePane pane(ui);
    EXPECT_EQ(pane.logPath(), log);
    std::cout << "abc";
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.logView()->toPlainText(), "");
    std::cout << std::endl;
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.logView()->toPlainText(), "abc\n");
    std::thread worker([] { std::cerr << "index loaded in 0.1 s" << std::endl; });
    worker.join();
    // The line comes through the event loop: at once on idle cores, the bound far above a loaded machine's.
    QTRY_COMPARE_WITH_TIMEOUT(pane.logView()->toPlainText(), QString("abc\nindex loaded in 0.1 s\n"), 60000);
    EXPECT_EQ(contents(log), "abc\nindex loaded in 0.1 s\n");

    // Clear empties the view, not the file; what comes next still goes to both.
    pane.clearLogAction()->trigger();
    EXPECT_EQ(pane.logView()->toPlainText(), "");
    std::cout << "next" << std::endl;
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.logView()->toPlainText(), "next\n");
    EXPECT_EQ(contents(log), "abc\nindex loaded in 0.1 s\nnext\n");

    // Save appends to an existing file.
    ui.saveAnswer = ui.folder.filePath("saved.txt");
    {
        QFile saved(ui.saveAnswer);
        ASSERT_TRUE(saved.open(QIODevice::WriteOnly));
        saved.write("kept\n");
    }
    pane.saveLogAction()->trigger();
    EXPECT_EQ(contents(ui.saveAnswer), "kept\nnext\n");
    EXPECT_EQ(pane.saveLogAction()->text(), "Save Log");
    EXPECT_EQ(pane.clearLogAction()->statusTip(), "Clear log contents");

    pane.resize(480, 200);
    pane.show();
    const QImage shot = pane.grab().toImage();
    ASSERT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/viewer_console_pane.png"));
    EXPECT_EQ(shot.size(), pane.size() * pane.devicePixelRatio());
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 3u);
}

// Save Log that can't write says so, naming the file and the reason: a folder under the name or a
// folder that has gone before the question, a write the system fails after it.
TEST(ViewerConsolePane, ASaveLogThatCannotBeWrittenSaysWhy) {
    gui_test::application();
    gui_test::FakeUi ui;
    viewer::ConsolePane pane(ui);
    std::cout << "line" << std::endl;
    QCoreApplication::processEvents();
    ASSERT_TRUE(QDir(ui.folder.path()).mkdir("adir.txt"));
    const QString folder = ui.folder.filePath("adir.txt");
    const QString gone = ui.folder.filePath("gone");
    // A name for the device that takes no byte: the system fails the write.
    const QString full = ui.folder.filePath("full.txt");
    ASSERT_TRUE(QFile::link("/dev/full", full));
    const struct {
        QString answer;
        std::vector<QString> boxes;  // the texts shown, in order
    } rows[] = {
        {folder, {folder + " is a folder, not a file"}},
        {gone + "/log.txt", {gone + "/log.txt: the folder " + gone + " does not exist"}},
        {full,
         {"full.txt already exists.\nDo you want to append the log to it?",
          "full.txt (a link to /dev/full) can't be written: " +
              QString::fromLocal8Bit(std::strerror(ENOSPC))}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.answer.toStdString());
        ui.boxes.clear();
        ui.saveAnswer = row.answer;
        pane.saveLogAction()->trigger();
        ASSERT_EQ(ui.boxes.size(), row.boxes.size());
        for (std::size_t i = 0; i < row.boxes.size(); ++i)
            EXPECT_EQ(ui.boxes[i].text, row.boxes[i]);
    }
    EXPECT_TRUE(QFileInfo(folder).isDir());
    EXPECT_FALSE(QFileInfo::exists(gone));
}

// The log file in use is refused to every other writer, and Save Log may still append to it.
TEST(ViewerConsolePane, TheLogFileInUseIsRefusedToOtherWriters) {
    gui_test::application();
    gui_test::FakeUi ui;
    const QString log = ui.folder.filePath("viewer.log");
    ui.settings()->setValue("main/log_enable", 1);
    ui.settings()->setValue("main/log_path", log);
    {
        viewer::ConsolePane pane(ui);
        std::cout << "logged" << std::endl;
        QCoreApplication::processEvents();
        EXPECT_EQ(
            dialog_paths::writeRefusal(log),
            "viewer.log is the log file this program appends its output to, and cannot be written. Choose "
            "another name.");
        ui.saveAnswer = log;
        pane.saveLogAction()->trigger();
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, "viewer.log already exists.\nDo you want to append the log to it?");
    }
    EXPECT_EQ(dialog_paths::writeRefusal(log), QString()) << "the log is let go with its pane";
}

// A log set to a playlist or project opened after it, here or in another process, stops there
// and says so once in the view naming both, and the file keeps its bytes; so does one set to a
// playlist no one holds, which reads as one.
TEST(ViewerConsolePane, TheLogStopsAtAFileOpenedAfterItWasSet) {
    gui_test::application();
    gui_test::FakeUi ui;
    const QString folder = QFileInfo(ui.folder.path()).canonicalFilePath();
    enum class Holder { This, Other, None };
    struct Case {
        const char* what;
        const char* name;
        QByteArray bytes;
        Holder holder;
    };
    const Case cases[] = {
        {"held by this one", "/list.txt", "kept\n", Holder::This},
        {"held by another process", "/p.lkz", "kept\n", Holder::Other},
        {"a playlist held by no one", "/closed.3dv", "<document><site/></document>\n", Holder::None},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.what);
        const QString file = folder + row.name;
        {
            QFile made(file);
            ASSERT_TRUE(made.open(QIODevice::WriteOnly));
            made.write(row.bytes);
        }
        ui.settings()->setValue("main/log_enable", 1);
        ui.settings()->setValue("main/log_path", file);
        viewer::ConsolePane pane(ui);
        int owner = 0;
        std::unique_ptr<OtherProcessHolding> other;
        if (row.holder == Holder::Other) {
            other = std::make_unique<OtherProcessHolding>(file.toStdString());
            ASSERT_TRUE(other->held());
        } else if (row.holder == Holder::This) {
            holdProjectFile(&owner, file.toStdString());
        }
        std::cout << "first" << std::endl;
        QCoreApplication::processEvents();
        std::cerr << "second" << std::endl;
        QCoreApplication::processEvents();
        releaseProjectFile(&owner);
        other.reset();
        EXPECT_EQ(contents(file), QString::fromUtf8(row.bytes));
        const QString text = pane.logView()->toPlainText();
        const QString opening =
            row.holder == Holder::None
                ? "The log file " + file + " is a project document, which each line would corrupt"
                : "The log file " + file + " is a file of the project " + file + ", which is open in " +
                      (row.holder == Holder::Other ? "another window (" : "this program: ");
        const QString ending = row.holder == Holder::None
                                   ? ": the log is not appended to it. Choose another log file in "
                                     "Preferences.\nfirst\nsecond\n"
                                   : ": the log is no longer appended to it, so that the project stays "
                                     "whole.\nfirst\nsecond\n";
        EXPECT_TRUE(text.startsWith(opening)) << text.toStdString();
        EXPECT_TRUE(text.endsWith(ending)) << text.toStdString();
        EXPECT_TRUE(pane.logPath().isEmpty());
    }
}

TEST(ViewerConsolePane, LoggingOffWritesNoFile) {
    gui_test::application();
    gui_test::FakeUi ui;
    const QString log = ui.folder.filePath("viewer.log");
    ui.settings()->setValue("main/log_enable", 0);
    ui.settings()->setValue("main/log_path", log);
    viewer::ConsolePane pane(ui);
    EXPECT_TRUE(pane.logPath().isEmpty());
    std::cout << "shown only" << std::endl;
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.logView()->toPlainText(), "shown only\n");
    EXPECT_FALSE(QFile::exists(log));
}
