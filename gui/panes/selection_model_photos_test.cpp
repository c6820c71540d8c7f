#include "gui/panes/selection_model_photos.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "gui/panes/item_model_photos.h"
#include "gui/panes/photos_test_util.h"

namespace selection_model_photos_test {

using photos_test::PhotosDocument;
using photos_test::settle;

std::set<std::int32_t> documentSelection(const PhotosDocument& doc) {
    return doc.frame->selectedCameraKeys();
}

// Ten cameras c0 ... c9 (keys 0 to 9) listed in label order.
class SelectionModelPhotosTest : public testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 10; ++i)
            doc.addLabels({"c" + std::to_string(i)});
        model.sort(0, Qt::AscendingOrder);
        doc.show(scene);
        ASSERT_EQ(model.rowCount(), 10);
    }

    PhotosDocument doc;
    Scene scene;
    ItemModelPhotos model{&scene, nullptr, false};
    SelectionModelPhotos selection{&model, &scene};
};

TEST_F(SelectionModelPhotosTest, RowsSelectedInAViewSelectTheirCameras) {
    for (int row : {2, 4, 5})
        selection.select(model.index(row, 3), QItemSelectionModel::Select);
    EXPECT_EQ(documentSelection(doc), (std::set<std::int32_t>{2, 4, 5}));
    // Whole rows, whichever cell was clicked.
    EXPECT_TRUE(selection.isRowSelected(4, QModelIndex()));
    EXPECT_TRUE(selection.isSelected(model.index(4, 13)));
    EXPECT_EQ(selection.selectedCameraKeys(), (std::set<std::int32_t>{2, 4, 5}));

    selection.select(model.index(4, 0), QItemSelectionModel::Deselect);
    EXPECT_EQ(documentSelection(doc), (std::set<std::int32_t>{2, 5}));
    // The document's echo selects the same rows again and changes nothing.
    settle();
    EXPECT_EQ(selection.selectedCameraKeys(), (std::set<std::int32_t>{2, 5}));
    EXPECT_EQ(documentSelection(doc), (std::set<std::int32_t>{2, 5}));
}

TEST_F(SelectionModelPhotosTest, DocumentSelectionBecomesMaximalRowRanges) {
    selection.select(model.index(0, 0), QItemSelectionModel::Select);
    for (std::int32_t key : {1, 2, 3, 7})
        doc.chunk->camera(key)->setSelected(true);
    doc.chunk->camera(0)->setSelected(false);
    settle();
    const QItemSelection ranges = selection.selection();
    ASSERT_EQ(ranges.size(), 2);
    EXPECT_EQ(ranges[0].top(), 1);
    EXPECT_EQ(ranges[0].bottom(), 3);
    EXPECT_EQ(ranges[1].top(), 7);
    EXPECT_EQ(ranges[1].bottom(), 7);
    EXPECT_EQ(ranges[0].right(), 13);
    EXPECT_EQ(selection.selectedCameraKeys(), (std::set<std::int32_t>{1, 2, 3, 7}));

    // A camera the filter hides has no row: it stays selected in the document but is no key of
    // the pane's commands; a rebuilt model gets the remaining rows selected again.
    model.setCameraFilter({0, 1, 2, 3, 4, 5});
    settle();
    EXPECT_EQ(selection.selectedCameraKeys(), (std::set<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(documentSelection(doc), (std::set<std::int32_t>{1, 2, 3, 7}));
}

TEST_F(SelectionModelPhotosTest, WithoutAFrameNothingIsWritten) {
    doc.chunk->camera(6)->setSelected(true);
    settle();
    scene.setWorkspace(Workspace::create());
    settle();
    EXPECT_EQ(model.rowCount(), 0);
    EXPECT_FALSE(selection.hasSelection());
    // A change that reaches the document side without a listed frame selects nobody.
    selection.onSelectionChanged(QItemSelection(model.index(0, 0), model.index(3, 0)), QItemSelection());
    EXPECT_EQ(documentSelection(doc), (std::set<std::int32_t>{6}));
}

}  // namespace selection_model_photos_test
