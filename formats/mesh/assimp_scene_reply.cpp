#include "formats/mesh/assimp_scene_reply.h"

#include <cstring>
#include <type_traits>

namespace fbx_import {

namespace assimp_reply_detail {

constexpr char kMagic[8] = {'L', 'M', 'K', 'S', 'C', 'N', '1', '\n'};
constexpr uint8_t kSceneKind = 1, kErrorKind = 2;

class Writer {
public:
    template <class T>
    void put(const T& value) {
        static_assert(std::is_trivially_copyable<T>::value, "plain values only");
        const char* p = reinterpret_cast<const char*>(&value);
        out.append(p, sizeof(T));
    }
    template <class T>
    void putArray(const std::vector<T>& values) {
        put(uint64_t(values.size()));
        if (!values.empty())
            out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    }
    void putString(const std::string& text) {
        put(uint64_t(text.size()));
        out.append(text);
    }
    template <class T>
    void putElements(const std::vector<LayerElement<T>>& elements) {
        put(uint64_t(elements.size()));
        for (const LayerElement<T>& e : elements) {
            put(uint8_t(e.mapping));
            put(uint8_t(e.reference));
            putArray(e.direct);
            putArray(e.index);
        }
    }
    std::string out;
};

class Reader {
public:
    Reader(const char* data, size_t size) : at_(data), left_(size) {}

    template <class T>
    bool get(T& value) {
        static_assert(std::is_trivially_copyable<T>::value, "plain values only");
        if (left_ < sizeof(T))
            return false;
        std::memcpy(&value, at_, sizeof(T));
        at_ += sizeof(T);
        left_ -= sizeof(T);
        return true;
    }
    bool getFlag(bool& flag) {
        uint8_t b = 0;
        if (!get(b) || b > 1)
            return false;
        flag = b == 1;
        return true;
    }
    // A count of items of at least itemBytes each, checked against the bytes left.
    bool getCount(uint64_t& count, size_t itemBytes) { return get(count) && count <= left_ / itemBytes; }
    template <class T>
    bool getArray(std::vector<T>& values) {
        uint64_t n = 0;
        if (!getCount(n, sizeof(T)))
            return false;
        values.resize(size_t(n));
        if (n)
            std::memcpy(values.data(), at_, size_t(n) * sizeof(T));
        at_ += size_t(n) * sizeof(T);
        left_ -= size_t(n) * sizeof(T);
        return true;
    }
    bool getString(std::string& text) {
        uint64_t n = 0;
        if (!getCount(n, 1))
            return false;
        text.assign(at_, size_t(n));
        at_ += n;
        left_ -= size_t(n);
        return true;
    }
    template <class T>
    bool getElements(std::vector<LayerElement<T>>& elements) {
        // Mapping, reference and two empty arrays.
        constexpr size_t kLeastElementBytes = 2 + 2 * sizeof(uint64_t);
        uint64_t n = 0;
        if (!getCount(n, kLeastElementBytes))
            return false;
        elements.resize(size_t(n));
        for (LayerElement<T>& e : elements) {
            uint8_t mapping = 0, reference = 0;
            if (!get(mapping) || mapping > uint8_t(Mapping::AllSame) || !get(reference) ||
                reference > uint8_t(Reference::IndexToDirect))
                return false;
            e.mapping = Mapping(mapping);
            e.reference = Reference(reference);
            if (!getArray(e.direct) || !getArray(e.index))
                return false;
        }
        return true;
    }
    size_t left() const { return left_; }

private:
    const char* at_;
    size_t left_;
};

void putMesh(Writer& w, const Mesh& mesh) {
    w.putArray(mesh.controlPoints);
    w.putArray(mesh.polygonSizes);
    w.putArray(mesh.polygonVertices);
    w.putElements(mesh.colours);
    w.putElements(mesh.uvs);
    w.putElements(mesh.materials);
}

bool getMesh(Reader& r, Mesh& mesh) {
    return r.getArray(mesh.controlPoints) && r.getArray(mesh.polygonSizes) &&
           r.getArray(mesh.polygonVertices) && r.getElements(mesh.colours) && r.getElements(mesh.uvs) &&
           r.getElements(mesh.materials);
}

bool getScene(Reader& r, Reply& reply) {
    // A name, the transform and the mesh flag.
    constexpr size_t kLeastNodeBytes = sizeof(uint64_t) + sizeof(matrix4d) + 1;
    uint64_t n = 0;
    if (!r.getFlag(reply.from3ds) || !r.getCount(n, kLeastNodeBytes))
        return false;
    reply.scene.nodes.resize(size_t(n));
    for (Node& node : reply.scene.nodes) {
        bool hasMesh = false;
        if (!r.getString(node.name) || !r.get(node.globalTransform) || !r.getFlag(hasMesh))
            return false;
        if (!hasMesh)
            continue;
        node.mesh = std::make_shared<Mesh>();
        if (!getMesh(r, *node.mesh))
            return false;
    }
    return true;
}

std::string framed(std::string payload) {
    std::string out(kMagic, sizeof(kMagic));
    const uint64_t size = payload.size();
    out.append(reinterpret_cast<const char*>(&size), sizeof(size));
    return out + payload;
}

}  // namespace assimp_reply_detail

static_assert(sizeof(vector3d) == 3 * sizeof(double) && sizeof(matrix4d) == 16 * sizeof(double),
              "points and transforms travel as packed doubles");

std::string encodeSceneReply(const Scene& scene, bool from3ds) {
    assimp_reply_detail::Writer w;
    w.put(assimp_reply_detail::kSceneKind);
    w.put(uint8_t(from3ds));
    w.put(uint64_t(scene.nodes.size()));
    for (const Node& node : scene.nodes) {
        w.putString(node.name);
        w.put(node.globalTransform);
        w.put(uint8_t(node.mesh != nullptr));
        if (node.mesh)
            assimp_reply_detail::putMesh(w, *node.mesh);
    }
    return assimp_reply_detail::framed(std::move(w.out));
}

std::string encodeErrorReply(const std::string& error) {
    assimp_reply_detail::Writer w;
    w.put(assimp_reply_detail::kErrorKind);
    w.putString(error);
    return assimp_reply_detail::framed(std::move(w.out));
}

bool replyPayloadSize(const char* data, size_t size, uint64_t& payload) {
    if (size < kReplyHeaderBytes ||
        std::memcmp(data, assimp_reply_detail::kMagic, sizeof(assimp_reply_detail::kMagic)) != 0)
        return false;
    std::memcpy(&payload, data + sizeof(assimp_reply_detail::kMagic), sizeof(payload));
    return true;
}

bool decodeReply(const char* data, size_t size, Reply& reply) {
    uint64_t payload = 0;
    if (!replyPayloadSize(data, size, payload) || payload != size - kReplyHeaderBytes)
        return false;
    assimp_reply_detail::Reader r(data + kReplyHeaderBytes, size - kReplyHeaderBytes);
    uint8_t kind = 0;
    if (!r.get(kind))
        return false;
    reply = Reply();
    bool read = false;
    if (kind == assimp_reply_detail::kSceneKind) {
        reply.imported = true;
        read = assimp_reply_detail::getScene(r, reply);
    } else if (kind == assimp_reply_detail::kErrorKind) {
        read = r.getString(reply.error);
    }
    return read && r.left() == 0;
}

}  // namespace fbx_import
