#include "viewer/datasets/dataset_zip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Texture2D>

#include "document/products/mesh_model.h"
#include "document/products/mesh_writer.h"
#include "exports/tiled_model/tile_archive_index.h"
#include "exports/tiled_model/tile_overlay.h"
#include "formats/format_factories.h"
#include "formats/zip_entries.h"
#include "project/xml_member_test_util.h"
#include "project/xml_mutants_test_util.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"
#include "viewer/datasets/tls_test_files.h"
#include "viewer/datasets/xml_tile_tree.h"
#include "viewer/datasets/zip_archive_test_util.h"

namespace {

using tls_test::TempDir;
using zip_archive_test::ArchiveContent;
using zip_archive_test::indexBytes;
using zip_archive_test::writeArchive;

std::shared_ptr<DatasetZIP> openArchive(const std::string& path, bool expected,
                                        std::string* printed = nullptr) {
    auto dataset = std::make_shared<DatasetZIP>();
    testing::internal::CaptureStdout();
    EXPECT_EQ(dataset->load(path), expected) << path;
    const std::string out = testing::internal::GetCapturedStdout();
    if (printed)
        *printed = out;
    return dataset;
}

size_t triangles(const osg::ref_ptr<osg::Node>& node) {
    size_t count = 0;
    const osg::Geode* geode = node ? node->asGeode() : nullptr;
    for (unsigned i = 0; geode && i < geode->getNumDrawables(); ++i)
        count += geode->getDrawable(i)->asGeometry()->getPrimitiveSet(0)->getNumIndices() / 3;
    return count;
}

const char* kTwoLevelXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<document>
  <folder>
    <extent><xmin>0</xmin><xmax>4</xmax><ymin>1</ymin><ymax>5</ymax><zmin>2</zmin><zmax>6</zmax></extent>
    <resolution>0.25</resolution>
    <model mesh="a.ply"/>
    <folder><model mesh="b0.ply"/></folder>
  </folder>
</document>
)";

TEST(XmlTileTree, NumbersFoldersAsTheyAreHandled) {
    TempDir dir;
    const std::string xml = R"(<document><folder>
        <folder><extent><xmin>1</xmin><xmax>2</xmax><ymin>3</ymin><ymax>4</ymax><zmin>5</zmin><zmax>6</zmax>
        </extent><folder/></folder>
        <folder><model mesh="b.ply"/><model mesh="c.ply"/><folder><resolution>0.5</resolution></folder></folder>
      </folder></document>)";
    ASSERT_NO_FATAL_FAILURE(writeArchive(dir / "t.zip", {{{"tiles.xml", xml}}, {}}));
    ZipReader zip;
    ASSERT_TRUE(zip.openArchive(dir / "t.zip"));
    viewer::TileTree tree;
    ASSERT_TRUE(tree.loadXml(zip, "tiles.xml"));
    // Root 0, A 1, B 2; B is handled first, so its child C is 3 and A's child 4.
    ASSERT_EQ(tree.nodes.size(), 5u);
    EXPECT_EQ(tree.nodes[0].children, (std::vector<int>{1, 2}));
    EXPECT_EQ(tree.nodes[2].children, (std::vector<int>{3}));
    EXPECT_EQ(tree.nodes[1].children, (std::vector<int>{4}));
    EXPECT_EQ(tree.nodes[3].resolution, 0.5);
    EXPECT_EQ(tree.nodes[2].meshes, (std::vector<std::string>{"b.ply", "c.ply"}));
    const box3d& box = tree.nodes[1].box;
    EXPECT_EQ(box.min.x, 1);
    EXPECT_EQ(box.max.x, 2);
    EXPECT_EQ(box.min.y, 3);
    EXPECT_EQ(box.max.y, 4);
    EXPECT_EQ(box.min.z, 5);
    EXPECT_EQ(box.max.z, 6);
    EXPECT_TRUE(tree.nodes[0].box.isEmpty());
    EXPECT_EQ(tree.transform(3, 3), 1);
    EXPECT_EQ(tree.transform(0, 1), 0);
}

TEST(XmlTileTree, RefusesWhatIsNoTileTree) {
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"root named Document", "<Document><folder/></Document>"},
        {"first child not a folder", "<document><extent/><folder/></document>"},
        {"no child", "<document/>"},
        {"malformed", "<document><folder></document>"},
        {"empty entry", ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(writeArchive(dir / "t.zip", {{{"tiles.xml", c.text}}, {}}));
        ZipReader zip;
        ASSERT_TRUE(zip.openArchive(dir / "t.zip"));
        viewer::TileTree tree;
        EXPECT_FALSE(tree.loadXml(zip, "tiles.xml")) << c.what;
        EXPECT_TRUE(tree.nodes.empty()) << c.what;
        EXPECT_FALSE(tree.loadXml(zip, "missing.xml")) << c.what;
    }
}

