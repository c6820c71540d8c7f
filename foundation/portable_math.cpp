// The elementary functions of portable_math.h, from the basic IEEE operations alone.
//
// This file includes no math header: it defines the C library's own names (with hidden
// visibility, so they bind inside each program and shared module and are not exported), and the
// header's declarations would clash. It compiles on its own, outside the unity groups, and the
// build passes -ffp-contract=off, so no multiply and add is fused on any processor.
//
// Methods: additive range reduction by ln 2 (exp) and by pi/2 in three pieces (sin, cos), with
// the binary digits of 2/pi for large arguments; the exponent split off for log; Taylor series on
// the reduced ranges, long enough to reach the last bit; double-double arithmetic (Dekker's exact
// products) where a result needs more than 53 bits on the way (pow, log10).
#include "foundation/portable_math.h"

#include <cstdint>
#include <cstring>

namespace {

using u64 = std::uint64_t;

inline u64 bitsOf(double x) {
    u64 u;
    std::memcpy(&u, &x, sizeof u);
    return u;
}

inline double fromBits(u64 u) {
    double x;
    std::memcpy(&x, &u, sizeof x);
    return x;
}

inline double fabsOf(double x) {
    return fromBits(bitsOf(x) & 0x7fffffffffffffffull);
}

inline bool isNan(double x) {
    return x != x;
}

inline double copySign(double magnitude, double sign) {
    return fromBits((bitsOf(magnitude) & 0x7fffffffffffffffull) | (bitsOf(sign) & 0x8000000000000000ull));
}

constexpr double kInf = __builtin_inf();
constexpr double kNan = __builtin_nan("");

// 2^k for -1022 <= k <= 1023.
inline double powerOfTwo(int k) {
    return fromBits(static_cast<u64>(k + 1023) << 52);
}

// x 2^k for any k, rounding once where the result is subnormal.
double scaleBy(double x, int k) {
    if (k > 1023) {
        x *= powerOfTwo(1023);
        k -= 1023;
        if (k > 1023) {
            x *= powerOfTwo(1023);
            k -= 1023;
            if (k > 1023)
                k = 1023;
        }
    } else if (k < -1022) {
        // Scaled in two steps that keep the intermediate normal, so the rounding happens once.
        x *= powerOfTwo(-1022 + 53);
        k += 1022 - 53;
        if (k < -1022) {
            x *= powerOfTwo(-1022 + 53);
            k += 1022 - 53;
            if (k < -1022)
                k = -1022;
        }
    }
    return x * powerOfTwo(k);
}

// The integer nearest x (ties to even) as a double, for |x| < 2^51.
inline double nearestInteger(double x) {
    const double shifter = 6755399441055744.0;  // 1.5 * 2^52
    return (x + shifter) - shifter;
}

// ---------------------------------------------------------------------------------------------
// Double-double arithmetic: a value hi + lo with |lo| <= ulp(hi) / 2.

struct DD {
    double hi, lo;
};

inline DD fastTwoSum(double a, double b) {  // |a| >= |b|
    const double s = a + b;
    return {s, b - (s - a)};
}

inline DD twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// Splits a into two halves of 26 bits each; |a| < 2^995.
inline void split(double a, double& hi, double& lo) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    hi = c - (c - a);
    lo = a - hi;
}

// a b exactly, for |a|, |b| < 2^995 and a product that neither overflows nor underflows.
inline DD twoProduct(double a, double b) {
    const double p = a * b;
    double ah, al, bh, bl;
    split(a, ah, al);
    split(b, bh, bl);
    return {p, ((ah * bh - p) + ah * bl + al * bh) + al * bl};
}

inline DD add(DD a, DD b) {
    DD s = twoSum(a.hi, b.hi);
    s.lo += a.lo + b.lo;
    return fastTwoSum(s.hi, s.lo);
}

