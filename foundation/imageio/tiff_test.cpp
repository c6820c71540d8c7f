/*
 * Builds small TIFF files in memory, reads them back and compares samples, properties and
 * refusals. Files come from two sources: save runs the project's own writer, while
 * writeWithLibtiff and writePagesWithLibtiff let libtiff produce variants such as palettes,
 * separate planes or Exif directories. The bytes then go through load, openInfo or an
 * ImageReaderTIFF, and inspect shows the same bytes to libtiff for an independent opinion. The
 * damage tests start from a good file, change it with patchTag or by cutting and flipping bytes,
 * and walk it with decodeAll. Streams are declared before the reader, writer or TIFF handle that
 * uses them, because the handle works on the stream until it is closed.
 */
#include "foundation/imageio/tiff.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <omp.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tiffio.hxx>
#include <vector>

#include "foundation/image_properties.h"
#include "foundation/imageio/image_io.h"

namespace {

const ChannelLayout kFileLayout;  // count 0: the file's own channels
// The three layouts carry channel roles as well as a count, so images made with them are written
// with the matching colour and alpha description.
const ChannelLayout kGrey = ChannelLayout::fromPreset(ChannelLayout::Intensity);
const ChannelLayout kRGB = ChannelLayout::fromPreset(ChannelLayout::RGB);
const ChannelLayout kRGBA = ChannelLayout::fromPreset(ChannelLayout::RGBA);

// A file written by libtiff itself through a real file: linking a second directory reads the file
// back, which a write-only stream cannot do.
std::string writePagesWithLibtiff(const std::function<void(TIFF*)>& body) {
    // The process id keeps test processes that run side by side from sharing a file. Two calls
    // inside one process use the same path, so they must not overlap; the file is removed before
    // the function returns.
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() / ("lumak_tiff_test_" + std::to_string(::getpid()) + ".tif");
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    EXPECT_NE(tif, nullptr);
    // The ASSERT macros need a function returning void, so a failed open is recorded with EXPECT
    // and the function leaves by hand with no bytes.
    if (!tif) {
        return std::string();
    }
    body(tif);
    // Closing writes whatever the library still holds, so the file may be read back only after
    // this call.
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(path);
    return bytes;
}

// A file written by libtiff itself, for the variants our writer never produces.
std::string writeWithLibtiff(const std::function<void(TIFF*)>& body) {
    std::ostringstream out;
    // The name is a label for the library's messages; the data goes to the stream.
    TIFF* tif = TIFFStreamOpen("test", &out);
    EXPECT_NE(tif, nullptr);
    if (tif) {
        body(tif);
        // The last strip and the directory may reach the stream only on closing, which is why the
        // string is taken afterwards and why out has to outlive the handle.
        TIFFClose(tif);
    }
    return out.str();
}

// Describes the image before anything that depends on it. The library derives scanline and tile
// sizes and the length of a colour map from these fields, so tile buffers, rows and
// TIFFTAG_COLORMAP come after this call. Compression is left at the library's default of none, and
// a caller that wants separate planes overrides the last field afterwards.
void setBasicFields(TIFF* tif, uint32_t w, uint32_t h, int samples, int bits, int photometric,
                    int format = SAMPLEFORMAT_UINT) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, format);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
}

// Rows of rowBytes bytes each, the byte at (row, i) given by f.
void writeRows(TIFF* tif, uint32_t h, size_t rowBytes,
               const std::function<unsigned char(uint32_t, size_t)>& f, uint32_t rowsPerStrip = 4) {
    // Has to be set before the first scanline, which fixes the strip layout.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
    std::vector<unsigned char> row(rowBytes);
    for (uint32_t y = 0; y < h; ++y) {
        for (size_t i = 0; i < rowBytes; ++i) {
            row[i] = f(y, i);
        }
        // A failing ASSERT leaves this helper only; the caller's lambda carries on and the file is
        // still closed.
        ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
    }
}

// Fills whole tiles from left to right, then downwards. The generator receives a running byte
// number over all tiles, not a position in the image: with 128-byte tiles, byte 130 is byte 2 of
// the second tile. Callers that think in pixels must convert it themselves.
void writeTiles(TIFF* tif, uint32_t w, uint32_t h, uint32_t tile,
                const std::function<unsigned char(size_t)>& f) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
    // The size follows from the tile dimensions, the sample count and the bit depth, so
    // setBasicFields must have run first. Tiles at the right and bottom edges are full size too.
    std::vector<unsigned char> buffer(static_cast<size_t>(TIFFTileSize(tif)));
    size_t n = 0;
    for (uint32_t y = 0; y < h; y += tile) {
        for (uint32_t x = 0; x < w; x += tile) {
            for (unsigned char& b : buffer) {
                b = f(n++);
            }
            ASSERT_NE(TIFFWriteTile(tif, buffer.data(), x, y, 0, 0), -1);
        }
    }
}

// Makes a repeatable image whose samples stay between 0 and 250, so they fit an unsigned char and
// are exact in float. The first samples are 11, 48 and 85. Since 251 is prime, the sequence runs
// through 251 different values before it repeats, and a shifted row or swapped channel shows up in
// a comparison.
template <class T>
std::unique_ptr<image<T>> patterned(uint64_t w, uint64_t h, const ChannelLayout& layout) {
    std::unique_ptr<image<T>> img(new image<T>(w, h, layout.count));
    for (uint64_t i = 0; i < w * h * static_cast<uint64_t>(layout.count); ++i) {
        img->data[i] = static_cast<T>((i * 37 + 11) % 251);
    }
    img->setChannelLayout(layout);
    return img;
}

// Reads from a fresh stream on each call, so one load cannot disturb the next. The result is null
// when the file is refused or cannot be decoded, and callers check it before use. With the default
// layout the file's own channels are kept.
template <class T>
std::unique_ptr<image<T>> load(const std::string& bytes, const ChannelLayout& wanted = kFileLayout,
                               int frame = 0) {
    std::istringstream in(bytes);
    return std::unique_ptr<image<T>>(loadImage<T>(in, ImageFormat::TIFF, wanted, frame));
}

// A failed save is reported as a test failure, yet whatever was written is still returned, so the
// caller's later checks may fail as well.
template <class T>
std::string save(const image<T>& img, const ImageProperties& options = ImageProperties()) {
    std::ostringstream out;
    EXPECT_TRUE(saveImage(out, ImageFormat::TIFF, img, options));
    return out.str();
}

// Sizes are asserted first because the row comparison reads width times channels samples from both
// images. The comparison is by bytes, so floating-point samples must match bit for bit and not
// merely be equal within a tolerance.
template <class T>
void expectSamples(const image<T>& a, const image<T>& b) {
    ASSERT_EQ(a.width, b.width);
    ASSERT_EQ(a.height, b.height);
    ASSERT_EQ(a.channels, b.channels);
    for (uint64_t y = 0; y < a.height; ++y) {
        ASSERT_EQ(std::memcmp(a.row(y), b.row(y), a.width * a.channels * sizeof(T)), 0) << "row " << y;
    }
}

// Asks for the description of frame 0 without decoding pixels. False means that the directory was
// refused, which is how the refusal tests tell a bad description from bad pixel data.
bool openInfo(const std::string& bytes, ImageInfo& info) {
    std::istringstream in(bytes);
    return readImageInfo(in, ImageFormat::TIFF, 0, info);
}

// Opens the bytes with libtiff and hands the first directory to check.
void inspect(const std::string& bytes, const std::function<void(TIFF*)>& check) {
    std::istringstream in(bytes);
    TIFF* tif = TIFFStreamOpen("test", &in);
    ASSERT_NE(tif, nullptr);
    // An ASSERT inside the callback returns from the callback alone, so the handle is still closed
    // below.
    check(tif);
    TIFFClose(tif);
}

// Suits only tags whose getter stores a single 16-bit value. For a 32-bit tag such as
// TIFFTAG_ROWSPERSTRIP the library would write past v, so those are fetched with a uint32_t at the
// call site. A missing tag is reported with its number and yields 0.
uint16_t field16(TIFF* tif, uint32_t tag) {
    uint16_t v = 0;
    EXPECT_TRUE(TIFFGetField(tif, tag, &v)) << tag;
    return v;
}

