/*
 * Converts a Scene to the bytes of a Universal 3D file and back. encodeScene builds each block
 * with its own BitWriter and lays out the file header, then the declarations, then the
 * continuations with the bulk data. decodeScene runs a Decoder over the blocks, which picks a
 * method by block type and fills the Scene. A continuation finds its declaration by name, so the
 * declaration has to come first. Writer and reader methods mirror each other field by field: a
 * value added, dropped or moved on one side shifts everything after it in the block.
 */
#include "formats/u3d/u3d_scene.h"

#include <cstring>
#include <map>

#include "formats/u3d/u3d_bitstream.h"

namespace u3d {

// The braces zero all elements before the diagonal is set, so the translation in elements 12 to 14
// is zero.
Matrix4 identityMatrix() {
    Matrix4 m{};
    m[0] = m[5] = m[10] = m[15] = 1.0f;
    return m;
}

namespace {

// Linear search in which the first of several equal names wins. The pointer refers into the
// vector, so it must not be kept while items are added.
template <class T>
const T* findByName(const std::vector<T>& items, const std::string& name) {
    for (const T& item : items)
        if (item.name == name)
            return &item;
    return nullptr;
}

}  // namespace

const Mesh* Scene::findMesh(const std::string& name) const {
    return findByName(meshes, name);
}
const Shader* Scene::findShader(const std::string& name) const {
    return findByName(shaders, name);
}
const Texture* Scene::findTexture(const std::string& name) const {
    return findByName(textures, name);
}

namespace u3d_blocks {

// 106 is the IANA number of the UTF-8 character set.
constexpr uint32_t kCharacterEncodingUtf8 = 106;
// Written as the type of a chain. The decoder reads this field past and tells a node chain by the
// type of its first block instead.
constexpr uint32_t kChainNode = 0, kChainResource = 1, kChainTexture = 2;
// Bit 0 of the mesh attributes. When it is set, the faces carry no normal indices, so both sides
// must agree on it before the first face.
constexpr uint32_t kExcludeNormals = 1;

// Shifts the value out byte by byte, so the result is little-endian on any host: 0x01020304
// becomes 04 03 02 01.
void appendU32(std::string& out, uint32_t v) {
    const char bytes[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 24)};
    out.append(bytes, 4);
}

// The unsigned view keeps bytes above 0x7F from being sign-extended into the higher ones. Any
// alignment will do, but the caller must have checked that four bytes are there.
uint32_t loadU32(const char* p) {
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// Type, data size, metadata size 0, then the data (a multiple of 4 bytes).
std::string block(uint32_t type, const std::string& data) {
    // The size field is written without padding after the data, which holds only because
    // BitWriter::finish returns whole words and contained blocks are whole words too.
    std::string out;
    out.reserve(12 + data.size());
    appendU32(out, type);
    appendU32(out, static_cast<uint32_t>(data.size()));
    appendU32(out, 0);
    out += data;
    return out;
}

// A block whose writer left 12 bytes in front of its data for the header.
std::string framedBlock(uint32_t type, std::string framed) {
    // Overwrites the 12 zero bytes that BitWriter(12) put in front, which saves copying the data
    // behind a separate header. The size leaves the header out: a buffer of 32 bytes is written as
    // 20 bytes of data.
    const uint32_t header[3] = {type, static_cast<uint32_t>(framed.size() - 12), 0};
    for (int i = 0; i < 3; ++i)
        for (int b = 0; b < 4; ++b)
            framed[size_t(4 * i + b)] = static_cast<char>(header[i] >> (8 * b));
    return framed;
}

// Rounds up to a multiple of 4: 13 gives 16, while 0 and 12 stay as they are.
size_t align4(size_t n) {
    return (n + 3) & ~size_t(3);
}

// Chain fields are raw bytes (the coder at rest), so the contained blocks start at a known offset.
std::string chain(const std::string& name, uint32_t type, const std::vector<std::string>& blocks) {
    BitWriter w;
    w.writeString(name);
    w.writeU32(type);
    w.writeU32(0);  // attributes: no bounds
    // n counts the bytes so far: 2 for the name's length, the name, and 8 for type and attributes.
    // A name of 4 bytes gives 14, so two zeros follow, the block count sits at 16 and the first
    // block at 20.
    for (size_t n = 2 + name.size() + 8; n % 4 != 0; ++n)
        w.writeU8(0);  // the contained blocks start on a 32-bit boundary
    w.writeU32(static_cast<uint32_t>(blocks.size()));
    std::string data = w.finish();
    for (const std::string& b : blocks)
        data += b;
    return block(kModifierChain, data);
}

// The 12 is type, attributes and block count. Rounding after adding the 4-byte count gives the
// same padding as the loop in chain(), which pads before it: a name of 4 bytes gives align4(18) =
// 20. modifierChain uses this to find the contained blocks in the raw bytes.
size_t chainHeaderSize(size_t nameSize) {
    return align4(2 + nameSize + 12);
}

void writeMatrix(BitWriter& w, const Matrix4& m) {
    for (float v : m)
        w.writeF32(v);
}

void writeParents(BitWriter& w, const Node& node) {
    w.writeU32(static_cast<uint32_t>(node.parents.size()));
    for (const Parent& p : node.parents) {
        w.writeString(p.name);
        writeMatrix(w, p.transform);
    }
}

// Name and parents are common to all kinds; the switch then adds the kind's own fields and picks
// the block type. A group ends after its parents and has no resource name, which Decoder::node
// relies on to know what follows.
std::string nodeBlock(const Node& node) {
    BitWriter w(12);
    w.writeString(node.name);
    writeParents(w, node);
    uint32_t type = kGroupNode;
    switch (node.kind) {
        case Node::Model:
            type = kModelNode;
            w.writeString(node.resource);
            w.writeU32(node.visibility);
            break;
        case Node::Light:
            type = kLightNode;
            w.writeString(node.resource);
            break;
        case Node::View:
            type = kViewNode;
            w.writeString(node.resource);
            w.writeU32(node.viewAttributes);
            w.writeF32(node.nearClip);
            w.writeF32(node.farClip);
            w.writeF32(node.fieldOfView);
            w.writeF32(node.viewport[2]);  // width, height, then the position
            w.writeF32(node.viewport[3]);
            w.writeF32(node.viewport[0]);
            w.writeF32(node.viewport[1]);
            w.writeU32(0);  // backdrops
            w.writeU32(0);  // overlays
            break;
        case Node::Group:
            break;
    }
    return framedBlock(type, w.finish());
}

// List i holds the shader names for original shading id i. The ids in a mesh's shading
// descriptions index these lists, so the order of the lists must be kept.
std::string shadingModifierBlock(const ShadingModifier& m) {
    BitWriter w(12);
    w.writeString(m.name);
    w.writeU32(0);  // chain index
    w.writeU32(m.attributes);
    w.writeU32(static_cast<uint32_t>(m.shaderLists.size()));
    for (const auto& list : m.shaderLists) {
        w.writeU32(static_cast<uint32_t>(list.size()));
        for (const std::string& shader : list)
            w.writeString(shader);
    }
    return framedBlock(kShadingModifier, w.finish());
}

// The layer count fixes how many texture indices a face of that shading carries in the base mesh
// block. Decoder::shadings accepts at most 8 layers, so a longer list would not read back.
void writeShadings(BitWriter& w, const std::vector<ShadingDescription>& shadings) {
    w.writeU32(static_cast<uint32_t>(shadings.size()));
    for (const ShadingDescription& s : shadings) {
        w.writeU32(s.attributes);
        w.writeU32(static_cast<uint32_t>(s.layerDimensions.size()));
        for (uint32_t d : s.layerDimensions)
            w.writeU32(d);
        w.writeU32(s.originalShadingId);
    }
}

// Three integers and five floats, 32 bytes, shared by the mesh and point set declarations.
// Decoder::qualities keeps the integers and reads past the floats.
void writeQualities(BitWriter& w, const Qualities& q) {
    w.writeU32(q.position);
    w.writeU32(q.normal);
    w.writeU32(q.texCoord);
    for (int i = 0; i < 5; ++i)
        w.writeF32(1.0f);  // inverse quantisation: floats are sent as they are
}

// Counts are 32-bit fields in the file, so arrays must stay below 2^32 entries; a larger count
// would wrap.
uint32_t count32(size_t n) {
    return static_cast<uint32_t>(n);
}

// Counts come from the lengths of the flat arrays: 12 position floats are 4 positions, and colours
// and texture coordinates take 4 floats each. The decoder does not size anything from them, since
// the base mesh block repeats its own.
std::string meshDeclaration(const Mesh& m) {
    BitWriter w(12);
    w.writeString(m.name);
    w.writeU32(0);  // chain index
    w.writeU32(m.excludeNormals ? kExcludeNormals : 0);
    w.writeU32(count32(m.faceCount()));
    w.writeU32(count32(m.positions.size() / 3));
    w.writeU32(count32(m.normals.size() / 3));
    w.writeU32(count32(m.diffuse.size() / 4));
    w.writeU32(0);  // specular colours
    w.writeU32(count32(m.texCoords.size() / 4));
    writeShadings(w, m.shadings);
    // Minimum and maximum are equal because the base mesh already holds all positions; no
    // refinement follows it.
    w.writeU32(count32(m.positions.size() / 3));  // minimum resolution: the base mesh
    w.writeU32(count32(m.positions.size() / 3));  // maximum resolution
    writeQualities(w, m.quality);
    w.writeF32(0.9f);    // normal crease
    w.writeF32(0.5f);    // normal update
    w.writeF32(0.985f);  // normal tolerance
    w.writeU32(0);       // bones
    return framedBlock(kClodMeshDeclaration, w.finish());
}

// No length is written, so the counts must already stand earlier in the block for the reader to
// know where the array ends.
void writeFloats(BitWriter& w, const std::vector<float>& values) {
    for (float v : values)
        w.writeF32(v);
}

// Encoder and decoder both use this to know how many texture indices a face holds. An id out of
// range counts as no layers.
size_t layersOf(const std::vector<ShadingDescription>& shadings, uint32_t shading) {
    return shading < shadings.size() ? shadings[shading].layerDimensions.size() : 0;
}

// Bit 0 of a shading's attributes says that its faces or points carry a diffuse colour index. Both
// directions ask here, so they agree on which indices are in the stream.
bool hasDiffuse(const std::vector<ShadingDescription>& shadings, uint32_t shading) {
    return shading < shadings.size() && (shadings[shading].attributes & 1);
}

// Face k's texture corners start at the sum of 3 x layers of the faces before it.
std::string baseMeshBlock(const Mesh& m) {
    BitWriter w(12);
    w.writeString(m.name);
    w.writeU32(0);
    // These counts are also the ranges of the index contexts below, which is why they precede the
    // faces. A range of 1 costs no bits, and one above kMaxStaticRange, such as 20000 positions,
    // sends each index as a plain 32-bit value.
    const uint32_t positions = count32(m.positions.size() / 3), normals = count32(m.normals.size() / 3),
                   diffuse = count32(m.diffuse.size() / 4), texCoords = count32(m.texCoords.size() / 4);
    w.writeU32(count32(m.faceCount()));
    w.writeU32(positions);
    w.writeU32(normals);
    w.writeU32(diffuse);
    w.writeU32(0);
    w.writeU32(texCoords);
    writeFloats(w, m.positions);
    writeFloats(w, m.normals);
    writeFloats(w, m.diffuse);
    writeFloats(w, m.texCoords);
    // The shading id in a uniform context over the shadings: a mesh of one shading spends no bits
    // on it, which leaves the coder at rest for the raw indices that follow.
    const uint32_t shadingCount = count32(m.shadings.size());
    size_t tex = 0;
    const bool withNormals = !m.excludeNormals;
    for (size_t f = 0; f < m.faceCount(); ++f) {
        const uint32_t shading = m.faceShading[f];
        w.writeStatic(shadingCount, shading);
        const size_t layers = layersOf(m.shadings, shading);
        const bool colours = hasDiffuse(m.shadings, shading);
        // The stream goes corner by corner, with position, normal, colour and then one texture
        // index per layer, while faceTexCoords is stored layer by layer. With tex = 6, two layers
        // and corner 1, entries 7 and 10 are sent.
        for (size_t c = 0; c < 3; ++c) {
            w.writeStatic(positions, m.facePositions[3 * f + c]);
            if (withNormals)
                w.writeStatic(normals, m.faceNormals[3 * f + c]);
            // faceDiffuse is indexed by face number and not packed, so it has to span the faces
            // without colours as well.
            if (colours)
                w.writeStatic(diffuse, m.faceDiffuse[3 * f + c]);
            for (size_t l = 0; l < layers; ++l)
                w.writeStatic(texCoords, m.faceTexCoords[tex + 3 * l + c]);
        }
        tex += 3 * layers;
    }
    return framedBlock(kClodBaseMesh, w.finish());
}

// The point count is the length of pointShading; the other per-point arrays run parallel to it.
std::string pointSetDeclaration(const PointSet& p) {
    BitWriter w(12);
    w.writeString(p.name);
    w.writeU32(0);
    w.writeU32(0);  // reserved: normals are present when there are any
    w.writeU32(count32(p.pointShading.size()));
    w.writeU32(count32(p.positions.size() / 3));
    w.writeU32(count32(p.normals.size() / 3));
    w.writeU32(count32(p.diffuse.size() / 4));
    w.writeU32(0);  // specular colours
    w.writeU32(0);  // texture coordinates
    writeShadings(w, p.shadings);
    writeQualities(w, p.quality);
    for (int i = 0; i < 3; ++i)
        w.writeF32(0.0f);  // reserved
    w.writeU32(0);         // bones
    return framedBlock(kPointSetDeclaration, w.finish());
}

std::string pointSetContinuation(const PointSet& p) {
    BitWriter w(12);
    w.writeString(p.name);
    w.writeU32(0);
    const uint32_t positions = count32(p.positions.size() / 3), normals = count32(p.normals.size() / 3),
                   diffuse = count32(p.diffuse.size() / 4);
    // Resolutions count points, so 0 to the point count puts the whole set in this one block. The
    // decoder takes its number of points from the end value.
    w.writeU32(0);                               // start resolution
    w.writeU32(count32(p.pointShading.size()));  // end resolution
    w.writeU32(positions);
    w.writeU32(normals);
    w.writeU32(diffuse);
    writeFloats(w, p.positions);
    writeFloats(w, p.normals);
    writeFloats(w, p.diffuse);
    const uint32_t shadingCount = count32(p.shadings.size());
    for (size_t k = 0; k < p.pointShading.size(); ++k) {
        const uint32_t shading = p.pointShading[k];
        w.writeStatic(shadingCount, shading);
        w.writeStatic(positions, p.pointPositions[k]);
        // The flag itself is not sent: Decoder::pointArrays sets it when the normal count is 0. It
        // must therefore be true exactly when p.normals is empty, or the two sides disagree on
        // whether an index follows here.
        if (!p.excludeNormals)
            w.writeStatic(normals, p.pointNormals[k]);
        if (hasDiffuse(p.shadings, shading))
            w.writeStatic(diffuse, p.pointDiffuse[k]);
    }
    return framedBlock(kPointSetContinuation, w.finish());
}

// The one-byte type moves the floats after it off 4-byte boundaries, so they are reached through a
// BitReader and not by offset; finish() pads the end to a whole word.
std::string lightBlock(const LightResource& l) {
    BitWriter w(12);
    w.writeString(l.name);
    w.writeU32(l.attributes);
    w.writeU8(l.type);
    for (float v : l.color)
        w.writeF32(v);
    for (float v : l.attenuation)
        w.writeF32(v);
    w.writeF32(l.spotAngle);
    w.writeF32(l.intensity);
    return framedBlock(kLightResource, w.finish());
}

std::string viewBlock(const ViewResource& v) {
    BitWriter w(12);
    w.writeString(v.name);
    w.writeU32(1);  // passes
    // A single pass is written: root node, attributes and seven 32-bit values for the fog, which
    // Decoder::view skips as a group.
    w.writeString(v.rootNode);
    w.writeU32(v.renderAttributes);
    w.writeU32(0);  // fog mode
    for (int i = 0; i < 4; ++i)
        w.writeF32(0.0f);
    w.writeF32(0.0f);
    w.writeF32(1000.0f);
    return framedBlock(kViewResource, w.finish());
}

void writeColor3(BitWriter& w, const float* c) {
    for (int i = 0; i < 3; ++i)
        w.writeF32(c[i]);
}

std::string materialBlock(const Material& m) {
    BitWriter w(12);
    w.writeString(m.name);
    w.writeU32(m.attributes);
    writeColor3(w, m.ambient);
    writeColor3(w, m.diffuse);
    writeColor3(w, m.specular);
    writeColor3(w, m.emissive);
    w.writeF32(m.reflectivity);
    w.writeF32(m.opacity);
    return framedBlock(kMaterialResource, w.finish());
}

std::string shaderBlock(const Shader& s) {
    BitWriter w(12);
    w.writeString(s.name);
    w.writeU32(s.attributes);
    w.writeF32(0.0f);        // alpha test reference
    w.writeU32(0x00000617);  // alpha test: always
    w.writeU32(0x00000606);  // colour blend: alpha blend
    w.writeU32(1);           // render pass 0
    // One bit per texture, from bit 0 up: three textures give (1 << 3) - 1 = 7. Shifting a 32-bit
    // value by 32 is undefined, hence the separate case. Decoder::shader looks at bits 0 to 7, so
    // textures beyond the eighth do not read back.
    const uint32_t channels = s.textures.size() >= 32 ? 0xFFFFFFFFu : (1u << s.textures.size()) - 1;
    w.writeU32(channels);
    w.writeU32(0);  // alpha texture channels
    w.writeString(s.material);
    for (const std::string& texture : s.textures) {
        w.writeString(texture);
        w.writeF32(1.0f);  // intensity
        w.writeU8(2);      // blend: multiply
        w.writeU8(0);      // blend source: per pixel
        w.writeF32(0.5f);  // blend constant
        w.writeU8(0);      // texture mode: coordinates
        // Two identity matrices leave the texture coordinates unchanged. The decoder reads past
        // these 32 floats without keeping them.
        writeMatrix(w, identityMatrix());
        writeMatrix(w, identityMatrix());
        w.writeU8(3);  // repeat in u and v
    }
    return framedBlock(kLitTextureShader, w.finish());
}

std::string textureDeclaration(const Texture& t) {
    BitWriter w(12);
    w.writeString(t.name);
    w.writeU32(t.height);
    w.writeU32(t.width);
    w.writeU8(t.imageType);
    w.writeU32(1);  // continuation images
    w.writeU8(t.compression);
    w.writeU8(t.channels);
    w.writeU16(0);  // attributes: image data in the file
    // The only place where the image's exact length is stored. The continuation is padded to whole
    // words, so 5 bytes of image could not be told from 8 without it.
    w.writeU32(count32(t.bytes.size()));
    return framedBlock(kTextureDeclaration, w.finish());
}

std::string textureContinuation(const Texture& t) {
    BitWriter w(12);
    w.writeString(t.name);
    w.writeU32(0);  // image index
    w.writeBytes(t.bytes);
    return framedBlock(kTextureContinuation, w.finish());
}

// Takes 36 bytes, 12 of block header and 24 of data, or 44 with the units scale. Both sizes passed
// in include the header itself.
std::string fileHeader(const Scene& scene, uint32_t declarationSize, uint64_t fileSize) {
    BitWriter w(12);
    w.writeU16(0);  // major version
    w.writeU16(0);  // minor version
    w.writeU32(scene.profile);
    w.writeU32(declarationSize);
    w.writeU64(fileSize);
    w.writeU32(kCharacterEncodingUtf8);
    // Bit 3 of the profile announces the extra double. Decoder::header tests the same bit, and the
    // two must stay in step.
    if (scene.profile & 8)
        w.writeF64(scene.unitsScale);
    return framedBlock(kFileHeader, w.finish());
}

}  // namespace u3d_blocks

// Blocks are built first and joined afterwards, since the header at the front needs their total
// sizes. Names are the only link between a declaration and its continuation, so they should be
// unique within each kind.
std::string encodeScene(const Scene& scene) {
    using namespace u3d_blocks;
    std::vector<std::string> declarations, continuations;
    for (const Node& node : scene.nodes) {
        // The node block must be the first of its chain: modifierChain looks at the first block to
        // decide which node owns the modifiers behind it.
        std::vector<std::string> blocks{nodeBlock(node)};
        for (const ShadingModifier& m : node.shadingModifiers)
            blocks.push_back(shadingModifierBlock(m));
        declarations.push_back(chain(node.name, kChainNode, blocks));
    }
    for (const Mesh& m : scene.meshes) {
        // Only the declaration sits in a chain. The bulk data goes into the second list at the top
        // level and is matched by the mesh's name.
        declarations.push_back(chain(m.name, kChainResource, {meshDeclaration(m)}));
        continuations.push_back(baseMeshBlock(m));
    }
    for (const PointSet& p : scene.pointSets) {
        declarations.push_back(chain(p.name, kChainResource, {pointSetDeclaration(p)}));
        continuations.push_back(pointSetContinuation(p));
    }
    for (const LightResource& l : scene.lights)
        declarations.push_back(lightBlock(l));
    for (const ViewResource& v : scene.views)
        declarations.push_back(viewBlock(v));
    for (const Shader& s : scene.shaders)
        declarations.push_back(shaderBlock(s));
    for (const Material& m : scene.materials)
        declarations.push_back(materialBlock(m));
    for (const Texture& t : scene.textures) {
        declarations.push_back(chain(t.name, kChainTexture, {textureDeclaration(t)}));
        continuations.push_back(textureContinuation(t));
    }
    // The header's own size does not depend on the sizes it holds.
    uint64_t declarationSize = fileHeader(scene, 0, 0).size(), continuationSize = 0;
    for (const std::string& b : declarations)
        declarationSize += b.size();
    for (const std::string& b : continuations)
        continuationSize += b.size();
    // With a header of 36 bytes, 400 bytes of declarations and 1000 of continuations, the header
    // gets 436 as declaration size and 1436 as file size. decodeScene refuses a file whose length
    // differs from the latter.
    std::string file =
        fileHeader(scene, static_cast<uint32_t>(declarationSize), declarationSize + continuationSize);
    file.reserve(declarationSize + continuationSize);
    for (const std::string& b : declarations)
        file += b;
    for (const std::string& b : continuations)
        file += b;
    return file;
}

// ---- decoding ----

namespace u3d_blocks {

// Fills the Scene it is given by reference, which must outlive it. One Decoder serves one file:
// blocks() runs first and gathers the header, the position counts and the texture sizes, and
// finish() then checks the result.
class Decoder {
public:
    explicit Decoder(Scene& scene) : scene_(scene) {}

