/*
 * Builds the Python type Model over a shared MeshModel. Each object carries a record with a shared
 * pointer to the mesh, and the methods and getters fetch it through modelOf before they work.
 * Texture calls and selection edits go straight to the mesh, while measures, topology repair and
 * the hole search run a command object through runWork, whose Outcome then becomes a Python result
 * or a raised error. closeHoles chains two such runs, with the edit of the first between them.
 * describeModel gathers the tables into the type, and the three functions at the end serve other
 * C++ code.
 */
#include "scripting/document/model_type.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "commands/write_gate.h"
#include "document/chunk.h"
#include "document/document_store.h"
#include "document/products/mesh_model.h"
#include "document/products/texture.h"
#include "foundation/image.h"
#include "foundation/imageio/image_format.h"
#include "foundation/progress.h"
#include "gui/shell/py_handler.h"
#include "processing/mesh/close_holes.h"
#include "processing/mesh/fix_mesh.h"
#include "processing/mesh/mesh_metrics.h"
#include "processing/texture/face_components.h"
#include "scripting/converters.h"
#include "scripting/document/chunk_products.h"
#include "scripting/document/item_compare.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_owner.h"
#include "scripting/document/mesh_views.h"
#include "scripting/document/model_rendering.h"
#include "scripting/document/task_road.h"
#include "scripting/image_type.h"
#include "scripting/metadata_type.h"
#include "scripting/module.h"
#include "scripting/script_object.h"

