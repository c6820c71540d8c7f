// The monstree photos taken to a dense cloud and model, then edited through the commands on the
// headless services: the model decimated to 20,000 faces, the ground classified, a class given to
// a selection of the cloud and the tie points thinned.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>

#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/products/dense_cloud_selection.h"
#include "document/products/mesh_model.h"
#include "document/records/chunk_transform.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "exports/real_photo_chain_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace real_photo_editing_commands_test {

// Takes one chunk through four edits in turn, each run by a command whose dialog is answered by a
// shared callback. The checks read the chunk back after each step, and for three of them also the
// setting where the chosen value was stored. The order matters for the cloud: the classes read
// after ground classification are the baseline against which the class assignment is compared
// point by point. Decimation and thinning are checked by counts taken before and after.
class RealPhotoEditingCommands : public TempFolderTest {};

// Parallel arrays: the same index in both means the same point.
struct LeafClasses {
    std::vector<std::uint8_t> bytes;  // class bytes of the deepest level's points, in node order
    std::vector<int> branch;          // the root child each point lies under
};

// Two results can be compared index by index only while the cloud's tree and its point order stay
// the same between the calls.
LeafClasses leafClasses(const DenseCloud& cloud) {
    LeafClasses leaves;
    for (DenseCloudIterator it(cloud); it.valid(); it.next()) {
        // Coarser levels are skipped, so the counts and comparisons cover points of the deepest
        // level only.
        if (it.level() != cloud.depth() - 1)
            continue;
        const std::string path = it.path();
        for (std::uint64_t i = 0; i < it.pointCount(); ++i) {
            leaves.bytes.push_back(it.points()[i].classByte);
            // The first path element is used by its numeric value, 0 to 7, not as a digit
            // character. An empty path is the root itself, which lies under no child and gets -1.
            leaves.branch.push_back(path.empty() ? -1 : int(path[0]));
        }
    }
    return leaves;
}

// Fetches the model on each call, so a model replaced by a command is the one counted. A missing
// model counts as 0, which fails the checks that need faces.
std::size_t faceCount(const Chunk& chunk) {
    const std::shared_ptr<MeshModel> model = chunk.frame()->model();
    return model ? model->mesh().faces.size() : 0;
}

