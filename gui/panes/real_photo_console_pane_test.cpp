// The monstree photos aligned through the align photos command while the console pane is open:
// the progress lines the processing prints on its threads reach the pane and the log file.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/workspace.h"
#include "gui/panes/console_pane.h"
#include "gui/shell/crash_report.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/task_add_photos.h"

TEST(RealPhotoConsolePane, AlignmentProgressReachesThePaneAndTheLog) {
    std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    files.resize(6);  // enough to match and align, at half the cost of all twelve
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    const QString logPath = dir.filePath("console.log");
    {
        QSettings settings;
        settings.setValue("main/log_enable", 1);
        settings.setValue("main/log_path", logPath);
    }
    initCrashState();
    ConsolePane pane;
    pane.show();

    QSettings commandSettings(dir.filePath("commands.ini"), QSettings::IniFormat);
    // Matched at half size with 10,000 keypoints: the progress lines are the same, in a fifth of
    // the full match's time.
    commandSettings.setValue("main/match_downscale", 2);
    commandSettings.setValue("main/match_point_limit", 10000);
    HeadlessUiServices ui(commandSettings);
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setLoaded(true);
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    if (chunk->frameCount() == 0)
        chunk->addFrame();
    TaskAddPhotos add;
    add.filenames = files;
    ASSERT_TRUE(add.applyToFrame(chunk->frameAt(0), nullptr));
    const std::shared_ptr<AbstractCommand> align = createCommand(CommandType::AlignPhotos, ui);
    const bool ran = align->execChunk(chunk);

    const QString shown = QString::fromUtf8(pane.text());
    ASSERT_TRUE(ran) << shown.toStdString();
    std::size_t aligned = 0;
    for (const auto& camera : chunk->cameras())
        aligned += camera->aligned() ? 1 : 0;
    EXPECT_EQ(aligned, files.size());

    // The matching and the alignment both report their progress.
    EXPECT_TRUE(shown.contains("\nfinished matching in ")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("\nprocessing block: 6 photos\n")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("\nadding photo ")) << shown.toStdString();
    QFile log(logPath);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(log.readAll()), shown);
    // The crash report would carry the end of the same output, escaped.
    std::string escaped;
    for (const char c : shown.toStdString())
        escaped += c == '\n'   ? std::string("\\n")
                   : c == '\t' ? std::string("\\t")
                   : c == '\\' ? std::string("\\\\")
                               : std::string(1, c);
    EXPECT_EQ(crash_report::logText(),
              escaped.substr(escaped.size() - std::min<std::size_t>(escaped.size(), 16384)));
    initCrashState();
}
