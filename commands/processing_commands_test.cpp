/*
 * Checks the processing commands with their task steps replaced by scripted results, apart from
 * one real camera alignment that is expected to fail. The fixture gives each test three frames,
 * three aligned cameras, headless services and an INI store in a temporary directory.
 * ScriptedSteps overrides a command's runStep, so a test decides which step succeeds and then
 * reads back which tasks ran and over what part of the progress. The remaining tests compare
 * network records, batch entries and stored settings with expected values. Each command is given
 * its services before it is used.
 */
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command_kinds.h"
#include "commands/command_services_test_util.h"
#include "commands/headless_ui_services.h"
#include "commands/processing_settings.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "foundation/progress.h"

namespace processing_commands_test {

// The whole-run percent a step's progress lands on.
class PercentLog : public ProgressCallback {
public:
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char*) override {}
    std::vector<double> values;
};

// One executed step, with the whole-run percents on which its own 0 and 100 landed, or -1 for both
// when no log was attached. Percents are compared exactly, without a tolerance.
struct StepRun {
    std::string task;
    double from;
    double to;
    bool operator==(const StepRun& o) const { return task == o.task && from == o.from && to == o.to; }
};

// A two-task command whose steps report 0 and 100 % and return scripted results instead of running.
template <class C>
class ScriptedSteps : public C {
public:
    std::vector<StepRun> runs;
    // Outcomes in order of execution, not by task: when the UV step is skipped, the texture step
    // takes results[0]. It needs at least as many entries as steps that run.
    std::vector<bool> results{true, true};
    // Must be the log that finally receives the command's progress; null when execChunk sets up
    // the progress itself.
    PercentLog* log = nullptr;

protected:
    // Records the step first, so runs.size() - 1 is the index of the current step's outcome. The
    // task itself is not run, so a change seen in the chunk afterwards comes from the command
    // around the steps.
    bool runStep(AbstractTask* task, const std::shared_ptr<Chunk>&, ProgressCallback* progress) override {
        if (!log) {  // under the services' own progress runner
            runs.push_back({task->name(), -1, -1});
            return results[runs.size() - 1];
        }
        // The log may already hold values, and the two reports must add exactly two more. In the
        // second step of a 75/25 split, with nothing else reported, before is 2 and values[2] and
        // values[3] are 75 and 100.
        const std::size_t before = log->values.size();
        progress->progress(0);
        progress->progress(100);
        runs.push_back({task->name(), log->values[before], log->values[before + 1]});
        return results[runs.size() - 1];
    }
};

matrix4d shifted(double x) {
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    M(0, 3) = x;
    return M;
}

class ProcessingCommandTest : public ::testing::Test {
protected:
    // A fatal failure here makes gtest skip the test body, so no test runs without its settings
    // directory.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        settings = std::make_unique<QSettings>(dir.filePath("settings.ini"), QSettings::IniFormat);
        ui = std::make_unique<HeadlessUiServices>(*settings);
        workspace = Workspace::create();
        chunk = workspace->createChunk();
        // Tops up whatever a new chunk starts with, so that frame positions 0 to 2 exist.
        while (chunk->frameCount() < 3)
            chunk->addFrame();
        for (int i = 0; i < 3; ++i)
            chunk->addCamera()->setTransform(shifted(i));
    }

    // A model with faces in the first frame (textured: one UV face per face).
    std::shared_ptr<MeshModel> addModel(bool mapped) {
        const std::shared_ptr<MeshModel> model = MeshModel::create();
        model->mesh().faces.resize(2);
        if (mapped)
            model->texMesh().texFaces.resize(2);
        chunk->frameAt(0)->setModel(model);
        return model;
    }

    // Members are destroyed in reverse order: the services go before the settings they were built
    // on, and the settings, which write pending changes on destruction, go before the directory
    // holding their file.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    std::unique_ptr<HeadlessUiServices> ui;
    std::shared_ptr<Workspace> workspace;
    std::shared_ptr<Chunk> chunk;
};

