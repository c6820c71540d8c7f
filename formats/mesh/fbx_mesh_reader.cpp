#include "formats/mesh/fbx_mesh_reader.h"

#include <assimp/commonMetaData.h>
#include <assimp/config.h>
#include <assimp/importerdesc.h>
#include <assimp/scene.h>
#include <assimp/Importer.hpp>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <sstream>

#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"
#include "foundation/progress.h"

namespace fbx_import_detail {

using fbx_import::LayerElement;
using fbx_import::Mapping;
using fbx_import::Reference;

matrix4d fromAssimp(const aiMatrix4x4& m) {
    matrix4d r;
    const ai_real* e = m[0];
    for (int i = 0; i < 16; ++i)
        r[i] = e[i];
    return r;
}

matrix4d identity4() {
    matrix4d r;
    r(0, 0) = r(1, 1) = r(2, 2) = r(3, 3) = 1;
    return r;
}

// The control points of distinct exact positions (bit patterns, so 0 and -0 differ and NaN
// matches itself), by open addressing over the points themselves.
class PointWelder {
public:
    explicit PointWelder(std::vector<vector3d>& points) : points_(points) {}

    // The index of the point at p, appended when new.
    int32_t index(const aiVector3D& p) {
        if (2 * (points_.size() + 1) > slots_.size())
            grow();
        const float key[3] = {p.x, p.y, p.z};
        for (size_t slot = hash(key) & mask_;; slot = (slot + 1) & mask_) {
            const int32_t at = slots_[slot];
            if (at < 0) {
                slots_[slot] = int32_t(points_.size());
                points_.push_back({p.x, p.y, p.z});
                keys_.push_back({p.x, p.y, p.z});
                return slots_[slot];
            }
            if (std::memcmp(&keys_[size_t(at)], key, sizeof(key)) == 0)
                return at;
        }
    }

private:
    struct Key {
        float x, y, z;
    };
    static size_t hash(const float* key) {
        uint32_t b[3];
        std::memcpy(b, key, sizeof(b));
        uint64_t h = (uint64_t(b[0]) * 0x9E3779B97F4A7C15ull) ^ (uint64_t(b[1]) * 0xC2B2AE3D27D4EB4Full) ^
                     (uint64_t(b[2]) * 0x165667B19E3779F9ull);
        return size_t(h ^ (h >> 29));
    }
    void grow() {
        const size_t size = std::max<size_t>(1024, slots_.size() * 2);
        slots_.assign(size, -1);
        mask_ = size - 1;
        for (size_t i = 0; i < keys_.size(); ++i) {
            size_t slot = hash(&keys_[i].x) & mask_;
            while (slots_[slot] >= 0)
                slot = (slot + 1) & mask_;
            slots_[slot] = int32_t(i);
        }
    }

