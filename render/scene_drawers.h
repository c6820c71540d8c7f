// The drawers of a frame's products in the model view: tie points, the dense cloud by level of
// detail, and the mesh textured or shaded. Each holds the view's renderer (not owned) and a weak
// pointer to what it draws; geometry is rebuilt only when a hook or a lost buffer asks for it, the
// selection is read from the document every frame. Data stay in the chunk's coordinates: each
// drawer loads modelView x chunk matrix (computed in double precision) as the GL model-view for
// the length of its draw.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "render/renderer.h"

class DenseCloud;
class MeshModel;
class PointCloud;
class Texture;

namespace render {

// The colour of a tie point whose track index is outside the track table.
constexpr uint32_t kUntrackedPointColor = 0xff808080u;
// The highlight of selected points and faces.
constexpr uint32_t kSelectionColor = 0xff8080b0u;
// 0xAABBGGRR colour of a dense point class; classes without their own colour are light grey.
uint32_t denseClassColor(int cls);

}  // namespace render

class PointRenderer {
public:
    PointRenderer(Renderer* renderer, const std::weak_ptr<PointCloud>& cloud);
    ~PointRenderer();
    PointRenderer(const PointRenderer&) = delete;
    PointRenderer& operator=(const PointRenderer&) = delete;

    void setPointCloud(const std::weak_ptr<PointCloud>& cloud);
    std::shared_ptr<PointCloud> pointCloud() const { return cloud_.lock(); }
    Renderer* renderer() const { return renderer_; }
    void invalidate() { geometryValid = false; }
    void invalidateSelection() { selectionValid = false; }
    void render();

    Renderer::VertexBuffer* vertexBuffer = nullptr;  // the valid points in format 4 (or 5)
    uint64_t pointCount = 0;                         // all tie points at the build
    std::vector<uint64_t> pointIndices;              // the tie point of each vertex
    bool geometryValid = false;
    bool selectionValid = false;

private:
    void release();
    void build(const PointCloud& cloud);

    Renderer* renderer_;
    std::weak_ptr<PointCloud> cloud_;
};

class DenseRenderer {
public:
    DenseRenderer(Renderer* renderer, const std::weak_ptr<DenseCloud>& cloud);
    ~DenseRenderer();
    DenseRenderer(const DenseRenderer&) = delete;
    DenseRenderer& operator=(const DenseRenderer&) = delete;

    void setDenseCloud(const std::weak_ptr<DenseCloud>& cloud);
    std::shared_ptr<DenseCloud> denseCloud() const { return cloud_.lock(); }
    Renderer* renderer() const { return renderer_; }
    void invalidate() { valid = selectionValid = false; }
    void invalidateSelection() { selectionValid = false; }
    void render();

    // Half the summed window areas of the six faces of the box mapped by M: for a convex box the
    // area of its outline, in square pixels.
    static double projectedArea(const ViewProjection& view, const matrix4d& M, const box3d& box);

    bool valid = false;
    bool selectionValid = false;
    int32_t colorMode = 0;  // 0 point colours, 1 class colours
    int32_t builtColorMode = 0;
    bool useVertexColors = true;
    bool lighting = false;

private:
    Renderer* renderer_;
    std::weak_ptr<DenseCloud> cloud_;
};

class ModelRenderer {
public:
    ModelRenderer(Renderer* renderer, const std::weak_ptr<MeshModel>& model);
    ~ModelRenderer();
    ModelRenderer(const ModelRenderer&) = delete;
    ModelRenderer& operator=(const ModelRenderer&) = delete;

    void setModel(const std::weak_ptr<MeshModel>& model);
    std::shared_ptr<MeshModel> model() const { return model_.lock(); }
    Renderer* renderer() const { return renderer_; }
    void invalidate() { valid = selectionValid = false; }
    void invalidateSelection() { selectionValid = false; }
    void render();

    Renderer::VertexBuffer* vertexBuffer = nullptr;
    Renderer::IndexBuffer* indexBuffer = nullptr;  // smooth mode only
    std::vector<Renderer::Texture*> textures;      // per page; null where missing or failed
    int32_t vertexFormat = 0;
    bool valid = false;
    bool selectionValid = false;
    int32_t builtMode = 0;
    uint64_t faceCount = 0;
    uint64_t selectedFaces = 0;
    uint64_t hiddenFaces = 0;
    uint64_t vertexCount = 0;
    int32_t mode = 0;  // 0 textured, 1 smooth shaded, 2 flat shaded
    bool useVertexColors = true;
    bool wireframe = false;

private:
    void releaseAll();
    void releaseBuffers();
    void releaseTextures();
    bool build(const MeshModel& model);
    void loadTextures(const MeshModel& model);

    Renderer* renderer_;
    std::weak_ptr<MeshModel> model_;
    // The page each of textures was uploaded from.
    std::vector<std::shared_ptr<const Texture>> uploadedPages_;
};
