/*
 * Checks the document's in-memory logic with photos and calibrations built by hand, reading no
 * image file. Small helpers make the inputs: photoAt sets the properties that the group getters
 * read, frame and reportOf build calibrations whose blends are known in advance, and SignalCount
 * tallies emissions. The signals are program-wide, so a counter disconnects when it goes out of
 * scope.
 */
#include "lens/lens_document.h"

#include <gtest/gtest.h>

#include "foundation/image_properties.h"

namespace lens {
namespace {

// A focal length of 0 leaves the property out, which stands for an unknown one. Other values are
// stored as float, so 5.8 reads back as double(5.8f), not 5.8.
LensPhotoPtr photoAt(double focal, int layer = 0, int width = 4000, int height = 3000) {
    auto photo = std::make_shared<LensPhoto>();
    photo->layer = layer;
    photo->meta[kWidthKey] = TypedValue::fromInt(width);
    photo->meta[kHeightKey] = TypedValue::fromInt(height);
    if (focal != 0.0)
        photo->meta[ImageKey::FocalLength] = TypedValue::fromFloat(float(focal));
    return photo;
}

// Counts the emissions of one of the document's signals while it lives.
struct SignalCount {
    explicit SignalCount(sigslot::signal<>& signal) : connection(signal.connect([this] { ++count; })) {}
    // The signal outlives the counter; without the disconnect, a later emission would write to a
    // dead object.
    ~SignalCount() { connection.disconnect(); }
    int count = 0;
    sigslot::connection connection;
};

TEST(LensGroup, SharedPropertiesAndLabel) {
    struct Case {
        const char* what;
        std::vector<LensPhotoPtr> photos;
        int width, height;
        double focal;
        int layer;
        const char* label;
    };
    // A mismatch in one property leaves the others intact: layers 1 and 2 at 18 give layer -1 yet
    // the label "f 18", and mixed focal lengths still share 4000 by 3000.
    const Case cases[] = {
        {"empty", {}, 0, 0, 0.0, -1, "f unknown"},
        {"two focal lengths", {photoAt(18), photoAt(24)}, 4000, 3000, 0.0, 0, "f unknown"},
        {"layer 0 at 18", {photoAt(18), photoAt(18)}, 4000, 3000, 18.0, 0, "f 18"},
        {"5.8 mm", {photoAt(5.8)}, 4000, 3000, double(5.8f), 0, "f 5.8"},
        {"layer 1", {photoAt(18, 1), photoAt(18, 1)}, 4000, 3000, 18.0, 1, "f 18 [1]"},
        {"layers differ", {photoAt(18, 1), photoAt(18, 2)}, 4000, 3000, 18.0, -1, "f 18"},
        {"sizes differ", {photoAt(18, 0, 4000), photoAt(18, 0, 3000, 2000)}, 0, 0, 18.0, 0, "f 18"},
        {"no focal length, layer 2", {photoAt(0, 2)}, 4000, 3000, 0.0, 2, "f unknown [2]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LensGroup group;
        group.photos = c.photos;
        EXPECT_EQ(group.width(), c.width);
        EXPECT_EQ(group.height(), c.height);
        EXPECT_EQ(group.focalLength(), c.focal);
        EXPECT_EQ(group.layer(), c.layer);
        EXPECT_EQ(group.label(), c.label);
    }
}

TEST(LensPhoto, FileNameAndSize) {
    const struct {
        const char* path;
        const char* name;
    } cases[] = {
        {"/data/set/IMG_1.JPG", "IMG_1.JPG"},
        {"C:\\photos\\lens\\a.tif", "a.tif"},
        {"plain.png", "plain.png"},
        {"mixed/dir\\b.jpg", "b.jpg"},
    };
    for (const auto& c : cases) {
        LensPhoto photo;
        photo.path = c.path;
        EXPECT_EQ(photo.fileName(), c.name) << c.path;
    }
    // No properties at all: an absent size reads as 0.
    LensPhoto bare;
    EXPECT_EQ(bare.width(), 0);
    EXPECT_EQ(bare.height(), 0);
    EXPECT_EQ(photoAt(18, 0, 640, 480)->height(), 480);
}

TEST(LensDocument, RemovingSelectedPhotosDropsEmptyGroupsAndSignalsOnce) {
    LensDocument document;
    const LensPhotoPtr a = photoAt(18), b = photoAt(18), c = photoAt(18), lone = photoAt(55);
    document.groups.push_back(std::make_shared<LensGroup>());
    document.groups[0]->photos = {a, b, c};
    document.groups.push_back(std::make_shared<LensGroup>());
    document.groups[1]->photos = {lone};
    {
        SignalCount changed(documentChanged);
        EXPECT_FALSE(document.removeSelectedPhotos());
        EXPECT_EQ(changed.count, 0);
        a->selected = 1;
        c->selected = 1;
        lone->selected = 1;
        EXPECT_TRUE(document.removeSelectedPhotos());
        EXPECT_EQ(changed.count, 1);
    }
    ASSERT_EQ(document.groups.size(), 1u);
    // Shared pointers compare by address, so this asks for the very photo b, not an equal one.
    EXPECT_EQ(document.groups[0]->photos, std::vector<LensPhotoPtr>{b});

    // findGroup compares focal length and layer exactly.
    EXPECT_EQ(document.findGroup(18.0, 0), document.groups[0]);
    EXPECT_EQ(document.findGroup(18.0, 1), nullptr);
    EXPECT_EQ(document.findGroup(18.5, 0), nullptr);

    SignalCount reset(documentReset);
    // Gives clear a report to drop; otherwise the null check would pass regardless.
    document.report = std::make_shared<CalibrationReport>();
    document.clear();
    EXPECT_TRUE(document.groups.empty());
    EXPECT_EQ(document.report, nullptr);
    EXPECT_EQ(reset.count, 1);
}

// Each number is constant or linear in fx or k1, so halfway between two frames lies the frame of
// the averaged arguments: fy 3001 and 9001 average to 6001, which is what frame(6000, 0.1) has.
Calibration frame(double fx, double k1, uint64_t width = 4000) {
    Calibration c;
    c.width = width;
    c.height = 3000;
    c.fx = fx;
    c.fy = fx + 1.0;
    c.cx = fx / 10.0;
    c.cy = fx / 20.0;
    c.skew = 0.5;
    c.k1 = k1;
    c.k2 = 2 * k1;
    c.k3 = 3 * k1;
    c.k4 = 4 * k1;
    c.p1 = k1 / 10.0;
    c.p2 = -k1 / 10.0;
    return c;
}

// Sorted before it is returned, so index positions follow focal length, not the order given.
// Records keep the default calibrated = true.
CalibrationReport reportOf(std::vector<std::pair<double, Calibration>> entries) {
    CalibrationReport report;
    for (const auto& [focal, value] : entries) {
        CalibrationRecord record;
        record.focalLength = focal;
        record.value = value;
        report.records.push_back(record);
    }
    report.sort();
    return report;
}

// Type and size are copied, so they must be equal; blended doubles may differ by rounding, which
// EXPECT_DOUBLE_EQ allows within four units in the last place.
void expectSame(const Calibration& a, const Calibration& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_DOUBLE_EQ(a.fx, b.fx);
    EXPECT_DOUBLE_EQ(a.fy, b.fy);
    EXPECT_DOUBLE_EQ(a.cx, b.cx);
    EXPECT_DOUBLE_EQ(a.cy, b.cy);
    EXPECT_DOUBLE_EQ(a.skew, b.skew);
    EXPECT_DOUBLE_EQ(a.k1, b.k1);
    EXPECT_DOUBLE_EQ(a.k2, b.k2);
    EXPECT_DOUBLE_EQ(a.k3, b.k3);
    EXPECT_DOUBLE_EQ(a.k4, b.k4);
    EXPECT_DOUBLE_EQ(a.p1, b.p1);
    EXPECT_DOUBLE_EQ(a.p2, b.p2);
    EXPECT_DOUBLE_EQ(a.distortionLimit, b.distortionLimit);
}

TEST(CalibrationReport, CalibrationAtFocalLength) {
    const Calibration at18 = frame(3000, -0.1), at55 = frame(9000, 0.3);
    // Inserted out of order: sort puts them by focal length.
    const CalibrationReport report = reportOf({{55.0, at55}, {18.0, at18}});
    ASSERT_EQ(report.records.front().focalLength, 18.0);
    Calibration average = frame(6000, 0.1);
    const struct {
        double x;
        Calibration expected;
    } cases[] = {{10.0, at18}, {18.0, at18}, {36.5, average}, {55.0, at55}, {70.0, at55}};
    // At 36.5, t is 18.5 / 37 = 0.5. The points 10 and 70 lie outside the records and take the
    // nearest end unchanged, with no extrapolation.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        Calibration out;
        out.type = Calibration::Pinhole;
        ASSERT_TRUE(report.calibrationAt(c.x, out));
        expectSame(out, c.expected);
    }
    // Just above the lower record: the weights follow the distance.
    Calibration near18;
    // Here t is 9.25 / 37 = 0.25, so fx is 0.75 * 3000 + 0.25 * 9000 = 4500.
    ASSERT_TRUE(report.calibrationAt(18.0 + 37.0 / 4, near18));
    EXPECT_DOUBLE_EQ(near18.fx, 4500.0);

    const CalibrationReport single = reportOf({{24.0, at55}});
    Calibration out;
    ASSERT_TRUE(single.calibrationAt(5.0, out));
    expectSame(out, at55);

    CalibrationReport empty;
    Calibration untouched = frame(1, 1);
    EXPECT_FALSE(empty.calibrationAt(36.5, untouched));
    expectSame(untouched, frame(1, 1));
}

TEST(CalibrationReport, BetweenFisheyeRecordsTheResultIsAFisheyeOfTheirSize) {
    Calibration wide = frame(1000, 0.02, 1920), narrow = frame(2000, 0.06, 1920);
    wide.type = narrow.type = Calibration::Fisheye;
    wide.height = narrow.height = 1080;
    const CalibrationReport report = reportOf({{8.0, wide}, {16.0, narrow}});
    // The caller's start is the export's: a default frame calibration.
    Calibration out;
    // Halfway, k4 0.08 and 0.24 blend to 0.16, while type and size come from the record at 8,
    // since t = 0.5 counts as nearer to the lower one.
    ASSERT_TRUE(report.calibrationAt(12.0, out));
    EXPECT_EQ(out.type, Calibration::Fisheye);
    EXPECT_EQ(out.width, 1920u);
    EXPECT_EQ(out.height, 1080u);
    EXPECT_DOUBLE_EQ(out.fx, 1500.0);
    EXPECT_DOUBLE_EQ(out.k4, 4 * 0.04);
}

// A group the calibration skipped keeps a zero record: it is no calibration to blend towards or
// to hand out, whatever focal length it stands at.
TEST(CalibrationReport, SkippedRecordsTakeNoPart) {
    const Calibration at18 = frame(3000, -0.1), at55 = frame(9000, 0.3);
    CalibrationReport report = reportOf({{18.0, at18}, {35.0, Calibration()}, {55.0, at55}});
    report.records[1].calibrated = false;
    EXPECT_EQ(report.calibratedCount(), 2);
    Calibration out;
    // Were the skipped record used, 36.5 would fall between 35 and 55 with t 0.075, not halfway
    // between 18 and 55.
    ASSERT_TRUE(report.calibrationAt(36.5, out));
    expectSame(out, frame(6000, 0.1));
    // Exactly at the skipped focal length the neighbours still decide: t is 17 / 37, so fx is
    // about 5757.
    ASSERT_TRUE(report.calibrationAt(35.0, out));
    EXPECT_GT(out.fx, 3000.0);

    // Records exist but none is calibrated, which must end like an empty report.
    CalibrationReport onlySkipped = reportOf({{35.0, Calibration()}});
    onlySkipped.records[0].calibrated = false;
    Calibration untouched = frame(1, 1);
    EXPECT_FALSE(onlySkipped.calibrationAt(35.0, untouched));
    expectSame(untouched, frame(1, 1));
    EXPECT_EQ(onlySkipped.calibratedCount(), 0);
}

}  // namespace
}  // namespace lens
