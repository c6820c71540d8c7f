#include "document/tie_points/view_projection.h"

matrix4d ViewProjection::projectionMatrix() const {
    const double l = left, r = right, b = bottom, t = top, n = near, f = far;
    matrix4d P;
    if (perspective) {
        P(0, 0) = 2 * n / (r - l);
        P(0, 2) = -(r + l) / (r - l);
        P(1, 1) = 2 * n / (t - b);
        P(1, 2) = -(t + b) / (t - b);
        P(2, 2) = -(f + n) / (f - n);
        P(2, 3) = -2 * f * n / (f - n);
        P(3, 2) = -1;
    } else {
        P(0, 0) = 2 / (r - l);
        P(0, 3) = -(r + l) / (r - l);
        P(1, 1) = 2 / (t - b);
        P(1, 3) = -(t + b) / (t - b);
        P(2, 2) = -2 / (f - n);
        P(2, 3) = -(f + n) / (f - n);
        P(3, 3) = 1;
    }
    return P;
}

matrix4d ViewProjection::windowMatrix() const {
    matrix4d V;
    V(0, 0) = V(0, 3) = width / 2.0;
    V(1, 1) = V(1, 3) = height / 2.0;
    V(2, 2) = 1;
    V(3, 3) = 1;
    return multiplyMatrix4x4(multiplyMatrix4x4(V, projectionMatrix()), invertMatrix4x4(transform));
}
