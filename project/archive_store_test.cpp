#include "project/archive_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/fake_document_store.h"
#include "document/frame.h"
#include "document/images/file_transaction.h"
#include "document/products/depth_maps.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/progress.h"
#include "foundation/project_lock.h"
#include "foundation/utf8.h"
#include "project/archive_test_util.h"
#include "project/encoded_images_test_util.h"
#include "project/full_project_test_util.h"
#include "project/unpacked_project.h"
#include "project/zip_writer.h"

namespace {

// Puts the previous store back when the test ends.
class ArchiveStoreTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = setDocumentStore(nullptr);
        unpacked_ = std::make_shared<FakeDocumentStore>();
        setDocumentStore(unpacked_);
        archives_ = registerProjectArchiveStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }

    std::shared_ptr<FakeDocumentStore> unpacked_;
    std::shared_ptr<ProjectArchiveStore> archives_;

private:
    std::shared_ptr<DocumentStore> previous_;
};

}  // namespace

TEST_F(ArchiveStoreTest, WorkspaceSavesAndOpensArchivesThroughTheStore) {
    const auto source = sampleWorkspace();
    const std::string file = path("Project.LKZ");
    source->setPath(file);
    ASSERT_TRUE(source->save(nullptr));
    EXPECT_FALSE(source->isModified());

    const auto opened = Workspace::create();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(opened->open(file));
    EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("opened project in ", 0), 0u);
    EXPECT_EQ(opened->chunkKeys(), (std::set<int32_t>{3, 7, 8}));
    EXPECT_EQ(opened->path(), utf8::fullPath(file));

    archives_->setVersion("1.0.0");
    archives_->setVersion("9.9.9");  // ignored
    ASSERT_TRUE(opened->save(nullptr));
    EXPECT_NE(memberText(file, "doc.xml").find("<document version=\"1.0.0\">"), std::string::npos);
    EXPECT_TRUE(unpacked_->calls.empty()) << "archives never reach the unpacked store";

    // Unpacked projects go to the store registered before.
    const auto unpackedProject = Workspace::create();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(unpackedProject->open(path("p.LkX")));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(unpacked_->calls, std::vector<std::string>{"loadDocument " + path("p.LkX")});
}

// Two documents on one archive: the second save would write the file whole over the first one's
// save, so it is refused naming the file, which keeps the first save. The first goes on saving;
// a file deleted meanwhile is simply written again.
TEST_F(ArchiveStoreTest, ASaveOverAnArchiveSavedElsewhereSinceItWasReadIsRefused) {
    const std::string file = path("p.lkz");
    const auto source = sampleWorkspace();
    source->setPath(file);
    ASSERT_TRUE(source->save(nullptr));
    const auto a = Workspace::create();
    const auto b = Workspace::create();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(a->open(file));
    ASSERT_TRUE(b->open(file));
    testing::internal::GetCapturedStdout();
    a->chunks().at(0)->setLabel("a");
    ASSERT_TRUE(a->save(nullptr));
    const std::string saved = readFile(file);
    b->chunks().at(1)->setLabel("b");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(b->save(nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't save project: " + file + " was saved by someone else since this document read it\n");
    EXPECT_EQ(readFile(file), saved);
    a->chunks().at(0)->setLabel("a again");
    EXPECT_TRUE(a->save(nullptr));
    std::filesystem::remove(file);
    EXPECT_TRUE(b->save(nullptr));
    const auto reopened = Workspace::create();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(reopened->open(file));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(reopened->chunks().at(1)->label(), "b");
}

// A refused load must not bind the workspace to the file, or the next save would overwrite it.
TEST_F(ArchiveStoreTest, RefusedOpenLeavesWorkspaceAndPathSoSaveKeepsTheFile) {
    const std::string newer = path("newer.lkz");
    {
        ZipWriter zip;
        ASSERT_TRUE(zip.open(newer));
        ASSERT_TRUE(zip.beginEntry("doc.xml", true));
        ASSERT_TRUE(zip.writeString("<document version=\"1.2.0\"><chunks next_id=\"0\"/></document>"));
        ASSERT_TRUE(zip.close());
    }
    const std::string bytes = readFile(newer);
    const auto workspace = sampleWorkspace();
    workspace->setPath(path("mine.lkz"));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(workspace->open(newer));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Lumakorde version 1.2.0 or later is required to open this file.\ncan't open project: " +
                  newer + "\n");
    EXPECT_EQ(workspace->path(), path("mine.lkz"));
    EXPECT_EQ(workspace->chunkCount(), 3u);
    ASSERT_TRUE(workspace->save(nullptr));
    EXPECT_EQ(readFile(newer), bytes);
}

// Saving what was opened writes the same bytes again: nothing is lost, reordered or rounded on the
// way, adjusted calibrations of fixed sensors and disabled references without values included.
TEST_F(ArchiveStoreTest, SaveOpenSaveGivesTheSameArchive) {
    const auto source = everyKindWorkspace(path("photos"));
    const std::string first = path("first.lkz");
    source->setPath(first);
    ASSERT_TRUE(source->save(nullptr));

    const auto opened = Workspace::create();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(opened->open(first));
    testing::internal::GetCapturedStdout();
    expectEveryKindKept(*source, *opened);
    const std::string second = path("second.lkz");
    opened->setPath(second);
    ASSERT_TRUE(opened->save(nullptr));
    EXPECT_EQ(readFile(second), readFile(first));
    EXPECT_EQ(memberText(second, "doc.xml"), memberText(first, "doc.xml"));
}

// Damaged projects of both formats, opened as a user opens them: each is refused with the line
// that says why, never opened with a chunk or a product missing.
namespace damaged_project {

// Where a member's fields lie in an archive's bytes.
struct MemberFields {
    size_t central = 0;  // its directory record
    size_t local = 0;    // its local header
};

uint32_t readLE32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    for (int k = 3; k >= 0; --k)
        value = (value << 8) | uint8_t(bytes[at + size_t(k)]);
    return value;
}

uint16_t readLE16(const std::string& bytes, size_t at) {
    return uint16_t(uint8_t(bytes[at]) | (uint8_t(bytes[at + 1]) << 8));
}

void writeLE32(std::string& bytes, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k)
        bytes[at + size_t(k)] = char(value >> (8 * k));
}

