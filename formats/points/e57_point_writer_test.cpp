/*
 * Writes clouds with PointsWriterE57 into temporary folders and checks the files by decoding them
 * again with a small reader. read() takes the whole file as a string, tests and strips the page
 * checksums, follows the header to the XML, takes the field prototype from it and uses that
 * prototype to unpack the binary section into one integer column per field. After the page loop it
 * works on offsets into the checksum-free bytes, so physical offsets stored in the file pass
 * through logicalOf() first. The tests then compare columns, positions and XML text with the known
 * points of their clouds.
 */
#include "formats/points/e57_point_writer.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <omp.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "crs/coordinate_system.h"
#include "formats/points/point_export_test_clouds.h"

// A reader of E57 files written for these tests from the file structure of the standard alone: the
// file header, the physical pages with their big-endian CRC-32C, the XML section (parsed with
// libxml2) and the data packets of one compressed vector, decoded as continuous bit streams. It
// shares no code with the writer, so the writer's layout is checked against an independent view.
namespace e57_test_reader {

// Reflected CRC: each byte enters at the low end and the register shifts right, with 0x82F63B78 as
// the bit-reversed polynomial. Start value and final inversion are both all ones.
uint32_t crc32cBitwise(const unsigned char* bytes, size_t size) {
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        // 0u - (crc & 1u) is a mask of 32 ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0x82F63B78u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Assembles the value byte by byte, least significant first, so neither the host's byte order nor
// the alignment of `at` matters. The bytes 5c 00 read as uint16_t give 92. Reading past the end
// throws through at().
template <class T>
T little(const std::string& bytes, size_t at) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i)
        v |= static_cast<uint64_t>(static_cast<unsigned char>(bytes.at(at + i))) << (8 * i);
    return static_cast<T>(v);
}

// One entry of the prototype. A stored value is the unsigned difference from `minimum` in `bits`
// bits; the real quantity is value * scale + offset, and plain integers such as colours keep scale
// 1 and offset 0.
struct Field {
    std::string name;
    std::string type;
    int64_t minimum = 0;
    int64_t maximum = 0;
    double scale = 1;
    double offset = 0;
    int bits = 0;
};

// Result of one read(), which appends to `logical`, `fields` and `values` and counts up `packets`;
// each call therefore needs a fresh object. Nodes returned by scan() and child() point into `xml`
// and are valid only while that document lives.
struct E57File {
    std::string header;  // the 48 bytes
    uint64_t physicalLength = 0;
    bool pagesIntact = true;
    // The pages joined without their 4 checksum bytes, 1020 bytes from each.
    std::string logical;
    std::shared_ptr<xmlDoc> xml;
    std::vector<Field> fields;
    std::vector<std::vector<int64_t>> values;  // per field, per record
    uint64_t recordCount = 0;
    uint64_t packets = 0;
};

// Turns a file offset into an offset in E57File::logical by dropping 4 bytes for each full page
// before it: physical 1030 is byte 6 of the second page and becomes 1026. The offset must point at
// page data, not at one of the last 4 bytes of a page.
uint64_t logicalOf(uint64_t physical) {
    return physical / 1024 * 1020 + physical % 1024;
}

std::string name(const xmlNode* node) {
    return reinterpret_cast<const char*>(node->name);
}

// Child elements in document order; text and comment nodes are skipped, so the tests can compare
// the sequence of names directly.
std::vector<xmlNode*> elements(const xmlNode* parent) {
    std::vector<xmlNode*> out;
    for (xmlNode* c = parent->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE)
            out.push_back(c);
    return out;
}

// First direct child of that name, or null when there is none; deeper descendants are not
// searched.
xmlNode* child(const xmlNode* parent, const std::string& wanted) {
    for (xmlNode* c : elements(parent))
        if (name(c) == wanted)
            return c;
    return nullptr;
}

// A missing attribute gives the same empty string as an empty one. xmlGetProp returns an allocated
// copy, hence the copy into a std::string and the xmlFree.
std::string attribute(const xmlNode* node, const char* key) {
    xmlChar* v = xmlGetProp(node, reinterpret_cast<const xmlChar*>(key));
    if (!v)
        return {};
    std::string s = reinterpret_cast<const char*>(v);
    xmlFree(v);
    return s;
}

// Content with entities resolved, so escaped quotes or brackets compare equal to the unescaped
// source text.
std::string text(const xmlNode* node) {
    xmlChar* v = xmlNodeGetContent(node);
    std::string s = v ? reinterpret_cast<const char*>(v) : "";
    xmlFree(v);
    return s;
}

