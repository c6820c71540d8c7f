/*
 * Checks the label text on its own, then the choice between reusing and adding a sensor. The
 * fixture builds cameras whose photos carry chosen metadata and assigns them at one fixed size and
 * type, so that a test varies one property at a time. The sharing test is a single sequence: each
 * step relies on the sensors and calibrations left by the steps before it, and its sensor counts
 * are cumulative.
 */
#include "project/sensor_from_meta.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"

namespace {

// A null argument leaves the entry out, while "" stores an empty value; the label cases use both
// and expect "unknown" either way.
std::shared_ptr<MetaData> metaOf(const char* model, const char* focal) {
    auto meta = std::make_shared<MetaData>();
    if (model)
        meta->setValue("Exif/Model", model);
    if (focal)
        meta->setValue("Exif/FocalLength", focal);
    return meta;
}

TEST(SensorFromMetaTest, Labels) {
    struct Case {
        const char* model;
        const char* focal;
        int32_t layer;
        const char* label;
    };
    // The focal texts probe parsing and printing: "abc" fails to parse and counts as zero,
    // "35.000001" rounds to 35 as a float, and "1234567" exceeds six significant digits and turns
    // to exponent form. The last rows show that a layer other than 0 or 1 adds no suffix, and that
    // a similar model name outside the two stereo ones adds none either.
    const Case cases[] = {
        {"M1", "4.5", 0, "M1 (4.5 mm)"},
        {nullptr, "4.5", 0, "4.5 mm"},
        {"M1", nullptr, 0, "M1"},
        {"M1", "0", 0, "M1"},
        {"M1", "abc", 0, "M1"},
        {nullptr, nullptr, 0, "unknown"},
        {"", "", 0, "unknown"},
        {"M1", "35.000001", 0, "M1 (35 mm)"},
        {"M1", "5.1", 0, "M1 (5.1 mm)"},
        {"M1", "1234567", 0, "M1 (1.23457e+06 mm)"},
        {"FinePix REAL 3D W3", "6.3", 0, "FinePix REAL 3D W3 L (6.3 mm)"},
        {"FinePix REAL 3D W1", "6.3", 1, "FinePix REAL 3D W1 R (6.3 mm)"},
        {"FinePix REAL 3D W3", nullptr, 2, "FinePix REAL 3D W3"},
        {"FinePix REAL 3D W2", "6.3", 1, "FinePix REAL 3D W2 (6.3 mm)"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sensorLabelFromMeta(metaOf(c.model, c.focal).get(), c.layer), c.label) << c.label;
    EXPECT_EQ(sensorLabelFromMeta(nullptr, 0), "unknown");
}

// The chunk starts without frames, so a test has to call addFrame before it asks for a camera with
// metadata: the photo is attached through frameAt(0), which is dereferenced unchecked.
class AssignSensorTest : public ::testing::Test {
protected:
    // A camera whose photo in the first frame carries the metadata (none when null).
    std::shared_ptr<CameraBase> camera(const std::shared_ptr<MetaData>& meta, int32_t layer = 0) {
        const auto base = chunk->addCamera();
        if (meta) {
            auto photo = std::make_shared<Photo>();
            photo->setMeta(meta);
            photo->setLayer(layer);
            chunk->frameAt(0)->matchingCamera(base)->setPhoto(photo);
        }
        return base;
    }
    void assign(const std::shared_ptr<CameraBase>& base, bool hasUser = false, const Calibration& user = {}) {
        assignSensorFromMeta(*chunk, base, 4000, 3000, Calibration::Frame, hasUser, user, false,
                             Calibration());
    }

    std::shared_ptr<Chunk> chunk = Chunk::create();
};

TEST_F(AssignSensorTest, CamerasOfOneModelShareASensorUnlessTheyDiffer) {
    chunk->addFrame();
    auto meta = metaOf("M1", "4.5");
    // With these entries the pixel width is above zero, as checked below, so the match covers real
    // pixel sizes and not just equal zeros.
    meta->setValue("Exif/FocalLengthIn35mmFilm", "28");
    meta->setValue("File/ImageWidth", "4000");
    meta->setValue("File/ImageHeight", "3000");
    const auto a = camera(meta);
    // A clone gives the second camera its own metadata object, so sharing must come from equal
    // values and not from a common pointer.
    const auto b = camera(meta->clone());
    assign(a);
    assign(b);
    ASSERT_EQ(chunk->sensorCount(), 1u);
    EXPECT_EQ(a->sensor(), b->sensor());
    const auto sensor = a->sensor();
    EXPECT_EQ(sensor->label(), "M1 (4.5 mm)");
    EXPECT_EQ(sensor->width, 4000);
    EXPECT_EQ(sensor->focalLength, 4.5);
    EXPECT_EQ(sensor->pixelWidth, meta->pixelSize().first);
    EXPECT_GT(sensor->pixelWidth, 0.0);

    // A user calibration on a sensor without one is compatible and is set on it; a different one
    // then needs a sensor of its own.
    Calibration user = initCalibration(Calibration::Frame, 4000, 3000);
    const auto c = camera(meta->clone());
    assign(c, true, user);
    EXPECT_EQ(c->sensor(), sensor);
    EXPECT_TRUE(sensor->userCalibrationSet);
    // Only k1 changes, so the label, size and type still match and the stored user calibration
    // alone rules the first sensor out.
    user.k1 = 0.1;
    const auto d = camera(meta->clone());
    assign(d, true, user);
    EXPECT_NE(d->sensor(), sensor);
    EXPECT_EQ(chunk->sensorCount(), 2u);
    // The same distorted calibration again finds that sensor.
    const auto g = camera(meta->clone());
    assign(g, true, user);
    EXPECT_EQ(g->sensor(), d->sensor());

    // Other size, type or metadata: new sensors.
    const auto e = camera(metaOf("M1", "5"));
    // The focal length 5 differs from 4.5 in both label and value, which makes a third sensor. The
    // next camera repeats the first one's metadata without a calibration, so its type alone makes
    // the fourth.
    assign(e);
    const auto f = camera(meta->clone());
    assignSensorFromMeta(*chunk, f, 4000, 3000, Calibration::Fisheye, false, {}, false, {});
    EXPECT_EQ(chunk->sensorCount(), 4u);
    EXPECT_EQ(f->sensor()->type(), Calibration::Fisheye);

    // A camera that has a sensor keeps it.
    assignSensorFromMeta(*chunk, f, 1, 1, Calibration::Frame, false, {}, false, {});
    // Size 1 x 1 and type Frame match no sensor here, so without the early return a fifth one
    // would appear.
    EXPECT_EQ(chunk->sensorCount(), 4u);
    EXPECT_EQ(f->sensor()->type(), Calibration::Fisheye);
}

TEST_F(AssignSensorTest, StereoLayersPhotosWithoutMetadataAndChunksWithoutFrames) {
    chunk->addFrame();
    // Left and right differ in layer alone; the " L" and " R" in the labels are what keeps them on
    // separate sensors.
    const auto left = camera(metaOf("FinePix REAL 3D W3", "6.3"), 0);
    const auto right = camera(metaOf("FinePix REAL 3D W3", "6.3"), 1);
    const auto bare = camera(nullptr);
    assign(left);
    assign(right);
    assign(bare);
    EXPECT_EQ(left->sensor()->label(), "FinePix REAL 3D W3 L (6.3 mm)");
    EXPECT_EQ(right->sensor()->label(), "FinePix REAL 3D W3 R (6.3 mm)");
    EXPECT_EQ(bare->sensor()->label(), "unknown");

    // No addFrame here, so there is no photo to consult, yet the camera must still receive a
    // sensor, labelled like one without metadata.
    const std::shared_ptr<Chunk> empty = Chunk::create();
    const auto alone = empty->addCamera();
    assignSensorFromMeta(*empty, alone, 10, 10, Calibration::Frame, false, {}, false, {});
    ASSERT_TRUE(alone->sensor());
    EXPECT_EQ(alone->sensor()->label(), "unknown");
}

}  // namespace
