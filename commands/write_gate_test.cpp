// The write gate: the question over what exists, the families of blocks and side files, the
// refusal of the open project's own files, and the walk over every kind of the command table
// that writes files, run as a batch into folders where every file it would write exists.
#include "commands/write_gate.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>
#include <climits>

#include <gtest/gtest.h>
#include <QRegularExpression>

#include "commands/batch_list.h"
#include "commands/batch_parameter.h"
#include "commands/camera_scope_commands.h"
#include "commands/command_batch_process.h"
#include "commands/command_export_panorama.h"
#include "commands/command_kinds.h"
#include "commands/command_load_project.h"
#include "commands/command_types.h"
#include "commands/command_undistort_photos.h"
#include "commands/export_command.h"
#include "commands/export_scene_test_util.h"
#include "commands/writing_commands_test_util.h"
#include "document/document_store.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "exports/export_names.h"
#include "exports/export_tasks.h"
#include "exports/raster/raster_export_tasks.h"
#include "foundation/project_lock_test_util.h"
#include "project/archive_store.h"
#include "project/exchange_test_chunk.h"
#include "tasks/batch_task_records.h"
#include "tasks/task_project.h"

namespace write_gate_test {

namespace fs = std::filesystem;

using writing_commands_test::bytesOf;
using writing_commands_test::snapshot;
using writing_commands_test::writeFile;

class WriteGateTest : public ExportSceneTest {};

// A name's pattern, as the block families build theirs, matches that name alone, whatever
// characters of a regular expression it holds.
TEST(WriteGatePatterns, ALiteralPatternMatchesItsTextAlone) {
    const struct {
        std::string text, other;
    } cases[] = {
        {"blk.v2", "blkxv2"}, {"m(1)+[a]", "m1a"}, {"a|b", "a"},           {"x^y$", "xy"},
        {"c:\\d", "c:d"},     {"d{2}*?", "dd"},    {"é ü.tif", "é üxtif"},
    };
    for (const auto& c : cases) {
        const QRegularExpression pattern(
            QRegularExpression::anchoredPattern(QString::fromStdString(write_gate::literalPattern(c.text))));
        EXPECT_TRUE(pattern.match(QString::fromStdString(c.text)).hasMatch()) << c.text;
        EXPECT_FALSE(pattern.match(QString::fromStdString(c.other)).hasMatch()) << c.text;
    }
}

TEST_F(WriteGateTest, TheQuestionNamesEveryFileThatExistsAndThePhotosAmongThem) {
    const std::vector<std::string> many = [] {
        std::vector<std::string> names;
        for (int i = 0; i <= write_gate::kListed; ++i)
            names.push_back("/d/t" + std::to_string(i) + ".png");
        return names;
    }();
    std::string listed;
    for (int i = 0; i < write_gate::kListed; ++i)
        listed += "t" + std::to_string(i) + ".png\n";
    const struct {
        std::vector<std::string> existing, photos;
        QString text;
    } cases[] = {
        {{"/d/o.tif"}, {}, "o.tif already exists.\nDo you want to replace it?"},
        {{"/d/m.obj", "/d/m.mtl"},
         {},
         "These files already exist:\nm.obj\nm.mtl\nDo you want to replace them?"},
        {{"/p/IMG_1048.JPG"},
         {"/p/IMG_1048.JPG"},
         "IMG_1048.JPG already exists.\nIMG_1048.JPG is a photo of the open project.\nDo you want to replace "
         "it?"},
        {{"/p/a.jpg", "/p/b.jpg", "/p/c.txt"},
         {"/p/a.jpg", "/p/b.jpg"},
         "These files already exist:\na.jpg\nb.jpg\nc.txt\na.jpg, b.jpg are photos of the open project.\n"
         "Do you want to replace them?"},
        // Past the listed count the rest are counted, not dropped.
        {many,
         {},
         QString::fromStdString("These files already exist:\n" + listed + "and 1 more\n") +
             "Do you want to replace them?"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(write_gate::replaceQuestion(c.existing, c.photos), c.text);
}

// The files a Yes was for go with the network records of the exports that take them, by name in
// the folder of each record's output, so that a node may replace them; a record that names its
// own keeps them, other tasks, other folders and a No carry none. A path with a template is
// compared in the folder it expands to for each frame of the record.
TEST_F(WriteGateTest, AYesGoesWithTheNetworkRecordsOfTheExportsAsTheFilesItWasFor) {
    registerExportTasks();
    const auto workspace = Workspace::create();
    const std::shared_ptr<Chunk> labelled = Chunk::create();
    labelled->setLabel("other");
    const std::shared_ptr<Frame> frame = labelled->addFrame();
    ASSERT_TRUE(workspace->addChunk(labelled));
    fs::create_directories(dir_ / "other");
    writeFile(path("m.obj"), "model");
    writeFile(path("m.mtl"), "material");
    writeFile(path("m1.jpg"), "page");
    writeFile(path("other/o.mtl"), "material");
    WriteSet set;
    for (const char* name : {"m.obj", "m.mtl", "m1.jpg", "m2.jpg", "other/o.mtl"})
        set.add(path(name));
    const auto records = [&] {
        const auto at = [this](const std::string& name) {
            return TaskParams{{"path", TypedValue::fromString(path(name))}};
        };
        TaskParams own = at("m.obj");
        own["replace_files"] = TypedValue::fromString("x.mtl");
        std::vector<BatchTaskSpec> list = {{"ExportModel", at("m.obj")},
                                           {"ExportPoints", at("p.ply")},
                                           {"ExportModel", at("other/o.obj")},
                                           {"ExportModel", at("new/n.obj")},
                                           {"BuildModel", {}},
                                           {"ExportModel", own},
                                           {"ExportModel", at("{chunklabel}/o.obj"), {frame}},
                                           {"ExportModel", at("{chunklabel}x/o.obj"), {frame}}};
        write_gate::carryAgreement(list, workspace.get());
        std::vector<std::string> carried;
        for (const BatchTaskSpec& record : list)
            carried.push_back(
                record.params.count("replace_files") ? record.params.at("replace_files").toString() : "-");
        return carried;
    };
    for (const bool yes : {true, false}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        ui->questionAnswers = {yes};
        EXPECT_EQ(write_gate::approve(*ui, set, nullptr), yes);
        const std::vector<std::string> expected =
            yes ? std::vector<std::string>{"m.mtl|m.obj|m1.jpg",
                                           "m.mtl|m.obj|m1.jpg",
                                           "o.mtl",
                                           "-",
                                           "-",
                                           "x.mtl",
                                           "o.mtl",
                                           "-"}
                : std::vector<std::string>{"-", "-", "-", "-", "-", "x.mtl", "-", "-"};
        EXPECT_EQ(records(), expected);
    }
}

// A split raster writes "blk-<column>-<row>" blocks and no "blk.tif": the blocks, the world and
// pyramid files of that base are taken, no file of another base or kind.
TEST_F(WriteGateTest, ARasterTakesTheBlocksAndSideFilesOfItsBaseOnly) {
    std::vector<std::string> taken;
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 4; ++row)
            taken.push_back("blk-" + std::to_string(column) + "-" + std::to_string(row) + ".tif");
    taken.insert(taken.end(), {"blk-L2-0-1.png", "blk.tfw", "blk.prj"});
    const std::vector<std::string> left = {"blkx-0-0.tif", "blk-0-0.tif.bak", "blk-a-0.tif", "other.tif",
                                           "xblk-0-0.tif"};
    for (const std::string& name : taken)
        writeFile(path(name), "kept");
    for (const std::string& name : left)
        writeFile(path(name), "kept");
    std::set<std::string> found;
    for (const std::string& file :
         write_gate::existingFiles(export_command::rasterFiles(path("blk.tif"), false, true)))
        found.insert(fs::path(file).filename().string());
    EXPECT_EQ(found, std::set<std::string>(taken.begin(), taken.end()));

    // Not split: the image itself and its world file beside it.
    writeFile(path("o.tfw"), "kept");
    const WriteSet whole = export_command::rasterFiles(path("o.tif"), false, false);
    EXPECT_TRUE(whole.covers(path("o.tif")));
    EXPECT_EQ(write_gate::existingFiles(whole), std::vector<std::string>{path("o.tfw")});
    // Only the extensions the export writes are its files: a TIFF's name takes no PNG of its base,
    // and its world file only where world files are written.
    writeFile(path("p.png"), "a photo");
    writeFile(path("p.tfw"), "kept");
    for (const bool world : {false, true}) {
        const std::vector<std::string> written = raster_export::writtenExtensions(2, world, false);
        EXPECT_EQ(
            write_gate::existingFiles(export_command::rasterFiles(path("p.tif"), false, false, written)),
            world ? std::vector<std::string>{path("p.tfw")} : std::vector<std::string>{});
    }
    // A KMZ writes its archive alone.
    EXPECT_EQ(export_command::rasterFiles(path("o.kmz"), true, false).files,
              std::vector<std::string>{path("o.kmz")});
}

TEST_F(WriteGateTest, TheOpenProjectsFilesAreRefusedUnderAnySpelling) {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setPath(path("m11.lkz"));
    writeFile(path("m11.lkz"), "project");
    fs::create_symlink(path("m11.lkz"), path("link.lkz"));
    const std::pair<std::string, std::string> names[] = {
        {path("m11.lkz"), "m11.lkz"},
        {(dir_ / "." / "m11.lkz").string(), "m11.lkz"},
        {path("link.lkz"), "link.lkz (a link to " + fs::weakly_canonical(path("m11.lkz")).string() + ")"}};
    for (const auto& [name, shown] : names) {
        WriteSet set;
        set.add(path("other.ply"));
        set.add(name);
        EXPECT_EQ(write_gate::projectFileAmong(set, workspace.get()), name);
        ui->messages.clear();
        EXPECT_FALSE(write_gate::approve(*ui, set, workspace));
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Warning);
        EXPECT_EQ(
            ui->messages[0].text,
            QString::fromStdString(shown + " is a file of the open project and cannot be replaced. Choose "
                                           "another name."));
    }
    EXPECT_EQ(bytesOf(path("m11.lkz")), "project");

    // An unpacked project keeps its data in chunk folders beside its document file.
    workspace->setPath(path("p.lkx"));
    const struct {
        std::string name;
        bool refused;
    } unpacked[] = {{path("p.lkx"), true},
                    {path("chunk0/frame1/model.ply"), true},
                    {path("chunk12/chunk.xml"), true},
                    {path("chunkx/a.ply"), false},
                    {path("chunk0"), false},
                    {path("sub/chunk0/a.ply"), false},
                    {path("links/c12/chunk.xml"), true},  // through a link to a chunk folder
                    {path("links/c12/new.ply"), true},
                    {path("links/other/a.ply"), false}};
    fs::create_directories(path("chunk12"));
    fs::create_directories(path("links"));
    fs::create_directories(path("sub/other"));
    fs::create_directory_symlink(path("chunk12"), path("links/c12"));
    fs::create_directory_symlink(path("sub/other"), path("links/other"));
    for (const auto& c : unpacked) {
        WriteSet set;
        set.add(c.name);
        EXPECT_EQ(write_gate::projectFileAmong(set, workspace.get()).empty(), !c.refused) << c.name;
    }
    // A name ending in "/" is refused by its last folder, not by an empty name.
    WriteSet folder;
    folder.add(path("chunk0/frame1/"));
    EXPECT_EQ(write_gate::refusal(folder, workspace.get()),
              "frame1 is a file of the open project and cannot be replaced. Choose another name.");
    // A name ending in "." or ".." by the folder it resolves to.
    for (const char* name : {"chunk0/frame1/.", "chunk0/frame1/sub/..", "chunk0/frame1/sub/../"}) {
        WriteSet dotted;
        dotted.add(path(name));
        EXPECT_EQ(write_gate::refusal(dotted, workspace.get()),
                  "frame1 is a file of the open project and cannot be replaced. Choose another name.")
            << name;
    }
}

std::string hostName() {
    char name[256] = {};
    ::gethostname(name, sizeof name - 1);
    return name;
}

// What the gate says of the named file when another process holds heldFile open, that process named.
QString heldText(const std::string& named, const std::string& heldFile, const OtherProcessHolding& other) {
    const std::vector<ProjectHolder> holders = projectFileHolders(heldFile);
    return QString::fromStdString(fs::path(named).filename().string() + " is open in another window (" +
                                  (holders.empty() ? std::string("?") : holders.front().program) +
                                  ", process " + std::to_string(other.pid()) + " on " + hostName() +
                                  ") and cannot be replaced. Choose another name.");
}

// The same of a file in the chunk folders of the unpacked project heldFile.
QString heldFolderText(const std::string& named, const std::string& heldFile,
                       const OtherProcessHolding& other) {
    const std::vector<ProjectHolder> holders = projectFileHolders(heldFile);
    return QString::fromStdString(named + " lies in the folder of " + fs::path(heldFile).filename().string() +
                                  ", which is open in another window (" +
                                  (holders.empty() ? std::string("?") : holders.front().program) +
                                  ", process " + std::to_string(other.pid()) + " on " + hostName() +
                                  "), and cannot be written. Choose another name.");
}

// A file another process holds open (another window's project, the calibration program's, an
// unpacked project through a file in its chunk folders) or another document of this process holds
// is refused by name before any question, to a writer that asks and to a script alike; the open
// document's own lock is not another's.
TEST_F(WriteGateTest, AFileHeldOpenElsewhereIsRefusedByNameBeforeAnyQuestion) {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setPath(path("own.lkz"));
    writeFile(path("own.lkz"), "own");
    holdProjectFile(workspace.get(), path("own.lkz"));
    for (const char* name : {"t.lnz", "n11.lkx", "n11_chunk0_frame0.ply", "other.obj"})
        writeFile(path(name), "kept");
    writeFile(path("chunk0/frame0/model.ply"), "kept");
    // A file in the chunk folders of a held unpacked project, there or new, is named with the
    // project whose folder it is in; a name ending in "/" by its last folder.
    const std::string chunk0 = fs::weakly_canonical(path("chunk0")).string();
    const struct {
        const char* held;     // the file the other process holds
        const char* written;  // the file of the set it makes refused
        std::string named;    // the name in the refusal of a file in the held project's folder
    } cases[] = {{"t.lnz", "t.lnz", ""},
                 {"n11.lkx", "n11.lkx", ""},
                 {"n11.lkx", "chunk0/frame0/model.ply", "model.ply"},
                 {"n11.lkx", "chunk0/frame0/new.ply", "new.ply"},
                 {"n11.lkx", "chunk0/frame0/", "frame0"},
                 {"n11.lkx", "chunk0/frame0/.", "frame0"},
                 {"n11.lkx", "chunk0/frame0/sub/..", "frame0"},
                 // Through a link to a chunk or frame folder of the held project, named with it.
                 {"n11.lkx", "d/clink/chunk.xml", "chunk.xml in clink (a link to " + chunk0 + ")"},
                 {"n11.lkx", "d/clink/new.ply", "new.ply in clink (a link to " + chunk0 + ")"},
                 {"n11.lkx", "d/flink/model.ply", "model.ply in flink (a link to " + chunk0 + "/frame0)"},
                 {"t.lnz", "hl.lnz", ""}};  // a hard link of the held file
    fs::create_hard_link(path("t.lnz"), path("hl.lnz"));
    fs::create_directories(path("d"));
    fs::create_directory_symlink(path("chunk0"), path("d/clink"));
    fs::create_directory_symlink(path("chunk0/frame0"), path("d/flink"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const OtherProcessHolding other(path(c.held));
        ASSERT_TRUE(other.held());
        WriteSet set;
        set.add(path("other.obj"));
        set.add(path(c.written));
        ui->messages.clear();
        ui->questionAnswers = {true};
        EXPECT_FALSE(write_gate::approve(*ui, set, workspace));
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Warning);
        const QString expected = !c.named.empty() ? heldFolderText(c.named, path(c.held), other)
                                                  : heldText(c.written, path(c.held), other);
        EXPECT_EQ(ui->messages[0].text, expected);
        EXPECT_EQ(write_gate::refusal(set, workspace.get()), expected);
    }
    // Once the other has let go, the set is only asked about.
    WriteSet set;
    set.add(path("t.lnz"));
    ui->messages.clear();
    ui->questionAnswers = {false};
    EXPECT_FALSE(write_gate::approve(*ui, set, workspace));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Question);

