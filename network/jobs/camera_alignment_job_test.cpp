// The staged camera alignment job run as the queue runs it: every declared stage after the one
// that declared it, each item on a job object of its own. Made-up block services show what the
// stages decide (the stage sequence, durations, lines and files); the alignment's own services
// on a generated strip show the stages give the same files and cameras at any thread count.

#include "network/jobs/camera_alignment_job.h"
#include "foundation/abort_at_report_test_util.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "document/workspace.h"
#include "foundation/progress.h"
#include "network/jobs/block_stream.h"
#include "network/jobs/record_streams.h"
#include "processing/align/alignment_driver.h"
#include "processing/align/synthetic_chunk.h"
#include "processing/sfm/camera_block.h"
#include "project/unpacked_project.h"
#include "tasks/task_project.h"

namespace camera_alignment_job_test {

namespace fs = std::filesystem;
using network::jobs::BlockIndex;
using network::jobs::CameraAlignmentServices;
using network::jobs::JobAlignCameras;
using network::jobs::MatchCounts;
using network::jobs::MergingEntry;
using network::jobs::MergingGroup;
using BlockList = std::vector<std::shared_ptr<CameraBlock>>;

// Blocks of one camera per key on one sensor, a station each; nothing touches the chunk.
// Merging groups come from `merging` (default: every block alone), adjustments succeed unless
// `adjusts` says otherwise, and the blocks written into the chunk are recorded.
class FakeBlockServices : public CameraAlignmentServices {
public:
    bool hasTiePoints(const std::shared_ptr<Chunk>&) override { return true; }
    std::vector<std::set<std::int32_t>> groups;
    // Groups whose smallest key is listed load with a full transform.
    std::set<std::int32_t> referenced;
    std::function<std::vector<MergingGroup>(const BlockList&)> merging;
    std::function<bool(const CameraBlock&)> adjusts = [](const CameraBlock&) { return true; };
    std::vector<std::vector<std::uint32_t>> applied;  // camera keys of each applied block
    std::vector<double> appliedX;                     // station x of the applied block's cameras

    void countMatches(const CameraAligner&, const std::shared_ptr<Chunk>&, const std::set<std::int32_t>&,
                      MatchCounts& counts, ProgressCallback*) override {
        counts = {{{0, 1}, 7}};
    }
    void groupCameras(const CameraAligner&, const std::shared_ptr<Chunk>&, const std::set<std::int32_t>&,
                      const MatchCounts&, std::vector<std::set<std::int32_t>>& out,
                      ProgressCallback*) override {
        out = groups;
    }
    void mergingGroups(const CameraAligner&, const BlockList& blocks, std::vector<MergingGroup>& out,
                       const AlignSettings&) override {
        if (merging) {
            out = merging(blocks);
            return;
        }
        out.assign(blocks.size(), MergingGroup(1));
        for (std::size_t i = 0; i < blocks.size(); ++i)
            out[i][0].block = i;
    }
    void loadCameras(CameraBlock& block, const std::shared_ptr<Chunk>&,
                     const std::set<std::int32_t>& keys) override {
        block.sensors.resize(1);
        for (const std::int32_t key : keys) {
            BlockCamera camera;
            camera.key = static_cast<std::uint32_t>(key);
            camera.valid = 1;
            camera.station = block.stations.size();
            block.cameras.push_back(camera);
            BlockStation station;
            station.valid = 1;
            block.stations.push_back(station);
        }
        if (!keys.empty() && referenced.count(*keys.begin()))
            block.transform.translationSet = block.transform.rotationSet = block.transform.scaleSet = true;
    }
    void loadPoints(CameraBlock&, const std::shared_ptr<Chunk>&) override {}
    bool align(CameraBlock&, const AlignSettings&, ProgressCallback*) override { return true; }
    bool loadMatches(CameraBlock&, const std::shared_ptr<Chunk>&, const MatchCounts& counts,
                     const AlignSettings&) override {
        return counts.size() == 1;  // the counts made it through matches.dat
    }
    bool adjust(CameraBlock& block, const AlignSettings&, ProgressCallback*) override {
        return adjusts(block);
    }
    void filterPoints(CameraBlock&, const AlignSettings&, ProgressCallback*) override {}
    void applyCameras(const CameraBlock& block, const std::shared_ptr<Chunk>&) override {
        applied.emplace_back();
        for (const BlockCamera& camera : block.cameras) {
            applied.back().push_back(camera.key);
            appliedX.push_back(block.stations[camera.station].position[0]);
        }
    }
    void applyPoints(const CameraBlock&, const std::shared_ptr<Chunk>&) override {}
    void printStatistics(const CameraBlock&) override {}
};

std::set<std::int32_t> keyRange(std::int32_t from, std::int32_t count) {
    std::set<std::int32_t> keys;
    for (std::int32_t k = 0; k < count; ++k)
        keys.insert(from + k);
    return keys;
}

MergingEntry entry(std::uint64_t block, double dx = 0.0) {
    MergingEntry e;
    e.block = block;
    e.transform[3] = dx;
    return e;
}

std::string fileBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every file below folder by relative path, with its bytes.
std::map<std::string, std::string> folderFiles(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& item : fs::recursive_directory_iterator(folder))
        if (item.is_regular_file())
            files[fs::relative(item.path(), folder).generic_string()] = fileBytes(item.path());
    return files;
}

