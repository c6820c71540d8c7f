/*
 * Checks the decoder by round trip: an encoder built here turns chosen samples into a lossless
 * JPEG stream, and decoding must give back the same samples. A test sets the shape fields of a
 * Stream, fills its lines by hand or with fillRandom, calls encode and passes the bytes to
 * decodesExactly. The shape has to be settled before the lines are filled, because it fixes their
 * size and value range. Other tests damage a good stream and expect either refusal by create or
 * rows that still come back without reading past the data.
 */
#include "foundation/raw/lossless_jpeg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Code lengths of difference categories 0..16; two different codes so that a table mix-up shows.
const std::vector<int> kLengthsA = {2, 3, 3, 3, 3, 5, 5, 5, 5, 7, 7, 7, 7, 7, 7, 7, 7};
// The longest code is 7 bits in the first set and 15 in this one, so the decoder's lookup tables
// get 128 and 32768 slots. Both sets leave some bit patterns unassigned.
const std::vector<int> kLengthsB = {3, 2, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15};

struct Code {
    uint32_t bits = 0;
    int length = 0;
};

// Canonical codes in the order a DHT segment lists them (by length, then by symbol).
std::vector<Code> canonicalCodes(const std::vector<int>& lengths) {
    // For kLengthsA, category 0 gets 00, categories 1 to 4 get 010 to 101, and category 5 gets
    // 11000. Doubling the counter at each new length keeps a longer code from starting with a
    // shorter one.
    std::vector<Code> codes(lengths.size());
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == len) {
                codes[s] = {code++, len};
            }
        }
        code <<= 1;
    }
    return codes;
}

// One table as a DHT segment holds it: the id, 16 counts of codes per length, then the symbols.
// With 17 categories that is 34 bytes. The symbol order must match canonicalCodes, because the
// decoder derives each code from the symbol's place in this list.
std::vector<unsigned char> dhtBody(int id, const std::vector<int>& lengths) {
    std::vector<unsigned char> body{static_cast<unsigned char>(id)};
    for (int len = 1; len <= 16; ++len) {
        int n = 0;
        for (int l : lengths) {
            n += l == len;
        }
        body.push_back(static_cast<unsigned char>(n));
    }
    for (int len = 1; len <= 16; ++len) {
        for (size_t s = 0; s < lengths.size(); ++s) {
            if (lengths[s] == len) {
                body.push_back(static_cast<unsigned char>(s));
            }
        }
    }
    return body;
}

// marker is the low byte only. The stored length includes its own two bytes, so 6 bytes of content
// are written with length 8.
void appendSegment(std::vector<unsigned char>& out, int marker, const std::vector<unsigned char>& content) {
    const size_t length = content.size() + 2;
    out.insert(out.end(), {0xFF, static_cast<unsigned char>(marker), static_cast<unsigned char>(length >> 8),
                           static_cast<unsigned char>(length)});
    out.insert(out.end(), content.begin(), content.end());
}

// Packs bits, highest first, into bytes appended to the caller's vector. Up to 7 bits wait in
// byte_, so flush has to run before anyone else appends to that vector, or the pending bits would
// land after the new bytes.
class BitWriter {
public:
    explicit BitWriter(std::vector<unsigned char>& out) : out_(out) {}
    void put(uint32_t bits, int n) {
        for (int i = n - 1; i >= 0; --i) {
            byte_ = static_cast<unsigned char>(byte_ << 1 | ((bits >> i) & 1));
            if (++filled_ == 8) {
                emit();
            }
        }
    }
    // Pads the last byte with one bits, as the format asks before a marker.
    void flush() {
        // Pending bits 010 become 01011111, or 0x5F. On a byte boundary nothing is added, since
        // emit has set filled_ back to 0.
        while (filled_ != 0) {
            put(1, 1);
        }
    }
    int stuffed = 0;

private:
    void emit() {
        out_.push_back(byte_);
        // The extra 0x00 tells the reader that this 0xFF is data and not the start of a marker.
        if (byte_ == 0xFF) {
            out_.push_back(0x00);
            ++stuffed;
        }
        byte_ = 0;
        filled_ = 0;
    }
    std::vector<unsigned char>& out_;
    unsigned char byte_ = 0;
    int filled_ = 0;
};

