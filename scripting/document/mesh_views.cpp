/*
 * Gives Python indexed access to the vertex, face and texture vertex arrays of a model. Indexing a
 * view checks the range and makes an element object that holds the model and a position, and each
 * attribute access looks the record up again from those two. The three kind structs let one set of
 * templates serve all the arrays. Setters keep a fixed order: check the element, convert the
 * value, look the record up again, store, then markWritten. Converting can run Python code that
 * changes the arrays, so no pointer into an array may be held across it.
 */
#include "scripting/document/mesh_views.h"

#include <cstdint>
#include <type_traits>
#include <vector>

#include "document/frame.h"
#include "document/products/mesh_model.h"
#include "scripting/converters.h"
#include "scripting/document/element_views.h"
#include "scripting/document/item_guard.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace mesh_views {

using namespace element_views;

struct ModelView {
    std::shared_ptr<MeshModel> model;
};

// Holds a position instead of a pointer, so a reallocated array leaves nothing dangling. The
// position does not follow a particular record: if entry 3 is erased from the array, an element
// with index 5 then shows what used to be entry 6.
struct ModelElement {
    std::shared_ptr<MeshModel> model;
    uint64_t index = 0;
};

// What differs between the three arrays.
struct VerticesKind {
    // The array is handed out by reference, so the same function serves for counting, reading and
    // writing.
    static std::vector<::MeshVertex>& array(MeshModel& model) { return model.mesh().vertices; }
    static PyTypeObject* elementType() { return meshVertexType(); }
    static constexpr const char* outOfRange = "vertex index out of range";
};
struct FacesKind {
    static std::vector<::MeshFace>& array(MeshModel& model) { return model.mesh().faces; }
    static PyTypeObject* elementType() { return meshFaceType(); }
    static constexpr const char* outOfRange = "face index out of range";
};
// These vertices belong to the texture mesh and have their own count, independent of the number of
// mesh vertices, even though the error text is the same.
struct TexVerticesKind {
    static std::vector<::MeshTexVertex>& array(MeshModel& model) { return model.texMesh().texVertices; }
    static PyTypeObject* elementType() { return meshTexVertexType(); }
    static constexpr const char* outOfRange = "vertex index out of range";
};

template <class Kind>
Py_ssize_t viewLength(PyObject* self) {
    return static_cast<Py_ssize_t>(Kind::array(*recordOf<ModelView>(self)->model).size());
}

template <class Kind>
PyObject* viewItem(PyObject* self, Py_ssize_t index) {
    const std::shared_ptr<MeshModel>& model = recordOf<ModelView>(self)->model;
    // Python adds the length to a negative index before calling this slot: with 10 entries, -1
    // arrives as 9 and is accepted, while -11 arrives as -1 and is refused. The size is read at
    // each call, so a loop over the view notices when the array changes.
    if (!itemInRange(index, Kind::array(*model).size()))
        return nullptr;
    // The element takes its own share of the model and so can outlive the view it came from.
    return newBoundObject(Kind::elementType(), ModelElement{model, static_cast<uint64_t>(index)});
}

// The element's record in the model's current array, or null with the kind's IndexError.
template <class Kind>
auto* recordAt(PyObject* self) {
    const ModelElement& element = *recordOf<ModelElement>(self);
    auto& array = Kind::array(*element.model);
    using Record = typename std::decay_t<decltype(array)>::value_type;
    // The range is tested at every lookup because the array may have shrunk since the element was
    // made. The null is cast because both returns must deduce the same pointer type. The pointer
    // handed back holds only until the array is next resized.
    if (!inRange(element.index, array.size(), Kind::outOfRange))
        return static_cast<Record*>(nullptr);
    return &array[static_cast<std::size_t>(element.index)];
}

// Reads the binding as a ModelElement, so self must be an element object, not a view.
MeshModel& modelOf(PyObject* self) {
    return *recordOf<ModelElement>(self)->model;
}

// A write changed the arrays: the model and its frame must be saved again. Neither emits.
void markWritten(PyObject* self) {
    MeshModel& model = modelOf(self);
    model.setModified(true, 0);
    // A model without a frame is still marked itself.
    if (const std::shared_ptr<Frame> frame = model.frame())
        frame->setModified(true, 0);
}

