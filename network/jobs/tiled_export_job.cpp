/*
 * Exports a tiled model, either in one run on the frame or as stages that may run as separate
 * subtasks. The stages pass results on through files in a cache folder: initialize plans the level
 * tree, the block list and the camera groups, downscale prepares camera images, buildModelBlock
 * makes the meshes of one block, buildTextureBlock textures them, and finalize joins all blocks
 * into the output file. A block's position in the saved list is its subtask index and the number
 * in its file names, so that order must not change between stages. Texturing reads the model files
 * of other blocks on its level, so the model stage has to be complete first. After a successful
 * finalize a cleanup subtask removes the folder.
 */
#include "network/jobs/tiled_export_job.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <set>
#include <system_error>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/world_transform.h"
#include "document/workspace.h"
#include "exports/tile_selector.h"
#include "exports/tiled_model/tile_block_model.h"
#include "exports/tiled_model/tile_index_builder.h"
#include "exports/tiled_model/tile_textures.h"
#include "exports/tiled_model/tile_writing.h"
#include "exports/tiled_model/tiled_model_export.h"
#include "exports/tiled_model_file.h"
#include "foundation/elapsed.h"
#include "foundation/staged_output.h"
#include "foundation/utf8.h"
#include "tasks/task.h"
#include "tasks/task_params.h"

