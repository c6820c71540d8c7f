#include "foundation/imageio/exr.h"

#include <gtest/gtest.h>

#include <Imath/half.h>
#include <OpenEXR/ImfChannelList.h>
#include <OpenEXR/ImfDeepFrameBuffer.h>
#include <OpenEXR/ImfDeepScanLineOutputFile.h>
#include <OpenEXR/ImfFrameBuffer.h>
#include <OpenEXR/ImfHeader.h>
#include <OpenEXR/ImfIDManifest.h>
#include <OpenEXR/ImfInputFile.h>
#include <OpenEXR/ImfOutputFile.h>
#include <OpenEXR/ImfPartType.h>
#include <OpenEXR/ImfStandardAttributes.h>
#include <OpenEXR/ImfStdIO.h>
#include <OpenEXR/ImfTileDescription.h>
#include <OpenEXR/ImfTiledOutputFile.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "foundation/image_properties.h"
#include "foundation/imageio/image_io.h"

namespace {

const ChannelLayout kFileLayout;  // count 0: the file's own channels

class EXR : public ::testing::Test {
protected:
    static void SetUpTestSuite() { initOpenExrThreads(); }
};

struct ChannelSpec {
    std::string name;
    Imf::PixelType type;
};

// Pixel value of channel c at absolute pixel (x, y) of level (lx, ly).
using Fill = std::function<double(int c, int x, int y, int level)>;

// One channel's samples for a window, stored as the channel's own type.
struct Plane {
    std::vector<char> bytes;
    size_t sampleBytes;
};

Plane fillPlane(const ChannelSpec& channel, int c, const Imath::Box2i& window, int level, const Fill& fill) {
    const int w = window.max.x - window.min.x + 1;
    const int h = window.max.y - window.min.y + 1;
    Plane plane;
    plane.sampleBytes = channel.type == Imf::HALF ? 2 : 4;
    plane.bytes.resize(static_cast<size_t>(w) * h * plane.sampleBytes);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const double v = fill(c, window.min.x + x, window.min.y + y, level);
            char* p = plane.bytes.data() + (static_cast<size_t>(y) * w + x) * plane.sampleBytes;
            if (channel.type == Imf::HALF) {
                const half value(static_cast<float>(v));
                std::memcpy(p, &value, 2);
            } else if (channel.type == Imf::FLOAT) {
                const float value = static_cast<float>(v);
                std::memcpy(p, &value, 4);
            } else {
                const uint32_t value = static_cast<uint32_t>(v);
                std::memcpy(p, &value, 4);
            }
        }
    }
    return plane;
}

Imf::FrameBuffer frameOf(const std::vector<ChannelSpec>& channels, const std::vector<Plane>& planes,
                         const Imath::Box2i& window) {
    Imf::FrameBuffer frame;
    const int w = window.max.x - window.min.x + 1;
    for (size_t c = 0; c < channels.size(); ++c) {
        frame.insert(channels[c].name, Imf::Slice::Make(channels[c].type, planes[c].bytes.data(), window,
                                                        planes[c].sampleBytes, planes[c].sampleBytes * w));
    }
    return frame;
}

// A scanline file written by the library itself, so that the reader meets names and types the
// writer never produces.
std::string scanlineFile(const std::vector<ChannelSpec>& channels, const Imath::Box2i& window,
                         const Fill& fill, Imf::Compression compression = Imf::ZIP_COMPRESSION) {
    Imf::Header header(window, window, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y, compression);
    for (const ChannelSpec& channel : channels) {
        header.channels().insert(channel.name, Imf::Channel(channel.type));
    }
    Imf::StdOSStream out;
    {
        Imf::OutputFile file(out, header, 0);
        std::vector<Plane> planes;
        for (size_t c = 0; c < channels.size(); ++c) {
            planes.push_back(fillPlane(channels[c], static_cast<int>(c), window, 0, fill));
        }
        file.setFrameBuffer(frameOf(channels, planes, window));
        file.writePixels(window.max.y - window.min.y + 1);
    }
    return out.str();
}

// A tiled file with every level written. The fill sees level l of a mipmap as l and level
// (lx, ly) of a ripmap as lx + 10 ly.
std::string tiledFile(const std::vector<ChannelSpec>& channels, const Imath::Box2i& window,
                      const Imf::TileDescription& tiles, const Fill& fill) {
    Imf::Header header(window, window);
    header.setTileDescription(tiles);
    for (const ChannelSpec& channel : channels) {
        header.channels().insert(channel.name, Imf::Channel(channel.type));
    }
    Imf::StdOSStream out;
    {
        Imf::TiledOutputFile file(out, header, 0);
        const bool rip = tiles.mode == Imf::RIPMAP_LEVELS;
        for (int ly = 0; ly < (rip ? file.numYLevels() : 1); ++ly) {
            for (int lx = 0; lx < (rip ? file.numXLevels() : file.numLevels()); ++lx) {
                const int level = rip ? lx + 10 * ly : lx;
                const Imath::Box2i levelWindow = file.dataWindowForLevel(lx, rip ? ly : lx);
                std::vector<Plane> planes;
                for (size_t c = 0; c < channels.size(); ++c) {
                    planes.push_back(fillPlane(channels[c], static_cast<int>(c), levelWindow, level, fill));
                }
                file.setFrameBuffer(frameOf(channels, planes, levelWindow));
                file.writeTiles(0, file.numXTiles(lx) - 1, 0, file.numYTiles(rip ? ly : lx) - 1, lx,
                                rip ? ly : lx);
            }
        }
    }
    return out.str();
}

// Whole numbers that a half still holds exactly for the small windows used here.
double coordinates(int c, int x, int y, int level) {
    return level * 10000 + c * 1000 + y * 40 + x;
}

std::vector<std::string> channelNamesOf(const std::string& bytes) {
    Imf::StdISStream in;
    in.str(bytes);
    Imf::InputFile file(in, 0);
    std::vector<std::string> names;
    for (auto it = file.header().channels().begin(); it != file.header().channels().end(); ++it) {
        names.push_back(std::string(it.name()) + (it.channel().type == Imf::UINT ? ":uint" : ":float"));
    }
    return names;
}

Imf::Compression compressionOf(const std::string& bytes) {
    Imf::StdISStream in;
    in.str(bytes);
    Imf::InputFile file(in, 0);
    return file.header().compression();
}

template <class T>
std::string save(const image<T>& img, const ImageProperties& options = ImageProperties()) {
    std::ostringstream out;
    EXPECT_TRUE(saveImage(out, ImageFormat::EXR, img, options));
    return out.str();
}

