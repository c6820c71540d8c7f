#include "lens/gui/dialogs/convert_dialog.h"

#include <gtest/gtest.h>

#include <fstream>

#include <QComboBox>
#include <QLineEdit>
#include <QTreeWidget>

#include "camera/australis_file.h"
#include "lens/gui/commands/cmd_convert.h"
#include "lens/gui/lens_widget_test_util.h"
#include "lens/scene.h"

namespace lens {
namespace {

class ConvertDialogTest : public LensWidgetTest {
protected:
    QTreeWidget* tree(ConvertDialog& dialog) {
        return dialog.findChild<QTreeWidget*>(QStringLiteral("treeParameters"));
    }
    QComboBox* combo(ConvertDialog& dialog) {
        return dialog.findChild<QComboBox*>(QStringLiteral("comboType"));
    }
    // The row shown under the name; null when the type shows none.
    QTreeWidgetItem* row(ConvertDialog& dialog, const char* name) {
        const QList<QTreeWidgetItem*> found =
            tree(dialog)->findItems(QString::fromUtf8(name), Qt::MatchExactly, 0);
        return found.isEmpty() ? nullptr : found.front();
    }
    QStringList names(ConvertDialog& dialog) {
        QStringList out;
        for (int i = 0; i < tree(dialog)->topLevelItemCount(); ++i)
            out << tree(dialog)->topLevelItem(i)->text(0);
        return out;
    }
    Scene scene_;
};

// A typed value is kept at six significant digits; values stay in the record across a change of
// format and show wherever the other format has their parameter.
TEST_F(ConvertDialogTest, ValuesKeepSixDigitsAndSurviveTypeSwitches) {
    CmdConvert command(scene_, nullptr);
    ConvertDialog dialog(command, nullptr);
    EXPECT_EQ(dialog.size(), QSize(400, 335));
    EXPECT_EQ(combo(dialog)->currentText(), QStringLiteral("PhotoModeler"));
    ASSERT_EQ(names(dialog).size(), 10);
    EXPECT_EQ(names(dialog).front(), QStringLiteral("Focal length, mm"));
    QTreeWidgetItem* focal = row(dialog, "Focal length, mm");
    ASSERT_NE(focal, nullptr);
    focal->setText(1, QStringLiteral("1.23456789"));
    EXPECT_EQ(focal->text(1), QStringLiteral("1.23457"));
    EXPECT_DOUBLE_EQ(command.flength, 1.23457);
    EXPECT_NE(row(dialog, "Decentering distortion P1"), nullptr);
    row(dialog, "Radial distortion K1")->setText(1, QStringLiteral("not a number"));
    EXPECT_EQ(row(dialog, "Radial distortion K1")->text(1), QStringLiteral("0"));

    combo(dialog)->setCurrentIndex(combo(dialog)->findData(int(CmdConvert::CalCam)));
    EXPECT_EQ(command.calib_type, int(CmdConvert::CalCam));
    ASSERT_EQ(names(dialog).size(), 11);
    EXPECT_EQ(row(dialog, "Radial distortion K1"), nullptr);
    EXPECT_EQ(row(dialog, "Focal length")->text(1), QStringLiteral("1.23457"));
    // The scaling's start value shows only here.
    EXPECT_EQ(row(dialog, "General scaling")->text(1), QStringLiteral("0.001"));
    combo(dialog)->setCurrentIndex(combo(dialog)->findData(int(CmdConvert::CalibCam)));
    EXPECT_NE(row(dialog, "9rd order radial correction"), nullptr);
    EXPECT_EQ(names(dialog).size(), 13);
    combo(dialog)->setCurrentIndex(combo(dialog)->findData(int(CmdConvert::PhotoModeler)));
    EXPECT_EQ(row(dialog, "Focal length, mm")->text(1), QStringLiteral("1.23457"));

    // Only the value column has an editor.
    const QModelIndex name = tree(dialog)->model()->index(0, 0), value = tree(dialog)->model()->index(0, 1);
    ConvertTreeDelegate delegate;
    QWidget parent;
    EXPECT_EQ(delegate.createEditor(&parent, QStyleOptionViewItem(), name), nullptr);
    EXPECT_NE(delegate.createEditor(&parent, QStyleOptionViewItem(), value), nullptr);
    dialog.show();
    expectScreenshot(dialog, QStringLiteral("convert_dialog"), QSize(400, 335));
}

// Accepting stores the record; the next dialog starts from it, rounded as shown.
TEST_F(ConvertDialogTest, AcceptStoresTheRecordInTheSettings) {
    {
        CmdConvert command(scene_, nullptr);
        ConvertDialog dialog(command, nullptr);
        combo(dialog)->setCurrentIndex(combo(dialog)->findData(int(CmdConvert::Australis)));
        dialog.findChild<QLineEdit*>(QStringLiteral("editImageWidth"))->setText(QStringLiteral("6000"));
        dialog.findChild<QLineEdit*>(QStringLiteral("editImageHeight"))->setText(QStringLiteral("x"));
        row(dialog, "Principal distance, mm")->setText(1, QStringLiteral("24.1234567"));
        dialog.accept();
        EXPECT_EQ(command.width, 6000);
        EXPECT_EQ(command.height, 0);
    }
    EXPECT_EQ(QSettings().value(QStringLiteral("convert/flength")).toString(), QStringLiteral("24.1235"));
    EXPECT_EQ(QSettings().value(QStringLiteral("convert/calib_type")).toInt(), 1);
    CmdConvert command(scene_, nullptr);
    ConvertDialog dialog(command, nullptr);
    EXPECT_EQ(command.calib_type, int(CmdConvert::Australis));
    EXPECT_EQ(command.width, 6000);
    EXPECT_DOUBLE_EQ(command.flength, 24.1235);
    EXPECT_EQ(combo(dialog)->currentText(), QStringLiteral("Australis"));
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("editImageWidth"))->text(), QStringLiteral("6000"));
}

