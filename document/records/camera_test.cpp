/*
 * Checks the camera record shared by a whole chunk and the per-frame camera that carries the
 * images for it. The fixture makes a chunk whose frame base owns a camera with key 5, and a second
 * fixture builds a frame and a per-frame camera on top of that one. Most checks change something
 * and then compare three effects: the stored value, the chunk's modified flag and the signals
 * sent. A Recorder writes those signals down as text, so "5:2" is camera 5 reporting modified with
 * flags 2, and the order in its log is the order of emission. It has to be created after the setup
 * steps whose signals a test does not want to see.
 */
#include "document/records/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/images/stored_images.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"

namespace {

// Records every CameraBase signal as text, in order.
struct Recorder : sigslot::has_slots {
    // The signals are static members of CameraBase, so a recorder hears all cameras, and the key
    // at the start of an entry tells them apart. The has_slots base disconnects on destruction,
    // which lets tests create one recorder after another.
    Recorder() {
        CameraBase::modified.connect(this, &Recorder::onModified);
        CameraBase::selChanged.connect(this, &Recorder::onSelected);
        CameraBase::enabledChanged.connect(this, &Recorder::onEnabled);
    }
    void onModified(CameraBase* c, int flags) {
        log.push_back(std::to_string(c->key()) + ":" + std::to_string(flags));
    }
    void onSelected(CameraBase* c) { log.push_back(std::to_string(c->key()) + ":selected"); }
    void onEnabled(CameraBase* c) { log.push_back(std::to_string(c->key()) + ":enabled"); }
    std::vector<std::string> log;
};

// The scale multiplies the rotation block alone, not the translation. With scale 2, t = (2, 4, 6)
// and w = 2, dividing the whole matrix by w leaves the plain rotation and the translation (1, 2,
// 3).
matrix4d rotationAndTranslation(const matrix3d& R, double scale, const vector3d& t, double w) {
    matrix4d M;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            M(i, j) = scale * R(i, j);
        M(i, 3) = t[i];
    }
    M(3, 3) = w;
    return M;
}

class CameraTest : public testing::Test {
protected:
    // Runs after the member initialisers, those of a derived fixture included, so marks left on
    // the chunk by creating the cameras do not reach the test.
    void SetUp() override { chunk->setModified(false); }

    // Must stay declared before camera, whose initialiser uses it.
    std::shared_ptr<Chunk> chunk = Chunk::create();
    std::shared_ptr<CameraBase> camera = chunk->frameBase()->addCameraWithKey(5);
};