std::unique_ptr<image<float>> load(const std::string& bytes, int frame = 0,
                                   const ChannelLayout& wanted = kFileLayout) {
    std::istringstream in(bytes);
    return std::unique_ptr<image<float>>(loadImage<float>(in, ImageFormat::None, wanted, frame));
}

TEST_F(EXR, ChannelRolesFollowNames) {
    struct Case {
        std::vector<std::string> names;
        // Roles expected in the file's (sorted) channel order.
        int red, green, blue, alpha, depth, intensity;
    };
    const Case cases[] = {
        {{"R", "G", "B"}, 2, 1, 0, -1, -1, -1},
        {{"left.R", "left.G", "left.B", "right.R"}, 2, 1, 0, -1, -1, -1},  // right.R comes too late
        {{"Red", "green", "BLUE", "alpha"}, 1, 3, 0, 2, -1, -1},           // sorted: BLUE Red alpha green
        {{"depth"}, -1, -1, -1, -1, 0, -1},
        {{"Z"}, -1, -1, -1, -1, 0, -1},
        {{"a.Depth", "xR", "Y"}, -1, -1, -1, -1, 1, 0},  // "xR" has no dot before the role name
        {{"A", "diffuse.A"}, -1, -1, -1, 0, -1, -1},
        {{"Y"}, -1, -1, -1, -1, -1, 0},  // luminance only
        {{"grey.y", "xY"}, -1, -1, -1, -1, -1, 0},
    };
    for (const Case& c : cases) {
        std::vector<ChannelSpec> channels;
        for (const std::string& name : c.names) {
            channels.push_back({name, Imf::HALF});
        }
        const std::string bytes =
            scanlineFile(channels, Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(1, 0)), coordinates);
        std::istringstream in(bytes);
        ImageReaderEXR reader;
        ASSERT_TRUE(reader.open(in, ImageProperties())) << c.names[0];
        EXPECT_EQ(reader.info.channels, static_cast<int>(c.names.size()));
        EXPECT_EQ(reader.info.sampleType, SampleType::Float32);
        const ChannelLayout roles = channelLayoutOf(reader.info);
        EXPECT_EQ(roles.red, c.red) << c.names[0];
        EXPECT_EQ(roles.green, c.green) << c.names[0];
        EXPECT_EQ(roles.blue, c.blue) << c.names[0];
        EXPECT_EQ(roles.alpha, c.alpha) << c.names[0];
        EXPECT_EQ(roles.depth, c.depth) << c.names[0];
        EXPECT_EQ(roles.intensity, c.intensity) << c.names[0];
    }

    // A luminance-only file loads as grey into any layout.
    const std::string grey =
        scanlineFile({{"Y", Imf::HALF}}, Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(1, 0)), coordinates);
    auto rgb = load(grey, 0, ChannelLayout::fromPreset(ChannelLayout::RGB));
    ASSERT_TRUE(rgb);
    EXPECT_EQ(std::vector<float>(rgb->data, rgb->data + 6), (std::vector<float>{0, 0, 0, 1, 1, 1}));
}

TEST_F(EXR, ColourIsWrittenAsNamedChannelsAndReadInFileOrder) {
    image<float> img(3, 2, 3);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (int i = 0; i < 18; ++i) {
        img.data[i] = 0.5f + i;
    }
    const std::string bytes = save(img);
    EXPECT_EQ(channelNamesOf(bytes), (std::vector<std::string>{"B:float", "G:float", "R:float"}));

    auto asFile = load(bytes);
    ASSERT_TRUE(asFile);
    ASSERT_EQ(asFile->channels, 3);
    EXPECT_EQ(asFile->channelLayout().red, 2);
    EXPECT_EQ(asFile->channelLayout().blue, 0);
    EXPECT_EQ(asFile->data[0], img.data[2]);  // blue first
    EXPECT_EQ(asFile->data[5], img.data[3]);  // red of the second pixel

    auto asRgb = load(bytes, 0, ChannelLayout::fromPreset(ChannelLayout::RGB));
    ASSERT_TRUE(asRgb);
    EXPECT_EQ(std::memcmp(asRgb->data, img.data, sizeof(float) * 18), 0);
}

TEST_F(EXR, WrittenChannelNamesAndTypes) {
    // Depth round trip: the one channel is "Z" and comes back with the depth role.
    ChannelLayout depthOnly;
    depthOnly.count = 1;
    depthOnly.depth = 0;
    image<float> depth(4, 3, 1);
    depth.setChannelLayout(depthOnly);
    for (int i = 0; i < 12; ++i) {
        depth.data[i] = 1.0f / (i + 1);
    }
    const std::string depthBytes = save(depth);
    EXPECT_EQ(channelNamesOf(depthBytes), std::vector<std::string>{"Z:float"});
    auto back = load(depthBytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->channels, 1);
    EXPECT_EQ(back->channelLayout().depth, 0);
    EXPECT_EQ(std::memcmp(back->data, depth.data, sizeof(float) * 12), 0);

    // Intensity has no name of its own; 8-bit samples are written as float.
    image<unsigned char> grey(2, 2, 1);
    grey.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Intensity));
    std::memset(grey.data, 255, 4);
    const std::string greyBytes = save(grey);
    EXPECT_EQ(channelNamesOf(greyBytes), std::vector<std::string>{"unknown 0:float"});
    auto greyBack = load(greyBytes);
    ASSERT_TRUE(greyBack);
    EXPECT_EQ(greyBack->data[3], 1.0f);

    ChannelLayout shared;  // red and alpha on one channel: the later role names it
    shared.count = 2;
    shared.red = 1;
    shared.alpha = 1;
    ImageInfo request(2, 2, 2, SampleType::UInt16);
    request.setChannelLayout(shared);
    std::ostringstream out;
    {
        ImageWriterEXR writer;
        ASSERT_TRUE(writer.open(out, request));
        EXPECT_EQ(writer.info.sampleType, SampleType::Float32);
        EXPECT_EQ(writer.info.channels, 2);
        EXPECT_EQ(channelLayoutOf(writer.info).red, 1);
        const float row[4] = {1, 2, 3, 4};
        EXPECT_FALSE(writer.writeRow(1, row));  // rows only in order
        EXPECT_TRUE(writer.writeRow(0, row));
        EXPECT_TRUE(writer.writeRow(1, row));
        EXPECT_FALSE(writer.writeRow(2, row));
        EXPECT_TRUE(writer.close());
    }
    EXPECT_EQ(channelNamesOf(out.str()), (std::vector<std::string>{"A:float", "unknown 0:float"}));

    std::ostringstream none;
    ImageWriterEXR writer;
    EXPECT_FALSE(writer.open(none, ImageInfo(0, 2, 1, SampleType::Float32)));
    EXPECT_FALSE(writer.open(none, ImageInfo(2, 0, 1, SampleType::Float32)));
    EXPECT_TRUE(none.str().empty());
}