namespace network::jobs {

namespace {

// Both cacheFolder and removeCacheFolder get this word, so that cleanup addresses the same folder
// the stages used.
const char* const kTilesWord = "tiles";

// The negated comparison also refuses NaN, for which every ordered comparison is false, and a box
// whose minimum lies above its maximum. A flat box with equal bounds passes.
bool finiteBox(const box3d& box) {
    for (int a = 0; a < 3; ++a)
        if (!(box.min[a] <= box.max[a]) || !std::isfinite(box.min[a]) || !std::isfinite(box.max[a]))
            return false;
    return true;
}

// Block levels come from a file, so this has to pass before one is used to index tree.levels.
bool levelInTree(const tiles::TileTree& tree, std::int32_t level) {
    return level >= 0 && static_cast<std::size_t>(level) < tree.levels.size();
}

// Lower bounds are inclusive and upper ones exclusive: a block from 0 to 16 holds x = 15 but not x
// = 16. The casts expect bounds that are not negative, which blockInLevel establishes beforehand.
bool inRange(const TileBlock& b, std::uint64_t x, std::uint64_t y, std::uint64_t z) {
    return x >= static_cast<std::uint64_t>(b.x0) && x < static_cast<std::uint64_t>(b.x1) &&
           y >= static_cast<std::uint64_t>(b.y0) && y < static_cast<std::uint64_t>(b.y1) &&
           z >= static_cast<std::uint64_t>(b.z0) && z < static_cast<std::uint64_t>(b.z1);
}

// A block's range must lie inside its level's grid before it sizes entries or indexes tiles.
bool blockInLevel(const TileBlock& b, const TileLevel& level) {
    // The sign tests come before the casts, since -1 cast to unsigned would become a huge number.
    // Empty ranges are refused too, while an upper bound equal to the grid size is allowed because
    // it is exclusive.
    return b.x0 >= 0 && b.y0 >= 0 && b.z0 >= 0 && b.x0 < b.x1 && b.y0 < b.y1 && b.z0 < b.z1 &&
           static_cast<std::uint64_t>(b.x1) <= level.nx && static_cast<std::uint64_t>(b.y1) <= level.ny &&
           static_cast<std::uint64_t>(b.z1) <= level.nz;
}

}  // namespace

namespace tiles {

// Lists the blocks level by level in the order levelBlocks gives them. That position becomes the
// subtask index and the number in the cache file names, so reordering the list would pair blocks
// with the wrong files.
std::vector<LevelBlock> cutLevelBlocks(const std::vector<TileLevel>& levels, std::int32_t tileSize) {
    std::vector<LevelBlock> blocks;
    for (std::size_t l = 0; l < levels.size(); ++l)
        for (const TileBlock& b : levelBlocks(levels[l], tileSize))
            blocks.push_back(LevelBlock{static_cast<std::int32_t>(l), b});
    return blocks;
}

// Deals the keys out in turn, so group sizes differ by at most one. No keys or a size of zero
// gives no groups.
void partitionCameras(const std::vector<std::int32_t>& keys, std::uint64_t size,
                      std::vector<IndexGroup>& out) {
    out.clear();
    if (keys.empty() || size == 0)
        return;
    const std::uint64_t n = keys.size();
    // Rounds up and then caps the number of groups at 100, so size is a target, not a limit. With
    // a size of 20, 45 keys make 3 groups of 15, while 5000 keys would need 250 groups and instead
    // make 100 groups of 50.
    const std::uint64_t count = std::min<std::uint64_t>((n + size - 1) / size, 100);
    std::vector<std::set<std::int32_t>> groups(count);
    for (std::uint64_t i = 0; i < n; ++i)
        groups[i % count].insert(keys[i]);
    for (const auto& g : groups)
        out.emplace_back(g.begin(), g.end());
}

// A nonzero pixel size is returned unchanged; zero asks for one derived from the cloud's metadata.
// A result of zero tells the caller that no size could be found.
double exportPixelSize(double pixelSize, double chunkScale, const MetaData* meta) {
    if (pixelSize != 0)
        return pixelSize;
    if (!meta)
        return 0;
    // A missing entry falls back to "0" and so ends in the refusal below, as does a NaN
    // resolution, for which q > 0 is false.
    const double q = parseDouble(meta->value("dense_cloud/resolution", "0"));
    const std::int32_t v = parseInt(meta->value("dense_cloud/depth_downscale", "0"));
    if (!(q > 0) || v <= 0)
        return 0;
    // With a chunk scale of 2, a resolution of 0.01 and a downscale of 4 this gives 0.005. The
    // result is tested again because the scale can still make it zero, negative or infinite.
    const double s = chunkScale * q / v;
    return std::isfinite(s) && s > 0 ? s : 0;
}

// Accepts a path relative to the root, or an absolute one that lies under it, and leaves the final
// decision on both to resolveUnderRoot. An absolute path is first rewritten relative to the root:
// with root /data, /data/out/a becomes out/a, while /other/a becomes ../other/a and is refused.
bool confineOutputPath(const std::string& root, const std::string& path, std::string& resolved) {
    resolved.clear();
    namespace fs = std::filesystem;
    if (path.empty())
        return false;
    fs::path relative = fs::path(path);
    if (relative.is_absolute()) {
        std::error_code error;
        // Both sides are canonicalised so that symbolic links and dot segments cannot make the
        // comparison differ. The weak form is needed because the output file usually does not
        // exist yet.
        const fs::path base = fs::weakly_canonical(fs::absolute(root), error);
        if (error)
            return false;
        const fs::path target = fs::weakly_canonical(fs::path(path), error);
        if (error)
            return false;
        relative = target.lexically_relative(base);
        // Looks at the whole first component, so a folder whose name merely begins with two dots
        // is not taken for a step out of the root. The result is empty when the two paths have no
        // common base.
        if (relative.empty() || *relative.begin() == "..")
            return false;
    }
    return network::resolveUnderRoot(root, relative.generic_string(), resolved);
}

}  // namespace tiles

JobExportModelTiles::JobExportModelTiles(const std::shared_ptr<NetworkJobParams>& parameters,
                                         const std::string& root)
    : NetworkJob(nullptr, parameters, root) {}

// Builds a fresh exporter from the decoded task settings, so each stage that calls this works with
// the same values. The camera set is left alone here; downscale fills it in with its own group.
TiledModelExporter JobExportModelTiles::exporter() const {
    TiledModelExporter e;
    e.lod_type = task_.lod_type;
    e.texture_format = task_.texture_format;
    e.pixel_size = task_.pixel_size;
    e.face_size = task_.face_size;
    e.tile_size = task_.tile_size;
    e.build_lod = task_.build_lod;
    e.path = task_.path;
    return e;
}

bool JobExportModelTiles::loadTree(tiles::TileTree& tree) const {
    if (!tiles::loadTileTree(tiles::treeFile(cacheFolder_), tree)) {
        std::cout << "can't load tree" << std::endl;
        return false;
    }
    return true;
}

// Opens the project, finds the chunk and frame and decodes the parameters before anything depends
// on them, then picks between the whole export in one go and a single stage.
bool JobExportModelTiles::run(ProgressCallback* progress) {
    if (!parameters_)
        return false;
    std::shared_ptr<Workspace> workspace;
    if (!openProject(workspace, projectPath_))
        return false;
    const std::shared_ptr<Chunk> chunk = jobChunk(*workspace);
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = jobFrame(*chunk);
    if (!frame)
        return false;
    if (!decodeParams(task_))
        return false;
    // Without distribution the task does the entire export itself and the frame is saved
    // afterwards. The staged path below does not save the frame, as its results go to the cache
    // folder and the output file.
    if (!task_.network_distribute)
        return taskRan(task_.applyToFrame(frame, progress)) && frame->save(progress);

    const std::string stage = parameters_->subtaskName();
    const std::uint32_t chunkKey = static_cast<std::uint32_t>(parameters_->chunk());
    const std::uint32_t frameKey = static_cast<std::uint32_t>(parameters_->frame());
    // Handled before the cache folder is looked up, because this stage needs no files from it and
    // should not fail when the folder is already gone.
    if (stage == "cleanup") {
        removeCacheFolder(root_, parameters_->path(), parameters_->batch(), chunkKey, frameKey, kTilesWord);
        return true;
    }
    std::string folder;
    // The flag is true just for the planning stage, which arrives with an empty name and comes
    // before any other has written a file.
    if (!cacheFolder(root_, parameters_->path(), parameters_->batch(), chunkKey, frameKey, kTilesWord,
                     stage.empty(), folder))
        return false;
    return runStage(frame, stage, parameters_->subtaskIndex(), folder, progress);
}

// Stores the stage, the index and the folder in members before dispatching, because the stage
// methods read them from there. An empty name means planning, and an unknown one fails.
bool JobExportModelTiles::runStage(const std::shared_ptr<Frame>& frame, const std::string& stage,
                                   std::uint64_t index, const std::string& cacheFolder,
                                   ProgressCallback* progress) {
    stage_ = stage.empty() ? "initialize" : stage;
    subtaskIndex_ = index;
    cacheFolder_ = cacheFolder;
    if (!frame)
        return false;
    if (stage_ == "initialize")
        return initialize(frame, progress);
    if (stage_ == "downscale")
        return downscale(frame, progress);
    if (stage_ == "buildModelBlock")
        return buildModelBlock(frame, progress);
    if (stage_ == "buildTextureBlock")
        return buildTextureBlock(frame, progress);
    if (stage_ == "finalize")
        return finalize(frame, progress);
    return false;
}

// Plans the export in three steps: check all inputs, write the three planning files, then declare
// the subtasks that read them. Keeping that order means a refusal leaves no subtasks that would
// look for absent files.
bool JobExportModelTiles::initialize(const std::shared_ptr<Frame>& frame, ProgressCallback*) {
    std::cout << "initializing..." << std::endl;
    if (!frame->chunk() || !frame->frameBase())
        return false;
    const FrameBase& chunk = *frame->frameBase();
    // Without a cloud, a pixel size or a resolution there is nothing to export: the task fails
    // instead of finishing without its file.
    const std::shared_ptr<DenseCloud> cloud = frame->denseCloud();
    if (!cloud) {
        std::cout << "no dense cloud" << std::endl;
        return false;
    }
    std::string output;
    if (!tiles::confineOutputPath(root_, task_.path, output)) {
        std::cout << "output path outside the root folder: " << task_.path << std::endl;
        return false;
    }
    if (const std::string refusal = TaskExportModelTiles::nameRefusal(output); !refusal.empty()) {
        std::cout << refusal << std::endl;
        return false;
    }
    // An output folder that is missing or cannot be written fails here, not after every stage.
    if (const StagedOutput probe(output); !probe.ok())
        return probe.refuse();
    if (task_.tile_size < 1 || task_.tile_size > TaskExportModelTiles::kMaxTileSize) {
        std::cout << "Invalid tile size: " << task_.tile_size << std::endl;
        return false;
    }
    // The cloud may carry no metadata. An explicit pixel size gets past the next check in that
    // case, but the resolution test after it still fails, since computeTileLevels needs both
    // values.
    const MetaData* meta = cloud->meta().get();
    const double s = tiles::exportPixelSize(task_.pixel_size, chunk.transform().scale(), meta);
    if (s == 0) {
        std::cout << "no usable pixel size" << std::endl;
        return false;
    }
    const double r = meta ? parseDouble(meta->value("dense_cloud/resolution", "0")) : 0;
    if (!(r > 0) || !std::isfinite(r)) {
        std::cout << "no dense cloud resolution" << std::endl;
        return false;
    }

    tiles::TileTree tree;
    matrix4d M = tileExportFrame(chunk);
    const Region region = chunk.region();
    // The bounds are measured in the export frame M and limited to the chunk's region. A region
    // without points is caught by finiteBox.
    box3d box = cloud->boundsOf(M, &region);
    if (!finiteBox(box)) {
        std::cout << "no dense cloud points in the region" << std::endl;
        return false;
    }
    // A translation that moves the lowest corner of the box to the origin: a minimum of (10, 20,
    // 5) puts (-10, -20, -5) in the last column. Just the diagonal and that column are set, so the
    // rest relies on matrix4d starting out as zeros.
    matrix4d T;
    for (int i = 0; i < 4; ++i)
        T(i, i) = 1;
    for (int a = 0; a < 3; ++a)
        T(a, 3) = -box.min[a];
    // T stands on the left so that M is applied first and the shift second.
    tree.matrix = multiplyMatrix4x4(T, M);
    for (int a = 0; a < 3; ++a) {
        // Adds a tenth of the extent on either side. An extent of 50 gives -5 to 55, so the tiled
        // box is 1.2 times the measured one and its minimum is zero or below.
        const double d = box.max[a] - box.min[a];
        tree.box.min[a] = -0.1 * d;
        tree.box.max[a] = d + 0.1 * d;
    }
    const TiledModelExporter e = exporter();
    if (!computeTileLevels(e, tree.box, s, r, cloud->depth(), tree.levels))
        return false;

    const std::vector<tiles::LevelBlock> blocks = tiles::cutLevelBlocks(tree.levels, task_.tile_size);
    // The grid follows the project and the parameters alone: every node would plan the same. Checked
    // before any file is written.
    if (blocks.size() > tiles::kMaxBlocks) {
        const std::string line = "Too many blocks: " + std::to_string(blocks.size()) + " (at most " +
                                 std::to_string(tiles::kMaxBlocks) + ")";
        std::cout << line << std::endl;
        parameters_->setBatchFault(line);
        return false;
    }
    const std::set<std::int32_t> keys = selectModelCameras(e, *frame, tree.matrix, tree.box);
    // The groups are made from the cameras the frame returns for these keys, not from the raw key
    // set, so a key without a camera would not be scheduled.
    std::vector<std::int32_t> listed;
    for (const auto& camera : frame->camerasByKeys(keys))
        listed.push_back(camera->key());
    std::cout << "selected " << listed.size() << " cameras" << std::endl;
    std::vector<IndexGroup> groups;
    // Twenty cameras to a group up to 2000 cameras; beyond that the cap of 100 groups makes the
    // groups larger.
    tiles::partitionCameras(listed, 20, groups);
    if (!tiles::saveDownscalePartition(groups, tiles::downscaleFile(cacheFolder_))) {
        std::cout << "can't save downscale partition" << std::endl;
        return false;
    }
    if (!tiles::saveTileTree(tree, tiles::treeFile(cacheFolder_))) {
        std::cout << "can't save tree" << std::endl;
        return false;
    }
    if (!tiles::saveTileBlocks(blocks, tiles::blocksFile(cacheFolder_))) {
        std::cout << "can't save blocks" << std::endl;
        return false;
    }
    // Declared only once every file is written, so that a failed planning declares nothing.
    std::cout << "scheduled " << groups.size() << " downscale groups" << std::endl;
    // With no cameras selected there is no group to load, so the stage is left out and the blocks
    // are still built.
    if (!groups.empty()) {
        TaskParams params;
        // Passes the number of tree levels along, as downscale does not load the tree.
        params["nlevels"] = TypedValue::fromInt(static_cast<std::int32_t>(tree.levels.size()));
        parameters_->addSubtask("downscale", params, static_cast<std::int32_t>(groups.size()),
                                tiles::kDownscaleDuration);
    }
    if (!blocks.empty()) {
        // Both block stages get the same count, so index i means the same entry of the block list
        // in each, and the texture subtask finds the model file that its counterpart wrote.
        const std::int32_t n = static_cast<std::int32_t>(blocks.size());
        parameters_->addSubtask("buildModelBlock", {}, n, tiles::kModelBlockDuration);
        std::cout << "scheduled " << n << " model blocks" << std::endl;
        parameters_->addSubtask("buildTextureBlock", {}, n, tiles::kTextureBlockDuration);
        std::cout << "scheduled " << n << " texture blocks" << std::endl;
    }
    parameters_->addSubtask("finalize", {}, 1, tiles::kFinalizeDuration);
    return true;
}

// Prepares the images of one camera group. The group is picked by the subtask index from the
// partition that initialize saved, and the results go to the cache folder, where buildTextureBlock
// expects a file for each camera.
bool JobExportModelTiles::downscale(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    std::set<std::int32_t> keys;
    if (!tiles::loadDownscaleGroup(tiles::downscaleFile(cacheFolder_), subtaskIndex_, keys)) {
        std::cout << "can't load camera keys" << std::endl;
        return false;
    }
    const TaskParams params = parameters_ ? parameters_->subtaskParams() : TaskParams();
    // A missing, zero or negative value becomes one level.
    const std::int32_t levels =
        std::max(1, getParamOrDefault(params, "nlevels", TypedValue::fromInt(1)).toInt());
    TiledModelExporter e = exporter();
    // Restricts the work to this group; the other groups have their own subtasks.
    e.cameras = keys;
    return preprocessTileImages(e, *frame, levels, cacheFolder_, progress);
}

// Builds the meshes of one block and saves them with their boxes. The texture stage reads this
// file for its own block and also when neighbouring blocks are textured.
bool JobExportModelTiles::buildModelBlock(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    tiles::TileTree tree;
    if (!loadTree(tree))
        return false;
    tiles::LevelBlock block;
    if (!tiles::loadTileBlock(tiles::blocksFile(cacheFolder_), static_cast<std::int64_t>(subtaskIndex_),
                              block)) {
        std::cout << "can't load block" << std::endl;
        return false;
    }
    // The level is tested first, and the short circuit keeps a bad one from indexing tree.levels.
    // The range test then bounds the number of entries allocated below.
    if (!levelInTree(tree, block.level) ||
        !blockInLevel(block.tiles, tree.levels[static_cast<std::size_t>(block.level)])) {
        std::cout << "out of range level" << std::endl;
        return false;
    }
    if (!frame->denseCloud()) {
        std::cout << "no dense cloud" << std::endl;
        return false;
    }
    // One slot for each cell of the block, whether or not it ends up with a mesh, because
    // blockEntryIndex finds a tile by its position in the block.
    std::vector<TileMesh> entries(tiles::blockEntryCount(block.tiles));
    if (!buildTileBlockModel(exporter(), tree.levels[static_cast<std::size_t>(block.level)], *frame,
                             tree.box.min, WorldTransform(tree.matrix), entries, block.tiles, progress))
        return false;
    // A tile without a surface has no box: the selectors of other blocks must not see it.
    for (TileMesh& entry : entries)
        if (!entry.mesh)
            entry.box = box3d::empty();
    const auto start = std::chrono::steady_clock::now();
    if (!tiles::saveBlockModel(
            entries, tiles::blockModelFile(cacheFolder_, static_cast<std::int64_t>(subtaskIndex_)))) {
        std::cout << "can't save model block" << std::endl;
        return false;
    }
    std::cout << "block saved in " << secondsSince(start) << " sec" << std::endl;
    return true;
}

// Textures the tiles of one block. It builds a selector from the boxes of the whole level, lets it
// choose the cameras and the cells that matter to this block, loads those cells' meshes from this
// and neighbouring blocks, blends, and saves the textures apart from the model file.
bool JobExportModelTiles::buildTextureBlock(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    tiles::TileTree tree;
    if (!loadTree(tree))
        return false;
    std::vector<tiles::LevelBlock> blocks;
    if (!tiles::loadTileBlocks(tiles::blocksFile(cacheFolder_), blocks)) {
        std::cout << "can't load block index" << std::endl;
        return false;
    }
    if (subtaskIndex_ >= blocks.size()) {
        std::cout << "out of range group id" << std::endl;
        return false;
    }
    const tiles::LevelBlock own = blocks[subtaskIndex_];
    if (!levelInTree(tree, own.level)) {
        std::cout << "out of range level" << std::endl;
        return false;
    }
    const TileLevel& level = tree.levels[static_cast<std::size_t>(own.level)];
    // All blocks of this level are tested, not just the own one, because their ranges are used
    // below to fill the selector and to look up neighbours.
    for (const tiles::LevelBlock& b : blocks)
        if (b.level == own.level && !blockInLevel(b.tiles, level)) {
            std::cout << "out of range level" << std::endl;
            return false;
        }
    const WorldTransform transform(tree.matrix);

    std::cout << "initializing selector... " << std::flush;
    auto start = std::chrono::steady_clock::now();
    TileSelector selector;
    // The grid spans the full level, so tiles of other blocks take part when cameras and cells are
    // chosen.
    selector.init(level.nx, level.ny, level.nz);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (blocks[i].level != own.level)
            continue;
        std::vector<box3d> boxes;
        const TileBlock& b = blocks[i].tiles;
        // The number of boxes must match the block's range, or the index computed in the loops
        // below could run past the end of the vector.
        if (!tiles::loadBlockExtents(tiles::blockModelFile(cacheFolder_, static_cast<std::int64_t>(i)),
                                     boxes) ||
            boxes.size() != tiles::blockEntryCount(b)) {
            std::cout << "can't load model extents" << std::endl;
            return false;
        }
        for (std::int32_t z = b.z0; z < b.z1; ++z)
            for (std::int32_t y = b.y0; y < b.y1; ++y)
                for (std::int32_t x = b.x0; x < b.x1; ++x)
                    selector.setCellBox(static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y),
                                        static_cast<std::uint64_t>(z),
                                        boxes[tiles::blockEntryIndex(b, x, y, z)]);
    }
    // Comes after the boxes of every block on the level are set and before the two selections that
    // use them.
    selector.finish(transform);
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;

    const TiledModelExporter e = exporter();
    // Same call on the same tree as in initialize, so the candidates come from the cameras that
    // were scheduled for downscaling.
    const std::set<std::int32_t> candidates = selectModelCameras(e, *frame, tree.matrix, tree.box);
    start = std::chrono::steady_clock::now();
    const std::set<std::int32_t> keys = selector.selectCameras(*frame, candidates, own.tiles);
    std::cout << "selected " << keys.size() << " cameras in " << secondsSince(start) << " sec" << std::endl;
    const auto cameras = frame->camerasByKeys(keys);

    start = std::chrono::steady_clock::now();
    const auto visible = selector.selectCells(cameras, own.tiles);
    // The visible cells are split in two: those in this block are to be textured, and those in
    // other blocks of the level are passed to the blending as neighbours.
    std::vector<std::array<std::uint64_t, 3>> inside, wanted;
    for (const auto& key : visible) {
        const std::array<std::uint64_t, 3> t{std::get<0>(key), std::get<1>(key), std::get<2>(key)};
        (inRange(own.tiles, t[0], t[1], t[2]) ? inside : wanted).push_back(t);
    }
    inside = mortonOrder(own.tiles, std::move(inside));
    std::cout << "selected " << visible.size() << " blocks in " << secondsSince(start) << " sec" << std::endl;

    start = std::chrono::steady_clock::now();
    std::vector<TileMesh> ownEntries;
    const std::string ownPath = tiles::blockModelFile(cacheFolder_, static_cast<std::int64_t>(subtaskIndex_));
    // The empty index set loads every mesh, including tiles that no camera sees, because the
    // texture file written at the end has a slot for each entry.
    if (!tiles::loadBlockModel(ownPath, ownEntries, {}) ||
        ownEntries.size() != tiles::blockEntryCount(own.tiles)) {
        std::cout << "can't load model block: " << ownPath << std::endl;
        return false;
    }
    std::vector<std::shared_ptr<MeshModel>> neighbours;
    if (!wanted.empty()) {
        // Bounding range of the wanted cells with both ends included, used to skip distant blocks
        // cheaply.
        std::array<std::uint64_t, 3> lo = wanted.front(), hi = wanted.front();
        for (const auto& t : wanted)
            for (int a = 0; a < 3; ++a) {
                lo[a] = std::min(lo[a], t[a]);
                hi[a] = std::max(hi[a], t[a]);
            }
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            const TileBlock& b = blocks[i].tiles;
            if (blocks[i].level != own.level || i == subtaskIndex_)
                continue;
            // Compares the inclusive range with a block's half-open one, hence the mix of < and
            // >=. Wanted x from 14 to 17 meets a block from 16 to 32, since 14 < 32 and 17 >= 16,
            // but not one from 18 to 32.
            if (!(lo[0] < static_cast<std::uint64_t>(b.x1) && hi[0] >= static_cast<std::uint64_t>(b.x0) &&
                  lo[1] < static_cast<std::uint64_t>(b.y1) && hi[1] >= static_cast<std::uint64_t>(b.y0) &&
                  lo[2] < static_cast<std::uint64_t>(b.z1) && hi[2] >= static_cast<std::uint64_t>(b.z0)))
                continue;
            // Overlapping ranges do not mean that a wanted cell lies in the block, so the cells
            // are tested one by one, and a block without any is skipped before its file is opened.
            std::set<std::uint64_t> indices;
            for (const auto& t : wanted)
                if (inRange(b, t[0], t[1], t[2]))
                    indices.insert(tiles::blockEntryIndex(b, static_cast<std::int64_t>(t[0]),
                                                          static_cast<std::int64_t>(t[1]),
                                                          static_cast<std::int64_t>(t[2])));
            if (indices.empty())
                continue;
            std::vector<TileMesh> entries;
            const std::string path = tiles::blockModelFile(cacheFolder_, static_cast<std::int64_t>(i));
            // Parses just the requested meshes, yet the vector keeps a slot for every cell, so the
            // indices remain valid for it.
            if (!tiles::loadBlockModel(path, entries, indices) ||
                entries.size() != tiles::blockEntryCount(b)) {
                std::cout << "can't load model block: " << path << std::endl;
                return false;
            }
            for (std::uint64_t k : indices)
                if (entries[k].mesh)
                    neighbours.push_back(entries[k].mesh);
        }
    }
    std::cout << "loaded model blocks in " << secondsSince(start) << " sec" << std::endl;

    // These pointers share the meshes held by ownEntries, so textures that the blending sets on
    // them are there when the block is saved below.
    std::vector<std::shared_ptr<MeshModel>> insideMeshes;
    for (const auto& t : inside)
        insideMeshes.push_back(ownEntries[tiles::blockEntryIndex(own.tiles, static_cast<std::int64_t>(t[0]),
                                                                 static_cast<std::int64_t>(t[1]),
                                                                 static_cast<std::int64_t>(t[2]))]
                                   .mesh);
    // Runs parallel to cameras: the path at position i belongs to the camera at position i.
    std::vector<std::string> imagePaths;
    for (const auto& camera : cameras)
        imagePaths.push_back(
            tiles::cameraPyramidFile(cacheFolder_, static_cast<std::uint32_t>(camera->key())));
    if (!blendTileTextures(e, insideMeshes, neighbours, cameras, imagePaths, level.scale, progress))
        return false;

    start = std::chrono::steady_clock::now();
    // Tiles without a mesh are passed on as null to keep their places, because finalize matches
    // textures to meshes by slot.
    std::vector<std::shared_ptr<MeshModel>> meshes;
    for (const TileMesh& entry : ownEntries)
        meshes.push_back(entry.mesh);
    if (!tiles::saveBlockTextures(
            meshes, tiles::blockTextureFile(cacheFolder_, static_cast<std::int64_t>(subtaskIndex_)))) {
        std::cout << "can't save texture block" << std::endl;
        return false;
    }
    std::cout << "textures saved in " << secondsSince(start) << " sec" << std::endl;
    return true;
}

