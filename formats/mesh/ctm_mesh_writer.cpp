#include "formats/mesh/ctm_mesh_writer.h"

#include <lzma.h>
#include <openctmpp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "document/products/archive_entries.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/scene_mesh_output.h"
#include "foundation/imageio/stream_util.h"
#include "foundation/utf8.h"

namespace ctm_mesh {

constexpr float kByteUnit = 0.003921569f;  // 1/255 in single precision

std::string texturePathBeside(const std::string& modelName, const std::string& storedName) {
    // A ".." anywhere means the file meant to leave the model's folder: nothing is looked up.
    size_t start = 0;
    while (start <= storedName.size()) {
        size_t end = storedName.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = storedName.size();
        if (storedName.compare(start, end - start, "..") == 0 && end - start == 2)
            return std::string();
        start = end + 1;
    }
    const size_t cut = storedName.find_last_of("/\\");
    const std::string base = cut == std::string::npos ? storedName : storedName.substr(cut + 1);
    if (base.empty() || base == "." || (base.size() >= 2 && base[1] == ':'))
        return std::string();
    const size_t slash = modelName.find_last_of("/\\");
    return slash == std::string::npos ? base : modelName.substr(0, slash + 1) + base;
}

bool staysInModelFolder(const std::string& path, const std::string& modelPath) {
    namespace fs = std::filesystem;
    std::error_code error;
    const size_t slash = modelPath.find_last_of('/');
    const fs::path folder =
        fs::canonical(slash == std::string::npos ? "." : modelPath.substr(0, slash + 1), error);
    if (error)
        return false;
    const fs::path file = fs::weakly_canonical(path, error);
    if (error)
        return false;
    const std::string inside = folder.string() + (folder.string().back() == '/' ? "" : "/");
    return file.string().size() > inside.size() && file.string().compare(0, inside.size(), inside) == 0;
}

// The output vertices: distinct (vertex, texture vertex) pairs in order of first use by the face
// corners, found through a chain per model vertex.
struct OutputVertices {
    std::vector<uint32_t> vertex, texVertex;  // per output vertex
    std::vector<CTMuint> indices;             // three per face

    OutputVertices(const Mesh& mesh, const TexMesh& tex, bool texcoords) {
        const size_t vertexCount = mesh.vertices.size();
        std::vector<int64_t> head(vertexCount, -1);
        std::vector<int64_t> next;
        indices.reserve(mesh.faces.size() * 3);
        for (size_t f = 0; f < mesh.faces.size(); ++f)
            for (int k = 0; k < 3; ++k) {
                const int32_t v = mesh.faces[f].vertices[k];
                if (v < 0 || size_t(v) >= vertexCount)
                    throw std::runtime_error("face index outside the vertices");
                const uint32_t t = texcoords ? uint32_t(tex.texFaces[f].texVertices[k]) : 0;
                if (texcoords && t >= tex.texVertices.size())
                    throw std::runtime_error("texture index outside the texture vertices");
                int64_t at = head[size_t(v)];
                while (at >= 0 && texVertex[size_t(at)] != t)
                    at = next[size_t(at)];
                if (at < 0) {
                    at = int64_t(vertex.size());
                    vertex.push_back(uint32_t(v));
                    texVertex.push_back(t);
                    next.push_back(head[size_t(v)]);
                    head[size_t(v)] = at;
                }
                indices.push_back(CTMuint(at));
            }
    }
};

CTMuint CTMCALL writeBytes(const void* bytes, CTMuint count, void* user) {
    // The library writes a few bytes per call: straight to the buffer, without a sentry each.
    std::ostream& out = *static_cast<std::ostream*>(user);
    if (!out)
        return 0;
    if (out.rdbuf()->sputn(static_cast<const char*>(bytes), std::streamsize(count)) !=
        std::streamsize(count)) {
        out.setstate(std::ios_base::badbit);
        return 0;
    }
    return count;
}

// The input of the library's reader. The library does not look at how many bytes arrive, so a
// short read is remembered to fail the read afterwards; the layout check before it makes every
// read the library asks for fit the stream, so none is short in practice.
struct ReadSource {
    std::istream& in;
    bool shortRead = false;
};

CTMuint CTMCALL readBytes(void* bytes, CTMuint count, void* user) {
    ReadSource& source = *static_cast<ReadSource*>(user);
    if (source.shortRead || source.in.bad()) {
        source.shortRead = true;
        std::memset(bytes, 0, count);
        return 0;
    }
    // As for writing: small reads straight from the buffer.
    const std::streamsize read = source.in.rdbuf()->sgetn(static_cast<char*>(bytes), std::streamsize(count));
    const CTMuint got = CTMuint(read > 0 ? read : 0);
    if (got < count) {
        source.shortRead = true;
        std::memset(static_cast<char*>(bytes) + got, 0, count - got);
    }
    return got;
}

constexpr uint32_t fourCC(const char (&tag)[5]) {
    return uint32_t(uint8_t(tag[0])) | uint32_t(uint8_t(tag[1])) << 8 | uint32_t(uint8_t(tag[2])) << 16 |
           uint32_t(uint8_t(tag[3])) << 24;
}

// LZMA codes a bit in no less than about 0.022 bits (11-bit probabilities), and its longest
// match of 273 bytes in 14 bits, so no stream expands more than about 7000 times; real arrays
// stay far below. A packed array claiming more than this many bytes per packed byte is forged.
constexpr uint64_t kMaxLzmaExpansion = 8192;

// Walks an OpenCTM stream as the library will read it, checking every count, length and size
// against the bytes left before the library allocates by it; throws std::runtime_error naming
// what does not fit.
class LayoutCheck {
public:
    LayoutCheck(std::istream& in, uint64_t size) : in_(in), left_(size) {}

