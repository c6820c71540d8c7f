#include "project/archive_reader.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "crs/coordinate_system.h"
#include "document/document_store.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/image_properties.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/output_tap.h"
#include "project/archive_test_util.h"
#include "project/full_project_test_util.h"
#include "project/savable_values.h"
#include "project/unpacked_project.h"
#include "project/xml_member_test_util.h"
#include "project/zip_archive.h"
#include "project/zip_stream.h"
#include "project/zip_writer.h"

namespace {

class ProjectArchiveReaderTest : public TempFolderTest {
protected:
    // An archive with the given members, in order.
    std::string archive(const std::string& name,
                        const std::vector<std::pair<std::string, std::string>>& members) {
        const std::string file = path(name);
        ZipWriter zip;
        EXPECT_TRUE(zip.open(file));
        for (const auto& member : members)
            EXPECT_TRUE(zip.beginEntry(member.first, true) && zip.writeString(member.second));
        EXPECT_TRUE(zip.close());
        return file;
    }
    std::string docArchive(const std::string& doc) { return archive("doc.lkz", {{"doc.xml", doc}}); }

    // A workspace with one chunk, bound to a path, so that an untouched workspace shows.
    std::shared_ptr<Workspace> boundWorkspace() {
        const auto workspace = Workspace::create();
        workspace->addChunkWithKey(5)->setLabel("Mine");
        workspace->setPath("/good/project.lkz");
        workspace->meta()->setValue("k", "v");
        return workspace;
    }
    void expectUntouched(const Workspace& workspace) {
        EXPECT_EQ(workspace.chunkKeys(), (std::set<int32_t>{5}));
        EXPECT_EQ(workspace.path(), "/good/project.lkz");
        EXPECT_EQ(metaText(*workspace.meta()), "k=v;");
    }
};

}  // namespace

TEST_F(ProjectArchiveReaderTest, NewerVersionsAreRefusedWithTheRequiredLineOthersRead) {
    struct Case {
        const char* root;
        const char* printed;
    };
    const Case cases[] = {
        {"<document version=\"1.2.0\">", "Lumakorde version 1.2.0 or later is required to open this file.\n"},
        {"<document version=\"2\">", "Lumakorde version 2 or later is required to open this file.\n"},
        {"<document version=\"1.1.1\">", "Lumakorde version 1.1.1 or later is required to open this file.\n"},
        // The current version holds its chunks in "chunks" and nothing undeclared.
        {"<document version=\"1.1.0\">",
         "can't open project: doc.xml is damaged: element document: element chunk is unknown\n"},
        {"<document version=\"0.8.5\">", ""},
        // A document without its version is damaged, not read by some version's rules.
        {"<document version=\"\">",
         "can't open project: doc.xml is damaged: element document: attribute version is missing\n"},
        {"<document>",
         "can't open project: doc.xml is damaged: element document: attribute version is missing\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        const std::string file = docArchive(
            std::string(c.root) +
            "<chunk label=\"Read\"/><unknown/><meta><property name=\"a\" value=\"b\"/></meta></document>");
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        testing::internal::CaptureStdout();
        const bool ok = reader.load(file, nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string(c.printed).rfind("can't", 0) == 0 ? namingArchive(c.printed, file) : c.printed);
        EXPECT_EQ(ok, std::string(c.printed).empty());
        if (!ok) {
            expectUntouched(*workspace);
            continue;
        }
        ASSERT_EQ(workspace->chunkCount(), 1u);
        EXPECT_EQ(workspace->chunk(0)->label(), "Read");
        EXPECT_EQ(workspace->path(), file);
        EXPECT_EQ(metaText(*workspace->meta()), "a=b;");
    }
}

TEST_F(ProjectArchiveReaderTest, BrokenArchivesFailBeforeTheWorkspaceIsTouched) {
    const std::string valid =
        "<document version=\"1.1.0\"><chunks next_id=\"1\"><chunk id=\"0\"/></chunks></document>";
    const std::string files[] = {
        archive("nodoc.lkz", {{"mask0.png", "x"}}),
        archive("emptydoc.lkz", {{"doc.xml", ""}}),
        archive("malformed.lkz", {{"doc.xml", "<document version=\"1.1.0\"><chunk></document>"}}),
        archive("wrongroot.lkz", {{"doc.xml", "<project/>"}}),
        path("missing.lkz"),
        [&] {
            std::ofstream(path("notzip.lkz")) << valid;
            return path("notzip.lkz");
        }(),
    };
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        EXPECT_FALSE(reader.load(file, nullptr));
        expectUntouched(*workspace);
    }
    const auto workspace = boundWorkspace();
    EXPECT_TRUE(ProjectArchiveReader(workspace).load(archive("upper.lkz", {{"DOC.XML", valid}}), nullptr))
        << "member names match without regard to case";
    EXPECT_EQ(workspace->chunkKeys(), (std::set<int32_t>{0}));
}

TEST_F(ProjectArchiveReaderTest, OldLayoutChunksGetNewKeysTheActiveMarkAndRepairedRegions) {
    const std::string doc =
        "<document version=\"1.0.0\">"
        "<chunk label=\"First\" enabled=\"false\"><region><center>1 1 1</center><size>2 2 2</size>"
        "<R>1 0 0 0 -1 0 0 0 -1</R></region></chunk>"  // det = 1: kept
        "<chunk active=\"true\"><region><center>0 0 0</center><size>1 2 3</size>"
        "<R>1 0 0 0 1 0 0 0 -1</R></region>"  // det = -1: middle row negated
        "<transform>2 0 0 1 0 2 0 2 0 0 2 3 0 0 0 1</transform><frames/></chunk>"
        "<chunk label=\"Zero\" enabled=\"yes\"><region><center>0 0 0</center><size>0 0 0</size>"
        "<R>1 0 0 0 1 0 0 0 1</R></region></chunk>"
        "<assembly/></document>";
    const auto workspace = Workspace::create();
    workspace->createChunk();
    workspace->createChunk();  // keys 0 and 1 are used up
    ProjectArchiveReader reader(workspace);
    ASSERT_TRUE(reader.load(docArchive(doc), nullptr));
    ASSERT_EQ(workspace->chunkCount(), 4u);
    EXPECT_EQ(workspace->chunk(3)->label(), "Merged model");
    EXPECT_EQ(workspace->chunk(3)->key(), 5);
    const auto first = workspace->chunk(0);
    const auto second = workspace->chunk(1);
    const auto third = workspace->chunk(2);
    EXPECT_EQ(first->key(), 2);
    EXPECT_EQ(first->label(), "First");
    EXPECT_FALSE(first->isEnabled());
    EXPECT_EQ(second->label(), "Chunk 2") << "unlabelled chunks are numbered in file order";
    EXPECT_TRUE(third->isEnabled());
    EXPECT_EQ(workspace->activeChunkRef(), second);

    EXPECT_EQ(first->frameBase()->region().rotation[4], -1);
    const Region& mirrored = second->frameBase()->region();
    EXPECT_EQ(mirrored.rotation[4], -1);
    EXPECT_EQ(mirrored.rotation[8], -1);
    EXPECT_TRUE(third->frameBase()->region().isNull());

    // A full transform without a system gets the local one.
    EXPECT_TRUE(second->hasFullReference());
    EXPECT_EQ(second->crs().name(), "Local Coordinates");
}

