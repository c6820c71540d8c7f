#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "document/temp_folder_test_util.h"
#include "foundation/image_properties.h"
#include "foundation/output_tap.h"
#include "foundation/project_lock.h"
#include "lens/lens_document.h"
#include "project/xml_member_test_util.h"
#include "project/xml_mutants_test_util.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace lens {
namespace {

struct SignalCount {
    explicit SignalCount(sigslot::signal<>& signal) : connection(signal.connect([this] { ++count; })) {}
    ~SignalCount() { connection.disconnect(); }
    int count = 0;
    sigslot::connection connection;
};

class LensProjectFile : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        std::filesystem::create_directories(dir_ / "photos");
        std::filesystem::create_directories(dir_ / "projects");
    }

    std::string docXml(const std::string& archive) {
        ZipReader zip;
        std::string text;
        EXPECT_TRUE(zip.openArchive(archive));
        EXPECT_TRUE(zip.open("doc.xml") && zip.readString(text, zip.entrySize("doc.xml")));
        return text;
    }

    // An archive holding the members given.
    void writeArchive(const std::string& archive,
                      const std::vector<std::pair<std::string, std::string>>& members) {
        ZipWriter zip;
        ASSERT_TRUE(zip.open(archive));
        for (const auto& [name, text] : members)
            ASSERT_TRUE(zip.beginEntry(name, true) && zip.writeString(text));
        ASSERT_TRUE(zip.close());
    }
};

Calibration fitted(double fx, int32_t type, uint64_t width, uint64_t height) {
    Calibration c;
    c.type = type;
    c.width = width;
    c.height = height;
    c.fx = fx;
    c.fy = fx * 1.001;
    c.cx = width / 2.0 + 0.123456789012345;
    c.cy = height / 2.0 - 1.0 / 3.0;
    c.skew = 1e-7;
    c.k1 = -0.0123456789;
    c.k2 = 0.00234;
    c.k3 = -1.5e-5;
    c.k4 = type == Calibration::Fisheye ? 3.25e-6 : 0.0;
    c.p1 = 1e-4;
    c.p2 = -2e-4;
    return c;
}

LensPhotoPtr photo(const std::string& path, int width, int height, float focal) {
    auto p = std::make_shared<LensPhoto>();
    p->path = path;
    p->meta[kWidthKey] = TypedValue::fromInt(width);
    p->meta[kHeightKey] = TypedValue::fromInt(height);
    if (focal != 0.0f)
        p->meta[ImageKey::FocalLength] = TypedValue::fromFloat(focal);
    return p;
}

void expectSameCalibration(const Calibration& a, const Calibration& b) {
    EXPECT_EQ(a.type, b.type);
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    for (auto field : {&Calibration::fx, &Calibration::fy, &Calibration::cx, &Calibration::cy,
                       &Calibration::skew, &Calibration::k1, &Calibration::k2, &Calibration::k3,
                       &Calibration::k4, &Calibration::p1, &Calibration::p2})
        EXPECT_EQ(a.*field, b.*field);
}

