/*
 * Builds small tiled model files in memory from a tile tree and tile records, writes them to a
 * temporary directory, loads them through the dataset and inspects the OpenSceneGraph nodes that
 * come back. One test follows an intact file through its tree, geometry, textures and seeks. The
 * others change single words, tree edges, page contents or the file's length, and expect either a
 * refusal or a tile that is shown with less. Several checks compare captured console output to the
 * character, so the wording printed while loading is part of what is tested.
 */
#include "viewer/datasets/dataset_tls.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/TexEnv>
#include <osg/Texture2D>

#include "formats/mesh/tls_tile_writer.h"
#include "foundation/imageio/jpeg.h"
#include "viewer/datasets/tls_test_files.h"

namespace {

// Copied with memcpy because the characters of a string carry no alignment promise for a 32-bit
// read. The bytes are taken in the machine's own order, and nothing here checks that at + 4 stays
// within s.
uint32_t u32At(const std::string& s, size_t at) {
    uint32_t v;
    std::memcpy(&v, s.data() + at, 4);
    return v;
}

// Overwrites four bytes in place and keeps the length, so the offsets of everything behind the
// patched word still hold.
void putU32(std::string& s, size_t at, uint32_t v) {
    std::memcpy(&s[at], &v, 4);
}

// The tile's first page geometry; null when the node is not a geode of at least one page.
osg::Geometry* firstPage(osg::Node* node) {
    // The pointer returned is owned by the node, so the caller has to keep the node alive while
    // using it. A temporary ref_ptr passed in the same expression lasts just until that expression
    // ends.
    osg::Geode* geode = node ? node->asGeode() : nullptr;
    return geode && geode->getNumDrawables() > 0 ? geode->getDrawable(0)->asGeometry() : nullptr;
}

// Null stands both for a page without a state set and for one with no 2D texture on unit 0, so a
// test can read it as "untextured". The state set keeps ownership of the texture.
osg::Texture2D* pageTexture(osg::Geometry* page) {
    osg::StateSet* state = page->getStateSet();
    return state ? dynamic_cast<osg::Texture2D*>(state->getTextureAttribute(0, osg::StateAttribute::TEXTURE))
                 : nullptr;
}

// Row y of a JPEG's decoded RGB pixels.
std::vector<unsigned char> jpegRow(const std::string& bytes, int y) {
    // Rows are read in order from 0, each over the last in one buffer, so row y is what remains at
    // the end: row 0 takes one read, row 3 takes four.
    std::istringstream in(bytes);
    ImageReaderJPEG reader;
    EXPECT_TRUE(reader.open(in, ImageProperties()));
    std::vector<unsigned char> row(reader.info.rowBytes());
    for (int i = 0; i <= y; ++i)
        EXPECT_TRUE(reader.readRow(i, row.data()));
    return row;
}

// Discards what loading prints and returns the dataset even when it was refused. GoogleTest allows
// one stdout capture at a time, so a caller must start its own capture after this returns.
std::shared_ptr<DatasetTLS> openQuietly(const std::string& path, bool expected = true) {
    auto dataset = std::make_shared<DatasetTLS>();
    testing::internal::CaptureStdout();
    EXPECT_EQ(dataset->load(path), expected) << path;
    testing::internal::GetCapturedStdout();
    return dataset;
}

}  // namespace

