#include "project/xml_declarations.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/output_tap.h"
#include "project/archive_reader.h"
#include "project/archive_test_util.h"
#include "project/archive_writer.h"
#include "project/calibration_xml.h"
#include "project/exchange_xml_reader.h"
#include "project/exchange_xml_writer.h"
#include "project/full_project_test_util.h"
#include "project/ground_control_xml.h"
#include "project/unpacked_frame_file.h"
#include "project/unpacked_project.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace {

namespace fs = std::filesystem;

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The text with the first `before` at or after `anchor` replaced by `after`; every one of them
// with `all`.
std::string replaced(std::string text, const std::string& anchor, const std::string& before,
                     const std::string& after, bool all = false) {
    size_t at = text.find(before, text.find(anchor));
    EXPECT_NE(at, std::string::npos) << anchor << " / " << before;
    while (at != std::string::npos) {
        text.replace(at, before.size(), after);
        at = all ? text.find(before, at + after.size()) : std::string::npos;
    }
    return text;
}

// One damage of the kinds: where in the chunk's elements it is made (in an unpacked
// project the chunk file, else its first frame's file), and what the declaration says of it.
struct Damage {
    const char* what;
    bool inFrame;
    const char* anchor;
    const char* before;
    const char* after;
    const char* fault;
    bool all = false;
};

const Damage kDamages[] = {
    {"rotation of 8", false, "<rotation>", "0.0000000000000000e+000 1.0000000000000000e+000</rotation>",
     "1.0000000000000000e+000</rotation>", "element rotation: 8 numbers where 9 are needed"},
    {"translation of 2", false, "<translation>", "1.2000000000000000e+002</translation>", "</translation>",
     "element translation: 2 numbers where 3 are needed"},
    {"blank before an exponent", false, "<rotation>", "-1.0000000000000000e+000", "-1.0000000000000000 +000",
     "element rotation: 10 numbers where 9 are needed"},
    {"region center of 2", false, "<center>", " 3.0000000000000000e+000</center>", "</center>",
     "element center: 2 numbers where 3 are needed"},
    {"region R of 8", false, "<R>", " 1.0000000000000000e+000</R>", "</R>",
     "element R: 8 numbers where 9 are needed"},
    {"camera transform of 15", false, "<camera id=", " 1.0000000000000000e+000</transform>", "</transform>",
     "element transform: 15 numbers where 16 are needed"},
    {"scale renamed", false, "<transform>", "scale>", "scalf>", "element transform: element scalf is unknown",
     true},
    {"sensor 7 of none", false, "<camera id=\"4\"", "sensor_id=\"1\"", "sensor_id=\"7\"",
     "element camera, attribute sensor_id: \"7\" names no sensor"},
    {"camera claimed twice", true, "<cameras>", "camera_id=\"3\"", "camera_id=\"1\"",
     "element camera, attribute camera_id: \"1\" is given twice"},
    {"depth map of camera \"\"", true, "<depth_map", "camera_id=\"2\"", "camera_id=\"\"",
     "element depth_map, attribute camera_id: \"\" is not an integer"},
    {"projections of camera \"abc\"", true, "<projections", "camera_id=\"2\"", "camera_id=\"abc\"",
     "element projections, attribute camera_id: \"abc\" is not an integer"},
    {"dense points renamed", true, "<dense_cloud>", "<points ", "<pointz ",
     "element dense_cloud: element points is missing"},
    {"tracks renamed", true, "<point_cloud>", "<tracks ", "<trackz ",
     "element point_cloud: element trackz is unknown"},
    {"mesh renamed", true, "<model>", "<mesh ", "<mesk ", "element model: element mesh is missing"},
};

class DeclaredFormatsTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }

    // The archive at `from` with its doc.xml replaced, written to `to`.
    static void rewriteArchive(const std::string& from, const std::string& to, const std::string& doc) {
        XMLDocument parsed;
        ASSERT_TRUE(parsed.parse(memberText(from, "doc.xml")));
        ZipReader zip;
        ASSERT_TRUE(zip.openArchive(from));
        ZipWriter out;
        ASSERT_TRUE(out.open(to));
        ASSERT_TRUE(out.beginEntry("doc.xml", true) && out.writeString(doc));
        std::set<std::string> copied;
        std::vector<const XMLDocument::Node*> pending{parsed.root.get()};
        while (!pending.empty()) {
            const XMLDocument::Node* node = pending.back();
            pending.pop_back();
            for (const XMLDocument::NodePtr& child : node->children)
                pending.push_back(child.get());
            const std::string name = node->attribute("path", "");
            if (name.empty() || !zip.contains(name) || !copied.insert(name).second)
                continue;
            std::string bytes;
            ASSERT_TRUE(zip.open(name) && zip.readString(bytes, zip.entrySize(name)));
            zip.closeEntry();
            ASSERT_TRUE(out.beginEntry(name, true) && out.writeString(bytes));
        }
        ASSERT_TRUE(out.close());
    }

    std::shared_ptr<DocumentStore> previous_;
};

