// The depth map of one camera from its pairs: per pair rectify, match, clean the disparity, turn
// it into distances clipped to both cameras and warp them into the camera; then fuse the pairs.

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <vector>

#include "document/frame.h"
#include "document/image_operations/depth_image.h"
#include "document/images/stored_images.h"
#include "document/records/camera.h"
#include "foundation/elapsed.h"
#include "foundation/progress.h"
#include "numerics/kernels/bilateral.h"
#include "processing/dense/depth_conversion.h"
#include "processing/dense/depth_device_context.h"
#include "processing/dense/disparity_cleanup.h"
#include "processing/dense/invalid_disparity.h"
#include "processing/dense/pair_depth_fusion.h"
#include "processing/dense/rectified_resampling.h"
#include "processing/dense/stereo/disparity_filters.h"

namespace {

// The calibration of a photo reduced by factor, sized to the image actually held.
Calibration reducedCalibration(Calibration c, uint64_t width, uint64_t height, int factor) {
    // The size is taken from the held image instead of being divided, so it agrees with the pixel
    // buffer however the reduction rounded. The five intrinsics are divided: with factor 4, an fx
    // of 3000 and a cx of 2002 become 750 and 500.5. The parameter is a copy, so the camera's own
    // calibration is not changed.
    c.width = width;
    c.height = height;
    c.fx /= factor;
    c.fy /= factor;
    c.cx /= factor;
    c.cy /= factor;
    c.skew /= factor;
    return c;
}

// Runs the stage and adds its wall-clock seconds to total.
template <class Stage>
void timed(double& total, Stage stage) {
    // The time is added, not assigned, so several stages can share one total, as the median,
    // speckle, bilateral and conversion steps do with filterSeconds. If the stage throws, the
    // exception passes through and total keeps its old value.
    const auto start = std::chrono::steady_clock::now();
    stage();
    total += secondsSince(start);
}

}  // namespace

// Works in two phases: computePairDepths yields one map per pair, all on this camera's grid, and
// mergePairDepths fuses them into result. Until the fusion starts result is not touched, so a
// failed or cancelled pair leaves it as the caller passed it.
bool DepthDeviceContext::buildDepthMap(const Frame& frame, const DepthWorkItem& item, DepthImage& result,
                                       ProgressCallback* progress) {
    if (item.pairs.empty())
        return false;
    std::vector<std::shared_ptr<DepthImage>> depths;
    if (!computePairDepths(frame, item, depths, progress))
        return false;
    // The fusion receives maps and neighbours as parallel lists, so entry i of both has to come
    // from pair i.
    if (depths.size() != item.pairs.size())
        return false;
    std::vector<std::shared_ptr<CameraBase>> neighbours;
    for (const auto& pair : item.pairs) {
        const auto camera = frame.camera(pair.secondKey);
        // A camera that is gone still gets a null entry; skipping it would shift the later
        // neighbours against their maps.
        neighbours.push_back(camera ? camera->base() : nullptr);
    }
    // A progress callback may throw to cancel the work, so the repeated 100 serves to give the
    // fusion points where it can be stopped. Without a callback the function stays empty.
    const std::function<void()> heard =
        progress ? std::function<void()>([progress] { progress->progress(100); }) : nullptr;
    return mergePairDepths(depths, &neighbours, result, heard);
}

