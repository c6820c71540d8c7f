// Clouds of the point export tests: a dense cloud of two leaves with exact positions, and a
// scene whose tie points are seen by aligned cameras.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "document/products/dense_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"
#include "document/tie_points/world_transform.h"
#include "formats/points/point_export_random_cloud.h"

namespace point_export_test {

inline DensePoint packed(uint8_t x, uint8_t y, uint8_t z, uint8_t classByte, uint8_t red, uint8_t green,
                         uint8_t blue, int8_t nx = 0, int8_t ny = 0, int8_t nz = 127) {
    DensePoint p;
    p.x = x;
    p.y = y;
    p.z = z;
    p.nx = nx;
    p.ny = ny;
    p.nz = nz;
    p.red = red;
    p.green = green;
    p.blue = blue;
    p.classByte = classByte;
    return p;
}

// Cell 1/64, depth 2: the root spans 0..8, its leaves 4 units each. Leaf 0 (0..4) holds
// (1, 2, 3) of colour (10, 20, 30) and class 2, (0.5, 0.5, 0.5) grey 200 of class 6 and a
// removed point of class 2; leaf 7 (4..8) holds (5, 6, 7) grey 128 of class 2 and (4, 4, 4) of
// colour (1, 1, 1) and class 1. The root holds one point of its own, never exported.
inline std::shared_ptr<DenseCloud> twoLeafCloud() {
    const auto cloud = DenseCloud::create();
    cloud->setGrid({0, 0, 0}, {1.0 / 64, 1.0 / 64, 1.0 / 64}, 2);
    auto add = [&](const std::string& path, const std::vector<DensePoint>& points) {
        const uint64_t first = cloud->points().size();
        cloud->points().insert(cloud->points().end(), points.begin(), points.end());
        cloud->insertNode(path, first, points.size());
    };
    add("", {packed(10, 10, 10, 3, 9, 9, 9)});
    add(std::string(1, '\0'), {packed(64, 128, 192, 2, 10, 20, 30), packed(32, 32, 32, 6, 200, 200, 200),
                               packed(1, 1, 1, 2 | kDenseRemovedBit, 0, 0, 0)});
    add(std::string(1, '\7'),
        {packed(64, 128, 192, 2, 128, 128, 128, 127, 0, 0), packed(0, 0, 0, 1, 1, 1, 1)});
    cloud->setHasColors(true);
    cloud->updatePointCount();
    return cloud;
}

// A dense cloud of n points spread over many leaves, for the thread-count comparisons.
inline std::shared_ptr<DenseCloud> manyLeafCloud(int n) {
    return randomBlockCloud(n, 12345);
}

// Output in a projected system, internal metres around a point of its zone (UTM 33N): positions
// of millions of metres.
inline WorldTransform projectedAroundZone(const CoordinateSystem& utm) {
    matrix4d toGeocentric;
    toGeocentric(0, 0) = toGeocentric(1, 1) = toGeocentric(2, 2) = toGeocentric(3, 3) = 1;
    toGeocentric(0, 3) = 4517590.9;
    toGeocentric(1, 3) = 1210485.3;
    toGeocentric(2, 3) = 4487348.4;
    matrix4d identity;
    identity(0, 0) = identity(1, 1) = identity(2, 2) = identity(3, 3) = 1;
    return WorldTransform(toGeocentric, utm, identity);
}

inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own under the temporary folder, removed with the object.
class TempFolder {
public:
    explicit TempFolder(const std::string& name)
        : path_(std::filesystem::temp_directory_path() /
                ("lumak_" + name + "_" + std::to_string(::getpid()))) {
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() { std::filesystem::remove_all(path_); }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace point_export_test
