/*
 * Holds the functions of portable_math against three kinds of reference: the C library's long
 * double forms for accuracy, expected values for edge cases and integral powers, and one recorded
 * digest for the bits themselves. A further test compares addresses, to show that plain calls such
 * as ::sin land in this program and not in libm. bitsOf and ulpsFrom are the two measures, the
 * first for identity and the second for error. Random arguments come from generators with fixed
 * seeds, so a failure shows up again on the next run.
 */
#include "foundation/portable_math.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNan = std::numeric_limits<double>::quiet_NaN();

// Gives the representation itself, which tells -0.0 from 0.0 where == calls them equal.
std::uint64_t bitsOf(double v) {
    std::uint64_t b;
    std::memcpy(&b, &v, sizeof b);
    return b;
}

// The error of got in units of the last place of the reference, rounded to double.
double ulpsFrom(double got, long double reference) {
    // The rounded reference only picks the unit and sorts out special values. The error below is
    // taken from the unrounded one, so a correctly rounded result scores up to 0.5, not 0.
    const double r = static_cast<double>(reference);
    if (std::isnan(got) || std::isnan(r))
        return std::isnan(got) == std::isnan(r) ? 0 : 1e9;
    // Two infinities would subtract to NaN, which no comparison with the worst error so far would
    // notice.
    if (std::isinf(got) || std::isinf(r))
        return got == r ? 0 : 1e9;
    // The unit is the step away from zero: at r = 1 it is 2^-52, so the neighbour below, 1 -
    // 2^-53, counts as half a unit off.
    const double ulp = r == 0 ? std::numeric_limits<double>::denorm_min()
                              : std::nextafter(std::fabs(r), kInf) - std::fabs(r);
    return static_cast<double>(std::fabs(static_cast<long double>(got) - reference) / ulp);
}

// The file that holds the code at address.
std::string objectOf(const void* address) {
    Dl_info info{};
    if (dladdr(address, &info) == 0 || info.dli_fname == nullptr)
        return "";
    char resolved[PATH_MAX];
    // Resolved as in thisProgram, so that the two paths compare equal when the loader was given a
    // relative name or a link.
    return realpath(info.dli_fname, resolved) ? resolved : info.dli_fname;
}

std::string thisProgram() {
    char path[PATH_MAX];
    // readlink writes no terminator, so one byte is kept back for the one set below.
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0)
        return "";
    path[n] = '\0';
    char resolved[PATH_MAX];
    return realpath(path, resolved) ? resolved : path;
}

// The program's own calls of the C library's names, std:: forms and the compiler's merged sincos
// included, reach the functions of this library and not those of the system's libm.
TEST(PortableMath, TheProgramsCallsResolveToItsOwnFunctions) {
    const std::string program = thisProgram();
    ASSERT_FALSE(program.empty());
    // RTLD_NOLOAD yields a handle only if libm is loaded already. Since the program need not
    // depend on it, the second call loads it for the comparison.
    void* libm = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (libm == nullptr)
        libm = dlopen("libm.so.6", RTLD_NOW);
    ASSERT_NE(libm, nullptr);
    // The casts choose the double overload, because the cmath header may add float and long double
    // ones under the same name.
    const struct {
        const char* name;
        const void* address;
    } names[] = {
        {"sin", reinterpret_cast<const void*>(static_cast<double (*)(double)>(&::sin))},
        {"cos", reinterpret_cast<const void*>(static_cast<double (*)(double)>(&::cos))},
        {"sincos", reinterpret_cast<const void*>(&::sincos)},
        {"exp", reinterpret_cast<const void*>(static_cast<double (*)(double)>(&::exp))},
        {"log", reinterpret_cast<const void*>(static_cast<double (*)(double)>(&::log))},
        {"log10", reinterpret_cast<const void*>(static_cast<double (*)(double)>(&::log10))},
        {"pow", reinterpret_cast<const void*>(static_cast<double (*)(double, double)>(&::pow))},
        {"atan2", reinterpret_cast<const void*>(static_cast<double (*)(double, double)>(&::atan2))},
        {"sinf", reinterpret_cast<const void*>(&::sinf)},
        {"expf", reinterpret_cast<const void*>(&::expf)},
        {"powf", reinterpret_cast<const void*>(&::powf)},
    };
    for (const auto& n : names) {
        EXPECT_EQ(objectOf(n.address), program) << n.name;
        EXPECT_NE(dlsym(libm, n.name), n.address) << n.name;
    }
    // std::sin on a value where the two would have to agree anyway: the call goes through.
    volatile double x = 0.5;
    // x is volatile so that the compiler can't fold these calls into constants and leave nothing
    // to link.
    EXPECT_EQ(bitsOf(std::sin(x)), bitsOf(portable_math::sin(x)));
    EXPECT_EQ(bitsOf(std::pow(x, 2.5)), bitsOf(portable_math::pow(x, 2.5)));
}

