// The products the Python tests of the sparse cloud and the model work on, made natively: a chunk
// whose frame holds a small known sparse cloud, a chunk whose frame holds a mesh given as lists,
// the modified marks a save reads, and the thread count of the data-parallel renderers. Registered
// as the module "lumak_products" beside the module itself.
#include "scripting/extension/product_fixtures.h"

#include <omp.h>

#include <memory>
#include <set>
#include <vector>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "document/records/camera.h"
#include "document/records/chunk_transform.h"
#include "document/records/sensor.h"
#include "document/tie_points/point_cloud.h"
#include "document/workspace.h"
#include "scripting/converters.h"
#include "scripting/document/camera_group_type.h"
#include "scripting/document/model_type.h"
#include "scripting/module_types.h"
#include "scripting/py_ref.h"
#include "scripting/script_object.h"

namespace {

using scripting::guardedMethod;

// The workspaces of the chunks handed out, alive as long as the module.
std::vector<std::shared_ptr<Workspace>>& workspaces() {
    static auto* kept = new std::vector<std::shared_ptr<Workspace>>;
    return *kept;
}

std::shared_ptr<Chunk> newChunk() {
    const std::shared_ptr<Workspace> workspace = Workspace::create();
    workspaces().push_back(workspace);
    return workspace->createChunk();
}

std::shared_ptr<Chunk> chunkArgument(PyObject* object) {
    const scripting::ChunkBinding* binding = scripting::asChunk(object);
    if (!binding || !binding->chunk || !binding->frame) {
        PyErr_SetString(PyExc_TypeError, "expected a Chunk object");
        return nullptr;
    }
    return binding->chunk;
}

template <class Part>
void clearPart(const std::shared_ptr<Part>& part) {
    if (part)
        part->setModified(false);
}

// Nothing in the frame is marked for saving.
void clearMarks(Frame& frame) {
    if (const std::shared_ptr<PointCloud> cloud = frame.pointCloud()) {
        clearPart(cloud->tracksRef());
        clearPart(cloud->pointsRef());
        for (int32_t id : cloud->groupIds())
            clearPart(cloud->groupPointsRef(id));
        for (int32_t key : cloud->cameraKeys())
            clearPart(cloud->projectionsRef(key));
    }
    if (const std::shared_ptr<MeshModel> model = frame.peekModel())
        model->setModified(false, 0);
    frame.setModified(false, 0);
}

// Four tracks coloured (10, 20, 30) ... (100, 110, 120); main points i = 0..3 at (i, i + 0.5,
// i + 0.25) on track i, the last one invalid; projections of the first camera at (10 i, 20 i) on
// tracks 0..2; two points of the camera group on tracks 1 and 3. The second camera has none.
// (chunk, first camera, second camera, group), with nothing marked modified.
PyObject* cloudScene(PyObject*, PyObject*) {
    const std::shared_ptr<Chunk> chunk = newChunk();
    const std::shared_ptr<Frame> frame = chunk->frame();
    const std::shared_ptr<CameraGroup> group = chunk->addCameraGroup();
    const int32_t first = chunk->addCamera()->key();
    const int32_t second = chunk->addCamera()->key();
    auto cloud = std::make_shared<PointCloud>();
    auto tracks = std::make_shared<PointCloud::Tracks>();
    auto points = std::make_shared<PointCloud::Points>();
    auto projections = std::make_shared<PointCloud::Projections>();
    auto groupPoints = std::make_shared<PointCloud::Points>();
    for (uint32_t i = 0; i < 4; ++i) {
        const auto c = static_cast<uint8_t>(30 * i);
        tracks->records().push_back(
            {static_cast<uint8_t>(c + 10), static_cast<uint8_t>(c + 20), static_cast<uint8_t>(c + 30)});
        const float x = static_cast<float>(i);
        points->records().push_back({x, x + 0.5f, x + 0.25f, i < 3 ? uint32_t(PointCloud::Valid) : 0u, i});
        if (i < 3)
            projections->records().push_back({10.0f * x, 20.0f * x, i});
    }
    groupPoints->records().push_back({0.5f, 0, 0, PointCloud::Valid, 1});
    groupPoints->records().push_back({0, 0.5f, 0, PointCloud::Valid, 3});
    cloud->setTracks(tracks);
    cloud->setPoints(points);
    cloud->setProjections(first, projections);
    cloud->setGroupPoints(group->key(), groupPoints);
    frame->setPointCloud(cloud);
    clearMarks(*frame);
    PyRef chunkObject(scripting::newChunkObject(chunk, frame));
    PyRef firstObject(scripting::newCameraObject(frame->camera(first)));
    PyRef secondObject(scripting::newCameraObject(frame->camera(second)));
    PyRef groupObject(scripting::newCameraGroupObject(group));
    if (!chunkObject || !firstObject || !secondObject || !groupObject)
        return nullptr;
    return PyTuple_Pack(4, chunkObject.get(), firstObject.get(), secondObject.get(), groupObject.get());
}

// Rows of numbers: every element a sequence of at least `least` numbers.
bool rowsOf(PyObject* object, std::size_t least, std::vector<std::vector<double>>& rows) {
    if (scripting::toDoubleListList(object, rows) < 0)
        return false;
    for (const std::vector<double>& row : rows) {
        if (row.size() < least) {
            PyErr_SetString(PyExc_ValueError, "row too short");
            return false;
        }
    }
    return true;
}

// A chunk whose frame holds the mesh: vertices (x, y, z[, r, g, b]), faces (a, b, c[, flags]),
// and optionally UV vertices (u, v) and UV faces (a, b, c[, page]). The chunk transform has the
// scale, the identity rotation and, when complete is true, a translation (1, 2, 3). Nothing is
// marked modified.
PyObject* meshChunk(PyObject*, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"vertices",     "faces",     "scale", "complete",
                                     "tex_vertices", "tex_faces", nullptr};
    PyObject* vertexRows = nullptr;
    PyObject* faceRows = nullptr;
    double scale = 1.0;
    int complete = 1;
    PyObject* texVertexRows = nullptr;
    PyObject* texFaceRows = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OO|dpOO:mesh_chunk", const_cast<char**>(keywords),
                                     &vertexRows, &faceRows, &scale, &complete, &texVertexRows, &texFaceRows))
        return nullptr;
    std::vector<std::vector<double>> vertices, faces, texVertices, texFaces;
    if (!rowsOf(vertexRows, 3, vertices) || !rowsOf(faceRows, 3, faces) ||
        (texVertexRows && !rowsOf(texVertexRows, 2, texVertices)) ||
        (texFaceRows && !rowsOf(texFaceRows, 3, texFaces)))
        return nullptr;
    const std::shared_ptr<MeshModel> model = MeshModel::create();
    for (const std::vector<double>& v : vertices) {
        ::MeshVertex vertex;
        vertex.x = static_cast<float>(v[0]);
        vertex.y = static_cast<float>(v[1]);
        vertex.z = static_cast<float>(v[2]);
        if (v.size() >= 6) {
            vertex.red = static_cast<uint8_t>(v[3]);
            vertex.green = static_cast<uint8_t>(v[4]);
            vertex.blue = static_cast<uint8_t>(v[5]);
            model->setHasColours(true);
        }
        model->mesh().vertices.push_back(vertex);
    }
    for (const std::vector<double>& f : faces) {
        ::MeshFace face;
        for (int k = 0; k < 3; ++k)
            face.vertices[k] = static_cast<int32_t>(f[static_cast<std::size_t>(k)]);
        face.flags = f.size() >= 4 ? static_cast<int32_t>(f[3]) : 0;
        model->mesh().faces.push_back(face);
    }
    for (const std::vector<double>& t : texVertices)
        model->texMesh().texVertices.push_back({static_cast<float>(t[0]), static_cast<float>(t[1])});
    for (const std::vector<double>& t : texFaces) {
        ::MeshTexFace face;
        for (int k = 0; k < 3; ++k)
            face.texVertices[k] = static_cast<int32_t>(t[static_cast<std::size_t>(k)]);
        face.page = t.size() >= 4 ? static_cast<int32_t>(t[3]) : 0;
        model->texMesh().texFaces.push_back(face);
    }
    const std::shared_ptr<Chunk> chunk = newChunk();
    ChunkTransform transform;
    transform.storedTranslation = vector3d(1, 2, 3);
    transform.translationSet = complete != 0;
    transform.rotationSet = true;
    transform.storedScale = scale;
    transform.scaleSet = true;
    chunk->setTransform(transform);
    const std::shared_ptr<Frame> frame = chunk->frame();
    frame->setModel(model);
    clearMarks(*frame);
    return scripting::newChunkObject(chunk, frame);
}

