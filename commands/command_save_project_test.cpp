/*
 * Saves sample documents through the command into a scratch folder and checks the files, the
 * messages and what comes back on opening. The main measure is the text from describe: taken
 * before a save, it must equal that of the reopened document. Most saves run through execDocument
 * with the test services, while the batch save calls processDocument directly. Console output is
 * captured around saves and loads, and since GoogleTest allows one stdout capture at a time, each
 * has to end before the next begins.
 */
#include "commands/command_save_project.h"

#include <filesystem>
#include <limits>

#include "commands/command_load_project.h"
#include "commands/command_services_test_util.h"
#include "commands/command_types.h"
#include "commands/project_command_test_fixture.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "project/archive_test_util.h"
#include "project/xml_document.h"

namespace command_save_project_test {

namespace fs = std::filesystem;

// Supplies a document rich enough for a lossy save to show, and the means to read a saved project
// back.
class SaveProjectCommandTest : public ProjectCommandTest {
protected:
    // The sample document with a camera whose photo lies in the scratch folder, and a second
    // frame in its first chunk.
    std::shared_ptr<Workspace> documentWithPhoto() {
        const std::shared_ptr<Workspace> workspace = sampleWorkspace();
        // Depth maps are dropped from every chunk first, so neither the saved document nor the
        // description compared with it starts out with them.
        for (const auto& chunk : workspace->chunks())
            chunk->clearDepthMaps();
        const std::shared_ptr<Chunk> chunk = workspace->chunk(0);
        chunk->addFrame();
        chunk->addCameraWithKey(4)->setSensor(chunk->sensor(2));
        // Only the path is set here and no image is written. The absolute path under the scratch
        // folder is what the test of the path setting later looks for in the saved XML.
        const auto photo = std::make_shared<Photo>();
        photo->setPath(path("photos/IMG_4.JPG"));
        chunk->frameAt(0)->camera(4)->setPhoto(photo);
        return workspace;
    }
    // A failed load is recorded with the file's name but does not stop the test; the caller still
    // gets the workspace, and its own comparison then fails too.
    std::shared_ptr<Workspace> reopen(const std::string& file) {
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        CommandLoadProject load(file);
        load.setServices(*ui);
        EXPECT_TRUE(load.execDocument(workspace)) << file;
        return workspace;
    }
    // Text without a root element gives an empty version, which matches none of the expected ones.
    static std::string rootVersion(const std::string& text) {
        XMLDocument doc;
        EXPECT_TRUE(doc.parse(text));
        return doc.root ? doc.root->attribute("version", "") : std::string();
    }
};

TEST_F(SaveProjectCommandTest, VersionAndExtensionDecideWhatIsWrittenAndItReopensEqual) {
    struct Case {
        const char* file;
        const char* version;
        bool unpacked;
        const char* written;
    };
    // An archive takes the version asked for if it is known, so "9.9" and an empty text both end
    // as 1.1.0. An unpacked project is written as 1.1.0 even when 0.8.5 is asked for. The
    // extension counts in any case, and "f", having none, becomes an archive.
    const std::vector<Case> cases = {
        {"a.lkz", "0.8.5", false, "0.8.5"}, {"b.lkz", "", false, "1.1.0"}, {"c.lkz", "9.9", false, "1.1.0"},
        {"d.LKX", "0.8.5", true, "1.1.0"},  {"e.Lkx", "", true, "1.1.0"},  {"f", "", false, "1.1.0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::shared_ptr<Workspace> workspace = documentWithPhoto();
        // Described before the save, so the expected text cannot be coloured by anything the save
        // does to the document in memory.
        const std::string expected = describe(*workspace);
        const std::string file = path(c.file);
        CommandSaveProject save(file, c.version);
        save.setServices(*ui);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(save.execDocument(workspace));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ui->messages.empty());
        EXPECT_TRUE(ui->dialogsShown.empty());
        EXPECT_EQ(workspace->path(), file);
        if (c.unpacked) {
            // Checked for unpacked projects only: after an archive save the document still counts
            // as modified, as the Save As test below also expects.
            EXPECT_FALSE(workspace->isModified());
            ASSERT_TRUE(fs::is_regular_file(file));
            EXPECT_EQ(rootVersion(readFile(file)), c.written);
            EXPECT_TRUE(fs::is_regular_file(path("chunk3/chunk.xml")));
        } else {
            EXPECT_EQ(rootVersion(memberText(file, "doc.xml")), c.written);
        }
        // An old version drops what it cannot hold; the current one comes back whole.
        if (std::string(c.version) != "0.8.5" || c.unpacked) {
            // Of the six rows only "a.lkz" is kept out of here. "d.LKX" also names 0.8.5 but was
            // written as 1.1.0, so it has to come back whole.
            testing::internal::CaptureStdout();
            const std::shared_ptr<Workspace> reopened = reopen(file);
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(describe(*reopened), expected);
        }
        // The next unpacked project takes the same chunk folders: this one goes first.
        fs::remove(file);
        // An archive row made no chunk folders; remove_all on a path that does not exist simply
        // removes nothing.
        fs::remove_all(path("chunk3"));
        fs::remove_all(path("chunk7"));
        fs::remove_all(path("chunk8"));
    }
}

TEST_F(SaveProjectCommandTest, SettingsGiveCompressionAndPathsOfEachSaveButNotOfABatchSave) {
    const std::shared_ptr<Workspace> workspace = documentWithPhoto();
    const std::string absolute = path("photos/IMG_4.JPG");
    // A new command for each save, so the settings are read afresh. The file size it returns
    // serves as the measure of compression.
    auto uiSave = [&](const std::string& file) {
        CommandSaveProject save(file);
        save.setServices(*ui);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(save.execDocument(workspace));
        testing::internal::GetCapturedStdout();
        return fs::file_size(file);
    };
    settings->setValue("main/project_compression", 0);
    settings->setValue("main/project_absolute_paths", true);
    const auto stored = uiSave(path("stored.lkz"));
    EXPECT_NE(memberText(path("stored.lkz"), "doc.xml").find(absolute), std::string::npos);
    // A changed setting counts for the next save, without any dialog.
    settings->setValue("main/project_compression", 6);
    settings->setValue("main/project_absolute_paths", false);
    const auto deflated = uiSave(path("deflated.lkz"));
    // Level 0 against level 6 for the same document: a strictly smaller file shows that the
    // changed level reached the writer.
    EXPECT_LT(deflated, stored);
    EXPECT_EQ(memberText(path("deflated.lkz"), "doc.xml").find(absolute), std::string::npos);
    EXPECT_TRUE(ui->dialogsShown.empty());

    // The batch form: the path from its one parameter, level 6 and relative paths whatever the
    // settings hold.
    settings->setValue("main/project_compression", 0);
    settings->setValue("main/project_absolute_paths", true);
    const std::shared_ptr<AbstractCommand> batch = createCommand(40);
    ASSERT_TRUE(batch);
    QList<BatchParameter*> parameters = batch->batchParameters();
    ASSERT_EQ(parameters.size(), 1);
    EXPECT_EQ(parameters[0]->displayText, QString("Path"));
    EXPECT_TRUE(parameters[0]->isPath);
    EXPECT_EQ(parameters[0]->pathMode, 1);
    EXPECT_TRUE(parameters[0]->dialogCaption.isEmpty());
    EXPECT_EQ(parameters[0]->fileFilter, QString("Lumakorde Project Files (*.lkz)"));
    EXPECT_EQ(parameters[0]->currentValue.toString(), QString());
    parameters[0]->setValue(QString::fromStdString(path("batch.lkz")));
    // Setting the parameter does not touch the task; this call copies the path over. As
    // batchParameters refills the parameter from the task, reading the same path back on the next
    // line proves that it arrived there.
    batch->applyBatchParameters();
    EXPECT_EQ(batch->batchParameters()[0]->currentValue.toString().toStdString(), path("batch.lkz"));
    batch->loadSettings(*settings);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(batch->processDocument(workspace, nullptr));
    testing::internal::GetCapturedStdout();
    // The same byte count as the earlier save at level 6 with relative paths shows that neither
    // key had an effect, although loadSettings was given these very settings.
    EXPECT_EQ(fs::file_size(path("batch.lkz")), deflated);
    EXPECT_EQ(memberText(path("batch.lkz"), "doc.xml").find(absolute), std::string::npos);
    // Never a network record, whatever the settings say.
    settings->setValue("main/network_enable", true);
    // Networking is switched on and the document now has an unpacked project's path, yet the
    // answer must stay false.
    workspace->setPath(path("p.lkx"));
    EXPECT_FALSE(batch->useNetwork(workspace));
}

TEST_F(SaveProjectCommandTest, FailedSaveShowsOneBoxAndAFailedArchiveKeepsThePath) {
    const std::shared_ptr<Workspace> workspace = documentWithPhoto();
    // Only the remembered path is set and no file is made, so the check at the end can tell
    // whether a failed save replaced it.
    workspace->setPath(path("earlier.lkz"));
    for (const char* file : {"no/such/folder/p.lkz", "no/such/folder/p.lkx"}) {
        SCOPED_TRACE(file);
        ui->messages.clear();
        CommandSaveProject save(path(file));
        save.setServices(*ui);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(save.execDocument(workspace));
        testing::internal::GetCapturedStdout();
        // The reason first, then the failure.
        ASSERT_EQ(ui->messages.size(), 1u);
        // Exactly one box with two lines: the reason and the command's own text must arrive joined
        // in a single warning.
        const QStringList lines = warnings().at(0).split('\n');
        ASSERT_EQ(lines.size(), 2) << warnings().at(0).toStdString();
        EXPECT_TRUE(lines[0].startsWith("can't ")) << lines[0].toStdString();
        EXPECT_EQ(lines[1].toStdString(), "Can't save file");
        // The kept path is asserted for the archive alone; the .lkx round says nothing about the
        // path after a failure.
        if (fileExtensionLower(file) == ".lkz") {
            EXPECT_EQ(workspace->path(), path("earlier.lkz"));
        }
    }
}

// Save As to a new unpacked project, from an unpacked project opened lazily and from an archive:
// the new folder holds every chunk, frame and camera even though nothing was modified, and
// stands on its own once the old project is gone.
TEST_F(SaveProjectCommandTest, SaveAsToANewUnpackedProjectWritesEverything) {
    struct Case {
        const char* first;
        const char* second;
        bool reopenFirst;  // false: the saved document itself is saved again
    };
    // The rows cover both kinds of source, a new project placed inside the old one's folder, and
    // saving the same document twice without opening it in between. The last two matter because a
    // document just saved must still write all its parts to the new place.
    for (const Case& c : {Case{"old/p.lkx", "new/q.lkx", true}, Case{"old/p.lkz", "new/q.LKX", true},
                          Case{"old/p.lkx", "old/deeper/q.lkx", true}, Case{"old/p.lkx", "new/q.lkx", false},
                          Case{"old/p.lkz", "new/q.lkx", false}}) {
        SCOPED_TRACE(testing::Message()
                     << c.first << " to " << c.second << (c.reopenFirst ? " reopened" : ""));
        // The folders have to exist beforehand, since a save into a missing folder fails, as the
        // test above shows.
        fs::create_directories(path("old"));
        fs::create_directories(fs::path(path(c.second)).parent_path());
        const std::shared_ptr<Workspace> original = documentWithPhoto();
        const std::string expected = describe(*original);
        // One capture covers both saves and both loads of the round and ends after the last
        // reopen.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(served(*ui, CommandSaveProject(path(c.first))).execDocument(original));
        // Reopening gives a separate document read from disk; otherwise both names share one
        // document, and the second save changes the original's path as well.
        const std::shared_ptr<Workspace> opened = c.reopenFirst ? reopen(path(c.first)) : original;
        // True only for an archive saved and not reopened. For "old/p.lkx" saved directly, or for
        // either kind once reopened, the document counts as unmodified, and the second save must
        // write everything all the same.
        EXPECT_EQ(opened->isModified(), !c.reopenFirst && fileExtensionLower(c.first) == ".lkz");
        ASSERT_TRUE(served(*ui, CommandSaveProject(path(c.second))).execDocument(opened));
        EXPECT_EQ(opened->path(), path(c.second));
        // The old project goes; its folder may hold the new one.
        if (std::string(c.first).find(".lkx") != std::string::npos) {
            fs::remove(path(c.first));
            for (const char* chunkFolder : {"old/chunk3", "old/chunk7", "old/chunk8"})
                fs::remove_all(path(chunkFolder));
        } else {
            fs::remove(path(c.first));
        }
        const std::shared_ptr<Workspace> moved = reopen(path(c.second));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ui->messages.empty());
        const std::vector<std::shared_ptr<Chunk>> chunks = moved->chunks();
        ASSERT_EQ(chunks.size(), original->chunkCount());
        // The counts are compared with the original still held in memory, so they remain available
        // after its files have been deleted.
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_TRUE(chunks[i]->isLoaded());
            EXPECT_EQ(chunks[i]->frameCount(), original->chunk(i)->frameCount());
            EXPECT_EQ(chunks[i]->cameraCount(), original->chunk(i)->cameraCount());
        }
        EXPECT_EQ(describe(*moved), expected);
        // The rows reuse these folder names, so leftovers from one round could hide a part that
        // the next one failed to write.
        fs::remove_all(path("old"));
        fs::remove_all(path("new"));
    }
}