// Random arguments over each function's working range against the x87 unit's long double forms,
// which are good to about 2^-63: the bounds the header states.
TEST(PortableMath, WithinTheirStatedErrorOfAWiderReference) {
    struct Case {
        const char* name;
        double (*f)(double);
        long double (*reference)(long double);
        double lo, hi;
        double maxUlps;
    };
    const Case cases[] = {
        {"sin", portable_math::sin, sinl, -20, 20, 1.5},
        {"sin of large arguments", portable_math::sin, sinl, 1e6, 1e12, 1.5},
        {"cos", portable_math::cos, cosl, -20, 20, 1.5},
        {"cos of huge arguments", portable_math::cos, cosl, 1e15, 1e300, 1.5},
        {"tan", portable_math::tan, tanl, -1.5, 1.5, 3.0},
        {"atan", portable_math::atan, atanl, -8, 8, 1.5},
        {"asin", portable_math::asin, asinl, -1, 1, 2.5},
        {"acos", portable_math::acos, acosl, -1, 1, 2.5},
        {"exp", portable_math::exp, expl, -700, 700, 1.0},
        {"exp to subnormals", portable_math::exp, expl, -745, -708, 1.0},
        {"expm1", portable_math::expm1, expm1l, -3, 3, 1.5},
        {"log", portable_math::log, logl, 1e-3, 1e3, 1.0},
        {"log2", portable_math::log2, log2l, 1e-3, 1e12, 1.0},
        {"log10", portable_math::log10, log10l, 1e-5, 1e12, 1.0},
        {"sinh", portable_math::sinh, sinhl, -30, 30, 2.5},
        {"cosh", portable_math::cosh, coshl, -30, 30, 2.5},
        {"tanh", portable_math::tanh, tanhl, -8, 8, 2.5},
        {"asinh", portable_math::asinh, asinhl, -1e4, 1e4, 2.5},
    };
    // One generator serves all rows and the loop after them, so adding, removing or moving a row
    // changes the arguments of whatever follows it.
    std::mt19937_64 rng(29);
    for (const Case& c : cases) {
        double worst = 0, at = 0;
        for (int i = 0; i < 20000; ++i) {
            // The shift leaves 53 random bits, and scaling by 2^-53 puts them in [0, 1) without
            // rounding. Draws are even in value, not in exponent: of the 20000 for log over 1e-3
            // to 1e3, only about 20 fall below 1.
            const double x = c.lo + (c.hi - c.lo) * (static_cast<double>(rng() >> 11) * 0x1p-53);
            const double e = ulpsFrom(c.f(x), c.reference(x));
            if (e > worst) {
                worst = e;
                at = x;
            }
        }
        EXPECT_LE(worst, c.maxUlps) << c.name << " at " << at;
    }
    double worstPow = 0, worstAtan2 = 0;
    for (int i = 0; i < 20000; ++i) {
        const double u = static_cast<double>(rng() >> 11) * 0x1p-53, v = static_cast<double>(rng() >> 11) * 0x1p-53;
        // x runs from 2^-21 to just under 1.5 * 2^19 and y from -30 to 30, so x^y stays between
        // 2^-630 and 2^630, clear of overflow and subnormals.
        const double x = std::ldexp(0.5 + u, static_cast<int>(rng() % 40) - 20), y = (v - 0.5) * 60;
        worstPow = std::max(worstPow, ulpsFrom(portable_math::pow(x, y), powl(x, y)));
        // x itself is positive, as pow with a fractional y needs. The shift gives atan2 both
        // signs: u = 0.75 turns x = 1.25 into 1.25 - 25000 = -24998.75.
        worstAtan2 = std::max(worstAtan2, ulpsFrom(portable_math::atan2(y, x - 1e5 * (u - 0.5)),
                                                   atan2l(y, x - 1e5 * (u - 0.5))));
    }
    EXPECT_LE(worstPow, 1.5);
    EXPECT_LE(worstAtan2, 1.5);
}

