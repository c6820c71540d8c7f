/*
 * Tests the commands that optimize camera alignment, align chunks and merge chunks, plus the
 * projection check, without a window. Each fixture test gets its own settings file, workspace and
 * headless services; a command given those services opens its parameter dialog through them, and
 * queued edits and answers play the user. Tests then read what the dialog was offered, which
 * messages were recorded, and what reached the command's task or the settings. Edits and answers
 * must be queued before the call that opens the dialog or asks the question.
 */
#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include <functional>
#include <string>
#include <vector>

#include "commands/chunk_commands_test_util.h"
#include "commands/command_kinds.h"
#include "commands/headless_ui_services.h"
#include "commands/projection_check.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/chunk_transform.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"

namespace chunk_commands_test {

// Headless services whose parameter dialogs show their values to the test, which may edit them.
class EditingUiServices : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;
    // Records the values before editing them, so shownValues holds what the command offered and
    // not what the test chose. The base class then gives the answer, which means an edit is
    // applied even when the dialog ends up cancelled.
    bool execDialog(const QString& dialogName, QVariantMap& values) override {
        shownValues.push_back(values);
        if (!edits.empty()) {
            edits.front()(values);
            edits.erase(edits.begin());
        }
        return HeadlessUiServices::execDialog(dialogName, values);
    }
    // One entry per dialog, in the order shown; a dialog that is shown again adds another entry.
    std::vector<QVariantMap> shownValues;
    // Used up from the front, one per dialog. With the queue empty, a dialog keeps the values it
    // was offered.
    std::vector<std::function<void(QVariantMap&)>> edits;
};

class ChunkCommandsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes gtest skip the test body, so no test runs with its pointers
        // unset.
        ASSERT_TRUE(dir.isValid());
        // The file starts out absent in a fresh directory, so a test sees the commands' defaults
        // unless it sets a value itself, and no stored user settings are touched.
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        ui = std::make_unique<EditingUiServices>(*settings);
        workspace = Workspace::create();
        ui->setWorkspace(workspace);
    }
    // Questions and warnings land in the same list, so a comparison with it also proves that
    // nothing else was said.
    std::vector<QString> messageTexts() const {
        std::vector<QString> texts;
        for (const HeadlessUiServices::Message& message : ui->messages)
            texts.push_back(message.text);
        return texts;
    }

    // Members are destroyed in reverse order, and this order matters: the services go before the
    // settings they refer to, and the settings go, writing pending values, before the directory
    // holding their file is removed.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<EditingUiServices> ui;
    std::shared_ptr<Workspace> workspace;
};

const QString kShortQuestion =
    "Some cameras have insufficient number of projections and will be reset. Continue?";

// The limit shown by these cases is three: an aligned camera with two counted projections is
// short, one with three is not. In "two valid", camera 0 has projections on tracks 0 to 3, but
// only points 0 and 2 are valid, so four projections count as two. In the marker cases each frame
// adds one: 2 + 1 reaches three, two frames give 2 and fall short, three frames give 3.
TEST_F(ChunkCommandsTest, ProjectionCheckCountsValidTiePointsOfAlignedCamerasAndMarkersPerFrame) {
    struct Case {
        const char* what;
        std::vector<int> validSeen;  // per camera; -1 unaligned
        int frames;
        bool marker;  // a locatable marker on cameras 0 and 1 in every frame
        std::set<std::size_t> shortOf;
    };
    const Case cases[] = {
        {"three valid each", {3, 3, 5}, 1, false, {}},
        {"two valid", {2, 4}, 1, false, {0}},
        {"unaligned never counts", {3, 3, -1}, 1, false, {}},
        {"no tie points", {0, 3}, 1, false, {0}},
        {"two valid and a marker", {2, 3}, 1, true, {}},
        {"marker once per frame, two frames", {0, 0}, 2, true, {0, 1}},
        {"marker once per frame, three frames", {0, 0}, 3, true, {}},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<Chunk> chunk = Workspace::create()->createChunk();
        // The frames have to exist before the cameras are added, because the helper gives tie
        // points only to the frames present at that moment.
        while (chunk->frameCount() < std::size_t(c.frames))
            chunk->addFrame();
        addCamerasWithTiePoints(chunk, c.validSeen);
        if (c.marker) {
            const std::shared_ptr<MarkerBase> base = chunk->addMarker();
            for (const std::shared_ptr<Frame>& frame : chunk->frames()) {
                // The marker is added once to the chunk, but each frame has its own record under
                // the same key, and projections are set per frame.
                const std::shared_ptr<Marker> marker = frame->marker(base->key());
                ASSERT_TRUE(marker) << c.what;
                marker->setProjectionByKey(chunk->cameraAt(0)->key(), {});
                marker->setProjectionByKey(chunk->cameraAt(1)->key(), {});
                // Projections on two cameras make the marker locatable. Asserting it here
                // separates a setup mistake from a wrong count below.
                ASSERT_TRUE(marker->isLocatable()) << c.what;
            }
        }
        std::set<std::int32_t> expected;
        // The table names cameras by position while the check answers with keys, so positions are
        // translated first.
        for (std::size_t i : c.shortOf)
            expected.insert(chunk->cameraAt(i)->key());
        EXPECT_EQ(projection_check::camerasShortOfProjections(chunk), expected) << c.what;
    }
}