// Drives the reader and writer classes directly, without the image loader in between, so no sample
// conversion can hide a difference.
TEST(TIFF, EverySampleTypeRoundTripsThroughTheReaderAndWriter) {
    struct Case {
        int32_t sampleType;
        int32_t channels;
    };
    const Case cases[] = {
        {SampleType::Int8, 1},   {SampleType::UInt8, 3},   {SampleType::Int16, 2},
        {SampleType::UInt16, 3}, {SampleType::Float32, 1}, {SampleType::Float64, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampleType);
        ImageInfo requested(37, 21, c.channels, c.sampleType);
        // Just the three-channel cases get colour roles. The four-channel case is written without
        // any, and its red role is expected to come back as -1.
        if (c.channels == 3) {
            requested.setChannelLayout(kRGB);
        }
        std::vector<unsigned char> pixels(requested.rowBytes() * requested.height);
        for (size_t i = 0; i < pixels.size(); ++i) {
            // The pixels are arbitrary bytes, starting 7, 138, 16. In the floating-point cases
            // they need not form sensible numbers, which is why the result is compared as bytes.
            pixels[i] = static_cast<unsigned char>((i * 131 + 7) % 253);
        }
        std::ostringstream out;
        {
            // The block ends the writer's life before the stream is read. Nothing calls close()
            // here, so the destructor has to finish the file.
            ImageWriterTIFF writer;
            ASSERT_TRUE(writer.open(out, requested));
            for (int y = 0; y < 21; ++y) {
                ASSERT_TRUE(writer.writeRow(y, pixels.data() + y * requested.rowBytes()));
            }
        }
        std::istringstream in(out.str());
        ImageReaderTIFF reader;
        ASSERT_TRUE(reader.open(in, ImageProperties()));
        EXPECT_EQ(reader.formatName(), "tiff");
        EXPECT_EQ(reader.currentFrame(), 0);
        EXPECT_EQ(reader.info.sampleType, c.sampleType);
        EXPECT_EQ(reader.info.channels, c.channels);
        // A tile width of 0 is how the description says that the image is read by rows.
        EXPECT_EQ(reader.info.tileWidth, 0);
        EXPECT_EQ(channelLayoutOf(reader.info).red, c.channels == 3 ? 0 : -1);
        std::vector<unsigned char> back(pixels.size());
        for (int y = 0; y < 21; ++y) {
            ASSERT_TRUE(reader.readRow(y, back.data() + y * requested.rowBytes()));
        }
        EXPECT_EQ(back, pixels);
    }
}

// Checks what the writer chooses when the properties are silent, that the properties override it,
// and that impossible requests leave the stream untouched.
TEST(TIFF, WriterDefaultsAndRefusals) {
    auto depth = patterned<float>(9, 5, kGrey);
    const std::string bytes = save(*depth);
    inspect(bytes, [](TIFF* tif) {
        EXPECT_EQ(field16(tif, TIFFTAG_BITSPERSAMPLE), 32);
        EXPECT_EQ(field16(tif, TIFFTAG_SAMPLEFORMAT), SAMPLEFORMAT_IEEEFP);
        EXPECT_EQ(field16(tif, TIFFTAG_COMPRESSION), COMPRESSION_LZW);
        EXPECT_EQ(field16(tif, TIFFTAG_ORIENTATION), ORIENTATION_TOPLEFT);
        EXPECT_EQ(field16(tif, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_MINISBLACK);
        EXPECT_FALSE(TIFFIsTiled(tif));
        uint32_t rows = 0;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ROWSPERSTRIP, &rows));
        // The tag keeps the writer's fixed 32 even though this image has 5 rows; it is not cut to
        // the height.
        EXPECT_EQ(rows, 32u);
    });
    auto back = load<float>(bytes);
    ASSERT_TRUE(back);
    expectSamples(*depth, *back);

    // The properties choose compression and orientation.
    ImageProperties options;
    options[ImageKey::Compression] = TypedValue::fromInt(COMPRESSION_NONE);
    options[ImageKey::Orientation] = TypedValue::fromInt(ORIENTATION_BOTLEFT);
    inspect(save(*depth, options), [](TIFF* tif) {
        EXPECT_EQ(field16(tif, TIFFTAG_COMPRESSION), COMPRESSION_NONE);
        EXPECT_EQ(field16(tif, TIFFTAG_ORIENTATION), ORIENTATION_BOTLEFT);
    });

    // 64-bit integers and empty images are refused before anything is written.
    for (const ImageInfo& bad :
         {ImageInfo(4, 4, 1, 8), ImageInfo(4, 4, 1, 9), ImageInfo(0, 4, 1, SampleType::UInt8),
          ImageInfo(4, 0, 1, SampleType::UInt8)}) {
        std::ostringstream out;
        ImageWriterTIFF writer;
        EXPECT_FALSE(writer.open(out, bad));
        // A refusal has to come before the file header is written, or the caller would be left
        // with a broken file.
        EXPECT_TRUE(out.str().empty());
    }
}

// Signed samples are described and load into every element type.
TEST(TIFF, SignedSamplesLoadAsFractionsOfFullScale) {
    // Expected values are the sample divided by the largest positive value, with the most negative
    // one held at -1: -128 / 127 would be about -1.008 and becomes -1. For bytes, negative values
    // become 0 and the rest is scaled to 255 and rounded, so 16384 / 32767 * 255 = 127.504 gives
    // 128.
    struct Case {
        int32_t sampleType;
        std::vector<int> samples;
        std::vector<float> asFloat;
        std::vector<int> asByte;
    };
    const Case cases[] = {
        {SampleType::Int8, {-128, -1, 0, 127}, {-1.0f, -1.0f / 127, 0, 1}, {0, 0, 0, 255}},
        {SampleType::Int16,
         {-32768, -1, 16384, 32767},
         {-1.0f, -1.0f / 32767, 16384.0f / 32767, 1},
         {0, 0, 128, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampleType);
        const ImageInfo request(4, 1, 1, c.sampleType);
        std::vector<unsigned char> row(request.rowBytes());
        for (size_t i = 0; i < 4; ++i) {
            const int16_t v = static_cast<int16_t>(c.samples[i]);
            // For Int8 just the first byte of the 16-bit value is copied. On a little-endian
            // machine that is the low byte, which holds the same number for -128 to 127.
            std::memcpy(row.data() + i * request.bytesPerSample(), &v, request.bytesPerSample());
        }
        std::ostringstream out;
        {
            ImageWriterTIFF writer;
            ASSERT_TRUE(writer.open(out, request));
            ASSERT_TRUE(writer.writeRow(0, row.data()));
        }
        auto asFloat = load<float>(out.str());
        ASSERT_TRUE(asFloat);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(asFloat->data[i], c.asFloat[i]) << i;
        }
        auto asByte = load<unsigned char>(out.str(), kGrey);
        ASSERT_TRUE(asByte);
        EXPECT_EQ(std::vector<int>(asByte->data, asByte->data + 4), c.asByte);
    }
}

// The writer accepts these types although the reader refuses them, so the file is checked with
// libtiff instead of being loaded back.
TEST(TIFF, ThirtyTwoBitIntegersAreWrittenButNotRead) {
    for (int32_t type : {SampleType::Int32, SampleType::UInt32}) {
        std::ostringstream out;
        {
            ImageWriterTIFF writer;
            ASSERT_TRUE(writer.open(out, ImageInfo(3, 2, 1, type)));
            // The values need more than 16 bits or a sign. Both types get the same bytes, so the
            // sample format tag is what tells them apart: the first sample is -1 as signed and
            // 4294967295 as unsigned.
            const int32_t row[3] = {-1, 0, 70000};
            ASSERT_TRUE(writer.writeRow(0, row));
            ASSERT_TRUE(writer.writeRow(1, row));
        }
        inspect(out.str(), [type](TIFF* tif) {
            EXPECT_EQ(field16(tif, TIFFTAG_BITSPERSAMPLE), 32);
            EXPECT_EQ(field16(tif, TIFFTAG_SAMPLEFORMAT),
                      type == SampleType::Int32 ? SAMPLEFORMAT_INT : SAMPLEFORMAT_UINT);
        });
        ImageInfo info;
        EXPECT_FALSE(openInfo(out.str(), info));
    }
}

TEST(TIFF, TiledSaveThroughTheTileSizeKeys) {
    ImageProperties tiles;
    tiles[ImageKey::TileWidth] = TypedValue::fromInt(256);
    tiles[ImageKey::TileHeight] = TypedValue::fromInt(256);

    // The image is no multiple of the tile size. 300 x 270 takes 2 x 2 tiles of 256, and the last
    // one holds just 44 columns and 14 rows of picture, so the padding must not leak into the
    // result.
    auto rgb = patterned<unsigned char>(300, 270, kRGB);
    const std::string bytes = save(*rgb, tiles);
    inspect(bytes, [](TIFF* tif) {
        EXPECT_TRUE(TIFFIsTiled(tif));
        uint32_t tw = 0;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw));
        EXPECT_EQ(tw, 256u);
        EXPECT_EQ(TIFFNumberOfTiles(tif), 4u);
    });
    ImageInfo info;
    ASSERT_TRUE(openInfo(bytes, info));
    EXPECT_EQ(info.tileWidth, 256);
    EXPECT_EQ(info.tileHeight, 256);
    auto back = load<unsigned char>(bytes);
    ASSERT_TRUE(back);
    expectSamples(*rgb, *back);

    // The second tile across holds 4 columns of the image, and the single row of tiles is filled
    // for 20 of its 256 rows.
    auto depth = patterned<unsigned short>(260, 20, kGrey);
    auto depthBack = load<unsigned short>(save(*depth, tiles));
    ASSERT_TRUE(depthBack);
    expectSamples(*depth, *depthBack);

    // One size alone does not tile.
    tiles.erase(ImageKey::TileHeight);
    inspect(save(*rgb, tiles), [](TIFF* tif) { EXPECT_FALSE(TIFFIsTiled(tif)); });
}

