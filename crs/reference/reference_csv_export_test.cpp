// Writing the reference table: the exact text of a chunk with a known
// transform, the options, georeferenced errors, failures, and reading back.

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "crs/reference/reference_csv.h"
#include "crs/reference/reference_test_chunk.h"
#include "document/records/chunk_transform.h"
#include "foundation/text_mutants_test_util.h"

namespace {

matrix3d flipYZ() {
    matrix3d F;
    F(0, 0) = 1.0;
    F(1, 1) = F(2, 2) = -1.0;
    return F;
}

matrix4d pose(const matrix3d& R, const vector3d& centre) {
    matrix4d T = matrix3x3ToMatrix4x4(R);
    T(0, 3) = centre.x;
    T(1, 3) = centre.y;
    T(2, 3) = centre.z;
    return T;
}

ChunkTransform similarity(const vector3d& t, const matrix3d& R, double s) {
    ChunkTransform transform;
    transform.storedTranslation = t;
    transform.storedRotation = R;
    transform.storedScale = s;
    transform.translationSet = transform.rotationSet = transform.scaleSet = true;
    return transform;
}

matrix3d identity() {
    matrix3d I;
    identityMatrix3x3(I);
    return I;
}

std::string save(const ReferenceExportOptions& options, const std::shared_ptr<Chunk>& chunk) {
    std::ostringstream stream;
    EXPECT_TRUE(saveReferenceCsv(options, stream, chunk));
    return stream.str();
}

std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find(separator, start)) != std::string::npos; start = end + 1)
        parts.push_back(text.substr(start, end - start));
    parts.push_back(text.substr(start));
    return parts;
}

// A local chunk scaled by 2 and moved by (100, 200, 300): an aligned camera one
// unit along x whose reference is off by (-1, 1, -1) and whose angles are off
// by 350, 3 and -190 degrees; an unaligned camera; a marker whose estimate is
// its own reference; a marker and a camera with nothing.
struct KnownChunk : ReferenceTestChunk {
    KnownChunk() {
        gcp = addMarker("gcp");
        gcp->reference.location = vector3d(110, 220, 330);
        gcp->reference.locationSet = true;
        addMarker("m2");

        aligned = addCamera("/flight/IMG_1.JPG");
        aligned->setTransform(
            pose(multiplyMatrix3x3(matrixFromYawPitchRoll(350, 10, -5), flipYZ()), {1, 0, 0}));
        aligned->reference.location = vector3d(101, 201, 299);
        aligned->reference.rotation = vector3d(0, 7, 185);
        aligned->reference.locationSet = aligned->reference.rotationSet = true;

        unaligned = addCamera("C:\\data\\img\\IMG_2.JPG");
        unaligned->reference.location = vector3d(5, 6, 7);
        unaligned->reference.locationSet = true;
        unaligned->reference.enabled = false;
        addCamera("");

        chunk->setTransform(similarity({100, 200, 300}, identity(), 2.0));
    }
    std::shared_ptr<MarkerBase> gcp;
    std::shared_ptr<CameraBase> aligned, unaligned;
};

TEST(ReferenceCsvExport, ExactTextOfAKnownChunk) {
    KnownChunk t;
    const std::string expected =
        "# Label\tX/East\tY/North\tZ/Altitude\tYaw\tPitch\tRoll\tError (m)\tX error\tY error\tZ error"
        "\tError (deg)\tYaw error\tPitch error\tRoll error\tX est\tY est\tZ est\tYaw est\tPitch est\tRoll "
        "est\n"
        "gcp\t110.000000\t220.000000\t330.000000\t\t\t\t0.000000\t0.000000\t0.000000\t0.000000\t\t\t\t"
        "\t110.000000\t220.000000\t330.000000\t\t\t\n"
        "m2\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n"
        "IMG_1.JPG\t101.000000\t201.000000\t299.000000\t0.000000\t7.000000\t185.000000"
        "\t1.732051\t1.000000\t-1.000000\t1.000000\t170.320287\t-10.000000\t3.000000\t170.000000"
        "\t102.000000\t200.000000\t300.000000\t350.000000\t10.000000\t-5.000000\n"
        "IMG_2.JPG\t5.000000\t6.000000\t7.000000\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n"
        "\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\n"
        "# Total error\t\t\t\t\t\t\t1.224745\t0.707107\t0.707107\t0.707107"
        "\t170.320287\t10.000000\t3.000000\t170.000000";
    EXPECT_EQ(save(ReferenceExportOptions(), t.chunk), expected);
}

