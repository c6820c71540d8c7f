/*
 * Runs the save and load tasks against real files in a temporary folder and checks their printed
 * lines, the workspace path and what is left on disk. Tests go through the fixture's two helpers,
 * which give every run a fresh task, and whole documents are compared as the text the archive
 * writer builds. Several tests change process-wide state (current folder, file size limit, a
 * signal's handling, commit lock wait, the load task's read hook) and must put it back before the
 * next case. The last two tests act as a second saver, from inside the read hook and from a forked
 * child that holds the commit lock.
 */
#include "tasks/task_project.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/project_lock.h"
#include "foundation/utf8.h"
#include "project/archive_store.h"
#include "project/archive_test_util.h"
#include "project/archive_writer.h"
#include "project/unpacked_frame_members.h"
#include "project/unpacked_project.h"

namespace {

// Both project stores registered, as a program registers them; the previous store and the
// current folder come back when the test ends.
class ProjectTaskTest : public TempFolderTest {
protected:
    // previous_ comes from the first registration, so it is the store from before both; taking it
    // from the second would put the wrong store back at the end.
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
        registerProjectArchiveStore();
        folder_ = utf8::currentPath();
    }
    // The current folder is put back before the base class's teardown, because a test may have
    // moved into the temporary folder. The absolute-paths option is reset here since each save
    // that has a path sets it for the whole process.
    void TearDown() override {
        ASSERT_EQ(chdir(folder_.c_str()), 0);
        setDocumentStore(previous_);
        projectAbsolutePaths = false;
        TempFolderTest::TearDown();
    }

    // An empty version leaves the choice to the task. The other fields keep their defaults, so a
    // save through here also sets the process-wide absolute-paths option to false.
    static bool save(const std::shared_ptr<Workspace>& workspace, const std::string& file,
                     const std::string& version = "") {
        TaskSaveProject task;
        task.path = file;
        task.version = version;
        return task.applyToDocument(workspace, nullptr);
    }
    static bool load(const std::shared_ptr<Workspace>& workspace, const std::string& file) {
        TaskLoadProject task;
        task.path = file;
        return task.applyToDocument(workspace, nullptr);
    }
    // The document as the archive writer describes it: equal texts mean equal documents.
    static std::string describe(const Workspace& workspace) {
        // The same file name is passed every time, so two texts cannot differ because their
        // documents were saved under different paths.
        ProjectArchiveWriter writer;
        return writer.buildDocument(workspace, "compare.lkz");
    }

    std::shared_ptr<DocumentStore> previous_;
    std::string folder_;
};

}  // namespace

// The extensions cover the choice of form: ".LKX" shows that case does not matter, while ".zip"
// and a name without an extension both give an archive.
TEST_F(ProjectTaskTest, SavedProjectLoadsBackEqualInEitherFormByExtension) {
    struct Case {
        const char* file;
        bool unpacked;
    };
    for (const Case& c :
         {Case{"p.lkz", false}, Case{"p.LKX", true}, Case{"p.zip", false}, Case{"noext", false}}) {
        SCOPED_TRACE(c.file);
        const auto source = sampleWorkspace();
        // Depth maps without a single map are not stored by either form.
        for (const auto& chunk : source->chunks())
            chunk->clearDepthMaps();
        // Taken after the depth maps are cleared and before the save, so it describes exactly what
        // is handed to the store.
        const std::string expected = describe(*source);
        const std::string file = path(c.file);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(save(source, file));
        // rfind with position 0 can match only at the start, so this is a prefix test that leaves
        // the varying seconds unchecked.
        EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("saved project in ", 0), 0u);
        EXPECT_EQ(source->path(), utf8::fullPath(file));
        EXPECT_EQ(readFile(file).rfind("PK", 0) == 0, !c.unpacked) << "archives are zip files";

        const auto loaded = Workspace::create();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(load(loaded, file));
        // An unpacked project reads its chunk files at the open, each with its line first.
        const std::string log = testing::internal::GetCapturedStdout();
        // Cuts out the last line. The log ends in a newline, so the search starts one character
        // before it and finds the end of the line above. When there is only one line rfind gives
        // npos, npos + 1 wraps to 0, and the whole log is taken.
        const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
        EXPECT_EQ(last.rfind("loaded project in ", 0), 0u) << log;
        EXPECT_EQ(loaded->path(), utf8::fullPath(file));
        // An unpacked project's chunks are read on first use, so each is loaded before the
        // description is built; otherwise the texts would compare a document that is not fully in
        // memory.
        for (const auto& chunk : loaded->chunks())
            ASSERT_TRUE(chunk->load());
        EXPECT_EQ(describe(*loaded), expected);
    }
}