TEST_F(LensProjectFile, RoundTripKeepsGroupsPhotosCornersPosesCalibrationsAndReport) {
    const std::string photos = (dir_ / "photos").string();
    LensDocument document;
    auto first = std::make_shared<LensGroup>();
    first->photos = {photo(photos + "/b.jpg", 4000, 3000, 18.0f),
                     photo(photos + "/a.jpg", 4000, 3000, 18.0f)};
    LensPhoto& a = *first->photos[0];
    a.meta[ImageKey::Make] = TypedValue::fromString("Maker");
    a.meta[ImageKey::Model] = TypedValue::fromString("Model X");
    a.meta[ImageKey::DateTime] = TypedValue::fromString("2026:01:02 03:04:05");
    a.meta[ImageKey::ExposureTime] = TypedValue::fromFloat(0.004f);
    a.meta[ImageKey::FNumber] = TypedValue::fromFloat(5.6f);
    a.meta[ImageKey::Orientation] = TypedValue::fromInt(6);
    a.meta[ImageKey::ISOSpeedRatings] = TypedValue::fromInt(200);
    a.meta[ImageKey::FocalLengthIn35mmFilm] = TypedValue::fromFloat(28.0f);
    // Stated per inch: stored per millimetre.
    a.meta[ImageKey::FocalPlaneXResolution] = TypedValue::fromFloat(2540.0f);
    a.meta[ImageKey::FocalPlaneYResolution] = TypedValue::fromFloat(5080.0f);
    a.meta[ImageKey::FocalPlaneResolutionUnit] = TypedValue::fromInt(2);
    a.corners = {{{0, 0, 0}, {12.3456, 7.899}, true}, {{1, -1, 0}, {-0.004, 1999.996}, false}};
    for (int i = 0; i < 16; ++i)
        a.transform[i] = (i % 5 == 0 ? 1.0 : 0.0) + i * 1e-3 / 7.0;
    a.calibration = fitted(3200.5, Calibration::Frame, 4000, 3000);

    auto layered = std::make_shared<LensGroup>();
    layered->photos = {photo(photos + "/multi.mpo", 1920, 1080, 0.0f)};
    layered->photos[0]->layer = 1;
    layered->photos[0]->calibration = fitted(700.25, Calibration::Fisheye, 1920, 1080);
    // Far from the project: an absolute path stays reachable through its relative form too.
    auto elsewhere = std::make_shared<LensGroup>();
    elsewhere->photos = {photo("/opt/lens/elsewhere.tif", 640, 480, 8.0f)};
    document.groups = {first, layered, std::make_shared<LensGroup>(), elsewhere};

    auto report = std::make_shared<CalibrationReport>();
    CalibrationRecord frameRecord;
    frameRecord.width = 4000;
    frameRecord.height = 3000;
    frameRecord.focalLength = 18.0;
    frameRecord.value = fitted(3200.5, Calibration::Frame, 4000, 3000);
    frameRecord.error = fitted(0.5, Calibration::Frame, 4000, 3000);
    frameRecord.noBoard = {"c.jpg: no corner in the photo",
                           "d <&\"'>.jpg: can't load image: the file cannot be opened"};
    CalibrationRecord fisheyeRecord = frameRecord;
    fisheyeRecord.noBoard.clear();
    fisheyeRecord.focalLength = 5.8;
    fisheyeRecord.width = 1920;
    fisheyeRecord.height = 1080;
    fisheyeRecord.value = fitted(700.25, Calibration::Fisheye, 1920, 1080);
    fisheyeRecord.error = fitted(0.25, Calibration::Frame, 1920, 1080);
    CalibrationRecord unfitted = frameRecord;
    unfitted.focalLength = 35.0;
    unfitted.value.fy = 0.0;
    // A group the calibration skipped: whatever its values, it comes back as no record.
    CalibrationRecord skipped = frameRecord;
    skipped.focalLength = 50.0;
    skipped.calibrated = false;
    report->records = {frameRecord, fisheyeRecord, unfitted, skipped};
    document.report = report;

    const std::string project = (dir_ / "projects" / "calib.lnz").string();
    ASSERT_TRUE(document.save(project));
    const std::string xml = docXml(project);
    EXPECT_NE(xml.find("<document version=\"0.4.0\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<location path=\"../photos/b.jpg\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<location path=\"../photos/multi.mpo\" layer=\"1\"/>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<meta name=\"fplane_xres\" value=\"100\"/>"), std::string::npos) << xml;
    // Corners as they were found: the shortest text that reads back as the same double.
    EXPECT_NE(xml.find("<corner img_x=\"12.3456\" img_y=\"7.899\" obj_x=\"0\" obj_y=\"0\" valid=\"true\"/>"),
              std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<fx>3.2005000000000000e+003</fx>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<record width=\"1920\" height=\"1080\" flength=\"5.8\" type=\"2\">"),
              std::string::npos)
        << xml;
    // The photo without a focal length has none in the file.
    EXPECT_EQ(xml.find("flength\" value=\"0\""), std::string::npos) << xml;

    LensDocument loaded;
    SignalCount reset(documentReset);
    SignalCount changed(documentChanged);
    ASSERT_TRUE(loaded.load(project));
    EXPECT_EQ(reset.count, 1);
    EXPECT_EQ(changed.count, 0);
    ASSERT_EQ(loaded.groups.size(), 4u);
    ASSERT_EQ(loaded.groups[0]->photos.size(), 2u);
    EXPECT_TRUE(loaded.groups[2]->photos.empty());
    const LensPhoto& b = *loaded.groups[0]->photos[0];
    EXPECT_EQ(b.path, photos + "/b.jpg");
    EXPECT_EQ(loaded.groups[0]->photos[1]->path, photos + "/a.jpg");
    EXPECT_EQ(loaded.groups[3]->photos[0]->path, "/opt/lens/elsewhere.tif");
    EXPECT_EQ(loaded.groups[0]->label(), "f 18");
    EXPECT_EQ(loaded.groups[1]->label(), "f unknown [1]");
    EXPECT_EQ(b.layer, 0);
    EXPECT_EQ(b.width(), 4000);
    EXPECT_EQ(b.meta.at(ImageKey::Make).toString(), "Maker");
    EXPECT_EQ(b.meta.at(ImageKey::Model).toString(), "Model X");
    EXPECT_EQ(b.meta.at(ImageKey::DateTime).toString(), "2026:01:02 03:04:05");
    EXPECT_FLOAT_EQ(b.meta.at(ImageKey::ExposureTime).toFloat(), 0.004f);
    EXPECT_FLOAT_EQ(b.meta.at(ImageKey::FNumber).toFloat(), 5.6f);
    EXPECT_EQ(b.meta.at(ImageKey::Orientation).toInt(), 6);
    EXPECT_EQ(b.meta.at(ImageKey::ISOSpeedRatings).toInt(), 200);
    EXPECT_FLOAT_EQ(b.meta.at(ImageKey::FocalLengthIn35mmFilm).toFloat(), 28.0f);
    EXPECT_FLOAT_EQ(b.meta.at(ImageKey::FocalPlaneXResolution).toFloat(), 100.0f);
    EXPECT_FLOAT_EQ(b.meta.at(ImageKey::FocalPlaneYResolution).toFloat(), 200.0f);
    ASSERT_EQ(b.corners.size(), 2u);
    EXPECT_EQ(b.corners[0].img.x, 12.3456);
    EXPECT_EQ(b.corners[0].img.y, 7.899);
    EXPECT_TRUE(b.corners[0].valid);
    EXPECT_EQ(b.corners[1].img.x, -0.004);
    EXPECT_EQ(b.corners[1].img.y, 1999.996);
    EXPECT_EQ(b.corners[1].obj.x, 1.0);
    EXPECT_EQ(b.corners[1].obj.y, -1.0);
    EXPECT_FALSE(b.corners[1].valid);
    EXPECT_EQ(b.transform, a.transform);
    expectSameCalibration(b.calibration, a.calibration);

    const LensPhoto& fisheye = *loaded.groups[1]->photos[0];
    EXPECT_EQ(fisheye.layer, 1);
    expectSameCalibration(fisheye.calibration, layered->photos[0]->calibration);
    // No pose, no fit: neither is written, and the calibration takes the photo's size.
    const LensPhoto& unposed = *loaded.groups[0]->photos[1];
    EXPECT_EQ(unposed.transform, Transform4{});
    EXPECT_EQ(unposed.calibration.fx, 0.0);
    EXPECT_EQ(unposed.calibration.width, 4000u);
    EXPECT_EQ(unposed.calibration.height, 3000u);

    // The unfitted record is left out; the others come back sorted by focal length.
    ASSERT_NE(loaded.report, nullptr);
    ASSERT_EQ(loaded.report->records.size(), 2u);
    const CalibrationRecord& r0 = loaded.report->records[0];
    EXPECT_EQ(r0.focalLength, 5.8);
    EXPECT_EQ(r0.width, 1920);
    expectSameCalibration(r0.value, fisheyeRecord.value);
    expectSameCalibration(r0.error, fisheyeRecord.error);
    expectSameCalibration(loaded.report->records[1].value, frameRecord.value);
    // The photos without a board, with why, as the Report showed them.
    EXPECT_EQ(loaded.report->records[1].noBoard, frameRecord.noBoard);
    EXPECT_TRUE(r0.noBoard.empty());
}

