/*
 * Runs one step of a dense cloud build per call, or the complete build in place when
 * network_distribute is off. The distributed steps pass data through files in a cache folder: some
 * partition the work and queue the next steps with addSubtask, the others process one group or
 * region picked by subtask index. Control goes from depth map groups to filtering, region clouds,
 * a final join and cleanup, and reuse_depth enters at the dense cloud half. run must set stage_,
 * subtaskIndex_ and cacheFolder_ before a step method is called. DenseCloudServices forwards the
 * heavy work to the builders, while the job keeps partitioning, files and failure reports.
 */
#include "network/jobs/dense_cloud_job.h"

#include "tasks/alignment_working_copy.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <utility>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/image_operations/depth_image.h"
#include "document/image_operations/image_warp.h"
#include "document/images/file_transaction.h"
#include "document/images/image_files.h"
#include "document/images/stored_images.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/photos/photo.h"
#include "document/photos/photo_load_watch.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/products/oc3_file.h"
#include "document/products/points_files.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "foundation/threads.h"
#include "foundation/utf8.h"
#include "network/jobs/dense_cloud_joiner.h"
#include "network/jobs/job_cache.h"
#include "processing/dense/depth_maps_builder.h"
#include "processing/dense/ocl_engine/ocl_loader.h"
#include "tasks/opencl_devices.h"
#include "tasks/task_params.h"

