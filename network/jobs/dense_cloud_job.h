#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "foundation/image.h"
#include "network/jobs/camera_groups.h"
#include "network/jobs/dense_cloud_cache.h"
#include "network/network_job.h"
#include "processing/dense/dense_cloud_builder.h"
#include "processing/dense/depth_device_context.h"
#include "tasks/task_build_dense_cloud.h"

class Camera;
class DenseCloud;
class DepthImage;
class DepthMap;
class DepthMaps;
class Frame;
class ProgressCallback;

// The build dense cloud task spread over processing nodes: the cameras' depth maps in spatial
// groups, the filtered depth maps per filtering group, the points per dense cloud region, and
// the region clouds joined into the frame's dense cloud. The stages hand their results to each
// other only through the job cache folder "<project dir>/.cache/[<batch>/]<chunk>/<frame>/dense".
namespace network::jobs {

// The depth-map and dense-cloud operations the stages call. The stages only decide what is read,
// written and declared; replacing these lets the stages run on made-up depth maps and points.
class DenseCloudServices {
public:
    virtual ~DenseCloudServices();

    // The work items of the cameras with their stereo pairs.
    virtual bool selectDepthCameras(const DepthMapSettings& settings, const std::shared_ptr<Frame>& frame,
                                    const std::set<std::int32_t>& keys, std::vector<DepthWorkItem>& items);
    // The depth maps of the items on the process's devices; null on failure. Throws
    // opencl_not_found when devices are asked for and the run time is missing, aborted on cancel.
    virtual std::shared_ptr<DepthMaps> reconstructDepthMaps(const DepthMapSettings& settings,
                                                            const std::shared_ptr<Frame>& frame,
                                                            const std::vector<DepthWorkItem>& items,
                                                            ProgressCallback* progress);
    // Fills the volumes of the cameras that reach the builder's region and sets its resolution.
    virtual bool selectDenseCameras(DenseCloudBuilder& builder, const Frame& frame,
                                    const DepthMaps* depthMaps, CameraVolumes& volumes,
                                    ProgressCallback* progress);
    virtual void splitVolume(DenseCloudBuilder& builder, const Frame& frame, std::vector<Region>& regions);
    virtual std::set<std::int32_t> camerasForRegion(const DenseCloudBuilder& builder, const Frame& frame,
                                                    const Region& region);
    virtual void filterNeighbours(const DenseCloudBuilder& builder,
                                  const std::vector<std::shared_ptr<Camera>>& cameras, const Camera& camera,
                                  std::vector<std::shared_ptr<Camera>>& neighbours);
    // The maps of keys decoded; progress (may be null) hears 0 between cameras, and what it
    // throws ends the loading.
    virtual void preloadData(DenseCloudBuilder& builder, const Frame& frame,
                             const std::set<std::int32_t>& keys, ProgressCallback* progress);
    // The camera's depth map voted against the others of keys; null when none can be made.
    // progress (may be null) hears percent within the vote as in the local build (a large map
    // takes seconds on one thread), and what it throws ends the filter.
    virtual std::shared_ptr<DepthImage> filterDepthMap(DenseCloudBuilder& builder, const Frame& frame,
                                                       const std::set<std::int32_t>& keys, std::int32_t key,
                                                       ProgressCallback* progress, double percent);
    // How writeColorImage ended: a photo that does not load follows the project to every node,
    // an image this node cannot make or save is its own.
    enum class ColorImage { Written, PhotoNotLoaded, NotSaved };
    // The camera's photo resampled into the depth map's pixel grid and saved as JPEG at file;
    // PhotoNotLoaded after "can't load image: <photo>" (also for a camera without photo, silent),
    // NotSaved after "can't save image: <file>" when the resampling or the write fails.
    virtual ColorImage writeColorImage(const Camera& camera, const DepthMap& depthMap,
                                       const std::string& file);
    // The points of the region from the stored (filtered) depth maps and the colour images.
    virtual bool extractPoints(DenseCloudBuilder& builder,
                               const std::vector<std::shared_ptr<Camera>>& cameras,
                               const DepthMaps& depthMaps,
                               const std::vector<std::shared_ptr<image<unsigned char>>>& colours,
                               const Region& region, DenseCloud& cloud, ProgressCallback* progress);
    virtual bool writeCloud(const DenseCloud& cloud, const std::string& path);
};

// The job of a "BuildDenseCloud" run. Without "network_distribute" it runs the task whole on the
// frame. Otherwise the subtask names the stage: "initializeDepthMaps" (also an empty name, or
// "initializeDenseCloud" with "reuse_depth"), "buildDepthMaps" per depth map group,
// "finalizeDepthMaps", "initializeDenseCloud", "filterDepthMaps" per filtering group,
// "buildDenseCloud" per region, "finalizeDenseCloud" and "cleanup". As the local run, the step
// changes the project all at once or not at all: the stages before "finalizeDenseCloud" write
// only the cache folder (the new depth maps too), and that stage gives the frame its cloud and
// depth maps in one save, so a batch that ends before leaves the frame and its files as they were.
class JobBuildDenseCloud : public NetworkJob {
public:
    // Null services are the builders' own.
    JobBuildDenseCloud(const std::shared_ptr<NetworkJobParams>& parameters, const std::string& root,
                       std::shared_ptr<DenseCloudServices> services = nullptr);

    bool run(ProgressCallback* progress) override;

    bool initializeDepthMaps(const std::shared_ptr<Frame>& frame);
    bool buildDepthMaps(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
    bool finalizeDepthMaps(const std::shared_ptr<Frame>& frame);
    bool initializeDenseCloud(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
    bool filterDepthMaps(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
    bool buildDenseCloud(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
    bool finalizeDenseCloud(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);

    // The depth-map settings of the task for the frame: those of the local task, the stereo-pair
    // values by the frame itself.
    DepthMapSettings setDepthParameters(const Frame& frame) const;
    // A cloud over the axis-aligned box of the region's corners with cells of resolution / 4, so
    // that every region's cloud has the same root box.
    static std::shared_ptr<DenseCloud> newDenseCloud(const Region& region, double resolution);

    const TaskBuildDenseCloud& task() const { return task_; }

private:
    std::string cachePath(const std::string& name) const { return cacheFolder_ + "/" + name; }
    // The depth maps the batch built, as the depth map stages left them, before filtering.
    std::string builtMapsFolder() const { return cachePath("unfiltered"); }
    // The depth maps the dense cloud is made from: the frame's own when reused, otherwise those
    // the batch built, read from the cache on first use; null, with the line printed, when they
    // can't be had.
    std::shared_ptr<DepthMaps> sourceDepthMaps(const Frame& frame) const;
    // The frame's kept maps, which a reuse builds from, each read and decoded whole: false, the
    // batch's fault naming the map, for one the open left out as damaged or one that does not
    // decode, since a cloud of the rest would be written back as whole.
    bool keptMapsWhole(const Frame& frame) const;
    // Every part of the frame's tie points read whole: false, the batch's fault naming the file,
    // for one that does not read, since depth maps and a cloud of the rest would pass as whole.
    bool tiePointsWhole(const Frame& frame) const;
    double resolutionParam() const;
    // The chunk's region, the task's density, and the given volumes and resolution.
    void prepareBuilder(DenseCloudBuilder& builder, const Frame& frame) const;

    std::shared_ptr<DenseCloudServices> services_;
    TaskBuildDenseCloud task_;
    std::string projectPath_;
    std::string stage_;
    std::uint64_t subtaskIndex_ = 0;
    std::string cacheFolder_;
};

}  // namespace network::jobs