    std::vector<vector3d>& points_;
    std::vector<Key> keys_;
    std::vector<int32_t> slots_;
    size_t mask_ = 0;
};

// The meshes of one Assimp node as one FBX mesh. Assimp gives a vertex per polygon corner and a
// mesh per material; the control points are the distinct positions, the corners keep their own
// colours and UVs (by polygon vertex, index to direct) and each polygon its material's place
// among the node's materials.
std::shared_ptr<fbx_import::Mesh> nodeMesh(const aiScene& scene, const aiNode& node) {
    auto mesh = std::make_shared<fbx_import::Mesh>();
    PointWelder points(mesh->controlPoints);
    bool colours = true, uvs = true;
    std::vector<const aiMesh*> parts;
    for (unsigned i = 0; i < node.mNumMeshes; ++i) {
        if (node.mMeshes[i] >= scene.mNumMeshes || !scene.mMeshes[node.mMeshes[i]])
            continue;
        const aiMesh* part = scene.mMeshes[node.mMeshes[i]];
        parts.push_back(part);
        colours = colours && part->HasVertexColors(0);
        uvs = uvs && part->HasTextureCoords(0);
    }
    LayerElement<std::array<double, 4>> colourElement;
    LayerElement<std::array<double, 2>> uvElement;
    LayerElement<int32_t> materialElement;
    colourElement.mapping = uvElement.mapping = Mapping::ByPolygonVertex;
    colourElement.reference = uvElement.reference = materialElement.reference = Reference::IndexToDirect;
    materialElement.mapping = Mapping::ByPolygon;
    size_t vertexTotal = 0, faceTotal = 0;
    for (const aiMesh* part : parts) {
        vertexTotal += part->mNumVertices;
        faceTotal += part->mNumFaces;
    }
    if (colours)
        colourElement.direct.reserve(vertexTotal);
    if (uvs)
        uvElement.direct.reserve(vertexTotal);
    for (std::vector<int32_t>* v : {&mesh->polygonVertices, &colourElement.index, &uvElement.index})
        v->reserve(3 * faceTotal);
    mesh->polygonSizes.reserve(faceTotal);
    materialElement.index.reserve(faceTotal);
    std::vector<unsigned> materialOrder;
    size_t corners = 0;
    for (const aiMesh* part : parts) {
        const size_t first = corners;  // the part's first vertex among all corners
        std::vector<int32_t> controlPoint(part->mNumVertices);
        for (unsigned v = 0; v < part->mNumVertices; ++v) {
            controlPoint[v] = points.index(part->mVertices[v]);
            if (colours) {
                const aiColor4D& c = part->mColors[0][v];
                colourElement.direct.push_back({c.r, c.g, c.b, c.a});
            }
            if (uvs)
                uvElement.direct.push_back({part->mTextureCoords[0][v].x, part->mTextureCoords[0][v].y});
        }
        corners += part->mNumVertices;
        auto place = std::find(materialOrder.begin(), materialOrder.end(), part->mMaterialIndex);
        if (place == materialOrder.end())
            place = materialOrder.insert(materialOrder.end(), part->mMaterialIndex);
        const int32_t material = int32_t(place - materialOrder.begin());
        for (unsigned f = 0; f < part->mNumFaces; ++f) {
            const aiFace& face = part->mFaces[f];
            mesh->polygonSizes.push_back(int32_t(face.mNumIndices));
            for (unsigned k = 0; k < face.mNumIndices; ++k) {
                const unsigned v = face.mIndices[k];
                // An index past the part's vertices stays out of range, for the repair to catch.
                mesh->polygonVertices.push_back(v < part->mNumVertices ? controlPoint[v] : -1);
                const int32_t corner = v < part->mNumVertices ? int32_t(first + v) : -1;
                colourElement.index.push_back(corner);
                uvElement.index.push_back(corner);
            }
            materialElement.index.push_back(material);
        }
    }
    if (colours && !parts.empty())
        mesh->colours.push_back(std::move(colourElement));
    if (uvs && !parts.empty())
        mesh->uvs.push_back(std::move(uvElement));
    mesh->materials.push_back(std::move(materialElement));
    return mesh;
}

void collectNodes(const aiScene& scene, const aiNode& node, const matrix4d& parent, bool dropTransform,
                  fbx_import::Scene& out) {
    const matrix4d global =
        dropTransform ? parent : multiplyMatrix4x4(parent, fromAssimp(node.mTransformation));
    fbx_import::Node n;
    n.name = node.mName.C_Str();
    n.globalTransform = global;
    if (node.mNumMeshes)
        n.mesh = nodeMesh(scene, node);
    out.nodes.push_back(std::move(n));
    for (unsigned i = 0; i < node.mNumChildren; ++i)
        if (node.mChildren[i])
            collectNodes(scene, *node.mChildren[i], global, false, out);
}

// The first extension Assimp's registry gives for the importer that read the scene.
std::string readerExtension(const Assimp::Importer& importer, const aiScene& scene) {
    aiString format;
    if (!scene.mMetaData || !scene.mMetaData->Get(AI_METADATA_SOURCE_FORMAT, format))
        return {};
    for (size_t i = 0; i < importer.GetImporterCount(); ++i) {
        const aiImporterDesc* desc = importer.GetImporterInfo(i);
        if (desc && desc->mName && std::string(desc->mName) == format.C_Str() && desc->mFileExtensions) {
            std::istringstream extensions(desc->mFileExtensions);
            std::string first;
            extensions >> first;
            return first;
        }
    }
    return {};
}

void printError(const std::string& text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    std::cout << "Error: " << line << std::endl;
}

// The mesh's polygons as fans around their first corner: fn(polygon, corner0, cornerK1, cornerK2)
// with corner positions in the polygon-vertex array. Polygons past the array end the walk.
template <class Fn>
void forEachFanTriangle(const fbx_import::Mesh& mesh, Fn fn) {
    size_t start = 0;
    const size_t total = mesh.polygonVertices.size();
    for (size_t p = 0; p < mesh.polygonSizes.size(); ++p) {
        const int32_t size = mesh.polygonSizes[p];
        if (size < 0 || total - start < size_t(size))
            return;
        for (int32_t k = 0; k + 2 < size; ++k)
            fn(p, start, start + size_t(k) + 1, start + size_t(k) + 2);
        start += size_t(size);
    }
}

void convertColours(MeshModel& model, const fbx_import::Mesh& mesh) {
    if (mesh.colours.empty())
        return;
    const LayerElement<std::array<double, 4>>& element = mesh.colours[0];
    std::vector<MeshVertex>& vertices = model.mesh().vertices;
    auto assign = [&](size_t point, const std::array<double, 4>& c) {
        MeshVertex& v = vertices[point];
        v.red = uint8_t(std::clamp(c[0] * 255.0, 0.0, 255.0));
        v.green = uint8_t(std::clamp(c[1] * 255.0, 0.0, 255.0));
        v.blue = uint8_t(std::clamp(c[2] * 255.0, 0.0, 255.0));
    };
    uint64_t invalid = 0;
    if (element.mapping == Mapping::ByPolygonVertex && element.reference == Reference::IndexToDirect) {
        const size_t n = mesh.polygonVertices.size();
        if (element.index.size() < n)
            return;
        for (size_t j = 0; j < n; ++j) {
            const uint32_t point = static_cast<uint32_t>(mesh.polygonVertices[j]);
            const uint32_t index = static_cast<uint32_t>(element.index[j]);
            if (point >= vertices.size() || index >= element.direct.size()) {
                ++invalid;
                continue;
            }
            assign(point, element.direct[index]);
        }
    } else if (element.mapping == Mapping::ByControlPoint && element.reference == Reference::Direct) {
        if (element.direct.size() < vertices.size())
            return;
        for (size_t i = 0; i < vertices.size(); ++i)
            assign(i, element.direct[i]);
    } else {
        return;
    }
    model.setHasColours(true);
    if (invalid)
        std::cout << "Warning: " << invalid << " invalid color indices fixed" << std::endl;
}

void convertUvs(MeshModel& model, const fbx_import::Mesh& mesh) {
    if (mesh.uvs.empty())
        return;
    const LayerElement<std::array<double, 2>>& element = mesh.uvs[0];
    if (element.mapping != Mapping::ByPolygonVertex || element.reference != Reference::IndexToDirect ||
        element.index.size() < mesh.polygonVertices.size())
        return;
    TexMesh& tex = model.texMesh();
    tex.texVertices.reserve(element.direct.size());
    for (const std::array<double, 2>& uv : element.direct) {
        MeshTexVertex t;
        t.u = float(uv[0]);
        t.v = float(uv[1]);
        tex.texVertices.push_back(t);
    }
    // Out-of-range UV indices are kept for repairIndices to report and set to 0.
    forEachFanTriangle(mesh, [&](size_t, size_t a, size_t b, size_t c) {
        MeshTexFace t;
        t.texVertices[0] = element.index[a];
        t.texVertices[1] = element.index[b];
        t.texVertices[2] = element.index[c];
        t.page = 0;
        tex.texFaces.push_back(t);
    });
}

void convertPages(MeshModel& model, const fbx_import::Mesh& mesh) {
    std::vector<MeshTexFace>& texFaces = model.texMesh().texFaces;
    if (texFaces.empty() || mesh.materials.empty())
        return;
    const LayerElement<int32_t>& element = mesh.materials[0];
    if (element.mapping != Mapping::ByPolygon || element.reference != Reference::IndexToDirect ||
        element.index.size() < mesh.polygonSizes.size())
        return;
    size_t next = 0;
    forEachFanTriangle(mesh, [&](size_t polygon, size_t, size_t, size_t) {
        if (next < texFaces.size())
            texFaces[next++].page = std::max(0, element.index[polygon]);
    });
}

int32_t pageCount(const MeshModel& part) {
    int32_t pages = 1;
    for (const MeshTexFace& t : part.texMesh().texFaces)
        pages = std::max(pages, t.page + 1);
    return pages;
}

}  // namespace fbx_import_detail

