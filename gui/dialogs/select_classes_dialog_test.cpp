#include "gui/dialogs/select_classes_dialog.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QSet>
#include <QTimer>
#include <QTreeWidget>

#include "commands/batch_parameter.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/dense_cloud.h"
#include "document/workspace.h"
#include "foundation/startup/test_paths.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/point_class_counts.h"
#include "gui/shell/shell_test_application.h"
#include "processing/dense/ground_classifier.h"
#include "processing/dense/testing/rendered_scene.h"

namespace select_classes_dialog_test {

using Codes = std::set<int>;

std::shared_ptr<DenseCloud> cloudOf(const std::vector<std::uint8_t>& classBytes) {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1, 1, 1}, 1);
    for (const std::uint8_t c : classBytes) {
        DensePoint p;
        p.classByte = c;
        cloud->points().push_back(p);
    }
    cloud->insertNode("", 0, classBytes.size());
    cloud->updatePointCount();
    return cloud;
}

Codes itemCodes(const QTreeWidget& tree, bool enabled, bool checked) {
    Codes codes;
    for (int i = 0; i < tree.topLevelItemCount(); ++i) {
        const QTreeWidgetItem* item = tree.topLevelItem(i);
        if (bool(item->flags() & Qt::ItemIsEnabled) == enabled &&
            (!checked || item->checkState(0) == Qt::Checked))
            codes.insert(item->data(0, Qt::UserRole).toInt());
    }
    return codes;
}

void uncheck(QTreeWidget& tree, const Codes& codes) {
    for (int i = 0; i < tree.topLevelItemCount(); ++i)
        if (codes.count(tree.topLevelItem(i)->data(0, Qt::UserRole).toInt()))
            tree.topLevelItem(i)->setCheckState(0, Qt::Unchecked);
}

const Codes kSelectAll{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12};
const Codes kResetAll{1, 2, 3, 4, 5, 6, 7, 8, 9, 12};

enum class Kind { Select, Reset };
enum class Place { NoChunk, NoCloud, OneFrame, TwoFramesFirst, TwoFramesSecondActive };

