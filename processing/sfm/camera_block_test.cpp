/*
 * Exercises a camera block from the outside: the text it prints, the way progress reaches a
 * callback, and the outcome of its larger operations. Those operations run on a small synthetic
 * ring of cameras built by ringAtTruth. One test pairs the ring with a copy that
 * withDroppedCameraViews has padded with observations of absent cameras, runs the same operation
 * on both and compares the results through expectSameBlock. Another runs an operation without a
 * callback, with a recording one and with a cancelling one. Both keep OpenMP to one thread, and
 * the comparison also reseeds the random generator so that its two runs match.
 */
#include "processing/sfm/camera_block.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "numerics/random.h"
#include "processing/sfm/block_terms.h"
#include "processing/sfm/synthetic_block.h"

namespace {

// Formats with a stream's default six significant digits, so 8.0 / (1 << 20) becomes 7.62939e-06.
// The expectations match as long as the printed statistics use the same default format.
std::string text(double v) {
    std::ostringstream out;
    out << v;
    return out.str();
}

TEST(CameraBlock, StatisticsOfANewBlock) {
    const CameraBlock block;
    testing::internal::CaptureStdout();
    block.printStatistics();
    // A new block holds the one leading track offset.
    const std::string ofs = text(8.0 / (1 << 20));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "block: 0 sensors, 0 cameras, 0 points, 0 projections\n"
              "block_sensors: 0 MB (0 MB allocated)\n"
              "block_cameras: 0 MB (0 MB allocated)\n"
              "block_points: 0 MB (0 MB allocated)\n"
              "block_lines: 0 MB (0 MB allocated)\n"
              "block_tracks: 0 MB (0 MB allocated)\n"
              "block_obs: 0 MB (0 MB allocated)\n"
              "block_ofs: " +
                  ofs + " MB (" + ofs +
                  " MB allocated)\n"
                  "block_fre: 0 MB (0 MB allocated)\n");
}

TEST(CameraBlock, StatisticsCountUsedAndAllocated) {
    CameraBlock block;
    block.sensors.resize(2);
    block.cameras.resize(3);
    block.points.resize(4);
    block.fre.resize(7);  // single observations are not projections of the block
    static_assert(sizeof(BlockObservation) == 16, "four 32-bit fields");
    // Resizing to 5 afterwards keeps this capacity, so used and allocated differ clearly: 5 * 16 =
    // 80 bytes against 65536 * 16 = 1048576.
    block.obs.reserve(65536);  // exactly 1 MB
    block.obs.resize(5);
    block.stations.resize(9);  // not reported
    testing::internal::CaptureStdout();
    block.printStatistics();
    std::istringstream printed(testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(printed, line);)
        lines.push_back(line);
    // A wrong count has to end the test here, because the indexing below would run past a shorter
    // list.
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "block: 2 sensors, 3 cameras, 4 points, 5 projections");
    EXPECT_EQ(lines[6], "block_obs: " + text(80.0 / (1 << 20)) + " MB (1 MB allocated)");
    // Seven elements at 16 bytes make 112. The vector was empty before its resize, so the
    // allocation is expected to be no larger than the content.
    EXPECT_EQ(lines[8],
              "block_fre: " + text(112.0 / (1 << 20)) + " MB (" + text(112.0 / (1 << 20)) + " MB allocated)");
}

TEST(CameraBlock, CalibrationLine) {
    Calibration c;
    c.fx = 1000;
    c.fy = 1000.5;
    c.cx = 512.25;
    c.cy = 384;
    c.k1 = -0.125;
    c.k2 = 0.01;
    c.k3 = 0;
    c.k4 = 9;  // skew, k4, p1 and p2 are not printed
    c.p1 = 9;
    testing::internal::CaptureStdout();
    SFM::printCalibration(c);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "fx 1000, fy 1000.5, cx 512.25, cy 384, k1 -0.125, k2 0.01, k3 0\n");
}

