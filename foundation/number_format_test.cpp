/*
 * Checks number text in both directions: the writers against literal tables and against snprintf
 * over a sweep of values, the readers against expected values and refusals. The writers share one
 * formatting routine, so the long spec table covers its rules and the named helpers need only a
 * few cases. The locale test changes process-wide state and puts it back before checking its
 * results; the snprintf comparison depends on that if it runs later in the same process.
 */
#include "foundation/number_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <locale>
#include <stdexcept>
#include <string>

namespace {

struct Case {
    double value;
    const char* spec;
    const char* expected;
};

TEST(NumberFormat, WritesThreeDigitExponentsWithPrintfRules) {
    const double inf = std::numeric_limits<double>::infinity();
    // In the %g rows the exponent after rounding picks the notation: 9.9999996 rounds to
    // 1.00000e+01, so it is written fixed as 10.0000 and stripped to 10, while 1e-5 lies below the
    // -4 limit and stays scientific. Padding counts the widened exponent: 1.000e-003 has ten
    // characters, so %015.3e adds five zeros.
    const Case cases[] = {
        {1.0, "%.16e", "1.0000000000000000e+000"},
        {-0.25, "%.16e", "-2.5000000000000000e-001"},
        {0.001, "%.3e", "1.000e-003"},
        {1.0, "%.7e", "1.0000000e+000"},
        {0.0, "%.3e", "0.000e+000"},
        {-0.0, "%.3e", "-0.000e+000"},
        {1e100, "%.2e", "1.00e+100"},
        {-1.5e-300, "%.1e", "-1.5e-300"},
        {9.9996, "%.3e", "1.000e+001"},  // rounding carries into the exponent
        {1e-5, "%g", "1e-005"},
        {1234567.0, "%g", "1.23457e+006"},
        {123456.0, "%g", "123456"},
        {0.0001, "%g", "0.0001"},
        {0.1, "%g", "0.1"},
        {100.0, "%g", "100"},
        {9.9999996, "%g", "10"},
        {0.5, "%.0g", "0.5"},
        {1.0, "%#g", "1.00000"},
        {1.0, "%#.0e", "1.e+000"},
        {3.0, "%#.0f", "3."},
        {2.5, "%.0f", "2"},  // round half to even, as printf
        {3000.5, "%30.25f", "3000.5000000000000000000000000"},
        {-1.5, "%9.4f", "  -1.5000"},
        {1.5, "%+.2f", "+1.50"},
        {1.5, "% .2f", " 1.50"},
        {-1.5, "%08.2f", "-0001.50"},
        {1.5, "%-8.2f", "1.50    "},
        {1e-3, "%15.3e", "     1.000e-003"},
        {1e-3, "%015.3e", "000001.000e-003"},
        {1e-3, "%.3E", "1.000E-003"},
        {1e-5, "%G", "1E-005"},
        {inf, "%.3e", "inf"},
        {-inf, "%+8.3f", "    -inf"},
        {inf, "%08.3F", "     INF"},
        {std::nan(""), "%g", "nan"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatDouble(c.value, c.spec), c.expected) << c.spec << " of " << c.value;
    }
    EXPECT_EQ(formatScientific(0.001, 3), "1.000e-003");
    EXPECT_EQ(formatFixed(-2.0, 4), "-2.0000");
    EXPECT_EQ(formatGeneral(1234567.0), "1.23457e+006");
    EXPECT_EQ(formatGeneral(3.14159265358979, 15), "3.14159265358979");
}

// Apart from the exponent, the text must be the platform printf's in the "C"
// locale for every conversion; a sweep of magnitudes and precisions catches
// rounding and %g choice errors.
TEST(NumberFormat, AgreesWithPrintfApartFromExponentWidth) {
    for (const char* flags : {"", "#", "+"}) {
        for (const char conv : {'e', 'f', 'g', 'G'}) {
            for (int precision = 0; precision <= 17; ++precision) {
                const std::string spec = std::string("%") + flags + "." + std::to_string(precision) + conv;
                // About thirty magnitudes with exponents from -12 to 13, so %g crosses both its
                // switch points, at -4 and at the precision.
                for (double value = 1.2345678912345678e-12; value < 1e14; value *= 7.31) {
                    for (const double v : {value, -value}) {
                        char buf[512];
                        // snprintf follows the process's C locale, so this comparison needs a
                        // numeric locale that writes a point.
                        std::snprintf(buf, sizeof buf, spec.c_str(), v);
                        std::string expected = buf;
                        const std::size_t e = expected.find_first_of("eE");
                        // Two exponent digits become three: in "1.2e-12" e is 3 and the size 7, so
                        // a zero goes in at 5, giving "1.2e-012".
                        if (e != std::string::npos && expected.size() - (e + 2) == 2) {
                            expected.insert(e + 2, "0");
                        }
                        ASSERT_EQ(formatDouble(v, spec.c_str()), expected) << spec << " of " << v;
                    }
                }
            }
        }
    }
}

struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

// A German desktop must not turn "1.5" into "1,5" in the files.
TEST(NumberFormat, IgnoresProcessAndGlobalLocales) {
    // The new locale owns the facet and deletes it with its last user. Having no name, it leaves
    // the C locale alone, which is why setlocale is called separately below.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaPunct));
    // Copied into a string because later setlocale calls may overwrite the returned text.
    const std::string cName = std::setlocale(LC_ALL, nullptr);
    const char* german = nullptr;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "de_DE", "German"}) {
        // A name that is not installed yields null and changes nothing, so the loop can simply try
        // the next spelling.
        if (std::setlocale(LC_NUMERIC, name)) {
            german = name;
            break;
        }
    }
    // The texts are made under the foreign locales but compared after both are restored, so a
    // failure cannot leave them set for other tests.
    const std::string general = formatGeneral(1234.5, 6);
    const std::string fixed = formatDouble(1234567.5, "%12.2f");
    const std::string scientific = formatScientific(1234.25, 3);
    std::setlocale(LC_ALL, cName.c_str());
    std::locale::global(previous);

    EXPECT_EQ(general, "1234.5");
    EXPECT_EQ(fixed, "  1234567.50");
    EXPECT_EQ(scientific, "1.234e+003");
    if (!german) {
        std::printf("no German C locale installed: only the global C++ locale was changed\n");
    }
}

