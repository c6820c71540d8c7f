/*
 * Checks how the data members of a save are named, ordered and stored, first on the suffix
 * functions and ArchiveMembers alone, then on whole archives. Items are built from a few leading
 * bytes, because the suffix is chosen from the bytes and not from a file name. The failure test
 * adds items that have no bytes and looks at what was recorded for them. The layout test writes
 * two archives into a temporary folder, has a Python script list them, and compares that text with
 * one put together here from names, zip methods and checksums.
 */
#include "project/archive_members.h"
#include "foundation/startup/test_paths.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <sstream>
#include <vector>

#include "document/images/stored_images.h"
#include "document/products/texture.h"
#include "document/temp_folder_test_util.h"
#include "project/archive_writer.h"
#include "project/zip_writer.h"

namespace {

// The length is given with the text: two signature bytes and four letters make 6.
const std::string kJpeg("\xFF\xD8jpeg", 6);
const std::string kTiffLE = "II*\0tiff";
const std::string kTiffBE = "MM\0*tiff";
const std::string kPng = "\x89PNG\r\n";
const std::string kExr = "v/1\x01exr";
const std::string kPfm = "Pf\n1 1\n";
const std::string kBmp = "BMbmp";

// Makes an item with its bytes in memory and a path such as "stored/6" for six bytes. No test
// creates a file there; the path is set so that the layout test can see it cleared.
template <class Item>
std::shared_ptr<Item> item(const std::string& bytes) {
    auto made = std::make_shared<Item>();
    made->data = bytes;
    made->path = "stored/" + std::to_string(bytes.size());
    return made;
}

// Pages keep their content in `bytes` where the stored images use `data`, so item() cannot make
// them.
std::shared_ptr<Texture> page(const std::string& bytes) {
    return makeTexture(bytes);
}

// A CRC-32 has at most eight hex digits, so these and the closing zero fill the 9 chars. Padding
// with zeros keeps the width fixed for the text comparison.
std::string crcOf(const std::string& bytes) {
    char text[9];
    std::snprintf(text, sizeof text, "%08lx",
                  crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size())));
    return text;
}

// One interpreter for all archives: starting Python is the slow part.
std::string listedByPython(const std::vector<std::string>& archives) {
    // Archive paths go to the shell in single quotes, so spaces in the temporary folder do no
    // harm, but a path must not hold a single quote itself.
    std::string command = "python3 " + std::string(LUMAK_TESTDATA) + "/list_zip_members.py";
    for (const std::string& archive : archives)
        command += " '" + archive + "'";
    FILE* pipe = popen(command.c_str(), "r");
    std::string out;
    // Without a pipe the listing is empty, which makes the caller's comparison fail rather than
    // pass unnoticed.
    if (!pipe)
        return out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    pclose(pipe);
    return out;
}

// For the tests that need paths in a temporary folder. GoogleTest does not let TEST and TEST_F
// share a suite name, hence a name other than ArchiveMembers.
class ArchiveMembersTest : public TempFolderTest {};

}  // namespace

