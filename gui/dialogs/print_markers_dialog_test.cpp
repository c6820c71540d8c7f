/*
 * Exercises the dialog at three levels: directly as a widget, by name through named_dialogs with a
 * map of values, and through the print command, whose PDF is rendered and read by the target
 * detector. Where the dialog runs modally, the call blocks until it closes, so a zero timer is
 * queued beforehand to operate the form from inside the dialog's own event loop. Widgets need an
 * application object, so each test begins by calling shell_test::application().
 */
#include "gui/dialogs/print_markers_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <QTimer>

#include <QSettings>

#include "commands/command_print_markers.h"
#include "commands/headless_ui_services.h"
#include "document/temp_folder_test_util.h"
#include "foundation/imageio/image_format.h"
#include "foundation/imageio/image_io.h"
#include "foundation/startup/test_paths.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/shell/shell_test_application.h"
#include "processing/markers/code_table.h"
#include "processing/markers/coded_targets.h"

namespace print_markers_dialog_test {

TEST(PrintMarkersDialog, ShowsTheRecordAndOkReadsTheFormBack) {
    shell_test::application();
    // Each row gives the params going in, what the form must then show, an optional typed radius
    // and the params expected after OK. The count combo starts at 1, so its index is the count
    // minus one: 3 sits at index 2. In the "six digits" row the radius changes although nothing is
    // typed, because OK parses the rounded text.
    const struct {
        const char* name;
        PrintMarkersParams in;
        const char* typeText;  // "" for no current item
        const char* radiusText;
        int countIndex;
        const char* typedRadius;  // nullptr: left as shown
        PrintMarkersParams out;
    } cases[] = {
        {"as given", {5, 2.5f, 3, "/tmp/a.pdf"}, "16 bit", "2.5", 2, nullptr, {5, 2.5f, 3, "/tmp/a.pdf"}},
        {"defaults", {}, "12 bit", "10", 4, nullptr, {3, 10.0f, 5, ""}},
        {"no number", {7, 1.0f, 6, ""}, "20 bit", "1", 5, "abc", {7, 0.0f, 6, ""}},
        {"negative taken", {3, 1.0f, 1, ""}, "12 bit", "1", 0, "-4.25", {3, -4.25f, 1, ""}},
        {"six digits", {3, 1.23456789f, 1, ""}, "12 bit", "1.23457", 0, nullptr, {3, 1.23457f, 1, ""}},
        // Values without an item leave no current item, which reads 0.
        {"no item", {8, 3.0f, 7, ""}, "", "3", -1, nullptr, {0, 3.0f, 0, ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PrintMarkersDialog dialog;
        // Params must be set before show(), as the show event is what copies them into the
        // widgets.
        dialog.params = c.in;
        dialog.show();
        QApplication::processEvents();
        EXPECT_EQ(dialog.typeBox()->currentText(), c.typeText);
        EXPECT_EQ(dialog.radiusEdit()->text(), c.radiusText);
        EXPECT_EQ(dialog.countBox()->currentIndex(), c.countIndex);
        if (c.typedRadius)
            dialog.radiusEdit()->setText(c.typedRadius);
        // Called directly, this takes the same route as the OK button.
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.params.type, c.out.type);
        EXPECT_FLOAT_EQ(dialog.params.radius, c.out.radius);
        EXPECT_EQ(dialog.params.count, c.out.count);
        // The form has no widget for the path, so it must come through unchanged.
        EXPECT_EQ(dialog.params.path, c.out.path);
    }
}

TEST(PrintMarkersDialog, FormCancelAndScreenshot) {
    shell_test::application();
    PrintMarkersDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), "Print Markers");
    ASSERT_EQ(dialog.typeBox()->count(), 3);
    EXPECT_EQ(dialog.typeBox()->itemData(2).toInt(), 7);
    ASSERT_EQ(dialog.countBox()->count(), 6);
    EXPECT_EQ(dialog.countBox()->itemText(5), "6");
    EXPECT_EQ(dialog.countBox()->itemData(5).toInt(), 6);
    dialog.params = {5, 2.5f, 3, ""};
    dialog.show();
    QApplication::processEvents();
    // The layout does not let the window shrink below its minimum size, so large fonts can push
    // the height above the requested 160.
    const QImage shot = dialog.grab().toImage();
    // 160 high unless the fonts need more.
    EXPECT_EQ(shot.size(), QSize(352, std::max(160, dialog.minimumSizeHint().height())));
    // Sampling every fourth pixel in both directions is enough to tell a drawn form from an empty
    // one.
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 3) << "not blank";
    // Saving does not create folders, so the screenshot directory must already exist.
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/print_markers_dialog.png"));
    // The widgets now differ from params; after reject the old 5 and 2.5 must still stand, because
    // only accept copies the form back.
    dialog.typeBox()->setCurrentIndex(0);
    dialog.radiusEdit()->setText("7");
    dialog.reject();
    EXPECT_EQ(dialog.params.type, 5);
    EXPECT_FLOAT_EQ(dialog.params.radius, 2.5f);
}