// Three indices into an array of count entries; IndexError with text for any outside it, since
// the renderers, measures and writers index the array with them unchecked.
bool indicesInRange(const int32_t indices[3], uint64_t count, const char* text) {
    for (int k = 0; k < 3; ++k) {
        // With a count of 4, the values 0 to 3 pass and both 4 and -1 are refused; with a count of
        // 0 nothing passes. Repeated indices such as 2, 2, 2 are accepted, since only the range is
        // tested.
        if (indices[k] < 0 || static_cast<uint64_t>(indices[k]) >= count) {
            PyErr_SetString(PyExc_IndexError, text);
            return false;
        }
    }
    return true;
}

// ---- MeshVertex ----

PyObject* getVertexCoord(PyObject* self, void*) {
    const ::MeshVertex* vertex = recordAt<VerticesKind>(self);
    return vertex ? newVector3(vertex->x, vertex->y, vertex->z) : nullptr;
}

int setVertexCoord(PyObject* self, PyObject* value, void*) {
    // An element whose entry is gone is refused before the value is looked at, so the index error
    // wins over a complaint about the value.
    if (!recordAt<VerticesKind>(self))
        return -1;
    double xyz[3];
    // The numbers go into a local array first, so a refused value leaves the vertex as it was.
    if (toFiniteVector3(value, xyz, "coord", Stored::Floats) < 0)
        return -1;
    ::MeshVertex* vertex = recordAt<VerticesKind>(self);
    if (!vertex)  // converting may run script code that shrinks the array
        return -1;
    // Coordinates are stored as float: 0.1 written by a script reads back as about 0.1000000015.
    vertex->x = static_cast<float>(xyz[0]);
    vertex->y = static_cast<float>(xyz[1]);
    vertex->z = static_cast<float>(xyz[2]);
    markWritten(self);
    return 0;
}

PyObject* getVertexColor(PyObject* self, void*) {
    const ::MeshVertex* vertex = recordAt<VerticesKind>(self);
    return vertex ? intTriple(vertex->red, vertex->green, vertex->blue) : nullptr;
}

int setVertexColor(PyObject* self, PyObject* value, void*) {
    if (!recordAt<VerticesKind>(self))
        return -1;
    int32_t rgb[3];
    if (!toIntTriple(value, rgb))
        return -1;
    ::MeshVertex* vertex = recordAt<VerticesKind>(self);
    if (!vertex)  // converting may run script code that shrinks the array
        return -1;
    // Only the low eight bits of each number are kept: 255 stays 255, 300 becomes 44 and -1
    // becomes 255.
    vertex->red = static_cast<uint8_t>(rgb[0] & 0xff);
    vertex->green = static_cast<uint8_t>(rgb[1] & 0xff);
    vertex->blue = static_cast<uint8_t>(rgb[2] & 0xff);
    markWritten(self);
    return 0;
}

// ---- MeshTexVertex ----

PyObject* getTexCoord(PyObject* self, void*) {
    const ::MeshTexVertex* vertex = recordAt<TexVerticesKind>(self);
    return vertex ? newVector2(vertex->u, vertex->v) : nullptr;
}

int setTexCoord(PyObject* self, PyObject* value, void*) {
    if (!recordAt<TexVerticesKind>(self))
        return -1;
    double uv[2];
    // Same order as for mesh vertices: convert into locals, then look the record up again before
    // storing.
    if (toFiniteVector2(value, uv, "coord", Stored::Floats) < 0)
        return -1;
    ::MeshTexVertex* vertex = recordAt<TexVerticesKind>(self);
    if (!vertex)  // converting may run script code that shrinks the array
        return -1;
    vertex->u = static_cast<float>(uv[0]);
    vertex->v = static_cast<float>(uv[1]);
    markWritten(self);
    return 0;
}

// ---- MeshFace ----

template <int32_t Bit>
PyObject* getFaceFlag(PyObject* self, void*) {
    const ::MeshFace* face = recordAt<FacesKind>(self);
    return face ? PyBool_FromLong((face->flags & Bit) != 0) : nullptr;
}

// The bit is a template argument, so each flag gets its own plain function for the attribute table
// and needs no closure data.
template <int32_t Bit>
int setFaceFlag(PyObject* self, PyObject* value, void*) {
    if (!recordAt<FacesKind>(self))
        return -1;
    bool set = false;
    if (!toFlag(value, "boolean value expected", set))
        return -1;
    ::MeshFace* face = recordAt<FacesKind>(self);
    if (!face)  // converting may run script code that shrinks the array
        return -1;
    // The hidden and selected flags share this one integer, so the new value is built from the
    // current flags instead of replacing them.
    face->flags = withBit<int32_t>(face->flags, Bit, set);
    markWritten(self);
    return 0;
}

