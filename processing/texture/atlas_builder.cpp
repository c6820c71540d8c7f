/*
 * Copies a mesh into a single chart, has the pipeline cut, flatten and pack it, and writes the
 * finished charts back as the model's UV mesh. The source index given to each triangle in
 * makeChart is what lets writeAtlasUV find the mesh face again, whatever chart the triangle ends
 * up in. In parameterize every failure returns before writeAtlasUV, the only step that changes the
 * model. The remaining chart functions edit one chart in place; dropping faces leaves their
 * vertices behind until compactChartVertices runs.
 */
#include "processing/texture/atlas_builder.h"

#include <cstdint>

#include "document/products/mesh_model.h"
#include "foundation/progress.h"

bool selectFlattening(std::int32_t parameterizer, geom::ChartPipeline& pipeline) {
    static const struct {
        std::uint32_t method;
        std::uint32_t check;
    } table[] = {{1, 1}, {2, 1}, {3, 1}, {0, 0}};
    // Guards the table index and returns before the first assignment, so a rejected code changes
    // nothing.
    if (parameterizer < 0 || parameterizer > 3) {
        return false;
    }
    pipeline.flattening = table[parameterizer].method;
    pipeline.checkCharts = table[parameterizer].check;
    return true;
}

void ProgressAtlas::progress(int percent) {
    if (callback_) {
        callback_->progress(static_cast<double>(percent));
    }
}

void ProgressAtlas::message(const std::string& text) {
    if (callback_) {
        // push_back on a deque does not move the strings already in it, so pointers handed out
        // earlier stay valid until this object is destroyed. A vector would move them when it
        // grows.
        texts_.push_back(text);
        callback_->status(texts_.back().c_str());
    }
}

std::shared_ptr<geom::Chart> makeChart(const Mesh& mesh) {
    auto chart = std::make_shared<geom::Chart>();
    chart->vertices.reserve(mesh.vertices.size());
    for (const MeshVertex& v : mesh.vertices) {
        chart->vertices.push_back(geom::ChartVertex{v.x, v.y, v.z, 0.0f, 0.0f});
    }
    chart->triangles.reserve(mesh.faces.size());
    for (std::size_t i = 0; i < mesh.faces.size(); ++i) {
        const MeshFace& f = mesh.faces[i];
        chart->triangles.push_back(geom::ChartTriangle{
            static_cast<std::int32_t>(i),
            {static_cast<std::uint32_t>(f.vertices[0]), static_cast<std::uint32_t>(f.vertices[1]),
             static_cast<std::uint32_t>(f.vertices[2])},
            {-1, -1, -1},
            {-1, -1, -1}});
    }
    return chart;
}

void resizeChartFaces(geom::Chart& chart, std::size_t count) {
    // Source index -1 makes writeAtlasUV skip a new face until the caller fills it in.
    chart.triangles.resize(count, geom::ChartTriangle{-1, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
}

void compactChartVertices(geom::Chart& chart) {
    const std::size_t vertexCount = chart.vertices.size();
    std::vector<std::uint32_t> newIndex(vertexCount, 0);
    std::vector<std::uint8_t> used(vertexCount, 0);
    for (const geom::ChartTriangle& t : chart.triangles) {
        for (std::uint32_t v : t.vertex) {
            if (v < vertexCount) {
                used[v] = 1;
            }
        }
    }
    std::size_t kept = 0;
    // Compacts in place: kept never exceeds i, so no vertex is overwritten before it is read. With
    // vertices 0, 2 and 4 of five in use, newIndex becomes {0, 0, 1, 0, 2}.
    for (std::size_t i = 0; i < vertexCount; ++i) {
        if (used[i]) {
            newIndex[i] = static_cast<std::uint32_t>(kept);
            chart.vertices[kept++] = chart.vertices[i];
        }
    }
    chart.vertices.resize(kept);
    const std::int64_t faceCount = static_cast<std::int64_t>(chart.triangles.size());
    // Each iteration rewrites its own face only.
#pragma omp parallel for schedule(static)
    for (std::int64_t f = 0; f < faceCount; ++f) {
        for (std::uint32_t& v : chart.triangles[static_cast<std::size_t>(f)].vertex) {
            // Corners still use the old numbering, so the limit is the old count, not the shrunken
            // array's size: corner 4 is valid here although only three vertices remain. Corners
            // outside the old range keep their value.
            if (v < vertexCount) {
                v = newIndex[v];
            }
        }
    }
}

void filterChartFaces(geom::Chart& chart, const std::vector<std::uint8_t>& flags, bool keepSet) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < chart.triangles.size(); ++i) {
        // With flags {1, 0} and three faces, keepSet keeps face 0, and !keepSet keeps faces 1 and
        // 2.
        const bool set = i < flags.size() && flags[i] != 0;
        if (set == keepSet) {
            chart.triangles[kept++] = chart.triangles[i];
        }
    }
    chart.triangles.resize(kept);
}

