#include "lens/gui/dialogs/exif_data_dialog.h"

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

#include "foundation/image_properties.h"
#include "lens/gui/lens_widget_test_util.h"
#include "lens/lens_document.h"

namespace lens {
namespace {

class ExifDataDialogTest : public LensWidgetTest {};

LensPhotoPtr photoWith(const std::string& path, float exposure) {
    auto photo = std::make_shared<LensPhoto>();
    photo->path = path;
    setImageProperty(photo->meta, kWidthKey, 4000);
    setImageProperty(photo->meta, kHeightKey, 3000);
    photo->meta[ImageKey::ExposureTime] = TypedValue::fromFloat(exposure);
    return photo;
}

QStringList column(const QTreeWidget& tree, int c) {
    QStringList texts;
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        texts << tree.topLevelItem(i)->text(c);
    return texts;
}

TEST_F(ExifDataDialogTest, NoPhotosShowOnlyTheHeader) {
    LensDocument document;
    ExifDataDialog dialog(document, nullptr);
    EXPECT_EQ(dialog.windowTitle(), "EXIF Information");
    EXPECT_EQ(dialog.windowFlags() & Qt::WindowContextHelpButtonHint, 0);
    QTreeWidget* tree = dialog.tree();
    EXPECT_EQ(tree->objectName(), "treePhotos");
    EXPECT_EQ(tree->topLevelItemCount(), 0);
    QStringList headers;
    for (int c = 0; c < tree->columnCount(); ++c)
        headers << tree->headerItem()->text(c);
    EXPECT_EQ(headers,
              QStringList({"Photo", "Size", "Date & time", "Make", "Model", "Focal length", "Aperture", "ISO",
                           "Shutter", "35mm focal", "Sensor X res", "Sensor Y res"}));
    auto* close = dialog.findChild<QPushButton*>("buttonClose");
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->isDefault());
    dialog.show();
    QTest::mouseClick(close, Qt::LeftButton);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
}

// The cells of one photo with every key, of one with none, and the focal-plane resolution of 5000
// per inch as loading normalises it.
TEST_F(ExifDataDialogTest, CellTextsOfThePhotosValues) {
    LensPhoto full;
    full.path = "/photos/a/IMG_1.JPG";
    setImageProperty(full.meta, kWidthKey, 1600);
    setImageProperty(full.meta, kHeightKey, 1200);
    full.meta[ImageKey::DateTime] = TypedValue::fromString("2026:03:07 09:05:03");
    full.meta[ImageKey::Make] = TypedValue::fromString("Maker");
    full.meta[ImageKey::Model] = TypedValue::fromString("Model 7");
    full.meta[ImageKey::FocalLength] = TypedValue::fromFloat(3.99f);
    full.meta[ImageKey::FNumber] = TypedValue::fromFloat(5.6f);
    full.meta[ImageKey::ISOSpeedRatings] = TypedValue::fromInt(200);
    full.meta[ImageKey::ExposureTime] = TypedValue::fromFloat(1.0f / 250);
    full.meta[ImageKey::FocalLengthIn35mmFilm] = TypedValue::fromInt(28);
    ImageProperties loaded = full.meta;
    loaded[ImageKey::FocalPlaneXResolution] = TypedValue::fromFloat(5000.0f);
    loaded[ImageKey::FocalPlaneYResolution] = TypedValue::fromFloat(0.0f);
    loaded[ImageKey::FocalPlaneResolutionUnit] = TypedValue::fromInt(2);
    full.setMeta(loaded);
    EXPECT_EQ(ExifDataDialog::rowTexts(full),
              QStringList({"IMG_1.JPG", "1600x1200", "2026:03:07 09:05:03", "Maker", "Model 7", "3.99",
                           "F/5.6", "200", "1/250", "28", "196.85", ""}));

    LensPhoto bare;
    bare.path = "/photos/b.png";
    EXPECT_EQ(ExifDataDialog::rowTexts(bare),
              QStringList({"b.png", "0x0", "", "", "", "", "", "", "", "", "", ""}));

    const struct {
        float exposure;
        const char* text;
    } shutters[] = {{1.0f / 250, "1/250"}, {0.5f, "1/2"}, {0.6f, "1/1.66667"}, {0.61f, "0.61"}, {2.0f, "2"}};
    for (const auto& s : shutters)
        EXPECT_EQ(ExifDataDialog::rowTexts(*photoWith("p", s.exposure))[8], s.text) << s.exposure;
}

// One row per photo over all groups; a click on a header sorts by that column's text, a second
// click the other way.
TEST_F(ExifDataDialogTest, RowsOfAllGroupsSortedByTheClickedColumn) {
    LensDocument document;
    document.groups = {std::make_shared<LensGroup>(), std::make_shared<LensGroup>()};
    document.groups[0]->photos = {photoWith("/p/c.jpg", 0.5f), photoWith("/p/a.jpg", 2.0f)};
    document.groups[1]->photos = {photoWith("/p/b.jpg", 1.0f / 250)};
    ExifDataDialog dialog(document, nullptr);
    dialog.show();
    QTreeWidget* tree = dialog.tree();
    ASSERT_EQ(tree->topLevelItemCount(), 3);

    QHeaderView* header = tree->header();
    const int shutter = 8;
    auto clickHeader = [&](int section) {
        header->setOffsetToSectionPosition(section);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                          QPoint(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                                 header->height() / 2));
    };
    clickHeader(shutter);
    const QStringList first = column(*tree, shutter);
    clickHeader(shutter);
    const QStringList second = column(*tree, shutter);
    // Text order: "1/2" < "1/250" < "2".
    const QStringList ascending = {"1/2", "1/250", "2"};
    const QStringList descending = {"2", "1/250", "1/2"};
    EXPECT_TRUE((first == ascending && second == descending) || (first == descending && second == ascending))
        << first.join(",").toStdString() << " then " << second.join(",").toStdString();
    EXPECT_EQ(header->sortIndicatorSection(), shutter);

    clickHeader(0);
    const QStringList names = column(*tree, 0);
    EXPECT_TRUE(names == QStringList({"a.jpg", "b.jpg", "c.jpg"}) ||
                names == QStringList({"c.jpg", "b.jpg", "a.jpg"}));

    header->setOffset(0);
    expectScreenshot(dialog, QStringLiteral("exif_data_dialog"),
                     QSize(ExifDataDialog::kWidth, ExifDataDialog::kHeight));
}

}  // namespace
}  // namespace lens