// The first vectorChild under data3D, or null if either element is absent.
xmlNode* scan(const E57File& f) {
    xmlNode* data3D = child(xmlDocGetRootElement(f.xml.get()), "data3D");
    return data3D ? child(data3D, "vectorChild") : nullptr;
}

// False when a structural step fails; page checksums are reported in pagesIntact.
bool read(const std::string& bytes, E57File& f) {
    // The file must be whole pages, at least one; this is what lets the loop below index the
    // checksum bytes of every page unchecked.
    if (bytes.size() < 1024 || bytes.size() % 1024 != 0)
        return false;
    for (size_t page = 0; page < bytes.size(); page += 1024) {
        const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + page);
        const uint32_t stored =
            (uint32_t(p[1020]) << 24) | (uint32_t(p[1021]) << 16) | (uint32_t(p[1022]) << 8) | p[1023];
        // A bad checksum does not stop the reading: the flag stays false from then on and the
        // structure is still decoded, so a test can tell a checksum error from a layout error.
        f.pagesIntact = f.pagesIntact && stored == crc32cBitwise(p, 1020);
        f.logical.append(bytes, page, 1020);
    }
    f.header = f.logical.substr(0, 48);
    if (f.header.substr(0, 8) != "ASTM-E57" || little<uint64_t>(f.header, 40) != 1024)
        return false;
    f.physicalLength = little<uint64_t>(f.header, 16);
    // The XML position in the header is physical, while its length counts logical bytes, so only
    // the position is converted.
    const uint64_t xmlAt = logicalOf(little<uint64_t>(f.header, 24));
    const uint64_t xmlLength = little<uint64_t>(f.header, 32);
    if (xmlAt + xmlLength > f.logical.size())
        return false;
    // The shared_ptr takes xmlFreeDoc as its deleter. NOBLANKS drops whitespace-only text nodes
    // and NONET forbids network access while parsing.
    f.xml.reset(xmlReadMemory(f.logical.data() + xmlAt, static_cast<int>(xmlLength), "e57.xml", nullptr,
                              XML_PARSE_NONET | XML_PARSE_NOBLANKS),
                xmlFreeDoc);
    if (!f.xml)
        return false;
    xmlNode* s = scan(f);
    xmlNode* points = s ? child(s, "points") : nullptr;
    xmlNode* prototype = points ? child(points, "prototype") : nullptr;
    if (!prototype || attribute(points, "type") != "CompressedVector")
        return false;
    f.recordCount = std::stoull(attribute(points, "recordCount"));
    for (xmlNode* e : elements(prototype)) {
        Field field;
        field.name = name(e);
        field.type = attribute(e, "type");
        field.minimum = std::stoll(attribute(e, "minimum"));
        field.maximum = std::stoll(attribute(e, "maximum"));
        if (field.type == "ScaledInteger") {
            field.scale = std::stod(attribute(e, "scale"));
            field.offset = std::stod(attribute(e, "offset"));
        }
        // Smallest width that holds the whole range: 0..255 needs 8 bits, a range of 256 needs 9.
        // When minimum equals maximum the width is 0 and the field occupies no bits at all. The
        // test against 64 keeps the shift count below the width of the type.
        const uint64_t range = static_cast<uint64_t>(field.maximum - field.minimum);
        while (field.bits < 64 && (range >> field.bits))
            ++field.bits;
        f.fields.push_back(field);
    }
    // The binary section and its data packets.
    const uint64_t section = logicalOf(std::stoull(attribute(points, "fileOffset")));
    if (section + 32 > f.logical.size() || f.logical[section] != 1)
        return false;
    // The section length is in logical bytes and counts from the section's own 32-byte header; the
    // offset of the first packet, read further down, is physical again.
    const uint64_t sectionLength = little<uint64_t>(f.logical, section + 8);
    const uint64_t sectionEnd = section + sectionLength;
    std::vector<std::string> streams(f.fields.size());
    // With zero records there is no packet to look for, so the streams stay empty and `packets`
    // stays 0.
    if (f.recordCount > 0) {
        uint64_t at = logicalOf(little<uint64_t>(f.logical, section + 16));
        while (at < sectionEnd) {
            if (f.logical[at] != 1)
                return false;
            // The packet stores its length minus one, which lets 16 bits express a full 64 KiB: a
            // stored 65535 means 65536 bytes.
            const uint64_t length = little<uint16_t>(f.logical, at + 2) + 1u;
            const uint16_t count = little<uint16_t>(f.logical, at + 4);
            if (count != f.fields.size() || length % 4 != 0)
                return false;
            // Six header bytes, then one 16-bit length per field, then the fields' buffers in the
            // same order. With three fields the first buffer starts 12 bytes into the packet.
            uint64_t data = at + 6 + 2u * count;
            for (uint16_t i = 0; i < count; ++i) {
                const uint16_t n = little<uint16_t>(f.logical, at + 6 + 2u * i);
                // Buffers of the same field are joined across packets, because its bits run on as
                // one stream and a value need not start at a packet's first bit.
                streams[i] += f.logical.substr(data, n);
                data += n;
            }
            // The buffers must end inside the packet; what remains up to `length` is padding and
            // is skipped by the step to the next packet.
            if (data > at + length)
                return false;
            ++f.packets;
            at += length;
        }
    }
    // Unpacks each stream with a bit position that runs on over record and byte borders, lowest
    // bit first. At 3 bits per value, record 2 takes bits 6, 7 and 8, the last one from the second
    // byte. A stream that ends early fails the read.
    for (size_t i = 0; i < f.fields.size(); ++i) {
        std::vector<int64_t> values;
        uint64_t bit = 0;
        for (uint64_t r = 0; r < f.recordCount; ++r) {
            uint64_t v = 0;
            for (int b = 0; b < f.fields[i].bits; ++b, ++bit) {
                if (bit / 8 >= streams[i].size())
                    return false;
                v |= static_cast<uint64_t>((static_cast<unsigned char>(streams[i][bit / 8]) >> (bit % 8)) & 1)
                     << b;
            }
            // The minimum is added back: a raw 5 with minimum -2 is the value 3. A field of 0 bits
            // yields its minimum for every record.
            values.push_back(static_cast<int64_t>(v) + f.fields[i].minimum);
        }
        f.values.push_back(values);
    }
    return true;
}

