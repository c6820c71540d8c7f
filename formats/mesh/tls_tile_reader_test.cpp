/*
 * Checks the tile reader with streams assembled by hand and with cubes sent through the tile
 * writer and back. TileBytes builds the hand-made streams, and readBytes feeds a byte string
 * through a seekable stream, where the reader can measure what is left. ForwardOnlyBuffer takes
 * that measure away, and OneEntryArchive puts the entry's size in its place, so the three ways of
 * bounding a count are covered. The failure cases look at the model as well as the result, because
 * pages read before the bad one have to remain.
 */
#include "formats/mesh/tls_tile_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <streambuf>

#include "document/products/archive_entries.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/tile_obj_stl_test_models.h"
#include "formats/mesh/tls_tile_bytes.h"
#include "formats/mesh/tls_tile_writer.h"

namespace {

using mesh_file_test::face;
using mesh_file_test::texFace;
using mesh_file_test::vertex;

// Tile streams put together by hand, chunk by chunk.
struct TileBytes {
    // Open to the tests, which append raw image bytes or patch a tag in place after the chained
    // calls.
    std::string s;
    TileBytes& tag(const char* t) {
        // Appending by length keeps a zero byte inside a tag, as in "PNG\0"; t must point to at
        // least four characters.
        s.append(t, 4);
        return *this;
    }
    TileBytes& u32(uint32_t v) {
        tls_tile::appendU32(s, v);
        return *this;
    }
    TileBytes& f32(float v) {
        tls_tile::appendF32(s, v);
        return *this;
    }
    TileBytes& tile(uint32_t pages, uint32_t version = 0) {
        // The header takes 16 bytes: tag, version, page count and a reserved zero. The count is
        // written as given, so a test can announce more pages than it appends.
        return tag("TILE").u32(version).u32(pages).u32(0);
    }
    // A page of one triangle (corners a, b, c) over three vertices, with the chunks its flags ask for.
    TileBytes& page(uint32_t flags, uint32_t a = 0, uint32_t b = 1, uint32_t c = 2) {
        // Without optional chunks a page is 76 bytes: 20 of header, 16 of INDX and 40 of VERT. The
        // cases that cut or patch the end of a stream rely on these sizes.
        tag("PAGE").u32(0).u32(3).u32(1).u32(flags);
        tag("INDX").u32(a).u32(b).u32(c);
        tag("VERT");
        for (int i = 0; i < 9; ++i)
            f32(float(i));
        // The optional chunks follow in the order the reader expects them: NORM, TEXC, COLR. Flag
        // 2 adds nothing here; a test that sets it appends the TIMG chunk itself, which works
        // because that chunk comes last in a page.
        if (flags & 4) {
            tag("NORM");
            for (int i = 0; i < 9; ++i)
                f32(1);
        }
        if (flags & 1) {
            tag("TEXC");
            for (int i = 0; i < 6; ++i)
                f32(0.5f);
        }
        if (flags & 8)
            tag("COLR").s.append("\x10\x20\x30\x40\x50\x60\x70\x80\x90", 9);
        return *this;
    }
};

// The string stream can seek, so the reader's bound is the exact number of bytes in the string.
// With a null transform, positions are taken as stored.
bool readBytes(MeshModel& model, const std::string& bytes, const WorldTransform* transform = nullptr) {
    std::istringstream in(bytes);
    MeshReaderTLS reader;
    reader.transform = transform;
    return readTlsTile(reader, model, in, nullptr);
}

// A stream that cannot seek, as archive entries may be.
class ForwardOnlyBuffer : public std::streambuf {
public:
    explicit ForwardOnlyBuffer(std::string bytes) : bytes_(std::move(bytes)) {
        // The whole string is the get area, so reading past it meets the end of the stream. The
        // pointers refer to the member's own storage, which must not change while the buffer is in
        // use.
        setg(&bytes_[0], &bytes_[0], &bytes_[0] + bytes_.size());
    }

protected:
    // The failed seek makes tellg return -1, which the reader takes as a stream of unknown size.
    pos_type seekoff(off_type, std::ios_base::seekdir, std::ios_base::openmode) override {
        return pos_type(-1);
    }
    pos_type seekpos(pos_type, std::ios_base::openmode) override { return pos_type(-1); }

private:
    std::string bytes_;
};

// One archive entry held in memory, read forward only.
class OneEntryArchive : public ArchiveEntryReader {
public:
    OneEntryArchive(std::string name, const std::string& bytes)
        : name_(std::move(name)), size_(bytes.size()), buffer_(bytes) {}
    uint64_t entrySize(const std::string& name) const override { return name == name_ ? size_ : 0; }
    // Hands out the same stream on a repeated call without rewinding it, so the entry's bytes can
    // be read through once per archive object.
    std::istream* openEntry(const std::string& name) override { return name == name_ ? &stream_ : nullptr; }

private:
    std::string name_;
    uint64_t size_;
    ForwardOnlyBuffer buffer_;
    // Declared after buffer_, so the buffer is built before the stream that points to it and
    // destroyed after it.
    std::istream stream_{&buffer_};
};

}  // namespace

