#include "project/archive_writer.h"
#include "foundation/startup/test_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "document/images/stored_images.h"
#include "document/products/texture.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "foundation/progress.h"
#include "project/archive_reader.h"
#include "project/archive_test_util.h"
#include "project/zip_writer.h"

namespace {

class ProjectArchiveTest : public TempFolderTest {};

class CancelAfter : public ProgressCallback {
public:
    explicit CancelAfter(int reports) : left_(reports) {}
    void progress(double percent) override {
        last = percent;
        if (--left_ < 0)
            throw aborted();
    }
    void subrange(double, double) override {}
    void status(const char*) override {}
    double last = -1;

private:
    int left_;
};

std::string golden(const std::string& version) {
    return std::string(LUMAK_TESTDATA) + "/archive_doc_" + version + ".xml";
}

}  // namespace

TEST_F(ProjectArchiveTest, CurrentVersionRoundTripKeepsKeysActiveChunkAndGeometry) {
    const auto source = sampleWorkspace();
    ProjectArchiveWriter writer;
    const std::string file = path("p.lkz");
    ASSERT_TRUE(writer.save(source, file, nullptr));

    const auto target = Workspace::create();
    target->createChunk();
    ProjectArchiveReader reader(target);
    ASSERT_TRUE(reader.load(file, nullptr));
    EXPECT_EQ(target->chunkKeys(), (std::set<int32_t>{3, 7, 8}));
    EXPECT_EQ(target->nextChunkKey(), 9);
    EXPECT_EQ(target->activeChunkKey(), 7);
    EXPECT_EQ(target->path(), file);
    EXPECT_FALSE(target->isModified());
    EXPECT_EQ(metaText(*target->meta()), "info/author=me & you;");
    for (const int32_t key : {3, 7, 8}) {
        const auto a = source->chunkByKey(key);
        const auto b = target->chunkByKey(key);
        ASSERT_TRUE(b) << key;
        const std::string where = "chunk " + std::to_string(key);
        EXPECT_EQ(b->label(), a->label()) << where;
        EXPECT_EQ(b->isEnabled(), a->isEnabled()) << where;
        expectTransformEq(b->frameBase()->transform(), a->frameBase()->transform(), where);
        expectRegionEq(b->frameBase()->region(), a->frameBase()->region(), where);
        EXPECT_TRUE(b->crs() == a->crs()) << where << ": " << b->crs().authority();
        EXPECT_EQ(metaText(*b->meta()), metaText(*a->meta())) << where;
    }
    EXPECT_TRUE(target->chunkByKey(3)->crs().isProjected());
    EXPECT_TRUE(target->chunkByKey(7)->crs().isGeographic());
    EXPECT_TRUE(target->chunkByKey(8)->crs().isLocal());
}

