// The photo that target detection reads: a camera's photo as 8-bit intensity.
#pragma once

#include <memory>

#include "document/records/camera.h"
#include "foundation/image.h"

// The camera's photo as a one-channel 8-bit intensity image (the chunk's master channel as the
// colour source); null when the camera has no chunk or no photo, or the photo cannot be read.
// Nothing is printed.
std::unique_ptr<image<unsigned char>> loadTargetPhoto(const Camera& camera);