TEST_F(ProjectTaskTest, UnknownVersionWritesTheCurrentOneAndAKnownOneIsKept) {
    const auto workspace = sampleWorkspace();
    ASSERT_TRUE(save(workspace, path("a.lkz"), "2.0.0"));
    // "2.0.0" is not a known version, so the document carries the default "1.1.0"; the "1.0.0"
    // below is known and is written as asked.
    EXPECT_NE(memberText(path("a.lkz"), "doc.xml").find("<document version=\"1.1.0\">"), std::string::npos);
    ASSERT_TRUE(save(workspace, path("b.lkz"), "1.0.0"));
    EXPECT_NE(memberText(path("b.lkz"), "doc.xml").find("<document version=\"1.0.0\">"), std::string::npos);
}

TEST_F(ProjectTaskTest, RelativePathIsReadFromTheCurrentFolderAndBecomesAbsolute) {
    ASSERT_TRUE(save(sampleWorkspace(), path("rel.lkz")));
    // The folder changes only after the save, which was given a full path, so just the load
    // depends on the current folder. The fixture's teardown moves back out.
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    const auto loaded = Workspace::create();
    ASSERT_TRUE(load(loaded, "rel.lkz"));
    EXPECT_EQ(loaded->path(), (dir_ / "rel.lkz").string());
    // These are the sample's own keys: they have gaps, and a load that renumbered chunks from 0
    // would fail here.
    EXPECT_EQ(loaded->chunkKeys(), (std::set<int32_t>{3, 7, 8}));
}

TEST_F(ProjectTaskTest, FailedLoadLeavesNoPathThatASaveCouldOverwrite) {
    ASSERT_TRUE(save(sampleWorkspace(), path("good.lkz")));
    const auto workspace = Workspace::create();
    ASSERT_TRUE(load(workspace, path("good.lkz")));

    // A broken archive: the document and its path stay as they were.
    { std::ofstream(path("broken.lkz")) << "not a zip"; }
    testing::internal::CaptureStdout();
    EXPECT_FALSE(load(workspace, path("broken.lkz")));
    const std::string said = testing::internal::GetCapturedStdout();
    // "can't load project" and its newline are 19 characters. Only the end of the output is
    // compared, so the archive reader may print its own reason before it.
    EXPECT_EQ(said.substr(said.size() - 19), "can't load project\n") << said;
    EXPECT_EQ(workspace->path(), path("good.lkz"));
    EXPECT_EQ(workspace->chunkCount(), 3u);
    EXPECT_EQ(readFile(path("broken.lkz")), "not a zip");

    // A missing unpacked project has emptied the workspace, which then belongs to no file.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(load(workspace, path("missing.lkx")));
    // Here the whole output is fixed: the reader's line with the reason comes first, then the
    // task's general one.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't read " + path("missing.lkx") + ": the file cannot be read\ncan't load project\n");
    EXPECT_EQ(workspace->path(), "");
    EXPECT_EQ(workspace->chunkCount(), 0u);
}

