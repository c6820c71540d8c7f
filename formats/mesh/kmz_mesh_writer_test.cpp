/*
 * Checks the KMZ writer by writing archives to a temporary folder and reading their entries back.
 * One test compares the KML text in full and then reuses the same writer with other settings. The
 * other covers geometry splitting and two ways to fail: before the archive exists and partway
 * through its pages.
 */
#include "formats/mesh/kmz_mesh_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "document/temp_folder_test_util.h"
#include "formats/mesh/scene_mesh_test_models.h"
#include "project/zip_reader.h"

namespace {

using namespace scene_mesh_test;

// Reads a whole entry, sized by the archive's own record of it. The expectations are non-fatal, so
// a missing entry is reported by name and the test goes on with whatever was read.
std::string member(const std::string& archive, const std::string& name) {
    ZipReader zip;
    EXPECT_TRUE(zip.openArchive(archive));
    std::string bytes;
    zip.open(name);
    EXPECT_TRUE(zip.readString(bytes, zip.entrySize(name))) << name;
    return bytes;
}

class MeshWriterKMZFiles : public TempFolderTest {};

TEST_F(MeshWriterKMZFiles, ArchiveOfModelPagesAndPlacement) {
    MeshWriterKMZ writer;
    // 125 is 64 + 32 + 16 + 8 + 4 + 1, six bits for the six flags the writer combines.
    EXPECT_EQ(writer.capabilities(), 125);
    EXPECT_TRUE(writer.splitGeometries);
    writer.textureFormat = 1;
    // Latitude comes first here but longitude comes first in the KML, so two different values
    // reveal a swap.
    writer.setLocation(55.75, 37.62, -14.2);
    writer.comment = "a < b & c";
    const auto model = twoPages();
    // The dots in the folder and in "site.north" check that the placemark name drops the path and
    // only the last extension.
    std::filesystem::create_directories(path("out.v1"));
    const std::string archive = path("out.v1/site.north.kmz");
    ASSERT_TRUE(writer.writeFile(*model, archive, nullptr));
    // The order matters too: the KML entry follows the model and its pages.
    EXPECT_EQ(zipMemberNames(archive),
              (std::vector<std::string>{"model.dae", "model.jpg", "model1.jpg", "doc.kml"}));
    // With this texture format the page's stored bytes are copied unchanged.
    EXPECT_EQ(member(archive, "model1.jpg"), model->texture(1)->bytes);
    const std::string dae = member(archive, "model.dae");
    EXPECT_NE(dae.find("<init_from>model1.jpg</init_from>"), std::string::npos);
    EXPECT_EQ(member(archive, "doc.kml"),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<kml xmlns=\"http://earth.google.com/kml/2.1\">\n"
              "<Placemark>\n"
              "\t<name>site.north</name>\n"
              "\t<description>a &lt; b &amp; c</description>\n"
              "\t<Model id=\"model1\">\n"
              "\t\t<altitudeMode>absolute</altitudeMode>\n"
              "\t\t<Location>\n"
              "\t\t\t<longitude>37.6200000000</longitude>\n"
              "\t\t\t<latitude>55.7500000000</latitude>\n"
              "\t\t\t<altitude>-14.2000000000</altitude>\n"
              "\t\t</Location>\n"
              "\t\t<Orientation>\n"
              "\t\t\t<heading>0.0000000000</heading>\n"
              "\t\t\t<tilt>0.0000000000</tilt>\n"
              "\t\t\t<roll>0.0000000000</roll>\n"
              "\t\t</Orientation>\n"
              "\t\t<Scale>\n"
              "\t\t\t<x>1.0000000000</x>\n"
              "\t\t\t<y>1.0000000000</y>\n"
              "\t\t\t<z>1.0000000000</z>\n"
              "\t\t</Scale>\n"
              "\t\t<Link>\n"
              "\t\t\t<href>model.dae</href>\n"
              "\t\t</Link>\n"
              "\t</Model>\n"
              "</Placemark>\n"
              "</kml>\n");
    const std::string kml = path("doc.kml");
    // The temporary stream is destroyed at the end of this statement, so the file is complete
    // before xmllint reads it.
    std::ofstream(kml) << member(archive, "doc.kml");
    std::string messages;
    EXPECT_TRUE(xmllintAccepts(kml, &messages)) << messages;

    // Texture format 0, no comment, a tiny altitude: two members, no description, altitude 0.
    writer.textureFormat = 0;
    // Settings stay on the writer between files, so the earlier comment has to be cleared to test
    // its absence.
    writer.comment.clear();
    writer.setLocation(1, 2, 0.0004);
    ASSERT_TRUE(writer.writeFile(*model, path("plain.kmz"), nullptr));
    EXPECT_EQ(zipMemberNames(path("plain.kmz")), (std::vector<std::string>{"model.dae", "doc.kml"}));
    const std::string plain = member(path("plain.kmz"), "doc.kml");
    EXPECT_EQ(plain.find("description"), std::string::npos);
    EXPECT_NE(plain.find("\t\t\t<altitude>0.0000000000</altitude>\n"), std::string::npos);
    EXPECT_NE(plain.find("\t<name>plain</name>\n"), std::string::npos);
}

TEST_F(MeshWriterKMZFiles, LargeModelsSplitAndFailuresReport) {
    MeshWriterKMZ writer;
    ASSERT_TRUE(writer.writeFile(*grid(400, 250), path("big.kmz"), nullptr));
    const std::string dae = member(path("big.kmz"), "model.dae");
    // The model is cut into four geometries, yet the KML still places it as a single Model.
    EXPECT_EQ(countOf(dae, "<geometry id="), 4u);
    EXPECT_EQ(countOf(member(path("big.kmz"), "doc.kml"), "<Model "), 1u);

    // The writer creates no folders, so opening the archive fails and nothing is left on disk.
    EXPECT_FALSE(writer.writeFile(*grid(2, 2), path("absent/x.kmz"), nullptr));
    EXPECT_FALSE(std::filesystem::exists(path("absent")));
    // A page that cannot be encoded: the archive ends without doc.kml.
    const auto model = twoPages();
    // Only the second page is broken, so the first is already stored as "model.png" when the write
    // fails.
    model->setTexture(1, makeTexture("not an image"));
    writer.textureFormat = 3;
    EXPECT_FALSE(writer.writeFile(*model, path("bad.kmz"), nullptr));
    EXPECT_EQ(zipMemberNames(path("bad.kmz")), (std::vector<std::string>{"model.dae", "model.png"}));
}

}  // namespace
