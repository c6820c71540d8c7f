/*
 * Turns an imported scene or an error message into one framed block of bytes and back again.
 * Encoding runs the same put functions twice through Writer, first without a sink to measure the
 * payload and then with one to send header and payload, so no whole copy is needed. Decoding
 * checks the header, then walks a Reader over the payload and stops at the first value that does
 * not fit. The put and get functions are pairs: a change in field order, width or type on one side
 * must be made on the other.
 */
#include "formats/mesh/assimp_scene_reply.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace fbx_import {

namespace assimp_reply_detail {

// Spelled out character by character so that sizeof gives exactly 8; a string literal would add a
// terminating zero and shift the payload size, which is read at offset 8.
constexpr char kMagic[8] = {'L', 'M', 'K', 'S', 'C', 'N', '1', '\n'};
constexpr uint8_t kSceneKind = 1, kErrorKind = 2;

// Writes through a sink, or only counts the bytes when it has none. Points, colours and UVs go as
// floats, which hold exactly what Assimp gives.
class Writer {
public:
    // A null sink gives a counting writer. The sink is held by pointer, so it must outlive the
    // writer.
    explicit Writer(const ReplySink* sink) : sink_(sink) {}

    void bytes(const void* data, size_t size) {
        size_ += size;
        // After the sink's first failure it is not called again, while the put functions run on to
        // their end unaware; only ok() tells. An empty vector, whose data() may be null, never
        // reaches the sink.
        if (sink_ && ok_ && size)
            ok_ = (*sink_)(static_cast<const char*>(data), size);
    }
    template <class T>
    void put(const T& value) {
        static_assert(std::is_trivially_copyable<T>::value, "plain values only");
        bytes(&value, sizeof(T));
    }
    void putInts(const std::vector<int32_t>& values) {
        // The cast fixes the count at eight bytes, since put writes as many bytes as its
        // argument's type has and getCount reads a uint64_t.
        put(uint64_t(values.size()));
        bytes(values.data(), values.size() * sizeof(int32_t));
    }
    // K doubles an item, as floats.
    template <size_t K, class Item>
    void putFloats(const std::vector<Item>& values) {
        put(uint64_t(values.size()));
        constexpr size_t kChunk = 4096;
        // The floats are gathered on the stack so that the sink gets blocks instead of single
        // numbers: 10000 points go out as blocks of 4096, 4096 and 1808 items, a full one holding
        // 4096 * 3 * 4 = 49152 bytes.
        float chunk[kChunk * K];
        for (size_t from = 0; from < values.size(); from += kChunk) {
            const size_t n = std::min(kChunk, values.size() - from);
            for (size_t i = 0; i < n; ++i)
                for (size_t k = 0; k < K; ++k)
                    chunk[i * K + k] = float(component(values[from + i], k));
            bytes(chunk, n * K * sizeof(float));
        }
    }
    void putString(const std::string& text) {
        put(uint64_t(text.size()));
        bytes(text.data(), text.size());
    }
    template <size_t K, class T>
    void putElements(const std::vector<LayerElement<T>>& elements) {
        put(uint64_t(elements.size()));
        for (const LayerElement<T>& e : elements) {
            put(uint8_t(e.mapping));
            put(uint8_t(e.reference));
            putDirect<K>(e.direct);
            putInts(e.index);
        }
    }
    uint64_t size() const { return size_; }
    bool ok() const { return ok_; }

private:
    static double component(const vector3d& p, size_t k) { return p[int(k)]; }
    template <size_t N>
    static double component(const std::array<double, N>& a, size_t k) {
        return a[k];
    }
    template <size_t K, class T>
    void putDirect(const std::vector<T>& direct) {
        putFloats<K>(direct);
    }
    // Overload resolution prefers this more specialised form for int32_t elements, so materials go
    // out as integers and their K of 1 has no effect.
    template <size_t K>
    void putDirect(const std::vector<int32_t>& direct) {
        putInts(direct);
    }