// Appends one warped map per pair to depths, in pair order, and stops at the first failure, so on
// false the list may already hold the earlier maps. When photos are loaded here, the reference
// stays in the cache for the whole item, while a neighbour is held just for its own pair.
bool DepthDeviceContext::computePairDepths(const Frame& frame, const DepthWorkItem& item,
                                           std::vector<std::shared_ptr<DepthImage>>& depths,
                                           ProgressCallback* progress) {
    const std::shared_ptr<Camera> reference = frame.camera(item.key);
    if (!reference)
        return false;
    const int D = settings.downscale;
    const auto base = reference->base();
    // The cast drops any fraction: a width of 4001 at downscale 4 gives 1000 columns.
    const auto W = static_cast<uint64_t>(base->width() / D), H = static_cast<uint64_t>(base->height() / D);
    const Calibration own = base->calibration();
    // The grid that the pairs are warped into. Its focal lengths, principal point and skew shrink
    // by the same D as its size, so a map pixel looks along the same ray as the block of photo
    // pixels it stands for.
    CorrectedCalibration calibration(initCalibration(own.type, W, H));
    calibration.fx = own.fx / D;
    calibration.fy = own.fy / D;
    calibration.cx = own.cx / D;
    calibration.cy = own.cy / D;
    calibration.skew = own.skew / D;
    const matrix4d transform = base->transform();

    ImageCache& cache = imageCache();
    // With preloaded photos the cache must already hold the reference and the neighbours; this
    // method then neither adds nor removes entries.
    const bool loadHere = !settings.preloadPhotos;
    // A photo loaded here reports while it decodes, at the share the item is at.
    if (loadHere) {
        LoadedStereoImage loaded;
        ProgressCallbackAdaptor decoding(progress, 0, 0, false);
        if (!loadStereoImage(reference.get(), D, loaded, progress ? &decoding : nullptr))
            return false;
        if (!cache.add(item.key, loaded))
            return false;
    }
    const size_t n = item.pairs.size();
    for (size_t i = 0; i < n; ++i) {
        const StereoPair& pair = item.pairs[i];
        auto pairDepth = std::make_shared<DepthImage>();
        // Each pair owns an equal slice of the item's range: with four pairs, pair 1 reports from
        // 25 to 50. The decoding adaptor below has an empty range inside that slice, so it stays
        // at 25.
        ProgressCallbackAdaptor pairProgress(progress, 100.0 * i / n, 100.0 * (i + 1) / n, false);
        if (loadHere) {
            LoadedStereoImage loaded;
            ProgressCallbackAdaptor decoding(&pairProgress, 0, 0, false);
            if (!loadStereoImage(frame.camera(pair.secondKey).get(), D, loaded,
                                 progress ? &decoding : nullptr))
                return false;
            if (!cache.add(pair.secondKey, loaded)) {
                std::cout << "image_cache_add error" << std::endl;
                return false;
            }
        }
        if (!computePairDepth(frame, pair, *pairDepth, &pairProgress)) {
            std::cout << "compute_depth_map error" << std::endl;
            return false;
        }
        // Dropping the neighbour right after its pair keeps the photos loaded for this item down
        // to the reference and one neighbour. If a pair names the item's own camera as its
        // neighbour, this removes the reference too, and the final removal after the loop fails.
        if (loadHere && !cache.remove(pair.secondKey)) {
            std::cout << "image_cache_remove error" << std::endl;
            return false;
        }
        // The size, calibration and pose describe the view to warp into, so they are set before
        // the call. Since they are the same for every pair, the warped maps line up pixel by pixel
        // for the fusion.
        auto warped = std::make_shared<DepthImage>(W, H);
        warped->camera = calibration;
        warped->transform = transform;
        if (!warpDepthImage(*pairDepth, *warped, [&pairProgress] { pairProgress.progress(100); })) {
            std::cout << "warp_depth_map error" << std::endl;
            return false;
        }
        depths.push_back(warped);
        pairProgress.progress(100);
    }
    if (loadHere && !cache.remove(item.key)) {
        std::cout << "image_cache_remove error" << std::endl;
        return false;
    }
    // Runs on the warped maps, so components are judged on the camera's own grid and not on the
    // rectified one. Both settings are needed; the speckle fraction alone just turns on the
    // disparity cleanup in computePairDepth.
    if (settings.speckleFraction != 0 && settings.filterCameraComponents) {
        // Each map's labelling is seconds on one loaded thread at the finest quality: reports
        // between maps and within each.
        const std::function<void()> ended =
            progress ? std::function<void()>([progress] { progress->progress(100); }) : nullptr;
        for (const auto& depth : depths) {
            // The loop variable refers to the list's own elements, so comparing addresses
            // recognises the first map, which has no finished map before it to report.
            if (ended && &depth != &depths.front())
                ended();
            // The limit follows the map's own valid pixels and is cut to a whole number: 10050
            // valid pixels at a fraction of 0.25 give 2512.
            const auto minimum =
                static_cast<int64_t>(static_cast<double>(depth->validCount()) * settings.speckleFraction);
            if (!depth->filterComponents(minimum, 4, 0, ended)) {
                std::cout << "filter_components error" << std::endl;
                return false;
            }
        }
    }
    return true;
}

