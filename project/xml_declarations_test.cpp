#include "project/xml_declarations.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/output_tap.h"
#include "project/archive_reader.h"
#include "project/archive_test_util.h"
#include "project/archive_writer.h"
#include "project/calibration_xml.h"
#include "project/exchange_xml_reader.h"
#include "project/exchange_xml_writer.h"
#include "project/full_project_test_util.h"
#include "project/ground_control_xml.h"
#include "project/unpacked_frame_file.h"
#include "project/unpacked_frame_test_util.h"
#include "project/unpacked_project.h"
#include "project/xml_mutants_test_util.h"
#include "project/zip_reader.h"
#include "project/zip_writer.h"

namespace {

namespace fs = std::filesystem;

using unpacked_frame_test::writeText;

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// The text with the first `before` at or after `anchor` replaced by `after`; every one of them
// with `all`.
std::string replaced(std::string text, const std::string& anchor, const std::string& before,
                     const std::string& after, bool all = false) {
    size_t at = text.find(before, text.find(anchor));
    EXPECT_NE(at, std::string::npos) << anchor << " / " << before;
    while (at != std::string::npos) {
        text.replace(at, before.size(), after);
        at = all ? text.find(before, at + after.size()) : std::string::npos;
    }
    return text;
}

// One kind of damage a bad disk or a hand edit makes: where in the chunk's elements it is made
// (in an unpacked project the chunk file, else its first frame's file), and what the declaration
// says of it.
struct Damage {
    const char* what;
    bool inFrame;
    const char* anchor;
    const char* before;
    const char* after;
    const char* fault;
    bool all = false;
};

const Damage kDamages[] = {
    {"rotation of 8", false, "<rotation>", "0.0000000000000000e+000 1.0000000000000000e+000</rotation>",
     "1.0000000000000000e+000</rotation>", "element rotation: 8 numbers where 9 are needed"},
    {"translation of 2", false, "<translation>", "1.2000000000000000e+002</translation>", "</translation>",
     "element translation: 2 numbers where 3 are needed"},
    {"blank before an exponent", false, "<rotation>", "-1.0000000000000000e+000", "-1.0000000000000000 +000",
     "element rotation: 10 numbers where 9 are needed"},
    {"region center of 2", false, "<center>", " 3.0000000000000000e+000</center>", "</center>",
     "element center: 2 numbers where 3 are needed"},
    {"region R of 8", false, "<R>", " 1.0000000000000000e+000</R>", "</R>",
     "element R: 8 numbers where 9 are needed"},
    {"camera transform of 15", false, "<camera id=", " 1.0000000000000000e+000</transform>", "</transform>",
     "element transform: 15 numbers where 16 are needed"},
    {"camera pose sheared", false, "<camera id=", "-8.0000000000000004e-001", "-8.5000000000000004e-001",
     "element transform: the numbers are no camera pose"},
    {"scale renamed", false, "<transform>", "scale>", "scalf>", "element transform: element scalf is unknown",
     true},
    {"sensor 7 of none", false, "<camera id=\"4\"", "sensor_id=\"1\"", "sensor_id=\"7\"",
     "element camera, attribute sensor_id: \"7\" names no sensor"},
    {"camera claimed twice", true, "<cameras>", "camera_id=\"3\"", "camera_id=\"1\"",
     "element camera, attribute camera_id: \"1\" is given twice"},
    {"depth map of camera \"\"", true, "<depth_map", "camera_id=\"2\"", "camera_id=\"\"",
     "element depth_map, attribute camera_id: \"\" is not an integer"},
    {"projections of camera \"abc\"", true, "<projections", "camera_id=\"2\"", "camera_id=\"abc\"",
     "element projections, attribute camera_id: \"abc\" is not an integer"},
    {"dense points renamed", true, "<dense_cloud>", "<points ", "<pointz ",
     "element dense_cloud: element points is missing"},
    {"tracks renamed", true, "<point_cloud>", "<tracks ", "<trackz ",
     "element point_cloud: element trackz is unknown"},
    {"mesh renamed", true, "<model>", "<mesh ", "<mesk ", "element model: element mesh is missing"},
    // The writers write unit axes and no channel as no setting: another length scaled the box,
    // -1 read as no channel.
    {"region R of no unit axes", false, "<R>", " 0.0000000000000000e+000", " 9.0000000000000000e+000",
     "element R: the numbers are no unit axes"},
    {"master channel of -1", false, "\"master_channel\"", "value=\"1\"", "value=\"-1\"",
     "element property, attribute value: \"-1\" is not a non-negative integer"},
};

class DeclaredFormatsTest : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }

    // The archive at `from` with its doc.xml replaced, written to `to`.
    static void rewriteArchive(const std::string& from, const std::string& to, const std::string& doc) {
        XMLDocument parsed;
        ASSERT_TRUE(parsed.parse(memberText(from, "doc.xml")));
        ZipReader zip;
        ASSERT_TRUE(zip.openArchive(from));
        ZipWriter out;
        ASSERT_TRUE(out.open(to));
        ASSERT_TRUE(out.beginEntry("doc.xml", true) && out.writeString(doc));
        std::set<std::string> copied;
        std::vector<const XMLDocument::Node*> pending{parsed.root.get()};
        while (!pending.empty()) {
            const XMLDocument::Node* node = pending.back();
            pending.pop_back();
            for (const XMLDocument::NodePtr& child : node->children)
                pending.push_back(child.get());
            const std::string name = node->attribute("path", "");
            if (name.empty() || !zip.contains(name) || !copied.insert(name).second)
                continue;
            std::string bytes;
            ASSERT_TRUE(zip.open(name) && zip.readString(bytes, zip.entrySize(name)));
            zip.closeEntry();
            ASSERT_TRUE(out.beginEntry(name, true) && out.writeString(bytes));
        }
        ASSERT_TRUE(out.close());
    }

    std::shared_ptr<DocumentStore> previous_;
};