// Tiles are compressed on all threads and stored in order: the file must not depend on the thread
// count, whatever the codec (JPEG shares tables through the directory and stays on one thread).
TEST(TIFF, TiledFilesAreTheSameBytesAtAnyThreadCount) {
    // Tile sizes are multiples of 16, as TIFF requires, and neither image divides evenly by any of
    // them, so partly filled edge tiles occur with every codec.
    struct Case {
        int compression;
        int tile;
    };
    const Case cases[] = {{COMPRESSION_LZW, 64},  {COMPRESSION_ADOBE_DEFLATE, 32}, {COMPRESSION_PACKBITS, 48},
                          {COMPRESSION_NONE, 16}, {COMPRESSION_ZSTD, 64},          {COMPRESSION_JPEG, 64}};
    // The thread count is a process-wide setting. It is put back after each pair of saves so that
    // other tests run with the count they would have had.
    const int before = omp_get_max_threads();
    auto rgb = patterned<unsigned char>(301, 203, kRGB);
    auto height = patterned<float>(257, 130, kGrey);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression);
        ImageProperties options;
        options[ImageKey::TileWidth] = TypedValue::fromInt(c.tile);
        options[ImageKey::TileHeight] = TypedValue::fromInt(c.tile);
        options[ImageKey::Compression] = TypedValue::fromInt(c.compression);
        // First index: which thread count. Second index: 0 for the RGB image, 1 for the float
        // image.
        std::string bytes[2][2];
        const int threads[] = {1, 8};
        for (int t = 0; t < 2; ++t) {
            omp_set_num_threads(threads[t]);
            bytes[t][0] = save(*rgb, options);
            // JPEG works on 8-bit samples here, so the float image is left out and the second
            // comparison below has nothing to compare for this codec.
            if (c.compression != COMPRESSION_JPEG) {
                bytes[t][1] = save(*height, options);
            }
        }
        omp_set_num_threads(before);
        EXPECT_EQ(bytes[0][0], bytes[1][0]);
        EXPECT_EQ(bytes[0][1], bytes[1][1]);
        // JPEG is lossy. Equal bytes can be demanded of it, equal samples cannot.
        if (c.compression == COMPRESSION_JPEG) {
            continue;
        }
        // Equal files could still be equally wrong, so the file made with eight threads is also
        // decoded and compared with the source.
        auto back = load<unsigned char>(bytes[1][0]);
        ASSERT_TRUE(back);
        expectSamples(*rgb, *back);
        auto heightBack = load<float>(bytes[1][1]);
        ASSERT_TRUE(heightBack);
        expectSamples(*height, *heightBack);
    }
}

TEST(TIFF, PagesAreFrames) {
    const uint32_t widths[] = {5, 7, 3};
    const std::string bytes = writePagesWithLibtiff([&](TIFF* tif) {
        for (uint32_t page = 0; page < 3; ++page) {
            // Writing a directory starts a new, blank one, so the fields are set again for each
            // page. The different widths show which page a reader is on.
            setBasicFields(tif, widths[page], 2, 1, 8, PHOTOMETRIC_MINISBLACK);
            writeRows(tif, 2, widths[page], [page](uint32_t y, size_t i) {
                // The page is in the hundreds, the row in the tens: page 2, row 1, column 2 holds
                // 200 + 10 + 2 = 212, the value checked below.
                return static_cast<unsigned char>(page * 100 + y * 10 + i);
            });
            ASSERT_TRUE(TIFFWriteDirectory(tif));
        }
    });
    std::vector<ImageInfo> infos;
    std::istringstream in(bytes);
    ASSERT_TRUE(readImageFrameInfos(in, ImageFormat::TIFF, infos));
    ASSERT_EQ(infos.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(infos[i].width, widths[i]);
    }
    auto third = load<unsigned char>(bytes, kFileLayout, 2);
    ASSERT_TRUE(third);
    EXPECT_EQ(third->width, 3u);
    EXPECT_EQ(third->row(1)[2], 212);

    std::istringstream again(bytes);
    ImageReaderTIFF reader;
    ASSERT_TRUE(reader.open(again, ImageProperties()));
    EXPECT_TRUE(reader.selectFrame(1));
    // Selecting the frame that is already selected has to succeed and leave it selected.
    EXPECT_TRUE(reader.selectFrame(1));
    EXPECT_EQ(reader.info.width, 7u);
    EXPECT_FALSE(reader.selectFrame(-1));
    EXPECT_FALSE(reader.selectFrame(3));
    // Both out-of-range requests fail and drop the selection. The earlier frame 1 is not kept, so
    // a caller that ignores the result cannot go on reading the old page.
    EXPECT_EQ(reader.currentFrame(), -1);
    unsigned char row[8];
    // Without a selected frame a read must fail instead of using the previous frame's description.
    EXPECT_FALSE(reader.readRow(0, row));
    // The lost selection is not final: a valid frame number makes the same reader usable again.
    EXPECT_TRUE(reader.selectFrame(0));
    EXPECT_TRUE(reader.readRow(0, row));
    EXPECT_EQ(row[4], 4);
}

// Sets properties of many value types, saves, and reads only the description back. Several values
// return in another form than they were given, and those differences are part of what is checked.
TEST(TIFF, TagsAndGeoKeysReadBack) {
    auto img = patterned<float>(6, 4, kGrey);
    ImageProperties& p = img->properties;
    p[ImageKey::GeoPixelScale] = TypedValue::fromDoubleArray({0.5, 0.25, 0});
    p[ImageKey::GeoTransformationMatrix] =
        TypedValue::fromDoubleArray({1, 0, 0, 100.5, 0, -1, 0, 200.25, 0, 0, 1, 0, 0, 0, 0, 1});
    p[ImageKey::GeoTiePoints] = TypedValue::fromDoubleArray({0, 0, 0, 512345.5, 6712345.25, 0});
    // Four header values, the last of them the number of keys, followed by four values per key: 4
    // + 2 * 4 = 12.
    p[ImageKey::GeoKeyDirectory] =
        TypedValue::fromUInt16Array({1, 1, 0, 2, 1024, 0, 1, 1, 3072, 0, 1, 32633});
    p[ImageKey::GeoDoubleParams] = TypedValue::fromDoubleArray({6378137.0, 298.257223563});
    p[ImageKey::GeoASCIIParams] = TypedValue::fromString("WGS 84 / UTM zone 33N|");
    p[ImageKey::GDAL_NODATA] = TypedValue::fromString("-32767");
    p[ImageKey::Make] = TypedValue::fromString("Maker   ");  // blank-padded, as cameras write it
    p[ImageKey::Software] = TypedValue::fromString("caf\xc3\xa9");
    p[ImageKey::XResolution] = TypedValue::fromInt(300);
    p[ImageKey::PageNumber] = TypedValue::fromUInt16Array({1, 3});
    const std::string xmp = "<x:xmpmeta/>";
    p[ImageKey::XMLPacket] = TypedValue::fromUInt8Array(std::vector<uint8_t>(xmp.begin(), xmp.end()));
    p[ImageKey::SMinSampleValue] = TypedValue::fromDouble(-5.5);
    const std::string bytes = save(*img);

    ImageInfo info;
    ASSERT_TRUE(openInfo(bytes, info));
    const ImageProperties& q = info.properties;
    for (int key : {ImageKey::GeoPixelScale, ImageKey::GeoTransformationMatrix, ImageKey::GeoTiePoints,
                    ImageKey::GeoDoubleParams}) {
        // Presence is asserted first, because the lines after it read the value.
        ASSERT_EQ(q.count(key), 1u) << key;
        EXPECT_EQ(q.at(key).kind(), TypedValue::Double);
        EXPECT_EQ(q.at(key).toDoubleVector(), p.at(key).toDoubleVector()) << key;
    }
    ASSERT_EQ(q.count(ImageKey::GeoKeyDirectory), 1u);
    EXPECT_EQ(q.at(ImageKey::GeoKeyDirectory).toUInt16Vector(),
              p.at(ImageKey::GeoKeyDirectory).toUInt16Vector());
    EXPECT_EQ(q.at(ImageKey::GeoASCIIParams).toString(), "WGS 84 / UTM zone 33N|");
    EXPECT_EQ(q.at(ImageKey::GDAL_NODATA).toString(), "-32767");
    EXPECT_EQ(q.at(ImageKey::Make).toString(), "Maker");
    // Trailing blanks are gone, and the count includes the terminating zero: five letters plus
    // one.
    EXPECT_EQ(q.at(ImageKey::Make).count(), 6u);
    // Text comes back as 7-bit characters.
    EXPECT_EQ(q.at(ImageKey::Software).toString(), "cafC)");
    // The value was given as an integer and comes back as Float, the type the reader uses for this
    // tag.
    EXPECT_EQ(q.at(ImageKey::XResolution).kind(), TypedValue::Float);
    EXPECT_FLOAT_EQ(q.at(ImageKey::XResolution).toFloat(), 300.0f);
    EXPECT_EQ(q.at(ImageKey::PageNumber).toUInt16Vector(), (std::vector<uint16_t>{1, 3}));
    // Orientation and compression were not set above; these are the writer's defaults showing up
    // as properties.
    EXPECT_EQ(q.at(ImageKey::Orientation).toInt(), 1);
    EXPECT_EQ(q.at(ImageKey::Compression).kind(), TypedValue::Int32);
    EXPECT_EQ(q.at(ImageKey::Compression).toInt(), COMPRESSION_LZW);
    EXPECT_EQ(q.at(ImageKey::XMLPacket).toUInt8Vector(), p.at(ImageKey::XMLPacket).toUInt8Vector());
    // Written through its own call, but the library's untyped definition never matches on reading.
    EXPECT_EQ(q.count(ImageKey::SMinSampleValue), 0u);
    // Looks at the file itself, to show that the value missing from the properties was written and
    // is lost on the reading side.
    inspect(bytes, [](TIFF* tif) {
        double v = 0;
        EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SMINSAMPLEVALUE, &v));
        EXPECT_EQ(v, -5.5);
    });
}

