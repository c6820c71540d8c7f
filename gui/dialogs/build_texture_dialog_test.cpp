/*
 * Checks the texture dialog: how the mapping mode steers the other controls, which input is
 * refused, and what reaches the two tasks. Most tests hold the tasks themselves, show the dialog,
 * operate its controls and call accept directly. The last one runs the same dialog through the
 * seam and reads the results from the map. Task values have to be set before show, since that is
 * when the dialog loads them.
 */
#include "gui/dialogs/build_texture_dialog.h"

#include <gtest/gtest.h>

#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include "gui/dialogs/named_dialogs.h"
#include "gui/dialogs/processing_dialog_parts.h"
#include "gui/dialogs/processing_dialogs_test_util.h"
#include "gui/shell/dialog_test_hook.h"
#include "gui/shell/shell_test_application.h"
#include "tasks/task_build_texture.h"
#include "tasks/task_build_uv.h"

namespace build_texture_dialog_test {

using namespace processing_dialogs_test;

// Gives the texts in display order, so that a comparison also checks order and number.
QStringList itemTexts(const QComboBox& combo) {
    QStringList texts;
    for (int i = 0; i < combo.count(); ++i)
        texts << combo.itemText(i);
    return texts;
}

// Five cameras of which the first three are aligned, over two frames.
struct Fixture {
    // The application before the dialog member.
    QApplication& app = shell_test::application();
    // Declaration order matters here: the chunk needs the workspace, and the dialog comes last
    // because it borrows the chunk and both tasks. Destruction runs in reverse, so the dialog goes
    // first.
    std::shared_ptr<Workspace> workspace = Workspace::create();
    std::shared_ptr<Chunk> chunk = addChunk(*workspace, "Chunk 1", 5, 2, 3);
    TaskBuildUV uv;
    TaskBuildTexture texture;
    BuildTextureDialog dialog;

