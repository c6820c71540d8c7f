#include "network/jobs/photo_matching_job.h"
#include "foundation/abort_at_report_test_util.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/images/image_files.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/records/sensor.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/point_cloud_parts.h"
#include "document/workspace.h"
#include "foundation/imageio/blank_png_test_util.h"
#include "foundation/progress.h"
#include "network/jobs/job_cache.h"
#include "network/jobs/record_streams.h"
#include "processing/features/keypoint_detection.h"
#include "processing/features/keypoints.h"
#include "project/unpacked_project.h"
#include "tasks/task_project.h"

namespace photo_matching_job_test {

namespace fs = std::filesystem;
using namespace network::jobs;

// An abort at one report that also keeps the percent of every report.
struct RecordingAbort : AbortAtReport {
    using AbortAtReport::AbortAtReport;
    void progress(double percent) override {
        percents.push_back(percent);
        AbortAtReport::progress(percent);
    }
    std::vector<double> percents;
};

// Photo position p of the list (the camera key here) gets kKeypoints keypoints whose red byte is
// 10 p + k, so that a track of keypoint k over several photos has a known mean colour.
constexpr int kKeypoints = 30;

// The stand-ins: detection from the camera key, matching keypoint k to keypoint k in every pair
// with at least minMatches of them (or to a keypoint shifted by the pair), and a verification that rejects
// the matches of every fifth keypoint (1, 6, 11, ...).
struct FakeServices {
    int verifyCalls = 0;
    bool varied = false;  // pair-dependent matches in place of keypoint k to keypoint k
    int unreadable = -1;  // the camera key whose photo cannot be loaded

    PhotoMatchingServices services() {
        PhotoMatchingServices s;
        s.detect = [this](const DetectionSettings&, const std::shared_ptr<Camera>& camera, Keypoints& all,
                          Keypoints& reduced) {
            const int p = camera->key();
            if (p == unreadable)
                return false;
            for (Keypoints* set : {&all, &reduced}) {
                set->descriptorSize = 2;
                set->imageWidth = 100;
                set->imageHeight = 80;
                const int count = set == &all ? kKeypoints : kKeypoints - 5;
                for (int k = 0; k < count; ++k) {
                    KeypointRecord record;
                    record.x = static_cast<float>(3 * k + 1);
                    record.y = static_cast<float>(2 * k + p + 1);
                    record.red = static_cast<std::uint8_t>(10 * p + k);
                    record.green = static_cast<std::uint8_t>(p);
                    record.blue = static_cast<std::uint8_t>(200 - k);
                    set->points.push_back(record);
                    set->descriptors.push_back(static_cast<std::uint8_t>(k));
                    set->descriptors.push_back(static_cast<std::uint8_t>(p));
                }
            }
            return true;
        };
        s.match = [this](const PhotoMatcher&, const KeypointsList& sets, const CameraPairs& pairs,
                         KeypointMatches& out, std::uint64_t minMatches, ProgressCallback*) {
            for (const CameraPair& pair : pairs) {
                const auto& a = sets[static_cast<std::size_t>(pair.first)];
                const auto& b = sets[static_cast<std::size_t>(pair.second)];
                if (!a || !b)
                    continue;
                const std::uint64_t n = std::min(a->size(), b->size());
                if (n < std::max<std::uint64_t>(minMatches, 1))
                    continue;
                const std::uint64_t offset = out.matches.size();
                for (std::uint64_t k = 0; k < n; ++k) {
                    const auto first = static_cast<std::int32_t>(k);
                    if (!varied)
                        out.matches.push_back({first, first});
                    else if (pair.second - pair.first == 1 && (k + 2 * pair.first) % 5 != 0)
                        out.matches.push_back(
                            {first, static_cast<std::int32_t>((k + pair.second - pair.first) % n)});
                }
                if (out.matches.size() > offset)
                    out.pairs.push_back({pair.first, pair.second, offset, out.matches.size() - offset});
            }
            return true;
        };
        s.verify = [this](const PhotoMatcher&, const CameraList&, const KeypointsList&,
                          KeypointMatches& matches, ProgressCallback*) {
            ++verifyCalls;
            for (KeypointMatch& match : matches.matches)
                if (match.first % 5 == 1)
                    match = {~match.first, ~match.second};
            return true;
        };
        return s;
    }
};

std::string fileBytes(const std::string& path);

// The log without the lines of opening the project.
std::string jobLines(const std::string& log) {
    std::string out;
    std::size_t at = 0;
    while (at < log.size()) {
        const std::size_t end = std::min(log.find('\n', at), log.size() - 1) + 1;
        const std::string line = log.substr(at, end - at);
        if (line.rfind("opened project in ", 0) != 0 && line.rfind("loading chunk: ", 0) != 0)
            out += line;
        at = end;
    }
    return out;
}

struct Declared {
    std::string name;
    std::int32_t size;
    double duration;
    bool operator==(const Declared& o) const {
        return name == o.name && size == o.size && duration == o.duration;
    }
};

std::ostream& operator<<(std::ostream& out, const Declared& d) {
    return out << d.name << " " << d.size << " " << d.duration;
}

class PhotoMatchingJob : public TempFolderTest {
protected:
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
        root_ = (dir_ / "root").string();
        fs::create_directories(root_ + "/p");
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }

