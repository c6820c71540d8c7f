#include "formats/mesh/fbx_mesh_reader.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <istream>
#include <iterator>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "document/products/archive_entries.h"
#include "document/products/mesh_model.h"
#include "document/tie_points/world_transform.h"
#include "formats/mesh/fbx_node_tree.h"
#include "formats/mesh/stated_face_counts.h"
#include "foundation/progress.h"

namespace fbx_import_detail {

using fbx_import::LayerElement;
using fbx_import::Mapping;
using fbx_import::Reference;

void printError(const std::string& text) {
    std::string line = text;
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    std::cout << "Error: " << line << std::endl;
}

// The mesh's polygons as fans around their first corner: fn(polygon, corner0, cornerK1, cornerK2)
// with corner positions in the polygon-vertex array. Polygons past the array end the walk.
template <class Fn>
void forEachFanTriangle(const fbx_import::Mesh& mesh, Fn fn) {
    size_t start = 0;
    const size_t total = mesh.polygonVertices.size();
    for (size_t p = 0; p < mesh.polygonSizes.size(); ++p) {
        const int32_t size = mesh.polygonSizes[p];
        if (size < 0 || total - start < size_t(size))
            return;
        for (int32_t k = 0; k + 2 < size; ++k)
            fn(p, start, start + size_t(k) + 1, start + size_t(k) + 2);
        start += size_t(size);
    }
}

// The polygons of fewer than 3 corners that forEachFanTriangle walks over.
uint64_t linesAndPoints(const fbx_import::Mesh& mesh) {
    uint64_t count = 0;
    size_t start = 0;
    const size_t total = mesh.polygonVertices.size();
    for (const int32_t size : mesh.polygonSizes) {
        if (size < 0 || total - start < size_t(size))
            break;
        count += size < 3 ? 1 : 0;
        start += size_t(size);
    }
    return count;
}

// A colour channel of 0 to 1 as a byte; NaN gives 0.
uint8_t channelByte(double c) {
    const double v = c * 255.0;
    return v > 0 ? (v < 255 ? uint8_t(v) : uint8_t(255)) : uint8_t(0);
}

// A coordinate as a float; magnitudes past the float range become infinities, as the hardware
// rounds them, rather than an undefined conversion.
float toFloat(double d) {
    constexpr double kMax = double(std::numeric_limits<float>::max());
    if (d > kMax || d < -kMax)
        return d > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
    return float(d);
}

// a + b for page numbers, held at the largest page number instead of overflowing.
int32_t addPages(int32_t a, int32_t b) {
    const int64_t sum = int64_t(a) + int64_t(b);
    return int32_t(
        std::clamp<int64_t>(sum, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

void convertColours(MeshModel& model, const fbx_import::Mesh& mesh) {
    if (mesh.colours.empty())
        return;
    const LayerElement<std::array<double, 4>>& element = mesh.colours[0];
    std::vector<MeshVertex>& vertices = model.mesh().vertices;
    auto assign = [&](size_t point, const std::array<double, 4>& c) {
        MeshVertex& v = vertices[point];
        v.red = channelByte(c[0]);
        v.green = channelByte(c[1]);
        v.blue = channelByte(c[2]);
    };
    uint64_t invalid = 0;
    if (element.mapping == Mapping::ByPolygonVertex && element.reference == Reference::IndexToDirect) {
        const size_t n = mesh.polygonVertices.size();
        if (element.index.size() < n)
            return;
        for (size_t j = 0; j < n; ++j) {
            const uint32_t point = static_cast<uint32_t>(mesh.polygonVertices[j]);
            const uint32_t index = static_cast<uint32_t>(element.index[j]);
            if (point >= vertices.size() || index >= element.direct.size()) {
                ++invalid;
                continue;
            }
            assign(point, element.direct[index]);
        }
    } else if (element.mapping == Mapping::ByControlPoint && element.reference == Reference::Direct) {
        if (element.direct.size() < vertices.size())
            return;
        for (size_t i = 0; i < vertices.size(); ++i)
            assign(i, element.direct[i]);
    } else {
        return;
    }
    model.setHasColours(true);
    if (invalid)
        std::cout << "Warning: " << invalid << " invalid color indices fixed" << std::endl;
}

void convertUvs(MeshModel& model, const fbx_import::Mesh& mesh) {
    if (mesh.uvs.empty())
        return;
    const LayerElement<std::array<double, 2>>& element = mesh.uvs[0];
    if (element.mapping != Mapping::ByPolygonVertex || element.reference != Reference::IndexToDirect ||
        element.index.size() < mesh.polygonVertices.size())
        return;
    TexMesh& tex = model.texMesh();
    tex.texVertices.reserve(element.direct.size());
    for (const std::array<double, 2>& uv : element.direct) {
        MeshTexVertex t;
        t.u = toFloat(uv[0]);
        t.v = toFloat(uv[1]);
        tex.texVertices.push_back(t);
    }
    // Out-of-range UV indices are kept for repairIndices to report and set to 0.
    forEachFanTriangle(mesh, [&](size_t, size_t a, size_t b, size_t c) {
        MeshTexFace t;
        t.texVertices[0] = element.index[a];
        t.texVertices[1] = element.index[b];
        t.texVertices[2] = element.index[c];
        t.page = 0;
        tex.texFaces.push_back(t);
    });
}

void convertPages(MeshModel& model, const fbx_import::Mesh& mesh) {
    std::vector<MeshTexFace>& texFaces = model.texMesh().texFaces;
    if (texFaces.empty() || mesh.materials.empty())
        return;
    const LayerElement<int32_t>& element = mesh.materials[0];
    if (element.mapping != Mapping::ByPolygon || element.reference != Reference::IndexToDirect ||
        element.index.size() < mesh.polygonSizes.size())
        return;
    size_t next = 0;
    forEachFanTriangle(mesh, [&](size_t polygon, size_t, size_t, size_t) {
        if (next < texFaces.size())
            texFaces[next++].page = std::max(0, element.index[polygon]);
    });
}

int32_t pageCount(const MeshModel& part) {
    int32_t pages = 1;
    for (const MeshTexFace& t : part.texMesh().texFaces)
        pages = std::max(pages, addPages(t.page, 1));
    return pages;
}

}  // namespace fbx_import_detail

using namespace fbx_import_detail;

MeshReaderFBX::MeshReaderFBX() = default;
MeshReaderFBX::~MeshReaderFBX() = default;

namespace {

// A file as the scene library must be handed it to read what it holds, in a temporary file of its
// own removed with the object: a COLLADA file with its unplaced geometry placed
// (colladaPlacingUnplacedGeometry), a DXF with its polyface corners unsigned
// (dxfWithUnsignedCorners). No file when nothing needs to change or the file does not read (the
// import names that).
class PlacedCollada {
public:
    explicit PlacedCollada(const std::string& path) {
        std::string extension = std::filesystem::path(path).extension().string();
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (extension != ".dae" && extension != ".dxf")
            return;
        std::ifstream in(path, std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string placed =
            extension == ".dae" ? colladaPlacingUnplacedGeometry(text) : dxfWithUnsignedCorners(text);
        if (placed.empty())
            return;
        // Without the copy the library would read the file as it stands and lose what the copy
        // mends: the import is refused with the cause instead.
        std::error_code ec;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(ec);
        if (ec) {
            fault_ = "the copy the scene library must be handed has no temporary folder: " + ec.message();
            return;
        }
        std::string pattern = (folder / ("lumak_placed_XXXXXX" + extension)).string();
        const int fd = ::mkstemps(pattern.data(), int(extension.size()));
        if (fd < 0) {
            fault_ = "the copy the scene library must be handed can't be made in " + folder.string() + ": " +
                     std::strerror(errno);
            return;
        }
        path_ = pattern;
        size_t done = 0;
        int error = 0;
        while (done < placed.size()) {
            const ssize_t wrote = ::write(fd, placed.data() + done, placed.size() - done);
            if (wrote <= 0) {
                error = wrote < 0 ? errno : ENOSPC;
                break;
            }
            done += size_t(wrote);
        }
        if (::close(fd) != 0 && error == 0)
            error = errno;
        if (error != 0 || done != placed.size()) {
            ::unlink(path_.c_str());
            path_.clear();
            fault_ = "the copy the scene library must be handed can't be written in " + folder.string() +
                     ": " + std::strerror(error != 0 ? error : EIO);
        }
    }
    ~PlacedCollada() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    PlacedCollada(const PlacedCollada&) = delete;
    PlacedCollada& operator=(const PlacedCollada&) = delete;
    // The file to import in place of the one given.
    const std::string& path(const std::string& given) const { return path_.empty() ? given : path_; }
    // Why the copy needed could not be made; empty when it was or none is needed.
    const std::string& fault() const { return fault_; }

private:
    std::string path_;
    std::string fault_;
};

}  // namespace

bool MeshReaderFBX::readScene(MeshModel& model, const std::string& path, ProgressCallback* progress,
                              const std::function<void(const std::string& texture, uint64_t page)>& loadPage,
                              const std::string& shown) {
    fbx_import::Scene scene;
    const std::string& named = shown.empty() ? path : shown;
    // The scene library reads only the geometry a scene places; what many exporters leave in the
    // library alone is imported where it stands.
    const PlacedCollada placed(path);
    if (!placed.fault().empty()) {
        printError("can't import model: " + named + ": " + placed.fault());
        return false;
    }
    // The file's own statement is read before the library: the library reserves by the counts it
    // states, so a count the file does not hold must be refused before it runs out of memory.
    StatedFaces stated;
    if (!statesFacesWhole(placed.path(path), named, stated) || !importScene(scene, placed.path(path), named) ||
        !holdsStatedFaces(scene, placed.path(path), named, &stated))
        return false;
    if (progress)
        progress->progress(50);
    ProgressCallbackAdaptor adaptor(progress, 50, 100, false);
    shownName = named;
    const bool converted = convertScene(model, scene, &adaptor);
    if (converted && !model.texMesh().texFaces.empty())
        for (const auto& page : pageTextures)
            loadPage(page.second, uint64_t(page.first));
    if (progress)
        progress->progress(100);
    return converted;
}

namespace {

// What the meshes of a binary FBX file state: their polygons (the negative entries that end them in
// PolygonVertexIndex), and how many give texture coordinates, colours, and the materials their
// polygons take (distinct entries of Materials); fault says why the records do not hold together.
// All 0 for an ASCII file or a version our record reader does not take, which the library judges.
struct FbxStated {
    uint64_t polygons = 0, withUvs = 0, withColours = 0, materials = 0;
    std::string fault;
};

std::vector<int32_t> int32Values(const fbx_tree::Property& array) {
    std::vector<int32_t> values(array.type == 'i' ? array.arraySize() : 0);
    if (!values.empty())
        std::memcpy(values.data(), array.bytes.data(), 4 * values.size());
    return values;
}

FbxStated fbxStated(const std::string& path) {
    FbxStated stated;
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.rfind("Kaydara FBX Binary", 0) != 0 || bytes.size() < 27)
        return stated;
    uint32_t version = 0;
    std::memcpy(&version, bytes.data() + 23, 4);
    if (version < 7100 || version > 7700)
        return stated;
    // The first fault found is the one named.
    const auto note = [&stated](const std::string& fault) {
        if (stated.fault.empty())
            stated.fault = fault;
    };
    fbx_tree::Document doc;
    // The library passes over records it cannot place, and with them what they held.
    if (!fbx_tree::parseBinary(bytes, doc)) {
        stated.fault = "its records do not read";
        return stated;
    }
    const fbx_tree::Node* objects = doc.node("Objects");
    if (!objects)
        return stated;
    const auto array = [](const fbx_tree::Node* layer, const char* name) {
        const fbx_tree::Node* values = layer ? layer->child(name) : nullptr;
        return values && !values->properties.empty() ? &values->properties[0] : nullptr;
    };
    const auto text = [](const fbx_tree::Node* node, const char* name) {
        const fbx_tree::Node* value = node ? node->child(name) : nullptr;
        return value && !value->properties.empty() && value->properties[0].isString()
                   ? value->properties[0].bytes
                   : std::string();
    };
    int64_t materialObjects = 0;
    for (const fbx_tree::Node& object : objects->children)
        materialObjects += object.name == "Material" ? 1 : 0;
    static const std::set<std::string> kMappings = {"ByPolygonVertex", "ByPolygon",           "ByVertex",
                                                    "ByVertice",       "ByControlPoint",      "ByEdge",
                                                    "AllSame",         "NoMappingInformation"};
    static const std::set<std::string> kReferences = {"Direct", "IndexToDirect", "Index"};
    static const std::set<std::string> kKinds = {
        "LayerElementNormal",       "LayerElementBinormal",     "LayerElementTangent",
        "LayerElementUV",           "LayerElementColor",        "LayerElementMaterial",
        "LayerElementSmoothing",    "LayerElementVisibility",   "LayerElementEdgeCrease",
        "LayerElementVertexCrease", "LayerElementPolygonGroup", "LayerElementHole",
        "LayerElementUserData",     "LayerElementTexture"};
    for (const fbx_tree::Node& geometry : objects->children) {
        if (geometry.name != "Geometry")
            continue;
        if (const fbx_tree::Property* corners = array(&geometry, "PolygonVertexIndex"))
            for (const int32_t v : int32Values(*corners))
                stated.polygons += v < 0 ? 1 : 0;
        // Every layer element says how it maps and refers in words the library knows; one it
        // does not is dropped.
        std::map<std::string, int64_t> elements;
        for (const fbx_tree::Node& element : geometry.children) {
            // An element's name one byte from a kind's (its first byte changed) is that element.
            const bool nearKind =
                std::any_of(kKinds.begin(), kKinds.end(), [&element](const std::string& kind) {
                    if (kind.size() != element.name.size() || kind == element.name)
                        return false;
                    size_t differing = 0;
                    for (size_t c = 0; c < kind.size(); ++c)
                        differing += kind[c] != element.name[c] ? 1 : 0;
                    return differing == 1;
                });
            if (element.name.rfind("LayerElement", 0) != 0 && !nearKind)
                continue;
            if (!kKinds.count(element.name))
                note("its element " + element.name.substr(0, 32) + " is of no kind a mesh holds");
            ++elements[element.name];
            const std::string mapping = text(&element, "MappingInformationType");
            const std::string reference = text(&element, "ReferenceInformationType");
            if (!kMappings.count(mapping) || !kReferences.count(reference))
                note("its " + element.name + " maps by \"" + mapping.substr(0, 32) + "\" and refers by \"" +
                     reference.substr(0, 32) + "\"");
        }
        // The layers bind the elements the mesh holds: a binding to none is a lost element.
        for (const fbx_tree::Node& layer : geometry.children) {
            if (layer.name != "Layer")
                continue;
            for (const fbx_tree::Node& binding : layer.children) {
                if (binding.name == "Version")
                    continue;
                const fbx_tree::Node* index = binding.child("TypedIndex");
                const std::string type = text(&binding, "Type");
                const int64_t typed = index && !index->properties.empty() ? index->properties[0].toInt() : -1;
                // A binding to a kind the mesh lacks binds nothing: writers bind normals and texture
                // coordinates they did not give.
                const bool known = kKinds.count(type) != 0;
                const bool held = elements.count(type) != 0;
                if (binding.name != "LayerElement" || !known ||
                    (held && (typed < 0 || typed >= elements[type])))
                    note("a layer of its mesh binds \"" + type.substr(0, 32) + "\" " + std::to_string(typed) +
                         ", which is no element the mesh holds");
            }
        }
        const fbx_tree::Property* uv = array(geometry.child("LayerElementUV"), "UV");
        stated.withUvs += uv && uv->arraySize() > 0 ? 1 : 0;
        const fbx_tree::Property* colours = array(geometry.child("LayerElementColor"), "Colors");
        stated.withColours += colours && colours->arraySize() > 0 ? 1 : 0;
        if (const fbx_tree::Property* materials =
                array(geometry.child("LayerElementMaterial"), "Materials")) {
            std::set<int32_t> distinct;
            for (const int32_t m : int32Values(*materials)) {
                if (m < 0 || m >= materialObjects)
                    note("a polygon takes material " + std::to_string(m) + " of " +
                         std::to_string(materialObjects));
                distinct.insert(m);
            }
            stated.materials += distinct.size();
        }
    }
    return stated;
}

// Why what the library read of an FBX file is less than the file states; empty when it is not.
std::string fbxShortfall(const fbx_import::Scene& scene, const std::string& path) {
    const FbxStated stated = fbxStated(path);
    if (!stated.fault.empty())
        return stated.fault;
    FbxStated read;
    for (const fbx_import::Node& node : scene.nodes)
        if (const std::shared_ptr<fbx_import::Mesh>& mesh = node.mesh) {
            read.polygons += mesh->polygonSizes.size();
            read.withUvs += mesh->uvs.empty() ? 0 : 1;
            read.withColours += mesh->colours.empty() ? 0 : 1;
            read.materials += mesh->textures.size();
        }
    const auto shortfall = [](const char* what, uint64_t stated, uint64_t read) {
        return "the file states " + std::string(what) + " " + std::to_string(stated) + ", " +
               std::to_string(read) + " of them read";
    };
    // A layer the library could not bind (a renamed element, a mapping it does not know) is
    // dropped with no word, and with it the texture or the colours.
    if (read.polygons < stated.polygons)
        return shortfall("polygons:", stated.polygons, read.polygons);
    if (read.withUvs < stated.withUvs)
        return shortfall("texture coordinates in meshes:", stated.withUvs, read.withUvs);
    if (read.withColours < stated.withColours)
        return shortfall("colours in meshes:", stated.withColours, read.withColours);
    if (read.materials < stated.materials)
        return shortfall("materials for its polygons:", stated.materials, read.materials);
    return std::string();
}

}  // namespace

namespace {

std::string lowerExtension(const std::string& path) {
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension;
}

}  // namespace

bool MeshReaderFBX::statesFacesWhole(const std::string& path, const std::string& shown, StatedFaces& stated) {
    const std::string extension = lowerExtension(path);
    if (extension != ".dxf" && extension != ".dae")
        return true;
    std::ifstream in(path, std::ios::binary);
    stated = extension == ".dxf" ? dxfStatedFaces(in) : colladaStatedFaces(in);
    if (stated.fault.empty())
        return true;
    printError("can't import model: " + (shown.empty() ? path : shown) + ": " + stated.fault);
    return false;
}

bool MeshReaderFBX::holdsStatedFaces(const fbx_import::Scene& scene, const std::string& path,
                                     const std::string& shown, const StatedFaces* given) {
    const std::string named = (shown.empty() ? path : shown) + ": ";
    const std::string extension = lowerExtension(path);
    if (extension == ".fbx") {
        const std::string shortfall = fbxShortfall(scene, path);
        if (!shortfall.empty())
            printError("can't import model: " + named + shortfall);
        return shortfall.empty();
    }
    if (extension != ".dxf" && extension != ".dae")
        return true;
    StatedFaces own;
    if (!given && !statesFacesWhole(path, shown, own))
        return false;
    const StatedFaces& stated = given ? *given : own;
    uint64_t read = 0;
    for (const fbx_import::Node& node : scene.nodes)
        if (node.mesh)
            read += node.mesh->polygonSizes.size();
    // The library stops where a shifted line or a lost count leaves it and keeps what it read.
    if (read < stated.faces) {
        printError("can't import model: " + named + "the file states " + std::to_string(stated.faces) +
                   " faces, " + std::to_string(read) + " of them read");
        return false;
    }
    return true;
}

bool MeshReaderFBX::readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) {
    return readScene(model, path, progress, [&](const std::string& texture, uint64_t page) {
        loadNamedTexture(model, path, texture, page, progress);
    });
}

namespace {

// The entry's bytes in a new temporary file of the entry's extension (Assimp tells formats by it),
// removed with the object.
class EntryFile {
public:
    EntryFile(ArchiveEntryReader& zip, const std::string& name, std::string& error) {
        const uint64_t size = zip.entrySize(name);
        std::istream* in = size > 0 ? zip.openEntry(name) : nullptr;
        if (!in) {
            error = "can't import model: the archive has no entry " + name;
            return;
        }
        if (size > kLargestEntry) {
            error = "can't import model: entry " + name + " holds " + std::to_string(size) + " bytes, over " +
                    std::to_string(kLargestEntry >> 20) + " MiB";
            return;
        }
        const size_t slash = name.find_last_of("/\\");
        const size_t dot = name.rfind('.');
        const std::string extension = dot != std::string::npos && (slash == std::string::npos || dot > slash)
                                          ? name.substr(dot)
                                          : std::string();
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("lumak_entry_XXXXXX" + extension)).string();
        const int fd = ::mkstemps(pattern.data(), int(extension.size()));
        if (fd < 0) {
            error = "can't import model: no temporary file for entry " + name;
            return;
        }
        path_ = pattern;
        // Only the stated size is copied: an entry that inflates further is cut there.
        std::vector<char> block(1 << 16);
        uint64_t left = size;
        bool written = true;
        while (left > 0 && written &&
               in->read(block.data(), std::streamsize(std::min<uint64_t>(left, block.size())))) {
            const size_t got = size_t(in->gcount());
            written = ::write(fd, block.data(), got) == ssize_t(got);
            left -= got;
        }
        if (::close(fd) != 0 || !written || left > 0)
            error = "can't import model: entry " + name + " can't be read";
    }
    ~EntryFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    const std::string& path() const { return path_; }

    // A tile's mesh is a few MiB; a larger entry would only fill the temporary folder.
    static constexpr uint64_t kLargestEntry = uint64_t(256) << 20;

private:
    std::string path_;
};

}  // namespace

bool MeshReaderFBX::readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                                ProgressCallback* progress) {
    std::string error;
    const EntryFile file(zip, name, error);
    if (!error.empty()) {
        printError(error);
        return false;
    }
    return readScene(
        model, file.path(), progress,
        [&](const std::string& texture, uint64_t page) { readNamedTexture(model, zip, name, texture, page); },
        "entry " + name);
}

