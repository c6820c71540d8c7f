// Mutants of our writers' model files, changed one byte or one token at a time, and the verdict
// on how the readers take each: refused, read to the same values, or read to values that differ
// from the original's by one item the mutant itself holds (a digit of one coordinate, one face's
// corner). Anything else (a face left out or added, a coordinate shifted or filled with 0, the
// texture lost) is an open with values the file does not hold. The mutation test runs a bounded
// set; the mesh_mutation benchmark runs them all.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <tuple>
#include <vector>

#include "document/products/mesh_model.h"
#include "document/products/mesh_ply.h"
#include "formats/mesh/dae_mesh_writer.h"
#include "formats/mesh/dxf_mesh_writer.h"
#include "formats/mesh/fbx_mesh_reader.h"
#include "formats/mesh/fbx_mesh_writer.h"
#include "formats/mesh/fbx_node_tree.h"
#include "formats/mesh/obj_mesh_reader.h"
#include "formats/mesh/obj_mesh_writer.h"
#include "formats/mesh/stl_mesh_reader.h"
#include "formats/mesh/stl_mesh_writer.h"
#include "formats/mesh/tile_obj_stl_test_models.h"

namespace mesh_mutants {

// One file of one of our writers with the reader that takes it back.
struct Format {
    std::string name;
    std::string bytes;
    bool text = false;
    // Cuts, byte and token insertions and deletions are kept to formats that state what follows
    // (counts, fixed facets, an end mark): an OBJ cut after a line or with a "v" line doubled is
    // another valid model.
    bool counted = true;
    // False when the reader refuses; the import refuses a repaired index, so that counts too.
    std::function<bool(const std::string&, MeshModel&)> read;
    // The models a mutant states when it is no longer the original's shape (a DXF 3D face made a
    // quad), any of which a read may match in place of the original; empty when it is.
    std::function<std::vector<std::shared_ptr<MeshModel>>(const std::string&, const MeshModel&)> stated{};
    // A node transform places the model (FBX, COLLADA): a mutant that changed it moves every place by one
    // map, which the verdict takes for one item.
    bool nodeTransform = false;
    // The node transform values the file states (FBX, COLLADA), empty when they do not read: a
    // mutant whose values read and differ from the original's changed one, and a map that
    // flattens the model (a scaling of 1 made 1e-150 or 0 by one byte) is then what it holds.
    std::function<std::string(const std::string&)> transforms{};
};

// The values of every FBX property that places a model (a model's own, or the defaults its
// property template gives): each with its type and size, in the file's order.
inline std::string fbxTransforms(const std::string& bytes) {
    fbx_tree::Document doc;
    if (!fbx_tree::parseBinary(bytes, doc))
        return std::string();
    static const std::set<std::string> kPlacing = {
        "Lcl Translation",  "Lcl Rotation", "Lcl Scaling",   "GeometricTranslation", "GeometricRotation",
        "GeometricScaling", "PreRotation",  "PostRotation",  "RotationOffset",       "RotationPivot",
        "ScalingOffset",    "ScalingPivot", "RotationOrder", "RotationActive",       "InheritType"};
    std::string stated;
    const std::function<void(const fbx_tree::Node&)> walk = [&](const fbx_tree::Node& node) {
        if (node.name == "P" && !node.properties.empty() && kPlacing.count(node.properties[0].bytes))
            for (const fbx_tree::Property& value : node.properties)
                stated += value.type + std::to_string(value.bytes.size()) + ":" + value.bytes;
        for (const fbx_tree::Node& child : node.children)
            walk(child);
    };
    for (const fbx_tree::Node& node : doc.nodes)
        walk(node);
    return stated;
}

// The values of every COLLADA node transform element, each with its name, in the file's order;
// empty when one holds a value that is no finite number or not as many values as its kind takes
// (a scale whose 1 became "x" is no scaling the file holds).
inline std::string colladaTransforms(const std::string& text) {
    static const std::map<std::string, size_t> kValues = {{"translate", 3}, {"rotate", 4}, {"scale", 3},
                                                          {"matrix", 16},   {"lookat", 9}, {"skew", 7}};
    std::string stated;
    for (size_t at = text.find('<'); at != std::string::npos; at = text.find('<', at + 1)) {
        const size_t nameEnd = text.find_first_of(" \t\r\n/>", at + 1);
        if (nameEnd == std::string::npos)
            break;
        const auto kind = kValues.find(text.substr(at + 1, nameEnd - at - 1));
        if (kind == kValues.end())
            continue;
        const size_t open = text.find('>', at);
        const size_t close = text.find("</" + kind->first + ">", at);
        if (open == std::string::npos || close == std::string::npos || close < open)
            return std::string();
        std::istringstream values(text.substr(open + 1, close - open - 1));
        size_t held = 0;
        stated += kind->first + ":";
        for (std::string value; values >> value; ++held) {
            char* end = nullptr;
            if (!std::isfinite(std::strtod(value.c_str(), &end)) || *end != '\0')
                return std::string();
            stated += value + " ";
        }
        if (held != kind->second)
            return std::string();
    }
    return stated;
}

// The cube with a texture island per side on two pages and a colour per corner.
inline std::shared_ptr<MeshModel> sampleModel() {
    const std::shared_ptr<MeshModel> model = mesh_file_test::cube(true, [](int side) { return side % 2; });
    for (size_t i = 0; i < model->mesh().vertices.size(); ++i) {
        model->mesh().vertices[i].green = uint8_t(7 * i + 1);
        model->mesh().vertices[i].blue = uint8_t(250 - i);
    }
    model->setHasColours(true);
    return model;
}

// Writes the readers' outputs quietly: repairs print warnings.
class QuietOutput {
public:
    QuietOutput() : saved_(std::cout.rdbuf(&sink_)) {}
    ~QuietOutput() { std::cout.rdbuf(saved_); }

private:
    struct Sink : std::streambuf {
        int overflow(int c) override { return c; }
    } sink_;
    std::streambuf* saved_;
};

// A DXF of 3D faces whose mutant made one face a quad (its fourth corner no longer the third) or
// put a face on a layer of its own states that: a quad is split into two triangles along either
// diagonal (a fan of its corners in the file's order, from any corner), and a reader may give the
// faces layer by layer (in the order the layers first come or by name). One model per way the
// original's faces are then read. Empty when the mutant states the original's shape or a face's
// corners do not read.
inline std::vector<std::shared_ptr<MeshModel>> dxfStatedModels(const std::string& text,
                                                               const MeshModel& original) {
    const auto trimmed = [](const std::string& line) {
        const size_t first = line.find_first_not_of(" \t\r");
        const size_t last = line.find_last_not_of(" \t\r");
        return first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
    };
    using Corner = std::array<float, 3>;
    struct FileFace {
        std::array<Corner, 4> corners{};
        int held = 0;
        std::string layer = "0";
    };
    std::vector<FileFace> faces;
    bool inFace = false;
    std::istringstream in(text);
    std::string code, value;
    while (std::getline(in, code) && std::getline(in, value)) {
        code = trimmed(code), value = trimmed(value);
        if (code == "0") {
            inFace = value == "3DFACE";
            if (inFace)
                faces.emplace_back();
            continue;
        }
        if (!inFace)
            continue;
        if (code == "8") {
            faces.back().layer = value;
            continue;
        }
        if (code.size() != 2 || code[0] < '1' || code[0] > '3' || code[1] < '0' || code[1] > '3')
            continue;
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        if (value.empty() || *end != '\0' || !std::isfinite(number))
            return {};
        const int axis = code[0] - '1', corner = code[1] - '0';
        faces.back().corners[size_t(corner)][size_t(axis)] = float(number);
        faces.back().held |= 1 << (corner * 3 + axis);
    }
    if (faces.size() != original.mesh().faces.size())
        return {};
    int64_t quad = -1;
    std::vector<std::string> layers;
    for (size_t f = 0; f < faces.size(); ++f) {
        if (faces[f].held == 0xFFF && faces[f].corners[3] != faces[f].corners[2]) {
            if (quad >= 0)
                return {};
            quad = int64_t(f);
        }
        if (std::find(layers.begin(), layers.end(), faces[f].layer) == layers.end())
            layers.push_back(faces[f].layer);
    }
    if (quad < 0 && layers.size() == 1)
        return {};
    std::vector<std::vector<std::string>> orders{layers};
    std::vector<std::string> byName = layers;
    std::sort(byName.begin(), byName.end());
    if (byName != layers)
        orders.push_back(byName);
    std::vector<std::shared_ptr<MeshModel>> stated;
    for (int start = 0; start < (quad >= 0 ? 4 : 1); ++start)
        for (const std::vector<std::string>& order : orders) {
            const std::shared_ptr<MeshModel> model = MeshModel::create();
            model->mesh().vertices = original.mesh().vertices;
            model->setHasColours(original.hasColours());
            Mesh& mesh = model->mesh();
            const int32_t first = int32_t(mesh.vertices.size());
            if (quad >= 0)
                for (const Corner& c : faces[size_t(quad)].corners) {
                    MeshVertex v = mesh.vertices[0];
                    v.x = c[0], v.y = c[1], v.z = c[2];
                    mesh.vertices.push_back(v);
                }
            const auto corner = [&](int k) { return first + (start + k) % 4; };
            for (const std::string& layer : order)
                for (size_t f = 0; f < faces.size(); ++f) {
                    if (faces[f].layer != layer)
                        continue;
                    MeshFace face = original.mesh().faces[f];
                    if (int64_t(f) != quad) {
                        mesh.faces.push_back(face);
                        continue;
                    }
                    face.vertices[0] = corner(0), face.vertices[1] = corner(1), face.vertices[2] = corner(2);
                    mesh.faces.push_back(face);
                    face.vertices[1] = corner(2), face.vertices[2] = corner(3);
                    mesh.faces.push_back(face);
                }
            stated.push_back(model);
        }
    return stated;
}

// The formats read through the scene library's child process (DXF in both forms, COLLADA, FBX),
// each mutant written to a file in `folder` and read as an import reads it: a tenth of a second
// or more each, so the test leaves them to the benchmark.
inline std::vector<Format> sceneFormats(const std::string& folder) {
    const std::shared_ptr<MeshModel> model = sampleModel();
    model->setHasColours(false);
    std::vector<Format> out;
    const auto add = [&](const std::string& name, MeshWriter& writer, const std::string& file) {
        writer.textureFormat = 0;
        const std::string path = folder + "/" + file;
        writer.writeFile(*model, path, nullptr);
        std::ifstream written(path, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(written)), std::istreambuf_iterator<char>());
        out.push_back({name, bytes, name != "fbx", true,
                       [path](const std::string& bytes, MeshModel& m) {
                           std::ofstream(path, std::ios::binary) << bytes;
                           MeshReaderFBX reader;
                           return reader.readFile(m, path, nullptr) && reader.invalidVertexIndices == 0;
                       },
                       name == "dxf faces" ? dxfStatedModels : nullptr, name == "fbx" || name == "collada",
                       name == "fbx"       ? fbxTransforms
                       : name == "collada" ? colladaTransforms
                                           : nullptr});
    };
    MeshWriterDXF faces(false), polyface(true);
    MeshWriterDAE collada;
    MeshWriterFBX fbx;
    add("dxf faces", faces, "faces.dxf");
    add("dxf polyface", polyface, "polyface.dxf");
    add("collada", collada, "model.dae");
    add("fbx", fbx, "model.fbx");
    return out;
}

