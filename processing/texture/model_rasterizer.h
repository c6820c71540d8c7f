// The mesh of a model rendered in software for one camera, without a graphics device: a coverage
// mask, a depth map with a normal map, and a colour image from the texture or the vertex colours.
// The images have the camera's size; pixel (i, j) samples the image position whose centre the
// calibration puts at (i + 0.5, j + 0.5), and the texture scan rule decides coverage (top and left
// edges out, bottom and right edges in). The depth map of texture blending (renderModelDepth,
// texture_blender.h) keeps its own grid.
#pragma once

#include "camera/calibration.h"
#include "foundation/image.h"
#include "numerics/matrix.h"

class MeshModel;

namespace texture {

// All take the camera's 4x4 pose (camera to chunk coordinates) and return false, leaving the
// targets untouched, for a missing model or target or a model without faces. Faces are not culled
// by orientation; faces behind the camera or wholly outside the image are skipped. The mask, depth
// and normal renderers draw in parallel row bands and give the same images at any thread count.

// 255 where a face covers the pixel centre, 0 elsewhere; faces with a corner behind the camera
// (z < 0) are skipped. The mask has one channel.
bool renderModelMask(const MeshModel* model, image<unsigned char>* mask, const matrix4d& pose,
                     const Calibration& calibration);

// Camera-space z of the nearest face in depth (one channel, 0 where none) and its camera-space unit
// face normal in normals (three channels, 0 where none); on equal depth the later face wins. For
// frame and fisheye calibrations faces with a corner at z <= 0 are skipped, panoramic ones take
// every corner. False also when depth has not one channel, normals not three, or their sizes
// differ.
bool renderModelNormals(const MeshModel* model, image<float>* depth, image<float>* normals,
                        const matrix4d& pose, const Calibration& calibration);

// The colour of the nearest face: the bilinear sample of texture page 0 (decoded as 8-bit RGBA)
// when the model has pages and as many UV faces as faces, else the vertex colours (channels past
// the third 0). Faces with a corner behind the camera (z < 0) are skipped; of coplanar faces the
// earlier stays. Byte targets take trunc(clamp(value, 0, 1) x 255), float targets the value in
// 0 .. 1. Pixels no face reaches are 0 in every channel. Runs on the calling thread. False also,
// the target untouched, when page 0 is to be sampled and its bytes do not decode.
bool renderModelImage(const MeshModel* model, image<unsigned char>* target, const matrix4d& pose,
                      const Calibration& calibration);
bool renderModelImage(const MeshModel* model, image<float>* target, const matrix4d& pose,
                      const Calibration& calibration);

}  // namespace texture