namespace scripting {
namespace model_impl {

// Record kept inside the Python object. Its shared pointer is one owner of the mesh, so a chunk
// that drops the model does not free it while a script still holds the object.
struct ModelBinding {
    std::shared_ptr<MeshModel> model;
};

// The bound model; the binding is never empty once the object is made.
const std::shared_ptr<MeshModel>& modelOf(PyObject* self) {
    // The reference points into the record of self and is good only while that object lives. Code
    // that may need the mesh longer takes its own shared_ptr copy, as the work lambdas do with
    // kept.
    return recordOf<ModelBinding>(self)->model;
}

// A script's own model: empty, without textures, belonging to no frame.
PyObject* newDetachedModel(PyTypeObject* type, PyObject*, PyObject*) {
    // The mesh is made before the Python object, so an exception from create cannot leave an
    // object with an empty binding behind.
    std::shared_ptr<MeshModel> model = MeshModel::create();
    PyObject* object = allocateWithRecord<ModelBinding>(type);
    if (object)
        recordOf<ModelBinding>(object)->model = std::move(model);
    return object;
}

// ---- The road of a callable through the host's progress window ----

enum class Outcome { Done, Failed, Cancelled, Refused };

// Runs work under the progress window. Cancelled sets KeyboardInterrupt "aborted by user", Refused
// the RuntimeError of a call off the program's thread (or leaves the error a script's signal
// handler raised around the work); a native failure is printed as "Error: "
// and its text and gives Failed, as no handler does.
Outcome runWork(const std::function<bool(ProgressCallback*)>& work) {
    // Refused means that a Python error is already set, so callers must return null and set
    // nothing of their own.
    if (!onProgramThread())
        return Outcome::Refused;
    const std::shared_ptr<PyHandler> handler = pyHandler();
    // A missing handler sets no Python error, so it ends as Failed, which callers report as False
    // or None and not as an exception.
    if (!handler)
        return Outcome::Failed;
    try {
        // A false result ends as Failed without any printed line, unlike a thrown exception.
        const bool done = handler->runWithProgress(work);
        // A script's own signal handler, run by the host around the step, may have raised.
        if (PyErr_Occurred())
            return Outcome::Refused;
        return done ? Outcome::Done : Outcome::Failed;
    } catch (const aborted&) {
        // This handler stands before the general ones so that a cancel becomes an interrupt and is
        // not printed as an error.
        PyErr_SetString(PyExc_KeyboardInterrupt, "aborted by user");
        return Outcome::Cancelled;
    } catch (const std::exception& error) {
        // The precision caps the text at 1000 bytes. The exception ends here with no Python error
        // set, so Failed is all the caller learns of it.
        PySys_FormatStdout("Error: %.1000s\n", error.what());
    } catch (...) {
        PySys_WriteStdout("Error: unknown failure\n");
    }
    return Outcome::Failed;
}

// True, False, or null with the interrupt or the refusal set.
PyObject* outcomeResult(Outcome outcome) {
    // Both outcomes come with a Python error pending. Returning a value beside a pending error
    // would make the interpreter raise SystemError instead.
    if (outcome == Outcome::Cancelled || outcome == Outcome::Refused)
        return nullptr;
    return PyBool_FromLong(outcome == Outcome::Done);
}

// ---- Attributes ----

PyObject* getFaces(PyObject* self, void*) {
    return newMeshFacesView(modelOf(self));
}

PyObject* getVertices(PyObject* self, void*) {
    return newMeshVerticesView(modelOf(self));
}

PyObject* getTexVertices(PyObject* self, void*) {
    return newMeshTexVerticesView(modelOf(self));
}

PyObject* getMeta(PyObject* self, void*) {
    const std::shared_ptr<MeshModel>& model = modelOf(self);
    // An atlas stated anew may be the size of a page refused for another one.
    return newProductMetaDataObject(model->meta(), model, model->frame(),
                                    [page = std::weak_ptr<MeshModel>(model)] {
                                        // The callback holds the model weakly, so it adds no owner
                                        // of its own and does nothing once the model is gone.
                                        if (const std::shared_ptr<MeshModel> held = page.lock())
                                            held->settleRefusedPages();
                                    });
}

// ---- Textures ----

PyObject* copy(PyObject* self, PyObject*) {
    return newModelObject(modelOf(self)->copy());
}

// The answers come in a fixed order: no such page gives None, a page that was refused or does not
// decode raises, and only then are pixels decoded, to RGBA in both branches. Float pages give a
// float image, other sample types an 8-bit one.
PyObject* texture(PyObject* self, PyObject* args) {
    IntArg page{"page", 0};
    if (!PyArg_ParseTuple(args, "|O&:texture", &takeInt, &page))
        return nullptr;
    // The lookup can return a page object whose file was not read. The reason then arrives through
    // this string, which the raise below needs.
    std::string refusal;
    const std::shared_ptr<Texture> stored =
        modelOf(self)->texture(static_cast<uint64_t>(page.value), &refusal);
    if (!stored)
        Py_RETURN_NONE;
    // A page whose file was refused raises that refusal, as chunk.model does.
    if (!stored->loaded.load(std::memory_order_acquire))
        return raiseReadRefusal(readRefusal(refusal, "texture", stored->path));
    // A page whose bytes do not decode is damage to name, not a page that is not there.
    if (stored->failsToDecode()) {
        PyErr_SetString(PyExc_RuntimeError, ("Model.texture(): " + stored->decodeFault()).c_str());
        return nullptr;
    }
    const ImageInfo info = stored->imageInfo();
    if (info.sampleType == SampleType::None)
        Py_RETURN_NONE;
    const ChannelLayout rgba = ChannelLayout::fromPreset(ChannelLayout::RGBA);
    if (info.sampleType == SampleType::Float32) {
        std::shared_ptr<image<float>> pixels(stored->decodeImageFloat(rgba));
        // Decoding can still come back empty after the checks above; that is answered with None,
        // not with an error.
        if (!pixels)
            Py_RETURN_NONE;
        return newImageObject(pixels);
    }
    std::shared_ptr<image<unsigned char>> pixels(stored->decodeImage(rgba));
    if (!pixels)
        Py_RETURN_NONE;
    return newImageObject(pixels);
}

// 8-bit images are stored as PNG, float ones as OpenEXR; 16-bit ones are refused.
PyObject* setTexture(PyObject* self, PyObject* args) {
    PyObject* value = nullptr;
    IntArg pageArg{"page", 0};
    if (!PyArg_ParseTuple(args, "O|O&:setTexture", &value, &takeInt, &pageArg))
        return nullptr;
    const std::shared_ptr<MeshModel>& model = modelOf(self);
    // None clears the textures of the whole model, and a page number given along with it is
    // ignored.
    if (value == Py_None) {
        model->removeTextures();
        Py_RETURN_TRUE;
    }
    const ImageRecord* record = asImage(value);
    if (!record) {
        PyErr_SetString(PyExc_TypeError, "setTexture(): expected argument of class Image");
        return nullptr;
    }
    // An image holding neither 8-bit nor float pixels gives False without an exception, whereas an
    // argument that is no Image raises.
    if (!record->bytes && !record->floats)
        Py_RETURN_FALSE;
    // The image is encoded into a fresh Texture, which reaches the model only if that worked. A
    // failed encoding therefore leaves the present page as it was.
    auto stored = std::make_shared<Texture>();
    const bool encoded =
        record->bytes ? stored->setImage(record->bytes.get(), 3) : stored->setImage(record->floats.get(), 5);
    if (!encoded)
        Py_RETURN_FALSE;
    model->setTexture(static_cast<uint64_t>(pageArg.value), stored);
    Py_RETURN_TRUE;
}

// The path argument of the texture file methods; TypeError with text for anything but a str.
bool pathArgument(PyObject* args, const char* format, const char* text, std::string& path) {
    PyObject* value = nullptr;
    // The format ends in the calling method's name after a colon, which Python uses in its message
    // for a wrong argument count.
    if (!PyArg_ParseTuple(args, format, &value))
        return false;
    // A str that cannot be converted ends in the same TypeError as an object that is no str at
    // all.
    if (!PyUnicode_Check(value) || toStdString(value, path) < 0) {
        replaceRefusal(PyExc_TypeError, text);
        return false;
    }
    return true;
}

PyObject* loadTexture(PyObject* self, PyObject* args) {
    std::string path;
    if (!pathArgument(args, "O:loadTexture", "Model.importTexture(): expected path string", path))
        return nullptr;
    if (modelOf(self)->importTexture(path))
        Py_RETURN_TRUE;
    // The cause is looked up only after the import has failed, and it is printed; the script
    // itself just sees False.
    PySys_FormatStdout("can't load texture: %s (%.1000s)\n", imageFileProblem(path, 0).c_str(), path.c_str());
    Py_RETURN_FALSE;
}

// Two kinds of failure are kept apart. A chunk outside the document, a refused write gate or a
// model without textures raises; an unknown format, an undecodable page or a failed write prints a
// line and gives False. The export starts only after every check has passed.
PyObject* saveTexture(PyObject* self, PyObject* args) {
    std::string path;
    if (!pathArgument(args, "O:saveTexture", "Model.exportTexture(): expected path string", path))
        return nullptr;
    const std::shared_ptr<MeshModel>& model = modelOf(self);
    if (!chunkInDocument(model->chunk()))
        return nullptr;
    WriteSet files;
    files.add(path);
    if (!passesWriteGate(files, model->chunk()))
        return nullptr;
    if (model->textureCount() == 0) {
        PyErr_SetString(PyExc_RuntimeError, "Model.exportTexture(): model has no texture");
        return nullptr;
    }
    if (imageFormatFromPath(path) == 0) {
        PySys_FormatStdout("can't save texture: unknown image format (%.1000s)\n", path.c_str());
        Py_RETURN_FALSE;
    }
    {
        const UnsaidReads oneLine;  // the refusal names the page's file and reason
        // All pages are tried before the export starts, so one damaged page stops it before the
        // output file is touched. An index whose page comes back null is passed over.
        for (const uint64_t page : model->textureIndices()) {
            const std::shared_ptr<Texture> texture = model->texture(page);
            if (texture && texture->failsToDecode()) {
                PySys_FormatStdout("can't save texture: %.1000s\n", texture->decodeFault().c_str());
                Py_RETURN_FALSE;
            }
        }
    }
    if (model->exportTexture(path))
        Py_RETURN_TRUE;
    PySys_FormatStdout("can't save texture: the file cannot be written (%.1000s)\n", path.c_str());
    Py_RETURN_FALSE;
}

// ---- Selection edits ----

PyObject* cropSelection(PyObject* self, PyObject*) {
    // True keeps the selected faces and drops the others; removeSelection passes false for the
    // opposite.
    modelOf(self)->removeFaces(true);
    Py_RETURN_NONE;
}

PyObject* removeSelection(PyObject* self, PyObject*) {
    modelOf(self)->removeFaces(false);
    Py_RETURN_NONE;
}

// Selects exactly the faces of the components smaller than size faces and removes them.
PyObject* removeComponents(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"size", nullptr};
    IntArg sizeArg{"size", 0};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O&:removeComponents", const_cast<char**>(keywords),
                                     &takeInt, &sizeArg))
        return nullptr;
    const int size = sizeArg.value;
    const std::shared_ptr<MeshModel>& model = modelOf(self);
    std::vector<::MeshFace>& faces = model->mesh().faces;
    // Labelling needs faces. This early return also skips removeFaces, so a mesh with only free
    // vertices is left as it is.
    if (faces.empty())
        Py_RETURN_TRUE;
    std::vector<int32_t> labels;
    // labels receives one component number per face, in face order. The counting and the selection
    // loop both index with it untested, so it must stay within 0 to components - 1.
    const int32_t components = labelFaceComponents(faces, labels);
    // The max keeps a negative component count from turning into a huge vector size in the cast.
    std::vector<long long> counts(static_cast<std::size_t>(std::max(components, 0)), 0);
    for (const int32_t label : labels)
        ++counts[static_cast<std::size_t>(label)];
    // The old selection is overwritten, not added to: faces of large components lose the flag, or
    // removeFaces would take them as well. Other flag bits are kept. With size 100 a component of
    // 99 faces goes and one of 100 stays; size 0 selects nothing.
    for (std::size_t f = 0; f < faces.size(); ++f) {
        const bool small = counts[static_cast<std::size_t>(labels[f])] < size;
        faces[f].flags = small ? (faces[f].flags | kFaceSelected) : (faces[f].flags & ~kFaceSelected);
    }
    model->removeFaces(false);
    Py_RETURN_TRUE;
}

