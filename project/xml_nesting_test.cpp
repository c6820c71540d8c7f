// Every XML reader of the project library parses a file nested as deep as the parser's bound and
// refuses one nested deeper, naming the file and the reason, without recursing once per level
// (200,000 levels would overflow the stack). No format declares such nesting: a file the parser
// takes is refused by its declaration, for the first nested element.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/output_tap.h"
#include "project/archive_reader.h"
#include "project/calibration_xml.h"
#include "project/exchange_xml_reader.h"
#include "project/ground_control_xml.h"
#include "project/unpacked_project.h"
#include "project/xml_member_test_util.h"
#include "project/zip_writer.h"

namespace {

class XmlNestingTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }
    std::shared_ptr<DocumentStore> previous_;
};

void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// One reader: the text around the nested elements (its root is the first level), and how the
// reader takes the file at a path: whether it read it, and what it said.
struct Reader {
    const char* label;
    const char* file;
    std::string head;
    std::string tail;
    std::function<bool(const std::string& path, std::string& said)> read;
    // The refusal of a file nested too deep, given the file's path; empty for readers that only
    // return false.
    std::function<std::string(const std::string& path)> refusal;
};

// A chunk with its one frame, as the readers find it in a project.
std::shared_ptr<Chunk> chunkWithFrame() {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    chunk->addFrame();
    return chunk;
}

std::vector<Reader> readers() {
    const std::string deep = "is damaged: elements nested deeper than 256";
    return {
        {"project archive", "p.lkz", "<document version=\"1.1.0\"><chunks/>", "</document>",
         [](const std::string& path, std::string& said) {
             const std::string member = [&path] {
                 std::ifstream in(path, std::ios::binary);
                 return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
             }();
             const std::string archive = path + ".zip";
             ZipWriter zip;
             EXPECT_TRUE(zip.open(archive) && zip.beginEntry("doc.xml", true) && zip.writeString(member) &&
                         zip.close());
             ProjectArchiveReader reader(Workspace::create());
             const OutputTap tap;
             const bool ok = reader.load(archive, nullptr);
             said = joined(tap.lines());
             return ok;
         },
         [deep](const std::string& file) {
             return "can't open project: " + file + ".zip: doc.xml " + deep + "\n";
         }},
        {"unpacked project", "p.lkx", "<document version=\"1.1.0\"><chunks next_id=\"0\"/>", "</document>",
         [](const std::string& path, std::string& said) {
             const std::shared_ptr<Workspace> workspace = Workspace::create();
             workspace->setPath(path);
             workspace->setLoaded(false);
             const OutputTap tap;
             const bool ok = workspace->load();
             said = joined(tap.lines());
             return ok;
         },
         [deep](const std::string& path) { return "can't read " + path + ": the file " + deep + "\n"; }},
        {"cameras", "cameras.xml", "<document version=\"1.1.0\"><chunk/>", "</document>",
         [deep](const std::string& path, std::string& said) {
             std::ifstream in(path, std::ios::binary);
             ChunkXmlReader reader;
             const bool ok = reader.readCameras(in, chunkWithFrame());
             said = reader.parseResult() == XMLDocument::ParseResult::TooDeep ? deep : reader.valueFault();
             return ok;
         },
         [deep](const std::string&) { return deep; }},
        {"ground control", "gc.xml", "<ground_control>", "</ground_control>",
         [](const std::string& path, std::string& said) {
             std::ifstream in(path, std::ios::binary);
             const OutputTap tap;
             const bool ok = loadReferenceXml(in, chunkWithFrame());
             said = joined(tap.lines());
             return ok;
         },
         nullptr},
        {"calibration", "calibration.xml", "<calibration><fx>1000</fx><fy>1000</fy>", "</calibration>",
         [](const std::string& path, std::string& said) {
             std::ifstream in(path, std::ios::binary);
             Calibration calibration;
             return readCalibrationXml(in, calibration, nullptr, &said);
         },
         nullptr},
    };
}

TEST_F(XmlNestingTest, EveryReaderTakesTheBoundAndRefusesDeeperTrees) {
    for (const Reader& reader : readers()) {
        for (const size_t depth : kNestingDepths) {
            SCOPED_TRACE(std::string(reader.label) + " at " + std::to_string(depth));
            const std::string file = path(reader.file);
            // The root is the first level.
            writeText(file, reader.head + nestedElements(depth - 1, "x") + reader.tail);
            std::string said;
            EXPECT_FALSE(reader.read(file, said));
            if (depth <= 256) {
                EXPECT_NE(said.find(": element x is unknown"), std::string::npos) << said;
            } else if (reader.refusal) {
                EXPECT_EQ(said, reader.refusal(file));
            }
        }
    }
}

}  // namespace