    // A project "p/project.lkx" of one chunk whose frame holds photos cameras (keys 0 ..), one
    // sensor of 100 x 80 pixels unless given.
    void saveProject(int photos, std::int64_t width = 100, std::int64_t height = 80) {
        const auto workspace = Workspace::create();
        const auto chunk = workspace->createChunk();
        const auto sensor = chunk->frameBase()->addSensorWithKey(0);
        sensor->setResolution(width, height);
        for (int key = 0; key < photos; ++key) {
            const auto base = chunk->frameBase()->addCameraWithKey(key);
            base->setSensor(sensor);
            auto photo = std::make_shared<Photo>();
            photo->setPath(root_ + "/photo" + std::to_string(key) + ".jpg");
            chunk->frame()->createCamera(base)->setPhoto(photo);
        }
        chunkKey_ = chunk->key();
        frameKey_ = chunk->frame()->key();
        TaskSaveProject save;
        save.path = root_ + "/p/project.lkx";
        testing::internal::CaptureStdout();
        ASSERT_TRUE(save.applyToDocument(workspace, nullptr)) << testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStdout();
    }

    std::string folder() const {
        return root_ + "/p/.cache/" + std::to_string(chunkKey_) + "/" + std::to_string(frameKey_) + "/match";
    }

    // One subtask; returns its result, and its log and declarations through the members.
    bool runSubtask(const std::string& stage, std::uint64_t index, ProgressCallback* progress = nullptr) {
        auto params = std::make_shared<NetworkJobParams>();
        TaskMatchPhotos task = settings;
        task.network_distribute = true;
        TaskParams taskParams;
        task.encodeParams(taskParams);
        params->setTask("MatchPhotos", taskParams);
        params->setPath("p/project.lkx");
        params->setChunk(chunkKey_);
        params->setFrame(frameKey_);
        params->setSubtask(stage, {}, index, 1);
        const auto job = std::dynamic_pointer_cast<JobMatchPhotos>(createNetworkJob(params, root_));
        EXPECT_TRUE(job);
        if (!job)
            return false;
        job->setServices(fakes.services());
        testing::internal::CaptureStdout();
        bool ok = false;
        try {
            ok = job->run(progress);
        } catch (...) {
            log = testing::internal::GetCapturedStdout();
            throw;
        }
        log = testing::internal::GetCapturedStdout();
        declared = params->subtasks();
        lastParams = params;
        return ok;
    }

    // The whole job as the server runs it: the first run, then every declared stage, its
    // subtasks one after another. Returns the declarations in order; stops at a failure.
    std::vector<Declared> runJob() {
        std::vector<Declared> sequence;
        std::vector<SubtaskSpec> pending;
        EXPECT_TRUE(runSubtask("", 0)) << log;
        pending = declared;
        fullLog = log;
        while (!pending.empty()) {
            const SubtaskSpec spec = pending.front();
            pending.erase(pending.begin());
            sequence.push_back({spec.name, spec.size, spec.duration});
            for (std::int32_t i = 0; i < spec.size; ++i) {
                if (!runSubtask(spec.name, static_cast<std::uint64_t>(i))) {
                    ADD_FAILURE() << spec.name << " " << i << "\n" << log;
                    return sequence;
                }
                fullLog += log;
                pending.insert(pending.end(), declared.begin(), declared.end());
            }
        }
        return sequence;
    }

