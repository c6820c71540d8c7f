/*
 * Turns a decoded scene into the program's own mesh model. readFile loads the whole file and
 * passes it through u3d::decodeScene; readScene then picks a node and its mesh and copies
 * vertices, faces and texture corners; readTextures last follows names from shading to shader to
 * texture. The shading index ties the last two steps together: it is both the page number stored
 * in a texture face and the slot its image is set in.
 */
#include "formats/u3d/u3d_mesh_reader.h"

#include <fstream>
#include <iterator>
#include <memory>

#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/tie_points/world_transform.h"
#include "formats/u3d/u3d_writers.h"
#include "foundation/image.h"
#include "foundation/utf8.h"

namespace u3d_mesh_import {

// Widens the float elements before multiplying, then divides by the fourth coordinate. For an
// affine matrix elements 3, 7 and 11 are 0 and element 15 is 1, so the division changes nothing;
// with m[0] = 2 and m[12] = 5, x = 1 gives 7.
vector3d projective(const u3d::Matrix4& m, double x, double y, double z) {
    // Column-major: row i of the matrix is elements i, 4 + i, 8 + i, 12 + i.
    double h[4];
    for (int i = 0; i < 4; ++i)
        h[i] = double(m[i]) * x + double(m[4 + i]) * y + double(m[8 + i]) * z + double(m[12 + i]);
    return vector3d(h[0] / h[3], h[1] / h[3], h[2] / h[3]);
}

// The page of the texture's pixels as RGBA PNG; false when the bytes do not decode.
bool pageOf(const u3d::Texture& texture, std::shared_ptr<Texture>& page) {
    const std::shared_ptr<Texture> stored = makeTexture(texture.bytes);
    std::unique_ptr<image<unsigned char>> rgba(stored->decodeImageGamma(ChannelLayout::fromPreset(2)));
    if (!rgba)
        return false;
    page = std::make_shared<Texture>();
    return page->setImage(rgba.get(), 3);
}

// Shading m of the mesh finds its shader list through originalShadingId, not through m: a shading
// 0 with original id 2 reads shaderLists[2], yet its page still goes to slot 0, the number
// readScene puts in the faces.
bool readTextures(MeshModel& model, const u3d::Scene& scene, const u3d::Node& node, const u3d::Mesh& mesh) {
    if (node.shadingModifiers.empty())
        return true;
    const u3d::ShadingModifier& modifier = node.shadingModifiers.front();
    for (size_t m = 0; m < mesh.shadings.size(); ++m) {
        const u3d::ShadingDescription& shading = mesh.shadings[m];
        // originalShadingId comes from the file unchecked, so it is bounded here before it indexes
        // the lists.
        if (shading.layerDimensions.empty() || shading.originalShadingId >= modifier.shaderLists.size())
            continue;
        for (const std::string& shaderName : modifier.shaderLists[shading.originalShadingId]) {
            const u3d::Shader* shader = scene.findShader(shaderName);
            // An unknown shader or texture name is skipped and the material stays without that
            // page; an image that does not decode fails the import.
            if (!shader || shader->textures.empty())
                continue;
            const u3d::Texture* texture = scene.findTexture(shader->textures.front());
            if (!texture)
                continue;
            std::shared_ptr<Texture> page;
            if (!pageOf(*texture, page))
                return false;
            model.setTexture(m, page);
        }
    }
    return true;
}

}  // namespace u3d_mesh_import

// Both lookups come before the model is cleared, so a missing mesh leaves the model untouched. A
// failure in readTextures comes after the geometry has been replaced.
bool MeshReaderU3D::readScene(MeshModel& model, const u3d::Scene& scene) const {
    const u3d::Node* node = nullptr;
    for (const u3d::Node& candidate : scene.nodes)
        if (candidate.kind == u3d::Node::Model) {
            node = &candidate;
            break;
        }
    if (!node)
        return true;
    const u3d::Mesh* mesh = scene.findMesh(node->resource);
    if (!mesh)
        return false;
    const u3d::Matrix4 matrix =
        node->parents.empty() ? u3d::identityMatrix() : node->parents.front().transform;

    const size_t positions = mesh->positions.size() / 3;
    const size_t faces = mesh->faceCount();
    const size_t texCoords = mesh->texCoords.size() / 4;
    // Colours are copied by vertex index, without faceDiffuse, so they need one entry per
    // position.
    const bool colours = mesh->diffuse.size() / 4 == positions;
    model.clearMesh();
    model.clearTexMesh();
    auto& vertices = model.mesh().vertices;
    vertices.resize(positions);
    for (size_t i = 0; i < positions; ++i) {
        vector3d p = u3d_mesh_import::projective(matrix, mesh->positions[3 * i], mesh->positions[3 * i + 1],
                                                 mesh->positions[3 * i + 2]);
        // The node's matrix applies first and the optional transform second, both in double;
        // narrowing to float comes last.
        if (transform)
            p = transform->toInternal(p);
        MeshVertex& v = vertices[i];
        v.x = float(p.x);
        v.y = float(p.y);
        v.z = float(p.z);
        if (colours) {
            v.red = u3d_authoring::clampedByte(mesh->diffuse[4 * i]);
            v.green = u3d_authoring::clampedByte(mesh->diffuse[4 * i + 1]);
            v.blue = u3d_authoring::clampedByte(mesh->diffuse[4 * i + 2]);
        }
    }
    model.setHasColours(colours);
    auto& texVertices = model.texMesh().texVertices;
    auto& texFaces = model.texMesh().texFaces;
    if (texCoords != 0) {
        texVertices.resize(texCoords);
        for (size_t i = 0; i < texCoords; ++i) {
            texVertices[i].u = mesh->texCoords[4 * i];
            texVertices[i].v = 1.0f - mesh->texCoords[4 * i + 1];
        }
        texFaces.resize(faces);
    }
    auto& outFaces = model.mesh().faces;
    outFaces.resize(faces);
    // Running start of the face's corners in faceTexCoords: faces with 1, 2 and 1 layers start at
    // 0, 3 and 9.
    size_t tex = 0;
    for (size_t f = 0; f < faces; ++f) {
        for (int c = 0; c < 3; ++c)
            outFaces[f].vertices[c] = int32_t(mesh->facePositions[3 * f + c]);
        const uint32_t shading = mesh->faceShading[f];
        const size_t layers =
            shading < mesh->shadings.size() ? mesh->shadings[shading].layerDimensions.size() : 0;
        if (texCoords != 0) {
            // Reads layer 0, the first three entries of the face. A face without layers has no
            // entries, and reading here would take the next face's.
            for (int c = 0; c < 3 && layers > 0; ++c)
                texFaces[f].texVertices[c] = int32_t(mesh->faceTexCoords[tex + c]);
            texFaces[f].page = int32_t(shading);
        }
        tex += 3 * layers;
    }
    return u3d_mesh_import::readTextures(model, scene, *node, *mesh);
}

// Binary mode matters: newline translation would change the byte count, which decodeScene compares
// with the size in the file header.
bool MeshReaderU3D::readFile(MeshModel& model, const std::string& path, ProgressCallback*) {
    utf8::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return false;
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    u3d::Scene scene;
    return u3d::decodeScene(bytes, scene) && readScene(model, scene);
}