// The cases run in order on one camera and build on each other: the "same" rows repeat the value
// set by the row before, except "same enabled", which relies on a new camera being enabled. Signal
// and chunk mark are independent: a sensor marks without a signal, a selection signals without a
// mark, and new metadata does neither. Setting an equal label still does both, unlike an equal
// orientation.
TEST_F(CameraTest, SettersMarkTheChunkAndEmitAsTheyShould) {
    const auto group = chunk->frameBase()->addCameraGroupWithKey(1);
    const auto sensor = chunk->frameBase()->addSensorWithKey(2);
    struct Case {
        const char* name;
        std::function<void()> change;
        std::vector<std::string> emitted;
        bool marksChunk;
    } cases[] = {
        {"label", [&] { camera->setLabel("a"); }, {"5:1"}, true},
        {"same label", [&] { camera->setLabel("a"); }, {"5:1"}, true},
        {"same enabled", [&] { camera->setEnabled(true); }, {}, false},
        {"disabled", [&] { camera->setEnabled(false); }, {"5:enabled"}, true},
        {"selected", [&] { camera->setSelected(true); }, {"5:selected"}, false},
        {"same selected", [&] { camera->setSelected(true); }, {}, false},
        {"sensor", [&] { camera->setSensor(sensor); }, {}, true},
        {"group", [&] { camera->setGroup(group); }, {"5:256"}, true},
        {"orientation", [&] { camera->setOrientation(6); }, {"5:4"}, true},
        {"same orientation", [&] { camera->setOrientation(6); }, {}, false},
        {"meta", [&] { camera->setMeta(std::make_shared<MetaData>()); }, {}, false},
        {"reference", [&] { camera->emitModified(CameraBase::ReferenceChanged); }, {"5:8"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Recorder recorder;
        // Cleared for each case, or the mark of an earlier row would hide a setter that fails to
        // mark the chunk.
        chunk->setModified(false);
        c.change();
        EXPECT_EQ(recorder.log, c.emitted);
        EXPECT_EQ(chunk->isModified(), c.marksChunk);
    }
    EXPECT_EQ(camera->label(), "a");
    EXPECT_FALSE(camera->enabled());
    EXPECT_EQ(camera->sensor(), sensor);
    EXPECT_EQ(camera->group(), group);

    // Blocked signals: the change happens, nothing is emitted and nothing is replayed.
    Recorder recorder;
    // The return value is the flag from before the call, hence false here and true when the block
    // is lifted below.
    EXPECT_FALSE(camera->blockSignals(true));
    camera->setLabel("b");
    camera->setSelected(false);
    EXPECT_TRUE(camera->blockSignals(false));
    EXPECT_TRUE(recorder.log.empty());
    EXPECT_EQ(camera->label(), "b");
    EXPECT_FALSE(camera->selected());
}

TEST_F(CameraTest, OrientationCycles) {
    struct Case {
        // The values are EXIF orientations. Clockwise turns run 1, 6, 3, 8 and back to 1, and
        // counterclockwise turns run the other way. The last three rows show that 0, 2 and 5 turn
        // as if they were 1.
        int32_t from, clockwise, counterClockwise;
    } cases[] = {{1, 6, 8}, {6, 3, 1}, {3, 8, 6}, {8, 1, 3}, {0, 6, 8}, {2, 6, 8}, {5, 6, 8}};
    for (const Case& c : cases) {
        camera->setOrientation(c.from);
        camera->rotateClockwise();
        EXPECT_EQ(camera->orientation(), c.clockwise) << c.from;
        // The first turn has replaced the start value, so it is set again before turning the other
        // way.
        camera->setOrientation(c.from);
        camera->rotateCounterClockwise();
        EXPECT_EQ(camera->orientation(), c.counterClockwise) << c.from;
    }
}

TEST_F(CameraTest, TransformsAreStoredAsRigidMotions) {
    const matrix3d R = matrixFromYawPitchRoll(20, 30, 40);
    Recorder recorder;

    // Unaligned: apply and reset change nothing and emit nothing.
    camera->applyTransform(rotationAndTranslation(R, 1, {1, 2, 3}, 1));
    camera->resetTransform();
    EXPECT_TRUE(recorder.log.empty());
    EXPECT_FALSE(chunk->isModified());
    // A camera that was never given a pose holds 0 here, so its matrix is not the identity, and
    // applyTransform has not written to it.
    EXPECT_EQ(camera->transform()(0, 0), 0.0);

    // A scaled rotation block is stored as the pure rotation; the translation column stays.
    camera->setTransform(rotationAndTranslation(R, 3, {1, 2, 3}, 1));
    EXPECT_TRUE(camera->aligned());
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(camera->transform()(i, j), R(i, j), 1e-12);
        EXPECT_EQ(camera->transform()(i, 3), i + 1.0);
    }

    // A bottom-right element of 2 halves the whole matrix; 0 divides nothing. Both end with the
    // bottom row 0, 0, 0, 1.
    matrix4d M = rotationAndTranslation(R, 2, {2, 4, 6}, 2);
    // A stray value in the bottom row, to show that it is overwritten with 0 rather than divided
    // by 2 and kept.
    M(3, 0) = 7;
    camera->setTransform(M);
    EXPECT_EQ(camera->transform()(1, 3), 2.0);
    EXPECT_NEAR(camera->transform()(0, 0), R(0, 0), 1e-12);
    EXPECT_EQ(camera->transform()(3, 0), 0.0);
    EXPECT_EQ(camera->transform()(3, 3), 1.0);
    // With 0 in the corner a division would give infinities, so the translation stays at 4 and the
    // corner becomes 1.
    camera->setTransform(rotationAndTranslation(R, 1, {2, 4, 6}, 0));
    EXPECT_EQ(camera->transform()(1, 3), 4.0);
    EXPECT_EQ(camera->transform()(3, 3), 1.0);
    camera->setTransform(camera->transform());  // equal matrix still emits
    // Four entries for the four setTransform calls; the apply and reset made while unaligned added
    // none.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"5:2", "5:2", "5:2", "5:2"}));
    EXPECT_TRUE(chunk->isModified());

    // applyTransform multiplies on the left.
    const matrix3d turn = matrixFromYawPitchRoll(90, 0, 0);
    // The translation reveals the order. On the left, the old position (2, 4, 6) is turned and
    // then shifted, which gives x = 10 + 4 and y = -2. On the right it would be R·(10, 0, 0) + (2,
    // 4, 6).
    camera->applyTransform(rotationAndTranslation(turn, 1, {10, 0, 0}, 1));
    const matrix3d expected = multiplyMatrix3x3(turn, R);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            EXPECT_NEAR(camera->transform()(i, j), expected(i, j), 1e-12);
    EXPECT_NEAR(camera->transform()(0, 3), 10.0 + 4.0, 1e-12);  // turn·(2, 4, 6) + (10, 0, 0)
    EXPECT_NEAR(camera->transform()(1, 3), -2.0, 1e-12);

    // Drops the entries so far, so that the final comparison sees resetTransform alone.
    recorder.log.clear();
    camera->resetTransform();
    EXPECT_FALSE(camera->aligned());
    EXPECT_NEAR(camera->transform()(0, 3), 14.0, 1e-12);  // the values stay
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"5:2"}));
}