// The project's files below folder, without the jobs' cache.
std::map<std::string, std::string> projectFiles(const fs::path& folder) {
    std::map<std::string, std::string> files = folderFiles(folder);
    for (auto it = files.begin(); it != files.end();)
        it = it->first.rfind(".cache/", 0) == 0 ? files.erase(it) : std::next(it);
    return files;
}

class CameraAlignmentJob : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }

    // A project at <root>/site/project.lkx holding chunk (a fresh empty one when null).
    void saveProject(const std::string& root, const std::shared_ptr<Chunk>& chunk = nullptr) {
        const auto workspace = Workspace::create();
        if (chunk)
            ASSERT_TRUE(workspace->addChunk(chunk));
        else
            workspace->createChunk();
        chunkKey_ = workspace->chunk(0)->key();
        fs::create_directories(fs::path(root) / "site");
        TaskSaveProject save;
        save.path = root + "/site/project.lkx";
        testing::internal::CaptureStdout();
        ASSERT_TRUE(save.applyToDocument(workspace, nullptr)) << testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStdout();
    }
    fs::path alignFolder(const std::string& root) const {
        return fs::path(root) / "site" / ".cache" / std::to_string(chunkKey_) / "align";
    }

    struct StageRun {
        bool ok = false;
        std::string log;
        std::vector<SubtaskSpec> declared;
        bool batchFault = false;
        std::string faultReason;
    };
    StageRun runStage(const std::string& root, const std::string& name, const TaskParams& params,
                      std::uint64_t index, const std::shared_ptr<CameraAlignmentServices>& services,
                      bool distribute = true, const std::string& project = "site/project.lkx",
                      ProgressCallback* progress = nullptr) {
        auto job = std::make_shared<NetworkJobParams>();
        job->setPath(project);
        job->setChunk(chunkKey_);
        TaskParams task;
        if (distribute)
            task["network_distribute"] = TypedValue::fromInt(1);
        job->setTask("AlignCameras", task);
        job->setSubtask(name, params, index, 1);
        JobAlignCameras stage(job, root, services);
        StageRun run;
        testing::internal::CaptureStdout();
        try {
            run.ok = stage.run(progress);
        } catch (...) {
            testing::internal::GetCapturedStdout();
            throw;
        }
        run.log = testing::internal::GetCapturedStdout();
        run.declared = job->subtasks();
        run.batchFault = job->batchFault();
        run.faultReason = job->batchFaultReason();
        return run;
    }

    // Runs the job from its first stage as the queue does, every item of a declared stage before
    // the next declaration; stops before "cleanup" unless told otherwise. The trace holds one
    // "<name>[ <level>] x<size> (<duration>)" per declaration; log holds what every item printed.
    bool runJob(const std::string& root, const std::shared_ptr<CameraAlignmentServices>& services,
                std::string& trace, std::string& log, bool cleanup = true) {
        std::vector<SubtaskSpec> pending{SubtaskSpec{"", {}, 1, 100}};
        for (std::size_t next = 0; next < pending.size(); ++next) {
            const SubtaskSpec spec = pending[next];
            if (spec.name == "cleanup" && !cleanup)
                break;
            for (std::int32_t i = 0; i < spec.size; ++i) {
                const StageRun run =
                    runStage(root, spec.name, spec.params, static_cast<std::uint64_t>(i), services);
                log += run.log;
                if (!run.ok) {
                    trace += " FAILED " + spec.name;
                    return false;
                }
                for (const SubtaskSpec& declared : run.declared) {
                    std::ostringstream line;
                    line << (trace.empty() ? "" : ", ") << declared.name;
                    if (declared.params.count("level"))
                        line << " " << declared.params.at("level").toInt();
                    line << " x" << declared.size << " (" << declared.duration << ")";
                    trace += line.str();
                    pending.push_back(declared);
                }
            }
        }
        return true;
    }

    std::shared_ptr<DocumentStore> previous_;
    std::int32_t chunkKey_ = 0;
};

