/*
 * Turns a triangle mesh with its materials and cameras into an FBX file in two stages. buildScene
 * gathers everything into a Scene, whose Assimp part is filled by buildMesh and assimpMaterial.
 * exportFile then has Assimp export that part to a binary blob, parses the blob into a node tree,
 * lets completeDocument add cameras, polygon materials and scene info, and writes the tree as
 * binary or ASCII. The stages are tied together by object names: the second finds the nodes of the
 * first as "Model", "material0", "material1" and so on.
 */
#include "formats/mesh/fbx_mesh_writer.h"

#include <assimp/material.h>
#include <assimp/metadata.h>
#include <assimp/scene.h>
#include <assimp/Exporter.hpp>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>

#include "document/images/image_files.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/fbx_node_tree.h"
#include "numerics/rotation.h"

namespace fbx_export {

// aiScene deletes its meshes, materials, nodes and metadata in its own destructor, so whatever
// buildScene attaches must be allocated with new and not freed elsewhere.
Scene::Scene() : assimp(new aiScene()) {}
Scene::~Scene() = default;

}  // namespace fbx_export

namespace fbx_export_detail {

using fbx_export::Camera;
using fbx_export::Material;
using fbx_export::Scene;
using fbx_tree::Node;
using fbx_tree::Property;

// The default diffuse colour of untextured materials, the COLLADA writer's float constants.
constexpr float kDefaultDiffuse[3] = {0.341176f, 0.560784f, 0.878431f};
constexpr double kDegrees = 57.29577951308232;

vector3d column(const matrix3d& R, int c) {
    return {R(0, c), R(1, c), R(2, c)};
}

// Film and focal values of a camera whose image height counts as 25.4 mm.
void cameraFilm(const MeshCamera& record, Camera& camera) {
    // f is the sum of both pixel focal lengths, so f * 0.5 is their mean. With 3000 for each and a
    // 4000 x 3000 image, f is 6000, focalLength is 6000 * 25.4 * 0.5 / 3000 = 25.4 mm, filmWidth
    // is 4000 * 2 * 25.4 / 6000 / 25.4 = 1.333 and filmHeight is 1. The film sizes are therefore
    // in inches. Height and f both divide, so neither may be zero.
    const double f = record.calibration(0, 0) + record.calibration(1, 1);
    camera.width = double(record.width);
    camera.height = double(record.height);
    camera.focalLength = f * 25.4 * 0.5 / camera.height;
    camera.filmWidth = camera.width * 2 * camera.focalLength / f / 25.4;
    camera.filmHeight = camera.height * 2 * camera.focalLength / f / 25.4;
}

// Reads the record's matrix as camera to model: the third column of R is the viewing direction and
// the second points down the image, which is why the up vector is that column negated.
Camera makeCamera(const MeshCamera& record, const WorldTransform* transform) {
    Camera camera;
    camera.label = record.label;
    cameraFilm(record, camera);
    matrix3d R = rotationWithoutScale(record.transform);
    const matrix4d& T = record.transform;
    // The translation is the last column of a row-major 4 x 4 matrix, divided by the homogeneous
    // element: T[3] = 4 with T[15] = 2 gives x = 2.
    vector3d t{T[3] / T[15], T[7] / T[15], T[11] / T[15]};
    if (transform) {
        // The local frame is taken at the model-space position, so this has to run before t is
        // replaced by its world coordinates.
        R = multiplyMatrix3x3(transform->localFrame(t), R);
        t = transform->toWorld(t);
    }
    // Rows are brought back to unit length after the product. A row shorter than 1e-20 becomes
    // zeros, which avoids dividing by almost nothing.
    for (int r = 0; r < 3; ++r) {
        const double length = std::sqrt(R(r, 0) * R(r, 0) + R(r, 1) * R(r, 1) + R(r, 2) * R(r, 2));
        for (int c = 0; c < 3; ++c)
            R(r, c) = length < 1e-20 ? 0.0 : R(r, c) / length;
    }
    camera.position = t;
    // The interest point lies one step along the viewing direction, so position and interest point
    // together give the direction.
    camera.interestPosition = t + column(R, 2);
    camera.upVector = -1.0 * column(R, 1);
    camera.translation = t;
    matrix3d flipped = R;  // R · diag(1, -1, -1)
    for (int r = 0; r < 3; ++r)
        for (int c = 1; c < 3; ++c)
            flipped(r, c) = -R(r, c);
    camera.rotation = kDegrees * eulerXYZFromMatrix(flipped);
    // An FBX camera looks along its local +X axis, and FBX applies the inverse of PostRotation.
    // The inverse of -90 degrees about Y carries +X to -Z, and -Z of the flipped matrix is the
    // third column of R, the viewing direction. The column flip and this angle therefore have to
    // change together.
    camera.postRotation = {0, -90, 0};
    return camera;
}

// The mesh as Assimp holds it: one vertex per distinct (vertex, texture vertex) pair of the
// corners, faces in model order. False for an index past its array.
bool buildMesh(const MeshModel& model, bool uvOutput, const MeshWriter& options, aiMesh& mesh) {
    const Mesh& m = model.mesh();
    const TexMesh& tex = model.texMesh();
    const size_t vertexCount = m.vertices.size(), uvCount = tex.texVertices.size();
    // Pairs are chained per model vertex: head[v] is its first pair, next[p] the following one.
    std::vector<int64_t> head(vertexCount, -1), next;
    // Pair p is output vertex p. If vertex 5 is met with texture vertex 2 and then 7, the first
    // corner creates pair 0 and the second creates pair 1, with next[1] = 0 and head[5] = 1. A
    // later corner (5, 2) walks from 1 to 0 and reuses pair 0.
    std::vector<uint32_t> pairVertex, pairUv;
    std::vector<uint32_t> corners(m.faces.size() * 3);
    for (size_t f = 0; f < m.faces.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            // A negative index turns into a huge unsigned value, so the one upper bound check
            // rejects it as well.
            const uint32_t v = static_cast<uint32_t>(m.faces[f].vertices[k]);
            if (v >= vertexCount)
                return false;
            // Without UV output the second half of the pair stays 0, so each used vertex gets
            // exactly one pair.
            uint32_t uv = 0;
            if (uvOutput) {
                // texFaces is indexed like faces without a check; buildScene sets uvOutput only
                // when both have the same size.
                uv = static_cast<uint32_t>(tex.texFaces[f].texVertices[k]);
                if (uv >= uvCount)
                    return false;
            }
            int64_t p = head[v];
            while (p >= 0 && pairUv[size_t(p)] != uv)
                p = next[size_t(p)];
            if (p < 0) {
                p = int64_t(pairVertex.size());
                pairVertex.push_back(v);
                pairUv.push_back(uv);
                // The new pair goes to the front of the chain, so the old head must be saved in
                // next before head[v] is overwritten.
                next.push_back(head[v]);
                head[v] = p;
            }
            corners[3 * f + size_t(k)] = static_cast<uint32_t>(p);
        }
    // Here there is one pair per used vertex, so fewer pairs than vertices means that some vertex
    // belongs to no face. With UV output such vertices are left out, as no corner gives them a
    // texture vertex.
    if (!uvOutput && pairVertex.size() < vertexCount) {
        // Unused vertices stay control points, as in the model.
        for (size_t v = 0; v < vertexCount; ++v)
            if (head[v] < 0) {
                head[v] = int64_t(pairVertex.size());
                pairVertex.push_back(static_cast<uint32_t>(v));
                pairUv.push_back(0);
            }
    }
    const size_t n = pairVertex.size();
    mesh.mName = "Model";
    mesh.mPrimitiveTypes = aiPrimitiveType_TRIANGLE;
    mesh.mNumVertices = static_cast<unsigned>(n);
    mesh.mVertices = new aiVector3D[n];
    std::vector<vector3f> normals;
    if (options.normals) {
        // Normals are per model vertex and read through pairVertex below, so the pairs made by
        // splitting a vertex at a texture seam share one normal and shading stays continuous
        // there.
        model.vertexNormals(normals);
        mesh.mNormals = new aiVector3D[n];
    }
    if (options.colors)
        mesh.mColors[0] = new aiColor4D[n];
    if (uvOutput) {
        mesh.mTextureCoords[0] = new aiVector3D[n];
        mesh.mNumUVComponents[0] = 2;
    }
    const WorldTransform* transform = options.transform;
    for (size_t i = 0; i < n; ++i) {
        const MeshVertex& v = m.vertices[pairVertex[i]];
        vector3d p{v.x, v.y, v.z};
        if (transform)
            p = transform->toWorld(p);
        mesh.mVertices[i] = aiVector3D(float(p.x), float(p.y), float(p.z));
        if (options.normals) {
            const vector3f& nv = normals[pairVertex[i]];
            vector3d d{nv.x, nv.y, nv.z};
            // The frame is asked for at the model position of the vertex, not at p, which already
            // holds world coordinates by now.
            if (transform)
                transformVector3(transform->localFrame({v.x, v.y, v.z}), d, false, d);
            mesh.mNormals[i] = aiVector3D(float(d.x), float(d.y), float(d.z));
        }
        if (options.colors) {
            // This is 1/255: a channel of 255 becomes 1.0 and one of 51 becomes 0.2.
            const float s = 0.003921569f;
            mesh.mColors[0][i] = aiColor4D(v.red * s, v.green * s, v.blue * s, 1.0f);
        }
        if (uvOutput) {
            const MeshTexVertex& t = tex.texVertices[pairUv[i]];
            mesh.mTextureCoords[0][i] = aiVector3D(t.u, t.v, 0);
        }
    }
    mesh.mNumFaces = static_cast<unsigned>(m.faces.size());
    mesh.mFaces = new aiFace[m.faces.size()];
    // Each aiFace deletes its own mIndices with delete[], so every face needs a separate array and
    // corners cannot be shared with them.
    for (size_t f = 0; f < m.faces.size(); ++f) {
        mesh.mFaces[f].mNumIndices = 3;
        mesh.mFaces[f].mIndices = new unsigned[3]{corners[3 * f], corners[3 * f + 1], corners[3 * f + 2]};
    }
    return true;
}

// The caller takes ownership of the result. AddProperty copies the values, so the locals may go
// out of scope.
aiMaterial* assimpMaterial(const Material& material) {
    aiMaterial* out = new aiMaterial();
    // attachMaterials looks the material up by this name in the exported document.
    const aiString name(material.name);
    out->AddProperty(&name, AI_MATKEY_NAME);
    const int shading = aiShadingMode_Phong;
    out->AddProperty(&shading, 1, AI_MATKEY_SHADING_MODEL);
    const aiColor3D black(0, 0, 0);
    out->AddProperty(&black, 1, AI_MATKEY_COLOR_EMISSIVE);
    out->AddProperty(&black, 1, AI_MATKEY_COLOR_AMBIENT);
    const aiColor3D diffuse(float(material.diffuse[0]), float(material.diffuse[1]),
                            float(material.diffuse[2]));
    out->AddProperty(&diffuse, 1, AI_MATKEY_COLOR_DIFFUSE);
    // The texture keys are set only when there is a file. They are what makes Assimp write a
    // Texture object linked to the material's DiffuseColor, the link that attachMaterials searches
    // for.
    if (!material.textureFile.empty()) {
        const aiString file(material.textureFile);
        out->AddProperty(&file, AI_MATKEY_TEXTURE_DIFFUSE(0));
        const int mapping = aiTextureMapping_UV;
        out->AddProperty(&mapping, 1, AI_MATKEY_MAPPING_DIFFUSE(0));
    }
    return out;
}

// ---- Completing Assimp's document ----

Node propertyRecord(const std::string& name, const std::string& type, const std::string& label,
                    const std::string& flags) {
    // The order is fixed: name, type, label, flags, then the values appended by the callers.
    // hasProperty relies on the name being first.
    Node p;
    p.name = "P";
    for (const std::string* s : {&name, &type, &label, &flags})
        p.properties.push_back(Property::string(*s));
    return p;
}

Node vectorProperty(const std::string& name, const std::string& type, const std::string& label,
                    const std::string& flags, const vector3d& v) {
    Node p = propertyRecord(name, type, label, flags);
    for (int i = 0; i < 3; ++i)
        p.properties.push_back(Property::real(v[i]));
    return p;
}

Node numberProperty(const std::string& name, const std::string& type, const std::string& label,
                    const std::string& flags, double value) {
    Node p = propertyRecord(name, type, label, flags);
    p.properties.push_back(Property::real(value));
    return p;
}

Node intProperty(const std::string& name, const std::string& type, int32_t value) {
    // Only "int" carries the "Integer" label; "enum" and "bool" get an empty one.
    Node p = propertyRecord(name, type, type == "int" ? "Integer" : "", "");
    p.properties.push_back(Property::int32(value));
    return p;
}

Node stringProperty(const std::string& name, const std::string& value) {
    Node p = propertyRecord(name, "KString", "", "");
    p.properties.push_back(Property::string(value));
    return p;
}

Node valueNode(const std::string& name, Property value) {
    Node n;
    n.name = name;
    n.properties.push_back(std::move(value));
    return n;
}

// Puts the three numbers directly on a node of that name, while vectorProperty wraps them in a "P"
// record for a Properties70 block.
Node vectorNode(const std::string& name, const vector3d& v) {
    Node n;
    n.name = name;
    for (int i = 0; i < 3; ++i)
        n.properties.push_back(Property::real(v[i]));
    return n;
}

bool hasProperty(const Node& properties70, const std::string& name) {
    for (const Node& p : properties70.children)
        if (!p.properties.empty() && p.properties[0].bytes == name)
            return true;
    return false;
}

// The object of that class and name ("Model", "Model"); null when Assimp wrote none.
Node* findObject(Node& objects, const std::string& kind, const std::string& name,
                 const std::string& className) {
    // An object's properties begin with its id and its name joined with its class, so the
    // comparison uses the joined form. The pointer returned goes into a vector: adding an object
    // to the same parent can leave it dangling.
    const std::string wanted = fbx_tree::objectName(name, className);
    for (Node& n : objects.children)
        if (n.name == kind && n.properties.size() >= 2 && n.properties[1].bytes == wanted)
            return &n;
    return nullptr;
}

int64_t objectId(const Node& object) {
    // An object without properties yields 0, the id that connections use for the scene root.
    return object.properties.empty() ? 0 : object.properties[0].toInt();
}

// The child comes before the parent, the order in which attachMaterials reads connections back.
Node connection(const char* kind, int64_t child, int64_t parent) {
    Node c;
    c.name = "C";
    c.properties = {Property::string(kind), Property::int64(child), Property::int64(parent)};
    return c;
}

void addSceneInfo(fbx_tree::Document& doc, const Scene& scene) {
    // Without a header the scene info is skipped and the export still succeeds.
    Node* header = doc.node("FBXHeaderExtension");
    if (!header)
        return;
    Node& info = header->add("SceneInfo");
    info.properties = {Property::string(fbx_tree::objectName("GlobalInfo", "SceneInfo")),
                       Property::string("UserData")};
    info.children.push_back(valueNode("Type", Property::string("UserData")));
    info.children.push_back(valueNode("Version", Property::int32(100)));
    Node& meta = info.add("MetaData");
    meta.children.push_back(valueNode("Version", Property::int32(100)));
    // Only Title gets text, and buildScene fills it from the writer's comment; the field named
    // Comment is written empty.
    for (const char* field : {"Title", "Subject", "Author", "Keywords", "Revision", "Comment"})
        meta.children.push_back(
            valueNode(field, Property::string(std::string(field) == "Title" ? scene.title : "")));
    // Adding a child can move its siblings, so meta must not be used from here on.
    Node& properties = info.add("Properties70");
    properties.children.push_back(propertyRecord("Original", "Compound", "", ""));
    properties.children.push_back(stringProperty("Original|ApplicationVendor", scene.vendor));
    properties.children.push_back(stringProperty("Original|ApplicationName", scene.application));
}

// Phong colours under their FBX 7 names beside Assimp's legacy ones.
void completeMaterial(Node& material, const Material& source) {
    if (Node* model = material.child("ShadingModel"))
        model->properties = {Property::string("phong")};
    Node* properties = material.child("Properties70");
    if (!properties)
        properties = &material.add("Properties70");
    // The checks keep a property that Assimp has already written from appearing twice.
    if (!hasProperty(*properties, "EmissiveColor"))
        properties->children.push_back(vectorProperty("EmissiveColor", "Color", "", "A", {0, 0, 0}));
    if (!hasProperty(*properties, "AmbientColor"))
        properties->children.push_back(vectorProperty("AmbientColor", "Color", "", "A", {0, 0, 0}));
    // For a textured material the diffuse colour stays as Assimp wrote it.
    if (source.textureFile.empty() && !hasProperty(*properties, "DiffuseColor"))
        properties->children.push_back(vectorProperty(
            "DiffuseColor", "Color", "", "A", {source.diffuse[0], source.diffuse[1], source.diffuse[2]}));
}

// The geometry's material layer: one material index per polygon.
void setPolygonMaterials(Node& geometry, const std::vector<int32_t>& pages) {
    // A page value picks a material by its position among those connected to the model, not by id.
    // With pages {0, 0, 2} the first two triangles use the first material and the third uses the
    // third. This holds because attachMaterials connects them in page order.
    Node* element = geometry.child("LayerElementMaterial");
    if (!element) {
        element = &geometry.add("LayerElementMaterial");
        element->properties = {Property::int32(0)};
        element->children.push_back(valueNode("Version", Property::int32(101)));
        element->children.push_back(valueNode("Name", Property::string("")));
    }
    for (Node* n : {element->child("MappingInformationType"), element->child("ReferenceInformationType"),
                    element->child("Materials")})
        if (n)
            n->properties.clear();
    // The child is looked up afresh on each call, since adding one may move the others and spoil a
    // pointer kept from before.
    auto set = [&](const char* name, Property value) {
        Node* n = element->child(name);
        if (!n)
            n = &element->add(name);
        n->properties = {std::move(value)};
    };
    set("MappingInformationType", Property::string("ByPolygon"));
    set("ReferenceInformationType", Property::string("IndexToDirect"));
    set("Materials", Property::int32Array(pages));
}

Node cameraAttribute(const Camera& camera, int64_t id) {
    Node n;
    n.name = "NodeAttribute";
    n.properties = {Property::int64(id),
                    Property::string(fbx_tree::objectName(camera.label, "NodeAttribute")),
                    Property::string("Camera")};
    Node& p = n.add("Properties70");
    p.children.push_back(vectorProperty("Position", "Vector", "", "A", camera.position));
    p.children.push_back(vectorProperty("UpVector", "Vector", "", "A", camera.upVector));
    p.children.push_back(vectorProperty("InterestPosition", "Vector", "", "A", camera.interestPosition));
    p.children.push_back(intProperty("AspectRatioMode", "enum", 2));  // fixed resolution
    p.children.push_back(numberProperty("AspectWidth", "double", "Number", "", camera.width));
    p.children.push_back(numberProperty("AspectHeight", "double", "Number", "", camera.height));
    p.children.push_back(intProperty("ApertureMode", "enum", 3));  // focal length
    p.children.push_back(numberProperty("FilmWidth", "double", "Number", "", camera.filmWidth));
    p.children.push_back(numberProperty("FilmHeight", "double", "Number", "", camera.filmHeight));
    p.children.push_back(numberProperty("FocalLength", "Number", "", "A", camera.focalLength));
    // Derived from the two above, for readers that take the angle.
    const double fov = 2 * std::atan(camera.filmWidth * 25.4 * 0.5 / camera.focalLength) * kDegrees;
    // The angle is horizontal. filmWidth is in inches, hence the factor 25.4: a width of 1.333
    // with a focal length of 25.4 mm gives 2 * atan(0.6667), about 67.4 degrees.
    p.children.push_back(numberProperty("FieldOfView", "FieldOfView", "", "A", fov));
    // p refers to a child of n, so the Properties70 block has to be finished before more children
    // are added to n.
    n.children.push_back(valueNode("TypeFlags", Property::string("Camera")));
    n.children.push_back(valueNode("GeometryVersion", Property::int32(124)));
    n.children.push_back(vectorNode("Position", camera.position));
    n.children.push_back(vectorNode("Up", camera.upVector));
    n.children.push_back(vectorNode("LookAt", camera.interestPosition));
    return n;
}

Node cameraModel(const Camera& camera, int64_t id) {
    Node n;
    n.name = "Model";
    n.properties = {Property::int64(id), Property::string(fbx_tree::objectName(camera.label, "Model")),
                    Property::string("Camera")};
    n.children.push_back(valueNode("Version", Property::int32(232)));
    Node& p = n.add("Properties70");
    p.children.push_back(vectorProperty("PostRotation", "Vector3D", "Vector", "", camera.postRotation));
    // FBX readers honour PostRotation only when RotationActive is set; without it the camera would
    // face the wrong way.
    p.children.push_back(intProperty("RotationActive", "bool", 1));
    p.children.push_back(intProperty("DefaultAttributeIndex", "int", 0));
    p.children.push_back(vectorProperty("Lcl Translation", "Lcl Translation", "", "A", camera.translation));
    p.children.push_back(vectorProperty("Lcl Rotation", "Lcl Rotation", "", "A", camera.rotation));
    p.children.push_back(vectorProperty("Lcl Scaling", "Lcl Scaling", "", "A", camera.scaling));
    n.children.push_back(valueNode("Shading", Property{'C', "T"}));
    n.children.push_back(valueNode("Culling", Property::string("CullingOff")));
    return n;
}

void addDefinitionCount(fbx_tree::Document& doc, const std::string& type, int32_t added) {
    Node* definitions = doc.node("Definitions");
    // Adding nothing returns early, so a scene without cameras gets no empty ObjectType entry.
    if (!definitions || added == 0)
        return;
    // Raises the holder's Count, taking a missing or empty one as 0.
    auto bump = [&](Node& holder) {
        Node* count = holder.child("Count");
        if (!count)
            count = &holder.add("Count");
        const int64_t before = count->properties.empty() ? 0 : count->properties[0].toInt();
        count->properties = {Property::int32(int32_t(before + added))};
    };
    // The overall count grows along with that of the type, so both stay in step with the objects
    // added.
    bump(*definitions);
    for (Node& n : definitions->children)
        if (n.name == "ObjectType" && !n.properties.empty() && n.properties[0].bytes == type) {
            bump(n);
            return;
        }
    Node& objectType = definitions->add("ObjectType");
    objectType.properties = {Property::string(type)};
    bump(objectType);
}

// Materials in page order on the mesh node in place of Assimp's one, textures named after their
// pages, and the polygon pages on the node's geometry. False when a material is missing.
bool attachMaterials(Node& objects, Node& connections, const Scene& scene, int64_t modelId) {
    std::vector<int64_t> materialIds;
    for (const Material& material : scene.materials) {
        Node* node = findObject(objects, "Material", material.name, "Material");
        // A missing material ends the work before any connection has been moved.
        if (!node)
            return false;
        completeMaterial(*node, material);
        materialIds.push_back(objectId(*node));
    }
    auto objectOf = [&](const char* kind, int64_t id) -> Node* {
        for (Node& o : objects.children)
            if (o.name == kind && objectId(o) == id)
                return &o;
        return nullptr;
    };
    std::vector<Node> kept;
    Node* geometry = nullptr;
    for (Node& c : connections.children) {
        // A connection holds its kind, child id and parent id, plus a property name when it
        // targets a property. Missing ids read as 0.
        const int64_t child = c.properties.size() >= 2 ? c.properties[1].toInt() : 0;
        const int64_t parent = c.properties.size() >= 3 ? c.properties[2].toInt() : 0;
        // Assimp's own links from these materials to the mesh node are dropped here and added
        // again below in page order; keeping both would shift the positions that the polygon
        // indices refer to.
        if (parent == modelId &&
            std::find(materialIds.begin(), materialIds.end(), child) != materialIds.end())
            continue;
        // The first geometry linked to the mesh node is the one that receives the polygon
        // materials. objects gains no entries in this function, so the pointer stays valid until
        // the end.
        if (parent == modelId && !geometry)
            geometry = objectOf("Geometry", child);
        const auto material = std::find(materialIds.begin(), materialIds.end(), parent);
        Node* texture = c.properties.size() >= 4 && c.properties[3].bytes == "DiffuseColor" &&
                                material != materialIds.end()
                            ? objectOf("Texture", child)
                            : nullptr;
        if (texture && texture->properties.size() >= 2) {
            // materialIds was filled in the order of scene.materials, so a position in one is the
            // page in the other.
            const Material& page = scene.materials[size_t(material - materialIds.begin())];
            texture->properties[1] = Property::string(fbx_tree::objectName(page.textureName, "Texture"));
            if (Node* name = texture->child("TextureName"))
                name->properties = {texture->properties[1]};
        }
        kept.push_back(std::move(c));
    }
    connections.children.swap(kept);
    for (int64_t id : materialIds)
        connections.children.push_back(connection("OO", id, modelId));
    if (geometry)
        setPolygonMaterials(*geometry, scene.polygonMaterials);
    return true;
}

// What Assimp cannot express, added to its document. False when its mesh node is missing.
bool completeDocument(fbx_tree::Document& doc, const Scene& scene) {
    Node* objects = doc.node("Objects");
    Node* connections = doc.node("Connections");
    Node* model = objects ? findObject(*objects, "Model", "Model", "Model") : nullptr;
    if (!model || !connections)
        return false;
    // The id is copied now because adding cameras to the objects below can move the node that
    // model points to.
    const int64_t modelId = objectId(*model);
    if (scene.shadingMode == 0) {
        if (Node* shading = model->child("Shading"))
            shading->properties = {Property{'C', "Y"}};
    }
    if (!attachMaterials(*objects, *connections, scene, modelId))
        return false;
    int64_t nextId = 0;
    // New ids start above the highest one in use, so they cannot clash with Assimp's. If that is
    // 1007, the first camera gets 1008 for its attribute and 1009 for its node, and the next
    // camera starts at 1010.
    for (const Node& n : objects->children)
        nextId = std::max(nextId, objectId(n) + 1);
    for (const Camera& camera : scene.cameras) {
        const int64_t attributeId = nextId++, nodeId = nextId++;
        objects->children.push_back(cameraAttribute(camera, attributeId));
        objects->children.push_back(cameraModel(camera, nodeId));
        // Parent 0 is the scene root. The attribute hangs on the camera's node, which carries the
        // placement.
        connections->children.push_back(connection("OO", nodeId, 0));
        connections->children.push_back(connection("OO", attributeId, nodeId));
    }
    addDefinitionCount(doc, "NodeAttribute", int32_t(scene.cameras.size()));
    addDefinitionCount(doc, "Model", int32_t(scene.cameras.size()));
    addSceneInfo(doc, scene);
    return true;
}

void printError(const std::string& text) {
    std::string line = text;
    // Trailing line ends are removed because std::endl adds one itself.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    std::cout << "Error: " << line << std::endl;
}

}  // namespace fbx_export_detail

