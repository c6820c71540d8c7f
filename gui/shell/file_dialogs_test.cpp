/*
 * Tests the file choosers together with their folder memory, mostly through scripted answers and,
 * in two tests, through the platform's dialog. The fixture points QSettings at the test's own
 * folder and holds a ScriptedDialogs, so a test queues answers, calls a chooser, then compares the
 * recorded request, the returned path and the stored folder. The platform tests take the scripted
 * hook out first and put it back afterwards, since ask() prefers an installed hook. Paths under
 * "/data" and "/chosen" are only text to these tests, which do not create them.
 */
#include "gui/shell/file_dialogs.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include "document/temp_folder_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/platform_file_dialog_test_util.h"
#include "gui/shell/shell_test_application.h"

#ifndef LUMAK_SCREENSHOT_DIR
// Fallback when the build does not define the folder: screenshots then go to the working
// directory.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace file_dialogs_test {

// Folder memory in a settings store of the test's own folder; dialogs answered by the hook.
class FolderMemory : public TempFolderTest {
protected:
    // The base set-up comes first because the settings path is taken from dir_. setPath affects
    // only QSettings objects made after it, which suits the choosers, as they make a new one for
    // each read and write.
    void SetUp() override {
        TempFolderTest::SetUp();
        shell_test::application();
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope,
                           QString::fromStdString(dir_.string()));
    }

    // Takes the full key, prefix included, so the tests check where a folder is really stored
    // instead of trusting lastFolder to read back what setLastFolder wrote.
    static QVariant stored(const QString& key) { return QSettings().value(key); }
    static QString documents() { return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation); }

    // As a member it is built before SetUp runs and is new for each test, so no answers or records
    // carry over from one test to another.
    ScriptedDialogs dialogs;
};

TEST_F(FolderMemory, SaveArgumentGivesTheKeyAndTheDefaultName) {
    struct SaveCase {
        const char* argument;
        const char* location;
        const char* storedUnder;
    };
    // Each row holds the argument, the location the dialog must be asked for and the settings key
    // that must change. In "a/b/c" the key is "a" and the name "b", so the location is "/data/a/b"
    // and "c" is ignored. "/scan.lkz" has one part only, which makes it a key and not a name.
    const SaveCase cases[] = {
        {"export", "/data/export", "folders/export"},
        {"project/scan.lkz", "/data/projects/scan.lkz", "folders/project"},
        {"a/b/c", "/data/a/b", "folders/a"},
        {"/scan.lkz", "/data/scan", "folders/scan.lkz"},
        {"", "/data/shared", "folders/default"},
        {"//", "/data/shared", "folders/default"},
    };
    int n = 0;
    for (const SaveCase& c : cases) {
        // Set again for each row, because a save overwrites the folder of its key, and the last
        // two rows both use "default".
        setLastFolder("export", "/data/export");
        setLastFolder("project", "/data/projects");
        setLastFolder("a", "/data/a");
        setLastFolder("scan.lkz", "/data/scan");
        setLastFolder("", "/data/shared");
        // The number makes each path unique, so the stored folder cannot be left over from an
        // earlier row: the third row has to store "/chosen/3".
        const QString chosen = QString("/chosen/%1/out.lkz").arg(++n);
        dialogs.fileAnswers = {{chosen}};
        EXPECT_EQ(chooseSaveFile(nullptr, "Save", c.argument, "Projects (*.lkz)"), chosen) << c.argument;
        // Exactly one dialog per row, counted over all rows so far; it also guards the back()
        // below.
        ASSERT_EQ(dialogs.fileRequests.size(), static_cast<std::size_t>(n));
        const FileDialogRequest& request = dialogs.fileRequests.back();
        EXPECT_EQ(request.kind, FileDialogRequest::SaveFile);
        EXPECT_EQ(request.location, c.location) << c.argument;
        EXPECT_EQ(request.caption, "Save");
        EXPECT_EQ(request.filter, "Projects (*.lkz)");
        EXPECT_EQ(stored(c.storedUnder).toString(), QString("/chosen/%1").arg(n)) << c.argument;
    }
}

