// Tile archives written entry by entry for tests: files stored as given, meshes through the writer
// of their extension, and entries cut after the writer wrote them, as damage would leave them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "document/products/archive_entries.h"
#include "document/products/mesh_model.h"
#include "document/products/mesh_writer.h"
#include "exports/tiled_model/tile_archive_index.h"
#include "formats/format_factories.h"
#include "formats/zip_entries.h"
#include "project/zip_writer.h"
#include "viewer/datasets/tls_test_files.h"

namespace zip_archive_test {

// What an archive holds: (name, bytes) stored as given, and meshes written by the writer of their extension.
struct ArchiveContent {
    std::vector<std::pair<std::string, std::string>> files;
    std::vector<std::pair<std::string, std::shared_ptr<MeshModel>>> meshes;
    // Entries the mesh writers write that are stored cut to this share of their bytes, as damage
    // after the write would leave them (the writers refuse a page that does not decode).
    std::vector<std::string> cut = {};
};

// Passes entries on to the archive, keeping back those to be cut until they are whole.
class CuttingEntries : public ArchiveEntryWriter {
public:
    CuttingEntries(ZipWriter& zip, ArchiveEntryWriter& inner, const std::vector<std::string>& cut)
        : zip_(zip), inner_(inner), cut_(cut) {}
    std::ostream* beginEntry(const std::string& name, bool compressed) override {
        if (std::find(cut_.begin(), cut_.end(), name) == cut_.end())
            return inner_.beginEntry(name, compressed);
        held_.emplace_back(name, std::make_unique<std::ostringstream>());
        return held_.back().second.get();
    }
    // Stores the held entries cut to three quarters; false when one cannot be stored.
    bool storeCut() {
        for (const auto& [name, bytes] : held_) {
            const std::string whole = bytes->str();
            if (!zip_.beginEntry(name, false) || !zip_.writeString(whole.substr(0, whole.size() * 3 / 4)))
                return false;
        }
        return true;
    }
    size_t heldCount() const { return held_.size(); }

private:
    ZipWriter& zip_;
    ArchiveEntryWriter& inner_;
    const std::vector<std::string>& cut_;
    std::vector<std::pair<std::string, std::unique_ptr<std::ostringstream>>> held_;
};

inline void writeArchive(const std::string& path, const ArchiveContent& content) {
    ZipWriter zip;
    ASSERT_TRUE(zip.open(path));
    ZipEntryWriter archiveEntries(zip);
    CuttingEntries entries(zip, archiveEntries, content.cut);
    for (const auto& [name, mesh] : content.meshes) {
        const std::unique_ptr<MeshWriter> writer = createMeshWriter(meshFormatFromExtension(name));
        ASSERT_TRUE(writer);
        // Texture coordinates on, as the tile archive writer sets them.
        writer->textureFormat = 1;
        writer->uv = true;
        ASSERT_TRUE(writer->writeArchive(*mesh, entries, name, nullptr)) << name;
    }
    ASSERT_EQ(entries.heldCount(), content.cut.size());
    ASSERT_TRUE(entries.storeCut());
    for (const auto& [name, bytes] : content.files) {
        ASSERT_TRUE(zip.beginEntry(name, false));
        ASSERT_TRUE(zip.writeString(bytes));
    }
    ASSERT_TRUE(zip.close());
}

// Index bytes of the three-level tree with the given per-node counts, PLY tiles.
inline std::string indexBytes(const std::vector<uint32_t>& counts) {
    TileTree tree = tls_test::threeLevelTree();
    tree.meshFormat = 4;
    tree.counts = counts;
    std::ostringstream out;
    EXPECT_TRUE(writeArchiveIndex(tree, out));
    return out.str();
}

}  // namespace zip_archive_test
