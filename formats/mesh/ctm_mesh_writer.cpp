#include "formats/mesh/ctm_mesh_writer.h"

#include <openctmpp.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "document/products/archive_entries.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/scene_mesh_output.h"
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
    std::ostream& out = *static_cast<std::ostream*>(user);
    out.write(static_cast<const char*>(bytes), std::streamsize(count));
    return out ? count : 0;
}

// The input of the library's reader. The library does not check how many bytes arrive, so a
// short read is remembered (and the rest of its buffer zeroed) to fail the read afterwards.
struct ReadSource {
    std::istream& in;
    bool shortRead = false;
};

CTMuint CTMCALL readBytes(void* bytes, CTMuint count, void* user) {
    ReadSource& source = *static_cast<ReadSource*>(user);
    if (source.in.bad()) {
        source.shortRead = true;
        return 0;
    }
    source.in.read(static_cast<char*>(bytes), std::streamsize(count));
    const CTMuint got = CTMuint(source.in.gcount());
    if (got < count) {
        source.shortRead = true;
        std::memset(static_cast<char*>(bytes) + got, 0, count - got);
    }
    return got;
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

bool MeshWriterCTM::writeFile(const MeshModel& model, const std::string& path, ProgressCallback*) {
    if (!scene_mesh::writeDocumentFile(path,
                                       [&](std::ostream& out) { return writeStream(model, out, path); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, path);
}

bool MeshWriterCTM::writeArchive(const MeshModel& model, ArchiveEntryWriter& zip, const std::string& name,
                                 ProgressCallback*) {
    if (!scene_mesh::writeDocumentEntry(zip, name,
                                        [&](std::ostream& out) { return writeStream(model, out, name); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, zip, name);
}

bool MeshWriterCTM::writeFiles(const MeshModel& model, std::map<std::string, std::string>& files,
                               const std::string& name, ProgressCallback*) {
    if (!scene_mesh::writeDocumentToFiles(files, name,
                                          [&](std::ostream& out) { return writeStream(model, out, name); }))
        return false;
    return textureFormat == 0 || writeTexturePages(model, files, name);
}

bool MeshReaderCTM::readStream(MeshModel& model, std::istream& in, const std::string& name) {
    texturePath.clear();
    CTMimporter importer;
    ctm_mesh::ReadSource source{in};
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
        return false;
    try {
        if (!readStream(model, in, path))
            return false;
    } catch (const std::exception&) {
        return false;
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
        return false;
    try {
        if (!readStream(model, *in, name))
            return false;
    } catch (const std::exception&) {
        return false;
    }
    if (!texturePath.empty() && !model.readTextureFromArchive(0, zip, texturePath))
        ctm_mesh::warnTexture(texturePath);
    return true;
}