TEST(ReferenceCsvExport, OptionsShapeTheTable) {
    KnownChunk t;
    ReferenceExportOptions options;
    options.separator = "; ";
    options.precision = 2;
    options.rotation = false;
    options.estimated = false;
    t.aligned->reference.location = vector3d(12.345678, 0.001, -0.001);
    const std::string text = save(options, t.chunk);
    const std::vector<std::string> lines = split(text, '\n');
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "# Label; X/East; Y/North; Z/Altitude; Error (m); X error; Y error; Z error");
    EXPECT_EQ(lines[3], "IMG_1.JPG; 12.35; 0.00; -0.00; 371.53; 89.65; 200.00; 300.00");
    EXPECT_EQ(lines[4], "IMG_2.JPG; 5.00; 6.00; 7.00; ; ; ; ");
    // Rotation off: three empty fields before the totals, no angle totals.
    EXPECT_EQ(lines[6], "# Total error; ; ; ; 262.71; 63.40; 141.42; 212.13");

    // Errors off: no total line, the text ends with the last item's line end.
    options.errors = false;
    const std::string noErrors = save(options, t.chunk);
    ASSERT_FALSE(noErrors.empty());
    EXPECT_EQ(noErrors.back(), '\n');
    EXPECT_EQ(noErrors.find("Total"), std::string::npos);
    EXPECT_EQ(split(noErrors, '\n')[4], "IMG_2.JPG; 5.00; 6.00; 7.00");

    // Without a complete transform no item has an estimate or an error, and the
    // total line has four empty position fields and no angle fields.
    ChunkTransform partial = similarity({100, 200, 300}, identity(), 2.0);
    partial.scaleSet = false;
    t.chunk->setTransform(partial);
    const std::vector<std::string> plain = split(save(ReferenceExportOptions(), t.chunk), '\n');
    EXPECT_EQ(plain[1], "gcp\t110.000000\t220.000000\t330.000000" + std::string(17, '\t'));
    EXPECT_EQ(plain[3], "IMG_1.JPG\t12.345678\t0.001000\t-0.001000\t0.000000\t7.000000\t185.000000" +
                            std::string(14, '\t'));
    EXPECT_EQ(plain.back(), "# Total error" + std::string(10, '\t'));
}

// The fields of a row by header name.
std::string field(const std::vector<std::string>& header, const std::string& row, const std::string& name) {
    const std::vector<std::string> fields = split(row, '\t');
    for (std::size_t i = 0; i < header.size(); ++i)
        if (header[i] == name)
            return i < fields.size() ? fields[i] : std::string("<missing>");
    return "<no column>";
}

