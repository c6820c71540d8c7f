/*
 * Turns a frame's cameras into depth maps: it picks cameras and pairs, can decode the photos into
 * one cache shared by the contexts, then lets one thread per context pull items from a common
 * queue. Devices and settings come first, then initDevices, then a build method, or selectCameras
 * followed by reconstruct. The queue and the first error code share one mutex; the progress table
 * and the result have one each. An error inside a device thread becomes a code, which reconstruct
 * turns into an exception or false after the threads have joined.
 */
#include "processing/dense/depth_maps_builder.h"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <new>
#include <thread>
#include <utility>

#include "document/frame.h"
#include "document/image_operations/depth_image.h"
#include "document/images/stored_images.h"
#include "document/products/depth_maps.h"
#include "document/records/camera.h"
#include "document/tie_points/point_cloud.h"
#include "foundation/elapsed.h"
#include "foundation/image_properties.h"
#include "foundation/parallel_errors.h"
#include "foundation/progress.h"
#include "processing/dense/heard_blocks.h"
#include "processing/dense/pair_range_estimator.h"

// The progress sink of one device thread: the stage texts of the device code are not shown.
class ProgressMultiGPU : public ProgressCallback {
public:
    ProgressMultiGPU(DepthMapsBuilder& builder, int index) : builder_(builder), index_(index) {}
    // Adds the pairs finished before the current item, so that the builder can sum this device
    // with the others. An exception from the caller's callback passes through here into the device
    // code, which is how a cancel reaches a running item.
    void progress(double percent) override { builder_.reportProgress(index_, done, percent); }
    void subrange(double, double) override {}
    void status(const char*) override {}

    int32_t done = 0;

private:
    DepthMapsBuilder& builder_;
    int index_;
};

DepthMapsBuilder::DepthMapsBuilder() {
    // The driver is what fills the shared cache, so its photos are loaded once by default: without
    // it every pair decodes both photos again (at downscale 16 the depth maps took four times as
    // long). A context used on its own has no shared cache and keeps the settings' default.
    settings.preloadPhotos = true;
}
DepthMapsBuilder::~DepthMapsBuilder() = default;

void DepthMapsBuilder::addDevice(cl_platform_id platform, cl_device_id device, const std::string& name) {
    devices_.push_back({platform, device, name});
}

bool DepthMapsBuilder::bindContext(DepthDeviceContext& context, const Device& device) {
    return context.init(device.platform, device.device);
}

// Rebuilds the contexts from the current device list. With 70 devices and cpuThreads 2, 71
// contexts are wanted and 64 kept: context 0 for the processors, contexts 1 to 63 for the first 63
// devices. A false return leaves the contexts made so far in place, so the result has to be
// checked before reconstruct.
bool DepthMapsBuilder::initDevices() {
    const size_t cpuContext = hasProcessorContext() ? 1 : 0;
    if (devices_.empty())
        cpuThreads = 0;
    const size_t n = std::min(devices_.size() + cpuContext, kMaxContexts);
    contexts_.clear();
    for (size_t i = 0; i < n; ++i)
        contexts_.push_back(std::make_unique<DepthDeviceContext>());
    contextProgress_.assign(n, ContextProgress());
    for (size_t j = 0; j < n; ++j) {
        // Each context gets the settings as they are now; a later change to the builder's settings
        // needs another initDevices to reach them.
        contexts_[j]->settings = settings;
        // The processors' context needs no binding. Context j belongs to device j - cpuContext,
        // the same offset reconstruct uses to print the names.
        if (j >= cpuContext && !bindContext(*contexts_[j], devices_[j - cpuContext]))
            return false;
    }
    return true;
}

