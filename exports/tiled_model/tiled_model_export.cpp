/*
 * Exports a frame's dense cloud as a tiled model with several levels of detail. exportModelTiles
 * first settles the export matrix, the box, the levels and the cameras, and creates files only
 * when all of these are usable. processTileLevel then takes each level in two passes: every
 * block's surface is built, possibly on several threads, and after that the blocks are textured
 * and written one by one. Two passes are needed because the tile selector works on the boxes of
 * the whole level. The index is saved last, when the offsets of all tiles are known, and the
 * staged file then takes the place of the output.
 */
#include "exports/tiled_model/tiled_model_export.h"

#include <omp.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <streambuf>
#include <string>
#include <system_error>
#include <vector>

#include "crs/coordinate_system.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/frame_base.h"
#include "document/tie_points/world_transform.h"
#include "exports/tile_selector.h"
#include "exports/tiled_model/tile_block_model.h"
#include "exports/tiled_model/tile_index_builder.h"
#include "exports/tiled_model/tile_textures.h"
#include "exports/tiled_model/tile_writing.h"
#include "exports/tiled_model_file.h"
#include "foundation/elapsed.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "foundation/staged_output.h"
#include "foundation/utf8.h"

matrix4d tileExportFrame(const FrameBase& chunk) {
    const ChunkTransform& transform = chunk.transform();
    matrix4d M = transform.matrix();
    CoordinateSystem crs = chunk.crs();
    // The chunk matrix is returned unchanged if any of translation, rotation or scale is unset, or
    // if the system is local or invalid.
    if (!(transform.translationSet && transform.rotationSet && transform.scaleSet) || crs.isLocal() ||
        !crs.isValid())
        return M;
    const CoordinateSystem wgs = CoordinateSystem::fromString("EPSG::4326");
    // Without a usable datum shift the chunk keeps its own system, and the local frame below is
    // taken in that system instead.
    if (crs.datum().canTransformTo(wgs.datum())) {
        M = multiplyMatrix4x4(datumTransform(crs.datum(), wgs.datum()), M);
        crs = wgs;
    }
    // The last column divided by its fourth element is where the matrix sends the chunk's origin
    // (0, 0, 0).
    const vector3d c{M(0, 3) / M(3, 3), M(1, 3) / M(3, 3), M(2, 3) / M(3, 3)};
    return multiplyMatrix4x4(crs.localFrame(c), M);
}

std::set<int32_t> selectModelCameras(const TiledModelExporter&, const Frame& frame, const matrix4d& matrix,
                                     const box3d& box) {
    // The box must be given in the coordinates that the matrix produces, because it is carried
    // back through that matrix to a region in the chunk.
    const Region region = worldBoxToRegion(box, WorldTransform(matrix));
    std::set<int32_t> keys;
    for (const auto& camera : frame.cameras()) {
        const auto& base = camera->base();
        if (base && base->enabled() && base->aligned() && base->seesRegion(region))
            keys.insert(base->key());
    }
    return keys;
}

std::string makeTileCacheFolder(const std::string& outputPath) {
    std::string pattern = outputPath + ".cache-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable buffer with a terminating
    // zero.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data()))
        return std::string();
    return std::string(buffer.data());
}

namespace tiled_export_blocks {

// While blocks are solved side by side, what each block's steps print on standard output is kept
// as that block's text and printed in block order afterwards, so the log reads as a serial
// export's. Output of threads that work for no block (a solve's own worker threads) passes
// straight through.
class BlockLog : public std::streambuf {
public:
    // The texts are sized once here and not resized while blocks run, because threads hold
    // pointers into the vector.
    explicit BlockLog(size_t blocks) : texts_(blocks), saved_(std::cout.rdbuf(this)) {}
    // Covers the path where an exception leaves before print(), so that std::cout is not left
    // pointing at a destroyed buffer.
    ~BlockLog() override { restore(); }
    BlockLog(const BlockLog&) = delete;
    BlockLog& operator=(const BlockLog&) = delete;

