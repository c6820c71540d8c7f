// The monstree chain of the real-photo tests (tasks/real_photo_chain_test_util.h), under the name
// the tests of the exports and the layers above it use, and the chain's tiled model as a file.
#pragma once

#include <string>
#include <vector>

#include "exports/export_tasks.h"
#include "tasks/real_photo_chain_test_util.h"

namespace export_real_photo = real_photo_chain;

namespace real_photo_chain {

// The monstree model of these photos exported by task name as a tiled model file (".tls") at
// path; a failure fails the calling test.
inline void exportMonstreeTiledModel(const std::vector<std::string>& files, const std::string& path) {
    registerExportTasks();
    std::shared_ptr<Chunk> chunk;
    ASSERT_NO_FATAL_FAILURE(buildMonstreeChunk(files, MonstreeStage::Model, chunk));
    TaskParams tiles;
    tiles["path"] = TypedValue::fromString(path);
    ASSERT_TRUE(runByName("ExportModelTiles", tiles, chunk));
}

}  // namespace real_photo_chain
