#include "document/tie_points/world_transform.h"

WorldTransform::WorldTransform() {
    for (int i = 0; i < 4; ++i)
        matrix_(i, i) = 1;
}

WorldTransform::WorldTransform(const matrix4d& matrix) : matrix_(matrix) {}