// An Exif and a GPS directory written ahead of the image directory that points at them.
void writeExifAndGps(TIFF* tif, uint64_t& exif, uint64_t& gps) {
    // These creators return 0 on success, whereas the write calls below return non-zero. The
    // helper replaces the current directory, so callers run it before setBasicFields, and they
    // store the two offsets in the image directory themselves.
    ASSERT_EQ(TIFFCreateEXIFDirectory(tif), 0);
    TIFFSetField(tif, EXIFTAG_EXPOSURETIME, 0.004);
    const uint16_t iso[] = {200};
    // This tag has a variable length and takes a count before the pointer. The GPS latitude and
    // version below have fixed lengths and take the pointer alone.
    TIFFSetField(tif, EXIFTAG_ISOSPEEDRATINGS, 1, iso);
    TIFFSetField(tif, EXIFTAG_DATETIMEORIGINAL, "2024:05:06 07:08:09");
    TIFFSetField(tif, EXIFTAG_PIXELXDIMENSION, 4000u);
    // Writes the directory without linking it into the chain of pages, and reports its offset,
    // which is the only way to find it again.
    ASSERT_TRUE(TIFFWriteCustomDirectory(tif, &exif));
    TIFFFreeDirectory(tif);
    ASSERT_EQ(TIFFCreateGPSDirectory(tif), 0);
    TIFFSetField(tif, GPSTAG_LATITUDEREF, "N");
    const double latitude[] = {52, 31, 12.5};
    TIFFSetField(tif, GPSTAG_LATITUDE, latitude);
    TIFFSetField(tif, GPSTAG_ALTITUDE, 123.25);
    const uint8_t version[] = {2, 3, 0, 0};
    TIFFSetField(tif, GPSTAG_VERSIONID, version);
    ASSERT_TRUE(TIFFWriteCustomDirectory(tif, &gps));
    // libtiff's directory creators start afresh without freeing the values of the custom
    // directory just written.
    TIFFFreeDirectory(tif);
    // Starts an ordinary image directory. Without it the image fields would be set on the GPS
    // directory's tag list.
    ASSERT_EQ(TIFFCreateDirectory(tif), 0);
}

// The counterpart of writeExifAndGps: the values here must be changed together with those written
// there. Exposure time, latitude and altitude are given as doubles and expected as floats.
void expectExifAndGps(const ImageProperties& q) {
    ASSERT_EQ(q.count(ImageKey::ExposureTime), 1u);
    EXPECT_EQ(q.at(ImageKey::ExposureTime).kind(), TypedValue::Float);
    EXPECT_FLOAT_EQ(q.at(ImageKey::ExposureTime).toFloat(), 0.004f);
    EXPECT_EQ(q.at(ImageKey::ISOSpeedRatings).toUInt16Vector(), std::vector<uint16_t>{200});
    EXPECT_EQ(q.at(ImageKey::DateTimeOriginal).toString(), "2024:05:06 07:08:09");
    EXPECT_EQ(q.at(ImageKey::PixelXDimension).toUInt(), 4000u);
    EXPECT_EQ(q.at(ImageKey::GPSLatitudeRef).toString(), "N");
    ASSERT_EQ(q.count(ImageKey::GPSLatitude), 1u);
    EXPECT_EQ(q.at(ImageKey::GPSLatitude).toFloatVector(), (std::vector<float>{52, 31, 12.5f}));
    EXPECT_FLOAT_EQ(q.at(ImageKey::GPSAltitude).toFloat(), 123.25f);
    EXPECT_EQ(q.at(ImageKey::GPSVersionId).toUInt8Vector(), (std::vector<uint8_t>{2, 3, 0, 0}));
    // A tag that was not written must stay absent and not appear with a default value.
    EXPECT_EQ(q.count(ImageKey::GPSDOP), 0u);
}

// A JPEG reader keeps the XMP packet as text; saving that photo as TIFF must keep the packet.
TEST(TIFF, XmpPacketGivenAsTextIsWrittenAsItsBytes) {
    auto img = patterned<unsigned char>(4, 3, kGrey);
    const std::string xmp = "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"/>";
    img->properties[ImageKey::XMLPacket] = TypedValue::fromString(xmp);
    ImageInfo info;
    ASSERT_TRUE(openInfo(save(*img), info));
    ASSERT_EQ(info.properties.count(ImageKey::XMLPacket), 1u);
    // The packet comes back as a byte array whatever type it was given as, and without a
    // terminating zero added to it.
    EXPECT_EQ(info.properties.at(ImageKey::XMLPacket).toUInt8Vector(),
              std::vector<uint8_t>(xmp.begin(), xmp.end()));
}

TEST(TIFF, ExifAndGpsDirectoriesFillTheirKeys) {
    const std::string bytes = writeWithLibtiff([](TIFF* tif) {
        uint64_t exif = 0;
        uint64_t gps = 0;
        // Must come first, since it ends by starting a blank directory and would discard image
        // fields set earlier.
        writeExifAndGps(tif, exif, gps);
        setBasicFields(tif, 4, 3, 1, 8, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_EXIFIFD, exif);
        TIFFSetField(tif, TIFFTAG_GPSIFD, gps);
        TIFFSetField(tif, TIFFTAG_MAKE, "Maker");
        writeRows(tif, 3, 4, [](uint32_t y, size_t i) { return static_cast<unsigned char>(y * 4 + i); });
    });
    auto img = load<unsigned char>(bytes);
    ASSERT_TRUE(img);
    expectExifAndGps(img->properties);
    EXPECT_EQ(img->properties.at(ImageKey::Make).toString(), "Maker");
    EXPECT_EQ(img->row(2)[3], 11);
}

TEST(TIFF, JpegCompressedYCbCrReadsAsRgb) {
    // Smooth colours survive the lossy round trip closely.
    const auto colour = [](uint32_t y, size_t i) {
        // The generator is called with a byte number within the row, so byte 7 is green of pixel
        // 2. Over 32 x 32 pixels red runs from 40 to 164 and green from 200 down to 107, so
        // nothing overflows a byte.
        const size_t x = i / 3;
        const size_t c = i % 3;
        return static_cast<unsigned char>(c == 0 ? 40 + 4 * x : c == 1 ? 200 - 3 * y : 120);
    };
    // The second pass adds Exif and GPS directories, so the colours must still come out as RGB
    // when the reader also has to collect properties from outside the image directory.
    for (bool withExif : {false, true}) {
        SCOPED_TRACE(withExif);
        const std::string bytes = writeWithLibtiff([&](TIFF* tif) {
            uint64_t exif = 0;
            uint64_t gps = 0;
            if (withExif) {
                writeExifAndGps(tif, exif, gps);
            }
            setBasicFields(tif, 32, 32, 3, 8, PHOTOMETRIC_YCBCR);
            if (withExif) {
                TIFFSetField(tif, TIFFTAG_EXIFIFD, exif);
            }
            // The compression comes before quality and colour mode, because the JPEG codec defines
            // those two settings and the library does not know them until the codec is chosen.
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 95);
            // Lets the test hand over RGB rows, which the codec converts to the YCbCr named in the
            // directory.
            TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
            // With the default halved chroma a JPEG block row covers 16 lines, and the library
            // wants strips in multiples of that. The image becomes two strips.
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16u);
            std::vector<unsigned char> row(32 * 3);
            for (uint32_t y = 0; y < 32; ++y) {
                for (size_t i = 0; i < row.size(); ++i) {
                    row[i] = colour(y, i);
                }
                ASSERT_EQ(TIFFWriteScanline(tif, row.data(), y, 0), 1);
            }
        });
        auto img = load<unsigned char>(bytes);
        ASSERT_TRUE(img);
        ASSERT_EQ(img->channels, 3);
        const ChannelLayout layout = img->channelLayout();
        EXPECT_EQ(layout.red, 0);
        EXPECT_EQ(layout.blue, 2);
        EXPECT_EQ(img->properties.at(ImageKey::Compression).toInt(), COMPRESSION_JPEG);
        int worst = 0;
        for (uint32_t y = 0; y < 32; ++y) {
            for (size_t i = 0; i < 96; ++i) {
                worst = std::max(worst, std::abs(img->row(y)[i] - colour(y, i)));
            }
        }
        // The limit allows for the loss in JPEG coding and chroma reduction. Data left as YCbCr
        // would miss it by far.
        EXPECT_LE(worst, 8);
        if (withExif) {
            EXPECT_FLOAT_EQ(img->properties.at(ImageKey::ExposureTime).toFloat(), 0.004f);
        }
    }
}

// JPEG data in CMYK has no channel roles that would describe it; grey JPEG data keeps one channel.
TEST(TIFF, JpegCompressedColourSpacesWithoutRolesAreRefused) {
    const auto jpegFile = [](int samples, int photometric) {
        return writeWithLibtiff([&](TIFF* tif) {
            setBasicFields(tif, 16, 16, samples, 8, photometric);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
            writeRows(
                tif, 16, 16 * static_cast<size_t>(samples),
                [](uint32_t y, size_t i) { return static_cast<unsigned char>(100 + y + i % 7); }, 16);
        });
    };
    ImageInfo info;
    EXPECT_FALSE(openInfo(jpegFile(4, PHOTOMETRIC_SEPARATED), info));
    ASSERT_TRUE(openInfo(jpegFile(1, PHOTOMETRIC_MINISBLACK), info));
    EXPECT_EQ(info.channels, 1);
    EXPECT_EQ(channelLayoutOf(info).red, -1);
    auto grey = load<unsigned char>(jpegFile(1, PHOTOMETRIC_MINISBLACK));
    ASSERT_TRUE(grey);
    // Row 5, byte 3 was written as 108; the margin of 4 allows for the lossy coding.
    EXPECT_NEAR(grey->row(5)[3], 100 + 5 + 3, 4);
}