TEST_F(ChunkCommandsTest, ProjectionCheckCountsGroupPointsOnceMore) {
    // Two valid common points seen; one more valid point of the camera's group on a seen track.
    for (const bool groupValid : {false, true}) {
        const std::shared_ptr<Chunk> chunk = Workspace::create()->createChunk();
        addCamerasWithTiePoints(chunk, {2});
        const std::shared_ptr<CameraGroup> group = chunk->addCameraGroup();
        chunk->cameraAt(0)->setGroup(group);
        auto groupPoints = std::make_shared<PointCloudPoints>();
        // The last field is the track, here 0, which the camera already sees through a valid
        // common point. A valid group point on it still adds one, 2 + 1 = 3, and the camera is no
        // longer short; an invalid one leaves the count at 2.
        groupPoints->records().push_back({0, 0, 0, groupValid ? PointCloud::Valid : 0u, 0});
        chunk->frameAt(0)->pointCloud()->setGroupPoints(group->key(), groupPoints);
        EXPECT_EQ(projection_check::camerasShortOfProjections(chunk).size(), groupValid ? 0u : 1u)
            << groupValid;
    }
}

TEST_F(ChunkCommandsTest, OptimizeAsksOnlyWhenSomeAlignedCameraIsShortOfProjections) {
    const std::shared_ptr<Chunk> enough = workspace->createChunk();
    // The third camera has no projections at all, but it is unaligned, so it must not raise the
    // question.
    addCamerasWithTiePoints(enough, {3, 3, -1});
    const std::shared_ptr<Chunk> two = workspace->createChunk();
    addCamerasWithTiePoints(two, {2, 3});

    CommandOptimizeCameras command;
    command.setServices(*ui);
    ui->edits.push_back([](QVariantMap& values) { values["fit_k4"] = true; });
    EXPECT_TRUE(command.configureChunk(enough));
    EXPECT_TRUE(ui->messages.empty());
    EXPECT_TRUE(command.task_.fit_k4);
    // The first entry is the dialog for the chunk with enough projections; the offered aspect
    // option is on by default.
    EXPECT_EQ(ui->shownValues[0].value("fit_aspect"), QVariant(true));

    // Camera 0 of this chunk counts two projections, so each of the two calls asks once. The
    // refusal makes configuring fail and the consent lets it pass, which leaves the same text
    // twice in the list.
    ui->questionAnswers = {false, true};
    EXPECT_FALSE(command.configureChunk(two));
    EXPECT_TRUE(command.configureChunk(two));
    EXPECT_EQ(messageTexts(), (std::vector<QString>{kShortQuestion, kShortQuestion}));

    // Not applicable: no dialog, no question; a failed run gives one warning.
    ui->messages.clear();
    ui->dialogsShown.clear();
    const std::shared_ptr<Chunk> empty = workspace->createChunk();
    EXPECT_FALSE(command.configureChunk(empty));
    EXPECT_TRUE(ui->dialogsShown.empty());
    EXPECT_FALSE(command.runChunkWithProgress(empty));
    EXPECT_EQ(messageTexts(), (std::vector<QString>{"Can't optimize photo alignment"}));
}

TEST_F(ChunkCommandsTest, OptimizeBatchParametersInDialogOrder) {
    CommandOptimizeCameras command;
    command.setServices(*ui);
    const QList<BatchParameter*> parameters = command.batchParameters();
    QStringList texts;
    for (const BatchParameter* parameter : parameters)
        texts << parameter->displayText;
    EXPECT_EQ(texts, QStringList({"Fit f", "Fit aspect", "Fit cx, cy", "Fit skew", "Fit k1, k2, k3",
                                  "Fit p1, p2", "Fit k4"}));
    EXPECT_EQ(parameters[6]->currentValue, QVariant(false));
    parameters[1]->setValue(false);
    parameters[6]->setValue(true);
    // The edited parameters are copied into the task here. Options that were not edited keep their
    // default of true, as the last check shows.
    command.applyBatchParameters();
    EXPECT_FALSE(command.task_.fit_aspect);
    EXPECT_TRUE(command.task_.fit_k4);
    EXPECT_TRUE(command.task_.fit_f && command.task_.fit_cxcy && command.task_.fit_skew);
}

