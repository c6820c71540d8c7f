/*
 * Turns the marker segments of an in-memory JPEG stream into decoder state, then rebuilds samples
 * one row at a time as prediction plus a Huffman-coded difference. create walks the segments up to
 * the scan header, fills in the table references and leaves position_ on the first entropy-coded
 * byte. From there decodeRow calls decodeDifference for each sample, which draws its bits through
 * readBits. The bit buffer, position_ and the two-line sample buffer carry over from call to call,
 * so rows have to be requested in ascending order.
 */
#include "foundation/raw/lossless_jpeg.h"

#include <memory>

namespace {

constexpr int kMaxCategory = 16;  // difference categories of 16-bit lossless coding

uint32_t bigEndian16(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}

// Builds a lookup table from 16 code counts and the symbols after them, which the caller has
// checked to lie inside the segment. Symbols above 16 are refused: they would be used as bit counts.
bool buildHuffmanTable(const unsigned char* counts, std::vector<uint16_t>& table) {
    int longest = 0;
    for (int len = 1; len <= 16; ++len) {
        if (counts[len - 1] != 0) {
            longest = len;
        }
    }
    const uint32_t span = 1u << longest;
    // With no codes at all longest is 0 and the table is {0, 0}; readBits then gets n = 0 and each
    // difference decodes as 0.
    table.assign(1 + span, 0);
    table[0] = static_cast<uint16_t>(longest);
    const unsigned char* symbol = counts + 16;
    uint32_t next = 1;
    for (int len = 1; len <= longest; ++len) {
        // A short code fills each slot that begins with its bits. With a longest code of 7, a
        // 2-bit code fills 32 slots and a 5-bit code 4, so one lookup of 7 bits finds either. The
        // bound on next keeps counts that claim too many codes inside the table.
        const uint32_t repeat = 1u << (longest - len);
        for (int i = 0; i < counts[len - 1]; ++i, ++symbol) {
            if (*symbol > kMaxCategory) {
                return false;
            }
            const uint16_t entry = static_cast<uint16_t>(len << 8 | *symbol);
            for (uint32_t r = 0; r < repeat && next <= span; ++r) {
                table[next++] = entry;
            }
        }
    }
    return true;
}

}  // namespace

