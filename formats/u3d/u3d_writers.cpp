/*
 * Builds U3D scenes from meshes and point clouds and writes them out. Each builder puts the centre
 * of the model's box, in output coordinates, into the model node and stores the geometry as float
 * offsets from it. The model node has to be added before the shading, which is attached to it by
 * name; materials, shaders, textures and resources are also linked by name. Points first pass
 * through a filtering walk that leaves packed records in memory, from which the scene is then
 * made. A finished scene is encoded completely before its file is written.
 */
#include "formats/u3d/u3d_writers.h"

#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <vector>

#include "document/products/dense_cloud.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/tie_points/point_cloud.h"
#include "document/tie_points/world_transform.h"
#include "formats/points/point_export_walk.h"
#include "foundation/image.h"
#include "foundation/imageio/image_io.h"
#include "foundation/progress.h"

// Turns a count, in the units given as the total, into percent: 50 of 200 reports 25. Without a
// callback nothing is reported. The return value is 1 in either case.
int U3DProgressAdaptor::progress(float done) {
    if (callback_)
        callback_->progress(double(done) * 100.0 / double(total_));
    return 1;
}

namespace u3d_authoring {

// The order of the tests matters: converting a float outside the byte's range is undefined, so the
// cast must be reached with values below 255 only. The fraction is cut, so 0.5 gives 127.5 and
// then 127.
uint8_t clampedByte(float component) {
    const float scaled = component * 255.0f;
    if (!(scaled > 0.0f))  // also NaN
        return 0;
    if (scaled >= 255.0f)
        return 255;
    return static_cast<uint8_t>(scaled);
}

namespace {

// Sets the translation and leaves the rest of the matrix at its default. Narrowing to float can
// shift a far-off centre a little, for example 5000000.3 to 5000000.5, but it shifts the whole
// model together and leaves its shape alone.
u3d::Parent worldParent(double x, double y, double z) {
    u3d::Parent parent;
    parent.transform[12] = static_cast<float>(x);
    parent.transform[13] = static_cast<float>(y);
    parent.transform[14] = static_cast<float>(z);
    return parent;
}

}  // namespace

// The node's name is what modelNode looks for, and its resource must equal the name given to the
// mesh or the point set. Changing either string in one place breaks the link.
void addModelNode(u3d::Scene& scene, const double centre[3]) {
    u3d::Node node;
    node.kind = u3d::Node::Model;
    node.name = "ModelNode1";
    node.parents.push_back(worldParent(centre[0], centre[1], centre[2]));
    node.resource = "ModelResource1";
    scene.nodes.push_back(std::move(node));
}

// Stands at z = 50 in world coordinates and is not fitted to the model's size or place. The node
// and its view resource are joined by the shared resource name.
void addCamera(u3d::Scene& scene) {
    u3d::Node node;
    node.kind = u3d::Node::View;
    node.name = "Camera1";
    node.parents.push_back(worldParent(0, 0, 50));
    node.resource = "CameraResource1";
    node.viewAttributes = 0;
    node.fieldOfView = 30.0f;
    scene.nodes.push_back(std::move(node));
    u3d::ViewResource view;
    view.name = "CameraResource1";
    view.rootNode = "";  // node 0, the world
    scene.views.push_back(view);
}

// As with the camera, a node and a resource are added as a pair under one name.
void addLight(u3d::Scene& scene) {
    u3d::Node node;
    node.kind = u3d::Node::Light;
    node.name = "DirectionalLight1";
    node.parents.push_back(worldParent(0, 0, 0));
    node.resource = "LightResource1";
    scene.nodes.push_back(std::move(node));
    u3d::LightResource light;
    light.name = "LightResource1";
    light.type = 1;
    light.intensity = 1.0f;
    scene.lights.push_back(light);
}

// The pointer goes into scene.nodes, so it is valid until a node is added; the callers use it at
// once. Without a model node they add no modifier and report no error.
u3d::Node* modelNode(u3d::Scene& scene) {
    for (u3d::Node& node : scene.nodes)
        if (node.name == "ModelNode1")
            return &node;
    return nullptr;
}

// One material, one shader that names it, and one modifier that names the shader. The caller picks
// the modifier's attributes: 1 for meshes, 4 for points.
void addUntexturedShading(u3d::Scene& scene, bool coloured, uint32_t modifierAttributes) {
    u3d::Material material;
    material.name = "Material1";
    material.attributes = 2;
    // White when the colours come with the vertices or points, otherwise the default colour for
    // the whole model.
    for (int i = 0; i < 3; ++i)
        material.diffuse[i] = coloured ? 1.0f : kDefaultColor[i];
    material.opacity = 1.0f;
    material.quality = kShadingQuality;
    scene.materials.push_back(material);
    u3d::Shader shader;
    shader.name = "ShaderLitTexture1";
    shader.material = "Material1";
    shader.quality = kShadingQuality;
    scene.shaders.push_back(shader);
    u3d::ShadingModifier modifier;
    modifier.name = "ModelNode1";
    modifier.attributes = modifierAttributes;
    // The outer list is indexed by shading number. Untextured geometry uses shading 0 throughout,
    // so one inner list is enough.
    modifier.shaderLists = {{"ShaderLitTexture1"}};
    if (u3d::Node* node = modelNode(scene))
        node->shadingModifiers.push_back(std::move(modifier));
}

// The scene is encoded before the file is opened. The callback hands back the stream's state, so a
// failed write reaches the caller as false.
bool writeSceneFile(const u3d::Scene& scene, const std::string& path) {
    const std::string bytes = u3d::encodeScene(scene);
    return point_export::writeExportFile(path, [&](std::ostream& out) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return bool(out);
    });
}

}  // namespace u3d_authoring

