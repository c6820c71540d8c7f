#include "project/unpacked_project.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/concurrent_load_test_util.h"
#include "document/frame.h"
#include "document/images/file_transaction.h"
#include "document/images/stored_images.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"
#include "document/workspace.h"
#include "foundation/file_stamp.h"
#include "foundation/progress.h"
#include "project/archive_test_util.h"
#include "project/archive_writer.h"
#include "project/full_project_test_util.h"

namespace {

namespace fs = std::filesystem;

// The order a chunk opens in.
void sortByLabel(Chunk& chunk) {
    chunk.sortCamerasByLabel();
    chunk.sortMarkersByLabel();
    chunk.sortScalebarsByLabel();
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeText(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Every file below the folder with its inode and modification time: a rewrite through a
// renamed temporary file changes both.
std::map<std::string, std::pair<ino_t, int64_t>> fileStamps(const fs::path& folder) {
    std::map<std::string, std::pair<ino_t, int64_t>> stamps;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        struct stat st;
        if (entry.is_regular_file() && ::stat(entry.path().c_str(), &st) == 0)
            stamps[entry.path().string()] = {st.st_ino,
                                             int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    }
    return stamps;
}

class RecordingProgress : public ProgressCallback {
public:
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char*) override {}
    std::vector<double> values;
};

class UnpackedProjectTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }

    // Two chunks (keys 0 and 1, one frame each), the second active, one metadata key.
    std::shared_ptr<Workspace> smallWorkspace(const std::string& name = "project.lkx") {
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        workspace->createChunk();
        workspace->setActiveChunk(workspace->createChunk());
        workspace->meta()->setValue("Info/Author", "a < b & c");
        workspace->setPath(path(name));
        return workspace;
    }

    // The small workspace saved, its first frame holding a photo and a coloured dense cloud, in
    // the folder chunk0/frame0/. Call under ASSERT_NO_FATAL_FAILURE.
    void saveProjectWithDenseCloud() {
        const std::shared_ptr<Workspace> workspace = smallWorkspace();
        fillChunk(*workspace->chunk(0));
        fillFrame(*workspace->chunk(0)->frameAt(0), "a", path("photos/a.jpg"));
        workspace->chunk(0)->frameAt(0)->setDenseCloud(colouredDenseCloud());
        ASSERT_TRUE(workspace->save(nullptr));
    }

    std::shared_ptr<Workspace> opened(const std::string& name = "project.lkx") {
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        testing::internal::CaptureStdout();
        const bool ok = workspace->open(path(name));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << name;
        return workspace;
    }

    std::shared_ptr<DocumentStore> previous_;
};

TEST_F(UnpackedProjectTest, DocumentFileBytesAndReopenedChunks) {
    const std::shared_ptr<Workspace> workspace = smallWorkspace();
    ASSERT_TRUE(workspace->save(nullptr));
    EXPECT_EQ(readText(path("project.lkx")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<document version=\"1.1.0\">\n"
              "  <chunks next_id=\"2\" active_id=\"1\">\n"
              "    <chunk id=\"0\" path=\"chunk0/chunk.xml\"/>\n"
              "    <chunk id=\"1\" path=\"chunk1/chunk.xml\"/>\n"
              "  </chunks>\n"
              "  <meta>\n"
              "    <property name=\"Info/Author\" value=\"a &lt; b &amp; c\"/>\n"
              "  </meta>\n"
              "</document>\n");
    EXPECT_EQ(readText(path("chunk0/chunk.xml")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<chunk label=\"Chunk 1\" enabled=\"true\">\n"
              "  <sensors next_id=\"0\"/>\n"
              "  <cameras next_id=\"0\" next_group_id=\"0\"/>\n"
              "  <frames next_id=\"1\">\n"
              "    <frame id=\"0\" path=\"frame0/frame.xml\"/>\n"
              "  </frames>\n"
              "  <settings>\n"
              "    <property name=\"accuracy_tiepoints\" value=\"4.0000000000000000e+000\"/>\n"
              "    <property name=\"accuracy_cameras\" value=\"1.0000000000000000e+001\"/>\n"
              "    <property name=\"accuracy_markers\" value=\"5.0000000000000001e-003\"/>\n"
              "    <property name=\"accuracy_scalebars\" value=\"1.0000000000000000e-003\"/>\n"
              "    <property name=\"accuracy_projections\" value=\"1.0000000000000001e-001\"/>\n"
              "  </settings>\n"
              "</chunk>\n");
    EXPECT_TRUE(fs::is_regular_file(path("chunk1/frame0/frame.xml")));
    EXPECT_FALSE(workspace->isModified());
    EXPECT_FALSE(workspace->chunk(0)->isModified());
    EXPECT_FALSE(workspace->chunk(1)->frameAt(0)->isModified());

    const std::shared_ptr<Workspace> reopened = opened();
    EXPECT_TRUE(reopened->isLoaded());
    EXPECT_FALSE(reopened->isModified());
    ASSERT_EQ(reopened->chunkCount(), 2u);
    EXPECT_EQ(reopened->nextChunkKey(), 2);
    EXPECT_EQ(reopened->activeChunkKey(), 1);
    EXPECT_EQ(reopened->meta()->value("Info/Author", ""), "a < b & c");
    for (int32_t key : {0, 1}) {
        const std::shared_ptr<Chunk> chunk = reopened->chunk(static_cast<std::size_t>(key));
        EXPECT_EQ(chunk->key(), key);
        EXPECT_EQ(chunk->path(), path("chunk" + std::to_string(key) + "/chunk.xml"));
        EXPECT_FALSE(chunk->isLoaded());
        EXPECT_FALSE(chunk->isModified());
        EXPECT_EQ(chunk->frameCount(), 0u);
    }

    // The first access reads the chunk file; its frame exists, unloaded, at its place.
    testing::internal::CaptureStdout();
    const std::shared_ptr<Chunk> chunk = reopened->chunkByKey(1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "loading chunk: " + path("chunk1/chunk.xml") + "\n");
    EXPECT_TRUE(chunk->isLoaded());
    EXPECT_FALSE(chunk->isModified());
    ASSERT_EQ(chunk->frameCount(), 1u);
    EXPECT_EQ(chunk->nextFrameKey(), 1u);
    const std::shared_ptr<Frame> frame = chunk->frameAt(0);
    EXPECT_EQ(frame->path(), path("chunk1/frame0/frame.xml"));
    EXPECT_FALSE(frame->isLoaded());
    EXPECT_TRUE(chunk->frameByKey(0)->isLoaded());
}

TEST_F(UnpackedProjectTest, EmptyDocumentListsNoChunkAndNoActiveKey) {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setPath(path("empty.lkx"));
    ASSERT_TRUE(workspace->save(nullptr));
    EXPECT_EQ(readText(path("empty.lkx")),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<document version=\"1.1.0\">\n"
              "  <chunks next_id=\"0\"/>\n"
              "</document>\n");
}

TEST_F(UnpackedProjectTest, SavesOnlyWhatIsModified) {
    const std::shared_ptr<Workspace> workspace = smallWorkspace();
    RecordingProgress progress;
    ASSERT_TRUE(workspace->save(&progress));
    // The save reports between its files, where an abort is heard, in order from 0 to 100.
    EXPECT_FALSE(progress.values.empty());
    EXPECT_TRUE(std::is_sorted(progress.values.begin(), progress.values.end()));
    EXPECT_GE(progress.values.front(), 0.0);
    EXPECT_LE(progress.values.back(), 100.0);
    auto stamps = fileStamps(dir_);
    EXPECT_EQ(stamps.size(), 5u);

    ASSERT_TRUE(workspace->save(nullptr));
    EXPECT_EQ(fileStamps(dir_), stamps);

    // Changing the active chunk alone does not mark the document, yet its save writes the
    // document file, which then holds it, and nothing else.
    workspace->setActiveChunk(workspace->chunk(0));
    EXPECT_FALSE(workspace->isModified());
    ASSERT_TRUE(workspace->save(nullptr));
    auto active = fileStamps(dir_);
    EXPECT_NE(active[path("project.lkx")], stamps.at(path("project.lkx")));
    active[path("project.lkx")] = stamps.at(path("project.lkx"));
    EXPECT_EQ(active, stamps);
    EXPECT_EQ(opened()->activeChunkKey(), 0);
    workspace->setActiveChunk(workspace->chunk(1));
    ASSERT_TRUE(workspace->save(nullptr));
    stamps = fileStamps(dir_);
    ASSERT_TRUE(workspace->save(nullptr));
    EXPECT_EQ(fileStamps(dir_), stamps);

    // A modified frame rewrites its own file and nothing else.
    workspace->chunk(1)->frameAt(0)->setModified(true, 0);
    ASSERT_TRUE(workspace->save(nullptr));
    auto after = fileStamps(dir_);
    const std::string frameFile = path("chunk1/frame0/frame.xml");
    EXPECT_NE(after[frameFile], stamps.at(frameFile));
    after[frameFile] = stamps.at(frameFile);
    EXPECT_EQ(after, stamps);

    // An unloaded workspace writes nothing: true while not modified, false when modified.
    testing::internal::CaptureStdout();
    workspace->unload();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(workspace->save(nullptr));
    workspace->setModified(true);
    EXPECT_FALSE(workspace->save(nullptr));
}

// A save replaces its files together: one write that fails leaves every file and every modified
// flag as it was, and the next save writes it all.
TEST_F(UnpackedProjectTest, AFailedWriteKeepsEveryFileAndFlag) {
    // A file standing where the second chunk's folder belongs.
    const std::shared_ptr<Workspace> workspace = smallWorkspace();
    workspace->createChunk();
    writeText(path("chunk1"), "not a folder");
    EXPECT_FALSE(workspace->save(nullptr));
    EXPECT_TRUE(workspace->isModified());
    EXPECT_FALSE(fs::exists(path("project.lkx")));
    EXPECT_TRUE(workspace->chunk(0)->isModified());
    EXPECT_TRUE(workspace->chunk(0)->frameAt(0)->isModified());
    EXPECT_FALSE(fs::exists(path("chunk0/chunk.xml")));
    EXPECT_TRUE(workspace->chunk(1)->isModified());
    EXPECT_TRUE(workspace->chunk(2)->isModified());
    EXPECT_FALSE(fs::exists(path("chunk2")));
    EXPECT_EQ(readText(path("chunk1")), "not a folder");
    for (const auto& entry : fs::recursive_directory_iterator(dir_))
        EXPECT_FALSE(entry.is_regular_file() && entry.path() != path("chunk1")) << entry.path();

    // Once the folder can be made, the next save writes everything.
    fs::remove(path("chunk1"));
    EXPECT_TRUE(workspace->save(nullptr));
    EXPECT_FALSE(workspace->isModified());
    EXPECT_FALSE(workspace->chunk(0)->isModified());
    for (const char* file :
         {"project.lkx", "chunk0/frame0/frame.xml", "chunk1/frame0/frame.xml", "chunk2/frame0/frame.xml"})
        EXPECT_TRUE(fs::is_regular_file(path(file))) << file;
    EXPECT_TRUE(FileTransaction::journalsOf(path("project.lkx.journal")).empty());

    // The document file itself cannot be written: nothing below it is saved.
    const std::shared_ptr<Workspace> blocked = smallWorkspace("blocked/project.lkx");
    writeText(path("blocked"), "");
    EXPECT_FALSE(blocked->save(nullptr));
    EXPECT_TRUE(blocked->isModified());
    EXPECT_TRUE(blocked->chunk(0)->isModified());
    EXPECT_FALSE(fs::exists(path("blocked/chunk0")));
}

// A save that meets a file in a folder's place, or a folder in a file's, fails before its journal:
// its line names the file and the reason, and it leaves neither journal nor temporary file that a
// later open or save would take for an interrupted save.
TEST_F(UnpackedProjectTest, AFailedSaveNamesItsFileAndLeavesNoJournal) {
    struct Case {
        const char* obstacle;
        bool folder;  // else a plain file
        const char* fault;
    };
    const Case cases[] = {
        {"chunk0", false, "chunk0/chunk.xml: Not a directory"},
        {"chunk1/frame0/frame.xml", true, "chunk1/frame0/frame.xml: a folder stands in the file's place"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.obstacle);
        const std::string folder = "run" + std::to_string(run++) + "/";
        const std::string obstacle = path(folder + c.obstacle);
        if (c.folder)
            fs::create_directories(obstacle);
        else
            writeText(obstacle, "in the way");
        const std::shared_ptr<Workspace> workspace = smallWorkspace(folder + "project.lkx");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(workspace->save(nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "can't save project: " + workspace->path() + ": " + path(folder) + c.fault + "\n");
        EXPECT_TRUE(workspace->isModified());
        const auto left = filesBelow(path(folder));
        EXPECT_EQ(left.size(), c.folder ? 0u : 1u) << (left.empty() ? "" : left.begin()->first);
        // Once the way is clear the same document saves, and opens.
        fs::remove(obstacle);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(workspace->save(nullptr));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(FileTransaction::journalsOf(workspace->path() + ".journal").empty());
        EXPECT_EQ(opened(folder + "project.lkx")->chunkCount(), 2u);
    }
}

TEST_F(UnpackedProjectTest, SaveOpenSaveWritesTheSameFiles) {
    const std::shared_ptr<Workspace> source = everyKindWorkspace(path("photos"));
    source->setPath(path("first/project.lkx"));
    fs::create_directories(path("first"));
    ASSERT_TRUE(source->save(nullptr));

    const std::shared_ptr<Workspace> reopened = opened("first/project.lkx");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reopened->load());
    for (const std::shared_ptr<Chunk>& chunk : reopened->chunks())
        chunk->frames();
    testing::internal::GetCapturedStdout();
    expectEveryKindKept(*source, *reopened);
    reopened->setPath(path("second/project.lkx"));
    fs::create_directories(path("second"));
    reopened->setModified(true);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reopened->save(nullptr));
    testing::internal::GetCapturedStdout();
    const auto first = filesBelow(path("first"));
    EXPECT_GT(first.size(), 20u);
    EXPECT_EQ(filesBelow(path("second")), first);
}

// An unpacked project opened through a link to its document is the project the link leads to:
// its chunks are read from, and saved into, the folders beside that file, not another project's
// folders beside the link.
TEST_F(UnpackedProjectTest, AProjectOpenedThroughALinkIsTheFileItLeadsTo) {
    fs::create_directories(path("real"));
    for (const auto& [name, label] :
         {std::pair<std::string, std::string>{"real/p.lkx", "P"}, {"q.lkx", "Q"}}) {
        const std::shared_ptr<Workspace> workspace = smallWorkspace(name);
        workspace->chunkByKey(0)->setLabel(label);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(workspace->save(nullptr));
        testing::internal::GetCapturedStdout();
    }
    fs::create_symlink("real/p.lkx", path("cur.lkx"));
    const std::shared_ptr<Workspace> linked = opened("cur.lkx");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(linked->load());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(linked->path(), path("real/p.lkx"));
    // A relative link met through a linked folder leaves from the folder's real place.
    fs::create_directories(path("real/sub"));
    fs::create_symlink("../p.lkx", path("real/sub/a.lkx"));
    fs::create_symlink("real/sub", path("alias"));
    EXPECT_EQ(opened("alias/a.lkx")->path(), path("real/p.lkx"));
    ASSERT_GE(linked->chunks().size(), 1u);
    EXPECT_EQ(linked->chunkByKey(0)->label(), "P");
    linked->chunkByKey(0)->setLabel("edited");
    linked->chunkByKey(0)->setModified(true);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(linked->save(nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_symlink(path("cur.lkx")));
    for (const auto& [name, label] :
         {std::pair<std::string, std::string>{"real/p.lkx", "edited"}, {"q.lkx", "Q"}}) {
        const std::shared_ptr<Workspace> reopened = opened(name);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(reopened->load());
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(reopened->chunkByKey(0)->label(), label) << name;
    }
}

// A product whose file cannot be read says so when it is first used. Tie points stay not loaded
// and empty, so that nothing takes them for the whole product and no save writes them over the
// file; the dense cloud and the model are left out with the reason, as an archive's open leaves
// a damaged one out, and are told once however often they are asked for.
TEST_F(UnpackedProjectTest, ProductsWhoseFilesFailToLoadSayItAndTheCloudAndModelAreLeftOut) {
    ASSERT_NO_FATAL_FAILURE(saveProjectWithDenseCloud());
    const std::string frameFolder = path("chunk0/frame0/");
    std::map<std::string, std::string> damaged;
    for (const char* name : {"point_cloud/points.ply", "dense_cloud/points.oc3", "model/mesh.ply"}) {
        std::string bytes = readText(frameFolder + name);
        bytes.resize(bytes.size() - 5);
        writeText(frameFolder + name, bytes);
        damaged[name] = bytes;
    }

    const std::shared_ptr<Workspace> reopened = opened();
    testing::internal::CaptureStdout();
    const std::shared_ptr<Frame> frame = reopened->chunkByKey(0)->frames()[0];
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    const auto points = frame->pointCloud()->points();
    const auto cloud = frame->denseCloud();
    const auto cloudAgain = frame->denseCloud();
    const auto model = frame->model();
    const auto modelAgain = frame->model();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't load point cloud: " + frameFolder + "point_cloud/points.ply: the file is damaged\n" +
                  "can't load dense cloud: " + frameFolder +
                  "dense_cloud/points.oc3: the file does not hold the whole cloud its header declares\n" +
                  "can't load model: " + frameFolder +
                  "model/mesh.ply: the body ends before the items the header declares\n");
    ASSERT_TRUE(points);
    EXPECT_FALSE(points->isLoaded());
    EXPECT_TRUE(points->records().empty());
    EXPECT_FALSE(cloud || cloudAgain) << "no cloud of 0 points";
    EXPECT_FALSE(model || modelAgain) << "no model of 0 faces";
    // Both stay known to the frame as unreadable, so that no save drops them unseen.
    EXPECT_TRUE(frame->isUnreadable(Frame::DenseCloudChanged) && frame->isUnreadable(Frame::ModelChanged));
    EXPECT_FALSE(reopened->chunkByKey(0)->hasDenseCloud() || reopened->chunkByKey(0)->hasModel());
    EXPECT_TRUE(frame->pointCloud()->tracks()->isLoaded()) << "the parts that read stay";

    frame->setModified(true, 0);
    reopened->setModified(true);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(reopened->save(nullptr));
    testing::internal::GetCapturedStdout();
    for (const auto& file : damaged)
        EXPECT_EQ(readText(frameFolder + file.first), file.second) << file.first;
    const std::shared_ptr<Workspace> again = opened();
    testing::internal::CaptureStdout();
    const std::shared_ptr<Frame> frameAgain = again->chunkByKey(0)->frames()[0];
    EXPECT_FALSE(frameAgain->model()) << "the next open shows what the save held";
    EXPECT_FALSE(frameAgain->denseCloud());
    testing::internal::GetCapturedStdout();
}

// A model or dense cloud whose file does not read stays in its frame as unreadable: a save in
// place keeps its file as it stands, and a save elsewhere (either layout, or a copy of the
// chunks) refuses naming the file instead of writing the project without it.
TEST_F(UnpackedProjectTest, AProductThatDoesNotReadIsNeverDroppedByASaveElsewhere) {
    for (const char* name : {"model/mesh.ply", "dense_cloud/points.oc3"}) {
        SCOPED_TRACE(name);
        fs::remove_all(path(""));
        fs::create_directories(path(""));
        ASSERT_NO_FATAL_FAILURE(saveProjectWithDenseCloud());
        const std::string damaged = path("chunk0/frame0/") + name;
        std::string bytes = readText(damaged);
        bytes.resize(bytes.size() - 5);
        writeText(damaged, bytes);
        const std::shared_ptr<Workspace> reopened = opened();
        testing::internal::CaptureStdout();
        const std::shared_ptr<Frame> frame = reopened->chunkByKey(0)->frames()[0];
        EXPECT_FALSE(frame->model() && frame->denseCloud());
        testing::internal::GetCapturedStdout();

        const std::string product = std::string(name).find("model") == 0 ? "model" : "dense cloud";
        // The read's own line, as an archive save's refusal gives it.
        const std::string moved =
            "can't load " + product + ": " + damaged + ": " +
            (product == "model" ? "the body ends before the items the header declares"
                                : "the file does not hold the whole cloud its header declares");
        const std::string whole =
            damaged + " can't be read: the " + product + " can't be saved into another project";
        const std::shared_ptr<Workspace> copy = reopened->copy();
        struct Case {
            const char* what;
            std::shared_ptr<Workspace> workspace;
            const char* target;
            std::string reason;
        };
        for (const Case& c : {Case{"save as", reopened, "elsewhere/project.lkx", moved},
                              Case{"chunks copied", copy, "copied/project.lkx", moved}}) {
            SCOPED_TRACE(c.what);
            fs::create_directories(fs::path(path(c.target)).parent_path());
            c.workspace->setPath(path(c.target));
            c.workspace->setModified(true);
            testing::internal::CaptureStdout();
            EXPECT_FALSE(c.workspace->save(nullptr));
            const std::string said = testing::internal::GetCapturedStdout();
            EXPECT_NE(said.find("can't save project: " + path(c.target) + ": " + c.reason), std::string::npos)
                << said;
            EXPECT_TRUE(fs::is_empty(fs::path(path(c.target)).parent_path()));
        }
        for (const auto& workspace : {reopened, copy}) {
            ProjectArchiveWriter writer;
            testing::internal::CaptureStdout();
            EXPECT_FALSE(writer.save(workspace, path("archive.lkz"), nullptr));
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(writer.refusal(), path("archive.lkz") + ": " + whole);
            EXPECT_FALSE(fs::exists(path("archive.lkz")));
        }

        reopened->setPath(path("project.lkx"));
        frame->setModified(true, 0);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(reopened->save(nullptr));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(readText(damaged), bytes);
        const std::shared_ptr<Workspace> again = opened();
        testing::internal::CaptureStdout();
        const std::shared_ptr<Frame> frameAgain = again->chunkByKey(0)->frames()[0];
        EXPECT_FALSE(frameAgain->model() && frameAgain->denseCloud());
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(
            frameAgain->isUnreadable(product == "model" ? Frame::ModelChanged : Frame::DenseCloudChanged))
            << "the save in place kept it";
    }
}

// A product a save into another project reads from its file only as it writes the project, and
// that does not read, refuses the save naming the file and the reason, with nothing written: the
// archive would hold the project without it, and another folder would name a file it lacks. Both
// layouts give the read's own line.
TEST_F(UnpackedProjectTest, ASaveElsewhereRefusesAProductThatDoesNotReadAsItIsWritten) {
    enum class Put { Cut, Gone, Empty, Folder };
    struct Case {
        const char* name;
        const char* what;
        const char* reason;
        Put put;
    };
    const char* const damage = ": the file is damaged: its image header or data chunks do not read";
    for (const auto& [name, what, reason, put] :
         {Case{"model/mesh.ply", "model: ", ": the body ends before the items the header declares", Put::Cut},
          Case{"dense_cloud/points.oc3",
               "dense cloud: ", ": the file does not hold the whole cloud its header declares", Put::Cut},
          Case{"point_cloud/points.ply", "point cloud: ", ": the file is damaged", Put::Cut},
          Case{"point_cloud/projections2.ply", "point cloud: ", ": the file is damaged", Put::Cut},
          Case{"masks/mask0.png", "mask: ", ": the file cannot be read", Put::Gone},
          Case{"masks/mask0.png", "mask: ", damage, Put::Cut},
          Case{"masks/mask0.png", "mask: ", ": the file is empty", Put::Empty},
          Case{"masks/mask0.png", "mask: ", ": it is a folder, not a file", Put::Folder},
          Case{"thumbnails/thumb2.jpg", "thumbnail: ", damage, Put::Cut},
          Case{"thumbnails/thumb2.jpg", "thumbnail: ", ": the file is empty", Put::Empty},
          Case{"depth_maps/depth2.exr", "depth map: ", damage, Put::Cut},
          Case{"depth_maps/depth2.exr", "depth map: ", ": the file is empty", Put::Empty}}) {
        SCOPED_TRACE(std::string(name) + reason);
        fs::remove_all(path(""));
        fs::create_directories(path(""));
        ASSERT_NO_FATAL_FAILURE(saveProjectWithDenseCloud());
        const std::string damaged = path("chunk0/frame0/") + name;
        ASSERT_TRUE(fs::is_regular_file(damaged));
        std::string bytes = readText(damaged);
        bytes.resize(put == Put::Cut ? bytes.size() - 5 : 0);
        if (put != Put::Cut && put != Put::Empty)
            fs::remove(damaged);
        if (put == Put::Folder)
            fs::create_directory(damaged);
        else if (put != Put::Gone)
            writeText(damaged, bytes);
        const std::string line = "can't load " + std::string(what) + damaged + reason;
        const std::shared_ptr<Workspace> reopened = opened();
        ProjectArchiveWriter writer;
        testing::internal::CaptureStdout();
        const bool saved = writer.save(reopened, path("archive.lkz"), nullptr);
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(saved) << said;
        EXPECT_EQ(writer.refusal(), path("archive.lkz") + ": " + line);
        // The read's line, once, before the save's refusal.
        const std::string start = "can't load " + std::string(what) + damaged;
        EXPECT_NE(said.find(start), std::string::npos) << said;
        EXPECT_EQ(said.find(start), said.rfind(start)) << said;
        for (const auto& entry : fs::directory_iterator(path("")))
            EXPECT_EQ(entry.path().filename().string().find("archive"), std::string::npos) << entry.path();

        const std::string target = path("elsewhere/project.lkx");
        fs::create_directories(path("elsewhere"));
        reopened->setPath(target);
        reopened->setModified(true);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reopened->save(nullptr));
        const std::string refused = testing::internal::GetCapturedStdout();
        EXPECT_NE(refused.find("can't save project: " + target + ": " + line + "\n"), std::string::npos)
            << refused;
        EXPECT_TRUE(fs::is_empty(path("elsewhere")));
    }
}