    // Another document of this process; the open document's own lock is its own file's refusal.
    int script = 0;
    holdProjectFile(&script, path("t.lnz"));
    EXPECT_EQ(
        write_gate::refusal(set, workspace.get()),
        "t.lnz is open in another document of this program and cannot be replaced. Choose another name.");
    releaseProjectFile(&script);
    WriteSet own;
    own.add(path("own.lkz"));
    EXPECT_EQ(write_gate::heldFileAmong(own, workspace.get()).name, "");
    EXPECT_EQ(write_gate::refusal(own, workspace.get()), write_gate::projectRefusal(path("own.lkz")));
    releaseProjectFile(workspace.get());
    EXPECT_FALSE(fs::exists(path("chunk0/frame0/new.ply")));
    for (const char* name : {"t.lnz", "n11.lkx", "other.obj", "chunk0/frame0/model.ply"})
        EXPECT_EQ(bytesOf(path(name)), "kept") << name;
}

// Two outputs of one name, under any spelling, are refused before anything is asked or written.
TEST_F(WriteGateTest, ASetThatNamesOneFileTwiceIsRefused) {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    WriteSet set;
    set.add(path("a.jpg"));
    set.add(path("b.jpg"));
    set.add((dir_ / "sub" / ".." / "a.jpg").string());
    EXPECT_EQ(write_gate::repeatedFileAmong(set), (dir_ / "sub" / ".." / "a.jpg").string());
    EXPECT_FALSE(write_gate::approve(*ui, set, workspace));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Warning);
    EXPECT_EQ(ui->messages[0].text,
              "a.jpg would be written more than once, each output over the one before. Give each output a "
              "name of its own.");
    WriteSet distinct;
    distinct.add(path("a.jpg"));
    distinct.add(path("b.jpg"));
    EXPECT_EQ(write_gate::repeatedFileAmong(distinct), "");
}

