// The UV mapping dialog: its pages, pictures and ratios over an analysis, and its picture fitting.
#include "gui/dialogs/mesh_mapping_dialog.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QLabel>
#include <QRadioButton>
#include <QToolButton>

#include "commands/mesh_mapping.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "gui/dialogs/mesh_dialogs_test_util.h"

#ifndef LUMAK_SCREENSHOT_DIR
// Used when the build passes no directory: the page fault picture is then saved in the working
// directory.
#define LUMAK_SCREENSHOT_DIR "."
#endif

namespace mesh_mapping_dialog_test {

// The unit square in the plane z = 0 mapped onto the page (u = x, v = y) at the given scale of
// its UVs, vertex colours (10, 20, 30).
void addQuad(MeshModel& model, int32_t page, float uvScale = 1) {
    // Corners run counter-clockwise seen from +z, and the two faces share the diagonal from corner
    // 0 to corner 2. They split the square without overlapping.
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const std::array<int, 3>& face : {std::array<int, 3>{0, 1, 2}, std::array<int, 3>{0, 2, 3}}) {
        MeshFace f;
        MeshTexFace uv;
        for (int k = 0; k < 3; ++k) {
            MeshVertex v;
            v.x = corners[face[k]][0];
            v.y = corners[face[k]][1];
            v.z = 0;
            v.red = 10;
            v.green = 20;
            v.blue = 30;
            // The index is taken before the push, so it names the vertex about to be added.
            // Corners are not shared between faces: one quad adds six vertices and six UV
            // vertices, and a second call appends after the first without touching its indices.
            f.vertices[k] = static_cast<int32_t>(model.mesh().vertices.size());
            model.mesh().vertices.push_back(v);
            uv.texVertices[k] = static_cast<int32_t>(model.texMesh().texVertices.size());
            model.texMesh().texVertices.push_back(
                {corners[face[k]][0] * uvScale, corners[face[k]][1] * uvScale});
        }
        // The page belongs to the UV face, not to its vertices. Both face lists grow together, so
        // that entry i of one describes entry i of the other.
        uv.page = page;
        model.mesh().faces.push_back(f);
        model.texMesh().texFaces.push_back(uv);
    }
}

std::shared_ptr<Texture> solidTexture() {
    image<unsigned char> img(8, 8, 3);
    // A row holds 8 pixels of 3 bytes, hence 24 bytes. With one value in all of them the page is
    // the grey (100, 100, 100), which can't be mistaken for the quad's vertex colour (10, 20, 30).
    for (uint64_t y = 0; y < 8; ++y)
        for (uint64_t x = 0; x < 24; ++x)
            img.row(y)[x] = 100;
    auto texture = std::make_shared<Texture>();
    EXPECT_TRUE(texture->setImage(&img, 3));
    return texture;
}

// The mapping keeps a bare pointer to the model, so the caller's shared pointer has to stay alive
// while the mapping is used.
UIMeshMapping analysed(const std::shared_ptr<MeshModel>& model) {
    UIMeshMapping mapping;
    mapping.model = model.get();
    EXPECT_TRUE(mapping.analyze(nullptr));
    return mapping;
}