using namespace fbx_import_detail;

MeshReaderFBX::MeshReaderFBX() = default;
MeshReaderFBX::~MeshReaderFBX() = default;

bool MeshReaderFBX::readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) {
    fbx_import::Scene scene;
    if (!importScene(scene, path))
        return false;
    if (progress)
        progress->progress(50);
    ProgressCallbackAdaptor adaptor(progress, 50, 100, false);
    const bool converted = convertScene(model, scene, &adaptor);
    if (progress)
        progress->progress(100);
    return converted;
}

bool MeshReaderFBX::importScene(fbx_import::Scene& scene, const std::string& path) {
    if (!manager_) {
        manager_ = std::make_unique<Assimp::Importer>();
        // Files keep their own coordinates; only 3DS points get the fixed turn of 3DS readers.
        manager_->SetPropertyBool(AI_CONFIG_IMPORT_COLLADA_IGNORE_UP_DIRECTION, true);
    }
    Assimp::Importer& importer = *manager_;
    const aiScene* imported = importer.ReadFile(path, 0);
    if (!imported || !imported->mRootNode) {
        printError(importer.GetErrorString());
        importer.FreeScene();
        return false;
    }
    const std::string extension = readerExtension(importer, *imported);
    from3ds = extension == "3ds";
    // Assimp turns 3DS and DXF scenes to y up at their root. A 3DS reader of the FBX layout also
    // turns, with the inch as 2.54 cm; DXF points stay as in the file.
    const bool turnedRoot = from3ds || extension == "dxf";
    matrix4d start = identity4();
    if (from3ds)
        for (int i = 0; i < 3; ++i)
            start(i, i) = 2.54;
    collectNodes(*imported, *imported->mRootNode, start, turnedRoot && !from3ds, scene);
    importer.FreeScene();
    return true;
}