// A reopened project shows the same errors as before it was saved, to the last bit: the corners
// come back as the detector gave them, not rounded. Files that stored them rounded still read.
TEST_F(LensProjectFile, AReopenedProjectReportsTheSameErrors) {
    LensDocument document;
    auto group = std::make_shared<LensGroup>();
    group->photos = {photo((dir_ / "photos" / "board.jpg").string(), 1280, 720, 0.0f)};
    LensPhoto& board = *group->photos[0];
    board.calibration = fitted(1000.0, Calibration::Frame, 1280, 720);
    // Camera 12 cells in front of the board, looking at it along z.
    board.transform = {1, 0, 0, 4, 0, 1, 0, 2.5, 0, 0, 1, -12, 0, 0, 0, 1};
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 9; ++x) {
            const ImagePoint p = board.calibration.project(vector3d(x - 4.0, y - 2.5, 12.0));
            // A detector's sub-pixel offsets, nothing like a multiple of 0.01.
            board.corners.push_back(
                {{double(x), double(y), 0.0},
                 {p.u + 0.0137 * std::sin(7.1 * (x + 9 * y)), p.v + 0.0113 * std::cos(3.3 * (x + 9 * y))},
                 true});
        }
    document.groups = {group};
    ReprojectionErrors before;
    before.add(board);
    ASSERT_EQ(before.count(), 54u);
    const std::string project = (dir_ / "projects" / "reopened.lnz").string();
    ASSERT_TRUE(document.save(project));
    LensDocument loaded;
    ASSERT_TRUE(loaded.load(project));
    const LensPhoto& reopened = *loaded.groups.at(0)->photos.at(0);
    ReprojectionErrors after;
    after.add(reopened);
    EXPECT_EQ(after.count(), before.count());
    EXPECT_EQ(after.rms(), before.rms());
    EXPECT_EQ(after.mean(), before.mean());
    EXPECT_EQ(after.minimum(), before.minimum());
    EXPECT_EQ(after.maximum(), before.maximum());
    for (std::size_t c = 0; c < board.corners.size(); ++c) {
        EXPECT_EQ(reopened.corners[c].img.x, board.corners[c].img.x) << c;
        EXPECT_EQ(reopened.corners[c].img.y, board.corners[c].img.y) << c;
    }

    const std::string rounded = (dir_ / "projects" / "rounded.lnz").string();
    writeArchive(rounded, {{"doc.xml",
                            "<document version=\"0.4.0\"><group><photo>"
                            "<corner img_x=\"12.35\" img_y=\"-0.00\" obj_x=\"2.00\" "
                            "obj_y=\"5.00\" valid=\"false\"/>"
                            "</photo></group></document>"}});
    ASSERT_TRUE(loaded.load(rounded));
    const LensCorner& old = loaded.groups.at(0)->photos.at(0)->corners.at(0);
    EXPECT_EQ(old.img.x, 12.35);
    EXPECT_EQ(old.img.y, 0.0);
    EXPECT_EQ(old.obj.x, 2.0);
    EXPECT_EQ(old.obj.y, 5.0);
    EXPECT_FALSE(old.valid);
}