inline std::vector<Format> formats() {
    const std::shared_ptr<MeshModel> model = sampleModel();
    std::vector<Format> out;
    for (const bool binary : {true, false}) {
        MeshWriterPLY writer;
        writer.colors = true;
        writer.uv = true;
        writer.binary = binary;
        std::ostringstream bytes;
        writer.writePly(*model, bytes, nullptr);
        out.push_back({binary ? "ply binary" : "ply text", bytes.str(), !binary, true,
                       [](const std::string& file, MeshModel& m) {
                           std::istringstream in(file);
                           uint64_t repaired = 0;
                           return MeshReaderPLY::parse(m, in, nullptr, nullptr, &repaired) && repaired == 0;
                       }});
    }
    for (const bool binary : {true, false}) {
        MeshWriterSTL writer;
        writer.binary = binary;
        std::map<std::string, std::string> files;
        writer.writeFiles(*model, files, "model.stl", nullptr);
        out.push_back({binary ? "stl binary" : "stl text", files["model.stl"], !binary, true,
                       [](const std::string& file, MeshModel& m) {
                           std::istringstream in(file);
                           return parseStl(m, in, nullptr, nullptr) && m.repairIndices() == 0;
                       }});
    }
    MeshWriterOBJ writer;
    writer.uv = true;
    std::ostringstream obj;
    writeObjText(writer, *model, obj, "model.obj", nullptr);
    out.push_back({"obj", obj.str(), true, false, [](const std::string& file, MeshModel& m) {
                       MeshReaderOBJ reader;
                       std::istringstream in(file);
                       return readObjText(reader, m, in, nullptr) && reader.invalidVertexIndices == 0;
                   }});
    return out;
}

