// The window's action states and modified flag after document changes, and its project life
// cycle: recent list, title, save names and questions, item removal and the save question.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QImage>
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include "commands/batch_list.h"
#include "commands/batch_parameter.h"
#include "commands/command_batch_process.h"
#include "commands/command_kinds.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "commands/ui_services.h"
#include "commands/writing_commands_test_util.h"
#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/marker.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/project_lock.h"
#include "foundation/project_lock_test_util.h"
#include "gui/dialogs/batch/batch_process_dialog.h"
#include "gui/dialogs/batch/batch_progress_dialog.h"
#include "gui/dialogs/calibration/calibration_files.h"
#include "gui/dialogs/coordinate_system_dialog.h"
#include "gui/dialogs/preferences_dialog.h"
#include "gui/dialogs/reference_import_dialogs.h"
#include "gui/panes/console_pane.h"
#include "gui/panes/reference_pane.h"
#include "gui/shell/actions.h"
#include "gui/shell/dialog_paths.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/scene.h"
#include "gui/views/model/testing/display_test_application.h"
#include "gui/window/main_window.h"
#include "numerics/matrix.h"
#include "project/archive_store.h"
#include "project/exchange_test_chunk.h"
#include "project/unpacked_project.h"
#include "tasks/opencl_devices.h"

namespace main_window_project_test {

// The fixture gives each test a window on an empty document of its own, with its own scene and its
// own settings file in the temporary folder, so that a recent list or a modified flag left by one
// test isn't seen by the next. Members are built in the order they are declared and destroyed in
// reverse, and that order matters here: the window is handed the scene and the settings by
// reference and has to go before both.
class WindowProjectTest : public TempFolderTest {
protected:
    // Being the first member, this is initialised before the scene and the workspace, and long
    // before the window that SetUp makes. Qt needs its application object to exist before any
    // widget is constructed, so this line has to stay above the others.
    QApplication& app = model_view_testing::displayApplication();

    // The base class sets up first, because path() is used in the next statement. The scene is
    // given the workspace before the window is constructed, and the closing settle() delivers
    // whatever both have queued, so a test starts from a window at rest.
    void SetUp() override {
        TempFolderTest::SetUp();
        // An ini file in the test's folder takes the place of the user's settings. The window is
        // given this same object, so a test can read back through store what the window wrote, as
        // the recent list tests do with "recentFileList". folderBytes() leaves this file out,
        // since it may change at any time without a writer under test being the cause.
        store =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
        // Set before the window is constructed, so the value is there the first time the window
        // could look for it.
        store->setValue("main/check_updates", 0);
        scene.setWorkspace(workspace);
        window = std::make_unique<MainWindow>(scene, *store);
        settle();
    }
    // The window is dropped by hand before the base class cleans up. Left to the member
    // destructors it would go only after TempFolderTest::TearDown(), and so outlive the test's
    // folder, where its project and that project's lock file may be.
    void TearDown() override {
        window.reset();
        TempFolderTest::TearDown();
    }
    // Lets queued work run: document changes reach the window as events, so its flags, title and
    // actions are right only after this. There are three passes because a handler may queue
    // further work for a later one. It doesn't wait for time to pass, so work that takes longer
    // needs a loop with a clock, as in runBatchThroughTheWindow().
    static void settle() {
        for (int i = 0; i < 3; ++i)
            QApplication::processEvents();
    }
    static bool on(QAction* action) { return action->isEnabled(); }