TEST_F(ProjectArchiveReaderTest, CurrentChunksKeepKeysAndRejectedElementsLeaveFieldsAlone) {
    const std::string doc =
        "<document version=\"1.1.0\"><chunks next_id=\"4\" active_id=\"3\">"
        "<chunk id=\"3\" label=\"A\"><transform><rotation>1 0 0 0 1 0 0 0 1</rotation></transform>"
        "<reference>not a system</reference>"
        "<meta><property name=\"depth/duration\" value=\"9\"/><property name=\"depth/other\" "
        "value=\"1\"/></meta>"
        "</chunk><chunk id=\"1\" label=\"B\"/><chunk label=\"C\"/></chunks></document>";
    const auto workspace = Workspace::create();
    ProjectArchiveReader reader(workspace);
    const std::string file = docArchive(doc);
    ASSERT_TRUE(reader.load(file, nullptr));
    EXPECT_EQ(workspace->chunkKeys(), (std::set<int32_t>{1, 3, 4}));
    EXPECT_EQ(workspace->chunkByKey(4)->label(), "C") << "a chunk without id takes the next key";
    EXPECT_EQ(workspace->nextChunkKey(), 5);
    EXPECT_EQ(workspace->activeChunkKey(), 3);
    const auto a = workspace->chunkByKey(3);
    EXPECT_TRUE(a->frameBase()->transform().rotationSet);
    EXPECT_FALSE(a->crs().isGeographic() || a->crs().isProjected());
    EXPECT_EQ(reader.leftOut(),
              std::vector<std::string>{"can't load the coordinate system of chunk A: " + file +
                                       ": doc.xml: element reference: the text is no coordinate system"});
    // A list of the wrong length is no rotation: the document is refused, not read without it.
    const size_t nine = doc.find("0 1</rotation>");
    ProjectArchiveReader refusing(Workspace::create());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(refusing.load(docArchive(doc.substr(0, nine) + doc.substr(nine + 2)), nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't open project: " + file +
                  ": doc.xml is damaged: element rotation: 8 numbers where 9 are needed\n");
    EXPECT_EQ(metaText(*a->meta()), "depth/other=1;") << "the frames' depth keys leave the chunk";
}

TEST(ProjectArchiveReader, FrameAtOrCreateAddsFramesUpToTheIndex) {
    const auto chunk = Chunk::create();
    const auto third = ProjectArchiveReader::frameAtOrCreate(*chunk, 2);
    ASSERT_EQ(chunk->frameCount(), 3u);
    EXPECT_EQ(third, chunk->frameAt(2));
    EXPECT_EQ(ProjectArchiveReader::frameAtOrCreate(*chunk, 0), chunk->frameAt(0));
    EXPECT_EQ(chunk->frameCount(), 3u);
}

namespace {

// Where an entry lies in an archive's bytes, from its central directory record.
struct EntryLayout {
    std::string name;
    size_t central = 0;  // the directory record
    size_t data = 0;     // the first byte of its data
    size_t compressed = 0;
};

uint32_t le(const std::string& bytes, size_t at, int width) {
    uint32_t value = 0;
    for (int k = width - 1; k >= 0; --k)
        value = (value << 8) | uint8_t(bytes[at + size_t(k)]);
    return value;
}

std::vector<EntryLayout> layoutOf(const std::string& bytes) {
    std::vector<EntryLayout> entries;
    const size_t end = bytes.rfind(std::string("PK\5\6", 4));
    const uint32_t count = le(bytes, end + 10, 2);
    size_t at = le(bytes, end + 16, 4);
    for (uint32_t i = 0; i < count; ++i) {
        EntryLayout entry;
        entry.central = at;
        const uint32_t nameLength = le(bytes, at + 28, 2);
        entry.name = bytes.substr(at + 46, nameLength);
        entry.compressed = le(bytes, at + 20, 4);
        const size_t local = le(bytes, at + 42, 4);
        entry.data = local + 30 + le(bytes, local + 26, 2) + le(bytes, local + 28, 2);
        at += 46 + nameLength + le(bytes, at + 30, 2) + le(bytes, at + 32, 2);
        entries.push_back(entry);
    }
    return entries;
}

EntryLayout entryNamed(const std::string& bytes, const std::string& name) {
    for (const EntryLayout& entry : layoutOf(bytes))
        if (entry.name == name)
            return entry;
    ADD_FAILURE() << "no member " << name;
    return EntryLayout();
}

using Members = std::vector<std::pair<std::string, std::string>>;

// The members of an archive in their order, with their bytes.
Members membersOf(const std::string& file) {
    Members members;
    ZipReader zip;
    EXPECT_TRUE(zip.openArchive(file));
    for (const EntryLayout& entry : layoutOf(readFile(file))) {
        std::string bytes;
        EXPECT_TRUE(zip.open(entry.name) && zip.readString(bytes, zip.entrySize(entry.name)));
        zip.closeEntry();
        members.emplace_back(entry.name, bytes);
    }
    return members;
}

void writeArchive(const std::string& file, const Members& members, bool compress = true) {
    ZipWriter zip;
    ASSERT_TRUE(zip.open(file));
    for (const auto& member : members)
        ASSERT_TRUE(zip.beginEntry(member.first, compress) && zip.writeString(member.second));
    ASSERT_TRUE(zip.close());
}

}  // namespace

// A damaged project archive never opens: whatever is wrong with it (but a member of a product) is
// refused, with a message that names the member at fault, and the workspace stays as it was.
TEST_F(ProjectArchiveReaderTest, DamagedArchivesAreRefusedNamingTheMember) {
    const std::string good = path("good.lkz");
    ProjectArchiveWriter writer;
    ASSERT_TRUE(writer.save(everyKindWorkspace(path("photos")), good, nullptr));
    const std::string bytes = readFile(good);
    const Members members = membersOf(good);
    ASSERT_NE(
        std::find_if(members.begin(), members.end(), [](const auto& m) { return m.first == "model0.ply"; }),
        members.end());

    struct Case {
        const char* what;
        std::function<void(const std::string& file)> make;
        const char* reason;
    };
    auto patched = [&bytes](std::function<void(std::string&)> change) {
        return [&bytes, change](const std::string& file) {
            std::string copy = bytes;
            change(copy);
            std::ofstream(file, std::ios::binary) << copy;
        };
    };
    auto rebuilt = [&members](std::function<void(Members&)> change, bool compress = true) {
        return [&members, change, compress](const std::string& file) {
            Members copy = members;
            change(copy);
            writeArchive(file, copy, compress);
        };
    };
    auto find = [](Members& list, const std::string& name) {
        return std::find_if(list.begin(), list.end(), [&name](const auto& m) { return m.first == name; });
    };
    const Case cases[] = {
        {"truncated", patched([](std::string& b) { b.resize(b.size() / 2); }),
         "the archive's directory is damaged"},
        {"end record cut", patched([](std::string& b) { b.resize(b.size() - 10); }),
         "the archive's directory is damaged"},
        // Members of no product refuse the project as a whole.
        {"bit flip in a compressed member", patched([](std::string& b) {
             const EntryLayout mask = entryNamed(b, "mask0.png");
             b[mask.data + mask.compressed / 2] ^= 0x10;
         }),
         "member mask0.png is damaged"},
        {"member missing", rebuilt([&find](Members& m) { m.erase(find(m, "thumb0.jpg")); }),
         "member thumb0.jpg is missing"},
        {"member empty", rebuilt([&find](Members& m) { find(m, "thumb0.jpg")->second.clear(); }),
         "member thumb0.jpg is empty"},
        {"member duplicated", rebuilt([&find](Members& m) { m.push_back(*find(m, "model0.ply")); }),
         "member model0.ply appears twice"},
        {"member duplicated in another case",
         rebuilt([&find](Members& m) { m.emplace_back("MODEL0.PLY", find(m, "model0.ply")->second); }),
         "member MODEL0.PLY appears twice"},
        {"directory CRC changed",
         patched([](std::string& b) { b[entryNamed(b, "mask0.png").central + 16] ^= 0x01; }),
         "member mask0.png is damaged"},
        {"directory size far past the data", patched([](std::string& b) {
             const size_t at = entryNamed(b, "model0.ply").central + 24;
             std::memcpy(&b[at], "\xff\xff\xff\x7f", 4);
         }),
         "member model0.ply is damaged"},
        {"directory name length changed",
         patched([](std::string& b) { b[entryNamed(b, "model0.ply").central + 28] += 1; }),
         "the archive's directory is damaged"},
        {"directory entry count raised", patched([](std::string& b) {
             const size_t end = b.rfind(std::string("PK\5\6", 4));
             b[end + 8] += 1;
             b[end + 10] += 1;
         }),
         "the archive's directory is damaged"},
        {"doc.xml missing", rebuilt([&find](Members& m) { m.erase(find(m, "doc.xml")); }),
         "doc.xml is missing"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("damaged.lkz");
        c.make(file);
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.load(file, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "can't open project: " + file + ": " + c.reason + "\n");
        EXPECT_EQ(reader.error(), c.reason);
        expectUntouched(*workspace);
    }
    const auto workspace = boundWorkspace();
    EXPECT_TRUE(ProjectArchiveReader(workspace).load(good, nullptr)) << "the undamaged archive opens";
}

// What of a reopened workspace a damaged member may take away.
struct Held {
    size_t cameras = 0, markers = 0, models = 0, texturePages = 0, tiePoints = 0, denseClouds = 0,
           depthMaps = 0;
    bool operator==(const Held& o) const {
        return cameras == o.cameras && markers == o.markers && models == o.models &&
               texturePages == o.texturePages && tiePoints == o.tiePoints && denseClouds == o.denseClouds &&
               depthMaps == o.depthMaps;
    }
};

Held held(const Workspace& workspace) {
    Held h;
    for (const std::shared_ptr<Chunk>& chunk : workspace.chunks()) {
        h.cameras += chunk->cameraCount();
        h.markers += chunk->markerCount();
        for (size_t f = 0; f < chunk->frameCount(); ++f) {
            const std::shared_ptr<Frame> frame = chunk->frameAt(f);
            if (const std::shared_ptr<MeshModel> model = frame->peekModel()) {
                ++h.models;
                h.texturePages += model->hasTexture(0) + model->hasTexture(1);
            }
            h.tiePoints += frame->pointCloud() != nullptr;
            h.denseClouds += frame->peekDenseCloud() != nullptr;
            if (const std::shared_ptr<DepthMaps> maps = frame->depthMaps())
                h.depthMaps += maps->cameraKeys().size();
        }
    }
    return h;
}

// A member of a product that cannot be read leaves that product out, with a line that names the
// member: the cameras, markers and other products open, and a save writes the project without it,
// so that the reopened copy holds all the rest and nothing damaged.
// A texture page that does not read keeps its model (APageThatDoesNotReadKeepsItsModel... below).
TEST_F(ProjectArchiveReaderTest, DamagedProductsAreLeftOutAndTheRestOpens) {
    const std::string good = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(everyKindWorkspace(path("photos")), good, nullptr));
    const Members members = membersOf(good);
    const auto whole = boundWorkspace();
    ASSERT_TRUE(ProjectArchiveReader(whole).load(good, nullptr));
    const Held all = held(*whole);
    ASSERT_EQ(all.models, 2u);
    ASSERT_EQ(all.texturePages, 4u);
    ASSERT_EQ(all.tiePoints, 2u);
    ASSERT_GE(all.denseClouds, 1u);

    const auto find = [](Members& list, const std::string& name) {
        const auto it =
            std::find_if(list.begin(), list.end(), [&name](const auto& m) { return m.first == name; });
        EXPECT_NE(it, list.end()) << name;
        return it;
    };
    const auto flipped = [](const std::string& name) {
        return [name](std::string& bytes) {
            const EntryLayout member = entryNamed(bytes, name);
            bytes[member.data + member.compressed / 2] ^= 0x10;
        };
    };
    // A model whose header counts one vertex: its faces would be read from the vertices' bytes.
    const auto oneVertex = [&find](Members& m) {
        std::string& bytes = find(m, "model0.ply")->second;
        const size_t at = bytes.find("element vertex ") + 15;
        bytes.replace(at, bytes.find('\n', at) - at, "1");
    };
    ASSERT_EQ(all.depthMaps, 2u);
    Held noModel = all, noTiePoints = all, noDense = all, noDepthMap = all;
    --noDepthMap.depthMaps;
    --noModel.models;
    noModel.texturePages -= 2;
    --noTiePoints.tiePoints;
    --noDense.denseClouds;
    const struct {
        const char* what;
        std::function<void(Members&)> rebuild;
        std::function<void(std::string&)> patch;
        const char* line;
        Held left;
    } cases[] = {
        {"model bit flip", nullptr, flipped("model0.ply"), "can't load model: member model0.ply is damaged",
         noModel},
        {"model where the reader stops before the end",
         [&find](Members& m) { find(m, "model0.ply")->second += std::string(100000, 't'); },
         [](std::string& b) {
             const EntryLayout model = entryNamed(b, "model0.ply");
             b[model.data + model.compressed - 3] ^= 0x01;
         },
         "can't load model: member model0.ply is damaged", noModel},
        {"model missing", [&find](Members& m) { m.erase(find(m, "model0.ply")); }, nullptr,
         "can't load model: member model0.ply is missing", noModel},
        // Billions of items that read no bytes: refused at once instead of running out of memory.
        {"model of vertices without properties",
         [&find](Members& m) {
             find(m, "model0.ply")->second =
                 "ply\nformat binary_little_endian 1.0\nelement vertex 2147483647\nend_header\nx";
         },
         nullptr, "can't load model: member model0.ply is damaged", noModel},
        {"model of faces without properties",
         [&find](Members& m) {
             find(m, "model0.ply")->second =
                 "ply\nformat binary_little_endian 1.0\nelement vertex 0\nproperty "
                 "float x\nelement face 2147483647\nend_header\n";
         },
         nullptr, "can't load model: member model0.ply is damaged", noModel},
        {"directory CRC of the model changed", nullptr,
         [](std::string& b) { b[entryNamed(b, "model0.ply").central + 16] ^= 0x01; },
         "can't load model: member model0.ply is damaged", noModel},
        {"tie points empty", [&find](Members& m) { find(m, "points0.ply")->second.clear(); }, nullptr,
         "can't load tie points: member points0.ply is empty", noTiePoints},
        {"tracks damaged", nullptr, flipped("tracks0.ply"),
         "can't load tie points: member tracks0.ply is damaged", noTiePoints},
        {"tracks cut by a byte, their CRC the cut bytes'",
         [&find](Members& m) { find(m, "tracks0.ply")->second.pop_back(); }, nullptr,
         "can't load tie points: member tracks0.ply is damaged", noTiePoints},
        {"tracks cut to their header",
         [&find](Members& m) {
             std::string& bytes = find(m, "tracks0.ply")->second;
             bytes.erase(bytes.find("end_header\n") + 11);
         },
         nullptr, "can't load tie points: member tracks0.ply is damaged", noTiePoints},
        {"directory CRC of the tracks changed", nullptr,
         [](std::string& b) { b[entryNamed(b, "tracks0.ply").central + 16] ^= 0x01; },
         "can't load tie points: member tracks0.ply is damaged", noTiePoints},
        {"model whose header counts one vertex", oneVertex, nullptr,
         "can't load model: member model0.ply is damaged", noModel},
        {"depth map empty", [&find](Members& m) { find(m, "depth0.exr")->second.clear(); }, nullptr,
         "can't load depth map: member depth0.exr is empty", noDepthMap},
        // Damage inside a member whose CRC matches is found by the open's check of the image's
        // header and framing (an OpenEXR file's chunks, a PNG's CRCs): it would otherwise open
        // without a word. What only a decode finds is named at first use (the page test below).
        {"depth map cut by one byte", [&find](Members& m) { find(m, "depth0.exr")->second.pop_back(); },
         nullptr, "can't load depth map: member depth0.exr is damaged", noDepthMap},
        {"depth map with a byte of its header changed",
         [&find](Members& m) { find(m, "depth0.exr")->second[20] ^= 0x10; }, nullptr,
         "can't load depth map: member depth0.exr is damaged", noDepthMap},
        // Whether a member must decode follows from its reference, not from first bytes that the
        // damage may have changed.
        {"depth map with its first byte changed",
         [&find](Members& m) { find(m, "depth0.exr")->second[0] ^= 0x01; }, nullptr,
         "can't load depth map: member depth0.exr is damaged", noDepthMap},
        // What the decoder refuses that the open's check also sees: maps without their window, whose chunk
        // names another first line, or whose window is wider than their chunk holds.
        {"depth map without its data window",
         [&find](Members& m) {
             std::string& bytes = find(m, "depth0.exr")->second;
             bytes[bytes.find("dataWindow")] = 'x';
         },
         nullptr, "can't load depth map: member depth0.exr is damaged", noDepthMap},
        {"depth map whose chunk names another first line",
         [&find](Members& m) {
             std::string& bytes = find(m, "depth0.exr")->second;
             // The offset table follows the header, whose last attribute the writer puts last.
             const size_t table = bytes.find("screenWindowWidth") + 18 + 6 + 4 + 4 + 1;
             bytes[uint8_t(bytes[table]) | size_t(uint8_t(bytes[table + 1])) << 8] ^= 0x01;
         },
         nullptr, "can't load depth map: member depth0.exr is damaged", noDepthMap},
        {"depth map whose window is wider than its chunk holds",
         [&find](Members& m) {
             std::string& bytes = find(m, "depth0.exr")->second;
             bytes[bytes.find("dataWindow") + 17 + 4 + 8 + 1] ^= 0x10;
         },
         nullptr, "can't load depth map: member depth0.exr is damaged", noDepthMap},
        // Whole bytes of another kind in a depth member are no depths.
        {"depth map holding the texture page",
         [&find](Members& m) { find(m, "depth0.exr")->second = find(m, "model0_1.png")->second; }, nullptr,
         "can't load depth map: member depth0.exr: its bytes are a .png image, not the .exr image its name "
         "gives",
         noDepthMap},
        {"depth map holding a grey picture of its size",
         [&find](Members& m) {
             DepthMap depth;
             depth.data = find(m, "depth0.exr")->second;
             const std::unique_ptr<image<float>> decoded(depth.decodeImage());
             ASSERT_TRUE(decoded);
             image<unsigned char> grey(decoded->width, decoded->height, 1);
             std::fill(grey.data, grey.data + grey.width * grey.height, 90);
             Texture png;
             ASSERT_TRUE(png.setImage(&grey, ImageFormat::PNG));
             find(m, "depth0.exr")->first = "depth0.png";
             find(m, "depth0.png")->second = png.bytes;
             std::string& doc = find(m, "doc.xml")->second;
             doc.replace(doc.find("\"depth0.exr\""), 12, "\"depth0.png\"");
         },
         nullptr,
         "can't load depth map: member depth0.png: it holds 1 channel of 8-bit samples, not one depth a "
         "pixel",
         noDepthMap},
        {"dense cloud with bytes after its arrays",
         [&find](Members& m) { find(m, "dense_points0.oct")->second += std::string(16, '\0'); }, nullptr,
         "can't load dense cloud: member dense_points0.oct is damaged", noDense},
        {"dense cloud cut short",
         [&find](Members& m) {
             std::string& bytes = find(m, "dense_points0.oct")->second;
             bytes.resize(bytes.size() / 2);
         },
         nullptr, "can't load dense cloud: member dense_points0.oct is damaged", noDense},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = path("damaged.lkz");
        Members copy = members;
        if (c.rebuild)
            c.rebuild(copy);
        writeArchive(file, copy, !c.patch || !c.rebuild);
        if (c.patch) {
            std::string bytes = readFile(file);
            c.patch(bytes);
            std::ofstream(file, std::ios::binary) << bytes;
        }
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(reader.load(file, nullptr)) << reader.error();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), namingArchive(c.line, file) + "\n");
        EXPECT_EQ(reader.leftOut(), std::vector<std::string>{namingArchive(c.line, file)});
        EXPECT_EQ(held(*workspace), c.left);
        // A depth map left out is remembered, so that a build from the stored maps refuses.
        if (c.left.depthMaps < all.depthMaps) {
            EXPECT_TRUE(workspace->chunk(0)->frameAt(0)->depthMaps()->wasLeftOut(2));
        }

        const std::string saved = path("saved.lkz");
        ASSERT_TRUE(ProjectArchiveWriter().save(workspace, saved, nullptr));
        const auto reopened = boundWorkspace();
        ProjectArchiveReader again(reopened);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(again.load(saved, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(held(*reopened), c.left);
    }
}

// One check in both layouts: a depth map whose bytes are another kind of image (the texture page,
// a grey picture of the map's size) is left out naming the archive's member or the unpacked
// project's file, and the set remembers it, so that a build from the stored maps refuses.
TEST_F(ProjectArchiveReaderTest, ADepthMapOfAnotherImageKindIsLeftOutByNameInBothLayouts) {
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    const std::string archive = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(everyKindWorkspace(path("photos")), archive, nullptr));
    const Members members = membersOf(archive);
    const std::shared_ptr<Workspace> unpacked = everyKindWorkspace(path("photos"));
    std::filesystem::create_directories(path("lkx"));
    unpacked->setPath(path("lkx/project.lkx"));
    ASSERT_TRUE(unpacked->save(nullptr));
    const std::string frameFile = path("lkx/chunk0/frame0/frame.xml");
    const std::string frameText = readFile(frameFile);
    const std::string depthFile = path("lkx/chunk0/frame0/depth_maps/depth2.exr");
    const std::string depthBytes = readFile(depthFile);

    const auto member = [&members](const std::string& name) {
        for (const auto& m : members)
            if (m.first == name)
                return m.second;
        ADD_FAILURE() << "no member " << name;
        return std::string();
    };
    DepthMap depth;
    depth.data = member("depth0.exr");
    const std::unique_ptr<image<float>> decoded(depth.decodeImage());
    ASSERT_TRUE(decoded);
    image<unsigned char> grey(decoded->width, decoded->height, 1);
    std::fill(grey.data, grey.data + grey.width * grey.height, 90);
    Texture png;
    ASSERT_TRUE(png.setImage(&grey, ImageFormat::PNG));
    DepthMap larger;
    image<float> twice(2 * decoded->width, 2 * decoded->height, 1);
    std::fill(twice.data, twice.data + twice.width * twice.height, 3.5f);
    larger.setImage(&twice);
    const struct {
        const char* what;
        std::string bytes;
        const char* suffix;
        const char* reason;
    } kinds[] = {
        {"the texture page", member("model0_1.png"), ".exr",
         "its bytes are a .png image, not the .exr image its name gives"},
        {"a grey picture of its size", png.bytes, ".png",
         "it holds 1 channel of 8-bit samples, not one depth a pixel"},
        {"depths of twice the size its calibration gives", larger.data, ".exr",
         "the image is 4 x 4 pixels, not the 2 x 2 its calibration gives"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.what);
        const std::string name = std::string("depth0") + kind.suffix;
        Members copy = members;
        for (auto& m : copy) {
            if (m.first == "depth0.exr")
                m = {name, kind.bytes};
            else if (m.first == "doc.xml")
                m.second.replace(m.second.find("\"depth0.exr\""), 12, "\"" + name + "\"");
        }
        writeArchive(path("damaged.lkz"), copy);
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(reader.load(path("damaged.lkz"), nullptr)) << reader.error();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't load depth map: " + path("damaged.lkz") +
                                                              ": member " + name + ": " + kind.reason + "\n");
        EXPECT_FALSE(workspace->chunk(0)->frameAt(0)->depthMaps()->find(2));
        EXPECT_TRUE(workspace->chunk(0)->frameAt(0)->depthMaps()->wasLeftOut(2));

        const std::string file = path("lkx/chunk0/frame0/depth_maps/depth2") + kind.suffix;
        std::filesystem::remove(depthFile);
        std::ofstream(file, std::ios::binary) << kind.bytes;
        std::string frame = frameText;
        frame.replace(frame.find("depth_maps/depth2.exr"), 21,
                      std::string("depth_maps/depth2") + kind.suffix);
        std::ofstream(frameFile, std::ios::binary) << frame;
        const std::shared_ptr<Workspace> opened = Workspace::create();
        const OutputTap tap;
        ASSERT_TRUE(opened->open(path("lkx/project.lkx")));
        ASSERT_TRUE(opened->chunk(0)->load());
        const std::shared_ptr<Frame> frame0 = opened->chunk(0)->frames().at(0);
        ASSERT_TRUE(frame0->load());
        const std::shared_ptr<DepthMaps> maps = frame0->depthMaps();
        std::string said;
        for (const std::string& line : tap.lines())
            said += line + "\n";
        EXPECT_NE(said.find("can't load depth map: " + file + ": " + kind.reason + "\n"), std::string::npos)
            << said;
        ASSERT_TRUE(maps);
        EXPECT_FALSE(maps->find(2));
        EXPECT_TRUE(maps->wasLeftOut(2));
        std::filesystem::remove(file);
        std::ofstream(depthFile, std::ios::binary) << depthBytes;
        std::ofstream(frameFile, std::ios::binary) << frameText;
    }
    setDocumentStore(previous);
}

