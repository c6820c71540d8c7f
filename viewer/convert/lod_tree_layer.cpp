// The LOD-tree layer export of TilesConverter.
#include <chrono>
#include <cmath>
#include <iostream>
#include <string>
#include <vector>

#include "exports/tiled_model/tile_tree.h"
#include "exports/tiled_model_file.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"
#include "project/xml_document.h"
#include "project/zip_writer.h"
#include "viewer/convert/conversion_output.h"
#include "viewer/convert/tiles_converter.h"
#include "viewer/datasets/dataset_tls.h"

namespace {

matrix4d translation(const vector3d& t) {
    matrix4d m;
    for (int i = 0; i < 4; ++i)
        m(i, i) = 1;
    m(0, 3) = t.x;
    m(1, 3) = t.y;
    m(2, 3) = t.z;
    return m;
}

// Radius of the sphere about the box's centre that encloses it: a box of 64 x 64 x 8 gives 0.5 *
// sqrt(8256), about 45.43.
double halfDiagonal(const box3d& box) {
    const vector3d d = box.max - box.min;
    return 0.5 * std::sqrt(dot(d, d));
}

bool writeXml(ZipWriter& zip, const std::string& name, const XMLDocument& doc) {
    return zip.beginEntry(name, true) && zip.writeString(doc.toString());
}

// The state of one conversion: the source, the archive, the index and the frame of the model centre.
class LodTreeWriter {
public:
    // The source, its name, the archive and the index are held by reference and must outlive the
    // writer. The public fields below are to be set before the first writeTile, since the defaults
    // suit no real tree.
    LodTreeWriter(std::istream& source, const std::string& sourceName, ZipWriter& zip, TileTree& index,
                  ProgressCallback* progress)
        : source_(source), sourceName_(sourceName), zip_(zip), index_(index), progress_(progress) {}

    matrix4d toLocal;  // I: tile coordinates to the local frame at the model centre
    double scale = 1;  // of I
    int levels = 1;
    // Depth of the nodes that start a tile; nodes above it are not exported.
    int topDepth = 0;
    size_t running = 0;