// Keeps what arrives, in order of arrival. Status texts are copied into strings, so they outlive
// the pointer passed in; subranges are ignored.
class RecordingCallback : public ProgressCallback {
public:
    void progress(double percent) override { values.push_back(percent); }
    void subrange(double, double) override {}
    void status(const char* text) override { texts.push_back(text); }
    std::vector<double> values;
    std::vector<std::string> texts;
};

TEST(CameraBlock, ProgressReachesTheCallbackThroughAnAdaptor) {
    RecordingCallback callback;
    ProgressSFM sink(&callback);
    SFM::ProgressAdaptor step(&sink, 95, 100);
    // The adaptor maps 0 to 100 onto its own range of 95 to 100: 95 + 0.5 * 5 = 97.5. That value
    // is exact in binary, so the comparison below needs no tolerance.
    step.progress(50);
    step.status("adjusting");
    EXPECT_EQ(callback.values, std::vector<double>{97.5});
    EXPECT_EQ(callback.texts, std::vector<std::string>{"adjusting"});

    // With no callback behind the sink both calls must simply return; reaching the end of the test
    // is the check.
    ProgressSFM silent(nullptr);
    silent.progress(10);
    silent.status("nobody listens");
}

// A ring of 8 cameras with every camera at its true pose but the one given, which is left to be
// placed; the points are left for triangulation.
CameraBlock ringAtTruth(int open) {
    synthetic::SceneOptions options;
    options.cameras = 8;
    options.points = 150;
    CameraBlock block = synthetic::makeBlock(synthetic::makeScene(options), synthetic::Poses::Cameras);
    // A negative index opens no camera. Callers that want all of them open clear the flags
    // themselves.
    if (open >= 0) {
        // Must be cleared before the loop below, which would otherwise count this camera as a
        // valid user of its own station. The station then stays valid just when another aligned
        // camera shares it.
        block.cameras[open].valid = 0;
        std::uint8_t seen = 0;
        for (const BlockCamera& camera : block.cameras)
            seen |= camera.station == block.cameras[open].station && camera.valid;
        block.stations[block.cameras[open].station].valid = seen;
    }
    return block;
}

// The block with two more observations per track from camera indices past the camera count, as
// a block carries its neighbours' views after they were dropped again.
CameraBlock withDroppedCameraViews(const CameraBlock& block) {
    CameraBlock out = block;
    const std::uint32_t n = static_cast<std::uint32_t>(block.cameras.size());
    std::vector<BlockObservation> batch;
    for (std::uint32_t t = 0; t < block.tracks.size(); ++t) {
        // The observations of track t occupy positions ofs[t] up to, but not including, ofs[t +
        // 1].
        for (std::uint64_t k = block.ofs[t]; k < block.ofs[t + 1]; ++k) {
            BlockObservation o = block.obs[k];
            // The batch refers to tracks by the identifier held in tracks, so it is written in
            // here instead of relying on the stored field.
            o.track = block.tracks[t];
            batch.push_back(o);
        }
        // With 8 cameras these are indices 8 and 11: the first one past the end, where an
        // off-by-one check would slip, and one further out.
        batch.push_back({n, block.tracks[t], 1.0f, 2.0f});
        batch.push_back({n + 3, block.tracks[t], 600.0f, 400.0f});
    }
    // The three arrays describe one structure and are emptied together, with the single leading
    // offset put back. Otherwise the original views, which are already in the batch, would be
    // added a second time.
    out.tracks.clear();
    out.ofs.assign(1, 0);
    out.obs.clear();
    out.addObservations(batch);
    return out;
}