TEST(TlsTileReader, HeaderTable) {
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
    };
    // The short header stops one byte before its 16 are complete, and the missing page is one the
    // header counts but the stream lacks.
    const Case cases[] = {
        {"empty tile", TileBytes().tile(0).s, true},
        {"version 1", TileBytes().tile(0, 1).s, false},
        {"wrong tag", "TILX" + TileBytes().u32(0).u32(0).u32(0).s, false},
        {"short header", TileBytes().tile(0).s.substr(0, 15), false},
        {"missing page", TileBytes().tile(1).s, false},
    };
    for (const Case& c : cases) {
        // Starting from a filled cube shows that the old mesh is emptied even when the header is
        // refused.
        auto model = mesh_file_test::cube(true);
        EXPECT_EQ(readBytes(*model, c.bytes), c.ok) << c.what;
        EXPECT_TRUE(model->mesh().vertices.empty() && model->mesh().faces.empty()) << c.what;
        EXPECT_TRUE(model->texMesh().texFaces.empty()) << c.what;
    }
}

TEST(TlsTileReader, PagesComeBackNumberedInStreamOrderWithTheirTextures) {
    // Model pages 0, 1 and 3 hold two sides each and page 2 is unused, so the stream has three
    // pages and model page 3 comes back as page 2. The sides are already in page order, which lets
    // face f be compared with face f below.
    auto model = mesh_file_test::cube(true, [](int side) { return side < 2 ? 0 : side < 4 ? 1 : 3; });
    model->setTexture(1, mesh_file_test::encodedPage(1, 40));
    model->setTexture(3, mesh_file_test::encodedPage(3, 80));
    MeshWriterTLS writer;
    writer.uv = true;
    writer.colors = true;
    writer.normals = true;
    writer.textureFormat = 1;
    std::ostringstream out(std::ios::binary);
    ASSERT_TRUE(writeTlsTile(writer, *model, out, nullptr));

    auto back = MeshModel::create();
    ASSERT_TRUE(readBytes(*back, out.str()));
    const Mesh& m = back->mesh();
    ASSERT_EQ(m.faces.size(), 12u);
    ASSERT_EQ(m.vertices.size(), 24u);  // 8 per page: two sides share 6 corners, seams split them
    ASSERT_EQ(back->texMesh().texFaces.size(), 12u);
    for (size_t f = 0; f < 12; ++f) {
        // Two sides of two triangles make four faces per page: faces 0 to 3 on page 0, 4 to 7 on
        // page 1, 8 to 11 on page 2.
        EXPECT_EQ(back->texMesh().texFaces[f].page, int32_t(f / 4)) << f;
        // The corners are where the model had them, with the model's colours and texture coordinates.
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& a = m.vertices[size_t(m.faces[f].vertices[k])];
            const MeshVertex& b = model->mesh().vertices[size_t(model->mesh().faces[f].vertices[k])];
            EXPECT_EQ(a.x, b.x);
            EXPECT_EQ(a.z, b.z);
            EXPECT_EQ(a.red, b.red);
            const MeshTexVertex& ta =
                back->texMesh().texVertices[size_t(back->texMesh().texFaces[f].texVertices[k])];
            const MeshTexVertex& tb =
                model->texMesh().texVertices[size_t(model->texMesh().texFaces[f].texVertices[k])];
            EXPECT_EQ(ta.u, tb.u);
            EXPECT_EQ(ta.v, tb.v);
        }
    }
    EXPECT_TRUE(back->hasColours());
    EXPECT_EQ(back->textureIndices(), (std::set<uint64_t>{1, 2}));
    EXPECT_EQ(back->textureRef(1)->bytes, model->textureRef(1)->bytes);
    // The PNG page is expected back byte for byte, although the writer's textureFormat is 1.
    EXPECT_EQ(back->textureRef(2)->bytes, model->textureRef(3)->bytes);
}

