/*
 * Hands the caller ownership of the camera's intensity image, turning away a chunkless camera
 * before any loading.
 */
#include "processing/markers/target_photo.h"

std::unique_ptr<image<unsigned char>> loadTargetPhoto(const Camera& camera) {
    if (!camera.chunk())
        return nullptr;
    return std::unique_ptr<image<unsigned char>>(
        camera.image(ChannelLayout::fromPreset(ChannelLayout::Intensity)));
}
