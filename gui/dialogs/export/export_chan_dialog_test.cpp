// The CHAN axis orders: the fixed transform order, the rotation order handed back, and the seam.
#include "gui/dialogs/export/export_chan_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QStringList>
#include <QTimer>

#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/shell_test_application.h"

namespace export_chan_dialog_test {

// Collects the texts in display order, so a comparison also catches a label at the wrong position,
// where it would stand for another code.
QStringList itemTexts(const QComboBox& combo) {
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i)
        texts << combo.itemText(i);
    return texts;
}

TEST(ExportChanDialog, ShowsTheCallersOrdersWithTheTransformOrderFixed) {
    // Qt needs an application object before the first widget is constructed.
    shell_test::application();
    {
        // Orders the caller never set read as 0, not as whatever the memory held.
        const ExportChanDialog fresh;
        EXPECT_EQ(fresh.orderTransform, 0);
        EXPECT_EQ(fresh.orderRotate, 0);
    }
    // The last two cases use different codes for the two orders, so a mix-up shows: {5, 3} must
    // read "TRS" and "YZX", while swapped fields would give "RTS" and "ZYX".
    const struct {
        int transform, rotate;
        const char *transformText, *rotateText;
    } cases[] = {{0, 0, "SRT", "XYZ"}, {5, 3, "TRS", "YZX"}, {2, 5, "RST", "ZYX"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rotateText);
        ExportChanDialog dialog;
        dialog.orderTransform = c.transform;
        dialog.orderRotate = c.rotate;
        // The fields are set first because showing the dialog is what copies them to the combos;
        // show returns at once, so the checks can follow.
        dialog.show();
        EXPECT_EQ(itemTexts(*dialog.comboOrderTransform),
                  (QStringList{"SRT", "STR", "RST", "RTS", "TSR", "TRS"}));
        EXPECT_EQ(itemTexts(*dialog.comboOrderRotate),
                  (QStringList{"XYZ", "XZY", "YXZ", "YZX", "ZXY", "ZYX"}));
        EXPECT_EQ(dialog.comboOrderTransform->currentText(), c.transformText);
        EXPECT_EQ(dialog.comboOrderRotate->currentText(), c.rotateText);
        EXPECT_FALSE(dialog.comboOrderTransform->isEnabled());
        EXPECT_TRUE(dialog.comboOrderRotate->isEnabled());
        EXPECT_EQ(dialog.windowTitle(), "Export Chan File");
        if (c.transform == 0)
            processing_dialogs_test::expectScreenshot(dialog, "export_chan_dialog.png");
    }
}

// As the camera export opens it: both orders 0, "ZYX" chosen; a cancel leaves the caller's values.
TEST(ExportChanDialog, TheSeamHandsBackTheChosenRotationOrder) {
    shell_test::application();
    // Both cases pick "ZYX", so the cancelled one shows that a changed combo does not reach the
    // map.
    const struct {
        bool accept;
        bool result;
        QVariantMap after;
    } cases[] = {
        {true, true, {{"order_transform", 0}, {"order_rotate", 5}}},
        {false, false, {{"order_transform", 0}, {"order_rotate", 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accept);
        QVariantMap values{{"order_transform", 0}, {"order_rotate", 0}};
        QString shownTransform;
        const bool accept = c.accept;
        // The exec call below blocks in its own event loop, so the user's actions are queued
        // beforehand and run inside that loop. The captured reference stays valid because this
        // scope is still waiting in exec then.
        QTimer::singleShot(0, [&shownTransform, accept] {
            auto* dialog = dynamic_cast<ExportChanDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            shownTransform = dialog->comboOrderTransform->currentText();
            processing_dialogs_test::selectIndex(*dialog->comboOrderRotate, "ZYX");
            accept ? dialog->accept() : dialog->reject();
        });
        EXPECT_EQ(named_dialogs::exec("ExportChanDialog", values, {}), c.result);
        // This also proves that the callback ran, since nothing else sets the string.
        EXPECT_EQ(shownTransform, "SRT");
        EXPECT_EQ(values, c.after);
    }
}

}  // namespace export_chan_dialog_test