    Scene scene;
    // The document the window starts with, held by the test as well as by the scene. After
    // openProject() or newProject() the scene holds another one and this pointer still names the
    // old, so tests that have opened something go through scene.workspace() instead.
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::unique_ptr<QSettings> store;
    std::unique_ptr<MainWindow> window;
};

// Adds the chunk to the workspace and returns it for further setup. The tests use the number of
// cameras as a fingerprint: a file that held 12 and reopens with 1 has been replaced, and one that
// still has 6 has not.
std::shared_ptr<Chunk> chunkWithCameras(Workspace& workspace, int cameras) {
    std::shared_ptr<Chunk> chunk = workspace.createChunk();
    for (int i = 0; i < cameras; ++i)
        chunk->addCamera();
    return chunk;
}

// Read in binary, so that comparing two results is a comparison byte for byte, with no newline
// conversion. A file that can't be opened gives an empty string, just as an empty file does; tests
// that care about presence ask std::filesystem::exists().
std::string fileText(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives the first camera a finite pose, which is what makes it count as aligned. The chunk must
// have a camera, since front() is taken unchecked. The pose is a new matrix on each call with just
// its diagonal set to 1, so a call also replaces whatever pose was there before; the test of a
// transform that is not finite relies on this.
void alignFirstCamera(Chunk& chunk) {
    matrix4d pose;
    for (int i = 0; i < 4; ++i)
        pose(i, i) = 1.0;
    chunk.cameras().front()->setTransform(pose);
}

// One default record is enough to make the cloud non-empty. The points are put into the cloud
// before the cloud is put into the frame, so the frame is never given a cloud without them.
void addPoints(Chunk& chunk) {
    auto cloud = std::make_shared<PointCloud>();
    auto points = std::make_shared<PointCloud::Points>();
    points->records().emplace_back();
    cloud->setPoints(points);
    chunk.frame()->setPointCloud(cloud);
}

// The model is put in as it was created, with no geometry added. That is enough for the enabling
// rules; a test that needs faces in the saved file fills the mesh afterwards.
void addModel(Chunk& chunk) {
    chunk.frame()->setModel(MeshModel::create());
}

// Only the three flags are raised; the transform's values stay as ChunkTransform makes them. The
// entries that need a georeferenced model are checked against the flags together with the
// coordinate system, which is the part the two callers vary.
void setFullTransform(Chunk& chunk, const CoordinateSystem& crs) {
    ChunkTransform transform;
    transform.translationSet = transform.rotationSet = transform.scaleSet = true;
    chunk.setTransform(transform);
    chunk.setCrs(crs);
}

// Each case builds a document of its own and hands it to the same window, so the cases also check
// that an entry enabled by one document is disabled again by the next. An expected list names just
// the entries that tell its case from its neighbours, not the full set of actions.
TEST_F(WindowProjectTest, EnablingRulesFollowTheActiveChunk) {
    Actions& a = Actions::instance();
    // The action pointers are copied into the table while it is built. That works because SetUp
    // has already made the window, and the same actions stay in use while the documents change
    // beneath them.
    const struct Case {
        const char* name;
        std::function<void(Workspace&)> build;
        std::vector<std::pair<QAction*, bool>> expected;
    } cases[] = {
        // Hidden actions ("Export DEM...", "Export Model...") read as disabled: the visible
        // twins of their rules are checked instead.
        {"empty workspace",
         [](Workspace&) {},
         {{a.actPhotosAdd, true},
          // The job list opens on any document.
          {a.actBatchProcess, true},
          // The wand's options need no document; calibration needs a chunk.
          {a.actWandOptions, true},
          {a.actToolsCalibration, false},
          {a.actAlignPhotos, false},
          {a.actImportMesh, false},
          {a.actResetRegion, false},
          {a.actMergeChunks, false},
          {a.actItemsRemove, false},
          {a.actFileSaveSelection, false}}},
        {"two cameras, no cloud",
         [](Workspace& w) { chunkWithCameras(w, 2); },
         {{a.actAlignPhotos, true},
          {a.actBuildPoints, true},
          {a.actToolsCalibration, true},
          {a.actBuildDenseCloud, false},
          {a.actOptimizeCameras, false},
          {a.actExportCameras, false},
          {a.actBuildModel, false}}},
        {"aligned with points",
         [](Workspace& w) {
             auto chunk = chunkWithCameras(w, 2);
             // One pose is enough: of the two cameras the second stays unaligned, and the dense
             // cloud, optimisation and model entries are still expected to be enabled.
             alignFirstCamera(*chunk);
             addPoints(*chunk);
         },
         {{a.actBuildDenseCloud, true},
          {a.actOptimizeCameras, true},
          {a.actExportPoints, true},
          {a.actBuildModel, true},
          {a.actExportMatches, true},
          {a.actExportReport, true},  // reported in chunk units
          {a.actExportModel, false}}},
        {"model without reference",
         [](Workspace& w) {
             // There is a model but no points, no pose and no transform. The orthophoto can still
             // be exported, while the entries that need a real-world placement (DEM, KML, area and
             // volume) stay off, and so does the report.
             auto chunk = chunkWithCameras(w, 1);
             addModel(*chunk);
         },
         {{a.actExportOrthophoto, true},
          {a.actMeshStatistics, true},
          {a.actExportDemFile, false},
          {a.actExportReport, false},
          {a.actExportOrthophotoKml, false},
          {a.actExportDemKml, false},
          {a.actMeasureAreaVolume, false},
          {a.actExportTexture, false}}},
        {"model, full transform, local system",
         [](Workspace& w) {
             auto chunk = chunkWithCameras(w, 1);
             addModel(*chunk);
             // The transform is complete but the system is a local one. The DEM and the
             // measurements become available, yet the two KML entries stay off.
             setFullTransform(*chunk, CoordinateSystem::fromEpsg(0));
         },
         {{a.actExportOrthophoto, true},
          {a.actExportDemFile, true},
          {a.actMeasureAreaVolume, true},
          {a.actExportOrthophotoKml, false},
          {a.actExportDemKml, false}}},
        {"model, full transform, geographic system",
         [](Workspace& w) {
             auto chunk = chunkWithCameras(w, 1);
             addModel(*chunk);
             // This differs from the case before it only in the coordinate system, so the two KML
             // entries turning on can be put down to the system being geographic and not to the
             // model or the transform.
             setFullTransform(*chunk, CoordinateSystem::fromString("EPSG::4326"));
         },
         {{a.actExportOrthophotoKml, true}, {a.actExportDemKml, true}}},
        {"two chunks, the active one empty",
         [](Workspace& w) {
             // Neither chunk has cameras. Merging asks only for a second chunk, while aligning
             // chunks needs more than these empty ones offer.
             w.createChunk();
             w.createChunk();
         },
         {{a.actMergeChunks, true}, {a.actAlignChunks, false}}},
        {"selected chunk and marker",
         [](Workspace& w) {
             auto chunk = chunkWithCameras(w, 1);
             chunk->setSelected(true);
             // The marker is selected as well as its chunk, because the marker entries are checked
             // in the same row. Tracking stays off here even with a marker selected.
             chunk->addMarker()->setSelected(true);
         },
         {{a.actFileSaveSelection, true},
          {a.actItemsEnable, true},
          {a.actItemsRemove, true},
          {a.actExportMarkers, true},
          {a.actRefineMarkers, true},
          {a.actTrackMarkers, false}}},
    };
    for (const Case& c : cases) {
        std::shared_ptr<Workspace> w = Workspace::create();
        c.build(*w);
        scene.setWorkspace(w);
        settle();
        // If an update were still pending, the actions would show the state of the previous case
        // and the checks below would judge the wrong document. This makes such a failure visible
        // for what it is.
        EXPECT_FALSE(window->isUpdatePending()) << c.name;
        for (const auto& [action, enabled] : c.expected)
            EXPECT_EQ(on(action), enabled) << c.name << ": " << action->text().toStdString();
    }
}

TEST_F(WindowProjectTest, ModifiedFlagAndOneUpdatePerBurst) {
    // Ten cameras, so that the burst further down makes ten separate changes and a single update
    // can't be mistaken for one update per change.
    const std::shared_ptr<Chunk> chunk = chunkWithCameras(*workspace, 10);
    // The chunk was added after the scene received the workspace, so the document is announced
    // again and its events run before the flag is cleared. Clearing the flag first would let those
    // late events set it again and fail the check below.
    scene.announceWorkspace();
    settle();
    window->setModified(false);
    settle();
    ASSERT_FALSE(window->isModified());

    // Selections and frame steps refresh the actions but are no change of the document.
    chunk->cameras().front()->setSelected(true);
    // The window's slots are called directly with a chosen mask, which checks the window's own
    // reading of the bits without depending on which bits a particular document change sends.
    window->onChunkModified(chunk.get(), 64);
    settle();
    EXPECT_FALSE(window->isModified());
    EXPECT_FALSE(window->isWindowModified());
    window->onCameraModified(chunk->cameras().front().get(), CameraBase::ThumbnailChanged);
    settle();
    EXPECT_FALSE(window->isModified());
    // With any other bit the change counts.
    const struct {
        std::function<void()> change;
        const char* name;
    } changes[] = {
        {[&] { window->onChunkModified(chunk.get(), 64 | 1); }, "chunk 64 | 1"},
        {[&] { window->onCameraModified(nullptr, CameraBase::ThumbnailChanged | 1); }, "camera 65"},
        {[&] { window->onWorkspaceModified(workspace.get(), 2); }, "workspace"}};
    for (const auto& change : changes) {
        change.change();
        settle();
        EXPECT_TRUE(window->isModified()) << change.name;
        EXPECT_TRUE(window->isWindowModified()) << change.name;
        // Cleared at the end of each row, so that the next one has to set the flag by itself.
        window->setModified(false);
        settle();
    }

    // The count is read before the burst and compared as a difference, since the setup and the
    // rows above have already caused updates. Ten disabled cameras make ten notices, which the
    // window must gather into one refresh once events run.
    const int before = window->updateCount();
    for (const auto& camera : chunk->cameras())
        camera->setEnabled(false);
    settle();
    EXPECT_EQ(window->updateCount() - before, 1);
    EXPECT_TRUE(window->isModified());
    EXPECT_TRUE(window->windowTitle().startsWith("Untitled[*]"));

    // A loaded workspace clears it.
    scene.setWorkspace(Workspace::create());
    settle();
    EXPECT_FALSE(window->isModified());
    EXPECT_FALSE(window->isWindowModified());
}

// setCurrentFile() is called directly with names of files that don't exist: title and recent list
// are made from the text of the path alone, and nothing is read from disk.
TEST_F(WindowProjectTest, CurrentFileTitleAndRecentList) {
    const QString scan = QDir::toNativeSeparators("C:/data/scan.lkz");
    window->setCurrentFile("C:/data/scan.lkz");
    EXPECT_EQ(window->currentFile(), scan);
    EXPECT_EQ(window->windowTitle(), QString::fromUtf8("scan.lkz[*] \u2014 Velmoro Lumakorde"));
    // The list and the menu entry hold the path in the platform's form, the same string
    // currentFile() returns. One file therefore can't appear twice under two kinds of separator,
    // because the duplicate check in withRecentFile() compares strings.
    EXPECT_EQ(store->value("recentFileList").toStringList(), QStringList{scan});
    EXPECT_EQ(Actions::instance().recentFileActions[0]->data().toString(), scan);

    // From [scan], the names a to d give [d, c, b, a, scan], which fills the five places. The
    // second scan is moved to the front and not added again: [scan, d, c, b, a]. Then e makes six
    // entries and the last is dropped: [e, scan, d, c, b].
    for (const char* name : {"a", "b", "c", "d", "C:/data/scan.lkz", "e"})
        window->setCurrentFile(QString::fromLatin1(name));
    EXPECT_EQ(store->value("recentFileList").toStringList(), (QStringList{"e", scan, "d", "c", "b"}));

    // An empty current file leaves the list alone.
    window->setCurrentFile(QString());
    EXPECT_EQ(store->value("recentFileList").toStringList().size(), 5);
    EXPECT_TRUE(window->windowTitle().startsWith("Untitled[*]"));
}

TEST_F(WindowProjectTest, SaveTargetNamesAndQuestions) {
    // The proposed name is the last component of the document's path, with an extension turned
    // into ".lkz": scan.lkx is offered as scan.lkz, while scan without a dot stays scan. The
    // backslashes are split on any platform, because defaultSaveName() looks for both separators.
    // A document without a path proposes no name at all.
    const struct {
        const char* path;
        const char* proposed;
    } names[] = {{"C:\\data\\scan.lkx", "/scan.lkz"}, {"C:\\data\\scan", "/scan"}, {"", ""}};
    for (const auto& name : names) {
        workspace->setPath(name.path);
        // Each row gets its own script. No file answer is queued, so the chooser returns nothing
        // and chooseSaveTarget() must report false; the row is only about what the chooser was
        // asked.
        ScriptedDialogs dialogs;
        QString path, version;
        EXPECT_FALSE(window->chooseSaveTarget(window.get(), path, version));
        ASSERT_EQ(dialogs.fileRequests.size(), 1u);
        EXPECT_EQ(dialogs.fileRequests[0].caption, "Save File");
        EXPECT_EQ(dialogs.fileRequests[0].selectedFilter, "Lumakorde Project Files (*.lkz)");
        if (*name.proposed)
            EXPECT_TRUE(dialogs.fileRequests[0].location.endsWith(name.proposed)) << name.path;
        else
            EXPECT_FALSE(dialogs.fileRequests[0].location.contains("scan"));
    }

    // Older versions and the unpacked form ask first; No saves nothing.
    const std::string target = path("old.lkz");
    // The answer NoButton marks the row in which no question may appear. The version is expected
    // only for an older format that was confirmed with Yes; after a No, and for the current and
    // unpacked formats, it must still be the empty string it was passed as.
    const struct {
        const char* filter;
        QMessageBox::StandardButton answer;
        bool chosen;
        const char* version;
        const char* name;
    } choices[] = {{"Lumakorde 0.9.0 Project (*.lkz)", QMessageBox::No, false, "", "old.lkz"},
                   {"Lumakorde 0.9.0 Project (*.lkz)", QMessageBox::Yes, true, "0.9.0", "old.lkz"},
                   {"Lumakorde Unpacked Project (*.lkx)", QMessageBox::No, false, "", "old.lkx"},
                   {"Lumakorde Project Files (*.lkz)", QMessageBox::NoButton, true, "", "old.lkz"}};
    for (const auto& choice : choices) {
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({QString::fromStdString(path(choice.name))});
        dialogs.filterAnswers.push_back(choice.filter);
        dialogs.buttonAnswers.push_back(choice.answer);
        // From here on the local path hides the fixture's path(), so the file answer has to be
        // queued above this line. The next test names its variable chosen and has no such order to
        // keep.
        QString path, version;
        EXPECT_EQ(window->chooseSaveTarget(window.get(), path, version), choice.chosen) << choice.filter;
        EXPECT_EQ(version, choice.version) << choice.filter;
        EXPECT_EQ(dialogs.boxes.size(), choice.answer == QMessageBox::NoButton ? 0u : 1u);
    }

    // Through Save As: declining writes no file and keeps the current file.
    ScriptedDialogs dialogs;
    dialogs.fileAnswers.push_back({QString::fromStdString(target)});
    dialogs.filterAnswers.push_back("Lumakorde 0.9.0 Project (*.lkz)");
    dialogs.buttonAnswers.push_back(QMessageBox::No);
    EXPECT_FALSE(window->onFileSaveAs());
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text,
              "You are going to save project in compatibility mode. Some data may be lost. Continue?");
    // The Yes rows above went through chooseSaveTarget(), which picks a name and writes nothing,
    // so old.lkz could exist here only if the declined Save As had written it.
    EXPECT_FALSE(std::filesystem::exists(target));
    EXPECT_TRUE(window->currentFile().isEmpty());
}

// A name typed without an extension gets the chosen filter's; one with a project extension keeps
// it and decides the format. What is saved, File > Open's filter lists.
TEST_F(WindowProjectTest, BareNamesTakeTheFiltersExtensionAndOpenListsTheSavedFile) {
    // The typed extension wins over the filter: kept.LKZ stays an archive under the unpacked
    // filter, and kept.lkx is unpacked under the archive filter. The check ignores case. "site.v2"
    // has a dot but no project extension, so it is extended to site.v2.lkz and not cut at the dot.
    const struct {
        const char* typed;
        const char* filter;
        const char* saved;
        bool unpackedQuestion;
    } cases[] = {{"bare", "Lumakorde Project Files (*.lkz)", "bare.lkz", false},
                 {"bare", "Lumakorde Unpacked Project (*.lkx)", "bare.lkx", true},
                 {"bare", "Lumakorde 0.9.0 Project (*.lkz)", "bare.lkz", false},
                 {"site.v2", "Lumakorde Project Files (*.lkz)", "site.v2.lkz", false},
                 {"kept.LKZ", "Lumakorde Unpacked Project (*.lkx)", "kept.LKZ", false},
                 {"kept.lkx", "Lumakorde Project Files (*.lkz)", "kept.lkx", true}};
    for (const auto& c : cases) {
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({QString::fromStdString(path(c.typed))});
        dialogs.filterAnswers.push_back(c.filter);
        // Yes is queued for every row, used or not. The 0.9.0 row does use it, for the question
        // about compatibility mode.
        dialogs.buttonAnswers.push_back(QMessageBox::Yes);
        QString chosen, version;
        ASSERT_TRUE(window->chooseSaveTarget(window.get(), chosen, version)) << c.typed << " " << c.filter;
        EXPECT_EQ(chosen, QString::fromStdString(path(c.saved))) << c.filter;
        ASSERT_LE(dialogs.boxes.size(), 1u);
        // The text is looked at as well as the number of boxes, because the 0.9.0 row also shows
        // one box, which is not the question this column is about.
        const bool asked = dialogs.boxes.size() == 1 && dialogs.boxes[0].text.startsWith("Unpacked project");
        EXPECT_EQ(asked, c.unpackedQuestion) << c.typed << " " << c.filter;
    }

    // Both stores, as the program registers them.
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    registerProjectArchiveStore();
    chunkWithCameras(*workspace, 1);
    // The same bare name is saved twice and must give two files side by side. In the second round
    // the document already lives in monstree.lkz, so monstree.lkx is a new name and raises no
    // question about replacing; the Yes answers the one about the unpacked format.
    for (const char* filter : {"Lumakorde Project Files (*.lkz)", "Lumakorde Unpacked Project (*.lkx)"}) {
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({QString::fromStdString(path("monstree"))});
        dialogs.filterAnswers.push_back(filter);
        dialogs.buttonAnswers.push_back(QMessageBox::Yes);
        ASSERT_TRUE(window->onFileSaveAs()) << filter;
    }
    EXPECT_FALSE(std::filesystem::exists(path("monstree")));
    const QStringList listed =
        QDir(QString::fromStdString(path(""))).entryList({"*.lkz", "*.lkx"}, QDir::Files);
    // entryList() sorts by name, so ".lkx" comes before ".lkz". The filters and QDir::Files keep
    // the settings file, lock files and the unpacked project's chunk folder out of the list.
    EXPECT_EQ(listed, QStringList({"monstree.lkx", "monstree.lkz"}));
    EXPECT_TRUE(window->currentFile().endsWith("monstree.lkx"));
    setDocumentStore(previous);
}

// Save As asks before it replaces a file, under the name it writes: "p" typed while p.lkz holds
// another project asks about p.lkz, and No leaves it byte for byte; a photo's own name is saved
// as a project beside the photo, with no question about the photo.
TEST_F(WindowProjectTest, SaveAsAsksAboutTheFileItWillWriteByThatName) {
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    registerProjectArchiveStore();
    const auto bytes = [this](const char* name) {
        std::ifstream file(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    // The other project has 12 cameras and the window's has 1, so the count read back at the end
    // tells whose project p.lkz holds.
    const std::shared_ptr<Workspace> other = Workspace::create();
    chunkWithCameras(*other, 12);
    other->setPath(path("p.lkz"));
    ASSERT_TRUE(other->save(nullptr));
    const std::string before = bytes("p.lkz");
    std::ofstream(path("IMG_1025.JPG"), std::ios::binary) << "a photo";
    chunkWithCameras(*workspace, 1);
    settle();
    const QString asked = "p.lkz already exists.\nDo you want to replace it?";
    // The order of the rows matters. The two that answer No come first, while p.lkz still has its
    // first bytes; the photo row then gives the document a path of its own, and the last row
    // replaces p.lkz. At that point p.lkz is still not the document's own file, so the question
    // about replacing is due.
    const struct {
        const char* typed;
        QMessageBox::StandardButton answer;  // NoButton: no question expected
        bool saved;
        const char* current;
    } rows[] = {{"p", QMessageBox::No, false, ""},
                {"p.lkz", QMessageBox::No, false, ""},
                {"IMG_1025.JPG", QMessageBox::NoButton, true, "IMG_1025.JPG.lkz"},
                {"p", QMessageBox::Yes, true, "p.lkz"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.typed);
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({QString::fromStdString(path(row.typed))});
        dialogs.filterAnswers.push_back("Lumakorde Project Files (*.lkz)");
        // An answer is queued only where a question is expected.
        if (row.answer != QMessageBox::NoButton)
            dialogs.buttonAnswers.push_back(row.answer);
        EXPECT_EQ(window->onFileSaveAs(), row.saved);
        ASSERT_EQ(dialogs.fileRequests.size(), 1u);
        // The platform's dialog would ask about the name typed: its question is off.
        EXPECT_TRUE(dialogs.fileRequests[0].options.testFlag(QFileDialog::DontConfirmOverwrite));
        ASSERT_EQ(dialogs.boxes.size(), row.answer == QMessageBox::NoButton ? 0u : 1u);
        if (!dialogs.boxes.empty()) {
            EXPECT_EQ(dialogs.boxes[0].text, asked);
            // No is the default, so pressing Enter in the box doesn't replace a project.
            EXPECT_EQ(dialogs.boxes[0].defaultButton, QMessageBox::No);
        }
        if (*row.current) {
            EXPECT_EQ(window->currentFile(), QString::fromStdString(path(row.current)));
        }
        if (!row.saved) {
            EXPECT_EQ(bytes("p.lkz"), before);
        }
    }
    EXPECT_EQ(bytes("IMG_1025.JPG"), "a photo");
    EXPECT_NE(bytes("p.lkz"), before);
    const std::shared_ptr<Workspace> reopened = Workspace::create();
    ASSERT_TRUE(reopened->open(path("p.lkz")));
    // Different bytes alone could also mean a damaged file. Opening it and finding 1 camera
    // instead of 12 shows that the window's document was written there whole.
    EXPECT_EQ(reopened->chunks().at(0)->cameraCount(), 1u);
    setDocumentStore(previous);
}

// Scripted answers that also show each warning as the user sees it and keep its picture.
class ShownWarnings : public ScriptedDialogs {
public:
    // The box has to be shown and its events run before grab(), or the picture would miss its
    // final layout. The answer still comes from the base class, so taking a picture changes
    // nothing about how the test proceeds. Questions are passed on without a picture, which is why
    // a test can count just the refusals in shots.
    QMessageBox::StandardButton answerMessageBox(QMessageBox& box) override {
        if (box.icon() == QMessageBox::Warning) {
            box.show();
            QApplication::processEvents();
            shots.push_back(box.grab().toImage());
        }
        return ScriptedDialogs::answerMessageBox(box);
    }
    std::vector<QImage> shots;
};

// Save As to an unpacked project beside another one would have both keep their chunks in
// "chunk0": refused with the folder and the project it belongs to, nothing written.
TEST_F(WindowProjectTest, SaveAsBesideAnotherUnpackedProjectIsRefused) {
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    registerProjectArchiveStore();
    const std::shared_ptr<Workspace> other = Workspace::create();
    chunkWithCameras(*other, 6);
    addModel(*other->chunk(0));
    // The mesh is taken by reference and filled in place with one triangle, so the other project
    // has a model on disk whose loss the reopened check can notice.
    Mesh& mesh = other->chunk(0)->frame()->model()->mesh();
    mesh.vertices = {mesh_test::vertex(0, 0, 0), mesh_test::vertex(1, 0, 0), mesh_test::vertex(0, 1, 0)};
    mesh.faces = {mesh_test::face(0, 1, 2)};
    other->setPath(path("a.lkx"));
    ASSERT_TRUE(other->save(nullptr));
    chunkWithCameras(*workspace, 1);
    settle();
    // Set by hand, so that the flag still being up after the refusal proves that a failed save
    // doesn't clear it.
    window->setModified(true);
    {
        ShownWarnings dialogs;
        dialogs.fileAnswers.push_back({QString::fromStdString(path("b.lkx"))});
        dialogs.filterAnswers.push_back("Lumakorde Unpacked Project (*.lkx)");
        dialogs.buttonAnswers.push_back(QMessageBox::Yes);
        EXPECT_FALSE(window->onFileSaveAs());
        settle();
        // The first box is the question about the unpacked format, answered by the queued Yes. The
        // second is the refusal from the save command itself, so this conflict is found only when
        // the project is written, after the write gate has let the name through.
        ASSERT_EQ(dialogs.boxes.size(), 2u);
        EXPECT_EQ(dialogs.boxes[1].text.toStdString(), "can't save project: " + path("b.lkx") + ": folder " +
                                                           path("chunk0") +
                                                           " holds the chunks of a.lkx\nCan't save file");
        ASSERT_EQ(dialogs.shots.size(), 1u);
        EXPECT_TRUE(
            dialogs.shots[0].save(QString(LUMAK_SCREENSHOT_DIR) + "/save_as_beside_another_project.png"));
    }
    EXPECT_FALSE(std::filesystem::exists(path("b.lkx")));
    EXPECT_TRUE(window->currentFile().isEmpty());
    EXPECT_TRUE(window->isModified());
    // The document must not keep a path that was never written. With an empty path, the next File
    // > Save opens Save As again and doesn't aim at b.lkx.
    EXPECT_EQ(workspace->path(), "");
    const std::shared_ptr<Workspace> reopened = Workspace::create();
    ASSERT_TRUE(reopened->open(path("a.lkx")));
    // Six cameras and one face are what the other project had. The window's document has one
    // camera and no model, so either value would differ if its chunk had been written into the
    // shared folder.
    EXPECT_EQ(reopened->chunks().at(0)->cameraCount(), 6u);
    ASSERT_TRUE(reopened->chunks().at(0)->frame()->model());
    EXPECT_EQ(reopened->chunks().at(0)->frame()->model()->mesh().faces.size(), 1u);

    // In a folder of its own the same Save As goes through.
    std::filesystem::create_directories(path("b"));
    {
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({QString::fromStdString(path("b/b.lkx"))});
        dialogs.filterAnswers.push_back("Lumakorde Unpacked Project (*.lkx)");
        dialogs.buttonAnswers.push_back(QMessageBox::Yes);
        EXPECT_TRUE(window->onFileSaveAs());
        EXPECT_EQ(dialogs.boxes.size(), 1u);
    }
    EXPECT_TRUE(window->currentFile().endsWith("b.lkx"));
    setDocumentStore(previous);
}

// The window and a script open one unpacked project and the script saves first: the window's
// Save is refused with the file and the reason, and the project keeps the script's save whole.
TEST_F(WindowProjectTest, SavingAnUnpackedProjectSavedElsewhereSinceItWasOpenedIsRefused) {
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    registerProjectArchiveStore();
    std::filesystem::create_directories(path("p"));
    const std::shared_ptr<Workspace> source = Workspace::create();
    chunkWithCameras(*source, 3);
    source->setPath(path("p/p.lkx"));
    ASSERT_TRUE(source->save(nullptr));
    ASSERT_TRUE(window->openProject(QString::fromStdString(path("p/p.lkx"))));
    settle();
    // The script is played by a second workspace in the same process. It reads the project after
    // the window did and saves before it, which is the order that makes the window's copy out of
    // date.
    const std::shared_ptr<Workspace> script = Workspace::create();
    ASSERT_TRUE(script->open(path("p/p.lkx")));
    script->chunks().at(0)->setLabel("script");
    // The chunk is marked as changed before the save, since this scenario needs its chunk.xml
    // written again: that is the file the refusal names.
    script->chunks().at(0)->setModified(true);
    ASSERT_TRUE(script->save(nullptr));

    scene.workspace()->chunks().at(0)->setLabel("window");
    window->setModified(true);
    {
        ScriptedDialogs dialogs;
        // The project has a current file, so Save goes straight to the command without a chooser,
        // and the refusal is the one box to expect.
        EXPECT_FALSE(window->onFileSave());
        settle();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text.toStdString(),
                  "can't save project: " + path("p/p.lkx") + ": " + path("p/chunk0/chunk.xml") +
                      " was saved by someone else since this document read it\nCan't save file");
    }
    EXPECT_TRUE(window->isModified());
    const std::shared_ptr<Workspace> reopened = Workspace::create();
    ASSERT_TRUE(reopened->open(path("p/p.lkx")));
    // The label tells the two savers apart: "script" was saved first and must survive, and
    // "window" must not have reached the disk. The three cameras show that the rest of the chunk
    // is still there.
    EXPECT_EQ(reopened->chunks().at(0)->label(), "script");
    EXPECT_EQ(reopened->chunks().at(0)->cameraCount(), 3u);
    setDocumentStore(previous);
}

// The open project's chunk folder removed outside the program: File > Save can't write again the
// mask the window never read, so it refuses in one box naming the file, writes nothing, and the
// title keeps its mark. With the folder gone as well, the box names the project file.
TEST_F(WindowProjectTest, SavingAProjectWhoseFilesWentIsRefusedNamingThem) {
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    registerProjectArchiveStore();
    std::filesystem::create_directories(path("p"));
    const std::shared_ptr<Workspace> source = Workspace::create();
    const std::shared_ptr<Chunk> chunk = chunkWithCameras(*source, 3);
    const auto mask = std::make_shared<Mask>();
    mask->data = std::string("\x89PNG\r\n\x1a\n", 8) + "mask";
    chunk->frame()->camera(chunk->cameras().front()->key())->setMask(mask);
    source->setPath(path("p/p.lkx"));
    ASSERT_TRUE(source->save(nullptr));
    // Taken after the save, since the mask was made here from bytes alone, without a path. The
    // refusal is expected to name exactly this file.
    const std::string maskFile = mask->path;
    // The window reads its own document from disk. The mask's bytes stay in the memory of source,
    // which the window doesn't share, so they can't help its save once the file is gone.
    ASSERT_TRUE(window->openProject(QString::fromStdString(path("p/p.lkx"))));
    settle();

    // The cases build on each other: first the chunk folder goes and the project file stays, then
    // the whole folder goes. In the other order the first case would have nothing left to remove.
    const struct {
        const char* removed;
        std::string says;
        const char* shot;
    } cases[] = {
        {"p/chunk0", maskFile + " is gone and this document does not hold what it held", "chunk_folder_went"},
        {"p", "No such file or directory", "project_folder_went"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.removed);
        std::filesystem::remove_all(path(c.removed));
        scene.workspace()->chunks().at(0)->setLabel("window");
        window->setModified(true);
        {
            ShownWarnings dialogs;
            EXPECT_FALSE(window->onFileSave());
            settle();
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].text.toStdString(),
                      "can't save project: " + path("p/p.lkx") + ": " + c.says + "\nCan't save file");
            ASSERT_EQ(dialogs.shots.size(), 1u);
            EXPECT_TRUE(
                dialogs.shots[0].save(QString(LUMAK_SCREENSHOT_DIR) + "/save_refused_" + c.shot + ".png"));
        }
        EXPECT_TRUE(window->isModified());
        EXPECT_TRUE(window->isWindowModified());
        // A refused save must not leave half a project behind, so the folder that was removed has
        // not been made again either.
        EXPECT_FALSE(std::filesystem::exists(path(c.removed)));
    }
    setDocumentStore(previous);
}