namespace {

// Encodes the block's tiles side by side and appends them in Morton order, filling their
// entries of the level's tile table.
bool writeBlockTiles(const TiledModelExporter& e, const WorldTransform& transform, const TileBlock& block,
                     std::vector<TileMesh>& entries, TileLevel& level, TileStreamWriter& writer) {
    // Cells without a mesh are left out, so their entries in the level's table keep the default
    // value.
    std::vector<std::array<std::uint64_t, 3>> tiles;
    for (std::int32_t z = block.z0; z < block.z1; ++z)
        for (std::int32_t y = block.y0; y < block.y1; ++y)
            for (std::int32_t x = block.x0; x < block.x1; ++x)
                if (entries[tiles::blockEntryIndex(block, x, y, z)].mesh)
                    tiles.push_back({static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y),
                                     static_cast<std::uint64_t>(z)});
    tiles = mortonOrder(block, std::move(tiles));
    std::cout << "writing " << tiles.size() << " tiles... " << std::flush;
    const auto start = std::chrono::steady_clock::now();
    // Sized before the loop so that each thread fills its own string and no lock is needed. This
    // also holds all encoded tiles of the block in memory until they are written.
    std::vector<std::string> encoded(tiles.size());
    // Atomic because several threads may report a failure. The loop cannot be left early, so the
    // flag is read after it.
    std::atomic<bool> ok{true};
    // Tiles are handed to threads one at a time, which evens out the load when some take much
    // longer than others.
    const long long count = static_cast<long long>(tiles.size());
#pragma omp parallel for schedule(dynamic, 1)
    for (long long k = 0; k < count; ++k) {
        const auto& t = tiles[static_cast<std::size_t>(k)];
        MeshModel& mesh =
            *entries[tiles::blockEntryIndex(block, static_cast<std::int64_t>(t[0]),
                                            static_cast<std::int64_t>(t[1]), static_cast<std::int64_t>(t[2]))]
                 .mesh;
        if (!encodeTile(e, mesh, transform, encoded[static_cast<std::size_t>(k)]))
            ok = false;
    }
    if (!ok)
        return false;
    // Writing is sequential and follows the sorted list, so the layout of the file does not depend
    // on which thread finished first.
    for (std::size_t k = 0; k < tiles.size(); ++k) {
        const auto& t = tiles[k];
        const std::uint64_t at = writer.position();
        // The table stores sizes in 32 bits, so a larger tile is refused before the cast below
        // could cut it.
        if (encoded[k].size() > UINT32_MAX || !writer.writeBytes(encoded[k])) {
            std::cout << std::endl << "can't write tile" << std::endl;
            return false;
        }
        // The table covers the whole level with x running fastest, and t holds level coordinates,
        // not positions in the block. With nx = 4 and ny = 5, tile (1, 2, 0) is entry 1 + 4 * 2 =
        // 9.
        TileEntry& entry = level.entries[t[0] + level.nx * (t[1] + level.ny * t[2])];
        entry.offset = at;
        entry.size = static_cast<std::uint32_t>(writer.position() - at);
    }
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;
    return true;
}

}  // namespace

