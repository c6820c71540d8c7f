// The monstree products the viewer's real-photo tests show: the chain's textured model exported as
// a tiled model file and its dense cloud as an octree point file, by task name as lumak's export
// commands run them. Header-only.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "document/chunk.h"
#include "exports/export_tasks.h"
#include "exports/real_photo_chain_test_util.h"
#include "tasks/photo_matcher/monstree_test_chunk.h"

namespace viewer_real_photo {

// Writes model (".tls") and cloud (".oc3") from the monstree photos, whose list must not be empty.
// Call under ASSERT_NO_FATAL_FAILURE.
inline void exportMonstreeProducts(const std::vector<std::string>& photos, const std::string& model,
                                   const std::string& cloud) {
    registerExportTasks();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(
        export_real_photo::buildMonstreeChunk(photos, export_real_photo::MonstreeStage::Model, chunk));
    TaskParams tiles;
    tiles["path"] = TypedValue::fromString(model);
    ASSERT_TRUE(export_real_photo::runByName("ExportModelTiles", tiles, chunk));
    TaskParams points;
    points["format"] = TypedValue::fromInt(10);
    points["path"] = TypedValue::fromString(cloud);
    ASSERT_TRUE(export_real_photo::runByName("ExportPoints", points, chunk));
}

}  // namespace viewer_real_photo
