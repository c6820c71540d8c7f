#include "commands/command_kinds.h"

#include <functional>
#include <map>

#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>

#include "commands/command_services_test_util.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"

namespace command_kinds_test {

// A batch job keeps what its batch parameters set; the settings supply only the rest.
TEST(CommandSettingsOperation, TakesOnlyTheParametersBatchJobsDoNotEdit) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    settings.setValue("main/match_downscale", 8);
    settings.setValue("main/match_point_limit", 1000);
    settings.setValue("main/match_trees", 4);
    settings.setValue("main/match_neighbours", 32);
    settings.setValue("main/match_select_neighbors", 12);
    settings.setValue("main/match_network_distribute", 1);
    settings.setValue("main/align_hierarchical_thresh", "64");
    settings.setValue("main/align_network_distribute", "true");
    settings.setValue("main/texture_orthophoto_thresh", 0.75);
    settings.setValue("main/texture_decimate_target", 9000);
    settings.setValue("main/texture_mapping_mode", 3);

    CommandAlignPhotos align;
    align.firstTask_.downscale = 2;  // as the job's batch parameters left them
    align.firstTask_.blob_threshold = 0.5f;
    align.loadSettings(settings);
    EXPECT_EQ(align.firstTask_.downscale, 2);
    EXPECT_EQ(align.firstTask_.keypoint_limit, 40000);
    EXPECT_EQ(align.firstTask_.ntrees, 4);
    EXPECT_EQ(align.firstTask_.neighbour_checks, 32);
    EXPECT_EQ(align.firstTask_.select_neighbors, 12);
    EXPECT_TRUE(align.firstTask_.network_distribute);
    EXPECT_FLOAT_EQ(align.firstTask_.blob_threshold, 0.0f) << "no key: the construction default";
    EXPECT_EQ(align.secondTask_.hierarchical_threshold, 64);
    EXPECT_TRUE(align.secondTask_.network_distribute);

    CommandBuildPoints points;
    points.loadSettings(settings);
    EXPECT_EQ(points.firstTask_.downscale, 1);
    EXPECT_EQ(points.firstTask_.ntrees, 4);
    CommandAlignCameras cameras;
    cameras.loadSettings(settings);
    EXPECT_EQ(cameras.task_.hierarchical_threshold, 64);

    CommandBuildTexture texture;
    texture.loadSettings(settings);
    EXPECT_FLOAT_EQ(texture.firstTask_.orthophoto_thresh, 0.75f);
    EXPECT_EQ(texture.firstTask_.decimate_target, 9000);
    EXPECT_EQ(texture.firstTask_.mapping_mode, 1);
}

// The configuration past each command's applicability test.
template <class C>
class Configured : public C {
public:
    using C::configureParameters;
};

std::map<QString, QString> storedValues(QSettings& settings) {
    settings.sync();
    std::map<QString, QString> all;
    for (const QString& key : settings.allKeys())
        all[key] = settings.value(key).toString();
    return all;
}

// Each dialog command loads the stored values before its dialog, and writes its keys back only
// when the dialog was accepted.
TEST(CommandConfiguration, StoredValuesBeforeTheDialogAndWrittenOnlyOnAccept) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    HeadlessUiServices ui(settings);
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    struct Case {
        const char* dialog;
        const char* key;     // a key the loader reads and the saver writes
        const char* stored;  // as a hand-edited store may hold it
        std::function<bool(bool accept, int& loaded)> configure;
    };
    const auto run = [&](auto& command, bool accept) {
        ui.dialogAnswers = {accept};
        command.setServices(ui);
        return command.configureParameters(chunk);
    };
    const Case cases[] = {
        {"AlignPhotosDialog", "main/match_point_limit", "7000.0",
         [&](bool accept, int& loaded) {
             Configured<CommandAlignPhotos> c;
             const bool ok = run(c, accept);
             loaded = c.firstTask_.keypoint_limit;
             return ok;
         }},
        {"BuildPointsDialog", "main/match_tiepoint_limit", "300.0",
         [&](bool accept, int& loaded) {
             Configured<CommandBuildPoints> c;
             const bool ok = run(c, accept);
             loaded = c.firstTask_.tiepoint_limit;
             return ok;
         }},
        {"BuildModelDialog", "main/mesh_face_count_custom", "90000.0",
         [&](bool accept, int& loaded) {
             Configured<CommandBuildModel> c;
             const bool ok = run(c, accept);
             loaded = int(c.task_.face_count_custom);
             return ok;
         }},
        {"BuildTextureDialog", "main/texture_size", "1024.0",
         [&](bool accept, int& loaded) {
             Configured<CommandBuildTexture> c;
             const bool ok = run(c, accept);
             loaded = c.secondTask_.texture_size;
             return ok;
         }},
        {"DecimateModelDialog", "main/mesh_decimate_target", "5000.0",
         [&](bool accept, int& loaded) {
             Configured<CommandDecimateModel> c;
             const bool ok = run(c, accept);
             loaded = int(c.task_.target_face_count);
             return ok;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dialog);
        settings.clear();
        settings.setValue(c.key, c.stored);
        const std::map<QString, QString> before = storedValues(settings);
        ui.dialogsShown.clear();
        int loaded = 0;
        EXPECT_FALSE(c.configure(false, loaded));
        EXPECT_EQ(loaded, QString(c.stored).toDouble());
        EXPECT_EQ(storedValues(settings), before);
        EXPECT_TRUE(c.configure(true, loaded));
        // Written back as an integer.
        EXPECT_EQ(storedValues(settings).at(c.key), QString::number(loaded));
        EXPECT_EQ(ui.dialogsShown, (std::vector<QString>{c.dialog, c.dialog}));
    }

    // Point building takes the mask filter from the chunk, not from the store.
    settings.setValue("main/match_filter_mask", 1);
    Configured<CommandBuildPoints> points;
    points.setServices(ui);
    ui.dialogAnswers = {true};
    EXPECT_TRUE(points.configureParameters(chunk));
    EXPECT_FALSE(points.firstTask_.filter_mask);
    EXPECT_EQ(storedValues(settings).at("main/match_filter_mask"), "0");
    Configured<CommandAlignPhotos> align;
    align.setServices(ui);
    ui.dialogAnswers = {true};
    settings.setValue("main/match_filter_mask", 1);
    EXPECT_TRUE(align.configureParameters(chunk));
    EXPECT_TRUE(align.firstTask_.filter_mask);
    // Not applicable on an empty chunk: no dialog.
    ui.dialogsShown.clear();
    EXPECT_FALSE(served(ui, CommandAlignPhotos()).configureChunk(chunk));
    EXPECT_FALSE(served(ui, CommandDecimateModel()).configureChunk(chunk));
    EXPECT_TRUE(ui.dialogsShown.empty());
}

}  // namespace command_kinds_test
