#pragma once

// Geoid grid files for the geoid tests and benchmark: a grid written from a
// height function, and the EGM96 15-minute grid PROJ ships (proj-data's
// egm96_15.gtx) read for it. Header-only, used by tests and benchmarks only.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

namespace geoid_test {

// Writes a grid in GeographicLib's geoid format: 16-bit big-endian samples of
// (height - offset) / scale, rows from 90N down to 90S, columns from 0E.
inline void writeGeoidGrid(const std::filesystem::path& file, int cellsPerDegree, double offset, double scale,
                           const std::function<double(double lat, double lon)>& height) {
    const int width = 360 * cellsPerDegree, rows = 180 * cellsPerDegree + 1;
    std::ofstream out(file, std::ios::binary);
    out << "P5\n# Offset " << offset << "\n# Scale " << scale << "\n# Origin 90N 0E\n"
        << width << " " << rows << "\n65535\n";
    std::vector<unsigned char> row(2 * width);
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < width; ++c) {
            const double lat = 90.0 - double(r) / cellsPerDegree, lon = double(c) / cellsPerDegree;
            const double value = std::round((height(lat, lon) - offset) / scale);
            const auto v = static_cast<uint16_t>(std::min(65535.0, std::max(0.0, value)));
            row[2 * c] = static_cast<unsigned char>(v >> 8);
            row[2 * c + 1] = static_cast<unsigned char>(v & 0xFF);
        }
        out.write(reinterpret_cast<const char*>(row.data()), static_cast<std::streamsize>(row.size()));
    }
}

constexpr const char* kEgm96Gtx = "/usr/share/proj/egm96_15.gtx";

// The gtx grid: a 40-byte big-endian header, then 721 x 1440 big-endian
// floats, rows from 90S, columns from 180W, every 15 minutes.
class Egm96Gtx {
public:
    bool load(const char* path = kEgm96Gtx) {
        std::ifstream in(path, std::ios::binary);
        bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return bytes_.size() == 40u + 721u * 1440u * 4u;
    }

    // The height at a grid node (multiples of 0.25 degrees).
    double operator()(double lat, double lon) const {
        const long row = std::lround((lat + 90) * 4);
        const long col = (std::lround(lon * 4) + 720) % 1440;
        const unsigned char* p = bytes_.data() + 40 + 4 * (size_t(row) * 1440 + size_t(col));
        const uint32_t bits = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        float value;
        std::memcpy(&value, &bits, sizeof(value));
        return value;
    }

    // As the EGM96 15-minute grid in GeographicLib's format.
    void writeGeoidGrid(const std::filesystem::path& file) const {
        geoid_test::writeGeoidGrid(file, 4, -108, 0.003, *this);
    }

private:
    std::vector<unsigned char> bytes_;
};

}  // namespace geoid_test
