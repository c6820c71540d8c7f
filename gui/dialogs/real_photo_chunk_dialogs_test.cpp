// The monstree photos in two aligned halves, merged through the merge chunks dialog, optimised
// with the parameters picked in the optimise dialog and masked from files through the import
// masks dialog: the commands as the user runs them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include "commands/command.h"
#include "commands/command_types.h"
#include "commands/headless_ui_services.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/images/stored_images.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/workspace.h"
#include "exports/export_tasks.h"
#include "foundation/image.h"
#include "gui/dialogs/camera_scope_dialog_parts.h"
#include "gui/dialogs/import_masks_dialog.h"
#include "gui/dialogs/import_mesh_dialog.h"
#include "gui/dialogs/merge_chunks_dialog.h"
#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/optimize_cameras_dialog.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/shell_test_application.h"
#include "processing/align/camera_block_loading.h"
#include "processing/align/camera_block_tracks.h"
#include "processing/sfm/camera_block.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"
#include "tasks/real_photo_chain_test_util.h"

namespace real_photo_chunk_dialogs_test {

using processing_dialogs_test::selectIndex;

// The headless services with the real dialogs behind the seam.
class DialogServices : public HeadlessUiServices {
public:
    using HeadlessUiServices::HeadlessUiServices;
    // The name is recorded before the dialog runs, so a cancelled one is listed too. A true result
    // lets the command go on with the edited values.
    bool execDialog(const QString& dialogName, QVariantMap& values) override {
        dialogsShown.push_back(dialogName);
        return named_dialogs::exec(dialogName, values, {nullptr, workspace()});
    }
};

// While it lives, the user edits each modal dialog as it opens and presses OK.
class User {
public:
    // A modal exec() blocks the command that opened it but runs an event loop of its own, so a
    // timer started beforehand still fires and can reach the dialog from inside.
    explicit User(std::function<void(QDialog&)> edit) : edit_(std::move(edit)) {
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            // Compared through a guarded pointer: the next dialog may be made where the last one
            // stood, and would otherwise wait unanswered.
            if (!dialog || !dialog->isVisible() || dialog == last_.data())
                return;
            // Set before the edit, so that a later tick skips this dialog even if the edit
            // processes events or the dialog stays open after accept().
            last_ = dialog;
            edit_(*dialog);
            dialog->accept();
        });
        timer_.start(10);
    }

private:
    std::function<void(QDialog&)> edit_;
    QPointer<QDialog> last_;
    // Declared last and so destroyed first: no tick can reach edit_ or last_ once they are gone.
    QTimer timer_;
};

// Loads a new block from the chunk on each call, so the result reflects what the chunk stores at
// that moment and not what a command held in memory. Called before and after the optimisation, it
// gives comparable numbers.
double rmsError(const std::shared_ptr<Chunk>& chunk) {
    CameraBlock block;
    loadCameras(block, chunk, chunk->cameraKeys());
    loadPoints(block, chunk);
    return block.rmsError();
}

// The mask of a photo: its left half masked out.
bool writeHalfMask(const std::string& path, std::size_t width, std::size_t height) {
    image<unsigned char> mask(width, height, 1);
    mask.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    // One byte per pixel, row after row. With a width of 1600, columns 0 to 799 become 0 (masked)
    // and columns 800 to 1599 become 255.
    for (std::size_t y = 0; y < height; ++y)
        for (std::size_t x = 0; x < width; ++x)
            mask.data[y * width + x] = x < width / 2 ? 0 : 255;
    return saveImage(path, mask);
}