    std::shared_ptr<PointCloud> savedCloud() {
        const auto workspace = Workspace::create();
        testing::internal::CaptureStdout();
        const bool opened = workspace->open(root_ + "/p/project.lkx");
        testing::internal::GetCapturedStdout();
        if (!opened)
            return nullptr;
        workspace_ = workspace;
        const auto chunk = workspace->chunkByKey(chunkKey_);
        const auto frame = chunk ? chunk->frameByKey(frameKey_) : nullptr;
        return frame ? frame->pointCloud() : nullptr;
    }

    std::shared_ptr<DocumentStore> previous_;
    std::shared_ptr<Workspace> workspace_;
    std::string root_;
    std::int32_t chunkKey_ = 0;
    std::int32_t frameKey_ = 0;
    TaskMatchPhotos settings;
    FakeServices fakes;
    std::string log;
    std::string fullLog;
    std::vector<SubtaskSpec> declared;
    std::shared_ptr<NetworkJobParams> lastParams;
};

TEST_F(PhotoMatchingJob, StagesAndDurationsFollowThePairSelection) {
    saveProject(3);
    using D = Declared;
    const std::vector<std::tuple<int, std::vector<Declared>, std::size_t>> cases = {
        {0, {D{"detect", 1, 40}, D{"match", 1, 60}, D{"finalize", 1, 0}, D{"cleanup", 1, 1}}, kKeypoints},
        {1,
         {D{"detect", 1, 30}, D{"prematch", 1, 30}, D{"select", 1, 40}, D{"match", 1, 95},
          D{"finalize", 1, 5}, D{"cleanup", 1, 1}},
         kKeypoints},
        {2,
         {D{"detect", 1, 30}, D{"prematch", 1, 30}, D{"select", 1, 40}, D{"match", 1, 95},
          D{"finalize", 1, 5}, D{"cleanup", 1, 1}},
         kKeypoints},
        {3, {D{"detect", 1, 40}, D{"match", 1, 60}, D{"finalize", 1, 0}, D{"cleanup", 1, 1}}, kKeypoints},
    };
    settings.filter_matches = false;
    settings.tiepoint_limit = 0;
    for (const auto& [mode, expected, tracks] : cases) {
        settings.select_pairs = mode;
        EXPECT_EQ(runJob(), expected) << "select_pairs " << mode;
        const auto cloud = savedCloud();
        ASSERT_TRUE(cloud) << mode;
        EXPECT_EQ(cloud->tracks() ? cloud->tracks()->records().size() : 0u, tracks) << mode;
        EXPECT_EQ(cloud->meta()->value("match/match_select_pairs", ""), std::to_string(mode));
        // Cleanup removes the job folder and the levels above it it leaves empty.
        EXPECT_FALSE(fs::exists(folder())) << mode;
        EXPECT_FALSE(fs::exists(fs::path(folder()).parent_path().parent_path().parent_path())) << mode;
    }
    // A mode the task does not have is refused before any stage, as the batch's fault: every
    // node would refuse it alike.
    settings.select_pairs = 5;
    EXPECT_FALSE(runSubtask("", 0)) << log;
    EXPECT_TRUE(declared.empty());
    EXPECT_TRUE(lastParams->batchFault()) << log;
    EXPECT_NE(log.find("MatchPhotos: Parameter \"select_pairs\" refused: 5 is above 3\n"), std::string::npos)
        << log;
}

