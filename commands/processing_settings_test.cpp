/*
 * Runs the load and save functions that move task parameters between a QSettings store and task
 * objects, and checks them against literal tables, fresh tasks and stored fixture files. The
 * fixture class gives each of its tests an INI file in a temporary folder, which tests write
 * through, reopen and load from. The dense cloud functions also read and write openclOptions(),
 * which outlives a single test, so the fixture puts it aside and restores it. Two later tests run
 * over a table of type-erased loader and saver pairs, and the last one takes its tasks from the
 * task factory and checks them by their parameter rows.
 */
#include "commands/processing_settings.h"

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <json/json.h>
#include <QSettings>
#include <QTemporaryDir>

#include "exports/export_tasks.h"
#include "foundation/startup/test_paths.h"
#include "tasks/batch_task_records.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"
#include "tasks/task_decimate_model.h"
#include "tasks/task_factory.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_params.h"

namespace processing_settings_test {

// Every task's parameters as its encoding gives them: equal maps, equal tasks.
template <class Task>
TaskParams encoded(const Task& task) {
    TaskParams params;
    task.encodeParams(params);
    return params;
}

// Sizes are compared first, so finding each expected key in the actual map proves that both hold
// the same keys. Values are compared as text. A failed ASSERT leaves this helper but not the test
// that called it, which goes on with its next statement.
template <class Task>
void expectSameTask(const Task& actual, const Task& expected) {
    const TaskParams a = encoded(actual), e = encoded(expected);
    ASSERT_EQ(a.size(), e.size());
    for (const auto& [key, value] : e) {
        SCOPED_TRACE(key);
        // Has to come before at(), which throws on a missing key.
        ASSERT_TRUE(a.count(key));
        EXPECT_EQ(a.at(key).toString(), value.toString());
    }
}

// A per-user INI store of the program's organisation in a temporary folder.
class ProcessingSettingsTest : public ::testing::Test {
protected:
    // The options are shared by the whole process, so they are copied before being reset. Every
    // test of the fixture then starts from default-constructed options, whatever ran before it.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        open();
        savedOpencl = openclOptions();
        openclOptions() = OpenCLOptions();
    }
    // Runs after a failed assertion in the test body too, so a mask set by one test does not reach
    // the next.
    void TearDown() override { openclOptions() = savedOpencl; }
    // A new settings object on the same file, as each use in the program constructs one.
    void open() {
        // Destroying a QSettings writes its pending changes, so the old object goes before the new
        // one is made on the same path.
        settings.reset();
        settings = std::make_unique<QSettings>(dir.filePath("Velmoro/Lumakorde.ini"), QSettings::IniFormat);
    }
    // A snapshot of the whole store with values as text. The number 1 and the text "1" come out
    // the same, and two snapshots can be compared key by key.
    std::map<QString, QString> stored() {
        settings->sync();
        std::map<QString, QString> all;
        for (const QString& key : settings->allKeys())
            all[key] = settings->value(key).toString();
        return all;
    }

    // Declared before settings on purpose: members are destroyed in reverse order, so the settings
    // object writes its file and closes before the folder is removed.
    QTemporaryDir dir;
    std::unique_ptr<QSettings> settings;
    OpenCLOptions savedOpencl;
};

