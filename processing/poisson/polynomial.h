#pragma once

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "processing/poisson/allocation.h"
#include "processing/poisson/quadratic_roots.h"

// One-dimensional polynomials and piecewise polynomials in double precision, from which the
// solver's B-spline basis, its derivatives and its integrals are built. Values are built on one
// thread and then only read; nothing here holds global state.

namespace poisson6 {

// p(t) = sum of coefficients[k] * t^k, lowest power first. Default-constructed: all zeros.
template <int Degree>
struct Polynomial {
    static_assert(Degree >= 0, "a polynomial has a non-negative degree");

    double coefficients[Degree + 1] = {};

    // Horner evaluation.
    double value(double t) const {
        double sum = coefficients[Degree];
        for (int k = Degree - 1; k >= 0; --k) {
            sum = sum * t + coefficients[k];
        }
        return sum;
    }
    double operator()(double t) const { return value(t); }

    // The definite integral over [a, b]. A bound of +-DBL_MAX stands for an infinite one: its
    // powers are not formed (the bound itself stands in for each), so the result is dominated by
    // it instead of overflowing to a NaN. Finite bounds give the exact integral.
    double integral(double a, double b) const {
        double sum = 0;
        double powerA = a;
        double powerB = b;
        for (int k = 0; k <= Degree; ++k) {
            sum += coefficients[k] * (powerB - powerA) / (k + 1);
            powerA = nextPower(powerA, a);
            powerB = nextPower(powerB, b);
        }
        return sum;
    }

    // (0, c0, c1/2, ..., cD/(D+1)).
    Polynomial<Degree + 1> antiderivative() const {
        Polynomial<Degree + 1> result;
        for (int k = 0; k <= Degree; ++k) {
            result.coefficients[k + 1] = coefficients[k] / (k + 1);
        }
        return result;
    }

    // (c1, 2 c2, ..., D cD); the derivative of a constant is the zero constant.
    Polynomial<(Degree > 0 ? Degree - 1 : 0)> derivative() const {
        Polynomial<(Degree > 0 ? Degree - 1 : 0)> result;
        for (int k = 1; k <= Degree; ++k) {
            result.coefficients[k - 1] = coefficients[k] * k;
        }
        return result;
    }

    // q(t) = p(t - s): the graph moves right by s. Each term c_i (t - s)^i is expanded binomially
    // with the weight updated in place, which keeps the rounding of the solver's tables.
    Polynomial shift(double s) const {
        Polynomial result;
        for (int i = 0; i <= Degree; ++i) {
            double weight = 1;
            for (int n = i, m = 1; n >= 0; --n, ++m) {
                result.coefficients[n] += coefficients[i] * weight;
                weight = -(n * s * weight) / m;
            }
        }
        return result;
    }

    // q(t) = p(t / s): coefficient k divided by s^k.
    Polynomial scale(double s) const {
        Polynomial result;
        double power = 1;
        for (int k = 0; k <= Degree; ++k) {
            result.coefficients[k] = coefficients[k] / power;
            power *= s;
        }
        return result;
    }

    // The product, coefficients by convolution.
    template <int Other>
    Polynomial<Degree + Other> operator*(const Polynomial<Other>& other) const {
        Polynomial<Degree + Other> result;
        for (int i = 0; i <= Degree; ++i) {
            for (int j = 0; j <= Other; ++j) {
                result.coefficients[i + j] += coefficients[i] * other.coefficients[j];
            }
        }
        return result;
    }

    Polynomial& operator+=(const Polynomial& other) {
        for (int k = 0; k <= Degree; ++k) {
            coefficients[k] += other.coefficients[k];
        }
        return *this;
    }
    Polynomial& operator-=(const Polynomial& other) {
        for (int k = 0; k <= Degree; ++k) {
            coefficients[k] -= other.coefficients[k];
        }
        return *this;
    }
    Polynomial operator+(const Polynomial& other) const { return Polynomial(*this) += other; }
    Polynomial operator-(const Polynomial& other) const { return Polynomial(*this) -= other; }

    // p(t) - s.
    Polynomial operator-(double s) const {
        Polynomial result(*this);
        result.coefficients[0] -= s;
        return result;
    }

    Polynomial& operator*=(double s) {
        for (double& c : coefficients) {
            c *= s;
        }
        return *this;
    }
    Polynomial& operator/=(double s) {
        for (double& c : coefficients) {
            c /= s;
        }
        return *this;
    }
    Polynomial operator*(double s) const { return Polynomial(*this) *= s; }
    Polynomial operator/(double s) const { return Polynomial(*this) /= s; }

    // The same polynomial with a zero coefficient of degree D + 1.
    Polynomial<Degree + 1> widen() const {
        Polynomial<Degree + 1> result;
        for (int k = 0; k <= Degree; ++k) {
            result.coefficients[k] = coefficients[k];
        }
        return result;
    }

