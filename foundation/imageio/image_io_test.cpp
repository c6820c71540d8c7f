/*
 * Checks image loading, saving and description through the public functions, on files built in
 * memory. PNM text comes from pgm or literals, compress wraps it as bzip2, and load turns bytes
 * into an owned image. Where a failure must strike at a chosen row or tile, MemoryReader takes the
 * place of a file format and goes straight to readImagePixels; FullDiskBuf does the same for
 * output. CancellingProgress records the percentages that a save or load reports and can throw
 * from one of them. The expected numbers follow from the fill patterns and image sizes, so
 * changing a pattern or a size means working them out again.
 */
#include "foundation/imageio/image_io.h"

#include <bzlib.h>
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/image_properties.h"
#include "foundation/imageio/blank_png_test_util.h"
#include "foundation/progress.h"
#include "foundation/typed_value.h"

namespace {

const ChannelLayout kGrey = ChannelLayout::fromPreset(ChannelLayout::Intensity);
const ChannelLayout kRGB = ChannelLayout::fromPreset(ChannelLayout::RGB);
const ChannelLayout kRGBA = ChannelLayout::fromPreset(ChannelLayout::RGBA);
// A default-constructed layout names no channels and stands for "keep what the file has", so a
// load with it does no channel conversion.
const ChannelLayout kFileLayout;

// Packs text as one bzip2 stream. The library may need up to 1% more than the input plus 600
// bytes, so the output starts larger than that: 12 bytes of text get 712 bytes of room.
std::string compress(const std::string& text) {
    std::string out(text.size() + text.size() / 100 + 700, '\0');
    unsigned int size = static_cast<unsigned int>(out.size());
    // size goes in as the room available and comes out as the length used, which the resize below
    // depends on. The cast is there because the C interface takes a non-const source, though it
    // only reads it.
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(&out[0], &size, const_cast<char*>(text.data()),
                                       static_cast<unsigned int>(text.size()), 9, 0, 0),
              BZ_OK);
    out.resize(size);
    return out;
}

// Builds a binary grey PNM file whose sample i is (i * 13 + 1) mod 256. The first two samples are
// therefore 1 and 14, the numbers the conversion tests expect, and sample 20 wraps from 261 to 5.
std::string pgm(int w, int h) {
    std::string file = "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n";
    for (int i = 0; i < w * h; ++i) {
        file.push_back(static_cast<char>(i * 13 + 1));
    }
    return file;
}

// Loads from a stream made just for this call and takes ownership of the result. A refused load is
// a null pointer, so callers can compare with nullptr or assert on it.
template <class T>
std::unique_ptr<image<T>> load(const std::string& bytes, int format,
                               const ChannelLayout& wanted = kFileLayout) {
    std::istringstream in(bytes);
    return std::unique_ptr<image<T>>(loadImage<T>(in, format, wanted));
}