// Every box as shown, with its picture.
class ShownBoxes : public ScriptedDialogs {
public:
    // Unlike ShownWarnings this takes a picture of every kind of box, since the notice about
    // another holder is an information box.
    QMessageBox::StandardButton answerMessageBox(QMessageBox& box) override {
        box.show();
        QApplication::processEvents();
        shots.push_back(box.grab().toImage());
        return ScriptedDialogs::answerMessageBox(box);
    }
    std::vector<QImage> shots;
};

// A project another live process holds open (its lock file beside the project) is told once as
// it opens, in one box naming the file, the program, the process and the host; nothing is
// refused, and once the other lets go, or its lock is stale, no box shows.
TEST_F(WindowProjectTest, OpeningAProjectAnotherProcessHoldsOpenSaysSoOnce) {
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    registerProjectArchiveStore();
    chunkWithCameras(*workspace, 2);
    workspace->setPath(path("p.lkz"));
    ASSERT_TRUE(workspace->save(nullptr));
    // The array starts as zeros and the call is given one byte less than its size, so the name is
    // terminated even if it had to be cut.
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    const long other = static_cast<long>(::getppid());  // a live process that is not this one
    const std::string lock = path(".p.lkz.other.lock");
    // Writes a lock record as another process would leave it. The pid is a parameter, so that the
    // same file can stand first for a live process and later for one that has ended.
    const auto writeLock = [&](long pid) {
        std::ofstream(lock) << "lumakorde project lock 1\npid " << pid << "\nhost " << host
                            << "\nprogram lumak\npath " << path("p.lkz") << "\n";
    };
    writeLock(other);
    {
        ShownBoxes dialogs;
        ASSERT_TRUE(window->openProject(QString::fromStdString(path("p.lkz"))));
        settle();
        // On its way openProject() takes the lock twice, once before reading and once after the
        // window has the document, yet only the second call leads to the notice. One box here
        // shows that the first stays silent.
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text.toStdString(),
                  "p.lkz is open in another window (lumak, process " + std::to_string(other) + " on " + host +
                      "). Saving here may be refused if the other saves first.");
        EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Information);
        ASSERT_EQ(dialogs.shots.size(), 1u);
        EXPECT_TRUE(dialogs.shots[0].save(QString(LUMAK_SCREENSHOT_DIR) + "/open_elsewhere_notice.png"));
        scene.workspace()->chunks().at(0)->setLabel("saved here");
        window->setModified(true);
        // The notice is only information: the other lock is still in place, but nobody has saved
        // the project since it was opened, so this save goes through.
        EXPECT_TRUE(window->onFileSave());
        settle();
        EXPECT_EQ(dialogs.boxes.size(), 1u) << "told once; the save asks nothing";
    }
    std::filesystem::remove(lock);
    {
        ShownBoxes dialogs;
        // The same project is opened again after the other lock file was removed. The window's own
        // lock on it must not be taken for another holder, so no box may show.
        ASSERT_TRUE(window->openProject(QString::fromStdString(path("p.lkz"))));
        settle();
        EXPECT_TRUE(dialogs.boxes.empty());
    }
    // A lock of a process that is gone: a finished child's pid.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    // Waiting for the child also removes its entry from the process table. Until then the finished
    // process would still exist as a zombie, and its lock could pass for a live one.
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    writeLock(static_cast<long>(child));
    {
        ShownBoxes dialogs;
        ASSERT_TRUE(window->openProject(QString::fromStdString(path("p.lkz"))));
        settle();
        EXPECT_TRUE(dialogs.boxes.empty());
        // A stale lock is not just ignored: opening the project also deletes it.
        EXPECT_FALSE(std::filesystem::exists(lock));
    }
    // The window's own lock goes as it opens another project, and at New.
    const auto ownLocks = [&] {
        std::vector<std::string> names;
        const std::string tail = "." + std::to_string(::getpid()) + ".lock";
        for (const auto& entry : std::filesystem::directory_iterator(path("")))
            if (const std::string name = entry.path().filename().string();
                name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0)
                names.push_back(name.substr(0, name.find('.', 1)));
        std::sort(names.begin(), names.end());
        return names;
    };
    EXPECT_EQ(ownLocks(), std::vector<std::string>{".p"});
    std::filesystem::copy_file(path("p.lkz"), path("q.lkz"));
    {
        ShownBoxes dialogs;
        ASSERT_TRUE(window->openProject(QString::fromStdString(path("q.lkz"))));
        settle();
        // The list holds q alone, so opening one project has also let go of the one before it. A
        // new project has no path, which is why the list after newProject() is empty.
        EXPECT_EQ(ownLocks(), std::vector<std::string>{".q"});
    }
    window->newProject();
    settle();
    EXPECT_EQ(ownLocks(), std::vector<std::string>{});
    setDocumentStore(previous);
}