    // Binds the calling thread to one block's text. end() must follow on the same thread before
    // print() clears the texts, or the pointer would dangle.
    void begin(size_t block) { current() = &texts_[block]; }
    void end() { current() = nullptr; }

    // Puts standard output back and prints every block's text.
    void print() {
        // Has to come first, or the texts would be printed back into this buffer.
        restore();
        for (const std::string& text : texts_)
            std::cout << text;
        std::cout.flush();
        texts_.clear();
    }

protected:
    // No put area is ever set, so single characters arrive here one at a time and the threads
    // share no buffer position.
    int overflow(int c) override {
        if (c == traits_type::eof())
            return traits_type::not_eof(c);
        const char ch = traits_type::to_char_type(c);
        return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        // Takes no lock, as a block's text is appended to only by the thread that runs the block.
        if (std::string* text = current()) {
            text->append(s, static_cast<size_t>(n));
            return n;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        return saved_->sputn(s, n);
    }
    int sync() override {
        // A flush inside a block has nothing to do, since its text is held back until print().
        if (current())
            return 0;
        std::lock_guard<std::mutex> lock(mutex_);
        return saved_->pubsync();
    }

private:
    // One pointer per thread, null until begin(). Threads started inside a solve have their own
    // null pointer, which is why their output is passed through.
    static std::string*& current() {
        thread_local std::string* text = nullptr;
        return text;
    }
    void restore() {
        // The test makes a second call harmless, as when the destructor runs after print(), and
        // leaves alone a buffer that someone else has installed since.
        if (std::cout.rdbuf() == this)
            std::cout.rdbuf(saved_);
    }

    std::vector<std::string> texts_;
    std::streambuf* saved_;
    std::mutex mutex_;
};

// The progress of blocks solved side by side: each block reports its own share, the parent hears
// the mean of all of them, one call at a time. Once a block has failed the others stop at their
// next report.
struct BlockProgressState {
    ProgressCallback* parent = nullptr;
    // One entry per block, from 0 to 100, read and written under the mutex.
    std::vector<double> percent;
    std::mutex mutex;
    // Must be set before the first report, because progress() reads it without a null check.
    const ParallelError* error = nullptr;
};

class BlockProgress : public ProgressCallback {
public:
    BlockProgress(BlockProgressState& state, size_t block) : state_(state), block_(block) {}
    void progress(double percent) override {
        // The exception unwinds the running solve and ends in the catch blocks of
        // buildLevelBlocks, so a report must not come from a place where it cannot propagate.
        if (state_.error->failed())
            throw aborted();
        // Held through the call to the parent as well, so the parent never gets two reports at
        // once. With four blocks at 100, 20, 0 and 0 it hears 30.
        std::lock_guard<std::mutex> lock(state_.mutex);
        state_.percent[block_] = percent;
        double sum = 0;
        for (double p : state_.percent)
            sum += p;
        if (state_.parent)
            state_.parent->progress(sum / static_cast<double>(state_.percent.size()));
    }
    void subrange(double, double) override {}
    void status(const char* text) override {
        std::lock_guard<std::mutex> lock(state_.mutex);
        if (state_.parent)
            state_.parent->status(text);
    }

private:
    BlockProgressState& state_;
    size_t block_;
};

// Moves a block's tiles from their own dense array into the level's array, leaving blockTiles with
// moved-from entries. With nx = 8 and a 4-wide block starting at (4, 0, 0), local tile (1, 2, 0)
// goes from index 1 + 4 * 2 = 9 to 5 + 8 * 2 = 21.
void placeBlockTiles(const TileLevel& level, const TileBlock& b, std::vector<TileMesh>& blockTiles,
                     std::vector<TileMesh>& tiles) {
    const uint64_t bx = static_cast<uint64_t>(b.x1 - b.x0), by = static_cast<uint64_t>(b.y1 - b.y0),
                   bz = static_cast<uint64_t>(b.z1 - b.z0);
    for (uint64_t l = 0; l < bz; ++l)
        for (uint64_t j = 0; j < by; ++j)
            for (uint64_t i = 0; i < bx; ++i)
                tiles[(b.x0 + i) + level.nx * ((b.y0 + j) + level.ny * (b.z0 + l))] =
                    std::move(blockTiles[i + bx * (j + by * l)]);
}

size_t blockTileCount(const TileBlock& b) {
    // Each edge is widened before multiplying, so the product is not formed in 32 bits.
    return static_cast<size_t>(b.x1 - b.x0) * static_cast<size_t>(b.y1 - b.y0) *
           static_cast<size_t>(b.z1 - b.z0);
}

// The surface of every block of a level, into tiles. Each block has a solve of its own over at most
// block_pixels of texture, so the blocks are independent: with several blocks and threads they run
// side by side, the threads shared out among them, and give the same tiles as one after another.
bool buildLevelBlocks(const TiledModelExporter& exporter, const TileLevel& level, Frame& frame,
                      const box3d& box, const WorldTransform& worldTransform,
                      const std::vector<TileBlock>& blocks, ProgressCallback* progress,
                      std::vector<TileMesh>& tiles) {
    // Building takes the first half of the level's progress; processTileLevel gives the second
    // half to writing.
    ProgressCallbackAdaptor pass(progress, 0, 50, false);
    const size_t n = blocks.size();
    const int threads = omp_get_max_threads();
    if (n < 2 || threads < 2) {
        const double h = static_cast<double>(n);
        for (size_t c = 0; c < n; ++c) {
            // With four blocks, block 1 reports into 25 to 50.
            ProgressCallbackAdaptor part(&pass, c * 100 / h, (c + 1) * 100 / h, false);
            std::vector<TileMesh> blockTiles(blockTileCount(blocks[c]));
            if (!buildTileBlockModel(exporter, level, frame, box.min, worldTransform, blockTiles, blocks[c],
                                     &part))
                return false;
            placeBlockTiles(level, blocks[c], blockTiles, tiles);
        }
        return true;
    }

    const int outer = static_cast<int>(std::min<size_t>(n, static_cast<size_t>(threads)));
    // The threads are divided evenly and rounded down: 16 threads and 3 blocks give 3 outer
    // threads with 5 inside each, while 4 threads and 10 blocks give 4 with 1 each.
    const int inner = std::max(1, threads / outer);
    const int savedLevels = omp_get_max_active_levels();
    // Nested parallel regions run on a single thread unless at least two active levels are
    // allowed. The setting is global to the caller, so it is put back after the loop.
    omp_set_max_active_levels(std::max(savedLevels, 2));
    std::vector<std::vector<TileMesh>> results(n);
    // Held as char and not bool, because vector<bool> packs several flags into one word and
    // threads setting neighbouring flags would race.
    std::vector<char> built(n, 0);
    ParallelError error;
    BlockProgressState state;
    state.parent = &pass;
    state.percent.assign(n, 0.0);
    state.error = &error;
    // Everything the threads share is set up before the loop, and each iteration then writes only
    // its own slots of results and built. Blocks are handed out one at a time, as a thread becomes
    // free.
    BlockLog log(n);
#pragma omp parallel for num_threads(outer) schedule(dynamic, 1)
    for (long long k = 0; k < static_cast<long long>(n); ++k) {
        const size_t c = static_cast<size_t>(k);
        // An OpenMP loop cannot be left early, so the remaining iterations are skipped one by one.
        if (error.failed())
            continue;
        // Applies to the regions this thread opens itself, that is, to the solve of its block.
        omp_set_num_threads(inner);
        log.begin(c);
        // An exception may not leave a parallel region, so it is stored here and thrown again
        // after the loop.
        try {
            BlockProgress part(state, c);
            results[c].resize(blockTileCount(blocks[c]));
            // A false result is only recorded; unlike an exception, it does not stop the other
            // blocks.
            built[c] = buildTileBlockModel(exporter, level, frame, box.min, worldTransform, results[c],
                                           blocks[c], &part);
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
        log.end();
    }
    omp_set_max_active_levels(savedLevels);
    // Printed before the stored error is thrown, so the log of a failed block is still seen.
    log.print();
    rethrowStoredError(error);
    for (size_t c = 0; c < n; ++c) {
        if (!built[c])
            return false;
        placeBlockTiles(level, blocks[c], results[c], tiles);
    }
    return true;
}

}  // namespace tiled_export_blocks

bool processTileLevel(const TiledModelExporter& exporter, TileLevel& level, Frame& frame, const box3d& box,
                      const WorldTransform& worldTransform, ProgressCallback* progress,
                      TileStreamWriter& writer, const std::string& cacheFolder, box3d& writtenBox) {
    const uint64_t cells = level.nx * level.ny * level.nz;
    // Resets every entry to its default, which is what a tile without a mesh keeps, since
    // writeTileBlock fills only written ones.
    level.entries.assign(cells, TileEntry());
    std::vector<TileMesh> tiles(cells);
    const std::vector<TileBlock> blocks = levelBlocks(level, exporter.tile_size, exporter.block_pixels);
    const double h = static_cast<double>(blocks.size());
    if (!tiled_export_blocks::buildLevelBlocks(exporter, level, frame, box, worldTransform, blocks, progress,
                                               tiles))
        return false;

    std::cout << "initializing selector... " << std::flush;
    auto start = std::chrono::steady_clock::now();
    TileSelector selector;
    selector.init(level.nx, level.ny, level.nz);
    for (uint64_t z = 0; z < level.nz; ++z)
        for (uint64_t y = 0; y < level.ny; ++y)
            for (uint64_t x = 0; x < level.nx; ++x) {
                const TileMesh& t = tiles[x + level.nx * (y + level.ny * z)];
                // Cells without a mesh get an empty box, so every cell of the grid has been set
                // before finish(). The writing pass below relies on the finished selector.
                selector.setCellBox(x, y, z, t.mesh ? t.box : box3d::empty());
            }
    selector.finish(worldTransform);
    std::cout << "done in " << secondsSince(start) << " sec" << std::endl;

    for (size_t c = 0; c < blocks.size(); ++c) {
        ProgressCallbackAdaptor pass(progress, 50, 100, false);
        ProgressCallbackAdaptor part(&pass, c * 100 / h, (c + 1) * 100 / h, false);
        if (!writeTileBlock(exporter, level, frame, box.min, worldTransform, tiles, blocks[c], writer,
                            cacheFolder, &part, selector))
            return false;
    }
    // Runs after all blocks have been written, so a level that fails leaves writtenBox as it was.
    for (const TileMesh& t : tiles)
        expandBoundingBox(writtenBox, t.box);
    return true;
}

bool TiledModelExporter::exportModelTiles(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame || !frame->chunk() || !frame->frameBase())
        return false;
    const auto cloud = frame->denseCloud();
    if (!cloud)
        return false;
    const FrameBase& chunk = *frame->frameBase();

