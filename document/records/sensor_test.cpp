/*
 * Exercises sensors and camera groups through a real FrameBase: the calibration derived from
 * resolution and metadata, the precedence between user, adjusted and derived calibrations, the
 * exact sequence of emitted flags, and what a copy keeps. The fixture supplies the owner and fresh
 * keys, and a Recorder logs the static signals from the moment it is constructed, so where a test
 * creates it decides which emissions count. Calibrations are mostly told apart by distinct focal
 * lengths.
 */
#include "document/records/sensor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "document/records/frame_base.h"

namespace {

const double kPi = std::acos(-1.0);

// Records the sensor and group signals, in order.
struct Recorder : sigslot::has_slots {
    Recorder() {
        Sensor::modified.connect(this, &Recorder::onSensor);
        CameraGroup::modified.connect(this, &Recorder::onGroup);
        CameraGroup::selChanged.connect(this, &Recorder::onGroupSelected);
    }
    // The pointers are stored for comparison only and are not dereferenced.
    void onSensor(Sensor* s, int flags) { sensor.emplace_back(s, flags); }
    void onGroup(CameraGroup* g, int flags) { group.emplace_back(g, flags); }
    void onGroupSelected(CameraGroup* g) { groupSelected.push_back(g); }
    std::vector<std::pair<Sensor*, int>> sensor;
    std::vector<std::pair<CameraGroup*, int>> group;
    std::vector<CameraGroup*> groupSelected;
};

// Drops the sensor pointers so that a whole emission sequence can be compared in one expression.
std::vector<int> flags(const std::vector<std::pair<Sensor*, int>>& emitted) {
    std::vector<int> result;
    for (const auto& e : emitted)
        result.push_back(e.second);
    return result;
}

class SensorTest : public testing::Test {
protected:
    std::shared_ptr<Sensor> newSensor(int64_t width, int64_t height) {
        // Each call uses up one key, so the sensors of a test never share one.
        auto sensor = frameBase->addSensorWithKey(nextKey++);
        sensor->setResolution(width, height);
        return sensor;
    }

