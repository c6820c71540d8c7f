#include "processing/sfm/camera_block.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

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
    block.obs.reserve(65536);  // exactly 1 MB
    block.obs.resize(5);
    block.stations.resize(9);  // not reported
    testing::internal::CaptureStdout();
    block.printStatistics();
    std::istringstream printed(testing::internal::GetCapturedStdout());
    std::vector<std::string> lines;
    for (std::string line; std::getline(printed, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 9u);
    EXPECT_EQ(lines[0], "block: 2 sensors, 3 cameras, 4 points, 5 projections");
    EXPECT_EQ(lines[6], "block_obs: " + text(80.0 / (1 << 20)) + " MB (1 MB allocated)");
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
    step.progress(50);
    step.status("adjusting");
    EXPECT_EQ(callback.values, std::vector<double>{97.5});
    EXPECT_EQ(callback.texts, std::vector<std::string>{"adjusting"});

    ProgressSFM silent(nullptr);
    silent.progress(10);
    silent.status("nobody listens");
}

}  // namespace
