// Fuzz target: SparseMatrix::read on outside bytes; a matrix that reads is written and read again.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "numerics/sparse_matrix.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    SparseMatrix matrix;
    if (!matrix.read(in))
        return 0;
    std::ostringstream out;
    if (matrix.write(out)) {
        std::istringstream again(out.str());
        SparseMatrix back;
        back.read(again);
    }
    return 0;
}
