// Import of FBX, COLLADA, 3DS and DXF meshes through Assimp. The file is read into a scene of
// mesh nodes in the FBX layout (control points, polygons, and colour, UV and material layer
// elements with their mapping and reference modes), whose meshes are then turned into one model.
// Assimp runs in a child process with bounds (formats/mesh/assimp_scene_import.h), so a file that
// crashes it or makes it run away is refused instead of ending or holding the program.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "document/products/mesh_reader.h"
#include "formats/mesh/assimp_scene_import.h"
#include "formats/mesh/fbx_import_scene.h"
#include "formats/mesh/stated_face_counts.h"

// Reads any file Assimp reads: the mesh factory makes it for 3DS, COLLADA, DXF and FBX. Node
// transforms are applied; 3DS files give their file coordinates (Assimp's axis turn and the
// inch unit of 3DS readers undone); COLLADA and DXF files keep theirs. A textured model's pages
// are the diffuse textures its materials name, loaded through MeshReader::loadNamedTexture (one
// that fails is warned about and its page left out).
// Indices past their arrays are repaired with MeshModel::repairIndices's warnings; colours of
// invalid indices are skipped with "Warning: <n> invalid color indices fixed".
class MeshReaderFBX : public MeshReader {
public:
    MeshReaderFBX();
    ~MeshReaderFBX() override;

    // True when the file was imported and a mesh node converted. A file that cannot be imported
    // prints one "Error: " line and leaves the model unchanged, as does a scene without meshes.
    bool readFile(MeshModel& model, const std::string& path, ProgressCallback* progress) override;
    // The entry through a temporary file of its extension (Assimp reads files), its pages read
    // from the entries beside it. An entry over 256 MiB, or one that does not read whole, prints
    // one "Error: " line and leaves the model unchanged.
    bool readArchive(MeshModel& model, ArchiveEntryReader& zip, const std::string& name,
                     ProgressCallback* progress) override;

    // The file into the scene through Assimp in a child process; sets from3ds. False, with one
    // "Error: " line, when Assimp fails ("can't import model: <shown>: <its message>") or the
    // child is refused ("can't import model: <reason> (<shown>)", see
    // fbx_import::importSceneInChild). shown names the file the user gave, when path is a copy
    // made of it; empty: path.
    bool importScene(fbx_import::Scene& scene, const std::string& path,
                     const std::string& shown = std::string());
    // For a ".dxf" or ".dae" path: whether the scene holds every face the file's own text states
    // (stated_face_counts.h); false, with "Error: can't import model: <shown>: " and why, when the
    // text does not read as its format or fewer were read. Other formats: true. shown names the
    // file the user gave, when path is a copy made of it; empty: path.
    // given: what statesFacesWhole read of the file before the import; null: read here.
    static bool holdsStatedFaces(const fbx_import::Scene& scene, const std::string& path,
                                 const std::string& shown = std::string(), const StatedFaces* given = nullptr);
    // For a ".dxf" or ".dae" path: what the file's text states (stated_face_counts.h), read before
    // the library, which reserves by the counts the file states: false, with "Error: can't import
    // model: <shown>: " and why (its line), when the text does not read as its format, a count
    // among them. Other formats: true, stated untouched.
    static bool statesFacesWhole(const std::string& path, const std::string& shown, StatedFaces& stated);
    // The file at path into the model, each page's texture then read by loadPage(texture, page).
    // shown names the file in the lines, when path is a copy made of it (an archive's entry);
    // empty: path.
    bool readScene(MeshModel& model, const std::string& path, ProgressCallback* progress,
                   const std::function<void(const std::string& texture, uint64_t page)>& loadPage,
                   const std::string& shown = std::string());
    // The mesh nodes into the model, merged when there are several; false without mesh nodes.
    // Sets pageTextures and invalidVertexIndices.
    bool convertScene(MeshModel& model, const fbx_import::Scene& scene, ProgressCallback* progress);
    // One mesh node into the model, replacing its arrays.
    bool convertMesh(MeshModel& model, const fbx_import::Node& node, ProgressCallback* progress);
    // Appends the parts into model: indices raised past the earlier parts, texture pages past
    // their page counts; UVs kept only when every part has one texture face per face.
    static bool mergeModels(const std::vector<std::shared_ptr<MeshModel>>& parts, MeshModel& model);

    // The last import read a 3DS file: its scene points are centimetres on the axes (x, z, -y)
    // of the file's inches, which convertMesh turns back.
    bool from3ds = false;

    // The file the lines of convertScene name (readScene sets it to the file the user gave).
    std::string shownName;

    // The texture file each page of the last converted scene names; pages without one are absent.
    std::map<int32_t, std::string> pageTextures;

    // The bounds of the child process; unset, fbx_import::defaultReaderLimits of the file's size.
    std::optional<fbx_import::ReaderLimits> limits;
};