// C99's values at the edges, signed zeros included; a NaN stands for any NaN.
TEST(PortableMath, SpecialValuesAreThoseOfC99) {
    struct Case {
        const char* what;
        double got, expected;
    };
    namespace pm = portable_math;
    // Several rows sit right at a limit. exp overflows a little above 709.78 and falls to 0 a
    // little below -745.13, hence 710 and -746. An odd exponent keeps the sign of a negative base:
    // 2^52 + 1 is odd and exact, while doubles from 2^53 up are all even, so 2^60 gives +1.
    const Case cases[] = {
        {"sin(-0)", pm::sin(-0.0), -0.0},
        {"sin(inf)", pm::sin(kInf), kNan},
        {"cos(-inf)", pm::cos(-kInf), kNan},
        {"cos(-0)", pm::cos(-0.0), 1.0},
        {"tan(-0)", pm::tan(-0.0), -0.0},
        {"atan(-0)", pm::atan(-0.0), -0.0},
        {"atan(inf)", pm::atan(kInf), M_PI_2},
        {"atan2(+0, -0)", pm::atan2(0.0, -0.0), M_PI},
        {"atan2(-0, -0)", pm::atan2(-0.0, -0.0), -M_PI},
        {"atan2(-0, +0)", pm::atan2(-0.0, 0.0), -0.0},
        {"atan2(1, 0)", pm::atan2(1.0, 0.0), M_PI_2},
        {"atan2(-inf, -inf)", pm::atan2(-kInf, -kInf), -3 * M_PI_4},
        {"atan2(inf, inf)", pm::atan2(kInf, kInf), M_PI_4},
        {"atan2(1, -inf)", pm::atan2(1.0, -kInf), M_PI},
        {"asin(1)", pm::asin(1.0), M_PI_2},
        {"asin(-0)", pm::asin(-0.0), -0.0},
        {"asin(1 + ulp)", pm::asin(std::nextafter(1.0, 2.0)), kNan},
        {"acos(1)", pm::acos(1.0), 0.0},
        {"acos(-1)", pm::acos(-1.0), M_PI},
        {"exp(-inf)", pm::exp(-kInf), 0.0},
        {"exp(inf)", pm::exp(kInf), kInf},
        {"exp(710)", pm::exp(710.0), kInf},
        {"exp(-746)", pm::exp(-746.0), 0.0},
        {"exp(0)", pm::exp(0.0), 1.0},
        {"expm1(-0)", pm::expm1(-0.0), -0.0},
        {"expm1(-inf)", pm::expm1(-kInf), -1.0},
        {"log(0)", pm::log(0.0), -kInf},
        {"log(-0)", pm::log(-0.0), -kInf},
        {"log(-1)", pm::log(-1.0), kNan},
        {"log(inf)", pm::log(kInf), kInf},
        {"log(1)", pm::log(1.0), 0.0},
        {"log(denorm_min)", pm::log(std::numeric_limits<double>::denorm_min()), -744.44007192138126},
        {"log2(0)", pm::log2(0.0), -kInf},
        {"log10(-inf)", pm::log10(-kInf), kNan},
        {"pow(x, 0)", pm::pow(kNan, 0.0), 1.0},
        {"pow(1, nan)", pm::pow(1.0, kNan), 1.0},
        {"pow(-1, inf)", pm::pow(-1.0, kInf), 1.0},
        {"pow(-1, 2^60 + 1 even)", pm::pow(-1.0, 0x1p60), 1.0},
        {"pow(-1, 2^52 + 1)", pm::pow(-1.0, 0x1p52 + 1), -1.0},
        {"pow(-2, 0.5)", pm::pow(-2.0, 0.5), kNan},
        {"pow(-0, -3)", pm::pow(-0.0, -3.0), -kInf},
        {"pow(-0, 3)", pm::pow(-0.0, 3.0), -0.0},
        {"pow(-0, 2)", pm::pow(-0.0, 2.0), 0.0},
        {"pow(-inf, 3)", pm::pow(-kInf, 3.0), -kInf},
        {"pow(-inf, -3)", pm::pow(-kInf, -3.0), -0.0},
        {"pow(0.5, inf)", pm::pow(0.5, kInf), 0.0},
        {"pow(0.5, -inf)", pm::pow(0.5, -kInf), kInf},
        {"pow(-1e-310, 2^52 + 1)", pm::pow(-1e-310, 0x1p52 + 1), -0.0},
        {"pow(10, 400)", pm::pow(10.0, 400.0), kInf},
        {"pow(10, -400)", pm::pow(10.0, -400.0), 0.0},
        {"pow(2, -1074)", pm::pow(2.0, -1074.0), std::numeric_limits<double>::denorm_min()},
        {"sinh(-0)", pm::sinh(-0.0), -0.0},
        {"sinh(-1000)", pm::sinh(-1000.0), -kInf},
        {"cosh(1000)", pm::cosh(1000.0), kInf},
        {"tanh(-inf)", pm::tanh(-kInf), -1.0},
        {"asinh(-inf)", pm::asinh(-kInf), -kInf},
    };
    for (const Case& c : cases) {
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(c.got)) << c.what << " gave " << c.got;
        else
            EXPECT_EQ(bitsOf(c.got), bitsOf(c.expected)) << c.what << " gave " << c.got;
    }
}