// ---- meshes ----

namespace u3d_mesh_export {

constexpr int kJpegQuality = 85;
constexpr int kJpegQualityKey = 2;

// The page as RGB JPEG; false when it cannot be decoded or encoded. An image of 4 GB or more
// is refused with the warning and `tooLarge`. progress hears the decode and the encode.
bool pageTexture(const Texture& page, const std::string& name, u3d::Texture& out, bool& tooLarge,
                 ProgressCallback* progress) {
    // Set first, so it is valid on each way out. It tells the caller which kind of false it got: a
    // page that is too large is left out, other failures end the export.
    tooLarge = false;
    std::unique_ptr<image<unsigned char>> rgb(page.decodeImageGamma(ChannelLayout::fromPreset(1), progress));
    if (!rgb)
        return false;
    // Worked out in double so that the product cannot wrap. A page of 40000 x 40000 needs 4.8e9
    // bytes and is refused; one of 30000 x 30000 needs 2.7e9 and passes.
    const double bytes = double(rgb->width) * double(rgb->height) * 3.0;
    if (bytes >= 4294967296.0) {
        std::cout << "warning: texture size exceeds 4GB limit" << std::endl;
        tooLarge = true;
        return false;
    }
    ImageProperties options;
    setImageProperty(options, kJpegQualityKey, kJpegQuality);
    std::ostringstream encoded;
    if (!saveImage<unsigned char>(encoded, 1, *rgb, options, progress))
        return false;
    // The output is filled after decoding and encoding have both worked, so a false return leaves
    // it as it was.
    out.name = name;
    out.width = static_cast<uint32_t>(rgb->width);
    out.height = static_cast<uint32_t>(rgb->height);
    out.imageType = 0x0E;
    out.compression = 1;
    out.channels = 0x08 | 0x04 | 0x02;
    out.bytes = encoded.str();
    out.quality = u3d_authoring::kShadingQuality;
    return true;
}

// Materials, shaders and textures per page, all in one shading modifier on the model node. The
// pages report at 100, the end of the mesh's range.
bool addTexturedShading(const MeshModel& model, u3d::Scene& scene, uint64_t pages,
                        ProgressCallback* progress) {
    // Both ends of the range are 100, so the pages' own reports cannot pull the progress back
    // after the mesh has reached its end.
    ProgressCallbackAdaptor atEnd(progress, 100, 100, false);
    u3d::ShadingModifier modifier;
    modifier.name = "ModelNode1";
    modifier.attributes = 1;
    // Material, shader and list are added for each page, even one without an image. This keeps
    // list i in step with page i, which the faces use as their shading index.
    for (uint64_t i = 0; i < pages; ++i) {
        const std::string index = std::to_string(i);
        u3d::Material material;
        material.name = "Material" + index;
        material.attributes = 8;
        material.emissive[0] = material.emissive[1] = material.emissive[2] = 1.0f;
        material.quality = u3d_authoring::kShadingQuality;
        scene.materials.push_back(material);
        u3d::Shader shader;
        shader.name = "ShaderLitTexture" + index;
        shader.material = material.name;
        shader.quality = u3d_authoring::kShadingQuality;
        // A page that is missing or too large leaves its shader without a texture, and the export
        // goes on.
        if (const std::shared_ptr<Texture> page = model.hasTexture(i) ? model.texture(i) : nullptr) {
            u3d::Texture texture;
            bool tooLarge = false;
            if (pageTexture(*page, "Texture" + index, texture, tooLarge, progress ? &atEnd : nullptr)) {
                shader.textures.push_back(texture.name);
                scene.textures.push_back(std::move(texture));
            } else if (!tooLarge) {
                // The scene is left half filled here. buildScene passes the false on, and
                // writeFile then writes nothing.
                return false;
            }
        }
        scene.shaders.push_back(shader);
        modifier.shaderLists.push_back({shader.name});
    }
    if (u3d::Node* node = u3d_authoring::modelNode(scene))
        node->shadingModifiers.push_back(std::move(modifier));
    return true;
}

}  // namespace u3d_mesh_export

