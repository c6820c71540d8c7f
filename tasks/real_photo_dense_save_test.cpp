// The monstree photos through matching, alignment, the dense cloud and ground classification, then
// saved as a project archive and as an unpacked project and opened again: each reopened dense
// cloud must be the one that was saved, point for point, with its positions, normals, colours and
// classes.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_test_util.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "project/archive_store.h"
#include "project/unpacked_project.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/real_photo_chain_test_util.h"
#include "tasks/task_classify_ground_points.h"
#include "tasks/task_project.h"

namespace {

class RealPhotoDenseSave : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
        registerProjectArchiveStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }
    std::shared_ptr<DocumentStore> previous_;
};

// Points per class code among the live leaf points.
std::string classCounts(const DenseCloud& cloud) {
    uint64_t counts[64] = {};
    for (const auto& leaf : dense_cloud_testing::liveLeafPoints(cloud))
        for (const DensePoint& p : leaf.points)
            ++counts[p.classByte & kDenseClassMask];
    std::string text;
    for (int c = 0; c < 64; ++c)
        if (counts[c] != 0)
            text += " class " + std::to_string(c) + ": " + std::to_string(counts[c]);
    return text;
}

}  // namespace

TEST_F(RealPhotoDenseSave, MonstreeDenseCloudComesBackFromBothProjectFormatsPointForPoint) {
    if (!MonstreeChunk().complete())
        GTEST_SKIP() << "monstree photos not found in " << monstreeFolder();
    // Matched with the match task's settings, aligned, quarter-size depth maps with the moderate
    // filter: built once per run.
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(real_photo_chain::quarterDenseMonstreeChunk(chunk));
    const std::shared_ptr<Frame> frame = chunk->frame();
    // The classifier needs a reference: the chunk's own axes as metres, with steps and cells of
    // the trunk's size.
    ChunkTransform reference;
    matrix4d identity;
    identity(0, 0) = identity(1, 1) = identity(2, 2) = identity(3, 3) = 1.0;
    reference.setMatrix(identity);
    chunk->frameBase()->setTransform(reference);
    TaskClassifyGroundPoints classify;
    classify.cell_size = 0.5;
    classify.max_distance = 0.05;
    testing::internal::CaptureStdout();
    const bool classified = classify.applyToFrame(frame, nullptr);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(classified) << log;

    const std::shared_ptr<DenseCloud> built = frame->denseCloud();
    ASSERT_TRUE(built);
    ASSERT_GT(built->pointCount(), 10000u);
    const std::string classes = classCounts(*built);
    EXPECT_NE(classes.find("class 2:"), std::string::npos) << classes;  // ground points were found
    const auto kept = built->copy();

    const auto workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    for (const char* name : {"trunk.lkz", "trunk.lkx"}) {
        TaskSaveProject save;
        save.path = path(name);
        testing::internal::CaptureStdout();
        const bool saved = save.applyToDocument(workspace, nullptr);
        const std::string saveLog = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(saved) << name << "\n" << saveLog;

        const auto reopened = Workspace::create();
        TaskLoadProject open;
        open.path = path(name);
        testing::internal::CaptureStdout();
        const bool opened = open.applyToDocument(reopened, nullptr);
        std::shared_ptr<DenseCloud> cloud;
        if (opened && !reopened->chunks().empty() && reopened->chunks()[0]->frame())
            cloud = reopened->chunks()[0]->frame()->denseCloud();
        const bool loaded = cloud && cloud->load(nullptr);
        const std::string openLog = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(opened && loaded) << name << "\n" << openLog;
        EXPECT_EQ(dense_cloud_testing::firstDifference(*kept, *cloud), "") << name;
        EXPECT_EQ(classCounts(*cloud), classes) << name;
        std::cout << name << ": " << cloud->pointCount() << " of " << kept->pointCount()
                  << " dense points back," << classes << std::endl;
    }
}