TEST_F(LensProjectFile, VersionGate) {
    const struct {
        const char* version;
        bool loads;
    } cases[] = {{"0.4.1", true},  {"0.3.9", true}, {"0.4.0", true}, {"0.4.2", false},
                 {"0.5.0", false}, {"1.0", false},  {"0.4", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        const std::string archive = path("v.lnz");
        writeArchive(
            archive,
            {{"doc.xml", std::string("<?xml version=\"1.0\"?><document version=\"") + c.version +
                             "\"><group><photo><location path=\"x.jpg\"/></photo></group></document>"}});
        LensDocument document;
        document.groups.push_back(std::make_shared<LensGroup>());
        OutputTap tap;
        EXPECT_EQ(document.load(archive), c.loads);
        const std::string refusal =
            std::string("Lens version ") + c.version + " or later is required to open this file.";
        const std::vector<std::string> lines = tap.lines();
        if (c.loads) {
            ASSERT_EQ(document.groups.size(), 1u);
            EXPECT_EQ(document.groups[0]->photos.size(), 1u);
            EXPECT_TRUE(lines.empty());
        } else {
            // The open document stays as it was.
            ASSERT_EQ(document.groups.size(), 1u);
            EXPECT_TRUE(document.groups[0]->photos.empty());
            EXPECT_EQ(lines, std::vector<std::string>{refusal});
        }
    }
}

TEST_F(LensProjectFile, UnreadableFilesLeaveTheDocumentAndItsMarkAlone) {
    const std::string wellFormed = "<document><group/></document>";
    std::ofstream(path("not_a_zip.lnz")) << "plain text, no archive";
    writeArchive(path("no_doc.lnz"), {{"other.xml", wellFormed}});
    writeArchive(path("empty_doc.lnz"), {{"doc.xml", ""}});
    writeArchive(path("malformed.lnz"), {{"doc.xml", "<document><group></document>"}});
    writeArchive(path("other_root.lnz"), {{"doc.xml", "<project><group/></project>"}});
    for (const char* name :
         {"missing.lnz", "not_a_zip.lnz", "no_doc.lnz", "empty_doc.lnz", "malformed.lnz", "other_root.lnz"}) {
        SCOPED_TRACE(name);
        LensDocument document;
        auto group = std::make_shared<LensGroup>();
        group->photos.push_back(photo("/p/one.jpg", 10, 10, 18.0f));
        document.groups = {group};
        document.report = std::make_shared<CalibrationReport>();
        SignalCount reset(documentReset);
        SignalCount changed(documentChanged);
        EXPECT_FALSE(document.load(path(name)));
        EXPECT_EQ(document.groups, std::vector<LensGroupPtr>{group});
        EXPECT_NE(document.report, nullptr);
        EXPECT_EQ(reset.count + changed.count, 0);
    }
}

// The lens reader has the project reader's bounds and words: its doc.xml is parsed as it expands
// and refused once its text or tree passes what its stored bytes hold; the refusal is printed.
TEST_F(LensProjectFile, DocumentBombsAreRefusedAsTheyExpand) {
    for (const XmlBombCase& c : xmlBombCases("<document version=\"0.4.0\">", "<group/>")) {
        SCOPED_TRACE(c.label);
        writeXmlBomb(path("bomb.lnz"), c);
        LensDocument document;
        document.groups.push_back(std::make_shared<LensGroup>());
        OutputTap tap;
        EXPECT_FALSE(document.load(path("bomb.lnz")));
        EXPECT_EQ(tap.lines(), std::vector<std::string>{std::string("can't open project: ") + c.refusal});
        EXPECT_EQ(document.groups.size(), 1u);
    }
}

// Each refusal names its reason; a photo of known size may list no more corners than it has pixels.
TEST_F(LensProjectFile, RefusalsNameTheirReason) {
    const auto photoWithCorners = [](int corners) {
        std::string xml =
            "<document version=\"0.3.0\"><group><photo><location path=\"a.jpg\"/>"
            "<meta name=\"width\" value=\"4\"/><meta name=\"height\" value=\"2\"/>";
        for (int i = 0; i < corners; ++i)
            xml += "<corner img_x=\"1.00\" img_y=\"1.00\" obj_x=\"0.00\" obj_y=\"0.00\" valid=\"true\"/>";
        return xml + "</photo></group></document>";
    };
    std::ofstream(path("not_a_zip.lnz")) << "plain text, no archive";
    writeArchive(path("no_doc.lnz"), {{"other.xml", "<document/>"}});
    writeArchive(path("empty_doc.lnz"), {{"doc.xml", ""}});
    writeArchive(path("malformed.lnz"), {{"doc.xml", "<document><group></document>"}});
    writeArchive(path("other_root.lnz"), {{"doc.xml", "<project><group/></project>"}});
    writeArchive(path("eight.lnz"), {{"doc.xml", photoWithCorners(8)}});
    writeArchive(path("unversioned.lnz"), {{"doc.xml", "<document><group/></document>"}});
    writeArchive(path("nine.lnz"), {{"doc.xml", photoWithCorners(9)}});
    const struct {
        const char* name;
        std::string line;
    } cases[] = {
        {"missing.lnz", "can't open project: the file cannot be opened"},
        {"not_a_zip.lnz", "can't open project: the archive's directory is damaged"},
        {"no_doc.lnz", "can't open project: doc.xml is missing"},
        {"empty_doc.lnz", "can't open project: doc.xml is empty"},
        {"malformed.lnz", "can't open project: doc.xml is damaged"},
        {"other_root.lnz", "can't open project: doc.xml does not describe a project"},
        {"unversioned.lnz",
         "can't open project: doc.xml is damaged: element document: attribute version is missing"},
        {"nine.lnz", "can't open project: photo " + path("a.jpg") + " lists more corners than it has pixels"},
        {"eight.lnz", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LensDocument document;
        OutputTap tap;
        EXPECT_EQ(document.load(path(c.name)), c.line.empty());
        EXPECT_EQ(tap.lines(),
                  c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
    }
}

// A value that does not read is never taken as 0, false or infinity, and a corner without its
// coordinates is no corner at (0, 0), nor is a renamed element one to skip: the project is refused
// with the element and the value, and the open document stays as it was.
TEST_F(LensProjectFile, ValuesThatDoNotReadRefuseTheProject) {
    const auto withPhoto = [](const std::string& inside) {
        return "<document version=\"0.3.0\"><group><photo><location path=\"a.jpg\"/>" + inside +
               "</photo></group></document>";
    };
    const std::string corner = "<corner img_x=\"1\" img_y=\"2\" obj_x=\"3\" obj_y=\"4\" valid=\"true\"/>";
    const struct {
        std::string inside;
        std::string why;
    } cases[] = {
        {"<corner img_y=\"2\" obj_x=\"3\" obj_y=\"4\"/>", "element corner: attribute img_x is missing"},
        {"<corner img_x=\"1\" img_y=\"2\"/>", "element corner: attribute obj_x is missing"},
        {"<corner img_x=\"abc\" img_y=\"2\" obj_x=\"3\" obj_y=\"4\"/>",
         "element corner, attribute img_x: \"abc\" is not a number"},
        {"<corner img_x=\"1\" img_y=\"\" obj_x=\"3\" obj_y=\"4\"/>",
         "element corner, attribute img_y: \"\" is not a number"},
        {"<corner img_x=\"1\" img_y=\"2\" obj_x=\"1e999\" obj_y=\"4\"/>",
         "element corner, attribute obj_x: \"1e999\" is not a number"},
        // A corner is a place in every version: "nan" would go into the fit and be saved back.
        {"<corner img_x=\"nan\" img_y=\"2\" obj_x=\"3\" obj_y=\"4\"/>",
         "element corner, attribute img_x: \"nan\" is not a finite number"},
        {"<corner img_x=\"1\" img_y=\"2\" obj_x=\"3\" obj_y=\"4\" valid=\"nan\"/>",
         "element corner, attribute valid: \"nan\" is not a flag (true or false)"},
        {corner + "<calibration><fx>abc</fx></calibration>", "element fx: \"abc\" is not a number"},
        {corner + "<calibration><width>12x</width></calibration>",
         "element width: \"12x\" is not an integer"},
        {corner + "<transform>1 0 0 abc</transform>", "element transform: \"abc\" is not a number"},
        // A pose of another length is damage in every version.
        {corner + "<transform>1 0 0 5</transform>", "element transform: 4 numbers where 16 are needed"},
        // A corner whose '<' was changed is text among the photo's elements, not a corner less.
        {corner + "x" + corner.substr(1), "element photo: text among its elements"},
        {"x" + corner.substr(1) + corner, "element photo: text among its elements"},
        // Nor is a renamed corner, or a renamed photo of a group.
        {corner + "<cprner" + corner.substr(7), "element photo: element cprner is unknown"},
        {"<document version=\"0.3.0\"><group><photo><location path=\"a.jpg\"/>" + corner +
             "</photo><phoso/></group></document>",
         "element group: element phoso is unknown"},
    };
    LensDocument document;
    writeArchive(path("good.lnz"), {{"doc.xml", withPhoto(corner)}});
    ASSERT_TRUE(document.load(path("good.lnz")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inside);
        const bool whole = c.inside.rfind("<document", 0) == 0;
        writeArchive(path("bad.lnz"), {{"doc.xml", whole ? c.inside : withPhoto(c.inside)}});
        OutputTap tap;
        EXPECT_FALSE(document.load(path("bad.lnz")));
        EXPECT_EQ(tap.lines(), std::vector<std::string>{"can't open project: doc.xml is damaged: " + c.why});
        ASSERT_EQ(document.groups.size(), 1u);
        ASSERT_EQ(document.groups[0]->photos.at(0)->corners.size(), 1u);
        EXPECT_EQ(document.groups[0]->photos.at(0)->corners[0].img.y, 2.0);
    }
}

// A file of the version written holds what its declaration allows: a corner of "nan", a pose of
// 15 numbers, a calibration without a term or an attribute of no element refuse it.
TEST_F(LensProjectFile, WrittenVersionHoldsOnlyWhatItsDeclarationAllows) {
    const std::string corner = "<corner img_x=\"1\" img_y=\"2\" obj_x=\"3\" obj_y=\"4\" valid=\"true\"/>";
    std::string terms;
    for (const char* term : {"fx", "fy", "cx", "cy", "skew", "k1", "k2", "k3", "k4", "p1", "p2"})
        terms += std::string("<") + term + ">1</" + term + ">";
    const std::string calibration =
        "<calibration type=\"1\"><width>8</width><height>6</height>" + terms + "</calibration>";
    const auto written = [](const std::string& inside) {
        return "<document version=\"0.4.0\"><group><photo><location path=\"a.jpg\"/>" + inside +
               "</photo></group></document>";
    };
    const std::string pose = "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0";
    const struct {
        std::string inside;
        std::string why;
    } cases[] = {
        {"<corner img_x=\"nan\" img_y=\"2\" obj_x=\"3\" obj_y=\"4\" valid=\"true\"/>",
         "element corner, attribute img_x: \"nan\" is not a finite number"},
        {corner + "<transform>" + pose + "</transform>", "element transform: 15 numbers where 16 are needed"},
        {"<corner img_x=\"1\" img_y=\"2\" obj_x=\"3\" obj_y=\"4\" valid=\"true\" z=\"0\"/>",
         "element corner: attribute z is unknown"},
        {corner + calibration.substr(0, calibration.find("<cx>")) +
             calibration.substr(calibration.find("</cx>") + 5),
         "element calibration: element cx is missing"},
        // Each of these read as another photo: a property of no name skipped, a size of 40 or 0,
        // a model of -1 taken as a frame camera.
        {"<meta name=\"orientetion\" value=\"6\"/>" + corner,
         "element meta, attribute name: \"orientetion\" is not a name it takes"},
        {"<meta name=\"width\" value=\"40 00\"/>" + corner,
         "element meta, attribute value: \"40 00\" is not an integer"},
        {"<meta name=\"width\" value=\"nan\"/>" + corner,
         "element meta, attribute value: \"nan\" is not an integer"},
        {"<meta name=\"fnumber\" value=\"inf\"/>" + corner,
         "element meta, attribute value: \"inf\" is not a finite number"},
        {corner + "<calibration type=\"-1\"" + calibration.substr(calibration.find('>')),
         "element calibration, attribute type: \"-1\" is not a name it takes"},
        {"<meta name=\"fplane_xres\" value=\"0\"/>" + corner,
         "element meta, attribute value: \"0\" is no resolution"},
    };
    LensDocument document;
    writeArchive(
        path("good.lnz"),
        {{"doc.xml", written("<meta name=\"make\" value=\"\"/><meta name=\"orientation\" value=\"0\"/>" +
                             corner + "<transform>" + pose + " 1</transform>" + calibration)}});
    ASSERT_TRUE(document.load(path("good.lnz")));
    // An empty text and a 0 are what the photo held: the writer writes none for a photo without.
    EXPECT_EQ(document.groups[0]->photos.at(0)->meta.count(ImageKey::Make), 1u);
    EXPECT_EQ(document.groups[0]->photos.at(0)->meta.count(ImageKey::Orientation), 1u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.inside);
        writeArchive(path("bad.lnz"), {{"doc.xml", written(c.inside)}});
        OutputTap tap;
        EXPECT_FALSE(document.load(path("bad.lnz")));
        EXPECT_EQ(tap.lines(), std::vector<std::string>{"can't open project: doc.xml is damaged: " + c.why});
        ASSERT_EQ(document.groups.size(), 1u);
        ASSERT_EQ(document.groups[0]->photos.at(0)->corners.size(), 1u);
        EXPECT_EQ(document.groups[0]->photos.at(0)->corners[0].img.x, 1.0);
    }
}

TEST_F(LensProjectFile, OlderAndSparseElementsReadWithTheirDefaults) {
    // Written before the model was stored: no "type", so frame calibrations; meta values "0" and
    // empty ones as the reader defines them; a backslash path; two reports, the second wins.
    const std::string xml =
        "<document version=\"0.3.0\"><group><photo>"
        "<location path=\"..\\photos\\c.jpg\" layer=\"2\"/>"
        "<meta name=\"width\" value=\"\"/><meta name=\"height\" value=\"99999999999\"/>"
        "<meta name=\"flength\" value=\"0\"/><meta name=\"fnumber\" value=\"\"/>"
        "<meta name=\"iso\" value=\"0\"/><meta name=\"make\" value=\"\"/><meta name=\"unknown\" value=\"1\"/>"
        "<corner img_x=\"1.5\" img_y=\"2.5\" obj_x=\"3\" obj_y=\"4\"/>"
        "<transform>1 0 0 5 0 0 0 0 0 0 0 0 0 0 0 0</transform>"
        "<calibration><fx>100</fx><k4>0.5</k4></calibration>"
        "</photo></group>"
        "<report><record flength=\"18\"><fx value=\"1\" error=\"2\"/></record></report>"
        "<report><record width=\"10\" height=\"20\" flength=\"24\"><fx value=\"3\"/><k4 "
        "error=\"0.5\"/></record>"
        "<record flength=\"12\"><fx value=\"5\" error=\"6\"/></record></report>"
        "</document>";
    const std::string archive = (dir_ / "projects" / "old.lnz").string();
    writeArchive(archive, {{"doc.xml", xml}});
    LensDocument document;
    ASSERT_TRUE(document.load(archive));
    ASSERT_EQ(document.groups.size(), 1u);
    const LensPhoto& p = *document.groups[0]->photos.at(0);
    EXPECT_EQ(p.path, (dir_ / "photos" / "c.jpg").string());
    EXPECT_EQ(p.layer, 2);
    EXPECT_EQ(p.meta.at(kWidthKey).toInt(), 0);
    EXPECT_EQ(p.meta.at(kHeightKey).toInt(), INT32_MAX);
    EXPECT_EQ(p.meta.count(ImageKey::FocalLength), 0u);
    EXPECT_EQ(p.meta.at(ImageKey::FNumber).toFloat(), 0.0f);
    EXPECT_EQ(p.meta.count(ImageKey::ISOSpeedRatings), 0u);
    EXPECT_EQ(p.meta.count(ImageKey::Make), 0u);
    EXPECT_EQ(p.meta.size(), 3u);
    ASSERT_EQ(p.corners.size(), 1u);
    EXPECT_TRUE(p.corners[0].valid);
    EXPECT_EQ(p.corners[0].obj.y, 4.0);
    EXPECT_EQ(p.transform, (Transform4{1, 0, 0, 5}));
    EXPECT_EQ(p.calibration.type, Calibration::Frame);
    EXPECT_EQ(p.calibration.fx, 100.0);
    EXPECT_EQ(p.calibration.fy, 0.0);
    EXPECT_EQ(p.calibration.k4, 0.5);
    EXPECT_EQ(p.calibration.width, 0u);
    EXPECT_EQ(p.calibration.height, uint64_t(INT32_MAX));

    ASSERT_EQ(document.report->records.size(), 2u);
    const CalibrationRecord& r = document.report->records[1];
    EXPECT_EQ(r.focalLength, 24.0);
    EXPECT_EQ(r.value.type, Calibration::Frame);
    EXPECT_EQ(r.value.width, 10u);
    EXPECT_EQ(r.error.height, 20u);
    EXPECT_EQ(r.value.fx, 3.0);
    EXPECT_EQ(r.error.fx, 0.0);
    EXPECT_EQ(r.error.k4, 0.5);
    EXPECT_EQ(document.report->records[0].focalLength, 12.0);
}

TEST_F(LensProjectFile, SaveWritesBesideAndReplacesOnlyWhenComplete) {
    LensDocument document;
    document.groups = {std::make_shared<LensGroup>()};
    document.groups[0]->photos = {photo((dir_ / "photos" / "a.jpg").string(), 10, 10, 18.0f)};
    const std::string project = path("projects/p.lnz");
    ASSERT_TRUE(document.save(project));
    LensDocument empty;
    ASSERT_TRUE(empty.save(project));
    LensDocument loaded;
    ASSERT_TRUE(loaded.load(project));
    EXPECT_TRUE(loaded.groups.empty());

    // A folder in the way: nothing replaces it and no temporary file stays behind.
    std::filesystem::create_directories(dir_ / "projects" / "taken.lnz" / "inside");
    EXPECT_FALSE(document.save(path("projects/taken.lnz")));
    EXPECT_TRUE(std::filesystem::is_directory(dir_ / "projects" / "taken.lnz" / "inside"));
    EXPECT_FALSE(document.save(path("missing/p.lnz")));
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "projects"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"p.lnz", "taken.lnz"}));
}