PyObject* getFaceVertices(PyObject* self, void*) {
    const ::MeshFace* face = recordAt<FacesKind>(self);
    return face ? intTriple(face->vertices[0], face->vertices[1], face->vertices[2]) : nullptr;
}

int setFaceVertices(PyObject* self, PyObject* value, void*) {
    if (!recordAt<FacesKind>(self))
        return -1;
    int32_t indices[3];
    // The order inside this condition matters. The indices are filled only if the conversion
    // succeeds, and the vertex count is read after it, so the limit is that of the array as it
    // stands once any script code has run.
    if (!toIntTriple(value, indices) ||
        !indicesInRange(indices, modelOf(self).mesh().vertices.size(), "vertex index out of range"))
        return -1;
    ::MeshFace* face = recordAt<FacesKind>(self);
    if (!face)  // converting may run script code that shrinks the array
        return -1;
    // Storing starts only when all three indices have passed, so a refused triple never leaves a
    // face half changed.
    for (int k = 0; k < 3; ++k)
        face->vertices[k] = indices[k];
    markWritten(self);
    return 0;
}

// The face's UV face, or null when the UV faces do not run parallel to the faces.
::MeshTexFace* texFaceOf(PyObject* self) {
    MeshModel& model = modelOf(self);
    std::vector<::MeshTexFace>& texFaces = model.texMesh().texFaces;
    const uint64_t index = recordOf<ModelElement>(self)->index;
    // Equal lengths are what ties UV face i to face i: with 100 faces and 60 UV faces, even index
    // 10 gives null. The index is tested as well, because an element may lie past the end of two
    // arrays of equal length.
    if (texFaces.size() != model.mesh().faces.size() || index >= texFaces.size())
        return nullptr;
    return &texFaces[static_cast<std::size_t>(index)];
}

PyObject* getFaceTexVertices(PyObject* self, void*) {
    // An element past the end of the faces raises IndexError, while an existing face without UV
    // data reads as None.
    if (!recordAt<FacesKind>(self))
        return nullptr;
    const ::MeshTexFace* texFace = texFaceOf(self);
    if (!texFace)
        Py_RETURN_NONE;
    return intTriple(texFace->texVertices[0], texFace->texVertices[1], texFace->texVertices[2]);
}

int setFaceTexVertices(PyObject* self, PyObject* value, void*) {
    if (!recordAt<FacesKind>(self))
        return -1;
    // Reading gives None in this case, but a write has nowhere to go and raises.
    if (!texFaceOf(self)) {
        PyErr_SetString(PyExc_IndexError, "texture coordinates not available");
        return -1;
    }
    int32_t indices[3];
    // These indices are measured against the UV vertices: with 8 mesh vertices and 14 UV vertices,
    // 13 is valid here though the vertices attribute would refuse it.
    if (!toIntTriple(value, indices) || !indicesInRange(indices, modelOf(self).texMesh().texVertices.size(),
                                                        "texture vertex index out of range"))
        return -1;
    // Converting may run script code that shrinks the arrays.
    if (!recordAt<FacesKind>(self))
        return -1;
    ::MeshTexFace* texFace = texFaceOf(self);
    // The lookup is repeated in full, since the UV faces can change separately from the faces and
    // the two lengths may no longer agree.
    if (!texFace) {
        PyErr_SetString(PyExc_IndexError, "texture coordinates not available");
        return -1;
    }
    for (int k = 0; k < 3; ++k)
        texFace->texVertices[k] = indices[k];
    markWritten(self);
    return 0;
}

// ---- Types ----

template <class Kind>
ScriptTypeSpec describeView(const char* name, const char* doc) {
    // A view offers only length and item reading. The spec has no slot for assigning an item, so a
    // script changes an entry through the attributes of its element.
    return {name,
            doc,
            false,
            &deallocWithRecord<ModelView>,
            nullptr,
            nullptr,
            nullptr,
            {{Py_sq_length, itemGuarded<&viewLength<Kind>>()}, {Py_sq_item, itemGuarded<&viewItem<Kind>>()}}};
}

