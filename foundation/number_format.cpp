#include "foundation/number_format.h"

#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

// std::to_chars is defined to write what printf writes in the "C" locale and
// reads no locale at all, so no setlocale or imbue anywhere in the process can
// change these texts. Flags, width and the %g choice are done here on top.

namespace {

// Limits on a format's width and precision: far above any file format's needs, small enough
// to keep the buffers bounded.
constexpr int kMaxPrecision = 500;
constexpr int kMaxWidth = 4096;

struct Spec {
    bool left = false;
    bool plus = false;
    bool space = false;
    bool zero = false;
    bool alt = false;
    int width = 0;
    int precision = 6;
    char conv = 'f';  // lower case
    bool upper = false;
};

[[noreturn]] void badSpec(const char* spec) {
    throw std::invalid_argument(std::string("bad number format \"") + (spec ? spec : "(null)") + "\"");
}

// Reads a run of decimal digits, rejecting values above limit.
bool readNumber(const char*& p, int limit, int& out) {
    long v = 0;
    while (*p >= '0' && *p <= '9') {
        v = v * 10 + (*p - '0');
        if (v > limit) {
            return false;
        }
        ++p;
    }
    out = static_cast<int>(v);
    return true;
}

Spec parseSpec(const char* spec) {
    if (!spec || *spec != '%') {
        badSpec(spec);
    }
    Spec s;
    const char* p = spec + 1;
    for (;; ++p) {
        if (*p == '-') {
            s.left = true;
        } else if (*p == '+') {
            s.plus = true;
        } else if (*p == ' ') {
            s.space = true;
        } else if (*p == '0') {
            s.zero = true;
        } else if (*p == '#') {
            s.alt = true;
        } else {
            break;
        }
    }
    if (!readNumber(p, kMaxWidth, s.width)) {
        badSpec(spec);
    }
    if (*p == '.') {
        ++p;
        if (!readNumber(p, kMaxPrecision, s.precision)) {
            badSpec(spec);
        }
    }
    switch (*p) {
        case 'e':
        case 'f':
        case 'g':
            s.conv = *p;
            break;
        case 'E':
        case 'F':
        case 'G':
            s.conv = static_cast<char>(*p - 'A' + 'a');
            s.upper = true;
            break;
        default:
            badSpec(spec);
    }
    if (p[1] != '\0') {
        badSpec(spec);
    }
    return s;
}

// A non-negative finite value in the given std::to_chars format.
std::string toChars(double a, std::chars_format format, int precision) {
    // 309 integer digits at most, the point, the decimals, an exponent of 5.
    std::string buf(static_cast<std::size_t>(precision) + 330, '\0');
    const std::to_chars_result r = std::to_chars(&buf[0], &buf[0] + buf.size(), a, format, precision);
    if (r.ec != std::errc()) {
        throw std::length_error("number format buffer too small");
    }
    buf.resize(static_cast<std::size_t>(r.ptr - buf.data()));
    return buf;
}

// Position of the exponent letter, or npos.
std::size_t exponentPos(const std::string& t) {
    return t.find('e');
}

// Pads the exponent digits to three.
void widenExponent(std::string& t) {
    const std::size_t e = exponentPos(t);
    if (e == std::string::npos) {
        return;
    }
    const std::size_t digits = t.size() - (e + 2);  // after the letter and its sign
    if (digits < 3) {
        t.insert(e + 2, 3 - digits, '0');
    }
}

// Drops trailing zeros of the fraction and then a bare point (the %g rule).
void stripFractionZeros(std::string& t) {
    const std::size_t e = exponentPos(t);
    const std::size_t end = e == std::string::npos ? t.size() : e;
    const std::size_t point = t.find('.');
    if (point == std::string::npos || point > end) {
        return;
    }
    std::size_t last = end;
    while (last > point + 1 && t[last - 1] == '0') {
        --last;
    }
    if (last == point + 1) {
        --last;
    }
    t.erase(last, end - last);
}

// The alternate form always has a decimal point.
void ensurePoint(std::string& t) {
    if (t.find('.') != std::string::npos) {
        return;
    }
    const std::size_t e = exponentPos(t);
    t.insert(e == std::string::npos ? t.size() : e, 1, '.');
}

// Digits of |value| under the conversion, sign not included.
std::string body(double a, const Spec& s) {
    std::string t;
    if (s.conv == 'e') {
        t = toChars(a, std::chars_format::scientific, s.precision);
    } else if (s.conv == 'f') {
        t = toChars(a, std::chars_format::fixed, s.precision);
    } else {
        // %g: scientific with P - 1 decimals gives the exponent X that decides;
        // fixed with P - 1 - X decimals when P > X >= -4.
        const int p = s.precision == 0 ? 1 : s.precision;
        t = toChars(a, std::chars_format::scientific, p - 1);
        const int x = std::atoi(t.c_str() + exponentPos(t) + 1);
        if (x < p && x >= -4) {
            t = toChars(a, std::chars_format::fixed, p - 1 - x);
        }
        if (!s.alt) {
            stripFractionZeros(t);
        }
    }
    if (s.alt) {
        ensurePoint(t);
    }
    widenExponent(t);
    return t;
}

std::string format(double value, const Spec& s) {
    std::string sign;
    if (std::signbit(value)) {
        sign = "-";
    } else if (s.plus) {
        sign = "+";
    } else if (s.space) {
        sign = " ";
    }
    const bool finite = std::isfinite(value);
    std::string t = finite ? body(std::fabs(value), s) : std::string(std::isnan(value) ? "nan" : "inf");
    if (s.upper) {
        for (char& c : t) {
            if (c >= 'a' && c <= 'z') {
                c = static_cast<char>(c - 'a' + 'A');
            }
        }
    }
    const std::size_t width = static_cast<std::size_t>(s.width);
    const std::size_t length = sign.size() + t.size();
    if (length >= width) {
        return sign + t;
    }
    const std::size_t fill = width - length;
    if (s.left) {
        return sign + t + std::string(fill, ' ');
    }
    if (s.zero && finite) {
        return sign + std::string(fill, '0') + t;
    }
    return std::string(fill, ' ') + sign + t;
}

Spec simpleSpec(char conv, int precision) {
    if (precision < 0 || precision > kMaxPrecision) {
        throw std::invalid_argument("bad number format precision " + std::to_string(precision));
    }
    Spec s;
    s.conv = conv;
    s.precision = precision;
    return s;
}

}  // namespace