MemberFields fieldsOf(const std::string& bytes, const std::string& name) {
    const size_t end = bytes.rfind(std::string("PK\5\6", 4));
    size_t at = readLE32(bytes, end + 16);
    for (uint16_t i = 0, count = readLE16(bytes, end + 10); i < count; ++i) {
        const uint16_t nameLength = readLE16(bytes, at + 28);
        if (bytes.compare(at + 46, nameLength, name) == 0)
            return MemberFields{at, readLE32(bytes, at + 42)};
        at += 46 + nameLength + readLE16(bytes, at + 30) + readLE16(bytes, at + 32);
    }
    ADD_FAILURE() << "no member " << name;
    return MemberFields{};
}

// Sets a member's CRC and sizes in its directory record and, with `local`, in its local header
// too, so that the two agree with each other.
void setMemberFields(std::string& bytes, const std::string& name, uint32_t crc, uint32_t compressed,
                     uint32_t uncompressed, bool local) {
    const MemberFields f = fieldsOf(bytes, name);
    writeLE32(bytes, f.central + 16, crc);
    writeLE32(bytes, f.central + 20, compressed);
    writeLE32(bytes, f.central + 24, uncompressed);
    if (local) {
        writeLE32(bytes, f.local + 14, crc);
        writeLE32(bytes, f.local + 18, compressed);
        writeLE32(bytes, f.local + 22, uncompressed);
    }
}

uint32_t crcOf(const std::string& bytes) {
    return uint32_t(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
}

using Members = std::vector<std::pair<std::string, std::string>>;

std::string archiveBytes(const std::string& file, const Members& members, bool compress) {
    ZipWriter zip;
    EXPECT_TRUE(zip.open(file));
    for (const auto& member : members)
        EXPECT_TRUE(zip.beginEntry(member.first, compress) && zip.writeString(member.second));
    EXPECT_TRUE(zip.close());
    return readFile(file);
}

// A project whose one frame has the depth map "d.exr" of camera 5.
const char* const kDepthDoc =
    "<document version=\"1.1.0\"><chunks next_id=\"2\"><chunk id=\"1\"><cameras next_id=\"6\">"
    "<camera id=\"5\" label=\"a\"/></cameras><frames next_id=\"1\"><frame id=\"0\"><depth_maps>"
    "<depth_map camera_id=\"5\" path=\"d.exr\"/></depth_maps></frame></frames></chunk></chunks></document>";
// The oldest layout, with a point set that may be empty.
const char* const kPointSetDoc =
    "<document version=\"0.6.0\"><photo id=\"0\" label=\"a\"/><structure><points path=\"s.pts\"/>"
    "</structure></document>";
const std::string kDepthBytes = encoded_images_test::depthMapBytes(0, 40);

class DamagedProjectTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = setDocumentStore(nullptr);
        registerUnpackedProjectStore();
        registerProjectArchiveStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }

    void writeBytes(const std::string& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }
    std::string unpacked(const std::string& chunks) {
        const std::string file = path("p.lkx");
        writeBytes(file,
                   "<document version=\"1.1.0\"><chunks next_id=\"9\">" + chunks + "</chunks></document>");
        return file;
    }
    std::string archive(const Members& members, bool compress,
                        const std::function<void(std::string&)>& damage = nullptr) {
        const std::string file = path("p.lkz");
        std::string bytes = archiveBytes(file, members, compress);
        if (damage)
            damage(bytes);
        writeBytes(file, bytes);
        return file;
    }
    std::string depthArchive(bool compress, const std::function<void(std::string&)>& damage) {
        return archive({{"doc.xml", kDepthDoc}, {"d.exr", kDepthBytes}}, compress, damage);
    }

    std::shared_ptr<DocumentStore> previous_;
};

