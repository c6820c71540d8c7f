/*
 * Serializes the in-memory scene into nested binary chunks and provides the File methods that fill
 * that scene. File::bytes starts the output and passes one ChunkBuffer down through the material,
 * mesh, camera and node writers, which append to it in file order. Leaves state their length up
 * front, so each length must match the fields written after it, while containers get theirs
 * patched by end. The add methods append to File's lists, and list order becomes output order.
 * File::write sends the finished bytes to a stream.
 */
#include "formats/mesh/io3ds_chunks.h"

#include <cstring>

namespace Io3ds {

// Shifts put the low byte first whatever the host's byte order: 0x3D3E is stored as 3E 3D.
void ChunkBuffer::u16(uint16_t v) {
    const char b[2] = {char(v & 0xff), char(v >> 8)};
    bytes.append(b, 2);
}

void ChunkBuffer::u32(uint32_t v) {
    const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff), char(v >> 24)};
    bytes.append(b, 4);
}

// Copies the float's bit pattern into an integer so that u32 fixes the byte order; a cast would
// convert the value instead.
void ChunkBuffer::f32(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    u32(bits);
}

// Writes 6 as a provisional length, the size of the header itself and already right for an empty
// container. The result is an offset rather than a pointer because the string may reallocate as
// children are appended.
size_t ChunkBuffer::begin(uint16_t id) {
    const size_t start = bytes.size();
    leaf(id, 6);
    return start;
}

// The length counts from the identifier, so it includes the 6-byte header and all children. It
// sits 2 bytes after start, past the identifier; a length of 300 is patched in as 2C 01 00 00.
// Nested containers must be ended innermost first, or an inner length would take in bytes that
// follow it.
void ChunkBuffer::end(size_t start) {
    const uint32_t length = uint32_t(bytes.size() - start);
    for (int i = 0; i < 4; ++i)
        bytes[start + 2 + size_t(i)] = char((length >> (8 * i)) & 0xff);
}