// Each two-task command's steps in order on their share of the progress; a failed first step
// ends the run.
TEST_F(ProcessingCommandTest, TwoTaskRunsSplitTheProgressAndStopAtAFailedFirstStep) {
    addModel(false);
    // The same log serves as the command's progress and as the scripted steps' log, so runStep
    // reads whole-run percents. The log ends with the call and runs is not cleared, so each case
    // takes a fresh command.
    const auto run = [&](auto& command, std::vector<bool> results) {
        PercentLog log;
        command.log = &log;
        command.results = std::move(results);
        const bool ok = command.processChunk(chunk, &log);
        return std::make_pair(ok, command.runs);
    };
    using Runs = std::vector<StepRun>;
    {
        ScriptedSteps<CommandBuildTexture> texture;
        texture.setServices(*ui);
        EXPECT_EQ(run(texture, {true, true}),
                  std::make_pair(true, Runs{{"BuildUV", 0, 50}, {"BuildTexture", 50, 100}}));
        // Mapping mode 0 drops the UV step, and the texture step then covers 0 to 100 instead of
        // only the second half.
        ScriptedSteps<CommandBuildTexture> keepUv;
        keepUv.setServices(*ui);
        keepUv.firstTask_.mapping_mode = 0;
        EXPECT_EQ(run(keepUv, {true}), std::make_pair(true, Runs{{"BuildTexture", 0, 100}}));
        ScriptedSteps<CommandBuildTexture> failedUv;
        failedUv.setServices(*ui);
        EXPECT_EQ(run(failedUv, {false, true}), std::make_pair(false, Runs{{"BuildUV", 0, 50}}));
    }
    {
        // Matching takes three quarters: its own 100 lands on 75, where the alignment's 0 begins.
        ScriptedSteps<CommandAlignPhotos> align;
        align.setServices(*ui);
        EXPECT_EQ(run(align, {true, true}),
                  std::make_pair(true, Runs{{"MatchPhotos", 0, 75}, {"AlignCameras", 75, 100}}));
        ScriptedSteps<CommandAlignPhotos> failing;
        failing.setServices(*ui);
        EXPECT_EQ(run(failing, {false, true}), std::make_pair(false, Runs{{"MatchPhotos", 0, 75}}));
    }
    {
        ScriptedSteps<CommandBuildPoints> points;
        points.setServices(*ui);
        EXPECT_EQ(run(points, {true, false}),
                  std::make_pair(false, Runs{{"MatchPhotos", 0, 90}, {"TriangulatePoints", 90, 100}}));
    }
    // Not applicable (one camera): nothing runs.
    const std::shared_ptr<Chunk> single = workspace->createChunk();
    single->addCamera();
    ScriptedSteps<CommandAlignPhotos> none;
    none.setServices(*ui);
    PercentLog log;
    none.log = &log;
    EXPECT_FALSE(none.processChunk(single, &log));
    EXPECT_TRUE(none.runs.empty());
}

// Alignment from scratch replaces the earlier results, models included, when it succeeds; point
// building only the tie points.
TEST_F(ProcessingCommandTest, AlignPhotosReplacesEarlierResults) {
    addModel(true);
    ScriptedSteps<CommandBuildPoints> points;
    points.setServices(*ui);
    PercentLog log;
    points.log = &log;
    EXPECT_TRUE(points.processChunk(chunk, &log));
    EXPECT_TRUE(chunk->hasModel());
    EXPECT_EQ(chunk->alignedCameraKeys().size(), 3u);
    ScriptedSteps<CommandAlignPhotos> align;
    align.setServices(*ui);
    align.log = &log;
    EXPECT_TRUE(align.processChunk(chunk, &log));
    EXPECT_FALSE(chunk->hasModel());
    // The scripted steps set no new transforms, so clearing the fixture's three shows as an empty
    // set.
    EXPECT_TRUE(chunk->alignedCameraKeys().empty());
}

// The expected frame map of one chunk, under the chunk's key. Positions count from zero and become
// frame keys: {2} is the third frame alone, while an empty set stands for all frames.
std::map<std::int32_t, std::set<std::int32_t>> frameMap(const std::shared_ptr<Chunk>& chunk,
                                                        const std::set<std::size_t>& positions) {
    return {{chunk->key(), positions.empty() ? chunk->frameKeys() : chunk->frameKeysFromIndices(positions)}};
}