// Every `stride`-th byte changed (bits flipped, a blank, a line feed, a digit), removed or
// doubled, and the file cut there; for text files every `stride`-th line doubled and removed,
// and every `stride`-th token removed, doubled,
// with a byte appended, or replaced by a value that does not read ("nan", "inf", "Infinity",
// "1e999", "x").
inline std::vector<std::string> mutantsOf(const Format& format, size_t stride) {
    const std::string& file = format.bytes;
    std::vector<std::string> mutants;
    for (size_t at = 0; at < file.size(); at += stride) {
        for (const char replacement : {char(file[at] ^ 0x01), char(file[at] ^ 0x5A), ' ', '\n', '7'})
            if (replacement != file[at]) {
                mutants.push_back(file);
                mutants.back()[at] = replacement;
            }
        // A file of no counts and no end mark cut between lines is a smaller valid file.
        if (format.counted)
            mutants.push_back(file.substr(0, at));
        if (format.counted || !format.text) {
            mutants.push_back(file.substr(0, at) + file.substr(at + 1));
            mutants.push_back(file.substr(0, at + 1) + file.substr(at));
        }
    }
    if (!format.text)
        return mutants;
    // Whole lines doubled and removed, where the format states what follows.
    std::vector<size_t> lineStarts{0};
    for (size_t at = 0; at < file.size(); ++at)
        if (file[at] == '\n' && at + 1 < file.size())
            lineStarts.push_back(at + 1);
    for (size_t l = 0; format.counted && l < lineStarts.size(); l += stride) {
        const size_t start = lineStarts[l];
        const size_t end = l + 1 < lineStarts.size() ? lineStarts[l + 1] : file.size();
        mutants.push_back(file.substr(0, end) + file.substr(start));
        mutants.push_back(file.substr(0, start) + file.substr(end));
    }
    std::vector<std::pair<size_t, size_t>> tokens;
    for (size_t at = 0; at < file.size();) {
        while (at < file.size() && std::isspace(static_cast<unsigned char>(file[at])))
            ++at;
        const size_t start = at;
        while (at < file.size() && !std::isspace(static_cast<unsigned char>(file[at])))
            ++at;
        if (at > start)
            tokens.emplace_back(start, at - start);
    }
    for (size_t t = 0; t < tokens.size(); t += stride) {
        const size_t start = tokens[t].first, length = tokens[t].second;
        const std::string token = file.substr(start, length);
        const auto replaced = [&](const std::string& by) {
            return file.substr(0, start) + by + file.substr(start + length);
        };
        for (const char* by : {"nan", "inf", "Infinity", "1e999", "x"})
            if (token != by)
                mutants.push_back(replaced(by));
        mutants.push_back(replaced(token + "x"));
        if (format.counted) {
            mutants.push_back(replaced(""));
            mutants.push_back(replaced(token + " " + token));
        }
    }
    return mutants;
}

