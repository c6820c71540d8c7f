// CR2 decoding and development of a synthetic 20-megapixel raw file, in megapixels per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/imageio/cr2.h"

namespace {

constexpr int kSensorWidth = 5472;
constexpr int kSensorHeight = 3656;
// Four neighbouring samples form one JPEG column, so the width must divide by it: 5472 / 4 = 1368
// columns.
constexpr int kComponents = 4;
constexpr int kSliceWidth = 1824;  // three slices of equal width
constexpr uint32_t kModel = 0x80000218;

using Bytes = std::vector<unsigned char>;

// Low byte first, matching the II in the file header; bits above the lowest 16 are dropped.
void put16(Bytes& b, uint32_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}

void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// Lossless JPEG (predictor 1) of the samples in stream order, with a code that favours the small
// differences of a photo.
Bytes encodeStrip(const std::vector<uint16_t>& stream) {
    // Code length for each difference category from 0 to 16. The sum of 2^-length must stay below
    // 1 for the codes to exist: six codes of 3 bits make 0.75 and those of 4 to 14 bits just under
    // 0.125.
    const int lengths[17] = {3, 3, 3, 3, 3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
    uint32_t codes[17];
    // The leading byte selects table 0 of the DC class, the one lossless JPEG uses for
    // differences.
    Bytes dht{0};
    {
        uint32_t code = 0;
        Bytes counts(16, 0), symbols;
        // Canonical codes: they count up within a length, and the next length starts at twice the
        // next free code. Categories 0 to 5 get 0 to 5 in three bits, category 6 gets 6 << 1 = 12
        // (1100), category 7 gets 13 << 1 = 26 (11010). A decoder rebuilds them from counts and
        // symbols alone, so the order of the symbols matters.
        for (int len = 1; len <= 16; ++len) {
            for (int s = 0; s <= 16; ++s) {
                if (lengths[s] == len) {
                    codes[s] = code++;
                    ++counts[len - 1];
                    symbols.push_back(static_cast<unsigned char>(s));
                }
            }
            code <<= 1;
        }
        dht.insert(dht.end(), counts.begin(), counts.end());
        dht.insert(dht.end(), symbols.begin(), symbols.end());
    }
    const int width = kSensorWidth / kComponents;
    Bytes out{0xFF, 0xD8};
    auto segment = [&](int marker, const Bytes& content) {
        // The length field counts its own two bytes but not the marker.
        const size_t length = content.size() + 2;
        out.insert(out.end(), {0xFF, static_cast<unsigned char>(marker),
                               static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length)});
        out.insert(out.end(), content.begin(), content.end());
    };
    segment(0xC4, dht);
    // The first byte is the sample precision, 14 bits; height and width follow with the high byte
    // first, unlike the little-endian directories around the strip.
    Bytes sof{14,
              static_cast<unsigned char>(kSensorHeight >> 8),
              static_cast<unsigned char>(kSensorHeight),
              static_cast<unsigned char>(width >> 8),
              static_cast<unsigned char>(width),
              kComponents};
    Bytes sos{kComponents};
    for (int c = 0; c < kComponents; ++c) {
        sof.insert(sof.end(), {static_cast<unsigned char>(c + 1), 0x11, 0});
        sos.insert(sos.end(), {static_cast<unsigned char>(c + 1), 0});
    }
    // Predictor 1, the sample to the left, and no point transform.
    sos.insert(sos.end(), {1, 0, 0});
    segment(0xC3, sof);
    segment(0xDA, sos);

    uint64_t acc = 0;
    int filled = 0;
    // At most seven bits are pending when a call starts, so with n up to 16 the accumulator loses
    // nothing that is still to be written. With n = 0 nothing is added.
    auto put = [&](uint32_t bits, int n) {
        acc = acc << n | (bits & ((1u << n) - 1));
        filled += n;
        while (filled >= 8) {
            const unsigned char byte = static_cast<unsigned char>(acc >> (filled - 8));
            out.push_back(byte);
            // A zero goes after each 0xFF in the coded data, or a decoder would take it for the
            // start of a marker.
            if (byte == 0xFF) {
                out.push_back(0);
            }
            filled -= 8;
        }
    };
    const size_t lineSamples = static_cast<size_t>(kSensorWidth);
    int32_t first[kComponents];
    for (int32_t& f : first) {
        // The first line is predicted from half the 14-bit range, 8192.
        f = 1 << 13;
    }
    for (size_t i = 0; i < stream.size(); ++i) {
        // A coded line is not a sensor row: with the slices in stream order, the first one holds
        // columns 0 to 1823 of rows 0, 1 and 2.
        const size_t inLine = i % lineSamples;
        int32_t pred;
        if (inLine >= static_cast<size_t>(kComponents)) {
            pred = stream[i - kComponents];
        } else {
            // The first four samples of a line have no left neighbour and take the first sample of
            // their component in the line above, which first carries along.
            pred = first[inLine];
            first[inLine] = stream[i];
        }
        const int32_t diff = stream[i] - pred;
        int category = 0;
        while ((std::abs(diff) >> category) != 0) {
            ++category;
        }
        put(codes[category], lengths[category]);
        // A category is the number of bits in the absolute difference, and those bits follow the
        // code. 5 has category 3 and goes out as 101; -5 goes out as -5 + 8 - 1 = 2, or 010.
        // Category 0 has no extra bits.
        put(static_cast<uint32_t>(diff >= 0 ? diff : diff + (1 << category) - 1), category);
    }
    // The last byte is filled up with ones before the end marker, which must start on a whole
    // byte.
    while (filled % 8 != 0) {
        put(1, 1);
    }
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

// A whole raw file: header, directory 0 -> Exif -> maker note (model, sensor record), raw
// directory with the strip and the slice layout.
const std::string& rawFile() {
    // Built on first use and shared by both benchmarks; the fixed seed gives the same samples in
    // every run.
    static const std::string file = [] {
        std::mt19937 random(1);
        std::vector<uint16_t> mosaic(static_cast<size_t>(kSensorWidth) * kSensorHeight);
        for (int y = 0; y < kSensorHeight; ++y) {
            for (int x = 0; x < kSensorWidth; ++x) {
                // With the noise added, values reach at most 1100 + 8999 + 2000 + 47 = 12146 and
                // so fit the 14 bits declared in the frame.
                const int shade = 1100 + (x * 7 + y * 3) % 9000 + ((x ^ y) & 1) * 2000;
                mosaic[static_cast<size_t>(y) * kSensorWidth + x] =
                    static_cast<uint16_t>(shade + random() % 48);
            }
        }
        std::vector<uint16_t> stream;
        stream.reserve(mosaic.size());
        // One slice is stored from top to bottom before the next begins.
        for (int slice = 0; slice < kSensorWidth / kSliceWidth; ++slice) {
            for (int y = 0; y < kSensorHeight; ++y) {
                const uint16_t* row =
                    mosaic.data() + static_cast<size_t>(y) * kSensorWidth + slice * kSliceWidth;
                stream.insert(stream.end(), row, row + kSliceWidth);
            }
        }
        const Bytes strip = encodeStrip(stream);

        // Room for the header, which is filled in last because it points to directories not yet
        // placed. Offsets taken from b.size() thus count from the start of the file.
        Bytes b(16, 0);
        // Appends a directory and returns its offset. What an entry points to must be written
        // before it, and entries are listed in ascending tag order, as TIFF asks.
        auto directory = [&](const std::vector<std::vector<uint32_t>>& entries) {
            const uint32_t at = static_cast<uint32_t>(b.size());
            put16(b, static_cast<uint32_t>(entries.size()));
            for (const std::vector<uint32_t>& e : entries) {
                put16(b, e[0]);
                put16(b, e[1]);
                put32(b, e[2]);
                put32(b, e[3]);
            }
            put32(b, 0);
            return at;
        };
        const uint32_t sensor = static_cast<uint32_t>(b.size());
        // The number of values must match the 17 given with tag 224 below.
        for (uint32_t v :
             {34u, uint32_t{kSensorWidth}, uint32_t{kSensorHeight}, 0u, 0u, 42u, 14u,
              uint32_t{kSensorWidth - 1}, uint32_t{kSensorHeight - 1}, 0u, 0u, 0u, 0u, 0u, 0u, 0u, 0u}) {
            put16(b, v);
        }
        const uint32_t slices = static_cast<uint32_t>(b.size());
        // Two slices of the first width, then the width of the last: 2 * 1824 + 1824 = 5472.
        for (uint32_t v : {2u, uint32_t{kSliceWidth}, uint32_t{kSliceWidth}}) {
            put16(b, v);
        }
        const uint32_t note = directory({{16, 4, 1, kModel}, {224, 3, 17, sensor}});
        const uint32_t exif = directory({{37500, 7, 8, note}});
        const uint32_t ifd0 = directory({{34665, 4, 1, exif}});
        const uint32_t stripAt = static_cast<uint32_t>(b.size());
        b.insert(b.end(), strip.begin(), strip.end());
        // Three 16-bit slice values need 6 bytes, more than the four an entry holds, so the entry
        // carries their offset.
        const uint32_t raw = directory(
            {{273, 4, 1, stripAt}, {279, 4, 1, static_cast<uint32_t>(strip.size())}, {50752, 3, 3, slices}});
        Bytes header{'I', 'I', 42, 0};
        put32(header, ifd0);
        header.insert(header.end(), {'C', 'R', 2, 0});
        put32(header, raw);
        // The header is four fields of 4 bytes and replaces exactly the 16 reserved ones.
        std::copy(header.begin(), header.end(), b.begin());
        return std::string(b.begin(), b.end());
    }();
    return file;
}

// Decoding of the whole mosaic and its preparation, which the first row asks for.
void BM_Cr2Decode(benchmark::State& state) {
    const std::string& file = rawFile();
    std::vector<unsigned char> row;
    for (auto _ : state) {
        std::istringstream in(file);
        // A new reader for each iteration, so that the decoding is paid for every time.
        ImageReaderCR2 reader;
        if (!reader.open(in, {})) {
            state.SkipWithError("open failed");
            return;
        }
        row.resize(reader.info.rowBytes());
        if (!reader.readRow(0, row.data())) {
            state.SkipWithError("decode failed");
            return;
        }
        benchmark::DoNotOptimize(row.data());
    }
    // The value is for one iteration; the flag multiplies it by the iterations before dividing by
    // the time.
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kSensorWidth) * kSensorHeight * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Cr2Decode)->Unit(benchmark::kMillisecond)->UseRealTime();

// Decoding plus the development of every row of the active area.
void BM_Cr2DecodeAndDevelop(benchmark::State& state) {
    const std::string& file = rawFile();
    std::vector<unsigned char> row;
    for (auto _ : state) {
        std::istringstream in(file);
        ImageReaderCR2 reader;
        if (!reader.open(in, {})) {
            state.SkipWithError("open failed");
            return;
        }
        row.resize(reader.info.rowBytes());
        for (uint64_t y = 0; y < reader.info.height; ++y) {
            if (!reader.readRow(static_cast<int>(y), row.data())) {
                state.SkipWithError("row failed");
                return;
            }
        }
        benchmark::DoNotOptimize(row.data());
    }
    // Counts the whole sensor as BM_Cr2Decode does, not the rows developed, so that the two rates
    // can be compared.
    state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kSensorWidth) * kSensorHeight * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Cr2DecodeAndDevelop)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
