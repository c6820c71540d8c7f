#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Number text for the files the system writes for other programs and for its own
// project XML: printf's floating-point conversions as the classic "C" locale
// gives them, whatever the process's C locale or the global C++ locale say, with
// the exponent widened to at least three digits ("1.000e-003",
// "1.0000000000000000e+000"), the form those files carry. Infinities and NaNs
// come out as printf writes them ("inf", "-nan", "INF" for upper-case
// conversions).
//
// Every function is pure and may be called from any thread at once.

// One conversion in printf syntax: "%[flags][width][.precision]conv" with flags
// from "-+ 0#", conv one of e E f F g G, and nothing before or after it. The
// precision defaults to 6, as in printf. The width counts the widened exponent.
// Throws std::invalid_argument for any other spec (they are literals in code).
std::string formatDouble(double value, const char* spec);

// "%.<decimals>e": one digit, the point, decimals digits, e, sign, three digits.
std::string formatScientific(double value, int decimals);

// "%.<decimals>f".
std::string formatFixed(double value, int decimals);

// "%.<significantDigits>g": the shorter of fixed and scientific, trailing zeros
// dropped; the default matches a standard stream's default notation.
std::string formatGeneral(double value, int significantDigits = 6);

// text preceded by spaces up to width characters; unchanged when already wider.
std::string alignRight(const std::string& text, std::size_t width);

// Reading such texts back, as the C library's atof and atoi read them in the
// "C" locale: leading white space, an optional sign, then as much of a number as
// there is; no number gives 0. parseCInt clamps to the int32 range where atoi's
// result would be undefined.
double parseCDouble(const char* text);
std::int32_t parseCInt(const char* text);

// Reading a number of a text format read by fields (a column, a token): true, with the value,
// only when the whole field is one finite number in the classic form (an optional sign, digits
// with an optional point, an optional exponent: "1225.13900", "+1.5", "-1.12446e-00"). False for
// an empty or cut field, "abc", "nan", "inf", a value beyond the double range, or anything after
// the number, so that no reader takes 0 or a leading part where the file holds no number.
bool readWholeNumber(const char* begin, const char* end, double& value);
bool readWholeNumber(const std::string& field, double& value);