TEST_F(DamagedProjectTest, EachDamageIsRefusedWithItsReason) {
    // doc.xml that inflates a thousandfold: the cap on what a member may claim is 1100 times its
    // compressed bytes plus 64 KiB.
    const std::string bomb = "<document version=\"1.1.0\"><chunks><chunk id=\"0\"/></chunks></document>" +
                             std::string(4 << 20, ' ');
    const std::string bombBytes = archiveBytes(path("bomb.lkz"), {{"doc.xml", bomb}}, true);
    const uint32_t bombCompressed = readLE32(bombBytes, fieldsOf(bombBytes, "doc.xml").central + 20);
    const uint32_t cap = 1100 * bombCompressed + 65536;
    ASSERT_LT(bomb.size(), cap) << "deflate gives at most 1032 to 1";
    const auto bombClaiming = [&](uint32_t claimed) {
        return [&, claimed] {
            std::string bytes = bombBytes;
            setMemberFields(bytes, "doc.xml", crcOf(bomb), bombCompressed, claimed, true);
            const std::string file = path("p.lkz");
            writeBytes(file, bytes);
            return file;
        };
    };
    const std::string cut = kDepthBytes.substr(0, kDepthBytes.size() - 1);

    struct Case {
        const char* what;
        std::function<std::string()> make;  // writes the project, returns its path
        std::string reason;
        // A member of a product that is read and found damaged leaves the product out; the
        // project opens.
        bool leftOut = false;
    };
    const Case cases[] = {
        {"unpacked: chunk id -1", [&] { return unpacked("<chunk id=\"0\"/><chunk id=\"-1\"/>"); },
         "chunk id -1 is out of range"},
        {"unpacked: chunk id at the largest int", [&] { return unpacked("<chunk id=\"2147483647\"/>"); },
         "chunk id 2147483647 is out of range"},
        {"unpacked: chunk id used twice",
         [&] { return unpacked("<chunk id=\"2\"/><chunk id=\"3\"/><chunk id=\"2\" path=\"x/chunk.xml\"/>"); },
         "chunk id 2 appears twice"},
        {"unpacked: chunk without id", [&] { return unpacked("<chunk id=\"0\"/><chunk/>"); },
         "a chunk has no id"},
        {"archive: chunk id at the largest int",
         [&] {
             return archive({{"doc.xml",
                              "<document version=\"1.1.0\"><chunks><chunk id=\"2147483647\"/>"
                              "</chunks></document>"}},
                            true);
         },
         "chunk id 2147483647 is out of range"},
        {"archive: depth map of size 0 in the directory, its data and CRC kept",
         [&] {
             return depthArchive(true, [](std::string& b) {
                 const MemberFields f = fieldsOf(b, "d.exr");
                 writeLE32(b, f.central + 24, 0);
             });
         },
         "member d.exr is damaged"},
        {"archive: depth map of size 0 and CRC 0 in both headers, its data kept",
         [&] {
             return depthArchive(true, [](std::string& b) {
                 const MemberFields f = fieldsOf(b, "d.exr");
                 setMemberFields(b, "d.exr", 0, readLE32(b, f.central + 20), 0, true);
             });
         },
         "member d.exr is empty", true},
        {"archive: emptied depth map",
         [&] {
             return archive({{"doc.xml", kDepthDoc}, {"d.exr", ""}}, true);
         },
         "member d.exr is empty", true},
        {"archive: stored depth map whose sizes disagree",
         [&] {
             // Both headers say one byte less, with the CRC of what they say: the sizes disagree.
             return depthArchive(false, [&](std::string& b) {
                 setMemberFields(b, "d.exr", crcOf(cut), uint32_t(kDepthBytes.size()), uint32_t(cut.size()),
                                 true);
             });
         },
         "member d.exr is damaged"},
        {"archive: compressed depth map that inflates past its stated size",
         [&] {
             return depthArchive(true, [&](std::string& b) {
                 const MemberFields f = fieldsOf(b, "d.exr");
                 setMemberFields(b, "d.exr", crcOf(cut), readLE32(b, f.central + 20), uint32_t(cut.size()),
                                 true);
             });
         },
         "member d.exr is damaged", true},
        {"archive: doc.xml inflating one byte past its stated size",
         [&] {
             const std::string said = bomb.substr(0, bomb.size() - 1);
             std::string bytes = bombBytes;
             setMemberFields(bytes, "doc.xml", crcOf(said), bombCompressed, uint32_t(said.size()), true);
             const std::string file = path("p.lkz");
             writeBytes(file, bytes);
             return file;
         },
         "doc.xml is damaged"},
        {"archive: doc.xml claiming one byte past the cap", bombClaiming(cap + 1),
         "member doc.xml is damaged"},
        {"archive: doc.xml claiming the cap, more than it inflates to", bombClaiming(cap),
         "doc.xml is damaged"},
    };
    const auto openQuietly = [](Workspace& workspace, const std::string& file) {
        testing::internal::CaptureStdout();
        const bool ok = workspace.open(file);
        testing::internal::GetCapturedStdout();
        return ok;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = c.make();
        const auto workspace = Workspace::create();
        testing::internal::CaptureStdout();
        const bool opened = workspace->open(file);
        const std::string printed = testing::internal::GetCapturedStdout();
        // The depth map is a product: so damaged, it is left out and the rest of the project opens.
        if (c.leftOut) {
            EXPECT_TRUE(opened);
            EXPECT_EQ(printed.substr(0, printed.find('\n') + 1),
                      "can't load depth map: " + file + ": " + c.reason + "\n");
            ASSERT_EQ(workspace->chunkCount(), 1u);
            const auto depthMaps = workspace->chunk(0)->frameAt(0)->depthMaps();
            EXPECT_TRUE(!depthMaps || depthMaps->cameraKeys().empty());
            continue;
        }
        EXPECT_EQ(printed,
                  "can't open project: " + file + ": " + c.reason + "\ncan't open project: " + file + "\n");
        EXPECT_FALSE(opened);
        EXPECT_EQ(workspace->chunkCount(), 0u) << "no chunk of the damaged project";
    }

    // A tie-point member so damaged leaves the tie points out; the rest of the project opens.
    {
        const std::string file =
            archive({{"doc.xml", kPointSetDoc}, {"s.pts", "nofpoints 1\ndata\n" + std::string(12, '\0')}},
                    true, [](std::string& b) {
                        const MemberFields f = fieldsOf(b, "s.pts");
                        setMemberFields(b, "s.pts", 0, readLE32(b, f.central + 20), 0, true);
                    });
        const auto workspace = Workspace::create();
        testing::internal::CaptureStdout();
        EXPECT_TRUE(workspace->open(file));
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.substr(0, printed.find('\n') + 1),
                  "can't load tie points: " + file + ": member s.pts is damaged\n");
        ASSERT_EQ(workspace->chunkCount(), 1u);
        for (size_t f = 0; f < workspace->chunk(0)->frameCount(); ++f)
            EXPECT_EQ(workspace->chunk(0)->frameAt(f)->pointCloud(), nullptr);
    }

    // The undamaged forms open with every chunk and the depth map whole.
    const auto workspace = Workspace::create();
    EXPECT_TRUE(openQuietly(*workspace, depthArchive(true, nullptr)));
    ASSERT_EQ(workspace->chunkCount(), 1u);
    const auto depthMaps = workspace->chunk(0)->frameAt(0)->depthMaps();
    ASSERT_TRUE(depthMaps && depthMaps->cameraKeys().size() == 1u);
    EXPECT_EQ(depthMaps->find(*depthMaps->cameraKeys().begin())->data, kDepthBytes);
    EXPECT_TRUE(openQuietly(*workspace, archive({{"doc.xml", bomb}}, true)))
        << "doc.xml with its spaces whole";
    EXPECT_TRUE(openQuietly(*workspace, archive({{"doc.xml", kPointSetDoc}, {"s.pts", ""}}, true)));
    EXPECT_TRUE(openQuietly(*workspace, unpacked("<chunk id=\"0\"/><chunk id=\"2147483646\"/>")));
    EXPECT_EQ(workspace->chunkKeys(), (std::set<int32_t>{0, 2147483646}));
}