// Joins the block files into the output. All planning data is checked before the output is opened;
// then come the header, the tiles block by block, and last the index, which needs the offsets
// recorded while the tiles were written.
bool JobExportModelTiles::finalize(const std::shared_ptr<Frame>& frame, ProgressCallback*) {
    if (!frame->chunk() || !frame->frameBase())
        return false;
    tiles::TileTree tree;
    if (!loadTree(tree))
        return false;
    std::vector<tiles::LevelBlock> blocks;
    if (!tiles::loadTileBlocks(tiles::blocksFile(cacheFolder_), blocks)) {
        std::cout << "can't load block index" << std::endl;
        return false;
    }
    for (const tiles::LevelBlock& b : blocks)
        if (!levelInTree(tree, b.level) ||
            !blockInLevel(b.tiles, tree.levels[static_cast<std::size_t>(b.level)])) {
            std::cout << "out of range level" << std::endl;
            return false;
        }
    std::string output;
    if (!tiles::confineOutputPath(root_, task_.path, output)) {
        std::cout << "output path outside the root folder: " << task_.path << std::endl;
        return false;
    }
    // Written beside the output under a name of this process and renamed when complete, so a
    // failure leaves the user's earlier file as it was and no partial file under its name.
    const std::string temporary = output + ".partial-" + std::to_string(::getpid());
    // Used on the failure paths once the file is closed. The error is ignored because the stage
    // already reports a failure.
    const auto discard = [&temporary]() {
        std::error_code error;
        std::filesystem::remove(temporary, error);
    };
    utf8::ofstream file(temporary.c_str(), std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        std::cout << "can't save tiles: " << output << std::endl;
        return false;
    }
    // The tables must have their full grid size before writeBlockTiles indexes them. A grid of 4
    // by 5 by 1 gets 20 entries, and cells without a tile keep the default.
    for (TileLevel& level : tree.levels)
        level.entries.assign(level.nx * level.ny * level.nz, TileEntry());
    TileStreamWriter writer(file);
    if (!writer.writeHeader()) {
        file.close();
        discard();
        return false;
    }
    const TiledModelExporter e = exporter();
    const WorldTransform transform(tree.matrix);
    box3d modelBox = box3d::empty();
    // The entries of a block are released at the end of each pass, so no more than one block's
    // meshes and textures are held here at a time.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const TileBlock& b = blocks[i].tiles;
        std::vector<TileMesh> entries;
        const std::string modelPath = tiles::blockModelFile(cacheFolder_, static_cast<std::int64_t>(i));
        const std::string texturePath = tiles::blockTextureFile(cacheFolder_, static_cast<std::int64_t>(i));
        // Textures are loaded only after the model, since they are attached to the meshes that the
        // first call created. The chain leaves ok false if either load fails.
        bool ok =
            tiles::loadBlockModel(modelPath, entries, {}) && entries.size() == tiles::blockEntryCount(b);
        if (!ok)
            std::cout << "can't load model block: " << modelPath << std::endl;
        else if (!(ok = tiles::loadBlockTextures(texturePath, entries)))
            std::cout << "can't load texture block: " << texturePath << std::endl;
        if (ok) {
            // Grows the box from tiles that have a mesh, so unlike tree.box it carries no added
            // margin.
            for (const TileMesh& entry : entries)
                if (entry.mesh && finiteBox(entry.box))
                    expandBoundingBox(modelBox, entry.box);
            ok = writeBlockTiles(e, transform, b, entries,
                                 tree.levels[static_cast<std::size_t>(blocks[i].level)], writer);
        }
        if (!ok) {
            file.close();
            discard();
            return false;
        }
    }
    if (!saveTileIndex(e, *frame->frameBase(), tree.levels, tree.box, tree.matrix, modelBox, writer)) {
        std::cout << "can't save tile index" << std::endl;
        file.close();
        discard();
        return false;
    }
    file.close();
    std::error_code error;
    // Closing flushes the last bytes, so a full disk may show up only now and has to be tested
    // before the rename. The comma expression runs the rename just when the stream is good, then
    // tests its error code. The temporary file lies in the output's folder, which keeps the rename
    // on one file system.
    if (file.fail() || (std::filesystem::rename(temporary, output, error), error)) {
        std::cout << "can't save tiles: " << output << std::endl;
        discard();
        return false;
    }
    // Declared after the rename succeeded, so a failed finalize leaves the cached blocks in place.
    parameters_->addSubtask("cleanup", {}, 1, 1.0);
    return true;
}

}  // namespace network::jobs
