/*
 * Shows a tiled model kept in a ZIP archive. Opening reads the tile tree from index.dat or, when
 * that is absent, from tiles.xml, and works out the path, box and resolution of each indexed node
 * once; the queries by tile number then answer from those tables or from the XML nodes. Loading a
 * tile turns its entry names into mesh readers, reads each mesh from the archive and converts it
 * into one or more OpenSceneGraph geometries under a single geode. Entries that fail are reported
 * by name and skipped, so the rest of the tile is still shown.
 */
#include "viewer/datasets/dataset_zip.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>

#include <osg/Array>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/Image>
#include <osg/PrimitiveSet>
#include <osg/StateSet>
#include <osg/Texture2D>

#include "document/products/mesh_model.h"
#include "document/products/mesh_reader.h"
#include "document/products/texture.h"
#include "exports/tiled_model/tile_archive_index.h"
#include "formats/format_factories.h"
#include "formats/mesh/vrml_mesh_reader.h"
#include "formats/zip_entries.h"
#include "foundation/elapsed.h"
#include "foundation/image.h"

namespace {

// The page as a texture, rows reversed so that the image's top row is the texture's top.
osg::ref_ptr<osg::Texture2D> makeTexture(const image<unsigned char>& img) {
    // Indexed by channel count minus one, which is why counts outside 1 to 4 are turned away
    // before the lookup.
    static const GLenum formats[] = {GL_LUMINANCE, GL_LUMINANCE_ALPHA, GL_RGB, GL_RGBA};
    if (img.width == 0 || img.height == 0 || img.channels < 1 || img.channels > 4 || img.width > 16384 ||
        img.height > 16384)
        return nullptr;
    const GLenum format = formats[img.channels - 1];
    osg::ref_ptr<osg::Image> target = new osg::Image;
    // The packing of 1 leaves no padding between target rows, whereas source rows lie a stride
    // apart. Each row is therefore copied by itself, and only its pixel bytes.
    target->allocateImage(int(img.width), int(img.height), 1, format, GL_UNSIGNED_BYTE, 1);
    const size_t rowBytes = size_t(img.width) * size_t(img.channels);
    // In an image of 4 rows, source row 0 goes to row 3 and source row 3 to row 0.
    for (uint64_t y = 0; y < img.height; ++y)
        std::copy(img.data + y * img.stride, img.data + y * img.stride + rowBytes,
                  target->data(0, int(img.height - 1 - y)));
    osg::ref_ptr<osg::Texture2D> texture = new osg::Texture2D(target.get());
    texture->setWrap(osg::Texture::WRAP_S, osg::Texture::REPEAT);
    texture->setWrap(osg::Texture::WRAP_T, osg::Texture::REPEAT);
    texture->setWrap(osg::Texture::WRAP_R, osg::Texture::REPEAT);
    return texture;
}

}  // namespace

// VRML gets its reader made here, and loadTile later asks that type for its error text. The result
// can be null for a kind the factory does not make, so the caller has to check it.
std::unique_ptr<MeshReader> createTileReader(const std::string& entryName) {
    const int format = meshFormatFromExtension(entryName);
    if (format == 3)
        return std::make_unique<MeshReaderVRML>();
    return createMeshReader(format);
}