// The archive reader keeps a chunk listed without a key, or with one taken, under a new one:
// nothing is lost, so such an archive still opens.
TEST_F(DamagedProjectTest, ArchiveChunksWithoutAKeyOfTheirOwnAreKept) {
    for (const char* chunks : {"<chunk id=\"0\"/><chunk/>", "<chunk id=\"2\"/><chunk id=\"2\"/>"}) {
        SCOPED_TRACE(chunks);
        const std::string file = archive({{"doc.xml", std::string("<document version=\"1.1.0\"><chunks>") +
                                                          chunks + "</chunks></document>"}},
                                         true);
        const auto workspace = Workspace::create();
        testing::internal::CaptureStdout();
        const bool opened = workspace->open(file);
        testing::internal::GetCapturedStdout();
        EXPECT_TRUE(opened);
        EXPECT_EQ(workspace->chunkCount(), 2u);
    }
}

}  // namespace damaged_project

namespace {

template <class Item>
std::vector<std::string> labelsOf(const std::vector<std::shared_ptr<Item>>& items) {
    std::vector<std::string> labels;
    for (const auto& item : items)
        labels.push_back(item->label());
    return labels;
}

std::vector<std::string> frameCameraLabels(const Frame& frame) {
    std::vector<std::string> labels;
    for (const auto& camera : frame.cameras())
        labels.push_back(camera->base()->label());
    return labels;
}

// Both stores registered, each project in a folder of its own.
class BothFormsTest : public damaged_project::DamagedProjectTest {};

}  // namespace