TEST(DatasetTLS, AThreeLevelFileOpensWithItsTreeTilesAndTextures) {
    tls_test::TempDir dir;
    const auto page = tls_test::jpegPage(8, 4);
    // Different grid sizes give the tiles 9, 16, 25 and 4 vertices, so a tile read from the wrong
    // offset shows up in the counts checked below.
    const int gridSizes[4] = {3, 4, 5, 2};
    std::vector<std::string> records;
    for (int n : gridSizes)
        records.push_back(tls_test::tileRecord(*tls_test::grid(n, 0, 0, 1, 8, page)));
    TileTree tree = tls_test::threeLevelTree();
    // A non-zero translation tells a matrix read from the file apart from a default one.
    tree.matrix(0, 3) = 100;
    ASSERT_TRUE(tree.crs.init("EPSG::4326"));
    tls_test::writeFile(dir / "model.tls", tls_test::tlsBytes(tree, records));

    auto dataset = std::make_shared<DatasetTLS>();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(dataset->load(dir / "model.tls"));
    const std::string out = testing::internal::GetCapturedStdout();
    // The size line has to open the output. The load line is searched with its leading newline, so
    // it must start a line of its own, and the last five characters show that the output ends with
    // its unit.
    EXPECT_EQ(out.rfind("index size: ", 0), 0u) << out;
    const size_t loaded = out.find("\nindex loaded in ");
    ASSERT_NE(loaded, std::string::npos) << out;
    EXPECT_EQ(out.substr(out.size() - 5), " sec\n");

    EXPECT_EQ(dataset->kind(), 0);
    EXPECT_EQ(dataset->transform()(0, 3), 100);
    EXPECT_EQ(dataset->coordinateSystem().authority(), "EPSG::4326");
    EXPECT_EQ(dataset->tileChildren(0), (std::vector<int>{1, 3}));
    EXPECT_EQ(dataset->tileChildren(1), (std::vector<int>{2}));
    EXPECT_FALSE(dataset->hasChildren(2));
    EXPECT_TRUE(dataset->hasChildren(1));
    // Cells of 64, 32 and 16 clipped to the model's box; 16 pixels per tile.
    struct Node {
        int index;
        box3d box;
        double resolution;
    };
    // Resolution is the cell size divided by the 16 pixels of a tile: 64 / 16 = 4, 32 / 16 = 2, 16
    // / 16 = 1. The cell of node 3 begins at z 32, above the model's top at 8, so clipping leaves
    // a box whose z runs from 32 down to 8; the inverted box is expected as it is.
    const Node nodes[] = {
        {0, {{0, 0, 0}, {64, 64, 8}}, 4},
        {1, {{0, 0, 0}, {32, 32, 8}}, 2},
        {2, {{16, 0, 0}, {32, 16, 8}}, 1},
        {3, {{32, 32, 32}, {64, 64, 8}}, 2},
    };
    for (const Node& n : nodes) {
        SCOPED_TRACE(n.index);
        EXPECT_EQ(dataset->tileBounds(n.index).min, n.box.min);
        EXPECT_EQ(dataset->tileBounds(n.index).max, n.box.max);
        EXPECT_EQ(dataset->tileResolution(n.index), n.resolution);
    }
    // One number below the range and one just past the four nodes. An empty box is recognised by a
    // minimum at the largest double, which a later expansion by any point would replace.
    for (int outside : {-1, 4}) {
        EXPECT_TRUE(dataset->tileBounds(outside).isEmpty());
        EXPECT_EQ(dataset->tileBounds(outside).min.x, 1.7976931348623157e308);
        EXPECT_EQ(dataset->tileResolution(outside), 0);
        EXPECT_TRUE(dataset->tileChildren(outside).empty());
        EXPECT_FALSE(dataset->hasChildren(outside));
        EXPECT_FALSE(dataset->loadTile(outside).valid());
    }

    // Tiles in file order: V vertices, 3F indexes, the JPEG's first row at the texture's top.
    const std::vector<unsigned char> firstRow = jpegRow(page->bytes, 0);
    // A grid of n x n vertices has (n - 1) squared cells of two triangles. For n = 3 that makes 9
    // vertices and 3 * 2 * 4 = 24 indexes.
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        osg::ref_ptr<osg::Node> tile = dataset->loadTile(k);
        osg::Geometry* geometry = firstPage(tile.get());
        ASSERT_NE(geometry, nullptr);
        EXPECT_EQ(tile->asGeode()->getNumDrawables(), 1u);
        const unsigned n = unsigned(gridSizes[k]);
        EXPECT_EQ(geometry->getVertexArray()->getNumElements(), n * n);
        EXPECT_EQ(geometry->getTexCoordArray(0)->getNumElements(), n * n);
        ASSERT_EQ(geometry->getNumPrimitiveSets(), 1u);
        EXPECT_EQ(geometry->getPrimitiveSet(0)->getMode(), GLenum(GL_TRIANGLES));
        EXPECT_EQ(geometry->getPrimitiveSet(0)->getNumIndices(), 3 * 2 * (n - 1) * (n - 1));
        EXPECT_EQ(geometry->getNormalArray(), nullptr);
        EXPECT_EQ(geometry->getColorArray(), nullptr);
        osg::Texture2D* texture = pageTexture(geometry);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_S), osg::Texture::REPEAT);
        EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_T), osg::Texture::REPEAT);
        EXPECT_EQ(texture->getWrap(osg::Texture::WRAP_R), osg::Texture::REPEAT);
        const auto* env = dynamic_cast<const osg::TexEnv*>(
            geometry->getStateSet()->getTextureAttribute(0, osg::StateAttribute::TEXENV));
        ASSERT_NE(env, nullptr);
        EXPECT_EQ(env->getMode(), osg::TexEnv::REPLACE);
        const osg::Image* image = texture->getImage();
        ASSERT_EQ(image->s(), 8);
        ASSERT_EQ(image->t(), 4);
        EXPECT_EQ(image->getPixelFormat(), GLenum(GL_RGB));
        // Image row 3 of 4 is the last and so the top in OpenGL; 8 pixels of RGB make its 24
        // bytes.
        EXPECT_EQ(std::vector<unsigned char>(image->data(0, 3), image->data(0, 3) + 24), firstRow);
        // The bottom row must differ from the JPEG's first row, otherwise the check above would
        // also pass for an image that was never flipped.
        EXPECT_NE(std::vector<unsigned char>(image->data(0, 0), image->data(0, 0) + 24), firstRow);
    }
    // The loop read tiles 0 to 3 in file order, so one seek, to the first, was enough; the refused
    // numbers -1 and 4 added none. Going back to tile 1 after tile 3 costs the second.
    EXPECT_EQ(dataset->seekCount(), 1u);
    dataset->loadTile(1);
    EXPECT_EQ(dataset->seekCount(), 2u);
}