    // A chain without a node of its own: its modifiers belong to nothing.
    static constexpr size_t kNoNode = static_cast<size_t>(-1);

    // Blocks of [begin, end); nested chains recurse. chainNode is the index in the scene's nodes
    // of the node the chain's modifiers belong to, or kNoNode: an index, since later node blocks
    // of the chain grow the vector.
    bool blocks(const char* begin, const char* end, size_t chainNode) {
        while (begin < end) {
            if (end - begin < 12)
                return false;
            const uint32_t type = loadU32(begin);
            const uint64_t dataSize = loadU32(begin + 4);
            const uint64_t metaSize = loadU32(begin + 8);
            const uint64_t available = static_cast<uint64_t>(end - begin) - 12;
            // The padded sizes must fit as well, so a last block that lacks its padding is
            // refused: 5 bytes of data need 8 available. This also keeps the step to the next
            // block within end.
            if (dataSize > available || align4(dataSize) + align4(metaSize) > available)
                return false;  // truncated block
            const char* data = begin + 12;
            // The handler gets the unpadded size, so its reader ends where the block's data ends.
            // Metadata is stepped over unread.
            if (!one(type, data, static_cast<size_t>(dataSize), chainNode))
                return false;
            begin = data + align4(dataSize) + align4(metaSize);
        }
        return true;
    }