// The damages below, each made once in a project archive's doc.xml and once in an unpacked
// project's chunk or frame file: every one refuses what holds it with a line naming the file,
// the element and the reason, where it was read with a value left out, shifted or filled in.
TEST_F(DeclaredFormatsTest, DamagedListsNamesAndIdsAreRefusedInBothLayouts) {
    const std::string archive = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(everyKindWorkspace(path("photos")), archive, nullptr));
    const std::string doc = memberText(archive, "doc.xml");
    const std::shared_ptr<Workspace> unpacked = everyKindWorkspace(path("photos"));
    unpacked->setPath(path("lkx/project.lkx"));
    fs::create_directories(path("lkx"));
    ASSERT_TRUE(unpacked->save(nullptr));
    const std::string chunkFile = path("lkx/chunk0/chunk.xml");
    const std::string frameFile = path("lkx/chunk0/frame0/frame.xml");
    const std::string chunkText = readFile(chunkFile);
    const std::string frameText = readFile(frameFile);

    for (const Damage& d : kDamages) {
        SCOPED_TRACE(d.what);
        const std::string damaged = path("damaged.lkz");
        rewriteArchive(archive, damaged, replaced(doc, d.anchor, d.before, d.after, d.all));
        ProjectArchiveReader reader(Workspace::create());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.load(damaged, nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "can't open project: " + damaged + ": doc.xml is damaged: " + d.fault + "\n");

        const std::string& file = d.inFrame ? frameFile : chunkFile;
        writeText(file, replaced(d.inFrame ? frameText : chunkText, d.anchor, d.before, d.after, d.all));
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        const OutputTap tap;
        ASSERT_TRUE(workspace->open(path("lkx/project.lkx")));
        bool loaded = workspace->chunk(0)->load();
        for (const std::shared_ptr<Frame>& frame : workspace->chunk(0)->frames())
            loaded = loaded && frame->load();
        EXPECT_FALSE(loaded);
        EXPECT_NE(joined(tap.lines()).find("can't read " + file + ": the file is damaged: " + d.fault + "\n"),
                  std::string::npos)
            << joined(tap.lines());
        writeText(chunkFile, chunkText);
        writeText(frameFile, frameText);
    }

    // A renamed frame of the unpacked chunk file: the chunk is not opened without its cameras.
    writeText(chunkFile, replaced(chunkText, "<frames", "<frame id=\"0\"", "<framf id=\"0\""));
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    const OutputTap tap;
    ASSERT_TRUE(workspace->open(path("lkx/project.lkx")));
    EXPECT_FALSE(workspace->chunk(0)->load());
    EXPECT_NE(joined(tap.lines()).find("element frames: element framf is unknown"), std::string::npos)
        << joined(tap.lines());
}

