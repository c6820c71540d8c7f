/*
 * Checks format recognition by name and by content, then the factories and the behaviour of a
 * codec that has not been opened. The recognition tests run tables of inputs through one loop and
 * print the failing input. Streams are built in memory, so no image files are needed.
 */
#include "foundation/imageio/image_format.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <sstream>
#include <string>

namespace {

TEST(ImageFormat, FromPath) {
    struct Case {
        const char* path;
        int format;
    };
    // The end of the string alone decides: "scan.tif.bz2" is BZ2 while "x.bz2.tif" is TIFF, and
    // "dir.png/file" matches nothing. ".bz2" shows that a name may consist of the suffix alone,
    // and "tif" that the dot is required.
    const Case cases[] = {
        {"IMG_0001.JPG", ImageFormat::JPEG},
        {"a.TiFf", ImageFormat::TIFF},
        {"a.jp", ImageFormat::None},
        {".bz2", ImageFormat::BZ2},
        {"scan.tif.bz2", ImageFormat::BZ2},
        {"x.bz2.tif", ImageFormat::TIFF},
        {"photo.jpeg", ImageFormat::JPEG},
        {"m.png", ImageFormat::PNG},
        {"b.BMP", ImageFormat::BMP},
        {"g.pgm", ImageFormat::PNM},
        {"c.ppm", ImageFormat::PNM},
        {"d.pfm", ImageFormat::PNM},
        {"s.sgi", ImageFormat::SGI},
        {"e.exr", ImageFormat::EXR},
        {"r.CR2", ImageFormat::CR2},
        {"v.seq", ImageFormat::SEQ},
        {"", ImageFormat::None},
        {"tif", ImageFormat::None},
        {"dir.png/file", ImageFormat::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(imageFormatFromPath(c.path), c.format) << c.path;
    }
}

TEST(ImageFormat, FromTheFirstBytes) {
    // Pads with zeros to 16 bytes, the amount the recogniser asks for, so these cases exercise the
    // signatures and not the short-read path.
    auto head = [](std::string start) {
        start.resize(16, '\0');
        return start;
    };
    // The length is given because the literal holds zero bytes; without it the string would stop
    // after "II*". Offsets 8 to 11 hold 'C', 'R', 2 and 0.
    const std::string cr2("II*\0\x10\0\0\0CR\x02\0", 12);
    std::string tiffWithCr = cr2;
    // Changing byte 11 alone must turn the answer from CR2 into TIFF.
    tiffWithCr[11] = 1;
    struct Case {
        std::string bytes;
        int format;
    };
    // Near misses sit beside the matches: "PF" and "P2" differ from accepted PNM marks in the
    // second byte only, and "IM" mixes the two TIFF byte-order marks. The 11-byte "CR" case lacks
    // the last byte that CR2 needs and so falls back to TIFF.
    const Case cases[] = {
        {head("\xFF\xD8\xFF\xE1"), ImageFormat::JPEG},
        {head(cr2), ImageFormat::CR2},
        {head(tiffWithCr), ImageFormat::TIFF},
        {head(std::string("MM\0*\0\0\0\x08", 8)), ImageFormat::TIFF},
        {head("II"), ImageFormat::TIFF},  // version bytes are not examined
        {head("\x89PNG\r\n"), ImageFormat::PNG},
        {head("BM"), ImageFormat::BMP},
        {head("BZh91AY&SY"), ImageFormat::BZ2},
        {head("v/1\x01"), ImageFormat::EXR},
        {head("P5\n4 2\n255\n"), ImageFormat::PNM},
        {head("P6 1 1 255 "), ImageFormat::PNM},
        {head("Pf\n1 1\n-1\n"), ImageFormat::PNM},
        {head("PF\n1 1\n-1\n"), ImageFormat::None},
        {head("P2\n4 2\n255\n"), ImageFormat::None},
        {head("\x01\xDA\x01\x01"), ImageFormat::SGI},
        {head("\xED\xFE"), ImageFormat::SEQ},
        {head("IM"), ImageFormat::None},
        // Short streams are recognised from the bytes they have.
        {std::string("P5\n1 1\n255\n\x07", 12), ImageFormat::PNM},
        {std::string("II*\0\x10\0\0\0CR\x02", 11), ImageFormat::TIFF},
        {"\xFF\xD8", ImageFormat::JPEG},
        {"P", ImageFormat::None},
        {"", ImageFormat::None},
    };
    for (const Case& c : cases) {
        std::istringstream in(c.bytes);
        EXPECT_EQ(imageFormatFromStream(in), c.format) << c.bytes;
    }

    // The stream holds 20 bytes, so the 16-byte read succeeds in full. After a short read failbit
    // would be set and tellg would return -1.
    std::istringstream consumed(head("P5") + "rest");
    imageFormatFromStream(consumed);
    EXPECT_EQ(consumed.tellg(), 16);

    // The same bytes give PNM on a good stream, so None here comes from the stream's state.
    std::istringstream bad(head("P5"));
    bad.setstate(std::ios::badbit);
    EXPECT_EQ(imageFormatFromStream(bad), ImageFormat::None);
}

TEST(ImageFormat, FactoriesGiveCodecsOnlyForBuiltFormats) {
    // CR2, SGI and SEQ have readers only.
    const std::set<int> readers = {ImageFormat::JPEG, ImageFormat::TIFF, ImageFormat::PNG,
                                   ImageFormat::EXR,  ImageFormat::PNM,  ImageFormat::BMP,
                                   ImageFormat::SGI,  ImageFormat::SEQ,  ImageFormat::CR2};
    const std::set<int> writers = {ImageFormat::JPEG, ImageFormat::TIFF, ImageFormat::PNG,
                                   ImageFormat::EXR,  ImageFormat::PNM,  ImageFormat::BMP};
    // The range goes one past the codes at both ends, 0 to 10. Codes 0 (None) and 9 (BZ2) are in
    // neither set, so null is expected for them as well as for -1 and 11.
    for (int format = -1; format <= 11; ++format) {
        // The factories hand over ownership, and deleting through the base pointer works because
        // both interfaces have virtual destructors.
        std::unique_ptr<ImageReader> reader(createImageReader(format));
        std::unique_ptr<ImageWriter> writer(createImageWriter(format));
        EXPECT_EQ(reader != nullptr, readers.count(format) == 1) << format;
        EXPECT_EQ(writer != nullptr, writers.count(format) == 1) << format;
    }
}

// Neither object is opened, so the expectations describe the state straight after creation: frame
// 0 is the only one selectable, tile calls return false, and info is still empty.
TEST(ImageFormat, BaseFrameSelectionAndTilesOfASingleFrameCodec) {
    std::unique_ptr<ImageReader> reader(createImageReader(ImageFormat::PNM));
    EXPECT_EQ(reader->currentFrame(), 0);
    EXPECT_TRUE(reader->selectFrame(0));
    EXPECT_FALSE(reader->selectFrame(1));
    EXPECT_FALSE(reader->selectFrame(-1));
    std::unique_ptr<ImageWriter> writer(createImageWriter(ImageFormat::PNM));
    unsigned char tile[4] = {};
    EXPECT_FALSE(writer->writeTile(0, 0, tile));
    EXPECT_FALSE(reader->readTile(0, 0, tile));
    EXPECT_EQ(reader->info.width, 0u);
    EXPECT_TRUE(reader->info.properties.empty());
}

}  // namespace