// A camera transform that is not finite would make a project that no longer opens: Save refuses
// it in one box that names the file and the camera, and the project saved before stays.
TEST_F(WindowProjectTest, SaveRefusesATransformThatIsNotFiniteAndKeepsTheEarlierFile) {
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    registerProjectArchiveStore();
    const std::shared_ptr<Chunk> chunk = chunkWithCameras(*workspace, 2);
    alignFirstCamera(*chunk);
    const std::shared_ptr<CameraBase> camera = chunk->cameras().front();
    const struct {
        const char* file;
        const char* filter;
    } cases[] = {{"lkz/p.lkz", "Lumakorde Project Files (*.lkz)"},
                 {"lkx/p.lkx", "Lumakorde Unpacked Project (*.lkx)"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::filesystem::create_directories(std::filesystem::path(path(c.file)).parent_path());
        // Gives the camera a finite pose again. Without it the second round would start with the
        // NaN left by the first, and its Save As, which has to succeed, would be refused.
        alignFirstCamera(*chunk);
        {
            ScriptedDialogs dialogs;
            dialogs.fileAnswers.push_back({QString::fromStdString(path(c.file))});
            dialogs.filterAnswers.push_back(c.filter);
            // Answers the question about the unpacked format in the second round; the archive is
            // written without a question.
            dialogs.buttonAnswers.push_back(QMessageBox::Yes);
            ASSERT_TRUE(window->onFileSaveAs());
        }
        const std::string earlier = fileText(path(c.file));
        matrix4d pose = camera->transform();
        // A single element is enough to make the transform unusable, and the other fifteen stay
        // finite, so the check on saving has to look at each of them.
        pose(1, 3) = std::numeric_limits<double>::quiet_NaN();
        camera->setTransform(pose);
        settle();
        window->setModified(true);
        ScriptedDialogs dialogs;
        EXPECT_FALSE(window->onFileSave());
        settle();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text.toStdString(),
                  "can't save " + path(c.file) + ": camera '" + camera->label() + "' of chunk '" +
                      chunk->label() + "' has a transform that is not finite\nCan't save file");
        // Compared inside EXPECT_TRUE, so that a failure prints the short message and not two
        // project files full of binary data. For the unpacked project this covers the project file
        // only; the reopening below reads the chunk folder too.
        EXPECT_TRUE(fileText(path(c.file)) == earlier) << "the earlier file changed";
        EXPECT_TRUE(window->isModified());
        const std::shared_ptr<Workspace> reopened = Workspace::create();
        ASSERT_TRUE(reopened->open(path(c.file)));
        EXPECT_EQ(reopened->chunks().at(0)->cameraCount(), 2u);
    }
    setDocumentStore(previous);
}