// The records each command sends: names in order, encoded parameters, frame maps or chunk sets.
TEST_F(ProcessingCommandTest, NetworkRecordsByCommand) {
    const std::set<std::int32_t> chunkSet{chunk->key()};
    const std::map<std::int32_t, std::set<std::int32_t>> allFrames = frameMap(chunk, {});
    struct Expected {
        std::string name;
        std::map<std::string, int> params;  // int-valued keys; the count must match too
        bool byFrames;
        std::map<std::int32_t, std::set<std::int32_t>> frames;
    };
    CommandAlignPhotos align;
    align.setServices(*ui);
    CommandBuildPoints points;
    points.setServices(*ui);
    CommandBuildDenseCloud dense;
    dense.setServices(*ui);
    // Entries are found by label and set to the task's number, not to a position in the list: 16
    // for Lowest, 3 for Disabled. They must be applied to the task before the records are made.
    for (BatchParameter* group : dense.batchParameters())
        for (BatchParameter* entry : group->children)
            if (entry->displayText == "Quality")
                entry->setValue(16);
            else if (entry->displayText == "Depth filtering")
                entry->setValue(3);
    dense.applyBatchParameters();
    CommandBuildDenseCloud denseDefaults;
    denseDefaults.setServices(*ui);
    CommandBuildTexture keepUv;
    keepUv.setServices(*ui);
    // A local run in mode 0 skips the UV step, but the network records still contain BuildUV, with
    // the mode as its parameter.
    keepUv.firstTask_.mapping_mode = 0;
    // Position 7 does not exist among three frames and must drop out, leaving only the second
    // frame.
    keepUv.frames = {1, 7};
    CommandBuildModel model;
    model.setServices(*ui);
    model.frames = {2};
    struct Case {
        const char* what;
        AbstractCommand* command;
        std::vector<Expected> records;
    };
    // A command at its defaults expects an empty parameter map, so the size comparison below
    // catches a default value that is sent needlessly.
    const Case cases[] = {
        {"align photos over three frames",
         &align,
         {{"MatchPhotos", {}, true, allFrames}, {"AlignCameras", {}, false, {}}}},
        {"build points",
         &points,
         {{"MatchPhotos", {}, true, allFrames}, {"TriangulatePoints", {}, false, {}}}},
        {"dense cloud Lowest, Disabled",
         &dense,
         {{"BuildDenseCloud", {{"downscale", 16}, {"filter_mode", 3}}, true, allFrames}}},
        {"dense cloud defaults", &denseDefaults, {{"BuildDenseCloud", {}, true, allFrames}}},
        {"texture keeping its UV, frame 2 chosen",
         &keepUv,
         {{"BuildUV", {{"mapping_mode", 0}}, true, frameMap(chunk, {1})},
          {"BuildTexture", {}, true, frameMap(chunk, {1})}}},
        {"model on the third frame", &model, {{"BuildModel", {}, true, frameMap(chunk, {2})}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<BatchTaskSpec> records;
        ASSERT_TRUE(c.command->createChunkJobs(records, {chunk}));
        ASSERT_EQ(records.size(), c.records.size());
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Expected& e = c.records[i];
            EXPECT_EQ(records[i].name, e.name);
            EXPECT_EQ(records[i].params.size(), e.params.size());
            for (const auto& [key, value] : e.params)
                EXPECT_EQ(records[i].params.at(key).toInt(), value) << key;
            EXPECT_EQ(records[i].frames, e.frames);
            EXPECT_EQ(records[i].chunks, e.byFrames ? std::set<std::int32_t>() : chunkSet);
        }
    }
}

// The batch editor's entries: labels, choices in order, values from the tasks and back.
TEST_F(ProcessingCommandTest, BatchParametersShowAndSetTheTasks) {
    // Flattens the groups into one map by label. Entries sharing a label would collapse into one,
    // so the size check below also shows that the labels differ.
    const auto entries = [](AbstractCommand& command) {
        std::map<QString, BatchParameter*> byLabel;
        for (BatchParameter* group : command.batchParameters())
            for (BatchParameter* entry : group->children)
                byLabel[entry->displayText] = entry;
        return byLabel;
    };
    CommandAlignPhotos align;
    align.setServices(*ui);
    auto a = entries(align);
    ASSERT_EQ(a.size(), 5u);
    EXPECT_EQ(a.at("Accuracy")->choiceValues, (QList<QVariant>{1, 2, 4}));
    EXPECT_EQ(a.at("Pair preselection")->choiceTexts, (QStringList{"Disabled", "Generic", "Reference"}));
    EXPECT_EQ(a.at("Key point limit")->currentValue.toInt(), 40000);
    a.at("Accuracy")->setValue(4);
    a.at("Pair preselection")->setValue(2);
    a.at("Tie point limit")->setValue(300);
    a.at("Constrain features by mask")->setValue(1);
    align.applyBatchParameters();
    EXPECT_EQ(align.firstTask_.downscale, 4);
    EXPECT_EQ(align.firstTask_.select_pairs, 2);
    EXPECT_EQ(align.firstTask_.tiepoint_limit, 300);
    EXPECT_TRUE(align.firstTask_.filter_mask);

    CommandBuildModel model;
    model.setServices(*ui);
    // The classes form a set: 6 and 2 are shown ascending, the list 7, 3, 7 comes back without its
    // duplicate, and an empty list clears the set.
    model.task_.classes = {6, 2};
    auto m = entries(model);
    EXPECT_EQ(m.at("Face count")->choiceValues, (QList<QVariant>{1, 2, 3, 0}));
    EXPECT_EQ(m.at("Point classes")->currentValue.toList(), (QVariantList{2, 6}));
    m.at("Face count")->setValue(0);
    m.at("Custom face count")->setValue(50000);
    m.at("Point classes")->setValue(QVariantList{7, 3, 7});
    model.applyBatchParameters();
    EXPECT_EQ(model.task_.face_count, 0);
    EXPECT_EQ(model.task_.face_count_custom, 50000);
    EXPECT_EQ(model.task_.classes, (std::set<std::int32_t>{3, 7}));
    m.at("Point classes")->setValue(QVariantList());
    model.applyBatchParameters();
    EXPECT_TRUE(model.task_.classes.empty());

    CommandBuildTexture texture;
    texture.setServices(*ui);
    auto t = entries(texture);
    EXPECT_EQ(t.at("Mapping mode")->choiceValues, (QList<QVariant>{1, 2, 3, 5, 4, 0}));
    EXPECT_EQ(t.at("Texture from")->choiceValues, (QList<QVariant>{-1}));
    EXPECT_EQ(t.at("Texture from")->valueText(), "All Cameras");
    EXPECT_EQ(t.at("Blending mode")->valueText(), "Mosaic");
    // A size the task would refuse when it runs is refused here, named, and the task keeps its own.
    t.at("Texture size")->setValue(0);
    // Applied together with the refused size, this must still reach the task: one refusal does not
    // hold back the other entries.
    t.at("Color correction")->setValue(true);
    // The refusal goes to standard output, so the capture starts before the values are applied.
    // The message carries the parameter's name, not its label.
    testing::internal::CaptureStdout();
    texture.applyBatchParameters();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Parameter \"texture_size\" refused: 0 is below 1\n");
    EXPECT_EQ(texture.secondTask_.texture_size, 4096);
    EXPECT_TRUE(texture.secondTask_.color_correction);
    t.at("Texture size")->setValue(32768);
    texture.applyBatchParameters();
    EXPECT_EQ(texture.secondTask_.texture_size, 32768);
}