TEST(LoadImage, ConvertsToTheWantedLayout) {
    // Long enough (16 bytes) to be recognised from its content.
    const std::string redPixel = std::string("P6\n1   1\n255\n\xFF\0\0", 16);
    // ImageFormat::None makes the loader find the format from the content. The explicit length of
    // redPixel matters: without it the string would end at the first zero sample.
    auto grey = load<unsigned char>(redPixel, ImageFormat::None, kGrey);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->channels, 1);
    // Full red alone gives 54 of 255, about 0.21, so the channels are weighted; a plain average
    // would give 85.
    EXPECT_EQ(grey->data[0], 54);
    // The properties have to describe the converted image: grey is channel 0, and the file's red,
    // green and blue entries are gone. Left behind, they would point at channels that no longer
    // exist.
    EXPECT_EQ(grey->properties.at(ImageKey::Intensity).toInt(), 0);
    for (int key : {ImageKey::Red, ImageKey::Green, ImageKey::Blue}) {
        EXPECT_EQ(grey->properties.count(key), 0u);
    }

    auto own = load<unsigned char>(redPixel, ImageFormat::PNM, kFileLayout);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->channels, 3);
    EXPECT_EQ(own->channelLayout().blue, 2);

    // Going from 8 to 16 bits multiplies by 256, so samples 1 and 14 become 256 and 3584. Grey is
    // repeated into red, green and blue, and the alpha the file lacks is filled with 65535, fully
    // opaque.
    auto rgba = load<unsigned short>(pgm(2, 1), ImageFormat::PNM, kRGBA);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(std::vector<unsigned short>(rgba->data, rgba->data + 8),
              (std::vector<unsigned short>{256, 256, 256, 65535, 14 * 256, 14 * 256, 14 * 256, 65535}));

    auto asFloat = load<float>(pgm(2, 1), ImageFormat::PNM, kGrey);
    ASSERT_TRUE(asFloat);
    // Float samples are scaled to the range 0 to 1, so the second sample, 14, becomes 14/255.
    EXPECT_FLOAT_EQ(asFloat->data[1], 14.0f / 255.0f);

    EXPECT_EQ(load<unsigned char>(redPixel, ImageFormat::SGI), nullptr);  // no reader for that code
    EXPECT_EQ(load<unsigned char>(redPixel, ImageFormat::BZ2), nullptr);  // not bzip2 data
    EXPECT_EQ(load<unsigned char>("not an image at all", ImageFormat::None), nullptr);
}

TEST(LoadImage, Bzip2ContentLoadsLikeThePlainFile) {
    const std::string plain = pgm(37, 29);
    const std::string packed = compress(plain);
    auto reference = load<unsigned char>(plain, ImageFormat::PNM);
    ASSERT_TRUE(reference);
    // With None the compression itself must be recognised; with BZ2 it is stated. Either way the
    // format inside is still to be found from the unpacked bytes.
    for (int format : {ImageFormat::None, ImageFormat::BZ2}) {
        auto unpacked = load<unsigned char>(packed, format);
        ASSERT_TRUE(unpacked) << format;
        ASSERT_EQ(unpacked->width, 37u);
        ASSERT_EQ(unpacked->height, 29u);
        EXPECT_EQ(std::memcmp(unpacked->data, reference->data, 37 * 29), 0);
    }
    // Compressed twice still unpacks, and frame descriptions come through as well.
    auto twice = load<unsigned char>(compress(packed), ImageFormat::None);
    ASSERT_TRUE(twice);
    EXPECT_EQ(std::memcmp(twice->data, reference->data, 37 * 29), 0);

    std::istringstream in(packed);
    ImageInfo info;
    // A description is read through the compression too, with the same recognition as a load.
    ASSERT_TRUE(readImageInfo(in, ImageFormat::None, 0, info));
    EXPECT_EQ(info.width, 37u);
    EXPECT_EQ(info.sampleType, SampleType::UInt8);

    // Truncated compressed data ends the content early: the load fails instead of returning junk.
    EXPECT_EQ(load<unsigned char>(packed.substr(0, packed.size() - 20), ImageFormat::None), nullptr);
    // Content shorter than 16 bytes is recognised from the bytes it has, packed or not.
    for (const std::string& bytes : {std::string("P5 1 1 255\n."), compress("P5 1 1 255\n.")}) {
        // The file is 12 bytes long, and its only pixel is the byte right after the single newline
        // that ends the header, the '.'.
        auto tiny = load<unsigned char>(bytes, ImageFormat::None);
        ASSERT_TRUE(tiny);
        EXPECT_EQ(tiny->data[0], '.');
    }
}