TEST_F(PhotoMatchingJob, FinalizeAveragesKeypointColoursAndWritesTheSettings) {
    saveProject(3);
    settings.filter_matches = false;
    settings.tiepoint_limit = 0;
    settings.downscale = 2;
    settings.keypoint_limit = 5000;
    settings.filter_mask = true;
    runJob();
    EXPECT_NE(fullLog.find("generated 30 tie points, 3 average projections"), std::string::npos) << fullLog;
    const auto cloud = savedCloud();
    ASSERT_TRUE(cloud && cloud->tracks());
    const auto& tracks = cloud->tracks()->records();
    ASSERT_EQ(tracks.size(), static_cast<std::size_t>(kKeypoints));
    // Track k joins keypoint k of photos 0, 1 and 2: red (k + 10 k + 20 + 3 k) / 3, green 1.
    for (int k = 0; k < kKeypoints; ++k) {
        EXPECT_EQ(tracks[k].red, k + 10) << k;
        EXPECT_EQ(tracks[k].green, 1) << k;
        EXPECT_EQ(tracks[k].blue, 200 - k) << k;
    }
    const std::map<std::string, std::string> meta = {
        {"match/match_downscale", "2"},      {"match/match_select_pairs", "0"},
        {"match/match_filter_mask", "1"},    {"match/match_point_limit", "5000"},
        {"match/match_tiepoint_limit", "0"},
    };
    for (const auto& [key, value] : meta)
        EXPECT_EQ(cloud->meta()->value(key, ""), value) << key;
    const auto camera = workspace_->chunkByKey(chunkKey_)->frameByKey(frameKey_)->camerasByKeys({1});
    ASSERT_EQ(camera.size(), 1u);
    const auto projections = cloud->projections(camera[0]);
    ASSERT_TRUE(projections);
    ASSERT_EQ(projections->records().size(), static_cast<std::size_t>(kKeypoints));
    EXPECT_EQ(projections->records()[4].x, 13.0f);
    EXPECT_EQ(projections->records()[4].y, 10.0f);
    EXPECT_EQ(projections->records()[4].track, 4u);
}

// The local task verifies pairs by filter_matches; the prematching and matching stages must too.
TEST_F(PhotoMatchingJob, VerificationFollowsTheFilterSetting) {
    saveProject(3);
    settings.tiepoint_limit = 0;
    settings.select_pairs = TaskMatchPhotos::AllPairsPreselected;
    for (const bool filter : {true, false}) {
        settings.filter_matches = filter;
        fakes.verifyCalls = 0;
        runJob();
        // Once in prematching, once in matching; the rejected keypoints form no tracks.
        EXPECT_EQ(fakes.verifyCalls, filter ? 2 : 0);
        const auto cloud = savedCloud();
        ASSERT_TRUE(cloud && cloud->tracks());
        EXPECT_EQ(cloud->tracks()->records().size(), filter ? 24u : 30u) << filter;
    }
}