inline DD mul(DD a, DD b) {
    DD p = twoProduct(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return fastTwoSum(p.hi, p.lo);
}

inline DD mul(DD a, double b) {
    DD p = twoProduct(a.hi, b);
    p.lo += a.lo * b;
    return fastTwoSum(p.hi, p.lo);
}

// 1 / a.
inline DD reciprocal(DD a) {
    const double q = 1.0 / a.hi;
    const DD p = twoProduct(q, a.hi);
    const double r = ((1.0 - p.hi) - p.lo) - q * a.lo;
    return fastTwoSum(q, q * r);
}

// ---------------------------------------------------------------------------------------------
// exp

constexpr double kLn2Hi = 0x1.62e42fee00000p-1;  // 21 trailing zero bits: k ln2hi is exact
constexpr double kLn2Lo = 0x1.a39ef35793c76p-33;
constexpr DD kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr double kInvLn2 = 0x1.71547652b82fep+0;
constexpr DD kInvLn10 = {0x1.bcb7b1526e50ep-2, 0x1.95355baaafad3p-57};
constexpr DD kInvLn2DD = {0x1.71547652b82fep+0, 0x1.777d0ffda0d24p-56};

// 1 / k! for k = 0 ... 18; every k! here is exact in a double, so each entry is rounded once.
struct InverseFactorials {
    double c[19];
    constexpr InverseFactorials() : c() {
        double factorial = 1.0;
        for (int k = 0; k <= 18; ++k) {
            factorial *= k > 0 ? k : 1;
            c[k] = 1.0 / factorial;
        }
    }
};
constexpr InverseFactorials kInverseFactorials;

// e^r - 1 - r by its Taylor series to r^Last / Last!, in Horner's order.
template <int Last>
inline double expSeriesTail(double r) {
    double q = kInverseFactorials.c[Last];
    for (int k = Last - 1; k >= 2; --k)
        q = kInverseFactorials.c[k] + r * q;
    return (r * r) * q;
}

// e^r - 1 - r for |r| <= 0.35.
inline double expTail(double r) {
    return expSeriesTail<13>(r);
}

// x - k ln 2 for the integer k nearest x / ln 2 (|x| <= 746), which k receives: ln 2 in two
// pieces, the first with trailing zero bits so that k times it is exact.
inline double reduceByLn2(double x, double& k) {
    k = nearestInteger(x * kInvLn2);
    const double hi = x - k * kLn2Hi;
    const double lo = k * kLn2Lo;
    return hi - lo;
}

double expImpl(double x) {
    if (isNan(x))
        return x + x;
    if (x > 709.782712893383973096)
        return kInf;
    if (x < -745.13321910194122212)
        return 0.0;
    const double ax = fabsOf(x);
    if (ax < 0x1p-54)
        return 1.0 + x;
    double k;
    const double r = reduceByLn2(x, k);
    const double e = 1.0 + (r + expTail(r));
    return scaleBy(e, static_cast<int>(k));
}

// e^x - 1 - x for |x| <= 1.
inline double expm1Tail(double x) {
    return expSeriesTail<18>(x);
}

double expm1Impl(double x) {
    if (isNan(x))
        return x + x;
    if (x > 709.782712893383973096)
        return kInf;
    if (x < -38.0)
        return -1.0;
    const double ax = fabsOf(x);
    if (ax < 0x1p-54)
        return x;
    if (ax <= 1.0)
        return x + expm1Tail(x);
    double k;
    const double r = reduceByLn2(x, k);
    const double em1 = r + expTail(r);  // e^r - 1
    // e^x - 1 = 2^k (e^r - 1) + (2^k - 1), the larger part first.
    const int ki = static_cast<int>(k);
    if (ki >= 1024)
        return scaleBy(1.0 + em1, ki);
    const double t = powerOfTwo(ki);
    return ki > 0 ? (t - 1.0) + t * em1 : t * em1 + (t - 1.0);
}

// ---------------------------------------------------------------------------------------------
// log

// Splits a finite positive x into 2^k m with m in [sqrt(2)/2, sqrt(2)).
inline double splitExponent(double x, int& k) {
    u64 u = bitsOf(x);
    k = 0;
    if ((u >> 52) == 0) {  // subnormal
        x *= 0x1p54;
        u = bitsOf(x);
        k = -54;
    }
    k += static_cast<int>(u >> 52) - 1023;
    u = (u & 0x000fffffffffffffull) | 0x3ff0000000000000ull;
    double m = fromBits(u);
    if (m > 1.4142135623730951) {
        m *= 0.5;
        ++k;
    }
    return m;
}

// 2 (z/3 + z^2/5 + ... + z^10/21) for z = s^2 <= 0.0295, so that log(1 + f) = 2s + s R.
inline double logSeries(double z) {
    double q = 2.0 / 21;
    q = 2.0 / 19 + z * q;
    q = 2.0 / 17 + z * q;
    q = 2.0 / 15 + z * q;
    q = 2.0 / 13 + z * q;
    q = 2.0 / 11 + z * q;
    q = 2.0 / 9 + z * q;
    q = 2.0 / 7 + z * q;
    q = 2.0 / 5 + z * q;
    q = 2.0 / 3 + z * q;
    return z * q;
}

// Non-finite, zero and negative arguments; false for the others.
inline bool logSpecial(double x, double& out) {
    if (isNan(x)) {
        out = x + x;
        return true;
    }
    if (x == 0.0) {
        out = -kInf;
        return true;
    }
    if (x < 0.0) {
        out = kNan;
        return true;
    }
    if (x == kInf) {
        out = x;
        return true;
    }
    return false;
}

double logImpl(double x) {
    double special;
    if (logSpecial(x, special))
        return special;
    int k;
    const double m = splitExponent(x, k);
    const double f = m - 1.0;
    if (f == 0.0)
        return k * kLn2Hi + k * kLn2Lo;
    const double hfsq = 0.5 * f * f;
    const double s = f / (2.0 + f);
    const double R = logSeries(s * s);
    const double dk = k;
    return dk * kLn2Hi + (f - (hfsq - (s * (hfsq + R) + dk * kLn2Lo)));
}

// log(x) as a double-double, to about 2^-100 relative, for finite positive x.
DD logDD(double x) {
    int k;
    const double m = splitExponent(x, k);
    const double f = m - 1.0;  // exact
    DD L = {0.0, 0.0};
    if (f != 0.0) {
        // s = f / (2 + f) to double-double precision.
        const DD t = fastTwoSum(2.0, f);
        const double sh = f / t.hi;
        const DD p = twoProduct(sh, t.hi);
        const double e = ((f - p.hi) - p.lo) - sh * t.lo;
        const DD s = fastTwoSum(sh, e / t.hi);
        // log(1 + f) = 2s + (2/3) s^3 + s^5 (2/5 + 2/7 s^2 + ...).
        const DD s2 = mul(s, s);
        const DD s3 = mul(s2, s);
        const DD third = mul(s3, DD{0x1.5555555555555p-1, 0x1.5555555555555p-55});
        const double z = s2.hi;
        double q = 2.0 / 23;
        q = 2.0 / 21 + z * q;
        q = 2.0 / 19 + z * q;
        q = 2.0 / 17 + z * q;
        q = 2.0 / 15 + z * q;
        q = 2.0 / 13 + z * q;
        q = 2.0 / 11 + z * q;
        q = 2.0 / 9 + z * q;
        q = 2.0 / 7 + z * q;
        q = 2.0 / 5 + z * q;
        const double rest = (s3.hi * z) * q;
        L = add(add(DD{2.0 * s.hi, 2.0 * s.lo}, third), DD{rest, 0.0});
    }
    if (k != 0)
        L = add(mul(kLn2, static_cast<double>(k)), L);
    return L;
}

double log2Impl(double x) {
    double special;
    if (logSpecial(x, special))
        return special;
    int k;
    const double m = splitExponent(x, k);
    if (m == 1.0)
        return k;
    DD fraction = mul(logDD(m), kInvLn2DD);
    return static_cast<double>(k) + (fraction.hi + fraction.lo);
}

double log10Impl(double x) {
    double special;
    if (logSpecial(x, special))
        return special;
    const DD L = mul(logDD(x), kInvLn10);
    return L.hi + L.lo;
}

// ---------------------------------------------------------------------------------------------
// pow

// A double is an integer; odd is set for an odd one.
inline bool isInteger(double y, bool& odd) {
    const double ay = fabsOf(y);
    odd = false;
    if (ay == kInf)
        return false;
    if (ay >= 0x1p52) {  // every double from 2^52 up is an integer; odd ones only below 2^53
        odd = ay < 0x1p53 && (bitsOf(ay) & 1) != 0;
        return true;
    }
    const long long n = static_cast<long long>(ay);
    if (static_cast<double>(n) != ay)
        return false;
    odd = (n & 1) != 0;
    return true;
}

// |x|^n for a finite non-zero x and an integer 0 < |n| <= 1024, to double-double precision with
// the binary exponent kept apart, so that no intermediate overflows and an exact power is exact.
double integerPower(double ax, int n) {
    int e;
    const double m0 = splitExponent(ax, e);
    const bool negative = n < 0;
    unsigned count = static_cast<unsigned>(negative ? -n : n);
    DD base = {m0, 0.0};
    long long baseExp = e;
    DD acc = {1.0, 0.0};
    long long accExp = 0;
    // Keeps a value's leading part in [sqrt(2)/2, sqrt(2)), its exponent apart.
    auto normalise = [](DD& v, long long& exponent) {
        int k;
        splitExponent(v.hi, k);
        if (k != 0) {
            const double scale = powerOfTwo(-k);
            v.hi *= scale;
            v.lo *= scale;
            exponent += k;
        }
    };
    while (count != 0) {
        if (count & 1) {
            acc = mul(acc, base);
            accExp += baseExp;
            normalise(acc, accExp);
        }
        count >>= 1;
        if (count != 0) {
            base = mul(base, base);
            baseExp *= 2;
            normalise(base, baseExp);
        }
    }
    if (negative) {
        acc = reciprocal(acc);
        accExp = -accExp;
        normalise(acc, accExp);
    }
    if (accExp > 2000)
        return kInf;
    if (accExp < -2200)
        return 0.0;
    const int k = static_cast<int>(accExp);
    if (k >= -1022 && k <= 1023)
        return (acc.hi + acc.lo) * powerOfTwo(k);
    if (k > 1023)
        return scaleBy(acc.hi + acc.lo, k);
    // Subnormal: round once, at the final scaling.
    return scaleBy(acc.hi + acc.lo, k);
}

double powImpl(double x, double y) {
    if (y == 0.0)
        return 1.0;
    if (x == 1.0)
        return 1.0;
    if (isNan(x) || isNan(y))
        return x + y;
    const double ax = fabsOf(x), ay = fabsOf(y);
    bool odd = false;
    const bool integral = isInteger(y, odd);
    if (ay == kInf) {
        if (ax == 1.0)
            return 1.0;  // (-1)^(+-inf)
        return (ax > 1.0) == (y > 0.0) ? kInf : 0.0;
    }
    if (ax == kInf || x == 0.0) {
        // x is +-0 or +-inf: the magnitude is 0 or inf, the sign that of x for odd integer y.
        const bool large = (ax == kInf) == (y > 0.0);
        const double magnitude = large ? kInf : 0.0;
        return odd ? copySign(magnitude, x) : magnitude;
    }
    if (x < 0.0 && !integral)
        return kNan;
    if (ax == 1.0)
        return odd ? x : 1.0;  // (-1)^y, which the logarithm's product below cannot take for huge y
    const double sign = (x < 0.0 && odd) ? -1.0 : 1.0;
    if (integral && ay <= 1024.0)
        return sign * integerPower(ax, static_cast<int>(y));
    if (y == 0.5)
        return __builtin_sqrt(ax);  // correctly rounded, so exact squares stay exact
    // |x|^y = e^(y log|x|) with the product carried to double-double precision.
    const DD L = logDD(ax);
    const double estimate = y * L.hi;
    if (estimate > 710.0)
        return sign * kInf;
    if (estimate < -746.0)
        return sign * 0.0;
    DD w = twoProduct(y, L.hi);
    w.lo += y * L.lo;
    w = fastTwoSum(w.hi, w.lo);
    const double e = expImpl(w.hi);
    if (e == kInf || e == 0.0)
        return sign * e;
    return sign * (e + e * w.lo);
}

// ---------------------------------------------------------------------------------------------
// sin, cos, tan

constexpr double kPio2_1 = 0x1.921fb54400000p+0;   // 33 bits of pi/2
constexpr double kPio2_2 = 0x1.0b4611a600000p-34;  // the next 33
constexpr double kPio2_3 = 0x1.3198a2e037073p-69;  // the next 53
constexpr DD kPio2 = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
constexpr DD kPi = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53};
constexpr double kTwoOverPi = 0x1.45f306dc9c883p-1;

