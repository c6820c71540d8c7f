/*
 * Reads tiled model files and builds one geode per tile, with a geometry for each of its pages.
 * open checks the header, loads the index, proves that it forms one tree and then stores each
 * node's box and resolution, so that later queries are plain lookups. loadTile finds a tile's
 * bytes through the index and passes them page by page to readPage, which counts every read
 * against the tile's size and hands texture data to decodeJpegTexture. stream_ and position_ carry
 * over from one loadTile to the next, so that neighbouring tiles can be read without a seek.
 */
#include "viewer/datasets/dataset_tls.h"

#include <chrono>
#include <cstring>
#include <iostream>
#include <streambuf>

#include <osg/Array>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/PrimitiveSet>
#include <osg/StateSet>
#include <osg/TexEnv>
#include <osg/Texture2D>

#include "exports/tiled_model_file.h"
#include "foundation/elapsed.h"
#include "foundation/imageio/jpeg.h"

namespace {

// Tags are four characters read as a little-endian number, so the first character is the lowest
// byte: "T" is 0x54, the final 54 here.
constexpr uint32_t kTile = 0x454C4954;  // "TILE"
constexpr uint32_t kPage = 0x45474150;  // "PAGE"
constexpr uint32_t kIndx = 0x58444E49;  // "INDX"
constexpr uint32_t kVert = 0x54524556;  // "VERT"
constexpr uint32_t kNorm = 0x4D524F4E;  // "NORM"
constexpr uint32_t kTexc = 0x43584554;  // "TEXC"
constexpr uint32_t kColr = 0x524C4F43;  // "COLR"
constexpr uint32_t kTimg = 0x474D4954;  // "TIMG"
constexpr uint32_t kJpeg = 0x4745504A;  // "JPEG"
// Inclusive limit. At 3 bytes a pixel the largest image takes 805306368 bytes, which still fits a
// signed 32-bit size.
constexpr uint64_t kLargestTextureSide = 16384;

// readPage reads file bytes straight into these arrays, at 12 and 8 bytes per vertex; padding in
// the types would shift every value after the first.
static_assert(sizeof(osg::Vec3) == 12 && sizeof(osg::Vec2) == 8, "vertex arrays are packed floats");

// A read-only stream buffer over memory the caller keeps, with seeking (the JPEG reader tells the
// position where it starts).
class membuf : public std::streambuf {
public:
    membuf(const char* data, size_t size) {
        // setg wants a mutable pointer. No put area is set, so the caller's bytes are not written
        // through this buffer.
        char* begin = const_cast<char*>(data);
        setg(begin, begin, begin + size);
    }

protected:
    pos_type seekoff(off_type offset, std::ios_base::seekdir way, std::ios_base::openmode which) override {
        if (!(which & std::ios_base::in))
            return pos_type(off_type(-1));
        off_type base = way == std::ios_base::beg   ? 0
                        : way == std::ios_base::cur ? gptr() - eback()
                                                    : egptr() - eback();
        const off_type target = base + offset;
        // The end itself is a valid position, anything beyond is not: in a buffer of 10 bytes,
        // moving 3 on from position 8 gives 11 and is refused, leaving the position as it was.
        // Asking for the position arrives here as a move by 0 from the current one.
        if (target < 0 || target > egptr() - eback())
            return pos_type(off_type(-1));
        setg(eback(), eback() + target, egptr());
        return pos_type(target);
    }
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override {
        return seekoff(off_type(position), std::ios_base::beg, which);
    }
};

// Reads of one tile record: nothing past the tile's byte size is ever asked of the stream.
class TileBytes {
public:
    TileBytes(std::istream& stream, uint64_t size) : stream_(stream), left_(size) {}

