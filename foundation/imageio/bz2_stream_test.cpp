/*
 * Compresses generated data in memory with libbz2 and reads it back through bz2istream, or through
 * bz2inbuf directly where put-back or constructor checks matter. The cases cover parameter errors,
 * where the data ends, unusable sources, positioning, refills and custom allocation.
 */
#include "foundation/imageio/bz2_stream.h"

#include <bzlib.h>
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>

namespace {

std::string compress(const std::string& text) {
    // libbz2 asks for room for the input plus 1% and 600 bytes; this size covers that, and the
    // resize below trims the unused tail.
    std::string out(text.size() + text.size() / 100 + 700, '\0');
    unsigned int size = static_cast<unsigned int>(out.size());
    const int rc = BZ2_bzBuffToBuffCompress(&out[0], &size, const_cast<char*>(text.data()),
                                            static_cast<unsigned int>(text.size()), 9, 0, 0);
    EXPECT_EQ(rc, BZ_OK);
    out.resize(size);
    return out;
}

std::string sample(size_t size) {
    std::string text(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        // The i / 13 term breaks the 256-byte period that the product alone would have, so lost or
        // repeated pieces show up.
        text[i] = static_cast<char>((i * 7919 + i / 13) & 0xFF);
    }
    return text;
}

std::string readAll(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Bz2Stream, ParameterErrorsInCheckOrder) {
    std::stringbuf source;
    struct Case {
        int verbosity;
        size_t buffer, input, putback;
        const char* message;
    };
    // Each row but the last also breaks a later rule, so the message proves the order: with buffer
    // 10, input 0 and put-back 20, the input error wins.
    const Case cases[] = {
        {5, 0, 0, 0, "Verbosity level out of range."},
        {0, 0, 0, 0, "Stream buffer size must be positive."},
        {0, 10, 0, 20, "Input buffer size must be positive."},
        {0, 64, 1, 64, "The maximum size of the putback area must be less than the stream size."},
    };
    for (const Case& c : cases) {
        try {
            bz2inbuf buf(&source, c.verbosity, 0, nullptr, nullptr, nullptr, c.buffer, c.input, c.putback);
            ADD_FAILURE() << "accepted " << c.message;
        } catch (const std::range_error& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // 65 against 64 is the tightest accepted pair, leaving one byte per refill.
    EXPECT_NO_THROW(bz2inbuf(&source, 4, 1, nullptr, nullptr, nullptr, 65, 1, 64));
    EXPECT_THROW(bz2istream(&source, 9), std::range_error);
}

TEST(Bz2Stream, DecompressesOnlyTheFirstStream) {
    const std::string first = sample(5000);
    std::istringstream source(compress(first) + compress("second stream"));
    bz2istream in(source.rdbuf());
    EXPECT_EQ(readAll(in), first);
    // The iterators in readAll work on the buffer and set no stream flags, so this get() asks
    // underflow() again after the end.
    EXPECT_EQ(in.get(), std::char_traits<char>::eof());
}

TEST(Bz2Stream, EmptyTruncatedAndCorruptSourcesEndTheStream) {
    std::istringstream empty("");
    bz2istream fromEmpty(empty.rdbuf());
    EXPECT_EQ(fromEmpty.get(), std::char_traits<char>::eof());

    const std::string text = sample(20000);
    const std::string packed = compress(text);
    std::istringstream truncated(packed.substr(0, packed.size() / 2));
    bz2istream fromTruncated(truncated.rdbuf());
    const std::string part = readAll(fromTruncated);
    // How much comes out before the cut depends on libbz2's blocks, so the test asks just for a
    // correct, shorter prefix.
    EXPECT_LT(part.size(), text.size());
    EXPECT_EQ(part, text.substr(0, part.size()));

    std::string corrupt = packed;
    // Byte 4 follows the four-byte stream header, so the first block marker is damaged.
    corrupt[4] ^= 0x55;
    std::istringstream bad(corrupt);
    bz2istream fromBad(bad.rdbuf());
    EXPECT_LT(readAll(fromBad).size(), text.size());

    bz2istream fromNothing(nullptr);
    EXPECT_EQ(fromNothing.get(), std::char_traits<char>::eof());
}

TEST(Bz2Stream, NoPositioning) {
    std::istringstream source(compress("abc"));
    bz2istream in(source.rdbuf());
    EXPECT_EQ(in.tellg(), std::streampos(-1));
}

// With a 70-byte buffer and 64 bytes of put-back, each refill delivers at most 6 bytes, so the
// put-back area after a refill holds what the previous read areas delivered, up to 64 bytes.
TEST(Bz2Stream, PutBackAfterARefillIsLimitedTo64) {
    const std::string text = sample(400);
    std::istringstream source(compress(text));
    bz2inbuf buf(source.rdbuf(), 0, 0, nullptr, nullptr, nullptr, 70, 1024, 64);
    auto putBackCount = [&buf] {
        int n = 0;
        // Steps back to the start of the area, then forward by the same count, so the read
        // position ends unchanged.
        while (buf.sungetc() != std::char_traits<char>::eof()) {
            ++n;
        }
        for (int i = 0; i < n; ++i) {
            buf.sbumpc();
        }
        return n;
    };
    size_t consumed = 0;
    int refills = 0;
    while (consumed < 300) {
        // Drain the read area, then force a refill without consuming anything.
        while (buf.in_avail() > 0) {
            ASSERT_EQ(static_cast<char>(buf.sbumpc()), text[consumed]);
            ++consumed;
        }
        // sgetc() refills without advancing. At the first refill consumed is 0 and nothing can be
        // put back; full 6-byte refills then allow 6, 12 and so on up to 64.
        ASSERT_NE(buf.sgetc(), std::char_traits<char>::eof());
        ++refills;
        EXPECT_EQ(putBackCount(), static_cast<int>(std::min<size_t>(64, consumed))) << consumed;
    }
    EXPECT_GT(refills, 40);
}

TEST(Bz2Stream, CustomAllocatorIsUsed) {
    struct Counter {
        int allocations = 0;
    } counter;
    auto alloc = [](void* opaque, int n, int m) -> void* {
        ++static_cast<Counter*>(opaque)->allocations;
        return ::operator new(static_cast<size_t>(n) * static_cast<size_t>(m));
    };
    auto release = [](void*, void* p) { ::operator delete(p); };
    const std::string text = sample(3000);
    std::istringstream source(compress(text));
    {
        // The inner block destroys the stream while counter still exists, since closing the
        // decompressor calls release.
        bz2istream in(source.rdbuf(), 0, 1, alloc, release, &counter, 1024, 1024, 64);
        EXPECT_EQ(readAll(in), text);
    }
    EXPECT_GT(counter.allocations, 0);
}

}  // namespace