LosslessJpegDecoder* LosslessJpegDecoder::create(const unsigned char* data, size_t length) {
    if (!data || length < 2 || data[1] != 0xD8) {
        return nullptr;
    }
    std::unique_ptr<LosslessJpegDecoder> d(new LosslessJpegDecoder);
    size_t pos = 2;
    for (;;) {
        // pos stays at or below length throughout the loop, so this unsigned subtraction cannot
        // wrap.
        if (length - pos < 4) {
            return nullptr;  // the data ends before the scan header
        }
        const uint32_t marker = bigEndian16(data + pos);
        const uint32_t segment = bigEndian16(data + pos + 2);
        // The segment length counts its own two bytes but not the marker. Testing for less than 2
        // first keeps segment - 2 from wrapping.
        if (marker <= 0xFF00 || segment < 2 || segment - 2 > length - pos - 4) {
            return nullptr;
        }
        const unsigned char* content = data + pos + 4;
        const size_t size = segment - 2;
        pos += 4 + size;

        if (marker == 0xFFC3 || marker == 0xFFC0) {
            // Fields beyond the segment would be read from whatever follows it.
            if (size < (marker == 0xFFC3 ? 8u : 6u)) {
                return nullptr;
            }
            if (marker == 0xFFC3) {
                // Extra luminance samples per column, from the first component's sampling factors:
                // 2x2 gives 3, 2x1 gives 1 and 1x1 gives 0. Three components at 2x2 thus make 6
                // samples per column.
                d->luminanceRepeat_ = static_cast<int32_t>(((content[7] >> 4) * (content[7] & 0x0F) - 1) & 3);
            }
            d->precision_ = content[0];
            d->height_ = static_cast<int32_t>(bigEndian16(content + 1));
            d->width_ = static_cast<int32_t>(bigEndian16(content + 3));
            d->components_ = content[5] + d->luminanceRepeat_;
            // Six fixed bytes plus three per component: 9 means exactly one component.
            if (size == 9 && pos < length) {
                ++pos;  // a one-component frame header is followed by one byte that is not a marker
            }
        } else if (marker == 0xFFC4) {
            size_t p = 0;
            while (p < size) {
                const unsigned id = content[p++];
                if (id >= 4) {
                    break;
                }
                if (size - p < 16) {
                    return nullptr;
                }
                size_t symbols = 0;
                for (int i = 0; i < 16; ++i) {
                    symbols += content[p + i];
                }
                // The size test must come first, because buildHuffmanTable reads the symbols
                // without knowing where the segment ends.
                if (size - p - 16 < symbols || !buildHuffmanTable(content + p, d->tables_[id])) {
                    return nullptr;
                }
                d->tableRefs_[id] = static_cast<int>(id);
                p += 16 + symbols;
            }
        } else if (marker == 0xFFDA) {
            if (size < 1) {
                return nullptr;
            }
            const size_t ns = content[0];
            // One count byte, two bytes per component and three closing bytes. With three
            // components the predictor is at content[7] and the point transform in the low half of
            // content[9].
            if (size < 4 + 2 * ns) {
                return nullptr;
            }
            d->predictor_ = content[1 + 2 * ns];
            // 14-bit samples with a point transform of 2 are coded as 12-bit values. Leaving the
            // loop here keeps pos on the first byte after the scan header.
            d->precision_ -= content[3 + 2 * ns] & 0x0F;
            break;
        } else if (marker == 0xFFDD) {
            if (size < 2) {
                return nullptr;
            }
            // An interval of 0 means no restart markers; taken literally it would divide by zero.
            const int32_t interval = static_cast<int32_t>(bigEndian16(content));
            d->restartInterval_ = interval != 0 ? interval : 2147483647;
        }
    }

    // An undefined table falls back to the one before it: with tables 0 and 1 present the
    // references become 0, 1, 1, 1, 1, 1. A missing table 0 stays -1 and is refused below.
    for (int i = 1; i < kMaxComponents; ++i) {
        if (d->tableRefs_[i] < 0) {
            d->tableRefs_[i] = d->tableRefs_[i - 1];
        }
    }
    const int repeat = d->luminanceRepeat_;
    // Luminance samples share table 0 and the rest use table 1, so a repeat of 3 gives 0, 0, 0, 0,
    // 1, 1. The second loop must run last, since it overwrites part of the first.
    if (repeat != 0) {
        for (int i = 2; i < kMaxComponents; ++i) {
            d->tableRefs_[i] = d->tableRefs_[1];
        }
        for (int i = 1; i <= repeat; ++i) {
            d->tableRefs_[i] = d->tableRefs_[0];
        }
    }

    // Refused rather than decoded into out-of-range tables, null tables or negative shifts.
    if (d->components_ < 1 || d->components_ > kMaxComponents || d->width_ < 1 || d->precision_ < 1 ||
        d->precision_ > 16 || d->tableRefs_[0] < 0) {
        return nullptr;
    }

    d->lines_.assign(static_cast<size_t>(d->width_) * static_cast<size_t>(d->components_) * 2, 0);
    d->begin_ = data + pos;
    d->end_ = data + length;
    d->position_ = d->begin_;
    d->readBits(-1, nullptr);
    return d.release();
}

void LosslessJpegDecoder::release(LosslessJpegDecoder* decoder) {
    delete decoder;
}

// Works in three ways: n of -1 resets the bit state, a null table consumes and returns n raw bits,
// and a table makes it look at n bits but consume only the matched code's length. Once more bits
// were consumed than existed, bitCount_ is negative and further reads give 0 until a reset.
int32_t LosslessJpegDecoder::readBits(int n, const HuffmanTable* table) {
    if (n == -1) {
        bitBuffer_ = 0;
        bitCount_ = 0;
        marker_ = false;
        return 0;
    }
    if (n <= 0 || bitCount_ < 0) {
        return 0;
    }
    if (!marker_) {
        while (bitCount_ < n) {
            // The end of the data stops the filling as a marker does.
            if (position_ >= end_) {
                marker_ = true;
                break;
            }
            const uint32_t c = *position_++;
            if (c == 0xFF) {
                // 0xFF 0x00 stands for a data byte 0xFF. Any other second byte is a marker, and by
                // then both bytes have been consumed.
                if (position_ >= end_ || *position_++ != 0) {
                    marker_ = true;
                    break;
                }
            }
            bitBuffer_ = (bitBuffer_ << 8) + c;
            bitCount_ += 8;
        }
    }
    // At most 23 valid bits are held, so the shifts stay below 32; missing low bits read as zeros.
    const uint32_t value = bitCount_ > 0 ? (bitBuffer_ << (32 - bitCount_)) >> (32 - n) : 0;
    if (table) {
        // An entry of 0x0305 means a 3-bit code for symbol 5. An unused slot is 0, which consumes
        // nothing and yields symbol 0.
        const uint16_t entry = (*table)[1 + value];
        bitCount_ -= entry >> 8;
        return entry & 0xFF;
    }
    bitCount_ -= n;
    return static_cast<int32_t>(value);
}

