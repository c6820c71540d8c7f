// The staged dense cloud job run as the queue runs it: every declared stage after the one that
// declared it, each item on a job object of its own. Made-up depth-map and point services show
// what the stages decide: the stage sequence and durations, the settings, the cache files, what
// the frame holds at the end and what each failure prints.

#include "network/jobs/dense_cloud_job.h"
#include "foundation/abort_at_report_test_util.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "document/chunk.h"
#include "document/document_store.h"
#include "document/frame.h"
#include "document/image_operations/depth_image.h"
#include "document/images/file_transaction.h"
#include "document/images/image_files.h"
#include "document/images/stored_images.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/oc3_file.h"
#include "document/records/camera.h"
#include "document/temp_folder_test_util.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"
#include "project/unpacked_project.h"
#include "tasks/task_build_dense_cloud.h"
#include "tasks/task_project.h"

namespace dense_cloud_job_test {

namespace fs = std::filesystem;
using network::jobs::CameraVolumes;
using network::jobs::DenseCloudServices;
using network::jobs::JobBuildDenseCloud;

// The size test comes first because text.size() - end.size() is unsigned and would wrap for a text
// shorter than the ending. An empty ending matches every text.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Places a camera on the x axis without turning it: ones on the diagonal and the position in the
// last column, so cameraAt(2) stands at x = 2.
matrix4d cameraAt(double x) {
    matrix4d m;
    m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = 1;
    m(0, 3) = x;
    return m;
}

// What the fake's unfiltered map holds, read back from its samples: "unfiltered <key>", with
// " again" where it was made with the stamp set.
std::string unfilteredStamp(const DepthMap& map) {
    // The decoded image is owned here and freed on return. The size test below it keeps data[0]
    // from being read out of an image without samples.
    const std::unique_ptr<image<float>> depth(map.decodeImage());
    if (!depth || depth->width * depth->height == 0)
        return "undecodable";
    // Every sample of a made-up map has the same value, so the first one tells all. A value of 7
    // reads as "unfiltered 7" and 1007 as "unfiltered 7 again", which works as long as camera keys
    // stay below 1000.
    const int value = static_cast<int>(depth->data[0]);
    return "unfiltered " + std::to_string(value % 1000) + (value >= 1000 ? " again" : "");
}

// Depth maps, volumes and points made up from the camera keys; nothing is reconstructed. Each
// region's cloud file holds one root point per camera of the region and a child node of its own.
class FakeDenseServices : public DenseCloudServices {
public:
    // How many regions splitVolume hands out, and so how many region clouds the job has to make
    // and join. Zero makes "initializeDenseCloud" fail.
    std::size_t regionCount = 2;
    // The colour image of this camera ends so.
    std::int32_t failingCamera = -1;
    // Has an effect for failingCamera alone. Its default of -1 matches no camera, since
    // saveProject numbers them from 0.
    ColorImage failing = ColorImage::Written;
    // Overwritten both when cameras are selected and when maps are reconstructed, so a test has to
    // read it right after the stage it asks about.
    DepthMapSettings lastSettings;
    // Grows over all stages and jobs that share this object. A test that counts the cameras of one
    // stage has to clear it first.
    std::vector<std::int32_t> filtered;  // keys, in the order filtered
    // Reads "decoding", "filtering <key>" or nothing. It is set before the reports and cleared
    // after them, so a progress callback can look here to learn which step called it.
    std::string reporting;               // where the services' reports come from now
    // Told apart in every map and point it makes, so that one batch's products differ from another's.
    std::string stamp;

