// Loading and saving a group's calibration: the XML and the outside formats through the file
// work below the file dialogs, the size checks and the failures that must not pass as success.
#include "gui/dialogs/calibration/calibration_files.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QTemporaryDir>

#include "camera/australis_file.h"
#include "project/calibration_xml.h"

namespace {

using calibration_files::Format;
using calibration_files::Result;

// Sets only size and label. Pixel size is left alone, so saves that need it fall back to the
// default pitch.
SensorRecord group(uint64_t width, uint64_t height) {
    SensorRecord record;
    record.width = width;
    record.height = height;
    record.label = "Body A";
    return record;
}

// Gives the two focal lengths, the two centre coordinates and the distortion terms different
// values, so that a reader or writer swapping two of them is noticed.
Calibration frame6000() {
    Calibration c = initCalibration(Calibration::Frame, 6000, 4000);
    c.fx = 8333.25;
    c.fy = 8331.5;
    c.cx = 3010.5;
    c.cy = 1995.25;
    c.k1 = -0.05;
    c.k2 = 0.01;
    c.p1 = 1e-4;
    c.p2 = -2e-4;
    return c;
}

// Calls the XML writer directly rather than saveCalibration, so a load test can get files whose
// size or type does not suit the group. The stream is local and closes on return, before the path
// is opened for loading.
std::string writeXml(const QTemporaryDir& dir, const char* name, const Calibration& c) {
    const std::string path = dir.filePath(name).toStdString();
    std::ofstream file(path, std::ios::binary);
    EXPECT_TRUE(writeCalibrationXml(file, c));
    return path;
}

// Returns the raw bytes. A missing file gives an empty string, so compare against known non-empty
// text to prove that a file survived.
std::string readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(CalibrationFiles, XmlRoundTripKeepsEveryParameter) {
    QTemporaryDir dir;
    const std::string path = dir.filePath("c.xml").toStdString();
    const Calibration c = frame6000();
    ASSERT_EQ(calibration_files::saveCalibration(path, Format::Xml, group(6000, 4000), c), Result::Ok);
    // The temporary file must be gone once the rename has moved it onto the target.
    EXPECT_FALSE(std::filesystem::exists(path + ".part"));
    Calibration read;
    ASSERT_EQ(calibration_files::loadCalibration(path, Format::Xml, group(6000, 4000), read), Result::Ok);
    EXPECT_EQ(read.width, 6000u);
    EXPECT_EQ(read.height, 4000u);
    // The first element spells out std::pair so that the list's type can be deduced; the bare
    // braces after it convert to the same type.
    for (auto [a, b] : {std::pair{read.fx, c.fx},
                        {read.fy, c.fy},
                        {read.cx, c.cx},
                        {read.cy, c.cy},
                        {read.k1, c.k1},
                        {read.k2, c.k2},
                        {read.p1, c.p1},
                        {read.p2, c.p2}})
        EXPECT_DOUBLE_EQ(a, b);
}

TEST(CalibrationFiles, LoadChecksTypeAndSize) {
    QTemporaryDir dir;
    Calibration sized0 = frame6000();
    // Only the size is cleared, so this case shows the group's 6000 x 4000 being filled in.
    sized0.width = sized0.height = 0;
    Calibration small = initCalibration(Calibration::Frame, 4000, 3000);
    small.fx = small.fy = 3000;
    // Has the group's own size, so the type check alone can reject it.
    Calibration spherical = initCalibration(Calibration::Spherical, 6000, 4000);
    spherical.fx = spherical.fy = 950;
    struct Case {
        const char* name;
        Calibration calibration;
        Result expected;
    } cases[] = {
        {"zero.xml", sized0, Result::Ok},
        {"small.xml", small, Result::SizeMismatch},
        {"spherical.xml", spherical, Result::CantLoad},
    };
    for (const Case& c : cases) {
        const std::string path = writeXml(dir, c.name, c.calibration);
        Calibration read;
        // A marker value: if a rejected file leaked into the caller's object, fx would become 3000
        // or 950 instead of staying 7.
        read.fx = 7;
        EXPECT_EQ(calibration_files::loadCalibration(path, Format::Xml, group(6000, 4000), read), c.expected)
            << c.name;
        if (c.expected == Result::Ok) {
            EXPECT_EQ(read.width, 6000u);
            EXPECT_EQ(read.height, 4000u);
        } else {
            EXPECT_EQ(read.fx, 7) << c.name << ": a failed load must leave the caller's calibration";
        }
    }
    Calibration read;
    EXPECT_EQ(calibration_files::loadCalibration(dir.filePath("missing.xml").toStdString(), Format::Xml,
                                                 group(6000, 4000), read),
              Result::CantLoad);
    // With no translator installed, translate returns the source text, so the messages can be
    // compared literally.
    EXPECT_EQ(calibration_files::messageOf(Result::CantLoad), "Can't load calibration");
    EXPECT_EQ(calibration_files::messageOf(Result::SizeMismatch), "Image size mismatch");
    EXPECT_EQ(calibration_files::messageOf(Result::CantSave), "Can't save calibration");
}

TEST(CalibrationFiles, FilterAloneTellsTheTwoTextFormatsApart) {
    const QStringList filters = calibration_files::filters();
    // An assertion rather than an expectation, because the indexing below needs the entries to
    // exist.
    ASSERT_EQ(filters.size(), 5);
    EXPECT_EQ(filters[0], "Lumakorde Calibration (*.xml)");
    // Entries 1 and 3 both end in *.txt, so the extension cannot decide between them; the position
    // of the full text does.
    EXPECT_EQ(calibration_files::formatOfFilter(filters[1]), Format::Australis);
    EXPECT_EQ(calibration_files::formatOfFilter(filters[3]), Format::CalibCam);
    EXPECT_EQ(calibration_files::formatOfFilter("CalCam Camera Calibration (*.cal)"), Format::CalCam);

    QTemporaryDir dir;
    const std::string path = dir.filePath("camera.txt").toStdString();
    ASSERT_EQ(calibration_files::saveCalibration(path, Format::Australis, group(6000, 4000), frame6000()),
              Result::Ok);
    Calibration asAustralis, asCalibCam;
    EXPECT_EQ(calibration_files::loadCalibration(path, Format::Australis, group(6000, 4000), asAustralis),
              Result::Ok);
    // Accepts any failure. Whether the reader rejects the text or the size check does is not fixed
    // here; what counts is that an Australis file never passes as CalibCam.
    EXPECT_NE(calibration_files::loadCalibration(path, Format::CalibCam, group(6000, 4000), asCalibCam),
              Result::Ok);
}

TEST(CalibrationFiles, DefaultPixelPitchSpreadsA35mmFrameOverTheDiagonal) {
    // 6000 squared plus 4000 squared is 52,000,000; 1872 over that is 0.000036, whose root is
    // 0.0060.
    EXPECT_DOUBLE_EQ(calibration_files::defaultPixelPitch(6000, 4000), std::sqrt(1872.0 / 52000000.0));
    EXPECT_NEAR(calibration_files::defaultPixelPitch(6000, 4000), 0.0060, 1e-4);
    // A group without pixel size writes that pitch into its Australis file.
    QTemporaryDir dir;
    const std::string path = dir.filePath("a.txt").toStdString();
    ASSERT_EQ(calibration_files::saveCalibration(path, Format::Australis, group(6000, 4000), frame6000()),
              Result::Ok);
    std::ifstream file(path);
    AustralisCamera camera;
    ASSERT_TRUE(readAustralis(file, camera));
    // The loose tolerance leaves room for the digits the file keeps, while the next check is tight
    // because width and height come from one pitch and should be written alike.
    EXPECT_NEAR(camera.pixelWidth, std::sqrt(1872.0 / 52000000.0), 1e-4);
    EXPECT_NEAR(camera.pixelHeight, camera.pixelWidth, 1e-12);
}

TEST(CalibrationFiles, EachOutsideFormatReadsBackWhatItWrote) {
    QTemporaryDir dir;
    Calibration plain = frame6000();
    // Without distortion terms, an error can only come from the focal lengths, the centre or the
    // printed digits.
    plain.k1 = plain.k2 = plain.p1 = plain.p2 = 0;
    // The formats print a fixed number of digits and their models are fitted to one another over
    // a pixel grid: the read-back agrees to the files' precision, with and without distortion.
    struct Case {
        Calibration calibration;
        double parameterTolerance;
        double pixelTolerance;
    } cases[] = {{plain, 1e-5, 0.05}, {frame6000(), 1e-5, 0.05}};
    for (const Case& k : cases)
        for (Format format : {Format::Australis, Format::PhotoModeler, Format::CalibCam, Format::CalCam}) {
            const Calibration& c = k.calibration;
            // Names run from f1 to f4 with no extension, as the format is passed in and never
            // taken from the path. The second case reuses them, so its saves also replace existing
            // files.
            const std::string path = dir.filePath(QString("f%1").arg(int(format))).toStdString();
            ASSERT_EQ(calibration_files::saveCalibration(path, format, group(6000, 4000), c), Result::Ok);
            Calibration read;
            ASSERT_EQ(calibration_files::loadCalibration(path, format, group(6000, 4000), read), Result::Ok);
            EXPECT_EQ(read.type, Calibration::Frame);
            for (auto [a, b] : {std::pair{read.fx, c.fx}, {read.fy, c.fy}, {read.cx, c.cx}, {read.cy, c.cy}})
                EXPECT_NEAR(a / b, 1, k.parameterTolerance) << int(format);
            double worst = 0;
            // Nine directions, from the axis out to 0.3 and 0.2. At 0.3 the offset is about 2500
            // pixels before distortion, far enough out for the distortion terms to matter.
            for (double x : {-0.3, 0.0, 0.3})
                for (double y : {-0.2, 0.0, 0.2}) {
                    const ImagePoint p = c.project(x, y, 1), q = read.project(x, y, 1);
                    // Compares where points land instead of the coefficients, since a refitted
                    // model may hold different coefficients for nearly the same mapping. The
                    // largest distance over the grid is kept.
                    worst = std::max(worst, std::hypot(p.u - q.u, p.v - q.v));
                }
            EXPECT_LT(worst, k.pixelTolerance) << int(format);
        }
}

TEST(CalibrationFiles, FailedSavesReportFailureAndLeaveTheTarget) {
    QTemporaryDir dir;
    const std::string existing = dir.filePath("kept.cal").toStdString();
    // The unnamed stream is destroyed at the end of the statement, so the text is on disk before
    // the save is tried.
    std::ofstream(existing) << "old";
    Calibration zeroFocal = frame6000();
    // One zero focal length is enough for the CalCam branch to refuse. That happens while the text
    // is still being built in memory, before any file is opened.
    zeroFocal.fx = 0;
    EXPECT_EQ(calibration_files::saveCalibration(existing, Format::CalCam, group(6000, 4000), zeroFocal),
              Result::CantSave);
    EXPECT_EQ(readFile(existing), "old");
    // The parent folders do not exist, so this failure comes from opening the temporary file,
    // after a conversion that succeeded.
    const std::string unwritable = dir.filePath("no/such/folder/c.xml").toStdString();
    EXPECT_EQ(calibration_files::saveCalibration(unwritable, Format::Xml, group(6000, 4000), frame6000()),
              Result::CantSave);
}

}  // namespace