TEST_F(ProjectTaskTest, UnpackedSaveUnderANewPathRewritesTheDocumentOrRefusesWhenItCannotLoad) {
    const auto workspace = sampleWorkspace();
    ASSERT_TRUE(save(workspace, path("one.lkx")));
    // With nothing modified, the next save cannot be writing because of pending changes; it must
    // write because the path is new.
    EXPECT_FALSE(workspace->isModified());
    // In a folder of its own: beside one.lkx it would take that project's chunk folders.
    std::filesystem::create_directories(path("other"));
    ASSERT_TRUE(save(workspace, path("other/two.lkx")));
    EXPECT_TRUE(std::filesystem::exists(path("other/two.lkx")));
    EXPECT_EQ(workspace->path(), path("other/two.lkx"));

    // A document that cannot be read from its place is not written elsewhere.
    const auto unreadable = Workspace::create();
    // The path names a file that was never written, and clearing the loaded flag makes the
    // document one that still has to be read from there. The save tries that read first and stops
    // when it fails.
    unreadable->setPath(path("gone.lkx"));
    unreadable->setLoaded(false);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(save(unreadable, path("three.lkx")));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't read " + path("gone.lkx") + ": the file cannot be read\ncan't save project\n");
    EXPECT_FALSE(std::filesystem::exists(path("three.lkx")));
    EXPECT_EQ(unreadable->path(), path("gone.lkx"));
}

