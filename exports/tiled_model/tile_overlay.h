// The KML super-overlay of a tile tree ("doc.kml" and one sub-file per tile name folder) and its
// description document ("tiles.xml"), written into a tile archive. Both fail when the archive
// refuses an entry, so a full disk is never taken for success.
#pragma once

#include <string>
#include <vector>

#include "exports/tiled_model/tile_tree.h"
#include "project/xml_document.h"

class ZipWriter;

namespace tile_overlay {

// Longitude and latitude in degrees on WGS 84, altitude above the geoid in metres; tile
// coordinates are metres east, north and up from this point.
struct KmlOrigin {
    double longitude = 0;
    double latitude = 0;
    double altitude = 0;
};

// Longitude into [-180, 180).
double normalizedLongitude(double longitude);
// The KML origin of the tree's matrix origin; false for a local system (silently) or a datum
// that cannot reach WGS 84 ("Unsupported datum transformation").
bool kmlOrigin(const TileTree& tree, KmlOrigin& origin);

}  // namespace tile_overlay

bool canTransformToWgs84(const TileTree& tree);
// False, writing nothing, for a local system, a datum without a way to WGS 84, more than 32 levels
// or an entry the archive refuses.
bool exportKmlSuperOverlay(const TileTree& tree, ZipWriter& zip);
// The file beginning at the cursor's node and, recursively, every file below it; leaves the cursor
// on the first node after the file's subtree.
bool writeKmlFile(const TileTree& tree, ZipWriter& zip, TileCursor& cursor, int span,
                  const tile_overlay::KmlOrigin& origin, int laterSpan);
XMLDocument::NodePtr writeKmlTileFolder(const XMLDocument::NodePtr& parent,
                                        const tile_overlay::KmlOrigin& origin, const box3d& box,
                                        const std::vector<std::string>& hrefs, int minLodPixels,
                                        int maxLodPixels);
XMLDocument::NodePtr writeKmlNetworkLink(const XMLDocument::NodePtr& parent,
                                         const tile_overlay::KmlOrigin& origin, const box3d& box,
                                         const std::string& href, int minLodPixels, int maxLodPixels);
XMLDocument::NodePtr writeKmlRegion(const XMLDocument::NodePtr& parent, const tile_overlay::KmlOrigin& origin,
                                    const box3d& box, int minLodPixels, int maxLodPixels);

// "tiles.xml": one nested folder per node with its clipped extent, resolution and mesh files,
// stored uncompressed. The tree must have a count per node.
bool writeTileDescription(const TileTree& tree, ZipWriter& zip, const std::string& entryName);
XMLDocument::NodePtr appendTileDescriptionFolder(const XMLDocument::NodePtr& parent, const box3d& box,
                                                 const vector3d& resolution,
                                                 const std::vector<std::string>& meshFileNames);