// With no group there is no block to finalize: the job fails as the local alignment does, as the
// batch's fault, where it saved the project as aligned with no camera aligned.
TEST_F(CameraAlignmentJob, NoGroupsGoStraightToFinalizeWhichFailsAndCleanupRemovesOnlyTheJobFolder) {
    const std::string root = path("root");
    saveProject(root);
    const std::map<std::string, std::string> before = projectFiles(fs::path(root) / "site");
    // Another job's folder beside this one's must survive the cleanup.
    const fs::path other = alignFolder(root).parent_path() / "match";
    fs::create_directories(other);
    std::ofstream(other / "points0.dat") << "x";

    const auto services = std::make_shared<FakeBlockServices>();
    std::string trace, log;
    EXPECT_FALSE(runJob(root, services, trace, log, false)) << trace << "\n" << log;
    EXPECT_EQ(trace, "align x0 (30), update 0 x1 (70), finalize 0 x1 (95) FAILED finalize");
    EXPECT_NE(log.find("scheduled 0 alignment groups\npartition saved in "), std::string::npos) << log;
    EXPECT_NE(log.find("\nno initial pair found\n"), std::string::npos) << log;
    EXPECT_EQ(runStage(root, "finalize", {{"level", TypedValue::fromInt(0)}}, 0, services).faultReason,
              "no initial pair found");
    EXPECT_TRUE(projectFiles(fs::path(root) / "site") == before);
    EXPECT_EQ(fileBytes(alignFolder(root) / "align0.grp"), std::string(8, '\0'));
    EXPECT_TRUE(services->applied.empty());

    const StageRun cleanup = runStage(root, "cleanup", {}, 0, services);
    EXPECT_TRUE(cleanup.ok) << cleanup.log;
    EXPECT_FALSE(fs::exists(alignFolder(root)));
    EXPECT_TRUE(fs::exists(other / "points0.dat"));
    // A second cleanup finds nothing to remove and still succeeds.
    EXPECT_TRUE(runStage(root, "cleanup", {}, 0, services).ok);
}

// Eight cameras over twenty points, most seen wrong: the block's filtering takes every camera's tie
// points away. In both modes the job fails saying so and the project stays as it was, where the
// distributed one saved it with no camera aligned.
TEST_F(CameraAlignmentJob, AnAlignmentThatKeepsNoCameraFailsAndWritesNothing) {
    synthetic::SceneOptions weak;
    weak.cameras = 8;
    weak.points = 20;
    weak.wrongShare = 0.6;
    weak.noise = 1.0;
    weak.seed = 1;
    for (const bool distribute : {false, true}) {
        SCOPED_TRACE(distribute ? "distributed" : "whole");
        const std::string root = path(distribute ? "weak distributed" : "weak whole");
        saveProject(root, std::make_shared<SyntheticChunk>(synthetic::makeScene(weak))->chunk);
        const std::map<std::string, std::string> before = projectFiles(fs::path(root) / "site");
        std::string trace, log;
        bool ok = true;
        if (distribute) {
            ok = runJob(root, nullptr, trace, log, false);
            EXPECT_EQ(runStage(root, "finalize", {{"level", TypedValue::fromInt(0)}}, 0, nullptr).faultReason,
                      kNoCameraAligned);
        } else {
            const StageRun run = runStage(root, "", {}, 0, nullptr, false);
            ok = run.ok;
            log = run.log;
        }
        EXPECT_FALSE(ok) << trace << "\n" << log;
        EXPECT_NE(log.find(std::string("\n") + kNoCameraAligned + "\n"), std::string::npos) << log;
        EXPECT_TRUE(projectFiles(fs::path(root) / "site") == before);
    }
}