// Describes one test stream. encode reads the shape fields and lines, and reports through the
// counters how often the rarer cases occurred, so that a test can confirm it really reached them.
struct Stream {
    int width = 8;
    int height = 6;
    int frameComponents = 2;
    unsigned char firstSampling = 0x11;  // H << 4 | V of the first component
    int precision = 12;
    int pointTransform = 0;
    int predictor = 1;
    int restartInterval = 0;  // 0: no DRI segment
    bool secondTable = true;  // else the DHT holds table 0 only
    unsigned char firstByte = 0xFF;
    // Filled by encode.
    std::vector<std::vector<uint16_t>> lines;
    int stuffed = 0;
    int category16 = 0;
    int restarts = 0;

    // Extra luminance samples per column, by the same formula as the decoder: 0x11 gives 0, 0x21
    // gives 1, 0x22 gives 3.
    int repeat() const { return ((firstSampling >> 4) * (firstSampling & 15) - 1) & 3; }
    int samplesPerColumn() const { return frameComponents + repeat(); }
};

// A lossless JPEG stream of the given samples. Predictions follow the decoder's rules, so any
// mismatch between this reference and the decoder shows up as a changed sample.
std::vector<unsigned char> encode(Stream& s) {
    const int count = s.samplesPerColumn();
    const int r = s.repeat();
    // The samples in lines are already reduced by the point transform, so predictions start from
    // this smaller precision: 14 bits with a transform of 2 start at 1 << 11.
    const int p = s.precision - s.pointTransform;
    const std::vector<Code> codesA = canonicalCodes(kLengthsA);
    // Without a second table the decoder falls back to table 0 for the later components, so they
    // must be written with its codes.
    const std::vector<Code> codesB = canonicalCodes(s.secondTable ? kLengthsB : kLengthsA);

    std::vector<unsigned char> out{s.firstByte, 0xD8};
    std::vector<unsigned char> dht = dhtBody(0, kLengthsA);
    // Both tables share one DHT segment, which makes the decoder loop inside it.
    if (s.secondTable) {
        const std::vector<unsigned char> b = dhtBody(1, kLengthsB);
        dht.insert(dht.end(), b.begin(), b.end());
    }
    appendSegment(out, 0xC4, dht);
    std::vector<unsigned char> sof{
        static_cast<unsigned char>(s.precision), static_cast<unsigned char>(s.height >> 8),
        static_cast<unsigned char>(s.height),    static_cast<unsigned char>(s.width >> 8),
        static_cast<unsigned char>(s.width),     static_cast<unsigned char>(s.frameComponents)};
    for (int c = 0; c < s.frameComponents; ++c) {
        sof.insert(sof.end(), {static_cast<unsigned char>(c + 1),
                               c == 0 ? s.firstSampling : static_cast<unsigned char>(0x11), 0});
    }
    appendSegment(out, 0xC3, sof);
    if (s.frameComponents == 1) {
        out.push_back(0xFF);  // fill byte that the decoder skips after a one-component header
    }
    if (s.restartInterval != 0) {
        appendSegment(out, 0xDD,
                      {static_cast<unsigned char>(s.restartInterval >> 8),
                       static_cast<unsigned char>(s.restartInterval)});
    }
    std::vector<unsigned char> sos{static_cast<unsigned char>(s.frameComponents)};
    for (int c = 0; c < s.frameComponents; ++c) {
        sos.insert(sos.end(),
                   {static_cast<unsigned char>(c + 1), static_cast<unsigned char>(c == 0 ? 0x00 : 0x11)});
    }
    // Predictor, an unused 0, and the point transform in the low half of the last byte.
    sos.insert(sos.end(),
               {static_cast<unsigned char>(s.predictor), 0, static_cast<unsigned char>(s.pointTransform)});
    appendSegment(out, 0xDA, sos);

    BitWriter bits(out);
    std::vector<int32_t> columnPredictor(count);
    const int interval = s.restartInterval != 0 ? s.restartInterval : 2147483647;
    for (int line = 0; line < s.height; ++line) {
        // Restarts are placed at line starts, by the same test that decodeRow applies.
        if (static_cast<int64_t>(line) * s.width % interval == 0) {
            std::fill(columnPredictor.begin(), columnPredictor.end(), 1 << (p - 1));
            if (line != 0) {
                // The flush must come first: the marker goes straight into out, and the decoder
                // drops leftover bits when it resets there.
                bits.flush();
                // Restart markers cycle through 0xD0 to 0xD7.
                out.insert(out.end(), {0xFF, static_cast<unsigned char>(0xD0 + s.restarts % 8)});
                ++s.restarts;
            }
        }
        const std::vector<uint16_t>& cur = s.lines[line];
        int32_t lastLuminance = 0;
        for (int col = 0; col < s.width; ++col) {
            for (int c = 0; c < count; ++c) {
                const int at = col * count + c;
                int32_t pred;
                if (r != 0 && c <= r && (col != 0 || c != 0)) {
                    pred = lastLuminance;
                } else if (col > 0) {
                    pred = cur[at - count];
                } else {
                    pred = columnPredictor[c];
                    // Stores the sample itself, where the decoder adds up differences; both agree
                    // modulo 65536.
                    columnPredictor[c] = cur[at];
                }
                if (line > 0 && col > 0) {
                    const int32_t ra = pred;
                    const int32_t rb = s.lines[line - 1][at];
                    const int32_t rc = s.lines[line - 1][at - count];
                    // Indexed by predictor number. Entry 0 is a filler, as numbers outside 1 to 7
                    // predict 0 below.
                    const int32_t choices[8] = {0,
                                                ra,
                                                rb,
                                                rc,
                                                ra + rb - rc,
                                                ra + ((rb - rc) >> 1),
                                                rb + ((ra - rc) >> 1),
                                                (ra + rb) >> 1};
                    pred = s.predictor >= 1 && s.predictor <= 7 ? choices[s.predictor] : 0;
                }
                // Brings the difference into -32768 to 32767 modulo 65536. Sample 0 with
                // prediction 40000 gives 25536, and the decoder's 40000 + 25536 wraps back to 0.
                int32_t diff = (cur[at] - pred) & 0xFFFF;
                if (diff >= 32768) {
                    diff -= 65536;
                }
                // Luminance samples use table 0 and the others table 1, matching the references
                // that create sets up.
                const std::vector<Code>& codes = c <= r || (r == 0 && c == 0) ? codesA : codesB;
                if (diff == -32768) {
                    bits.put(codes[16].bits, codes[16].length);
                    ++s.category16;
                } else {
                    int category = 0;
                    // The category is the number of bits in the magnitude: 0 gives 0, 5 gives 3,
                    // 2048 gives 12.
                    while ((std::abs(diff) >> category) != 0) {
                        ++category;
                    }
                    bits.put(codes[category].bits, codes[category].length);
                    // Negative values are shifted up so that their top bit is 0: -5 in category 3
                    // becomes -5 + 8 - 1 = 2, written 010. Category 0 writes no extra bits.
                    const uint32_t extra = diff >= 0 ? diff : diff + (1 << category) - 1;
                    bits.put(extra, category);
                }
                if (c <= r) {
                    lastLuminance = cur[at];
                }
            }
        }
    }
    bits.flush();
    // The end marker stops the decoder's bit reader after the last padded byte.
    out.insert(out.end(), {0xFF, 0xD9});
    s.stuffed = bits.stuffed;
    return out;
}

