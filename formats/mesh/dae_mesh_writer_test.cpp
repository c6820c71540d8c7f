/*
 * Runs the COLLADA writer on small models and compares the text it produces, first in memory and
 * then as files. The in-memory tests go through document(), which writes to a string stream, so
 * most expectations are substrings, counts or, for the single triangle, the whole document with
 * its times masked. The file tests use a temporary folder, look for the page files beside the
 * document, and have xmllint and assimp read the result. Many numbers are worked out from the
 * input, so a change in rounding, indentation or the split limit shows up here as a failed
 * comparison.
 */
#include "formats/mesh/dae_mesh_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>

#include "document/temp_folder_test_util.h"
#include "formats/mesh/scene_mesh_test_models.h"

namespace {

using namespace scene_mesh_test;

// Writes into memory with no progress callback. The check is an EXPECT because gtest's ASSERT
// macros need a function returning void, so after a failed write the partial text still reaches
// the caller. The default name has a folder in it; the tests below expect image names such as
// model2.jpg, without that folder.
std::string document(MeshWriterDAE& writer, const MeshModel& model,
                     const std::string& name = "out/model.dae") {
    std::ostringstream out;
    EXPECT_TRUE(writer.writeDocument(model, out, name, nullptr));
    return out.str();
}

// The document with its two time stamps replaced by T.
std::string withoutTimes(const std::string& text) {
    // The pattern demands the trailing Z, so a stamp in another form stays in the text and the
    // comparison with the expected document fails.
    return std::regex_replace(text, std::regex("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}Z"), "T");
}

// One face with no texture faces, normals or colours set. The height of 0.5 on the third vertex is
// exact in float, so its printed form does not depend on rounding.
std::shared_ptr<MeshModel> triangle() {
    const auto model = MeshModel::create();
    model->mesh().vertices = {vertex(0, 0, 0), vertex(1, 0, 0), vertex(0, 1, 0.5f)};
    model->mesh().faces = {face(0, 1, 2)};
    return model;
}

// Compared byte for byte, so white space counts: the number lists end in a space, and the indent
// step changes from three spaces to two at library_visual_scenes. The position count of 9 is 3
// vertices by 3 coordinates, while the accessor counts 3 vertices with stride 3. Positions have
// four decimals at the default precision of 3. No TEXCOORD input appears although texture
// coordinates are on, because the model has no texture faces.
const char* const kTriangleDocument =
    R"(<?xml version="1.0" encoding="utf-8"?>
<COLLADA xmlns="http://www.collada.org/2005/11/COLLADASchema" version="1.4.1">
   <asset>
      <created>T</created>
      <modified>T</modified>
      <revision>1.0</revision>
      <up_axis>Z_UP</up_axis>
   </asset>
   <library_effects>
      <effect id="effect-0">
         <profile_COMMON>
            <technique sid="phong1">
               <phong>
                  <emission>
                     <color>0 0 0 1</color>
                  </emission>
                  <ambient>
                     <color>0 0 0 1</color>
                  </ambient>
                  <diffuse>
                     <color>0.341 0.561 0.878 1</color>
                  </diffuse>
                  <specular>
                     <color>0 0 0 1</color>
                  </specular>
                  <shininess>
                     <float>20.0</float>
                  </shininess>
                  <reflectivity>
                     <float>0.1</float>
                  </reflectivity>
               </phong>
            </technique>
         </profile_COMMON>
      </effect>
   </library_effects>
   <library_materials>
      <material id="material-0">
         <instance_effect url="#effect-0"/>
      </material>
   </library_materials>
   <library_geometries>
      <geometry id="mesh1-geometry" name="mesh1-geometry">
         <mesh>
            <source id="mesh1-geometry-position">
               <float_array id="mesh1-geometry-position-array" count="9">0.0000 0.0000 0.0000 1.0000 0.0000 0.0000 0.0000 1.0000 0.5000 </float_array>
               <technique_common>
                  <accessor source="#mesh1-geometry-position-array" count="3" stride="3">
                     <param name="X" type="float"/>
                     <param name="Y" type="float"/>
                     <param name="Z" type="float"/>
                  </accessor>
               </technique_common>
            </source>
            <vertices id="mesh1-geometry-vertex">
               <input semantic="POSITION" source="#mesh1-geometry-position"/>
            </vertices>
            <triangles material="mat-0" count="1">
               <input semantic="VERTEX" source="#mesh1-geometry-vertex" offset="0"/>
               <p>0 1 2 </p>
            </triangles>
         </mesh>
      </geometry>
   </library_geometries>
  <library_visual_scenes>
    <visual_scene id="DefaultScene">
      <node id="mesh1" name="mesh1">
        <translate>0 0 0</translate>
        <rotate>0 0 1 0</rotate>
        <rotate>0 1 0 0</rotate>
        <rotate>1 0 0 0</rotate>
        <scale>1 1 1</scale>
        <instance_geometry url="#mesh1-geometry">
          <bind_material>
            <technique_common>
              <instance_material symbol="mat-0" target="#material-0"/>
            </technique_common>
          </bind_material>
        </instance_geometry>
      </node>
    </visual_scene>
  </library_visual_scenes>
  <scene>
    <instance_visual_scene url="#DefaultScene"/>
  </scene>
</COLLADA>
)";

