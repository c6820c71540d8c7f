// Per-camera colour correction: a smooth multiplicative gain over each camera's image per colour
// channel that makes the cameras agree on the colour of the same surface points. The photos are
// sampled at control points spread over the model surface, points whose colours disagree too much
// are rejected, and one radiometric bundle adjustment per channel fits the gains (quadratic
// polynomials of the normalised pixel position) together with the points' true colours.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "camera/channel_correction.h"
#include "foundation/image.h"

class Camera;
class Frame;
class ProgressCallback;

class RadiometricCorrection {
public:
    // The control points one camera sees.
    struct ProjectionList {
        std::int32_t channels = 3;
        std::int32_t count = 0;
        std::vector<std::int32_t> points;             // kept control-point numbers
        std::vector<std::array<float, 2>> positions;  // px, py in the full-resolution photo
        std::vector<float> values;                    // count x channels, filled by sampleImages
        // Set once the photo was sampled; a camera whose photo did not load takes no part in the
        // means, the residuals or the solves.
        bool sampled = false;
    };

    std::int64_t pointCount = 0;
    std::int64_t channels = 3;
    std::map<std::shared_ptr<Camera>, std::shared_ptr<ProjectionList>> projections;
    std::map<std::shared_ptr<Camera>, std::vector<ChannelCorrection>> corrections;
    ChannelLayout layout;

    RadiometricCorrection();

    // Estimates the corrections of the cameras from the frame's model. False, leaving the
    // corrections empty, when the frame has no model or its mosaic resolution is 0. Exceptions of
    // the parallel steps (a cancel included) are raised again after the step. Cameras left out of
    // the solves (no observation, or a photo that did not load) get no correction; with no
    // observation at all every sampled camera keeps the identity.
    bool estimate(const Frame& frame, const std::vector<std::shared_ptr<Camera>>& cameras,
                  ProgressCallback* progress);

    bool hasCamera(const std::shared_ptr<Camera>& camera) const;
    // A copy of the camera's list, or `channels` identity records when none is stored.
    std::vector<ChannelCorrection> correction(const std::shared_ptr<Camera>& camera) const;

    // One control point per cell of 16 mosaic resolutions, from up to 66 barycentric samples per
    // face; the points each camera sees unoccluded (its depth image) go to its projection list.
    bool collectControlPoints(const Frame& frame, const std::vector<std::shared_ptr<Camera>>& cameras);
    // Samples every camera's blurred photo at its projections ("analyzing N images... ").
    bool sampleImages(const std::vector<std::shared_ptr<Camera>>& cameras, ProgressCallback* progress);
    // False when the camera has no projection list or no photo, or the photo does not load.
    bool sampleCamera(const std::shared_ptr<Camera>& camera);
};
