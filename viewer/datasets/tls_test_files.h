// Small tiled model files the dataset tests write and open: grid meshes with one texture
// coordinate per vertex (so a page's vertex and face counts are the mesh's), JPEG pages of known
// content, and a three-level tree.
#pragma once

#include <stdlib.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "exports/tiled_model/tile_tree.h"
#include "exports/tiled_model_file.h"
#include "foundation/image.h"

namespace tls_test {

// A fresh folder under the system's temporary folder, removed with everything in it.
struct TempDir {
    std::string path;
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "viewer_datasets_XXXXXX").string();
        path = ::mkdtemp(&pattern[0]) ? pattern : std::string();
    }
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty())
            std::filesystem::remove_all(path, ignored);
    }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// A page image whose first row differs from the others: the flip of rows shows.
inline std::shared_ptr<Texture> jpegPage(int width, int height, int channels = 3) {
    image<unsigned char> img(width, height, channels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                img.data[(size_t(y) * width + x) * channels + c] =
                    static_cast<unsigned char>(y == 0 ? 250 - 60 * c : 20 + 3 * x);
    auto texture = std::make_shared<Texture>();
    texture->setImage(&img, 1);
    return texture;
}

// An n x n grid of vertices over [x0, x0 + size] x [y0, y0 + size] at height z: n^2 vertices and
// 2 (n - 1)^2 triangles, each vertex with its own texture coordinate on page 0.
inline std::shared_ptr<MeshModel> grid(int n, float x0, float y0, float z, float size,
                                       const std::shared_ptr<Texture>& page) {
    auto model = MeshModel::create();
    Mesh& m = model->mesh();
    TexMesh& t = model->texMesh();
    for (int j = 0; j < n; ++j) {
        for (int i = 0; i < n; ++i) {
            MeshVertex v;
            v.x = x0 + size * i / (n - 1);
            v.y = y0 + size * j / (n - 1);
            v.z = z;
            m.vertices.push_back(v);
            t.texVertices.push_back({float(i) / (n - 1), float(j) / (n - 1)});
        }
    }
    for (int j = 0; j + 1 < n; ++j) {
        for (int i = 0; i + 1 < n; ++i) {
            const int32_t a = j * n + i, b = a + 1, c = a + n, d = c + 1;
            for (const auto& tri : {std::array<int32_t, 3>{a, b, d}, std::array<int32_t, 3>{a, d, c}}) {
                MeshFace f;
                MeshTexFace tf;
                for (int k = 0; k < 3; ++k)
                    f.vertices[k] = tf.texVertices[k] = tri[size_t(k)];
                tf.page = 0;
                m.faces.push_back(f);
                t.texFaces.push_back(tf);
            }
        }
    }
    if (page)
        model->setTexture(0, page);
    return model;
}

// Pre-order child masks of a three-level tree: root (node 0) with children in slots 0 and 7 (nodes
// 1 and 3), node 1 with a child in slot 1 (node 2).
inline TileTree threeLevelTree() {
    TileTree tree;
    std::vector<uint8_t> masks = {0x81, 0x02, 0x00, 0x00};
    EXPECT_TRUE(tree.rebuildNodes(masks));
    tree.origin = {0, 0, 0};
    tree.tileSize = {64, 64, 64};
    tree.levelCount = 3;
    tree.tileSizePixels = 16;
    tree.box = {{0, 0, 0}, {64, 64, 8}};
    return tree;
}

// Writes header, one tile per record (an empty string writes no tile: size 0), index and trailer;
// offsets and sizes of the tree are set here.
inline std::string tlsBytes(TileTree tree, const std::vector<std::string>& records) {
    std::stringstream file(std::ios::in | std::ios::out | std::ios::binary);
    TileStreamWriter writer(file);
    EXPECT_TRUE(writer.writeHeader());
    tree.offsets.clear();
    tree.sizes.clear();
    for (const std::string& record : records) {
        const uint64_t at = writer.position();
        EXPECT_TRUE(writer.writeBytes(record));
        tree.offsets.push_back(record.empty() ? 16 : at);
        tree.sizes.push_back(uint32_t(record.size()));
    }
    EXPECT_TRUE(writer.writeIndex(tree));
    return file.str();
}

// One tile record as the tiled export writes it: texture coordinates and JPEG pages.
inline std::string tileRecord(const MeshModel& mesh) {
    std::stringstream out(std::ios::in | std::ios::out | std::ios::binary);
    TileStreamWriter writer(out);
    EXPECT_TRUE(writer.writeTile(mesh));
    return out.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace tls_test
