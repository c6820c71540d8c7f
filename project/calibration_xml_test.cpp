/*
 * Exercises the calibration reader and writer through in-memory streams, comparing exact text,
 * exact doubles and exact error messages. The small helpers build a sample calibration, write it,
 * wrap children in a root and read text back. Most reads start from a calibration already full of
 * other values, so that a missing reset, or a change made on a refused read, shows up in the
 * comparison.
 */
#include "project/calibration_xml.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <sstream>
#include <string>

namespace {

// The values are chosen to be hard to carry through text: thirds, sevenths and roots need all
// their digits, while 1e-300 and the subnormal probe the bottom of the double range. All
// coefficients are non-zero and differ from one another, so a swapped or dropped element breaks
// equality.
Calibration sample(int32_t type) {
    Calibration c;
    c.type = type;
    c.width = 6000;
    c.height = 4000;
    c.fx = 4321.0 / 3.0;
    c.fy = 4321.25 / 7.0;
    c.cx = 3000.0 + 1.0 / 9.0;
    c.cy = 1999.5 - 1.0 / 11.0;
    c.skew = 1e-300;
    c.k1 = -0.1 / 3.0;
    c.k2 = 2.0 / 7.0e3;
    c.k3 = -std::sqrt(2.0) * 1e-5;
    c.k4 = 5e-310;  // subnormal
    c.p1 = 1.0 / 13.0e4;
    c.p2 = -std::acos(-1.0) * 1e-6;
    return c;
}

// The file has no element for distortionLimit, so a, taken by value, borrows b's limit first. The
// remaining fields are then compared exactly, with no tolerance.
bool sameTerms(Calibration a, const Calibration& b) {
    a.distortionLimit = b.distortionLimit;
    return a == b;
}

// A failed write is recorded as a test failure but the text is still returned, so the caller's own
// checks run too.
std::string written(const Calibration& calibration) {
    std::ostringstream out;
    EXPECT_TRUE(writeCalibrationXml(out, calibration));
    return out.str();
}

// Gives neither a parse result nor an error string, which covers the null defaults of both
// parameters.
bool readText(const std::string& text, Calibration& calibration) {
    std::istringstream in(text);
    return readCalibrationXml(in, calibration);
}

// The children are inserted unescaped, so a case can supply any markup it needs.
std::string document(const std::string& children) {
    return "<?xml version=\"1.0\"?><calibration>" + children + "</calibration>";
}

// The first half passes a fixed time to writeCalibrationRoot, so the whole text can be compared.
// The second half goes through writeCalibrationXml, which takes the clock itself, so its date can
// only be bracketed between two readings.
TEST(CalibrationXmlTest, WritesEveryElementInOrderWithTheUtcDate) {
    Calibration c;
    c.type = Calibration::Fisheye;
    c.width = 0;
    c.height = 3000;
    c.fx = 1.5;
    c.fy = -2.25;
    c.cx = 1000;
    // Prints as 9.765625 followed by zeros, so the expected text involves no rounding.
    c.k2 = 0.0009765625;  // 2^-10, exact in decimal
    XMLDocument doc = XMLDocument::create("calibration");
    // 2026-03-04 05:06:07 UTC.
    writeCalibrationRoot(*doc.root, c, std::time_t(1772600767));
    EXPECT_EQ(doc.toString(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<calibration>\n"
              "  <projection>fisheye</projection>\n"
              "  <width>0</width>\n"
              "  <height>3000</height>\n"
              "  <fx>1.5000000000000000e+000</fx>\n"
              "  <fy>-2.2500000000000000e+000</fy>\n"
              "  <cx>1.0000000000000000e+003</cx>\n"
              "  <cy>0.0000000000000000e+000</cy>\n"
              "  <skew>0.0000000000000000e+000</skew>\n"
              "  <k1>0.0000000000000000e+000</k1>\n"
              "  <k2>9.7656250000000000e-004</k2>\n"
              "  <k3>0.0000000000000000e+000</k3>\n"
              "  <k4>0.0000000000000000e+000</k4>\n"
              "  <p1>0.0000000000000000e+000</p1>\n"
              "  <p2>0.0000000000000000e+000</p2>\n"
              "  <date>2026-03-04T05:06:07Z</date>\n"
              "</calibration>\n");

    // The stream writer stamps the current time.
    const std::time_t before = std::time(nullptr);
    const std::string text = written(c);
    const size_t at = text.find("<date>");
    ASSERT_NE(at, std::string::npos) << text;
    std::tm parts{};
    char zone = 0;
    // Stays 0 unless sscanf gets past the closing tag to %n. The return value cannot show this,
    // since %n is not counted: 7 stands for the six numbers and the zone letter alone.
    int length = 0;
    ASSERT_EQ(std::sscanf(text.c_str() + at, "<date>%4d-%2d-%2dT%2d:%2d:%2d%c</date>%n", &parts.tm_year,
                          &parts.tm_mon, &parts.tm_mday, &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &zone,
                          &length),
              7)
        << text;
    EXPECT_EQ(zone, 'Z');
    // The widths in the scan format are upper limits, so a month written as "3" would scan too.
    // The length settles it: 6 for the opening tag, 20 for the date and 7 for the closing tag.
    EXPECT_EQ(length, 33);  // "<date>YYYY-MM-DDThh:mm:ssZ</date>": two digits each
    // Undoes the offsets of struct tm, which the scan filled with the printed year and month.
    parts.tm_year -= 1900;
    parts.tm_mon -= 1;
    // timegm takes the fields as UTC. mktime would apply the local time zone and shift the result
    // on machines not set to UTC.
    const std::time_t stamped = timegm(&parts);
    EXPECT_GE(stamped, before);
    EXPECT_LE(stamped, std::time(nullptr));
}

// Types 0 and 3 have no name, so no "projection" is written and they come back as type 1. The
// named ones come back unchanged.
TEST(CalibrationXmlTest, ReadsBackEveryTypeCoefficientForCoefficient) {
    const struct {
        int32_t type;
        bool hasProjection;
        int32_t readBack;
    } cases[] = {{0, false, 1}, {1, true, 1}, {2, true, 2}, {3, false, 1},
                 {4, true, 4},  {5, true, 5}, {6, true, 6}, {7, true, 7}};
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.type);
        const Calibration c = sample(entry.type);
        const std::string text = written(c);
        EXPECT_EQ(text.find("<projection>") != std::string::npos, entry.hasProjection);
        // Starts from type 3 and a k3 of 99, neither of which is expected back, so a field left
        // unassigned by the reader would fail the comparison.
        Calibration back = sample(3);
        back.k3 = 99;
        ASSERT_TRUE(readText(text, back));
        Calibration expected = c;
        expected.type = entry.readBack;
        EXPECT_TRUE(sameTerms(back, expected));
    }
}