    matrix4d M = tileExportFrame(chunk);
    double p = pixel_size;
    // A pixel size of 0 asks for one derived from the frame: the mosaic resolution multiplied by
    // the chunk's scale.
    if (p == 0) {
        p = chunk.transform().scale() * frame->mosaicResolution(progress);
        if (p == 0)
            return false;
    }
    const Region region = chunk.region();
    box3d box = cloud->boundsOf(M, &region);
    // An empty region leaves the box inverted (or non-finite): nothing to tile.
    for (int a = 0; a < 3; ++a)
        if (!(box.min[a] <= box.max[a]) || !std::isfinite(box.min[a]) || !std::isfinite(box.max[a])) {
            std::cout << "no dense cloud points in the region" << std::endl;
            return false;
        }
    // A translation that brings the lower corner of the box to the origin. It must be built before
    // the loop below overwrites box.min.
    matrix4d T;
    for (int i = 0; i < 4; ++i)
        T(i, i) = 1;
    for (int a = 0; a < 3; ++a)
        T(a, 3) = -box.min[a];
    M = multiplyMatrix4x4(T, M);
    // The box now starts at 0 and is widened by a tenth of its extent on both sides: an extent of
    // 10 becomes -1 to 11.
    for (int a = 0; a < 3; ++a) {
        const double e = box.max[a] - box.min[a];
        box.min[a] = -0.1 * e;
        box.max[a] = 1.1 * e;
    }