// A name, or a path, with no room for what a writer adds while it writes is refused with the
// system's reason, the length and the longest that can be written; one byte shorter passes.
TEST_F(WriteGateTest, ANameOrPathTooLongToBeWrittenIsRefusedWithTheReason) {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const long nameMax = ::pathconf(dir_.c_str(), _PC_NAME_MAX);
    ASSERT_GT(nameMax, 20);
    const std::size_t longestName = std::size_t(nameMax) - write_gate::kLongerWhileWritten;
    // A path whose folder does not exist yet is measured by its nearest folder that does.
    const std::string name = std::string(100, 'm') + ".ply";
    const std::size_t longestPath = PATH_MAX - 1 - (9 + 100) - write_gate::kLongerWhileWritten;
    std::string deep = dir_.string();
    while (deep.size() + 1 + name.size() < longestPath)
        deep +=
            "/" + std::string(std::min<std::size_t>(200, longestPath - deep.size() - name.size() - 2), 'd');
    const std::string atPathLimit = deep + "/" + name;
    ASSERT_EQ(atPathLimit.size(), longestPath);
    const struct {
        std::string file;
        std::size_t length;  // 0: written
        std::size_t longest;
    } cases[] = {
        {path(std::string(longestName - 4, 'x') + ".obj"), 0, 0},
        {path(std::string(longestName - 3, 'x') + ".obj"), longestName + 1, longestName},
        {atPathLimit, 0, 0},
        {deep + "/m" + name, longestPath + 1, longestPath},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.size());
        WriteSet set;
        set.add(path("other.obj"));
        set.add(c.file);
        std::size_t length = 0, longest = 0;
        EXPECT_EQ(write_gate::tooLongFileAmong(set, &length, &longest), c.length ? c.file : std::string());
        EXPECT_EQ(length, c.length);
        EXPECT_EQ(longest, c.longest);
        ui->messages.clear();
        EXPECT_EQ(write_gate::approve(*ui, set, workspace), c.length == 0);
        if (c.length == 0) {
            EXPECT_TRUE(ui->messages.empty());
            continue;
        }
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Warning);
        const std::string named = fs::path(c.file).filename().string();
        const std::string expected =
            c.file.size() == c.length
                ? named + " can't be written: File name too long. Its path is " + std::to_string(c.length) +
                      " bytes long; at most " + std::to_string(c.longest) +
                      " can be written, since a file is written under a longer name first. Choose a shorter "
                      "name or folder."
                : named + " can't be written: File name too long. The name is " + std::to_string(c.length) +
                      " bytes long; at most " + std::to_string(c.longest) +
                      " can be written here, since a file is written under a longer name first. Choose a "
                      "shorter name.";
        EXPECT_EQ(ui->messages[0].text.toStdString(), expected);
        EXPECT_EQ(write_gate::refusal(set, workspace.get()).toStdString(), expected);
    }
}

