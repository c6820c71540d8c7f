// The fixed-width exchange files at scale: 10,000 cameras on one sensor and 10^6 tie-point
// measurements (100 per camera).
//
// BM_WriteMatchFile/<format>: the image-coordinate file (0 BINGO, 1 ORIMA, 2 PATB) formatted into
// a discarding buffer. BM_ParseMatchFile/<format>: the same text read back line by line with the
// reader's own field cutting and number parser. BM_FromCharsMatchFile/<format>: the floor, the same
// lines split at spaces and their numbers read with std::from_chars (no packaged tool reads these
// formats). BM_WriteBingoOrientations, BM_ParseBingoOrientations and BM_FromCharsBingoOrientations
// do the same for the 10,000 ORIA lines of the BINGO camera export and import. Counter: lines per
// second. One thread throughout; the texts are made before timing.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "exports/cameras/bingo_reader.h"
#include "exports/cameras/match_files.h"
#include "processing/ortho/cameras/frame_formats.h"

namespace {

constexpr int kCameras = 10000;
constexpr int kPerCamera = 100;  // 10^6 measurements in all

// Counts what it is given and keeps nothing, so that the writers' formatting is what is timed.
class DiscardBuffer : public std::streambuf {
public:
    // Handed to DoNotOptimize after each write, so that the counting, and with it the output,
    // can't be dropped as unused.
    std::size_t bytes = 0;

protected:
    // No put area is ever set, so single characters arrive here one at a time. Returning a value
    // other than eof tells the stream that the character was accepted; eof would set its bad bit.
    int_type overflow(int_type ch) override {
        ++bytes;
        return traits_type::not_eof(ch);
    }
    // Reports the whole block as taken, since a smaller count would make the stream fail and the
    // writer stop formatting.
    std::streamsize xsputn(const char*, std::streamsize n) override {
        bytes += std::size_t(n);
        return n;
    }
};

// The scene and the texts made from it, shared by all benchmarks. The parsers read what the
// writers produced, so both sides work on the same lines.
struct LargeFrame {
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Frame> frame;
    // Indexed by format number, as is matchLines.
    std::string matchText[3];
    std::string orientationText;
    std::size_t matchLines[3] = {};