// Offsets in a one-tile file of a 3 x 3 grid (V 9, F 8) with an 8 x 4 JPEG page.
struct OneTile {
    // Each offset is the one before plus a tag of 4 bytes and its data: 12 bytes per face or
    // vertex, 8 per texture coordinate. That puts INDX at 52, VERT at 52 + 4 + 96 = 152, TEXC at
    // 152 + 4 + 108 = 264 and TIMG at 264 + 4 + 72 = 340. A change to the grid's 9 vertices or 8
    // faces has to be carried into these sums.
    static constexpr size_t tile = 16;
    static constexpr size_t page = tile + 16;
    static constexpr size_t v = page + 8;
    static constexpr size_t f = page + 12;
    static constexpr size_t indx = page + 20;
    static constexpr size_t vert = indx + 4 + 12 * 8;
    static constexpr size_t texc = vert + 4 + 12 * 9;
    static constexpr size_t timg = texc + 4 + 8 * 9;
    std::string bytes;
    uint32_t tileSize = 0;
    // The checks in here are EXPECT and not ASSERT, because a fatal assertion returns from its
    // function and GoogleTest does not allow that in a constructor.
    OneTile() {
        const std::string record =
            tls_test::tileRecord(*tls_test::grid(3, 0, 0, 0, 1, tls_test::jpegPage(8, 4)));
        tileSize = uint32_t(record.size());
        TileTree tree;
        std::vector<uint8_t> masks = {0x00};
        EXPECT_TRUE(tree.rebuildNodes(masks));
        tree.tileSizePixels = 16;
        tree.tileSize = {1, 1, 1};
        tree.box = {{0, 0, 0}, {1, 1, 1}};
        bytes = tls_test::tlsBytes(tree, {record});
    }
};

