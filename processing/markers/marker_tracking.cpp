/*
 * Carries marker positions along a run of frames in one camera by following image content between
 * neighbouring photos. The run turns its two frame indices into a start, a direction and a step
 * count, then hands each neighbouring pair to the pair tracker. That function reads projections
 * from the source frame and writes them into the target frame, so the next pair starts from what
 * the previous one stored. The order of steps therefore matters, and a pair that is skipped breaks
 * the chain unless a later frame has projections of its own. Pyramids are handed on from step to
 * step in the same way.
 */
#include "processing/markers/marker_tracking.h"

#include <iostream>
#include <memory>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/photos/photo.h"
#include "document/records/camera.h"
#include "document/records/marker.h"
#include "foundation/progress.h"

namespace {

constexpr int kGrid = 5;
constexpr double kGridSpacing = 2.0;
// The weights add up to 16, so their products over the whole grid add up to 256, the divisor used
// when a tracked grid is averaged.
constexpr double kBinomial[kGrid] = {1, 4, 6, 4, 1};

// The camera's photo as an RGB pyramid; empty when the photo cannot be read.
ImagePyramid photoPyramid(const Camera& camera) {
    std::shared_ptr<image<unsigned char>> photo(camera.image(ChannelLayout::fromPreset(ChannelLayout::RGB)));
    if (!photo)
        return {};
    return buildImagePyramid(photo, kMarkerPyramidLevels);
}

std::int64_t clampToLastFrame(std::int64_t index, std::int64_t frameCount) {
    // With 4 frames, both 99 and -1 become 3. With no frames every index becomes -1, so both ends
    // of a run coincide and it stops before any frame is accessed.
    return index < 0 || index > frameCount - 1 ? frameCount - 1 : index;
}

}  // namespace

PyramidTracker markerTracker() {
    PyramidTracker tracker;
    tracker.iterations = 20;
    tracker.epsilon = 0.0;
    tracker.rx = 10;
    tracker.ry = 10;
    tracker.sigma = 10.0;
    return tracker;
}

bool trackMarkerFramePair(const CameraBase& camera, const Frame& source, const Frame& target,
                          const ImagePyramid& sourcePyramid, const ImagePyramid& targetPyramid) {
    if (sourcePyramid.empty() || targetPyramid.empty() || !camera.chunk())
        return false;
    const double W = static_cast<double>(camera.width()), H = static_cast<double>(camera.height());
    const std::shared_ptr<Camera> sourceCamera = source.camera(camera.key());
    const std::shared_ptr<Camera> targetCamera = target.camera(camera.key());
    if (!sourceCamera || !targetCamera)
        return false;

    const std::vector<std::shared_ptr<Marker>> markers = source.markers();
    // Maps each block of 25 probes back to its marker's position in the source frame, since
    // markers without a projection add no probes.
    std::vector<std::size_t> indices;
    std::vector<TrackPoint> probes;
    for (std::size_t i = 0; i < markers.size(); ++i) {
        if (!markers[i]->hasProjection(*sourceCamera))
            continue;
        const MarkerProjection p = markers[i]->projection(*sourceCamera);
        indices.push_back(i);
        for (int r = 0; r < kGrid; ++r)
            for (int c = 0; c < kGrid; ++c)
                probes.push_back({p.x + (c - 2) * kGridSpacing, p.y + (r - 2) * kGridSpacing});
    }
    if (indices.empty())
        return true;

    std::vector<TrackPoint> tracked;
    std::vector<unsigned char> status;
    markerTracker().track(tracked, status, sourcePyramid, targetPyramid, probes, probes);
    if (tracked.size() != probes.size())
        return false;

    for (std::size_t m = 0; m < indices.size(); ++m) {
        double x = 0, y = 0;
        for (int r = 0; r < kGrid; ++r)
            for (int c = 0; c < kGrid; ++c) {
                // Probes lie marker by marker, then row by row. For the second tracked marker (m =
                // 1) the centre probe r = 2, c = 2 is 25 + 12 = 37.
                const std::size_t i = m * kGrid * kGrid + static_cast<std::size_t>(r * kGrid + c);
                // A lost probe's last estimate may be in a coarser level's pixels: it stays put.
                const TrackPoint& t = status[i] ? tracked[i] : probes[i];
                const double w = kBinomial[r] * kBinomial[c];
                // A lost centre probe weighs 36 of 256, so if the other 24 probes move by 1 pixel
                // the marker moves by 220 / 256, about 0.86 pixels.
                x += w * t.x;
                y += w * t.y;
            }
        x /= 256;
        y /= 256;
        // Stated as a negated inside test so that a NaN coordinate, for which every comparison is
        // false, is dropped as well.
        if (!(x >= 0 && x <= W && y >= 0 && y <= H))
            continue;
        const std::shared_ptr<Marker> sourceMarker = source.markerAt(indices[m]);
        const std::shared_ptr<Marker> targetMarker =
            sourceMarker ? target.marker(sourceMarker->key()) : nullptr;
        if (!targetMarker)
            continue;
        // The pinned projection stays and is also what the next pair starts from, because that
        // pair reads its source projections from this frame.
        if (targetMarker->hasProjection(*targetCamera) && targetMarker->projection(*targetCamera).pinned)
            continue;
        targetMarker->setProjection(*targetCamera,
                                    MarkerProjection{static_cast<float>(x), static_cast<float>(y), false});
    }
    return true;
}