// Forms the writers never write, which the readers took for another value: no active chunk written
// as -1 and a chunk id of -1 are refused in both layouts' document; a sensor of height 0 (written with no
// size) or of another size than its calibrations (kept at its size, so read resized) is left out of the
// archive with its line, and refuses the unpacked chunk file.
TEST_F(DeclaredFormatsTest, FormsTheWritersNeverWriteAreRefusedOrLeftOut) {
    const std::string archive = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(everyKindWorkspace(path("photos")), archive, nullptr));
    const std::string doc = memberText(archive, "doc.xml");
    const std::shared_ptr<Workspace> unpacked = everyKindWorkspace(path("photos"));
    unpacked->setPath(path("lkx/project.lkx"));
    fs::create_directories(path("lkx"));
    ASSERT_TRUE(unpacked->save(nullptr));
    const std::string documentText = readFile(path("lkx/project.lkx"));
    const std::string chunkText = readFile(path("lkx/chunk0/chunk.xml"));

    const struct {
        const char* anchor;
        const char* before;
        const char* after;
        const char* archiveFault;
        const char* unpackedFault;
    } documentDamages[] = {
        {"<chunks", "active_id=\"1\"", "active_id=\"-1\"",
         "doc.xml is damaged: element chunks, attribute active_id: \"-1\" is not a non-negative integer",
         "element chunks, attribute active_id: \"-1\" is not a non-negative integer"},
        {"<chunk ", "id=\"0\"", "id=\"-1\"", "chunk id -1 is out of range", "chunk id -1 is out of range"},
    };
    for (const auto& d : documentDamages) {
        SCOPED_TRACE(d.after);
        rewriteArchive(archive, path("damaged.lkz"), replaced(doc, d.anchor, d.before, d.after));
        testing::internal::CaptureStdout();
        EXPECT_FALSE(ProjectArchiveReader(Workspace::create()).load(path("damaged.lkz"), nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "can't open project: " + path("damaged.lkz") + ": " + d.archiveFault + "\n");
        writeText(path("lkx/project.lkx"), replaced(documentText, d.anchor, d.before, d.after));
        {
            const OutputTap tap;
            EXPECT_FALSE(Workspace::create()->open(path("lkx/project.lkx")));
            EXPECT_NE(joined(tap.lines()).find(d.unpackedFault), std::string::npos) << joined(tap.lines());
        }
        writeText(path("lkx/project.lkx"), documentText);
    }

    const struct {
        const char* before;
        const char* after;
        const char* fault;
    } sensorDamages[] = {
        {"height=\"90\"", "height=\"0\"",
         "element resolution, attribute height: \"0\" is not a positive integer"},
        {"width=\"120\"", "width=\"920\"", "element calibration: a size of 120 x 90 in a sensor of 920 x 90"},
        // A named property given twice holds no one value of it.
        {"<property name=\"focal_length\"",
         "<property name=\"focal_length\" value=\"50\"/><property name=\"focal_length\"",
         "element property, attribute name: \"focal_length\" is given twice"},
    };
    for (const auto& d : sensorDamages) {
        SCOPED_TRACE(d.after);
        // Both layouts refuse a damaged sensor: one left out would hand its cameras another, and
        // the next save would write that in place of the calibration.
        rewriteArchive(archive, path("damaged.lkz"), replaced(doc, "<sensor id=\"1\"", d.before, d.after));
        ProjectArchiveReader reader(Workspace::create());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(reader.load(path("damaged.lkz"), nullptr));
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  "can't open project: " + path("damaged.lkz") + ": doc.xml is damaged: " + d.fault + "\n");
        EXPECT_TRUE(reader.leftOut().empty());

        writeText(path("lkx/chunk0/chunk.xml"), replaced(chunkText, "<sensor id=\"1\"", d.before, d.after));
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        const OutputTap tap;
        ASSERT_TRUE(workspace->open(path("lkx/project.lkx")));
        EXPECT_FALSE(workspace->chunk(0)->load());
        EXPECT_NE(joined(tap.lines()).find(d.fault), std::string::npos) << joined(tap.lines());
    }
}