TEST(ReadImageInfo, AgreesWithLoadImage) {
    // 3 x 2 pixels of 3 channels need exactly the 18 sample bytes appended here.
    const std::string file = std::string("P6\n3 2\n255\n") + std::string(18, '\x40');
    auto loaded = load<unsigned char>(file, ImageFormat::None);
    ASSERT_TRUE(loaded);

    // Each query gets its own stream, so none depends on where an earlier one left the read
    // position.
    std::istringstream in1(file);
    ImageInfo info;
    ASSERT_TRUE(readImageInfo(in1, ImageFormat::None, 0, info));
    EXPECT_EQ(info.width, loaded->width);
    EXPECT_EQ(info.height, loaded->height);
    EXPECT_EQ(info.channels, loaded->channels);
    EXPECT_EQ(info.sampleType, SampleType::UInt8);
    // The description and the loaded image must agree on the properties as well as the size, since
    // callers may use the description to decide how to load.
    EXPECT_EQ(info.properties.size(), loaded->properties.size());
    EXPECT_EQ(channelLayoutOf(info).green, loaded->channelLayout().green);

    std::istringstream in2(file);
    std::vector<ImageInfo> frames;
    ASSERT_TRUE(readImageFrameInfos(in2, ImageFormat::None, frames));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].width, 3u);
    EXPECT_EQ(frames[0].channels, 3);

    std::istringstream in3(file);
    uint64_t w = 0, h = 0;
    ASSERT_TRUE(readImageSize(in3, ImageFormat::PNM, w, h));
    EXPECT_EQ(w, 3u);
    EXPECT_EQ(h, 2u);

    std::istringstream in4(file);
    // The file holds one frame, so index 3 is out of range and the query fails rather than falling
    // back to the first frame.
    EXPECT_FALSE(readImageInfo(in4, ImageFormat::None, 3, info));
    std::istringstream in5(file);
    EXPECT_FALSE(readImageInfo(in5, ImageFormat::SGI, 0, info));

    std::istringstream junk("junk junk junk junk");
    // The values 7 and 9 are markers: a failed query must leave the caller's variables as they
    // were.
    uint64_t w2 = 7, h2 = 9;
    EXPECT_FALSE(readImageSize(junk, ImageFormat::None, w2, h2));
    EXPECT_EQ(w2, 7u);
    EXPECT_EQ(h2, 9u);
    std::istringstream junk2("P5 broken header....");
    // The same rule for the list: the two entries put in beforehand must survive a failure. The
    // content starts like a PNM file, but no size follows the P5.
    std::vector<ImageInfo> kept(2);
    EXPECT_FALSE(readImageFrameInfos(junk2, ImageFormat::None, kept));
    EXPECT_EQ(kept.size(), 2u);
}

// A reader over samples held in memory, stored in rows or tiles, that can fail on request.
class MemoryReader : public ImageReader {
public:
    std::vector<unsigned char> bytes;  // whole image, rows of info.rowBytes()
    // Rows and tile positions start at 0, so -1 in these three fields means that nothing fails.
    int failAtRow = -1;
    int failAtTileY = -1;
    int exhaustAtRow = -1;  // throws std::bad_alloc there, as a reader's own buffer can

    bool open(std::istream&, const ImageProperties&) override { return true; }
    bool close() override { return true; }
    // Rows can be asked for in any order, since each is copied from its own offset. The two
    // failure checks come first, so a failing row leaves the buffer untouched.
    bool readRow(int row, void* buffer) override {
        if (row == failAtRow) {
            return false;
        }
        if (row == exhaustAtRow) {
            throw std::bad_alloc();
        }
        std::memcpy(buffer, bytes.data() + row * info.rowBytes(), info.rowBytes());
        return true;
    }
    // x and y are the pixel position of the tile's top left corner, not tile numbers, so
    // failAtTileY must be a multiple of the tile height to match.
    bool readTile(int x, int y, void* buffer) override {
        if (y == failAtTileY) {
            return false;
        }
        const uint64_t bpp = info.bytesPerPixel();
        // The whole tile is filled with 0xEE before the real pixels go in. At the right and bottom
        // edges the part outside the image keeps that value, so a caller that copies the padding
        // into the image is caught.
        std::memset(buffer, 0xEE, info.tileBytes());
        // Both loops stop at the image edge, while the step between rows in the buffer stays the
        // full tile width. In a 5 x 3 image with 2 x 2 tiles, the tile at (4, 2) supplies a single
        // pixel.
        for (int r = 0; r < info.tileHeight && y + r < static_cast<int>(info.height); ++r) {
            for (int c = 0; c < info.tileWidth && x + c < static_cast<int>(info.width); ++c) {
                std::memcpy(static_cast<unsigned char*>(buffer) + (r * info.tileWidth + c) * bpp,
                            bytes.data() + ((y + r) * info.width + (x + c)) * bpp, bpp);
            }
        }
        return true;
    }
};

