/*
 * Builds sequence files from formulas and checks what ImageReaderSEQ and the generic loaders
 * return for them. A SeqFile computes the byte at a given position, so its pixel() also supplies
 * the expected values. Small files are turned into strings with bytes() and read through string or
 * file streams; the large one and the one that changes while open go through VirtualSeqBuf, which
 * asks the SeqFile for bytes at each refill. The tests then open a reader, select frames, read
 * rows and look at the DateTime property, with refused headers, cut files and failed selections
 * among the cases.
 */
#include "foundation/imageio/seq.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "foundation/image_properties.h"
#include "foundation/imageio/image_io.h"
#include "foundation/raw/demosaic.h"

namespace {

// A sequence file described by its header fields; every byte of it is computed, so a file far
// larger than memory can be served by a virtual stream.
struct SeqFile {
    // The defaults describe three frames of 40 bytes: 24 bytes of rows, 2 of padding, 8 of time
    // stamp and 6 more up to the stride. No field is derived from another, so a test that changes
    // the dimensions has to set imageSize and frameStride to match.
    uint32_t width = 6;
    uint32_t height = 4;
    uint32_t depth = 8;
    uint32_t format = 100;
    uint32_t imageSize = 6 * 4 + 2;  // a little padding behind the rows
    uint32_t frameCount = 3;
    uint32_t frameStride = 6 * 4 + 2 + 8 + 6;
    uint32_t magic = 0xFEED;
    uint32_t headerSize = 1024;
    int generation = 0;  // changes every pixel, to tell a re-read from a cached frame
    // Frame 1 is stamped 1000 seconds (00:16:40) and frame 2 is stamped 2000 seconds (00:33:20),
    // which tests below expect as text.
    std::function<uint32_t(uint64_t)> seconds = [](uint64_t frame) { return uint32_t(1000 * frame); };

    uint64_t cut = UINT64_MAX;  // length of a truncated file

    // Computed in 64 bits so that files past 4 GiB do not wrap. The default file has 1024 + 3 * 40
    // = 1144 bytes unless cut is smaller.
    uint64_t size() const { return std::min(cut, 1024 + uint64_t(frameCount) * frameStride); }

    // Only the low byte is kept: frame 1, offset 12 gives 31 + 84 = 115, and 216 once generation
    // is 1. Neighbouring frames and offsets differ, so a row taken from the wrong place shows up.
    unsigned char pixel(uint64_t frame, uint64_t offset) const {
        return static_cast<unsigned char>(frame * 31 + offset * 7 + generation * 101);
    }

    // Fields are four bytes each, least significant byte first: magic 0xFEED gives 0xED at
    // position 0 and 0xFE at position 1.
    unsigned char headerByte(uint64_t p) const {
        const std::pair<uint64_t, uint32_t> fields[] = {
            {0, magic},       {32, headerSize}, {548, width},      {552, height},      {556, depth},
            {564, imageSize}, {568, format},    {572, frameCount}, {580, frameStride},
        };
        for (const auto& f : fields) {
            if (p >= f.first && p < f.first + 4) {
                return static_cast<unsigned char>(f.second >> (8 * (p - f.first)));
            }
        }
        return 0xA5;  // bytes the reader must ignore
    }

    unsigned char byteAt(uint64_t p) const {
        if (p < 1024) {
            return headerByte(p);
        }
        // A stride of 0 never reaches this division: size() is then at most 1024 and the callers
        // stop at size(), so p stays inside the header.
        const uint64_t frame = (p - 1024) / frameStride;
        const uint64_t offset = (p - 1024) % frameStride;
        if (offset < imageSize) {
            return pixel(frame, offset);
        }
        // Widened before the addition, because an imageSize of 0xFFFFFFFF plus 4 would wrap to 3
        // in 32 bits.
        if (offset < uint64_t(imageSize) + 4) {
            return static_cast<unsigned char>(seconds(frame) >> (8 * (offset - imageSize)));
        }
        return offset < uint64_t(imageSize) + 8 ? 0x11 : 0;  // sub-second fields, then padding
    }