// Both forms open a chunk's cameras and markers in label order (numbers by value), whatever order
// the chunk held them in at the save; equal labels keep the order the file lists them in, a
// group's cameras before those without one. The frame's cameras follow, and a second save and
// open keeps the order.
TEST_F(BothFormsTest, OpenCamerasAndMarkersInLabelOrder) {
    const std::vector<std::string> cameraOrder = {"a", "b", "b", "img2", "img10", "x"};
    const std::vector<std::string> same(20, "same");
    for (const char* format : {"lkx", "lkz"}) {
        SCOPED_TRACE(format);
        const auto source = Workspace::create();
        const std::shared_ptr<Chunk> chunk = source->createChunk();
        const std::shared_ptr<Sensor> sensor = chunk->addSensor();
        sensor->setResolution(60, 40);
        const std::shared_ptr<CameraGroup> group = chunk->addCameraGroup();
        // Keys 0 to 5 in the order of the labels before the renames.
        for (const char* label : {"img10", "a", "img2", "b", "c", "b"}) {
            const std::shared_ptr<CameraBase> camera = chunk->addCamera();
            camera->setLabel(label);
            camera->setSensor(sensor);
        }
        chunk->cameraAt(2)->setGroup(group);
        chunk->cameraAt(3)->setGroup(group);
        chunk->cameraAt(4)->setLabel("x");  // renames, which keep the order held
        for (std::size_t i = 0; i < same.size(); ++i) {
            const std::shared_ptr<CameraBase> camera = chunk->addCamera();
            camera->setLabel("same");
            camera->setSensor(sensor);
            if (i % 2 == 1)
                camera->setGroup(group);
        }
        for (const char* label : {"m10", "m9", "m1"})
            chunk->addMarker()->setLabel(label);
        std::vector<int32_t> sameKeys;
        for (int32_t key = 7; key < 26; key += 2)
            sameKeys.push_back(key);
        for (int32_t key = 6; key < 26; key += 2)
            sameKeys.push_back(key);
        std::vector<std::string> expected = cameraOrder;
        expected.insert(expected.begin() + 5, same.begin(), same.end());

        const std::string file = path(std::string("order.") + format);
        source->setPath(file);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(source->save(nullptr));
        testing::internal::GetCapturedStdout();
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round == 0 ? "first open" : "after a second save");
            const auto opened = Workspace::create();
            testing::internal::CaptureStdout();
            ASSERT_TRUE(opened->open(file));
            const std::shared_ptr<Chunk> read = opened->chunks().at(0);
            const std::vector<std::shared_ptr<Frame>> frames = read->frames();
            testing::internal::GetCapturedStdout();
            EXPECT_EQ(labelsOf(read->cameras()), expected);
            std::vector<int32_t> keys;
            for (std::size_t i = 5; i < 25; ++i)
                keys.push_back(read->cameraAt(i)->key());
            EXPECT_EQ(keys, sameKeys) << "equal labels in the order of the file";
            EXPECT_EQ(labelsOf(read->markers()), (std::vector<std::string>{"m1", "m9", "m10"}));
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_EQ(frameCameraLabels(*frames[0]), expected);
            opened->setModified(true);
            testing::internal::CaptureStdout();
            ASSERT_TRUE(opened->save(nullptr));
            testing::internal::GetCapturedStdout();
        }
    }
}

