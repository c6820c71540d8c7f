#include "document/products/mesh_ply.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <locale>
#include <map>
#include <sstream>

#include "document/images/image_files.h"
#include "document/products/archive_entries.h"
#include "document/tie_points/world_transform.h"
#include "foundation/number_format.h"
#include "foundation/ply_header.h"
#include "foundation/progress.h"
#include "foundation/utf8.h"

// ---- Welding ----

namespace {

// A key whose unsigned order is the order of positions: numbers by value (-0 and +0 share one),
// NaN after every number and equal to itself (every NaN shares the largest key), so the order
// stays strict and weak.
uint32_t orderKey(float value) {
    if (std::isnan(value))
        return UINT32_MAX;
    if (value == 0.0f)
        value = 0.0f;
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return (bits & 0x80000000u) ? ~bits : bits | 0x80000000u;
}

template <size_t N>
bool samePosition(const float (&a)[N], const float (&b)[N]) {
    for (size_t k = 0; k < N; ++k)
        if (!(a[k] == b[k]))  // NaN is never the same
            return false;
    return true;
}

int32_t* corners(MeshFace& face) {
    return face.vertices;
}
int32_t* corners(MeshTexFace& face) {
    return face.texVertices;
}

// The records a weld goes through between two calls of its work point.
constexpr size_t kWeldSpan = 1 << 16;

template <class Record, class Face, size_t N, class Position>
void weld(std::vector<Record>& records, std::vector<Face>& faces, Position position,
          const std::function<void()>& point = {}) {
    const auto passing = [&point](size_t i) {
        if (point && i % kWeldSpan == kWeldSpan - 1)
            point();
    };
    const size_t n = records.size();
    if (n == 0 || faces.empty())
        return;
    // The keys are sorted beside their indices rather than the indices through the records: no
    // gather from the records and no NaN tests per comparison.
    struct Keyed {
        uint32_t key[N];
        uint32_t index;
    };
    std::vector<Keyed> order(n);
    for (size_t i = 0; i < n; ++i) {
        passing(i);
        float p[N];
        position(records[i], p);
        for (size_t k = 0; k < N; ++k)
            order[i].key[k] = orderKey(p[k]);
        order[i].index = static_cast<uint32_t>(i);
    }
    // The index breaks ties (-0 and +0, NaN), so the order is one and the same however the sort
    // is split. With a work point it is sorted in spans, then merged in pairs, the point passed
    // after each, since one sort of millions of corners takes most of a second; without one, at
    // once, a little faster.
    const auto before = [](const Keyed& a, const Keyed& b) {
        for (size_t k = 0; k < N; ++k)
            if (a.key[k] != b.key[k])
                return a.key[k] < b.key[k];
        return a.index < b.index;
    };
    const auto pass = [&point] {
        if (point)
            point();
    };
    if (!point)
        std::sort(order.begin(), order.end(), before);
    for (size_t begin = 0; point && begin < n; begin += kWeldSpan) {
        std::sort(order.begin() + static_cast<std::ptrdiff_t>(begin),
                  order.begin() + static_cast<std::ptrdiff_t>(std::min(n, begin + kWeldSpan)), before);
        pass();
    }
    for (size_t width = kWeldSpan; point && width < n; width *= 2)
        for (size_t begin = 0; begin + width < n; begin += 2 * width) {
            std::inplace_merge(order.begin() + static_cast<std::ptrdiff_t>(begin),
                               order.begin() + static_cast<std::ptrdiff_t>(begin + width),
                               order.begin() + static_cast<std::ptrdiff_t>(std::min(n, begin + 2 * width)),
                               before);
            pass();
        }
    // Sorted records; each old index maps to the last kept record of its position.
    std::vector<Record> sorted;
    sorted.reserve(n);
    std::vector<int32_t> map(n);
    float previous[N] = {};
    for (size_t i = 0; i < n; ++i) {
        passing(i);
        float p[N];
        position(records[order[i].index], p);
        if (sorted.empty() || !samePosition(p, previous))
            sorted.push_back(records[order[i].index]);
        std::copy(p, p + N, previous);
        map[order[i].index] = static_cast<int32_t>(sorted.size() - 1);
    }
    for (Face& face : faces)
        for (int k = 0; k < 3; ++k) {
            int32_t& index = corners(face)[k];
            if (static_cast<uint32_t>(index) < n)
                index = map[static_cast<size_t>(index)];
        }
    records.swap(sorted);
}

}  // namespace

void weldVertices(std::vector<MeshVertex>& vertices, std::vector<MeshFace>& faces) {
    weld<MeshVertex, MeshFace, 3>(vertices, faces, [](const MeshVertex& v, float* p) {
        p[0] = v.x;
        p[1] = v.y;
        p[2] = v.z;
    });
}

void weldTexVertices(std::vector<MeshTexVertex>& texVertices, std::vector<MeshTexFace>& texFaces) {
    weld<MeshTexVertex, MeshTexFace, 2>(texVertices, texFaces, [](const MeshTexVertex& v, float* p) {
        p[0] = v.u;
        p[1] = v.v;
    });
}

bool keepTexMeshAsStored(MeshModel& model, const std::function<void()>& point) {
    TexMesh stored;
    if (!texMeshAsStored(model, stored, point))
        return false;
    model.texMesh().texVertices.swap(stored.texVertices);
    model.texMesh().texFaces.swap(stored.texFaces);
    return true;
}