// Each expected value is built by a lambda called on the spot. It starts from a default
// Calibration and sets only what the children should produce, so everything else is asserted to be
// at its default.
TEST(CalibrationXmlTest, CameraMatrixAndDistortionForms) {
    const struct {
        const char* children;
        Calibration expected;
    } cases[] = {
        // Only the size, the camera matrix and zero distortion terms: the rest is reset to 0 and
        // type 1.
        {"<width>6</width><height>4</height><A>10 0.5 320\n 9 20 240 7 8 1</A><K>0 0 0 0</K>",
         [] {
             // The 9 that opens the second row and the whole third row must leave no trace in the
             // result.
             Calibration c;
             c.width = 6, c.height = 4;
             c.fx = 10, c.skew = 0.5, c.cx = 320, c.fy = 20, c.cy = 240;
             return c;
         }()},
        // A named element after the matrix overrides its entry.
        {"<width>6</width><height>4</height><A>10 0 320 0 20 240 0 0 1</A><fy>30</fy><k1>0</k1>",
         [] {
             // The matrix gives fy 20, then the "fy" element sets 30. Distinct names are allowed
             // to overlap this way, unlike the same element given twice.
             Calibration c;
             c.width = 6, c.height = 4;
             c.fx = 10, c.cx = 320, c.fy = 30, c.cy = 240;
             return c;
         }()},
        // "K" after "k3" clears k3 and keeps k4.
        {"<width>6</width><height>4</height><fx>1</fx><fy>2</fy><cx>0</cx><cy>0</cy><k3>5</k3><k4>6</k4>"
         "<K>0.1 0.2 0.3 0.4</K>",
         [] {
             // The third and fourth numbers of "K" go to p1 and p2, not to k3 and k4, so k3 falls
             // from 5 to 0 while the 6 in k4 survives.
             Calibration c;
             c.width = 6, c.height = 4;
             c.fx = 1, c.fy = 2, c.k1 = 0.1, c.k2 = 0.2, c.p1 = 0.3, c.p2 = 0.4, c.k4 = 6;
             return c;
         }()},
        // "k3" after "K" keeps its value.
        {"<width>6</width><height>4</height><fx>1</fx><fy>2</fy><cx>0</cx><cy>0</cy><K>0.1 0.2 0 0</K>"
         "<k3>5</k3>",
         [] {
             Calibration c;
             c.width = 6, c.height = 4;
             c.fx = 1, c.fy = 2, c.k1 = 0.1, c.k2 = 0.2, c.k3 = 5;
             return c;
         }()},
        // Unknown projection text keeps the frame type; the date is skipped.
        {"<projection>Frame</projection><width>0</width>"
         "<height>30</height><fx>1</fx><fy>1</fy><cx>0</cx><cy>0</cy><k1>0</k1><date>x</date>",
         [] {
             // "Frame" differs from the known name only by its capital letter. A width of 0 is
             // accepted, because the element is present.
             Calibration c;
             c.height = 30, c.fx = 1, c.fy = 1;
             return c;
         }()},
        {"<projection>spherical</projection><width>0</width>"
         "<height>30</height><fx>1</fx><fy>1</fy><cx>0</cx><cy>0</cy><k1>0</k1>",
         [] {
             Calibration c;
             // The lower-case name is recognised and sets type 4.
             c.type = 4, c.height = 30, c.fx = 1, c.fy = 1;
             return c;
         }()},
    };
    for (const auto& entry : cases) {
        SCOPED_TRACE(entry.children);
        // Type 2 and non-zero coefficients beforehand make sure the defaults come from the reader
        // and not from a fresh object.
        Calibration back = sample(2);
        ASSERT_TRUE(readText(document(entry.children), back));
        EXPECT_TRUE(sameTerms(back, entry.expected));
    }
}