// The first 1280 binary digits of 2/pi, 64 to a word.
constexpr u64 kTwoOverPiBits[20] = {
    0xa2f9836e4e441529ull, 0xfc2757d1f534ddc0ull, 0xdb6295993c439041ull, 0xfe5163abdebbc561ull,
    0xb7246e3a424dd2e0ull, 0x06492eea09d1921cull, 0xfe1deb1cb129a73eull, 0xe88235f52ebb4484ull,
    0xe99c7026b45f7e41ull, 0x3991d639835339f4ull, 0x9c845f8bbdf9283bull, 0x1ff897ffde05980full,
    0xef2f118b5a0a6d1full, 0x6d367ecf27cb09b7ull, 0x4f463f669e5fea2dull, 0x7527bac7ebe5f17bull,
    0x3d0739f78a5292eaull, 0x6bfb5fb11f8d5d08ull, 0x56033046fc7b6babull, 0xf0cfbc209af4361dull,
};

// |x| - n pi/2 as hi + lo in [-pi/4, pi/4] (about), and n mod 4, for a finite |x| >= 2^20 pi/2:
// x (2/pi) in fixed point, from the binary digits of 2/pi that reach the units and the 128 bits
// after them.
int reduceLarge(double ax, DD& r) {
    const u64 u = bitsOf(ax);
    const u64 mantissa = (u & 0x000fffffffffffffull) | 0x0010000000000000ull;
    const int e = static_cast<int>(u >> 52) - 1075;  // ax = mantissa 2^e, e >= -32 here
    // acc[3] holds the units and above (mod 2^64), acc[2..0] the fraction, most significant first.
    u64 acc[4] = {0, 0, 0, 0};
    for (int j = 0; j < 20; ++j) {
        // mantissa * word j is worth 2^(e - 64 (j + 1)) per unit.
        const int shift = e - 64 * (j + 1) + 192;  // its place in acc, in bits from acc[0]'s bottom
        if (shift >= 194)
            continue;  // a multiple of 4: no effect on n mod 4 or the fraction
        if (shift + 117 <= 0)
            break;
        const unsigned __int128 p = static_cast<unsigned __int128>(mantissa) * kTwoOverPiBits[j];
        // Adds p 2^shift (shift may be negative: the low bits fall off) into acc.
        u64 words[5] = {0, 0, 0, 0, 0};
        const u64 plo = static_cast<u64>(p), phi = static_cast<u64>(p >> 64);
        if (shift >= 0) {
            const int w = shift / 64, b = shift % 64;
            u64 parts[3] = {plo << b, b ? (phi << b) | (plo >> (64 - b)) : phi, b ? phi >> (64 - b) : 0};
            for (int i = 0; i < 3 && w + i < 5; ++i)
                words[w + i] = parts[i];
        } else {
            const unsigned __int128 q = p >> (-shift);
            words[0] = static_cast<u64>(q);
            words[1] = static_cast<u64>(q >> 64);
        }
        unsigned carry = 0;
        for (int i = 0; i < 4; ++i) {
            const u64 before = acc[i];
            const u64 s1 = before + words[i];
            const unsigned c1 = s1 < before;
            const u64 s2 = s1 + carry;
            const unsigned c2 = s2 < s1;
            acc[i] = s2;
            carry = c1 + c2;
        }
    }
    int n = static_cast<int>(acc[3] & 3);
    // The fraction in [0, 1) from its top 128 bits; past a half it counts from the next n.
    u64 fhi = acc[2], flo = acc[1];
    bool negative = false;
    if (fhi & 0x8000000000000000ull) {
        n = (n + 1) & 3;
        // 1 - fraction, in two's complement over 128 bits.
        flo = ~flo + 1;
        fhi = ~fhi + (flo == 0 ? 1 : 0);
        negative = true;
    }
    // fraction = fhi 2^-64 + flo 2^-128, as a double-double.
    const double a = static_cast<double>(fhi >> 11) * 0x1p-53;
    const double b = static_cast<double>(((fhi & 0x7ff) << 42) | (flo >> 22)) * 0x1p-106;
    const DD fraction = fastTwoSum(a, b);
    r = mul(fraction, kPio2);
    if (negative) {
        r.hi = -r.hi;
        r.lo = -r.lo;
    }
    return n;
}