bool texMeshAsStored(const MeshModel& model, TexMesh& stored, const std::function<void()>& point) {
    const Mesh& mesh = model.mesh();
    const TexMesh& tex = model.texMesh();
    if (mesh.vertices.empty() || mesh.faces.empty() || tex.texFaces.size() != mesh.faces.size())
        return false;
    std::vector<MeshTexVertex> corners;
    corners.reserve(3 * tex.texFaces.size());
    std::vector<MeshTexFace> faces = tex.texFaces;
    for (std::size_t f = 0; f < faces.size(); ++f)
        for (int k = 0; k < 3; ++k) {
            if (point && k == 0 && f % kWeldSpan == kWeldSpan - 1)
                point();
            const uint32_t index = static_cast<uint32_t>(faces[f].texVertices[k]);
            corners.push_back(index < tex.texVertices.size() ? tex.texVertices[index] : MeshTexVertex{});
            faces[f].texVertices[k] = static_cast<int32_t>(3 * f + static_cast<std::size_t>(k));
        }
    weld<MeshTexVertex, MeshTexFace, 2>(
        corners, faces,
        [](const MeshTexVertex& v, float* p) {
            p[0] = v.u;
            p[1] = v.v;
        },
        point);
    if (corners.size() == tex.texVertices.size())
        return false;
    stored.texVertices.swap(corners);
    stored.texFaces.swap(faces);
    return true;
}

// ---- Reading ----

bool MeshReaderPLY::readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) {
    utf8::ifstream in(path.c_str(), std::ios_base::in | std::ios_base::binary);
    invalidVertexIndices = 0;
    error.clear();
    if (!in) {
        error = "the file cannot be opened";
        return false;
    }
    return parse(model, in, progress, transform, &invalidVertexIndices, &error);
}

bool MeshReaderPLY::readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                                ProgressCallback* progress) {
    std::istream* in = zip.openEntry(name);
    invalidVertexIndices = 0;
    error.clear();
    if (!in || !*in) {
        error = "the entry cannot be opened";
        return false;
    }
    return parse(model, *in, progress, transform, &invalidVertexIndices, &error);
}

namespace {

// Binary little-endian records are laid out in memory as this host reads them.
constexpr bool kLittleEndianHost = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__;

// A face's corner list: ours writes "vertex_indices", the format's own description and other
// writers (assimp among them) "vertex_index".
bool isCornerList(const std::string& name) {
    return name == "vertex_indices" || name == "vertex_index";
}

struct UvOfVertex {
    int32_t page;
    float u, v;
};

// The state of one read.
struct PlyMeshRead {
    PlyHeader& ply;
    MeshModel& model;
    ProgressCallback* progress;
    uint64_t vertexCount;
    uint64_t total;
    const WorldTransform* transform = nullptr;  // file coordinates are output coordinates when set
    uint64_t items = 0;
    bool vertexUv = false;
    bool faceUv = false;
    bool colours = false;
    std::vector<UvOfVertex> vertexTexture;
    std::vector<UvOfVertex> cornerTexture;

    PlyMeshRead(PlyHeader& header, MeshModel& target, ProgressCallback* callback, uint64_t vertices,
                uint64_t all)
        : ply(header), model(target), progress(callback), vertexCount(vertices), total(all) {}

    void tick() {
        ++items;
        if (progress && items % 100 == 0)
            progress->progress(100.0 * double(items) / double(total));
    }

    // Roles of the vertex properties; the last of several names of one role wins.
    enum Role { X, Y, Z, U, V, Red, Green, Blue, Page, Other };
    static Role roleOf(const std::string& name) {
        static const std::pair<const char*, Role> names[] = {{"x", X},
                                                             {"y", Y},
                                                             {"z", Z},
                                                             {"u", U},
                                                             {"s", U},
                                                             {"texture_u", U},
                                                             {"texture_s", U},
                                                             {"v", V},
                                                             {"t", V},
                                                             {"texture_v", V},
                                                             {"texture_t", V},
                                                             {"red", Red},
                                                             {"green", Green},
                                                             {"blue", Blue},
                                                             {"texnumber", Page},
                                                             {"diffuse_red", Red},
                                                             {"diffuse_green", Green},
                                                             {"diffuse_blue", Blue}};
        for (const auto& entry : names)
            if (name == entry.first)
                return entry.second;
        return Other;
    }

    // One vertex read; false, with the fault, for a coordinate that is not a finite number.
    bool takeVertex(int32_t item, int32_t count, double* xyz, const uint8_t* rgb, const UvOfVertex& uv) {
        // NaN and infinity are no place: a value the file does not hold would be drawn.
        if (!std::isfinite(static_cast<float>(xyz[0])) || !std::isfinite(static_cast<float>(xyz[1])) ||
            !std::isfinite(static_cast<float>(xyz[2])) || !std::isfinite(uv.u) || !std::isfinite(uv.v)) {
            fault = itemPlace("vertex", item, count) + ": a coordinate is not a finite number";
            return false;
        }
        // An earlier, longer vertex element must not grow the array past the last one's count.
        if (static_cast<uint64_t>(item) >= vertexCount)
            return true;
        std::vector<MeshVertex>& vertices = model.mesh().vertices;
        MeshVertex v;
        if (transform) {
            const vector3d internal = transform->toInternal({xyz[0], xyz[1], xyz[2]});
            xyz[0] = internal.x, xyz[1] = internal.y, xyz[2] = internal.z;
            if (!std::isfinite(static_cast<float>(xyz[0])) || !std::isfinite(static_cast<float>(xyz[1])) ||
                !std::isfinite(static_cast<float>(xyz[2]))) {
                fault = itemPlace("vertex", item, count) + ": the position lies beyond the float range";
                return false;
            }
        }
        v.x = static_cast<float>(xyz[0]);
        v.y = static_cast<float>(xyz[1]);
        v.z = static_cast<float>(xyz[2]);
        if (colours) {
            v.red = rgb[0];
            v.green = rgb[1];
            v.blue = rgb[2];
        }
        const size_t at = static_cast<size_t>(item);
        if (at < vertices.size()) {
            vertices[at] = v;
            if (at < vertexTexture.size())
                vertexTexture[at] = uv;
        } else {
            vertices.push_back(v);
            vertexTexture.push_back(uv);
        }
        return true;
    }

