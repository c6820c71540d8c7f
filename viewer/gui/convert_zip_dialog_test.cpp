#include "viewer/gui/convert_zip_dialog.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QImage>

#include "foundation/startup/test_paths.h"
#include "viewer/gui/gui_test_support.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

TEST(ViewerConvertZipDialog, TheStoredCodeSelectsItsEntryAndOkNeverReturnsACodeWithoutWriter) {
    gui_test::application();
    const struct {
        int stored;
        int index;  // the current entry when shown
        int accepted;
    } cases[] = {
        {4, 4, 4},    // "Stanford PLY" is the fifth entry, after COLLADA
        {5, 3, 5},    //
        {1, 0, 1},    //
        {11, 5, 11},  //
        {7, -1, 11},  // no entry: none current, and OK gives the default rather than 0
        {0, -1, 11},  //
    };
    for (const auto& c : cases) {
        viewer::ConvertZIPDialog dialog;
        dialog.meshFormat = c.stored;
        dialog.show();
        EXPECT_EQ(dialog.comboMeshFormat()->currentIndex(), c.index) << c.stored;
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        EXPECT_EQ(dialog.meshFormat, c.accepted) << c.stored;
    }
    viewer::ConvertZIPDialog dialog;
    QStringList texts;
    QList<int> codes;
    for (int i = 0; i < dialog.comboMeshFormat()->count(); ++i) {
        texts << dialog.comboMeshFormat()->itemText(i);
        codes << dialog.comboMeshFormat()->itemData(i).toInt();
    }
    EXPECT_EQ(texts, QStringList({"Wavefront OBJ", "3DS", "VRML", "COLLADA", "Stanford PLY", "OpenCTM"}));
    EXPECT_EQ(codes, QList<int>({1, 2, 3, 5, 4, 11}));
}

TEST(ViewerConvertZipDialog, AFormatSetWhileShownTakesEffectAtTheNextShowAndCancelKeepsIt) {
    gui_test::application();
    viewer::ConvertZIPDialog dialog;
    dialog.meshFormat = 2;
    dialog.show();
    dialog.meshFormat = 4;
    EXPECT_EQ(dialog.comboMeshFormat()->currentText(), "3DS");
    dialog.reject();
    EXPECT_EQ(dialog.meshFormat, 4);
    dialog.show();
    EXPECT_EQ(dialog.comboMeshFormat()->currentText(), "Stanford PLY");
    dialog.comboMeshFormat()->setCurrentIndex(0);
    dialog.accept();
    EXPECT_EQ(dialog.meshFormat, 1);

    dialog.show();
    const QImage shot = dialog.grab().toImage();
    const QString file = QDir(LUMAK_SCREENSHOT_DIR).filePath("viewer_convert_zip_dialog.png");
    ASSERT_TRUE(shot.save(file));
    EXPECT_EQ(shot.size(), dialog.size());
    EXPECT_GE(shot.width(), 300);
    int differing = 0;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            differing += shot.pixel(x, y) != shot.pixel(0, 0);
    EXPECT_GT(differing, 100) << "blank dialog";
}
