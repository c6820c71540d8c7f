#include "commands/command_load_project.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "commands/command_save_project.h"
#include "commands/command_services_test_util.h"
#include "commands/command_types.h"
#include "commands/project_command_test_fixture.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "project/archive_test_util.h"
#include "project/xml_member_test_util.h"
#include "project/zip_writer.h"

namespace command_load_project_test {

namespace fs = std::filesystem;

class LoadProjectCommandTest : public ProjectCommandTest {
protected:
    void write(const std::string& name, const std::string& bytes) {
        fs::create_directories(fs::path(path(name)).parent_path());
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    void writeArchive(const std::string& name, const std::string& doc) {
        ZipWriter zip;
        ASSERT_TRUE(zip.open(path(name)));
        ASSERT_TRUE(zip.beginEntry("doc.xml", true) && zip.writeString(doc));
        ASSERT_TRUE(zip.close());
    }
    // Runs the command as the main window does, on a new empty document.
    bool load(const std::string& file, std::shared_ptr<Workspace>& workspace) {
        workspace = Workspace::create();
        CommandLoadProject command(file);
        command.setServices(*ui);
        testing::internal::CaptureStdout();
        const bool ok = command.execDocument(workspace);
        testing::internal::GetCapturedStdout();
        return ok;
    }
};

TEST_F(LoadProjectCommandTest, ProjectsOpenAndAnythingElseSaysCantOpenFile) {
    const std::string secret = path("secret.txt");
    write("secret.txt", "top secret words");
    const std::string external = "<?xml version=\"1.0\"?><!DOCTYPE document [<!ENTITY leak SYSTEM \"file://" +
                                 secret +
                                 "\">]><document version=\"1.1.0\"><chunks>&leak;</chunks></document>";
    const std::string laughs =
        "<?xml version=\"1.0\"?><!DOCTYPE document [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">"
        "<!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\"><!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\">]>"
        "<document version=\"1.1.0\"><chunks><chunk id=\"0\" path=\"&e;\"/></chunks></document>";
    const std::string network =
        "<?xml version=\"1.0\"?><!DOCTYPE document SYSTEM \"http://127.0.0.1:9/p.dtd\">"
        "<document version=\"1.1.0\"><chunks/></document>";
    {
        const std::shared_ptr<Workspace> sample = sampleWorkspace();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(served(*ui, CommandSaveProject(path("good.lkz"))).execDocument(sample));
        ASSERT_TRUE(served(*ui, CommandSaveProject(path("good.lkx"))).execDocument(sample));
        // Unpacked projects whose chunk or frame file is damaged: each read only when first used,
        // but refused at the open as the archive's members are.
        for (const char* name : {"cut_chunk", "deep_chunk", "cut_frame"}) {
            fs::create_directories(path(name));
            ASSERT_TRUE(
                served(*ui, CommandSaveProject(path(std::string(name) + "/p.lkx"))).execDocument(sample));
        }
        testing::internal::GetCapturedStdout();
    }
    // The first file of that name in the project's folder.
    const auto fileIn = [this](const std::string& folder, const std::string& name) {
        std::set<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(path(folder)))
            if (entry.path().filename() == name)
                found.insert(entry.path().string());
        EXPECT_FALSE(found.empty()) << folder << " " << name;
        return found.empty() ? std::string() : *found.begin();
    };
    const std::string cutChunk = fileIn("cut_chunk", "chunk.xml");
    const std::string deepChunk = fileIn("deep_chunk", "chunk.xml");
    const std::string cutFrame = fileIn("cut_frame", "frame.xml");
    {
        const std::string chunk = readFile(cutChunk);
        std::ofstream(cutChunk, std::ios::binary) << chunk.substr(0, chunk.size() / 2);
        const std::string deep = readFile(deepChunk);
        const size_t end = deep.rfind("</chunk>");
        std::ofstream(deepChunk, std::ios::binary)
            << deep.substr(0, end) + nestedElements(180000, "x") + deep.substr(end);
        const std::string frame = readFile(cutFrame);
        std::ofstream(cutFrame, std::ios::binary) << frame.substr(0, frame.size() / 2);
    }
    write("notes.txt", "just some words");
    write("broken.lkx", "<document version=\"1.1.0\"><chunks><chunk id=");
    write("external.lkx", external);
    write("laughs.LKX", laughs);
    writeArchive("broken.lkz", "<document version=\"1.1.0\"><chunks");
    writeArchive("external.lkz", external);
    writeArchive("laughs.lkz", laughs);
    writeArchive("network.lkz", network);
    fs::copy_file(path("good.lkz"), path("archive-named.lkx"));
    fs::copy_file(path("good.lkz"), path("noextension"));
    writeArchive("deep.lkz",
                 "<document version=\"1.1.0\">" + nestedElements(180000, "chunks") + "</document>");
    {
        // A directory whose end record claims 65,535 entries, the count that needs a zip64 record.
        writeArchive("claims.lkz", "<document version=\"1.1.0\"><chunks/></document>");
        std::string bytes = readFile(path("claims.lkz"));
        const size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
        ASSERT_NE(end, std::string::npos);
        bytes.replace(end + 8, 4, 4, '\xff');
        write("claims.lkz", bytes);
    }