namespace {

// A wrapper around one 16-bit value chunk: 6 header bytes plus the inner chunk's 8 make 14.
void percentage(ChunkBuffer& out, uint16_t id, uint16_t value) {
    out.leaf(id, 14);
    out.leaf(0x0030, 8);
    out.u16(value);
}

// Writes the same colour under two identifiers. Each inner chunk is 6 + 3 = 9 bytes, so the outer
// length is 6 + 9 + 9 = 24.
void colorPair(ChunkBuffer& out, uint16_t id, const Color& c) {
    out.leaf(id, 24);
    out.leaf(0x0011, 9);
    out.color(c);
    out.leaf(0x0012, 9);
    out.color(c);
}

void floatLeaf(ChunkBuffer& out, uint16_t id, float value) {
    out.leaf(id, 10);
    out.f32(value);
}

void colorLeaf(ChunkBuffer& out, uint16_t id, const Color& c) {
    out.leaf(id, 9);
    out.color(c);
}

// An empty track leaves no chunk at all. Otherwise the header and fixed fields take 20 bytes and
// each key adds 6 plus 4 per value, so a position track with one key is 38 bytes long.
// valuesPerKey must not exceed the four values a Key holds.
void writeTrack(ChunkBuffer& out, uint16_t id, const Track& track) {
    if (track.keys.empty())
        return;
    const size_t start = out.begin(id);
    out.u16(track.flags);
    out.u32(0);
    out.u32(0);
    out.u32(uint32_t(track.keys.size()));
    for (const Key& key : track.keys) {
        out.u32(key.frame);
        out.u16(key.flags);
        // Rotation keys are held as axis then angle but written angle first, so the fourth value
        // goes ahead of the other three.
        if (track.valuesPerKey == 4) {
            out.f32(key.values[3]);
            for (int i = 0; i < 3; ++i)
                out.f32(key.values[i]);
        } else {
            for (int i = 0; i < track.valuesPerKey; ++i)
                out.f32(key.values[i]);
        }
    }
    out.end(start);
}

void writeTextureMap(ChunkBuffer& out, const TextureMap& map) {
    const size_t start = out.begin(0xA200);
    out.leaf(0x0030, 8);
    out.u16(map.percentage);
    // The 7 is the 6-byte header plus the terminating zero that text appends: a five-letter name
    // gives 12.
    out.leaf(0xA300, uint32_t(map.fileName.size() + 7));
    out.text(map.fileName);
    out.leaf(0xA351, 8);
    out.u16(map.tiling);
    floatLeaf(out, 0xA353, map.blur);
    floatLeaf(out, 0xA354, map.uScale);
    floatLeaf(out, 0xA356, map.vScale);
    floatLeaf(out, 0xA358, map.uOffset);
    floatLeaf(out, 0xA35A, map.vOffset);
    floatLeaf(out, 0xA35C, map.rotation);
    colorLeaf(out, 0xA360, map.tint1);
    colorLeaf(out, 0xA362, map.tint2);
    colorLeaf(out, 0xA364, map.redTint);
    colorLeaf(out, 0xA366, map.greenTint);
    colorLeaf(out, 0xA368, map.blueTint);
    out.end(start);
}

void writeMaterial(ChunkBuffer& out, const Material& m) {
    const size_t start = out.begin(0xAFFF);
    out.leaf(0xA000, uint32_t(m.name.size() + 7));
    out.text(m.name);
    colorPair(out, 0xA010, m.ambient);
    colorPair(out, 0xA020, m.diffuse);
    colorPair(out, 0xA030, m.specular);
    percentage(out, 0xA040, m.shininess);
    percentage(out, 0xA041, m.shininessStrength);
    percentage(out, 0xA050, m.transparency);
    percentage(out, 0xA052, m.transparencyFalloff);
    out.leaf(0xA100, 8);
    out.u16(m.shading);
    percentage(out, 0xA053, m.reflectionBlur);
    floatLeaf(out, 0xA087, m.wireSize);
    // Without a file name the whole map chunk is left out, including its scale, offset and tint
    // values.
    if (!m.textureMap.fileName.empty())
        writeTextureMap(out, m.textureMap);
    // 6 header bytes, two single bytes, one 16-bit and two 32-bit fields: 6 + 2 + 2 + 8 = 18.
    out.leaf(0xA310, 18);
    out.u8(m.cubeFlags1);
    out.u8(m.cubeFlags2);
    out.u16(m.cubeSize);
    out.u32(m.cubeFrames);
    out.u32(m.cubeReserved);
    out.end(start);
}

// The object chunk holds the name followed by the triangle mesh chunk. Empty point, coordinate and
// face lists produce no chunk, but the matrix is written regardless.
void writeMesh(ChunkBuffer& out, const Mesh& m) {
    const size_t object = out.begin(0x4000);
    out.text(m.name);
    const size_t trimesh = out.begin(0x4100);
    const size_t points = m.points.size(), uvs = m.texCoords.size(), faces = m.faces.size();
    if (points != 0) {
        out.leaf(0x4110, uint32_t(8 + 12 * points));
        out.u16(uint16_t(points));
        for (const auto& p : m.points)
            out.f32(p[0]), out.f32(p[1]), out.f32(p[2]);
    }
    if (uvs != 0) {
        out.leaf(0x4140, uint32_t(8 + 8 * uvs));
        out.u16(uint16_t(uvs));
        for (const auto& t : m.texCoords)
            out.f32(t[0]), out.f32(t[1]);
    }
    if (faces != 0) {
        // A container, not a leaf: the material and smoothing chunks follow the face records
        // inside it, so its length is known only at the end.
        const size_t faceList = out.begin(0x4120);
        out.u16(uint16_t(faces));
        for (const Face& f : m.faces)
            out.u16(f.a), out.u16(f.b), out.u16(f.c), out.u16(f.flags);
        // Assigns every face to the mesh's one material by listing the indices 0 to faces - 1. The
        // 9 covers the header, the name's terminating zero and the 16-bit count; a four-letter
        // name with 2 faces gives 4 + 4 + 9 = 17.
        out.leaf(0x4130, uint32_t(m.materialName.size() + 2 * faces + 9));
        out.text(m.materialName);
        out.u16(uint16_t(faces));
        for (size_t i = 0; i < faces; ++i)
            out.u16(uint16_t(i));
        // One 32-bit group per face, with no count of its own; all faces share the mesh's single
        // value.
        out.leaf(0x4150, uint32_t(4 * faces + 6));
        for (size_t i = 0; i < faces; ++i)
            out.u32(m.smoothingGroup);
        out.end(faceList);
    }
    // Only the first three columns of each row are stored, 12 floats or 48 bytes after the header.
    // The fourth column is dropped, so a change to it never reaches the file.
    out.leaf(0x4160, 54);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c)
            out.f32(m.matrix[size_t(r)][size_t(c)]);
    out.end(trimesh);
    out.end(object);
}

void writeCamera(ChunkBuffer& out, const Camera& c) {
    const size_t object = out.begin(0x4000);
    out.text(c.name);
    const size_t camera = out.begin(0x4700);
    for (float v : c.position)
        out.f32(v);
    for (float v : c.target)
        out.f32(v);
    out.f32(c.roll);
    // The chunk stores a lens length, not the angle: 2400 / 45 degrees = 53.33. A zero angle would
    // divide by zero, so it gets that same 45-degree value.
    out.f32(c.fieldOfView != 0 ? 2400.0f / c.fieldOfView : 53.333332f);
    out.leaf(0x4720, 14);
    out.f32(c.nearRange);
    out.f32(c.farRange);
    out.end(camera);
    out.end(object);
}

}  // namespace

Node::~Node() = default;

void Node::write(ChunkBuffer&) const {}

// Must come first within a node's container, before its tracks. The name chunk's 13 is the header,
// the terminating zero and three 16-bit fields: 6 + 1 + 6.
void Node::writeHeader(ChunkBuffer& out) const {
    out.leaf(0xB030, 8);
    out.u16(id);
    out.leaf(0xB010, uint32_t(name.size() + 13));
    out.text(name);
    out.u16(flags1);
    out.u16(flags2);
    out.u16(parentId);
}