TEST(TlsTileReader, AnyImageTagIsTakenWithExactlyItsBytes) {
    TileBytes t;
    // Flags 3 ask for TEXC and TIMG. The four bytes after the TIMG tag are read and dropped, and
    // the length 5 alone decides how much becomes the texture.
    t.tile(1).page(3).tag("TIMG").tag("ABCD").u32(5).s += "12345";
    auto model = MeshModel::create();
    ASSERT_TRUE(readBytes(*model, t.s));
    ASSERT_TRUE(model->hasTexture(0));
    EXPECT_EQ(model->textureRef(0)->bytes, "12345");
}

TEST(TlsTileReader, ColoursAndTextureCoordinatesFollowTheirPages) {
    // Page 0 with colours and coordinates, page 1 with neither, page 2 with coordinates again.
    const std::string bytes = TileBytes().tile(3).page(9).page(4).page(1).s;
    auto model = MeshModel::create();
    ASSERT_TRUE(readBytes(*model, bytes));
    const Mesh& m = model->mesh();
    ASSERT_EQ(m.vertices.size(), 9u);
    ASSERT_EQ(m.faces.size(), 3u);
    EXPECT_EQ(m.faces[2].vertices[0], 6);  // offset by the vertices before the page
    EXPECT_EQ(m.vertices[2].blue, 0x90);
    EXPECT_EQ(m.vertices[3].red, 0);
    // One coloured page is enough to set this for the model; later pages without colours do not
    // clear it.
    EXPECT_TRUE(model->hasColours());
    // Only the first page's coordinates survive: the model stopped being consistently textured.
    EXPECT_EQ(model->texMesh().texVertices.size(), 3u);
    // At page 2 the model has two faces but one UV face, and six vertices but three UV vertices,
    // so that page's coordinates are read past and not stored.
    ASSERT_EQ(model->texMesh().texFaces.size(), 1u);
    EXPECT_EQ(model->texMesh().texFaces[0].page, 0);
}

TEST(TlsTileReader, AFailingPageLeavesThePagesBeforeIt) {
    const std::string whole = TileBytes().tile(2).page(0).page(0).s;
    struct Case {
        const char* what;
        std::string bytes;
    };
    TileBytes badCorner, hugeVertices, hugeTriangles, hugeImage, wrongChunk;
    badCorner.tile(2).page(0).page(0, 0, 1, 3);  // corner 3 of a 3-vertex page
    hugeVertices.tile(2)
        .page(0)
        .tag("PAGE")
        .u32(0)
        .u32(0xFFFFFFFFu)
        .u32(1)
        .u32(0)
        .tag("INDX")
        .u32(0)
        .u32(0)
        .u32(0);
    // The count asks for 12 * 0x7FFFFFFF, about 25.8 billion index bytes, with none left after the
    // tag. The product has to be formed in 64 bits, as it does not fit in 32.
    hugeTriangles.tile(2).page(0).tag("PAGE").u32(0).u32(3).u32(0x7FFFFFFFu).u32(0).tag("INDX");
    hugeImage.tile(2).page(0).page(2).tag("TIMG").tag("JPEG").u32(0xFFFFFFF0u).s += "xx";
    wrongChunk.tile(2).page(0).page(0);
    // The last 40 bytes are the second page's VERT chunk, a 4-byte tag and 36 bytes of positions,
    // so this replaces just its tag.
    wrongChunk.s.replace(wrongChunk.s.size() - 40, 4, "VERX");
    const Case cases[] = {
        {"truncated vertices", whole.substr(0, whole.size() - 5)},
        {"corner past the vertices", badCorner.s},
        {"vertex count past the data", hugeVertices.s},
        {"triangle count past the data", hugeTriangles.s},
        {"image length past the data", hugeImage.s},
        {"wrong chunk tag", wrongChunk.s},
    };
    for (const Case& c : cases) {
        auto model = MeshModel::create();
        EXPECT_FALSE(readBytes(*model, c.bytes)) << c.what;
        // Three vertices and one face are the first page alone. The image case has complete
        // geometry in its second page too, but a page's chunks are all read before the model is
        // touched.
        EXPECT_EQ(model->mesh().vertices.size(), 3u) << c.what;
        EXPECT_EQ(model->mesh().faces.size(), 1u) << c.what;
        EXPECT_FALSE(model->hasTexture(0) || model->hasTexture(1)) << c.what;
    }
    auto model = MeshModel::create();
    EXPECT_TRUE(readBytes(*model, whole));
    EXPECT_EQ(model->mesh().faces.size(), 2u);
}

