// The job cache's record files against the bare storage and against a feature database. Keypoint
// streams, match records and camera block streams are written and read whole, and single
// records are fetched by index, three ways over the same data in /dev/shm:
//   - Ours: the cache writers and readers (with their bounds checks and parsing into records);
//   - Raw: fwrite / fread of exactly the bytes our files hold, the storage's own ceiling;
//   - SQLite: the keypoints, descriptors and matches tables of COLMAP 3.8's database layout (one
//     blob row per image or pair; pair_id = 2147483647 * image_id1 + image_id2), written in one
//     transaction through prepared statements with journalling and syncing off, read back into the
//     same records. Blocks have no counterpart there.
// Bytes per second count the same payload on every side: the size of our file.

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "network/jobs/block_stream.h"
#include "network/jobs/record_streams.h"
#include "processing/features/keypoints.h"
#include "processing/sfm/camera_block.h"
#include "tasks/photo_matcher/photo_matcher.h"

namespace job_cache_bench {

namespace fs = std::filesystem;

// With 40 images there are 40 * 39 / 2 = 780 pairs, so the match list holds 780 * 1000 = 780,000
// matches. An image's descriptors take 8000 * 128 = 1,024,000 bytes. Raising this count grows the
// keypoint data linearly but the matches quadratically.
constexpr int kImages = 40;
constexpr int kKeypoints = 8000;
constexpr int kDescriptor = 128;
constexpr int kMatchesPerPair = 1000;
constexpr int kBlocks = 16;
constexpr int kBlockCameras = 60;
constexpr int kBlockPoints = 20000;
constexpr int kSeeks = 256;  // record indices drawn for the seek benchmarks, cycled

// The process id keeps two runs at the same time from sharing a file. Within one process the same
// name is used by several benchmarks, which works because they run one after another and each
// removes its file at the end. The directory is memory-backed on Linux, so disk speed stays out of
// the figures.
std::string scratch(const std::string& name) {
    return "/dev/shm/lumak_job_cache_bench_" + std::to_string(::getpid()) + "_" + name;
}

// The data set, made once: keypoints of every image, the matches of every pair, camera blocks.
struct DataSet {
    std::vector<std::shared_ptr<Keypoints>> keypoints;
    // One shared match list for all pairs; a pair owns the slice from its offset up to offset +
    // count.
    KeypointMatches matches;
    std::vector<std::shared_ptr<CameraBlock>> blocks;
    // Raw 32-bit draws, not yet limited to a record count. Each seek benchmark reduces them modulo
    // its own number of records, so one list serves both keypoints and blocks.
    std::vector<std::uint64_t> seekOrder;