namespace network::jobs {

namespace {

// Handed to both cacheFolder and removeCacheFolder, so that cleanup names the same cache as the
// stages that filled it.
const char* const kDenseWord = "dense";
// Cameras per depth map group and per depth filtering group.
const std::uint64_t kCamerasPerGroup = 20;

// Counterpart of resolutionParam(). The key has to be the same in both, because the reader falls
// back to 0 when it does not find it.
TaskParams resolutionParams(double resolution) {
    return TaskParams{{"resolution", TypedValue::fromDouble(resolution)}};
}

// Axis-aligned bounds of a region that may be rotated: the box is widened corner by corner on each
// axis. Corners with x of -1, 0.5 and 2 give a range from -1 to 2, so the box can be larger than
// the region itself.
box3d regionBox(const Region& region) {
    box3d box = box3d::empty();
    for (const vector3d& corner : boxCorners(region))
        for (int a = 0; a < 3; ++a) {
            box.min[a] = std::min(box.min[a], corner[a]);
            box.max[a] = std::max(box.max[a], corner[a]);
        }
    return box;
}

}  // namespace

// ---- The builders' own services ----

DenseCloudServices::~DenseCloudServices() = default;

// Works on a fresh builder that gets nothing but the settings, so no state carries over from one
// call to the next. The selection is handed back in items.
bool DenseCloudServices::selectDepthCameras(const DepthMapSettings& settings,
                                            const std::shared_ptr<Frame>& frame,
                                            const std::set<std::int32_t>& keys,
                                            std::vector<DepthWorkItem>& items) {
    DepthMapsBuilder builder;
    builder.settings = settings;
    return builder.selectCameras(frame, keys, items);
}

// Null means that the devices did not start, the frame has no tie points or the reconstruction
// failed; a missing OpenCL library is thrown as an exception instead.
std::shared_ptr<DepthMaps> DenseCloudServices::reconstructDepthMaps(const DepthMapSettings& settings,
                                                                    const std::shared_ptr<Frame>& frame,
                                                                    const std::vector<DepthWorkItem>& items,
                                                                    ProgressCallback* progress) {
    const OpenCLOptions options = openclOptions();
    DepthMapsBuilder builder;
    builder.settings = settings;
    // The library is loaded when at least one device bit is set, so a node configured for the CPU
    // alone does not need OpenCL installed.
    if (options.deviceMask != 0 && !loadOpenCL())
        throw opencl_not_found();
    const int processors = usableProcessorCount();
    // With 8 processors, 2 inactive cores leave 6 threads, 10 inactive cores give 0 and a negative
    // number is held at 8.
    const int threads = std::clamp(processors - options.inactiveCores, 0, processors);
    // Zero threads is not passed on: the builder then keeps its own default for cpuThreads.
    if (threads != 0)
        builder.cpuThreads = threads;
    if (options.deviceMask != 0) {
        OpenCLDevices list;
        list.enumerate();
        // The enumerated devices carry their OpenCL ids as integers. Going through uintptr_t turns
        // them back into the pointer types that the builder takes. Devices have to be added before
        // initDevices is called below.
        for (const OpenCLDevice& device :
             TaskBuildDenseCloud::selectDevices(list.devices, options.deviceMask))
            builder.addDevice(reinterpret_cast<cl_platform_id>(static_cast<std::uintptr_t>(device.platform)),
                              reinterpret_cast<cl_device_id>(static_cast<std::uintptr_t>(device.handle)),
                              device.name);
    }
    if (!builder.initDevices())
        return nullptr;
    const std::shared_ptr<PointCloud> points = frame->pointCloud();
    if (!points)
        return nullptr;
    // The tie points are put in track order before the reconstruction starts. They are not passed
    // as an argument: the builder is given the frame.
    points->sortByTrack();
    if (!builder.reconstruct(frame, items, progress))
        return nullptr;
    return builder.depthMaps();
}

// The depth maps come as a borrowed pointer; initializeDenseCloud holds the owning shared pointer
// for the length of the call.
bool DenseCloudServices::selectDenseCameras(DenseCloudBuilder& builder, const Frame& frame,
                                            const DepthMaps* depthMaps, CameraVolumes& volumes,
                                            ProgressCallback* progress) {
    return builder.selectCameras(frame, depthMaps, volumes, progress);
}

void DenseCloudServices::splitVolume(DenseCloudBuilder& builder, const Frame& frame,
                                     std::vector<Region>& regions) {
    builder.splitVolume(frame, regions);
}

std::set<std::int32_t> DenseCloudServices::camerasForRegion(const DenseCloudBuilder& builder,
                                                            const Frame& frame, const Region& region) {
    return builder.tileCameras(frame, region);
}

void DenseCloudServices::filterNeighbours(const DenseCloudBuilder& builder,
                                          const std::vector<std::shared_ptr<Camera>>& cameras,
                                          const Camera& camera,
                                          std::vector<std::shared_ptr<Camera>>& neighbours) {
    builder.neighbourCameras(cameras, camera, neighbours);
}

void DenseCloudServices::preloadData(DenseCloudBuilder& builder, const Frame& frame,
                                     const std::set<std::int32_t>& keys, ProgressCallback* progress) {
    builder.preloadData(frame, keys, progress);
}

std::shared_ptr<DepthImage> DenseCloudServices::filterDepthMap(DenseCloudBuilder& builder, const Frame& frame,
                                                               const std::set<std::int32_t>& keys,
                                                               std::int32_t key, ProgressCallback* progress,
                                                               double percent) {
    return builder.filterDepthMap(frame, keys, key, progress, percent);
}

// Tells a photo that did not load apart from an image that could not be resampled or saved,
// because filterDepthMaps looks for a batch-wide fault in the first case alone.
DenseCloudServices::ColorImage DenseCloudServices::writeColorImage(const Camera& camera,
                                                                   const DepthMap& depthMap,
                                                                   const std::string& file) {
    const std::shared_ptr<Photo> photo = camera.photo();
    if (!photo)
        return ColorImage::PhotoNotLoaded;
    std::unique_ptr<image<unsigned char>> loaded(camera.image(ChannelLayout::fromPreset(ChannelLayout::RGB)));
    if (!loaded) {
        std::cout << "can't load image: " << photo->path() << std::endl;
        return ColorImage::PhotoNotLoaded;
    }
    const matrix4d& transform = camera.base()->transform();
    // The same transform is given for source and target, so the pose stays put and just the
    // calibration changes, from the camera's to the depth map's. The colour image then matches the
    // depth map pixel for pixel.
    const std::unique_ptr<image<unsigned char>> resampled = reprojectImage(
        loaded.get(), transform, transform, camera.base()->calibration(), depthMap.calibration);
    // The null test comes first, so a failed resampling is not dereferenced by the save.
    if (!resampled || !saveImage(file, *resampled)) {
        std::cout << "can't save image: " << file << std::endl;
        return ColorImage::NotSaved;
    }
    return ColorImage::Written;
}

bool DenseCloudServices::extractPoints(DenseCloudBuilder& builder,
                                       const std::vector<std::shared_ptr<Camera>>& cameras,
                                       const DepthMaps& depthMaps,
                                       const std::vector<std::shared_ptr<image<unsigned char>>>& colours,
                                       const Region& region, DenseCloud& cloud, ProgressCallback* progress) {
    // On failure the cloud is left as the builder filled it, without the thinning below, so
    // callers must not use it.
    if (!builder.accumulateStoredTile(cameras, depthMaps, colours, region, cloud, progress))
        return false;
    // As the local build: one point per octree cell, which is what the file keeps.
    cloud.keepOnePointPerCell();
    return true;
}

bool DenseCloudServices::writeCloud(const DenseCloud& cloud, const std::string& path) {
    PointsWriterOC3 writer;
    return writer.writeFile(cloud, path, nullptr);
}

// ---- The job ----

JobBuildDenseCloud::JobBuildDenseCloud(const std::shared_ptr<NetworkJobParams>& parameters,
                                       const std::string& root, std::shared_ptr<DenseCloudServices> services)
    : NetworkJob(nullptr, parameters, root),
      services_(services ? std::move(services) : std::make_shared<DenseCloudServices>()) {}

// Opens the project, finds the chunk and frame, decodes the task and then either builds locally or
// dispatches on the subtask name. Missing parameters, a chunk or frame that is not found and an
// unknown stage name all give false.
bool JobBuildDenseCloud::run(ProgressCallback* progress) {
    if (!parameters_)
        return false;
    const std::string path = parameters_->path();
    std::shared_ptr<Workspace> workspace;
    if (!openProject(workspace, projectPath_))
        return false;
    const std::int32_t chunkKey = parameters_->chunk();
    const std::int32_t frameKey = parameters_->frame();
    const std::shared_ptr<Chunk> chunk = jobChunk(*workspace);
    if (!chunk)
        return false;
    const std::shared_ptr<Frame> frame = jobFrame(*chunk);
    if (!frame)
        return false;

    // Has to come before the checks below: the build mode, the camera list and the depth reuse
    // flag are all read from task_.
    if (!decodeParams(task_))
        return false;
    // A file of the project that does not read whole fails the item once, naming it, in either
    // mode: every node reads the same bytes.
    if (parameters_->subtaskName() != "cleanup" && !tiePointsWhole(*frame))
        return false;
    // Local mode: this call does the work of all the stages, and the frame is saved only if the
    // task succeeded.
    if (!task_.network_distribute) {
        if (task_.reuse_depth && !keptMapsWhole(*frame))
            return false;
        return taskRan(task_.applyToFrame(frame, progress)) && frame->save(progress);
    }

    // An empty name marks the opening call of a batch, whose stage is chosen from reuse_depth
    // below. Later calls carry the name given to addSubtask, so the strings there and in this
    // dispatch have to match exactly.
    stage_ = parameters_->subtaskName();
    subtaskIndex_ = parameters_->subtaskIndex();
    // The folder is identified by project path, batch, chunk and frame, the same values that
    // cleanup passes when it removes the folder.
    if (!cacheFolder(root_, path, parameters_->batch(), static_cast<std::uint32_t>(chunkKey),
                     static_cast<std::uint32_t>(frameKey), kDenseWord, stage_.empty(), cacheFolder_))
        return false;
    // Whatever the stage, a file of the project that did not load is why it failed.
    if (stage_.empty() && task_.reuse_depth && !keptMapsWhole(*frame))
        return false;
    // With reuse_depth the frame's own maps are the input, so the three depth map stages are
    // skipped and the batch opens with the dense cloud partition.
    if (stage_.empty())
        return stageRan(task_.reuse_depth ? initializeDenseCloud(frame, progress)
                                          : initializeDepthMaps(frame));
    if (stage_ == "initializeDepthMaps")
        return stageRan(initializeDepthMaps(frame));
    if (stage_ == "buildDepthMaps")
        return stageRan(buildDepthMaps(frame, progress));
    if (stage_ == "finalizeDepthMaps")
        return stageRan(finalizeDepthMaps(frame));
    if (stage_ == "initializeDenseCloud")
        return stageRan(initializeDenseCloud(frame, progress));
    if (stage_ == "filterDepthMaps")
        return stageRan(filterDepthMaps(frame, progress));
    if (stage_ == "buildDenseCloud")
        return stageRan(buildDenseCloud(frame, progress));
    if (stage_ == "finalizeDenseCloud")
        return stageRan(finalizeDenseCloud(frame, progress));
    // Cleanup is exempt from the tie point check above, so a frame whose tie points do not read
    // can still have its cache removed.
    if (stage_ == "cleanup") {
        removeCacheFolder(root_, path, parameters_->batch(), static_cast<std::uint32_t>(chunkKey),
                          static_cast<std::uint32_t>(frameKey), kDenseWord);
        return true;
    }
    // Reached with a stage name that none of the branches knows.
    return false;
}

// Starts from the task's settings for the chunk, or the defaults without one, and then overwrites
// four fields according to the kind of frame. Camera selection and reconstruction both call this,
// so the two stages work with the same values even when they run on different nodes.
DepthMapSettings JobBuildDenseCloud::setDepthParameters(const Frame& frame) const {
    DepthMapSettings settings;
    if (const std::shared_ptr<Chunk> chunk = frame.chunk())
        settings = task_.depthMapSettings(*chunk);
    // The stereo values belong to a frame of one stereo pair, whatever the rest of the chunk.
    if (frame.isStereoPair()) {
        // A stereo pair takes this fixed minimum and ignores the task's point_threshold.
        settings.minSharedPoints = 10;
        settings.fillFraction = 0.001f;
        settings.bilateralSigmaColor = 4.0f;
        settings.bilateralSigmaSpace = 8.0f;
    } else {
        settings.minSharedPoints = task_.point_threshold;
        settings.fillFraction = 0;
        settings.bilateralSigmaColor = 0;
        settings.bilateralSigmaSpace = 0;
    }
    return settings;
}

// The cell size is a quarter of the resolution: 0.2 gives cells of 0.05. The bounds are those of
// the region passed in, widened to an axis-aligned box.
std::shared_ptr<DenseCloud> JobBuildDenseCloud::newDenseCloud(const Region& region, double resolution) {
    const std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
    cloud->reset(regionBox(region), resolution / 4);
    return cloud;
}

// A missing parameter reads as 0, which finalizeDenseCloud takes as not known and leaves out of
// the metadata.
double JobBuildDenseCloud::resolutionParam() const {
    return getParamOrDefault(parameters_->subtaskParams(), "resolution", TypedValue::fromInt(0)).toDouble();
}

// Sets what comes from the chunk and the task. Camera volumes, resolution and depth maps differ by
// stage and are set by the callers afterwards. Without a chunk the builder keeps its default
// region.
void JobBuildDenseCloud::prepareBuilder(DenseCloudBuilder& builder, const Frame& frame) const {
    if (const std::shared_ptr<Chunk> chunk = frame.chunk())
        builder.region = chunk->frameBase()->region();
    builder.density = task_.density;
}

// Selects the cameras, splits them into groups, stores the groups in the cache and queues one
// buildDepthMaps subtask per group, followed by a single finalizeDepthMaps.
bool JobBuildDenseCloud::initializeDepthMaps(const std::shared_ptr<Frame>& frame) {
    // Without tie points every depth map stage after this one would fail on every retry.
    const std::shared_ptr<PointCloud> tiePoints = frame->pointCloud();
    if (!tiePoints || tiePoints->trackCount() == 0) {
        std::cout << "no tie points" << std::endl;
        parameters_->setBatchFault("no tie points");
        return false;
    }
    const DepthMapSettings settings = setDepthParameters(*frame);
    // A camera list in the task is used as it stands. An empty list means the cameras that are
    // both enabled and aligned: enabled 1, 2, 3 and aligned 2, 3, 5 give 2 and 3.
    std::set<std::int32_t> keys = task_.cameras;
    if (keys.empty()) {
        const std::set<std::int32_t> aligned = frame->alignedCameraKeys();
        for (const std::int32_t key : frame->enabledCameraKeys())
            if (aligned.count(key))
                keys.insert(key);
    }
    std::vector<DepthWorkItem> items;
    if (!services_->selectDepthCameras(settings, frame, keys, items))
        return false;
    std::vector<DepthMapGroup> groups;
    groupWorkItems(*frame, items, groups, kCamerasPerGroup, std::cout);
    std::cout << "scheduled " << groups.size() << " depth map groups" << std::endl;
    const std::int64_t start = elapsedMilliseconds();
    // The partition has to be on disk before the subtasks are queued, since each of them finds its
    // cameras by reading this file.
    if (!writeDepthGroups(cachePath("depth.grp"), groups))
        return false;
    std::cout << timingLine("partition saved in ", elapsedMilliseconds() - start) << std::endl;
    // The count equals the number of groups written, so the subtask index can serve as the
    // position of a group in depth.grp.
    parameters_->addSubtask("buildDepthMaps", {}, static_cast<std::int32_t>(groups.size()), 65);
    parameters_->addSubtask("finalizeDepthMaps", {}, 1, 30);
    return true;
}

// Reconstructs the one group that belongs to this subtask index and stores its maps as files.
// Groups share no state in memory, so they can run on different nodes and in any order.
bool JobBuildDenseCloud::buildDepthMaps(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    DepthMapGroup items;
    if (!readDepthGroup(cachePath("depth.grp"), subtaskIndex_, items)) {
        std::cout << "can't load work items" << std::endl;
        return false;
    }
    // Derived again from the frame and the task: the group file supplies the work items, not the
    // settings.
    const DepthMapSettings settings = setDepthParameters(*frame);
    const std::int64_t start = elapsedMilliseconds();
    const std::shared_ptr<DepthMaps> maps = services_->reconstructDepthMaps(settings, frame, items, progress);
    if (!maps)
        return false;
    const std::set<std::int32_t> keys = maps->cameraKeys();
    std::cout << keys.size() << timingLine(" depth maps generated in ", elapsedMilliseconds() - start)
              << std::endl;
    // Maps from all groups are gathered in this folder, where sourceDepthMaps lists them later by
    // camera key. The filtered maps are written to cacheFolder_ instead.
    utf8::mkdir(builtMapsFolder());
    return writeDepthMapFiles(builtMapsFolder(), *maps, keys);
}

// Gives the unfiltered depth maps that the later stages work from: the frame's own with
// reuse_depth, otherwise those built by this batch. The result can be null in both cases, so
// callers have to test it.
std::shared_ptr<DepthMaps> JobBuildDenseCloud::sourceDepthMaps(const Frame& frame) const {
    if (task_.reuse_depth)
        return frame.depthMaps();
    std::vector<DepthMapGroup> groups;
    if (!readDepthGroups(cachePath("depth.grp"), groups)) {
        std::cout << "can't load work items" << std::endl;
        return nullptr;
    }
    // The expected cameras come from the stored partition, not from whatever files happen to be in
    // the folder. Groups 1, 2 and 2, 3 give the keys 1, 2, 3, as the set merges repeats.
    std::set<std::int32_t> keys;
    for (const DepthMapGroup& group : groups)
        for (const DepthWorkItem& item : group)
            keys.insert(item.key);
    const std::shared_ptr<DepthMaps> maps = DepthMaps::create();
    if (!listDepthMapFiles(builtMapsFolder(), *maps, keys))
        return nullptr;
    // finalizeDenseCloud copies these two values into the metadata of the cloud, so they must be
    // set here for maps that were just built.
    maps->meta()->setValue("depth/depth_downscale", intToString(task_.downscale));
    maps->meta()->setValue("depth/depth_filter_mode", intToString(task_.filter_mode));
    return maps;
}

// On failure the reason is printed and also recorded as a fault of the batch. The text noted when
// the file was refused is preferred, with a general line as fallback.
bool JobBuildDenseCloud::tiePointsWhole(const Frame& frame) const {
    if (tiePointsRead(frame))
        return true;
    std::string line = takeFileRefusal();
    // The key is printed as unsigned, so a key of -1 would appear as 4294967295.
    if (line.empty())
        line =
            "can't load the tie points of frame " + std::to_string(static_cast<std::uint32_t>(frame.key()));
    std::cout << line << std::endl;
    parameters_->setBatchFault(line);
    return false;
}

// Checks reused maps in two passes: first for maps that were left out when the project was opened,
// then by decoding those that are present. Decoding costs time, but it finds damaged pixel data
// before any subtask is scheduled.
bool JobBuildDenseCloud::keptMapsWhole(const Frame& frame) const {
    const std::shared_ptr<DepthMaps> maps = frame.depthMaps();
    if (!maps)
        return true;  // the first stage says "depth maps not available"
    // Prints the line, records it as the batch fault and returns false, so that a caller can
    // return its result directly.
    const auto refuse = [this](const std::string& line) {
        std::cout << line << std::endl;
        parameters_->setBatchFault(line);
        return false;
    };
    // This pass asks about enabled cameras, so a map left out for a disabled camera does not stop
    // the build. The second pass takes every map the frame lists, enabled or not.
    for (const std::int32_t key : frame.enabledCameraKeys())
        if (maps->wasLeftOut(key)) {
            // The open named the file and its fault.
            const std::string noted = takeFileRefusal();
            return refuse(noted.empty() ? "the depth map of camera " + std::to_string(key) + " is damaged"
                                        : noted);
        }
    for (const std::int32_t key : maps->cameraKeys()) {
        const std::shared_ptr<DepthMap> map = maps->depthMap(key);
        // A key without a map object is passed over and not treated as damage.
        if (!map)
            continue;
        // A map that fails to load is not decoded; both failures end as a null pointer here. The
        // decoded image is released at the end of each turn, so the loop does not pile up images.
        const std::unique_ptr<image<float>> decoded(map->load() ? map->decodeImage() : nullptr);
        if (!decoded)
            return refuse("can't load depth map: " + map->path + ": the file is damaged");
    }
    return true;
}

// The maps are gathered just to prove that they can be listed; the result is dropped, and the next
// stages gather them again for themselves.
bool JobBuildDenseCloud::finalizeDepthMaps(const std::shared_ptr<Frame>& frame) {
    // Every group's maps are there; the frame keeps its own until the dense cloud replaces them.
    if (!sourceDepthMaps(*frame))
        return false;
    parameters_->addSubtask("initializeDenseCloud", {}, 1, 100);
    return true;
}

// Plans the dense cloud half. It selects cameras, splits the region into tiles and groups the
// cameras for filtering, then leaves volumes.dat, regions.dat and filtered.grp in the cache for
// the subtasks queued at the end.
bool JobBuildDenseCloud::initializeDenseCloud(const std::shared_ptr<Frame>& frame,
                                              ProgressCallback* progress) {
    std::cout << "initializing..." << std::endl;
    const std::shared_ptr<DepthMaps> depthMaps = sourceDepthMaps(*frame);
    // Missing maps and an empty set are treated alike, since neither leaves anything to build
    // from.
    if (!depthMaps || depthMaps->cameraKeys().empty()) {
        std::cout << "depth maps not available" << std::endl;
        return false;
    }
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    // A null region gives no dense cloud region, and a join of none fails on every retry.
    if (!chunk || chunk->frameBase()->region().isNull()) {
        std::cout << "null region" << std::endl;
        return false;
    }
    DenseCloudBuilder builder;
    prepareBuilder(builder, *frame);
    CameraVolumes volumes;
    {
        // Selection reports into the first 5 percent. The adaptor is passed on only when there is
        // a callback behind it; otherwise the callee gets null.
        ProgressCallbackAdaptor selection(progress, 0, 5, false);
        if (!services_->selectDenseCameras(builder, *frame, depthMaps.get(), volumes,
                                           progress ? &selection : nullptr))
            return false;
    }
    // The volumes go into the builder before it splits the region and looks up cameras. Later
    // stages load the same volumes from the cache and do not repeat the selection.
    builder.setCameraVolumes(volumes);
    std::vector<Region> regions;
    services_->splitVolume(builder, *frame, regions);

    std::int64_t start = elapsedMilliseconds();
    if (!writeCameraVolumes(cachePath("volumes.dat"), volumes)) {
        std::cout << "can't save volumes" << std::endl;
        return false;
    }
    std::cout << timingLine("volumes saved in ", elapsedMilliseconds() - start) << std::endl;
    start = elapsedMilliseconds();
    if (!writeRegions(cachePath("regions.dat"), regions)) {
        std::cout << "can't save regions" << std::endl;
        return false;
    }
    std::cout << timingLine("regions saved in ", elapsedMilliseconds() - start) << std::endl;

    // Asks with the builder's whole region, so the filter groups are drawn from the cameras of the
    // full volume. buildDenseCloud makes the same query for a single tile.
    const std::set<std::int32_t> keys = services_->camerasForRegion(builder, *frame, builder.region);
    std::vector<CameraKeyGroup> groups;
    groupCamerasSpatially(frame->camerasByKeys(keys), groups, kCamerasPerGroup);
    if (!writeFilterGroups(cachePath("filtered.grp"), groups)) {
        std::cout << "can't save filter partition" << std::endl;
        return false;
    }
    // The resolution is fixed once here and travels with the subtasks, so every node filters and
    // extracts at the same value.
    const TaskParams params = resolutionParams(builder.resolution());
    std::cout << "scheduled " << groups.size() << " depth filtering groups" << std::endl;
    std::cout << "scheduled " << regions.size() << " dense cloud regions" << std::endl;
    if (regions.empty()) {
        // The join of no region cloud fails on every retry; say why once, here.
        std::cout << "no dense cloud regions" << std::endl;
        return false;
    }
    // With no camera groups the filter stage is left out and not queued with a count of 0.
    if (!groups.empty())
        parameters_->addSubtask("filterDepthMaps", params, static_cast<std::int32_t>(groups.size()), 65);
    // One subtask per region, in the order of regions.dat, so that the subtask index picks the
    // region to extract.
    parameters_->addSubtask("buildDenseCloud", params, static_cast<std::int32_t>(regions.size()), 20);
    parameters_->addSubtask("finalizeDenseCloud", params, 1, 10);
    return true;
}

// Works in two passes over this group's cameras. The first filters their depth maps, using
// neighbours from all groups; the second writes a colour image in the geometry of each filtered
// map. Both results go to cacheFolder_, where buildDenseCloud reads them.
bool JobBuildDenseCloud::filterDepthMaps(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    CameraVolumes volumes;
    if (!readCameraVolumes(cachePath("volumes.dat"), volumes)) {
        std::cout << "can't load volumes" << std::endl;
        return false;
    }
    std::vector<CameraKeyGroup> groups;
    // The index is compared after the read, which fills the list. With 3 groups, indices 0 to 2
    // pass and 3 is refused.
    if (!readFilterGroups(cachePath("filtered.grp"), groups) || subtaskIndex_ >= groups.size()) {
        std::cout << "can't load camera keys" << std::endl;
        return false;
    }
    const CameraKeyGroup& ownKeys = groups[subtaskIndex_];
    std::set<std::int32_t> allKeys;
    // A neighbour can belong to another group, so the candidates are the union of all groups and
    // not just this one.
    for (const CameraKeyGroup& group : groups)
        allKeys.insert(group.begin(), group.end());

    DenseCloudBuilder builder;
    prepareBuilder(builder, *frame);
    builder.setCameraVolumes(volumes);
    builder.setResolution(resolutionParam());
    const std::shared_ptr<DepthMaps> sourceMaps = sourceDepthMaps(*frame);
    if (!sourceMaps)
        return false;
    // The builder is given a plain pointer, so sourceMaps has to stay in scope while the filtering
    // below runs.
    builder.setDepthMaps(sourceMaps.get());

    const std::vector<std::shared_ptr<Camera>> own = frame->camerasByKeys(ownKeys);
    const std::vector<std::shared_ptr<Camera>> all = frame->camerasByKeys(allKeys);
    // Preloading is limited to the group and its neighbours. Own cameras 1 and 2 with neighbours
    // 2, 3 and 5 need 1, 2, 3 and 5, however many cameras the other groups hold.
    std::set<std::int32_t> needed(ownKeys.begin(), ownKeys.end());
    for (const std::shared_ptr<Camera>& camera : own) {
        std::vector<std::shared_ptr<Camera>> neighbours;
        services_->filterNeighbours(builder, all, *camera, neighbours);
        for (const std::shared_ptr<Camera>& neighbour : neighbours)
            needed.insert(neighbour->key());
    }
    services_->preloadData(builder, *frame, needed, progress);

    std::cout << "filtering depth maps... " << std::flush;
    std::int64_t start = elapsedMilliseconds();
    const std::shared_ptr<DepthMaps> filtered = DepthMaps::create();
    const std::size_t n = own.size();
    for (std::size_t i = 0; i < n; ++i) {
        // Filtering fills the first 70 percent: the camera at index 3 of 20 starts at 10.5. An
        // empty group does not enter the loop, so there is no division by zero.
        const double percent = 70.0 * static_cast<double>(i) / static_cast<double>(n);
        if (progress)
            progress->progress(percent);
        const std::shared_ptr<DepthImage> depth =
            services_->filterDepthMap(builder, *frame, allKeys, own[i]->key(), progress, percent);
        // One failed map ends the stage before any map of this group is written to the cache.
        if (!depth)
            return false;
        auto map = std::make_shared<DepthMap>();
        // The filtered map takes the calibration that came with the filtered image;
        // writeColorImage later resamples the photo to this same calibration.
        map->calibration = depth->camera;
        const image<float> view(depth->width, depth->height, 1, depth->data, depth->width);
        // Start and end of the range are equal, so storing the image does not move the progress
        // value.
        ProgressCallbackAdaptor storing(progress, percent, percent, false);
        map->setImage(&view, progress ? &storing : nullptr);
        filtered->setDepthMap(own[i]->key(), map);
    }
    std::cout << timingLine("done in ", elapsedMilliseconds() - start) << std::endl;
    if (!writeDepthMapFiles(cacheFolder_, *filtered, std::set<std::int32_t>(ownKeys.begin(), ownKeys.end())))
        return false;

    std::cout << "preprocessing images... " << std::flush;
    start = elapsedMilliseconds();
    // Written by several threads of the loop below, hence atomic. It goes from true to false and
    // is not set back.
    std::atomic<bool> ok{true};
    // The first camera, in list order, whose photo did not load (n when none).
    std::atomic<std::size_t> unloaded{n};
    // Exceptions must not leave an OpenMP parallel region, so each iteration catches its own and
    // stores it here until the loop is over.
    ParallelError error;
    std::size_t done = 0;
    const std::int64_t count = static_cast<std::int64_t>(n);
#pragma omp parallel for schedule(dynamic, 1)
    for (std::int64_t i = 0; i < count; ++i) {
        // An OpenMP loop cannot be left with break, so after a stored error the remaining
        // iterations just pass through.
        if (error.failed())
            continue;
        try {
            const Camera& camera = *own[static_cast<std::size_t>(i)];
            const std::shared_ptr<DepthMap> map = filtered->find(camera.key());
            // A camera without a photo or a filtered map counts as NotSaved. It fails the stage
            // but is not recorded as unloaded, so the index used after the loop belongs to a
            // camera that had a photo.
            const DenseCloudServices::ColorImage written =
                camera.photo() && map
                    ? services_->writeColorImage(camera, *map, colorImageFile(cacheFolder_, camera.key()))
                    : DenseCloudServices::ColorImage::NotSaved;
            if (written != DenseCloudServices::ColorImage::Written)
                ok = false;
            if (written == DenseCloudServices::ColorImage::PhotoNotLoaded) {
                // Keeps the lowest index without a lock. With n = 10, index 7 replaces 10 and
                // index 3 replaces 7, while a later 5 finds 3 and stops. A failed exchange reloads
                // first, so the comparison is repeated against the current value.
                std::size_t first = unloaded.load();
                while (static_cast<std::size_t>(i) < first &&
                       !unloaded.compare_exchange_weak(first, static_cast<std::size_t>(i))) {
                }
            }
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
        // A cancel may neither leave the critical section (its lock would stay held) nor the
        // loop: it is kept as the loop's error and raised after it.
        std::exception_ptr heard;
#pragma omp critical
        {
            // A plain counter is enough because it changes inside the critical section, which also
            // lets one thread at a time into the progress callback. The fifth camera finished of
            // 20 reports 77.5.
            ++done;
            try {
                if (progress && !error.failed())
                    progress->progress(70.0 + 30.0 * static_cast<double>(done) / static_cast<double>(n));
            } catch (...) {
                heard = std::current_exception();
            }
        }
        // The exception is rethrown outside the critical section to recover its type, so that a
        // std::exception is reported with its details.
        if (heard) {
            try {
                std::rethrow_exception(heard);
            } catch (const std::exception& e) {
                reportException(error, e);
            } catch (...) {
                reportUnknownException(error);
            }
        }
    }
    // The lowest index is taken, so thread timing does not decide which of the recorded photos is
    // named.
    if (unloaded.load() < n) {
        // A photo no node can read fails this group alike everywhere; one that reads now failed
        // here only.
        const std::string line = network::unreadablePhotoLine(own[unloaded.load()]->photo().get());
        // An empty line means that the photo can be read now. The stage still returns false below,
        // but no fault is recorded for the batch.
        if (!line.empty()) {
            std::cout << line << std::endl;
            parameters_->setBatchFault(line);
        }
    }
    // A failed image decides the outcome first and gives false. With none, an exception stored by
    // the loop, a cancel included, is raised below on the calling thread.
    if (!ok)
        return false;
    rethrowStoredError(error);
    std::cout << timingLine("done in ", elapsedMilliseconds() - start) << std::endl;
    return true;
}

// Turns one region into one points file, using the filtered maps and colour images that
// filterDepthMaps left in the cache.
bool JobBuildDenseCloud::buildDenseCloud(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    CameraVolumes volumes;
    if (!readCameraVolumes(cachePath("volumes.dat"), volumes)) {
        std::cout << "can't load volumes" << std::endl;
        return false;
    }
    std::vector<Region> regions;
    // Read first, then compared: the index is checked against the number of regions that the file
    // really held.
    if (!readRegions(cachePath("regions.dat"), regions) || subtaskIndex_ >= regions.size()) {
        std::cout << "can't load regions" << std::endl;
        return false;
    }
    const Region& region = regions[subtaskIndex_];
    const double resolution = resolutionParam();
    DenseCloudBuilder builder;
    prepareBuilder(builder, *frame);
    builder.setCameraVolumes(volumes);
    builder.setResolution(resolution);
    // Bounds come from the builder's whole region and not from this tile, so the clouds of all
    // tiles have the same box and cell size.
    const std::shared_ptr<DenseCloud> cloud = newDenseCloud(builder.region, resolution);
    const std::set<std::int32_t> keys = services_->camerasForRegion(builder, *frame, region);

    const std::shared_ptr<DepthMaps> maps = DepthMaps::create();
    if (!readDepthMapFiles(cacheFolder_, *maps, keys))
        return false;
    // The camera list is made from the maps that were read, not from the requested keys. The
    // colour images are then read for that same list, so cameras, maps and colours describe the
    // same set.
    const std::vector<std::shared_ptr<Camera>> cameras = frame->camerasByKeys(maps->cameraKeys());
    std::vector<std::shared_ptr<image<unsigned char>>> colours;
    if (!readColorImages(cacheFolder_, cameras, colours))
        return false;
    std::int64_t start = elapsedMilliseconds();
    if (!services_->extractPoints(builder, cameras, *maps, colours, region, *cloud, progress))
        return false;
    std::cout << cloud->pointCount() << timingLine(" points extracted in ", elapsedMilliseconds() - start)
              << std::endl;
    start = elapsedMilliseconds();
    // The subtask index is part of the file name, which keeps regions apart and lets
    // finalizeDenseCloud find the file by the region's position.
    if (!services_->writeCloud(*cloud, cacheFile(cacheFolder_, "points", subtaskIndex_, ".oc3"))) {
        std::cout << "can't save dense cloud" << std::endl;
        return false;
    }
    std::cout << timingLine("dense cloud saved in ", elapsedMilliseconds() - start) << std::endl;
    return true;
}

// Joins the region clouds into the frame's dense cloud and saves the project. The order matters:
// all inputs are checked first, the join and the frame save come next, then the last progress
// report, the commit, and the removal of dropped maps at the very end.
bool JobBuildDenseCloud::finalizeDenseCloud(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    std::vector<Region> regions;
    if (!readRegions(cachePath("regions.dat"), regions)) {
        std::cout << "can't load regions" << std::endl;
        return false;
    }
    std::vector<std::shared_ptr<DenseOctree>> clouds;
    for (std::size_t i = 0; i < regions.size(); ++i) {
        const std::string file = cacheFile(cacheFolder_, "points", i, ".oc3");
        auto octree = std::make_shared<DenseOctree>();
        // Every region file is opened once as a check before the project is touched, so one
        // missing region stops the join. Closing it straight away avoids holding a file open for
        // each region; the octree objects go on to the joiner.
        if (!octree->open(file)) {
            std::cout << "can't load dense cloud: " << file << std::endl;
            return false;
        }
        octree->close();
        clouds.push_back(octree);
    }
    if (clouds.empty()) {
        std::cout << "no dense cloud regions" << std::endl;
        return false;
    }
    // Needed for the metadata copied below, and for the frame itself when newly built maps are to
    // be kept.
    const std::shared_ptr<DepthMaps> sourceMaps = sourceDepthMaps(*frame);
    if (!sourceMaps)
        return false;
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    const std::shared_ptr<Workspace> workspace = chunk ? chunk->workspace() : nullptr;
    // The joined cloud, the depth maps and the frame file replace the old ones in one save: a
    // join or save that fails or is stopped leaves every one of them as it was.
    FileTransaction transaction(workspace ? FileTransaction::journalBaseOf(workspace->path())
                                          : std::string());
    std::cout << "joining " << clouds.size() << " dense point clouds" << std::endl;
    const std::int64_t start = elapsedMilliseconds();
    const std::string folder = utf8::absolutePath("dense_cloud", frame->path(), 0);
    FileTransaction::makeFolder(folder);
    const std::string output = folder + "/points.oc3";
    DenseCloudJoiner joiner;
    if (!joiner.open(output)) {
        std::cout << "can't save dense cloud: " << output << std::endl;
        return false;
    }
    if (chunk) {
        const ChunkTransform& transform = chunk->frameBase()->transform();
        // The coordinate system is set when translation, rotation and scale are all known. If one
        // is missing, the transform matrix is still passed on, but without a coordinate system.
        if (transform.translationSet && transform.rotationSet && transform.scaleSet)
            joiner.setCoordinateSystem(chunk->crs());
        joiner.setTransform(transform.matrix());
    }
    if (!joiner.join(clouds, progress))
        return false;
    std::cout << timingLine("dense clouds joined in ", elapsedMilliseconds() - start) << std::endl;

    // This object carries the path and metadata, not the points, which stay in the joined file.
    // That is why it is marked as neither loaded nor modified.
    const std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
    cloud->setHasColors(true);
    MetaData& meta = *cloud->meta();
    const double resolution = resolutionParam();
    // 0 is what resolutionParam() returns for a missing parameter, so it is not recorded as a real
    // resolution.
    if (resolution != 0)
        meta.setValue("dense_cloud/resolution", doubleToString(resolution));
    // As the local run records it.
    meta.setValue("dense_cloud/density", floatToString(task_.density));
    // Moves each value from one prefix to the other: depth/depth_downscale becomes
    // dense_cloud/depth_downscale. A key that the source maps do not have is skipped and not
    // stored empty.
    for (const char* key : {"depth_downscale", "depth_filter_mode"}) {
        const std::string from = std::string("depth/") + key;
        if (sourceMaps->meta()->contains(from))
            meta.setValue(std::string("dense_cloud/") + key, sourceMaps->meta()->value(from, ""));
    }
    cloud->setPath(output);
    cloud->setLoaded(false);
    cloud->setModified(false);
    frame->setDenseCloud(cloud);
    // The depth maps follow the cloud as in a local run: the new ones kept or dropped, files and
    // all, reused ones left as they are.
    const bool dropMaps = !task_.reuse_depth && !task_.store_depth;
    // Three outcomes: new maps that are not to be stored are cleared, new maps to be stored
    // replace the frame's, and reused maps are not touched.
    if (dropMaps)
        frame->clearDepthMaps();
    else if (!task_.reuse_depth)
        frame->setDepthMaps(sourceMaps);
    parameters_->addSubtask("cleanup", {}, 1, 1);
    // The save gets no progress callback, so a stop cannot interrupt it halfway through.
    const bool saved = frame->save(nullptr);
    // The last report, where a stop is still heard, comes after the writes and before the
    // commit: a stop then leaves nothing changed, and none is heard once the project changes.
    if (saved && progress)
        progress->progress(100);
    // After a failed save the commit is not attempted; the transaction's fault, if it has one, is
    // printed for either failure.
    if (!saved || !transaction.commit()) {
        if (!transaction.fault().empty())
            std::cout << "can't save the frame: " << transaction.fault() << std::endl;
        return false;
    }
    // The files are deleted after the commit, because until then the project on disk may still
    // list them. A failed removal is reported through the error code and printed, and the stage
    // still succeeds, since the cloud is already saved.
    if (dropMaps) {
        std::error_code error;
        std::filesystem::remove_all(
            std::filesystem::u8path(utf8::absolutePath("depth_maps", frame->path(), 0)), error);
        if (error)
            std::cout << "can't remove the depth maps no longer listed: " << error.message() << std::endl;
    }
    return true;
}

}  // namespace network::jobs