using namespace fbx_export_detail;

MeshWriterFBX::MeshWriterFBX() = default;
MeshWriterFBX::~MeshWriterFBX() = default;

// The FBX file is written before the texture pages, so a false result can still leave a finished
// FBX file behind. With textureFormat 0 no pages are written.
bool MeshWriterFBX::writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) {
    if (!exportScene(model, path))
        return false;
    return textureFormat == 0 || writeTexturePages(model, path, progress);
}

bool MeshWriterFBX::exportScene(const MeshModel& model, const std::string& path) {
    if (!manager_)
        manager_ = std::make_unique<Assimp::Exporter>();
    fbx_export::Scene scene;
    return buildScene(&model, scene, path) && exportFile(scene, path, -1, false);
}

// Fills the scene without writing anything; path only serves to derive the texture file names.
// After a false result the scene may be partly filled and should just be destroyed.
bool MeshWriterFBX::buildScene(const MeshModel* model, fbx_export::Scene& scene, const std::string& path) {
    // Assimp's exporter frees the empty arrays of an empty mesh twice; an empty model has nothing
    // to write anyway.
    if (!model || model->mesh().vertices.empty() || model->mesh().faces.empty())
        return false;
    aiScene& out = *scene.assimp;
    // Z up, y front seen from behind (odd parity), x across: right-handed.
    out.mMetaData = aiMetadata::Alloc(8);
    // Both arrays, the loop bound and the size given to Alloc have to agree when a key is added.
    const char* axisKeys[] = {"UpAxis",    "UpAxisSign",    "FrontAxis",      "FrontAxisSign",
                              "CoordAxis", "CoordAxisSign", "OriginalUpAxis", "OriginalUpAxisSign"};
    const int32_t axisValues[] = {2, 1, 1, -1, 0, 1, 2, 1};
    for (unsigned i = 0; i < 8; ++i)
        out.mMetaData->Set(i, axisKeys[i], axisValues[i]);
    scene.vendor = "Velmoro";
    scene.application = "Velmoro Lumakorde";
    scene.title = comment;

    for (const MeshCamera& record : cameras)
        scene.cameras.push_back(makeCamera(record, transform));

    const Mesh& mesh = model->mesh();
    const TexMesh& tex = model->texMesh();
    // UVs are written only if each face has a texture face. Otherwise the mesh is exported without
    // UVs and everything uses material 0.
    const bool uvOutput = uv && tex.texFaces.size() == mesh.faces.size() && !mesh.faces.empty();
    // There is a material for each page up to the highest, even one no face uses, so that page
    // numbers can serve as indices. Pages -1, 0 and 2 give three materials and the polygon values
    // 0, 0 and 2.
    int32_t materialCount = 1;
    if (uvOutput)
        for (const MeshTexFace& t : tex.texFaces)
            materialCount = std::max(materialCount, t.page + 1);
    scene.polygonMaterials.resize(mesh.faces.size(), 0);
    if (uvOutput)
        for (size_t f = 0; f < mesh.faces.size(); ++f)
            scene.polygonMaterials[f] = std::max(0, tex.texFaces[f].page);

    // The mesh is attached to the scene before it is filled, so that the scene frees it if
    // buildMesh fails on a bad index.
    aiMesh* assimpMesh = new aiMesh();
    out.mNumMeshes = 1;
    out.mMeshes = new aiMesh* [1] { assimpMesh };
    if (!buildMesh(*model, uvOutput, *this, *assimpMesh))
        return false;
    assimpMesh->mMaterialIndex = 0;

    for (int32_t j = 0; j < materialCount; ++j) {
        fbx_export::Material material;
        material.name = "material" + std::to_string(j);
        material.textureName = "texture" + std::to_string(j);
        // Only the file name is stored, without its directory. A page with no texture, or
        // textureFormat 0, falls back to the default colour.
        if (textureFormat != 0 && model->hasTexture(uint64_t(j)) && model->texture(uint64_t(j)))
            material.textureFile = fileNameOfPath(textureFileName(path, uint64_t(j)));
        else
            for (int c = 0; c < 3; ++c)
                material.diffuse[size_t(c)] = kDefaultDiffuse[c];
        scene.materials.push_back(material);
    }
    out.mNumMaterials = unsigned(materialCount);
    out.mMaterials = new aiMaterial*[size_t(materialCount)];
    for (int32_t j = 0; j < materialCount; ++j)
        out.mMaterials[j] = assimpMaterial(scene.materials[size_t(j)]);

    out.mRootNode = new aiNode("RootNode");
    // completeDocument searches for a node of exactly this name and fails the export if it is not
    // there.
    aiNode* meshNode = new aiNode("Model");
    meshNode->mParent = out.mRootNode;
    meshNode->mNumMeshes = 1;
    meshNode->mMeshes = new unsigned[1]{0};
    out.mRootNode->addChildren(1, &meshNode);
    // completeDocument acts on the value 0 only, where it changes the Shading entry of the mesh
    // node.
    scene.shadingMode = uvOutput ? 4 : 0;
    return true;
}