    void run() {
        if (u32() != fourCC("OCTM"))
            fail("not an OpenCTM file");
        u32();  // the version, which the library checks
        const uint32_t method = u32();
        vertices_ = u32();
        triangles_ = u32();
        const uint32_t uvMaps = u32(), attribMaps = u32(), flags = u32();
        // The library names at most eight maps of each kind.
        if (uvMaps > 8 || attribMaps > 8)
            fail("too many maps");
        text("comment");
        const bool normals = (flags & 1) != 0;
        if (method == fourCC("RAW\0"))
            arrays(false, normals, uvMaps, attribMaps);
        else if (method == fourCC("MG1\0"))
            arrays(true, normals, uvMaps, attribMaps);
        else if (method == fourCC("MG2\0"))
            mg2(normals, uvMaps, attribMaps);
        else
            fail("unknown compression method");
    }

private:
    [[noreturn]] static void fail(const std::string& what) { throw std::runtime_error("OpenCTM: " + what); }

    uint32_t u32() {
        if (left_ < 4)
            fail("the data ends early");
        unsigned char b[4];
        in_.read(reinterpret_cast<char*>(b), 4);
        if (in_.gcount() != 4)
            fail("the data ends early");
        left_ -= 4;
        return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    }
    void skip(uint64_t n, const char* what) {
        if (n > left_)
            fail(std::string(what) + " of " + std::to_string(n) + " bytes does not fit the " +
                 std::to_string(left_) + " bytes left");
        in_.seekg(std::streamoff(n), std::ios_base::cur);
        if (!in_)
            fail("the data ends early");
        left_ -= n;
    }
    void tag(const char (&name)[5]) {
        if (u32() != fourCC(name))
            fail(std::string("no ") + name + " section where it belongs");
    }
    void text(const char* what) { skip(u32(), what); }
    // count items of the given number of 4-byte values.
    void rawArray(uint64_t count, uint64_t values, const char* what) { skip(count * values * 4, what); }
    // A packed size, the LZMA properties and the packed bytes, which must be able to expand to
    // count x values 4-byte values (the library computes that size in 32 bits) and must unpack to
    // exactly that.
    void packedArray(uint64_t count, uint64_t values, const char* what) {
        const uint64_t unpacked = count * values * 4;
        const uint64_t packed = u32();
        if (unpacked > 0xFFFFFFFFu || unpacked > packed * kMaxLzmaExpansion)
            fail(std::string(what) + " of " + std::to_string(unpacked) + " bytes cannot come from " +
                 std::to_string(packed) + " packed bytes");
        if (5 + packed > left_)
            fail(std::string(what) + " of " + std::to_string(5 + packed) + " bytes does not fit the " +
                 std::to_string(left_) + " bytes left");
        unpack(packed, unpacked);
        left_ -= 5 + packed;
    }