// Output position of record r.
vector3d position(const E57File& f, size_t r) {
    // Relies on x, y and z being the first three fields. A value of 1500 with scale 0.001 and
    // offset 10 gives 11.5.
    vector3d p;
    for (int i = 0; i < 3; ++i)
        p[i] = static_cast<double>(f.values[static_cast<size_t>(i)][r]) *
                   f.fields[static_cast<size_t>(i)].scale +
               f.fields[static_cast<size_t>(i)].offset;
    return p;
}

}  // namespace e57_test_reader

namespace {

using e57_test_reader::child;
using e57_test_reader::E57File;
using e57_test_reader::elements;
using point_export_test::fileBytes;
using point_export_test::projectedAroundZone;
using point_export_test::TempFolder;
using point_export_test::twoLeafCloud;

std::vector<std::string> names(const xmlNode* parent) {
    std::vector<std::string> out;
    for (xmlNode* e : e57_test_reader::elements(parent))
        out.push_back(e57_test_reader::name(e));
    return out;
}

// Lowercase, two digits per byte in file order; the unsigned loop variable keeps bytes above 127
// from becoming negative indexes.
std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(PointsWriterE57, PagesXmlStructureAndPointsReadBack) {
    const auto cloud = twoLeafCloud();
    TempFolder folder("e57_layout");
    PointsWriterE57 writer;
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("a.e57"), nullptr));
    const std::string bytes = fileBytes(folder.file("a.e57"));
    E57File f;
    ASSERT_TRUE(e57_test_reader::read(bytes, f));
    EXPECT_TRUE(f.pagesIntact);
    EXPECT_EQ(f.physicalLength, bytes.size());
    EXPECT_EQ(e57_test_reader::little<uint32_t>(f.header, 8), 1u);
    EXPECT_EQ(e57_test_reader::little<uint32_t>(f.header, 12), 0u);

    const xmlNode* root = xmlDocGetRootElement(f.xml.get());
    EXPECT_EQ(e57_test_reader::name(root), "e57Root");
    ASSERT_NE(root->ns, nullptr);
    EXPECT_STREQ(reinterpret_cast<const char*>(root->ns->href),
                 "http://www.astm.org/COMMIT/E57/2010-e57-v1.0");
    // No georeference: no coordinateMetadata.
    EXPECT_EQ(names(root),
              (std::vector<std::string>{"formatName", "guid", "versionMajor", "versionMinor", "data3D"}));
    EXPECT_EQ(e57_test_reader::text(child(root, "formatName")), "ASTM E57 3D Imaging Data File");
    EXPECT_EQ(e57_test_reader::text(child(root, "versionMajor")), "1");
    const xmlNode* s = e57_test_reader::scan(f);
    EXPECT_EQ(names(s),
              (std::vector<std::string>{"guid", "sensorSoftwareVersion", "cartesianBounds", "points"}));
    EXPECT_EQ(e57_test_reader::text(child(s, "sensorSoftwareVersion")), "Velmoro Lumakorde");
    const std::string rootGuid = e57_test_reader::text(child(root, "guid"));
    const std::string scanGuid = e57_test_reader::text(child(s, "guid"));
    EXPECT_NE(rootGuid, scanGuid);
    for (const std::string& g : {rootGuid, scanGuid}) {
        // 32 hex digits, 4 hyphens and 2 braces make 38. Index 15 opens the third group, the
        // version digit, and index 20 opens the fourth, the variant digit.
        ASSERT_EQ(g.size(), 38u);
        EXPECT_EQ(g[15], '4');
        EXPECT_NE(std::string("89AB").find(g[20]), std::string::npos) << g;
    }

    // Four live points (the removed one and the root's are not exported), within one step.
    ASSERT_EQ(f.recordCount, 4u);
    ASSERT_EQ(f.fields.size(), 6u);
    EXPECT_EQ(f.fields[3].name, "colorRed");
    EXPECT_EQ(f.fields[5].maximum, 255);
    const vector3d expected[4] = {{1, 2, 3}, {0.5, 0.5, 0.5}, {5, 6, 7}, {4, 4, 4}};
    const int red[4] = {10, 200, 128, 1};
    for (size_t r = 0; r < 4; ++r) {
        const vector3d p = e57_test_reader::position(f, r);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(p[i], expected[r][i], f.fields[static_cast<size_t>(i)].scale) << r << " " << i;
        EXPECT_EQ(f.values[3][r], red[r]);
    }
    // The bounds lie on the integer grid.
    const xmlNode* bounds = child(s, "cartesianBounds");
    EXPECT_EQ(names(bounds), (std::vector<std::string>{"xMinimum", "xMaximum", "yMinimum", "yMaximum",
                                                       "zMinimum", "zMaximum"}));
    // Compared exactly, not within a tolerance: the bound must be the grid limit itself, written
    // with enough digits to read back as the same double.
    EXPECT_EQ(std::stod(e57_test_reader::text(child(bounds, "xMinimum"))),
              f.fields[0].minimum * f.fields[0].scale + f.fields[0].offset);
    EXPECT_EQ(std::stod(e57_test_reader::text(child(bounds, "zMaximum"))),
              f.fields[2].maximum * f.fields[2].scale + f.fields[2].offset);

    // A second run writes other GUIDs; colours off leaves only the coordinates.
    writer.exportColors = false;
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("b.e57"), nullptr));
    E57File g;
    ASSERT_TRUE(e57_test_reader::read(fileBytes(folder.file("b.e57")), g));
    EXPECT_NE(e57_test_reader::text(child(xmlDocGetRootElement(g.xml.get()), "guid")), rootGuid);
    EXPECT_NE(e57_test_reader::text(child(e57_test_reader::scan(g), "guid")), scanGuid);
    ASSERT_EQ(g.fields.size(), 3u);
    EXPECT_EQ(g.fields[2].name, "cartesianZ");
    // Leaving out the colours must not move the grid, so the x integers agree with those of the
    // first file.
    EXPECT_EQ(g.values[0], f.values[0]);
}

