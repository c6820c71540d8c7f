/*
 * Holds the numeric and text helpers that the outside calibration formats share. On the numeric
 * side, a model is sampled into matches, a fit adjusts parameters on a private copy, and
 * ConversionError gathers the remaining distances for the printed result. On the text side,
 * readKeywordTable turns a stream into a map of strings, and parseImageSizeTerm and parseTerms
 * then turn those strings into numbers. The readers share one piece of state, the per-thread text
 * of outsideFormatFault: readKeywordTable clears it, while the two term parsers write it on
 * failure and otherwise leave it alone, so they belong after the table read.
 */
#include "camera/calibration_convert.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "foundation/number_format.h"

std::vector<std::string> splitTokens(const std::string& line, const char* delimiters) {
    std::vector<std::string> tokens;
    const std::size_t n = line.size();
    std::size_t i = 0;
    // strchr would find the terminator for '\0': a NUL in the line is an
    // ordinary character.
    auto isDelimiter = [delimiters](char c) { return c != '\0' && std::strchr(delimiters, c) != nullptr; };
    while (i < n) {
        while (i < n && isDelimiter(line[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < n && !isDelimiter(line[i])) {
            ++i;
        }
        // Delimiters at the end of the line leave start equal to n, and this test keeps them from
        // adding an empty token.
        if (i > start) {
            tokens.emplace_back(line, start, i - start);
        }
    }
    return tokens;
}

std::vector<PointMatch> sampleCalibration(const Calibration& calibration) {
    const int n = kConversionGridSize;
    std::vector<PointMatch> matches;
    matches.reserve(static_cast<std::size_t>(n) * n);
    for (std::uint64_t j = 0; j < static_cast<std::uint64_t>(n); ++j) {
        // Integer products, so the last sample lies exactly on the far edge.
        const double v = static_cast<double>(j * calibration.height) / (n - 1.0);
        for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(n); ++i) {
            const double u = static_cast<double>(i * calibration.width) / (n - 1.0);
            PointMatch m;
            m.X = (u - calibration.cx) / calibration.fx;
            m.Y = (v - calibration.cy) / calibration.fy;
            m.Z = 1.0;
            // The ray comes from the undistorted grid position, while m.u and m.v come from the
            // full projection, so with distortion they differ from the u and v of the loops.
            const ImagePoint p = calibration.project(m.X, m.Y, m.Z);
            m.u = p.u;
            m.v = p.v;
            matches.push_back(m);
        }
    }
    return matches;
}

Calibration calibrationFromMatches(std::uint64_t width, std::uint64_t height,
                                   const std::vector<PointMatch>& matches) {
    Calibration c = initCalibration(Calibration::Frame, width, height);
    fromPointMatches(c, matches);
    return c;
}

bool fitFormatParameters(double* parameters, int count, std::size_t matchCount, LmResidualFunction residual,
                         LmJacobianFunction jacobian, void* fit) {
    // The optimiser works on this copy, so a run that fails part way leaves the caller's
    // parameters as they were.
    std::vector<double> values(parameters, parameters + count);
    // The residual callbacks already return differences, so the target to reach is zero for both
    // components of each match.
    const std::vector<double> target(2 * matchCount, 0.0);
    LmProblem problem{};
    problem.parameterCount = static_cast<std::uint64_t>(count);
    problem.residualCount = 2 * matchCount;
    // One row of count values per residual: with count 5, match 3 has its u row at 30..34 and its
    // v row at 35..39, which is how formatJacobian fills the buffer.
    problem.residualMajorJacobian = 1;
    problem.parameters = values.data();
    problem.target = target.data();
    problem.residualFunction = residual;
    problem.jacobianFunction = jacobian;
    problem.updateFunction = nullptr;
    problem.userData = fit;
    problem.verbosity = 1;
    problem.tolerance = 0.0;
    problem.maxIterations = 30;
    if (levenbergMarquardt(&problem) != 0) {
        std::cout << "lm_opt error" << std::endl;
        return false;
    }
    std::copy(values.begin(), values.end(), parameters);
    return true;
}

// Keeps squared distances, so the root is taken once at the end. A NaN distance fails the
// comparison inside std::max and leaves maxSquared_ alone, but it turns sumSquared_ into NaN, so
// the mean reveals it.
void ConversionError::add(double du, double dv) {
    const double d2 = du * du + dv * dv;
    sumSquared_ += d2;
    maxSquared_ = std::max(maxSquared_, d2);
    ++count_;
}

// The root of the mean square, not the average distance. The factor scales a length and is
// therefore applied after the root. With nothing added the division is 0/0 and the result NaN,
// which convertToFormat turns into a failed conversion.
double ConversionError::mean(double toPixels) const {
    return std::sqrt(sumSquared_ / static_cast<double>(count_)) * toPixels;
}

double ConversionError::max(double toPixels) const {
    return std::sqrt(maxSquared_) * toPixels;
}

void printConversionResult(const ConversionError& error, double toPixels) {
    std::cout << "Calibration converted, mean error = " << formatGeneral(error.mean(toPixels))
              << " pix, max error = " << formatGeneral(error.max(toPixels)) << " pix" << std::endl;
}

void printConversionFailed() {
    std::cout << "Calibration conversion failed" << std::endl;
}

// Must keep the order and arithmetic of sampleCalibration, so that entry j * 100 + i here is the
// grid position behind match j * 100 + i there.
std::vector<ImagePoint> conversionPixelGrid(std::uint64_t width, std::uint64_t height) {
    const int n = kConversionGridSize;
    std::vector<ImagePoint> pixels;
    pixels.reserve(static_cast<std::size_t>(n) * n);
    for (std::uint64_t j = 0; j < static_cast<std::uint64_t>(n); ++j) {
        const double v = static_cast<double>(j * height) / (n - 1.0);
        for (std::uint64_t i = 0; i < static_cast<std::uint64_t>(n); ++i) {
            pixels.emplace_back(static_cast<double>(i * width) / (n - 1.0), v);
        }
    }
    return pixels;
}

// True for an empty vector. convertToFormat asks this before the fit, so that a NaN or infinite
// sample does not reach the optimiser.
bool matchesFinite(const std::vector<PointMatch>& matches) {
    return std::all_of(matches.begin(), matches.end(), [](const PointMatch& m) {
        return std::isfinite(m.X) && std::isfinite(m.Y) && std::isfinite(m.Z) && std::isfinite(m.u) &&
               std::isfinite(m.v);
    });
}

namespace {

// Indexed by tm_wday, where Sunday is 0.
const char* const kDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by tm_mon, where January is 0. Full names serve longDateText; asctimeText cuts them to
// three letters with %.3s.
const char* const kMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                   "July",    "August",   "September", "October", "November", "December"};

}  // namespace