// The texture task's cameras: empty, except the UV task's camera in single-camera mode, after
// the dialog and after batch parameters alike.
TEST_F(ProcessingCommandTest, TextureCamerasFollowTheSingleCameraMode) {
    addModel(false);
    const std::int32_t first = *chunk->alignedCameraKeys().begin();
    struct Case {
        int storedMode;
        int mode;  // after the configuration
        std::set<std::int32_t> cameras;
    };
    // Mode 4 stays and yields the first aligned camera, 1 stays and yields none, and 0 becomes 1
    // because the model has no texture faces.
    const Case cases[] = {{4, 4, {first}}, {1, 1, {}}, {0, 1, {}} /* no UV to keep */};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.storedMode);
        settings->setValue("main/texture_mapping_mode", c.storedMode);
        // Written again in each pass, because configureChunk stores the raised size 1 back under
        // this key.
        settings->setValue("main/texture_size", 0);
        CommandBuildTexture command;
        command.setServices(*ui);
        // A leftover camera that must be gone in each case: the set is replaced, not added to.
        command.secondTask_.cameras = {99};
        ASSERT_TRUE(command.configureChunk(chunk));
        EXPECT_EQ(command.firstTask_.mapping_mode, c.mode);
        EXPECT_EQ(command.secondTask_.cameras, c.cameras);
        EXPECT_EQ(command.secondTask_.texture_size, 1);
        EXPECT_EQ(settings->value("main/texture_size").toInt(), 1);
    }
    // A mapped model keeps mode 0.
    addModel(true);
    settings->setValue("main/texture_mapping_mode", 0);
    CommandBuildTexture keep;
    keep.setServices(*ui);
    ASSERT_TRUE(keep.configureChunk(chunk));
    EXPECT_EQ(keep.firstTask_.mapping_mode, 0);

    CommandBuildTexture batch;
    batch.setServices(*ui);
    // The result is dropped, since the entries are reached by position below: 0 is the mapping
    // mode, 1 the camera.
    batch.batchParameters();
    batch.batch_.entry(0).setValue(4);  // mapping mode: single camera
    batch.batch_.entry(1).setValue(17);
    batch.applyBatchParameters();
    EXPECT_EQ(batch.secondTask_.cameras, (std::set<std::int32_t>{17}));
    // Entry 1 still holds 17, but outside single-camera mode it must not reach the texture task.
    batch.batch_.entry(0).setValue(2);
    batch.applyBatchParameters();
    EXPECT_TRUE(batch.secondTask_.cameras.empty());
}