// The 48-byte file header of a tiny file: signature, version 1.0, two pages, the XML's place
// and length, the page size.
TEST(PointsWriterE57, FileHeaderOfATinyFile) {
    const auto cloud = twoLeafCloud();
    TempFolder folder("e57_header");
    PointsWriterE57 writer;
    writer.exportColors = false;
    writer.clipBox = {{0.9, 1.9, 2.9}, {1.1, 2.1, 3.1}};  // the point (1, 2, 3) alone
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("t.e57"), nullptr));
    const std::string bytes = fileBytes(folder.file("t.e57"));
    // A single point makes each range 0, so the fields take no bits and the packet is just 6 + 3 *
    // 2 = 12 bytes; 48 + 32 + 12 = 92, or 5c. The 92 + 1813 = 1905 logical bytes fill two pages of
    // 1020, hence 2048. Any change to the XML's length alters the sixth group.
    EXPECT_EQ(
        hex(bytes.substr(0, 48)),  // signature, major 1, minor 0, physical length 2048, XML at 92 (header,
                                   // section header, one 12-byte packet), 1813 bytes of XML, pages of 1024
        "4153544d2d453537"
        "01000000"
        "00000000"
        "0008000000000000"
        "5c00000000000000"
        "1507000000000000"
        "0004000000000000");
}