TEST(PointClassesDialogs, EnabledAndCheckedItemsAndTheResultOfOk) {
    shell_test::application();
    const struct {
        const char* name;
        Kind kind;
        Place place;
        std::vector<std::uint8_t> classBytes;
        Codes preset;
        Codes unchecked;  // by the user before OK
        Codes enabled;
        Codes checkedOnShow;
        Codes result;
    } cases[] = {
        {"select all present", Kind::Select, Place::OneFrame, {1, 2, 2, 1}, {}, {}, {1, 2}, {1, 2}, {}},
        {"reset all present", Kind::Reset, Place::OneFrame, {1, 2, 2, 1}, {}, {}, {1, 2}, {1, 2}, {-1}},
        {"select without ground", Kind::Select, Place::OneFrame, {1, 2}, {}, {2}, {1, 2}, {1, 2}, {1}},
        {"reset without ground", Kind::Reset, Place::OneFrame, {1, 2}, {}, {2}, {1, 2}, {1, 2}, {1}},
        {"select none is all", Kind::Select, Place::OneFrame, {1, 2}, {}, {1, 2}, {1, 2}, {1, 2}, {}},
        {"reset none is none", Kind::Reset, Place::OneFrame, {1, 2}, {}, {1, 2}, {1, 2}, {1, 2}, {}},
        // The class is the low six bits: 0xC9 is Water; a removed point's record counts too.
        {"select preset",
         Kind::Select,
         Place::OneFrame,
         {1, 2, 6, 0xC9},
         {2, 6},
         {},
         {1, 2, 6, 9},
         {2, 6},
         {2, 6}},
        {"reset of a cloud of class 0 alone", Kind::Reset, Place::OneFrame, {0}, {}, {}, {}, {}, {}},
        {"select no chunk", Kind::Select, Place::NoChunk, {}, {}, {}, kSelectAll, kSelectAll, {}},
        {"select no cloud", Kind::Select, Place::NoCloud, {}, {3}, {}, kSelectAll, {3}, {3}},
        {"select several frames",
         Kind::Select,
         Place::TwoFramesFirst,
         {1},
         {},
         {},
         kSelectAll,
         kSelectAll,
         {}},
        {"reset no chunk", Kind::Reset, Place::NoChunk, {}, {}, {}, kResetAll, kResetAll, {-1}},
        {"reset no cloud",
         Kind::Reset,
         Place::NoCloud,
         {},
         {},
         {12},
         kResetAll,
         kResetAll,
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {"reset active frame", Kind::Reset, Place::TwoFramesSecondActive, {3}, {}, {}, {3}, {3}, {-1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        const std::shared_ptr<Chunk> chunk = workspace->createChunk();
        if (c.place == Place::TwoFramesFirst || c.place == Place::TwoFramesSecondActive)
            chunk->addFrame();
        if (c.place == Place::TwoFramesSecondActive) {
            chunk->setActiveFrame(1);
            chunk->frameAt(0)->setDenseCloud(cloudOf({1, 2}));
            chunk->frameAt(1)->setDenseCloud(cloudOf(c.classBytes));
        } else if (c.place != Place::NoCloud && c.place != Place::NoChunk) {
            chunk->frameAt(0)->setDenseCloud(cloudOf(c.classBytes));
        }
        std::unique_ptr<PointClassesDialog> dialog;
        if (c.kind == Kind::Select)
            dialog = std::make_unique<SelectClassesDialog>();
        else
            dialog = std::make_unique<ResetClassesDialog>();
        dialog->chunk = c.place == Place::NoChunk ? nullptr : chunk.get();
        dialog->classes = c.preset;
        dialog->show();
        QApplication::processEvents();
        EXPECT_EQ(itemCodes(*dialog->tree(), true, false), c.enabled);
        EXPECT_EQ(itemCodes(*dialog->tree(), true, true), c.checkedOnShow);
        EXPECT_EQ(itemCodes(*dialog->tree(), false, true), Codes{}) << "disabled items are unchecked";
        uncheck(*dialog->tree(), c.unchecked);
        dialog->accept();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(dialog->classes, c.result);
    }
}

TEST(PointClassesDialogs, FormAndASecondShowingKeepsDisabledItems) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    chunk->frameAt(0)->setDenseCloud(cloudOf({1, 2, 6}));

    SelectClassesDialog select;
    ResetClassesDialog reset;
    EXPECT_EQ(select.windowTitle(), "Select Point Classes");
    EXPECT_EQ(reset.windowTitle(), "Reset Point Classes");
    EXPECT_FALSE(select.windowFlags() & Qt::WindowContextHelpButtonHint);
    ASSERT_EQ(select.tree()->topLevelItemCount(), 11);
    ASSERT_EQ(reset.tree()->topLevelItemCount(), 10);
    EXPECT_EQ(select.tree()->topLevelItem(0)->text(0), "Created (never classified)");
    EXPECT_EQ(select.tree()->topLevelItem(10)->text(0), "Overlap Points");
    EXPECT_EQ(reset.tree()->topLevelItem(0)->text(0), "Unclassified");
    EXPECT_TRUE(select.tree()->isHeaderHidden());

    for (PointClassesDialog* dialog :
         {static_cast<PointClassesDialog*>(&select), static_cast<PointClassesDialog*>(&reset)}) {
        dialog->chunk = chunk.get();
        dialog->show();
        QApplication::processEvents();
        const QImage shot = dialog->grab().toImage();
        EXPECT_EQ(shot.size(), QSize(352, 300));
        QSet<QRgb> colours;
        for (int y = 0; y < shot.height(); y += 4)
            for (int x = 0; x < shot.width(); x += 4)
                colours.insert(shot.pixel(x, y));
        EXPECT_GT(colours.size(), 3) << "not blank";
        EXPECT_TRUE(shot.save(QString(LUMAK_SCREENSHOT_DIR) + "/" + dialog->objectName().toLower() + ".png"));
        dialog->reject();
        // Shown again without a cloud: what was disabled stays so, the rest follows the preset.
        dialog->chunk = nullptr;
        dialog->classes = {6};
        dialog->show();
        QApplication::processEvents();
        EXPECT_EQ(itemCodes(*dialog->tree(), true, false), (Codes{1, 2, 6}));
        EXPECT_EQ(itemCodes(*dialog->tree(), true, true), (Codes{6}));
        dialog->reject();
        EXPECT_EQ(dialog->classes, (Codes{6})) << "Cancel keeps the caller's set";
    }
}

TEST(PointClassesDialogs, ClassTextNamesTheSetInTableOrder) {
    const struct {
        Codes classes;
        const char* text;
    } cases[] = {
        {{}, "All"}, {{6, 2}, "Ground, Building"}, {{12, 0}, "Created (never classified), Overlap Points"},
        {{-1}, ""},  {{10, 11, 13, 9}, "Water"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pointClassesText(c.classes), c.text);
}

TEST(PointClassesDialogs, CountsClassBytesOverAnyStrideAndTail) {
    // 4-wide unrolling: lengths around it, the tail included.
    for (std::size_t n : {0u, 1u, 3u, 4u, 5u, 11u}) {
        SCOPED_TRACE(n);
        std::vector<DensePoint> points(n);
        point_classes::ClassCounts expected{};
        for (std::size_t i = 0; i < n; ++i) {
            points[i].classByte = std::uint8_t((i * 37 + 0x40 * (i % 4)) & 0xFF);
            ++expected[points[i].classByte & 0x3F];
        }
        point_classes::ClassCounts counts{};
        counts[5] = 1;  // added to, not replaced
        ++expected[5];
        point_classes::countClasses(points.data(), n, counts);
        EXPECT_EQ(counts, expected);
    }
}

// The reset command's dialog by name: over the workspace's active chunk, the set back in "classes".
TEST(PointClassesDialogs, ResetDialogByNameUsesTheActiveChunk) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->createChunk();
    const std::shared_ptr<Chunk> chunk = workspace->createChunk();
    workspace->setActiveChunk(chunk);
    chunk->frameAt(0)->setDenseCloud(cloudOf({2, 5}));
    const struct {
        Codes unchecked;
        QVariantList classes;
    } cases[] = {{{}, {-1}}, {{5}, {2}}};
    for (const auto& c : cases) {
        QVariantMap values{{"enabled", QVariantList{2, 5}}, {"classes", QVariantList{2, 5}}};
        Codes enabled;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            auto* tree = dialog->findChild<QTreeWidget*>("treeClasses");
            enabled = itemCodes(*tree, true, false);
            uncheck(*tree, c.unchecked);
            dialog->accept();
        });
        ASSERT_TRUE(named_dialogs::exec("ResetClassesDialog", values, {nullptr, workspace}));
        EXPECT_EQ(enabled, (Codes{2, 5}));
        EXPECT_EQ(values.value("classes").toList(), c.classes);
    }
}

