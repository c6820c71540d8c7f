#include "formats/mesh/dxf_mesh_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "document/temp_folder_test_util.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/scene_mesh_test_models.h"

namespace {

using namespace scene_mesh_test;

std::string drawing(MeshWriterDXF& writer, const MeshModel& model) {
    std::ostringstream out;
    EXPECT_TRUE(writer.writeDocument(model, out, nullptr));
    return out.str();
}

// The numbers after each occurrence of a group code line.
std::vector<std::string> valuesAfter(const std::string& text, const std::string& code) {
    std::vector<std::string> values;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        if (line == code && std::getline(in, line))
            values.push_back(line);
    return values;
}

TEST(MeshWriterDXF, ThreeDFacesListTheCornersInReverseAndRepeatTheThird) {
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(0, 0, 0), vertex(1.5f, 0, 0), vertex(0, 2, 0.25f)};
    model->mesh().faces = {face(0, 1, 2)};
    MeshWriterDXF writer(false);
    EXPECT_EQ(writer.capabilities(), 1);
    EXPECT_EQ(drawing(writer, *model),
              "0\nSECTION\n2\nENTITIES\n0\n3DFACE\n8\n0\n"
              "10\n0.0000\n20\n2.0000\n30\n0.2500\n"
              "11\n1.5000\n21\n0.0000\n31\n0.0000\n"
              "12\n0.0000\n22\n0.0000\n32\n0.0000\n"
              "13\n0.0000\n23\n0.0000\n33\n0.0000\n"
              "0\nENDSEC\n0\nEOF\n");

    // Without faces: the section lines only, in either flavour.
    const auto empty = MeshModel::create();
    EXPECT_EQ(drawing(writer, *empty), "0\nSECTION\n2\nENTITIES\n0\nENDSEC\n0\nEOF\n");
    MeshWriterDXF polylines(true);
    EXPECT_EQ(drawing(polylines, *empty), "  0\nSECTION\n  2\nENTITIES\n  0\nENDSEC\n  0\nEOF\n");
}

TEST(MeshWriterDXF, PolyfaceRecordsNumberVerticesInModelOrder) {
    const auto model = MeshModel::create();
    for (int i = 0; i < 9; ++i)
        model->mesh().vertices.push_back(vertex(float(i), 0.5f, 0));
    // Vertex i gets the number i + 1: the first face's corners are 5, 9 and 7.
    model->mesh().faces = {face(4, 8, 6), face(0, 1, 2), face(3, 5, 7)};
    MeshWriterDXF writer(true);
    writer.precision = 0;
    const std::string text = drawing(writer, *model);
    EXPECT_EQ(text.rfind("  0\nSECTION\n  2\nENTITIES\n  0\nPOLYLINE\n  8\nModel\n 62\n   151\n 66\n   1\n"
                         " 10\n0.0\n 20\n0.0\n 30\n0.0\n 70\n   64\n 71\n   9\n 72\n   3\n"
                         "  0\nVERTEX\n  8\nModel\n 10\n0.0000\n 20\n0.5000\n 30\n0.0000\n 70\n   192\n",
                         0),
              0u)
        << text.substr(0, 400);
    // Precision 0 still writes positions with 4 decimals, while the fixed "0.0" texts stay.
    EXPECT_EQ(valuesAfter(text, " 10").at(6), "5.0000");
    EXPECT_NE(text.find("  0\nVERTEX\n  8\nModel\n 62\n   151\n 10\n0.0\n 20\n0.0\n 30\n0.0\n 70\n   128\n"
                        " 71\n   7\n 72\n   9\n 73\n   5\n"),
              std::string::npos);
    EXPECT_EQ(text.substr(text.size() - 30), "  0\nSEQEND\n  0\nENDSEC\n  0\nEOF\n");
}