    Fixture() : dialog(nullptr) {
        dialog.chunk = chunk.get();
        dialog.uvTask = &uv;
        dialog.textureTask = &texture;
    }
};

// Starts in generic mode with values other than the usual ones, then changes to a single camera
// and accepts, which covers both states of the rows in one run.
TEST(BuildTextureDialog, ModesDecideTheCameraListTheCountAndTheBlendingRow) {
    Fixture f;
    f.uv.mapping_mode = 1;
    f.uv.texture_count = 4;
    f.texture.blending_mode = 2;
    f.dialog.show();
    EXPECT_EQ(itemTexts(*f.dialog.mappingCombo),
              (QStringList{"Generic", "Orthophoto", "Adaptive orthophoto", "Spherical", "Single camera"}));
    EXPECT_EQ(f.dialog.blendingCombo->currentText(), "Max intensity");
    // The task's 4 pages survive loading because the mode is generic.
    EXPECT_EQ(f.dialog.textureCountSpin->value(), 4);
    EXPECT_TRUE(f.dialog.textureCountSpin->isEnabled());
    EXPECT_EQ(f.dialog.textureCountSpin->minimum(), 1);
    // The dialog sets only the minimum; 99 is the spin box's own default.
    EXPECT_EQ(f.dialog.textureCountSpin->maximum(), 99);
    EXPECT_TRUE(f.dialog.blendingCombo->isVisible());
    EXPECT_FALSE(f.dialog.cameraCombo->isVisible());
    EXPECT_EQ(f.dialog.textureSizeEdit->text(), "4096");
    expectScreenshot(f.dialog, "build_texture_dialog.png");

    selectIndex(*f.dialog.mappingCombo, "Single camera");
    EXPECT_TRUE(f.dialog.cameraCombo->isVisible());
    EXPECT_TRUE(f.dialog.cameraLabel->isVisible());
    EXPECT_FALSE(f.dialog.blendingCombo->isVisible());
    EXPECT_FALSE(f.dialog.blendingLabel->isVisible());
    // Only the three aligned cameras of the five are listed.
    EXPECT_EQ(itemTexts(*f.dialog.cameraCombo), (QStringList{"IMG_1", "IMG_2", "IMG_3"}));
    EXPECT_EQ(f.dialog.cameraCombo->currentIndex(), 0);
    // Leaving the generic mode has reduced the 4 pages to 1.
    EXPECT_EQ(f.dialog.textureCountSpin->value(), 1);
    EXPECT_FALSE(f.dialog.textureCountSpin->isEnabled());
    expectScreenshot(f.dialog, "build_texture_dialog_single_camera.png");
    // The second entry is chosen, so that the key checked below cannot be the one selected by
    // default.
    f.dialog.cameraCombo->setCurrentIndex(1);
    f.dialog.textureSizeEdit->setText("2048");
    f.dialog.accept();
    EXPECT_EQ(f.dialog.result(), QDialog::Accepted);
    EXPECT_EQ(f.uv.mapping_mode, 4);
    EXPECT_EQ(f.uv.camera, std::uint32_t(f.chunk->cameraAt(1)->key()));
    EXPECT_EQ(f.uv.texture_count, 1);
    EXPECT_EQ(f.texture.texture_size, 2048);
    // Nothing was chosen in the frames group, and both frames of the chunk are returned.
    EXPECT_EQ(f.dialog.frames, (std::set<std::uint64_t>{0, 1}));
}

// Covers the page count limits in generic mode, and then a mode that uses all photos and a single
// page.
TEST(BuildTextureDialog, OtherModesStoreAllPhotosAndOnlyGenericCountsPages) {
    Fixture f;
    f.dialog.show();
    selectIndex(*f.dialog.mappingCombo, "Generic");
    // The spin box pulls values into its range: 150 becomes 99 and 0 becomes 1.
    f.dialog.textureCountSpin->setValue(150);
    EXPECT_EQ(f.dialog.textureCountSpin->value(), 99);
    f.dialog.textureCountSpin->setValue(0);
    EXPECT_EQ(f.dialog.textureCountSpin->value(), 1);
    // A count above 1 is set first, so that the drop to 1 under "Orthophoto" can be seen.
    f.dialog.textureCountSpin->setValue(7);
    selectIndex(*f.dialog.mappingCombo, "Orthophoto");
    EXPECT_EQ(f.dialog.textureCountSpin->value(), 1);
    EXPECT_FALSE(f.dialog.textureCountSpin->isEnabled());
    EXPECT_EQ(itemTexts(*f.dialog.cameraCombo), QStringList{"All photos"});
    EXPECT_FALSE(f.dialog.cameraCombo->isEnabled());
    EXPECT_TRUE(f.dialog.blendingCombo->isVisible());
    f.dialog.colorCorrectionCheck->setChecked(true);
    selectIndex(*f.dialog.blendingCombo, "Average");
    f.dialog.accept();
    EXPECT_EQ(f.uv.mapping_mode, 3);
    EXPECT_EQ(f.uv.camera, 0xffffffffu) << "-1: all photos";
    EXPECT_EQ(f.uv.texture_count, 1);
    EXPECT_EQ(f.texture.blending_mode, 0);
    EXPECT_TRUE(f.texture.color_correction);
}

// A size the texture task cannot use is refused; a mode the list lacks ("Keep uv" without UV)
// stays as the task had it.
TEST(BuildTextureDialog, UnusableSizeIsRefusedAndModesWithoutItemStay) {
    // The first two texts read as 0, and the others are 0 and negative as typed, so all four fall
    // below the minimum of 1. Each gets a fresh fixture, because the run ends with an accepted
    // dialog.
    for (const char* size : {"", "abc", "0", "-5"}) {
        SCOPED_TRACE(size);
        Fixture f;
        // Neither 0 without "Keep uv" nor blending mode 9 has an item, so both lists have no
        // current item after show.
        f.uv.mapping_mode = 0;
        f.texture.blending_mode = 9;
        f.dialog.show();
        EXPECT_EQ(f.dialog.mappingCombo->currentIndex(), -1);
        EXPECT_EQ(f.dialog.blendingCombo->currentIndex(), -1);
        f.dialog.textureSizeEdit->setText(size);
        // Collects the message boxes, so that the warning can be checked without a user to close
        // it.
        ScriptedDialogs boxes;
        f.dialog.accept();
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].text, "Texture size must be a positive number");
        EXPECT_EQ(boxes.boxes[0].icon, QMessageBox::Warning);
        EXPECT_TRUE(f.dialog.isVisible());
        // The task still has its default size, not the refused one.
        EXPECT_EQ(f.texture.texture_size, 4096);

