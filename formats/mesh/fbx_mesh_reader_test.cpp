#include "formats/mesh/fbx_mesh_reader.h"

#include <gtest/gtest.h>

#include <assimp/scene.h>
#include <assimp/Exporter.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "document/products/mesh_model.h"
#include "document/products/mesh_test_util.h"
#include "document/temp_folder_test_util.h"
#include "formats/format_factories.h"
#include "formats/mesh/dae_mesh_writer.h"
#include "formats/mesh/dxf_mesh_writer.h"
#include "formats/mesh/fbx_mesh_writer.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "formats/mesh/tile_obj_stl_test_models.h"

namespace {

using fbx_import::Mapping;
using fbx_import::Reference;

matrix4d identity() {
    matrix4d m;
    m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = 1;
    return m;
}

// A node of one mesh: the control points and polygons given, no layer elements.
fbx_import::Node meshNode(std::vector<vector3d> points, std::vector<std::vector<int32_t>> polygons) {
    fbx_import::Node node;
    node.globalTransform = identity();
    node.mesh = std::make_shared<fbx_import::Mesh>();
    node.mesh->controlPoints = std::move(points);
    for (const std::vector<int32_t>& p : polygons) {
        node.mesh->polygonSizes.push_back(int32_t(p.size()));
        node.mesh->polygonVertices.insert(node.mesh->polygonVertices.end(), p.begin(), p.end());
    }
    return node;
}

std::vector<vector3d> gridPoints(int n) {
    std::vector<vector3d> points;
    for (int i = 0; i < n; ++i)
        points.push_back({double(i), double(i % 2), 0.5 * i});
    return points;
}

// UVs by polygon vertex, the corner's own number as index.
void addCornerUvs(fbx_import::Mesh& mesh) {
    fbx_import::LayerElement<std::array<double, 2>> uv;
    uv.mapping = Mapping::ByPolygonVertex;
    uv.reference = Reference::IndexToDirect;
    for (size_t j = 0; j < mesh.polygonVertices.size(); ++j) {
        uv.direct.push_back({0.01 * double(j), 0.5});
        uv.index.push_back(int32_t(j));
    }
    mesh.uvs.push_back(uv);
}

std::vector<std::array<int32_t, 3>> faceList(const MeshModel& model) {
    std::vector<std::array<int32_t, 3>> out;
    for (const MeshFace& f : model.mesh().faces)
        out.push_back({f.vertices[0], f.vertices[1], f.vertices[2]});
    return out;
}

// A line or a point gives no face, and the faces it takes away are named: an index array whose
// end marker was damaged splits a triangle into such pieces.
TEST(MeshReaderFBX, PolygonsFanAroundTheirFirstCorner) {
    fbx_import::Scene scene;
    scene.nodes.push_back(meshNode(gridPoints(6), {{0, 1, 2, 3}, {1, 4}, {2, 3, 4, 5, 0}, {3}}));
    const auto model = MeshModel::create();
    MeshReaderFBX reader;
    reader.shownName = "/data/part.fbx";
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(reader.convertScene(*model, scene, nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Warning: /data/part.fbx: 2 polygons of fewer than 3 corners left out\n");
    EXPECT_EQ(faceList(*model),
              (std::vector<std::array<int32_t, 3>>{{0, 1, 2}, {0, 2, 3}, {2, 3, 4}, {2, 4, 5}, {2, 5, 0}}));
    EXPECT_FALSE(model->hasColours());
    EXPECT_TRUE(model->texMesh().texFaces.empty());
}

// The node transform applies first, then the turn back of 3DS scenes: (2.54, 5.08, 7.62) after
// the transform is (1, -3, 2).
TEST(MeshReaderFBX, ThreeDsScenePointsReturnToFileCoordinates) {
    fbx_import::Node node = meshNode({{1.54, 5.08, 7.62}, {0, 0, 0}, {0, 1, 0}}, {{0, 1, 2}});
    node.globalTransform(0, 3) = 1;
    fbx_import::Scene scene;
    scene.nodes.push_back(node);
    const auto model = MeshModel::create();
    MeshReaderFBX reader;
    reader.from3ds = true;
    ASSERT_TRUE(reader.convertScene(*model, scene, nullptr));
    const MeshVertex& v = model->mesh().vertices[0];
    EXPECT_FLOAT_EQ(v.x, 1);
    EXPECT_FLOAT_EQ(v.y, -3);
    EXPECT_FLOAT_EQ(v.z, 2);
}

// Meshes of 8 and 4 points: the second one's faces address vertices 8 to 11; pages of the second
// part follow the first's; one part without UVs drops all of them.
TEST(MeshReaderFBX, MeshNodesMergeIntoOneModel) {
    fbx_import::Scene scene;
    scene.nodes.push_back(meshNode(gridPoints(8), {{0, 1, 2}, {4, 5, 6, 7}}));
    scene.nodes.push_back(fbx_import::Node());  // a node without mesh is passed over
    scene.nodes.push_back(meshNode(gridPoints(4), {{0, 1, 2, 3}}));
    for (fbx_import::Node* node : {&scene.nodes[0], &scene.nodes[2]}) {
        addCornerUvs(*node->mesh);
        fbx_import::LayerElement<int32_t> pages;
        pages.mapping = Mapping::ByPolygon;
        pages.reference = Reference::IndexToDirect;
        pages.index.assign(node->mesh->polygonSizes.size(), 0);
        pages.index.back() = 1;
        node->mesh->materials.push_back(pages);
    }
    MeshReaderFBX reader;
    const auto model = MeshModel::create();
    ASSERT_TRUE(reader.convertScene(*model, scene, nullptr));
    ASSERT_EQ(model->mesh().vertices.size(), 12u);
    EXPECT_EQ(faceList(*model), (std::vector<std::array<int32_t, 3>>{
                                    {0, 1, 2}, {4, 5, 6}, {4, 6, 7}, {8, 9, 10}, {8, 10, 11}}));
    std::vector<int32_t> pages;
    for (const MeshTexFace& t : model->texMesh().texFaces)
        pages.push_back(t.page);
    EXPECT_EQ(pages, (std::vector<int32_t>{0, 1, 1, 3, 3}));
    EXPECT_EQ(model->texMesh().texFaces[3].texVertices[0], 7);  // 7 corners before it
    EXPECT_EQ(model->texMesh().texVertices.size(), 11u);

    scene.nodes[2].mesh->uvs.clear();
    ASSERT_TRUE(reader.convertScene(*model, scene, nullptr));
    EXPECT_EQ(model->mesh().faces.size(), 5u);
    EXPECT_TRUE(model->texMesh().texFaces.empty());
    EXPECT_TRUE(model->texMesh().texVertices.empty());
}

// A point or texture coordinate that is not finite (NaN, infinity, or past the float range) refuses
// the model, in a part of several too, with a line naming the mesh; it is never kept or dropped.
TEST(MeshReaderFBX, PlacesThatAreNotFiniteRefuseTheModel) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (const double bad : {nan, inf, -inf, 1e300}) {
        SCOPED_TRACE(bad);
        for (const bool uv : {false, true}) {
            fbx_import::Scene scene;
            scene.nodes.push_back(meshNode(gridPoints(3), {{0, 1, 2}}));
            scene.nodes.push_back(meshNode(gridPoints(3), {{0, 1, 2}}));
            scene.nodes[1].name = "roof";
            if (uv) {
                addCornerUvs(*scene.nodes[1].mesh);
                scene.nodes[1].mesh->uvs[0].direct[1][0] = bad;
            } else {
                scene.nodes[1].mesh->controlPoints[2].y = bad;
            }
            MeshReaderFBX reader;
            const auto model = MeshModel::create();
            testing::internal::CaptureStdout();
            EXPECT_FALSE(reader.convertScene(*model, scene, nullptr));
            EXPECT_EQ(
                testing::internal::GetCapturedStdout(),
                uv ? "Error: can't import model: a texture coordinate of mesh roof is not a finite number\n"
                   : "Error: can't import model: point 3 of 3 of mesh roof is not a finite place\n");
        }
    }
}

// Colours by polygon vertex need an index per polygon vertex; by control point a colour per
// point; pages need a polygon mapping (all same leaves them 0).
TEST(MeshReaderFBX, LayerElementsNeedTheirMappings) {
    struct Case {
        const char* name;
        Mapping mapping;
        Reference reference;
        size_t entries;
        bool colours;
    };
    const Case cases[] = {
        {"by polygon vertex", Mapping::ByPolygonVertex, Reference::IndexToDirect, 7, true},
        {"short index array", Mapping::ByPolygonVertex, Reference::IndexToDirect, 6, false},
        {"by control point", Mapping::ByControlPoint, Reference::Direct, 5, true},
        {"too few points", Mapping::ByControlPoint, Reference::Direct, 4, false},
        {"by polygon", Mapping::ByPolygon, Reference::IndexToDirect, 7, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fbx_import::Scene scene;
        scene.nodes.push_back(meshNode(gridPoints(5), {{0, 1, 2, 3}, {2, 3, 4}}));
        fbx_import::LayerElement<std::array<double, 4>> colours;
        colours.mapping = c.mapping;
        colours.reference = c.reference;
        for (size_t i = 0; i < c.entries; ++i) {
            colours.direct.push_back({0.5, 0.25, 1.0, 1.0});
            colours.index.push_back(int32_t(i));
        }
        scene.nodes[0].mesh->colours.push_back(colours);
        addCornerUvs(*scene.nodes[0].mesh);
        fbx_import::LayerElement<int32_t> pages;
        pages.mapping = Mapping::AllSame;
        pages.reference = Reference::IndexToDirect;
        pages.index = {1};
        scene.nodes[0].mesh->materials.push_back(pages);
        const auto model = MeshModel::create();
        MeshReaderFBX reader;
        ASSERT_TRUE(reader.convertScene(*model, scene, nullptr));
        EXPECT_EQ(model->hasColours(), c.colours);
        if (c.colours) {
            EXPECT_EQ(model->mesh().vertices[4].red, 127);
            EXPECT_EQ(model->mesh().vertices[4].green, 63);
            EXPECT_EQ(model->mesh().vertices[4].blue, 255);
        }
        ASSERT_EQ(model->texMesh().texFaces.size(), 3u);
        for (const MeshTexFace& t : model->texMesh().texFaces)
            EXPECT_EQ(t.page, 0);
    }
}

// Corners, colour and UV indices past their arrays are repaired with the warnings, not used.
TEST(MeshReaderFBX, OutOfRangeIndicesAreRepaired) {
    fbx_import::Scene scene;
    scene.nodes.push_back(meshNode(gridPoints(4), {{0, 1, 99}, {1, 2, 3}, {-7, 2, 3}}));
    fbx_import::Mesh& mesh = *scene.nodes[0].mesh;
    addCornerUvs(mesh);
    mesh.uvs[0].index[4] = 70;
    fbx_import::LayerElement<std::array<double, 4>> colours;
    colours.mapping = Mapping::ByPolygonVertex;
    colours.reference = Reference::IndexToDirect;
    colours.direct.assign(9, {1, 1, 1, 1});
    colours.index = {0, 1, 2, 3, 4, 50, 6, 7, -1};
    mesh.colours.push_back(colours);
    mesh.polygonSizes.push_back(5);  // a polygon past the corners ends the walk
    const auto model = MeshModel::create();
    MeshReaderFBX reader;
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(reader.convertScene(*model, scene, nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Warning: 4 invalid color indices fixed\n"
              "Warning: 2 invalid vertex indices fixed\n"
              "Warning: 1 invalid uv indices fixed\n");
    EXPECT_EQ(faceList(*model), (std::vector<std::array<int32_t, 3>>{{0, 1, 0}, {1, 2, 3}, {0, 2, 3}}));
    EXPECT_EQ(model->texMesh().texFaces[1].texVertices[1], 0);
    EXPECT_TRUE(model->hasColours());
}

class MeshReaderFBXFiles : public TempFolderTest {
protected:
    void write(const std::string& name, const std::string& text) {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    std::string read(const std::string& name) {
        std::ifstream in(path(name), std::ios::binary);
        std::ostringstream out;
        out << in.rdbuf();
        return out.str();
    }
};

// An Assimp scene of one node with two meshes on two materials: a quad of the points
// (1, -3, 2) ... and a triangle.
void exportTwoMaterialScene(const std::string& path, const char* format) {
    aiScene scene;
    scene.mNumMaterials = 2;
    scene.mMaterials = new aiMaterial*[2];
    for (unsigned j = 0; j < 2; ++j) {
        scene.mMaterials[j] = new aiMaterial();
        const aiString name("m" + std::to_string(j));
        scene.mMaterials[j]->AddProperty(&name, AI_MATKEY_NAME);
    }
    scene.mNumMeshes = 2;
    scene.mMeshes = new aiMesh*[2];
    const aiVector3D points[2][4] = {{{1, -3, 2}, {2, -3, 2}, {2, -1, 2}, {1, -1, 2}},
                                     {{5, 0, 0}, {6, 0, 0}, {5, 1, 0.5}, {5, 1, 0.5}}};
    for (unsigned m = 0; m < 2; ++m) {
        aiMesh* mesh = new aiMesh();
        scene.mMeshes[m] = mesh;
        mesh->mMaterialIndex = m;
        mesh->mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
        mesh->mNumVertices = 4;
        mesh->mVertices = new aiVector3D[4];
        mesh->mTextureCoords[0] = new aiVector3D[4];
        mesh->mNumUVComponents[0] = 2;
        for (unsigned v = 0; v < 4; ++v) {
            mesh->mVertices[v] = points[m][v];
            mesh->mTextureCoords[0][v] = aiVector3D(0.25f * float(v), 0.5f, 0);
        }
        mesh->mNumFaces = m == 0 ? 2 : 1;
        mesh->mFaces = new aiFace[mesh->mNumFaces];
        const unsigned corners[2][3] = {{0, 1, 2}, {0, 2, 3}};
        for (unsigned f = 0; f < mesh->mNumFaces; ++f) {
            mesh->mFaces[f].mNumIndices = 3;
            mesh->mFaces[f].mIndices = new unsigned[3]{corners[f][0], corners[f][1], corners[f][2]};
        }
    }
    scene.mRootNode = new aiNode("root");
    aiNode* node = new aiNode("part");
    node->mNumMeshes = 2;
    node->mMeshes = new unsigned[2]{0, 1};
    scene.mRootNode->addChildren(1, &node);
    Assimp::Exporter exporter;
    ASSERT_EQ(exporter.Export(&scene, format, path), AI_SUCCESS) << exporter.GetErrorString();
}

// COLLADA and 3DS files come in with their faces, pages and file coordinates.
TEST_F(MeshReaderFBXFiles, ColladaAndThreeDsKeepFacesPagesAndPoints) {
    for (const char* format : {"collada", "3ds"}) {
        SCOPED_TRACE(format);
        const std::string file = path(std::string("two.") + (format[0] == 'c' ? "dae" : "3ds"));
        exportTwoMaterialScene(file, format);
        const auto model = MeshModel::create();
        MeshReaderFBX reader;
        ASSERT_TRUE(reader.readFile(*model, file, nullptr));
        EXPECT_EQ(reader.from3ds, format[0] == '3');
        ASSERT_EQ(model->mesh().faces.size(), 3u);
        ASSERT_EQ(model->texMesh().texFaces.size(), 3u);
        std::vector<int32_t> pages;
        for (const MeshTexFace& t : model->texMesh().texFaces)
            pages.push_back(t.page);
        EXPECT_EQ(pages, (std::vector<int32_t>{0, 0, 1}));
        const MeshVertex& first = model->mesh().vertices[size_t(model->mesh().faces[0].vertices[0])];
        EXPECT_NEAR(first.x, 1, 1e-5);
        EXPECT_NEAR(first.y, -3, 1e-5);
        EXPECT_NEAR(first.z, 2, 1e-5);
        const MeshVertex& last = model->mesh().vertices[size_t(model->mesh().faces[2].vertices[2])];
        EXPECT_NEAR(last.z, 0.5, 1e-5);
        // Corners shared by the quad's two triangles are one vertex again.
        EXPECT_EQ(model->mesh().vertices.size(), 7u);
    }
}

// A quad of two faces on page 0 and a triangle on page 1 sharing its edge 1-2, the texture
// vertices of the two pages apart (a seam); the points sit off every axis plane and no two are
// mirror images, so a swapped or mirrored axis shows. Values are exact in binary and at three
// decimals.
std::shared_ptr<MeshModel> twoPageQuadAndTriangle() {
    using namespace scene_mesh_test;
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(1, -3, 2), vertex(2.5f, -3, 2.25f), vertex(2.5f, -1.75f, 2.5f),
                              vertex(1, -1.75f, 2.125f), vertex(4.125f, -2, 3.5f)};
    model->mesh().faces = {face(0, 1, 2), face(0, 2, 3), face(1, 4, 2)};
    model->texMesh().texVertices = {{0, 0},        {1, 0},        {1, 1},        {0, 1},
                                    {0.25f, 0.5f}, {0.75f, 0.5f}, {0.5f, 0.875f}};
    model->texMesh().texFaces = {texFace(0, 1, 2, 0), texFace(0, 2, 3, 0), texFace(4, 5, 6, 1)};
    model->setTexture(0, makeTexture(jpegBytes(40)));
    model->setTexture(1, makeTexture(jpegBytes(200)));
    return model;
}

// One face in the source model's vertex numbers, rotated to start at its smallest corner (the
// winding kept), with the page and the UVs of its corners when the format carries them.
struct RoundTripFace {
    std::array<int32_t, 3> corners;
    int32_t page = 0;
    std::array<std::array<float, 2>, 3> uvs{};
    bool operator<(const RoundTripFace& o) const { return corners < o.corners; }
};

RoundTripFace roundTripFace(std::array<int32_t, 3> corners, std::array<std::array<float, 2>, 3> uvs,
                            int32_t page) {
    const int first = int(std::min_element(corners.begin(), corners.end()) - corners.begin());
    RoundTripFace f;
    for (int k = 0; k < 3; ++k) {
        f.corners[size_t(k)] = corners[size_t((first + k) % 3)];
        f.uvs[size_t(k)] = uvs[size_t((first + k) % 3)];
    }
    f.page = page;
    return f;
}

// Files of our own COLLADA, 3DS and DXF writers come back through the importer with their faces,
// positions (in file coordinates: the 3DS turn and inch undone) and, where the format carries
// them, their pages and UVs. Files go in the fixture's folder, removed after the test.
TEST_F(MeshReaderFBXFiles, OwnWritersFilesImportWithTheirFacesAndPages) {
    struct Case {
        const char* name;
        int writerFormat;
        int readerFormat;
        const char* file;
        size_t vertices;  // welded within an imported mesh, not across meshes
        bool pages;       // pages and UVs travel with the format
        bool reversed;    // the writer lists the corners in reverse order
    };
    const Case cases[] = {
        // One geometry with a triangle list per page: one node, its points welded again.
        {"COLLADA", 5, 5, "two.dae", 5, true, false},
        // One object per page, each its own node: the shared edge appears in both.
        {"3DS", 2, 2, "two.3ds", 7, true, false},
        {"DXF polylines", 8, 8, "poly.dxf", 5, false, true},
        {"DXF 3D faces", 13, 8, "faces.dxf", 5, false, true},
    };
    const auto source = twoPageQuadAndTriangle();
    const std::vector<MeshVertex>& points = source->mesh().vertices;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<MeshWriter> writer = createMeshWriter(c.writerFormat);
        ASSERT_TRUE(writer);
        writer->textureFormat = 1;
        ASSERT_TRUE(writer->writeFile(*source, path(c.file), nullptr));
        std::unique_ptr<MeshReader> reader = createMeshReader(c.readerFormat);
        ASSERT_TRUE(reader);
        const auto model = MeshModel::create();
        ::testing::internal::CaptureStdout();
        const bool read = reader->readFile(*model, path(c.file), nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        ASSERT_TRUE(read);

        const Mesh& mesh = model->mesh();
        EXPECT_EQ(mesh.vertices.size(), c.vertices);
        ASSERT_EQ(mesh.faces.size(), source->mesh().faces.size());
        // Every imported vertex lies on one written point.
        std::vector<int32_t> sourceIndex;
        for (const MeshVertex& v : mesh.vertices) {
            int32_t match = -1;
            for (size_t i = 0; i < points.size(); ++i)
                if (std::abs(v.x - points[i].x) < 1e-5f && std::abs(v.y - points[i].y) < 1e-5f &&
                    std::abs(v.z - points[i].z) < 1e-5f)
                    match = int32_t(i);
            EXPECT_GE(match, 0) << v.x << " " << v.y << " " << v.z;
            sourceIndex.push_back(std::max(match, 0));
        }

        const TexMesh& tex = model->texMesh();
        ASSERT_EQ(tex.texFaces.size(), c.pages ? mesh.faces.size() : 0u);
        std::vector<RoundTripFace> imported, expected;
        for (size_t i = 0; i < mesh.faces.size(); ++i) {
            std::array<int32_t, 3> corners;
            std::array<std::array<float, 2>, 3> uvs{};
            for (int k = 0; k < 3; ++k) {
                corners[size_t(k)] = sourceIndex[size_t(mesh.faces[i].vertices[k])];
                if (c.pages) {
                    const MeshTexVertex& t = tex.texVertices[size_t(tex.texFaces[i].texVertices[k])];
                    uvs[size_t(k)] = {t.u, t.v};
                }
            }
            imported.push_back(roundTripFace(corners, uvs, c.pages ? tex.texFaces[i].page : 0));
        }
        for (size_t i = 0; i < source->mesh().faces.size(); ++i) {
            const MeshFace& f = source->mesh().faces[i];
            const MeshTexFace& t = source->texMesh().texFaces[i];
            std::array<int32_t, 3> corners;
            std::array<std::array<float, 2>, 3> uvs{};
            for (int k = 0; k < 3; ++k) {
                const int from = c.reversed ? 2 - k : k;
                corners[size_t(k)] = f.vertices[from];
                if (c.pages) {
                    const MeshTexVertex& uv = source->texMesh().texVertices[size_t(t.texVertices[from])];
                    uvs[size_t(k)] = {uv.u, uv.v};
                }
            }
            expected.push_back(roundTripFace(corners, uvs, c.pages ? t.page : 0));
        }
        std::sort(imported.begin(), imported.end());
        std::sort(expected.begin(), expected.end());
        for (size_t i = 0; i < expected.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(imported[i].corners, expected[i].corners);
            EXPECT_EQ(imported[i].page, expected[i].page);
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(imported[i].uvs[size_t(k)][0], expected[i].uvs[size_t(k)][0], 1e-6);
                EXPECT_NEAR(imported[i].uvs[size_t(k)][1], expected[i].uvs[size_t(k)][1], 1e-6);
            }
        }
    }
    // The page files went beside the models, inside the folder the fixture removes.
    for (const char* page : {"two.jpg", "two1.jpg"})
        EXPECT_TRUE(std::filesystem::exists(path(page))) << page;
}

// DXF 3D faces and a polyface mesh keep their file coordinates; a quad face gives two triangles.
TEST_F(MeshReaderFBXFiles, DxfFacesKeepFileCoordinates) {
    write("faces.dxf",
          "0\nSECTION\n2\nENTITIES\n"
          "0\n3DFACE\n8\n0\n10\n0\n20\n0\n30\n4\n11\n1\n21\n0\n31\n4\n12\n1\n22\n2\n32\n4\n13\n0\n23\n2\n33\n"
          "4\n"
          "0\n3DFACE\n8\n0\n10\n5\n20\n5\n30\n0\n11\n6\n21\n5\n31\n0\n12\n6\n22\n6\n32\n0\n13\n6\n23\n6\n33\n"
          "0\n"
          "0\nENDSEC\n0\nEOF\n");
    const auto model = MeshModel::create();
    MeshReaderFBX reader;
    ASSERT_TRUE(reader.readFile(*model, path("faces.dxf"), nullptr));
    EXPECT_FALSE(reader.from3ds);
    ASSERT_EQ(model->mesh().faces.size(), 3u);
    float maxZ = 0, maxY = 0;
    for (const MeshVertex& v : model->mesh().vertices) {
        maxZ = std::max(maxZ, v.z);
        maxY = std::max(maxY, v.y);
    }
    EXPECT_FLOAT_EQ(maxZ, 4);
    EXPECT_FLOAT_EQ(maxY, 6);
}

// A polyface mesh's corner index may carry a sign, a minus hiding the edge from that corner, and
// other writers write a plus: the faces read as the unsigned file's, where the signed corners were
// read as corner 0 and the faces lost.
TEST_F(MeshReaderFBXFiles, DxfPolyfaceCornersReadWhateverTheirSign) {
    const auto polyface = [](const char* a, const char* b, const char* c, const char* d) {
        return std::string("0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n8\n0\n66\n1\n70\n64\n71\n4\n72\n2\n") +
               "0\nVERTEX\n8\n0\n10\n0\n20\n0\n30\n1\n70\n192\n"
               "0\nVERTEX\n8\n0\n10\n2\n20\n0\n30\n1\n70\n192\n"
               "0\nVERTEX\n8\n0\n10\n2\n20\n3\n30\n1\n70\n192\n"
               "0\nVERTEX\n8\n0\n10\n0\n20\n3\n30\n5\n70\n192\n"
               "0\nVERTEX\n8\n0\n10\n0\n20\n0\n30\n0\n70\n128\n71\n1\n72\n" +
               a + "\n73\n" + b + "\n0\nVERTEX\n8\n0\n10\n0\n20\n0\n30\n0\n70\n128\n71\n" + c +
               "\n72\n3\n73\n" + d + "\n0\nSEQEND\n8\n0\n0\nENDSEC\n0\nEOF\n";
    };
    const auto faces = [this](const std::string& name, const std::string& text) {
        write(name, text);
        const auto model = MeshModel::create();
        MeshReaderFBX reader;
        std::vector<std::vector<std::array<float, 3>>> read;
        EXPECT_TRUE(reader.readFile(*model, path(name), nullptr)) << name;
        for (const MeshFace& f : model->mesh().faces) {
            std::vector<std::array<float, 3>> corners;
            for (int32_t v : f.vertices) {
                const MeshVertex& p = model->mesh().vertices[size_t(v)];
                corners.push_back({p.x, p.y, p.z});
            }
            std::sort(corners.begin(), corners.end());
            read.push_back(corners);
        }
        std::sort(read.begin(), read.end());
        return read;
    };
    const auto plain = faces("plain.dxf", polyface("2", "3", "1", "4"));
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(faces("hidden.dxf", polyface("-2", "3", "-1", "-4")), plain);
    EXPECT_EQ(faces("plus.dxf", polyface("+2", "+3", "+1", "4")), plain);

    // A corner past the mesh's vertices is refused naming the file, signed or not.
    for (const char* corner : {"9", "-9"}) {
        write("past.dxf", polyface("2", "3", "1", corner));
        const auto past = MeshModel::create();
        MeshReaderFBX pastReader;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(pastReader.readFile(*past, path("past.dxf"), nullptr));
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_EQ(line.rfind("Error: can't import model: " + path("past.dxf") + ": ", 0), 0u) << line;
    }

    // A face record of two corners is an edge, which a mesh of faces cannot hold, and reads as a
    // face whose third corner code was changed: refused naming the file, the line and why.
    const std::string whole = "72\n3\n73\n4\n0\nSEQEND";
    for (const char* record : {"72\n3\n0\nSEQEND", "72\n3\n73\n0\n0\nSEQEND"}) {
        std::string text = polyface("2", "3", "1", "4");
        text.replace(text.find(whole), whole.size(), record);
        write("edge.dxf", text);
        const auto model = MeshModel::create();
        MeshReaderFBX edgeReader;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(edgeReader.readFile(*model, path("edge.dxf"), nullptr));
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_EQ(line.rfind("Error: can't import model: " + path("edge.dxf") + ": line ", 0), 0u) << line;
        EXPECT_NE(line.find(": a face record of a polyface mesh names fewer than three corners\n"),
                  std::string::npos)
            << line;
    }
    // Read as an archive's entry, through a copy, the line names the entry and not the copy.
    {
        scene_mesh_test::MemoryArchive archive;
        std::ostream* entry = archive.beginEntry("tiles/edge.dxf", false);
        ASSERT_TRUE(entry);
        *entry << read("edge.dxf");
        const auto model = MeshModel::create();
        testing::internal::CaptureStdout();
        EXPECT_FALSE(MeshReaderFBX().readArchive(*model, archive, "tiles/edge.dxf", nullptr));
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_EQ(line.rfind("Error: can't import model: entry tiles/edge.dxf: line ", 0), 0u) << line;
    }

    // Without a temporary folder to take the unsigned copy the import is refused naming the file
    // and why, where the library read the signed corners as corner 0 and called the file empty.
    const char* before = std::getenv("TMPDIR");
    const std::string kept = before ? before : "";
    const std::string missing = path("no such folder");
    ::setenv("TMPDIR", missing.c_str(), 1);
    write("hidden.dxf", polyface("-2", "3", "-1", "-4"));
    const auto model = MeshModel::create();
    MeshReaderFBX reader;
    testing::internal::CaptureStdout();
    const bool read = reader.readFile(*model, path("hidden.dxf"), nullptr);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (before)
        ::setenv("TMPDIR", kept.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    EXPECT_FALSE(read);
    EXPECT_EQ(printed.rfind("Error: can't import model: " + path("hidden.dxf") +
                                ": the copy the scene library must be handed has no temporary folder: ",
                            0),
              0u)
        << printed;
}

// A count the file states (a polyface mesh's vertices or faces, a COLLADA array's values or an
// element's faces) is checked against the file before the scene library reads it, which reserves
// by it: one the file does not hold is refused naming the file and the line, where a huge one made
// the library run out of memory and a wrong vertex count was read as it stood.
TEST_F(MeshReaderFBXFiles, CountsTheFileDoesNotHoldAreRefusedByLineBeforeTheLibraryReads) {
    const auto polyface = [](const char* vertices, const char* faces) {
        return std::string("0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n8\n0\n66\n1\n70\n64\n71\n") + vertices +
               "\n72\n" + faces +
               "\n0\nVERTEX\n8\n0\n10\n0\n20\n0\n30\n1\n70\n192\n"
               "0\nVERTEX\n8\n0\n10\n2\n20\n0\n30\n1\n70\n192\n"
               "0\nVERTEX\n8\n0\n10\n2\n20\n3\n30\n1\n70\n192\n"
               "0\nVERTEX\n8\n0\n10\n0\n20\n3\n30\n5\n70\n192\n"
               "0\nVERTEX\n8\n0\n10\n0\n20\n0\n30\n0\n70\n128\n71\n1\n72\n2\n73\n3\n"
               "0\nVERTEX\n8\n0\n10\n0\n20\n0\n30\n0\n70\n128\n71\n1\n72\n3\n73\n4\n"
               "0\nSEQEND\n8\n0\n0\nENDSEC\n0\nEOF\n";
    };
    const std::shared_ptr<MeshModel> cube = mesh_file_test::cube(false);
    std::map<std::string, std::string> files;
    MeshWriterDAE collada;
    ASSERT_TRUE(collada.writeFiles(*cube, files, "cube.dae", nullptr));
    const std::string dae = files["cube.dae"];
    const auto counted = [&dae](const char* element, const std::string& count) {
        std::string text = dae;
        const size_t at = text.find(" count=\"", text.find(element)) + 8;
        text.replace(at, text.find('"', at) - at, count);
        return text;
    };
    const auto lineOf = [](const std::string& text, const std::string& what) {
        const size_t at = text.find(what);
        return "line " +
               std::to_string(1 + std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n'));
    };
    const std::string seqend = lineOf(polyface("4", "2"), "SEQEND");
    const std::string huge = "2000000000", past = "99999999999999999999";
    const struct {
        const char* what;
        std::string name, text, fault;
    } cases[] = {
        {"a polyface mesh of one vertex more than it holds", "one.dxf", polyface("5", "2"),
         seqend + ": a polyface mesh states 5 vertices and holds 4"},
        {"a polyface mesh of one vertex fewer", "fewer.dxf", polyface("3", "2"),
         seqend + ": a polyface mesh states 3 vertices and holds 4"},
        {"a polyface mesh of billions of vertices", "vertices.dxf", polyface(huge.c_str(), "2"),
         seqend + ": a polyface mesh states " + huge + " vertices and holds 4"},
        {"a polyface mesh of billions of faces", "faces.dxf", polyface("4", huge.c_str()),
         seqend + ": a polyface mesh states " + huge + " faces and holds 2"},
        {"an array of billions of values", "values.dae", counted("<float_array", huge),
         lineOf(counted("<float_array", huge), "<float_array") + ": a count of " + huge +
             " is more than the file's " + std::to_string(counted("<float_array", huge).size()) +
             " bytes can hold"},
        {"billions of faces", "faces.dae", counted("<triangles", huge),
         lineOf(counted("<triangles", huge), "<triangles") + ": a count of " + huge +
             " is more than the file's " + std::to_string(counted("<triangles", huge).size()) +
             " bytes can hold"},
        {"a count past any integer", "past.dae", counted("<accessor", past),
         lineOf(counted("<accessor", past), "<accessor") + ": a count of " + past +
             " is more than the file's " + std::to_string(counted("<accessor", past).size()) +
             " bytes can hold"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.name, c.text);
        const auto model = MeshModel::create();
        MeshReaderFBX reader;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.readFile(*model, path(c.name), nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "Error: can't import model: " + path(c.name) + ": " + c.fault + "\n");
        EXPECT_TRUE(model->mesh().faces.empty());
    }
    // The counts as stated read, and a polyface mesh that states no vertex or no face count (the
    // format makes both optional) reads its vertices and faces.
    std::string unstated = polyface("4", "2");
    unstated.erase(unstated.find("71\n4\n"), 5);
    std::string facesUnstated = polyface("4", "2");
    facesUnstated.erase(facesUnstated.find("72\n2\n"), 5);
    for (const auto& [name, text] : {std::make_pair(std::string("whole.dxf"), polyface("4", "2")),
                                     std::make_pair(std::string("unstated.dxf"), unstated),
                                     std::make_pair(std::string("faces_unstated.dxf"), facesUnstated),
                                     std::make_pair(std::string("cube.dae"), dae)}) {
        SCOPED_TRACE(name);
        write(name, text);
        const auto model = MeshModel::create();
        MeshReaderFBX reader;
        EXPECT_TRUE(reader.readFile(*model, path(name), nullptr));
        EXPECT_EQ(model->mesh().faces.size(), name == "cube.dae" ? cube->mesh().faces.size() : 2u);
    }
}

// An accessor reads items within its array, of a stride that holds its parameters, and a face's
// index an item its input's accessor reads: anything else is refused naming the file and the line
// before the scene library reads, where a huge stride or offset crashed it and the rest read values
// the file does not hold.
TEST_F(MeshReaderFBXFiles, AccessorsAndIndicesPastTheirArraysAreRefusedByLine) {
    std::map<std::string, std::string> files;
    MeshWriterDAE collada;
    ASSERT_TRUE(collada.writeFiles(*mesh_file_test::cube(false), files, "cube.dae", nullptr));
    const std::string dae = files["cube.dae"];
    const size_t accessor = dae.find("<accessor");
    const auto withAttribute = [&](const std::string& name, const std::string& value) {
        std::string text = dae;
        const size_t tagEnd = text.find('>', accessor);
        const size_t at = text.find(" " + name + "=\"", accessor);
        if (at == std::string::npos || at > tagEnd)
            text.insert(accessor + 9, " " + name + "=\"" + value + "\"");
        else
            text.replace(at + name.size() + 3, text.find('"', at + name.size() + 3) - at - name.size() - 3,
                         value);
        return text;
    };
    const size_t count = dae.find(" count=\"", accessor) + 8;
    const std::string items = dae.substr(count, dae.find('"', count) - count);
    const size_t list = dae.find("<p>");
    const auto withIndex = [&](const std::string& index) {
        std::string text = dae;
        const size_t first = text.find_first_not_of(' ', list + 3);
        text.replace(first, text.find(' ', first) - first, index);
        return text;
    };
    const auto lineOf = [](const std::string& text, size_t at) {
        return "line " +
               std::to_string(1 + std::count(text.begin(), text.begin() + std::ptrdiff_t(at), '\n'));
    };
    const std::string atAccessor = lineOf(dae, accessor), atList = lineOf(dae, list);
    const struct {
        const char* what;
        std::string text, fault;  // the fault after the line
    } cases[] = {
        {"stride 1000000", withAttribute("stride", "1000000"),
         "an accessor reads " + items + " items of 1000000"},
        {"stride 4294967299", withAttribute("stride", "4294967299"),
         "an accessor reads " + items + " items of 4294967299"},
        {"stride 4", withAttribute("stride", "4"), "an accessor reads " + items + " items of 4 values"},
        {"offset huge", withAttribute("offset", "4294967299"),
         "an accessor reads " + items + " items of 3 values from value 4294967299"},
        {"offset 1", withAttribute("offset", "1"),
         "an accessor reads " + items + " items of 3 values from value 1"},
        {"one item more", withAttribute("count", std::to_string(std::stoull(items) + 1)),
         "an accessor reads " + std::to_string(std::stoull(items) + 1) + " items of 3 values"},
        {"stride 0", withAttribute("stride", "0"), "an accessor's stride of 0 is less than its 3 parameters"},
        {"stride 1", withAttribute("stride", "1"), "an accessor's stride of 1 is less than its 3 parameters"},
        {"stride -1", withAttribute("stride", "-1"), "an accessor's stride \"-1\" is no whole number"},
        {"count -1", withAttribute("count", "-1"), "an accessor's count \"-1\" is no whole number"},
        {"count 0x3", withAttribute("count", "0x3"), "an accessor's count \"0x3\" is no whole number"},
        {"count 3.0", withAttribute("count", "3.0"), "an accessor's count \"3.0\" is no whole number"},
        {"index -1", withIndex("-1"), "a triangles element's index -1 is no item number"},
        {"index 4294967296", withIndex("4294967296"),
         "a triangles element's index 4294967296 is past the " + items +
             " items of source \"mesh1-geometry-vertex\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("bad.dae", c.text);
        const auto model = MeshModel::create();
        MeshReaderFBX reader;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.readFile(*model, path("bad.dae"), nullptr));
        const std::string printed = testing::internal::GetCapturedStdout();
        const std::string line = std::string(c.what).rfind("index", 0) == 0 ? atList : atAccessor;
        EXPECT_EQ(
            printed.rfind("Error: can't import model: " + path("bad.dae") + ": " + line + ": " + c.fault, 0),
            0u)
            << printed;
        EXPECT_TRUE(model->mesh().faces.empty());
    }
}

// Lines a file gives beside its faces are left out with a warning naming the file.
TEST_F(MeshReaderFBXFiles, LinesLeftOutAreNamedWithTheFile) {
    std::map<std::string, std::string> files;
    MeshWriterDAE collada;
    ASSERT_TRUE(collada.writeFiles(*mesh_file_test::cube(false), files, "lines.dae", nullptr));
    std::string text = files["lines.dae"];
    const size_t id = text.find("<vertices id=\"") + 14;
    const std::string vertices = text.substr(id, text.find('"', id) - id);
    text.insert(text.find("</mesh>"), "<lines count=\"2\"><input semantic=\"VERTEX\" source=\"#" + vertices +
                                          "\" offset=\"0\"/><p>0 1 1 2</p></lines>");
    write("lines.dae", text);
    const auto model = MeshModel::create();
    MeshReaderFBX reader;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(reader.readFile(*model, path("lines.dae"), nullptr));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Warning: " + path("lines.dae") + ": 2 polygons of fewer than 3 corners left out\n");
    EXPECT_EQ(model->mesh().faces.size(), mesh_file_test::cube(false)->mesh().faces.size());
}

// Our DXF (3D faces and polyface meshes) and COLLADA files import whole; with a line doubled, which
// shifts every pair after it, or a stated face count taken out, they are refused with one line
// instead of keeping the faces read before the damage.
TEST_F(MeshReaderFBXFiles, EveryFaceTheFileStatesMustBeRead) {
    const std::shared_ptr<MeshModel> cube = mesh_file_test::cube(false);
    const auto writtenBy = [&cube](MeshWriter& writer, const std::string& name) {
        std::map<std::string, std::string> files;
        EXPECT_TRUE(writer.writeFiles(*cube, files, name, nullptr));
        return files[name];
    };
    MeshWriterDXF faces(false), polyface(true);
    MeshWriterDAE collada;
    const std::string doubled = "doubled line";
    const struct {
        std::string name;
        std::string whole;
        std::string damage;  // a line of the text, doubled; or doubled, a count attribute taken out
    } files[] = {
        {"faces.dxf", writtenBy(faces, "faces.dxf"), doubled},
        {"polyface.dxf", writtenBy(polyface, "polyface.dxf"), doubled},
        {"cube.dae", writtenBy(collada, "cube.dae"), " count=\"12\""},
    };
    for (const auto& file : files) {
        SCOPED_TRACE(file.name);
        write(file.name, file.whole);
        MeshReaderFBX reader;
        const auto model = MeshModel::create();
        ASSERT_TRUE(reader.readFile(*model, path(file.name), nullptr));
        EXPECT_EQ(model->mesh().faces.size(), cube->mesh().faces.size());
        std::vector<std::string> mutants;
        if (file.damage == doubled) {
            // Lines doubled from the middle of the entities on: each leaves some faces unread.
            for (size_t at = file.whole.size() / 2; at < file.whole.size() * 9 / 10;
                 at += file.whole.size() / 17) {
                const size_t end = file.whole.find('\n', at) + 1;
                const size_t start = file.whole.rfind('\n', end - 2) + 1;
                mutants.push_back(file.whole.substr(0, end) + file.whole.substr(start));
            }
            // Cut between entities, and a corner number that does not read.
            size_t cut = file.whole.rfind("\n0\n3DFACE\n", file.whole.size() / 2);
            if (cut == std::string::npos)
                cut = file.whole.rfind("\n  0\nVERTEX\n", file.whole.size() / 2);
            ASSERT_NE(cut, std::string::npos);
            mutants.push_back(file.whole.substr(0, cut + 1));
            const size_t corner = file.whole.find("\n 73\n");
            if (corner != std::string::npos) {
                std::string bad = file.whole;
                bad[corner + 5] = '!';
                mutants.push_back(bad);
                // A face record's corner code changed: the face would keep two corners.
                std::string lost = file.whole;
                lost[lost.find("\n 72\n", lost.find("   128\n")) + 2] = '6';
                mutants.push_back(lost);
                // A face record's corner made 0, which names no vertex: the face is a line.
                std::string none = file.whole;
                const size_t value = none.find_first_not_of(' ', corner + 5);
                none.replace(value, none.find('\n', value) - value, "0");
                mutants.push_back(none);
                // A vertex's y pair left out (its y would read 0), and a face record's corner pair
                // doubled (a face past the stated count).
                std::string noY = file.whole;
                const size_t y = noY.find("\n 20\n", noY.find("\nVERTEX\n"));
                ASSERT_NE(y, std::string::npos);
                noY.erase(y + 1, noY.find('\n', y + 5) - y);
                mutants.push_back(noY);
                std::string twice = file.whole;
                const size_t first = twice.find("\n 71\n", twice.find("   128\n"));
                ASSERT_NE(first, std::string::npos);
                const size_t pairEnd = twice.find('\n', first + 5);
                twice.insert(pairEnd + 1, twice.substr(first + 1, pairEnd - first));
                mutants.push_back(twice);
            }
        } else {
            const size_t at = file.whole.find(file.damage, file.whole.find("<triangles"));
            ASSERT_NE(at, std::string::npos);
            mutants.push_back(file.whole.substr(0, at) + file.whole.substr(at + file.damage.size()));
            // A value of the positions split in two, and a parameter of their accessor renamed.
            std::string split = file.whole;
            const size_t values = split.find('>', split.find("<float_array")) + 1;
            split[split.find('.', values)] = ' ';
            mutants.push_back(split);
            std::string renamed = file.whole;
            renamed[renamed.find("<param ") + 1] = 'q';
            mutants.push_back(renamed);
            std::string unnamed = file.whole;
            unnamed[unnamed.find("<param name=") + 7] = 'o';
            mutants.push_back(unnamed);
            // A component named twice: the one it stood for is left unread.
            std::string twice = file.whole;
            twice.replace(twice.find("name=\"Y\""), 8, "name=\"X\"");
            mutants.push_back(twice);
            // A component named by none of the parameters (the name emptied, made a letter of no
            // component, or its parameter left out): the library reads the first in its place.
            for (const char* by : {"name=\"\"", "name=\"7\"", "name=\"XX\"", ""}) {
                std::string lost = file.whole;
                const size_t x = lost.find("<param name=\"X\"");
                if (*by)
                    lost.replace(x + 7, 8, by);
                else
                    lost.erase(x, lost.find('>', x) + 1 - x);
                mutants.push_back(lost);
            }
            // The positions' stride renamed: the library would step one value at a time.
            std::string stride = file.whole;
            stride[stride.find("stride=", stride.find("<accessor")) + 3] = 'h';
            mutants.push_back(stride);
            // Of texture coordinates, T named by none: each would read as its S.
            std::map<std::string, std::string> texturedFiles;
            ASSERT_TRUE(collada.writeFiles(*mesh_file_test::cube(true, [](int side) { return side % 2; }),
                                           texturedFiles, file.name, nullptr));
            std::string noT = texturedFiles[file.name];
            const size_t t = noT.find("<param name=\"T\"");
            ASSERT_NE(t, std::string::npos);
            noT.replace(t + 7, 8, "name=\"\"");
            mutants.push_back(noT);
            // The places' input left out of the vertices element, and a face element's input
            // doubled: no places, or one input's values after the other's.
            std::string noPlaces = texturedFiles[file.name];
            const size_t position = noPlaces.find("<input semantic=\"POSITION\"");
            noPlaces.erase(position, noPlaces.find('>', position) + 1 - position);
            mutants.push_back(noPlaces);
            std::string twiceIn = file.whole;
            const size_t input = twiceIn.find("<input semantic=\"VERTEX\"");
            twiceIn.insert(input, twiceIn.substr(input, twiceIn.find('>', input) + 1 - input));
            mutants.push_back(twiceIn);
            // A face count made 0, which the library takes for none stated and reads the indices
            // as faces all the same; also where each corner takes two indices.
            for (std::string none : {file.whole, texturedFiles[file.name]}) {
                const size_t count = none.find(" count=\"", none.find("<triangles")) + 8;
                ASSERT_GT(count, 8u);
                none.replace(count, none.find('"', count) - count, "0");
                mutants.push_back(none);
            }
        }
        for (const std::string& mutant : mutants) {
            write(file.name, mutant);
            const auto damaged = MeshModel::create();
            testing::internal::CaptureStdout();
            const bool readIt = reader.readFile(*damaged, path(file.name), nullptr);
            const std::string said = testing::internal::GetCapturedStdout();
            EXPECT_FALSE(readIt) << damaged->mesh().faces.size() << " faces";
            // Our own check's line, or the library's where it refuses the file itself.
            EXPECT_EQ(said.rfind("Error: ", 0), 0u) << said;
            EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        }
    }
}

// Files that Assimp cannot read: false, one error line, the model untouched.
TEST_F(MeshReaderFBXFiles, UnreadableFilesFailWithOneErrorLine) {
    write("garbage.fbx", "not a model at all\n");
    const char cut[] = "Kaydara FBX Binary  \0\x1a\0\x4c\x1d\0\0\x40\0\0";
    write("cut.fbx", std::string(cut, sizeof(cut) - 1));
    for (const char* name : {"missing.fbx", "garbage.fbx", "cut.fbx"}) {
        SCOPED_TRACE(name);
        const auto model = MeshModel::create();
        model->mesh().vertices = {mesh_test::vertex(1, 2, 3)};
        MeshReaderFBX reader;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.readFile(*model, path(name), nullptr));
        const std::string out = ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.rfind("Error: ", 0), 0u) << out;
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
        EXPECT_EQ(model->mesh().vertices.size(), 1u);
    }
}

// Crafted files with corner and UV indices past their arrays: Assimp refuses the file or drops
// the mesh, or what it passes on is repaired; nothing is read out of bounds.
TEST_F(MeshReaderFBXFiles, CraftedIndicesNeverEscapeTheirArrays) {
    const auto source = MeshModel::create();
    source->mesh().vertices = {mesh_test::vertex(0, 0, 0), mesh_test::vertex(1, 0, 0),
                               mesh_test::vertex(1, 1, 0), mesh_test::vertex(0, 1, 0)};
    source->mesh().faces = {mesh_test::face(0, 1, 2), mesh_test::face(0, 2, 3)};
    source->texMesh().texVertices = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (const MeshFace& f : source->mesh().faces) {
        MeshTexFace t;
        std::copy(f.vertices, f.vertices + 3, t.texVertices);
        source->texMesh().texFaces.push_back(t);
    }
    MeshWriterFBX writer;
    writer.binary = false;
    ASSERT_TRUE(writer.writeFile(*source, path("good.fbx"), nullptr));
    const std::string good = read("good.fbx");
    // The first value of an array, replaced.
    auto craft = [&](const std::string& array, const std::string& value) {
        std::string text = good;
        const size_t at = text.find("a: ", text.find(array + ": *"));
        const size_t end = text.find(',', at);
        return text.replace(at + 3, end - at - 3, value);
    };
    write("vertex.fbx", craft("PolygonVertexIndex", "99"));
    write("uv.fbx", craft("UVIndex", "70"));
    write("negative_uv.fbx", craft("UVIndex", "-3"));
    write("polyface.dxf",
          "0\nSECTION\n2\nENTITIES\n0\nPOLYLINE\n8\n0\n66\n1\n70\n64\n71\n3\n72\n1\n"
          "0\nVERTEX\n8\n0\n10\n0\n20\n0\n30\n0\n70\n192\n"
          "0\nVERTEX\n8\n0\n10\n1\n20\n0\n30\n0\n70\n192\n"
          "0\nVERTEX\n8\n0\n10\n1\n20\n1\n30\n0\n70\n192\n"
          "0\nVERTEX\n8\n0\n10\n0\n20\n0\n30\n0\n70\n128\n71\n1\n72\n2\n73\n40\n"
          "0\nSEQEND\n0\nENDSEC\n0\nEOF\n");
    for (const char* name : {"vertex.fbx", "uv.fbx", "negative_uv.fbx", "polyface.dxf"}) {
        SCOPED_TRACE(name);
        const auto model = MeshModel::create();
        MeshReaderFBX reader;
        ::testing::internal::CaptureStdout();
        const bool read = reader.readFile(*model, path(name), nullptr);
        const std::string out = ::testing::internal::GetCapturedStdout();
        if (!read) {
            // Refused by Assimp (one error line) or a mesh it dropped (a scene without meshes).
            EXPECT_TRUE(out.empty() || (out.rfind("Error: ", 0) == 0 && out.find('\n') == out.size() - 1))
                << out;
            EXPECT_TRUE(model->mesh().vertices.empty());
            continue;
        }
        for (const MeshFace& f : model->mesh().faces)
            for (int32_t v : f.vertices)
                EXPECT_LT(uint32_t(v), model->mesh().vertices.size());
        for (const MeshTexFace& t : model->texMesh().texFaces)
            for (int32_t v : t.texVertices)
                EXPECT_LT(uint32_t(v), model->texMesh().texVertices.size());
    }
}

// A COLLADA file whose library holds geometry that no node of its scene places (as many exporters
// write a lone mesh) imports that geometry where it stands, at identity, beside what the scene
// places: with no scene at all, with an empty one, and with one that places another geometry.
TEST_F(MeshReaderFBXFiles, ColladaGeometryNoNodePlacesImportsAtIdentity) {
    const auto geometry = [](const std::string& id, double x) {
        const std::string p = std::to_string(x);
        return "<geometry id=\"" + id + "\"><mesh><source id=\"" + id + "-p\"><float_array id=\"" + id +
               "-a\" count=\"9\">" + p + " 0 0 " + p + " 1 0 " + p +
               " 0 1</float_array><technique_common><accessor source=\"#" + id +
               "-a\" count=\"3\" stride=\"3\"><param name=\"X\" type=\"float\"/><param name=\"Y\" "
               "type=\"float\"/><param name=\"Z\" type=\"float\"/></accessor></technique_common></source>"
               "<vertices id=\"" +
               id + "-v\"><input semantic=\"POSITION\" source=\"#" + id +
               "-p\"/></vertices><triangles count=\"1\"><input semantic=\"VERTEX\" source=\"#" + id +
               "-v\" offset=\"0\"/><p>0 1 2</p></triangles></mesh></geometry>";
    };
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<COLLADA xmlns=\"http://www.collada.org/2005/11/"
        "COLLADASchema\" version=\"1.4.1\"><asset><unit meter=\"1\"/><up_axis>Z_UP</up_axis></asset>";
    const std::string library =
        "<library_geometries>" + geometry("a", 5) + geometry("b", 7) + "</library_geometries>";
    // Node "placed" moves geometry b by 100 in x.
    const std::string placing =
        "<library_visual_scenes><visual_scene id=\"s\"><node id=\"placed\"><translate>100 0 0</translate>"
        "<instance_geometry url=\"#b\"/></node></visual_scene></library_visual_scenes>"
        "<scene><instance_visual_scene url=\"#s\"/></scene>";
    const struct {
        const char* what;
        std::string text;
        std::vector<double> xs;  // the x of the faces' places, sorted
    } cases[] = {
        {"no scene", head + library + "</COLLADA>", {5, 5, 5, 7, 7, 7}},
        {"an empty scene",
         head + library +
             "<library_visual_scenes><visual_scene id=\"s\"/></library_visual_scenes>"
             "<scene><instance_visual_scene url=\"#s\"/></scene></COLLADA>",
         {5, 5, 5, 7, 7, 7}},
        {"a scene placing another", head + library + placing + "</COLLADA>", {5, 5, 5, 107, 107, 107}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("model.dae", c.text);
        const auto model = MeshModel::create();
        MeshReaderFBX reader;
        ::testing::internal::CaptureStdout();
        const bool read = reader.readFile(*model, path("model.dae"), nullptr);
        const std::string out = ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(read) << out;
        std::vector<double> xs;
        for (const MeshFace& f : model->mesh().faces)
            for (int32_t v : f.vertices)
                xs.push_back(std::round(model->mesh().vertices[size_t(v)].x * 1000) / 1000);
        std::sort(xs.begin(), xs.end());
        EXPECT_EQ(xs, c.xs);
    }
    // A node that places geometry the file does not hold is damage, not a lone library mesh.
    std::string broken = head + library + placing + "</COLLADA>";
    broken.replace(broken.find("url=\"#b\""), 8, "url=\"#c\"");
    write("model.dae", broken);
    const auto model = MeshModel::create();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(MeshReaderFBX().readFile(*model, path("model.dae"), nullptr));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Error: can't import model: " + path("model.dae") +
                  ": a node places geometry \"#c\", which the file does not hold\n");
}

// What our binary FBX file states of its mesh must be read: a layer bound to an element of a kind
// that is none, an element mapped in words the library does not know, or a polygon of a material
// the file does not hold would drop the texture or move faces to another page with no word.
TEST_F(MeshReaderFBXFiles, LayersThatNoLongerBindTheirElementsRefuseTheModel) {
    const std::shared_ptr<MeshModel> source = mesh_file_test::cube(true, [](int side) { return side % 2; });
    MeshWriterFBX writer;
    writer.textureFormat = 0;
    ASSERT_TRUE(writer.writeFile(*source, path("good.fbx"), nullptr));
    const std::string good = read("good.fbx");
    // The first text property `from` (its 4-byte length before it) replaced by `to` of that length.
    const auto retyped = [&good](const std::string& from, const std::string& to) {
        const std::string stored = std::string("S") + char(from.size()) + std::string(3, '\0') + from;
        std::string bytes = good;
        const size_t at = bytes.find(stored);
        EXPECT_NE(at, std::string::npos) << from;
        return at == std::string::npos ? bytes : bytes.replace(at + 5, from.size(), to);
    };
    // The Materials array's first entry made 9.
    std::string material = good;
    const size_t materials = material.find("Materials");
    ASSERT_NE(materials, std::string::npos);
    material[materials + 9 + 1 + 12] = 9;
    // The element's own name (its 1-byte length before it) changed.
    std::string renamed = good;
    const size_t element = renamed.find("\x0eLayerElementUV");
    ASSERT_NE(element, std::string::npos);
    renamed[element + 14] = 'W';
    std::string unnamed = good;
    unnamed[element + 1] = 'M';
    const struct {
        const char* what;
        std::string bytes;
        const char* line;
    } cases[] = {
        {"an element renamed", renamed,
         "Error: can't import model: damaged.fbx: its element LayerElementUW is of no kind a mesh holds\n"},
        {"an element's first byte changed", unnamed,
         "Error: can't import model: damaged.fbx: its element MayerElementUV is of no kind a mesh holds\n"},
        {"a layer bound to no kind", retyped("LayerElementUV", "LayerElementUW"),
         "Error: can't import model: damaged.fbx: a layer of its mesh binds \"LayerElementUW\" 0, which is "
         "no element the "
         "mesh "
         "holds\n"},
        {"a mapping the library does not know", retyped("ByPolygonVertex", "ByPolygonVertez"),
         "Error: can't import model: damaged.fbx: its LayerElementColor maps by \"ByPolygonVertez\" and "
         "refers by "
         "\"Direct\"\n"},
        {"a polygon of no material", material,
         "Error: can't import model: damaged.fbx: a polygon takes material 9 of 2\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write("damaged.fbx", c.bytes);
        const auto model = MeshModel::create();
        MeshReaderFBX reader;
        ::testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.readFile(*model, path("damaged.fbx"), nullptr));
        std::string line = c.line;
        line.replace(line.find("damaged.fbx"), 11, path("damaged.fbx"));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), line);
    }
    const auto model = MeshModel::create();
    EXPECT_TRUE(MeshReaderFBX().readFile(*model, path("good.fbx"), nullptr));
    EXPECT_EQ(model->texMesh().texFaces.size(), model->mesh().faces.size());
}

// Two corners at one place but of different colours stay two points, each with its colour: welding
// them by place alone gave both the colour of one.
TEST_F(MeshReaderFBXFiles, CornersOfOnePlaceKeepTheirOwnColours) {
    const auto source = MeshModel::create();
    source->mesh().vertices = {mesh_test::vertex(0, 0, 0), mesh_test::vertex(1, 0, 0),
                               mesh_test::vertex(0, 1, 0), mesh_test::vertex(0, 0, 0),
                               mesh_test::vertex(1, 1, 0)};
    for (size_t i = 0; i < source->mesh().vertices.size(); ++i) {
        source->mesh().vertices[i].red = uint8_t(40 * i + 10);
        source->mesh().vertices[i].green = uint8_t(200 - 30 * i);
    }
    source->mesh().faces = {mesh_test::face(0, 1, 2), mesh_test::face(3, 4, 2)};
    source->setHasColours(true);
    MeshWriterFBX writer;
    ASSERT_TRUE(writer.writeFile(*source, path("colours.fbx"), nullptr));
    const auto model = MeshModel::create();
    ASSERT_TRUE(MeshReaderFBX().readFile(*model, path("colours.fbx"), nullptr));
    ASSERT_EQ(model->mesh().faces.size(), 2u);
    // The first corner of each face is at (0, 0, 0), of the colours of vertices 0 and 3.
    std::set<int> reds;
    for (const MeshFace& f : model->mesh().faces)
        for (int32_t v : f.vertices) {
            const MeshVertex& p = model->mesh().vertices[size_t(v)];
            if (p.x == 0 && p.y == 0 && p.z == 0)
                reds.insert(p.red);
        }
    EXPECT_EQ(reds, (std::set<int>{10, 130}));
}

}  // namespace