    // Unpacks the LZMA properties and packed bytes that follow, keeping nothing. The library
    // goes on to check the mesh after an array failed to unpack, and that check reads the arrays
    // the failed step never wrote: its verdict ("the mesh is invalid" or not) would follow what
    // that memory held, which differs between builds. So every array must unpack here first.
    // The dictionary is no larger than the array, as in the library, which unpacks into it.
    void unpack(uint64_t packed, uint64_t unpacked) {
        // The stand-alone LZMA header: the properties, then the size of what they unpack to.
        uint8_t header[13];
        in_.read(reinterpret_cast<char*>(header), 5);
        if (in_.gcount() != 5)
            fail("the data ends early");
        uint32_t dictionary = uint32_t(header[1]) | uint32_t(header[2]) << 8 | uint32_t(header[3]) << 16 |
                              uint32_t(header[4]) << 24;
        dictionary = uint32_t(std::min<uint64_t>(dictionary, std::max<uint64_t>(unpacked, 4096)));
        for (int k = 0; k < 4; ++k)
            header[1 + k] = uint8_t(dictionary >> (8 * k));
        for (int k = 0; k < 8; ++k)
            header[5 + k] = uint8_t(unpacked >> (8 * k));
        lzma_stream stream = LZMA_STREAM_INIT;
        if (lzma_alone_decoder(&stream, UINT64_MAX) != LZMA_OK)
            fail("out of memory");
        const std::unique_ptr<lzma_stream, void (*)(lzma_stream*)> end(&stream, lzma_end);
        std::vector<uint8_t> input(64 * 1024), output(64 * 1024);
        lzma_ret result = LZMA_OK;
        const auto feed = [&](const uint8_t* bytes, size_t n, lzma_action action) {
            stream.next_in = bytes;
            stream.avail_in = n;
            while (result == LZMA_OK && (stream.avail_in > 0 || action == LZMA_FINISH)) {
                stream.next_out = output.data();
                stream.avail_out = output.size();
                // Ends: a decoder that can make no progress twice says LZMA_BUF_ERROR.
                result = lzma_code(&stream, action);
            }
        };
        feed(header, sizeof header, LZMA_RUN);
        // The packed bytes are read whole, also past the end of the data they unpack to.
        for (uint64_t left = packed; left > 0;) {
            const size_t n = size_t(std::min<uint64_t>(left, input.size()));
            in_.read(reinterpret_cast<char*>(input.data()), std::streamsize(n));
            if (uint64_t(in_.gcount()) != n)
                fail("the data ends early");
            feed(input.data(), n, LZMA_RUN);
            left -= n;
        }
        feed(nullptr, 0, LZMA_FINISH);
        if (result == LZMA_MEM_ERROR)
            fail("out of memory");
        if (result != LZMA_STREAM_END || stream.total_out != unpacked)
            fail("the packed data is damaged");
    }