TEST(RealPhotoChunkDialogs, MonstreeHalvesMergedOptimizedAndMaskedThroughTheDialogs) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    shell_test::application();
    // The split relies on twelve paths: six go to each half, as the camera counts asserted below
    // expect.
    const std::vector<std::string> north(files.begin(), files.begin() + 6);
    const std::vector<std::string> south(files.begin() + 6, files.end());
    std::shared_ptr<Chunk> first;
    std::shared_ptr<Chunk> second;
    // A fatal assertion inside a helper only leaves that helper. The macro ends the test as well,
    // so the chunk is not used when building it failed.
    ASSERT_NO_FATAL_FAILURE(
        real_photo_chain::buildMonstreeChunk(north, real_photo_chain::MonstreeStage::Aligned, first));
    ASSERT_NO_FATAL_FAILURE(
        real_photo_chain::buildMonstreeChunk(south, real_photo_chain::MonstreeStage::Aligned, second));
    ASSERT_EQ(first->alignedCameraCount(), 6u);
    ASSERT_EQ(second->alignedCameraCount(), 6u);
    first->setLabel("North");
    second->setLabel("South");
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setLoaded(true);
    ASSERT_TRUE(workspace->addChunk(first));
    ASSERT_TRUE(workspace->addChunk(second));
    workspace->setActiveChunk(first);

    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Settings go to a file in the temporary folder, which keeps the user's own out of the test.
    // The folder is declared first and therefore outlives the object that writes into it.
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    DialogServices ui(settings);
    ui.setWorkspace(workspace);
    ui.setActiveChunk(first);
    std::vector<std::string> rows;
    // One user serves all three commands and tells the dialogs apart by object name, which the
    // static casts depend on. It captures locals by reference, so those have to be declared before
    // it. A dialog with another name would be accepted unedited and show up in the final list of
    // dialogs.
    const User user([&](QDialog& shown) {
        const QString name = shown.objectName();
        if (name == "MergeChunksDialog") {
            // Both halves are referenced from the photos' GPS, so both start checked.
            auto& dialog = static_cast<MergeChunksDialog&>(shown);
            EXPECT_EQ(dialog.checkedKeys(), (std::set<std::int32_t>{first->key(), second->key()}));
            for (int i = 0; i < dialog.chunkTree()->topLevelItemCount(); ++i)
                rows.push_back(dialog.chunkTree()->topLevelItem(i)->text(0).toStdString());
            dialog.denseCloudsBox()->setChecked(false);
        } else if (name == "OptimizeCamerasDialog") {
            auto& dialog = static_cast<OptimizeCamerasDialog&>(shown);
            EXPECT_TRUE(dialog.checkFitF->isEnabled());
            // These two changes differ from what the dialog opened with or make sure of it; the
            // values stored under "optimize/" are checked against them below.
            dialog.checkFitP1P2->setChecked(false);
            dialog.checkFitK4->setChecked(true);
        } else if (name == "ImportMasksDialog") {
            auto& dialog = static_cast<ImportMasksDialog&>(shown);
            selectIndex(*dialog.comboSource, "From File");
            // The template has to agree with the file names written further down: each photo's
            // name followed by "_mask.png".
            dialog.editTemplate->setText("{filename}_mask.png");
            dialog.applyButtons->all->setChecked(true);
        }
    });

    const std::shared_ptr<AbstractCommand> merge = createCommand(CommandType::MergeChunks, ui);
    ASSERT_TRUE(merge->execDocument(workspace));
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(rows, (std::vector<std::string>{"North (6 cameras) [R]", "South (6 cameras) [R]"}));
    // The merge adds a chunk and keeps its sources, so two become three and the new one stands at
    // index 2, with 6 + 6 cameras.
    ASSERT_EQ(workspace->chunkCount(), 3u);
    const std::shared_ptr<Chunk> merged = workspace->chunk(2);
    ASSERT_EQ(merged->cameraCount(), 12u);
    workspace->setActiveChunk(merged);
    ui.setActiveChunk(merged);

    // Measured before the command runs, because the optimisation changes the chunk in place. The
    // later comparison allows 1e-6 for rounding.
    const double before = rmsError(merged);
    const std::shared_ptr<AbstractCommand> optimize = createCommand(CommandType::OptimizeCameras, ui);
    testing::internal::CaptureStdout();
    const bool optimized = optimize->execChunk(merged);
    // The capture is ended before the result is asserted, so a failure neither leaves stdout
    // redirected nor loses the log, which becomes the failure message.
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(optimized) << log;
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_LE(rmsError(merged), before + 1e-6);
    EXPECT_EQ(merged->meta()->value("optimize/fit_k4", ""), "1");
    EXPECT_EQ(merged->meta()->value("optimize/fit_f", ""), "1");
    // A parameter left out of the fit is expected to have no key at all, rather than one with the
    // value "0".
    EXPECT_FALSE(merged->meta()->contains("optimize/fit_p1p2"));

    // One mask file beside no photo: named from each photo's file name in a folder of their own.
    ASSERT_TRUE(QDir(dir.path()).mkdir("masks"));
    const QString masks = dir.filePath("masks");
    for (const std::shared_ptr<Camera>& camera : merged->frame()->cameras())
        ASSERT_TRUE(writeHalfMask(
            (masks + "/").toStdString() + fileBaseName(camera->photo()->path()) + "_mask.png", 1600, 1200));
    // Queued before the command starts, since no user answers a file dialog here; the folder
    // stands for that answer.
    ui.fileAnswers.push_back({masks});
    const std::shared_ptr<AbstractCommand> import = createCommand(CommandType::ImportMasks, ui);
    testing::internal::CaptureStdout();
    const bool imported = import->execChunk(merged);
    const std::string importLog = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(imported) << importLog;
    EXPECT_TRUE(ui.messages.empty());
    for (const std::shared_ptr<Camera>& camera : merged->frame()->cameras()) {
        SCOPED_TRACE(camera->label());
        ASSERT_TRUE(camera->mask());
        // decodeImage() returns a bare pointer that the test takes ownership of.
        std::unique_ptr<image<unsigned char>> mask(camera->mask()->decodeImage());
        ASSERT_TRUE(mask);
        ASSERT_EQ(mask->width, 1600u);
        // Both samples lie in row 10. Column 100 is left of the middle at 800 and must be 0,
        // column 1500 is right of it and must be 255. This shows that the mask arrived neither
        // inverted nor mirrored.
        EXPECT_EQ(int(mask->data[10 * 1600 + 100]), 0);
        EXPECT_EQ(int(mask->data[10 * 1600 + 1500]), 255);
    }
    // Compares the whole list, so a dialog that is missing, repeated or out of order fails the
    // test.
    EXPECT_EQ(ui.dialogsShown,
              (std::vector<QString>{"MergeChunksDialog", "OptimizeCamerasDialog", "ImportMasksDialog"}));
}

