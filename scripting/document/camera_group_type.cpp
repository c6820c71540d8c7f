/*
 * Lets scripts read and change a camera group. Each object shares ownership of one CameraGroup
 * through its GroupBinding, and the accessors work on that group directly, so two objects bound to
 * the same group show the same values and compare equal. Setters convert and check a value before
 * they touch the group, so a refused value changes nothing. C++ code wraps a group with
 * newCameraGroupObject and gets it back with asCameraGroup.
 */
#include "scripting/document/camera_group_type.h"

#include <functional>
#include <string>

#include "document/records/sensor.h"
#include "scripting/converters.h"
#include "scripting/document/item_guard.h"
#include "scripting/enum_type.h"
#include "scripting/module.h"
#include "scripting/script_object.h"

namespace scripting {
namespace camera_group_impl {

// Keeps the group alive while a script holds the object, even after everything else has let go of
// it.
struct GroupBinding {
    std::shared_ptr<CameraGroup> group;
};

// The bound group; the binding is never empty once the object is made.
std::shared_ptr<CameraGroup> groupOf(PyObject* self) {
    return recordOf<GroupBinding>(self)->group;
}

// A stored number without a member in the enum raises ValueError instead of reaching the script as
// a bare integer.
PyObject* getType(PyObject* self, void*) {
    const std::shared_ptr<CameraGroup> group = groupOf(self);
    const int32_t type = group ? group->type() : 0;
    PyObject* value = cameraGroupTypeEnum().fromValue(type);
    if (!value)
        PyErr_Format(PyExc_ValueError, "unknown camera group type %d", static_cast<int>(type));
    return value;
}

int setType(PyObject* self, PyObject* value, void*) {
    // Deleting the attribute is refused as assigning None is.
    const int type = cameraGroupTypeEnum().toValue(value ? value : Py_None);
    // -1 is the failure mark of toValue, so no member of the enum may have that value.
    if (type == -1)
        return -1;
    if (const std::shared_ptr<CameraGroup> group = groupOf(self))
        group->setType(type);
    return 0;
}

PyObject* getLabel(PyObject* self, void*) {
    const std::shared_ptr<CameraGroup> group = groupOf(self);
    const std::string label = group ? group->label() : std::string();
    return PyUnicode_FromStringAndSize(label.data(), static_cast<Py_ssize_t>(label.size()));
}

// Deleting the attribute passes null, which toStoredText refuses with the same TypeError as a
// non-string. An empty label is accepted.
int setLabel(PyObject* self, PyObject* value, void*) {
    std::string label;
    if (toStoredText(value, label, "label", "expected string value") < 0)
        return -1;
    if (const std::shared_ptr<CameraGroup> group = groupOf(self))
        group->setLabel(label);
    return 0;
}

PyObject* getSelected(PyObject* self, void*) {
    const std::shared_ptr<CameraGroup> group = groupOf(self);
    return PyBool_FromLong(group && group->selected());
}

// Only a pending exception makes -1 a failure, so assigning -1 selects the group. Unlike takeFlag,
// this refuses an integer too large for a long: 2**70 raises OverflowError, reworded as the
// TypeError below.
int setSelected(PyObject* self, PyObject* value, void*) {
    const long selected = value ? PyLong_AsLong(value) : -1;
    if (!value || (selected == -1 && PyErr_Occurred())) {
        replaceRefusal(PyExc_TypeError, "boolean value expected");
        return -1;
    }
    if (const std::shared_ptr<CameraGroup> group = groupOf(self))
        group->setSelected(selected != 0);
    return 0;
}

PyObject* groupRepr(PyObject* self) {
    const std::shared_ptr<CameraGroup> group = groupOf(self);
    const std::string text = "<CameraGroup '" + (group ? group->label() : std::string()) + "'>";
    return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

// By the address of the bound group; anything else is left to the interpreter.
PyObject* groupCompare(PyObject* a, PyObject* b, int op) {
    const std::shared_ptr<CameraGroup> left = asCameraGroup(a);
    const std::shared_ptr<CameraGroup> right = asCameraGroup(b);
    // The interpreter then tries the other operand and its own defaults, so comparing a group with
    // 5 gives False for == and TypeError for <.
    if (!left || !right)
        Py_RETURN_NOTIMPLEMENTED;
    // The built-in < guarantees no order between pointers to unrelated objects, while std::less
    // gives a total one. The order says nothing about labels and may differ between runs.
    const std::less<const CameraGroup*> less;
    bool result = false;
    switch (op) {
        case Py_EQ:
            result = left == right;
            break;
        case Py_NE:
            result = left != right;
            break;
        case Py_LT:
            result = less(left.get(), right.get());
            break;
        // Derived from less by swapping the operands and negating: for the same group less is
        // false both ways, so <= and >= are both true.
        case Py_LE:
            result = !less(right.get(), left.get());
            break;
        case Py_GT:
            result = less(right.get(), left.get());
            break;
        case Py_GE:
            result = !less(left.get(), right.get());
            break;
        default:
            Py_RETURN_NOTIMPLEMENTED;
    }
    return PyBool_FromLong(result);
}

PyGetSetDef groupAttributes[] = {
    {"type", itemGetter<&getType>(), itemSetter<&setType>(),
     "Camera group type.\n\n:type: :class:`CameraGroup.Type`", nullptr},
    {"label", itemGetter<&getLabel>(), itemSetter<&setLabel>(), "Camera group label.\n\n:type: string",
     nullptr},
    {"selected", itemGetter<&getSelected>(), itemSetter<&setSelected>(),
     "Selects/deselects the camera group.\n\n:type: boolean", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Hashing is switched off because equality goes by group: a hash by object identity would give
// equal objects different hashes. A group object therefore cannot be a dict key or a set member.
ScriptTypeSpec describeGroup() {
    return {"Lumakorde.CameraGroup",
            "CameraGroup objects define groups of multiple cameras. The grouping is established by\n"
            "assignment of a CameraGroup instance to the Camera.group attribute of participating cameras.\n\n"
            "The type attribute of CameraGroup instances defines the effect of such grouping on processing\n"
            "results and can be set to Folder (no effect) or Station (coincident projection centers).\n",
            false,
            &deallocWithRecord<GroupBinding>,
            nullptr,
            nullptr,
            groupAttributes,
            {{Py_tp_repr, itemGuarded<&groupRepr>()},
             {Py_tp_richcompare, itemGuarded<&groupCompare>()},
             {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)}}};
}

TypeCache groupCache(&describeGroup);

}  // namespace camera_group_impl

PyTypeObject* cameraGroupType() {
    return camera_group_impl::groupCache.get();
}

// Returns null for an object of another type, which groupCompare depends on to recognise foreign
// operands.
std::shared_ptr<CameraGroup> asCameraGroup(PyObject* object) {
    return isOfType(object, cameraGroupType()) ? camera_group_impl::groupOf(object) : nullptr;
}

PyObject* newCameraGroupObject(const std::shared_ptr<CameraGroup>& group) {
    // Scripts cannot call the type, so the object is allocated directly.
    PyTypeObject* type = cameraGroupType();
    // Each call makes a new object, so two calls for one group give objects that are equal with ==
    // but not identical with "is".
    PyObject* object = type ? allocateWithRecord<camera_group_impl::GroupBinding>(type) : nullptr;
    if (object)
        recordOf<camera_group_impl::GroupBinding>(object)->group = group;
    return object;
}

}  // namespace scripting