TEST_F(ProcessingSettingsTest, EmptyStoreLeavesEveryTaskAtItsDefaultsAndOpenclOff) {
    TaskMatchPhotos match;
    loadMatchPhotosSettings(*settings, match);
    expectSameTask(match, TaskMatchPhotos());
    TaskAlignCameras align;
    loadAlignCamerasSettings(*settings, align);
    expectSameTask(align, TaskAlignCameras());
    TaskBuildDenseCloud dense;
    dense.store_depth = true;  // read with the fixed default false, not the task's value
    loadBuildDenseCloudSettings(*settings, dense);
    expectSameTask(dense, TaskBuildDenseCloud());
    // The dense cloud load is also the one that reads the OpenCL keys. With none stored, the
    // options must still be as SetUp left them.
    EXPECT_EQ(openclOptions().deviceMask, 0u);
    EXPECT_EQ(openclOptions().inactiveCores, 0);
    EXPECT_FALSE(openclOptions().selfCheck);
    TaskBuildModel model;
    loadBuildModelSettings(*settings, model);
    expectSameTask(model, TaskBuildModel());
    TaskBuildUV uv;
    loadBuildUVSettings(*settings, uv);
    expectSameTask(uv, TaskBuildUV());
    TaskBuildTexture texture;
    loadBuildTextureSettings(*settings, texture);
    expectSameTask(texture, TaskBuildTexture());
    TaskDecimateModel decimate;
    loadDecimateModelSettings(*settings, decimate);
    expectSameTask(decimate, TaskDecimateModel());
    // Loading must not write. A loader that stored the defaults it fell back to would leave keys
    // behind here.
    EXPECT_TRUE(stored().empty());
}

TEST_F(ProcessingSettingsTest, AcceptedDownscaleIsTheNextStartWhileUnwrittenKeysKeepTheirDefault) {
    TaskBuildDenseCloud first;
    loadBuildDenseCloudSettings(*settings, first);
    first.downscale = 2;  // the dialog's choice
    saveBuildDenseCloudSettings(*settings, first);
    settings->sync();
    // From here on the choice can come only from what was saved, since next is a fresh task and
    // the settings object is a new one.
    open();
    TaskBuildDenseCloud next;
    loadBuildDenseCloudSettings(*settings, next);
    EXPECT_EQ(next.downscale, 2);
    EXPECT_EQ(next.point_threshold, 100);
    // The saver leaves this key out, so the 100 above came from the default and not from a stored
    // copy of it.
    EXPECT_FALSE(settings->contains("main/depth_point_threshold"));
    // The same task already holds 100 from the first load. Once the key exists, its value replaces
    // that.
    settings->setValue("main/depth_point_threshold", 30);
    loadBuildDenseCloudSettings(*settings, next);
    EXPECT_EQ(next.point_threshold, 30);
}