// A pose read back from a project must stay the same bits: normalising a rigid motion again
// would move its last digits, and each save and reopen would change the file.
TEST_F(CameraTest, NormalisingARigidMotionAgainKeepsItsBits) {
    // Rotations all round, near the angle-axis vector's turning points (0 and 180 degrees) too.
    for (int step = 0; step < 400; ++step) {
        // Yaw sweeps from -180 to about 179 degrees, and the small extra term keeps later steps
        // off round angles. Every seventh step has pitch 0 and every fifth has roll 180, so step 0
        // and step 35 hit both at once.
        const double yaw = -180.0 + step * 0.9 + 1e-7 * step;
        const double pitch = step % 7 == 0 ? 0.0 : -89.9 + std::fmod(step * 37.3, 179.8);
        const double roll = step % 5 == 0 ? 180.0 : std::fmod(step * 71.9, 360.0) - 180.0;
        const matrix3d R = matrixFromYawPitchRoll(yaw, pitch, roll);
        // The scale of 1.5 gives the first pass real work to do, so the second pass is fed a
        // computed rotation and not one handed through.
        const matrix4d once = normalizeCameraTransform(rotationAndTranslation(R, 1.5, {1e5, -2.5, 0.1}, 1));
        const matrix4d twice = normalizeCameraTransform(once);
        // Compared exactly, since a tolerance would hide the very drift this looks for. The
        // assertion ends the test at the first difference instead of reporting up to 6400 of them.
        for (int k = 0; k < 16; ++k)
            ASSERT_EQ(twice[k], once[k]) << yaw << " " << pitch << " " << roll << " element " << k;
    }
    const matrix3d R = matrixFromYawPitchRoll(20.123456789, -31.5, 140.25);
    const matrix4d once = normalizeCameraTransform(rotationAndTranslation(R, 1.5, {1e5, -2.5, 0.1}, 1));
    // A block that is off by more than rounding is still made a rotation.
    matrix4d drifted = once;
    // The error is tiny but well above double rounding, so it bounds from above how far a block
    // may be off and still be kept as it is. The repair must change the element and yet land
    // within 1e-9 of the original.
    drifted(0, 1) += 1e-9;
    const matrix4d repaired = normalizeCameraTransform(drifted);
    EXPECT_NE(repaired(0, 1), drifted(0, 1)) << "a block off by 1e-9 is normalised";
    EXPECT_NEAR(repaired(0, 1), once(0, 1), 1e-9);
}

TEST_F(CameraTest, CheckTransformUnalignsABrokenMatrix) {
    camera->setLabel("IMG_0042");
    camera->setTransform(rotationAndTranslation(matrixFromYawPitchRoll(0, 0, 0), 1, {1, 2, 3}, 1));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(camera->checkTransform());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(camera->aligned());

    // setTransform accepts the NaN and leaves the camera aligned; it is checkTransform that finds
    // it.
    camera->setTransform(rotationAndTranslation(matrixFromYawPitchRoll(0, 0, 0), 1,
                                                {1, std::numeric_limits<double>::quiet_NaN(), 3}, 1));
    EXPECT_TRUE(hasNonFiniteElement(camera->transform()));
    // Created after setTransform, so the single "5:2" expected below comes from checkTransform
    // dropping the alignment.
    Recorder recorder;
    testing::internal::CaptureStdout();
    // The result is true for a good, a broken and an unaligned camera alike, so it does not tell
    // whether an error was found; aligned() does.
    EXPECT_TRUE(camera->checkTransform());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "error detected in transform matrix, camera IMG_0042\n");
    EXPECT_FALSE(camera->aligned());
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"5:2"}));

    // Unaligned already: nothing more to say.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(camera->checkTransform());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Tested on a bare matrix because setTransform rewrites the bottom row, which would remove
    // this infinity before it could be seen.
    matrix4d infinite;
    infinite(3, 2) = std::numeric_limits<double>::infinity();
    EXPECT_TRUE(hasNonFiniteElement(infinite));
    EXPECT_FALSE(hasNonFiniteElement(matrix4d()));
}