    DataSet() {
        // The fixed seed gives the same draws in every run of one build, which keeps results
        // comparable. All parts of the set draw from this one generator in turn, so an added or
        // removed draw changes everything made after it.
        std::mt19937 random(7);
        std::uniform_real_distribution<float> coordinate(0.0f, 4000.0f);
        for (int i = 0; i < kImages; ++i) {
            auto set = std::make_shared<Keypoints>();
            set->imageWidth = 4000;
            set->imageHeight = 3000;
            set->descriptorSize = kDescriptor;
            set->points.resize(kKeypoints);
            for (KeypointRecord& point : set->points) {
                point.x = coordinate(random);
                point.y = coordinate(random);
                point.size = 2.5f;
                point.response = 0.01f;
                // The cast keeps the low 8 bits of the draw, so a draw of 300 gives 44.
                point.red = static_cast<std::uint8_t>(random());
            }
            // The descriptors of an image lie back to back in one byte array, kDescriptor bytes
            // for each point. Computing the product as size_t keeps it clear of int overflow if
            // the constants grow.
            set->descriptors.resize(std::size_t(kKeypoints) * kDescriptor);
            for (std::uint8_t& byte : set->descriptors)
                byte = static_cast<std::uint8_t>(random());
            keypoints.push_back(set);
        }
        // Pairs are made with a < b, in ascending order of a and then b. That is also ascending
        // order of pairId, so a database read sorted by pair_id returns them in this order.
        for (int a = 0; a < kImages; ++a)
            for (int b = a + 1; b < kImages; ++b) {
                PairMatches pair;
                pair.first = a;
                pair.second = b;
                // Must be taken before the pair's matches are appended, while the list size is
                // still the index of its first match. The pairs (0,1), (0,2) and (0,3) get offsets
                // 0, 1000 and 2000.
                pair.offset = matches.matches.size();
                pair.count = kMatchesPerPair;
                matches.pairs.push_back(pair);
                for (int m = 0; m < kMatchesPerPair; ++m)
                    matches.matches.push_back({static_cast<std::int32_t>(random() % kKeypoints),
                                               static_cast<std::int32_t>(random() % kKeypoints)});
            }
        for (int k = 0; k < kBlocks; ++k) {
            auto block = std::make_shared<CameraBlock>();
            block->sensors.resize(1);
            block->sensors[0].calibration.width = 4000;
            block->sensors[0].calibration.height = 3000;
            block->sensors[0].calibration.fx = block->sensors[0].calibration.fy = 3000.0;
            for (int c = 0; c < kBlockCameras; ++c) {
                BlockStation station;
                station.valid = 1;
                station.position[0] = c;
                block->stations.push_back(station);
                BlockCamera camera;
                camera.station = static_cast<std::uint64_t>(c);
                // Keys run on from block to block, so none repeats: camera 5 of block 2 gets 2 *
                // 60 + 5 = 125. The station number, in contrast, starts again at 0 in each block,
                // as it indexes the block's own stations.
                camera.key = static_cast<std::uint32_t>(k * kBlockCameras + c);
                camera.valid = 1;
                block->cameras.push_back(camera);
            }
            for (int p = 0; p < kBlockPoints; ++p) {
                BlockPoint point;
                point.position[0] = coordinate(random);
                point.position[1] = coordinate(random);
                point.position[2] = coordinate(random);
                point.scale = 0.01;
                // Holds the index of the entry pushed to the block's tracks below, not the value
                // of that entry. Point 7 of block 1 has track 7, and tracks[7] is 1 * 20000 + 7 =
                // 20007, a number no other block uses. The two lists must therefore grow in step.
                point.track = static_cast<std::uint32_t>(p);
                point.flags = kBlockValid;
                block->points.push_back(point);
                block->tracks.push_back(static_cast<std::uint32_t>(k * kBlockPoints + p));
            }
            blocks.push_back(block);
        }
        for (int s = 0; s < kSeeks; ++s)
            seekOrder.push_back(random());
    }
};

const DataSet& data() {
    // Built on the first call and shared by all later ones. Benchmarks make that first call before
    // their timed loop, or in the setup leading to it, so that no iteration pays for generating
    // the data.
    static const DataSet set;
    return set;
}

// Runs a stream writer against memory instead of a file, so the raw side gets its bytes without
// parsing or reading back one of our files.
std::string serialised(const std::function<bool(std::ostream&)>& write) {
    std::ostringstream out;
    write(out);
    return out.str();
}

// Our files' bytes, for the raw side.
const std::string& keypointBytes() {
    // Serialised once, on first use, and returned by reference for the life of the process. The
    // first call is expensive, since it may also build the data set, so it belongs outside a timed
    // loop; the benchmarks call it before the loop or in the byte count after it.
    static const std::string bytes = serialised(
        [](std::ostream& out) { return network::jobs::writeKeypointStream(out, data().keypoints); });
    return bytes;
}
const std::string& matchBytes() {
    static const std::string bytes =
        serialised([](std::ostream& out) { return network::jobs::writeMatches(out, data().matches); });
    return bytes;
}
const std::string& blockBytes() {
    static const std::string bytes =
        serialised([](std::ostream& out) { return network::jobs::writeBlockStream(out, data().blocks); });
    return bytes;
}

bool rawWrite(const std::string& path, const std::string& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // fwrite may only have filled the stdio buffer, so a full count here does not yet prove that
    // the bytes reached the file.
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose flushes what is still buffered, so its result counts as part of the write. It stands
    // first in the condition so that the file is closed even after a short fwrite; the other way
    // round, short-circuiting would leak the handle.
    return std::fclose(file) == 0 && ok;
}

// The buffer's size decides how much is read, so the caller must size it to the file beforehand. A
// file that is shorter gives false; extra bytes at the end of a longer one go unnoticed.
bool rawRead(const std::string& path, std::vector<char>& buffer) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    const bool ok = std::fread(buffer.data(), 1, buffer.size(), file) == buffer.size();
    std::fclose(file);
    return ok;
}

