// The close holes dialog: the slider starts at the preview's level, previews each change, and
// accepts or rejects the preview.
#include "gui/dialogs/close_holes_dialog.h"

#include <gtest/gtest.h>
#include <QSlider>

#include "commands/close_holes_preview.h"
#include "gui/dialogs/mesh_dialogs_test_util.h"
#include "processing/mesh/mesh_test_meshes.h"

namespace close_holes_dialog_test {

using mesh_dialogs_test::MeshDialogTest;

// The unit cube without its bottom: one hole of two triangles.
std::shared_ptr<MeshModel> openCube() {
    std::vector<mesh_fixtures::Corners> faces = mesh_fixtures::cubeFaces();
    faces.erase(faces.begin(), faces.begin() + 2);
    return mesh_fixtures::model(mesh_fixtures::cubeCorners(), faces);
}

TEST_F(MeshDialogTest, CloseHolesSliderPreviewsAndAcceptsOrRejects) {
    struct Case {
        const char* name;
        int level;
        bool accept;
        std::size_t faces;  // after the dialog
    };
    for (const Case& c : {Case{"accepted at all", 100, true, 12}, Case{"rejected", 100, false, 10},
                          Case{"accepted at none", 0, true, 10}}) {
        SCOPED_TRACE(c.name);
        settings->setValue("main/close_holes_level", 0);
        const std::shared_ptr<MeshModel> model = openCube();
        CmdCloseHoles holes;
        holes.setMesh(model.get());
        ASSERT_TRUE(holes.run(nullptr));
        CloseHolesPreview preview(holes, *settings);
        CloseHolesDialog dialog(preview, nullptr);
        EXPECT_EQ(dialog.windowTitle(), "Close Holes");
        EXPECT_EQ(dialog.slider()->value(), 0);
        EXPECT_EQ(model->mesh().faces.size(), 10u);
        dialog.slider()->setValue(100);
        EXPECT_EQ(model->mesh().faces.size(), 12u);  // previewed
        EXPECT_EQ(preview.level(), 100);
        dialog.slider()->setValue(c.level);
        if (c.accept)
            dialog.accept();
        else
            dialog.reject();
        EXPECT_EQ(model->mesh().faces.size(), c.faces);
        EXPECT_EQ(settings->value("main/close_holes_level").toInt(), c.accept ? c.level : 0);
        // An accepted closing is the one edit; the previews left none.
        EXPECT_EQ(model->canUndo(), c.accept && c.faces > 10);
    }
}

TEST_F(MeshDialogTest, CloseHolesDialogStartsAtTheStoredLevel) {
    settings->setValue("main/close_holes_level", 70);
    const std::shared_ptr<MeshModel> model = openCube();
    CmdCloseHoles holes;
    holes.setMesh(model.get());
    ASSERT_TRUE(holes.run(nullptr));
    CloseHolesPreview preview(holes, *settings);
    CloseHolesDialog dialog(preview, nullptr);
    EXPECT_EQ(dialog.slider()->value(), 70);
    // The only hole is the largest, closed at 100 only.
    EXPECT_EQ(model->mesh().faces.size(), 10u);
    mesh_dialogs_test::expectScreenshot(dialog, "close_holes_dialog.png");
}

}  // namespace close_holes_dialog_test