TEST_F(CameraTest, SensorValuesWithAndWithoutSensor) {
    EXPECT_FALSE(camera->hasSensor());
    // A size of 0 rather than an error. In the visibility test no pixel satisfies 0 <= u < 0, so a
    // camera without a sensor sees no point.
    EXPECT_EQ(camera->width(), 0);
    EXPECT_EQ(camera->height(), 0);
    EXPECT_EQ(camera->sensorType(), Calibration::Frame);
    const Calibration none = camera->calibration();
    EXPECT_EQ(none.type, Calibration::Frame);
    EXPECT_EQ(none.fx, 0.0);
    EXPECT_EQ(none.width, 0u);
    EXPECT_EQ(none.distortionLimit, 1e9);

    const auto sensor = chunk->frameBase()->addSensorWithKey(0);
    sensor->setResolution(640, 480);
    sensor->setType(Calibration::Spherical);
    camera->setSensor(sensor);
    EXPECT_TRUE(camera->hasSensor());
    EXPECT_EQ(camera->width(), 640);
    EXPECT_EQ(camera->height(), 480);
    EXPECT_EQ(camera->sensorType(), Calibration::Spherical);
    // Half of the width of 640. The test sets no calibration, so the value follows from the
    // resolution and type.
    EXPECT_EQ(camera->calibration().cx, 320.0);
}

TEST_F(CameraTest, CopyFromTakesTheRecordButNotItsLinks) {
    // A second owner with a sensor of its own: taking over that link would tie the camera to a
    // sensor of another frame base.
    const auto otherOwner = FrameBase::create(nullptr);
    const auto other = otherOwner->addCameraWithKey(9);
    other->setLabel("other");
    other->setEnabled(false);
    other->setSelected(true);
    other->setTransform(rotationAndTranslation(matrixFromYawPitchRoll(10, 0, 0), 1, {1, 1, 1}, 1));
    other->setOrientation(8);
    other->reference.location = {1, 2, 3};
    other->reference.locationSet = true;
    other->meta()->setValue("far_plane", "12");
    other->setSensor(otherOwner->addSensorWithKey(0));

    Recorder recorder;
    camera->copyFrom(*other);
    // Copying is silent even though label, pose and selection change, so code that needs listeners
    // to know must emit the signal itself.
    EXPECT_TRUE(recorder.log.empty());
    EXPECT_EQ(camera->key(), 5);
    EXPECT_EQ(camera->frameBase(), chunk->frameBase());
    EXPECT_EQ(camera->sensor(), nullptr);
    EXPECT_EQ(camera->label(), "other");
    EXPECT_FALSE(camera->enabled());
    EXPECT_TRUE(camera->selected());
    EXPECT_TRUE(camera->aligned());
    EXPECT_EQ(camera->transform()(2, 3), 1.0);
    EXPECT_EQ(camera->orientation(), 8);
    EXPECT_TRUE(camera->reference.locationSet);
    ASSERT_NE(camera->meta(), other->meta());  // a clone, not the shared map
    EXPECT_EQ(camera->meta()->value("far_plane", ""), "12");
}

TEST_F(CameraTest, OwnerlessCameraStillWorks) {
    std::shared_ptr<CameraBase> orphan;
    {
        // The frame base dies at the end of this block while orphan lives on, so a camera does not
        // keep its owner alive, and its setters must cope with having no chunk to mark.
        auto owner = FrameBase::create(nullptr);
        orphan = owner->addCameraWithKey(1);
    }
    EXPECT_EQ(orphan->frameBase(), nullptr);
    EXPECT_EQ(orphan->chunk(), nullptr);
    Recorder recorder;
    orphan->setLabel("x");
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"1:1"}));
}

