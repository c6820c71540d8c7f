// 3D PDF export of the mesh model and of point clouds: the U3D scene of the U3D writers, written
// to a file beside the target, wrapped by write3dPdf with the writer's viewpoint (moved to output
// coordinates) and comment, and removed again. Only the PDF remains; a failure leaves an earlier
// file at the target as it was. A camera beyond libharu's reals (±32767), as georeferenced output
// gives, moves the scene's model node to the origin and the view with it; a view that still does
// not fit (a default view taken to geocentric coordinates) is replaced by a top view framing the
// model.
#pragma once

#include <string>

#include "formats/u3d/u3d_writers.h"

// Capabilities 118: the U3D writer's plus comment.
class MeshWriterPDF : public MeshWriterU3D {
public:
    int capabilities() const override { return 118; }
    bool writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) override;
};

// Capabilities 30: the U3D writer's plus comment.
class PointsWriterPDF : public PointsWriterU3D {
public:
    int capabilities() const override { return 30; }
    bool writeFile(const DenseCloud& cloud, const std::string& path, ProgressCallback* progress) override;
    bool writePointCloud(const PointCloud& cloud, const std::string& path,
                         ProgressCallback* progress) override;
};

namespace pdf3d {

// The scene file beside the PDF at path, named by the PDF's name: removed once the PDF is built.
std::string sceneFilePath(const std::string& pdfPath);

}  // namespace pdf3d