// The open project's photos among the files, by name or as the same file under another name.
TEST_F(WriteGateTest, ThePhotosOfTheOpenProjectAreFoundByNameOrIdentity) {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> owner = workspace->createChunk();
    owner->addCamera();
    writeFile(path("photos/IMG_1048.JPG"), "photo");
    writeFile(path("out/IMG_1048.JPG"), "a copy");
    fs::create_symlink(path("photos/IMG_1048.JPG"), path("out/link.JPG"));
    for (const std::shared_ptr<Camera>& camera : owner->frame()->cameras()) {
        auto photo = std::make_shared<Photo>();
        photo->setPath(path("photos/IMG_1048.JPG"));
        camera->setPhoto(photo);
    }
    const std::vector<std::string> files = {path("out/IMG_1048.JPG"), path("out/link.JPG"),
                                            (dir_ / "out" / ".." / "photos" / "IMG_1048.JPG").string()};
    EXPECT_EQ(write_gate::photosAmong(files, workspace.get()),
              std::vector<std::string>(files.begin() + 1, files.end()));
    WriteSet set;
    for (const std::string& file : files)
        set.add(file);
    ui->questionAnswers = {false};
    EXPECT_FALSE(write_gate::approve(*ui, set, workspace));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].text,
              "These files already exist:\nIMG_1048.JPG\nlink.JPG\nIMG_1048.JPG\n"
              "link.JPG, IMG_1048.JPG are photos of the open project.\nDo you want to replace them?");
    EXPECT_EQ(bytesOf(path("photos/IMG_1048.JPG")), "photo");
}