// A failed ASSERT leaves this helper but not the calling test, so a caller's loop goes on to its
// next operation.
void expectSameBlock(const CameraBlock& a, const CameraBlock& b) {
    // The tolerance is absolute near zero and relative for large values: about 1e-9 at 0 and 1e-6
    // at 1000. A NaN on either side fails, since its comparison is false.
    const auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-9 * (1.0 + std::fabs(x)); };
    ASSERT_EQ(a.points.size(), b.points.size());
    for (std::size_t i = 0; i < a.points.size(); ++i) {
        ASSERT_EQ(a.points[i].flags, b.points[i].flags) << "point " << i;
        for (int r = 0; r < 3; ++r)
            ASSERT_TRUE(near(a.points[i].position[r], b.points[i].position[r])) << "point " << i;
        ASSERT_TRUE(near(a.points[i].scale, b.points[i].scale)) << "point " << i;
    }
    ASSERT_EQ(a.cameras.size(), b.cameras.size());
    for (std::size_t i = 0; i < a.cameras.size(); ++i) {
        ASSERT_EQ(a.cameras[i].valid, b.cameras[i].valid) << "camera " << i;
        for (int r = 0; r < 9; ++r)
            ASSERT_TRUE(near(a.cameras[i].rotation[r], b.cameras[i].rotation[r])) << "camera " << i;
    }
    for (std::size_t i = 0; i < a.stations.size(); ++i)
        for (int r = 0; r < 3; ++r)
            ASSERT_TRUE(near(a.stations[i].position[r], b.stations[i].position[r])) << "station " << i;
}

// Observations whose camera index lies at or past the camera count are skipped by every
// operation that reaches a camera through an observation: each gives what it gives without them.
// Runs the scope's OpenMP loops on one thread: runs repeat exactly, and a loaded machine does
// not stall them.
class OneThread {
public:
    // The previous limit is saved first and put back by the destructor, so tests that run later in
    // the process keep their threads.
    OneThread() : threads_(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~OneThread() { omp_set_num_threads(threads_); }

private:
    int threads_;
};

// Each operation boils its outcome down to one number. That number and the whole block it leaves
// behind must agree between the plain and the padded input.
TEST(CameraBlock, ObservationsOfDroppedCamerasAreSkipped) {
    const OneThread oneThread;
    AlignSettings settings = synthetic::taskSettings();
    settings.verbose = 0;
    // The ring comes without triangulated points, so operations that work on existing points call
    // this first.
    const auto triangulated = [&](CameraBlock& b) { b.retriangulate(settings); };
    struct Operation {
        const char* name;
        int open;  // the camera left unaligned, -1 none, -2 all
        std::function<double(CameraBlock&)> run;
    };
    const Operation operations[] = {
        {"retriangulate", -1,
         [&](CameraBlock& b) {
             triangulated(b);
             return b.rmsError();
         }},
        {"rebuild points", -1,
         [&](CameraBlock& b) {
             b.rebuildPoints();
             return double(b.points.size() + 100 * b.lines.size());
         }},
        {"filter pass", -1,
         [&](CameraBlock& b) { return double(b.filterPoints(settings.modelThreshold, settings)); }},
        {"measures", -1,
         [&](CameraBlock& b) {
             triangulated(b);
             b.computePointScales();
             // The counts are folded into one number at different decimal places, so that a
             // mismatch hints at the step: 5 far, 2 inaccurate and 1 from the last three calls
             // give 1002005.
             double removed = double(b.removeFarPoints(0.5));
             removed += 1e3 * double(b.removeInaccuratePoints(0.01));
             removed +=
                 1e6 * double(b.removeInvisiblePoints() + b.removeFewViewPoints(4) + b.removeWeakPoints());
             // Its effect is not part of the returned number; it shows in the camera flags that
             // expectSameBlock compares.
             b.removeWeakCameras(false);
             return removed;
         }},
        {"add photos", 4,
         [&](CameraBlock& b) {
             triangulated(b);
             return double(b.addPhotosOnce(settings));
         }},
        {"optimize", -1,
         [&](CameraBlock& b) {
             triangulated(b);
             b.optimize(SFM::kFitF | SFM::kFitK1, 5, 1e-8, static_cast<SFM::Progress*>(nullptr));
             return b.rmsError();
         }},
        {"adjust", -1,
         [&](CameraBlock& b) {
             triangulated(b);
             return double(b.adjust(settings, static_cast<SFM::Progress*>(nullptr))) + b.rmsError();
         }},
        {"initial pair", -2, [&](CameraBlock& b) { return double(b.selectInitialPair(settings)); }},
    };
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        CameraBlock block = ringAtTruth(operation.open);
        // Flags are cleared before the padded copy is made, so both blocks start out equally
        // unaligned.
        if (operation.open == -2) {
            for (BlockCamera& camera : block.cameras)
                camera.valid = 0;
            for (BlockStation& station : block.stations)
                station.valid = 0;
        }
        CameraBlock dropped = withDroppedCameraViews(block);
        // Proves that the extra observations really are in the copy; without them the comparison
        // would pass trivially.
        ASSERT_GT(dropped.obs.size(), block.obs.size());
        // One seed, so that both runs draw the same samples.
        testing::internal::CaptureStdout();
        seedRandom15(1);
        // Changes block in place, which is why the padded copy had to be taken beforehand.
        const double expected = operation.run(block);
        seedRandom15(1);
        const double got = operation.run(dropped);
        testing::internal::GetCapturedStdout();
        EXPECT_NEAR(got, expected, 1e-9 * (1.0 + std::fabs(expected)));
        expectSameBlock(dropped, block);
    }
}