TEST_F(ProjectTaskTest, FailedArchiveSaveKeepsThePathAndSetsTheAbsolutePathsOption) {
    const auto workspace = sampleWorkspace();
    // A path unlike the target, so that a save which moved it in spite of failing would show.
    workspace->setPath("/earlier.lkz");
    TaskSaveProject task;
    task.path = path("no/such/folder/p.lkz");
    task.absolute_paths = true;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(task.applyToDocument(workspace, nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't save project: " + path("no/such/folder/p.lkz") + ": No such file or directory\n");
    EXPECT_EQ(workspace->path(), "/earlier.lkz");
    // The option is set before the folder is checked, so even a refused save leaves it on;
    // teardown clears it for the tests that follow.
    EXPECT_TRUE(projectAbsolutePaths);
}

// Each failure names the file and the reason the system gave; the earlier project and the
// workspace stay as they were and nothing is left beside the file.
TEST_F(ProjectTaskTest, AFailedSaveNamesTheSystemsReasonAndKeepsTheEarlierFile) {
    // Using a plain file as a folder makes the system answer "Not a directory", a different reason
    // from the missing folder's.
    std::ofstream(path("plain")) << "a file, not a folder";
    // Root writes into a folder without write bits, so a folder the kernel refuses to everyone
    // stands in for a read-only one there.
    std::filesystem::create_directories(path("locked"));
    std::filesystem::permissions(path("locked"),
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const bool root = ::geteuid() == 0;
    const std::string locked = root ? std::string("/sys/lumak-project.lkz") : path("locked/p.lkz");
    struct Row {
        std::string file;
        std::string reason;
        std::uint64_t sizeLimit;  // 0: none
    };
    // The first three rows are refused because of their folder, before anything is written. The
    // last two fail during the write, at a 200 byte limit, and only they have an earlier file to
    // keep.
    const Row rows[] = {
        {path("plain/p.lkz"), "Not a directory", 0},
        {path("missing/p.lkx"), "No such file or directory", 0},
        {locked, root ? "Operation not permitted" : "Permission denied", 0},
        {path("earlier.lkz"), "File too large", 200},
        {path("earlier.lkx"), "File too large", 200},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.file);
        const auto workspace = sampleWorkspace();
        workspace->setPath("/before.lkz");
        // At 1000 bytes the earlier file is longer than the 200 byte limit, so it has to be
        // written before the limit is lowered.
        const std::string earlier(1000, 'e');
        if (row.sizeLimit)
            std::ofstream(row.file) << earlier;
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
        // By default SIGXFSZ ends the process when a write passes the limit. Ignored, it lets the
        // write fail with EFBIG, whose text is the "File too large" expected above.
        const auto previous = ::signal(SIGXFSZ, SIG_IGN);
        if (row.sizeLimit) {
            rlimit limit = before;
            // Only the soft limit goes down. The hard limit stays, so an unprivileged process can
            // raise the soft one again after the save.
            limit.rlim_cur = row.sizeLimit;
            ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        }
        testing::internal::CaptureStdout();
        // The result is kept and checked only once the limit and the signal handling are back, so
        // the test's own messages are not written under a 200 byte limit.
        const bool ok = save(workspace, row.file);
        ::setrlimit(RLIMIT_FSIZE, &before);
        ::signal(SIGXFSZ, previous);
        EXPECT_FALSE(ok);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "can't save project: " + row.file + ": " + row.reason + "\n");
        EXPECT_EQ(workspace->path(), "/before.lkz");
        if (row.sizeLimit) {
            EXPECT_EQ(readFile(row.file), earlier);
        }
    }
    std::filesystem::permissions(path("locked"), std::filesystem::perms::owner_all);
    // Only direct entries are looked at, which is where the two size-limited saves put their
    // files; a name containing ".tmp" would be a leftover of a failed write.
    for (const auto& entry : std::filesystem::directory_iterator(path("")))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

// A value the readers refuse is never written: the save names the file and the item, and the
// project saved before is what the next open shows, in either format.
TEST_F(ProjectTaskTest, ASaveRefusesAValueItsReaderWouldRefuseAndKeepsTheEarlierFile) {
    struct Row {
        const char* what;
        // A lambda without captures converts to this plain function pointer. It runs on a
        // workspace that has already been saved once, so the spoiled value is the only change
        // between the two saves.
        void (*spoil)(Chunk& alpha);
        const char* reason;
    };
    const Row rows[] = {
        {"camera",
         [](Chunk& alpha) {
             matrix4d M;
             for (double& e : M.m)
                 e = std::numeric_limits<double>::quiet_NaN();
             // The chunk's single camera has key 1, so at(0) goes by position and not by key.
             alpha.cameras().at(0)->setTransform(M);
         },
         "camera 'IMG_1' of chunk 'Alpha' has a transform that is not finite"},
        {"chunk translation",
         [](Chunk& alpha) {
             ChunkTransform t = alpha.frameBase()->transform();
             // Infinity here and NaN in the other rows, so both kinds of value that is not finite
             // are tried. One bad component is enough for a refusal.
             t.storedTranslation.y = std::numeric_limits<double>::infinity();
             alpha.setTransform(t);
         },
         "chunk 'Alpha' has a transform that is not finite"},
        {"chunk rotation",
         [](Chunk& alpha) {
             ChunkTransform t = alpha.frameBase()->transform();
             t.storedRotation.m[4] = std::numeric_limits<double>::quiet_NaN();
             alpha.setTransform(t);
         },
         "chunk 'Alpha' has a transform that is not finite"},
        {"region",
         [](Chunk& alpha) {
             Region region = alpha.frameBase()->region();
             region.size.z = std::numeric_limits<double>::quiet_NaN();
             alpha.setRegion(region);
         },
         "chunk 'Alpha' has a region that is not finite"},
        {"calibration",
         [](Chunk& alpha) {
             Calibration adjusted = alpha.sensor(2)->calibration();
             adjusted.k1 = std::numeric_limits<double>::quiet_NaN();
             alpha.sensor(2)->setCalibration(adjusted);
         },
         "sensor 'Cam (35 mm)' of chunk 'Alpha' has a calibration that is not finite"},
    };
    for (const char* name : {"earlier.lkz", "earlier.lkx"}) {
        for (const Row& row : rows) {
            SCOPED_TRACE(std::string(name) + ", " + row.what);
            // An unpacked project owns its folder: each save has one of its own.
            const std::string folder =
                std::string(name).substr(std::string(name).size() - 3) + "-" + row.what;
            // The folder name joins the last three letters of the file name and the row's name:
            // "earlier.lkz" with "camera" gives "lkz-camera".
            std::filesystem::create_directories(path(folder));
            const std::string file = path(folder + "/" + name);
            const auto workspace = sampleWorkspace();
            // The sample's keys are 3, 7 and 8, so 0 is a position: the first chunk, 'Alpha'.
            const std::shared_ptr<Chunk> alpha = workspace->chunk(0);
            const auto camera = alpha->addCameraWithKey(1);
            camera->setLabel("IMG_1");
            // A finite transform, so that the first save is accepted and the refusal later can
            // come only from the spoiled value.
            matrix4d identity;
            for (int i = 0; i < 4; ++i)
                identity(i, i) = 1;
            camera->setTransform(identity);
            testing::internal::CaptureStdout();
            const bool saved = save(workspace, file);
            const std::string savedText = testing::internal::GetCapturedStdout();
            ASSERT_TRUE(saved) << savedText;
            const std::string earlier = readFile(file);
            row.spoil(*alpha);
            testing::internal::CaptureStdout();
            const bool spoiled = save(workspace, file);
            // The complete output is one line that names the item, so the task adds no general
            // "can't save project" after it.
            EXPECT_EQ(testing::internal::GetCapturedStdout(),
                      "can't save " + file + ": " + row.reason + "\n");
            EXPECT_FALSE(spoiled);
            // Compared inside EXPECT_TRUE so that a mismatch prints the short message and not the
            // bytes of both files.
            EXPECT_TRUE(readFile(file) == earlier) << "the earlier file changed";
            const auto reopened = Workspace::create();
            testing::internal::CaptureStdout();
            // The checks run left to right and stop at the first failure, so a missing chunk is
            // never dereferenced. Loading the chunk reads the contents that the next check counts.
            const bool loaded = load(reopened, file) && reopened->chunk(0) && reopened->chunk(0)->load();
            const std::string loadedText = testing::internal::GetCapturedStdout();
            ASSERT_TRUE(loaded) << loadedText;
            EXPECT_EQ(reopened->chunk(0)->cameras().size(), 1u);
        }
    }
}

// A project whose photos are gone (moved away from the archive that names them relative to
// itself) still loads, and says how many are missing and which: the first few by path, the rest
// counted.
TEST_F(ProjectTaskTest, LoadedProjectReportsItsMissingPhotos) {
    constexpr std::size_t kPhotos = 7;
    struct Case {
        const char* name;
        std::size_t removed;  // the first photos removed
        std::string expected;
    };
    const std::size_t named = TaskLoadProject::kMissingPhotosNamed;
    static_assert(kPhotos > TaskLoadProject::kMissingPhotosNamed, "some photos go unnamed");
    const auto photoPath = [this](std::size_t i) { return path("photos/p" + std::to_string(i) + ".jpg"); };
    // With 7 photos and 5 named, the full text is the count line, the paths of p0 to p4, and "
    // and 2 more".
    std::string allMissing = "Warning: 7 of 7 photos of the project are missing\n";
    for (std::size_t i = 0; i < named; ++i)
        allMissing += "  " + photoPath(i) + "\n";
    allMissing += "  and " + std::to_string(kPhotos - named) + " more\n";
    const Case cases[] = {
        {"none missing", 0, ""},
        {"two missing", 2,
         "Warning: 2 of 7 photos of the project are missing\n  " + photoPath(0) + "\n  " + photoPath(1) +
             "\n"},
        {"all missing", kPhotos, allMissing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::create_directories(path("photos"));
        const auto workspace = Workspace::create();
        const auto chunk = workspace->addChunkWithKey(0);
        const auto frame = chunk->addFrame();
        for (std::size_t i = 0; i < kPhotos; ++i) {
            // The camera is added to the chunk, but the photo is set on the frame's counterpart of
            // it, because the report goes through the photos of the frames.
            const auto camera = frame->matchingCamera(chunk->addCameraWithKey(static_cast<int32_t>(i)));
            auto photo = std::make_shared<Photo>();
            // The content is no real image; for the report it matters only whether the file is
            // there.
            std::ofstream(photoPath(i)) << "photo";
            photo->setPath(photoPath(i));
            camera->setPhoto(photo);
        }
        // Saved while all photos still exist, so their absence is met only at the load.
        ASSERT_TRUE(save(workspace, path("p.lkz")));
        for (std::size_t i = 0; i < c.removed; ++i)
            std::filesystem::remove(photoPath(i));
        const auto loaded = Workspace::create();
        testing::internal::CaptureStdout();
        const bool ok = load(loaded, path("p.lkz"));
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(ok) << log;
        // Skips the first line, which carries the varying load time, and requires the rest to be
        // exactly the report. With nothing missing, the rest is empty.
        EXPECT_EQ(log.substr(log.find('\n') + 1), c.expected) << log;
        std::filesystem::remove_all(path("photos"));
    }
}

// An unpacked open that another process's save runs beside reads again, up to five times: a read
// in which a file changed is never taken, nor is one refused for a file such a save was replacing
// refused outright; a read no try shows whole is refused naming the file that kept changing.
TEST_F(ProjectTaskTest, AnUnpackedOpenReadsAgainWhileAnotherSaveChangesItsFiles) {
    std::filesystem::create_directories(path("p"));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save(sampleWorkspace(), path("p/p.lkx")));
    testing::internal::GetCapturedStdout();
    const std::string document = path("p/p.lkx");
    const std::string frame = path("p/chunk3/frame0/frame.xml");
    const std::string goodFrame = readFile(frame);
    ASSERT_FALSE(goodFrame.empty());
    // Loaded before a hook is set, so it shows what an undisturbed read gives and serves as the
    // measure for the cases that open.
    const auto reference = Workspace::create();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(load(reference, document));
    testing::internal::GetCapturedStdout();
    // Replaced as a save replaces a file: a new file renamed over it.
    const auto replace = [](const std::string& file, const std::string& bytes) {
        { std::ofstream(file + ".new", std::ios::binary) << bytes; }
        // The rename swaps the whole file in one step, so a reader gets either the old file or the
        // new one. The document is replaced by its own bytes and still counts as changed, so equal
        // content does not hide a save.
        ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
    };
    struct Case {
        const char* name;
        // With 2, tries 0 and 1 see a replaced document and try 2 is undisturbed, so the open
        // succeeds after 3 reads. With 5 no try is left undisturbed.
        int changedReads;   // the first reads during which the document file is replaced
        bool damagesFrame;  // and the frame file is mid-way between two saves (not a frame)
        bool opens;
        int reads;
    };
    // No other process holds the commit lock in these cases, so five spoiled tries end in a
    // refusal with no further read.
    const Case cases[] = {
        {"unchanged", 0, false, true, 1},
        {"changed twice", 2, false, true, 3},
        {"a frame refused while the document changed", 1, true, true, 2},
        {"changed at every try", 5, false, false, 5},
        {"refused at every try", 5, true, false, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        TaskLoadProject::readHook = [&](int attempt) {
            reads = attempt + 1;
            if (attempt < c.changedReads) {
                replace(document, readFile(document));
                if (c.damagesFrame)
                    replace(frame, "<frame");
            } else {
                // Puts the good frame back before this try reads the frame files. A replacement at
                // this point does not spoil the read: the "unchanged" case makes one too and opens
                // on its first try.
                replace(frame, goodFrame);
            }
        };
        const auto workspace = Workspace::create();
        testing::internal::CaptureStdout();
        const bool opened = load(workspace, document);
        const std::string said = testing::internal::GetCapturedStdout();
        // The hook is static and refers to locals of this loop, so it must be cleared before they
        // go out of scope.
        TaskLoadProject::readHook = nullptr;
        // The refused cases end with a damaged frame on disk; the next case needs a good one.
        replace(frame, goodFrame);
        EXPECT_EQ(opened, c.opens) << said;
        EXPECT_EQ(reads, c.reads);
        if (c.opens) {
            EXPECT_EQ(describe(*workspace), describe(*reference)) << said;
        } else {
            EXPECT_NE(said.find("can't load project: " + document +
                                ": another save kept changing it while the project was read\n"),
                      std::string::npos)
                << said;
            // A refused unpacked open leaves the workspace empty, not holding what the last try
            // had read.
            EXPECT_EQ(workspace->chunkCount(), 0u);
        }
    }
}

// An unpacked open whose reads another process's save keeps changing waits for that save's commit
// lock, as a save waits, and reads once more while none can commit; a save that holds on past the
// wait refuses the open naming its holder.
TEST_F(ProjectTaskTest, AnUnpackedOpenThatMeetsASaveUnderWayWaitsForItOrNamesItsHolder) {
    std::filesystem::create_directories(path("p"));
    testing::internal::CaptureStdout();
    ASSERT_TRUE(save(sampleWorkspace(), path("p/p.lkx")));
    testing::internal::GetCapturedStdout();
    const std::string document = path("p/p.lkx");
    const std::chrono::milliseconds wait = commitLockWait();
    for (const bool letsGo : {false, true}) {
        SCOPED_TRACE(letsGo ? "the save lets go" : "the save holds on");
        // Two one-way signals: the child writes to ready once it has the lock, and the parent
        // writes to go when the child may release it.
        int ready[2], go[2];
        ASSERT_EQ(::pipe(ready), 0);
        ASSERT_EQ(::pipe(go), 0);
        const pid_t child = ::fork();
        // The lock must belong to another process to count as another save. The child leaves
        // through _exit, which skips the exit handlers and the flushing of output buffers copied
        // from the parent.
        if (child == 0) {
            {
                // The inner braces matter: the lock is released when its scope ends, while _exit
                // would run no destructor.
                const ProjectCommitLock lock(document, std::chrono::milliseconds(0));
                if (lock.held())
                    (void)!::write(ready[1], "r", 1);
                char c;
                (void)!::read(go[0], &c, 1);
            }
            ::_exit(0);
        }
        char c = 0;
        // Blocks until the child has the lock, so the load is sure to meet a save under way.
        ASSERT_EQ(::read(ready[0], &c, 1), 1) << "the child took the lock";
        // 120 seconds is only a ceiling, since the child lets go after the fifth read; 50
        // milliseconds keeps the case that must run out of patience short.
        setCommitLockWait(letsGo ? std::chrono::milliseconds(120000) : std::chrono::milliseconds(50));
        int reads = 0;
        // Replaced as the other save replaces it, at every read but one no save can commit in.
        TaskLoadProject::readHook = [&](int attempt) {
            reads = attempt + 1;
            std::string holder;
            // Once the load itself holds the commit lock the holder reads "this program". No other
            // save could commit then, so the hook leaves the file alone and that read can succeed.
            if (projectCommitHeld(document, &holder) && holder == "this program")
                return;
            const std::string bytes = readFile(document);
            { std::ofstream(document + ".new", std::ios::binary) << bytes; }
            ASSERT_EQ(std::rename((document + ".new").c_str(), document.c_str()), 0);
            // Try 4 is the fifth and last ordinary read. Releasing the child here means the load's
            // wait for the lock can end.
            if (letsGo && attempt == 4)
                (void)!::write(go[1], "g", 1);
        };
        const auto workspace = Workspace::create();
        testing::internal::CaptureStdout();
        const bool opened = load(workspace, document);
        const std::string said = testing::internal::GetCapturedStdout();
        TaskLoadProject::readHook = nullptr;
        (void)!::write(go[1], "g", 1);
        ::waitpid(child, nullptr, 0);
        // The pipes are closed only after the child is released and reaped. With the parent's own
        // read end still open, the last write to go cannot raise SIGPIPE even if the child has
        // already gone.
        for (const int fd : {ready[0], ready[1], go[0], go[1]})
            ::close(fd);
        setCommitLockWait(wait);
        EXPECT_EQ(opened, letsGo) << said;
        if (letsGo) {
            // Five reads that were changed, tries 0 to 4, and a sixth made under the commit lock.
            EXPECT_EQ(reads, 6);
            EXPECT_EQ(workspace->chunkCount(), sampleWorkspace()->chunkCount());
        } else {
            EXPECT_NE(said.find("can't load project: " + document + ": p.lkx is being saved by "),
                      std::string::npos)
                << said;
            // The child's process id shows that the message names the real holder of the lock.
            EXPECT_NE(said.find("(process " + std::to_string(child) + " on "), std::string::npos) << said;
        }
    }
}