// A bound or resolution that does not read would move the tile or change when it shows: the tree
// is refused with the element and the value.
TEST(XmlTileTree, ValuesThatDoNotReadAreRefused) {
    const auto extent = [](const std::string& xmin, const std::string& xmax, const std::string& zmin) {
        return "<extent><xmin>" + xmin + "</xmin><xmax>" + xmax +
               "</xmax><ymin>0</ymin><ymax>1</ymax><zmin>" + zmin + "</zmin><zmax>3</zmax></extent>";
    };
    const struct {
        std::string inside;
        std::string why;
        std::string document = "<document>";
    } cases[] = {
        {extent("abc", "2", "1"), "element xmin: \"abc\" is not a number"},
        {extent("1", "", "1"), "element xmax: \"\" is not a number"},
        {extent("1", "2", "1e999"), "element zmin: \"1e999\" is not a number"},
        {"<resolution>0.5m</resolution>", "element resolution: \"0.5m\" is not a number"},
        {extent(" 1 ", "2e-400", "1"), ""},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inside);
        ASSERT_NO_FATAL_FAILURE(writeArchive(
            dir / "t.zip",
            {{{"tiles.xml", c.document + "<folder><folder>" + c.inside + "</folder></folder></document>"}},
             {}}));
        ZipReader zip;
        ASSERT_TRUE(zip.openArchive(dir / "t.zip"));
        viewer::TileTree tree;
        EXPECT_EQ(tree.loadXml(zip, "tiles.xml"), c.why.empty());
        EXPECT_EQ(tree.error(), c.why.empty() ? std::string() : "tiles.xml is damaged: " + c.why);
        EXPECT_EQ(tree.nodes.empty(), !c.why.empty());
    }
}

// What no tile tree holds is refused by name, where it was passed over and the tile came in without
// its mesh, its box or its resolution; comments, processing instructions, other quotes and a
// version on the document read.
TEST(XmlTileTree, WhatNoTileTreeHoldsIsRefusedByName) {
    const std::string sides =
        "<xmin>0</xmin><xmax>1</xmax><ymin>0</ymin><ymax>1</ymax><zmin>0</zmin><zmax>1</zmax>";
    const struct {
        std::string inside;
        std::string why;
        std::string document = "<document>";
    } cases[] = {
        {"<modle mesh=\"a.ply\"/>", "element folder: element modle is unknown"},
        {"<model mseh=\"a.ply\"/>", "element model: attribute mseh is unknown"},
        {"<model/>", "element model: attribute mesh is missing"},
        {"<model mesh=\"\"/>", "element model, attribute mesh: \"\" is not a name"},
        // A mesh name leading out of the archive is unsafe input; one of no reader's kind would
        // leave the tile without its mesh.
        {"<model mesh=\"../a.ply\"/>", "model mesh \"../a.ply\" leads outside the archive"},
        {"<model mesh=\"tiles/../../a.ply\"/>", "model mesh \"tiles/../../a.ply\" leads outside the archive"},
        {"<model mesh=\"/tmp/a.ply\"/>", "model mesh \"/tmp/a.ply\" leads outside the archive"},
        {"<model mesh=\"C:a.ply\"/>", "model mesh \"C:a.ply\" leads outside the archive"},
        {"<model mesh=\"tiles\\..\\a.ply\"/>", "model mesh \"tiles\\..\\a.ply\" leads outside the archive"},
        {"<model mesh=\"a.xyz\"/>", "model mesh \"a.xyz\" is of a kind no tile reader reads"},
        {"<model mesh=\"a\"/>", "model mesh \"a\" is of a kind no tile reader reads"},
        {"<extent>" + sides + "<wmin>0</wmin></extent>", "element extent: element wmin is unknown"},
        {"<extent><xmin>0</xmin><xmax>1</xmax><ymin>0</ymin><ymax>1</ymax><zmin>0</zmin></extent>",
         "element extent: element zmax is missing"},
        {"<extent>" + sides + "</extent><extent>" + sides + "</extent>",
         "element folder: element extent is given more than once"},
        {"<resolution>1</resolution><resolution>2</resolution>",
         "element folder: element resolution is given more than once"},
        {"<extent>" + sides +
             "</extent><resolution>0.5</resolution><!-- by hand --><?note x?>"
             "<model mesh='a.ply'/>",
         ""},
        {"<resolution>0.5</resolution><model mesh=\"a.ply\"/>", "", "<document version=\"1.0\">"},
        {"<resolution>0.5</resolution><model mesh=\"a.ply\"/>",
         "element document: attribute verison is unknown", "<document verison=\"1.0\">"},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inside);
        ASSERT_NO_FATAL_FAILURE(writeArchive(
            dir / "t.zip",
            {{{"tiles.xml", c.document + "<folder><folder>" + c.inside + "</folder></folder></document>"}},
             {}}));
        ZipReader zip;
        ASSERT_TRUE(zip.openArchive(dir / "t.zip"));
        viewer::TileTree tree;
        EXPECT_EQ(tree.loadXml(zip, "tiles.xml"), c.why.empty());
        EXPECT_EQ(tree.error(), c.why.empty() ? std::string() : "tiles.xml is damaged: " + c.why);
        if (c.why.empty()) {
            ASSERT_EQ(tree.nodes.size(), 2u);
            EXPECT_EQ(tree.nodes[1].meshes, std::vector<std::string>{"a.ply"});
            EXPECT_EQ(tree.nodes[1].resolution, 0.5);
        }
    }
}

