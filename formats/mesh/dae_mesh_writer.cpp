/*
 * Turns a mesh model into a COLLADA 1.4.1 text document and, through the file, archive and
 * in-memory entry points, adds the texture pages after it. A plan is derived first (face order,
 * number of materials, whether texture coordinates go out), and each section of the document is
 * then written from it into one text buffer that is flushed to the stream as it grows. Sections
 * refer to one another by generated ids: scene nodes to geometries and materials, materials to
 * effects, effects to images. The geometries must be written before the scene, because the scene
 * takes its mesh nodes from the number of geometries counted there.
 */
#include "formats/mesh/dae_mesh_writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <ostream>

#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/scene_camera_pose.h"
#include "formats/mesh/scene_mesh_output.h"
#include "formats/points/point_export_walk.h"
#include "foundation/progress.h"

namespace collada {

// Works byte by byte and copies everything but the five markup characters, so multi-byte UTF-8
// text passes through whole. Both quote characters are replaced too, which lets the result stand
// inside an attribute, as the camera label does.
std::string escapeXml(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '&':
                out += "&amp;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string utcTimeText() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[64];
    // tm_year counts from 1900 and tm_mon from 0, so stored values of 100 and 0 print as 2000-01.
    std::snprintf(text, sizeof text, "%d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

constexpr float kByteUnit = 0.003921569f;  // 1/255 in single precision
constexpr double kPi = 3.141592653589793;

// One line: indentation, the text, a line feed.
void line(std::string& t, int indent, const std::string& text) {
    t.append(size_t(indent), ' ');
    t += text;
    t += '\n';
}

std::string num(size_t value) {
    return std::to_string(value);
}

// A run of faces (positions in the face order) written as one geometry, with its used vertices
// and texture coordinates renumbered from 0 in ascending model index.
struct Geometry {
    // Half-open range into Plan::order, not face numbers: the faces are order[start] up to
    // order[end - 1].
    size_t start = 0, end = 0;
    // Position in the list is the new number and the value is the model index;
    // GeometryCutter::vertexNumber gives the reverse mapping.
    std::vector<uint32_t> vertices;
    std::vector<uint32_t> texVertices;
};

// What one document writes, derived once.
struct Plan {
    bool texcoords = false;  // texture coordinates written
    // Does not depend on the uv option, so a split mesh is cut at the same faces whether or not
    // its texture coordinates are written.
    bool countTex = false;   // texture faces exist for every face (they limit the split runs)
    // Highest texture page plus one, or 1 when no texture coordinates are written, so there is at
    // least one material to bind.
    int32_t materials = 1;
    std::vector<uint32_t> order;  // face numbers in output order
    // Indexed by model vertex, not by the renumbered one; stays empty unless normals are
    // requested.
    std::vector<vector3f> normals;
};

// The chunks of the face order: everything in one (all vertices and texture coordinates, numbered
// as in the model) or runs cut at the limits.
class GeometryCutter {
public:
    // Keeps references to the model and the plan, so the plan must be complete before the first
    // call of next() and both must outlive the cutter.
    GeometryCutter(const MeshModel& model, const Plan& plan, bool split)
        : model_(model),
          plan_(plan),
          split_(split),
          vertexMark_(model.mesh().vertices.size(), 0),
          texMark_(model.texMesh().texVertices.size(), 0) {}

    // The next geometry, or false at the end. In split mode the marks map used vertices to
    // their new numbers until the next call.
    bool next(Geometry& g) {
        const Mesh& mesh = model_.mesh();
        const TexMesh& tex = model_.texMesh();
        const size_t n = plan_.order.size();
        // A model without faces ends here at once, so its vertices are not written even if it has
        // some.
        if (start_ >= n)
            return false;
        g.start = start_;
        g.vertices.clear();
        g.texVertices.clear();
        // The numbering is the identity here, and vertices that no face uses are included as well.
        if (!split_) {
            g.end = n;
            for (size_t v = 0; v < mesh.vertices.size(); ++v)
                g.vertices.push_back(uint32_t(v)), vertexMark_[v] = uint32_t(v);
            if (plan_.texcoords)
                for (size_t v = 0; v < tex.texVertices.size(); ++v)
                    g.texVertices.push_back(uint32_t(v)), texMark_[v] = uint32_t(v);
            start_ = n;
            return true;
        }
        // Only the entries touched by the previous run are reset, which keeps the cost in
        // proportion to the run rather than to the whole model. Without the reset, an old nonzero
        // number would look like "already collected" and the vertex would be left out of the new
        // run.
        for (uint32_t v : lastVertices_)
            vertexMark_[v] = 0;
        for (uint32_t v : lastTex_)
            texMark_[v] = 0;
        size_t end = start_;
        // The limits are tested before a face is added, so a face is never cut in two. A run that
        // is one vertex below the limit still takes a face with three new vertices and ends two
        // above it.
        while (end < n && end - start_ < MeshWriterDAE::kMaxGeometryFaces &&
               g.vertices.size() < MeshWriterDAE::kGeometryVertexLimit &&
               g.texVertices.size() < MeshWriterDAE::kGeometryVertexLimit) {
            const uint32_t f = plan_.order[end];
            for (int k = 0; k < 3; ++k) {
                const uint32_t v = uint32_t(mesh.faces[f].vertices[k]);
                if (!vertexMark_[v])
                    vertexMark_[v] = 1, g.vertices.push_back(v);
                // Texture vertices are collected even when they will not be written, because they
                // count towards the limit.
                if (plan_.countTex) {
                    const uint32_t t = uint32_t(tex.texFaces[f].texVertices[k]);
                    if (!texMark_[t])
                        texMark_[t] = 1, g.texVertices.push_back(t);
                }
            }
            ++end;
        }
        g.end = end;
        // After sorting, a vertex's place in the list is its new number. A run that met vertices
        // 7, 2 and 5 holds 2, 5, 7, and the marks become 2 -> 0, 5 -> 1, 7 -> 2.
        std::sort(g.vertices.begin(), g.vertices.end());
        std::sort(g.texVertices.begin(), g.texVertices.end());
        // Replaces the "collected" flag with the number. From here on a mark of 0 can mean either
        // the first vertex of the run or an unused one.
        for (size_t i = 0; i < g.vertices.size(); ++i)
            vertexMark_[g.vertices[i]] = uint32_t(i);
        for (size_t i = 0; i < g.texVertices.size(); ++i)
            texMark_[g.texVertices[i]] = uint32_t(i);
        // Saved before the texture list may be emptied below: the next call needs the full list to
        // reset the texture marks, even when the caller receives none.
        lastVertices_ = g.vertices;
        lastTex_ = g.texVertices;
        if (!plan_.texcoords)
            g.texVertices.clear();
        start_ = end;
        return true;
    }

    // Valid only for vertices of the geometry that next() returned last; in split mode the
    // following call overwrites the marks.
    uint32_t vertexNumber(uint32_t v) const { return vertexMark_[v]; }
    uint32_t texNumber(uint32_t t) const { return texMark_[t]; }

private:
    const MeshModel& model_;
    const Plan& plan_;
    bool split_;
    size_t start_ = 0;
    // Split mode: 1 while collecting a run, then the new number; 0 for unused (numbers are only
    // read for vertices the run uses).
    std::vector<uint32_t> vertexMark_;
    std::vector<uint32_t> texMark_;
    std::vector<uint32_t> lastVertices_, lastTex_;
};

// Progress of one geometry: its share of the faces, split over the items it writes.
struct GeometryProgress {
    ProgressCallback* callback = nullptr;
    // start and share are percentages of the whole export; items is the number of ticks expected
    // for this geometry and is used as a divisor, so it must not be 0.
    double start = 0, share = 0, items = 1, done = 0;
    // With start 50, share 25 and 100 items, the 40th tick reports 40 * 25 / 100 + 50 = 60.
    void tick() {
        done += 1;
        if (callback)
            callback->progress(done * share / items + start);
    }
};

// Writes one document. t_ is another name for the text buffer inside sink_, so whole lines
// appended through t_ and numbers formatted by sink_ land in the same text in call order. The
// writer, model and name are held by reference and must stay alive until write() returns.
class DocumentWriter {
public:
    DocumentWriter(const MeshWriterDAE& writer, const MeshModel& model, std::ostream& out,
                   const std::string& name, ProgressCallback* progress)
        : w_(writer), model_(model), sink_(out), t_(sink_.text), name_(name), progress_(progress) {}

    // plan() has to come first, since every loop over materials and faces reads its results.
    // geometries() has to precede visualScene(), which reads geometryCount_.
    void write() {
        plan();
        t_ += "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
        line(t_, 0, "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">");
        asset();
        images();
        effects();
        materials();
        cameras();
        geometries();
        visualScene();
        line(t_, 2, "<scene>");
        line(t_, 4, "<instance_visual_scene url=\"#DefaultScene\"/>");
        line(t_, 2, "</scene>");
        line(t_, 0, "</COLLADA>");
        // Sends whatever text is still in the buffer after the last maybeFlush().
        sink_.flush();
    }

private:
    // Both the effects and the scene nodes ask this, so a material gets a UVSET0 binding exactly
    // when its effect has a texture that uses it.
    bool textured(int32_t j) const { return w_.textureFormat != 0 && model_.hasTexture(uint64_t(j)); }

    void plan() {
        const Mesh& mesh = model_.mesh();
        const TexMesh& tex = model_.texMesh();
        if (w_.normals)
            model_.vertexNormals(plan_.normals);
        plan_.countTex = !tex.texVertices.empty() && tex.texFaces.size() == mesh.faces.size();
        // Needs one texture face per mesh face, since both lists are indexed by the same face
        // number later.
        plan_.texcoords = w_.uv && tex.texFaces.size() == mesh.faces.size();
        if (plan_.texcoords) {
            int32_t highest = 0;
            // The search starts at 0, so negative pages do not lower the count. Pages 0 and 2 give
            // three materials, and page 1 then gets an empty triangle group.
            for (const MeshTexFace& f : tex.texFaces)
                highest = std::max(highest, f.page);
            plan_.materials = highest + 1;
        }
        if (w_.splitGeometries) {
            plan_.order = scene_mesh::facesByLowestZ(mesh);
        } else {
            // Later code reaches faces through the order, so the unsplit case stores the plain
            // sequence 0, 1, 2 and so on.
            plan_.order.resize(mesh.faces.size());
            for (size_t f = 0; f < plan_.order.size(); ++f)
                plan_.order[f] = uint32_t(f);
        }
    }

    void asset() {
        // Read once, so that the created and modified times are identical.
        const std::string now = utcTimeText();
        line(t_, 3, "<asset>");
        line(t_, 6, "<created>" + now + "</created>");
        line(t_, 6, "<modified>" + now + "</modified>");
        line(t_, 6, "<revision>1.0</revision>");
        line(t_, 6, "<up_axis>Z_UP</up_axis>");
        line(t_, 3, "</asset>");
    }

    void images() {
        // With no texture format textured() is false for every page, so no effect refers to an
        // image that is left out here.
        if (w_.textureFormat == 0)
            return;
        const auto& pages = model_.textures();
        if (pages.empty()) {
            line(t_, 3, "<library_images/>");
            return;
        }
        line(t_, 3, "<library_images>");
        for (const auto& page : pages) {
            // The page number in this id is what the surface of the effect with the same number
            // refers to.
            const std::string id = "atlas-image-" + std::to_string(page.first);
            line(t_, 6, "<image id=\"" + id + "\" name=\"" + id + "\">");
            // name_ can be a full path, as writeDocumentFile passes it, so the name is reduced by
            // fileNameOfPath before it is stored in the document.
            line(t_, 9,
                 "<init_from>" + escapeXml(fileNameOfPath(w_.textureFileName(name_, page.first))) +
                     "</init_from>");
            line(t_, 6, "</image>");
        }
        line(t_, 3, "</library_images>");
    }

    void colorElement(const char* element, const std::string& content) {
        line(t_, 18, std::string("<") + element + ">");
        line(t_, 21, content);
        line(t_, 18, std::string("</") + element + ">");
    }

    void effects() {
        line(t_, 3, "<library_effects>");
        for (int32_t j = 0; j < plan_.materials; ++j) {
            line(t_, 6, "<effect id=\"effect-" + std::to_string(j) + "\">");
            line(t_, 9, "<profile_COMMON>");
            // The texture is reached in steps: the diffuse element names the sampler, the sampler
            // names the surface, and the surface names the image. The sids can be the same in each
            // effect because they are scoped to the effect that holds them.
            if (textured(j)) {
                line(t_, 12, "<newparam sid=\"atlas-image-surface\">");
                line(t_, 15, "<surface type=\"2D\">");
                line(t_, 18, "<init_from>atlas-image-" + std::to_string(j) + "</init_from>");
                line(t_, 15, "</surface>");
                line(t_, 12, "</newparam>");
                line(t_, 12, "<newparam sid=\"atlas-image-sampler\">");
                line(t_, 15, "<sampler2D>");
                line(t_, 18, "<source>atlas-image-surface</source>");
                line(t_, 15, "</sampler2D>");
                line(t_, 12, "</newparam>");
            }
            line(t_, 12, "<technique sid=\"phong1\">");
            line(t_, 15, "<phong>");
            colorElement("emission", "<color>0 0 0 1</color>");
            colorElement("ambient", "<color>0 0 0 1</color>");
            if (textured(j)) {
                // UVSET0 is just a symbol here; meshNode() binds it to the TEXCOORD input of the
                // triangles.
                colorElement("diffuse", "<texture texture=\"atlas-image-sampler\" texcoord=\"UVSET0\"/>");
            } else {
                std::string c = "<color>";
                // Fixed colour for a page without a texture; the 1 appended afterwards is the
                // alpha value.
                for (float value : {0.341176f, 0.560784f, 0.878431f}) {
                    c += fixedText(value) + ' ';
                }
                colorElement("diffuse", c + "1</color>");
            }
            colorElement("specular", "<color>0 0 0 1</color>");
            colorElement("shininess", "<float>20.0</float>");
            colorElement("reflectivity", "<float>0.1</float>");
            line(t_, 15, "</phong>");
            line(t_, 12, "</technique>");
            line(t_, 9, "</profile_COMMON>");
            line(t_, 6, "</effect>");
        }
        line(t_, 3, "</library_effects>");
    }

    void materials() {
        line(t_, 3, "<library_materials>");
        for (int32_t j = 0; j < plan_.materials; ++j) {
            // The scene nodes bind the triangle symbol mat-j to this id, which leads on to
            // effect-j.
            line(t_, 6, "<material id=\"material-" + std::to_string(j) + "\">");
            line(t_, 9, "<instance_effect url=\"#effect-" + std::to_string(j) + "\"/>");
            line(t_, 6, "</material>");
        }
        line(t_, 3, "</library_materials>");
    }

    // Uses the writer's general precision; camera positions call the other overload with their own
    // number of digits.
    std::string fixedText(double value) const { return fixedText(value, w_.precision); }
    std::string fixedText(double value, int digits) const {
        std::string text;
        point_export::appendFixed(text, value, digits);
        return text;
    }

    void cameras() {
        if (w_.cameras.empty())
            return;
        line(t_, 2, "<library_cameras>");
        for (size_t i = 0; i < w_.cameras.size(); ++i) {
            const MeshCamera& camera = w_.cameras[i];
            const std::string id = "camera" + num(i + 1);
            // The sum of the two diagonal terms is twice their mean, which supplies the factor 2
            // in the half-angle formula atan(width / (2 * focal)). With both terms 1000 and a
            // width of 2000, f is 2000, atan(1) is 45 degrees and xfov is 90.
            const double f = camera.calibration(0, 0) + camera.calibration(1, 1);
            const double xfov = 2 * std::atan(double(camera.width) / f) * 180 / kPi;
            const double yfov = 2 * std::atan(double(camera.height) / f) * 180 / kPi;
            line(t_, 4, "<camera id=\"" + id + "\" name=\"" + id + "\">");
            line(t_, 6, "<optics>");
            line(t_, 8, "<technique_common>");
            line(t_, 10, "<perspective>");
            line(t_, 12, "<xfov>" + fixedText(xfov) + "</xfov>");
            line(t_, 12, "<yfov>" + fixedText(yfov) + "</yfov>");
            line(t_, 12, "<aspect_ratio>" + fixedText(xfov / yfov) + "</aspect_ratio>");
            line(t_, 12, "<znear>1.0</znear>");
            line(t_, 12, "<zfar>1000.0</zfar>");
            line(t_, 10, "</perspective>");
            line(t_, 8, "</technique_common>");
            line(t_, 6, "</optics>");
            line(t_, 4, "</camera>");
        }
        line(t_, 2, "</library_cameras>");
    }

    // A source of E elements of K values; value(e, k) gives value k of element e.
    template <class Value>
    void source(const std::string& prefix, const char* suffix, const char* const* params, int K, size_t E,
                const Value& value, GeometryProgress& progress, int digits) {
        // The same id, with "-array" added, links the accessor to its numbers, and the
        // "<vertices>" and "<triangles>" inputs refer to the id itself.
        const std::string id = prefix + suffix;
        line(t_, 12, "<source id=\"" + id + "\">");
        t_.append(15, ' ');
        // This count is of single numbers while the accessor's is of elements: 100 positions give
        // count 300 here, then count 100 with stride 3 below.
        t_ += "<float_array id=\"" + id + "-array\" count=\"" + num(E * size_t(K)) + "\">";
        for (size_t e = 0; e < E; ++e) {
            for (int k = 0; k < K; ++k) {
                sink_.fixed(value(e, k), digits);
                t_ += ' ';
            }
            // Called between elements so that the text of a large mesh can leave memory while it
            // is being written.
            sink_.maybeFlush();
            progress.tick();
        }
        t_ += "</float_array>\n";
        line(t_, 15, "<technique_common>");
        line(t_, 18,
             "<accessor source=\"#" + id + "-array\" count=\"" + num(E) + "\" stride=\"" + num(size_t(K)) +
                 "\">");
        for (int k = 0; k < K; ++k)
            line(t_, 21, std::string("<param name=\"") + params[k] + "\" type=\"float\"/>");
        line(t_, 18, "</accessor>");
        line(t_, 15, "</technique_common>");
        line(t_, 12, "</source>");
    }

    // Writes the sources first and then the elements that refer to them. i is the number of the
    // geometry from 1 and gives the id prefix that meshNode(i) points to. The cutter must still
    // hold the numbering of g.
    void geometry(size_t i, const Geometry& g, const GeometryCutter& cutter) {
        const Mesh& mesh = model_.mesh();
        const TexMesh& tex = model_.texMesh();
        const WorldTransform* transform = w_.transform;
        const double F = double(plan_.order.size()), b = double(g.end - g.start);
        const double E = double(g.vertices.size());
        // The item count has to match the ticks made below: one per face, one per vertex for each
        // vertex source, and one per texture vertex. With 100 faces, 60 vertices, normals but no
        // colours, and 80 texture vertices, that is 100 + 120 + 80 = 300.
        GeometryProgress progress{
            progress_, double(g.start) * 100 / F, b * 100 / F,
            b + E * (1 + (w_.normals ? 1 : 0) + (w_.colors ? 1 : 0)) + double(g.texVertices.size())};
        if (progress.items <= 0)
            progress.items = 1;
        const std::string prefix = "mesh" + num(i) + "-geometry";
        line(t_, 6, "<geometry id=\"" + prefix + "\" name=\"" + prefix + "\">");
        line(t_, 9, "<mesh>");
        static const char* const kXYZ[] = {"X", "Y", "Z"};
        static const char* const kRGB[] = {"R", "G", "B"};
        static const char* const kST[] = {"S", "T"};
        // Output positions are computed once per vertex, not per coordinate.
        vector3d cached;
        // A value that no element has, so the first request always computes.
        size_t cachedFor = size_t(-1);
        // source() asks for the coordinates of one element in a row, which is why remembering a
        // single element is enough.
        const auto position = [&](size_t e, int k) {
            if (e != cachedFor) {
                const MeshVertex& v = mesh.vertices[g.vertices[e]];
                cached = transform ? transform->toWorld({v.x, v.y, v.z}) : vector3d{v.x, v.y, v.z};
                cachedFor = e;
            }
            return cached[k];
        };
        source(prefix, "-position", kXYZ, 3, g.vertices.size(), position, progress,
               outputPositionDecimals(w_.precision, transform));
        if (w_.normals) {
            // The cache still holds the last position. In a geometry with a single vertex
            // cachedFor would already be 0, and that position would be written as the normal.
            cachedFor = size_t(-1);
            const auto normal = [&](size_t e, int k) {
                if (e != cachedFor) {
                    const uint32_t v = g.vertices[e];
                    const vector3f& n = plan_.normals[v];
                    cached = {n.x, n.y, n.z};
                    if (transform) {
                        const MeshVertex& p = mesh.vertices[v];
                        // The frame is taken at the vertex's own model position, so it is computed
                        // anew for each vertex.
                        transformVector3(transform->localFrame({p.x, p.y, p.z}), cached, false, cached);
                    }
                    cachedFor = e;
                }
                return cached[k];
            };
            source(prefix, "-normal", kXYZ, 3, g.vertices.size(), normal, progress, w_.precision);
        }
        if (w_.colors) {
            const auto color = [&](size_t e, int k) {
                const MeshVertex& v = mesh.vertices[g.vertices[e]];
                const uint8_t c = k == 0 ? v.red : (k == 1 ? v.green : v.blue);
                // Multiplied in single precision and widened afterwards; a byte of 128 gives about
                // 0.50196.
                return double(float(c) * kByteUnit);
            };
            source(prefix, "-color", kRGB, 3, g.vertices.size(), color, progress, w_.precision);
        }
        if (plan_.texcoords) {
            const auto uv = [&](size_t e, int k) {
                const MeshTexVertex& t = tex.texVertices[g.texVertices[e]];
                return double(k == 0 ? t.u : t.v);
            };
            source(prefix, "-uv", kST, 2, g.texVertices.size(), uv, progress, w_.precision);
        }
        // Groups position, normal and colour under one index, as all three have one entry per
        // vertex in the same order. Texture coordinates have their own numbering and therefore a
        // separate index in the triangles.
        line(t_, 12, "<vertices id=\"" + prefix + "-vertex\">");
        line(t_, 15, "<input semantic=\"POSITION\" source=\"#" + prefix + "-position\"/>");
        if (w_.normals)
            line(t_, 15, "<input semantic=\"NORMAL\" source=\"#" + prefix + "-normal\"/>");
        if (w_.colors)
            line(t_, 15, "<input semantic=\"COLOR\" source=\"#" + prefix + "-color\"/>");
        line(t_, 12, "</vertices>");
        triangles(prefix, g, cutter, progress);
        line(t_, 9, "</mesh>");
        line(t_, 6, "</geometry>");
    }

    void triangles(const std::string& prefix, const Geometry& g, const GeometryCutter& cutter,
                   GeometryProgress& progress) {
        const Mesh& mesh = model_.mesh();
        const TexMesh& tex = model_.texMesh();
        // The run's faces grouped by page, each group in run order.
        std::vector<uint32_t> faces(plan_.order.begin() + long(g.start), plan_.order.begin() + long(g.end));
        // Bounds of the groups: page j owns faces[first[j]] up to, but not including,
        // faces[first[j + 1]]. The extra entry closes the last group.
        std::vector<size_t> first(size_t(plan_.materials) + 1, 0);
        // A counting sort by page that keeps the run order within each page. Faces 4, 5, 6, 7 on
        // pages 1, 0, 1, -1 give counts 1 and 2, bounds 0, 1, 3 and the grouped list 5, 4, 6; face
        // 7 is left out because its page is negative.
        if (plan_.texcoords) {
            std::vector<uint32_t> grouped;
            grouped.reserve(faces.size());
            std::vector<size_t> counts(size_t(plan_.materials), 0);
            for (uint32_t f : faces)
                if (tex.texFaces[f].page >= 0)
                    ++counts[size_t(tex.texFaces[f].page)];
            for (size_t j = 0; j < counts.size(); ++j)
                first[j + 1] = first[j] + counts[j];
            grouped.resize(first.back());
            // Write positions that advance as faces are placed; a copy, because the bounds in
            // first are still needed afterwards.
            std::vector<size_t> at(first.begin(), first.end() - 1);
            for (uint32_t f : faces)
                if (tex.texFaces[f].page >= 0)
                    grouped[at[size_t(tex.texFaces[f].page)]++] = f;
            faces.swap(grouped);
        } else {
            // Without texture coordinates there is exactly one material, so the single group spans
            // the whole run.
            first[1] = faces.size();
        }
        for (int32_t j = 0; j < plan_.materials; ++j) {
            const size_t from = first[size_t(j)], to = first[size_t(j) + 1];
            line(t_, 12,
                 "<triangles material=\"mat-" + std::to_string(j) + "\" count=\"" + num(to - from) + "\">");
            line(t_, 15, "<input semantic=\"VERTEX\" source=\"#" + prefix + "-vertex\" offset=\"0\"/>");
            if (plan_.texcoords)
                line(t_, 15, "<input semantic=\"TEXCOORD\" source=\"#" + prefix + "-uv\" offset=\"1\"/>");
            t_.append(15, ' ');
            // A page with no faces in this run still gets its element, so every geometry carries
            // the same set of material symbols that meshNode() binds.
            if (from == to) {
                t_ += "<p/>\n";
            } else {
                t_ += "<p>";
                for (size_t i = from; i < to; ++i) {
                    const uint32_t f = faces[i];
                    for (int k = 0; k < 3; ++k) {
                        // The indices are interleaved per corner to match offsets 0 and 1 above. A
                        // face with vertices 4, 5, 6 and texture vertices 9, 10, 11 is written as
                        // 4 9 5 10 6 11.
                        sink_.decimal(uint64_t(cutter.vertexNumber(uint32_t(mesh.faces[f].vertices[k]))));
                        t_ += ' ';
                        if (plan_.texcoords) {
                            sink_.decimal(
                                uint64_t(cutter.texNumber(uint32_t(tex.texFaces[f].texVertices[k]))));
                            t_ += ' ';
                        }
                    }
                    sink_.maybeFlush();
                    progress.tick();
                }
                t_ += "</p>\n";
            }
            line(t_, 12, "</triangles>");
        }
    }

    void geometries() {
        GeometryCutter cutter(model_, plan_, w_.splitGeometries);
        Geometry g;
        geometryCount_ = 0;
        while (cutter.next(g)) {
            // The opening tag waits for the first geometry, so that a model without faces ends up
            // with the self-closed element instead.
            if (geometryCount_ == 0)
                line(t_, 3, "<library_geometries>");
            // Incremented before use, so ids start at mesh1; the final value tells visualScene()
            // how many mesh nodes to write.
            geometry(++geometryCount_, g, cutter);
        }
        line(t_, 3, geometryCount_ == 0 ? "<library_geometries/>" : "</library_geometries>");
    }

    void meshNode(size_t i) {
        const std::string id = "mesh" + num(i);
        line(t_, 6, "<node id=\"" + id + "\" name=\"" + id + "\">");
        // The node's transform is the identity because the vertices were already converted to
        // output coordinates when written.
        line(t_, 8, "<translate>0 0 0</translate>");
        line(t_, 8, "<rotate>0 0 1 0</rotate>");
        line(t_, 8, "<rotate>0 1 0 0</rotate>");
        line(t_, 8, "<rotate>1 0 0 0</rotate>");
        line(t_, 8, "<scale>1 1 1</scale>");
        line(t_, 8, "<instance_geometry url=\"#" + id + "-geometry\">");
        line(t_, 10, "<bind_material>");
        line(t_, 12, "<technique_common>");
        // Binds every material of the plan, including those whose triangle group is empty in this
        // geometry.
        for (int32_t j = 0; j < plan_.materials; ++j) {
            const std::string attributes =
                "symbol=\"mat-" + std::to_string(j) + "\" target=\"#material-" + std::to_string(j) + "\"";
            if (textured(j)) {
                line(t_, 14, "<instance_material " + attributes + ">");
                line(t_, 17,
                     "<bind_vertex_input semantic=\"UVSET0\" input_semantic=\"TEXCOORD\" input_set=\"0\"/>");
                line(t_, 14, "</instance_material>");
            } else {
                line(t_, 14, "<instance_material " + attributes + "/>");
            }
        }
        line(t_, 12, "</technique_common>");
        line(t_, 10, "</bind_material>");
        line(t_, 8, "</instance_geometry>");
        line(t_, 6, "</node>");
    }

    void cameraNode(size_t i, const MeshCamera& camera) {
        vector3d center;
        matrix3d axes;
        // Given the same transform as the vertices, so that cameras and mesh share one coordinate
        // system.
        scene_mesh::cameraPose(camera, w_.transform, center, axes);
        // Rows of unit length, so that a scaled transform still gives a rotation.
        for (int r = 0; r < 3; ++r) {
            // A row that is practically zero is set to zeros rather than divided by its length.
            const double length =
                std::sqrt(axes(r, 0) * axes(r, 0) + axes(r, 1) * axes(r, 1) + axes(r, 2) * axes(r, 2));
            for (int c = 0; c < 3; ++c)
                axes(r, c) = length < 1e-20 ? 0.0 : axes(r, c) / length;
        }
        const scene_mesh::AxisAngle orientation = scene_mesh::sceneCameraOrientation(axes);
        const std::string id = "camera" + num(i);
        // Camera positions use the same number of decimals as vertex positions; the rotation keeps
        // the general precision.
        const int digits = outputPositionDecimals(w_.precision, w_.transform);
        line(t_, 6, "<node id=\"" + id + "\" name=\"" + escapeXml(camera.label) + "\">");
        line(t_, 8,
             "<translate>" + fixedText(center.x, digits) + " " + fixedText(center.y, digits) + " " +
                 fixedText(center.z, digits) + "</translate>");
        line(t_, 8,
             "<rotate>" + fixedText(orientation.axis.x) + " " + fixedText(orientation.axis.y) + " " +
                 fixedText(orientation.axis.z) + " " + fixedText(orientation.angle * 180 / kPi) +
                 "</rotate>");
        line(t_, 8, "<instance_camera url=\"#" + id + "\"/>");
        line(t_, 6, "</node>");
    }

    void visualScene() {
        line(t_, 2, "<library_visual_scenes>");
        // The scene element is written even when empty, because the document's final scene
        // instance refers to DefaultScene.
        if (geometryCount_ == 0 && w_.cameras.empty()) {
            line(t_, 4, "<visual_scene id=\"DefaultScene\"/>");
        } else {
            line(t_, 4, "<visual_scene id=\"DefaultScene\">");
            for (size_t i = 1; i <= geometryCount_; ++i)
                meshNode(i);
            for (size_t i = 0; i < w_.cameras.size(); ++i)
                cameraNode(i + 1, w_.cameras[i]);
            line(t_, 4, "</visual_scene>");
        }
        line(t_, 2, "</library_visual_scenes>");
    }

    const MeshWriterDAE& w_;
    const MeshModel& model_;
    scene_mesh::TextSink sink_;
    // Refers into sink_, so sink_ has to stay declared before it: members are initialised in
    // declaration order.
    std::string& t_;
    const std::string& name_;
    ProgressCallback* progress_;
    Plan plan_;
    size_t geometryCount_ = 0;
};

}  // namespace collada

MeshWriterDAE::MeshWriterDAE() {
    normals = false;
    colors = false;
    uv = true;
    // Decimals for normals, colours, texture coordinates and camera angles; positions derive
    // theirs from it through outputPositionDecimals.
    precision = 3;
}

bool MeshWriterDAE::writeDocument(const MeshModel& model, std::ostream& out, const std::string& name,
                                  ProgressCallback* progress) {
    // A stream that has already failed is refused before anything is built. Failures during
    // writing show up in the stream state, which is checked once at the end, after the last flush.
    if (!out)
        return false;
    collada::DocumentWriter(*this, model, out, name, progress).write();
    return out.good();
}

// The path doubles as the document name, from which the texture file names are derived.
bool MeshWriterDAE::writeDocumentFile(const MeshModel& model, const std::string& path,
                                      ProgressCallback* progress) {
    return scene_mesh::writeDocumentFile(
        path, [&](std::ostream& out) { return writeDocument(model, out, path, progress); });
}

// Textures follow only after the document succeeded. If a page fails, the result is false although
// the document has already been written; with texture format 0 the document alone decides the
// result.
bool MeshWriterDAE::writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) {
    if (!writeDocumentFile(model, path, progress))
        return false;
    return textureFormat == 0 || writeTexturePages(model, path, progress);
}

// Same order and result as writeFile, with the document and pages going into the archive under
// names based on the given one.
bool MeshWriterDAE::writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                                 ProgressCallback* progress) {
    if (!scene_mesh::writeDocumentEntry(
            zip, name, [&](std::ostream& out) { return writeDocument(model, out, name, progress); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, zip, name, progress);
}

// The in-memory counterpart: the document and pages go into the caller's map, and a false result
// from the texture step comes after the document step has already succeeded.
bool MeshWriterDAE::writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                               const std::string& name, ProgressCallback* progress) {
    if (!scene_mesh::writeDocumentToFiles(
            files, name, [&](std::ostream& out) { return writeDocument(model, out, name, progress); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, files, name, progress);
}