// ---- Measures ----

// The measures of a model in a chunk whose transform is complete; None without one, on failure or
// without a handler; null with the interrupt on cancel.
template <bool Area>
PyObject* measure(PyObject* self, PyObject*) {
    const std::shared_ptr<MeshModel>& model = modelOf(self);
    const std::shared_ptr<Chunk> chunk = model->chunk();
    if (!chunk || !chunk->hasFullReference())
        Py_RETURN_NONE;
    auto metrics = std::make_shared<CmdMeshMetrics>();
    // The command gets a bare pointer. The copy named kept, captured by the lambda below, keeps
    // the mesh alive for as long as the work function exists.
    metrics->setMesh(model.get());
    const std::shared_ptr<MeshModel> kept = model;
    const Outcome outcome =
        runWork([metrics, kept](ProgressCallback* progress) { return metrics->run(progress); });
    if (outcome == Outcome::Cancelled || outcome == Outcome::Refused)
        return nullptr;
    // None and not False, because False would pass as the number 0 in a script's arithmetic.
    if (outcome == Outcome::Failed)
        Py_RETURN_NONE;
    // Both methods make the same run; the template argument only picks which of its results is
    // read.
    return PyFloat_FromDouble(Area ? metrics->area : metrics->volume);
}

// ---- Topology and holes ----

