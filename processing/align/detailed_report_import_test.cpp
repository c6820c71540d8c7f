#include "processing/align/detailed_report_import.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "processing/align/synthetic_chunk.h"

namespace {

// The 34 fields of a report line: name, latitude, longitude, height, omega, phi, kappa, image
// height and width, f, ox, oy, k1, k2, t1, t2, m, a; the unused columns hold filler.
struct ReportLine {
    std::string name = "IMG_0001";
    double latitude = 47.5, longitude = 8.25, height = 600.0;
    double omega = 0, phi = 0, kappa = 0;
    int height_px = 1000, width_px = 1000;
    double f = 1200, ox = 3, oy = -2, k1 = 0, k2 = 0, t1 = 0, t2 = 0, m = 0, a = 0;

    std::vector<std::string> fields() const {
        std::vector<std::string> out(34, "7");
        auto put = [&out](int column, double value) {
            std::ostringstream text;
            text.precision(17);
            text << value;
            out[column] = text.str();
        };
        out[0] = name;
        out[20] = "text";
        put(8, latitude);
        put(9, longitude);
        put(10, height);
        put(14, omega);
        put(15, phi);
        put(16, kappa);
        put(22, height_px);
        put(23, width_px);
        put(24, f);
        put(25, ox);
        put(26, oy);
        put(27, k1);
        put(28, k2);
        put(29, t1);
        put(30, t2);
        put(31, m);
        put(32, a);
        return out;
    }

    static std::string join(const std::vector<std::string>& fields) {
        std::string line;
        for (std::size_t i = 0; i < fields.size(); ++i)
            line += (i ? "\t" : "") + fields[i];
        return line;
    }

    std::string text() const { return join(fields()); }
};

const std::string kHeader = "Detailed report\nline 2\nline 3\n\nline 5\n";

DetailedReportRecord recordOf(const ReportLine& line) {
    std::istringstream in(kHeader + line.text());
    return readDetailedReport(in).begin()->second;
}

TEST(DetailedReportImport, ReadsLinesFieldsAndNames) {
    ReportLine first;
    first.f = 1000;
    ReportLine replaced = first;
    replaced.f = 1111;  // the same name later replaces the earlier record
    ReportLine trailingTab;
    trailingTab.name = "tab";
    ReportLine shortLine;
    shortLine.name = "short";
    std::vector<std::string> shortFields = shortLine.fields();
    shortFields.pop_back();  // 33 fields
    std::vector<std::string> emptyInside = ReportLine{}.fields();
    emptyInside[0] = "empty";
    emptyInside[21] = "";  // an empty field between two tabs counts ...
    ReportLine padded;
    padded.name = "padded";
    std::vector<std::string> paddedFields = padded.fields();
    paddedFields[24] = "950   ";  // trailing spaces go
    paddedFields[27] = "x0.5";    // no leading number reads as 0
    paddedFields[23] = "1000.7";  // an int column reads its leading integer
    ReportLine inHeader;
    inHeader.name = "header";

    const std::string file = inHeader.text() + "\r\n2\r3\n\r4\n5\n" + "# " + ReportLine{}.text() + "\n\n" +
                             first.text() + "\r" + replaced.text() + "\n" + trailingTab.text() + "\t\n" +
                             ReportLine::join(shortFields) + "\n" + ReportLine::join(shortFields) + "\t\n" +
                             ReportLine::join(emptyInside) + "\n" + ReportLine::join(paddedFields);
    std::istringstream in(file);
    const auto records = readDetailedReport(in);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records.count("header"), 0u);
    EXPECT_EQ(records.count("short"), 0u);  // 33 fields, also with a trailing tab
    EXPECT_EQ(records.at("IMG_0001").f, 1111.0);
    EXPECT_EQ(records.at("IMG_0001").latitude, 47.5);
    EXPECT_EQ(records.at("IMG_0001").longitude, 8.25);
    EXPECT_EQ(records.at("IMG_0001").oy, -2.0);
    EXPECT_EQ(records.at("tab").imageWidth, 1000);
    EXPECT_EQ(records.count("empty"), 1u);
    const DetailedReportRecord& p = records.at("padded");
    EXPECT_EQ(p.f, 950.0);
    EXPECT_EQ(p.k1, 0.0);
    EXPECT_EQ(p.imageWidth, 1000);

    // ... but a trailing tab after 33 fields adds none.
    std::vector<std::string> thirtyThree = ReportLine{}.fields();
    thirtyThree.pop_back();
    std::istringstream trailing(kHeader + ReportLine::join(thirtyThree) + "\t");
    EXPECT_TRUE(readDetailedReport(trailing).empty());
    std::istringstream onlyFive(first.text() + "\n" + first.text() + "\n3\n4\n" + first.text() + "\n");
    EXPECT_TRUE(readDetailedReport(onlyFive).empty());
}

