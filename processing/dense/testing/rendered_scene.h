#pragma once

// A synthetic scene with a known truth for the dense-stereo, dense-cloud, meshing and texturing
// code: a textured ground plane with a textured box standing on it, ray-cast into frame cameras
// (and optionally one spherical camera) that look down on it from a row above. The photos are
// written as PNG files; the chunk holds one frame with the cameras at their true poses, the photos,
// a region around the scene and a sparse cloud of exact tie points seen by at least two cameras.
//
// World units: the plane is z = 0 over |x|, |y| <= planeHalfSize; the box is centred on the
// origin, turned 20 degrees about z. Camera coordinates follow Calibration: +z forward, x with the
// column, y with the row; pixel (j, i) stands for the image point (j + 0.5, i + 0.5). Everything is
// deterministic: the same settings give the same photos, points and depths bit for bit.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "camera/calibration.h"
#include "foundation/image.h"
#include "numerics/matrix.h"

class Camera;
class Chunk;
class DenseCloud;
class Frame;

namespace dense_testing {

struct SceneSettings {
    int width = 320;  // frame photos, pixels
    int height = 240;
    int frameCameras = 4;
    // One spherical (equirectangular) camera among the frame cameras, looking down, after them.
    bool sphericalCamera = false;
    // Its photo width (height is half); 0 matches its pixels per radian to the frame focal length.
    int sphericalWidth = 0;
    // Focal length of the frame cameras in pixels; 0 means 0.9 x width.
    double focal = 0;
    // Distance between neighbouring cameras of the row, in scene units (the row is 4 units up).
    double spacing = 1.2;
    // The frame cameras look at the plane 2 units ahead (+y) of the point below them, as on a survey
    // flight, instead of at the box: a long row then sees the plane along its whole length.
    bool lookAhead = false;
    // The frame cameras stand on a circle of orbitRadius around the box, orbitHeight up, each
    // looking at the box, camera i at 2 pi i / frameCameras (a turntable or a video walked around
    // an object: neighbours in index order see the most of each other). Replaces the row.
    bool orbit = false;
    double orbitRadius = 3.0;
    double orbitHeight = 1.8;
    // Photos (any readable image file) textured onto the surfaces instead of the noise: the plane
    // gets the first, box face f the photo f mod count, each stretched over the whole surface.
    std::vector<std::string> texturePhotos;
    // Texture: value-noise seed and the lattice cell in scene units (0: about 3 pixels of a frame
    // photo at the scene's distance).
    uint32_t textureSeed = 1;
    double textureCell = 0;
    // Tie points drawn (each kept when at least two cameras see it).
    int tiePointCandidates = 600;
    // Indices of cameras whose photo is written with 16-bit samples.
    std::vector<int> sixteenBitCameras;
    double planeHalfSize = 2.0;
};

// The scene's surfaces, for ray casting and texture look-ups.
class SceneGeometry {
public:
    // Throws std::runtime_error when a texture photo cannot be read.
    explicit SceneGeometry(const SceneSettings& settings);

    // Distance along the unit direction to the first surface hit, or a negative value.
    double cast(const vector3d& origin, const vector3d& direction) const;
    // The colour (0 to 255, three channels) of the surface point first hit by the ray, or black.
    void shade(const vector3d& origin, const vector3d& direction, double rgb[3]) const;

private:
    double hitAndSurface(const vector3d& origin, const vector3d& direction, int& face, double uv[2]) const;
    double texture(int face, double u, double v, int channel) const;
    // The bilinear sample of channel of the photo on face at (u, v) in the face's coordinates.
    double photoTexture(int face, double u, double v, int channel) const;
    double latticeNoise(double x, double y, uint32_t salt) const;

    SceneSettings settings_;
    double cell_;
    matrix3d boxAxes_;  // columns: box axes in the world
    vector3d boxCentre_;
    vector3d boxHalf_;
    std::vector<std::shared_ptr<const image<unsigned char>>> photos_;  // RGB, from texturePhotos
};

struct RenderedScene {
    std::shared_ptr<Chunk> chunk;
    std::shared_ptr<Frame> frame;
    std::vector<std::shared_ptr<Camera>> cameras;  // key i is cameras[i]
    std::vector<std::string> photoPaths;
    std::unique_ptr<SceneGeometry> geometry;

    // The true depth of every pixel of a w x h grid with calibration c (its own width and height)
    // and camera-to-chunk transform T: z for the frame and fisheye types, the distance from the
    // centre for the panoramic ones, 0 where the ray meets nothing.
    std::vector<float> trueDepth(const Calibration& c, const matrix4d& T) const;
    // Whether camera i sees the point: in front, inside its photo by margin pixels, not occluded.
    bool sees(int i, const vector3d& point, double margin = 0) const;
};

// Renders the scene into PNG photos "camera_<i>.png" in folder (which must exist) and builds the
// chunk. Throws std::runtime_error when a photo cannot be written.
RenderedScene renderScene(const SceneSettings& settings, const std::string& folder);

// A dense cloud of the true surface, without the depth-map stages: every pixel of every camera
// whose right and lower neighbours lie on the same surface (depths within 5 %) becomes a grey
// point at its true depth, with the normal of the three turned towards the camera; the cloud's
// quantisation step is step.
std::shared_ptr<DenseCloud> cloudFromTrueDepths(const RenderedScene& scene, double step);

// The scene rendered at width x 3/4 width with cloudFromTrueDepths(scene, step) as its frame's
// dense cloud, whose "dense_cloud/resolution" is resolution, and the chunk's region set around the
// part the cameras see all around the box: for the stages after the depth maps.
RenderedScene renderSceneWithTrueCloud(const std::string& folder, int width, double step, double resolution);

}  // namespace dense_testing
