/*
 * Checks the short metadata names in both directions. The first test writes metadata for several
 * versions, compares the text of the document, and reads one of the documents back. The second
 * parses small "meta" elements and checks which values survive reading.
 */
#include <gtest/gtest.h>

#include <string>

#include "document/photos/metadata.h"
#include "foundation/typed_value.h"
#include "project/archive_reader.h"
#include "project/archive_test_util.h"
#include "project/archive_writer.h"

namespace {

// Writes the metadata into a new "photo" root with a writer set to `version` and returns the whole
// document, so that layout and order can be compared as text.
std::string oldMetaText(const std::string& version, const MetaData& meta) {
    ProjectArchiveWriter writer;
    EXPECT_TRUE(writer.setVersion(version));
    XMLDocument doc = XMLDocument::create("photo");
    writer.writeOldPhotoMeta(*doc.root, meta);
    return doc.toString();
}

}  // namespace

TEST(ArchivePhotoMeta, OldNamesAreWrittenInNameOrderWithResolutionsPerMillimetre) {
    MetaData meta;
    meta.setValue("Exif/Model", "M");
    meta.setValue("Exif/Make", "K");
    meta.setValue("Exif/FocalPlaneXResolution", "2000");
    meta.setValue("Exif/FocalPlaneYResolution", "300");
    meta.setValue("Exif/FocalPlaneResolutionUnit", "2");
    meta.setValue("MPF/YawAngle", "-2");
    // This key has no short name and must not turn up in the output.
    meta.setValue("File/ImageWidth", "640");
    // The expected text takes the same conversion as the writer, so the test does not depend on
    // how many digits are printed; the check of "78.740" below pins the value itself.
    const std::string xres = TypedValue::fromDouble(2000 / 25.4).toString();
    const std::string yres = TypedValue::fromDouble(300 / 25.4).toString();
    EXPECT_EQ(xres.substr(0, 6), "78.740");

    EXPECT_EQ(oldMetaText("0.8.5", meta),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<photo>\n"
              "  <meta name=\"fplane_xres\" value=\"" +
                  xres +
                  "\"/>\n"
                  "  <meta name=\"fplane_yres\" value=\"" +
                  yres +
                  "\"/>\n"
                  "  <meta name=\"make\" value=\"K\"/>\n  <meta name=\"model\" value=\"M\"/>\n"
                  "  <meta name=\"yaw_angle\" value=\"-2\"/>\n</photo>\n");
    // Versions other than "0.8.5" gather the pairs as "property" children of a single "meta"
    // element.
    const std::string list = oldMetaText("0.9.1", meta);
    EXPECT_NE(list.find("<meta>\n    <property name=\"fplane_xres\" value=\"" + xres + "\"/>"),
              std::string::npos)
        << list;
    EXPECT_EQ(list.find("ImageWidth"), std::string::npos);
    // With nothing to write there is no empty "meta" element either.
    EXPECT_EQ(oldMetaText("0.9.0", MetaData()), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<photo/>\n");

    // Centimetres divide by 10; another unit keeps the value.
    const struct {
        // Unit "1" is neither inches nor centimetres, so 2000 is divided by 1 and stays 2000.
        const char* unit;
        const char* written;
    } units[] = {{"3", "200"}, {"1", "2000"}};
    for (const auto& row : units) {
        MetaData m;
        m.setValue("Exif/FocalPlaneXResolution", "2000");
        m.setValue("Exif/FocalPlaneResolutionUnit", row.unit);
        EXPECT_NE(oldMetaText("0.8.5", m).find(std::string("value=\"") + row.written + "\""),
                  std::string::npos)
            << row.unit;
    }

    // Read back, the short names become keys again.
    XMLDocument doc;
    ASSERT_TRUE(doc.parse(oldMetaText("0.8.5", meta)));
    MetaData read;
    ASSERT_TRUE(ProjectArchiveReader::readPhotoMeta(*doc.root, read));
    // The resolutions come back as the converted values, and the unit is gone because it has no
    // short name.
    EXPECT_EQ(metaText(read), "Exif/FocalPlaneXResolution=" + xres + ";Exif/FocalPlaneYResolution=" + yres +
                                  ";Exif/Make=K;Exif/Model=M;MPF/YawAngle=-2;");
}

TEST(ArchivePhotoMeta, ReadingKeepsOldNamesOnlyWhenTheirValuesPass) {
    // The rows pair values that pass one test and fail another: "nan" is kept for roll_angle,
    // which must only differ from 0, and dropped for flength, which must be above 0. "-2" is kept
    // for yaw_angle and for a key outside the table, but not for shutter.
    const struct {
        const char* name;
        const char* value;
        const char* expected;
    } cases[] = {
        {"shutter", "-2", ""},
        {"shutter", "0.5", "Exif/ShutterSpeedValue=0.5;"},
        {"yaw_angle", "-2", "MPF/YawAngle=-2;"},
        {"roll_angle", "0", ""},
        {"roll_angle", "nan", "MPF/RollAngle=nan;"},
        {"flength", "nan", ""},
        {"flength", "abc", ""},
        {"iso", "100", "Exif/ISOSpeedRatings=100;"},
        {"orientation", "0.5", ""},
        {"quality_sharpness", "x", "Image/Quality=x;"},
        {"Exif/Model", "kept", "Exif/Model=kept;"},
        {"Custom/Key", "-2", "Custom/Key=-2;"},
        {"date", "", ""},
    };
    for (const auto& row : cases) {
        // Uses the "property" form; the test above reads the form with one "meta" element per
        // pair, so both layouts are read.
        const std::string text =
            std::string("<meta><property name=\"") + row.name + "\" value=\"" + row.value + "\"/></meta>";
        XMLDocument doc;
        ASSERT_TRUE(doc.parse(text));
        MetaData meta;
        EXPECT_TRUE(ProjectArchiveReader::readPhotoMeta(*doc.root, meta));
        EXPECT_EQ(metaText(meta), row.expected) << text;
    }
}
