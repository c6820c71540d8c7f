/*
 * Turns sensors and calibrations into XML text and back, and compares both the exact text and the
 * values that return. Literal bodies go through parsed, whole chunks through roundTrip, and the
 * calibration tests call the element functions directly. Numbers are compared exactly, not within
 * a tolerance, because the written form has 17 significant digits, enough to give back the same
 * double. The tables pair an input with what must come out of it. The tests share no chunk or
 * document, so they can run in any order.
 */
#include "project/unpacked_sensors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/records/sensor.h"

namespace {

// Stands before the root element in what toString returns, so a comparison of the whole text has
// to start with it.
const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// A text that does not parse is recorded as a failure with the text itself, but the test goes on
// with whatever document is left.
XMLDocument parsed(const std::string& text) {
    XMLDocument document = XMLDocument::create("");
    EXPECT_TRUE(document.parse(text)) << text;
    return document;
}

// Writes the chunk's sensors and reads them into a new chunk.
std::shared_ptr<Chunk> roundTrip(const Chunk& chunk, std::string* text = nullptr) {
    // The root is the chunk's own element, so "sensors" lies one level down and a sensor's
    // children are indented by six blanks in the text.
    XMLDocument document = XMLDocument::create("chunk");
    saveSensorsElement(*document.root, chunk);
    if (text)
        *text = document.toString();
    const std::shared_ptr<Chunk> back = Chunk::create();
    // The parsed document is a temporary that lives until this statement ends, which is long
    // enough for the load to read its nodes. A pointer to a node kept beyond it would dangle.
    EXPECT_TRUE(loadSensorsElement(*parsed(document.toString()).root->child("sensors"), *back));
    return back;
}

// Equal in type, size and every term; the distortion limit is derived, not stored.
bool sameTerms(Calibration a, const Calibration& b) {
    // The first argument is a copy, so its limit can be overwritten here without changing the
    // caller's calibration.
    a.distortionLimit = b.distortionLimit;
    return a == b;
}

// The centre is half a pixel off half the size (2000.5 and 1499.5 against 2000 and 1500), so a
// reader that dropped cx or cy and derived them from the size would be noticed. Of the optional
// terms k1 and p2 are set; the rest keep their defaults and must stay out of the text.
Calibration frameCalibration() {
    Calibration c;
    c.type = Calibration::Frame;
    c.width = 4000;
    c.height = 3000;
    c.fx = c.fy = 3500.25;
    c.cx = 2000.5;
    c.cy = 1499.5;
    c.k1 = -0.125;
    c.p2 = 1e-5;
    return c;
}

// Types 0, 3 and 8 have no name, so the trip through the empty name turns them into 1; the six
// named types come back unchanged.
TEST(UnpackedSensorTest, TypeNamesAndTheirReadings) {
    struct Case {
        int32_t type;
        const char* name;
        int32_t readBack;
    };
    const Case cases[] = {
        {0, "", 1},
        {1, "frame", 1},
        {2, "fisheye", 2},
        {3, "", 1},
        {4, "spherical", 4},
        {5, "transverse_spherical", 5},
        {6, "cylindrical", 6},
        {7, "transverse_cylindrical", 7},
        {8, "", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sensorTypeName(c.type), c.name) << c.type;
        EXPECT_EQ(sensorTypeFromName(sensorTypeName(c.type)), c.readBack) << c.type;
    }
    // Names are matched with their case: "Fisheye" is not "fisheye" and falls back to 1.
    EXPECT_EQ(sensorTypeFromName("Fisheye"), 1);
}

TEST(UnpackedCalibrationTest, WritesTheFixedTermsAlwaysAndTheOthersWhenNotZero) {
    XMLDocument document = XMLDocument::create("sensor");
    Calibration c = frameCalibration();
    // NaN differs from 0 in a comparison, so the term has to appear in the text rather than be
    // dropped as unset.
    c.skew = std::nan("");
    saveCalibrationElement(*document.root, c, "initial");
    // This type has no stored name and the class is empty, so the element carries neither
    // attribute. The zero size is still written, unlike that of a sensor.
    Calibration depth = initCalibration(Calibration::EquisolidFisheye, 0, 0);
    saveCalibrationElement(*document.root, depth, "");
    EXPECT_EQ(document.toString(), kDeclaration +
                                       "<sensor>\n"
                                       "  <calibration type=\"frame\" class=\"initial\">\n"
                                       "    <resolution width=\"4000\" height=\"3000\"/>\n"
                                       "    <fx>3.5002500000000000e+003</fx>\n"
                                       "    <fy>3.5002500000000000e+003</fy>\n"
                                       "    <cx>2.0005000000000000e+003</cx>\n"
                                       "    <cy>1.4995000000000000e+003</cy>\n"
                                       "    <skew>nan</skew>\n"
                                       "    <k1>-1.2500000000000000e-001</k1>\n"
                                       "    <p2>1.0000000000000001e-005</p2>\n"
                                       "  </calibration>\n"
                                       "  <calibration>\n"
                                       "    <resolution width=\"0\" height=\"0\"/>\n"
                                       "    <fx>0.0000000000000000e+000</fx>\n"
                                       "    <fy>0.0000000000000000e+000</fy>\n"
                                       "    <cx>0.0000000000000000e+000</cx>\n"
                                       "    <cy>0.0000000000000000e+000</cy>\n"
                                       "  </calibration>\n"
                                       "</sensor>\n");

    Calibration back;
    // Child 0 is the first of the two calibrations, the one with the terms set above.
    loadCalibrationElement(*parsed(document.toString()).root->child(0), back);
    EXPECT_EQ(back.width, 4000u);
    EXPECT_EQ(back.fx, c.fx);
    EXPECT_EQ(back.cy, c.cy);
    // NaN is not equal to itself, so EXPECT_EQ would fail here even for a right result.
    EXPECT_TRUE(std::isnan(back.skew));
    EXPECT_EQ(back.k1, c.k1);
    EXPECT_EQ(back.k2, 0.0);
    EXPECT_EQ(back.p2, c.p2);
}

TEST(UnpackedCalibrationTest, StartsFromTheModelOfItsTypeAndSize) {
    struct Case {
        const char* body;
        Calibration expected;
    };
    // Everything but fx comes from the type and size. The body gives fx as 5 and then 7, and the
    // later one must win.
    Calibration older = initCalibration(Calibration::Fisheye, 640, 480);
    older.fx = 7;
    Calibration both = initCalibration(Calibration::Spherical, 100, 50);
    both.k1 = 3;
    // The last row has no type, which reads as 1, and a width of -5, which becomes 0 while the
    // height of 40 is kept.
    const Case cases[] = {
        // No fx: the focal length of the type and size.
        {"<calibration type=\"frame\"><resolution width=\"3000\" height=\"2000\"/></calibration>",
         initCalibration(Calibration::Frame, 3000, 2000)},
        // The older size children; a repeated term keeps its last value.
        {"<calibration "
         "type=\"fisheye\"><width>640</width><height>480</height><fx>5</fx><fx>7</fx></calibration>",
         older},
        // "resolution" wins over the older children; an unknown type reads as frame... here spherical.
        {"<calibration type=\"spherical\"><width>1</width><resolution width=\"100\" height=\"50\"/><k1>3</k1>"
         "<other>9</other></calibration>",
         both},
        {"<calibration type=\"none\"/>", initCalibration(Calibration::Frame, 0, 0)},
        {"<calibration><resolution width=\"-5\" height=\"40\"/></calibration>", initCalibration(1, 0, 40)},
    };
    for (const Case& c : cases) {
        Calibration read;
        // No body holds k3, so a 42 left after the load would show that old terms survive it.
        read.k3 = 42;  // replaced whole
        EXPECT_TRUE(loadCalibrationElement(*parsed(c.body).root, read));
        EXPECT_TRUE(read == c.expected) << c.body;
    }
}

// Four sensors cover the ways of writing one: a frame with both calibrations, a fixed fisheye, a
// panorama and a type without a name.
TEST(UnpackedSensorTest, RoundTripKeepsEveryStoredField) {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    const auto frame = chunk->addSensor();
    frame->setLabel("M1 (4.5 mm)");
    frame->setResolution(4000, 3000);
    // Width and height differ slightly, so that a swap of the two properties would be caught.
    frame->pixelWidth = 0.0015;
    frame->pixelHeight = 0.0016;
    frame->focalLength = 4.5;
    frame->setUserCalibration(frameCalibration());
    Calibration adjusted = frameCalibration();
    // Differs from the user calibration in fx alone, enough to tell whether the two classes were
    // mixed up on the way.
    adjusted.fx = 3600;
    frame->setCalibration(adjusted);

    const auto fisheye = chunk->addSensor();
    fisheye->setType(Calibration::Fisheye);
    fisheye->setResolution(640, 480);
    fisheye->fixed = true;
    Calibration fisheyeUser = initCalibration(Calibration::Fisheye, 640, 480);
    fisheyeUser.k2 = 0.01;
    fisheye->setUserCalibration(fisheyeUser);
    Calibration fisheyeAdjusted = fisheyeUser;
    fisheyeAdjusted.k2 = 0.5;
    fisheye->setCalibration(fisheyeAdjusted);

    const auto spherical = chunk->addSensor();
    spherical->setType(Calibration::Spherical);
    spherical->setResolution(8000, 4000);
    spherical->fixed = true;
    // Set on purpose although a spherical sensor does not store it; the check after the trip
    // expects 0.
    spherical->focalLength = 3;

    const auto pinhole = chunk->addSensor();
    pinhole->setType(Calibration::Pinhole);
    // The four sensors take keys 0 to 3, so a counter worked out again from the keys would be 4. A
    // result of 10 shows that the stored one was read.
    chunk->nextSensorKey = 10;

    std::string text;
    const std::shared_ptr<Chunk> back = roundTrip(*chunk, &text);
    EXPECT_NE(text.find("<sensors next_id=\"10\">"), std::string::npos);
    EXPECT_NE(text.find("<sensor id=\"0\" label=\"M1 (4.5 mm)\" type=\"frame\">\n"
                        "      <resolution width=\"4000\" height=\"3000\"/>\n"
                        "      <property name=\"pixel_width\" value=\"1.5000000000000000e-003\"/>\n"
                        "      <property name=\"pixel_height\" value=\"1.6000000000000001e-003\"/>\n"
                        "      <property name=\"focal_length\" value=\"4.5000000000000000e+000\"/>\n"
                        "      <property name=\"fixed\" value=\"false\"/>\n"
                        "      <calibration type=\"frame\" class=\"initial\">"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("<sensor id=\"2\" label=\"\" type=\"spherical\">\n"
                        "      <resolution width=\"8000\" height=\"4000\"/>\n"
                        "      <property name=\"fixed\" value=\"true\"/>\n"
                        "    </sensor>"),
              std::string::npos)
        << text;
    // No size, no stored type name and "fixed" not set leave nothing to write inside, so the
    // element closes itself; the empty label is written all the same.
    EXPECT_NE(text.find("<sensor id=\"3\" label=\"\"/>"), std::string::npos) << text;

    // Stops the test on a wrong count, since the lines below use sensors 0 to 3 without asking
    // whether they exist.
    ASSERT_EQ(back->sensorCount(), 4u);
    EXPECT_EQ(back->nextSensorKey, 10u);
    const auto f = back->sensor(0);
    EXPECT_EQ(f->label(), "M1 (4.5 mm)");
    EXPECT_EQ(f->type(), Calibration::Frame);
    EXPECT_EQ(f->width, 4000);
    EXPECT_EQ(f->pixelWidth, 0.0015);
    EXPECT_EQ(f->pixelHeight, 0.0016);
    EXPECT_EQ(f->focalLength, 4.5);
    EXPECT_FALSE(f->fixed);
    EXPECT_TRUE(f->userCalibrationSet && f->calibrationSet);
    EXPECT_TRUE(sameTerms(f->userCalibration, frameCalibration()));
    EXPECT_TRUE(sameTerms(f->adjustedCalibration, adjusted));

    // A fixed sensor keeps its adjusted calibration, and still uses the initial one.
    const auto fe = back->sensor(1);
    EXPECT_EQ(fe->type(), Calibration::Fisheye);
    EXPECT_TRUE(fe->fixed);
    EXPECT_TRUE(sameTerms(fe->userCalibration, fisheyeUser));
    EXPECT_TRUE(sameTerms(fe->adjustedCalibration, fisheyeAdjusted));
    EXPECT_TRUE(sameTerms(fe->calibration(), fisheyeUser));

    // Panoramas store no physical properties, only a set "fixed": the focal length is lost.
    const auto s = back->sensor(2);
    EXPECT_EQ(s->type(), Calibration::Spherical);
    EXPECT_TRUE(s->fixed);
    EXPECT_EQ(s->focalLength, 0.0);
    EXPECT_FALSE(s->userCalibrationSet);

    // Written without a type, the pinhole sensor comes back as a frame one: this loss is part of
    // the format.
    EXPECT_EQ(back->sensor(3)->type(), Calibration::Frame);
}

// Sensor "a" states no size and "b" states 50 x 40, while their calibrations say 100 x 80. The
// sensor's size must replace the calibration's in both cases, even when it is 0.
TEST(UnpackedSensorTest, CalibrationsTakeTheSensorSize) {
    const char* const body =
        "<sensors next_id=\"2\">"
        "<sensor id=\"0\" label=\"a\">"
        "<calibration class=\"initial\"><resolution width=\"100\" height=\"80\"/><fx>9</fx></calibration>"
        "</sensor>"
        "<sensor id=\"1\" label=\"b\"><resolution width=\"50\" height=\"40\"/>"
        "<calibration><resolution width=\"100\" height=\"80\"/><fx>1</fx><cx>60</cx></calibration>"
        "<calibration><resolution width=\"100\" height=\"80\"/><fx>2</fx></calibration>"
        "<calibration class=\"refined\"><fx>3</fx></calibration>"
        "</sensor>"
        "</sensors>";
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    ASSERT_TRUE(loadSensorsElement(*parsed(body).root, *chunk));
    const auto a = chunk->sensor(0);
    EXPECT_EQ(a->width, 0);
    EXPECT_EQ(a->userCalibration.width, 0u);
    EXPECT_EQ(a->userCalibration.fx, 9.0);
    const auto b = chunk->sensor(1);
    // The later "initial" stays; its size is the sensor's, its terms stay as read.
    EXPECT_TRUE(b->userCalibrationSet);
    // The "refined" class is neither of the two known ones, so its fx of 3 reaches no calibration
    // and no adjusted one appears.
    EXPECT_FALSE(b->calibrationSet);
    EXPECT_EQ(b->userCalibration.width, 50u);
    EXPECT_EQ(b->userCalibration.height, 40u);
    EXPECT_EQ(b->userCalibration.fx, 2.0);
    // Half of the 100 in the calibration's own element, not half of the sensor's 50: the size is
    // replaced without scaling the terms. The 60 of the earlier calibration is gone, since the
    // later one replaces it whole.
    EXPECT_EQ(b->userCalibration.cx, 50.0);
}

TEST(UnpackedSensorTest, BadListsFailAndTheCounterStaysAboveTheKeys) {
    struct Case {
        const char* body;
        bool ok;
        std::size_t sensors;
        uint32_t nextKey;
    };
    // A missing or negative counter fails before any sensor is read, hence 0 sensors. Where a
    // later sensor fails, the counter ends at 2 and not at the stated 4: adding key 1 has raised
    // it to 2, and "next_id" is applied after the last sensor. An element of another name is
    // passed over.
    const Case cases[] = {
        {"<sensors next_id=\"5\"><sensor id=\"2\"/></sensors>", true, 1, 5},
        // A counter at or below a key in use is raised past it.
        {"<sensors next_id=\"0\"><sensor id=\"2\"/><sensor id=\"1\"/></sensors>", true, 2, 3},
        {"<sensors><sensor id=\"2\"/></sensors>", false, 0, 0},
        {"<sensors next_id=\"-1\"/>", false, 0, 0},
        {"<sensors next_id=\"4\"><sensor id=\"1\"/><sensor label=\"x\"/><sensor id=\"3\"/></sensors>", false,
         1, 2},
        {"<sensors next_id=\"4\"><sensor id=\"1\"/><sensor id=\"-1\"/></sensors>", false, 1, 2},
        {"<sensors next_id=\"4\"><sensor id=\"1\"/><sensor id=\"1\"/></sensors>", false, 1, 2},
        {"<sensors next_id=\"4\"><other id=\"1\"/></sensors>", true, 0, 4},
    };
    for (const Case& c : cases) {
        const std::shared_ptr<Chunk> chunk = Chunk::create();
        EXPECT_EQ(loadSensorsElement(*parsed(c.body).root, *chunk), c.ok) << c.body;
        // Checked for failing rows too, since a failed load keeps the sensors read before the
        // fault.
        EXPECT_EQ(chunk->sensorCount(), c.sensors) << c.body;
        EXPECT_EQ(chunk->nextSensorKey, c.nextKey) << c.body;
    }
}

}  // namespace