TEST(MeshMappingDialog, OnePageHasBothStepButtonsDisabled) {
    shell_test::application();
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    addQuad(*model, 0);
    const UIMeshMapping mapping = analysed(model);
    MeshMappingDialog d(mapping, nullptr);
    EXPECT_EQ(d.objectName(), "MeshMappingDialog");
    EXPECT_EQ(d.windowTitle(), "UV Mapping");
    EXPECT_EQ(d.size(), QSize(655, 458));
    EXPECT_EQ(d.pageLabel()->text(), "Page 1/1");
    EXPECT_FALSE(d.prevButton()->isEnabled());
    EXPECT_FALSE(d.nextButton()->isEnabled());
    // At scale 1 the two triangles cover the whole page once, which gives a fill of 100% and an
    // overlap of 0%. Lengths in UV equal those in space, so the smallest and largest scaling are
    // both 100%.
    EXPECT_EQ(d.fillLabel()->text(), "100%");
    EXPECT_EQ(d.overlapLabel()->text(), "0%");
    EXPECT_EQ(d.minLabel()->text(), "100%");
    EXPECT_EQ(d.maxLabel()->text(), "100%");
    EXPECT_TRUE(d.colorButton()->isChecked());
    // No texture was set, so the picture carries the vertex colours.
    EXPECT_EQ(d.mappingWindow()->image().pixelColor(1024, 1024), QColor(10, 20, 30));
    mesh_dialogs_test::expectScreenshot(d, "mesh_mapping_dialog.png");
    // Clicking the radio button alone must swap the picture; no call to updateImage is made here.
    // A spot covered by a single face shows green.
    d.overlapButton()->click();
    EXPECT_EQ(d.mappingWindow()->image().pixelColor(1024, 1024), QColor(0, 255, 0));
    // A direct call gets past the disabled button, so this checks that the method itself stops at
    // the last page.
    d.onNext();
    EXPECT_EQ(d.page(), 0);
}

TEST(MeshMappingDialog, StepsThroughThePages) {
    shell_test::application();
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    addQuad(*model, 0);
    // At half scale the quad covers 0.5 * 0.5 = 0.25 of page 1, which is where the 25% below comes
    // from. The two pages thus differ in their ratios.
    addQuad(*model, 1, 0.5f);
    model->setTexture(0, solidTexture());
    model->setTexture(1, solidTexture());
    const UIMeshMapping mapping = analysed(model);
    MeshMappingDialog dialog(mapping, nullptr);
    EXPECT_EQ(dialog.pageLabel()->text(), "Page 1/2");
    EXPECT_FALSE(dialog.prevButton()->isEnabled());
    EXPECT_TRUE(dialog.nextButton()->isEnabled());
    dialog.nextButton()->click();
    EXPECT_EQ(dialog.pageLabel()->text(), "Page 2/2");
    EXPECT_TRUE(dialog.prevButton()->isEnabled());
    EXPECT_FALSE(dialog.nextButton()->isEnabled());
    // Three significant digits, checked once against the analysis's own ratio and once as fixed
    // text, so neither a wrong ratio nor a wrong format can pass.
    EXPECT_EQ(dialog.fillLabel()->text(), QString::number(mapping.fillRatios[1] * 100, 'g', 3) + "%");
    EXPECT_EQ(dialog.fillLabel()->text(), "25%");
    dialog.scalingButton()->click();
    // QImage compares contents here, not addresses. The picture of page index 1 must appear, which
    // shows that the page chosen earlier is kept when the button changes.
    EXPECT_EQ(dialog.mappingWindow()->image(), MeshMappingDialog::imageOf(mapping.scalingImages[1]));
    mesh_dialogs_test::expectScreenshot(dialog, "mesh_mapping_dialog_scaling.png");
    dialog.prevButton()->click();
    EXPECT_EQ(dialog.page(), 0);
    // The scaling button stays checked across the page change, so stepping back shows page 0's
    // scaling picture and not its colours.
    EXPECT_EQ(dialog.mappingWindow()->image(), MeshMappingDialog::imageOf(mapping.scalingImages[0]));
    // The picture is the analysis's own pixels, row 0 the top edge.
    const QImage shown = dialog.mappingWindow()->image();
    // Different column and row numbers are used, so the two sides agree on which index comes
    // first.
    const unsigned char* pixel = mapping.scalingImages[0].pixel(5, 7);
    EXPECT_EQ(shown.pixelColor(5, 7), QColor(pixel[0], pixel[1], pixel[2]));
}

