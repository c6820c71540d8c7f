// Fuzz target: the dense-cloud point readers (OC3 and OCT octree files, PLY vertex lists) on
// outside bytes, each from the start of the input.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "document/products/dense_cloud.h"
#include "document/products/points_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    {
        std::istringstream in(bytes);
        const std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
        PointsReaderOC3::parse(*cloud, in, nullptr);
    }
    {
        std::istringstream in(bytes);
        const std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
        PointsReaderOCT::parse(*cloud, in, nullptr);
    }
    {
        std::istringstream in(bytes);
        const std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
        PointsReaderPLY::parse(*cloud, in, nullptr, nullptr);
    }
    return 0;
}