enum class Verdict { Refused, Same, OneItem, Wrong };

// How the read of a mutant compares with the original's, corner by corner of each face.
// Whether one affine map takes every original place among the changes to its read place (to a
// millionth of the model's size): the changes of a node transform the mutant holds.
// flattening: the mutant changed a transform value, so a map that flattens the model is one it holds.
inline bool oneAffineMap(const std::set<std::tuple<int, std::vector<float>, std::vector<float>>>& changes,
                         const Mesh& original, bool flattening = false) {
    std::vector<std::array<double, 3>> from, to;
    for (const MeshVertex& v : original.vertices) {
        const std::vector<float> p{v.x, v.y, v.z};
        std::vector<float> moved = p;
        for (const auto& change : changes)
            if (std::get<0>(change) == 0 && std::get<1>(change) == p)
                moved = std::get<2>(change);
        from.push_back({double(p[0]), double(p[1]), double(p[2])});
        to.push_back({double(moved[0]), double(moved[1]), double(moved[2])});
    }
    for (const auto& change : changes)
        if (std::get<0>(change) != 0)
            return false;
    // Three edges from the first place that span space give the map.
    const auto minus = [](const std::array<double, 3>& a, const std::array<double, 3>& b) {
        return std::array<double, 3>{a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    };
    const auto det = [](const std::array<double, 3>& a, const std::array<double, 3>& b,
                        const std::array<double, 3>& c) {
        return a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
               a[2] * (b[0] * c[1] - b[1] * c[0]);
    };
    if (from.empty())
        return false;
    for (size_t i = 1; i < from.size(); ++i)
        for (size_t j = i + 1; j < from.size(); ++j)
            for (size_t k = j + 1; k < from.size(); ++k) {
                const std::array<std::array<double, 3>, 3> e{minus(from[i], from[0]), minus(from[j], from[0]),
                                                             minus(from[k], from[0])};
                const double d = det(e[0], e[1], e[2]);
                if (std::fabs(d) < 1e-9)
                    continue;
                const std::array<std::array<double, 3>, 3> f{minus(to[i], to[0]), minus(to[j], to[0]),
                                                             minus(to[k], to[0])};
                // Row r of the map solves e * row = f[.][r] (Cramer's rule).
                std::array<std::array<double, 3>, 3> map{};
                for (int r = 0; r < 3; ++r) {
                    const std::array<double, 3> rhs{f[0][r], f[1][r], f[2][r]};
                    for (int c = 0; c < 3; ++c) {
                        std::array<std::array<double, 3>, 3> m = e;
                        for (int row = 0; row < 3; ++row)
                            m[row][c] = rhs[row];
                        map[r][c] = det(m[0], m[1], m[2]) / d;
                    }
                }
                // A map that flattens the model (a coordinate filled with 0) is no node transform.
                if (!flattening && !(std::fabs(det(map[0], map[1], map[2])) > 1e-9))
                    return false;
                double size = 0;
                for (const auto& p : to)
                    size = std::max({size, std::fabs(p[0]), std::fabs(p[1]), std::fabs(p[2])});
                for (size_t v = 0; v < from.size(); ++v) {
                    const std::array<double, 3> a = minus(from[v], from[0]);
                    for (int r = 0; r < 3; ++r) {
                        const double mapped =
                            to[0][r] + map[r][0] * a[0] + map[r][1] * a[1] + map[r][2] * a[2];
                        if (!(std::fabs(mapped - to[v][r]) <= 1e-6 * (1 + size)))
                            return false;
                    }
                }
                return true;
            }
    return false;
}

// Whether face fa of a and face fb of b have the same corners: places, colours, texture places.
inline bool sameFace(const MeshModel& a, size_t fa, const MeshModel& b, size_t fb) {
    for (int k = 0; k < 3; ++k) {
        const MeshVertex& va = a.mesh().vertices[size_t(a.mesh().faces[fa].vertices[k])];
        const MeshVertex& vb = b.mesh().vertices[size_t(b.mesh().faces[fb].vertices[k])];
        if (va.x != vb.x || va.y != vb.y || va.z != vb.z)
            return false;
        if (a.hasColours() && (va.red != vb.red || va.green != vb.green || va.blue != vb.blue))
            return false;
        const TexMesh& ta = a.texMesh();
        const TexMesh& tb = b.texMesh();
        const uint32_t ua = uint32_t(ta.texFaces[fa].texVertices[k]),
                       ub = uint32_t(tb.texFaces[fb].texVertices[k]);
        if (ua >= ta.texVertices.size() || ub >= tb.texVertices.size() ||
            ta.texVertices[ua].u != tb.texVertices[ub].u || ta.texVertices[ua].v != tb.texVertices[ub].v)
            return false;
    }
    return true;
}

// The scene library gives a mesh's faces material by material, so a mutant that moved one face
// to another material moves it into that page's run as well: the read is in page order, and with
// that face taken out of both, the original's faces and the read's are the same one for one. Both
// models' corners name their arrays.
inline bool onePageMoved(const MeshModel& original, const MeshModel& read) {
    const std::vector<MeshTexFace>& ta = original.texMesh().texFaces;
    const std::vector<MeshTexFace>& tb = read.texMesh().texFaces;
    const size_t n = ta.size();
    if (n != original.mesh().faces.size() || tb.size() != n || read.mesh().faces.size() != n)
        return false;
    for (size_t f = 1; f < n; ++f)
        if (tb[f].page < tb[f - 1].page)
            return false;
    const auto same = [&](size_t fa, size_t fb) {
        return ta[fa].page == tb[fb].page && sameFace(original, fa, read, fb);
    };
    size_t first = 0;
    while (first < n && same(first, first))
        ++first;
    // Face `from` of the original is face `to` of the read.
    const auto movedFrom = [&](size_t from, size_t to) {
        if (ta[from].page == tb[to].page || !sameFace(original, from, read, to))
            return false;
        for (size_t fa = first, fb = first; fa < n; ++fa, ++fb) {
            fa += fa == from ? 1 : 0;
            fb += fb == to ? 1 : 0;
            if (fa < n && (fb >= n || !same(fa, fb)))
                return false;
        }
        return true;
    };
    for (size_t other = first; other < n; ++other)
        if (movedFrom(first, other) || movedFrom(other, first))
            return true;
    return false;
}

// nodeTransform: the format places its model by a transform of its own, so a mutant that changed
// it moves every place by one map, which is one item; transformChanged: the mutant changed a
// transform value, so that map may flatten the model.
inline Verdict judge(const MeshModel& original, const MeshModel& read, std::string* why = nullptr,
                     bool nodeTransform = false, bool transformChanged = false) {
    const auto wrong = [why](const std::string& what) {
        if (why)
            *why = what;
        return Verdict::Wrong;
    };
    const Mesh& a = original.mesh();
    const Mesh& b = read.mesh();
    const bool texA = original.texMesh().texFaces.size() == a.faces.size();
    const bool texB = read.texMesh().texFaces.size() == b.faces.size();
    for (const MeshVertex& v : b.vertices)
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z))
            return wrong("a vertex is not finite");
    for (const MeshTexVertex& t : read.texMesh().texVertices)
        if (!std::isfinite(t.u) || !std::isfinite(t.v))
            return wrong("a texture vertex is not finite");
    if (a.faces.size() != b.faces.size())
        return wrong(std::to_string(b.faces.size()) + " faces of " + std::to_string(a.faces.size()));
    if (texA != texB || original.hasColours() != read.hasColours())
        return wrong("the texture or the colours differ");
    // A change is what one record of the file holds: a place, a texture place, a colour (old and
    // new), or one face's page.
    using Change = std::tuple<int, std::vector<float>, std::vector<float>>;
    std::set<Change> changes;
    size_t facesDiffering = 0;
    for (size_t f = 0; f < a.faces.size(); ++f) {
        bool differs = false;
        for (int k = 0; k < 3; ++k) {
            const uint32_t ia = uint32_t(a.faces[f].vertices[k]), ib = uint32_t(b.faces[f].vertices[k]);
            if (ia >= a.vertices.size() || ib >= b.vertices.size())
                return wrong("a corner names no vertex");
            const MeshVertex& va = a.vertices[ia];
            const MeshVertex& vb = b.vertices[ib];
            const std::vector<float> pa{va.x, va.y, va.z}, pb{vb.x, vb.y, vb.z};
            if (pa != pb)
                changes.emplace(0, pa, pb), differs = true;
            const std::vector<float> ca{float(va.red), float(va.green), float(va.blue)},
                cb{float(vb.red), float(vb.green), float(vb.blue)};
            if (original.hasColours() && ca != cb)
                changes.emplace(1, ca, cb), differs = true;
            if (texA) {
                const auto uv = [](const MeshModel& m, size_t face, int corner) {
                    const TexMesh& t = m.texMesh();
                    const uint32_t index = uint32_t(t.texFaces[face].texVertices[corner]);
                    return index < t.texVertices.size()
                               ? std::vector<float>{t.texVertices[index].u, t.texVertices[index].v}
                               : std::vector<float>{-1e30f};
                };
                const std::vector<float> ua = uv(original, f, k), ub = uv(read, f, k);
                if (ua != ub)
                    changes.emplace(2, ua, ub), differs = true;
            }
        }
        // One material name changed moves its faces from one page to another as one item.
        const int32_t pageA = texA ? original.texMesh().texFaces[f].page : 0;
        const int32_t pageB = texA ? read.texMesh().texFaces[f].page : 0;
        if (pageA != pageB)
            changes.emplace(3, std::vector<float>{float(pageA)}, std::vector<float>{float(pageB)}),
                differs = true;
        facesDiffering += differs ? 1 : 0;
    }
    if (facesDiffering == 0)
        return Verdict::Same;
    if (facesDiffering == 1 || changes.size() == 1 ||
        (nodeTransform && oneAffineMap(changes, a, transformChanged)) ||
        (texA && onePageMoved(original, read)))
        return Verdict::OneItem;
    return wrong(std::to_string(facesDiffering) + " faces differ in " + std::to_string(changes.size()) +
                 " ways");
}

