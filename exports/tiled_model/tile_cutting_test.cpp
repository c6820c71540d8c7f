/*
 * Checks the cutting of a block's surface in three steps on small synthetic meshes: which cells
 * list a face, when a tile gets a decimated copy for its atlas, and the full run that crops and
 * parameterises. The first and last use a 4 x 4 x 1 grid of unit tiles from the origin, so the
 * whole part of a coordinate is its tile index. Cells are looked up as i + 4·j, since the grid has
 * a single z layer.
 */
#include "exports/tiled_model/tile_cutting.h"

#include <gtest/gtest.h>

#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"

namespace {

TileLevel unitLevel() {
    TileLevel level;
    level.nx = level.ny = 4;
    level.nz = 1;
    level.tileSizeX = level.tileSizeY = level.tileSizeZ = 1;
    return level;
}

// Upper bounds are exclusive: 4 x 4 x 1 cells, so the last test hands over 16 records.
TileBlock wholeBlock() {
    TileBlock b;
    b.x0 = b.y0 = b.z0 = 0;
    b.x1 = b.y1 = 4;
    b.z1 = 1;
    return b;
}

// A grid of n x n quads (2 n² faces) over the unit square scaled by size.
std::shared_ptr<MeshModel> gridMesh(int n, float size) {
    auto model = MeshModel::create();
    Mesh& m = model->mesh();
    for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
            MeshVertex v;
            // The product comes first and is a float; i / n on its own would be an integer
            // division, 0 for all but the last column.
            v.x = size * i / n;
            v.y = size * j / n;
            m.vertices.push_back(v);
        }
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
            // A row holds n + 1 vertices. For n = 2, i = 1, j = 0 the corners are a = 1, b = 2, c
            // = 4, d = 5; both triangles share the diagonal a-d and wind the same way.
            const int a = j * (n + 1) + i, b = a + 1, c = a + n + 1, d = c + 1;
            MeshFace f;
            f.vertices[0] = a, f.vertices[1] = b, f.vertices[2] = d;
            m.faces.push_back(f);
            f.vertices[0] = a, f.vertices[1] = d, f.vertices[2] = c;
            m.faces.push_back(f);
        }
    return model;
}

}  // namespace

TEST(TileCutting, FacesNearANeighbourTileAreListedThereToo) {
    // One triangle per case inside tile (1, 1), its right edge at x = edge.
    struct Case {
        double edge;
        bool inRightNeighbour;
    };
    // Tile 2 starts at x = 2 and its 2 % margin at 1.98, so 1.97 falls short and 1.985 reaches it;
    // 2.5 lies in the tile itself.
    const Case cases[] = {{1.97, false}, {1.985, true}, {1.999, true}, {2.5, true}};
    for (const Case& c : cases) {
        auto model = MeshModel::create();
        model->mesh().vertices.resize(3);
        model->mesh().faces.resize(1);
        model->mesh().faces[0].vertices[1] = 1;
        model->mesh().faces[0].vertices[2] = 2;
        const std::vector<vector3d> world = {{1.5, 1.5, 0.5}, {c.edge, 1.5, 0.5}, {1.5, 1.6, 0.5}};
        const auto lists = tileFaceLists(world, *model, unitLevel(), {0, 0, 0}, wholeBlock());
        EXPECT_EQ(lists[1 + 4 * 1].size(), 1u) << c.edge;
        EXPECT_EQ(lists[2 + 4 * 1].size(), c.inRightNeighbour ? 1u : 0u) << c.edge;
        EXPECT_TRUE(lists[0 + 4 * 1].empty());
        EXPECT_TRUE(lists[1 + 4 * 0].empty());
    }
}

TEST(TileCutting, LargeTilesAreParameterisedThroughAFiftyThousandFaceCopy) {
    // 2 · 158 · 158 = 49,928 grid faces plus 72 or 73 separate triangles beside it.
    for (const uint64_t faces : {kTileAtlasFaceLimit, kTileAtlasFaceLimit + 1}) {
        auto tile = gridMesh(158, 1.0f);
        Mesh& m = tile->mesh();
        // The triangles stand in rows of nine from x = 1.1, clear of the unit square. Their legs
        // of 0.01 are shorter than the steps of 0.02 and 0.1, so none touch.
        for (uint64_t k = 0; m.faces.size() < faces; ++k) {
            const int32_t base = static_cast<int32_t>(m.vertices.size());
            MeshVertex a, b, c;
            a.x = c.x = 1.1f + 0.02f * static_cast<float>(k % 9);
            b.x = a.x + 0.01f;
            a.y = b.y = 0.1f * static_cast<float>(k / 9);
            c.y = a.y + 0.01f;
            m.vertices.insert(m.vertices.end(), {a, b, c});
            MeshFace f;
            f.vertices[0] = base, f.vertices[1] = base + 1, f.vertices[2] = base + 2;
            m.faces.push_back(f);
        }
        ASSERT_EQ(m.faces.size(), faces);
        const auto copy = tileAtlasCopy(*tile, nullptr);
        if (faces > kTileAtlasFaceLimit) {
            ASSERT_TRUE(copy);
            EXPECT_LE(copy->mesh().faces.size(), kTileAtlasFaceLimit);
            // The lower bound catches a decimation that overshoots: one face too many must not
            // cost a hundred.
            EXPECT_GT(copy->mesh().faces.size(), kTileAtlasFaceLimit - 100);
        } else {
            EXPECT_FALSE(copy);
        }
    }
}

TEST(TileCutting, TilesGetTheirFacesCroppedAndAnAtlasEach) {
    // A mesh over 2.9 x 2.9 units: nine non-empty tiles, the fourth row and column beyond the
    // 2 % margin stay empty.
    auto mesh = gridMesh(12, 2.9f);
    // Lifts the sheet to the middle of the only layer, z = 0 .. 1.
    for (MeshVertex& v : mesh->mesh().vertices)
        v.z = 0.5f;
    std::vector<TileMesh> tiles(16);
    testing::internal::CaptureStdout();
    ASSERT_TRUE(parameterizeTiles(TiledModelExporter(), unitLevel(), *mesh, wholeBlock(), {0, 0, 0},
                                  WorldTransform(), tiles, nullptr));
    testing::internal::GetCapturedStdout();
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const TileMesh& t = tiles[static_cast<size_t>(i + 4 * j)];
            if (i == 3 || j == 3) {
                EXPECT_FALSE(t.mesh) << i << " " << j;
                EXPECT_TRUE(t.box.isEmpty());
                continue;
            }
            ASSERT_TRUE(t.mesh) << i << " " << j;
            // Every face left after cropping needs its own texture face.
            EXPECT_EQ(t.mesh->texMesh().texFaces.size(), t.mesh->mesh().faces.size());
            // Cropped to the tile grown by 1 % on each side.
            EXPECT_GE(t.box.min.x, i - 0.0101);
            // The extra 0.0001 absorbs rounding in the cropped coordinates.
            EXPECT_LE(t.box.max.x, i + 1.0101);
            EXPECT_GE(t.box.min.y, j - 0.0101);
            EXPECT_LE(t.box.max.y, j + 1.0101);
        }
}