    bool finish() {
        // Every declared generator must have received its continuation.
        for (const Mesh& m : scene_.meshes)
            if (m.positions.size() != 3 * declared_[m.name])
                return false;
        return true;
    }

private:
    // Each block gets a fresh reader limited to its own data, so a bad count inside it cannot run
    // into the next block. Types without a case count as success and the walk goes on behind them.
    bool one(uint32_t type, const char* data, size_t size, size_t chainNode) {
        BitReader r(data, size);
        bool ok = true;
        switch (type) {
            case kFileHeader:
                ok = header(r);
                break;
            case kModifierChain:
                // A chain makes its own reader over the same bytes and reports its own failures,
                // so the check of r at the end does not apply to it.
                return modifierChain(data, size);
            case kGroupNode:
            case kModelNode:
            case kLightNode:
            case kViewNode:
                ok = node(r, type);
                break;
            case kShadingModifier:
                ok = shadingModifier(r, chainNode);
                break;
            case kClodMeshDeclaration:
                ok = meshDeclaration(r);
                break;
            case kClodBaseMesh:
                ok = baseMesh(r);
                break;
            case kPointSetDeclaration:
                ok = pointSetDeclaration(r);
                break;
            case kPointSetContinuation:
                ok = pointSetContinuation(r);
                break;
            case kLightResource:
                ok = light(r);
                break;
            case kViewResource:
                ok = view(r);
                break;
            case kLitTextureShader:
                ok = shader(r);
                break;
            case kMaterialResource:
                ok = material(r);
                break;
            case kTextureDeclaration:
                ok = textureDeclaration(r);
                break;
            case kTextureContinuation:
                ok = textureContinuation(r);
                break;
            default:
                return true;  // a block this subset does not use
        }
        // Handlers such as header() return true without looking at the reader, so running out of
        // data is caught here for them.
        return ok && !r.failed();
    }

