// Every test program runs in folders of its own (foundation/startup/test_folders.h): the
// program's settings, the file dialogs' history, the data folders (where the crash reporter keeps
// its reports), the caches and the temporary folder all lie inside it, so a test run leaves the
// user's home as it found it; and each test starts without the settings of the one before.
#include <gtest/gtest.h>

#include <cstdlib>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QString>

#include "gui/shell/file_dialogs.h"
#include "gui/shell/shell_test_application.h"

namespace {

QString ownFolder() {
    const char* root = std::getenv("LUMAK_TEST_FOLDERS");
    return root ? QDir(QString::fromLocal8Bit(root)).canonicalPath() : QString();
}

bool inside(const QString& path, const QString& folder) {
    return QFileInfo(path).absoluteFilePath().startsWith(folder + QLatin1Char('/'));
}

TEST(TestFolders, SettingsDataCachesAndTemporaryFilesLieInTheProgramsOwnFolder) {
    shell_test::application();
    const QString own = ownFolder();
    ASSERT_FALSE(own.isEmpty()) << "no folder of its own";
    setLastFolder(QStringLiteral("project"), QDir::tempPath());
    const QString settings = QSettings().fileName();
    EXPECT_TRUE(QFileInfo::exists(settings)) << settings.toStdString();
    const struct {
        const char* what;
        QString path;
    } places[] = {
        {"settings", settings},
        {"file dialog history", QSettings(QSettings::UserScope, QStringLiteral("QtProject")).fileName()},
        {"config", QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)},
        {"data", QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)},
        {"program data", QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)},
        {"cache", QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation)},
        {"temporary", QDir::tempPath()},
        {"home", QDir::homePath()},
        // The crash reporter reads the variables themselves.
        {"XDG_DATA_HOME", qEnvironmentVariable("XDG_DATA_HOME")},
        {"XDG_CONFIG_HOME", qEnvironmentVariable("XDG_CONFIG_HOME")},
        {"TMPDIR", qEnvironmentVariable("TMPDIR")},
    };
    for (const auto& place : places)
        EXPECT_TRUE(inside(place.path, own)) << place.what << ": " << place.path.toStdString();
}

// The two run in this order: the second sees no trace of the first.
TEST(TestFolders, ATestWritesSettingsAndData) {
    shell_test::application();
    QSettings().setValue(QStringLiteral("test_folders/left"), 1);
    QSettings(QSettings::UserScope, QStringLiteral("QtProject")).setValue(QStringLiteral("left"), 1);
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    ASSERT_TRUE(QDir().mkpath(data + QStringLiteral("/Crash Reports")));
}

TEST(TestFolders, TheNextTestStartsWithoutThem) {
    shell_test::application();
    EXPECT_FALSE(QSettings().contains(QStringLiteral("test_folders/left")));
    EXPECT_FALSE(
        QSettings(QSettings::UserScope, QStringLiteral("QtProject")).contains(QStringLiteral("left")));
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    EXPECT_FALSE(QFileInfo::exists(data + QStringLiteral("/Crash Reports")));
}

}  // namespace