// A texture page of another size than its model's atlas states, and a model file of no faces
// (the writer saves none: a point cloud put in its place), are refused naming the member or file in
// both layouts. The archive leaves the faceless model out and keeps the model of the odd page with
// that page refused, its bytes as read, so that neither a view nor a save takes it as the texture;
// the unpacked project refuses the page or model where it is read.
TEST_F(ProjectArchiveReaderTest, APageOfAnotherSizeOrAModelOfNoFacesIsRefusedByNameInBothLayouts) {
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    // Pages of 2 x 2 pixels, as the atlas states.
    const auto stated = [this] {
        const std::shared_ptr<Workspace> workspace = everyKindWorkspace(path("photos"));
        for (const std::shared_ptr<Frame>& frame : workspace->chunk(0)->frames()) {
            frame->model()->meta()->setValue("atlas/atlas_width", "2");
            frame->model()->meta()->setValue("atlas/atlas_height", "2");
        }
        return workspace;
    };
    const std::string archive = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(stated(), archive, nullptr));
    const Members members = membersOf(archive);
    std::filesystem::create_directories(path("lkx"));
    const std::shared_ptr<Workspace> unpacked = stated();
    unpacked->setPath(path("lkx/project.lkx"));
    ASSERT_TRUE(unpacked->save(nullptr));

    image<unsigned char> colours(4, 4, 3);
    std::fill(colours.data, colours.data + 48, 200);
    Texture larger;
    ASSERT_TRUE(larger.setImage(&colours, ImageFormat::PNG));
    const std::string points =
        "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
        "end_header\n0 0 0\n1 0 0\n0 1 0\n";
    const struct {
        const char* member;
        const char* file;
        std::string bytes;
        const char* reason;
    } cases[] = {
        {"model0_1.png", "model/texture_1.png", larger.bytes,
         "the image is 4 x 4 pixels, not the 2 x 2 the model's atlas gives"},
        {"model0.ply", "model/mesh.ply", points, "it holds no faces, where a stored model holds some"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        Members copy = members;
        for (auto& m : copy)
            if (m.first == c.member)
                m.second = c.bytes;
        writeArchive(path("damaged.lkz"), copy);
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(reader.load(path("damaged.lkz"), nullptr)) << reader.error();
        const bool page = std::string(c.member) != "model0.ply";
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string(page ? "can't load texture page: " : "can't load model: ") +
                      path("damaged.lkz") + ": member " + c.member + ": " + c.reason + "\n");
        EXPECT_TRUE(workspace->chunk(0)->frameAt(1)->model());
        const std::shared_ptr<MeshModel> read = workspace->chunk(0)->frameAt(0)->model();
        EXPECT_EQ(bool(read), page);
        if (read) {
            const std::shared_ptr<MeshModel> saved = stated()->chunk(0)->frameAt(0)->model();
            EXPECT_EQ(read->mesh().faces.size(), saved->mesh().faces.size());
            EXPECT_TRUE(read->texture(0)->decodes());
            const std::shared_ptr<Texture> odd = read->texture(1);
            ASSERT_TRUE(odd);
            EXPECT_EQ(odd->bytes, c.bytes) << "the page's bytes are kept as read";
            EXPECT_FALSE(odd->decodes());
            EXPECT_EQ(std::unique_ptr<image<unsigned char>>(odd->decodeImage(ChannelLayout())), nullptr);
            EXPECT_EQ(odd->decodeFault(),
                      "member " + std::string(c.member) + " of " + path("damaged.lkz") + ": " + c.reason);
            EXPECT_EQ(copyTexture(*odd)->decodeFault(), odd->decodeFault()) << "a copy stays refused";
            // The atlas stays stated, so a save refuses the page rather than writing it as the
            // texture for the next open to use.
            EXPECT_EQ(read->meta()->value("atlas/atlas_width", ""), "2");
            EXPECT_NE(unsavableValue(*workspace).find("texture page 1 of the model of chunk"),
                      std::string::npos)
                << unsavableValue(*workspace);
            // Whatever the meta says since, the refusal stands and the save refuses the page; an
            // atlas set to the page's size lifts it, for a view as for the save.
            const auto refusedPage = [&](const std::function<void(MeshModel&)>& edit) {
                const auto again = boundWorkspace();
                testing::internal::CaptureStdout();
                EXPECT_TRUE(ProjectArchiveReader(again).load(path("damaged.lkz"), nullptr));
                testing::internal::GetCapturedStdout();
                const std::shared_ptr<MeshModel> model = again->chunk(0)->frameAt(0)->model();
                edit(*model);
                // What a script's change of the meta asks for.
                model->settleRefusedPages();
                return std::make_pair(model->texture(1)->decodes(), unsavableValue(*again));
            };
            const struct {
                const char* what;
                std::function<void(MeshModel&)> edit;
            } edits[] = {
                {"atlas no longer stated", [](MeshModel& m) { m.meta()->remove("atlas/atlas_width"); }},
                {"atlas of no size", [](MeshModel& m) { m.meta()->setValue("atlas/atlas_width", "0"); }},
                {"atlas that is no number",
                 [](MeshModel& m) { m.meta()->setValue("atlas/atlas_height", "abc"); }},
                {"another page of another size",
                 [&larger](MeshModel& m) { m.setTexture(0, copyTexture(larger)); }},
            };
            for (const auto& e : edits) {
                const auto [decodes, unsavable] = refusedPage(e.edit);
                EXPECT_FALSE(decodes) << e.what;
                EXPECT_NE(unsavable.find("texture page 1 of the model of chunk"), std::string::npos)
                    << e.what;
                EXPECT_NE(unsavable.find(std::string(" is refused: ") + c.reason), std::string::npos)
                    << e.what << ": " << unsavable;
            }
            const auto [lifted, unsavable] = refusedPage([](MeshModel& m) {
                m.meta()->setValue("atlas/atlas_width", "4");
                m.meta()->setValue("atlas/atlas_height", "4");
            });
            EXPECT_TRUE(lifted);
            EXPECT_NE(unsavable.find("texture page 0 of the model of chunk"), std::string::npos) << unsavable;
            EXPECT_NE(unsavable.find("does not match the atlas size its meta states"), std::string::npos)
                << unsavable;
            // New bytes of the stated size lift the refusal.
            image<unsigned char> fitting(2, 2, 3);
            std::fill(fitting.data, fitting.data + 12, 100);
            ASSERT_TRUE(odd->setImage(&fitting, ImageFormat::PNG));
            EXPECT_TRUE(odd->decodes());
            EXPECT_EQ(unsavableValue(*workspace), "");
        }

        const std::string file = path("lkx/chunk0/frame0/") + c.file;
        ASSERT_TRUE(std::filesystem::exists(file)) << file;
        const std::string kept = readFile(file);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        const std::shared_ptr<Workspace> opened = Workspace::create();
        const OutputTap tap;
        ASSERT_TRUE(opened->open(path("lkx/project.lkx")));
        ASSERT_TRUE(opened->chunk(0)->load());
        const std::shared_ptr<Frame> frame0 = opened->chunk(0)->frames().at(0);
        ASSERT_TRUE(frame0->load());
        const std::shared_ptr<MeshModel> model = frame0->peekModel();
        ASSERT_TRUE(model);
        if (page) {
            model->texture(1);
            EXPECT_FALSE(model->textureRef(1)->loaded.load());
            EXPECT_TRUE(model->textureRef(0)->loaded.load() || model->texture(0)->loaded.load());
        } else {
            EXPECT_FALSE(model->load(nullptr));
            EXPECT_TRUE(model->mesh().faces.empty());
        }
        std::string said;
        for (const std::string& line : tap.lines())
            said += line + "\n";
        const std::string line = std::string(page ? "can't load texture: " : "can't load model: ") +
                                 (page ? model->textureRef(1)->path : model->path()) + ": " + c.reason + "\n";
        EXPECT_NE(said.find(line), std::string::npos) << said;
        std::ofstream(file, std::ios::binary | std::ios::trunc) << kept;
    }
    setDocumentStore(previous);
}