// Save Chunks... of one chunk of two under the open project's own name is refused by name: the
// file keeps both chunks, where it kept one while the window went on showing two. Another file
// that exists is asked about once, No by default, and No leaves it.
TEST_F(WindowProjectTest, SaveChunksRefusesTheOpenProjectsOwnFileAndAsksOnceAboutAnother) {
    chunkWithCameras(*workspace, 2);
    const std::shared_ptr<Chunk> picked = chunkWithCameras(*workspace, 3);
    const QString project = QString::fromStdString(path("m11.lkz"));
    // Called directly, without a chooser. As the workspace is the scene's own, the save also makes
    // m11.lkz the window's current project.
    ASSERT_TRUE(window->saveProject(window.get(), workspace, project, QString()));
    picked->setSelected(true);
    settle();
    const std::string saved = fileText(project.toStdString());
    {
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({project});
        // Two Yes answers are ready on purpose. If the refusal were a question, or were followed
        // by one, Yes would let the save go on, and both the box count and the file's bytes would
        // show it.
        dialogs.buttonAnswers = {QMessageBox::Yes, QMessageBox::Yes};
        window->onFileSaveSelection();
        settle();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(dialogs.boxes[0].text,
                  "m11.lkz is a file of the open project and cannot be replaced. Choose another name.");
    }
    EXPECT_EQ(fileText(project.toStdString()), saved);
    EXPECT_EQ(workspace->chunkCount(), 2u);

    const std::string other = path("other.lkz");
    std::ofstream(other, std::ios::binary) << "kept";
    {
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({QString::fromStdString(other)});
        // No button answer is queued this time, and the file has to survive. The same chooser that
        // refused the project's own name asks about this one, as other.lkz doesn't belong to the
        // open project.
        window->onFileSaveSelection();
        settle();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Question);
        EXPECT_EQ(dialogs.boxes[0].text, "other.lkz already exists.\nDo you want to replace it?");
        EXPECT_EQ(dialogs.boxes[0].defaultButton, QMessageBox::No);
    }
    EXPECT_EQ(fileText(other), "kept");
}

// Works through one document in steps that depend on each other: a part is saved, appended to the
// document it came from, a missing file is appended and then opened, and at last the part itself
// is opened.
TEST_F(WindowProjectTest, FailedOpenEmptiesFailedAppendKeepsSaveChunksLeavesTheDocument) {
    const std::shared_ptr<Chunk> kept = chunkWithCameras(*workspace, 2);
    const std::shared_ptr<Chunk> picked = chunkWithCameras(*workspace, 3);
    picked->setSelected(true);
    settle();
    window->setModified(true);

    // Save Chunks: the copy of the selected chunk is written; the open document stays as it was.
    const QString part = QString::fromStdString(path("part.lkz"));
    {
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({part});
        window->onFileSaveSelection();
        settle();
        EXPECT_TRUE(dialogs.boxes.empty());
    }
    ASSERT_TRUE(std::filesystem::exists(part.toStdString()));
    // The part is a copy and not the scene's workspace, so saveProject() writes it without
    // announcing it. That is why the window keeps its missing file name and its modified flag.
    EXPECT_TRUE(window->currentFile().isEmpty());
    EXPECT_TRUE(window->isModified());
    EXPECT_EQ(scene.workspace(), workspace);

    // Append reads only archives and adds their chunks.
    {
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({part});
        window->onFileAppend();
        ASSERT_EQ(dialogs.fileRequests.size(), 1u);
        EXPECT_EQ(dialogs.fileRequests[0].filter, "Lumakorde Project Files (*.lkz)");
        // The two chunks of the document plus the one in the part make three, and the last has the
        // three cameras of the chunk that was picked.
        EXPECT_EQ(workspace->chunkCount(), 3u);
        EXPECT_EQ(workspace->chunks().back()->cameraCount(), 3u);
    }
    const QString missing = QString::fromStdString(path("missing.lkz"));
    {
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({missing});
        window->onFileAppend();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        // The file and the reason first.
        EXPECT_EQ(dialogs.boxes[0].text.toStdString(), "can't open project: " + missing.toStdString() +
                                                           ": the file cannot be opened\nCan't open file");
        // A failed append stops before the document is touched, unlike a failed open, which has
        // already dropped the old document by the time it reads the new one.
        EXPECT_EQ(workspace->chunkCount(), 3u);
    }
    {
        ScriptedDialogs dialogs;
        EXPECT_FALSE(window->openProject(missing));
        settle();
        EXPECT_EQ(dialogs.boxes.size(), 1u);
        // The scene holds a new empty document, not the one that was open: openProject() replaces
        // it before reading, so a failure leaves an empty window without a file name and without a
        // modified flag.
        ASSERT_NE(scene.workspace(), workspace);
        EXPECT_EQ(scene.workspace()->chunkCount(), 0u);
        EXPECT_TRUE(window->currentFile().isEmpty());
        EXPECT_FALSE(window->isModified());
    }
    // Opening the saved part makes it the document, its path the current file.
    EXPECT_TRUE(window->openProject(part));
    settle();
    EXPECT_EQ(scene.workspace()->chunkCount(), 1u);
    EXPECT_EQ(window->currentFile(), QDir::toNativeSeparators(part));
    EXPECT_EQ(store->value("recentFileList").toStringList().value(0), QDir::toNativeSeparators(part));
    EXPECT_FALSE(window->isModified());
}

// The selection covers chunks and cameras together. One removal deals with one kind, chunks before
// cameras before markers, so clearing this selection takes two runs.
TEST_F(WindowProjectTest, RemoveItemsAsksForOneKindByPriority) {
    std::vector<std::shared_ptr<Chunk>> chunks;
    for (int i = 0; i < 3; ++i)
        chunks.push_back(chunkWithCameras(*workspace, 2));
    chunks[0]->setSelected(true);
    chunks[1]->setSelected(true);
    // Inside a selected chunk: not counted.
    chunks[0]->cameras().front()->setSelected(true);
    // This camera is selected in a chunk that is not. It is left out of the first question,
    // survives the removal of the chunks, and is what the second run asks about.
    chunks[2]->cameras().front()->setSelected(true);
    {
        ScriptedDialogs dialogs;
        dialogs.buttonAnswers.push_back(QMessageBox::No);
        window->onItemsRemove();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, "Remove 2 chunks?");
        EXPECT_EQ(dialogs.boxes[0].buttons, QMessageBox::Yes | QMessageBox::No);
        EXPECT_EQ(workspace->chunkCount(), 3u);
    }
    {
        ScriptedDialogs dialogs;
        dialogs.buttonAnswers.push_back(QMessageBox::Yes);
        window->onItemsRemove();
        EXPECT_EQ(workspace->chunkCount(), 1u);
        EXPECT_EQ(workspace->chunks().front(), chunks[2]);
        // Removing chunks must not remove the selected camera along with them: the question named
        // chunks only, and chunk 2 still has both its cameras.
        EXPECT_EQ(chunks[2]->cameraCount(), 2u);
    }
    {
        ScriptedDialogs dialogs;
        dialogs.buttonAnswers.push_back(QMessageBox::Yes);
        window->onItemsRemove();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        // The count is 1, since the other selected camera went with its chunk. The text is the
        // source string with %n replaced by the number, as no translation with plural forms is
        // loaded.
        EXPECT_EQ(dialogs.boxes[0].text, "Remove 1 cameras?");
        EXPECT_EQ(chunks[2]->cameraCount(), 1u);
    }
    // Nothing selected: no question.
    ScriptedDialogs dialogs;
    window->onItemsRemove();
    EXPECT_TRUE(dialogs.boxes.empty());
    // With no chunk selected, Save Chunks returns before it opens the chooser, so no file request
    // is recorded.
    window->onFileSaveSelection();
    EXPECT_TRUE(dialogs.fileRequests.empty());
}