TEST_F(ChunkCommandsTest, AlignChunksSettingsDialogAndApplicability) {
    const std::shared_ptr<Chunk> a = workspace->createChunk();
    addCamerasWithTiePoints(a, {3, 3});
    // An empty chunk does not count: the workspace now has two chunks but only one with aligned
    // cameras, so the command stays inapplicable until the third chunk is filled.
    workspace->createChunk();
    EXPECT_FALSE(CommandAlignChunks::isApplicable(workspace));
    EXPECT_FALSE(CommandAlignChunks::isApplicable(nullptr));
    addCamerasWithTiePoints(workspace->createChunk(), {3, 3});
    EXPECT_TRUE(CommandAlignChunks::isApplicable(workspace));

    // The photo alignment left a choice number: non-zero reads as on, and is written back as a flag.
    settings->setValue("main/match_select_pairs", 2);
    settings->setValue("main/match_point_limit", 12345);
    CommandAlignChunks command;
    command.setServices(*ui);
    // This key has no stored setting, and the dialog is expected to show false all the same: it
    // starts from the settings and not from what the task happens to hold.
    command.task_.match_filter_mask = true;
    ui->edits.push_back([](QVariantMap& values) { values["match_downscale"] = 4; });
    ASSERT_TRUE(command.configureDocument(workspace));
    // This refers into the vector, which may move its elements when another dialog is shown, so it
    // must not be used after the second configureDocument call.
    const QVariantMap& shown = ui->shownValues.at(0);
    EXPECT_EQ(shown.value("match_select_pairs"), QVariant(true));
    EXPECT_EQ(shown.value("match_filter_mask"), QVariant(false));
    EXPECT_EQ(shown.value("match_point_limit"), QVariant(12345));
    EXPECT_EQ(command.task_.match_downscale, 4);
    settings->sync();
    // The comparison is on text, so a single-precision value widened to double, which reads
    // 0.029999999329447746, would fail.
    EXPECT_EQ(settings->value("main/match_blob_threshold").toString(), "0.03");
    EXPECT_EQ(settings->value("main/match_select_pairs").toString(), "true");
    EXPECT_EQ(settings->value("main/match_downscale").toInt(), 4);

    // Cancelled: nothing written.
    settings->setValue("main/match_downscale", 2);
    ui->dialogAnswers.push_back(false);
    EXPECT_FALSE(command.configureDocument(workspace));
    EXPECT_EQ(settings->value("main/match_downscale").toInt(), 2);
}

TEST_F(ChunkCommandsTest, AlignChunksReferenceChoicesFollowTheOpenWorkspace) {
    workspace->addChunkWithKey(0)->setLabel("A");
    workspace->addChunkWithKey(3)->setLabel("B");
    CommandAlignChunks command;
    command.setServices(*ui);
    const QList<BatchParameter*> groups = command.batchParameters();
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0]->displayText, "General");
    EXPECT_EQ(groups[1]->displayText, "Image Matching");
    ASSERT_EQ(groups[0]->children.size(), 2);
    BatchParameter* reference = groups[0]->children[1];
    EXPECT_EQ(reference->displayText, "Reference chunk");
    EXPECT_EQ(reference->choiceTexts, QStringList({"None", "A", "B"}));
    // The choices carry chunk keys and not list positions: B is the second chunk but has the value
    // 3. The value -1 stands for no reference, since 0 is a real key.
    EXPECT_EQ(reference->choiceValues, QList<QVariant>({-1, 0, 3}));
    QStringList matching;
    for (const BatchParameter* parameter : groups[1]->children)
        matching << parameter->displayText;
    EXPECT_EQ(matching, QStringList({"Accuracy", "Point limit", "Preselect image pairs",
                                     "Constrain features by mask"}));

    // Running -1 after 3 shows that a reference chosen earlier can be taken back. The plain number
    // 1 must also read as on for the pair preselection.
    for (const int key : {3, -1}) {
        reference->setValue(key);
        groups[1]->children[2]->setValue(1);
        command.applyBatchParameters();
        EXPECT_EQ(command.task_.reference, key);
        EXPECT_TRUE(command.task_.match_select_pairs);
    }
}