// Makes a reader whose description and samples match. Byte i is (i * 7 + 3) mod 256, which repeats
// only after 256 bytes, so misplaced samples show up in small images. The sample buffer is sized
// here once; tests that enlarge info afterwards rely on the load being refused before any row is
// read.
std::unique_ptr<MemoryReader> memoryReader(uint64_t w, uint64_t h, int channels, int sampleType) {
    std::unique_ptr<MemoryReader> reader(new MemoryReader);
    reader->info = ImageInfo(w, h, channels, sampleType);
    reader->bytes.resize(reader->info.rowBytes() * h);
    for (size_t i = 0; i < reader->bytes.size(); ++i) {
        reader->bytes[i] = static_cast<unsigned char>(i * 7 + 3);
    }
    return reader;
}

TEST(ReadImagePixels, FailedReadsAndUnconvertibleSamplesFailTheLoad) {
    EXPECT_EQ(readImagePixels<unsigned char>(nullptr, kGrey), nullptr);

    for (const ChannelLayout& wanted : {kFileLayout, kRGB}) {  // identity and converted paths
        auto reader = memoryReader(4, 3, 1, SampleType::UInt8);
        reader->failAtRow = 2;
        EXPECT_EQ(readImagePixels<unsigned char>(reader.get(), wanted), nullptr);
        // The same reader is used again with the failure switched off, to show that a failed load
        // leaves nothing behind that spoils the next one.
        reader->failAtRow = -1;
        std::unique_ptr<image<unsigned char>> ok(readImagePixels<unsigned char>(reader.get(), wanted));
        ASSERT_TRUE(ok);
        // Pixel 11 is the last of the 4 x 3, in the row that failed before. Its first sample is at
        // index 11 in grey and 33 in RGB, and holds the source value 80 in both.
        EXPECT_EQ(ok->data[11 * ok->channels], reader->bytes[11]);
    }

    // 64-bit integers have no conversion; signed 16-bit samples do.
    auto wide = memoryReader(2, 2, 1, 8);
    // Refused on both paths: with a layout to convert to, and with the file's own layout, where
    // the sample type alone needs converting.
    EXPECT_EQ(readImagePixels<unsigned char>(wide.get(), kGrey), nullptr);
    EXPECT_EQ(readImagePixels<float>(wide.get(), kFileLayout), nullptr);
    auto signed16 = memoryReader(2, 2, 1, SampleType::Int16);
    std::unique_ptr<image<unsigned short>> fromSigned(
        readImagePixels<unsigned short>(signed16.get(), kFileLayout));
    ASSERT_TRUE(fromSigned);
    EXPECT_EQ(fromSigned->channels, 1);

    auto tooManyRows = memoryReader(1, 1, 1, SampleType::UInt8);
    // 2^31 rows are one more than an int can number, and also past the pixel bound.
    tooManyRows->info.height = uint64_t(1) << 31;
    EXPECT_EQ(readImagePixels<unsigned char>(tooManyRows.get(), kFileLayout), nullptr);
    auto unallocatable = memoryReader(1, 1, 1, SampleType::UInt8);
    // Width and height each fit an int here, but the size in bytes is near 2^94 and does not fit
    // 64 bits. The refusal must not rest on a product that has wrapped.
    unallocatable->info.width = (uint64_t(1) << 31) - 1;
    unallocatable->info.height = (uint64_t(1) << 31) - 1;
    unallocatable->info.channels = 1 << 30;
    EXPECT_EQ(readImagePixels<float>(unallocatable.get(), kFileLayout), nullptr);
}