// The cameras file holds the chunk's sensors, cameras, transform and region as the project does:
// the same damages are refused, naming the element, and the target keeps its cameras.
TEST_F(DeclaredFormatsTest, DamagedCamerasFilesAreRefused) {
    const std::shared_ptr<Chunk> source = everyKindWorkspace(path("photos"))->chunk(0);
    std::ostringstream written;
    ASSERT_TRUE(ChunkXmlWriter().writeCameras(written, source));
    const std::string text = written.str();
    for (const Damage& d : kDamages) {
        if (d.inFrame)
            continue;
        SCOPED_TRACE(d.what);
        const std::shared_ptr<Chunk> target = everyKindWorkspace(path("photos"))->chunk(0);
        const matrix4d pose = target->camera(4)->transform();
        std::istringstream in(replaced(text, d.anchor, d.before, d.after, d.all));
        ChunkXmlReader reader;
        EXPECT_FALSE(reader.readCameras(in, target, &resetForCameraImport));
        EXPECT_EQ(reader.valueFault(), d.fault);
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(target->camera(4)->transform()[k], pose[k]);
    }
    std::istringstream good(text);
    EXPECT_TRUE(ChunkXmlReader().readCameras(good, everyKindWorkspace(path("photos"))->chunk(0),
                                             &resetForCameraImport));

    // A label damaged matches no camera: that one is left out with its line, as is the chunk's
    // camera it no longer reaches; the rest are imported.
    std::istringstream renamed(replaced(text, "<camera id=\"4\"", "label=\"IMG_4\"", "label=\"I9G_4\""));
    const std::shared_ptr<Chunk> target = everyKindWorkspace(path("photos"))->chunk(0);
    testing::internal::CaptureStdout();
    EXPECT_TRUE(ChunkXmlReader().readCameras(renamed, target, &resetForCameraImport));
    const std::string printed = testing::internal::GetCapturedStdout();
    for (const char* line : {"can't import camera I9G_4: the chunk has no camera of its label and size\n",
                             "can't import camera IMG_4: the file has no camera of its label and size\n"})
        EXPECT_NE(printed.find(line), std::string::npos) << printed;
    EXPECT_FALSE(target->camera(4)->aligned());
    EXPECT_TRUE(target->camera(0)->aligned());
}

