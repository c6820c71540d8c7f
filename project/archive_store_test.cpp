#include "project/archive_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "document/fake_document_store.h"
#include "document/temp_folder_test_util.h"
#include "foundation/utf8.h"
#include "project/archive_test_util.h"
#include "project/full_project_test_util.h"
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