    uint64_t left() const { return left_; }
    bool read(void* into, uint64_t bytes) {
        // A request that is too large is refused before the stream or the budget is touched, so a
        // damaged count cannot read into the next tile.
        if (bytes > left_)
            return false;
        left_ -= bytes;
        if (bytes > 0)
            stream_.read(static_cast<char*>(into), static_cast<std::streamsize>(bytes));
        return !stream_.fail();
    }
    bool u32(uint32_t& value) {
        unsigned char b[4];
        if (!read(b, 4))
            return false;
        // Built byte by byte, so the value does not depend on the machine's byte order.
        value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
        return true;
    }
    bool skip(uint64_t bytes) {
        if (bytes > left_)
            return false;
        // Skipped bytes count against the tile just as read ones do.
        left_ -= bytes;
        stream_.seekg(static_cast<std::streamoff>(bytes), std::ios_base::cur);
        return !stream_.fail();
    }

private:
    std::istream& stream_;
    uint64_t left_;
};

// The chunks of a page in the order they may come; each at most once.
enum class Stage { Vertices, Normals, TexCoords, Colours, Image };

// One page. `tag` holds the page's first word when the caller has read it already; on return it
// holds the next page's "PAGE" tag when this page's chunks ran into it, else 0.
// A JPEG that does not decode leaves the page untextured, with a line that names the tile and
// the page (the viewer's Console shows it).
osg::ref_ptr<osg::Geometry> readPage(TileBytes& in, uint32_t& tag, const std::string& tile, uint32_t page) {
    uint32_t zero, vertexCount, faceCount, flags;
    // A nonzero tag was already taken from the stream by the previous page, so reading another
    // word here would start in the middle of the header.
    if (tag == 0 && !in.u32(tag))
        return nullptr;
    if (tag != kPage || !in.u32(zero) || zero != 0 || !in.u32(vertexCount) || !in.u32(faceCount) ||
        !in.u32(flags))
        return nullptr;
    tag = 0;
    // Widened to 64 bits so that the sizes below cannot wrap: 536870912 faces at 12 bytes are
    // 6442450944, beyond 32 bits. One triangle with three vertices needs 4 + 12 + 4 + 36 = 56
    // bytes.
    const uint64_t v = vertexCount;
    const uint64_t f = faceCount;
    // Both mandatory chunks must fit in the tile before their arrays are made.
    if (4 + 12 * f + 4 + 12 * v > in.left())
        return nullptr;

    osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES, 3 * f);
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(v);
    uint32_t chunk;
    // The test for faces comes before the read because element 0 of an empty array must not be
    // touched. A page without faces still has to carry the tag.
    if (!in.u32(chunk) || chunk != kIndx || (f > 0 && !in.read(&(*triangles)[0], 12 * f)))
        return nullptr;
    // With 3 vertices the corners may be 0 to 2; a larger one would make drawing read past the
    // vertex array.
    for (GLuint corner : *triangles) {
        if (corner >= v)
            return nullptr;
    }
    if (!in.u32(chunk) || chunk != kVert || (v > 0 && !in.read(&(*vertices)[0], 12 * v)))
        return nullptr;

    osg::ref_ptr<osg::Vec2Array> texCoords;
    osg::ref_ptr<osg::Texture2D> texture;
    // The two mandatory chunks are done, so whatever follows has to rank above Vertices.
    Stage stage = Stage::Vertices;
    while (in.left() > 0) {
        if (!in.u32(chunk))
            return nullptr;
        if (chunk == kPage) {
            // The word cannot be put back into the stream, so it goes to the caller, who passes it
            // to the next call.
            tag = chunk;
            break;
        }
        Stage next;
        switch (chunk) {
            case kNorm:
                next = Stage::Normals;
                break;
            case kTexc:
                next = Stage::TexCoords;
                break;
            case kColr:
                next = Stage::Colours;
                break;
            case kTimg:
                next = Stage::Image;
                break;
            default:
                return nullptr;
        }
        // Refuses repeats as well as wrong order: NORM after TEXC ranks 1 against 2, and a second
        // TEXC ranks 2 against 2.
        if (next <= stage)
            return nullptr;
        stage = next;
        // Normals and colours are stepped over, at 12 and 3 bytes per vertex; the geometry is
        // built without them.
        if (chunk == kNorm && !in.skip(12 * v))
            return nullptr;
        if (chunk == kColr && !in.skip(3 * v))
            return nullptr;
        if (chunk == kTexc) {
            // Checked before the array is made, so its size is bounded by what the tile really
            // holds.
            if (8 * v > in.left())
                return nullptr;
            texCoords = new osg::Vec2Array(v);
            if (v > 0 && !in.read(&(*texCoords)[0], 8 * v))
                return nullptr;
        }
        if (chunk == kTimg) {
            uint32_t format, size;
            // The size comes from the file and is held against the remaining bytes before a string
            // of that length is allocated.
            if (!in.u32(format) || format != kJpeg || !in.u32(size) || size > in.left())
                return nullptr;
            std::string bytes(size, '\0');
            if (!in.read(&bytes[0], size))
                return nullptr;
            std::string reason;
            // A null texture is not fatal: the page keeps its triangles and the loop ends as for a
            // good image.
            texture = decodeJpegTexture(bytes.data(), bytes.size(), &reason);
            if (!texture)
                std::cout << tile << ", page " << page << ": can't decode its texture: " << reason
                          << std::endl;
            // The image is the page's last chunk.
            break;
        }
    }

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    if (texCoords)
        geometry->setTexCoordArray(0, texCoords.get(), osg::Array::BIND_PER_VERTEX);
    geometry->addPrimitiveSet(triangles.get());
    // A texture without coordinates could not be placed, so such a page stays plain. REPLACE shows
    // the texture's own colours, untouched by lighting or vertex colour.
    if (texture && texCoords) {
        osg::StateSet* state = geometry->getOrCreateStateSet();
        state->setTextureAttributeAndModes(0, texture.get(), osg::StateAttribute::ON);
        state->setTextureAttribute(0, new osg::TexEnv(osg::TexEnv::REPLACE));
    }
    return geometry;
}

}  // namespace