    // A binary little-endian vertex of scalars whose roles are the position in float or double
    // and colours in uchar, the rest skipped, is a record of fixed layout: read from the buffer
    // in place, not value by value, to the same vertices and faults.
    struct VertexLayout {
        size_t stride = 0;
        int64_t position[3] = {-1, -1, -1};
        bool doubles[3] = {false, false, false};
        int64_t colour[3] = {-1, -1, -1};
    } layout;

    bool bulkVertices(const PlyElement& element, const std::vector<Role>& roles,
                      const std::vector<const PlyProperty*>& last) {
        if (!kLittleEndianHost || ply.format() != PlyBinaryLittleEndian)
            return false;
        VertexLayout l;
        for (size_t i = 0; i < element.properties.size(); ++i) {
            const PlyProperty& p = element.properties[i];
            const size_t size = plyValueSize(p.valueType);
            if (p.isList || size == 0)
                return false;
            const Role role = roles[i] != Other && last[roles[i]] == &p ? roles[i] : Other;
            if (role <= Z) {
                if (p.valueType != PlyFloat32 && p.valueType != PlyFloat64)
                    return false;
                l.position[role] = static_cast<int64_t>(l.stride);
                l.doubles[role] = p.valueType == PlyFloat64;
            } else if (role >= Red && role <= Blue) {
                if (p.valueType != PlyUInt8)
                    return false;
                l.colour[role - Red] = static_cast<int64_t>(l.stride);
            } else if (role != Other) {
                return false;
            }
            l.stride += size;
        }
        layout = l;
        return l.stride > 0;
    }

    bool readBulkVertices(const PlyElement& element) {
        const VertexLayout& l = layout;
        const UvOfVertex uv{0, 0, 0};
        int32_t item = 0;
        while (item < element.count) {
            size_t available = 0;
            const char* bytes = ply.peekBytes(l.stride, available);
            if (available < l.stride)
                return false;  // the body ends inside or before the item
            const size_t n = std::min(available / l.stride, static_cast<size_t>(element.count - item));
            for (size_t j = 0; j < n; ++j, ++item) {
                const char* record = bytes + j * l.stride;
                double xyz[3] = {0, 0, 0};
                uint8_t rgb[3] = {0, 0, 0};
                for (int a = 0; a < 3; ++a) {
                    if (l.position[a] >= 0) {
                        if (l.doubles[a]) {
                            std::memcpy(&xyz[a], record + l.position[a], sizeof(double));
                        } else {
                            float value;
                            std::memcpy(&value, record + l.position[a], sizeof value);
                            xyz[a] = value;
                        }
                    }
                    if (l.colour[a] >= 0)
                        rgb[a] = static_cast<uint8_t>(record[l.colour[a]]);
                }
                tick();
                if (!takeVertex(item, element.count, xyz, rgb, uv))
                    return false;
            }
            ply.skipBytes(n * l.stride);
        }
        return true;
    }

    // Each element reader: false when the body ends before all its items are read.
    bool readVertices(const PlyElement& element) {
        std::vector<Role> roles;
        std::vector<const PlyProperty*> last(Other, nullptr);
        for (const PlyProperty& p : element.properties) {
            roles.push_back(roleOf(p.name));
            if (roles.back() != Other)
                last[roles.back()] = &p;
        }
        vertexUv = last[U] && last[V];
        colours = last[Red] && last[Green] && last[Blue];
        if (bulkVertices(element, roles, last))
            return readBulkVertices(element);
        int32_t item = 0;
        for (; item < element.count && !ply.exhausted(); ++item) {
            ply.clearTruncated();
            double xyz[3] = {0, 0, 0};
            uint8_t rgb[3] = {0, 0, 0};
            UvOfVertex uv{0, 0, 0};
            for (size_t i = 0; i < element.properties.size(); ++i) {
                const PlyProperty& p = element.properties[i];
                const Role role = roles[i] != Other && last[roles[i]] == &p ? roles[i] : Other;
                if (role <= Z)
                    xyz[role] = ply.readPropertyDouble(p);
                else if (role == U || role == V)
                    (role == U ? uv.u : uv.v) = ply.readPropertyFloat(p);
                else if (role >= Red && role <= Blue)
                    rgb[role - Red] = ply.readPropertyUChar(p);
                else if (role == Page)
                    uv.page = ply.readPropertyInt(p);
                else
                    ply.skipProperty(p);
            }
            if (ply.truncated())
                return false;
            tick();
            if (!takeVertex(item, element.count, xyz, rgb, uv))
                return false;
        }
        return item == element.count;
    }