    const ReplySink* sink_;
    uint64_t size_ = 0;
    bool ok_ = true;
};

// Borrows the bytes and keeps left_ equal to the number of bytes from at_ to their end. Each read
// checks its size against left_ before touching memory, and a false return ends the decoding, as
// the position is then of no further use.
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
        // Refusing values above 1 keeps the encoding unique: a decoded flag encodes to the byte it
        // came from.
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
        // getCount divides the bytes left instead of multiplying the count, because a product can
        // wrap: 2^62 four-byte items would come to 0 bytes and pass. It also runs before resize,
        // so a false count cannot ask for more items than the reply could hold.
        if (!getCount(n, sizeof(T)))
            return false;
        values.resize(size_t(n));
        if (n)
            std::memcpy(values.data(), at_, size_t(n) * sizeof(T));
        at_ += size_t(n) * sizeof(T);
        left_ -= size_t(n) * sizeof(T);
        return true;
    }
    // K floats an item into doubles.
    template <size_t K, class Item>
    bool getFloats(std::vector<Item>& values) {
        uint64_t n = 0;
        if (!getCount(n, K * sizeof(float)))
            return false;
        values.resize(size_t(n));
        for (Item& item : values)
            for (size_t k = 0; k < K; ++k) {
                float f;
                std::memcpy(&f, at_, sizeof(f));
                at_ += sizeof(f);
                set(item, k, double(f));
            }
        // The loop moves at_ without checks of its own, since getCount already covered n * K
        // floats; left_ catches up here in one step.
        left_ -= size_t(n) * K * sizeof(float);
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
    bool getStrings(std::vector<std::string>& texts) {
        uint64_t n = 0;
        // Each string takes at least its own eight-byte size, which bounds how many can follow.
        if (!getCount(n, sizeof(uint64_t)))
            return false;
        texts.resize(size_t(n));
        for (std::string& text : texts)
            if (!getString(text))
                return false;
        return true;
    }
    template <size_t K, class T>
    bool getElements(std::vector<LayerElement<T>>& elements) {
        // Mapping, reference and two empty arrays.
        constexpr size_t kLeastElementBytes = 2 + 2 * sizeof(uint64_t);
        // With at least 18 bytes an element, 100 bytes left admit no more than 5 elements, however
        // large the stated count.
        uint64_t n = 0;
        if (!getCount(n, kLeastElementBytes))
            return false;
        elements.resize(size_t(n));
        for (LayerElement<T>& e : elements) {
            uint8_t mapping = 0, reference = 0;
            // The raw bytes are compared before the casts below, with AllSame and IndexToDirect
            // taken as the highest values; an enumerator added after either would be refused here
            // until the check is moved.
            if (!get(mapping) || mapping > uint8_t(Mapping::AllSame) || !get(reference) ||
                reference > uint8_t(Reference::IndexToDirect))
                return false;
            e.mapping = Mapping(mapping);
            e.reference = Reference(reference);
            if (!getDirect<K>(e.direct) || !getArray(e.index))
                return false;
        }
        return true;
    }
    size_t left() const { return left_; }

private:
    static void set(vector3d& p, size_t k, double v) { p[int(k)] = v; }
    template <size_t N>
    static void set(std::array<double, N>& a, size_t k, double v) {
        a[k] = v;
    }
    template <size_t K, class T>
    bool getDirect(std::vector<T>& direct) {
        return getFloats<K>(direct);
    }
    template <size_t K>
    bool getDirect(std::vector<int32_t>& direct) {
        return getArray(direct);
    }

    const char* at_;
    size_t left_;
};

void putMesh(Writer& w, const Mesh& mesh) {
    w.putFloats<3>(mesh.controlPoints);
    w.putInts(mesh.polygonSizes);
    w.putInts(mesh.polygonVertices);
    w.putElements<4>(mesh.colours);
    w.putElements<2>(mesh.uvs);
    w.putElements<1>(mesh.materials);
    w.put(uint64_t(mesh.textures.size()));
    for (const std::string& name : mesh.textures)
        w.putString(name);
}

bool getMesh(Reader& r, Mesh& mesh) {
    // The && chain reads strictly left to right, in the order putMesh writes, and ends at the
    // first failure.
    return r.getFloats<3>(mesh.controlPoints) && r.getArray(mesh.polygonSizes) &&
           r.getArray(mesh.polygonVertices) && r.getElements<4>(mesh.colours) && r.getElements<2>(mesh.uvs) &&
           r.getElements<1>(mesh.materials) && r.getStrings(mesh.textures);
}

void putScene(Writer& w, const Scene& scene, bool from3ds) {
    w.put(kSceneKind);
    w.put(uint8_t(from3ds));
    w.put(uint64_t(scene.nodes.size()));
    for (const Node& node : scene.nodes) {
        w.putString(node.name);
        w.put(node.globalTransform);
        w.put(uint8_t(node.mesh != nullptr));
        if (node.mesh)
            putMesh(w, *node.mesh);
    }
}

