#include "gui/dialogs/print_markers_dialog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QApplication>
#include <QComboBox>
#include <QImage>
#include <QLineEdit>
#include <QSet>
#include <QTimer>

#include "foundation/startup/test_paths.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/shell/shell_test_application.h"

namespace print_markers_dialog_test {

TEST(PrintMarkersDialog, ShowsTheRecordAndOkReadsTheFormBack) {
    shell_test::application();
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
        dialog.params = c.in;
        dialog.show();
        QApplication::processEvents();
        EXPECT_EQ(dialog.typeBox()->currentText(), c.typeText);
        EXPECT_EQ(dialog.radiusEdit()->text(), c.radiusText);
        EXPECT_EQ(dialog.countBox()->currentIndex(), c.countIndex);
        if (c.typedRadius)
            dialog.radiusEdit()->setText(c.typedRadius);
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.params.type, c.out.type);
        EXPECT_FLOAT_EQ(dialog.params.radius, c.out.radius);
        EXPECT_EQ(dialog.params.count, c.out.count);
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
    const QImage shot = dialog.grab().toImage();
    // 160 high unless the fonts need more.
    EXPECT_EQ(shot.size(), QSize(352, std::max(160, dialog.minimumSizeHint().height())));
    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 3) << "not blank";
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/print_markers_dialog.png"));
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
    QTimer::singleShot(0, [&] {
        auto* dialog = dynamic_cast<PrintMarkersDialog*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shownRadius = dialog->radiusEdit()->text();
        dialog->countBox()->setCurrentIndex(0);
        dialog->accept();
    });
    ASSERT_TRUE(named_dialogs::exec("PrintMarkersDialog", values, {}));
    EXPECT_EQ(shownRadius, "2.5");
    EXPECT_EQ(values.value("marker_type").toInt(), 5);
    EXPECT_EQ(values.value("center_radius").toString(), "2.5");
    EXPECT_EQ(values.value("targets_per_page").toInt(), 1);

    QTimer::singleShot(0, [] { QApplication::activeModalWidget()->close(); });
    EXPECT_FALSE(named_dialogs::exec("PrintMarkersDialog", values, {}));
}

}  // namespace print_markers_dialog_test
