/*
 * Turns a Calibration into a "calibration" XML document and back. One table of coefficient names
 * drives writing, reading and the finiteness check, so the three agree on names and order. Writing
 * builds the whole document in memory, then hands its text to the stream. Reading parses the
 * stream, checks the root against the declaration, fills a separate Calibration child by child,
 * and then looks for non-finite and missing terms. The caller's object is assigned only after all
 * of these pass, and the final result still depends on fx and fy being non-zero.
 */
#include "project/calibration_xml.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "project/unpacked_elements.h"
#include "project/unpacked_sensors.h"
#include "project/xml_declarations.h"

namespace {

const char* const kRootName = "calibration";

// Pairs an element name with a pointer to member, so a loop can reach the matching double in
// whichever Calibration it is given.
struct CoefficientField {
    const char* name;
    double Calibration::*field;
};

// The order here is the order of the written elements and decides which non-finite coefficient is
// reported first. A name added here must also pass calibrationDeclaration().check, which runs
// before any coefficient is read.
const CoefficientField kCoefficients[] = {
    {"fx", &Calibration::fx}, {"fy", &Calibration::fy},     {"cx", &Calibration::cx},
    {"cy", &Calibration::cy}, {"skew", &Calibration::skew}, {"k1", &Calibration::k1},
    {"k2", &Calibration::k2}, {"k3", &Calibration::k3},     {"k4", &Calibration::k4},
    {"p1", &Calibration::p1}, {"p2", &Calibration::p2},
};

// gmtime_r fills the local struct rather than a shared static one. tm_year counts from 1900 and
// tm_mon from 0, so 126 and 2 print as 2026-03.
std::string formatUtcDate(std::time_t utcTime) {
    std::tm parts{};
    gmtime_r(&utcTime, &parts);
    char text[64];
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", parts.tm_year + 1900, parts.tm_mon + 1,
                  parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec);
    return text;
}

// A size stored as a signed integer; a negative one would wrap to a huge unsigned size.
uint64_t readSize(const std::string& text) {
    const int32_t value = XMLDocument::parseInt(text);
    return value > 0 ? uint64_t(value) : 0;
}

// The camera matrix by rows; entries missing from a short list read as 0.
void readCameraMatrix(const std::string& text, Calibration& calibration) {
    // Row order puts fy at index 4 and cy at 5: "10 0.5 320 9 20 240 7 8 1" gives fx 10, skew 0.5,
    // cx 320, fy 20, cy 240, and the 9, 7, 8 and 1 are dropped.
    double a[9] = {};
    parseNumberList(text, a, 9);
    calibration.fx = a[0];
    calibration.skew = a[1];
    calibration.cx = a[2];
    calibration.fy = a[4];
    calibration.cy = a[5];
}

void readDistortionTerms(const std::string& text, Calibration& calibration) {
    double k[4] = {};
    parseNumberList(text, k, 4);
    calibration.k1 = k[0];
    calibration.k2 = k[1];
    calibration.p1 = k[2];
    calibration.p2 = k[3];
    // The list has no place for k3, so a value read from an earlier "k3" element is cleared here,
    // while one that follows is kept.
    calibration.k3 = 0.0;
}

// Only a known name changes the type; sensorTypeFromName alone would turn any text into 1.
void readProjection(const std::string& text, Calibration& calibration) {
    const int32_t type = sensorTypeFromName(text);
    // The name must survive the round trip: "Frame" maps to type 1, whose name is "frame", so it
    // is ignored. Empty text is ruled out because a type without a name also yields an empty
    // string.
    if (!text.empty() && sensorTypeName(type) == text)
        calibration.type = type;
}

// A name outside the table falls through without effect, which is how "date" gets skipped.
void readCoefficient(const XMLDocument::Node& child, Calibration& calibration) {
    for (const CoefficientField& coefficient : kCoefficients)
        if (child.name == coefficient.name) {
            calibration.*coefficient.field = XMLDocument::parseDouble(child.text());
            return;
        }
}

// A calibration holds finite numbers only: the first coefficient that is not, by name.
std::string unfiniteCoefficient(const Calibration& calibration) {
    // Values that came through "A" or "K" are checked here too, and reported under the coefficient
    // they filled.
    for (const CoefficientField& coefficient : kCoefficients)
        if (!std::isfinite(calibration.*coefficient.field))
            return std::string("element ") + coefficient.name + ": the value is not a finite number";
    return std::string();
}