// The topology check through the progress window and, when it ran, the removal of what it
// flagged as one undoable edit.
Outcome repairTopology(const std::shared_ptr<MeshModel>& model) {
    auto fix = std::make_shared<CmdFixMesh>();
    fix->setMesh(model.get());
    const std::shared_ptr<MeshModel> kept = model;
    const Outcome outcome = runWork([fix, kept](ProgressCallback* progress) { return fix->run(progress); });
    // Faces are removed only after a completed check and once runWork has returned, so a cancelled
    // or failed check removes none.
    if (outcome == Outcome::Done)
        fix->removeSelectedFaces();
    return outcome;
}

PyObject* fixTopology(PyObject* self, PyObject*) {
    return outcomeResult(repairTopology(modelOf(self)));
}

// Half the length of the cross product of two edges. Corners (0,0,0), (3,0,0) and (0,4,0) give the
// product (0,0,12) and the area 6. A triangle naming a vertex outside the array counts as 0
// instead of being read past its end.
double triangleArea(const std::vector<::MeshVertex>& vertices, const HoleTriangle& triangle) {
    for (const int32_t v : triangle)
        if (v < 0 || static_cast<std::size_t>(v) >= vertices.size())
            return 0.0;
    const ::MeshVertex& a = vertices[static_cast<std::size_t>(triangle[0])];
    const ::MeshVertex& b = vertices[static_cast<std::size_t>(triangle[1])];
    const ::MeshVertex& c = vertices[static_cast<std::size_t>(triangle[2])];
    // Widening to double comes before the subtraction, so the difference of two large, close
    // coordinates is not first rounded to a narrower type.
    const double u[3] = {double(b.x) - a.x, double(b.y) - a.y, double(b.z) - a.z};
    const double w[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
    const double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    return 0.5 * std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
}

// The holes to fill, smallest first, within a budget of 1.01 x total area x (level / 100)^2.
std::vector<::MeshFace> chooseFillFaces(const std::vector<::MeshVertex>& vertices,
                                        const std::vector<std::vector<HoleTriangle>>& holes, int level) {
    std::vector<double> areas(holes.size(), 0.0);
    double total = 0;
    for (std::size_t h = 0; h < holes.size(); ++h) {
        for (const HoleTriangle& triangle : holes[h])
            areas[h] += triangleArea(vertices, triangle);
        total += areas[h];
    }
    // Indices are sorted instead of the holes, which keeps holes and areas aligned. The stable
    // sort leaves holes of equal area in the order of the search, so the same input gives the same
    // choice.
    std::vector<std::size_t> order(holes.size());
    std::iota(order.begin(), order.end(), std::size_t(0));
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return areas[a] < areas[b]; });
    const double fraction = level / 100.0;
    // Level acts as a length scale, hence its square for areas. Holes of 1, 4 and 95 total 100, so
    // level 30 gives 1.01 x 100 x 0.09 = 9.09: the first two fit, leaving 4.09, and the third does
    // not. The extra hundredth keeps rounding in the repeated subtraction from dropping the last
    // hole at level 100.
    double budget = 1.01 * total * fraction * fraction;
    std::vector<::MeshFace> faces;
    for (const std::size_t h : order) {
        budget -= areas[h];
        // Stopping is enough, since no later hole is smaller. A hole is taken whole or not at all,
        // and one of area 0 passes even at level 0, where the budget is 0.
        if (budget < 0)
            break;
        for (const HoleTriangle& triangle : holes[h]) {
            ::MeshFace face;
            for (int k = 0; k < 3; ++k)
                face.vertices[k] = triangle[static_cast<std::size_t>(k)];
            // The patch faces are marked selected; fields not set here keep whatever a new
            // MeshFace starts with.
            face.flags = kFaceSelected;
            faces.push_back(face);
        }
    }
    return faces;
}