// A JPEG strip smaller than the strip the directory describes: libtiff warns and leaves the rest of
// the caller's buffer alone. That read fails, and so does every later one of the damaged file.
TEST(TIFF, ShortJpegStripsFailTheRead) {
    std::string bytes = writeWithLibtiff([](TIFF* tif) {
        setBasicFields(tif, 32, 32, 3, 8, PHOTOMETRIC_YCBCR);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
        writeRows(
            tif, 32, 96, [](uint32_t y, size_t i) { return static_cast<unsigned char>(i * 7 + y * 3); }, 16);
    });
    // Proves the file good before it is patched, so the failures below come from the patch alone.
    ASSERT_TRUE(load<unsigned char>(bytes));
    // The first strip's frame header claims 16 columns instead of 32.
    const size_t frame = bytes.find(std::string("\xFF\xC0", 2));
    ASSERT_NE(frame, std::string::npos);
    // The frame header is a two-byte marker, two bytes of length, one of precision, two of height
    // and two of width, high byte first. The low byte of the width is therefore at offset 8.
    ASSERT_EQ(bytes[frame + 8], 32);
    bytes[frame + 8] = 16;
    EXPECT_FALSE(load<unsigned char>(bytes));
    std::istringstream in(bytes);
    ImageReaderTIFF reader;
    // Opening still succeeds, because the directory is consistent; the mismatch shows only when
    // the strip is decoded.
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    std::vector<unsigned char> row(reader.info.rowBytes());
    EXPECT_FALSE(reader.readRow(0, row.data()));
    EXPECT_FALSE(reader.readRow(1, row.data()));
    // Row 20 lies in the second strip, which was not altered. It fails because the reader
    // remembers the first failure and gives up the whole directory.
    EXPECT_FALSE(reader.readRow(20, row.data()));
}