DetailedReportRecord record(double f, double m, double a, double k1 = 0, double t1 = 0) {
    DetailedReportRecord r;
    r.imageWidth = 4000;
    r.imageHeight = 3000;
    r.f = f;
    r.ox = 12;
    r.oy = -7;
    r.m = m;
    r.a = a;
    r.k1 = k1;
    r.k2 = -k1 / 3;
    r.t1 = t1;
    r.t2 = -t1;
    return r;
}

TEST(DetailedReportImport, CalibrationConversion) {
    // m = 0: K is the plain camera matrix, R the identity, and the conversion exact even with
    // distortion.
    const DetailedReportRecord plain = record(3500, 0, 0.3, 0.05, 1e-3);
    const Calibration c = convertImportedCalibration(plain);
    EXPECT_EQ(c.type, Calibration::Frame);
    EXPECT_EQ(c.width, 4000u);
    EXPECT_EQ(c.height, 3000u);
    EXPECT_NEAR(c.fx, 3500, 1e-9);
    EXPECT_NEAR(c.fy, 3500, 1e-9);
    EXPECT_NEAR(c.skew, 0, 1e-9);
    EXPECT_NEAR(c.cx, 2012, 1e-9);
    EXPECT_NEAR(c.cy, 1493, 1e-9);
    EXPECT_EQ(c.k1, 0.05);
    EXPECT_EQ(c.p1, 1e-3);
    EXPECT_EQ(c.p2, -1e-3);
    EXPECT_EQ(c.k3, 0.0);
    EXPECT_EQ(c.distortionLimit, 1e9);
    const ConversionError exact = conversionError(plain, c);
    EXPECT_LT(exact.mean, 1e-9);
    EXPECT_LT(exact.max, 1e-9);

    // Affinity: K·R gives back A, K has a positive diagonal ending in 1, R is a proper rotation
    // about the optical axis; without distortion the conversion is still exact, with it not.
    for (const double a : {0.4, -1.2, 2.0}) {
        const DetailedReportRecord r = record(3500, 0.01, a);
        matrix3d K, R;
        r.cameraMatrices(K, R);
        const matrix3d A = multiplyMatrix3x3(K, R);
        const double u = 0.01 * std::cos(2 * a), v = 0.01 * std::sin(2 * a);
        const double expected[9] = {3500 * (1 + u), 3500 * v, 2012, 3500 * v, 3500 * (1 - u), 1493, 0, 0, 1};
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(A[i], expected[i], 1e-9) << a << ' ' << i;
        EXPECT_GT(K(0, 0), 0);
        EXPECT_GT(K(1, 1), 0);
        EXPECT_NEAR(K(2, 2), 1, 1e-12);
        matrix3d adjugate;
        EXPECT_NEAR(adjugateMatrix3x3(R, adjugate), 1, 1e-12);
        EXPECT_NEAR(R(2, 2), 1, 1e-12);
        EXPECT_LT(conversionError(r, convertImportedCalibration(r)).max, 1e-8);
        const DetailedReportRecord distorted = record(3500, 0.01, a, 0.05, 1e-3);
        const ConversionError error = conversionError(distorted, convertImportedCalibration(distorted));
        EXPECT_GT(error.max, 0.01) << a;
        EXPECT_GT(error.max, error.mean);
    }
}

struct ReportScene : SyntheticChunk {
    // The cameras' sensor comes from the chunk, so that the chunk's own sensor keys stay free;
    // the fixture's first sensor is left unused.
    ReportScene() {
        sensor = chunk->addSensorWithKey(10);
        sensor->setResolution(1000, 1000);
    }

    std::shared_ptr<CameraBase> add(const std::string& label) {
        const auto camera = addCamera("", label);
        camera->setSensor(sensor);
        return camera;
    }