    // Why a face is none the body can hold ("line 9: ..." in text, "face 3 of 4: ..." in binary);
    // empty while every face read is a polygon.
    std::string fault;

    // Where an item stands, as a fault names it.
    std::string itemPlace(const char* noun, int32_t item, int32_t count) const {
        return ply.format() == PlyAscii
                   ? "line " + std::to_string(ply.lineNumber())
                   : std::string(noun) + " " + std::to_string(item + 1) + " of " + std::to_string(count);
    }

    // False, with the fault, for a face of fewer than 3 corners or with other than two texture
    // coordinates a corner: the file lies about it, as a short line would.
    bool addPolygon(const std::vector<int32_t>& indices, const std::vector<float>& texcoord, int32_t page,
                    int32_t item, int32_t count) {
        const size_t n = indices.size();
        std::string why;
        if (n < 3)
            why = "a face of " + std::to_string(n) + " corners is no polygon";
        else if (faceUv && texcoord.size() != 2 * n)
            why = "a face of " + std::to_string(n) + " corners holds " + std::to_string(texcoord.size()) +
                  " texture coordinates, not " + std::to_string(2 * n);
        else if (!std::all_of(texcoord.begin(), texcoord.end(), [](float t) { return std::isfinite(t); }))
            why = "a texture coordinate is not a finite number";
        if (!why.empty()) {
            fault = itemPlace("face", item, count) + ": " + why;
            return false;
        }
        for (size_t k = 0; k + 2 < n; ++k) {
            MeshFace face;
            face.vertices[0] = indices[0];
            face.vertices[1] = indices[k + 1];
            face.vertices[2] = indices[k + 2];
            model.mesh().faces.push_back(face);
            if (faceUv) {
                cornerTexture.push_back({page, texcoord[0], texcoord[1]});
                cornerTexture.push_back({page, texcoord[2 * k + 2], texcoord[2 * k + 3]});
                cornerTexture.push_back({page, texcoord[2 * k + 4], texcoord[2 * k + 5]});
            }
        }
        return true;
    }

    bool readFaces(const PlyElement& element) {
        const PlyProperty* indicesProperty = nullptr;
        const PlyProperty* texcoordProperty = nullptr;
        const PlyProperty* pageProperty = nullptr;
        for (const PlyProperty& p : element.properties) {
            if (isCornerList(p.name))
                indicesProperty = &p;
            else if (p.name == "texcoord")
                texcoordProperty = &p;
            else if (p.name == "texnumber")
                pageProperty = &p;
        }
        faceUv = texcoordProperty != nullptr;
        if (kLittleEndianHost && ply.format() == PlyBinaryLittleEndian && element.properties.size() == 1 &&
            indicesProperty && indicesProperty->isList &&
            (indicesProperty->countType == PlyUInt8 || indicesProperty->countType == PlyInt8) &&
            (indicesProperty->valueType == PlyInt32 || indicesProperty->valueType == PlyUInt32))
            return readBulkFaces(element, indicesProperty->countType == PlyInt8);
        std::vector<int32_t> indices;
        std::vector<float> texcoord;
        int32_t item = 0;
        for (; item < element.count && !ply.exhausted(); ++item) {
            ply.clearTruncated();
            indices.clear();
            texcoord.clear();
            int32_t page = 0;
            for (const PlyProperty& p : element.properties) {
                if (&p == indicesProperty)
                    ply.readList(p, indices);
                else if (&p == texcoordProperty)
                    ply.readList(p, texcoord);
                else if (&p == pageProperty)
                    page = ply.readPropertyInt(p);
                else
                    ply.skipProperty(p);
            }
            if (ply.truncated())
                return false;
            tick();
            if (!addPolygon(indices, texcoord, page, item, element.count))
                return false;
        }
        return item == element.count;
    }

    // Binary little-endian faces of nothing but a corner list, counted in a byte, of 32-bit
    // integers: read from the buffer in place, triangles without a list, to the same faces and
    // faults as value by value.
    bool readBulkFaces(const PlyElement& element, bool signedCount) {
        // Enough for the longest item: a count of 255 and its corners.
        constexpr size_t kLongest = 1 + 255 * 4;
        std::vector<int32_t> indices;
        const std::vector<float> noTexcoord;
        std::vector<MeshFace>& faces = model.mesh().faces;
        int32_t item = 0;
        while (item < element.count) {
            size_t available = 0;
            const char* bytes = ply.peekBytes(kLongest, available);
            size_t at = 0;
            while (item < element.count && at < available) {
                const int32_t n = signedCount ? std::max<int32_t>(0, static_cast<int8_t>(bytes[at]))
                                              : static_cast<uint8_t>(bytes[at]);
                const size_t size = 1 + 4 * static_cast<size_t>(n);
                if (size > available - at)
                    break;
                const char* corners = bytes + at + 1;
                at += size;
                tick();
                if (n == 3) {
                    MeshFace face;
                    std::memcpy(face.vertices, corners, 3 * sizeof(int32_t));
                    faces.push_back(face);
                } else {
                    indices.resize(static_cast<size_t>(n));
                    if (n > 0)
                        std::memcpy(indices.data(), corners, indices.size() * sizeof(int32_t));
                    if (!addPolygon(indices, noTexcoord, 0, item, element.count))
                        return false;
                }
                ++item;
            }
            ply.skipBytes(at);
            if (at == 0)
                return false;  // the body ends inside or before the item
        }
        return true;
    }

