/*
 * Checks the command table from outside, against a second table written out by hand and indexed by
 * type id. One test walks all ids and compares what the lookup functions, the created command and
 * its task report. The others cover ids outside the table, the batch editor's order, the
 * applicability tests and the factory's default arguments. The commands are created without
 * services, as they are only inspected here, never started.
 */
#include "commands/command_types.h"

#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "commands/command_batch_process.h"
#include "commands/command_kinds.h"
#include "commands/command_print_markers.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/workspace.h"

namespace command_types_test {

// What one id must report. The scope is a plain number, so a changed enumerator value fails the
// test instead of passing along with it. A row's place in the array below is its id, so a new row
// belongs at the index of its stored number.
struct Kind {
    const char* name;
    int scope;
    const char* taskName;  // empty for taskless and two-task commands
};

// The table by id: display name, scope and the name of the command's only task (none for the
// commands of two tasks).
const Kind kKinds[kCommandTypeCount] = {
    {"Align Cameras", 1, "AlignCameras"},
    {"Align Chunks", 2, "AlignChunks"},
    {"Align Photos", 1, ""},
    {"Analyze Photos", 1, "AnalyzePhotos"},
    {"Assign Point Class", 1, ""},
    {"Import Cameras", 1, ""},
    {"Build Dense Cloud", 1, "BuildDenseCloud"},
    {"Build Mesh", 1, "BuildModel"},
    {"Build Texture", 1, ""},
    {"Build Points", 1, ""},
    {"Classify Ground Points", 1, "ClassifyGroundPoints"},
    {"Close Holes", 1, ""},
    {"Decimate Mesh", 1, "DecimateModel"},
    {"Detect Markers", 1, "DetectMarkers"},
    {"Export Cameras", 1, "ExportCameras"},
    {"Export DEM", 1, "ExportDem"},
    {"Export DEM (Sputnik KMZ)", 1, "ExportDem"},
    {"", 1, ""},
    {"Export Markers", 1, ""},
    {"Export Masks", 1, ""},
    {"Export Matches", 1, "ExportMatches"},
    {"Export Model", 1, "ExportModel"},
    {"Export Model (Tiles)", 1, "ExportModelTiles"},
    {"Export Orthophoto", 1, "ExportOrthophoto"},
    {"Export Orthophoto (Google KMZ)", 1, "ExportOrthophoto"},
    {"Export Panorama", 1, ""},
    {"Export Points", 1, "ExportPoints"},
    {"Generate Report", 1, "ExportReport"},
    {"Export Texture", 1, ""},
    {"Import Cameras", 1, "ImportCameras"},
    {"Import Markers", 1, ""},
    {"Import Masks", 1, "ImportMasks"},
    {"Import Model", 1, "ImportModel"},
    {"Import Texture", 1, ""},
    {"", 1, "InvertMasks"},
    {"Load Project", 2, "LoadProject"},
    {"Merge Chunks", 2, "MergeChunks"},
    {"Optimize Alignment", 1, "OptimizeCameras"},
    {"Refine Markers", 1, "RefineMarkers"},
    {"", 1, ""},
    {"Save Project", 2, "SaveProject"},
    {"Select Masked Points", 1, "SelectMaskedPoints"},
    {"", 1, ""},
    {"Track Markers", 1, "TrackMarkers"},
    {"Undistort Photos", 1, "UndistortPhotos"},
    {"Upload Model", 1, ""},
};

// An empty display name is a valid expectation, as for id 17: the lookup and the command itself
// must then both give an empty text.
TEST(CommandTypesTest, EveryIdHasItsNameScopeAndTask) {
    for (int id = 0; id < kCommandTypeCount; ++id) {
        SCOPED_TRACE(id);
        EXPECT_EQ(commandDisplayName(id), QString(kKinds[id].name));
        const std::shared_ptr<AbstractCommand> command = createCommand(id);
        // Stops the whole test, not just this id, because the lines below dereference the command.
        ASSERT_TRUE(command);
        EXPECT_EQ(int(command->type()), id);
        EXPECT_EQ(command->scope(), kKinds[id].scope);
        EXPECT_EQ(command->name(), QString(kKinds[id].name));
        // The row's name is its class's without the prefix, and its row is found from the command.
        const std::string className = std::string("Command") + commandTypeRow(id)->name;
        // The dynamic type's name is spelled differently by each compiler, but for a class outside
        // any namespace the usual forms end in the plain name: "22CommandBuildDenseCloud" or
        // "class CommandBuildDenseCloud". Hence only the tail is compared.
        const std::string mangled = typeid(*command).name();
        // Without this the subtraction below would wrap around for a shorter name, and substr
        // would throw.
        ASSERT_GE(mangled.size(), className.size());
        EXPECT_EQ(mangled.substr(mangled.size() - className.size()), className);
        EXPECT_EQ(commandTypeRowOf(*command), commandTypeRow(id));
        AbstractTask* task = command->task();
        // A null task counts as the empty name, so a row with an empty task name also fails if its
        // command starts to return a named task.
        EXPECT_EQ(task ? task->name() : std::string(), kKinds[id].taskName);
        // A document command's task runs on the document, a chunk command's on chunks or frames.
        if (task) {
            // Comparing the two conditions for equality checks both directions: a document task
            // under a chunk command fails just as a chunk task under a document command does.
            EXPECT_EQ(task->level() == DocumentLevel, kKinds[id].scope == DocumentScope);
        }
    }
}

TEST(CommandTypesTest, IdsOutsideTheTableAreRefused) {
    // Both edges are tried: -1 is just below the first id, and kCommandTypeCount (46) is just past
    // the last one, 45.
    for (int id : {-1, -46, kCommandTypeCount, 1000}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(commandDisplayName(id).isEmpty());
        EXPECT_FALSE(createCommand(id));
    }
    // Two kinds share the text "Import Cameras", so a display name does not identify a kind; the
    // id does.
    EXPECT_EQ(commandDisplayName(5), commandDisplayName(29));
    // The classes without an id of their own report 0 and no scope.
    AbstractCommand base;
    CommandBatchProcess batch;
    CommandMeasureAreaVolume measure;
    CommandPrintMarkers print;
    for (const AbstractCommand* command :
         std::initializer_list<const AbstractCommand*>{&base, &batch, &measure, &print}) {
        // 0 is also the id of AlignCameras, so type() alone cannot tell these classes from that
        // command. The null row and the scope 0 can.
        EXPECT_EQ(int(command->type()), 0);
        EXPECT_EQ(command->scope(), 0);
        EXPECT_EQ(commandTypeRowOf(*command), nullptr);
    }
}

TEST(CommandTypesTest, BatchEditorOffersItsKindsInOrder) {
    // The ids in list order, not sorted: id 2 comes first and id 40 last, 21 in all. A kind added
    // to the editor's list or moved in it needs the same change here.
    const std::vector<int> expected = {2,  37, 6,  7,  8,  12, 10, 5, 31, 28, 21,
                                       22, 26, 23, 24, 15, 16, 27, 1, 36, 40};
    std::vector<int> offered;
    for (CommandType type : batchCommandTypes())
        offered.push_back(int(type));
    EXPECT_EQ(offered, expected);
}

TEST(CommandTypesTest, ApplicabilityByScope) {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    // A document kind asks the workspace, whatever the chunk: merging needs a second chunk.
    EXPECT_FALSE(commandApplies(CommandType::MergeChunks, chunk, workspace));
    // The returned chunk is dropped on purpose; the workspace keeps it, and its count of two is
    // what makes merging possible.
    workspace->createChunk();
    EXPECT_TRUE(commandApplies(CommandType::MergeChunks, nullptr, workspace));
    // A chunk kind asks the chunk; the upload needs a model in the active frame.
    EXPECT_TRUE(commandApplies(CommandType::ImportModel, chunk, nullptr));
    // A valid workspace does not stand in for the missing chunk.
    EXPECT_FALSE(commandApplies(CommandType::ImportModel, nullptr, workspace));
    // Must come before the model is set below, so that the same chunk gives first false and then
    // true.
    EXPECT_FALSE(commandApplies(CommandType::UploadModel, chunk, workspace));
    ASSERT_TRUE(chunk->frame());
    chunk->frame()->setModel(MeshModel::create());
    EXPECT_TRUE(commandApplies(CommandType::UploadModel, chunk, nullptr));
    // Kinds without a test of their own leave it to the command.
    EXPECT_TRUE(commandApplies(CommandType::LoadProject, nullptr, nullptr));
}

TEST(CommandTypesTest, FactoryGivesTheClassWithEmptyArguments) {
    // The cast succeeds only for the class itself or one derived from it, so this ties the number
    // 6 to its class independently of the names in the table.
    EXPECT_TRUE(std::dynamic_pointer_cast<CommandBuildDenseCloud>(createCommand(6)));
    const auto load = std::dynamic_pointer_cast<CommandLoadProject>(createCommand(35));
    ASSERT_TRUE(load);
    EXPECT_TRUE(load->task_.path.empty());
    const auto save = std::dynamic_pointer_cast<CommandSaveProject>(createCommand(40));
    ASSERT_TRUE(save);
    EXPECT_TRUE(save->task_.path.empty());
    EXPECT_TRUE(save->task_.version.empty());
    const auto align = std::dynamic_pointer_cast<CommandAlignCameras>(createCommand(0));
    ASSERT_TRUE(align);
    EXPECT_TRUE(align->task_.cameras.empty());
    // The contrast to the factory: the constructor given keys stores them in the task, while the
    // created command above has an empty set.
    EXPECT_EQ(CommandAlignCameras({3, 4}).task_.cameras, (std::set<std::int32_t>{3, 4}));
}

}  // namespace command_types_test