// A calibration names its size, its focal lengths and principal point (or the camera matrix)
// and its first radial term (or the distortion terms): a file without one would read it as 0.
std::string missingTerm(const XMLDocument::Node& root) {
    // Presence is tested, not value: an fx of 0 passes here. "A" stands in for fx, fy, cx and cy,
    // but width, height and k1 (or "K") are still required beside it.
    const bool matrix = root.hasChild("A");
    const bool terms = root.hasChild("K");
    for (const char* name : {"width", "height", "fx", "fy", "cx", "cy", "k1"}) {
        const std::string child = name;
        const bool inMatrix = child == "fx" || child == "fy" || child == "cx" || child == "cy";
        if (!root.hasChild(child) && !(inMatrix && matrix) && !(child == "k1" && terms))
            return "element calibration: element " + child + " is missing";
    }
    return std::string();
}

}  // namespace

void writeCalibrationRoot(XMLDocument::Node& root, const Calibration& calibration, std::time_t utcTime) {
    const std::string projection = sensorTypeName(calibration.type);
    // A type without a name, such as 0 or 3, gets no "projection" element and therefore reads back
    // as the default type 1.
    if (!projection.empty())
        root.appendChild("projection", projection);
    root.appendChild("width", XMLDocument::formatUInt64(calibration.width));
    root.appendChild("height", XMLDocument::formatUInt64(calibration.height));
    for (const CoefficientField& coefficient : kCoefficients)
        root.appendChild(coefficient.name, XMLDocument::formatDouble(calibration.*coefficient.field));
    root.appendChild("date", formatUtcDate(utcTime));
}

bool writeCalibrationXml(std::ostream& stream, const Calibration& calibration) {
    if (stream.bad())
        return false;
    XMLDocument document = XMLDocument::create(kRootName);
    writeCalibrationRoot(*document.root, calibration, std::time(nullptr));
    const std::string text = document.toString();
    stream.write(text.data(), std::streamsize(text.size()));
    return true;
}

bool readCalibrationRoot(const XMLDocument::Node& root, Calibration& calibration, std::string* error) {
    // This refusal leaves error unwritten, so a caller should pass in an empty string to tell it
    // from a described fault.
    if (root.name != kRootName)
        return false;
    if (const std::string fault = calibrationDeclaration().check(root); !fault.empty()) {
        if (error)
            *error = fault;
        return false;
    }
    // Read aside: a value that does not read leaves the calibration as it was.
    XMLDocument::ValueCheck check;
    // check must exist before the loop: the parse helpers are not handed it, yet their failures
    // show in check.failed().
    Calibration read;
    for (const XMLDocument::NodePtr& child : root.children) {
        if (child->name == "A")
            readCameraMatrix(child->text(), read);
        else if (child->name == "K")
            readDistortionTerms(child->text(), read);
        else if (child->name == "width")
            read.width = readSize(child->text());
        else if (child->name == "height")
            read.height = readSize(child->text());
        else if (child->name == "projection")
            readProjection(child->text(), read);
        else
            readCoefficient(*child, read);
    }
    // A value that did not parse takes precedence, then a non-finite one, then a missing one. So a
    // file with fx "nan" and no width is reported for fx.
    if (!check.failed())
        if (const std::string why = unfiniteCoefficient(read); !why.empty())
            check.refuse(why);
    if (!check.failed())
        if (const std::string why = missingTerm(root); !why.empty())
            check.refuse(why);
    if (check.failed()) {
        if (error)
            *error = check.fault();
        return false;
    }
    // Replaces the whole object, so fields the file does not hold go back to their defaults as
    // well.
    calibration = read;
    return calibration.fx != 0.0 && calibration.fy != 0.0;
}

bool readCalibrationXml(std::istream& stream, Calibration& calibration, XMLDocument::ParseResult* result,
                        std::string* error) {
    XMLDocument document;
    if (!document.parseStream(stream, result) || !document.root)
        return false;
    return readCalibrationRoot(*document.root, calibration, error);
}