// Covers two kinds of false: a refusal, which leaves the calibration alone, and a file that reads
// whole but has a zero focal length, which replaces it.
TEST(CalibrationXmlTest, FailuresAndWhatTheyLeave) {
    const Calibration original = sample(2);
    // Refused before the reset: the caller's calibration stays as it was.
    const char* const untouched[] = {
        "",
        "<calibration><fx>1</fx>",
        "not xml at all",
        "<?xml version=\"1.0\"?><calibrations><fx>1</fx><fy>1</fy></calibrations>",
    };
    for (const char* text : untouched) {
        SCOPED_TRACE(text);
        Calibration c = original;
        EXPECT_FALSE(readText(text, c));
        EXPECT_TRUE(sameTerms(c, original));
    }
    // Without a term it needs, whose 0 the file does not hold: false, and the calibration stays
    // as it was.
    const std::string whole =
        "<width>6</width><height>4</height><fx>1</fx><fy>2</fy><cx>3</cx><cy>4</cy><k1>0.5</k1>";
    // Cuts one element out of a complete set, from its opening tag to the end of its closing tag.
    // Since nothing else is missing, the message has to name exactly that term.
    for (const char* term : {"width", "height", "fx", "fy", "cx", "cy", "k1"}) {
        SCOPED_TRACE(term);
        const std::string close = std::string("</") + term + ">";
        const size_t at = whole.find(std::string("<") + term + ">");
        const std::string without = whole.substr(0, at) + whole.substr(whole.find(close) + close.size());
        Calibration c = original;
        std::istringstream in(document(without));
        std::string why;
        EXPECT_FALSE(readCalibrationXml(in, c, nullptr, &why));
        EXPECT_EQ(why, std::string("element calibration: element ") + term + " is missing");
        EXPECT_TRUE(sameTerms(c, original));
    }
    // Lists of another length, and elements of no calibration, are refused as they stand.
    const struct {
        // Each entry breaks a single rule, mostly by adding to the complete set, so the expected
        // message has one cause. List items are counted by white space: "-2.5322 -001" is two of
        // them, which makes five.
        std::string children;
        std::string why;
    } undeclared[] = {
        {whole + "<A>10 0 320 0</A>", "element A: 4 numbers where 9 are needed"},
        {whole + "<K>0.1 0.2</K>", "element K: 2 numbers where 4 are needed"},
        {whole + "<K>0.1 0.2 0 -2.5322 -001</K>", "element K: 5 numbers where 4 are needed"},
        {whole + "<K2>7</K2>", "element calibration: element K2 is unknown"},
        {"<width>-4</width><height>4</height><fx>1</fx><fy>2</fy><cx>3</cx><cy>4</cy><k1>0.5</k1>",
         "element width: \"-4\" is not a non-negative integer"},
        {"<width>6</width><height>4</height><fx>1</fx><fy>2</fy><cx size=\"1\">3</cx><cy>4</cy><k1>0.5</k1>",
         "element cx: attribute size is unknown"},
        // An element given twice holds no one value: neither is read.
        {whole + "<k1>0.7</k1>", "element calibration: element k1 is given more than once"},
        {whole + "<fx>50</fx>", "element calibration: element fx is given more than once"},
        {"<width>6</width><width>6</width><height>4</height><fx>1</fx><fy>2</fy><cx>3</cx><cy>4</cy><k1>0.5</"
         "k1>",
         "element calibration: element width is given more than once"},
        {whole + "<A>1 0 2 0 3 4 0 0 1</A><A>1 0 2 0 3 4 0 0 1</A>",
         "element calibration: element A is given more than once"},
    };
    for (const auto& entry : undeclared) {
        SCOPED_TRACE(entry.children);
        Calibration c = original;
        std::istringstream in(document(entry.children));
        std::string why;
        EXPECT_FALSE(readCalibrationXml(in, c, nullptr, &why));
        EXPECT_EQ(why, entry.why);
        EXPECT_TRUE(sameTerms(c, original));
    }
    // Read whole but without a focal length: false, keeping what was read.
    Calibration flat = original;
    EXPECT_FALSE(
        readText(document("<width>6</width><height>4</height><fx>0</fx><fy>2</fy><cx>3</cx><cy>4</cy>"
                          "<k1>0.5</k1>"),
                 flat));
    EXPECT_EQ(flat.fx, 0.0);
    EXPECT_EQ(flat.fy, 2.0);
    EXPECT_EQ(flat.type, Calibration::Frame);
    EXPECT_EQ(flat.k1, 0.5);
    Calibration c;
    std::istringstream bad(document("<fx>1</fx><fy>1</fy>"));
    // Set before the read, so the parser receives a stream that has already failed.
    bad.setstate(std::ios::badbit);
    c = original;
    EXPECT_FALSE(readCalibrationXml(bad, c));
    EXPECT_TRUE(sameTerms(c, original));

    // The writer returns before it builds the document, so the buffer must stay empty.
    std::ostringstream badOut;
    badOut.setstate(std::ios::badbit);
    EXPECT_FALSE(writeCalibrationXml(badOut, original));
    badOut.clear();
    EXPECT_EQ(badOut.str(), "");
}