TEST_F(EXR, UnsignedChannels) {
    ImageInfo request(3, 2, 2, SampleType::UInt32);
    std::ostringstream out;
    const uint32_t rows[2][6] = {{0, 1, 4000000000u, 7, 8, 9}, {10, 11, 12, 13, 14, 0xFFFFFFFFu}};
    {
        ImageWriterEXR writer;
        ASSERT_TRUE(writer.open(out, request));
        EXPECT_EQ(writer.info.sampleType, SampleType::UInt32);
        ASSERT_TRUE(writer.writeRow(0, rows[0]));
        ASSERT_TRUE(writer.writeRow(1, rows[1]));
    }
    EXPECT_EQ(channelNamesOf(out.str()), (std::vector<std::string>{"unknown 0:uint", "unknown 1:uint"}));
    std::istringstream in(out.str());
    ImageReaderEXR reader;
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    EXPECT_EQ(reader.info.sampleType, SampleType::UInt32);
    EXPECT_EQ(reader.info.rowBytes(), 24u);
    uint32_t row[6];
    ASSERT_TRUE(reader.readRow(1, row));
    EXPECT_EQ(std::memcmp(row, rows[1], sizeof(row)), 0);
    ASSERT_TRUE(reader.readRow(0, row));
    EXPECT_EQ(std::memcmp(row, rows[0], sizeof(row)), 0);

    // One half channel among unsigned ones turns every channel into float; an unsigned sample reads
    // as the same float as in a file of unsigned channels only, scanline or tiled.
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(1, 0));
    const Fill counts = [](int c, int x, int, int) { return c == 0 ? 7.0 + x : 0.5 + x; };
    auto allUnsigned = load(scanlineFile({{"count", Imf::UINT}}, window, counts));
    ASSERT_TRUE(allUnsigned);
    const float seven = allUnsigned->data[0];
    const float eight = allUnsigned->data[1];
    EXPECT_FLOAT_EQ(seven, 7.0f / 4294967295.0f);
    for (const std::string& mixed :
         {scanlineFile({{"count", Imf::UINT}, {"weight", Imf::HALF}}, window, counts),
          tiledFile({{"count", Imf::UINT}, {"weight", Imf::HALF}}, window, Imf::TileDescription(1, 1),
                    counts)}) {
        auto img = load(mixed);
        ASSERT_TRUE(img);
        ASSERT_EQ(img->channels, 2);
        EXPECT_EQ(img->data[0], seven);
        EXPECT_EQ(img->data[1], 0.5f);
        EXPECT_EQ(img->data[2], eight);
        EXPECT_EQ(img->data[3], 1.5f);
    }
}

TEST_F(EXR, MipLevelsAreFrames) {
    struct Case {
        Imf::LevelRoundingMode rounding;
        std::vector<std::pair<int, int>> sizes;
    };
    const Case cases[] = {
        {Imf::ROUND_DOWN, {{37, 20}, {18, 10}, {9, 5}, {4, 2}, {2, 1}, {1, 1}}},
        {Imf::ROUND_UP, {{37, 20}, {19, 10}, {10, 5}, {5, 3}, {3, 2}, {2, 1}, {1, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rounding);
        const std::string bytes =
            tiledFile({{"Z", Imf::FLOAT}}, Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(36, 19)),
                      Imf::TileDescription(8, 4, Imf::MIPMAP_LEVELS, c.rounding), coordinates);
        std::vector<ImageInfo> frames;
        std::istringstream in(bytes);
        ASSERT_TRUE(readImageFrameInfos(in, ImageFormat::None, frames));
        ASSERT_EQ(frames.size(), c.sizes.size());
        for (size_t f = 0; f < frames.size(); ++f) {
            EXPECT_EQ(frames[f].width, static_cast<uint64_t>(c.sizes[f].first)) << f;
            EXPECT_EQ(frames[f].height, static_cast<uint64_t>(c.sizes[f].second)) << f;
            EXPECT_EQ(frames[f].tileWidth, 8);
            EXPECT_EQ(frames[f].tileHeight, 4);
        }
        for (int f : {0, 2, 3}) {
            auto img = load(bytes, f);
            ASSERT_TRUE(img) << f;
            ASSERT_EQ(img->width, static_cast<uint64_t>(c.sizes[f].first));
            for (uint64_t y = 0; y < img->height; ++y) {
                for (uint64_t x = 0; x < img->width; ++x) {
                    ASSERT_EQ(img->row(y)[x], coordinates(0, static_cast<int>(x), static_cast<int>(y), f))
                        << f << " " << x << "," << y;
                }
            }
        }
        EXPECT_EQ(load(bytes, static_cast<int>(c.sizes.size())), nullptr);
    }
}

TEST_F(EXR, RipmapFramesFollowTheDiagonal) {
    // 8 x 3 has x levels 8, 4, 2, 1 and y levels 3, 1: frame f is level (f, f), the y level
    // staying at its last once that runs out.
    const std::string bytes = tiledFile({{"Y", Imf::FLOAT}}, Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(7, 2)),
                                        Imf::TileDescription(4, 4, Imf::RIPMAP_LEVELS), coordinates);
    const int sizes[][2] = {{8, 3}, {4, 1}, {2, 1}, {1, 1}};
    const int levels[] = {0, 11, 12, 13};
    std::vector<ImageInfo> frames;
    std::istringstream in(bytes);
    ASSERT_TRUE(readImageFrameInfos(in, ImageFormat::EXR, frames));
    ASSERT_EQ(frames.size(), 4u);
    for (int f = 0; f < 4; ++f) {
        EXPECT_EQ(frames[f].width, static_cast<uint64_t>(sizes[f][0])) << f;
        EXPECT_EQ(frames[f].height, static_cast<uint64_t>(sizes[f][1])) << f;
        auto img = load(bytes, f);
        ASSERT_TRUE(img) << f;
        EXPECT_EQ(img->row(img->height - 1)[img->width - 1],
                  coordinates(0, sizes[f][0] - 1, sizes[f][1] - 1, levels[f]))
            << f;
    }
}