// The stored texts of a hand-edited or older store, read as the loaders read them.
TEST_F(ProcessingSettingsTest, StoredTextIsReadTolerantlyAndNonNumbersFallBack) {
    // One stored text with the result expected from each of four keys, one per value type.
    struct Case {
        const char* stored;
        // The default of this flag is true, so for "abc" and the empty text the column does not
        // tell reading as true from falling back.
        bool asBool;     // read by main/depth_preload_photos (default true)
        int asInt;       // read by main/match_tiepoint_limit (default 1000)
        // The field has 64 bits, but the key is read within the 32-bit range: 5000000000 gives
        // 2147483647.
        qint64 asCount;  // read by main/mesh_face_count_custom (default 200000)
        // Floats are not clamped to the integer range: 5000000000 stays 5.0e9.
        float asFloat;   // read by main/mesh_sharpness (default 4)
    };
    // Words such as "true" are not numbers, so the three numeric columns fall back to 1000, 200000
    // and 4 while the flag still reads them. Blanks around a number are ignored, and "2.0" counts
    // as the integer 2. The lowest 32-bit value is spelled -2147483647 - 1 because 2147483648 by
    // itself does not fit an int.
    const Case cases[] = {
        {"1", true, 1, 1, 1.0f},
        {"0", false, 0, 0, 0.0f},
        {"true", true, 1000, 200000, 4.0f},
        {"FALSE", false, 1000, 200000, 4.0f},
        {" 7 ", true, 7, 7, 7.0f},
        {"2.0", true, 2, 2, 2.0f},
        {"abc", true, 1000, 200000, 4.0f},
        {"", true, 1000, 200000, 4.0f},
        // Past the 32-bit range: clamped, never wrapped to a small or negative number.
        {"5000000000", true, 2147483647, 2147483647, 5.0e9f},
        {"-5000000000", true, -2147483647 - 1, -2147483647LL - 1, -5.0e9f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        for (const char* key : {"main/depth_preload_photos", "main/match_tiepoint_limit",
                                "main/mesh_face_count_custom", "main/mesh_sharpness"})
            settings->setValue(key, QString::fromLatin1(c.stored));
        settings->sync();
        open();
        TaskBuildDenseCloud dense;
        loadBuildDenseCloudSettings(*settings, dense);
        EXPECT_EQ(dense.preload_photos, c.asBool);
        TaskMatchPhotos match;
        loadMatchPhotosSettings(*settings, match);
        EXPECT_EQ(match.tiepoint_limit, c.asInt);
        TaskBuildModel model;
        loadBuildModelSettings(*settings, model);
        EXPECT_EQ(model.face_count_custom, c.asCount);
        EXPECT_FLOAT_EQ(model.sharpness, c.asFloat);
    }
    // A mask outside the 32 bits has no nearest value: the current one stays. One stored as a
    // signed number keeps its bits.
    openclOptions().deviceMask = 5;
    // 4294967296 is one past the largest unsigned 32-bit value, and -2147483649 is one below the
    // smallest signed one. Each load must leave the 5 alone, so it can serve the next round
    // without being set again.
    for (const char* stored : {"4294967296", "-2147483649", "gpu"}) {
        settings->setValue("main/opencl_mask", QString::fromLatin1(stored));
        TaskBuildDenseCloud dense;
        loadBuildDenseCloudSettings(*settings, dense);
        EXPECT_EQ(openclOptions().deviceMask, 5u) << stored;
    }
    // A negative number is taken modulo 4294967296: -1 sets all 32 bits, and -2147483643 becomes
    // 2147483653, which is 0x80000005. The number and text forms must give the same bits.
    for (const auto& [stored, bits] : std::vector<std::pair<QVariant, std::uint32_t>>{
             {-1, 0xFFFFFFFFu}, {"-2147483643", 0x80000005u}, {0x80000005u, 0x80000005u}}) {
        settings->setValue("main/opencl_mask", stored);
        TaskBuildDenseCloud dense;
        loadBuildDenseCloudSettings(*settings, dense);
        EXPECT_EQ(openclOptions().deviceMask, bits) << stored.toString().toStdString();
    }
    // The largest mask as text lies above the signed 32-bit maximum, so a reading clamped like the
    // integer keys would end at 2147483647 and lose the top bit.
    settings->setValue("main/opencl_mask", "4294967295");
    settings->setValue("main/opencl_self_check", "1");
    settings->setValue("main/opencl_cores_inactive", "2");
    TaskBuildDenseCloud dense;
    loadBuildDenseCloudSettings(*settings, dense);
    EXPECT_EQ(openclOptions().deviceMask, 4294967295u);
    EXPECT_TRUE(openclOptions().selfCheck);
    EXPECT_EQ(openclOptions().inactiveCores, 2);
}

// Calls the conversion directly with a QVariant and a fallback, so it needs neither a store nor
// the fixture.
TEST(ProcessingSettingsBits, StoredBitsKeepEveryBitOfUnsignedSignedAndTextForms) {
    // The fallback is 7, so a row expecting 7 is one whose value was refused: an invalid QVariant,
    // a number just past either end of the range, or a word. int(0x80000001u) is the negative
    // number -2147483647, whose bits must come back unchanged.
    const struct {
        QVariant stored;
        std::uint32_t read;
    } cases[] = {
        {QVariant(), 7u},
        {5u, 5u},
        {0xFFFFFFFFu, 0xFFFFFFFFu},
        {-1, 0xFFFFFFFFu},
        {int(0x80000001u), 0x80000001u},
        {"4294967295", 0xFFFFFFFFu},
        {" 255 ", 255u},
        {"-2147483648", 0x80000000u},
        {"-2147483649", 7u},
        {"4294967296", 7u},
        {"red", 7u},
        {"2.0", 2u},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        EXPECT_EQ(processing_settings::storedBits(c.stored, 7u), c.read);
    }
}

// Each saver over a store that holds every loaded key: exactly its own keys change, as integers.
TEST_F(ProcessingSettingsTest, EachSaverWritesExactlyItsKeys) {
    // Includes keys that none of the savers below writes, such as main/match_trees and
    // main/align_hierarchical_thresh. A saver that touches one of them shows up as an unexpected
    // change.
    const char* loadedKeys[] = {"main/match_downscale",
                                "main/match_trees",
                                "main/match_neighbours",
                                "main/match_point_limit",
                                "main/match_tiepoint_limit",
                                "main/match_select_pairs",
                                "main/match_select_neighbors",
                                "main/match_filter_matches",
                                "main/match_network_distribute",
                                "main/match_filter_mask",
                                "main/align_hierarchical_thresh",
                                "main/align_network_distribute",
                                "main/depth_downscale",
                                "main/depth_filter_mode",
                                "main/depth_point_threshold",
                                "main/depth_preload_photos",
                                "main/depth_optimize_range",
                                "main/opencl_cores_inactive",
                                "main/opencl_mask",
                                "main/opencl_self_check",
                                "main/project_keep_depth_maps",
                                "main/dense_network_distribute",
                                "main/mesh_surface_type",
                                "main/mesh_source_data",
                                "main/mesh_interpolation",
                                "main/mesh_face_count_mode",
                                "main/mesh_face_count_custom",
                                "main/mesh_sharpness",
                                "main/texture_mapping_mode",
                                "main/texture_count",
                                "main/texture_orthophoto_thresh",
                                "main/texture_decimate_target",
                                "main/texture_blending_mode",
                                "main/texture_size",
                                "main/texture_color_correction",
                                "main/mesh_decimate_target"};
    // The values set on these tasks must not be stored as 99, the filler used below, or a write of
    // them would not be noticed as a change.
    TaskMatchPhotos match;
    match.downscale = 2;
    match.keypoint_limit = 20000;
    match.tiepoint_limit = 500;
    match.select_pairs = 1;
    match.filter_mask = true;
    TaskBuildDenseCloud dense;
    dense.downscale = 8;
    dense.filter_mode = 1;
    TaskBuildModel model;
    model.surface_type = 1;
    model.source_data = 0;
    model.interpolation = 0;
    model.face_count = 0;
    model.face_count_custom = 5000000000;  // stored clamped to the key's 32 bits
    TaskBuildUV uv;
    uv.mapping_mode = 3;
    uv.texture_count = 2;
    TaskBuildTexture texture;
    texture.blending_mode = 0;
    texture.texture_size = 2048;
    texture.color_correction = true;
    TaskDecimateModel decimate;
    decimate.target_face_count = 123456;

    // A saver with the complete set of keys it may change and the text each must then hold. Flags
    // are expected as "1", not "true".
    struct Saver {
        const char* name;
        std::function<void(QSettings&)> save;
        std::map<QString, QString> written;
    };
    const Saver savers[] = {
        {"match",
         [&](QSettings& s) { saveMatchPhotosSettings(s, match); },
         {{"main/match_downscale", "2"},
          {"main/match_point_limit", "20000"},
          {"main/match_tiepoint_limit", "500"},
          {"main/match_select_pairs", "1"},
          {"main/match_filter_mask", "1"}}},
        {"dense",
         [&](QSettings& s) {
             // The saver takes these two from the shared options and not from the task, so they
             // are set just before it runs. The mask 0x80000001 must be stored as the unsigned
             // 2147483649, not as a negative number.
             openclOptions().inactiveCores = 3;
             openclOptions().deviceMask = 0x80000001u;
             saveBuildDenseCloudSettings(s, dense);
         },
         {{"main/depth_downscale", "8"},
          {"main/depth_filter_mode", "1"},
          {"main/opencl_cores_inactive", "3"},
          {"main/opencl_mask", "2147483649"}}},
        {"model",
         [&](QSettings& s) { saveBuildModelSettings(s, model); },
         {{"main/mesh_surface_type", "1"},
          {"main/mesh_source_data", "0"},
          {"main/mesh_interpolation", "0"},
          {"main/mesh_face_count_mode", "0"},
          {"main/mesh_face_count_custom", "2147483647"}}},
        {"uv",
         [&](QSettings& s) { saveBuildUVSettings(s, uv); },
         {{"main/texture_mapping_mode", "3"}, {"main/texture_count", "2"}}},
        {"texture",
         [&](QSettings& s) { saveBuildTextureSettings(s, texture); },
         {{"main/texture_blending_mode", "0"},
          {"main/texture_size", "2048"},
          {"main/texture_color_correction", "1"}}},
        {"decimate",
         [&](QSettings& s) { saveDecimateModelSettings(s, decimate); },
         {{"main/mesh_decimate_target", "123456"}}},
    };
    for (const Saver& saver : savers) {
        SCOPED_TRACE(saver.name);
        // Removes what the previous saver wrote, so each saver is judged from the same starting
        // store.
        settings->clear();
        for (const char* key : loadedKeys)
            settings->setValue(key, "99");
        // Belongs to no task. It must survive, which shows that a saver adds to the store and does
        // not replace it.
        settings->setValue("other/key", "kept");
        const std::map<QString, QString> before = stored();
        saver.save(*settings);
        settings->sync();
        open();
        const std::map<QString, QString> after = stored();
        // Collects keys that are new or hold another text. A removed key is not seen by this loop.
        std::map<QString, QString> changed;
        for (const auto& [key, value] : after)
            if (!before.count(key) || before.at(key) != value)
                changed[key] = value;
        // Covers the removed keys: the expected keys were all present before, so with no additions
        // in changed, an equal size means that none was lost.
        EXPECT_EQ(after.size(), before.size());
        EXPECT_EQ(changed, saver.written);
    }
}

// The loaders read the stored values back into the tasks with the conversions of their keys.
TEST_F(ProcessingSettingsTest, SavedValuesLoadBackIntoFreshTasks) {
    TaskMatchPhotos match;
    match.downscale = 4;
    // A stored zero must come back as zero and not be taken for a missing value.
    match.keypoint_limit = 0;
    match.filter_mask = true;
    saveMatchPhotosSettings(*settings, match);
    // The match saver does not write these two keys, so they are put in by hand, one as text and
    // one as a number.
    settings->setValue("main/match_filter_matches", "false");
    settings->setValue("main/match_select_neighbors", 12);
    TaskAlignCameras align;
    // The camera alignment has a loader but no saver, so its keys are written directly.
    settings->setValue("main/align_hierarchical_thresh", "64");
    settings->setValue("main/align_network_distribute", "true");
    TaskBuildModel model;
    model.face_count_custom = 3000000;
    saveBuildModelSettings(*settings, model);
    TaskBuildTexture texture;
    texture.color_correction = true;
    saveBuildTextureSettings(*settings, texture);
    // Despite the texture prefix, this key and the next are read by the UV loader, as the checks
    // on uvBack show.
    settings->setValue("main/texture_decimate_target", "80000");
    settings->setValue("main/texture_orthophoto_thresh", "0.25");
    settings->sync();
    open();

    // Fresh tasks are loaded, so a value that differs from the default can have come only from the
    // store.
    TaskMatchPhotos matchBack;
    loadMatchPhotosSettings(*settings, matchBack);
    EXPECT_EQ(matchBack.downscale, 4);
    EXPECT_EQ(matchBack.keypoint_limit, 0);
    EXPECT_TRUE(matchBack.filter_mask);
    EXPECT_FALSE(matchBack.filter_matches);
    EXPECT_EQ(matchBack.select_neighbors, 12);
    TaskAlignCameras alignBack;
    loadAlignCamerasSettings(*settings, alignBack);
    EXPECT_EQ(alignBack.hierarchical_threshold, 64);
    EXPECT_TRUE(alignBack.network_distribute);
    TaskBuildModel modelBack;
    loadBuildModelSettings(*settings, modelBack);
    EXPECT_EQ(modelBack.face_count_custom, 3000000);
    TaskBuildTexture textureBack;
    loadBuildTextureSettings(*settings, textureBack);
    EXPECT_TRUE(textureBack.color_correction);
    TaskBuildUV uvBack;
    loadBuildUVSettings(*settings, uvBack);
    EXPECT_EQ(uvBack.decimate_target, 80000);
    EXPECT_FLOAT_EQ(uvBack.orthophoto_thresh, 0.25f);
}

}  // namespace processing_settings_test