    // Meshes, then "Tile.xml", of the tile whose top node is the cursor's; leaves the cursor on
    // the node after the tile's subtree.
    bool writeTile(TileCursor& cursor, const std::string& name) {
        const int top = cursor.depth();
        // This copy stays on the tile's top node while cursor moves through the subtree for the
        // meshes; the XML pass below then walks the same nodes again.
        TileCursor walk = cursor;
        std::vector<std::vector<std::pair<int32_t, std::string>>> byDepth;
        std::vector<box3d> boxes(index_.nodes.size());
        // Nodes come parent first with each subtree in one run, so the first node no deeper than
        // top ends the tile. The top node itself fails the depth test and is let in by the
        // comparison with walk.
        for (; cursor.isValid() && (cursor.node() == walk.node() || cursor.depth() > top); cursor.next()) {
            const size_t d = size_t(cursor.depth() - top);
            if (byDepth.size() <= d)
                byDepth.resize(d + 1);
            byDepth[d].push_back({cursor.node(), cursor.path()});
            boxes[size_t(cursor.node())] = cursor.clippedBox();
        }
        for (const auto& level : byDepth) {
            for (const auto& node : level) {
                const box3d& box = boxes[size_t(node.first)];
                // Each mesh is moved so that its node's centre becomes its origin, which matches
                // the NodeCenter mode and the Center element written below. With toLocal the
                // identity and a box centre of (32, 32, 4), a vertex at (0, 0, 1) is stored as
                // (-32, -32, -3).
                const vector3d q = transformPointProjective(toLocal, 0.5 * (box.min + box.max));
                const matrix4d t = multiplyMatrix4x4(translation(-1.0 * q), toLocal);
                if (!TilesConverter::writeArchiveTile(source_, zip_, index_, node.first, node.second, t,
                                                      name + "/", sourceName_))
                    return false;
                ++running;
                if (progress_)
                    progress_->progress(100.0 * double(running) / double(index_.nodes.size()));
            }
        }

        XMLDocument doc = XMLDocument::create("LODTreeExport");
        const XMLDocument::NodePtr tile = doc.root->appendChild("Tile");
        tile->setAttribute("name", name);
        // Indexed by node, so a child finds the element of its parent, which the walk has already
        // visited.
        std::vector<XMLDocument::NodePtr> elements(index_.nodes.size());
        size_t count = 0, widest = 0;
        for (; walk.isValid() && (count == 0 || walk.depth() > top); walk.next()) {
            const size_t node = size_t(walk.node());
            const XMLDocument::NodePtr parent = count == 0 ? tile : elements[size_t(walk.parentNode())];
            const XMLDocument::NodePtr element = parent->appendChild("Node");
            elements[node] = element;
            const box3d box = walk.clippedBox();
            const double resolution = walk.resolution().x;
            // Half diagonal and resolution are both in tile units, so the scale cancels and
            // MinRange is a size in pixels: 45.43 at a resolution of 4 gives about 11.36. Radius
            // is a length in the local frame and does need the scale.
            element->appendChild("MinRange", XMLDocument::formatDouble(halfDiagonal(box) / resolution));
            element->appendChild("Radius", XMLDocument::formatDouble(scale * halfDiagonal(box)));
            const vector3d centre = transformPointProjective(toLocal, 0.5 * (box.min + box.max));
            const XMLDocument::NodePtr c = element->appendChild("Center");
            c->setAttribute("x", XMLDocument::formatDouble(centre.x));
            c->setAttribute("y", XMLDocument::formatDouble(centre.y));
            c->setAttribute("z", XMLDocument::formatDouble(centre.z));
            // A node without meshes gets no ModelPath but keeps its Node element, because its
            // children are nested in it.
            for (const std::string& entry : walk.meshFileNames())
                element->appendChild("ModelPath", entry);
            size_t children = 0;
            for (int32_t child : index_.nodes[node].children)
                children += child >= 0;
            widest = std::max(widest, children);
            ++count;
        }
        const XMLDocument::NodePtr stats = doc.root->appendChild("Stats");
        stats->appendChild("NumTiles", "1");
        stats->appendChild("NumNodes", XMLDocument::formatUInt64(count));
        // Taken from the whole tree, so it is the same for every tile and an upper limit for the
        // shallow ones: 10 levels with topDepth 2 give 8 even for a tile of one node.
        stats->appendChild("MaxLevel", XMLDocument::formatInt(levels - topDepth));
        stats->appendChild("MaxNumChildren", XMLDocument::formatUInt64(widest));
        return writeXml(zip_, name + "/Tile.xml", doc);
    }

    bool writeLodTreeExport(const std::vector<std::string>& names) {
        XMLDocument doc = XMLDocument::create("LODTreeExport");
        doc.root->setAttribute("version", "1.0");
        // The rfind from position 0 is a prefix test. "EPSG::32633" loses its first six characters
        // and becomes "EPSG:32633"; a system with any other authority gets no SRS element.
        const std::string authority = index_.crs.authority();
        if (authority.rfind("EPSG::", 0) == 0)
            doc.root->appendChild("SRS", "EPSG:" + authority.substr(6));
        // The origin of the local frame in the system's coordinates.
        const vector3d origin = transformPointProjective(
            multiplyMatrix4x4(index_.matrix, invertMatrix4x4(toLocal)), vector3d(0, 0, 0));
        const vector3d local = index_.crs.project(origin);
        const XMLDocument::NodePtr l = doc.root->appendChild("Local");
        l->setAttribute("x", XMLDocument::formatDouble(local.x));
        l->setAttribute("y", XMLDocument::formatDouble(local.y));
        l->setAttribute("z", XMLDocument::formatDouble(local.z));
        doc.root->appendChild("ModelOriginMode", "NodeCenter");
        for (const std::string& name : names) {
            const XMLDocument::NodePtr t = doc.root->appendChild("Tile");
            t->setAttribute("name", name);
            t->setAttribute("path", name + "/Tile.xml");
        }
        return writeXml(zip_, "LODTreeExport.xml", doc);
    }

private:
    std::istream& source_;
    const std::string& sourceName_;
    ZipWriter& zip_;
    TileTree& index_;
    ProgressCallback* progress_;
};

}  // namespace

