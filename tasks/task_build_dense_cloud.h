// The build dense cloud task: depth maps of a frame's aligned cameras, on the selected OpenCL
// devices and the processors, filtered and fused into the frame's dense cloud.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "processing/dense/depth_device_context.h"
#include "tasks/opencl_devices.h"
#include "tasks/task.h"

class DepthMaps;

// Process-wide OpenCL choices, set by the user interface, the node's command line or scripts and
// read without a lock by the dense-cloud runs: they must not change while one runs.
struct OpenCLOptions {
    std::uint32_t deviceMask = 0;    // bit i selects device i of the device list; 0: processors only
    std::int32_t inactiveCores = 0;  // processor cores left idle
    bool selfCheck = false;          // verify device results on the processors
};
OpenCLOptions& openclOptions();

// Frame level, type 4, name "BuildDenseCloud". The parameters travel under the fields' names;
// "cameras" as a uint32 array.
class TaskBuildDenseCloud : public AbstractTask {
public:
    enum FilterMode : std::int32_t { MildFilter = 0, ModerateFilter = 1, AggressiveFilter = 2, NoFilter = 3 };

    std::int32_t downscale = 4;  // 1, 2, 4, 8 or 16; below 1 a reconstruction returns false
    std::int32_t filter_mode = AggressiveFilter;
    bool preload_photos = true;
    std::int32_t point_threshold = 100;  // tie points two cameras share to form a pair
    bool optimize_range = true;
    float density = 100.0f;
    bool reuse_depth = false;  // build from the frame's depth maps instead of new ones
    bool store_depth = false;  // keep the new depth maps in the frame
    bool network_distribute = false;
    std::set<std::int32_t> cameras;  // empty: every usable camera

    ~TaskBuildDenseCloud() override;
    int type() const override { return 4; }
    std::string name() const override { return "BuildDenseCloud"; }
    int level() const override { return FrameLevel; }

    // Some frame has tie points and some camera is aligned.
    bool isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const override;

    // Replaces the frame's dense cloud. A bad downscale (false), a device mask without an OpenCL
    // run time (opencl_not_found) and a frame without tie points or aligned cameras or a null
    // region (false, with the line "no tie points", "no aligned cameras" or "null region") are
    // found before any work. The new depth maps and cloud are built beside the old ones, which
    // the frame keeps when the run fails or is cancelled; on success the new cloud replaces the
    // old, and the old depth maps give way to the new ones (store_depth) or go (the new ones are
    // not kept), unless reused. Depth maps made at another downscale are never reused.
    bool applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) override;

    // The fusion stage on its own: the frame's new dense cloud from the given depth maps. The
    // frame's old cloud stays until the new one is complete.
    bool buildFromDepthMaps(const std::shared_ptr<Frame>& frame, const std::shared_ptr<DepthMaps>& depthMaps,
                            ProgressCallback* progress);

    // The depth-map settings of a reconstruction in the chunk (stereo-pair chunks get their own
    // pair threshold and filters), with the filter mode applied.
    DepthMapSettings depthMapSettings(const Chunk& chunk) const;
    // The devices of the list whose mask bit (index mod 32) is set, in list order.
    static std::vector<OpenCLDevice> selectDevices(const std::vector<OpenCLDevice>& devices,
                                                   std::uint32_t mask);

    const std::vector<TaskParamRow>& paramRows() const override;

private:
    // The depth-map stage (progress 0-70): new depth maps of the frame, with their
    // "depth/depth_downscale", "depth/depth_filter_mode" and "depth/duration"; null when the
    // devices cannot be set up, the frame has no tie points or the builder fails. The frame is
    // not changed.
    std::shared_ptr<DepthMaps> buildDepthMaps(const std::shared_ptr<Frame>& frame, const Chunk& chunk,
                                              const OpenCLOptions& options, ProgressCallback* progress) const;
};
