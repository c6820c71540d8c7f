// The close holes dialog: the slider starts at the stored level, previews each change by hiding
// and showing the appended patches, and accepts or rejects the preview.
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

// Three bottomless boxes apart whose holes have the areas 1, 7 and 2 (in that order), each closed
// by two triangles; 30 faces. With texture coordinates when asked.
std::shared_ptr<MeshModel> threeHoles(bool textured) {
    std::vector<vector3f> positions;
    std::vector<mesh_fixtures::Corners> faces;
    int32_t base = 0;
    float x = 0;
    for (const float area : {1.0f, 7.0f, 2.0f}) {
        const float side = std::sqrt(area);
        for (const vector3f& c : mesh_fixtures::cubeCorners())
            positions.push_back(vector3f{x + c.x * side, c.y * side, c.z});
        const std::vector<mesh_fixtures::Corners> cube = mesh_fixtures::cubeFaces();
        for (std::size_t i = 2; i < cube.size(); ++i)
            faces.push_back({cube[i].a + base, cube[i].b + base, cube[i].c + base});
        base += 8;
        x += side + 1;
    }
    const std::shared_ptr<MeshModel> model = mesh_fixtures::model(positions, faces);
    if (textured) {
        model->texMesh().texVertices.resize(3);
        model->texMesh().texFaces.resize(model->mesh().faces.size());
    }
    return model;
}

struct Counts {
    std::size_t faces, texFaces, texVertices;
    bool operator==(const Counts& o) const {
        return faces == o.faces && texFaces == o.texFaces && texVertices == o.texVertices;
    }
};

Counts counts(const MeshModel& model) {
    return {model.mesh().faces.size(), model.texMesh().texFaces.size(), model.texMesh().texVertices.size()};
}

// The appended faces without the hidden bit.
std::size_t shownPatchFaces(const MeshModel& model, std::size_t base) {
    std::size_t shown = 0;
    for (std::size_t i = base; i < model.mesh().faces.size(); ++i) {
        const std::int32_t flags = model.mesh().faces[i].flags;
        EXPECT_EQ((flags & 1) != 0, (flags & 2) == 0) << "the patch faces shown are selected, the hidden not";
        shown += (flags & 2) == 0;
    }
    return shown;
}

TEST(CloseHoles, TriangleAreaInSinglePrecision) {
    using v = vector3f;
    EXPECT_EQ(triangleArea(v{0, 0, 0}, v{1, 0, 0}, v{0, 1, 0}), 0.5f);
    EXPECT_EQ(triangleArea(v{0, 0, 0}, v{2, 0, 0}, v{5, 0, 0}), 0.0f);
    EXPECT_EQ(triangleArea(v{0, 0, 0}, v{2, 0, 0}, v{0, 0, 3}), 3.0f);
}

TEST_F(MeshDialogTest, CloseHolesLevelsCloseTheSmallestHolesWithinTheBudget) {
    // Budget 1.01 x 10 x (level / 100)^2 against the sorted areas 1, 2, 7.
    struct Case {
        int level;
        std::size_t shown;
    };
    for (const bool textured : {false, true}) {
        SCOPED_TRACE(textured ? "textured" : "untextured");
        settings->setValue("main/close_holes_level", 0);
        const std::shared_ptr<MeshModel> model = threeHoles(textured);
        const Counts before = counts(*model);
        CmdCloseHoles holes;
        holes.setMesh(model.get());
        ASSERT_TRUE(holes.run(nullptr));
        CloseHolesPreview preview(holes, *settings);
        CloseHolesDialog dialog(preview, nullptr);
        // Every patch is appended at once: 6 faces, and for a textured mesh one (0, 0) texture
        // vertex with a texture face per appended face.
        const Counts during{36, textured ? 36u : 0u, textured ? 4u : 0u};
        EXPECT_TRUE(counts(*model) == during);
        for (const Case& c : {Case{60, 4}, Case{50, 2}, Case{100, 6}, Case{0, 0}, Case{60, 4}}) {
            SCOPED_TRACE(c.level);
            dialog.slider()->setValue(c.level);
            EXPECT_EQ(shownPatchFaces(*model, 30), c.shown);
            EXPECT_EQ(preview.closedFaceCount(c.level), 30 + c.shown);
            EXPECT_TRUE(counts(*model) == during) << "only the hidden bits change";
        }
        EXPECT_FALSE(model->canUndo());
        dialog.reject();
        EXPECT_TRUE(counts(*model) == before);
        EXPECT_FALSE(model->canUndo());
        EXPECT_EQ(settings->value("main/close_holes_level").toInt(), 0);
    }
}

TEST_F(MeshDialogTest, CloseHolesAcceptAddsTheClosedFacesAsOneEdit) {
    for (const bool textured : {false, true}) {
        SCOPED_TRACE(textured ? "textured" : "untextured");
        settings->setValue("main/close_holes_level", 30);
        const std::shared_ptr<MeshModel> model = threeHoles(textured);
        const Counts before = counts(*model);
        CmdCloseHoles holes;
        holes.setMesh(model.get());
        ASSERT_TRUE(holes.run(nullptr));
        CloseHolesPreview preview(holes, *settings);
        CloseHolesDialog dialog(preview, nullptr);
        EXPECT_EQ(dialog.slider()->value(), 30);
        dialog.slider()->setValue(60);
        dialog.accept();
        // The holes of area 1 and 2 are closed, visible and selected.
        ASSERT_EQ(model->mesh().faces.size(), 34u);
        for (std::size_t i = 30; i < 34; ++i)
            EXPECT_EQ(model->mesh().faces[i].flags, 1) << i;
        EXPECT_EQ(model->texMesh().texFaces.size(), textured ? 34u : 0u);
        EXPECT_EQ(model->texMesh().texVertices.empty(), !textured);
        EXPECT_EQ(settings->value("main/close_holes_level").toInt(), 60);
        ASSERT_TRUE(model->undo());
        EXPECT_EQ(model->mesh().faces.size(), before.faces);
        EXPECT_FALSE(model->canUndo());
    }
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
        EXPECT_EQ(model->mesh().faces.size(), 12u);
        EXPECT_EQ(shownPatchFaces(*model, 10), 0u);
        dialog.slider()->setValue(100);
        EXPECT_EQ(shownPatchFaces(*model, 10), 2u);  // previewed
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
    // The only hole needs 1 of the budget 1.01 x 0.49.
    EXPECT_EQ(shownPatchFaces(*model, 10), 0u);
    mesh_dialogs_test::expectScreenshot(dialog, "close_holes_dialog.png");
    dialog.reject();
}

// Without a mesh the slider still moves, OK only stores the level and Cancel does nothing.
TEST_F(MeshDialogTest, CloseHolesWithoutAMeshStoresTheLevelOnly) {
    settings->setValue("main/close_holes_level", 30);
    CmdCloseHoles holes;
    CloseHolesPreview preview(holes, *settings);
    CloseHolesDialog dialog(preview, nullptr);
    dialog.slider()->setValue(45);
    dialog.accept();
    EXPECT_EQ(settings->value("main/close_holes_level").toInt(), 45);
}

}  // namespace close_holes_dialog_test
