// The Exif table of the twelve monstree photos, loaded as the program loads them.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <QTreeWidget>

#include "lens/gui/dialogs/exif_data_dialog.h"
#include "lens/gui/lens_widget_test_util.h"
#include "lens/lens_document.h"

namespace lens {
namespace {

class RealPhotoExifTable : public LensWidgetTest {};

TEST_F(RealPhotoExifTable, MonstreePhotosShowTheirCamera) {
    const std::filesystem::path folder = std::filesystem::path(LUMAK_SHARED_DATA) / "monstree";
    // Machines without the photo folder skip the test; where the folder exists, the counts below
    // are strict.
    if (!std::filesystem::is_directory(folder))
        GTEST_SKIP() << "no monstree photos in " << LUMAK_SHARED_DATA;
    std::vector<std::string> paths;
    // A directory_iterator gives no fixed order, so the rows are checked for values the photos
    // share and their names are merely collected. The extension match is case-sensitive: "a.jpg"
    // would not be picked up.
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().extension() == ".JPG")
            paths.push_back(entry.path().string());
    ASSERT_EQ(paths.size(), 12u);
    LensDocument document;
    ASSERT_EQ(document.addPhotos(paths), 12);
    ExifDataDialog dialog(document, nullptr);
    QTreeWidget* tree = dialog.tree();
    // The assertion ends the test on a wrong count, because topLevelItem returns null past the
    // last row and the loop reads through that pointer.
    ASSERT_EQ(tree->topLevelItemCount(), 12);
    std::set<QString> names;
    for (int i = 0; i < 12; ++i) {
        const QTreeWidgetItem* row = tree->topLevelItem(i);
        SCOPED_TRACE(row->text(0).toStdString());
        names.insert(row->text(0));
        EXPECT_EQ(row->text(1), "1600x1200");
        EXPECT_EQ(row->text(5), "3.99");
        EXPECT_EQ(row->text(9), "28");
    }
    // The set drops duplicates, so twelve entries prove that no two rows show the same name.
    EXPECT_EQ(names.size(), 12u);
    document.clear();
}

}  // namespace
}  // namespace lens
