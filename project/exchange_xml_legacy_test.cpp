// Exchange files of the older layouts, hand-written as those versions carried them.
#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "project/exchange_xml_reader.h"

namespace {

std::shared_ptr<Chunk> readFile(const std::string& text) {
    const std::shared_ptr<Chunk> chunk = Chunk::create();
    std::istringstream in(text);
    EXPECT_TRUE(ChunkXmlReader().readDocument(in, chunk)) << text;
    return chunk;
}

const char* const kIdentity = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1";

TEST(ExchangeXmlLegacyTest, GroundControlOfVersion100) {
    const std::shared_ptr<Chunk> chunk = readFile(
        "<document version=\"1.0.0\"><chunk>"
        "<sensors><sensor id=\"0\" label=\"s\"><resolution width=\"60\" height=\"40\"/></sensor></sensors>"
        "<cameras><camera id=\"0\" label=\"a\" sensor_id=\"0\"/><camera id=\"1\" label=\"b\" "
        "sensor_id=\"0\"/></cameras>"
        "<markers><marker id=\"0\" label=\"m\"/><marker id=\"1\" label=\"n\"/></markers>"
        "<scalebars><scalebar id=\"0\"><endpoint marker_id=\"0\"/><endpoint "
        "marker_id=\"1\"/></scalebar></scalebars>"
        "<ground_control><reference>unreadable</reference>"
        "<record camera_id=\"0\" enabled=\"false\" x=\"5\"/>"
        "<record photo_id=\"0\" camera_id=\"1\" yaw=\"1\" pitch=\"2\" roll=\"3\"/>"
        "<record marker_id=\"0\" x=\"1\" y=\"2\" z=\"3\"/><record marker_id=\"1\" enabled=\"0\"/>"
        "<record scalebar_id=\"0\" d=\"2.5\"/><record camera_id=\"7\" marker_id=\"-1\" x=\"9\"/>"
        "<camera z=\"0.25\" yaw=\"90\"/>"
        "<settings><property name=\"accuracy_markers\" value=\"0.02\"/>"
        "<property name=\"master_channel\" value=\"2\"/></settings>"
        "</ground_control></chunk></document>");
    const auto a = chunk->cameraAt(0);
    EXPECT_TRUE(a->reference.locationSet);
    EXPECT_FALSE(a->reference.rotationSet);
    EXPECT_EQ(a->reference.location, vector3d(5, 0, 0));
    EXPECT_FALSE(a->reference.enabled);
    const auto b = chunk->cameraAt(1);  // "camera_id" wins over "photo_id"
    EXPECT_FALSE(b->reference.locationSet);
    EXPECT_TRUE(b->reference.rotationSet);
    EXPECT_EQ(b->reference.rotation, vector3d(1, 2, 3));
    EXPECT_TRUE(b->reference.enabled);
    EXPECT_EQ(chunk->markerAt(0)->reference.location, vector3d(1, 2, 3));
    EXPECT_FALSE(chunk->markerAt(1)->reference.locationSet);
    EXPECT_FALSE(chunk->markerAt(1)->reference.enabled);
    EXPECT_EQ(chunk->scalebarAt(0)->reference.distance, 2.5);
    EXPECT_TRUE(chunk->scalebarAt(0)->reference.distanceSet);
    const FrameBase& base = *chunk->frameBase();
    EXPECT_EQ(base.cameraOffset().location, vector3d(0, 0, 0.25));
    EXPECT_TRUE(base.cameraOffset().rotationSet);
    EXPECT_EQ(base.accuracyMarkers, 0.02);
    EXPECT_EQ(base.masterChannel(), -1);
    EXPECT_EQ(chunk->crs().name(), "Local Coordinates");
}

TEST(ExchangeXmlLegacyTest, PhotoSetStructureAndMatrixReferenceOfVersion085) {
    const std::string file =
        std::string(
            "<document version=\"0.8.5\"><chunk>"
            "<photo_set>"
            "<photo id=\"0\" enabled=\"no\"><flags active=\"true\"/>"
            "<meta name=\"width\" value=\"640\"/><meta name=\"height\" value=\"480\"/>"
            "<calibration class=\"optimized\"><fx>700</fx><fy>700</fy></calibration>"
            "<calibration class=\"refined\"><fx>600</fx><fy>600</fy></calibration>"
            "<calibration class=\"user\"><fx>500</fx><fy>500</fy></calibration>"
            "<transform class=\"optimized\">") +
        kIdentity +
        "</transform>"
        "<transform class=\"refined\">2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1</transform></photo>"
        "<photo id=\"1\" enabled=\"no\"><meta name=\"width\" value=\"640\"/><meta name=\"height\" "
        "value=\"480\"/>"
        "<A>800 0 320 0 800 240 0 0 1</A><K>0.1 0.2 0.3 0.4</K></photo>"
        "<photo id=\"2\"/>"
        "</photo_set>"
        "<structure><camera photo=\"1\" photo_id=\"0\"><R>1 0 0 0 1 0 0 0 1</R><t>1 2 3</t>"
        "<P>2 0 4 0 0 2 6 0 0 0 2 0</P></camera>"
        "<camera photo_id=\"2\"><K>0.5 0 0 0</K></camera></structure>"
        "<ground_control><crs><param name=\"epsg_crs_code\" value=\"EPSG::4326\"/></crs>"
        "<record photo_id=\"0\" enabled=\"0\" x=\"1\" y=\"2\" z=\"3\"/>"
        "<param name=\"accuracy_cameras\" value=\"3\"/></ground_control>"
        "<reference coordinates=\"local\"><T>2 0 0 1 0 2 0 2 0 0 2 3 0 0 0 1</T></reference>"
        "<transform coordinates=\"geocentric\"><T>2 0 0 1 0 2 0 2 0 0 2 3 0 0 0 1</T></transform>"
        "</chunk></document>";
    const std::shared_ptr<Chunk> chunk = readFile(file);
    ASSERT_EQ(chunk->cameraCount(), 3u);
    const auto first = chunk->cameraAt(0);
    EXPECT_TRUE(first->enabled());
    EXPECT_EQ(first->width(), 640);
    // The optimized calibration and transform win whatever their place.
    EXPECT_EQ(first->sensor()->calibration().fx, 700);
    EXPECT_EQ(first->sensor()->userCalibration.fx, 500);
    EXPECT_EQ(first->transform()(0, 0), 1);
    EXPECT_TRUE(first->reference.locationSet);
    EXPECT_FALSE(first->reference.enabled);
    // Structure: the pose from "R" and "t" although "P" comes later, the intrinsics from "P".
    const auto second = chunk->cameraAt(1);
    EXPECT_FALSE(second->enabled());
    EXPECT_NE(second->sensor(), first->sensor());
    EXPECT_TRUE(second->aligned());
    EXPECT_NEAR(second->transform()(0, 3), -1, 1e-12);
    EXPECT_NEAR(second->transform()(2, 3), -3, 1e-12);
    EXPECT_EQ(second->sensor()->userCalibration.k2, 0.2);
    EXPECT_NEAR(second->sensor()->calibration().fx, 2, 1e-12);
    EXPECT_NEAR(second->sensor()->calibration().cy, 6, 1e-12);
    // A structure camera without a pose leaves the camera unaligned.
    EXPECT_FALSE(chunk->cameraAt(2)->aligned());
    EXPECT_EQ(chunk->cameraAt(2)->sensor()->calibration().k1, 0.5);
    // The "T" matrix was applied, and the system of the transform after it.
    const ChunkTransform& transform = chunk->frameBase()->transform();
    EXPECT_TRUE(transform.scaleSet && transform.translationSet && transform.rotationSet);
    EXPECT_NEAR(transform.storedScale, 2, 1e-12);
    EXPECT_EQ(chunk->crs().authority(), "EPSG::4326");
    EXPECT_EQ(chunk->frameBase()->accuracyCameras, 3);

    // A list of another length is damage in the old versions too: the file is refused, where the
    // camera was left unaligned or the transform unapplied with no word.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"<photo id=\"2\"/>", "<photo id=\"2\"><transform>1 2 3</transform></photo>"},
             {"<T>2 0 0 1 0 2 0 2 0 0 2 3 0 0 0 1</T></transform>", "<T>1 2 3</T></transform>"},
             {"<t>1 2 3</t>", "<t>1 2 3 4</t>"}}) {
        SCOPED_TRACE(to);
        std::string damaged = file;
        damaged.replace(damaged.find(from), from.size(), to);
        std::istringstream in(damaged);
        ChunkXmlReader reader;
        EXPECT_FALSE(reader.readDocument(in, Chunk::create()));
        EXPECT_NE(reader.valueFault().find("numbers where"), std::string::npos) << reader.valueFault();
    }

    // A structure camera naming no photo fails the file.
    std::istringstream dangling(
        "<document version=\"0.8.5\"><chunk><structure><camera photo_id=\"4\"/>"
        "</structure></chunk></document>");
    EXPECT_FALSE(ChunkXmlReader().readDocument(dangling, Chunk::create()));
}

}  // namespace
