/*
 * Makes the Python type for a marker, plus the functions that wrap a marker, unwrap it and mark it
 * as edited. An accessor takes the shared marker from the object's binding, then asks the marker
 * itself for frame-dependent data such as the position, or goes through base() for selection,
 * metadata and label writes. Frames, projections, reference and metadata come back as objects
 * built at each read, so two reads of one attribute do not share a Python list. Everything that
 * makes a marker object passes through newMarkerObject, which fills the binding.
 */
#include "scripting/document/marker_type.h"

#include <cmath>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/marker.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_values.h"
#include "scripting/metadata_type.h"
#include "scripting/script_object.h"
#include "scripting/vector_type.h"

namespace scripting {
namespace marker_impl {

using item_values::compareAddresses;
using item_values::listOf;
using item_values::text;
using item_values::toFlag;
using item_values::toText;

struct MarkerBinding {
    std::shared_ptr<Marker> marker;
};

// The bound marker; the binding is never empty once the object is made.
std::shared_ptr<Marker> markerOf(PyObject* self) {
    // Returned by value, so the caller has its own share of the marker and keeps it alive for as
    // long as it works on it.
    return recordOf<MarkerBinding>(self)->marker;
}

PyObject* getKey(PyObject* self, void*) {
    return PyLong_FromLong(markerOf(self)->key());
}

PyObject* getSelected(PyObject* self, void*) {
    return PyBool_FromLong(markerOf(self)->base()->selected());
}

int setSelected(PyObject* self, PyObject* value, void*) {
    bool selected = false;
    if (!toFlag(value, selected, "boolean value expected"))
        return -1;
    // Selection goes through the base's setter and, unlike a label change, does not mark the chunk
    // here.
    markerOf(self)->base()->setSelected(selected);
    return 0;
}

PyObject* getLabel(PyObject* self, void*) {
    return text(markerOf(self)->label());
}

int setLabel(PyObject* self, PyObject* value, void*) {
    std::string label;
    // The text is converted before the marker is touched, so a refused value leaves the old label
    // in place.
    if (!toText(value, label))
        return -1;
    const std::shared_ptr<Marker> marker = markerOf(self);
    marker->base()->setLabel(label);
    // A marker with no chunk still takes the label; only the marking is skipped.
    if (const std::shared_ptr<Chunk> chunk = marker->chunk())
        chunk->setModified(true);
    return 0;
}

// The marker's copies in every frame of its chunk that holds one, in the chunk's frame order.
PyObject* getFrames(PyObject* self, void*) {
    const std::shared_ptr<Marker> marker = markerOf(self);
    std::vector<std::shared_ptr<Marker>> copies;
    // Without a chunk the result is an empty list, not None.
    if (const std::shared_ptr<Chunk> chunk = marker->chunk()) {
        // Frames without a match are skipped, so list positions are not frame numbers: with five
        // frames and matches in the first, third and fifth, the list has three entries and entry 1
        // belongs to the third frame.
        for (const std::shared_ptr<Frame>& frame : chunk->frames())
            if (const std::shared_ptr<Marker> match = frame->matchingMarker(marker->base()))
                copies.push_back(match);
    }
    return newMarkerObjects(copies);
}

PyObject* getProjections(PyObject* self, void*) {
    return newMarkerProjectionsObject(markerOf(self));
}

// Divided by w unless w is exactly zero: a point at infinity keeps its direction.
PyObject* getPosition(PyObject* self, void*) {
    const std::shared_ptr<Marker> marker = markerOf(self);
    // A marker that cannot be located reads as None, which scripts have to tell apart from a
    // vector of zeros.
    if (!marker->isLocatable())
        Py_RETURN_NONE;
    const vector4d p = marker->estimatedPosition();
    // For example (2, 4, 6, 2) gives (1, 2, 3), while (2, 4, 6, 0) gives (2, 4, 6). The comparison
    // is exact, so a tiny nonzero w still divides.
    if (p[3] == 0.0)
        return newVector3(p[0], p[1], p[2]);
    return newVector3(p[0] / p[3], p[1] / p[3], p[2] / p[3]);
}

PyObject* getReference(PyObject* self, void*) {
    return newMarkerReferenceObject(markerOf(self));
}

PyObject* getMeta(PyObject* self, void*) {
    const std::shared_ptr<Marker> marker = markerOf(self);
    return newItemMetaDataObject(marker->base()->meta(), MetaDataOwner::Marker, marker, marker->chunk());
}

PyObject* markerRepr(PyObject* self) {
    return text("<Marker '" + markerOf(self)->label() + "'>");
}

PyObject* markerCompare(PyObject* a, PyObject* b, int op) {
    const std::shared_ptr<Marker> left = asMarker(a);
    const std::shared_ptr<Marker> right = asMarker(b);
    // NotImplemented lets Python try the other operand, so comparing a marker with None by == ends
    // as False instead of raising.
    if (!left || !right)
        Py_RETURN_NOTIMPLEMENTED;
    // The address of the marker decides, not that of the Python object: two wrappers of one marker
    // are equal.
    return compareAddresses(left.get(), right.get(), op);
}

PyGetSetDef markerAttributes[] = {
    {"key", itemGetter<&getKey>(), nullptr, "Marker identifier.\n\n:type: int", nullptr},
    {"selected", itemGetter<&getSelected>(), itemSetter<&setSelected>(),
     "Selects/deselects the marker.\n\n:type: bool", nullptr},
    {"label", itemGetter<&getLabel>(), itemSetter<&setLabel>(), "Marker label.\n\n:type: string", nullptr},
    {"frames", itemGetter<&getFrames>(), nullptr, "Marker frames.\n\n:type: list of :class:`Marker`",
     nullptr},
    {"projections", itemGetter<&getProjections>(), nullptr,
     "List of marker projections.\n\n:type: :class:`MarkerProjections`", nullptr},
    {"position", itemGetter<&getPosition>(), nullptr,
     "Marker position in the current frame.\n\n:type: :class:`Vector`", nullptr},
    {"reference", itemGetter<&getReference>(), nullptr,
     "Marker reference data.\n\n:type: :class:`MarkerReference`", nullptr},
    {"meta", itemGetter<&getMeta>(), nullptr, "Marker meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Separate Python objects can be equal here, and an identity hash would give such a pair different
// hashes. The hash slot therefore raises TypeError, and a marker cannot serve as a dictionary key
// or set member.
ScriptTypeSpec describeMarker() {
    return {"Lumakorde.Marker",
            "Marker instance",
            false,
            &deallocWithRecord<MarkerBinding>,
            nullptr,
            nullptr,
            markerAttributes,
            {{Py_tp_repr, itemGuarded<&markerRepr>()},
             {Py_tp_richcompare, itemGuarded<&markerCompare>()},
             {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)}}};
}

TypeCache markerCache(&describeMarker);

}  // namespace marker_impl

PyTypeObject* markerType() {
    return marker_impl::markerCache.get();
}

std::shared_ptr<Marker> asMarker(PyObject* object) {
    if (!isOfType(object, markerType()))
        return nullptr;
    // The type check must come first, because recordOf reads the object's storage as a
    // MarkerBinding.
    return recordOf<marker_impl::MarkerBinding>(object)->marker;
}

PyObject* newMarkerObject(const std::shared_ptr<Marker>& marker) {
    using marker_impl::MarkerBinding;
    PyTypeObject* type = markerType();
    PyObject* object = type ? allocateWithRecord<MarkerBinding>(type) : nullptr;
    if (object)
        recordOf<MarkerBinding>(object)->marker = marker;
    return object;
}

PyObject* newMarkerObjects(const std::vector<std::shared_ptr<Marker>>& markers) {
    return item_values::listOf(markers, &newMarkerObject);
}

// The flags are set before the signal goes out, so whoever reacts to it finds the frame and chunk
// already marked. A missing frame or chunk is passed over and the change is still announced.
void markMarkerEdited(const Marker& marker) {
    if (const std::shared_ptr<Frame> frame = marker.frame())
        frame->setModified(true, 0);
    if (const std::shared_ptr<Chunk> chunk = marker.chunk())
        chunk->setModified(true);
    marker.base()->emitModified();
}

}  // namespace scripting
