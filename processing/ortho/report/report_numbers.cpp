#include "processing/ortho/report/report_numbers.h"

#include <algorithm>
#include <cmath>

#include "foundation/number_format.h"

namespace report_text {

std::string plainNumber(double value, int significant) {
    if (!std::isfinite(value))
        return formatGeneral(value);
    const double magnitude = std::fabs(value);
    const int leading = magnitude > 0.0 ? static_cast<int>(std::floor(std::log10(magnitude))) : 0;
    const int decimals = std::clamp(significant - 1 - leading, 0, 12);
    std::string text = formatFixed(value, decimals);
    // A value too small for any digit to show is zero to the reader, without a sign.
    if (magnitude != 0.0 && text.find_first_of("123456789") == std::string::npos)
        return "0";
    return text;
}

namespace {

struct Prefix {
    double factor;  // units of the prefixed unit per base unit
    const char* name;
};

// The first prefix whose value reaches 1, else the last: km first, mm last.
std::string withPrefix(double value, const Prefix* prefixes, int count) {
    const double magnitude = std::fabs(value);
    int chosen = count - 1;
    for (int i = 0; i < count; ++i)
        if (magnitude * prefixes[i].factor >= 1.0 - 1e-12) {
            chosen = i;
            break;
        }
    // A value of exactly zero reads best in the base unit.
    if (magnitude == 0.0)
        chosen = 1;
    return plainNumber(value * prefixes[chosen].factor) + " " + prefixes[chosen].name;
}

}  // namespace

std::string lengthText(double value, bool metric) {
    if (!metric)
        return plainNumber(value) + " units";
    static const Prefix lengths[] = {{1e-3, "km"}, {1.0, "m"}, {1e2, "cm"}, {1e3, "mm"}};
    return withPrefix(value, lengths, 4);
}

std::string heightText(double value, bool metric) {
    if (std::fabs(value) < 1.0)
        return lengthText(value, metric);
    return formatFixed(value, 2) + (metric ? " m" : " units");
}

std::string areaText(double value, bool metric) {
    if (!metric)
        return plainNumber(value) + " sq units";
    static const Prefix areas[] = {{1e-6, "sq km"}, {1.0, "sq m"}, {1e4, "sq cm"}, {1e6, "sq mm"}};
    return withPrefix(value, areas, 4);
}

}  // namespace report_text
