#include "crs/geoid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "foundation/number_format.h"

namespace fs = std::filesystem;

namespace {

// Writes a geoid grid in GeographicLib's format: 16-bit big-endian samples of
// (height - offset) / scale, rows from 90N down to 90S, columns from 0E.
void writeGeoidGrid(const fs::path& file, int cellsPerDegree, double offset, double scale,
                    const std::function<double(double lat, double lon)>& height) {
    const int width = 360 * cellsPerDegree, rows = 180 * cellsPerDegree + 1;
    std::ofstream out(file, std::ios::binary);
    out << "P5\n# Offset " << offset << "\n# Scale " << scale << "\n# Origin 90N 0E\n"
        << width << " " << rows << "\n65535\n";
    std::vector<unsigned char> row(2 * width);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < width; ++c) {
            const double value = std::round(
                (height(90.0 - double(r) / cellsPerDegree, double(c) / cellsPerDegree) - offset) / scale);
            const auto v = static_cast<uint16_t>(std::min(65535.0, std::max(0.0, value)));
            row[2 * c] = static_cast<unsigned char>(v >> 8);
            row[2 * c + 1] = static_cast<unsigned char>(v & 0xFF);
        }
        out.write(reinterpret_cast<const char*>(row.data()), row.size());
    }
}

// Smooth enough that cubic interpolation on a 1-degree grid is exact but for
// the 1 mm quantisation of a 2 mm step: linear in latitude and longitude away from 0E.
double plane(double lat, double lon) {
    return 5 + 0.1 * lat + 0.05 * (lon - 180);
}
double otherPlane(double lat, double lon) {
    return plane(lat, lon) + 2;
}

class GeoidFolder : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("lumak_geoid_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(folder_);
        setGeoidPath(folder_.string() + "/");
    }
    void TearDown() override {
        setGeoidPath("");
        fs::remove_all(folder_);
    }

    // egm96GeoidHeight with what it printed.
    double height(double lon, double lat, std::string& printed) {
        ::testing::internal::CaptureStdout();
        const double h = egm96GeoidHeight(lon, lat);
        printed = ::testing::internal::GetCapturedStdout();
        return h;
    }

    fs::path folder_;
};

TEST_F(GeoidFolder, HeightsFromTheGrid) {
    writeGeoidGrid(folder_ / "egm96-15.pgm", 1, -50, 0.002, plane);
    std::string printed;
    for (const auto& p :
         {std::make_pair(30.5, 20.25), std::make_pair(250.75, -60.5), std::make_pair(100.0, 89.0)}) {
        EXPECT_NEAR(height(p.first, p.second, printed), plane(p.second, p.first), 2e-3)
            << p.first << " " << p.second;
    }
    // Longitude first; six significant digits.
    const double h = height(100, 45, printed);
    EXPECT_NEAR(h, 5.5, 1e-3);
    EXPECT_EQ(printed, "EGM96 geoid height: 5.5\n");
    const double other = height(123.456, -12.3456, printed);
    EXPECT_NEAR(other, 0.93824, 2e-3);
    EXPECT_EQ(printed, "EGM96 geoid height: " + formatGeneral(other, 6) + "\n");
    EXPECT_EQ(printed.size(), std::string("EGM96 geoid height: 0.93xxx\n").size());
}

TEST_F(GeoidFolder, LaterCandidateAnswers) {
    std::string printed;
    writeGeoidGrid(folder_ / "egm96-5.pgm", 1, -50, 0.002, otherPlane);
    EXPECT_NEAR(height(100, 45, printed), 7.5, 2e-3);  // only the first candidate
    writeGeoidGrid(folder_ / "egm96-15.pgm", 1, -50, 0.002, plane);
    EXPECT_NEAR(height(100, 45, printed), 5.5, 2e-3);  // both: the second
    // A grid that is not a geoid file is skipped.
    std::ofstream(folder_ / "egm96-15.pgm", std::ios::trunc) << "P5\n2 2\n255\nabcd";
    EXPECT_NEAR(height(100, 45, printed), 7.5, 2e-3);
    EXPECT_NE(openGeoid(GeoidEgm96), nullptr);
}

TEST_F(GeoidFolder, NoGridGivesZeroAndAWarning) {
    std::string printed;
    EXPECT_EQ(height(10, 50, printed), 0.0);
    EXPECT_EQ(printed, "Warning: no data for EGM96 geoid found\n");
    // Grids of another family do not answer for EGM96.
    writeGeoidGrid(folder_ / "egm84-15.pgm", 1, -50, 0.002, plane);
    EXPECT_EQ(height(10, 50, printed), 0.0);
    EXPECT_NE(openGeoid(GeoidEgm84), nullptr);
    EXPECT_EQ(openGeoid(GeoidEgm2008), nullptr);
    EXPECT_EQ(openGeoid(3), nullptr);
    EXPECT_EQ(openGeoid(-1), nullptr);
}

// The EGM96 15-minute grid that PROJ ships (test-only), turned into a geoid
// grid, against the geoid heights NGA publishes for checking EGM96
// implementations.
TEST_F(GeoidFolder, Egm96AgainstPublishedValues) {
    const fs::path gtx = "/usr/share/proj/egm96_15.gtx";
    if (!fs::exists(gtx))
        GTEST_SKIP() << "no " << gtx << " (proj-data)";
    // gtx: a 40-byte big-endian header, then float rows from the south, columns from 180W.
    std::ifstream in(gtx, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 40u + 721u * 1440u * 4u);
    auto sample = [&bytes](double lat, double lon) {
        const int row = static_cast<int>(std::lround((lat + 90) * 4));
        const int col = static_cast<int>(std::lround(lon * 4 + 720)) % 1440;
        const unsigned char* p = bytes.data() + 40 + 4 * (size_t(row) * 1440 + col);
        const uint32_t bits = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        float value;
        std::memcpy(&value, &bits, 4);
        return double(value);
    };
    writeGeoidGrid(folder_ / "egm96-15.pgm", 4, -108, 0.003, sample);
    const struct {
        double lat, lon, n;
    } published[] = {
        {38.6281550, 269.7791550, -31.628}, {-14.6212170, 305.0211140, -2.969},
        {46.8743190, 102.4487290, -43.575}, {-23.6174460, 133.8747120, 15.871},
        {38.6254730, 359.9995000, 50.066},  {-0.4667440, 0.0023000, 17.329},
    };
    std::string printed;
    for (const auto& p : published) {
        EXPECT_NEAR(height(p.lon, p.lat, printed), p.n, 0.02) << p.lat << " " << p.lon;
    }
}

}  // namespace