// Associated alpha: colour comes divided by alpha (rounded), as ordinary alpha callers expect.
TEST(TIFF, PremultipliedAlphaIsDividedOut) {
    // Colour is scaled by full scale over alpha and rounded: 100 * 255 / 128 = 199.2 gives 199.
    // Results above full scale are capped, so 80 with alpha 40 gives 255 and not 510. With alpha 0
    // the colour becomes 0, which avoids the division. Floats are divided by alpha alone: 0.25 /
    // 0.5 = 0.5. Alpha itself is returned unchanged.
    struct Case {
        int32_t sampleType;
        std::vector<double> stored;  // R, G, B, A of two pixels
        std::vector<double> expected;
    };
    const Case cases[] = {
        {SampleType::UInt8, {100, 50, 25, 128, 9, 200, 0, 0}, {199, 100, 50, 128, 0, 0, 0, 0}},
        {SampleType::UInt8, {255, 255, 255, 255, 80, 40, 20, 40}, {255, 255, 255, 255, 255, 255, 128, 40}},
        {SampleType::UInt16,
         {1000, 0, 65535, 65535, 30000, 15000, 20000, 30000},
         {1000, 0, 65535, 65535, 65535, 32768, 43690, 30000}},
        {SampleType::Float32, {0.25, 0.1, 0, 0.5, 0.3, 0.3, 0.3, 0}, {0.5, 0.2, 0, 0.5, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sampleType);
        const ImageInfo described(2, 1, 4, c.sampleType);
        std::vector<unsigned char> row(described.rowBytes());
        for (size_t i = 0; i < 8; ++i) {
            unsigned char* at = row.data() + i * described.bytesPerSample();
            if (c.sampleType == SampleType::Float32) {
                const float v = static_cast<float>(c.stored[i]);
                std::memcpy(at, &v, 4);
            } else if (c.sampleType == SampleType::UInt16) {
                const uint16_t v = static_cast<uint16_t>(c.stored[i]);
                std::memcpy(at, &v, 2);
            } else {
                *at = static_cast<unsigned char>(c.stored[i]);
            }
        }
        const std::string bytes = writeWithLibtiff([&](TIFF* tif) {
            setBasicFields(tif, 2, 1, 4, static_cast<int>(8 * described.bytesPerSample()), PHOTOMETRIC_RGB,
                           c.sampleType == SampleType::Float32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
            // Marks the fourth channel as associated alpha; this tag is what makes the reader
            // divide.
            const uint16_t extra = EXTRASAMPLE_ASSOCALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
            TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 1u);
            ASSERT_EQ(TIFFWriteScanline(tif, row.data(), 0, 0), 1);
        });
        std::istringstream in(bytes);
        ImageReaderTIFF reader;
        ASSERT_TRUE(reader.open(in, ImageProperties()));
        // The role is the same as for ordinary alpha. Callers are not told that the file was
        // premultiplied, since the reader has already undone it.
        EXPECT_EQ(channelLayoutOf(reader.info).alpha, 3);
        std::vector<unsigned char> back(reader.info.rowBytes());
        ASSERT_TRUE(reader.readRow(0, back.data()));
        for (size_t i = 0; i < 8; ++i) {
            const unsigned char* at = back.data() + i * described.bytesPerSample();
            // Right as it stands for 8-bit samples; the branches below replace it for the wider
            // types.
            double v = *at;
            if (c.sampleType == SampleType::Float32) {
                float f;
                std::memcpy(&f, at, 4);
                v = f;
            } else if (c.sampleType == SampleType::UInt16) {
                uint16_t u;
                std::memcpy(&u, at, 2);
                v = u;
            }
            EXPECT_FLOAT_EQ(static_cast<float>(v), static_cast<float>(c.expected[i])) << i;
        }
    }
}

// Inversion is limited to 8-bit samples: a 16-bit file with white as zero is handed out as stored.
// The reader's own output is checked, so no later conversion can change it.
TEST(TIFF, MinIsWhiteInvertsEightBitSamplesOnly) {
    struct Case {
        int bits;
        int photometric;
        bool tiled;
        bool inverted;
    };
    const Case cases[] = {
        {8, PHOTOMETRIC_MINISWHITE, false, true},
        {8, PHOTOMETRIC_MINISBLACK, false, false},
        {16, PHOTOMETRIC_MINISWHITE, false, false},
        {8, PHOTOMETRIC_MINISWHITE, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.bits << " bits, photometric " << c.photometric << ", tiled " << c.tiled);
        // Grey with an alpha channel: both channels of each pixel are turned, rows and tiles alike.
        const std::string bytes = writeWithLibtiff([&](TIFF* tif) {
            setBasicFields(tif, 16, 16, 2, c.bits, c.photometric);
            const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
            TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
            if (c.tiled) {
                // The single tile covers the whole 16 x 16 image, so its running byte number
                // equals the byte offset in the raster, and one formula can check rows and tiles.
                writeTiles(tif, 16, 16, 16, [](size_t n) { return static_cast<unsigned char>(n % 7 * 30); });
            } else {
                const size_t rowBytes = 16 * 2 * c.bits / 8;
                writeRows(tif, 16, rowBytes, [rowBytes](uint32_t y, size_t i) {
                    return static_cast<unsigned char>((y * rowBytes + i) % 7 * 30);
                });
            }
        });
        ImageInfo info;
        ASSERT_TRUE(openInfo(bytes, info));
        EXPECT_EQ(info.channels, 2);
        EXPECT_EQ(channelLayoutOf(info).alpha, 1);
        EXPECT_EQ(channelLayoutOf(info).intensity, -1);
        std::istringstream in(bytes);
        ImageReaderTIFF reader;
        ASSERT_TRUE(reader.open(in, ImageProperties()));
        std::vector<unsigned char> got(reader.info.rowBytes() * 16);
        if (c.tiled) {
            ASSERT_TRUE(reader.readTile(0, 0, got.data()));
        } else {
            for (int y = 0; y < 16; ++y) {
                ASSERT_TRUE(reader.readRow(y, got.data() + y * reader.info.rowBytes()));
            }
        }
        for (size_t n = 0; n < got.size(); ++n) {
            const unsigned char stored = static_cast<unsigned char>(n % 7 * 30);
            // A stored 30 must come out as 225 when inverted, for grey and alpha bytes alike.
            ASSERT_EQ(got[n], c.inverted ? 255 - stored : stored) << n;
        }
    }
}

TEST(TIFF, PackedSamplesExpandToBytes) {
    // Samples are packed with the first one in the highest bits and scaled to the full byte range,
    // by 255 for 1 bit, 85 for 2 bits and 17 for 4 bits. 0x1B is 00 01 10 11 and gives 0, 85, 170,
    // 255. Thirteen samples leave the last byte partly unused, and those spare bits must not
    // appear as pixels.
    struct Case {
        int bits;
        int photometric;
        std::vector<unsigned char> packed;  // one row of 13 samples
        std::vector<unsigned char> expected;
    };
    const Case cases[] = {
        {1, PHOTOMETRIC_MINISBLACK, {0xA5, 0xF0}, {255, 0, 255, 0, 0, 255, 0, 255, 255, 255, 255, 255, 0}},
        {1, PHOTOMETRIC_MINISWHITE, {0xA5, 0xF0}, {0, 255, 0, 255, 255, 0, 255, 0, 0, 0, 0, 0, 255}},
        {2,
         PHOTOMETRIC_MINISBLACK,
         {0x1B, 0xE4, 0x00, 0xC0},
         {0, 85, 170, 255, 255, 170, 85, 0, 0, 0, 0, 0, 255}},
        {4,
         PHOTOMETRIC_MINISBLACK,
         {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xF0},
         {0, 17, 34, 51, 68, 85, 102, 119, 136, 153, 170, 187, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        const std::string bytes = writeWithLibtiff([&](TIFF* tif) {
            setBasicFields(tif, 13, 2, 1, c.bits, c.photometric);
            writeRows(tif, 2, c.packed.size(), [&](uint32_t, size_t i) { return c.packed[i]; });
        });
        auto img = load<unsigned char>(bytes);
        ASSERT_TRUE(img);
        ASSERT_EQ(img->channels, 1);
        for (uint64_t y = 0; y < 2; ++y) {
            EXPECT_EQ(std::vector<unsigned char>(img->row(y), img->row(y) + 13), c.expected);
        }
    }
}

// Lays out the map as the tag wants it: n reds, then n greens, then n blues, with n = 2^bits. The
// reader keeps the high byte of each entry. Multiplying by 257 repeats a byte in both halves, so
// index 5 becomes 0x0505 and reads as 5. Blue sets just the high byte, which makes 65280 read as
// 255 and 256 read as 1.
std::vector<uint16_t> rampColormap(int bits) {
    const size_t n = size_t(1) << bits;
    std::vector<uint16_t> map(3 * n);
    for (size_t i = 0; i < n; ++i) {
        map[i] = static_cast<uint16_t>(i * 257);              // red: the index
        map[n + i] = static_cast<uint16_t>(65535 - i * 257);  // green: 255 - index
        map[2 * n + i] = i == 1 ? 255 * 256 : 256;  // blue written as v x 256: 255 for index 1, else 1
    }
    return map;
}

TEST(TIFF, PaletteExpandsToRgb) {
    for (bool tiled : {false, true}) {
        for (int bits : {4, 8}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, tiled " << tiled);
            std::vector<uint16_t> map = rampColormap(bits);
            const size_t n = size_t(1) << bits;
            // Seven samples of 4 bits need 3.5 bytes, so the strip case ends its rows in the
            // middle of a byte. The tiled case uses two whole tiles side by side.
            const uint32_t w = tiled ? 32 : 7;
            const uint32_t h = tiled ? 16 : 3;
            std::vector<unsigned char> indices(w * h);
            for (size_t i = 0; i < indices.size(); ++i) {
                indices[i] = static_cast<unsigned char>((i * 5 + 1) % n);
            }
            const std::string bytes = writeWithLibtiff([&](TIFF* tif) {
                setBasicFields(tif, w, h, 1, bits, PHOTOMETRIC_PALETTE);
                // The library takes the length of the three arrays from the bit depth, so they
                // must each hold n entries and the depth must already be set.
                TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
                const size_t rowBytes = (w * bits + 7) / 8;
                // Packs the samples of byte b of image row y, first sample highest: at 4 bits the
                // first indices are 1 and 6 and give 0x16. It does not check the row's end, which
                // is fine for the tiled image because its width fills whole bytes.
                const auto packedByte = [&](uint32_t y, size_t b) {
                    unsigned v = 0;
                    for (int k = 0; k < 8 / bits; ++k) {
                        v = (v << bits) | indices[y * w + b * (8 / bits) + k];
                    }
                    return static_cast<unsigned char>(v);
                };
                if (tiled) {
                    writeTiles(tif, w, h, 16, [&](size_t i) {
                        // Tiles of 16 x 16 across a 32 x 16 image, row-major inside each tile.
                        const size_t tileBytes = 16 * 16 * bits / 8;
                        const size_t tile = i / tileBytes;
                        const size_t inTile = i % tileBytes;
                        const size_t tileRowBytes = 16 * bits / 8;
                        const uint32_t y = static_cast<uint32_t>(inTile / tileRowBytes);
                        // Turns a byte in a tile into a byte in the image row. At 4 bits a tile
                        // has 128 bytes in rows of 8, so byte 130 is tile 1, row 0, byte 2, which
                        // is byte 10 of the image row. With a single row of tiles, the tile number
                        // is also its column.
                        return packedByte(y, tile * tileRowBytes + inTile % tileRowBytes);
                    });
                } else {
                    // 7 samples: the last byte's spare bits stay 0.
                    writeRows(tif, h, rowBytes, [&](uint32_t y, size_t b) {
                        unsigned v = 0;
                        for (int k = 0; k < 8 / bits; ++k) {
                            const size_t x = b * (8 / bits) + k;
                            // The last byte of a 4-bit row would take samples 6 and 7; the second
                            // lies outside the image and is replaced by 0 instead of reading the
                            // next row's index.
                            v = (v << bits) | (x < w ? indices[y * w + x] : 0);
                        }
                        return static_cast<unsigned char>(v);
                    });
                }
            });
            ImageInfo info;
            ASSERT_TRUE(openInfo(bytes, info));
            EXPECT_EQ(info.channels, 3);
            EXPECT_EQ(info.sampleType, SampleType::UInt8);
            EXPECT_EQ(channelLayoutOf(info).green, 1);
            auto img = load<unsigned char>(bytes);
            ASSERT_TRUE(img);
            for (uint32_t y = 0; y < h; ++y) {
                for (uint32_t x = 0; x < w; ++x) {
                    const unsigned index = indices[y * w + x];
                    const unsigned char* px = img->row(y) + 3 * x;
                    // The index itself is red even at 4 bits, because the map decides the colour
                    // and indices are not scaled like grey samples.
                    ASSERT_EQ(px[0], index) << x << "," << y;
                    ASSERT_EQ(px[1], 255 - index);
                    ASSERT_EQ(px[2], index == 1 ? 255 : 1);
                }
            }
        }
    }
}

TEST(TIFF, SeparatePlanesReadInterleaved) {
    auto rgb = patterned<unsigned short>(20, 18, kRGB);
    for (bool tiled : {false, true}) {
        SCOPED_TRACE(tiled);
        const std::string bytes = writeWithLibtiff([&](TIFF* tif) {
            setBasicFields(tif, 20, 18, 3, 16, PHOTOMETRIC_RGB);
            // Replaces the interleaved arrangement that setBasicFields has just set.
            TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
            TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
            if (tiled) {
                TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16u);
                TIFFSetField(tif, TIFFTAG_TILELENGTH, 16u);
                std::vector<uint16_t> tile(16 * 16);
                // One plane is finished before the next begins, and a tile or row buffer holds a
                // single channel. The reader has to gather the three planes again for every pixel.
                for (uint16_t s = 0; s < 3; ++s) {
                    for (uint32_t ty = 0; ty < 18; ty += 16) {
                        for (uint32_t tx = 0; tx < 20; tx += 16) {
                            for (uint32_t r = 0; r < 16; ++r) {
                                for (uint32_t c = 0; c < 16; ++c) {
                                    // Positions outside the image are padded with 0. The tile at
                                    // (16, 16) holds just 4 columns and 2 rows of picture.
                                    const bool inside = ty + r < 18 && tx + c < 20;
                                    tile[r * 16 + c] = inside ? rgb->row(ty + r)[(tx + c) * 3 + s] : 0;
                                }
                            }
                            ASSERT_NE(TIFFWriteTile(tif, tile.data(), tx, ty, 0, s), -1);
                        }
                    }
                }
            } else {
                // 18 rows make strips of 5, 5, 5 and 3, so the reader also meets a shorter last
                // strip in each plane.
                TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 5u);
                std::vector<uint16_t> plane(20);
                for (uint16_t s = 0; s < 3; ++s) {
                    for (uint32_t y = 0; y < 18; ++y) {
                        for (uint32_t x = 0; x < 20; ++x) {
                            plane[x] = rgb->row(y)[x * 3 + s];
                        }
                        ASSERT_EQ(TIFFWriteScanline(tif, plane.data(), y, s), 1);
                    }
                }
            }
        });
        auto back = load<unsigned short>(bytes);
        ASSERT_TRUE(back);
        expectSamples(*rgb, *back);
    }
}

TEST(TIFF, AlphaRoles) {
    auto rgba = patterned<unsigned char>(5, 4, kRGBA);
    const std::string bytes = save(*rgba);
    inspect(bytes, [](TIFF* tif) {
        // The tag yields a count and a pointer to memory that belongs to the library, valid only
        // while the handle is open.
        uint16_t count = 0;
        uint16_t* kinds = nullptr;
        ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &count, &kinds));
        ASSERT_EQ(count, 1);
        // Unassociated is what lets the samples below come back unchanged; marked as associated,
        // the colours would be divided by alpha on reading.
        EXPECT_EQ(kinds[0], EXTRASAMPLE_UNASSALPHA);
        EXPECT_EQ(field16(tif, TIFFTAG_PHOTOMETRIC), PHOTOMETRIC_RGB);
    });
    ImageInfo info;
    ASSERT_TRUE(openInfo(bytes, info));
    const ChannelLayout layout = channelLayoutOf(info);
    EXPECT_EQ(layout.count, 4);
    EXPECT_EQ(layout.red, 0);
    EXPECT_EQ(layout.alpha, 3);
    auto back = load<unsigned char>(bytes);
    ASSERT_TRUE(back);
    expectSamples(*rgba, *back);
}