    bool skipElement(const PlyElement& element) {
        ply.clearTruncated();
        int32_t item = 0;
        for (; item < element.count && !ply.exhausted(); ++item)
            for (const PlyProperty& p : element.properties)
                ply.skipProperty(p);
        return item == element.count && !ply.truncated();
    }

    // Texture faces from the per-vertex or per-corner coordinates, then the welds.
    void buildTextureMesh() {
        Mesh& mesh = model.mesh();
        TexMesh& tex = model.texMesh();
        if (vertexUv) {
            tex.texFaces.clear();
            for (const MeshFace& face : mesh.faces) {
                MeshTexFace t;
                std::copy(face.vertices, face.vertices + 3, t.texVertices);
                const uint32_t first = static_cast<uint32_t>(face.vertices[0]);
                t.page = first < vertexTexture.size() ? vertexTexture[first].page : 0;
                tex.texFaces.push_back(t);
            }
            tex.texVertices.clear();
            for (const UvOfVertex& uv : vertexTexture)
                tex.texVertices.push_back({uv.u, uv.v});
            weldVertices(mesh.vertices, mesh.faces);
        }
        // Corners come with every face only when all faces had them (a file may repeat "face").
        if (faceUv && cornerTexture.size() == 3 * mesh.faces.size()) {
            tex.texFaces.clear();
            tex.texVertices.clear();
            for (size_t f = 0; f < mesh.faces.size(); ++f) {
                MeshTexFace t;
                for (int k = 0; k < 3; ++k)
                    t.texVertices[k] = static_cast<int32_t>(3 * f + k);
                t.page = cornerTexture[3 * f].page;
                tex.texFaces.push_back(t);
            }
            for (const UvOfVertex& uv : cornerTexture)
                tex.texVertices.push_back({uv.u, uv.v});
            weldTexVertices(tex.texVertices, tex.texFaces);
        }
    }
};

}  // namespace