TEST_F(FolderMemory, FirstUseOpensInDocumentsAndEachKeyRemembersItsChoice) {
    EXPECT_EQ(lastFolder("photos"), documents());
    // One queue serves the choosers whatever their kind, so the answers are used up in the order
    // of the calls below.
    dialogs.fileAnswers = {{"/data/set1/img.jpg"}, {"/data/set2/other.jpg"}, {"/data/exports"}};
    EXPECT_EQ(chooseOpenFile(nullptr, "Open", "photos"), "/data/set1/img.jpg");
    EXPECT_EQ(dialogs.fileRequests[0].location, documents());
    EXPECT_EQ(dialogs.fileRequests[0].kind, FileDialogRequest::OpenFile);
    EXPECT_EQ(stored("folders/photos").toString(), "/data/set1");

    // Another key starts from its own memory; the empty key is "default", shared by its callers.
    EXPECT_EQ(chooseOpenFile(nullptr, "Open", ""), "/data/set2/other.jpg");
    // The folder just stored for "photos" must not show up here.
    EXPECT_EQ(dialogs.fileRequests[1].location, documents());
    EXPECT_EQ(stored("folders/default").toString(), "/data/set2");
    EXPECT_EQ(lastFolder(""), "/data/set2");
    EXPECT_EQ(lastFolder("photos"), "/data/set1");

    // A chosen folder is stored as it is.
    EXPECT_EQ(chooseDirectory(nullptr, "Folder", "export"), "/data/exports");
    EXPECT_EQ(dialogs.fileRequests[2].kind, FileDialogRequest::Directory);
    EXPECT_EQ(dialogs.fileRequests[2].options, QFileDialog::ShowDirsOnly);
    EXPECT_EQ(lastFolder("export"), "/data/exports");

    // The three earlier answers are used up. Only the location matters here: it must be the folder
    // stored by the first choice, before this answer is saved.
    dialogs.fileAnswers = {{"/data/set1/img2.jpg"}};
    chooseOpenFile(nullptr, "Open", "photos");
    EXPECT_EQ(dialogs.fileRequests[3].location, "/data/set1");
}

TEST_F(FolderMemory, OpenFilesStoresTheFolderOfTheFirstAndPassesFiltersThrough) {
    // The first file's folder is neither the first by name nor the last in the list, so storing
    // "/data/a" or "/data/c" would be caught.
    dialogs.fileAnswers = {{"/data/b/1.jpg", "/data/a/2.jpg", "/data/c/3.jpg"}};
    dialogs.filterAnswers = {"TIFF (*.tif)"};
    QString selected = "JPEG (*.jpg)";
    const QStringList files = chooseOpenFiles(nullptr, "Add Photos", "photos", "JPEG (*.jpg);;TIFF (*.tif)",
                                              &selected, QFileDialog::DontResolveSymlinks);
    EXPECT_EQ(files, QStringList({"/data/b/1.jpg", "/data/a/2.jpg", "/data/c/3.jpg"}));
    EXPECT_EQ(lastFolder("photos"), "/data/b");
    const FileDialogRequest& request = dialogs.fileRequests.at(0);
    EXPECT_EQ(request.kind, FileDialogRequest::OpenFiles);
    EXPECT_EQ(request.filter, "JPEG (*.jpg);;TIFF (*.tif)");
    // The record was made before the scripted filter replaced this one, so the request shows JPEG
    // while selected ends as TIFF.
    EXPECT_EQ(request.selectedFilter, "JPEG (*.jpg)") << "the caller's filter is preselected";
    EXPECT_EQ(request.options, QFileDialog::DontResolveSymlinks);
    EXPECT_EQ(selected, "TIFF (*.tif)");
}

TEST_F(FolderMemory, CancelOrAnEmptyFolderStoresNothing) {
    setLastFolder("k", "/data/kept");
    // An empty folder must leave the earlier value in place, not clear it.
    setLastFolder("k", "");
    EXPECT_EQ(lastFolder("k"), "/data/kept");
    // No answers queued: every dialog is cancelled.
    EXPECT_TRUE(chooseDirectory(nullptr, "", "k").isEmpty());
    EXPECT_TRUE(chooseOpenFile(nullptr, "", "k").isEmpty());
    EXPECT_TRUE(chooseOpenFiles(nullptr, "", "k").isEmpty());
    EXPECT_TRUE(chooseSaveFile(nullptr, "", "k/name.txt").isEmpty());
    EXPECT_EQ(dialogs.fileRequests.size(), 4u);
    EXPECT_EQ(lastFolder("k"), "/data/kept");
    // The cancelled choosers must not have written under the fallback key either.
    EXPECT_FALSE(stored("folders/default").isValid());
}