TEST_F(EXR, DataWindowOffset) {
    const Imath::Box2i window(Imath::V2i(10, 20), Imath::V2i(14, 22));
    const std::vector<ChannelSpec> channels = {{"G", Imf::FLOAT}, {"R", Imf::HALF}};
    const std::string files[] = {
        scanlineFile(channels, window, coordinates),
        tiledFile(channels, window, Imf::TileDescription(2, 2), coordinates),
    };
    for (const std::string& bytes : files) {
        std::istringstream in(bytes);
        ImageReaderEXR reader;
        ASSERT_TRUE(reader.open(in, ImageProperties()));
        EXPECT_EQ(reader.info.width, 5u);
        EXPECT_EQ(reader.info.height, 3u);
        // Sized from what the reader reports, with a guard behind it: the library is not watched by
        // the sanitizers, so an overrun would go unnoticed.
        const bool tiled = reader.info.tileWidth != 0;
        const size_t expected = static_cast<size_t>(tiled ? reader.info.tileBytes() : reader.info.rowBytes());
        const size_t guard = 64;
        std::vector<float> buffer((expected + guard) / sizeof(float), -7.0f);
        float* first = buffer.data();
        if (!tiled) {
            ASSERT_EQ(expected, 5 * 2 * sizeof(float));
            ASSERT_TRUE(reader.readRow(0, first));
            EXPECT_FALSE(reader.readTile(0, 0, first));
        } else {
            ASSERT_EQ(expected, 2 * 2 * 2 * sizeof(float));
            ASSERT_TRUE(reader.readTile(0, 0, first));
            EXPECT_FALSE(reader.readRow(0, first));
            EXPECT_FALSE(reader.readTile(1, 0, first));  // not the start of a tile
        }
        for (size_t i = expected / sizeof(float); i < buffer.size(); ++i) {
            ASSERT_EQ(buffer[i], -7.0f) << "written past the " << expected << " bytes at float " << i;
        }
        EXPECT_EQ(first[0], coordinates(0, 10, 20, 0));
        EXPECT_EQ(first[1], coordinates(1, 10, 20, 0));
        EXPECT_EQ(first[2], coordinates(0, 11, 20, 0));
        if (!tiled) {
            EXPECT_EQ(first[9], coordinates(1, 14, 20, 0));
        } else {
            EXPECT_EQ(first[7], coordinates(1, 11, 21, 0));
        }

        auto img = load(bytes);
        ASSERT_TRUE(img);
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(img->row(y)[2 * x], coordinates(0, 10 + x, 20 + y, 0));
                EXPECT_EQ(img->row(y)[2 * x + 1], coordinates(1, 10 + x, 20 + y, 0));
            }
        }
    }
}

TEST_F(EXR, CompressionFromProperty) {
    struct Case {
        bool present;
        TypedValue value;
        Imf::Compression expected;
    };
    const Case cases[] = {
        {true, TypedValue::fromString("none"), Imf::NO_COMPRESSION},
        {true, TypedValue::fromString("rle"), Imf::RLE_COMPRESSION},
        {true, TypedValue::fromString("zips"), Imf::ZIPS_COMPRESSION},
        {true, TypedValue::fromString("zip"), Imf::ZIP_COMPRESSION},
        {true, TypedValue::fromString("piz"), Imf::PIZ_COMPRESSION},
        {true, TypedValue::fromString("pxr24"), Imf::PXR24_COMPRESSION},
        {true, TypedValue::fromString("PXR24"), Imf::ZIP_COMPRESSION},
        {true, TypedValue::fromInt(5), Imf::ZIP_COMPRESSION},
        {false, TypedValue(), Imf::ZIP_COMPRESSION},
    };
    image<float> img(5, 3, 1);
    for (int i = 0; i < 15; ++i) {
        img.data[i] = i * 0.25f;
    }
    for (const Case& c : cases) {
        ImageProperties options;
        if (c.present) {
            options[ImageKey::Compression] = c.value;
        }
        const std::string bytes = save(img, options);
        EXPECT_EQ(compressionOf(bytes), c.expected) << c.value.toString();
        auto back = load(bytes);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->data[14], 3.5f);
    }
}

TEST_F(EXR, ReaderRefusals) {
    ImageReaderEXR reader;
    EXPECT_EQ(reader.currentFrame(), -1);
    std::istringstream notExr("v/1\x01 not an image at all, just text");
    EXPECT_FALSE(reader.open(notExr, ImageProperties()));
    EXPECT_EQ(reader.info.width, 0u);

    const std::string bytes =
        scanlineFile({{"Y", Imf::FLOAT}}, Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(3, 1)), coordinates);
    std::istringstream in(bytes);
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    EXPECT_EQ(reader.currentFrame(), 0);
    EXPECT_TRUE(reader.selectFrame(0));
    EXPECT_FALSE(reader.selectFrame(1));
    EXPECT_FALSE(reader.selectFrame(-1));
    float row[4];
    EXPECT_FALSE(reader.readRow(2, row));
    EXPECT_FALSE(reader.readRow(-1, row));
    EXPECT_TRUE(reader.readRow(1, row));
    EXPECT_EQ(row[3], coordinates(0, 3, 1, 0));
    EXPECT_TRUE(reader.close());
    EXPECT_EQ(reader.currentFrame(), -1);
    EXPECT_FALSE(reader.readRow(0, row));
}

// Remembers the largest read asked of it.
class RecordingBuf : public std::stringbuf {
public:
    explicit RecordingBuf(const std::string& bytes) : std::stringbuf(bytes, std::ios::in) {}
    std::streamsize largestRead = 0;

protected:
    std::streamsize xsgetn(char* s, std::streamsize n) override {
        largestRead = std::max(largestRead, n);
        return std::stringbuf::xsgetn(s, n);
    }
};