// The location is ordered longitude, latitude, altitude: latitude 47.25 and longitude 8.5 become x
// = 8.5 and y = 47.25. "S" negates y, "W" negates x, and an altitude reference that reads as 1
// negates z.
TEST(GpsReference, FromExifKeys) {
    struct Case {
        const char* latitudeRef;
        const char* longitudeRef;
        const char* altitudeRef;
        double x, y, z;
    } cases[] = {
        {"N", "E", "0", 8.5, 47.25, 410.0},
        {"S", "W", "1", -8.5, -47.25, -410.0},
        {"s", "w", "", 8.5, 47.25, 410.0},          // references are case-sensitive
        {"South", " W", "1x", 8.5, 47.25, -410.0},  // the whole value must match; "1x" reads as 1
        {nullptr, nullptr, nullptr, 8.5, 47.25, 410.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.latitudeRef ? c.latitudeRef : "-") << " "
                                        << (c.longitudeRef ? c.longitudeRef : "-"));
        MetaData meta;
        meta.setValue("Exif/GPSLatitude", "47.25");
        meta.setValue("Exif/GPSLongitude", "8.5");
        meta.setValue("Exif/GPSAltitude", "410");
        // A null latitude reference stands for a row without any of the three keys, which must
        // read like north, east and above sea level.
        if (c.latitudeRef) {
            meta.setValue("Exif/GPSLatitudeRef", c.latitudeRef);
            meta.setValue("Exif/GPSLongitudeRef", c.longitudeRef);
            meta.setValue("Exif/GPSAltitudeRef", c.altitudeRef);
        }
        const CameraReference r = gpsReferenceFromExif(meta);
        EXPECT_EQ(r.location, vector3d(c.x, c.y, c.z));
        EXPECT_TRUE(r.locationSet);
        EXPECT_FALSE(r.rotationSet);
        EXPECT_TRUE(r.enabled);
    }
    // Missing keys give zeros, still marked set.
    const CameraReference empty = gpsReferenceFromExif(MetaData());
    EXPECT_EQ(empty.location, vector3d());
    // So locationSet does not tell whether the metadata had a position; a caller has to look for
    // the keys before asking.
    EXPECT_TRUE(empty.locationSet);
}

// ---- Per-frame camera ----

class FrameCameraTest : public CameraTest {
protected:
    std::shared_ptr<Frame> frame = Frame::create(chunk->frameBase(), 0);
    // Built on the camera with key 5, which is why signals caused by per-frame changes carry that
    // key too.
    std::shared_ptr<Camera> perFrame = frame->createCamera(camera);
};

TEST_F(FrameCameraTest, ImageSettersEmitThroughTheBase) {
    EXPECT_EQ(perFrame->key(), 5);
    EXPECT_EQ(perFrame->base(), camera);
    EXPECT_EQ(perFrame->frame(), frame);
    EXPECT_EQ(perFrame->chunk(), chunk);
    Recorder recorder;
    perFrame->setPhoto(std::make_shared<Photo>());
    perFrame->setMask(std::make_shared<Mask>());
    perFrame->setThumbnail(std::make_shared<Thumbnail>());
    perFrame->clearMask();
    // Clearing the mask sends the same 32 as setting it, so a listener has to look at the camera
    // to learn which of the two happened.
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"5:16", "5:32", "5:64", "5:32"}));
    EXPECT_EQ(perFrame->getMask(), nullptr);
    EXPECT_FALSE(chunk->isModified());

    // Either flag silences them; the per-frame one even when the base is not blocked.
    recorder.log.clear();
    perFrame->blockSignals(true);
    perFrame->clearPhoto();
    perFrame->blockSignals(false);
    camera->blockSignals(true);
    perFrame->clearThumbnail();
    camera->blockSignals(false);
    EXPECT_TRUE(recorder.log.empty());
    // Both clears took effect although neither was announced.
    EXPECT_EQ(perFrame->photo(), nullptr);
    EXPECT_EQ(perFrame->getThumbnail(), nullptr);
}