    // Holds the whole file in memory, so a SeqFile with a huge frameCount or frameStride needs cut
    // set before the call.
    std::string bytes() const {
        std::string out(size(), '\0');
        for (uint64_t p = 0; p < out.size(); ++p) {
            out[p] = static_cast<char>(byteAt(p));
        }
        return out;
    }
};

// Seekable read-only stream buffer over a SeqFile, whatever its size.
class VirtualSeqBuf : public std::streambuf {
public:
    // Keeps a reference: the SeqFile must outlive the buffer, and a change made to it shows at the
    // next refill.
    explicit VirtualSeqBuf(const SeqFile& file) : file_(file) {}

protected:
    // Moves start_ past the bytes already consumed, then computes up to 4096 more from there. At
    // the end of the file the get area is emptied, so a repeated call does not add the same bytes
    // to start_ again.
    int_type underflow() override {
        start_ += static_cast<uint64_t>(gptr() - eback());
        if (start_ >= file_.size()) {
            setg(buffer_, buffer_, buffer_);
            return traits_type::eof();
        }
        const uint64_t n = std::min<uint64_t>(sizeof(buffer_), file_.size() - start_);
        for (uint64_t i = 0; i < n; ++i) {
            buffer_[i] = static_cast<char>(file_.byteAt(start_ + i));
        }
        setg(buffer_, buffer_, buffer_ + n);
        return traits_type::to_int_type(buffer_[0]);
    }

    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        // The current position is the start of the buffered piece plus what has been consumed of
        // it. An offset of 0 from the end gives the file's length, which is how a reader can learn
        // it.
        const int64_t here = static_cast<int64_t>(start_ + (gptr() - eback()));
        const int64_t origin = dir == std::ios_base::beg   ? 0
                               : dir == std::ios_base::cur ? here
                                                           : static_cast<int64_t>(file_.size());
        return seekpos(pos_type(origin + off), std::ios_base::in);
    }

    // Accepts positions from 0 up to and including the file's length; for others the state stays
    // as it was. Emptying the get area sends the next read to underflow() even when the target was
    // already buffered, so a read after a seek sees the SeqFile as it is now.
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
        const int64_t p = static_cast<int64_t>(pos);
        if (p < 0 || static_cast<uint64_t>(p) > file_.size()) {
            return pos_type(off_type(-1));
        }
        start_ = static_cast<uint64_t>(p);
        setg(buffer_, buffer_, buffer_);
        return pos;
    }

private:
    const SeqFile& file_;
    uint64_t start_ = 0;  // file position of eback()
    char buffer_[4096];
};

std::string dateTime(const ImageInfo& info) {
    return imageProperty(info.properties, ImageKey::DateTime, TypedValue()).toString();
}

TEST(ImageReaderSEQ, MonochromeFramesLoadWithTheirTimeStamps) {
    SeqFile file;
    file.seconds = [](uint64_t frame) {
        // The last second of a day, both sides of midnight before 29 February 2000, and the
        // largest 32-bit value, which would fall before 1970 if read as signed. The table has five
        // entries, so frameCount must not exceed 5.
        const uint32_t stamps[] = {0, 86399, 951782399, 951782400, 4294967295u};
        return stamps[frame];
    };
    file.frameCount = 5;
    const std::string bytes = file.bytes();

    std::istringstream in(bytes);
    std::vector<ImageInfo> infos;
    // No format is named, so this also checks that the stream is recognised by its content.
    ASSERT_TRUE(readImageFrameInfos(in, ImageFormat::None, infos));
    const char* expected[] = {"1970:01:01 00:00:00", "1970:01:01 23:59:59", "2000:02:28 23:59:59",
                              "2000:02:29 00:00:00", "2106:02:07 06:28:15"};
    ASSERT_EQ(infos.size(), 5u);
    for (size_t i = 0; i < infos.size(); ++i) {
        EXPECT_EQ(dateTime(infos[i]), expected[i]) << i;
        EXPECT_EQ(infos[i].width, 6u);
        EXPECT_EQ(infos[i].height, 4u);
        EXPECT_EQ(infos[i].channels, 1);
        EXPECT_EQ(infos[i].sampleType, SampleType::UInt8);
        EXPECT_EQ(channelLayoutOf(infos[i]).intensity, 0);
    }

    for (int frame : {3, 0}) {
        // A new stream for each load, and a late frame before the first, so neither load can lean
        // on the other's position.
        std::istringstream again(bytes);
        std::unique_ptr<image<unsigned char>> img(
            loadImage<unsigned char>(again, ImageFormat::None, ChannelLayout(), frame));
        ASSERT_TRUE(img);
        ASSERT_EQ(img->channels, 1);
        for (uint64_t y = 0; y < 4; ++y) {
            for (uint64_t x = 0; x < 6; ++x) {
                // Rows are packed without gaps; the 2 padding bytes come only after the last row.
                // Pixel (x, y) therefore sits at offset y * 6 + x of the frame.
                ASSERT_EQ(img->row(y)[x], file.pixel(frame, y * 6 + x)) << x << "," << y;
            }
        }
        EXPECT_EQ(imageProperty(img->properties, ImageKey::DateTime, TypedValue()).toString(),
                  expected[frame]);
    }
}

