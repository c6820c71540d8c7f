// The UV mapping analysis: the four ratios and three pictures of known layouts, the guards against
// damaged mesh data, the hand-over to the mapping dialog.
#include "commands/mesh_mapping.h"

#include <array>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "commands/mesh_operations_test_util.h"
#include "document/products/texture.h"
#include "foundation/rainbow_color.h"

namespace mesh_mapping_test {

using mesh_operations_test::MeshOperationTest;

struct Corner {
    float x, y, z;
    float u, v;
};

// One vertex and one UV vertex per corner, faces of three corners each on the given page; vertex
// colours (10, 20, 30).
void addFace(MeshModel& model, const Corner (&corners)[3], int32_t page = 0) {
    MeshFace face;
    MeshTexFace uvFace;
    for (int k = 0; k < 3; ++k) {
        MeshVertex v;
        v.x = corners[k].x;
        v.y = corners[k].y;
        v.z = corners[k].z;
        v.red = 10;
        v.green = 20;
        v.blue = 30;
        face.vertices[k] = static_cast<int32_t>(model.mesh().vertices.size());
        model.mesh().vertices.push_back(v);
        uvFace.texVertices[k] = static_cast<int32_t>(model.texMesh().texVertices.size());
        model.texMesh().texVertices.push_back({corners[k].u, corners[k].v});
    }
    uvFace.page = page;
    model.mesh().faces.push_back(face);
    model.texMesh().texFaces.push_back(uvFace);
}

// The unit square in the plane z = 0 mapped onto the whole page (u = x, v = y).
void addUnitQuad(MeshModel& model, int32_t page = 0) {
    addFace(model, {{0, 0, 0, 0, 0}, {1, 0, 0, 1, 0}, {1, 1, 0, 1, 1}}, page);
    addFace(model, {{0, 0, 0, 0, 0}, {1, 1, 0, 1, 1}, {0, 1, 0, 0, 1}}, page);
}

using Rgb = std::array<int, 3>;

Rgb rgb(const unsigned char* pixel) {
    return {pixel[0], pixel[1], pixel[2]};
}

// The texel of a picture at (u, v); row 0 is v = 1.
Rgb at(const RgbPicture& picture, double u, double v) {
    const int n = UIMeshMapping::kGridSize;
    return rgb(picture.pixel(static_cast<int>(u * n), static_cast<int>((1 - v) * n)));
}

std::shared_ptr<Texture> solidTexture(unsigned char r, unsigned char g, unsigned char b) {
    image<unsigned char> img(8, 8, 3);
    for (uint64_t y = 0; y < 8; ++y)
        for (uint64_t x = 0; x < 8; ++x) {
            img.row(y)[3 * x] = r;
            img.row(y)[3 * x + 1] = g;
            img.row(y)[3 * x + 2] = b;
        }
    auto texture = std::make_shared<Texture>();
    EXPECT_TRUE(texture->setImage(&img, 3));
    return texture;
}

UIMeshMapping analysed(const std::shared_ptr<MeshModel>& model) {
    UIMeshMapping mapping;
    mapping.model = model.get();
    EXPECT_TRUE(mapping.analyze(nullptr));
    return mapping;
}

TEST(MeshMapping, UnitQuadFillsThePageOnceAtScalingOne) {
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    addUnitQuad(*model);
    const UIMeshMapping mapping = analysed(model);
    ASSERT_EQ(mapping.fillRatios.size(), 1u);
    // The ceiling rule draws every texel once, the shared diagonal included.
    EXPECT_EQ(mapping.fillRatios[0], 1.0);
    EXPECT_EQ(mapping.overlapRatios[0], 0.0);
    EXPECT_FLOAT_EQ(mapping.minScalings[0], 1.0);
    EXPECT_FLOAT_EQ(mapping.maxScalings[0], 1.0);
    for (const RgbPicture* picture :
         {&mapping.colorImages[0], &mapping.scalingImages[0], &mapping.overlapImages[0]}) {
        EXPECT_EQ(picture->width, 2048);
        EXPECT_EQ(picture->height, 2048);
        EXPECT_EQ(picture->pixels.size(), 2048u * 2048u * 3u);
    }
    // Without a texture the vertex colours; every texel green; the mean scaling in the ramp's middle.
    EXPECT_EQ(at(mapping.colorImages[0], 0.3, 0.6), (Rgb{10, 20, 30}));
    EXPECT_EQ(at(mapping.overlapImages[0], 0.3, 0.6), (Rgb{0, 255, 0}));
    const std::array<unsigned char, 3> middle = rainbowColor(0.5f);
    EXPECT_EQ(at(mapping.scalingImages[0], 0.7, 0.2), rgb(middle.data()));
}

TEST(MeshMapping, TexturedPageTakesItsColourFromTheTexture) {
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    addFace(*model, {{0, 0, 0, 0, 0}, {1, 0, 0, 0.5f, 0}, {0, 1, 0, 0, 0.5f}});
    model->setTexture(0, solidTexture(200, 40, 60));
    const UIMeshMapping mapping = analysed(model);
    EXPECT_EQ(at(mapping.colorImages[0], 0.1, 0.1), (Rgb{200, 40, 60}));
    EXPECT_EQ(at(mapping.colorImages[0], 0.8, 0.8), (Rgb{255, 255, 255}));
    EXPECT_EQ(at(mapping.overlapImages[0], 0.1, 0.1), (Rgb{0, 255, 0}));
    EXPECT_NEAR(mapping.fillRatios[0], 0.125, 1e-3);
}

TEST(MeshMapping, OverlappingTrianglesAreRedAndRaiseTheOverlapRatio) {
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    addUnitQuad(*model);
    // A second surface on the lower right half's UVs.
    addFace(*model, {{0, 0, 1, 0, 0}, {1, 0, 1, 1, 0}, {1, 1, 1, 1, 1}});
    const UIMeshMapping mapping = analysed(model);
    EXPECT_EQ(at(mapping.overlapImages[0], 0.8, 0.2), (Rgb{255, 0, 0}));
    EXPECT_EQ(at(mapping.overlapImages[0], 0.2, 0.8), (Rgb{0, 255, 0}));
    uint64_t once = 0, more = 0;
    const RgbPicture& overlap = mapping.overlapImages[0];
    for (int y = 0; y < overlap.height; ++y)
        for (int x = 0; x < overlap.width; ++x) {
            const Rgb c = rgb(overlap.pixel(x, y));
            once += c == Rgb{0, 255, 0};
            more += c == Rgb{255, 0, 0};
        }
    EXPECT_DOUBLE_EQ(mapping.overlapRatios[0], double(more) / double(once));
    EXPECT_DOUBLE_EQ(mapping.fillRatios[0], double(once) / (2048.0 * 2048.0));
    EXPECT_NEAR(mapping.overlapRatios[0], 1.0, 0.01);
}

TEST(MeshMapping, TriangleBelowTheAreaThresholdHasNoScalingValue) {
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    // A large triangle on the left UV half and a triangle of 1e-6 of its surface on the right.
    addFace(*model, {{0, 0, 0, 0, 0}, {1, 0, 0, 0.4f, 0}, {0, 1, 0, 0, 0.4f}});
    const float tiny = 1e-3f;
    addFace(*model, {{0, 0, 0, 0.6f, 0.6f}, {tiny, 0, 0, 1, 0.6f}, {0, tiny, 0, 0.6f, 1}});
    const UIMeshMapping mapping = analysed(model);
    EXPECT_EQ(at(mapping.scalingImages[0], 0.65, 0.65), (Rgb{255, 255, 255}));
    EXPECT_EQ(at(mapping.overlapImages[0], 0.65, 0.65), (Rgb{0, 255, 0}));
    EXPECT_NE(at(mapping.scalingImages[0], 0.1, 0.1), (Rgb{255, 255, 255}));
}

// Faces with damaged data: a page index far past the textures, a negative one, a UV that is not a
// number, an index past the UV array. Each is left out, nothing is read outside the arrays (ASan),
// and no page without faces divides by zero.
TEST(MeshMapping, DamagedFacesAndEmptyPagesAreGuarded) {
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    addUnitQuad(*model);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    addFace(*model, {{0, 0, 1, 0.5f, 0.5f}, {1, 0, 1, nan, 0}, {1, 1, 1, 1, 1}});
    addFace(*model, {{0, 0, 2, 0, 0}, {1, 0, 2, 1, 0}, {1, 1, 2, 1, 1}}, 2000000000);
    addFace(*model, {{0, 0, 3, 0, 0}, {1, 0, 3, 1, 0}, {1, 1, 3, 1, 1}}, -5);
    addFace(*model, {{0, 0, 4, 0, 0}, {1, 0, 4, 1, 0}, {1, 1, 4, 1, 1}});
    model->texMesh().texFaces.back().texVertices[1] = 1 << 30;
    UIMeshMapping probe;
    probe.model = model.get();
    ASSERT_EQ(probe.pageCount(), 1u);
    UIMeshMapping mapping = analysed(model);
    ASSERT_EQ(mapping.colorImages.size(), 1u);
    EXPECT_EQ(mapping.fillRatios[0], 1.0);
    EXPECT_EQ(mapping.overlapRatios[0], 0.0);
    EXPECT_FLOAT_EQ(mapping.maxScalings[0], 1.0);

    // Two textures: pages 0 and 1; page 1 has no face.
    model->setTexture(0, solidTexture(1, 2, 3));
    model->setTexture(1, solidTexture(1, 2, 3));
    ASSERT_EQ(probe.pageCount(), 2u);
    mapping = analysed(model);
    ASSERT_EQ(mapping.colorImages.size(), 2u);
    model->texMesh().texFaces[0].page = 1;
    model->texMesh().texFaces[1].page = 1;
    mapping = analysed(model);
    ASSERT_EQ(mapping.colorImages.size(), 2u);
    EXPECT_EQ(mapping.fillRatios[0], 0.0);
    for (const std::vector<double>* values :
         {&mapping.overlapRatios, &mapping.minScalings, &mapping.maxScalings})
        EXPECT_EQ((*values)[0], 0.0);
    EXPECT_EQ(at(mapping.scalingImages[0], 0.5, 0.5), (Rgb{255, 255, 255}));
    EXPECT_EQ(at(mapping.overlapImages[0], 0.5, 0.5), (Rgb{255, 255, 255}));
    EXPECT_EQ(mapping.fillRatios[1], 1.0);
}

class MeshMappingDialogTest : public MeshOperationTest {};

TEST_F(MeshMappingDialogTest, ApplicableOnlyWithOneUvFacePerFace) {
    EXPECT_FALSE(UIMeshMapping::isApplicable(nullptr));
    EXPECT_FALSE(UIMeshMapping::isApplicable(chunk));
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    setMesh(model);
    // Neither faces nor UV faces: one empty page, white, fill 0.
    ASSERT_TRUE(UIMeshMapping::isApplicable(chunk));
    std::vector<double> shownFills;
    ui->meshMappingEdit = [&](const UIMeshMapping& mapping) { shownFills = mapping.fillRatios; };
    EXPECT_TRUE(UIMeshMapping::showMapping(*ui, chunk));
    EXPECT_EQ(ui->dialogsShown, std::vector<QString>{"MeshMappingDialog"});
    EXPECT_EQ(shownFills, std::vector<double>{0.0});
    ui->dialogsShown.clear();
    UIMeshMapping empty = analysed(model);
    ASSERT_EQ(empty.fillRatios.size(), 1u);
    EXPECT_EQ(empty.fillRatios[0], 0.0);
    EXPECT_EQ(at(empty.colorImages[0], 0.5, 0.5), (Rgb{255, 255, 255}));
    addUnitQuad(*model);
    model->texMesh().texFaces.clear();
    EXPECT_FALSE(UIMeshMapping::isApplicable(chunk));
    EXPECT_FALSE(UIMeshMapping::showMapping(*ui, chunk));
    EXPECT_TRUE(ui->dialogsShown.empty());
    EXPECT_TRUE(ui->messages.empty());
}

}  // namespace mesh_mapping_test