struct Tally {
    size_t tried = 0, refused = 0, same = 0, oneItem = 0;
    std::vector<std::string> wrong;  // "<mutant index>: why"
};

// Runs every mutant of the format through its reader.
inline Tally run(const Format& format, size_t stride) {
    Tally tally;
    const QuietOutput quiet;
    const std::shared_ptr<MeshModel> original = MeshModel::create();
    if (!format.read(format.bytes, *original)) {
        tally.wrong.push_back("the original does not read");
        return tally;
    }
    const std::vector<std::string> mutants = mutantsOf(format, stride);
    const std::string transforms = format.transforms ? format.transforms(format.bytes) : std::string();
    for (size_t i = 0; i < mutants.size(); ++i) {
        ++tally.tried;
        const std::shared_ptr<MeshModel> read = MeshModel::create();
        if (!format.read(mutants[i], *read) || read->mesh().faces.empty()) {
            ++tally.refused;
            continue;
        }
        std::string why;
        Verdict verdict = Verdict::Wrong;
        const std::vector<std::shared_ptr<MeshModel>> stated =
            format.stated ? format.stated(mutants[i], *original) : std::vector<std::shared_ptr<MeshModel>>();
        const std::string mutantTransforms =
            format.transforms ? format.transforms(mutants[i]) : std::string();
        if (stated.empty())
            verdict = judge(*original, *read, &why, format.nodeTransform,
                            !mutantTransforms.empty() && mutantTransforms != transforms);
        for (size_t s = 0; s < stated.size() && verdict == Verdict::Wrong; ++s)
            verdict = judge(*stated[s], *read, &why);
        switch (verdict) {
            case Verdict::Same:
                ++tally.same;
                break;
            case Verdict::OneItem:
                ++tally.oneItem;
                break;
            default:
                tally.wrong.push_back(std::to_string(i) + ": " + why);
        }
    }
    return tally;
}

}  // namespace mesh_mutants