TEST_F(EXR, HostileInputFailsCleanly) {
    const std::vector<ChannelSpec> channels = {{"B", Imf::HALF}, {"G", Imf::HALF}, {"R", Imf::FLOAT}};
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(5, 3));
    const std::string files[] = {
        scanlineFile(channels, window, coordinates, Imf::NO_COMPRESSION),
        scanlineFile(channels, window, coordinates, Imf::ZIP_COMPRESSION),
        tiledFile(channels, window, Imf::TileDescription(4, 2, Imf::MIPMAP_LEVELS), coordinates),
    };
    for (const std::string& good : files) {
        std::vector<ImageInfo> frames;
        std::istringstream whole(good);
        ASSERT_TRUE(readImageFrameInfos(whole, ImageFormat::EXR, frames));
        // A cut file cannot deliver every frame: level 0 alone may survive losing the last levels.
        for (size_t length = 0; length < good.size(); ++length) {
            const std::string cut = good.substr(0, length);
            bool everyFrame = true;
            for (size_t f = 0; f < frames.size() && everyFrame; ++f) {
                everyFrame = load(cut, static_cast<int>(f)) != nullptr;
            }
            EXPECT_FALSE(everyFrame) << "cut at " << length;
        }
        // EXR has no checksums, so a flip may well load; the sanitizers watch for overreads.
        for (size_t i = 0; i < good.size(); ++i) {
            std::string flipped = good;
            flipped[i] = static_cast<char>(flipped[i] ^ (1 << (i % 8)));
            load(flipped);
        }
    }

    // A header announcing a billion rows in a file of a few hundred bytes is refused before the
    // library sizes its tables by it.
    std::string tall = files[0];
    const std::string key = std::string("dataWindow\0box2i\0", 17);
    const size_t at = tall.find(key);
    ASSERT_NE(at, std::string::npos);
    const size_t maxY = at + key.size() + 4 + 12;  // after the size field and min x, min y, max x
    tall[maxY + 3] = 0x3B;                         // max y = 0x3B000003
    std::istringstream in(tall);
    ImageReaderEXR reader;
    EXPECT_FALSE(reader.open(in, ImageProperties()));

    // The library and the loader allocate whole tiles, however far past the image they reach: over
    // a small image a tile of 4 x n pixels of three channels may take 64 MiB at 4 bytes a sample.
    const std::string tilesKey = std::string("tiles\0tiledesc\0\x09\0\0\0", 19);
    const size_t tilesAt = files[2].find(tilesKey);
    ASSERT_NE(tilesAt, std::string::npos);
    const size_t ySizeAt = tilesAt + tilesKey.size() + 4;
    const uint32_t tallest = (64u << 20) / (4 * 3 * 4);
    for (const auto& ySize : {std::make_pair(tallest, true), std::make_pair(tallest + 1, false)}) {
        std::string tallTiles = files[2];
        for (int b = 0; b < 4; ++b) {
            tallTiles[ySizeAt + b] = static_cast<char>((ySize.first >> (8 * b)) & 0xFF);
        }
        std::istringstream tilesIn(tallTiles);
        EXPECT_EQ(reader.open(tilesIn, ImageProperties()), ySize.second) << ySize.first;
    }

    // An attribute claiming 1.6 GB in a file of a few hundred bytes is refused before the library
    // allocates the value and asks the stream for it.
    std::string claim("junk\0blob\0\0\0\0\x64", 14);
    RecordingBuf huge(files[0].substr(0, 8) + claim + files[0].substr(8));
    std::istream hugeIn(&huge);
    EXPECT_FALSE(reader.open(hugeIn, ImageProperties()));
    EXPECT_LT(huge.largestRead, 4096);

    // The library reads a channel list up to its closing empty name, whatever size it states. A
    // stated size beyond that hides the attribute that follows from a walk by stated sizes.
    const std::string list = std::string("channels\0chlist\0", 16);
    const size_t listAt = files[0].find(list);
    ASSERT_NE(listAt, std::string::npos);
    const size_t sizeAt = listAt + list.size();
    std::string hidden = files[0];
    const uint32_t listBytes = static_cast<uint32_t>(static_cast<unsigned char>(hidden[sizeAt]));
    hidden[sizeAt] = static_cast<char>(listBytes + claim.size());
    hidden.insert(sizeAt + 4 + listBytes, claim);
    RecordingBuf hiding(hidden);
    std::istream hidingIn(&hiding);
    EXPECT_FALSE(reader.open(hidingIn, ImageProperties()));
    EXPECT_LT(hiding.largestRead, 4096);

    // Attributes read field by field must state the size of their fields.
    std::string wideBox = files[0];
    const std::string box = std::string("dataWindow\0box2i\0\x10", 18);
    const size_t boxAt = wideBox.find(box);
    ASSERT_NE(boxAt, std::string::npos);
    wideBox[boxAt + box.size() - 1] = 0x14;
    wideBox.insert(boxAt + box.size() + 3 + 16, 4, '\0');
    std::istringstream wideIn(wideBox);
    EXPECT_FALSE(reader.open(wideIn, ImageProperties()));
}

// Sets the data window's max x of a scanline file written by the library.
std::string withMaxX(std::string bytes, uint32_t maxX) {
    const std::string key = std::string("dataWindow\0box2i\0\x10\0\0\0", 21);
    const size_t at = bytes.find(key);
    EXPECT_NE(at, std::string::npos);
    for (int b = 0; b < 4; ++b) {
        bytes[at + key.size() + 8 + b] = static_cast<char>((maxX >> (8 * b)) & 0xFF);
    }
    return bytes;
}

// The library sizes its chunk buffers by the data window when the file opens, so a window wider
// than the file's bytes can hold at the compression's best ratio is refused first. A flat image,
// the best a writer can do, must still open.
TEST_F(EXR, WindowMustFitFileAtBestCompressionRatio) {
    const struct {
        Imf::Compression compression;
        int rows;  // one chunk
        uint64_t ratio;
    } cases[] = {
        {Imf::PIZ_COMPRESSION, 32, 454},
        {Imf::DWAA_COMPRESSION, 32, 132096},
        {Imf::DWAB_COMPRESSION, 256, 132096},
    };
    ImageReaderEXR reader;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compression);
        const Imath::Box2i flatWindow(Imath::V2i(0, 0), Imath::V2i(1023, c.rows - 1));
        const std::string flat = scanlineFile(
            {{"Y", Imf::FLOAT}}, flatWindow, [](int, int, int, int) { return 0.25; }, c.compression);
        std::istringstream flatIn(flat);
        EXPECT_TRUE(reader.open(flatIn, ImageProperties()));
        std::unique_ptr<image<float>> loaded = load(flat);
        ASSERT_TRUE(loaded);
        EXPECT_EQ(loaded->width, 1024u);
        EXPECT_NEAR(loaded->data[0], 0.25f, 1e-3f);  // lossy for DWA

        // At the bound the window still opens; one column more is refused.
        const std::string small =
            scanlineFile({{"Y", Imf::FLOAT}}, Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(3, c.rows - 1)),
                         coordinates, c.compression);
        const uint64_t widest = (small.size() + 1024) * c.ratio / (uint64_t(c.rows) * 4);
        for (const auto& width : {std::make_pair(widest, true), std::make_pair(widest + 1, false)}) {
            std::istringstream in(withMaxX(small, static_cast<uint32_t>(width.first - 1)));
            EXPECT_EQ(reader.open(in, ImageProperties()), width.second) << width.first;
        }
        reader.close();
    }

    // A window of 15 million by a thousand float pixels in a 500-byte file.
    std::string piz = scanlineFile({{"Y", Imf::FLOAT}}, Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(3, 1024)),
                                   coordinates, Imf::PIZ_COMPRESSION);
    std::istringstream hugeIn(withMaxX(piz, 15136254));
    EXPECT_FALSE(reader.open(hugeIn, ImageProperties()));
}