TEST(MeshWriterDAE, OneTriangleDocument) {
    MeshWriterDAE writer;
    // Pins the number itself, so renumbering a capability flag or adding one to this writer needs
    // a change here.
    EXPECT_EQ(writer.capabilities(), 61);
    EXPECT_TRUE(writer.uv);
    EXPECT_FALSE(writer.normals || writer.colors || writer.splitGeometries);
    const std::string text = document(writer, *triangle());
    EXPECT_EQ(withoutTimes(text), kTriangleDocument);
    // The comparison above ran on masked text; this one looks at the real stamp and requires a
    // year from 2000 to 2099 inside the created element.
    EXPECT_TRUE(std::regex_search(
        text, std::regex("<created>20\\d\\d-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ</created>")));

    // Without faces: no geometry, and a scene of camera nodes only.
    const auto empty = MeshModel::create();
    const std::string none = document(writer, *empty);
    EXPECT_NE(none.find("   <library_geometries/>\n"), std::string::npos);
    EXPECT_NE(none.find("    <visual_scene id=\"DefaultScene\"/>\n"), std::string::npos);
}

// Leaves a gap in the page numbers: pages 0 and 2 have an image, page 1 has none. Materials are
// numbered by page, so three are expected, with the unused one in the middle kept so that mat-2
// still means page 2.
TEST(MeshWriterDAE, PagesBecomeMaterialsAndEmptyOnesStay) {
    const auto model = twoPages();
    model->texMesh().texFaces[1].page = 2;
    // The image of page 1 has to be copied to page 2 before page 1 is removed.
    model->setTexture(2, model->texture(1));
    model->removeTexture(1);
    MeshWriterDAE writer;
    writer.textureFormat = 1;
    writer.normals = writer.colors = true;
    const std::string text = document(writer, *model);
    EXPECT_EQ(countOf(text, "<effect id=\"effect-"), 3u);
    EXPECT_EQ(countOf(text, "<material id=\"material-"), 3u);
    EXPECT_EQ(countOf(text, "<image id="), 2u);
    EXPECT_NE(text.find("<init_from>model2.jpg</init_from>"), std::string::npos);
    // Material 1 has no page: the fixed colour, no sampler, and an empty triangles element.
    const std::string effect1 = text.substr(text.find("<effect id=\"effect-1\">"));
    // effect1 runs from the second effect to the end of the document, so finding the colour is not
    // enough: it must come before the first closing tag to belong to this effect. A missing colour
    // gives npos, which is not less than that position, and the check fails.
    EXPECT_LT(effect1.find("<color>0.341 0.561 0.878 1</color>"), effect1.find("</effect>"));
    EXPECT_NE(
        text.find(
            "<triangles material=\"mat-1\" count=\"0\">\n"
            "               <input semantic=\"VERTEX\" source=\"#mesh1-geometry-vertex\" offset=\"0\"/>\n"
            "               <input semantic=\"TEXCOORD\" source=\"#mesh1-geometry-uv\" offset=\"1\"/>\n"
            "               <p/>\n"),
        std::string::npos);
    EXPECT_NE(text.find("<triangles material=\"mat-2\" count=\"1\">"), std::string::npos);
    // Each corner is a pair of vertex index and texture coordinate index: (1, 3), (3, 4), (2, 5).
    // Normals and colours are on here, yet there are two numbers per corner and not four, so they
    // share the vertex index.
    EXPECT_NE(text.find("<p>1 3 3 4 2 5 </p>"), std::string::npos);
    // Twelve values are four vertices by three channels, so no alpha is written. 0.502 is 128 /
    // 255 to three decimals.
    EXPECT_NE(text.find("<float_array id=\"mesh1-geometry-color-array\" count=\"12\">1.000 0.502 0.000 "),
              std::string::npos);
    // Three materials but two bindings, as many as there are pages with an image.
    EXPECT_EQ(countOf(text, "<bind_vertex_input"), 2u);

    // Texture format 0: no images, every material the fixed colour.
    writer.textureFormat = 0;
    const std::string plain = document(writer, *model);
    EXPECT_EQ(plain.find("library_images"), std::string::npos);
    EXPECT_EQ(countOf(plain, "<color>0.341 0.561 0.878 1</color>"), 3u);
    // Texture faces of another count: no texture coordinates and one material.
    model->texMesh().texFaces.pop_back();
    // Texture faces pair with mesh faces by position, so with one missing the pairing is lost and
    // the writer falls back to an untextured mesh rather than failing.
    const std::string mismatch = document(writer, *model);
    EXPECT_EQ(mismatch.find("TEXCOORD"), std::string::npos);
    EXPECT_EQ(countOf(mismatch, "<effect id="), 1u);
}

