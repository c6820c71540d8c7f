#pragma once

// Models with a known shape for the tests and benchmarks of the UV mapping modes, made from the
// synthetic charts of the atlas code.

#include <memory>

#include "document/products/mesh_model.h"
#include "processing/texture/atlas/chart.h"

namespace uvtest {

// A model with the chart's vertices and triangles (same order, same winding) and no UV mesh.
inline std::shared_ptr<MeshModel> modelFromChart(const geom::Chart& chart) {
    std::shared_ptr<MeshModel> model = MeshModel::create();
    for (const geom::ChartVertex& v : chart.vertices) {
        MeshVertex m;
        m.x = v.x, m.y = v.y, m.z = v.z;
        model->mesh().vertices.push_back(m);
    }
    for (const geom::ChartTriangle& t : chart.triangles) {
        MeshFace f;
        for (int k = 0; k < 3; ++k) {
            f.vertices[k] = static_cast<int32_t>(t.vertex[k]);
        }
        model->mesh().faces.push_back(f);
    }
    return model;
}

}  // namespace uvtest
