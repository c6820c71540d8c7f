/*
 * Renders a small scene into a temporary folder and checks the way from its photos to the textures
 * of the tile pages. preprocessTileImages writes the pyramid files and blendTileTextures gets
 * their paths, so the blending test calls them in that order. Appending is tested on hand-built
 * quads and needs no images. Two failures are provoked as well: a folder that does not exist and a
 * tile with fewer UV faces than faces.
 */
#include "exports/tiled_model/tile_textures.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "foundation/imageio/image_io.h"
#include "processing/dense/testing/rendered_scene.h"

namespace {

// Binary mode keeps the bytes exactly as stored, which the comparison of whole JPEG files needs. A
// file that cannot be opened gives an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A quad on the ground beside the box, at (x0..x0+0.5, y0..y0+0.5), its two triangles on pages
// 0 and `page1` of their own UV square.
std::shared_ptr<MeshModel> groundQuad(float x0, float y0, int32_t page1) {
    auto model = MeshModel::create();
    Mesh& m = model->mesh();
    m.vertices.resize(4);
    for (int k = 0; k < 4; ++k) {
        // Bit 0 of k moves the vertex along x and bit 1 along y, so vertex 3 lies diagonal to
        // vertex 0: at (1.5, 0.5) for groundQuad(1, 0, 1).
        m.vertices[k].x = x0 + 0.5f * (k & 1);
        m.vertices[k].y = y0 + 0.5f * (k >> 1);
    }
    m.faces.resize(2);
    m.faces[0].vertices[0] = 0, m.faces[0].vertices[1] = 1, m.faces[0].vertices[2] = 3;
    m.faces[1].vertices[0] = 0, m.faces[1].vertices[1] = 3, m.faces[1].vertices[2] = 2;
    TexMesh& t = model->texMesh();
    // The UV corners run round the square while the mesh vertices run row by row. Mesh vertex 3
    // therefore pairs with UV vertex 2, and mesh vertex 2 with UV vertex 3.
    t.texVertices = {{0.1f, 0.1f}, {0.9f, 0.1f}, {0.9f, 0.9f}, {0.1f, 0.9f}};
    t.texFaces.resize(2);
    t.texFaces[0].texVertices[0] = 0, t.texFaces[0].texVertices[1] = 1, t.texFaces[0].texVertices[2] = 2;
    t.texFaces[1].texVertices[0] = 0, t.texFaces[1].texVertices[1] = 2, t.texFaces[1].texVertices[2] = 3;
    t.texFaces[1].page = page1;
    return model;
}

class TileTextures : public TempFolderTest {
protected:
    void SetUp() override {
        // dir_ comes from the base class, whose setup has to run before the scene is rendered into
        // that folder.
        TempFolderTest::SetUp();
        scene_ = dense_testing::renderScene(settings(), dir_.string());
        std::filesystem::create_directories(dir_ / "cache");
        for (const auto& camera : scene_.cameras)
            exporter_.cameras.insert(camera->key());
        exporter_.tile_size = 32;
    }
    static dense_testing::SceneSettings settings() {
        dense_testing::SceneSettings s;
        // Both sides halve twice without a remainder, 64x48 to 32x24 to 16x12, so the pyramid
        // sizes expected below involve no rounding.
        s.width = 64;
        s.height = 48;
        return s;
    }
    std::string cache() const { return (dir_ / "cache").string(); }

    dense_testing::RenderedScene scene_;
    TiledModelExporter exporter_;
};

}  // namespace

TEST_F(TileTextures, PyramidFilesHoldOneHalvingPerLevelAndSkipCamerasWithoutPhotos) {
    scene_.cameras[1]->clearPhoto();
    std::string first;
    // The run with one thread supplies the reference bytes; the run with three writes the same
    // paths and must reproduce them.
    for (int threads : {1, 3}) {
        omp_set_num_threads(threads);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(preprocessTileImages(exporter_, *scene_.frame, 3, cache(), nullptr));
        testing::internal::GetCapturedStdout();
        const std::string bytes = readFile(tileImagePath(cache(), scene_.cameras[0]->key()));
        if (first.empty())
            first = bytes;
        EXPECT_EQ(bytes, first) << threads;  // the same files at any thread count
    }
    // The count set in the loop would otherwise stay in force for later tests in the same process.
    omp_set_num_threads(omp_get_num_procs());
    EXPECT_FALSE(std::filesystem::exists(tileImagePath(cache(), scene_.cameras[1]->key())));
    EXPECT_TRUE(std::filesystem::exists(tileImagePath(cache(), scene_.cameras[2]->key())));
    EXPECT_EQ(tileImagePath(cache(), 2), cache() + "/camera2.jpg");

    std::ifstream in(tileImagePath(cache(), scene_.cameras[0]->key()), std::ios::binary);
    std::vector<ImageInfo> frames;
    ASSERT_TRUE(readImageFrameInfos(in, 1, frames));
    ASSERT_EQ(frames.size(), 3u);
    const uint64_t widths[3] = {64, 32, 16}, heights[3] = {48, 24, 12};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(frames[k].width, widths[k]);
        EXPECT_EQ(frames[k].height, heights[k]);
    }
}

