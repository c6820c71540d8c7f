#include "project/archive_reader.h"

#include <gtest/gtest.h>

#include <fstream>

#include "document/temp_folder_test_util.h"
#include "project/archive_test_util.h"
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
        {"<document version=\"1.1.0\">", ""},
        {"<document version=\"0.8.5\">", ""},
        {"<document version=\"\">", ""},
        {"<document>", ""},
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
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed);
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
        "<chunk label=\"Zero\" enabled=\"yes\"><region><size>0 0 0</size></region></chunk>"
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
        "<chunk id=\"3\" label=\"A\"><transform><rotation>1 0 0 0 1 0 0 0</rotation></transform>"
        "<reference>not a system</reference>"
        "<meta><property name=\"depth/duration\" value=\"9\"/><property name=\"depth/other\" "
        "value=\"1\"/></meta>"
        "</chunk><chunk id=\"1\" label=\"B\"/><chunk label=\"C\"/></chunks></document>";
    const auto workspace = Workspace::create();
    ProjectArchiveReader reader(workspace);
    ASSERT_TRUE(reader.load(docArchive(doc), nullptr));
    EXPECT_EQ(workspace->chunkKeys(), (std::set<int32_t>{1, 3, 4}));
    EXPECT_EQ(workspace->chunkByKey(4)->label(), "C") << "a chunk without id takes the next key";
    EXPECT_EQ(workspace->nextChunkKey(), 5);
    EXPECT_EQ(workspace->activeChunkKey(), 3);
    const auto a = workspace->chunkByKey(3);
    EXPECT_FALSE(a->frameBase()->transform().rotationSet);
    EXPECT_FALSE(a->crs().isGeographic() || a->crs().isProjected());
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