// A texture page that does not read (damaged, cut short, of no pixels, missing or empty, or of
// another image kind than its name gives) is no damage to its model: the model opens whole in both layouts
// with that page refused by name. The archive keeps the page's bytes as read, and the refusal stands until
// new bytes replace them (an atlas set to the page's size does not lift it), so that a save refuses naming
// the page rather than writing it as the texture or losing it with the model.
TEST_F(ProjectArchiveReaderTest, APageThatDoesNotReadKeepsItsModelWithThePageRefusedByNameInBothLayouts) {
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    const std::string archive = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(everyKindWorkspace(path("photos")), archive, nullptr));
    const Members members = membersOf(archive);
    std::filesystem::create_directories(path("lkx"));
    const std::shared_ptr<Workspace> unpacked = everyKindWorkspace(path("photos"));
    unpacked->setPath(path("lkx/project.lkx"));
    ASSERT_TRUE(unpacked->save(nullptr));
    const size_t faces =
        everyKindWorkspace(path("photos"))->chunk(0)->frameAt(0)->model()->mesh().faces.size();

    const auto find = [](Members& list, const std::string& name) {
        return std::find_if(list.begin(), list.end(), [&name](const auto& m) { return m.first == name; });
    };
    // A page whose header states width x height pixels, its chunks whole.
    const auto stating = [](uint32_t width, uint32_t height) {
        return [width, height](std::string& png) {
            for (int k = 0; k < 4; ++k) {
                png[16 + size_t(k)] = char(width >> (24 - 8 * k));
                png[20 + size_t(k)] = char(height >> (24 - 8 * k));
            }
            const uint32_t crc = uint32_t(crc32(0, reinterpret_cast<const Bytef*>(&png[12]), 17));
            for (int k = 0; k < 4; ++k)
                png[29 + size_t(k)] = char(crc >> (24 - 8 * k));
        };
    };
    // A whole page of the same size, encoded as JPEG.
    std::string jpeg;
    {
        Members copy = members;
        Texture decoded;
        decoded.bytes = find(copy, "model0_1.png")->second;
        const std::unique_ptr<image<unsigned char>> pixels(decoded.decodeImage(ChannelLayout()));
        ASSERT_TRUE(pixels);
        Texture encoded;
        ASSERT_TRUE(encoded.setImage(pixels.get(), ImageFormat::JPEG));
        jpeg = encoded.bytes;
    }
    const struct {
        const char* what;
        std::function<void(std::string&)> page;   // the page's bytes, in both layouts
        std::function<void(std::string&)> patch;  // the archive's bytes
        bool removed;
        std::string fault;    // after "member model0_1.png"
        bool folder = false;  // a folder entry, or folder, in the page's place
    } cases[] = {
        {"bit flip in the stored member", nullptr,
         [](std::string& b) {
             const EntryLayout member = entryNamed(b, "model0_1.png");
             b[member.data + member.compressed / 2] ^= 0x10;
         },
         false, " is damaged"},
        {"directory CRC changed", nullptr,
         [](std::string& b) { b[entryNamed(b, "model0_1.png").central + 16] ^= 0x01; }, false, " is damaged"},
        {"a byte changed", [](std::string& b) { b[b.size() / 2] ^= 0x10; }, nullptr, false, " is damaged"},
        {"its first byte changed", [](std::string& b) { b[0] ^= 0x01; }, nullptr, false, " is damaged"},
        {"without its end chunk", [](std::string& b) { b[b.rfind("IEND")] = '#'; }, nullptr, false,
         " is damaged"},
        {"cut short", [](std::string& b) { b.resize(b.size() / 2); }, nullptr, false, " is damaged"},
        {"of 0 x 0 pixels", stating(0, 0), nullptr, false, " is damaged"},
        {"stating 100000 x 100000 pixels", stating(100000, 100000), nullptr, false,
         ": 100000 x 100000 pixels, more than the 1073741824 an image may have"},
        {"empty", [](std::string& b) { b.clear(); }, nullptr, false, " is empty"},
        {"missing", nullptr, nullptr, true, " is missing"},
        {"a folder in its place", nullptr, nullptr, true, " is a folder, not a file", true},
        {"a whole image of another kind than its name gives", [&jpeg](std::string& b) { b = jpeg; }, nullptr,
         false, ": its bytes are a .jpg image, not the .png image its name gives"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Members copy = members;
        std::string bytes = find(copy, "model0_1.png")->second;
        if (c.page)
            c.page(bytes);
        find(copy, "model0_1.png")->second = bytes;
        if (c.removed)
            copy.erase(find(copy, "model0_1.png"));
        if (c.folder)
            copy.emplace_back("model0_1.png/", std::string());
        const std::string file = path("damaged.lkz");
        writeArchive(file, copy, !c.patch);
        if (c.patch) {
            std::string whole = readFile(file);
            c.patch(whole);
            std::ofstream(file, std::ios::binary) << whole;
        }
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(reader.load(file, nullptr)) << reader.error();
        const std::string line = "can't load texture page: " + file + ": member model0_1.png" + c.fault;
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line + "\n");
        EXPECT_EQ(reader.leftOut(), std::vector<std::string>{line});
        EXPECT_TRUE(workspace->chunk(0)->frameAt(1)->model());
        const std::shared_ptr<MeshModel> model = workspace->chunk(0)->frameAt(0)->model();
        ASSERT_TRUE(model) << "the model is kept";
        EXPECT_EQ(model->mesh().faces.size(), faces);
        EXPECT_TRUE(model->texture(0)->decodes());
        const std::shared_ptr<Texture> page = model->texture(1);
        ASSERT_TRUE(page) << "the page is kept, refused";
        if (!c.patch) {
            EXPECT_EQ(page->bytes, c.removed ? std::string() : bytes) << "the page's bytes are kept as read";
        }
        testing::internal::CaptureStdout();
        EXPECT_FALSE(page->decodes());
        EXPECT_EQ(std::unique_ptr<image<unsigned char>>(page->decodeImage(ChannelLayout())), nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the open named it";
        const std::string reason = c.fault[0] == ':' ? c.fault.substr(2) : "the member" + c.fault;
        EXPECT_EQ(page->decodeFault(), "member model0_1.png of " + file + ": " + reason);
        EXPECT_EQ(copyTexture(*page)->decodeFault(), page->decodeFault()) << "a copy stays refused";
        const std::string refusal = " is refused: " + reason;
        EXPECT_NE(unsavableValue(*workspace).find("texture page 1 of the model of chunk"), std::string::npos)
            << unsavableValue(*workspace);
        EXPECT_NE(unsavableValue(*workspace).find(refusal), std::string::npos) << unsavableValue(*workspace);
        // The writers refuse it themselves, in either layout, writing nothing.
        ProjectArchiveWriter writer;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(writer.save(workspace, path("again.lkz"), nullptr));
        EXPECT_FALSE(std::filesystem::exists(path("again.lkz")));
        EXPECT_NE(writer.refusal().find(refusal), std::string::npos) << writer.refusal();
        std::filesystem::create_directories(path("again"));
        workspace->setPath(path("again/project.lkx"));
        EXPECT_FALSE(workspace->save(nullptr));
        const std::string refused = testing::internal::GetCapturedStdout();
        EXPECT_NE(refused.find("can't save project: " + path("again/project.lkx") +
                               ": texture page 1 of the model of chunk"),
                  std::string::npos)
            << refused;
        EXPECT_FALSE(std::filesystem::exists(path("again/chunk0/frame0/frame.xml")));
        std::filesystem::remove_all(path("again"));
        // Damage is not lifted by an atlas of the size the page's header may still give.
        const ImageInfo info = model->texture(0)->imageInfo();
        model->meta()->setValue("atlas/atlas_width", std::to_string(info.width));
        model->meta()->setValue("atlas/atlas_height", std::to_string(info.height));
        model->settleRefusedPages();
        EXPECT_FALSE(page->decodes());
        EXPECT_NE(unsavableValue(*workspace).find(refusal), std::string::npos) << unsavableValue(*workspace);
        // New bytes lift it.
        image<unsigned char> fitting(info.width, info.height, 3);
        std::fill(fitting.data, fitting.data + fitting.width * fitting.height * 3, 100);
        ASSERT_TRUE(page->setImage(&fitting, ImageFormat::PNG));
        EXPECT_TRUE(page->decodes());
        EXPECT_EQ(unsavableValue(*workspace), "");

        if (c.patch)
            continue;
        // The unpacked project keeps the model and refuses the page where it is read.
        const std::string pageFile = path("lkx/chunk0/frame0/model/texture_1.png");
        const std::string kept = readFile(pageFile);
        if (c.removed)
            std::filesystem::remove(pageFile);
        else
            std::ofstream(pageFile, std::ios::binary | std::ios::trunc) << bytes;
        if (c.folder)
            std::filesystem::create_directory(pageFile);
        const std::shared_ptr<Workspace> opened = Workspace::create();
        const OutputTap tap;
        ASSERT_TRUE(opened->open(path("lkx/project.lkx")));
        ASSERT_TRUE(opened->chunk(0)->load());
        const std::shared_ptr<Frame> frame0 = opened->chunk(0)->frames().at(0);
        ASSERT_TRUE(frame0->load());
        const std::shared_ptr<MeshModel> held = frame0->peekModel();
        ASSERT_TRUE(held);
        EXPECT_TRUE(held->load(nullptr));
        EXPECT_EQ(held->mesh().faces.size(), faces);
        held->texture(1);
        EXPECT_FALSE(held->textureRef(1)->loaded.load());
        EXPECT_TRUE(held->texture(0)->decodes());
        std::string said;
        for (const std::string& text : tap.lines())
            said += text + "\n";
        EXPECT_NE(said.find("can't load texture: " + pageFile), std::string::npos) << said;
        if (c.fault[0] == ':') {
            EXPECT_NE(said.find("can't load texture: " + pageFile + c.fault + "\n"), std::string::npos)
                << said;
        }
        if (c.folder) {
            EXPECT_NE(said.find("can't load texture: " + pageFile + "\n"), std::string::npos) << said;
        }
        std::filesystem::remove(pageFile);
        std::ofstream(pageFile, std::ios::binary | std::ios::trunc) << kept;
    }
    setDocumentStore(previous);
}