    // The real solutions of p(t) = target (quadratics only), in solveQuadratic's order: a root
    // counts as real when its imaginary part is at most eps in magnitude. Writes them to out
    // (room for two) and returns how many.
    int roots(double target, double eps, double* out) const {
        static_assert(Degree == 2, "roots are solved for quadratics");
        double found[2][2];
        const int count =
            solveQuadratic(coefficients[2], coefficients[1], coefficients[0] - target, found, eps);
        int written = 0;
        for (int r = 0; r < count; ++r) {
            if (found[r][1] <= eps && found[r][1] >= -eps) {
                out[written++] = found[r][0];
            }
        }
        return written;
    }

private:
    static double nextPower(double power, double bound) {
        return (power == DBL_MAX || power == -DBL_MAX) ? power : power * bound;
    }
};

// A piece contributes its polynomial to every t strictly greater than start.
template <int Degree>
struct PolynomialPiece {
    Polynomial<Degree> polynomial;
    double start = 0;
};

// A sum of pieces: the value at t is the sum of the polynomials of all pieces whose start lies
// below t, so a piece holds the change of the function from its start onwards. The pieces are a
// malloc'd block owned by the object (copies are byte copies); after set() they are sorted by
// start with no two starts equal. An empty piecewise polynomial is the zero function.
// Allocation failures throw BadAllocation; no operation checks its arguments (a zero scale or
// radius yields infinities or NaNs).
template <int Degree>
class PiecewisePolynomial {
public:
    using Piece = PolynomialPiece<Degree>;
    static_assert(std::is_trivially_copyable<Piece>::value, "pieces are copied as bytes");

    PiecewisePolynomial() = default;
    PiecewisePolynomial(const PiecewisePolynomial& other) { *this = other; }
    PiecewisePolynomial(PiecewisePolynomial&& other) noexcept { swap(other); }
    ~PiecewisePolynomial() { release(); }

    PiecewisePolynomial& operator=(const PiecewisePolynomial& other) {
        if (this != &other) {
            resize(other.count_);
            if (other.count_ > 0) {
                std::memcpy(pieces_, other.pieces_, other.count_ * sizeof(Piece));
            }
        }
        return *this;
    }
    PiecewisePolynomial& operator=(PiecewisePolynomial&& other) noexcept {
        if (this != &other) {
            release();
            swap(other);
        }
        return *this;
    }
    void swap(PiecewisePolynomial& other) noexcept {
        std::swap(count_, other.count_);
        std::swap(pieces_, other.pieces_);
    }

    std::size_t size() const { return count_; }
    const Piece& operator[](std::size_t i) const { return pieces_[i]; }
    Piece& operator[](std::size_t i) { return pieces_[i]; }
    const Piece* data() const { return pieces_; }

    // Frees the old pieces and holds n zero-filled ones (no storage for n = 0). On failure the
    // object is left empty.
    void resize(std::size_t n) {
        release();
        if (n > 0) {
            pieces_ = callocElements<Piece>(n);
            count_ = n;
        }
    }

    // n pieces keeping the first ones; new pieces are uninitialised. On failure the object is
    // left empty.
    void reset(std::size_t n) {
        try {
            pieces_ = reallocElements(pieces_, n);
            count_ = n;
        } catch (...) {
            release();
            throw;
        }
    }

    // Builds the function from n pieces in any order: sorted by start (stably, so that equal
    // starts are summed in their input order and the rounding does not depend on the sort), with
    // pieces of exactly equal starts merged by adding their coefficients. The list must not be
    // this object's own storage. On failure the object is left empty.
    void set(const Piece* list, std::size_t n) {
        resize(n);
        if (n == 0) {
            return;
        }
        std::memcpy(pieces_, list, n * sizeof(Piece));
        std::stable_sort(pieces_, pieces_ + n,
                         [](const Piece& a, const Piece& b) { return a.start < b.start; });
        std::size_t kept = 0;
        for (std::size_t i = 0; i < n; ++i) {
            if (kept > 0 && pieces_[i].start == pieces_[kept - 1].start) {
                pieces_[kept - 1].polynomial += pieces_[i].polynomial;
            } else {
                pieces_[kept++] = pieces_[i];
            }
        }
        // Shrinking in place: should the block not move, the larger one stays valid.
        count_ = kept;
        if (void* shrunk = std::realloc(pieces_, kept * sizeof(Piece))) {
            pieces_ = static_cast<Piece*>(shrunk);
        }
    }

    // The sum of the pieces whose start lies below t; the walk stops at the first piece that
    // starts at or above t.
    double value(double t) const {
        double sum = 0;
        for (std::size_t i = 0; i < count_ && t > pieces_[i].start; ++i) {
            sum += pieces_[i].polynomial(t);
        }
        return sum;
    }
    double operator()(double t) const { return value(t); }