    // Gives each camera one pair with the next key, so camera 4 is paired with 5. The last
    // camera's partner does not exist, which does no harm because reconstructDepthMaps reads only
    // item.key.
    bool selectDepthCameras(const DepthMapSettings& settings, const std::shared_ptr<Frame>&,
                            const std::set<std::int32_t>& keys, std::vector<DepthWorkItem>& items) override {
        lastSettings = settings;
        items.clear();
        for (const std::int32_t key : keys) {
            DepthWorkItem item;
            item.key = key;
            StereoPair pair;
            pair.firstKey = key;
            pair.secondKey = key + 1;
            item.pairs.push_back(pair);
            items.push_back(item);
        }
        return true;
    }
    // Makes one 40 by 30 map per work item and reports no progress. Keys without an item get no
    // map, so the result shows exactly which cameras the stage asked for.
    std::shared_ptr<DepthMaps> reconstructDepthMaps(const DepthMapSettings& settings,
                                                    const std::shared_ptr<Frame>&,
                                                    const std::vector<DepthWorkItem>& items,
                                                    ProgressCallback*) override {
        lastSettings = settings;
        const auto maps = DepthMaps::create();
        for (const DepthWorkItem& item : items) {
            auto map = std::make_shared<DepthMap>();
            // A real map: a project's depth file that is no OpenEXR is refused as damaged. Its
            // samples carry the camera and whether the stamp was set.
            image<float> depth(40, 30, 1);
            // Camera 7 gets samples of 7, or 1007 when a stamp is set. unfilteredStamp undoes this
            // sum, so both sides have to change together.
            std::fill(depth.data, depth.data + 40 * 30,
                      static_cast<float>(item.key + (stamp.empty() ? 0 : 1000)));
            map->setImage(&depth);
            map->calibration.width = 40;
            map->calibration.height = 30;
            // A focal length of its own for each camera, 57 for camera 7, lets a test see whether
            // a calibration came back with the right map.
            map->calibration.fx = map->calibration.fy = 50.0 + item.key;
            maps->setDepthMap(item.key, map);
        }
        return maps;
    }
    // Gives a volume to every camera that has a depth map and to no other, so a map lost on the
    // way also drops out of the regions' camera sets.
    bool selectDenseCameras(DenseCloudBuilder& builder, const Frame&, const DepthMaps* depthMaps,
                            CameraVolumes& volumes, ProgressCallback*) override {
        for (const std::int32_t key : depthMaps->cameraKeys()) {
            CameraVolume volume;
            volume.maxDepth = static_cast<float>(key);
            volumes[static_cast<std::uint32_t>(key)] = volume;
        }
        // The job passes this value on to later stages as their "resolution" parameter. It is the
        // r0.5 in the traces and the "0.5" in the finished cloud's metadata.
        builder.setResolution(0.5);
        return true;
    }
    void splitVolume(DenseCloudBuilder& builder, const Frame&, std::vector<Region>& regions) override {
        // All regions are copies of the builder's whole region. Only their number and index tell
        // them apart, which is enough because the points are made from the index and not from the
        // box.
        regions.assign(regionCount, builder.region);
    }
    std::set<std::int32_t> camerasForRegion(const DenseCloudBuilder& builder, const Frame&,
                                            const Region&) override {
        // Takes the cameras from the builder's volumes and ignores the region, so every region
        // sees the same cameras and its root node gets the same number of points.
        std::set<std::int32_t> keys;
        for (const auto& entry : builder.cameraVolumes())
            keys.insert(static_cast<std::int32_t>(entry.first));
        return keys;
    }
    void filterNeighbours(const DenseCloudBuilder&, const std::vector<std::shared_ptr<Camera>>&,
                          const Camera&, std::vector<std::shared_ptr<Camera>>& neighbours) override {
        // Empties whatever the caller's list held, so no camera has a neighbour.
        neighbours.clear();
    }
    // As the builders': a report between the maps decoded, and two within each camera's filter.
    void preloadData(DenseCloudBuilder&, const Frame&, const std::set<std::int32_t>& keys,
                     ProgressCallback* progress) override {
        reporting = "decoding";
        // Counting from 1 gives one report between each two maps: three keys make two reports, one
        // key or none makes no report.
        for (std::size_t i = 1; i < keys.size(); ++i)
            if (progress)
                progress->progress(0);
        reporting.clear();
    }
    std::shared_ptr<DepthImage> filterDepthMap(DenseCloudBuilder&, const Frame&,
                                               const std::set<std::int32_t>&, std::int32_t key,
                                               ProgressCallback* progress, double percent) override {
        // If a report below throws, this text stays as it is and the key is not added to filtered.
        // A test can thus tell a camera stopped halfway from one that was finished.
        reporting = "filtering " + std::to_string(key);
        for (int i = 0; i < 2; ++i)
            if (progress)
                progress->progress(percent);
        reporting.clear();
        filtered.push_back(key);
        // The filtered map is 4 by 3 where the unfiltered one is 40 by 30. extractPoints relies on
        // that width of 4 to check that it was given filtered maps.
        auto depth = std::make_shared<DepthImage>(4, 3);
        for (int i = 0; i < 12; ++i)
            depth->data[i] = static_cast<float>(key + i);
        depth->camera.width = 4;
        depth->camera.height = 3;
        // Differs from the unfiltered map's 50 + key, so the two calibrations of one camera can't
        // be taken for each other: 14 against 57 for camera 7.
        depth->camera.fx = depth->camera.fy = 7.0 + key;
        return depth;
    }
    // Saves a plain grey JPEG in the size of the depth map it is given and opens no photo, so the
    // stages run in projects whose photo files don't exist.
    ColorImage writeColorImage(const Camera& camera, const DepthMap& depthMap,
                               const std::string& file) override {
        if (camera.key() == failingCamera)
            return failing;
        image<unsigned char> rgb(depthMap.calibration.width, depthMap.calibration.height, 3);
        std::fill(rgb.data, rgb.data + rgb.width * rgb.height * 3, static_cast<unsigned char>(120));
        rgb.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
        return saveImage(file, rgb) ? ColorImage::Written : ColorImage::NotSaved;
    }
    // Makes no points. It checks that the stage handed over a filtered map and a matching colour
    // image for each camera, then notes the camera count for writeCloud, which has to run after
    // it.
    bool extractPoints(DenseCloudBuilder&, const std::vector<std::shared_ptr<Camera>>& cameras,
                       const DepthMaps& maps,
                       const std::vector<std::shared_ptr<image<unsigned char>>>& colours, const Region&,
                       DenseCloud&, ProgressCallback*) override {
        // The filtered maps and the colour images are what the region reads.
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            // cameras and colours run in parallel: colours[i] belongs to cameras[i]. A missing
            // map, a missing image or one of another width fails the region.
            const auto map = maps.find(cameras[i]->key());
            if (!map || map->calibration.width != 4 || !colours[i] || colours[i]->width != 4)
                return false;
        }
        regionCameras = cameras.size();
        return true;
    }
    // Writes a small but real octree file, so that the job's own joining code has something to
    // read. The cloud passed in is ignored; the contents come from the file name, regionCameras
    // and the stamp.
    bool writeCloud(const DenseCloud&, const std::string& path) override {
        // The region number is the digits of the file name.
        const std::string name = fs::path(path).stem().string();
        // "points1.oc3" has the stem "points1"; dropping the six letters of "points" leaves "1".
        // std::stoi throws when no digits follow, so the job has to keep this naming.
        const int region = std::stoi(name.substr(std::string("points").size()));
        DenseOctree octree;
        octree.origin = {0, 0, 0};
        octree.rootExtent = {8, 8, 8};
        octree.storedDepth = 2;
        octree.nodes.resize(2);
        // Each region hangs its child into another slot of the root, region 0 into slot 0 and
        // region 1 into slot 1. The join can therefore keep both children side by side; from eight
        // regions on the slots repeat.
        octree.nodes[0].children[region % 8] = 1;
        octree.nodes[1].parent = 0;
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        if (!writeOc3Header(out))
            return false;
        for (int node = 0; node < 2; ++node) {
            // The root gets one point per camera of the region and the child gets one point, so
            // the joined root's point count shows whether every region went in.
            const std::size_t n = node == 0 ? regionCameras : 1;
            // Region 1 has bytes of 10 in its root and 11 in its child. With the six-character
            // stamp " again" they become 16 and 17, so a later batch's cloud differs from an
            // earlier one of the same shape.
            const std::vector<std::uint8_t> positions(
                3 * n, static_cast<std::uint8_t>(10 * region + node + stamp.size()));
            const std::vector<std::int8_t> normals(3 * n, 0);
            const std::vector<std::uint8_t> colours(3 * n, 200), classes(n, 1);
            // The offset is taken before the node is written and the size is the distance moved
            // since. Both go into the octree table in node order, so offsets[i] and sizes[i]
            // describe nodes[i].
            const auto start = static_cast<std::uint64_t>(out.tellp());
            if (!writeOc3Node(positions, normals, colours, classes, out))
                return false;
            octree.offsets.push_back(start);
            octree.sizes.push_back(
                static_cast<std::uint32_t>(static_cast<std::uint64_t>(out.tellp()) - start));
        }
        // Comes last because the table holds the offsets and sizes that are known only once all
        // nodes are written.
        return writeOc3Octree(octree, out);
    }

    // Carries the camera count from extractPoints to writeCloud and to the tests. It holds the
    // count of the region extracted last.
    std::size_t regionCameras = 0;
};

// Saves a small project to disk and runs single stages or whole jobs on it. Nothing of the
// document is kept in memory between stages: each run opens the project by path and keys, so a
// test sees only what was really saved.
class DenseCloudJob : public TempFolderTest {
protected:
    // The document store is shared by the whole process. The one in place is remembered here and
    // put back in TearDown, so tests outside this fixture don't inherit the unpacked project
    // store.
    void SetUp() override {
        TempFolderTest::SetUp();
        previous_ = registerUnpackedProjectStore();
        root_ = path("root");
    }
    void TearDown() override {
        setDocumentStore(previous_);
        TempFolderTest::TearDown();
    }

