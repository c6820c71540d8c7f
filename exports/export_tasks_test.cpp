#include "exports/export_tasks.h"

#include <gtest/gtest.h>

#include <string>

#include "tasks/task_factory.h"

namespace {

struct Row {
    int type;
    const char* name;
    int level;
};

// The whole table: every row has its class.
const Row kTable[kTaskTypeCount] = {
    {0, "AddPhotos", 0},           {1, "AlignCameras", 1},     {2, "AlignChunks", 2},
    {3, "AnalyzePhotos", 0},       {4, "BuildDenseCloud", 0},  {5, "BuildModel", 0},
    {6, "BuildTexture", 0},        {7, "BuildUV", 0},          {8, "ClassifyGroundPoints", 0},
    {9, "DecimateModel", 0},       {10, "DetectMarkers", 0},   {11, "ExportCameras", 1},
    {12, "ExportDem", 0},          {13, "ExportDepth", 0},     {14, "ExportMasks", 0},
    {15, "ExportMatches", 0},      {16, "ExportModel", 0},     {17, "ExportModelTiles", 0},
    {18, "ExportOrthophoto", 0},   {19, "ExportPanorama", 0},  {20, "ExportPoints", 0},
    {21, "ExportReport", 0},       {22, "ImportCameras", 1},   {23, "ImportMasks", 0},
    {24, "ImportModel", 0},        {25, "InvertMasks", 0},     {26, "LoadProject", 2},
    {27, "MatchPhotos", 0},        {28, "MergeChunks", 2},     {29, "OptimizeCameras", 1},
    {30, "RefineMarkers", 0},      {31, "RefinePoints", 0},    {32, "SaveProject", 2},
    {33, "SelectMaskedPoints", 0}, {34, "SmoothModel", 0},     {35, "TrackMarkers", 1},
    {36, "TriangulatePoints", 1},  {37, "UndistortPhotos", 0},
};

}  // namespace

TEST(TaskFactoryTable, EveryRowGivesItsTypeLevelAndNameOnceExportsRegister) {
    registerExportTasks();
    for (const Row& row : kTable) {
        SCOPED_TRACE(row.name);
        const auto task = createTask(row.name);
        ASSERT_TRUE(task);
        EXPECT_EQ(task->type(), row.type);
        EXPECT_EQ(task->level(), row.level);
        EXPECT_EQ(task->name(), row.name);
        TaskParams params;
        task->encodeParams(params);
        // A default task writes nothing, except that the camera export always carries its output
        // transform, the raster exports their output coordinate system and the model and point
        // exports and the model import theirs, so that a receiver never falls back to its own.
        if (row.type == 11) {
            EXPECT_EQ(params.size(), 2u);
            EXPECT_EQ(params.count("transform_prev") + params.count("transform_post"), 2u);
        } else if (row.type == 12 || row.type == 18) {
            EXPECT_EQ(params.size(), 1u);
            EXPECT_EQ(params.count("projection_geo"), 1u);
        } else if (row.type == 19) {
            // The panorama template travels even at its default.
            EXPECT_EQ(params.size(), 1u);
            EXPECT_EQ(params.count("path"), 1u);
        } else if (row.type == 16 || row.type == 20) {
            // The model and point formats travel even at their default: a record without one
            // means the format its file's name gives.
            EXPECT_EQ(params.size(), 2u);
            EXPECT_EQ(params.count("coordinates") + params.count("format"), 2u);
        } else if (row.type == 24) {
            EXPECT_EQ(params.size(), 1u);
            EXPECT_EQ(params.count("coordinates"), 1u);
        } else {
            EXPECT_TRUE(params.empty());
        }
    }
}

TEST(TaskFactoryTable, ImportAndExportTasksDoNothingYet) {
    registerExportTasks();
    for (int type = 11; type <= 37; ++type) {
        if (type > 25 && type < 37)
            continue;
        const auto task = taskCreator(type)();
        SCOPED_TRACE(task->name());
        EXPECT_FALSE(task->applyToDocument(nullptr, nullptr));
        EXPECT_FALSE(task->applyToChunk(nullptr, nullptr));
        EXPECT_FALSE(task->applyToFrame(nullptr, nullptr));
    }
}