// A page whose texture does not decode is drawn in vertex colours, and the dialog says so below
// the picture of that page only, naming the page's file (or, for a page made in memory, just
// that it does not decode).
TEST(MeshMappingDialog, APageThatDoesNotDecodeIsNamedBelowItsPicture) {
    shell_test::application();
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    for (int32_t page = 0; page < 3; ++page)
        addQuad(*model, page);
    // Half of the encoded bytes is enough to make the decoding fail while the texture object
    // itself still exists.
    const std::string whole = solidTexture()->bytes;
    auto named = makeTexture(whole.substr(0, whole.size() / 2));
    named->origin = "member model0_1.png of /data/site.lkz";
    model->setTexture(0, solidTexture());
    model->setTexture(1, named);
    model->setTexture(2, makeTexture(whole.substr(0, whole.size() / 2)));
    // The capture has to surround the analysis, since the message is printed there and not by the
    // dialog. Only the page with an origin is reported on the console; the unnamed third page
    // prints nothing.
    testing::internal::CaptureStdout();
    const UIMeshMapping mapping = analysed(model);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't load texture page: member model0_1.png of /data/site.lkz does not decode\n");
    // One entry per page, in page order, and an empty one for a page that decoded.
    EXPECT_EQ(mapping.textureFaults,
              (std::vector<std::string>{"", "member model0_1.png of /data/site.lkz does not decode",
                                        "its texture does not decode"}));
    MeshMappingDialog dialog(mapping, nullptr);
    // The dialog is never shown, so isVisible would be false for the label in either state.
    // isVisibleTo asks whether it would appear along with the dialog.
    EXPECT_FALSE(dialog.faultLabel()->isVisibleTo(&dialog));
    // Page 0 has a texture that decodes, so its grey wins over the vertex colours.
    EXPECT_EQ(dialog.mappingWindow()->image().pixelColor(1024, 1024), QColor(100, 100, 100));
    dialog.nextButton()->click();
    EXPECT_TRUE(dialog.faultLabel()->isVisibleTo(&dialog));
    // The text counts pages from 1, so page index 1 reads as "Page 2".
    EXPECT_EQ(dialog.faultLabel()->text(),
              "Page 2 is drawn in vertex colors: member model0_1.png of /data/site.lkz does not decode");
    EXPECT_EQ(dialog.mappingWindow()->image().pixelColor(1024, 1024), QColor(10, 20, 30));
    dialog.resize(900, 700);
    EXPECT_TRUE(dialog.grab().toImage().save(QString(LUMAK_SCREENSHOT_DIR) + "/mesh_mapping_page_fault.png"));
    dialog.nextButton()->click();
    EXPECT_EQ(dialog.faultLabel()->text(), "Page 3 is drawn in vertex colors: its texture does not decode");
    dialog.prevButton()->click();
    // Two steps lead from the third page back to the first, where the note must hide again and not
    // keep the text of the last fault.
    dialog.prevButton()->click();
    EXPECT_FALSE(dialog.faultLabel()->isVisibleTo(&dialog));
}

TEST(MeshMappingDialog, FitKeepsTheAspectNeverEnlargesAndCentres) {
    struct Case {
        int W, H, w, h;
        QRect expected;
    };
    // The expected origins follow (W - 1) / 2 - w / 2 in whole numbers, with w the fitted width.
    // For 400 x 200 the picture shrinks to 200 x 200, so x = 199 - 100 = 99 and y = 99 - 100 = -1.
    // The 0 x 0 picture yields an empty rectangle.
    const std::vector<Case> cases = {
        {400, 200, 2048, 2048, QRect(99, -1, 200, 200)},        // height bound
        {200, 400, 2048, 2048, QRect(-1, 99, 200, 200)},        // width bound
        {3000, 3000, 2048, 2048, QRect(475, 475, 2048, 2048)},  // not enlarged
        {301, 101, 200, 100, QRect(50, 0, 200, 100)},           // its own size exactly
        {100, 100, 0, 0, QRect(49, 49, 0, 0)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MeshMappingWindow::fitRect(c.W, c.H, c.w, c.h), c.expected) << c.W << "x" << c.H;
}

}  // namespace mesh_mapping_dialog_test