    // A project at <root>/site/project.lkx: one chunk, one frame, cameras along x with photos
    // (on layers 0 and 1 of one file for a stereo pair), tie points and a region.
    void saveProject(int cameras, bool tiePoints = true, bool region = true, bool stereo = false,
                     bool projections = false) {
        // Camera keys are 0 to cameras - 1 and equal the cameras' x positions. The photos are
        // paths only and no image file is written, which the colour image test counts on when it
        // expects photo1.jpg to be missing.
        const auto workspace = Workspace::create();
        const auto chunk = workspace->createChunk();
        const auto frame = chunk->addFrame();
        for (int k = 0; k < cameras; ++k) {
            chunk->addCameraWithKey(k)->setTransform(cameraAt(k));
            auto photo = std::make_shared<Photo>();
            photo->setPath(root_ + "/site/photo" + std::to_string(stereo ? 0 : k) + ".jpg");
            // With stereo set, both cameras name photo0.jpg and differ only in the layer, which is
            // how the job recognises a stereo pair.
            photo->setLayer(stereo ? k : 0);
            frame->camera(k)->setPhoto(photo);
        }
        if (tiePoints) {
            auto cloud = std::make_shared<PointCloud>();
            // Three tracks are enough for the frame to count as having tie points. Without
            // projections no camera sees them, which these tests don't mind because the services
            // are made up.
            cloud->tracks()->records().resize(3);
            if (projections)
                for (int k = 0; k < cameras; ++k) {
                    auto part = std::make_shared<PointCloudProjections>();
                    // Every camera sees all three tracks, at (0, 5), (10, 5) and (20, 5). This
                    // gives each camera projections to be stored, which the test that cuts such a
                    // file short needs.
                    for (std::uint32_t track = 0; track < 3; ++track)
                        part->records().push_back({10.0f * float(track), 5.0f, track});
                    cloud->setProjections(k, part);
                }
            frame->setPointCloud(cloud);
        }
        if (region) {
            Region r;
            identityMatrix3x3(r.rotation);
            r.center = {1, 2, 3};
            r.size = {4, 5, 6};
            chunk->setRegion(r);
        }
        // Kept because the workspace ends with this method; runStage and loadFrame find the chunk
        // and frame again by these keys.
        chunkKey_ = chunk->key();
        frameKey_ = frame->key();
        // Succeeds as well when the folder is already there, so a test may call saveProject again
        // to replace its project.
        fs::create_directories(fs::path(root_) / "site");
        TaskSaveProject save;
        save.path = root_ + "/site/project.lkx";
        // The output of the save is held back and shown only when it fails. The second call ends
        // the capture on success; without it the next CaptureStdout would find one still active.
        testing::internal::CaptureStdout();
        ASSERT_TRUE(save.applyToDocument(workspace, nullptr)) << testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStdout();
    }
    // Opens the project from disk in a new workspace each time, so the result is the saved state
    // and not what some stage held in memory. Null when the project, the chunk or the frame is not
    // there.
    std::shared_ptr<Frame> loadFrame() const {
        const auto workspace = Workspace::create();
        testing::internal::CaptureStdout();
        const bool opened = workspace->open(root_ + "/site/project.lkx");
        const auto chunk = opened ? workspace->chunkByKey(chunkKey_) : nullptr;
        const auto frame = chunk ? chunk->frameByKey(frameKey_) : nullptr;
        testing::internal::GetCapturedStdout();
        // Keeps the workspace for as long as the fixture lives, so the caller can go on using the
        // frame and what it leads to after this method returns.
        workspaces_.push_back(workspace);
        return frame;
    }
    // The cache folder of a run without a batch key. With batch_ set, the path has one more level
    // after ".cache" and this one does not match it.
    fs::path denseFolder() const {
        return fs::path(root_) / "site" / ".cache" / std::to_string(chunkKey_) / std::to_string(frameKey_) /
               "dense";
    }

    // Everything a test asks about one stage, copied out because the job and its parameters end
    // with runStage. After an abort ok stays false and aborted tells the abort from a plain
    // failure.
    struct StageRun {
        bool ok = false;
        std::string log;
        std::vector<SubtaskSpec> declared;
        bool batchFault = false;
        std::string batchFaultReason;
        bool aborted = false;
    };
    StageRun runStage(const std::string& name, const TaskParams& params, std::uint64_t index,
                      const std::shared_ptr<DenseCloudServices>& services, TaskParams task,
                      ProgressCallback* progress = nullptr) {
        // New parameters and a new job for each item, as on a node that knows nothing of the
        // stages before. What a stage needs must come from its own parameters, the project or the
        // cache folder.
        auto job = std::make_shared<NetworkJobParams>();
        job->setPath("site/project.lkx");
        job->setChunk(chunkKey_);
        job->setFrame(frameKey_);
        job->setTask("BuildDenseCloud", task);
        job->setSubtask(name, params, index, 1);
        job->setBatch(batch_);
        JobBuildDenseCloud stage(job, root_, services);
        StageRun run;
        testing::internal::CaptureStdout();
        try {
            // The abort is caught inside the capture, so the output is collected and the capture
            // ended in this case too.
            run.ok = stage.run(progress);
        } catch (const aborted&) {
            run.aborted = true;
        }
        run.log = testing::internal::GetCapturedStdout();
        run.declared = job->subtasks();
        run.batchFault = job->batchFault();
        run.batchFaultReason = job->batchFaultReason();
        return run;
    }
    // Adds the switch that splits the task into stages. Without it the same parameters run the
    // task whole.
    static TaskParams distributed(TaskParams extra = {}) {
        extra["network_distribute"] = TypedValue::fromInt(1);
        return extra;
    }

    // Runs the job from its first stage as the queue does; the trace holds one
    // "<name> x<size> (<duration>)" per declaration, log what every item printed.
    bool runJob(const std::shared_ptr<DenseCloudServices>& services, const TaskParams& task,
                std::string& trace, std::string& log, bool cleanup = false) {
        // The first item has no name, which the job takes as its opening stage. Every later entry
        // comes from what the stages themselves declare.
        std::vector<SubtaskSpec> pending{SubtaskSpec{"", {}, 1, 100}};
        for (std::size_t next = 0; next < pending.size(); ++next) {
            // A copy, not a reference: push_back further down may move the vector's elements. The
            // loop goes by index for the same reason.
            const SubtaskSpec spec = pending[next];
            // Stops before the cache folder is removed unless asked otherwise, so a test can look
            // at the cache files or run single stages on them afterwards.
            if (spec.name == "cleanup" && !cleanup)
                break;
            for (std::int32_t i = 0; i < spec.size; ++i) {
                const StageRun run =
                    runStage(spec.name, spec.params, static_cast<std::uint64_t>(i), services, task);
                log += run.log;
                if (!run.ok) {
                    // The unnamed first stage leaves nothing after " FAILED ", so a test can
                    // recognise its failure only by that word.
                    trace += " FAILED " + spec.name;
                    return false;
                }
                for (const SubtaskSpec& declared : run.declared) {
                    std::ostringstream line;
                    // A declaration of two filtering groups reads "filterDepthMaps x2 (65) r0.5";
                    // the part from r on appears only when the stage was given a resolution.
                    line << (trace.empty() ? "" : ", ") << declared.name << " x" << declared.size << " ("
                         << declared.duration << ")";
                    if (declared.params.count("resolution"))
                        line << " r" << declared.params.at("resolution").toDouble();
                    trace += line.str();
                    // Declared stages go to the end of the list, so they start only after all
                    // items of the stages already waiting. "finalizeDepthMaps" thus runs after
                    // every "buildDepthMaps" item.
                    pending.push_back(declared);
                }
            }
        }
        return true;
    }

