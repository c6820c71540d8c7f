/*
 * Exercises the gzip helpers and the container through string streams: what the writers put out,
 * the readers must give back, and a record that disagrees with its descriptor must be refused. The
 * round trip takes one container through five arrays of different kinds, read in the order they
 * were written because both sides move through the list one array at a time. The refusal test
 * writes a real header but builds the data record by hand, so that its fields can carry values the
 * writers would turn down.
 */
#include "foundation/array_container.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/progress.h"

namespace {

// Keeps each reported percentage, so that a test can count the reports and look at the last one.
struct Percent : ProgressCallback {
    std::vector<double> values;
    void progress(double p) override { values.push_back(p); }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

// valueType stays at its default 0; bits is 8 unless given, as it is for the word array.
ArrayDescriptor descriptor(const std::string& name, uint64_t count, uint32_t compression, uint32_t bits = 8) {
    ArrayDescriptor d;
    d.name = name;
    d.count = count;
    d.compression = compression;
    d.bits = bits;
    return d;
}

TEST(Gzip, RoundTripAndForeignInput) {
    std::string data(300000, '\0');
    // 7 and 251 share no factor, so the bytes run through all values from 0 to 250 before
    // repeating: index 35 gives 245, index 36 gives 252 % 251 = 1.
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>((i * 7) % 251);
    std::string packed, unpacked;
    ASSERT_TRUE(gzipCompress(data, packed));
    EXPECT_EQ(static_cast<unsigned char>(packed[0]), 0x1F);
    EXPECT_EQ(static_cast<unsigned char>(packed[1]), 0x8B);
    ASSERT_TRUE(gzipDecompress(packed, unpacked));
    EXPECT_EQ(unpacked, data);
    EXPECT_FALSE(gzipDecompress("x", unpacked));
    EXPECT_FALSE(gzipDecompress("PK\3\4", unpacked));
    // The refused calls must also have cleared the 300000 bytes left by the round trip.
    EXPECT_TRUE(unpacked.empty());
    ASSERT_TRUE(gzipCompress("", packed));
    // Empty input still packs to a stream with the two magic bytes, or this call would return
    // false.
    ASSERT_TRUE(gzipDecompress(packed, unpacked));
    EXPECT_TRUE(unpacked.empty());
}

TEST(ArrayContainer, ArraysRoundTripInOrder) {
    ArrayContainer out;
    out.depth = 11;
    out.origin[1] = -2.5;
    out.boxMax[2] = 9;
    const std::string big(10485760 + 3, 'q');
    const std::string small("abcabcabc");
    out.arrays = {descriptor("big", big.size(), 0), descriptor("", 0, 0),
                  descriptor("zipped", small.size(), 1), descriptor("empty zipped", 0, 1),
                  descriptor("words", 3, 0, 32)};
    std::stringstream stream;
    ASSERT_TRUE(writeContainerHeader(out, stream));
    ASSERT_TRUE(writeByteArray(out, big, stream));
    ASSERT_TRUE(writeByteArray(out, "", stream));
    ASSERT_TRUE(writeByteArray(out, small, stream));
    ASSERT_TRUE(writeByteArray(out, "", stream));
    ASSERT_TRUE(writeWordArray(out, {1, 2, 0xFFFFFFFF}, stream));
    EXPECT_FALSE(writeByteArray(out, "", stream));  // more arrays than listed

    // A string stream keeps separate read and write positions, so reading starts at the header
    // without a rewind.
    ArrayContainer in;
    ASSERT_TRUE(readContainerHeader(in, stream));
    EXPECT_EQ(in.depth, 11u);
    EXPECT_EQ(in.origin[1], -2.5);
    EXPECT_EQ(in.boxMax[2], 9);
    ASSERT_EQ(in.arrays.size(), 5u);
    EXPECT_EQ(in.arrays[2].name, "zipped");
    EXPECT_EQ(in.arrays[1].name, "");
    std::string bytes;
    Percent progress;
    ASSERT_TRUE(readByteArray(in, bytes, stream, &progress));
    EXPECT_EQ(bytes, big);
    EXPECT_EQ(progress.values.size(), 2u);  // one 10 MiB piece and the rest
    EXPECT_EQ(progress.values.back(), 100);
    ASSERT_TRUE(readByteArray(in, bytes, stream, nullptr));
    EXPECT_TRUE(bytes.empty());
    ASSERT_TRUE(readByteArray(in, bytes, stream, nullptr));
    EXPECT_EQ(bytes, small);
    ASSERT_TRUE(readByteArray(in, bytes, stream, nullptr));
    EXPECT_TRUE(bytes.empty());
    std::vector<uint32_t> words;
    ASSERT_TRUE(readWordArray(in, words, stream, nullptr));
    EXPECT_EQ(words, (std::vector<uint32_t>{1, 2, 0xFFFFFFFF}));
    EXPECT_FALSE(readByteArray(in, bytes, stream, nullptr));
}

std::string gzipOf(const std::string& bytes) {
    std::string packed;
    gzipCompress(bytes, packed);
    return packed;
}

TEST(ArrayContainer, RecordsThatDisagreeAreRefused) {
    ArrayContainer c;
    c.arrays = {descriptor("a", 4, 2)};
    std::stringstream s;
    writeContainerHeader(c, s);
    // Four bytes match the count, so the length is no reason to refuse here.
    EXPECT_FALSE(writeByteArray(c, "abcd", s));  // compression 2
    c.arrays = {descriptor("a", 4, 1)};
    EXPECT_FALSE(writeWordArray(c, {1, 2, 3, 4}, s));  // words are never compressed
    EXPECT_FALSE(writeByteArray(c, "abc", s));         // length against the count

    // A compressed payload must be one whole gzip stream, even for an empty array.
    const auto written = [](uint64_t count, uint32_t compression, const std::string& payload,
                            uint64_t length) {
        ArrayContainer w;
        w.arrays = {descriptor("a", count, compression)};
        std::stringstream out;
        writeContainerHeader(w, out);
        std::string bytes = out.str();
        // Set by offset: magic at 0, size at 8, bits at 20, count at 24, compression at 32,
        // payload length at 36. The rest stays zero, including the zero word at 4. The copies use
        // the host's byte order, so the test needs a little-endian machine.
        char record[60] = {};
        const uint32_t magic = 0x0605434F;
        // The size covers record and payload, 63 for three bytes; length is passed apart from
        // payload so that it can claim more than is there.
        const uint64_t size = 60 + length;
        std::memcpy(record, &magic, 4);
        std::memcpy(record + 8, &size, 8);
        std::memcpy(record + 24, &count, 8);
        const uint32_t bits = 8;
        std::memcpy(record + 20, &bits, 4);
        std::memcpy(record + 32, &compression, 4);
        std::memcpy(record + 36, &length, 8);
        return bytes + std::string(record, 60) + payload;
    };
    // Cut to 12 bytes, a gzip stream keeps its ten-byte header and two bytes of data, so the magic
    // still passes.
    const struct {
        const char* what;
        std::string file;
        bool ok;
    } cases[] = {
        {"plain", written(3, 0, "xyz", 3), true},
        {"not gzip", written(3, 1, "xyz", 3), false},
        {"not gzip, nothing wanted", written(0, 1, "xyz", 3), false},
        {"gzip", written(3, 1, gzipOf("xyz"), gzipOf("xyz").size()), true},
        {"empty gzip", written(0, 1, gzipOf(""), gzipOf("").size()), true},
        {"gzip with a byte after it", written(3, 1, gzipOf("xyz") + "!", gzipOf("xyz").size() + 1), false},
        {"gzip cut short", written(3, 1, gzipOf("xyz").substr(0, 12), 12), false},
        {"length beyond the stream", written(3, 0, "xyz", uint64_t(1) << 50), false},
        {"short payload", written(4, 0, "xyz", 4), false},
    };
    for (const auto& k : cases) {
        std::istringstream in(k.file);
        ArrayContainer r;
        // The header is sound in each case, so a refusal must come from the data record.
        ASSERT_TRUE(readContainerHeader(r, in)) << k.what;
        std::string bytes;
        EXPECT_EQ(readByteArray(r, bytes, in, nullptr), k.ok) << k.what;
    }
}

}  // namespace