box3d boxOf(const vector3d& min, const vector3d& max) {
    box3d box;
    box.min = min;
    box.max = max;
    return box;
}

// The tree as the conversion writes it, folder by folder from the root, children in order.
std::string writtenTree(const viewer::TileTree& tree) {
    XMLDocument doc = XMLDocument::create("document");
    std::vector<std::pair<int, XMLDocument::NodePtr>> stack{{0, doc.root}};
    while (!stack.empty()) {
        const auto [node, parent] = stack.back();
        stack.pop_back();
        const viewer::TileTreeNode& n = tree.nodes[size_t(node)];
        const XMLDocument::NodePtr folder =
            appendTileDescriptionFolder(parent, n.box, vector3d(0, 0, n.resolution), n.meshes);
        for (auto child = n.children.rbegin(); child != n.children.rend(); ++child)
            stack.emplace_back(*child, folder);
    }
    return doc.toString();
}

size_t mutantsPerRun() {
    const char* const count = std::getenv("LUMAK_MUTANTS");
    return count && std::atoi(count) > 0 ? size_t(std::atoi(count)) : 400;
}

// A tree the conversion wrote, changed a byte, a token or a line at a time, cut or respelled: each
// mutant is refused or reads to the original's tree or to the one the changed text says, never to
// a tile without its mesh, box or resolution. LUMAK_MUTANTS sets how many of each kind.
TEST(XmlTileTree, MutantsAreRefusedOrReadAsTheyStand) {
    TempDir dir;
    viewer::TileTree made;
    made.nodes.resize(4);
    made.nodes[0] = {boxOf({-1.5, 2, 3}, {4, 5.25, 6}), 0.5, {"a.ply"}, {1, 2}};
    made.nodes[1] = {boxOf({-1.5, 2, 3}, {1.25, 5.25, 6}), 0.25, {"b0.ply", "b0_1.ply"}, {3}};
    made.nodes[2] = {boxOf({1.25, 2, 3}, {4, 5.25, 6}), 0.25, {}, {}};
    made.nodes[3] = {boxOf({-1.5, 2, 3}, {0, 3, 4.5}), 0.125, {"c00.ply"}, {}};
    const std::string text = writtenTree(made);
    const auto read = [&dir](const std::string& mutant) {
        text_mutants::Reading reading;
        writeArchive(dir / "t.zip", {{{"tiles.xml", mutant}}, {}});
        ZipReader zip;
        viewer::TileTree tree;
        reading.opened = zip.openArchive(dir / "t.zip") && tree.loadXml(zip, "tiles.xml");
        // A tree numbers its folders as it handles them; written back from the root, a mutant that
        // reads is compared folder by folder.
        if (reading.opened)
            reading.values = writtenTree(tree);
        return reading;
    };
    const text_mutants::Reading original = read(text);
    ASSERT_TRUE(original.opened);
    ASSERT_EQ(original.values, text);
    std::vector<text_mutants::Mutant> mutants =
        text_mutants::mutantsOf(text, mutantsPerRun(), text_mutants::mutantSeed());
    const std::vector<text_mutants::Mutant> whole =
        text_mutants::structuralMutantsOf(text, mutantsPerRun(), text_mutants::mutantSeed());
    mutants.insert(mutants.end(), whole.begin(), whole.end());
    const text_mutants::Tally tally = text_mutants::tally(mutants, original, read);
    std::cout << "tiles.xml: " << tally.tried << " mutants, " << tally.refused << " refused, " << tally.same
              << " read as the original, " << tally.another << " read as they stand, " << tally.wrong.size()
              << " wrong" << std::endl;
    EXPECT_GT(tally.refused, 0u);
    std::string wrong;
    for (const std::string& how : tally.wrong)
        wrong += "  " + how + "\n";
    EXPECT_TRUE(tally.wrong.empty()) << tally.wrong.size()
                                     << " mutants opened to a tree the file does not hold:\n"
                                     << wrong;
}

