#include "foundation/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <set>
#include <vector>

#include "foundation/image_properties.h"

namespace {

TEST(Image, OwningImageIsCompactWithoutProperties) {
    image<unsigned char> img(4, 3, 3);
    EXPECT_EQ(img.stride, 12u);
    EXPECT_NE(img.buffer, nullptr);
    EXPECT_EQ(img.data, img.buffer);
    EXPECT_TRUE(img.properties.empty());
    const ChannelLayout layout = img.channelLayout();
    EXPECT_EQ(layout.count, 3);
    for (int32_t index : {layout.red, layout.green, layout.blue, layout.alpha, layout.intensity, layout.depth,
                          layout.colorSource, layout.alphaSource}) {
        EXPECT_EQ(index, -1);
    }
}

TEST(Image, EmptyImageIsValid) {
    image<float> img(0, 5, 3);
    EXPECT_EQ(img.width, 0u);
    EXPECT_EQ(img.stride, 0u);
    image<float> copy(img);
    EXPECT_EQ(copy.height, 5u);
}

TEST(Image, UnrepresentableSizesThrowBadAlloc) {
    const uint64_t big = uint64_t(1) << 33;
    EXPECT_THROW(image<unsigned char>(big, big, 3), std::bad_alloc);  // samples overflow 64 bits
    EXPECT_THROW(image<float>(uint64_t(1) << 31, uint64_t(1) << 31, 2), std::bad_alloc);  // bytes do
    EXPECT_THROW(image<unsigned char>(4, 4, -1), std::bad_alloc);
    EXPECT_THROW(image<int>(UINT64_MAX, 2, 1), std::bad_alloc);
}

TEST(Image, CopyOfViewIsCompactAndOwning) {
    std::vector<unsigned short> memory(100 * 4);
    for (size_t i = 0; i < memory.size(); ++i) {
        memory[i] = static_cast<unsigned short>(i);
    }
    {
        image<unsigned short> view(10, 4, 3, memory.data(), 100);
        view.properties[ImageKey::Make] = TypedValue::fromString("maker");
        EXPECT_EQ(view.buffer, nullptr);
        image<unsigned short> copy(view);
        EXPECT_EQ(copy.stride, 30u);
        EXPECT_NE(copy.buffer, nullptr);
        EXPECT_EQ(copy.data, copy.buffer);
        for (uint64_t y = 0; y < 4; ++y) {
            for (uint64_t i = 0; i < 30; ++i) {
                ASSERT_EQ(copy.row(y)[i], memory[y * 100 + i]);
            }
        }
        EXPECT_EQ(copy.properties.at(ImageKey::Make).toString(), "maker");
    }
    EXPECT_EQ(memory[399], 399);  // the view never freed or touched the wrapped memory
}

TEST(Image, SetChannelLayoutStoresInRangeRolesOnly) {
    image<unsigned char> rgb(1, 1, 3);
    setImageProperty(rgb.properties, ImageKey::Intensity, 0);
    EXPECT_FALSE(rgb.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
    EXPECT_EQ(rgb.properties.size(), 1u);

    image<unsigned char> rgba(1, 1, 4);
    setImageProperty(rgba.properties, ImageKey::Intensity, 0);
    setImageProperty(rgba.properties, ImageKey::Depth, 1);
    ASSERT_TRUE(rgba.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA)));
    EXPECT_EQ(rgba.properties.size(), 4u);
    for (int key = ImageKey::Red; key <= ImageKey::Alpha; ++key) {
        EXPECT_EQ(rgba.properties.at(key).kind(), TypedValue::Int32);
        EXPECT_EQ(rgba.properties.at(key).toInt(), key - ImageKey::Red);
    }

    ChannelLayout outOfRange = ChannelLayout::fromPreset(ChannelLayout::RGB);
    outOfRange.red = 3;
    ASSERT_TRUE(rgb.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB)));
    ASSERT_TRUE(rgb.setChannelLayout(outOfRange));
    EXPECT_EQ(rgb.properties.count(ImageKey::Red), 0u);
    EXPECT_EQ(rgb.channelLayout().green, 1);
}