// A tracks file cut, with bytes put after its body, with a header that does not read, not there
// or a folder would keep the tie points with none of their tracks: the cloud is left out as the
// frame is read, with one line that names the file and the reason, and the frame's other products
// read. No save drops it unseen: one in place keeps its element and files as they stand, and one
// into another project refuses naming the file and the reason.
TEST_F(UnpackedProjectTest, ATracksFileThatDoesNotReadWholeLeavesThePointCloudOut) {
    ASSERT_NO_FATAL_FAILURE(saveProjectWithDenseCloud());
    const std::string file = path("chunk0/frame0/point_cloud/tracks.ply");
    const std::string frameFile = path("chunk0/frame0/frame.xml");
    const std::string whole = readText(file);
    const size_t body = whole.size() - (whole.find("end_header\n") + 11);
    ASSERT_GT(body, 1u);
    const auto bodyOf = [&](size_t held) {
        return "the body holds " + std::to_string(held) + " bytes, not the " + std::to_string(body) +
               " its header declares";
    };
    enum class Put { Bytes, None, Folder };
    struct Case {
        Put put;
        std::string bytes;
        std::string reason;
    };
    for (const Case& c : {Case{Put::Bytes, whole.substr(0, whole.size() - body / 2), bodyOf(body - body / 2)},
                          Case{Put::Bytes, whole + "x", bodyOf(body + 1)},
                          Case{Put::Bytes, "ply\nformat binary_little_endian 1.0\nelement vertex 3\n",
                               "the PLY header cannot be read"},
                          Case{Put::None, "", "the file cannot be read"},
                          Case{Put::Folder, "", "it is a folder, not a file"}}) {
        SCOPED_TRACE(c.reason);
        fs::remove_all(file);
        if (c.put == Put::Bytes)
            writeText(file, c.bytes);
        else if (c.put == Put::Folder)
            fs::create_directory(file);
        const std::string refusal = file + ": " + c.reason;
        const std::shared_ptr<Workspace> reopened = opened();
        testing::internal::CaptureStdout();
        const std::shared_ptr<Frame> frame = reopened->chunkByKey(0)->frames()[0];
        const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
        const std::string said = testing::internal::GetCapturedStdout();
        // After the chunk's status line, the one line of the refusal.
        ASSERT_NE(said.find("can't load"), std::string::npos) << said;
        EXPECT_EQ(said.substr(said.find("can't load")), "can't load point cloud: " + refusal + "\n");
        EXPECT_FALSE(cloud);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(frame->model() && frame->denseCloud());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

        const std::string moved = refusal + ": the tie points can't be saved into another project";
        reopened->setPath(path("elsewhere/project.lkx"));
        reopened->setModified(true);
        fs::create_directories(path("elsewhere"));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reopened->save(nullptr));
        const std::string refused = testing::internal::GetCapturedStdout();
        EXPECT_NE(refused.find("can't save project: " + path("elsewhere/project.lkx") + ": " + moved),
                  std::string::npos)
            << refused;
        EXPECT_TRUE(fs::is_empty(path("elsewhere")));
        fs::remove_all(path("elsewhere"));
        reopened->setPath(path("project.lkx"));
        ProjectArchiveWriter writer;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(writer.save(reopened, path("archive.lkz"), nullptr));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(writer.refusal(), path("archive.lkz") + ": " + moved);
        EXPECT_FALSE(fs::exists(path("archive.lkz")));

        // In place, with only a label changed, the frame file keeps the cloud's element.
        const std::string before = readText(frameFile);
        reopened->chunkByKey(0)->setLabel("changed");
        frame->setModified(true, 0);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(reopened->save(nullptr));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(readText(frameFile), before);
        const std::shared_ptr<Workspace> again = opened();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(again->chunkByKey(0)->frames()[0]->pointCloud());
        EXPECT_NE(testing::internal::GetCapturedStdout().find("can't load point cloud: " + refusal + "\n"),
                  std::string::npos);
        EXPECT_EQ(again->chunkByKey(0)->label(), "changed");
    }
    fs::remove_all(file);
    writeText(file, whole);
    const std::shared_ptr<Workspace> mended = opened();
    testing::internal::CaptureStdout();
    const std::shared_ptr<PointCloud> cloud = mended->chunkByKey(0)->frames()[0]->pointCloud();
    const std::string mendedSaid = testing::internal::GetCapturedStdout();
    EXPECT_EQ(mendedSaid.find("can't load"), std::string::npos) << mendedSaid;
    ASSERT_TRUE(cloud) << "the saves in place left every file of the cloud";
    EXPECT_TRUE(cloud->tracks() && cloud->points());
}

