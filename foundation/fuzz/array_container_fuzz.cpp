// Fuzz target: the array container of octree files on outside bytes: the header, then every array
// it describes, byte or word arrays by their bit width, as a format reader walks them.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "foundation/array_container.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    ArrayContainer container;
    if (!readContainerHeader(container, in))
        return 0;
    for (size_t i = 0; i < container.arrays.size(); ++i) {
        bool ok;
        if (container.arrays[i].bits == 32) {
            std::vector<uint32_t> words;
            ok = readWordArray(container, words, in, nullptr);
        } else {
            std::string bytes;
            ok = readByteArray(container, bytes, in, nullptr);
        }
        if (!ok)
            break;
    }
    return 0;
}