namespace {

// Both layouts through the stores the program registers.
class ConcurrentSaveTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
        registerProjectArchiveStore();
    }
    void TearDown() override {
        FileTransaction::setFaultHookForTests(nullptr);
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }

    // Opened as the program opens a project: every chunk and frame read.
    static std::shared_ptr<Workspace> openWhole(const std::string& file) {
        const auto workspace = Workspace::create();
        testing::internal::CaptureStdout();
        const bool opened = workspace->open(file);
        for (const std::shared_ptr<Chunk>& chunk : workspace->chunks())
            chunk->frames();
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(opened) << said;
        return workspace;
    }

    static std::vector<std::string> labelsOf(const Workspace& workspace) {
        std::vector<std::string> labels;
        for (const std::shared_ptr<Chunk>& chunk : workspace.chunks())
            labels.push_back(chunk->label());
        return labels;
    }

    // Sets the change time of every file below folder (or of the file) to the whole second.
    static void setWholeSecond(const std::string& where, long seconds) {
        const timespec times[2] = {{seconds, 0}, {seconds, 0}};
        const auto set = [&times](const std::string& file) {
            ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0) << file;
        };
        if (!std::filesystem::is_directory(where))
            return set(where);
        for (const auto& entry : std::filesystem::recursive_directory_iterator(where))
            if (entry.is_regular_file())
                set(entry.path().string());
    }

    // Replaces text by other of its length inside the file, in place (its inode stays).
    static void changeInPlace(const std::string& file, const std::string& text, const std::string& other) {
        std::string bytes = readFile(file);
        const std::size_t at = bytes.find(text);
        ASSERT_NE(at, std::string::npos) << file;
        ASSERT_EQ(text.size(), other.size());
        bytes.replace(at, text.size(), other);
        std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

private:
    std::shared_ptr<DocumentStore> previous_;
};

// Calls once at the first report.
class HoldingProgress : public ProgressCallback {
public:
    std::function<void()> once;
    void progress(double) override {
        if (once)
            std::exchange(once, nullptr)();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

}  // namespace

// A save that starts while another is writing waits for it and is then refused, naming the file:
// it would drop the first save's edit (an archive) or mix the two saves' files (unpacked). The
// project opens as the first save left it.
TEST_F(ConcurrentSaveTest, ASaveThatOverlapsAnotherIsRefusedAndTheFirstIsWhatOpens) {
    for (const std::string name : {"p.lkz", "p.lkx"}) {
        SCOPED_TRACE(name);
        const std::string file = path(name);
        const auto source = sampleWorkspace();
        source->setPath(file);
        ASSERT_TRUE(source->save(nullptr));
        const std::vector<std::string> labels = labelsOf(*openWhole(file));
        const auto a = openWhole(file);
        const auto b = openWhole(file);
        a->chunks().at(0)->setLabel("by a");
        b->chunks().at(1)->setLabel("by b");

        std::mutex mutex;
        std::condition_variable changed;
        bool writing = false, bReturned = false;
        // The first save, once it writes, gives the second the time to run past it.
        const auto hold = [&] {
            std::unique_lock<std::mutex> lock(mutex);
            writing = true;
            changed.notify_all();
            changed.wait_for(lock, std::chrono::seconds(2), [&] { return bReturned; });
        };
        HoldingProgress progress;
        std::thread::id first;
        bool held = false;
        if (name == "p.lkz") {
            progress.once = hold;
        } else {
            FileTransaction::setFaultHookForTests([&](FileTransaction::Step step, const std::string&) {
                if (step == FileTransaction::Step::Written && std::this_thread::get_id() == first && !held) {
                    held = true;
                    hold();
                }
                return FileTransaction::Fault::None;
            });
        }
        bool aSaved = false;
        std::thread saver([&] {
            first = std::this_thread::get_id();
            aSaved = a->save(&progress);
        });
        {
            std::unique_lock<std::mutex> lock(mutex);
            ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(120), [&] { return writing; }))
                << "the first save never wrote";
        }
        testing::internal::CaptureStdout();
        const bool bSaved = b->save(nullptr);
        const std::string said = testing::internal::GetCapturedStdout();
        {
            std::lock_guard<std::mutex> lock(mutex);
            bReturned = true;
        }
        changed.notify_all();
        saver.join();
        FileTransaction::setFaultHookForTests(nullptr);
        EXPECT_TRUE(aSaved);
        EXPECT_FALSE(bSaved) << said;
        EXPECT_NE(said.find(" was saved by someone else since this document read it\n"), std::string::npos)
            << said;
        std::vector<std::string> expected = labels;
        expected.at(0) = "by a";
        EXPECT_EQ(labelsOf(*openWhole(file)), expected);
    }
}