bool MeshReaderFBX::convertScene(MeshModel& model, const fbx_import::Scene& scene,
                                 ProgressCallback* progress) {
    std::vector<const fbx_import::Node*> meshNodes;
    for (const fbx_import::Node& node : scene.nodes)
        if (node.mesh)
            meshNodes.push_back(&node);
    if (meshNodes.empty())
        return false;
    if (meshNodes.size() == 1)
        return convertMesh(model, *meshNodes[0], progress);
    std::vector<std::shared_ptr<MeshModel>> parts;
    const double n = double(meshNodes.size());
    for (size_t i = 0; i < meshNodes.size(); ++i) {
        ProgressCallbackAdaptor adaptor(progress, double(i) * 100 / n, double(i + 1) * 100 / n, false);
        std::shared_ptr<MeshModel> part = MeshModel::create();
        if (convertMesh(*part, *meshNodes[i], &adaptor))
            parts.push_back(part);
    }
    return !parts.empty() && mergeModels(parts, model);
}

bool MeshReaderFBX::convertMesh(MeshModel& model, const fbx_import::Node& node, ProgressCallback* progress) {
    if (!node.mesh)
        return false;
    const fbx_import::Mesh& mesh = *node.mesh;
    model.clearMesh();
    model.clearTexMesh();
    std::vector<MeshVertex>& vertices = model.mesh().vertices;
    vertices.resize(mesh.controlPoints.size());
    for (size_t i = 0; i < mesh.controlPoints.size(); ++i) {
        vector3d p = transformPointProjective(node.globalTransform, mesh.controlPoints[i]);
        if (from3ds)
            p = {p.x / 2.54, -p.z / 2.54, p.y / 2.54};
        if (transform)
            p = transform->toInternal(p);
        MeshVertex& v = vertices[i];
        v = MeshVertex();
        v.x = float(p.x);
        v.y = float(p.y);
        v.z = float(p.z);
    }
    model.setHasColours(false);
    std::vector<MeshFace>& faces = model.mesh().faces;
    // Out-of-range corners are kept for repairIndices to report and set to 0.
    forEachFanTriangle(mesh, [&](size_t, size_t a, size_t b, size_t c) {
        MeshFace f;
        f.vertices[0] = mesh.polygonVertices[a];
        f.vertices[1] = mesh.polygonVertices[b];
        f.vertices[2] = mesh.polygonVertices[c];
        faces.push_back(f);
    });
    convertColours(model, mesh);
    convertUvs(model, mesh);
    convertPages(model, mesh);
    model.repairIndices();
    if (progress)
        progress->progress(100);
    return true;
}

bool MeshReaderFBX::mergeModels(const std::vector<std::shared_ptr<MeshModel>>& parts, MeshModel& model) {
    bool uvMerge = true, colours = false;
    for (const std::shared_ptr<MeshModel>& part : parts) {
        uvMerge = uvMerge && part->texMesh().texFaces.size() == part->mesh().faces.size();
        colours = colours || part->hasColours();
    }
    model.clearMesh();
    model.clearTexMesh();
    Mesh& mesh = model.mesh();
    TexMesh& tex = model.texMesh();
    int32_t pagesBefore = 0;
    for (const std::shared_ptr<MeshModel>& part : parts) {
        const int32_t vertexBase = int32_t(mesh.vertices.size());
        mesh.vertices.insert(mesh.vertices.end(), part->mesh().vertices.begin(), part->mesh().vertices.end());
        for (MeshFace f : part->mesh().faces) {
            for (int32_t& v : f.vertices)
                v += vertexBase;
            mesh.faces.push_back(f);
        }
        if (!uvMerge)
            continue;
        const int32_t uvBase = int32_t(tex.texVertices.size());
        tex.texVertices.insert(tex.texVertices.end(), part->texMesh().texVertices.begin(),
                               part->texMesh().texVertices.end());
        for (MeshTexFace t : part->texMesh().texFaces) {
            for (int32_t& v : t.texVertices)
                v += uvBase;
            t.page += pagesBefore;
            tex.texFaces.push_back(t);
        }
        pagesBefore += pageCount(*part);
    }
    model.setHasColours(colours);
    return true;
}