// The attribute table has to outlive the type, because Python's descriptors point into it; the
// tables passed here are namespace-level arrays.
ScriptTypeSpec describeElement(const char* name, const char* doc, PyGetSetDef* attributes) {
    return {name, doc, false, &deallocWithRecord<ModelElement>, nullptr, nullptr, attributes};
}

PyGetSetDef vertexAttributes[] = {
    {"coord", itemGetter<&getVertexCoord>(), itemSetter<&setVertexCoord>(),
     "Vertex coordinates.\n\n:type: :class:`Vector`", nullptr},
    {"color", itemGetter<&getVertexColor>(), itemSetter<&setVertexColor>(),
     "Vertex color.\n\n:type: tuple of 3 int", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef texVertexAttributes[] = {
    {"coord", itemGetter<&getTexCoord>(), itemSetter<&setTexCoord>(),
     "Vertex coordinates.\n\n:type: tuple of 2 float", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyGetSetDef faceAttributes[] = {
    {"hidden", itemGetter<&getFaceFlag<kFaceHidden>>(), itemSetter<&setFaceFlag<kFaceHidden>>(),
     "Face visibility flag.\n\n:type: bool", nullptr},
    {"selected", itemGetter<&getFaceFlag<kFaceSelected>>(), itemSetter<&setFaceFlag<kFaceSelected>>(),
     "Face selection flag.\n\n:type: bool", nullptr},
    {"vertices", itemGetter<&getFaceVertices>(), itemSetter<&setFaceVertices>(),
     "Vertex indices.\n\n:type: tuple of 3 int", nullptr},
    {"tex_vertices", itemGetter<&getFaceTexVertices>(), itemSetter<&setFaceTexVertices>(),
     "Texture vertex indices.\n\n:type: tuple of 3 int", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The caches take functions without parameters, so each of these small functions fixes the kind or
// table, the name and the doc text for one type.
ScriptTypeSpec describeFaces() {
    return describeView<FacesKind>("Lumakorde.MeshFaces", "Collection of model faces");
}
ScriptTypeSpec describeVertices() {
    return describeView<VerticesKind>("Lumakorde.MeshVertices", "Collection of model vertices");
}
ScriptTypeSpec describeTexVertices() {
    return describeView<TexVerticesKind>("Lumakorde.MeshTexVertices", "Collection of model texture vertices");
}
ScriptTypeSpec describeFace() {
    return describeElement("Lumakorde.MeshFace", "Triangular face of the model", faceAttributes);
}
ScriptTypeSpec describeVertex() {
    return describeElement("Lumakorde.MeshVertex", "Vertex of the model", vertexAttributes);
}
ScriptTypeSpec describeTexVertex() {
    return describeElement("Lumakorde.MeshTexVertex", "Texture vertex of the model", texVertexAttributes);
}

TypeCache facesCache(&describeFaces);
TypeCache verticesCache(&describeVertices);
TypeCache texVerticesCache(&describeTexVertices);
TypeCache faceCache(&describeFace);
TypeCache vertexCache(&describeVertex);
TypeCache texVertexCache(&describeTexVertex);

}  // namespace mesh_views

PyTypeObject* meshFacesType() {
    return mesh_views::facesCache.get();
}
PyTypeObject* meshVerticesType() {
    return mesh_views::verticesCache.get();
}
PyTypeObject* meshTexVerticesType() {
    return mesh_views::texVerticesCache.get();
}
PyTypeObject* meshFaceType() {
    return mesh_views::faceCache.get();
}
PyTypeObject* meshVertexType() {
    return mesh_views::vertexCache.get();
}
PyTypeObject* meshTexVertexType() {
    return mesh_views::texVertexCache.get();
}

// The view keeps a share of the model, so it stays usable after the caller has dropped its own.
PyObject* newMeshFacesView(const std::shared_ptr<MeshModel>& model) {
    return element_views::newBoundObject(meshFacesType(), mesh_views::ModelView{model});
}

PyObject* newMeshVerticesView(const std::shared_ptr<MeshModel>& model) {
    return element_views::newBoundObject(meshVerticesType(), mesh_views::ModelView{model});
}

// A model with no UV vertices still gets a view, and its length is 0.
PyObject* newMeshTexVerticesView(const std::shared_ptr<MeshModel>& model) {
    return element_views::newBoundObject(meshTexVerticesType(), mesh_views::ModelView{model});
}

}  // namespace scripting