// A buffer of n bytes, every page touched.
std::vector<char> touchedBuffer(std::size_t n) {
    std::vector<char> buffer(n);
    // Writing to the memory takes the page faults here, before timing starts, so that the raw
    // reads measure reading and not the first touch of fresh pages.
    std::memset(buffer.data(), 1, n);
    return buffer;
}

// ---- The feature database ----

class FeatureDatabase {
public:
    // A failed open does not throw. Callers notice it when createTables, exec or prepare fails, so
    // those results have to be checked before any statement is used.
    explicit FeatureDatabase(const std::string& path) {
        if (sqlite3_open(path.c_str(), &db_) != SQLITE_OK)
            return;
        // These settings belong to the connection and not to the file, so they are applied at
        // every open, and before BEGIN, because synchronous cannot be changed inside a
        // transaction. Without a journal there is no dependable rollback: a write that stops
        // midway leaves a file that must not be used. The writers start by removing the old file.
        exec("PRAGMA journal_mode=OFF");
        exec("PRAGMA synchronous=OFF");
        exec("PRAGMA temp_store=MEMORY");
        // The lock is kept once taken instead of being released after each transaction, which
        // saves the locking calls but shuts other connections out of the file.
        exec("PRAGMA locking_mode=EXCLUSIVE");
    }
    // The statements must go first: sqlite3_close refuses with SQLITE_BUSY while any is still
    // alive and would leave the connection open.
    ~FeatureDatabase() {
        for (sqlite3_stmt* statement : statements_)
            sqlite3_finalize(statement);
        if (db_)
            sqlite3_close(db_);
    }
    bool exec(const char* sql) {
        return db_ && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    // The returned statement belongs to this object, which finalizes it on destruction. Callers
    // must neither finalize it nor keep it longer than the database. Null means that the
    // connection is missing or the SQL did not compile.
    sqlite3_stmt* prepare(const char* sql) {
        sqlite3_stmt* statement = nullptr;
        if (!db_ || sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK)
            return nullptr;
        statements_.push_back(statement);
        return statement;
    }
    bool createTables() {
        // An INTEGER PRIMARY KEY is the table's own row key in SQLite, so a lookup by image_id or
        // pair_id walks one tree with no separate index. All three tables are created whichever of
        // them the caller fills.
        return exec(
                   "CREATE TABLE IF NOT EXISTS keypoints (image_id INTEGER PRIMARY KEY NOT NULL, "
                   "rows INTEGER NOT NULL, cols INTEGER NOT NULL, data BLOB)") &&
               exec(
                   "CREATE TABLE IF NOT EXISTS descriptors (image_id INTEGER PRIMARY KEY NOT NULL, "
                   "rows INTEGER NOT NULL, cols INTEGER NOT NULL, data BLOB)") &&
               exec(
                   "CREATE TABLE IF NOT EXISTS matches (pair_id INTEGER PRIMARY KEY NOT NULL, "
                   "rows INTEGER NOT NULL, cols INTEGER NOT NULL, data BLOB)");
    }

private:
    sqlite3* db_ = nullptr;
    std::vector<sqlite3_stmt*> statements_;
};

// Takes image indices from 0. For (0, 1) the result is 2147483647 * 1 + 2 = 2147483649, already
// beyond a signed 32-bit integer, hence the 64-bit arithmetic. Division and remainder by
// 2147483647 recover the two ids, as long as the second id stays below that number.
std::int64_t pairId(std::int64_t first, std::int64_t second) {
    return 2147483647LL * (first + 1) + (second + 1);  // image ids start at 1
}

// Runs one insert through a prepared statement whose four parameters are id, rows, cols and data,
// in that order. An id already in the table breaks the primary key, so the step does not end in
// SQLITE_DONE and the result is false.
bool insertBlob(sqlite3_stmt* insert, std::int64_t id, std::int64_t rows, std::int64_t cols,
                const void* bytes, std::size_t size) {
    sqlite3_bind_int64(insert, 1, id);
    sqlite3_bind_int64(insert, 2, rows);
    sqlite3_bind_int64(insert, 3, cols);
    // SQLITE_STATIC makes SQLite read the caller's memory in place instead of copying it, so the
    // bytes must stay unchanged until the step below has run.
    sqlite3_bind_blob64(insert, 4, bytes, size, SQLITE_STATIC);
    const bool ok = sqlite3_step(insert) == SQLITE_DONE;
    // Makes the statement ready for the next row, after a failure too. Reset keeps the old
    // bindings, but every call sets all four again.
    sqlite3_reset(insert);
    return ok;
}

bool writeKeypointDatabase(const std::string& path) {
    // Each benchmark iteration writes the same path, and rows left from the last one would collide
    // on their primary keys. A missing file is no error here. The removal and the table creation
    // are part of the timed work.
    fs::remove(path);
    FeatureDatabase db(path);
    if (!db.createTables() || !db.exec("BEGIN"))
        return false;
    sqlite3_stmt* keypoints =
        db.prepare("INSERT INTO keypoints(image_id, rows, cols, data) VALUES(?, ?, ?, ?)");
    sqlite3_stmt* descriptors =
        db.prepare("INSERT INTO descriptors(image_id, rows, cols, data) VALUES(?, ?, ?, ?)");
    if (!keypoints || !descriptors)
        return false;
    // Database ids are the image's index plus 1, so readers must ask for i + 1.
    std::int64_t id = 1;
    for (const auto& set : data().keypoints) {
        const std::int64_t n = static_cast<std::int64_t>(set->points.size());
        // The blob is the in-memory array of records as it stands, so it can only be read back by
        // code with the same KeypointRecord layout. The column count is stored but not selected
        // again by the queries here.
        if (!insertBlob(keypoints, id, n, 6, set->points.data(),
                        set->points.size() * sizeof(KeypointRecord)) ||
            !insertBlob(descriptors, id, n, static_cast<std::int64_t>(set->descriptorSize),
                        set->descriptors.data(), set->descriptors.size()))
            return false;
        ++id;
    }
    return db.exec("COMMIT");
}

bool writeMatchDatabase(const std::string& path) {
    fs::remove(path);
    FeatureDatabase db(path);
    if (!db.createTables() || !db.exec("BEGIN"))
        return false;
    sqlite3_stmt* insert = db.prepare("INSERT INTO matches(pair_id, rows, cols, data) VALUES(?, ?, ?, ?)");
    if (!insert)
        return false;
    const KeypointMatches& matches = data().matches;
    for (const PairMatches& pair : matches.pairs)
        if (!insertBlob(insert, pairId(pair.first, pair.second), static_cast<std::int64_t>(pair.count), 2,
                        matches.matches.data() + pair.offset, pair.count * sizeof(KeypointMatch)))
            return false;
    return db.exec("COMMIT");
}

// One image's row of both tables into a keypoint set, as our reader fills it.
bool selectKeypoints(sqlite3_stmt* keypoints, sqlite3_stmt* descriptors, std::int64_t id, Keypoints& set) {
    sqlite3_bind_int64(keypoints, 1, id);
    sqlite3_bind_int64(descriptors, 1, id);
    bool ok = sqlite3_step(keypoints) == SQLITE_ROW && sqlite3_step(descriptors) == SQLITE_ROW;
    if (ok) {
        const std::size_t n = static_cast<std::size_t>(sqlite3_column_int64(keypoints, 0));
        const std::size_t d = static_cast<std::size_t>(sqlite3_column_int64(descriptors, 1));
        set.descriptorSize = d;
        // Resizing a set that already has this size allocates nothing, so repeated reads into the
        // same set reuse its storage.
        set.points.resize(n);
        set.descriptors.resize(n * d);
        // The blob lengths are checked before copying, as the copies trust n and d. With n = 8000
        // and d = 128 the descriptor blob must hold exactly 1,024,000 bytes. This also catches a
        // descriptor row whose row count differs from that of the keypoints.
        ok = static_cast<std::size_t>(sqlite3_column_bytes(keypoints, 1)) == n * sizeof(KeypointRecord) &&
             static_cast<std::size_t>(sqlite3_column_bytes(descriptors, 2)) == n * d;
        if (ok) {
            std::memcpy(set.points.data(), sqlite3_column_blob(keypoints, 1), n * sizeof(KeypointRecord));
            std::memcpy(set.descriptors.data(), sqlite3_column_blob(descriptors, 2), n * d);
        }
    }
    // Resets come after the copies because they invalidate the blob pointers. They run on the
    // failure path too: SQLite rejects new bindings on a statement that has been stepped and not
    // reset, so the next lookup would fail.
    sqlite3_reset(keypoints);
    sqlite3_reset(descriptors);
    return ok;
}

const char* const kSelectKeypoints = "SELECT rows, data FROM keypoints WHERE image_id = ?";
const char* const kSelectDescriptors = "SELECT rows, cols, data FROM descriptors WHERE image_id = ?";

// ---- Keypoint streams ----

void BM_KeypointStreamWrite_Ours(benchmark::State& state) {
    const std::string path = scratch("keypoints.dat");
    // Builds the data set now; otherwise the first timed iteration would include it.
    data();
    for (auto _ : state)
        if (!network::jobs::writeKeypointsFile(data().keypoints, path))
            state.SkipWithError("write failed");
    // Evaluated after the loop has ended, so serialising the stream just to learn its size is not
    // timed.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(keypointBytes().size()));
    fs::remove(path);
}

void BM_KeypointStreamWrite_Raw(benchmark::State& state) {
    const std::string path = scratch("keypoints.raw");
    const std::string& bytes = keypointBytes();
    for (auto _ : state)
        if (!rawWrite(path, bytes))
            state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    fs::remove(path);
}

void BM_KeypointStreamWrite_SQLite(benchmark::State& state) {
    const std::string path = scratch("keypoints.db");
    data();
    for (auto _ : state)
        if (!writeKeypointDatabase(path))
            state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(keypointBytes().size()));
    fs::remove(path);
}