// The command's values by name: the radius travels as text both ways.
TEST(PrintMarkersDialog, ByNameTakesAndGivesTheCommandsValues) {
    shell_test::application();
    QVariantMap values{{"marker_type", 5}, {"center_radius", "2.5"}, {"targets_per_page", 3}, {"path", ""}};
    QString shownRadius;
    // Queued before the modal call, this fires once the dialog's event loop is running, when the
    // dialog is the active modal widget. Capturing locals by reference works because the call
    // returns before they go out of scope.
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<PrintMarkersDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shownRadius = dialog->radiusEdit()->text();
        // Index 0 is the item for one target, hence the 1 expected in the map below.
        dialog->countBox()->setCurrentIndex(0);
        dialog->accept();
    });
    ASSERT_TRUE(named_dialogs::exec("PrintMarkersDialog", values, {}));
    EXPECT_EQ(shownRadius, "2.5");
    EXPECT_EQ(values.value("marker_type").toInt(), 5);
    EXPECT_EQ(values.value("center_radius").toString(), "2.5");
    EXPECT_EQ(values.value("targets_per_page").toInt(), 1);

    // Closing a QDialog by its window counts as rejecting it, so the call must report false.
    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_FALSE(named_dialogs::exec("PrintMarkersDialog", values, {}));
}

// Headless services that show the real dialogs by name, as the main window does.
class DialogServices : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;
    // The name is noted before the dialog opens, so the test can check which dialogs were asked
    // for, and in what order.
    bool execDialog(const QString& dialogName, QVariantMap& values) override {
        dialogsShown.push_back(dialogName);
        return named_dialogs::exec(dialogName, values, {});
    }
};

class PrintMarkersEndToEnd : public TempFolderTest {};

// What the user picks in the dialog is what gets printed: a sheet of 12-bit targets, six to a
// page, whose second page the detector reads as targets 7 to 12.
TEST_F(PrintMarkersEndToEnd, TheChosenSheetReadsBackThroughTheDetector) {
    shell_test::application();
    // An INI file of its own keeps the test away from the user's real settings.
    QSettings settings(QString::fromStdString(path("settings.ini")), QSettings::IniFormat);
    DialogServices ui(settings);
    ui.fileAnswers.push_back({QString::fromStdString(path("targets.pdf"))});
    QTimer::singleShot(0, [] {
        auto* dialog = dynamic_cast<PrintMarkersDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        // Items are picked by their visible text, as a user would; "12 bit" carries the value 3,
        // which is the marker type expected from the command afterwards.
        dialog->typeBox()->setCurrentIndex(dialog->typeBox()->findText("12 bit"));
        dialog->radiusEdit()->setText("6");
        dialog->countBox()->setCurrentIndex(dialog->countBox()->findText("6"));
        dialog->accept();
    });
    CommandPrintMarkers command;
    command.setServices(ui);
    ASSERT_TRUE(command.exec());
    EXPECT_EQ(ui.dialogsShown, (std::vector<QString>{"PrintMarkersDialog"}));
    EXPECT_EQ(command.markerType, 3);
    EXPECT_FLOAT_EQ(command.centerRadius, 6.0f);
    EXPECT_EQ(command.targetsPerPage, 6);

    const std::string page = path("page");
    // Needs pdftoppm on the search path. It renders page 2 alone, in grey at 60 dpi; with six
    // targets to a page, page 1 holds 1 to 6 and page 2 holds 7 to 12.
    ASSERT_EQ(
        std::system(("pdftoppm -r 60 -gray -png -f 2 -l 2 '" + command.path + "' '" + page + "'").c_str()),
        0);
    // pdftoppm pads the page number to the width of the document's last page number: "-02" when
    // there are 10 to 99 pages, "-2" when there are fewer. Both names are tried, and a successful
    // second open clears the stream's failed state.
    std::ifstream png(page + "-02.png", std::ios::binary);
    if (!png)
        png.open(page + "-2.png", std::ios::binary);
    ASSERT_TRUE(png);
    const std::unique_ptr<image<unsigned char>> photo(
        loadImage<unsigned char>(png, ImageFormat::PNG, ChannelLayout::fromPreset(ChannelLayout::Intensity)));
    ASSERT_TRUE(photo);
    std::vector<int> numbers;
    // The code table is built with 3, the same value the dialog stored for 12-bit targets; a table
    // for another type would not match the printed sheet.
    for (const auto& [number, point] :
         detectCodedTargets(*photo, buildCodeTable(3, false, false), 12, 50, false))
        numbers.push_back(number);
    // Whole vectors are compared, so a missing, extra or repeated target fails the test, and so
    // does a different order.
    EXPECT_EQ(numbers, (std::vector<int>{7, 8, 9, 10, 11, 12}));
}

}  // namespace print_markers_dialog_test