TEST(Image, LayoutReadsStoredValuesThroughConversion) {
    image<unsigned char> img(1, 1, 3);
    img.properties[ImageKey::Red] = TypedValue::fromString("2");
    setImageProperty(img.properties, ImageKey::Blue, 7);  // out of range, read back as stored
    const ChannelLayout layout = img.channelLayout();
    EXPECT_EQ(layout.red, 2);
    EXPECT_EQ(layout.blue, 7);
    EXPECT_EQ(imageProperty(img.properties, ImageKey::Green, TypedValue::fromInt(-5)).toInt(), -5);
}

TEST(ImageInfo, SetChannelLayoutSetsCountAndRoles) {
    ImageInfo info(10, 10, 4, SampleType::UInt8);
    info.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGBA));
    setImageProperty(info.properties, ImageKey::Intensity, 0);
    EXPECT_TRUE(info.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::Alpha)));
    EXPECT_EQ(info.channels, 1);
    ASSERT_EQ(info.properties.size(), 1u);
    EXPECT_EQ(info.properties.at(ImageKey::Alpha).toInt(), 0);
    EXPECT_EQ(channelLayoutOf(info).alpha, 0);

    ImageInfo copy;
    copy = info;
    copy = copy;
    EXPECT_EQ(copy.properties.size(), 1u);
}

TEST(ImageInfo, ByteSizes) {
    struct Case {
        int32_t type;
        uint64_t bytes;
    };
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 2},  {4, 2},  {5, 4}, {6, 4},
                          {7, 4}, {8, 8}, {9, 8}, {10, 8}, {11, 0}, {-1, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(ImageInfo(1, 1, 1, c.type).bytesPerSample(), c.bytes) << c.type;
    }
    EXPECT_EQ(ImageInfo(100, 1, 3, SampleType::UInt16).rowBytes(), 600u);
    ImageInfo tiled(100, 100, 2, SampleType::Float32);
    tiled.tileWidth = 16;
    tiled.tileHeight = 8;
    EXPECT_EQ(tiled.tileBytes(), 16u * 8u * 8u);
    tiled.tileHeight = -8;
    EXPECT_EQ(tiled.tileBytes(), 0u);
    EXPECT_EQ(ImageInfo(100, 1, -3, SampleType::UInt8).rowBytes(), 0u);
}

TEST(ImageKeys, TablesCoverTheirKeyRangesInOrder) {
    std::set<int32_t> keys;
    for (const ImageKeyTag& row : tiffKeyTags()) {
        keys.insert(row.key);
    }
    EXPECT_EQ(tiffKeyTags().size, 25u);
    EXPECT_EQ(keys.count(ImageKey::TileWidth) + keys.count(ImageKey::TileHeight), 0u);
    EXPECT_EQ(*keys.begin(), 11);
    EXPECT_EQ(*keys.rbegin(), 37);

    ASSERT_EQ(exifKeyTags().size, 56u);
    for (size_t i = 0; i < exifKeyTags().size; ++i) {
        EXPECT_EQ(exifKeyTags().rows[i].key, static_cast<int32_t>(38 + i));
    }
    ASSERT_EQ(gpsKeyTags().size, 31u);
    for (size_t i = 0; i < gpsKeyTags().size; ++i) {
        EXPECT_EQ(gpsKeyTags().rows[i].key, static_cast<int32_t>(ImageKey::GPSBase + i));
        EXPECT_EQ(gpsKeyTags().rows[i].tag, i);
    }
    // Spot checks of rows whose numbers are easy to get wrong.
    EXPECT_EQ(ImageKey::GainControl, 87);
    EXPECT_EQ(exifKeyTags().rows[87 - 38].tiffType, TiffType::Rational);
    EXPECT_EQ(tiffKeyTags().rows[0].tag, 259);
    EXPECT_EQ(ImageKey::GPSAltitude, 100);
    EXPECT_EQ(typedValueKindOfTiffType(TiffType::SRational), TypedValue::Float);
    EXPECT_EQ(typedValueKindOfTiffType(TiffType::Ifd8), TypedValue::UInt64);
    EXPECT_EQ(typedValueKindOfTiffType(TiffType::None), TypedValue::Empty);
}

}  // namespace