// Each case is a well-formed file that libtiff can write and open, so a refusal comes from the
// reader's own checks. The row sizes passed along are the packed sizes: four pixels of three 4-bit
// samples take 48 bits, or 6 bytes.
TEST(TIFF, UndecodableVariantsAreRefused) {
    const std::vector<uint16_t> map8 = rampColormap(8);
    struct Case {
        const char* name;
        std::function<void(TIFF*)> write;
    };
    const Case cases[] = {
        {"palette with three samples per pixel",
         [&](TIFF* tif) {
             setBasicFields(tif, 4, 4, 3, 8, PHOTOMETRIC_PALETTE);
             TIFFSetField(tif, TIFFTAG_COLORMAP, map8.data(), map8.data() + 256, map8.data() + 512);
             writeRows(tif, 4, 12, [](uint32_t, size_t i) { return static_cast<unsigned char>(i); });
         }},
        {"16-bit palette",
         [&](TIFF* tif) {
             const std::vector<uint16_t> map16(3 * 65536, 1000);
             setBasicFields(tif, 4, 4, 1, 16, PHOTOMETRIC_PALETTE);
             // A 16-bit index needs 65536 entries per colour, so green and blue start at 65536 and
             // 131072.
             TIFFSetField(tif, TIFFTAG_COLORMAP, map16.data(), map16.data() + 65536, map16.data() + 131072);
             writeRows(tif, 4, 8, [](uint32_t, size_t i) { return static_cast<unsigned char>(i); });
         }},
        {"4-bit tiles",
         [](TIFF* tif) {
             setBasicFields(tif, 16, 16, 1, 4, PHOTOMETRIC_MINISBLACK);
             writeTiles(tif, 16, 16, 16, [](size_t n) { return static_cast<unsigned char>(n); });
         }},
        {"4-bit RGB rows",
         [](TIFF* tif) {
             setBasicFields(tif, 4, 4, 3, 4, PHOTOMETRIC_RGB);
             writeRows(tif, 4, 6, [](uint32_t, size_t i) { return static_cast<unsigned char>(i * 17); });
         }},
        {"1-bit grey with alpha",
         [](TIFF* tif) {
             setBasicFields(tif, 8, 2, 2, 1, PHOTOMETRIC_MINISBLACK);
             const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
             TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
             writeRows(tif, 2, 2, [](uint32_t, size_t) { return 0x5A; });
         }},
        {"12-bit grey",
         [](TIFF* tif) {
             setBasicFields(tif, 4, 4, 1, 12, PHOTOMETRIC_MINISBLACK);
             writeRows(tif, 4, 6, [](uint32_t, size_t i) { return static_cast<unsigned char>(i); });
         }},
        {"16-bit float",
         [](TIFF* tif) {
             setBasicFields(tif, 4, 4, 1, 16, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP);
             writeRows(tif, 4, 8, [](uint32_t, size_t) { return 0x3C; });
         }},
        {"64-bit integers",
         [](TIFF* tif) {
             setBasicFields(tif, 2, 2, 1, 64, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_INT);
             writeRows(tif, 2, 16, [](uint32_t, size_t) { return 1; });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string bytes = writeWithLibtiff(c.write);
        // A TIFF header alone is 8 bytes, so this shows that something was written after it.
        ASSERT_GT(bytes.size(), 8u);
        // libtiff itself accepts the file; our reader refuses it.
        inspect(bytes, [](TIFF* tif) { EXPECT_GT(TIFFScanlineSize64(tif), 0u); });
        ImageInfo info;
        EXPECT_FALSE(openInfo(bytes, info));
        EXPECT_FALSE(load<unsigned char>(bytes));
    }

    // A 32-bit file with floating-point samples is read.
    const std::string floats = writeWithLibtiff([](TIFF* tif) {
        setBasicFields(tif, 2, 1, 1, 32, PHOTOMETRIC_MINISBLACK, SAMPLEFORMAT_IEEEFP);
        const float row[2] = {1.5f, -2.0f};
        // The library's parameter is a pointer to non-const, hence the cast.
        TIFFWriteScanline(tif, const_cast<float*>(row), 0, 0);
    });
    auto img = load<float>(floats);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->data[0], 1.5f);
    EXPECT_EQ(img->data[1], -2.0f);
}

// Rewrites a one-value SHORT or LONG entry of the first directory of a little-endian file; a wide
// entry becomes LONG.
bool patchTag(std::string& bytes, uint16_t tag, uint32_t value, bool wide = false) {
    const auto u16 = [&](size_t at) {
        // The bytes go through unsigned char because a plain char may be signed, and a byte from
        // 0x80 up would then fill the upper bits with ones.
        return static_cast<uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                     static_cast<unsigned char>(bytes[at + 1]) << 8);
    };
    const auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(u16(at)) | static_cast<uint32_t>(u16(at + 2)) << 16;
    };
    // Bytes 4 to 7 of the file header hold the offset of the first directory, which begins with a
    // 16-bit entry count.
    const size_t ifd = u32(4);
    const size_t entries = u16(ifd);
    for (size_t e = 0; e < entries; ++e) {
        // An entry is 12 bytes: tag, type, a 32-bit count at offset 4 and the value at offset 8.
        const size_t at = ifd + 2 + 12 * e;
        // With more than one value the field at offset 8 may be an offset to data elsewhere, so
        // such entries are left alone.
        if (u16(at) != tag || u32(at + 4) != 1) {
            continue;
        }
        if (wide) {
            // The type changes in place. The value field has four bytes whatever the type, so
            // nothing in the file moves.
            bytes[at + 2] = TIFF_LONG;
            bytes[at + 3] = 0;
        }
        // A SHORT uses the first two bytes of the value field, so just the low 16 bits of value
        // are stored; larger numbers need a LONG entry.
        const size_t width = u16(at + 2) == TIFF_SHORT ? 2 : 4;
        for (size_t b = 0; b < width; ++b) {
            bytes[at + 8 + b] = static_cast<char>(value >> (8 * b));
        }
        return true;
    }
    // Nothing was changed. Callers assert on the result, because testing an unpatched file would
    // prove nothing.
    return false;
}

// Decodes every frame through the reader, with buffers sized from what it reports; false when
// any step fails. Descriptions too large to decode in a test count as read.
bool decodeAll(const std::string& bytes) {
    std::istringstream in(bytes);
    ImageReaderTIFF reader;
    if (!reader.open(in, ImageProperties())) {
        return false;
    }
    // The limit of four frames bounds the work when a damaged file links to more directories. A
    // frame that cannot be selected ends the loop without counting as a failure, since that is
    // also how the last page is recognised.
    for (int frame = 0; frame < 4 && reader.selectFrame(frame); ++frame) {
        const ImageInfo& info = reader.info;
        const bool tiled = info.tileWidth > 0;
        const uint64_t unit = tiled ? info.tileBytes() : info.rowBytes();
        // Damaged headers can state huge sizes. A row or tile above 64 MiB, or a side above
        // 1048576 pixels, is skipped.
        if (unit == 0 || unit > (64u << 20) || info.height > (1u << 20) || info.width > (1u << 20)) {
            continue;
        }
        // Exactly the size the reader reports, so a write beyond it would leave the allocation.
        std::vector<unsigned char> buffer(unit);
        if (tiled) {
            for (uint64_t y = 0; y < info.height; y += static_cast<uint64_t>(info.tileHeight)) {
                for (uint64_t x = 0; x < info.width; x += static_cast<uint64_t>(info.tileWidth)) {
                    if (!reader.readTile(static_cast<int>(x), static_cast<int>(y), buffer.data())) {
                        return false;
                    }
                }
            }
        } else {
            for (uint64_t y = 0; y < info.height; ++y) {
                if (!reader.readRow(static_cast<int>(y), buffer.data())) {
                    return false;
                }
            }
        }
    }
    return true;
}

// The base for patching: 16 x 8 bytes of uncompressed grey in one strip. With one sample and one
// strip, the bit depth, strip offset and byte count tags have one value each, which patchTag
// requires.
std::string plainGrey() {
    return writeWithLibtiff([](TIFF* tif) {
        setBasicFields(tif, 16, 8, 1, 8, PHOTOMETRIC_MINISBLACK);
        writeRows(
            tif, 8, 16, [](uint32_t y, size_t i) { return static_cast<unsigned char>(y * 16 + i); }, 8);
    });
}