// Refuses an empty name, a leading slash or backslash, a colon as second character as in "C:", and
// any ".." component. Whole components are compared: "a/../b" is refused while "a..b/c" passes.
bool isArchiveInternalName(const std::string& name) {
    if (name.empty() || name[0] == '/' || name[0] == '\\' || (name.size() > 1 && name[1] == ':'))
        return false;
    size_t start = 0;
    // The bound includes name.size() so that a name ending in a separator yields one last empty
    // component. For "a/" the start becomes 2, which compare still accepts as a position, and the
    // next step to 3 ends the loop.
    while (start <= name.size()) {
        size_t end = name.find_first_of("/\\", start);
        if (end == std::string::npos)
            end = name.size();
        if (name.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

namespace {

// The page's texture on unit 0 of the geometry, when the page decodes; a page that does not is
// named with the tile (the viewer's Console shows the line).
void setPageTexture(osg::Geometry& geometry, const MeshModel& model, uint64_t page, const std::string& tile) {
    // A page without a stored texture is normal and passes silently; only a stored one that gives
    // no texture is reported, and an empty tile name suppresses that line.
    if (!model.hasTexture(page))
        return;
    const std::shared_ptr<Texture> stored = model.texture(page);
    std::unique_ptr<image<unsigned char>> img(
        stored ? stored->decodeImageGamma(ChannelLayout::fromPreset(ChannelLayout::RGB)) : nullptr);
    osg::ref_ptr<osg::Texture2D> texture = img ? makeTexture(*img) : nullptr;
    if (!texture && !tile.empty())
        std::cout << tile << ", page " << page << ": can't decode its texture: "
                  << (img ? "more than 16384 pixels on a side" : "it does not read as an image") << std::endl;
    // Sets the texture and switches on its mode for unit 0, the unit whose coordinates the
    // geometries below fill.
    if (texture)
        geometry.getOrCreateStateSet()->setTextureAttributeAndModes(0, texture.get(),
                                                                    osg::StateAttribute::ON);
}

// Whether the mesh's texture faces must be followed: each face has one whose corners are UV
// vertices, and they are not simply one UV per vertex on page 0 (which meshGeometry shows). A
// PLY file's per-face texture coordinates read back number their UVs in corner order, not in
// vertex order, even where there are as many as vertices.
bool hasCornerTextures(const MeshModel& model) {
    // A true result is also a guarantee to meshGeometries: there is one texture face per mesh
    // face, and every UV corner is within texVertices. An out-of-range corner returns false, which
    // sends the mesh to meshGeometry, where the texture faces are not used.
    const Mesh& mesh = model.mesh();
    const TexMesh& tex = model.texMesh();
    if (tex.texVertices.empty() || tex.texFaces.size() != mesh.faces.size())
        return false;
    // Stays true only while each face is on page 0 and each UV corner has the number of its
    // vertex. Two triangles with 4 vertices and 6 UVs fail at once on the counts, so their corners
    // must be followed.
    bool perVertex = tex.texVertices.size() == mesh.vertices.size();
    for (size_t f = 0; f < tex.texFaces.size(); ++f) {
        const MeshTexFace& face = tex.texFaces[f];
        perVertex = perVertex && face.page == 0;
        for (int c = 0; c < 3; ++c) {
            const int32_t corner = face.texVertices[c];
            if (corner < 0 || size_t(corner) >= tex.texVertices.size())
                return false;
            perVertex = perVertex && corner == mesh.faces[f].vertices[c];
        }
    }
    return !perVertex;
}

}  // namespace

// Builds one indexed geometry in which vertices are shared between faces, using page 0 alone. Null
// means that there is nothing to draw or that a face names a vertex that does not exist.
osg::ref_ptr<osg::Geometry> meshGeometry(const MeshModel& model, const std::string& tile) {
    const Mesh& mesh = model.mesh();
    const size_t v = mesh.vertices.size();
    if (v == 0 || mesh.faces.empty())
        return nullptr;
    osg::ref_ptr<osg::DrawElementsUInt> triangles = new osg::DrawElementsUInt(GL_TRIANGLES);
    triangles->reserve(3 * mesh.faces.size());
    for (const MeshFace& face : mesh.faces) {
        for (int32_t corner : face.vertices) {
            // Checked before the index is stored, because OpenGL would otherwise fetch from
            // outside the vertex array when drawing.
            if (corner < 0 || size_t(corner) >= v)
                return nullptr;
            triangles->push_back(GLuint(corner));
        }
    }
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array(v);
    for (size_t i = 0; i < v; ++i)
        (*vertices)[i].set(mesh.vertices[i].x, mesh.vertices[i].y, mesh.vertices[i].z);

    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices.get());
    // UV vertex i belongs to vertex i only when there is one per vertex.
    const auto& uvs = model.texMesh().texVertices;
    if (uvs.size() == v) {
        osg::ref_ptr<osg::Vec2Array> texCoords = new osg::Vec2Array(v);
        for (size_t i = 0; i < v; ++i)
            (*texCoords)[i].set(uvs[i].u, uvs[i].v);
        geometry->setTexCoordArray(0, texCoords.get(), osg::Array::BIND_PER_VERTEX);
    }
    geometry->addPrimitiveSet(triangles.get());
    setPageTexture(*geometry, model, 0, tile);
    return geometry;
}

// Tries the shared-vertex form first and splits the mesh by page only when its UVs belong to
// corners. OpenGL takes one UV per vertex, so a vertex with different UVs in two faces has to be
// repeated: 4 vertices in 2 faces become 6.
std::vector<osg::ref_ptr<osg::Geometry>> meshGeometries(const MeshModel& model, const std::string& tile) {
    if (!hasCornerTextures(model)) {
        osg::ref_ptr<osg::Geometry> geometry = meshGeometry(model, tile);
        return geometry ? std::vector<osg::ref_ptr<osg::Geometry>>{geometry}
                        : std::vector<osg::ref_ptr<osg::Geometry>>{};
    }
    const Mesh& mesh = model.mesh();
    const TexMesh& tex = model.texMesh();
    // hasCornerTextures has checked the UV corners but not the range of the vertex corners, and
    // both are used as indexes below. One bad corner gives up the whole mesh.
    for (const MeshFace& face : mesh.faces)
        for (int32_t corner : face.vertices)
            if (corner < 0 || size_t(corner) >= mesh.vertices.size())
                return {};
    // Faces by page, in face order, each corner a vertex of its own with its UV.
    std::map<int32_t, std::vector<size_t>> pages;
    for (size_t f = 0; f < mesh.faces.size(); ++f)
        pages[tex.texFaces[f].page].push_back(f);
    std::vector<osg::ref_ptr<osg::Geometry>> geometries;
    for (const auto& [page, faces] : pages) {
        osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
        osg::ref_ptr<osg::Vec2Array> texCoords = new osg::Vec2Array;
        vertices->reserve(3 * faces.size());
        texCoords->reserve(3 * faces.size());
        for (size_t f : faces) {
            for (int c = 0; c < 3; ++c) {
                const MeshVertex& p = mesh.vertices[size_t(mesh.faces[f].vertices[c])];
                const MeshTexVertex& uv = tex.texVertices[size_t(tex.texFaces[f].texVertices[c])];
                vertices->push_back(osg::Vec3(p.x, p.y, p.z));
                texCoords->push_back(osg::Vec2(uv.u, uv.v));
            }
        }
        osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
        geometry->setVertexArray(vertices.get());
        geometry->setTexCoordArray(0, texCoords.get(), osg::Array::BIND_PER_VERTEX);
        // Corners were written out three per face in order, so the triangles are drawn straight
        // from the array without an index list.
        geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, GLsizei(vertices->size())));
        setPageTexture(*geometry, model, uint64_t(page), tile);
        geometries.push_back(geometry);
    }
    return geometries;
}