// |x| - n pi/2 as hi + lo, with n mod 4, for finite |x|.
int reduce(double ax, DD& r) {
    if (ax <= 0.78539816339744830962) {
        r = {ax, 0.0};
        return 0;
    }
    if (ax < 1647099.0) {  // 2^20 pi/2: n pi/2 in the first two pieces is exact
        const double n = nearestInteger(ax * kTwoOverPi);
        const double t = (ax - n * kPio2_1) - n * kPio2_2;
        const double w = n * kPio2_3;
        r.hi = t - w;
        r.lo = (t - r.hi) - w;
        return static_cast<int>(static_cast<long long>(n) & 3);
    }
    return reduceLarge(ax, r);
}

// sin(r + d) for |r| <= pi/4 and |d| tiny (terms to r^17 / 17!).
inline double sinKernel(double r, double d) {
    const double z = r * r;
    double q = -1.0 / 355687428096000.0;
    q = 1.0 / 1307674368000.0 + z * q;
    q = -1.0 / 6227020800.0 + z * q;
    q = 1.0 / 39916800.0 + z * q;
    q = -1.0 / 362880.0 + z * q;
    q = 1.0 / 5040.0 + z * q;
    q = -1.0 / 120.0 + z * q;
    q = 1.0 / 6.0 + z * q;  // sin r = r - r z q
    return r + (d * (1.0 - 0.5 * z) - (r * z) * q);
}