// An atlas statement that does not read as a size in pixels, or gives one side alone, holds the
// pages to no size: the model opens whole in both layouts, with a line naming the value.
TEST_F(ProjectArchiveReaderTest, AnAtlasSizeThatDoesNotReadIsNamedAndHoldsThePagesToNone) {
    const std::shared_ptr<DocumentStore> previous = registerUnpackedProjectStore();
    const struct {
        const char *width, *height, *fault;
    } cases[] = {
        {"0", "2", "atlas/atlas_width \"0\" is no number of pixels"},
        {"2", "-2", "atlas/atlas_height \"-2\" is no number of pixels"},
        {"2.0", "2", "atlas/atlas_width \"2.0\" is no number of pixels"},
        {"+2", "2", "atlas/atlas_width \"+2\" is no number of pixels"},
        {" 2", "2", "atlas/atlas_width \" 2\" is no number of pixels"},
        {"2", "abc", "atlas/atlas_height \"abc\" is no number of pixels"},
        {"12345678901", "2", "atlas/atlas_width \"12345678901\" is no number of pixels"},
        {"2", nullptr, "atlas/atlas_width is stated without atlas/atlas_height"},
        {nullptr, "2", "atlas/atlas_height is stated without atlas/atlas_width"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.width ? c.width : "-") + " x " + (c.height ? c.height : "-"));
        const std::shared_ptr<Workspace> workspace = everyKindWorkspace(path("photos"));
        const std::shared_ptr<MetaData> meta = workspace->chunk(0)->frameAt(0)->model()->meta();
        if (c.width)
            meta->setValue("atlas/atlas_width", c.width);
        if (c.height)
            meta->setValue("atlas/atlas_height", c.height);
        const std::string archive = path("odd_atlas.lkz");
        ASSERT_TRUE(ProjectArchiveWriter().save(workspace, archive, nullptr));
        const auto opened = boundWorkspace();
        ProjectArchiveReader reader(opened);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(reader.load(archive, nullptr)) << reader.error();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: " + archive + ": model0.ply: " + c.fault +
                                                              ", so its pages are held to no atlas size\n");
        EXPECT_TRUE(reader.leftOut().empty());
        EXPECT_EQ(held(*opened), held(*workspace));

        std::filesystem::remove_all(path("odd_lkx"));
        std::filesystem::create_directories(path("odd_lkx"));
        workspace->setPath(path("odd_lkx/project.lkx"));
        ASSERT_TRUE(workspace->save(nullptr));
        const std::shared_ptr<Workspace> unpacked = Workspace::create();
        const OutputTap tap;
        ASSERT_TRUE(unpacked->open(path("odd_lkx/project.lkx")));
        ASSERT_TRUE(unpacked->chunk(0)->load());
        ASSERT_TRUE(unpacked->chunk(0)->frames().at(0)->load());
        const std::shared_ptr<MeshModel> model = unpacked->chunk(0)->frames().at(0)->peekModel();
        ASSERT_TRUE(model);
        const std::string line =
            "Warning: " + model->path() + ": " + c.fault + ", so its pages are held to no atlas size";
        const std::vector<std::string> said = tap.lines();
        EXPECT_EQ(std::count(said.begin(), said.end(), line), 1) << line;
    }
    setDocumentStore(previous);
}

