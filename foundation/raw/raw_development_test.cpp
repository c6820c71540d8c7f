/*
 * Checks the raw development from its parts up to finished rows: scaling ranges, camera lookup and
 * curve on their own, then preparation and row output on small synthetic sensors. The sensors use
 * the default camera (pattern 0, black 128, white 4095), so expected values can be worked out by
 * hand from the span of 3967. Preparation rewrites the mosaic, so tests that need the unscaled
 * samples again copy the development first.
 */
#include "foundation/raw/raw_development.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace {

// Leaves the default colour matrix in place, which the range computation does not read.
RawCamera cameraWith(int pattern, int32_t black, int32_t white) {
    RawCamera camera;
    camera.pattern = pattern;
    camera.black = black;
    camera.white = white;
    return camera;
}

TEST(RawScaleRanges, WhiteBalanceNarrowsEachColourByItsGain) {
    struct Case {
        int pattern;
        uint16_t levels[4];   // red, first green, second green, blue
        int32_t expected[4];  // by cell position 0..3
    };
    // In the second row pattern 3 puts the second green, blue, red and first green at positions 0
    // to 3, so the same levels give the same four ranges in another order. In the last row 3967 *
    // 1 / 65535 truncates to 0 and is raised to 1.
    const Case cases[] = {
        {0, {2000, 1000, 1000, 1500}, {1983, 3967, 3967, 2644}},
        {3, {2000, 1000, 1000, 1500}, {3967, 2644, 1983, 3967}},  // G B / R G
        {0, {0, 0, 0, 0}, {3967, 3967, 3967, 3967}},              // no balance: stretch only
        // Incomplete balance (some levels 0) is ignored rather than zeroing the other ranges.
        {0, {2000, 0, 1000, 1500}, {3967, 3967, 3967, 3967}},
        // A gain so large that the range would truncate to 0 keeps one raw step.
        {0, {65535, 1, 1, 1}, {1, 3967, 3967, 3967}},
    };
    for (const Case& c : cases) {
        int32_t range[4] = {};
        ASSERT_TRUE(rawScaleRanges(cameraWith(c.pattern, 128, 4095), c.levels, range));
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(range[p], c.expected[p])
                << "pattern " << c.pattern << " red " << c.levels[0] << " p " << p;
        }
    }
}

TEST(RawScaleRanges, RefusesWhiteNotAboveBlack) {
    const uint16_t levels[4] = {0, 0, 0, 0};
    for (int32_t white : {128, 127, -5}) {
        // A computed range is at least 1, so a surviving -1 proves that nothing was written.
        int32_t range[4] = {-1, -1, -1, -1};
        EXPECT_FALSE(rawScaleRanges(cameraWith(0, 128, white), levels, range)) << white;
        EXPECT_EQ(range[0], -1);
    }
}

TEST(RawCameraForModel, TableRowsAndDefaults) {
    // An ID that is not in the table, so the struct's defaults must come back.
    const RawCamera unknown = rawCameraForModel(0x12345678);
    EXPECT_EQ(unknown.pattern, 0);
    EXPECT_EQ(unknown.black, 128);
    EXPECT_EQ(unknown.white, 4095);
    EXPECT_DOUBLE_EQ(unknown.matrix[0], 0.6347);
    EXPECT_DOUBLE_EQ(unknown.matrix[8], 0.7649);

    const RawCamera first = rawCameraForModel(0x02230000);
    EXPECT_EQ(first.pattern, 0);
    EXPECT_DOUBLE_EQ(first.matrix[0], 0.8796);
    const RawCamera greenBlue = rawCameraForModel(0x80000250);
    EXPECT_EQ(greenBlue.pattern, 3);
    EXPECT_EQ(greenBlue.black, 2047);
    EXPECT_EQ(greenBlue.white, 13600);
    EXPECT_DOUBLE_EQ(greenBlue.matrix[2], 0.0005);
    // The table's final row, which shows that the scan reaches the end.
    const RawCamera last = rawCameraForModel(0x80000355);
    EXPECT_EQ(last.black, 2048);
    EXPECT_EQ(last.white, 11222);
    EXPECT_DOUBLE_EQ(last.matrix[8], 0.6487);
}