// cos(r + d) for |r| <= pi/4 and |d| tiny (terms to r^18 / 18!).
inline double cosKernel(double r, double d) {
    const double z = r * r;
    double q = 1.0 / 6402373705728000.0;
    q = -1.0 / 20922789888000.0 + z * q;
    q = 1.0 / 87178291200.0 + z * q;
    q = -1.0 / 479001600.0 + z * q;
    q = 1.0 / 3628800.0 + z * q;
    q = -1.0 / 40320.0 + z * q;
    q = 1.0 / 720.0 + z * q;
    q = -1.0 / 24.0 + z * q;  // cos r = 1 - z/2 - z^2 q
    const double hz = 0.5 * z;
    const double w = 1.0 - hz;
    return w + (((1.0 - w) - hz) - ((z * z) * q + r * d));
}

void sinCosImpl(double x, double* s, double* c) {
    if (isNan(x) || fabsOf(x) == kInf) {
        const double v = isNan(x) ? x + x : kNan;
        if (s)
            *s = v;
        if (c)
            *c = v;
        return;
    }
    const double ax = fabsOf(x);
    if (ax < 0x1p-27) {
        if (s)
            *s = x;
        if (c)
            *c = 1.0;
        return;
    }
    DD r;
    const int n = reduce(ax, r);
    // Only the kernels the answers need: sin alone takes one of them.
    const bool odd = (n & 1) != 0;
    const double sr = ((s && !odd) || (c && odd)) ? sinKernel(r.hi, r.lo) : 0.0;
    const double cr = ((s && odd) || (c && !odd)) ? cosKernel(r.hi, r.lo) : 0.0;
    double sv, cv;
    switch (n) {
        case 0:
            sv = sr;
            cv = cr;
            break;
        case 1:
            sv = cr;
            cv = -sr;
            break;
        case 2:
            sv = -sr;
            cv = -cr;
            break;
        default:
            sv = -cr;
            cv = sr;
            break;
    }
    // sin is odd and cos even: computed on |x| and signed after.
    if (s)
        *s = x < 0.0 ? -sv : sv;
    if (c)
        *c = cv;
}