bool MeshReaderFBX::importScene(fbx_import::Scene& scene, const std::string& path, const std::string& shown) {
    struct stat st {};
    const uint64_t bytes = ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
    std::string error;
    if (!fbx_import::importSceneInChild(path, limits ? *limits : fbx_import::defaultReaderLimits(bytes),
                                        scene, from3ds, error)) {
        // The file is named as the user gave it: the library's message names none, the child's
        // refusal the copy it read.
        const std::string name = shown.empty() ? path : shown;
        static const std::string kPrefix = "can't import model: ";
        if (error.rfind(kPrefix, 0) != 0)
            error = kPrefix + name + ": " + error;
        else if (name != path && error.size() >= path.size() + 2 &&
                 error.compare(error.size() - path.size() - 2, path.size() + 2, "(" + path + ")") == 0)
            error = error.substr(0, error.size() - path.size() - 2) + "(" + name + ")";
        printError(error);
        return false;
    }
    return true;
}

bool MeshReaderFBX::convertScene(MeshModel& model, const fbx_import::Scene& scene,
                                 ProgressCallback* progress) {
    pageTextures.clear();
    invalidVertexIndices = 0;
    std::vector<const fbx_import::Node*> meshNodes;
    for (const fbx_import::Node& node : scene.nodes)
        if (node.mesh)
            meshNodes.push_back(&node);
    if (meshNodes.empty())
        return false;
    if (meshNodes.size() == 1) {
        if (!convertMesh(model, *meshNodes[0], progress))
            return false;
        const std::vector<std::string>& names = meshNodes[0]->mesh->textures;
        for (size_t page = 0; page < names.size(); ++page)
            if (!names[page].empty())
                pageTextures[int32_t(page)] = names[page];
        return true;
    }
    std::vector<std::shared_ptr<MeshModel>> parts;
    std::vector<const fbx_import::Node*> partNodes;
    uint64_t invalid = 0;
    const double n = double(meshNodes.size());
    for (size_t i = 0; i < meshNodes.size(); ++i) {
        ProgressCallbackAdaptor adaptor(progress, double(i) * 100 / n, double(i + 1) * 100 / n, false);
        std::shared_ptr<MeshModel> part = MeshModel::create();
        // A part that does not convert refuses the model: one without it is not the file's.
        if (!convertMesh(*part, *meshNodes[i], &adaptor))
            return false;
        parts.push_back(part);
        partNodes.push_back(meshNodes[i]);
        invalid += invalidVertexIndices;
    }
    invalidVertexIndices = invalid;
    if (parts.empty() || !mergeModels(parts, model))
        return false;
    // The parts' pages follow one another as mergeModels numbers them.
    int32_t pagesBefore = 0;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::vector<std::string>& names = partNodes[i]->mesh->textures;
        const int32_t count = pageCount(*parts[i]);
        for (int32_t p = 0; p < count && size_t(p) < names.size(); ++p)
            if (!names[size_t(p)].empty())
                pageTextures[addPages(pagesBefore, p)] = names[size_t(p)];
        pagesBefore = addPages(pagesBefore, count);
    }
    return true;
}