TEST(ReferenceCsvExport, GeoreferencedErrorsAreEastNorthUpMetres) {
    ReferenceTestChunk t;
    const CoordinateSystem wgs84 = CoordinateSystem::fromString("EPSG::4326");
    t.chunk->setCrs(wgs84);
    const vector3d reference(10.0, 50.0, 100.0);
    const vector3d r = wgs84.unproject(reference);
    const matrix3d atReference = rotationWithoutScale(wgs84.localFrame(r));  // rows: east, north, up
    const vector3d east(atReference(0, 0), atReference(0, 1), atReference(0, 2));
    // Internal coordinates are world coordinates moved so that the camera at
    // the internal origin lands 2 m east of its reference; angles are taken in
    // the local frame there.
    t.chunk->setTransform(similarity(r + 2.0 * east, identity(), 1.0));
    const matrix3d L = rotationWithoutScale(wgs84.localFrame(r + 2.0 * east));
    const auto camera = t.addCamera("/p/geo.jpg");
    // Turned so that its estimated angles are (40, 5, -3) in the local frame.
    camera->setTransform(
        pose(multiplyMatrix3x3(transposeMatrix3x3(L),
                               multiplyMatrix3x3(matrixFromYawPitchRoll(40, 5, -3), flipYZ())),
             {0, 0, 0}));
    camera->reference.location = reference;
    camera->reference.rotation = vector3d(41, 7, 0);
    camera->reference.locationSet = camera->reference.rotationSet = true;

    ReferenceExportOptions options;
    options.precision = 9;
    const std::vector<std::string> lines = split(save(options, t.chunk), '\n');
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "# CoordinateSystem: " + wgs84.toWkt());
    const std::vector<std::string> header = split(lines[1].substr(2), '\t');
    const std::string& row = lines[2];
    const auto number = [&](const char* name) { return std::stod(field(header, row, name)); };
    EXPECT_NEAR(number("X error"), 2.0, 1e-6);
    EXPECT_NEAR(number("Y error"), 0.0, 1e-6);
    EXPECT_NEAR(number("Z error"), 0.0, 1e-6);
    EXPECT_NEAR(number("Yaw error"), -1.0, 1e-6);
    EXPECT_NEAR(number("Pitch error"), -2.0, 1e-6);
    EXPECT_NEAR(number("Roll error"), -3.0, 1e-6);
    EXPECT_NEAR(number("Yaw est"), 40.0, 1e-6);
    const vector3d estimated = wgs84.project(r + 2.0 * east);
    EXPECT_NEAR(number("X est"), estimated.x, 1e-9);
    EXPECT_NEAR(number("Y est"), estimated.y, 1e-9);
    EXPECT_NEAR(number("Z est"), estimated.z, 1e-6);

    // With an antenna offset the estimate is the antenna: the camera moved back
    // by the offset turned into world axes.
    t.base->cameraOffset().location = vector3d(0, 0, 0.5);
    t.base->cameraOffset().locationSet = true;
    const std::vector<std::string> offsetLines = split(save(options, t.chunk), '\n');
    vector3d offset;  // the offset location in world axes through the camera's angles
    transformVector3(multiplyMatrix3x3(transposeMatrix3x3(L), matrixFromYawPitchRoll(40, 5, -3)),
                     vector3d(0, 0, 0.5), false, offset);
    const vector3d antenna = wgs84.project(r + 2.0 * east - offset);
    EXPECT_NEAR(std::stod(field(header, offsetLines[2], "Z est")), antenna.z, 1e-6);
    EXPECT_GT(std::abs(antenna.z - estimated.z), 0.1);
}

TEST(ReferenceCsvExport, MarkerPlacedOnPhotosWithoutReference) {
    ReferenceTestChunk t;
    const auto sensor = t.base->addSensorWithKey(0);
    sensor->setResolution(128, 64);
    Calibration c = initCalibration(Calibration::Frame, 128, 64);
    c.fx = c.fy = 128.0;
    sensor->setUserCalibration(c);
    const auto marker = t.addMarker("placed");
    const vector3d point(0.5, 0.25, 4.0);
    for (int i = 0; i < 2; ++i) {
        const auto camera = t.addCamera("/p/" + std::to_string(i) + ".jpg");
        camera->setSensor(sensor);
        camera->setTransform(pose(identity(), {static_cast<double>(i), 0, 0}));
        ImagePoint pixel;
        ASSERT_TRUE(camera->project({point.x, point.y, point.z, 1.0}, pixel));
        t.marker(marker)->setProjectionByKey(camera->key(), {float(pixel.u), float(pixel.v), true});
    }
    t.chunk->setTransform(similarity({10, 0, 0}, identity(), 1.0));
    const std::vector<std::string> lines = split(save(ReferenceExportOptions(), t.chunk), '\n');
    const std::vector<std::string> header = split(lines[0].substr(2), '\t');
    EXPECT_EQ(field(header, lines[1], "X/East"), "");
    EXPECT_EQ(field(header, lines[1], "Error (m)"), "");
    EXPECT_EQ(field(header, lines[1], "X est"), "10.500000");
    EXPECT_EQ(field(header, lines[1], "Z est"), "4.000000");
    EXPECT_EQ(field(header, lines[1], "Yaw est"), "");
    EXPECT_EQ(lines.back(), "# Total error" + std::string(10, '\t'));  // nothing contributed
}

struct FailingBuffer : std::streambuf {
    int overflow(int) override { return traits_type::eof(); }
};

TEST(ReferenceCsvExport, ReportsStreamsAndChunksItCannotUse) {
    KnownChunk t;
    std::ostringstream bad;
    bad.setstate(std::ios::failbit);
    EXPECT_FALSE(saveReferenceCsv(ReferenceExportOptions(), bad, t.chunk));
    std::ostringstream fine;
    EXPECT_FALSE(saveReferenceCsv(ReferenceExportOptions(), fine, nullptr));
    EXPECT_FALSE(saveReferenceCsv(ReferenceExportOptions(), fine, ReferenceTestChunk(0).chunk));
    EXPECT_TRUE(fine.str().empty());

    FailingBuffer full;  // a device that takes nothing
    std::ostream failing(&full);
    EXPECT_FALSE(saveReferenceCsv(ReferenceExportOptions(), failing, t.chunk));
}