// Sizes lines from the current shape, so changing width, height, components or precision
// afterwards would leave them mismatched. A given seed reproduces the same samples on each run.
void fillRandom(Stream& s, unsigned seed) {
    std::mt19937 random(seed);
    const int count = s.samplesPerColumn();
    const int top = 1 << (s.precision - s.pointTransform);
    s.lines.assign(s.height, std::vector<uint16_t>(static_cast<size_t>(s.width) * count));
    // A smooth ramp with noise, as in a photo, so that small and large categories both occur.
    for (int y = 0; y < s.height; ++y) {
        for (int i = 0; i < s.width * count; ++i) {
            // Noise of -32 to 31 can push the ramp out of range, hence the clamp to 0 and top - 1,
            // which is 4095 at 12 bits. The first sample is near 0 but is predicted from the
            // midpoint, so a large category occurs right at the start.
            const int v = (y * 37 + i * 11) % top + static_cast<int>(random() % 64) - 32;
            s.lines[y][i] = static_cast<uint16_t>(std::min(std::max(v, 0), top - 1));
        }
    }
}

::testing::AssertionResult decodesExactly(Stream& s, const std::vector<unsigned char>& bytes) {
    LosslessJpegDecoderPtr d(LosslessJpegDecoder::create(bytes.data(), bytes.size()));
    if (!d) {
        return ::testing::AssertionFailure() << "refused";
    }
    // The header is compared before any row, because the loops below read as many samples as the
    // expected width and component count say.
    if (d->width() != s.width || d->height() != s.height || d->components() != s.samplesPerColumn() ||
        d->precision() != s.precision - s.pointTransform || d->predictor() != s.predictor) {
        return ::testing::AssertionFailure() << "header " << d->width() << "x" << d->height() << "x"
                                             << d->components() << " p" << d->precision();
    }
    for (int line = 0; line < s.height; ++line) {
        // Lines are requested in ascending order, as the decoder's bit position and previous-line
        // buffer demand.
        const uint16_t* row = d->decodeRow(line);
        if (!row) {
            return ::testing::AssertionFailure() << "no line " << line;
        }
        for (size_t i = 0; i < s.lines[line].size(); ++i) {
            if (row[i] != s.lines[line][i]) {
                return ::testing::AssertionFailure()
                       << "line " << line << " sample " << i << ": " << row[i] << " != " << s.lines[line][i];
            }
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(LosslessJpeg, EveryPredictorWithAndWithoutRestartsDecodesExactly) {
    for (int predictor = 1; predictor <= 7; ++predictor) {
        for (int restartLines : {0, 1, 2}) {
            Stream s;
            s.predictor = predictor;
            // The interval counts columns, so this multiplies lines by width: 0, 8 or 16.
            s.restartInterval = restartLines * s.width;
            fillRandom(s, static_cast<unsigned>(predictor * 10 + restartLines));
            const std::vector<unsigned char> bytes = encode(s);
            EXPECT_TRUE(decodesExactly(s, bytes))
                << "predictor " << predictor << " restart lines " << restartLines;
            if (restartLines != 0) {
                // Confirms that restarts took place. Six lines give 5 markers when restarting
                // every line and 2 when restarting every second line.
                EXPECT_GT(s.restarts, 1);
            }
        }
    }
}

TEST(LosslessJpeg, FrameVariantsDecodeExactly) {
    struct Case {
        const char* name;
        int components;
        unsigned char sampling;
        int precision;
        int pointTransform;
        bool secondTable;
        int expectedPerColumn;
    };
    const Case cases[] = {
        {"one component after a fill byte", 1, 0x11, 12, 0, true, 1},
        {"four components", 4, 0x11, 14, 0, true, 4},
        {"table 0 serves every component", 3, 0x11, 12, 0, false, 3},
        {"2x1 luminance gives four samples", 3, 0x21, 15, 0, true, 4},
        {"2x2 luminance gives six samples", 3, 0x22, 12, 0, true, 6},
        {"point transform lowers precision", 2, 0x11, 14, 2, true, 2},
    };
    for (const Case& c : cases) {
        Stream s;
        s.frameComponents = c.components;
        s.firstSampling = c.sampling;
        s.precision = c.precision;
        s.pointTransform = c.pointTransform;
        s.secondTable = c.secondTable;
        // Predictor 6 combines all three neighbours, so an error in any of them changes the
        // result.
        s.predictor = 6;
        // The encoder and decoder share the sampling formula, so it is checked here against
        // numbers written by hand.
        ASSERT_EQ(s.samplesPerColumn(), c.expectedPerColumn) << c.name;
        fillRandom(s, 7);
        EXPECT_TRUE(decodesExactly(s, encode(s))) << c.name;
    }
}

// Covers the two rare paths of the scan: a difference of -32768, coded without extra bits, and
// data bytes of 0xFF.
TEST(LosslessJpeg, CategorySixteenAndByteStuffing) {
    Stream s;
    s.precision = 16;
    s.width = 16;
    s.height = 4;
    s.predictor = 1;
    s.lines.assign(s.height, std::vector<uint16_t>(s.width * 2));
    for (int y = 0; y < s.height; ++y) {
        for (int i = 0; i < s.width * 2; ++i) {
            // Jumps of exactly half the range are category 16; full-range values force long codes,
            // whose all-one bits produce 0xFF bytes that must be stuffed.
            s.lines[y][i] = static_cast<uint16_t>((i / 2) % 2 == 0 ? 0 : 32768);
            if (y >= 2) {
                s.lines[y][i] = static_cast<uint16_t>(i * 4099 + y * 65521);
            }
        }
    }
    const std::vector<unsigned char> bytes = encode(s);
    // These two checks guard the test itself: a round trip that met neither case would prove
    // nothing about them.
    EXPECT_GT(s.category16, 10);
    EXPECT_GT(s.stuffed, 0);
    EXPECT_TRUE(decodesExactly(s, bytes));
}

TEST(LosslessJpeg, StartBytes) {
    Stream s;
    fillRandom(s, 3);
    s.firstByte = 0x00;  // only the second byte is examined
    const std::vector<unsigned char> odd = encode(s);
    EXPECT_TRUE(decodesExactly(s, odd));
    std::vector<unsigned char> eoi = odd;
    // Restores the usual first byte, so that the refusal can only come from the second one.
    eoi[0] = 0xFF;
    eoi[1] = 0xD9;
    EXPECT_EQ(LosslessJpegDecoder::create(eoi.data(), eoi.size()), nullptr);
}

TEST(LosslessJpeg, ZeroRestartIntervalMeansNone) {
    Stream s;
    fillRandom(s, 5);
    std::vector<unsigned char> bytes = encode(s);
    // Insert "DRI 0" right after the start marker.
    const std::vector<unsigned char> dri = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00};
    // The stream was encoded without restart markers, so it decodes only if the decoder reads an
    // interval of 0 as none.
    bytes.insert(bytes.begin() + 2, dri.begin(), dri.end());
    EXPECT_TRUE(decodesExactly(s, bytes));
}

// Replaces bytes of a segment's content: offset is counted from the segment's first content byte.
std::vector<unsigned char> patched(std::vector<unsigned char> bytes, int marker, long offset,
                                   std::vector<unsigned char> with) {
    // Finds the first matching marker after the two start bytes; the 4 skips marker and length.
    // Negative offsets reach back into those: -2 is the length field and -3 the marker code. Bytes
    // are overwritten in place, so the stream keeps its size.
    for (size_t i = 2; i + 1 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == marker) {
            for (size_t k = 0; k < with.size(); ++k) {
                bytes[static_cast<size_t>(static_cast<long>(i) + 4 + offset) + k] = with[k];
            }
            return bytes;
        }
    }
    // Fails the test without ending it; the bytes go back unchanged.
    ADD_FAILURE() << "no marker " << marker;
    return bytes;
}

std::vector<unsigned char> withoutSegment(std::vector<unsigned char> bytes, int marker) {
    for (size_t i = 2; i + 3 < bytes.size(); ++i) {
        if (bytes[i] == 0xFF && bytes[i + 1] == marker) {
            // The stored length covers itself but not the marker, hence the extra 2 when erasing.
            const size_t length = static_cast<size_t>(bytes[i + 2]) << 8 | bytes[i + 3];
            bytes.erase(bytes.begin() + static_cast<long>(i),
                        bytes.begin() + static_cast<long>(i + 2 + length));
            return bytes;
        }
    }
    ADD_FAILURE() << "no marker " << marker;
    return bytes;
}

TEST(LosslessJpeg, HostileHeadersAreRefused) {
    Stream s;
    s.frameComponents = 3;
    fillRandom(s, 11);
    const std::vector<unsigned char> good = encode(s);
    // The undamaged stream must decode first, so that each refusal below is due to its damage.
    ASSERT_TRUE(decodesExactly(s, good));
    size_t sos = 0;
    for (size_t i = 2; i + 1 < good.size(); ++i) {
        if (good[i] == 0xFF && good[i + 1] == 0xDA) {
            sos = i;
            break;
        }
    }
    ASSERT_NE(sos, 0u);
    struct Case {
        const char* name;
        std::vector<unsigned char> bytes;
    };
    // Frame header offsets are 0 for precision, 3 for width, 5 for the component count and 7 for
    // the first sampling byte. Five components at 3x1 make 5 + 2 = 7 samples, one too many. In a
    // DHT, offset 0 is the id, 1 to 16 the counts and 17 the first symbol. A point transform of 12
    // leaves 12 - 12 = 0 bits of precision.
    const Case cases[] = {
        {"empty", {}},
        {"one byte", {0xFF}},
        {"only the start", {0xFF, 0xD8}},
        {"seven components", patched(good, 0xC3, 5, {7})},
        {"3x1 luminance on five components", patched(patched(good, 0xC3, 5, {5}), 0xC3, 7, {0x31})},
        {"no components", patched(good, 0xC3, 5, {0})},
        {"zero width", patched(good, 0xC3, 3, {0, 0})},
        {"precision 0", patched(good, 0xC3, 0, {0})},
        {"point transform eats the precision", patched(good, 0xDA, 1 + 2 * 3 + 2, {12})},
        {"precision above 16", patched(good, 0xC3, 0, {17})},
        {"no Huffman table", withoutSegment(good, 0xC4)},
        {"symbol counts beyond the segment", patched(good, 0xC4, 1 + 15, {200})},
        {"difference category above 16", patched(good, 0xC4, 17, {40})},
        {"frame header shorter than its fields", patched(good, 0xC3, -2, {0, 7})},
        {"segment length below 2", patched(good, 0xC4, -2, {0, 1})},
        {"segment running past the end", patched(good, 0xC4, -2, {0xFF, 0xF0})},
        {"marker code not above 0xFF00", patched(good, 0xC4, -3, {0x00})},
        {"ends before the scan header", std::vector<unsigned char>(good.begin(), good.begin() + sos)},
        {"scan header shorter than its fields", patched(good, 0xDA, -2, {0, 5})},
    };
    for (const Case& c : cases) {
        // Held in the owning pointer so that a decoder returned against expectation is still
        // freed.
        LosslessJpegDecoderPtr d(LosslessJpegDecoder::create(c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(d, nullptr) << c.name;
    }
}

TEST(LosslessJpeg, TruncatedOrCorruptScansStayInsideTheData) {
    Stream s;
    // A restart at each line sends every row after the first through the marker search as well.
    s.restartInterval = s.width;
    fillRandom(s, 13);
    const std::vector<unsigned char> good = encode(s);
    std::vector<unsigned char> header;
    for (size_t i = 2; i + 1 < good.size(); ++i) {
        if (good[i] == 0xFF && good[i + 1] == 0xDA) {
            // Keeps everything through the scan header: marker 2, length 2, count 1, two
            // components of 2 bytes and 3 closing bytes. On its own this is a stream without any
            // entropy-coded data.
            header.assign(good.begin(), good.begin() + static_cast<long>(i + 2 + 2 + 1 + 2 * 2 + 3));
            break;
        }
    }
    std::vector<unsigned char> allOnes = header;
    allOnes.insert(allOnes.end(), 40, 0xFF);  // a last 0xFF with no byte after it
    std::vector<unsigned char> noMarkers = header;
    // Plain data bytes with no marker, so the search for a restart runs to the end of the data and
    // later rows decode from nothing.
    noMarkers.insert(noMarkers.end(), 40, 0x5A);
    const std::vector<std::vector<unsigned char>> streams = {
        header, allOnes, noMarkers, std::vector<unsigned char>(good.begin(), good.end() - 30)};
    for (const std::vector<unsigned char>& bytes : streams) {
        // A copy of exactly the stream's size lets the sanitizer catch any read past its end.
        std::unique_ptr<unsigned char[]> exact(new unsigned char[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), exact.get());
        LosslessJpegDecoderPtr d(LosslessJpegDecoder::create(exact.get(), bytes.size()));
        ASSERT_NE(d, nullptr);
        // Also asks for four rows beyond the height. Only a non-null result is expected, since the
        // samples of damaged data are unspecified.
        for (int line = 0; line < s.height + 4; ++line) {
            ASSERT_NE(d->decodeRow(line), nullptr);
        }
    }
}

}  // namespace
