// Fuzz target: the three tile index readers on outside bytes; a tree one of them accepts is walked
// and written again, so that what a reader lets through cannot crash its users.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "exports/tiled_model/tile_archive_index.h"
#include "exports/tiled_model_file.h"

namespace tile_index_fuzz {

void useTree(const TileTree& tree) {
    size_t visited = 0;
    for (TileCursor c(tree); c.isValid() && visited <= tree.nodes.size(); c.next(), ++visited)
        (void)c.meshFileNames();
    std::ostringstream out;
    writeArchiveIndex(tree, out);
}

}  // namespace tile_index_fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // The archive around an index of these bytes holds fewer files than the index has bytes.
    {
        std::istringstream in(bytes);
        TileTree tree;
        if (readTileIndex(in, tree)) {
            std::ostringstream out;
            TileStreamWriter(out).writeIndex(tree);
        }
    }
    {
        std::istringstream in(bytes);
        TileTree tree;
        if (readArchiveIndex(tree, in, bytes.size()))
            tile_index_fuzz::useTree(tree);
    }
    {
        std::istringstream in(bytes);
        TileTree tree;
        if (readOldArchiveIndex(tree, in, bytes.size()))
            tile_index_fuzz::useTree(tree);
    }
    return 0;
}