// A model file whose header declares billions of items that read no bytes is refused at once:
// the model says why it cannot load and is left out, and the rest of the project reads.
TEST_F(UnpackedProjectTest, AModelOfItemsWithoutBytesFailsToLoadAndTheRestReads) {
    ASSERT_NO_FATAL_FAILURE(saveProjectWithDenseCloud());
    const std::string frameFolder = path("chunk0/frame0/");
    const std::string hostile =
        "ply\nformat binary_little_endian 1.0\nelement vertex 2147483647\nend_header\nx";
    ASSERT_EQ(hostile.size(), 74u);
    writeText(frameFolder + "model/mesh.ply", hostile);

    const std::shared_ptr<Workspace> reopened = opened();
    testing::internal::CaptureStdout();
    const std::shared_ptr<Frame> frame = reopened->chunkByKey(0)->frames()[0];
    testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    const auto model = frame->model();
    const auto points = frame->pointCloud()->points();
    const auto cloud = frame->denseCloud();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't load model: " + frameFolder +
                  "model/mesh.ply: element vertex: 2147483647 items read no bytes\n");
    ASSERT_TRUE(points && cloud);
    EXPECT_FALSE(model);
    EXPECT_TRUE(points->isLoaded());
    EXPECT_FALSE(points->records().empty());
    EXPECT_TRUE(cloud->isLoaded());
    EXPECT_FALSE(cloud->points().empty());
}

// FIFOs in place of data files fail their reads at once instead of waiting for a writer.
// The cameras of a chunk, in groups or not, enabled or not, from the document and chunk files
// alone; a chunk not listed, a file too long for the bound, missing or no regular file counts
// nothing, and a pipe in place of a file never blocks the count.
TEST_F(UnpackedProjectTest, TheCamerasOfAChunkAreCountedWithoutOpeningTheProject) {
    ASSERT_NO_FATAL_FAILURE(saveProjectWithDenseCloud());
    const std::string document = path("project.lkx");
    std::uint64_t cameras = 99;
    EXPECT_TRUE(countUnpackedChunkCameras(document, 0, 1 << 20, cameras));
    EXPECT_EQ(cameras, 4u);
    EXPECT_TRUE(countUnpackedChunkCameras(document, 1, 1 << 20, cameras));
    EXPECT_EQ(cameras, 0u);
    cameras = 99;
    for (const std::int32_t key : {2, -1})
        EXPECT_FALSE(countUnpackedChunkCameras(document, key, 1 << 20, cameras)) << key;
    const std::uint64_t chunkBytes = fs::file_size(path("chunk0/chunk.xml"));
    EXPECT_FALSE(countUnpackedChunkCameras(document, 0, chunkBytes - 1, cameras));
    EXPECT_FALSE(countUnpackedChunkCameras(path("missing.lkx"), 0, 1 << 20, cameras));
    EXPECT_EQ(cameras, 99u);
    for (const std::string& file : {path("chunk0/chunk.xml"), document}) {
        SCOPED_TRACE(file);
        fs::remove(file);
        ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        EXPECT_FALSE(countUnpackedChunkCameras(document, 0, 1 << 20, cameras));
    }
    EXPECT_EQ(cameras, 99u);
}

TEST_F(UnpackedProjectTest, FifosInPlaceOfDataFilesDoNotBlock) {
    const std::shared_ptr<Workspace> workspace = smallWorkspace();
    fillChunk(*workspace->chunk(0));
    fillFrame(*workspace->chunk(0)->frameAt(0), "a", path("photos/a.jpg"));
    ASSERT_TRUE(workspace->save(nullptr));
    const std::vector<std::string> fifos = {path("chunk0/frame0/point_cloud/points.ply"),
                                            path("chunk0/frame0/masks/mask0.png"),
                                            path("chunk0/frame0/model/mesh.ply")};
    for (const std::string& fifo : fifos) {
        fs::remove(fifo);
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    }
    std::atomic<bool> done{false};
    std::atomic<int> released{0};
    std::thread writer([&] {
        // Releases a reader that blocked, so that a failing test ends.
        for (int i = 0; i < 500 && !done; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            for (const std::string& fifo : fifos) {
                const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0) {
                    ++released;
                    ::close(fd);
                }
            }
        }
    });
    const std::shared_ptr<Workspace> reopened = opened();
    testing::internal::CaptureStdout();
    const std::shared_ptr<Frame> frame = reopened->chunkByKey(0)->frames()[0];
    const bool pointsLoaded = frame->pointCloud()->points()->isLoaded();
    const bool maskLoaded = frame->camera(0)->mask()->loaded;
    const bool modelLeftOut = !frame->model();
    testing::internal::GetCapturedStdout();
    done = true;
    writer.join();
    EXPECT_EQ(released, 0) << "a read waited for a writer";
    EXPECT_FALSE(pointsLoaded || maskLoaded);
    EXPECT_TRUE(modelLeftOut);
}

// A project on disk, reopened and changed so that its next save writes the document file, chunk
// and frame files and data files.
class InterruptedSaveTest : public UnpackedProjectTest {
protected:
    void SetUp() override {
        UnpackedProjectTest::SetUp();
        const std::shared_ptr<Workspace> source = everyKindWorkspace(path("photos"));
        source->setPath(path("old/project.lkx"));
        fs::create_directories(path("old"));
        ASSERT_TRUE(source->save(nullptr));
        oldFiles_ = filesBelow(path("old"));
        // The same change saved without a fault gives the new project, and the count of its files.
        FileTransaction::setFaultHookForTests([this](FileTransaction::Step step, const std::string&) {
            writes_ += step == FileTransaction::Step::Written;
            return FileTransaction::Fault::None;
        });
        const std::shared_ptr<Workspace> changed = openChanged("new");
        EXPECT_TRUE(changed->save(nullptr));
        FileTransaction::setFaultHookForTests(nullptr);
        newFiles_ = filesBelow(path("new"));
    }
    void TearDown() override {
        FileTransaction::setFaultHookForTests(nullptr);
        UnpackedProjectTest::TearDown();
    }

    // A copy of the old project in the folder, opened and changed.
    std::shared_ptr<Workspace> openChanged(const std::string& folder) {
        fs::remove_all(path(folder));
        fs::copy(path("old"), path(folder), fs::copy_options::recursive);
        const std::shared_ptr<Workspace> workspace = opened(folder + "/project.lkx");
        testing::internal::CaptureStdout();
        const std::shared_ptr<Chunk> chunk = workspace->chunkByKey(0);
        chunk->setLabel("changed");
        const std::vector<std::shared_ptr<Frame>> frames = chunk->frames();
        const std::shared_ptr<Frame> frame = frames[0];
        const auto mask = std::make_shared<Mask>();
        mask->data = "\x89PNG another mask";
        frame->camera(0)->setMask(mask);
        frame->model()->mesh().vertices[1].x = 2;
        frame->model()->setModified(true, 0);
        frames[1]->setPointCloud(nullptr);
        frames[1]->depthMaps()->depthMap(2)->data = "\x76\x2F\x31\x01 another depth map";
        frames[1]->depthMaps()->depthMap(2)->modified = true;
        workspace->meta()->setValue("Info/Author", "someone else");
        workspace->setModified(true);
        testing::internal::GetCapturedStdout();
        return workspace;
    }

    // The files of the folder, leaving out temporary files a dead save left behind.
    std::map<std::string, std::string> projectFiles(const std::string& folder) {
        std::map<std::string, std::string> files = filesBelow(path(folder));
        for (auto it = files.begin(); it != files.end();)
            it = it->first.find(".tmp") != std::string::npos ? files.erase(it) : std::next(it);
        return files;
    }

    // What a new open of the folder finds, every file it names read: the files after it.
    std::map<std::string, std::string> reopenedFiles(const std::string& folder) {
        const std::shared_ptr<Workspace> workspace = opened(folder + "/project.lkx");
        testing::internal::CaptureStdout();
        for (const std::shared_ptr<Chunk>& chunk : workspace->chunks())
            chunk->frames();
        testing::internal::GetCapturedStdout();
        return projectFiles(folder);
    }

    std::map<std::string, std::string> oldFiles_;
    std::map<std::string, std::string> newFiles_;
    int writes_ = 0;
};

// A save killed after any file it wrote reopens as exactly the old project; killed once the
// journal is in place, or after any rename, it reopens as exactly the new one.
TEST_F(InterruptedSaveTest, ASaveKilledAnywhereReopensAsTheOldOrTheNewProject) {
    ASSERT_GE(writes_, 6) << "document, chunk and frame files, mask, mesh and depth map";
    EXPECT_NE(newFiles_, oldFiles_);
    for (int k = 0; k < writes_; ++k) {
        SCOPED_TRACE("killed after file " + std::to_string(k));
        const std::shared_ptr<Workspace> workspace = openChanged("run");
        int seen = 0;
        FileTransaction::setFaultHookForTests([&seen, k](FileTransaction::Step step, const std::string&) {
            return step == FileTransaction::Step::Written && seen++ == k ? FileTransaction::Fault::Crash
                                                                         : FileTransaction::Fault::None;
        });
        EXPECT_THROW(workspace->save(nullptr), FileTransaction::SimulatedCrash);
        FileTransaction::setFaultHookForTests(nullptr);
        EXPECT_EQ(reopenedFiles("run"), oldFiles_);
        EXPECT_TRUE(filesBelow(path("run")) == oldFiles_) << "no temporary file is left";
    }
    for (int k = -1; k < writes_; ++k) {
        SCOPED_TRACE(k < 0 ? std::string("killed after the journal")
                           : "killed after rename " + std::to_string(k));
        const std::shared_ptr<Workspace> workspace = openChanged("run");
        int seen = 0;
        FileTransaction::setFaultHookForTests([&seen, k](FileTransaction::Step step, const std::string&) {
            const bool here = k < 0 ? step == FileTransaction::Step::Journal
                                    : step == FileTransaction::Step::Replaced && seen++ == k;
            return here ? FileTransaction::Fault::Crash : FileTransaction::Fault::None;
        });
        EXPECT_THROW(workspace->save(nullptr), FileTransaction::SimulatedCrash);
        FileTransaction::setFaultHookForTests(nullptr);
        EXPECT_EQ(FileTransaction::journalsOf(path("run/project.lkx.journal")).size(), 1u);
        EXPECT_EQ(reopenedFiles("run"), newFiles_);
        EXPECT_TRUE(FileTransaction::journalsOf(path("run/project.lkx.journal")).empty());
        EXPECT_TRUE(filesBelow(path("run")) == newFiles_) << "no temporary file is left";
    }
}

// A disk that fills up, or a folder that refuses new files, fails the save at whichever file it
// reaches: the save returns false, every file stays as it was, no temporary file is left, and the
// workspace stays modified so that a later save writes it all.
TEST_F(InterruptedSaveTest, ASaveOntoAFullOrReadOnlyTargetChangesNothing) {
    ASSERT_GE(writes_, 6);
    for (int k = 0; k < writes_; ++k) {
        SCOPED_TRACE(k == 0 ? std::string("read-only") : "full after " + std::to_string(k) + " files");
        const std::shared_ptr<Workspace> workspace = openChanged("run");
        int seen = 0;
        FileTransaction::setFaultHookForTests([&seen, k](FileTransaction::Step step, const std::string&) {
            return step == FileTransaction::Step::Written && seen++ == k ? FileTransaction::Fault::Fail
                                                                         : FileTransaction::Fault::None;
        });
        testing::internal::CaptureStdout();
        EXPECT_FALSE(workspace->save(nullptr));
        testing::internal::GetCapturedStdout();
        FileTransaction::setFaultHookForTests(nullptr);
        EXPECT_TRUE(filesBelow(path("run")) == oldFiles_);
        EXPECT_TRUE(workspace->isModified());
        testing::internal::CaptureStdout();
        EXPECT_TRUE(workspace->save(nullptr));
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(filesBelow(path("run")) == newFiles_);
    }
}

// A save whose renames fail at any of them puts back the files it replaced: it returns false
// naming the reason, the project is the last good save with no journal or temporary file, and
// neither the next open nor a later save (of this document or another) brings the failed save back.
TEST_F(InterruptedSaveTest, ASaveFailedWhileItRenamedLeavesTheLastGoodSave) {
    ASSERT_GE(writes_, 6);
    for (int k = 0; k < writes_; ++k)
        for (const bool sameDocument : {true, false}) {
            SCOPED_TRACE(
                "rename " + std::to_string(k) +
                (sameDocument ? ", the same document saved again" : ", another document saved in its place"));
            const std::shared_ptr<Workspace> workspace = openChanged("run");
            int renamed = 0;
            FileTransaction::setFaultHookForTests(
                [&renamed, k](FileTransaction::Step step, const std::string&) {
                    return step == FileTransaction::Step::Replaced && renamed++ == k
                               ? FileTransaction::Fault::Fail
                               : FileTransaction::Fault::None;
                });
            testing::internal::CaptureStdout();
            EXPECT_FALSE(workspace->save(nullptr));
            const std::string refusal = testing::internal::GetCapturedStdout();
            FileTransaction::setFaultHookForTests(nullptr);
            EXPECT_NE(refusal.find(": No space left on device\n"), std::string::npos) << refusal;
            EXPECT_TRUE(FileTransaction::journalsOf(path("run/project.lkx.journal")).empty());
            EXPECT_TRUE(filesBelow(path("run")) == oldFiles_) << "the old files, nothing beside them";
            EXPECT_TRUE(workspace->isModified());
            EXPECT_EQ(reopenedFiles("run"), oldFiles_);

            std::shared_ptr<Workspace> later = workspace;
            if (!sameDocument) {
                later = Workspace::create();
                later->createChunk()->setLabel("later");
                later->setPath(path("run/project.lkx"));
            }
            testing::internal::CaptureStdout();
            later->chunkByKey(0)->setLabel("later");
            later->chunkByKey(0)->setModified(true);
            EXPECT_TRUE(later->save(nullptr));
            testing::internal::GetCapturedStdout();
            const std::shared_ptr<Workspace> reopened = opened("run/project.lkx");
            testing::internal::CaptureStdout();
            EXPECT_EQ(reopened->chunkCount(), sameDocument ? workspace->chunkCount() : 1u);
            EXPECT_EQ(reopened->chunkByKey(0)->label(), "later");
            testing::internal::GetCapturedStdout();
        }
}