// (frame, tracks, main points, first projections, model) marked modified, each then cleared.
PyObject* productMarks(PyObject*, PyObject* argument) {
    const std::shared_ptr<Chunk> chunk = chunkArgument(argument);
    if (!chunk)
        return nullptr;
    const std::shared_ptr<Frame> frame = scripting::asChunk(argument)->frame;
    const std::shared_ptr<PointCloud> cloud = frame->pointCloud();
    const std::shared_ptr<MeshModel> model = frame->peekModel();
    const auto marked = [](const auto& part) { return part && part->isModified(); };
    const std::set<int32_t> cameras = cloud ? cloud->cameraKeys() : std::set<int32_t>();
    PyObject* marks =
        Py_BuildValue("(iiiii)", frame->isModified() ? 1 : 0, cloud && marked(cloud->tracksRef()) ? 1 : 0,
                      cloud && marked(cloud->pointsRef()) ? 1 : 0,
                      cloud && !cameras.empty() && marked(cloud->projectionsRef(*cameras.begin())) ? 1 : 0,
                      model && model->isModified() ? 1 : 0);
    clearMarks(*frame);
    return marks;
}

// Drops main points of the chunk's cloud past the count, in place.
PyObject* shrinkPoints(PyObject*, PyObject* args) {
    PyObject* chunkObject = nullptr;
    Py_ssize_t count = 0;
    if (!PyArg_ParseTuple(args, "On:shrink_points", &chunkObject, &count))
        return nullptr;
    if (!chunkArgument(chunkObject))
        return nullptr;
    const std::shared_ptr<PointCloud> cloud = scripting::asChunk(chunkObject)->frame->pointCloud();
    cloud->points()->records().resize(static_cast<std::size_t>(count));
    Py_RETURN_NONE;
}