bool DepthMapsBuilder::selectCameras(const std::shared_ptr<Frame>& frame, const std::set<int32_t>& keys,
                                     std::vector<DepthWorkItem>& items, ProgressCallback* progress) {
    std::cout << "initializing..." << std::endl;
    const auto start = std::chrono::steady_clock::now();
    items.clear();
    DepthDeviceContext selector;
    selector.settings = settings;

    std::vector<std::shared_ptr<CameraBase>> cameras;
    for (const auto& camera : frame->cameras())
        if (camera->base()->enabled() && camera->base()->aligned())
            cameras.push_back(camera->base());
    // selectPairs is given this whole list, so keys limits which cameras get an item, not which
    // cameras are offered as partners.
    cameras = selector.camerasSeeingRegion(cameras);

    TrackTable tracks;
    if (const auto cloud = frame->pointCloud()) {
        // Indexed by track number. Tracks without a valid point keep a default entry, and a point
        // whose track lies beyond the table is ignored.
        tracks.assign(cloud->trackCount(), TrackEntry());
        if (const auto points = cloud->points())
            for (const auto& p : points->records())
                if ((p.flags & PointCloud::Valid) && p.track < tracks.size())
                    tracks[p.track] = {p.x, p.y, p.z, true};
    }
    std::set<int32_t> kept;
    for (const auto& camera : cameras)
        kept.insert(camera->key());
    SharedPointMap shared;
    selector.countSharedPoints(*frame, kept, shared);

    if (progress)
        progress->progress(0);

    // Items land in camera order whatever thread finished them. A camera's pairs and their ranges
    // take a good part of a second for a large project on one loaded thread: a report between
    // cameras.
    const auto n = static_cast<int64_t>(cameras.size());
    std::vector<DepthWorkItem> found(cameras.size());
    // Char and not bool: the elements of a vector<bool> share bytes, so threads marking
    // neighbouring cameras would race.
    std::vector<char> queued(cameras.size(), 0);
    ParallelError error;
    // One estimator per possible thread, so that no two threads work on the same one; the modulo
    // at the use keeps the index inside the vector.
    std::vector<PairRangeEstimator> estimators(static_cast<size_t>(std::max(1, omp_get_max_threads())));
    const std::function<void()> heard =
        progress ? std::function<void()>([progress] { progress->progress(0); }) : nullptr;
    dense_detail::forBlocksHeard(n, heard, [&](int64_t i) {
        if (error.failed())
            return;
        // An exception must not leave a thread of the team, which would end the program. It is
        // stored here and raised after the loop, and cameras not yet begun are skipped.
        try {
            const auto& camera = cameras[static_cast<size_t>(i)];
            if (!keys.count(camera->key()))
                return;
            // The set is ordered, so its first key is the smaller: with keys 4 and 9, camera 9
            // leaves here and camera 4 alone gets the item for the pair.
            if (settings.allCameras && keys.size() == 2 && camera->key() != *keys.begin())
                return;
            DepthWorkItem& item = found[static_cast<size_t>(i)];
            const auto frameCamera = frame->camera(camera->key());
            PairRangeEstimator& estimator =
                estimators[static_cast<size_t>(omp_get_thread_num()) % estimators.size()];
            if (selector.selectPairs(*frame, cameras, camera, item, estimator, shared, tracks) &&
                !item.pairs.empty() && frameCamera && frameCamera->photo())
                queued[static_cast<size_t>(i)] = 1;
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    });
    // Has to come before the items are moved out: items was cleared at the start, so a throw here
    // leaves it empty and not half filled.
    rethrowStoredError(error);
    for (size_t i = 0; i < found.size(); ++i)
        if (queued[i])
            items.push_back(std::move(found[i]));
    std::cout << "selected " << items.size() << " cameras from " << cameras.size() << " in "
              << secondsSince(start) << " sec" << std::endl;
    return true;
}

namespace {

// Hands a photo decoder's reports to heard.
class DecodeReports : public ProgressCallback {
public:
    explicit DecodeReports(std::function<void()> heard) : heard_(std::move(heard)) {}
    void progress(double) override { heard_(); }
    void subrange(double, double) override {}
    void status(const char*) override {}

private:
    std::function<void()> heard_;
};

// Thrown by a photo's decode on a thread other than the caller's once the loading has failed.
struct LeavePhoto {};

}  // namespace

// Decodes each photo that an item uses, as its own camera or as a pair's second one, and puts it
// into the cache under the camera key. The set of keys removes duplicates, so a photo that takes
// part in many pairs is decoded once. Returns false when a photo cannot be loaded; exceptions are
// raised again on the calling thread.
bool DepthMapsBuilder::preloadPhotos(const std::vector<DepthWorkItem>& items, ImageCache& cache,
                                     ProgressCallback* progress) {
    std::set<int32_t> needed;
    for (const auto& item : items) {
        needed.insert(item.key);
        for (const auto& pair : item.pairs)
            needed.insert(pair.secondKey);
    }
    ProgressCallbackAdaptor loading(progress, 0, 30, false);
    loading.status("Loading photos...");
    loading.progress(0);
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::shared_ptr<Camera>> cameras = frame_->camerasByKeys(needed);
    const auto n = static_cast<int64_t>(cameras.size());
    ParallelError error;
    bool failed = false;
    int64_t loaded = 0;
    std::mutex cacheMutex;
    // At most four photos at once, and no more than the threads the run is given.
#pragma omp parallel for schedule(dynamic, 1) num_threads(std::min(omp_get_max_threads(), 4))
    for (int64_t i = 0; i < n; ++i) {
        bool stop;
        {
            // The flags, the photo count, the cache and the progress callback share this one
            // mutex, so the callback is not entered by two threads at once during loading.
            std::lock_guard<std::mutex> lock(cacheMutex);
            stop = failed || error.failed();
        }
        // An OpenMP loop cannot be left with break, so the remaining photos are passed over one by
        // one.
        if (stop)
            continue;
        // A large photo's decode is most of a second on one loaded thread: the calling thread
        // reports between its row blocks, and the others leave their photo there once the
        // loading failed, so that a cancel waits for no decode.
        const bool caller = omp_get_thread_num() == 0;
        DecodeReports decoding([&] {
            std::lock_guard<std::mutex> lock(cacheMutex);
            if (!caller) {
                if (failed || error.failed())
                    throw LeavePhoto{};
            } else {
                loading.progress(static_cast<double>(loaded) * 100 / static_cast<double>(n));
            }
        });
        try {
            LoadedStereoImage image;
            const bool ok =
                loadStereoImage(cameras[static_cast<size_t>(i)].get(), settings.downscale, image, &decoding);
            // Taken after the decode, so that photos decode in parallel and only the bookkeeping
            // waits. A photo finished after another one's error is dropped.
            std::lock_guard<std::mutex> lock(cacheMutex);
            if (!ok) {
                failed = true;
            } else if (!error.failed()) {
                cache.add(cameras[static_cast<size_t>(i)]->key(), image);
                ++loaded;
                // With 4 photos, the first one finished gives 1 * 100 / 4 = 25 % of the loading
                // stage, 7.5 % of the whole run. If the callback throws, the lock is released on
                // the way out and the catch blocks below store the error.
                loading.progress(static_cast<double>(loaded) * 100 / static_cast<double>(n));
            }
        } catch (const LeavePhoto&) {
            // The stored failure is what the loading raises.
        } catch (const std::exception& e) {
            reportException(error, e);
        } catch (...) {
            reportUnknownException(error);
        }
    }
    // The worker's own exception, so that a message other than a cancel or a memory shortage
    // reaches the caller unchanged.
    rethrowStoredError(error);
    if (failed)
        return false;
    std::cout << "loaded photos in " << secondsSince(start) << " seconds" << std::endl;
    return true;
}

bool DepthMapsBuilder::reconstruct(const std::shared_ptr<Frame>& frame,
                                   const std::vector<DepthWorkItem>& items, ProgressCallback* progress) {
    // Worked out again from devices_ and cpuThreads, so neither may change between initDevices and
    // this call; otherwise the names printed below would be matched to the wrong contexts.
    const size_t cpuContext = hasProcessorContext() ? 1 : 0;
    errorCode_ = 0;
    frame_ = frame;
    ImageCache cache;
    if (settings.preloadPhotos)
        for (auto& context : contexts_)
            context->useSharedCache(&cache);
    // A new set for each call: a set handed out by depthMaps() earlier is not changed by this run.
    // When preloading fails, the new set stays empty.
    result_ = DepthMaps::create();
    queue_.clear();
    totalPairs_ = 0;
    for (const auto& item : items) {
        queue_.push_back(item);
        totalPairs_ += static_cast<int32_t>(item.pairs.size());
    }
    cache.clear();
    double base = 0;
    // The cache is a local of this call while the contexts outlive it, so each way out after
    // preloading has to run this, or a context would keep a dangling pointer.
    const auto detachCache = [&] {
        for (auto& context : contexts_)
            if (context->sharedCache == &cache)
                context->sharedCache = nullptr;
    };
    if (settings.preloadPhotos) {
        bool loaded = false;
        try {
            loaded = preloadPhotos(items, cache, progress);
        } catch (...) {
            detachCache();
            throw;
        }
        if (!loaded) {
            detachCache();
            return false;
        }
        base = 30;
    }

    ProgressCallbackAdaptor reconstruction(progress, base, 100, false);
    try {
        reconstruction.status("Reconstructing depth...");
        reconstruction.progress(0);
    } catch (...) {
        // A cancel before the devices start: no context may keep this call's cache.
        detachCache();
        throw;
    }
    // Points to a local, so it is set before the threads start and cleared after they have joined;
    // reportProgress does nothing with the callback while it is null.
    currentProgress_ = &reconstruction;
    const auto start = std::chrono::steady_clock::now();
    nextContext_ = 0;
    std::vector<std::thread> threads;
    for (size_t i = 0; i < contexts_.size(); ++i)
        threads.emplace_back([this] { deviceThread(); });
    // After the joins no device thread is left, so errorCode_ is read below without its mutex.
    for (auto& thread : threads)
        thread.join();
    currentProgress_ = nullptr;
    detachCache();
    // After a cancel the callback would only throw again, before the devices are reported.
    if (errorCode_ == 0)
        reconstruction.progress(100);
    std::cout << "finished depth reconstruction in " << secondsSince(start) << " seconds" << std::endl;

    performance_ = 0;
    for (size_t i = 0; i < contexts_.size(); ++i) {
        const float p = contexts_[i]->performance();
        const std::string name = i < cpuContext ? std::string("CPU") : devices_[i - cpuContext].name;
        std::cout << "Device " << i + 1 << " performance: " << p / 1000000 << " million samples/sec (" << name
                  << ")" << std::endl;
        performance_ += p;
    }
    if (performance_ > 0)
        std::cout << "Total performance: " << performance_ / 1000000 << " million samples/sec" << std::endl;
    // Raised only now, so that the devices' figures are printed for failed and cancelled runs too.
    switch (errorCode_) {
        case 1:
            throw aborted();
        case 2:
            throw std::bad_alloc();
        case 3:
            return false;
        default:
            return true;
    }
}

bool DepthMapsBuilder::buildForCameras(const std::shared_ptr<Frame>& frame, const std::set<int32_t>& keys,
                                       ProgressCallback* progress) {
    if (progress)
        progress->status("Initializing...");
    std::vector<DepthWorkItem> items;
    if (!selectCameras(frame, keys, items, progress))
        return false;
    return reconstruct(frame, items, progress);
}

bool DepthMapsBuilder::buildAll(const std::shared_ptr<Frame>& frame, ProgressCallback* progress) {
    std::set<int32_t> keys;
    for (const auto& camera : frame->cameras()) {
        const auto& base = camera->base();
        if (base->enabled() && base->aligned() && base->hasSensor())
            keys.insert(base->key());
    }
    return buildForCameras(frame, keys, progress);
}

void DepthMapsBuilder::deviceThread() {
    int index;
    {
        // The threads are started alike and each claims the next context by this counter, which
        // reconstruct sets back to 0 before starting them.
        std::lock_guard<std::mutex> lock(contextMutex_);
        index = nextContext_++;
    }
    DepthDeviceContext& context = *contexts_[static_cast<size_t>(index)];
    ProgressMultiGPU sink(*this, index);
    // Applies to the processors' context alone. The OpenMP setting belongs to the calling thread,
    // so the threads that drive devices keep theirs.
    const bool ownThreads = !context.hasEngine() && cpuThreads != 0;
    if (ownThreads)
        omp_set_num_threads(cpuThreads);
    int32_t done = 0;
    DepthWorkItem item;
    while (nextItem(item)) {
        try {
            sink.done = done;
            reportProgress(index, done, 0);
            DepthImage depth;
            if (!context.buildDepthMap(*frame_, item, depth, &sink)) {
                setError(3);
                break;
            }
            {
                // The map's compression reports at the item's end.
                ProgressCallbackAdaptor storing(&sink, 100, 100, false);
                storeDepthMap(item.key, depth, &storing);
            }
            reportProgress(index, done, 100);
            // Raised after the 100 % report, so the item's pairs count as done from the next
            // item's first report on. The last item has no such report; the closing 100 in
            // reconstruct completes the bar.
            done += static_cast<int32_t>(item.pairs.size());
        } catch (const aborted& e) {
            std::cout << "Error: " << e.what() << std::endl;
            setError(1);
            break;
        } catch (const std::bad_alloc& e) {
            std::cout << "Error: " << e.what() << std::endl;
            setError(2);
            break;
        } catch (const std::exception& e) {
            std::cout << "Error: " << e.what() << std::endl;
            setError(3);
            break;
        } catch (...) {
            std::cout << "Error: Non-standard exception" << std::endl;
            setError(2);
            break;
        }
    }
    if (ownThreads)
        omp_set_num_threads(omp_get_num_procs());
}

// The error code is tested under the mutex that setError takes, so once an error is recorded no
// thread gets another item. Items already running on other devices are not interrupted by it.
bool DepthMapsBuilder::nextItem(DepthWorkItem& item) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (errorCode_ != 0 || queue_.empty())
        return false;
    item = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void DepthMapsBuilder::setError(int code) {
    std::lock_guard<std::mutex> lock(queueMutex_);
    if (errorCode_ == 0)
        errorCode_ = code;
}

// Each context counts its finished pairs plus a fraction from 0 to 1 for the item in work. With 6
// pairs in all, one context at 2 pairs and 50 % and another at 1 pair and 0 % give 3.5 * 100 / 6,
// about 58 %. The callback runs on device threads, one at a time under the mutex, and may throw to
// cancel.
void DepthMapsBuilder::reportProgress(int index, int done, double percent) {
    std::lock_guard<std::mutex> lock(progressMutex_);
    contextProgress_[static_cast<size_t>(index)] = {done, percent};
    double sum = 0;
    for (const auto& entry : contextProgress_)
        sum += entry.percent * 0.01 + entry.done;
    if (currentProgress_ && totalPairs_ > 0)
        currentProgress_->progress(sum * 100 / totalPairs_);
}

// The camera model is copied as a Calibration, field by field, whatever the record's layout.
void DepthMapsBuilder::storeDepthMap(int32_t key, const DepthImage& depth, ProgressCallback* progress) {
    image<float> view(depth.width, depth.height, 1, depth.data, depth.width);
    setImageProperty(view.properties, ImageKey::Depth, 0);
    auto map = std::make_shared<DepthMap>();
    map->setImage(&view, progress);
    map->calibration = static_cast<const Calibration&>(depth.camera);
    // Locked only after the encoding, so the threads encode their maps side by side and wait for
    // each other just for the insertion.
    std::lock_guard<std::mutex> lock(resultMutex_);
    result_->setDepthMap(key, map);
}
