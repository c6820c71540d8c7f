#include "tasks/task_build_dense_cloud.h"

#include "tasks/alignment_working_copy.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <set>
#include <sstream>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/file_utils.h"
#include "document/photos/metadata.h"
#include "document/products/dense_cloud.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/records/frame_base.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "foundation/threads.h"
#include "processing/dense/dense_cloud_builder.h"
#include "processing/dense/depth_maps_builder.h"
#include "processing/dense/ocl_engine/ocl_loader.h"
#include "tasks/task_params.h"

OpenCLOptions& openclOptions() {
    static OpenCLOptions options;
    return options;
}

TaskBuildDenseCloud::~TaskBuildDenseCloud() = default;

bool TaskBuildDenseCloud::isApplicableToChunk(const std::shared_ptr<Chunk>& chunk) const {
    return chunk && chunk->hasPointCloud() && chunk->alignedCameraCount() != 0;
}

DepthMapSettings TaskBuildDenseCloud::depthMapSettings(const Chunk& chunk) const {
    DepthMapSettings settings;
    settings.downscale = downscale;
    settings.preloadPhotos = preload_photos;
    settings.optimizeRange = optimize_range;
    settings.region = chunk.frameBase()->region();
    settings.allCameras = cameras.empty() ? 1 : 0;
    settings.selfCheck = openclOptions().selfCheck;
    if (chunk.isStereo()) {
        settings.minSharedPoints = 10;
        settings.fillFraction = 0.001f;
        settings.bilateralSigmaColor = 4.0f;
        settings.bilateralSigmaSpace = 8.0f;
    } else {
        settings.minSharedPoints = point_threshold;
    }
    settings.p1 = 40;
    switch (filter_mode) {
        case MildFilter:
            settings.p2 = 200;
            settings.speckleFraction = 0.001f;
            settings.filterCameraComponents = false;
            break;
        case ModerateFilter:
            settings.p2 = 800;
            settings.speckleFraction = 0.002f;
            settings.filterCameraComponents = false;
            break;
        case AggressiveFilter:
            settings.p2 = 2000;
            settings.speckleFraction = 0.005f;
            settings.filterCameraComponents = true;
            break;
        case NoFilter:
            settings.p2 = 200;
            settings.speckleFraction = 0;
            settings.filterCameraComponents = false;
            break;
        default:
            break;  // the record's defaults
    }
    return settings;
}

std::vector<OpenCLDevice> TaskBuildDenseCloud::selectDevices(const std::vector<OpenCLDevice>& devices,
                                                             std::uint32_t mask) {
    std::vector<OpenCLDevice> selected;
    for (std::size_t j = 0; j < devices.size(); ++j)
        if (mask & (1u << (j % 32)))
            selected.push_back(devices[j]);
    return selected;
}