// The damages, each made once in a project archive's doc.xml and once in an unpacked
// project's chunk or frame file: every one refuses what holds it with a line naming the file,
// the element and the reason, where it was read with a value left out, shifted or filled in.
TEST_F(DeclaredFormatsTest, DamagedListsNamesAndIdsAreRefusedInBothLayouts) {
    const std::string archive = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(everyKindWorkspace(path("photos")), archive, nullptr));
    const std::string doc = memberText(archive, "doc.xml");
    const std::shared_ptr<Workspace> unpacked = everyKindWorkspace(path("photos"));
    unpacked->setPath(path("lkx/project.lkx"));
    fs::create_directories(path("lkx"));
    ASSERT_TRUE(unpacked->save(nullptr));
    const std::string chunkFile = path("lkx/chunk0/chunk.xml");
    const std::string frameFile = path("lkx/chunk0/frame0/frame.xml");
    const std::string chunkText = readFile(chunkFile);
    const std::string frameText = readFile(frameFile);

    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.what);
        const std::string damaged = path("damaged.lkz");
        rewriteArchive(archive, damaged, replaced(doc, d.anchor, d.before, d.after, d.all));
        ProjectArchiveReader reader(Workspace::create());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.load(damaged, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("can't open project: doc.xml is damaged: ") + d.fault + "\n");

        const std::string& file = d.inFrame ? frameFile : chunkFile;
        writeText(file, replaced(d.inFrame ? frameText : chunkText, d.anchor, d.before, d.after, d.all));
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        const OutputTap tap;
        ASSERT_TRUE(workspace->open(path("lkx/project.lkx")));
        bool loaded = workspace->chunk(0)->load();
        for (const std::shared_ptr<Frame>& frame : workspace->chunk(0)->frames())
            loaded = loaded && frame->load();
        EXPECT_FALSE(loaded);
        EXPECT_NE(joined(tap.lines()).find("can't read " + file + ": the file is damaged: " + d.fault + "\n"),
                  std::string::npos)
            << joined(tap.lines());
        writeText(chunkFile, chunkText);
        writeText(frameFile, frameText);
    }

    // A renamed frame of the unpacked chunk file: the chunk is not opened without its cameras.
    writeText(chunkFile, replaced(chunkText, "<frames", "<frame id=\"0\"", "<framf id=\"0\""));
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const OutputTap tap;
    ASSERT_TRUE(workspace->open(path("lkx/project.lkx")));
    EXPECT_FALSE(workspace->chunk(0)->load());
    EXPECT_NE(joined(tap.lines()).find("element frames: element framf is unknown"), std::string::npos)
        << joined(tap.lines());
}

// The cameras file holds the chunk's sensors, cameras, transform and region as the project does:
// the same damages are refused, naming the element, and the target keeps its cameras.
TEST_F(DeclaredFormatsTest, DamagedCamerasFilesAreRefused) {
    const std::shared_ptr<Chunk> source = everyKindWorkspace(path("photos"))->chunk(0);
    std::ostringstream written;
    ASSERT_TRUE(ChunkXmlWriter().writeCameras(written, source));
    const std::string text = written.str();
    for (const Damage& d : kDamages) {
        if (d.inFrame)
            continue;
        SCOPED_TRACE(d.what);
        const std::shared_ptr<Chunk> target = everyKindWorkspace(path("photos"))->chunk(0);
        const matrix4d pose = target->camera(4)->transform();
        std::istringstream in(replaced(text, d.anchor, d.before, d.after, d.all));
        ChunkXmlReader reader;
        EXPECT_FALSE(reader.readCameras(in, target, &resetForCameraImport));
        EXPECT_EQ(reader.valueFault(), d.fault);
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(target->camera(4)->transform()[k], pose[k]);
    }
    std::istringstream good(text);
    EXPECT_TRUE(ChunkXmlReader().readCameras(good, everyKindWorkspace(path("photos"))->chunk(0),
                                             &resetForCameraImport));
}

}  // namespace