// Other zip writers may compress with methods this program does not expand (7-Zip's LZMA, say):
// the refusal names the method, where the member was called damaged. doc.xml refuses the project;
// a product's member leaves the product out.
TEST_F(ProjectArchiveReaderTest, AMemberOfAnotherCompressionMethodIsRefusedNamingTheMethod) {
    const std::string good = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(everyKindWorkspace(path("photos")), good, nullptr));
    const Members members = membersOf(good);
    const std::string stored = path("stored.lkz");
    writeArchive(stored, members, false);
    const std::string bytes = readFile(stored);
    const auto withMethod = [&bytes](const std::string& name, uint16_t method) {
        std::string copy = bytes;
        const EntryLayout entry = entryNamed(copy, name);
        const size_t local = le(copy, entry.central + 42, 4);
        for (size_t at : {entry.central + 10, local + 8}) {
            copy[at] = char(method & 0xFF);
            copy[at + 1] = char(method >> 8);
        }
        return copy;
    };
    const struct {
        const char* member;
        uint16_t method;
        const char* error;
        const char* line;
    } cases[] = {
        {"doc.xml", 14,
         "doc.xml is compressed with method 14 (LZMA), which this program does not expand (it reads stored, "
         "deflate and bzip2 members)",
         ""},
        {"doc.xml", 200,
         "doc.xml is compressed with method 200, which this program does not expand (it reads stored, "
         "deflate "
         "and bzip2 members)",
         ""},
        {"depth0.exr", 93, nullptr,
         "can't load depth map: member depth0.exr is compressed with method 93 (Zstandard), which this "
         "program does not expand (it reads stored, deflate and bzip2 members)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        const std::string file = path("method.lkz");
        std::ofstream(file, std::ios::binary | std::ios::trunc) << withMethod(c.member, c.method);
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        testing::internal::CaptureStdout();
        const bool opened = reader.load(file, nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (c.error) {
            EXPECT_FALSE(opened);
            EXPECT_EQ(reader.error(), c.error);
            expectUntouched(*workspace);
        } else {
            ASSERT_TRUE(opened) << reader.error();
            EXPECT_EQ(printed, namingArchive(c.line, file));
            EXPECT_FALSE(workspace->chunk(0)->frameAt(0)->depthMaps()->find(2));
        }
    }
}

// The depth maps and pages may be checked on several threads, while later members are read: the
// lines, their order and what opens are those of a check of each member in turn, at any thread
// count. A product's first damaged member names it, however many more are damaged; each page that
// does not read is named alone, and a mesh that does not read after pages still waiting for their
// check comes after their lines.
TEST_F(ProjectArchiveReaderTest, DamageIsNamedInMemberOrderAtAnyThreadCount) {
    const std::string good = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(everyKindWorkspace(path("photos")), good, nullptr));
    Members members = membersOf(good);
    const auto damage = [&members](const std::string& name, const std::function<void(std::string&)>& how) {
        for (auto& member : members)
            if (member.first == name)
                return how(member.second);
        ADD_FAILURE() << "no member " << name;
    };
    damage("depth0.exr", [](std::string& b) { b.pop_back(); });
    damage("depth1.exr", [](std::string& b) { b[0] ^= 0x01; });
    damage("model0_0.png", [](std::string& b) { b[b.size() / 2] ^= 0x10; });
    damage("model0_1.png", [](std::string& b) { b[b.size() / 2] ^= 0x10; });
    damage("model1.ply", [](std::string& b) {
        const size_t at = b.find("element vertex ") + 15;
        b.replace(at, b.find('\n', at) - at, "1");
    });
    const std::string file = path("damaged.lkz");
    writeArchive(file, members);
    const std::vector<std::string> lines = {
        "can't load depth map: " + file + ": member depth0.exr is damaged",
        "can't load depth map: " + file + ": member depth1.exr is damaged",
        "can't load texture page: " + file + ": member model0_0.png is damaged",
        "can't load texture page: " + file + ": member model0_1.png is damaged",
        "can't load model: " + file + ": member model1.ply is damaged",
    };
    std::string printed;
    for (const std::string& line : lines)
        printed += line + "\n";
    for (const int threads : {1, 2, 8}) {
        SCOPED_TRACE(threads);
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        reader.setCheckThreads(threads);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(reader.load(file, nullptr)) << reader.error();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
        EXPECT_EQ(reader.leftOut(), lines);
        const Held left = held(*workspace);
        EXPECT_EQ(left.depthMaps, 0u);
        EXPECT_EQ(left.models, 1u) << "the model of refused pages is kept";
        const std::shared_ptr<MeshModel> model = workspace->chunk(0)->frameAt(0)->model();
        ASSERT_TRUE(model);
        EXPECT_FALSE(model->texture(0)->decodes());
        EXPECT_FALSE(model->texture(1)->decodes());
        EXPECT_EQ(left.tiePoints, 2u);
        EXPECT_TRUE(workspace->chunk(0)->frameAt(0)->depthMaps()->wasLeftOut(2));
    }
}

// A page is not decoded at the open, which checks its header and framing only; the first use
// decodes it once and names a page that does not decode with its member and project file. Between
// them the two refuse exactly the damaged pages that a full decode refuses (a JPEG cut anywhere or
// with a byte changed in its headers or coded data; a PNG whose compressed data was changed and
// its CRC made to match, which only a decode finds), and the open refuses none that decodes.
TEST_F(ProjectArchiveReaderTest, PagesAreRefusedAtTheOpenOrAtFirstUseAsAFullDecodeRefusesThem) {
    image<unsigned char> pixels(96, 80, 3);
    pixels.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (uint64_t i = 0; i < 96 * 80 * 3; ++i)
        pixels.data[i] = static_cast<unsigned char>((i * 7919) % 251);
    Texture jpeg;
    ASSERT_TRUE(jpeg.setImage(&pixels, ImageFormat::JPEG));
    const std::string good = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(everyKindWorkspace(path("photos")), good, nullptr));
    const Members members = membersOf(good);
    std::vector<std::string> mutants;
    const size_t size = jpeg.bytes.size();
    for (size_t at = 2; at < size; at += std::max<size_t>(1, size / 23)) {
        mutants.push_back(jpeg.bytes.substr(0, at));
        mutants.push_back(jpeg.bytes);
        mutants.back()[at] ^= 0x5A;
    }
    mutants.push_back(jpeg.bytes);
    Texture png;
    ASSERT_TRUE(png.setImage(&pixels, ImageFormat::PNG));
    const size_t idat = png.bytes.find("IDAT");
    ASSERT_NE(idat, std::string::npos);
    size_t length = 0;
    for (int k = 4; k >= 1; --k)
        length = length << 8 | uint8_t(png.bytes[idat - size_t(k)]);
    for (size_t at = idat + 4 + 2; at < idat + 4 + length; at += length / 7) {
        std::string bytes = png.bytes;
        bytes[at] ^= 0x5A;
        const uint32_t crc =
            uint32_t(crc32(0, reinterpret_cast<const Bytef*>(&bytes[idat]), uInt(length + 4)));
        for (int k = 0; k < 4; ++k)
            bytes[idat + 4 + length + size_t(k)] = char(crc >> (24 - 8 * k));
        mutants.push_back(bytes);
    }
    // Bytes after the end, which the decoders do not read.
    mutants.push_back(png.bytes + std::string(5, 'x'));
    mutants.push_back(jpeg.bytes + std::string(5, 'x'));
    size_t refused = 0, refusedAtOpen = 0, namedDamage = 0;
    for (size_t i = 0; i < mutants.size(); ++i) {
        SCOPED_TRACE(i);
        Texture page;
        page.bytes = mutants[i];
        const bool decodes =
            std::unique_ptr<image<unsigned char>>(page.decodeImage(ChannelLayout())) != nullptr;
        refused += !decodes;
        // Under the name of its kind, as the writer names a page.
        const std::string name =
            Texture::format(mutants[i]) == ImageFormat::JPEG ? "model0_1.jpg" : "model0_1.png";
        Members copy = members;
        for (auto& member : copy) {
            if (member.first == "model0_1.png")
                member = {name, mutants[i]};
            else if (member.first == "doc.xml")
                member.second.replace(member.second.find("\"model0_1.png\""), 14, "\"" + name + "\"");
        }
        const std::string file = path("page.lkz");
        writeArchive(file, copy);
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        const uint64_t decodedBefore = Texture::decodeCount();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(reader.load(file, nullptr)) << reader.error();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(Texture::decodeCount(), decodedBefore) << "the open decodes no page";
        if (!reader.leftOut().empty()) {
            EXPECT_FALSE(decodes) << "a page that decodes is refused at the open";
            EXPECT_EQ(reader.leftOut(), std::vector<std::string>{"can't load texture page: " + file +
                                                                 ": member " + name + " is damaged"});
            ++refusedAtOpen;
            continue;
        }
        const std::shared_ptr<MeshModel> model = workspace->chunk(0)->frameAt(0)->model();
        ASSERT_TRUE(model);
        const std::shared_ptr<Texture> stored = model->texture(1);
        ASSERT_TRUE(stored);
        // What the decoder says of damage it reads through is named once, as for a photo.
        std::string damage;
        if (decodes) {
            ImageReadReport report;
            std::istringstream probe(mutants[i]);
            ImageProperties options;
            if (Texture::format(mutants[i]) == ImageFormat::JPEG)
                options[ImageKey::JpegScale] = TypedValue::fromInt(8);
            std::unique_ptr<image<unsigned char>>(
                loadImageReporting<unsigned char>(probe, 0, ChannelLayout(), options, report));
            damage = report.damage;
            namedDamage += damage.empty() ? 0 : 1;
        }
        testing::internal::CaptureStdout();
        EXPECT_EQ(stored->decodes(), decodes);
        EXPECT_EQ(stored->decodes(), decodes);
        std::unique_ptr<image<unsigned char>>(stored->decodeImage(ChannelLayout()));
        const std::string fault = "member " + name + " of " + file + " does not decode";
        const std::string damaged =
            damage.empty() ? std::string()
                           : "member " + name + " of " + file + ": damaged image (" + damage + ")\n";
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  decodes ? damaged : "can't load texture page: " + fault + "\n");
        // Found once, by the first use; a page that decodes is decoded again only to be shown.
        EXPECT_EQ(Texture::decodeCount(), decodedBefore + (decodes ? 2 : 1));
        if (!decodes) {
            EXPECT_EQ(stored->decodeFault(), fault);
        }
    }
    // The mutants hold every kind: refused at the open, refused at first use, damaged but read
    // through, and whole.
    EXPECT_GT(namedDamage, 0u);
    EXPECT_GT(refusedAtOpen, 10u);
    EXPECT_GT(refused, refusedAtOpen);
    EXPECT_LT(refused, mutants.size());
}