// Blocks of 10240 records: 10240 points are one data packet, 10241 two.
TEST(PointsWriterE57, BlocksOfTenThousandTwoHundredFortyRecords) {
    TempFolder folder("e57_blocks");
    for (uint64_t n : {10240u, 10241u}) {
        const auto cloud = DenseCloud::create();
        cloud->setGrid({0, 0, 0}, {1.0 / 64, 1.0 / 64, 1.0 / 64}, 1);
        // x and y encode the index, so a lost or shifted record shows in the last position: index
        // 10240 has x 0 and y 40 / 64 = 0.625.
        for (uint64_t i = 0; i < n; ++i)
            cloud->points().push_back(point_export_test::packed(static_cast<uint8_t>(i % 256),
                                                                static_cast<uint8_t>(i / 256 % 256), 0, 1,
                                                                static_cast<uint8_t>(i), 0, 0));
        cloud->insertNode("", 0, n);
        cloud->updatePointCount();
        PointsWriterE57 writer;
        const std::string path = folder.file(std::to_string(n) + ".e57");
        ASSERT_TRUE(writer.writeFile(*cloud, path, nullptr));
        E57File f;
        ASSERT_TRUE(e57_test_reader::read(fileBytes(path), f));
        EXPECT_TRUE(f.pagesIntact);
        EXPECT_EQ(f.recordCount, n);
        // Record 10241 opens a second block, which gets its own packet even though it holds one
        // record.
        EXPECT_EQ(f.packets, n == 10240 ? 1u : 2u);
        const size_t last = static_cast<size_t>(n - 1);
        EXPECT_NEAR(e57_test_reader::position(f, last).x, (last % 256) / 64.0, f.fields[0].scale);
        EXPECT_NEAR(e57_test_reader::position(f, last).y, (last / 256 % 256) / 64.0, f.fields[1].scale);
        EXPECT_EQ(f.values[3][last], static_cast<int64_t>(last % 256));
    }
}

// The points are encoded on the OpenMP team and packed in leaf order: the binary section is the
// same at one and many threads (the XML differs only by its GUIDs).
TEST(PointsWriterE57, BinarySectionIsTheSameAtOneAndManyThreads) {
    const auto cloud = point_export_test::manyLeafCloud(30000);
    TempFolder folder("e57_threads");
    const int threads = omp_get_max_threads();
    std::string sections[2];
    for (int run = 0; run < 2; ++run) {
        // At least 4 threads are requested for the second run, so that it differs from the first
        // on a small machine too.
        omp_set_num_threads(run == 0 ? 1 : std::max(threads, 4));
        PointsWriterE57 writer;
        ASSERT_TRUE(writer.writeFile(*cloud, folder.file("t.e57"), nullptr));
        E57File f;
        ASSERT_TRUE(e57_test_reader::read(fileBytes(folder.file("t.e57")), f));
        EXPECT_TRUE(f.pagesIntact);
        // Counted straight from the cloud's nodes by the removed bit, independently of the
        // writer's own filter.
        uint64_t live = 0;
        for (DenseCloudIterator it = cloud->beginNodes(-1); it.valid(); it.nextAtLevel(-1))
            for (uint64_t i = 0; i < it.pointCount(); ++i)
                live += !(it.points()[i].classByte & kDenseRemovedBit);
        EXPECT_EQ(f.recordCount, live);
        // Several packets are needed for the comparison to say anything about their order.
        EXPECT_GT(f.packets, 2u);
        const uint64_t xmlAt = e57_test_reader::logicalOf(e57_test_reader::little<uint64_t>(f.header, 24));
        // From the end of the file header to the start of the XML, which leaves out the random
        // GUIDs.
        sections[run] = f.logical.substr(48, xmlAt - 48);
    }
    // The thread count is a setting of the process, so it is put back for the tests that follow.
    omp_set_num_threads(threads);
    EXPECT_EQ(sections[0], sections[1]);
}

