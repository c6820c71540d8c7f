/*
 * Builds KMZ archives from small hand-made tile pyramids and checks the KML documents inside them.
 * A test fills a TilePyramid, writes it through a ZipWriter whose scope ends before the archive is
 * reopened, and reads the result back as a Kmz of ordered names and contents. libxml2 then turns
 * the KML text into plain Element trees, so expectations can address nodes by path and compare
 * exact text. Archive order counts as well as content, because a linked document must precede the
 * one that links to it.
 */
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "processing/ortho/tiles/tile_pyramid.h"
#include "project/zip_archive.h"
#include "project/zip_reader.h"
#include "project/zip_stream.h"
#include "project/zip_writer.h"

namespace {

// An element as libxml2 parsed it: prefixed name, own text, namespace declarations, children.
struct Element {
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> namespaces;
    std::vector<Element> children;

    // Returns the first match in document order, or null. The pointer leads into this element's
    // own vector, so it holds only while the tree lives unchanged.
    const Element* child(const std::string& n) const {
        for (const Element& c : children)
            if (c.name == n)
                return &c;
        return nullptr;
    }
    std::vector<std::string> childNames() const {
        std::vector<std::string> names;
        for (const Element& c : children)
            names.push_back(c.name);
        return names;
    }
    // Follows a slash-separated path, taking the first match at each step:
    // "Region/Lod/minLodPixels" looks up Region, then Lod inside it, then minLodPixels, and gives
    // the text of the last. A failed step gives a text naming the whole path instead, so the
    // failed comparison shows what was absent.
    std::string at(const std::string& path) const {
        const Element* e = this;
        size_t start = 0;
        while (e && start <= path.size()) {
            const size_t slash = path.find('/', start);
            e = e->child(path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
            if (slash == std::string::npos)
                break;
            // A step that found nothing leaves e null, which ends the loop before the next lookup.
            start = slash + 1;
        }
        return e ? e->text : "<missing " + path + ">";
    }
};

// Copies the libxml2 subtree recursively into owned strings, so the result outlives the xmlDoc.
Element convert(xmlNode* node) {
    Element e;
    e.name = (node->ns && node->ns->prefix)
                 ? std::string(reinterpret_cast<const char*>(node->ns->prefix)) + ":"
                 : std::string();
    e.name += reinterpret_cast<const char*>(node->name);
    // nsDef lists the declarations made on this very element, in source order; the default
    // namespace has a null prefix and is stored as an empty one.
    for (xmlNs* ns = node->nsDef; ns; ns = ns->next)
        e.namespaces.emplace_back(ns->prefix ? reinterpret_cast<const char*>(ns->prefix) : "",
                                  reinterpret_cast<const char*>(ns->href));
    for (xmlNode* c = node->children; c; c = c->next) {
        if (c->type == XML_ELEMENT_NODE)
            e.children.push_back(convert(c));
        else if (c->type == XML_TEXT_NODE && c->content)
            e.text += reinterpret_cast<const char*>(c->content);
    }
    // Text beside child elements is taken for layout whitespace and dropped, so text is kept on
    // leaves alone.
    if (!e.children.empty())
        e.text.clear();
    return e;
}

// Parses with libxml2; fails the test on malformed text.
Element parseKml(const std::string& text) {
    // Network access is off, and blank nodes are dropped while parsing.
    xmlDoc* doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), "doc.kml", nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    // An ASSERT needs a void function, so a parse failure is recorded here and an empty Element is
    // returned.
    EXPECT_NE(doc, nullptr);
    if (!doc)
        return Element();
    Element root = convert(xmlDocGetRootElement(doc));
    xmlFreeDoc(doc);
    return root;
}

// Member names in archive order and their contents.
struct Kmz {
    std::vector<std::string> order;
    std::map<std::string, std::string> members;
};

// Opens the archive twice: ZipArchive supplies the entry names in stored order, ZipReader the
// bytes by name. The order vector is needed because the map sorts its keys.
Kmz readKmz(const std::string& path) {
    Kmz kmz;
    // The archive works through this raw stream pointer, so the stream is declared first and
    // destroyed last.
    auto stream = newZipStreamC(path.c_str(), 0);
    ZipArchive archive;
    EXPECT_TRUE(stream && archive.openForRead(stream.get()));
    for (uint64_t i = 0; i < archive.entryCount(); ++i)
        kmz.order.push_back(archive.entryName(i));
    ZipReader reader;
    EXPECT_TRUE(reader.openArchive(path));
    for (const std::string& name : kmz.order) {
        std::string bytes;
        // The entry is selected first; readString then takes its full size.
        reader.open(name);
        EXPECT_TRUE(reader.readString(bytes, reader.entrySize(name))) << name;
        kmz.members[name] = bytes;
    }
    return kmz;
}

// Keeps the trailing slash so that a relative href can be appended directly: "b0/f00000/doc.kml"
// gives "b0/f00000/", and the root "doc.kml" gives an empty string.
std::string folderOf(const std::string& member) {
    const size_t slash = member.rfind('/');
    return slash == std::string::npos ? std::string() : member.substr(0, slash + 1);
}

class KmlOverlay : public testing::Test {
protected:
    std::filesystem::path dir;
    void SetUp() override {
        // Test name and process id together keep parallel runs out of each other's directories.
        dir = std::filesystem::temp_directory_path() /
              ("lumak_kml_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
               "_" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Stores a stand-in for every tile that holds data and records its level by member name.
    std::map<std::string, int32_t> writeTiles(ZipWriter& zip, const TilePyramid& p,
                                              const std::vector<std::pair<uint64_t, uint64_t>>& seeds) {
        std::map<std::string, int32_t> levelOf;
        for (int32_t level = 0; level < p.levels; ++level)
            for (const auto& [c, r] : seeds) {
                // Shifting by the level gives the ancestor that covers the seed: column 1461
                // becomes 45 at level 5 and 0 at level 11.
                const std::string name = p.kmzTilePath(level, c >> level, r >> level);
                // Seeds share ancestors near the top, so the entry is written only when its name
                // is new; otherwise the archive would hold duplicates.
                if (levelOf.emplace(name, level).second) {
                    EXPECT_TRUE(zip.beginEntry(name, false));
                    EXPECT_TRUE(zip.writeString("tile"));
                }
            }
        return levelOf;
    }
};

// A twelve-level DEM pyramid with data in three corners of its grid.
TEST_F(KmlOverlay, DeepElevationPyramidLinksDocumentsEveryFiveLevels) {
    TilePyramid p;
    p.baseName = "dem";
    p.format = TileFormat::TiffElevation;
    p.tileWidth = p.tileHeight = 256;
    p.columns = 1500;
    p.rows = 900;
    p.levels = 12;
    p.levelsPerKmlFile = 5;
    p.originX = 1000, p.originY = 5000, p.tileSizeX = 2, p.tileSizeY = -2;
    p.occupancy.assign(p.columns * p.rows, TileOccupancy::Empty);
    // The seeds part at different depths: at level 10 the second lies in column 1 and the others
    // in column 0, which is where b1 and b0 come from.
    const std::vector<std::pair<uint64_t, uint64_t>> seeds = {{0, 0}, {1461, 858}, {700, 10}};
    for (const auto& [c, r] : seeds)
        p.setOccupancy(c, r, TileOccupancy::Full);

    const std::string path = (dir / "dem.kmz").string();
    std::map<std::string, int32_t> levelOf;
    {
        ZipWriter zip;
        ASSERT_TRUE(zip.open(path));
        levelOf = writeTiles(zip, p, seeds);
        ASSERT_TRUE(p.writeKml(zip, true));
        ASSERT_TRUE(zip.close());
    }
    const Kmz kmz = readKmz(path);
    std::vector<std::string> documents;
    for (const std::string& name : kmz.order)
        if (name.size() >= 7 && name.compare(name.size() - 7, 7, "doc.kml") == 0)
            documents.push_back(name);
    // A folder digit is the column bit plus twice the row bit at one level. Seed (1461, 858) is
    // tile (1, 0) at level 10, hence b1; the bits of levels 9 to 5 then give 2, 3, 1, 2, 1, hence
    // f23121. Seed (700, 10) gives 0 and then 1, 0, 1, 0, 1.
    EXPECT_THAT(documents,
                testing::UnorderedElementsAre("doc.kml", "b0/doc.kml", "b1/doc.kml", "b0/f00000/doc.kml",
                                              "b0/f10101/doc.kml", "b1/f23121/doc.kml"));
    EXPECT_EQ(kmz.order.back(), "doc.kml");

    std::set<std::string> overlaid;
    for (const std::string& name : documents) {
        SCOPED_TRACE(name);
        const std::string& text = kmz.members.at(name);
        // Checked on the raw text, because an XML parser turns CR LF into LF and would hide it.
        EXPECT_EQ(text.find('\r'), std::string::npos);
        const Element root = parseKml(text);
        EXPECT_EQ(root.name, "kml");
        EXPECT_THAT(
            root.namespaces,
            testing::ElementsAre(std::pair<std::string, std::string>("", "http://www.opengis.net/kml/2.2"),
                                 std::pair<std::string, std::string>("gs", kKmlElevationNamespace)));
        ASSERT_THAT(root.childNames(), testing::ElementsAre("Document"));
        const std::string folder = folderOf(name);
        // Place of this document in the archive, compared below with the places of the documents
        // it links to.
        const size_t position = std::find(kmz.order.begin(), kmz.order.end(), name) - kmz.order.begin();
        // Walk every tile element of the document.
        std::vector<const Element*> pending = {root.child("Document")};
        while (!pending.empty()) {
            const Element* parent = pending.back();
            pending.pop_back();
            for (const Element& e : parent->children) {
                if (e.name == "NetworkLink") {
                    EXPECT_THAT(e.childNames(), testing::ElementsAre("Region", "Link"));
                    // An href is relative to the folder of the document that holds it.
                    const std::string linked = folder + e.at("Link/href");
                    const auto at = std::find(kmz.order.begin(), kmz.order.end(), linked);
                    ASSERT_NE(at, kmz.order.end()) << linked;
                    // The linked document must already be stored when the linking one is written.
                    EXPECT_LT(static_cast<size_t>(at - kmz.order.begin()), position) << linked;
                    EXPECT_EQ(e.at("Region/Lod/minLodPixels"), "256");
                    continue;
                }
                if (e.name != "Folder")
                    continue;
                // A superset, since nested Folder and NetworkLink elements may follow the tile's
                // own children.
                EXPECT_THAT(e.childNames(), testing::IsSupersetOf({"Region", "gs:Elevation", "name"}));
                const Element* overlay = e.child("gs:Elevation");
                ASSERT_NE(overlay, nullptr);
                EXPECT_THAT(overlay->childNames(),
                            testing::ElementsAre("LatLonBox", "drawOrder", "gs:GeoRaster"));
                const std::string href = overlay->at("gs:GeoRaster");
                EXPECT_EQ(e.at("name"), href);
                const auto tile = levelOf.find(folder + href);
                // Rejects an overlay whose image was not stored; the set comparison after the loop
                // catches the reverse, a stored tile without an overlay.
                ASSERT_NE(tile, levelOf.end()) << folder + href;
                ASSERT_TRUE(kmz.members.count(folder + href));
                overlaid.insert(folder + href);
                const int32_t level = tile->second;
                // Finer tiles draw above coarser ones: the top level 11 gets 1 and level 0 gets
                // 12.
                EXPECT_EQ(overlay->at("drawOrder"), std::to_string(12 - level));
                // The top tile appears from 200 pixels, the others from their full tile size of
                // 256.
                EXPECT_EQ(e.at("Region/Lod/minLodPixels"), level == 11 ? "200" : "256");
                // In KML, -1 means no upper limit, so a coarse tile stays visible beneath finer
                // ones.
                EXPECT_EQ(e.at("Region/Lod/maxLodPixels"), "-1");
                pending.push_back(&e);
            }
        }
    }
    // Every tile appears in exactly the document of its folder.
    std::set<std::string> stored;
    for (const auto& entry : levelOf)
        stored.insert(entry.first);
    EXPECT_EQ(overlaid, stored);

    // The top tile's box in full, as the pyramid holds it.
    const Element top = parseKml(kmz.members.at("doc.kml"));
    const Element& topFolder = top.children[0].children[0];
    EXPECT_EQ(topFolder.at("Region/LatLonAltBox/west"), "1000");
    // The top tile spans 2^11 tiles each way although the grid has only 1500 columns and 900 rows,
    // so its box passes the data: 1000 + 2048 × 2 = 5096 and 5000 − 2048 × 2 = 904.
    EXPECT_EQ(topFolder.at("Region/LatLonAltBox/east"), "5096");  // 2048 tiles of 2
    EXPECT_EQ(topFolder.at("Region/LatLonAltBox/south"), "904");
    EXPECT_EQ(topFolder.at("Region/LatLonAltBox/north"), "5000");
    EXPECT_EQ(topFolder.at("gs:Elevation/LatLonBox/east"), "5096");
}

TEST_F(KmlOverlay, OrthomosaicOverlaysNameTheirIcons) {
    TilePyramid p;
    p.tileWidth = p.tileHeight = 512;
    p.columns = 2;
    p.rows = 2;
    p.levels = 2;
    p.originX = 0.125, p.originY = 10, p.tileSizeX = 0.1, p.tileSizeY = -0.125;
    // Row by row: the left column holds data and the right one is empty, so b1 and b3 must not
    // appear.
    p.occupancy = {TileOccupancy::Full, TileOccupancy::Empty, TileOccupancy::Partial, TileOccupancy::Empty};
    const std::string path = (dir / "ortho.kmz").string();
    {
        ZipWriter zip;
        ASSERT_TRUE(zip.open(path));
        writeTiles(zip, p, {{0, 0}, {0, 1}});
        ASSERT_TRUE(p.writeKml(zip, false));
        ASSERT_TRUE(zip.close());
    }
    const Kmz kmz = readKmz(path);
    // Level 0 is stored before level 1, and the document follows the tiles.
    EXPECT_THAT(kmz.order, testing::ElementsAre("b0.png", "b2.png", "a.png", "doc.kml"));
    const Element root = parseKml(kmz.members.at("doc.kml"));
    EXPECT_THAT(root.namespaces, testing::ElementsAre(std::pair<std::string, std::string>(
                                     "", "http://www.opengis.net/kml/2.2")));
    const Element& top = root.children[0].children[0];
    EXPECT_THAT(top.childNames(),
                testing::ElementsAre("Region", "GroundOverlay", "name", "Folder", "Folder"));
    EXPECT_EQ(top.at("GroundOverlay/Icon/href"), "a.png");
    EXPECT_EQ(top.at("GroundOverlay/drawOrder"), "1");
    EXPECT_EQ(top.at("Region/Lod/minLodPixels"), "200");
    // Children 3 and 4 are the nested folders of b0 and b2; this is the lower one, row 1.
    const Element& lower = top.children[4];
    EXPECT_EQ(lower.at("GroundOverlay/Icon/href"), "b2.png");
    EXPECT_EQ(lower.at("GroundOverlay/drawOrder"), "2");
    EXPECT_EQ(lower.at("Region/Lod/minLodPixels"), "512");
    EXPECT_EQ(lower.at("GroundOverlay/LatLonBox/west"), "0.125");
    // One tile east of the origin: 0.125 + 0.1. The comparison is on text, so stray digits from
    // rounding would fail it.
    EXPECT_EQ(lower.at("GroundOverlay/LatLonBox/east"), "0.225");
    EXPECT_EQ(lower.at("GroundOverlay/LatLonBox/south"), "9.75");
    // Row 1 starts one tile below the origin: 10 − 0.125 = 9.875, and ends at 9.75.
    EXPECT_EQ(lower.at("GroundOverlay/LatLonBox/north"), "9.875");
}

TEST_F(KmlOverlay, ASingleLevelIsOneOverlay) {
    // Two widths on either side of 200 show that the top tile's threshold is the smaller of 200
    // and the tile width.
    for (uint64_t width : {512, 150}) {
        TilePyramid p;
        p.tileWidth = p.tileHeight = width;
        p.columns = p.rows = 1;
        p.levels = 1;
        p.tileSizeX = 1, p.tileSizeY = -1;
        p.occupancy = {TileOccupancy::Partial};
        const std::string path = (dir / "one.kmz").string();
        {
            ZipWriter zip;
            ASSERT_TRUE(zip.open(path));
            // No image is stored here: the document is built from the occupancy and still names
            // a.png.
            ASSERT_TRUE(p.writeKml(zip, false));
            ASSERT_TRUE(zip.close());
        }
        const Kmz kmz = readKmz(path);
        ASSERT_THAT(kmz.order, testing::ElementsAre("doc.kml"));
        const Element root = parseKml(kmz.members.at("doc.kml"));
        const Element& document = root.children[0];
        ASSERT_THAT(document.childNames(), testing::ElementsAre("Folder"));
        EXPECT_THAT(document.children[0].childNames(),
                    testing::ElementsAre("Region", "GroundOverlay", "name"));
        EXPECT_EQ(document.at("Folder/Region/Lod/minLodPixels"), width == 512 ? "200" : "150");
        EXPECT_EQ(document.at("Folder/GroundOverlay/drawOrder"), "1");
        EXPECT_EQ(document.at("Folder/GroundOverlay/Icon/href"), "a.png");
    }
}

// The archive's refusals reach the caller: a KMZ on a full disk is not reported as written.
TEST_F(KmlOverlay, RefusesNoLayoutAndReportsArchiveFailures) {
    TilePyramid p;
    p.tileWidth = p.tileHeight = 256;
    p.columns = p.rows = 4;
    p.levels = 3;
    p.tileSizeX = 1, p.tileSizeY = -1;
    p.occupancy.assign(16, TileOccupancy::Full);
    for (int32_t perFile : {0, -1}) {
        p.levelsPerKmlFile = perFile;
        ZipWriter zip;
        ASSERT_TRUE(zip.open((dir / "none.kmz").string()));
        EXPECT_FALSE(p.writeKml(zip, false)) << perFile;
        // The document writer must refuse such a layout when called directly too, not just through
        // writeKml.
        EXPECT_FALSE(p.writeKmlDocument(zip, 2, 0, 0, 1, false)) << perFile;
    }
    p.levelsPerKmlFile = 1;  // linked documents at every level: the failure must come up through them
    {
        ZipWriter unopened;
        EXPECT_FALSE(p.writeKml(unopened, true));
    }
    {
        ZipWriter failed;
        ASSERT_TRUE(failed.open((dir / "failed.kmz").string()));
        failed.setstate(std::ios::badbit);  // what a write that hit a full disk leaves behind
        EXPECT_FALSE(p.writeKml(failed, false));
    }
    ZipWriter zip;
    ASSERT_TRUE(zip.open((dir / "ok.kmz").string()));
    // The same pyramid succeeds on a healthy archive, so the refusals above came from the writer's
    // state and not from the layout.
    EXPECT_TRUE(p.writeKml(zip, false));
    EXPECT_TRUE(zip.close());
    EXPECT_THAT(readKmz((dir / "ok.kmz").string()).order,
                testing::ElementsAre("b0/doc.kml", "b1/doc.kml", "b2/doc.kml", "b3/doc.kml", "doc.kml"));
}

}  // namespace