// A frame past the pixel bound is described but refused before a buffer is allocated for it,
// whatever reads it; memory that runs out in the decode refuses the frame, not its caller.
TEST(ReadImagePixels, FramesPastThePixelBoundOrMemoryAreRefusedWithTheReason) {
    // The bound is inclusive: 32768 x 32768 is exactly 2^30 = 1073741824 pixels and passes, while
    // one more row is refused. In the last case the product is 2^64, which wraps to 0 in 64 bits,
    // so multiplying and comparing would let it through.
    const struct {
        uint64_t width, height;
        std::string refusal;
    } sizes[] = {
        {32768, 32768, ""},
        {uint64_t(1) << 30, 1, ""},
        {32768, 32769, "32768 x 32769 pixels, more than the 1073741824 an image may have"},
        {uint64_t(1) << 32, uint64_t(1) << 32,
         "4294967296 x 4294967296 pixels, more than the 1073741824 an image may have"},
    };
    for (const auto& size : sizes)
        EXPECT_EQ(imageSizeRefusal(size.width, size.height), size.refusal)
            << size.width << " x " << size.height;

    // A valid file of zeros, 140 KB for 1.07 billion pixels: gigabytes if it were decoded.
    const std::string png = blank_png::blankPng(32769, 32768);
    ASSERT_FALSE(png.empty());
    ASSERT_LT(png.size(), 1u << 20);
    std::istringstream described(png);
    ImageInfo info;
    ASSERT_TRUE(readImageInfo(described, ImageFormat::None, 0, info));
    EXPECT_EQ(info.width, 32769u);
    EXPECT_EQ(info.height, 32768u);
    std::istringstream loaded(png);
    EXPECT_EQ(loadImage<unsigned char>(loaded, ImageFormat::None, kRGBA), nullptr);
    std::istringstream framed(png);
    std::string refusal, damage;
    // Starts at 1 so that the 0 expected below shows that readImageRows set it.
    uint64_t rows = 1;
    // The call succeeds because the frame was found and handed to the callback; that its pixels
    // were refused is recorded on the reader. The callback copies the refusal out, since the
    // reader is reachable only there. damage stays empty because an oversized image is not a
    // corrupt one.
    EXPECT_TRUE(readImageFrame(
        framed, ImageFormat::None, 0,
        [&](ImageReader& reader) {
            EXPECT_EQ(readImageRows<float>(&reader, kRGB, rows), nullptr);
            refusal = reader.refusal;
        },
        damage));
    EXPECT_EQ(refusal, "32769 x 32768 pixels, more than the 1073741824 an image may have");
    EXPECT_EQ(rows, 0u);
    EXPECT_EQ(damage, "");

    for (const ChannelLayout& wanted : {kFileLayout, kRGB}) {
        auto reader = memoryReader(4, 3, 1, SampleType::UInt8);
        // The reader throws std::bad_alloc in the second row, after the image has been allocated.
        // The load must turn that into a null result and a reason.
        reader->exhaustAtRow = 1;
        EXPECT_EQ(readImagePixels<unsigned char>(reader.get(), wanted), nullptr);
        EXPECT_EQ(reader->refusal, "not enough memory for its 4 x 3 pixels");
        reader->exhaustAtRow = -1;
        std::unique_ptr<image<unsigned char>> ok(readImagePixels<unsigned char>(reader.get(), wanted));
        EXPECT_TRUE(ok);
        // A later successful read clears the reason, so a refusal always belongs to the latest
        // attempt in this sequence.
        EXPECT_EQ(reader->refusal, "");
    }
}

TEST(ReadImagePixels, TiledFilesAreConvertedTileByTile) {
    auto reader = memoryReader(5, 3, 2, SampleType::UInt16);
    // Tiles of 2 x 2 over 5 x 3 pixels make three columns and two rows of tiles, with the last
    // column and the last row reaching past the image.
    reader->info.tileWidth = 2;
    reader->info.tileHeight = 2;
    reader->info.properties[ImageKey::Make] = TypedValue::fromString("maker");
    ChannelLayout twoPlain;
    twoPlain.count = 2;
    std::unique_ptr<image<unsigned short>> img(readImagePixels<unsigned short>(reader.get(), twoPlain));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->properties.at(ImageKey::Make).toString(), "maker");
    // All 60 bytes must equal the samples in row order, which shows both that the tiles landed in
    // the right places and that no padding was copied.
    EXPECT_EQ(std::memcmp(img->data, reader->bytes.data(), reader->bytes.size()), 0);

    // Tiles start at y = 0 and y = 2, so this fails in the second row of tiles, after the first
    // has been converted.
    reader->failAtTileY = 2;
    EXPECT_EQ(readImagePixels<unsigned short>(reader.get(), twoPlain), nullptr);
    // Switched off again so that the next null result can come only from the negative tile height.
    reader->failAtTileY = -1;
    reader->info.tileHeight = -2;
    EXPECT_EQ(readImagePixels<unsigned short>(reader.get(), twoPlain), nullptr);
}

