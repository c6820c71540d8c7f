#pragma once

// The fusion of one camera's pair depth images into its depth map.

#include <functional>
#include <memory>
#include <vector>

#include "document/image_operations/depth_image.h"

class CameraBase;

// Fuses n depth images of one camera, all in its grid, into result, pixel by pixel as a robust
// weighted mean. The first image gives the size W x H, the camera model and the transform (its
// centre c, f the float mean of its fx and fy). Each sample d_i is weighted by w_i, its
// borderWeights (small next to holes), and b_i, the distance from neighbour camera i's centre to c
// (1 without cameras). At a pixel, the non-zero samples with w >= half the largest w there are
// kept; m is their median weighted by b (sorted by depth, walking half the b sum from the
// smallest); the result is the mean of d weighted by w b over the kept samples with |d - m| < 4 m /
// f (a shift of about 4 pixels of disparity), or 0 when none is left. False, leaving result alone,
// without images, when cameras is given with a count other than n, or when an image's size
// differs from the first one's. Pixels over OpenMP threads in pieces of 65,536; each pixel is
// computed alone, so the result is the same for any thread count. heard, when given, runs on the
// calling thread within and after each image's weights and between the pieces; what it throws stops the
// fusion, result then partly written, and is raised to the caller.
bool mergePairDepths(const std::vector<std::shared_ptr<DepthImage>>& images,
                     const std::vector<std::shared_ptr<CameraBase>>* cameras, DepthImage& result,
                     const std::function<void()>& heard = nullptr);
