/*
 * Checks the factory from outside: by name for the listed classes, by near-miss names, and by
 * swapping a row. The tests share the process-wide table, so a test that changes a row has to put
 * it back.
 */
#include "tasks/task_factory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The rows of this library's classes: type id, name and level.
struct Row {
    int type;
    const char* name;
    int level;
};

const Row kRows[] = {
    {0, "AddPhotos", FrameLevel},
    {1, "AlignCameras", ChunkLevel},
    {2, "AlignChunks", DocumentLevel},
    {3, "AnalyzePhotos", FrameLevel},
    {4, "BuildDenseCloud", FrameLevel},
    {6, "BuildTexture", FrameLevel},
    {7, "BuildUV", FrameLevel},
    {9, "DecimateModel", FrameLevel},
    {10, "DetectMarkers", FrameLevel},
    {26, "LoadProject", DocumentLevel},
    {27, "MatchPhotos", FrameLevel},
    {28, "MergeChunks", DocumentLevel},
    {29, "OptimizeCameras", ChunkLevel},
    {30, "RefineMarkers", FrameLevel},
    {31, "RefinePoints", FrameLevel},
    {32, "SaveProject", DocumentLevel},
    {34, "SmoothModel", FrameLevel},
    {35, "TrackMarkers", ChunkLevel},
    {36, "TriangulatePoints", ChunkLevel},
};

}  // namespace

TEST(TaskFactory, EveryProcessingTaskIsMadeByItsNameWithDefaultParameters) {
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.name);
        const auto task = createTask(row.name);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->type(), row.type);
        EXPECT_EQ(task->name(), row.name);
        EXPECT_EQ(task->level(), row.level);
        // A task at its defaults encodes to no parameters at all, so an empty record shows that
        // nothing was preset.
        TaskParams params;
        task->encodeParams(params);
        EXPECT_TRUE(params.empty());
        // The first task is still held here, so a second one cannot reuse its address and unequal
        // pointers prove a new object.
        EXPECT_NE(createTask(row.name), task) << "a new task each time";
    }
}

TEST(TaskFactory, NamesMatchWholeAndCaseSensitive) {
    // Wrong case, a trailing blank, a leading blank, the empty name, a prefix and an unknown name.
    for (const char* name : {"mergechunks", "MergeChunks ", " MergeChunks", "", "Merge", "NoSuchTask"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(createTask(name));
    }
}

TEST(TaskFactory, RegisteredRowsAreFoundAndOutOfRangeRowsRefused) {
    EXPECT_EQ(setTaskCreator(-1, nullptr), nullptr);
    EXPECT_EQ(setTaskCreator(kTaskTypeCount, nullptr), nullptr);
    EXPECT_EQ(taskCreator(kTaskTypeCount), nullptr);

    // The creator is saved to be restored below; a row left null would make later uses of
    // MergeChunks in this process fail.
    const TaskCreator merge = taskCreator(28);
    ASSERT_TRUE(merge);
    EXPECT_EQ(setTaskCreator(28, nullptr), merge);
    EXPECT_FALSE(createTask("MergeChunks"));
    setTaskCreator(28, merge);
    EXPECT_TRUE(createTask("MergeChunks"));
}