// Set LUMAK_WRITE_GOLDEN=1 to write the expected texts after a deliberate change of the format.
TEST_F(ProjectArchiveTest, EveryVersionMatchesItsGoldenTextAndReloadsWithItsDownConversions) {
    const auto source = sampleWorkspace();
    for (const char* version : kProjectVersions) {
        SCOPED_TRACE(version);
        ProjectArchiveWriter writer;
        ASSERT_TRUE(writer.setVersion(version));
        const std::string file = path(std::string(version) + ".lkz");
        ASSERT_TRUE(writer.save(source, file, nullptr));
        const std::string doc = memberText(file, "doc.xml");
        if (std::getenv("LUMAK_WRITE_GOLDEN"))
            std::ofstream(golden(version), std::ios::binary) << doc;
        EXPECT_EQ(doc, readFile(golden(version)));

        const auto target = Workspace::create();
        ProjectArchiveReader reader(target);
        ASSERT_TRUE(reader.load(file, nullptr));
        ASSERT_EQ(target->chunkCount(), 3u);
        const bool current = std::string(version) == "1.1.0";
        const auto alpha = target->chunk(0);
        const auto beta = target->chunk(1);
        const auto gamma = target->chunk(2);
        EXPECT_EQ(alpha->label(), "Alpha");
        EXPECT_EQ(beta->label(), "Beta");
        EXPECT_FALSE(beta->isEnabled());
        EXPECT_EQ(target->activeChunkRef(), beta);
        EXPECT_EQ(alpha->key(), current ? 3 : 0) << "older versions give new keys";
        EXPECT_TRUE(alpha->crs().isProjected());
        expectTransformEq(alpha->frameBase()->transform(), source->chunk(0)->frameBase()->transform(),
                          "alpha");
        expectRegionEq(alpha->frameBase()->region(), source->chunk(0)->frameBase()->region(), "alpha");
        // Older versions store the matrix (all parts set); their ground control keeps the system
        // without a full transform.
        const ChunkTransform& betaTransform = beta->frameBase()->transform();
        EXPECT_EQ(betaTransform.rotationSet, !current);
        EXPECT_EQ(betaTransform.storedScale, 2.5);
        EXPECT_TRUE(beta->crs().isGeographic());
        // Markers and the scale bar keep their reference data and disabled flags in every version.
        ASSERT_EQ(alpha->markerCount(), 2u);
        EXPECT_EQ(alpha->markerAt(0)->label(), "target 1");
        EXPECT_EQ(alpha->markerAt(0)->reference.location, (vector3d{10, 20, 0.5}));
        EXPECT_FALSE(alpha->markerAt(1)->reference.enabled);
        ASSERT_EQ(alpha->scalebarCount(), 1u);
        EXPECT_EQ(alpha->scalebarAt(0)->marker0(), alpha->markerAt(0));
        EXPECT_EQ(alpha->scalebarAt(0)->reference.distance, 1.25);
        EXPECT_EQ(alpha->frameBase()->accuracyMarkers, 0.02);
        EXPECT_EQ(alpha->frameBase()->masterChannel(), std::string(version) == "0.8.5" ? -1 : 1);
        EXPECT_TRUE(alpha->frameBase()->cameraOffset().rotationSet);
        EXPECT_EQ(gamma->frameBase()->transform().scaleSet, !current);
        EXPECT_TRUE(gamma->crs().isLocal());
        EXPECT_EQ(metaText(*alpha->meta()), "Exif/Make=Maker;") << "depth keys leave the chunk";
        EXPECT_EQ(metaText(*target->meta()), "info/author=me & you;");

        // Sensors stand in their own elements from "0.9.1"; ids are positions before "1.1.0".
        const bool withSensors = std::string(version) >= "0.9.1";
        ASSERT_EQ(alpha->sensorCount(), withSensors ? 2u : 0u);
        if (!withSensors)
            continue;
        EXPECT_EQ(alpha->sensorKeys(), current ? (std::set<int32_t>{2, 5}) : (std::set<int32_t>{0, 1}));
        EXPECT_EQ(alpha->nextSensorKey, current ? 6u : 2u);
        const auto original = source->chunk(0)->sensorAt(0);
        const auto frameSensor = alpha->sensorAt(0);
        EXPECT_EQ(frameSensor->label(), original->label());
        EXPECT_EQ(frameSensor->width, 600);
        EXPECT_EQ(frameSensor->focalLength, 35.0);
        EXPECT_EQ(frameSensor->pixelWidth, 0.006);
        EXPECT_EQ(frameSensor->pixelHeight, 0.0);
        EXPECT_TRUE(frameSensor->userCalibration == original->userCalibration);
        EXPECT_TRUE(frameSensor->adjustedCalibration == original->adjustedCalibration);
        EXPECT_EQ(alpha->sensorAt(1)->type(), Calibration::Spherical);
        EXPECT_EQ(alpha->sensorAt(1)->width, 0);
    }
}

TEST_F(ProjectArchiveTest, WorkspaceWithoutChunksWritesOnlyDocXml) {
    ProjectArchiveWriter writer;
    const std::string file = path("empty.lkz");
    CancelAfter progress(100);
    ASSERT_TRUE(writer.save(Workspace::create(), file, &progress));
    EXPECT_EQ(progress.last, 100.0);
    EXPECT_EQ(memberText(file, "doc.xml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<document version=\"1.1.0\">\n"
              "  <chunks next_id=\"0\"/>\n</document>\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()),
              1);
}

// A failed or cancelled save must leave the project that was there.
TEST_F(ProjectArchiveTest, FailedOrCancelledSaveKeepsThePreviousFile) {
    const std::string file = path("keep.lkz");
    std::ofstream(file, std::ios::binary) << "previous project";
    const auto workspace = sampleWorkspace();

    const auto onlyTheOldFile = [this, &file] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir_))
            names.push_back(entry.path().string());
        EXPECT_EQ(names, std::vector<std::string>{file}) << "no temporary file is left";
        EXPECT_EQ(readFile(file), "previous project");
    };

    ProjectArchiveWriter writer;
    CancelAfter cancel(0);
    EXPECT_THROW(writer.save(workspace, file, &cancel), aborted);
    onlyTheOldFile();

    // A save whose file cannot be created (here: no folder to put it in) fails before writing.
    EXPECT_FALSE(writer.save(workspace, path("absent/keep.lkz"), nullptr));
    EXPECT_EQ(writer.failures(),
              std::vector<std::string>{"can't create a file beside " + path("absent/keep.lkz")});
    onlyTheOldFile();

    // The temporary file has a name of its own: a link planted under the old fixed name (or any
    // other) is neither followed nor replaced.
    const std::string victim = path("victim");
    std::ofstream(victim) << "someone else's file";
    std::filesystem::create_symlink(victim, file + ".tmp");
    ASSERT_TRUE(writer.save(workspace, file, nullptr));
    EXPECT_EQ(readFile(victim), "someone else's file");
    EXPECT_TRUE(std::filesystem::is_symlink(file + ".tmp"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()),
              3);

    ASSERT_TRUE(writer.save(workspace, file, nullptr));
    EXPECT_NE(memberText(file, "doc.xml").find("<chunks next_id=\"9\" active_id=\"7\">"), std::string::npos);
}