TEST_F(PhotoMatchingJob, AFrameOfOnePhotoGetsOneDetectionGroupAndNoMatching) {
    saveProject(1);
    EXPECT_TRUE(runSubtask("", 0)) << log;
    EXPECT_NE(log.find("scheduled 1 keypoint detection groups\n"), std::string::npos) << log;
    EXPECT_NE(log.find("scheduled 0 keypoint matching groups\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("groups:"), std::string::npos) << log;
    ASSERT_EQ(declared.size(), 3u);
    EXPECT_EQ(declared[1].name, "match");
    EXPECT_EQ(declared[1].size, 0);
    // The first run made the folder tree; an explicit "initialize" makes none.
    EXPECT_TRUE(fs::exists(folder() + "/points.grp"));
    fs::remove_all(root_ + "/p/.cache");
    EXPECT_FALSE(runSubtask("initialize", 0));
    EXPECT_NE(log.find("can't save keypoint partition: " + folder() + "/points.grp"), std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(root_ + "/p/.cache"));
    EXPECT_FALSE(runSubtask("nonsense", 0));
    EXPECT_EQ(jobLines(log), "");
}

TEST_F(PhotoMatchingJob, DetectionGroupsDealPhotosRoundRobin) {
    saveProject(45);
    ASSERT_TRUE(runSubtask("", 0)) << log;
    ASSERT_TRUE(runSubtask("detect", 1)) << log;
    std::string expected;
    for (int photo = 2; photo <= 44; photo += 3)
        expected += "photo " + std::to_string(photo) + ": 30 points\n";
    EXPECT_EQ(jobLines(log).substr(0, expected.size()), expected);
    Keypoints keypoints;
    ASSERT_TRUE(loadKeypointsFile(folder() + "/points1.dat", 2, keypoints));
    EXPECT_EQ(keypoints.points[0].green, 7);  // entry 2 of group 1 is position 7
    ASSERT_TRUE(loadKeypointsFile(folder() + "/points1a.dat", 2, keypoints));
    EXPECT_EQ(keypoints.size(), kKeypoints - 5u);
}

// A photo that no node can read is left out as the local run leaves it out: detection goes on
// with an empty record for it and names it, with its reason, for the batch's status. One whose
// file reads now failed on this node only: the node's failure.
TEST_F(PhotoMatchingJob, APhotoNoNodeCanReadIsLeftOutAndNamedAndAPassingFailureIsTheNodes) {
    saveProject(3);
    ASSERT_TRUE(runSubtask("", 0)) << log;
    ASSERT_TRUE(runSubtask("detect", 0)) << log;
    EXPECT_TRUE(lastParams->photosLeftOut().empty());
    fakes.unreadable = 0;
    ASSERT_TRUE(runSubtask("detect", 0)) << log;
    const std::string line = "can't load photo 1: " + root_ + "/photo0.jpg";
    EXPECT_FALSE(lastParams->batchFault()) << log;
    EXPECT_EQ(lastParams->photosLeftOut(), std::vector<std::string>{line + " (no such file)"});
    EXPECT_NE(log.find(line + " (no such file)\n"), std::string::npos) << log;
    Keypoints keypoints;
    ASSERT_TRUE(loadKeypointsFile(folder() + "/points0.dat", 0, keypoints));
    EXPECT_EQ(keypoints.size(), 0u);
    ASSERT_TRUE(loadKeypointsFile(folder() + "/points0.dat", 1, keypoints));
    EXPECT_GT(keypoints.size(), 0u);
    // A photo whose file reads failed on this node only (memory, say): the node's failure.
    image<unsigned char> grey(64, 48, 1);
    for (std::size_t i = 0; i < 64 * 48; ++i)
        grey.data[i] = static_cast<unsigned char>(i * 7);
    ASSERT_TRUE(saveImage(root_ + "/photo0.jpg", grey));
    EXPECT_FALSE(runSubtask("detect", 0)) << log;
    EXPECT_FALSE(lastParams->batchFault()) << log;
    EXPECT_TRUE(lastParams->photosLeftOut().empty());
    EXPECT_NE(log.find(line + "\n"), std::string::npos) << log;
    // A file whose header reads and whose data stops part-way fails alike on every node: left
    // out, with its reason.
    fs::resize_file(root_ + "/photo0.jpg", fs::file_size(root_ + "/photo0.jpg") / 2);
    ASSERT_TRUE(runSubtask("detect", 0)) << log;
    ASSERT_EQ(lastParams->photosLeftOut().size(), 1u);
    EXPECT_EQ(lastParams->photosLeftOut()[0].rfind(line + " (image data ", 0), 0u)
        << lastParams->photosLeftOut()[0];
    // A valid file of more pixels than an image may have is decoded on no node: left out alike.
    {
        std::ofstream out(root_ + "/photo0.jpg", std::ios::binary | std::ios::trunc);
        out << blank_png::blankPng(32769, 32768);
    }
    ASSERT_TRUE(runSubtask("detect", 0)) << log;
    ASSERT_EQ(lastParams->photosLeftOut().size(), 1u);
    EXPECT_EQ(lastParams->photosLeftOut()[0],
              line + " (32769 x 32768 pixels, more than the 1073741824 an image may have)");
}

// With the photos left out no tie point is left: finalize fails as the local run does, as the
// batch's fault, and the frame keeps the cloud it had. Before, the frame got an empty cloud.
TEST_F(PhotoMatchingJob, AFinalizeWithoutATiePointKeepsTheFramesCloud) {
    saveProject(2);
    settings.filter_matches = false;
    runJob();
    const auto before = savedCloud();
    ASSERT_TRUE(before && before->trackCount() > 0);
    fakes.unreadable = 0;
    ASSERT_TRUE(runSubtask("", 0)) << log;
    ASSERT_TRUE(runSubtask("detect", 0)) << log;
    EXPECT_EQ(lastParams->photosLeftOut().size(), 1u);
    ASSERT_TRUE(runSubtask("match", 0)) << log;
    EXPECT_FALSE(runSubtask("finalize", 0)) << log;
    EXPECT_TRUE(lastParams->batchFault());
    EXPECT_EQ(lastParams->batchFaultReason(), "no matching pairs found");
    const auto after = savedCloud();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->trackCount(), before->trackCount());
}

// A tie-point limit below the cells of a photo keeps up to that many tracks a photo; where the
// thinning keeps none (a sensor of one pixel puts every projection outside its grid), finalize
// fails as without a tie point and the frame keeps its cloud.
TEST_F(PhotoMatchingJob, AFinalizeWhoseThinningKeepsNoTiePointKeepsTheFramesCloud) {
    saveProject(2);
    settings.filter_matches = false;
    settings.tiepoint_limit = 1;
    runJob();
    const auto thinned = savedCloud();
    ASSERT_TRUE(thinned);
    EXPECT_EQ(thinned->trackCount(), 1u) << fullLog;

    saveProject(2, 1, 1);
    settings.tiepoint_limit = 0;
    runJob();
    const auto before = savedCloud();
    ASSERT_TRUE(before && before->trackCount() > 0);
    settings.tiepoint_limit = 1000;
    ASSERT_TRUE(runSubtask("", 0)) << log;
    ASSERT_TRUE(runSubtask("detect", 0)) << log;
    ASSERT_TRUE(runSubtask("match", 0)) << log;
    EXPECT_FALSE(runSubtask("finalize", 0)) << log;
    EXPECT_NE(log.find("selected 0 tracks out of "), std::string::npos) << log;
    EXPECT_TRUE(lastParams->batchFault());
    EXPECT_EQ(lastParams->batchFaultReason(), "no matching pairs found");
    const auto after = savedCloud();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->trackCount(), before->trackCount());
}