// The files a frame's depth maps and projections were read from, by camera, relative to the
// frame's folder: the writer names each after its camera, as the save that will move the file
// there does, so that one the text moved to another camera would read as another file.
using ReadFiles = std::vector<std::tuple<std::string, int32_t, std::string>>;
ReadFiles filesRead(const Frame& frame, const std::string& folder) {
    const auto relative = [&folder](std::string file) {
        if (file.compare(0, folder.size(), folder) == 0)
            file.erase(0, folder.size());
        return file;
    };
    ReadFiles files;
    if (const std::shared_ptr<DepthMaps> maps = frame.depthMaps())
        for (const int32_t key : maps->cameraKeys())
            files.emplace_back("depth_map", key, relative(maps->find(key)->path));
    if (const std::shared_ptr<PointCloud> cloud = frame.pointCloud())
        for (const int32_t key : cloud->cameraKeys())
            if (const std::shared_ptr<PointCloud::Projections> part = cloud->projectionsRef(key))
                files.emplace_back("projections", key, relative(part->path()));
    return files;
}

// The values written with each such file named as read.
void nameReadFiles(std::string& values, const ReadFiles& files) {
    for (const auto& [element, key, file] : files) {
        const std::string tag = "<" + element + " camera_id=\"" + std::to_string(key) + "\" path=\"";
        const size_t at = values.find(tag);
        if (at == std::string::npos)
            continue;
        const size_t start = at + tag.size();
        values.replace(start, values.find('"', start) - start, file);
    }
}

// The mutants of each format tried in every run, and the seed they are drawn from. The long run
// (LUMAK_MUTANTS=5000, with the benchmarks) tries thousands.
size_t mutantsPerFormat() {
    const char* const count = std::getenv("LUMAK_MUTANTS");
    return count && std::atoi(count) > 0 ? size_t(std::atoi(count)) : 160;
}
const size_t kMutantsPerFormat = mutantsPerFormat();
const uint32_t kMutantSeed = xml_mutants::mutantSeed();

// The mutants of one byte or token, then as many of the structural operators (lines swapped or
// doubled, a cut, a number respelled).
std::vector<xml_mutants::Mutant> everyMutantOf(const std::string& text, size_t count, uint32_t seed) {
    std::vector<xml_mutants::Mutant> mutants = xml_mutants::mutantsOf(text, count, seed);
    for (xml_mutants::Mutant& mutant : xml_mutants::structuralMutantsOf(text, count, seed))
        mutants.push_back(std::move(mutant));
    return mutants;
}

void expectNoneWrong(const char* format, const xml_mutants::Tally& tally) {
    SCOPED_TRACE(format);
    std::cout << format << ": " << tally.tried << " mutants, " << tally.refused << " refused, "
              << tally.leftOut << " left out with a line, " << tally.same << " read as the original, "
              << tally.another << " read as they stand, " << tally.wrong.size() << " wrong" << std::endl;
    EXPECT_EQ(tally.tried, 2 * kMutantsPerFormat);
    EXPECT_GT(tally.refused, 0u) << "the damage is seen at all";
    std::string wrong;
    for (const std::string& how : tally.wrong)
        wrong += "  " + how + "\n";
    EXPECT_TRUE(tally.wrong.empty()) << tally.wrong.size()
                                     << " mutants opened to values the file does not hold:\n"
                                     << wrong;
}

