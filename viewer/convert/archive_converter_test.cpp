/*
 * Checks the conversion from archive to tiled model file by round trips, refusals and damaged
 * entries, and mergeMesh on its own. The round trips build a small .tls file, turn it into an
 * archive with TilesConverter, convert that back and compare what the viewer's dataset loads from
 * both files, node by node. convert and toArchive capture standard output around the call, so
 * messages can be checked and stay out of the test log. Files live in a TempDir made by each test.
 */
#include "viewer/convert/archive_converter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/Texture2D>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "exports/little_endian.h"
#include "exports/tiled_model_file.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"
#include "viewer/convert/tiles_converter.h"
#include "viewer/datasets/dataset_tls.h"
#include "viewer/datasets/tls_test_files.h"
#include "viewer/datasets/zip_archive_test_util.h"

namespace archive_converter_test {

using tls_test::TempDir;

// The log is what the run printed to standard output; the tests also show it when an expectation
// fails.
struct Outcome {
    bool ok;
    std::string log;
};

// Leaves the transform and the coordinate system at the constructor's values and passes no
// progress, so the null progress path is the one used.
Outcome convert(const std::string& source, const std::string& output) {
    ArchiveConverter converter;
    converter.source = source;
    converter.output = output;
    testing::internal::CaptureStdout();
    const bool ok = converter.toTiles(nullptr);
    // The capture ends here, after toTiles has returned; a capture left open would make the next
    // CaptureStdout fail.
    return {ok, testing::internal::GetCapturedStdout()};
}

// Per tile of a tiled model file: pages, vertices, triangles and each page's texture width.
struct TileCounts {
    size_t pages = 0, vertices = 0, triangles = 0;
    std::vector<int> widths;
    bool operator==(const TileCounts& o) const {
        // Widths are compared in order, so two tiles with the same pages in another order are not
        // equal.
        return pages == o.pages && vertices == o.vertices && triangles == o.triangles && widths == o.widths;
    }
};

// Element i describes node i, whatever the order of the tiles in the file. The dataset's own
// messages on loading are captured and dropped.
std::vector<TileCounts> tileCounts(const std::string& path) {
    auto dataset = std::make_shared<DatasetTLS>();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(dataset->load(path)) << path;
    testing::internal::GetCapturedStdout();
    std::vector<TileCounts> counts;
    for (size_t i = 0; i < dataset->index().nodes.size(); ++i) {
        TileCounts c;
        const osg::ref_ptr<osg::Node> node = dataset->loadTile(int(i));
        const osg::Geode* geode = node ? node->asGeode() : nullptr;
        // Not fatal: the loop below checks geode again, so a tile that did not load is reported
        // and counted as empty, and the remaining nodes are still looked at.
        EXPECT_NE(geode, nullptr) << i;
        for (unsigned d = 0; geode && d < geode->getNumDrawables(); ++d) {
            const osg::Geometry* page = geode->getDrawable(d)->asGeometry();
            // Each drawable of a tile is taken as one texture page.
            ++c.pages;
            c.vertices += page->getVertexArray()->getNumElements();
            // Reads the first primitive set as a plain triangle list, three indices to a triangle.
            c.triangles += page->getPrimitiveSet(0)->getNumIndices() / 3;
            const osg::StateSet* state = page->getStateSet();
            const auto* texture = state ? dynamic_cast<const osg::Texture2D*>(
                                              state->getTextureAttribute(0, osg::StateAttribute::TEXTURE))
                                        : nullptr;
            // Width 0 stands for a page without a texture image, so a lost image shows up as a
            // difference.
            c.widths.push_back(texture && texture->getImage() ? texture->getImage()->s() : 0);
        }
        counts.push_back(c);
    }
    return counts;
}

// Offsets and sizes of a tiled model file: every tile has a size, and the tiles follow one
// another from the header on.
void expectContiguousTiles(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    TileTree index;
    testing::internal::CaptureStdout();
    // In a helper a fatal assertion leaves just the helper; the calling test goes on, marked as
    // failed.
    ASSERT_TRUE(readTileIndex(in, index));
    testing::internal::GetCapturedStdout();
    std::vector<size_t> order(index.nodes.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Tiles are written level by level and not by node number, so the nodes are put in file order
    // first.
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return index.offsets[a] < index.offsets[b]; });
    // The first tile has to start at byte 16. With sizes 100 and 50 the offsets must be 16 and
    // 116; a gap or an overlap breaks the chain at that node.
    uint64_t at = 16;
    for (size_t i : order) {
        EXPECT_EQ(index.offsets[i], at) << i;
        EXPECT_GT(index.sizes[i], 0u) << i;
        at += index.sizes[i];
    }
}

