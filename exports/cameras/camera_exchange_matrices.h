// Matrix helpers the camera exchange files share.
#pragma once

#include "numerics/matrix.h"

namespace camera_exchange {

// The 4x4 identity (a default matrix4d is all zeros).
inline matrix4d identity4() {
    matrix4d M;
    for (int i = 0; i < 4; ++i)
        M(i, i) = 1;
    return M;
}

}  // namespace camera_exchange