TEST(BuildOutputCurve, EndPointsAndTheSrgbShape) {
    const std::vector<unsigned short> curve = buildOutputCurve();
    ASSERT_EQ(curve.size(), 65536u);
    EXPECT_EQ(curve[0], 0);
    // One unit of slack, since the conversion truncates and a product just under 1292 becomes
    // 1291.
    EXPECT_EQ(curve[65535], 65535);
    // Linear toe: 12.92 x below 0.00304.
    EXPECT_NEAR(curve[100], 1292, 1);
    // Linear mid-grey 0.5 is sRGB 0.7354.
    EXPECT_NEAR(curve[32768] / 65535.0, 0.7354, 5e-4);
    // Equal neighbours are allowed because the curve rises by less than one step per entry near
    // white. A drop where the linear toe meets the power segment would fail here.
    for (size_t i = 1; i < curve.size(); ++i) {
        ASSERT_LE(curve[i - 1], curve[i]) << i;
    }
}

// A flat sensor of the given size with every sample at `value`, active area the whole sensor.
RawDevelopment flatSensor(int w, int h, unsigned short value) {
    // White balance stays all zero, so each colour gets the full span, and the default pattern
    // puts red at even rows and columns.
    RawDevelopment d;
    d.sensorWidth = w;
    d.sensorHeight = h;
    d.outputWidth = w;
    d.outputHeight = h;
    d.mosaic.assign(static_cast<size_t>(w) * h, value);
    return d;
}

TEST(PrepareRawDevelopment, ScalingClipsAtBlackAndAtBlackPlusRange) {
    // R G / G B with levels red 2000, greens 1000, blue 1500: ranges 1983, 3967, 3967, 2644.
    RawDevelopment d = flatSensor(2, 2, 0);
    d.whiteBalance[0] = 2000;
    d.whiteBalance[1] = 1000;
    d.whiteBalance[2] = 1000;
    d.whiteBalance[3] = 1500;
    struct Sample {
        unsigned short raw[4];
        unsigned short scaled[4];
    };
    // Each row lists raw values by cell position with their expected scaled values. The red sample
    // 991 above black comes to 32751, just under half of 65535 because both divisions round down.
    const Sample samples[] = {
        {{0, 100, 128, 128}, {0, 0, 0, 0}},                                          // at or below black
        {{128 + 1983, 128 + 3967, 4095, 128 + 2644}, {65535, 65535, 65535, 65535}},  // at the range
        {{65535, 65535, 65535, 65535}, {65535, 65535, 65535, 65535}},                // beyond it
        // Half the red range: (floor(2^32 - 1) / 1983) * 991 >> 16.
        {{128 + 991, 128, 128, 128},
         {static_cast<unsigned short>((uint64_t(0xFFFFFFFFu / 1983) * 991) >> 16), 0, 0, 0}},
    };
    for (const Sample& s : samples) {
        // A fresh copy for each sample set, as preparation scales the mosaic in place and sets the
        // prepared flag.
        RawDevelopment t = d;
        t.mosaic.assign(s.raw, s.raw + 4);
        ASSERT_TRUE(prepareRawDevelopment(t));
        for (int p = 0; p < 4; ++p) {
            EXPECT_EQ(t.mosaic[p], s.scaled[p]) << "raw " << s.raw[p] << " at " << p;
        }
    }
}

TEST(PrepareRawDevelopment, RefusesInconsistentInputWithoutTouchingTheMosaic) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*spoil)(RawDevelopment&);
    };
    const Case cases[] = {
        {"mosaic too small", [](RawDevelopment& d) { d.mosaic.pop_back(); }},
        {"no sensor", [](RawDevelopment& d) { d.sensorWidth = 0; }},
        {"area past the right edge", [](RawDevelopment& d) { d.left = 1; }},
        {"area past the bottom", [](RawDevelopment& d) { d.outputHeight = 5; }},
        {"negative top", [](RawDevelopment& d) { d.top = -1; }},
        {"empty area", [](RawDevelopment& d) { d.outputWidth = 0; }},
        {"white at black", [](RawDevelopment& d) { d.camera.white = d.camera.black; }},
        {"white below black", [](RawDevelopment& d) { d.camera.white = 100; }},
    };
    for (const Case& c : cases) {
        RawDevelopment d = flatSensor(4, 4, 3000);
        c.spoil(d);
        // Taken after the spoiling step, which may itself shorten the mosaic, so the comparison
        // sees only what preparation did.
        const std::vector<unsigned short> before = d.mosaic;
        EXPECT_FALSE(prepareRawDevelopment(d)) << c.what;
        EXPECT_EQ(d.mosaic, before) << c.what;
        EXPECT_FALSE(d.prepared) << c.what;
        unsigned char row[12];
        // Row 0 lies below outputHeight in every case and the buffer is valid, so the refusal
        // comes from the unset prepared flag.
        EXPECT_FALSE(developRawRow(d, 0, row)) << c.what;
    }
}

