/*
 * Checks how sensors and their calibrations are written for different archive versions and read
 * back. Calibrations are compared as exact text and then parsed again, which shows what the early
 * layouts lose. Sensor lists are built through the chunk or given as handwritten XML, with most
 * attention on keys: which id is written, how the counter for the next key moves and which ids are
 * refused. A reader keeps its own map from file ids to sensors, so sensorById answers only for
 * lists read through that same reader.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "document/chunk.h"
#include "document/photos/metadata.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"

namespace {

// Callers dereference the result at once, so the text they pass must be well formed. The node is
// used after its document has gone out of scope.
XMLDocument::NodePtr parseElement(const std::string& text) {
    XMLDocument doc;
    EXPECT_TRUE(doc.parse(text)) << text;
    return doc.root;
}

// The calibration element written by the given version, without the declaration.
std::string calibrationText(const std::string& version, const Calibration& calibration,
                            const std::string& cls) {
    // The calibration is written into a wrapper element "c". Cutting the text at "<c>" drops the
    // XML declaration, so the expected strings can begin with the wrapper.
    ProjectArchiveWriter writer;
    EXPECT_TRUE(writer.setVersion(version));
    XMLDocument doc = XMLDocument::create("c");
    writer.writeCalibration(*doc.root, calibration, cls);
    const std::string text = doc.toString();
    return text.substr(text.find("<c>"));
}

}  // namespace

// Compares the written text character by character, including indentation and number format, and
// then reads the same text back.
TEST(ArchiveSensors, CalibrationFormOfEachVersionAndWhatReadingItGives) {
    // The size 40 x 30 puts the principal point at 20 and 15, the cx and cy of the expected text.
    // fx is replaced by a round number that can be spelled out, while fy keeps its initial value
    // and is formatted from the calibration.
    Calibration c = initCalibration(Calibration::Fisheye, 40, 30);
    c.fx = 50;
    // NaN is not equal to zero, so it is not left out with the zero coefficients. It has to be
    // written as "nan" and come back as NaN.
    c.k2 = std::nan("");
    // Shared by all rows, as the versions differ only in what comes before the coefficients.
    const std::string coefficients =
        "    <fx>5.0000000000000000e+001</fx>\n"
        "    <fy>" +
        XMLDocument::formatDouble(c.fy) +
        "</fy>\n"
        "    <cx>2.0000000000000000e+001</cx>\n"
        "    <cy>1.5000000000000000e+001</cy>\n"
        "    <k2>nan</k2>\n  </calibration>\n</c>\n";
    // typeRead and widthRead show what survives. "0.8.5" stores neither type nor size, so a
    // fisheye comes back as Frame with width 0; "0.9.0" keeps the size and still loses the type;
    // the later forms keep both.
    const struct {
        const char* version;
        const char* head;
        int32_t typeRead;
        uint64_t widthRead;
    } cases[] = {
        {"0.8.5", "<c>\n  <calibration class=\"user\">\n", Calibration::Frame, 0},
        {"0.9.0", "<c>\n  <calibration class=\"user\">\n    <width>40</width>\n    <height>30</height>\n",
         Calibration::Frame, 40},
        {"0.9.1",
         "<c>\n  <calibration type=\"fisheye\" class=\"user\">\n    <resolution width=\"40\" "
         "height=\"30\"/>\n",
         Calibration::Fisheye, 40},
        {"1.1.0",
         "<c>\n  <calibration type=\"fisheye\" class=\"user\">\n    <resolution width=\"40\" "
         "height=\"30\"/>\n",
         Calibration::Fisheye, 40},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.version);
        const std::string text = calibrationText(row.version, c, "user");
        EXPECT_EQ(text, row.head + coefficients);
        Calibration read;
        ASSERT_TRUE(ProjectArchiveReader::readCalibration(*parseElement(text)->child("calibration"), read));
        EXPECT_EQ(read.type, row.typeRead);
        EXPECT_EQ(read.width, row.widthRead);
        EXPECT_EQ(read.fx, 50.0);
        EXPECT_EQ(read.cx, 20.0);
        EXPECT_TRUE(std::isnan(read.k2));
        // k1 was zero and therefore not written; a missing coefficient reads as 0.
        EXPECT_EQ(read.k1, 0.0);
    }
    // Without a class and with all distortion zero, only the four terms remain; a missing fx keeps
    // the focal length of the type and size, and the later of two equal names wins.
    EXPECT_EQ(
        calibrationText("1.0.0", initCalibration(Calibration::Spherical, 0, 0), ""),
        std::string("<c>\n  <calibration type=\"spherical\">\n    <resolution width=\"0\" height=\"0\"/>\n") +
            "    <fx>0.0000000000000000e+000</fx>\n    <fy>0.0000000000000000e+000</fy>\n"
            "    <cx>0.0000000000000000e+000</cx>\n    <cy>0.0000000000000000e+000</cy>\n  "
            "</calibration>\n</c>\n");
    // The unknown type "odd" falls back to Frame, the unknown "k9" is skipped, and the second cx
    // replaces the first, giving 7.
    Calibration read;
    ProjectArchiveReader::readCalibration(
        *parseElement("<calibration type=\"odd\"><resolution width=\"100\" height=\"80\"/>"
                      "<cx>1</cx><cx>7</cx><k9>3</k9></calibration>"),
        read);
    // The reader has to start from this same initial calibration for 100 x 80, which is where the
    // fx and cy missing from the XML come from.
    const Calibration start = initCalibration(Calibration::Frame, 100, 80);
    EXPECT_EQ(read.type, Calibration::Frame);
    EXPECT_EQ(read.fx, start.fx);
    EXPECT_EQ(read.cx, 7.0);
    EXPECT_EQ(read.cy, start.cy);
}

// Uses one chunk for two versions, so differences in the output come from the version alone.
TEST(ArchiveSensors, SensorElementsFollowTypeFixedFlagAndVersion) {
    const auto workspace = Workspace::create();
    const auto chunk = workspace->createChunk();
    ProjectArchiveWriter writer;
    XMLDocument empty = XMLDocument::create("chunk");
    writer.writeSensors(*empty.root, *chunk);
    EXPECT_TRUE(empty.root->children.empty()) << "no sensors, no element";

    // The keys are added as 4 and then 1, out of numeric order, to tell keys, positions and
    // sorting apart. The sensors must be written in the order they were added.
    const auto fixed = chunk->addSensorWithKey(4);
    fixed->setResolution(10, 0);
    fixed->fixed = true;
    Calibration user = initCalibration(Calibration::Frame, 10, 0);
    user.fx = 11;
    fixed->setUserCalibration(user);
    // Differs from the user calibration only in fx, 99 against 11, so the test can tell which of
    // the two was written where.
    Calibration adjusted = user;
    adjusted.fx = 99;
    fixed->setCalibration(adjusted);
    const auto cylinder = chunk->addSensorWithKey(1);
    cylinder->setType(Calibration::Cylindrical);
    // Set although a cylindrical sensor writes no properties, so the value must not turn up in the
    // XML.
    cylinder->focalLength = 8;

    for (const char* version : {"0.9.1", "1.1.0"}) {
        SCOPED_TRACE(version);
        ASSERT_TRUE(writer.setVersion(version));
        XMLDocument doc = XMLDocument::create("chunk");
        writer.writeSensors(*doc.root, *chunk);
        const XMLDocument::NodePtr sensors = doc.root->child("sensors");
        ASSERT_TRUE(sensors);
        // The current version writes the keys 4 and 1 and the next key, 5. "0.9.1" numbers by
        // position, 0 and 1, and has no "next_id". The second sensor's id is therefore "1" in
        // both, once as a position and once as a key.
        const bool current = std::string(version) == "1.1.0";
        EXPECT_EQ(sensors->attribute("next_id", "none"), current ? "5" : "none");
        ASSERT_EQ(sensors->childCount(), 2u);
        const XMLDocument::Node& first = *sensors->child(size_t(0));
        EXPECT_EQ(first.attribute("id", ""), current ? "4" : "0");
        EXPECT_EQ(first.attribute("type", ""), "frame");
        EXPECT_FALSE(first.hasChild("resolution")) << "a zero height drops the size";
        // Only "fixed" among the properties, then both calibrations as they are.
        ASSERT_EQ(first.childCount(), 3u);
        EXPECT_EQ(first.child(size_t(0))->attribute("name", ""), "fixed");
        EXPECT_EQ(first.child(size_t(0))->attribute("value", ""), "true");
        // Child 1 is the user calibration and child 2 the adjusted one; the order matters because
        // both elements have the same name.
        EXPECT_EQ(first.child(size_t(1))->child("fx")->text(), XMLDocument::formatDouble(11));
        EXPECT_EQ(first.child(size_t(2))->attribute("class", ""), "adjusted");
        EXPECT_EQ(first.child(size_t(2))->child("fx")->text(), XMLDocument::formatDouble(99));
        const XMLDocument::Node& second = *sensors->child(size_t(1));
        EXPECT_EQ(second.attribute("id", ""), "1");
        // The fallback "none" tells a label written as empty from a label not written at all.
        EXPECT_EQ(second.attribute("label", "none"), "");
        EXPECT_EQ(second.attribute("type", ""), "cylindrical");
        EXPECT_TRUE(second.children.empty()) << "no properties for a cylindrical sensor";
    }
}

// The stored counter is applied before the sensors: it starts at 1, sensor 3 lifts it to 4, and
// sensor 0 must not pull it down again.
TEST(ArchiveSensors, ReadingSensorsKeepsKeysUniqueAndAcceptsAnyProperty) {
    const auto workspace = Workspace::create();
    const auto chunk = workspace->createChunk();
    ProjectArchiveReader reader(workspace);
    ASSERT_TRUE(reader.readSensors(
        *parseElement(
            "<sensors next_id=\"1\" extra=\"x\">"
            "<sensor id=\"3\" label=\"S\" type=\"bogus\" odd=\"1\"><resolution width=\"5\" height=\"0\"/>"
            "<property name=\"fixed\" value=\"yes\"/><calibration class=\"weird\"/></sensor>"
            "<note/>"
            "<sensor id=\"0\" type=\"spherical\"><property name=\"focal_length\" value=\"4.5\"/>"
            "<calibration><fx>2</fx></calibration></sensor></sensors>"),
        *chunk));
    EXPECT_EQ(chunk->nextSensorKey, 4u) << "a stored next key below a key in use is raised past it";
    const auto s3 = reader.sensorById(3);
    ASSERT_TRUE(s3);
    EXPECT_EQ(s3->label(), "S");
    // A type that is not recognized becomes Frame and does not fail the list.
    EXPECT_EQ(s3->type(), Calibration::Frame);
    EXPECT_EQ(s3->width, 5);
    EXPECT_EQ(s3->height, 0);
    EXPECT_TRUE(s3->fixed);
    EXPECT_FALSE(s3->userCalibrationSet || s3->calibrationSet) << "unknown classes are ignored";
    const auto s0 = reader.sensorById(0);
    ASSERT_TRUE(s0);
    EXPECT_EQ(s0->type(), Calibration::Spherical);
    EXPECT_EQ(s0->focalLength, 4.5);
    EXPECT_TRUE(s0->userCalibrationSet) << "a calibration without class is the initial one";
    EXPECT_EQ(s0->userCalibration.fx, 2.0);
    // An id that did not occur in the list gives a null pointer.
    EXPECT_FALSE(reader.sensorById(1));
    // The next new sensor gets the raised key 4, not the stored 1, and so cannot run into sensor 3
    // later.
    EXPECT_EQ(chunk->addSensor()->key(), 4);

    // A new reader begins with an empty id map, and the new chunk with a counter of 0, so neither
    // is affected by the first list.
    ProjectArchiveReader other(workspace);
    const auto fresh = workspace->createChunk();
    ASSERT_TRUE(other.readSensors(*parseElement("<sensors next_id=\"2147483647\"/>"), *fresh));
    EXPECT_EQ(fresh->nextSensorKey, 0u) << "a next key with no key after it is not taken";
}

// Covers a missing id, which reads as -1, a negative one, the largest int, which would leave no
// valid key after it, and a duplicate. The third list holds two bad ids, and the test claims only
// that it is refused as a whole.
TEST(ArchiveSensors, UnusableSensorIdsFailTheList) {
    const char* const cases[] = {
        "<sensors><sensor label=\"no id\"/></sensors>",
        "<sensors><sensor id=\"-1\"/></sensors>",
        "<sensors><sensor id=\"abc\"/><sensor id=\"-5\"/></sensors>",
        "<sensors><sensor id=\"2147483647\"/></sensors>",
        "<sensors><sensor id=\"2\"/><sensor id=\"2\"/></sensors>",
    };
    for (const char* text : cases) {
        SCOPED_TRACE(text);
        const auto workspace = Workspace::create();
        const auto chunk = workspace->createChunk();
        ProjectArchiveReader reader(workspace);
        EXPECT_FALSE(reader.readSensors(*parseElement(text), *chunk));
        // A refused list is not rolled back, so the counter has to be valid even then. Keys are
        // unique and lie below the counter, so it cannot be less than the number of sensors: with
        // a lone key 2 it is 3 for one sensor.
        EXPECT_GE(chunk->nextSensorKey, chunk->sensorCount());
        // The counter must still fit a signed 32-bit int, because the writer casts it to one for
        // "next_id".
        EXPECT_LT(chunk->nextSensorKey, 2147483648u);
    }
}