// Two documents on one project: the second save would write the file whole over the first one's
// save, so it is refused with the reason and the file keeps the first save; each document goes on
// saving its own file, and one that read the file again may save it.
TEST_F(LensProjectFile, ASaveOverAFileSavedElsewhereSinceItWasReadIsRefused) {
    LensDocument source;
    source.groups = {std::make_shared<LensGroup>()};
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        source.groups[0]->photos.push_back(photo((dir_ / "photos" / name).string(), 10, 10, 18.0f));
    const std::string project = path("p.lnz");
    ASSERT_TRUE(source.save(project));
    LensDocument a;
    LensDocument b;
    ASSERT_TRUE(a.load(project));
    ASSERT_TRUE(b.load(project));
    a.groups[0]->photos.erase(a.groups[0]->photos.begin());
    ASSERT_TRUE(a.save(project));
    b.groups[0]->photos.pop_back();
    testing::internal::CaptureStdout();
    EXPECT_FALSE(b.save(project));
    EXPECT_EQ(
        testing::internal::GetCapturedStdout(),
        "can't save project " + project + ": it was saved by someone else since this document read it\n");
    LensDocument reopened;
    ASSERT_TRUE(reopened.load(project));
    ASSERT_EQ(reopened.groups.at(0)->photos.size(), 2u);
    EXPECT_EQ(reopened.groups[0]->photos[0]->path, (dir_ / "photos" / "b.jpg").string());
    EXPECT_TRUE(a.save(project));
    EXPECT_TRUE(b.save(path("elsewhere.lnz")));
    ASSERT_TRUE(b.load(project));
    EXPECT_TRUE(b.save(project));
}

