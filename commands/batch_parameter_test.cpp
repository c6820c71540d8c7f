#include "commands/batch_parameter.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

#include "exports/export_tasks.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_build_model.h"
#include "tasks/task_params.h"

namespace batch_parameter_test {

TEST(BatchParameterTest, ValueTextTable) {
    BatchParameter quality("Quality", 3);
    quality.addChoice("Ultra high", 1);
    quality.addChoice("High", 2);
    BatchParameter matched = quality;
    matched.setValue(2);
    BatchParameter source("Source data", true);
    source.addChoice("Sparse cloud", false);
    source.addChoice("Dense cloud", true);
    CoordinateSystem local = CoordinateSystem::fromEpsg(0);
    ASSERT_FALSE(local.name().empty());

    struct Case {
        const char* label;
        BatchParameter parameter;
        QString text;
    };
    const std::vector<Case> cases = {
        {"true", BatchParameter("Reuse", true), "Yes"},
        {"false", BatchParameter("Reuse", false), "No"},
        {"flag with choices", source, "Dense cloud"},
        {"unmatched choice", quality, ""},
        {"matched choice", matched, "High"},
        {"empty class list", BatchParameter("Classes", QVariantList()), "All"},
        {"class list", BatchParameter("Classes", QVariantList{7, 2, 12}),
         "Ground, Low Point (noise), Overlap Points"},
        {"coordinate system", BatchParameter("CRS", QVariant::fromValue(local)),
         QString::fromStdString(local.name())},
        {"number", BatchParameter("Faces", 200000), "200000"},
        {"text", BatchParameter("Path", QString("/out/model.obj")), "/out/model.obj"},
        {"group", BatchParameter("General"), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(c.parameter.valueText(), c.text);
    }
    quality.clearChoices();
    EXPECT_TRUE(quality.choiceValues.isEmpty());
    EXPECT_EQ(quality.valueText(), "3");
}

// The path setters and setValue each touch only their own fields, in either order.
TEST(BatchParameterTest, PathSettersAndValueInAnyOrder) {
    const QString filter = "PLY (*.ply);;All Files (*)";
    const QString value = "/out/points.ply";
    struct Case {
        const char* label;
        void (*setPath)(BatchParameter&, const QString& filter);
        int mode;
        QString filter;
    };
    const std::vector<Case> cases = {
        {"open", [](BatchParameter& p, const QString& f) { p.setOpenFilePath("Open", f); }, 0, filter},
        {"save", [](BatchParameter& p, const QString& f) { p.setSaveFilePath("Save", f); }, 1, filter},
        {"folder", [](BatchParameter& p, const QString&) { p.setFolderPath("Folder"); }, 2, QString()},
    };
    for (const Case& c : cases) {
        for (const bool valueFirst : {true, false}) {
            SCOPED_TRACE(std::string(c.label) + (valueFirst ? ", value first" : ", path first"));
            BatchParameter entry("Path", 5);
            entry.addChoice("Five", 5);
            // A filter of an earlier path setter that a folder must not keep.
            entry.setSaveFilePath("Earlier", "OBJ (*.obj)");
            if (valueFirst)
                entry.setValue(value);
            c.setPath(entry, filter);
            if (!valueFirst) {
                EXPECT_EQ(&entry.setValue(value), &entry.currentValue);
            }
            EXPECT_TRUE(entry.isPath);
            EXPECT_EQ(entry.pathMode, c.mode);
            EXPECT_EQ(entry.fileFilter, c.filter);
            EXPECT_FALSE(entry.dialogCaption.isEmpty());
            EXPECT_EQ(entry.currentValue, QVariant(value));
            EXPECT_EQ(entry.currentValue.metaType(), QMetaType::fromType<QString>());
            EXPECT_EQ(entry.displayText, "Path");
            EXPECT_EQ(entry.choiceTexts, QStringList{"Five"});
        }
    }
    // Setting a plain value again never turns the entry back from a path.
    BatchParameter folder("Folder", QString("/in"));
    folder.setFolderPath(QString());
    folder.setValue(3);
    EXPECT_TRUE(folder.isPath);
    EXPECT_EQ(folder.pathMode, 2);
    EXPECT_TRUE(folder.dialogCaption.isEmpty());
}

// setValue stores what it is given: an invalid value makes a group heading over the same
// children, a value of no choice (or of another kind than the choices) is kept as it came.
TEST(BatchParameterTest, SetValueStoresAsGivenAndSetTextOnlyTheLabel) {
    BatchParameter depth("Depth filtering", 2);
    BatchParameter quality("Quality", 4);
    BatchParameter group("Advanced", 1);
    group.children = {&depth, &quality};
    EXPECT_FALSE(group.setValue(QVariant()).isValid());
    EXPECT_FALSE(group.currentValue.isValid());
    EXPECT_EQ(group.valueText(), "");
    EXPECT_EQ(group.children, (QList<BatchParameter*>{&depth, &quality}));
    EXPECT_EQ(group.children[1]->valueText(), "4");

    quality.addChoice("High", 2);
    quality.addChoice("Medium", 4);
    struct Case {
        const char* label;
        QVariant value;
        QString text;
    };
    const std::vector<Case> cases = {
        {"a choice", 2, "High"},
        {"no choice", 7, ""},
        {"a choice's text in place of its value", QString("Medium"), ""},
        {"a choice's number as double", 4.5, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const QVariant& stored = quality.setValue(c.value);
        EXPECT_EQ(&stored, &quality.currentValue);
        EXPECT_EQ(stored.metaType(), c.value.metaType());
        EXPECT_EQ(stored, c.value);
        EXPECT_EQ(quality.valueText(), c.text);
    }

    EXPECT_EQ(quality.setText("Accuracy"), "Accuracy");
    EXPECT_EQ(quality.displayText, "Accuracy");
    EXPECT_EQ(quality.currentValue, QVariant(4.5));
    EXPECT_EQ(quality.choiceTexts, (QStringList{"High", "Medium"}));
}

// The editor's entries come from the rows: labels, choices and values of the tasks; edited values
// go back through each row's check, and a refused one keeps the task's value and names the
// parameter on the console.
TEST(BatchEntriesTest, EntriesFromRowsAndRefusedValuesNamed) {
    TaskBuildDenseCloud dense;
    dense.downscale = 8;
    TaskBuildModel model;
    model.classes = {6, 2};
    BatchEntries entries;
    const std::vector<BatchEntries::Group> layout = {
        {"AlignPhotosDialog", "General", {{&dense, "downscale"}, {&dense, "reuse_depth"}}},
        {"BuildModelDialog", "Advanced", {{&model, "classes"}, {&model, "face_count_custom"}}}};
    const QList<BatchParameter*> groups = entries.build(layout);
    ASSERT_EQ(groups.size(), 2);
    EXPECT_EQ(groups[0]->displayText, "General");
    EXPECT_FALSE(groups[0]->currentValue.isValid());
    ASSERT_EQ(groups[0]->children.size(), 2);
    const BatchParameter& quality = *groups[0]->children[0];
    EXPECT_EQ(quality.displayText, "Quality");
    EXPECT_EQ(quality.choiceTexts, (QStringList{"Ultra high", "High", "Medium", "Low", "Lowest"}));
    EXPECT_EQ(quality.choiceValues, (QList<QVariant>{1, 2, 4, 8, 16}));
    EXPECT_EQ(quality.currentValue, QVariant(8));
    EXPECT_EQ(quality.valueText(), "Low");
    EXPECT_EQ(groups[0]->children[1]->currentValue, QVariant(false));
    EXPECT_EQ(groups[1]->children[0]->currentValue, QVariant(QVariantList{2, 6}));
    EXPECT_EQ(groups[1]->children[1]->currentValue.metaType(), QMetaType::fromType<int>());
    // A second build refills the same records.
    EXPECT_EQ(entries.build(layout)[0]->children[0], &quality);

    entries.entry(0).setValue(0);
    entries.entry(1).setValue(true);
    entries.entry(2).setValue(QVariantList{9});
    std::ostringstream console;
    std::streambuf* saved = std::cout.rdbuf(console.rdbuf());
    const std::vector<std::string> refused = entries.apply();
    std::cout.rdbuf(saved);
    EXPECT_EQ(refused, (std::vector<std::string>{"Parameter \"downscale\" refused: 0 is below 1"}));
    EXPECT_EQ(console.str(), "Parameter \"downscale\" refused: 0 is below 1\n");
    EXPECT_EQ(dense.downscale, 8);
    EXPECT_TRUE(dense.reuse_depth);
    EXPECT_EQ(model.classes, (std::set<std::int32_t>{9}));
}

// A dialog edits the named rows in the forms it always had; a value it drops leaves the field.
TEST(BatchEntriesTest, DialogValuesByRowName) {
    TaskBuildModel model;
    model.face_count_custom = 5000000000LL;
    QVariantMap values = dialogValues(model, {"surface_type", "face_count_custom", "no_such_row"});
    EXPECT_EQ(values.keys(), (QStringList{"face_count_custom", "surface_type"}));
    EXPECT_EQ(values.value("face_count_custom"), QVariant(qlonglong(5000000000LL)));
    EXPECT_EQ(values.value("surface_type"), QVariant(int(model.surface_type)));
    values.remove("surface_type");
    values.insert("face_count_custom", qlonglong(7));
    model.surface_type = 1;
    applyDialogValues(model, values, {"surface_type", "face_count_custom"});
    EXPECT_EQ(model.surface_type, 1);
    EXPECT_EQ(model.face_count_custom, 7);
}

// A switch row heads its own children, and an editor may name a shared row in its own words; both
// are edited and applied like any entry.
TEST(BatchEntriesTest, RowHeadedGroupAndEntriesInTheEditorsOwnWords) {
    TaskExportPoints points;
    points.write_tiles = true;
    points.dense_points = false;
    BatchEntries entries;
    const std::vector<BatchEntries::Group> layout = {
        {nullptr, nullptr, {{&points, "tile_width"}, {&points, "tile_height"}}, {&points, "write_tiles"}},
        {"OtherDialog", "Source", {{&points, "dense_points", "Points from"}}}};
    const QList<BatchParameter*> top = entries.build(layout);
    ASSERT_EQ(top.size(), 2);
    EXPECT_EQ(top[0]->displayText, "Split in blocks");
    EXPECT_EQ(top[0]->currentValue, QVariant(true));
    ASSERT_EQ(top[0]->children.size(), 2);
    EXPECT_EQ(top[0]->children[1]->displayText, "Block height");
    ASSERT_EQ(top[1]->children.size(), 1);
    const BatchParameter& source = *top[1]->children[0];
    EXPECT_EQ(source.displayText, "Points from");
    EXPECT_EQ(source.choiceTexts, (QStringList{"Sparse cloud", "Dense cloud"}));
    EXPECT_EQ(source.valueText(), "Sparse cloud");
    EXPECT_EQ(BatchEntries::editedRows(layout, &points),
              (std::set<std::string>{"write_tiles", "tile_width", "tile_height", "dense_points"}));

    top[0]->setValue(false);
    top[0]->children[0]->setValue(0.0);  // not a block size: refused, the task keeps its own
    top[1]->children[0]->setValue(true);
    const std::vector<std::string> refused = entries.apply();
    EXPECT_FALSE(points.write_tiles);
    EXPECT_TRUE(points.dense_points);
    EXPECT_EQ(points.tile_width, TaskExportPoints().tile_width);
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0], "Parameter \"tile_width\" refused: 0 is not above 0");
}

}  // namespace batch_parameter_test