TEST(ReadImagePixels, UnnamedFourthChannelBecomesAlpha) {
    auto reader = memoryReader(2, 1, 4, SampleType::UInt8);
    // Red, green and blue are named and the count is raised to 4, which leaves the last channel
    // without a name.
    ChannelLayout rgbPlusOne = kRGB;
    rgbPlusOne.count = 4;
    reader->info.setChannelLayout(rgbPlusOne);
    std::unique_ptr<image<unsigned char>> img(readImagePixels<unsigned char>(reader.get(), kRGBA));
    ASSERT_TRUE(img);
    // The fourth samples, 24 and 52, must come through as alpha rather than be replaced by an
    // opaque value.
    EXPECT_EQ(std::memcmp(img->data, reader->bytes.data(), 8), 0);
    EXPECT_EQ(img->channelLayout().alpha, 3);
}

// Accepts `room` bytes, then reports a write error, as a full disk does.
class FullDiskBuf : public std::streambuf {
public:
    explicit FullDiskBuf(size_t room) : room_(room) {}
    std::string written;

protected:
    // No put area is ever set, so each character written arrives here. An end-of-file argument is
    // a request to flush, not data, and is answered with success. Returning end-of-file once the
    // room is used up makes the stream above set its bad state, which is what the writers have to
    // notice.
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) {
            return traits_type::not_eof(c);
        }
        if (written.size() >= room_) {
            return traits_type::eof();
        }
        written.push_back(static_cast<char>(c));
        return c;
    }

private:
    size_t room_;
};

TEST(SaveImage, ReportsWriteErrorsAndRefusals) {
    image<unsigned char> img(64, 64, 3);
    std::memset(img.data, 0x5A, 64 * 64 * 3);
    img.setChannelLayout(kRGB);
    // The header "P6\\n64 64\\n255\\n" takes 13 bytes. Room for 5 or 12 therefore fails inside the
    // header, and room for 12288, the pixels alone, fails 13 bytes before the end.
    for (size_t room : {size_t(5), size_t(12), size_t(64 * 64 * 3)}) {
        FullDiskBuf disk(room);
        std::ostream out(&disk);
        EXPECT_FALSE(saveImage(out, ImageFormat::PNM, img)) << room;
    }
    FullDiskBuf roomy(100000);
    std::ostream good(&roomy);
    EXPECT_TRUE(saveImage(good, ImageFormat::PNM, img));
    EXPECT_EQ(roomy.written.size(), 13u + 64u * 64u * 3u);

    std::ostringstream sink;
    EXPECT_FALSE(saveImage(sink, ImageFormat::SGI, img));
    // When saving there is no content to recognise a format from, so None is refused just like a
    // format without a writer.
    EXPECT_FALSE(saveImage(sink, ImageFormat::None, img));
    image<float> empty(0, 4, 1);
    EXPECT_FALSE(saveImage(sink, ImageFormat::PNM, empty));
    // These refusals come before the first byte is written, so the caller's stream is still empty.
    EXPECT_TRUE(sink.str().empty());
}

