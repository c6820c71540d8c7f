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
    const auto cloud = DenseCloud::create();
    std::vector<DenseInputPoint> input(static_cast<size_t>(n));
    uint32_t state = 12345;
    auto next = [&state]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<float>(state >> 8) / 16777216.0f;
    };
    for (DenseInputPoint& p : input) {
        p.x = 100 * next();
        p.y = 100 * next();
        p.z = 10 * next();
        p.nz = 1;
        p.red = static_cast<uint8_t>(255 * next());
        p.green = static_cast<uint8_t>(255 * next());
        p.blue = static_cast<uint8_t>(255 * next());
        p.classByte = static_cast<uint8_t>(next() * 8);
    }
    cloud->reset({{0, 0, 0}, {100, 100, 10}}, 0.01);
    cloud->buildFrom(input, true);
    return cloud;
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