osg::ref_ptr<osg::Texture2D> decodeJpegTexture(const char* bytes, size_t size, std::string* reason) {
    // The buffer refers to the caller's bytes, which must last until the return; the pixels are
    // copied into the image, so the texture does not need them afterwards. Buffer and stream are
    // declared before the reader and therefore outlive it.
    membuf buffer(bytes, size);
    std::istream stream(&buffer);
    ImageReaderJPEG reader;
    // Writes the reason if the caller wants one, adding the reader's own account of the damage
    // when there is one, and gives the null to return.
    const auto fail = [&reader, reason](const std::string& why) {
        if (reason)
            *reason = reader.damage.empty() ? why : why + " (" + reader.damage + ")";
        return nullptr;
    };
    if (!reader.open(stream, ImageProperties()) || !reader.selectFrame(0))
        return fail("it does not read as a JPEG image");
    const uint64_t width = reader.info.width;
    const uint64_t height = reader.info.height;
    const int channels = reader.info.channels;
    // Tested before anything is allocated from these numbers, and it keeps the casts to int below
    // in range.
    if (width == 0 || height == 0 || width > kLargestTextureSide || height > kLargestTextureSide)
        return fail(std::to_string(width) + " x " + std::to_string(height) + " pixels, more than " +
                    std::to_string(kLargestTextureSide) + " on a side or none");
    if (channels != 1 && channels != 3)
        return fail(std::to_string(channels) + " channels, not grey or RGB");
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(int(width), int(height), 1, GL_RGB, GL_UNSIGNED_BYTE, 1);
    std::vector<unsigned char> row(reader.info.rowBytes());
    for (uint64_t i = 0; i < height; ++i) {
        if (!reader.readRow(int(i), row.data()))
            return fail("its data ends or is damaged at row " + std::to_string(i));
        // The reader's row 0 is the top of the picture while the image stores its bottom row
        // first, so in an image 4 rows high row 0 goes to row 3.
        unsigned char* target = image->data(0, int(height - 1 - i));
        if (channels == 3) {
            std::memcpy(target, row.data(), 3 * width);
        } else {
            // Grey is spread over all three channels because the image is RGB in either case.
            for (uint64_t x = 0; x < width; ++x)
                target[3 * x] = target[3 * x + 1] = target[3 * x + 2] = row[x];
        }
    }
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(image.get());
    // Coordinates outside 0..1 repeat the picture instead of stretching its edge.
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
    texture->setWrap(osg::Texture::WRAP_R, osg::Texture::REPEAT);
    return texture;
}

// Walks from node 0 and fails as soon as a node is reached twice, which covers cycles as well as
// shared children: with 0 leading to 1 and 1 back to 0, the second step finds 0 already marked.
// Nodes that the root does not lead to are tolerated. Offsets and sizes must match the nodes in
// number because loadTile uses one index for all three.
bool isSingleTileTree(const TileTree& tree) {
    const size_t n = tree.nodes.size();
    if (n == 0 || tree.offsets.size() != n || tree.sizes.size() != n)
        return false;
    std::vector<char> reached(n, 0);
    // An explicit stack, so the depth of a damaged tree cannot exhaust the call stack.
    std::vector<int32_t> stack{0};
    reached[0] = 1;
    while (!stack.empty()) {
        const int32_t node = stack.back();
        stack.pop_back();
        for (int32_t child : tree.nodes[size_t(node)].children) {
            // -1 is an empty child slot; other negative values fall through to the refusal below.
            if (child == -1)
                continue;
            if (child < 0 || size_t(child) >= n || reached[size_t(child)])
                return false;
            reached[size_t(child)] = 1;
            stack.push_back(child);
        }
    }
    return true;
}