    // Sensors refer to their owner weakly, so the fixture has to hold it. Each test gets a new
    // fixture and thus a new frame base.
    std::shared_ptr<FrameBase> frameBase = FrameBase::create(nullptr);
    int32_t nextKey = 0;
};

TEST_F(SensorTest, CalibrationFromResolutionAndMetadata) {
    const auto plain = newSensor(4000, 3000);
    const Calibration c = plain->calibration();
    EXPECT_EQ(c.type, Calibration::Frame);
    EXPECT_EQ(c.width, 4000u);
    EXPECT_EQ(c.cx, 2000.0);
    EXPECT_EQ(c.cy, 1500.0);
    // 25000000 is 4000^2 + 3000^2, the squared image diagonal in pixels, so the default focal
    // length grows with the image size; here it is about 5778.
    EXPECT_DOUBLE_EQ(c.fx, 50.0 * std::sqrt(25000000.0 / 1872.0));
    EXPECT_EQ(c.fy, c.fx);
    EXPECT_FALSE(plain->hasPhysicalCalibration());

    // A negative expected fx stands for NaN, which can't be checked by equality. In the NaN row
    // the bad pixel width passes the non-zero test and spoils only fx, while fy is still 20 /
    // 0.005 = 4000.
    struct Case {
        int32_t type;
        double pixelWidth, pixelHeight, focalLength;
        bool physical;
        // With both pixel sizes known, 20 / 0.005 = 4000 and 20 / 0.004 = 5000. The spherical row
        // holds pixels per radian: a full turn over 4000 columns gives about 636.6, half a turn
        // over 3000 rows about 954.9.
        double fx, fy;  // 0: the default focal length
    } cases[] = {
        {Calibration::Frame, 0.005, 0.004, 20, true, 4000, 5000},
        {Calibration::Fisheye, 0.005, 0.005, 20, true, 4000, 4000},
        {Calibration::Frame, 0.005, 0, 20, false, 0, 0},  // only one pixel size
        {Calibration::Frame, 0.005, 0.005, 0, false, 0, 0},
        {Calibration::Frame, std::numeric_limits<double>::quiet_NaN(), 0.005, 20, true, -1, 4000},
        // Counted as physical, yet the focal length is not taken from the metadata.
        {Calibration::EquisolidFisheye, 0.005, 0.005, 20, true, 0, 0},
        {Calibration::Spherical, 0, 0, 0, true, 4000 / (2 * kPi), 3000 / kPi},
    };
    // Valid for the cases below only because their sensors have the same 4000 x 3000 resolution as
    // the plain one.
    const double defaultFocal = c.fx;
    for (const Case& k : cases) {
        SCOPED_TRACE(testing::Message() << "type " << k.type << " pixel " << k.pixelWidth << " x "
                                        << k.pixelHeight << " focal " << k.focalLength);
        const auto sensor = newSensor(4000, 3000);
        sensor->setType(k.type);
        sensor->pixelWidth = k.pixelWidth;
        sensor->pixelHeight = k.pixelHeight;
        sensor->focalLength = k.focalLength;
        EXPECT_EQ(sensor->hasPhysicalCalibration(), k.physical);
        const Calibration got = sensor->calibration();
        EXPECT_EQ(got.type, k.type);
        if (k.fx < 0)
            EXPECT_TRUE(std::isnan(got.fx));
        else
            EXPECT_DOUBLE_EQ(got.fx, k.fx == 0 ? defaultFocal : k.fx);
        EXPECT_DOUBLE_EQ(got.fy, k.fy == 0 ? defaultFocal : k.fy);
    }
}

TEST_F(SensorTest, ChoiceBetweenUserAdjustedAndParameterCalibrations) {
    const auto sensor = newSensor(400, 300);
    // Taken before any calibration is stored, to recognise the derived one later. With a diagonal
    // of 500 pixels it is about 577.8, well apart from the 321 and 333 used below.
    const double parameterFocal = sensor->calibration().fx;

    Calibration user;
    user.type = Calibration::Frame;
    user.width = 999;  // stored with the sensor's size
    user.height = 7;
    user.fx = user.fy = 321.0;
    user.k1 = -0.5;  // the radial model stops growing at r^2 = 1/1.5
    sensor->setUserCalibration(user);
    EXPECT_TRUE(sensor->userCalibrationSet);
    EXPECT_EQ(sensor->calibration().fx, 321.0);
    EXPECT_EQ(sensor->calibration().width, 400u);
    EXPECT_EQ(sensor->calibration().height, 300u);
    // With k1 = -0.5 the distorted radius is r - 0.5 r^3; its slope 1 - 1.5 r^2 reaches zero at
    // r^2 = 2/3. The limit is thus a squared radius, and it was computed on storing, since the
    // test never sets it.
    EXPECT_NEAR(sensor->calibration().distortionLimit, 1.0 / 1.5, 1e-12);

    Calibration adjusted = user;
    adjusted.fx = adjusted.fy = 333.0;
    sensor->setCalibration(adjusted);
    EXPECT_EQ(sensor->calibration().fx, 333.0);
    sensor->fixed = true;  // falls back to the initial calibration, keeping the adjusted values
    EXPECT_EQ(sensor->calibration().fx, 321.0);
    EXPECT_EQ(sensor->adjustedCalibration.fx, 333.0);
    sensor->fixed = false;
    EXPECT_EQ(sensor->calibration().fx, 333.0);
    sensor->resetCalibration();
    EXPECT_EQ(sensor->calibration().fx, 321.0);

    // A user calibration of another type is ignored; changing the type drops its flag.
    sensor->userCalibration.type = Calibration::Fisheye;
    EXPECT_EQ(sensor->calibration().fx, parameterFocal);
    // Restored so that the flag is cleared below by setType itself; writing the field directly
    // leaves the flag set.
    sensor->userCalibration.type = Calibration::Frame;
    sensor->setType(Calibration::Fisheye);
    EXPECT_FALSE(sensor->userCalibrationSet);
    EXPECT_EQ(sensor->calibration().type, Calibration::Fisheye);
    // Going back to the first type does not revive the user calibration: its values are still
    // stored and of type Frame, but the flag stays clear.
    sensor->setType(Calibration::Frame);
    EXPECT_EQ(sensor->calibration().fx, parameterFocal);
}

TEST_F(SensorTest, SignalsAndTheirCounts) {
    Recorder recorder;
    // Created after the recorder, so the expected list also proves that making a sensor and
    // setting its resolution emit nothing.
    const auto sensor = newSensor(10, 10);
    sensor->setLabel("a");
    sensor->setLabel("a");                // equal label still emits
    sensor->setType(Calibration::Frame);  // unchanged type: nothing
    sensor->setType(Calibration::Fisheye);
    sensor->setUserCalibration(Calibration());
    sensor->setCalibration(Calibration());
    sensor->resetCalibration();
    sensor->resetCalibration();  // already clear: nothing
    sensor->resetUserCalibration();
    sensor->resetUserCalibration();  // emits again
    sensor->setResolution(20, 20);   // never emits
    sensor->fixed = true;
    // In order: two labels (1, 1), the type change through resetUserCalibration (4), the user
    // calibration (4), the adjusted one set and reset (2, 2), and two user resets (4, 4).
    EXPECT_EQ(flags(recorder.sensor), (std::vector<int>{1, 1, 4, 4, 2, 2, 4, 4}));
    for (const auto& e : recorder.sensor)
        EXPECT_EQ(e.first, sensor.get());

    recorder.sensor.clear();
    {
        SensorSignalBlocker blocker(sensor);
        EXPECT_TRUE(sensor->signalsBlocked());
        sensor->setLabel("b");
        EXPECT_EQ(sensor->label(), "b");
        { SensorSignalBlocker nested(sensor); }
        EXPECT_TRUE(sensor->signalsBlocked());  // restores the state it found
    }
    EXPECT_FALSE(sensor->signalsBlocked());
    EXPECT_TRUE(recorder.sensor.empty());  // missed changes are not replayed
    EXPECT_FALSE(sensor->blockSignals(true));
    EXPECT_TRUE(sensor->blockSignals(false));
}

TEST_F(SensorTest, CopyKeepsKeyAndOwner) {
    const auto source = newSensor(640, 480);
    source->setLabel("source");
    // Must come before setUserCalibration, because a type change clears the user calibration flag
    // that the copy is checked for.
    source->setType(Calibration::Fisheye);
    source->pixelWidth = 0.1;
    source->pixelHeight = 0.2;
    source->focalLength = 3.0;
    // The sizes 1 x 1 and 2 x 2 are replaced by 640 x 480 on storing, which is why the copy's
    // adjusted width is expected to be 640.
    source->setUserCalibration(initCalibration(Calibration::Fisheye, 1, 1));
    source->setCalibration(initCalibration(Calibration::Fisheye, 2, 2));
    source->fixed = true;

    auto other = FrameBase::create(nullptr);
    const auto target = other->addSensorWithKey(42);
    // Connected only after the source is filled, so the list would show nothing but emissions of
    // the copy.
    Recorder recorder;
    target->copyFrom(*source);
    EXPECT_TRUE(recorder.sensor.empty());
    EXPECT_EQ(target->key(), 42);
    EXPECT_EQ(target->frameBase(), other);
    EXPECT_EQ(target->label(), "source");
    EXPECT_EQ(target->type(), Calibration::Fisheye);
    EXPECT_EQ(target->width, 640);
    EXPECT_EQ(target->height, 480);
    EXPECT_EQ(target->pixelHeight, 0.2);
    EXPECT_EQ(target->focalLength, 3.0);
    EXPECT_TRUE(target->userCalibrationSet && target->calibrationSet && target->fixed);
    EXPECT_EQ(target->adjustedCalibration.width, 640u);
    // Both sensors are fixed, so this compares the user calibrations and not the adjusted ones.
    EXPECT_EQ(target->calibration().fx, source->calibration().fx);
}

TEST_F(SensorTest, CameraGroupSignals) {
    Recorder recorder;
    const auto group = frameBase->addCameraGroupWithKey(3);
    EXPECT_EQ(group->type(), CameraGroup::Folder);
    group->setType(CameraGroup::Folder);  // unchanged still emits
    group->setType(CameraGroup::Station);
    group->setLabel("g");
    group->setSelected(false);  // unchanged: nothing
    group->setSelected(true);
    group->blockSignals(true);
    // Stored although blocked; the copy below is therefore expected to be unselected.
    group->setSelected(false);
    group->setLabel("h");
    EXPECT_EQ(group->label(), "h");
    // Two type calls and the label "g"; the label "h" was set while blocked and is missing.
    ASSERT_EQ(recorder.group.size(), 3u);
    EXPECT_EQ(recorder.group[0].second, CameraGroup::TypeChanged);
    EXPECT_EQ(recorder.group[1].second, CameraGroup::TypeChanged);
    EXPECT_EQ(recorder.group[2].second, CameraGroup::LabelChanged);
    EXPECT_EQ(recorder.groupSelected, (std::vector<CameraGroup*>{group.get()}));

    // The frame base is a temporary released at the end of this statement, while copy keeps the
    // group alive. Nothing below asks the group for its owner.
    const auto copy = FrameBase::create(nullptr)->addCameraGroupWithKey(9);
    copy->copyFrom(*group);
    EXPECT_EQ(copy->label(), "h");
    EXPECT_EQ(copy->type(), CameraGroup::Station);
    EXPECT_FALSE(copy->selected());
    EXPECT_EQ(copy->key(), 9);
    // The source is blocked but the copy is a fresh group, so the unchanged count shows that
    // copyFrom bypasses the emitting setters.
    EXPECT_EQ(recorder.group.size(), 3u);
}

}  // namespace