// Where times are whole seconds, another program's change of a project file in the second it
// was read, to the same size, still refuses the save: the file's bytes tell it.
TEST_F(ConcurrentSaveTest, AChangeInTheSameWholeSecondToTheSameSizeRefusesTheSave) {
    struct Case {
        const char* name;
        const char* changed;  // below the test folder
        const char* text;
        const char* other;
    };
    const Case cases[] = {
        {"p.lkz", "p.lkz", "lumakorde save 1", "lumakorde save 7"},
        {"q/p.lkx", "q/chunk3/chunk.xml", "Alpha", "Alphb"},
    };
    const long second = static_cast<long>(std::time(nullptr)) - 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = path(c.name);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        const auto source = sampleWorkspace();
        source->setPath(file);
        ASSERT_TRUE(source->save(nullptr));
        setWholeSecond(std::filesystem::path(file).parent_path().string(), second);
        const auto a = openWhole(file);
        changeInPlace(path(c.changed), c.text, c.other);
        setWholeSecond(path(c.changed), second);
        const std::string before = readFile(path(c.changed));
        a->chunks().at(1)->setLabel("by a");
        testing::internal::CaptureStdout();
        EXPECT_FALSE(a->save(nullptr));
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find(path(c.changed) + " was saved by someone else since this document read it\n"),
                  std::string::npos)
            << said;
        EXPECT_EQ(readFile(path(c.changed)), before);
    }
}

// What archive saves killed before their rename left beside the project goes at the next open or
// save, each named; a save still writing (its file locked) and another project's are left alone.
// Files of the name earlier versions gave, which users give files too (a dated copy, an empty
// placeholder), go only when their bytes show an unfinished save of ours.
TEST_F(ConcurrentSaveTest, WhatKilledArchiveSavesLeftGoesAtTheNextOpenOrSaveNamingIt) {
    const std::string file = path("p.lkz");
    const auto source = sampleWorkspace();
    source->setPath(file);
    ASSERT_TRUE(source->save(nullptr));
    const auto write = [](const std::string& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    };
    // The start of an archive a save of ours writes: its first member the document's.
    const std::string begun = std::string("PK\x03\x04", 4) + std::string(22, '\0') +
                              std::string("\x07\x00\x00\x00", 4) + "doc.xml" + "<document";
    const std::string killed = path(".p.lkz.saveAbCdEfGh");
    const std::string empty = path(".p.lkz.saveZZZZZZZZ");
    const std::string running = path(".p.lkz.saveRunning1");
    const std::string others = path(".q.lkz.saveAbCdEfGh");
    const std::string shorter = path(".p.lkz.saveAbCdEf");
    const std::string earlier = file + ".tmpAbCdEfGh12";
    const std::string backup = file + ".tmp2027010112";
    const std::string placeholder = file + ".tmpNOTESDRAFT";
    const std::string notes = file + ".tmpMyNotes123";
    write(killed, std::string("PK\x03\x04", 4) + "part of an archive");
    write(empty, "");
    write(running, std::string("PK\x03\x04", 4) + "being written");
    write(others, std::string("PK\x03\x04", 4));
    write(shorter, std::string("PK\x03\x04", 4));
    write(earlier, begun);
    std::filesystem::copy_file(file, backup);
    const std::string backupBytes = readFile(backup);
    write(placeholder, "");
    write(notes, std::string("PK\x03\x04", 4) + "my notes");
    const int writing = ::open(running.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(writing, 0);
    ASSERT_EQ(::flock(writing, LOCK_EX), 0);

    const auto workspace = Workspace::create();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(workspace->open(file));
    const std::string opened = testing::internal::GetCapturedStdout();
    for (const std::string& gone : {empty, killed, earlier})
        EXPECT_NE(opened.find("removed " + gone + ", left by an interrupted save of " + file + "\n"),
                  std::string::npos)
            << opened;
    for (const std::string& gone : {empty, killed, earlier})
        EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
    for (const std::string& kept : {running, others, shorter, backup, placeholder, notes})
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;

    ::close(writing);
    write(killed, std::string("PK\x03\x04", 4));
    workspace->chunks().at(0)->setLabel("saved");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(workspace->save(nullptr));
    const std::string saved = testing::internal::GetCapturedStdout();
    for (const std::string& gone : {killed, running})
        EXPECT_NE(saved.find("removed " + gone + ", left by an interrupted save of "), std::string::npos)
            << saved;
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left,
              (std::set<std::string>{"p.lkz", ".q.lkz.saveAbCdEfGh", ".p.lkz.saveAbCdEf",
                                     "p.lkz.tmp2027010112", "p.lkz.tmpNOTESDRAFT", "p.lkz.tmpMyNotes123"}));
    EXPECT_EQ(readFile(backup), backupBytes);
}

