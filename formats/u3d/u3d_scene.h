// A Universal 3D scene as this program writes and reads it: nodes with their parents and
// transforms, mesh and point-set generators, shading modifiers, lights, views, materials,
// lit-texture shaders and textures, and the file of blocks that holds them (file header, modifier
// chains, declarations, then continuations). Every block is a type, a data size, a metadata
// size (always 0 here) and its data padded to 4 bytes; the data is one stream of the bit coder.
//
// Meshes are base meshes without resolution updates; point sets send their points in one
// resolution run. Names refer to resources as the palettes of the scene do: a node's resource,
// a shader's material and textures, a shading modifier's shaders.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace u3d {

// Block types.
enum BlockType : uint32_t {
    kFileHeader = 0x00443355,
    kModifierChain = 0xFFFFFF14,
    kGroupNode = 0xFFFFFF21,
    kModelNode = 0xFFFFFF22,
    kLightNode = 0xFFFFFF23,
    kViewNode = 0xFFFFFF24,
    kClodMeshDeclaration = 0xFFFFFF31,
    kPointSetDeclaration = 0xFFFFFF36,
    kClodBaseMesh = 0xFFFFFF3B,
    kPointSetContinuation = 0xFFFFFF3E,
    kShadingModifier = 0xFFFFFF45,
    kLightResource = 0xFFFFFF51,
    kViewResource = 0xFFFFFF52,
    kLitTextureShader = 0xFFFFFF53,
    kMaterialResource = 0xFFFFFF54,
    kTextureDeclaration = 0xFFFFFF55,
    kTextureContinuation = 0xFFFFFF5C,
};

// Column-major 4 x 4 matrix: the translation is elements 12, 13 and 14.
using Matrix4 = std::array<float, 16>;
Matrix4 identityMatrix();

struct Parent {
    std::string name;  // "" is the world node
    Matrix4 transform = identityMatrix();
};

struct ShadingModifier {
    std::string name;
    uint32_t attributes = 1;  // 1 meshes, 2 lines, 4 points, 8 glyphs
    // Per element (the material's source id), the names of its shaders.
    std::vector<std::vector<std::string>> shaderLists;
};

struct Node {
    enum Kind : uint32_t { Group, Model, Light, View };
    Kind kind = Group;
    std::string name;
    std::vector<Parent> parents;
    std::string resource;  // generator, light or view resource
    uint32_t visibility = 3;
    // Views.
    uint32_t viewAttributes = 0;
    float nearClip = 1.0f, farClip = 1e6f;
    float fieldOfView = 30.0f;
    float viewport[4] = {0, 0, 500, 500};  // horizontal and vertical position, width, height
    // The node's modifier chain after the node itself, in chain order.
    std::vector<ShadingModifier> shadingModifiers;
};

// Shading of a generator: whether its faces or points carry colour indices, and the texture
// layers with their coordinate dimensions.
struct ShadingDescription {
    uint32_t attributes = 0;  // 1 diffuse colours, 2 specular colours
    std::vector<uint32_t> layerDimensions;
    uint32_t originalShadingId = 0;
};

struct Qualities {
    uint32_t position = 1000, normal = 1000, texCoord = 1000;
};

// A base mesh: corner arrays hold three indices per face; the texture corners one array per
// layer of the face's shading.
struct Mesh {
    std::string name;
    bool excludeNormals = false;
    Qualities quality;
    std::vector<ShadingDescription> shadings;
    std::vector<float> positions;  // x, y, z
    std::vector<float> normals;    // x, y, z
    std::vector<float> diffuse;    // r, g, b, a
    std::vector<float> texCoords;  // u, v, s, t
    std::vector<uint32_t> faceShading;
    std::vector<uint32_t> facePositions, faceNormals, faceDiffuse, faceTexCoords;

    uint64_t faceCount() const { return faceShading.size(); }
};

// Points with one position, normal and colour index each.
struct PointSet {
    std::string name;
    bool excludeNormals = false;
    Qualities quality;
    std::vector<ShadingDescription> shadings;
    std::vector<float> positions, normals, diffuse;
    std::vector<uint32_t> pointShading, pointPositions, pointNormals, pointDiffuse;
};

struct LightResource {
    std::string name;
    uint32_t attributes = 1;  // enabled
    uint8_t type = 1;         // 0 ambient, 1 directional, 2 point, 3 spot
    float color[4] = {1, 1, 1, 1};
    float attenuation[3] = {1, 0, 0};
    float spotAngle = 180.0f;
    float intensity = 1.0f;
};

struct ViewResource {
    std::string name;
    std::string rootNode;  // the node the pass renders from; "" the world
    uint32_t renderAttributes = 0;
};

struct Material {
    std::string name;
    uint32_t attributes = 0;  // 1 ambient, 2 diffuse, 4 specular, 8 emissive, 16 reflectivity, 32 opacity
    float ambient[3] = {0, 0, 0};
    float diffuse[3] = {0, 0, 0};
    float specular[3] = {0, 0, 0};
    float emissive[3] = {0, 0, 0};
    float reflectivity = 0.0f;
    float opacity = 1.0f;
    uint32_t quality = 1000;  // of the encoder; the file does not carry it
};

struct Shader {
    std::string name;
    uint32_t attributes = 1;  // lighting enabled
    std::string material;
    std::vector<std::string> textures;  // channel 0 first
    uint32_t quality = 1000;            // of the encoder; the file does not carry it
};

// An image in one continuation: compression 1 JPEG, 2 PNG; channels 8 red, 4 green, 2 blue,
// 1 alpha.
struct Texture {
    std::string name;
    uint32_t width = 0, height = 0;
    uint8_t imageType = 0x0E;  // 0x0E RGB, 0x0F RGBA
    uint8_t compression = 1;
    uint8_t channels = 0x0E;
    std::string bytes;
    uint32_t quality = 1000;  // of the encoder; the file does not carry it
};

struct Scene {
    uint32_t profile = 0;
    double unitsScale = 1.0;  // stored only under profile bit 8 (defined units)
    std::vector<Node> nodes;  // node palette order, the world excluded
    std::vector<Mesh> meshes;
    std::vector<PointSet> pointSets;
    std::vector<LightResource> lights;
    std::vector<ViewResource> views;
    std::vector<Material> materials;
    std::vector<Shader> shaders;
    std::vector<Texture> textures;

    const Mesh* findMesh(const std::string& name) const;
    const Shader* findShader(const std::string& name) const;
    const Texture* findTexture(const std::string& name) const;
};

// The file's bytes.
std::string encodeScene(const Scene& scene);
// False on a file that is not a scene of ours or is damaged: a block running past the end of the
// file, a count larger than its block could hold, an index outside its array, an unknown name.
// Unknown block types are skipped.
bool decodeScene(const std::string& bytes, Scene& scene);

}  // namespace u3d