// Results a double can hold exactly come out exactly: integral powers and the logarithms of the
// powers of two and ten.
TEST(PortableMath, ResultsThatADoubleHoldsAreExact) {
    // These are all the powers of two a double holds, those below 2^-1022 being subnormal. ASSERT
    // stops at the first failure instead of printing thousands.
    for (int k = -1074; k <= 1023; ++k) {
        ASSERT_EQ(portable_math::log2(std::ldexp(1.0, k)), k) << k;
        ASSERT_EQ(portable_math::pow(2.0, k), std::ldexp(1.0, k)) << k;
    }
    double power = 1;
    // 10^22 is the last power of ten that is exact in a double, since 5^22 is below 2^53 and 5^23
    // is not, so the running product has no rounding in the values compared.
    for (int k = 0; k <= 22; ++k, power *= 10) {
        EXPECT_EQ(portable_math::pow(10.0, k), power) << k;
        EXPECT_EQ(portable_math::log10(power), k) << k;
    }
    EXPECT_EQ(portable_math::pow(3.0, 33), 5559060566555523.0);
    EXPECT_EQ(portable_math::pow(-3.0, 5), -243.0);
    EXPECT_EQ(portable_math::pow(0.5, -4), 16.0);
    EXPECT_EQ(portable_math::pow(1.5, 2), 2.25);
    EXPECT_EQ(portable_math::pow(9.0, 0.5), 3.0);
}

// The functions use only IEEE arithmetic: these digests, over every function and a spread of
// arguments, are the same on every x86-64 processor and in every build.
TEST(PortableMath, SameBitsOnEveryProcessorAsRecorded) {
    std::uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](double v) {
        // The sign and payload of a NaN may differ between equally good results, so every NaN
        // enters the digest as one pattern.
        const std::uint64_t b = std::isnan(v) ? 0x7ff8000000000000ull : bitsOf(v);
        for (int i = 0; i < 8; ++i)
            hash = (hash ^ ((b >> (8 * i)) & 0xff)) * 1099511628211ull;
    };
    std::mt19937_64 rng(41);
    for (int i = 0; i < 4000; ++i) {
        const double u = static_cast<double>(rng() >> 11) * 0x1p-53;
        const double x = std::ldexp(u - 0.25, static_cast<int>(rng() % 60) - 30);
        const double y = (static_cast<double>(rng() >> 11) * 0x1p-53 - 0.5) * 40;
        namespace pm = portable_math;
        // Arguments are bent into each function's domain: u for asin, the absolute value of x for
        // the logarithms, and a rounded y where the base may be negative, as a fractional power
        // would only give NaN there.
        for (double v : {pm::sin(x), pm::cos(x), pm::tan(x), pm::atan(x), pm::atan2(y, x), pm::asin(u),
                         pm::acos(u - 0.5), pm::exp(y * 17), pm::expm1(x), pm::log(std::fabs(x)),
                         pm::log2(std::fabs(x)), pm::log10(std::fabs(x)), pm::pow(std::fabs(x), y),
                         pm::pow(x, std::round(y)), pm::sinh(y), pm::cosh(y), pm::tanh(x), pm::asinh(x)})
            add(v);
        for (float v : {::sinf(static_cast<float>(x)), ::cosf(static_cast<float>(x)), ::expf(static_cast<float>(y)),
                        ::exp2f(static_cast<float>(y)), ::logf(static_cast<float>(u)),
                        ::log2f(static_cast<float>(u)), ::powf(static_cast<float>(u), static_cast<float>(y))})
            add(v);
    }
    // The digest depends on the seed, the count, the argument formulas and the order of both
    // lists: changing any of them, or one last bit of a function, gives another value.
    EXPECT_EQ(hash, 7900375250070516730ull);
}

}  // namespace