// A root folder listing a.ply `repeats` times, with `meshFolders` child folders that list a.ply
// and `emptyFolders` that list nothing; comments bring the count of tags to `tags` and
// trailing blanks the text to `length` bytes, where those are not 0.
std::string boundedXml(uint64_t meshFolders, uint64_t emptyFolders, int repeats, uint64_t tags,
                       uint64_t length) {
    std::string body;
    for (int i = 0; i < repeats; ++i)
        body += "<model mesh=\"a.ply\"/>";
    for (uint64_t i = 0; i < meshFolders; ++i)
        body += "<folder><model mesh=\"a.ply\"/></folder>";
    for (uint64_t i = 0; i < emptyFolders; ++i)
        body += "<folder/>";
    // The document and root folder tags, opened and closed, are four.
    // Comments, which the tree does not hold, make up the count.
    for (uint64_t have = 4 + uint64_t(std::count(body.begin(), body.end(), '<')); have < tags; ++have)
        body += "<!---->";
    std::string text = "<document><folder>" + body + "</folder></document>";
    if (length > text.size())
        text.append(length - text.size(), ' ');
    return text;
}

// The root folder listing a.ply with `levels` elements nested in all, the document the first.
std::string nestedTree(size_t levels) {
    return "<document><folder><model mesh=\"a.ply\"/>" + nestedElements(levels - 2, "x") +
           "</folder></document>";
}

// The bounds follow the archive's member count M: tiles, mesh names that are members, the text's
// bytes and its tags, each accepted at its edge and refused one past it.
TEST(XmlTileTree, TheArchiveBoundsTheTree) {
    TempDir dir;
    const auto mesh = tls_test::grid(3, 0, 0, 1, 16, nullptr);
    ASSERT_NO_FATAL_FAILURE(
        writeArchive(dir / "m.zip", {{{"a.jpg", "jpeg"}, {"tiles.xml", "<document/>"}}, {{"a.ply", mesh}}}));
    uint64_t m = 0;
    {
        ZipReader zip;
        ASSERT_TRUE(zip.openArchive(dir / "m.zip"));
        m = zip.memberCount();
    }
    const uint64_t tiles = viewer::kTilesFloor + viewer::kTilesPerMember * m;
    const uint64_t bytes = viewer::kXmlBytesFloor + viewer::kXmlBytesPerMember * m;
    const uint64_t tags = viewer::kXmlTagsFloor + viewer::kXmlTagsPerTile * tiles + 2 * m;
    const struct {
        const char* what;
        std::string text;
        bool read;
        const char* reason;
    } cases[] = {
        {"as many mesh names as members", boundedXml(m - 1, 0, 1, 0, 0), true, ""},
        {"one mesh name more", boundedXml(m, 0, 1, 0, 0), false, "names more meshes"},
        {"a name repeated in its folder counts once", boundedXml(m - 1, 0, 40, 0, 0), true, ""},
        {"as many tiles as allowed", boundedXml(0, tiles - 1, 1, 0, 0), true, ""},
        {"one tile more", boundedXml(0, tiles, 1, 0, 0), false, "tiles"},
        {"as many tags as allowed", boundedXml(0, 0, 1, tags, 0), true, ""},
        {"one tag more", boundedXml(0, 0, 1, tags + 1, 0), false, "tags"},
        {"as many bytes as allowed", boundedXml(0, 0, 1, 0, bytes), true, ""},
        {"one byte more", boundedXml(0, 0, 1, 0, bytes + 1), false, "bytes"},
        // Parsed whole, and then refused for elements no tile tree holds, not for its depth.
        {"nested as deep as the parser takes", nestedTree(256), false,
         "tiles.xml is damaged: element folder: element x is unknown"},
        {"nested one level deeper", nestedTree(257), false,
         "tiles.xml is damaged: elements nested deeper than 256"},
        {"nested within the tags bound", nestedTree(2500), false, "elements nested deeper than 256"},
    };
    for (const auto& c : cases) {
        ASSERT_NO_FATAL_FAILURE(
            writeArchive(dir / "t.zip", {{{"a.jpg", "jpeg"}, {"tiles.xml", c.text}}, {{"a.ply", mesh}}}));
        auto dataset = std::make_shared<DatasetZIP>();
        testing::internal::CaptureStdout();
        const bool read = dataset->load(dir / "t.zip");
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(read, c.read) << c.what << ": " << dataset->error();
        if (!c.read) {
            EXPECT_NE(dataset->error().find("tiles.xml"), std::string::npos) << c.what;
            EXPECT_NE(dataset->error().find(c.reason), std::string::npos)
                << c.what << ": " << dataset->error();
            // The refusal is the caller's one line, naming the archive; the open prints none.
            EXPECT_EQ(printed.find("can't"), std::string::npos) << printed;
            EXPECT_TRUE(dataset->xmlTree().nodes.empty()) << c.what;
            continue;
        }
        EXPECT_TRUE(dataset->error().empty()) << c.what;
        // The root's mesh is listed once, however often the file repeats it, and read once.
        EXPECT_EQ(dataset->entryNames(0), (std::vector<std::string>{"a.ply"})) << c.what;
        EXPECT_EQ(dataset->loadTile(0)->asGeode()->getNumDrawables(), 1u) << c.what;
    }
}