TEST(DatasetTLS, MalformedTilesFailWithoutCrashOrHugeAllocation) {
    const OneTile good;
    // Proves that the offsets of OneTile land on the four chunk tags and that the JPEG ends
    // exactly with the tile. Without this, a case below could patch the wrong word and fail the
    // tile for another reason than the one it names.
    ASSERT_EQ(u32At(good.bytes, OneTile::indx), 0x58444E49u);
    ASSERT_EQ(u32At(good.bytes, OneTile::vert), 0x54524556u);
    ASSERT_EQ(u32At(good.bytes, OneTile::texc), 0x43584554u);
    ASSERT_EQ(u32At(good.bytes, OneTile::timg), 0x474D4954u);
    const uint32_t jpegBytes = u32At(good.bytes, OneTile::timg + 8);
    const uint32_t tileEnd = OneTile::tile + good.tileSize;
    ASSERT_EQ(OneTile::timg + 12 + jpegBytes, tileEnd);
    // The largest V and F that the tile's bytes after the page header could hold with the other.
    const uint32_t afterHeader = good.tileSize - 16 - 20;
    // Taken off are the 8 bytes of the INDX and VERT tags and the other array at its true count, 8
    // faces here and 9 vertices below. The rest is divided by 12, the bytes of one vertex or one
    // face.
    const uint32_t mostV = (afterHeader - 8 - 12 * 8) / 12;
    const uint32_t mostF = (afterHeader - 8 - 12 * 9) / 12;
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
        bool loads = false;
    };
    // Bounds are tried from both sides where it matters: with 9 vertices, index 8 is the last
    // valid one and the tile loads, while 9 fails it. The very large values catch sums or products
    // that wrap in 32 bits, and index 0x80000000 would turn negative as a signed number and slip
    // under a plain "less than V".
    const Case cases[] = {
        {"TILE tag", OneTile::tile, 0x454C4955},
        {"tile version", OneTile::tile + 4, 1},
        {"more pages than the tile holds", OneTile::tile + 8, 2},
        {"page count beyond the tile", OneTile::tile + 8, 0x7FFFFFFF},
        {"PAGE tag", OneTile::page, 0x45474151},
        {"page version", OneTile::page + 4, 1},
        {"V one more than the tile holds", OneTile::v, mostV + 1},
        {"V beyond the tile", OneTile::v, 0xFFFFFFFF},
        {"F one more than the tile holds", OneTile::f, mostF + 1},
        {"F beyond the tile", OneTile::f, 0x40000000},
        {"INDX tag", OneTile::indx, 0x58444E48},
        {"index V - 1", OneTile::indx + 4 + 4 * 5, 8, true},
        {"index equal to V", OneTile::indx + 4 + 4 * 5, 9},
        {"index far beyond V", OneTile::indx + 4, 0x80000000},
        {"VERT tag", OneTile::vert, 0x54524557},
        {"unknown chunk in place of TEXC", OneTile::texc, 0x43584555},
        {"TIMG in place of TEXC", OneTile::texc, 0x474D4954},
        {"TIMG format not JPEG", OneTile::timg + 4, 0x46464954},
        {"TIMG byte count one beyond the tile", OneTile::timg + 8, jpegBytes + 1},
        {"TIMG byte count far beyond the tile", OneTile::timg + 8, 0xFFFFFFF0},
    };
    tls_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that one word alone differs from the good file.
        std::string bytes = good.bytes;
        putU32(bytes, c.at, c.value);
        tls_test::writeFile(dir / "model.tls", bytes);
        auto dataset = openQuietly(dir / "model.tls");
        testing::internal::CaptureStdout();
        // Goes through tileNode and not loadTile because the failure line is printed on that path.
        // The exact comparison also shows that nothing else is printed for a damaged tile.
        EXPECT_EQ(dataset->tileNode(0).valid(), c.loads);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.loads ? "" : "failed to load tile\n");
    }
    // The good file, and the byte count that just fits, read.
    tls_test::writeFile(dir / "model.tls", good.bytes);
    EXPECT_NE(firstPage(openQuietly(dir / "model.tls")->loadTile(0).get()), nullptr);

    // Files that do not open: a short file, wrong header words, an index cut off.
    const std::pair<const char*, std::string> unopenable[] = {
        {"empty", std::string()},
        {"header only", good.bytes.substr(0, 16)},
        {"cut before the trailer", good.bytes.substr(0, good.bytes.size() - 1)},
        {"magic", std::string("\x55\x4C\x01\x02", 4) + good.bytes.substr(4)},
        {"header version", good.bytes.substr(0, 4) + std::string("\1\0\0\0", 4) + good.bytes.substr(8)},
        {"header size", good.bytes.substr(0, 8) + std::string("\x20\0\0\0", 4) + good.bytes.substr(12)},
    };
    for (const auto& [what, bytes] : unopenable) {
        SCOPED_TRACE(what);
        tls_test::writeFile(dir / "model.tls", bytes);
        openQuietly(dir / "model.tls", false);
    }
    openQuietly(dir / "missing.tls", false);
}