namespace {

// Why not every item of the body can be read as the header declares it: a count not given as a
// plain decimal or a property of a type of unknown size (a value of unknown type reads nothing,
// so the items after it would be read from the wrong bytes). Empty when all can.
std::string unreadableBody(const PlyHeader& ply) {
    for (const PlyElement& element : ply.elements()) {
        if (!element.countExact)
            return "element " + element.name + ": the count is not a decimal of at most 2147483647";
        for (const PlyProperty& p : element.properties) {
            if (p.valueType == PlyUnknown || (p.isList && p.countType == PlyUnknown))
                return "element " + element.name + ": property " + p.name + " has a type of unknown size";
        }
    }
    return std::string();
}

// Whether the name is a known one with a single byte changed, put in or taken out: a damaged
// name, not a property of another program's.
bool oneByteFrom(const std::string& name, const std::string& known) {
    if (name.size() == known.size()) {
        size_t differ = 0;
        for (size_t i = 0; i < name.size(); ++i)
            differ += name[i] != known[i] ? 1 : 0;
        return differ == 1;
    }
    const std::string& longer = name.size() > known.size() ? name : known;
    const std::string& shorter = name.size() > known.size() ? known : name;
    if (longer.size() != shorter.size() + 1)
        return false;
    size_t i = 0;
    while (i < shorter.size() && shorter[i] == longer[i])
        ++i;
    return shorter.compare(i, std::string::npos, longer, i + 1, std::string::npos) == 0;
}

// The names the reader takes in an element of each kind, with those it needs: a vertex its x and
// y (a 2D file has no z), a face its corners.
struct KnownNames {
    std::vector<std::string> names;
    std::vector<std::string> needed;  // each, when absent, is refused if an unknown name stands in
};

const KnownNames& knownNames(const std::string& element) {
    static const KnownNames vertex{
        {"x",         "y",  "z",         "u",         "s",           "texture_u",     "texture_s",
         "v",         "t",  "texture_v", "texture_t", "red",         "green",         "blue",
         "texnumber", "nx", "ny",        "nz",        "diffuse_red", "diffuse_green", "diffuse_blue"},
        {"x", "y"}};
    static const KnownNames face{{"vertex_indices", "texcoord", "texnumber"}, {"vertex_indices"}};
    static const KnownNames other;
    return element == "vertex" ? vertex : element == "face" ? face : other;
}

// Why the header holds an unknown name where the model needs a known one: a property or element
// renamed by damage would otherwise be skipped, leaving coordinates at 0, the texture or the faces
// out. Names of other programs' data pass while nothing the model needs is missing.
std::string renamedNeed(const PlyHeader& ply) {
    bool hasVertex = false, hasFace = false;
    std::vector<std::string> unknownElements;
    for (const PlyElement& element : ply.elements()) {
        hasVertex |= element.name == "vertex";
        hasFace |= element.name == "face";
        if (element.name != "vertex" && element.name != "face")
            unknownElements.push_back(element.name);
        // A field more than a line holds is a name or type put in by damage, the real one after it.
        if (element.fields != 3)
            return "element " + element.name + ": its line holds " + std::to_string(element.fields) +
                   " fields, not 3";
        for (const PlyProperty& p : element.properties)
            if (p.fields != (p.isList ? 5u : 3u))
                return "element " + element.name + ": the line of property \"" + p.name + "\" holds " +
                       std::to_string(p.fields) + " fields, not " + (p.isList ? "5" : "3");
        const KnownNames& known = knownNames(element.name);
        if (known.names.empty() || element.count == 0)
            continue;
        std::vector<std::string> seen, unknown;
        for (const PlyProperty& p : element.properties) {
            const std::string name =
                element.name == "face" && isCornerList(p.name) ? "vertex_indices" : p.name;
            const bool isKnown = std::find(known.names.begin(), known.names.end(), name) != known.names.end();
            if (isKnown && std::find(seen.begin(), seen.end(), name) != seen.end())
                return "element " + element.name + ": property " + name +
                       (name == p.name ? " is declared twice" : " is declared twice, once as " + p.name);
            (isKnown ? seen : unknown).push_back(name);
        }
        const auto has = [&seen](const std::string& name) {
            return std::find(seen.begin(), seen.end(), name) != seen.end();
        };
        for (const std::string& name : unknown) {
            for (const std::string& need : known.needed)
                if (!has(need))
                    return "element " + element.name + ": property \"" + name +
                           "\" is unknown where the needed property " + need + " is absent";
            for (const std::string& wanted : known.names)
                if ((wanted.size() >= 3 || wanted == "z") && !has(wanted) && oneByteFrom(name, wanted))
                    return "element " + element.name + ": property \"" + name +
                           "\" is unknown where property " + wanted + " is absent";
        }
        if (element.name == "vertex" && ((has("z") && !has("y")) || (has("y") && !has("x"))))
            return std::string("element vertex: property ") + (has("x") ? "y" : "x") +
                   " is absent before a later coordinate";
        // The property after y stands where z must be: an unknown one there is z renamed.
        if (element.name == "vertex" && has("x") && has("y") && !has("z"))
            for (size_t i = 0; i + 1 < element.properties.size(); ++i)
                if (element.properties[i].name == "y" &&
                    std::find(unknown.begin(), unknown.end(), element.properties[i + 1].name) !=
                        unknown.end())
                    return "element vertex: property \"" + element.properties[i + 1].name +
                           "\" is unknown where property z is absent";
        // Colours and vertex texture places come as whole groups: a part beside an unknown name is
        // a damaged name, and the model would lose its colours or texture.
        if (element.name == "vertex" && !unknown.empty()) {
            const std::vector<std::vector<std::string>> groups = {{"red", "green", "blue"},
                                                                  {"u", "s", "texture_u", "texture_s"},
                                                                  {"v", "t", "texture_v", "texture_t"}};
            const auto hasAny = [&has](const std::vector<std::string>& names) {
                return std::any_of(names.begin(), names.end(), has);
            };
            for (size_t g = 0; g < groups.size(); ++g) {
                const bool partial =
                    g == 0 ? hasAny(groups[0]) && !std::all_of(groups[0].begin(), groups[0].end(), has)
                           : hasAny(groups[g]) != hasAny(groups[3 - g]);
                if (!partial)
                    continue;
                const std::vector<std::string>& missing =
                    g == 0 || !hasAny(groups[g]) ? groups[g] : groups[3 - g];
                const std::string absent = *std::find_if(missing.begin(), missing.end(),
                                                         [&has](const std::string& n) { return !has(n); });
                return "element vertex: property \"" + unknown.front() + "\" is unknown where property " +
                       absent + " is absent";
            }
        }
        if (element.name == "face" && !has("texcoord"))
            for (const PlyProperty& p : element.properties)
                if (p.isList && !isCornerList(p.name))
                    return "element face: list property \"" + p.name +
                           "\" is unknown where property texcoord is absent";
    }
    for (const std::string& name : unknownElements) {
        if (!hasVertex)
            return "element \"" + name + "\" is unknown where the needed element vertex is absent";
        if (!hasFace && oneByteFrom(name, "face"))
            return "element \"" + name + "\" is unknown where element face is absent";
    }
    if (hasFace && !hasVertex)
        return "the file holds faces but no element vertex";
    return std::string();
}

// The face corners that name no vertex of the file.
uint64_t cornersPastVertices(const Mesh& mesh) {
    uint64_t past = 0;
    for (const MeshFace& face : mesh.faces)
        for (int32_t index : face.vertices)
            past += static_cast<uint32_t>(index) >= mesh.vertices.size() ? 1 : 0;
    return past;
}

bool refuse(std::string* error, const std::string& why) {
    if (error)
        *error = why;
    return false;
}

}  // namespace