// Lens holds a project's commit lock as the other programs do: while another thread of this
// program (a document's save) holds it past the wait, a save is refused naming its holder and
// writes nothing.
TEST_F(LensProjectFile, ASaveWhileAnotherHoldsTheCommitLockIsRefusedNamingIt) {
    LensDocument source;
    source.groups = {std::make_shared<LensGroup>()};
    source.groups[0]->photos.push_back(photo((dir_ / "photos" / "a.jpg").string(), 10, 10, 18.0f));
    const std::string project = path("p.lnz");
    ASSERT_TRUE(source.save(project));
    std::ifstream in(project, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::atomic<bool> taken{false}, release{false};
    std::thread holder([&] {
        const ProjectCommitLock lock(project, std::chrono::milliseconds(0));
        taken = lock.held();
        while (!release)
            std::this_thread::yield();
    });
    while (!taken)
        std::this_thread::yield();
    const std::chrono::milliseconds wait = commitLockWait();
    setCommitLockWait(std::chrono::milliseconds(20));
    testing::internal::CaptureStdout();
    const bool refused = !source.save(project);
    const std::string said = testing::internal::GetCapturedStdout();
    setCommitLockWait(wait);
    release = true;
    holder.join();
    EXPECT_TRUE(refused);
    EXPECT_EQ(said, "can't save project " + project +
                        ": p.lnz is being saved by another document of this program\n");
    std::ifstream again(project, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()), saved);
    EXPECT_TRUE(source.save(project));
}