TEST(DevelopRawRow, BlackAndSaturatedSensorsGiveTheCurveEnds) {
    // 0 lies below black and scales to 0; 4095 is 3967 above black, the whole range, and scales to
    // 65535 in each colour.
    for (int value : {0, 4095}) {
        RawDevelopment d = flatSensor(4, 3, static_cast<unsigned short>(value));
        ASSERT_TRUE(prepareRawDevelopment(d));
        std::vector<unsigned char> row(4 * 3);
        for (int y = 0; y < 3; ++y) {
            ASSERT_TRUE(developRawRow(d, y, row.data()));
            for (unsigned char v : row) {
                // The matrix rows sum to 1 only within rounding, so white may miss index 65535
                // slightly; the high byte is 255 all the same.
                EXPECT_EQ(v, value ? 255 : 0) << "row " << y;
            }
        }
        EXPECT_FALSE(developRawRow(d, 3, row.data()));
        EXPECT_FALSE(developRawRow(d, -1, row.data()));
    }
}

TEST(DevelopRawRow, OutOfGamutResultsClampToByteRange) {
    // Only the red photosites are lit: saturated camera red is beyond sRGB, so red clips at 255
    // while the negative green and blue results clip at 0.
    RawDevelopment d = flatSensor(6, 6, 128);
    for (int y = 0; y < 6; y += 2) {
        for (int x = 0; x < 6; x += 2) {
            // Even row and even column is the red position of pattern 0. The other samples stay at
            // black and scale to 0.
            d.mosaic[y * 6 + x] = 4095;
        }
    }
    ASSERT_TRUE(prepareRawDevelopment(d));
    // Both conditions must hold for the test to mean anything: a negative green coefficient drives
    // green below 0, and a red one above 1 drives red past full scale.
    ASSERT_LT(d.colorMatrix[3], 0);
    ASSERT_GT(d.colorMatrix[0], 1);
    unsigned char row[6 * 3];
    ASSERT_TRUE(developRawRow(d, 2, row));
    // Pixel 2 of row 2 is a lit red photosite away from the border, with only unlit green and blue
    // neighbours.
    EXPECT_EQ(row[2 * 3 + 0], 255);
    EXPECT_EQ(row[2 * 3 + 1], 0);
}

TEST(DevelopRawRow, ActiveAreaRowsAreTheMatchingSensorPixels) {
    // Varied samples so that a window shifted by a pixel would differ.
    RawDevelopment whole = flatSensor(7, 6, 0);
    for (size_t i = 0; i < whole.mosaic.size(); ++i) {
        // Values run from 128 to at most 4027, between black and white, so clipping cannot hide
        // differences between pixels.
        whole.mosaic[i] = static_cast<unsigned short>(128 + (i * 733) % 3900);
    }
    // Copied before either is prepared, so both start from the same unscaled samples. The odd top
    // also makes a colour phase counted from the window instead of the sensor show up.
    RawDevelopment window = whole;
    window.left = 2;
    window.top = 3;
    window.outputWidth = 4;
    window.outputHeight = 2;
    ASSERT_TRUE(prepareRawDevelopment(whole));
    ASSERT_TRUE(prepareRawDevelopment(window));
    for (int y = 0; y < 2; ++y) {
        unsigned char full[7 * 3];
        unsigned char part[4 * 3];
        ASSERT_TRUE(developRawRow(whole, 3 + y, full));
        ASSERT_TRUE(developRawRow(window, y, part));
        for (int i = 0; i < 4 * 3; ++i) {
            // Skips two pixels of three bytes in the full row to reach the window's first column.
            EXPECT_EQ(part[i], full[2 * 3 + i]) << "row " << y << " sample " << i;
        }
    }
    unsigned char part[4 * 3];
    // Sensor row 5 exists, but the window has only rows 0 and 1, so the limit is the active area
    // and not the sensor.
    EXPECT_FALSE(developRawRow(window, 2, part));
}

TEST(DevelopRawRow, OnePixelSensorDevelops) {
    RawDevelopment d = flatSensor(1, 1, 4095);
    ASSERT_TRUE(prepareRawDevelopment(d));
    // Starts at a value other than 255, so the check passes only if the pixel was written.
    unsigned char px[3] = {1, 1, 1};
    ASSERT_TRUE(developRawRow(d, 0, px));
    // Red is saturated, green and blue have no neighbours and stay 0.
    EXPECT_EQ(px[0], 255);
}

}  // namespace