// A value of doc.xml that does not read ("abc", "", "nan" where no real is written, "1e999"), or
// an element given twice, is never taken as 0, false, infinity or the later value: the project is
// refused naming the element, a sensor's as a camera's. A sensor left out would hand its cameras
// a sensor made from their photos, and the next save would write that over the calibration.
TEST_F(ProjectArchiveReaderTest, ValuesThatDoNotReadRefuseTheProject) {
    const std::string good = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(everyKindWorkspace(path("photos")), good, nullptr));
    const Members members = membersOf(good);
    const std::string doc = std::find_if(members.begin(), members.end(), [](const auto& m) {
                                return m.first == "doc.xml";
                            })->second;
    // doc.xml with the value after the first `before` following `anchor` replaced.
    const auto patched = [&doc](const std::string& anchor, const std::string& before,
                                const std::string& after, const std::string& value) {
        const size_t from = doc.find(before, doc.find(anchor));
        EXPECT_NE(from, std::string::npos) << anchor << " " << before;
        const size_t start = from + before.size();
        return doc.substr(0, start) + value + doc.substr(doc.find(after, start));
    };
    struct Case {
        std::string what;
        std::string doc;
        std::string refusal;
    };
    std::vector<Case> cases;
    for (const std::string value : {"abc", "", "nan", "1e999", "12x"}) {
        cases.push_back({"sensor width " + value, patched("<sensor ", "width=\"", "\"", value),
                         "element resolution, attribute width: \"" + value + "\" is not an integer"});
        cases.push_back(
            {"camera enabled " + value, patched("<camera ", "enabled=\"", "\"", value),
             "element camera, attribute enabled: \"" + value + "\" is not a flag (true or false)"});
        // "nan" is how the writer spells a real that holds no number, so a scale reads it.
        if (value != "nan")
            cases.push_back({"chunk scale " + value, patched("<transform>", "<scale>", "</scale>", value),
                             "element scale: \"" + value + "\" is not a number"});
    }
    {
        const size_t fx = doc.find("<fx>");
        ASSERT_NE(fx, std::string::npos);
        cases.push_back({"fx twice", doc.substr(0, fx) + "<fx>7</fx>" + doc.substr(fx),
                         "element calibration: element fx is given more than once"});
    }
    // A chunk's settings or system given twice: the second would be read over the first. The line
    // names the chunk, here the last of the project's.
    const std::shared_ptr<Workspace> two = everyKindWorkspace(path("photos"));
    two->createChunk()->setCrs(CoordinateSystem::fromEpsg(4326));
    ASSERT_TRUE(ProjectArchiveWriter().save(two, path("two.lkz"), nullptr));
    const Members twoMembers = membersOf(path("two.lkz"));
    const std::string twoDoc = std::find_if(twoMembers.begin(), twoMembers.end(), [](const auto& m) {
                                   return m.first == "doc.xml";
                               })->second;
    for (const std::string name : {"settings", "reference"}) {
        const std::string& doc = twoDoc;
        const size_t at = doc.rfind("<" + name + ">");
        ASSERT_NE(at, std::string::npos) << name;
        const size_t end = doc.find("</" + name + ">", at) + name.size() + 3;
        const size_t chunkId = doc.rfind("<chunk id=\"", at) + 11;
        const std::string id = doc.substr(chunkId, doc.find('"', chunkId) - chunkId);
        EXPECT_NE(id, "0") << "the project holds more than one chunk";
        cases.push_back({name + " twice", doc.substr(0, end) + doc.substr(at, end - at) + doc.substr(end),
                         "element chunk (id " + id + "): element " + name + " is given more than once"});
    }
    // A cloud's projections element doubled for another camera, naming the same member: one
    // camera's projections were read for both.
    {
        const size_t at = doc.find("<projections camera_id=\"");
        ASSERT_NE(at, std::string::npos);
        const std::string element = doc.substr(at, doc.find("/>", at) + 2 - at);
        const size_t idStart = element.find('"') + 1;
        const std::string id = element.substr(idStart, element.find('"', idStart) - idStart);
        // Another camera of the chunk.
        std::string other;
        for (size_t c = doc.find("<camera id=\""); c != std::string::npos && other.empty();
             c = doc.find("<camera id=\"", c + 1)) {
            const std::string candidate = doc.substr(c + 12, doc.find('"', c + 12) - c - 12);
            if (candidate != id)
                other = candidate;
        }
        ASSERT_FALSE(other.empty());
        const size_t pathStart = element.find("path=\"") + 6;
        const std::string member = element.substr(pathStart, element.find('"', pathStart) - pathStart);
        std::string doubled = element;
        doubled.replace(idStart, id.size(), other);
        cases.push_back({"a cloud's projections doubled for another camera",
                         doc.substr(0, at) + doubled + doc.substr(at),
                         "a point cloud names member " + member + " for two of its parts"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Members copy = members;
        for (auto& member : copy)
            if (member.first == "doc.xml")
                member.second = c.doc;
        const std::string file = path("values.lkz");
        writeArchive(file, copy);
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        testing::internal::CaptureStdout();
        const bool loaded = reader.load(file, nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(loaded);
        EXPECT_EQ(printed, "can't open project: " + file + ": doc.xml is damaged: " + c.refusal + "\n");
        EXPECT_TRUE(reader.leftOut().empty());
    }
}

// A page member whose "texture" element doc.xml lost is named: the model opens without it, with
// the line, not flat without a word.
TEST_F(ProjectArchiveReaderTest, PagesThatDocXmlNoLongerNamesAreNamed) {
    const std::string good = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(everyKindWorkspace(path("photos")), good, nullptr));
    Members members = membersOf(good);
    const auto whole = boundWorkspace();
    ASSERT_TRUE(ProjectArchiveReader(whole).load(good, nullptr));
    Held fewer = held(*whole);
    --fewer.texturePages;
    for (auto& member : members) {
        if (member.first != "doc.xml")
            continue;
        const size_t element = member.second.find("<texture path=\"model0_1.png\"");
        ASSERT_NE(element, std::string::npos);
        member.second.erase(element, member.second.find("/>", element) + 2 - element);
    }
    const std::string file = path("unnamed.lkz");
    writeArchive(file, members);
    const auto workspace = boundWorkspace();
    ProjectArchiveReader reader(workspace);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reader.load(file, nullptr)) << reader.error();
    const std::string line =
        "can't load texture page: " + file + ": doc.xml names no page for member model0_1.png";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line + "\n");
    EXPECT_EQ(reader.leftOut(), std::vector<std::string>{line});
    EXPECT_EQ(held(*workspace), fewer);
}

// A page's id places its member: one missing among several pages, one that does not read as a page
// number, or a member another page names, leaves that page out with a line naming it, never put in
// another page's place, and a save refuses rather than losing it; and a large id opens at once, the check for
// members doc.xml does not name walking what the archive holds.
TEST_F(ProjectArchiveReaderTest, PageIdsPlaceTheirMembersOrLeaveThemOut) {
    const std::string good = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(everyKindWorkspace(path("photos")), good, nullptr));
    const auto whole = boundWorkspace();
    ASSERT_TRUE(ProjectArchiveReader(whole).load(good, nullptr));
    Held fewer = held(*whole);
    --fewer.texturePages;
    const struct {
        const char* element;
        const char* fault;      // empty: the page opens under the id
        const char* also = "";  // a second line, after the archive's name
    } cases[] = {
        {"<texture path=\"model0_1.png\" id=\"2000000000\"/>", ""},
        {"<texture path=\"model0_1.png\" id=\"18446744073709551615\"/>",
         "page model0_1.png has id \"18446744073709551615\", which is no page number"},
        {"<texture path=\"model0_1.png\" id=\"2147483648\"/>",
         "page model0_1.png has id \"2147483648\", which is no page number"},
        {"<texture path=\"model0_1.png\" id=\"01\"/>",
         "page model0_1.png has id \"01\", which is no page number"},
        {"<texture path=\"model0_1.png\"/>", "page model0_1.png has no id"},
        {"<texture path=\"model0_0.png\" id=\"1\"/>", "page model0_0.png is named for pages 0 and 1",
         "doc.xml names no page for member model0_1.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.element);
        Members members = membersOf(good);
        for (auto& member : members) {
            if (member.first != "doc.xml")
                continue;
            const size_t element = member.second.find("<texture path=\"model0_1.png\"");
            ASSERT_NE(element, std::string::npos);
            member.second.replace(element, member.second.find("/>", element) + 2 - element, c.element);
        }
        const std::string file = path("page_id.lkz");
        writeArchive(file, members);
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(reader.load(file, nullptr)) << reader.error();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(held(*workspace), fewer);
        if (*c.fault) {
            const std::string line = "can't load texture page: " + file + ": doc.xml: " + c.fault;
            std::vector<std::string> lines{line};
            if (*c.also)
                lines.push_back("can't load texture page: " + file + ": " + c.also);
            std::string all;
            for (const std::string& each : lines)
                all += each + "\n";
            EXPECT_EQ(printed, all);
            EXPECT_EQ(reader.leftOut(), lines);
            // The page left out stays named on the model: a save in place refuses, the member kept.
            ProjectArchiveWriter writer;
            testing::internal::CaptureStdout();
            EXPECT_FALSE(writer.save(workspace, file, nullptr));
            testing::internal::GetCapturedStdout();
            EXPECT_NE(writer.refusal().find(c.fault), std::string::npos) << writer.refusal();
            EXPECT_EQ(membersOf(file), members);
            continue;
        }
        EXPECT_EQ(printed, "");
        bool placed = false;
        for (const std::shared_ptr<Chunk>& chunk : workspace->chunks())
            for (size_t f = 0; f < chunk->frameCount(); ++f)
                if (const std::shared_ptr<MeshModel> model = chunk->frameAt(f)->peekModel())
                    placed = placed || model->hasTexture(2000000000);
        EXPECT_TRUE(placed);
    }
}