bool MeshReaderPLY::parse(MeshModel& model, std::istream& in, ProgressCallback* progress,
                          const WorldTransform* transform, uint64_t* invalidVertexIndices,
                          std::string* error) {
    PlyHeader ply(in);
    if (!ply.read())
        return refuse(error, "the PLY header cannot be read");
    if (const std::string why = unreadableBody(ply); !why.empty())
        return refuse(error, why);
    if (const std::string why = renamedNeed(ply); !why.empty())
        return refuse(error, why);
    if (!ply.checkBody())
        return refuse(error, ply.error());
    // Read aside, so that a refused file leaves the model as it was.
    const std::shared_ptr<MeshModel> read = MeshModel::create();
    const PlyElement* vertices = ply.findElement("vertex");
    const PlyElement* faces = ply.findElement("face");
    const uint64_t vertexCount = vertices ? static_cast<uint64_t>(vertices->count) : 0;
    const uint64_t faceCount = faces ? static_cast<uint64_t>(faces->count) : 0;
    PlyMeshRead reader(ply, *read, progress, vertexCount, std::max<uint64_t>(1, vertexCount + faceCount));
    reader.transform = transform;
    for (const PlyElement& element : ply.elements()) {
        bool complete;
        if (element.name == "vertex")
            complete = reader.readVertices(element);
        else if (element.name == "face")
            complete = reader.readFaces(element);
        else
            complete = reader.skipElement(element);
        if (!complete && !reader.fault.empty())
            return refuse(error, reader.fault);
        if (!complete)
            return refuse(error, ply.error().empty() ? "the body ends before the items the header declares"
                                                     : ply.error());
    }
    if (!ply.endsAtLastItem())
        return refuse(error, ply.error());
    // A binary file is written by a program, so a corner past its vertices means damage (its
    // counts or bytes changed), not a slip to repair.
    if (const uint64_t past = cornersPastVertices(read->mesh()); past != 0 && ply.format() != PlyAscii)
        return refuse(error, std::to_string(past) + " face corners name vertices past the " +
                                 std::to_string(read->mesh().vertices.size()) + " the file holds");
    reader.buildTextureMesh();
    const uint64_t invalid = read->repairIndices();
    if (invalidVertexIndices)
        *invalidVertexIndices = invalid;
    model.clear();
    model.mesh() = std::move(read->mesh());
    model.texMesh() = std::move(read->texMesh());
    model.setHasColours(reader.colours);
    return true;
}

// ---- Writing ----

MeshWriterPLY::MeshWriterPLY() {
    colors = false;
    uv = false;
    binary = true;
    precision = 3;
}

namespace {

// The options of one write, decided from the writer and the model.
struct PlyMeshLayout {
    bool texcoords = false;
    bool pages = false;
    // With texture files: one TextureFile comment per page the model holds or a face uses, in page
    // order, a face's texnumber the place of its page among them. Pages are numbered as the model
    // numbers them, which need not run from 0 without a gap: counting up to the last would write a
    // line for every number below it.
    std::map<int64_t, int32_t> listed;
};

void writeHeader(std::ostream& out, const MeshModel& model, const MeshWriterPLY& w, const std::string& name,
                 const PlyMeshLayout& layout) {
    out << "ply\n" << (w.binary ? "format binary_little_endian 1.0\n" : "format ascii 1.0\n");
    for (const auto& entry : layout.listed) {
        out << "comment TextureFile";
        if (entry.first >= 0 && model.hasTexture(uint64_t(entry.first)))
            out << ' ' << fileNameOfPath(w.textureFileName(name, uint64_t(entry.first)));
        out << "\n";
    }
    const char* real = w.binary ? "float" : "double";
    out << "element vertex " << model.mesh().vertices.size() << "\n";
    for (const char* axis : {"x", "y", "z"})
        out << "property " << real << " " << axis << "\n";
    if (w.normals)
        for (const char* axis : {"nx", "ny", "nz"})
            out << "property " << real << " " << axis << "\n";
    if (w.colors)
        out << "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    out << "element face " << model.mesh().faces.size() << "\n";
    out << "property list uchar int vertex_indices\n";
    if (layout.texcoords)
        out << "property list uchar float texcoord\n";
    if (layout.pages)
        out << "property int texnumber\n";
    out << "end_header\n";
}

std::string fixed(double value, int32_t precision) {
    return formatFixed(value, precision);
}

// The position and normal of a vertex in output coordinates: the normal turned by the local frame
// at the vertex and made unit length (0 0 0 when shorter than 1e-20).
void vertexToOutput(const WorldTransform* transform, const MeshVertex& v, const vector3f* normal,
                    double position[3], double direction[3]) {
    vector3d p(v.x, v.y, v.z);
    vector3d n = normal ? vector3d((*normal).x, (*normal).y, (*normal).z) : vector3d();
    if (transform) {
        if (normal) {
            const matrix3d L = transform->localFrame(p);
            vector3d turned;
            for (int r = 0; r < 3; ++r)
                turned[r] = L(r, 0) * n.x + L(r, 1) * n.y + L(r, 2) * n.z;
            n = turned;
        }
        p = transform->toWorld(p);
    }
    const double length = std::sqrt(dot(n, n));
    for (int k = 0; k < 3; ++k) {
        position[k] = p[k];
        direction[k] = length < 1e-20 ? 0.0 : n[k] / length;
    }
}

void writeVertex(std::ostream& out, const MeshWriterPLY& w, const MeshVertex& v, const vector3f* normal) {
    double position[3], direction[3];
    vertexToOutput(w.transform, v, normal, position, direction);
    if (w.binary) {
        const float xyz[3] = {float(position[0]), float(position[1]), float(position[2])};
        out.write(reinterpret_cast<const char*>(xyz), sizeof xyz);
        if (normal) {
            const float n[3] = {float(direction[0]), float(direction[1]), float(direction[2])};
            out.write(reinterpret_cast<const char*>(n), sizeof n);
        }
        if (w.colors) {
            const uint8_t rgb[3] = {v.red, v.green, v.blue};
            out.write(reinterpret_cast<const char*>(rgb), sizeof rgb);
        }
        return;
    }
    const int32_t digits = outputPositionDecimals(w.precision, w.transform);
    out << fixed(position[0], digits) << ' ' << fixed(position[1], digits) << ' '
        << fixed(position[2], digits);
    if (normal)
        for (int k = 0; k < 3; ++k)
            out << ' ' << fixed(direction[k], w.precision);
    if (w.colors)
        out << ' ' << int(v.red) << ' ' << int(v.green) << ' ' << int(v.blue);
    out << '\n';
}
// uvs: the six texture coordinates of the corners, or null; page: written when not null.
void writeFace(std::ostream& out, const MeshWriterPLY& w, const MeshFace& face, const float* uvs,
               const int32_t* page) {
    if (w.binary) {
        const uint8_t three = 3;
        out.write(reinterpret_cast<const char*>(&three), 1);
        out.write(reinterpret_cast<const char*>(face.vertices), 3 * sizeof(int32_t));
        if (uvs) {
            const uint8_t six = 6;
            out.write(reinterpret_cast<const char*>(&six), 1);
            out.write(reinterpret_cast<const char*>(uvs), 6 * sizeof(float));
        }
        if (page)
            out.write(reinterpret_cast<const char*>(page), sizeof(int32_t));
        return;
    }
    out << "3 " << uint32_t(face.vertices[0]) << ' ' << uint32_t(face.vertices[1]) << ' '
        << uint32_t(face.vertices[2]);
    if (uvs) {
        out << " 6";
        for (int k = 0; k < 6; ++k)
            out << ' ' << fixed(uvs[k], w.precision);
    }
    if (page)
        out << ' ' << *page;
    out << '\n';
}

}  // namespace

