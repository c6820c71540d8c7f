#include "scripting/script_object.h"

#include <string>

#include "scripting/py_ref.h"

namespace scripting {

std::atomic<long>& liveRecords() {
    static std::atomic<long> count{0};
    return count;
}

PyTypeObject* buildType(const ScriptTypeSpec& spec) {
    std::vector<PyType_Slot> slots = spec.slots;
    slots.push_back({Py_tp_dealloc, reinterpret_cast<void*>(spec.dealloc)});
    slots.push_back({Py_tp_doc, const_cast<char*>(spec.doc)});
    static PyMethodDef noMethods[] = {{nullptr, nullptr, 0, nullptr}};
    static PyGetSetDef noAttributes[] = {{nullptr, nullptr, nullptr, nullptr, nullptr}};
    slots.push_back({Py_tp_methods, spec.methods ? spec.methods : noMethods});
    slots.push_back({Py_tp_getset, spec.getset ? spec.getset : noAttributes});
    const newfunc create = spec.creatable ? spec.create : &refuseNew;
    slots.push_back({Py_tp_new, reinterpret_cast<void*>(create)});
    slots.push_back({0, nullptr});

    PyType_Spec typeSpec;
    typeSpec.name = spec.name;
    typeSpec.basicsize = static_cast<int>(sizeof(ScriptObjectLayout));
    typeSpec.itemsize = 0;
    typeSpec.flags = Py_TPFLAGS_DEFAULT | (spec.creatable ? Py_TPFLAGS_BASETYPE : 0);
    typeSpec.slots = slots.data();
    return reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&typeSpec));
}

PyTypeObject* TypeCache::get() {
    if (!type_)
        type_ = buildType(describe_());
    return type_;
}

PyObject* refuseNew(PyTypeObject* type, PyObject*, PyObject*) {
    std::string name;
    PyRef text(PyObject_GetAttrString(reinterpret_cast<PyObject*>(type), "__name__"));
    if (text && PyUnicode_Check(text.get())) {
        Py_ssize_t size = 0;
        if (const char* bytes = PyUnicode_AsUTF8AndSize(text.get(), &size))
            name.assign(bytes, static_cast<std::size_t>(size));
    }
    PyErr_Clear();
    PyErr_Format(PyExc_TypeError, "cannot create '%.100s' instances", name.c_str());
    return nullptr;
}

bool addObject(PyObject* target, const char* name, PyObject* object) {
    if (!target || !object)
        return false;
    if (PyModule_Check(target)) {
        Py_INCREF(object);
        if (PyModule_AddObject(target, name, object) < 0) {
            Py_DECREF(object);
            return false;
        }
        return true;
    }
    return PyObject_SetAttrString(target, name, object) == 0;
}

bool isOfType(PyObject* object, PyTypeObject* type) {
    return object && type && PyObject_TypeCheck(object, type);
}

void setNativeFailure(const std::exception* error) {
    if (PyErr_Occurred())
        return;
    const char* what = error ? error->what() : nullptr;
    if (what && *what)
        PyErr_Format(PyExc_SystemError, "native error: %.200s", what);
    else
        PyErr_SetString(PyExc_SystemError, "native error");
}

}  // namespace scripting