// The batch jobs and what they are placed to write: every kind of the command table that writes
// files, each into a folder of its own.
class WritingCommandsTest : public ExportSceneTest {
protected:
    void SetUp() override {
        ExportSceneTest::SetUp();
        settings->setValue("main/batch_save_project", 0);
        workspace = Workspace::create();
        ASSERT_TRUE(workspace->addChunk(source.chunk));
        chunk = source.chunk;
        writing_commands_test::addProducts(*chunk, dir_ / "photos");
    }
    void TearDown() override {
        if (const std::shared_ptr<BatchList> list = CommandBatchProcess::programList())
            list->jobs.clear();
        ExportSceneTest::TearDown();
    }

    static BatchParameter* savePathRecord(const QList<BatchParameter*>& records) {
        return writing_commands_test::savePathRecord(records);
    }
    // A command of the kind placed to write into the folder; empty for a kind that writes no file.
    std::shared_ptr<AbstractCommand> placed(CommandType type, const fs::path& folder) {
        return writing_commands_test::placed(type, folder, *ui);
    }
    WriteSet named(AbstractCommand& command) {
        return writing_commands_test::named(command, workspace, chunk);
    }
    std::vector<fs::path> fill(AbstractCommand& command, const fs::path&) {
        return writing_commands_test::fill(named(command));
    }
    bool runBatch(const std::vector<std::shared_ptr<AbstractCommand>>& commands) {
        return writing_commands_test::runBatch(commands, *ui, workspace);
    }

    const exchange_test::ExchangeChunk source;
    std::shared_ptr<Workspace> workspace;
};