    std::shared_ptr<DocumentStore> previous_;
    std::string root_;
    // The batch key the stages run under; empty for none.
    std::string batch_;
    std::int32_t chunkKey_ = 0;
    std::int32_t frameKey_ = 0;
    // Mutable because loadFrame is const and still has to add the workspaces it opens.
    mutable std::vector<std::shared_ptr<Workspace>> workspaces_;
};

TEST_F(DenseCloudJob, StagesRunInOrderAndTheFrameGetsTheJoinedCloud) {
    // With 25 cameras both the depth maps and the filtering need two groups, so the run covers
    // more than one item in each of the spread stages.
    saveProject(25);
    const auto services = std::make_shared<FakeDenseServices>();
    std::string trace, log;
    ASSERT_TRUE(runJob(services, distributed(), trace, log)) << trace << "\n" << log;
    EXPECT_EQ(trace,
              "buildDepthMaps x2 (65), finalizeDepthMaps x1 (30), initializeDenseCloud x1 (100), "
              "filterDepthMaps x2 (65) r0.5, buildDenseCloud x2 (20) r0.5, finalizeDenseCloud x1 (10) r0.5, "
              "cleanup x1 (1)");
    for (const char* line :
         {"groups: ", "scheduled 2 depth map groups\npartition saved in ", "depth maps saved in ",
          "calibrations loaded in ", "initializing...\n", "volumes saved in ", "regions saved in ",
          "scheduled 2 depth filtering groups\n", "scheduled 2 dense cloud regions\n",
          "filtering depth maps... done in ", "color maps loaded in ", "joining 2 dense point clouds\n",
          "dense clouds joined in "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    // Every camera filtered once, by exactly one group.
    EXPECT_EQ(services->filtered.size(), 25u);
    EXPECT_EQ(std::set<std::int32_t>(services->filtered.begin(), services->filtered.end()).size(), 25u);
    for (const char* file : {"depth.grp", "volumes.dat", "regions.dat", "filtered.grp", "depth7.exr",
                             "depth7.xml", "color7.jpg", "points0.oc3", "points1.oc3"})
        EXPECT_TRUE(fs::exists(denseFolder() / file)) << file;

    const auto frame = loadFrame();
    ASSERT_TRUE(frame);
    EXPECT_FALSE(frame->depthMaps()) << "depth maps are dropped unless kept";
    // Their files with them: the project holds what it lists.
    EXPECT_FALSE(fs::exists(fs::u8path(utf8::absolutePath("depth_maps", frame->path(), 0))));
    const auto cloud = frame->denseCloud();
    ASSERT_TRUE(cloud);
    EXPECT_TRUE(cloud->hasColors());
    const MetaData& meta = *cloud->meta();
    EXPECT_EQ(meta.value("dense_cloud/resolution", ""), "0.5");
    EXPECT_EQ(meta.value("dense_cloud/depth_downscale", ""), "4");
    EXPECT_EQ(meta.value("dense_cloud/depth_filter_mode", ""), "2");
    EXPECT_EQ(meta.value("dense_cloud/density", ""), floatToString(TaskBuildDenseCloud().density));
    // The joined file: both regions' roots in one root, and each region's own child.
    DenseOctree joined;
    ASSERT_TRUE(joined.open(cloud->path()));
    // One shared root and one child from each of the two regions: 1 + 2 = 3 nodes. Four would mean
    // that the roots had not been merged.
    EXPECT_EQ(joined.nodes.size(), 3u);
    NodePoints root;
    ASSERT_TRUE(joined.readNode(0, root));
    // Each region file has regionCameras points in its root and the merged root has to hold those
    // of both, so a region lost or joined twice shows in this count.
    EXPECT_EQ(root.classes.size(), 2 * services->regionCameras);
    joined.close();

    // "cleanup" removes the folder, and succeeds again when it is gone.
    EXPECT_TRUE(runStage("cleanup", {}, 0, services, distributed()).ok);
    EXPECT_FALSE(fs::exists(denseFolder()));
    EXPECT_TRUE(runStage("cleanup", {}, 0, services, distributed()).ok);
    EXPECT_FALSE(runStage("buildMesh", {}, 0, services, distributed()).ok);
}

TEST_F(DenseCloudJob, KeptDepthMapsAndReuseStartAtTheDenseCloud) {
    // Five cameras fit in one filtering group, hence the x1 in the trace below. The first run
    // keeps its depth maps in the project and the second builds from them.
    saveProject(5);
    const auto services = std::make_shared<FakeDenseServices>();
    std::string trace, log;
    ASSERT_TRUE(runJob(services, distributed({{"store_depth", TypedValue::fromInt(1)}}), trace, log))
        << trace << "\n"
        << log;
    auto frame = loadFrame();
    ASSERT_TRUE(frame && frame->depthMaps());
    EXPECT_EQ(frame->depthMaps()->cameraKeys().size(), 5u);
    EXPECT_TRUE(fs::exists(fs::u8path(utf8::absolutePath("depth_maps", frame->path(), 0))));
    EXPECT_EQ(frame->depthMaps()->meta()->value("depth/depth_downscale", ""), "4");

    trace.clear();
    log.clear();
    ASSERT_TRUE(runJob(services, distributed({{"reuse_depth", TypedValue::fromInt(1)}}), trace, log))
        << trace << "\n"
        << log;
    // rfind with position 0 tests the start of the trace: the first declarations are already those
    // of the dense cloud, with no depth map stage before them.
    EXPECT_EQ(trace.rfind("filterDepthMaps x1 (65) r0.5, buildDenseCloud x2 (20)", 0), 0u) << trace;
    EXPECT_EQ(log.find("depth map groups"), std::string::npos);
    frame = loadFrame();
    ASSERT_TRUE(frame && frame->depthMaps()) << "reused depth maps stay";
    ASSERT_TRUE(frame->denseCloud());
    EXPECT_EQ(frame->denseCloud()->meta()->value("dense_cloud/depth_filter_mode", ""), "2");
}

// A kept depth map cut short, reused: the project's fault, named with the file and its fault as
// the batch's, for no node to be charged with, and the frame's cloud and maps as they were.
// Before, each of five tries failed on its node as "depth maps not available".
TEST_F(DenseCloudJob, ADamagedKeptDepthMapReusedFailsTheBatchNamingIt) {
    saveProject(5);
    const auto services = std::make_shared<FakeDenseServices>();
    std::string trace, log;
    ASSERT_TRUE(runJob(services, distributed({{"store_depth", TypedValue::fromInt(1)}}), trace, log))
        << trace << "\n"
        << log;
    fs::path cut;
    // The cache folder still holds maps from the first run, since runJob stopped before cleanup.
    // They are passed over, because a reuse reads the project's own files and cutting a cached one
    // would prove nothing.
    for (const auto& item : fs::recursive_directory_iterator(fs::path(root_) / "site"))
        if (item.path().extension() == ".exr" && item.path().string().find(".cache") == std::string::npos &&
            cut.empty())
            cut = item.path();
    ASSERT_FALSE(cut.empty());
    // Both sizes are worked out before the loop starts, so the first is half of the whole file.
    // The 20 bytes of the second round leave hardly more than the start of a header.
    for (const std::uintmax_t size : {fs::file_size(cut) / 2, std::uintmax_t(20)}) {
        SCOPED_TRACE(size);
        fs::resize_file(cut, size);
        std::string reused, reusedLog;
        EXPECT_FALSE(
            runJob(services, distributed({{"reuse_depth", TypedValue::fromInt(1)}}), reused, reusedLog));
        // Either mode: the default one runs the whole task on one node, which before failed there
        // naming the camera, and was tried on five.
        for (const TaskParams& mode : {distributed({{"reuse_depth", TypedValue::fromInt(1)}}),
                                       TaskParams{{"reuse_depth", TypedValue::fromInt(1)}}}) {
            const StageRun run = runStage("", {}, 0, services, mode);
            EXPECT_FALSE(run.ok);
            EXPECT_TRUE(run.batchFault) << run.log;
            EXPECT_NE(run.batchFaultReason.find(cut.string()), std::string::npos)
                << run.batchFaultReason << "\n"
                << run.log;
        }
    }
}

// A camera's tie-point projections cut short: in either mode, at the first stage and at the
// depth maps' own, the project's fault naming the file, where the depth maps of its camera were
// left out and a cloud of the rest reported as completed.
TEST_F(DenseCloudJob, CutTiePointsFailTheBatchNamingTheFileInEitherMode) {
    // The last argument asks for projections; without them there would be no "projections" file to
    // cut.
    saveProject(5, true, true, false, true);
    fs::path cut;
    for (const auto& item : fs::recursive_directory_iterator(fs::path(root_) / "site"))
        if (item.path().filename().string().rfind("projections", 0) == 0 && cut.empty())
            cut = item.path();
    ASSERT_FALSE(cut.empty());
    fs::resize_file(cut, fs::file_size(cut) / 2);
    const auto services = std::make_shared<FakeDenseServices>();
    for (const TaskParams& mode : {distributed(), TaskParams{}}) {
        const StageRun run = runStage("", {}, 0, services, mode);
        EXPECT_FALSE(run.ok) << run.log;
        EXPECT_TRUE(run.batchFault) << run.log;
        EXPECT_NE(run.batchFaultReason.find(cut.string()), std::string::npos) << run.batchFaultReason << "\n"
                                                                              << run.log;
    }
    // Started directly, with no first stage completed before it. The damaged tie points have to be
    // found by this stage itself, as a node may be handed it on its own.
    const StageRun later = runStage("buildDepthMaps", {}, 0, services, distributed());
    EXPECT_FALSE(later.ok) << later.log;
    EXPECT_NE(later.batchFaultReason.find(cut.string()), std::string::npos) << later.batchFaultReason;
}

// Stops the run at its first report, as the operator's Stop does.
class StopAtOnce : public ProgressCallback {
public:
    // Throws at the first report whatever its value, so a stage run with this gets no further than
    // that.
    void progress(double) override { throw aborted(); }
    void subrange(double, double) override {}
    void status(const char*) override {}
};

// Every stage's first item, aborted at each of its reports in turn, stops there with the abort,
// whichever loop the report is made in (one made inside a critical section ended the node), and
// makes no report after it on one thread; run again whole, it goes on as if never aborted.
TEST_F(DenseCloudJob, EveryStageStopsAtEachReportThatAbortsIt) {
    // The thread count holds for the whole process, so it is read here and put back at the end of
    // the test.
    const int threads = omp_get_max_threads();
    for (const int team : {1, 4}) {
        SCOPED_TRACE(std::to_string(team) + " threads");
        omp_set_num_threads(team);
        fs::remove_all(fs::path(root_) / "site");
        saveProject(6);
        const auto services = std::make_shared<FakeDenseServices>();
        const TaskParams task = distributed({{"store_depth", TypedValue::fromInt(1)}});
        std::set<std::string> swept;
        std::vector<SubtaskSpec> pending{SubtaskSpec{"", {}, 1, 100}};
        for (std::size_t next = 0; next < pending.size(); ++next) {
            const SubtaskSpec spec = pending[next];
            if (spec.name == "cleanup")
                break;
            // Tries the abort at report 1, then 2 and so on until a run ends without one. A stage
            // that makes two reports is aborted twice and completes at the third try, with 2
            // reports counted against at = 3.
            for (std::size_t at = 1;; ++at) {
                SCOPED_TRACE(spec.name + " aborted at report " + std::to_string(at));
                AbortAtReport abort(at);
                const StageRun run = runStage(spec.name, spec.params, 0, services, task, &abort);
                if (!run.aborted) {
                    ASSERT_TRUE(run.ok) << run.log;
                    EXPECT_LT(abort.reports, at);
                    break;
                }
                swept.insert(spec.name);
                // On several threads others may already be making a report when one is aborted, so
                // the exact count is asked for on one thread only.
                if (team == 1) {
                    EXPECT_EQ(abort.reports, at) << "reports made after the abort";
                }
                // Ends the test if a stage goes on reporting without end; the loop itself has no
                // other limit.
                ASSERT_LT(at, 400u) << "a stage that never ends";
            }
            // Runs all items whole after the aborted tries. The next stages are taken from these
            // runs, so one that was tried many times is not declared many times over.
            for (std::int32_t i = 0; i < spec.size; ++i) {
                const StageRun run =
                    runStage(spec.name, spec.params, static_cast<std::uint64_t>(i), services, task);
                ASSERT_TRUE(run.ok) << spec.name << ": " << run.log;
                pending.insert(pending.end(), run.declared.begin(), run.declared.end());
            }
        }
        // Without this the sweep would also pass if the filtering stage made no report at all,
        // since the loop would then leave at its first try.
        EXPECT_TRUE(swept.count("filterDepthMaps")) << "the filtering stage made no report";
    }
    omp_set_num_threads(threads);
}

// A node hears an abort within the filter of one camera and while a group's maps are decoded,
// not only between cameras: the group stops there and writes none of its maps or colour images.
TEST_F(DenseCloudJob, AFilteringGroupStopsAtAnAbortWithinACamerasFilter) {
    saveProject(3);
    const auto services = std::make_shared<FakeDenseServices>();
    const TaskParams task = distributed();
    std::string trace, log;
    ASSERT_TRUE(runJob(services, task, trace, log)) << log;
    // Looks at the dense folder itself and not below it, so the unfiltered maps in their subfolder
    // are not counted and not removed.
    const auto groupFiles = [this] {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(denseFolder()))
            if (entry.is_regular_file() &&
                (entry.path().extension() == ".exr" || entry.path().extension() == ".jpg"))
                names.push_back(entry.path().filename().string());
        return names;
    };
    ASSERT_FALSE(groupFiles().empty()) << "the filtering stage wrote no maps";
    // filteredBefore is the number of cameras finished when the abort comes: none while decoding
    // or within camera 0, one within camera 1. Even then no file may appear, not even for the
    // finished camera.
    const struct {
        std::string where;  // of the report that aborts
        std::size_t filteredBefore;
    } cases[] = {{"decoding", 0}, {"filtering 0", 0}, {"filtering 1", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        for (const std::string& name : groupFiles())
            fs::remove(denseFolder() / name);
        services->filtered.clear();
        // The abort does not go by a count here. The check runs at the reports and throws when the
        // services say that they are at the wanted step.
        AbortAtReport abort(0, [&] {
            if (services->reporting == c.where)
                throw aborted();
        });
        // The stage is run on its own, so the resolution that "initializeDenseCloud" would have
        // declared for it is given by hand.
        const StageRun run = runStage("filterDepthMaps", {{"resolution", TypedValue::fromDouble(0.5)}}, 0,
                                      services, task, &abort);
        EXPECT_TRUE(run.aborted) << run.log;
        EXPECT_EQ(services->filtered.size(), c.filteredBefore) << "cameras filtered after the abort";
        EXPECT_EQ(groupFiles(), std::vector<std::string>{});
    }
}

// A batch that does not complete leaves the project as a stopped local run does: whatever the
// stage it ends at, the frame's depth maps, dense cloud and their files are those it had before,
// on disk and as a fresh open shows them; a frame without them gets none.
TEST_F(DenseCloudJob, ABatchThatEndsUnfinishedLeavesTheFrameAndItsFilesAsBefore) {
    // Every file of the project but the batches' cache, by its path under the site.
    const auto files = [this] {
        // Maps each path to the file's bytes, so two snapshots are equal only if no file was
        // added, removed or changed.
        std::map<std::string, std::string> bytes;
        const fs::path site = fs::path(root_) / "site";
        for (auto it = fs::recursive_directory_iterator(site); it != fs::recursive_directory_iterator();
             ++it) {
            if (it->path().filename() == ".cache") {
                // Keeps the iterator from going down into the cache; continue alone would skip the
                // folder's own entry but still visit its files.
                it.disable_recursion_pending();
                continue;
            }
            std::ifstream in(it->path(), std::ios::binary);
            // Folders get a marker in place of contents, so one that is left behind empty shows as
            // a difference too.
            bytes[fs::relative(it->path(), site).string()] =
                it->is_directory() ? "<folder>" : std::string(std::istreambuf_iterator<char>(in), {});
        }
        return bytes;
    };
    // Puts what a fresh open shows into text that can be compared, such as "map 7: unfiltered 7 fx
    // 57". A map made with the stamp reads "unfiltered 7 again fx 57".
    const auto opened = [this] {
        const auto frame = loadFrame();
        if (!frame)
            return std::string("no frame");
        std::ostringstream text;
        if (const auto maps = frame->depthMaps())
            for (const std::int32_t key : maps->cameraKeys()) {
                const auto map = maps->depthMap(key);
                text << "map " << key << ": " << (map ? unfilteredStamp(*map) : "-") << " fx "
                     << (map ? map->calibration.fx : 0) << "\n";
            }
        if (const auto cloud = frame->denseCloud())
            text << "cloud " << cloud->pointCount() << " points, "
                 << cloud->meta()->value("dense_cloud/depth_downscale", "") << "\n";
        return text.str();
    };
    // As the queue runs the stages, up to the first item of stop, which runs only when ran; false
    // when an item failed on the way.
    const auto runUntil = [this](const std::shared_ptr<DenseCloudServices>& services, const TaskParams& task,
                                 const std::string& stop, bool ran) {
        std::vector<SubtaskSpec> pending{SubtaskSpec{"", {}, 1, 100}};
        for (std::size_t next = 0; next < pending.size(); ++next) {
            const SubtaskSpec spec = pending[next];
            for (std::int32_t i = 0; i < spec.size; ++i) {
                // With ran false the job stops right before the stage, with everything it needs in
                // place, so the caller can run that stage under its own conditions.
                if (spec.name == stop && !ran)
                    return true;
                const StageRun run =
                    runStage(spec.name, spec.params, static_cast<std::uint64_t>(i), services, task);
                if (!run.ok) {
                    ADD_FAILURE() << spec.name << ": " << run.log;
                    return false;
                }
                // The new stages are added before the check for stop. The return below then leaves
                // the batch with work still declared, as when it is ended from outside.
                pending.insert(pending.end(), run.declared.begin(), run.declared.end());
                if (spec.name == stop)
                    return true;
            }
        }
        // Reached when the list runs out without the stage having come up, which the caller sees
        // as a failure.
        return false;
    };
    // The value the made-up selectDenseCameras sets, given by hand because the join is started
    // here and not from its declaration.
    const TaskParams joinParams{{"resolution", TypedValue::fromDouble(0.5)}};

    // Aborted means that no further stage comes. JoinStopped throws out of the join at its first
    // report, and FrameNotSaved lets the join work until the frame file is to be written.
    enum class End { Aborted, JoinStopped, FrameNotSaved };
    const struct {
        const char* what;
        // hadProducts gives the frame depth maps and a cloud from an earlier batch; store is the
        // "store_depth" of the batch that gets cut off.
        bool hadProducts, store;
        // The batch ends after the first item of this stage, or before it for a join.
        const char* lastStage;
        End end;
    } cases[] = {
        {"after the first stage", true, false, "", End::Aborted},
        {"after a depth map group", true, true, "buildDepthMaps", End::Aborted},
        {"after the depth maps are joined", true, false, "finalizeDepthMaps", End::Aborted},
        {"after the depth maps are joined, kept", true, true, "finalizeDepthMaps", End::Aborted},
        {"after the dense cloud's first stage", true, false, "initializeDenseCloud", End::Aborted},
        {"after a filtering group", true, true, "filterDepthMaps", End::Aborted},
        {"after a region cloud", true, false, "buildDenseCloud", End::Aborted},
        {"stopped while joining the region clouds", true, false, "finalizeDenseCloud", End::JoinStopped},
        {"the frame file not written", true, true, "finalizeDenseCloud", End::FrameNotSaved},
        {"no products, after the depth maps are joined", false, false, "finalizeDepthMaps", End::Aborted},
        {"no products, kept, after the depth maps are joined", false, true, "finalizeDepthMaps",
         End::Aborted},
        {"no products, stopped while joining", false, true, "finalizeDenseCloud", End::JoinStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(fs::path(root_) / "site");
        saveProject(25);
        // Has no stamp, so whatever it leaves in the project can be told from what the second
        // batch makes.
        const auto earlier = std::make_shared<FakeDenseServices>();
        if (c.hadProducts) {
            std::string trace, log;
            ASSERT_TRUE(runJob(earlier, distributed({{"store_depth", TypedValue::fromInt(1)}}), trace, log))
                << log;
            // Takes the first batch's cache away, so the second can't pass by finding files it did
            // not write.
            ASSERT_TRUE(runStage("cleanup", {}, 0, earlier, distributed()).ok);
        }
        const auto before = files();
        const std::string shown = opened();
        // Checks the starting point: without this a project that failed to get its products would
        // compare as unchanged and the row would prove nothing.
        ASSERT_EQ(shown.find("map ") != std::string::npos, c.hadProducts) << shown;
        ASSERT_EQ(shown.find("cloud ") != std::string::npos, c.hadProducts) << shown;

        const auto later = std::make_shared<FakeDenseServices>();
        later->stamp = " again";
        const TaskParams task = distributed({{"store_depth", TypedValue::fromInt(c.store ? 1 : 0)}});
        // For the two join endings the stage before the join is the last one run here; the join
        // follows below.
        ASSERT_TRUE(runUntil(later, task, c.lastStage, c.end == End::Aborted));
        if (c.end != End::Aborted) {
            StopAtOnce stop;
            // Makes the write of frame.xml fail while the other files go through. This is the hard
            // case for saving all at once, as the new depth maps and cloud may already be written
            // by then.
            if (c.end == End::FrameNotSaved)
                FileTransaction::setFaultHookForTests(
                    [](FileTransaction::Step step, const std::string& target) {
                        return step == FileTransaction::Step::Written && endsWith(target, "/frame.xml")
                                   ? FileTransaction::Fault::Fail
                                   : FileTransaction::Fault::None;
                    });
            const StageRun join = runStage("finalizeDenseCloud", joinParams, 0, later, task,
                                           c.end == End::JoinStopped ? &stop : nullptr);
            // The hook stays set until it is replaced, so it is removed at once; otherwise the
            // saves of the next rows would fail as well.
            FileTransaction::setFaultHookForTests(nullptr);
            EXPECT_FALSE(join.ok) << join.log;
            EXPECT_EQ(join.aborted, c.end == End::JoinStopped) << join.log;
        }
        // The server's word to the nodes that the batch ended.
        ASSERT_TRUE(runStage("cleanup", {}, 0, later, task).ok);
        // Compared with EXPECT_TRUE, so a mismatch does not print the bytes of every project file.
        EXPECT_TRUE(files() == before);
        EXPECT_EQ(opened(), shown);
    }

    // The same batch run to its end does replace them, so the rows above see a change if it came.
    const auto before = files();
    const std::string shown = opened();
    const auto later = std::make_shared<FakeDenseServices>();
    later->stamp = " again";
    std::string trace, log;
    ASSERT_TRUE(runJob(later, distributed({{"store_depth", TypedValue::fromInt(1)}}), trace, log)) << log;
    EXPECT_FALSE(files() == before);
    EXPECT_NE(opened(), shown);
    // The " again" has to stand right before " fx" in a map's line, so this finds only maps the
    // last batch made.
    EXPECT_NE(opened().find(" again fx"), std::string::npos) << opened();
}

TEST_F(DenseCloudJob, DepthSettingsFollowTheFilterModeAndTheStereoPair) {
    struct Case {
        bool stereo;
        std::int32_t filterMode;
        std::int32_t p2;
        float speckle;
        bool components;
        std::int32_t threshold;
        float fill, colour, space;
    };
    // The first row has filter mode 3 without a stereo pair: the given threshold of 55 stays and
    // the filters are off. The second has mode 2 with a pair: the threshold becomes 10 in spite of
    // the 55 given, p2 rises from 200 to 2000 and the filters get values.
    const Case cases[] = {
        {false, 3, 200, 0.0f, false, 55, 0, 0, 0},
        {true, 2, 2000, 0.005f, true, 10, 0.001f, 4, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filterMode);
        saveProject(2, true, true, c.stereo);
        const auto services = std::make_shared<FakeDenseServices>();
        const TaskParams task = distributed({{"filter_mode", TypedValue::fromInt(c.filterMode)},
                                             {"point_threshold", TypedValue::fromInt(55)},
                                             {"downscale", TypedValue::fromInt(2)}});
        const StageRun run = runStage("", {}, 0, services, task);
        ASSERT_TRUE(run.ok) << run.log;
        // A reference to a record the next stage overwrites, so all checks through it have to come
        // before "buildDepthMaps" runs.
        const DepthMapSettings& s = services->lastSettings;
        EXPECT_EQ(s.downscale, 2);
        EXPECT_EQ(s.p1, 40);
        EXPECT_EQ(s.p2, c.p2);
        EXPECT_EQ(s.speckleFraction, c.speckle);
        EXPECT_EQ(s.filterCameraComponents, c.components);
        EXPECT_EQ(s.minSharedPoints, c.threshold);
        EXPECT_EQ(s.fillFraction, c.fill);
        EXPECT_EQ(s.bilateralSigmaColor, c.colour);
        EXPECT_EQ(s.bilateralSigmaSpace, c.space);
        EXPECT_EQ(s.allCameras, 1);
        // The stage that reconstructs fills the same record.
        const StageRun build = runStage("buildDepthMaps", {}, 0, services, task);
        ASSERT_TRUE(build.ok) << build.log;
        EXPECT_EQ(services->lastSettings.minSharedPoints, c.threshold);
        EXPECT_EQ(services->lastSettings.p2, c.p2);
    }
    // A mode outside the list runs as no setting at all: the job refuses it with the list.
    saveProject(2, true, true, false);
    const auto services = std::make_shared<FakeDenseServices>();
    const StageRun refused =
        runStage("", {}, 0, services, distributed({{"filter_mode", TypedValue::fromInt(7)}}));
    EXPECT_FALSE(refused.ok);
    EXPECT_NE(refused.log.find("Parameter \"filter_mode\" refused: 7 is not one of 3, 0, 1, 2"),
              std::string::npos)
        << refused.log;
}

TEST_F(DenseCloudJob, StagesThatCannotSucceedFailAtOnceWithTheirLine) {
    struct Case {
        const char* what;
        bool tiePoints, region;
        std::size_t regions;
        const char* failedStage;
        const char* line;
    };
    // failedStage is empty where the unnamed first stage fails. The last row asks for zero
    // regions, which is noticed before any filtering or region stage is declared.
    const Case cases[] = {
        {"no tie points", false, true, 2, "", "no tie points\n"},
        {"null region", true, false, 2, "initializeDenseCloud", "null region\n"},
        {"no dense cloud region", true, true, 0, "initializeDenseCloud",
         "scheduled 0 dense cloud regions\nno dense cloud regions\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        saveProject(3, c.tiePoints, c.region);
        const auto services = std::make_shared<FakeDenseServices>();
        services->regionCount = c.regions;
        std::string trace, log;
        EXPECT_FALSE(runJob(services, distributed(), trace, log));
        // Shows where the job ended, and the next check shows that the joining stage had not even
        // been declared by then.
        EXPECT_NE(trace.find(std::string(" FAILED ") + c.failedStage), std::string::npos) << trace;
        EXPECT_EQ(trace.find("finalizeDenseCloud"), std::string::npos) << trace;
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }

    // Subtask indices beyond the cache files' groups and regions, and missing files.
    saveProject(3);
    const auto services = std::make_shared<FakeDenseServices>();
    const TaskParams task = distributed();
    std::string trace, log;
    ASSERT_TRUE(runJob(services, task, trace, log)) << log;
    // Each index is the first one too many: three cameras make one group, so only index 0 exists,
    // while the two regions have indices 0 and 1.
    const struct {
        const char* stage;
        std::uint64_t index;
        const char* line;
    } refused[] = {{"buildDepthMaps", 1, "can't load work items\n"},
                   {"filterDepthMaps", 1, "can't load camera keys\n"},
                   {"buildDenseCloud", 2, "can't load regions\n"}};
    for (const auto& r : refused) {
        const StageRun run = runStage(r.stage, {}, r.index, services, task);
        EXPECT_FALSE(run.ok) << r.stage;
        EXPECT_TRUE(endsWith(run.log, r.line)) << r.stage << "\n" << run.log;
    }
    // One missing map is enough to fail the stage, since a set of the remaining two would look
    // complete to those that follow.
    fs::remove(denseFolder() / "unfiltered" / "depth1.exr");
    const StageRun finalize = runStage("finalizeDepthMaps", {}, 0, services, task);
    EXPECT_FALSE(finalize.ok);
    EXPECT_TRUE(endsWith(finalize.log, "can't load depth maps\n")) << finalize.log;
    // The stage reads every region's file and has to name the one it can't find, so that no cloud
    // with a hole is joined.
    fs::remove(denseFolder() / "points1.oc3");
    const StageRun join = runStage("finalizeDenseCloud", {}, 0, services, task);
    EXPECT_FALSE(join.ok);
    EXPECT_TRUE(
        endsWith(join.log, "can't load dense cloud: " + (denseFolder() / "points1.oc3").string() + "\n"))
        << join.log;
}

// A colour image whose photo does not load fails the filtering group for the batch, with the
// photo named, since every node would fail it; one this node cannot save is its own failure.
TEST_F(DenseCloudJob, AColourImageWhosePhotoDoesNotLoadIsTheBatchsFaultOneNotSavedTheNodes) {
    saveProject(3);
    const auto services = std::make_shared<FakeDenseServices>();
    const TaskParams task = distributed();
    std::string trace, log;
    ASSERT_TRUE(runJob(services, task, trace, log)) << log;
    const std::string photo1 = root_ + "/site/photo1.jpg";
    // reason is what the batch reports to all nodes. It has to be empty when the failure is the
    // node's own, because another node may still manage the same group.
    const struct {
        DenseCloudServices::ColorImage ending;
        bool batchFault;
        std::string reason;
    } cases[] = {
        {DenseCloudServices::ColorImage::PhotoNotLoaded, true,
         "can't load photo: " + photo1 + " (no such file)"},
        {DenseCloudServices::ColorImage::NotSaved, false, ""},
    };
    for (const auto& c : cases) {
        // Camera 1 is in the only group and its photo was never written to disk, so the words "no
        // such file" in the expected reason are true of it.
        services->failingCamera = 1;
        services->failing = c.ending;
        const StageRun run =
            runStage("filterDepthMaps", {{"resolution", TypedValue::fromDouble(0.5)}}, 0, services, task);
        EXPECT_FALSE(run.ok) << run.log;
        EXPECT_EQ(run.batchFault, c.batchFault) << run.log;
        EXPECT_EQ(run.batchFaultReason, c.reason) << run.log;
    }

    // The builders' own colour image tells the two apart.
    const auto frame = loadFrame();
    ASSERT_TRUE(frame);
    image<unsigned char> rgb(40, 30, 3);
    std::fill(rgb.data, rgb.data + rgb.width * rgb.height * 3, static_cast<unsigned char>(80));
    rgb.setChannelLayout(ChannelLayout::fromPreset(ChannelLayout::RGB));
    // Gives camera 0 a photo that loads. Its call below can then fail only at the saving, while
    // camera 1 still has no file.
    ASSERT_TRUE(saveImage(root_ + "/site/photo0.jpg", rgb));
    // Only the calibration is filled in: a grid of 4 by 3 pixels and the focal length. No depth
    // samples are set.
    DepthMap map;
    map.calibration.width = 4;
    map.calibration.height = 3;
    map.calibration.fx = map.calibration.fy = 5;
    // The base class itself, so these calls go to the real colour image code and not to the
    // made-up one.
    DenseCloudServices own;
    testing::internal::CaptureStdout();
    EXPECT_EQ(own.writeColorImage(*frame->camera(1), map, path("color1.jpg")),
              DenseCloudServices::ColorImage::PhotoNotLoaded);
    EXPECT_EQ(own.writeColorImage(*frame->camera(0), map, root_ + "/no/such/folder/color0.jpg"),
              DenseCloudServices::ColorImage::NotSaved);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("can't load image: " + photo1 + "\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("can't save image: " + root_ + "/no/such/folder/color0.jpg\n"), std::string::npos)
        << printed;
}

TEST_F(DenseCloudJob, CacheFilesAndTheJoinedCloudAreTheSameAtAnyThreadCount) {
    // Everything but the calibration files, which carry the time of writing.
    const auto snapshot = [this](const std::string& cloudPath) {
        // Keys are paths relative to the dense folder, so two runs can be compared file by file.
        // The finished cloud joins them under the name "joined".
        std::map<std::string, std::string> files;
        for (const auto& item : fs::recursive_directory_iterator(denseFolder()))
            if (item.is_regular_file() && item.path().extension() != ".xml") {
                std::ifstream in(item.path(), std::ios::binary);
                files[fs::relative(item.path(), denseFolder()).string()] =
                    std::string(std::istreambuf_iterator<char>(in), {});
            }
        std::ifstream in(cloudPath, std::ios::binary);
        files["joined"] = std::string(std::istreambuf_iterator<char>(in), {});
        return files;
    };
    const int threads = omp_get_max_threads();
    std::vector<std::map<std::string, std::string>> runs;
    // Both runs start from the same saved project and differ only in the thread count, so a result
    // that depends on the order in which threads finish shows as a difference.
    for (const int count : {1, 4}) {
        saveProject(45);
        omp_set_num_threads(count);
        std::string trace, log;
        const bool ok = runJob(std::make_shared<FakeDenseServices>(), distributed(), trace, log);
        // Put back before the assertion, which would otherwise leave the test with the changed
        // thread count still set.
        omp_set_num_threads(threads);
        ASSERT_TRUE(ok) << trace << "\n" << log;
        const auto frame = loadFrame();
        ASSERT_TRUE(frame && frame->denseCloud());
        runs.push_back(snapshot(frame->denseCloud()->path()));
    }
    // With 45 cameras there is a filtered map and a colour image for each, 90 files, beside the
    // group, volume and region files. This keeps two nearly empty snapshots from passing as equal.
    EXPECT_GT(runs[0].size(), 2u * 45);
    EXPECT_TRUE(runs[0] == runs[1]);
}

TEST_F(DenseCloudJob, WithoutDistributionNoCacheFolderIsMade) {
    // Saved without tie points, so the local task ends at its own check and no depth maps are
    // really computed.
    saveProject(2, false);
    const auto services = std::make_shared<FakeDenseServices>();
    const StageRun run = runStage("", {}, 0, services, {});
    EXPECT_FALSE(run.ok);  // the local task refuses a frame without tie points
    EXPECT_NE(run.log.find("no tie points"), std::string::npos) << run.log;
    EXPECT_FALSE(fs::exists(fs::path(root_) / "site" / ".cache"));
    // The made-up filter was not called: the run did not go through the distributed filtering
    // stage.
    EXPECT_TRUE(services->filtered.empty());
}

}  // namespace dense_cloud_job_test