TEST(DatasetZIP, IndexWinsOverTreeAndAnEmptyIndexFallsBack) {
    TempDir dir;
    const auto mesh = tls_test::grid(3, 0, 0, 1, 16, tls_test::jpegPage(8, 8));
    ArchiveContent both{{{"index.dat", indexBytes({1, 0, 1, 0})}, {"tiles.xml", kTwoLevelXml}},
                        {{"a.ply", mesh}, {"c01.ply", mesh}, {"b0.ply", mesh}}};
    ASSERT_NO_FATAL_FAILURE(writeArchive(dir / "both.zip", both));
    const auto indexed = openArchive(dir / "both.zip", true);
    EXPECT_EQ(indexed->index().nodes.size(), 4u);
    EXPECT_TRUE(indexed->xmlTree().nodes.empty());
    EXPECT_EQ(indexed->tileChildren(0), (std::vector<int>{1, 3}));
    EXPECT_EQ(indexed->entryNames(2), (std::vector<std::string>{"c01.ply"}));
    // Cell [0, 32]^3 clipped to the model box (z up to 8); resolution: cell x over 16 pixels.
    const box3d cell = indexed->tileBounds(1);
    EXPECT_EQ(cell.max.x, 32);
    EXPECT_EQ(cell.max.z, 8);
    EXPECT_EQ(indexed->tileResolution(1), 2.0);
    EXPECT_EQ(triangles(indexed->loadTile(2)), 8u);
    // A node with count 0 is an empty geode, and its children still page.
    const osg::ref_ptr<osg::Node> empty = indexed->loadTile(1);
    ASSERT_TRUE(empty && empty->asGeode());
    EXPECT_EQ(empty->asGeode()->getNumDrawables(), 0u);
    EXPECT_TRUE(indexed->hasChildren(1));
    EXPECT_EQ(indexed->loadTile(4), nullptr);
    EXPECT_TRUE(indexed->tileBounds(4).isEmpty());

    both.files[0].second.clear();
    ASSERT_NO_FATAL_FAILURE(writeArchive(dir / "xml.zip", both));
    const auto described = openArchive(dir / "xml.zip", true);
    EXPECT_TRUE(described->index().nodes.empty());
    ASSERT_EQ(described->xmlTree().nodes.size(), 2u);
    EXPECT_EQ(described->tileChildren(0), (std::vector<int>{1}));
    EXPECT_EQ(described->tileResolution(0), 0.25);
    EXPECT_EQ(described->tileBounds(0).max.y, 5);
    EXPECT_EQ(triangles(described->loadTile(1)), 8u);
    EXPECT_EQ(described->transform()(2, 2), 1);
}