// The platform's dialog as a user meets it: a remembered folder that is gone (or a documents
// folder never made) is not offered as the file's name, and a name typed bare is saved with the
// extension of the filter in use (Export Tiles' "monstree" is written as "monstree.tls").
TEST_F(FolderMemory, PlatformDialogOffersNoFolderAsANameAndABareNameGetsTheFiltersExtension) {
    const QString root = QString::fromStdString(dir_.string());
    const QString filters = "Lumakorde Tiled Model (*.tls);;PhotoMesh Layer (*.zip)";
    // An empty filter means the dialog's choice is left alone, so the first one, "*.tls", applies.
    // offered is the name the dialog shows before typing: empty for the bare key "export",
    // "scan.tls" when the argument carries a name.
    const struct {
        QString keyAndName, typed, filter, offered, saved;
    } cases[] = {
        {"export", "monstree", "", "", root + "/monstree.tls"},
        {"export", "monstree", "PhotoMesh Layer (*.zip)", "", root + "/monstree.zip"},
        {"export/scan.tls", "scan", "", "scan.tls", root + "/scan.tls"},
        {"export", "tiles.tls", "", "", root + "/tiles.tls"},
    };
    // The fixture's scripted answers stand aside for the platform's dialog.
    DialogTestHook* const scripted = setDialogTestHook(nullptr);
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keyAndName.toStdString() + " " + c.typed.toStdString());
        // Both "gone" and "Documents" are missing, so the nearest existing folder is root. It is
        // set in each round because a successful save stores root and the next case would no
        // longer start from a missing folder.
        setLastFolder("export", root + "/gone/Documents");
        // Has to exist before the chooser is called, as that call blocks in the dialog's modal
        // loop until something answers it.
        const platform_file_dialog_test::Answer answer(
            c.typed, c.filter, QString(LUMAK_SCREENSHOT_DIR) + QString("/save_dialog_%1.png").arg(++n));
        QString selected;
        EXPECT_EQ(chooseSaveFile(nullptr, "Export Tiles", c.keyAndName, filters, &selected), c.saved);
        ASSERT_TRUE(answer.seen());
        EXPECT_EQ(answer.offeredName(), c.offered);
        EXPECT_EQ(answer.offeredFolder(), root);
        // selected starts empty, yet must come back naming the filter in use even when none was
        // picked.
        EXPECT_EQ(selected, c.filter.isEmpty() ? "Lumakorde Tiled Model (*.tls)" : c.filter);
        EXPECT_EQ(lastFolder("export"), root);
    }
    // The open dialogs offer no name either.
    setLastFolder("photos", root + "/Documents");
    const platform_file_dialog_test::Answer cancel{QString()};
    EXPECT_TRUE(chooseOpenFiles(nullptr, "Add Photos", "photos", "JPEG (*.jpg)").isEmpty());
    ASSERT_TRUE(cancel.seen());
    EXPECT_EQ(cancel.offeredName(), "");
    EXPECT_EQ(cancel.offeredFolder(), root);
    // Puts the fixture's hook back, so that dialogs is again the installed hook when it is
    // destroyed.
    setDialogTestHook(scripted);
}

// A platform dialog that does not close when answered (the name typed is a folder, which it
// opens instead) fails the test at once, naming the dialog, and is closed: the chooser returns as
// cancelled instead of waiting in the modal loop until the run is killed.
TEST_F(FolderMemory, APlatformDialogThatStaysOpenAfterItsAnswerFailsAtOnce) {
    const QString root = QString::fromStdString(dir_.string());
    // The folder's name already ends in the filter's extension, so the name typed matches it
    // exactly.
    ASSERT_TRUE(QDir(root).mkdir("kept.tls"));
    DialogTestHook* const scripted = setDialogTestHook(nullptr);
    setLastFolder("export", root);
    // Collects the failure this test expects, so that it can be checked below and does not fail
    // the test itself.
    testing::TestPartResultArray failures;
    QString chosen;
    {
        // Declared before answer and so destroyed after it, which means failures raised while
        // answer is being destroyed are still collected.
        const testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        // 300 is the time limit in milliseconds that the expected message repeats.
        const platform_file_dialog_test::Answer answer("kept.tls", QString(), QString(), 300);
        chosen = chooseSaveFile(nullptr, "Export Tiles", "export", "Lumakorde Tiled Model (*.tls)");
        // Also intercepted while the reporter lives: a failure here would not show directly but
        // would make the count below two.
        EXPECT_TRUE(answer.seen());
    }
    setDialogTestHook(scripted);
    EXPECT_TRUE(chosen.isEmpty()) << chosen.toStdString();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    // Stops the test here if there is no failure to read, and rejects any extra one.
    ASSERT_EQ(failures.size(), 1);
    EXPECT_EQ(std::string(failures.GetTestPartResult(0).message()),
              "Failed\nthe file dialog \"Export Tiles\" was still open 300 ms after it was answered");
}

// Through the test hook: the extension follows the filter the dialog ended with.
TEST_F(FolderMemory, SaveAddsTheExtensionOfTheFilterChosenInTheDialog) {
    // Three paths but a single filter: the first call ends with the zip filter and gets ".zip".
    // The second finds the filter queue empty and no filter selected, so the first filter in its
    // list gives ".tls". In the third, "*.*" names no particular extension and the bare name stays
    // as typed.
    dialogs.fileAnswers = {{"/data/out/monstree"}, {"/data/out/monstree"}, {"/data/out/log"}};
    dialogs.filterAnswers = {"PhotoMesh Layer (*.zip)"};
    EXPECT_EQ(chooseSaveFile(nullptr, "", "export", "Tiles (*.tls);;PhotoMesh Layer (*.zip)"),
              "/data/out/monstree.zip");
    EXPECT_EQ(chooseSaveFile(nullptr, "", "export", "Tiles (*.tls);;PhotoMesh Layer (*.zip)"),
              "/data/out/monstree.tls");
    EXPECT_EQ(chooseSaveFile(nullptr, "", "export", "All Files (*.*)"), "/data/out/log");
}

}  // namespace file_dialogs_test