// The three-level tree with tiles on nodes 0, 2 and 3 (node 1 has none); node 3 has three pages
// of different widths.
std::string sourceFile(const TempDir& dir) {
    const std::string path = dir / "model.tls";
    const auto page = tls_test::jpegPage(8, 8);
    // 5 x 5 vertices make 32 triangles. Dealt out in turn, they put 11 faces on page 0, 11 on page
    // 1 and 10 on page 2, so no page is left without faces.
    auto paged = tls_test::grid(5, 32, 32, 3, 32, page);
    for (size_t f = 0; f < paged->texMesh().texFaces.size(); ++f)
        paged->texMesh().texFaces[f].page = int32_t(f % 3);
    // Page 0 is the 8 pixel wide one given to grid; with 16 and 24 here a width is enough to tell
    // which page is which.
    paged->setTexture(1, tls_test::jpegPage(16, 8));
    paged->setTexture(2, tls_test::jpegPage(24, 8));
    tls_test::writeFile(path,
                        tls_test::tlsBytes(tls_test::threeLevelTree(),
                                           {tls_test::tileRecord(*tls_test::grid(3, 0, 0, 1, 64, page)), "",
                                            tls_test::tileRecord(*tls_test::grid(4, 0, 0, 2, 16, page)),
                                            tls_test::tileRecord(*paged)}));
    return path;
}

// Returns the output path so that calls can be nested. It uses EXPECT_TRUE because the fatal
// assertions cannot be used in a function that returns a value.
std::string toArchive(const std::string& source, const std::string& output) {
    TilesConverter converter;
    converter.source = source;
    converter.output = output;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(converter.toArchive(nullptr));
    testing::internal::GetCapturedStdout();
    return output;
}

TEST(ArchiveConverter, OpenCtmArchivesComeBackAsTheSourceTiles) {
    TempDir dir;
    const std::string source = sourceFile(dir);
    const std::string archive = toArchive(source, dir / "model.zip");
    const Outcome run = convert(archive, dir / "back.tls");
    ASSERT_TRUE(run.ok) << run.log;
    EXPECT_NE(run.log.find("archive opened in "), std::string::npos);
    EXPECT_NE(run.log.find("index loaded in "), std::string::npos);
    // Both files are read by the same loader, so the comparison covers what a viewer would show
    // and not the bytes of the tiles.
    const std::vector<TileCounts> before = tileCounts(source), after = tileCounts(dir / "back.tls");
    ASSERT_EQ(after.size(), 4u);
    // The node without a tile comes back as an empty tile; node 3's split pages are one tile
    // again, pages in entry order.
    EXPECT_EQ(after[1].pages, 0u);
    EXPECT_EQ(after[3].widths, (std::vector<int>{8, 16, 24}));
    for (size_t i = 0; i < before.size(); ++i)
        EXPECT_TRUE(before[i] == after[i]) << i;
    expectContiguousTiles(dir / "back.tls");
}

// Builds an index in the older layout by hand: a fixed header, then one descriptor per array, then
// one data block per array in the same order. Each block begins with a tag, a zero and its own
// length in bytes.
std::string oldIndex(const std::string& masks, const std::string& counts) {
    const std::vector<std::pair<std::string, std::string>> arrays = {{"nodes/branch", masks},
                                                                     {"nodes/count", counts}};
    std::string out;
    appendLittleEndian<uint32_t>(out, 0x0201434Fu);
    appendLittleEndian<uint32_t>(out, 0);
    // The header's whole length: 16 bytes up to here, four 32-bit fields (16), 32 zero bytes, 12
    // doubles (96) and 16 doubles (128) make 288. A field added or dropped below has to change it.
    appendLittleEndian<uint64_t>(out, 288);
    appendLittleEndian<uint32_t>(out, static_cast<uint32_t>(arrays.size()));
    appendLittleEndian<uint32_t>(out, 1);   // levels
    appendLittleEndian<uint32_t>(out, 16);  // tile size
    appendLittleEndian<uint32_t>(out, 0);   // no coordinate system text
    out.append(32, '\0');
    for (double v : {0., 0., 0., 16., 16., 16., 0., 0., 0., 16., 16., 1.})
        appendLittleEndian<double>(out, v);
    // Multiples of 5 are the diagonal of a 4 x 4 matrix (0, 5, 10, 15), so this is the identity.
    for (int i = 0; i < 16; ++i)
        appendLittleEndian<double>(out, i % 5 == 0 ? 1.0 : 0.0);
    for (const auto& a : arrays) {
        appendLittleEndian<uint32_t>(out, 0x0403434Fu);
        appendLittleEndian<uint32_t>(out, 0);
        // 48 bytes of fixed fields and the name: "nodes/branch" has 12 letters, which gives 60.
        appendLittleEndian<uint64_t>(out, a.first.size() + 48);
        appendLittleEndian<uint32_t>(out, 0);
        // 8 and 32 agree with the data the test passes: one byte per mask and one 32-bit number
        // per count.
        appendLittleEndian<uint32_t>(out, a.first == "nodes/branch" ? 8 : 32);
        appendLittleEndian<uint64_t>(out, a.first.size());
        out.append(16, '\0');
        out += a.first;
    }
    for (const auto& a : arrays) {
        appendLittleEndian<uint32_t>(out, 0x0605434Fu);
        appendLittleEndian<uint32_t>(out, 0);
        // The 16 bytes are the tag, the zero and this length: a single mask byte gives 17, a
        // single count 20.
        appendLittleEndian<uint64_t>(out, a.second.size() + 16);
        out += a.second;
    }
    return out;
}