// A commit lock file removed by hand during a save lets another save take a lock of its own: the
// save sees it before its last rename and is refused, naming it, and the project stays as it was.
TEST_F(ConcurrentSaveTest, ASaveWhoseCommitLockFileWasRemovedIsRefusedBeforeItsLastRename) {
    for (const std::string name : {"p.lkz", "p.lkx"}) {
        SCOPED_TRACE(name);
        const std::string file = path(name);
        const auto source = sampleWorkspace();
        source->setPath(file);
        ASSERT_TRUE(source->save(nullptr));
        const std::vector<std::string> labels = labelsOf(*openWhole(file));
        const auto workspace = openWhole(file);
        workspace->chunks().at(0)->setLabel("unlocked");
        const std::string lockFile = commitLockFileOf(file);
        bool removed = false;
        const auto removeLock = [&] { removed = std::filesystem::remove(lockFile); };
        HoldingProgress progress;
        if (name == "p.lkz") {
            progress.once = removeLock;
        } else {
            FileTransaction::setFaultHookForTests([&](FileTransaction::Step step, const std::string&) {
                if (step == FileTransaction::Step::Written && !removed)
                    removeLock();
                return FileTransaction::Fault::None;
            });
        }
        testing::internal::CaptureStdout();
        const bool saved = workspace->save(&progress);
        const std::string said = testing::internal::GetCapturedStdout();
        FileTransaction::setFaultHookForTests(nullptr);
        EXPECT_TRUE(removed) << "the lock file was there while the save ran";
        EXPECT_FALSE(saved) << said;
        if (name == "p.lkx") {
            EXPECT_NE(said.find(file + ": its commit lock " + lockFile +
                                " was removed or replaced during the save"),
                      std::string::npos)
                << said;
        }
        EXPECT_EQ(labelsOf(*openWhole(file)), labels);
        EXPECT_FALSE(std::filesystem::exists(lockFile));
    }
}

// An archive saved again keeps its file's mode, and its group where the saver may give it: a
// private project stays private, a group's stays the group's.
TEST_F(ConcurrentSaveTest, AnArchiveSavedAgainKeepsItsModeAndGroup) {
    const std::string file = path("p.lkz");
    const auto source = sampleWorkspace();
    source->setPath(file);
    ASSERT_TRUE(source->save(nullptr));
    // Root gives any group; others one of their own, which may be their only one.
    const gid_t group = ::geteuid() == 0 ? 65534 : ::getegid();
    ASSERT_EQ(::chown(file.c_str(), static_cast<uid_t>(-1), group), 0);
    for (const mode_t mode : {0600, 0640, 0664}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        const auto workspace = openWhole(file);
        workspace->chunks().at(0)->setLabel("mode " + std::to_string(mode));
        ASSERT_TRUE(workspace->save(nullptr));
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, mode);
        EXPECT_EQ(info.st_gid, group);
        EXPECT_EQ(labelsOf(*openWhole(file)).at(0), "mode " + std::to_string(mode));
    }
}

// A link that loops, or leads to a file whose folder is not there, refuses the save naming the
// reason; the link stays a link, and no file takes its place.
TEST_F(ConcurrentSaveTest, AnArchiveLinkThatLeadsNowhereRefusesTheSaveByName) {
    std::filesystem::create_symlink(path("loop2.lkz"), path("loop1.lkz"));
    std::filesystem::create_symlink(path("loop1.lkz"), path("loop2.lkz"));
    std::filesystem::create_symlink(path("nofolder/x.lkz"), path("nowhere.lkz"));
    const std::pair<std::string, std::string> cases[] = {
        {"loop1.lkz", "Too many levels of symbolic links"},
        {"nowhere.lkz", "it leads to " + path("nofolder/x.lkz") + ", whose folder " + path("nofolder") +
                            ": No such file or directory"},
    };
    for (const auto& [name, reason] : cases) {
        SCOPED_TRACE(name);
        const auto workspace = sampleWorkspace();
        workspace->setPath(path(name));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(workspace->save(nullptr));
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find(path(name) + ": " + reason), std::string::npos) << said;
        EXPECT_TRUE(std::filesystem::is_symlink(path(name)));
    }
    std::set<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(dir_))
        left.insert(entry.path().filename().string());
    EXPECT_EQ(left, (std::set<std::string>{"loop1.lkz", "loop2.lkz", "nowhere.lkz"}));
}

// A project file that is a link is saved through to the file it names, which stays the link's.
TEST_F(ConcurrentSaveTest, AnArchiveThatIsALinkIsSavedThroughToItsFile) {
    std::filesystem::create_directories(path("real"));
    const std::string target = path("real/p.lkz");
    const auto source = sampleWorkspace();
    source->setPath(target);
    ASSERT_TRUE(source->save(nullptr));
    const std::string link = path("p.lkz");
    std::filesystem::create_symlink("real/p.lkz", link);
    const auto workspace = openWhole(link);
    workspace->chunks().at(0)->setLabel("through the link");
    ASSERT_TRUE(workspace->save(nullptr));
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(labelsOf(*openWhole(target)).at(0), "through the link");
    workspace->chunks().at(0)->setLabel("again");
    EXPECT_TRUE(workspace->save(nullptr)) << "the file it saved is the one it saw";
    EXPECT_EQ(labelsOf(*openWhole(link)).at(0), "again");
}
