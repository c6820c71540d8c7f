#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "exports/export_tasks.h"
#include "exports/tiled_model/tile_grid.h"
#include "network/jobs/job_cache.h"
#include "network/jobs/tiled_export_cache.h"
#include "network/network_job.h"

class Frame;
class MetaData;
class ProgressCallback;

// The tiled model export spread over processing nodes. "initialize" plans the tile grid, the
// blocks and the camera groups; "downscale" writes each group's camera image pyramids;
// "buildModelBlock" and "buildTextureBlock" mesh and texture one block of tiles each;
// "finalize" writes the ".tls" file; "cleanup" removes the job cache folder
// "<project dir>/.cache/[<batch>/]<chunk>/<frame>/tiles". The stages hand their results to each other only
// through that folder.
namespace network::jobs {

namespace tiles {

// The shares of the declaring stage's progress that "initialize" gives the stages it declares;
// they add up to 100 (the relative weights 65 : 40 : 40 : 10 of the image, mesh, texture and
// writing work).
constexpr double kDownscaleDuration = 42;
constexpr double kModelBlockDuration = 26;
constexpr double kTextureBlockDuration = 26;
constexpr double kFinalizeDuration = 6;

// The most blocks an export plans (over all its levels): a block spans about 4096 texture pixels
// a side, so this covers a finest level of some 900,000 pixels square. A grid past it fails the
// planning, and the server holds a node's block stages to it.
constexpr std::uint64_t kMaxBlocks = 65536;

// Every level cut into blocks of at most step^3 tiles (step = blockTiles(tileSize)), levels in
// order, then z, y, x, x fastest; blocks at a grid's high edges are cut to the grid.
std::vector<LevelBlock> cutLevelBlocks(const std::vector<TileLevel>& levels, std::int32_t tileSize);

// The keys, in list order, dealt round-robin into ceil(n / size) groups, at most 100; each group
// ascending and without repeats. No keys give no groups.
void partitionCameras(const std::vector<std::int32_t>& keys, std::uint64_t size,
                      std::vector<IndexGroup>& out);

// The finest texel size: pixelSize when not 0, else chunkScale x "dense_cloud/resolution" /
// "dense_cloud/depth_downscale" when both are positive; 0 when it cannot be had.
double exportPixelSize(double pixelSize, double chunkScale, const MetaData* meta);

// The output path confined under root: an absolute path must lie below root, a relative one is
// taken from root. False, leaving resolved empty, otherwise.
bool confineOutputPath(const std::string& root, const std::string& path, std::string& resolved);

}  // namespace tiles

// The job of an "ExportModelTiles" run. Without "network_distribute" it runs the export whole on
// the frame.
class JobExportModelTiles : public NetworkJob {
public:
    JobExportModelTiles(const std::shared_ptr<NetworkJobParams>& parameters, const std::string& root);

    bool run(ProgressCallback* progress) override;
    // One stage on the frame with the given cache folder; an empty name is "initialize". False
    // without a message for a name that is none of the stages.
    bool runStage(const std::shared_ptr<Frame>& frame, const std::string& stage, std::uint64_t index,
                  const std::string& cacheFolder, ProgressCallback* progress);

    bool initialize(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
    bool downscale(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
    bool buildModelBlock(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
    bool buildTextureBlock(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
    bool finalize(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);

    TaskExportModelTiles& task() { return task_; }

private:
    TiledModelExporter exporter() const;
    bool loadTree(tiles::TileTree& tree) const;

    TaskExportModelTiles task_;
    std::string projectPath_;
    std::string stage_;
    std::uint64_t subtaskIndex_ = 0;
    std::string cacheFolder_;
};

}  // namespace network::jobs