TEST(ArchiveConverter, AnOlderIndexConvertsAfterTheWarning) {
    TempDir dir;
    // One OpenCTM tile taken from an archive the writer made.
    TileTree tree;
    // One mask without child bits: the tree is a single node, the root, whose mesh entry is
    // "a.ctm".
    std::vector<uint8_t> masks = {0};
    ASSERT_TRUE(tree.rebuildNodes(masks));
    tree.tileSize = {16, 16, 16};
    tree.levelCount = 1;
    tree.tileSizePixels = 16;
    tree.box = {{0, 0, 0}, {16, 16, 1}};
    const auto tile = tls_test::grid(4, 0, 0, 1, 16, tls_test::jpegPage(8, 8));
    tls_test::writeFile(dir / "one.tls", tls_test::tlsBytes(tree, {tls_test::tileRecord(*tile)}));
    std::string ctm;
    {
        ZipReader zip;
        // The archive is written while the argument is evaluated, so it is complete before
        // openArchive reads it.
        ASSERT_TRUE(zip.openArchive(toArchive(dir / "one.tls", dir / "one.zip")));
        // The order matters: the entry is opened before its size is asked for and its bytes are
        // read.
        ASSERT_TRUE(zip.open("a.ctm") && zip.readString(ctm, zip.entrySize("a.ctm")));
    }
    {
        ZipWriter zip;
        ASSERT_TRUE(zip.open(dir / "old.zip"));
        ASSERT_TRUE(zip.beginEntry("index.dat", false));
        std::string counts;
        // One part for the one node, matching the single "a.ctm" entry added below.
        appendLittleEndian<uint32_t>(counts, 1);
        // The length is given because a literal "\0" would convert to an empty string instead of
        // one zero byte.
        ASSERT_TRUE(zip.writeString(oldIndex(std::string(1, '\0'), counts)));
        ASSERT_TRUE(zip.beginEntry("a.ctm", false));
        ASSERT_TRUE(zip.writeString(ctm));
        ASSERT_TRUE(zip.close());
    }
    const Outcome run = convert(dir / "old.zip", dir / "old.tls");
    ASSERT_TRUE(run.ok) << run.log;
    EXPECT_NE(run.log.find("warning: old index format\n"), std::string::npos) << run.log;
    const std::vector<TileCounts> back = tileCounts(dir / "old.tls");
    ASSERT_EQ(back.size(), 1u);
    // The 4 x 4 vertex grid has 18 triangles, and they must arrive whole through the older index.
    EXPECT_EQ(back[0].triangles, tile->mesh().faces.size());
}

TEST(ArchiveConverter, RefusesWhatItCannotRead) {
    TempDir dir;
    {
        ZipWriter zip;
        ASSERT_TRUE(zip.open(dir / "noindex.zip"));
        ASSERT_TRUE(zip.beginEntry("tiles.xml", false));
        ASSERT_TRUE(zip.writeString("<tiles/>"));
        ASSERT_TRUE(zip.close());
    }
    tls_test::writeFile(dir / "notazip.zip", "plain text");
    // A good archive, so that the last case can fail on its output path alone.
    const std::string archive = toArchive(sourceFile(dir), dir / "model.zip");
    // The message is looked for anywhere in the log, since timing lines may come before it. The
    // last case spells the archive's own path with "/./", which a plain comparison of the two
    // strings would miss.
    struct Case {
        std::string source, output, message;
    } cases[] = {
        {dir / "noindex.zip", dir / "out.tls",
         "can't load index of " + dir / "noindex.zip" + ": index.dat is missing or damaged\n"},
        {dir / "notazip.zip", dir / "out.tls", "can't open ZIP file " + dir / "notazip.zip" + ": "},
        {dir / "missing.zip", dir / "out.tls", "can't open ZIP file " + dir / "missing.zip" + ": "},
        {archive, dir.path + "/./model.zip", "output file is one of the inputs\n"},
    };
    for (const Case& c : cases) {
        const Outcome run = convert(c.source, c.output);
        EXPECT_FALSE(run.ok) << c.source;
        EXPECT_NE(run.log.find(c.message), std::string::npos) << c.source << ": " << run.log;
        // One line: the reason follows on it.
        const size_t at = run.log.find(c.message);
        // Messages ending in a space are the ones followed by a reason that depends on the reader.
        // A line break right after the space would mean that the reason is missing.
        if (at != std::string::npos && c.message.back() == ' ') {
            EXPECT_GT(run.log.find('\n', at), at + c.message.size()) << run.log;
        }
        // The refusals come before the output is opened, so not even an empty file may appear.
        EXPECT_FALSE(std::filesystem::exists(dir / "out.tls")) << c.source;
    }
    // The refused output is still the archive it was.
    ZipReader zip;
    EXPECT_TRUE(zip.openArchive(archive));
}