// All three parts are marked as set, which is what makes a chunk count as referenced in the merge
// test.
ChunkTransform fullTransform(double scale) {
    ChunkTransform t;
    t.storedScale = scale;
    t.translationSet = t.rotationSet = t.scaleSet = true;
    return t;
}

TEST_F(ChunkCommandsTest, MergeChecksReferencedChunksNeedsTwoAndMerges) {
    EXPECT_FALSE(CommandMergeChunks::isApplicable(workspace));
    const std::shared_ptr<Chunk> a = workspace->createChunk();
    addCamerasWithTiePoints(a, {3, 3});
    CommandMergeChunks command;
    command.setServices(*ui);
    // With a single chunk there is nothing to merge, so configuring fails before a dialog is
    // opened.
    EXPECT_FALSE(command.configureDocument(workspace));
    EXPECT_TRUE(ui->dialogsShown.empty());

    const std::shared_ptr<Chunk> b = workspace->createChunk();
    addCamerasWithTiePoints(b, {3, 3, 3});
    const std::shared_ptr<Chunk> unreferenced = workspace->createChunk();
    a->setTransform(fullTransform(1));
    b->setTransform(fullTransform(2));
    // The dialog is expected to check the two referenced chunks and drop this earlier choice.
    command.task_.chunks = {unreferenced->key()};
    // First OK with one chunk: warned and shown again; then both.
    ui->edits.push_back([&](QVariantMap& values) { values["chunks"] = QVariantList{a->key()}; });
    ui->edits.push_back([&](QVariantMap& values) { values["chunks"] = QVariantList{a->key(), b->key()}; });
    ASSERT_TRUE(command.configureDocument(workspace));
    ASSERT_EQ(ui->shownValues.size(), 2u);
    EXPECT_EQ(ui->shownValues[0].value("chunks"), QVariant(QVariantList{a->key(), b->key()}));
    EXPECT_EQ(ui->shownValues[0].value("merge_dense_clouds"), QVariant(true));
    EXPECT_EQ(ui->shownValues[0].value("merge_models"), QVariant(false));
    EXPECT_EQ(ui->shownValues[0].value("merge_markers"), QVariant(false));
    EXPECT_EQ(messageTexts(), (std::vector<QString>{"Please select at least 2 chunks for merging"}));
    // The task takes the choice from the second dialog; the single chunk of the refused first one
    // leaves no trace.
    EXPECT_EQ(command.task_.chunks, (std::set<std::int32_t>{a->key(), b->key()}));

    ASSERT_TRUE(command.runDocumentWithProgress(workspace));
    // The three source chunks stay and the result is added as a fourth. It holds 2 + 3 = 5
    // cameras, all still aligned.
    ASSERT_EQ(workspace->chunkCount(), 4u);
    const std::shared_ptr<Chunk> merged = workspace->chunk(3);
    EXPECT_EQ(merged->label(), "Merged Chunk");
    EXPECT_EQ(merged->cameraCount(), 5u);
    EXPECT_EQ(merged->alignedCameraCount(), 5u);
}

TEST_F(ChunkCommandsTest, MergeBatchParametersEditTheOptionsOnly) {
    CommandMergeChunks command;
    command.setServices(*ui);
    // No chunk has this key. It shows that applying the batch options leaves the chunk choice
    // alone, and it makes the run at the end fail.
    command.task_.chunks = {7};
    const QList<BatchParameter*> parameters = command.batchParameters();
    ASSERT_EQ(parameters.size(), 3);
    EXPECT_EQ(parameters[0]->displayText, "Merge dense clouds");
    EXPECT_EQ(parameters[1]->displayText, "Merge models");
    EXPECT_EQ(parameters[2]->displayText, "Merge markers");
    EXPECT_EQ(parameters[0]->currentValue, QVariant(true));
    parameters[0]->setValue(false);
    parameters[2]->setValue(true);
    command.applyBatchParameters();
    EXPECT_FALSE(command.task_.merge_dense_clouds);
    EXPECT_FALSE(command.task_.merge_models);
    EXPECT_TRUE(command.task_.merge_markers);
    EXPECT_EQ(command.task_.chunks, (std::set<std::int32_t>{7}));
    // A failed merge (nothing checked can be merged) gives one warning.
    EXPECT_FALSE(command.runDocumentWithProgress(workspace));
    EXPECT_EQ(messageTexts(), (std::vector<QString>{"Can't merge chunks"}));
}

}  // namespace chunk_commands_test