TEST(NumberFormat, RejectsMalformedSpecs) {
    // These fail at different steps: "%.3" ends before a conversion letter, "%5.2f extra" goes on
    // after it, "%*.2f" and "%.2lf" use printf syntax the parser does not take, and 9999 and 99999
    // exceed the limits of 500 for precision and 4096 for width.
    for (const char* spec : {"", "f", "%", "%d", "%.3", "%5.2f extra", "%-8.2f|", "%ld", "%*.2f", "%.9999f",
                             "%99999f", "%.2lf"}) {
        EXPECT_THROW(formatDouble(1.0, spec), std::invalid_argument) << spec;
    }
    EXPECT_THROW(formatDouble(1.0, nullptr), std::invalid_argument);
    EXPECT_THROW(formatFixed(1.0, -1), std::invalid_argument);
    EXPECT_THROW(formatScientific(1.0, 100000), std::invalid_argument);
}

TEST(NumberFormat, AlignRightPadsOnlyShortTexts) {
    EXPECT_EQ(alignRight("4000", 8), "    4000");
    EXPECT_EQ(alignRight("123456789", 4), "123456789");
    EXPECT_EQ(alignRight("", 2), "  ");
}

TEST(NumberFormat, ParsesAsTheCLibraryDoesInTheCLocale) {
    const struct {
        const char* text;
        double value;
    } doubles[] = {{"3000.5", 3000.5}, {" \t-1.5e-003x", -1.5e-3}, {"+2E+000", 2.0}, {"abc", 0.0}, {"", 0.0},
                   {".5", 0.5}};
    for (const auto& c : doubles) {
        EXPECT_EQ(parseCDouble(c.text), c.value) << c.text;
    }
    EXPECT_EQ(parseCDouble(nullptr), 0.0);
    // The 17-digit scientific form of the project files reads back bit-exact.
    for (const double v : {0.1, -1.0 / 3.0, 6.02214076e23, 4.9e-324, 1.7976931348623157e308}) {
        EXPECT_EQ(parseCDouble(formatScientific(v, 16).c_str()), v) << v;
    }

    const struct {
        const char* text;
        std::int32_t value;
    } ints[] = {{"4000", 4000},
                {" +7", 7},
                {"-12abc", -12},
                {"0x10", 0},
                {"word", 0},
                {"99999999999", INT32_MAX},
                {"-99999999999999999999999", INT32_MIN}};
    // Where long has 64 bits, 99999999999 fits and is clamped afterwards, while the long negative
    // number first saturates in strtol.
    for (const auto& c : ints) {
        EXPECT_EQ(parseCInt(c.text), c.value) << c.text;
    }
    EXPECT_EQ(parseCInt(nullptr), 0);
}

// A field of a text format reads only as one whole finite number: what a cut, a respelling or
// a word put there leaves is never a leading part or 0.
TEST(NumberFormat, WholeNumbersOnly) {
    // A single leading plus is skipped before from_chars, which takes none; in "+-1" it stays and
    // the read fails. "0x10" and "-1.12446e-" do yield a leading number but stop short of the
    // field's end, so they are refused.
    const struct {
        const char* field;
        bool reads;
        double value;
    } cases[] = {
        {"1225.13900", true, 1225.139},
        {"1225.139", true, 1225.139},
        {"+1.5", true, 1.5},
        {"-1.12446e-00", true, -1.12446},
        {"1e3", true, 1000},
        {"-0", true, -0.0},
        {".5", true, 0.5},
        {"5.", true, 5.0},
        {"", false, 0},
        {"abc", false, 0},
        {"nan", false, 0},
        {"inf", false, 0},
        {"-inf", false, 0},
        {"1e999", false, 0},
        {"12.5x", false, 0},
        {"1.5 ", false, 0},
        {" 1.5", false, 0},
        {"+-1", false, 0},
        {"++1", false, 0},
        {"+", false, 0},
        {"-", false, 0},
        {"0x10", false, 0},
        {"1,5", false, 0},
        {"-1.12446e-", false, 0},
    };
    for (const auto& c : cases) {
        // No row expects -7, so a read that returns true without storing a value fails. After a
        // refusal the value is not compared, since "12.5x" may already have stored 12.5.
        double value = -7;
        EXPECT_EQ(readWholeNumber(std::string(c.field), value), c.reads) << c.field;
        if (c.reads) {
            EXPECT_EQ(value, c.value) << c.field;
        }
    }
}

}  // namespace