    // Versions, declaration size and encoding are read only to reach the fields behind them. The
    // file size is kept for decodeScene to compare with the real length.
    bool header(BitReader& r) {
        r.readU16();
        r.readU16();
        scene_.profile = r.readU32();
        r.readU32();
        fileSize_ = r.readU64();
        r.readU32();
        if (scene_.profile & 8)
            scene_.unitsScale = r.readF64();
        sawHeader_ = true;
        return true;
    }

    // Reads the chain's own fields through a BitReader, then goes on in the raw bytes, because
    // contained blocks are complete blocks with coders of their own. The first block is decoded
    // alone to learn whether it made a node; the rest follow with that node as owner.
    bool modifierChain(const char* data, size_t size) {
        BitReader r(data, size);
        const std::string name = r.readString();
        r.readU32();
        r.readU32();
        for (size_t n = 2 + name.size() + 8; n % 4 != 0; ++n)
            r.readU8();
        const uint32_t count = r.readU32();
        const size_t offset = chainHeaderSize(name.size());
        // A block takes at least 12 bytes, so 100 bytes of content hold at most 8. The count
        // serves only for this check: the blocks themselves are walked by their sizes up to end.
        if (r.failed() || offset > size || count > (size - offset) / 12)
            return false;
        const size_t nodesBefore = scene_.nodes.size();
        // The node block comes first; the modifiers after it belong to that node, held by index
        // since later node blocks of the chain grow the node vector.
        const char* begin = data + offset;
        const char* end = data + size;
        if (begin == end)
            return true;
        if (end - begin < 12)
            return false;
        const uint32_t firstType = loadU32(begin);
        // Must add up the sizes just as blocks() does, so that rest lands exactly on the second
        // block.
        const uint64_t firstSize = align4(loadU32(begin + 4)) + align4(loadU32(begin + 8));
        if (firstSize > static_cast<uint64_t>(end - begin) - 12)
            return false;
        const char* rest = begin + 12 + firstSize;
        if (!blocks(begin, rest, kNoNode))
            return false;
        const bool isNode = firstType >= kGroupNode && firstType <= kViewNode;
        // With 4 nodes before and 5 after, the owner is index 4. If the first block is something
        // else, such as a mesh declaration, modifiers behind it are still parsed but attached to
        // nothing.
        const size_t owner = isNode && scene_.nodes.size() > nodesBefore ? scene_.nodes.size() - 1 : kNoNode;
        return blocks(rest, end, owner);
    }