// The symbol is a category s, followed by s extra bits. A leading 0 bit marks a negative value:
// for s = 3, bits 101 give 5 and bits 010 give 2 - 7 = -5. Category 16 has no extra bits.
int32_t LosslessJpegDecoder::decodeDifference(const HuffmanTable& table) {
    const int s = readBits(table[0], &table);
    if (s == 16) {
        return -32768;
    }
    if (s == 0) {
        return 0;
    }
    const int32_t v = readBits(s, nullptr);
    return ((v >> (s - 1)) & 1) == 0 ? v - ((1 << s) - 1) : v;
}

void LosslessJpegDecoder::skipToRestartMarker() {
    // Step back over bytes the bit reader may already have taken from the marker.
    const unsigned char* p = position_ - begin_ >= 2 ? position_ - 2 : begin_;
    uint32_t mark = 0;
    while (p < end_) {
        // Keeps the last two bytes as a sliding window; position_ ends just after the marker, or
        // at end_ if none is found.
        mark = (mark << 8 | *p++) & 0xFFFF;
        if (mark >= 0xFFD0 && mark <= 0xFFDF) {
            break;
        }
    }
    position_ = p;
}

const uint16_t* LosslessJpegDecoder::decodeRow(int line) {
    if (line < 0) {
        return nullptr;
    }
    const int columns = width_;
    const int count = components_;
    if (static_cast<int64_t>(line) * columns % restartInterval_ == 0) {
        for (int32_t& p : columnPredictors_) {
            p = 1 << (precision_ - 1);
        }
        if (line != 0) {
            skipToRestartMarker();
        }
        readBits(-1, nullptr);
    }
    const size_t lineSamples = static_cast<size_t>(columns) * static_cast<size_t>(count);
    uint16_t* current = lines_.data() + (line & 1) * lineSamples;
    const uint16_t* previous = lines_.data() + ((line & 1) ^ 1) * lineSamples;
    const int repeat = luminanceRepeat_;
    int32_t lastLuminance = 0;
    for (int col = 0; col < columns; ++col) {
        for (int c = 0; c < count; ++c) {
            const int32_t diff = decodeDifference(tables_[tableRefs_[c]]);
            const size_t at = static_cast<size_t>(col) * count + c;
            int32_t prediction;
            // Luminance samples form one chain across columns: with a repeat of 3, sample 0 of
            // column 1 is predicted from sample 3 of column 0.
            if (repeat != 0 && c <= repeat && (col != 0 || c != 0)) {
                prediction = lastLuminance;
            } else if (col > 0) {
                prediction = current[at - count];
            } else {
                // Only the low 16 bits of the running first-column value matter; wrap, not overflow.
                prediction = static_cast<int32_t>(static_cast<uint16_t>(columnPredictors_[c]));
                // Adding the difference makes this the sample just decoded, which predicts the
                // first column of the next line. At 12 bits, 2048 with a difference of -48 becomes
                // 2000.
                columnPredictors_[c] = static_cast<int32_t>(static_cast<uint32_t>(columnPredictors_[c]) +
                                                            static_cast<uint32_t>(diff));
            }
            // The first line and first column keep the prediction chosen above; the other
            // predictors need neighbours above and above left.
            if (line > 0 && col > 0) {
                const int32_t ra = prediction;
                const int32_t rb = previous[at];
                const int32_t rc = previous[at - count];
                switch (predictor_) {
                    case 1:
                        prediction = ra;
                        break;
                    case 2:
                        prediction = rb;
                        break;
                    case 3:
                        prediction = rc;
                        break;
                    case 4:
                        prediction = ra + rb - rc;
                        break;
                    case 5:
                        // The shift rounds down: ra 100, rb 97, rc 100 gives 100 + (-3 >> 1) = 98.
                        prediction = ra + ((rb - rc) >> 1);
                        break;
                    case 6:
                        prediction = rb + ((ra - rc) >> 1);
                        break;
                    case 7:
                        prediction = (ra + rb) >> 1;
                        break;
                    default:
                        prediction = 0;
                        break;
                }
            }
            // Samples wrap modulo 65536, so 60000 + 10000 becomes 4464. This is also why -32768
            // can stand for a jump of +32768.
            const uint16_t sample = static_cast<uint16_t>(prediction + diff);
            current[at] = sample;
            if (c <= repeat) {
                lastLuminance = sample;
            }
        }
    }
    return current;
}