TEST_F(CameraAlignmentJob, FinalizeCombinesTheBlocksLargestFirstAsTheirTransformsAllow) {
    // Three groups whose blocks never merge, listed smallest first: finalize sorts them.
    struct Case {
        const char* name;
        std::set<std::int32_t> referenced;  // first keys of the groups loaded with a full transform
        std::size_t failAbove;              // a combined block with more cameras fails to adjust
        std::vector<std::uint32_t> finalSizes;
        int failures;
    };
    const std::vector<Case> cases = {
        {"no transforms: the largest alone", {}, 1000, {120}, 0},
        {"all referenced: combined", {0, 7, 127}, 1000, {172}, 0},
        {"all referenced, the whole fails: the smallest dropped", {0, 7, 127}, 171, {165}, 1},
        {"every combination fails: the largest alone", {0, 7, 127}, 120, {120}, 2},
        {"one lacks a transform: dropped", {0, 7}, 1000, {127}, 0},
        {"the largest lacks a transform: it alone", {0, 127}, 1000, {120}, 0},
    };
    for (const Case& c : cases) {
        const std::string root = path(std::string("root") + std::to_string(&c - cases.data()));
        saveProject(root);
        const auto services = std::make_shared<FakeBlockServices>();
        services->groups = {keyRange(0, 7), keyRange(7, 120), keyRange(127, 45)};
        services->referenced = c.referenced;
        services->adjusts = [&c](const CameraBlock& block) { return block.cameras.size() <= c.failAbove; };
        std::string trace, log;
        ASSERT_TRUE(runJob(root, services, trace, log)) << c.name << ": " << trace << "\n" << log;
        EXPECT_EQ(trace, "align x3 (30), update 0 x1 (70), finalize 0 x1 (5), cleanup x1 (1)") << c.name;
        EXPECT_NE(log.find("scheduled 3 alignment groups\n"), std::string::npos) << c.name;
        EXPECT_NE(log.find("3 blocks: 120 45 7\n"), std::string::npos) << c.name << "\n" << log;
        EXPECT_NE(log.find("final block size: " + std::to_string(c.finalSizes[0]) + "\n"), std::string::npos)
            << c.name << "\n"
            << log;
        std::size_t failures = 0;
        for (std::size_t at = log.find("merging failed"); at != std::string::npos;
             at = log.find("merging failed", at + 1))
            ++failures;
        EXPECT_EQ(failures, static_cast<std::size_t>(c.failures)) << c.name;
        ASSERT_EQ(services->applied.size(), 1u) << c.name;
        EXPECT_EQ(services->applied[0].size(), c.finalSizes[0]) << c.name;
        EXPECT_FALSE(fs::exists(alignFolder(root))) << c.name;
    }
}

// The planning stages, initialize and update, hear an abort before each of their steps and
// before they write: aborted at any report they make no later one and the project and its cache
// are as they were. Before, neither took a progress, so a large chunk's match counting and
// grouping went unheard to the end.
TEST_F(CameraAlignmentJob, PlanningStagesStopAtTheReportThatAbortsThemAndWriteNothing) {
    const std::string root = path("root");
    saveProject(root);
    const auto services = std::make_shared<FakeBlockServices>();
    services->groups = {keyRange(0, 7), keyRange(7, 120), keyRange(127, 45)};
    std::vector<SubtaskSpec> pending{SubtaskSpec{"", {}, 1, 100}};
    std::set<std::string> swept;
    for (std::size_t next = 0; next < pending.size(); ++next) {
        const SubtaskSpec spec = pending[next];
        if (spec.name == "cleanup")
            break;
        const bool sweep = spec.name.empty() || spec.name == "update";
        for (std::int32_t i = 0; i < spec.size; ++i) {
            StageRun run;
            for (std::size_t at = 1; sweep; ++at) {
                SCOPED_TRACE((spec.name.empty() ? "initialize" : spec.name) + " aborted at report " +
                             std::to_string(at));
                const std::map<std::string, std::string> before = folderFiles(root);
                AbortAtReport abort(at);
                try {
                    run = runStage(root, spec.name, spec.params, std::uint64_t(i), services, true,
                                   "site/project.lkx", &abort);
                } catch (const aborted&) {
                    EXPECT_EQ(abort.reports, at) << "reports made after the abort";
                    ASSERT_TRUE(folderFiles(root) == before) << "a file was written after the abort";
                    ASSERT_LT(at, 100u);
                    continue;
                }
                // Through without an abort: a report before each step and before the writes.
                EXPECT_EQ(abort.reports, at - 1);
                EXPECT_GE(at - 1, 3u);
                swept.insert(spec.name);
                break;
            }
            if (!sweep)
                run = runStage(root, spec.name, spec.params, std::uint64_t(i), services);
            ASSERT_TRUE(run.ok) << spec.name << "\n" << run.log;
            pending.insert(pending.end(), run.declared.begin(), run.declared.end());
        }
    }
    EXPECT_EQ(swept, (std::set<std::string>{"", "update"}));
}

