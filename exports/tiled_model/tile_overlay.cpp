/*
 * Writes a tile tree into a zip archive as linked KML documents and as one nested XML description.
 * exportKmlSuperOverlay finds the origin on WGS 84 and the depth at which the first document ends;
 * writeKmlFile then walks the tree with one shared cursor, adds a folder per tile and calls itself
 * where a sub-document starts. Regions are laid out in the east, north and up frame of the origin
 * and turned back into longitude, latitude and height. writeTileDescription makes a walk of its
 * own and needs no coordinate system.
 */
#include "exports/tiled_model/tile_overlay.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>

#include "crs/coordinate_system.h"
#include "crs/geoid.h"
#include "project/zip_writer.h"

namespace tile_overlay {

namespace {

// Built once on first use, also when several threads arrive together, and kept until the program
// ends, so the reference stays valid.
const CoordinateSystem& wgs84() {
    static const CoordinateSystem system = CoordinateSystem::fromString("EPSG::4326");
    return system;
}

// Links are relative to the folder of the document that holds them, so only the last part is
// wanted: "x/c01" gives "c01", and a name without a slash comes back whole.
std::string afterLastSlash(const std::string& name) {
    const size_t slash = name.rfind('/');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

// Longitude, latitude and ellipsoidal height of a geocentric point on WGS 84.
vector3d geodeticOf(const vector3d& geocentric) {
    return wgs84().project(geocentric);
}

bool writeEntry(ZipWriter& zip, const std::string& name, const XMLDocument& doc, bool compress) {
    return zip.beginEntry(name, compress) && zip.writeString(doc.toString());
}

}  // namespace

// Shifts by one turn at most, so the input has to lie in [-540, 540) for the result to be in
// range: 190 gives -170 and 180 gives -180.
double normalizedLongitude(double longitude) {
    if (longitude >= 180)
        return longitude - 360;
    if (longitude < -180)
        return longitude + 360;
    return longitude;
}

bool kmlOrigin(const TileTree& tree, KmlOrigin& origin) {
    if (tree.crs.isLocal())
        return false;
    if (!tree.crs.datum().canTransformTo(wgs84().datum())) {
        std::cout << "Unsupported datum transformation" << std::endl;
        return false;
    }
    // tree.matrix acts first and the datum change second, so T takes tree coordinates straight to
    // geocentric WGS 84.
    const matrix4d T = multiplyMatrix4x4(datumTransform(tree.crs.datum(), wgs84().datum()), tree.matrix);
    const vector3d geocentric = transformPointProjective(T, vector3d(0, 0, 0));
    const vector3d g = geodeticOf(geocentric);
    origin.longitude = normalizedLongitude(g.x);
    origin.latitude = g.y;
    // KML measures absolute altitude from sea level, hence the geoid height comes off: 100 m above
    // the ellipsoid where the geoid lies at 40 m gives 60 m.
    origin.altitude = g.z - egm96GeoidHeight(origin.longitude, origin.latitude);
    return true;
}

}  // namespace tile_overlay

using tile_overlay::KmlOrigin;

// Asks the same two questions as kmlOrigin but prints nothing and computes no origin.
bool canTransformToWgs84(const TileTree& tree) {
    if (tree.crs.isLocal())
        return false;
    return tree.crs.datum().canTransformTo(CoordinateSystem::fromString("EPSG::4326").datum());
}

// Adds the box corners to the geocentric origin along the local axes and projects them back. The
// origin's altitude goes in as it is and comes out in the same terms, so the region's altitudes
// agree with those written for the models.
XMLDocument::NodePtr writeKmlRegion(const XMLDocument::NodePtr& parent, const KmlOrigin& origin,
                                    const box3d& box, int minLodPixels, int maxLodPixels) {
    const double lon = tile_overlay::normalizedLongitude(origin.longitude);
    const double pi = 3.14159265358979323846;
    const double phi = origin.latitude * pi / 180, lambda = lon * pi / 180;
    // In floating point the cosine of 90 degrees and the sine of -180 degrees come out as tiny
    // non-zero numbers, so the exact zeros are put in by hand.
    const double sp = std::sin(phi), cp = std::fabs(origin.latitude) == 90 ? 0.0 : std::cos(phi);
    const double sl = lon == -180 ? 0.0 : std::sin(lambda),
                 cl = std::fabs(lon) == 90 ? 0.0 : std::cos(lambda);
    // Unit axes in geocentric terms: at longitude 0, latitude 0 they are east (0, 1, 0), north (0,
    // 0, 1) and up (1, 0, 0).
    const vector3d east{-sl, cl, 0}, north{-cl * sp, -sl * sp, cp}, up{cl * cp, sl * cp, sp};
    const vector3d centre = tile_overlay::wgs84().unproject(vector3d(lon, origin.latitude, origin.altitude));
    vector3d corners[2];
    for (int c = 0; c < 2; ++c) {
        const vector3d& p = c == 0 ? box.min : box.max;
        vector3d geocentric;
        for (int k = 0; k < 3; ++k)
            geocentric[k] = centre[k] + p.x * east[k] + p.y * north[k] + p.z * up[k];
        corners[c] = tile_overlay::wgs84().project(geocentric);
    }
    const auto region = parent->appendChild("Region");
    const auto box3 = region->appendChild("LatLonAltBox");
    // On the curved surface the box's min corner need not have the smaller longitude, latitude or
    // height, so each pair is sorted.
    box3->appendChild("west", XMLDocument::formatDouble(std::min(corners[0].x, corners[1].x)));
    box3->appendChild("east", XMLDocument::formatDouble(std::max(corners[0].x, corners[1].x)));
    box3->appendChild("south", XMLDocument::formatDouble(std::min(corners[0].y, corners[1].y)));
    box3->appendChild("north", XMLDocument::formatDouble(std::max(corners[0].y, corners[1].y)));
    box3->appendChild("minAltitude", XMLDocument::formatDouble(std::min(corners[0].z, corners[1].z)));
    box3->appendChild("maxAltitude", XMLDocument::formatDouble(std::max(corners[0].z, corners[1].z)));
    box3->appendChild("altitudeMode", "absolute");
    // A viewer shows the region while its size on screen lies between these pixel counts; -1 as
    // the maximum means no upper limit.
    const auto lod = region->appendChild("Lod");
    lod->appendChild("minLodPixels", XMLDocument::formatInt(minLodPixels));
    lod->appendChild("maxLodPixels", XMLDocument::formatInt(maxLodPixels));
    return region;
}

XMLDocument::NodePtr writeKmlTileFolder(const XMLDocument::NodePtr& parent, const KmlOrigin& origin,
                                        const box3d& box, const std::vector<std::string>& hrefs,
                                        int minLodPixels, int maxLodPixels) {
    const auto folder = parent->appendChild("Folder");
    writeKmlRegion(folder, origin, box, minLodPixels, maxLodPixels);
    const auto placemark = folder->appendChild("Placemark");
    // One model hangs directly under the Placemark, two or more need a MultiGeometry around them,
    // and no mesh leaves the Placemark empty.
    const auto models = hrefs.size() < 2 ? placemark : placemark->appendChild("MultiGeometry");
    for (const std::string& href : hrefs) {
        const auto model = models->appendChild("Model");
        model->appendChild("altitudeMode", "absolute");
        // Every part gets the same location, because the mesh coordinates count from the one
        // origin.
        const auto location = model->appendChild("Location");
        location->appendChild("longitude", XMLDocument::formatDouble(origin.longitude));
        location->appendChild("latitude", XMLDocument::formatDouble(origin.latitude));
        location->appendChild("altitude", XMLDocument::formatDouble(origin.altitude));
        model->appendChild("Link")->appendChild("href", href);
    }
    return folder;
}

// The region on the link lets a viewer put off loading the sub-document until the tile is large
// enough on screen.
XMLDocument::NodePtr writeKmlNetworkLink(const XMLDocument::NodePtr& parent, const KmlOrigin& origin,
                                         const box3d& box, const std::string& href, int minLodPixels,
                                         int maxLodPixels) {
    const auto link = parent->appendChild("NetworkLink");
    writeKmlRegion(link, origin, box, minLodPixels, maxLodPixels);
    link->appendChild("Link")->appendChild("href", href);
    return link;
}

bool writeKmlFile(const TileTree& tree, ZipWriter& zip, TileCursor& cursor, int span, const KmlOrigin& origin,
                  int laterSpan) {
    XMLDocument doc = XMLDocument::create("kml");
    doc.root->setAttribute("xmlns", "http://www.opengis.net/kml/2.2");
    doc.root->setAttribute("hint", "quadtree");
    const int d0 = cursor.depth();
    // Must be worked out before the loop, which moves the cursor away from the node that names the
    // file.
    const std::string fileName = d0 == 0 ? "doc.kml" : tree.tileName(cursor.path(), d0 + 1) + "/doc.kml";
    const int L = tree.levelCount;
    const int t = tree.tileSizePixels;
    std::map<int32_t, XMLDocument::NodePtr> elements;
    while (cursor.isValid()) {
        const int d = cursor.depth();
        // The root appears at 200 pixels or fewer: a tile size of 256 gives 200, while 128 stays
        // 128.
        const int minLod = d == 0 ? std::min(t, 200) : t;
        // A tile gives way at twice its pixel size, when its children, half as wide, reach the
        // full size; the last level has nothing finer and stays.
        const int maxLod = d == L - 1 ? -1 : 2 * t;
        const box3d box = cursor.clippedBox();
        XMLDocument::NodePtr parent = doc.root;
        // The first node's parent belongs to the document above, so its element goes under this
        // document's root.
        if (d != d0) {
            const auto it = elements.find(cursor.parentNode());
            if (it != elements.end())
                parent = it->second;
        }
        const int32_t node = cursor.node();
        // A node at this depth starts its own document, except on the last level, where it stays a
        // folder here. The span must be at least 1: with 0 the first node would link to itself and
        // recurse without moving the cursor.
        if (d == d0 + span && d + 1 < L) {
            const std::string href =
                tile_overlay::afterLastSlash(tree.tileName(cursor.path(), d + 1)) + "/doc.kml";
            elements[node] = writeKmlNetworkLink(parent, origin, box, href, minLod, -1);
            // The call moves the shared cursor past the linked subtree, so this branch needs no
            // next().
            if (!writeKmlFile(tree, zip, cursor, laterSpan, origin, laterSpan))
                return false;
        } else {
            std::vector<std::string> hrefs = cursor.meshFileNames();
            for (std::string& href : hrefs)
                href = tile_overlay::afterLastSlash(href);
            elements[node] = writeKmlTileFolder(parent, origin, box, hrefs, minLod, maxLod);
            cursor.next();
        }
        // Back at the starting depth or above it, the subtree is done; the node is left for the
        // caller.
        if (cursor.isValid() && cursor.depth() <= d0)
            break;
    }
    // Written only after the walk, so the files below this one are already in the archive and no
    // two entries are open at once.
    return tile_overlay::writeEntry(zip, fileName, doc, true);
}

bool exportKmlSuperOverlay(const TileTree& tree, ZipWriter& zip) {
    // Tile grids have at most 32 levels; a deeper count read from a file would only nest
    // sub-files as deep as its nodes go.
    if (tree.levelCount > 32)
        return false;
    KmlOrigin origin;
    if (!tile_overlay::kmlOrigin(tree, origin))
        return false;
    const int L = tree.levelCount;
    const int g = std::max(1, tree.nameGroupSize);
    // The first document takes the odd remainder and later ones a full group. With L = 8 and g =
    // 5, G = 11 / 5 = 2 and s0 = 8 - 5 - 1 = 2, so depth 2 starts new files. From two levels up,
    // s0 lies between 1 and g.
    const int G = (L + g - 2) / g;
    const int s0 = L - g * (G - 1) - 1;
    TileCursor cursor(tree);
    return writeKmlFile(tree, zip, cursor, s0, origin, g);
}

XMLDocument::NodePtr appendTileDescriptionFolder(const XMLDocument::NodePtr& parent, const box3d& box,
                                                 const vector3d& resolution,
                                                 const std::vector<std::string>& meshFileNames) {
    const auto folder = parent->appendChild("folder");
    const auto extent = folder->appendChild("extent");
    extent->appendChild("xmin", XMLDocument::formatDouble(box.min.x));
    extent->appendChild("xmax", XMLDocument::formatDouble(box.max.x));
    extent->appendChild("ymin", XMLDocument::formatDouble(box.min.y));
    extent->appendChild("ymax", XMLDocument::formatDouble(box.max.y));
    extent->appendChild("zmin", XMLDocument::formatDouble(box.min.z));
    extent->appendChild("zmax", XMLDocument::formatDouble(box.max.z));
    folder->appendChild("resolution", XMLDocument::formatDouble(resolution.z));
    for (const std::string& name : meshFileNames)
        folder->appendChild("model")->setAttribute("mesh", name);
    return folder;
}

bool writeTileDescription(const TileTree& tree, ZipWriter& zip, const std::string& entryName) {
    XMLDocument doc = XMLDocument::create("document");
    // Folders by node number. A child finds its parent's folder here only if the cursor visits the
    // parent first; without one it goes under the document root.
    std::vector<XMLDocument::NodePtr> slots(tree.nodes.size());
    for (TileCursor cursor(tree); cursor.isValid(); cursor.next()) {
        const int32_t parentNode = cursor.parentNode();
        const XMLDocument::NodePtr parent =
            cursor.node() == 0 || parentNode < 0 || !slots[static_cast<size_t>(parentNode)]
                ? doc.root
                : slots[static_cast<size_t>(parentNode)];
        slots[static_cast<size_t>(cursor.node())] = appendTileDescriptionFolder(
            parent, cursor.clippedBox(), cursor.resolution(), cursor.meshFileNames());
    }
    return tile_overlay::writeEntry(zip, entryName, doc, false);
}