TEST(DatasetTLS, TreesThatAreNotOneTreeAreRefused) {
    struct Case {
        const char* what;
        // Edges are added in the order listed, each taking the next free child slot of its parent;
        // every case has four nodes, so 3 is the highest valid child.
        std::vector<std::array<int32_t, 2>> edges;  // parent, child
        bool accepted;
    };
    const Case cases[] = {
        {"root with two children and a grandchild", {{0, 1}, {0, 2}, {1, 3}}, true},
        {"child equal to the node count", {{0, 1}, {0, 4}}, false},
        {"negative child other than -1", {{0, -2}}, false},
        {"cycle back to the root", {{0, 1}, {1, 2}, {2, 0}}, false},
        {"cycle below the root", {{0, 1}, {1, 2}, {2, 1}}, false},
        {"second parent", {{0, 1}, {0, 2}, {2, 1}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TileTree tree;
        tree.nodes.resize(4);
        // Every node gets an offset and a size, so a refusal in these cases comes from the edges
        // and not from missing entries.
        tree.offsets.assign(4, 16);
        tree.sizes.assign(4, 0);
        int slot[4] = {0, 0, 0, 0};
        for (const auto& e : c.edges)
            tree.nodes[size_t(e[0])].children[slot[e[0]]++] = e[1];
        EXPECT_EQ(isSingleTileTree(tree), c.accepted);
    }
    TileTree noNodes;
    EXPECT_FALSE(isSingleTileTree(noNodes));
    // Two nodes and two offsets but one size: the lists must match the node count even when the
    // edges are in order.
    TileTree shortSizes;
    shortSizes.nodes.resize(2);
    shortSizes.offsets.assign(2, 16);
    shortSizes.sizes.assign(1, 0);
    EXPECT_FALSE(isSingleTileTree(shortSizes));
}

TEST(DatasetTLS, AFailedTileLeavesTheNextReadable) {
    // Root and one child. A damaged record fails alone; a file cut short after opening fails
    // the read of the tile it cuts, and the stream that read left failed still serves the root.
    const auto page = tls_test::jpegPage(8, 4);
    const std::string good = tls_test::tileRecord(*tls_test::grid(3, 0, 0, 0, 1, page));
    std::string bad = good;
    // Clears the first word of the record, the tile's tag, and keeps its length, so the tile
    // behind it stays where the index says.
    putU32(bad, 0, 0);
    TileTree tree;
    std::vector<uint8_t> masks = {0x01, 0x00};
    ASSERT_TRUE(tree.rebuildNodes(masks));
    tree.tileSizePixels = 16;
    tls_test::TempDir dir;
    tls_test::writeFile(dir / "damaged.tls", tls_test::tlsBytes(tree, {bad, good}));
    auto damaged = openQuietly(dir / "damaged.tls");
    // Bad and good tiles alternate twice, so the recovery is shown to work again after a second
    // failure.
    EXPECT_FALSE(damaged->loadTile(0).valid());
    EXPECT_NE(firstPage(damaged->loadTile(1).get()), nullptr);
    EXPECT_FALSE(damaged->loadTile(0).valid());
    EXPECT_NE(firstPage(damaged->loadTile(1).get()), nullptr);

    tls_test::writeFile(dir / "cut.tls", tls_test::tlsBytes(tree, {good, good}));
    auto cut = openQuietly(dir / "cut.tls");
    // Leaves the 16 bytes of file header, the whole of tile 0 and 10 bytes of tile 1, fewer than
    // its own 16-byte header. The index goes with the cut, which is why the dataset is opened
    // first.
    std::filesystem::resize_file(dir / "cut.tls", 16 + good.size() + 10);
    // Running into the end of the file sets the stream's failure bits, and a seek on such a stream
    // fails until they are cleared. Tile 0 can therefore load only if loadTile clears them first.
    EXPECT_FALSE(cut->loadTile(1).valid());
    EXPECT_NE(firstPage(cut->loadTile(0).get()), nullptr);
}

TEST(DatasetTLS, PagesOfEveryShapeTheWriterMakesAreShown) {
    const auto pageA = tls_test::jpegPage(8, 4);
    const auto pageB = tls_test::jpegPage(4, 2);
    auto twoPages = tls_test::grid(4, 0, 0, 0, 1, pageA);
    twoPages->setTexture(1, pageB);
    // Every second face moves to the other page, so neighbouring triangles of the grid need
    // different textures.
    for (size_t k = 0; k < twoPages->texMesh().texFaces.size(); k += 2)
        twoPages->texMesh().texFaces[k].page = 1;
    auto grey = tls_test::grid(3, 0, 0, 0, 1, tls_test::jpegPage(8, 4, 1));
    // Cut inside its header: still a JPEG by its first bytes, so the writer stores it.
    auto broken = tls_test::jpegPage(8, 4);
    broken->bytes.resize(30);
    auto damaged = tls_test::grid(3, 0, 0, 0, 1, broken);
    // Cut inside its data: the rows past the cut would be made up, so it is refused as a whole.
    auto halved = tls_test::jpegPage(8, 4);
    halved->bytes.resize(halved->bytes.size() * 3 / 4);
    auto cut = tls_test::grid(3, 0, 0, 0, 1, halved);

    struct Case {
        const char* what;
        std::shared_ptr<MeshModel> mesh;
        // These three go to the writer and decide which chunks the record holds. The loaded
        // geometry has no normals or colours in any case, even where the record carries them.
        bool normals, colours, uv;
        size_t pages;
        bool textured;
        // What loading the tile prints: a page left untextured is named, with the reason.
        const char* line;
    };
    const Case cases[] = {
        {"normals and colours around the texture coordinates", tls_test::grid(3, 0, 0, 0, 1, pageA), true,
         true, true, 1, true, ""},
        {"no texture coordinates and no image", tls_test::grid(3, 0, 0, 0, 1, pageA), true, false, false, 1,
         false, ""},
        {"two pages", twoPages, false, false, true, 2, true, ""},
        {"grey JPEG", grey, false, false, true, 1, true, ""},
        {"JPEG that does not decode", damaged, false, false, true, 1, false,
         "tile 0, page 0: can't decode its texture: it does not read as a JPEG image (Premature end of JPEG "
         "file)\n"},
        {"JPEG cut in its data", cut, false, false, true, 1, false,
         "tile 0, page 0: can't decode its texture: it does not read as a JPEG image (Premature end of JPEG "
         "file)\n"},
    };
    tls_test::TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MeshWriterTLS writer;
        writer.normals = c.normals;
        writer.colors = c.colours;
        writer.uv = c.uv;
        writer.textureFormat = 1;
        // Holds the tile's record alone; tlsBytes adds the header and index that make it a file.
        std::stringstream record(std::ios::in | std::ios::out | std::ios::binary);
        ASSERT_TRUE(writeTlsTile(writer, *c.mesh, record, nullptr));
        TileTree tree;
        std::vector<uint8_t> masks = {0x00};
        ASSERT_TRUE(tree.rebuildNodes(masks));
        tree.tileSizePixels = 16;
        tls_test::writeFile(dir / "model.tls", tls_test::tlsBytes(tree, {record.str()}));
        auto dataset = openQuietly(dir / "model.tls");
        testing::internal::CaptureStdout();
        osg::ref_ptr<osg::Node> tile = dataset->loadTile(0);
        // The table leaves out the path, which is known only at run time. "tile 0" is six
        // characters long, so inserting at 6 turns "tile 0, page 0: ..." into "tile 0 of <path>,
        // page 0: ...".
        std::string line = c.line;
        if (!line.empty())
            line.insert(6, " of " + dataset->path());
        EXPECT_EQ(testing::internal::GetCapturedStdout(), line);
        ASSERT_TRUE(tile.valid());
        ASSERT_EQ(tile->asGeode()->getNumDrawables(), c.pages);
        size_t vertices = 0;
        for (size_t p = 0; p < c.pages; ++p) {
            osg::Geometry* geometry = tile->asGeode()->getDrawable(unsigned(p))->asGeometry();
            vertices += geometry->getVertexArray()->getNumElements();
            EXPECT_EQ(pageTexture(geometry) != nullptr, c.textured) << "page " << p;
            EXPECT_EQ(geometry->getNormalArray(), nullptr);
            EXPECT_EQ(geometry->getColorArray(), nullptr);
        }
        // At least as many, not equal: a vertex used by faces of two pages is stored once in each
        // page.
        EXPECT_GE(vertices, c.mesh->mesh().vertices.size());
        // A widened grey pixel has equal red, green and blue, and its value must match the first
        // pixel of the JPEG read directly.
        if (c.mesh == grey) {
            const osg::Image* image = pageTexture(firstPage(tile.get()))->getImage();
            EXPECT_EQ(image->getPixelFormat(), GLenum(GL_RGB));
            const unsigned char* top = image->data(0, image->t() - 1);
            EXPECT_EQ(top[0], top[1]);
            EXPECT_EQ(top[1], top[2]);
            EXPECT_EQ(top[0], jpegRow(c.mesh->texture(0)->bytes, 0)[0]);
        }
    }

    // An empty tile of size 0 is an empty geode, not a failure.
    TileTree tree;
    std::vector<uint8_t> masks = {0x00};
    ASSERT_TRUE(tree.rebuildNodes(masks));
    // The record is an empty string, so the index gives the only tile a size of 0.
    tls_test::writeFile(dir / "model.tls", tls_test::tlsBytes(tree, {std::string()}));
    osg::ref_ptr<osg::Node> empty = openQuietly(dir / "model.tls")->loadTile(0);
    ASSERT_TRUE(empty.valid());
    ASSERT_NE(empty->asGeode(), nullptr);
    EXPECT_EQ(empty->asGeode()->getNumDrawables(), 0u);
}
