#pragma once

// The front end of the UV atlas: the settings a mapping mode reads, the bridge from the atlas
// driver's progress to a ProgressCallback, the charts made from a mesh, and the step that writes
// the driver's finished charts into a model's UV mesh. Each mapping operation runs on the caller's
// thread, reads the builder's settings and changes the model's UV mesh only after it succeeded.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "processing/dense/progress_logger.h"
#include "processing/texture/atlas/chart.h"
#include "processing/texture/atlas/chart_pipeline.h"

class CameraBase;
class MeshModel;
class ProgressCallback;
struct Mesh;

// How a frame's model gets its UV mesh; the codes are those of the task parameter
// "mapping_mode" and of the scripting names.
enum MappingMode : std::int32_t {
    GenericMapping = 1,             // AtlasBuilder::parameterize
    AdaptiveOrthophotoMapping = 2,  // parameterizeOrthophoto with the task's threshold
    OrthophotoMapping = 3,          // parameterizeOrthophoto with threshold 0
    CameraMapping = 4,              // parameterizeFromCamera
    SphericalMapping = 5,           // parameterizeSpherical
};

// Settings of one atlas build; the builder keeps no state between calls.
class AtlasBuilder {
public:
    // Flattening method: 0 least-squares conformal, 1 ABF++, 2 linear ABF, 3 none (charts are
    // cut and packed without checks). Other codes make the operations fail.
    std::int32_t parameterizer = 0;
    std::int32_t pageWidth = 2048;  // texture page in pixels (camera mapping only)
    std::int32_t pageHeight = 2048;
    float orthophoto_thresh = 0.5f;  // cosine below which a face is steep (adaptive orthophoto)
    double max_overlap = 0.1;        // limits of the driver's chart check
    double max_scaling = 120.0;
    double min_fill_ratio = 0.25;
    std::int64_t pageCount = 1;           // texture pages
    double texelScale = 0.0;              // page widths per model unit; 0 or less: automatic
    std::int32_t chartResolution = 1024;  // raster of the chart check, in texels
    // Kept for the callers' presets. The driver's check always enforces both the overlap and the
    // fill limits; it has no lenient form, so this flag selects nothing.
    bool strictChartCheck = true;

    // Generic mapping: the whole mesh is one chart that the driver cuts, flattens, checks and
    // packs. False for a parameterizer outside 0 to 3 or a driver failure, with the model
    // unchanged; on success the model has one UV face per face. A null progress reports nothing;
    // `aborted` thrown by it passes through before the model is touched.
    bool parameterize(MeshModel& model, ProgressCallback* progress) const;

    // Projection onto the mesh's best-fit plane; with a non-zero orthophoto_thresh, faces whose
    // unit normal has a dot product with the plane normal below it (and that form islands of 5
    // faces or more) are charted by the driver instead. Driver limits fixed at 0.1 overlap, 120
    // scaling, 0.25 fill; page count, texel scale and chart resolution stay at the driver's
    // defaults. False without faces, when the component labelling fails, or when the driver fails;
    // the model is then unchanged.
    bool parameterizeOrthophoto(MeshModel& model, ProgressCallback* progress) const;

    // Texture coordinates from the camera's photo fitted into one pageWidth × pageHeight page with
    // a 10-pixel margin (v upwards); faces the camera does not see get UV (0, 0). False, model
    // unchanged, for a page side of 0 or less and for spherical and cylindrical cameras (types 4
    // to 7), whose projection matrix would be meaningless. A camera without sensor leaves every
    // UV at (0, 0) and succeeds.
    bool parameterizeFromCamera(MeshModel& model, const CameraBase& camera) const;

    // Longitude and latitude around the region frame given by M (chunk to region coordinates, 4 × 4
    // row-major), charts cut at the longitude seam, their holes filled and each flattened with its
    // longest border pinned to the unit square before the driver packs them. False without faces
    // or when the driver fails, with the model unchanged.
    bool parameterizeSpherical(MeshModel& model, const double M[4][4], ProgressCallback* progress) const;
};

// Sets the driver's flattening method and check switch for a parameterizer code (0, 1, 2, 3 give
// methods 1, 2, 3, 0 with the check on, on, on, off). False, pipeline untouched, for other codes.
bool selectFlattening(std::int32_t parameterizer, geom::ChartPipeline& pipeline);

// Forwards the driver's progress and stage texts to a ProgressCallback (which may be null: then it
// does nothing) and never asks the driver to stop; cancelling is the callback's `aborted`.
class ProgressAtlas : public geom::ProgressLogger {
public:
    explicit ProgressAtlas(ProgressCallback* callback) : callback_(callback) {}
    void progress(int percent) override;
    void message(const std::string& text) override;
    bool cancelled() override { return false; }

private:
    ProgressCallback* callback_;
    std::deque<std::string> texts_;  // the callback may keep the text pointers for the whole run
};

// A chart of every vertex (u = v = 0) and every face of the mesh; face i has source index i and
// no links.
std::shared_ptr<geom::Chart> makeChart(const Mesh& mesh);

// Truncates or extends the face list; new faces have source index -1 and every other field 0.
void resizeChartFaces(geom::Chart& chart, std::size_t count);

// Drops the vertices no face uses (corners outside the vertex array count as none), keeping the
// order of the rest, and renumbers the face corners.
void compactChartVertices(geom::Chart& chart);

// Keeps, in order, the faces whose flag is non-zero (keepSet) or zero (!keepSet); a face past the
// end of flags counts as flag 0.
void filterChartFaces(geom::Chart& chart, const std::vector<std::uint8_t>& flags, bool keepSet);

// Replaces the model's UV mesh by the driver's finished charts: one UV vertex per chart vertex
// (charts in the driver's order) and, for every model face, the UV face of the chart face whose
// source index it is, carrying that chart's page. Faces no chart holds get {0, 0, 0} and page -1;
// chart faces with a source index outside the model's faces write nothing.
void writeAtlasUV(const geom::ChartPipeline& atlas, MeshModel& model);
