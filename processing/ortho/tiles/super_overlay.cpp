// The KML super-overlay of a tile pyramid: region-based documents that a viewer loads level by
// level as tiles grow on screen, with a linked document every levelsPerKmlFile levels.

#include <algorithm>
#include <limits>
#include <locale>
#include <sstream>
#include <vector>

#include "processing/ortho/tiles/tile_pyramid.h"
#include "project/xml_document.h"
#include "project/zip_writer.h"

// Bound to the gs prefix only in elevation documents, whose gs:Elevation and gs:GeoRaster elements
// need it.
const char* const kKmlElevationNamespace = "http://www.lumakorde.org/kml/ext/1.0";

namespace {

const char* const kKmlNamespace = "http://www.opengis.net/kml/2.2";

// 16 significant digits in the classic locale: a coordinate survives the round trip.
std::string coordinateText(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.precision(16);
    out << value;
    return out.str();
}

std::string afterLastSlash(const std::string& path) {
    const size_t slash = path.rfind('/');
    // Gives the last part of an archive path, for links relative to the document's own folder; a
    // path without a slash comes back whole.
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int32_t clampToInt32(uint64_t value) {
    // The comparison is made in 64 bits before the cast, so 5000000000 becomes 2147483647 and does
    // not wrap.
    return static_cast<int32_t>(std::min<uint64_t>(value, std::numeric_limits<int32_t>::max()));
}

// The box is ordered west, south, east, north, while the elements go out as west, east, south,
// north; hence the indices 0, 2, 1, 3.
void appendBox(const XMLDocument::NodePtr& parent, const char* name, const double box[4]) {
    const auto node = parent->appendChild(name);
    node->appendChild("west", coordinateText(box[0]));
    node->appendChild("east", coordinateText(box[2]));
    node->appendChild("south", coordinateText(box[1]));
    node->appendChild("north", coordinateText(box[3]));
}

void appendRegion(const XMLDocument::NodePtr& parent, const double box[4], int32_t minLodPixels) {
    const auto region = parent->appendChild("Region");
    appendBox(region, "LatLonAltBox", box);
    const auto lod = region->appendChild("Lod");
    lod->appendChild("minLodPixels", XMLDocument::formatInt(minLodPixels));
    // In KML, −1 means no upper limit, so a coarse tile stays visible while finer ones load over
    // it.
    lod->appendChild("maxLodPixels", XMLDocument::formatInt(-1));
}

// A tile still to be written, with the XML node that its element will hang under.
struct PendingTile {
    XMLDocument::NodePtr parent;
    uint64_t column;
    uint64_t row;
};

}  // namespace

std::string TilePyramid::kmlDocumentName(int32_t level, uint64_t column, uint64_t row) const {
    if (level == levels - 1)
        return "doc.kml";
    return quadPath(quadKey(level, column, row), levels - level) + "/doc.kml";
}

bool TilePyramid::writeKml(ZipWriter& zip, bool elevation) const {
    // quadPath and the document layout both need at least one level per document.
    const int32_t b = levelsPerKmlFile;
    if (b < 1 || levels < 1)
        return false;
    // The levels that do not fill a whole step go to the root document. With 7 levels and b = 3, n
    // = 7 − 3 * (8 / 3 − 1) − 1 = 3: the root draws levels 6 to 4 and links at level 3, whose
    // documents reach level 0.
    const int32_t n = levels - b * (((b + levels - 2) / b) - 1) - 1;
    return writeKmlDocument(zip, levels - 1, 0, 0, n, elevation);
}

// Walks the tiles breadth first from one tile downwards and links to further documents at depth
// linkLevels. A step below 1 is refused, because a document that links at its own first tile would
// recurse without end.
bool TilePyramid::writeKmlDocument(ZipWriter& zip, int32_t level, uint64_t column, uint64_t row,
                                   int32_t linkLevels, bool elevation) const {
    if (levelsPerKmlFile < 1)
        return false;
    XMLDocument doc = XMLDocument::create("kml");
    doc.root->setAttribute("xmlns", kKmlNamespace);
    if (elevation)
        doc.root->setAttribute("xmlns:gs", kKmlElevationNamespace);
    const auto document = doc.root->appendChild("Document");
    const int32_t width = clampToInt32(tileWidth);

    std::vector<PendingTile> current{{document, column, row}};
    for (int32_t i = 0; i <= linkLevels && !current.empty(); ++i) {
        const int32_t v = level - i;
        std::vector<PendingTile> next;
        for (const PendingTile& tile : current) {
            // Children are queued only by tiles that get this far, so an empty tile drops its
            // whole subtree.
            if (tileOccupancy(v, tile.column, tile.row) == TileOccupancy::Empty)
                continue;
            double box[4];
            tileBox(v, tile.column, tile.row, box);
            if (i == linkLevels && v > 0) {
                const auto link = tile.parent->appendChild("NetworkLink");
                appendRegion(link, box, width);
                const std::string folder = quadPath(quadKey(v, tile.column, tile.row), levels - v);
                link->appendChild("Link")->appendChild("href", afterLastSlash(folder) + "/doc.kml");
                // The linked document draws this tile itself, so no overlay is added here. Its
                // archive entry is finished before this document opens its own, which happens only
                // at the end; entries are therefore never nested.
                if (!writeKmlDocument(zip, v, tile.column, tile.row, levelsPerKmlFile, elevation))
                    return false;
                continue;
            }
            const auto folder = tile.parent->appendChild("Folder");
            // The top tile appears from at most 200 pixels, so that something shows early: a width
            // of 256 becomes 200, while 128 stays.
            appendRegion(folder, box, v == levels - 1 ? std::min(width, 200) : width);
            const auto overlay = folder->appendChild(elevation ? "gs:Elevation" : "GroundOverlay");
            appendBox(overlay, "LatLonBox", box);
            // Grows towards finer levels, which are thus drawn over coarser ones: with 7 levels,
            // level 6 gets 1 and level 0 gets 7.
            overlay->appendChild("drawOrder", XMLDocument::formatInt(levels - v));
            const std::string href = afterLastSlash(kmzTilePath(v, tile.column, tile.row));
            if (elevation)
                overlay->appendChild("gs:GeoRaster", href);
            else
                overlay->appendChild("Icon")->appendChild("href", href);
            folder->appendChild("name", href);
            // Bit 0 of k picks the column and bit 1 the row: tile (3, 5) has the children (6, 10),
            // (7, 10), (6, 11) and (7, 11) one level down, nested in this folder.
            for (uint64_t k = 0; k < 4; ++k)
                next.push_back({folder, 2 * tile.column + (k & 1), 2 * tile.row + (k >> 1)});
        }
        current.swap(next);
    }
    // A full disk shows as a refused member or unwritten bytes: the archive is then incomplete.
    return zip.beginEntry(kmlDocumentName(level, column, row), true) && zip.writeString(doc.toString());
}
