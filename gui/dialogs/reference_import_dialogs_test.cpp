/*
 * Drives the reference import, export and settings dialogs, the coordinate system combo and the
 * projection chooser without a user, by setting child widgets found by object name and calling
 * accept or reject directly. Results are read back from three places: the option record handed to
 * a dialog, the fixture's settings, and the chunk. Message boxes are caught by a ScriptedDialogs
 * object, which has to exist before the accept expected to refuse. Several tests run one dialog
 * through a refusal and then a success, so the order of their steps matters.
 */
#include "gui/dialogs/reference_import_dialogs.h"
#include "gui/dialogs/projection_dialog.h"

#include <gtest/gtest.h>

#include <set>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/photos/metadata.h"
#include "document/records/frame_base.h"
#include "document/temp_folder_test_util.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/headless_services_test_fixture.h"
#include "gui/shell/shell_test_application.h"
#include "gui/shell/shell_ui_services.h"

namespace reference_import_dialogs_test {

using Cells = std::vector<std::string>;

// The table fixes the edge cases of cutting. An empty field at the very end of a line is dropped:
// "a,b,," would cut into a, b and two empty fields, and three cells come back. Combining
// delimiters also removes the empty cells inside and in front. Quotes and spaces get no special
// treatment, and with "ab" as delimiter "1a2b3" is cut at the a alone. An empty delimiter gives
// the whole line as one cell, even for an empty line, while "" cut at a comma gives no cells.
TEST(ReferencePreview, CellsAsTheImportCutsThem) {
    const struct {
        const char* line;
        const char* delimiter;
        bool combine;
        Cells cells;
    } cases[] = {
        {"a,b,,", ",", false, {"a", "b", ""}},
        {"a,b,,", ",", true, {"a", "b"}},
        {",a", ",", false, {"", "a"}},
        {",a", ",", true, {"a"}},
        {"", ",", false, {}},
        {"", "", false, {""}},
        {"x,y", "", false, {"x,y"}},
        {"1a2b3", "ab", false, {"1", "2b3"}},
        {"ab", "b", false, {"a"}},
        {"\"p,q\",r", ",", false, {"\"p", "q\"", "r"}},
        {" a \t b ", "\t", false, {" a ", " b "}},
    };
    for (const auto& c : cases) {
        // Names the failing row by its line and delimiter; two rows that differ only in the
        // combine flag share the same trace.
        SCOPED_TRACE(std::string(c.line) + " | " + c.delimiter);
        EXPECT_EQ(reference_files::previewCells(c.line, c.delimiter, c.combine), c.cells);
    }
}

// Shared helpers for the dialog tests. The object names passed to child() are a contract with the
// dialogs: renaming a widget there breaks the tests here, although both still compile.
class ReferenceDialogsTest : public HeadlessServicesTest {
protected:
    // Saves the shown dialog's picture under the build folder after checking it is the dialog's
    // size and not one flat colour.
    static void expectScreenshot(QWidget& dialog, const char* file) {
        // The grabbed picture is measured in device pixels while the dialog's size is in logical
        // ones, so the sizes agree only after scaling by the pixel ratio. At a ratio of 2 a 300 by
        // 200 dialog gives a 600 by 400 image.
        const QImage image = dialog.grab().toImage();
        EXPECT_EQ(image.size(), dialog.size() * dialog.devicePixelRatio()) << file;
        // Samples every third pixel of every third row and stops at the third distinct colour, so
        // a normally drawn dialog is settled after a small part of the image. A blank picture is
        // scanned to its end and fails.
        std::set<QRgb> colours;
        for (int y = 0; y < image.height() && colours.size() < 3; y += 3)
            for (int x = 0; x < image.width() && colours.size() < 3; x += 3)
                colours.insert(image.pixel(x, y));
        EXPECT_GE(colours.size(), 3u) << file;
        EXPECT_TRUE(image.save(QString(LUMAK_SCREENSHOT_DIR) + "/" + file)) << file;
    }
    template <class T>
    static T* child(QWidget& dialog, const char* name) {
        // The search goes through nested children too, so group boxes between the dialog and the
        // widget don't matter. A wrong name or a wrong type both give null, and the failure
        // message carries the name.
        T* found = dialog.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    // Reads as many header texts as the tree has columns, so comparing the list checks the column
    // count as well as the names.
    static QStringList headers(QTreeWidget* tree) {
        QStringList texts;
        for (int i = 0; i < tree->columnCount(); ++i)
            texts << tree->headerItem()->text(i);
        return texts;
    }
    static QStringList itemTexts(const QComboBox& combo) {
        QStringList texts;
        for (int i = 0; i < combo.count(); ++i)
            texts << combo.itemText(i);
        return texts;
    }
};

TEST_F(ReferenceDialogsTest, ImportShowsTheStoredOptionsAndPreviewsTheFileAsTheyReadIt) {
    // These values must be stored before the dialog is constructed, since the test expects to find
    // them in its widgets straight away. Columns are stored from 0 and shown from 1, so the stored
    // 9 for Z appears as 10.
    settings->setValue("csv/import_delimiter", "|");
    settings->setValue("csv/import_rotation", 0);
    settings->setValue("csv/col_z", 9);
    ReferenceFormat format;
    ImportCSVDialog dialog(format, *settings, nullptr);
    EXPECT_TRUE(child<QRadioButton>(dialog, "radioDelimiterOther")->isChecked());
    EXPECT_EQ(child<QLineEdit>(dialog, "editDelimiter")->text(), "|");
    EXPECT_EQ(child<QSpinBox>(dialog, "spinColumnZ")->value(), 10);
    QTreeWidget* preview = dialog.previewTable();
    dialog.setCrs(CoordinateSystem::fromString("EPSG::4326"));
    // With no lines handed over yet the preview is disabled. The delimiter box is enabled because
    // "Other" is chosen, and the yaw column is disabled because the stored rotation option is 0.
    EXPECT_FALSE(preview->isEnabled());
    EXPECT_TRUE(child<QLineEdit>(dialog, "editDelimiter")->isEnabled());
    EXPECT_FALSE(child<QSpinBox>(dialog, "spinColumnYaw")->isEnabled());

    // Label, X and Y in 1 to 3 and Z in 10 over lines of four cells: ten columns.
    dialog.setPreview({"IMG_1|13.5|52.25|101", "", "IMG_2|13.6|52.26|102"});
    // Three lines went in and two rows come out: the empty line cuts into no cells at the "|" and
    // gets no row. Row 1 is therefore IMG_2, and its third cell is the latitude 52.26.
    ASSERT_TRUE(preview->isEnabled());
    EXPECT_EQ(headers(preview),
              (QStringList{"Label", "Longitude", "Latitude", "", "", "", "", "", "", "Altitude"}));
    ASSERT_EQ(preview->topLevelItemCount(), 2);
    EXPECT_EQ(preview->topLevelItem(1)->text(2), "52.26");

    // Orientation loaded: its columns join the table; a shared column takes the later name.
    child<QRadioButton>(dialog, "radioDelimiterComma")->setChecked(true);
    // With Z moved from 10 to 4 the table no longer needs ten columns. Label moves to 2, where X
    // already is, so column 1 loses its name and column 2 reads Longitude. Yaw, pitch and roll
    // then follow as columns 5 to 7.
    child<QSpinBox>(dialog, "spinColumnZ")->setValue(4);
    child<QSpinBox>(dialog, "spinColumnLabel")->setValue(2);
    child<QCheckBox>(dialog, "checkImportRotation")->setChecked(true);
    EXPECT_FALSE(child<QLineEdit>(dialog, "editDelimiter")->isEnabled());
    EXPECT_EQ(headers(preview),
              (QStringList{"", "Longitude", "Latitude", "Altitude", "Yaw", "Pitch", "Roll"}));
    // The lines contain no comma, so after the switch of delimiter each one lands whole in the
    // first cell. This shows that the rows are cut again, not just the headers renamed.
    EXPECT_EQ(preview->topLevelItem(0)->text(0), "IMG_1|13.5|52.25|101");

    // Label and X in one column: refused with the settings left alone.
    ScriptedDialogs boxes;
    dialog.accept();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Can't read different values from the same column");
    // The dialog has comma selected by now, so the old "|" in the settings proves that the refusal
    // came before anything was stored.
    EXPECT_EQ(settings->value("csv/import_delimiter").toString(), "|");
    // Giving Label its own column again removes the clash, and the same dialog can then be
    // accepted.
    child<QSpinBox>(dialog, "spinColumnLabel")->setValue(1);
    // The box holds the first row to read, counted from 1, while the record and the settings hold
    // the number of rows skipped: 3 here becomes 2 in both.
    child<QSpinBox>(dialog, "spinSkipRows")->setValue(3);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(format.delimiter, ",");
    EXPECT_EQ(format.skipRows, 2);
    EXPECT_TRUE(format.importRotation);
    EXPECT_EQ(settings->value("csv/import_delimiter").toString(), ",");
    EXPECT_EQ(settings->value("csv/skip_rows").toInt(), 2);
}

TEST_F(ReferenceDialogsTest, ImportNamesTheAxesOfTheFilesSystem) {
    // Starts from a UTM system, then removes its authority code and switches the projection
    // method. With no code left to look up, the names Westing and Southing have to follow from the
    // method.
    CoordinateSystem south = CoordinateSystem::fromString("EPSG::32633");
    south.setAuthority(std::string());
    south.method = MethodTransverseMercatorSouth;
    const struct {
        const char* name;
        CoordinateSystem crs;
        QStringList labels;
    } cases[] = {
        {"geographic", CoordinateSystem::fromString("EPSG::4326"), {"Longitude:", "Latitude:", "Altitude:"}},
        {"projected", CoordinateSystem::fromString("EPSG::32633"), {"Easting:", "Northing:", "Altitude:"}},
        {"south", south, {"Westing:", "Southing:", "Altitude:"}},
        {"local", CoordinateSystem::fromEpsg(0), {"X:", "Y:", "Z:"}},
        {"none", CoordinateSystem(), {"X:", "Y:", "Z:"}},
    };
    ReferenceFormat format;
    ImportCSVDialog dialog(format, *settings, nullptr);
    // One dialog serves all the cases, so each setCrs must replace the labels left by the case
    // before. Going from "south" to "local" checks that Westing and Southing don't linger.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dialog.setCrs(c.crs);
        EXPECT_EQ(
            (QStringList{child<QLabel>(dialog, "labelX")->text(), child<QLabel>(dialog, "labelY")->text(),
                         child<QLabel>(dialog, "labelZ")->text()}),
            c.labels);
    }
}

TEST_F(ReferenceDialogsTest, ImportDialogScreenshot) {
    ReferenceFormat format;
    ImportCSVDialog dialog(format, *settings, nullptr);
    dialog.setPreview({"# label\tlongitude\tlatitude\taltitude\tyaw\tpitch\troll",
                       "IMG_0001.JPG\t13.4049540\t52.5200070\t112.40\t87.1\t-1.5\t0.4",
                       "IMG_0002.JPG\t13.4051230\t52.5201450\t112.75\t88.0\t-1.2\t0.3",
                       "IMG_0003.JPG\t13.4052910\t52.5202830\t113.10\t86.4\t-0.9\t0.5"});
    dialog.setCrs(CoordinateSystem::fromString("EPSG::4326"));
    dialog.show();
    // Lets the pending layout and paint events run after show, so that the picture is taken of the
    // finished dialog.
    shell_test::application().processEvents();
    EXPECT_EQ(child<QComboBox>(dialog, "comboCoordinates")->currentText(), "WGS 84 (EPSG::4326)");
    expectScreenshot(dialog, "reference_import_dialog.png");
}

TEST_F(ReferenceDialogsTest, ExportShowsAndStoresTheRememberedOptionsButNotThePrecision) {
    {
        // With nothing stored, the dialog shows the defaults: tab, all three parts switched on and
        // a precision of 6. The inner block ends this dialog before the settings are changed for
        // the next one.
        ReferenceExportOptions options;
        ExportCSVDialog dialog(options, *settings, nullptr);
        EXPECT_TRUE(child<QRadioButton>(dialog, "radioSeparatorTab")->isChecked());
        for (const char* name : {"checkExportRotation", "checkExportErrors", "checkExportEstimated"})
            EXPECT_TRUE(child<QCheckBox>(dialog, name)->isChecked()) << name;
        EXPECT_EQ(child<QLineEdit>(dialog, "editPrecision")->text(), "6");
    }
    // Stored as a number, the 0 must still read as an unchecked box. The "|" is none of the fixed
    // choices, so it selects "Other" and fills its text box.
    settings->setValue("csv/export_separator", "|");
    settings->setValue("csv/export_errors", 0);
    ReferenceExportOptions options;
    ExportCSVDialog dialog(options, *settings, nullptr);
    EXPECT_TRUE(child<QRadioButton>(dialog, "radioSeparatorOther")->isChecked());
    EXPECT_EQ(child<QLineEdit>(dialog, "editSeparator")->text(), "|");
    EXPECT_FALSE(child<QCheckBox>(dialog, "checkExportErrors")->isChecked());
    // Typed into "Other:" without choosing it: the comma counts.
    child<QLineEdit>(dialog, "editSeparator")->setText(";;");
    child<QRadioButton>(dialog, "radioSeparatorComma")->setChecked(true);
    // Text that is no number is not refused: the accept goes through and the precision becomes 0.
    child<QLineEdit>(dialog, "editPrecision")->setText("abc");
    dialog.show();
    expectScreenshot(dialog, "reference_export_dialog.png");
    dialog.accept();
    // The radio button decides, so the ";;" left in the text box reaches neither the record nor
    // the settings. The precision goes to the record alone, and its key must stay absent from the
    // settings.
    EXPECT_EQ(options.separator, ",");
    EXPECT_EQ(options.precision, 0);
    EXPECT_FALSE(options.errors);
    EXPECT_EQ(settings->value("csv/export_separator").toString(), ",");
    EXPECT_FALSE(settings->contains("csv/export_precision"));
}

TEST_F(ReferenceDialogsTest, SettingsShowAndWriteTheChunksAccuraciesCorrectionAndGroundAltitude) {
    // The chunk is the only link between the dialogs below: the first writes to it, and the second
    // has to show what was written.
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    {
        ReferenceSettingsDialog dialog(chunk, nullptr);
        // Values of a freshly created chunk. The correction boxes show 0 but are disabled until
        // the check box is set, and the ground altitude is empty because its key does not exist
        // yet.
        EXPECT_EQ(child<QLineEdit>(dialog, "editAccuracyCameras")->text(), "10");
        EXPECT_EQ(child<QLineEdit>(dialog, "editAccuracyMarkers")->text(), "0.005");
        EXPECT_EQ(child<QLineEdit>(dialog, "editAccuracyScalebars")->text(), "0.001");
        EXPECT_EQ(child<QLineEdit>(dialog, "editAccuracyProjections")->text(), "0.1");
        EXPECT_EQ(child<QLineEdit>(dialog, "editAccuracyTiepoints")->text(), "4");
        EXPECT_FALSE(child<QCheckBox>(dialog, "checkCorrection")->isChecked());
        EXPECT_FALSE(child<QLineEdit>(dialog, "editCorrectionYaw")->isEnabled());
        EXPECT_EQ(child<QLineEdit>(dialog, "editCorrectionYaw")->text(), "0");
        EXPECT_TRUE(child<QLineEdit>(dialog, "editGroundAltitude")->text().isEmpty());

        child<QCheckBox>(dialog, "checkCorrection")->setChecked(true);
        EXPECT_TRUE(child<QLineEdit>(dialog, "editCorrectionYaw")->isEnabled());
        // Only X, Z and roll are typed. Y, yaw and pitch keep the 0 they were shown with, which
        // gives the location (0.1, 0, 1.5) and the rotation (0, 0, 90), in the order yaw, pitch,
        // roll.
        child<QLineEdit>(dialog, "editCorrectionX")->setText("0.1");
        child<QLineEdit>(dialog, "editCorrectionZ")->setText("1.5");
        child<QLineEdit>(dialog, "editCorrectionRoll")->setText("90");
        child<QLineEdit>(dialog, "editAccuracyCameras")->setText("2.5");
        child<QLineEdit>(dialog, "editGroundAltitude")->setText("120.5");
        dialog.show();
        expectScreenshot(dialog, "reference_settings_dialog.png");
        dialog.accept();
    }
    const FrameBase& base = *chunk->frameBase();
    // One check box governs both flags: ticking it sets the location and the rotation together,
    // and clearing it further down resets both.
    EXPECT_TRUE(base.cameraOffset().locationSet);
    EXPECT_TRUE(base.cameraOffset().rotationSet);
    EXPECT_EQ(base.cameraOffset().location, (vector3d{0.1, 0, 1.5}));
    EXPECT_EQ(base.cameraOffset().rotation, (vector3d{0, 0, 90}));
    EXPECT_EQ(base.accuracyCameras, 2.5);
    // The ground altitude lives in the chunk's metadata as text, unlike the accuracies, which are
    // numeric fields of the frame base.
    EXPECT_EQ(chunk->meta()->value("ground_altitude", ""), "120.5");

    ReferenceSettingsDialog dialog(chunk, nullptr);
    EXPECT_EQ(child<QLineEdit>(dialog, "editCorrectionRoll")->text(), "90");
    child<QCheckBox>(dialog, "checkCorrection")->setChecked(false);
    // An empty box removes the metadata key instead of storing an empty text, so "not given"
    // remains distinguishable by the key's absence.
    child<QLineEdit>(dialog, "editGroundAltitude")->clear();
    dialog.accept();
    EXPECT_FALSE(base.cameraOffset().locationSet);
    EXPECT_FALSE(base.cameraOffset().rotationSet);
    // Switching the correction off drops the flags but keeps the numbers. Code that reads the
    // offset must therefore look at the flags and not at whether the values are zero.
    EXPECT_EQ(base.cameraOffset().location, (vector3d{0.1, 0, 1.5}));
    EXPECT_FALSE(chunk->meta()->contains("ground_altitude"));

    // Without a chunk the boxes stay empty and OK changes nothing.
    ReferenceSettingsDialog empty(nullptr, nullptr);
    EXPECT_TRUE(child<QLineEdit>(empty, "editAccuracyCameras")->text().isEmpty());
    empty.accept();
    EXPECT_EQ(empty.result(), QDialog::Accepted);
}

TEST_F(ReferenceDialogsTest, ImportRefusesAnEmptyOtherDelimiterButPreviewsWholeLines) {
    ReferenceFormat format;
    ImportCSVDialog dialog(format, *settings, nullptr);
    child<QRadioButton>(dialog, "radioDelimiterOther")->setChecked(true);
    child<QLineEdit>(dialog, "editDelimiter")->clear();
    dialog.setPreview({"a,b", ""});
    // The second, empty line gets a row here, unlike in the "|" preview above: without a delimiter
    // every line is exactly one cell, even an empty one.
    ASSERT_EQ(dialog.previewTable()->topLevelItemCount(), 2);
    EXPECT_EQ(dialog.previewTable()->topLevelItem(0)->text(0), "a,b");

    ScriptedDialogs boxes;
    dialog.accept();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Delimiter can't be empty");
    // After the refusal the dialog is still usable and nothing has been stored. Typing a delimiter
    // into the same dialog is enough for the next accept to succeed.
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    EXPECT_FALSE(settings->contains("csv/import_delimiter"));
    child<QLineEdit>(dialog, "editDelimiter")->setText("|");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(settings->value("csv/import_delimiter").toString(), "|");
}

// A file written without a separator could not be read back: the export refuses it, the record and
// the settings as they were; a one-character "Other:" separator is written as typed.
TEST_F(ReferenceDialogsTest, ExportRefusesAnEmptyOtherDelimiter) {
    ReferenceExportOptions options;
    ExportCSVDialog dialog(options, *settings, nullptr);
    child<QRadioButton>(dialog, "radioSeparatorOther")->setChecked(true);
    child<QLineEdit>(dialog, "editSeparator")->clear();
    // Gives the result a known starting value, so that Accepted afterwards can only come from an
    // accept that went through.
    dialog.setResult(QDialog::Rejected);
    ScriptedDialogs boxes;
    dialog.accept();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Delimiter can't be empty");
    EXPECT_NE(dialog.result(), QDialog::Accepted);
    // The tab is the default of the export record, so finding it unchanged shows that the empty
    // separator was not copied before the check.
    EXPECT_EQ(options.separator, "\t");
    EXPECT_FALSE(settings->contains("csv/export_separator"));
    child<QLineEdit>(dialog, "editSeparator")->setText("|");
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(options.separator, "|");
    EXPECT_EQ(settings->value("csv/export_separator").toString(), "|");
}

TEST_F(ReferenceDialogsTest, SettingsRefuseAccuraciesThatAreNotPositiveNumbersAndCancelChangesNothing) {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    const char* const boxNames[] = {"editAccuracyCameras", "editAccuracyMarkers", "editAccuracyScalebars",
                                    "editAccuracyProjections", "editAccuracyTiepoints"};
    // One text for each way to fail: not a number, empty, zero, negative, infinite, not
    // comparable, and too large for a double. Zero is refused as well, so the lower bound is
    // exclusive.
    const char* const texts[] = {"two", "", "0", "-1", "inf", "nan", "1e400"};
    for (const char* box : boxNames)
        for (const char* text : texts) {
            SCOPED_TRACE(std::string(box) + " = '" + text + "'");
            // Each of the 35 combinations gets a new dialog and a new message recorder, so the
            // other accuracy boxes hold valid values and exactly one message is expected per
            // round.
            ReferenceSettingsDialog dialog(chunk, nullptr);
            child<QLineEdit>(dialog, box)->setText(QString::fromLatin1(text));
            // Valid edits beside the bad accuracy. If accept wrote them before checking all the
            // accuracies, the checks on the chunk at the end of the test would find them.
            child<QLineEdit>(dialog, "editGroundAltitude")->setText("120.5");
            child<QCheckBox>(dialog, "checkCorrection")->setChecked(true);
            dialog.setResult(QDialog::Rejected);
            ScriptedDialogs boxes;
            dialog.accept();
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, "Accuracy must be a positive number");
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
        }
    {
        ReferenceSettingsDialog dialog(chunk, nullptr);
        child<QLineEdit>(dialog, "editAccuracyCameras")->setText("3");
        child<QLineEdit>(dialog, "editGroundAltitude")->setText("120.5");
        child<QCheckBox>(dialog, "checkCorrection")->setChecked(true);
        dialog.reject();
    }
    // Read after every refusal and the cancelled dialog. The cameras' 10 and the tie points' 4 are
    // the initial values, so neither path has written to the chunk.
    const FrameBase& base = *chunk->frameBase();
    EXPECT_EQ(base.accuracyCameras, 10.0);
    EXPECT_EQ(base.accuracyTiepoints, 4.0);
    EXPECT_FALSE(base.cameraOffset().locationSet);
    EXPECT_FALSE(chunk->meta()->contains("ground_altitude"));
}

