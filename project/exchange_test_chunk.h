// Test fixture of the camera and marker exchange file: a chunk with every kind of content the
// exports carry, and helpers that write it. Header-only; used by the writer and reader tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "project/exchange_xml_writer.h"

namespace exchange_test {
// A pose with no rotation and its centre at (x, -2x, 0.5): cameraPose(3) has the translation (3,
// -6, 0.5), so different x give poses a test can tell apart.
inline matrix4d cameraPose(double x) {
    matrix4d m;
    for (int i = 0; i < 4; ++i)
        m(i, i) = 1;
    m(0, 3) = x;
    m(1, 3) = -2 * x;
    m(2, 3) = 0.5;
    return m;
}

// Two frames; sensors 7 (with calibrations) and 8; cameras "a" (station group), "b", "c" on 7
// and "d" on 8; markers "m1", "m2" with projections, a scale bar between them and one between
// cameras; a georeferenced system, a chunk transform, a region and settings.
struct ExchangeChunk {
    ExchangeChunk() {
        chunk->addFrame();
        chunk->addFrame();
        chunk->setLabel("source");
        // Has to precede the first addSensor, since the keys 7 and 8 count up from here; they
        // differ from the sensors' positions, which exposes code that confuses a key with an
        // index.
        chunk->nextSensorKey = 7;
        frameSensor = chunk->addSensor();
        frameSensor->setLabel("body (35 mm)");
        frameSensor->setResolution(6000, 4000);
        frameSensor->focalLength = 35;
        frameSensor->pixelWidth = frameSensor->pixelHeight = 0.004;
        Calibration c = initCalibration(Calibration::Frame, 6000, 4000);
        c.k1 = -0.125;
        frameSensor->setUserCalibration(c);
        // The user calibration was set from c before this change, so the two calibrations of the
        // sensor differ in fx alone, by 10.5, and a test can tell which one was written.
        c.fx += 10.5;
        frameSensor->setCalibration(c);
        otherSensor = chunk->addSensor();
        otherSensor->setType(Calibration::Fisheye);
        otherSensor->setResolution(1000, 800);
        const auto group = chunk->addCameraGroup();
        group->setType(CameraGroup::Station);
        for (const char* label : {"a", "b", "c", "d"}) {
            const auto camera = chunk->addCamera();
            camera->setLabel(label);
            camera->setSensor(label[0] == 'd' ? otherSensor : frameSensor);
            cameras.push_back(camera);
        }
        cameras[0]->setGroup(group);
        // Cameras "a" and "b" get poses while "c" and "d" stay without one, so both cases occur in
        // an export.
        cameras[0]->setTransform(cameraPose(1));
        cameras[1]->setTransform(cameraPose(2));
        cameras[1]->setEnabled(false);
        cameras[1]->setOrientation(6);
        cameras[1]->meta()->setValue("far_plane", "12");
        // Six different numbers, so that a swapped axis or angle shows up in a comparison.
        cameras[2]->reference.location = vector3d(1, 2, 3);
        cameras[2]->reference.rotation = vector3d(4, 5, 6);
        cameras[2]->reference.locationSet = cameras[2]->reference.rotationSet = true;
        cameras[2]->reference.enabled = false;

        for (const char* label : {"m1", "m2"}) {
            const auto marker = chunk->addMarker();
            marker->setLabel(label);
            markers.push_back(marker);
        }
        markers[0]->reference.location = vector3d(10, 20, 30);
        markers[0]->reference.locationSet = true;
        markers[1]->meta()->setValue("note", "x");
        // Arguments are frame, marker and camera indices: "m1" is projected in frame 0 on "a" and
        // "b", with the projection's last value true and then false, and "m2" in frame 1 on "d".
        project(0, 0, 0, {100.5f, 200.25f, true});
        project(0, 0, 1, {101, 201, false});
        project(1, 1, 3, {5, 6, true});
        const auto bar = chunk->addMarkerScalebar(markers[0], markers[1]);
        bar->reference.distance = 2.5;
        bar->reference.distanceSet = true;
        // Unlike the bar between the markers, this one is given no distance, which covers a scale
        // bar without a reference value.
        chunk->addCameraScalebar(cameras[0], cameras[1]);

        // saveChunkReferenceXml skips invalid and local systems, so the "reference" element
        // appears only with a system such as this one.
        chunk->setCrs(CoordinateSystem::fromString("EPSG::4326"));
        ChunkTransform transform;
        transform.setMatrix(cameraPose(3));
        chunk->setTransform(transform);
        Region region;
        setIdentityTransform(region);
        region.center = vector3d(1, 1, 1);
        region.size = vector3d(0, 0, 5);
        chunk->setRegion(region);
        chunk->frameBase()->accuracyMarkers = 0.02;
    }

    // Takes positions in the fixture's own lists, not keys. The projection is stored on the marker
    // that the given frame matches to the chunk's marker, so the frames can hold different
    // projections; the frame, marker and camera must have been added before.
    void project(size_t frame, size_t marker, size_t camera, const MarkerProjection& p) {
        chunk->frameAt(frame)->matchingMarker(markers[marker])->setProjectionByKey(cameras[camera]->key(), p);
    }

    // Created by its initializer, before the constructor's body runs, which uses it from the first
    // line.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<Sensor> frameSensor, otherSensor;
    std::vector<std::shared_ptr<CameraBase>> cameras;
    std::vector<std::shared_ptr<MarkerBase>> markers;
};

// A failed write is reported through EXPECT_TRUE, which does not stop the test, so the caller
// still receives whatever text was written.
inline std::string writeCameras(const std::shared_ptr<Chunk>& chunk) {
    std::ostringstream out;
    EXPECT_TRUE(ChunkXmlWriter().writeCameras(out, chunk));
    return out.str();
}

inline std::string writeMarkers(const std::shared_ptr<Chunk>& chunk) {
    std::ostringstream out;
    EXPECT_TRUE(ChunkXmlWriter().writeMarkers(out, chunk));
    return out.str();
}

// On a parse failure the whole text is printed with the message, and the test goes on with the
// document as the parser left it.
inline XMLDocument parsed(const std::string& text) {
    XMLDocument document;
    EXPECT_TRUE(document.parse(text)) << text;
    return document;
}

// Direct children only, in document order and with repeats kept, so a test can check both the
// order and the number of elements.
inline std::vector<std::string> childNames(const XMLDocument::Node& node) {
    std::vector<std::string> names;
    for (const auto& child : node.children)
        names.push_back(child->name);
    return names;
}

}  // namespace exchange_test