// Without a transform the internal coordinates go into the file as they are.
MeshWriterU3D::MeshWriterU3D() {
    transform = nullptr;
    normals = false;
    uv = true;
}

// Starts the scene afresh and touches no file, so it can be used without writing. It returns false
// when a page cannot be decoded or encoded, and the scene is then incomplete.
bool MeshWriterU3D::buildScene(const MeshModel& model, u3d::Scene& scene, ProgressCallback* progress) const {
    const auto& vertices = model.mesh().vertices;
    const auto& faces = model.mesh().faces;
    const auto& texVertices = model.texMesh().texVertices;
    const auto& texFaces = model.texMesh().texFaces;
    const uint64_t pageCount = model.textureCount();
    // The face counts must match because texFaces is indexed by mesh face further down.
    const bool textured = uv && texFaces.size() == faces.size() && pageCount > 0;
    // Textures win over vertex colours: a textured export has no diffuse values.
    const bool coloured = colors && !textured && model.hasColours();

    U3DProgressAdaptor adaptor(progress);
    // One step per vertex and one per face.
    adaptor.setTotal(float(vertices.size() + faces.size()));
    uint64_t done = 0;
    // Reports each hundredth step. With 250 steps that gives reports at 100 and 200, and the call
    // after the loops adds the last one.
    auto step = [&]() {
        if (++done % 100 == 0)
            adaptor.progress(float(done));
    };

    scene = u3d::Scene();
    const box3f box = meshBoundingBox(vertices);
    double centre[3] = {0, 0, 0};
    // Without vertices there is no meaningful box, so the centre stays at zero, and the transform
    // is not applied to it.
    if (!vertices.empty()) {
        // The middle of the internal box is transformed, which need not be the middle of the
        // transformed box. That does no harm, as the node and the offsets below use the same
        // point.
        const float c[3] = {(box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2,
                            (box.min.z + box.max.z) / 2};
        vector3d mid(c[0], c[1], c[2]);
        if (transform)
            mid = transform->toWorld(mid);
        centre[0] = mid.x;
        centre[1] = mid.y;
        centre[2] = mid.z;
    }
    u3d_authoring::addModelNode(scene, centre);

    u3d::Mesh mesh;
    mesh.name = "ModelResource1";
    mesh.excludeNormals = !normals;
    // Page indices outside the pages would name no material: the shading count covers them.
    uint64_t shadingCount = 1;
    if (textured) {
        shadingCount = pageCount;
        // Two pages and a face on page 4 give five descriptions, so that the face's shading index
        // stays inside the list.
        for (const MeshTexFace& f : texFaces)
            if (f.page >= 0 && uint64_t(f.page) >= shadingCount)
                shadingCount = uint64_t(f.page) + 1;
    }
    for (uint64_t i = 0; i < shadingCount; ++i) {
        u3d::ShadingDescription shading;
        // The descriptions announce what the arrays hold: attribute 1 for vertex colours, one
        // layer of two dimensions for texture coordinates. They must agree with what is filled in
        // below.
        shading.attributes = coloured ? 1 : 0;
        if (textured)
            shading.layerDimensions = {2};
        shading.originalShadingId = static_cast<uint32_t>(i);
        mesh.shadings.push_back(shading);
    }

    std::vector<vector3f> vertexNormals;
    // One normal per vertex is expected here, and each is read by vertex index. They are computed
    // even when excludeNormals is set.
    model.vertexNormals(vertexNormals);
    mesh.positions.resize(3 * vertices.size());
    mesh.normals.resize(3 * vertices.size());
    if (coloured)
        mesh.diffuse.resize(4 * vertices.size());
    for (size_t i = 0; i < vertices.size(); ++i) {
        const MeshVertex& v = vertices[i];
        const vector3d internal(v.x, v.y, v.z);
        const vector3d p = transform ? transform->toWorld(internal) : internal;
        // The subtraction is done in double before narrowing. With x = 5000000.3 and a centre of
        // 5000000 this keeps about 0.3; narrowing first would have given 0.5.
        mesh.positions[3 * i] = float(p.x - centre[0]);
        mesh.positions[3 * i + 1] = float(p.y - centre[1]);
        mesh.positions[3 * i + 2] = float(p.z - centre[2]);
        vector3d n(vertexNormals[i].x, vertexNormals[i].y, vertexNormals[i].z);
        if (transform) {
            // The frame is asked for at each vertex, since it is a function of the position, and
            // its rows are then applied to the normal. Translation has no part in a direction.
            const matrix3d r = transform->localFrame(internal);
            n = vector3d(r(0, 0) * n.x + r(0, 1) * n.y + r(0, 2) * n.z,
                         r(1, 0) * n.x + r(1, 1) * n.y + r(1, 2) * n.z,
                         r(2, 0) * n.x + r(2, 1) * n.y + r(2, 2) * n.z);
        }
        mesh.normals[3 * i] = float(n.x);
        mesh.normals[3 * i + 1] = float(n.y);
        mesh.normals[3 * i + 2] = float(n.z);
        if (coloured) {
            mesh.diffuse[4 * i] = v.red / 255.0f;
            mesh.diffuse[4 * i + 1] = v.green / 255.0f;
            mesh.diffuse[4 * i + 2] = v.blue / 255.0f;
            mesh.diffuse[4 * i + 3] = 1.0f;
        }
        step();
    }
    if (textured) {
        // Four floats per coordinate, of which two are used; the others keep the zero from resize.
        // Here v is flipped, so 0.25 becomes 0.75, and the reader has to flip it back.
        mesh.texCoords.resize(4 * texVertices.size());
        for (size_t i = 0; i < texVertices.size(); ++i) {
            mesh.texCoords[4 * i] = texVertices[i].u;
            mesh.texCoords[4 * i + 1] = 1.0f - texVertices[i].v;
        }
    }
    mesh.faceShading.resize(faces.size());
    mesh.facePositions.resize(3 * faces.size());
    if (coloured)
        mesh.faceDiffuse.resize(3 * faces.size());
    if (textured)
        mesh.faceTexCoords.resize(3 * faces.size());
    for (size_t f = 0; f < faces.size(); ++f) {
        for (int c = 0; c < 3; ++c) {
            // Indices outside the arrays would make the file unreadable: they go to 0.
            const int32_t v = faces[f].vertices[c];
            const uint32_t index = v >= 0 && size_t(v) < vertices.size() ? uint32_t(v) : 0;
            mesh.facePositions[3 * f + c] = index;
            // Colours are stored one per vertex in vertex order, so the position index serves for
            // them as well.
            if (coloured)
                mesh.faceDiffuse[3 * f + c] = index;
            if (textured) {
                const int32_t t = texFaces[f].texVertices[c];
                mesh.faceTexCoords[3 * f + c] = t >= 0 && size_t(t) < texVertices.size() ? uint32_t(t) : 0;
            }
        }
        // A negative page, meaning none of the pages, falls back to shading 0.
        mesh.faceShading[f] = textured && texFaces[f].page > 0 ? uint32_t(texFaces[f].page) : 0;
        step();
    }
    // Normals are stored one per vertex too and share the position indices. Copied here because
    // the loop above has completed them.
    mesh.faceNormals = mesh.facePositions;
    adaptor.progress(float(done));  // the mesh is complete: 100
    scene.meshes.push_back(std::move(mesh));

    u3d_authoring::addCamera(scene);
    // The shading step can add textures but no nodes, so the order of nodes stays model, camera,
    // light.
    if (textured) {
        if (!u3d_mesh_export::addTexturedShading(model, scene, pageCount, progress))
            return false;
    } else {
        u3d_authoring::addUntexturedShading(scene, coloured, 1);
    }
    // Depends on the model's pages and not on `textured`: a model with pages gets no light even
    // when uv is off.
    if (pageCount == 0)
        u3d_authoring::addLight(scene);
    return true;
}

bool MeshWriterU3D::writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) {
    u3d::Scene scene;
    // If the scene cannot be built, the path is not touched.
    return buildScene(model, scene, progress) && u3d_authoring::writeSceneFile(scene, path);
}