void BM_KeypointStreamRead_Ours(benchmark::State& state) {
    const std::string path = scratch("keypoints.dat");
    network::jobs::writeKeypointsFile(data().keypoints, path);
    std::vector<Keypoints> sets(kImages);
    for (auto _ : state) {
        // Opening the file is inside the loop and counts towards the time, as it does on the raw
        // and SQLite sides.
        std::ifstream in(path, std::ios::binary);
        for (std::uint64_t i = 0; i < kImages; ++i)
            if (!network::jobs::seekToRecord(in, i, sets[i]))
                state.SkipWithError("read failed");
        // Makes the compiler treat the results as used, so it cannot drop the work that produced
        // them.
        benchmark::DoNotOptimize(sets.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(keypointBytes().size()));
    fs::remove(path);
}

void BM_KeypointStreamRead_Raw(benchmark::State& state) {
    const std::string path = scratch("keypoints.raw");
    rawWrite(path, keypointBytes());
    // Sized to the whole file, because rawRead takes the number of bytes to read from the buffer.
    std::vector<char> buffer = touchedBuffer(keypointBytes().size());
    for (auto _ : state) {
        if (!rawRead(path, buffer))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
    fs::remove(path);
}

void BM_KeypointStreamRead_SQLite(benchmark::State& state) {
    const std::string path = scratch("keypoints.db");
    writeKeypointDatabase(path);
    std::vector<Keypoints> sets(kImages);
    for (auto _ : state) {
        FeatureDatabase db(path);
        sqlite3_stmt* keypoints = db.prepare(kSelectKeypoints);
        sqlite3_stmt* descriptors = db.prepare(kSelectDescriptors);
        for (std::int64_t i = 0; i < kImages; ++i)
            if (!keypoints || !descriptors || !selectKeypoints(keypoints, descriptors, i + 1, sets[i]))
                state.SkipWithError("read failed");
        benchmark::DoNotOptimize(sets.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(keypointBytes().size()));
    fs::remove(path);
}

// ---- One keypoint record by index, the file or database kept open ----

void BM_KeypointSeek_Ours(benchmark::State& state) {
    const std::string path = scratch("keypoints.dat");
    network::jobs::writeKeypointsFile(data().keypoints, path);
    std::ifstream in(path, std::ios::binary);
    Keypoints set;
    std::size_t k = 0;
    for (auto _ : state) {
        // The index walks through the 256 draws and starts over. A draw of 47 selects image 47 %
        // 40 = 7, and images may repeat. All three keypoint seek benchmarks start at the first
        // draw, so they visit the same images in the same order.
        const std::uint64_t i = data().seekOrder[k++ % kSeeks] % kImages;
        if (!network::jobs::seekToRecord(in, i, set))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(set.points.data());
    }
    // Every image has the same number of points and the same descriptor size, so an even share of
    // the file stands for one record. The share includes a part of the offset table.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(keypointBytes().size() / kImages));
    fs::remove(path);
}

void BM_KeypointSeek_Raw(benchmark::State& state) {
    const std::string path = scratch("keypoints.raw");
    rawWrite(path, keypointBytes());
    FILE* file = std::fopen(path.c_str(), "rb");
    const std::size_t record = keypointBytes().size() / kImages;
    std::vector<char> buffer = touchedBuffer(record);
    std::size_t k = 0;
    for (auto _ : state) {
        const std::uint64_t i = data().seekOrder[k++ % kSeeks] % kImages;
        std::uint64_t offset = 0;
        std::uint32_t header[4];
        // The file starts with a table of 8-byte offsets with no count before it, so the entry of
        // image 3 lies at byte 24. The offset leads to a header of four 32-bit numbers, and the
        // record's body follows directly. The numbers are read straight into integers, in the byte
        // order of the machine.
        bool ok = std::fseek(file, static_cast<long>(8 * i), SEEK_SET) == 0 &&
                  std::fread(&offset, 8, 1, file) == 1 &&
                  std::fseek(file, static_cast<long>(offset), SEEK_SET) == 0 &&
                  std::fread(header, sizeof(header), 1, file) == 1;
        // The first header number is the point count and the second the descriptor size; a point
        // takes 24 bytes plus its descriptor. Here that makes 8000 * (24 + 128) = 1,216,000 bytes.
        const std::size_t body = std::size_t(header[0]) * (24 + header[1]);
        // The length comes from the file, so it is held against the buffer before fread may write
        // that much.
        ok = ok && body <= buffer.size() && std::fread(buffer.data(), 1, body, file) == body;
        if (!ok)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(record));
    fs::remove(path);
}

void BM_KeypointSeek_SQLite(benchmark::State& state) {
    const std::string path = scratch("keypoints.db");
    writeKeypointDatabase(path);
    FeatureDatabase db(path);
    // Compiled once before the loop, in contrast to the whole-stream read, so an iteration pays
    // only for binding, lookup and copying.
    sqlite3_stmt* keypoints = db.prepare(kSelectKeypoints);
    sqlite3_stmt* descriptors = db.prepare(kSelectDescriptors);
    Keypoints set;
    std::size_t k = 0;
    for (auto _ : state) {
        const std::int64_t i = static_cast<std::int64_t>(data().seekOrder[k++ % kSeeks] % kImages);
        if (!keypoints || !descriptors || !selectKeypoints(keypoints, descriptors, i + 1, set))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(set.points.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(keypointBytes().size() / kImages));
    fs::remove(path);
}

// ---- Matches ----

void BM_MatchesWrite_Ours(benchmark::State& state) {
    const std::string path = scratch("matches.dat");
    data();
    for (auto _ : state)
        if (!network::jobs::writeMatchesFile(data().matches, path))
            state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(matchBytes().size()));
    fs::remove(path);
}

void BM_MatchesWrite_Raw(benchmark::State& state) {
    const std::string path = scratch("matches.raw");
    const std::string& bytes = matchBytes();
    for (auto _ : state)
        if (!rawWrite(path, bytes))
            state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    fs::remove(path);
}

void BM_MatchesWrite_SQLite(benchmark::State& state) {
    const std::string path = scratch("matches.db");
    data();
    for (auto _ : state)
        if (!writeMatchDatabase(path))
            state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(matchBytes().size()));
    fs::remove(path);
}

void BM_MatchesRead_Ours(benchmark::State& state) {
    const std::string path = scratch("matches.dat");
    network::jobs::writeMatchesFile(data().matches, path);
    KeypointMatches matches;
    for (auto _ : state) {
        if (!network::jobs::loadMatchesFile(path, matches))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(matches.matches.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(matchBytes().size()));
    fs::remove(path);
}

void BM_MatchesRead_Raw(benchmark::State& state) {
    const std::string path = scratch("matches.raw");
    rawWrite(path, matchBytes());
    std::vector<char> buffer = touchedBuffer(matchBytes().size());
    for (auto _ : state) {
        if (!rawRead(path, buffer))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
    fs::remove(path);
}

// Every pair's row, in pair order, gathered into one match list as our record holds it.
void BM_MatchesRead_SQLite(benchmark::State& state) {
    const std::string path = scratch("matches.db");
    writeMatchDatabase(path);
    KeypointMatches matches;
    for (auto _ : state) {
        FeatureDatabase db(path);
        // Sorting by the primary key follows the table's own order and needs no extra sort.
        sqlite3_stmt* select = db.prepare("SELECT pair_id, rows, data FROM matches ORDER BY pair_id");
        // Clearing keeps the capacity, so after the first iteration the lists grow without new
        // allocations.
        matches.pairs.clear();
        matches.matches.clear();
        // The loop ends in the same way at the last row and on an error, and does not run at all
        // without a statement. The pair count checked after it tells these cases apart.
        while (select && sqlite3_step(select) == SQLITE_ROW) {
            const std::int64_t id = sqlite3_column_int64(select, 0);
            const std::uint64_t rows = static_cast<std::uint64_t>(sqlite3_column_int64(select, 1));
            PairMatches pair;
            // Undoes pairId: 2147483649 gives quotient 1 and remainder 2, so indices 0 and 1 once
            // the 1-based ids are shifted back.
            pair.first = id / 2147483647 - 1;
            pair.second = id % 2147483647 - 1;
            // Taken before the rows are appended, so it is the index of the pair's first match.
            pair.offset = matches.matches.size();
            pair.count = rows;
            matches.pairs.push_back(pair);
            // This pointer is valid only until the next step, so the matches are copied out within
            // this pass. The blob's length is compared with the row count first, because the copy
            // reads that many matches.
            const auto* first = static_cast<const KeypointMatch*>(sqlite3_column_blob(select, 2));
            if (static_cast<std::uint64_t>(sqlite3_column_bytes(select, 2)) != rows * sizeof(KeypointMatch))
                state.SkipWithError("read failed");
            else
                matches.matches.insert(matches.matches.end(), first, first + rows);
        }
        if (matches.pairs.size() != data().matches.pairs.size())
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(matches.matches.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(matchBytes().size()));
    fs::remove(path);
}

// ---- Camera block streams ----

void BM_BlockStreamWrite_Ours(benchmark::State& state) {
    const std::string path = scratch("blocks.dat");
    data();
    for (auto _ : state)
        if (!network::jobs::writeBlocks(data().blocks, path))
            state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(blockBytes().size()));
    fs::remove(path);
}

void BM_BlockStreamWrite_Raw(benchmark::State& state) {
    const std::string path = scratch("blocks.raw");
    const std::string& bytes = blockBytes();
    for (auto _ : state)
        if (!rawWrite(path, bytes))
            state.SkipWithError("write failed");
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
    fs::remove(path);
}

void BM_BlockStreamRead_Ours(benchmark::State& state) {
    const std::string path = scratch("blocks.dat");
    network::jobs::writeBlocks(data().blocks, path);
    std::vector<std::shared_ptr<CameraBlock>> blocks;
    for (auto _ : state) {
        if (!network::jobs::readBlocks(path, blocks))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(blocks.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(blockBytes().size()));
    fs::remove(path);
}

void BM_BlockStreamRead_Raw(benchmark::State& state) {
    const std::string path = scratch("blocks.raw");
    rawWrite(path, blockBytes());
    std::vector<char> buffer = touchedBuffer(blockBytes().size());
    for (auto _ : state) {
        if (!rawRead(path, buffer))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(buffer.size()));
    fs::remove(path);
}

// One block by position through the stream's table, the file kept open.
void BM_BlockSeek_Ours(benchmark::State& state) {
    const std::string path = scratch("blocks.dat");
    network::jobs::writeBlocks(data().blocks, path);
    std::ifstream in(path, std::ios::binary);
    std::size_t k = 0;
    for (auto _ : state) {
        const std::uint64_t i = data().seekOrder[k++ % kSeeks] % kBlocks;
        // A fresh block in each iteration, so allocating and freeing its arrays is part of the
        // measured time, unlike in the keypoint seek, where one set is reused.
        CameraBlock block;
        if (!network::jobs::readBlockRecordAt(in, i, block))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(block.points.data());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(blockBytes().size() / kBlocks));
    fs::remove(path);
}

void BM_BlockSeek_Raw(benchmark::State& state) {
    const std::string path = scratch("blocks.raw");
    rawWrite(path, blockBytes());
    FILE* file = std::fopen(path.c_str(), "rb");
    // Large enough for the whole file, so a record of any length inside it fits and no separate
    // record size has to be known.
    std::vector<char> buffer = touchedBuffer(blockBytes().size());
    std::size_t k = 0;
    for (auto _ : state) {
        const std::uint64_t i = data().seekOrder[k++ % kSeeks] % kBlocks;
        std::uint64_t count = 0, offsets[2] = {0, 0};
        // This file begins with an 8-byte record count, so the offset table starts at byte 8 and
        // the entry of block 3 lies at byte 32. The index is checked against the count before its
        // entry is read.
        bool ok = std::fseek(file, 0, SEEK_SET) == 0 && std::fread(&count, 8, 1, file) == 1 && i < count &&
                  std::fseek(file, static_cast<long>(8 * i + 8), SEEK_SET) == 0 &&
                  std::fread(offsets, 8, i + 1 < count ? 2 : 1, file) == (i + 1 < count ? 2u : 1u);
        // The last record runs to the end of the file, whose size is that of the serialised
        // stream.
        const std::uint64_t end = i + 1 < count ? offsets[1] : blockBytes().size();
        // The order check comes first because the difference is unsigned: an end before the start
        // would wrap round to a huge length.
        ok = ok && end >= offsets[0] && end - offsets[0] <= buffer.size() &&
             std::fseek(file, static_cast<long>(offsets[0]), SEEK_SET) == 0 &&
             std::fread(buffer.data(), 1, end - offsets[0], file) == end - offsets[0];
        if (!ok)
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(buffer.data());
    }
    std::fclose(file);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(blockBytes().size() / kBlocks));
    fs::remove(path);
}

// The macros register the benchmarks during static initialisation, before main. The unit changes
// only how times are shown: milliseconds for whole streams, microseconds for single records.
BENCHMARK(BM_KeypointStreamWrite_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeypointStreamWrite_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeypointStreamWrite_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeypointStreamRead_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeypointStreamRead_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeypointStreamRead_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeypointSeek_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeypointSeek_Raw)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_KeypointSeek_SQLite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MatchesWrite_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchesWrite_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchesWrite_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchesRead_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchesRead_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MatchesRead_SQLite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockStreamWrite_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockStreamWrite_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockStreamRead_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockStreamRead_Raw)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockSeek_Ours)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BlockSeek_Raw)->Unit(benchmark::kMicrosecond);

}  // namespace job_cache_bench
