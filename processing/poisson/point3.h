#pragma once

#include <cmath>
#include <type_traits>

// Positions and vectors of the Poisson solver in single and double precision. The operations
// keep the precision the solver's results depend on: single-precision sums and products, with a
// few results widened to double after the fact.

namespace poisson6 {

struct Point3f {
    float x = 0;
    float y = 0;
    float z = 0;

    Point3f() = default;
    Point3f(float x_, float y_, float z_) : x(x_), y(y_), z(z_) {}
    // From three integers of one type (converted); mixed lists take the float constructor.
    template <class I, std::enable_if_t<std::is_integral_v<I>, int> = 0>
    Point3f(I x_, I y_, I z_)
        : x(static_cast<float>(x_)), y(static_cast<float>(y_)), z(static_cast<float>(z_)) {}

    Point3f& operator+=(const Point3f& p) {
        x += p.x;
        y += p.y;
        z += p.z;
        return *this;
    }
    Point3f operator+(const Point3f& p) const { return Point3f(*this) += p; }
    Point3f& operator-=(const Point3f& p) {
        x -= p.x;
        y -= p.y;
        z -= p.z;
        return *this;
    }
    Point3f operator-(const Point3f& p) const { return Point3f(*this) -= p; }
    Point3f& operator*=(float s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    Point3f& operator*=(int s) { return *this *= static_cast<float>(s); }
    Point3f operator*(float s) const { return Point3f(*this) *= s; }
    // Multiplies by 1 / s, computed once.
    Point3f& operator/=(float s) { return *this *= 1.0f / s; }

    // x^2 + y^2 + z^2 summed in single precision.
    double squaredLength() const { return x * x + y * y + z * z; }
};

// (a.y b.z - a.z b.y, a.z b.x - a.x b.z, a.x b.y - a.y b.x).
inline Point3f crossProduct(const Point3f& a, const Point3f& b) {
    return Point3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}

// The child of a cell with the given centre that contains p: bit 1 for x, 2 for y, 4 for z, set
// when the coordinate lies strictly above the centre's (a point on a centre plane goes low).
inline int childBits(const Point3f& p, const Point3f& centre) {
    return (p.x > centre.x ? 1 : 0) | (p.y > centre.y ? 2 : 0) | (p.z > centre.z ? 4 : 0);
}

// The length of (b - a) x (c - a) in single precision: twice the triangle's area.
inline double triangleDoubleArea(const Point3f& a, const Point3f& b, const Point3f& c) {
    return std::sqrt(static_cast<float>(crossProduct(b - a, c - a).squaredLength()));
}

inline double triangleArea(const Point3f& a, const Point3f& b, const Point3f& c) {
    return triangleDoubleArea(a, b, c) / 2;
}

struct Point3d {
    double x = 0;
    double y = 0;
    double z = 0;

    Point3d() = default;
    Point3d(double x_, double y_, double z_) : x(x_), y(y_), z(z_) {}

    Point3d& operator+=(const Point3d& p) {
        x += p.x;
        y += p.y;
        z += p.z;
        return *this;
    }
    Point3d operator+(const Point3d& p) const { return Point3d(*this) += p; }
    Point3d& operator-=(const Point3d& p) {
        x -= p.x;
        y -= p.y;
        z -= p.z;
        return *this;
    }
    Point3d operator-(const Point3d& p) const { return Point3d(*this) -= p; }
    Point3d& operator*=(double s) {
        x *= s;
        y *= s;
        z *= s;
        return *this;
    }
    Point3d& operator*=(float s) { return *this *= static_cast<double>(s); }
    Point3d operator*(double s) const { return Point3d(*this) *= s; }
    Point3d operator*(float s) const { return Point3d(*this) *= s; }
    Point3d& operator/=(double s) {
        x /= s;
        y /= s;
        z /= s;
        return *this;
    }
};

// The dot product in double precision.
inline double dot(const Point3d& a, const Point3f& b) {
    return a.x * b.x + a.y * b.y + a.z * b.z;
}
inline float dotFloat(const Point3d& a, const Point3f& b) {
    return static_cast<float>(dot(a, b));
}

// Two doubles that are summed together (a value and its weight, a value and its slope).
struct DoublePair {
    double first = 0;
    double second = 0;

    DoublePair& operator+=(const DoublePair& p) {
        first += p.first;
        second += p.second;
        return *this;
    }
    DoublePair& operator-=(const DoublePair& p) {
        first -= p.first;
        second -= p.second;
        return *this;
    }
};

}  // namespace poisson6