// One key, two readings: an integer for photo alignment, a flag for chunk alignment.
TEST_F(ProcessingCommandTest, PairPreselectionKeyReadAsIntegerAndAsFlag) {
    TaskMatchPhotos match;
    match.select_pairs = 2;
    saveMatchPhotosSettings(*settings, match);
    EXPECT_TRUE(processing_settings::readBool(*settings, "main/match_select_pairs", false));
    // The string case covers a flag read back from an INI file, where it arrives as text.
    for (const auto& [stored, expected] :
         std::vector<std::pair<QVariant, int>>{{true, 1}, {false, 0}, {"true", 1}}) {
        settings->setValue("main/match_select_pairs", stored);
        TaskMatchPhotos read;
        // Differs from each expected result, so a read that fell back to the default would show.
        read.select_pairs = 5;
        loadMatchPhotosSettings(*settings, read);
        EXPECT_EQ(read.select_pairs, expected) << stored.toString().toStdString();
    }
}

// A run that fails shows one "Can't" box; a declined photo check runs nothing and shows nothing.
TEST_F(ProcessingCommandTest, FailedRunsWarnOnceAndDeclinedPhotoChecksRunNothing) {
    addModel(false);
    // Returns the messages since the last call and clears them, so each check sees only its own
    // command's boxes.
    const auto messages = [&] {
        std::vector<QString> texts;
        for (const HeadlessUiServices::Message& m : ui->messages)
            texts.push_back(m.text);
        ui->messages.clear();
        return texts;
    };
    // With the photo check answered by false, the command must stop before its first step, and
    // without a message.
    const auto declinedCheck = [&](auto& command) {
        ui->imageCheckAnswers = {false};
        EXPECT_FALSE(command.execChunk(chunk));
        EXPECT_TRUE(command.runs.empty());
        EXPECT_TRUE(messages().empty());
    };
    ScriptedSteps<CommandBuildTexture> declinedTexture;
    declinedTexture.setServices(*ui);
    declinedCheck(declinedTexture);
    // Its log stays null, so the steps record -1 for both ends and only their number and outcome
    // matter.
    ScriptedSteps<CommandBuildTexture> texture;
    texture.setServices(*ui);
    texture.results = {false, true};
    EXPECT_FALSE(texture.execChunk(chunk));
    EXPECT_EQ(texture.runs.size(), 1u);
    EXPECT_EQ(messages(), std::vector<QString>{"Can't build texture atlas"});
    ScriptedSteps<CommandBuildPoints> points;
    points.setServices(*ui);
    points.results = {true, false};
    EXPECT_FALSE(points.execChunk(chunk));
    EXPECT_EQ(messages(), std::vector<QString>{"Can't build point cloud"});
    ScriptedSteps<CommandAlignPhotos> declinedAlign;
    declinedAlign.setServices(*ui);
    declinedCheck(declinedAlign);
    ScriptedSteps<CommandAlignPhotos> align;
    align.setServices(*ui);
    align.results = {false, true};
    EXPECT_FALSE(align.execChunk(chunk));
    EXPECT_EQ(messages(), std::vector<QString>{"Can't align photos"});
    // The real alignment task, without tie points to align on: its reason comes first.
    EXPECT_FALSE(served(*ui, CommandAlignCameras()).execChunk(chunk));
    // Kept in a variable because messages() empties the list; the fatal size check guards said[0].
    const std::vector<QString> said = messages();
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0].toStdString(), "no tie points\nCan't align photos");
}

}  // namespace processing_commands_test
