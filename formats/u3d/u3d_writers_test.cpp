/*
 * Exports small clouds through the writer into a temporary folder, decodes the written bytes into
 * a scene and checks that scene, so the path up to the finished file is covered. The dense test
 * gives the XYZ writer the same cloud, classes and clip box and takes its text file as the
 * expected positions. The tie-point test checks normals and the refusal of a cloud without a
 * frame. Both compare output positions, which need the node's translation added back first.
 */
#include "formats/u3d/u3d_writers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>

#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_test_scene.h"
#include "formats/points/point_export_test_clouds.h"
#include "formats/points/text_point_writers.h"

namespace {

using point_export_test::fileBytes;
using point_export_test::TempFolder;

// A failed decode is recorded but does not stop the test, since a fatal assertion cannot be used
// in a function that returns a value. Lookups with at() on the returned scene then throw instead
// of reading past its arrays.
u3d::Scene decodeU3dFile(const std::string& path) {
    u3d::Scene scene;
    EXPECT_TRUE(u3d::decodeScene(fileBytes(path), scene));
    return scene;
}

// The file's points with the node's translation added back: the output positions.
std::vector<std::array<double, 3>> outputPositions(const u3d::Scene& scene) {
    std::vector<std::array<double, 3>> out;
    // Elements 12, 13 and 14 of the transform are the translation, and node 0 must be the model
    // node.
    const u3d::Matrix4& t = scene.nodes.at(0).parents.at(0).transform;
    const u3d::PointSet& set = scene.pointSets.at(0);
    // Goes by point, not by stored position: a point with k = 2 reads floats 6, 7 and 8, and a
    // position shared by two points comes out twice.
    for (uint32_t k : set.pointPositions)
        out.push_back({set.positions[3 * k] + double(t[12]), set.positions[3 * k + 1] + double(t[13]),
                       set.positions[3 * k + 2] + double(t[14])});
    return out;
}

// Reads the first three fields of each line and ignores the rest. A line that does not parse still
// adds a zero position, so the size comparison in the test notices it.
std::vector<std::array<double, 3>> xyzPositions(const std::string& text) {
    std::vector<std::array<double, 3>> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::array<double, 3> p{};
        std::istringstream fields(line);
        fields >> p[0] >> p[1] >> p[2];
        out.push_back(p);
    }
    return out;
}

// The XYZ writer's selection under a clip box and a class set, with the node carrying the centre.
TEST(PointsWriterU3D, DenseSelectionMatchesTheXyzWriter) {
    const auto cloud = point_export_test::twoLeafCloud();
    TempFolder folder("u3d_points");
    PointsWriterU3D writer;
    EXPECT_EQ(writer.capabilities(), 14);
    EXPECT_FALSE(writer.exportNormals);
    PointsWriterXYZ xyz;
    // Both writers must get the same selection, or their outputs could not be compared point by
    // point.
    for (PointsWriter* w : {static_cast<PointsWriter*>(&writer), static_cast<PointsWriter*>(&xyz)}) {
        w->classes = {2};
        w->clipBox = box3d{{0, 0, 0}, {5, 6, 7}};  // (5, 6, 7) on the box's corner is kept
    }
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("d.u3d"), nullptr));
    ASSERT_TRUE(xyz.writeFile(*cloud, folder.file("d.txt"), nullptr));
    const u3d::Scene scene = decodeU3dFile(folder.file("d.u3d"));
    const auto expected = xyzPositions(fileBytes(folder.file("d.txt")));
    const auto got = outputPositions(scene);
    ASSERT_EQ(got.size(), expected.size());
    // Equal sizes alone would also hold for two empty files, so the expected count is fixed as
    // well.
    ASSERT_EQ(got.size(), 2u);
    // One side went through text and the other through an offset from the centre, so they round
    // differently and agree only within a tolerance.
    for (size_t i = 0; i < got.size(); ++i)
        for (int a = 0; a < 3; ++a)
            EXPECT_NEAR(got[i][a], expected[i][a], 1e-5);
    const u3d::PointSet& set = scene.pointSets[0];
    EXPECT_EQ(set.name, "ModelResource1");
    EXPECT_TRUE(set.excludeNormals);
    // Two points with four components each; index 3 is the fourth component of the first point.
    ASSERT_EQ(set.diffuse.size(), 8u);
    EXPECT_FLOAT_EQ(set.diffuse[0], 10 / 255.0f);
    EXPECT_EQ(set.diffuse[3], 1.0f);
    ASSERT_EQ(scene.lights.size(), 1u);
    EXPECT_EQ(scene.materials.at(0).name, "Material1");
    EXPECT_EQ(scene.materials[0].diffuse[0], 1.0f);
    EXPECT_EQ(scene.shaders.at(0).name, "ShaderLitTexture1");
    EXPECT_EQ(scene.nodes.at(1).name, "Camera1");

    // Colours off: no colours and the default material colour.
    writer.exportColors = false;
    // Writes over the first file, so the decode below also shows that an existing file is
    // replaced.
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("d.u3d"), nullptr));
    const u3d::Scene plain = decodeU3dFile(folder.file("d.u3d"));
    EXPECT_TRUE(plain.pointSets[0].diffuse.empty());
    EXPECT_EQ(plain.pointSets[0].shadings[0].attributes, 0u);
    EXPECT_FLOAT_EQ(plain.materials[0].diffuse[1], 0.560784f);

    // A selection of no points still gives a file, with an empty point set.
    writer.classes = {40};
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("e.u3d"), nullptr));
    EXPECT_TRUE(decodeU3dFile(folder.file("e.u3d")).pointSets[0].positions.empty());
}