// A value that does not read is refused with its element and text, and the calibration keeps
// every value it had: none reads as 0 or infinity, none is taken half.
TEST(CalibrationXmlTest, ValuesThatDoNotReadLeaveTheCalibrationAsItWas) {
    const Calibration original = sample(2);
    // Lacks width, height, cx and cy on purpose. Cases that stay incomplete must still report the
    // bad value, which shows that value faults win over missing terms.
    const std::string whole = "<fx>1</fx><fy>2</fy><k1>0.5</k1>";
    // "nan" and "-inf" do parse as numbers and are caught by the later finiteness check, hence
    // their different message. 99999999999 is a well-formed integer but exceeds the 32-bit maximum
    // of 2147483647. The matrix with "abc" has its nine items, so it passes the count and fails on
    // the item itself.
    const struct {
        std::string children;
        std::string why;
    } cases[] = {
        {"<fx>abc</fx><fy>2</fy><k1>0.5</k1>", "element fx: \"abc\" is not a number"},
        {"<fx>1</fx><fy></fy>", "element fy: \"\" is not a number"},
        {"<fx>1</fx><fy>2</fy><k1>1e999</k1>", "element k1: \"1e999\" is not a number"},
        {"<fx>1</fx><fy>2</fy><k1>0.5x</k1>", "element k1: \"0.5x\" is not a number"},
        {"<fx>nan</fx><fy>2</fy>", "element fx: the value is not a finite number"},
        {"<fx>1</fx><fy>2</fy><k2>-inf</k2>", "element k2: the value is not a finite number"},
        {whole + "<width>abc</width><height>4</height>", "element width: \"abc\" is not an integer"},
        {whole + "<width>6</width><height>nan</height>", "element height: \"nan\" is not an integer"},
        {whole + "<width>6</width><height>99999999999</height>",
         "element height: \"99999999999\" is not an integer within range"},
        {"<A>1 0 2 0 abc 3 0 0 1</A>", "element A: \"abc\" is not a number"},
        {whole + "<width>6</width><height>4</height><K>0.1 0.2 1e999 0</K>",
         "element K: \"1e999\" is not a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.children);
        Calibration read = original;
        std::istringstream in(document(c.children));
        std::string why;
        EXPECT_FALSE(readCalibrationXml(in, read, nullptr, &why));
        EXPECT_EQ(why, c.why);
        // Several cases have good values ahead of the bad one, such as fx 1 before an empty fy,
        // and none of those may reach the caller's object either.
        EXPECT_TRUE(sameTerms(read, original));
    }
    // Values with white space around them, and one too small for a double, read.
    Calibration read;
    std::string why;
    std::istringstream in(
        document("<width>6</width><height>4</height><fx> 1 </fx><fy>\n2e-400\n</fy><k1>+0.5</k1>"
                 "<A>1 0 2 0 3 4 0 0 1</A>"));
    EXPECT_TRUE(readCalibrationXml(in, read, nullptr, &why)) << why;
    // 2e-400 is below the smallest double and must not be refused. The matrix that follows
    // replaces it with its fifth number, 3, so fy is non-zero and the read can succeed.
    EXPECT_EQ(read.fy, 3.0);
    EXPECT_EQ(read.k1, 0.5);
}

// A calibration as a hand edit or another writer leaves it reads to its values: comments and
// processing instructions anywhere (inside a value too), single quotes, CR LF line ends.
TEST(CalibrationXmlTest, CommentsQuotesAndLineEndsOfOtherWritersRead) {
    const std::string text =
        "<?xml version='1.0' encoding='UTF-8'?>\r\n<!-- exported by hand -->\r\n<calibration>\r\n"
        "  <!-- the lens at 24 mm -->\r\n  <?editor keep?>\r\n  <projection>frame</projection>\r\n"
        "  <width>6000</width>\r\n  <height><!-- c -->4000</height>\r\n  <fx><!-- c -->3330.38</fx>\r\n"
        "  <fy>3330<!-- c -->.38</fy>\r\n  <cx>2999.5<?p?></cx>\r\n  <cy>1999.5</cy>\r\n"
        "  <k1>-0.1</k1>\r\n</calibration>\r\n<!-- end -->\r\n";
    Calibration read;
    // The stream holds the CR LF pairs exactly as written, since a string stream does no line-end
    // translation on any platform.
    std::istringstream in(text);
    std::string why;
    ASSERT_TRUE(readCalibrationXml(in, read, nullptr, &why)) << why;
    EXPECT_EQ(read.width, 6000u);
    EXPECT_EQ(read.height, 4000u);
    // Exact equality is intended: the text must convert to the same double as the literal in the
    // source.
    EXPECT_EQ(read.fx, 3330.38);
    EXPECT_EQ(read.fy, 3330.38);
    EXPECT_EQ(read.cx, 2999.5);
    EXPECT_EQ(read.cy, 1999.5);
    EXPECT_EQ(read.k1, -0.1);
}

}  // namespace