TEST(DatasetZIP, ArchiveWithoutTreeFailsAfterBothTimings) {
    TempDir dir;
    ASSERT_NO_FATAL_FAILURE(writeArchive(dir / "none.zip", {{{"readme.txt", "x"}}, {}}));
    std::string printed;
    openArchive(dir / "none.zip", false, &printed);
    const size_t opened = printed.find("archive opened in ");
    const size_t loaded = printed.find("index loaded in ");
    EXPECT_NE(opened, std::string::npos) << printed;
    EXPECT_NE(loaded, std::string::npos) << printed;
    EXPECT_LT(opened, loaded);
    openArchive(dir / "missing.zip", false, &printed);
    EXPECT_EQ(printed, "");
}


// Texture coordinates are used only with one UV vertex per vertex; the page still textures.
TEST(DatasetZIP, GeometryTakesTextureCoordinatesOnlyPerVertex) {
    const auto mesh = tls_test::grid(3, 0, 0, 1, 16, tls_test::jpegPage(8, 4));
    osg::ref_ptr<osg::Geometry> full = meshGeometry(*mesh);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->getVertexArray()->getNumElements(), 9u);
    ASSERT_TRUE(full->getTexCoordArray(0));
    const auto* texture = dynamic_cast<osg::Texture2D*>(
        full->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
    ASSERT_TRUE(texture);
    EXPECT_EQ(texture->getImage()->s(), 8);
    EXPECT_EQ(texture->getImage()->t(), 4);
    EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);

    mesh->texMesh().texVertices.pop_back();
    osg::ref_ptr<osg::Geometry> fewer = meshGeometry(*mesh);
    ASSERT_TRUE(fewer);
    EXPECT_EQ(fewer->getTexCoordArray(0), nullptr);

    mesh->mesh().faces[0].vertices[2] = 9;
    EXPECT_EQ(meshGeometry(*mesh), nullptr);
    mesh->mesh().faces.clear();
    EXPECT_EQ(meshGeometry(*mesh), nullptr);
}

// PLY tiles carry their texture coordinates per face: read back from an archive, each page's faces
// show with that page's texture and the UVs of their own corners.
TEST(DatasetZIP, PlyTilesShowEachPageWithItsCornersUVs) {
    TempDir dir;
    const auto mesh = tls_test::grid(3, 0, 0, 1, 16, tls_test::jpegPage(8, 4));
    // The upper row of quads on a second page.
    for (size_t f = 4; f < 8; ++f)
        mesh->texMesh().texFaces[f].page = 1;
    mesh->setTexture(1, tls_test::jpegPage(4, 2));
    ASSERT_NO_FATAL_FAILURE(
        writeArchive(dir / "pages.zip", {{{"index.dat", indexBytes({1, 0, 0, 0})}}, {{"a.ply", mesh}}}));
    const auto dataset = openArchive(dir / "pages.zip", true);
    const osg::ref_ptr<osg::Node> tile = dataset->loadTile(0);
    const osg::Geode* geode = tile ? tile->asGeode() : nullptr;
    ASSERT_TRUE(geode);
    ASSERT_EQ(geode->getNumDrawables(), 2u);
    const int widths[] = {8, 4};
    for (unsigned page = 0; page < 2; ++page) {
        SCOPED_TRACE(page);
        const osg::Geometry* geometry = geode->getDrawable(page)->asGeometry();
        const auto* vertices = dynamic_cast<const osg::Vec3Array*>(geometry->getVertexArray());
        const auto* uvs = dynamic_cast<const osg::Vec2Array*>(geometry->getTexCoordArray(0));
        ASSERT_TRUE(vertices && uvs);
        // Four triangles, a vertex per corner; the grid's UV is its vertex's place over the size.
        ASSERT_EQ(vertices->size(), 12u);
        ASSERT_EQ(uvs->size(), 12u);
        for (size_t i = 0; i < 12; ++i) {
            EXPECT_NEAR((*uvs)[i].x(), (*vertices)[i].x() / 16, 1e-3) << i;
            EXPECT_NEAR((*uvs)[i].y(), (*vertices)[i].y() / 16, 1e-3) << i;
            EXPECT_TRUE(page == 0 ? (*vertices)[i].y() <= 8 : (*vertices)[i].y() >= 8) << i;
        }
        const auto* texture = dynamic_cast<const osg::Texture2D*>(
            geometry->getStateSet()
                ? geometry->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXTURE)
                : nullptr);
        ASSERT_TRUE(texture);
        EXPECT_EQ(texture->getImage()->s(), widths[page]);
    }
    EXPECT_EQ(triangles(tile), 8u);
}

