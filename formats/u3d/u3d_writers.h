// Universal 3D export of the mesh model and of point clouds: one model node ("ModelNode1") with
// its generator ("ModelResource1") placed at the centre of the exported box, a camera
// ("Camera1" at z = 50 with "CameraResource1", 500 x 500, 30 degrees), a directional light
// ("DirectionalLight1", "LightResource1") unless the mesh has texture pages, and the materials
// and lit-texture shaders of its shading modifier. Positions in the file are relative to the
// centre, which the node's transform carries. The file replaces the path only once complete.
#pragma once

#include <cstdint>
#include <string>

#include "document/products/mesh_writer.h"
#include "document/products/points_files.h"
#include "formats/u3d/u3d_scene.h"

class ProgressCallback;

// Percent to the caller's callback (may be null) of done items out of the total.
class U3DProgressAdaptor {
public:
    explicit U3DProgressAdaptor(ProgressCallback* callback) : callback_(callback) {}
    virtual ~U3DProgressAdaptor() = default;
    virtual void setTotal(float total) { total_ = total; }
    // Always 1: go on (a cancel leaves through the callback's exception).
    virtual int progress(float done);

private:
    ProgressCallback* callback_;
    float total_ = 1.0f;
};

namespace u3d_authoring {

constexpr uint32_t kShadingQuality = 250;
constexpr uint32_t kGeometryQuality = 1000;
// The colour 87, 143, 224 of 255 that uncoloured models show.
constexpr float kDefaultColor[3] = {0.341176f, 0.560784f, 0.878431f};

// Float to byte for values from files: scaled by 255, truncated and clamped to 0..255; NaN is 0.
uint8_t clampedByte(float component);

// "ModelNode1" under the world at the centre, using "ModelResource1".
void addModelNode(u3d::Scene& scene, const double centre[3]);
void addCamera(u3d::Scene& scene);
void addLight(u3d::Scene& scene);
// "Material1" (diffuse white when coloured, else the default colour), "ShaderLitTexture1" and a
// shading modifier of that one shader on the model node (attributes: 1 meshes, 4 points).
void addUntexturedShading(u3d::Scene& scene, bool coloured, uint32_t modifierAttributes);

// Writes the scene's bytes to path, replacing it only once complete.
bool writeSceneFile(const u3d::Scene& scene, const std::string& path);

}  // namespace u3d_authoring

// Capabilities 54 (binary, texture, normals, colours). Normals are computed per vertex and kept in
// the file only with `normals`; vertex colours only with `colors` on an untextured export of a
// coloured model; textured export (uv on, one texture face per face, at least one page) gives
// per page i "Material"+i (emissive white), "ShaderLitTexture"+i and "Texture"+i (the page as
// JPEG at quality 85; a page of 4 GB or more of RGB prints "warning: texture size exceeds 4GB
// limit" and is left out). v is stored as 1 - v.
class MeshWriterU3D : public MeshWriter {
public:
    MeshWriterU3D();
    int capabilities() const override { return 54; }
    bool writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) override;

    // The scene writeFile writes; false when a page cannot be decoded or encoded.
    bool buildScene(const MeshModel& model, u3d::Scene& scene, ProgressCallback* progress) const;
};

// Capabilities 14 (binary, colours, normals): the exported points (the XYZ writer's selection)
// as one point set with material "Material1", its shader and the light; normals off by default.
// False without points to walk (the walks' own refusals) or when the file cannot be written; a
// selection of no points gives an empty point set.
class PointsWriterU3D : public PointsWriter {
public:
    PointsWriterU3D();
    int capabilities() const override { return 14; }
    bool writeFile(const DenseCloud& cloud, const std::string& path, ProgressCallback* progress) override;
    bool writePointCloud(const PointCloud& cloud, const std::string& path,
                         ProgressCallback* progress) override;

    bool buildScene(const DenseCloud& cloud, u3d::Scene& scene) const;
    bool buildScene(const PointCloud& cloud, u3d::Scene& scene) const;
};