double sinImpl(double x) {
    double s;
    sinCosImpl(x, &s, nullptr);
    return s;
}

double cosImpl(double x) {
    double c;
    sinCosImpl(x, nullptr, &c);
    return c;
}

double tanImpl(double x) {
    if (isNan(x) || fabsOf(x) == kInf)
        return isNan(x) ? x + x : kNan;
    const double ax = fabsOf(x);
    if (ax < 0x1p-27)
        return x;
    DD r;
    const int n = reduce(ax, r);
    const double sr = sinKernel(r.hi, r.lo), cr = cosKernel(r.hi, r.lo);
    const double t = (n & 1) ? -cr / sr : sr / cr;
    return x < 0.0 ? -t : t;
}

// ---------------------------------------------------------------------------------------------
// atan, atan2, asin, acos

// atan(k / 16) for k = 0 ... 16 as double-doubles.
constexpr DD kAtanSixteenths[17] = {
    {0x0.0p+0, 0x0.0p+0},
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.0657e94db30d0p-1, -0x1.d5b495f6349e6p-56},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};

// atan t - t for |t| <= 3/32 (terms to t^17 / 17).
inline double atanTail(double t) {
    const double z = t * t;
    double q = 1.0 / 17;
    q = -1.0 / 15 + z * q;
    q = 1.0 / 13 + z * q;
    q = -1.0 / 11 + z * q;
    q = 1.0 / 9 + z * q;
    q = -1.0 / 7 + z * q;
    q = 1.0 / 5 + z * q;
    q = -1.0 / 3 + z * q;
    return t * (z * q);
}

