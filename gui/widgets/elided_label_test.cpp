/*
 * Checks the label against a path too long for its width, once inside a dialog's layout and once
 * as a window of its own. Widths are measured with the label's own font, so the tests do not
 * depend on which font the platform supplies.
 */
#include "gui/widgets/elided_label.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QVBoxLayout>
#include <QWidget>

#include "gui/widgets/widgets_test_app.h"

namespace elided_label_test {

const QString kPath = "/home/survey/projects/2026/monstree/dense_cloud_export_with_classes.ply";

TEST(ElidedLabel, ElidesWhenNarrowedAndRestoresWhenWidened) {
    widgets_test::application();
    // In a dialog's layout, as the parameter dialogs hold it: a long path must not widen it.
    QWidget dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new ElidedLabel(kPath);
    layout->addWidget(label);
    const int fullWidth = QFontMetrics(label->font()).horizontalAdvance(kPath);
    // The extra 100 pixels leave room for the layout's margins, so the whole path fits.
    dialog.resize(fullWidth + 100, 60);
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(label->text(), kPath);

    dialog.resize(fullWidth / 2, 60);
    QApplication::processEvents();
    EXPECT_EQ(dialog.width(), fullWidth / 2) << "the label kept the dialog wide";
    EXPECT_TRUE(label->text().endsWith(QChar(0x2026))) << label->text().toStdString();
    // Without its last character, the ellipsis, the shown text must be an unchanged beginning of
    // the path.
    EXPECT_TRUE(kPath.startsWith(label->text().chopped(1)));
    EXPECT_LE(QFontMetrics(label->font()).horizontalAdvance(label->text()), label->width());
    EXPECT_EQ(label->fullText(), kPath);

    dialog.resize(fullWidth + 100, 60);
    QApplication::processEvents();
    EXPECT_EQ(label->text(), kPath);
}

TEST(ElidedLabel, SetTextElidesAtOnceAndClearShowsNothing) {
    widgets_test::application();
    ElidedLabel label;
    EXPECT_EQ(label.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
    EXPECT_EQ(label.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
    EXPECT_EQ(label.minimumSizeHint().width(), -1);
    label.resize(80, 20);
    label.show();
    QApplication::processEvents();
    // No events are processed before the checks, so setText() itself has to shorten the text.
    label.setText(kPath);
    EXPECT_NE(label.text(), kPath);
    EXPECT_TRUE(label.text().endsWith(QChar(0x2026)));

    label.clear();
    EXPECT_TRUE(label.fullText().isEmpty());
    // The resize runs elide() again, which would bring the path back had clear() kept it.
    label.resize(2000, 20);
    QApplication::processEvents();
    EXPECT_TRUE(label.text().isEmpty()) << label.text().toStdString();
}

}  // namespace elided_label_test