// A page whose image is cut leaves its faces untextured, and the line names the tile and page.
TEST(DatasetZIP, APageThatDoesNotDecodeIsNamed) {
    TempDir dir;
    const auto mesh = tls_test::grid(3, 0, 0, 1, 16, tls_test::jpegPage(8, 4));
    for (size_t f = 4; f < 8; ++f)
        mesh->texMesh().texFaces[f].page = 1;
    mesh->setTexture(1, tls_test::jpegPage(4, 2));
    ASSERT_NO_FATAL_FAILURE(writeArchive(
        dir / "pages.zip", {{{"index.dat", indexBytes({1, 0, 0, 0})}}, {{"a.ply", mesh}}, {"a1.jpg"}}));
    const auto dataset = openArchive(dir / "pages.zip", true);
    testing::internal::CaptureStdout();
    const osg::ref_ptr<osg::Node> tile = dataset->loadTile(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "tile 0 (a.ply) of " + dataset->path() +
                  ", page 1: can't decode its texture: it does not read as an image\n");
    const osg::Geode* geode = tile ? tile->asGeode() : nullptr;
    ASSERT_TRUE(geode);
    ASSERT_EQ(geode->getNumDrawables(), 2u);
    for (unsigned page = 0; page < 2; ++page) {
        const osg::StateSet* state = geode->getDrawable(page)->asGeometry()->getStateSet();
        EXPECT_EQ(state && state->getTextureAttribute(0, osg::StateAttribute::TEXTURE), page == 0) << page;
    }
}

TEST(DatasetZIP, MalformedArchivesFailOrLeaveEntriesOut) {
    TempDir dir;
    const auto mesh = tls_test::grid(3, 0, 0, 1, 16, nullptr);
    // Counts naming more mesh entries than the archive holds fail the open.
    ASSERT_NO_FATAL_FAILURE(
        writeArchive(dir / "counts.zip", {{{"index.dat", indexBytes({1, 0, 9, 0})}}, {{"a.ply", mesh}}}));
    openArchive(dir / "counts.zip", false);
    // Child masks that do not describe one tree: the root announces eight children, three follow.
    std::string masks = indexBytes({1, 0, 1, 0});
    masks[216] = char(0xFF);
    ASSERT_NO_FATAL_FAILURE(writeArchive(dir / "masks.zip", {{{"index.dat", masks}}, {{"a.ply", mesh}}}));
    openArchive(dir / "masks.zip", false);
    // A truncated index fails; it is no tree to fall back from.
    const std::string index = indexBytes({1, 0, 1, 0});
    ASSERT_NO_FATAL_FAILURE(
        writeArchive(dir / "short.zip",
                     {{{"index.dat", index.substr(0, index.size() - 9)}, {"tiles.xml", kTwoLevelXml}}, {}}));
    openArchive(dir / "short.zip", false);

    // An index that inflates far past the archive's own bytes (zeros behind a good index) fails.
    {
        ZipWriter zip;
        ASSERT_TRUE(zip.open(dir / "inflating.zip"));
        ASSERT_TRUE(zip.beginEntry("index.dat", true));
        ASSERT_TRUE(zip.writeString(indexBytes({1, 0, 1, 0}) + std::string(20 << 20, '\0')));
        ASSERT_TRUE(zip.close());
    }
    const auto inflating = openArchive(dir / "inflating.zip", false);
    EXPECT_NE(inflating->error().find("index.dat holds " + std::to_string(index.size() + (20 << 20))),
              std::string::npos)
        << inflating->error();

    const std::string escaping = R"(<document><folder>
        <model mesh="../a.ply"/><model mesh="/tmp/a.ply"/><model mesh="sub/../../a.ply"/>
        <model mesh="C:/a.ply"/><model mesh="a.txt"/><model mesh="missing.obj"/><model mesh="a.ply"/>
      </folder></document>)";
    // The escaping names exist as members, so only the name check keeps them out: a name leading
    // out of the archive is unsafe input, and the tree is refused naming the first.
    ASSERT_NO_FATAL_FAILURE(writeArchive(
        dir / "names.zip",
        {{{"tiles.xml", escaping}},
         {{"a.ply", mesh}, {"../a.ply", mesh}, {"/tmp/a.ply", mesh}, {"sub/../../a.ply", mesh}}}));
    const auto dataset = openArchive(dir / "names.zip", false);
    EXPECT_EQ(dataset->error(), "tiles.xml is damaged: model mesh \"../a.ply\" leads outside the archive");
}