TEST_F(RealPhotoEditingCommands, MonstreeDecimatedClassifiedAssignedAndThinned) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    QSettings settings(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
    HeadlessUiServices ui(settings);

    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(files, export_real_photo::MonstreeStage::Model, chunk));
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    ASSERT_TRUE(workspace->addChunk(chunk));
    ui.setWorkspace(workspace);
    // One callback serves all the commands below and picks by dialog name; a dialog not named here
    // keeps the values it opened with. The tie point limit is given as text, the other two as
    // numbers.
    ui.dialogEdit = [](const QString& dialog, QVariantMap& values) {
        if (dialog == "DecimateModelDialog")
            values["target_face_count"] = 20000;
        if (dialog == "AssignClassDialog")
            values["target_class"] = 6;
        if (dialog == "ThinPointsDialog")
            values["tiepoint_limit"] = "200";
    };

    // Decimated to the face count asked.
    ASSERT_GT(faceCount(*chunk), 20000u);
    ASSERT_TRUE(CommandDecimateModel::isApplicable(chunk));
    testing::internal::CaptureStdout();
    // The result is kept and asserted only after the capture ends, since a failed assertion
    // returns at once and would leave the output captured.
    bool ok = served(ui, CommandDecimateModel()).execChunk(chunk);
    std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    EXPECT_LE(faceCount(*chunk), 20000u);
    // Rules out a model cut far below the target: 18,000 faces pass, 12,000 do not.
    EXPECT_GT(faceCount(*chunk), 15000u);
    EXPECT_EQ(settings.value("main/mesh_decimate_target").toInt(), 20000);

    // Ground classified with the chunk's frame taken as metric.
    const std::shared_ptr<DenseCloud> cloud = chunk->frame()->denseCloud();
    ASSERT_TRUE(cloud);
    // Works on a copy: only the three flags change, the transform's own values stay, and the chunk
    // takes it through setTransform.
    ChunkTransform metric = chunk->frameBase()->transform();
    metric.translationSet = metric.rotationSet = metric.scaleSet = true;
    chunk->setTransform(metric);
    testing::internal::CaptureStdout();
    ok = served(ui, CommandClassifyGroundPoints()).execChunk(chunk);
    log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    const LeafClasses classified = leafClasses(*cloud);
    // The class is only part of the byte, so it is masked out before comparing. Some points but
    // not all must be ground, which rules out a run that did nothing or marked everything.
    std::size_t ground = 0;
    for (const std::uint8_t c : classified.bytes)
        ground += (c & kDenseClassMask) == 2;
    EXPECT_GT(ground, 0u);
    EXPECT_LT(ground, classified.bytes.size());

    // Building given to the selected points under the root's first child; the rest keep theirs.
    int branch = -1;
    // Takes the lowest child the root really has; a negative entry means no child there.
    for (int child = 0; child < 8 && branch < 0; ++child)
        if (cloud->nodes()[0].children[child] >= 0)
            branch = child;
    ASSERT_GE(branch, 0);
    auto selection = std::make_shared<DenseCloudSelection>();
    selection->assign(*cloud);
    // The root's byte has one bit per child, so branch 2 gives 4. The 0 that follows belongs to
    // that child and marks no children of its own; the check below expects every point under it to
    // count as selected.
    selection->tree = {std::uint8_t(1u << branch), 0};
    cloud->setSelection(selection);
    ASSERT_TRUE(CommandAssignPointClass::isApplicable(chunk));
    ASSERT_TRUE(served(ui, CommandAssignPointClass()).execChunk(chunk));
    const LeafClasses assigned = leafClasses(*cloud);
    ASSERT_EQ(assigned.bytes.size(), classified.bytes.size());
    std::size_t changed = 0, stray = 0;
    for (std::size_t i = 0; i < assigned.bytes.size(); ++i) {
        // Points marked removed must keep their class even inside the selection.
        const bool removed = (classified.bytes[i] & kDenseRemovedBit) != 0;
        const bool inside = assigned.branch[i] == branch && !removed;
        // Only the class bits may change: a ground point, class 2, under the branch becomes 6 with
        // its other bits kept. Outside the branch the whole byte must be as before.
        const std::uint8_t expected =
            inside ? std::uint8_t((classified.bytes[i] & ~kDenseClassMask) | 6) : classified.bytes[i];
        changed += assigned.bytes[i] != classified.bytes[i];
        stray += assigned.bytes[i] != expected;
    }
    EXPECT_GT(changed, 0u);
    EXPECT_EQ(stray, 0u);
    EXPECT_EQ(settings.value("main/dense_cloud_assign_class").toInt(), 6);

    // Tie points thinned to the limit asked, which matching then offers too.
    const std::uint64_t tracksBefore = chunk->frame()->pointCloud()->trackCount();
    testing::internal::CaptureStdout();
    ok = served(ui, CommandThinPoints()).execChunk(chunk);
    log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok) << log;
    EXPECT_TRUE(ui.messages.empty());
    const std::shared_ptr<PointCloud> thinned = chunk->frame()->pointCloud();
    // The count must fall without reaching zero; it is not compared with the limit of 200 itself.
    EXPECT_GT(thinned->trackCount(), 0u);
    EXPECT_LT(thinned->trackCount(), tracksBefore);
    // The log must state both counts, so going from 5000 tracks to 900 reads "selected 900 tracks
    // out of 5000".
    EXPECT_NE(log.find("selected " + std::to_string(thinned->trackCount()) + " tracks out of " +
                       std::to_string(tracksBefore)),
              std::string::npos)
        << log;
    EXPECT_EQ(settings.value("main/match_tiepoint_limit").toInt(), 200);
}

}  // namespace real_photo_editing_commands_test