// A new kind that writes files must be walked: every row is either placed to write (by its batch
// record of a file to save, or by hand as its dialog places it) or listed as writing no file.
TEST_F(WritingCommandsTest, EveryKindOfTheTableIsWalkedOrWritesNoFile) {
    const std::set<CommandType> writesNoFile = {
        CommandType::AlignCameras,      CommandType::AlignChunks,          CommandType::AlignPhotos,
        CommandType::AnalyzePhotos,     CommandType::AssignPointClass,     CommandType::BatchImportCameras,
        CommandType::BuildDenseCloud,   CommandType::BuildModel,           CommandType::BuildTexture,
        CommandType::BuildPoints,       CommandType::ClassifyGroundPoints, CommandType::CloseHoles,
        CommandType::DecimateModel,     CommandType::DetectMarkers,        CommandType::ImportCameras,
        CommandType::ImportMarkers,     CommandType::ImportMasks,          CommandType::ImportModel,
        CommandType::ImportTexture,     CommandType::InvertMasks,          CommandType::LoadProject,
        CommandType::MergeChunks,       CommandType::OptimizeCameras,      CommandType::RefineMarkers,
        CommandType::ResetPointClasses, CommandType::SelectMaskedPoints,   CommandType::ThinPoints,
        CommandType::TrackMarkers,      CommandType::UploadModel,
    };
    for (int i = 0; i < kCommandTypeCount; ++i) {
        const CommandType type = CommandType(i);
        const bool walked = placed(type, dir_ / "kinds") != nullptr;
        EXPECT_NE(walked, writesNoFile.count(type) != 0)
            << commandTypeRow(type).name << (walked ? " writes files" : " is neither walked nor listed");
    }
}

// Each writing kind as a batch job, into a folder where every file it names exists: one question,
// No by the headless default, and every file as it was, with nothing new beside them.
TEST_F(WritingCommandsTest, NoLeavesEveryFileAWritingCommandWouldWriteAsItWas) {
    int walked = 0;
    for (int i = 0; i < kCommandTypeCount; ++i) {
        const CommandType type = CommandType(i);
        const fs::path folder = dir_ / commandTypeRow(type).name;
        const std::shared_ptr<AbstractCommand> command = placed(type, folder);
        if (!command)
            continue;
        SCOPED_TRACE(commandTypeRow(type).name);
        ++walked;
        const std::vector<fs::path> made = fill(*command, folder);
        ASSERT_FALSE(made.empty()) << "a writing kind names no file: it would pass the gate unasked";
        const auto before = snapshot(folder);
        ui->messages.clear();
        EXPECT_FALSE(runBatch({command}));
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Question);
        for (const fs::path& file : made)
            EXPECT_TRUE(ui->messages[0].text.contains(QString::fromStdString(file.filename().string())))
                << file << " not named in " << ui->messages[0].text.toStdString();
        EXPECT_EQ(snapshot(folder), before);
    }
    EXPECT_GT(walked, 0);
}

// Each writing kind as a batch job over a file another process holds open, after a save moved the
// open project onto one of its files (as a script's save or a batch save job moves it), and on two
// chunks whose outputs take the same names: one refusal naming the file, no question, and every
// file as it was.
TEST_F(WritingCommandsTest, EveryWritingCommandIsRefusedOverAHeldFileTheMovedProjectAndItsOwnNameTwice) {
    const std::shared_ptr<DocumentStore> previous = documentStore();
    registerProjectArchiveStore();
    std::vector<std::string> notTwice;
    int walked = 0;
    for (int i = 0; i < kCommandTypeCount; ++i) {
        const CommandType type = CommandType(i);
        const fs::path folder = dir_ / commandTypeRow(type).name;
        const std::shared_ptr<AbstractCommand> command = placed(type, folder);
        if (!command)
            continue;
        SCOPED_TRACE(commandTypeRow(type).name);
        ++walked;
        const std::vector<fs::path> made = fill(*command, folder);
        ASSERT_FALSE(made.empty());
        const std::string first = made.front().string();
        const QString firstName = QString::fromStdString(made.front().filename().string());
        auto before = snapshot(folder);
        {
            const OtherProcessHolding other(first);
            ASSERT_TRUE(other.held());
            ui->messages.clear();
            ui->questionAnswers = {true};
            EXPECT_FALSE(runBatch({command}));
            ASSERT_EQ(ui->messages.size(), 1u);
            EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Warning);
            EXPECT_TRUE(ui->messages[0].text.startsWith(firstName + " is open in another window ("))
                << ui->messages[0].text.toStdString();
        }
        EXPECT_EQ(snapshot(folder), before);
        {
            // The same file under another name, a hard link the other process holds.
            const fs::path link = folder / "held-link.lkz";
            fs::create_hard_link(first, link);
            const OtherProcessHolding other(link.string());
            ASSERT_TRUE(other.held());
            ui->messages.clear();
            ui->questionAnswers = {true};
            EXPECT_FALSE(runBatch({command}));
            ASSERT_EQ(ui->messages.size(), 1u);
            EXPECT_TRUE(ui->messages[0].text.startsWith(firstName + " is open in another window ("))
                << ui->messages[0].text.toStdString();
            fs::remove(link);
        }
        EXPECT_EQ(snapshot(folder), before);
        {
            // The log file this process appends to: its next lines would land in the output.
            written_names::setLogFile(first);
            ui->messages.clear();
            ui->questionAnswers = {true};
            EXPECT_FALSE(runBatch({command}));
            written_names::setLogFile(std::string());
            ASSERT_EQ(ui->messages.size(), 1u);
            EXPECT_EQ(
                ui->messages[0].text.toStdString(),
                made.front().filename().string() +
                    " is the log file this program appends its output to, and cannot be written. Choose "
                    "another name.");
        }
        EXPECT_EQ(snapshot(folder), before);

        // The project saved under the kind's first file: the gate guards the name it has now.
        TaskSaveProject save;
        save.path = first;
        testing::internal::CaptureStdout();
        const bool saved = save.applyToDocument(workspace, nullptr);
        const std::string log = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(saved) << log;
        ASSERT_EQ(workspace->path(), first);
        before = snapshot(folder);
        ui->messages.clear();
        ui->questionAnswers = {true};
        if (type == CommandType::SaveProject) {
            // Saving the project in place is the kind's own work: nothing to ask.
            EXPECT_TRUE(named(*command).empty());
        } else {
            EXPECT_FALSE(runBatch({command}));
            ASSERT_EQ(ui->messages.size(), 1u);
            EXPECT_EQ(ui->messages[0].text, write_gate::projectRefusal(first));
            EXPECT_EQ(snapshot(folder), before);
        }
        workspace->setPath(std::string());

        // Two chunks alike: a chunk's job names what the other's does.
        if (command->scope() != ChunkScope)
            continue;
        const std::shared_ptr<Chunk> twin = chunk->copy();
        ASSERT_TRUE(workspace->addChunk(twin));
        WriteSet both = command->filesToWrite(chunk);
        both.merge(command->filesToWrite(twin));
        ui->messages.clear();
        ui->questionAnswers = {true};
        const bool ran = runBatch({command});
        workspace->removeChunks({twin->key()});
        if (write_gate::repeatedFileAmong(both).empty()) {
            notTwice.push_back(commandTypeRow(type).name);
            continue;
        }
        EXPECT_FALSE(ran);
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Warning);
        EXPECT_TRUE(
            ui->messages[0].text.endsWith(" would be written more than once, each output over the "
                                          "one before. Give each output a name of its own."))
            << ui->messages[0].text.toStdString();
        EXPECT_EQ(snapshot(folder), before);
    }
    EXPECT_GT(walked, 0);
    EXPECT_EQ(notTwice, std::vector<std::string>()) << "kinds whose two chunks name no file alike";
    setDocumentStore(previous);
}