TEST_F(ReferenceDialogsTest, TheSystemChoiceIsTheCoordinateSystemComboWhoseMoreOpensTheFullChooser) {
    // Sends user settings to a temporary folder, so the list of recent systems starts empty and
    // the user's own list stays untouched. It has to precede the first QSettings object that is
    // meant to use that folder.
    QTemporaryDir settingsFolder;
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsFolder.path());
    QComboBox combo;
    CoordinateSystemChoice choice(&combo, true);
    int changes = 0;
    // Connected before fill, so a change signalled by filling the combo would be counted too.
    QObject::connect(&choice, &CoordinateSystemChoice::changed, [&] { ++changes; });
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32633");
    choice.fill(utm, CoordinateSystem());
    EXPECT_EQ(itemTexts(combo), (QStringList{"Local Coordinates", "WGS 84 (EPSG::4326)",
                                             "WGS 84 / UTM zone 33N (EPSG::32633)", "More..."}));
    // Index 2 is the UTM system passed to fill, after the local system and WGS 84.
    EXPECT_EQ(combo.currentIndex(), 2);

    // "More..." opens the full chooser: cancelled, the choice stays; accepted, it is the system
    // highlighted there, which then heads the recent systems.
    QTimer answer;
    int asked = 0;
    // The chooser is modal and holds up the test inside activated(), so its answer has to come
    // from a timer that fires in the chooser's own event loop. Ticks that find no chooser open do
    // nothing and are not counted.
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || dialog->objectName() != "CoordinateSystemDialog")
            return;
        // The first chooser is cancelled and the second accepted, matching the order of the two
        // "More..." picks below.
        if (++asked == 1) {
            dialog->reject();
            return;
        }
        auto* tree = dialog->findChild<QTreeWidget*>("treeCoordinates");
        // Looks for the code in the tree's second column at any depth, since systems are nested
        // under parent items. No match would give a null item and leave nothing highlighted.
        tree->setCurrentItem(
            tree->findItems("EPSG::25833", Qt::MatchExactly | Qt::MatchRecursive, 1).value(0));
        dialog->accept();
    });
    answer.start(5);
    // Changing the index from code does not emit activated, which Qt reserves for choices made by
    // the user, so the test emits it by hand after every change.
    combo.setCurrentIndex(combo.count() - 1);
    combo.activated(combo.count() - 1);
    EXPECT_TRUE(choice.current() == utm);
    combo.setCurrentIndex(combo.count() - 1);
    combo.activated(combo.count() - 1);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(choice.current().authority(), "EPSG::25833");
    EXPECT_TRUE(combo.currentText().endsWith("(EPSG::25833)"));
    // Only the accepted system is remembered: the cancelled chooser and the systems passed to fill
    // add no entry.
    EXPECT_EQ(QSettings().value("recentCRS").toStringList().size(), 1);
    combo.setCurrentIndex(combo.findText("WGS 84 (EPSG::4326)"));
    combo.activated(combo.currentIndex());
    EXPECT_TRUE(choice.current() == CoordinateSystem::fromString("EPSG::4326"));
    EXPECT_EQ(changes, 3);

    // A datum that cannot reach WGS 84 leaves it out; local systems only when allowed.
    const CoordinateSystem isolated = CoordinateSystem::fromString("EPSG::3821");
    CoordinateSystemChoice strict(&combo, false);
    // The same system is passed twice but listed once. Local Coordinates is missing because this
    // choice was built with false.
    strict.fill(isolated, isolated);
    EXPECT_EQ(itemTexts(combo), (QStringList{"TWD67 (EPSG::3821)", "More..."}));
}