    // Every coefficient of every piece scaled; starts unchanged.
    PiecewisePolynomial& operator*=(double s) {
        for (std::size_t i = 0; i < count_; ++i) {
            pieces_[i].polynomial *= s;
        }
        return *this;
    }
    PiecewisePolynomial& operator/=(double s) {
        for (std::size_t i = 0; i < count_; ++i) {
            pieces_[i].polynomial /= s;
        }
        return *this;
    }
    PiecewisePolynomial operator*(double s) const { return PiecewisePolynomial(*this) *= s; }
    PiecewisePolynomial operator/(double s) const { return PiecewisePolynomial(*this) /= s; }

    // q(t) = P(t / s): each start multiplied by s, coefficient k divided by s^k.
    PiecewisePolynomial scale(double s) const {
        PiecewisePolynomial result(*this);
        for (std::size_t i = 0; i < count_; ++i) {
            result.pieces_[i].polynomial = pieces_[i].polynomial.scale(s);
            result.pieces_[i].start = pieces_[i].start * s;
        }
        return result;
    }

    // q(t) = P(t - s): each start plus s, each polynomial shifted by s.
    PiecewisePolynomial shift(double s) const {
        PiecewisePolynomial result(*this);
        for (std::size_t i = 0; i < count_; ++i) {
            result.pieces_[i].polynomial = pieces_[i].polynomial.shift(s);
            result.pieces_[i].start = pieces_[i].start + s;
        }
        return result;
    }

    // Each piece differentiated, starts kept.
    PiecewisePolynomial<(Degree > 0 ? Degree - 1 : 0)> derivative() const {
        PiecewisePolynomial<(Degree > 0 ? Degree - 1 : 0)> result;
        result.resize(count_);
        for (std::size_t i = 0; i < count_; ++i) {
            result[i].polynomial = pieces_[i].polynomial.derivative();
            result[i].start = pieces_[i].start;
        }
        return result;
    }

    // Each piece widened to degree D + 1, starts kept.
    PiecewisePolynomial<Degree + 1> widen() const {
        PiecewisePolynomial<Degree + 1> result;
        result.resize(count_);
        for (std::size_t i = 0; i < count_; ++i) {
            result[i].polynomial = pieces_[i].polynomial.widen();
            result[i].start = pieces_[i].start;
        }
        return result;
    }

    // q(t) = (1 / 2r) * integral of P over [t - r, t + r]. Each piece (p, s) with
    // Q = antiderivative of p minus its value at s contributes Q(t + r) from s - r onwards and
    // -Q(t - r) from s + r onwards.
    PiecewisePolynomial<Degree + 1> movingAverage(double r) const {
        using Wider = PolynomialPiece<Degree + 1>;
        MallocArray<Wider> list(mallocElements<Wider>(2 * count_));
        for (std::size_t i = 0; i < count_; ++i) {
            Polynomial<Degree + 1> q = pieces_[i].polynomial.antiderivative();
            q = q - q(pieces_[i].start);
            list[2 * i].polynomial = q.shift(-r);
            list[2 * i].start = pieces_[i].start - r;
            list[2 * i + 1].polynomial = q.shift(r) * -1.0;
            list[2 * i + 1].start = pieces_[i].start + r;
        }
        PiecewisePolynomial<Degree + 1> result;
        result.set(list.get(), 2 * count_);
        result /= 2 * r;
        return result;
    }

    // 1 on (-r, r], 0 elsewhere (degree 0 only).
    static PiecewisePolynomial box(double r) {
        static_assert(Degree == 0, "the box is a step function");
        PiecewisePolynomial result;
        result.resize(2);
        result[0].polynomial.coefficients[0] = 1.0;
        result[0].start = -r;
        result[1].polynomial.coefficients[0] = -1.0;
        result[1].start = r;
        return result;
    }

    // The centred B-spline of unit knot spacing by repeated moving averages of the unit box:
    // degree 1 is box(0.5) averaged with radius r, degree 2 the degree-1 spline of radius 0.5
    // averaged with radius r. With r = 0.5 degree 1 is the hat 1 - |t| and degree 2 has pieces at
    // -1.5, -0.5, 0.5, 1.5 summing to (t + 1.5)^2 / 2, 3/4 - t^2, (t - 1.5)^2 / 2 and 0.
    static PiecewisePolynomial bSpline(double r) {
        static_assert(Degree >= 1, "B-splines start at degree 1");
        if constexpr (Degree == 1) {
            return PiecewisePolynomial<0>::box(0.5).movingAverage(r);
        } else {
            return PiecewisePolynomial<Degree - 1>::bSpline(0.5).movingAverage(r);
        }
    }

private:
    void release() {
        std::free(pieces_);
        pieces_ = nullptr;
        count_ = 0;
    }

    std::uint64_t count_ = 0;
    Piece* pieces_ = nullptr;
};

}  // namespace poisson6