    // A cloud without metadata gives an empty text and is refused like one without the entry.
    const std::string resolutionText =
        cloud->meta() ? cloud->meta()->value("dense_cloud/resolution", "") : "";
    if (resolutionText.empty())
        return false;
    // The resolution sets every level's sampling distance: nothing to build from without a usable one.
    const double r = parseDouble(resolutionText);
    // Written as a negation so that NaN, which fails every comparison, is refused too; infinity
    // needs the second test.
    if (!(r > 0) || !std::isfinite(r))
        return false;
    std::vector<TileLevel> levels;
    if (!computeTileLevels(*this, box, p, r, cloud->depth(), levels))
        return false;
    // Stored in the exporter because writeTileBlock later chooses each block's cameras from this
    // set. M already includes the shift, so it matches the box.
    cameras = selectModelCameras(*this, *frame, M, box);
    std::cout << "selected " << cameras.size() << " cameras" << std::endl;

    // The output is staged before the working folder is made beside it, so that a folder that
    // cannot be written is reported for the file the user named; an earlier file stays until the
    // new one is complete.
    StagedOutput staged(path);
    if (!staged.ok())
        return staged.refuse();
    utf8::ofstream file(staged.path().c_str(), std::ios::binary | std::ios::trunc);
    if (!file.is_open()) {
        std::cout << "can't create file: " << path << std::endl;
        return false;
    }
    TileStreamWriter writer(file);
    // The header goes in before any tile because tile offsets are taken from the writer's
    // position.
    if (!writer.writeHeader()) {
        std::cout << "can't save header: " << path << std::endl;
        return false;
    }
    const std::string cacheFolder = makeTileCacheFolder(path);
    if (cacheFolder.empty()) {
        std::cout << "can't create working folder: " << path << ".cache-XXXXXX" << std::endl;
        return false;
    }
    {
        ProgressCallbackAdaptor preprocessing(progress, 0, 5, false);
        if (!preprocessTileImages(*this, *frame, static_cast<int32_t>(levels.size()), cacheFolder,
                                  &preprocessing))
            return false;
    }