// A save killed once its journal is in place completes in a copy or at a new place of its
// folder: the journal names its files relative to the folder.
TEST_F(InterruptedSaveTest, AKilledSaveCopiedOrMovedWithItsFolderCompletesThere) {
    for (const bool move : {false, true}) {
        SCOPED_TRACE(move ? "moved" : "copied");
        const std::shared_ptr<Workspace> workspace = openChanged("run");
        FileTransaction::setFaultHookForTests([](FileTransaction::Step step, const std::string&) {
            return step == FileTransaction::Step::Journal ? FileTransaction::Fault::Crash
                                                          : FileTransaction::Fault::None;
        });
        EXPECT_THROW(workspace->save(nullptr), FileTransaction::SimulatedCrash);
        FileTransaction::setFaultHookForTests(nullptr);
        fs::remove_all(path("elsewhere"));
        if (move)
            fs::rename(path("run"), path("elsewhere"));
        else
            fs::copy(path("run"), path("elsewhere"), fs::copy_options::recursive);
        EXPECT_EQ(reopenedFiles("elsewhere"), newFiles_);
        EXPECT_TRUE(filesBelow(path("elsewhere")) == newFiles_) << "no journal or temporary file is left";
        if (!move) {
            EXPECT_EQ(reopenedFiles("run"), newFiles_);
        }
    }
}

// A Save As into a new folder that fails at any file it writes leaves that folder as it found it:
// no file, and none of the folders the save made.
TEST_F(InterruptedSaveTest, AFailedSaveAsIntoANewFolderLeavesItEmpty) {
    ASSERT_GE(writes_, 6);
    for (int k = 0; k < writes_; ++k) {
        SCOPED_TRACE("failed at file " + std::to_string(k));
        const std::shared_ptr<Workspace> workspace = openChanged("run");
        testing::internal::CaptureStdout();
        ASSERT_TRUE(workspace->load());
        testing::internal::GetCapturedStdout();
        fs::remove_all(path("fresh"));
        fs::create_directories(path("fresh"));
        workspace->setPath(path("fresh/project.lkx"));
        workspace->setModified(true);
        int seen = 0;
        FileTransaction::setFaultHookForTests([&seen, k](FileTransaction::Step step, const std::string&) {
            return step == FileTransaction::Step::Written && seen++ == k ? FileTransaction::Fault::Fail
                                                                         : FileTransaction::Fault::None;
        });
        testing::internal::CaptureStdout();
        EXPECT_FALSE(workspace->save(nullptr));
        testing::internal::GetCapturedStdout();
        FileTransaction::setFaultHookForTests(nullptr);
        EXPECT_TRUE(fs::is_empty(path("fresh")));
        EXPECT_TRUE(filesBelow(path("run")) == oldFiles_);
    }
}

// ---- The document's view of the project on disk ----

// A project of every kind saved from memory into "p", and its files as that save wrote them.
class SnapshotTest : public UnpackedProjectTest {
protected:
    void SetUp() override {
        UnpackedProjectTest::SetUp();
        source_ = everyKindWorkspace(path("photos"));
        source_->setPath(path("p/project.lkx"));
        fs::create_directories(path("p"));
        ASSERT_TRUE(source_->save(nullptr));
        fs::copy(path("p"), path("pristine"), fs::copy_options::recursive);
    }

    // The project opened as the program opens it: every chunk and frame read, data files not.
    std::shared_ptr<Workspace> openWhole(const std::string& name = "p/project.lkx") {
        const std::shared_ptr<Workspace> workspace = opened(name);
        testing::internal::CaptureStdout();
        for (const std::shared_ptr<Chunk>& chunk : workspace->chunks())
            chunk->frames();
        testing::internal::GetCapturedStdout();
        return workspace;
    }

    // Two documents on a fresh copy of the pristine project, the second having read one product
    // and marked it for writing: the first is the late reader.
    std::pair<std::shared_ptr<Workspace>, std::shared_ptr<Workspace>> lateAndOther(bool (*read)(Frame&),
                                                                                   void (*touch)(Frame&)) {
        fs::remove_all(path("p"));
        fs::copy(path("pristine"), path("p"), fs::copy_options::recursive);
        const std::shared_ptr<Workspace> late = openWhole();
        const std::shared_ptr<Workspace> other = openWhole();
        Frame& theirs = *other->chunkByKey(0)->frameAt(0);
        testing::internal::CaptureStdout();
        EXPECT_TRUE(read(theirs));
        touch(theirs);
        testing::internal::GetCapturedStdout();
        return {late, other};
    }

    // What a save prints; expected to return saved.
    static std::string saveSaying(const std::shared_ptr<Workspace>& workspace, bool saved) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(workspace->save(nullptr), saved);
        return testing::internal::GetCapturedStdout();
    }

    std::string refusal(const std::string& file, const std::string& why,
                        const std::string& project = "p/project.lkx") const {
        return "can't save project: " + path(project) + ": " + path(file) + why + "\n";
    }

    std::shared_ptr<Workspace> source_;
};

const char* const kGone = " is gone and this document does not hold what it held";
const char* const kSavedElsewhere = " was saved by someone else since this document read it";