TEST_F(TileTextures, AFolderThatCannotBeWrittenFailsThePreprocessing) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(preprocessTileImages(exporter_, *scene_.frame, 2, path("missing"), nullptr));
    const std::string out = testing::internal::GetCapturedStdout();
    // The expected text stops before the camera key, so the check holds whichever camera's file is
    // reported as failing.
    EXPECT_NE(out.find("can't save image: " + path("missing") + "/camera"), std::string::npos) << out;
}

TEST_F(TileTextures, AppendedTilesNumberTheirPagesOneAfterTheOther) {
    auto combined = MeshModel::create();
    std::vector<int32_t> pagesA, pagesB;
    int32_t base = 0;
    const auto a = groundQuad(1, 0, 1), b = groundQuad(1, -1, 0);
    // Tile a takes pages 0 and 1 and moves base to 2, so the single page of b becomes 2 and base
    // ends at 3.
    appendTileModel(exporter_, *combined, *a, pagesA, base);
    appendTileModel(exporter_, *combined, *b, pagesB, base);
    EXPECT_EQ(pagesA, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(pagesB, (std::vector<int32_t>{2}));
    EXPECT_EQ(base, 3);
    ASSERT_EQ(combined->mesh().faces.size(), 4u);
    // Face 2 is the first face of b, so its vertex 0 is shifted by the four vertices of a. UV
    // vertex 3 of b becomes 7 in the same way.
    EXPECT_EQ(combined->mesh().faces[2].vertices[0], 4);
    EXPECT_EQ(combined->texMesh().texFaces[3].texVertices[2], 7);
    EXPECT_EQ(combined->texMesh().texFaces[3].page, 2);

    // A tile whose UV faces do not match its faces is reported.
    auto broken = groundQuad(1, 1, 0);
    broken->texMesh().texFaces.pop_back();
    testing::internal::CaptureStdout();
    appendTileModel(exporter_, *combined, *broken, pagesB, base);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "nfaces: 2 ntexfaces: 1\n");
}

TEST_F(TileTextures, InsideTilesGetOneTexturePerPageAndOutsideTilesNone) {
    testing::internal::CaptureStdout();
    // One level is enough, because the blending below uses scale 1 and so reads layer log2(1) = 0,
    // the photo itself.
    ASSERT_TRUE(preprocessTileImages(exporter_, *scene_.frame, 1, cache(), nullptr));
    std::vector<std::string> paths;
    for (const auto& camera : scene_.cameras)
        paths.push_back(tileImagePath(cache(), camera->key()));
    const auto inside = groundQuad(1.0f, -0.5f, 1), outside = groundQuad(-1.5f, -0.5f, 0);
    const bool ok =
        blendTileTextures(exporter_, {inside, nullptr}, {outside}, scene_.cameras, paths, 1, nullptr);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ok);
    EXPECT_EQ(inside->textureIndices(), (std::set<uint64_t>{0, 1}));
    EXPECT_EQ(outside->textureCount(), 0u);
    std::unique_ptr<image<unsigned char>> page(
        inside->texture(1)->decodeImage(ChannelLayout::fromPreset(ChannelLayout::RGB)));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->width, 32u);
    EXPECT_EQ(inside->texture(0)->storedFormat(), 1);  // JPEG
    EXPECT_EQ(tileTextureFormat(4), 3);                // a tile record cannot tag BMP: PNG keeps the image
    EXPECT_EQ(tileTextureFormat(1), 1);

    // One tile's face and UV face counts differ: the combined mesh is refused.
    auto broken = groundQuad(1.0f, -0.5f, 0);
    broken->texMesh().texFaces.pop_back();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(blendTileTextures(exporter_, {broken}, {}, scene_.cameras, paths, 1, nullptr));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("nfaces: 2 ntexfaces: 1"), std::string::npos);
    // The refusal must come before any page is stored, so the tile stays without textures.
    EXPECT_EQ(broken->textureCount(), 0u);
}