TEST(TIFF, HostileDirectoriesFailCleanly) {
    // Shows that the file decodes before it is changed.
    ASSERT_TRUE(decodeAll(plainGrey()));
    struct Case {
        const char* name;
        uint16_t tag;
        uint32_t value;
        bool mustFail;  // else libtiff mends the directory and some pixels may come out
    };
    const Case cases[] = {
        {"width beyond the strips", TIFFTAG_IMAGEWIDTH, 1u << 16, true},
        {"height beyond the strips", TIFFTAG_IMAGELENGTH, 1u << 16, true},
        {"3-bit samples", TIFFTAG_BITSPERSAMPLE, 3, true},
        {"no samples", TIFFTAG_SAMPLESPERPIXEL, 0, true},
        {"many samples", TIFFTAG_SAMPLESPERPIXEL, 4000, true},
        {"strip past the end", TIFFTAG_STRIPOFFSETS, 0x7FFFFFF0u, true},
        {"JPEG stream of raw bytes", TIFFTAG_COMPRESSION, COMPRESSION_JPEG, true},
        {"unknown compression", TIFFTAG_COMPRESSION, 60000, true},
        {"16-bit samples in 8-bit strips", TIFFTAG_BITSPERSAMPLE, 16, false},
        {"strip longer than the file", TIFFTAG_STRIPBYTECOUNTS, 0x7FFFFFF0u, false},
        {"palette without a colour map", TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = plainGrey();
        ASSERT_TRUE(patchTag(bytes, c.tag, c.value));
        const bool decoded = decodeAll(bytes);
        std::unique_ptr<image<unsigned char>> img = load<unsigned char>(bytes);
        if (c.mustFail) {
            EXPECT_FALSE(decoded);
            EXPECT_FALSE(img);
        } else if (img) {
            // Where the library repairs the directory, an image may come out, but its size must
            // still be the one the file states.
            EXPECT_EQ(img->width, 16u);
            EXPECT_EQ(img->height, 8u);
        }
    }
}

// Old-style JPEG: libtiff's decoder has no colour mode to set; the directory is refused quietly.
TEST(TIFF, OldStyleJpegIsRefusedWithoutLibraryErrors) {
    std::string bytes = plainGrey();
    ASSERT_TRUE(patchTag(bytes, TIFFTAG_COMPRESSION, COMPRESSION_OJPEG));
    // The library's default handler prints errors to the error stream. Capturing starts after the
    // patch and ends before the checks, so that a failure message from the test is not swallowed.
    testing::internal::CaptureStderr();
    ImageInfo info;
    const bool opened = openInfo(bytes, info);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(opened);
    EXPECT_EQ(printed, "");
}

TEST(TIFF, TruncatedAndBitFlippedFilesFailCleanly) {
    auto rgb = patterned<unsigned char>(40, 30, kRGB);
    ImageProperties tiles;
    tiles[ImageKey::TileWidth] = TypedValue::fromInt(16);
    tiles[ImageKey::TileHeight] = TypedValue::fromInt(16);
    const std::string exif = writeWithLibtiff([](TIFF* tif) {
        uint64_t exifOffset = 0;
        uint64_t gpsOffset = 0;
        writeExifAndGps(tif, exifOffset, gpsOffset);
        setBasicFields(tif, 8, 8, 1, 4, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_EXIFIFD, exifOffset);
        TIFFSetField(tif, TIFFTAG_GPSIFD, gpsOffset);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_PACKBITS);
        writeRows(tif, 8, 4, [](uint32_t y, size_t i) { return static_cast<unsigned char>(y * 31 + i); });
    });
    // Strips, tiles, and a packed 4-bit file with extra directories, so that damage reaches
    // different reading paths.
    const std::string files[] = {save(*rgb), save(*rgb, tiles), exif};
    for (const std::string& good : files) {
        ASSERT_TRUE(decodeAll(good));
        for (size_t length : {size_t(0), size_t(4), size_t(8), size_t(20), good.size() / 3, good.size() / 2,
                              good.size() - 40, good.size() - 1}) {
            SCOPED_TRACE(length);
            const std::string cut = good.substr(0, length);
            // With less than half the file left, decoding must fail. Longer cuts may or may not
            // decode, and the call merely has to return.
            if (length < good.size() / 2) {
                EXPECT_FALSE(decodeAll(cut));
            } else {
                decodeAll(cut);
            }
            std::unique_ptr<image<unsigned char>> img = load<unsigned char>(cut);
            if (length < 20) {
                EXPECT_FALSE(img);
            }
        }
        // Steps through about 150 positions whatever the file's length: a file of 3000 bytes is
        // sampled every 21 bytes.
        for (size_t at = 0; at < good.size(); at += 1 + good.size() / 150) {
            SCOPED_TRACE(at);
            // The three masks flip the lowest bit, two middle bits and the top bit, which gives
            // small, medium and large changes in a number.
            for (unsigned char flip : {0x01, 0x0C, 0x80}) {
                std::string bad = good;
                bad[at] = static_cast<char>(bad[at] ^ flip);
                // The result is ignored on purpose, since a flipped pixel byte is still a readable
                // file; what matters is that the reader returns.
                decodeAll(bad);
                // The loader allocates the whole raster first; only sizes a test can afford.
                ImageInfo info;
                if (openInfo(bad, info) && info.width * info.height <= (1u << 20)) {
                    load<unsigned char>(bad);
                }
            }
        }
    }
}

// A declared raster must fit in the file's bytes at its compression's best ratio: the edge passes,
// one more pixel is refused before anything is allocated.
TEST(TIFF, DeclaredSamplesMustFitTheFile) {
    struct Case {
        uint32_t compression;
        uint64_t ratio;
    };
    std::vector<Case> cases = {{COMPRESSION_NONE, 1},
                               {COMPRESSION_PACKBITS, 64},
                               {COMPRESSION_LZW, 4096},
                               {COMPRESSION_ADOBE_DEFLATE, 1032}};
    // Zstandard is an optional part of libtiff, and a build without it cannot open such a file.
    if (TIFFIsCODECConfigured(COMPRESSION_ZSTD)) {
        cases.push_back({COMPRESSION_ZSTD, uint64_t(1) << 20});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.compression);
        std::string bytes = plainGrey();
        // One 8-bit sample per pixel and a single row make pixels and bytes the same number. A
        // file of 300 bytes, for example, would allow 300 * 4096 = 1228800 pixels with LZW. The
        // length is that of the whole file, header included, and patching does not alter it.
        const uint64_t edge = bytes.size() * c.ratio;
        // The strip still holds raw bytes, which does not matter because the test opens the file
        // and decodes no pixels.
        ASSERT_TRUE(patchTag(bytes, TIFFTAG_COMPRESSION, c.compression));
        ASSERT_TRUE(patchTag(bytes, TIFFTAG_IMAGELENGTH, 1));
        ImageInfo info;
        // Written as LONG, because the edge width can exceed what a 16-bit entry holds.
        ASSERT_TRUE(patchTag(bytes, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(edge), true));
        EXPECT_TRUE(openInfo(bytes, info));
        ASSERT_TRUE(patchTag(bytes, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(edge + 1), true));
        EXPECT_FALSE(openInfo(bytes, info));
        // Refused with the reason, so that the file is not merely one that cannot be read.
        std::istringstream in(bytes);
        std::string damage;
        // No format is named, so this also goes through recognition of the file. The callback does
        // nothing; the refusal has to come with its reason before any pixels are wanted.
        EXPECT_FALSE(readImageFrame(
            in, ImageFormat::None, 0, [](ImageReader&) {}, damage));
        EXPECT_EQ(damage,
                  "the header states " + std::to_string(edge + 1) + " x 1 pixels, more than the file holds");
    }
}

// Accepts a set number of bytes, then fails every write, like a full disk.
class FullDisk : public std::streambuf {
public:
    explicit FullDisk(size_t room) : room_(room) {}

protected:
    // The buffer has no put area of its own, so single characters arrive here one at a time.
    // Returning the end-of-file value is how a stream buffer reports failure, and the stream then
    // marks itself bad.
    int_type overflow(int_type c) override {
        if (room_ == 0 || traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::eof();
        }
        --room_;
        return c;
    }
    std::streamsize xsputn(const char*, std::streamsize n) override {
        // Takes what still fits and reports the shorter count, as a disk does when it fills up in
        // the middle of a block. The bytes are counted and dropped.
        const std::streamsize taken = std::min<std::streamsize>(n, static_cast<std::streamsize>(room_));
        room_ -= static_cast<size_t>(taken);
        return taken;
    }

private:
    size_t room_;
};

// The writer may learn of a failure late, when the strip or directory is flushed, so the result of
// the whole save is checked for several amounts of room.
TEST(TIFF, SavingToAFailingStreamReturnsFalse) {
    auto rgb = patterned<unsigned char>(64, 64, kRGB);
    for (size_t room : {size_t(0), size_t(100), size_t(3000)}) {
        SCOPED_TRACE(room);
        FullDisk disk(room);
        std::ostream out(&disk);
        EXPECT_FALSE(saveImage(out, ImageFormat::TIFF, *rgb));
    }
    std::ostringstream closed;
    // The stream is already bad before the first byte, so the save has to notice a failure it did
    // not cause.
    closed.setstate(std::ios::badbit);
    EXPECT_FALSE(saveImage(closed, ImageFormat::TIFF, *rgb));
}

TEST(TIFF, RegisteredAsFormatTwo) {
    std::unique_ptr<ImageReader> reader(createImageReader(ImageFormat::TIFF));
    std::unique_ptr<ImageWriter> writer(createImageWriter(ImageFormat::TIFF));
    // The cast gives null for another class, so this checks which class is registered and not
    // merely that one exists.
    EXPECT_NE(dynamic_cast<ImageReaderTIFF*>(reader.get()), nullptr);
    EXPECT_NE(dynamic_cast<ImageWriterTIFF*>(writer.get()), nullptr);
    // Recognised from the stream without a format.
    auto grey = patterned<unsigned char>(3, 3, kGrey);
    std::istringstream in(save(*grey));
    std::unique_ptr<image<unsigned char>> back(loadImage<unsigned char>(in, ImageFormat::None, kFileLayout));
    ASSERT_TRUE(back);
    expectSamples(*grey, *back);
}

}  // namespace