bool MeshWriterFBX::exportFile(const fbx_export::Scene& scene, const std::string& path, int format, bool) {
    if (!manager_)
        manager_ = std::make_unique<Assimp::Exporter>();
    Assimp::Exporter& exporter = *manager_;
    const int count = int(exporter.GetExportFormatCount());
    // An index outside the exporter's list, such as the -1 passed by exportScene, means choosing
    // by the binary flag: the first "fbx" format whose description contains "binary" or "ascii".
    if (format < 0 || format >= count) {
        format = -1;
        for (int i = 0; i < count && format < 0; ++i) {
            const aiExportFormatDesc* d = exporter.GetExportFormatDescription(size_t(i));
            if (std::string(d->fileExtension) == "fbx" &&
                std::string(d->description).find(binary ? "binary" : "ascii") != std::string::npos)
                format = i;
        }
        if (format < 0)
            return printError("no FBX export format"), false;
    }
    const std::string id = exporter.GetExportFormatDescription(size_t(format))->id;
    // The ids are Assimp's: "fbx" is the binary form and "fbxa" the ASCII one. An index that names
    // another format is refused.
    const bool ascii = id == "fbxa";
    if (id != "fbx" && !ascii)
        return printError("not an FBX export format: " + id), false;
    // Assimp's binary form is parsed, completed and written again in the form chosen.
    const aiExportDataBlob* blob = exporter.ExportToBlob(scene.assimp.get(), "fbx");
    if (!blob)
        return printError(exporter.GetErrorString()), false;
    fbx_tree::Document doc;
    const bool parsed = fbx_tree::parseBinary({static_cast<const char*>(blob->data), blob->size}, doc);
    // The blob belongs to the exporter and is released whether or not parsing worked. The document
    // is used after this, so it must not point into the blob.
    exporter.FreeBlob();
    if (!parsed || !completeDocument(doc, scene))
        return printError("unexpected FBX document from the exporter"), false;
    std::string file;
    if (ascii) {
        if (!fbx_tree::writeAscii(doc, file))
            return printError("embedded data has no ASCII form"), false;
    } else {
        file = fbx_tree::writeBinary(doc);
    }
    // The callback returns the stream's state, so a failed write is reported as an error.
    if (!writeFileReplacing(path,
                            [&](std::ostream& out) { return bool(out.write(file.data(), file.size())); }))
        return printError("cannot write " + path), false;
    return true;
}