TEST_F(CameraAlignmentJob, OneGroupGoesToFinalizeWithFiveAndFailedMergesWithNinetyFive) {
    struct Case {
        const char* name;
        std::vector<std::set<std::int32_t>> groups;
        bool mergesSucceed;
        const char* trace;
        const char* blocksLine;
    };
    const std::vector<Case> cases = {
        {"one group stands alone",
         {{4, 5, 6}},
         true,
         "align x1 (30), update 0 x1 (70), finalize 0 x1 (5), cleanup x1 (1)",
         "1 blocks: 3\n"},
        {"every merge fails",
         {{1}, {2, 3}, {4, 5, 6}},
         false,
         "align x3 (30), update 0 x1 (70), merge 1 x1 (30), update 1 x1 (80), finalize 1 x1 (95), cleanup x1 "
         "(1)",
         "3 blocks: 3 2 1\n"},
    };
    for (const Case& c : cases) {
        const std::string root = path(std::string("root") + std::to_string(&c - cases.data()));
        saveProject(root);
        const auto services = std::make_shared<FakeBlockServices>();
        services->groups = c.groups;
        // Everything into one merging group while there is more than one block.
        services->merging = [](const BlockList& blocks) {
            if (blocks.size() == 1)
                return std::vector<MergingGroup>{{entry(0)}};
            MergingGroup all;
            for (std::size_t i = 0; i < blocks.size(); ++i)
                all.push_back(entry(i));
            return std::vector<MergingGroup>{all};
        };
        const bool succeed = c.mergesSucceed;
        services->adjusts = [succeed](const CameraBlock&) { return succeed; };
        std::string trace, log;
        ASSERT_TRUE(runJob(root, services, trace, log)) << c.name << ": " << trace << "\n" << log;
        EXPECT_EQ(trace, c.trace) << c.name;
        EXPECT_NE(log.find(c.blocksLine), std::string::npos) << c.name << "\n" << log;
        EXPECT_EQ(log.find("merging failed") != std::string::npos, !c.mergesSucceed) << c.name;
    }
}

TEST_F(CameraAlignmentJob, MergesFollowTheBlockNumbersAndTransformsLevelByLevel) {
    const std::string root = path("root");
    saveProject(root);
    const auto services = std::make_shared<FakeBlockServices>();
    services->groups = {{0}, {1}, {2}, {3}};
    int level = 0;
    // Level 1 pairs blocks 3 + 0 (block 0 moved by 10) and 1 + 2; level 2 joins the two merged
    // blocks, the second moved by 100; then a single block stays alone.
    services->merging = [&level](const BlockList& blocks) {
        ++level;
        if (level == 1)
            return std::vector<MergingGroup>{{entry(3), entry(0, 10.0)}, {entry(1), entry(2)}};
        if (level == 2)
            return std::vector<MergingGroup>{{entry(0), entry(1, 100.0)}};
        std::vector<MergingGroup> alone(blocks.size());
        for (std::size_t i = 0; i < blocks.size(); ++i)
            alone[i] = {entry(i)};
        return alone;
    };
    std::string trace, log;
    ASSERT_TRUE(runJob(root, services, trace, log, false)) << trace << "\n" << log;
    EXPECT_EQ(trace,
              "align x4 (30), update 0 x1 (70), merge 1 x2 (30), update 1 x1 (80), merge 2 x1 (30), "
              "update 2 x1 (80), finalize 2 x1 (5), cleanup x1 (1)");
    EXPECT_NE(log.find("scheduled 2 merging groups\npartition saved in "), std::string::npos) << log;
    EXPECT_NE(log.find("scheduled 1 merging groups\n"), std::string::npos) << log;
    ASSERT_EQ(services->applied.size(), 1u);
    EXPECT_EQ(services->applied[0], (std::vector<std::uint32_t>{3, 0, 1, 2}));
    EXPECT_EQ(services->appliedX, (std::vector<double>{0, 10, 100, 100}));

    // The block index of level 1: two streams of one merged block each.
    BlockIndex index;
    ASSERT_TRUE(network::jobs::readBlockIndex((alignFolder(root) / "blocks1.dat").string(), index));
    EXPECT_EQ(index, (BlockIndex{{0, 0}, {1, 0}}));
}