bool trackCameraMarkers(Chunk& chunk, const CameraBase& camera, std::int64_t first, std::int64_t last,
                        ProgressCallback* progress) {
    const std::vector<std::shared_ptr<Frame>> frames = chunk.frames();
    const std::int64_t m = static_cast<std::int64_t>(frames.size());
    const std::int64_t s = clampToLastFrame(first, m), e = clampToLastFrame(last, m);
    if (s == e) {
        if (progress)
            progress->progress(100);
        return true;
    }
    const std::int64_t dir = s < e ? 1 : -1, steps = s < e ? e - s : s - e;
    ImagePyramid sourcePyramid, targetPyramid;
    for (std::int64_t k = 0; k < steps; ++k) {
        // Running backwards from 3 to 0 gives dir = -1 and 3 steps with the pairs 3-2, 2-1 and
        // 1-0, so f + dir stays within the range.
        const std::int64_t f = s + k * dir;
        const Frame& source = *frames[static_cast<std::size_t>(f)];
        const Frame& target = *frames[static_cast<std::size_t>(f + dir)];
        const std::shared_ptr<Camera> sourceCamera = source.camera(camera.key());
        const std::shared_ptr<Camera> targetCamera = target.camera(camera.key());
        if (!sourceCamera || !targetCamera)
            return false;
        if (sourceCamera->photo() && targetCamera->photo()) {
            // Empty on the first step and after a skipped pair; otherwise it already holds this
            // frame's pyramid from the step before.
            if (sourcePyramid.empty())
                sourcePyramid = photoPyramid(*sourceCamera);
            if (targetPyramid.empty())
                targetPyramid = photoPyramid(*targetCamera);
            for (const Camera* unread : {sourceCamera.get(), targetCamera.get()}) {
                if ((unread == sourceCamera.get() ? sourcePyramid : targetPyramid).empty()) {
                    std::cout << "can't track markers: the photo " << unread->photo()->path() << " of camera "
                              << unread->label() << " can't be read" << std::endl;
                    return false;
                }
            }
            if (!trackMarkerFramePair(camera, source, target, sourcePyramid, targetPyramid))
                return false;
        }
        // The target's pyramid serves as the next step's source.
        sourcePyramid = std::move(targetPyramid);
        // A moved-from container has no guaranteed content, and the next step reads a photo only
        // if this pyramid is empty. After a skipped pair both pyramids end up empty, so none is
        // matched with the wrong frame.
        targetPyramid.clear();
        if (progress)
            progress->progress(100.0 * static_cast<double>(k + 1) / static_cast<double>(steps));
    }
    if (progress)
        progress->progress(100);
    return true;
}