// The search must follow the repair, because removing faces can open holes and would make earlier
// search results stale. If the search is then cancelled or fails, nothing here puts back the faces
// the repair removed.
PyObject* closeHoles(PyObject* self, PyObject* args, PyObject* kwargs) {
    static const char* keywords[] = {"level", nullptr};
    // A percent: 100 already takes every hole.
    IntArg levelArg{"level", 30, 0, 100};
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O&:closeHoles", const_cast<char**>(keywords), &takeInt,
                                     &levelArg))
        return nullptr;
    const int level = levelArg.value;
    const std::shared_ptr<MeshModel>& model = modelOf(self);
    const Outcome repaired = repairTopology(model);
    if (repaired != Outcome::Done)
        return outcomeResult(repaired);
    auto search = std::make_shared<CmdCloseHoles>();
    search->setMesh(model.get());
    const std::shared_ptr<MeshModel> kept = model;
    const Outcome found =
        runWork([search, kept](ProgressCallback* progress) { return search->run(progress); });
    if (found != Outcome::Done)
        return outcomeResult(found);
    // The hole triangles index the vertex array as the search saw it, so no edit of the mesh may
    // come between the two. With no hole found the list is empty and the result is still True.
    model->addFaces(chooseFillFaces(model->mesh().vertices, search->holes(), level));
    Py_RETURN_TRUE;
}