// A projected output system: its WKT as coordinateMetadata, and positions of millions of metres
// read back within one step.
TEST(PointsWriterE57, GeoreferencedExportKeepsItsPositions) {
    const auto cloud = twoLeafCloud();
    CoordinateSystem utm;
    ASSERT_TRUE(utm.init("EPSG::32633"));
    TempFolder folder("e57_geo");
    PointsWriterE57 writer;
    writer.worldTransform = projectedAroundZone(utm);
    ASSERT_TRUE(writer.writeFile(*cloud, folder.file("g.e57"), nullptr));
    E57File f;
    ASSERT_TRUE(e57_test_reader::read(fileBytes(folder.file("g.e57")), f));
    const xmlNode* root = xmlDocGetRootElement(f.xml.get());
    ASSERT_NE(child(root, "coordinateMetadata"), nullptr);
    EXPECT_EQ(e57_test_reader::text(child(root, "coordinateMetadata")), utm.toWkt());
    ASSERT_EQ(f.recordCount, 4u);
    const vector3d internal[4] = {{1, 2, 3}, {0.5, 0.5, 0.5}, {5, 6, 7}, {4, 4, 4}};
    for (size_t r = 0; r < 4; ++r) {
        const vector3d expected = writer.worldTransform.toWorld(internal[r]);
        // Confirms that the coordinates really are large. At scale 0.001 a value of 5,000,000 m
        // would need the integer 5,000,000,000, beyond the 32-bit limit, so such positions depend
        // on the offset.
        EXPECT_GT(expected.y, 1e6);
        const vector3d p = e57_test_reader::position(f, r);
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(p[i], expected[i], f.fields[static_cast<size_t>(i)].scale) << r << " " << i;
    }
}

TEST(PointsWriterE57, TiePointsEmptySelectionsAndMissingParts) {
    point_cloud_test::CloudScene scene;
    std::vector<PointCloud::Point> points;
    for (int i = 0; i < 20; ++i)
        points.push_back(point_cloud_test::point(0.1f * i, 1, 2, static_cast<uint32_t>(i % 3)));
    points.push_back(point_cloud_test::point(50, 1, 2, 0, 0));  // invalid: not exported
    scene.cloud->setPoints(point_cloud_test::makePoints(points));
    TempFolder folder("e57_sparse");
    PointsWriterE57 writer;
    // Without points: false and no file.
    point_cloud_test::CloudScene bare;
    // `bare` never receives points, and a refused write must not leave a file behind.
    EXPECT_FALSE(writer.writePointCloud(*bare.cloud, folder.file("none.e57"), nullptr));
    EXPECT_FALSE(std::filesystem::exists(folder.file("none.e57")));
    // Tracks come before the first write of this cloud, since tie points without tracks are
    // refused as well; they also supply the colours.
    scene.cloud->setTracks(point_cloud_test::makeTracks(3));
    ASSERT_TRUE(writer.writePointCloud(*scene.cloud, folder.file("t.e57"), nullptr));
    E57File f;
    ASSERT_TRUE(e57_test_reader::read(fileBytes(folder.file("t.e57")), f));
    ASSERT_EQ(f.recordCount, 20u);
    for (size_t r = 0; r < 20; ++r) {
        EXPECT_NEAR(e57_test_reader::position(f, r).x, 0.1f * static_cast<float>(r), f.fields[0].scale);
        // Point r belongs to track r % 3, so record 5 has track 2 and green 4; this also shows
        // that records keep the order of the points.
        EXPECT_EQ(f.values[4][r], static_cast<int64_t>(2 * (r % 3)));  // green of the track
    }
    // Nothing passes: a valid file of zero records, for both kinds of cloud.
    writer.clipBox = {{100, 100, 100}, {101, 101, 101}};
    // An empty selection differs from an empty cloud: the write succeeds and the file holds a
    // section without packets.
    ASSERT_TRUE(writer.writePointCloud(*scene.cloud, folder.file("e.e57"), nullptr));
    ASSERT_TRUE(writer.writeFile(*twoLeafCloud(), folder.file("d.e57"), nullptr));
    for (const char* file : {"e.e57", "d.e57"}) {
        E57File e;
        ASSERT_TRUE(e57_test_reader::read(fileBytes(folder.file(file)), e)) << file;
        EXPECT_TRUE(e.pagesIntact);
        EXPECT_EQ(e.recordCount, 0u);
        EXPECT_EQ(e.packets, 0u);
    }
}

}  // namespace