    // RAW and MG1 hold the same arrays in the same order, as they are or packed.
    void arrays(bool packed, bool normals, uint32_t uvMaps, uint32_t attribMaps) {
        const auto array = [&](uint64_t count, uint64_t values, const char* what) {
            if (packed)
                packedArray(count, values, what);
            else
                rawArray(count, values, what);
        };
        tag("INDX");
        array(triangles_, 3, "the triangles");
        tag("VERT");
        array(vertices_, 3, "the vertices");
        if (normals) {
            tag("NORM");
            array(vertices_, 3, "the normals");
        }
        for (uint32_t i = 0; i < uvMaps; ++i) {
            tag("TEXC");
            text("a map name");
            text("a file name");
            array(vertices_, 2, "a texture map");
        }
        for (uint32_t i = 0; i < attribMaps; ++i) {
            tag("ATTR");
            text("a map name");
            array(vertices_, 4, "an attribute map");
        }
    }
    void mg2(bool normals, uint32_t uvMaps, uint32_t attribMaps) {
        tag("MG2H");
        skip(44, "the grid");  // two precisions, the box corners and the divisions
        tag("VERT");
        packedArray(vertices_, 3, "the vertices");
        tag("GIDX");
        packedArray(vertices_, 1, "the grid indices");
        tag("INDX");
        packedArray(triangles_, 3, "the triangles");
        if (normals) {
            tag("NORM");
            packedArray(vertices_, 3, "the normals");
        }
        for (uint32_t i = 0; i < uvMaps; ++i) {
            tag("TEXC");
            text("a map name");
            text("a file name");
            skip(4, "a precision");
            packedArray(vertices_, 2, "a texture map");
        }
        for (uint32_t i = 0; i < attribMaps; ++i) {
            tag("ATTR");
            text("a map name");
            skip(4, "a precision");
            packedArray(vertices_, 4, "an attribute map");
        }
    }