namespace {

// The pair's two rectified photos in one sample form, 8-bit when both are held 8-bit.
struct RectifiedPair {
    // One couple is filled and the other stays null, so whoever reads the images has to choose by
    // the same eightBit flag that filled them.
    std::unique_ptr<image<unsigned char>> left8, right8;
    std::unique_ptr<image<float>> leftFloat, rightFloat;
};

}  // namespace

// Rectifies both photos, matches them and turns the disparity into distances, all in the buffer of
// depth: it holds disparities through the cleanup and distances from disparityToRange on. Both
// photos must be in the cache already. Nothing is written to depth before the rectification has
// ended, so an early refusal or cancel leaves it unchanged.
bool DepthDeviceContext::computePairDepth(const Frame& frame, const StereoPair& pair, DepthImage& depth,
                                          ProgressCallback* progress) {
    const auto first = frame.camera(pair.firstKey), second = frame.camera(pair.secondKey);
    const int w = pair.width, h = pair.height;
    // The resampled images take their size from these calibrations, while the matcher and the
    // buffers below use w and h. A mismatch would make the matcher read the images with a wrong
    // row length, so it is refused before any work.
    for (const CorrectedCalibration* c : {&pair.firstCalibration, &pair.secondCalibration})
        if (c->width != static_cast<uint64_t>(w) || c->height != static_cast<uint64_t>(h))
            return false;
    if (!first || !second || !first->photo() || !second->photo())
        return false;
    ImageCache& cache = imageCache();
    const int kind1 = cache.sampleKind(pair.firstKey), kind2 = cache.sampleKind(pair.secondKey);
    if (kind1 == ImageCache::Absent || kind2 == ImageCache::Absent)
        return false;
    // The matcher takes both images in one sample type. If just one photo is held as 8-bit, both
    // are fetched as float.
    const bool eightBit = kind1 == ImageCache::Held8 && kind2 == ImageCache::Held8;

    double rectifySeconds = 0, disparitySeconds = 0, borderSeconds = 0, filterSeconds = 0, fillSeconds = 0;
    RectifiedPair images;
    const int D = settings.downscale;
    // Each photo's rectification takes half of the range before the matching's, and reports
    // between its pieces of rows, so that a cancel is heard within a photo.
    constexpr double kRectifyShare = 10;
    // Maps a photo's own 0 to 1 onto its half of the first ten percent: side 1 at 0.5 reports 5 *
    // 1.5 = 7.5.
    const auto rectifyHeard = [progress](int side) -> std::function<void(double)> {
        if (!progress)
            return nullptr;
        return [progress, side](double done) { progress->progress(kRectifyShare / 2 * (side + done)); };
    };
    const auto camera1 = first->base(), camera2 = second->base();
    if (eightBit) {
        const auto a = cache.image8(pair.firstKey), b = cache.image8(pair.secondKey);
        if (!a || !b)
            return false;
        timed(rectifySeconds, [&] {
            // Goes from the photo's pose and reduced calibration to the pair's rectified pose and
            // calibration. The photo in the cache is already reduced by D, so the full-size
            // calibration would address the wrong pixels.
            images.left8 =
                resampleToRectified(a.get(), camera1->transform(), pair.firstPose,
                                    reducedCalibration(camera1->calibration(), a->width, a->height, D),
                                    pair.firstCalibration, rectifyHeard(0));
            if (progress)
                progress->progress(kRectifyShare / 2);
            images.right8 =
                resampleToRectified(b.get(), camera2->transform(), pair.secondPose,
                                    reducedCalibration(camera2->calibration(), b->width, b->height, D),
                                    pair.secondCalibration, rectifyHeard(1));
        });
    } else {
        const auto a = cache.imageFloat(pair.firstKey), b = cache.imageFloat(pair.secondKey);
        if (!a || !b)
            return false;
        timed(rectifySeconds, [&] {
            images.leftFloat =
                resampleToRectified(a.get(), camera1->transform(), pair.firstPose,
                                    reducedCalibration(camera1->calibration(), a->width, a->height, D),
                                    pair.firstCalibration, rectifyHeard(0));
            if (progress)
                progress->progress(kRectifyShare / 2);
            images.rightFloat =
                resampleToRectified(b.get(), camera2->transform(), pair.secondPose,
                                    reducedCalibration(camera2->calibration(), b->width, b->height, D),
                                    pair.secondCalibration, rectifyHeard(1));
        });
    }

    // The disparity pointer below aliases this buffer, so depth must not be resized again while
    // the pointer is in use.
    depth.resize(static_cast<uint64_t>(w), static_cast<uint64_t>(h));
    float* disparity = depth.data;
    // One factor is widened before the multiplication, because the product of two ints could
    // overflow for very large maps.
    std::vector<float> confidence(static_cast<size_t>(w) * h);
    ProgressCallbackAdaptor disparityProgress(progress, kRectifyShare, 70, false);
    const auto disparityStart = std::chrono::steady_clock::now();
    bool done = false;
    // The device is tried when both sides have at least 32 pixels; a 31-pixel side goes straight
    // to the processors without a message.
    if (hasEngine() && w > 31 && h > 31) {
        done = eightBit ? estimateDisparityGPU(images.left8->data, images.right8->data, w, h, 3,
                                               pair.disparityOffset, pair.disparityCount, disparity,
                                               confidence.data(), settings.selfCheck, &disparityProgress)
                        : estimateDisparityGPU(images.leftFloat->data, images.rightFloat->data, w, h, 3,
                                               pair.disparityOffset, pair.disparityCount, disparity,
                                               confidence.data(), settings.selfCheck, &disparityProgress);
        if (!done)
            std::cout << "GPU processing failed, switching to CPU mode" << std::endl;
    }
    // Reached with done false both when the device was skipped and when it failed. The processors
    // then match the whole pair again into the same buffers, so a device failure alone does not
    // fail the pair.
    if (!done) {
        done = eightBit ? estimateDisparityCPU(images.left8->data, images.right8->data, w, h, 3,
                                               pair.disparityOffset, pair.disparityCount, disparity,
                                               confidence.data(), &disparityProgress)
                        : estimateDisparityCPU(images.leftFloat->data, images.rightFloat->data, w, h, 3,
                                               pair.disparityOffset, pair.disparityCount, disparity,
                                               confidence.data(), &disparityProgress);
        if (!done)
            return false;
    }
    disparitySeconds = secondsSince(disparityStart);
    // The steps below need just the disparity, so the rectified photos are freed here, before the
    // cleanup allocates its own buffers.
    images = RectifiedPair();

    const auto W = static_cast<uint64_t>(w), H = static_cast<uint64_t>(h);
    // The median of a large map is a second on one loaded thread: reports between its pieces, and
    // between the cleanups after it.
    constexpr double kMedianEnd = 85, kSpecklesEnd = 92;
    std::function<void(double)> medianHeard;
    // Spreads the median over 70 to 85: a done of 0.4 reports 70 + 15 * 0.4 = 76.
    if (progress)
        medianHeard = [progress](double done) { progress->progress(70 + (kMedianEnd - 70) * done); };
    timed(filterSeconds, [&] {
        DisparityMedianFilter median;
        median.resize(w, h);
        median.apply(disparity, medianHeard);
    });
    if (progress)
        progress->progress(kMedianEnd);
    // Comes after the median, which could otherwise write values back into the margin, and before
    // the steps below, which are told to treat INVALID_DISPARITY as a hole.
    timed(borderSeconds,
          [&] { invalidateDisparityBorders(disparity, W, H, disparityBorderMargin(W), INVALID_DISPARITY); });
    // This step passes no fraction, so its reports repeat the value already reached. That keeps
    // the sequence from going backwards while still giving a cancel a chance to be heard.
    const std::function<void()> specklesHeard =
        progress ? std::function<void()>([progress] { progress->progress(kMedianEnd); }) : nullptr;
    if (settings.speckleFraction != 0)
        timed(filterSeconds, [&] {
            removeDisparitySpeckles(disparity, W, H, settings.speckleFraction, INVALID_DISPARITY, specklesHeard);
        });
    if (progress)
        progress->progress(kSpecklesEnd);
    const std::function<void()> bilateralHeard =
        progress ? std::function<void()>([progress] { progress->progress(kSpecklesEnd); }) : nullptr;
    // A zero in either sigma switches the smoothing off.
    if (settings.bilateralSigmaColor != 0 && settings.bilateralSigmaSpace != 0)
        timed(filterSeconds, [&] {
            filterDisparityBilateral(disparity, w, h, settings.bilateralSigmaColor,
                                     settings.bilateralSigmaSpace, INVALID_DISPARITY, bilateralHeard);
        });
    if (progress)
        progress->progress(99);
    const std::function<void()> fillHeard =
        progress ? std::function<void()>([progress] { progress->progress(99); }) : nullptr;
    // The last disparity step, so it also sees the holes left by the border and speckle steps, and
    // the values it fills in are not smoothed afterwards. When it is off, fillSeconds stays at 0.
    if (settings.fillFraction != 0)
        timed(fillSeconds, [&] {
            fillDisparityHoles(disparity, W, H, settings.fillFraction, INVALID_DISPARITY, fillHeard);
        });
    if (progress)
        progress->progress(100);

    // The conversion and the clipping are passes over the whole map: reports between their rows.
    const std::function<void()> ended =
        progress ? std::function<void()>([progress] { progress->progress(100); }) : nullptr;
    // Converts the buffer in place, so any step that works on disparities has to come before this
    // one. Its time is counted under filter.
    timed(filterSeconds, [&] {
        disparityToRange(depth, pair.firstPose, pair.secondPose, pair.firstCalibration,
                         pair.secondCalibration, ended);
    });
    timed(borderSeconds, [&] {
        for (const auto& camera : {first, second}) {
            // decodeImage hands over a raw image that this pointer owns and frees at the end of
            // the iteration. A camera without a mask passes null.
            std::unique_ptr<image<unsigned char>> mask;
            if (const auto m = camera->mask())
                mask.reset(m->decodeImage());
            // The clipping uses the camera's full calibration and not the reduced one.
            const Calibration c = camera->base()->calibration();
            clipDepthToCamera(depth, *camera->base(), mask.get(), depthClipBorder(c), 0.0f, ended);
        }
    });
    // Printed once per pair that got through all steps, so a log holds as many of these lines as
    // finished pairs.
    std::cout << "timings:"
              << " rectify: " << rectifySeconds << " disparity: " << disparitySeconds
              << " borders: " << borderSeconds << " filter: " << filterSeconds << " fill: " << fillSeconds
              << std::endl;
    return true;
}

