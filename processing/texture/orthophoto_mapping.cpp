/*
 * Splits a mesh into faces that a best-fit plane sees well and faces too steep for it, then lays
 * both groups out in one texture atlas. The plane comes from the principal axes of the vertices
 * and is oriented by the face normals. Each face is flagged against that normal, and small flagged
 * islands are unflagged again. Flagged faces go to the pipeline to be flattened, while the rest
 * enter with projected coordinates. The flag array, in mesh face order, ties these stages
 * together.
 */
#include "processing/texture/orthophoto_mapping.h"

#include <memory>

#include "numerics/geometry/mesh_geometry.h"
#include "numerics/svd.h"
#include "processing/texture/atlas_builder.h"
#include "processing/texture/face_components.h"

namespace {

vector3f vertexPosition(const Mesh& mesh, std::int32_t i) {
    const MeshVertex& v = mesh.vertices[static_cast<std::size_t>(i)];
    return vector3f(v.x, v.y, v.z);
}

bool faceInRange(const Mesh& mesh, const MeshFace& f) {
    for (std::int32_t v : f.vertices) {
        if (v < 0 || static_cast<std::size_t>(v) >= mesh.vertices.size()) {
            return false;
        }
    }
    return true;
}

// A face with an index outside the vertex array gets the zero vector: it adds nothing to the
// orientation sum, and its dot product of 0 makes it steep for any positive threshold.
vector3f faceNormal(const Mesh& mesh, const MeshFace& f) {
    if (!faceInRange(mesh, f)) {
        return vector3f();
    }
    return triangleNormal(vertexPosition(mesh, f.vertices[0]), vertexPosition(mesh, f.vertices[1]),
                          vertexPosition(mesh, f.vertices[2]));
}

}  // namespace

void principalAxes(const MeshVertex* points, std::size_t count, vector3f& origin, vector3f& axisU,
                   vector3f& axisV) {
    origin = axisU = axisV = vector3f();
    if (count == 0) {
        return;
    }
    double mean[3] = {0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < count; ++i) {
        mean[0] += points[i].x, mean[1] += points[i].y, mean[2] += points[i].z;
    }
    for (double& m : mean) {
        m /= static_cast<double>(count);
    }
    // The sum is not divided by count, since scaling changes the singular values but not the
    // directions read from U.
    double covariance[9] = {};
    for (std::size_t i = 0; i < count; ++i) {
        const double d[3] = {points[i].x - mean[0], points[i].y - mean[1], points[i].z - mean[2]};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                covariance[3 * r + c] += d[r] * d[c];
            }
        }
    }
    double w[3], U[9], work[6];
    computeSvd(covariance, 3, 3, 3, w, U, 3, nullptr, 3, work);
    origin = vector3f(static_cast<float>(mean[0]), static_cast<float>(mean[1]), static_cast<float>(mean[2]));
    axisU = vector3f(static_cast<float>(U[0]), static_cast<float>(U[1]), static_cast<float>(U[2]));
    axisV = vector3f(static_cast<float>(U[3]), static_cast<float>(U[4]), static_cast<float>(U[5]));
}

bool fitProjectionPlane(const Mesh& mesh, vector3f& origin, vector3f& axisU, vector3f& axisV,
                        vector3f& normal) {
    if (mesh.vertices.empty()) {
        return false;
    }
    principalAxes(mesh.vertices.data(), mesh.vertices.size(), origin, axisU, axisV);
    normal = cross(axisU, axisV);
    double sum = 0.0;
    for (const MeshFace& f : mesh.faces) {
        sum += dot(faceNormal(mesh, f), normal);
    }
    if (sum < 0.0) {
        // Both are negated together so that normal = axisU × axisV still holds; axisU stays as it
        // was.
        axisV = -1.0f * axisV;
        normal = -1.0f * normal;
    }
    return true;
}

std::vector<std::uint8_t> flagSteepFaces(const Mesh& mesh, const vector3f& normal, float threshold) {
    std::vector<std::uint8_t> flags(mesh.faces.size(), 0);
    // Without this exit a zero threshold would still flag faces turned away, for instance 0 >
    // -0.2.
    if (threshold == 0.0f) {
        return flags;
    }
    for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
        // The threshold is the cosine of the steepest accepted tilt: with 0.5, a face at 61
        // degrees (0.485) is flagged and one at 59 degrees (0.515) is not.
        flags[i] = threshold > dot(normal, faceNormal(mesh, mesh.faces[i])) ? 1 : 0;
    }
    return flags;
}

bool unflagSmallSteepIslands(const Mesh& mesh, std::vector<std::uint8_t>& flags) {
    Mesh steep = mesh;
    steep.filterFaces(flags, true);
    if (steep.faces.empty()) {
        return true;
    }
    steep.removeUnusedVertices();
    std::vector<std::int32_t> labels;
    const std::int32_t count = labelFaceComponents(steep.faces, labels);
    if (count <= 0) {
        return false;
    }
    std::vector<std::size_t> size(static_cast<std::size_t>(count), 0);
    for (std::int32_t label : labels) {
        ++size[static_cast<std::size_t>(label)];
    }
    // The steep mesh keeps the flagged faces in order, so its k-th face is the k-th flagged one.
    std::size_t k = 0;
    // k advances for every face flagged on entry, including those cleared here. With flags 0, 1,
    // 0, 1, labels[0] belongs to face 1 and labels[1] to face 3.
    for (std::uint8_t& flag : flags) {
        if (flag) {
            if (size[static_cast<std::size_t>(labels[k])] < 5) {
                flag = 0;
            }
            ++k;
        }
    }
    return true;
}

bool AtlasBuilder::parameterizeOrthophoto(MeshModel& model, ProgressCallback* progress) const {
    const Mesh& mesh = model.mesh();
    if (mesh.faces.empty()) {
        return false;
    }
    vector3f origin, axisU, axisV, normal;
    fitProjectionPlane(mesh, origin, axisU, axisV, normal);
    std::vector<std::uint8_t> steep = flagSteepFaces(mesh, normal, orthophoto_thresh);
    if (!unflagSmallSteepIslands(mesh, steep)) {
        return false;
    }

    // Declared before the pipeline, which holds a pointer to it, so it outlives the pipeline.
    ProgressAtlas logger(progress);
    geom::ChartPipeline pipeline;
    if (!selectFlattening(parameterizer, pipeline)) {
        return false;
    }
    pipeline.maxOverlap = 0.1;
    pipeline.maxScaling = 120.0;
    pipeline.minFillRatio = 0.25;
    pipeline.splitAnnuli = 1;
    pipeline.progress = &logger;

    std::shared_ptr<geom::Chart> steepChart = makeChart(mesh);
    filterChartFaces(*steepChart, steep, true);
    compactChartVertices(*steepChart);
    pipeline.addChart(steepChart);

    // The same flags with the opposite selector give the complement, so each face lands in exactly
    // one of the two charts.
    std::shared_ptr<geom::Chart> projected = makeChart(mesh);
    filterChartFaces(*projected, steep, false);
    compactChartVertices(*projected);
    for (geom::ChartVertex& v : projected->vertices) {
        const vector3f d = vector3f(v.x, v.y, v.z) - origin;
        v.u = dot(axisU, d);
        v.v = -dot(axisV, d);
    }
    // Set once u and v hold the projection, to mark the chart as already having coordinates.
    projected->parameterized = true;
    pipeline.addChart(projected);

    if (!pipeline.run()) {
        return false;
    }
    writeAtlasUV(pipeline, model);
    return true;
}
