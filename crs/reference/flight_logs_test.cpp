/*
 * Checks the flight-log writer and readers on small chunks built with ReferenceTestChunk. The
 * writer's text is compared directly or parsed back, and the readers get files that writeFile puts
 * in the test temp directory. Tests of refusal first give the chunk a local system, so that a
 * wrongly set "EPSG::4326" would show, and then check that the system and references have not
 * moved.
 */
#include "crs/reference/flight_logs.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "crs/coordinate_system.h"
#include "crs/reference/reference_test_chunk.h"
#include "document/photos/metadata.h"

namespace {

std::string writeFile(const std::string& name, const std::string& text) {
    // The name is fixed, not unique, so each caller passes its own; a reused name would overwrite
    // the earlier file.
    const std::string path = testing::TempDir() + "flight_logs_test_" + name;
    // The temporary stream is closed at the end of this statement, so the text is on disk before a
    // reader opens the path. Binary mode keeps each "\n" as one byte.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

void setLocation(const std::shared_ptr<CameraBase>& camera, const vector3d& location) {
    camera->reference.location = location;
    camera->reference.locationSet = true;
}

// Written out here a second time, so a change to the writer's header text fails these tests.
const char* const kTelHeader =
    "version=1\n#longitude and latitude - in degrees\n#name\tutc\tlongitude\tlatitude\theight\n";

TEST(FlightLogs, TelemetryTextOfAWgs84Chunk) {
    ReferenceTestChunk t;
    t.chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));
    const auto first = t.addCamera("C:/flight/IMG_0001.JPG");
    setLocation(first, {10.5, 50.25, 100.125});
    t.camera(first)->photo()->meta()->setValue("Exif/DateTime", "2014:05:01 10:00:00");
    // Dots in both the directory and the name: only the part after the last slash counts, cut at
    // its first dot, which leaves "a".
    const auto second = t.addCamera("/x.y/a.b.jpg");
    setLocation(second, {0.1, -33.3, 7});
    // A rotation alone does not earn a row; the writer asks for locationSet.
    const auto rotationOnly = t.addCamera("/r.jpg");
    rotationOnly->reference.rotationSet = true;
    setLocation(t.addCamera(""), {1, 2, 3});  // no photo: left out

    std::ostringstream stream;
    ASSERT_TRUE(saveReferenceTel(stream, t.chunk));
    // 10.5, 50.25 and 100.125 are exact in binary and print short, while 0.1 and -33.3 need all 17
    // digits. The second row has two tabs in a row because its photo has no time.
    EXPECT_EQ(stream.str(), std::string(kTelHeader) +
                                "IMG_0001\t2014:05:01 10:00:00\t10.5\t50.25\t100.125\n"
                                "a\t\t0.10000000000000001\t-33.299999999999997\t7\n");

    // Read back into another chunk: every bit kept, labels without extension.
    ReferenceTestChunk other;
    // Starts from the local system, so the "EPSG::4326" checked at the end can only come from the
    // reader.
    other.chunk->setCrs(CoordinateSystem::fromEpsg(0));
    // Directory, extension and letter case all differ from the written names, and the rows must
    // still find these cameras.
    const auto copy = other.addCamera("/elsewhere/img_0001.tif");
    const auto copy2 = other.addCamera("/elsewhere/A.png");
    ASSERT_TRUE(loadReferenceTel(writeFile("roundtrip.tel", stream.str()), other.chunk));
    EXPECT_EQ(copy->reference.location, first->reference.location);
    EXPECT_EQ(copy2->reference.location, second->reference.location);
    EXPECT_FALSE(copy->reference.rotationSet);
    EXPECT_EQ(other.chunk->crs().authority(), "EPSG::4326");
}

