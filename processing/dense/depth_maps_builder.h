#pragma once

// Depth maps of a frame's cameras on every selected OpenCL device and on the processors at once:
// camera and pair selection, optional preloading of the photos, then one thread per device context
// over one first-in-first-out queue of work items. Finished depth maps go into a new DepthMaps set
// keyed by camera key; each device's throughput is printed.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "processing/dense/depth_device_context.h"

class DepthImage;
class DepthMaps;
class Frame;
class ProgressCallback;

class DepthMapsBuilder {
public:
    struct Device {
        cl_platform_id platform = nullptr;
        cl_device_id device = nullptr;
        std::string name;
    };

    // At most this many contexts; with a processors' context one device fewer takes part.
    static constexpr size_t kMaxContexts = 64;

    DepthMapsBuilder();
    virtual ~DepthMapsBuilder();
    DepthMapsBuilder(const DepthMapsBuilder&) = delete;
    DepthMapsBuilder& operator=(const DepthMapsBuilder&) = delete;

    DepthMapSettings settings;  // preloadPhotos set: the photos are loaded once for all pairs
    int32_t cpuThreads = 0;     // OpenMP threads of the processors' context; 0: the default

    void addDevice(cl_platform_id platform, cl_device_id device, const std::string& name);
    // One context per device (at most 64 in all), the processors' context first when there is no
    // device or processor threads are set. False when a device cannot be bound.
    bool initDevices();
    // One work item per requested camera that sees the region, has a photo and at least one pair;
    // with allCameras and exactly two requested keys only the smaller key gets one. Items come in
    // camera order. True. progress (may be null) hears 0 once the shared points are counted and
    // between cameras on the calling thread; what it throws leaves items empty.
    bool selectCameras(const std::shared_ptr<Frame>& frame, const std::set<int32_t>& keys,
                       std::vector<DepthWorkItem>& items, ProgressCallback* progress = nullptr);
    // Computes the items' depth maps into a new set. False when a photo fails to preload or an item
    // fails (the maps finished so far stay); throws aborted on a cancel and std::bad_alloc when
    // memory runs out; a preloading error is raised again as it was.
    bool reconstruct(const std::shared_ptr<Frame>& frame, const std::vector<DepthWorkItem>& items,
                     ProgressCallback* progress);
    bool buildForCameras(const std::shared_ptr<Frame>& frame, const std::set<int32_t>& keys,
                         ProgressCallback* progress);
    // Every enabled, aligned camera with a sensor.
    bool buildAll(const std::shared_ptr<Frame>& frame, ProgressCallback* progress);
    std::shared_ptr<DepthMaps> depthMaps() const { return result_; }

    const std::vector<std::unique_ptr<DepthDeviceContext>>& contexts() const { return contexts_; }
    // Sum of the device throughputs of the last reconstruction, samples per second.
    float performance() const { return performance_; }

protected:
    // Binds a context to its device; tests stand in for real devices here.
    virtual bool bindContext(DepthDeviceContext& context, const Device& device);

private:
    friend class ProgressMultiGPU;
    struct ContextProgress {
        int32_t done = 0;
        double percent = 0;
    };

    bool hasProcessorContext() const { return devices_.empty() || cpuThreads != 0; }
    void deviceThread();
    bool nextItem(DepthWorkItem& item);
    void setError(int code);
    void reportProgress(int index, int done, double percent);
    // progress (may be null) hears the encoding's rows; what it throws stores nothing.
    void storeDepthMap(int32_t key, const DepthImage& depth, ProgressCallback* progress);
    bool preloadPhotos(const std::vector<DepthWorkItem>& items, ImageCache& cache,
                       ProgressCallback* progress);

    ProgressCallback* currentProgress_ = nullptr;
    int32_t nextContext_ = 0;
    int32_t errorCode_ = 0;  // 1 cancelled, 2 out of memory, 3 failed; the first one stays
    std::vector<ContextProgress> contextProgress_;
    std::vector<std::unique_ptr<DepthDeviceContext>> contexts_;
    std::vector<Device> devices_;
    std::deque<DepthWorkItem> queue_;
    int32_t totalPairs_ = 0;
    std::shared_ptr<Frame> frame_;
    std::shared_ptr<DepthMaps> result_;
    std::mutex contextMutex_, queueMutex_, resultMutex_, progressMutex_;
    float performance_ = 0;
};
