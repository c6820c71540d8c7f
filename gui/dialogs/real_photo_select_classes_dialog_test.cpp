// The class dialog over the dense cloud the monstree photos give, its ground classified: it offers
// exactly the classes the cloud's records hold.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include <QApplication>
#include <QImage>
#include <QTreeWidget>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "foundation/startup/test_paths.h"
#include "gui/dialogs/select_classes_dialog.h"
#include "gui/shell/shell_test_application.h"
#include "processing/dense/ground_classifier.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/real_photo_chain_test_util.h"

#ifndef LUMAK_SCREENSHOT_DIR
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace real_photo_select_classes_dialog_test {

// Checks the class dialog against the cloud itself. The ground classifier first writes classes
// into the dense points, the test collects the distinct ones, and the dialog is then opened on the
// same chunk. Classification has to come before the dialog is shown, or its rows would reflect the
// old classes.
TEST(RealPhotoSelectClassesDialog, MonstreeCloudOffersTheClassesItHolds) {
    if (!MonstreeChunk().complete())
        GTEST_SKIP() << "monstree photos not found in " << monstreeFolder();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(real_photo_chain::quarterDenseMonstreeChunk(chunk));
    const std::shared_ptr<DenseCloud> cloud = chunk->frame()->denseCloud();
    ASSERT_TRUE(cloud);
    GroundClassifier classifier;
    // The classifier's console output is swallowed; the capture has to be ended by the matching
    // call below.
    testing::internal::CaptureStdout();
    classifyGroundPoints(classifier, cloud.get(), nullptr);
    testing::internal::GetCapturedStdout();
    // The classes of the records, read here on their own.
    std::set<int> present;
    for (const DensePoint& p : cloud->points())
        present.insert(p.classByte & kDenseClassMask);
    ASSERT_FALSE(present.empty());

    shell_test::application();
    SelectClassesDialog dialog;
    dialog.chunk = chunk.get();
    dialog.show();
    // Lets pending events be handled before the rows are read and the window is grabbed.
    QApplication::processEvents();
    std::set<int> offered;
    const QTreeWidget& tree = *dialog.tree();
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        if (tree.topLevelItem(i)->flags() & Qt::ItemIsEnabled)
            offered.insert(tree.topLevelItem(i)->data(0, Qt::UserRole).toInt());
    EXPECT_EQ(offered, present);
    EXPECT_TRUE(
        dialog.grab().toImage().save(QString(LUMAK_SCREENSHOT_DIR) + "/selectclassesdialog_monstree.png"));
    dialog.reject();
}

}  // namespace real_photo_select_classes_dialog_test
