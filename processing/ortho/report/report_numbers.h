// Numbers as the processing report prints them for a reader: fixed point, about three
// significant digits, lengths and areas with the unit prefix that keeps the value between 1 and
// 1000, never an exponent.
#pragma once

#include <string>

namespace report_text {

// Fixed point with `significant` digits before the last one kept (at least none after the
// point, at most 12): 1.64888 -> "1.65", 0.00116335 -> "0.00116", 1234.5 -> "1235".
std::string plainNumber(double value, int significant = 3);

// The length (metres) in km, m, cm or mm, whichever puts it between 1 and 1000 (mm below, km
// above): 1.64888 -> "1.65 m", 0.00116335 -> "1.16 mm", 0.36 -> "36.0 cm". Without metric units
// the plain number followed by " units" (the chunk's own units).
std::string lengthText(double value, bool metric);

// A height (metres): below 1 as lengthText, otherwise in metres (or units) with two decimals,
// so that an elevation keeps its centimetres: 1523.4 -> "1523.40 m".
std::string heightText(double value, bool metric);

// The area (square metres) in sq km, sq m, sq cm or sq mm likewise: 4.875 -> "4.88 sq m".
std::string areaText(double value, bool metric);

}  // namespace report_text