TEST_F(WindowProjectTest, CloseAsksToSaveOnlyAModifiedProject) {
    // Shown first, because the checks below tell a closed window from one that stayed open by its
    // visibility.
    window->show();
    settle();
    {
        ScriptedDialogs dialogs;
        EXPECT_TRUE(window->maybeSave());
        EXPECT_TRUE(dialogs.boxes.empty());
    }
    window->setModified(true);
    {
        ScriptedDialogs dialogs;
        dialogs.buttonAnswers.push_back(QMessageBox::Cancel);
        EXPECT_FALSE(window->close());
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(dialogs.boxes[0].text,
                  "The document has been modified.\nDo you want to save your changes?");
        EXPECT_EQ(dialogs.boxes[0].buttons, QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel);
        EXPECT_EQ(dialogs.boxes[0].defaultButton, QMessageBox::NoButton);
        EXPECT_TRUE(window->isVisible());
    }
    {
        // Save on a project never saved opens Save As; cancelling it keeps the window.
        ScriptedDialogs dialogs;
        dialogs.buttonAnswers.push_back(QMessageBox::Save);
        EXPECT_FALSE(window->close());
        // Save leads to onFileSave(), which finds no current file and goes on to Save As. No file
        // answer is queued, so the chooser gives nothing, and that false travels back through
        // maybeSave() and keeps the window open.
        ASSERT_EQ(dialogs.fileRequests.size(), 1u);
        EXPECT_EQ(dialogs.fileRequests[0].caption, "Save File");
    }
    ScriptedDialogs dialogs;
    // The document is still marked as modified, as neither attempt above saved it, so the question
    // comes again. Discard lets the window close without writing anything.
    dialogs.buttonAnswers.push_back(QMessageBox::Discard);
    EXPECT_TRUE(window->close());
    EXPECT_FALSE(window->isVisible());
}

// The hook's answers, the first box kept as a picture under the build folder as it is shown.
class PicturedDialogs : public ScriptedDialogs {
public:
    // An empty name means no picture, so one loop can use this class for each of its rounds and
    // name a file only for the round worth keeping.
    explicit PicturedDialogs(QString file) : file_(std::move(file)) {}
    QMessageBox::StandardButton answerMessageBox(QMessageBox& box) override {
        if (!file_.isEmpty()) {
            // The box hasn't been shown at this point, so it is brought to the size of its
            // contents before the picture is taken.
            box.adjustSize();
            EXPECT_TRUE(box.grab().save(QString(LUMAK_SCREENSHOT_DIR) + "/" + file_));
            // Clearing the name is what limits this to the first box; a later one would otherwise
            // overwrite the picture.
            file_.clear();
        }
        return ScriptedDialogs::answerMessageBox(box);
    }

private:
    QString file_;
};

std::string hostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// The refusal of a file another process holds open, that process named.
QString heldRefusal(const std::string& file, const OtherProcessHolding& other) {
    // The holders are read when this is called, so the other process must still have its lock at
    // that time. Without a holder the program becomes "?", which makes the text comparison fail
    // plainly where front() on an empty vector would be undefined.
    const std::vector<ProjectHolder> holders = projectFileHolders(file);
    return QString::fromStdString(
        std::filesystem::path(file).filename().string() + " is open in another window (" +
        (holders.empty() ? std::string("?") : holders.front().program) + ", process " +
        std::to_string(other.pid()) + " on " + hostName() + ") and cannot be replaced. Choose another name.");
}

// Runs the batch of the jobs through the window's Batch Process entry, the project not saved after
// each step, and closes the progress window once it says the batch finished.
void runBatchThroughTheWindow(const std::vector<std::shared_ptr<AbstractCommand>>& jobs) {
    CommandBatchProcess making;
    const std::shared_ptr<BatchList> list = CommandBatchProcess::programList();
    ASSERT_TRUE(list);
    // The job list belongs to the program and outlives this call. It is emptied before the jobs
    // are added and again after the run, so a job of one run can't be executed by the next.
    list->jobs.clear();
    for (const std::shared_ptr<AbstractCommand>& job : jobs)
        list->jobs.push_back({job, BatchJob::AllChunks, {}});
    bool listShown = false;
    bool finished = false;
    QTimer driver;
    // trigger() below doesn't return until the modal dialogs have closed, so they have to be
    // worked from inside their own event loops, and the timer does that. Each tick looks at the
    // dialog on top: the job list is accepted at once, and the progress window is left alone until
    // it reports that the batch is finished. Ticks that find neither do nothing.
    QObject::connect(&driver, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* editor = qobject_cast<BatchProcessDialog*>(modal)) {
            listShown = true;
            // Unchecked so that the steps don't save the project themselves; a change of its path
            // can then come only from the jobs in the list.
            editor->saveProjectBox()->setChecked(false);
            editor->accept();
        } else if (auto* progress = qobject_cast<BatchProgressDialog*>(modal);
                   progress && progress->isFinished()) {
            finished = true;
            progress->reject();
        }
    });
    driver.start(20);
    Actions& a = Actions::instance();
    // The entry follows the project's state, settled by queued events: waited for with a bound
    // far above what a loaded machine needs.
    QElapsedTimer waited;
    waited.start();
    while (!a.actBatchProcess->isEnabled() && waited.elapsed() < 120000)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    // Triggering a disabled action does nothing, so without this check the failure would show up
    // only as a list that was never shown. A failed ASSERT returns from this helper alone, and the
    // calling test goes on.
    ASSERT_TRUE(a.actBatchProcess->isEnabled())
        << "the Batch Process entry was not enabled after " << waited.elapsed() << " ms";
    a.actBatchProcess->trigger();
    driver.stop();
    list->jobs.clear();
    EXPECT_TRUE(listShown) << "the job list was never shown";
    EXPECT_TRUE(finished) << "the batch never said it finished";
}

// A batch job that saves the project under another name moves the window as Save As does: the
// title, the recent list and the lock follow the document's path, and the write gate guards the
// file the project has now; the file it had before is an ordinary file again. A photo's name
// typed for the project gets the project's extension, and the photo stays as it was.
TEST_F(WindowProjectTest, ABatchSaveUnderAnotherNameMovesTheWindowAndTheGateWithIt) {
    chunkWithCameras(*workspace, 2);
    const std::string own = path("own.lkz");
    ASSERT_TRUE(window->saveProject(window.get(), workspace, QString::fromStdString(own), QString()));
    window->show();
    settle();
    ASSERT_EQ(window->currentFile(), QString::fromStdString(own));
    std::ofstream(path("IMG_1027.JPG"), std::ios::binary) << "photo";

    const std::shared_ptr<AbstractCommand> save = createCommand(CommandType::SaveProject);
    // The records belong to the command and are edited through these pointers. Changing
    // currentValue alone is not enough: applyBatchParameters() has to follow to bring the values
    // into the command.
    QList<BatchParameter*> records = save->batchParameters();
    ASSERT_FALSE(records.isEmpty());
    records.front()->currentValue = QString::fromStdString(path("IMG_1027.JPG"));
    save->applyBatchParameters();
    {
        ScriptedDialogs dialogs;
        runBatchThroughTheWindow({save});
        settle();
        // The text of the first box is only reached when the check fails, which means that there
        // is a box, so front() is not called on an empty list.
        EXPECT_TRUE(dialogs.boxes.empty()) << dialogs.boxes.front().text.toStdString();
    }
    const std::string moved = path("IMG_1027.JPG.lkz");
    EXPECT_EQ(fileText(path("IMG_1027.JPG")), "photo");
    ASSERT_EQ(workspace->path(), moved);
    EXPECT_EQ(window->currentFile(), QString::fromStdString(moved));
    EXPECT_TRUE(window->windowTitle().startsWith("IMG_1027.JPG.lkz[*]"))
        << window->windowTitle().toStdString();
    EXPECT_EQ(store->value("recentFileList").toStringList().value(0), QString::fromStdString(moved));
    // The title and the recent list could be right while the lock still stood on the old file.
    // Holding the new one shows that the window has followed the document in full.
    EXPECT_TRUE(holdsProjectFile(workspace.get(), moved));
    EXPECT_FALSE(window->isModified());

    // The console's Save Log over the moved project is refused; over the old file it asks.
    auto* console = window->findChild<ConsolePane*>();
    ASSERT_TRUE(console);
    const std::string movedBytes = fileText(moved);
    {
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({QString::fromStdString(moved)});
        console->saveLogAction()->trigger();
        settle();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(
            dialogs.boxes[0].text,
            "IMG_1027.JPG.lkz is a file of the open project and cannot be replaced. Choose another name.");
    }
    EXPECT_EQ(fileText(moved), movedBytes);
    {
        ScriptedDialogs dialogs;
        // After the move own.lkz is no longer a file of the project, so the console may offer to
        // replace it. No answer is queued, and the bytes read below are what Save must leave
        // alone.
        dialogs.fileAnswers.push_back({QString::fromStdString(own)});
        console->saveLogAction()->trigger();
        settle();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text, "own.lkz already exists.\nDo you want to replace it?");
    }
    // Save writes the file the document has now.
    const std::string ownBytes = fileText(own);
    window->setModified(true);
    ASSERT_TRUE(window->onFileSave());
    // Had Save gone to the name the window started with, own.lkz would have been rewritten here.
    EXPECT_EQ(fileText(own), ownBytes);
}