// The dense cloud of the rendered scene (a box on a plane), its ground classified: the select
// dialog offers exactly the classes its records hold.
TEST(PointClassesDialogs, OnTheRenderedSceneOffersTheClassesTheCloudHolds) {
    shell_test::application();
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("lumak_class_dialog_" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const dense_testing::RenderedScene scene =
        dense_testing::renderSceneWithTrueCloud(folder.string(), 80, 0.01, 0.1);
    const std::shared_ptr<DenseCloud> cloud = scene.frame->denseCloud();
    ASSERT_TRUE(cloud);
    GroundClassifier classifier;
    classifier.scale = 1;
    classifier.cellSize = 0.5;
    classifier.maxDistance = 0.05;
    testing::internal::CaptureStdout();
    const bool classified = classifyGroundPoints(classifier, cloud.get(), nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(classified);
    Codes present;
    for (const DensePoint& p : cloud->points())
        present.insert(p.classByte & kDenseClassMask);
    EXPECT_TRUE(present.count(2)) << "ground found";
    EXPECT_GE(present.size(), 2u) << "the box stays above the ground";

    SelectClassesDialog dialog;
    dialog.chunk = scene.chunk.get();
    dialog.show();
    QApplication::processEvents();
    EXPECT_EQ(itemCodes(*dialog.tree(), true, false), present);
    EXPECT_TRUE(
        dialog.grab().toImage().save(QString(LUMAK_SCREENSHOT_DIR) + "/selectclassesdialog_scene.png"));
    dialog.reject();
    std::filesystem::remove_all(folder);
}

}  // namespace select_classes_dialog_test