    // Levels share the progress by their number of cells: levels of 1 and 2 cells get about 0 to
    // 33 and 33 to 100 of the building part.
    double total = 0;
    for (const TileLevel& level : levels)
        total += static_cast<double>(level.nx * level.ny * level.nz);
    box3d writtenBox = box3d::empty();
    double done = 0;
    const WorldTransform wt(M);
    for (size_t i = 0; i < levels.size(); ++i) {
        std::cout << "level " << i << std::endl;
        const double cells = static_cast<double>(levels[i].nx * levels[i].ny * levels[i].nz);
        ProgressCallbackAdaptor building(progress, 5, 100, false);
        ProgressCallbackAdaptor part(&building, done * 100 / total, (done + cells) * 100 / total, false);
        if (!processTileLevel(*this, levels[i], *frame, box, wt, &part, writer, cacheFolder, writtenBox))
            return false;
        done += cells;
    }
    if (!saveTileIndex(*this, chunk, levels, box, M, writtenBox, writer)) {
        std::cout << "can't save index: " << path << std::endl;
        return false;
    }
    // Closing flushes what is still buffered, and that can fail on a full disk. The stream is
    // therefore tested after the close and before commit() replaces an earlier file.
    file.close();
    if (!file) {
        std::cout << "can't save index: " << path << std::endl;
        return false;
    }
    if (!staged.commit())
        return staged.refuse();
    // With an error code, remove_all reports failure without throwing, so a leftover folder does
    // not turn a finished export into a failed one.
    std::error_code error;
    std::filesystem::remove_all(cacheFolder, error);
    return true;
}
