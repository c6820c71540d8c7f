/*
 * Wraps one scale bar of one frame as a Python object with attributes, a text form and comparison.
 * Getters and setters take the scale bar from the object's record; selection, label, meta data and
 * chunk are reached through its base, while the key, the label read and the end markers are asked
 * of the scale bar itself. Related objects such as markers, the reference and the copies in other
 * frames are wrapped anew on each read, which is why comparison goes by the scale bar and not by
 * the Python object.
 */
#include "scripting/document/scalebar_type.h"

#include <cstdint>
#include <string>

#include "document/chunk.h"
#include "document/frame.h"
#include "document/records/scalebar.h"
#include "scripting/document/item_guard.h"
#include "scripting/document/item_values.h"
#include "scripting/document/marker_type.h"
#include "scripting/metadata_type.h"
#include "scripting/script_object.h"

namespace scripting {
namespace scalebar_impl {

using item_values::compareAddresses;
using item_values::listOf;
using item_values::text;
using item_values::toFlag;
using item_values::toText;

struct ScalebarBinding {
    std::shared_ptr<Scalebar> scalebar;
};

// Returns a shared pointer by value, so a caller holding it keeps the scale bar alive for the
// whole call, whatever happens to the Python object meanwhile.
std::shared_ptr<Scalebar> scalebarOf(PyObject* self) {
    return recordOf<ScalebarBinding>(self)->scalebar;
}

PyObject* getKey(PyObject* self, void*) {
    return PyLong_FromLong(scalebarOf(self)->key());
}

PyObject* getSelected(PyObject* self, void*) {
    return PyBool_FromLong(scalebarOf(self)->base()->selected());
}

int setSelected(PyObject* self, PyObject* value, void*) {
    bool selected = false;
    if (!toFlag(value, selected, "boolean value expected"))
        return -1;
    scalebarOf(self)->base()->setSelected(selected);
    return 0;
}

PyObject* getLabel(PyObject* self, void*) {
    return text(scalebarOf(self)->label());
}

int setLabel(PyObject* self, PyObject* value, void*) {
    std::string label;
    if (!toText(value, label))
        return -1;
    const std::shared_ptr<ScalebarBase>& base = scalebarOf(self)->base();
    base->setLabel(label);
    // The chunk can be absent; the label is then stored and there is nothing to mark.
    if (const std::shared_ptr<Chunk> chunk = base->chunk())
        chunk->setModified(true);
    return 0;
}

// Looks up the counterpart of this scale bar in each frame, using the base as the link. Frames
// without a match are skipped, so list positions need not be frame numbers: matches in the first
// and third of three frames give a list of two. Without a chunk the list is empty.
PyObject* getFrames(PyObject* self, void*) {
    const std::shared_ptr<Scalebar> scalebar = scalebarOf(self);
    std::vector<std::shared_ptr<Scalebar>> copies;
    if (const std::shared_ptr<Chunk> chunk = scalebar->base()->chunk()) {
        for (const std::shared_ptr<Frame>& frame : chunk->frames())
            if (const std::shared_ptr<Scalebar> match = frame->matchingScalebar(scalebar->base()))
                copies.push_back(match);
    }
    return newScalebarObjects(copies);
}

// The marker at one end; None for a camera end.
PyObject* getPoint(PyObject* self, void* closure) {
    const std::shared_ptr<Scalebar> scalebar = scalebarOf(self);
    // The closure is a bare number, not an address: null picks marker0, non-null picks marker1.
    const std::shared_ptr<Marker> marker = closure ? scalebar->marker1() : scalebar->marker0();
    if (!marker)
        Py_RETURN_NONE;
    return newMarkerObject(marker);
}

PyObject* getReference(PyObject* self, void*) {
    return newScalebarReferenceObject(scalebarOf(self));
}

PyObject* getMeta(PyObject* self, void*) {
    const std::shared_ptr<Scalebar> scalebar = scalebarOf(self);
    return newItemMetaDataObject(scalebar->base()->meta(), MetaDataOwner::Scalebar, scalebar,
                                 scalebar->base()->chunk());
}

PyObject* scalebarRepr(PyObject* self) {
    return text("<Scalebar '" + scalebarOf(self)->label() + "'>");
}

// Two wrappers of the same scale bar are equal although they are distinct Python objects. If
// either operand is not a scale bar, NotImplemented lets Python try the other operand or its
// default.
PyObject* scalebarCompare(PyObject* a, PyObject* b, int op) {
    const std::shared_ptr<Scalebar> left = asScalebar(a);
    const std::shared_ptr<Scalebar> right = asScalebar(b);
    if (!left || !right)
        Py_RETURN_NOTIMPLEMENTED;
    return compareAddresses(left.get(), right.get(), op);
}

// Packs an end number into the closure pointer of the attribute table. end(0) is a null pointer,
// which getPoint relies on.
void* end(int which) {
    return reinterpret_cast<void*>(static_cast<std::intptr_t>(which));
}

// A null setter makes an attribute read-only, and the all-null entry ends the table.
PyGetSetDef attributes[] = {
    {"key", itemGetter<&getKey>(), nullptr, "Scalebar identifier.\n\n:type: int", nullptr},
    {"selected", itemGetter<&getSelected>(), itemSetter<&setSelected>(),
     "Selects/deselects the scalebar.\n\n:type: bool", nullptr},
    {"label", itemGetter<&getLabel>(), itemSetter<&setLabel>(), "Scalebar label.\n\n:type: string", nullptr},
    {"frames", itemGetter<&getFrames>(), nullptr, "Scalebar frames.\n\n:type: list of :class:`Scalebar`",
     nullptr},
    {"point0", itemGetter<&getPoint>(), nullptr, "Start of the scalebar.\n\n:type: :class:`Marker`", end(0)},
    {"point1", itemGetter<&getPoint>(), nullptr, "End of the scalebar.\n\n:type: :class:`Marker`", end(1)},
    {"reference", itemGetter<&getReference>(), nullptr,
     "Scalebar reference data.\n\n:type: :class:`ScalebarReference`", nullptr},
    {"meta", itemGetter<&getMeta>(), nullptr, "Scalebar meta data.\n\n:type: :class:`MetaData`", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Python would not inherit a hash beside a custom comparison; the explicit slot makes hash() raise
// TypeError, so these objects cannot be dictionary keys or set members.
ScriptTypeSpec describeScalebar() {
    return {"Lumakorde.Scalebar",
            "Scalebar instance",
            false,
            &deallocWithRecord<ScalebarBinding>,
            nullptr,
            nullptr,
            attributes,
            {{Py_tp_repr, itemGuarded<&scalebarRepr>()},
             {Py_tp_richcompare, itemGuarded<&scalebarCompare>()},
             {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)}}};
}

TypeCache scalebarCache(&describeScalebar);

}  // namespace scalebar_impl

PyTypeObject* scalebarType() {
    return scalebar_impl::scalebarCache.get();
}

// The type is checked before the record is read, because only objects of this type carry a
// ScalebarBinding. This lets scalebarCompare pass in operands of unknown type.
std::shared_ptr<Scalebar> asScalebar(PyObject* object) {
    if (!isOfType(object, scalebarType()))
        return nullptr;
    return recordOf<scalebar_impl::ScalebarBinding>(object)->scalebar;
}

PyObject* newScalebarObject(const std::shared_ptr<Scalebar>& scalebar) {
    using scalebar_impl::ScalebarBinding;
    PyTypeObject* type = scalebarType();
    PyObject* object = type ? allocateWithRecord<ScalebarBinding>(type) : nullptr;
    // The record is filled only after a successful allocation; otherwise null goes back to the
    // caller.
    if (object)
        recordOf<ScalebarBinding>(object)->scalebar = scalebar;
    return object;
}

PyObject* newScalebarObjects(const std::vector<std::shared_ptr<Scalebar>>& scalebars) {
    return item_values::listOf(scalebars, &newScalebarObject);
}

}  // namespace scripting