    struct Case {
        const char* file;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"good.lkz", true},         {"good.lkx", true},           {"noextension", true},
        {"notes.txt", false},       {"gone.lkz", false},          {"gone.lkx", false},
        {"broken.lkx", false},      {"external.lkx", false},      {"laughs.LKX", false},
        {"broken.lkz", false},      {"external.lkz", false},      {"laughs.lkz", false},
        {"network.lkz", true},      {"archive-named.lkx", false}, {"deep.lkz", false},
        {"claims.lkz", false},      {"cut_chunk/p.lkx", false},   {"deep_chunk/p.lkx", false},
        {"cut_frame/p.lkx", false},
    };
    // The reasons the box's first line gives, where a case checks them.
    const std::map<std::string, std::string> reasons = {
        {"deep.lkz",
         "can't open project: " + path("deep.lkz") + ": doc.xml is damaged: elements nested deeper than 256"},
        {"claims.lkz", "can't open project: " + path("claims.lkz") + ": the archive's directory is damaged"},
        {"cut_chunk/p.lkx", "can't read " + cutChunk + ": the file is not XML"},
        {"deep_chunk/p.lkx",
         "can't read " + deepChunk + ": the file is damaged: elements nested deeper than 256"},
        {"cut_frame/p.lkx", "can't read " + cutFrame + ": the file is not XML"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ui->messages.clear();
        std::shared_ptr<Workspace> workspace;
        EXPECT_EQ(load(path(c.file), workspace), c.opens);
        if (c.opens) {
            EXPECT_TRUE(ui->messages.empty());
            EXPECT_EQ(workspace->path(), path(c.file));
            continue;
        }
        // The box names the file and why, before the failure.
        ASSERT_EQ(ui->messages.size(), 1u);
        const std::string text = warnings().at(0).toStdString();
        const std::string first = text.substr(0, text.find('\n'));
        EXPECT_NE(first.find(path(c.file) + ": "), std::string::npos) << text;
        EXPECT_EQ(first.find("can't "), first.find(path(c.file)) == 0 ? path(c.file).size() + 2 : 0) << text;
        EXPECT_EQ(text.substr(first.size()), "\nCan't open file") << text;
        const auto reason = reasons.find(c.file);
        if (reason != reasons.end()) {
            EXPECT_NE(first.find(reason->second), std::string::npos) << text;
        }
        // Nothing of the file, nor of the outside file it names, got into the document, and it
        // has no path a save could overwrite.
        EXPECT_EQ(workspace->chunkCount(), 0u);
        EXPECT_EQ(workspace->path(), "");
    }
    // The opened projects are the saved one.
    std::shared_ptr<Workspace> archive;
    std::shared_ptr<Workspace> unpacked;
    ASSERT_TRUE(load(path("good.lkz"), archive));
    ASSERT_TRUE(load(path("good.lkx"), unpacked));
    EXPECT_EQ(describe(*unpacked), describe(*archive));
    EXPECT_EQ(archive->chunkCount(), 3u);
}

// A project whose model member is damaged opens without the model, and the box names the file,
// the product and the member.
TEST_F(LoadProjectCommandTest, AProjectWithADamagedProductOpensAndSaysWhatWasLeftOut) {
    {
        const std::shared_ptr<Workspace> sample = sampleWorkspace();
        const auto model = MeshModel::create();
        model->mesh().vertices = {mesh_test::vertex(0, 0, 0), mesh_test::vertex(1, 0, 0),
                                  mesh_test::vertex(0, 1, 0)};
        model->mesh().faces = {mesh_test::face(0, 1, 2)};
        sample->chunk(0)->frameAt(0)->setModel(model);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(served(*ui, CommandSaveProject(path("p.lkz"))).execDocument(sample));
        testing::internal::GetCapturedStdout();
    }
    std::string bytes;
    {
        std::ifstream in(path("p.lkz"), std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The last byte of the model's data: the member then fails its CRC.
    const size_t name = bytes.find("model0.ply");
    ASSERT_NE(name, std::string::npos);
    const size_t next =
        std::min(bytes.find(std::string("PK\3\4", 4), name), bytes.find(std::string("PK\1\2", 4), name));
    ASSERT_NE(next, std::string::npos);
    bytes[next - 1] ^= 0x01;
    write("damaged.lkz", bytes);

    std::shared_ptr<Workspace> workspace;
    ASSERT_TRUE(load(path("damaged.lkz"), workspace));
    EXPECT_EQ(workspace->chunkCount(), 3u);
    EXPECT_FALSE(workspace->chunk(0)->frameAt(0)->peekModel());
    ASSERT_EQ(warnings().size(), 1u);
    EXPECT_EQ(warnings()[0].toStdString(),
              "can't load model: " + path("damaged.lkz") + ": member model0.ply is damaged");
}

TEST_F(LoadProjectCommandTest, UnpackedProjectFollowsTheServerOnlyWithAHostAndNeverGoesToIt) {
    {
        const std::shared_ptr<Workspace> sample = sampleWorkspace();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(served(*ui, CommandSaveProject(path("p.lkx"))).execDocument(sample));
        ASSERT_TRUE(served(*ui, CommandSaveProject(path("p.lkz"))).execDocument(sample));
        testing::internal::GetCapturedStdout();
    }
    settings->setValue("main/network_enable", true);
    std::shared_ptr<Workspace> workspace;
    // No host: no network dialog.
    EXPECT_TRUE(load(path("p.lkx"), workspace));
    EXPECT_EQ(ui->networkFollows, 0);
    EXPECT_EQ(workspace->chunkCount(), 3u);
    EXPECT_FALSE(served(*ui, CommandLoadProject(path("p.lkx"))).useNetwork(workspace));

    settings->setValue("main/network_host", "127.0.0.1");
    EXPECT_TRUE(load(path("p.lkx"), workspace));
    EXPECT_EQ(ui->networkFollows, 1);
    EXPECT_EQ(workspace->chunkCount(), 3u);
    // The user disconnects: an empty document, no message.
    ui->followAnswers = {false};
    EXPECT_FALSE(load(path("p.lkx"), workspace));
    EXPECT_EQ(ui->networkFollows, 2);
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_EQ(workspace->chunkCount(), 0u);
    EXPECT_EQ(workspace->path(), "");
    // An archive is never followed.
    EXPECT_TRUE(load(path("p.lkz"), workspace));
    EXPECT_EQ(ui->networkFollows, 2);
}

TEST_F(LoadProjectCommandTest, AppendAddsTheChunksOfALoadedArchive) {
    {
        const std::shared_ptr<Workspace> sample = sampleWorkspace();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(served(*ui, CommandSaveProject(path("more.lkz"))).execDocument(sample));
        testing::internal::GetCapturedStdout();
    }
    const std::shared_ptr<Workspace> current = Workspace::create();
    current->createChunk()->setLabel("Mine");
    // The batch editor builds the command by its id; the main window with the path.
    const std::shared_ptr<AbstractCommand> byId = createCommand(35);
    ASSERT_TRUE(byId);
    EXPECT_EQ(byId->scope(), DocumentScope);
    std::shared_ptr<Workspace> loaded;
    ASSERT_TRUE(load(path("more.lkz"), loaded));
    ASSERT_TRUE(current->append(loaded));
    ASSERT_EQ(current->chunkCount(), 4u);
    EXPECT_EQ(current->chunk(0)->label(), "Mine");
    EXPECT_EQ(current->chunk(1)->label(), "Alpha");
    EXPECT_EQ(current->chunk(3)->label(), "Gamma");
}

}  // namespace command_load_project_test