    bool parents(BitReader& r, Node& n) {
        const uint32_t count = r.readU32();
        // A parent takes at least 66 bytes: 2 for the length of its name and 64 for the matrix.
        // With 660 bytes left more than 10 are refused, before a damaged count can cause a huge
        // allocation.
        if (count > r.bytesLeft() / 66)
            return false;
        n.parents.resize(count);
        for (Parent& p : n.parents) {
            p.name = r.readString();
            for (float& v : p.transform)
                v = r.readF32();
        }
        return !r.failed();
    }

    // Builds the node aside and appends it once it has been read completely, so a damaged block
    // adds none. modifierChain depends on the new node being the last in the vector.
    bool node(BitReader& r, uint32_t type) {
        Node n;
        n.kind = type == kModelNode   ? Node::Model
                 : type == kLightNode ? Node::Light
                 : type == kViewNode  ? Node::View
                                      : Node::Group;
        n.name = r.readString();
        if (!parents(r, n))
            return false;
        if (n.kind != Node::Group)
            n.resource = r.readString();
        if (n.kind == Node::Model)
            n.visibility = r.readU32();
        if (n.kind == Node::View) {
            n.viewAttributes = r.readU32();
            n.nearClip = r.readF32();
            n.farClip = r.readF32();
            n.fieldOfView = r.readF32();
            // The block holds width and height before the position, while viewport keeps the
            // position in elements 0 and 1.
            n.viewport[2] = r.readF32();
            n.viewport[3] = r.readF32();
            n.viewport[0] = r.readF32();
            n.viewport[1] = r.readF32();
            r.readU32();
            r.readU32();
        }
        if (r.failed())
            return false;
        scene_.nodes.push_back(std::move(n));
        return true;
    }

