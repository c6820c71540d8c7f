/*
 * Checks that the import and export dialogs' choices survive a round trip through an ini file, and
 * that an import with colliding columns is refused. The fixture opens the settings in its
 * temporary folder, and the tests hand that object to the load, save and accept functions. The
 * first test builds on what its earlier steps stored, so its blocks must keep their order; the
 * second runs a table of column layouts and then one refusal.
 */
#include "gui/shell/csv_column_settings.h"

#include <memory>

#include <gtest/gtest.h>
#include <QSettings>

#include "crs/reference/reference_text.h"
#include "document/temp_folder_test_util.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"

namespace csv_column_settings_test {

class CsvColumnSettingsTest : public TempFolderTest {
protected:
    // The base class is set up before path() is used to place the ini file.
    void SetUp() override {
        TempFolderTest::SetUp();
        shell_test::application();
        settings =
            std::make_unique<QSettings>(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
    }
    std::unique_ptr<QSettings> settings;
};

TEST_F(CsvColumnSettingsTest, TheFirstImportStartsFromTheRecordAndChoicesPersist) {
    ReferenceFormat first;
    loadCsvImportSettings(*settings, first);
    EXPECT_EQ(first.delimiter, "\t");
    EXPECT_EQ(first.skipRows, 0);
    EXPECT_TRUE(first.importRotation);
    EXPECT_FALSE(first.groupDelimiters);
    const int columns[] = {first.labelColumn, first.xColumn,     first.yColumn,   first.zColumn,
                           first.yawColumn,   first.pitchColumn, first.rollColumn};
    // The defaults count up from label 0 to roll 6; the collision cases below rely on them.
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(columns[i], i);

    first.delimiter = ";,";  // several characters are stored whole; the reader uses the first
    first.skipRows = 2;
    first.groupDelimiters = true;
    first.importRotation = false;
    first.zColumn = -1;
    first.rollColumn = 9;
    ASSERT_TRUE(acceptCsvImportSettings(nullptr, *settings, first));
    // Read as text to pin the stored form: a bool conversion would also pass for "true" and
    // "false".
    EXPECT_EQ(settings->value("csv/group_delimiters").toString(), "1");
    EXPECT_EQ(settings->value("csv/import_rotation").toString(), "0");
    ReferenceFormat next;
    loadCsvImportSettings(*settings, next);
    EXPECT_EQ(next.delimiter, ";,");
    EXPECT_EQ(next.skipRows, 2);
    EXPECT_TRUE(next.groupDelimiters);
    EXPECT_FALSE(next.importRotation);
    EXPECT_EQ(next.zColumn, -1);
    EXPECT_EQ(next.rollColumn, 9);

    // The export side keeps its own keys.
    ReferenceExportOptions exported;
    // The import delimiter is ";," by now, so a tab here shows that the export does not read the
    // import's key.
    loadCsvExportSettings(*settings, exported);
    EXPECT_EQ(exported.separator, "\t");
    exported.separator = ",";
    exported.errors = false;
    saveCsvExportSettings(*settings, exported);
    ReferenceExportOptions again;
    loadCsvExportSettings(*settings, again);
    EXPECT_EQ(again.separator, ",");
    EXPECT_FALSE(again.errors);
    EXPECT_TRUE(again.rotation && again.estimated);
    ReferenceFormat afterExport;
    loadCsvImportSettings(*settings, afterExport);
    EXPECT_EQ(afterExport.delimiter, ";,");

    // A value that is not a number leaves the field as the caller set it.
    settings->setValue("csv/skip_rows", "many");
    ReferenceFormat tolerant;
    // 3 is neither the record's default 0 nor the 2 stored earlier, so only the caller's own value
    // can pass.
    tolerant.skipRows = 3;
    loadCsvImportSettings(*settings, tolerant);
    EXPECT_EQ(tolerant.skipRows, 3);
}

TEST_F(CsvColumnSettingsTest, CollidingColumnsAreRefusedAndNothingIsStored) {
    struct Case {
        const char* what;
        int x, y, yaw;
        bool rotation;
        bool collide;
    };
    // Label, z, pitch and roll stay at 0, 3, 5 and 6, which is why a yaw of 3 meets z.
    const Case cases[] = {
        {"distinct", 1, 2, 4, true, false},
        {"x and y", 1, 1, 4, true, true},
        {"yaw on z with rotation", 1, 2, 3, true, true},
        {"yaw on z without rotation", 1, 2, 3, false, false},
        {"unused columns share -1", -1, -1, 4, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ReferenceFormat f;
        f.xColumn = c.x;
        f.yColumn = c.y;
        f.yawColumn = c.yaw;
        f.importRotation = c.rotation;
        EXPECT_EQ(csvColumnsCollide(f), c.collide);
    }

    // Must exist before the refusal, whose message box it records.
    ScriptedDialogs dialogs;
    ReferenceFormat same;
    same.delimiter = ";";
    same.yColumn = same.xColumn;
    EXPECT_FALSE(acceptCsvImportSettings(nullptr, *settings, same));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].text, "Can't read different values from the same column");
    EXPECT_FALSE(settings->contains("csv/import_delimiter"));
}

}  // namespace csv_column_settings_test