bool MeshReaderFBX::convertMesh(MeshModel& model, const fbx_import::Node& node, ProgressCallback* progress) {
    if (!node.mesh)
        return false;
    const fbx_import::Mesh& mesh = *node.mesh;
    model.clearMesh();
    model.clearTexMesh();
    std::vector<MeshVertex>& vertices = model.mesh().vertices;
    vertices.resize(mesh.controlPoints.size());
    for (size_t i = 0; i < mesh.controlPoints.size(); ++i) {
        vector3d p = transformPointProjective(node.globalTransform, mesh.controlPoints[i]);
        if (from3ds)
            p = {p.x / 2.54, -p.z / 2.54, p.y / 2.54};
        if (transform)
            p = transform->toInternal(p);
        MeshVertex& v = vertices[i];
        v = MeshVertex();
        v.x = toFloat(p.x);
        v.y = toFloat(p.y);
        v.z = toFloat(p.z);
        // NaN, infinity or a place past the float range is no place: the import is refused.
        if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) {
            printError("can't import model: point " + std::to_string(i + 1) + " of " +
                       std::to_string(mesh.controlPoints.size()) + " of mesh " + node.name +
                       " is not a finite place");
            return false;
        }
    }
    model.setHasColours(false);
    std::vector<MeshFace>& faces = model.mesh().faces;
    // Out-of-range corners are kept for repairIndices to report and set to 0.
    forEachFanTriangle(mesh, [&](size_t, size_t a, size_t b, size_t c) {
        MeshFace f;
        f.vertices[0] = mesh.polygonVertices[a];
        f.vertices[1] = mesh.polygonVertices[b];
        f.vertices[2] = mesh.polygonVertices[c];
        faces.push_back(f);
    });
    // Lines and points give no face; a damaged index array makes them out of a triangle, so the
    // faces they take away are named.
    if (const uint64_t lines = linesAndPoints(mesh))
        std::cout << "Warning: " << (shownName.empty() ? std::string() : shownName + ": ") << lines
                  << " polygons of fewer than 3 corners left out" << std::endl;
    convertColours(model, mesh);
    convertUvs(model, mesh);
    for (const MeshTexVertex& t : model.texMesh().texVertices)
        if (!std::isfinite(t.u) || !std::isfinite(t.v)) {
            printError("can't import model: a texture coordinate of mesh " + node.name +
                       " is not a finite number");
            return false;
        }
    convertPages(model, mesh);
    invalidVertexIndices = model.repairIndices();
    if (progress)
        progress->progress(100);
    return true;
}

