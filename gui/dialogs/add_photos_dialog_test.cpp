#include "gui/dialogs/add_photos_dialog.h"
#include "foundation/startup/test_paths.h"
#include "gui/shell/shell_test_application.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include <QApplication>
#include <QByteArray>
#include <QDialogButtonBox>
#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStringList>
#include <QTimer>

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace add_photos_dialog_test {

const QStringList kTitles = {"Create camera from each file", "Create chunk from each folder",
                             "Create multiframe cameras from folders as cameras",
                             "Create multiframe cameras from folders as frames"};
const QStringList kSummaries = {"add 8 cameras", "add 2 chunks, 3 - 5 cameras", "add 2 multiframe cameras",
                                "add 5 multiframe cameras"};
const QStringList kIcons = {":/images/icon32_chunk.png", ":/images/icon32_chunks.png",
                            ":/images/icon32_chunk_multiframe.png", ":/images/icon32_chunk_multiframe.png"};

TEST(AddPhotosDialog, ShowsEveryLayoutOnItsRowAndHandsBackTheCurrentRow) {
    shell_test::application();
    AddPhotosDialog dialog;
    for (int i = 0; i < kTitles.size(); ++i)
        dialog.addEntry(kTitles[i], kSummaries[i], QIcon(kIcons[i]));
    dialog.setSelectedIndex(0);
    dialog.show();
    QApplication::processEvents();

    EXPECT_EQ(dialog.windowTitle(), "Add Photos");
    const QList<QLabel*> labels = dialog.findChildren<QLabel*>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels.front()->text(), "Please select data layout:");
    ASSERT_EQ(dialog.list()->count(), 4);
    EXPECT_EQ(dialog.list()->currentRow(), 0);
    EXPECT_EQ(dialog.list()->visualItemRect(dialog.list()->item(1)).height(), AddPhotosDialog::kRowHeight);
    for (const QString& icon : kIcons)
        EXPECT_FALSE(QIcon(icon).isNull()) << icon.toStdString();

    const QImage shot = dialog.grab().toImage();
    ASSERT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/add_photos_dialog.png"));
    EXPECT_EQ(shot.size(),
              QSize(AddPhotosDialog::kWidth, AddPhotosDialog::kHeight) * shot.devicePixelRatio());
    // Not blank: texts, icons and the current row's highlight give many colours, and the first
    // row's icon is drawn in its place.
    std::set<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours.insert(shot.pixel(x, y));
    EXPECT_GT(colours.size(), 20u);
    const QRect row = dialog.list()->visualItemRect(dialog.list()->item(0));
    const QPoint iconCentre = dialog.list()->viewport()->mapTo(
        &dialog,
        QPoint(row.left() + AddPhotosDialog::kRowMargin + AddPhotosDialog::kIconSize / 2, row.center().y()));
    EXPECT_EQ(QColor(shot.pixel(iconCentre * shot.devicePixelRatio())), QColor(120, 170, 230));

    dialog.list()->setCurrentRow(2);
    dialog.accept();
    EXPECT_EQ(dialog.selectedIndex(), 2);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    dialog.list()->setCurrentIndex(QModelIndex());
    dialog.accept();
    EXPECT_EQ(dialog.selectedIndex(), -1);
}

// The preselected row is current on show and OK hands it back; a row outside the list leaves
// none current, and OK then hands back -1. Both choosers behave alike, under their own titles.
TEST(AddPhotosDialog, PreselectedRowOutsideTheListGivesNoRow) {
    shell_test::application();
    const struct {
        int preselected;
        int returned;
    } cases[] = {{0, 0}, {3, 3}, {4, -1}, {-1, -1}, {100, -1}};
    for (bool frames : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.preselected) + (frames ? " frames" : " photos"));
            std::unique_ptr<AddPhotosDialog> dialog =
                frames ? std::make_unique<AddFramesDialog>() : std::make_unique<AddPhotosDialog>();
            for (int i = 0; i < kTitles.size(); ++i)
                dialog->addEntry(kTitles[i], kSummaries[i], QIcon(kIcons[i]));
            dialog->setSelectedIndex(c.preselected);
            dialog->show();
            QApplication::processEvents();
            EXPECT_EQ(dialog->windowTitle(), frames ? "Add Frames" : "Add Photos");
            EXPECT_EQ(dialog->windowFlags() & Qt::WindowContextHelpButtonHint, 0);
            EXPECT_EQ(dialog->list()->currentRow(), c.returned);
            for (int row = 0; row < dialog->list()->count(); ++row)
                EXPECT_EQ(dialog->list()->visualItemRect(dialog->list()->item(row)).size(),
                          QSize(dialog->list()->viewport()->width(), AddPhotosDialog::kRowHeight));
            dialog->accept();
            EXPECT_EQ(dialog->selectedIndex(), c.returned);
            if (frames && c.preselected == 0) {
                const QImage shot = dialog->grab().toImage();
                ASSERT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/add_frames_dialog.png"));
                EXPECT_EQ(shot.size(),
                          QSize(AddPhotosDialog::kWidth, AddPhotosDialog::kHeight) * shot.devicePixelRatio());
            }
        }
    }
}

// Presses the named button of the modal dialog once it runs, after making row current.
void pressWhenShown(QDialogButtonBox::StandardButton button, int row) {
    QTimer::singleShot(0, [button, row] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        ASSERT_TRUE(dialog);
        dialog->findChild<QListWidget*>()->setCurrentRow(row);
        dialog->findChild<QDialogButtonBox*>()->button(button)->click();
    });
}

TEST(AddPhotosDialog, SeamCallFillsTheRowsAndWritesTheChosenRowOnOk) {
    shell_test::application();
    QVariantMap values{{"titles", kTitles}, {"summaries", kSummaries}, {"icons", kIcons}, {"row", 0}};
    pressWhenShown(QDialogButtonBox::Cancel, 3);
    EXPECT_FALSE(add_photos_dialog::exec(nullptr, values));
    EXPECT_EQ(values["row"].toInt(), 0);
    pressWhenShown(QDialogButtonBox::Ok, 3);
    EXPECT_TRUE(add_photos_dialog::exec(nullptr, values));
    EXPECT_EQ(values["row"].toInt(), 3);
}

}  // namespace add_photos_dialog_test