void MeshInstanceNode::write(ChunkBuffer& out) const {
    const size_t start = out.begin(0xB002);
    writeHeader(out);
    out.leaf(0xB013, 18);
    for (float v : pivot)
        out.f32(v);
    writeTrack(out, 0xB020, position);
    writeTrack(out, 0xB021, rotation);
    writeTrack(out, 0xB022, scale);
    out.end(start);
}

void CameraNode::write(ChunkBuffer& out) const {
    const size_t start = out.begin(0xB003);
    writeHeader(out);
    writeTrack(out, 0xB020, position);
    writeTrack(out, 0xB023, fieldOfView);
    writeTrack(out, 0xB024, roll);
    out.end(start);
}

void TargetNode::write(ChunkBuffer& out) const {
    const size_t start = out.begin(0xB004);
    writeHeader(out);
    writeTrack(out, 0xB020, position);
    out.end(start);
}

File::File(const std::string& name_) : name(name_) {}

// Each object is allocated separately and held by a shared pointer, so the returned pointer stays
// valid when the list grows.
Material* File::addMaterial(const std::string& materialName) {
    materials.push_back(std::make_shared<Material>());
    materials.back()->name = materialName;
    return materials.back().get();
}

Mesh* File::addMesh(const std::string& meshName) {
    meshes.push_back(std::make_shared<Mesh>());
    meshes.back()->name = meshName;
    return meshes.back().get();
}

Camera* File::addCamera(const std::string& cameraName) {
    cameras.push_back(std::make_shared<Camera>());
    cameras.back()->name = cameraName;
    return cameras.back().get();
}

// The parent's id is copied here, so the parent must already have its own id; changing it later
// does not update the children. Ids count up from nextNodeId across all node kinds.
template <class N>
N* File::addNode(const std::string& nodeName, const Node* parent) {
    auto node = std::make_shared<N>();
    node->id = nextNodeId++;
    node->parentId = parent ? parent->id : 65535;
    node->name = nodeName;
    nodes.push_back(node);
    return node.get();
}

// Gives each track a single key at frame 0, so that none is left out by writeTrack. Scale needs an
// explicit 1 on each axis, since a default Key holds zeros and would shrink the mesh to nothing.
MeshInstanceNode* File::addMeshInstanceNode(const Mesh* mesh, const Node* parent) {
    MeshInstanceNode* node = addNode<MeshInstanceNode>(mesh->name, parent);
    node->position.keys.push_back(Key());
    node->rotation.keys.push_back(Key());
    Key scale;
    scale.values[0] = scale.values[1] = scale.values[2] = 1;
    node->scale.keys.push_back(scale);
    return node;
}

CameraNode* File::addCameraNode(const Camera* camera, const Node* parent) {
    CameraNode* node = addNode<CameraNode>(camera->name, parent);
    Key position, fov, roll;
    for (int i = 0; i < 3; ++i)
        position.values[i] = camera->position[i];
    fov.values[0] = camera->fieldOfView;
    roll.values[0] = camera->roll;
    node->position.keys.push_back(position);
    node->fieldOfView.keys.push_back(fov);
    node->roll.keys.push_back(roll);
    return node;
}

// Takes the camera's own name, as addCameraNode does, so the two nodes of one camera match by
// name.
TargetNode* File::addTargetNode(const Camera* camera, const Node* parent) {
    TargetNode* node = addNode<TargetNode>(camera->name, parent);
    Key position;
    for (int i = 0; i < 3; ++i)
        position.values[i] = camera->target[i];
    node->position.keys.push_back(position);
    return node;
}

std::string File::bytes() const {
    ChunkBuffer out;
    const size_t main = out.begin(0x4D4D);
    out.leaf(0x0002, 10);
    out.u32(version);
    const size_t editor = out.begin(0x3D3D);
    out.leaf(0x3D3E, 10);
    out.u32(version);
    floatLeaf(out, 0x0100, masterScale);
    for (const auto& m : materials)
        writeMaterial(out, *m);
    for (const auto& m : meshes)
        writeMesh(out, *m);
    for (const auto& c : cameras)
        writeCamera(out, *c);
    out.end(editor);
    // With no nodes the whole keyframer section is omitted, and with it the animation length,
    // segment and current frame.
    if (!nodes.empty()) {
        const size_t keyframer = out.begin(0xB000);
        out.leaf(0xB00A, uint32_t(name.size() + 13));
        out.u16(keyframerRevision);
        out.text(name);
        out.u32(animationLength);
        out.leaf(0xB008, 14);
        out.u32(segmentStart);
        out.u32(segmentEnd);
        out.leaf(0xB009, 10);
        out.u32(currentFrame);
        for (const auto& node : nodes)
            node->write(out);
        out.end(keyframer);
    }
    out.end(main);
    // Moves the buffer out, since a member of a local object would otherwise be copied on return.
    return std::move(out.bytes);
}

bool File::write(std::ostream& out) const {
    const std::string data = bytes();
    out.write(data.data(), std::streamsize(data.size()));
    // Flushing before the check lets a failure in writing buffered data show up in the result.
    out.flush();
    return out.good();
}

}  // namespace Io3ds