bool MeshReaderFBX::mergeModels(const std::vector<std::shared_ptr<MeshModel>>& parts, MeshModel& model) {
    bool uvMerge = true, colours = false;
    for (const std::shared_ptr<MeshModel>& part : parts) {
        uvMerge = uvMerge && part->texMesh().texFaces.size() == part->mesh().faces.size();
        colours = colours || part->hasColours();
    }
    model.clearMesh();
    model.clearTexMesh();
    Mesh& mesh = model.mesh();
    TexMesh& tex = model.texMesh();
    int32_t pagesBefore = 0;
    for (const std::shared_ptr<MeshModel>& part : parts) {
        const int32_t vertexBase = int32_t(mesh.vertices.size());
        mesh.vertices.insert(mesh.vertices.end(), part->mesh().vertices.begin(), part->mesh().vertices.end());
        for (MeshFace f : part->mesh().faces) {
            for (int32_t& v : f.vertices)
                v += vertexBase;
            mesh.faces.push_back(f);
        }
        if (!uvMerge)
            continue;
        const int32_t uvBase = int32_t(tex.texVertices.size());
        tex.texVertices.insert(tex.texVertices.end(), part->texMesh().texVertices.begin(),
                               part->texMesh().texVertices.end());
        for (MeshTexFace t : part->texMesh().texFaces) {
            for (int32_t& v : t.texVertices)
                v += uvBase;
            t.page = addPages(t.page, pagesBefore);
            tex.texFaces.push_back(t);
        }
        pagesBefore = addPages(pagesBefore, pageCount(*part));
    }
    model.setHasColours(colours);
    return true;
}
