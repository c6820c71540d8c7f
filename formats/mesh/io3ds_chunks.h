// A small in-memory model of a 3DS scene (materials with one texture map, triangle meshes, target
// cameras and the keyframer nodes that place them) and its binary chunk writer. Identifiers and
// layouts are those of the public 3DS format; counts are 16-bit, so callers keep every mesh
// below 65536 points, texture coordinates and faces.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace Io3ds {

struct Color {
    uint8_t red = 0, green = 0, blue = 0;
};

struct TextureMap {
    std::string fileName;  // empty: the material has no map
    uint16_t tiling = 0x0010;
    uint16_t percentage = 100;
    float blur = 0.0f;
    float uScale = 1.0f, vScale = 1.0f;
    float uOffset = 0.0f, vOffset = 0.0f;
    float rotation = 0.0f;
    Color tint1, tint2, redTint, greenTint, blueTint;
};

struct Material {
    std::string name;
    Color ambient{150, 150, 150};
    Color diffuse{150, 150, 150};
    Color specular{229, 229, 229};
    uint16_t shininess = 10;  // percentages
    uint16_t shininessStrength = 0;
    uint16_t reflectionBlur = 0;
    uint16_t transparency = 0;
    uint16_t transparencyFalloff = 0;
    uint16_t shading = 3;
    float wireSize = 1.0f;
    TextureMap textureMap;
    // Reflection cube parameters.
    uint8_t cubeFlags1 = 0, cubeFlags2 = 0;
    uint16_t cubeSize = 0;
    uint32_t cubeFrames = 0, cubeReserved = 0;
};

struct Face {
    uint16_t a = 0, b = 0, c = 0;
    uint16_t flags = 0;
};

struct Mesh {
    std::string name;
    std::array<std::array<float, 4>, 4> matrix{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    std::string materialName;
    uint32_t smoothingGroup = 1;
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<float, 2>> texCoords;
    std::vector<Face> faces;
};

struct Camera {
    std::string name;
    float position[3] = {0, 0, 0};
    float target[3] = {0, 0, 0};
    float roll = 0;         // degrees
    float fieldOfView = 0;  // degrees
    float nearRange = 0;
    float farRange = 0;
};

struct Key {
    uint32_t frame = 0;
    uint16_t flags = 0;
    float values[4] = {0, 0, 0, 0};  // a rotation key: axis x, y, z, angle
};

struct Track {
    explicit Track(int valuesPerKey_) : valuesPerKey(valuesPerKey_) {}
    uint16_t flags = 0;
    int valuesPerKey;
    std::vector<Key> keys;
};

// The output buffer of the chunk writer: containers are framed by begin/end, which patch the
// container's length once its children are written.
class ChunkBuffer {
public:
    void u8(uint8_t v) { bytes.push_back(char(v)); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    void f32(float v);
    void text(const std::string& s) { bytes.append(s.c_str(), s.size() + 1); }
    void color(const Color& c) { u8(c.red), u8(c.green), u8(c.blue); }
    // A leaf's header: identifier and its final length.
    void leaf(uint16_t id, uint32_t length) { u16(id), u32(length); }
    size_t begin(uint16_t id);
    void end(size_t start);

    std::string bytes;
};

class Node {
public:
    virtual ~Node();
    // The node's chunk; the base writes nothing.
    virtual void write(ChunkBuffer& out) const;

    uint16_t id = 0;
    uint16_t parentId = 65535;
    std::string name;
    uint16_t flags1 = 0, flags2 = 0;

protected:
    void writeHeader(ChunkBuffer& out) const;
};

class MeshInstanceNode : public Node {
public:
    void write(ChunkBuffer& out) const override;
    float pivot[3] = {0, 0, 0};
    Track position{3}, rotation{4}, scale{3};
};

class CameraNode : public Node {
public:
    void write(ChunkBuffer& out) const override;
    Track position{3}, fieldOfView{1}, roll{1};
};

class TargetNode : public Node {
public:
    void write(ChunkBuffer& out) const override;
    Track position{3};
};

class File {
public:
    explicit File(const std::string& name);

    // New objects, appended to their lists; the pointers live as long as the file.
    Material* addMaterial(const std::string& name);
    Mesh* addMesh(const std::string& name);
    Camera* addCamera(const std::string& name);
    // Nodes take the next node id and the parent's id (65535 without one); they copy the names
    // and values of their mesh or camera when made, so set those first.
    MeshInstanceNode* addMeshInstanceNode(const Mesh* mesh, const Node* parent);
    CameraNode* addCameraNode(const Camera* camera, const Node* parent);
    TargetNode* addTargetNode(const Camera* camera, const Node* parent);

    // The whole chunk tree to the stream (any stream: lengths are patched in memory); false when
    // the stream fails.
    bool write(std::ostream& out) const;
    // The chunk tree as bytes.
    std::string bytes() const;

    uint32_t version = 3;
    uint16_t keyframerRevision = 5;
    std::string name;
    float masterScale = 1.0f;
    uint32_t animationLength = 100;
    uint32_t segmentStart = 0, segmentEnd = 100;
    uint32_t currentFrame = 0;
    uint16_t nextNodeId = 0;
    std::vector<std::shared_ptr<Node>> nodes;
    std::vector<std::shared_ptr<Camera>> cameras;
    std::vector<std::shared_ptr<Mesh>> meshes;
    std::vector<std::shared_ptr<Material>> materials;

private:
    template <class N>
    N* addNode(const std::string& name, const Node* parent);
};

}  // namespace Io3ds