bool TaskBuildDenseCloud::applyToFrame(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    if (!frame)
        return false;
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk)
        return false;
    const OpenCLOptions options = openclOptions();

    // Refusals that need no work come before anything is cleared, so they cost the user nothing.
    if (!(density > 0) || !std::isfinite(density))
        return false;
    const std::shared_ptr<PointCloud> tiePoints = frame->pointCloud();
    const char* refusal = !tiePoints || tiePoints->trackCount() == 0 ? "no tie points"
                          : frame->alignedCameraKeys().empty()       ? "no aligned cameras"
                          : chunk->frameBase()->region().isNull()    ? "null region"
                                                                     : nullptr;
    if (refusal) {
        std::cout << refusal << std::endl;
        return false;
    }
    // A part of the tie points that does not read (its read names the file) would leave the
    // depth maps of its cameras out, and the cloud built on the rest.
    if (!tiePointsRead(*frame))
        return false;
    if (!reuse_depth) {
        if (downscale < 1)
            return false;
        if (options.deviceMask != 0 && !loadOpenCL())
            throw opencl_not_found();
    }

    // Nothing is cleared before the new products are ready: a failed or cancelled run leaves the
    // frame's depth maps and dense cloud as they were.
    std::shared_ptr<DepthMaps> depthMaps;
    if (!reuse_depth) {
        depthMaps = buildDepthMaps(frame, *chunk, options, progress);
    } else {
        depthMaps = frame->depthMaps();
        // Depth maps made at another resolution would give a cloud of the wrong density.
        if (depthMaps && depthMaps->meta()->contains("depth/depth_downscale") &&
            parseInt(depthMaps->meta()->value("depth/depth_downscale", "")) != downscale) {
            std::cout << "depth maps of another quality, nothing to reuse" << std::endl;
            return false;
        }
        // A camera enabled or aligned since the maps were built has none: a cloud from the
        // others would lack its part without a word. Maps that do not say which cameras their
        // build could use tell nothing.
        if (depthMaps && depthMaps->meta()->contains("depth/cameras")) {
            std::set<int32_t> built;
            std::istringstream keys(depthMaps->meta()->value("depth/cameras", ""));
            for (int32_t key; keys >> key;)
                built.insert(key);
            const Region& region = chunk->frameBase()->region();
            const std::set<int32_t> aligned = frame->alignedCameraKeys();
            for (const std::shared_ptr<Camera>& camera : frame->camerasByKeys(frame->enabledCameraKeys())) {
                if (!aligned.count(camera->key()) || built.count(camera->key()) ||
                    depthMaps->wasLeftOut(camera->key()) || depthMaps->depthMap(camera->key()) ||
                    !camera->base()->seesRegion(region))
                    continue;
                std::cout << "can't reuse depth maps: camera " << camera->label()
                          << " has no depth map; build them again" << std::endl;
                return false;
            }
        }
    }
    if (!depthMaps)
        return false;

    // The stage's last report (100) comes before the cloud is stored: a cancel heard after that
    // would end the run as cancelled with the chunk already changed.
    ProgressCallbackAdaptor stage(progress, reuse_depth ? 0 : 70, 100, true);
    if (!buildFromDepthMaps(frame, depthMaps, &stage))
        return false;
    // The new cloud is in place; the depth maps follow it.
    if (!reuse_depth)
        frame->setDepthMaps(store_depth ? depthMaps : nullptr);
    return true;
}

std::shared_ptr<DepthMaps> TaskBuildDenseCloud::buildDepthMaps(const std::shared_ptr<Frame>& frame,
                                                               const Chunk& chunk,
                                                               const OpenCLOptions& options,
                                                               ProgressCallback* progress) const {
    const int processors = usableProcessorCount();
    const int threads = std::clamp(processors - options.inactiveCores, 0, processors);

    DepthMapsBuilder builder;
    builder.settings = depthMapSettings(chunk);
    if (threads != 0)
        builder.cpuThreads = threads;
    if (options.deviceMask != 0) {
        OpenCLDevices list;
        list.enumerate();  // a failed listing leaves the processors alone
        for (const OpenCLDevice& device : selectDevices(list.devices, options.deviceMask))
            builder.addDevice(reinterpret_cast<cl_platform_id>(static_cast<std::uintptr_t>(device.platform)),
                              reinterpret_cast<cl_device_id>(static_cast<std::uintptr_t>(device.handle)),
                              device.name);
    }
    if (!builder.initDevices())
        return nullptr;
    const std::shared_ptr<PointCloud> points = frame->pointCloud();
    if (!points)
        return nullptr;
    points->sortByTrack();

    ProgressCallbackAdaptor stage(progress, 0, 70, true);
    const auto start = std::chrono::steady_clock::now();
    const bool built =
        cameras.empty() ? builder.buildAll(frame, &stage) : builder.buildForCameras(frame, cameras, &stage);
    if (!built)
        return nullptr;
    const std::shared_ptr<DepthMaps> depthMaps = builder.depthMaps();
    if (depthMaps) {
        MetaData& meta = *depthMaps->meta();
        meta.setValue("depth/depth_downscale", intToString(downscale));
        meta.setValue("depth/depth_filter_mode", intToString(filter_mode));
        meta.setValue("depth/duration", doubleToString(secondsSince(start)));
        // The cameras the build could use, so that a reuse tells a camera enabled or aligned
        // since (no map) from one the build found no pairs for (no map either).
        std::string keys;
        const std::set<int32_t> aligned = frame->alignedCameraKeys();
        for (int32_t key : frame->enabledCameraKeys())
            if (aligned.count(key))
                keys += (keys.empty() ? "" : " ") + std::to_string(key);
        meta.setValue("depth/cameras", keys);
    }
    return depthMaps;
}

