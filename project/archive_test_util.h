// A small workspace that exercises the chunk, region, transform and coordinate-system elements,
// and comparisons of what comes back.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/products/depth_maps.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/marker.h"
#include "document/records/scalebar.h"
#include "document/records/sensor.h"
#include "document/workspace.h"
#include "project/archive_reader.h"
#include "project/archive_writer.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

// A line the archive reader prints, "can't load model: member m.ply is damaged", as it names the
// archive it was read from: after its first ": ".
inline std::string namingArchive(const std::string& line, const std::string& archive) {
    const size_t colon = line.find(": ");
    return colon == std::string::npos ? line
                                      : line.substr(0, colon + 2) + archive + ": " + line.substr(colon + 2);
}

// Chunk 3 "Alpha": full transform, projected system, region, metadata, a frame whose depth maps
// carry a depth setting, sensors 2 (frame, with properties and both calibrations) and 5
// (spherical, no size), markers 3 (located) and 1 (reference disabled) joined by scale bar 4
// (with a distance), master channel 1, a marker accuracy and a camera offset location. Chunk 7 "Beta"
// (active, disabled): scale-only transform, geographic system. Chunk 8 "Gamma": rotation and translation
// only, local system. Workspace metadata.
inline std::shared_ptr<Workspace> sampleWorkspace() {
    const auto workspace = Workspace::create();
    const auto alpha = workspace->addChunkWithKey(3);
    alpha->setLabel("Alpha");
    ChunkTransform full;
    full.storedRotation = matrix3d{{0, -1, 0, 1, 0, 0, 0, 0, 1}};
    full.storedTranslation = {1, 2, 3};
    full.storedScale = 2;
    full.rotationSet = full.translationSet = full.scaleSet = true;
    alpha->setTransform(full);
    alpha->setCrs(CoordinateSystem::fromString("EPSG::32633"));
    Region region;
    region.rotation = matrix3d{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    region.center = {1, 2, 3};
    region.size = {10, 20, 30};
    alpha->setRegion(region);
    alpha->meta()->setValue("Exif/Make", "Maker");
    const auto depthMaps = DepthMaps::create();
    depthMaps->meta()->setValue("depth/depth_downscale", "4");
    alpha->addFrame()->setDepthMaps(depthMaps);
    const auto frameSensor = alpha->addSensorWithKey(2);
    frameSensor->setLabel("Cam (35 mm)");
    frameSensor->setResolution(600, 400);
    frameSensor->focalLength = 35;
    frameSensor->pixelWidth = 0.006;
    Calibration user = initCalibration(Calibration::Frame, 600, 400);
    user.k1 = -0.125;
    frameSensor->setUserCalibration(user);
    Calibration adjusted = user;
    adjusted.fx = 5900.5;
    adjusted.p2 = 1e-5;
    frameSensor->setCalibration(adjusted);
    const auto sphere = alpha->addSensorWithKey(5);
    sphere->setType(Calibration::Spherical);
    const auto located = alpha->addMarkerWithKey(3);
    located->setLabel("target 1");
    located->reference.location = {10, 20, 0.5};
    located->reference.locationSet = true;
    const auto disabled = alpha->addMarkerWithKey(1);
    disabled->setLabel("target 2");
    disabled->reference.enabled = false;
    const auto bar = alpha->addMarkerScalebarWithKey(4, located, disabled);
    bar->reference.distance = 1.25;
    bar->reference.distanceSet = true;
    alpha->setMasterChannel(1);
    alpha->frameBase()->accuracyMarkers = 0.02;
    alpha->frameBase()->cameraOffset().location = {0, 0, 0.1};
    alpha->frameBase()->cameraOffset().locationSet = true;

    const auto beta = workspace->addChunkWithKey(7);
    beta->setLabel("Beta");
    beta->setEnabled(false);
    ChunkTransform scaleOnly;
    scaleOnly.storedScale = 2.5;
    scaleOnly.scaleSet = true;
    beta->setTransform(scaleOnly);
    beta->setCrs(CoordinateSystem::fromString("EPSG::4326"));

    const auto gamma = workspace->addChunkWithKey(8);
    gamma->setLabel("Gamma");
    ChunkTransform rigid;
    rigid.storedTranslation = {-4, 0.25, 1e6};
    rigid.translationSet = rigid.rotationSet = true;
    gamma->setTransform(rigid);
    gamma->setCrs(CoordinateSystem::fromEpsg(0));

    workspace->setActiveChunk(beta);
    workspace->meta()->setValue("info/author", "me & you");
    return workspace;
}

inline std::string metaText(const MetaData& meta) {
    std::string text;
    for (uint64_t i = 0; i < meta.size(); ++i)
        text += meta.itemAt(i).first + "=" + meta.itemAt(i).second + ";";
    return text;
}

inline void expectTransformEq(const ChunkTransform& a, const ChunkTransform& b, const std::string& where) {
    EXPECT_EQ(a.rotationSet, b.rotationSet) << where;
    EXPECT_EQ(a.translationSet, b.translationSet) << where;
    EXPECT_EQ(a.scaleSet, b.scaleSet) << where;
    const matrix4d ma = a.matrix();
    const matrix4d mb = b.matrix();
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(ma[k], mb[k]) << where << " element " << k;
}

inline void expectRegionEq(const Region& a, const Region& b, const std::string& where) {
    EXPECT_EQ(a.center, b.center) << where;
    EXPECT_EQ(a.size, b.size) << where;
    for (int k = 0; k < 9; ++k)
        EXPECT_EQ(a.rotation[k], b.rotation[k]) << where << " rotation " << k;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::string memberText(const std::string& archive, const std::string& name) {
    ZipReader zip;
    std::string text;
    if (!zip.openArchive(archive) || !zip.open(name) || !zip.readString(text, zip.entrySize(name)))
        ADD_FAILURE() << "can't read " << name << " of " << archive;
    return text;
}

// The first "chunk" element of the doc.xml the writer builds for the workspace (under "chunks"
// in the current version); null when there is none.
// Writes doc.xml and the given members into an archive at file and loads it into a new
// workspace; null when the load fails.
inline std::shared_ptr<Workspace> loadCraftedArchive(
    const std::string& file, const std::string& doc,
    const std::vector<std::pair<std::string, std::string>>& members = {}) {
    ZipWriter zip;
    EXPECT_TRUE(zip.open(file));
    EXPECT_TRUE(zip.beginEntry("doc.xml", true) && zip.writeString(doc));
    for (const auto& member : members)
        EXPECT_TRUE(zip.beginEntry(member.first, true) && zip.writeString(member.second));
    EXPECT_TRUE(zip.close());
    const auto workspace = Workspace::create();
    ProjectArchiveReader reader(workspace);
    return reader.load(file, nullptr) ? workspace : nullptr;
}

inline XMLDocument::NodePtr writtenChunkElement(ProjectArchiveWriter& writer, const Workspace& workspace) {
    XMLDocument doc;
    EXPECT_TRUE(doc.parse(writer.buildDocument(workspace, "/tmp/written.lkz")));
    if (!doc.root)
        return nullptr;
    if (const XMLDocument::NodePtr chunks = doc.root->child("chunks"))
        return chunks->child("chunk");
    return doc.root->child("chunk");
}