// Our writers' files, changed one byte or one token at a time, are each refused, left out with a
// line, or read to the original's values or to those the changed text says: none opens to values
// the file does not hold.
TEST_F(DeclaredFormatsTest, MutantsAreRefusedLeftOutOrReadAsTheyStand) {
    using xml_mutants::Reading;
    const std::string archive = path("good.lkz");
    ASSERT_TRUE(ProjectArchiveWriter().save(everyKindWorkspace(path("photos")), archive, nullptr));
    const std::string mutantArchive = path("mutant.lkz");
    const auto readArchive = [&](const std::string& doc) {
        rewriteArchive(archive, mutantArchive, doc);
        const std::shared_ptr<Workspace> workspace = Workspace::create();
        ProjectArchiveReader reader(workspace);
        Reading reading;
        testing::internal::CaptureStdout();
        reading.opened = reader.load(mutantArchive, nullptr);
        testing::internal::GetCapturedStdout();
        reading.saidLine = !reader.leftOut().empty();
        if (reading.opened)
            reading.values = ProjectArchiveWriter().buildDocument(*workspace, mutantArchive);
        return reading;
    };
    const std::string doc = memberText(archive, "doc.xml");
    const Reading archived = readArchive(doc);
    ASSERT_EQ(archived.values, doc) << "the archive reads to what it holds";
    EXPECT_EQ(readArchive(xml_mutants::withCommentsAndCrLf(doc)).values, doc) << "comments are no text";
    expectNoneWrong("doc.xml", xml_mutants::tally(everyMutantOf(doc, kMutantsPerFormat, kMutantSeed),
                                                  archived, readArchive));

    const std::shared_ptr<Workspace> unpacked = everyKindWorkspace(path("photos"));
    unpacked->setPath(path("lkx/project.lkx"));
    fs::create_directories(path("lkx"));
    ASSERT_TRUE(unpacked->save(nullptr));
    for (const bool frameFile : {false, true}) {
        const std::string file = path(frameFile ? "lkx/chunk0/frame0/frame.xml" : "lkx/chunk0/chunk.xml");
        const std::string text = readFile(file);
        const auto readUnpacked = [&](const std::string& mutant) {
            writeText(file, mutant);
            const std::shared_ptr<Workspace> workspace = Workspace::create();
            Reading reading;
            testing::internal::CaptureStdout();
            reading.opened = workspace->open(path("lkx/project.lkx")) && workspace->chunk(0)->load();
            for (const std::shared_ptr<Frame>& frame :
                 reading.opened ? workspace->chunk(0)->frames() : std::vector<std::shared_ptr<Frame>>())
                reading.opened = reading.opened && frame->load();
            std::istringstream printed(testing::internal::GetCapturedStdout());
            for (std::string line; std::getline(printed, line);)
                reading.saidLine = reading.saidLine || line.compare(0, 6, "can't ") == 0;
            if (!reading.opened)
                return reading;
            const XMLDocument written = XMLDocument::create(frameFile ? "frame" : "chunk");
            const ReadFiles files =
                frameFile ? filesRead(*workspace->chunk(0)->frameAt(0), path("lkx/chunk0/frame0/"))
                          : ReadFiles();
            if (frameFile)
                saveFrameContentXml(*written.root, workspace->chunk(0)->frameAt(0));
            else
                saveChunkContentXml(*written.root, workspace->chunk(0));
            reading.values = written.toString();
            nameReadFiles(reading.values, files);
            return reading;
        };
        const Reading original = readUnpacked(text);
        ASSERT_EQ(original.values, text) << file;
        EXPECT_EQ(readUnpacked(xml_mutants::withCommentsAndCrLf(text)).values, text)
            << "comments are no text";
        expectNoneWrong(
            frameFile ? "frame.xml" : "chunk.xml",
            xml_mutants::tally(everyMutantOf(text, kMutantsPerFormat, kMutantSeed), original, readUnpacked));
        writeText(file, text);
    }

    Calibration calibration = fixedSensorAdjusted();
    const auto writtenCalibration = [](const Calibration& c) {
        const XMLDocument document = XMLDocument::create("calibration");
        writeCalibrationRoot(*document.root, c, std::time_t(1772600767));
        return document.toString();
    };
    const auto readCalibration = [&](const std::string& text) {
        Reading reading;
        Calibration read;
        std::istringstream in(text);
        std::string why;
        reading.opened = readCalibrationXml(in, read, nullptr, &why);
        if (reading.opened)
            reading.values = writtenCalibration(read);
        return reading;
    };
    const std::string calibrationText = writtenCalibration(calibration);
    const Reading calibrated = readCalibration(calibrationText);
    ASSERT_EQ(calibrated.values, calibrationText);
    EXPECT_EQ(readCalibration(xml_mutants::withCommentsAndCrLf(calibrationText)).values, calibrationText);
    expectNoneWrong("calibration",
                    xml_mutants::tally(everyMutantOf(calibrationText, kMutantsPerFormat, kMutantSeed),
                                       calibrated, readCalibration));

    const std::shared_ptr<Chunk> referenced = everyKindWorkspace(path("photos"))->chunk(0);
    std::ostringstream referenceOut;
    ASSERT_TRUE(saveReferenceXml(referenceOut, referenced));
    const auto readReference = [&](const std::string& text) {
        // A target without reference data of its own: what it holds after is the file's.
        const std::shared_ptr<Chunk> target = everyKindWorkspace(path("photos"))->chunk(0);
        for (const std::shared_ptr<CameraBase>& camera : target->cameras())
            camera->reference = CameraReference();
        for (const std::shared_ptr<MarkerBase>& marker : target->markers())
            marker->reference = MarkerReference();
        Reading reading;
        std::istringstream in(text);
        testing::internal::CaptureStdout();
        reading.opened = loadReferenceXml(in, target);
        reading.saidLine = testing::internal::GetCapturedStdout().find("can't ") != std::string::npos;
        std::ostringstream out;
        if (reading.opened && saveReferenceXml(out, target))
            reading.values = out.str();
        return reading;
    };
    const Reading reference = readReference(referenceOut.str());
    ASSERT_EQ(reference.values, referenceOut.str());
    EXPECT_EQ(readReference(xml_mutants::withCommentsAndCrLf(referenceOut.str())).values, referenceOut.str());
    // The reader takes the system from its EPSG code where the file gives one: the WKT the writer
    // writes beside it is then not read, and one a changed code makes stale says nothing read.
    const auto withoutWktBesideACode = [](std::string text) {
        const size_t wkt = text.find("<param name=\"wkt_crs_code\"");
        if (text.find("<param name=\"epsg_crs_code\"") != std::string::npos && wkt != std::string::npos)
            text.erase(wkt, text.find("/>", wkt) + 2 - wkt);
        return text;
    };
    expectNoneWrong("reference",
                    xml_mutants::tally(everyMutantOf(referenceOut.str(), kMutantsPerFormat, kMutantSeed),
                                       reference, readReference, withoutWktBesideACode));

    // The cameras file as the camera import takes it: into a chunk of the same photos, whose
    // cameras it matches by label and size.
    std::ostringstream camerasOut;
    ASSERT_TRUE(ChunkXmlWriter().writeCameras(camerasOut, everyKindWorkspace(path("photos"))->chunk(0)));
    const auto readCamerasFile = [&](const std::string& text) {
        const std::shared_ptr<Chunk> target = everyKindWorkspace(path("photos"))->chunk(0);
        Reading reading;
        std::istringstream in(text);
        testing::internal::CaptureStdout();
        // Without sensors of its own, the target numbers the file's from 0 as the file does.
        const auto prepare = [](Chunk& chunk) {
            resetForCameraImport(chunk);
            std::set<int32_t> keys;
            for (const std::shared_ptr<Sensor>& sensor : chunk.sensors())
                keys.insert(sensor->key());
            chunk.removeSensors(keys);
            chunk.nextSensorKey = 0;
        };
        reading.opened = ChunkXmlReader().readCameras(in, target, prepare);
        reading.saidLine = testing::internal::GetCapturedStdout().find("can't ") != std::string::npos;
        std::ostringstream out;
        if (reading.opened && ChunkXmlWriter().writeCameras(out, target))
            reading.values = out.str();
        return reading;
    };
    const Reading cameras = readCamerasFile(camerasOut.str());
    ASSERT_EQ(cameras.values, camerasOut.str());
    EXPECT_EQ(readCamerasFile(xml_mutants::withCommentsAndCrLf(camerasOut.str())).values, camerasOut.str());
    expectNoneWrong("cameras",
                    xml_mutants::tally(everyMutantOf(camerasOut.str(), kMutantsPerFormat, kMutantSeed),
                                       cameras, readCamerasFile));
}

}  // namespace