TEST(ImageReaderSEQ, BayerFramesAreDemosaicedGreenRedOverBlueGreen) {
    SeqFile file;
    file.format = 101;
    file.width = 5;
    file.height = 4;
    // 5 x 4 samples with no padding, and a stride that leaves exactly 8 bytes for the stamp. The
    // odd width makes the colour pattern end in mid-pair.
    file.imageSize = 20;
    file.frameStride = 28;
    file.frameCount = 2;
    const std::string bytes = file.bytes();
    std::istringstream in(bytes);
    ImageReaderSEQ reader;
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    EXPECT_EQ(reader.formatName(), "seq");
    EXPECT_EQ(reader.info.channels, 3);
    const ChannelLayout layout = channelLayoutOf(reader.info);
    EXPECT_EQ(layout.red, 0);
    EXPECT_EQ(layout.green, 1);
    EXPECT_EQ(layout.blue, 2);

    ASSERT_TRUE(reader.selectFrame(1));
    std::vector<unsigned char> mosaic(20);
    for (uint64_t i = 0; i < 20; ++i) {
        mosaic[i] = file.pixel(1, i);
    }
    // Rows in any order.
    for (int y : {3, 0, 2, 1}) {
        unsigned char row[5 * 3];
        unsigned char expected[5 * 3];
        ASSERT_TRUE(reader.readRow(y, row));
        // The expected row comes from the same demosaicing routine run on the mosaic rebuilt
        // above. This checks which bytes and which row the reader passes on, while the check for
        // row 0 pins the pattern independently.
        demosaicBayerRow(mosaic.data(), 5, 4, 1, expected, y);
        EXPECT_EQ(0, std::memcmp(row, expected, sizeof(row))) << "row " << y;
        if (y == 0) {
            // Index 3 is the red byte of the second pixel, at 3 bytes per pixel. A red photosite
            // keeps its own sample, here 31 + 7 = 38.
            EXPECT_EQ(row[3], mosaic[1]);  // pixel (1, 0) is a red photosite
        }
    }
    unsigned char tile[16];
    // Even with a frame selected the reader serves rows only.
    EXPECT_FALSE(reader.readTile(0, 0, tile));
}