bool DatasetZIP::open(const std::string& path) {
    auto start = std::chrono::steady_clock::now();
    // A refusal is given once, by the caller's line naming the archive and the reason.
    if (!zip_.openArchive(path)) {
        return refuse(zip_.error().empty() ? "can't open the ZIP file"
                                           : "can't open the ZIP file: " + zip_.error());
    }
    std::cout << "archive opened in " << secondsSince(start) << " sec" << std::endl;
    start = std::chrono::steady_clock::now();
    // A size of 0 counts as no index, and tiles.xml is tried next; with both present, index.dat
    // wins.
    if (const uint64_t indexBytes = zip_.entrySize("index.dat"); indexBytes > 0) {
        // The writer stores the index whole; one that inflates far past the archive's own bytes
        // would make the reader hold gigabytes of tiles.
        std::error_code unknown;
        const uint64_t archiveBytes = std::filesystem::file_size(path, unknown);
        // file_size returns the largest possible value when it fails, which would lift the limit
        // altogether. An unknown size therefore counts as 0 and leaves only the floor. The check
        // must stay ahead of loadArchiveIndex, which does the reading.
        const uint64_t largest = kIndexBytesFloor + kIndexBytesPerArchiveByte * (unknown ? 0 : archiveBytes);
        if (indexBytes > largest)
            return refuse("index.dat holds " + std::to_string(indexBytes) +
                          " bytes, more than an archive of " + std::to_string(archiveBytes) +
                          " bytes can describe (at most " + std::to_string(largest) + ")");
        // The order matters: prepareIndex walks the nodes that loadArchiveIndex has just filled
        // in.
        if (!loadArchiveIndex(index_, zip_, "index.dat") || !prepareIndex())
            return refuse("index.dat is damaged or names more mesh entries than the archive holds");
        setTransform(index_.matrix);
        setCoordinateSystem(index_.crs);
    } else if (zip_.entrySize("tiles.xml") > 0) {
        if (!xml_.loadXml(zip_, "tiles.xml"))
            return refuse(xml_.error());
        setTransform(xml_.transform);
        setCoordinateSystem(xml_.crs);
    }
    // loadTile goes on reading through zip_ after this, so the archive has to stay open here.
    zip_.clear();
    std::cout << "index loaded in " << secondsSince(start) << " sec" << std::endl;
    // Catches an archive with neither entry as well as one whose entry was read but gave no nodes.
    if (index_.nodes.empty() && xml_.nodes.empty())
        return refuse("the archive holds no tile tree (index.dat or tiles.xml)");
    return true;
}