    bool shadingModifier(BitReader& r, size_t owner) {
        ShadingModifier m;
        m.name = r.readString();
        r.readU32();
        m.attributes = r.readU32();
        const uint32_t lists = r.readU32();
        // A list needs at least its 4-byte count, and a name below at least its 2-byte length,
        // which gives the two limits.
        if (lists > r.bytesLeft() / 4)
            return false;
        m.shaderLists.resize(lists);
        for (auto& list : m.shaderLists) {
            const uint32_t shaders = r.readU32();
            if (shaders > r.bytesLeft() / 2)
                return false;
            list.resize(shaders);
            for (std::string& s : list)
                s = r.readString();
        }
        if (r.failed())
            return false;
        // The index stays valid because nodes are only appended while decoding. Without an owner
        // the modifier has still been read in full, so damage in it is noticed.
        if (owner != kNoNode)
            scene_.nodes[owner].shadingModifiers.push_back(std::move(m));
        return true;
    }

    bool shadings(BitReader& r, std::vector<ShadingDescription>& out) {
        const uint32_t count = r.readU32();
        // The smallest description has no layers and takes 12 bytes: attributes, layer count and
        // original shading id.
        if (count > r.bytesLeft() / 12)
            return false;
        out.resize(count);
        for (ShadingDescription& s : out) {
            s.attributes = r.readU32();
            const uint32_t layers = r.readU32();
            if (layers > 8)  // the lit-texture shader has eight channels
                return false;
            s.layerDimensions.resize(layers);
            for (uint32_t& d : s.layerDimensions)
                d = r.readU32();
            s.originalShadingId = r.readU32();
        }
        return !r.failed();
    }

    // The five floats have to be read even though they are dropped, since the fields behind them
    // are reached only by decoding in order.
    void qualities(BitReader& r, Qualities& q) {
        q.position = r.readU32();
        q.normal = r.readU32();
        q.texCoord = r.readU32();
        for (int i = 0; i < 5; ++i)
            r.readF32();
    }

    bool meshDeclaration(BitReader& r) {
        Mesh m;
        m.name = r.readString();
        r.readU32();
        m.excludeNormals = (r.readU32() & kExcludeNormals) != 0;
        for (int i = 0; i < 6; ++i)
            r.readU32();  // the maximum counts; the base mesh block carries its own
        if (!shadings(r, m.shadings))
            return false;
        r.readU32();
        r.readU32();
        qualities(r, m.quality);
        r.readF32();
        r.readF32();
        r.readF32();
        r.readU32();
        // A second mesh of the same name is refused, because the base mesh block finds its
        // declaration by name alone.
        if (r.failed() || scene_.findMesh(m.name))
            return false;
        declared_[m.name] = 0;
        scene_.meshes.push_back(std::move(m));
        return true;
    }

    // Like Scene::findMesh but writable, for the continuation to fill in. The pointer holds until
    // another mesh is declared.
    Mesh* declaredMesh(const std::string& name) {
        for (Mesh& m : scene_.meshes)
            if (m.name == name)
                return &m;
        return nullptr;
    }

    // Count floats of width values each, refused before allocating when the data left cannot
    // hold them.
    static bool readFloatArray(BitReader& r, uint32_t count, uint32_t width, std::vector<float>& out) {
        // Plain floats take 4 bytes each in the stream, so the data left bounds the count. The
        // product is formed in 64 bits: 2^30 entries of width 4 need 2^34 bytes, which would wrap
        // to 0 in 32 bits and pass.
        if (static_cast<uint64_t>(count) * width * 4 > r.bytesLeft()) {
            r.fail();
            return false;
        }
        out.resize(static_cast<size_t>(count) * width);
        for (float& v : out)
            v = r.readF32();
        return !r.failed();
    }

