/*
 * Checks the sensor keys first, their labels and their ordering, and then the matcher that relies
 * on them. The keys are built from small metadata maps that share a default image size. The
 * matcher test is one sequence on a single chunk, in which each step depends on the sensors made
 * or dropped before it, so its sensor counts only hold in this order.
 */
#include "document/photos/sensor_matcher.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/sensor.h"

namespace {

// The given values are set last, so a test can override the default 4000 x 3000 size, as the width
// and height changes below do.
std::shared_ptr<MetaData> metaOf(const std::map<std::string, std::string>& values) {
    auto meta = std::make_shared<MetaData>();
    meta->setValue("File/ImageWidth", "4000");
    meta->setValue("File/ImageHeight", "3000");
    for (const auto& entry : values)
        meta->setValue(entry.first, entry.second);
    return meta;
}

// Equality as std::map sees it: neither key is below the other.
bool equalKeys(const SensorKey& a, const SensorKey& b) {
    return !(a < b) && !(b < a);
}

TEST(SensorKey, LabelsAndStereoViews) {
    struct Case {
        std::map<std::string, std::string> values;
        const char* label;
    } cases[] = {
        {{{"Exif/Model", "MODEL1"}, {"Exif/FocalLength", "24"}}, "MODEL1 (24 mm)"},
        {{{"Exif/FocalLength", "35"}}, "35 mm"},
        {{{"Exif/FocalLength", "4.5"}, {"Exif/Make", "Velmo"}}, "4.5 mm"},
        {{{"Exif/Model", "MODEL1"}}, "MODEL1"},
        {{}, "unknown"},
        {{{"Exif/Model", "FinePix REAL 3D W3"}, {"Exif/FocalLength", "6.3"}, {"MPF/IndividualNum", "1"}},
         "FinePix REAL 3D W3 L (6.3 mm)"},
        {{{"Exif/Model", "FinePix REAL 3D W1"}, {"Exif/FocalLength", "6.3"}, {"MPF/IndividualNum", "2"}},
         "FinePix REAL 3D W1 R (6.3 mm)"},
        {{{"Exif/Model", "FinePix REAL 3D W3"}, {"Exif/FocalLength", "6.3"}, {"MPF/IndividualNum", "3"}},
         "FinePix REAL 3D W3 (6.3 mm)"},
        {{{"Exif/Model", "FinePix REAL 3D W3"}, {"Exif/FocalLength", "6.3"}}, "FinePix REAL 3D W3 (6.3 mm)"},
        // Only the two stereo models get a view suffix.
        {{{"Exif/Model", "FinePix REAL 3D W3 "}, {"MPF/IndividualNum", "1"}}, "FinePix REAL 3D W3 "},
        {{{"Exif/FocalLength", "12.3456789"}}, "12.3457 mm"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.label);
        EXPECT_EQ(SensorKey(*metaOf(test.values)).label(), test.label);
    }
}

// Changes one field at a time on a clone of the base map and expects a different key, so photos
// that differ in any of these values do not share a sensor.
TEST(SensorKey, OrderSeparatesEveryField) {
    const auto base = metaOf({{"Exif/Make", "Velmo"},
                              {"Exif/Model", "V100"},
                              {"Exif/FocalLength", "4.5"},
                              {"Exif/FocalPlaneXResolution", "200"},
                              {"Exif/FocalPlaneYResolution", "200"}});
    const SensorKey key(*base);
    EXPECT_EQ(key.width, 4000u);
    EXPECT_EQ(key.height, 3000u);
    // The pixel size is the inverse of the focal-plane resolution: 1 / 200 = 0.005 mm.
    EXPECT_DOUBLE_EQ(key.pixelWidth, 0.005);
    EXPECT_TRUE(equalKeys(key, SensorKey(*base->clone())));

    const std::map<std::string, std::string> changes[] = {
        {{"File/ImageWidth", "3999"}},
        {{"File/ImageHeight", "3001"}},
        {{"Exif/Make", "Velmp"}},
        {{"Exif/Model", "V10"}},
        {{"Exif/FocalLength", "4.6"}},
        {{"Exif/FocalPlaneXResolution", "100"}},  // beyond the 5 % that make x and y one size
        {{"Exif/FocalPlaneYResolution", "100"}},
        // Same camera without focal-plane resolutions: no pixel size, another sensor.
        {{"Exif/FocalPlaneXResolution", ""}, {"Exif/FocalPlaneYResolution", ""}},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.begin()->first);
        const std::shared_ptr<MetaData> meta = base->clone();
        for (const auto& entry : change)
            meta->setValue(entry.first, entry.second);
        const SensorKey other(*meta);
        // Exactly one direction may hold. Both false would mean equal keys, both true a broken
        // ordering.
        EXPECT_TRUE((key < other) != (other < key));
    }