TEST(TlsTileReader, CountsAreBoundedByTheBytesLeft) {
    // A page whose image ends exactly at the end of the stream is read; one byte less is refused,
    // also from a stream that cannot seek, where the archive's entry size is the bound.
    TileBytes t;
    t.tile(1).page(3).tag("TIMG").tag("PNG\0").u32(4).s += "abcd";
    for (const size_t cut : {size_t(0), size_t(1)}) {
        const std::string bytes = t.s.substr(0, t.s.size() - cut);
        auto model = MeshModel::create();
        EXPECT_EQ(readBytes(*model, bytes), cut == 0) << cut;
        {
            // No size is known here, so the missing image byte shows up as a failed read rather
            // than as a count above the bound.
            ForwardOnlyBuffer buffer(bytes);
            std::istream in(&buffer);
            MeshReaderTLS reader;
            EXPECT_EQ(readTlsTile(reader, *model, in, nullptr), cut == 0) << cut;
        }
        OneEntryArchive zip("tile.tls", bytes);
        MeshReaderTLS reader;
        EXPECT_EQ(reader.readArchive(*model, zip, "tile.tls", nullptr), cut == 0) << cut;
        // An unknown name must also empty the model, which in the uncut round still holds the page
        // read just above.
        EXPECT_FALSE(reader.readArchive(*model, zip, "other.tls", nullptr));
        EXPECT_TRUE(model->mesh().vertices.empty());
    }
    // A forward-only stream claiming four billion vertices fails on the data it has.
    TileBytes huge;
    // With no triangles INDX is empty and VERT follows at once, asking for 12 * 0xFFFFFFFF bytes.
    // As the size is unknown, the reader grows its buffer by one step of 2^24 bytes, gets 64 and
    // gives up there.
    huge.tile(1).tag("PAGE").u32(0).u32(0xFFFFFFFFu).u32(0).u32(0).tag("INDX").tag("VERT").s +=
        std::string(64, 'x');
    ForwardOnlyBuffer buffer(huge.s);
    std::istream in(&buffer);
    auto model = MeshModel::create();
    MeshReaderTLS reader;
    EXPECT_FALSE(readTlsTile(reader, *model, in, nullptr));
}

TEST(TlsTileReader, TransformRoundTripsToFloatPrecision) {
    matrix4d M;
    for (int i = 0; i < 3; ++i)
        M(i, i) = 0.5;
    M(3, 3) = 1;
    M(0, 3) = 1000.25;
    M(1, 3) = -300;
    const WorldTransform wt(M);
    auto model = mesh_file_test::cube(false);
    MeshWriterTLS writer;
    // The writer and the reader share one transform, so what is applied on the way out has to be
    // undone on the way in.
    writer.transform = &wt;
    std::ostringstream out(std::ios::binary);
    ASSERT_TRUE(writeTlsTile(writer, *model, out, nullptr));
    auto back = MeshModel::create();
    ASSERT_TRUE(readBytes(*back, out.str(), &wt));
    // Without islands there are no texture seams to split corners, so the cube keeps its 8
    // vertices.
    ASSERT_EQ(back->mesh().vertices.size(), 8u);
    for (size_t f = 0; f < 12; ++f)
        for (int k = 0; k < 3; ++k) {
            const MeshVertex& a = back->mesh().vertices[size_t(back->mesh().faces[f].vertices[k])];
            const MeshVertex& b = model->mesh().vertices[size_t(model->mesh().faces[f].vertices[k])];
            EXPECT_NEAR(a.x, b.x, 1e-3);  // 1000 in float32 carries about 6e-5
            EXPECT_NEAR(a.y, b.y, 1e-3);
            // The matrix does not shift z, so no digits are lost to a large offset and the
            // tolerance can be tighter than for x and y.
            EXPECT_NEAR(a.z, b.z, 1e-6);
        }
}