// The log file the console appends to is refused to Save As by name, through a link or a hard
// link: the log's next lines would land in the project.
TEST_F(WindowProjectTest, SaveAsUnderTheLogFilesNameIsRefused) {
    chunkWithCameras(*workspace, 1);
    auto* console = window->findChild<ConsolePane*>();
    ASSERT_NE(console, nullptr);
    // Made without arguments, this opens the application's default settings and not the fixture's
    // ini file. The values therefore outlast the test, and it has to switch the log off again at
    // the end.
    QSettings settings;
    settings.setValue("main/log_enable", 1);
    settings.setValue("main/log_path", QString::fromStdString(path("log.lkz")));
    console->loadSettings();
    // What is printed to std::cout reaches the console pane and from there the log file. The line
    // also makes sure that the file exists, which the hard link below needs.
    std::cout << "a logged line" << std::endl;
    settle();
    std::filesystem::create_symlink(path("log.lkz"), path("link.lkz"));
    // A hard link has nothing in its name or path that leads back to the log, so comparing or
    // resolving paths would miss it. It can be recognised only as the same file on disk.
    std::filesystem::create_hard_link(path("log.lkz"), path("hard.lkz"));
    const std::string logged = fileText(path("log.lkz"));
    for (const char* name : {"log.lkz", "link.lkz", "hard.lkz"}) {
        SCOPED_TRACE(name);
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({QString::fromStdString(path(name))});
        dialogs.buttonAnswers = {QMessageBox::Yes, QMessageBox::Yes};
        EXPECT_FALSE(window->onFileSaveAs());
        settle();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text,
                  dialog_paths::shownName(QString::fromStdString(path(name))) +
                      " is the log file this program appends its output to, and cannot be written. Choose "
                      "another name.");
    }
    EXPECT_EQ(fileText(path("log.lkz")), logged);
    EXPECT_TRUE(window->currentFile().isEmpty());
    // Switches the log off and has the console read that, so it stops appending to a file in a
    // folder that is about to go and later tests start without a log.
    settings.setValue("main/log_enable", 0);
    console->loadSettings();
}

// A log set to a project's file stops before the window reads that project, so no line written
// while it opens, or after, lands in it; the console says so once.
TEST_F(WindowProjectTest, ALogSetToAProjectsFileStopsBeforeTheOpenReadsIt) {
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    registerProjectArchiveStore();
    const std::shared_ptr<Workspace> source = Workspace::create();
    chunkWithCameras(*source, 2);
    source->setPath(path("p.lkz"));
    ASSERT_TRUE(source->save(nullptr));
    // The bytes are taken before the log is pointed at the project, so a single line appended at
    // any later moment makes the comparison fail.
    const std::string saved = fileText(path("p.lkz"));
    auto* console = window->findChild<ConsolePane*>();
    ASSERT_NE(console, nullptr);
    QSettings settings;
    settings.setValue("main/log_enable", 1);
    settings.setValue("main/log_path", QString::fromStdString(path("p.lkz")));
    console->loadSettings();
    ASSERT_TRUE(window->openProject(QString::fromStdString(path("p.lkz"))));
    settle();
    std::cout << "a line after the open" << std::endl;
    settle();
    EXPECT_EQ(fileText(path("p.lkz")), saved);
    const QString text = QString::fromUtf8(console->text());
    EXPECT_EQ(text.count("is no longer appended to it"), 1) << text.toStdString();
    // Only the writing to the file has stopped; the pane still receives the output, so the last
    // line printed is the last line shown.
    EXPECT_TRUE(text.endsWith("a line after the open\n")) << text.toStdString();
    settings.setValue("main/log_enable", 0);
    console->loadSettings();
    setDocumentStore(previous);
}

// Save As and Save Chunks over a project another window holds are refused by name before any
// question, and so is a new name inside the open unpacked project's chunk and frame folders.
TEST_F(WindowProjectTest, SaveAsOverAProjectHeldElsewhereOrIntoTheOpenProjectsFoldersIsRefused) {
    const std::shared_ptr<Chunk> chunk = chunkWithCameras(*workspace, 2);
    std::ofstream(path("n11.lkz"), std::ios::binary) << "the other's project";
    // The lock lasts as long as this object, so it stays in scope until the end of the test.
    // held() is checked first, because without the lock the save would meet an ordinary existing
    // file and a question instead of a refusal.
    const OtherProcessHolding other(path("n11.lkz"));
    ASSERT_TRUE(other.held());
    chunk->setSelected(true);
    for (const bool chunks : {false, true}) {
        SCOPED_TRACE(chunks ? "Save Chunks" : "Save As");
        PicturedDialogs dialogs(chunks ? QString() : QStringLiteral("save_as_held_refusal.png"));
        dialogs.fileAnswers.push_back({QString::fromStdString(path("n11.lkz"))});
        dialogs.buttonAnswers = {QMessageBox::Yes, QMessageBox::Yes};
        if (chunks)
            window->onFileSaveSelection();
        else
            EXPECT_FALSE(window->onFileSaveAs());
        settle();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Warning);
        EXPECT_EQ(dialogs.boxes[0].text, heldRefusal(path("n11.lkz"), other));
        EXPECT_EQ(fileText(path("n11.lkz")), "the other's project");
        EXPECT_TRUE(window->currentFile().isEmpty());
    }
    // The project is never written. Its path and the folder made below are enough: an unpacked
    // project at p.lkx owns chunk0 beside it, so a name inside counts as one of its files even
    // though nothing of that name exists yet.
    workspace->setPath(path("p.lkx"));
    std::filesystem::create_directories(path("chunk0/frame0"));
    for (const bool chunks : {false, true}) {
        SCOPED_TRACE(chunks ? "Save Chunks" : "Save As");
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({QString::fromStdString(path("chunk0/frame0/new.lkz"))});
        dialogs.buttonAnswers = {QMessageBox::Yes, QMessageBox::Yes};
        if (chunks)
            window->onFileSaveSelection();
        else
            EXPECT_FALSE(window->onFileSaveAs());
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text,
                  "new.lkz is a file of the open project and cannot be replaced. Choose another name.");
        EXPECT_FALSE(std::filesystem::exists(path("chunk0/frame0/new.lkz")));
    }
}

// Every name in the folder with its bytes, the settings store left out.
std::map<std::string, std::string> folderBytes(const std::string& folder) {
    std::map<std::string, std::string> bytes;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().filename() != "settings.ini")
            bytes[entry.path().filename().string()] = fileText(entry.path().string());
    return bytes;
}