    bool import(const std::string& lines, std::string* log = nullptr) {
        std::istringstream in(kHeader + lines);
        testing::internal::CaptureStdout();
        const bool ok = importDetailedReport(chunk, in);
        const std::string out = testing::internal::GetCapturedStdout();
        if (log)
            *log = out;
        return ok;
    }
};

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(DetailedReportImport, CamerasSensorsAndReferences) {
    ReportScene scene;
    const auto first = scene.add("IMG_0001.JPG");
    const auto second = scene.add("IMG_0002.JPG");
    const auto third = scene.add("IMG_0003.tif");
    const auto dotOnly = scene.add(".JPG");  // matches the empty name
    const auto wrongSize = scene.add("IMG_0005.JPG");
    const auto unnamed = scene.add("IMG_0009.JPG");
    const auto oldSensor = scene.sensor;
    wrongSize->setSensor(scene.chunk->addSensorWithKey(5));
    wrongSize->sensor()->setResolution(1000, 999);
    scene.chunk->frameBase()->cameraOffset().locationSet = true;
    scene.chunk->frameBase()->cameraOffset().rotationSet = true;

    ReportLine l1;
    l1.omega = 2.0;
    l1.phi = -3.0;
    l1.kappa = 40.0;
    ReportLine l2 = l1;
    l2.name = "IMG_0002";
    l2.latitude = 47.501;
    ReportLine l3 = l1;
    l3.name = "IMG_0003";
    l3.m = 0.002;
    l3.a = 0.7;
    ReportLine l4 = l1;
    l4.name = "";
    ReportLine l5 = l1;
    l5.name = "IMG_0005";
    std::string log;
    ASSERT_TRUE(scene.import(
        l1.text() + "\n" + l2.text() + "\n" + l3.text() + "\n" + l4.text() + "\n" + l5.text() + "\n", &log));

    // Equal calibrations share a sensor with one log line; the affine one gets its own.
    EXPECT_EQ(first->sensor(), second->sensor());
    EXPECT_EQ(first->sensor(), dotOnly->sensor());
    EXPECT_NE(first->sensor(), third->sensor());
    EXPECT_EQ(count(log, "Calibration converted, mean error = "), 2u) << log;
    EXPECT_EQ(count(log, " pix, max error = "), 2u);
    EXPECT_EQ(first->sensor()->label(), "Sensor 1");
    EXPECT_EQ(third->sensor()->label(), "Sensor 2");
    EXPECT_TRUE(first->sensor()->calibrationSet);
    EXPECT_TRUE(first->sensor()->userCalibrationSet);
    EXPECT_EQ(first->sensor()->userCalibration, convertImportedCalibration(recordOf(l1)));
    // The camera of another size and the one the report does not name are left alone; the
    // scene's sensor, still used by the unnamed camera, stays.
    EXPECT_FALSE(wrongSize->aligned());
    EXPECT_EQ(wrongSize->sensor()->key(), 5);
    EXPECT_FALSE(unnamed->aligned());
    EXPECT_EQ(unnamed->sensor(), oldSensor);
    EXPECT_EQ(scene.chunk->sensors().size(), 4u);

    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    EXPECT_EQ(scene.chunk->crs().authority(), "EPSG::4326");
    EXPECT_FALSE(scene.chunk->frameBase()->cameraOffset().locationSet);
    EXPECT_FALSE(scene.chunk->frameBase()->cameraOffset().rotationSet);
    const vector3d P = wgs84.unproject({8.25, 47.5, 600.0});
    const matrix3d L = rotationWithoutScale(wgs84.localFrame(P));
    for (const auto& camera : {first, third}) {
        ASSERT_TRUE(camera->aligned());
        const matrix4d& T = camera->transform();
        for (int r = 0; r < 3; ++r)
            EXPECT_NEAR(T(r, 3), P[r], 1e-6);
        EXPECT_TRUE(camera->reference.locationSet);
        EXPECT_EQ(camera->reference.location.x, 8.25);
        EXPECT_EQ(camera->reference.location.y, 47.5);
        EXPECT_EQ(camera->reference.location.z, 600.0);
        // Expressed in the local frame, the camera's rotation is omega, phi, kappa turned by the
        // calibration's R about the optical axis.
        matrix3d K, R;
        recordOf(camera == first ? l1 : l3).cameraMatrices(K, R);
        const matrix3d local = multiplyMatrix3x3(L, rotationWithoutScale(T));
        const matrix3d expected =
            multiplyMatrix3x3(matrixFromOmegaPhiKappa(2.0, -3.0, 40.0), transposeMatrix3x3(R));
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(local[i], expected[i], 1e-9) << i;
        // The reference angles describe the same camera: yaw, pitch, roll with the camera looking
        // down +z.
        ASSERT_TRUE(camera->reference.rotationSet);
        const vector3d& ypr = camera->reference.rotation;
        const matrix3d fromAngles = multiplyMatrix3x3(matrixFromYawPitchRoll(ypr.x, ypr.y, ypr.z),
                                                      matrixFromYawPitchRoll(0.0, 180.0, 0.0));
        for (int i = 0; i < 9; ++i)
            EXPECT_NEAR(fromAngles[i], local[i], 1e-9) << i;
    }
    EXPECT_NE(third->reference.rotation.x, first->reference.rotation.x);
}

TEST(DetailedReportImport, ShortFileStillSetsTheSystemAndDropsUnusedSensors) {
    ReportScene scene;
    const auto camera = scene.add("IMG_0001.JPG");
    scene.chunk->addSensorWithKey(9);
    std::string log;
    ASSERT_TRUE(scene.import("", &log));
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(camera->aligned());
    EXPECT_EQ(scene.chunk->crs().authority(), "EPSG::4326");
    ASSERT_EQ(scene.chunk->sensors().size(), 1u);
    EXPECT_EQ(scene.chunk->sensors()[0], scene.sensor);

    std::istringstream in("");
    EXPECT_FALSE(importDetailedReport(nullptr, in));
    EXPECT_FALSE(importDetailedReport(Chunk::create(), in));
}

}  // namespace