TEST(PointsWriterU3D, TiePointNormalsAreUnitOrZero) {
    point_cloud_test::CloudScene scene;
    scene.cloud->setTracks(point_cloud_test::makeTracks(3));
    scene.cloud->setPoints(point_cloud_test::makePoints({point_cloud_test::point(0, 0, 10, 0),
                                                         point_cloud_test::point(3, 4, 0, 1),
                                                         point_cloud_test::point(3, 0, 0, 2)}));
    scene.addCamera(1, {0, 0, 0});
    scene.addCamera(2, {20, 0, 0});
    // Both cameras see tracks 0 and 1 only, which leaves the point of track 2 without an
    // observation to take a normal from.
    scene.cloud->setProjections(1, point_cloud_test::projectionsOfTracks({0, 1}));
    scene.cloud->setProjections(2, point_cloud_test::projectionsOfTracks({0, 1}));
    TempFolder folder("u3d_ties");
    PointsWriterU3D writer;
    writer.exportNormals = true;
    writer.classes = {5};  // ignored for tie points
    ASSERT_TRUE(writer.writePointCloud(*scene.cloud, folder.file("t.u3d"), nullptr));
    const u3d::Scene file = decodeU3dFile(folder.file("t.u3d"));
    const u3d::PointSet& set = file.pointSets.at(0);
    ASSERT_EQ(set.pointPositions.size(), 3u);
    ASSERT_EQ(set.normals.size(), 9u);
    EXPECT_FALSE(set.excludeNormals);
    // Covers the two observed points; the third one's normal sits at floats 6 to 8 and is checked
    // for zero below.
    for (int k = 0; k < 2; ++k) {
        const float* n = &set.normals[3 * k];
        EXPECT_NEAR(std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]), 1.0, 1e-6) << k;
    }
    EXPECT_EQ(set.normals[6], 0.0f);  // the unobserved point
    EXPECT_EQ(set.normals[8], 0.0f);
    EXPECT_NEAR(outputPositions(file)[1][0], 3.0, 1e-6);

    // No frame: refused, nothing written.
    PointCloud orphan;
    EXPECT_FALSE(writer.writePointCloud(orphan, folder.file("o.u3d"), nullptr));
    // The name was not used before in this folder, so its absence shows that the refusal left no
    // file.
    EXPECT_FALSE(std::ifstream(folder.file("o.u3d")).good());
}

}  // namespace