// The readers block a camera while they fill it and restore the flag they were handed back.
TEST_F(FrameCameraTest, BlockSignalsReturnsThePreviousFlag) {
    Recorder recorder;
    EXPECT_FALSE(perFrame->blockSignals(true));
    // With nested blocks the inner caller gets true back and restores true, so it does not lift
    // the outer block too early.
    EXPECT_TRUE(perFrame->blockSignals(true));
    perFrame->setPhoto(std::make_shared<Photo>());
    EXPECT_TRUE(recorder.log.empty());
    EXPECT_TRUE(perFrame->blockSignals(false));
    perFrame->setMask(std::make_shared<Mask>());
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"5:32"}));
}

TEST_F(FrameCameraTest, MaskAndThumbnailLoadOnFirstUse) {
    auto mask = std::make_shared<Mask>();
    mask->loaded = false;
    mask->path = testing::TempDir() + "/no_such_mask.png";
    perFrame->setMask(mask);
    // getMask hands out the item as it is, while mask() below tries to load it first.
    EXPECT_EQ(perFrame->getMask(), mask);
    EXPECT_FALSE(mask->loaded);
    testing::internal::CaptureStdout();
    EXPECT_EQ(perFrame->mask(), mask);  // a failed load returns the item unloaded
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "can't load mask: " + mask->path + "\n");
    // After a failed load the pointer is still not null, so callers must check loaded before using
    // the pixels.
    EXPECT_FALSE(mask->loaded);
}

TEST_F(FrameCameraTest, CopyImagesTakesClonesOfWhatTheOtherHas) {
    const auto otherBase = chunk->frameBase()->addCameraWithKey(6);
    const auto other = frame->createCamera(otherBase);
    const auto photo = std::make_shared<Photo>();
    photo->setPath("/data/a.jpg");
    other->setPhoto(photo);
    const auto ownMask = std::make_shared<Mask>();
    perFrame->setMask(ownMask);

    Recorder recorder;
    // The other camera has a photo alone, so just the photo is replaced and signalled. What it
    // lacks is skipped, not cleared: the own mask survives as the same object.
    perFrame->copyImagesFrom(*other);
    ASSERT_NE(perFrame->photo(), nullptr);
    EXPECT_NE(perFrame->photo(), photo);
    EXPECT_EQ(perFrame->photo()->path(), "/data/a.jpg");
    EXPECT_EQ(perFrame->getMask(), ownMask);
    EXPECT_EQ(perFrame->getThumbnail(), nullptr);
    EXPECT_EQ(recorder.log, (std::vector<std::string>{"5:16"}));
}

TEST_F(FrameCameraTest, ImagesUseTheChunkMasterChannel) {
    EXPECT_EQ(perFrame->image(ChannelLayout()), nullptr);  // no photo

    image<unsigned char> rgb(2, 1, 3);
    // Two pixels, (10, 20, 200) and (30, 40, 100). No value repeats, so a result shows which
    // channel it came from.
    const unsigned char values[6] = {10, 20, 200, 30, 40, 100};
    std::copy(values, values + 6, rgb.row(0));
    rgb.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    const auto photo = std::make_shared<Photo>();
    photo->setImageData(&rgb);
    perFrame->setPhoto(photo);

    const ChannelLayout intensity = ChannelLayout::fromPreset(ChannelLayout::Intensity);
    // Channels count from 0, so 2 selects the third one and the single-channel result holds 200
    // and 100.
    chunk->frameBase()->setMasterChannel(2);
    // The returned image belongs to the caller, hence the unique_ptr around each result.
    std::unique_ptr<image<unsigned char>> blue(perFrame->image(intensity));
    ASSERT_NE(blue, nullptr);
    EXPECT_EQ(blue->row(0)[0], 200);
    EXPECT_EQ(blue->row(0)[1], 100);
    std::unique_ptr<image<float>> blueFloat(perFrame->imageFloat(intensity));
    ASSERT_NE(blueFloat, nullptr);
    // Compares the ratio 200 / 100 and not the values, so the check holds whatever factor the
    // float image is scaled by.
    EXPECT_FLOAT_EQ(blueFloat->row(0)[0], 2.0f * blueFloat->row(0)[1]);

    // Takes effect on the next call without setting the photo again: the first pixel now gives 20.
    chunk->frameBase()->setMasterChannel(1);
    std::unique_ptr<image<unsigned char>> green(perFrame->image(intensity));
    ASSERT_NE(green, nullptr);
    EXPECT_EQ(green->row(0)[0], 20);

    // A layout that keeps the file's channels is passed on untouched.
    std::unique_ptr<image<unsigned char>> all(perFrame->image(ChannelLayout()));
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(all->channels, 3);
}

}  // namespace