// The mutants of a saved project tried in every run; the long run (LUMAK_MUTANTS=5000, with the
// benchmarks) tries thousands.
size_t mutantsPerRun() {
    const char* const count = std::getenv("LUMAK_MUTANTS");
    return count && std::atoi(count) > 0 ? size_t(std::atoi(count)) : 160;
}

// A saved project's doc.xml, changed one byte or one token at a time: each mutant is refused, or
// opens to the original's values or to those the changed text says, never to values the file
// does not hold.
TEST_F(LensProjectFile, MutantsAreRefusedOrReadAsTheyStand) {
    const std::string photos = (dir_ / "photos").string();
    LensDocument document;
    auto group = std::make_shared<LensGroup>();
    group->photos = {photo(photos + "/a.jpg", 4000, 3000, 18.0f), photo(photos + "/b.jpg", 4000, 3000, 0.0f)};
    LensPhoto& a = *group->photos[0];
    a.meta[ImageKey::Make] = TypedValue::fromString("Maker");
    a.meta[ImageKey::FNumber] = TypedValue::fromFloat(5.6f);
    a.meta[ImageKey::ISOSpeedRatings] = TypedValue::fromInt(200);
    a.meta[ImageKey::Orientation] = TypedValue::fromInt(6);
    a.corners = {{{0, 0, 0}, {12.3456, 7.899}, true}, {{1, -1, 0}, {-0.004, 1999.996}, false}};
    for (int i = 0; i < 16; ++i)
        a.transform[i] = (i % 5 == 0 ? 1.0 : 0.0) + i * 1e-3 / 7.0;
    a.calibration = fitted(3200.5, Calibration::Frame, 4000, 3000);
    group->photos[1]->layer = 2;
    group->photos[1]->calibration = fitted(700.25, Calibration::Fisheye, 4000, 3000);
    document.groups = {group, std::make_shared<LensGroup>()};
    auto report = std::make_shared<CalibrationReport>();
    CalibrationRecord record;
    record.width = 4000;
    record.height = 3000;
    record.focalLength = 18.0;
    record.value = fitted(3200.5, Calibration::Frame, 4000, 3000);
    record.error = fitted(0.5, Calibration::Frame, 4000, 3000);
    record.error.k4 = std::nan("");
    record.noBoard = {"c.jpg: no corner in the photo"};
    CalibrationRecord fisheye = record;
    fisheye.focalLength = 28.0;
    fisheye.value = fitted(700.25, Calibration::Fisheye, 4000, 3000);
    report->records = {record, fisheye};
    document.report = report;
    ASSERT_TRUE(document.save(path("projects/good.lnz")));
    const std::string text = docXml(path("projects/good.lnz"));

    // What a document holds is what it saves: the values read, as the writer writes them.
    const auto read = [&](const std::string& mutant) {
        xml_mutants::Reading reading;
        writeArchive(path("projects/mutant.lnz"), {{"doc.xml", mutant}});
        LensDocument loaded;
        testing::internal::CaptureStdout();
        reading.opened = loaded.load(path("projects/mutant.lnz"));
        testing::internal::GetCapturedStdout();
        if (reading.opened && loaded.save(path("projects/values.lnz")))
            reading.values = docXml(path("projects/values.lnz"));
        return reading;
    };
    const xml_mutants::Reading original = read(text);
    ASSERT_EQ(original.values, text);
    EXPECT_EQ(read(xml_mutants::withCommentsAndCrLf(text)).values, text) << "comments are no text";
    // A report term given twice holds no one value of it.
    const size_t fx = text.find("<fx ", text.find("<report"));
    ASSERT_NE(fx, std::string::npos);
    const std::string twice = text.substr(0, fx) + "<fx value=\"50\" error=\"0\"/>" + text.substr(fx);
    EXPECT_FALSE(read(twice).opened);
    std::vector<xml_mutants::Mutant> mutants =
        xml_mutants::mutantsOf(text, mutantsPerRun(), xml_mutants::mutantSeed());
    for (xml_mutants::Mutant& mutant :
         xml_mutants::structuralMutantsOf(text, mutantsPerRun(), xml_mutants::mutantSeed()))
        mutants.push_back(std::move(mutant));
    const xml_mutants::Tally tally = xml_mutants::tally(mutants, original, read);
    std::cout << "lens project: " << tally.tried << " mutants, " << tally.refused << " refused, "
              << tally.same << " read as the original, " << tally.another << " read as they stand, "
              << tally.wrong.size() << " wrong" << std::endl;
    EXPECT_GT(tally.refused, 0u);
    std::string wrong;
    for (const std::string& how : tally.wrong)
        wrong += "  " + how + "\n";
    EXPECT_TRUE(tally.wrong.empty()) << tally.wrong.size()
                                     << " mutants opened to values the file does not hold:\n"
                                     << wrong;
}

}  // namespace
}  // namespace lens