TEST(ReferenceCsvExport, ExportThenImportKeepsTheValues) {
    KnownChunk source;
    const std::string text = save(ReferenceExportOptions(), source.chunk);

    ReferenceTestChunk target;
    const auto gcp = target.addMarker("GCP");
    const auto first = target.addCamera("/elsewhere/IMG_1.JPG");
    const auto second = target.addCamera("/elsewhere/IMG_2.JPG");
    ReferenceFormat format;
    std::istringstream stream(text);
    ASSERT_TRUE(loadReferenceCsv(format, stream, target.chunk));
    EXPECT_EQ(gcp->reference.location, source.gcp->reference.location);
    EXPECT_EQ(first->reference.location, source.aligned->reference.location);
    EXPECT_EQ(first->reference.rotation, source.aligned->reference.rotation);
    EXPECT_TRUE(first->reference.rotationSet);
    EXPECT_EQ(second->reference.location, source.unaligned->reference.location);
    EXPECT_FALSE(second->reference.rotationSet);
    EXPECT_TRUE(format.unmatchedEntries.empty());  // the photoless row has no location
}

// The export's text changed a byte, a token or a line at a time, cut, or with a number respelled,
// is refused or read to the values it says: never a row passed over or a value half read.
TEST(ReferenceCsvExport, MutantsAreRefusedOrReadAsTheyStand) {
    ReferenceExportOptions options;
    options.errors = options.estimated = false;
    const auto target = [] {
        KnownChunk t;
        for (const std::shared_ptr<CameraBase>& camera : t.chunk->cameras())
            camera->reference = CameraReference();
        for (const std::shared_ptr<MarkerBase>& marker : t.chunk->markers())
            marker->reference = MarkerReference();
        return t;
    };
    const std::string text = save(options, KnownChunk().chunk);
    const auto read = [&](const std::string& mutant) {
        KnownChunk t = target();
        text_mutants::Reading reading;
        ReferenceFormat format;
        std::istringstream in(mutant);
        testing::internal::CaptureStdout();
        reading.opened = loadReferenceCsv(format, in, t.chunk);
        testing::internal::GetCapturedStdout();
        // An entry that named no item, which the import lists, is a line about it.
        reading.saidLine = !format.unmatchedEntries.empty();
        std::ostringstream out;
        if (reading.opened && saveReferenceCsv(options, out, t.chunk))
            reading.values = out.str();
        return reading;
    };
    const text_mutants::Reading original = read(text);
    ASSERT_EQ(original.values, text);
    const char* const count = std::getenv("LUMAK_MUTANTS");
    const size_t perOperator = count && std::atoi(count) > 0 ? size_t(std::atoi(count)) : 160;
    std::vector<text_mutants::Mutant> mutants =
        text_mutants::mutantsOf(text, perOperator, text_mutants::mutantSeed());
    for (text_mutants::Mutant& mutant :
         text_mutants::structuralMutantsOf(text, perOperator, text_mutants::mutantSeed()))
        mutants.push_back(std::move(mutant));
    // The rows that give values: comment lines and rows of a label alone (an item without
    // reference data, which the export writes and the import passes over) say nothing, and a
    // text cut or joined into a comment says nothing of the rows it lost.
    const auto rowsWithValues = [](const std::string& text) {
        std::string rows;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);) {
            const size_t tab = line.find('\t');
            if (line.empty() || line[0] == '#' || tab == std::string::npos ||
                line.find_first_not_of("\t\r", tab) == std::string::npos)
                continue;
            rows += line + "\n";
        }
        return rows;
    };
    const text_mutants::Tally tally = text_mutants::tally(mutants, original, read, rowsWithValues);
    std::cout << "reference CSV: " << tally.tried << " mutants, " << tally.refused << " refused, "
              << tally.leftOut << " left out with a line, " << tally.same << " read as the original, "
              << tally.another << " read as they stand, " << tally.wrong.size() << " wrong" << std::endl;
    EXPECT_GT(tally.refused, 0u);
    std::string wrong;
    for (const std::string& how : tally.wrong)
        wrong += "  " + how + "\n";
    EXPECT_TRUE(tally.wrong.empty()) << tally.wrong.size()
                                     << " mutants opened to values the file does not hold:\n"
                                     << wrong;
}

}  // namespace