// The model written as OBJ in UTM zone 32N less a shift comes back in place when the user names
// the same system and shift in the import mesh dialog.
TEST(RealPhotoChunkDialogs, MonstreeModelExportedInUtmWithAShiftComesBackThroughTheImportMeshDialog) {
    const std::vector<std::string> files = monstreePhotoPaths();
    if (files.empty())
        GTEST_SKIP() << "the 12 monstree photos were not found";
    shell_test::application();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The user picked the system before: it is among the recent ones the combo box offers.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32632");
    // QSettings without arguments uses the native format and user scope, so the path above has to
    // be set before this line. This store is separate from the settings.ini given to the services
    // below.
    QSettings().setValue("recentCRS", QStringList{QString::fromStdString(utm.toWkt())});
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        real_photo_chain::buildMonstreeChunk(files, real_photo_chain::MonstreeStage::Model, chunk));
    ASSERT_TRUE(chunk->hasFullReference());
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspace->setLoaded(true);
    ASSERT_TRUE(workspace->addChunk(chunk));
    workspace->setActiveChunk(chunk);
    // A copy, not a reference: the import replaces the chunk's model, and the old vertices are
    // needed for the comparison.
    const std::vector<MeshVertex> original = chunk->frame()->model()->mesh().vertices;
    ASSERT_GT(original.size(), 1000u);

    // The export gets the negated shift and the dialog the positive one. An easting of 500123 is
    // thus written as 123, and adding 500000 on import brings it back.
    const double typedShift[3] = {500000, 5000000, 100};
    TaskExportModel exported;
    exported.path = dir.filePath("model.obj").toStdString();
    exported.coordinates = utm;
    for (int i = 0; i < 3; ++i)
        exported.shift[std::size_t(i)] = -typedShift[i];
    testing::internal::CaptureStdout();
    const bool written = exported.applyToFrame(chunk->frame(), nullptr);
    ASSERT_TRUE(written) << testing::internal::GetCapturedStdout();
    // A streamed message is evaluated only when its assertion fails, so the line above ends the
    // capture on failure and this one ends it on success.
    testing::internal::GetCapturedStdout();

    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    DialogServices ui(settings);
    ui.setWorkspace(workspace);
    ui.setActiveChunk(chunk);
    ui.fileAnswers.push_back({QString::fromStdString(exported.path)});
    bool offered = false;
    const User user([&](QDialog& shown) {
        auto* dialog = dynamic_cast<ImportMeshDialog*>(&shown);
        // An assertion in this lambda returns from the lambda only. The failure is recorded, but
        // User still accepts the dialog and the test goes on, so the command is not left waiting.
        ASSERT_NE(dialog, nullptr);
        offered = dialog->comboCoordinates->isEnabled();
        const int item = dialog->comboCoordinates->findText("EPSG::32632", Qt::MatchContains);
        ASSERT_GE(item, 0);
        dialog->comboCoordinates->setCurrentIndex(item);
        // setCurrentIndex() does not emit activated(), which Qt keeps for picks by the user. It is
        // emitted by hand so that the dialog reacts as it would to a real pick.
        Q_EMIT dialog->comboCoordinates->activated(item);
        QLineEdit* edits[] = {dialog->editShiftX, dialog->editShiftY, dialog->editShiftZ};
        // QString::number() writes a double with six significant digits by default: 500000 stays
        // "500000", while 5000000 becomes "5e+06", which still reads as the same value. A shift
        // with more digits, such as 5000123, would be rounded here and needs a higher precision.
        for (int i = 0; i < 3; ++i)
            edits[i]->setText(QString::number(typedShift[i]));
    });
    const std::shared_ptr<AbstractCommand> import = createCommand(CommandType::ImportModel, ui);
    testing::internal::CaptureStdout();
    const bool imported = import->execChunk(chunk);
    const std::string log = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(imported) << log;
    // Set inside the lambda and tested out here, which also proves that the dialog was reached.
    EXPECT_TRUE(offered);
    EXPECT_TRUE(ui.messages.empty());
    EXPECT_EQ(ui.dialogsShown, std::vector<QString>{"ImportMeshDialog"});

    const std::vector<MeshVertex>& back = chunk->frame()->model()->mesh().vertices;
    // The vertices are compared index by index below, so the counts must agree first, and the file
    // has to keep their order.
    ASSERT_EQ(back.size(), original.size());
    // The largest absolute coordinate of the original sets the scale for the tolerance: with an
    // extent of 10, no coordinate may be off by 0.001 or more.
    float extent = 0;
    for (const MeshVertex& v : original)
        extent = std::max({extent, std::abs(v.x), std::abs(v.y), std::abs(v.z)});
    double worst = 0;
    // Keeps the largest deviation along a single axis over all vertices, so one misplaced vertex
    // is enough to fail; an average could hide it.
    for (std::size_t i = 0; i < back.size(); ++i)
        worst = std::max({worst, double(std::abs(back[i].x - original[i].x)),
                          double(std::abs(back[i].y - original[i].y)),
                          double(std::abs(back[i].z - original[i].z))});
    EXPECT_LT(worst, 1e-4 * extent);
}

}  // namespace real_photo_chunk_dialogs_test