// Where the header of a single-part file ends: after the empty name that closes its attribute list.
size_t headerEnd(const std::string& bytes) {
    size_t at = 8;
    while (bytes.at(at) != '\0') {
        at = bytes.find('\0', at) + 1;  // name
        at = bytes.find('\0', at) + 1;  // type
        uint32_t size = 0;
        std::memcpy(&size, bytes.data() + at, 4);
        at += 4 + size;
    }
    return at + 1;
}

// A damaged chunk either fails its read or delivers samples that do not depend on what the buffer
// held before: nothing of a fresh buffer's contents may pass for pixels.
TEST_F(EXR, DamagedChunksNeverLeaveStaleSamples) {
    const std::vector<ChannelSpec> channels = {{"G", Imf::HALF}, {"R", Imf::FLOAT}};
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(6, 5));
    std::vector<std::string> files;
    for (Imf::Compression compression :
         {Imf::NO_COMPRESSION, Imf::RLE_COMPRESSION, Imf::ZIPS_COMPRESSION, Imf::ZIP_COMPRESSION,
          Imf::PIZ_COMPRESSION, Imf::PXR24_COMPRESSION}) {
        files.push_back(scanlineFile(channels, window, coordinates, compression));
    }
    files.push_back(tiledFile(channels, window, Imf::TileDescription(4, 4), coordinates));
    for (const std::string& good : files) {
        // Offset tables and chunks.
        for (size_t i = headerEnd(good); i < good.size(); ++i) {
            std::string bad = good;
            bad[i] = static_cast<char>(bad[i] ^ 0x5A);
            std::istringstream in(bad);
            ImageReaderEXR reader;
            // Damage that changes the description is another test's business.
            if (!reader.open(in, ImageProperties()) || reader.info.width != 7 || reader.info.height != 6 ||
                reader.info.channels != 2 || reader.info.tileWidth > 4 || reader.info.tileHeight > 4) {
                continue;
            }
            const bool tiled = reader.info.tileWidth != 0;
            const size_t bytes = tiled ? reader.info.tileBytes() : reader.info.rowBytes();
            std::vector<unsigned char> first(bytes);
            std::vector<unsigned char> second(bytes);
            for (uint64_t y = 0; y < reader.info.height; y += tiled ? reader.info.tileHeight : 1) {
                for (uint64_t x = 0; x < (tiled ? reader.info.width : 1);
                     x += tiled ? reader.info.tileWidth : 1) {
                    std::fill(first.begin(), first.end(), 0xAB);
                    std::fill(second.begin(), second.end(), 0xCD);
                    const bool a =
                        tiled ? reader.readTile(static_cast<int>(x), static_cast<int>(y), first.data())
                              : reader.readRow(static_cast<int>(y), first.data());
                    const bool b =
                        tiled ? reader.readTile(static_cast<int>(x), static_cast<int>(y), second.data())
                              : reader.readRow(static_cast<int>(y), second.data());
                    if (a && b) {
                        EXPECT_EQ(first, second) << "byte " << i << " at " << x << ", " << y;
                    }
                }
            }
        }
    }
}

// A deep scan-line file of one sample a pixel, written by the library: red 0.25 i and full alpha at
// depth i + 1 for pixel i of a 3 x 2 window.
std::string deepFile(const Imf::IDManifest* manifest) {
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(2, 1));
    Imf::Header deepHeader(window, window);
    deepHeader.setType(Imf::DEEPSCANLINE);
    deepHeader.compression() = Imf::ZIPS_COMPRESSION;
    deepHeader.channels().insert("A", Imf::Channel(Imf::HALF));
    deepHeader.channels().insert("R", Imf::Channel(Imf::HALF));
    deepHeader.channels().insert("Z", Imf::Channel(Imf::FLOAT));
    if (manifest) {
        Imf::addIDManifest(deepHeader, Imf::CompressedIDManifest(*manifest));
    }
    Imf::StdOSStream deepOut;
    {
        Imf::DeepScanLineOutputFile file(deepOut, deepHeader, 0);
        std::vector<uint32_t> counts(6, 1);
        std::vector<half> alpha(6, half(1.0f));
        std::vector<half> red(6);
        std::vector<float> depth(6);
        std::vector<half*> alphaAt(6);
        std::vector<half*> redAt(6);
        std::vector<float*> depthAt(6);
        for (int i = 0; i < 6; ++i) {
            red[i] = half(0.25f * i);
            depth[i] = i + 1.0f;
            alphaAt[i] = &alpha[i];
            redAt[i] = &red[i];
            depthAt[i] = &depth[i];
        }
        Imf::DeepFrameBuffer frame;
        frame.insertSampleCountSlice(Imf::Slice(Imf::UINT, reinterpret_cast<char*>(counts.data()), 4, 12));
        frame.insert("A", Imf::DeepSlice(Imf::HALF, reinterpret_cast<char*>(alphaAt.data()), sizeof(half*),
                                         3 * sizeof(half*), sizeof(half)));
        frame.insert("R", Imf::DeepSlice(Imf::HALF, reinterpret_cast<char*>(redAt.data()), sizeof(half*),
                                         3 * sizeof(half*), sizeof(half)));
        frame.insert("Z", Imf::DeepSlice(Imf::FLOAT, reinterpret_cast<char*>(depthAt.data()), sizeof(float*),
                                         3 * sizeof(float*), sizeof(float)));
        file.setFrameBuffer(frame);
        file.writePixels(2);
    }
    return deepOut.str();
}