// Services that run widget dialogs: each is recorded with its title and choice, then answered.
struct AnsweringServices : HeadlessUiServices, WidgetDialogRunner {
    using HeadlessUiServices::HeadlessUiServices;
    // Never runs the dialog: it notes the title and, for a projection dialog, the system selected
    // at that moment, then returns the prepared answer. An accepted dialog thus hands back its
    // preselected system.
    bool execWidgetDialog(QDialog& dialog) override {
        titles << dialog.windowTitle();
        if (auto* projection = qobject_cast<ProjectionDialog*>(&dialog))
            shown = projection->crs();
        return accept;
    }
    // False plays a user who cancels; a test sets it to true before the call that should be
    // confirmed.
    bool accept = false;
    QStringList titles;
    CoordinateSystem shown;
};

TEST_F(ReferenceDialogsTest, SelectCoordinateSystemTitlesThePreselectedChoiceAndCancelGivesNone) {
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32633");
    AnsweringServices ui(*settings);
    // Cancelling is reported through the returned system, whose datum kind is None. The empty
    // title passed here is replaced by "Select Projection", as the recorded titles show.
    EXPECT_EQ(ProjectionDialog::selectCoordinateSystem(ui, nullptr, QString(), utm).datum().kind,
              Datum::None);
    EXPECT_TRUE(ui.shown == utm);
    ui.accept = true;
    EXPECT_TRUE(ProjectionDialog::selectCoordinateSystem(ui, nullptr, "Export Cameras", utm) == utm);
    EXPECT_EQ(ui.titles, (QStringList{"Select Projection", "Export Cameras"}));
}

}  // namespace reference_import_dialogs_test