bool DatasetTLS::open(const std::string& path) {
    stream_.open(path.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!stream_.is_open())
        return refuse("can't open the file");
    if (!checkTlsHeader(stream_))
        return refuse("not a tiled model file");
    const auto start = std::chrono::steady_clock::now();
    if (!readTileIndex(stream_, index_))
        return refuse("its tile index is damaged");
    std::cout << "index loaded in " << secondsSince(start) << " sec" << std::endl;
    // The cursor walks the tree without limits: a cycle would hold it for ever.
    if (!isSingleTileTree(index_))
        return refuse("its tile index does not describe one tree");

    // Nodes the cursor does not visit keep these values, an empty box and resolution 0.
    boxes_.assign(index_.nodes.size(), box3d::empty());
    resolutions_.assign(index_.nodes.size(), 0.0);
    for (TileCursor cursor(index_); cursor.isValid(); cursor.next()) {
        const size_t node = size_t(cursor.node());
        boxes_[node] = cursor.clippedBox();
        // The x component alone stands for the tile's resolution.
        resolutions_[node] = cursor.resolution().x;
    }
    setTransform(index_.matrix);
    setCoordinateSystem(index_.crs);
    // Reading the index may leave the stream in a failed or end-of-file state. Position -1 matches
    // no offset that fits the signed type, so the first tile seeks.
    stream_.clear();
    position_ = -1;
    return true;
}

osg::ref_ptr<osg::Node> DatasetTLS::loadTile(int index) {
    if (!validIndex(index))
        return nullptr;
    const uint64_t offset = index_.offsets[size_t(index)];
    const uint32_t size = index_.sizes[size_t(index)];
    // A tile without bytes is an empty node, not a failure, which would be null.
    if (size == 0)
        return new osg::Geode;
    // A failed read of an earlier tile must not fail this one.
    stream_.clear();
    // position_ is where the last complete tile ended. After a tile at 1000 with 200 bytes it is
    // 1200, and a tile starting there is read on without a seek.
    if (position_ != int64_t(offset)) {
        stream_.seekg(static_cast<std::streamoff>(offset));
        ++seeks_;
    }
    // Unknown until the tile has been read to its end, so that each early return below makes the
    // next load seek.
    position_ = -1;
    if (stream_.fail())
        return nullptr;

    TileBytes in(stream_, size);
    uint32_t tag, zero, pageCount, unused;
    // Four words make up the tile's header, 16 bytes in all, before the first page.
    if (!in.u32(tag) || tag != kTile || !in.u32(zero) || zero != 0 || !in.u32(pageCount) || !in.u32(unused))
        return nullptr;
    // The smallest page is its 20-byte header and two chunk tags.
    if (uint64_t(pageCount) * 28 > in.left())
        return nullptr;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    // Carries a page tag from the call that ran into it to the call that needs it.
    uint32_t pending = 0;
    for (uint32_t page = 0; page < pageCount; ++page) {
        osg::ref_ptr<osg::Geometry> geometry =
            readPage(in, pending, "tile " + std::to_string(index) + " of " + path(), page);
        // One bad page drops the whole tile, geometries already built included; a partly filled
        // geode is not returned.
        if (!geometry)
            return nullptr;
        geode->addDrawable(geometry.get());
    }
    // A page tag is left over after the last counted page, so the tile holds more pages than its
    // header states.
    if (pending != 0)
        return nullptr;
    // Bytes left after the last page are not read; the next tile then seeks.
    if (in.left() == 0)
        position_ = int64_t(offset) + size;
    return geode;
}

box3d DatasetTLS::tileBounds(int index) const {
    return validIndex(index) ? boxes_[size_t(index)] : box3d::empty();
}

double DatasetTLS::tileResolution(int index) const {
    return validIndex(index) ? resolutions_[size_t(index)] : 0.0;
}

std::vector<int> DatasetTLS::tileChildren(int index) const {
    std::vector<int> children;
    if (validIndex(index)) {
        // Empty slots are -1; dropping them leaves just indices of real nodes, in slot order.
        for (int32_t child : index_.nodes[size_t(index)].children) {
            if (child >= 0)
                children.push_back(child);
        }
    }
    return children;
}

bool DatasetTLS::hasChildren(int index) const {
    // Goes through tileChildren, so an index out of range counts as having none.
    return !tileChildren(index).empty();
}