// OpenEXR stores an ID manifest as the 64-bit size it inflates to and the deflated bytes; flat and
// deep files (composited by the library) that carry one read as any other.
TEST_F(EXR, FilesWithAnIdManifestRead) {
    Imf::IDManifest manifest;
    Imf::IDManifest::ChannelGroupManifest& group = manifest.add("R");
    group.setComponent("name");
    group.insert(1, "first object");
    group.insert(7, "seventh object");
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(2, 1));

    Imf::Header flatHeader(window, window);
    flatHeader.channels().insert("R", Imf::Channel(Imf::HALF));
    Imf::addIDManifest(flatHeader, Imf::CompressedIDManifest(manifest));
    Imf::StdOSStream flatOut;
    {
        Imf::OutputFile file(flatOut, flatHeader, 0);
        const std::vector<ChannelSpec> channels = {{"R", Imf::HALF}};
        std::vector<Plane> planes = {fillPlane(channels[0], 0, window, 0, coordinates)};
        file.setFrameBuffer(frameOf(channels, planes, window));
        file.writePixels(2);
    }
    auto flat = load(flatOut.str());
    ASSERT_TRUE(flat);
    EXPECT_EQ(flat->data[5], coordinates(0, 2, 1, 0));

    // The library reads 4 bytes past a manifest's stated size; an attribute claiming 1.6 GB there
    // is refused before the library allocates it, though a walk by stated sizes ends the header.
    std::string hidden = flatOut.str();
    const std::string key = std::string("idManifest\0idmanifest\0", 22);
    const size_t at = hidden.find(key);
    ASSERT_NE(at, std::string::npos);
    uint32_t stated = 0;
    std::memcpy(&stated, hidden.data() + at + key.size(), 4);
    hidden.insert(at + key.size() + 4 + stated, std::string("\0xyzjunk\0blob\0\0\0\0\x64", 18));
    RecordingBuf recorded(hidden);
    std::istream hiddenIn(&recorded);
    ImageReaderEXR reader;
    EXPECT_FALSE(reader.open(hiddenIn, ImageProperties()));
    EXPECT_LT(recorded.largestRead, 4096);

    auto deep = load(deepFile(&manifest));
    ASSERT_TRUE(deep);
    ASSERT_EQ(deep->channels, 3);  // A, R, Z
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(deep->data[3 * i], 1.0f) << i;
        EXPECT_EQ(deep->data[3 * i + 1], 0.25f * i) << i;
        EXPECT_EQ(deep->data[3 * i + 2], i + 1.0f) << i;
    }
}

// Writers may choose tiles far larger than a small image; such a file reads whole.
TEST_F(EXR, TilesLargerThanTheImageRead) {
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(99, 99));
    const std::string bytes = tiledFile({{"B", Imf::HALF}, {"G", Imf::HALF}, {"R", Imf::HALF}}, window,
                                        Imf::TileDescription(512, 512),
                                        [](int c, int x, int y, int) { return c * 100 + (x + y) % 50; });
    auto img = load(bytes);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 100u);
    EXPECT_EQ(img->height, 100u);
    EXPECT_EQ(img->row(99)[3 * 99 + 2], 200 + 48);
}

// The library fills a whole chunk's line buffers whatever the window's height, so a one-row DWAB
// file is bounded by the file's bytes as a 256-row window would be.
TEST_F(EXR, OneRowChunkBuffersMustFitFile) {
    const std::string row =
        scanlineFile({{"Y", Imf::FLOAT}}, Imath::Box2i(Imath::V2i(0, 0), Imath::V2i(3, 0)), coordinates,
                     Imf::DWAB_COMPRESSION);
    const uint64_t widest = (row.size() + 1024) * 132096 / (256 * 4);
    ImageReaderEXR reader;
    for (const auto& width : {std::make_pair(widest, true), std::make_pair(widest + 1, false)}) {
        std::istringstream in(withMaxX(row, static_cast<uint32_t>(width.first - 1)));
        EXPECT_EQ(reader.open(in, ImageProperties()), width.second) << width.first;
        reader.close();
    }
}

// A deep file's table of sample counts, 4 bytes a pixel, must fit in the file at the best ratio of
// its compression (zip, 1032:1), since the library allocates it whole on opening.
TEST_F(EXR, DeepSampleCountsMustFitFile) {
    const std::string deep = deepFile(nullptr);
    const uint64_t widest = (deep.size() + 1024) * 1032 / (2 * 4);
    ImageReaderEXR reader;
    for (const auto& width : {std::make_pair(widest, true), std::make_pair(widest + 1, false)}) {
        std::istringstream in(withMaxX(deep, static_cast<uint32_t>(width.first - 1)));
        EXPECT_EQ(reader.open(in, ImageProperties()), width.second) << width.first;
        reader.close();
    }
}

// Replaces the last chunk of a scanline file with a chunk that inflates to far fewer bytes than its
// rows need: the library alone hands those rows out filled from the chunk before.
std::string withShortLastChunk(const std::string& good, int chunks, int linesPerChunk) {
    const size_t table = headerEnd(good);
    uint64_t last = 0;
    std::memcpy(&last, good.data() + table + 8 * (chunks - 1), 8);
    std::string bad = good.substr(0, static_cast<size_t>(last));
    const int32_t y = (chunks - 1) * linesPerChunk;
    // A zlib stream of ten bytes of 0x40, stored uncompressed.
    const std::string data("\x78\x01\x01\x0a\x00\xf5\xff@@@@@@@@@@\x0d\xca\x02\x81", 21);
    const int32_t size = static_cast<int32_t>(data.size());
    bad.append(reinterpret_cast<const char*>(&y), 4);
    bad.append(reinterpret_cast<const char*>(&size), 4);
    return bad + data;
}

TEST_F(EXR, AChunkThatInflatesShortFailsTheRead) {
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(3, 31));
    const std::string good =
        scanlineFile({{"Y", Imf::FLOAT}}, window, [](int, int, int y, int) { return 1000 + y % 16; });
    const std::string bad = withShortLastChunk(good, 2, 16);
    std::istringstream in(bad);
    ImageReaderEXR reader;
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    float row[4];
    for (int y = 0; y < 16; ++y) {
        ASSERT_TRUE(reader.readRow(y, row)) << y;
        EXPECT_EQ(row[3], 1000 + y);
    }
    for (int y = 16; y < 32; ++y) {
        EXPECT_FALSE(reader.readRow(y, row)) << y;
    }
    EXPECT_FALSE(load(bad));
    EXPECT_TRUE(load(good));
}

// The library's own pixels of a one-channel float file: what its reader makes of the bytes,
// repairs included.
std::vector<float> libraryPixels(const std::string& bytes, const char* channel) {
    Imf::StdISStream in;
    in.str(bytes);
    Imf::InputFile file(in, 0);
    const Imath::Box2i window = file.header().dataWindow();
    const size_t width = static_cast<size_t>(window.max.x - window.min.x + 1);
    const size_t height = static_cast<size_t>(window.max.y - window.min.y + 1);
    std::vector<float> pixels(width * height, -1.0f);
    Imf::FrameBuffer frame;
    char* origin = reinterpret_cast<char*>(pixels.data()) -
                   (static_cast<ptrdiff_t>(window.min.x) +
                    static_cast<ptrdiff_t>(window.min.y) * static_cast<ptrdiff_t>(width)) *
                       static_cast<ptrdiff_t>(sizeof(float));
    frame.insert(channel, Imf::Slice(Imf::FLOAT, origin, sizeof(float), sizeof(float) * width));
    file.setFrameBuffer(frame);
    file.readPixels(window.min.y, window.max.y);
    return pixels;
}