// A one-tile archive in each mesh format the converter writes, with the converter's writer
// settings, shows the tile's triangles textured from its page.
TEST(DatasetZIP, EveryMeshFormatOfTheConverterPages) {
    const struct {
        uint32_t code;
        const char* entry;
    } formats[] = {{1, "a.obj"}, {2, "a.3ds"}, {3, "a.wrl"}, {4, "a.ply"}, {5, "a.dae"}, {11, "a.ctm"}};
    TempDir dir;
    const auto mesh = tls_test::grid(3, 0, 0, 1, 16, tls_test::jpegPage(8, 8));
    for (const auto& f : formats) {
        TileTree tree;
        std::vector<uint8_t> masks = {0x00};
        ASSERT_TRUE(tree.rebuildNodes(masks));
        tree.levelCount = 1;
        tree.tileSizePixels = 16;
        tree.origin = {0, 0, 0};
        tree.tileSize = {16, 16, 16};
        tree.box = {{0, 0, 0}, {16, 16, 2}};
        tree.meshFormat = f.code;
        tree.counts = {1};
        ASSERT_EQ(tree.meshFileNames("", 1), (std::vector<std::string>{f.entry}));
        std::ostringstream index;
        ASSERT_TRUE(writeArchiveIndex(tree, index));

        const std::string path = dir / (std::string(f.entry) + ".zip");
        {
            ZipWriter zip;
            ASSERT_TRUE(zip.open(path));
            ZipEntryWriter entries(zip);
            const std::unique_ptr<MeshWriter> writer = createMeshWriter(int(f.code));
            ASSERT_TRUE(writer) << f.entry;
            writer->normals = false;
            writer->colors = true;
            writer->uv = true;
            writer->binary = true;
            writer->precision = 3;
            writer->textureFormat = 1;
            ASSERT_TRUE(writer->writeArchive(*mesh, entries, f.entry, nullptr)) << f.entry;
            ASSERT_TRUE(zip.beginEntry("index.dat", false));
            ASSERT_TRUE(zip.writeString(index.str()));
            ASSERT_TRUE(zip.close());
        }
        std::string printed;
        const auto dataset = openArchive(path, true, &printed);
        testing::internal::CaptureStdout();
        const osg::ref_ptr<osg::Node> tile = dataset->loadTile(0);
        printed += testing::internal::GetCapturedStdout();
        EXPECT_EQ(triangles(tile), 8u) << f.entry << "\n" << printed;
        const osg::Geode* geode = tile ? tile->asGeode() : nullptr;
        bool textured = false;
        for (unsigned i = 0; geode && i < geode->getNumDrawables(); ++i) {
            const osg::StateSet* state = geode->getDrawable(i)->getStateSet();
            textured = textured || (state && state->getTextureAttribute(0, osg::StateAttribute::TEXTURE));
        }
        EXPECT_TRUE(textured) << f.entry << "\n" << printed;
    }
}

TEST(DatasetZIP, EntryNamesFollowTheNodePath) {
    TileTree tree;
    tree.levelCount = 12;
    tree.meshFormat = 4;
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"", "a.ply"},
        {"3", "b3/a.ply"},
        {"31", "b3/b1.ply"},
        {"314156", "b3/f14156/a.ply"},
        {"3141562", "b3/f14156/b2.ply"},
        {"31415627777", "b3/f14156/f27777.ply"},
    };
    // Paths hold the child numbers themselves, not their digits.
    for (const auto& c : cases) {
        std::string path = c.path;
        for (char& step : path)
            step = char(step - '0');
        EXPECT_EQ(tree.meshFileNames(path, 1), (std::vector<std::string>{c.name})) << c.path;
    }
    tree.levelCount = 1;
    tree.meshFormat = 11;
    EXPECT_EQ(tree.meshFileNames("", 3), (std::vector<std::string>{"a.ctm", "a1.ctm", "a2.ctm"}));
    EXPECT_TRUE(tree.meshFileNames("", 0).empty());
}

TEST(DatasetZIP, InternalNames) {
    const struct {
        const char* name;
        bool internal;
    } cases[] = {
        {"a.ply", true},   {"b3/f14156/a.ctm", true}, {"a..b.obj", true},        {"", false},
        {"..", false},     {"../a.ply", false},       {"b3/../../a.ply", false}, {"b3\\..\\a.ply", false},
        {"/a.ply", false}, {"\\a.ply", false},        {"C:a.ply", false},        {"b3/..", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isArchiveInternalName(c.name), c.internal) << c.name;
}

}  // namespace