TEST(MeshWriterDXF, PolylinesStayWithinTheSixteenBitCounts) {
    MeshWriterDXF writer(true);
    // 40000 faces over 20301 vertices: runs cut by the face count alone.
    const std::string closed = drawing(writer, *grid(200, 100));
    EXPECT_EQ(countOf(closed, "POLYLINE"), 2u);
    const std::vector<std::string> faceCounts = valuesAfter(closed, " 72");
    EXPECT_EQ(faceCounts.at(0), "   32767");
    EXPECT_EQ(countOf(closed, " 70\n   128\n"), 40000u);
    // The second header follows the first SEQEND.
    const size_t second = closed.find("SEQEND");
    EXPECT_NE(closed.find(" 72\n   7233\n", second), std::string::npos);

    // Three new vertices per face: a run closes once 32765 or more are in use, after 10922 faces.
    const std::string separate = drawing(writer, *separateTriangles(11000));
    EXPECT_EQ(separate.rfind(" 71\n   32766\n 72\n   10922\n"), separate.find(" 71\n   32766\n"));
    EXPECT_NE(separate.find(" 71\n   234\n 72\n   78\n"), std::string::npos);
}

TEST(MeshWriterDXF, TransformAndProgress) {
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(1, 2, 3), vertex(2, 2, 3), vertex(1, 3, 3)};
    model->mesh().faces = {face(0, 1, 2)};
    matrix4d m;
    m(0, 0) = m(1, 1) = m(2, 2) = 2, m(3, 3) = 1;
    m(0, 3) = 100;
    const WorldTransform world(m);
    MeshWriterDXF writer(false);
    writer.transform = &world;
    ProgressRecorder recorder;
    std::ostringstream out;
    ASSERT_TRUE(writer.writeDocument(*model, out, &recorder));
    EXPECT_EQ(valuesAfter(out.str(), "13"), std::vector<std::string>{"102.0000"});
    EXPECT_EQ(recorder.values, std::vector<double>{100.0});

    // Polylines: one run of 3 vertices and 1 face reports after each record, reaching 100.
    MeshWriterDXF polylines(true);
    recorder.values.clear();
    ASSERT_TRUE(polylines.writeDocument(*model, out, &recorder));
    EXPECT_EQ(recorder.values, (std::vector<double>{25, 50, 75, 100}));
}

class MeshWriterDXFFiles : public TempFolderTest {};

TEST_F(MeshWriterDXFFiles, FailedWritesAreFailures) {
    const auto model = strip(10);
    MeshWriterDXF writer(true);
    ASSERT_TRUE(writer.writeFile(*model, path("model.dxf"), nullptr));
    EXPECT_EQ(readBytes(path("model.dxf")), drawing(writer, *model));

    // A folder that does not exist, a stream failed before and one that fails on the way.
    EXPECT_FALSE(writer.writeFile(*model, path("absent/model.dxf"), nullptr));
    std::ostringstream failed;
    failed.setstate(std::ios::failbit);
    EXPECT_FALSE(writer.writeDocument(*model, failed, nullptr));
    EXPECT_TRUE(failed.str().empty());
    if (std::filesystem::exists("/dev/full")) {
        std::ofstream full("/dev/full");
        EXPECT_FALSE(writer.writeDocument(*model, full, nullptr));
    }

    // A taken name in the map adds nothing; an archive entry that cannot start fails.
    std::map<std::string, std::string> files = {{"model.dxf", "mine"}};
    EXPECT_FALSE(writer.writeFiles(*model, files, "model.dxf", nullptr));
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(files["model.dxf"], "mine");
    ASSERT_TRUE(writer.writeFiles(*model, files, "b.dxf", nullptr));
    EXPECT_EQ(files["b.dxf"], drawing(writer, *model));
    MemoryArchive archive;
    ASSERT_TRUE(writer.writeArchive(*model, archive, "a.dxf", nullptr));
    EXPECT_EQ(archive.entries["a.dxf"]->str(), drawing(writer, *model));
    archive.refuse = true;
    EXPECT_FALSE(writer.writeArchive(*model, archive, "c.dxf", nullptr));
}

}  // namespace