TEST(SaveImage, MergePropertiesLetsOptionsWin) {
    ImageProperties target;
    target[ImageKey::JpegQuality] = TypedValue::fromInt(75);
    target[ImageKey::Make] = TypedValue::fromString("maker");
    ImageProperties options;
    options[ImageKey::JpegQuality] = TypedValue::fromInt(98);
    options[ImageKey::Red] = TypedValue::fromInt(0);
    mergeProperties(target, options);
    // Two keys on each side with one in common make three. The shared one takes the option's 98
    // over 75, and Make, which the options do not mention, stays.
    EXPECT_EQ(target.size(), 3u);
    EXPECT_EQ(target.at(ImageKey::JpegQuality).toInt(), 98);
    EXPECT_EQ(target.at(ImageKey::Make).toString(), "maker");
}

TEST(SaveImage, ViewsAreWrittenRowByRow) {
    // Two rows of 10 bytes with only the first 3 of each belonging to the image. The 0x77 filler
    // would appear in the file if the writer ran on through memory instead of stepping from row to
    // row.
    std::vector<unsigned char> memory(10 * 2, 0x77);
    for (int i = 0; i < 3; ++i) {
        memory[i] = static_cast<unsigned char>(i + 1);
        memory[10 + i] = static_cast<unsigned char>(i + 4);
    }
    image<unsigned char> view(3, 2, 1, memory.data(), 10);
    std::ostringstream out;
    ASSERT_TRUE(saveImage(out, ImageFormat::PNM, view));
    EXPECT_EQ(out.str(), "P5\n3 2\n255\n\x01\x02\x03\x04\x05\x06");
}