// ---- points ----

namespace u3d_point_export {

// Record of one exported point: position relative to the centre, normal, colour (floats).
struct PointRecord {
    // Nine floats, 36 bytes, without padding. Records are copied as raw memory into a string and
    // read back by buildPointScene in the same run, so byte order plays no part, but both sides
    // must use this one layout.
    float position[3];
    float normal[3];
    float color[3];
};

// Plugs into the point walks: for each point that passes the filter, one PointRecord is appended
// to the bytes the walk collects.
class Hooks : public point_export::Hooks {
public:
    Hooks(const PointsWriter& writer, const vector3d& centre)
        : point_export::Hooks(writer), centre_(centre) {}

    // Tells the walk whether normals are wanted, by the same option that decides below whether
    // they are stored.
    bool usesNormals() const override { return writer.exportNormals; }

    bool writePoint(const ExportedPoint& point, std::string& bytes,
                    point_export::Tally& tally) const override {
        vector3d world;
        // This call also fills `world`, so it has to come before the position is used. A rejected
        // point adds no bytes and is not counted.
        if (!passes(point, world))
            return false;
        // Zeroed, so that the normal is defined even when it is not exported.
        PointRecord record{};
        record.position[0] = float(world.x - centre_.x);
        record.position[1] = float(world.y - centre_.y);
        record.position[2] = float(world.z - centre_.z);
        if (writer.exportNormals) {
            const vector3d n =
                point_export::outputNormal(writer.worldTransform, point.position, point.normal);
            record.normal[0] = float(n.x);
            record.normal[1] = float(n.y);
            record.normal[2] = float(n.z);
        }
        record.color[0] = point.red / 255.0f;
        record.color[1] = point.green / 255.0f;
        record.color[2] = point.blue / 255.0f;
        // Whole records only: buildPointScene gets the number of points by dividing the length by
        // the record size.
        bytes.append(reinterpret_cast<const char*>(&record), sizeof(record));
        tally.count += 1;
        return true;
    }

private:
    // In output coordinates, and the same point that buildPointScene puts into the model node. If
    // they differed, the cloud would be displaced.
    vector3d centre_;
};

// Expects a box in internal coordinates. An empty one gives the world position of the internal
// origin, so an empty cloud still yields a defined node.
vector3d boxCentre(const box3d& box, const WorldTransform& transform) {
    if (box.isEmpty())
        return transform.toWorld(vector3d(0, 0, 0));
    return transform.toWorld(
        vector3d((box.min.x + box.max.x) / 2, (box.min.y + box.max.y) / 2, (box.min.z + box.max.z) / 2));
}

// Used to ask for bounds in internal coordinates; the transform is then applied once, in
// boxCentre. Relies on a new matrix being zero outside the diagonal.
matrix4d identity4() {
    matrix4d m;
    m(0, 0) = m(1, 1) = m(2, 2) = m(3, 3) = 1;
    return m;
}

void buildPointScene(const PointsWriter& writer, const std::string& records, const vector3d& centre,
                     u3d::Scene& scene) {
    scene = u3d::Scene();
    const double c[3] = {centre.x, centre.y, centre.z};
    u3d_authoring::addModelNode(scene, c);
    u3d::PointSet set;
    set.name = "ModelResource1";
    set.excludeNormals = !writer.exportNormals;
    u3d::ShadingDescription shading;
    shading.attributes = writer.exportColors ? 1 : 0;
    set.shadings.push_back(shading);
    // 72 bytes of records are two points.
    const size_t n = records.size() / sizeof(PointRecord);
    set.positions.resize(3 * n);
    if (writer.exportNormals)
        set.normals.resize(3 * n);
    if (writer.exportColors)
        set.diffuse.resize(4 * n);
    // There is one shading description, so each point refers to number 0.
    set.pointShading.assign(n, 0);
    set.pointPositions.resize(n);
    for (size_t k = 0; k < n; ++k) {
        PointRecord r;
        // Copied out, because the string's buffer need not be aligned for floats.
        std::memcpy(&r, records.data() + k * sizeof(PointRecord), sizeof(r));
        std::memcpy(&set.positions[3 * k], r.position, sizeof(r.position));
        if (writer.exportNormals)
            std::memcpy(&set.normals[3 * k], r.normal, sizeof(r.normal));
        if (writer.exportColors) {
            // Three of the four floats come from the record. The fourth, the opacity, is set on
            // its own.
            std::memcpy(&set.diffuse[4 * k], r.color, sizeof(r.color));
            set.diffuse[4 * k + 3] = 1.0f;
        }
        // Each point has its own position, so the index is the point's number, held in 32 bits.
        set.pointPositions[k] = static_cast<uint32_t>(k);
    }
    // Normals and colours run parallel to the positions and take the same indices. This has to
    // follow the loop that fills them.
    if (writer.exportNormals)
        set.pointNormals = set.pointPositions;
    if (writer.exportColors)
        set.pointDiffuse = set.pointPositions;
    scene.pointSets.push_back(std::move(set));
    u3d_authoring::addCamera(scene);
    u3d_authoring::addUntexturedShading(scene, writer.exportColors, 4);
    // Unlike a mesh with pages, a point cloud gets its light in every case.
    u3d_authoring::addLight(scene);
}

}  // namespace u3d_point_export