// The index reader rebuilds the nodes from the pre-order child masks, refusing masks that do not
// describe one tree, so child numbers are in range and acyclic by construction. Counts absent
// from an older index mean no entries.
bool DatasetZIP::prepareIndex() {
    const size_t n = index_.nodes.size();
    if (index_.counts.size() != n)
        index_.counts.assign(n, 0);
    // These lists run parallel to index_.nodes, so a single range check on the node number covers
    // them all. They start with empty values, and the cursor's walk over the tree fills them in by
    // node number, whatever order it visits them in.
    paths_.assign(n, std::string());
    boxes_.assign(n, box3d::empty());
    resolutions_.assign(n, 0.0);
    for (TileCursor cursor(index_); cursor.isValid(); cursor.next()) {
        const size_t node = size_t(cursor.node());
        paths_[node] = cursor.path();
        boxes_[node] = cursor.clippedBox();
        resolutions_[node] = cursor.resolution().x;
    }
    return true;
}

// The index stores only a count per node, so names are composed from the node's path; the XML
// lists them outright. Neither kind is checked here: loadTile tests each name before reading.
std::vector<std::string> DatasetZIP::entryNames(int index) const {
    if (inIndex(index))
        return index_.meshFileNames(paths_[size_t(index)], index_.counts[size_t(index)]);
    if (inXml(index))
        return xml_.nodes[size_t(index)].meshes;
    return {};
}

// Null is returned only for a number that is in neither tree. A known tile gives a geode even when
// it has no entries or none of them could be read.
osg::ref_ptr<osg::Node> DatasetZIP::loadTile(int index) {
    if (!inIndex(index) && !inXml(index))
        return nullptr;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    ZipEntryReader entries(zip_);
    for (const std::string& name : entryNames(index)) {
        // Named with the archive: the Console shows the lines of every dataset open.
        const std::string tile = "tile " + std::to_string(index) + " (" + name + ") of " + path();
        // Comes before a reader is made, so a name such as "../a.ply" never reaches the code that
        // reads entries.
        if (!isArchiveInternalName(name)) {
            std::cout << "can't load " << tile << ": its name leads outside the archive" << std::endl;
            continue;
        }
        const std::unique_ptr<MeshReader> reader = createTileReader(name);
        if (!reader) {
            std::cout << "can't load " << tile << ": no tile reader reads its kind" << std::endl;
            continue;
        }
        const std::shared_ptr<MeshModel> model = MeshModel::create();
        zip_.clear();
        // A tile that does not read is left out by name, never dropped unsaid.
        if (!reader->readArchive(*model, entries, name, nullptr)) {
            // Of the readers, the VRML one is asked for its own words. The cast gives null for the
            // others, and the general reason is printed.
            const auto* vrml = dynamic_cast<const MeshReaderVRML*>(reader.get());
            std::cout << "can't load " << tile << ": "
                      << (vrml && !vrml->error.empty() ? vrml->error : std::string("the entry does not read"))
                      << std::endl;
            continue;
        }
        // One mesh can add several drawables, one per texture page. The geode takes its own
        // reference to each, so they outlive the temporary list.
        for (const osg::ref_ptr<osg::Geometry>& geometry : meshGeometries(*model, tile))
            geode->addDrawable(geometry.get());
    }
    zip_.clear();
    return geode;
}

// Checks the index first and the XML second, as the other queries do, so that all answers about a
// tile come from the same tree.
box3d DatasetZIP::tileBounds(int index) const {
    if (inIndex(index))
        return boxes_[size_t(index)];
    if (inXml(index))
        return xml_.nodes[size_t(index)].box;
    return box3d::empty();
}

double DatasetZIP::tileResolution(int index) const {
    if (inIndex(index))
        return resolutions_[size_t(index)];
    if (inXml(index))
        return xml_.nodes[size_t(index)].resolution;
    return 0.0;
}

std::vector<int> DatasetZIP::tileChildren(int index) const {
    std::vector<int> children;
    if (inIndex(index)) {
        for (int32_t child : index_.nodes[size_t(index)].children) {
            // Negative slots are vacant. Dropping them keeps the order of the children but loses
            // which slot each one held.
            if (child >= 0)
                children.push_back(child);
        }
    } else if (inXml(index)) {
        children = xml_.nodes[size_t(index)].children;
    }
    return children;
}

// Derived from tileChildren so that the two cannot disagree, at the price of building the list on
// each call.
bool DatasetZIP::hasChildren(int index) const {
    return !tileChildren(index).empty();
}