// The stages that read every group's matches, select and finalize, hear an abort at each of their
// reports, make none after it and write nothing: the project and the cache are as they were. A
// finalize makes a report per group of matches and per photo. Before, neither stage took a
// progress at all, so an abort of a large match went unheard until the tie points were written.
TEST_F(PhotoMatchingJob, SelectAndFinalizeStopAtTheReportThatAbortsThemAndWriteNothing) {
    const auto files = [this] {
        std::map<std::string, std::string> all;
        for (const auto& entry : fs::recursive_directory_iterator(root_))
            if (entry.is_regular_file())
                all[entry.path().string()] = fileBytes(entry.path().string());
        return all;
    };
    for (const int selection : {int(TaskMatchPhotos::AllPairs), int(TaskMatchPhotos::AllPairsPreselected)}) {
        SCOPED_TRACE(selection);
        saveProject(3);
        settings.filter_matches = false;
        settings.select_pairs = selection;
        std::vector<SubtaskSpec> pending;
        ASSERT_TRUE(runSubtask("", 0)) << log;
        pending = declared;
        std::set<std::string> swept;
        while (!pending.empty()) {
            const SubtaskSpec spec = pending.front();
            pending.erase(pending.begin());
            if (spec.name == "select" || spec.name == "finalize") {
                swept.insert(spec.name);
                const std::map<std::string, std::string> before = files();
                std::size_t at = 1;
                std::vector<double> percents;  // of the run that went through
                for (;; ++at) {
                    SCOPED_TRACE(spec.name + " aborted at report " + std::to_string(at));
                    RecordingAbort abort(at);
                    bool threw = false;
                    try {
                        EXPECT_TRUE(runSubtask(spec.name, 0, &abort)) << log;
                    } catch (const aborted&) {
                        threw = true;
                    }
                    if (!threw) {
                        EXPECT_EQ(abort.reports, at - 1);
                        percents = abort.percents;
                        break;
                    }
                    EXPECT_EQ(abort.reports, at) << "reports made after the abort";
                    ASSERT_TRUE(files() == before) << "a file was written after the abort";
                    ASSERT_LT(at, 100u);
                }
                // The last abort was at the last report; a finalize reports for its one group of
                // matches, after the tracks, for each of the three photos and before it writes.
                EXPECT_GE(at - 1, spec.name == "finalize" ? 6u : 2u);
                // The tracks take the finalize's range from 40 to 50 %, and report inside it.
                if (spec.name == "finalize") {
                    EXPECT_TRUE(std::any_of(percents.begin(), percents.end(), [](double p) {
                        return p > 40 && p < 50;
                    })) << "no report while the tracks were built";
                }
            } else {
                for (std::int32_t i = 0; i < spec.size; ++i)
                    ASSERT_TRUE(runSubtask(spec.name, static_cast<std::uint64_t>(i))) << spec.name << "\n"
                                                                                      << log;
            }
            pending.insert(pending.end(), declared.begin(), declared.end());
        }
        EXPECT_EQ(swept.size(), selection == int(TaskMatchPhotos::AllPairs) ? 1u : 2u);
        const auto cloud = savedCloud();
        ASSERT_TRUE(cloud);
        EXPECT_EQ(cloud->trackCount(), std::uint64_t(kKeypoints));
    }
}