// The header and then the payload through the sink, the payload's size counted first.
template <class Put>
bool writeReply(const ReplySink& sink, const Put& put) {
    // The size stands ahead of the payload, so it must be known before the first payload byte
    // leaves. Both calls of put must produce the same bytes, or the stated size would be wrong and
    // decodeReply would refuse the reply.
    Writer counter(nullptr);
    put(counter);
    Writer w(&sink);
    w.bytes(kMagic, sizeof(kMagic));
    w.put(counter.size());
    put(w);
    return w.ok();
}

bool getScene(Reader& r, Reply& reply) {
    // A name, the transform and the mesh flag.
    constexpr size_t kLeastNodeBytes = sizeof(uint64_t) + sizeof(matrix4d) + 1;
    // The least node is 8 + 128 + 1 = 137 bytes, so 1000 bytes left admit at most 7 nodes.
    uint64_t n = 0;
    if (!r.getFlag(reply.from3ds) || !r.getCount(n, kLeastNodeBytes))
        return false;
    reply.scene.nodes.resize(size_t(n));
    for (Node& node : reply.scene.nodes) {
        bool hasMesh = false;
        if (!r.getString(node.name) || !r.get(node.globalTransform) || !r.getFlag(hasMesh))
            return false;
        // The node's mesh pointer stays null, which putScene turns back into a flag of 0.
        if (!hasMesh)
            continue;
        node.mesh = std::make_shared<Mesh>();
        if (!getMesh(r, *node.mesh))
            return false;
    }
    return true;
}

}  // namespace assimp_reply_detail

// putScene writes a transform as one raw block and getScene counts on its 128 bytes; padding
// inside the type would change the layout.
static_assert(sizeof(vector3d) == 3 * sizeof(double) && sizeof(matrix4d) == 16 * sizeof(double),
              "points and transforms travel as packed doubles");

bool writeSceneReply(const Scene& scene, bool from3ds, const ReplySink& sink) {
    return assimp_reply_detail::writeReply(
        sink, [&](assimp_reply_detail::Writer& w) { assimp_reply_detail::putScene(w, scene, from3ds); });
}

bool writeErrorReply(const std::string& error, const ReplySink& sink) {
    return assimp_reply_detail::writeReply(sink, [&](assimp_reply_detail::Writer& w) {
        w.put(assimp_reply_detail::kErrorKind);
        w.putString(error);
    });
}

namespace assimp_reply_detail {

// The sink keeps a reference to out, which must outlive it. It never reports failure, so the
// encode functions can ignore the result of the write.
ReplySink appendTo(std::string& out) {
    return [&out](const char* data, size_t size) {
        out.append(data, size);
        return true;
    };
}

}  // namespace assimp_reply_detail

std::string encodeSceneReply(const Scene& scene, bool from3ds) {
    std::string out;
    writeSceneReply(scene, from3ds, assimp_reply_detail::appendTo(out));
    return out;
}

std::string encodeErrorReply(const std::string& error) {
    std::string out;
    writeErrorReply(error, assimp_reply_detail::appendTo(out));
    return out;
}

bool replyPayloadSize(const char* data, size_t size, uint64_t& payload) {
    if (size < kReplyHeaderBytes ||
        std::memcmp(data, assimp_reply_detail::kMagic, sizeof(assimp_reply_detail::kMagic)) != 0)
        return false;
    // Copied with memcpy because data need not be aligned for a uint64_t. The size is only what
    // the header claims; decodeReply compares it with the bytes present.
    std::memcpy(&payload, data + sizeof(assimp_reply_detail::kMagic), sizeof(payload));
    return true;
}

bool decodeReply(const char* data, size_t size, Reply& reply) {
    uint64_t payload = 0;
    // replyPayloadSize runs first and refuses fewer than 16 bytes, so the subtraction cannot wrap
    // below zero.
    if (!replyPayloadSize(data, size, payload) || payload != size - kReplyHeaderBytes)
        return false;
    assimp_reply_detail::Reader r(data + kReplyHeaderBytes, size - kReplyHeaderBytes);
    uint8_t kind = 0;
    if (!r.get(kind))
        return false;
    // Clears what an earlier decode left, so a reply object can be reused: an error after a scene
    // does not keep the old nodes.
    reply = Reply();
    bool read = false;
    if (kind == assimp_reply_detail::kSceneKind) {
        reply.imported = true;
        read = assimp_reply_detail::getScene(r, reply);
    } else if (kind == assimp_reply_detail::kErrorKind) {
        read = r.getString(reply.error);
    }
    // An unknown kind leaves read false, and bytes remaining after a well-formed payload also
    // refuse the reply.
    return read && r.left() == 0;
}

}  // namespace fbx_import