    // The check is needed at both ends. Ranges above kMaxStaticRange arrive as plain 32-bit values
    // that can be anything, and an empty range yields 0, which 0 < 0 refuses, so no index can
    // point into an empty array.
    static bool readIndex(BitReader& r, uint32_t range, uint32_t& out) {
        out = r.readStatic(range);
        return out < range;
    }

    bool baseMesh(BitReader& r) {
        const std::string name = r.readString();
        r.readU32();
        Mesh* m = declaredMesh(name);
        if (!m || r.failed())
            return false;
        const uint32_t faces = r.readU32(), positions = r.readU32(), normals = r.readU32(),
                       diffuse = r.readU32(), specular = r.readU32(), texCoords = r.readU32();
        // Specular colours would add an array that is not read here, so a block with any is
        // refused rather than misread.
        if (r.failed() || specular != 0)
            return false;
        if (!readFloatArray(r, positions, 3, m->positions) || !readFloatArray(r, normals, 3, m->normals) ||
            !readFloatArray(r, diffuse, 4, m->diffuse) || !readFloatArray(r, texCoords, 4, m->texCoords))
            return false;
        // Each face codes at least three indices of three or more values: under two faces a byte.
        if (faces > 0 && (positions < 3 || faces / 2 > r.bytesLeft()))
            return false;
        m->faceShading.resize(faces);
        m->facePositions.resize(3 * size_t(faces));
        if (!m->excludeNormals)
            m->faceNormals.resize(3 * size_t(faces));
        const uint32_t shadingCount = static_cast<uint32_t>(m->shadings.size());
        for (uint32_t f = 0; f < faces; ++f) {
            // With one shading this returns 0 without using bits. With none it also returns 0, and
            // the comparison below refuses the face.
            const uint32_t shading = r.readStatic(shadingCount);
            if (shading >= m->shadings.size())
                return false;
            m->faceShading[f] = shading;
            const size_t layers = layersOf(m->shadings, shading);
            const bool colours = hasDiffuse(m->shadings, shading);
            // The layer count varies with the shading, so the array grows face by face and its old
            // size is where this face starts.
            const size_t tex = m->faceTexCoords.size();
            m->faceTexCoords.resize(tex + 3 * layers);
            // Sized for all faces when the first coloured one turns up, so that 3 * f + c is valid
            // for any later face; corners of uncoloured faces keep 0. A mesh without coloured
            // faces leaves the array empty.
            if (colours && m->faceDiffuse.size() < 3 * size_t(faces))
                m->faceDiffuse.resize(3 * size_t(faces));
            for (size_t c = 0; c < 3; ++c) {
                if (!readIndex(r, positions, m->facePositions[3 * f + c]))
                    return false;
                if (!m->excludeNormals && !readIndex(r, normals, m->faceNormals[3 * f + c]))
                    return false;
                if (colours && !readIndex(r, diffuse, m->faceDiffuse[3 * f + c]))
                    return false;
                for (size_t l = 0; l < layers; ++l)
                    if (!readIndex(r, texCoords, m->faceTexCoords[tex + 3 * l + c]))
                        return false;
            }
            // Past its end the reader supplies zero bits, which can still decode to indices in
            // range. Testing after each face stops the loop soon after the data runs out.
            if (r.failed())
                return false;
        }
        // Recorded only when all faces have been read; finish() compares it with the stored
        // positions.
        declared_[name] = positions;
        return !r.failed();
    }

    bool pointSetDeclaration(BitReader& r) {
        PointSet p;
        p.name = r.readString();
        r.readU32();
        r.readU32();
        // Skips the six counts, as the continuation brings its own.
        for (int i = 0; i < 6; ++i)
            r.readU32();
        if (!shadings(r, p.shadings))
            return false;
        qualities(r, p.quality);
        for (int i = 0; i < 3; ++i)
            r.readF32();
        r.readU32();
        if (r.failed())
            return false;
        scene_.pointSets.push_back(std::move(p));
        return true;
    }

    bool pointSetContinuation(BitReader& r) {
        const std::string name = r.readString();
        r.readU32();
        PointSet* p = nullptr;
        // The search does not stop at a match, so when names repeat the set declared last receives
        // the data.
        for (PointSet& candidate : scene_.pointSets)
            if (candidate.name == name)
                p = &candidate;
        if (!p || r.failed())
            return false;
        // The start resolution is dropped; the end resolution that follows is used as the number
        // of points.
        r.readU32();
        const uint32_t points = r.readU32();
        const uint32_t positions = r.readU32(), normals = r.readU32(), diffuse = r.readU32();
        if (r.failed())
            return false;
        return pointArrays(r, *p, points, positions, normals, diffuse);
    }

    // Points are refused beyond the positions, which the block must hold as floats.
    bool pointArrays(BitReader& r, PointSet& p, uint32_t points, uint32_t positions, uint32_t normals,
                     uint32_t diffuse) {
        if (points > positions)
            return false;
        // Derived from the count, as the point set block carries no flag for it. The same value
        // then decides whether each point is followed by a normal index.
        p.excludeNormals = normals == 0;
        if (!readFloatArray(r, positions, 3, p.positions) || !readFloatArray(r, normals, 3, p.normals) ||
            !readFloatArray(r, diffuse, 4, p.diffuse))
            return false;
        p.pointShading.resize(points);
        p.pointPositions.resize(points);
        if (!p.excludeNormals)
            p.pointNormals.resize(points);
        // Has an entry for each point, and those whose shading has no diffuse colour keep 0, so
        // the per-point arrays stay parallel.
        p.pointDiffuse.resize(points);
        const uint32_t shadingCount = static_cast<uint32_t>(p.shadings.size());
        for (uint32_t k = 0; k < points; ++k) {
            const uint32_t shading = r.readStatic(shadingCount);
            if (shading >= p.shadings.size())
                return false;
            p.pointShading[k] = shading;
            if (!readIndex(r, positions, p.pointPositions[k]))
                return false;
            if (!p.excludeNormals && !readIndex(r, normals, p.pointNormals[k]))
                return false;
            if (hasDiffuse(p.shadings, shading) && !readIndex(r, diffuse, p.pointDiffuse[k]))
                return false;
            if (r.failed())
                return false;
        }
        return true;
    }