bool TaskBuildDenseCloud::buildFromDepthMaps(const std::shared_ptr<Frame>& frame,
                                             const std::shared_ptr<DepthMaps>& depthMaps,
                                             ProgressCallback* progress) {
    if (!frame)
        return false;
    const std::shared_ptr<Chunk> chunk = frame->chunk();
    if (!chunk)
        return false;
    const std::shared_ptr<DenseCloud> cloud = DenseCloud::create();
    if (progress)
        progress->status("Generating dense point cloud...");

    DenseCloudBuilder builder;
    builder.region = chunk->frameBase()->region();
    builder.density = density;
    if (!builder.build(*frame, depthMaps.get(), cloud.get(), progress))
        return false;
    if (progress)
        progress->progress(100);

    MetaData& meta = *cloud->meta();
    meta.setValue("dense_cloud/resolution", doubleToString(builder.resolution()));
    meta.setValue("dense_cloud/density", floatToString(density));
    if (depthMaps) {
        for (const char* key : {"depth_downscale", "depth_filter_mode"}) {
            const std::string from = std::string("depth/") + key;
            if (depthMaps->meta()->contains(from))
                meta.setValue(std::string("dense_cloud/") + key, depthMaps->meta()->value(from, ""));
        }
    }
    frame->setDenseCloud(cloud);
    return true;
}

const std::vector<TaskParamRow>& TaskBuildDenseCloud::paramRows() const {
    using T = TaskBuildDenseCloud;
    const char* dialog = "BuildDenseCloudDialog";
    static const TaskParamRows rows = {
        param("downscale", &T::downscale)
            .stored("main/depth_downscale")
            .labelled(dialog, "Quality")
            .choices({{"Ultra high", 1}, {"High", 2}, {"Medium", 4}, {"Low", 8}, {"Lowest", 16}}, true)
            .range(1, NAN),
        param("filter_mode", &T::filter_mode)
            .stored("main/depth_filter_mode")
            .labelled(dialog, "Depth filtering")
            .choices({{"Disabled", NoFilter},
                      {"Mild", MildFilter},
                      {"Moderate", ModerateFilter},
                      {"Aggressive", AggressiveFilter}},
                     true),
        param("preload_photos", &T::preload_photos).stored("main/depth_preload_photos", SettingsLoad),
        param("point_threshold", &T::point_threshold)
            .stored("main/depth_point_threshold", SettingsLoad)
            .range(0, NAN),
        param("optimize_range", &T::optimize_range).stored("main/depth_optimize_range", SettingsLoad),
        // A percentage of the cells at the depth maps' resolution: a hundredfold covers any use,
        // and past it the cell count would outgrow memory.
        param("density", &T::density).positive().range(0, 10000),
        param("reuse_depth", &T::reuse_depth).labelled(dialog, "Reuse depth maps"),
        // Whether depth maps are kept is the project's choice, not the last run's.
        param("store_depth", &T::store_depth)
            .stored("main/project_keep_depth_maps", SettingsLoad | SettingsFixedDefault),
        param("network_distribute", &T::network_distribute)
            .stored("main/dense_network_distribute", SettingsLoad),
        param("cameras", &T::cameras),
    };
    return rows;
}
