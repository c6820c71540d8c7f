#pragma once

// Test support shared by the calibration file tests: a fixed header date, the
// errors of a printed conversion line, and a central-difference check of a
// camera model's projection derivatives.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "numerics/matrix.h"

// Saturday 7 March 2026, 09:05:03.
inline std::tm fixedDate() {
    std::tm t{};
    t.tm_year = 126;
    t.tm_mon = 2;
    t.tm_mday = 7;
    t.tm_hour = 9;
    t.tm_min = 5;
    t.tm_sec = 3;
    t.tm_wday = 6;
    return t;
}

// The mean and maximum of the first line "<prefix>, mean error = <m> pix, max
// error = <x> pix"; fails the test and gives (-1, -1) when there is none.
inline std::pair<double, double> printedErrors(const std::string& out, const std::string& prefix) {
    const std::string head = prefix + ", mean error = ";
    std::size_t start = out.find(head);
    while (start != std::string::npos && start > 0 && out[start - 1] != '\n') {
        start = out.find(head, start + 1);
    }
    if (start == std::string::npos) {
        ADD_FAILURE() << "no \"" << prefix << "\" line in:\n" << out;
        return {-1.0, -1.0};
    }
    char* end = nullptr;
    const double mean = std::strtod(out.c_str() + start + head.size(), &end);
    const std::string middle = " pix, max error = ";
    if (std::string(end).compare(0, middle.size(), middle) != 0) {
        ADD_FAILURE() << out;
        return {-1.0, -1.0};
    }
    const double max = std::strtod(end + middle.size(), &end);
    EXPECT_EQ(std::string(end).substr(0, 5), " pix\n") << out;
    return {mean, max};
}

// Every parameter column (fields, in Jacobian order) and the three point columns
// (from Jacobian::X) of camera.projectJacobian against central differences of
// camera.project, at each point.
template <class Camera, class Jacobian>
void expectProjectJacobianMatches(const Camera& base, const std::vector<double Camera::*>& fields,
                                  const std::vector<vector3d>& points) {
    for (const vector3d& point : points) {
        const Jacobian J = base.projectJacobian(point);
        for (int k = 0; k < static_cast<int>(fields.size()); ++k) {
            const double step = 1e-6 * std::max(1.0, std::fabs(base.*fields[k]));
            Camera plus = base, minus = base;
            plus.*fields[k] += step;
            minus.*fields[k] -= step;
            const auto a = plus.project(point), b = minus.project(point);
            const double scale = 1e-6 * (1.0 + std::fabs(J.du(k)) + std::fabs(J.dv(k)));
            EXPECT_NEAR(J.du(k), (a.u - b.u) / (2 * step), scale) << "column " << k;
            EXPECT_NEAR(J.dv(k), (a.v - b.v) / (2 * step), scale) << "column " << k;
        }
        for (int axis = 0; axis < 3; ++axis) {
            const double step = 1e-7;
            vector3d plus = point, minus = point;
            plus[axis] += step;
            minus[axis] -= step;
            const auto a = base.project(plus), b = base.project(minus);
            const int k = Jacobian::X + axis;
            const double scale = 1e-5 * (1.0 + std::fabs(J.du(k)) + std::fabs(J.dv(k)));
            EXPECT_NEAR(J.du(k), (a.u - b.u) / (2 * step), scale) << "axis " << axis;
            EXPECT_NEAR(J.dv(k), (a.v - b.v) / (2 * step), scale) << "axis " << axis;
        }
    }
}