// A batch job that saves the project under another name moves what every writer guards, and so
// does reading the project back from that file as File > Open and Open Recent read it: after each,
// every writing kind is refused over the project's file, over a project another process holds and
// over one name twice.
TEST_F(WritingCommandsTest,
       AfterABatchSaveMovedTheProjectOrItWasOpenedEveryWriterIsRefusedBeforeAnyQuestion) {
    const std::shared_ptr<DocumentStore> previous = documentStore();
    registerProjectArchiveStore();
    TaskSaveProject first;
    first.path = path("own.lkz");
    testing::internal::CaptureStdout();
    ASSERT_TRUE(first.applyToDocument(workspace, nullptr)) << testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStdout();

    const std::shared_ptr<AbstractCommand> job = createCommand(CommandType::SaveProject, *ui);
    BatchParameter* record = savePathRecord(job->batchParameters());
    ASSERT_NE(record, nullptr);
    record->currentValue = QString::fromStdString(path("moved.lkz"));
    job->applyBatchParameters();
    ASSERT_TRUE(runBatch({job}));
    ASSERT_EQ(workspace->path(), path("moved.lkz"));
    EXPECT_FALSE(
        writing_commands_test::expectEveryWriterRefused(dir_ / "after batch save", *ui, workspace).empty());

    const std::shared_ptr<Workspace> opened = Workspace::create();
    CommandLoadProject open(path("moved.lkz"));
    open.setServices(*ui);
    ASSERT_TRUE(open.execDocument(opened));
    ASSERT_EQ(opened->path(), path("moved.lkz"));
    EXPECT_FALSE(writing_commands_test::expectEveryWriterRefused(dir_ / "after open", *ui, opened).empty());
    setDocumentStore(previous);
}

// Undistort with a file name pattern without a placeholder would write every photo into one file:
// refused, naming it, before anything is written; a pattern with one passes.
TEST_F(WritingCommandsTest, UndistortIntoOneNameForEveryPhotoIsRefused) {
    const std::shared_ptr<AbstractCommand> command = placed(CommandType::UndistortPhotos, dir_ / "u");
    auto& undistort = static_cast<CommandUndistortPhotos&>(*command);
    undistort.task_.path = (dir_ / "u" / "same.jpg").string();
    ASSERT_GT(named(*command).files.size(), 1u);
    fs::create_directories(dir_ / "u");
    EXPECT_FALSE(runBatch({command}));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Warning);
    EXPECT_EQ(ui->messages[0].text,
              "same.jpg would be written more than once, each output over the one before. Give each output a "
              "name of its own.");
    EXPECT_TRUE(fs::is_empty(dir_ / "u"));
    undistort.task_.path = (dir_ / "u" / "{filename}.jpg").string();
    EXPECT_TRUE(write_gate::repeatedFileAmong(named(*command)).empty());
}