PointsWriterU3D::PointsWriterU3D() {
    exportNormals = false;
}

// The centre must be known before the walk, since the records are stored relative to it. It comes
// from the cloud's bounds and not from the points that pass the filter; any centre works as long
// as the node carries the same one.
bool PointsWriterU3D::buildScene(const DenseCloud& cloud, u3d::Scene& scene) const {
    const Region none{};
    const vector3d centre =
        u3d_point_export::boxCentre(cloud.boundsOf(u3d_point_export::identity4(), &none), worldTransform);
    u3d_point_export::Hooks hooks(*this, centre);
    // Holds all records in memory, 36 bytes a point, until the scene is built from them.
    std::ostringstream records;
    // On failure the caller's scene is still as it was, because it is first touched by
    // buildPointScene.
    if (!DensePointWalk(&cloud, hooks, records, nullptr))
        return false;
    u3d_point_export::buildPointScene(*this, records.str(), centre, scene);
    return true;
}

// The same steps for a sparse cloud. They differ in the walk and in how the region is passed, so a
// change to one overload usually belongs in the other too.
bool PointsWriterU3D::buildScene(const PointCloud& cloud, u3d::Scene& scene) const {
    const Region none{};
    const vector3d centre =
        u3d_point_export::boxCentre(cloud.boundsOf(u3d_point_export::identity4(), none), worldTransform);
    u3d_point_export::Hooks hooks(*this, centre);
    std::ostringstream records;
    if (!SparsePointWalk(&cloud, hooks, records, nullptr))
        return false;
    u3d_point_export::buildPointScene(*this, records.str(), centre, scene);
    return true;
}

// The progress callback is not used: the walk is given none, so the caller hears nothing during
// the export.
bool PointsWriterU3D::writeFile(const DenseCloud& cloud, const std::string& path, ProgressCallback*) {
    u3d::Scene scene;
    return buildScene(cloud, scene) && u3d_authoring::writeSceneFile(scene, path);
}

bool PointsWriterU3D::writePointCloud(const PointCloud& cloud, const std::string& path, ProgressCallback*) {
    u3d::Scene scene;
    // A failed walk ends here with false, before any file is written.
    return buildScene(cloud, scene) && u3d_authoring::writeSceneFile(scene, path);
}