TEST(ImageReaderSEQ, FramesBeyondFourGibibytesAreReachedWithoutWrapping) {
    SeqFile file;
    file.width = 640;
    file.height = 480;
    file.imageSize = 307200;
    file.frameStride = 307712;
    file.frameCount = 20000;
    file.seconds = [](uint64_t frame) { return uint32_t(frame * 3600); };
    // The file is about 6 GB and is never held in memory. Frame 13958 starts at 1024 + 13958 *
    // 307712 = 4295045120; cut to 32 bits that would be 77824, a place inside frame 0.
    VirtualSeqBuf buf(file);
    std::istream in(&buf);
    ImageReaderSEQ reader;
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    EXPECT_EQ(reader.currentFrame(), -1);

    // Frame 13958 is the first to start past 2^32; 19999 ends near 6 GB.
    for (int frame : {13958, 19999, 2}) {
        ASSERT_TRUE(reader.selectFrame(frame));
        EXPECT_EQ(reader.currentFrame(), frame);
        std::vector<unsigned char> row(640);
        // The last row, so the offset within the frame (479 * 640) is added to the large frame
        // start as well.
        ASSERT_TRUE(reader.readRow(479, row.data()));
        for (uint64_t x = 0; x < 640; x += 97) {
            ASSERT_EQ(row[x], file.pixel(frame, 479 * 640 + x)) << "frame " << frame << " x " << x;
        }
    }
    // Frame 2's stamp sits at 1024 + 2 * 307712 + 307200: 2 * 3600 seconds.
    EXPECT_EQ(dateTime(reader.info), "1970:01:01 02:00:00");
    // 20000 is one past the last frame; the refusal leaves frame 2 selected.
    EXPECT_FALSE(reader.selectFrame(20000));
    EXPECT_EQ(reader.currentFrame(), 2);
}

TEST(ImageReaderSEQ, FrameDataIsReadOncePerSelection) {
    SeqFile file;
    VirtualSeqBuf buf(file);
    std::istream in(&buf);
    ImageReaderSEQ reader;
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    ASSERT_TRUE(reader.selectFrame(1));
    unsigned char row[6];
    // Loads all of frame 1, although only row 0 is asked for.
    ASSERT_TRUE(reader.readRow(0, row));
    EXPECT_EQ(row[0], file.pixel(1, 0));

    // The file changes underneath: rows and the stamp of the same selection come from memory...
    file.generation = 1;
    file.seconds = [](uint64_t) { return uint32_t(60); };
    ASSERT_TRUE(reader.selectFrame(1));
    // Row 2 was not requested before the change. Since a seek empties the stream buffer, a fresh
    // read would give 216 here instead of the old 115.
    ASSERT_TRUE(reader.readRow(2, row));
    EXPECT_EQ(row[0], SeqFile().pixel(1, 12));
    // 1000 seconds, the stamp from before the change, although the same frame was selected again.
    EXPECT_EQ(dateTime(reader.info), "1970:01:01 00:16:40");

    // ...and a new selection reads both again.
    ASSERT_TRUE(reader.selectFrame(0));
    // The detour through frame 0 is needed, because selecting the frame that is already selected
    // keeps what is in memory.
    ASSERT_TRUE(reader.selectFrame(1));
    ASSERT_TRUE(reader.readRow(2, row));
    EXPECT_EQ(row[0], file.pixel(1, 12));
    EXPECT_EQ(dateTime(reader.info), "1970:01:01 00:01:00");
}

TEST(ImageReaderSEQ, HostileHeadersAreRefusedAtOpen) {
    struct Case {
        const char* what;
        // Changes one property of a valid file; lambdas without captures convert to this pointer
        // type.
        void (*spoil)(SeqFile&);
    };
    const Case cases[] = {
        {"wrong magic", [](SeqFile& f) { f.magic = 0xFEEE; }},
        {"magic with high bytes", [](SeqFile& f) { f.magic = 0x1FEED; }},
        {"header size", [](SeqFile& f) { f.headerSize = 1023; }},
        {"16-bit samples", [](SeqFile& f) { f.depth = 16; }},
        {"unknown format", [](SeqFile& f) { f.format = 200; }},
        {"zero width", [](SeqFile& f) { f.width = 0; }},
        {"zero height", [](SeqFile& f) { f.height = 0; }},
        {"image size below the rows", [](SeqFile& f) { f.imageSize = 6 * 4 - 1; }},
        {"width beyond int",
         [](SeqFile& f) {
             // The image size is raised too, so that it covers the 0x80000000 bytes of the row and
             // the width itself is the reason for the refusal.
             f.width = 0x80000000u;
             f.height = 1;
             f.imageSize = 0xFFFFFFFFu;
         }},
        {"size product wraps 32 bits",
         [](SeqFile& f) {
             // 0x10000 * 0x10001 is 0x100010000, whose low 32 bits equal the image size given
             // here. A product taken in 32 bits would let the header through.
             f.width = 0x10000;
             f.height = 0x10001;
             f.imageSize = 0x10000;
         }},
    };
    for (const Case& c : cases) {
        SeqFile file;
        c.spoil(file);
        // With several frames, a stride of 40 below the enlarged image sizes would be a reason for
        // refusal of its own and hide the check under test.
        file.frameCount = 1;
        const std::string bytes = file.bytes().substr(0, 2048);
        std::istringstream in(bytes);
        ImageReaderSEQ reader;
        EXPECT_FALSE(reader.open(in, ImageProperties())) << c.what;
        // A refused open must leave the reader without frames or rows, not half set up.
        EXPECT_FALSE(reader.selectFrame(0)) << c.what;
        unsigned char row[16];
        EXPECT_FALSE(reader.readRow(0, row)) << c.what;
    }

    // A header cut short.
    const std::string bytes = SeqFile().bytes().substr(0, 1000);
    // The named fields all end before byte 584, so they are complete here; the header is refused
    // because fewer than 1024 bytes can be read.
    std::istringstream in(bytes);
    ImageReaderSEQ reader;
    EXPECT_FALSE(reader.open(in, ImageProperties()));
}