// All writing kinds in one batch: one question naming them all, Yes, and no file changed or made
// that the question did not cover.
TEST_F(WritingCommandsTest, YesChangesOnlyTheFilesTheQuestionNamed) {
    std::vector<std::shared_ptr<AbstractCommand>> commands;
    WriteSet named;
    for (int i = 0; i < kCommandTypeCount; ++i) {
        const CommandType type = CommandType(i);
        const std::shared_ptr<AbstractCommand> command = placed(type, dir_ / commandTypeRow(type).name);
        if (!command)
            continue;
        fill(*command, dir_ / commandTypeRow(type).name);
        named.merge(this->named(*command));
        commands.push_back(command);
    }
    const fs::path untouched = dir_ / "ExportModel" / "notes.txt";
    writeFile(untouched, "mine");
    const auto before = snapshot(dir_);
    ui->messages.clear();
    ui->questionAnswers = {true};
    runBatch(commands);
    ASSERT_GE(ui->messages.size(), 1u);
    EXPECT_EQ(ui->messages[0].kind, HeadlessUiServices::MessageKind::Question);
    EXPECT_TRUE(ui->messages[0].text.startsWith("These files already exist:"));
    const auto after = snapshot(dir_);
    int changed = 0;
    for (const auto& [file, bytes] : after) {
        const auto was = before.find(file);
        if (was != before.end() && was->second == bytes)
            continue;
        ++changed;
        EXPECT_TRUE(named.covers(file)) << file << " changed or made, never named";
    }
    for (const auto& [file, bytes] : before)
        EXPECT_TRUE(after.count(file) || named.covers(file)) << file << " gone, never named";
    EXPECT_EQ(bytesOf(untouched), "mine");
    // The model export at least wrote over what it named: the file of each frame.
    for (const char* model : {"w1.obj", "w2.obj"}) {
        const fs::path file = dir_ / "ExportModel" / model;
        ASSERT_TRUE(before.count(file.string())) << file;
        EXPECT_NE(bytesOf(file), before.at(file.string())) << file;
    }
    EXPECT_GT(changed, 2);
}

// A Yes answers for the run it was given for: once that run ends, a task the process runs after it
// (a script's) keeps the material and pages the Yes was for and says so.
TEST_F(WritingCommandsTest, AYesEndsWithTheRunItWasGivenFor) {
    workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(scene(1, true, false)));
    const std::shared_ptr<AbstractCommand> command = createCommand(CommandType::ExportModel, *ui);
    BatchParameter* record = savePathRecord(command->batchParameters());
    ASSERT_NE(record, nullptr);
    record->currentValue = QString::fromStdString(path("y.obj"));
    command->applyBatchParameters();
    ui->questionAnswers = {true};
    ASSERT_TRUE(runBatch({command}));
    ASSERT_TRUE(fs::exists(path("y.mtl")));
    ui->messages.clear();
    ui->questionAnswers = {true};
    ASSERT_TRUE(runBatch({command}));
    ASSERT_EQ(ui->messages.size(), 1u);
    EXPECT_TRUE(ui->messages[0].text.startsWith("These files already exist:"))
        << ui->messages[0].text.toStdString();
    EXPECT_EQ(export_names::replacingAllowed(), std::vector<std::string>());
    writeFile(path("y.mtl"), "kept");
    const TaskExportModel& ran = static_cast<CommandExportModel&>(*command).task_;
    TaskExportModel later;
    later.path = ran.path;
    later.format = ran.format;
    later.texture_format = ran.texture_format;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(later.applyToFrame(workspace->chunks().front()->frame(), nullptr));
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("y.mtl already exists and the export would replace it beside"), std::string::npos)
        << printed;
    EXPECT_EQ(bytesOf(path("y.mtl")), "kept");
}

// A bare batch path gets the format's extension, a typed name loses its trailing spaces and dots,
// and the job over an existing file asks before the batch starts.
TEST_F(WritingCommandsTest, ABatchExportOverAnExistingFileAsksAndABarePathGetsItsExtension) {
    // One frame, so that the job writes the path itself, not numbered files.
    workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(scene(1, false, false)));
    writeFile(path("bp.obj"), "twelve bytes");
    for (const auto& [typed, written] :
         std::vector<std::pair<std::string, std::string>>{{path("bp.obj"), path("bp.obj")},
                                                          {path("bp"), path("bp.obj")},
                                                          {path("bp.obj. "), path("bp.obj")},
                                                          {path("bp."), path("bp.obj")}}) {
        SCOPED_TRACE(typed);
        const std::shared_ptr<AbstractCommand> command = createCommand(CommandType::ExportModel, *ui);
        BatchParameter* record = savePathRecord(command->batchParameters());
        ASSERT_NE(record, nullptr);
        record->currentValue = QString::fromStdString(typed);
        command->applyBatchParameters();
        EXPECT_EQ(static_cast<CommandExportModel&>(*command).task_.path, written);
        ui->messages.clear();
        EXPECT_FALSE(runBatch({command}));
        ASSERT_EQ(ui->messages.size(), 1u);
        EXPECT_EQ(ui->messages[0].text, "bp.obj already exists.\nDo you want to replace it?");
        EXPECT_EQ(bytesOf(path("bp.obj")), "twelve bytes");
        EXPECT_FALSE(fs::exists(path("bp")));
    }
}

}  // namespace write_gate_test