    LargeFrame() {
        frame = chunk->addFrame();
        const auto sensor = chunk->addSensor();
        sensor->setResolution(6000, 4000);
        sensor->pixelWidth = sensor->pixelHeight = 0.004;
        sensor->focalLength = 50;
        const auto cloud = std::make_shared<PointCloud>();
        // 10,000 * 100 / 4 = 250,000 tracks, so each track is measured in four cameras. Points are
        // resized to the same count, because point t refers to track t.
        const uint32_t trackCount = uint32_t(kCameras) * kPerCamera / 4;
        auto tracks = std::make_shared<PointCloud::Tracks>();
        tracks->records().resize(trackCount);
        cloud->setTracks(tracks);
        auto points = std::make_shared<PointCloud::Points>();
        points->records().resize(trackCount);
        // A flat grid at height 10, 1000 points wide and 250 deep.
        for (uint32_t t = 0; t < trackCount; ++t)
            points->records()[t] = {float(t % 1000), float(t / 1000), 10.0f, PointCloud::Valid, t};
        cloud->setPoints(points);
        for (int c = 0; c < kCameras; ++c) {
            const auto camera = chunk->addCamera();
            camera->setSensor(sensor);
            matrix4d T;
            // The diagonal 1, -1, -1 is a half turn about x, a proper rotation that points the
            // camera's z axis down from height 800 towards the points. The large offsets give the
            // coordinates realistic widths: camera 9999 stands at x = 624987.5, y = 5432496.75.
            T(0, 0) = 1;
            T(1, 1) = -1;
            T(2, 2) = -1;
            T(3, 3) = 1;
            T(0, 3) = 500000.0 + 12.5 * c;
            T(1, 3) = 5400000.0 + 3.25 * c;
            T(2, 3) = 800.0;
            camera->setTransform(T);
            auto projections = std::make_shared<PointCloud::Projections>();
            for (int k = 0; k < kPerCamera; ++k) {
                // Camera 0 sees tracks 0 to 99, and camera 2500 starts again at 0 because 2500 *
                // 100 wraps to it. Within one camera the tracks are consecutive, so none repeats.
                const uint32_t track = uint32_t(c * kPerCamera + k) % trackCount;
                // Positions stay inside the 6000 x 4000 image: k = 99 gives x = 3663.25 and, since
                // 5247 wraps at 4000, y = 1247.5.
                projections->records().push_back(
                    {float(37 * k % 6000) + 0.25f, float(53 * k % 4000) + 0.5f, track});
            }
            cloud->setProjections(camera->key(), projections);
        }
        // The cloud must be complete and attached before the match files are written from the
        // frame.
        frame->setPointCloud(cloud);
        for (int format = 0; format < 3; ++format) {
            std::ostringstream out;
            camera_exchange::MatchFileSettings settings;
            settings.format = format;
            camera_exchange::writeMatchFile(*frame, out, settings, nullptr);
            matchText[format] = out.str();
            for (char ch : matchText[format])
                matchLines[format] += ch == '\n';
        }
        std::ostringstream orientations;
        writeCamerasBingo(chunk, nullptr, orientations);
        orientationText = orientations.str();
    }
};

const LargeFrame& largeFrame() {
    // Built on the first call and then reused. Each benchmark calls this ahead of its timing loop,
    // so the construction isn't measured.
    static const LargeFrame frame;
    return frame;
}

// Takes the lines of one pass and must be called after the loop, when the iteration count is
// final. 10,000 lines over 50 iterations in 2 seconds come out as 250,000 per second.
void setLineRate(benchmark::State& state, std::size_t lines) {
    state.counters["lines_per_s"] =
        benchmark::Counter(double(lines) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_WriteMatchFile(benchmark::State& state) {
    const LargeFrame& f = largeFrame();
    camera_exchange::MatchFileSettings settings;
    settings.format = int(state.range(0));
    for (auto _ : state) {
        // A new sink and stream for each pass, so that format flags and precision set by the
        // writer don't carry over into the next one.
        DiscardBuffer sink;
        std::ostream out(&sink);
        benchmark::DoNotOptimize(camera_exchange::writeMatchFile(*f.frame, out, settings, nullptr));
        benchmark::DoNotOptimize(sink.bytes);
    }
    setLineRate(state, f.matchLines[state.range(0)]);
}

// Whitespace-separated tokens of one line, the numeric ones read by the readers' number parser.
double parseWithReader(const std::string& text) {
    // The sum gives the caller a result that depends on the parsed values, so the work can't be
    // optimized away.
    double sum = 0;
    for (const std::string& line : camera_exchange::splitBingoLines(text)) {
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && line[i] == ' ')
                ++i;
            std::size_t end = i;
            while (end < line.size() && line[end] != ' ')
                ++end;
            // Trailing spaces leave an empty token at the end of the line, which is not parsed.
            // The substring made for each token is part of the measured cost.
            if (end > i)
                sum += parseDouble(line.substr(i, end - i));
            i = end;
        }
    }
    return sum;
}

// Works directly in the text, without building strings for lines or tokens.
double parseWithFromChars(const std::string& text) {
    double sum = 0;
    const char* p = text.data();
    const char* const last = p + text.size();
    while (p < last) {
        const char* eol = static_cast<const char*>(std::memchr(p, '\n', std::size_t(last - p)));
        // A last line without a line feed ends with the text.
        if (!eol)
            eol = last;
        const char* q = p;
        while (q < eol) {
            while (q < eol && (*q == ' ' || *q == '\r'))
                ++q;
            double value = 0;
            const auto [next, error] = std::from_chars(q, eol, value);
            // On text that isn't a number, q stays at the start of the token and nothing is added.
            // The loop below then skips whatever is left of the token, so "12a" adds 12 and the
            // letter is passed over.
            if (error == std::errc()) {
                sum += value;
                q = next;
            }
            while (q < eol && *q != ' ' && *q != '\r')
                ++q;
        }
        p = eol + 1;
    }
    return sum;
}

void BM_ParseMatchFile(benchmark::State& state) {
    const LargeFrame& f = largeFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseWithReader(f.matchText[state.range(0)]));
    setLineRate(state, f.matchLines[state.range(0)]);
}

void BM_FromCharsMatchFile(benchmark::State& state) {
    const LargeFrame& f = largeFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseWithFromChars(f.matchText[state.range(0)]));
    setLineRate(state, f.matchLines[state.range(0)]);
}

void BM_WriteBingoOrientations(benchmark::State& state) {
    const LargeFrame& f = largeFrame();
    for (auto _ : state) {
        DiscardBuffer sink;
        std::ostream out(&sink);
        benchmark::DoNotOptimize(writeCamerasBingo(f.chunk, nullptr, out));
    }
    // The export has one orientation line per camera, so the camera count serves as the line
    // count.
    setLineRate(state, kCameras);
}

void BM_ParseBingoOrientations(benchmark::State& state) {
    const LargeFrame& f = largeFrame();
    for (auto _ : state) {
        // Fresh results keep orientations from piling up over the passes. Copying the text into
        // the stream is timed along with the parsing.
        camera_exchange::BingoResults results;
        std::istringstream in(f.orientationText);
        camera_exchange::parseBingoResults(in, results);
        benchmark::DoNotOptimize(results.orientations.data());
    }
    setLineRate(state, kCameras);
}

void BM_FromCharsBingoOrientations(benchmark::State& state) {
    const LargeFrame& f = largeFrame();
    for (auto _ : state)
        benchmark::DoNotOptimize(parseWithFromChars(f.orientationText));
    setLineRate(state, kCameras);
}

// DenseRange includes both ends, giving formats 0, 1 and 2. The argument indexes matchText and
// matchLines directly, so a wider range would read past them.
BENCHMARK(BM_WriteMatchFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMatchFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCharsMatchFile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBingoOrientations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseBingoOrientations)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FromCharsBingoOrientations)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