TEST(FlightLogs, TelemetryIsWrittenInWgs84) {
    ReferenceTestChunk t;
    const CoordinateSystem utm = CoordinateSystem::fromString("EPSG::32632");
    ASSERT_TRUE(utm.isProjected());
    t.chunk->setCrs(utm);
    const auto camera = t.addCamera("/IMG_7.JPG");
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    const vector3d lonLat(9.1, 48.7, 350.0);
    // Both systems share the WGS 84 datum, so this goes through geocentric coordinates without a
    // datum shift, and the writer should give lonLat back.
    setLocation(camera, utm.project(wgs84.unproject(lonLat)));
    std::ostringstream stream;
    ASSERT_TRUE(saveReferenceTel(stream, t.chunk));
    std::istringstream lines(stream.str().substr(std::string(kTelHeader).size()));
    std::string name, utc;
    vector3d written;
    std::getline(lines, name, '\t');
    // The time is empty here. Reading up to the tab takes the empty field as it is, whereas >>
    // would skip it and swallow the longitude.
    std::getline(lines, utc, '\t');
    lines >> written.x >> written.y >> written.z;
    EXPECT_EQ(name, "IMG_7");
    // A billionth of a degree is about 0.1 mm on the ground.
    EXPECT_NEAR(written.x, lonLat.x, 1e-9);
    EXPECT_NEAR(written.y, lonLat.y, 1e-9);
    EXPECT_NEAR(written.z, lonLat.z, 1e-6);

    // A system on another datum goes through its TOWGS84 parameters.
    const CoordinateSystem osgb = CoordinateSystem::fromString("EPSG::4277");
    t.chunk->setCrs(osgb);
    setLocation(camera, {-1.5, 52.5, 100.0});
    std::ostringstream shifted;
    ASSERT_TRUE(saveReferenceTel(shifted, t.chunk));
    std::istringstream shiftedLines(shifted.str().substr(std::string(kTelHeader).size()));
    std::getline(shiftedLines, name, '\t');
    std::getline(shiftedLines, utc, '\t');
    shiftedLines >> written.x >> written.y >> written.z;
    // Built from the same calls as the writer's converter, so this checks that the datum step is
    // taken and in the right order, not the datum parameters themselves.
    const vector3d expected = wgs84.project(transformPointProjective(
        datumTransform(osgb.datum(), wgs84.datum()), osgb.unproject(vector3d(-1.5, 52.5, 100.0))));
    EXPECT_NEAR(written.x, expected.x, 1e-12);
    EXPECT_NEAR(written.y, expected.y, 1e-12);
    // At latitude 52.5 a longitude difference of 1e-4 degrees is nearly 7 m, so an identity datum
    // map would fail here.
    EXPECT_GT(std::abs(written.x + 1.5), 1e-4);  // the shift is metres, not nothing
}

TEST(FlightLogs, TelemetryWriterRefuses) {
    ReferenceTestChunk t;  // the local default system
    setLocation(t.addCamera("/IMG_1.JPG"), {1, 2, 3});
    std::ostringstream local;
    EXPECT_FALSE(saveReferenceTel(local, t.chunk));
    EXPECT_TRUE(local.str().empty());
    t.chunk->setCrs(CoordinateSystem());  // no system at all
    EXPECT_FALSE(saveReferenceTel(local, t.chunk));

    // With a valid system set, the bad stream and the null chunk below are refused on their own
    // account.
    t.chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));
    std::ostringstream bad;
    bad.setstate(std::ios::badbit);
    EXPECT_FALSE(saveReferenceTel(bad, t.chunk));
    EXPECT_FALSE(saveReferenceTel(local, nullptr));
    EXPECT_FALSE(saveReferenceTel(local, ReferenceTestChunk(0).chunk));

    // This buffer has no room of its own, so each character goes to overflow, which reports
    // failure. The stream is good on entry and passes the first check; only the state test after
    // the flush can return false.
    struct Full : std::streambuf {
        int overflow(int) override { return traits_type::eof(); }
    } full;
    std::ostream failing(&full);
    EXPECT_FALSE(saveReferenceTel(failing, t.chunk));
}

TEST(FlightLogs, TelemetryReader) {
    ReferenceTestChunk t;
    const auto camera = t.addCamera("/IMG_1.JPG");
    const std::string headerOnly = writeFile("header.tel", kTelHeader);
    // A log without data rows still counts as read: the system is set and the camera stays without
    // a location.
    ASSERT_TRUE(loadReferenceTel(headerOnly, t.chunk));
    EXPECT_EQ(t.chunk->crs().authority(), "EPSG::4326");
    EXPECT_FALSE(camera->reference.locationSet);

    // Rotation from columns 5 to 7: pitch, roll, yaw.
    ASSERT_TRUE(loadReferenceTel(
        writeFile("rotation.tel", std::string(kTelHeader) + "IMG_1\tutc\t1\t2\t3\t20\t30\t10\n"), t.chunk));
    EXPECT_EQ(camera->reference.location, vector3d(1, 2, 3));
    // The vector holds yaw, pitch, roll, so the row's 20, 30, 10 is stored as 10, 20, 30.
    EXPECT_EQ(camera->reference.rotation, vector3d(10, 20, 30));
    EXPECT_TRUE(camera->reference.rotationSet);

    t.chunk->setCrs(CoordinateSystem::fromEpsg(0));
    EXPECT_FALSE(loadReferenceTel(testing::TempDir() + "no such file.tel", t.chunk));
    EXPECT_TRUE(t.chunk->crs().isLocal());
}

