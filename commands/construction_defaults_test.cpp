// What every task holds right after construction, seen only through its parameter map: the
// sender encodes against its defaults and the receiver decodes into its own fresh task, so both
// programs must agree on them.
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QString>

#include "commands/command_build_dense_cloud.h"
#include "commands/command_kinds.h"
#include "commands/command_print_markers.h"
#include "exports/export_tasks.h"
#include "tasks/task_align_cameras.h"
#include "tasks/task_align_chunks.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"
#include "tasks/task_classify_ground_points.h"
#include "tasks/task_decimate_model.h"
#include "tasks/task_detect_markers.h"
#include "tasks/task_factory.h"
#include "tasks/task_match_photos.h"
#include "tasks/task_merge_chunks.h"
#include "tasks/task_optimize_cameras.h"
#include "tasks/task_refine_markers.h"
#include "tasks/task_select_masked_points.h"
#include "tasks/task_track_markers.h"
#include "tasks/task_triangulate_points.h"

namespace construction_defaults_test {

// One named parameter: its default and another value, as the map carries them. A set or list
// has no default entry (empty ones are never written).
struct Param {
    std::string name;
    // Invalid for sets and lists, which makes the test skip the check at the default.
    TypedValue defaultValue;
    // Has to differ from the default, or the task would write nothing and the test would miss the
    // key.
    TypedValue other;
};

// The kind chosen here matters: the test compares it with the kind the task writes back, so an int
// parameter listed with another builder fails even when the number is equal.
Param I(const char* name, std::int32_t value, std::int32_t other) {
    return {name, TypedValue::fromInt(value), TypedValue::fromInt(other)};
}
// A flag travels as an int, 1 or 0, and the other value is simply its opposite: a default of true
// gives 1 and 0.
Param B(const char* name, bool value) {
    return {name, TypedValue::fromInt(value ? 1 : 0), TypedValue::fromInt(value ? 0 : 1)};
}
// For parameters whose default, such as 4294967295, does not fit a signed 32-bit int.
Param U(const char* name, std::uint32_t value, std::uint32_t other) {
    return {name, TypedValue::fromUInt(value), TypedValue::fromUInt(other)};
}
// Single precision is kept apart from double, because 0.004f widened to double is not the double
// 0.004 and would compare as another value.
Param F(const char* name, float value, float other) {
    return {name, TypedValue::fromFloat(value), TypedValue::fromFloat(other)};
}
Param D(const char* name, double value, double other) {
    return {name, TypedValue::fromDouble(value), TypedValue::fromDouble(other)};
}
// A text default need not be empty: "bingo_path_geoin" starts as "geoin.dat", and a map holding
// that very text must add nothing.
Param T(const char* name, const char* value, const char* other) {
    return {name, TypedValue::fromString(value), TypedValue::fromString(other)};
}
// No default value, as an empty set is not written; the two keys are in rising order, the order in
// which a sorted set would hand them back.
Param Keys(const char* name) {
    return {name, TypedValue(), TypedValue::fromUInt32Array({3, 7})};
}
// Same idea as for keys, but signed: the array kind differs, and the kind is compared too.
Param Classes(const char* name) {
    return {name, TypedValue(), TypedValue::fromInt32Array({2, 6})};
}

// One task class: how to make it, the constants it must report, and the parameters that are tried
// one at a time.
struct TaskRow {
    // A function rather than an object, because each check needs an untouched task of its own.
    std::function<std::shared_ptr<AbstractTask>()> make;
    const char* name;
    int type;
    int level;
    // These names are the baseline of the key comparisons; ExportModel, for example, writes
    // "coordinates" and "format" even when nothing was changed.
    std::set<std::string> freshKeys;  // what a fresh task writes all the same
    std::vector<Param> params;
};

// Hides the concrete class behind AbstractTask, so tasks of different classes fit in one table;
// each call of the returned function constructs another object.
template <class T>
std::function<std::shared_ptr<AbstractTask>()> make() {
    return [] { return std::make_shared<T>(); };
}

// encodeParams adds to a map that is passed in, so it starts empty here and holds nothing but this
// task's own entries.
TaskParams encoded(const AbstractTask& task) {
    TaskParams params;
    task.encodeParams(params);
    return params;
}

std::set<std::string> keysOf(const TaskParams& params) {
    std::set<std::string> keys;
    for (const auto& entry : params)
        keys.insert(entry.first);
    return keys;
}

// A missing key gives an empty vector instead of the exception of at(), so an expected list simply
// fails to match and the test goes on.
std::vector<double> doublesOf(const TaskParams& params, const std::string& key) {
    const auto it = params.find(key);
    return it == params.end() ? std::vector<double>() : it->second.toDoubleVector();
}

// The placement and raster parameters the orthophoto and the elevation export share.
std::vector<Param> rasterParams(bool orthophoto) {
    // Seventeen rows hold for both exports. The one difference among them is the other value of
    // "export_format", 1 or 4; its default is 3 in both.
    std::vector<Param> rows = {I("projection_type", 0, 1),
                               I("size_type", 0, 1),
                               I("pyramid_levels", 1, 3),
                               I("tile_width", 1024, 512),
                               I("tile_height", 1024, 512),
                               B("write_tiles", false),
                               B("write_kml", false),
                               B("write_world", false),
                               I("export_format", 3, orthophoto ? 1 : 4),
                               B("export_kmz", false),
                               I("kmz_section_depth", 5, 3),
                               D("resolution", 0.0, 0.5),
                               D("resolution_x", 0.0, 0.5),
                               D("resolution_y", 0.0, 0.5),
                               I("dimension", 4096, 2048),
                               B("tmso_north_up", false),
                               T("path", "", "/data/out/{chunklabel}.tif")};
    // The orthophoto adds five rows and the elevation two, which makes 22 and 19.
    if (orthophoto) {
        for (const Param& p : {I("blend_mode", 3, 0), I("mosaic_reduction", 5, 2), B("write_alpha", true),
                               B("color_correction", false), B("fill_holes", true)})
            rows.push_back(p);
    } else {
        rows.push_back(F("nodata_value", -32767.0f, -9999.0f));
        rows.push_back(B("crop_borders", true));
    }
    return rows;
}

// The expected values are written out here instead of being read from the classes, so a changed
// default fails the test. Changing one on purpose means changing its row, and both programs
// together, since a parameter left out of a map is taken at the receiver's default.
std::vector<TaskRow> taskTable() {
    return {
        {make<TaskMatchPhotos>(),
         "MatchPhotos",
         27,
         0,
         {},
         {I("downscale", 1, 2), F("blob_threshold", 0.0f, 1.5f), I("ntrees", 8, 4),
          I("neighbour_checks", 64, 100), I("keypoint_limit", 40000, 20000), I("tiepoint_limit", 1000, 500),
          B("filter_mask", false), I("select_pairs", 0, 1), I("select_neighbors", 48, 12),
          B("filter_matches", true), B("known_orientation", false), B("network_distribute", false)}},
        {make<TaskAlignCameras>(),
         "AlignCameras",
         1,
         1,
         {},
         {F("filter_threshold", 0.004f, 0.01f), F("model_threshold", 0.002f, 0.01f),
          F("angle_threshold", 2.0f, 3.0f), I("match_level", 10, 5), I("min_image", 2, 3),
          B("filter_sigma", true), I("hierarchical_threshold", 128, 64), B("network_distribute", false),
          Keys("cameras")}},
        {make<TaskTriangulatePoints>(),
         "TriangulatePoints",
         36,
         1,
         {},
         {F("filter_threshold", 20.0f, 5.0f), F("model_threshold", 10.0f, 5.0f),
          F("angle_threshold", 2.0f, 3.0f), I("match_level", 10, 5), I("min_image", 2, 3)}},
        {make<TaskOptimizeCameras>(),
         "OptimizeCameras",
         29,
         1,
         {},
         {B("fit_f", true), B("fit_cxcy", true), B("fit_k1k2k3", true), B("fit_aspect", true),
          B("fit_skew", true), B("fit_p1p2", true), B("fit_k4", false)}},
        {make<TaskAlignChunks>(),
         "AlignChunks",
         2,
         2,
         {},
         {I("align_method", 0, 1), B("fit_scale", true), I("match_downscale", 1, 2),
          F("match_blob_threshold", 0.03f, 0.1f), I("match_ntrees", 0, 8),
          I("match_neighbour_checks", 200, 64), I("match_point_limit", 40000, 10000),
          B("match_filter_mask", false), B("match_select_pairs", false), U("reference", 4294967295u, 3),
          Keys("chunks")}},
        {make<TaskMergeChunks>(),
         "MergeChunks",
         28,
         2,
         {},
         {B("merge_dense_clouds", true), B("merge_models", false), B("merge_markers", false),
          Keys("chunks")}},
        {make<TaskBuildDenseCloud>(),
         "BuildDenseCloud",
         4,
         0,
         {},
         {I("downscale", 4, 2), I("filter_mode", 2, 0), B("preload_photos", true),
          I("point_threshold", 100, 50), B("optimize_range", true), F("density", 100.0f, 50.0f),
          B("reuse_depth", false), B("store_depth", false), B("network_distribute", false), Keys("cameras")}},
        {make<TaskBuildModel>(),
         "BuildModel",
         5,
         0,
         {},
         {I("surface_type", 0, 1), I("source_data", 1, 0), I("interpolation", 1, 0), I("face_count", 2, 3),
          I("face_count_custom", 200000, 1000), F("sharpness", 4.0f, 2.0f), Classes("classes")}},
        {make<TaskDecimateModel>(), "DecimateModel", 9, 0, {}, {I("target_face_count", 200000, 1000)}},
        {make<TaskBuildUV>(),
         "BuildUV",
         7,
         0,
         {},
         {I("mapping_mode", 1, 3), I("texture_count", 1, 2), U("camera", 4294967295u, 5),
          F("orthophoto_thresh", 0.5f, 0.25f), I("decimate_target", 50000, 1000), I("parameterizer", 1, 0),
          D("max_overlap", 0.0001, 0.01), D("max_scaling", 20.0, 10.0), D("min_fill_ratio", 0.25, 0.5)}},
        {make<TaskBuildTexture>(),
         "BuildTexture",
         6,
         0,
         {},
         {I("blending_mode", 3, 0), I("texture_size", 4096, 2048), B("fill_holes", true),
          B("color_correction", false), Keys("cameras")}},
        {make<TaskClassifyGroundPoints>(),
         "ClassifyGroundPoints",
         8,
         0,
         {},
         {I("cls_from", -1, 1), I("cls_to_low", 7, 3), I("cls_to_ground", 2, 3), D("cell_size", 50.0, 20.0),
          D("max_angle", 15.0, 10.0), D("max_distance", 1.0, 0.5)}},
        {make<TaskSelectMaskedPoints>(),
         "SelectMaskedPoints",
         33,
         0,
         {},
         {F("softness", 4.0f, 2.0f), Keys("cameras")}},
        {make<TaskDetectMarkers>(),
         "DetectMarkers",
         10,
         0,
         {},
         {I("target_type", 3, 1), I("tolerance", 50, 80), B("inverted", false), B("extended", false),
          B("noparity", false)}},
        {make<TaskTrackMarkers>(), "TrackMarkers", 35, 1, {}, {I("frame_start", 0, 2), I("frame_end", 0, 5)}},
        {make<TaskRefineMarkers>(), "RefineMarkers", 30, 0, {}, {}},
        {make<TaskExportModel>(),
         "ExportModel",
         16,
         0,
         {"coordinates", "format"},
         {I("format", 1, 2), I("texture_format", 1, 2), B("export_normals", true), B("export_colors", true),
          B("export_uv", true), B("export_comment", true), B("export_cameras", true),
          B("export_texture", true), I("precision", 6, 3), B("binary", true), T("comment", "", "note"),
          B("strip_camera_ext", false), T("path", "", "/data/model.obj")}},
        {make<TaskExportPoints>(),
         "ExportPoints",
         20,
         0,
         {"coordinates", "format"},
         {I("format", 1, 2), I("precision", 6, 3), B("binary", true), B("export_normals", true),
          B("export_colors", true), B("export_comment", true), B("dense_points", true),
          T("comment", "", "note"), D("tile_width", 1000.0, 50.0), D("tile_height", 1000.0, 50.0),
          B("write_tiles", false), T("path", "", "/data/points.ply"), Classes("classes")}},
        {make<TaskExportModelTiles>(),
         "ExportModelTiles",
         17,
         0,
         {},
         {I("lod_type", 1, 0), I("texture_format", 1, 2), D("pixel_size", 0.0, 0.1),
          D("face_size", 250.0, 100.0), I("tile_size", 256, 512), B("build_lod", true),
          B("network_distribute", false), T("path", "", "/data/tiles.tls")}},
        {make<TaskExportOrthophoto>(), "ExportOrthophoto", 18, 0, {"projection_geo"}, rasterParams(true)},
        {make<TaskExportDem>(), "ExportDem", 12, 0, {"projection_geo"}, rasterParams(false)},
        {make<TaskExportCameras>(),
         "ExportCameras",
         11,
         1,
         {"transform_prev", "transform_post"},
         {T("path", "", "/data/cameras.xml"), I("format", 0, 2), I("precision", 6, 3), B("binary", false),
          I("order_transform", 0, 1), I("order_rotate", 0, 1)}},
        {make<TaskExportMatches>(),
         "ExportMatches",
         15,
         0,
         {},
         {T("path", "", "/data/matches.txt"), I("format", 0, 1), I("precision", 3, 6),
          B("export_points", true), B("export_markers", false), B("use_labels", false),
          B("bingo_export_geoin", true), B("bingo_export_gps", false),
          T("bingo_path_geoin", "geoin.dat", "g.dat"), T("bingo_path_gps", "gps-imu.dat", "i.dat")}},
        {make<TaskExportReport>(), "ExportReport", 21, 0, {}, {T("path", "", "/data/report.pdf")}},
        {make<TaskImportModel>(),
         "ImportModel",
         24,
         0,
         {"coordinates"},
         {I("format", 0, 2), T("path", "", "/data/in.obj")}},
        {make<TaskImportCameras>(),
         "ImportCameras",
         22,
         1,
         {},
         {I("format", 0, 3), T("path", "", "/data/cameras.txt"),
          T("distortion_grids", "", "/data/grid.tif")}},
    };
}

// Takes each task class through the same round: constants, the factory, a fresh encoding, an empty
// map, then each parameter at its default and at another value. For "downscale" of MatchPhotos, a
// map with 1 must encode to nothing, and one with 2 must encode to "downscale" holding 2.
TEST(ConstructionDefaults, EveryTaskClassItsConstantsDefaultsAndFreshEncoding) {
    // Comes before createTask is asked for the export tasks by name; both tests that walk a table
    // call it, since either may run alone or in another order.
    registerExportTasks();
    const std::vector<TaskRow> rows = taskTable();
    // A row deleted by mistake would otherwise go unnoticed, as the loop only sees the rows that
    // are there.
    EXPECT_EQ(rows.size(), 26u);
    for (const TaskRow& row : rows) {
        SCOPED_TRACE(row.name);
        const std::shared_ptr<AbstractTask> fresh = row.make();
        EXPECT_EQ(fresh->name(), row.name);
        EXPECT_EQ(fresh->type(), row.type);
        EXPECT_EQ(fresh->level(), row.level);
        // The factory's row of the type makes the same class from the name.
        const std::shared_ptr<AbstractTask> byName = createTask(row.name);
        ASSERT_TRUE(byName);
        EXPECT_EQ(byName->type(), row.type);

        const TaskParams freshParams = encoded(*fresh);
        // An extra name means that a member does not start at the default its own encoder compares
        // with; a missing one means that an always-written entry was lost.
        EXPECT_EQ(keysOf(freshParams), row.freshKeys);
        // An empty map leaves a fresh task as it was.
        const std::shared_ptr<AbstractTask> decoded = row.make();
        // Decoding may fill in values for absent names, so the result is encoded again: had it
        // reset something to another value, that name would show up.
        decoded->decodeParams({});
        EXPECT_EQ(keysOf(encoded(*decoded)), row.freshKeys);

        // One parameter per map, with new tasks each time, so a failure names a single parameter
        // and no value carries over to the next.
        for (const Param& param : row.params) {
            SCOPED_TRACE(param.name);
            // The default: a map holding it decodes to a task that writes nothing more.
            if (param.defaultValue.isValid()) {
                const std::shared_ptr<AbstractTask> atDefault = row.make();
                atDefault->decodeParams({{param.name, param.defaultValue}});
                // For a name that is not always written, a row default that differed from the
                // class's would count as a changed value, and the name would appear besides the
                // fresh ones.
                EXPECT_EQ(keysOf(encoded(*atDefault)), row.freshKeys);
            }
            // Another value travels back under the name, in the kind of the parameter's type.
            const std::shared_ptr<AbstractTask> changed = row.make();
            changed->decodeParams({{param.name, param.other}});
            const TaskParams changedParams = encoded(*changed);
            ASSERT_TRUE(changedParams.count(param.name));
            const TypedValue& sent = changedParams.at(param.name);
            // The kind is checked before the text, since an int 1 and a double 1 may print alike.
            EXPECT_EQ(sent.kind(), param.other.kind());
            EXPECT_EQ(sent.toString(), param.other.toString());
            // Arrays get a comparison number by number too: {3, 7} has a count of 2 and comes this
            // way, a single number does not.
            if (param.other.count() > 1) {
                EXPECT_EQ(sent.toDoubleVector(), param.other.toDoubleVector());
            }
        }
    }
}

// The values that are not single numbers: systems, matrices, rectangles, shifts and views.
TEST(ConstructionDefaults, SystemsMatricesRegionsAndViewsTravelOnlyWhereTheyMean) {
    TaskExportModel model;
    const TaskParams modelParams = encoded(model);
    ASSERT_TRUE(modelParams.count("coordinates"));
    // Only part of the text is looked for, so the rest of the system's description may vary; the
    // next two checks then hold the other tasks to the identical text.
    EXPECT_NE(modelParams.at("coordinates").toString().find("Local Coordinates"), std::string::npos);
    EXPECT_EQ(modelParams.at("coordinates").toString(),
              encoded(TaskExportPoints()).at("coordinates").toString());
    EXPECT_EQ(modelParams.at("coordinates").toString(),
              encoded(TaskImportModel()).at("coordinates").toString());
    // One non-zero component is enough to have the shift written, and then all three numbers go.
    model.shift = {0, 0, 5};
    model.format = 7;
    const TaskParams shifted = encoded(model);
    EXPECT_EQ(doublesOf(shifted, "shift"), (std::vector<double>{0, 0, 5}));
    EXPECT_TRUE(shifted.count("viewpoint"));
    TaskExportPoints points;
    // Format numbers belong to their class: 7 brings a viewpoint for the model export above but
    // not for points, where 8 does.
    points.format = 7;
    EXPECT_FALSE(encoded(points).count("viewpoint"));
    points.format = 8;
    EXPECT_TRUE(encoded(points).count("viewpoint"));

    // A system of kind none as an empty text; the planar matrix only for the planar projection.
    for (const bool orthophoto : {true, false}) {
        SCOPED_TRACE(orthophoto);
        const TaskParams fresh = orthophoto ? encoded(TaskExportOrthophoto()) : encoded(TaskExportDem());
        // at() throws if the entry is absent, so this line proves two things: the name is written
        // and its text is empty.
        EXPECT_EQ(fresh.at("projection_geo").toString(), "");
        // Projection type 1 swaps one entry for another: "projection_geo" disappears and
        // "projection_planar" appears with 16 zeros, the matrix of a task that was given none.
        TaskParams planarMap{{"projection_type", TypedValue::fromInt(1)}};
        TaskParams planar;
        if (orthophoto) {
            TaskExportOrthophoto task;
            task.decodeParams(planarMap);
            planar = encoded(task);
        } else {
            TaskExportDem task;
            task.decodeParams(planarMap);
            planar = encoded(task);
        }
        EXPECT_FALSE(planar.count("projection_geo"));
        EXPECT_EQ(doublesOf(planar, "projection_planar"), std::vector<double>(16, 0.0));
        // No region was given, so none is written; the elevation task below gets four numbers and
        // sends them back unchanged.
        EXPECT_FALSE(planar.count("region"));
    }
    TaskExportDem dem;
    dem.decodeParams({{"region", TypedValue::fromDoubleArray({1, 2, 3, 4})}});
    EXPECT_EQ(doublesOf(encoded(dem), "region"), (std::vector<double>{1, 2, 3, 4}));

    // The camera export's transforms: identity, always written; a projection only when set.
    const TaskParams cameras = encoded(TaskExportCameras());
    // Sixteen numbers of a 4 by 4 matrix; the identity reads the same by rows and by columns, so
    // this check does not depend on the storage order.
    const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    EXPECT_EQ(doublesOf(cameras, "transform_prev"), identity);
    EXPECT_EQ(doublesOf(cameras, "transform_post"), identity);
    EXPECT_FALSE(cameras.count("projection"));
}

// A sender leaves out what stands at its default, so the receiver's constructor supplies the rest.
// The dense cloud job carries "filter_mode" 1 alone, and "downscale" must come out as the
// constructed 4.
TEST(ConstructionDefaults, ReceivedJobsAreCompletedWithTheDefaults) {
    const std::shared_ptr<AbstractTask> dense = createTask("BuildDenseCloud");
    ASSERT_TRUE(dense);
    dense->decodeParams({{"filter_mode", TypedValue::fromInt(1)}});
    const auto* denseTask = dynamic_cast<TaskBuildDenseCloud*>(dense.get());
    ASSERT_TRUE(denseTask);
    EXPECT_EQ(denseTask->downscale, 4);
    EXPECT_EQ(denseTask->filter_mode, 1);
    const std::shared_ptr<AbstractTask> match = createTask("MatchPhotos");
    ASSERT_TRUE(match);
    match->decodeParams({{"downscale", TypedValue::fromInt(2)}});
    // The cast to a reference throws for a wrong class, which also fails the test, so no pointer
    // check is needed.
    EXPECT_EQ(dynamic_cast<TaskMatchPhotos&>(*match).keypoint_limit, 40000);
}

// ---- Commands ----

// Two maps with the same names and values.
bool sameParams(const TaskParams& a, const TaskParams& b) {
    // Equal names come first: after that b.at(key) cannot throw for a key taken from a.
    if (keysOf(a) != keysOf(b))
        return false;
    // Text and numbers are both compared, since one form alone may not tell two values apart.
    for (const auto& [key, value] : a)
        if (value.toString() != b.at(key).toString() || value.toDoubleVector() != b.at(key).toDoubleVector())
            return false;
    return true;
}

// Each member as the table names it, with a mark where it is not in its constructed state.
std::string taskMember(const AbstractTask& task) {
    // The fresh task is made from the name alone, so a name that gives no task gets the mark as
    // well; the && keeps the null pointer from being read.
    const std::shared_ptr<AbstractTask> fresh = createTask(task.name());
    const bool same = fresh && sameParams(encoded(task), encoded(*fresh));
    return task.name() + (same ? "" : " (not at its defaults)");
}

// A frame set, and whether the command's frame selection hands out a copy of it.
std::string frameSetMember(AbstractCommand& command, std::set<std::size_t>& frames) {
    // Tested before the set is touched, because the next steps overwrite it.
    if (!frames.empty())
        return "frame set (not empty)";
    // The set must be the command's own, passed by reference: writing {1, 3} to it and getting the
    // same from frameSelection() shows that the command answers from this set. A command that
    // ignores it gives plain "frame set".
    frames = {1, 3};
    const bool selected = command.frameSelection() == frames;
    // Leaves the command as it was found, so the order in which members are described does not
    // matter.
    frames.clear();
    return selected ? "frame set, selected" : "frame set";
}

// All four parts must be blank; a label without a value, or a value without a label, counts as
// filled.
bool emptySlot(const BatchParameter& slot) {
    return slot.displayText.isEmpty() && !slot.currentValue.isValid() && slot.children.isEmpty() &&
           slot.choiceValues.isEmpty();
}

// N comes from the type, so the number of slots is part of the expected text: a BatchSlots of 1
// gives "batch slots 1".
template <std::size_t N>
std::string slotsMember(const BatchSlots<N>& slots) {
    for (const BatchParameter& slot : slots)
        if (!emptySlot(slot))
            return "batch slots (not empty)";
    return "batch slots " + std::to_string(N);
}

std::string slotsMember(const BatchEntries& entries) {
    return entries.empty() ? "batch entries" : "batch entries (not empty)";
}

// This overload lets the templates below describe a command with raster records like the rest,
// through its entries.
std::string slotsMember(const RasterBatchRecords& records) {
    return slotsMember(records.entries);
}

// Says whether the text is empty, not what it holds; for the upload command that also keeps a
// token out of the failure output.
std::string textMember(const std::string& text) {
    return text.empty() ? "empty text" : "text";
}

std::string framePathsMember(const std::map<std::size_t, std::string>& paths) {
    return paths.empty() ? "empty frame paths" : "frame paths";
}

// The dense-cloud command keeps its frame set and its batch entries to itself.
class DenseCloudMembers : public CommandBuildDenseCloud {
public:
    // The order has to match the row's list, and the base class's type, scope and task are tested
    // unchanged, because this class overrides nothing.
    std::vector<std::string> members() {
        return {taskMember(task_), frameSetMember(*this, frames_), slotsMember(batch_)};
    }
};

// The counterpart of TaskRow for commands, whose members are not read through one common map; each
// row therefore brings its own function to describe them.
struct CommandRow {
    const char* className;
    std::function<std::shared_ptr<AbstractCommand>()> make;
    int type;
    int scope;
    const char* taskName;  // of task(); empty for none
    std::vector<std::string> members;
    // Takes the base class, so functions written for different command classes share one type and
    // one table.
    std::function<std::vector<std::string>(AbstractCommand&)> describe;
};

// Ties the parts of a row to one class: C is both what make constructs and what describe casts to,
// so the cast succeeds for each command the row itself made.
template <class C>
CommandRow command(const char* className, int type, int scope, const char* taskName,
                   std::vector<std::string> members, std::function<std::vector<std::string>(C&)> describe) {
    return {className,
            [] { return std::make_shared<C>(); },
            type,
            scope,
            taskName,
            std::move(members),
            [describe](AbstractCommand& c) { return describe(dynamic_cast<C&>(c)); }};
}

// For commands with no member to report; an empty list still has to equal the row's empty list.
template <class C>
std::vector<std::string> none(C&) {
    return {};
}

// Looks at the member itself, because task() is compared by name only and its values would go
// unchecked.
template <class C>
std::vector<std::string> onlyTask(C& c) {
    return {taskMember(c.task_)};
}

template <class C>
std::vector<std::string> taskAndSlots(C& c) {
    return {taskMember(c.task_), slotsMember(c.batchSlots)};
}

template <class C>
std::vector<std::string> taskFramesAndSlots(C& c) {
    return {taskMember(c.task_), frameSetMember(c, c.frames), slotsMember(c.batchSlots)};
}

// The commands whose batch entries come from their tasks' rows.
template <class C>
std::vector<std::string> taskAndEntries(C& c) {
    // Differs from the slot version in the member's name, batch_ instead of batchSlots, which is
    // why one template cannot serve both.
    return {taskMember(c.task_), slotsMember(c.batch_)};
}

template <class C>
std::vector<std::string> taskFramesAndEntries(C& c) {
    return {taskMember(c.task_), frameSetMember(c, c.frames), slotsMember(c.batch_)};
}

// Type numbers are not unique: CommandMeasureAreaVolume and CommandPrintMarkers both have 0, and
// they are also the two rows with scope 0. Scope 1 is the chunk scope, as CommandUploadModel
// shows, and only CommandAlignChunks and CommandMergeChunks have 2.
std::vector<CommandRow> commandTable() {
    using S = std::vector<std::string>;
    return {
        command<CommandBuildPoints>("CommandBuildPoints", 9, 1, "", {"MatchPhotos", "TriangulatePoints"},
                                    [](CommandBuildPoints& c) -> S {
                                        // Two tasks with neither answered by task(), so both are
                                        // described here and the row's task name stays empty.
                                        return {taskMember(c.firstTask_), taskMember(c.secondTask_)};
                                    }),
        command<CommandDetectMarkers>("CommandDetectMarkers", 13, 1, "DetectMarkers",
                                      {"DetectMarkers", "frame set, selected"},
                                      [](CommandDetectMarkers& c) -> S {
                                          return {taskMember(c.task_), frameSetMember(c, c.frames)};
                                      }),
        command<CommandTrackMarkers>("CommandTrackMarkers", 43, 1, "TrackMarkers", {"TrackMarkers"},
                                     onlyTask<CommandTrackMarkers>),
        command<CommandRefineMarkers>("CommandRefineMarkers", 38, 1, "RefineMarkers", {"RefineMarkers"},
                                      onlyTask<CommandRefineMarkers>),
        command<CommandCloseHoles>("CommandCloseHoles", 11, 1, "", {}, none<CommandCloseHoles>),
        command<CommandAssignPointClass>("CommandAssignPointClass", 4, 1, "", {},
                                         none<CommandAssignPointClass>),
        command<CommandMeasureAreaVolume>("CommandMeasureAreaVolume", 0, 0, "", {},
                                          none<CommandMeasureAreaVolume>),
        command<CommandImportMarkers>("CommandImportMarkers", 30, 1, "", {"empty text"},
                                      [](CommandImportMarkers& c) -> S { return {textMember(c.path)}; }),
        command<CommandExportMarkers>("CommandExportMarkers", 18, 1, "", {"empty text"},
                                      [](CommandExportMarkers& c) -> S { return {textMember(c.path)}; }),
        command<CommandUploadModel>(
            "CommandUploadModel", 45, 1, "", {"service", "empty text", "empty text", "empty text"},
            [](CommandUploadModel& c) -> S {
                // The first entry is a plain label; the key, title and description are looked at
                // and must start empty, for they are filled by configureChunk.
                return {"service", textMember(c.token), textMember(c.title), textMember(c.description)};
            }),
        command<CommandOptimizeCameras>("CommandOptimizeCameras", 37, 1, "OptimizeCameras",
                                        {"OptimizeCameras", "batch entries"},
                                        taskAndEntries<CommandOptimizeCameras>),
        command<CommandClassifyGroundPoints>("CommandClassifyGroundPoints", 10, 1, "ClassifyGroundPoints",
                                             {"ClassifyGroundPoints", "frame set, selected", "batch entries"},
                                             taskFramesAndEntries<CommandClassifyGroundPoints>),
        command<CommandExportModelTiles>("CommandExportModelTiles", 22, 1, "ExportModelTiles",
                                         {"ExportModelTiles", "batch entries"},
                                         taskAndEntries<CommandExportModelTiles>),
        command<CommandExportReport>("CommandExportReport", 27, 1, "ExportReport",
                                     {"ExportReport", "batch slots 1"}, taskAndSlots<CommandExportReport>),
        command<CommandExportOrthophoto>("CommandExportOrthophoto", 23, 1, "ExportOrthophoto",
                                         {"ExportOrthophoto", "batch entries"},
                                         taskAndEntries<CommandExportOrthophoto>),
        command<CommandExportDem>("CommandExportDem", 15, 1, "ExportDem", {"ExportDem", "batch entries"},
                                  taskAndEntries<CommandExportDem>),
        command<CommandExportMatches>("CommandExportMatches", 20, 1, "ExportMatches", {"ExportMatches"},
                                      onlyTask<CommandExportMatches>),
        command<CommandExportCameras>("CommandExportCameras", 14, 1, "ExportCameras", {"ExportCameras"},
                                      onlyTask<CommandExportCameras>),
        command<CommandAlignPhotos>(
            "CommandAlignPhotos", 2, 1, "", {"MatchPhotos", "AlignCameras", "batch entries"},
            [](CommandAlignPhotos& c) -> S {
                return {taskMember(c.firstTask_), taskMember(c.secondTask_), slotsMember(c.batch_)};
            }),
        command<DenseCloudMembers>("CommandBuildDenseCloud", 6, 1, "BuildDenseCloud",
                                   {"BuildDenseCloud", "frame set, selected", "batch entries"},
                                   [](DenseCloudMembers& c) { return c.members(); }),
        command<CommandBuildModel>(
            "CommandBuildModel", 7, 1, "BuildModel", {"BuildModel", "frame set, selected", "batch entries"},
            [](CommandBuildModel& c) -> S {
                return {taskMember(c.task_), frameSetMember(c, c.frames), slotsMember(c.batch_)};
            }),
        command<CommandExportPoints>("CommandExportPoints", 26, 1, "ExportPoints",
                                     {"ExportPoints", "frame set", "batch entries"},
                                     taskFramesAndEntries<CommandExportPoints>),
        command<CommandAlignChunks>("CommandAlignChunks", 1, 2, "AlignChunks",
                                    {"AlignChunks", "batch entries"}, taskAndEntries<CommandAlignChunks>),
        command<CommandMergeChunks>("CommandMergeChunks", 36, 2, "MergeChunks",
                                    {"MergeChunks", "batch entries"}, taskAndEntries<CommandMergeChunks>),
        command<CommandBuildTexture>("CommandBuildTexture", 8, 1, "",
                                     {"BuildUV", "BuildTexture", "frame set", "batch entries"},
                                     [](CommandBuildTexture& c) -> S {
                                         // The plain "frame set" in the row is itself a check: a
                                         // command that began to answer frameSelection() from its
                                         // frames would turn it into "frame set, selected" and
                                         // fail.
                                         return {taskMember(c.firstTask_), taskMember(c.secondTask_),
                                                 frameSetMember(c, c.frames), slotsMember(c.batch_)};
                                     }),
        command<CommandExportModel>("CommandExportModel", 21, 1, "ExportModel",
                                    {"ExportModel", "frame set", "batch entries"},
                                    taskFramesAndEntries<CommandExportModel>),
        command<CommandDecimateModel>("CommandDecimateModel", 12, 1, "DecimateModel",
                                      {"DecimateModel", "frame set, selected", "batch entries"},
                                      taskFramesAndEntries<CommandDecimateModel>),
        command<CommandExportTexture>(
            "CommandExportTexture", 28, 1, "", {"empty text", "frame set", "batch slots 1"},
            [](CommandExportTexture& c) -> S {
                return {textMember(c.path), frameSetMember(c, c.frames), slotsMember(c.batchSlots)};
            }),
        command<CommandSelectMaskedPoints>("CommandSelectMaskedPoints", 41, 1, "SelectMaskedPoints",
                                           {"SelectMaskedPoints"}, onlyTask<CommandSelectMaskedPoints>),
        command<CommandResetPointClasses>("CommandResetPointClasses", 39, 1, "", {"empty class set"},
                                          [](CommandResetPointClasses& c) -> S {
                                              return {c.classes.empty() ? "empty class set" : "class set"};
                                          }),
        command<CommandImportCameras>("CommandImportCameras", 29, 1, "ImportCameras", {"ImportCameras"},
                                      onlyTask<CommandImportCameras>),
        command<CommandImportModel>("CommandImportModel", 32, 1, "ImportModel",
                                    {"ImportModel", "empty frame paths"},
                                    [](CommandImportModel& c) -> S {
                                        return {taskMember(c.task_), framePathsMember(c.framePaths)};
                                    }),
        command<CommandImportTexture>(
            "CommandImportTexture", 33, 1, "", {"empty frame paths"},
            [](CommandImportTexture& c) -> S { return {framePathsMember(c.framePaths)}; }),
        command<CommandPrintMarkers>(
            "CommandPrintMarkers", 0, 0, "", {"marker type 3", "radius 10", "5 per page", "empty text"},
            [](CommandPrintMarkers& c) -> S {
                // QString::number writes 10 as "10" for an integer or a floating value, where
                // std::to_string of a floating value would add six decimals and miss the expected
                // text.
                return {"marker type " + std::to_string(c.markerType),
                        "radius " + QString::number(c.centerRadius).toStdString(),
                        std::to_string(c.targetsPerPage) + " per page", textMember(c.path)};
            }),
        command<CommandBatchImportCameras>(
            "CommandBatchImportCameras", 5, 1, "",
            {"ImportCameras", "MatchPhotos", "TriangulatePoints", "batch entries"},
            [](CommandBatchImportCameras& c) -> S {
                // Three tasks in one command; each is compared with a fresh one, so a command that
                // adjusted a task's parameters in its constructor would get the mark.
                return {taskMember(c.importTask_), taskMember(c.matchTask_), taskMember(c.triangulateTask_),
                        slotsMember(c.batch_)};
            }),
        command<CommandExportPanorama>("CommandExportPanorama", 25, 1, "",
                                       {"ExportPanorama", "frame set", "whole chunk"},
                                       [](CommandExportPanorama& c) -> S {
                                           // "whole chunk" stands for a false entireWorkspace, so
                                           // the row expects the flag to be off after
                                           // construction.
                                           return {taskMember(c.task_), frameSetMember(c, c.frames),
                                                   c.entireWorkspace ? "entire workspace" : "whole chunk"};
                                       }),
        command<CommandUndistortPhotos>("CommandUndistortPhotos", 44, 1, "UndistortPhotos",
                                        {"UndistortPhotos", "frame set", "whole chunk"},
                                        [](CommandUndistortPhotos& c) -> S {
                                            return {taskMember(c.task_), frameSetMember(c, c.frames),
                                                    c.entireWorkspace ? "entire workspace" : "whole chunk"};
                                        }),
    };
}

// Constructs each command once and compares type, scope, task name and described members with its
// row; the members are compared as a list, so their order counts.
TEST(ConstructionDefaults, EveryCommandClassItsTypeScopeAndMembers) {
    registerExportTasks();
    const std::vector<CommandRow> rows = commandTable();
    EXPECT_EQ(rows.size(), 37u);
    for (const CommandRow& row : rows) {
        SCOPED_TRACE(row.className);
        const std::shared_ptr<AbstractCommand> fresh = row.make();
        EXPECT_EQ(int(fresh->type()), row.type);
        EXPECT_EQ(fresh->scope(), row.scope);
        // May be null for a command that offers no single task, which the next line maps to the
        // empty name of the row.
        AbstractTask* task = fresh->task();
        EXPECT_EQ(task ? task->name() : std::string(), row.taskName);
        EXPECT_EQ(row.describe(*fresh), row.members);
    }
    // CommandThinPoints has no row in the table; its starting limit is checked by itself.
    EXPECT_EQ(CommandThinPoints().pointLimit, 1000);
}

}  // namespace construction_defaults_test