    std::istream& in_;
    uint64_t left_;
    uint64_t vertices_ = 0, triangles_ = 0;
};

// Checks the stream's layout from its current position and returns it there; a stream that
// cannot seek is first copied into `copy` (its own bytes, so what is held is what arrived), and
// the library then reads the copy. The stream the library should read.
std::istream& checkedSource(std::istream& in, std::unique_ptr<std::istringstream>& copy) {
    std::istream* source = &in;
    std::streampos start = in.tellg();
    uint64_t size = 0;
    if (start == std::streampos(-1) || !streamLength(in, start, size)) {
        copy = std::make_unique<std::istringstream>(
            std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        source = copy.get();
        start = 0;
        size = copy->str().size();
    }
    LayoutCheck(*source, size).run();
    source->clear();
    source->seekg(start);
    return *source;
}

uint8_t colorByte(float value) {
    const float scaled = value * 255.0f;
    if (!(scaled > -2147483648.0f && scaled < 2147483648.0f))
        return 0;
    return static_cast<uint8_t>(static_cast<int32_t>(scaled));
}

void warnTexture(const std::string& name) {
    std::cout << "warning: failed to load texture " << name << std::endl;
}

// Why a read failed, in words: the library's error codes spelled out, the layout check's own
// reasons as they are.
std::string refusal(const std::exception& failure) {
    const auto* library = dynamic_cast<const ctm_error*>(&failure);
    if (!library)
        return failure.what();
    switch (library->error_code()) {
        case CTM_OUT_OF_MEMORY:
            return "OpenCTM: out of memory";
        case CTM_FILE_ERROR:
            return "OpenCTM: the data ends early";
        case CTM_BAD_FORMAT:
            return "OpenCTM: the data is damaged";
        case CTM_LZMA_ERROR:
            return "OpenCTM: the packed data is damaged";
        case CTM_UNSUPPORTED_FORMAT_VERSION:
            return "OpenCTM: unsupported format version";
        case CTM_INVALID_MESH:
            return "OpenCTM: the mesh is invalid";
        default:
            return std::string("OpenCTM: ") + failure.what();
    }
}

bool refuse(const std::string& reason, const std::string& name) {
    std::cout << "Error: can't import model: " << reason << " (" << name << ")" << std::endl;
    return false;
}

}  // namespace ctm_mesh

MeshWriterCTM::MeshWriterCTM() {
    normals = false;
    colors = false;
    uv = false;
    binary = true;
    precision = 3;
}

bool MeshWriterCTM::writeStream(const MeshModel& model, std::ostream& out, const std::string& name) {
    const Mesh& mesh = model.mesh();
    const TexMesh& tex = model.texMesh();
    if (mesh.faces.empty() || !out)
        return false;
    try {
        const bool texcoords = uv && tex.texFaces.size() == mesh.faces.size();
        const ctm_mesh::OutputVertices output(mesh, tex, texcoords);
        const size_t count = output.vertex.size();
        std::vector<CTMfloat> positions(count * 3), normalValues, uvs, colorValues;
        std::vector<vector3f> vertexNormals;
        if (normals) {
            model.vertexNormals(vertexNormals);
            normalValues.resize(count * 3);
        }
        if (texcoords)
            uvs.resize(count * 2);
        if (colors)
            colorValues.resize(count * 4);
        for (size_t i = 0; i < count; ++i) {
            const MeshVertex& v = mesh.vertices[output.vertex[i]];
            vector3d p{v.x, v.y, v.z};
            if (transform)
                p = transform->toWorld(p);
            for (int k = 0; k < 3; ++k)
                positions[3 * i + size_t(k)] = float(p[k]);
            if (normals) {
                const vector3f& n = vertexNormals[output.vertex[i]];
                vector3d m{n.x, n.y, n.z};
                if (transform)
                    transformVector3(transform->localFrame({v.x, v.y, v.z}), m, false, m);
                for (int k = 0; k < 3; ++k)
                    normalValues[3 * i + size_t(k)] = float(m[k]);
            }
            if (texcoords) {
                const MeshTexVertex& t = tex.texVertices[output.texVertex[i]];
                uvs[2 * i] = t.u;
                uvs[2 * i + 1] = t.v;
            }
            if (colors) {
                colorValues[4 * i] = float(v.red) * ctm_mesh::kByteUnit;
                colorValues[4 * i + 1] = float(v.green) * ctm_mesh::kByteUnit;
                colorValues[4 * i + 2] = float(v.blue) * ctm_mesh::kByteUnit;
                colorValues[4 * i + 3] = 1.0f;
            }
        }
        const std::string textureName = texcoords && textureFormat != 0 && model.hasTexture(0)
                                            ? fileNameOfPath(textureFileName(name, 0))
                                            : std::string();
        CTMexporter exporter;
        exporter.CompressionMethod(CTM_METHOD_RAW);
        exporter.DefineMesh(positions.data(), CTMuint(count), output.indices.data(),
                            CTMuint(mesh.faces.size()), normals ? normalValues.data() : nullptr);
        if (texcoords)
            exporter.AddUVMap(uvs.data(), "UVCoord", textureName.empty() ? nullptr : textureName.c_str());
        if (colors)
            exporter.AddAttribMap(colorValues.data(), "Color");
        if (!comment.empty())
            exporter.FileComment(comment.c_str());
        exporter.SaveCustom(ctm_mesh::writeBytes, &out);
    } catch (const std::exception&) {
        return false;
    }
    out.flush();
    return out.good();
}

bool MeshWriterCTM::writeFile(const MeshModel& model, const std::string& path, ProgressCallback* progress) {
    if (!scene_mesh::writeDocumentFile(path,
                                       [&](std::ostream& out) { return writeStream(model, out, path); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, path, progress);
}

bool MeshWriterCTM::writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                                 ProgressCallback* progress) {
    if (!scene_mesh::writeDocumentEntry(zip, name,
                                        [&](std::ostream& out) { return writeStream(model, out, name); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, zip, name, progress);
}

bool MeshWriterCTM::writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                               const std::string& name, ProgressCallback* progress) {
    if (!scene_mesh::writeDocumentToFiles(files, name,
                                          [&](std::ostream& out) { return writeStream(model, out, name); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, files, name, progress);
}

bool MeshReaderCTM::readStream(MeshModel& model, std::istream& in, const std::string& name) {
    texturePath.clear();
    std::unique_ptr<std::istringstream> copy;
    std::istream& checked = ctm_mesh::checkedSource(in, copy);
    CTMimporter importer;
    ctm_mesh::ReadSource source{checked};
    importer.LoadCustom(ctm_mesh::readBytes, &source);
    if (source.shortRead)
        throw std::runtime_error("the OpenCTM data ends early");
    const CTMuint vertexCount = importer.GetInteger(CTM_VERTEX_COUNT);
    const CTMuint faceCount = importer.GetInteger(CTM_TRIANGLE_COUNT);
    // Faces hold signed 32-bit indices.
    if (vertexCount > 2147483647u)
        throw std::runtime_error("too many vertices");
    Mesh& mesh = model.mesh();
    TexMesh& tex = model.texMesh();
    mesh.faces.assign(faceCount, MeshFace());
    mesh.vertices.assign(vertexCount, MeshVertex());
    tex.texVertices.clear();
    tex.texFaces.clear();
    const CTMfloat* positions = importer.GetFloatArray(CTM_VERTICES);
    for (size_t i = 0; i < vertexCount; ++i) {
        vector3d p{positions[3 * i], positions[3 * i + 1], positions[3 * i + 2]};
        if (transform)
            p = transform->toInternal(p);
        mesh.vertices[i].x = float(p.x);
        mesh.vertices[i].y = float(p.y);
        mesh.vertices[i].z = float(p.z);
    }
    const CTMuint* indices = importer.GetIntegerArray(CTM_INDICES);
    for (size_t f = 0; f < faceCount; ++f)
        for (int k = 0; k < 3; ++k) {
            const CTMuint v = indices[3 * f + size_t(k)];
            if (v >= vertexCount)
                throw std::runtime_error("face index outside the vertices");
            mesh.faces[f].vertices[k] = int32_t(v);
        }
    if (importer.GetInteger(CTM_UV_MAP_COUNT) != 0) {
        const CTMfloat* uvs = importer.GetFloatArray(CTM_UV_MAP_1);
        tex.texVertices.resize(vertexCount);
        for (size_t i = 0; i < vertexCount; ++i)
            tex.texVertices[i] = {uvs[2 * i], uvs[2 * i + 1]};
        tex.texFaces.resize(faceCount);
        for (size_t f = 0; f < faceCount; ++f)
            for (int k = 0; k < 3; ++k)
                tex.texFaces[f].texVertices[k] = mesh.faces[f].vertices[k];
        const char* stored = importer.GetUVMapString(CTM_UV_MAP_1, CTM_FILE_NAME);
        if (stored && *stored) {
            texturePath = ctm_mesh::texturePathBeside(name, stored);
            if (texturePath.empty())
                ctm_mesh::warnTexture(stored);
        }
    }
    const CTMenum colorMap = importer.GetNamedAttribMap("Color");
    if (colorMap != CTM_NONE) {
        const CTMfloat* values = importer.GetFloatArray(colorMap);
        for (size_t i = 0; i < vertexCount; ++i) {
            mesh.vertices[i].red = ctm_mesh::colorByte(values[4 * i]);
            mesh.vertices[i].green = ctm_mesh::colorByte(values[4 * i + 1]);
            mesh.vertices[i].blue = ctm_mesh::colorByte(values[4 * i + 2]);
        }
    }
    model.setHasColours(colorMap != CTM_NONE);
    return true;
}

bool MeshReaderCTM::readFile(MeshModel& model, const std::string& path, ProgressCallback*) {
    utf8::ifstream in(path.c_str(), std::ios::binary);
    if (!in)
        return ctm_mesh::refuse("the file cannot be opened", path);
    try {
        if (!readStream(model, in, path))
            return false;
    } catch (const std::exception& e) {
        return ctm_mesh::refuse(ctm_mesh::refusal(e), path);
    }
    if (!texturePath.empty() &&
        (!ctm_mesh::staysInModelFolder(texturePath, path) || !model.loadTexture(0, texturePath)))
        ctm_mesh::warnTexture(texturePath);
    return true;
}

bool MeshReaderCTM::readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                                ProgressCallback*) {
    std::istream* in = zip.openEntry(name);
    if (!in)
        return ctm_mesh::refuse("the entry cannot be opened", name);
    try {
        if (!readStream(model, *in, name))
            return false;
    } catch (const std::exception& e) {
        return ctm_mesh::refuse(ctm_mesh::refusal(e), name);
    }
    if (!texturePath.empty() && !model.readTextureFromArchive(0, zip, texturePath))
        ctm_mesh::warnTexture(texturePath);
    return true;
}
