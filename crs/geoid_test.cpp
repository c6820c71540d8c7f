#include "crs/geoid.h"

#include <gtest/gtest.h>
#include <GeographicLib/Geoid.hpp>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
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
        // Only the grids a test writes, unless it asks for the installed ones.
        installedGrids_ = geoidGridFolders();
        setGeoidGridFolders({});
    }
    void TearDown() override {
        setGeoidPath("");
        setGeoidGridFolders(installedGrids_);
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
    std::vector<std::string> installedGrids_;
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

// A GTX grid: big-endian header, then float rows from south to north.
void writeGtx(const fs::path& file, double lat0, double lon0, double dlat, double dlon, int32_t rows,
              int32_t cols, const std::function<double(double lat, double lon)>& height) {
    std::ofstream out(file, std::ios::binary);
    const auto put = [&out](uint64_t bits, int bytes) {
        for (int i = bytes - 1; i >= 0; --i)
            out.put(char((bits >> (8 * i)) & 0xFF));
    };
    for (double v : {lat0, lon0, dlat, dlon}) {
        uint64_t bits;
        std::memcpy(&bits, &v, sizeof(bits));
        put(bits, 8);
    }
    put(uint32_t(rows), 4);
    put(uint32_t(cols), 4);
    for (int32_t r = 0; r < rows; ++r)
        for (int32_t c = 0; c < cols; ++c) {
            const float v = float(height(lat0 + r * dlat, lon0 + c * dlon));
            uint32_t bits;
            std::memcpy(&bits, &v, sizeof(bits));
            put(bits, 4);
        }
}

// Bilinear within the cells, wrapping across the date line for a grid round the globe and
// taking the edge outside a regional one; a file whose header or size is wrong reads as no grid.
TEST_F(GeoidFolder, GtxGridsReadBilinearly) {
    const auto bilinearPlane = [](double lat, double lon) { return 3 + 0.5 * lat - 0.25 * lon; };
    const fs::path regional = folder_ / "regional.gtx";
    writeGtx(regional, 40, 5, 0.5, 1, 5, 4, bilinearPlane);  // 40..42N, 5..8E
    const auto model = readGtxGeoid(regional.string());
    ASSERT_NE(model, nullptr);
    struct {
        double lat, lon, n;
    } const regionalCases[] = {
        {40, 5, bilinearPlane(40, 5)},   {41.3, 6.7, bilinearPlane(41.3, 6.7)},
        {42, 8, bilinearPlane(42, 8)},   {39, 4, bilinearPlane(40, 5)},
        {45, 9.5, bilinearPlane(42, 8)}, {41, std::nan(""), bilinearPlane(41, 5)},
    };
    for (const auto& c : regionalCases)
        EXPECT_NEAR((*model)(c.lat, c.lon), c.n, 1e-5) << c.lat << " " << c.lon;

    // Round the globe from 180W: 179.5E lies between the last column and the first.
    const fs::path global = folder_ / "global.gtx";
    writeGtx(global, -90, -180, 90, 90, 3, 4,
             [](double lat, double lon) { return lon == -180 ? 10 + lat : lon; });
    const auto world = readGtxGeoid(global.string());
    ASSERT_NE(world, nullptr);
    EXPECT_NEAR((*world)(0, 135), 0.5 * 90 + 0.5 * 10, 1e-5);
    EXPECT_NEAR((*world)(0, -225), 0.5 * 90 + 0.5 * 10, 1e-5);
    EXPECT_NEAR((*world)(45, 180), 55, 1e-5);
    EXPECT_NEAR((*world)(0, 540), 10, 1e-5);

    const auto bytes = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    const std::string good = bytes(regional);
    const fs::path bad = folder_ / "bad.gtx";
    const auto refused = [&](const std::string& content) {
        std::ofstream(bad, std::ios::binary | std::ios::trunc) << content;
        return readGtxGeoid(bad.string()) == nullptr;
    };
    EXPECT_TRUE(refused(good.substr(0, good.size() - 1))) << "one node short";
    EXPECT_TRUE(refused(good + "x")) << "one byte long";
    EXPECT_TRUE(refused(good.substr(0, 39))) << "short header";
    writeGtx(bad, 40, 5, 0, 1, 5, 4, bilinearPlane);
    EXPECT_EQ(readGtxGeoid(bad.string()), nullptr) << "zero step";
    writeGtx(bad, 40, 5, 0.5, 1, 1, 4, bilinearPlane);
    EXPECT_EQ(readGtxGeoid(bad.string()), nullptr) << "one row";
    writeGtx(bad, 80, 5, 5, 1, 4, 4, bilinearPlane);  // to 95N
    EXPECT_EQ(readGtxGeoid(bad.string()), nullptr) << "past the pole";
    {
        // A header that promises 10^10 nodes is refused before anything is read for them.
        std::string header = good.substr(0, 40);
        for (int i : {32, 36}) {
            header[i] = 0;
            header[i + 1] = 1;
            header[i + 2] = char(0x86);
            header[i + 3] = char(0xA0);
        }
        EXPECT_TRUE(refused(header)) << "huge counts";
    }
    EXPECT_EQ(readGtxGeoid((folder_ / "none.gtx").string()), nullptr);
}

// The value gdallocationinfo reads from a grid at a place (the node there), or NaN.
double gdalValue(const std::string& file, double lon, double lat) {
    char command[512];
    std::snprintf(command, sizeof(command), "gdallocationinfo -valonly -geoloc '%s' %.6f %.6f 2>/dev/null",
                  file.c_str(), lon, lat);
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command, "r"), pclose);
    double value = std::nan("");
    if (!pipe || std::fscanf(pipe.get(), "%lf", &value) != 1)
        return std::nan("");
    return value;
}