// Cancels at the first progress call.
class CancellingCallback : public ProgressCallback {
public:
    // The exception leaves from inside the running operation, so it has to travel up through every
    // layer between the callback and the caller.
    void progress(double) override { throw aborted(); }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

// The four operations that take the application's callback report through it, run to the end
// without one, and pass its cancel on.
TEST(CameraBlock, CallbackOperationsReportAndCancel) {
    const OneThread oneThread;
    AlignSettings settings = synthetic::taskSettings();
    settings.verbose = 0;
    struct Operation {
        const char* name;
        int open;  // the camera left unaligned, -1 none
        // The callback is a parameter so that one entry serves the silent, the recorded and the
        // cancelled run.
        std::function<void(CameraBlock&, ProgressCallback*)> run;
    };
    const Operation operations[] = {
        {"align", 3, [&](CameraBlock& b, ProgressCallback* p) { EXPECT_TRUE(b.align(settings, p)); }},
        {"adjust", -1, [&](CameraBlock& b, ProgressCallback* p) { EXPECT_TRUE(b.adjust(settings, p)); }},
        {"filter points", -1, [&](CameraBlock& b, ProgressCallback* p) { b.filterPoints(settings, p); }},
        {"optimize", -1,
         [&](CameraBlock& b, ProgressCallback* p) { b.optimize(SFM::kFitFxFy | SFM::kFitK1, 10, 1e-10, p); }},
    };
    for (const Operation& operation : operations) {
        SCOPED_TRACE(operation.name);
        CameraBlock block = ringAtTruth(operation.open);
        // Triangulating once before the copies gives the three runs the same starting points.
        block.retriangulate(settings);
        testing::internal::CaptureStdout();
        CameraBlock silent = block;
        operation.run(silent, nullptr);
        RecordingCallback callback;
        CameraBlock reported = block;
        operation.run(reported, &callback);
        CameraBlock cancelled = block;
        CancellingCallback cancel;
        // Only the exception matters here; the state of the half-processed block is not examined.
        EXPECT_THROW(operation.run(cancelled, &cancel), aborted);
        testing::internal::GetCapturedStdout();
        // Guards the call to back() below, which is undefined on an empty vector.
        ASSERT_FALSE(callback.values.empty());
        for (const double v : callback.values) {
            EXPECT_GE(v, 0.0);
            EXPECT_LE(v, 100.0);
        }
        // The last report must be exactly 100, not merely close to it. The order of the earlier
        // values is not checked.
        EXPECT_EQ(callback.values.back(), 100.0);
    }
}

}  // namespace