bool MeshWriterPLY::writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) {
    if (!writeFileReplacing(path, [&](std::ostream& out) { return writePly(model, out, path, progress); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, path);
}

bool MeshWriterPLY::writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                                 ProgressCallback* progress) {
    std::ostream* entry = zip.beginEntry(name, true);
    if (!entry || !*entry || !writePly(model, *entry, name, progress))
        return false;
    return textureFormat == 0 || writeTexturePages(model, zip, name);
}

bool MeshWriterPLY::writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                               const std::string& name, ProgressCallback* progress) {
    // A name already in the map is refused before any work, like every page after it.
    if (files.count(name))
        return false;
    std::ostringstream out;
    if (!writePly(model, out, name, progress) || !files.emplace(name, out.str()).second)
        return false;
    return textureFormat == 0 || writeTexturePages(model, files, name);
}

bool MeshWriterPLY::writePly(const MeshModel& model, std::ostream& out, ProgressCallback* progress) {
    return writePly(model, out, std::string(), progress);
}

bool MeshWriterPLY::writePly(const MeshModel& model, std::ostream& out, const std::string& name,
                             ProgressCallback* progress) {
    const Mesh& mesh = model.mesh();
    const TexMesh& tex = model.texMesh();
    if (mesh.vertices.empty() || mesh.faces.empty())
        return false;
    PlyMeshLayout layout;
    layout.texcoords = uv && tex.texFaces.size() == mesh.faces.size();
    layout.pages = layout.texcoords && std::any_of(tex.texFaces.begin(), tex.texFaces.end(),
                                                   [](const MeshTexFace& t) { return t.page != 0; });
    if (textureFormat != 0 && !model.textures().empty()) {
        for (const auto& page : model.textures())
            layout.listed.emplace(int64_t(page.first), 0);
        if (layout.pages)
            for (const MeshTexFace& t : tex.texFaces)
                layout.listed.emplace(t.page, 0);
        int32_t place = 0;
        for (auto& entry : layout.listed)
            entry.second = place++;
    }
    const bool texcoords = layout.texcoords, pages = layout.pages;
    std::vector<vector3f> vertexNormals;
    if (normals)
        model.vertexNormals(vertexNormals);
    out.imbue(std::locale::classic());
    writeHeader(out, model, *this, name, layout);
    const uint64_t total = mesh.vertices.size() + mesh.faces.size();
    uint64_t done = 0;
    const auto tick = [&] {
        if (progress && ++done % 100 == 0)
            progress->progress(100.0 * double(done) / double(total));
    };
    for (size_t i = 0; i < mesh.vertices.size(); ++i) {
        writeVertex(out, *this, mesh.vertices[i], normals ? &vertexNormals[i] : nullptr);
        tick();
    }
    for (size_t f = 0; f < mesh.faces.size(); ++f) {
        float uvs[6] = {};
        if (texcoords)
            for (int k = 0; k < 3; ++k) {
                // A corner without a texture vertex is written at (0, 0), as keepTexMeshAsStored takes it.
                const uint32_t index = static_cast<uint32_t>(tex.texFaces[f].texVertices[k]);
                const MeshTexVertex t =
                    index < tex.texVertices.size() ? tex.texVertices[index] : MeshTexVertex{};
                uvs[2 * k] = t.u;
                uvs[2 * k + 1] = t.v;
            }
        int32_t page = pages ? tex.texFaces[f].page : 0;
        if (const auto listed = layout.listed.find(page); pages && listed != layout.listed.end())
            page = listed->second;
        writeFace(out, *this, mesh.faces[f], texcoords ? uvs : nullptr, pages ? &page : nullptr);
        tick();
    }
    // Flushed, so that a full disk or a refusing archive shows in the result.
    out.flush();
    return out.good();
}
