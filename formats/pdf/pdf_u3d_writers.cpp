#include "formats/pdf/pdf_u3d_writers.h"

#include <cstdio>
#include <functional>

#include "document/tie_points/world_transform.h"
#include "formats/pdf/pdf_3d_writer.h"

namespace pdf3d {

std::string sceneFilePath(const std::string& pdfPath) {
    return pdfPath + ".u3d.part";
}

namespace {

bool wrapScene(const std::string& path, const Viewpoint& viewpoint, const std::string& comment,
               const std::function<bool(const std::string&)>& writeScene) {
    const std::string scenePath = sceneFilePath(path);
    const bool ok = writeScene(scenePath) && write3dPdf(path, scenePath, viewpoint, comment);
    std::remove(scenePath.c_str());
    return ok;
}

}  // namespace
}  // namespace pdf3d

bool MeshWriterPDF::writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) {
    const Viewpoint view = transform ? transform->transformCamera(viewpoint) : viewpoint;
    return pdf3d::wrapScene(path, view, comment, [&](const std::string& scenePath) {
        return MeshWriterU3D::writeFile(model, scenePath, progress);
    });
}

bool PointsWriterPDF::writeFile(const DenseCloud& cloud, const std::string& path,
                                ProgressCallback* progress) {
    return pdf3d::wrapScene(
        path, worldTransform.transformCamera(viewpoint), comment,
        [&](const std::string& scenePath) { return PointsWriterU3D::writeFile(cloud, scenePath, progress); });
}

bool PointsWriterPDF::writePointCloud(const PointCloud& cloud, const std::string& path,
                                      ProgressCallback* progress) {
    return pdf3d::wrapScene(path, worldTransform.transformCamera(viewpoint), comment,
                            [&](const std::string& scenePath) {
                                return PointsWriterU3D::writePointCloud(cloud, scenePath, progress);
                            });
}