// A camera transform that is not finite would make a project that no longer opens: the save is
// refused in one box that names the file and the camera, and the earlier project stays.
TEST_F(SaveProjectCommandTest, ANonFiniteTransformIsRefusedAndTheEarlierProjectStays) {
    for (const char* file : {"lkz/p.lkz", "lkx/p.lkx"}) {
        SCOPED_TRACE(file);
        fs::create_directories(fs::path(path(file)).parent_path());
        const std::shared_ptr<Workspace> workspace = documentWithPhoto();
        const std::shared_ptr<CameraBase> camera = workspace->chunk(0)->cameras().at(0);
        testing::internal::CaptureStdout();
        // The result is kept and asserted only after the capture has ended, because a failing
        // ASSERT leaves the test at once and would leave the capture running.
        const bool saved = served(*ui, CommandSaveProject(path(file))).execDocument(workspace);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(saved);
        // The file's full content before the bad save, to be compared byte for byte afterwards.
        const std::string earlier = readFile(path(file));
        matrix4d M;
        // One NaN element is enough for the whole transform to be refused.
        M(0, 3) = std::numeric_limits<double>::quiet_NaN();
        camera->setTransform(M);
        // Cleared so that the count below covers the second save alone.
        ui->messages.clear();
        testing::internal::CaptureStdout();
        // The same path as before, so a save that began writing before it checked the cameras
        // would damage the earlier file.
        EXPECT_FALSE(served(*ui, CommandSaveProject(path(file))).execDocument(workspace));
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(warnings().size(), 1u);
        EXPECT_EQ(warnings().at(0).toStdString(),
                  "can't save " + path(file) + ": camera '" + camera->label() + "' of chunk '" +
                      workspace->chunk(0)->label() + "' has a transform that is not finite\nCan't save file");
        // Compared inside EXPECT_TRUE so that a mismatch prints the short note and not the content
        // of two archives.
        EXPECT_TRUE(readFile(path(file)) == earlier) << "the earlier file changed";
        testing::internal::CaptureStdout();
        // For the .lkx round the comparison above covers just the project file. Reopening brings
        // in the chunk data too, where a NaN written before the refusal would turn up.
        const std::shared_ptr<Workspace> reopened = reopen(path(file));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(describe(*reopened).find("nan"), std::string::npos);
    }
}

}  // namespace command_save_project_test