void writeAtlasUV(const geom::ChartPipeline& atlas, MeshModel& model) {
    const std::size_t faceCount = model.mesh().faces.size();
    std::size_t vertexCount = 0;
    for (const std::shared_ptr<geom::Chart>& chart : atlas.charts) {
        vertexCount += chart->vertices.size();
    }
    TexMesh& uv = model.texMesh();
    // Every face starts without page, so a face no chart holds is not left with stale indices.
    MeshTexFace none;
    none.page = -1;
    uv.texFaces.assign(faceCount, none);
    // Old entries may survive the resize, but the loop below overwrites them all, since its
    // offsets run over the same vertex total.
    uv.texVertices.resize(vertexCount);
    std::size_t offset = 0;
    for (const std::shared_ptr<geom::Chart>& chart : atlas.charts) {
        for (const geom::ChartTriangle& t : chart->triangles) {
            if (t.sourceFace < 0 || static_cast<std::size_t>(t.sourceFace) >= faceCount) {
                continue;
            }
            MeshTexFace& face = uv.texFaces[static_cast<std::size_t>(t.sourceFace)];
            for (int k = 0; k < 3; ++k) {
                // Chart corners count from 0 in each chart. After a first chart of 4 vertices,
                // corner 2 of the second becomes 6.
                face.texVertices[k] = static_cast<std::int32_t>(t.vertex[k] + offset);
            }
            face.page = chart->pageIndex;
        }
        for (std::size_t k = 0; k < chart->vertices.size(); ++k) {
            uv.texVertices[offset + k] = MeshTexVertex{chart->vertices[k].u, chart->vertices[k].v};
        }
        offset += chart->vertices.size();
    }
}

namespace {

// The driver settings every mode copies from the builder.
void copyDriverSettings(const AtlasBuilder& builder, geom::ChartPipeline& pipeline) {
    pipeline.maxOverlap = builder.max_overlap;
    pipeline.maxScaling = builder.max_scaling;
    pipeline.minFillRatio = builder.min_fill_ratio;
    // Fixed for every caller, not a builder setting.
    pipeline.splitAnnuli = 1;
    pipeline.pageCount = builder.pageCount;
    pipeline.fixedScale = builder.texelScale;
    pipeline.resolution = builder.chartResolution;
}

}  // namespace

bool AtlasBuilder::parameterize(MeshModel& model, ProgressCallback* progress) const {
    ProgressAtlas logger(progress);
    geom::ChartPipeline pipeline;
    // Comes first so that a bad code fails before the mesh is copied.
    if (!selectFlattening(parameterizer, pipeline)) {
        return false;
    }
    copyDriverSettings(*this, pipeline);
    // The pipeline keeps a plain pointer; logger is declared before it and so outlives it. A null
    // callback is handled inside ProgressAtlas.
    pipeline.progress = &logger;
    // The mesh's copy into a chart, the packing and the atlas's copy back take most of a second
    // each on millions of faces: a cancel is heard between them.
    pipeline.addChart(makeChart(model.mesh()));
    if (!pipeline.run()) {
        return false;
    }
    // Reported before the write, so an `aborted` thrown by the callback here still leaves the
    // model unchanged. Nothing calls the callback once writing has begun.
    logger.progress(100);
    writeAtlasUV(pipeline, model);
    return true;
}