// A tile's part that does not read, or whose page does not decode, fails the conversion naming it
// and the archive: the part was left out of its tile with no word. (The window's Convert writes
// through a temporary file, so a failed conversion leaves the output as it was.)
TEST(ArchiveConverter, APartOrPageThatDoesNotReadFailsTheConversionNamingIt) {
    TempDir dir;
    const auto mesh = tls_test::grid(3, 0, 0, 1, 16, tls_test::jpegPage(8, 4));
    // The names in cut are the entries spoiled in that case. "whole" spoils none and must convert,
    // which shows that the other two fail because of the spoiled entry and not because of the
    // archive's layout.
    struct Case {
        std::string what;
        std::vector<std::string> cut;
        std::string line;  // after the archive's path
    } cases[] = {
        {"whole", {}, ""},
        {"page", {"a.jpg"}, "can't load texture page: page 0 of a.ply of "},
        {"mesh", {"a.ply"}, "can't read a.ply of "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string archive = dir / (c.what + ".zip");
        // A fatal failure inside writeArchive would end just that helper; this wrapper ends the
        // test as well.
        ASSERT_NO_FATAL_FAILURE(zip_archive_test::writeArchive(
            archive,
            {{{"index.dat", zip_archive_test::indexBytes({1, 0, 0, 0})}}, {{"a.ply", mesh}}, c.cut}));
        const Outcome run = convert(archive, dir / "out.tls");
        EXPECT_EQ(run.ok, c.line.empty()) << run.log;
        if (!c.line.empty()) {
            // For "page" the full line is "can't load texture page: page 0 of a.ply of", the
            // archive's path and "does not decode"; for "mesh" it ends at the path.
            const std::string line = c.line + archive + (c.what == "page" ? " does not decode\n" : "\n");
            EXPECT_NE(run.log.find(line), std::string::npos) << run.log;
        }
        // Each case starts without an output, since a failed conversion leaves its partial file
        // behind.
        std::filesystem::remove(dir / "out.tls");
    }
}

TEST(ArchiveConverter, MergeMeshRenumbersVerticesUvsAndPages) {
    // grid(2) has 4 vertices and 2 faces, grid(3) has 9 and 8; the expected sums below are built
    // from these.
    auto a = tls_test::grid(2, 0, 0, 0, 1, tls_test::jpegPage(8, 8));
    auto b = tls_test::grid(3, 0, 0, 0, 1, tls_test::jpegPage(16, 8));
    // Puts one face of b on a second page, so that the shift is tested on a page other than 0.
    b->texMesh().texFaces[1].page = 1;
    b->setTexture(1, tls_test::jpegPage(24, 8));
    // One face without its texture face: the counts are told and both lists still appended.
    b->mesh().faces.push_back(b->mesh().faces[0]);
    testing::internal::CaptureStdout();
    ArchiveConverter::mergeMesh(*a, *b);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "nfaces: 9 ntexfaces: 8\n");
    EXPECT_EQ(a->mesh().vertices.size(), 4u + 9u);
    EXPECT_EQ(a->texMesh().texVertices.size(), 4u + 9u);
    ASSERT_EQ(a->mesh().faces.size(), 2u + 9u);
    ASSERT_EQ(a->texMesh().texFaces.size(), 2u + 8u);
    // Face 2 is the first one from b, behind a's two; its vertices are raised by a's 4.
    EXPECT_EQ(a->mesh().faces[2].vertices[0], b->mesh().faces[0].vertices[0] + 4);
    EXPECT_EQ(a->texMesh().texFaces[2].texVertices[2], b->texMesh().texFaces[0].texVertices[2] + 4);
    // The faces of a use page 0, so b's pages move up by one: 0 becomes 1, and 1 becomes 2.
    EXPECT_EQ(a->texMesh().texFaces[2].page, 1);
    EXPECT_EQ(a->texMesh().texFaces[3].page, 2);
    EXPECT_EQ(a->textureCount(), 3u);
    EXPECT_EQ(a->texture(2), b->texture(1));
}

}  // namespace archive_converter_test
