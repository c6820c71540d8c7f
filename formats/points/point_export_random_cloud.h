// The generated dense cloud of the point export tests and benchmarks, apart from the test
// headers so that the benchmarks can build it too.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "document/products/dense_cloud.h"

namespace point_export_test {

// n points over a 100 x 100 x 10 m block at 1 cm cells, drawn from seed. The classes are drawn
// over 0..7 unless fixedClass (0..255) gives them all; a drawn class takes one more draw per point.
inline std::shared_ptr<DenseCloud> randomBlockCloud(int n, uint32_t seed, int fixedClass = -1) {
    const auto cloud = DenseCloud::create();
    std::vector<DenseInputPoint> input(static_cast<size_t>(n));
    uint32_t state = seed;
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
        p.classByte = fixedClass >= 0 ? static_cast<uint8_t>(fixedClass) : static_cast<uint8_t>(next() * 8);
    }
    cloud->reset({{0, 0, 0}, {100, 100, 10}}, 0.01);
    cloud->buildFrom(input, true);
    return cloud;
}

}  // namespace point_export_test