    // Both < tests on the focal length are false for a NaN, so the comparison moves on to the
    // pixel size. There nan and key agree, while smaller has 0.005 - 1 = -0.995 as its pixel
    // height and sorts first.
    SensorKey nan = key;
    nan.focalLength = std::numeric_limits<double>::quiet_NaN();
    SensorKey smaller = key;
    smaller.pixelHeight -= 1;
    EXPECT_TRUE(equalKeys(nan, key)) << "a NaN double compares equal on its field";
    EXPECT_TRUE(smaller < nan) << "the fields after the NaN still order the keys";
}

// A camera of the chunk's frame whose photo carries meta, on sensor.
void addCamera(const std::shared_ptr<Chunk>& chunk, const std::shared_ptr<MetaData>& meta,
               const std::shared_ptr<Sensor>& sensor) {
    // The sensor is set on the chunk's camera but the photo on the matching camera of the frame,
    // because the matcher walks the frame's cameras and reads the photo from there.
    const auto base = chunk->addCamera();
    base->setSensor(sensor);
    auto photo = std::make_shared<Photo>();
    photo->setMeta(meta);
    chunk->frame()->matchingCamera(base)->setPhoto(photo);
}

TEST(SensorMatcher, JoinsKnownSensorsAndMakesOnePerKey) {
    const auto chunk = Chunk::create();
    // The frame has to exist before addCamera, which looks up the matching camera in it.
    chunk->addFrame();
    const auto w3 = [](const char* view) {
        return metaOf(
            {{"Exif/Model", "FinePix REAL 3D W3"}, {"Exif/FocalLength", "6.3"}, {"MPF/IndividualNum", view}});
    };
    const auto model1 = metaOf({{"Exif/Model", "MODEL1"}, {"Exif/FocalLength", "24"}});
    const auto early = chunk->addSensor(), late = chunk->addSensor();
    addCamera(chunk, model1, early);
    addCamera(chunk, model1->clone(), late);  // equal key: the later camera's sensor wins
    addCamera(chunk, w3("1"), nullptr);       // no sensor: not registered

    SensorMatcher matcher;
    EXPECT_EQ(matcher.sensorFor(*model1), nullptr) << "no chunk yet";
    matcher.assignSensorsFromMeta(chunk);
    // Finding late rather than early shows the replacement, and the unchanged count of 2 shows
    // that nothing was added for a known key.
    EXPECT_EQ(matcher.sensorFor(*model1), late);
    EXPECT_EQ(chunk->sensorCount(), 2u);

    // The camera with view 1 had no sensor, so its key is still unknown. Each view therefore adds
    // a sensor, taking the count from 2 to 4.
    const auto left = matcher.sensorFor(*w3("1"));
    auto right = matcher.sensorFor(*w3("2"));
    ASSERT_TRUE(left && right);
    EXPECT_NE(left, right);
    EXPECT_EQ(left->label(), "FinePix REAL 3D W3 L (6.3 mm)");
    EXPECT_EQ(right->label(), "FinePix REAL 3D W3 R (6.3 mm)");
    EXPECT_EQ(left->width, 4000);
    EXPECT_EQ(left->height, 3000);
    EXPECT_DOUBLE_EQ(left->focalLength, 6.3);
    EXPECT_EQ(matcher.sensorFor(*w3("1")), left);
    EXPECT_EQ(chunk->sensorCount(), 4u);

    // An empty map gives a key of zeros and empty strings, which is a valid key like any other. It
    // adds the fifth sensor, and the second call finds it.
    const auto unknown = matcher.sensorFor(MetaData());
    EXPECT_EQ(unknown->label(), "unknown");
    EXPECT_EQ(unknown->width, 0);
    EXPECT_EQ(matcher.sensorFor(MetaData()), unknown) << "photos without metadata share one";

    // A sensor the chunk dropped leaves its entry empty; nothing new is made for it.
    chunk->removeSensor(right->key());
    EXPECT_EQ(chunk->sensorCount(), 4u);
    const std::weak_ptr<Sensor> weakRight = right;
    // The matcher's weak entry expires only once this last owner lets go, which is why right is
    // not const.
    right.reset();
    ASSERT_TRUE(weakRight.expired());
    EXPECT_EQ(matcher.sensorFor(*w3("2")), nullptr);
    EXPECT_EQ(chunk->sensorCount(), 4u);

    // The sensor of model1 still lives in the chunk, so a null result shows that the entries and
    // the chunk were both forgotten.
    matcher.assignSensorsFromMeta(nullptr);
    EXPECT_EQ(matcher.sensorFor(*model1), nullptr);
}

}  // namespace