std::vector<float> readerPixels(const std::string& bytes) {
    const std::unique_ptr<image<float>> img = load(bytes);
    if (!img) {
        return {};
    }
    std::vector<float> pixels;
    for (uint64_t y = 0; y < img->height; ++y) {
        pixels.insert(pixels.end(), img->row(y),
                      img->row(y) + img->width * static_cast<uint64_t>(img->channels));
    }
    return pixels;
}

// Entry `index` of a single-part file's chunk offset table set to `offset`.
std::string withTableEntry(std::string bytes, size_t index, uint64_t offset) {
    std::memcpy(&bytes[headerEnd(bytes) + 8 * index], &offset, 8);
    return bytes;
}

// A grey ramp whose header carries a "type" attribute; the value is then replaced by `type`, the
// chunk offsets moved by the change in length.
std::string withTypeAttribute(const std::string& type, Imf::Compression compression) {
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(4, 19));
    Imf::Header header(window, window, 1, Imath::V2f(0, 0), 1, Imf::INCREASING_Y, compression);
    header.channels().insert("Y", Imf::Channel(Imf::FLOAT));
    header.setType(Imf::SCANLINEIMAGE);
    std::vector<float> ramp(5 * 20);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = 0.01f * static_cast<float>(i);
    }
    Imf::StdOSStream out;
    {
        Imf::OutputFile file(out, header, 0);
        Imf::FrameBuffer frame;
        frame.insert("Y", Imf::Slice(Imf::FLOAT, reinterpret_cast<char*>(ramp.data()), 4, 20));
        file.setFrameBuffer(frame);
        file.writePixels(20);
    }
    std::string bytes = out.str();
    const std::string key("type\0string\0", 12);
    const size_t at = bytes.find(key);
    EXPECT_NE(at, std::string::npos);
    uint32_t size = 0;
    std::memcpy(&size, bytes.data() + at + key.size(), 4);
    const size_t chunks = compression == Imf::ZIP_COMPRESSION ? 2 : 20;  // 16 rows a zip chunk
    const size_t table = headerEnd(bytes);
    const int64_t delta = static_cast<int64_t>(type.size()) - static_cast<int64_t>(size);
    for (size_t i = 0; i < chunks; ++i) {
        uint64_t offset = 0;
        std::memcpy(&offset, bytes.data() + table + 8 * i, 8);
        offset = static_cast<uint64_t>(static_cast<int64_t>(offset) + delta);
        std::memcpy(&bytes[table + 8 * i], &offset, 8);
    }
    const uint32_t newSize = static_cast<uint32_t>(type.size());
    bytes.replace(at + key.size(), 4 + size, std::string(reinterpret_cast<const char*>(&newSize), 4) + type);
    return bytes;
}

// What the library reads, repairing as it goes, the reader reads too: a chunk offset table with a
// damaged entry is rebuilt from the chunks, and a "type" attribute that contradicts the scan-line
// data the file holds is overruled by it.
TEST_F(EXR, FilesTheLibraryRepairsReadAsTheLibraryReadsThem) {
    const Imath::Box2i window(Imath::V2i(0, 0), Imath::V2i(7, 39));
    const Fill ramp = [](int, int x, int y, int) { return 0.5 * x + 4.0 * y; };
    struct Case {
        std::string name;
        std::string bytes;
    };
    std::vector<Case> cases;
    for (Imf::Compression compression : {Imf::NO_COMPRESSION, Imf::ZIP_COMPRESSION}) {
        const std::string good = scanlineFile({{"Y", Imf::FLOAT}}, window, ramp, compression);
        const std::string kind = compression == Imf::NO_COMPRESSION ? "plain: " : "zip: ";
        cases.push_back({kind + "entry 0 set to 0", withTableEntry(good, 0, 0)});
        cases.push_back({kind + "entry 1 set to 0", withTableEntry(good, 1, 0)});
        cases.push_back({kind + "entry 1 past the end", withTableEntry(good, 1, good.size() + 100)});
        cases.push_back({kind + "type tiledimage", withTypeAttribute("tiledimage", compression)});
        cases.push_back({kind + "type deepscanline", withTypeAttribute("deepscanline", compression)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> expected;
        try {
            expected = libraryPixels(c.bytes, "Y");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the library refuses it: " << e.what();
            continue;
        }
        EXPECT_EQ(readerPixels(c.bytes), expected);
    }
}

// Holds `capacity` bytes and fails like a full disk beyond them; seeks within what it holds.
class LimitedBuf : public std::streambuf {
public:
    explicit LimitedBuf(size_t capacity) : storage_(capacity + 1) {
        setp(storage_.data(), storage_.data() + capacity);
    }

protected:
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode which) override {
        char* base = dir == std::ios_base::beg ? pbase() : dir == std::ios_base::cur ? pptr() : epptr();
        char* target = base + off;
        if (!(which & std::ios_base::out) || target < pbase() || target > epptr()) {
            return pos_type(off_type(-1));
        }
        setp(pbase(), epptr());
        pbump(static_cast<int>(target - pbase()));
        return pos_type(static_cast<off_type>(target - pbase()));
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode which) override {
        return seekoff(off_type(pos), std::ios_base::beg, which);
    }

private:
    std::vector<char> storage_;
};

TEST_F(EXR, WriteFailuresAreReported) {
    image<float> img(16, 16, 3);
    img.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    for (int i = 0; i < 16 * 16 * 3; ++i) {
        img.data[i] = static_cast<float>(i % 17) * 0.37f;
    }
    const std::string full = save(img);
    for (size_t capacity : {size_t(0), size_t(40), size_t(400), full.size() - 4}) {
        SCOPED_TRACE(capacity);
        LimitedBuf buf(capacity);
        std::ostream out(&buf);
        EXPECT_FALSE(saveImage(out, ImageFormat::EXR, img));
    }

    LimitedBuf none(0);
    std::ostream failing(&none);
    ImageWriterEXR writer;
    EXPECT_FALSE(writer.open(failing, ImageInfo(2, 2, 1, SampleType::Float32)));
    const float row[2] = {0, 0};
    EXPECT_FALSE(writer.writeRow(0, row));
}

}  // namespace