TEST_F(PhotoMatchingJob, AMissingKeypointFileFailsMatchingAndFinalize) {
    saveProject(45);
    settings.filter_matches = false;
    ASSERT_TRUE(runSubtask("", 0)) << log;
    for (std::uint64_t g = 0; g < 3; ++g)
        ASSERT_TRUE(runSubtask("detect", g)) << log;
    ASSERT_TRUE(runSubtask("match", 0)) << log;
    fs::remove(folder() + "/points1.dat");
    for (const std::string stage : {"match", "finalize"}) {
        EXPECT_FALSE(runSubtask(stage, 0)) << stage;
        EXPECT_NE(log.find("can't load keypoints: " + folder() + "/points1.dat\n"), std::string::npos)
            << stage << "\n"
            << log;
    }
}

// Cache files on shared storage may be stale or damaged: positions and keypoint indices they
// carry must fit the frame before any stage uses them as indices.
TEST_F(PhotoMatchingJob, CacheFilesWhoseIndicesDoNotFitTheFrameAreRefused) {
    saveProject(3);
    settings.filter_matches = false;
    struct Case {
        const char* name;
        std::string stage;
        void (*damage)(const std::string& folder);
        const char* message;
    };
    const Case cases[] = {
        {"position beyond the photos", "detect",
         [](const std::string& f) {
             writeGroupPartition(std::vector<IndexGroup>{{0, 3}}, f + "/points.grp");
         },
         "can't load keypoint partition: "},
        {"negative position", "match",
         [](const std::string& f) {
             writeGroupPartition(std::vector<IndexGroup>{{0, -1, 2}}, f + "/points.grp");
         },
         "can't load keypoint partition: "},
        {"a photo in two groups", "match",
         [](const std::string& f) {
             writeGroupPartition(std::vector<IndexGroup>{{0, 1, 2}, {1}}, f + "/points.grp");
         },
         "can't load keypoint partition: "},
        {"pair beyond the photos", "match",
         [](const std::string& f) {
             writeGroupPartition(std::vector<PairGroup>{{{0, 1}, {1, 3}}}, f + "/match.grp");
         },
         "can't load pair partition: "},
        {"keypoint index beyond the set", "finalize",
         [](const std::string& f) {
             KeypointMatches matches;
             matches.pairs.push_back({0, 1, 0, 2});
             matches.matches = {{0, 0}, {kKeypoints, 1}};
             writeMatchesFile(matches, f + "/matches0.dat");
         },
         "can't load matches: "},
        {"huge keypoint index", "finalize",
         [](const std::string& f) {
             KeypointMatches matches;
             matches.pairs.push_back({1, 2, 0, 1});
             matches.matches = {{0x7fffffff, 1}};
             writeMatchesFile(matches, f + "/matches0.dat");
         },
         "can't load matches: "},
        {"pair photo beyond the photos", "finalize",
         [](const std::string& f) {
             KeypointMatches matches;
             matches.pairs.push_back({1, 3, 0, 1});
             matches.matches = {{0, 0}};
             writeMatchesFile(matches, f + "/matches0.dat");
         },
         "can't load matches: "},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(runSubtask("", 0)) << log;
        ASSERT_TRUE(runSubtask("detect", 0)) << log;
        ASSERT_TRUE(runSubtask("match", 0)) << log;
        c.damage(folder());
        EXPECT_FALSE(runSubtask(c.stage, 0)) << c.name;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.name << "\n" << log;
    }
    // The last index that fits still passes.
    ASSERT_TRUE(runSubtask("", 0)) << log;
    ASSERT_TRUE(runSubtask("detect", 0)) << log;
    KeypointMatches matches;
    matches.pairs.push_back({0, 1, 0, 2});
    matches.matches = {{kKeypoints - 1, kKeypoints - 1}, {~(kKeypoints + 5), 0}};
    ASSERT_TRUE(writeMatchesFile(matches, folder() + "/matches0.dat"));
    EXPECT_TRUE(runSubtask("finalize", 0)) << log;
}

