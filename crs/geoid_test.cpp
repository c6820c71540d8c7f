#include "crs/geoid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "crs/geoid_test_grid.h"
#include "foundation/number_format.h"

namespace fs = std::filesystem;

namespace {

using geoid_test::writeGeoidGrid;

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
        folder_ =
            fs::temp_directory_path() / ("lumak_geoid_" + std::to_string(::getpid()) + "_" +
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

// A surface with curvature everywhere, so that every term of the cubic fit counts.
double wavy(double lat, double lon) {
    const double d = 3.14159265358979 / 180;
    return 20 * std::sin(3 * lat * d) * std::cos(2 * lon * d) + 7 * std::cos(5 * lon * d) + 0.01 * lat;
}

// The kept model answers exactly as a model that reads the grid file per query,
// stays the same object while the file is unchanged, and gives the same heights
// from many threads at once.
TEST_F(GeoidFolder, KeptModelMatchesFileReadsAndIsSharedAcrossThreads) {
    writeGeoidGrid(folder_ / "egm96-15.pgm", 2, -50, 0.002, wavy);
    const GeographicLib::Geoid fromFile("egm96-15", folder_.string(), true, false);
    const auto model = openGeoid(GeoidEgm96);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(openGeoid(GeoidEgm96), model);

    std::mt19937 rng(11);
    std::uniform_real_distribution<double> lat(-90.0, 90.0), lon(-540.0, 540.0);
    std::vector<double> lats, lons, expected;
    // Poles, the date line and the grid edges besides random places.
    for (const auto& p :
         {std::make_pair(90.0, 0.0), std::make_pair(-90.0, 10.0), std::make_pair(0.0, 180.0),
          std::make_pair(0.0, -180.0), std::make_pair(89.9, 359.99), std::make_pair(-89.75, 0.0)}) {
        lats.push_back(p.first);
        lons.push_back(p.second);
    }
    for (int i = 0; i < 4000; ++i) {
        lats.push_back(lat(rng));
        lons.push_back(lon(rng));
    }
    for (size_t i = 0; i < lats.size(); ++i)
        expected.push_back(fromFile(lats[i], lons[i]));
    for (size_t i = 0; i < lats.size(); ++i)
        ASSERT_EQ((*model)(lats[i], lons[i]), expected[i]) << lats[i] << " " << lons[i];

    std::vector<std::vector<double>> got(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < got.size(); ++t) {
        threads.emplace_back([&, t] {
            const auto shared = openGeoid(GeoidEgm96);
            // Each thread walks the points in its own order.
            for (size_t k = 0; k < lats.size(); ++k) {
                const size_t i = (k * (2 * t + 1)) % lats.size();
                got[t].push_back((*shared)(lats[i], lons[i]));
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    for (size_t t = 0; t < got.size(); ++t) {
        for (size_t k = 0; k < lats.size(); ++k)
            ASSERT_EQ(got[t][k], expected[(k * (2 * t + 1)) % lats.size()])
                << "thread " << t << " point " << k;
    }
}

// The EGM96 15-minute grid that PROJ ships (test-only), turned into a geoid
// grid, against the geoid heights NGA publishes for checking EGM96
// implementations.
TEST_F(GeoidFolder, Egm96AgainstPublishedValues) {
    geoid_test::Egm96Gtx egm96;
    if (!egm96.load())
        GTEST_SKIP() << "no " << geoid_test::kEgm96Gtx << " (proj-data)";
    egm96.writeGeoidGrid(folder_ / "egm96-15.pgm");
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