std::string formatDouble(double value, const char* spec) {
    return format(value, parseSpec(spec));
}

std::string formatScientific(double value, int decimals) {
    return format(value, simpleSpec('e', decimals));
}

std::string formatFixed(double value, int decimals) {
    return format(value, simpleSpec('f', decimals));
}

std::string formatGeneral(double value, int significantDigits) {
    return format(value, simpleSpec('g', significantDigits));
}

std::string alignRight(const std::string& text, std::size_t width) {
    if (text.size() >= width) {
        return text;
    }
    return std::string(width - text.size(), ' ') + text;
}

double parseCDouble(const char* text) {
    if (!text) {
        return 0.0;
    }
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    if (!cLocale) {
        return std::strtod(text, nullptr);
    }
    return strtod_l(text, nullptr, cLocale);
}

std::int32_t parseCInt(const char* text) {
    if (!text) {
        return 0;
    }
    // strtol saturates at LONG_MIN/LONG_MAX, then the int32 clamp.
    const long v = std::strtol(text, nullptr, 10);
    if (v > INT32_MAX) {
        return INT32_MAX;
    }
    if (v < INT32_MIN) {
        return INT32_MIN;
    }
    return static_cast<std::int32_t>(v);
}

bool readWholeNumber(const char* begin, const char* end, double& value) {
    if (begin < end && *begin == '+' && end - begin > 1 && begin[1] != '-' && begin[1] != '+')
        ++begin;
    // from_chars takes no "0x" form, nor "inf" and "nan" past the isfinite check.
    const std::from_chars_result result = std::from_chars(begin, end, value, std::chars_format::general);
    return begin < end && result.ec == std::errc() && result.ptr == end && std::isfinite(value);
}

bool readWholeNumber(const std::string& field, double& value) {
    return readWholeNumber(field.data(), field.data() + field.size(), value);
}