std::tm localTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    // Writes into the local t instead of the static buffer that localtime shares between threads.
    localtime_r(&now, &t);
    return t;
}

std::string asctimeText(const std::tm& t) {
    // Both values index the name tables below, so a field out of range has to be caught before the
    // formatting.
    if (t.tm_wday < 0 || t.tm_wday > 6 || t.tm_mon < 0 || t.tm_mon > 11) {
        return std::string();
    }
    char text[96];
    // %3d supplies the blank between month and day and pads short days, giving "Dec 17" but "Dec
    // 7". tm_year counts from 1900, so 126 prints as 2026.
    std::snprintf(text, sizeof text, "%s %.3s%3d %.2d:%.2d:%.2d %d", kDayNames[t.tm_wday],
                  kMonthNames[t.tm_mon], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return text;
}

std::string longDateText(const std::tm& t) {
    // The weekday is not printed here, so it is not checked either.
    if (t.tm_mon < 0 || t.tm_mon > 11) {
        return std::string();
    }
    char text[96];
    std::snprintf(text, sizeof text, "%.2d %s, %d   %.2d:%.2d:%.2d", t.tm_mday, kMonthNames[t.tm_mon],
                  t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
    return text;
}

bool parseImageSize(const std::string& text, std::uint64_t& size) {
    // Ten digits are enough for 2147483647 and keep strtoll far from overflow: "9999999999" gets
    // through here and fails the range test below. Leading zeros count towards the length, so
    // "00000000005" is refused.
    if (text.empty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value < 1 || value > 2147483647LL) {
        return false;
    }
    size = static_cast<std::uint64_t>(value);
    return true;
}

bool parseTerm(const std::string& text, double& value) {
    const char* begin = text.c_str();
    const char* end = begin + text.size();
    // std::from_chars takes no leading '+', so one is skipped here. In "+-5" the plus stays, which
    // makes the read fail instead of giving -5; a lone "+" is skipped and leaves an empty range,
    // refused below.
    if (begin < end && *begin == '+' && (end - begin == 1 || begin[1] != '-')) {
        ++begin;
    }
    double read = 0.0;
    const std::from_chars_result result = std::from_chars(begin, end, read);
    // The ptr test refuses a tail, as in "12x"; ec catches "1e999"; isfinite is needed because
    // from_chars accepts "inf" and "nan" as numbers.
    if (begin == end || result.ec != std::errc() || result.ptr != end || !std::isfinite(read)) {
        return false;
    }
    value = read;
    return true;
}

std::string& outsideFormatFault() {
    // One string per thread, so reads running in parallel do not overwrite each other's reason.
    // The reference stays valid until its thread ends.
    thread_local std::string fault;
    return fault;
}

bool parseImageSizeTerm(const std::map<std::string, std::string>& values, const char* key,
                        std::uint64_t& size) {
    const auto found = values.find(key);
    if (found == values.end()) {
        outsideFormatFault() = std::string("the term ") + key + " is missing";
        return false;
    }
    if (!parseImageSize(found->second, size)) {
        // Quotes at most 64 characters, so a damaged file cannot swell the message.
        outsideFormatFault() = std::string("the term ") + key + ": \"" + found->second.substr(0, 64) +
                               "\" is not a whole number of pixels";
        return false;
    }
    return true;
}

bool parseTerms(const std::map<std::string, std::string>& values,
                const std::vector<std::pair<const char*, double*>>& terms,
                const std::vector<const char*>& positive) {
    for (const auto& term : terms) {
        const auto found = values.find(term.first);
        if (found == values.end()) {
            outsideFormatFault() = std::string("the term ") + term.first + " is missing";
            return false;
        }
        if (!parseTerm(found->second, *term.second)) {
            outsideFormatFault() = std::string("the term ") + term.first + ": \"" +
                                   found->second.substr(0, 64) + "\" is not a finite number";
            return false;
        }
    }
    // Runs after the whole table has been read, so a missing or unreadable term is reported ahead
    // of one that is not positive. A key of positive that has no entry in terms is passed over.
    for (const char* key : positive) {
        for (const auto& term : terms) {
            // The keys are compared as text because equal C strings may sit at different
            // addresses.
            if (std::strcmp(term.first, key) == 0 && !(*term.second > 0.0)) {
                outsideFormatFault() = std::string("the term ") + key + " is not above 0";
                return false;
            }
        }
    }
    return true;
}

std::optional<std::map<std::string, std::string>> readKeywordTable(std::istream& in,
                                                                   const std::vector<std::string>& keys,
                                                                   const KeywordRows& rows) {
    std::map<std::string, std::string> values;
    std::optional<std::size_t> columns;
    std::string line;
    double number = 0.0;
    std::string& fault = outsideFormatFault();
    // Without this, a reason from an earlier read on the thread would outlast a successful one.
    fault.clear();
    const auto refuse = [&fault](std::size_t number, const std::string& why) {
        fault = "line " + std::to_string(number) + ": " + why;
        return std::nullopt;
    };
    // Counts blank and ignored lines too, so the number in a message matches what an editor shows.
    for (std::size_t lineNumber = 1; std::getline(in, line); ++lineNumber) {
        const std::vector<std::string> t = splitTokens(line, " \t\r\n");
        const bool size = t.size() >= 3 && (t[0] == "H" || t[0] == "V");
        // Tested before anything is stored, since the assignments below would silently replace the
        // first value. The size test mirrors the row conditions further down, so lines that are
        // ignored there do not count as repeats.
        if ((size ||
             (t.size() > rows.valueIndex && std::find(keys.begin(), keys.end(), t[0]) != keys.end())) &&
            values.count(t[0])) {
            return refuse(lineNumber, "the term " + t[0] + " is given a second time");
        }
        if (size) {
            // In "H 60 00 0.006" the size 6000 is cut in two and 0.006 lands in t[3], so the line
            // is refused. A word there, such as a unit, is accepted. number merely receives the
            // parsed value and is not used.
            if (t.size() > 3 && parseTerm(t[3], number)) {
                return refuse(lineNumber, "the term " + t[0] + " goes on with a number");
            }
            values[t[0]] = t[1];
            values[t[0] == "H" ? "PH" : "PV"] = t[2];
        } else if (t.size() > rows.valueIndex && std::find(keys.begin(), keys.end(), t[0]) != keys.end()) {
            // A column cut in two, doubled or lost moves the value's place onto another column.
            const std::size_t count = t.size() - 1 - (t.back() == "(mm)" ? 1 : 0);
            // The key and a closing "(mm)" are not columns: "F 35.0 0.1 (mm)" has four tokens and
            // so count 2. columns is empty until the first key row has been accepted, so that row
            // sets the count the later ones must match under sameColumns.
            if (std::find(rows.columnCounts.begin(), rows.columnCounts.end(), count) ==
                    rows.columnCounts.end() ||
                (rows.sameColumns && columns && *columns != count)) {
                return refuse(lineNumber, "the term " + t[0] + " holds " + std::to_string(count) +
                                              " columns, not as its table's rows");
            }
            columns = count;
            // valueIndex counts the key as token 0, so 1 means the first column. The size test of
            // this branch keeps the index in range.
            values[t[0]] = t[rows.valueIndex];
        }
    }
    // PH and PV are stored together with H and V, so finding the sizes proves the pixel sizes are
    // there too.
    for (const char* size : {"H", "V"}) {
        if (values.count(size) == 0) {
            fault = std::string("the term ") + size + " is missing";
            return std::nullopt;
        }
    }
    // A key row too short to reach valueIndex was ignored above and shows up here as missing,
    // without a line number.
    for (const std::string& key : keys) {
        if (values.count(key) == 0) {
            fault = "the term " + key + " is missing";
            return std::nullopt;
        }
    }
    return values;
}

// Replaces blanks one for one, so "a  b" becomes "a__b"; tabs stay.
std::string underscoredLabel(const std::string& label) {
    std::string text = label;
    std::replace(text.begin(), text.end(), ' ', '_');
    return text;
}
