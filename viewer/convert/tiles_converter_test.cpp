/*
 * Exercises the archive conversion on small tiled model files built in a temporary folder. The
 * tests go from the source file through the converter to the archive, which they then read in two
 * ways: entry by entry with a zip reader, checking exact bytes and names, and as a dataset,
 * compared with the source node by node. The rest feeds it broken sources, a damaged texture page
 * and a disk limit, and checks the messages and what is left on disk. Most share one tree of four
 * nodes, of which node 1 has no tile, so the case of an empty record is covered along the way.
 */
#include "viewer/convert/tiles_converter.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <osg/Geode>
#include <osg/Geometry>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "project/zip_reader.h"
#include "viewer/datasets/dataset_tls.h"
#include "viewer/datasets/dataset_zip.h"
#include "viewer/datasets/tls_test_files.h"

namespace {

using tls_test::TempDir;

// Copies the bytes because a field may lie at any offset, such as 273 for a four-byte count, where
// reading through a cast pointer would be misaligned. There is no range check, so the tests assert
// the size of the data first.
template <typename T>
T valueAt(const std::string& s, size_t at) {
    T v;
    std::memcpy(&v, s.data() + at, sizeof v);
    return v;
}

// A failure is noted with EXPECT and the function still returns, so the caller's own checks on the
// bytes fail next.
std::string entry(ZipReader& zip, const std::string& name) {
    std::string bytes;
    zip.clear();
    EXPECT_TRUE(zip.open(name) && zip.readString(bytes, zip.entrySize(name))) << name;
    return bytes;
}

// Keeps the "index loaded" line and any error text out of the test's output. Tests that check the
// messages capture them on their own.
bool convertQuietly(TilesConverter& converter) {
    testing::internal::CaptureStdout();
    const bool ok = converter.toArchive(nullptr);
    testing::internal::GetCapturedStdout();
    return ok;
}

// A null node counts as zero triangles, so a node without a tile can be compared like the others.
size_t triangles(const osg::ref_ptr<osg::Node>& node) {
    size_t count = 0;
    const osg::Geode* geode = node ? node->asGeode() : nullptr;
    for (unsigned i = 0; geode && i < geode->getNumDrawables(); ++i)
        count += geode->getDrawable(i)->asGeometry()->getPrimitiveSet(0)->getNumIndices() / 3;
    return count;
}

// The three-level tree with tiles on nodes 0, 2 and 3; node 1 has none.
std::string threeLevelFile(const TempDir& dir) {
    // The records stand in node order, and the empty string for node 1 becomes a record of size 0,
    // which the converter passes over without writing an entry.
    const std::string path = dir / "model.tls";
    const auto page = tls_test::jpegPage(8, 8);
    tls_test::writeFile(path,
                        tls_test::tlsBytes(tls_test::threeLevelTree(),
                                           {tls_test::tileRecord(*tls_test::grid(3, 0, 0, 1, 64, page)), "",
                                            tls_test::tileRecord(*tls_test::grid(4, 0, 0, 2, 16, page)),
                                            tls_test::tileRecord(*tls_test::grid(5, 32, 32, 3, 32, page))}));
    return path;
}

TEST(TilesConverter, WritesEntriesIndexAndTree) {
    TempDir dir;
    TilesConverter converter;
    converter.source = threeLevelFile(dir);
    converter.output = dir / "model.zip";
    // PLY writes one file per tile whatever its pages, so each node that has a tile gets a count
    // of 1.
    converter.meshFormat = 4;
    ASSERT_TRUE(convertQuietly(converter));

    ZipReader zip;
    ASSERT_TRUE(zip.openArchive(converter.output));
    // L = 3: one name component of up to two digits.
    for (const char* name : {"a.ply", "c01.ply", "b7.ply", "index.dat", "tiles.xml"})
        EXPECT_TRUE(zip.contains(name)) << name;
    // This would be the name of node 1, which has no record.
    EXPECT_FALSE(zip.contains("b0.ply"));
    // The converter keeps its default coordinate system here, so the model is not georeferenced
    // and gets no KML.
    EXPECT_FALSE(zip.contains("doc.kml"));

    const std::string index = entry(zip, "index.dat");
    // Four nodes take one byte each in the tree block and four bytes each in the count block,
    // hence the 4 and the 16. The size is asserted first because the reads below are not range
    // checked.
    ASSERT_EQ(index.size(), 160u + 56 + 4 + 56 + 16 + 160);
    // Each row is an offset, the expected value and the width in bytes. The length of a block
    // includes its 56 byte header: 60 is 56 + 4 for the tree and 72 is 56 + 16 for the counts. The
    // four counts from offset 276 on read 1, 0, 1, 1, with the zero for node 1.
    const struct {
        size_t at;
        uint64_t value;
        int bytes;
    } fields[] = {
        {0, 0x04034C54, 4},   {4, 0, 4},      {8, 160, 8},          {16, 1, 4},           {20, 2, 4},
        {24, 3, 4},           {28, 16, 4},    {32, 0x594C50, 4},  // "PLY\0"
        {160, 0x06054C54, 4}, {168, 60, 8},   {176, 0x45455254, 4}, {188, 8, 4},          {192, 4, 8},
        {216, 0x81, 1},       {217, 0x02, 1}, {218, 0, 2},          {220, 0x06054C54, 4}, {228, 72, 8},
        {236, 0x53544E43, 4}, {248, 32, 4},   {252, 4, 8},          {276, 1, 4},          {280, 0, 4},
        {284, 1, 4},          {288, 1, 4},    {292, 0x08074C54, 4}, {300, 160, 8},        {308, 0, 4},
    };
    for (const auto& f : fields) {
        // The single byte goes through uint8_t because char may be signed: 0x81 would otherwise be
        // negative and widen to a huge number.
        const uint64_t got = f.bytes == 8   ? valueAt<uint64_t>(index, f.at)
                             : f.bytes == 4 ? valueAt<uint32_t>(index, f.at)
                             : f.bytes == 2 ? valueAt<uint16_t>(index, f.at)
                                            : uint8_t(index[f.at]);
        EXPECT_EQ(got, f.value) << "offset " << f.at;
    }
    EXPECT_EQ(valueAt<double>(index, 88), 64.0);       // root cell size x
    EXPECT_EQ(valueAt<double>(index, 160 - 8), 8.0);   // box max z
    // The last block starts at 292, which is 160 + 56 + 4 + 56 + 16.
    EXPECT_EQ(valueAt<double>(index, 292 + 32), 1.0);  // transform (0, 0)

    const std::string xml = entry(zip, "tiles.xml");
    // The XML has to name the mesh by the same entry name that the archive uses.
    EXPECT_NE(xml.find("<model mesh=\"c01.ply\"/>"), std::string::npos) << xml;
}

TEST(TilesConverter, ArchiveReopensWithTheSourceTiles) {
    TempDir dir;
    TilesConverter converter;
    converter.source = threeLevelFile(dir);
    converter.output = dir / "model.zip";
    // One format that keeps a tile in one file and one that splits it by page. Both write to the
    // same path, so the second run also replaces an existing archive.
    for (uint32_t format : {4u, 11u}) {
        converter.meshFormat = format;
        ASSERT_TRUE(convertQuietly(converter)) << format;
        auto tls = std::make_shared<DatasetTLS>();
        auto zip = std::make_shared<DatasetZIP>();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(tls->load(converter.source));
        ASSERT_TRUE(zip->load(converter.output));
        testing::internal::GetCapturedStdout();
        for (int node = 0; node < 4; ++node) {
            const box3d a = tls->tileBounds(node), b = zip->tileBounds(node);
            // Compared exactly: the numbers pass from one index to the other and are not
            // recomputed from the meshes.
            EXPECT_EQ(a.min.x, b.min.x);
            EXPECT_EQ(a.max.x, b.max.x);
            EXPECT_EQ(a.max.z, b.max.z);
            EXPECT_EQ(tls->tileResolution(node), zip->tileResolution(node));
            EXPECT_EQ(tls->tileChildren(node), zip->tileChildren(node));
            // Node 1 takes part too, with zero triangles on both sides.
            EXPECT_EQ(triangles(tls->loadTile(node)), triangles(zip->loadTile(node)))
                << format << " node " << node;
        }
    }
}

// OpenCTM holds one page per file: a tile of three pages gives three entries, one without pages none.
TEST(TilesConverter, SplitsOpenCtmTilesByPage) {
    TempDir dir;
    auto tile = tls_test::grid(4, 0, 0, 1, 16, tls_test::jpegPage(8, 8));
    // Deals the faces out in turn, 0, 3, 6 to page 0 and 1, 4, 7 to page 1, so neighbouring faces
    // land on different pages and the vertices they share have to be copied into several parts.
    for (size_t f = 0; f < tile->texMesh().texFaces.size(); ++f)
        tile->texMesh().texFaces[f].page = int32_t(f % 3);
    tile->setTexture(1, tls_test::jpegPage(4, 4));
    tile->setTexture(2, tls_test::jpegPage(4, 8));
    TileTree tree;
    // One mask of zero is a tree of a single node without children.
    std::vector<uint8_t> masks = {0};
    ASSERT_TRUE(tree.rebuildNodes(masks));
    tree.tileSize = {16, 16, 16};
    tree.levelCount = 1;
    tree.tileSizePixels = 8;
    tree.box = {{0, 0, 0}, {16, 16, 1}};
    TilesConverter converter;
    converter.source = dir / "one.tls";
    converter.output = dir / "one.zip";
    tls_test::writeFile(converter.source, tls_test::tlsBytes(tree, {tls_test::tileRecord(*tile)}));
    ASSERT_TRUE(convertQuietly(converter));
    auto zip = std::make_shared<DatasetZIP>();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(zip->load(converter.output));
    testing::internal::GetCapturedStdout();
    // The count has to be that of the entries written, since the dataset works out the names of a
    // tile's files from it.
    EXPECT_EQ(zip->index().counts, (std::vector<uint32_t>{3}));
    // The first page's file has the plain name; a number is added from the second on.
    EXPECT_EQ(zip->entryNames(0), (std::vector<std::string>{"a.ctm", "a1.ctm", "a2.ctm"}));
    const osg::ref_ptr<osg::Node> node = zip->loadTile(0);
    ASSERT_TRUE(node && node->asGeode());
    EXPECT_EQ(node->asGeode()->getNumDrawables(), 3u);
    // Vertices may be doubled by the split but faces may not: the parts together have as many
    // triangles as the tile.
    EXPECT_EQ(triangles(node), tile->mesh().faces.size());

    // One node: "TREE" holds one zero byte, "CNTS" one count.
    ZipReader zipped;
    ASSERT_TRUE(zipped.openArchive(converter.output));
    const std::string index = entry(zipped, "index.dat");
    ASSERT_EQ(index.size(), 160u + 56 + 1 + 56 + 4 + 160);
    // The tree block is 56 bytes of header and one byte of data, so the next block starts at 160 +
    // 57 = 217.
    EXPECT_EQ(valueAt<uint64_t>(index, 160 + 8), 57u);
    EXPECT_EQ(valueAt<uint64_t>(index, 160 + 32), 1u);
    EXPECT_EQ(index[216], 0);
    EXPECT_EQ(valueAt<uint64_t>(index, 217 + 32), 1u);
    // The only count follows the 56 byte header of its block, at offset 273, and holds the three
    // pages.
    EXPECT_EQ(valueAt<uint32_t>(index, 217 + 56), 3u);
}

TEST(TilesConverter, FailsOnBadSources) {
    TempDir dir;
    TilesConverter converter;
    converter.output = dir / "out.zip";
    // An empty index has no error text of its own, so the line printed after loading is what shows
    // how far the run came. The file cut to 40 bytes passes the header check and fails at the
    // index.
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        {"empty index", tls_test::tlsBytes(TileTree(), {}), "index loaded in "},
        {"no header", "not a tiled model", "can't open TLS file\n"},
        {"no index", tls_test::tlsBytes(tls_test::threeLevelTree(), {"", "", "", ""}).substr(0, 40),
         "can't load TLS index\n"},
    };
    for (const auto& c : cases) {
        converter.source = dir / "bad.tls";
        tls_test::writeFile(converter.source, c.bytes);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(converter.toArchive(nullptr)) << c.what;
        const std::string printed = testing::internal::GetCapturedStdout();
        // Searching for a part of the output is enough, as the loading line goes on with a time
        // that differs from run to run.
        EXPECT_NE(printed.find(c.message), std::string::npos) << c.what << ": " << printed;
        // The archive is opened only after the index has been accepted, so none of these sources
        // may leave an output.
        EXPECT_FALSE(std::filesystem::exists(converter.output)) << c.what;
    }
    converter.source = threeLevelFile(dir);
    // The folder does not exist, and the converter does not create it, so opening the archive
    // fails although the source is good.
    converter.output = dir / "missing/out.zip";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(converter.toArchive(nullptr));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("can't create zip archive"), std::string::npos);
}