// A progress that counts its reports, keeps their values and cancels at the report named.
struct CancellingProgress : ProgressCallback {
    // Counts reports from 1, so -1 never matches and nothing is cancelled.
    int cancelAt = -1;
    std::vector<double> values;
    void progress(double percent) override {
        // The value is stored before the throw, so after a cancel the number of values equals
        // cancelAt.
        values.push_back(percent);
        if (static_cast<int>(values.size()) == cancelAt)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

// A large image takes long to compress: the rows (or tiles) report as they go, so that a cancel
// stops the write part way; without a progress nothing changes.
TEST(SaveImage, RowsAndTilesReportAndACancelStopsTheWritePartWay) {
    image<unsigned char> img(96, 700, 3);
    for (size_t i = 0; i < img.width * img.height * 3; ++i)
        img.data[i] = static_cast<unsigned char>(i * 7 + i / 301);
    img.setChannelLayout(kRGB);
    ImageProperties tiled;
    tiled[ImageKey::TileWidth] = TypedValue::fromInt(32);
    tiled[ImageKey::TileHeight] = TypedValue::fromInt(32);
    struct Case {
        const char* name;
        int format;
        ImageProperties options;
        // Rows report at 0, 64 and so on up to 640, which makes 11. Tiles of 32 make 3 across 96
        // columns and 22 down 700 rows, the last row being partial.
        std::size_t reports;  // 700 rows: one report every 64; 3 x 22 tiles on one thread: one a tile
    };
    const Case cases[] = {
        {"png rows", ImageFormat::PNG, {}, 11},
        {"pnm rows", ImageFormat::PNM, {}, 11},
        {"tiff tiles", ImageFormat::TIFF, tiled, 66},
    };
    // Tiles coded on several threads report once a round, which here holds them all.
    const int threads = omp_get_max_threads();
    // One thread makes the tile count predictable; the earlier setting is put back after the loop.
    omp_set_num_threads(1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream plain;
        ASSERT_TRUE(saveImage(plain, c.format, img, c.options));
        CancellingProgress heard;
        std::ostringstream reported;
        ASSERT_TRUE(saveImage(reported, c.format, img, c.options, &heard));
        // Listening must not change the file: both runs have to produce the same bytes.
        EXPECT_EQ(reported.str(), plain.str());
        EXPECT_EQ(heard.values.size(), c.reports);
        // The first report comes before any progress is made, later ones strictly rise, and none
        // reaches 100.
        EXPECT_EQ(heard.values.front(), 0.0);
        for (std::size_t i = 1; i < heard.values.size(); ++i)
            EXPECT_GT(heard.values[i], heard.values[i - 1]);
        EXPECT_LT(heard.values.back(), 100.0);

        CancellingProgress cancel;
        cancel.cancelAt = 3;
        std::ostringstream cut;
        // The exception passes through saveImage to the caller instead of becoming a false result.
        // Exactly three values show that nothing was reported after the cancel.
        EXPECT_THROW(saveImage(cut, c.format, img, c.options, &cancel), aborted);
        EXPECT_EQ(cancel.values.size(), 3u);
        EXPECT_LT(cut.str().size(), plain.str().size());
    }
    omp_set_num_threads(threads);
    // Rows of a wide image report by their pixels: 32 rows of 8192 a report, 100 rows in 4.
    image<unsigned char> wide(8192, 100, 3);
    for (size_t i = 0; i < wide.width * wide.height * 3; ++i)
        wide.data[i] = static_cast<unsigned char>(i * 7 + i / 301);
    wide.setChannelLayout(kRGB);
    CancellingProgress heard;
    std::ostringstream reported;
    ASSERT_TRUE(saveImage(reported, ImageFormat::PNG, wide, {}, &heard));
    EXPECT_EQ(heard.values.size(), 4u);
}

// A large page takes long to decode too: rows report every 64 or a quarter-million pixels, tiles
// every quarter-million pixels, the pixels the same bits as without a progress, and a cancel stops
// the read part way, the image freed.
TEST(LoadImage, RowsAndTilesReportAsTheyAreReadAndACancelStopsTheRead) {
    ImageProperties tiled;
    tiled[ImageKey::TileWidth] = TypedValue::fromInt(512);
    tiled[ImageKey::TileHeight] = TypedValue::fromInt(512);
    struct Case {
        const char* name;
        int format;
        uint64_t width, height;
        ImageProperties options;
        std::size_t reports;
    };
    // In the narrow image 64 rows are only 6144 pixels, so the row rule sets the pace. At 8192
    // wide, 32 rows already make 262144 pixels, which gives 4 reports. A 512 x 512 tile is the
    // same 262144 pixels, and 4 x 2 tiles give 8.
    const Case cases[] = {
        {"700 rows", ImageFormat::PNG, 96, 700, {}, 11},
        {"100 rows of 8192", ImageFormat::PNG, 8192, 100, {}, 4},
        {"8 tiles of 512 x 512", ImageFormat::TIFF, 2048, 1024, tiled, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        image<unsigned char> img(c.width, c.height, 3);
        for (size_t i = 0; i < img.width * img.height * 3; ++i)
            img.data[i] = static_cast<unsigned char>(i * 7 + i / 301);
        img.setChannelLayout(kRGB);
        std::ostringstream file;
        ASSERT_TRUE(saveImage(file, c.format, img, c.options));
        // Inside the loop this hides the load template above. It reads the saved file from the
        // start each time, so the runs differ only in the progress they are given.
        const auto load = [&](ProgressCallback* progress) {
            std::istringstream in(file.str());
            ImageReadReport report;
            return std::unique_ptr<image<unsigned char>>(
                loadImageReporting<unsigned char>(in, 0, kRGB, {}, report, progress));
        };
        const std::unique_ptr<image<unsigned char>> plain = load(nullptr);
        ASSERT_TRUE(plain);
        CancellingProgress heard;
        const std::unique_ptr<image<unsigned char>> reported = load(&heard);
        ASSERT_TRUE(reported);
        EXPECT_TRUE(std::equal(plain->data, plain->data + 3 * c.width * c.height, reported->data));
        ASSERT_EQ(heard.values.size(), c.reports);
        EXPECT_EQ(heard.values.front(), 0.0);
        // Equal neighbouring values are allowed here, unlike in the saving test, which requires
        // each report to be larger than the last.
        EXPECT_TRUE(std::is_sorted(heard.values.begin(), heard.values.end()));
        EXPECT_LT(heard.values.back(), 100.0);

        CancellingProgress cancel;
        // The second report comes before the end in all three cases, the shortest having 4, so the
        // cancel always lands part way through.
        cancel.cancelAt = 2;
        EXPECT_THROW(load(&cancel), aborted);
        EXPECT_EQ(cancel.values.size(), 2u);
    }
}

}  // namespace