// A header claiming billions of frames offers those that start within the file; frames that
// would overlap are refused.
TEST(ImageReaderSEQ, FramesAreThoseThatStartWithinTheFile) {
    SeqFile file;
    file.frameCount = 4000000000u;
    struct Case {
        uint64_t length;
        size_t frames;
    };
    const Case cases[] = {
        {1024 + 2 * uint64_t(file.frameStride) + 1, 3},
        {1024 + 2 * uint64_t(file.frameStride), 3},  // frame 2 starts at the very end
        {1024 + 2 * uint64_t(file.frameStride) - 1, 2},
        {1024, 1},
    };
    // A file stream, unlike a string stream, seeks past its end without failing.
    const std::string path =
        (std::filesystem::temp_directory_path() / ("lumak_seq_test_" + std::to_string(::getpid()) + ".seq"))
            .string();
    for (const Case& c : cases) {
        // Set before bytes() runs: without it the file would be 4000000000 * 40 bytes long. The
        // three lengths around 1104 lie one byte past, at and one byte before the start of frame
        // 2.
        file.cut = c.length;
        // The temporary stream is destroyed at the end of this statement, which flushes the file
        // before it is opened for reading.
        std::ofstream(path, std::ios::binary) << file.bytes();
        std::ifstream in(path, std::ios::binary);
        ImageReaderSEQ reader;
        ASSERT_TRUE(reader.open(in, ImageProperties())) << c.length;
        // The last offered frame can be selected and the next cannot, which together pin the
        // count. Selection needs no pixel data, so frame 2 counts even when the file ends where it
        // starts.
        EXPECT_TRUE(reader.selectFrame(static_cast<int>(c.frames) - 1)) << c.length;
        EXPECT_FALSE(reader.selectFrame(static_cast<int>(c.frames))) << c.length;
    }
    std::filesystem::remove(path);

    file.cut = UINT64_MAX;
    file.frameCount = 3;
    // A stride of 26 equals the image size and is accepted, with frames back to back and no room
    // for stamps. With 25 each frame would begin inside the one before, and with 0 they would all
    // coincide.
    for (uint32_t stride : {file.imageSize, file.imageSize - 1, 0u}) {
        file.frameStride = stride;
        std::istringstream in(file.bytes());
        ImageReaderSEQ reader;
        EXPECT_EQ(reader.open(in, ImageProperties()), stride == file.imageSize) << stride;
    }
}