// Files removed while the project is open: what the document holds is written again, so the
// folder ends as its save left it; a file it has not read is no longer there to keep, and the
// save is refused naming it and writes nothing, as is a Save As that would need it.
TEST_F(SnapshotTest, MembersGoneWhileOpenAreWrittenAgainOrTheSaveIsRefusedNamingThem) {
    struct Case {
        const char* removed;
        bool reopened;          // the document read its files from disk; else it made them
        const char* refusedAt;  // the start of the file named, below the test folder; null: saved
    };
    const Case cases[] = {
        {"p/project.lkx", false, nullptr},
        {"p/chunk0", false, nullptr},
        {"p/chunk0/frame1/depth_maps", false, nullptr},
        {"p/project.lkx", true, nullptr},
        {"p/chunk0/chunk.xml", true, nullptr},
        {"p/chunk0/frame1/frame.xml", true, nullptr},
        {"p/chunk0/frame0/model/mesh.ply", true, "p/chunk0/frame0/model/mesh.ply"},
        {"p/chunk0/frame1/depth_maps", true, "p/chunk0/frame1/depth_maps/depth2"},
        {"p/chunk0", true, "p/chunk0/frame0/"},
        {"p", true, "p/chunk0/frame0/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.removed) + (c.reopened ? ", reopened" : ", made in memory"));
        fs::remove_all(path("p"));
        fs::create_directories(path("p"));
        std::shared_ptr<Workspace> workspace;
        if (c.reopened) {
            fs::copy(path("pristine"), path("p"), fs::copy_options::recursive);
            workspace = openWhole();
        } else {
            workspace = everyKindWorkspace(path("photos"));
            workspace->setPath(path("p/project.lkx"));
            ASSERT_TRUE(workspace->save(nullptr));
        }
        const std::map<std::string, std::string> before = filesBelow(path("p"));
        fs::remove_all(path(c.removed));
        const bool folderLeft = fs::exists(path("p"));
        const std::map<std::string, std::string> left =
            folderLeft ? filesBelow(path("p")) : std::map<std::string, std::string>();
        const std::string said = saveSaying(workspace, c.refusedAt == nullptr);
        if (!c.refusedAt) {
            EXPECT_TRUE(filesBelow(path("p")) == before) << said;
            continue;
        }
        const std::string start = "can't save project: " + path("p/project.lkx") + ": " + path(c.refusedAt);
        EXPECT_EQ(said.rfind(start, 0), 0u) << said;
        EXPECT_NE(said.find(std::string(kGone) + "\n"), std::string::npos) << said;
        EXPECT_EQ(fs::exists(path("p")), folderLeft);
        if (folderLeft) {
            EXPECT_TRUE(filesBelow(path("p")) == left) << "nothing written";
        }

        fs::remove_all(path("q"));
        fs::create_directories(path("q"));
        workspace->setPath(path("q/project.lkx"));
        workspace->setModified(true);
        const std::string saidAs = saveSaying(workspace, false);
        EXPECT_EQ(saidAs.rfind("can't save project: " + path("q/project.lkx") + ": " + path(c.refusedAt), 0),
                  0u)
            << saidAs;
        EXPECT_TRUE(fs::is_empty(path("q")));
    }
}

// Another document saves only a data file (or a chunk file this one has not read yet): a save of
// this one would mix the two saves, in place or by a Save As that reads that file, and is
// refused naming it; a late read of the chunk refuses the file too, and the project keeps the
// other document's save whole.
TEST_F(SnapshotTest, FilesAnotherSaveReplacedSinceTheOpenRefuseTheSave) {
    struct Case {
        const char* name;
        const char* file;  // below the test folder
        void (*change)(Workspace& other);
    };
    const Case cases[] = {
        {"model", "p/chunk0/frame0/model/mesh.ply",
         [](Workspace& other) {
             const std::shared_ptr<MeshModel> model = other.chunkByKey(0)->frameAt(0)->model();
             model->mesh().vertices[1].x = 7;
             model->setModified(true, 0);
         }},
        {"depth map", "p/chunk0/frame1/depth_maps/depth2.exr",
         [](Workspace& other) {
             const std::shared_ptr<DepthMap> map = other.chunkByKey(0)->frameAt(1)->depthMaps()->depthMap(2);
             map->data = "\x76\x2F\x31\x01 another depth map";
             map->modified = true;
         }},
        {"tie points", "p/chunk0/frame0/point_cloud/points.ply",
         [](Workspace& other) {
             const std::shared_ptr<PointCloud> cloud = other.chunkByKey(0)->frameAt(0)->pointCloud();
             cloud->points()->records()[0].flags = 0;
             cloud->points()->setModified(true);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path("p"));
        fs::copy(path("pristine"), path("p"), fs::copy_options::recursive);
        const std::shared_ptr<Workspace> a = openWhole();
        const std::shared_ptr<Workspace> b = openWhole();
        testing::internal::CaptureStdout();
        c.change(*b);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(b->save(nullptr));
        const std::map<std::string, std::string> theirs = filesBelow(path("p"));

        a->chunkByKey(0)->setLabel("mine");
        a->chunkByKey(0)->setModified(true);
        EXPECT_EQ(saveSaying(a, false), refusal(c.file, kSavedElsewhere));
        EXPECT_TRUE(filesBelow(path("p")) == theirs);

        fs::remove_all(path("q"));
        fs::create_directories(path("q"));
        a->setPath(path("q/project.lkx"));
        a->setModified(true);
        EXPECT_EQ(saveSaying(a, false), refusal(c.file, kSavedElsewhere, "q/project.lkx"));
        EXPECT_TRUE(fs::is_empty(path("q")));
    }

    // A chunk file read after another save replaced it.
    fs::remove_all(path("p"));
    fs::copy(path("pristine"), path("p"), fs::copy_options::recursive);
    const std::shared_ptr<Workspace> late = opened("p/project.lkx");
    const std::shared_ptr<Workspace> other = openWhole();
    other->chunkByKey(0)->setLabel("theirs");
    other->chunkByKey(0)->setModified(true);
    ASSERT_TRUE(other->save(nullptr));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(late->chunkByKey(0)->isLoaded());
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_NE(said.find("can't read " + path("p/chunk0/chunk.xml") +
                        ": it was saved by someone else since this document opened the project\n"),
              std::string::npos)
        << said;
    late->setModified(true);
    EXPECT_EQ(saveSaying(late, false), refusal("p/chunk0/chunk.xml", kSavedElsewhere));
    EXPECT_EQ(openWhole()->chunkByKey(0)->label(), "theirs");
}

// Each product a frame reads after the open.
struct LateReadCase {
    const char* what;  // as the refusal names it
    // The product's file in the frame, read without reading the product.
    std::string (*file)(Frame& frame);
    // Reads the product; whether it was read.
    bool (*read)(Frame& frame);
    // Marks the product, read, for writing.
    void (*touch)(Frame& frame);
};

const std::vector<LateReadCase>& lateReadCases() {
    static const std::vector<LateReadCase> cases = {
        {"model", [](Frame& frame) { return frame.peekModel()->path(); },
         [](Frame& frame) {
             const std::shared_ptr<MeshModel> model = frame.model();
             return model && model->isLoaded();
         },
         [](Frame& frame) { frame.model()->setModified(true, 0); }},
        {"texture", [](Frame& frame) { return frame.peekModel()->textureRef(1)->path; },
         [](Frame& frame) { return frame.model()->texture(1)->loaded.load(); },
         [](Frame& frame) { frame.model()->texture(1)->modified = true; }},
        {"dense cloud", [](Frame& frame) { return frame.peekDenseCloud()->path(); },
         [](Frame& frame) {
             const std::shared_ptr<DenseCloud> cloud = frame.denseCloud();
             return cloud && cloud->isLoaded();
         },
         [](Frame& frame) { frame.denseCloud()->setModified(true); }},
        {"point cloud", [](Frame& frame) { return frame.pointCloud()->pointsRef()->path(); },
         [](Frame& frame) { return frame.pointCloud()->points()->isLoaded(); },
         [](Frame& frame) { frame.pointCloud()->points()->setModified(true); }},
        {"depth map", [](Frame& frame) { return frame.depthMaps()->find(2)->path; },
         [](Frame& frame) { return frame.depthMaps()->depthMap(2)->loaded.load(); },
         [](Frame& frame) { frame.depthMaps()->depthMap(2)->modified = true; }},
        {"mask", [](Frame& frame) { return frame.camera(0)->getMask()->path; },
         [](Frame& frame) { return frame.camera(0)->mask()->loaded.load(); },
         [](Frame& frame) { frame.camera(0)->mask()->modified = true; }},
    };
    return cases;
}

// A product not read at the open refuses its file once another save has replaced it: taking it
// in would give the document a mix of two saves. It stays unread, and the save is refused.
TEST_F(SnapshotTest, AProductReadAfterAnotherSaveReplacedItsFileRefusesIt) {
    for (const LateReadCase& c : lateReadCases()) {
        SCOPED_TRACE(c.what);
        const auto [late, other] = lateAndOther(c.read, c.touch);
        ASSERT_TRUE(other->save(nullptr));

        Frame& mine = *late->chunkByKey(0)->frameAt(0);
        const std::string file = c.file(mine);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(c.read(mine));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "can't load " + std::string(c.what) + ": " + file +
                      ": it was saved by someone else since this document opened the project\n");
        late->chunkByKey(0)->setModified(true);
        EXPECT_EQ(saveSaying(late, false),
                  "can't save project: " + path("p/project.lkx") + ": " + file + kSavedElsewhere + "\n");
    }
}

// A page refused as another save's file did not read: every use of it fails with that reason,
// said once, so that no export or page file is written without it.
TEST_F(SnapshotTest, APageRefusedAsAnotherSavesFileFailsItsUsesWithThatReasonOnce) {
    const LateReadCase& texture = lateReadCases()[1];
    ASSERT_EQ(std::string(texture.what), "texture");
    const auto [late, other] = lateAndOther(texture.read, texture.touch);
    ASSERT_TRUE(other->save(nullptr));
    Frame& mine = *late->chunkByKey(0)->frameAt(0);
    const std::string file = texture.file(mine);
    const std::string reason = "it was saved by someone else since this document opened the project";
    std::string printed;
    for (int use = 0; use < 2; ++use) {
        std::string refusal;
        testing::internal::CaptureStdout();
        const std::shared_ptr<Texture> page = mine.model()->texture(1, &refusal);
        printed += testing::internal::GetCapturedStdout();
        ASSERT_TRUE(page);
        EXPECT_FALSE(page->loaded.load());
        EXPECT_EQ(refusal, "can't load texture: " + file + ": " + reason) << use;
        EXPECT_TRUE(page->failsToDecode()) << use;
        EXPECT_EQ(page->decodeFault(), file + ": " + reason) << use;
    }
    EXPECT_EQ(printed, "can't load texture: " + file + ": " + reason + "\n") << "said once";
}

// A page file that did not read gave the document nothing: put right while the project is open,
// it is read at its next use, and no save is held to the file the document failed to read.
TEST_F(SnapshotTest, APageFileRepairedWhileOpenIsReadAndLeavesTheSavesFree) {
    const struct {
        const char* what;
        void (*damage)(std::string& bytes);
        bool readBeforeSave;
        const char* reason;
    } cases[] = {
        {"emptied, read before the save", [](std::string& b) { b.clear(); }, true, "the file is empty"},
        {"cut short, read before the save", [](std::string& b) { b.resize(b.size() / 2); }, true,
         "the file is damaged: its image header or data chunks do not read"},
        {"cut short, saved unread", [](std::string& b) { b.resize(b.size() / 2); }, false,
         "the file is damaged: its image header or data chunks do not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path("p"));
        fs::copy(path("pristine"), path("p"), fs::copy_options::recursive);
        const std::string file = path("p/chunk0/frame0/model/texture_1.png");
        const std::string good = readText(file);
        std::string damaged = good;
        c.damage(damaged);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << damaged;
        const std::shared_ptr<Workspace> workspace = openWhole();
        Frame& frame = *workspace->chunkByKey(0)->frameAt(0);
        ASSERT_EQ(frame.peekModel()->textureRef(1)->path, file);
        testing::internal::CaptureStdout();
        const bool failed = frame.model()->texture(1)->failsToDecode();
        // Until it is put right, a save that reads the page is refused for it, by its reason.
        ProjectArchiveWriter writer;
        const bool written = writer.save(workspace, path("q.lkz"), nullptr);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(failed);
        EXPECT_FALSE(written);
        EXPECT_NE(writer.refusal().find(file + ": " + c.reason), std::string::npos) << writer.refusal();
        EXPECT_FALSE(fs::exists(path("q.lkz")));
        workspace->chunkByKey(0)->setLabel("edited");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << good;
        if (c.readBeforeSave) {
            testing::internal::CaptureStdout();
            const std::shared_ptr<Texture> page = frame.model()->texture(1);
            printed += testing::internal::GetCapturedStdout();
            EXPECT_TRUE(page->loaded.load());
            EXPECT_FALSE(page->failsToDecode()) << page->decodeFault();
        }
        EXPECT_EQ(printed.find("saved by someone else"), std::string::npos) << printed;
        const std::string saved = saveSaying(workspace, true);
        EXPECT_EQ(saved.find("can't"), std::string::npos) << saved;
        EXPECT_EQ(readText(file), good);
        EXPECT_EQ(openWhole()->chunkByKey(0)->label(), "edited");
    }
}

// An item whose file lies elsewhere in the project (a network job's cache, as a distributed
// dense cloud's depth maps do) is read at the save to be placed at its own name. When that file
// went before the save could read it, the save is refused naming it: the frame never names a
// file that is no longer there, and the project stays as it was.
TEST_F(SnapshotTest, AnItemToBeMovedInWhoseFileWentRefusesTheSave) {
    struct Case {
        const char* what;
        void (*repoint)(Frame& frame, const std::string& file);
        const char* reason;  // of the read's own line, after the file
    };
    const Case cases[] = {
        {"model", [](Frame& frame, const std::string& file) { frame.peekModel()->setPath(file); },
         ": the file cannot be opened"},
        {"texture",
         [](Frame& frame, const std::string& file) { frame.peekModel()->textureRef(1)->path = file; },
         ": the file cannot be read"},
        {"dense cloud", [](Frame& frame, const std::string& file) { frame.peekDenseCloud()->setPath(file); },
         ": the file cannot be opened"},
        {"point cloud",
         [](Frame& frame, const std::string& file) { frame.pointCloud()->pointsRef()->path() = file; },
         ": the file cannot be read"},
        {"depth map", [](Frame& frame, const std::string& file) { frame.depthMaps()->find(2)->path = file; },
         ": the file cannot be read"},
        {"mask", [](Frame& frame, const std::string& file) { frame.camera(0)->getMask()->path = file; },
         ": the file cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(path("p"));
        fs::copy(path("pristine"), path("p"), fs::copy_options::recursive);
        const std::shared_ptr<Workspace> workspace = openWhole();
        const std::shared_ptr<Chunk> chunk = workspace->chunkByKey(0);
        Frame& frame = *chunk->frameAt(0);
        const std::string gone = path("p/.cache/job/0/0/") + c.what;
        c.repoint(frame, gone);
        frame.setModified(true, 0);
        chunk->setModified(true);
        workspace->setModified(true);
        const std::string said = saveSaying(workspace, false);
        EXPECT_NE(said.find("can't save project: " + path("p/project.lkx") + ": can't load " + c.what + ": " +
                            gone + c.reason + "\n"),
                  std::string::npos)
            << said;
        for (const char* file : {"p/project.lkx", "p/chunk0/chunk.xml", "p/chunk0/frame0/frame.xml",
                                 "p/chunk0/frame1/frame.xml"})
            EXPECT_EQ(readText(path(file)), readText(path("pristine/" + std::string(file).substr(2))))
                << file;
    }
}

// Chunks taken from another open project (a copy of its chunks, as Save Selection makes, the
// chunks moved by an append, a chunk's copy added to another document, or cameras copied into a
// chunk of one) still name that project's files where they have not read them. Their saves check
// those files as the project's own: one gone or replaced by another save since the project opened
// refuses the save, in either layout, naming it; nothing holds it emptied.
TEST_F(SnapshotTest, ChunksTakenFromAnotherProjectAreCheckedAsItsFiles) {
    enum Way { SaveSelection, Append, AddChunkCopy, AddCopyOfACopy, CopyCameras };
    const char* const wayNames[] = {"chunks copied", "appended", "a chunk's copy added",
                                    "a copy of a chunk's copy added", "cameras copied"};
    struct Case {
        const char* file;  // below the test folder
        bool gone;         // else replaced by another save
        Way way;           // an append moves the chunks, and the file changes after; copies are made after
    };
    const char* const mask = "p/chunk0/frame0/masks/mask0.png";
    std::vector<Case> cases;
    for (const char* file : {mask, "p/chunk0/frame1/depth_maps/depth2.exr", "p/chunk0/frame0/model/mesh.ply"})
        for (bool gone : {true, false})
            for (Way way : {SaveSelection, Append, AddChunkCopy, AddCopyOfACopy, CopyCameras})
                if (way != CopyCameras || file == mask)
                    cases.push_back({file, gone, way});
    for (const Case& c : cases) {
        for (const char* layout : {".lkx", ".lkz"}) {
            SCOPED_TRACE(std::string(c.file) + (c.gone ? ", gone" : ", replaced") + ", " + wayNames[c.way] +
                         ", saved as " + layout);
            fs::remove_all(path("p"));
            fs::remove_all(path("q"));
            fs::copy(path("pristine"), path("p"), fs::copy_options::recursive);
            fs::create_directories(path("q"));
            const std::shared_ptr<Workspace> source = openWhole();
            const auto change = [&] {
                if (c.gone) {
                    fs::remove(path(c.file));
                    return;
                }
                const std::string bytes = readText(path(c.file));
                writeText(path(c.file) + ".new", bytes);
                fs::rename(path(c.file) + ".new", path(c.file));
            };
            std::shared_ptr<Workspace> taken = Workspace::create();
            const std::shared_ptr<Chunk> chunk = source->chunkByKey(0);
            testing::internal::CaptureStdout();
            if (c.way == Append) {
                taken->append(source);
                change();
            } else {
                change();
            }
            if (c.way == SaveSelection)
                taken = source->copy();
            else if (c.way == AddChunkCopy)
                taken->addChunk(chunk->copy());
            else if (c.way == AddCopyOfACopy)
                taken->addChunk(chunk->copy()->copy());
            if (c.way == CopyCameras) {
                std::set<int32_t> keys;
                for (const auto& camera : chunk->cameras())
                    keys.insert(camera->key());
                chunk->copyCamerasTo(keys, taken->createChunk(), nullptr);
            }
            testing::internal::GetCapturedStdout();
            const std::string why = c.gone ? kGone : kSavedElsewhere;
            const std::string target = path(std::string("q/project") + layout);
            if (std::string(layout) == ".lkx") {
                taken->setPath(target);
                taken->setModified(true);
                EXPECT_EQ(saveSaying(taken, false), refusal(c.file, why, "q/project.lkx"));
            } else {
                ProjectArchiveWriter writer;
                testing::internal::CaptureStdout();
                EXPECT_FALSE(writer.save(taken, target, nullptr));
                testing::internal::GetCapturedStdout();
                EXPECT_EQ(writer.refusal(), target + ": " + path(c.file) + why);
            }
            EXPECT_TRUE(fs::is_empty(path("q")));
        }
    }
}

// The registered store, with one other save run just after the late read of file passes its first
// check: the save lands while the product reads its file.
class SaveDuringTheRead : public DocumentStore {
public:
    SaveDuringTheRead(std::shared_ptr<DocumentStore> inner, std::shared_ptr<Workspace> saver,
                      std::string file)
        : inner_(std::move(inner)), saver_(std::move(saver)), file_(std::move(file)) {}
    bool loadDocument(const std::shared_ptr<Workspace>& w) override { return inner_->loadDocument(w); }
    bool saveDocument(const std::shared_ptr<Workspace>& w, ProgressCallback* p) override {
        return inner_->saveDocument(w, p);
    }
    bool loadChunk(const std::shared_ptr<Chunk>& c) override { return inner_->loadChunk(c); }
    bool saveChunk(const std::shared_ptr<Chunk>& c, ProgressCallback* p) override {
        return inner_->saveChunk(c, p);
    }
    bool loadFrame(const std::shared_ptr<Frame>& f) override { return inner_->loadFrame(f); }
    bool saveFrame(const std::shared_ptr<Frame>& f, ProgressCallback* p) override {
        return inner_->saveFrame(f, p);
    }
    std::string lateReadFault(const std::shared_ptr<Frame>& frame, const std::string& path) override {
        std::string why = inner_->lateReadFault(frame, path);
        if (why.empty() && saver_ && path == file_) {
            const std::shared_ptr<Workspace> saver = std::move(saver_);
            saved_ = saver->save(nullptr);
        }
        return why;
    }
    bool saved() const { return saved_; }

private:
    std::shared_ptr<DocumentStore> inner_;
    std::shared_ptr<Workspace> saver_;
    std::string file_;
    bool saved_ = false;
};

// A save that replaces a product's file while it is read: the check after the read refuses what
// it read, as the one before refuses a file replaced earlier, and the product stays unread.
TEST_F(SnapshotTest, AProductWhoseFileAnotherSaveReplacesWhileItIsReadRefusesIt) {
    for (const LateReadCase& c : lateReadCases()) {
        SCOPED_TRACE(c.what);
        const auto [late, other] = lateAndOther(c.read, c.touch);

        Frame& mine = *late->chunkByKey(0)->frameAt(0);
        const std::string file = c.file(mine);
        const auto during = std::make_shared<SaveDuringTheRead>(documentStore(), other, file);
        const std::shared_ptr<DocumentStore> store = setDocumentStore(during);
        testing::internal::CaptureStdout();
        const bool read = c.read(mine);
        const std::string said = testing::internal::GetCapturedStdout();
        setDocumentStore(store);
        ASSERT_TRUE(during->saved());
        EXPECT_FALSE(read);
        EXPECT_NE(said.find("can't load " + std::string(c.what) + ": " + file +
                            ": it was saved by someone else since this document opened the project\n"),
                  std::string::npos)
            << said;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(c.read(mine)) << "taken in at a second try";
        testing::internal::GetCapturedStdout();
    }
}

// What an open read is one save's only while no save is under way and every file it read, the
// document file and the chunk and frame files, is still the one read.
TEST_F(SnapshotTest, AReadIsWholeUntilASaveRunsOrEnds) {
    const std::shared_ptr<Workspace> reader = openWhole();
    EXPECT_TRUE(unpackedReadIsWhole(reader));
    writeText(path("p/project.lkx.journal.abcdefghij"), "");
    EXPECT_FALSE(unpackedReadIsWhole(reader)) << "a save is under way";
    fs::remove(path("p/project.lkx.journal.abcdefghij"));
    EXPECT_TRUE(unpackedReadIsWhole(reader));
    const std::shared_ptr<Workspace> saver = openWhole();
    saver->setModified(true);
    ASSERT_TRUE(saver->save(nullptr));
    EXPECT_FALSE(unpackedReadIsWhole(reader)) << "a save ended";
    EXPECT_TRUE(unpackedReadIsWhole(saver));

    // A save of one chunk's edit leaves the document file alone: the chunk file it replaced tells.
    const std::shared_ptr<Workspace> before = openWhole();
    EXPECT_TRUE(unpackedReadIsWhole(before));
    const std::shared_ptr<Workspace> editor = openWhole();
    FileStamp documentBefore, documentAfter;
    ASSERT_TRUE(fileStampOf(path("p/project.lkx"), documentBefore));
    editor->chunkByKey(0)->setLabel("edited");
    ASSERT_TRUE(editor->save(nullptr));
    ASSERT_TRUE(fileStampOf(path("p/project.lkx"), documentAfter));
    ASSERT_EQ(documentAfter, documentBefore) << "the document file was written";
    EXPECT_FALSE(unpackedReadIsWhole(before)) << "a chunk's save ended";
    EXPECT_TRUE(unpackedReadIsWhole(editor));
}

// Tie points disabled by removing a camera of a project opened from its files stay disabled
// after the save in place: the points file is written again.
TEST_F(UnpackedProjectTest, TiePointsDisabledByARemovedCameraStayDisabledAfterASave) {
    using namespace point_cloud_test;
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    matrix4d pose;
    pose(0, 0) = pose(1, 1) = pose(2, 2) = pose(3, 3) = 1;
    for (int32_t key : {0, 1, 2}) {
        chunk->addCameraWithKey(key);
        pose(0, 3) = key;
        if (key != 2)  // camera 2 is not aligned: it gives a track no second viewpoint
            chunk->camera(key)->setTransform(pose);
    }
    const std::shared_ptr<PointCloud> cloud = std::make_shared<PointCloud>();
    cloud->setTracks(makeTracks(2));
    cloud->setPoints(pointsOfTracks({0, 1}));
    for (int32_t key : {0, 1, 2})
        cloud->setProjections(key, projectionsOfTracks({0, 1}));
    chunk->frameAt(0)->setPointCloud(cloud);
    workspace->setPath(path("project.lkx"));
    ASSERT_TRUE(workspace->save(nullptr));

    const std::shared_ptr<Workspace> reopened = opened();
    testing::internal::CaptureStdout();
    const std::shared_ptr<Frame> frame = reopened->chunkByKey(0)->frames().at(0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(frame->pointCloud()->validPointCount(), 2);
    testing::internal::CaptureStdout();
    frame->removeCameras({0});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "disabled 2 points\n");
    ASSERT_EQ(frame->pointCloud()->validPointCount(), 0);
    ASSERT_TRUE(reopened->save(nullptr));
    const std::shared_ptr<Workspace> again = opened();
    testing::internal::CaptureStdout();
    const std::vector<std::shared_ptr<Frame>> frames = again->chunkByKey(0)->frames();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(frames.at(0)->pointCloud()->validPointCount(), 0);
}

TEST_F(UnpackedProjectTest, EightThreadsReadAChunkFileOnce) {
    ASSERT_TRUE(smallWorkspace()->save(nullptr));
    const std::shared_ptr<Workspace> workspace = opened();
    const std::shared_ptr<Chunk> chunk = workspace->chunk(0);
    std::vector<char> results;
    testing::internal::CaptureStdout();
    const int opens = concurrent_load_test::opensOfConcurrentLoads(
        path("chunk0/chunk.xml"), chunk.get(), 8, [&] { return workspace->chunkByKey(0)->isLoaded(); },
        results);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(printed, "loading chunk: " + path("chunk0/chunk.xml") + "\n");
    EXPECT_EQ(std::count(results.begin(), results.end(), 1), 8);
    EXPECT_EQ(chunk->frameCount(), 1u);
}

TEST_F(UnpackedProjectTest, ADeletedChunkFileStillOpensAndKeepsItsEntry) {
    ASSERT_TRUE(smallWorkspace()->save(nullptr));
    fs::remove(path("chunk0/chunk.xml"));
    const std::shared_ptr<Workspace> workspace = opened();
    testing::internal::CaptureStdout();
    const std::shared_ptr<Chunk> chunk = workspace->chunkByKey(0);
    workspace->chunkByKey(0);
    // Every access tries again.
    const std::string attempt = "loading chunk: " + path("chunk0/chunk.xml") + "\ncan't read " +
                                path("chunk0/chunk.xml") + ": the file cannot be read\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), attempt + attempt);
    EXPECT_FALSE(chunk->isLoaded());
    EXPECT_EQ(chunk->frameCount(), 0u);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(workspace->chunkByKey(1)->isLoaded());
    testing::internal::GetCapturedStdout();

    workspace->setModified(true);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(workspace->save(nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_NE(readText(path("project.lkx")).find("<chunk id=\"0\" path=\"chunk0/chunk.xml\"/>"),
              std::string::npos);
    EXPECT_FALSE(fs::exists(path("chunk0/chunk.xml")));
}

TEST_F(UnpackedProjectTest, UnreadableFilesFailAndChangeNothing) {
    const std::string good =
        "<?xml version=\"1.0\"?><document><chunks next_id=\"3\"><chunk id=\"2\"/></chunks></document>";
    struct Case {
        const char* name;
        std::string text;
        const char* reason = nullptr;
    };
    const Case cases[] = {
        {"empty", "", "the file is empty"},
        {"malformed", "<document><chunks>", "the file is not XML"},
        {"other root", "<chunk/>", "the file holds another element"},
    };
    for (const Case& c : cases) {
        writeText(path("p.lkx"), c.text);
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(workspace->open(path("p.lkx"))) << c.name;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't read " + path("p.lkx") + ": " + c.reason +
                                                              "\ncan't open project: " + path("p.lkx") + "\n")
            << c.name;
        EXPECT_FALSE(workspace->isLoaded()) << c.name;
        EXPECT_EQ(workspace->chunkCount(), 0u) << c.name;
    }
    writeText(path("p.lkx"), good);
    EXPECT_EQ(opened("p.lkx")->nextChunkKey(), 3);

    // Chunk files: the load fails, the chunk stays unloaded and empty.
    const Case chunkCases[] = {
        {"empty", ""},
        {"malformed", "<chunk><sensors>"},
        {"other root", "<frame/>"},
        {"sensors without next_id", "<chunk><sensors/></chunk>"},
        {"frames without next_id", "<chunk><frames><frame id=\"0\"/></frames></chunk>"},
        {"frame without id", "<chunk><frames next_id=\"2\"><frame id=\"0\"/><frame/></frames></chunk>"},
        {"frame id -1", "<chunk><frames next_id=\"2\"><frame id=\"-1\"/></frames></chunk>"},
        {"repeated frame id",
         "<chunk><frames next_id=\"2\"><frame id=\"0\"/><frame id=\"0\"/></frames></chunk>"},
        {"cameras without next_id", "<chunk label=\"x\"><cameras><camera id=\"0\"/></cameras></chunk>"},
        {"camera without id", "<chunk><cameras next_id=\"1\"><camera id=\"0\"/><camera/></cameras></chunk>"},
        {"group id -1", "<chunk><cameras next_id=\"1\"><group id=\"-1\"/></cameras></chunk>"},
        {"markers next_id -1", "<chunk><markers next_id=\"-1\"><marker id=\"0\"/></markers></chunk>"},
        {"marker id -1", "<chunk><markers next_id=\"1\"><marker id=\"-1\"/></markers></chunk>"},
        {"scalebar end naming nothing",
         "<chunk><markers next_id=\"1\"><marker id=\"0\"/></markers><scalebars next_id=\"1\">"
         "<scalebar id=\"0\"><endpoint marker_id=\"0\"/><endpoint marker_id=\"3\"/></scalebar>"
         "</scalebars></chunk>"},
        {"scalebar without id",
         "<chunk><cameras next_id=\"2\"><camera id=\"0\"/><camera id=\"1\"/></cameras>"
         "<scalebars next_id=\"1\"><scalebar><endpoint camera_id=\"0\"/><endpoint camera_id=\"1\"/>"
         "</scalebar></scalebars></chunk>"},
    };
    for (const Case& c : chunkCases) {
        writeText(path("chunk2/chunk.xml"), c.text);
        const std::shared_ptr<Workspace> workspace = opened("p.lkx");
        testing::internal::CaptureStdout();
        const std::shared_ptr<Chunk> chunk = workspace->chunkByKey(2);
        testing::internal::GetCapturedStdout();
        EXPECT_FALSE(chunk->isLoaded()) << c.name;
        EXPECT_EQ(chunk->frameCount(), 0u) << c.name;
        EXPECT_EQ(chunk->nextFrameKey(), 0u) << c.name;
        EXPECT_EQ(chunk->cameraCount() + chunk->markerCount() + chunk->scalebarCount(), 0u) << c.name;
        EXPECT_EQ(chunk->label(), "") << c.name;
    }
}

// A chunk or frame file that is cut, nested past the bound, holds a value that does not read or a
// camera key the document cannot hold is refused with a line naming the file and the reason, as
// the archive's members are; none loads as an empty chunk or frame.
TEST_F(UnpackedProjectTest, DamagedChunkAndFrameFilesSayWhichAndWhy) {
    ASSERT_NO_FATAL_FAILURE(saveProjectWithDenseCloud());
    const std::string chunkFile = path("chunk0/chunk.xml");
    const std::string frameFile = path("chunk0/frame0/frame.xml");
    const std::string chunkText = readText(chunkFile);
    const std::string frameText = readText(frameFile);
    // The text with the first value after `before` replaced.
    const auto replaced = [](const std::string& text, const std::string& before, const std::string& value) {
        const size_t at = text.find(before);
        EXPECT_NE(at, std::string::npos) << before;
        const size_t start = at + before.size();
        return text.substr(0, start) + value + text.substr(text.find('"', start));
    };
    const auto deep = [](const std::string& text, const std::string& root) {
        const size_t at = text.find("</" + root + ">");
        std::string inner;
        for (int i = 0; i < 180000; ++i)
            inner += "<x>";
        for (int i = 0; i < 180000; ++i)
            inner += "</x>";
        return text.substr(0, at) + inner + text.substr(at);
    };
    const struct {
        const char* what;
        const std::string& file;
        std::string text;
        std::string reason;
    } cases[] = {
        {"chunk cut", chunkFile, chunkText.substr(0, chunkText.size() / 2), "the file is not XML"},
        {"chunk nested deep", chunkFile, deep(chunkText, "chunk"),
         "the file is damaged: elements nested deeper than 256"},
        // The frame's cameras then name a camera the chunk does not hold: the frame file says so.
        {"camera key moved", frameFile, "", "it does not describe a frame"},
        {"chunk flag", chunkFile, replaced(chunkText, "enabled=\"", "abc"),
         "the file is damaged: element chunk, attribute enabled: \"abc\" is not a flag (true or false)"},
        {"chunk empty", chunkFile, "", "the file is empty"},
        {"frame empty", frameFile, "", "the file is empty"},
        {"frame cut", frameFile, frameText.substr(0, frameText.size() / 2), "the file is not XML"},
        {"frame nested deep", frameFile, deep(frameText, "frame"),
         "the file is damaged: elements nested deeper than 256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(chunkFile, chunkText);
        writeText(frameFile, frameText);
        if (std::string(c.what) == "camera key moved")
            writeText(chunkFile, replaced(chunkText, "<camera id=\"", "1073741824"));
        else
            writeText(c.file, c.text);
        const std::shared_ptr<Workspace> workspace = opened();
        const std::shared_ptr<Chunk> chunk = workspace->chunk(0);
        testing::internal::CaptureStdout();
        bool loaded = chunk->load();
        for (const std::shared_ptr<Frame>& frame : chunk->frames())
            loaded = loaded && frame->load();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(loaded);
        EXPECT_NE(printed.find("can't read " + c.file + ": " + c.reason + "\n"), std::string::npos)
            << printed;
    }
}

TEST_F(UnpackedProjectTest, RetryingAFailedChunkLoadAddsNothingTwice) {
    writeText(
        path("p.lkx"),
        "<document><chunks next_id=\"1\"><chunk id=\"0\" path=\"chunk0/chunk.xml\"/></chunks></document>");
    const std::string sensors = "<sensors next_id=\"1\"><sensor id=\"0\" label=\"s\"/></sensors>";
    writeText(path("chunk0/chunk.xml"), "<chunk>" + sensors +
                                            "<frames next_id=\"1\"><frame id=\"0\"/></frames><frames/>"
                                            "<meta><property name=\"k\" value=\"v\"/></meta></chunk>");
    const std::shared_ptr<Workspace> workspace = opened("p.lkx");
    const std::shared_ptr<Chunk> chunk = workspace->chunk(0);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(chunk->load());
    EXPECT_FALSE(chunk->load());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(chunk->sensorCount(), 0u);
    EXPECT_EQ(chunk->frameCount(), 0u);
    EXPECT_EQ(chunk->nextSensorKey, 0u);

    writeText(path("chunk0/chunk.xml"), "<chunk>" + sensors +
                                            "<frames next_id=\"1\"><frame id=\"0\"/></frames>"
                                            "<meta><property name=\"k\" value=\"v\"/></meta></chunk>");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(chunk->load());
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(chunk->isModified());
    ASSERT_EQ(chunk->sensorCount(), 1u);
    EXPECT_EQ(chunk->sensor(0)->label(), "s");
    EXPECT_EQ(chunk->frameCount(), 1u);
    EXPECT_EQ(chunk->meta()->value("k", ""), "v");
}

TEST_F(UnpackedProjectTest, StoredCountersAreRaisedAboveTheKeysRead) {
    writeText(path("p.lkx"),
              "<document version=\"0.9\"><chunks next_id=\"1\" active_id=\"7\">"
              "<chunk id=\"5\" path=\"chunk5/chunk.xml\"/><chunk id=\"2\"/>"
              "</chunks></document>");
    writeText(path("chunk5/chunk.xml"),
              "<chunk><frames next_id=\"0\"><frame id=\"3\"/><frame id=\"1\"/></frames></chunk>");
    const std::shared_ptr<Workspace> workspace = opened("p.lkx");
    EXPECT_EQ(workspace->chunkKeys(), (std::set<int32_t>{2, 5}));
    EXPECT_EQ(workspace->chunk(0)->path(), path("chunk5/chunk.xml"));
    EXPECT_EQ(workspace->nextChunkKey(), 6);
    EXPECT_EQ(workspace->activeChunkKey(), 7);
    testing::internal::CaptureStdout();
    const std::shared_ptr<Chunk> chunk = workspace->chunkByKey(5);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(chunk->isLoaded());
    EXPECT_EQ(chunk->frameKeys(), (std::set<int32_t>{1, 3}));
    EXPECT_EQ(chunk->nextFrameKey(), 4u);

    // Counters above the keys stay as stored; without "next_id" and "active_id" the workspace
    // keeps one above the keys and its active key.
    writeText(path("q.lkx"), "<document><chunks next_id=\"10\"><chunk id=\"1\"/></chunks></document>");
    EXPECT_EQ(opened("q.lkx")->nextChunkKey(), 10);
    writeText(path("r.lkx"), "<document><chunks><chunk id=\"4\"/></chunks></document>");
    const std::shared_ptr<Workspace> r = Workspace::create();
    r->setActiveChunkKey(3);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(r->open(path("r.lkx")));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(r->nextChunkKey(), 5);
    EXPECT_EQ(r->activeChunkKey(), 3);
}

// How a second entry reaches a file of its own, or the first entry's file: the cleaned path
// alone does not tell a linked folder, a linked file or a hard link.
enum class Second { OwnFile, SamePath, FolderLink, FileLink, HardLink };

// Makes <folder>/<second> (a folder: "chunk1" or "frame1") as the case says, beside
// <folder>/<first> holding the first entry's file <name>.
void placeSecond(const fs::path& folder, const char* first, const char* second, const char* name, Second kind,
                 const std::string& ownText) {
    fs::remove_all(folder / second);
    if (kind == Second::FolderLink) {
        fs::create_directory_symlink(first, folder / second);
        return;
    }
    fs::create_directories(folder / second);
    if (kind == Second::FileLink)
        fs::create_symlink(fs::path("..") / first / name, folder / second / name);
    else if (kind == Second::HardLink)
        fs::create_hard_link(folder / first / name, folder / second / name);
    else
        writeText((folder / second / name).string(), ownText);
}

// Two frames reaching one frame file (a frame element doubled with its key changed, or a frame
// folder linked to another's) would read one frame's file for both, and a save of one would write
// over the other: the chunk is refused naming both frames and the file.
TEST_F(UnpackedProjectTest, TwoFramesOfOneFileRefuseTheChunk) {
    writeText(path("p.lkx"),
              "<document version=\"1.2.0\"><chunks next_id=\"1\"><chunk id=\"0\" "
              "path=\"chunk0/chunk.xml\"/></chunks></document>");
    writeText(path("chunk0/frame0/frame.xml"), "<frame/>");
    const struct {
        const char* second;  // the second frame's stored path
        Second kind;
    } cases[] = {
        {"frame1/frame.xml", Second::OwnFile},    {"frame0/frame.xml", Second::SamePath},
        {"./frame0/frame.xml", Second::SamePath}, {"frame1/frame.xml", Second::FolderLink},
        {"frame1/frame.xml", Second::FileLink},   {"frame1/frame.xml", Second::HardLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.second) + " " + std::to_string(int(c.kind)));
        placeSecond(dir_ / "chunk0", "frame0", "frame1", "frame.xml", c.kind, "<frame/>");
        writeText(path("chunk0/chunk.xml"),
                  std::string("<chunk><frames next_id=\"2\"><frame id=\"0\" path=\"frame0/frame.xml\"/>"
                              "<frame id=\"1\" path=\"") +
                      c.second + "\"/></frames></chunk>");
        const std::shared_ptr<Workspace> workspace = opened("p.lkx");
        testing::internal::CaptureStdout();
        const std::shared_ptr<Chunk> chunk = workspace->chunkByKey(0);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(chunk);
        const bool shared = c.kind != Second::OwnFile;
        EXPECT_EQ(chunk->isLoaded(), !shared) << printed;
        if (shared)
            EXPECT_NE(
                printed.find("can't read " + path("chunk0/chunk.xml") +
                             ": frames 0 and 1 name one frame file, " + path("chunk0/frame0/frame.xml")),
                std::string::npos)
                << printed;
        else
            EXPECT_EQ(chunk->frameKeys(), (std::set<int32_t>{0, 1}));
    }
}

// Two chunk entries reaching one chunk file (an entry doubled with its id changed, one naming the
// file another's id places, or a chunk folder linked to another's) would open one chunk as two:
// the project is refused, naming it.
TEST_F(UnpackedProjectTest, TwoChunksOfOneFileRefuseTheProject) {
    writeText(path("chunk0/chunk.xml"), "<chunk label=\"a\"/>");
    fs::create_directory_symlink("chunk0", path("link"));
    const struct {
        const char* second;  // the second entry
        Second kind;
    } cases[] = {
        {"<chunk id=\"1\"/>", Second::OwnFile},
        {"<chunk id=\"1\" path=\"chunk0/chunk.xml\"/>", Second::SamePath},
        {"<chunk id=\"1\" path=\"./chunk1/../chunk0//chunk.xml\"/>", Second::SamePath},
        {"<chunk id=\"1\"/>", Second::FolderLink},
        {"<chunk id=\"1\" path=\"link/chunk.xml\"/>", Second::OwnFile},
        {"<chunk id=\"1\"/>", Second::FileLink},
        {"<chunk id=\"1\" path=\"chunk1/chunk.xml\"/>", Second::HardLink},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.second) + " " + std::to_string(int(c.kind)));
        placeSecond(dir_, "chunk0", "chunk1", "chunk.xml", c.kind, "<chunk label=\"b\"/>");
        writeText(path("p.lkx"),
                  std::string("<document version=\"1.2.0\"><chunks next_id=\"2\"><chunk id=\"0\"/>") +
                      c.second + "</chunks></document>");
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        testing::internal::CaptureStdout();
        const bool ok = workspace->open(path("p.lkx"));
        const std::string printed = testing::internal::GetCapturedStdout();
        const bool shared =
            c.kind != Second::OwnFile || std::string(c.second).find("link/") != std::string::npos;
        EXPECT_EQ(ok, !shared) << printed;
        if (shared)
            EXPECT_NE(printed.find("can't open project: " + path("p.lkx") +
                                   ": chunks 0 and 1 name one chunk file, " + path("chunk0/chunk.xml")),
                      std::string::npos)
                << printed;
        else
            EXPECT_EQ(workspace->chunkKeys(), (std::set<int32_t>{0, 1}));
    }
}

TEST_F(UnpackedProjectTest, StoredPathsStayInsideTheProjectFolder) {
    fs::create_directories(path("inside"));
    fs::create_directories(dir_.parent_path() / (dir_.filename().string() + "_outside"));
    const std::string outside = dir_.string() + "_outside/chunk.xml";
    writeText(outside, "<chunk><frames next_id=\"1\"><frame id=\"0\"/></frames></chunk>");
    fs::create_symlink(dir_.string() + "_outside", path("link"));
    struct Case {
        std::string stored;
        std::string resolved;
    };
    const Case cases[] = {
        {"data/c.xml", path("data/c.xml")},
        {"./inside/../data//c.xml", path("data/c.xml")},
        {path("inside/c.xml"), path("inside/c.xml")},
        {path("inside") + "/../inside/./c.xml", path("inside/c.xml")},
        {"../" + dir_.filename().string() + "_outside/chunk.xml", path("chunk0/chunk.xml")},
        {outside, path("chunk0/chunk.xml")},
        {"/etc/passwd", path("chunk0/chunk.xml")},
        {"link/chunk.xml", path("chunk0/chunk.xml")},
        {"", path("chunk0/chunk.xml")},
        {".", path("chunk0/chunk.xml")},
    };
    for (const Case& c : cases) {
        writeText(path("p.lkx"),
                  "<document><chunks><chunk id=\"0\" path=\"" + c.stored + "\"/></chunks></document>");
        EXPECT_EQ(opened("p.lkx")->chunk(0)->path(), c.resolved) << c.stored;
    }

    // Frame paths likewise, resolved against the chunk file.
    writeText(path("p.lkx"), "<document><chunks><chunk id=\"0\"/></chunks></document>");
    writeText(path("chunk0/chunk.xml"), "<chunk><frames next_id=\"3\"><frame id=\"0\" path=\"../../" +
                                            dir_.filename().string() +
                                            "_outside/f.xml\"/><frame id=\"1\" path=\"../f1/frame.xml\"/>"
                                            "<frame id=\"2\" path=\"/tmp/frame.xml\"/></frames></chunk>");
    const std::shared_ptr<Workspace> workspace = opened("p.lkx");
    testing::internal::CaptureStdout();
    const std::shared_ptr<Chunk> chunk = workspace->chunkByKey(0);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(chunk->frameCount(), 3u);
    EXPECT_EQ(chunk->frameAt(0)->path(), path("chunk0/frame0/frame.xml"));
    EXPECT_EQ(chunk->frameAt(1)->path(), path("f1/frame.xml"));
    EXPECT_EQ(chunk->frameAt(2)->path(), path("chunk0/frame2/frame.xml"));
    fs::remove_all(dir_.string() + "_outside");
}

TEST_F(UnpackedProjectTest, ChunkContentRoundTrips) {
    const std::shared_ptr<Workspace> workspace = smallWorkspace();
    const std::shared_ptr<Chunk> chunk = workspace->chunk(0);
    const auto sensor = chunk->addSensor();
    sensor->setLabel("cam");
    sensor->setResolution(100, 80);
    ChunkTransform transform;
    transform.storedScale = 3;
    transform.scaleSet = true;
    chunk->setTransform(transform);
    Region region{};
    region.size = vector3d(0, 0, 1);
    region.rotation(0, 0) = 1;
    chunk->setRegion(region);
    chunk->meta()->setValue("k", "v");
    chunk->addFrame();
    ASSERT_TRUE(workspace->save(nullptr));

    const std::shared_ptr<Workspace> reopened = opened();
    testing::internal::CaptureStdout();
    const std::shared_ptr<Chunk> back = reopened->chunkByKey(0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(back->isLoaded());
    EXPECT_EQ(back->sensor(0)->label(), "cam");
    EXPECT_EQ(back->sensor(0)->width, 100);
    EXPECT_EQ(back->nextSensorKey, 1u);
    EXPECT_TRUE(back->frameBase()->transform().scaleSet);
    EXPECT_FALSE(back->frameBase()->transform().rotationSet);
    EXPECT_EQ(back->frameBase()->transform().storedScale, 3.0);
    EXPECT_EQ(back->frameBase()->region().size, vector3d(0, 0, 1));
    EXPECT_EQ(back->frameBase()->region().rotation(0, 0), 1.0);
    EXPECT_EQ(back->meta()->value("k", ""), "v");
    EXPECT_EQ(back->frameKeys(), (std::set<int32_t>{0, 1}));
    EXPECT_FALSE(back->isModified());

    // A chunk without frames writes no "frames" and reads back without frames.
    testing::internal::CaptureStdout();
    const std::shared_ptr<Chunk> bare = reopened->chunkByKey(1);
    testing::internal::GetCapturedStdout();
    bare->removeFrame(0);
    bare->setModified(true);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reopened->save(nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(readText(path("chunk1/chunk.xml")).find("frames"), std::string::npos);
}

TEST_F(UnpackedProjectTest, SavingUnderANewPathWritesEverythingThereAndKeepsTheOldFiles) {
    ASSERT_TRUE(smallWorkspace()->save(nullptr));
    const auto oldStamps = fileStamps(dir_);
    const std::shared_ptr<Workspace> workspace = opened();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(workspace->load());
    workspace->setPath(path("copy/moved.lkx"));
    fs::create_directories(path("copy"));
    workspace->setModified(true);
    EXPECT_TRUE(workspace->save(nullptr));
    testing::internal::GetCapturedStdout();
    for (const char* file : {"moved.lkx", "chunk0/chunk.xml", "chunk0/frame0/frame.xml", "chunk1/chunk.xml",
                             "chunk1/frame0/frame.xml"})
        EXPECT_TRUE(fs::is_regular_file(path(std::string("copy/") + file))) << file;
    EXPECT_EQ(readText(path("copy/chunk1/chunk.xml")), readText(path("chunk1/chunk.xml")));
    EXPECT_EQ(workspace->chunk(1)->frameAt(0)->path(), path("copy/chunk1/frame0/frame.xml"));
    auto now = fileStamps(dir_);
    for (const auto& entry : oldStamps)
        EXPECT_EQ(now[entry.first], entry.second) << entry.first;
}

// Two projects in one folder would both keep their chunks in "chunk<key>": a save that would take
// a chunk or frame folder another project lists is refused before anything is written.
TEST_F(UnpackedProjectTest, ASaveNeverTakesTheChunkFoldersOfAnotherProject) {
    const std::shared_ptr<Workspace> first = smallWorkspace("a.lkx");
    fillChunk(*first->chunk(0));
    ASSERT_TRUE(first->save(nullptr));
    const auto stamps = fileStamps(dir_);
    const std::string taken = ": folder " + path("chunk0") + " holds the chunks of a.lkx\n";
    auto cameras = [this](const char* name) {
        const std::shared_ptr<Workspace> workspace = opened(name);
        testing::internal::CaptureStdout();
        const std::size_t count = workspace->chunkByKey(0)->cameraCount();
        testing::internal::GetCapturedStdout();
        return count;
    };

    // A new project beside it, and the same one saved under another name in the same folder.
    const std::shared_ptr<Workspace> fresh = Workspace::create();
    fresh->createChunk()->addCamera();
    fresh->setPath(path("b.lkx"));
    const std::shared_ptr<Workspace> renamed = opened("a.lkx");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(renamed->load());
    testing::internal::GetCapturedStdout();
    renamed->setPath(path("c.lkx"));
    renamed->setModified(true);
    for (const auto& refused : {fresh, renamed}) {
        SCOPED_TRACE(refused->path());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(refused->save(nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't save project: " + refused->path() + taken);
        EXPECT_TRUE(refused->isModified());
        EXPECT_FALSE(fs::exists(refused->path()));
        EXPECT_EQ(fileStamps(dir_), stamps);
    }
    EXPECT_EQ(fresh->chunk(0)->path(), "");
    EXPECT_EQ(cameras("a.lkx"), first->chunk(0)->cameraCount());

    // A frame folder another project keeps in a chunk folder of the save counts too.
    writeText(path("d.lkx"), "<document><chunks><chunk id=\"5\"/></chunks></document>");
    writeText(path("chunk5/chunk.xml"),
              "<chunk><frames next_id=\"1\"><frame id=\"0\" "
              "path=\"../chunk7/frame0/frame.xml\"/></frames></chunk>");
    const std::shared_ptr<Workspace> seventh = Workspace::create();
    seventh->setPath(path("e.lkx"));
    seventh->addChunkWithKey(7);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(seventh->save(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't save project: " + path("e.lkx") + ": folder " +
                                                          path("chunk7") + " holds the chunks of d.lkx\n");
    EXPECT_FALSE(fs::exists(path("chunk7")));
    fs::remove(path("d.lkx"));

    // A copy of the document file lists the same folders: neither saves in place into them, and
    // a document file that can't be read keeps its folders from a new project.
    fs::copy_file(path("a.lkx"), path("a copy.lkx"));
    const std::shared_ptr<Workspace> reopened = opened("a.lkx");
    const std::shared_ptr<Workspace> copy = opened("a copy.lkx");
    testing::internal::CaptureStdout();
    reopened->chunkByKey(0)->setLabel("renamed");
    copy->chunkByKey(0)->setLabel("copy");
    testing::internal::GetCapturedStdout();
    const std::string chunk0 = ": folder " + path("chunk0") + " holds the chunks of ";
    const auto copied = fileStamps(dir_);
    for (const auto& [refused, lister] : {std::pair(reopened, "a copy.lkx"), std::pair(copy, "a.lkx")}) {
        SCOPED_TRACE(refused->path());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(refused->save(nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "can't save project: " + refused->path() + chunk0 + lister + "\n");
        EXPECT_EQ(fileStamps(dir_), copied);
    }
    fs::rename(path("a copy.lkx"), path("broken.lkx"));
    writeText(path("broken.lkx"), "<document><chunks>");
    writeText(path("chunk9/chunk.xml"), "<chunk/>");
    const auto broken = fileStamps(dir_);
    const std::shared_ptr<Workspace> ninth = Workspace::create();
    ninth->setPath(path("g.lkx"));
    ninth->addChunkWithKey(9);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(ninth->save(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't save project: " + ninth->path() + ": folder " + path("chunk9") +
                  " may hold the chunks of broken.lkx, which can't be read\n");
    EXPECT_EQ(fileStamps(dir_), broken);

    // What goes: a project's own save in place, with a new chunk, beside a document file that
    // can't be read; another chunk key; a folder no document lists any more.
    reopened->createChunk();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(reopened->save(nullptr));
    const std::shared_ptr<Workspace> other = Workspace::create();
    other->setPath(path("f.lkx"));
    other->addChunkWithKey(3);
    EXPECT_TRUE(other->save(nullptr));
    fs::remove(path("a.lkx"));
    fs::remove(path("broken.lkx"));
    EXPECT_TRUE(fresh->save(nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fs::is_regular_file(path("chunk3/chunk.xml")));
    EXPECT_EQ(cameras("b.lkx"), 1u);
}

std::string cameraText(const CameraBase& camera) {
    std::ostringstream text;
    text << camera.key() << " " << camera.label() << " e" << camera.enabled() << " s"
         << (camera.sensor() ? camera.sensor()->key() : -1) << " g"
         << (camera.group() ? camera.group()->key() : -1) << " a" << camera.aligned() << " o"
         << camera.orientation() << " r" << camera.reference.locationSet << camera.reference.rotationSet
         << camera.reference.enabled << " " << metaText(*camera.meta());
    return text.str();
}

std::string scalebarText(const ScalebarBase& bar) {
    std::ostringstream text;
    auto key = [](const auto& end) { return end ? end->key() : -1; };
    text << bar.key() << " " << bar.label() << " m" << key(bar.marker0()) << "," << key(bar.marker1()) << " c"
         << key(bar.camera0()) << "," << key(bar.camera1()) << " d" << bar.reference.distance
         << bar.reference.distanceSet << bar.reference.enabled << " " << metaText(*bar.meta());
    return text.str();
}

void expectSameChunk(const Chunk& a, const Chunk& b) {
    EXPECT_EQ(a.label(), b.label());
    EXPECT_EQ(a.isEnabled(), b.isEnabled());
    EXPECT_TRUE(a.crs() == b.crs());
    expectTransformEq(a.frameBase()->transform(), b.frameBase()->transform(), "chunk transform");
    expectRegionEq(a.frameBase()->region(), b.frameBase()->region(), "region");
    const FrameBase& x = *a.frameBase();
    const FrameBase& y = *b.frameBase();
    EXPECT_EQ(x.masterChannel(), y.masterChannel());
    EXPECT_EQ(x.accuracyTiepoints, y.accuracyTiepoints);
    EXPECT_EQ(x.accuracyCameras, y.accuracyCameras);
    EXPECT_EQ(x.accuracyMarkers, y.accuracyMarkers);
    EXPECT_EQ(x.accuracyScalebars, y.accuracyScalebars);
    EXPECT_EQ(x.accuracyProjections, y.accuracyProjections);
    EXPECT_EQ(x.cameraOffset().location, y.cameraOffset().location);
    EXPECT_EQ(x.cameraOffset().rotation, y.cameraOffset().rotation);
    EXPECT_EQ(metaText(*a.meta()), metaText(*b.meta()));
    EXPECT_EQ(a.sensorKeys(), b.sensorKeys());
    EXPECT_EQ(a.nextSensorKey, b.nextSensorKey);
    EXPECT_EQ(a.nextCameraKey, b.nextCameraKey);
    EXPECT_EQ(a.nextCameraGroupKey, b.nextCameraGroupKey);
    EXPECT_EQ(a.nextMarkerKey, b.nextMarkerKey);
    EXPECT_EQ(a.nextScalebarKey, b.nextScalebarKey);
    ASSERT_EQ(a.cameraGroupCount(), b.cameraGroupCount());
    for (std::size_t i = 0; i < a.cameraGroupCount(); ++i) {
        EXPECT_EQ(a.cameraGroupAt(i)->key(), b.cameraGroupAt(i)->key());
        EXPECT_EQ(a.cameraGroupAt(i)->label(), b.cameraGroupAt(i)->label());
        EXPECT_EQ(a.cameraGroupAt(i)->type(), b.cameraGroupAt(i)->type());
    }
    ASSERT_EQ(a.cameraCount(), b.cameraCount());
    for (std::size_t i = 0; i < a.cameraCount(); ++i) {
        const auto ca = a.cameraAt(i);
        const auto cb = b.cameraAt(i);
        EXPECT_EQ(cameraText(*ca), cameraText(*cb));
        EXPECT_EQ(ca->reference.location, cb->reference.location);
        for (int k = 0; k < 16; ++k)
            EXPECT_NEAR(ca->transform()[k], cb->transform()[k], 1e-12) << cameraText(*ca);
    }
    ASSERT_EQ(a.markerCount(), b.markerCount());
    for (std::size_t i = 0; i < a.markerCount(); ++i) {
        const auto ma = a.markerAt(i);
        const auto mb = b.markerAt(i);
        EXPECT_EQ(ma->key(), mb->key());
        EXPECT_EQ(ma->label(), mb->label());
        EXPECT_EQ(ma->reference.location, mb->reference.location);
        EXPECT_EQ(ma->reference.locationSet, mb->reference.locationSet);
        EXPECT_EQ(metaText(*ma->meta()), metaText(*mb->meta()));
    }
    ASSERT_EQ(a.scalebarCount(), b.scalebarCount());
    for (std::size_t i = 0; i < a.scalebarCount(); ++i)
        EXPECT_EQ(scalebarText(*a.scalebarAt(i)), scalebarText(*b.scalebarAt(i)));
}

TEST_F(UnpackedProjectTest, AWholeChunkReopensEqualAndASecondSaveWritesNothing) {
    const std::shared_ptr<Workspace> workspace = smallWorkspace();
    const std::shared_ptr<Chunk> chunk = workspace->chunk(0);
    fillChunk(*chunk);
    // An open puts cameras, markers and scale bars in label order: put the source in that order.
    sortByLabel(*chunk);
    ASSERT_TRUE(workspace->save(nullptr));
    const auto stamps = fileStamps(dir_);

    const std::shared_ptr<Workspace> reopened = opened();
    testing::internal::CaptureStdout();
    const std::shared_ptr<Chunk> back = reopened->chunkByKey(0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(back->isLoaded());
    EXPECT_FALSE(back->isModified());
    expectSameChunk(*chunk, *back);

    // The projections come back with the frame file, onto the markers the chunk file made.
    testing::internal::CaptureStdout();
    const std::shared_ptr<Frame> frame = back->frameByKey(0);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(frame->isLoaded());
    EXPECT_EQ(frame->marker(chunk->markerAt(1)->key())->cameraKeys(), std::set<int32_t>{});
    const auto marker = frame->marker(chunk->markerAt(0)->key());
    EXPECT_EQ(marker->cameraKeys(), (std::set<int32_t>{0, 2}));
    EXPECT_TRUE(marker->projectionByKey(0).pinned);
    EXPECT_EQ(marker->projectionByKey(0).x, 12.5f);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(reopened->save(nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fileStamps(dir_), stamps);
}

void expectSameFrameContent(const Frame& a, Frame& b) {
    ASSERT_TRUE(b.isLoaded());
    EXPECT_EQ(b.camera(0)->photo()->path(), a.camera(0)->photo()->path());
    EXPECT_EQ(b.camera(0)->mask()->data, a.camera(0)->mask()->data);
    EXPECT_EQ(b.camera(2)->thumbnail()->data, a.camera(2)->thumbnail()->data);
    EXPECT_EQ(b.pointCloud()->tracks()->records().size(), a.pointCloud()->tracks()->records().size());
    EXPECT_EQ(b.pointCloud()->points()->records().size(), a.pointCloud()->points()->records().size());
    EXPECT_TRUE(b.pointCloud()->hasProjections(2));
    EXPECT_EQ(b.depthMaps()->depthMap(2)->data, a.depthMaps()->depthMap(2)->data);
    EXPECT_TRUE(b.denseCloud()->isLoaded());
    const std::shared_ptr<MeshModel> model = b.model();
    ASSERT_TRUE(model);
    EXPECT_EQ(model->mesh().faces.size(), 1u);
    for (uint64_t page : {0, 1}) {
        ASSERT_TRUE(model->texture(page)) << page;
        EXPECT_EQ(model->texture(page)->bytes, a.model()->texture(page)->bytes) << page;
    }
}

TEST_F(UnpackedProjectTest, AWholeProjectWithProductsInTwoFramesReopensEqual) {
    const std::shared_ptr<Workspace> workspace = smallWorkspace();
    const std::shared_ptr<Chunk> chunk = workspace->chunk(0);
    fillChunk(*chunk);
    sortByLabel(*chunk);
    const std::shared_ptr<Frame> second = chunk->addFrame();
    fillFrame(*chunk->frameAt(0), "a", path("photos/a.jpg"));
    fillFrame(*second, "b", path("photos/b.jpg"));
    ASSERT_TRUE(workspace->save(nullptr));
    const auto stamps = fileStamps(dir_);

    const std::shared_ptr<Workspace> reopened = opened();
    testing::internal::CaptureStdout();
    const std::shared_ptr<Chunk> back = reopened->chunkByKey(0);
    ASSERT_TRUE(back && back->isLoaded());
    ASSERT_EQ(back->frameCount(), 2u);
    const std::shared_ptr<Frame> firstBack = back->frameByKey(chunk->frameAt(0)->key());
    const std::shared_ptr<Frame> secondBack = back->frameByKey(second->key());
    ASSERT_TRUE(reopened->chunkByKey(1) && reopened->chunkByKey(1)->isLoaded());
    testing::internal::GetCapturedStdout();
    expectSameChunk(*chunk, *back);
    ASSERT_TRUE(firstBack && secondBack);
    expectSameFrameContent(*chunk->frameAt(0), *firstBack);
    expectSameFrameContent(*second, *secondBack);

    testing::internal::CaptureStdout();
    ASSERT_TRUE(reopened->save(nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(fileStamps(dir_), stamps);
}

TEST_F(UnpackedProjectTest, AFullyPlacedChunkWithoutSystemGetsTheLocalOne) {
    writeText(path("p.lkx"), "<document><chunks><chunk id=\"0\"/><chunk id=\"1\"/></chunks></document>");
    const std::string rotation = "<rotation>1 0 0 0 1 0 0 0 1</rotation>";
    writeText(path("chunk0/chunk.xml"),
              "<chunk><transform>" + rotation +
                  "<translation>1 2 3</translation><scale>2</scale></transform></chunk>");
    writeText(path("chunk1/chunk.xml"),
              "<chunk><transform>" + rotation + "<scale>2</scale></transform></chunk>");
    const std::shared_ptr<Workspace> workspace = opened("p.lkx");
    for (int32_t key : {0, 1}) {
        workspace->chunk(static_cast<std::size_t>(key))->setCrs(CoordinateSystem());
        testing::internal::CaptureStdout();
        const std::shared_ptr<Chunk> chunk = workspace->chunkByKey(key);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(chunk->isLoaded());
        EXPECT_EQ(chunk->crs().isValid(), key == 0) << key;
        if (key == 0) {
            EXPECT_TRUE(chunk->crs() == CoordinateSystem::fromEpsg(0));
        }
    }
}

// A chunk's system or settings given twice would have the second read over the first: the chunk
// file is refused, naming the element.
TEST_F(UnpackedProjectTest, AChunksSystemOrSettingsGivenTwiceRefuseTheChunk) {
    writeText(path("p.lkx"), "<document version=\"1.2.0\"><chunks><chunk id=\"0\"/></chunks></document>");
    const struct {
        const char* name;
        const char* twice;
    } cases[] = {
        {"reference", "<reference>EPSG::4326</reference><reference>EPSG::32633</reference>"},
        {"settings",
         "<settings><property name=\"accuracy_markers\" value=\"1\"/></settings>"
         "<settings><property name=\"accuracy_markers\" value=\"2\"/></settings>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(path("chunk0/chunk.xml"), std::string("<chunk label=\"first\">") + c.twice + "</chunk>");
        const std::shared_ptr<Workspace> workspace = opened("p.lkx");
        testing::internal::CaptureStdout();
        const std::shared_ptr<Chunk> chunk = workspace->chunkByKey(0);
        const std::string printed = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(chunk);
        EXPECT_FALSE(chunk->isLoaded());
        EXPECT_NE(printed.find("can't read " + path("chunk0/chunk.xml") +
                               ": the file is damaged: element chunk: element " + c.name +
                               " is given more than once\n"),
                  std::string::npos)
            << printed;
    }
}

// A copy made while a stored item's file could not be read (moved away and back, as a folder
// moved out and home again) names that file, unread: its save reads it then and writes what the
// source holds, never an empty item in its place.
TEST_F(SnapshotTest, ACopyOfAnItemNotReadSavesWhatTheSourceHolds) {
    for (const char* file :
         {"masks/mask0.png", "thumbnails/thumb2.jpg", "depth_maps/depth2.exr", "point_cloud/tracks.ply",
          "point_cloud/points.ply", "point_cloud/projections2.ply", "model/texture_0.png"}) {
        SCOPED_TRACE(file);
        const std::string member = std::string("chunk0/frame0/") + file;
        fs::remove_all(path("p"));
        fs::remove_all(path("q"));
        fs::copy(path("pristine"), path("p"), fs::copy_options::recursive);
        fs::create_directories(path("q"));
        const std::shared_ptr<Workspace> source = openWhole();
        fs::rename(path("p/" + member), path("p/" + member + ".away"));
        testing::internal::CaptureStdout();
        const std::shared_ptr<Workspace> copy = source->copy();
        testing::internal::GetCapturedStdout();
        fs::rename(path("p/" + member + ".away"), path("p/" + member));

        copy->setPath(path("q/project.lkx"));
        copy->setModified(true);
        saveSaying(copy, true);
        const std::string held = readText(path("pristine/" + member));
        ASSERT_FALSE(held.empty());
        EXPECT_EQ(readText(path("q/" + member)), held);
        // The copy's project reopens and saves elsewhere with the same file.
        const std::shared_ptr<Workspace> back = openWhole("q/project.lkx");
        fs::create_directories(path("r"));
        back->setPath(path("r/project.lkx"));
        back->setModified(true);
        saveSaying(back, true);
        EXPECT_EQ(readText(path("r/" + member)), held);
        fs::remove_all(path("r"));
    }
}

}  // namespace