namespace processing_settings_test {

// The stored settings files of an earlier build: one written by its savers from tasks at values
// other than their defaults, one with every key its loaders read, and what each loader made of
// that one.
std::string fixtureText(const char* name) {
    // Binary mode keeps line ends as they are, which the byte comparison of the saved file relies
    // on. A file that cannot be opened gives an empty text here and no error.
    std::ifstream in(std::string(LUMAK_SETTINGS_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns a value, so it cannot use ASSERT. A parse error, which an empty text also causes, is
// recorded as a failure and the test goes on with whatever was parsed.
Json::Value fixtureJson(const char* name) {
    Json::Value value;
    std::istringstream in(fixtureText(name));
    Json::CharReaderBuilder reader;
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(reader, in, &value, &errors)) << name << ": " << errors;
    return value;
}

// Writes the value on one line. JsonCpp keeps object members sorted by name, so equal contents
// give equal texts and a mismatch prints readably.
std::string compact(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

// Hides the concrete task type behind AbstractTask, so that loaders and savers with different
// signatures fit in one list.
struct SettingsCase {
    std::function<std::shared_ptr<AbstractTask>()> make;
    std::function<void(QSettings&, AbstractTask&)> load;
    std::function<void(QSettings&, const AbstractTask&)> save;  // null: the task saves nothing
};

// Wraps typed functions for the list. The static_casts are unchecked, so load and save may be
// given only a task of the type that make of the same case creates.
template <class Task>
SettingsCase settingsCase(void (*load)(QSettings&, Task&), void (*save)(QSettings&, const Task&)) {
    SettingsCase c;
    c.make = [] { return std::make_shared<Task>(); };
    c.load = [load](QSettings& s, AbstractTask& t) { load(s, static_cast<Task&>(t)); };
    // Without a saver the std::function stays empty, which callers test before calling it.
    if (save)
        c.save = [save](QSettings& s, const AbstractTask& t) { save(s, static_cast<const Task&>(t)); };
    return c;
}

std::vector<SettingsCase> settingsCases() {
    // The task type is named explicitly because it cannot be deduced from the nullptr passed for
    // the camera alignment.
    return {settingsCase<TaskMatchPhotos>(loadMatchPhotosSettings, saveMatchPhotosSettings),
            settingsCase<TaskAlignCameras>(loadAlignCamerasSettings, nullptr),
            settingsCase<TaskBuildDenseCloud>(loadBuildDenseCloudSettings, saveBuildDenseCloudSettings),
            settingsCase<TaskBuildModel>(loadBuildModelSettings, saveBuildModelSettings),
            settingsCase<TaskBuildUV>(loadBuildUVSettings, saveBuildUVSettings),
            settingsCase<TaskBuildTexture>(loadBuildTextureSettings, saveBuildTextureSettings),
            settingsCase<TaskDecimateModel>(loadDecimateModelSettings, saveDecimateModelSettings)};
}

// The savers write the stored file byte for byte from the tasks of the stored records.
TEST_F(ProcessingSettingsTest, SaversWriteTheStoredFileFromTheStoredRecords) {
    const Json::Value records = fixtureJson("task_parameter_records.json");
    const QString path = dir.filePath("saved.ini");
    {
        // Lives in its own block so that its destructor writes the file before the bytes are read
        // back below.
        QSettings saved(path, QSettings::IniFormat);
        // The mask and the core count are not task parameters, so no record supplies them. The
        // dense cloud saver picks them up from here.
        openclOptions().deviceMask = 6;
        openclOptions().inactiveCores = 2;
        for (const SettingsCase& c : settingsCases()) {
            if (!c.save)
                continue;
            const std::shared_ptr<AbstractTask> task = c.make();
            // Records are looked up by the name the task reports, so that name must match the key
            // in the JSON file.
            task->decodeParams(paramsFromJson(records[task->name()]));
            c.save(saved, *task);
        }
    }
    std::ifstream in(path.toStdString(), std::ios::binary);
    std::ostringstream written;
    written << in.rdbuf();
    EXPECT_EQ(written.str(), fixtureText("processing_settings_saved.ini"));
}

// The loaders read the stored file (every key they know, flags and numbers in the forms the
// store holds them) to the values they read before.
TEST_F(ProcessingSettingsTest, LoadersReadTheStoredFileToTheStoredValues) {
    const Json::Value expected = fixtureJson("processing_settings_loaded.json");
    const QString path = dir.filePath("stored.ini");
    {
        // Works on a copy, so the fixture file is not opened as a settings store. The block closes
        // the stream, which puts the text on disk before QSettings reads it.
        std::ofstream out(path.toStdString(), std::ios::binary);
        out << fixtureText("processing_settings.ini");
    }
    // This local hides the fixture's stored() method for the rest of the test.
    QSettings stored(path, QSettings::IniFormat);
    for (const SettingsCase& c : settingsCases()) {
        const std::shared_ptr<AbstractTask> task = c.make();
        SCOPED_TRACE(task->name());
        c.load(stored, *task);
        // Compares the whole encoding, so a parameter that the loader changed by mistake fails as
        // well as one it misread.
        EXPECT_EQ(compact(paramsToJson(encoded(*task))), compact(expected[task->name()]));
    }
    // Filled as a side effect of the dense cloud load inside the loop, so they can be checked only
    // after it.
    EXPECT_EQ(openclOptions().deviceMask, expected["opencl"]["mask"].asUInt());
    EXPECT_EQ(openclOptions().inactiveCores, expected["opencl"]["cores_inactive"].asInt());
    EXPECT_EQ(openclOptions().selfCheck, expected["opencl"]["self_check"].asBool());
}

}  // namespace processing_settings_test

namespace processing_settings_test {

// Every task's rows that the settings keep: saved from the stored record's values and loaded into
// a default task, the saved rows come back and the rows only read stay at their defaults.
TEST_F(ProcessingSettingsTest, EveryTaskRowKeptInTheSettingsComesBack) {
    // Comes before the loop, which asks the factory for a creator by type number.
    registerExportTasks();
    const Json::Value records = fixtureJson("task_parameter_records.json");
    for (int type = 0; type < kTaskTypeCount; ++type) {
        const TaskCreator creator = taskCreator(type);
        // Type numbers may have gaps; one without a creator is passed over.
        if (!creator)
            continue;
        const std::shared_ptr<AbstractTask> task = creator();
        task->decodeParams(paramsFromJson(records[task->name()]));
        // Drops the keys of the previous task, so that only this task's saver can have supplied
        // what is loaded below.
        settings->clear();
        saveTaskSettings(*settings, *task);
        open();
        const std::shared_ptr<AbstractTask> back = creator();
        loadTaskSettings(*settings, *back);
        // The rows come from the saved task but take the task to read as an argument, so the same
        // row serves for both.
        for (const TaskParamRow& row : task->paramRows()) {
            // A row with no key is not kept in the settings and need not come back.
            if (row.settingsKey.empty())
                continue;
            SCOPED_TRACE(task->name() + "." + row.name + " " + row.settingsKey);
            // SettingsSave is one bit of row.settings. A row with it must return the saved task's
            // value. A row without it was not written after the clear, so loading finds no key and
            // must give the default, even where the record held another value.
            const TypedValue expected = row.settings & SettingsSave ? row.value(*task) : row.defaultValue;
            EXPECT_EQ(row.value(*back).toString(), expected.toString());
        }
    }
}

}  // namespace processing_settings_test