        // 1 is the smallest size accepted. The dialog closes without a second message, and the
        // modes without items come through as they were.
        f.dialog.textureSizeEdit->setText("1");
        f.dialog.accept();
        EXPECT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(f.dialog.result(), QDialog::Accepted);
        EXPECT_EQ(f.texture.texture_size, 1);
        EXPECT_EQ(f.uv.mapping_mode, 0);
        EXPECT_EQ(f.texture.blending_mode, 9);
    }
}

// Single camera without an aligned camera offers no photo: the task's camera stays.
TEST(BuildTextureDialog, SingleCameraWithoutAlignedCamerasKeepsTheTasksCamera) {
    // Builds its own chunk, because the fixture has aligned cameras and this case needs none: the
    // last argument of addChunk is 0.
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = addChunk(*workspace, "Chunk 1", 2, 1, 0);
    TaskBuildUV uv;
    uv.mapping_mode = 4;
    // A number other than 0 and the "all photos" value, so that an overwrite by either would show.
    uv.camera = 7;
    TaskBuildTexture texture;
    BuildTextureDialog dialog;
    dialog.chunk = chunk.get();
    dialog.uvTask = &uv;
    dialog.textureTask = &texture;
    dialog.show();
    EXPECT_EQ(dialog.cameraCombo->count(), 0);
    dialog.accept();
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_EQ(uv.mapping_mode, 4);
    EXPECT_EQ(uv.camera, 7u);
}

// The map stands for what the command passes in. "Keep uv" is offered because of the fact given
// there, and mode 0 then has an item to select.
TEST(BuildTextureDialog, KeepUvIsOfferedWithUvAndTheSeamCarriesBothTasks) {
    shell_test::application();
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const std::shared_ptr<Chunk> chunk = addChunk(*workspace, "Chunk 1", 2, 1, 2);
    workspace->setActiveChunk(chunk);
    QVariantMap values{{"mapping_mode", 0},
                       {"texture_count", 1},
                       {"camera", qlonglong(chunk->cameraAt(0)->key())},
                       {"blending_mode", 3},
                       {"texture_size", 4096},
                       {"color_correction", false},
                       {"keep_uv_available", true},
                       {"frames", QVariantList()}};
    QStringList modes;
    // Starts as true, so that the check for false below also proves that the callback ran.
    bool framesShown = true;
    // The texts and the visibility are copied to locals, as the dialog no longer exists once exec
    // has returned.
    const ParameterDialogsAccepted user([&](QDialog& shown) {
        auto& dialog = static_cast<BuildTextureDialog&>(shown);
        modes = itemTexts(*dialog.mappingCombo);
        framesShown = dialog.framesGroup->isVisible();
        EXPECT_EQ(dialog.mappingCombo->currentText(), "Keep uv");
        dialog.textureSizeEdit->setText("8192");
    });
    ASSERT_TRUE(named_dialogs::exec("BuildTextureDialog", values, {nullptr, workspace}));
    // The five fixed modes and "Keep uv", which is added last.
    EXPECT_EQ(modes.size(), 6);
    EXPECT_EQ(modes.last(), "Keep uv");
    EXPECT_FALSE(framesShown);
    EXPECT_EQ(values.value("mapping_mode").toInt(), 0);
    EXPECT_EQ(values.value("texture_size").toInt(), 8192);
    // The -1 of "All photos" passes through the unsigned 32-bit field and so arrives as
    // 4294967295, not as a negative number.
    EXPECT_EQ(values.value("camera").toLongLong(), 0xffffffffLL);
    // With one frame the group is hidden, and that frame is still reported.
    EXPECT_EQ(values.value("frames"), QVariant(processing_dialogs::frameList({0})));
}

}  // namespace build_texture_dialog_test