TEST(ArchiveMembers, SuffixFollowsTheStoredBytesPerKind) {
    struct Case {
        const std::string* bytes;
        const char* mask;
        const char* depth;
        const char* thumb;
        const char* texture;
    };
    // The first byte of a JPEG signature alone is too little to tell a format, so no kind may give
    // it a suffix.
    const std::string one = "\xFF";
    const Case cases[] = {
        {&kJpeg, "", "", ".jpg", ".jpg"},
        {&kTiffLE, ".tif", ".tif", ".tif", ".tif"},
        {&kTiffBE, ".tif", ".tif", ".tif", ".tif"},
        {&kPng, ".png", ".png", ".png", ".png"},
        {&kExr, "", ".exr", ".exr", ".exr"},
        {&kPfm, "", ".pfm", ".pfm", ""},
        {&kBmp, "", "", "", ""},
        {&one, "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(*c.bytes);
        EXPECT_EQ(maskSuffix(*c.bytes), c.mask);
        EXPECT_EQ(depthMapSuffix(*c.bytes), c.depth);
        EXPECT_EQ(thumbnailSuffix(*c.bytes), c.thumb);
        EXPECT_EQ(textureSuffix(*c.bytes), c.texture);
    }
    // JPEG bytes count as an image although maskSuffix has no suffix for them: such a mask gets a
    // bare name, and only its bytes keep it from being read as contours.
    for (const std::string& image : {kTiffLE, kPng, kJpeg})
        EXPECT_TRUE(maskMemberIsImage(image)) << image;
    EXPECT_FALSE(maskMemberIsImage("2\n4\n0.0 0.0\n")) << "contour text";
    EXPECT_EQ(memberSuffix("mask0.png"), ".png");
    EXPECT_EQ(memberSuffix("mask0"), "");
}

TEST(ArchiveMembers, NamesCountPerKindFromZeroAndTexturePagesCarryTheirIndex) {
    ArchiveMembers members;
    // The second pass expects the same names again, which holds only if clear() sets the counters
    // back to 0.
    for (int pass = 0; pass < 2; ++pass) {
        members.clear();
        EXPECT_EQ(members.addMask(item<Mask>(kPng)), "mask0.png");
        EXPECT_EQ(members.addMask(item<Mask>(kTiffLE)), "mask1.tif");
        // Unknown bytes still make a mask member; it takes the next number and has no suffix.
        EXPECT_EQ(members.addMask(item<Mask>("raw mask")), "mask2");
        EXPECT_EQ(members.addThumbnail(item<Thumbnail>(kJpeg)), "thumb0.jpg");
        EXPECT_EQ(members.addDepthMap(item<DepthMap>(kExr)), "depth0.exr");
        EXPECT_EQ(members.next(ArchiveCounter::Points), 0);
        EXPECT_EQ(members.next(ArchiveCounter::Points), 1);
        EXPECT_EQ(members.next(ArchiveCounter::Models), 0);
    }
    // The mesh number is an argument here, so pages do not move a counter.
    EXPECT_EQ(members.addTexturePage(0, 0, 1, page(kJpeg)), "model0.jpg");
    EXPECT_EQ(members.addTexturePage(1, 0, 2, page(kPng)), "model1_0.png");
    EXPECT_EQ(members.addTexturePage(1, 1, 2, page(kJpeg)), "model1_1.jpg");
    // The page index is left out only for page 0 of 1; page 1 keeps its "_1" even when the count
    // is 1.
    EXPECT_EQ(members.addTexturePage(2, 1, 1, page(kJpeg)), "model2_1.jpg");
    EXPECT_EQ(members.addTexturePage(3, 0, 1, page(kBmp)), "model3") << "known format without a suffix";
    EXPECT_EQ(members.addTexturePage(3, 0, 1, page("no image")), "") << "no format, no member";
    EXPECT_EQ(members.addTexturePage(3, 0, 1, page("")), "");
    // A page that gets no member is not a failure, unlike a mask that cannot be loaded.
    EXPECT_TRUE(members.failures().empty());
}

// An item whose file is gone must not become an empty member of a save that reports success.
TEST_F(ArchiveMembersTest, ItemThatCannotBeLoadedIsReportedAndKeepsItsFile) {
    ArchiveMembers members;
    const auto mask = std::make_shared<Mask>();
    mask->path = path("missing.png");
    // Marked as not loaded, the mask has to be fetched from its file, which does not exist.
    mask->loaded = false;
    testing::internal::CaptureStdout();
    EXPECT_EQ(members.addMask(mask), "");
    const auto thumbnail = std::make_shared<Thumbnail>();  // loaded, yet without bytes
    EXPECT_EQ(members.addThumbnail(thumbnail), "");
    testing::internal::GetCapturedStdout();
    // An ASSERT, because the next line reads element 0.
    ASSERT_EQ(members.failures().size(), 2u);
    EXPECT_EQ(members.failures()[0], "can't load mask: " + mask->path);
    EXPECT_EQ(mask->path, path("missing.png"));
    EXPECT_TRUE(members.names().empty());
}

// The layout as another zip implementation sees it: doc.xml first, then masks, tie points, depth
// maps, thumbnails, dense clouds and meshes with their pages, whatever order they were noted in.
TEST_F(ArchiveMembersTest, LayoutOrderMethodsAndBytesAsReadByPython) {
    const std::string doc = "<?xml version=\"1.0\"?><document/>";
    const std::string points(5000, 'p');
    const std::string mesh = "ply\nformat binary_little_endian 1.0\n";
    // The items are made once and used for both levels. The first save clears their paths, so the
    // second one works from the bytes in memory.
    const auto mask = item<Mask>(kTiffLE + std::string(3000, '\0'));
    const auto thumbnail = item<Thumbnail>(kJpeg);
    const auto depth = item<DepthMap>(kExr);
    const auto texture = page(kPng + "page");
    std::vector<std::string> files;
    std::string expected;
    for (const int level : {6, 0}) {
        SCOPED_TRACE(level);
        ProjectArchiveWriter writer;
        writer.setCompression(level);
        ArchiveMembers& members = writer.members();
        members.clear();
        const auto writeBytes = [](const std::string& bytes) {
            return [bytes](ZipWriter& zip, ProgressCallback*) { return zip.writeString(bytes); };
        };
        // Sections are noted from last to first, so the expected order comes out only if the
        // sections are sorted on writing. Within Models the mesh is noted before its page and
        // stays before it.
        members.addMember(ArchiveSection::Models, "model0.ply", true, mesh.size(), writeBytes(mesh));
        ASSERT_EQ(members.addTexturePage(0, 0, 1, texture), "model0.png");
        members.addMember(ArchiveSection::DenseClouds, "dense_points0.oct", true, 10, writeBytes("octree"));
        ASSERT_EQ(members.addThumbnail(thumbnail), "thumb0.jpg");
        ASSERT_EQ(members.addDepthMap(depth), "depth0.exr");
        members.addMember(ArchiveSection::PointClouds, "points0.ply", true, points.size(),
                          writeBytes(points));
        ASSERT_EQ(members.addMask(mask), "mask0.tif");
        const std::string file = path("layout" + std::to_string(level) + ".lkz");
        ASSERT_TRUE(writer.writeArchive(doc, file, nullptr));

        files.push_back(file);
        // Zip method 8 is deflate and 0 is stored. Level 0 turns the compressed members into
        // stored ones; the image members are listed with 0 at both levels.
        const std::string deflate = level == 0 ? " 0 " : " 8 ";
        expected += "doc.xml" + deflate + crcOf(doc) + "\n" +                 //
                    "mask0.tif 0 " + crcOf(mask->data) + "\n" +               //
                    "points0.ply" + deflate + crcOf(points) + "\n" +          //
                    "depth0.exr 0 " + crcOf(depth->data) + "\n" +             //
                    "thumb0.jpg 0 " + crcOf(thumbnail->data) + "\n" +         //
                    "dense_points0.oct" + deflate + crcOf("octree") + "\n" +  //
                    "model0.ply" + deflate + crcOf(mesh) + "\n" +             //
                    "model0.png 0 " + crcOf(texture->bytes) + "\n\n";
        EXPECT_EQ(mask->path, "") << "written items no longer refer to their files";
        EXPECT_EQ(texture->path, "");
    }
    EXPECT_EQ(listedByPython(files), expected);
}