// atan of 0 <= a <= 1 as base + (low + t + tail): a is taken to the nearest sixteenth c, and
// atan a = atan c + atan((a - c) / (1 + a c)). Below 3/32 the series runs on a itself, where the
// sum would cancel against atan(1/16).
inline DD atanUnit(double a) {
    const int k = a < 0.09375 ? 0 : static_cast<int>(a * 16.0 + 0.5);
    const double c = k * 0.0625;  // exact
    const double t = (a - c) / (1.0 + a * c);
    const DD base = kAtanSixteenths[k];
    return fastTwoSum(base.hi, base.lo + (t + atanTail(t)));
}

// atan of a finite or infinite ax >= 0.
double atanPositive(double ax) {
    if (ax < 0x1p-28)
        return ax;
    if (ax <= 1.0) {
        const DD a = atanUnit(ax);
        return a.hi + a.lo;
    }
    if (ax >= 0x1p66)
        return kPio2.hi + kPio2.lo;
    // pi/2 - atan(1/ax).
    const DD a = atanUnit(1.0 / ax);
    return kPio2.hi + (kPio2.lo - a.hi - a.lo);
}

double atanImpl(double x) {
    if (isNan(x))
        return x + x;
    const double a = atanPositive(fabsOf(x));
    return copySign(a, x);
}

double atan2Impl(double y, double x) {
    if (isNan(x) || isNan(y))
        return x + y;
    const bool yNegative = (bitsOf(y) >> 63) != 0;
    const bool xNegative = (bitsOf(x) >> 63) != 0;
    const double ax = fabsOf(x), ay = fabsOf(y);
    double a;
    if (y == 0.0) {
        a = xNegative ? kPi.hi : 0.0;
    } else if (x == 0.0) {
        a = kPio2.hi;
    } else if (ax == kInf) {
        if (ay == kInf)
            a = xNegative ? 3.0 * kPio2.hi / 2.0 : kPio2.hi / 2.0;
        else
            a = xNegative ? kPi.hi : 0.0;
    } else if (ay == kInf) {
        a = kPio2.hi;
    } else {
        // The angle of (|x|, |y|) in [0, pi/2], then mirrored for x < 0.
        double first;
        if (ay <= ax) {
            first = atanPositive(ay / ax);
        } else {
            const double q = ax / ay;
            first = kPio2.hi + (kPio2.lo - atanPositive(q));
        }
        a = xNegative ? kPi.hi + (kPi.lo - first) : first;
    }
    return yNegative ? -a : a;
}

double asinImpl(double x) {
    if (isNan(x))
        return x + x;
    const double ax = fabsOf(x);
    if (ax > 1.0)
        return kNan;
    if (ax < 0x1p-27)
        return x;
    return atan2Impl(x, __builtin_sqrt((1.0 - ax) * (1.0 + ax)));
}

double acosImpl(double x) {
    if (isNan(x))
        return x + x;
    const double ax = fabsOf(x);
    if (ax > 1.0)
        return kNan;
    return atan2Impl(__builtin_sqrt((1.0 - ax) * (1.0 + ax)), x);
}

// ---------------------------------------------------------------------------------------------
// sinh, cosh, tanh, asinh

double sinhImpl(double x) {
    if (isNan(x))
        return x + x;
    const double ax = fabsOf(x);
    double h;
    if (ax < 0x1p-28) {
        return x;
    } else if (ax < 22.0) {
        const double t = expm1Impl(ax);
        h = 0.5 * (t + t / (t + 1.0));
    } else if (ax < 709.0) {
        h = 0.5 * expImpl(ax);
    } else {
        const double w = expImpl(0.5 * ax);
        h = (0.5 * w) * w;
    }
    return x < 0.0 ? -h : h;
}

double coshImpl(double x) {
    if (isNan(x))
        return x * x;
    const double ax = fabsOf(x);
    if (ax < 0x1p-28)
        return 1.0;
    if (ax < 0.34657359027997264) {
        const double t = expm1Impl(ax);
        return 1.0 + (t * t) / (2.0 * (1.0 + t));
    }
    if (ax < 22.0) {
        const double t = expImpl(ax);
        return 0.5 * t + 0.5 / t;
    }
    if (ax < 709.0)
        return 0.5 * expImpl(ax);
    const double w = expImpl(0.5 * ax);
    return (0.5 * w) * w;
}

double tanhImpl(double x) {
    if (isNan(x))
        return x + x;
    const double ax = fabsOf(x);
    double t;
    if (ax < 0x1p-28) {
        return x;
    } else if (ax < 22.0) {
        const double e = expm1Impl(2.0 * ax);  // tanh = (e^2x - 1) / (e^2x + 1)
        t = e / (e + 2.0);
    } else {
        t = 1.0;
    }
    return x < 0.0 ? -t : t;
}

}  // namespace