TEST(ImageReaderSEQ, ShortFramesFailTheReadAndMissingStampsReadAsZero) {
    SeqFile file;
    // 123456 seconds is one day (86400) plus 37056, or 10:17:36 on 2 January 1970.
    file.seconds = [](uint64_t) { return uint32_t(123456); };
    struct Case {
        const char* what;
        size_t keep;  // bytes of the file that remain
        bool rowsRead;
        const char* stamp;
    };
    // Frame 1 starts at byte 1064. The cases keep 34, 28, 25 and 0 bytes of it, against 26 of
    // image data followed by a 4-byte seconds field.
    const uint64_t frame1 = 1024 + file.frameStride;
    const Case cases[] = {
        {"whole frame", frame1 + file.imageSize + 8, true, "1970:01:02 10:17:36"},
        {"stamp cut short", frame1 + file.imageSize + 2, true, "1970:01:01 00:00:00"},
        {"data cut short", frame1 + file.imageSize - 1, false, "1970:01:01 00:00:00"},
        {"nothing of the frame", frame1, false, "1970:01:01 00:00:00"},
    };
    for (const Case& c : cases) {
        const std::string bytes = file.bytes().substr(0, c.keep);
        std::istringstream in(bytes);
        ImageReaderSEQ reader;
        ASSERT_TRUE(reader.open(in, ImageProperties())) << c.what;
        // Selection succeeds in each case, even with nothing of the frame left; the missing data
        // shows only when a row is read.
        ASSERT_TRUE(reader.selectFrame(1)) << c.what;
        EXPECT_EQ(dateTime(reader.info), c.stamp) << c.what;
        unsigned char row[6];
        // With 25 bytes kept, the four rows are complete and just one padding byte is missing. The
        // read still fails, because the frame is loaded as a whole, imageSize bytes at once.
        EXPECT_EQ(reader.readRow(3, row), c.rowsRead) << c.what;
        EXPECT_FALSE(reader.readRow(4, row)) << c.what;
        EXPECT_FALSE(reader.readRow(-1, row)) << c.what;
    }

    // A frame claiming 4 GiB of data in a short file fails at the end of the data.
    SeqFile huge;
    // Image size and stride agree and there is one frame, so the header is accepted. Only 3072
    // bytes of data follow it, and the stamp's position lies far past the end.
    huge.imageSize = 0xFFFFFFFFu;
    huge.frameStride = 0xFFFFFFFFu;
    huge.frameCount = 1;
    huge.cut = 4096;
    const std::string bytes = huge.bytes();
    std::istringstream in(bytes);
    ImageReaderSEQ reader;
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    ASSERT_TRUE(reader.selectFrame(0));
    unsigned char row[6];
    EXPECT_FALSE(reader.readRow(0, row));
}

TEST(ImageReaderSEQ, SelectionOutsideTheFramesKeepsThePreviousOne) {
    SeqFile file;
    const std::string bytes = file.bytes();
    std::istringstream in(bytes);
    ImageReaderSEQ reader;
    ASSERT_TRUE(reader.open(in, ImageProperties()));
    EXPECT_EQ(reader.currentFrame(), -1);
    // Before any selection the rows are frame 0's.
    unsigned char row[6];
    // Rows can be read without a selection; the expected byte is 6 * 7 = 42.
    ASSERT_TRUE(reader.readRow(1, row));
    EXPECT_EQ(row[0], file.pixel(0, 6));
    ASSERT_TRUE(reader.selectFrame(2));
    // One past the last frame, then a negative index: both fail and must leave the number, stamp
    // and rows of frame 2 in place.
    EXPECT_FALSE(reader.selectFrame(3));
    EXPECT_FALSE(reader.selectFrame(-1));
    EXPECT_EQ(reader.currentFrame(), 2);
    EXPECT_EQ(dateTime(reader.info), "1970:01:01 00:33:20");
    ASSERT_TRUE(reader.readRow(1, row));
    EXPECT_EQ(row[0], file.pixel(2, 6));
    EXPECT_TRUE(reader.close());
    EXPECT_EQ(reader.currentFrame(), -1);
    // After close() no frame is left to select, although the stream still exists.
    EXPECT_FALSE(reader.selectFrame(0));

    SeqFile empty;
    empty.frameCount = 0;
    const std::string none = empty.bytes();
    std::istringstream in2(none);
    // Reuses the closed reader on a new stream. A file of no frames is valid to open but has
    // nothing to select.
    ASSERT_TRUE(reader.open(in2, ImageProperties()));
    EXPECT_FALSE(reader.selectFrame(0));
}

}  // namespace