// An Australis file read while CalCam is chosen switches the form to Australis; a file the reader
// refuses says so and changes nothing.
TEST_F(ConvertDialogTest, ImportSwitchesTheFormat) {
    AustralisCamera camera;
    camera.width = 6000;
    camera.height = 4000;
    camera.pixelWidth = 0.0039;
    camera.pixelHeight = 0.0041;
    camera.C = 24.5;
    camera.XP = 0.0125;
    camera.K1 = -1.25e-4;
    camera.B1 = 1.5e-4;
    {
        std::ofstream file(path("camera.txt"), std::ios::binary);
        ASSERT_TRUE(writeAustralis(camera, file, "A"));
    }
    std::ofstream(path("bad.txt")) << "nothing of a camera\n";
    CmdConvert command(scene_, nullptr);
    command.k4 = 0.5;
    ConvertDialog dialog(command, nullptr);
    combo(dialog)->setCurrentIndex(combo(dialog)->findData(int(CmdConvert::CalCam)));
    const QString australis = QStringLiteral("Australis Camera Parameters (*.txt)");

    ui_.files = {QString::fromStdString(path("bad.txt"))};
    ui_.filters = {australis};
    dialog.onImport();
    ASSERT_EQ(ui_.warnings.size(), 1u);
    EXPECT_EQ(ui_.warnings[0], QStringLiteral("Can't load data\ncan't read ") +
                                   QString::fromStdString(path("bad.txt")) +
                                   QStringLiteral(" as Australis camera parameters"));
    EXPECT_EQ(combo(dialog)->currentText(), QStringLiteral("CalCam"));
    EXPECT_EQ(command.width, 0);

    ui_.files = {QString::fromStdString(path("camera.txt"))};
    ui_.filters = {australis};
    dialog.onImport();
    EXPECT_EQ(ui_.warnings.size(), 1u);
    EXPECT_EQ(combo(dialog)->currentText(), QStringLiteral("Australis"));
    EXPECT_EQ(command.calib_type, int(CmdConvert::Australis));
    EXPECT_EQ(names(dialog).size(), 12);
    EXPECT_EQ(row(dialog, "Principal distance, mm")->text(1), QStringLiteral("24.5"));
    EXPECT_EQ(row(dialog, "Differential scaling B1")->text(1), QStringLiteral("0.00015"));
    EXPECT_EQ(dialog.findChild<QLineEdit*>(QStringLiteral("editImageWidth"))->text(), QStringLiteral("6000"));
    EXPECT_DOUBLE_EQ(command.k4, 0.0);

    // A cancelled chooser does nothing.
    dialog.onImport();
    EXPECT_EQ(ui_.warnings.size(), 1u);
}

}  // namespace
}  // namespace lens