// Smooths the valid disparities and leaves the holes alone. The work happens on a copy that is
// written back at the end, after the last report, so an exception from heard leaves the caller's
// disparities as they were.
void DepthDeviceContext::filterDisparityBilateral(float* disparity, int width, int height, float sigmaColor,
                                                  float sigmaSpace, float invalid,
                                                  const std::function<void()>& heard) {
    const size_t n = static_cast<size_t>(width) * height;
    // The flag lets the first valid value replace the initial 0. Without it, disparities of -30
    // and -10 would give 0 instead of -10. If the map has no valid value, largest stays 0 and
    // nothing is written back.
    float largest = 0;
    bool any = false;
    for (size_t i = 0; i < n; ++i)
        if (disparity[i] != invalid) {
            largest = any ? std::max(largest, disparity[i]) : disparity[i];
            any = true;
        }
    if (heard)
        heard();
    std::vector<float> filtered(disparity, disparity + n);
    // The filter has no notion of holes, so they get a value far above the valid ones, where the
    // colour weight is next to nothing. With a largest disparity of 40.5 they become 240.5, at
    // least 50 sigmas away for a sigmaColor of 4.
    for (float& v : filtered)
        if (v == invalid)
            v = largest + 200;
    if (heard)
        heard();
    std::cout << "filtering disparity image... ";
    // Source and destination are the same buffer here.
    bilateralFilterFloat(filtered.data(), width, filtered.data(), width, width, height, 1, 0, sigmaColor,
                         sigmaSpace, heard);
    std::cout << "done" << std::endl;
    for (size_t i = 0; i < n; ++i)
        if (disparity[i] != invalid)
            disparity[i] = filtered[i];
}