TEST_F(CameraAlignmentJob, DamagedOrMissingCacheFilesFailTheStageWithItsLine) {
    const std::string root = path("root");
    saveProject(root);
    const auto services = std::make_shared<FakeBlockServices>();
    services->groups = {{0, 1}, {2}};
    // A stage the job does not know fails before the cache folder is made, and so does a project
    // outside the root, whose cache folder would lie outside it too.
    EXPECT_FALSE(runStage(root, "resume", {}, 0, services).ok);
    EXPECT_FALSE(fs::exists(alignFolder(root).parent_path()));
    saveProject(path("elsewhere"));
    const StageRun outside = runStage(root, "", {}, 0, services, true, "../elsewhere/site/project.lkx");
    EXPECT_FALSE(outside.ok);
    EXPECT_EQ(outside.log, "project path outside the root folder: ../elsewhere/site/project.lkx\n");
    EXPECT_FALSE(fs::exists(fs::path(path("elsewhere")) / "site" / ".cache"));

    std::string trace, log;
    ASSERT_TRUE(runJob(root, services, trace, log, false)) << trace << "\n" << log;
    const fs::path folder = alignFolder(root);
    // A merging group at level 1 that names block 7 of a level with two blocks.
    ASSERT_TRUE(network::jobs::writeMergingGroups({{entry(0), entry(7)}}, (folder / "align1.grp").string()));
    const std::string matches = fileBytes(folder / "matches.dat");
    services->applied.clear();

    auto level = [](int l) { return TaskParams{{"level", TypedValue::fromInt(l)}}; };
    struct Case {
        const char* name;
        std::function<void()> damage;
        const char* stage;
        TaskParams params;
        std::uint64_t index;
        std::string line;
    };
    const std::string grp0 = (folder / "align0.grp").string();
    const std::vector<Case> cases = {
        {"group past the partition", [] {}, "align", {}, 2, "can't load partition\n"},
        {"truncated match counts",
         [&] { std::ofstream(folder / "matches.dat") << matches.substr(0, 10); },
         "align",
         {},
         0,
         "can't load match counts\n"},
        {"missing block stream", [&] { fs::remove(folder / "blocks0_1.dat"); }, "update", level(0), 0,
         "can't load blocks: " + (folder / "blocks0_1.dat").generic_string() + "\n"},
        {"block number past the index", [] {}, "merge", level(1), 0, "can't load block\n"},
        {"merge at level 0", [] {}, "merge", level(0), 0, "can't load merging partition: " + grp0 + "\n"},
        {"negative level", [] {}, "update", level(-1), 0, "invalid merging level: -1\n"},
        {"missing merging groups", [] {}, "finalize", level(2), 0,
         "can't load groups: " + (folder / "align2.grp").generic_string() + "\n"},
        {"truncated partition", [&] { fs::resize_file(folder / "align0.grp", 20); }, "finalize", level(0), 0,
         "can't load partition: " + grp0 + "\n"},
    };
    for (const Case& c : cases) {
        std::ofstream(folder / "matches.dat", std::ios::binary) << matches;
        c.damage();
        const StageRun run = runStage(root, c.stage, c.params, c.index, services);
        EXPECT_FALSE(run.ok) << c.name;
        // After the project's own opening line.
        ASSERT_GE(run.log.size(), c.line.size()) << c.name << ": " << run.log;
        EXPECT_EQ(run.log.substr(run.log.size() - c.line.size()), c.line) << c.name << ": " << run.log;
        EXPECT_TRUE(run.declared.empty()) << c.name;
    }
    EXPECT_TRUE(services->applied.empty());
}

// A strip long enough to align in groups whose blocks merge (as the alignment driver's tests use
// it), saved as a project.
std::shared_ptr<SyntheticChunk> stripChunk() {
    synthetic::SceneOptions strip;
    strip.layout = synthetic::Layout::Strip;
    strip.cameras = 100;
    strip.points = 800;
    strip.spacing = 0.5;
    return std::make_shared<SyntheticChunk>(synthetic::makeScene(strip));
}