TEST_F(PhotoMatchingJob, CleanupRemovesOnlyTheMatchingFolder) {
    saveProject(2);
    ASSERT_TRUE(runSubtask("", 0)) << log;
    const fs::path frameFolder = fs::path(folder()).parent_path();
    fs::create_directories(frameFolder / "dense");
    fs::create_directories(frameFolder.parent_path() / "align");
    std::ofstream(frameFolder / "dense" / "keep.dat") << "x";
    EXPECT_TRUE(runSubtask("cleanup", 0));
    EXPECT_FALSE(fs::exists(folder()));
    EXPECT_TRUE(fs::exists(frameFolder / "dense" / "keep.dat"));
    EXPECT_TRUE(fs::exists(frameFolder.parent_path() / "align"));
}

// Distributed over several detection and matching groups, the tie points are those the matcher
// builds from all pairs in one go, as the local task does.
TEST_F(PhotoMatchingJob, StagedTiePointsAreThoseOfOneMatchingRun) {
    saveProject(25);
    settings.filter_matches = false;
    settings.tiepoint_limit = 0;
    // Matches between near photos only, shifted and thinned by the pair, so that tracks join and
    // break across the groups.
    fakes.varied = true;
    runJob();
    EXPECT_NE(fullLog.find("scheduled 2 keypoint detection groups"), std::string::npos);
    EXPECT_NE(fullLog.find("scheduled 4 keypoint matching groups"), std::string::npos);
    const auto staged = savedCloud();
    ASSERT_TRUE(staged && staged->tracks());

    const auto frame = workspace_->chunkByKey(chunkKey_)->frameByKey(frameKey_);
    const CameraList cameras = frame->camerasByKeys(frame->enabledCameraKeys());
    PhotoMatchingServices services = fakes.services();
    KeypointsList full, reduced;
    for (const auto& camera : cameras) {
        full.push_back(std::make_shared<Keypoints>());
        reduced.push_back(std::make_shared<Keypoints>());
        services.detect(DetectionSettings(), camera, *full.back(), *reduced.back());
    }
    CameraPairs pairs;
    PhotoMatcher::selectAllPairs(cameras, pairs);
    KeypointMatches matches;
    const PhotoMatcher matcher;
    services.match(matcher, full, pairs, matches, 0, nullptr);
    const auto whole = std::make_shared<PointCloud>();
    testing::internal::CaptureStdout();
    matcher.buildPointCloud(cameras, frame, full, {&matches}, whole);
    whole->cleanup();
    testing::internal::GetCapturedStdout();

    const auto& a = staged->tracks()->records();
    const auto& b = whole->tracks()->records();
    ASSERT_GT(b.size(), 100u);
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(b[0])), 0);
    ASSERT_EQ(staged->cameraKeys(), whole->cameraKeys());
    for (const std::int32_t key : whole->cameraKeys()) {
        const auto& p = staged->projections(key)->records();
        const auto& q = whole->projections(key)->records();
        ASSERT_EQ(p.size(), q.size()) << key;
        EXPECT_EQ(std::memcmp(p.data(), q.data(), p.size() * sizeof(q[0])), 0) << key;
    }
}

std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(PhotoMatchingJob, MatchingFilesAreTheSameAtAnyThreadCount) {
    saveProject(45);
    settings.filter_matches = false;
    ASSERT_TRUE(runSubtask("", 0)) << log;
    for (std::uint64_t g = 0; g < 3; ++g)
        ASSERT_TRUE(runSubtask("detect", g)) << log;
    const int threads = omp_get_max_threads();
    std::vector<std::string> results;
    for (const int n : {1, 4}) {
        omp_set_num_threads(n);
        const bool ok = runSubtask("match", 3);
        omp_set_num_threads(threads);
        ASSERT_TRUE(ok) << log;
        results.push_back(fileBytes(folder() + "/matches3.dat"));
    }
    EXPECT_GT(results[0].size(), 8u);
    EXPECT_EQ(results[0], results[1]);
}

}  // namespace photo_matching_job_test