    bool light(BitReader& r) {
        LightResource l;
        l.name = r.readString();
        l.attributes = r.readU32();
        l.type = r.readU8();
        for (float& v : l.color)
            v = r.readF32();
        for (float& v : l.attenuation)
            v = r.readF32();
        l.spotAngle = r.readF32();
        l.intensity = r.readF32();
        if (r.failed())
            return false;
        scene_.lights.push_back(std::move(l));
        return true;
    }

    bool view(BitReader& r) {
        ViewResource v;
        v.name = r.readString();
        const uint32_t passes = r.readU32();
        // A pass takes at least 34 bytes: 2 for the name's length, 4 for the attributes and 28 for
        // seven skipped values.
        if (passes > r.bytesLeft() / 34)
            return false;
        for (uint32_t i = 0; i < passes; ++i) {
            const std::string root = r.readString();
            const uint32_t attributes = r.readU32();
            for (int k = 0; k < 7; ++k)
                r.readU32();
            // Only the first pass is kept; later ones are read and dropped.
            if (i == 0) {
                v.rootNode = root;
                v.renderAttributes = attributes;
            }
        }
        if (r.failed())
            return false;
        scene_.views.push_back(std::move(v));
        return true;
    }

    static void readColor3(BitReader& r, float* c) {
        for (int i = 0; i < 3; ++i)
            c[i] = r.readF32();
    }

    bool material(BitReader& r) {
        Material m;
        m.name = r.readString();
        m.attributes = r.readU32();
        readColor3(r, m.ambient);
        readColor3(r, m.diffuse);
        readColor3(r, m.specular);
        readColor3(r, m.emissive);
        m.reflectivity = r.readF32();
        m.opacity = r.readF32();
        if (r.failed())
            return false;
        scene_.materials.push_back(std::move(m));
        return true;
    }

    bool shader(BitReader& r) {
        Shader s;
        s.name = r.readString();
        s.attributes = r.readU32();
        r.readF32();
        r.readU32();
        r.readU32();
        r.readU32();
        const uint32_t channels = r.readU32();
        r.readU32();
        s.material = r.readString();
        // Each set bit among the lowest eight has one texture record, and clear bits have none.
        // Textures are packed as they come: channels 5, with bits 0 and 2, gives two names at
        // positions 0 and 1.
        for (int c = 0; c < 8 && !r.failed(); ++c) {
            if (!(channels & (1u << c)))
                continue;
            s.textures.push_back(r.readString());
            r.readF32();
            r.readU8();
            r.readU8();
            r.readF32();
            r.readU8();
            for (int i = 0; i < 32; ++i)
                r.readF32();
            r.readU8();
        }
        if (r.failed())
            return false;
        scene_.shaders.push_back(std::move(s));
        return true;
    }

    bool textureDeclaration(BitReader& r) {
        Texture t;
        t.name = r.readString();
        t.height = r.readU32();
        t.width = r.readU32();
        t.imageType = r.readU8();
        const uint32_t images = r.readU32();
        if (images != 1)
            return false;  // one continuation image per texture in this subset
        t.compression = r.readU8();
        t.channels = r.readU8();
        const uint16_t attributes = r.readU16();
        const uint32_t size = r.readU32();
        // Bit 0 must be clear, as the writer leaves it for image data held in the file.
        if (r.failed() || (attributes & 1))
            return false;
        // Kept for the continuation, which carries no length of its own and may end in padding.
        textureSizes_[t.name] = size;
        scene_.textures.push_back(std::move(t));
        return true;
    }

    bool textureContinuation(BitReader& r) {
        const std::string name = r.readString();
        const uint32_t index = r.readU32();
        const auto size = textureSizes_.find(name);
        // An image whose texture was not declared earlier is refused, and the iterator is used
        // only after this test.
        if (r.failed() || index != 0 || size == textureSizes_.end())
            return false;
        for (Texture& t : scene_.textures)
            if (t.name == name) {
                // readBytes compares the declared size with the data left before it allocates, and
                // marks the reader failed if the size is too large.
                t.bytes = r.readBytes(size->second);
                return !r.failed();
            }
        return false;
    }

public:
    // Set by header() and read by decodeScene after the walk. The flag starts false and the size
    // at 0.
    bool sawHeader_ = false;
    uint64_t fileSize_ = 0;

private:
    Scene& scene_;
    // Position count of each mesh by name: 0 from the declaration until its base mesh block has
    // been read.
    std::map<std::string, uint64_t> declared_;
    std::map<std::string, uint32_t> textureSizes_;
};

}  // namespace u3d_blocks

// Clears the scene first, so nothing of an earlier one remains. When it returns false, the scene
// may hold the blocks decoded up to that point and should not be used.
bool decodeScene(const std::string& bytes, Scene& scene) {
    scene = Scene();
    // The length is tested before four bytes are loaded. The file has to open with its header
    // block.
    if (bytes.size() < 12 || u3d_blocks::loadU32(bytes.data()) != kFileHeader)
        return false;
    u3d_blocks::Decoder decoder(scene);
    // A file cut at a block boundary still parses: the size in the header tells.
    return decoder.blocks(bytes.data(), bytes.data() + bytes.size(), u3d_blocks::Decoder::kNoNode) &&
           decoder.sawHeader_ && decoder.fileSize_ == bytes.size() && decoder.finish();
}

}  // namespace u3d