TEST(FlightLogs, MavinciLog) {
    ReferenceTestChunk t;
    const auto first = t.addCamera("/IMG_1.JPG");
    const auto second = t.addCamera("/IMG_2.JPG");
    // Carries the label of the third row, so it would be filled if markers were matched.
    const auto marker = t.addMarker("IMG_3.JPG");
    // Counting from 0, the first row has the flag 1 in column 0, the label in 2, 10 and 20 in 4
    // and 5, the angles in 7 to 9 and the height 30 in 13.
    const std::string text =
        "1 x IMG_1.JPG x 10 20 x 5 6 7 x x x 30\n"
        "0 x IMG_2.JPG x 11 21 x 5 6 7 x x x 31\n"
        "1 x IMG_3.JPG x 1 2 x 0 0 0 x x x 3\n";
    ASSERT_TRUE(loadReferenceMavinci(writeFile("log.csv", text), t.chunk));
    EXPECT_EQ(first->reference.location, vector3d(10, 20, 30));
    EXPECT_EQ(first->reference.rotation, vector3d(5, 6, 7));
    EXPECT_TRUE(first->reference.enabled);
    EXPECT_EQ(second->reference.location, vector3d(11, 21, 31));
    EXPECT_FALSE(second->reference.enabled);
    EXPECT_FALSE(marker->reference.locationSet);  // markers are not read
    EXPECT_EQ(t.chunk->crs().authority(), "EPSG::4326");

    // A double blank shifts every column of its line, so that a letter stands where x belongs:
    // the log is refused, and the references stay as they were.
    t.chunk->setCrs(CoordinateSystem::fromEpsg(0));
    // The first line is well formed and would move the first camera to 50, 60, 70. That it stays
    // at 10, 20, 30 shows no row is applied before the whole log has been accepted. In the second
    // line the empty field takes column 3 and pushes "x" into column 4.
    const std::string shifted = "1 x IMG_1.JPG x 50 60 x 5 6 7 x x x 70\n"
                                "0 x IMG_2.JPG  x 10 20 x 5 6 7 x x x 30\n";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(loadReferenceMavinci(writeFile("shifted.csv", shifted), t.chunk));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "can't import reference: line 2: the x value \"x\" is not a coordinate\n");
    EXPECT_EQ(first->reference.location, vector3d(10, 20, 30));
    EXPECT_EQ(second->reference.location, vector3d(11, 21, 31));
    EXPECT_TRUE(t.chunk->crs().isLocal());
}

TEST(FlightLogs, BramorLog) {
    ReferenceTestChunk t;
    const auto c0 = t.addCamera("/a.jpg"), c1 = t.addCamera("/b.jpg"), c2 = t.addCamera("/c.jpg");
    // A marked location on the third camera: it would change if the short third line were kept.
    setLocation(c2, {9, 9, 9});
    const std::string twoLines =
        "# comment\n"
        "\n"
        "1 x 14.5 46.25 300 x x x 10 2 -3 x\n"         // 12 fields: z from field 4
        "0   x 14.75  46.5 301 x x x 11 3 -4 x 999\n"  // 13 fields: z from field 12
        "1 x 1 2 3 x x x 4 5\t6 x\n";                  // a tab is no separator: 11 fields
    ASSERT_TRUE(loadReferenceBramor(writeFile("two.log", twoLines), t.chunk));
    EXPECT_EQ(c0->reference.location, vector3d(14.5, 46.25, 300));
    EXPECT_EQ(c0->reference.rotation, vector3d(10, 2, -3));
    EXPECT_TRUE(c0->reference.rotationSet && c0->reference.enabled);
    // The height is 999 from field 12, not the 301 in field 4, and the runs of blanks in the line
    // add no fields.
    EXPECT_EQ(c1->reference.location, vector3d(14.75, 46.5, 999));
    EXPECT_FALSE(c1->reference.enabled);
    EXPECT_EQ(c2->reference.location, vector3d(9, 9, 9));  // no third line
    EXPECT_EQ(t.chunk->crs().authority(), "EPSG::4326");

    std::string fiveLines;
    for (int i = 0; i < 5; ++i)
        fiveLines += "1 x " + std::to_string(i) + " 0 0 x x x 0 0 0 x\n";
    ASSERT_TRUE(loadReferenceBramor(writeFile("five.log", fiveLines), t.chunk));
    EXPECT_EQ(c2->reference.location, vector3d(2, 0, 0));

    t.chunk->setCrs(CoordinateSystem::fromEpsg(0));
    // One comment and one line of three fields, so no line is kept. The first camera still holds
    // the zeros from the five-line log.
    EXPECT_FALSE(loadReferenceBramor(writeFile("none.log", "# nothing\n1 2 3\n"), t.chunk));
    EXPECT_TRUE(t.chunk->crs().isLocal());
    EXPECT_EQ(c0->reference.location, vector3d(0, 0, 0));
    EXPECT_FALSE(loadReferenceBramor(testing::TempDir() + "missing.log", t.chunk));
}

}  // namespace