// The C library's log1p is one build for every processor; it serves asinh's small arguments.
extern "C" double log1p(double) noexcept;

namespace {

double asinhImpl(double x) {
    if (isNan(x) || fabsOf(x) == kInf)
        return x + x;
    const double ax = fabsOf(x);
    double a;
    if (ax < 0x1p-28) {
        return x;
    } else if (ax > 0x1p28) {
        a = logImpl(ax) + kLn2.hi;
    } else if (ax > 2.0) {
        a = logImpl(2.0 * ax + 1.0 / (__builtin_sqrt(ax * ax + 1.0) + ax));
    } else {
        const double t = ax * ax;
        a = log1p(ax + t / (1.0 + __builtin_sqrt(1.0 + t)));
    }
    return x < 0.0 ? -a : a;
}

}  // namespace

// Each function under the C library's name (hidden: each program and shared module binds its own
// calls to these, and libraries loaded beside them keep the system's) and under portable_math's.
#define LUMAK_MATH_EXPORT extern "C" __attribute__((visibility("hidden")))
#define LUMAK_MATH_UNARY(name)                         \
    LUMAK_MATH_EXPORT double name(double x) noexcept { \
        return name##Impl(x);                          \
    }                                                  \
    double portable_math::name(double x) {             \
        return name##Impl(x);                          \
    }
#define LUMAK_MATH_BINARY(name)                                  \
    LUMAK_MATH_EXPORT double name(double a, double b) noexcept { \
        return name##Impl(a, b);                                 \
    }                                                            \
    double portable_math::name(double a, double b) {             \
        return name##Impl(a, b);                                 \
    }

LUMAK_MATH_UNARY(sin)
LUMAK_MATH_UNARY(cos)
LUMAK_MATH_UNARY(tan)
LUMAK_MATH_UNARY(atan)
LUMAK_MATH_BINARY(atan2)
LUMAK_MATH_UNARY(asin)
LUMAK_MATH_UNARY(acos)
LUMAK_MATH_UNARY(exp)
LUMAK_MATH_UNARY(expm1)
LUMAK_MATH_UNARY(log)
LUMAK_MATH_UNARY(log2)
LUMAK_MATH_UNARY(log10)
LUMAK_MATH_BINARY(pow)
LUMAK_MATH_UNARY(sinh)
LUMAK_MATH_UNARY(cosh)
LUMAK_MATH_UNARY(tanh)
LUMAK_MATH_UNARY(asinh)

LUMAK_MATH_EXPORT void sincos(double x, double* s, double* c) noexcept {
    sinCosImpl(x, s, c);
}

LUMAK_MATH_EXPORT float sinf(float x) noexcept {
    return static_cast<float>(sinImpl(x));
}
LUMAK_MATH_EXPORT float cosf(float x) noexcept {
    return static_cast<float>(cosImpl(x));
}
LUMAK_MATH_EXPORT void sincosf(float x, float* s, float* c) noexcept {
    double sd, cd;
    sinCosImpl(x, &sd, &cd);
    if (s)
        *s = static_cast<float>(sd);
    if (c)
        *c = static_cast<float>(cd);
}
LUMAK_MATH_EXPORT float expf(float x) noexcept {
    return static_cast<float>(expImpl(x));
}
LUMAK_MATH_EXPORT float exp2f(float x) noexcept {
    // 2^x with x a float: exact in double-double for the integer part, e^(x ln 2) for the rest.
    const double xd = x;
    if (isNan(xd))
        return x + x;
    if (xd > 128.0)
        return static_cast<float>(kInf);
    if (xd < -150.0)
        return 0.0f;
    const double k = nearestInteger(xd);
    const double f = xd - k;  // exact
    const DD w = mul(kLn2, f);
    const double e = expImpl(w.hi);
    return static_cast<float>(scaleBy(e + e * w.lo, static_cast<int>(k)));
}
LUMAK_MATH_EXPORT float logf(float x) noexcept {
    return static_cast<float>(logImpl(x));
}
LUMAK_MATH_EXPORT float log2f(float x) noexcept {
    return static_cast<float>(log2Impl(x));
}
LUMAK_MATH_EXPORT float powf(float x, float y) noexcept {
    return static_cast<float>(powImpl(x, y));
}
