#pragma once

// A position of the Poisson solver in single precision.

namespace poisson6 {

struct Point3f {
    float x = 0;
    float y = 0;
    float z = 0;

    Point3f() = default;
    Point3f(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
};

}  // namespace poisson6
