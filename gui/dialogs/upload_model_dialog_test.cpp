/*
 * Checks how the dialog carries keys, texts and the remember box between the caller's map and its
 * widgets. Service switches are made through the list's current row, which fires the same signal
 * as a user's click. One test follows a typed key through a switch and into the returned map, and
 * the other follows the remember box.
 */
#include "gui/dialogs/upload_model_dialog.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/shell_test_application.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace upload_model_dialog_test {


TEST(UploadModelDialog, ListsBothServicesAndKeepsEachServicesToken) {
    shell_test::application();
    UploadModelDialog dialog;
    dialog.setValues({{"service", 0},
                      {"title", "Tree"},
                      {"description", "An oak"},
                      {"token_sketchfab", "s-token"},
                      {"token_verold", "v-key"},
                      {"remember", true}});
    dialog.show();
    QApplication::processEvents();

    ASSERT_EQ(dialog.services()->count(), 2);
    EXPECT_EQ(dialog.services()->item(0)->text(), "Sketchfab");
    EXPECT_EQ(dialog.services()->item(1)->text(), "Verold");
    EXPECT_FALSE(dialog.services()->item(0)->icon().isNull());
    // Service 0 is listed second, so it opens on row 1.
    EXPECT_EQ(dialog.services()->currentRow(), 1);
    EXPECT_EQ(dialog.tokenEdit()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(dialog.tokenEdit()->text(), "v-key");
    EXPECT_EQ(dialog.characterCount()->text(), "Characters: 6");
    EXPECT_TRUE(dialog.rememberBox()->isChecked());
    const QString veroldNote = dialog.tokenNote()->text();

    // A token typed for one service stays with it when the user looks at the other.
    dialog.tokenEdit()->setText("v-typed");
    // The switch files "v-typed" under service 0 before the field is filled with the key of
    // service 1.
    dialog.services()->setCurrentRow(0);
    EXPECT_EQ(dialog.tokenEdit()->text(), "s-token");
    EXPECT_NE(dialog.tokenNote()->text(), veroldNote);
    dialog.descriptionEdit()->setPlainText(QString(1025, 'd'));
    EXPECT_EQ(dialog.characterCount()->text(), "Characters: 1025");
    // Nothing has been accepted yet: values() reads the widgets as they stand. "token" follows the
    // selected service, now 1, while "token_verold" comes from the text stored at the switch.
    QVariantMap values = dialog.values();
    EXPECT_EQ(values.value("service").toInt(), 1);
    EXPECT_EQ(values.value("token").toString(), "s-token");
    EXPECT_EQ(values.value("token_verold").toString(), "v-typed");
    EXPECT_EQ(values.value("title").toString(), "Tree");
    EXPECT_EQ(values.value("description").toString().size(), 1025);

    dialog.descriptionEdit()->setPlainText("An oak in spring");
    // Lets pending layout and paint events run before the picture is taken.
    QApplication::processEvents();
    const QImage shot = dialog.grab().toImage();
    EXPECT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/upload_model_dialog.png"));
}

TEST(UploadModelDialog, RememberFollowsWhetherTheServiceSwitchedToHasARememberedKey) {
    shell_test::application();
    UploadModelDialog dialog;
    dialog.setValues(
        {{"service", 0}, {"token_sketchfab", "s-token"}, {"token_verold", ""}, {"remember", false}});
    // On opening the box shows the caller's "remember", not whether a key exists.
    EXPECT_FALSE(dialog.rememberBox()->isChecked());
    dialog.services()->setCurrentRow(0);
    // Service 1 came with a key, so switching to it ticks the box although the caller passed
    // false; going back to service 0, whose key is empty, clears it again.
    EXPECT_TRUE(dialog.rememberBox()->isChecked());
    dialog.services()->setCurrentRow(1);
    EXPECT_FALSE(dialog.rememberBox()->isChecked());
}

}  // namespace upload_model_dialog_test