// The writers of one file chosen in a save chooser pass the write gate: the open project's own file
// is refused by name; a bare name gets the chosen type's extension, and the file of that name, when it
// exists, is asked about once with No as the default; No leaves every file as it was, Yes changes only
// the file named.
TEST_F(WindowProjectTest, EverySingleFileWriterPassesTheWriteGate) {
    const std::shared_ptr<Chunk> chunk = chunkWithCameras(*workspace, 2);
    const QString project = QString::fromStdString(path("m11.lkz"));
    ASSERT_TRUE(window->saveProject(window.get(), workspace, project, QString()));
    settle();
    auto* console = window->findChild<ConsolePane*>();
    auto* reference = dynamic_cast<ReferencePane*>(window->referenceDock());
    ASSERT_TRUE(console && reference);
    // Printed so that the console has something to save; the log written later must differ from
    // the placeholder "kept".
    std::cout << "console text" << std::endl;
    SensorRecord group;
    group.width = 100;
    group.height = 80;
    group.calibration.width = 100;
    group.calibration.height = 80;
    group.calibration.fx = group.calibration.fy = 50;
    // Save Projection: the dialog opens from combo boxes and learns the open project from the window.
    CoordinateSystemDialog projection(window.get());
    projection.setCurrent(CoordinateSystem::fromString("EPSG::4326"));
    projection.show();
    settle();
    auto* tree = projection.findChild<QTreeWidget*>("treeCoordinates");
    ASSERT_TRUE(tree);
    // Picks the first entry without children, as only such a leaf can be a coordinate system and
    // not a group. The loop ends as soon as the tree has a current item, and it changes nothing if
    // setCurrent() has already selected one.
    for (QTreeWidgetItemIterator it(tree); *it && !tree->currentItem(); ++it)
        if ((*it)->childCount() == 0)
            tree->setCurrentItem(*it);
    // The log file of the Preferences: chosen there, appended to by the console.
    PreferencesHost host;
    // An empty function in place of the device search, so the dialog opens without asking the
    // machine for OpenCL devices.
    host.enumerateDevices = [](OpenCLDevices&) {};
    // The workspace is fetched on each call and not stored, so the dialog keeps guarding the right
    // file after File > Open has replaced the document further down.
    host.openProject = [&] { return scene.workspace(); };
    PreferencesDialog preferences(*store, std::move(host), window.get());
    preferences.checkLogEnable->setChecked(true);
    const QString logBefore = preferences.editLogPath->text();
    // One row per writer: what is typed, the name it has to become, and how the writer is started.
    // The same rows are used twice, first for the refusal and the replace question, then again
    // after each action that moves the project.
    const struct {
        const char* writer;
        QString filter;  // the type chosen; empty keeps the chooser's first
        std::string typed, written;
        std::function<void()> run;
        bool appends = false;  // a log: the chooser asks whether to append and writes nothing itself
    } writers[] = {
        {"console log", QString(), "log", "log.txt", [&] { console->saveLogAction()->trigger(); }},
        {"reference", QString::fromLatin1(reference_files::kXmlFilter), "reference", "reference.xml",
         [&] { reference->exportAction()->trigger(); }},
        {"calibration", QString(), "camera", "camera.xml",
         [&] { exportCalibration(window.get(), group, group.calibration, scene.workspace()); }},
        {"projection", QString(), "wgs", "wgs.prj",
         [&] { projection.findChild<QToolButton*>("buttonSave")->click(); }},
        {"preferences log", QString(), "lumak", "lumak.txt", [&] { preferences.buttonLogBrowse->click(); },
         true},
    };
    const std::string projectBytes = fileText(project.toStdString());
    for (const auto& w : writers) {
        SCOPED_TRACE(w.writer);
        {
            const std::string writer = w.writer;
            PicturedDialogs dialogs(
                writer == "console log"       ? QStringLiteral("console_log_project_refusal.png")
                : writer == "preferences log" ? QStringLiteral("log_file_project_refusal.png")
                                              : QString());
            dialogs.fileAnswers.push_back({project});
            if (!w.filter.isEmpty())
                dialogs.filterAnswers.push_back(w.filter);
            dialogs.buttonAnswers = {QMessageBox::Yes, QMessageBox::Yes};
            w.run();
            settle();
            ASSERT_EQ(dialogs.boxes.size(), 1u);
            EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Warning);
            EXPECT_EQ(dialogs.boxes[0].text,
                      "m11.lkz is a file of the open project and cannot be replaced. Choose another name.");
        }
        EXPECT_EQ(fileText(project.toStdString()), projectBytes);

        // The placeholder is put under the completed name, not the typed one: "log" is typed and
        // log.txt exists. The question can come only if the extension is added before the file is
        // looked for.
        std::ofstream(path(w.written), std::ios::binary) << "kept";
        // No is tried first, while the file still holds "kept". After a Yes the writer's own
        // output is in its place.
        for (const QMessageBox::StandardButton answer : {QMessageBox::No, QMessageBox::Yes}) {
            const std::map<std::string, std::string> before = folderBytes(dir_.string());
            {
                PicturedDialogs dialogs(answer == QMessageBox::No && std::string(w.writer) == "reference"
                                            ? QStringLiteral("reference_export_replace_question.png")
                                            : QString());
                dialogs.fileAnswers.push_back({QString::fromStdString(path(w.typed))});
                if (!w.filter.isEmpty())
                    dialogs.filterAnswers.push_back(w.filter);
                dialogs.buttonAnswers = {answer};
                w.run();
                settle();
                ASSERT_EQ(dialogs.boxes.size(), 1u);
                EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Question);
                EXPECT_EQ(dialogs.boxes[0].text,
                          QString::fromStdString(w.written) +
                              (w.appends ? " already exists.\nDo you want to append the log to it?"
                                         : " already exists.\nDo you want to replace it?"));
                EXPECT_EQ(dialogs.boxes[0].defaultButton, QMessageBox::No);
            }
            std::map<std::string, std::string> after = folderBytes(dir_.string());
            if (w.appends) {
                // Only Yes takes the file as the log; choosing it writes nothing.
                EXPECT_EQ(preferences.editLogPath->text(),
                          answer == QMessageBox::Yes ? QString::fromStdString(path(w.written)) : logBefore);
            } else if (answer == QMessageBox::Yes) {
                EXPECT_NE(after[w.written], "kept");
                // After Yes the named file must have changed, and its entry is then set back to
                // "kept", so that comparing the two maps demands that everything else in the
                // folder is untouched. After No the maps are compared as they are.
                after[w.written] = "kept";
            }
            EXPECT_EQ(after, before);
        }
    }
    // A log typed as the open project's file is refused by Apply as well.
    {
        ScriptedDialogs dialogs;
        preferences.editLogPath->setText(project);
        // The text was set from code, so the button is enabled by hand; clicking a disabled button
        // would do nothing and the refusal would never be reached.
        preferences.applyButton()->setEnabled(true);
        preferences.applyButton()->click();
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].text,
                  "m11.lkz is a file of the open project and cannot be replaced. Choose another name.");
    }
    EXPECT_EQ(fileText(project.toStdString()), projectBytes);

    // After each action that moves the project (Save As, a batch Save Project job under another
    // name, File > Open, Open Recent), its file is refused and so is a project another process holds
    // open, by name and before any question.
    std::ofstream(path("held.lkz"), std::ios::binary) << "held";
    const OtherProcessHolding other(path("held.lkz"));
    ASSERT_TRUE(other.held());
    // The order of the actions is needed. After Save As the recent list is [m12, m11], after the
    // batch [m13, m12, m11], and after opening m12 again [m12, m13, m11]. So the entry at index 1
    // is m13 when Open Recent takes its turn.
    const struct {
        const char* action;
        std::string project;
        std::function<void()> run;
    } actions[] = {
        {"Save As", path("m12.lkz"),
         [&] {
             ScriptedDialogs dialogs;
             dialogs.fileAnswers.push_back({QString::fromStdString(path("m12.lkz"))});
             ASSERT_TRUE(window->onFileSaveAs());
             settle();
         }},
        {"a batch save", path("m13.lkz"),
         [&] {
             const std::shared_ptr<AbstractCommand> save = createCommand(CommandType::SaveProject);
             QList<BatchParameter*> records = save->batchParameters();
             ASSERT_FALSE(records.isEmpty());
             records.front()->currentValue = QString::fromStdString(path("m13.lkz"));
             save->applyBatchParameters();
             runBatchThroughTheWindow({save});
             settle();
         }},
        {"Open", path("m12.lkz"),
         [&] {
             ScriptedDialogs dialogs;
             // Ready in case the document counts as modified when the project is left. If it
             // doesn't, maybeSave() asks nothing and the answer goes unused.
             dialogs.buttonAnswers = {QMessageBox::Discard};
             dialogs.fileAnswers.push_back({QString::fromStdString(path("m12.lkz"))});
             Actions::instance().actFileOpen->trigger();
             settle();
         }},
        {"Open Recent", path("m13.lkz"),
         [&] {
             QAction* recent = Actions::instance().recentFileActions[1];
             ASSERT_TRUE(recent);
             ASSERT_EQ(recent->data().toString(), QString::fromStdString(path("m13.lkz")));
             ScriptedDialogs dialogs;
             dialogs.buttonAnswers = {QMessageBox::Discard};
             recent->trigger();
             settle();
         }},
    };
    for (const auto& action : actions) {
        SCOPED_TRACE(std::string("after ") + action.action);
        action.run();
        // Checked before the writers run, because the refusals below mean something only if the
        // project really has moved to this file.
        ASSERT_EQ(scene.workspace()->path(), action.project);
        const std::string projectBytes = fileText(action.project);
        // Two reasons for a refusal, each with its own text: the file is the open project's, or
        // another process holds it. With five writers and four actions that makes forty refusals,
        // each in exactly one box.
        const std::pair<QString, QString> targets[] = {
            {QString::fromStdString(action.project),
             QString::fromStdString(std::filesystem::path(action.project).filename().string()) +
                 " is a file of the open project and cannot be replaced. Choose another name."},
            {QString::fromStdString(path("held.lkz")), heldRefusal(path("held.lkz"), other)}};
        for (const auto& w : writers) {
            for (const auto& [typed, refusal] : targets) {
                SCOPED_TRACE(std::string(w.writer) + " over " + typed.toStdString());
                ScriptedDialogs dialogs;
                dialogs.fileAnswers.push_back({typed});
                if (!w.filter.isEmpty())
                    dialogs.filterAnswers.push_back(w.filter);
                dialogs.buttonAnswers = {QMessageBox::Yes, QMessageBox::Yes};
                w.run();
                settle();
                ASSERT_EQ(dialogs.boxes.size(), 1u);
                EXPECT_EQ(dialogs.boxes[0].icon, QMessageBox::Warning);
                EXPECT_EQ(dialogs.boxes[0].text, refusal);
            }
        }
        EXPECT_EQ(fileText(action.project), projectBytes);
    }
    EXPECT_EQ(fileText(path("held.lkz")), "held");
}

// Every action that moves the window's project moves what every writer guards: after Save As, a
// batch Save Project job under another name, File > Open and Open Recent, each writing kind of the
// command table is refused over the project's file, over a project another process holds and over
// one name twice, before any question, naming the file.
TEST_F(WindowProjectTest, AfterEveryActionThatMovesTheProjectEveryWriterIsRefusedBeforeAnyQuestion) {
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    registerProjectArchiveStore();
    store->setValue("main/batch_save_project", 0);
    const exchange_test::ExchangeChunk source;
    ASSERT_TRUE(workspace->addChunk(source.chunk));
    // The products are added so that commands which export them have something to write; a command
    // without input could fail for that reason and not because of its target.
    writing_commands_test::addProducts(*source.chunk, dir_ / "photos");
    HeadlessUiServices runs(*store);
    // The part common to all four actions: the document has the expected path, the window shows
    // it, the lock is held, and only then are the writers tried. The scene is asked for its
    // workspace each time, because opening a project replaces it. Each call writes under a folder
    // named after its action, which keeps their files apart.
    const auto walk = [&](const std::string& after, const std::string& project) {
        SCOPED_TRACE(after);
        const std::shared_ptr<Workspace> open = scene.workspace();
        ASSERT_TRUE(open);
        ASSERT_EQ(open->path(), project);
        EXPECT_EQ(window->currentFile(), QString::fromStdString(project));
        EXPECT_TRUE(holdsProjectFile(open.get(), project));
        // The helper returns what it went through, and an empty result would mean that no writer
        // was tried at all, so it counts as a failure.
        EXPECT_FALSE(writing_commands_test::expectEveryWriterRefused(dir_ / after, runs, open).empty());
    };
    {
        ScriptedDialogs dialogs;
        dialogs.fileAnswers.push_back({QString::fromStdString(path("saved as.lkz"))});
        ASSERT_TRUE(window->onFileSaveAs());
        settle();
    }
    walk("after Save As", path("saved as.lkz"));

    const std::shared_ptr<AbstractCommand> save = createCommand(CommandType::SaveProject);
    QList<BatchParameter*> records = save->batchParameters();
    ASSERT_FALSE(records.isEmpty());
    records.front()->currentValue = QString::fromStdString(path("batch.lkz"));
    save->applyBatchParameters();
    runBatchThroughTheWindow({save});
    settle();
    walk("after a batch save", path("batch.lkz"));

    {
        ScriptedDialogs dialogs;
        dialogs.buttonAnswers = {QMessageBox::Discard};
        dialogs.fileAnswers.push_back({QString::fromStdString(path("saved as.lkz"))});
        Actions::instance().actFileOpen->trigger();
        settle();
    }
    walk("after Open", path("saved as.lkz"));

    // Saving, the batch and opening the first project again leave the list as [saved as, batch],
    // so index 1 is the project to go back to. It has to be read after the Open; before it, index
    // 1 was the other one.
    QAction* recent = Actions::instance().recentFileActions[1];
    ASSERT_TRUE(recent);
    ASSERT_EQ(recent->data().toString(), QString::fromStdString(path("batch.lkz")));
    {
        ScriptedDialogs dialogs;
        dialogs.buttonAnswers = {QMessageBox::Discard};
        recent->trigger();
        settle();
    }
    walk("after Open Recent", path("batch.lkz"));
    setDocumentStore(previous);
}

}  // namespace main_window_project_test