TEST(MeshWriterDAE, CamerasWithEscapedLabels) {
    MeshWriterDAE writer;
    matrix3d K;
    K(0, 0) = K(1, 1) = 4000, K(2, 2) = 1;
    matrix4d pose;
    // Axes diag(1, -1, -1) scaled by 2: the rows are normalised, leaving a zero rotation.
    pose(0, 0) = 2, pose(1, 1) = -2, pose(2, 2) = -2, pose(3, 3) = 1;
    pose(0, 3) = 1, pose(1, 3) = -2, pose(2, 3) = 3;
    writer.addCamera(K, pose, 6000, 4000, "A&B <1>");
    const std::string text = document(writer, *triangle());
    EXPECT_NE(text.find("  <library_cameras>\n    <camera id=\"camera1\" name=\"camera1\">\n      <optics>\n"
                        "        <technique_common>\n          <perspective>\n"
                        "            <xfov>73.740</xfov>\n            <yfov>53.130</yfov>\n"
                        "            <aspect_ratio>1.388</aspect_ratio>\n"),
              std::string::npos)
        << text;
    // The label goes into the node's name, escaped, while the ids are generated, so the reference
    // #camera1 does not depend on the label. The translation is the last column of the pose,
    // untouched by the scale of 2.
    EXPECT_NE(text.find("      <node id=\"camera1\" name=\"A&amp;B &lt;1&gt;\">\n"
                        "        <translate>1.0000 -2.0000 3.0000</translate>\n"
                        "        <rotate>0.000 0.000 1.000 0.000</rotate>\n"
                        "        <instance_camera url=\"#camera1\"/>\n"),
              std::string::npos);
    // An ampersand that already begins an entity is escaped again, so the function must be applied
    // once to raw text and not to text that was escaped before.
    EXPECT_EQ(collada::escapeXml("<a href=\"x\">'&amp;'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&apos;&amp;amp;&apos;&lt;/a&gt;");
}

TEST(MeshWriterDAE, SplitGeometriesCloseBeforeTheIndexLimit) {
    MeshWriterDAE writer;
    writer.splitGeometries = true;
    // A strip: face i uses vertices i, i + 1, i + 2, so k faces use k + 2.
    const std::string text = document(writer, *strip(70000));
    // The first geometry closes at 65533 vertices, which the strip reaches after 65531 faces; the
    // remaining 70000 - 65531 = 4469 faces form the second.
    EXPECT_EQ(countOf(text, "<geometry id="), 2u);
    EXPECT_NE(text.find("<accessor source=\"#mesh1-geometry-position-array\" count=\"65533\""),
              std::string::npos);
    EXPECT_NE(text.find("<triangles material=\"mat-0\" count=\"65531\">"), std::string::npos);
    EXPECT_NE(text.find("<triangles material=\"mat-0\" count=\"4469\">"), std::string::npos);
    EXPECT_NE(text.find("<node id=\"mesh2\" name=\"mesh2\">"), std::string::npos);
    // The second geometry's vertices are renumbered from 0: its first face is (65531, 65532, 65533).
    EXPECT_NE(text.find("<p>1 0 2 "), text.find("<p>0 1 2 "));

    // Faces that each bring three new vertices: 21845 faces reach 65535.
    const std::string separate = document(writer, *separateTriangles(30000));
    // After 21844 faces there are 65532 vertices, still below the limit of 65533, so one more face
    // goes in and the count ends at 65535. A limit two higher would let a geometry pass 65535.
    EXPECT_NE(separate.find("count=\"21845\">"), std::string::npos);
}

// gtest does not allow TEST and TEST_F in one suite, so the tests that need a folder have a suite
// name of their own.
class MeshWriterDAEFiles : public TempFolderTest {};

TEST_F(MeshWriterDAEFiles, ValidDocumentsOtherReadersImport) {
    const auto model = twoPages();
    MeshWriterDAE writer;
    writer.textureFormat = 1;
    writer.normals = writer.colors = true;
    writer.splitGeometries = true;
    matrix3d K;
    K(0, 0) = K(1, 1) = 1000, K(2, 2) = 1;
    matrix4d pose;
    pose(0, 0) = pose(1, 1) = pose(2, 2) = pose(3, 3) = 1;
    // The ampersand and the quotes would break the name attribute if written raw, so xmllint
    // checks the escaping too.
    writer.addCamera(K, pose, 640, 480, "IMG_1 & \"two\"");
    ASSERT_TRUE(writer.writeFile(*model, path("model.dae"), nullptr));
    EXPECT_TRUE(std::filesystem::exists(path("model.jpg")));
    EXPECT_TRUE(std::filesystem::exists(path("model1.jpg")));
    std::string messages;
    EXPECT_TRUE(xmllintAccepts(path("model.dae"), &messages)) << messages;
    std::string summary;
    ASSERT_TRUE(assimpImports(path("model.dae"), &summary)) << summary;
    EXPECT_NE(summary.find("Faces:              2"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Cameras:            1"), std::string::npos) << summary;

    ASSERT_TRUE(writer.writeFile(*strip(70000), path("strip.dae"), nullptr));
    ASSERT_TRUE(assimpImports(path("strip.dae"), &summary)) << summary;
    // The faces of both geometries add up to the full strip, so the cut neither drops nor repeats
    // one.
    EXPECT_NE(summary.find("Faces:              70000"), std::string::npos) << summary;
}

// Goes through the ways a write can fail and what each leaves behind: a folder that does not
// exist, a map name already taken, an archive that refuses, a full device and a page that cannot
// be converted.
TEST_F(MeshWriterDAEFiles, FailedWritesAreFailures) {
    const auto model = twoPages();
    MeshWriterDAE writer;
    writer.textureFormat = 1;
    EXPECT_FALSE(writer.writeFile(*model, path("absent/model.dae"), nullptr));
    std::map<std::string, std::string> files = {{"model.dae", "mine"}};
    EXPECT_FALSE(writer.writeFiles(*model, files, "model.dae", nullptr));
    // The caller's entry is still the sole one, so no page was added before the clash was noticed.
    EXPECT_EQ(files.size(), 1u);
    ASSERT_TRUE(writer.writeFiles(*model, files, "b.dae", nullptr));
    // The existing entry plus b.dae, b.jpg and b1.jpg.
    EXPECT_EQ(files.size(), 4u);
    MemoryArchive archive;
    ASSERT_TRUE(writer.writeArchive(*model, archive, "a.dae", nullptr));
    // The document goes first, then the pages in ascending order; page 0 has no number in its
    // name.
    EXPECT_EQ(archive.order, (std::vector<std::string>{"a.dae", "a.jpg", "a1.jpg"}));
    archive.refuse = true;
    EXPECT_FALSE(writer.writeArchive(*model, archive, "c.dae", nullptr));
    // On Linux, writes to this device fail for lack of space, which tests a stream that opens well
    // and fails later. Systems without it skip the step.
    if (std::filesystem::exists("/dev/full")) {
        std::ofstream full("/dev/full");
        EXPECT_FALSE(writer.writeDocument(*model, full, "x.dae", nullptr));
    }
    model->setTexture(1, makeTexture("not an image"));
    writer.textureFormat = 3;
    EXPECT_FALSE(writer.writeFile(*model, path("bad.dae"), nullptr));
    // The document was complete before the page failed, so it stays although the call returns
    // false.
    EXPECT_TRUE(std::filesystem::exists(path("bad.dae")));
}

}  // namespace