// A value the object needs is a finite number the file holds: "nan" or "inf" where a number must
// be, or a part the writer always gives left out, refuses the project as a value that does not
// read, a sensor's as any other's, never taken as that value or as 0.
TEST_F(ProjectArchiveReaderTest, NeededValuesMustBeFiniteAndPresent) {
    const std::string good = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(everyKindWorkspace(path("photos")), good, nullptr));
    const Members members = membersOf(good);
    const std::string doc = std::find_if(members.begin(), members.end(), [](const auto& m) {
                                return m.first == "doc.xml";
                            })->second;
    // doc.xml with the text from `from` (after `anchor`) up to `to` replaced by `value`.
    const auto patched = [&doc](const std::string& anchor, const std::string& from, const std::string& to,
                                const std::string& value) {
        const size_t start = doc.find(from, doc.find(anchor));
        EXPECT_NE(start, std::string::npos) << anchor << " " << from;
        return doc.substr(0, start) + value + doc.substr(doc.find(to, start + from.size()));
    };
    const std::string fixed = "label=\"fixed lens\"";
    const struct {
        const char* what;
        std::string doc;
        std::string fault;  // after "doc.xml is damaged: "
    } cases[] = {
        {"fx nan", patched(fixed, "<fx>", "</fx>", "<fx>nan"), "element fx: \"nan\" is not a finite number"},
        {"fx inf", patched(fixed, "<fx>", "</fx>", "<fx>inf"), "element fx: \"inf\" is not a finite number"},
        {"k1 nan", patched(fixed, "<k1>", "</k1>", "<k1>nan"), "element k1: \"nan\" is not a finite number"},
        {"focal length -inf", patched(fixed, "value=\"", "\"", "value=\"-inf"),
         "element property, attribute value: \"-inf\" is not a finite number"},
        {"resolution renamed", patched(fixed, "<resolution ", " ", "<resolutiom"),
         "element sensor: element resolution is missing"},
        {"no width", patched(fixed, "width=", "height=", ""),
         "element resolution: attribute width is missing"},
        {"calibration without width",
         patched(fixed, "<calibration ", "/>",
                 "<calibration type=\"frame\" class=\"initial\">\n<resolution height=\"90\""),
         "element resolution: attribute width is missing"},
        {"reference without y", patched("<reference x=", " y=", " z=", ""),
         "element reference: attribute y is missing"},
        {"region without size", patched("<region>", "<size>", "<R>", ""),
         "element region: element size is missing"},
        {"scale renamed", patched("<scale>", "<scale>", "</transform>", "<scalf>0.5</scalf>\n"),
         "element transform: element scalf is unknown"},
        {"marker projection nan", patched("<location camera_id=", " x=\"", "\"", " x=\"nan"),
         "element location, attribute x: \"nan\" is not a finite number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Members copy = members;
        for (auto& member : copy)
            if (member.first == "doc.xml")
                member.second = c.doc;
        const std::string file = path("needed.lkz");
        writeArchive(file, copy);
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        testing::internal::CaptureStdout();
        const bool loaded = reader.load(file, nullptr);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_FALSE(loaded);
        EXPECT_EQ(printed, "can't open project: " + file + ": doc.xml is damaged: " + c.fault + "\n");
    }
}

// A doc.xml of valid text that deflate packs a thousandfold is parsed as it expands and refused
// once its text or tree passes what its stored bytes can hold, before it takes gigabytes; zero
// bytes are refused at the first piece.
TEST_F(ProjectArchiveReaderTest, DocumentBombsAreRefusedAsTheyExpand) {
    for (const XmlBombCase& c : xmlBombCases("<document version=\"1.1.0\">", "<chunks/>")) {
        SCOPED_TRACE(c.label);
        const std::string file = path("bomb.lkz");
        writeXmlBomb(file, c);
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.load(file, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "can't open project: " + file + ": " + c.refusal + "\n");
        EXPECT_EQ(reader.error(), c.refusal);
        expectUntouched(*workspace);
    }
}

// A member's stated size bounds what it may expand to: a small compressed member that claims
// gigabytes is refused before it is expanded, at the edge of 1100 times its size plus 64 KiB.
TEST_F(ProjectArchiveReaderTest, AMemberClaimingMoreThanItsDataCanHoldIsRefused) {
    const std::string file = path("bomb.lkz");
    writeArchive(file, {{"doc.xml", "<document/>"}, {"zeros.bin", std::string(1 << 20, '\0')}});
    const std::string bytes = readFile(file);
    const EntryLayout zeros = entryNamed(bytes, "zeros.bin");
    const uint64_t edge = 1100 * uint64_t(zeros.compressed) + 65536;
    for (uint64_t claimed : {edge, edge + 1}) {
        std::string copy = bytes;
        for (int k = 0; k < 4; ++k)
            copy[zeros.central + 24 + size_t(k)] = char(claimed >> (8 * k));
        std::istringstream in(copy);
        ZipReader zip;
        EXPECT_EQ(zip.openArchive(in), claimed == edge) << claimed;
        EXPECT_EQ(zip.error(), claimed == edge ? "" : "member zeros.bin is damaged");
    }

    // bzip2 packs eight megabytes of zeros into a few dozen bytes: such a member is refused too.
    std::ostringstream out;
    {
        ZipStreamCpp stream(&out);
        ZipArchive archive;
        ASSERT_TRUE(archive.openForWrite(&stream));
        const std::string doc = "<document/>";
        ASSERT_TRUE(archive.beginEntry("doc.xml", 8, 6));
        ASSERT_EQ(archive.writeData(doc.data(), doc.size()), doc.size());
        const std::string zeros(8 << 20, '\0');
        ASSERT_TRUE(archive.beginEntry("zeros.bin", 12, 9));
        ASSERT_EQ(archive.writeData(zeros.data(), zeros.size()), zeros.size());
        ASSERT_TRUE(archive.finish());
    }
    std::istringstream in(out.str());
    const auto workspace = boundWorkspace();
    ProjectArchiveReader reader(workspace);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(reader.load(in, file, nullptr));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reader.error(), "member zeros.bin is damaged");
}

// A member read whole may claim at most its cap: a claim past it is refused before anything is
// read, whatever the expansion rule allows; one at the cap is read, and ends at the bytes there
// are. (The caps of image members, past 4 GiB, need sizes a test archive does not hold.)
TEST_F(ProjectArchiveReaderTest, MembersReadWholeLargerThanTheirCapsAreRefusedBeforeTheyAreRead) {
    const struct {
        const char* member;
        uint64_t cap;
        const char* doc;  // null: the member is doc.xml
        std::string damaged, tooLarge;
    } cases[] = {
        {"doc.xml", ProjectArchiveReader::kMaxDocumentBytes, nullptr, "doc.xml is damaged",
         "doc.xml is too large"},
        {"photo0.contour", ProjectArchiveReader::kMaxContourBytes,
         "<document version=\"0.8.5\"><chunk><photo_set><photo id=\"3\"><location path=\"x.jpg\"/>"
         "<contour path=\"photo0.contour\"/></photo></photo_set></chunk></document>",
         "member photo0.contour is damaged", "member photo0.contour is too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.member);
        // Bytes deflate cannot shrink, enough that the expansion rule lets them claim past the cap.
        std::string noise(size_t(c.cap / 1000), '\0');
        uint32_t state = 7;
        for (char& byte : noise) {
            state = state * 1664525u + 1013904223u;
            byte = char(state >> 24);
        }
        const std::string file = path("large_member.lkz");
        if (c.doc)
            writeArchive(file, {{"doc.xml", c.doc}, {c.member, noise}});
        else
            writeArchive(file, {{"doc.xml", "<document/>" + noise}});
        const std::string bytes = readFile(file);
        const EntryLayout member = entryNamed(bytes, c.member);
        ASSERT_GE(1100 * uint64_t(member.compressed) + 65536, c.cap + 1)
            << "the expansion rule must let it by";
        for (uint64_t claimed : {c.cap, c.cap + 1}) {
            std::string copy = bytes;
            for (int k = 0; k < 4; ++k)
                copy[member.central + 24 + size_t(k)] = char(claimed >> (8 * k));
            std::istringstream in(copy);
            const auto workspace = boundWorkspace();
            ProjectArchiveReader reader(workspace);
            testing::internal::CaptureStdout();
            EXPECT_FALSE(reader.load(in, file, nullptr));
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(reader.error(), claimed == c.cap ? c.damaged : c.tooLarge) << claimed;
            expectUntouched(*workspace);
        }
    }
}

// A FIFO in place of the archive fails the open at once instead of waiting for a writer.
TEST_F(ProjectArchiveReaderTest, AFifoInPlaceOfTheArchiveDoesNotBlock) {
    const std::string fifo = path("project.lkz");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false};
    std::atomic<bool> released{false};
    std::thread writer([&] {
        for (int i = 0; i < 200 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done)
            released = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC) >= 0;
    });
    const auto workspace = boundWorkspace();
    ProjectArchiveReader reader(workspace);
    testing::internal::CaptureStdout();
    const bool ok = reader.load(fifo, nullptr);
    done = true;
    writer.join();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't open project: " + fifo + ": the file cannot be opened\n");
    EXPECT_FALSE(ok);
    EXPECT_FALSE(released) << "the open waited for a writer";
    expectUntouched(*workspace);
}

// A chunk id of the largest int would overflow the next key: such a document is refused.
TEST_F(ProjectArchiveReaderTest, ChunkIdsAtTheLargestIntAreRefused) {
    for (const char* id : {"2147483646", "2147483647", "99999999999"}) {
        SCOPED_TRACE(id);
        const std::string file = docArchive(std::string("<document version=\"1.1.0\"><chunks><chunk id=\"") +
                                            id + "\" label=\"x\"/></chunks></document>");
        const auto workspace = boundWorkspace();
        ProjectArchiveReader reader(workspace);
        testing::internal::CaptureStdout();
        const bool ok = reader.load(file, nullptr);
        testing::internal::GetCapturedStdout();
        if (std::string(id) == "2147483646") {
            ASSERT_TRUE(ok);
            EXPECT_EQ(workspace->chunkKeys(), (std::set<int32_t>{2147483646}));
            EXPECT_EQ(workspace->createChunk(), nullptr) << "no key left after it";
            continue;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(reader.error(), std::string("chunk id ") + id + " is out of range");
        expectUntouched(*workspace);
    }
}