// Without a grid of our own EGM96 answers from proj-data's grid: at its nodes the values GDAL
// reads there, between them the bilinear blend of those, near NGA's published heights; a grid of
// our own in the geoid folder still comes first.
TEST_F(GeoidFolder, Egm96FromTheInstalledGtxGrid) {
    setGeoidGridFolders(installedGrids_);
    if (!fs::exists(geoid_test::kEgm96Gtx))
        GTEST_SKIP() << "no " << geoid_test::kEgm96Gtx << " (proj-data)";
    const std::string gtx = geoid_test::kEgm96Gtx;
    if (std::isnan(gdalValue(gtx, 10, 50)))
        GTEST_SKIP() << "no gdallocationinfo (gdal-bin)";
    std::string printed;
    for (const auto& node : {std::make_pair(10.0, 50.0), std::make_pair(-75.25, 40.5),
                             std::make_pair(179.75, -33.0), std::make_pair(-180.0, 12.25)}) {
        const double n = height(node.first, node.second, printed);
        EXPECT_NEAR(n, gdalValue(gtx, node.first, node.second), 1e-6) << node.first << " " << node.second;
        EXPECT_EQ(printed, "EGM96 geoid height: " + formatGeneral(n, 6) + "\n");
    }
    // A quarter into a cell: the four nodes around, three quarters and a quarter.
    const double lon = 10.0625, lat = 50.1875;
    const double sw = gdalValue(gtx, 10, 50), se = gdalValue(gtx, 10.25, 50);
    const double nw = gdalValue(gtx, 10, 50.25), ne = gdalValue(gtx, 10.25, 50.25);
    const double expected = 0.25 * (0.75 * sw + 0.25 * se) + 0.75 * (0.75 * nw + 0.25 * ne);
    EXPECT_NEAR(height(lon, lat, printed), expected, 1e-5);
    EXPECT_GT(std::fabs(sw - ne), 1e-3) << "a cell whose corners differ";

    const struct {
        double lat, lon, n;
    } published[] = {{38.6281550, 269.7791550, -31.628},
                     {46.8743190, 102.4487290, -43.575},
                     {-23.6174460, 133.8747120, 15.871}};
    for (const auto& p : published)
        EXPECT_NEAR(height(p.lon, p.lat, printed), p.n, 0.1) << p.lat << " " << p.lon;

    writeGeoidGrid(folder_ / "egm96-15.pgm", 1, -50, 0.002, plane);
    EXPECT_NEAR(height(100, 45, printed), 5.5, 2e-3);
}

}  // namespace