TEST_F(CameraAlignmentJob, AlignmentServicesGiveTheSameFilesAndCamerasAtOneAndFourThreads) {
    const int threads = omp_get_max_threads();
    std::vector<std::map<std::string, std::string>> files;
    std::vector<std::unique_ptr<AlignmentSnapshot>> snapshots;
    for (const int n : {1, 4}) {
        const std::string root = path("root" + std::to_string(n));
        const auto scene = stripChunk();
        saveProject(root, scene->chunk);
        omp_set_num_threads(n);
        std::string trace, log;
        const bool ok = runJob(root, nullptr, trace, log, false);
        omp_set_num_threads(threads);
        ASSERT_TRUE(ok) << trace << "\n" << log;
        EXPECT_NE(trace.find("merge 1"), std::string::npos) << trace;
        EXPECT_NE(log.find("final block size: 100\n"), std::string::npos) << log;
        files.push_back(folderFiles(alignFolder(root)));

        const auto workspace = Workspace::create();
        testing::internal::CaptureStdout();
        ASSERT_TRUE(workspace->open(root + "/site/project.lkx"));
        const auto chunk = workspace->chunkByKey(chunkKey_);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(chunk);
        EXPECT_EQ(chunk->alignedCameraCount(), 100u);
        snapshots.push_back(std::make_unique<AlignmentSnapshot>(*chunk));
        // The cameras sit where the strip put them: copy the saved poses onto the scene's chunk.
        for (const auto& camera : scene->cameras)
            camera->setTransform(chunk->camerasByKeys({camera->key()}).at(0)->transform());
        EXPECT_LT(scene->worstCentreError(), 0.01 * synthetic::SceneOptions().radius);
    }
    EXPECT_GT(files[0].size(), 5u);
    EXPECT_TRUE(files[0] == files[1]);
    EXPECT_EQ(snapshots[1]->differenceFrom(*snapshots[0]), "");
}

// With the alignment's own services the first stage reports inside the match counting and the
// grouping, a report a camera at least, not only around them; an abort heard at any report
// writes nothing and makes no later report.
TEST_F(CameraAlignmentJob, InitializeHearsAnAbortInsideCountingAndGrouping) {
    const auto scene = stripChunk();
    const auto services = std::make_shared<CameraAlignmentServices>();
    const std::string whole = path("whole");
    saveProject(whole, scene->chunk);
    AbortAtReport counting(0);
    ASSERT_TRUE(runStage(whole, "", {}, 0, services, true, "site/project.lkx", &counting).ok);
    ASSERT_GT(counting.reports, 3u + 2u * scene->cameras.size());

    const std::string root = path("root");
    saveProject(root, stripChunk()->chunk);
    const std::map<std::string, std::string> before = folderFiles(root);
    for (std::size_t at = 1; at <= counting.reports; at += at < 8 ? 1 : 23) {
        SCOPED_TRACE("aborted at report " + std::to_string(at) + " of " + std::to_string(counting.reports));
        AbortAtReport abort(at);
        EXPECT_THROW(runStage(root, "", {}, 0, services, true, "site/project.lkx", &abort), aborted);
        EXPECT_EQ(abort.reports, at) << "reports made after the abort";
        ASSERT_TRUE(folderFiles(root) == before) << "a file was written after the abort";
    }
}

TEST_F(CameraAlignmentJob, WithoutDistributionTheTaskRunsWholeAndNoCacheIsMade) {
    const std::string root = path("root");
    synthetic::SceneOptions ring;
    ring.cameras = 12;
    ring.points = 300;
    const auto scene = std::make_shared<SyntheticChunk>(synthetic::makeScene(ring));
    saveProject(root, scene->chunk);
    const StageRun run = runStage(root, "", {}, 0, nullptr, false);
    EXPECT_TRUE(run.ok) << run.log;
    EXPECT_TRUE(run.declared.empty());
    EXPECT_FALSE(fs::exists(fs::path(root) / "site" / ".cache"));
    const auto workspace = Workspace::create();
    testing::internal::CaptureStdout();
    ASSERT_TRUE(workspace->open(root + "/site/project.lkx"));
    const auto chunk = workspace->chunkByKey(chunkKey_);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->alignedCameraCount(), 12u);
}

// As the local task: a chunk without tie points is refused at the first stage, not scheduled
// into an alignment that ends "successfully" with nothing aligned.
TEST_F(CameraAlignmentJob, WithoutTiePointsTheFirstStageFails) {
    const std::string root = path("root");
    synthetic::SceneOptions ring;
    ring.cameras = 12;
    ring.points = 300;
    const auto scene = std::make_shared<SyntheticChunk>(synthetic::makeScene(ring));
    scene->chunk->frame()->setPointCloud(nullptr);
    saveProject(root, scene->chunk);
    const StageRun run = runStage(root, "", {}, 0, nullptr);
    EXPECT_FALSE(run.ok);
    EXPECT_NE(run.log.find("no tie points\n"), std::string::npos) << run.log;
    EXPECT_TRUE(run.declared.empty());
}