bool TilesConverter::toLodTreeLayer(ProgressCallback* progress) const {
    utf8::ifstream file(source.c_str(), std::ios_base::in | std::ios_base::binary);
    if (!file.is_open() || !checkTlsHeader(file)) {
        std::cout << "can't open TLS file" << std::endl;
        return false;
    }
    TileTree index;
    const auto start = std::chrono::steady_clock::now();
    // An empty index skips the single-tile check here and ends the conversion below, after the
    // timing line.
    if (!readTileIndex(file, index) || (!index.nodes.empty() && !isSingleTileTree(index))) {
        std::cout << "can't load TLS index" << std::endl;
        return false;
    }
    std::cout << "index loaded in " << secondsSince(start) << " sec" << std::endl;
    if (index.nodes.empty())
        return false;
    index.matrix = transform;
    index.crs = crs;
    index.meshFormat = 5;
    index.nameGroupSize = 1000;
    int deepest = 0;
    for (TileCursor cursor(index); cursor.isValid(); cursor.next())
        deepest = std::max(deepest, cursor.depth());
    // Names hold every digit of the path, so the level count must cover the deepest node.
    index.levelCount = std::max(index.levelCount, deepest + 1);
    index.counts.assign(index.nodes.size(), 0);

    const box3d& box = index.box;
    const vector3d c = box.isEmpty() ? vector3d(0, 0, 0) : 0.5 * (box.min + box.max);
    const vector3d p = transformPointProjective(index.matrix, c);
    const matrix4d frame = index.crs.localFrame(p);

    // This has to come before zip.open, which creates the output and would overwrite the source if
    // both were the same file.
    const std::string refused = viewer::refusedOutput(output, {source});
    if (!refused.empty()) {
        std::cout << refused << std::endl;
        return false;
    }
    if (progress)
        progress->status("Converting tiles...");
    ZipWriter zip;
    zip.setLevel(6);
    if (!zip.open(output)) {
        std::cout << "can't create zip archive" << std::endl;
        return false;
    }
    LodTreeWriter writer(file, source, zip, index, progress);
    writer.toLocal = multiplyMatrix4x4(frame, index.matrix);
    // Derived from toLocal, so it must be set after it.
    writer.scale = matrixScale(writer.toLocal);
    writer.levels = deepest + 1;
    // Tiles hold at most 8 levels, counted up from the deepest: 10 levels give topDepth 2, while 8
    // or fewer give 0 and a single tile starting at the root.
    writer.topDepth = std::max(writer.levels - 8, 0);
    // Reading the index may have left end-of-file or fail bits set, and with those the later reads
    // of tile data would fail.
    file.clear();
    std::vector<std::string> names;
    // The loop header has no step because writeTile itself moves the cursor past the subtree; only
    // the skipped nodes call next here. A branch that ends above topDepth is passed over entirely.
    for (TileCursor cursor(index); cursor.isValid();) {
        if (cursor.depth() < writer.topDepth) {
            cursor.next();
            continue;
        }
        // The root's path is empty and gives "Tile"; the path 0, 7 gives "Tile07". The name is
        // both the folder in the archive and the tile's name in the XML.
        std::string name = "Tile";
        for (char digit : cursor.path())
            name += char('0' + digit);
        if (!writer.writeTile(cursor, name))
            return false;
        names.push_back(name);
    }
    // The list of tiles can be written only once all names are known. Closing is part of the
    // result because a zip archive's directory is written at its end.
    return writer.writeLodTreeExport(names) && zip.close();
}
