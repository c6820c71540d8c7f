#include "formats/pdf/pdf_u3d_writers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>

#include "document/tie_points/world_transform.h"
#include "formats/pdf/pdf_3d_writer.h"

namespace pdf3d {

std::string sceneFilePath(const std::string& pdfPath) {
    return pdfPath + ".u3d.part";
}

namespace {

// libharu refuses reals beyond this magnitude.
constexpr double kLargestReal = 32767;

bool cameraFits(const Viewpoint& view) {
    float rows[12];
    float distance = 0;
    cameraMatrix(view, rows, distance);
    if (!(std::fabs(distance) <= kLargestReal))
        return false;
    for (float value : rows)
        if (!(std::fabs(value) <= kLargestReal))
            return false;
    return true;
}

// A top view of the scene's positions around the origin, the model filling the window's height.
Viewpoint framingView(const u3d::Scene& scene, const Viewpoint& given) {
    Viewpoint view;
    view.width = given.width > 0 ? given.width : view.width;
    view.height = given.height > 0 ? given.height : view.height;
    if (given.fov > 0 && given.fov < 180)
        view.fov = given.fov;
    double radius = 0;
    auto widen = [&](const std::vector<float>& positions) {
        for (size_t i = 0; i + 2 < positions.size(); i += 3) {
            const double r2 = double(positions[i]) * positions[i] +
                              double(positions[i + 1]) * positions[i + 1] +
                              double(positions[i + 2]) * positions[i + 2];
            if (std::isfinite(r2))
                radius = std::max(radius, std::sqrt(r2));
        }
    };
    for (const u3d::Mesh& mesh : scene.meshes)
        widen(mesh.positions);
    for (const u3d::PointSet& set : scene.pointSets)
        widen(set.positions);
    if (radius > 0)
        view.mag = 2.2 * radius / view.height;
    return view;
}

// The view of the 3D annotation. The scene keeps its place when the camera fits libharu's reals.
// Georeferenced output places the model millions of units out, and a view left at its default
// lands at the centre of the earth: the scene's model node then moves to the origin, the view
// goes with it, and a view that still does not fit gives way to one framing the model.
Viewpoint annotationView(u3d::Scene& scene, const Viewpoint& view) {
    if (cameraFits(view))
        return view;
    Viewpoint local = view;
    for (u3d::Node& node : scene.nodes) {
        if (node.kind != u3d::Node::Model || node.parents.empty())
            continue;
        u3d::Matrix4& t = node.parents.front().transform;
        local.coo = local.coo - vector3d(t[12], t[13], t[14]);
        t[12] = t[13] = t[14] = 0;
        break;
    }
    return cameraFits(local) ? local : framingView(scene, view);
}

bool wrapScene(const std::string& path, const Viewpoint& viewpoint, const std::string& comment,
               const std::function<bool(u3d::Scene&)>& buildScene) {
    u3d::Scene scene;
    if (!buildScene(scene))
        return false;
    const Viewpoint view = annotationView(scene, viewpoint);
    const std::string scenePath = sceneFilePath(path);
    const bool ok =
        u3d_authoring::writeSceneFile(scene, scenePath) && write3dPdf(path, scenePath, view, comment);
    std::remove(scenePath.c_str());
    return ok;
}

}  // namespace
}  // namespace pdf3d

bool MeshWriterPDF::writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) {
    const Viewpoint view = transform ? transform->transformCamera(viewpoint) : viewpoint;
    return pdf3d::wrapScene(path, view, comment,
                            [&](u3d::Scene& scene) { return buildScene(model, scene, progress); });
}

bool PointsWriterPDF::writeFile(const DenseCloud& cloud, const std::string& path, ProgressCallback*) {
    return pdf3d::wrapScene(path, worldTransform.transformCamera(viewpoint), comment,
                            [&](u3d::Scene& scene) { return buildScene(cloud, scene); });
}

bool PointsWriterPDF::writePointCloud(const PointCloud& cloud, const std::string& path, ProgressCallback*) {
    return pdf3d::wrapScene(path, worldTransform.transformCamera(viewpoint), comment,
                            [&](u3d::Scene& scene) { return buildScene(cloud, scene); });
}