// A camera's projections file cut short is the project's fault, in both modes: the job fails
// naming the file, as the batch's and no node's, and neither the file nor the cameras change. An
// alignment without it would align fewer cameras and write the cut list back in its place.
TEST_F(CameraAlignmentJob, ACutProjectionsFileFailsTheJobNamingItAndIsNotWrittenBack) {
    for (const bool distribute : {false, true}) {
        SCOPED_TRACE(distribute ? "distributed" : "whole");
        const std::string root = path(distribute ? "distributed" : "whole");
        synthetic::SceneOptions ring;
        ring.cameras = 12;
        ring.points = 300;
        const auto scene = std::make_shared<SyntheticChunk>(synthetic::makeScene(ring));
        saveProject(root, scene->chunk);
        fs::path cut;
        for (const auto& item : fs::recursive_directory_iterator(fs::path(root) / "site"))
            if (item.path().filename().string().rfind("projections", 0) == 0 &&
                item.path().extension() == ".ply" && cut.empty())
                cut = item.path();
        ASSERT_FALSE(cut.empty());
        fs::resize_file(cut, fs::file_size(cut) / 2);
        const std::map<std::string, std::string> before = folderFiles(fs::path(root) / "site");

        const StageRun run = runStage(root, "", {}, 0, nullptr, distribute);
        EXPECT_FALSE(run.ok) << run.log;
        EXPECT_TRUE(run.declared.empty());
        EXPECT_TRUE(run.batchFault);
        EXPECT_EQ(run.faultReason, "can't load point cloud: " + cut.string() + ": the file is damaged");
        const std::map<std::string, std::string> after = folderFiles(fs::path(root) / "site");
        EXPECT_TRUE(before == after);
    }
}

// A projection of a track the cloud does not have (past the tracks, or negative as sent) makes
// its file damaged, in both modes: the job fails naming the file and the record, where the
// alignment dropped the projection and wrote the rest back.
TEST_F(CameraAlignmentJob, AProjectionOfAMissingTrackFailsTheJobNamingTheRecord) {
    for (const std::int32_t track : {1000000000, -7})
        for (const bool distribute : {false, true}) {
            SCOPED_TRACE(std::to_string(track) + (distribute ? " distributed" : " whole"));
            const std::string root = path((distribute ? "distributed" : "whole") + std::to_string(track));
            synthetic::SceneOptions ring;
            ring.cameras = 12;
            ring.points = 300;
            const auto scene = std::make_shared<SyntheticChunk>(synthetic::makeScene(ring));
            saveProject(root, scene->chunk);
            fs::path bad;
            for (const auto& item : fs::recursive_directory_iterator(fs::path(root) / "site"))
                if (item.path().filename().string().rfind("projections", 0) == 0 &&
                    item.path().extension() == ".ply" && bad.empty())
                    bad = item.path();
            ASSERT_FALSE(bad.empty());
            std::string bytes;
            {
                std::ifstream in(bad, std::ios::binary);
                bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            const std::size_t body = bytes.find("end_header\n");
            ASSERT_NE(body, std::string::npos);
            ASSERT_NE(bytes.find("binary_little_endian"), std::string::npos);
            // The second record's id: x and y are 4 bytes each, then the id.
            ASSERT_GE(bytes.size(), body + 11 + 24);
            std::memcpy(&bytes[body + 11 + 12 + 8], &track, 4);
            {
                std::ofstream out(bad, std::ios::binary | std::ios::trunc);
                out << bytes;
            }
            const std::map<std::string, std::string> before = folderFiles(fs::path(root) / "site");

            const StageRun run = runStage(root, "", {}, 0, nullptr, distribute);
            EXPECT_FALSE(run.ok) << run.log;
            EXPECT_TRUE(run.batchFault);
            EXPECT_EQ(run.faultReason.find("can't load point cloud: " + bad.string() +
                                           ": projection 1 names track " + std::to_string(track) + ", of "),
                      0u)
                << run.faultReason << "\n"
                << run.log;
            const std::map<std::string, std::string> after = folderFiles(fs::path(root) / "site");
            EXPECT_TRUE(before == after);
        }
}

}  // namespace camera_alignment_job_test