// A tile whose texture page does not decode fails the conversion with the page, its tile and
// the file named, in every format that carries pages; a format without pages converts.
TEST(TilesConverter, APageThatDoesNotDecodeIsNamedWithItsTile) {
    TempDir dir;
    const std::string source = dir / "damaged.tls";
    const auto page = tls_test::jpegPage(8, 8);
    // Half of the JPEG's bytes make a page that is present but cannot be decoded. The record
    // around it is whole, so the tile itself still parses.
    const auto damaged = makeTexture(page->bytes.substr(0, page->bytes.size() / 2));
    tls_test::writeFile(source,
                        tls_test::tlsBytes(tls_test::threeLevelTree(),
                                           {tls_test::tileRecord(*tls_test::grid(3, 0, 0, 1, 64, page)), "",
                                            tls_test::tileRecord(*tls_test::grid(4, 0, 0, 2, 16, damaged)),
                                            tls_test::tileRecord(*tls_test::grid(5, 32, 32, 3, 32, page))}));
    // Page 0 and tile 2 are the place of the damaged page in the file above, written the way the
    // converter composes a page's origin.
    const std::string line = "can't load texture page: page 0 of tile 2 of " + source + " does not decode\n";
    // Format 12 does not carry texture pages, so its conversion never decodes the damaged one and
    // succeeds.
    const struct {
        uint32_t format;  // 0: the LOD-tree layer
        bool converts;
    } cases[] = {{4, false}, {1, false}, {0, false}, {12, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        TilesConverter converter;
        converter.source = source;
        converter.output = dir / ("out" + std::to_string(c.format) + ".zip");
        converter.meshFormat = c.format;
        testing::internal::CaptureStdout();
        EXPECT_EQ(c.format == 0 ? converter.toLodTreeLayer(nullptr) : converter.toArchive(nullptr),
                  c.converts);
        const std::string printed = testing::internal::GetCapturedStdout();
        // The line has to appear exactly when the conversion fails; a format that converts must
        // not complain about the page.
        EXPECT_EQ(printed.find(line) != std::string::npos, !c.converts) << printed;
    }
}

// A file size limit makes the archive's last bytes fail to write, as a full disk would: the
// conversion fails and leaves no unreadable archive behind. The limit applies to a child only.
TEST(TilesConverter, ArchiveThatCannotBeFinishedIsRemoved) {
    TempDir dir;
    TilesConverter converter;
    converter.source = threeLevelFile(dir);
    converter.output = dir / "model.zip";
    converter.meshFormat = 4;
    // A first run without a limit gives the full size of the archive. The file is then removed, so
    // one found later can only come from the child.
    ASSERT_TRUE(convertQuietly(converter));
    const uintmax_t whole = std::filesystem::file_size(converter.output);
    std::filesystem::remove(converter.output);
    // Short by a byte (the central directory's end) and by what the tree and directory take.
    for (uintmax_t shortBy : {uintmax_t(1), uintmax_t(400)}) {
        // Text still in the buffer would be copied into the child by the fork.
        std::cout.flush();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // By default this signal ends the process when a write passes the size limit. Ignored,
            // it lets the write fail with an error, which is the case to test.
            signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{rlim_t(whole - shortBy), rlim_t(whole - shortBy)};
            setrlimit(RLIMIT_FSIZE, &limit);
            // A stream in a failed state drops what is written to it, so the child prints nothing.
            std::cout.setstate(std::ios::failbit);
            const bool ok = converter.toArchive(nullptr);
            // _exit skips destructors and exit handlers, so the child does not clean up or report
            // on behalf of the parent. The code tells the outcomes apart: 0 for failed and
            // removed, 1 for a conversion that claims success, 2 for a file left behind.
            _exit(ok ? 1 : std::filesystem::exists(converter.output) ? 2 : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // A child ended by a signal has no exit code to read, so that case is ruled out first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "short by " << shortBy << " (1: success, 2: file left)";
    }
}

}  // namespace