// Gives the chunk's cloud a new main points part of one valid point at (9, 9, 9) on track 0.
PyObject* replacePoints(PyObject*, PyObject* argument) {
    if (!chunkArgument(argument))
        return nullptr;
    const std::shared_ptr<PointCloud> cloud = scripting::asChunk(argument)->frame->pointCloud();
    auto points = std::make_shared<PointCloud::Points>();
    points->records().push_back({9, 9, 9, PointCloud::Valid, 0});
    cloud->setPoints(points);
    Py_RETURN_NONE;
}

// The image format code of the stored bytes of a Model object's page; 0 without the page.
PyObject* textureFormat(PyObject*, PyObject* args) {
    PyObject* modelObject = nullptr;
    int page = 0;
    if (!PyArg_ParseTuple(args, "Oi:texture_format", &modelObject, &page))
        return nullptr;
    const std::shared_ptr<MeshModel> model = scripting::asModel(modelObject);
    if (!model) {
        PyErr_SetString(PyExc_TypeError, "expected a Model object");
        return nullptr;
    }
    const std::shared_ptr<Texture> texture =
        page >= 0 ? model->texture(static_cast<uint64_t>(page)) : nullptr;
    return PyLong_FromLong(texture ? texture->storedFormat() : 0);
}

// Replaces the page with the first half of its bytes, read (as a project's page is) from the
// origin given, as a page damaged in its project file is.
PyObject* cutTexture(PyObject*, PyObject* args) {
    PyObject* modelObject = nullptr;
    int page = 0;
    const char* origin = nullptr;
    if (!PyArg_ParseTuple(args, "Ois:cut_texture", &modelObject, &page, &origin))
        return nullptr;
    const std::shared_ptr<MeshModel> model = scripting::asModel(modelObject);
    const std::shared_ptr<Texture> texture =
        model && page >= 0 ? model->texture(static_cast<uint64_t>(page)) : nullptr;
    if (!texture) {
        PyErr_SetString(PyExc_TypeError, "expected a Model object with the page");
        return nullptr;
    }
    const std::shared_ptr<Texture> cut = makeTexture(texture->bytes.substr(0, texture->bytes.size() / 2));
    cut->origin = origin;
    model->setTexture(static_cast<uint64_t>(page), cut);
    Py_RETURN_NONE;
}

// Gives the chunk's workspace the path of a project file, as if it had been opened from there.
PyObject* projectPath(PyObject*, PyObject* args) {
    PyObject* item = nullptr;
    const char* path = nullptr;
    if (!PyArg_ParseTuple(args, "Os:project_path", &item, &path))
        return nullptr;
    const scripting::ChunkBinding* binding = scripting::asChunk(item);
    const std::shared_ptr<Chunk> chunk = binding ? binding->chunk : nullptr;
    const std::shared_ptr<Workspace> workspace = chunk ? chunk->workspace() : nullptr;
    if (!workspace) {
        PyErr_SetString(PyExc_TypeError, "expected a chunk of a workspace");
        return nullptr;
    }
    workspace->setPath(path);
    Py_RETURN_NONE;
}

PyObject* setThreads(PyObject*, PyObject* args) {
    int threads = 1;
    if (!PyArg_ParseTuple(args, "i:set_threads", &threads))
        return nullptr;
    omp_set_num_threads(threads);
    Py_RETURN_NONE;
}

PyMethodDef productFunctions[] = {
    {"cloud_scene", guardedMethod<&cloudScene>(), METH_NOARGS, nullptr},
    {"mesh_chunk",
     reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(&scripting::Guard<&meshChunk>::call)),
     METH_VARARGS | METH_KEYWORDS, nullptr},
    {"product_marks", guardedMethod<&productMarks>(), METH_O, nullptr},
    {"shrink_points", guardedMethod<&shrinkPoints>(), METH_VARARGS, nullptr},
    {"replace_points", guardedMethod<&replacePoints>(), METH_O, nullptr},
    {"texture_format", guardedMethod<&textureFormat>(), METH_VARARGS, nullptr},
    {"cut_texture", guardedMethod<&cutTexture>(), METH_VARARGS, nullptr},
    {"set_threads", guardedMethod<&setThreads>(), METH_VARARGS, nullptr},
    {"project_path", guardedMethod<&projectPath>(), METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef productModule = {
    PyModuleDef_HEAD_INIT,
    "lumak_products",
    nullptr,
    -1,
    productFunctions,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

namespace scripting_testing {

bool registerProductFixtures() {
    PyRef module(PyModule_Create(&productModule));
    return module && PyDict_SetItemString(PyImport_GetModuleDict(), "lumak_products", module.get()) == 0;
}

}  // namespace scripting_testing