// ---- Type ----

PyObject* modelRepr(PyObject* self) {
    const MeshModel& model = *modelOf(self);
    const std::string text = "<Model '" + std::to_string(model.mesh().faces.size()) + " faces, " +
                             std::to_string(model.mesh().vertices.size()) + " vertices'>";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// Two objects made separately for one mesh are equal, while a model and its copy are not. An
// operand that is no Model arrives as null. The temporary shared pointers live until compareItems
// returns, which keeps the bare pointers valid during the call.
PyObject* modelCompare(PyObject* a, PyObject* b, int op) {
    return compareItems(asModel(a).get(), asModel(b).get(), op);
}

// The flags must match each function's signature: one that takes kwargs needs METH_KEYWORDS, and
// one listed as METH_NOARGS receives null for args. The row of nulls ends the table and has to
// stay last.
PyMethodDef modelMethods[] = {
    {"copy", itemMethod<&copy>(), METH_NOARGS,
     "copy()\n\nCreate a copy of the model.\n\n:return: Copy of the model.\n:rtype: :class:`Model`"},
    {"texture", itemMethod<&texture>(), METH_VARARGS,
     "texture(page=0)\n\nReturn texture image.\n\n:arg page: Texture index for multitextured models.\n"
     ":type page: int\n:return: Texture image.\n:rtype: :class:`Image`"},
    {"setTexture", itemMethod<&setTexture>(), METH_VARARGS,
     "setTexture(image, page=0)\n\nInitialize texture from image data.\n\n:arg image: Texture image.\n"
     ":type image: :class:`Image`\n:arg page: Texture index for multitextured models.\n:type page: int\n"
     ":return: Success of operation.\n:rtype: bool"},
    {"loadTexture", itemMethod<&loadTexture>(), METH_VARARGS,
     "loadTexture(path)\n\nLoad texture from the specified file.\n\n:arg path: Path to the image file.\n"
     ":type path: string\n:return: Success of operation.\n:rtype: bool"},
    {"saveTexture", itemMethod<&saveTexture>(), METH_VARARGS,
     "saveTexture(path)\n\nSave texture to the specified file.\n\n:arg path: Path to the image file.\n"
     ":type path: string\n:return: Success of operation.\n:rtype: bool"},
    {"cropSelection", itemMethod<&cropSelection>(), METH_NOARGS,
     "cropSelection()\n\nCrop selected faces and free vertices from the mesh."},
    {"removeSelection", itemMethod<&removeSelection>(), METH_NOARGS,
     "removeSelection()\n\nRemove selected faces and free vertices from the mesh."},
    {"area", itemMethod<&measure<true>>(), METH_NOARGS,
     "area()\n\nReturn area of the model surface.\n\n:return: Model area.\n:rtype: float"},
    {"volume", itemMethod<&measure<false>>(), METH_NOARGS,
     "volume()\n\nReturn volume of the closed model surface.\n\n:return: Model volume.\n:rtype: float"},
    {"fixTopology", itemMethod<&fixTopology>(), METH_NOARGS,
     "fixTopology()\n\nRemove polygons causing topological problems.\n\n:return: Success of operation.\n"
     ":rtype: bool"},
    {"closeHoles", itemMethod<&closeHoles>(), METH_VARARGS | METH_KEYWORDS,
     "closeHoles(level = 30)\n\nFill holes in the model surface.\n\n"
     ":arg level: Hole size threshold in percents.\n:type level: int\n:return: Success of operation.\n"
     ":rtype: bool"},
    {"removeComponents", itemMethod<&removeComponents>(), METH_VARARGS | METH_KEYWORDS,
     "removeComponents(size)\n\nRemove small connected components.\n\n"
     ":arg size: Threshold on the polygon count of the components to be removed.\n:type size: int\n"
     ":return: Success of operation.\n:rtype: bool"},
    {"renderImage", itemMethod<&model_rendering::renderImage>(), METH_VARARGS | METH_KEYWORDS,
     "renderImage(transform, calibration)\n\nRender model image for specified viewpoint.\n\n"
     ":arg transform: Camera location.\n:type transform: :class:`Matrix`\n"
     ":arg calibration: Camera calibration.\n:type calibration: :class:`Calibration`\n"
     ":return: Rendered image.\n:rtype: :class:`Image`"},
    {"renderMask", itemMethod<&model_rendering::renderMask>(), METH_VARARGS | METH_KEYWORDS,
     "renderMask(transform, calibration)\n\nRender model mask image for specified viewpoint.\n\n"
     ":arg transform: Camera location.\n:type transform: :class:`Matrix`\n"
     ":arg calibration: Camera calibration.\n:type calibration: :class:`Calibration`\n"
     ":return: Rendered image.\n:rtype: :class:`Image`"},
    {"renderDepth", itemMethod<&model_rendering::renderDepth>(), METH_VARARGS | METH_KEYWORDS,
     "renderDepth(transform, calibration)\n\nRender model depth image for specified viewpoint.\n\n"
     ":arg transform: Camera location.\n:type transform: :class:`Matrix`\n"
     ":arg calibration: Camera calibration.\n:type calibration: :class:`Calibration`\n"
     ":return: Rendered image.\n:rtype: :class:`Image`"},
    {"renderNormalMap", itemMethod<&model_rendering::renderNormalMap>(), METH_VARARGS | METH_KEYWORDS,
     "renderNormalMap(transform, calibration)\n\nRender image with model normals for specified viewpoint.\n\n"
     ":arg transform: Camera location.\n:type transform: :class:`Matrix`\n"
     ":arg calibration: Camera calibration.\n:type calibration: :class:`Calibration`\n"
     ":return: Rendered image.\n:rtype: :class:`Image`"},
    {nullptr, nullptr, 0, nullptr},
};

// The null in the setter place makes an attribute read-only, so assigning to model.faces raises
// AttributeError. Changes go through the returned views.
PyGetSetDef modelAttributes[] = {
    {"faces", itemGetter<&getFaces>(), nullptr, "Collection of mesh faces.\n\n:type: :class:`MeshFaces`",
     nullptr},
    {"vertices", itemGetter<&getVertices>(), nullptr,
     "Collection of mesh vertices.\n\n:type: :class:`MeshVertices`", nullptr},
    {"tex_vertices", itemGetter<&getTexVertices>(), nullptr,
     "Collection of mesh texture vertices.\n\n:type: :class:`MeshTexVertices`", nullptr},
    {"meta", itemGetter<&getMeta>(), nullptr, "Model meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The explicit hash slot makes hash() raise TypeError, so a Model cannot be a dict key or a set
// member. The initialiser is positional, so its entries must keep the order of the fields of
// ScriptTypeSpec.
ScriptTypeSpec describeModel() {
    return {"Lumakorde.Model",
            "Triangular mesh model instance",
            true,
            &deallocWithRecord<ModelBinding>,
            &ItemGuard<&newDetachedModel>::call,
            modelMethods,
            modelAttributes,
            {{Py_tp_repr, itemGuarded<&modelRepr>()},
             {Py_tp_richcompare, itemGuarded<&modelCompare>()},
             {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)}}};
}

TypeCache modelCache(&describeModel);

}  // namespace model_impl

PyTypeObject* modelType() {
    return model_impl::modelCache.get();
}

// The type test has to come first, because modelOf reads the object's record as a ModelBinding
// straight away.
std::shared_ptr<MeshModel> asModel(PyObject* object) {
    return isOfType(object, modelType()) ? model_impl::modelOf(object) : nullptr;
}

// The new object shares ownership of the mesh with the caller. model must not be null, since the
// methods dereference the binding without a test. A null type or a failed allocation gives null.
PyObject* newModelObject(const std::shared_ptr<MeshModel>& model) {
    PyTypeObject* type = modelType();
    PyObject* object = type ? allocateWithRecord<model_impl::ModelBinding>(type) : nullptr;
    if (object)
        recordOf<model_impl::ModelBinding>(object)->model = model;
    return object;
}

}  // namespace scripting
